/*
 * Creates and removes the standard managers and the root block through their single instances. A
 * build step for a manager gets the instance, applies its settings and initializes it; the
 * matching destroy step shuts it down and frees it. The boolean answers tell the caller whether
 * the step worked.
 */
#include "OcaDeviceBuilder.h"

#include "OcaBlock.h"
#include "OcaDeviceManager.h"
#include "OcaNetworkManager.h"
#include "OcaSecurityManager.h"
#include "OcaSubscriptionManager.h"

namespace {

// Shutdown decides the answer; the instance goes either way.
template <typename Manager>
bool ShutdownAndFree()
{
    // Taken before FreeInstance, because the manager can't be asked afterwards.
    const bool stopped = Manager::GetInstance()->Shutdown();
    Manager::FreeInstance();
    return stopped;
}

}  // namespace

bool OcaDeviceBuilder::BuildDeviceManager()
{
    return OcaDeviceManager::GetInstance()->Initialize();
}

bool OcaDeviceBuilder::BuildSecurityManager(bool allowSecure)
{
    OcaSecurityManager* manager = OcaSecurityManager::GetInstance();
    // The setting goes in before Initialize, and a refused setting skips Initialize.
    return manager->SetAllowSecureControlData(allowSecure) && manager->Initialize();
}

bool OcaDeviceBuilder::BuildSubscriptionManager(uint16_t nrEvents)
{
    OcaSubscriptionManager* manager = OcaSubscriptionManager::GetInstance();
    return manager->SetNrEvents(nrEvents) && manager->Initialize();
}

bool OcaDeviceBuilder::BuildNetworkManager()
{
    return OcaNetworkManager::GetInstance()->Initialize();
}

bool OcaDeviceBuilder::BuildRootBlock()
{
    // Called for its effect; the returned block is not needed here.
    OcaBlock::GetRootBlock();
    return true;
}

bool OcaDeviceBuilder::DestroyRootBlock()
{
    OcaBlock::FreeRootBlock();
    return true;
}

bool OcaDeviceBuilder::DestroyNetworkManager()
{
    return ShutdownAndFree<OcaNetworkManager>();
}

bool OcaDeviceBuilder::DestroySubscriptionManager()
{
    return ShutdownAndFree<OcaSubscriptionManager>();
}

bool OcaDeviceBuilder::DestroySecurityManager()
{
    return ShutdownAndFree<OcaSecurityManager>();
}

bool OcaDeviceBuilder::DestroyDeviceManager()
{
    return ShutdownAndFree<OcaDeviceManager>();
}
