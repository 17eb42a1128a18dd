/*
 * Gives controllers access to the platform's neighbor discovery data and reports its changes as
 * property events. A request runs from Execute through a getter, which asks the host object under
 * the object mutex and converts the answer to the protocol's types. A platform event enters
 * through the nested notification handler, is converted there, and reaches the agent, which
 * usually reads the current lists back through the same getters before raising the event. Getters
 * answer with data only between a successful Initialize and Shutdown, which set and clear m_host
 * and m_initialized under that mutex.
 */
#include "VelinNeighborDiscoveryAgent.h"

#include <vector>

#include "IOcfLog.h"
#include "OcaPropertyChangedEventData.h"
#include "OcfHostInterface.h"
#include "OcfLogSite.h"
#include "VelinHostInterface.h"

namespace {

constexpr const char* kSourceTag = "VelinNeighborDiscoveryAgent";
constexpr const char* kRole = "Provides NeighborDiscovery information";
constexpr uint16_t kAgentClassFields[] = {1, 2, 32772};
// The top two bits of a UTF-8 continuation byte are 10: 0xA9 & 0xC0 gives 0x80, while a first byte
// such as 0xC3 gives 0xC0.
constexpr uint8_t kUtf8ContinuationMask = 0xC0;
constexpr uint8_t kUtf8Continuation = 0x80;

// Method indexes at this class's level. Execute checks the range from the first to the last value,
// so the numbers must stay contiguous and a new last method must move that bound.
enum Method : uint16_t
{
    kGetEnabledProtocols = 1,
    kGetChassisID = 2,
    kGetSystemName = 3,
    kGetSystemDescription = 4,
    kGetLocalPorts = 5,
    kGetRemotePortsForLocalPort = 6,
    kGetStatistics = 7,
    kGetIsOverflow = 8,
};

IOcfLog* Log()
{
    return OcfHostInterface::GetLogger();
}

// Logged under the caller's line: each error is a site of the log's limit.
void LogError(const char* format, const char* text, OcfLogSite where = {})
{
    // The format receives exactly one string, so it must hold a single %s; a fixed message is
    // passed as the text of a bare "%s".
    Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, {where.line, where}, format, text);
}

}  // namespace

// The count must match the array above. It also places the class at level 3, the level Execute
// compares with and the property events carry.
const OcaClassID VelinNeighborDiscoveryAgent::CLASS_ID(3, kAgentClassFields);

// The object mutex for one scope.
class VelinNeighborDiscoveryAgentGuard
{
public:
    // Holding the mutex through an object's lifetime lets the getters return early on an error
    // without releasing it by hand.
    explicit VelinNeighborDiscoveryAgentGuard(const OcaRoot& object) : m_object(object) { m_object.TakeMutex(); }
    ~VelinNeighborDiscoveryAgentGuard() { m_object.ReleaseMutex(); }
    // A copy would release the mutex a second time when it is destroyed.
    VelinNeighborDiscoveryAgentGuard(const VelinNeighborDiscoveryAgentGuard&) = delete;
    VelinNeighborDiscoveryAgentGuard& operator=(const VelinNeighborDiscoveryAgentGuard&) = delete;

private:
    const OcaRoot& m_object;
};

// ---- Lifecycle ---------------------------------------------------------------------------

VelinNeighborDiscoveryAgent::VelinNeighborDiscoveryAgent(uint32_t objectNumber, bool lockable)
    : OcaAgent(objectNumber, lockable, kRole)
{
}

VelinNeighborDiscoveryAgent::~VelinNeighborDiscoveryAgent()
{
    // Deleted without Shutdown (its block refused it): no platform event may
    // reach the agent once it is gone.
    if (m_initialized) {
        VelinNeighborDiscoveryHelper::UnregisterEventHandler(m_notificationHandler);
    }
    // From here the handler's methods find a null agent and drop the event. After a Shutdown this
    // merely repeats what was done there.
    m_notificationHandler.Link(nullptr);
}

// Connects the agent to the platform. A second call while initialized answers false and leaves the
// running registration as it is; after a failure or a Shutdown the call can be made again.
bool VelinNeighborDiscoveryAgent::Initialize()
{
    VelinNeighborDiscoveryAgentGuard guard(*this);
    if (m_initialized) {
        return false;
    }
    IVelinNeighborDiscovery* host = VelinHostInterface::GetInstance()->GetNeighborDiscoveryObject();
    if (host == nullptr) {
        return false;
    }
    // Linked before registering, because an event may arrive as soon as the handler is registered
    // and would be dropped while the handler has no agent.
    m_notificationHandler.Link(this);
    m_initialized = VelinNeighborDiscoveryHelper::RegisterEventHandler(m_notificationHandler);
    if (m_initialized) {
        // Stored before the mutex is released, so a getter waiting on another thread sees
        // m_initialized and m_host change together.
        m_host = host;
    } else {
        // Undoes the link, so a failed start leaves the handler without an agent.
        m_notificationHandler.Link(nullptr);
    }
    return m_initialized;
}

// Disconnects from the platform and answers true even if the agent was not initialized. Getters
// called afterwards return OCASTATUS_INVALID_REQUEST.
bool VelinNeighborDiscoveryAgent::Shutdown()
{
    VelinNeighborDiscoveryAgentGuard guard(*this);
    // The mutex is held here, so a getter that is still using the host finishes its call before
    // the pointer is cleared.
    m_host = nullptr;
    VelinNeighborDiscoveryHelper::UnregisterEventHandler(m_notificationHandler);
    m_notificationHandler.Link(nullptr);
    m_initialized = false;
    return true;
}

const OcaClassID& VelinNeighborDiscoveryAgent::GetClassID() const
{
    return CLASS_ID;
}

uint16_t VelinNeighborDiscoveryAgent::GetClassVersion() const
{
    return OcaAgent::GetClassVersion();
}

// ---- Conversions -------------------------------------------------------------------------

VelinNeighborDiscoveryChassisIdSubType VelinNeighborDiscoveryAgent::ConvertChassisIdSubType(int32_t subType)
{
    // Mapped name by name, so the platform's numbering and the protocol's need not agree. A value
    // outside the seven cases becomes UNKNOWN.
    switch (subType) {
    case kChassisIdChassisComponent:
        return VELINNEIGHBORDISCOVERYCHASSISIDSUBTYPE_CHASSIS;
    case kChassisIdInterfaceAlias:
        return VELINNEIGHBORDISCOVERYCHASSISIDSUBTYPE_IFALIAS;
    case kChassisIdPortComponent:
        return VELINNEIGHBORDISCOVERYCHASSISIDSUBTYPE_PORT;
    case kChassisIdMacAddress:
        return VELINNEIGHBORDISCOVERYCHASSISIDSUBTYPE_LLADDR;
    case kChassisIdNetworkAddress:
        return VELINNEIGHBORDISCOVERYCHASSISIDSUBTYPE_ADDR;
    case kChassisIdInterfaceName:
        return VELINNEIGHBORDISCOVERYCHASSISIDSUBTYPE_IFNAME;
    case kChassisIdLocallyAssigned:
        return VELINNEIGHBORDISCOVERYCHASSISIDSUBTYPE_LOCAL;
    default:
        return VELINNEIGHBORDISCOVERYCHASSISIDSUBTYPE_UNKNOWN;
    }
}

VelinNeighborDiscoveryPortIdSubType VelinNeighborDiscoveryAgent::ConvertPortIdSubType(int32_t subType)
{
    // Unlike the chassis subtypes, these are cast, which relies on both enumerations using the
    // same numbers from interface alias to locally assigned. The check keeps values outside that
    // range from becoming undefined protocol values.
    if (subType < kPortIdInterfaceAlias || subType > kPortIdLocallyAssigned) {
        return VELINNEIGHBORDISCOVERYPORTIDSUBTYPE_UNKNOWN;
    }
    return static_cast<VelinNeighborDiscoveryPortIdSubType>(subType);
}

VelinNeighborDiscoveryProtocolType VelinNeighborDiscoveryAgent::ConvertProtocol(int32_t protocol)
{
    // Keeps just the bits of the LLDP constant: other protocol bits are dropped, and a value with
    // none of the LLDP bits becomes 0.
    return static_cast<VelinNeighborDiscoveryProtocolType>(protocol & VELINNEIGHBORDISCOVERYPROTOCOLTYPE_LLDP);
}

OcaPropertyChangeType VelinNeighborDiscoveryAgent::ConvertChangeType(NeighborDiscoveryChangeType change)
{
    switch (change) {
    case kNeighborAdded:
        return OCAPROPERTYCHANGETYPE_ITEM_ADDED;
    case kNeighborRemoved:
        return OCAPROPERTYCHANGETYPE_ITEM_DELETED;
    // Whatever is neither an addition nor a removal is reported as a change of the current value.
    default:
        return OCAPROPERTYCHANGETYPE_CURRENT_CHANGED;
    }
}

// Limits a text from the platform to kMaxNeighborTextBytes bytes. The limit counts bytes, not
// characters, and a text of exactly that length passes unchanged.
OcaString VelinNeighborDiscoveryAgent::NeighborText(const std::string& text)
{
    if (text.size() <= kMaxNeighborTextBytes) {
        return OcaString(text);
    }
    // Cut before a character's first byte, so that a valid text stays valid.
    size_t end = kMaxNeighborTextBytes;
    // text[end] is the first byte to be dropped; if it continues a character, the cut moves back
    // to that character's first byte. With limit N and a three-byte character starting at N-1,
    // text[N] is a continuation byte, end becomes N-1, and the whole character goes. A UTF-8
    // character has at most three continuation bytes, so the loop stops after three steps and text
    // that is not UTF-8 loses no more than that.
    while (end > 0 && (static_cast<uint8_t>(text[end]) & kUtf8ContinuationMask) == kUtf8Continuation &&
           kMaxNeighborTextBytes - end < 3) {
        --end;
    }
    return OcaString(text.substr(0, end));
}

// Used for both the port list and the platform's events, so a port has the same id and description
// in either.
VelinNeighborDiscoveryLocalPort VelinNeighborDiscoveryAgent::ConvertLocalPort(const LocalPort& port)
{
    return VelinNeighborDiscoveryLocalPort(
        VelinNeighborDiscoveryPortId(ConvertPortIdSubType(port.portIdSubType), NeighborText(port.portId)), port.index,
        NeighborText(port.portDescription));
}

// ---- Getters -----------------------------------------------------------------------------

IVelinNeighborDiscovery* VelinNeighborDiscoveryAgent::HostLocked() const
{
    // The caller must hold the object mutex, and keep it while using the pointer, since Shutdown
    // clears it under the same mutex.
    return m_initialized ? m_host : nullptr;
}

// Shows the pattern of the getters: OCASTATUS_INVALID_REQUEST means the agent is not connected,
// OCASTATUS_PROCESSING_FAILED that the host could not answer. The output is assigned after the
// host succeeded, so on failure the caller's value is unchanged.
OcaStatus VelinNeighborDiscoveryAgent::GetEnabledProtocols(VelinNeighborDiscoveryProtocolType& protocols)
{
    VelinNeighborDiscoveryAgentGuard guard(*this);
    IVelinNeighborDiscovery* host = HostLocked();
    if (host == nullptr) {
        return OCASTATUS_INVALID_REQUEST;
    }
    NeighborDiscoveryProtocolType value = kNeighborDiscoveryProtocolNone;
    if (!host->GetEnabledProtocol(value)) {
        return OCASTATUS_PROCESSING_FAILED;
    }
    protocols = ConvertProtocol(value);
    return OCASTATUS_OK;
}

OcaStatus VelinNeighborDiscoveryAgent::GetChassisID(VelinNeighborDiscoveryChassisId& chassisId)
{
    VelinNeighborDiscoveryAgentGuard guard(*this);
    IVelinNeighborDiscovery* host = HostLocked();
    if (host == nullptr) {
        return OCASTATUS_INVALID_REQUEST;
    }
    NeighborDiscoveryChassisIdSubType subType{};
    std::string id;
    if (!host->GetChassisID(subType, id)) {
        return OCASTATUS_PROCESSING_FAILED;
    }
    // The subtype tells a controller how to read the id, so both are replaced together.
    chassisId = VelinNeighborDiscoveryChassisId(ConvertChassisIdSubType(subType), NeighborText(id));
    return OCASTATUS_OK;
}

OcaStatus VelinNeighborDiscoveryAgent::GetSystemName(OcaString& name)
{
    VelinNeighborDiscoveryAgentGuard guard(*this);
    IVelinNeighborDiscovery* host = HostLocked();
    if (host == nullptr) {
        return OCASTATUS_INVALID_REQUEST;
    }
    std::string text;
    if (!host->GetSystemName(text)) {
        return OCASTATUS_PROCESSING_FAILED;
    }
    name = NeighborText(text);
    return OCASTATUS_OK;
}

OcaStatus VelinNeighborDiscoveryAgent::GetSystemDescription(OcaString& description)
{
    VelinNeighborDiscoveryAgentGuard guard(*this);
    IVelinNeighborDiscovery* host = HostLocked();
    if (host == nullptr) {
        return OCASTATUS_INVALID_REQUEST;
    }
    std::string text;
    if (!host->GetSystemDescription(text)) {
        return OCASTATUS_PROCESSING_FAILED;
    }
    description = NeighborText(text);
    return OCASTATUS_OK;
}

OcaStatus VelinNeighborDiscoveryAgent::GetLocalPorts(OcaList<VelinNeighborDiscoveryLocalPort>& ports)
{
    // Cleared before the first possible failure: unlike the single-value getters, the list getters
    // leave an empty result on an error, not the caller's old entries.
    ports.Clear();
    VelinNeighborDiscoveryAgentGuard guard(*this);
    IVelinNeighborDiscovery* host = HostLocked();
    if (host == nullptr) {
        return OCASTATUS_INVALID_REQUEST;
    }
    std::vector<LocalPort> hostPorts;
    if (!host->GetLocalPorts(hostPorts)) {
        return OCASTATUS_PROCESSING_FAILED;
    }
    for (const LocalPort& port : hostPorts) {
        ports.Add(ConvertLocalPort(port));
    }
    return OCASTATUS_OK;
}

OcaStatus VelinNeighborDiscoveryAgent::GetRemotePortsForLocalPort(const VelinNeighborDiscoveryPortId& localPortId,
                                                                  OcaList<VelinNeighborDiscoveryRemotePort>& ports)
{
    ports.Clear();
    VelinNeighborDiscoveryAgentGuard guard(*this);
    IVelinNeighborDiscovery* host = HostLocked();
    if (host == nullptr) {
        return OCASTATUS_INVALID_REQUEST;
    }
    std::vector<RemotePort> remotePorts;
    // The host is asked by the text of the port id alone; its subtype plays no part in the lookup.
    if (!host->GetRemotePortsForLocal(localPortId.GetId().GetText(), remotePorts)) {
        return OCASTATUS_PROCESSING_FAILED;
    }
    for (const RemotePort& remote : remotePorts) {
        // The protocol's age is unsigned. A negative age is reported as 0, since a plain cast
        // would turn -1 into 18446744073709551615.
        const uint64_t secondsKnown = remote.age > 0 ? static_cast<uint64_t>(remote.age) : 0;
        // The caller's port id is repeated in each entry, which ties the neighbor to the local
        // port it was found on.
        ports.Add(VelinNeighborDiscoveryRemotePort(
            secondsKnown, ConvertProtocol(remote.protocol), localPortId,
            VelinNeighborDiscoveryChassisId(ConvertChassisIdSubType(remote.chassisIdSubType),
                                            NeighborText(remote.chassisId)),
            VelinNeighborDiscoveryPortId(ConvertPortIdSubType(remote.portIdSubType), NeighborText(remote.portId)),
            NeighborText(remote.systemName), NeighborText(remote.systemDescription),
            NeighborText(remote.managementAddress)));
    }
    return OCASTATUS_OK;
}

OcaStatus VelinNeighborDiscoveryAgent::GetStatistics(VelinNeighborDiscoveryProtocolStatistics& statistics)
{
    VelinNeighborDiscoveryAgentGuard guard(*this);
    IVelinNeighborDiscovery* host = HostLocked();
    if (host == nullptr) {
        return OCASTATUS_INVALID_REQUEST;
    }
    // Seven counters of one type are passed by position here and to the constructor below. Both
    // lists must keep the same order, because the compiler cannot notice two swapped counters.
    uint32_t transmitted = 0, received = 0, discarded = 0, unrecognized = 0, agedOut = 0, inserted = 0, deleted = 0;
    if (!host->GetStatistics(transmitted, received, discarded, unrecognized, agedOut, inserted, deleted)) {
        return OCASTATUS_PROCESSING_FAILED;
    }
    statistics = VelinNeighborDiscoveryProtocolStatistics(transmitted, received, discarded, unrecognized, agedOut,
                                                          inserted, deleted);
    return OCASTATUS_OK;
}

OcaStatus VelinNeighborDiscoveryAgent::GetIsOverflow(bool& overflow)
{
    VelinNeighborDiscoveryAgentGuard guard(*this);
    IVelinNeighborDiscovery* host = HostLocked();
    if (host == nullptr) {
        return OCASTATUS_INVALID_REQUEST;
    }
    // Read into a local, so a failed host call cannot alter the caller's flag.
    bool value = false;
    if (!host->GetIsOverflow(value)) {
        return OCASTATUS_PROCESSING_FAILED;
    }
    overflow = value;
    return OCASTATUS_OK;
}

// ---- Dispatch ----------------------------------------------------------------------------

OcaStatus VelinNeighborDiscoveryAgent::Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session,
                                               const OcaMethodID& methodID, const OcaMessageParameters& parameters,
                                               OcaMessageResponse* response)
{
    // The lock is tested before the level, so a session that is locked out gets OCASTATUS_LOCKED
    // for inherited methods as well as for these read-only ones.
    if (IsLocked(session)) {
        return OCASTATUS_LOCKED;
    }
    if (methodID.GetLevel() != LevelOf(CLASS_ID)) {
        return OcaAgent::Execute(reader, writer, session, methodID, parameters, response);
    }
    const uint16_t index = methodID.GetIndex();
    // Index 0 or 9 ends here, before the arguments are looked at. The default case of the switch
    // below depends on this check.
    if (index < kGetEnabledProtocols || index > kGetIsOverflow) {
        return OCASTATUS_BAD_METHOD;
    }
    // Every getter but one takes no argument; each writes its one result on success.
    const auto getter = [&](auto method, auto& result) -> OcaStatus {
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        // result is filled by the getter and then encoded by WriteResults, so its type must match
        // the member function's parameter. On a failure nothing is written to the response.
        const OcaStatus status = (this->*method)(result);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer, result);
    };
    switch (index) {
    case kGetEnabledProtocols: {
        VelinNeighborDiscoveryProtocolType protocols = VELINNEIGHBORDISCOVERYPROTOCOLTYPE_NONE;
        return getter(&VelinNeighborDiscoveryAgent::GetEnabledProtocols, protocols);
    }
    case kGetChassisID: {
        VelinNeighborDiscoveryChassisId chassisId;
        return getter(&VelinNeighborDiscoveryAgent::GetChassisID, chassisId);
    }
    case kGetSystemName: {
        OcaString name;
        return getter(&VelinNeighborDiscoveryAgent::GetSystemName, name);
    }
    case kGetSystemDescription: {
        OcaString description;
        return getter(&VelinNeighborDiscoveryAgent::GetSystemDescription, description);
    }
    case kGetLocalPorts: {
        OcaList<VelinNeighborDiscoveryLocalPort> ports;
        return getter(&VelinNeighborDiscoveryAgent::GetLocalPorts, ports);
    }
    case kGetRemotePortsForLocalPort: {
        VelinNeighborDiscoveryPortId localPortId;
        // This method takes the local port id as its argument, so it cannot go through the lambda,
        // which reads none.
        if (!ReadArguments(parameters, reader, localPortId)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        OcaList<VelinNeighborDiscoveryRemotePort> ports;
        const OcaStatus status = GetRemotePortsForLocalPort(localPortId, ports);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer, ports);
    }
    case kGetStatistics: {
        VelinNeighborDiscoveryProtocolStatistics statistics;
        return getter(&VelinNeighborDiscoveryAgent::GetStatistics, statistics);
    }
    // After the range check only kGetIsOverflow is left. A method added to the enumeration needs
    // its own case, or it would be answered with the overflow flag.
    default: {
        bool overflow = false;
        return getter(&VelinNeighborDiscoveryAgent::GetIsOverflow, overflow);
    }
    }
}

// ---- Events ------------------------------------------------------------------------------

void VelinNeighborDiscoveryAgent::RaiseNeighbors(const VelinNeighborDiscoveryLocalPort& localPort,
                                                 const OcaList<VelinNeighborDiscoveryRemotePort>& remotePorts,
                                                 OcaPropertyChangeType changeType)
{
    // The event carries the local port with the full list of neighbors passed in, not just the one
    // that changed; changeType tells what happened.
    PropertyChanged(OcaPropertyChangedEventData<VelinNeighborsChangedEventData>(
        GetObjectNumber(), OcaPropertyID(LevelOf(CLASS_ID), kPropertyNeighbors),
        VelinNeighborsChangedEventData(localPort, remotePorts), changeType));
}

// The platform's event names just the port, so the neighbors are read back from the host. The
// getter takes and releases the mutex itself, which means this method does not hold it while
// raising the event. If the read fails, the event is dropped with a log line rather than sent with
// an empty list, which would look as if the neighbors had gone.
void VelinNeighborDiscoveryAgent::RaiseNeighborsFromHost(const VelinNeighborDiscoveryLocalPort& localPort,
                                                         OcaPropertyChangeType changeType)
{
    OcaList<VelinNeighborDiscoveryRemotePort> remotePorts;
    if (GetRemotePortsForLocalPort(localPort.GetPortId(), remotePorts) != OCASTATUS_OK) {
        LogError("Failed to retrieve updated neighbors for %s", localPort.ToString().GetValue());
        return;
    }
    RaiseNeighbors(localPort, remotePorts, changeType);
}

void VelinNeighborDiscoveryAgent::OnNeighborOverflow(bool overflow)
{
    // The new value arrives with the platform's event, so the host is not asked and the mutex is
    // not taken here.
    PropertyChanged(OcaPropertyChangedEventData<bool>(GetObjectNumber(),
                                                      OcaPropertyID(LevelOf(CLASS_ID), kPropertyOverflow), overflow,
                                                      OCAPROPERTYCHANGETYPE_CURRENT_CHANGED));
}

void VelinNeighborDiscoveryAgent::OnNeighborChanged(const VelinNeighborDiscoveryLocalPort& localPort,
                                                    OcaPropertyChangeType changeType)
{
    // For a removed neighbor the event says ITEM_DELETED, but its list is what the host returns at
    // this moment.
    RaiseNeighborsFromHost(localPort, changeType);
}

// Raises two events whose order depends on the direction. A removed port first loses its neighbors
// and then leaves the port list; an added port first appears in the list and then gets its
// neighbors. A controller following the events thus need not handle neighbors of a port it has not
// been told about.
void VelinNeighborDiscoveryAgent::OnLocalPortChanged(const VelinNeighborDiscoveryLocalPort& localPort, bool added)
{
    const OcaPropertyChangeType changeType = added ? OCAPROPERTYCHANGETYPE_ITEM_ADDED : OCAPROPERTYCHANGETYPE_ITEM_DELETED;
    if (!added) {
        // The port is gone, so an empty neighbor list is sent without asking the host about it.
        RaiseNeighbors(localPort, OcaList<VelinNeighborDiscoveryRemotePort>(), changeType);
    }
    OcaList<VelinNeighborDiscoveryLocalPort> ports;
    if (GetLocalPorts(ports) != OCASTATUS_OK) {
        // A failed read costs just the port list event; the neighbors of an added port are still
        // reported below.
        LogError("%s", "Failed to retrieve the local port");
    } else {
        // Sends the complete current port list; changeType alone says whether a port came or went.
        PropertyChanged(OcaPropertyChangedEventData<OcaList<VelinNeighborDiscoveryLocalPort>>(
            GetObjectNumber(), OcaPropertyID(LevelOf(CLASS_ID), kPropertyLocalPorts), ports, changeType));
    }
    if (added) {
        RaiseNeighborsFromHost(localPort, changeType);
    }
}

// ---- Notification handler ----------------------------------------------------------------

void VelinNeighborDiscoveryAgent::VelinNeighborDiscoveryNotificationEventHandler::OnNeighborOverflow(bool overflow)
{
    // The agent is null before Initialize links it and after Shutdown or the destructor unlinks
    // it; an event arriving then is ignored.
    if (m_agent != nullptr) {
        m_agent->OnNeighborOverflow(overflow);
    }
}

void VelinNeighborDiscoveryAgent::VelinNeighborDiscoveryNotificationEventHandler::OnNeighborChanged(
    const LocalPort& port, NeighborDiscoveryChangeType change)
{
    if (m_agent != nullptr) {
        // Platform types end here: the agent's own event methods work with the protocol's types,
        // with texts already cut to the limit.
        m_agent->OnNeighborChanged(ConvertLocalPort(port), ConvertChangeType(change));
    }
}

void VelinNeighborDiscoveryAgent::VelinNeighborDiscoveryNotificationEventHandler::OnLocalPortChanged(
    const LocalPort& port, bool added)
{
    if (m_agent != nullptr) {
        // The added flag is passed on as it is, because the agent uses it for the order of its
        // events as well as for the change type.
        m_agent->OnLocalPortChanged(ConvertLocalPort(port), added);
    }
}
