/*
 * Serves the level 3 methods of a media clock and announces its changes. Execute decodes a request
 * and calls the matching public method, which takes the object mutex and goes through the value
 * hook where the value has one. A setter compares with the current value, applies the new one
 * through its hook and releases the mutex before raising the property event. Type and domain are
 * kept in members that the default hooks read, while rate and lock state come from the concrete
 * clock on each call. Construction registers the clock with the media clock manager and
 * destruction removes it.
 */
#include "OcaMediaClock.h"

#include "IOcfLog.h"
#include "OcaMediaClockManager.h"
#include "OcaPropertyChangedEventData.h"
#include "OcfHostInterface.h"

namespace {

constexpr const char* kSourceTag = "OcaMediaClock";
constexpr uint16_t kMediaClockClassFields[] = {1, 2, 6};
constexpr uint16_t kLevel = 3;

// Indices of the level 3 methods as they arrive in a request, so the numbers are part of the
// protocol and must not be reordered.
enum Method : uint16_t
{
    kGetType = 1,
    kSetType = 2,
    kGetDomainID = 3,
    kSetDomainID = 4,
    kGetRatesSupported = 5,
    kGetRate = 6,
    kSetRate = 7,
    kGetLockState = 8,
};

// Only the properties that raise events here are listed, which is why the numbers are not
// consecutive.
enum Property : uint16_t
{
    kPropertyType = 1,
    kPropertyDomainID = 2,
    kPropertyRate = 4,
    kPropertyLockState = 5,
};

}  // namespace

const OcaClassID OcaMediaClock::CLASS_ID(3, kMediaClockClassFields);

// Registration happens while only the base part exists, so the manager's call to GetType reaches
// this class's GetTypeValue and not an override. It reads m_type, which the initializer list has
// already set. A refused registration is logged and construction still completes.
OcaMediaClock::OcaMediaClock(uint32_t objectNumber, bool lockable, const OcaString& role, OcaMediaClockType type,
                             uint16_t domainID, const OcaList<OcaMediaClockRate>& ratesSupported)
    : OcaAgent(objectNumber, lockable, role), m_type(type), m_domainID(domainID), m_ratesSupported(ratesSupported)
{
    if (!OcaMediaClockManager::GetInstance()->AddMediaClock(*this)) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                                                  "Unable to add media clock %u to media clock manager",
                                                  static_cast<unsigned>(objectNumber));
    }
}

// By now the derived part is gone, so the type the manager asks for is again m_type through this
// class's hook; the mutex and members are still alive at this point.
OcaMediaClock::~OcaMediaClock()
{
    OcaMediaClockManager::GetInstance()->RemoveMediaClock(*this);
}

const OcaClassID& OcaMediaClock::GetClassID() const
{
    return CLASS_ID;
}

OcaStatus OcaMediaClock::GetTypeValue(OcaMediaClockType& type) const
{
    type = m_type;
    return OCASTATUS_OK;
}

OcaStatus OcaMediaClock::GetDomainIDValue(uint16_t& domainID) const
{
    domainID = m_domainID;
    return OCASTATUS_OK;
}

OcaStatus OcaMediaClock::GetType(OcaMediaClockType& type) const
{
    TakeMutex();
    const OcaStatus status = GetTypeValue(type);
    ReleaseMutex();
    return status;
}

// The mutex is held from the comparison to the store, so two setters cannot interleave and leave
// the hook's value and m_type apart.
OcaStatus OcaMediaClock::SetType(OcaMediaClockType type)
{
    TakeMutex();
    OcaMediaClockType current = OCAMEDIACLOCKTYPE_NONE;
    OcaStatus status = GetTypeValue(current);
    if (status != OCASTATUS_OK || current == type) {
        ReleaseMutex();
        return status;
    }
    status = SetTypeValue(type);
    if (status != OCASTATUS_OK) {
        ReleaseMutex();
        return status;
    }
    m_type = type;
    ReleaseMutex();
    // ClockTypeChanged takes the mutex itself, so it is called only after the release; it stores
    // the type again and raises the event.
    ClockTypeChanged(type);
    return OCASTATUS_OK;
}

OcaStatus OcaMediaClock::GetDomainID(uint16_t& domainID) const
{
    TakeMutex();
    const OcaStatus status = GetDomainIDValue(domainID);
    ReleaseMutex();
    return status;
}

// Same sequence as SetType, with the event raised directly: setting 5 while the domain is 5 ends
// early with OK and no event, setting 6 applies it, stores it and then announces 6.
OcaStatus OcaMediaClock::SetDomainID(uint16_t domainID)
{
    TakeMutex();
    uint16_t current = 0;
    OcaStatus status = GetDomainIDValue(current);
    if (status != OCASTATUS_OK || current == domainID) {
        ReleaseMutex();
        return status;
    }
    status = SetDomainIDValue(domainID);
    if (status != OCASTATUS_OK) {
        ReleaseMutex();
        return status;
    }
    m_domainID = domainID;
    ReleaseMutex();
    PropertyChanged(OcaPropertyChangedEventData<uint16_t>(GetObjectNumber(), OcaPropertyID(kLevel, kPropertyDomainID),
                                                          domainID, OCAPROPERTYCHANGETYPE_CURRENT_CHANGED));
    return OCASTATUS_OK;
}

OcaStatus OcaMediaClock::GetRatesSupported(OcaList<OcaMediaClockRate>& rates) const
{
    TakeMutex();
    rates = m_ratesSupported;
    ReleaseMutex();
    return OCASTATUS_OK;
}

OcaStatus OcaMediaClock::GetRate(OcaMediaClockRate& rate) const
{
    TakeMutex();
    const OcaStatus status = GetRateValue(rate);
    ReleaseMutex();
    return status;
}

// The rate must equal an entry of m_ratesSupported; with an empty list each rate is refused. That
// test comes first, so even the current rate is refused when it is not listed.
OcaStatus OcaMediaClock::SetRate(const OcaMediaClockRate& rate)
{
    TakeMutex();
    bool supported = false;
    for (const OcaMediaClockRate& candidate : m_ratesSupported) {
        supported = supported || candidate == rate;
    }
    if (!supported) {
        ReleaseMutex();
        return OCASTATUS_PARAMETER_OUT_OF_RANGE;
    }
    OcaMediaClockRate current;
    OcaStatus status = GetRateValue(current);
    if (status != OCASTATUS_OK || current == rate) {
        ReleaseMutex();
        return status;
    }
    status = SetRateValue(rate);
    if (status != OCASTATUS_OK) {
        ReleaseMutex();
        return status;
    }
    // The rate is not kept in this class, so it is read back and the event carries what the clock
    // reports, which may differ from the request.
    OcaMediaClockRate applied;
    status = GetRateValue(applied);
    ReleaseMutex();
    // The new rate has been applied by now; the caller still gets the failing status, and no event
    // is sent because there is no value to announce.
    if (status != OCASTATUS_OK) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag,
                                                  __LINE__, "Unable to retrieve new value after setting (rc = %u)",
                                                  static_cast<unsigned>(status));
        return status;
    }
    PropertyChanged(OcaPropertyChangedEventData<OcaMediaClockRate>(
        GetObjectNumber(), OcaPropertyID(kLevel, kPropertyRate), applied, OCAPROPERTYCHANGETYPE_CURRENT_CHANGED));
    return OCASTATUS_OK;
}

OcaStatus OcaMediaClock::GetLockState(OcaMediaClockLockState& state) const
{
    TakeMutex();
    const OcaStatus status = GetLockStateValue(state);
    ReleaseMutex();
    return status;
}

// Also usable when the concrete clock changes type by itself: the member is brought up to date
// first, so a reader reacting to the event finds the new type in m_type.
void OcaMediaClock::ClockTypeChanged(OcaMediaClockType type)
{
    TakeMutex();
    m_type = type;
    ReleaseMutex();
    PropertyChanged(OcaPropertyChangedEventData<OcaMediaClockType>(
        GetObjectNumber(), OcaPropertyID(kLevel, kPropertyType), type, OCAPROPERTYCHANGETYPE_CURRENT_CHANGED));
}

// Nothing is stored, since the lock state is read through GetLockStateValue when asked for; the
// caller passes the state to announce.
void OcaMediaClock::LockStateChanged(OcaMediaClockLockState state)
{
    PropertyChanged(OcaPropertyChangedEventData<OcaMediaClockLockState>(
        GetObjectNumber(), OcaPropertyID(kLevel, kPropertyLockState), state, OCAPROPERTYCHANGETYPE_CURRENT_CHANGED));
}

OcaStatus OcaMediaClock::Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session,
                                 const OcaMethodID& methodID, const OcaMessageParameters& parameters,
                                 OcaMessageResponse* response)
{
    // Tested before the level, so a locked clock refuses getters and inherited methods as well as
    // setters.
    if (IsLocked(session)) {
        return OCASTATUS_LOCKED;
    }
    if (methodID.GetLevel() != LevelOf(CLASS_ID)) {
        return OcaAgent::Execute(reader, writer, session, methodID, parameters, response);
    }
    switch (methodID.GetIndex()) {
    case kGetType: {
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        OcaMediaClockType type = OCAMEDIACLOCKTYPE_NONE;
        const OcaStatus status = GetType(type);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer, type);
    }
    case kSetType: {
        OcaMediaClockType type = OCAMEDIACLOCKTYPE_NONE;
        if (!ReadArguments(parameters, reader, type)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        const OcaStatus status = SetType(type);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer);
    }
    case kGetDomainID: {
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        uint16_t domainID = 0;
        const OcaStatus status = GetDomainID(domainID);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer, domainID);
    }
    case kSetDomainID: {
        uint16_t domainID = 0;
        if (!ReadArguments(parameters, reader, domainID)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        const OcaStatus status = SetDomainID(domainID);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer);
    }
    case kGetRatesSupported: {
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        OcaList<OcaMediaClockRate> rates;
        GetRatesSupported(rates);
        return WriteResults(response, writer, rates);
    }
    case kGetRate: {
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        OcaMediaClockRate rate;
        const OcaStatus status = GetRate(rate);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer, rate);
    }
    case kSetRate: {
        OcaMediaClockRate rate;
        if (!ReadArguments(parameters, reader, rate)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        const OcaStatus status = SetRate(rate);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer);
    }
    case kGetLockState: {
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        OcaMediaClockLockState state = OCAMEDIACLOCKLOCKSTATE_UNDEFINED;
        const OcaStatus status = GetLockState(state);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer, state);
    }
    default:
        return OCASTATUS_BAD_METHOD;
    }
}
