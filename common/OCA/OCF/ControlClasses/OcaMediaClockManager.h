#ifndef OCA_OCAMEDIACLOCKMANAGER_H
#define OCA_OCAMEDIACLOCKMANAGER_H

#include <cstdint>
#include <map>

#include "OcaList.h"
#include "OcaManager.h"

class OcaMediaClock;

// Object number 7: the registry of the device's media clocks, ascending by
// object number, and the set of clock types they cover. Clocks register
// themselves for their whole lifetime; the list is answered only between
// Initialize and Shutdown. Lock order: this manager, then a clock.
class OcaMediaClockManager : public OcaManager
{
public:
    static const OcaClassID CLASS_ID;
    static constexpr uint32_t OBJECT_NUMBER = 7;

    static OcaMediaClockManager* GetInstance();
    static void FreeInstance();

    OcaStatus Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session, const OcaMethodID& methodID,
                      const OcaMessageParameters& parameters, OcaMessageResponse* response) override;
    const OcaClassID& GetClassID() const override;
    bool Initialize() override;
    bool Shutdown() override;

    // False for a number already registered, and when the clock's type or
    // the clock list cannot be read (the clock then stays registered).
    bool AddMediaClock(OcaMediaClock& clock);
    void RemoveMediaClock(const OcaMediaClock& clock);
    // 2 before Initialize and after Shutdown.
    OcaStatus GetClocks(OcaList<uint32_t>& clocks) const;
    void NotifySupportedClockTypesChanged(OcaPropertyChangeType changeType);

private:
    OcaMediaClockManager();
    ~OcaMediaClockManager() override = default;

    // Without the mutex; the caller holds it.
    OcaStatus BuildClockList(OcaList<uint32_t>& clocks) const;
    void RaiseClocks(const OcaList<uint32_t>& clocks, OcaPropertyChangeType changeType);

    std::map<uint32_t, OcaMediaClock*> m_clocks;
    std::map<OcaMediaClockType, int32_t> m_typeCounts;
    bool m_initialized = false;

    static OcaMediaClockManager* s_instance;
};

#endif
