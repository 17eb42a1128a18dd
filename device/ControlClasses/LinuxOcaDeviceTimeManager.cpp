/*
 * Converts between the system clock and packed OCA times of day, in local time. Reading goes from
 * the clock through localtime_r to CreateTimeOfDay; setting goes from ParseTimeOfDay through
 * mktime to the clock, and then on to the hardware clock. Both directions use the replaceable
 * m_clock and share one fraction scale, so a microsecond value survives the round trip. Failures
 * are logged and returned as a device error.
 */
#include "LinuxOcaDeviceTimeManager.h"

#include <cerrno>
#include <ctime>

#include "IOcfLog.h"
#include "OcaTimeOfDay.h"
#include "OcfHostInterface.h"

namespace {

constexpr const char* kSourceTag = "LinuxOcaDeviceTimeManager";
constexpr uint32_t kMicrosecondsPerSecond = 1000000;

IOcfLog* Log()
{
    return OcfHostInterface::GetLogger();
}

}  // namespace

LinuxOcaDeviceTimeManager* LinuxOcaDeviceTimeManager::s_instance = nullptr;

// Created on first use; after FreeInstance the next call builds a new object, which starts with
// the machine's clock again.
LinuxOcaDeviceTimeManager* LinuxOcaDeviceTimeManager::GetInstance()
{
    if (s_instance == nullptr) {
        s_instance = new LinuxOcaDeviceTimeManager();
    }
    return s_instance;
}

void LinuxOcaDeviceTimeManager::FreeInstance()
{
    delete s_instance;
    s_instance = nullptr;
}

void LinuxOcaDeviceTimeManager::SetClock(IDeviceClock* clock)
{
    TakeMutex();
    // Null falls back to the member clock, so m_clock can be used without a null check.
    m_clock = clock != nullptr ? clock : &m_machineClock;
    ReleaseMutex();
}

uint32_t LinuxOcaDeviceTimeManager::MicrosecondsToFraction(uint32_t microseconds)
{
    // The product needs 64 bits. The division truncates: 500000 microseconds give 2147483647,
    // which FractionToMicroseconds rounds back to 500000.
    return static_cast<uint32_t>(static_cast<uint64_t>(microseconds) * kFractionScale / kMicrosecondsPerSecond);
}

uint32_t LinuxOcaDeviceTimeManager::FractionToMicroseconds(uint32_t fraction)
{
    // floor(fraction * 10^6 / scale + 1/2) in whole numbers.
    return static_cast<uint32_t>((static_cast<uint64_t>(fraction) * 2 * kMicrosecondsPerSecond + kFractionScale) /
                                 (2 * kFractionScale));
}

OcaStatus LinuxOcaDeviceTimeManager::GetDeviceTimeValue(uint64_t& time) const
{
    int64_t seconds = 0;
    int32_t microseconds = 0;
    if (!m_clock->GetSystemTime(seconds, microseconds)) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Unable to retrieve current time, errno = %d", errno);
        return OCASTATUS_DEVICE_ERROR;
    }
    const time_t unixSeconds = static_cast<time_t>(seconds);
    struct tm local {};
    // The range test below does not set errno, so clearing it keeps an old error out of the log
    // line.
    errno = 0;
    if (static_cast<int64_t>(unixSeconds) != seconds || localtime_r(&unixSeconds, &local) == nullptr) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Unable to convert time to time structure, error = %u", static_cast<unsigned>(errno));
        return OCASTATUS_DEVICE_ERROR;
    }
    // A negative count becomes 0 and the remainder keeps the value below one second, so the
    // fraction stays below kFractionScale.
    const uint32_t fraction = MicrosecondsToFraction(
        microseconds < 0 ? 0u : static_cast<uint32_t>(microseconds) % kMicrosecondsPerSecond);
    // struct tm counts years from 1900 and months from 0: tm_year 124 and tm_mon 0 stand for
    // January 2024.
    if (!CreateTimeOfDay(static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint8_t>(local.tm_mon + 1),
                         static_cast<uint8_t>(local.tm_mday), static_cast<uint8_t>(local.tm_hour),
                         static_cast<uint8_t>(local.tm_min), static_cast<uint8_t>(local.tm_sec), fraction, time)) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Unable to convert time to time structure, error = %u", static_cast<unsigned>(errno));
        return OCASTATUS_DEVICE_ERROR;
    }
    return OCASTATUS_OK;
}

OcaStatus LinuxOcaDeviceTimeManager::SetDeviceTimeValue(uint64_t time)
{
    uint16_t year = 0;
    uint8_t month = 0;
    uint8_t day = 0;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    uint32_t fraction = 0;
    struct tm local {};
    // mktime sets tm_wday only on success; -1 is also a valid result.
    local.tm_wday = -1;
    time_t unixSeconds = static_cast<time_t>(-1);
    if (ParseTimeOfDay(time, year, month, day, hour, minute, second, fraction)) {
        local.tm_year = year - 1900;
        local.tm_mon = month - 1;
        local.tm_mday = day;
        local.tm_hour = hour;
        local.tm_min = minute;
        local.tm_sec = second;
        // The system library decides whether daylight saving applies.
        local.tm_isdst = -1;
        unixSeconds = mktime(&local);
    }
    // One test covers both failures: after a failed parse mktime never ran, and after a failed
    // mktime the weekday is still -1.
    if (local.tm_wday == -1) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Unable to get date information from deviceTime");
        return OCASTATUS_DEVICE_ERROR;
    }
    int64_t seconds = static_cast<int64_t>(unixSeconds);
    uint32_t microseconds = FractionToMicroseconds(fraction);
    // The last 2147 fraction units round up to a whole second, which the
    // system refuses as microseconds; they belong to the next second.
    if (microseconds >= kMicrosecondsPerSecond) {
        // Example: fraction 4294967295 converts to 1000000 microseconds, which becomes 0
        // microseconds of the following second.
        microseconds -= kMicrosecondsPerSecond;
        ++seconds;
    }
    if (!m_clock->SetSystemTime(seconds, static_cast<int32_t>(microseconds))) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Unable to set the system time, errno = %d", errno);
        return OCASTATUS_DEVICE_ERROR;
    }
    // Reached only once the system time is set, so a refused time is never copied to the hardware
    // clock.
    m_clock->CopySystemTimeToHardwareClock();
    return OCASTATUS_OK;
}
