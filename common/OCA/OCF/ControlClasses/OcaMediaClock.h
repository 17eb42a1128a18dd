#ifndef OCA_OCAMEDIACLOCK_H
#define OCA_OCAMEDIACLOCK_H

#include <cstdint>

#include "OcaAgent.h"
#include "OcaDescriptors.h"
#include "OcaList.h"

// One media clock of the device: its type, clock domain, the rates it
// supports, its current rate and lock state. Type, domain and the supported
// rates are kept here; the live values are read and applied by the concrete
// clock through the value hooks, which run with the object mutex held. A
// clock is registered with the media clock manager for its whole lifetime.
class OcaMediaClock : public OcaAgent
{
public:
    static const OcaClassID CLASS_ID;

    OcaMediaClock(uint32_t objectNumber, bool lockable, const OcaString& role, OcaMediaClockType type,
                  uint16_t domainID, const OcaList<OcaMediaClockRate>& ratesSupported);
    ~OcaMediaClock() override;

    OcaStatus Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session, const OcaMethodID& methodID,
                      const OcaMessageParameters& parameters, OcaMessageResponse* response) override;
    const OcaClassID& GetClassID() const override;

    // Value hooks, called with the object mutex held.
    virtual OcaStatus GetTypeValue(OcaMediaClockType& type) const;
    virtual OcaStatus SetTypeValue(OcaMediaClockType type) = 0;
    virtual OcaStatus GetDomainIDValue(uint16_t& domainID) const;
    virtual OcaStatus SetDomainIDValue(uint16_t domainID) = 0;
    virtual OcaStatus GetRateValue(OcaMediaClockRate& rate) const = 0;
    virtual OcaStatus SetRateValue(const OcaMediaClockRate& rate) = 0;
    virtual OcaStatus GetLockStateValue(OcaMediaClockLockState& state) const = 0;

    OcaStatus GetType(OcaMediaClockType& type) const;
    OcaStatus SetType(OcaMediaClockType type);
    OcaStatus GetDomainID(uint16_t& domainID) const;
    OcaStatus SetDomainID(uint16_t domainID);
    OcaStatus GetRatesSupported(OcaList<OcaMediaClockRate>& rates) const;
    OcaStatus GetRate(OcaMediaClockRate& rate) const;
    // 7 for a rate the clock does not support.
    OcaStatus SetRate(const OcaMediaClockRate& rate);
    OcaStatus GetLockState(OcaMediaClockLockState& state) const;

    // For the concrete clock, called without the mutex held.
    void ClockTypeChanged(OcaMediaClockType type);
    void LockStateChanged(OcaMediaClockLockState state);

private:
    OcaMediaClockType m_type;
    uint16_t m_domainID;
    const OcaList<OcaMediaClockRate> m_ratesSupported;
};

#endif
