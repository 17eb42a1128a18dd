/*
 * Turns queued platform events into typed calls on one registered handler per helper. Initialize
 * hooks a static delegate to the ids from the matching Get...PlatformEventIDs function, and
 * Shutdown walks the same list to unhook it. When an event arrives, the delegate passes its
 * payload and the current handler pointer to a decoder, which picks the field layout by id and
 * calls the handler only after the whole layout has been read. The handler pointers and delegates
 * are static, so all users of a helper share one registration.
 */
#include "VelinHostInterfaceHelpers.h"

#include "OcfHostInterfaceBinaryReader.h"
#include "OcfHostInterfaceEvents.h"

namespace {

// Reads fields in order from one payload; the first that does not fit makes
// every later read fail too, so a decoder checks once at the end.
class PayloadFields
{
public:
    // The reader is given the end of the payload and the cursor its start, so a length of 8 lets
    // fields use the bytes at offsets 0 to 7.
    PayloadFields(const uint8_t* payload, uint32_t length) : m_reader(payload + length), m_cursor(payload) {}

    template <typename T>
    PayloadFields& operator>>(T& value)
    {
        // Once m_ok is false the short circuit skips Read, so a later, smaller field cannot
        // succeed on bytes that belong to the one that failed.
        m_ok = m_ok && m_reader.Read(&m_cursor, value);
        // Returning the object allows a chain such as fields >> a >> b, which reads a before b;
        // that order must match the payload.
        return *this;
    }

    bool Complete() const { return m_ok; }

private:
    OcfHostInterfaceBinaryReader m_reader;
    const uint8_t* m_cursor;
    bool m_ok = true;
};

template <typename Delegate>
bool RegisterFor(const std::vector<int>& ids, Delegate& delegate)
{
    // Stops at the first id that is refused. Ids registered before it stay registered, and the
    // caller has to run Shutdown to remove them.
    for (int id : ids) {
        if (!OcfHostInterfaceEventHelper::RegisterEventHandler(id, delegate)) {
            return false;
        }
    }
    return true;
}

template <typename Delegate>
void UnregisterFor(const std::vector<int>& ids, Delegate& delegate)
{
    // Goes through the whole list without checking how far registration got, so it also serves
    // after a partly failed RegisterFor.
    for (int id : ids) {
        OcfHostInterfaceEventHelper::UnregisterEventHandler(id, delegate);
    }
}

LocalPort PortFromEvent(uint8_t subType, const std::string& id)
{
    LocalPort port;
    // The event carries no interface index, so 0 here does not identify an interface, and
    // portDescription stays empty. Handlers have to go by portId.
    port.index = 0;
    port.portIdSubType = subType;
    port.portId = id;
    return port;
}

}  // namespace

VelinRuviHelper::IVelinRuviNotificationEventHandler* VelinRuviHelper::m_eventHandler = nullptr;
VelinRuviHelper::Delegate VelinRuviHelper::m_delegate;
VelinNeighborDiscoveryHelper::IVelinNeighborDiscoveryNotificationEventHandler*
    VelinNeighborDiscoveryHelper::m_eventHandler = nullptr;
VelinNeighborDiscoveryHelper::Delegate VelinNeighborDiscoveryHelper::m_delegate;
VelinBridgeHelper::Delegate VelinBridgeHelper::m_delegate;

void GetVelinRuviPlatformEventIDs(std::vector<int>& ids)
{
    ids = {kPlatformEventMemoryUtilization, kPlatformEventDNSUtilization,      kPlatformEventNodeNameInformation,
           kPlatformEventDomainNameInformation, kPlatformEventPTPInformation, kPlatformEventDNSInformation};
}

void GetVelinNeighborDiscoveryPlatformEventIDs(std::vector<int>& ids)
{
    ids = {kPlatformEventLocalPortChanged, kPlatformEventNeighborChanged, kPlatformEventNeighborOverflow};
}

void GetVelinBridgePlatformEventIDs(std::vector<int>& ids)
{
    // Emptying the list also drops whatever the caller had in it. RegisterFor then has nothing to
    // loop over and returns true, so the bridge's Initialize succeeds.
    ids.clear();
}

bool VelinRuviHelper::Initialize()
{
    std::vector<int> ids;
    GetVelinRuviPlatformEventIDs(ids);
    return RegisterFor(ids, m_delegate);
}

void VelinRuviHelper::Shutdown()
{
    std::vector<int> ids;
    GetVelinRuviPlatformEventIDs(ids);
    UnregisterFor(ids, m_delegate);
}

bool VelinRuviHelper::RegisterEventHandler(IVelinRuviNotificationEventHandler& handler)
{
    // Even the handler that is already registered gets false here; replacing a handler means
    // unregistering the old one first.
    if (m_eventHandler != nullptr) {
        return false;
    }
    // Only the address is kept, so the handler has to unregister before it is destroyed.
    m_eventHandler = &handler;
    return true;
}

void VelinRuviHelper::UnregisterEventHandler(IVelinRuviNotificationEventHandler& handler)
{
    if (m_eventHandler == &handler) {
        m_eventHandler = nullptr;
    }
}

void VelinRuviHelper::Delegate::HandleEvent(int32_t id, const uint8_t* payload)
{
    // The pointer is read at delivery, so a handler may register before or after Initialize;
    // events that arrive while there is none are dropped.
    HandleVelinRuviEvent(m_eventHandler, id, payload);
}

bool VelinNeighborDiscoveryHelper::Initialize()
{
    std::vector<int> ids;
    GetVelinNeighborDiscoveryPlatformEventIDs(ids);
    return RegisterFor(ids, m_delegate);
}

void VelinNeighborDiscoveryHelper::Shutdown()
{
    std::vector<int> ids;
    GetVelinNeighborDiscoveryPlatformEventIDs(ids);
    UnregisterFor(ids, m_delegate);
}

bool VelinNeighborDiscoveryHelper::RegisterEventHandler(IVelinNeighborDiscoveryNotificationEventHandler& handler)
{
    // Follows the same rule as VelinRuviHelper: an occupied slot is refused, whoever asks.
    if (m_eventHandler != nullptr) {
        return false;
    }
    m_eventHandler = &handler;
    return true;
}

void VelinNeighborDiscoveryHelper::UnregisterEventHandler(IVelinNeighborDiscoveryNotificationEventHandler& handler)
{
    // A handler that was refused registration can call this without removing the one in place.
    if (m_eventHandler == &handler) {
        m_eventHandler = nullptr;
    }
}

void VelinNeighborDiscoveryHelper::Delegate::HandleEvent(int32_t id, const uint8_t* payload)
{
    HandleVelinNeighborDiscoveryEvent(m_eventHandler, id, payload);
}

bool VelinBridgeHelper::Initialize()
{
    std::vector<int> ids;
    GetVelinBridgePlatformEventIDs(ids);
    return RegisterFor(ids, m_delegate);
}

void VelinBridgeHelper::Shutdown()
{
    std::vector<int> ids;
    GetVelinBridgePlatformEventIDs(ids);
    UnregisterFor(ids, m_delegate);
}

void HandleVelinRuviEvent(VelinRuviHelper::IVelinRuviNotificationEventHandler* handler, int id,
                          const uint8_t* payload)
{
    // Without a length from the caller, the payload must really have kPlatformEventPayloadSize
    // readable bytes.
    HandleVelinRuviEvent(handler, id, payload, kPlatformEventPayloadSize);
}

void HandleVelinRuviEvent(VelinRuviHelper::IVelinRuviNotificationEventHandler* handler, int id,
                          const uint8_t* payload, uint32_t length)
{
    // Checked before PayloadFields is built, because its constructor does pointer arithmetic on
    // the payload.
    if (handler == nullptr || payload == nullptr) {
        return;
    }
    PayloadFields fields(payload, length);
    switch (id) {
    case kPlatformEventMemoryUtilization: {
        uint8_t memory = 0;
        // With a length of 0 this one-byte read fails, and the handler is not called with the
        // initial 0.
        if ((fields >> memory).Complete()) {
            handler->OnMemoryUtilization(memory);
        }
        break;
    }
    case kPlatformEventDNSUtilization: {
        uint32_t dns = 0;
        if ((fields >> dns).Complete()) {
            handler->OnDNSUtilization(dns);
        }
        break;
    }
    case kPlatformEventNodeNameInformation: {
        std::string nodeName, dnsServer, dnsZone, ipAddress;
        if ((fields >> nodeName >> dnsServer >> dnsZone >> ipAddress).Complete()) {
            handler->OnNodeNameInformationChanged(nodeName, dnsServer, dnsZone, ipAddress);
        }
        break;
    }
    case kPlatformEventDomainNameInformation: {
        uint8_t type = 0;
        std::string nodeName, subDomainName, dnsServer, ipAddress, subnetMask;
        // The one-byte type comes first, then five texts in exactly this order. If the fourth text
        // does not fit, the handler gets none of the fields.
        if ((fields >> type >> nodeName >> subDomainName >> dnsServer >> ipAddress >> subnetMask).Complete()) {
            handler->OnDomainNameInformationChanged(static_cast<RuviDeviceType>(type), nodeName, subDomainName,
                                                    dnsServer, ipAddress, subnetMask);
        }
        break;
    }
    case kPlatformEventPTPInformation: {
        uint8_t devices = 0;
        int32_t unicast = 0;
        int32_t multicast = 0;
        // The widths are part of the layout: one byte, then two 32-bit values. Changing a
        // variable's type would shift each field after it.
        if ((fields >> devices >> unicast >> multicast).Complete()) {
            handler->OnPTPInformationChanged(devices, unicast, multicast);
        }
        break;
    }
    case kPlatformEventDNSInformation: {
        bool enabled = false;
        bool named = false;
        bool dnsext = false;
        if ((fields >> enabled >> named >> dnsext).Complete()) {
            handler->OnDNSInformationChanged(enabled, named, dnsext);
        }
        break;
    }
    default:
        break;
    }
}

void HandleVelinNeighborDiscoveryEvent(
    VelinNeighborDiscoveryHelper::IVelinNeighborDiscoveryNotificationEventHandler* handler, int id,
    const uint8_t* payload)
{
    HandleVelinNeighborDiscoveryEvent(handler, id, payload, kPlatformEventPayloadSize);
}

void HandleVelinNeighborDiscoveryEvent(
    VelinNeighborDiscoveryHelper::IVelinNeighborDiscoveryNotificationEventHandler* handler, int id,
    const uint8_t* payload, uint32_t length)
{
    if (handler == nullptr || payload == nullptr) {
        return;
    }
    PayloadFields fields(payload, length);
    switch (id) {
    case kPlatformEventLocalPortChanged: {
        uint8_t subType = 0;
        bool added = false;
        std::string portId;
        // Here the subtype comes first and the added flag second, unlike the neighbour event
        // below, which starts with the kind of change.
        if ((fields >> subType >> added >> portId).Complete()) {
            handler->OnLocalPortChanged(PortFromEvent(subType, portId), added);
        }
        break;
    }
    case kPlatformEventNeighborChanged: {
        uint8_t change = 0;
        uint8_t subType = 0;
        uint8_t unused = 0;
        std::string portId;
        // The third byte is read only to move the cursor to portId; leaving it out would make the
        // text start one byte early.
        if ((fields >> change >> subType >> unused >> portId).Complete()) {
            handler->OnNeighborChanged(PortFromEvent(subType, portId), static_cast<NeighborDiscoveryChangeType>(change));
        }
        break;
    }
    case kPlatformEventNeighborOverflow: {
        bool overflow = false;
        if ((fields >> overflow).Complete()) {
            handler->OnNeighborOverflow(overflow);
        }
        break;
    }
    default:
        break;
    }
}
