/*
 * Decodes PropertyChanged notifications from the device manager and passes each value on with its
 * own type. OnPropertyChangedEvent picks the value type and the callback by property index, and
 * Decode does the shared work of reading, rejecting and calling. The lambdas capture session,
 * context and emitter by reference, which holds because Decode runs them before it returns. A
 * status other than OK travels back to OcaRootProxy's OnEvent, where it is logged.
 */
#include "OcaDeviceManagerProxy.h"

#include "OcaPropertyChangedEventData.h"

namespace {

constexpr uint16_t kDeviceManagerLevel = 3;

// These indices must agree with the Property enum in OcaDeviceManager.cpp, which raises the
// events. Indices 5 and 10 have no entry and so end in the default branch.
enum Property : uint16_t
{
    kPropertyDeviceName = 4,
    kPropertyDeviceRole = 6,
    kPropertyUserInventoryCode = 7,
    kPropertyEnabled = 8,
    kPropertyState = 9,
    kPropertyResetCause = 11,
    kPropertyMessage = 12,
    kPropertyManagers = 13,
};

}  // namespace

OcaDeviceManagerProxy::EventHandler::EventHandler(uint32_t objectNumber, bool lockable, const OcaString& role)
    : OcaManagerProxy::EventHandler(objectNumber, lockable, role)
{
}

template <typename T, typename Callback>
OcaStatus OcaDeviceManagerProxy::EventHandler::Decode(const OcaMessageParameters& parameters,
                                                      const IOcaReader& reader, Callback callback)
{
    // The whole block is read again from its start, context included, so T has to fit the bytes of
    // the property exactly.
    OcaPropertyChangedEventData<T> data;
    if (!ReadNotification(parameters, reader, data)) {
        return OCASTATUS_PARAMETER_ERROR;
    }
    // The value lives only as long as this call, so a callback that wants to keep it must copy it.
    callback(data.GetPropertyValue(), data.GetChangeType());
    return OCASTATUS_OK;
}

OcaStatus OcaDeviceManagerProxy::EventHandler::OnPropertyChangedEvent(uint16_t session, const OcaBlob& context,
                                                                      uint32_t emitter,
                                                                      const OcaPropertyID& propertyID,
                                                                      const IOcaReader& reader,
                                                                      const IOcaWriter& writer,
                                                                      const OcaMessageParameters& parameters)
{
    // OcaManagerProxy adds no override, so {2, 1} passes through it to OcaRootProxy and is
    // answered with OCASTATUS_PARAMETER_ERROR.
    if (propertyID.GetLevel() != kDeviceManagerLevel) {
        return OcaManagerProxy::EventHandler::OnPropertyChangedEvent(session, context, emitter, propertyID, reader,
                                                                     writer, parameters);
    }
    switch (propertyID.GetIndex()) {
    case kPropertyDeviceName:
        return Decode<OcaString>(parameters, reader, [&](const OcaString& value, OcaPropertyChangeType change) {
            OnDeviceNameChanged(session, context, emitter, value, change);
        });
    case kPropertyDeviceRole:
        return Decode<OcaString>(parameters, reader, [&](const OcaString& value, OcaPropertyChangeType change) {
            OnDeviceRoleChanged(session, context, emitter, value, change);
        });
    case kPropertyUserInventoryCode:
        return Decode<OcaString>(parameters, reader, [&](const OcaString& value, OcaPropertyChangeType change) {
            OnUserInventoryCodeChanged(session, context, emitter, value, change);
        });
    case kPropertyEnabled:
        return Decode<bool>(parameters, reader, [&](bool value, OcaPropertyChangeType change) {
            OnEnabledChanged(session, context, emitter, value, change);
        });
    case kPropertyState:
        return Decode<OcaDeviceState>(parameters, reader, [&](OcaDeviceState value, OcaPropertyChangeType change) {
            OnStateChanged(session, context, emitter, value, change);
        });
    case kPropertyResetCause:
        return Decode<OcaResetCause>(parameters, reader, [&](OcaResetCause value, OcaPropertyChangeType change) {
            OnResetCauseChanged(session, context, emitter, value, change);
        });
    case kPropertyMessage:
        return Decode<OcaString>(parameters, reader, [&](const OcaString& value, OcaPropertyChangeType change) {
            OnMessageChanged(session, context, emitter, value, change);
        });
    case kPropertyManagers:
        // The named list type only inherits OcaList's constructors; it stands for the same list
        // that RaiseManagers sends as OcaList<OcaManagerDescriptor>.
        return Decode<OcaDeviceManagerProxyManagerDescriptorList>(
            parameters, reader,
            [&](const OcaDeviceManagerProxyManagerDescriptorList& value, OcaPropertyChangeType change) {
                OnManagersChanged(session, context, emitter, value, change);
            });
    default:
        return OCASTATUS_PARAMETER_ERROR;
    }
}
