/*
 * Reads the wall clock for time values and a 32-bit tick count, formats times as text and sleeps
 * for a given interval. Whatever needs the current time gets it through one gettimeofday helper,
 * so it has microsecond resolution at best and jumps when the system clock is set. The sleeps all
 * end in one nanosleep helper, with hal_nsleep and hal_ssleep converting their argument and using
 * hal_usleep. Nothing is remembered between calls, so no order of calls is needed.
 */
#include "hal_time.h"

#include <cerrno>
#include <ctime>
#include <sys/time.h>

namespace {

constexpr int32_t kMicrosecondsPerSecond = 1000000;
constexpr int32_t kNanosecondsPerMicrosecond = 1000;
// A tick value holds seconds above these 10 bits and 1/1024 seconds within them, so the shift has
// to match HAL_TICKS_PER_SEC (1 << 10 is 1024).
constexpr uint32_t kTickFractionBits = 10;
constexpr uint32_t kTickFractionMask = HAL_TICKS_PER_SEC - 1;

// timeval is 16 bytes on 64-bit hosts: copy the fields, never the struct.
hal_error read_wall_clock(hal_utime* out)
{
    hal_error result = HAL_ERROR_SUCCESS;
    timeval now{};
    if (gettimeofday(&now, nullptr) != 0) {
        result = hal_error_get_last();
    } else {
        out->seconds = static_cast<int32_t>(now.tv_sec);
        out->microseconds = static_cast<int32_t>(now.tv_usec);
    }
    return result;
}

// Sleeps the whole interval, also when it spans many seconds; a signal ends it
// early with 7 INTERRUPTED (EINTR maps to it).
hal_error sleep_for(time_t seconds, long nanoseconds)
{
    hal_error result = HAL_ERROR_SUCCESS;
    timespec request{};
    request.tv_sec = seconds;
    request.tv_nsec = nanoseconds;
    if (nanosleep(&request, nullptr) != 0)
        result = hal_error_get_last();
    return result;
}

// The caller's buffer holds the 26 bytes that ctime_r writes at most.
char* format_seconds(int32_t seconds, char* buffer)
{
    // ctime_r wants a pointer to time_t, which can be wider than the 32-bit field, so the value is
    // widened into a local first.
    time_t value = seconds;
    if (ctime_r(&value, buffer) == nullptr)
        buffer[0] = '\0';
    return buffer;
}

}  // namespace

hal_error hal_utime_get(hal_utime* out)
{
    if (out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    return read_wall_clock(out);
}

hal_error hal_ntime_get(hal_ntime* out)
{
    if (out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_utime now = HAL_UTIME_ZERO;
    hal_error result = read_wall_clock(&now);
    if (result == HAL_ERROR_SUCCESS) {
        out->seconds = now.seconds;
        // At most 999999 * 1000 = 999999000, which fits into 32 bits; the last three digits are
        // always zero.
        out->nanoseconds = now.microseconds * kNanosecondsPerMicrosecond;
    }
    return result;
}

char* hal_utime_ctime(const hal_utime* time, char* buffer)
{
    if (buffer == nullptr)
        return nullptr;
    int32_t seconds = 0;
    hal_utime now = HAL_UTIME_ZERO;
    // A given time is formatted without touching the clock. If the clock is needed but cannot be
    // read, seconds stays 0 and the text shows the epoch.
    if (time != nullptr)
        seconds = time->seconds;
    else if (read_wall_clock(&now) == HAL_ERROR_SUCCESS)
        seconds = now.seconds;
    return format_seconds(seconds, buffer);
}

char* hal_ntime_ctime(const hal_ntime* time, char* buffer)
{
    if (buffer == nullptr)
        return nullptr;
    int32_t seconds = 0;
    hal_utime now = HAL_UTIME_ZERO;
    if (time != nullptr)
        seconds = time->seconds;
    else if (read_wall_clock(&now) == HAL_ERROR_SUCCESS)
        seconds = now.seconds;
    return format_seconds(seconds, buffer);
}

hal_error hal_tick_init(void)
{
    return HAL_ERROR_SUCCESS;
}

uint32_t hal_tick_count(void)
{
    hal_utime now = HAL_UTIME_ZERO;
    // There is no way to report an error here, so a failed read yields 0 ticks.
    if (read_wall_clock(&now) != HAL_ERROR_SUCCESS)
        now = HAL_UTIME_ZERO;
    // Unsigned arithmetic: the count wraps by design, and the seconds of the
    // wall clock no longer fit into 22 bits.
    uint32_t whole = static_cast<uint32_t>(now.seconds) << kTickFractionBits;
    // 16/15625 is 1024/1000000 reduced: 500000 microseconds give 512 and 999999 give 1023, so the
    // fraction never reaches the seconds bits.
    uint32_t fraction = static_cast<uint32_t>(now.microseconds) * 16u / 15625u;
    return whole | (fraction & kTickFractionMask);
}

hal_utime* hal_utime_from_ticks(hal_utime* out, uint32_t ticks)
{
    if (out == nullptr)
        return nullptr;
    // Only 22 bits of seconds survive in a tick count, so the result lies below 4194304 seconds
    // (about 48 days) and is no calendar time.
    out->seconds = static_cast<int32_t>(ticks >> kTickFractionBits);
    out->microseconds = static_cast<int32_t>((ticks & kTickFractionMask) * 15625u / 16u);
    return out;
}

hal_ntime* hal_ntime_from_ticks(hal_ntime* out, uint32_t ticks)
{
    if (out == nullptr)
        return nullptr;
    out->seconds = static_cast<int32_t>(ticks >> kTickFractionBits);
    // One tick is 976562.5 ns, hence 1953125/2. The largest product, 1023 * 1953125 = 1998046875,
    // still fits into 32 bits, which 1023 * 1000000000 would not.
    out->nanoseconds = static_cast<int32_t>((ticks & kTickFractionMask) * 1953125u / 2u);
    return out;
}

hal_error hal_usleep(const hal_utime* duration)
{
    if (duration == nullptr || duration->seconds < 0 || duration->microseconds < 0)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    if (duration->seconds > 0)
        result = sleep_for(duration->seconds, 0);
    // An interrupted first sleep skips this one, so the caller gets the error at once.
    if (result == HAL_ERROR_SUCCESS && duration->microseconds > 0) {
        // Microseconds beyond one second are carried so nanosleep accepts them.
        result = sleep_for(duration->microseconds / kMicrosecondsPerSecond,
                           static_cast<long>(duration->microseconds % kMicrosecondsPerSecond) *
                               kNanosecondsPerMicrosecond);
    }
    return result;
}

hal_error hal_nsleep(const hal_ntime* duration)
{
    if (duration == nullptr || duration->seconds < 0)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    if (duration->seconds > 0)
        result = sleep_for(duration->seconds, 0);
    // Less than a whole microsecond is dropped: 1999 ns sleep for 1 microsecond, 999 ns not at
    // all.
    if (result == HAL_ERROR_SUCCESS && duration->nanoseconds > 999) {
        hal_utime rest = {0, duration->nanoseconds / kNanosecondsPerMicrosecond};
        result = hal_usleep(&rest);
    }
    return result;
}

hal_error hal_ssleep(uint32_t seconds)
{
    // The seconds field is signed; a larger value would turn negative there.
    if (seconds > static_cast<uint32_t>(INT32_MAX))
        return HAL_ERROR_INVALIDPARAMETER;
    hal_utime duration = {static_cast<int32_t>(seconds), 0};
    return hal_usleep(&duration);
}
