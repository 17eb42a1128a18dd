#ifndef OCA_OCFHOSTINTERFACEEVENTHELPER_H
#define OCA_OCFHOSTINTERFACEEVENTHELPER_H

#include <cstdint>

// The registry of platform-event handlers, one per event identifier, and the
// hand-over of queued events to them. Main thread only: it has no lock.
class OcfHostInterfaceEventHelper
{
public:
    class IEventHandler
    {
    public:
        virtual ~IEventHandler() = default;
        // payload is the event's whole payload record (kPlatformEventPayloadSize bytes).
        virtual void HandleEvent(int32_t id, const uint8_t* payload) = 0;
    };

    // False when a handler is already registered for id (the first one stays).
    static bool RegisterEventHandler(int32_t id, IEventHandler& handler);
    // Removes the registration of id only when it is this handler.
    static void UnregisterEventHandler(int32_t id, const IEventHandler& handler);

    static bool GetFirstPendingEvent(int32_t& id, uint8_t*& payload);
    static void RemoveFirstPendingEvent();

    // Takes the oldest event count times, hands it to its handler if one is
    // registered and removes it either way.
    static void HandleEvents(uint32_t count);
};

#endif
