#ifndef DEVICE_DEVICENAMEEVENTHANDLER_H
#define DEVICE_DEVICENAMEEVENTHANDLER_H

#include <cstdint>

#include "OcaDeviceManagerProxy.h"

// Keeps the routing daemon's host name equal to the device name: subscribed
// on the device's own session to the device manager's PropertyChanged, it
// writes every new device name into the routing agent's general
// configuration, the other fields as the agent reports them. Only the device
// name is acted on; failures are logged and the device name stays changed.
class DeviceNameEventHandler : public OcaDeviceManagerProxy::EventHandler
{
public:
    static constexpr uint32_t kObjectNumber = 9601;

    explicit DeviceNameEventHandler(uint32_t objectNumber);

    void OnDeviceNameChanged(uint16_t session, const OcaBlob& context, uint32_t emitter, const OcaString& name,
                             OcaPropertyChangeType changeType) override;
    void OnDeviceRoleChanged(uint16_t, const OcaBlob&, uint32_t, const OcaString&, OcaPropertyChangeType) override {}
    void OnUserInventoryCodeChanged(uint16_t, const OcaBlob&, uint32_t, const OcaString&,
                                    OcaPropertyChangeType) override
    {
    }
    void OnEnabledChanged(uint16_t, const OcaBlob&, uint32_t, bool, OcaPropertyChangeType) override {}
    void OnStateChanged(uint16_t, const OcaBlob&, uint32_t, OcaDeviceState, OcaPropertyChangeType) override {}
    void OnResetCauseChanged(uint16_t, const OcaBlob&, uint32_t, OcaResetCause, OcaPropertyChangeType) override {}
    void OnMessageChanged(uint16_t, const OcaBlob&, uint32_t, const OcaString&, OcaPropertyChangeType) override {}
    void OnManagersChanged(uint16_t, const OcaBlob&, uint32_t, const OcaDeviceManagerProxyManagerDescriptorList&,
                           OcaPropertyChangeType) override
    {
    }
};

#endif
