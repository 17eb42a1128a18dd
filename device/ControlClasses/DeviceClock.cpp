/*
 * Reads and sets the machine's clock through gettimeofday and settimeofday, reporting failure as
 * false with errno set, and runs the configured command that copies the system time into the
 * hardware clock.
 */
#include "DeviceClock.h"

#include <sys/time.h>

#include <cerrno>

#include "HostCommand.h"

bool LinuxDeviceClock::GetSystemTime(int64_t& seconds, int32_t& microseconds)
{
    timeval now{};
    if (gettimeofday(&now, nullptr) != 0) {
        return false;
    }
    seconds = static_cast<int64_t>(now.tv_sec);
    microseconds = static_cast<int32_t>(now.tv_usec);
    return true;
}

bool LinuxDeviceClock::SetSystemTime(int64_t seconds, int32_t microseconds)
{
    timeval value{};
    value.tv_sec = static_cast<time_t>(seconds);
    // A time beyond what this machine's time_t holds would wrap.
    if (static_cast<int64_t>(value.tv_sec) != seconds) {
        // No system call has failed here, so errno is set by hand for the caller's log.
        errno = EOVERFLOW;
        return false;
    }
    value.tv_usec = static_cast<suseconds_t>(microseconds);
    return settimeofday(&value, nullptr) == 0;
}

void LinuxDeviceClock::CopySystemTimeToHardwareClock()
{
    RunHostCommand(m_settings.hardwareClockCommand, 0, m_settings.hardwareClockTimeoutMs);
}
