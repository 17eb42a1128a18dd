/*
 * Gives an addressable object its session lock, role, class identity, one event delegate and the
 * lowest level of method dispatch. Execute asks IsLocked first, then matches the level and index
 * of the method, reads the arguments, calls the matching member and writes the result. The fields
 * that change, the lock holder and the delegate, are touched here under the object's mutex, which
 * is free again before the delegate or the device manager is called. A holder of 0 means that
 * nobody has the lock. A lock on the device manager blocks the other objects too, because IsLocked
 * asks it as well.
 */
#include "OcaRoot.h"

#include "IOcfLog.h"
#include "IOcfMutex.h"
#include "OcaDeviceManager.h"
#include "OcfHostInterface.h"

namespace {

constexpr const char* kSourceTag = "OcaRoot";
constexpr uint16_t kRootClassFields[] = {1};

constexpr uint16_t kMethodGetClassIdentification = 1;
constexpr uint16_t kMethodGetLockable = 2;
constexpr uint16_t kMethodLock = 3;
constexpr uint16_t kMethodUnlock = 4;
constexpr uint16_t kMethodGetRole = 5;

constexpr uint16_t kPropertyChangedEventLevel = 1;
constexpr uint16_t kPropertyChangedEventIndex = 1;

}  // namespace

// One field gives level 1, the level Execute answers for; a subclass ID such as {1, 3, 2} has
// three fields and so level 3.
const OcaClassID OcaRoot::CLASS_ID(1, kRootClassFields);

OcaRoot::OcaRoot(uint32_t objectNumber, bool lockable, const OcaString& role)
    : m_objectNumber(objectNumber),
      m_lockable(lockable),
      m_role(role),
      m_mutex(OcfHostInterface::GetInstance()->RetrieveMutex())
{
    if (m_mutex == nullptr) {
        // Only the main thread calls the object model, so it still works; but
        // a pool that runs dry here is worth knowing about.
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag,
                                                  __LINE__, "No mutex for object number %u, working unguarded",
                                                  static_cast<unsigned>(objectNumber));
    }
}

OcaRoot::~OcaRoot()
{
    m_delegate = nullptr;
    // The mutex came from the host's pool and goes back there; it is not deleted. A subclass
    // destructor can still take it, because this one runs last.
    OcfHostInterface::GetInstance()->ReleaseMutex(m_mutex);
}

void OcaRoot::TakeMutex() const
{
    // Null when the pool had none at construction. Both this and ReleaseMutex then do nothing, so
    // callers pair them without a check of their own.
    if (m_mutex != nullptr) {
        m_mutex->Take();
    }
}

void OcaRoot::ReleaseMutex() const
{
    if (m_mutex != nullptr) {
        m_mutex->Release();
    }
}

OcaStatus OcaRoot::GetLockable(bool& lockable) const
{
    OcfMutexGuard guard(m_mutex);
    lockable = m_lockable;
    return OCASTATUS_OK;
}

OcaStatus OcaRoot::GetRole(OcaString& role) const
{
    OcfMutexGuard guard(m_mutex);
    role = m_role;
    return OCASTATUS_OK;
}

OcaStatus OcaRoot::GetClassIdentification(OcaClassIdentification& identification) const
{
    OcfMutexGuard guard(m_mutex);
    // Both getters are virtual, so this reports the class of the most derived object. They run
    // with the mutex held, so an override must not take it.
    identification = OcaClassIdentification(GetClassID(), GetClassVersion());
    return OCASTATUS_OK;
}

const OcaClassID& OcaRoot::GetClassID() const
{
    return CLASS_ID;
}

uint16_t OcaRoot::GetClassVersion() const
{
    return CLASS_VERSION;
}

// Repeating the call is harmless for the holder: after Lock(7) succeeds, a second Lock(7) answers
// OK and Lock(8) answers LOCKED.
OcaStatus OcaRoot::Lock(uint16_t session)
{
    OcfMutexGuard guard(m_mutex);
    if (!m_lockable) {
        return OCASTATUS_INVALID_REQUEST;
    }
    // Session 0 is the mark of a free lock. Storing it would report success and lock nothing.
    if (session == 0) {
        return OCASTATUS_PARAMETER_ERROR;
    }
    if (m_lockHolder == 0) {
        m_lockHolder = session;
        return OCASTATUS_OK;
    }
    return m_lockHolder == session ? OCASTATUS_OK : OCASTATUS_LOCKED;
}

OcaStatus OcaRoot::Unlock(uint16_t session)
{
    OcfMutexGuard guard(m_mutex);
    if (!m_lockable) {
        return OCASTATUS_INVALID_REQUEST;
    }
    if (session == 0) {
        return OCASTATUS_PARAMETER_ERROR;
    }
    if (m_lockHolder == session) {
        m_lockHolder = 0;
        return OCASTATUS_OK;
    }
    // Unlocking a free object counts as success; the answer is LOCKED just when another session is
    // the holder.
    return m_lockHolder == 0 ? OCASTATUS_OK : OCASTATUS_LOCKED;
}

bool OcaRoot::IsLocked(uint16_t session) const
{
    bool locked = false;
    {
        // The scope ends before the device manager is asked, so its mutex is not taken while this
        // one is held.
        OcfMutexGuard guard(m_mutex);
        locked = m_lockHolder != 0 && m_lockHolder != session;
    }
    // The device manager must stop here, or it would ask itself again without end. An object found
    // locked by its own holder needs no second question.
    if (locked || m_objectNumber == OcaDeviceManager::OBJECT_NUMBER) {
        return locked;
    }
    // The device's own deliveries pass a controller's whole-device lock: its
    // internal handlers must keep hearing the changes that controller makes.
    if (session == kDeviceSession) {
        return false;
    }
    return OcaDeviceManager::GetInstance()->IsLocked(session);
}

void OcaRoot::SessionLost(uint16_t session)
{
    OcfMutexGuard guard(m_mutex);
    // A lost session can no longer send Unlock, so its lock is freed here. Locks of other sessions
    // stay.
    if (m_lockHolder == session) {
        m_lockHolder = 0;
    }
}

bool OcaRoot::AddEventSubscription(const OcaEventID& eventID, IEventDelegate& delegate)
{
    // A subclass handles the events of its own level and passes the rest down, so just level 1 is
    // left to accept here.
    if (eventID.GetLevel() != kPropertyChangedEventLevel) {
        return false;
    }
    OcfMutexGuard guard(m_mutex);
    if (eventID.GetIndex() != kPropertyChangedEventIndex) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag,
                                                  __LINE__, "Invalid event id");
        return false;
    }
    // There is a single slot, and a second delegate is refused rather than replacing the first,
    // which would otherwise stop hearing events unnoticed.
    if (m_delegate != nullptr) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag,
                                                  __LINE__,
                                                  "Trying to subscribe event delegate when already subscribed");
        return false;
    }
    m_delegate = &delegate;
    return true;
}

void OcaRoot::RemoveEventSubscription(const OcaEventID& eventID)
{
    if (eventID.GetLevel() != kPropertyChangedEventLevel) {
        return;
    }
    OcfMutexGuard guard(m_mutex);
    if (eventID.GetIndex() != kPropertyChangedEventIndex) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag,
                                                  __LINE__, "Invalid event id");
        return;
    }
    // The caller is not identified: whichever delegate is set loses the event, so this is for the
    // subscribed party to call.
    m_delegate = nullptr;
}

void OcaRoot::PropertyChanged(const OcaEventData& eventData)
{
    IEventDelegate* delegate = nullptr;
    {
        OcfMutexGuard guard(m_mutex);
        delegate = m_delegate;
    }
    if (delegate != nullptr) {
        delegate->OnEvent(eventData);
    }
}

OcaStatus OcaRoot::Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session,
                           const OcaMethodID& methodID, const OcaMessageParameters& parameters,
                           OcaMessageResponse* response)
{
    // This comes before the method is even looked at, so a session shut out by another's lock
    // cannot read the role or call Unlock either.
    if (IsLocked(session)) {
        return OCASTATUS_LOCKED;
    }
    if (methodID.GetLevel() != LevelOf(CLASS_ID)) {
        // No class of this object owns the level.
        return OCASTATUS_DEVICE_ERROR;
    }
    switch (methodID.GetIndex()) {
    case kMethodGetClassIdentification: {
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        OcaClassIdentification identification;
        GetClassIdentification(identification);
        return WriteResults(response, writer, identification);
    }
    case kMethodGetLockable: {
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        bool lockable = false;
        GetLockable(lockable);
        return WriteResults(response, writer, lockable);
    }
    case kMethodLock: {
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        // The lock belongs to the session that carried the call, not to one named in the
        // parameters, so a controller cannot lock in another's name.
        const OcaStatus status = Lock(session);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer);
    }
    case kMethodUnlock: {
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        const OcaStatus status = Unlock(session);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer);
    }
    case kMethodGetRole: {
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        OcaString role;
        GetRole(role);
        return WriteResults(response, writer, role);
    }
    default:
        return OCASTATUS_BAD_METHOD;
    }
}
