#ifndef DEVICE_LINUXOCADEVICETIMEMANAGER_H
#define DEVICE_LINUXOCADEVICETIMEMANAGER_H

#include <cstdint>

#include "DeviceClock.h"
#include "OcaDeviceTimeManager.h"

// The device-time manager of this device (object number 10): OCA times of
// day are read from and written to the system clock as local time, and a
// new time is copied into the hardware clock.
class LinuxOcaDeviceTimeManager : public OcaDeviceTimeManager
{
public:
    // Fraction units per second in both directions.
    static constexpr uint64_t kFractionScale = 4294967295u;

    static LinuxOcaDeviceTimeManager* GetInstance();
    static void FreeInstance();

    // Borrowed; null restores the machine's clock.
    void SetClock(IDeviceClock* clock);

    OcaStatus GetDeviceTimeValue(uint64_t& time) const override;
    OcaStatus SetDeviceTimeValue(uint64_t time) override;

    static uint32_t MicrosecondsToFraction(uint32_t microseconds);
    // Rounded to the nearest microsecond; 1000000 for fractions that round
    // up to the next second.
    static uint32_t FractionToMicroseconds(uint32_t fraction);

private:
    LinuxOcaDeviceTimeManager() = default;
    ~LinuxOcaDeviceTimeManager() override = default;

    LinuxDeviceClock m_machineClock;
    IDeviceClock* m_clock = &m_machineClock;

    static LinuxOcaDeviceTimeManager* s_instance;
};

#endif
