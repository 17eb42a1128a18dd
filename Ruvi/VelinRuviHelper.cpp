/*
 * Turns raw platform event payloads into typed calls on one registered handler. Initialize enters
 * a single static delegate in the platform event registry under each routing id, and Shutdown
 * takes it out again. When an event arrives, the delegate passes the current handler pointer, the
 * id and the payload to HandleVelinRuviEvent, which decodes the fields of that id and makes the
 * matching call. Registering a handler is separate from Initialize, so either may come first;
 * events that arrive without a handler are dropped.
 */
#include "VelinRuviHelper.h"

#include "OcfHostInterfaceBinaryReader.h"
#include "OcfHostInterfaceEventHelper.h"
#include "OcfHostInterfaceEvents.h"

namespace {

// Not owned: a handler must unregister before it is destroyed, or the delegate would call through
// a dangling pointer.
VelinRuviHelper::IVelinRuviNotificationEventHandler* g_eventHandler = nullptr;

class Delegate : public OcfHostInterfaceEventHelper::IEventHandler
{
public:
    void HandleEvent(int32_t id, const uint8_t* payload) override { HandleVelinRuviEvent(g_eventHandler, id, payload); }
};

Delegate g_delegate;

// Reads every field in order; false at the first that does not fit.
template <typename... T>
bool ReadAll(const OcfHostInterfaceBinaryReader& reader, const uint8_t** cursor, T&... values)
{
    // The fold runs left to right and stops at the first false, so the order of the arguments at
    // the call is the order of the fields in the payload.
    return (reader.Read(cursor, values) && ...);
}

}  // namespace

void GetVelinRuviPlatformEventIDs(std::vector<int>& ids)
{
    // Initialize and Shutdown both walk this list; an id added here also needs a case in
    // HandleVelinRuviEvent, or its events end in the default branch.
    ids = {kPlatformEventMemoryUtilization,   kPlatformEventDNSUtilization, kPlatformEventNodeNameInformation,
           kPlatformEventDomainNameInformation, kPlatformEventPTPInformation, kPlatformEventDNSInformation};
}

bool VelinRuviHelper::Initialize()
{
    std::vector<int> ids;
    GetVelinRuviPlatformEventIDs(ids);
    for (int id : ids) {
        if (!OcfHostInterfaceEventHelper::RegisterEventHandler(id, g_delegate)) {
            return false;
        }
    }
    return true;
}

void VelinRuviHelper::Shutdown()
{
    std::vector<int> ids;
    GetVelinRuviPlatformEventIDs(ids);
    for (int id : ids) {
        OcfHostInterfaceEventHelper::UnregisterEventHandler(id, g_delegate);
    }
}

bool VelinRuviHelper::RegisterEventHandler(IVelinRuviNotificationEventHandler& handler)
{
    if (g_eventHandler != nullptr) {
        return false;
    }
    g_eventHandler = &handler;
    return true;
}

void VelinRuviHelper::UnregisterEventHandler(const IVelinRuviNotificationEventHandler& handler)
{
    if (g_eventHandler == &handler) {
        g_eventHandler = nullptr;
    }
}

void HandleVelinRuviEvent(VelinRuviHelper::IVelinRuviNotificationEventHandler* handler, int id,
                          const uint8_t* payload)
{
    if (handler == nullptr || payload == nullptr) {
        return;
    }
    // The reader gets the end of the payload as its limit, while the cursor starts at the front
    // and moves on with each field read.
    const OcfHostInterfaceBinaryReader reader(payload + kPlatformEventPayloadSize);
    const uint8_t* cursor = payload;
    switch (id) {
    case kPlatformEventMemoryUtilization: {
        uint8_t memory = 0;
        // The handler is called only once all fields are read, so it never sees a half-decoded
        // event; the other cases keep to this.
        if (ReadAll(reader, &cursor, memory)) {
            handler->OnMemoryUtilization(memory);
        }
        break;
    }
    case kPlatformEventDNSUtilization: {
        uint32_t dns = 0;
        if (ReadAll(reader, &cursor, dns)) {
            handler->OnDNSUtilization(dns);
        }
        break;
    }
    case kPlatformEventNodeNameInformation: {
        std::string nodeName, dnsServer, dnsZone, ipAddress;
        if (ReadAll(reader, &cursor, nodeName, dnsServer, dnsZone, ipAddress)) {
            handler->OnNodeNameInformationChanged(nodeName, dnsServer, dnsZone, ipAddress);
        }
        break;
    }
    case kPlatformEventDomainNameInformation: {
        uint8_t type = 0;
        std::string nodeName, subDomainName, dnsServer, ipAddress, subnetMask;
        if (ReadAll(reader, &cursor, type, nodeName, subDomainName, dnsServer, ipAddress, subnetMask)) {
            handler->OnDomainNameInformationChanged(static_cast<RuviDeviceType>(type), nodeName, subDomainName,
                                                    dnsServer, ipAddress, subnetMask);
        }
        break;
    }
    case kPlatformEventPTPInformation: {
        uint8_t count = 0;
        int32_t unicast = 0;
        int32_t multicast = 0;
        if (ReadAll(reader, &cursor, count, unicast, multicast)) {
            handler->OnPTPInformationChanged(count, unicast, multicast);
        }
        break;
    }
    case kPlatformEventDNSInformation: {
        bool enabled = false;
        bool named = false;
        bool dnsext = false;
        if (ReadAll(reader, &cursor, enabled, named, dnsext)) {
            handler->OnDNSInformationChanged(enabled, named, dnsext);
        }
        break;
    }
    default:
        break;
    }
}
