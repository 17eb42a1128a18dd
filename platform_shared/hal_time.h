// Wall-clock time values, ticks and sleeps.
#pragma once

#include <cstdint>

#include "hal_error.h"

// Seconds and microseconds, the fields of a timeval but always 32 bits each:
// convert field by field, never cast, since a timeval is 16 bytes on 64-bit hosts.
struct hal_utime {
    int32_t seconds;
    int32_t microseconds;
};

struct hal_ntime {
    int32_t seconds;
    int32_t nanoseconds;
};

constexpr hal_utime HAL_UTIME_ZERO = {0, 0};
constexpr hal_ntime HAL_NTIME_ZERO = {0, 0};
constexpr uint32_t HAL_TICKS_PER_SEC = 1024;

inline hal_error hal_utime_add(hal_utime* a, const hal_utime* b)
{
    a->seconds += b->seconds;
    a->microseconds += b->microseconds;
    while (a->microseconds > 999999) {
        a->seconds += 1;
        a->microseconds -= 1000000;
    }
    return HAL_ERROR_SUCCESS;
}

inline hal_error hal_utime_sub(hal_utime* a, const hal_utime* b)
{
    while (a->microseconds < b->microseconds) {
        a->seconds -= 1;
        a->microseconds += 1000000;
    }
    a->seconds -= b->seconds;
    a->microseconds -= b->microseconds;
    return HAL_ERROR_SUCCESS;
}

// Negative microseconds are left alone.
inline void hal_utime_normalise(hal_utime* t)
{
    while (t->microseconds > 999999) {
        t->seconds += 1;
        t->microseconds -= 1000000;
    }
}

// The difference when it fits; saturated otherwise, so times far apart (a
// wall-clock time against a negative duration) still order by sign instead of
// wrapping around.
inline int32_t hal_utime_compare(const hal_utime* a, const hal_utime* b)
{
    int64_t difference;
    if (a->seconds != b->seconds)
        difference = static_cast<int64_t>(a->seconds) - b->seconds;
    else
        difference = static_cast<int64_t>(a->microseconds) - b->microseconds;
    if (difference > INT32_MAX)
        difference = INT32_MAX;
    if (difference < INT32_MIN)
        difference = INT32_MIN;
    return static_cast<int32_t>(difference);
}

hal_error hal_utime_get(hal_utime* out);
hal_error hal_ntime_get(hal_ntime* out);
// buffer holds at least 26 bytes; none means now.
char* hal_utime_ctime(const hal_utime* time, char* buffer);
char* hal_ntime_ctime(const hal_ntime* time, char* buffer);

hal_error hal_tick_init(void);
uint32_t hal_tick_count(void);
hal_utime* hal_utime_from_ticks(hal_utime* out, uint32_t ticks);
hal_ntime* hal_ntime_from_ticks(hal_ntime* out, uint32_t ticks);

hal_error hal_usleep(const hal_utime* duration);
hal_error hal_nsleep(const hal_ntime* duration);
hal_error hal_ssleep(uint32_t seconds);
