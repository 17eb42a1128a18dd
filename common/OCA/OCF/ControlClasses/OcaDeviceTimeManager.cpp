/*
 * Answers controller calls to read or set the device's clock and leaves the clock access itself to
 * the two value methods of a derived class. Execute decodes a call and goes through GetDeviceTime
 * or SetDeviceTime, which take the object mutex and check m_initialized before they touch the
 * clock. Initialize and Shutdown switch that flag under the same mutex.
 */
#include "OcaDeviceTimeManager.h"

namespace {

// The count 3 given to CLASS_ID is the length of this array, so the two must change together.
constexpr uint16_t kDeviceTimeManagerClassFields[] = {1, 3, 10};

constexpr uint16_t kMethodGetDeviceTime = 1;
constexpr uint16_t kMethodSetDeviceTime = 2;

}  // namespace

const OcaClassID OcaDeviceTimeManager::CLASS_ID(3, kDeviceTimeManagerClassFields);

OcaDeviceTimeManager::OcaDeviceTimeManager()
    : OcaManager(OBJECT_NUMBER, OcaString("DeviceTimeManager"), OcaString("DeviceTimeManager"))
{
}

const OcaClassID& OcaDeviceTimeManager::GetClassID() const
{
    return CLASS_ID;
}

bool OcaDeviceTimeManager::Initialize()
{
    if (!OcaManager::Initialize()) {
        return false;
    }
    // The flag goes up only after the base class has started; if that fails, time calls keep
    // answering with a device error.
    TakeMutex();
    m_initialized = true;
    ReleaseMutex();
    return true;
}

bool OcaDeviceTimeManager::Shutdown()
{
    // Taking the mutex lets a clock call in progress finish first; later ones are refused before
    // the base class shuts down.
    TakeMutex();
    m_initialized = false;
    ReleaseMutex();
    return OcaManager::Shutdown();
}

OcaStatus OcaDeviceTimeManager::GetDeviceTime(uint64_t& time) const
{
    TakeMutex();
    const OcaStatus status = m_initialized ? GetDeviceTimeValue(time) : OCASTATUS_DEVICE_ERROR;
    ReleaseMutex();
    return status;
}

OcaStatus OcaDeviceTimeManager::SetDeviceTime(uint64_t time)
{
    TakeMutex();
    if (!m_initialized) {
        ReleaseMutex();
        return OCASTATUS_DEVICE_ERROR;
    }
    uint64_t current = 0;
    OcaStatus status = GetDeviceTimeValue(current);
    // A failed read skips the write and its status is returned. If the clock reads 500 and 500 is
    // asked for, the answer is OK without a write.
    if (status == OCASTATUS_OK && current != time) {
        status = SetDeviceTimeValue(time);
    }
    ReleaseMutex();
    return status;
}

OcaStatus OcaDeviceTimeManager::Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session,
                                        const OcaMethodID& methodID, const OcaMessageParameters& parameters,
                                        OcaMessageResponse* response)
{
    if (IsLocked(session)) {
        return OCASTATUS_LOCKED;
    }
    if (methodID.GetLevel() != LevelOf(CLASS_ID)) {
        return OcaManager::Execute(reader, writer, session, methodID, parameters, response);
    }
    switch (methodID.GetIndex()) {
    case kMethodGetDeviceTime: {
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        uint64_t time = 0;
        const OcaStatus status = GetDeviceTime(time);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer, time);
    }
    case kMethodSetDeviceTime: {
        uint64_t time = 0;
        if (!ReadArguments(parameters, reader, time)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        const OcaStatus status = SetDeviceTime(time);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer);
    }
    default:
        return OCASTATUS_BAD_METHOD;
    }
}
