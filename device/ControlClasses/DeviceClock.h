#ifndef DEVICE_DEVICECLOCK_H
#define DEVICE_DEVICECLOCK_H

#include <cstdint>
#include <string>
#include <vector>

// The machine's clocks as the device-time manager uses them. The real one
// reads and sets the system clock and copies it into the hardware clock;
// tests install a fake, so no test ever sets the machine's clock.
class IDeviceClock
{
public:
    virtual ~IDeviceClock() = default;
    // Seconds and microseconds since 1970; false with errno set.
    virtual bool GetSystemTime(int64_t& seconds, int32_t& microseconds) = 0;
    // False with errno set; the clock is then as it was.
    virtual bool SetSystemTime(int64_t seconds, int32_t microseconds) = 0;
    // Its result is not used: a failed copy leaves the system time set.
    virtual void CopySystemTimeToHardwareClock() = 0;
};

class LinuxDeviceClock : public IDeviceClock
{
public:
    struct Settings
    {
        // Program and arguments, run without a shell.
        std::vector<std::string> hardwareClockCommand = {"/sbin/hwclock", "--systohc"};
        uint32_t hardwareClockTimeoutMs = 20000;
    };

    LinuxDeviceClock() = default;
    explicit LinuxDeviceClock(const Settings& settings) : m_settings(settings) {}

    bool GetSystemTime(int64_t& seconds, int32_t& microseconds) override;
    bool SetSystemTime(int64_t seconds, int32_t microseconds) override;
    void CopySystemTimeToHardwareClock() override;

private:
    Settings m_settings;
};

#endif
