/*
 * Receives decoded events inside the device and routes PropertyChanged to the handler class that
 * knows the property. OnEvent checks the event ID, finds the property ID behind the context and
 * event data, and calls the virtual OnPropertyChangedEvent, so the most derived class is asked
 * first and passes on levels that are not its own. The status ends in OnEvent, as a warning in the
 * log.
 */
#include "OcaRootProxy.h"

#include "IOcfLog.h"
#include "OcfHostInterface.h"

namespace {

constexpr const char* kSourceTag = "OcaRootProxy";
constexpr uint16_t kPropertyChangedLevel = 1;
constexpr uint16_t kPropertyChangedIndex = 1;

}  // namespace

OcaRootProxy::EventHandler::EventHandler(uint32_t objectNumber, bool lockable, const OcaString& role)
    : OcaEventHandler(objectNumber, lockable, role)
{
}

const OcaEventID& OcaRootProxy::EventHandler::GetPropertyChangedEventID()
{
    // Built on the first call and shared by all handlers afterwards.
    static const OcaEventID kPropertyChanged(kPropertyChangedLevel, kPropertyChangedIndex);
    return kPropertyChanged;
}

void OcaRootProxy::EventHandler::OnEvent(uint16_t session, const OcaBlob& context, const OcaEventData& eventData,
                                         const IOcaReader& reader, const IOcaWriter& writer,
                                         const OcaMessageParameters& parameters)
{
    OcaStatus status = OCASTATUS_OK;
    const OcaEventID& eventID = eventData.GetEvent().GetEventID();
    if (eventID.GetLevel() != kPropertyChangedLevel) {
        status = OCASTATUS_DEVICE_ERROR;
    } else if (eventID.GetIndex() != kPropertyChangedIndex) {
        status = OCASTATUS_PARAMETER_ERROR;
    } else {
        // The property ID follows the context and the event in the block.
        const uint64_t offset = uint64_t{context.GetSize(writer)} + eventData.GetSize(writer);
        OcaPropertyID propertyID;
        // An offset equal to the length leaves no byte for the property ID. With a 2-byte context,
        // 8 bytes of event data and a length of 13, offset is 10 and 3 bytes are left. Passing
        // this test also makes the narrowing cast below lossless.
        if (offset >= parameters.GetLength()) {
            status = OCASTATUS_PARAMETER_ERROR;
        } else {
            uint32_t left = parameters.GetLength() - static_cast<uint32_t>(offset);
            const uint8_t* cursor = parameters.GetData() + offset;
            if (!propertyID.Unmarshal(left, &cursor, reader)) {
                status = OCASTATUS_PARAMETER_ERROR;
            } else {
                status = OnPropertyChangedEvent(session, context, eventData.GetEvent().GetEmitterONo(), propertyID,
                                                reader, writer, parameters);
            }
        }
    }
    if (status != OCASTATUS_OK) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag,
                                                  __LINE__, "Invalid event data (status = %u)",
                                                  static_cast<unsigned>(status));
    }
}

OcaStatus OcaRootProxy::EventHandler::OnPropertyChangedEvent(uint16_t, const OcaBlob&, uint32_t,
                                                             const OcaPropertyID&, const IOcaReader&,
                                                             const IOcaWriter&, const OcaMessageParameters&)
{
    // The end of the chain: a property that no derived class claimed is reported as an error.
    return OCASTATUS_PARAMETER_ERROR;
}
