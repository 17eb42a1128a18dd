#include "OcaTimeOfDay.h"

#include <cerrno>
#include <ctime>

namespace {

// Seconds from 1900-01-01 to 1970-01-01.
constexpr uint32_t kSecondsFrom1900To1970 = 2208988800u;

}  // namespace

bool ParseTimeOfDay(uint64_t time, uint16_t& year, uint8_t& month, uint8_t& day, uint8_t& hour, uint8_t& minute,
                    uint8_t& second, uint32_t& fraction)
{
    fraction = static_cast<uint32_t>(time & 0xFFFFFFFFu);
    // 32-bit arithmetic on purpose: the era wraps in 2036 and the seconds read as
    // a signed number, so the device shows what its peers with 32-bit clocks show.
    uint32_t unixWord = static_cast<uint32_t>(time >> 32) - kSecondsFrom1900To1970;
    time_t unixSeconds = static_cast<time_t>(static_cast<int32_t>(unixWord));
    struct tm broken {};
    if (localtime_r(&unixSeconds, &broken) == nullptr) {
        return false;
    }
    year = static_cast<uint16_t>(broken.tm_year + 1900);
    month = static_cast<uint8_t>(broken.tm_mon + 1);
    day = static_cast<uint8_t>(broken.tm_mday);
    hour = static_cast<uint8_t>(broken.tm_hour);
    minute = static_cast<uint8_t>(broken.tm_min);
    second = static_cast<uint8_t>(broken.tm_sec);
    return true;
}

bool CreateTimeOfDay(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second,
                     uint32_t fraction, uint64_t& time)
{
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return false;
    }
    struct tm broken {};
    broken.tm_year = year - 1900;
    broken.tm_mon = month - 1;
    broken.tm_mday = day;
    broken.tm_hour = hour;
    broken.tm_min = minute;
    broken.tm_sec = second;
    broken.tm_isdst = -1;
    // -1 is also the result for 1969-12-31 23:59:59 UTC; mktime then sets tm_wday,
    // which it leaves alone on failure.
    broken.tm_wday = -1;
    errno = 0;
    time_t unixSeconds = mktime(&broken);
    if (unixSeconds == static_cast<time_t>(-1) && broken.tm_wday == -1) {
        return false;
    }
    uint32_t word = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(unixSeconds)) +
                                          kSecondsFrom1900To1970);
    time = (static_cast<uint64_t>(word) << 32) | fraction;
    return true;
}
