/*
 * Connects the platform event queue to handlers kept in a map by event identifier. HandleEvents
 * looks at the oldest event, calls its handler and only then removes the event.
 */
#include "OcfHostInterfaceEventHelper.h"

#include <map>

#include "OcfHostInterfaceEvents.h"

namespace {

// Created on first use, so a registration during static initialisation finds a constructed map.
std::map<int32_t, OcfHostInterfaceEventHelper::IEventHandler*>& Handlers()
{
    static std::map<int32_t, OcfHostInterfaceEventHelper::IEventHandler*> handlers;
    return handlers;
}

}  // namespace

bool OcfHostInterfaceEventHelper::RegisterEventHandler(int32_t id, IEventHandler& handler)
{
    return Handlers().emplace(id, &handler).second;
}

void OcfHostInterfaceEventHelper::UnregisterEventHandler(int32_t id, const IEventHandler& handler)
{
    auto it = Handlers().find(id);
    // The address comparison keeps an object whose registration was refused from removing the
    // handler that holds the id.
    if (it != Handlers().end() && it->second == &handler) {
        Handlers().erase(it);
    }
}

bool OcfHostInterfaceEventHelper::GetFirstPendingEvent(int32_t& id, uint8_t*& payload)
{
    return SelectGetEvent(id, payload);
}

void OcfHostInterfaceEventHelper::RemoveFirstPendingEvent()
{
    SelectRemoveFirstEvent();
}

void OcfHostInterfaceEventHelper::HandleEvents(uint32_t count)
{
    for (uint32_t turn = 0; turn < count; ++turn) {
        int32_t id = 0;
        uint8_t* payload = nullptr;
        if (!GetFirstPendingEvent(id, payload)) {
            continue;
        }
        auto it = Handlers().find(id);
        if (it != Handlers().end()) {
            it->second->HandleEvent(id, payload);
        }
        // Removal follows the handler call because payload points into the queued record. Events
        // without a handler are removed too, or they would block those behind them.
        RemoveFirstPendingEvent();
    }
}
