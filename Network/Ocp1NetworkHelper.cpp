/*
 * Passes the platform's network-changed event on to a single handler as decoded values. Initialize
 * claims the event for m_delegate, whose HandleEvent gives the raw payload and the handler
 * registered at that moment to HandleOcp1Event. Claiming the event and registering the handler are
 * independent steps; an event that comes while no handler is set is dropped.
 */
#include "Ocp1NetworkHelper.h"

#include "OcfHostInterfaceBinaryReader.h"
#include "OcfHostInterfaceEvents.h"

Ocp1NetworkHelper::INetworkChangedEventHandler* Ocp1NetworkHelper::m_eventHandler = nullptr;
Ocp1NetworkHelper::EventHandlerDelegate Ocp1NetworkHelper::m_delegate;

// Runs when the static delegate is destroyed at process exit; from then on GetEventHandler returns
// null.
Ocp1NetworkHelper::EventHandlerDelegate::~EventHandlerDelegate()
{
    m_eventHandler = nullptr;
}

void Ocp1NetworkHelper::EventHandlerDelegate::HandleEvent(int32_t id, const uint8_t* payload)
{
    HandleOcp1Event(m_eventHandler, id, payload);
}

bool Ocp1NetworkHelper::RegisterEventHandler(INetworkChangedEventHandler& handler)
{
    if (m_eventHandler != nullptr) {
        return false;
    }
    m_eventHandler = &handler;
    return true;
}

void Ocp1NetworkHelper::UnregisterEventHandler(const INetworkChangedEventHandler& handler)
{
    if (m_eventHandler == &handler) {
        m_eventHandler = nullptr;
    }
}

bool Ocp1NetworkHelper::Initialize()
{
    std::vector<int32_t> ids;
    GetOcp1PlatformEventIDs(ids);
    for (int32_t id : ids) {
        if (!OcfHostInterfaceEventHelper::RegisterEventHandler(id, m_delegate)) {
            return false;
        }
    }
    return true;
}

void Ocp1NetworkHelper::Shutdown()
{
    std::vector<int32_t> ids;
    GetOcp1PlatformEventIDs(ids);
    for (int32_t id : ids) {
        OcfHostInterfaceEventHelper::UnregisterEventHandler(id, m_delegate);
    }
}

// Initialize and Shutdown both take their list from here, so the identifiers claimed and released
// stay the same.
void GetOcp1PlatformEventIDs(std::vector<int32_t>& ids)
{
    ids.clear();
    ids.push_back(kPlatformEventNetworkChanged);
}

void HandleOcp1Event(Ocp1NetworkHelper::INetworkChangedEventHandler* handler, int32_t id, const uint8_t* payload)
{
    if (handler == nullptr || id != kPlatformEventNetworkChanged || payload == nullptr) {
        return;
    }
    // The reader gets the end of the payload as its limit, while cursor starts at the front and
    // moves on with each read. The reads must therefore keep the order of the fields in the event.
    const OcfHostInterfaceBinaryReader reader(payload + kPlatformEventPayloadSize);
    const uint8_t* cursor = payload;
    uint32_t interfaceIndex = 0;
    uint8_t ipType = 0;
    std::string ipAddress;
    uint8_t prefixLength = 0;
    std::string gateway;
    std::string dnsServer;
    std::string domainName;
    uint64_t linkSpeed = 0;
    bool linkUp = false;
    const bool complete = reader.Read(&cursor, interfaceIndex) && reader.Read(&cursor, ipType) &&
                          reader.Read(&cursor, ipAddress) && reader.Read(&cursor, prefixLength) &&
                          reader.Read(&cursor, gateway) && reader.Read(&cursor, dnsServer) &&
                          reader.Read(&cursor, domainName) && reader.Read(&cursor, linkSpeed) &&
                          reader.Read(&cursor, linkUp);
    // The chain stops at the first read that fails, so the handler gets all nine values or no
    // call.
    if (!complete) {
        return;
    }
    handler->OnInterfaceStatusChanged(interfaceIndex, static_cast<IPParametersType>(ipType), ipAddress, prefixLength,
                                      gateway, dnsServer, domainName, linkSpeed, linkUp);
}
