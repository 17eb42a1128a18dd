/*
 * Maps the state of a PTP port to the type and lock state an OCA media clock shows.
 * OnLockStateChanged looks the state up in kStates through StateOf, stores the lock state under
 * the object mutex and raises an event for what differs. The two concrete clocks add only their
 * role text, and the setters refuse every request.
 */
#include "VelinRuviMediaClocks.h"

#include <bit>

namespace {

// The clock's domain is the PTP domain the routing daemon runs; it is not set here.
constexpr uint16_t kDomainID = 0;
// Bit pattern of a single precision quiet NaN: exponent bits all set, sign clear, top fraction bit
// set.
constexpr uint32_t kQuietNaN = 0x7FC00000;

struct ClockState
{
    OcaMediaClockType type;
    OcaMediaClockLockState lockState;
};

// Type and lock state of each PTP port state, indexed by the state's number.
constexpr ClockState kStates[] = {
    {OCAMEDIACLOCKTYPE_INTERNAL, OCAMEDIACLOCKLOCKSTATE_SYNCHRONIZING},  // Startup
    {OCAMEDIACLOCKTYPE_INTERNAL, OCAMEDIACLOCKLOCKSTATE_SYNCHRONIZING},  // Initializing
    {OCAMEDIACLOCKTYPE_NETWORK, OCAMEDIACLOCKLOCKSTATE_STOPPED},         // Faulty
    {OCAMEDIACLOCKTYPE_NONE, OCAMEDIACLOCKLOCKSTATE_STOPPED},            // Disabled
    {OCAMEDIACLOCKTYPE_NETWORK, OCAMEDIACLOCKLOCKSTATE_SYNCHRONIZING},   // Listening
    {OCAMEDIACLOCKTYPE_INTERNAL, OCAMEDIACLOCKLOCKSTATE_SYNCHRONIZING},  // PreMaster
    {OCAMEDIACLOCKTYPE_INTERNAL, OCAMEDIACLOCKLOCKSTATE_LOCKED},         // Master
    {OCAMEDIACLOCKTYPE_NONE, OCAMEDIACLOCKLOCKSTATE_UNDEFINED},          // Passive
    {OCAMEDIACLOCKTYPE_INTERNAL, OCAMEDIACLOCKLOCKSTATE_FREE_RUN},       // Uncalibrated
    {OCAMEDIACLOCKTYPE_NETWORK, OCAMEDIACLOCKLOCKSTATE_LOCKED},          // Slave
};

// The unsigned cast lets one comparison catch both ends, since a negative value would become a
// huge index. State 9 reads the last row, network and locked; 10 has no row and gives none and
// undefined.
ClockState StateOf(VelinRuviPortState state)
{
    const auto index = static_cast<uint32_t>(state);
    if (index >= sizeof kStates / sizeof kStates[0]) {
        return ClockState{OCAMEDIACLOCKTYPE_NONE, OCAMEDIACLOCKLOCKSTATE_UNDEFINED};
    }
    return kStates[index];
}

}  // namespace

VelinRuviMediaClock::VelinRuviMediaClock(uint32_t objectNumber, const OcaString& role, OcaMediaClockType type,
                                         OcaMediaClockLockState lockState,
                                         const OcaList<OcaMediaClockRate>& ratesSupported)
    : OcaMediaClock(objectNumber, false, role, type, kDomainID, ratesSupported), m_lockState(lockState)
{
}

OcaStatus VelinRuviMediaClock::SetTypeValue(OcaMediaClockType)
{
    return OCASTATUS_INVALID_REQUEST;
}

OcaStatus VelinRuviMediaClock::SetDomainIDValue(uint16_t)
{
    return OCASTATUS_NOT_IMPLEMENTED;
}

// Answers OK although no rate is known: the first value is 0 and the other three are NaN. NaN
// compares unequal even to itself, so a reader must test for it with an isnan check.
OcaStatus VelinRuviMediaClock::GetRateValue(OcaMediaClockRate& rate) const
{
    const float unknown = std::bit_cast<float>(kQuietNaN);
    rate = OcaMediaClockRate(0.0f, unknown, unknown, unknown);
    return OCASTATUS_OK;
}

OcaStatus VelinRuviMediaClock::SetRateValue(const OcaMediaClockRate&)
{
    return OCASTATUS_INVALID_REQUEST;
}

OcaStatus VelinRuviMediaClock::GetLockStateValue(OcaMediaClockLockState& state) const
{
    state = m_lockState;
    return OCASTATUS_OK;
}

// If the current type can't be read, nothing is stored or raised. Going from Startup to Master on
// an internal clock raises only the lock state event, as both rows have the internal type.
void VelinRuviMediaClock::OnLockStateChanged(VelinRuviPortState state)
{
    OcaMediaClockType currentType = OCAMEDIACLOCKTYPE_NONE;
    if (GetType(currentType) != OCASTATUS_OK) {
        return;
    }
    const ClockState next = StateOf(state);
    // Compare and store share one locked section; the mutex is released before the events so that
    // no subscriber runs while it is held.
    TakeMutex();
    const bool lockStateChanged = next.lockState != m_lockState;
    m_lockState = next.lockState;
    ReleaseMutex();
    if (lockStateChanged) {
        LockStateChanged(next.lockState);
    }
    if (next.type != currentType) {
        ClockTypeChanged(next.type);
    }
}

VelinRuviAgent::VelinRuviUnicastMediaClock::VelinRuviUnicastMediaClock(
    uint32_t objectNumber, OcaMediaClockType type, OcaMediaClockLockState lockState,
    const OcaList<OcaMediaClockRate>& ratesSupported)
    : VelinRuviMediaClock(objectNumber, "Unicast media clock", type, lockState, ratesSupported)
{
}

VelinRuviAgent::VelinRuviMulticastMediaClock::VelinRuviMulticastMediaClock(
    uint32_t objectNumber, OcaMediaClockType type, OcaMediaClockLockState lockState,
    const OcaList<OcaMediaClockRate>& ratesSupported)
    : VelinRuviMediaClock(objectNumber, "Multicast media clock", type, lockState, ratesSupported)
{
}
