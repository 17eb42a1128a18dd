// A clock for the event loop that the test drives: time stands still until the
// test moves it or the loop would wait, so keep-alive and retry periods of
// tens of seconds pass without sleeping. Times are whole microseconds, which
// makes expected instants plain sums in the tests.
#pragma once

#include <sys/select.h>
#include <sys/time.h>

#include <cstdint>

#include "hal_event_loop.h"
#include "hal_time.h"

namespace fake_loop_clock {

constexpr int64_t kSecond = 1000000;

// Floors rather than truncates, so that an instant before zero still has its
// microseconds in [0, 1 s) as every hal_utime the loop compares.
inline hal_utime ToUtime(int64_t micros)
{
    int64_t seconds = micros / kSecond;
    int64_t rest = micros % kSecond;
    if (rest < 0) {
        seconds -= 1;
        rest += kSecond;
    }
    return hal_utime{static_cast<int32_t>(seconds), static_cast<int32_t>(rest)};
}

inline int64_t ToMicros(const hal_utime& t)
{
    return static_cast<int64_t>(t.seconds) * kSecond + t.microseconds;
}

inline int64_t ToMicros(const timeval& t)
{
    return static_cast<int64_t>(t.tv_sec) * kSecond + t.tv_usec;
}

// The hooks below take a Clock as their user pointer.
struct Clock {
    int64_t now;
};

inline hal_error Now(void* user, hal_utime* out)
{
    *out = ToUtime(static_cast<Clock*>(user)->now);
    return HAL_ERROR_SUCCESS;
}

inline hal_error Sleep(void* user, const hal_utime* duration)
{
    static_cast<Clock*>(user)->now += ToMicros(*duration);
    return HAL_ERROR_SUCCESS;
}

// For a Select of its own: the wait the loop asked for went by idle.
inline void PassIdleWait(Clock* clock, const timeval* timeout)
{
    if (timeout != nullptr)
        clock->now += ToMicros(*timeout);
}

// Loopback datagrams are queued by the time send returns, so a real poll that
// does not wait sees everything; a wait with nothing ready jumps time by the
// whole wait, so the next pass finds its timer due.
inline int SelectThenJump(void* user, int nfds, fd_set* read, fd_set* write, fd_set* except, timeval* timeout)
{
    timeval zero{0, 0};
    const int ready = ::select(nfds, read, write, except, &zero);
    if (ready == 0)
        PassIdleWait(static_cast<Clock*>(user), timeout);
    return ready;
}

// The loop keeps a copy of the hooks but only the address of the clock, so
// the clock must outlive the loop.
inline hal_event_loop_clock JumpingHooks(Clock* clock)
{
    return hal_event_loop_clock{Now, Sleep, SelectThenJump, clock};
}

}  // namespace fake_loop_clock
