/*
 * Turns the builder's separate steps into one start sequence and one stop sequence, passing on the
 * event count and the library and security choices given at construction. The builder is held by
 * reference, so it must outlive this object.
 */
#include "OcaDirector.h"

#include "OcaBuilder.h"

OcaDirector::OcaDirector(OcaBuilder& builder, uint16_t nrEvents, bool library, bool allowSecure)
    : m_builder(builder), m_nrEvents(nrEvents), m_library(library), m_allowSecure(allowSecure)
{
}

bool OcaDirector::ConstructObjects()
{
    // The && chain fixes the order and stops at the first false: if BuildPowerManager fails,
    // BuildSubscriptionManager and the steps after it are not called.
    return m_builder.BuildRootBlock() && m_builder.BuildDeviceManager() &&
           m_builder.BuildSecurityManager(m_allowSecure) && m_builder.BuildFirmwareManager() &&
           m_builder.BuildPowerManager() && m_builder.BuildSubscriptionManager(m_nrEvents) &&
           m_builder.BuildNetworkManager() && m_builder.BuildMediaClockManager() &&
           m_builder.BuildLibraryManager(m_library) && m_builder.BuildAudioProcessingManager() &&
           m_builder.BuildDeviceTimeManager();
}

bool OcaDirector::DestructObjects()
{
    // A false here also ends the chain, leaving the device manager and root block, which come
    // last, undestroyed.
    return m_builder.DestroyDeviceTimeManager() && m_builder.DestroyAudioProcessingManager() &&
           m_builder.DestroyLibraryManager() && m_builder.DestroyMediaClockManager() &&
           m_builder.DestroyNetworkManager() && m_builder.DestroySubscriptionManager() &&
           m_builder.DestroyPowerManager() && m_builder.DestroyFirmwareManager() &&
           m_builder.DestroySecurityManager() && m_builder.DestroyDeviceManager() && m_builder.DestroyRootBlock();
}
