// hal_event_loop: the single-threaded loop of timers, polls, socket readiness and
// post-processing callbacks. Each hal_event_loop_process call is one pass:
// due timers, then polls, then one select over the registered sockets, then the
// post-processing queue. Callbacks may change the loop's registrations, their own
// included; changes that would disturb a stage in progress take effect at its end.
//
// Times: every absolute time given to or returned by the loop (timer expiries,
// poll deadlines) is on the loop's clock, the monotonic clock, so that stepping
// the wall clock neither freezes nor bursts timers. Use hal_event_loop_get_time
// to compute absolute times; hal_utime_get stays the time of day.
#pragma once

#include <sys/select.h>
#include <sys/time.h>

#include <cstdint>

#include "hal_error.h"
#include "hal_time.h"

struct hal_event_loop;
struct hal_timer_event;
struct hal_poll_event;

// Callback causes.
enum : uint32_t {
    HAL_EVENT_LOOP_CAUSE_RUN = 0,    // the timer fired, the poll or socket is due, the entry ran in a pass
    HAL_EVENT_LOOP_CAUSE_DELETE = 1, // a post-processing entry flushed by hal_event_loop_delete
};

typedef uint32_t hal_socket_event_type;
enum : hal_socket_event_type {
    HAL_SOCKET_EVENT_READ = 0,
    HAL_SOCKET_EVENT_WRITE = 1,
    HAL_SOCKET_EVENT_EXCEPTION = 2,
    HAL_SOCKET_EVENT_TYPE_COUNT = 3,
};

// Modes of hal_event_loop_socket_update; any other value adds or changes.
enum : uint32_t {
    HAL_SOCKET_UPDATE_SET = 0,
    HAL_SOCKET_UPDATE_REMOVE = 1,
    HAL_SOCKET_UPDATE_ADD = 2,
};

typedef void (*hal_timer_event_fn)(uint32_t cause, hal_timer_event* event);
typedef void (*hal_poll_event_fn)(uint32_t cause, hal_poll_event* event);
typedef void (*hal_socket_event_fn)(uint32_t cause, int fd, uint32_t type, void* user);
typedef void (*hal_event_loop_postproc_fn)(uint32_t cause, hal_event_loop* loop, uint32_t id, void* user);

// Caller-owned counters of one pass, zeroed at its start.
struct hal_event_loop_statistics {
    uint32_t total;
    uint32_t timer;
    uint32_t poll;
    uint32_t unused; // always 0
    uint32_t socket_read;
    uint32_t socket_write;
    uint32_t socket_exception;
    uint32_t postproc;
};

// Replaces the loop's clock and blocking waits, so that tests can drive time
// without sleeping. Members left none keep the system's: CLOCK_MONOTONIC,
// nanosleep and select. sleep is used when no socket was ever registered,
// select otherwise; both get the pass's remaining wait.
struct hal_event_loop_clock {
    hal_error (*now)(void* user, hal_utime* out);
    hal_error (*sleep)(void* user, const hal_utime* duration);
    int (*select)(void* user, int nfds, fd_set* read, fd_set* write, fd_set* except, timeval* timeout);
    void* user;
};

// Loop.
hal_error hal_event_loop_new(hal_event_loop** out);
// 5 INVALIDSTATE during a pass. Frees timers, polls and sockets without calling
// them, then runs the queued post-processing entries once with cause DELETE.
hal_error hal_event_loop_delete(hal_event_loop* loop);
// One pass. max_wait none: at most 60 seconds. 7 INTERRUPTED when a signal broke
// the wait; queued post-processing entries then wait for the next pass.
hal_error hal_event_loop_process(hal_event_loop* loop, const hal_utime* max_wait,
                                 hal_event_loop_statistics* statistics);
// Only the socket stage, without waiting.
hal_error hal_event_loop_process_sockets(hal_event_loop* loop, hal_event_loop_statistics* statistics);
// Monotonic now: the clock of every loop unless a test replaced it.
hal_error hal_event_loop_get_time(hal_utime* out);
// This loop's now (its replacement clock when a test set one).
hal_error hal_event_loop_time(hal_event_loop* loop, hal_utime* out);
// clock none restores the system's clock and waits.
hal_error hal_event_loop_set_clock(hal_event_loop* loop, const hal_event_loop_clock* clock);

// Timers. at/first none mean now; absolute times are on the loop's clock.
// A one-shot timer is freed at the end of the timer stage in which it fired.
hal_error hal_event_loop_timer_add_single(hal_event_loop* loop, hal_timer_event_fn fn, const hal_utime* at,
                                          const hal_utime* delay, void* user, hal_timer_event** out);
// first none: now + period. The period must be positive.
hal_error hal_event_loop_timer_add_recurring(hal_event_loop* loop, hal_timer_event_fn fn, const hal_utime* first,
                                             const hal_utime* period, void* user, hal_timer_event** out);
// A reusable timer: idle until updated, idle again after a one-shot firing, freed only by remove.
hal_error hal_event_loop_timer_alloc(hal_event_loop* loop, hal_timer_event_fn fn, void* user,
                                     hal_timer_event** out);
hal_error hal_timer_event_update_single(hal_timer_event* event, const hal_utime* at, const hal_utime* delay);
hal_error hal_timer_event_update_recurring(hal_timer_event* event, const hal_utime* first,
                                           const hal_utime* period);
// Reusable timers only; 0 when already idle.
hal_error hal_timer_event_stop(hal_timer_event* event);
// Removing a timer already removed in the same stage is not an error.
hal_error hal_timer_event_remove(hal_timer_event* event);
void* hal_timer_event_user(const hal_timer_event* event);
hal_error hal_timer_event_set_user(hal_timer_event* event, void* user);
// The current expiry (in its own callback: the expiry it is called for), none while idle.
const hal_utime* hal_timer_event_time(const hal_timer_event* event);

// Polls: called once in every pass. A deadline only shortens the pass's wait; it
// is cleared before each call and, when the poll has a delay and the callback set
// none, becomes now + delay after it.
hal_error hal_event_loop_poll_add(hal_event_loop* loop, hal_poll_event_fn fn, void* user, hal_poll_event** out);
hal_error hal_poll_event_remove(hal_poll_event* event);
// deadline none clears it.
hal_error hal_poll_event_set_timeout(hal_poll_event* event, const hal_utime* deadline);
// delay none clears it; a delay with both fields not positive gives 3.
hal_error hal_poll_event_set_delay(hal_poll_event* event, const hal_utime* delay);
void* hal_poll_event_user(const hal_poll_event* event);
hal_error hal_poll_event_set_user(hal_poll_event* event, void* user);
// The deadline, none when there is none.
const hal_utime* hal_poll_event_timeout(const hal_poll_event* event);

// Sockets: at most one event per descriptor and type; 0 <= fd < FD_SETSIZE.
// fn none (or mode REMOVE) removes; ADD refuses an existing event with 20 ALREADY;
// REMOVE of an absent event gives 11 NOTFOUND. Events added during the socket
// stage run from the next pass on.
hal_error hal_event_loop_socket_update(hal_event_loop* loop, int fd, uint32_t type, hal_socket_event_fn fn,
                                       void* user, uint32_t mode);

inline hal_error hal_event_loop_socket_add(hal_event_loop* loop, int fd, uint32_t type, hal_socket_event_fn fn,
                                           void* user)
{
    return hal_event_loop_socket_update(loop, fd, type, fn, user, HAL_SOCKET_UPDATE_ADD);
}

inline hal_error hal_event_loop_socket_remove(hal_event_loop* loop, int fd, uint32_t type)
{
    return hal_event_loop_socket_update(loop, fd, type, nullptr, nullptr, HAL_SOCKET_UPDATE_REMOVE);
}

// Post-processing: entries run once at the end of the pass; entries queued while
// the queue runs wait for the next pass, which then does not block. The id (never
// 0) names the entry until it runs.
hal_error hal_event_loop_postproc_add(hal_event_loop* loop, uint32_t* id, hal_event_loop_postproc_fn fn,
                                      void* user);
// True while entries wait for the end of the pass. A handler that does many
// pieces of work in one pass stops when one is queued, so that the entry runs
// before the next piece, as it would after a pass of its own.
bool hal_event_loop_postproc_pending(const hal_event_loop* loop);
// 11 NOTFOUND unless id still names an entry holding fn and user.
hal_error hal_event_loop_postproc_remove(hal_event_loop* loop, uint32_t id, hal_event_loop_postproc_fn fn,
                                         void* user);
