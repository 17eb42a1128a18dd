/*
 * Turns PropertyChanged notifications about an agent's level 2 properties into typed callbacks.
 * OnPropertyChangedEvent is reached from OcaRootProxy's OnEvent with the property ID already
 * decoded, reads the value with the matching type and calls the pure virtual callback that a
 * subclass fills in. Properties of another level go to the base handler.
 */
#include "OcaAgentProxy.h"

#include "OcaPropertyChangedEventData.h"

namespace {

constexpr uint16_t kAgentLevel = 2;

enum Property : uint16_t
{
    kPropertyLabel = 1,
    kPropertyOwner = 2,
};

}  // namespace

OcaAgentProxy::EventHandler::EventHandler(uint32_t objectNumber, bool lockable, const OcaString& role)
    : OcaRootProxy::EventHandler(objectNumber, lockable, role)
{
}

OcaStatus OcaAgentProxy::EventHandler::OnPropertyChangedEvent(uint16_t session, const OcaBlob& context,
                                                              uint32_t emitter, const OcaPropertyID& propertyID,
                                                              const IOcaReader& reader, const IOcaWriter& writer,
                                                              const OcaMessageParameters& parameters)
{
    // A property ID of {1, 3} goes to the base class, which answers OCASTATUS_PARAMETER_ERROR; {2,
    // 1} stays here.
    if (propertyID.GetLevel() != kAgentLevel) {
        return OcaRootProxy::EventHandler::OnPropertyChangedEvent(session, context, emitter, propertyID, reader,
                                                                  writer, parameters);
    }
    switch (propertyID.GetIndex()) {
    case kPropertyLabel: {
        OcaPropertyChangedEventData<OcaString> data;
        if (!ReadNotification(parameters, reader, data)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        OnLabelChanged(session, context, emitter, data.GetPropertyValue(), data.GetChangeType());
        return OCASTATUS_OK;
    }
    case kPropertyOwner: {
        // OcaAgent::SetOwner raises this property as uint32_t, so the same type has to be read
        // here.
        OcaPropertyChangedEventData<uint32_t> data;
        if (!ReadNotification(parameters, reader, data)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        OnOwnerChanged(session, context, emitter, data.GetPropertyValue(), data.GetChangeType());
        return OCASTATUS_OK;
    }
    default:
        return OCASTATUS_PARAMETER_ERROR;
    }
}
