/*
 * Turns a change reported by lldpd into a platform event and queues it. PostLldpNotification
 * starts from lldpd's own number, which the table translates into a change value; PostLldpChange
 * starts from that value, has EncodeLldpChange fill a local buffer and hands the result to
 * SelectAddEvent. A number missing from the table or a failed encoding ends the path, and no event
 * is posted.
 */
#include "NeighborDiscoveryEvents.h"

#include "IOcfLog.h"
#include "IVelinNeighborDiscovery.h"
#include "OcfHostInterface.h"
#include "OcfHostInterfaceBinaryWriter.h"
#include "OcfHostInterfaceEvents.h"

namespace {

constexpr const char* kSourcePath = "./NeighborDiscovery/LinuxVelinNeighborDiscovery";

struct NotificationTypeEntry
{
    int32_t notificationType;
    int32_t change;
};

// The two numberings overlap without agreeing: 2 is a local port added as a notification type, but
// a neighbour added as a change value. A raw type must therefore pass through this table before it
// gets to EncodeLldpChange.
constexpr NotificationTypeEntry kNotificationTypes[] = {
    {-1, kLldpNeighborDeleted}, {0, kLldpNeighborUpdated},    {1, kLldpNeighborAdded},
    {2, kLldpLocalPortAdded},   {-2, kLldpLocalPortRemoved}, {3, kLldpNeighborOverflow},
};

// The order of the writes is the payload's layout: change, kind of port id, a zero byte, name. The
// chain stops at the first write that fails.
bool WriteNeighborChange(const OcfHostInterfaceBinaryWriter& writer, uint8_t change, const std::string& portId,
                         uint8_t** cursor)
{
    return writer.Write(change, cursor) && writer.Write(static_cast<uint8_t>(kPortIdInterfaceName), cursor) &&
           writer.Write(static_cast<uint8_t>(0), cursor) && writer.Write(portId, cursor);
}

// Laid out differently from a neighbour change: the kind of id comes first, then the added flag,
// with no zero byte before the name.
bool WriteLocalPortChange(const OcfHostInterfaceBinaryWriter& writer, bool added, const std::string& portId,
                          uint8_t** cursor)
{
    return writer.Write(static_cast<uint8_t>(kPortIdInterfaceName), cursor) && writer.Write(added, cursor) &&
           writer.Write(portId, cursor);
}

}  // namespace

bool LldpChangeFromNotificationType(int32_t notificationType, int32_t& change)
{
    for (const NotificationTypeEntry& entry : kNotificationTypes) {
        if (entry.notificationType == notificationType) {
            change = entry.change;
            return true;
        }
    }
    OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourcePath,
                                              __LINE__, "unknown notification type (%d)",
                                              static_cast<int>(notificationType));
    return false;
}

bool EncodeLldpChange(int32_t change, const std::string& portId, int32_t& eventId, uint8_t* payload,
                      uint32_t& length)
{
    // The writer is given the end of the payload, while the cursor starts at its front. No size is
    // passed in, so the caller's buffer must really hold kNeighborDiscoveryPayloadSize bytes.
    const OcfHostInterfaceBinaryWriter writer(payload + kNeighborDiscoveryPayloadSize);
    uint8_t* cursor = payload;
    bool written = false;
    switch (change) {
    case kLldpNeighborDeleted:
        eventId = kPlatformEventNeighborChanged;
        written = WriteNeighborChange(writer, kNeighborRemoved, portId, &cursor);
        break;
    case kLldpNeighborUpdated:
        eventId = kPlatformEventNeighborChanged;
        written = WriteNeighborChange(writer, kNeighborChanged, portId, &cursor);
        break;
    case kLldpNeighborAdded:
        eventId = kPlatformEventNeighborChanged;
        written = WriteNeighborChange(writer, kNeighborAdded, portId, &cursor);
        break;
    case kLldpLocalPortAdded:
        eventId = kPlatformEventLocalPortChanged;
        written = WriteLocalPortChange(writer, true, portId, &cursor);
        break;
    case kLldpLocalPortRemoved:
        eventId = kPlatformEventLocalPortChanged;
        written = WriteLocalPortChange(writer, false, portId, &cursor);
        break;
    case kLldpNeighborOverflow:
        eventId = kPlatformEventNeighborOverflow;
        // An overflow concerns no single port: portId is ignored and the payload is just the flag.
        written = writer.Write(true, &cursor);
        break;
    default:
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourcePath,
                                                  __LINE__, "Unhandled LLDP change type %d",
                                                  static_cast<int>(change));
        return false;
    }
    // The length is how far the cursor moved. It is set even when a write failed, so it means
    // something only if the result is true.
    length = static_cast<uint32_t>(cursor - payload);
    return written;
}

void PostLldpChange(int32_t change, const std::string& portId)
{
    uint8_t payload[kNeighborDiscoveryPayloadSize] = {};
    int32_t eventId = 0;
    uint32_t length = 0;
    if (EncodeLldpChange(change, portId, eventId, payload, length)) {
        SelectAddEvent(eventId, length, payload);
    }
}

void PostLldpNotification(int32_t notificationType, const std::string& portId)
{
    int32_t change = 0;
    if (LldpChangeFromNotificationType(notificationType, change)) {
        PostLldpChange(change, portId);
    }
}
