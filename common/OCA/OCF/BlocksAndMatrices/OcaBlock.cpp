/*
 * Keeps a tree of objects and the signal paths between their ports, and answers requests about
 * both. Execute decodes a request at this class's level, calls the matching method and encodes the
 * result; other levels go to OcaWorker. Members sit in a map by object number, and nested blocks
 * are listed a second time so that lookups and recursive listings can descend. The two counters
 * and the delegate are static and use the root block's mutex, while a block's own containers use
 * its own. Changes are made under the mutex and announced as property events after its release.
 */
#include "OcaBlock.h"

#include <algorithm>

#include "IOcfLog.h"
#include "OcaAgent.h"
#include "OcaDescriptors.h"
#include "OcaDeviceManager.h"
#include "OcaPropertyChangedEventData.h"
#include "OcfHostInterface.h"

namespace {

constexpr const char* kSourceTag = "BlocksAndMatrices/OcaBlock";
// Three fields, matching both the count given to CLASS_ID and kLevel; a change in depth has to be
// made in all three places.
constexpr uint16_t kBlockClassFields[] = {1, 1, 3};
constexpr uint16_t kLevel = 3;
// The ID counter stops here instead of wrapping, since a wrapped counter would hand out IDs that
// may still be in use.
constexpr uint16_t kLastSignalPathID = 0xFFFF;

constexpr uint16_t kPropertyMembers = 2;
constexpr uint16_t kPropertySignalPaths = 3;

// These are the method indices that requests carry and Execute switches on, so renumbering one
// changes which call a controller reaches.
enum BlockMethod : uint16_t
{
    kMethodGetType = 1,
    kMethodConstructMember = 2,
    kMethodConstructMemberUsingFactory = 3,
    kMethodDeleteMember = 4,
    kMethodGetMembers = 5,
    kMethodGetMembersRecursive = 6,
    kMethodAddSignalPath = 7,
    kMethodDeleteSignalPath = 8,
    kMethodGetSignalPaths = 9,
    kMethodGetSignalPathsRecursive = 10,
    kMethodGetMostRecentParamSetIdentifier = 11,
    kMethodApplyParamSet = 12,
    kMethodGetCurrentParamSetData = 13,
    kMethodStoreCurrentParamSetData = 14,
};

// Member construction names a class and carries its construction values.
constexpr uint8_t kConstructMemberParameters = 2;

using SignalPaths = OcaMap<uint16_t, OcaSignalPath>;

// The line is a parameter because __LINE__ in here would name this helper for every warning;
// callers pass their own.
void LogWarning(int line, const char* format, unsigned first, unsigned second = 0)
{
    OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag,
                                              static_cast<uint32_t>(line), format, first, second);
}

// The device's phase decides whether a change is announced: additions skip their event while
// initializing, and RemoveObject and DeleteSignalPath skip theirs while shutting down.
OcaDeviceManager::OperationalState OperationalState()
{
    return OcaDeviceManager::GetInstance()->GetOperationalState();
}

}  // namespace

const OcaClassID OcaBlock::CLASS_ID(3, kBlockClassFields);
OcaBlock* OcaBlock::s_rootBlock = nullptr;
// Starts at the last reserved number, so the first run-time number is 4095 + 1 = 4096.
uint32_t OcaBlock::m_lastObjectNumber = OcaBlock::kLastReservedObjectNumber;
// The counter is raised before use, so the first path gets ID 1 and 0 is not handed out.
uint16_t OcaBlock::m_lastSignalPathID = 0;
OcaBlock::ISignalPathDelegate* OcaBlock::m_signalPathDelegate = nullptr;

OcaBlock::OcaBlock(uint32_t objectNumber, bool lockable, const OcaString& role, const OcaList<OcaPort>& ports,
                   uint32_t type)
    : OcaWorker(objectNumber, lockable, role, ports), m_type(type)
{
}

// Works on a copy of the map so that the members are called with the mutex released. The map holds
// plain pointers that are dereferenced here, so a member destroyed before its block must have been
// taken out with RemoveObject first.
OcaBlock::~OcaBlock()
{
    TakeMutex();
    std::map<uint32_t, OcaRoot*> members = m_members;
    ReleaseMutex();
    for (auto& [number, member] : members) {
        SetOwnerOf(*member, Classify(*member), nullptr);
    }
    TakeMutex();
    m_signalPaths.Clear();
    m_subBlocks.clear();
    m_members.clear();
    ReleaseMutex();
}

// Creates the root on first use, so the static functions that need its mutex can call this without
// a setup step.
OcaBlock* OcaBlock::GetRootBlock()
{
    if (s_rootBlock == nullptr) {
        s_rootBlock = new OcaBlock(ROOT_BLOCK_OBJECT_NUMBER, true, OcaString("RootBlock"), OcaList<OcaPort>(),
                                   kRootBlockType);
    }
    return s_rootBlock;
}

// Members are detached, not deleted, and stay with whoever created them. The pointer is cleared
// only after the delete: a GetRootBlock call made during the destruction would otherwise find null
// and build a second root. With no root present, the delete does nothing and the counters are
// still reset.
void OcaBlock::FreeRootBlock()
{
    OcaBlock* root = s_rootBlock;
    delete root;
    s_rootBlock = nullptr;
    // The counters belong to the tree: a new tree starts afresh.
    m_lastObjectNumber = kLastReservedObjectNumber;
    m_lastSignalPathID = 0;
    m_signalPathDelegate = nullptr;
}

// Gives the number after the highest one handed out or added so far. At 0xFFFFFFFF the increment
// wraps to 0, which is returned as "none left"; the counter is then below 4095, so the next calls
// skip the increment and return 0 as well.
uint32_t OcaBlock::GetNewObjectNumber()
{
    OcaBlock* root = GetRootBlock();
    root->TakeMutex();
    uint32_t number = 0;
    // Below the reserved range means the counter wrapped: nothing is left.
    if (m_lastObjectNumber >= kLastReservedObjectNumber) {
        ++m_lastObjectNumber;
        number = m_lastObjectNumber;
    }
    root->ReleaseMutex();
    return number;
}

// Null removes the delegate, after which signal-path requests from controllers are answered with
// NOT_IMPLEMENTED. The delegate is kept as a plain pointer and must outlive its registration.
void OcaBlock::SetSignalPathDelegate(ISignalPathDelegate* delegate)
{
    OcaBlock* root = GetRootBlock();
    root->TakeMutex();
    m_signalPathDelegate = delegate;
    root->ReleaseMutex();
}

const OcaClassID& OcaBlock::GetClassID() const
{
    return CLASS_ID;
}

// Accepts both values and changes nothing in the block or its members.
OcaStatus OcaBlock::SetEnabledValue(bool)
{
    return OCASTATUS_OK;
}

OcaStatus OcaBlock::SetLatencyValue(float)
{
    return OCASTATUS_NOT_IMPLEMENTED;
}

OcaStatus OcaBlock::GetType(uint32_t& type) const
{
    type = m_type;
    return OCASTATUS_OK;
}

// Finds the kind by run-time type. GetOwnerOf, SetOwnerOf and RemoveObject static_cast on the
// strength of this result, so a kind must only be used with the object it was obtained from. A
// nested block counts as a worker, because OcaBlock derives from OcaWorker.
OcaBlock::MemberKind OcaBlock::Classify(OcaRoot& object)
{
    if (dynamic_cast<OcaAgent*>(&object) != nullptr) {
        return MemberKind::kAgent;
    }
    if (dynamic_cast<OcaWorker*>(&object) != nullptr) {
        return MemberKind::kWorker;
    }
    if (dynamic_cast<OcaBasicWorker*>(&object) != nullptr) {
        return MemberKind::kBasicWorker;
    }
    return MemberKind::kOther;
}

// Two results in one: false means the kind has no owner at all, and owner and status are left
// untouched; true means the object was asked, and status tells whether owner is valid.
bool OcaBlock::GetOwnerOf(OcaRoot& object, MemberKind kind, uint32_t& owner, OcaStatus& status)
{
    switch (kind) {
    case MemberKind::kAgent:
        status = static_cast<OcaAgent&>(object).GetOwner(owner);
        return true;
    case MemberKind::kWorker:
        status = static_cast<OcaWorker&>(object).GetOwner(owner);
        return true;
    case MemberKind::kBasicWorker:
        status = static_cast<OcaBasicWorker&>(object).GetOwner(owner);
        return true;
    case MemberKind::kOther:
        break;
    }
    return false;
}

// A null owner detaches the object. Objects of kind kOther are passed over, matching GetOwnerOf,
// which reports no owner for them.
void OcaBlock::SetOwnerOf(OcaRoot& object, MemberKind kind, OcaBlock* owner)
{
    switch (kind) {
    case MemberKind::kAgent:
        static_cast<OcaAgent&>(object).SetOwner(owner);
        break;
    case MemberKind::kWorker:
        static_cast<OcaWorker&>(object).SetOwner(owner);
        break;
    case MemberKind::kBasicWorker:
        static_cast<OcaBasicWorker&>(object).SetOwner(owner);
        break;
    case MemberKind::kOther:
        break;
    }
}

// Looks among the direct members first, then depth-first through the nested blocks. The root's
// number gives the root from whichever block is asked; another block does not find itself, only
// what it contains. The mutex stays held during the descent, so locks are taken from parent to
// child, and code holding a nested block's mutex must not take its parent's.
OcaRoot* OcaBlock::GetObject(uint32_t objectNumber) const
{
    if (objectNumber == 0) {
        return nullptr;
    }
    if (objectNumber == ROOT_BLOCK_OBJECT_NUMBER) {
        return GetRootBlock();
    }
    OcaRoot* found = nullptr;
    TakeMutex();
    auto member = m_members.find(objectNumber);
    if (member != m_members.end()) {
        found = member->second;
    } else {
        for (const OcaBlock* subBlock : m_subBlocks) {
            found = subBlock->GetObject(objectNumber);
            if (found != nullptr) {
                break;
            }
        }
    }
    ReleaseMutex();
    return found;
}

// Runs its checks first and changes nothing when one of them fails. The object is stored as a
// pointer and must stay alive until it is removed or this block is gone.
bool OcaBlock::AddObject(OcaRoot& object)
{
    const uint32_t number = object.GetObjectNumber();
    // A block that contained itself would make the recursive walks endless, and the root cannot be
    // a member of anything.
    if (number == ROOT_BLOCK_OBJECT_NUMBER || number == GetObjectNumber()) {
        return false;
    }
    const MemberKind kind = Classify(object);
    const bool isAgent = kind == MemberKind::kAgent;
    uint32_t owner = 0;
    OcaStatus status = OCASTATUS_OK;
    if (!GetOwnerOf(object, kind, owner, status)) {
        LogWarning(__LINE__, "Object with object number %u is neither agent nor worker and cannot join block %u",
                   number, GetObjectNumber());
        return false;
    }
    if (status != OCASTATUS_OK) {
        LogWarning(__LINE__,
                   isAgent ? "Unable to retrieve owner of agent with object number %u (rc = %d)"
                           : "Unable to retrieve owner of worker with object number %u (rc = %d)",
                   number, static_cast<unsigned>(status));
        return false;
    }
    // Owner 0 means unowned. An object has one owner at a time, so moving it takes a RemoveObject
    // on the old block first.
    if (owner != 0) {
        LogWarning(__LINE__,
                   isAgent ? "Agent with object number %u is already owned by block with object number %u"
                           : "Worker with object number %u is already owned by block with object number %u",
                   number, owner);
        return false;
    }
    // A second object under a taken number would be unreachable, and its
    // removal would later remove the first one.
    if (GetObject(number) != nullptr || GetRootBlock()->GetObject(number) != nullptr) {
        LogWarning(__LINE__, "Object number %u is already in use, not added to block with object number %u", number,
                   GetObjectNumber());
        return false;
    }
    OcaBlock* root = GetRootBlock();
    root->TakeMutex();
    // Keeps run-time numbers clear of numbers chosen by the caller: after adding object 5000 to a
    // fresh tree, GetNewObjectNumber returns 5001. Adding object 10 leaves the counter at 4095.
    if (m_lastObjectNumber < number) {
        m_lastObjectNumber = number;
    }
    root->ReleaseMutex();

    TakeMutex();
    m_members.emplace(number, &object);
    // A nested block goes into both containers. RemoveObject has to clear both, or the recursive
    // walks would follow a pointer to a block that has left.
    if (OcaBlock* block = dynamic_cast<OcaBlock*>(&object)) {
        m_subBlocks.push_back(block);
    }
    ReleaseMutex();

    if (OperationalState() != OcaDeviceManager::kInitializing) {
        RaiseMembersChanged(OCAPROPERTYCHANGETYPE_ITEM_ADDED, "Unable to retrieve new list of members after addition");
    }
    SetOwnerOf(object, kind, this);
    return true;
}

// An unknown number is ignored without an event. The member is used after the mutex is released,
// so it must stay alive until this call returns.
void OcaBlock::RemoveObject(uint32_t objectNumber)
{
    TakeMutex();
    auto found = m_members.find(objectNumber);
    if (found == m_members.end()) {
        ReleaseMutex();
        return;
    }
    OcaRoot* member = found->second;
    ReleaseMutex();

    const MemberKind kind = Classify(*member);
    SetOwnerOf(*member, kind, nullptr);
    // Signal paths in this block that start or end at one of the member's ports go with it;
    // otherwise they would refer to an object the block no longer holds. Agents have no ports to
    // go through.
    if (kind == MemberKind::kWorker || kind == MemberKind::kBasicWorker) {
        OcaList<OcaPort> ports;
        if (kind == MemberKind::kWorker) {
            static_cast<OcaWorker*>(member)->GetPorts(ports);
        } else {
            static_cast<OcaBasicWorker*>(member)->GetPorts(ports);
        }
        for (const OcaPort& port : ports) {
            OnPortDeleted(objectNumber, port.GetID());
        }
    }

    TakeMutex();
    // Compares addresses only. For a member that is not a block nothing matches and the list stays
    // as it is.
    m_subBlocks.erase(std::remove_if(m_subBlocks.begin(), m_subBlocks.end(),
                                     [member](OcaBlock* block) { return static_cast<OcaRoot*>(block) == member; }),
                      m_subBlocks.end());
    m_members.erase(objectNumber);
    ReleaseMutex();

    if (OperationalState() != OcaDeviceManager::kShuttingDown) {
        RaiseMembersChanged(OCAPROPERTYCHANGETYPE_ITEM_DELETED, "Unable to retrieve new list of members after removal");
    }
}

// All or nothing: one member that cannot identify itself empties the list and gives DEVICE_ERROR,
// so a caller does not mistake a partial list for the full one.
OcaStatus OcaBlock::CollectMembers(OcaList<OcaObjectIdentification>& members) const
{
    members.Clear();
    for (const auto& [number, member] : m_members) {
        OcaClassIdentification identification;
        if (member->GetClassIdentification(identification) != OCASTATUS_OK) {
            members.Clear();
            return OCASTATUS_DEVICE_ERROR;
        }
        members.Add(OcaObjectIdentification(number, identification));
    }
    return OCASTATUS_OK;
}

OcaStatus OcaBlock::GetMembers(OcaList<OcaObjectIdentification>& members) const
{
    TakeMutex();
    const OcaStatus status = CollectMembers(members);
    ReleaseMutex();
    return status;
}

// Appends without clearing, because the nested calls add to the same list; callers start with an
// empty one. Each entry names its direct container: if root 100 holds block 4096, which holds
// worker 4097, the result is (4096 in 100), (4097 in 4096). After a failure the list keeps what
// was gathered up to then.
OcaStatus OcaBlock::GetMembersRecursive(OcaList<OcaBlockMember>& members) const
{
    TakeMutex();
    OcaStatus status = OCASTATUS_OK;
    for (const auto& [number, member] : m_members) {
        OcaClassIdentification identification;
        status = member->GetClassIdentification(identification);
        if (status != OCASTATUS_OK) {
            break;
        }
        members.Add(OcaBlockMember(OcaObjectIdentification(number, identification), GetObjectNumber()));
    }
    for (const OcaBlock* subBlock : m_subBlocks) {
        if (status != OCASTATUS_OK) {
            break;
        }
        if (subBlock->GetObjectNumber() != GetObjectNumber()) {
            status = subBlock->GetMembersRecursive(members);
        }
    }
    ReleaseMutex();
    return status;
}

OcaStatus OcaBlock::GetSignalPaths(SignalPaths& paths) const
{
    TakeMutex();
    paths = m_signalPaths;
    ReleaseMutex();
    return OCASTATUS_OK;
}

// Merges into the caller's map without clearing it, as the nested calls share it. IDs come from
// one counter for the whole tree, so paths of different blocks do not compete for the same key.
OcaStatus OcaBlock::GetSignalPathsRecursive(SignalPaths& paths) const
{
    TakeMutex();
    for (const auto& [id, path] : m_signalPaths) {
        paths.Insert(id, path);
    }
    OcaStatus status = OCASTATUS_OK;
    for (const OcaBlock* subBlock : m_subBlocks) {
        if (subBlock->GetObjectNumber() == GetObjectNumber()) {
            continue;
        }
        status = subBlock->GetSignalPathsRecursive(paths);
        if (status != OCASTATUS_OK) {
            break;
        }
    }
    ReleaseMutex();
    return status;
}

// One end is enough, so a path may lead out of the block. Only direct members count, not those of
// nested blocks.
bool OcaBlock::TouchesMember(const OcaSignalPath& path) const
{
    return m_members.count(path.GetSourcePort().GetOwner()) > 0 || m_members.count(path.GetSinkPort().GetOwner()) > 0;
}

// Answers false for a null owner, so AddSignalPath can pass on the result of a failed lookup
// directly. Agents and other kinds have no ports here.
bool OcaBlock::HasPort(OcaRoot* owner, const OcaPortID& id)
{
    if (owner == nullptr) {
        return false;
    }
    OcaPort port;
    switch (Classify(*owner)) {
    case MemberKind::kWorker:
        return static_cast<OcaWorker*>(owner)->GetPort(id, port);
    case MemberKind::kBasicWorker:
        return static_cast<OcaBasicWorker*>(owner)->GetPort(id, port);
    default:
        return false;
    }
}

// Checks the request, asks the delegate, then takes an ID and stores the path. The root's mutex
// and this block's are taken one after the other, not nested, because GetObject locks from parent
// to child. newID is written only once nothing can refuse the path any more.
OcaStatus OcaBlock::AddSignalPath(const OcaSignalPath& path, bool internal, uint16_t& newID)
{
    OcaBlock* root = GetRootBlock();
    root->TakeMutex();
    ISignalPathDelegate* delegate = m_signalPathDelegate;
    const bool exhausted = m_lastSignalPathID == kLastSignalPathID;
    root->ReleaseMutex();
    if (!internal && delegate == nullptr) {
        return OCASTATUS_NOT_IMPLEMENTED;
    }
    // Checked early so that the delegate is not asked about a path that could get no ID.
    if (exhausted) {
        return OCASTATUS_INVALID_REQUEST;
    }

    TakeMutex();
    // Refuses a path that touches no direct member, and one equal to a path already stored in this
    // block.
    bool refused = !TouchesMember(path);
    for (const auto& [id, existing] : m_signalPaths) {
        refused = refused || existing == path;
    }
    ReleaseMutex();
    if (refused) {
        return OCASTATUS_INVALID_REQUEST;
    }
    // Both ends are looked up from the root, since one of them may belong to another block. The
    // owners must therefore be reachable from the root, even when this block holds them directly.
    if (!HasPort(root->GetObject(path.GetSourcePort().GetOwner()), path.GetSourcePort().GetID()) ||
        !HasPort(root->GetObject(path.GetSinkPort().GetOwner()), path.GetSinkPort().GetID())) {
        return OCASTATUS_INVALID_REQUEST;
    }
    // A delegate that is set is asked about internal requests too; internal only lifts the
    // requirement to have one. It is called with neither mutex held by this method, and its
    // refusal is returned unchanged.
    if (delegate != nullptr) {
        const OcaStatus answer = delegate->OnAddSignalPath(*this, path);
        if (answer != OCASTATUS_OK) {
            return answer;
        }
    }

    root->TakeMutex();
    // Checked again because another thread may have taken the last ID while the mutex was
    // released. IDs run from 1 to 65535, and deleting a path does not free its ID.
    if (m_lastSignalPathID == kLastSignalPathID) {
        root->ReleaseMutex();
        return OCASTATUS_INVALID_REQUEST;
    }
    newID = ++m_lastSignalPathID;
    root->ReleaseMutex();

    TakeMutex();
    m_signalPaths.Insert(newID, path);
    // The copy is taken under the same lock as the insertion, so the event shows the map as this
    // change left it.
    const SignalPaths after = m_signalPaths;
    ReleaseMutex();
    if (OperationalState() != OcaDeviceManager::kInitializing) {
        RaiseSignalPathsChanged(after, OCAPROPERTYCHANGETYPE_ITEM_ADDED);
    }
    return OCASTATUS_OK;
}

// An ID is looked up in this block alone, so a path of a nested block gives PARAMETER_OUT_OF_RANGE
// here.
OcaStatus OcaBlock::DeleteSignalPath(uint16_t id, bool internal)
{
    OcaBlock* root = GetRootBlock();
    root->TakeMutex();
    ISignalPathDelegate* delegate = m_signalPathDelegate;
    root->ReleaseMutex();
    if (!internal && delegate == nullptr) {
        return OCASTATUS_NOT_IMPLEMENTED;
    }

    TakeMutex();
    const OcaSignalPath* found = m_signalPaths.Find(id);
    if (found == nullptr) {
        ReleaseMutex();
        return OCASTATUS_PARAMETER_OUT_OF_RANGE;
    }
    // Copied because the pointer leads into the map, which may change once the mutex is released
    // for the delegate call.
    const OcaSignalPath path = *found;
    ReleaseMutex();

    if (delegate != nullptr) {
        const OcaStatus answer = delegate->OnDeleteSignalPath(*this, path);
        if (answer != OCASTATUS_OK) {
            return answer;
        }
    }
    TakeMutex();
    m_signalPaths.Erase(id);
    const SignalPaths after = m_signalPaths;
    ReleaseMutex();
    if (OperationalState() != OcaDeviceManager::kShuttingDown) {
        RaiseSignalPathsChanged(after, OCAPROPERTYCHANGETYPE_ITEM_DELETED);
    }
    return OCASTATUS_OK;
}

// Drops the paths that start or end at the given port, without asking the delegate. One event is
// raised per path, each with the map as it stood after that removal: with paths 3, 5 and 8, of
// which 3 and 8 use the port, the events carry {5, 8} and then {5}.
void OcaBlock::OnPortDeleted(uint32_t ownerObjectNumber, const OcaPortID& portID)
{
    std::vector<SignalPaths> snapshots;
    TakeMutex();
    // IDs are collected first because erasing inside the loop would disturb the iteration.
    std::vector<uint16_t> doomed;
    for (const auto& [id, path] : m_signalPaths) {
        const OcaPort& source = path.GetSourcePort();
        const OcaPort& sink = path.GetSinkPort();
        if ((source.GetOwner() == ownerObjectNumber && source.GetID() == portID) ||
            (sink.GetOwner() == ownerObjectNumber && sink.GetID() == portID)) {
            doomed.push_back(id);
        }
    }
    for (uint16_t id : doomed) {
        m_signalPaths.Erase(id);
        snapshots.push_back(m_signalPaths);
    }
    ReleaseMutex();
    for (const SignalPaths& after : snapshots) {
        RaiseSignalPathsChanged(after, OCAPROPERTYCHANGETYPE_ITEM_DELETED);
    }
}

// Passes the loss down the tree, as nested blocks are members too and do the same, and then
// handles it for the block itself.
void OcaBlock::SessionLost(uint16_t session)
{
    TakeMutex();
    for (auto& [number, member] : m_members) {
        member->SessionLost(session);
    }
    ReleaseMutex();
    OcaWorker::SessionLost(session);
}

// Reads the list afresh through GetMembers, which takes the mutex itself; callers have released it
// by then. If the list cannot be read, only a warning is logged and subscribers get no event,
// though the change itself stands.
void OcaBlock::RaiseMembersChanged(OcaPropertyChangeType changeType, const char* failureText, OcfLogSite where)
{
    OcaList<OcaObjectIdentification> members;
    if (GetMembers(members) != OCASTATUS_OK) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag,
                                                  {__LINE__, where}, "%s", failureText);
        return;
    }
    PropertyChanged(OcaPropertyChangedEventData<OcaList<OcaObjectIdentification>>(
        GetObjectNumber(), OcaPropertyID(kLevel, kPropertyMembers), members, changeType));
}

// Takes the map from the caller instead of reading it again, so that several removals in a row can
// each report their own state.
void OcaBlock::RaiseSignalPathsChanged(const SignalPaths& paths, OcaPropertyChangeType changeType)
{
    PropertyChanged(OcaPropertyChangedEventData<SignalPaths>(GetObjectNumber(),
                                                             OcaPropertyID(kLevel, kPropertySignalPaths), paths,
                                                             changeType));
}

OcaStatus OcaBlock::Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session,
                            const OcaMethodID& methodID, const OcaMessageParameters& parameters,
                            OcaMessageResponse* response)
{
    // Comes before the level check, so a lock also covers the methods inherited from OcaWorker.
    if (IsLocked(session)) {
        return OCASTATUS_LOCKED;
    }
    if (methodID.GetLevel() != LevelOf(CLASS_ID)) {
        return OcaWorker::Execute(reader, writer, session, methodID, parameters, response);
    }
    OcaStatus status = OCASTATUS_OK;
    switch (methodID.GetIndex()) {
    case kMethodGetType: {
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        uint32_t type = 0;
        GetType(type);
        return WriteResults(response, writer, type);
    }
    case kMethodConstructMember: {
        // The construction values after the class ID depend on the class, so
        // only the count and the class ID are checked.
        if (parameters.GetParameterCount() != kConstructMemberParameters) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        uint32_t left = parameters.GetLength();
        const uint8_t* cursor = parameters.GetData();
        OcaClassID classID;
        if (!classID.Unmarshal(left, &cursor, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        return OCASTATUS_NOT_IMPLEMENTED;
    }
    // Methods without an implementation still decode their arguments, so a malformed request gets
    // PARAMETER_ERROR and a well-formed one NOT_IMPLEMENTED.
    case kMethodConstructMemberUsingFactory:
    case kMethodDeleteMember: {
        uint32_t number = 0;
        return ReadArguments(parameters, reader, number) ? OCASTATUS_NOT_IMPLEMENTED : OCASTATUS_PARAMETER_ERROR;
    }
    case kMethodGetMembers: {
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        OcaList<OcaObjectIdentification> members;
        status = GetMembers(members);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer, members);
    }
    case kMethodGetMembersRecursive: {
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        OcaList<OcaBlockMember> members;
        status = GetMembersRecursive(members);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer, members);
    }
    case kMethodAddSignalPath: {
        OcaSignalPath path;
        if (!ReadArguments(parameters, reader, path)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        uint16_t id = 0;
        // Passing false marks the request as a controller's, so without a delegate it ends in
        // NOT_IMPLEMENTED. The ID is written to the response only on success.
        status = AddSignalPath(path, false, id);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer, id);
    }
    case kMethodDeleteSignalPath: {
        uint16_t id = 0;
        if (!ReadArguments(parameters, reader, id)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        status = DeleteSignalPath(id, false);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer);
    }
    case kMethodGetSignalPaths: {
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        SignalPaths paths;
        status = GetSignalPaths(paths);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer, paths);
    }
    case kMethodGetSignalPathsRecursive: {
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        SignalPaths paths;
        status = GetSignalPathsRecursive(paths);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer, paths);
    }
    case kMethodGetMostRecentParamSetIdentifier:
    case kMethodGetCurrentParamSetData:
        return ReadArguments(parameters, reader) ? OCASTATUS_NOT_IMPLEMENTED : OCASTATUS_PARAMETER_ERROR;
    case kMethodApplyParamSet: {
        OcaLibVolIdentifier identifier;
        return ReadArguments(parameters, reader, identifier) ? OCASTATUS_NOT_IMPLEMENTED
                                                             : OCASTATUS_PARAMETER_ERROR;
    }
    case kMethodStoreCurrentParamSetData: {
        OcaLibVolIdentifier identifier;
        OcaString name;
        uint32_t type = 0;
        return ReadArguments(parameters, reader, identifier, name, type) ? OCASTATUS_NOT_IMPLEMENTED
                                                                         : OCASTATUS_PARAMETER_ERROR;
    }
    default:
        return OCASTATUS_BAD_METHOD;
    }
}
