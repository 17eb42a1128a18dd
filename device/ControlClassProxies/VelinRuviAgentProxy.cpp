/*
 * Turns events from a routing agent into calls of typed handler methods. OnEvent hands events of
 * other tree levels to the base class and the agent's own to Dispatch, which picks the data type
 * by event index. Decode fills that data from the bytes behind the context, and the matching
 * handler method gets the single fields. An event that is unknown or cannot be decoded ends as a
 * warning in the log, without a handler call.
 */
#include "VelinRuviAgentProxy.h"

#include "IOcfLog.h"
#include "OcfHostInterface.h"
#include "VelinRuviEventData.h"

namespace {

constexpr const char* kSourceTag = "VelinRuviAgentProxy";
// The tree level of the routing agent's own events (its class ID has three fields).
constexpr uint16_t kAgentLevel = 3;

using enum velin_ruvi_agent::Event;

}  // namespace

VelinRuviAgentProxy::EventHandler::EventHandler(uint32_t objectNumber, bool lockable, const OcaString& role)
    : OcaAgentProxy::EventHandler(objectNumber, lockable, role)
{
}

// The ID is built on the first call and lives until the program exits, so callers may keep the
// reference. The three getters below work the same way.
const OcaEventID& VelinRuviAgentProxy::EventHandler::GetNodeNameInformationChangedEventID()
{
    static const OcaEventID kEvent(kAgentLevel, kNodeNameInformationChanged);
    return kEvent;
}

const OcaEventID& VelinRuviAgentProxy::EventHandler::GetDomainNameInformationChangedEventID()
{
    static const OcaEventID kEvent(kAgentLevel, kDomainNameInformationChanged);
    return kEvent;
}

const OcaEventID& VelinRuviAgentProxy::EventHandler::GetPtpInformationChangedEventID()
{
    static const OcaEventID kEvent(kAgentLevel, kPtpInformationChanged);
    return kEvent;
}

const OcaEventID& VelinRuviAgentProxy::EventHandler::GetDnsInformationChangedEventID()
{
    static const OcaEventID kEvent(kAgentLevel, kDnsInformationChanged);
    return kEvent;
}

// The parameters hold the context first and the event data after it. The writer is used only to
// measure the context: if that takes 6 of 20 bytes, decoding starts at offset 6 with 14 left.
template <typename EventData>
bool VelinRuviAgentProxy::EventHandler::Decode(const OcaBlob& context, const IOcaReader& reader,
                                               const IOcaWriter& writer, const OcaMessageParameters& parameters,
                                               EventData& eventData)
{
    const uint32_t offset = context.GetSize(writer);
    // Equality fails too, because then no event data follows the context. The test also keeps the
    // subtraction below from wrapping.
    if (offset >= parameters.GetLength()) {
        return false;
    }
    uint32_t left = parameters.GetLength() - offset;
    const uint8_t* cursor = parameters.GetData() + offset;
    return eventData.Unmarshal(left, &cursor, reader);
}

// Each case decodes into a local object and calls its handler only if that succeeded, so a handler
// does not see half-filled data. The object is gone when the case ends; a handler that wants to
// keep a field must copy it.
OcaStatus VelinRuviAgentProxy::EventHandler::Dispatch(uint16_t session, const OcaBlob& context,
                                                      const OcaEventData& eventData, const IOcaReader& reader,
                                                      const IOcaWriter& writer,
                                                      const OcaMessageParameters& parameters)
{
    const uint32_t emitter = eventData.GetEvent().GetEmitterONo();
    // The index alone is enough here because OnEvent has already checked the level.
    switch (eventData.GetEvent().GetEventID().GetIndex()) {
    case kMemoryUtilization: {
        VelinMemoryUtilizationEventData data;
        if (!Decode(context, reader, writer, parameters, data)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        OnMemoryUtilization(session, context, emitter, data.GetMemoryUtilization());
        return OCASTATUS_OK;
    }
    case kDnsUtilization: {
        VelinDnsUtilizationEventData data;
        if (!Decode(context, reader, writer, parameters, data)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        OnDnsUtilization(session, context, emitter, data.GetDnsUtilization());
        return OCASTATUS_OK;
    }
    case kNodeNameInformationChanged: {
        VelinNodeNameInformationEventData data;
        if (!Decode(context, reader, writer, parameters, data)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        // The arguments must follow the handler's parameter order; swapping two of the same type
        // would still compile.
        OnNodeNameInformationChanged(session, context, emitter, data.GetNodeName(), data.GetDnsServer(),
                                     data.GetDnsZone(), data.GetIpAddress());
        return OCASTATUS_OK;
    }
    case kDomainNameInformationChanged: {
        VelinDomainNameInformationEventData data;
        if (!Decode(context, reader, writer, parameters, data)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        OnDomainNameInformationChanged(session, context, emitter, data.GetDeviceType(), data.GetNodeName(),
                                       data.GetSubDomainName(), data.GetDnsServer(), data.GetIpAddress(),
                                       data.GetSubnetMask());
        return OCASTATUS_OK;
    }
    case kPtpInformationChanged: {
        VelinPtpInformationEventData data;
        if (!Decode(context, reader, writer, parameters, data)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        OnPtpInformationChanged(session, context, emitter, data.GetNumberOfUnicastDevices(),
                                data.GetUnicastPortState(), data.GetMulticastPortState());
        return OCASTATUS_OK;
    }
    case kDnsInformationChanged: {
        VelinDnsInformationEventData data;
        if (!Decode(context, reader, writer, parameters, data)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        OnDnsInformationChanged(session, context, emitter, data.GetEnabled(), data.GetNamedRunning(),
                                data.GetDnsextRunning());
        return OCASTATUS_OK;
    }
    // An unknown index gives the same status as a failed decode, so the two look alike in the log.
    default:
        return OCASTATUS_PARAMETER_ERROR;
    }
}

void VelinRuviAgentProxy::EventHandler::OnEvent(uint16_t session, const OcaBlob& context,
                                                const OcaEventData& eventData, const IOcaReader& reader,
                                                const IOcaWriter& writer, const OcaMessageParameters& parameters)
{
    // Indexes are counted per tree level, so the level has to be tested first; otherwise a base
    // class event with the same index would be decoded as one of the agent's.
    if (eventData.GetEvent().GetEventID().GetLevel() != kAgentLevel) {
        OcaAgentProxy::EventHandler::OnEvent(session, context, eventData, reader, writer, parameters);
        return;
    }
    const OcaStatus status = Dispatch(session, context, eventData, reader, writer, parameters);
    // The status goes no further than the log, as OnEvent returns nothing to its caller.
    if (status != OCASTATUS_OK) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag,
                                                  __LINE__, "Invalid event data (status = %u)",
                                                  static_cast<unsigned>(status));
    }
}
