// The process-wide queue of platform events, as tests read it.
#ifndef RUVI_TESTS_PLATFORM_EVENT_QUEUE_H
#define RUVI_TESTS_PLATFORM_EVENT_QUEUE_H

#include <cstdint>
#include <vector>

#include "OcfHostInterfaceEvents.h"

namespace platform_event_queue {

// One queued platform event.
struct PlatformEvent
{
    int32_t id;
    std::vector<uint8_t> payload;
};

// Takes every event out of the process-wide queue.
inline std::vector<PlatformEvent> DrainEvents()
{
    std::vector<PlatformEvent> events;
    int32_t id = 0;
    uint8_t* payload = nullptr;
    while (SelectGetEvent(id, payload)) {
        events.push_back(PlatformEvent{id, std::vector<uint8_t>(payload, payload + kPlatformEventPayloadSize)});
        SelectRemoveFirstEvent();
    }
    return events;
}

}  // namespace platform_event_queue

#endif
