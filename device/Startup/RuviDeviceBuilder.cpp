/*
 * Initializes and releases the three managers that this device chooses itself, each a singleton.
 * The build methods pass on the result of Initialize, and the destroy methods shut a manager down
 * before freeing it.
 */
#include "RuviDeviceBuilder.h"

#include "LinuxOcaDeviceTimeManager.h"
#include "OcaMediaClockManager.h"
#include "RuviDeviceFirmwareManager.h"

bool RuviDeviceBuilder::BuildFirmwareManager()
{
    return RuviDeviceFirmwareManager::GetInstance()->Initialize();
}

bool RuviDeviceBuilder::BuildMediaClockManager()
{
    return OcaMediaClockManager::GetInstance()->Initialize();
}

bool RuviDeviceBuilder::BuildDeviceTimeManager()
{
    return LinuxOcaDeviceTimeManager::GetInstance()->Initialize();
}

bool RuviDeviceBuilder::DestroyFirmwareManager()
{
    // Saved first, because the instance that reports it is freed before the return.
    const bool stopped = RuviDeviceFirmwareManager::GetInstance()->Shutdown();
    RuviDeviceFirmwareManager::FreeInstance();
    return stopped;
}

bool RuviDeviceBuilder::DestroyMediaClockManager()
{
    const bool stopped = OcaMediaClockManager::GetInstance()->Shutdown();
    OcaMediaClockManager::FreeInstance();
    return stopped;
}

bool RuviDeviceBuilder::DestroyDeviceTimeManager()
{
    const bool stopped = LinuxOcaDeviceTimeManager::GetInstance()->Shutdown();
    LinuxOcaDeviceTimeManager::FreeInstance();
    return stopped;
}
