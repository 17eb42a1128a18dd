#ifndef OCA_OCABUILDER_H
#define OCA_OCABUILDER_H

#include <cstdint>

// How each manager and the root block of this device are made and undone.
// Every step answers whether it succeeded; a manager this device does not
// have simply succeeds. The firmware manager is always the device's own.
class OcaBuilder
{
public:
    virtual ~OcaBuilder() = default;

    virtual bool BuildDeviceManager() { return true; }
    virtual bool BuildSecurityManager(bool /*allowSecure*/) { return true; }
    virtual bool BuildFirmwareManager() = 0;
    virtual bool BuildPowerManager() { return true; }
    virtual bool BuildSubscriptionManager(uint16_t /*nrEvents*/) { return true; }
    virtual bool BuildNetworkManager() { return true; }
    virtual bool BuildMediaClockManager() { return true; }
    virtual bool BuildLibraryManager(bool /*library*/) { return true; }
    virtual bool BuildAudioProcessingManager() { return true; }
    virtual bool BuildDeviceTimeManager() { return true; }
    virtual bool BuildRootBlock() { return true; }
    virtual bool DestroyRootBlock() { return true; }
    virtual bool DestroyDeviceTimeManager() { return true; }
    virtual bool DestroyAudioProcessingManager() { return true; }
    virtual bool DestroyLibraryManager() { return true; }
    virtual bool DestroyMediaClockManager() { return true; }
    virtual bool DestroyNetworkManager() { return true; }
    virtual bool DestroySubscriptionManager() { return true; }
    virtual bool DestroyPowerManager() { return true; }
    virtual bool DestroyFirmwareManager() = 0;
    virtual bool DestroySecurityManager() { return true; }
    virtual bool DestroyDeviceManager() { return true; }

protected:
    OcaBuilder() = default;
};

#endif
