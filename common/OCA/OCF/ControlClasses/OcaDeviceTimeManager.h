#ifndef OCA_OCADEVICETIMEMANAGER_H
#define OCA_OCADEVICETIMEMANAGER_H

#include <cstdint>

#include "OcaManager.h"

// Object number 10: the generic half of the device-time manager. Times are
// OCA times of day (upper 32 bits seconds since 1900, lower 32 bits the
// fraction); the device's implementation reads and sets the clock. Answers
// only between Initialize and Shutdown.
class OcaDeviceTimeManager : public OcaManager
{
public:
    static const OcaClassID CLASS_ID;
    static constexpr uint32_t OBJECT_NUMBER = 10;

    OcaStatus Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session, const OcaMethodID& methodID,
                      const OcaMessageParameters& parameters, OcaMessageResponse* response) override;
    const OcaClassID& GetClassID() const override;
    bool Initialize() override;
    bool Shutdown() override;

    virtual OcaStatus GetDeviceTime(uint64_t& time) const;
    // Sets nothing when the clock already reads that value.
    virtual OcaStatus SetDeviceTime(uint64_t time);
    // Called with the object mutex held.
    virtual OcaStatus GetDeviceTimeValue(uint64_t& time) const = 0;
    virtual OcaStatus SetDeviceTimeValue(uint64_t time) = 0;

protected:
    OcaDeviceTimeManager();

private:
    bool m_initialized = false;
};

#endif
