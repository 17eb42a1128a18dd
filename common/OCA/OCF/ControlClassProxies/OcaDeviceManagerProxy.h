/*
 * Declares the base for in-device subscribers to the device manager's property changes. Events
 * arrive through the inherited OnEvent, OnPropertyChangedEvent selects the property, and the
 * private Decode template reads the value before one of the pure virtual callbacks runs. Decode is
 * defined in the .cpp file and is used only there.
 */
#ifndef OCA_OCADEVICEMANAGERPROXY_H
#define OCA_OCADEVICEMANAGERPROXY_H

#include <cstdint>

#include "OcaDescriptors.h"
#include "OcaList.h"
#include "OcaManagerProxy.h"
#include "OcaString.h"

// The value type of the device manager's Managers property.
class OcaDeviceManagerProxyManagerDescriptorList : public OcaList<OcaManagerDescriptor>
{
public:
    using OcaList<OcaManagerDescriptor>::OcaList;
};

// The device's view of the device manager's events: one callback per
// property that raises PropertyChanged.
class OcaDeviceManagerProxy
{
public:
    class EventHandler : public OcaManagerProxy::EventHandler
    {
    public:
        EventHandler(uint32_t objectNumber, bool lockable, const OcaString& role);

        OcaStatus OnPropertyChangedEvent(uint16_t session, const OcaBlob& context, uint32_t emitter,
                                         const OcaPropertyID& propertyID, const IOcaReader& reader,
                                         const IOcaWriter& writer, const OcaMessageParameters& parameters) override;

        // OcaDeviceManager reads a text back from the configuration after setting it, so this is
        // the stored name.
        virtual void OnDeviceNameChanged(uint16_t session, const OcaBlob& context, uint32_t emitter,
                                         const OcaString& name, OcaPropertyChangeType changeType) = 0;
        virtual void OnDeviceRoleChanged(uint16_t session, const OcaBlob& context, uint32_t emitter,
                                         const OcaString& role, OcaPropertyChangeType changeType) = 0;
        virtual void OnUserInventoryCodeChanged(uint16_t session, const OcaBlob& context, uint32_t emitter,
                                                const OcaString& code, OcaPropertyChangeType changeType) = 0;
        // A successful change by SetEnabled raises this first and then OnStateChanged, because the
        // disabled flag is part of the state.
        virtual void OnEnabledChanged(uint16_t session, const OcaBlob& context, uint32_t emitter, bool enabled,
                                      OcaPropertyChangeType changeType) = 0;
        // state is a set of flags: an operating mode, possibly combined with disabled and error.
        virtual void OnStateChanged(uint16_t session, const OcaBlob& context, uint32_t emitter,
                                    OcaDeviceState state, OcaPropertyChangeType changeType) = 0;
        // OcaDeviceManager raises this from ClearResetCause, and only if clearing changed the
        // cause.
        virtual void OnResetCauseChanged(uint16_t session, const OcaBlob& context, uint32_t emitter,
                                         OcaResetCause cause, OcaPropertyChangeType changeType) = 0;
        virtual void OnMessageChanged(uint16_t session, const OcaBlob& context, uint32_t emitter,
                                      const OcaString& message, OcaPropertyChangeType changeType) = 0;
        // managers is the complete list after the change, not the single manager that came or
        // went; changeType tells which of the two happened.
        virtual void OnManagersChanged(uint16_t session, const OcaBlob& context, uint32_t emitter,
                                       const OcaDeviceManagerProxyManagerDescriptorList& managers,
                                       OcaPropertyChangeType changeType) = 0;

    private:
        // Reads the notification with the property's value type and hands
        // the value to the callback.
        template <typename T, typename Callback>
        OcaStatus Decode(const OcaMessageParameters& parameters, const IOcaReader& reader, Callback callback);
    };
};

#endif
