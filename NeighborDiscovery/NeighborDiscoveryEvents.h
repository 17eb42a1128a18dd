#ifndef OCA_NEIGHBORDISCOVERYEVENTS_H
#define OCA_NEIGHBORDISCOVERYEVENTS_H

#include <cstdint>
#include <string>

// What lldpd reports, as handed to the change callback: the three standard
// neighbour changes and three that some lldpd builds add.
enum LldpChange : int32_t
{
    kLldpNeighborDeleted = 0,
    kLldpNeighborUpdated = 1,
    kLldpNeighborAdded = 2,
    kLldpLocalPortAdded = 3,
    kLldpLocalPortRemoved = 4,
    kLldpNeighborOverflow = 5,
};

// lldpd's neighbour-change notification types for a local port, as an lldpd
// that reports them sends them; Debian's does not, so the watch derives them
// from lldpd's interface list and hands them through the same decoding.
enum LldpNotificationType : int32_t
{
    kLldpNotificationLocalPortAdded = 2,
    kLldpNotificationLocalPortRemoved = -2,
};

// The change value of an lldpd neighbour-change notification type; false
// (with a warning) for a type this code does not know, whose notification is
// dropped.
bool LldpChangeFromNotificationType(int32_t notificationType, int32_t& change);

// Room of the payload of an LLDP platform event: an interface name is short.
constexpr uint32_t kNeighborDiscoveryPayloadSize = 128;

// Writes the platform event of one change about the interface portId into
// payload (kNeighborDiscoveryPayloadSize bytes). False for a change value
// without an event (logged as unhandled) or a name that does not fit.
bool EncodeLldpChange(int32_t change, const std::string& portId, int32_t& eventId, uint8_t* payload,
                      uint32_t& length);

// Encodes and posts the platform event of one change.
void PostLldpChange(int32_t change, const std::string& portId);

// Decodes an lldpd notification type and posts its change; an unknown type
// is dropped with the decoder's warning.
void PostLldpNotification(int32_t notificationType, const std::string& portId);

#endif
