/*
 * Keeps the map of registered media clocks and a count of clocks per type, and answers the clock
 * list to controllers. Clocks enter and leave through AddMediaClock and RemoveMediaClock, which
 * change both under the mutex, copy the list and raise the events only after releasing it. The
 * clock list is announced on such a change while the manager is initialized; the supported types
 * are announced only when a count leaves or reaches zero. Clocks may register before Initialize,
 * which merely opens the list to readers.
 */
#include "OcaMediaClockManager.h"

#include "IOcfLog.h"
#include "OcaMediaClock.h"
#include "OcaPropertyChangedEventData.h"
#include "OcfHostInterface.h"

namespace {

constexpr const char* kSourceTag = "OcaMediaClockManager";
constexpr uint16_t kMediaClockManagerClassFields[] = {1, 3, 7};
constexpr uint16_t kLevel = 3;

constexpr uint16_t kMethodGetClocks = 1;

constexpr uint16_t kPropertyClockTypes = 1;
constexpr uint16_t kPropertyClocks = 2;

// Under the caller's site: each getter's failure is limited on its own.
void WarnNoClockList(OcfLogSite where = {})
{
    OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag,
                                              {__LINE__, where}, "Failed to retrieve clock list");
}

}  // namespace

const OcaClassID OcaMediaClockManager::CLASS_ID(3, kMediaClockManagerClassFields);
OcaMediaClockManager* OcaMediaClockManager::s_instance = nullptr;

// Each known type is seeded with a count of zero; NotifySupportedClockTypesChanged skips zero
// counts, so a seeded type is not reported until a clock uses it.
OcaMediaClockManager::OcaMediaClockManager()
    : OcaManager(OBJECT_NUMBER, OcaString("MediaClockManager"), OcaString("MediaClockManager")),
      m_typeCounts{{OCAMEDIACLOCKTYPE_NONE, 0},
                   {OCAMEDIACLOCKTYPE_INTERNAL, 0},
                   {OCAMEDIACLOCKTYPE_NETWORK, 0},
                   {OCAMEDIACLOCKTYPE_EXTERNAL, 0}}
{
}

// Clock constructors and destructors come through here, so the first clock creates the manager if
// nothing else has.
OcaMediaClockManager* OcaMediaClockManager::GetInstance()
{
    if (s_instance == nullptr) {
        s_instance = new OcaMediaClockManager();
    }
    return s_instance;
}

// Clocks should be destroyed first: a later GetInstance builds a new manager with an empty map.
void OcaMediaClockManager::FreeInstance()
{
    delete s_instance;
    s_instance = nullptr;
}

const OcaClassID& OcaMediaClockManager::GetClassID() const
{
    return CLASS_ID;
}

bool OcaMediaClockManager::Initialize()
{
    if (!OcaManager::Initialize()) {
        return false;
    }
    // Set only after the base has registered the manager, so a taken object number leaves the list
    // closed.
    TakeMutex();
    m_initialized = true;
    ReleaseMutex();
    return true;
}

bool OcaMediaClockManager::Shutdown()
{
    // Reverse order of Initialize: the list closes before the manager leaves the registry.
    TakeMutex();
    m_initialized = false;
    ReleaseMutex();
    return OcaManager::Shutdown();
}

OcaStatus OcaMediaClockManager::BuildClockList(OcaList<uint32_t>& clocks) const
{
    // On this path the caller's list is left as it was.
    if (!m_initialized) {
        return OCASTATUS_DEVICE_ERROR;
    }
    clocks.Clear();
    for (const auto& entry : m_clocks) {
        clocks.Add(entry.first);
    }
    return OCASTATUS_OK;
}

OcaStatus OcaMediaClockManager::GetClocks(OcaList<uint32_t>& clocks) const
{
    TakeMutex();
    const OcaStatus status = BuildClockList(clocks);
    ReleaseMutex();
    return status;
}

void OcaMediaClockManager::RaiseClocks(const OcaList<uint32_t>& clocks, OcaPropertyChangeType changeType)
{
    PropertyChanged(OcaPropertyChangedEventData<OcaList<uint32_t>>(OBJECT_NUMBER, OcaPropertyID(kLevel, kPropertyClocks),
                                                                   clocks, changeType));
}

bool OcaMediaClockManager::AddMediaClock(OcaMediaClock& clock)
{
    TakeMutex();
    if (!m_clocks.emplace(clock.GetObjectNumber(), &clock).second) {
        ReleaseMutex();
        return false;
    }
    OcaMediaClockType type = OCAMEDIACLOCKTYPE_NONE;
    if (clock.GetType(type) != OCASTATUS_OK) {
        ReleaseMutex();
        return false;
    }
    // Two internal clocks bring the count from 0 to 1 and then to 2, so only the first one
    // announces a new type.
    const bool firstOfType = ++m_typeCounts[type] == 1;
    OcaList<uint32_t> clocks;
    const bool listed = BuildClockList(clocks) == OCASTATUS_OK;
    ReleaseMutex();
    if (listed) {
        RaiseClocks(clocks, OCAPROPERTYCHANGETYPE_ITEM_ADDED);
    } else {
        WarnNoClockList();
    }
    if (firstOfType) {
        // Takes the mutex again itself, so it must follow the release above.
        NotifySupportedClockTypesChanged(OCAPROPERTYCHANGETYPE_ITEM_ADDED);
    }
    return listed;
}

void OcaMediaClockManager::RemoveMediaClock(const OcaMediaClock& clock)
{
    TakeMutex();
    // Only the registered clock itself leaves: one refused for a taken number
    // must not take the holder of that number, nor its count, with it.
    const auto found = m_clocks.find(clock.GetObjectNumber());
    if (found == m_clocks.end() || found->second != &clock) {
        ReleaseMutex();
        return;
    }
    m_clocks.erase(found);
    OcaMediaClockType type = OCAMEDIACLOCKTYPE_NONE;
    bool typeGone = false;
    if (clock.GetType(type) == OCASTATUS_OK) {
        // The mirror of AddMediaClock: 2 to 1 is silent, 1 to 0 withdraws the type.
        typeGone = --m_typeCounts[type] == 0;
    }
    OcaList<uint32_t> clocks;
    const bool listed = BuildClockList(clocks) == OCASTATUS_OK;
    ReleaseMutex();
    if (listed) {
        RaiseClocks(clocks, OCAPROPERTYCHANGETYPE_ITEM_DELETED);
    } else {
        WarnNoClockList();
    }
    if (typeGone) {
        NotifySupportedClockTypesChanged(OCAPROPERTYCHANGETYPE_ITEM_DELETED);
    }
}

// Sends the full set of types in use, not just the one that changed, in ascending order of the
// enum values. It does not look at m_initialized, so type events go out even while the clock list
// is closed.
void OcaMediaClockManager::NotifySupportedClockTypesChanged(OcaPropertyChangeType changeType)
{
    OcaList<OcaMediaClockType> types;
    TakeMutex();
    for (const auto& [type, count] : m_typeCounts) {
        if (count > 0) {
            types.Add(type);
        }
    }
    ReleaseMutex();
    PropertyChanged(OcaPropertyChangedEventData<OcaList<OcaMediaClockType>>(
        OBJECT_NUMBER, OcaPropertyID(kLevel, kPropertyClockTypes), types, changeType));
}

OcaStatus OcaMediaClockManager::Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session,
                                        const OcaMethodID& methodID, const OcaMessageParameters& parameters,
                                        OcaMessageResponse* response)
{
    if (IsLocked(session)) {
        return OCASTATUS_LOCKED;
    }
    if (methodID.GetLevel() != LevelOf(CLASS_ID)) {
        return OcaManager::Execute(reader, writer, session, methodID, parameters, response);
    }
    if (methodID.GetIndex() != kMethodGetClocks) {
        return OCASTATUS_BAD_METHOD;
    }
    if (!ReadArguments(parameters, reader)) {
        return OCASTATUS_PARAMETER_ERROR;
    }
    OcaList<uint32_t> clocks;
    const OcaStatus status = GetClocks(clocks);
    return status != OCASTATUS_OK ? status : WriteResults(response, writer, clocks);
}
