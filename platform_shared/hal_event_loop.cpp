/*
 * Runs timers, polls, socket readiness and queued one-time callbacks for one thread of control.
 * One call of hal_event_loop_process reads the clock, fires due timers, calls the polls, waits in
 * select or sleep no longer than the nearest deadline allows, dispatches ready sockets and then
 * drains the post-processing queue. Callbacks may add, change and remove events while a stage
 * walks its list: the stage's processing flag makes such changes mark a state, and a finishing
 * step applies them after the walk. There is no locking, so one loop and its events belong to one
 * thread at a time.
 */
#include "hal_event_loop.h"

#include <sys/select.h>
#include <sys/time.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <new>

#include "hal_list.h"

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;
// Upper end of what hal_utime can hold, INT32_MAX seconds and 999999 microseconds; from_micros
// clamps to this and to the lower end below.
constexpr int64_t kMaxMicros = int64_t(INT32_MAX) * kMicrosPerSecond + (kMicrosPerSecond - 1);
constexpr int64_t kMinMicros = int64_t(INT32_MIN) * kMicrosPerSecond;
// The wait used when the caller of hal_event_loop_process gives no limit of its own.
constexpr int64_t kDefaultWaitMicros = 60 * kMicrosPerSecond;
// A recurring timer owes one call per period passed, but only up to this many: a
// loop that stalled for minutes must not then run a burst of thousands of calls.
constexpr int64_t kCatchUpLimit = 8;
constexpr uint32_t kPostprocInitialCapacity = 16;
// Bit 31 of an id names array B, so an index must stay below it.
constexpr uint32_t kPostprocMaxCapacity = 1u << 30;
// The array has to be part of the id because both arrays number their entries from the start.
constexpr uint32_t kPostprocArrayB = 0x80000000u;
// Set on timers from hal_event_loop_timer_alloc: they go back to the idle list after firing, where
// other single timers are freed.
constexpr uint32_t kTimerReusable = 1;

enum : uint32_t {
    TIMER_SCHEDULED = 0,
    TIMER_ADDED = 1,   // added during timer processing: not called before the next pass
    TIMER_REMOVED = 2, // freed at the end of the timer stage
    TIMER_RUNNING = 3, // a recurring timer being called in this pass
    TIMER_CHANGED = 4, // re-sorted at the end of the timer stage
    TIMER_IDLE = 5,    // a reusable timer that is not scheduled
    TIMER_STOPPING = 6, // stopped during timer processing: becomes idle at the end of the stage
};

// Poll states. ADDED and CALLED both keep a poll from being called again in the running pass, and
// REMOVED puts off the freeing until the walk is over; the survivors return to ACTIVE at the end
// of the stage.
enum : uint32_t {
    POLL_ACTIVE = 0,
    POLL_ADDED = 1,
    POLL_REMOVED = 2,
    POLL_CALLED = 3,
};

enum : uint32_t {
    SOCKET_ACTIVE = 0,
    SOCKET_ADDED = 1, // added or revived during socket processing
    SOCKET_REMOVING = 2,
};

// The loop pointer is there because the functions on a timer get just the timer and still need the
// loop's clock.
struct timer_set {
    hal_event_loop* loop;
    hal_list list; // scheduled timers in order of expiry
    hal_list idle; // reusable timers that are not scheduled, so that delete finds them
    bool processing;
};

struct poll_set {
    hal_event_loop* loop;
    hal_list list;
    bool processing;
};

struct socket_event;

// Holds one registration per pair of type and descriptor. The list gives the order of dispatch,
// fds is the master copy handed to select, and by_fd finds a registration without a search;
// socket_register and socket_free keep the three in step.
struct socket_set {
    hal_list lists[HAL_SOCKET_EVENT_TYPE_COUNT];
    fd_set fds[HAL_SOCKET_EVENT_TYPE_COUNT];
    // Being too high costs select some extra scanning but gives no wrong result, so removal need
    // not look for the new highest descriptor.
    int nfds[HAL_SOCKET_EVENT_TYPE_COUNT]; // highest registered descriptor + 1, never lowered
    socket_event* by_fd[HAL_SOCKET_EVENT_TYPE_COUNT][FD_SETSIZE];
    bool processing;
};

struct socket_event {
    socket_set* set;
    int fd;
    uint32_t type;
    hal_socket_event_fn fn;
    void* user;
    uint32_t state;
    hal_list_node node;
};

struct postproc_entry {
    hal_event_loop_postproc_fn fn;
    void* user;
};

struct postproc_array {
    postproc_entry* entries;
    uint32_t capacity;
    uint32_t length;
};

// New entries go to main, while run_postproc drains the array it has just swapped into other.
// Between passes other is empty, so the swap always offers an empty array to the callbacks.
struct postproc_queue {
    postproc_array a;
    postproc_array b;
    postproc_array* main;
    postproc_array* other;
};

} // namespace

struct hal_timer_event {
    timer_set* set;
    hal_timer_event_fn fn;
    void* user;
    uint32_t flags;
    // Absolute time on the loop's clock, not a remaining delay.
    hal_utime expiry;
    // Zero marks a single timer; run_timers picks the way of firing by this field, so an update
    // can turn one kind into the other.
    hal_utime period;
    uint32_t state;
    hal_list_node node;
};

struct hal_poll_event {
    poll_set* set;
    hal_poll_event_fn fn;
    void* user;
    // Limits how long the loop waits and does not decide whether the poll is called: polls run in
    // each pass that reaches their stage. Seconds of 0 count as no deadline.
    hal_utime deadline;
    // When not zero, run_polls derives a fresh deadline from it after a callback that set none.
    hal_utime delay;
    uint32_t state;
    hal_list_node node;
};

struct hal_event_loop {
    timer_set timers;
    poll_set polls;
    socket_set sockets;
    postproc_queue postproc;
    // Set for the whole pass, so a callback that tries to run or delete the loop gets
    // INVALIDSTATE.
    bool processing;
    bool deleting; // set while delete flushes the queue, so its callbacks cannot re-register or re-delete
    hal_event_loop_clock clock;
};

namespace {

// Microseconds outside 0 to 999999 are simply added in, so {1, 1500000} becomes 2500000 and needs
// no prior tidying.
int64_t to_micros(const hal_utime& time)
{
    return int64_t(time.seconds) * kMicrosPerSecond + time.microseconds;
}

// Saturates instead of wrapping: an expiry beyond 2038 stays far in the future
// rather than turning into one in the past that fires at once.
hal_utime from_micros(int64_t micros)
{
    if (micros > kMaxMicros)
        micros = kMaxMicros;
    if (micros < kMinMicros)
        micros = kMinMicros;
    int64_t seconds = micros / kMicrosPerSecond;
    int64_t rest = micros % kMicrosPerSecond;
    // Division rounds towards zero, so a negative time needs a borrow to keep the microseconds in
    // 0 to 999999: -1 first gives 0 and -1, then {-1, 999999}.
    if (rest < 0) {
        seconds -= 1;
        rest += kMicrosPerSecond;
    }
    return hal_utime{static_cast<int32_t>(seconds), static_cast<int32_t>(rest)};
}

// Seconds after carrying surplus microseconds upwards; negative microseconds stay
// as they are, so a wait such as {0, -1} still counts as not negative.
int64_t normalised_seconds(const hal_utime& time)
{
    int64_t seconds = time.seconds;
    if (time.microseconds >= kMicrosPerSecond)
        seconds += time.microseconds / kMicrosPerSecond;
    return seconds;
}

bool utime_is_zero(const hal_utime& time)
{
    return time.seconds == 0 && time.microseconds == 0;
}

// The monotonic clock does not jump when the date is set. Absolute times passed to the timer and
// poll functions must therefore come from this clock, or from the one installed in the loop, and
// not from the calendar time.
hal_error system_now(hal_utime* out)
{
    hal_error result = HAL_ERROR_SUCCESS;
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        result = hal_error_get_last();
    } else {
        out->seconds = static_cast<int32_t>(now.tv_sec);
        out->microseconds = static_cast<int32_t>(now.tv_nsec / 1000);
    }
    return result;
}

// Leaves out untouched when the clock fails, so callers must check the result before they use the
// time.
hal_error loop_now(const hal_event_loop* loop, int64_t* out)
{
    hal_utime now{};
    hal_error result = loop->clock.now != nullptr ? loop->clock.now(loop->clock.user, &now) : system_now(&now);
    if (result == HAL_ERROR_SUCCESS)
        *out = to_micros(now);
    return result;
}

hal_error loop_sleep(const hal_event_loop* loop, int64_t micros)
{
    hal_error result = HAL_ERROR_SUCCESS;
    hal_utime duration = from_micros(micros);
    if (loop->clock.sleep != nullptr) {
        result = loop->clock.sleep(loop->clock.user, &duration);
    } else {
        timespec request{};
        request.tv_sec = duration.seconds;
        request.tv_nsec = long(duration.microseconds) * 1000;
        // A signal ends the sleep early and comes back as INTERRUPTED; the rest of the time is not
        // slept here.
        if (nanosleep(&request, nullptr) != 0)
            result = hal_error_get_last();
    }
    return result;
}

int loop_select(const hal_event_loop* loop, int nfds, fd_set* read, fd_set* write, fd_set* except, timeval* timeout)
{
    if (loop->clock.select != nullptr)
        return loop->clock.select(loop->clock.user, nfds, read, write, except, timeout);
    return ::select(nfds, read, write, except, timeout);
}

// ---- timers ----

hal_timer_event* timer_of(const hal_list_node* node)
{
    return static_cast<hal_timer_event*>(node->record);
}

// Walks from the tail so that a timer joins after every timer with the same
// expiry: equal timers fire in the order they were scheduled.
void timer_insert_by_expiry(timer_set* set, hal_timer_event* timer)
{
    // Taken out first so that the walk cannot meet the timer itself. With expiries 10, 20, 20 and
    // 30, a new 20 passes the 30 and goes in behind the second 20.
    hal_list_remove(&timer->node);
    int64_t expiry = to_micros(timer->expiry);
    hal_list_node* node = set->list.tail;
    while (node != nullptr && to_micros(timer_of(node)->expiry) > expiry)
        node = node->prev;
    if (node != nullptr)
        hal_list_insert_after(node, &timer->node);
    else
        hal_list_insert_head(&set->list, &timer->node);
}

// Callers pass timers that are still linked in the scheduled or delayed list, so this depends on
// the list insert moving a node out of its old list.
void timer_make_idle(hal_timer_event* timer)
{
    timer->state = TIMER_IDLE;
    hal_list_insert_tail(&timer->set->idle, &timer->node);
}

// No callback is told about it. While the timer stage runs, a scheduled timer must not be freed
// here, since the walk may hold it as its next node.
void timer_free(hal_timer_event* timer)
{
    hal_list_remove(&timer->node);
    delete timer;
}

// The new timer is in no list yet. The caller has to schedule it or make it idle, otherwise
// deleting the loop would not find it.
hal_error timer_new(hal_event_loop* loop, hal_timer_event_fn fn, void* user, uint32_t flags, hal_timer_event** out)
{
    hal_error result = HAL_ERROR_SUCCESS;
    hal_timer_event* timer = new (std::nothrow) hal_timer_event{};
    if (timer == nullptr) {
        result = HAL_ERROR_NOMEMORY;
    } else {
        timer->set = &loop->timers;
        timer->fn = fn;
        timer->user = user;
        timer->flags = flags;
        timer->state = TIMER_IDLE;
        hal_list_node_init(&timer->node, timer);
    }
    *out = timer;
    return result;
}

// While the due timers are being walked, a scheduled timer keeps its place in the
// list until the end of the stage: moving it could take away the node the walk
// goes on from. An idle timer is in no walked list and is placed at once.
void timer_reschedule(hal_timer_event* timer, const hal_utime& expiry, const hal_utime& period)
{
    timer_set* set = timer->set;
    timer->expiry = expiry;
    timer->period = period;
    if (!set->processing) {
        timer->state = TIMER_SCHEDULED;
        timer_insert_by_expiry(set, timer);
    } else {
        // The CHANGED state set below keeps the timer from being called in the running pass, even
        // if its new expiry is already due.
        if (timer->state == TIMER_IDLE)
            timer_insert_by_expiry(set, timer);
        timer->state = TIMER_CHANGED;
    }
}

// Adds delay to at, or to the present time when at is null: at {100, 0} with delay {0, 1500000}
// gives {101, 500000}. The public callers make sure that at least one of the two is given.
hal_error timer_expiry_from(const hal_event_loop* loop, const hal_utime* at, const hal_utime* delay, hal_utime* out)
{
    hal_error result = HAL_ERROR_SUCCESS;
    int64_t base = 0;
    if (at != nullptr)
        base = to_micros(*at);
    else
        result = loop_now(loop, &base);
    if (result == HAL_ERROR_SUCCESS)
        *out = from_micros(base + (delay != nullptr ? to_micros(*delay) : 0));
    return result;
}

// A given first time is taken as it is, even one in the past, which is then due in the next timer
// stage; without one the first call comes a full period from now.
hal_error timer_first_expiry(const hal_event_loop* loop, const hal_utime* first, const hal_utime& period,
                             hal_utime* out)
{
    hal_error result = HAL_ERROR_SUCCESS;
    if (first != nullptr)
        *out = from_micros(to_micros(*first));
    else
        result = timer_expiry_from(loop, nullptr, &period, out);
    return result;
}

void fire_single(hal_timer_event* timer)
{
    timer->fn(HAL_EVENT_LOOP_CAUSE_RUN, timer);
    // A timer that is not reusable is marked for removal whatever its callback did with it, so
    // re-arming it from there does not keep it alive. Reading the timer after the callback works
    // because removal during the stage just marks it.
    if ((timer->flags & kTimerReusable) == 0)
        timer->state = TIMER_REMOVED;
    else if (timer->state == TIMER_SCHEDULED)
        timer_make_idle(timer);
}

// Calls a due recurring timer once per period owed. With period 10, expiry 100 and time 135 it
// owes 35 / 10 + 1 = 4 calls, for 100, 110, 120 and 130, and ends with expiry 140. The timer waits
// in the delayed list meanwhile, as its place in the scheduled list no longer fits.
uint32_t fire_recurring(hal_timer_event* timer, hal_list* delayed, int64_t now)
{
    uint32_t calls = 0;
    timer->state = TIMER_RUNNING;
    hal_list_insert_tail(delayed, &timer->node);
    int64_t period = to_micros(timer->period);
    int64_t owed = (now - to_micros(timer->expiry)) / period + 1;
    // A timer too far behind skips to its latest due time and is called once. With period 10,
    // expiry 100 and time 200 it owes 11 calls; the expiry becomes 200, and after the one call
    // 210, which keeps the original rhythm.
    if (owed > kCatchUpLimit)
        timer->expiry = from_micros(to_micros(timer->expiry) + (owed - 1) * period);
    do {
        timer->fn(HAL_EVENT_LOOP_CAUSE_RUN, timer);
        calls += 1;
        // Also after the callback re-armed it: the new first expiry is then one period later.
        timer->expiry = from_micros(to_micros(timer->expiry) + to_micros(timer->period));
    } while (timer->state == TIMER_RUNNING && to_micros(timer->expiry) <= now && calls < kCatchUpLimit);
    return calls;
}

// Applies what callbacks asked for during the walk. Timers to be re-sorted are first gathered in
// delayed and put back afterwards, because their new expiries are out of place in the list and
// would mislead the search for an insertion point. No callbacks run here, so the states cannot
// change underneath.
hal_error finish_timers(timer_set* set, hal_list* delayed)
{
    hal_error result = HAL_ERROR_SUCCESS;
    hal_list_node* next = nullptr;
    for (hal_list_node* node = set->list.head; node != nullptr; node = next) {
        next = node->next;
        hal_timer_event* timer = timer_of(node);
        if (timer->state == TIMER_ADDED) {
            timer->state = TIMER_SCHEDULED;
        } else if (timer->state == TIMER_REMOVED) {
            timer_free(timer);
        } else if (timer->state == TIMER_STOPPING) {
            timer_make_idle(timer);
        } else if (timer->state == TIMER_CHANGED || timer->state == TIMER_RUNNING) {
            // fire_recurring moves a running timer to the delayed list, so finding one here means
            // the lists and states disagree; it is reported but still scheduled again.
            if (timer->state == TIMER_RUNNING)
                result = HAL_ERROR_INVALIDSTATE;
            hal_list_insert_tail(delayed, node);
        }
    }
    while (delayed->head != nullptr) {
        hal_timer_event* timer = timer_of(delayed->head);
        hal_list_remove(&timer->node);
        if (timer->state == TIMER_REMOVED) {
            timer_free(timer);
        } else if (timer->state == TIMER_STOPPING) {
            timer_make_idle(timer);
        } else {
            if (timer->state != TIMER_RUNNING && timer->state != TIMER_CHANGED)
                result = HAL_ERROR_INVALIDSTATE;
            timer->state = TIMER_SCHEDULED;
            timer_insert_by_expiry(set, timer);
        }
    }
    return result;
}

// Works with the one time taken at the start of the pass, so a timer that falls due while
// callbacks run waits for the next pass. The delayed list lives on the stack and must be emptied
// by finish_timers before the return.
hal_error run_timers(hal_event_loop* loop, int64_t now, hal_event_loop_statistics* stats)
{
    timer_set* set = &loop->timers;
    hal_list delayed;
    hal_list_init(&delayed);
    set->processing = true;
    hal_list_node* next = nullptr;
    for (hal_list_node* node = set->list.head; node != nullptr; node = next) {
        // Taken before the call, as firing may move this timer to the delayed or idle list and its
        // links then lead elsewhere.
        next = node->next;
        hal_timer_event* timer = timer_of(node);
        // Timers changed in this stage are skipped before the expiry test: their new
        // expiry may be out of order until the stage ends, and must not end the walk.
        if (timer->state != TIMER_SCHEDULED)
            continue;
        if (to_micros(timer->expiry) > now)
            break;
        uint32_t calls = 1;
        if (utime_is_zero(timer->period))
            fire_single(timer);
        else
            calls = fire_recurring(timer, &delayed, now);
        stats->timer += calls;
        stats->total += calls;
    }
    hal_error result = finish_timers(set, &delayed);
    set->processing = false;
    return result;
}

// ---- polls ----

hal_poll_event* poll_of(const hal_list_node* node)
{
    return static_cast<hal_poll_event*>(node->record);
}

void poll_free(hal_poll_event* poll)
{
    hal_list_remove(&poll->node);
    delete poll;
}

// Calls the polls in the order they were added and sets up their deadlines for the wait that
// follows. A clock failure ends the calls early, but the second walk still frees removed polls and
// resets the rest.
hal_error run_polls(hal_event_loop* loop, hal_event_loop_statistics* stats)
{
    hal_error result = HAL_ERROR_SUCCESS;
    poll_set* set = &loop->polls;
    set->processing = true;
    hal_list_node* next = nullptr;
    for (hal_list_node* node = set->list.head; node != nullptr && result == HAL_ERROR_SUCCESS; node = next) {
        next = node->next;
        hal_poll_event* poll = poll_of(node);
        if (poll->state != POLL_ACTIVE)
            continue;
        poll->state = POLL_CALLED;
        // Cleared before the call so that a deadline lasts for one wait; a callback that needs
        // another has to set it again or use a delay.
        poll->deadline = HAL_UTIME_ZERO;
        poll->fn(HAL_EVENT_LOOP_CAUSE_RUN, poll);
        stats->poll += 1;
        stats->total += 1;
        // A deadline set by the callback itself takes precedence over the standing delay.
        if (poll->deadline.seconds == 0 && !utime_is_zero(poll->delay)) {
            int64_t now = 0;
            result = loop_now(loop, &now);
            if (result == HAL_ERROR_SUCCESS)
                poll->deadline = from_micros(now + to_micros(poll->delay));
        }
    }
    for (hal_list_node* node = set->list.head; node != nullptr; node = next) {
        next = node->next;
        hal_poll_event* poll = poll_of(node);
        if (poll->state == POLL_REMOVED)
            poll_free(poll);
        else
            poll->state = POLL_ACTIVE;
    }
    set->processing = false;
    return result;
}

// ---- sockets ----

socket_event* socket_of(const hal_list_node* node)
{
    return static_cast<socket_event*>(node->record);
}

// Clears the select bit and the by_fd entry along with the registration; a leftover in either
// would make select watch a descriptor nobody handles or lead a later update to freed memory.
void socket_free(socket_event* event)
{
    socket_set* set = event->set;
    hal_list_remove(&event->node);
    FD_CLR(event->fd, &set->fds[event->type]);
    set->by_fd[event->type][event->fd] = nullptr;
    delete event;
}

// The caller has checked that fd is within the select range and that the pair of type and fd has
// no registration; a second one would overwrite the by_fd entry of the first.
hal_error socket_register(socket_set* set, int fd, uint32_t type, hal_socket_event_fn fn, void* user)
{
    hal_error result = HAL_ERROR_SUCCESS;
    socket_event* event = new (std::nothrow) socket_event{};
    if (event == nullptr) {
        result = HAL_ERROR_NOMEMORY;
    } else {
        event->set = set;
        event->fd = fd;
        event->type = type;
        event->fn = fn;
        event->user = user;
        // Keeps a registration made by a socket callback out of the running dispatch: the ready
        // bit could stem from an earlier use of the same descriptor number.
        event->state = set->processing ? SOCKET_ADDED : SOCKET_ACTIVE;
        hal_list_node_init(&event->node, event);
        hal_list_insert_tail(&set->lists[type], &event->node);
        FD_SET(fd, &set->fds[type]);
        set->by_fd[type][fd] = event;
        if (set->nfds[type] < fd + 1)
            set->nfds[type] = fd + 1;
    }
    return result;
}

// Goes through reads, then writes, then exceptions. State is tested right before each call, so a
// read callback that removes the write registration of its descriptor prevents that call in the
// same pass.
void dispatch_sockets(socket_set* set, fd_set* ready, hal_event_loop_statistics* stats)
{
    uint32_t* counters[HAL_SOCKET_EVENT_TYPE_COUNT] = {&stats->socket_read, &stats->socket_write,
                                                       &stats->socket_exception};
    set->processing = true;
    for (uint32_t type = 0; type < HAL_SOCKET_EVENT_TYPE_COUNT; ++type) {
        hal_list_node* next = nullptr;
        for (hal_list_node* node = set->lists[type].head; node != nullptr; node = next) {
            next = node->next;
            socket_event* event = socket_of(node);
            if (event->state != SOCKET_ACTIVE || !FD_ISSET(event->fd, &ready[type]))
                continue;
            event->fn(HAL_EVENT_LOOP_CAUSE_RUN, event->fd, type, event->user);
            *counters[type] += 1;
            stats->total += 1;
        }
    }
    set->processing = false;
}

// Runs after the processing flag is cleared, which is fine because it calls no callbacks. Added
// and revived registrations become active here.
void finish_sockets(socket_set* set)
{
    for (uint32_t type = 0; type < HAL_SOCKET_EVENT_TYPE_COUNT; ++type) {
        hal_list_node* next = nullptr;
        for (hal_list_node* node = set->lists[type].head; node != nullptr; node = next) {
            next = node->next;
            socket_event* event = socket_of(node);
            if (event->state == SOCKET_REMOVING)
                socket_free(event);
            else
                event->state = SOCKET_ACTIVE;
        }
    }
}

// wait_limit none: do not wait at all.
hal_error run_sockets(hal_event_loop* loop, const int64_t* wait_limit, hal_event_loop_statistics* stats)
{
    hal_error result = HAL_ERROR_SUCCESS;
    socket_set* set = &loop->sockets;
    fd_set ready[HAL_SOCKET_EVENT_TYPE_COUNT];
    int nfds = 0;
    for (uint32_t type = 0; type < HAL_SOCKET_EVENT_TYPE_COUNT; ++type) {
        // select overwrites the sets it is given, so it gets copies and the master sets keep their
        // registrations.
        ready[type] = set->fds[type];
        if (set->nfds[type] > nfds)
            nfds = set->nfds[type];
    }
    int64_t timeout = 0;
    if (wait_limit != nullptr) {
        int64_t now = 0;
        result = loop_now(loop, &now);
        // The limit is an absolute time; one that has passed, including the 0 that wait_limit_of
        // gives for queued entries, leaves the timeout at 0.
        if (result == HAL_ERROR_SUCCESS && *wait_limit > now)
            timeout = *wait_limit - now;
        // select and nanosleep take at most what a 32-bit time_t holds.
        if (timeout > int64_t(INT32_MAX) * kMicrosPerSecond)
            timeout = int64_t(INT32_MAX) * kMicrosPerSecond;
    }
    // Without a registration so far there is nothing for select to watch, and the wait goes
    // through the sleep function. As nfds is not lowered, a loop that once had a socket stays with
    // select, which waits just as well on empty sets.
    if (result == HAL_ERROR_SUCCESS && nfds == 0) {
        result = loop_sleep(loop, timeout);
    } else if (result == HAL_ERROR_SUCCESS) {
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(timeout / kMicrosPerSecond);
        tv.tv_usec = static_cast<suseconds_t>(timeout % kMicrosPerSecond);
        int count = loop_select(loop, nfds, &ready[HAL_SOCKET_EVENT_READ], &ready[HAL_SOCKET_EVENT_WRITE],
                                &ready[HAL_SOCKET_EVENT_EXCEPTION], &tv);
        // After a failure the contents of the sets are undefined, so nothing is dispatched. A
        // signal shows up here as INTERRUPTED.
        if (count < 0)
            result = hal_error_get_last();
        else if (count > 0)
            dispatch_sockets(set, ready, stats);
        finish_sockets(set);
    }
    return result;
}

// ---- post-processing ----

uint32_t postproc_id(const postproc_queue* queue, const postproc_array* array, uint32_t index)
{
    return (index + 1) | (array == &queue->b ? kPostprocArrayB : 0);
}

// Makes room for one more entry in the main array.
hal_error postproc_reserve(postproc_queue* queue)
{
    hal_error result = HAL_ERROR_SUCCESS;
    postproc_array* array = queue->main;
    if (array->entries == nullptr) {
        // An array is allocated when first used, at the larger of the two capacities, so it starts
        // at the size its partner has already needed.
        uint32_t capacity = queue->a.capacity > queue->b.capacity ? queue->a.capacity : queue->b.capacity;
        array->entries = static_cast<postproc_entry*>(std::calloc(capacity, sizeof(postproc_entry)));
        if (array->entries == nullptr)
            result = HAL_ERROR_NOMEMORY;
        else
            array->capacity = capacity;
    } else if (array->length == array->capacity) {
        uint32_t capacity = array->capacity * 2;
        void* grown = nullptr;
        // At the largest capacity grown stays null, and the limit is reported as NOMEMORY just
        // like a failed realloc. In both cases the old block and its entries remain valid.
        if (array->capacity < kPostprocMaxCapacity)
            grown = std::realloc(array->entries, size_t(capacity) * sizeof(postproc_entry));
        if (grown == nullptr) {
            result = HAL_ERROR_NOMEMORY;
        } else {
            array->entries = static_cast<postproc_entry*>(grown);
            for (uint32_t index = array->capacity; index < capacity; ++index)
                array->entries[index] = postproc_entry{};
            array->capacity = capacity;
        }
    }
    return result;
}

// Runs what was queued before the swap, with cause telling the callback whether this is a normal
// pass or the deletion of the loop.
void run_postproc(hal_event_loop* loop, uint32_t cause, hal_event_loop_statistics* stats)
{
    postproc_queue* queue = &loop->postproc;
    postproc_array* array = queue->main;
    if (array->length > 0) {
        // Entries queued by the callbacks below go into the other array and wait for the next pass.
        queue->main = queue->other;
        queue->other = array;
        uint32_t length = array->length;
        for (uint32_t index = 0; index < length; ++index) {
            // A callback may remove entries of this array, its own included, so the call works on
            // a copy, and blank entries are passed over.
            postproc_entry entry = array->entries[index];
            if (entry.fn == nullptr)
                continue;
            entry.fn(cause, loop, postproc_id(queue, array, index), entry.user);
            array->entries[index] = postproc_entry{};
            stats->postproc += 1;
            stats->total += 1;
        }
        // Reset after the walk and not before, since hal_event_loop_postproc_remove checks ids
        // against the length and must still find the entries yet to run.
        array->length = 0;
    }
}

// Finds the earliest moment at which the loop has to wake. At time 100 s with max_wait 5 s the
// limit is 105 s; a timer due at 103 s and a poll deadline of 102 s bring it to 102 s. As now
// dates from the start of the pass, time spent in callbacks shortens the wait.
int64_t wait_limit_of(const hal_event_loop* loop, int64_t now, const hal_utime* max_wait)
{
    int64_t limit = now + (max_wait != nullptr ? to_micros(*max_wait) : kDefaultWaitMicros);
    if (max_wait != nullptr && to_micros(*max_wait) < 0)
        limit = now;
    // The head stands for all timers because the list is kept by expiry; polls are kept in order
    // of arrival and have to be searched in full.
    const hal_list_node* head = loop->timers.list.head;
    if (head != nullptr && to_micros(timer_of(head)->expiry) < limit)
        limit = to_micros(timer_of(head)->expiry);
    for (const hal_list_node* node = loop->polls.list.head; node != nullptr; node = node->next) {
        const hal_poll_event* poll = poll_of(node);
        if (poll->deadline.seconds > 0 && to_micros(poll->deadline) < limit)
            limit = to_micros(poll->deadline);
    }
    // Entries queued for the next pass must not wait behind a blocking select.
    if (loop->postproc.main->length > 0)
        limit = 0;
    return limit;
}

// Frees without calling callbacks, so owners are not told and must drop their pointers themselves.
// It takes the list heads directly and must not run while a stage is walking a list.
void free_all_events(hal_event_loop* loop)
{
    while (loop->timers.list.head != nullptr)
        timer_free(timer_of(loop->timers.list.head));
    while (loop->timers.idle.head != nullptr)
        timer_free(timer_of(loop->timers.idle.head));
    while (loop->polls.list.head != nullptr)
        poll_free(poll_of(loop->polls.list.head));
    for (uint32_t type = 0; type < HAL_SOCKET_EVENT_TYPE_COUNT; ++type) {
        while (loop->sockets.lists[type].head != nullptr)
            socket_free(socket_of(loop->sockets.lists[type].head));
    }
}

} // namespace

// ---- loop ----

hal_error hal_event_loop_new(hal_event_loop** out)
{
    if (out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    // The braces zero the whole structure: null array entries, no installed clock and cleared
    // flags are what the rest of the code takes as the starting state.
    hal_event_loop* loop = new (std::nothrow) hal_event_loop{};
    if (loop == nullptr) {
        result = HAL_ERROR_NOMEMORY;
    } else {
        loop->timers.loop = loop;
        hal_list_init(&loop->timers.list);
        hal_list_init(&loop->timers.idle);
        loop->polls.loop = loop;
        hal_list_init(&loop->polls.list);
        for (uint32_t type = 0; type < HAL_SOCKET_EVENT_TYPE_COUNT; ++type) {
            hal_list_init(&loop->sockets.lists[type]);
            FD_ZERO(&loop->sockets.fds[type]);
        }
        // Just the size is set here; postproc_reserve allocates the entries on first use.
        loop->postproc.a.capacity = kPostprocInitialCapacity;
        loop->postproc.b.capacity = kPostprocInitialCapacity;
        loop->postproc.main = &loop->postproc.a;
        loop->postproc.other = &loop->postproc.b;
    }
    *out = loop;
    return result;
}

// One pass of the loop. A stage that fails ends the pass and skips the later stages, but timers
// and polls keep what was done, and queued entries stay for the next pass. Statistics are cleared
// first and then count the calls made in this pass, also when it fails.
hal_error hal_event_loop_process(hal_event_loop* loop, const hal_utime* max_wait,
                                 hal_event_loop_statistics* statistics)
{
    if (loop == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (loop->processing || loop->deleting)
        return HAL_ERROR_INVALIDSTATE;
    // {-1, 1000000} carries up to 0 seconds and is accepted, as is {0, -1}, which then waits no
    // time; {-1, 0} is refused.
    if (max_wait != nullptr && normalised_seconds(*max_wait) < 0)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_event_loop_statistics local{};
    hal_event_loop_statistics* stats = statistics != nullptr ? statistics : &local;
    *stats = hal_event_loop_statistics{};
    int64_t now = 0;
    hal_error result = loop_now(loop, &now);
    loop->processing = true;
    if (result == HAL_ERROR_SUCCESS)
        result = run_timers(loop, now, stats);
    if (result == HAL_ERROR_SUCCESS)
        result = run_polls(loop, stats);
    if (result == HAL_ERROR_SUCCESS) {
        int64_t limit = wait_limit_of(loop, now, max_wait);
        result = run_sockets(loop, &limit, stats);
    }
    if (result == HAL_ERROR_SUCCESS)
        run_postproc(loop, HAL_EVENT_LOOP_CAUSE_RUN, stats);
    loop->processing = false;
    return result;
}

// Looks at the sockets without waiting and leaves timers, polls and the queue alone; entries
// queued by the socket callbacks run in the next full pass.
hal_error hal_event_loop_process_sockets(hal_event_loop* loop, hal_event_loop_statistics* statistics)
{
    if (loop == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (loop->processing || loop->deleting)
        return HAL_ERROR_INVALIDSTATE;
    hal_event_loop_statistics local{};
    hal_event_loop_statistics* stats = statistics != nullptr ? statistics : &local;
    *stats = hal_event_loop_statistics{};
    loop->processing = true;
    hal_error result = run_sockets(loop, nullptr, stats);
    loop->processing = false;
    return result;
}

// Reads the system clock even if a loop has its own; use hal_event_loop_time for times to compare
// with that loop's timers.
hal_error hal_event_loop_get_time(hal_utime* out)
{
    if (out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    return system_now(out);
}

hal_error hal_event_loop_time(hal_event_loop* loop, hal_utime* out)
{
    if (loop == nullptr || out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    int64_t now = 0;
    hal_error result = loop_now(loop, &now);
    if (result == HAL_ERROR_SUCCESS)
        *out = from_micros(now);
    return result;
}

// Takes a copy of the structure, but what its user pointer refers to must outlive its use.
// Functions left null fall back to the system one by one. Times already stored are not converted,
// so install a clock before scheduling events.
hal_error hal_event_loop_set_clock(hal_event_loop* loop, const hal_event_loop_clock* clock)
{
    if (loop == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    loop->clock = clock != nullptr ? *clock : hal_event_loop_clock{};
    return HAL_ERROR_SUCCESS;
}

// ---- timers ----

hal_error hal_event_loop_timer_add_single(hal_event_loop* loop, hal_timer_event_fn fn, const hal_utime* at,
                                          const hal_utime* delay, void* user, hal_timer_event** out)
{
    if (loop == nullptr || fn == nullptr || out == nullptr || (at == nullptr && delay == nullptr))
        return HAL_ERROR_INVALIDPARAMETER;
    if (loop->deleting)
        return HAL_ERROR_INVALIDSTATE;
    hal_utime expiry{};
    hal_timer_event* timer = nullptr;
    hal_error result = timer_expiry_from(loop, at, delay, &expiry);
    if (result == HAL_ERROR_SUCCESS)
        result = timer_new(loop, fn, user, 0, &timer);
    if (result == HAL_ERROR_SUCCESS) {
        timer->expiry = expiry;
        // Lets a timer callback add timers that are due at once without the same walk calling
        // them, which could otherwise go on without end.
        timer->state = loop->timers.processing ? TIMER_ADDED : TIMER_SCHEDULED;
        timer_insert_by_expiry(&loop->timers, timer);
    }
    *out = timer;
    return result;
}

hal_error hal_event_loop_timer_add_recurring(hal_event_loop* loop, hal_timer_event_fn fn, const hal_utime* first,
                                             const hal_utime* period, void* user, hal_timer_event** out)
{
    // A period of zero has to be refused: it is the mark of a single timer and would be a divisor
    // in fire_recurring.
    if (loop == nullptr || fn == nullptr || period == nullptr || out == nullptr || to_micros(*period) <= 0)
        return HAL_ERROR_INVALIDPARAMETER;
    if (loop->deleting)
        return HAL_ERROR_INVALIDSTATE;
    hal_utime expiry{};
    hal_timer_event* timer = nullptr;
    hal_utime normalised_period = from_micros(to_micros(*period));
    hal_error result = timer_first_expiry(loop, first, normalised_period, &expiry);
    if (result == HAL_ERROR_SUCCESS)
        result = timer_new(loop, fn, user, 0, &timer);
    if (result == HAL_ERROR_SUCCESS) {
        timer->expiry = expiry;
        timer->period = normalised_period;
        timer->state = loop->timers.processing ? TIMER_ADDED : TIMER_SCHEDULED;
        timer_insert_by_expiry(&loop->timers, timer);
    }
    *out = timer;
    return result;
}

// Makes a timer that survives its firing. It lies idle until one of the update functions schedules
// it, and it stays allocated until it is removed or the loop is deleted.
hal_error hal_event_loop_timer_alloc(hal_event_loop* loop, hal_timer_event_fn fn, void* user,
                                     hal_timer_event** out)
{
    if (loop == nullptr || fn == nullptr || out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (loop->deleting)
        return HAL_ERROR_INVALIDSTATE;
    hal_error result = timer_new(loop, fn, user, kTimerReusable, out);
    if (result == HAL_ERROR_SUCCESS)
        timer_make_idle(*out);
    return result;
}

// Sets the period to zero, so a recurring timer becomes a single one; unless it is reusable it is
// then freed after its next call.
hal_error hal_timer_event_update_single(hal_timer_event* event, const hal_utime* at, const hal_utime* delay)
{
    if (event == nullptr || (at == nullptr && delay == nullptr))
        return HAL_ERROR_INVALIDPARAMETER;
    // A removed timer is freed at the end of the stage whatever happens to it now.
    if (event->state == TIMER_REMOVED)
        return HAL_ERROR_INVALIDSTATE;
    hal_utime expiry{};
    hal_error result = timer_expiry_from(event->set->loop, at, delay, &expiry);
    if (result == HAL_ERROR_SUCCESS)
        timer_reschedule(event, expiry, HAL_UTIME_ZERO);
    return result;
}

// Works on single timers too: with a period set, a timer that would have been freed after firing
// goes on until it is removed.
hal_error hal_timer_event_update_recurring(hal_timer_event* event, const hal_utime* first, const hal_utime* period)
{
    if (event == nullptr || period == nullptr || to_micros(*period) <= 0)
        return HAL_ERROR_INVALIDPARAMETER;
    if (event->state == TIMER_REMOVED)
        return HAL_ERROR_INVALIDSTATE;
    hal_utime expiry{};
    hal_utime normalised_period = from_micros(to_micros(*period));
    hal_error result = timer_first_expiry(event->set->loop, first, normalised_period, &expiry);
    if (result == HAL_ERROR_SUCCESS)
        timer_reschedule(event, expiry, normalised_period);
    return result;
}

// Meant for reusable timers, as others have no idle state to go to and must be removed instead. A
// stop made during the timer stage can still be undone by an update before the stage ends, since
// that replaces the STOPPING state.
hal_error hal_timer_event_stop(hal_timer_event* event)
{
    if (event == nullptr || (event->flags & kTimerReusable) == 0)
        return HAL_ERROR_INVALIDPARAMETER;
    if (event->state == TIMER_REMOVED)
        return HAL_ERROR_INVALIDSTATE;
    if (event->state == TIMER_IDLE || event->state == TIMER_STOPPING) {
        // Already idle or on its way there.
    } else if (event->set->processing) {
        event->state = TIMER_STOPPING;
    } else {
        timer_make_idle(event);
    }
    return HAL_ERROR_SUCCESS;
}

// A repeated removal within one timer stage is harmless because the timer still exists until the
// stage ends; after that, or outside the stage, the pointer is dead with the first call.
hal_error hal_timer_event_remove(hal_timer_event* event)
{
    if (event == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // An idle timer lies in no list the walk uses, so it can go at once.
    if (event->state == TIMER_REMOVED) {
        // Removed earlier in this stage.
    } else if (event->set->processing && event->state != TIMER_IDLE) {
        event->state = TIMER_REMOVED;
    } else {
        timer_free(event);
    }
    return HAL_ERROR_SUCCESS;
}

void* hal_timer_event_user(const hal_timer_event* event)
{
    return event != nullptr ? event->user : nullptr;
}

hal_error hal_timer_event_set_user(hal_timer_event* event, void* user)
{
    if (event == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    event->user = user;
    return HAL_ERROR_SUCCESS;
}

// Points into the timer itself, so the value changes when the timer fires or is updated, and the
// pointer is good no longer than the timer.
const hal_utime* hal_timer_event_time(const hal_timer_event* event)
{
    if (event == nullptr || event->state == TIMER_IDLE || event->state == TIMER_STOPPING)
        return nullptr;
    return &event->expiry;
}

// ---- polls ----

hal_error hal_event_loop_poll_add(hal_event_loop* loop, hal_poll_event_fn fn, void* user, hal_poll_event** out)
{
    if (loop == nullptr || fn == nullptr || out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (loop->deleting)
        return HAL_ERROR_INVALIDSTATE;
    hal_error result = HAL_ERROR_SUCCESS;
    hal_poll_event* poll = new (std::nothrow) hal_poll_event{};
    if (poll == nullptr) {
        result = HAL_ERROR_NOMEMORY;
    } else {
        poll->set = &loop->polls;
        poll->fn = fn;
        poll->user = user;
        // The poll joins at the tail, where a running walk will still meet it; ADDED makes that
        // walk pass it by.
        poll->state = loop->polls.processing ? POLL_ADDED : POLL_ACTIVE;
        hal_list_node_init(&poll->node, poll);
        hal_list_insert_tail(&loop->polls.list, &poll->node);
    }
    *out = poll;
    return result;
}

hal_error hal_poll_event_remove(hal_poll_event* event)
{
    if (event == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Within the poll stage the walk still needs the poll's node, so it is just marked and
    // run_polls frees it. A callback may thus remove its own poll.
    if (event->set->processing)
        event->state = POLL_REMOVED;
    else
        poll_free(event);
    return HAL_ERROR_SUCCESS;
}

// Takes an absolute time on the loop's clock, or null for none. It holds for the wait of the
// current pass when set from the poll's own callback, since run_polls clears it before the next
// call.
hal_error hal_poll_event_set_timeout(hal_poll_event* event, const hal_utime* deadline)
{
    if (event == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    event->deadline = deadline != nullptr ? from_micros(to_micros(*deadline)) : HAL_UTIME_ZERO;
    return HAL_ERROR_SUCCESS;
}

// Sets a deadline at once and has run_polls renew it after later calls. A null delay ends the
// renewal but leaves a deadline already set in place.
hal_error hal_poll_event_set_delay(hal_poll_event* event, const hal_utime* delay)
{
    if (event == nullptr || (delay != nullptr && delay->seconds <= 0 && delay->microseconds <= 0))
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    if (delay == nullptr) {
        event->delay = HAL_UTIME_ZERO;
    } else {
        int64_t now = 0;
        result = loop_now(event->set->loop, &now);
        if (result == HAL_ERROR_SUCCESS) {
            event->delay = *delay;
            event->deadline = from_micros(now + to_micros(*delay));
        }
    }
    return result;
}

void* hal_poll_event_user(const hal_poll_event* event)
{
    return event != nullptr ? event->user : nullptr;
}

hal_error hal_poll_event_set_user(hal_poll_event* event, void* user)
{
    if (event == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    event->user = user;
    return HAL_ERROR_SUCCESS;
}

const hal_utime* hal_poll_event_timeout(const hal_poll_event* event)
{
    if (event == nullptr || event->deadline.seconds == 0)
        return nullptr;
    return &event->deadline;
}

// ---- sockets ----

hal_error hal_event_loop_socket_update(hal_event_loop* loop, int fd, uint32_t type, hal_socket_event_fn fn,
                                       void* user, uint32_t mode)
{
    // Descriptors outside the select range would make FD_SET write outside the set.
    if (loop == nullptr || type >= HAL_SOCKET_EVENT_TYPE_COUNT || fd < 0 || fd >= FD_SETSIZE)
        return HAL_ERROR_INVALIDPARAMETER;
    if (loop->deleting)
        return HAL_ERROR_INVALIDSTATE;
    hal_error result = HAL_ERROR_SUCCESS;
    socket_set* set = &loop->sockets;
    socket_event* event = set->by_fd[type][fd];
    bool remove = mode == HAL_SOCKET_UPDATE_REMOVE || fn == nullptr;
    // An existing registration: ADD insists on a new one and fails, removal is put off during
    // dispatch, and otherwise the callback is replaced in place. A replacement counts at once, so
    // a socket still to be reached in this pass gets the new callback.
    if (event != nullptr && event->state != SOCKET_REMOVING) {
        if (mode == HAL_SOCKET_UPDATE_ADD) {
            result = HAL_ERROR_ALREADY;
        } else if (remove && set->processing) {
            event->state = SOCKET_REMOVING;
        } else if (remove) {
            socket_free(event);
        } else {
            event->fn = fn;
            event->user = user;
        }
    } else if (event != nullptr) {
        // Removed earlier in this socket stage: a new callback revives it for the next pass.
        if (mode == HAL_SOCKET_UPDATE_REMOVE) {
            result = HAL_ERROR_NOTFOUND;
        } else if (fn != nullptr) {
            // The select bit and the by_fd entry are still there because socket_free has not run
            // yet, so changing the state is enough to bring it back.
            event->fn = fn;
            event->user = user;
            event->state = SOCKET_ADDED;
        }
    } else if (mode == HAL_SOCKET_UPDATE_REMOVE) {
        result = HAL_ERROR_NOTFOUND;
    } else if (fn != nullptr) {
        // Reached for ADD and for plain updates alike. A null callback for an unknown descriptor
        // does nothing and reports success, unlike an explicit REMOVE.
        result = socket_register(set, fd, type, fn, user);
    }
    return result;
}

// ---- post-processing ----

hal_error hal_event_loop_postproc_add(hal_event_loop* loop, uint32_t* id, hal_event_loop_postproc_fn fn,
                                      void* user)
{
    if (loop == nullptr || fn == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (loop->deleting)
        return HAL_ERROR_INVALIDSTATE;
    postproc_queue* queue = &loop->postproc;
    if (queue->main->capacity == 0)
        return HAL_ERROR_NOTINITIALISED;
    hal_error result = postproc_reserve(queue);
    if (result == HAL_ERROR_SUCCESS) {
        postproc_array* array = queue->main;
        uint32_t index = array->length;
        array->entries[index] = postproc_entry{fn, user};
        array->length += 1;
        if (id != nullptr)
            *id = postproc_id(queue, array, index);
    }
    return result;
}

// Ids are used again once an array has been drained, so fn and user must match as well, which
// keeps an old id from cancelling somebody else's entry. The slot is blanked and not closed up, as
// the other ids depend on their index; it still counts in the length, so the next pass does not
// wait.
hal_error hal_event_loop_postproc_remove(hal_event_loop* loop, uint32_t id, hal_event_loop_postproc_fn fn,
                                         void* user)
{
    if (loop == nullptr || id == 0 || fn == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    postproc_queue* queue = &loop->postproc;
    if (queue->main->capacity == 0)
        return HAL_ERROR_NOTINITIALISED;
    hal_error result = HAL_ERROR_SUCCESS;
    postproc_array* array = (id & kPostprocArrayB) != 0 ? &queue->b : &queue->a;
    uint32_t number = id & ~kPostprocArrayB;
    // number 0 (id 0x80000000) names no entry; unsigned wrap makes it fail the length test.
    uint32_t index = number - 1;
    if (index >= array->length || array->entries[index].fn != fn || array->entries[index].user != user)
        result = HAL_ERROR_NOTFOUND;
    else
        array->entries[index] = postproc_entry{};
    return result;
}

// ---- teardown ----

hal_error hal_event_loop_delete(hal_event_loop* loop)
{
    if (loop == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (loop->processing || loop->deleting)
        return HAL_ERROR_INVALIDSTATE;
    loop->deleting = true;
    free_all_events(loop);
    hal_event_loop_statistics unused{};
    run_postproc(loop, HAL_EVENT_LOOP_CAUSE_DELETE, &unused);
    // Freed after the flush because run_postproc works inside these arrays.
    std::free(loop->postproc.b.entries);
    std::free(loop->postproc.a.entries);
    delete loop;
    return HAL_ERROR_SUCCESS;
}

// Also true when the queued entries have been removed again, since removal blanks a slot without
// lowering the length.
bool hal_event_loop_postproc_pending(const hal_event_loop* loop)
{
    return loop != nullptr && loop->postproc.main->length > 0;
}
