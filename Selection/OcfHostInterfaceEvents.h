#ifndef OCA_OCFHOSTINTERFACEEVENTS_H
#define OCA_OCFHOSTINTERFACEEVENTS_H

#include <cstdint>

// The process-wide platform event queue: worker threads and objects post
// events, the main loop hands them to their handlers in posting order.

// Identifiers of the platform events; 8 is not used.
enum PlatformEventID : int32_t
{
    kPlatformEventNetworkChanged = 1,
    kPlatformEventMemoryUtilization = 2,
    kPlatformEventDNSUtilization = 3,
    kPlatformEventNodeNameInformation = 4,
    kPlatformEventDomainNameInformation = 5,
    kPlatformEventPTPInformation = 6,
    kPlatformEventDNSInformation = 7,
    kPlatformEventLocalPortChanged = 9,
    kPlatformEventNeighborChanged = 10,
    kPlatformEventNeighborOverflow = 11,
};

// Room for events that carry several names, a domain name of up to 255
// characters among them, so that none is cut or lost.
constexpr uint32_t kPlatformEventPayloadSize = 512;

// One queued event; bytes beyond what the poster wrote are zero and carry no meaning.
struct EventData
{
    int32_t id;
    uint8_t payload[kPlatformEventPayloadSize];
};

// Appends an event with the first length bytes of payload (null allowed with
// length 0). A payload longer than kPlatformEventPayloadSize is refused with
// an error line; so is a posting when the queue mutex cannot be taken.
// Returns whether the event was queued. Any thread.
bool SelectAddEvent(int32_t id, uint32_t length, const uint8_t* payload);

// The oldest event: its id and its payload, which stays valid and unchanged
// until that event is removed, also while other threads post. False when the
// queue is empty or the mutex cannot be taken. Any thread.
bool SelectGetEvent(int32_t& id, uint8_t*& payload);

// Removes the oldest event; an empty queue stays as it is. Any thread.
void SelectRemoveFirstEvent();

// The number of queued events; 0 when the mutex cannot be taken.
uint32_t SelectGetEventCount();

// The number of connected OCP.1 controllers, written by the main thread and
// read by registration threads.
void StoreNumberOfConnectedControllers(uint16_t count);
uint16_t RetrieveNumberOfConnectedControllers();

#endif
