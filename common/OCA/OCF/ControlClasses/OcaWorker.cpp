/*
 * Keeps a worker's enabled flag, latency, label, owner and port list, and answers the controller
 * requests that address them. A request enters Execute, which unpacks its arguments, calls the
 * matching public method and packs the result. Apart from the label, which goes through guarded
 * helpers, a change is made under the object's mutex and its property event is raised after the
 * release, from values copied while the mutex was held. The *Value methods are the hooks between
 * the public methods and the real setting; they run with the mutex held, and a status other than
 * OK from one ends the operation. A second, smaller worker at the end has a single port, raises no
 * events and shares only the owner lookup.
 */
#include "OcaWorker.h"

#include "IOcfLog.h"
#include "OcaBlock.h"
#include "OcaPropertyChangedEventData.h"
#include "OcfHostInterface.h"

namespace {

constexpr const char* kSourceTag = "OcaWorker";
constexpr uint16_t kWorkerClassFields[] = {1, 1};
// Goes into every property ID raised here, so a receiver can tell these properties from those
// another class level numbers the same way.
constexpr uint16_t kLevel = 2;

// Receivers of property events see these numbers, so existing values must keep their meaning.
enum WorkerProperty : uint16_t
{
    kPropertyEnabled = 1,
    kPropertyPorts = 2,
    kPropertyLabel = 3,
    kPropertyOwner = 4,
    kPropertyLatency = 5,
};

// Matched against the method index of incoming requests in Execute; the numbering is independent
// of the property numbers, for instance the label is property 3 but is read by method 8.
enum WorkerMethod : uint16_t
{
    kMethodGetEnabled = 1,
    kMethodSetEnabled = 2,
    kMethodAddPort = 3,
    kMethodDeletePort = 4,
    kMethodGetPorts = 5,
    kMethodGetPortName = 6,
    kMethodSetPortName = 7,
    kMethodGetLabel = 8,
    kMethodSetLabel = 9,
    kMethodGetOwner = 10,
    kMethodGetLatency = 11,
    kMethodSetLatency = 12,
};

// Tries of the free-index search: every uint16 value once.
constexpr uint32_t kPortIndexCandidates = 0x10000;

// Under the caller's site: each setter's failure is limited on its own.
void LogReadBackFailure(OcaStatus status, OcfLogSite where = {})
{
    OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag,
                                              {__LINE__, where}, "Unable to retrieve new value after setting (rc = %u)",
                                              static_cast<unsigned>(status));
}

// Object number 0 stands for having no owner, so callers need no null test of their own.
uint32_t OwnerNumber(const OcaBlock* owner)
{
    return owner == nullptr ? 0 : static_cast<const OcaRoot*>(owner)->GetObjectNumber();
}

}  // namespace

// The 2 is the number of entries in the field array and has to change with it.
const OcaClassID OcaWorker::CLASS_ID(2, kWorkerClassFields);

// Records the index of every given port and raises m_lastPortIndex to the highest one, so that
// later additions continue above them. With ports 3, 7 and 5, the set holds all three and
// m_lastPortIndex is at least 7 afterwards.
OcaWorker::OcaWorker(uint32_t objectNumber, bool lockable, const OcaString& role, const OcaList<OcaPort>& ports)
    : OcaRoot(objectNumber, lockable, role), m_ports(ports)
{
    for (const OcaPort& port : m_ports) {
        const uint16_t index = port.GetID().GetIndex();
        m_portIndexes.insert(index);
        if (index > m_lastPortIndex) {
            m_lastPortIndex = index;
        }
    }
}

OcaWorker::~OcaWorker()
{
    // The pointer is copied under the mutex but used after the release, because the block takes
    // its own mutex and must not be entered while ours is held. Parts belonging to derived classes
    // are already destroyed here, so a call back into this object reaches only what OcaWorker and
    // its bases provide.
    TakeMutex();
    OcaBlock* owner = m_owner;
    ReleaseMutex();
    if (owner != nullptr) {
        owner->RemoveObject(GetObjectNumber());
    }
}

const OcaClassID& OcaWorker::GetClassID() const
{
    return CLASS_ID;
}

OcaStatus OcaWorker::GetEnabledValue(bool& enabled) const
{
    enabled = m_enabled;
    return OCASTATUS_OK;
}

// With this default, SetEnabled refuses any real change before m_enabled is touched; asking for
// the value already stored still succeeds, because the hook is not reached.
OcaStatus OcaWorker::SetEnabledValue(bool)
{
    return OCASTATUS_NOT_IMPLEMENTED;
}

OcaStatus OcaWorker::GetLatencyValue(float& latency) const
{
    latency = m_latency;
    return OCASTATUS_OK;
}

OcaStatus OcaWorker::SetLatencyValue(float latency)
{
    m_latency = latency;
    return OCASTATUS_OK;
}

// Refusing here makes InternalAddPort stop before the list changes, so ports can be added only
// where this hook is replaced by one that answers OK.
OcaStatus OcaWorker::AddPortValue(const OcaPortID&)
{
    return OCASTATUS_NOT_IMPLEMENTED;
}

// As with adding, a refusal leaves the port list, the index set and the owner as they were.
OcaStatus OcaWorker::DeletePortValue(const OcaPortID&)
{
    return OCASTATUS_NOT_IMPLEMENTED;
}

OcaStatus OcaWorker::GetEnabled(bool& enabled) const
{
    TakeMutex();
    const OcaStatus status = GetEnabledValue(enabled);
    ReleaseMutex();
    return status;
}

// Reads through the hook, sets through the hook, stores the flag and reads back. The event carries
// the value read back, not the one requested. Setting the stored value again answers OK without an
// event.
OcaStatus OcaWorker::SetEnabled(bool enabled)
{
    TakeMutex();
    bool current = false;
    OcaStatus status = GetEnabledValue(current);
    if (status != OCASTATUS_OK || m_enabled == enabled) {
        // The stored flag decides, not what the hook reported.
        ReleaseMutex();
        return status;
    }
    status = SetEnabledValue(enabled);
    if (status != OCASTATUS_OK) {
        ReleaseMutex();
        return status;
    }
    m_enabled = enabled;
    bool readBack = false;
    status = GetEnabledValue(readBack);
    ReleaseMutex();
    // At this point the new flag is already stored; the caller gets the error and no event is
    // raised.
    if (status != OCASTATUS_OK) {
        LogReadBackFailure(status);
        return status;
    }
    PropertyChanged(OcaPropertyChangedEventData<bool>(GetObjectNumber(), OcaPropertyID(kLevel, kPropertyEnabled),
                                                      readBack, OCAPROPERTYCHANGETYPE_CURRENT_CHANGED));
    return OCASTATUS_OK;
}

OcaStatus OcaWorker::GetLatency(float& latency) const
{
    TakeMutex();
    const OcaStatus status = GetLatencyValue(latency);
    ReleaseMutex();
    return status;
}

// Follows the same steps as SetEnabled, but compares the request with what GetLatencyValue reports
// instead of with the stored member. If 0.5 is set and the hook then reports 0.25, the event
// carries 0.25 while m_latency holds 0.5, and a second request for 0.5 is compared with 0.25.
OcaStatus OcaWorker::SetLatency(float latency)
{
    TakeMutex();
    float current = 0.0f;
    OcaStatus status = GetLatencyValue(current);
    if (status != OCASTATUS_OK || CompareValue(current, latency)) {
        ReleaseMutex();
        return status;
    }
    status = SetLatencyValue(latency);
    if (status != OCASTATUS_OK) {
        ReleaseMutex();
        return status;
    }
    // The default hook has stored this already; storing it here as well means a replacement hook
    // need not touch m_latency.
    m_latency = latency;
    float readBack = 0.0f;
    status = GetLatencyValue(readBack);
    ReleaseMutex();
    if (status != OCASTATUS_OK) {
        LogReadBackFailure(status);
        return status;
    }
    PropertyChanged(OcaPropertyChangedEventData<float>(GetObjectNumber(), OcaPropertyID(kLevel, kPropertyLatency),
                                                       readBack, OCAPROPERTYCHANGETYPE_CURRENT_CHANGED));
    return OCASTATUS_OK;
}

OcaStatus OcaWorker::GetLabel(OcaString& label) const
{
    return GetGuarded(m_label, label);
}

// No hook can refuse a label, so this answers OK in every case, unlike SetEnabled and SetLatency.
OcaStatus OcaWorker::SetLabel(const OcaString& label)
{
    SetGuarded(m_label, label, OcaPropertyID(kLevel, kPropertyLabel));
    return OCASTATUS_OK;
}

OcaStatus OcaWorker::GetOwner(uint32_t& owner) const
{
    TakeMutex();
    owner = OwnerNumber(m_owner);
    ReleaseMutex();
    return OCASTATUS_OK;
}

// Owners are compared by object number, with null counting as 0. Setting the same owner again, or
// null when there is none, ends without an event. Clearing an owner raises an event with the
// number 0.
void OcaWorker::SetOwner(OcaBlock* owner)
{
    const uint32_t number = OwnerNumber(owner);
    TakeMutex();
    if (number == OwnerNumber(m_owner)) {
        ReleaseMutex();
        return;
    }
    m_owner = owner;
    ReleaseMutex();
    PropertyChanged(OcaPropertyChangedEventData<uint32_t>(GetObjectNumber(), OcaPropertyID(kLevel, kPropertyOwner),
                                                          number, OCAPROPERTYCHANGETYPE_CURRENT_CHANGED));
}

// Returns the position in the list, not the port's own index: in a list of ports with indexes 3
// and 7, the latter is found at position 1. The position holds only until the list changes, so
// callers keep the mutex from this call until they have used it.
int32_t OcaWorker::FindPort(const OcaPortID& id) const
{
    for (uint32_t index = 0; index < m_ports.GetCount(); ++index) {
        if (m_ports[index].GetID() == id) {
            return static_cast<int32_t>(index);
        }
    }
    return -1;
}

OcaStatus OcaWorker::GetPorts(OcaList<OcaPort>& ports) const
{
    TakeMutex();
    ports = m_ports;
    ReleaseMutex();
    return OCASTATUS_OK;
}

// Expects the caller to hold the mutex; GetPort is the variant that takes it. When the port is not
// found, the output is left untouched.
bool OcaWorker::InternalGetPort(const OcaPortID& id, OcaPort& port) const
{
    const int32_t found = FindPort(id);
    if (found < 0) {
        return false;
    }
    port = m_ports[static_cast<uint32_t>(found)];
    return true;
}

bool OcaWorker::GetPort(const OcaPortID& id, OcaPort& port) const
{
    TakeMutex();
    const bool found = InternalGetPort(id, port);
    ReleaseMutex();
    return found;
}

OcaStatus OcaWorker::GetPortName(const OcaPortID& id, OcaString& name) const
{
    // Works on a copy, so the mutex is already released when the name is read. An unknown ID
    // leaves the caller's name unchanged.
    OcaPort port;
    if (!GetPort(id, port)) {
        return OCASTATUS_PARAMETER_OUT_OF_RANGE;
    }
    name = port.GetName();
    return OCASTATUS_OK;
}

OcaStatus OcaWorker::SetPortName(const OcaPortID& id, const OcaString& name)
{
    TakeMutex();
    const int32_t found = FindPort(id);
    if (found < 0) {
        ReleaseMutex();
        return OCASTATUS_PARAMETER_OUT_OF_RANGE;
    }
    // A reference into the list itself, valid only while the mutex is held.
    OcaPort& port = m_ports[static_cast<uint32_t>(found)];
    if (port.GetName() == name) {
        ReleaseMutex();
        return OCASTATUS_OK;
    }
    port.SetName(name);
    // Copied before the release so that the event shows the list as this change left it, even if
    // another thread alters m_ports before the event is raised.
    const OcaList<OcaPort> after = m_ports;
    ReleaseMutex();
    RaisePortsChanged(after, OCAPROPERTYCHANGETYPE_ITEM_CHANGED);
    return OCASTATUS_OK;
}

// Needs the mutex held by the caller. Picks an index, asks the hook, and only then changes the
// list and the index set; id and after are written on success alone.
OcaStatus OcaWorker::InternalAddPort(const OcaString& name, OcaPortMode mode, OcaPortID& id,
                                     OcaList<OcaPort>& after)
{
    // The search starts after the last index tried instead of at the lowest free one, so a deleted
    // port's index is not reused at once: if 5 was added last and then deleted, the next port gets
    // 6.
    const uint16_t start = m_lastPortIndex;
    uint16_t candidate = start;
    bool found = false;
    for (uint32_t tries = 0; tries < kPortIndexCandidates; ++tries) {
        // The cast wraps 65535 to 0, which the test below skips, so the search goes on with 1.
        candidate = static_cast<uint16_t>(candidate + 1);
        // Advanced on every try, so an index the hook then refuses is passed over by the next
        // call. A search that finds nothing ends with the value it started from.
        m_lastPortIndex = candidate;
        if (candidate == start) {
            // Back where the search began: start is never handed out again.
            break;
        }
        if (candidate != 0 && m_portIndexes.count(candidate) == 0) {
            found = true;
            break;
        }
    }
    if (!found) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                                                  "All port indexes are in use");
        return OCASTATUS_INVALID_REQUEST;
    }
    const OcaPortID newID(mode, candidate);
    const OcaStatus status = AddPortValue(newID);
    if (status != OCASTATUS_OK) {
        return status;
    }
    id = newID;
    m_ports.Add(OcaPort(GetObjectNumber(), newID, name));
    m_portIndexes.insert(candidate);
    after = m_ports;
    return OCASTATUS_OK;
}

OcaStatus OcaWorker::AddPort(const OcaString& name, OcaPortMode mode, OcaPortID& id)
{
    OcaList<OcaPort> after;
    TakeMutex();
    const OcaStatus status = InternalAddPort(name, mode, id, after);
    ReleaseMutex();
    if (status == OCASTATUS_OK) {
        RaisePortsChanged(after, OCAPROPERTYCHANGETYPE_ITEM_ADDED);
    }
    return status;
}

// Needs the mutex held by the caller. The owner is handed back instead of being called from here,
// and stays null on failure, so DeletePort tells the block only about ports that are really gone.
OcaStatus OcaWorker::InternalDeletePort(const OcaPortID& id, OcaList<OcaPort>& after, OcaBlock*& ownerToTell)
{
    ownerToTell = nullptr;
    const int32_t found = FindPort(id);
    if (found < 0) {
        return OCASTATUS_PARAMETER_OUT_OF_RANGE;
    }
    const OcaStatus status = DeletePortValue(id);
    if (status != OCASTATUS_OK) {
        return status;
    }
    auto& items = m_ports.GetItems();
    items.erase(items.begin() + found);
    m_portIndexes.erase(id.GetIndex());
    ownerToTell = m_owner;
    after = m_ports;
    return OCASTATUS_OK;
}

OcaStatus OcaWorker::DeletePort(const OcaPortID& id)
{
    OcaList<OcaPort> after;
    OcaBlock* ownerToTell = nullptr;
    TakeMutex();
    const OcaStatus status = InternalDeletePort(id, after, ownerToTell);
    ReleaseMutex();
    // The block is told with this worker's mutex released: a block holds its
    // own mutex while it calls its members, so holding ours while taking its
    // would be the opposite order, and the block's SignalPaths events would
    // reach their receivers while this worker is still locked.
    if (ownerToTell != nullptr) {
        ownerToTell->OnPortDeleted(GetObjectNumber(), id);
    }
    // The owner has dealt with the deletion before the receivers of the property event hear of it.
    if (status == OCASTATUS_OK) {
        RaisePortsChanged(after, OCAPROPERTYCHANGETYPE_ITEM_DELETED);
    }
    return status;
}

// Call with the mutex released and with a copy of the list. Whatever the change type, the event
// carries the whole list, not just the port concerned.
void OcaWorker::RaisePortsChanged(const OcaList<OcaPort>& ports, OcaPropertyChangeType changeType)
{
    PropertyChanged(OcaPropertyChangedEventData<OcaList<OcaPort>>(
        GetObjectNumber(), OcaPropertyID(kLevel, kPropertyPorts), ports, changeType));
}

OcaStatus OcaWorker::Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session,
                             const OcaMethodID& methodID, const OcaMessageParameters& parameters,
                             OcaMessageResponse* response)
{
    // Tested before anything is dispatched, so a lock that applies to the session also refuses
    // reads and the methods passed on to OcaRoot.
    if (IsLocked(session)) {
        return OCASTATUS_LOCKED;
    }
    if (methodID.GetLevel() != LevelOf(CLASS_ID)) {
        return OcaRoot::Execute(reader, writer, session, methodID, parameters, response);
    }
    OcaStatus status = OCASTATUS_OK;
    switch (methodID.GetIndex()) {
    case kMethodGetEnabled: {
        bool enabled = false;
        // Called even though no arguments are expected, so that a request whose parameters it
        // rejects fails before the value is read.
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        status = GetEnabled(enabled);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer, enabled);
    }
    case kMethodSetEnabled: {
        bool enabled = false;
        if (!ReadArguments(parameters, reader, enabled)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        status = SetEnabled(enabled);
        // Setters have no results but still write a response. The change has already been made by
        // then, so a failure while writing is reported without undoing it.
        return status != OCASTATUS_OK ? status : WriteResults(response, writer);
    }
    case kMethodAddPort: {
        OcaString name;
        OcaPortMode mode = GetDefaultValue<OcaPortMode>();
        if (!ReadArguments(parameters, reader, name, mode)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        // Filled by AddPort and returned to the controller, which has no other say in the index
        // than the mode it asked for.
        OcaPortID id;
        status = AddPort(name, mode, id);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer, id);
    }
    case kMethodDeletePort: {
        OcaPortID id;
        if (!ReadArguments(parameters, reader, id)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        status = DeletePort(id);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer);
    }
    case kMethodGetPorts: {
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        OcaList<OcaPort> ports;
        status = GetPorts(ports);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer, ports);
    }
    case kMethodGetPortName: {
        OcaPortID id;
        if (!ReadArguments(parameters, reader, id)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        OcaString name;
        status = GetPortName(id, name);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer, name);
    }
    case kMethodSetPortName: {
        OcaPortID id;
        OcaString name;
        if (!ReadArguments(parameters, reader, id, name)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        status = SetPortName(id, name);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer);
    }
    case kMethodGetLabel: {
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        OcaString label;
        status = GetLabel(label);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer, label);
    }
    case kMethodSetLabel: {
        OcaString label;
        if (!ReadArguments(parameters, reader, label)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        status = SetLabel(label);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer);
    }
    case kMethodGetOwner: {
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        uint32_t owner = 0;
        status = GetOwner(owner);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer, owner);
    }
    case kMethodGetLatency: {
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        float latency = 0.0f;
        status = GetLatency(latency);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer, latency);
    }
    case kMethodSetLatency: {
        float latency = 0.0f;
        if (!ReadArguments(parameters, reader, latency)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        status = SetLatency(latency);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer);
    }
    // Reached only for this class's level, since other levels have gone to OcaRoot above.
    default:
        return OCASTATUS_BAD_METHOD;
    }
}

// OcaBasicWorker

namespace {
// The same fields as OcaWorker's, so both classes report an equal class ID.
constexpr uint16_t kBasicWorkerClassFields[] = {1, 1};
}

const OcaClassID OcaBasicWorker::CLASS_ID(2, kBasicWorkerClassFields);

OcaBasicWorker::OcaBasicWorker(uint32_t objectNumber, bool lockable, const OcaString& role, const OcaPort& port)
    : OcaRoot(objectNumber, lockable, role), m_port(port)
{
}

OcaBasicWorker::~OcaBasicWorker()
{
    // Same order as in OcaWorker's destructor: copy the owner under the mutex, release, then call
    // the block.
    TakeMutex();
    OcaBlock* owner = m_owner;
    ReleaseMutex();
    if (owner != nullptr) {
        owner->RemoveObject(GetObjectNumber());
    }
}

const OcaClassID& OcaBasicWorker::GetClassID() const
{
    return CLASS_ID;
}

// Unlike OcaWorker::SetOwner, this stores the pointer without comparing and raises no event.
void OcaBasicWorker::SetOwner(OcaBlock* owner)
{
    TakeMutex();
    m_owner = owner;
    ReleaseMutex();
}

bool OcaBasicWorker::GetPort(const OcaPortID& id, OcaPort& port) const
{
    TakeMutex();
    const bool found = m_port.GetID() == id;
    if (found) {
        port = m_port;
    }
    ReleaseMutex();
    return found;
}

OcaStatus OcaBasicWorker::GetPorts(OcaList<OcaPort>& ports) const
{
    TakeMutex();
    // Cleared first so that entries the caller's list already held do not survive. A port equal to
    // a default-constructed one counts as no port, so the result has either no entry or one.
    ports.Clear();
    if (m_port != OcaPort()) {
        ports.Add(m_port);
    }
    ReleaseMutex();
    return OCASTATUS_OK;
}

OcaStatus OcaBasicWorker::GetOwner(uint32_t& owner) const
{
    TakeMutex();
    owner = OwnerNumber(m_owner);
    ReleaseMutex();
    return OCASTATUS_OK;
}
