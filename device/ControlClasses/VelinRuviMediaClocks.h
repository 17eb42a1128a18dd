#ifndef DEVICE_VELINRUVIMEDIACLOCKS_H
#define DEVICE_VELINRUVIMEDIACLOCKS_H

#include <cstdint>

#include "OcaMediaClock.h"
#include "VelinRuviAgent.h"
#include "VelinRuviDataTypes.h"

// A media clock whose type and lock state follow the state of one PTP port
// as the routing daemon reports it. Controllers can read it but not
// configure it. Main thread only; the lock state is kept under the object
// mutex.
class VelinRuviMediaClock : public OcaMediaClock
{
public:
    ~VelinRuviMediaClock() override = default;

    OcaStatus SetTypeValue(OcaMediaClockType type) override;
    OcaStatus SetDomainIDValue(uint16_t domainID) override;
    OcaStatus GetRateValue(OcaMediaClockRate& rate) const override;
    OcaStatus SetRateValue(const OcaMediaClockRate& rate) override;
    OcaStatus GetLockStateValue(OcaMediaClockLockState& state) const override;

    // Moves type and lock state to those of the port state, raising a
    // property-changed event for each that changes (lock state first).
    void OnLockStateChanged(VelinRuviPortState state);

protected:
    VelinRuviMediaClock(uint32_t objectNumber, const OcaString& role, OcaMediaClockType type,
                        OcaMediaClockLockState lockState, const OcaList<OcaMediaClockRate>& ratesSupported);

private:
    OcaMediaClockLockState m_lockState;
};

class VelinRuviAgent::VelinRuviUnicastMediaClock : public VelinRuviMediaClock
{
public:
    VelinRuviUnicastMediaClock(uint32_t objectNumber, OcaMediaClockType type, OcaMediaClockLockState lockState,
                               const OcaList<OcaMediaClockRate>& ratesSupported);
};

class VelinRuviAgent::VelinRuviMulticastMediaClock : public VelinRuviMediaClock
{
public:
    VelinRuviMulticastMediaClock(uint32_t objectNumber, OcaMediaClockType type, OcaMediaClockLockState lockState,
                                 const OcaList<OcaMediaClockRate>& ratesSupported);
};

#endif
