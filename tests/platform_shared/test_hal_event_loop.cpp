/*
 * Exercises the hal_event_loop through its C interface: timers, polls, sockets, queued
 * post-processing and the wait of a pass. The EventLoopTest fixture makes a loop, puts recording
 * fakes in place of its clock, sleep and select, and offers helpers that register Probe objects as
 * the users of callbacks. A test registers probes, moves clock.now, runs passes and compares the
 * journal, where callbacks write their names, with the expected order. Time is thus a plain
 * variable, while the descriptors are real and are polled without waiting. Recorded expiries are
 * microsecond offsets from kStart.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_loop_clock.h"
#include "hal_event_loop.h"

namespace {

using fake_loop_clock::kSecond;
using fake_loop_clock::ToMicros;
using fake_loop_clock::ToUtime;

// The fake clock starts here; expiries in the tests are offsets from it.
constexpr int64_t kStart = 1000 * kSecond;
constexpr hal_utime kOneSecond{1, 0};
// Post-processing ids of array B carry this bit.
constexpr uint32_t kB = 0x80000000u;

// Time stands still unless a test moves it; waits are recorded, never slept.
struct FakeClock : fake_loop_clock::Clock {
    // Starting at 1000 seconds instead of 0 leaves room for expiries in the past: the tests go
    // back as far as ten seconds before kStart without reaching negative times.
    FakeClock() : Clock{kStart} {}

    // Waits made without select land here and waits made through it land in select_timeouts, both
    // in microseconds, so the two lists also tell which way the loop took.
    std::vector<int64_t> sleeps;
    std::vector<int64_t> select_timeouts;
    hal_error sleep_result = HAL_ERROR_SUCCESS;
    // When not zero, fake_select fails with this errno without looking at the descriptors.
    int select_errno = 0;
};

// The loop's user pointer is the base, as fake_loop_clock::Now reads it.
FakeClock* recording_clock(void* user)
{
    // The cast goes back to the base first, because a void pointer may only be turned back into
    // the type it was made from; the step down to FakeClock comes after that.
    return static_cast<FakeClock*>(static_cast<fake_loop_clock::Clock*>(user));
}

hal_error fake_sleep(void* user, const hal_utime* duration)
{
    FakeClock* clock = recording_clock(user);
    // The clock is not moved on by the sleep. A pass that asked for two seconds still sees the old
    // time afterwards, until the test changes clock.now itself.
    clock->sleeps.push_back(ToMicros(*duration));
    return clock->sleep_result;
}

// Records the wait the loop asked for, then polls the real descriptors without waiting.
int fake_select(void* user, int nfds, fd_set* read, fd_set* write, fd_set* except, timeval* timeout)
{
    FakeClock* clock = recording_clock(user);
    // Recorded before the failure branch, so a select that is made to fail still counts as a wait.
    clock->select_timeouts.push_back(ToMicros(*timeout));
    if (clock->select_errno != 0) {
        errno = clock->select_errno;
        return -1;
    }
    // A zero time-out of its own makes the real select report readiness at once, and the loop's
    // timeval stays out of reach of Linux, which writes the remaining time back.
    timeval none{};
    return select(nfds, read, write, except, &none);
}

// Every callback writes its name into the journal, so a test can compare the order.
struct Probe {
    // Points at the journal of the test, shared by its probes and not owned, so entries of
    // different event kinds line up in one order.
    std::vector<std::string>* journal = nullptr;
    std::string name;
    // Optional. It runs after the call has been recorded, so it may remove or re-arm its own
    // event, and the size of times already includes the current call.
    std::function<void()> action;
    std::vector<int64_t> times; // timers: the expiry seen in each call, -1 for none
    // on_socket stores the descriptor here instead.
    std::vector<uint32_t> ids;  // post-processing: the id of each call
    std::vector<uint32_t> causes;
    // Lets an action reach its own event. The timer and poll helpers of the fixture fill these
    // pointers when they register the probe.
    hal_timer_event* timer = nullptr;
    hal_poll_event* poll = nullptr;
};

void on_timer(uint32_t cause, hal_timer_event* event)
{
    auto* probe = static_cast<Probe*>(hal_timer_event_user(event));
    // Set again here because a timer added directly through the C interface did not go through a
    // fixture helper.
    probe->timer = event;
    probe->causes.push_back(cause);
    probe->journal->push_back(probe->name);
    // Read before the action runs, since the action may re-arm or stop the timer. As -1 stands for
    // no time, an expiry of kStart - 1 would look the same; tests that compare times use other
    // offsets.
    const hal_utime* time = hal_timer_event_time(event);
    probe->times.push_back(time != nullptr ? ToMicros(*time) - kStart : -1);
    if (probe->action)
        probe->action();
}

void on_poll(uint32_t cause, hal_poll_event* event)
{
    auto* probe = static_cast<Probe*>(hal_poll_event_user(event));
    probe->causes.push_back(cause);
    probe->journal->push_back(probe->name);
    // A pass clears the deadline before calling a poll, so -1 is the normal reading here.
    const hal_utime* deadline = hal_poll_event_timeout(event);
    probe->times.push_back(deadline != nullptr ? ToMicros(*deadline) - kStart : -1);
    if (probe->action)
        probe->action();
}

// Indexed by the event type handed to the callback, so the order has to stay read, write,
// exception.
const char* const kTypeNames[] = {"read", "write", "exception"};

void on_socket(uint32_t cause, int fd, uint32_t type, void* user)
{
    auto* probe = static_cast<Probe*>(user);
    probe->causes.push_back(cause);
    probe->ids.push_back(static_cast<uint32_t>(fd));
    // The range check keeps an unexpected type from reading behind the three names; it shows up in
    // the journal as a question mark.
    probe->journal->push_back(probe->name + ":" + (type < 3 ? kTypeNames[type] : "?"));
    if (probe->action)
        probe->action();
}

void on_postproc(uint32_t cause, hal_event_loop*, uint32_t id, void* user)
{
    auto* probe = static_cast<Probe*>(user);
    probe->causes.push_back(cause);
    probe->ids.push_back(id);
    probe->journal->push_back(probe->name);
    if (probe->action)
        probe->action();
}

// Does nothing; what matters is that its address differs from on_postproc, which shows that
// cancelling compares the function too.
void other_postproc(uint32_t, hal_event_loop*, uint32_t, void*) {}

using Names = std::vector<std::string>;

// The members are public because the set-up functions in the WaitLimitCase table are free lambdas
// that work on an EventLoopTest from outside.
class EventLoopTest : public testing::Test {
public:
    void SetUp() override
    {
        ASSERT_EQ(hal_event_loop_new(&loop), HAL_ERROR_SUCCESS);
        // The clock is cast to its base before it becomes the void user pointer, which
        // recording_clock relies on when it casts back.
        hal_event_loop_clock hooks{fake_loop_clock::Now, fake_sleep, fake_select,
                                   static_cast<fake_loop_clock::Clock*>(&clock)};
        ASSERT_EQ(hal_event_loop_set_clock(loop, &hooks), HAL_ERROR_SUCCESS);
    }

    void TearDown() override
    {
        // The loop goes first, before the descriptors are closed and while probes and journal
        // still exist, because deleting it runs the callbacks of entries still queued. The pointer
        // is null if SetUp could not make a loop.
        if (loop != nullptr) {
            EXPECT_EQ(hal_event_loop_delete(loop), HAL_ERROR_SUCCESS);
        }
        for (int fd : fds)
            close(fd);
    }

    Probe* probe(const std::string& name, std::function<void()> action = {})
    {
        // The loop holds pointers to these probes. A deque keeps its elements in place when one is
        // added at the end; a vector would move them when it grows and leave those pointers
        // dangling.
        probes.push_back(Probe{});
        Probe* p = &probes.back();
        p->journal = &journal;
        p->name = name;
        p->action = std::move(action);
        return p;
    }

    // Gives an absolute time and no delay, so the expiry is exactly kStart + offset. A negative
    // offset makes a timer that is overdue from the start.
    hal_timer_event* single(Probe* p, int64_t offset)
    {
        hal_utime at = ToUtime(kStart + offset);
        hal_timer_event* event = nullptr;
        EXPECT_EQ(hal_event_loop_timer_add_single(loop, on_timer, &at, nullptr, p, &event), HAL_ERROR_SUCCESS);
        p->timer = event;
        return event;
    }

    // The value first is the offset of the first expiry itself; the period counts from there.
    hal_timer_event* recurring(Probe* p, int64_t first, int64_t period)
    {
        hal_utime at = ToUtime(kStart + first);
        hal_utime every = ToUtime(period);
        hal_timer_event* event = nullptr;
        EXPECT_EQ(hal_event_loop_timer_add_recurring(loop, on_timer, &at, &every, p, &event), HAL_ERROR_SUCCESS);
        p->timer = event;
        return event;
    }

    // Makes a timer without an expiry. It stays idle until it is updated, and unlike a plain
    // one-shot it can be stopped and armed again after firing.
    hal_timer_event* reusable(Probe* p)
    {
        hal_timer_event* event = nullptr;
        EXPECT_EQ(hal_event_loop_timer_alloc(loop, on_timer, p, &event), HAL_ERROR_SUCCESS);
        p->timer = event;
        return event;
    }

    hal_poll_event* poll(Probe* p)
    {
        hal_poll_event* event = nullptr;
        EXPECT_EQ(hal_event_loop_poll_add(loop, on_poll, p, &event), HAL_ERROR_SUCCESS);
        p->poll = event;
        return event;
    }

    // The returned id starts at 1 in a fresh queue array. Entries queued while post-processing
    // runs go to the other array, and their ids carry kB.
    uint32_t postproc(Probe* p)
    {
        uint32_t id = 0;
        EXPECT_EQ(hal_event_loop_postproc_add(loop, &id, on_postproc, p), HAL_ERROR_SUCCESS);
        return id;
    }

    // A connected pair; the first end has a byte waiting, so it is ready for reading.
    void readable_pair(int* ready, int* peer)
    {
        // Returns void because the ASSERT macros can be used only in void functions;
        // readable_socket wraps it for callers that want the descriptor as a value.
        int pair[2] = {-1, -1};
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        fds.push_back(pair[0]);
        fds.push_back(pair[1]);
        // The callbacks in these tests do not read this byte, so the descriptor is ready again in
        // later passes.
        ASSERT_EQ(write(pair[1], "x", 1), 1);
        *ready = pair[0];
        *peer = pair[1];
    }

    int readable_socket()
    {
        int ready = -1;
        int peer = -1;
        readable_pair(&ready, &peer);
        return ready;
    }

    // The default of zero asks for a pass that does not wait. Leaving out the limit altogether
    // takes a null pointer, which tests hand to hal_event_loop_process directly.
    hal_error pass(int64_t max_wait = 0, hal_event_loop_statistics* stats = nullptr)
    {
        hal_utime wait = ToUtime(max_wait);
        return hal_event_loop_process(loop, &wait, stats);
    }

    Names take_journal()
    {
        // The swap empties the member in place. Probes point at that member, so a new pass goes on
        // writing to it, and a later comparison sees the new calls alone.
        Names taken;
        taken.swap(journal);
        return taken;
    }

    hal_event_loop* loop = nullptr;
    FakeClock clock;
    std::vector<std::string> journal;
    std::deque<Probe> probes;
    std::vector<int> fds;
};

// ---- lifecycle ----

using EventLoopLifecycle = EventLoopTest;

TEST_F(EventLoopLifecycle, RefusesMissingArguments)
{
    hal_utime now{};
    EXPECT_EQ(hal_event_loop_new(nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_event_loop_delete(nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_event_loop_process(nullptr, nullptr, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_event_loop_process_sockets(nullptr, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_event_loop_get_time(nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_event_loop_time(nullptr, &now), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_event_loop_time(loop, nullptr), HAL_ERROR_INVALIDPARAMETER);
    // Here the null loop is the mistake. Null hooks on a valid loop are allowed and bring back the
    // system's clock.
    EXPECT_EQ(hal_event_loop_set_clock(nullptr, nullptr), HAL_ERROR_INVALIDPARAMETER);
}

struct WaitCase {
    hal_utime wait;
    hal_error expected;
    int64_t slept; // -1: nothing
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << "{" << c.wait.seconds << "," << c.wait.microseconds << "}"; }

class EventLoopMaxWait : public EventLoopTest, public testing::WithParamInterface<WaitCase> {};

// The wait is checked after carrying surplus microseconds into the seconds.
TEST_P(EventLoopMaxWait, NegativeSecondsAreRefused)
{
    EXPECT_EQ(hal_event_loop_process(loop, &GetParam().wait, nullptr), GetParam().expected);
    // A refused wait must end the pass before it gets to sleeping; an accepted one sleeps exactly
    // once, as nothing else is registered.
    if (GetParam().slept < 0) {
        EXPECT_TRUE(clock.sleeps.empty());
    } else {
        EXPECT_EQ(clock.sleeps, (std::vector<int64_t>{GetParam().slept}));
    }
}

// {-1, 2000000} carries two seconds and becomes 1 s, so it passes, while {-1, 999999} has nothing
// to carry and stays negative. {0, -1} has no negative seconds and counts as a wait of zero. {2,
// 1500000} becomes 3 s and 500000 microseconds.
INSTANTIATE_TEST_SUITE_P(Table, EventLoopMaxWait,
                         testing::Values(WaitCase{{-1, 0}, HAL_ERROR_INVALIDPARAMETER, -1},
                                         WaitCase{{-1, 999999}, HAL_ERROR_INVALIDPARAMETER, -1},
                                         WaitCase{{-1, 2000000}, HAL_ERROR_SUCCESS, 1 * kSecond},
                                         WaitCase{{0, -1}, HAL_ERROR_SUCCESS, 0},
                                         WaitCase{{0, 0}, HAL_ERROR_SUCCESS, 0},
                                         WaitCase{{2, 1500000}, HAL_ERROR_SUCCESS, 3500000}));

TEST_F(EventLoopLifecycle, DeleteFreesEventsUncalledAndFlushesQueueWithDeleteCause)
{
    // A second loop is used because the fixture deletes its own in TearDown, after the test body
    // could still look at the journal.
    hal_event_loop* own = nullptr;
    ASSERT_EQ(hal_event_loop_new(&own), HAL_ERROR_SUCCESS);
    Probe* timer = probe("timer");
    Probe* idle = probe("idle");
    Probe* poller = probe("poll");
    Probe* sock = probe("socket");
    Probe* first = probe("first");
    Probe* second = probe("second");
    hal_utime delay{0, 0};
    hal_timer_event* event = nullptr;
    ASSERT_EQ(hal_event_loop_timer_add_single(own, on_timer, nullptr, &delay, timer, &event), HAL_ERROR_SUCCESS);
    ASSERT_EQ(hal_event_loop_timer_alloc(own, on_timer, idle, &event), HAL_ERROR_SUCCESS);
    hal_poll_event* poll_event = nullptr;
    ASSERT_EQ(hal_event_loop_poll_add(own, on_poll, poller, &poll_event), HAL_ERROR_SUCCESS);
    ASSERT_EQ(hal_event_loop_socket_add(own, readable_socket(), HAL_SOCKET_EVENT_READ, on_socket, sock),
              HAL_ERROR_SUCCESS);
    uint32_t id1 = 0;
    uint32_t id2 = 0;
    ASSERT_EQ(hal_event_loop_postproc_add(own, &id1, on_postproc, first), HAL_ERROR_SUCCESS);
    ASSERT_EQ(hal_event_loop_postproc_add(own, &id2, on_postproc, second), HAL_ERROR_SUCCESS);

    EXPECT_EQ(hal_event_loop_delete(own), HAL_ERROR_SUCCESS);
    // The timer had a zero delay and the socket a byte waiting, so both were due. Their absence
    // shows that deleting does not run a last pass but calls just the queued entries, in order.
    EXPECT_EQ(journal, (Names{"first", "second"}));
    EXPECT_EQ(first->causes, (std::vector<uint32_t>{HAL_EVENT_LOOP_CAUSE_DELETE}));
    EXPECT_EQ(first->ids, (std::vector<uint32_t>{1}));
    EXPECT_EQ(second->ids, (std::vector<uint32_t>{2}));
}

TEST_F(EventLoopLifecycle, DeleteCallbacksCannotDeleteAgainOrRegister)
{
    hal_event_loop* own = nullptr;
    ASSERT_EQ(hal_event_loop_new(&own), HAL_ERROR_SUCCESS);
    std::vector<hal_error> results;
    // Runs while hal_event_loop_delete is flushing the queue. Anything accepted at this point
    // would be attached to a loop that is about to go away.
    Probe* p = probe("flush", [&] {
        hal_utime delay{1, 0};
        hal_timer_event* event = nullptr;
        hal_poll_event* poll_event = nullptr;
        results.push_back(hal_event_loop_delete(own));
        results.push_back(hal_event_loop_postproc_add(own, nullptr, other_postproc, nullptr));
        results.push_back(hal_event_loop_timer_add_single(own, on_timer, nullptr, &delay, nullptr, &event));
        results.push_back(hal_event_loop_poll_add(own, on_poll, nullptr, &poll_event));
        results.push_back(hal_event_loop_socket_add(own, 0, HAL_SOCKET_EVENT_READ, on_socket, nullptr));
        results.push_back(hal_event_loop_process(own, nullptr, nullptr));
    });
    ASSERT_EQ(hal_event_loop_postproc_add(own, nullptr, on_postproc, p), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_event_loop_delete(own), HAL_ERROR_SUCCESS);
    // Six calls were made and all six must report a wrong state; the outer delete still succeeds.
    EXPECT_EQ(results, (std::vector<hal_error>(6, HAL_ERROR_INVALIDSTATE)));
}

TEST_F(EventLoopLifecycle, DeleteAndReentryDuringEveryStageAreRefused)
{
    std::vector<hal_error> results;
    // The three entry points that would run or free the loop. The same lambda is handed to one
    // callback in each of the four stages.
    auto try_reenter = [&] {
        results.push_back(hal_event_loop_delete(loop));
        results.push_back(hal_event_loop_process(loop, nullptr, nullptr));
        results.push_back(hal_event_loop_process_sockets(loop, nullptr));
    };
    single(probe("timer", try_reenter), 0);
    poll(probe("poll", try_reenter));
    ASSERT_EQ(hal_event_loop_socket_add(loop, readable_socket(), HAL_SOCKET_EVENT_READ, on_socket,
                                        probe("socket", try_reenter)),
              HAL_ERROR_SUCCESS);
    postproc(probe("postproc", try_reenter));

    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal(), (Names{"timer", "poll", "socket:read", "postproc"}));
    // Three calls in four stages make twelve refusals.
    EXPECT_EQ(results, (std::vector<hal_error>(12, HAL_ERROR_INVALIDSTATE)));
    // The loop is still whole: the next pass runs normally.
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    // The timer was a one-shot and the queue entry has been used up; the poll stays registered and
    // the socket is still readable.
    EXPECT_EQ(take_journal(), (Names{"poll", "socket:read"}));
}

// ---- clock ----

TEST(EventLoopClock, GetTimeReadsTheMonotonicClock)
{
    timespec before{};
    timespec after{};
    hal_utime now{};
    ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &before), 0);
    ASSERT_EQ(hal_event_loop_get_time(&now), HAL_ERROR_SUCCESS);
    ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &after), 0);
    // The reading of the loop is bracketed by two direct ones. Both bounds cut nanoseconds down to
    // microseconds, so the upper check could fail if the loop's value were rounded up instead.
    int64_t low = int64_t(before.tv_sec) * kSecond + before.tv_nsec / 1000;
    int64_t high = int64_t(after.tv_sec) * kSecond + after.tv_nsec / 1000;
    EXPECT_GE(ToMicros(now), low);
    EXPECT_LE(ToMicros(now), high);
    EXPECT_GE(now.microseconds, 0);
    EXPECT_LE(now.microseconds, 999999);
}

TEST_F(EventLoopTest, LoopTimeFollowsReplacedClockUntilRestored)
{
    hal_utime now{};
    clock.now = kStart + 1500000;
    ASSERT_EQ(hal_event_loop_time(loop, &now), HAL_ERROR_SUCCESS);
    // 1000 s for kStart plus 1.5 s gives 1001 s and 500000 microseconds.
    EXPECT_EQ(now.seconds, 1001);
    EXPECT_EQ(now.microseconds, 500000);

    ASSERT_EQ(hal_event_loop_set_clock(loop, nullptr), HAL_ERROR_SUCCESS);
    hal_utime monotonic{};
    ASSERT_EQ(hal_event_loop_get_time(&monotonic), HAL_ERROR_SUCCESS);
    ASSERT_EQ(hal_event_loop_time(loop, &now), HAL_ERROR_SUCCESS);
    // The monotonic clock was read first, so a loop that is back on it can only show the same or a
    // later time.
    EXPECT_GE(ToMicros(now), ToMicros(monotonic));
}

// With the system's clock and waits: a timer due now fires in a pass that does not wait.
TEST(EventLoopRealClock, DueTimerFiresWithoutWaiting)
{
    hal_event_loop* loop = nullptr;
    ASSERT_EQ(hal_event_loop_new(&loop), HAL_ERROR_SUCCESS);
    std::vector<std::string> journal;
    // This test has no fixture, so the probe is filled by hand. The times that on_timer records
    // are offsets from the fake start and mean nothing with the real clock; just the journal is
    // compared.
    Probe p;
    p.journal = &journal;
    p.name = "now";
    hal_utime zero{0, 0};
    hal_timer_event* event = nullptr;
    // The expiry is the time of this call. The monotonic clock does not run backwards, so the pass
    // below finds the timer due without any margin.
    ASSERT_EQ(hal_event_loop_timer_add_single(loop, on_timer, nullptr, &zero, &p, &event), HAL_ERROR_SUCCESS);
    hal_event_loop_statistics stats{};
    EXPECT_EQ(hal_event_loop_process(loop, &zero, &stats), HAL_ERROR_SUCCESS);
    EXPECT_EQ(journal, (std::vector<std::string>{"now"}));
    EXPECT_EQ(stats.timer, 1u);
    EXPECT_EQ(hal_event_loop_delete(loop), HAL_ERROR_SUCCESS);
}

// ---- timers: order of firing ----

struct OrderCase {
    const char* name;
    std::vector<std::pair<std::string, int64_t>> timers; // name and expiry offset, in the order added
    std::vector<std::string> fired;                      // in the pass at the start time
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class EventLoopTimerOrder : public EventLoopTest, public testing::WithParamInterface<OrderCase> {};

TEST_P(EventLoopTimerOrder, DueTimersFireByExpiryThenInsertionOrder)
{
    // Added in table order and followed by one pass at kStart: offset 0 is exactly due, and offset
    // 1, a microsecond later, is not. Timers that are not due stay registered until TearDown.
    for (const auto& [name, offset] : GetParam().timers)
        single(probe(name), offset);
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal(), GetParam().fired);
}

// In equal_behind_earlier, the timer c with -5 goes behind a, which has the same expiry and came
// first, but ahead of b with 0. The names become parts of test names, where GoogleTest accepts
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, EventLoopTimerOrder,
    testing::Values(OrderCase{"same_expiry_first_in_first_out", {{"a", 0}, {"b", 0}, {"c", 0}}, {"a", "b", "c"}},
                    OrderCase{"sorted_by_expiry", {{"a", -1}, {"b", -3}, {"c", -2}}, {"b", "c", "a"}},
                    OrderCase{"earlier_added_last_goes_first", {{"a", 0}, {"b", 0}, {"c", -1}}, {"c", "a", "b"}},
                    OrderCase{"equal_behind_earlier", {{"a", -5}, {"b", 0}, {"c", -5}}, {"a", "c", "b"}},
                    OrderCase{"only_due_timers_fire", {{"late", 1}, {"due", 0}, {"past", -kSecond}}, {"past", "due"}},
                    OrderCase{"nothing_due", {{"a", 1}, {"b", kSecond}}, {}}),
    [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST_F(EventLoopTest, OneShotTimerFiresOnceAtItsExpiry)
{
    Probe* p = probe("once");
    hal_utime delay{2, 0};
    hal_timer_event* event = nullptr;
    ASSERT_EQ(hal_event_loop_timer_add_single(loop, on_timer, nullptr, &delay, p, &event), HAL_ERROR_SUCCESS);
    ASSERT_NE(hal_timer_event_time(event), nullptr);
    // Without an absolute time the delay counts from the loop's current time.
    EXPECT_EQ(ToMicros(*hal_timer_event_time(event)), kStart + 2 * kSecond);

    // One microsecond short of the expiry nothing may fire; at exactly the expiry it must. Due
    // means expiry no later than now.
    clock.now = kStart + 2 * kSecond - 1;
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(take_journal().empty());
    clock.now = kStart + 2 * kSecond;
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal(), (Names{"once"}));
    EXPECT_EQ(p->times, (std::vector<int64_t>{2 * kSecond}));
    EXPECT_EQ(p->causes, (std::vector<uint32_t>{HAL_EVENT_LOOP_CAUSE_RUN}));
    // Well past the expiry with nothing in the journal: the timer is gone and has not been
    // scheduled again.
    clock.now += 10 * kSecond;
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(take_journal().empty());
}

TEST_F(EventLoopTest, AtPlusDelayGivesTheExpiry)
{
    hal_utime at = ToUtime(kStart + 700000);
    hal_utime delay{1, 600000};
    hal_timer_event* event = nullptr;
    ASSERT_EQ(hal_event_loop_timer_add_single(loop, on_timer, &at, &delay, probe("t"), &event), HAL_ERROR_SUCCESS);
    const hal_utime* time = hal_timer_event_time(event);
    ASSERT_NE(time, nullptr);
    // 0.7 s and 1.6 s add up to 1300000 microseconds and one second; the surplus carries, giving
    // 1000 + 1 + 1 = 1002 s and 300000 microseconds.
    EXPECT_EQ(time->seconds, 1002);
    EXPECT_EQ(time->microseconds, 300000);
}

TEST_F(EventLoopTest, RecurringWithoutFirstStartsOnePeriodFromNow)
{
    Probe* p = probe("tick");
    hal_utime period{0, 250000};
    hal_timer_event* event = nullptr;
    ASSERT_EQ(hal_event_loop_timer_add_recurring(loop, on_timer, nullptr, &period, p, &event), HAL_ERROR_SUCCESS);
    EXPECT_EQ(ToMicros(*hal_timer_event_time(event)), kStart + 250000);
    // One pass at each boundary, so nothing has to be caught up and the recorded times are the
    // boundaries themselves.
    for (int i = 1; i <= 3; ++i) {
        clock.now = kStart + i * 250000;
        EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    }
    EXPECT_EQ(p->times, (std::vector<int64_t>{250000, 500000, 750000}));
    // After the third call at 750000 the next expiry is one period on, at 1000000, counted from
    // the boundary.
    EXPECT_EQ(ToMicros(*hal_timer_event_time(event)), kStart + kSecond);
}

TEST_F(EventLoopTest, TimerArgumentsAreChecked)
{
    hal_utime one{1, 0};
    hal_utime zero{0, 0};
    hal_utime negative{-1, 0};
    hal_utime negative_micros{0, -5};
    // One second minus 500000 microseconds: a negative field in a value that is positive as a
    // whole.
    hal_utime half_positive{1, -500000};
    hal_timer_event* event = nullptr;
    Probe* p = probe("t");

    EXPECT_EQ(hal_event_loop_timer_add_single(nullptr, on_timer, nullptr, &one, p, &event), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_event_loop_timer_add_single(loop, nullptr, nullptr, &one, p, &event), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_event_loop_timer_add_single(loop, on_timer, nullptr, &one, p, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_event_loop_timer_add_single(loop, on_timer, nullptr, nullptr, p, &event), HAL_ERROR_INVALIDPARAMETER);

    EXPECT_EQ(hal_event_loop_timer_add_recurring(nullptr, on_timer, nullptr, &one, p, &event), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_event_loop_timer_add_recurring(loop, nullptr, nullptr, &one, p, &event), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_event_loop_timer_add_recurring(loop, on_timer, nullptr, nullptr, p, &event), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_event_loop_timer_add_recurring(loop, on_timer, nullptr, &one, p, nullptr), HAL_ERROR_INVALIDPARAMETER);
    for (const hal_utime& period : {zero, negative, negative_micros})
        EXPECT_EQ(hal_event_loop_timer_add_recurring(loop, on_timer, nullptr, &period, p, &event),
                  HAL_ERROR_INVALIDPARAMETER);
    // A period is judged by its whole value. This one amounts to 0.5 s and is accepted, although
    // its microseconds are negative; {0, -5} above amounts to less than zero and is refused.
    ASSERT_EQ(hal_event_loop_timer_add_recurring(loop, on_timer, nullptr, &half_positive, p, &event),
              HAL_ERROR_SUCCESS);
    EXPECT_EQ(ToMicros(*hal_timer_event_time(event)), kStart + 500000);

    EXPECT_EQ(hal_event_loop_timer_alloc(nullptr, on_timer, p, &event), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_event_loop_timer_alloc(loop, nullptr, p, &event), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_event_loop_timer_alloc(loop, on_timer, p, nullptr), HAL_ERROR_INVALIDPARAMETER);

    hal_timer_event* plain = single(p, kSecond);
    EXPECT_EQ(hal_timer_event_update_single(nullptr, nullptr, &one), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_timer_event_update_single(plain, nullptr, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_timer_event_update_recurring(nullptr, nullptr, &one), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_timer_event_update_recurring(plain, nullptr, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_timer_event_update_recurring(plain, nullptr, &zero), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_timer_event_stop(nullptr), HAL_ERROR_INVALIDPARAMETER);
    // Stopping is for timers made by hal_event_loop_timer_alloc; this one came from the add
    // function and is refused.
    EXPECT_EQ(hal_timer_event_stop(plain), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_timer_event_remove(nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_timer_event_set_user(nullptr, p), HAL_ERROR_INVALIDPARAMETER);
    // The getters have no error code to return, so a null event gives a null pointer.
    EXPECT_EQ(hal_timer_event_user(nullptr), nullptr);
    EXPECT_EQ(hal_timer_event_time(nullptr), nullptr);

    int other = 0;
    EXPECT_EQ(hal_timer_event_user(plain), p);
    // No pass may run after this: on_timer would take the int for a Probe. Deleting the loop in
    // TearDown does not call timers.
    EXPECT_EQ(hal_timer_event_set_user(plain, &other), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_timer_event_user(plain), &other);
}

TEST_F(EventLoopTest, FarFutureExpiryIsClampedNotWrapped)
{
    hal_utime huge{INT32_MAX, 999999};
    hal_timer_event* event = nullptr;
    // The clock stands at 1000 s, so adding this delay would go beyond INT32_MAX seconds. A
    // wrapped sum would lie in the past and fire at once, which the empty journal below rules out.
    ASSERT_EQ(hal_event_loop_timer_add_single(loop, on_timer, nullptr, &huge, probe("never"), &event),
              HAL_ERROR_SUCCESS);
    ASSERT_NE(hal_timer_event_time(event), nullptr);
    EXPECT_EQ(hal_timer_event_time(event)->seconds, INT32_MAX);
    EXPECT_EQ(hal_timer_event_time(event)->microseconds, 999999);
    hal_timer_event* tick = nullptr;
    ASSERT_EQ(hal_event_loop_timer_add_recurring(loop, on_timer, nullptr, &huge, probe("tick"), &tick),
              HAL_ERROR_SUCCESS);

    EXPECT_EQ(hal_event_loop_process(loop, nullptr, nullptr), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(take_journal().empty());
    // No maximum wait was given, so the pass is held to 60 seconds; timers this far away do not
    // lengthen it.
    EXPECT_EQ(clock.sleeps, (std::vector<int64_t>{60 * kSecond}));
}

// ---- timers: recurring catch-up ----

struct CatchUpCase {
    const char* name;
    int64_t period;
    int64_t late;                // how long after the first expiry the pass runs
    std::vector<int64_t> called; // expiries the callback saw
    int64_t next;                // the expiry after the pass
};

void PrintTo(const CatchUpCase& c, std::ostream* os) { *os << c.name; }

class EventLoopCatchUp : public EventLoopTest, public testing::WithParamInterface<CatchUpCase> {};

TEST_P(EventLoopCatchUp, LateRecurringTimerIsCalledOncePerPeriodUpToABound)
{
    const CatchUpCase& c = GetParam();
    Probe* p = probe("tick");
    // The first expiry is kStart itself, so the calls owed are late / period + 1, rounded down:
    // 3500000 at a period of one second owes 3 + 1 = 4.
    hal_timer_event* event = recurring(p, 0, c.period);
    clock.now = kStart + c.late;
    hal_event_loop_statistics stats{};
    EXPECT_EQ(pass(0, &stats), HAL_ERROR_SUCCESS);
    EXPECT_EQ(p->times, c.called);
    // The statistics count calls, so a single timer that catches up four periods adds four.
    EXPECT_EQ(stats.timer, c.called.size());
    ASSERT_NE(hal_timer_event_time(event), nullptr);
    EXPECT_EQ(ToMicros(*hal_timer_event_time(event)) - kStart, c.next);
}

// Up to eight owed calls are made one by one; from nine on they shrink to one. For
// short_period_far_behind, 2100000 / 250000 gives 8 whole periods and thus nine calls owed, so
// there is one call for 2000000 and the next expiry is 2250000. The next expiry stays on the grid
// of the first one and does not start over from now.
INSTANTIATE_TEST_SUITE_P(
    Table, EventLoopCatchUp,
    testing::Values(
        CatchUpCase{"on_time", kSecond, 0, {0}, kSecond},
        CatchUpCase{"three_and_a_half_periods_late",
                    kSecond,
                    3500000,
                    {0, kSecond, 2 * kSecond, 3 * kSecond},
                    4 * kSecond},
        CatchUpCase{"eight_periods_owed",
                    kSecond,
                    7999999,
                    {0, 1 * kSecond, 2 * kSecond, 3 * kSecond, 4 * kSecond, 5 * kSecond, 6 * kSecond, 7 * kSecond},
                    8 * kSecond},
        // Nine periods owed: called once for the last boundary before now.
        CatchUpCase{"nine_periods_owed", kSecond, 8 * kSecond, {8 * kSecond}, 9 * kSecond},
        CatchUpCase{"far_behind", kSecond, 100500000, {100 * kSecond}, 101 * kSecond},
        // A stalled loop or a resumed system: one call, not ten million.
        CatchUpCase{"huge_jump", kSecond, 10000000 * kSecond + 1, {10000000 * kSecond}, 10000001 * kSecond},
        CatchUpCase{"short_period", 250000, 600000, {0, 250000, 500000}, 750000},
        CatchUpCase{"short_period_far_behind", 250000, 2 * kSecond + 100000, {2 * kSecond}, 2250000}),
    [](const testing::TestParamInfo<CatchUpCase>& info) { return std::string(info.param.name); });

TEST_F(EventLoopTest, RecurringTimerRemovingItselfIsNotCaughtUp)
{
    Probe* p = probe("tick");
    p->action = [p] { EXPECT_EQ(hal_timer_event_remove(p->timer), HAL_ERROR_SUCCESS); };
    recurring(p, 0, kSecond);
    // 3.5 periods late owes four calls. The first one removes the timer, so the other three have
    // to be dropped.
    clock.now = kStart + 3500000;
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(p->times, (std::vector<int64_t>{0}));
    clock.now += 10 * kSecond;
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(p->times.size(), 1u);
}

TEST_F(EventLoopTest, RecurringTimerReArmedByItsCallbackFiresOnePeriodAfterTheGivenTime)
{
    Probe* p = probe("tick");
    p->action = [p] {
        // Re-arms on the first call alone; times already holds that call when the action runs.
        if (p->times.size() == 1) {
            hal_utime first = ToUtime(kStart + 5 * kSecond);
            hal_utime period{2, 0};
            EXPECT_EQ(hal_timer_event_update_recurring(p->timer, &first, &period), HAL_ERROR_SUCCESS);
        }
    };
    hal_timer_event* event = recurring(p, 0, kSecond);
    clock.now = kStart + 3500000;
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(p->times, (std::vector<int64_t>{0}));
    // A time given from inside the timer's own callback counts as the expiry just served, and the
    // period is added after it: 5 s + 2 s = 7 s. The calls still owed for the old period are
    // dropped.
    EXPECT_EQ(ToMicros(*hal_timer_event_time(event)) - kStart, 7 * kSecond);
    clock.now = kStart + 7 * kSecond;
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(p->times, (std::vector<int64_t>{0, 7 * kSecond}));
    // From then on the new period applies: 7 s + 2 s = 9 s.
    EXPECT_EQ(ToMicros(*hal_timer_event_time(event)) - kStart, 9 * kSecond);
}

TEST_F(EventLoopTest, ReusableRecurringTimerStoppingItselfBecomesIdle)
{
    Probe* p = probe("tick");
    p->action = [p] { EXPECT_EQ(hal_timer_event_stop(p->timer), HAL_ERROR_SUCCESS); };
    hal_timer_event* event = reusable(p);
    hal_utime period{1, 0};
    hal_utime first = ToUtime(kStart);
    // Outside the timer's own callback the given time is the first expiry itself, so the first
    // call is recorded at offset 0.
    ASSERT_EQ(hal_timer_event_update_recurring(event, &first, &period), HAL_ERROR_SUCCESS);
    clock.now = kStart + 3500000;
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(p->times, (std::vector<int64_t>{0}));
    // A null time is how an idle timer shows itself. The event still exists and is freed together
    // with the loop.
    EXPECT_EQ(hal_timer_event_time(event), nullptr);
    clock.now += 10 * kSecond;
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(p->times.size(), 1u);
}

// ---- timers: changes from inside callbacks ----

TEST_F(EventLoopTest, TimerRemovedByEarlierCallbackIsNotCalled)
{
    // Captured by reference and filled in after the first timer has been made; the lambda does not
    // run before the pass.
    hal_timer_event* victim = nullptr;
    single(probe("a", [&] {
               EXPECT_EQ(hal_timer_event_remove(victim), HAL_ERROR_SUCCESS);
               // A second removal is accepted, but arming the removed timer is not. The event
               // therefore has to stay readable until this callback returns, even though it will
               // not be called again.
               EXPECT_EQ(hal_timer_event_remove(victim), HAL_ERROR_SUCCESS);
               EXPECT_EQ(hal_timer_event_update_single(victim, nullptr, &kOneSecond), HAL_ERROR_INVALIDSTATE);
           }),
           0);
    victim = single(probe("b"), 0);
    single(probe("c"), 0);
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal(), (Names{"a", "c"}));
    // The removal has to last beyond the pass in which it was made.
    clock.now += 10 * kSecond;
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(take_journal().empty());
}

TEST_F(EventLoopTest, TimerAddedByCallbackRunsInTheNextPassEvenWhenAlreadyDue)
{
    Probe* late = probe("added");
    single(probe("a", [&] {
               // Ten seconds overdue, so by expiry it would sort ahead of both running timers. It
               // still has to wait, which keeps a callback that adds overdue timers from holding
               // the pass forever.
               hal_utime past = ToUtime(kStart - 10 * kSecond);
               hal_timer_event* event = nullptr;
               EXPECT_EQ(hal_event_loop_timer_add_single(loop, on_timer, &past, nullptr, late, &event),
                         HAL_ERROR_SUCCESS);
           }),
           0);
    single(probe("b"), 0);
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal(), (Names{"a", "b"}));
    // The clock has not moved; the new timer was held back just by being added during the pass.
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal(), (Names{"added"}));
}

// The walk keeps the following node before each call: stopping or moving that node
// must not make the pass lose the due timers behind it.
TEST_F(EventLoopTest, StoppingTheNextTimerKeepsTheRestOfThePass)
{
    hal_timer_event* next = nullptr;
    single(probe("a", [&] { EXPECT_EQ(hal_timer_event_stop(next), HAL_ERROR_SUCCESS); }), 0);
    // Made reusable because stopping is refused for plain timers. With the same expiry as a and
    // added after it, this one is directly behind a when a's callback runs.
    next = reusable(probe("b"));
    hal_utime now = ToUtime(kStart);
    ASSERT_EQ(hal_timer_event_update_single(next, &now, nullptr), HAL_ERROR_SUCCESS);
    single(probe("c"), 0);
    single(probe("d"), 0);

    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal(), (Names{"a", "c", "d"}));
    EXPECT_EQ(hal_timer_event_time(next), nullptr);
    // Stopping a timer that is already idle is no error.
    EXPECT_EQ(hal_timer_event_stop(next), HAL_ERROR_SUCCESS);
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(take_journal().empty());

    // Being stopped in the middle of a pass must leave the timer usable: it can be armed again and
    // fires a second later.
    ASSERT_EQ(hal_timer_event_update_single(next, nullptr, &kOneSecond), HAL_ERROR_SUCCESS);
    clock.now += kSecond;
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal(), (Names{"b"}));
}

struct MoveCase {
    const char* name;
    // Whether the moved timer comes from hal_event_loop_timer_alloc or is a plain one-shot.
    bool reusable;
    // Whether the move also turns it into a recurring timer.
    bool recurring;
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class EventLoopMoveNext : public EventLoopTest, public testing::WithParamInterface<MoveCase> {};

TEST_P(EventLoopMoveNext, UpdatingTheNextTimerToLaterKeepsTheRestOfThePass)
{
    hal_timer_event* next = nullptr;
    single(probe("a", [&] {
               // Moves the timer that is next in line to a point behind e's neighbourhood, 5 s
               // ahead, while the two after it are still due now.
               hal_utime later = ToUtime(kStart + 5 * kSecond);
               if (GetParam().recurring) {
                   EXPECT_EQ(hal_timer_event_update_recurring(next, &later, &kOneSecond), HAL_ERROR_SUCCESS);
               } else {
                   EXPECT_EQ(hal_timer_event_update_single(next, &later, nullptr), HAL_ERROR_SUCCESS);
               }
           }),
           0);
    Probe* b = probe("b");
    if (GetParam().reusable) {
        next = reusable(b);
        hal_utime now = ToUtime(kStart);
        ASSERT_EQ(hal_timer_event_update_single(next, &now, nullptr), HAL_ERROR_SUCCESS);
    } else {
        next = single(b, 0);
    }
    single(probe("c"), 0);
    single(probe("d"), 0);
    single(probe("e"), 5500000);

    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal(), (Names{"a", "c", "d"}));
    ASSERT_NE(hal_timer_event_time(next), nullptr);
    // The recurring cases give 5 s as well, not 6: the update came from another timer's callback,
    // so the given time is the next expiry itself.
    EXPECT_EQ(ToMicros(*hal_timer_event_time(next)) - kStart, 5 * kSecond);
    // At 5.9 s both remaining timers are due, at 5 s and 5.5 s. The recurring cases would fire
    // again at 6 s, which is just out of reach, so the same journal fits the four cases.
    clock.now = kStart + 5900000;
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    // Re-sorted at the end of the stage: b now fires before e.
    EXPECT_EQ(take_journal(), (Names{"b", "e"}));
}

INSTANTIATE_TEST_SUITE_P(Table, EventLoopMoveNext,
                         testing::Values(MoveCase{"one_shot", false, false}, MoveCase{"reusable", true, false},
                                         MoveCase{"to_recurring", false, true},
                                         MoveCase{"reusable_to_recurring", true, true}),
                         [](const testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

TEST_F(EventLoopTest, TimerMovedToTheFrontDuringThePassWaitsForTheNextPass)
{
    hal_timer_event* future = nullptr;
    single(probe("a", [&] {
               // Puts a timer that was last in line ahead of the one now running. The pass has
               // already gone by that place and must not turn back for it.
               hal_utime past = ToUtime(kStart - kSecond);
               EXPECT_EQ(hal_timer_event_update_single(future, &past, nullptr), HAL_ERROR_SUCCESS);
           }),
           0);
    future = single(probe("future"), 10 * kSecond);
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal(), (Names{"a"}));
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal(), (Names{"future"}));
}

TEST_F(EventLoopTest, IdleTimerScheduledDuringThePassWaitsForTheNextPass)
{
    hal_timer_event* idle = nullptr;
    single(probe("a", [&] {
               // Due at once and with the same expiry as b, which is still to run in this pass.
               // Having been idle when the pass began, it has to wait.
               hal_utime now = ToUtime(kStart);
               EXPECT_EQ(hal_timer_event_update_single(idle, &now, nullptr), HAL_ERROR_SUCCESS);
           }),
           0);
    idle = reusable(probe("idle"));
    single(probe("b"), 0);
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal(), (Names{"a", "b"}));
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal(), (Names{"idle"}));
}

TEST_F(EventLoopTest, IdleTimerRemovedDuringThePassIsFreed)
{
    hal_timer_event* idle = nullptr;
    // The idle timer has no expiry, so the pass would not call it in any case. A mistake in
    // freeing it would show under a memory checker and not in the journal.
    single(probe("a", [&] { EXPECT_EQ(hal_timer_event_remove(idle), HAL_ERROR_SUCCESS); }), 0);
    idle = reusable(probe("idle"));
    single(probe("b"), 0);
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal(), (Names{"a", "b"}));
}

TEST_F(EventLoopTest, ReusableOneShotTimerTurnsIdleAndCanBeReArmed)
{
    Probe* p = probe("r");
    hal_timer_event* event = reusable(p);
    EXPECT_EQ(hal_timer_event_time(event), nullptr);
    // Stopping a timer that has not been armed yet succeeds too.
    EXPECT_EQ(hal_timer_event_stop(event), HAL_ERROR_SUCCESS);
    ASSERT_EQ(hal_timer_event_update_single(event, nullptr, &kOneSecond), HAL_ERROR_SUCCESS);
    EXPECT_EQ(ToMicros(*hal_timer_event_time(event)) - kStart, kSecond);

    clock.now = kStart + kSecond;
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(p->times, (std::vector<int64_t>{kSecond}));
    EXPECT_EQ(hal_timer_event_time(event), nullptr);

    // Re-armed from its own callback, it fires again.
    p->action = [p] {
        // The current call is already counted. The first call came before this action was set; the
        // second sees a size of 2 and arms again, the third sees 3 and stops.
        if (p->times.size() < 3) {
            EXPECT_EQ(hal_timer_event_update_single(p->timer, nullptr, &kOneSecond), HAL_ERROR_SUCCESS);
        }
    };
    ASSERT_EQ(hal_timer_event_update_single(event, nullptr, &kOneSecond), HAL_ERROR_SUCCESS);
    // Passes at 2, 3, 4 and 5 s. The timer fires in the first two, and the others show that it has
    // gone idle.
    for (int i = 0; i < 4; ++i) {
        clock.now += kSecond;
        EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    }
    EXPECT_EQ(p->times, (std::vector<int64_t>{kSecond, 2 * kSecond, 3 * kSecond}));
    EXPECT_EQ(hal_timer_event_time(event), nullptr);
}

TEST_F(EventLoopTest, PlainOneShotTimerIsNotReArmedByItsCallback)
{
    Probe* p = probe("once");
    // The update is accepted and yet has no lasting effect: a plain one-shot ends when its
    // callback returns.
    p->action = [p] { EXPECT_EQ(hal_timer_event_update_single(p->timer, nullptr, &kOneSecond), HAL_ERROR_SUCCESS); };
    single(p, 0);
    // Passes at 0, 1 and 2 s. Had the update taken hold, a second call would show up at 1 s.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
        clock.now += kSecond;
    }
    EXPECT_EQ(p->times, (std::vector<int64_t>{0}));
}

// ---- polls ----

TEST_F(EventLoopTest, PollsRunInEveryPassInOrderAfterTimers)
{
    poll(probe("p1"));
    poll(probe("p2"));
    // Added after the polls and still called first: the stage decides, not the order of
    // registration.
    single(probe("timer"), 0);
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal(), (Names{"timer", "p1", "p2"}));
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal(), (Names{"p1", "p2"}));
}

TEST_F(EventLoopTest, PollDeadlineIsClearedBeforeEachCallAndRenewedFromItsDelay)
{
    Probe* p = probe("p");
    hal_poll_event* event = poll(p);
    hal_utime delay{2, 0};
    ASSERT_EQ(hal_poll_event_set_delay(event, &delay), HAL_ERROR_SUCCESS);
    // Setting a delay arms the deadline at once, counted from the loop's current time.
    EXPECT_EQ(ToMicros(*hal_poll_event_timeout(event)) - kStart, 2 * kSecond);

    clock.now = kStart + 500000;
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    // The deadline of 2 s was in place before the pass, but the callback finds none.
    EXPECT_EQ(p->times, (std::vector<int64_t>{-1}));
    ASSERT_NE(hal_poll_event_timeout(event), nullptr);
    // Renewed after the call from the time of the pass: 0.5 s + 2 s = 2.5 s.
    EXPECT_EQ(ToMicros(*hal_poll_event_timeout(event)) - kStart, 2500000);

    // A deadline set by the callback wins over the delay.
    p->action = [&] {
        hal_utime deadline = ToUtime(kStart + 9 * kSecond);
        EXPECT_EQ(hal_poll_event_set_timeout(event, &deadline), HAL_ERROR_SUCCESS);
    };
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    // The clock still stands at 0.5 s, so renewing from the delay would have given 2.5 s again.
    EXPECT_EQ(ToMicros(*hal_poll_event_timeout(event)) - kStart, 9 * kSecond);

    // Without a delay nothing renews it.
    p->action = {};
    ASSERT_EQ(hal_poll_event_set_delay(event, nullptr), HAL_ERROR_SUCCESS);
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    // The pass cleared the 9 s deadline before the call, and with no delay set there is nothing to
    // put in its place.
    EXPECT_EQ(hal_poll_event_timeout(event), nullptr);
}

TEST_F(EventLoopTest, PollArgumentsAreChecked)
{
    hal_poll_event* event = nullptr;
    Probe* p = probe("p");
    EXPECT_EQ(hal_event_loop_poll_add(nullptr, on_poll, p, &event), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_event_loop_poll_add(loop, nullptr, p, &event), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_event_loop_poll_add(loop, on_poll, p, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_poll_event_remove(nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_poll_event_set_timeout(nullptr, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_poll_event_set_delay(nullptr, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_poll_event_set_user(nullptr, p), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_poll_event_user(nullptr), nullptr);
    EXPECT_EQ(hal_poll_event_timeout(nullptr), nullptr);

    event = poll(p);
    EXPECT_EQ(hal_poll_event_user(event), p);
    // A delay has to be positive. Zero would put the deadline at the present moment after each
    // call, and the loop would no longer wait.
    for (const hal_utime& delay : {hal_utime{0, 0}, hal_utime{-1, 0}, hal_utime{0, -1}, hal_utime{-1, -1}})
        EXPECT_EQ(hal_poll_event_set_delay(event, &delay), HAL_ERROR_INVALIDPARAMETER);
    // The refused delays must not leave a deadline behind.
    EXPECT_EQ(hal_poll_event_timeout(event), nullptr);
    hal_utime tiny{0, 1};
    EXPECT_EQ(hal_poll_event_set_delay(event, &tiny), HAL_ERROR_SUCCESS);
    EXPECT_EQ(ToMicros(*hal_poll_event_timeout(event)), kStart + 1);

    // Unlike a delay, this is an absolute time. It is stored in carried form: 5 s and 1500000
    // microseconds become 6 s and 500000.
    hal_utime overflowing{5, 1500000};
    EXPECT_EQ(hal_poll_event_set_timeout(event, &overflowing), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_poll_event_timeout(event)->seconds, 6);
    EXPECT_EQ(hal_poll_event_timeout(event)->microseconds, 500000);
    // Null is a valid deadline and clears the one set before.
    EXPECT_EQ(hal_poll_event_set_timeout(event, nullptr), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_poll_event_timeout(event), nullptr);
}

TEST_F(EventLoopTest, PollChangesDuringThePollStageTakeEffectAtItsEnd)
{
    Probe* added = probe("added");
    hal_poll_event* victim = nullptr;
    poll(probe("p1", [&] {
        if (victim != nullptr) {
            EXPECT_EQ(hal_poll_event_remove(victim), HAL_ERROR_SUCCESS);
        }
        // The action runs again in the second pass, when the removed event may no longer be
        // touched.
        victim = nullptr;
        // The poll helper sets this pointer, so the new poll is registered once and not again in
        // the second pass.
        if (added->poll == nullptr)
            poll(added);
    }));
    victim = poll(probe("victim"));
    Probe* self = probe("self");
    self->action = [self] { EXPECT_EQ(hal_poll_event_remove(self->poll), HAL_ERROR_SUCCESS); };
    poll(self);
    poll(probe("p4"));

    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    // The poll named self is called because it removes itself from within that call; the victim
    // was removed before its turn, and the new poll is not called yet.
    EXPECT_EQ(take_journal(), (Names{"p1", "self", "p4"}));
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    // The new poll joins at the end, behind those registered before it.
    EXPECT_EQ(take_journal(), (Names{"p1", "p4", "added"}));
}

// ---- the wait of a pass ----

struct WaitLimitCase {
    const char* name;
    // Takes the fixture as an argument because the table is built before a test object exists.
    std::function<void(EventLoopTest&)> setup;
    // False passes a null pointer, meaning that the caller sets no limit; that differs from a
    // limit of zero.
    bool max_wait_given;
    int64_t max_wait;
    int64_t expected;
};

void PrintTo(const WaitLimitCase& c, std::ostream* os) { *os << c.name; }

class EventLoopWait : public EventLoopTest, public testing::WithParamInterface<WaitLimitCase> {
public:
    static void timer_at(EventLoopTest& t, int64_t offset) { t.single(t.probe("t"), offset); }
    // The deadline has to be set from inside the callback: one set beforehand would be cleared
    // when the pass calls the poll. Polls run before the wait is worked out, so it counts in the
    // same pass.
    static void poll_deadline(EventLoopTest& t, int64_t offset)
    {
        Probe* p = t.probe("p");
        p->action = [p, offset] {
            hal_utime deadline = ToUtime(kStart + offset);
            EXPECT_EQ(hal_poll_event_set_timeout(p->poll, &deadline), HAL_ERROR_SUCCESS);
        };
        t.poll(p);
    }
};

TEST_P(EventLoopWait, WaitIsTheEarliestOfMaxWaitTimersPollsAndQueue)
{
    GetParam().setup(*this);
    hal_utime wait = ToUtime(GetParam().max_wait);
    EXPECT_EQ(hal_event_loop_process(loop, GetParam().max_wait_given ? &wait : nullptr, nullptr),
              HAL_ERROR_SUCCESS);
    // One entry in the list also shows that the pass waits once and does not split the wait.
    EXPECT_EQ(clock.sleeps, (std::vector<int64_t>{GetParam().expected}));
}

// The smallest limit wins, with 60 s as the ceiling when the caller gives none: a timer at 90 s
// still yields 60 s. A deadline that has passed gives 0 and not a negative wait, and a queued
// entry gives 0 although 30 s were allowed.
INSTANTIATE_TEST_SUITE_P(
    Table, EventLoopWait,
    testing::Values(
        WaitLimitCase{"nothing_registered_sleeps_60_seconds", [](EventLoopTest&) {}, false, 0, 60 * kSecond},
        WaitLimitCase{"max_wait", [](EventLoopTest&) {}, true, 5 * kSecond, 5 * kSecond},
        WaitLimitCase{"zero_max_wait", [](EventLoopTest&) {}, true, 0, 0},
        WaitLimitCase{"timer_before_max_wait", [](EventLoopTest& t) { EventLoopWait::timer_at(t, 2 * kSecond); },
                      true, 10 * kSecond, 2 * kSecond},
        WaitLimitCase{"timer_after_max_wait", [](EventLoopTest& t) { EventLoopWait::timer_at(t, 20 * kSecond); },
                      true, 10 * kSecond, 10 * kSecond},
        WaitLimitCase{"timer_without_max_wait", [](EventLoopTest& t) { EventLoopWait::timer_at(t, 90 * kSecond); },
                      false, 0, 60 * kSecond},
        WaitLimitCase{"poll_deadline", [](EventLoopTest& t) { EventLoopWait::poll_deadline(t, 1500000); }, false, 0,
                      1500000},
        WaitLimitCase{"poll_deadline_already_passed",
                      [](EventLoopTest& t) { EventLoopWait::poll_deadline(t, -kSecond); }, false, 0, 0},
        WaitLimitCase{"queued_post_processing",
                      [](EventLoopTest& t) { t.postproc(t.probe("q")); }, true, 30 * kSecond, 0}),
    [](const testing::TestParamInfo<WaitLimitCase>& info) { return std::string(info.param.name); });

TEST_F(EventLoopTest, WaitIsMeasuredFromTheClockAtTheSocketStage)
{
    single(probe("t"), 3 * kSecond);
    // The callback uses up one second of the pass, so two of the timer's three seconds remain. A
    // wait worked out from the time at the start of the pass would be 3 s.
    poll(probe("slow", [&] { clock.now += kSecond; }));
    EXPECT_EQ(pass(10 * kSecond), HAL_ERROR_SUCCESS);
    EXPECT_EQ(clock.sleeps, (std::vector<int64_t>{2 * kSecond}));
}

TEST_F(EventLoopTest, InterruptedSleepEndsThePassBeforePostProcessing)
{
    Probe* q = probe("q");
    postproc(q);
    // An interrupted wait ends the pass with its error code. The queued entry must survive that,
    // and it runs in the next pass under its old id.
    clock.sleep_result = HAL_ERROR_INTERRUPTED;
    EXPECT_EQ(pass(), HAL_ERROR_INTERRUPTED);
    EXPECT_TRUE(q->ids.empty());
    clock.sleep_result = HAL_ERROR_SUCCESS;
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(q->ids, (std::vector<uint32_t>{1}));
}

// ---- sockets ----

TEST_F(EventLoopTest, ReadySocketIsCalledWithItsDescriptorTypeAndUser)
{
    int fd = readable_socket();
    Probe* p = probe("s");
    ASSERT_EQ(hal_event_loop_socket_add(loop, fd, HAL_SOCKET_EVENT_READ, on_socket, p), HAL_ERROR_SUCCESS);
    hal_event_loop_statistics stats{};
    // The ready descriptor does not shorten the time-out handed to select. The fake records the
    // full 2.5 s and then polls without waiting.
    EXPECT_EQ(pass(2500000, &stats), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal(), (Names{"s:read"}));
    EXPECT_EQ(p->ids, (std::vector<uint32_t>{static_cast<uint32_t>(fd)}));
    EXPECT_EQ(p->causes, (std::vector<uint32_t>{HAL_EVENT_LOOP_CAUSE_RUN}));
    EXPECT_EQ(stats.socket_read, 1u);
    // The wait went to select, converted field by field.
    EXPECT_EQ(clock.select_timeouts, (std::vector<int64_t>{2500000}));
    EXPECT_TRUE(clock.sleeps.empty());
}

TEST_F(EventLoopTest, SocketThatIsNotReadyIsNotCalled)
{
    // Nothing is written and the peer stays open; closing it would make this end readable, as end
    // of file counts as readable for select.
    int pair[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    fds.push_back(pair[0]);
    fds.push_back(pair[1]);
    ASSERT_EQ(hal_event_loop_socket_add(loop, pair[0], HAL_SOCKET_EVENT_READ, on_socket, probe("s")),
              HAL_ERROR_SUCCESS);
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(take_journal().empty());
}

// Stand-ins in the table for descriptors made by the test.
constexpr int kRegistered = -100;
constexpr int kUnregistered = -200;

struct RegistrationCase {
    const char* name;
    int fd;
    uint32_t type;
    // False passes a null callback.
    bool with_fn;
    uint32_t mode;
    hal_error expected;
};

void PrintTo(const RegistrationCase& c, std::ostream* os) { *os << c.name; }

class EventLoopRegistration : public EventLoopTest, public testing::WithParamInterface<RegistrationCase> {};

// One socket is registered for reading before each case.
TEST_P(EventLoopRegistration, UpdateOutcome)
{
    const RegistrationCase& c = GetParam();
    int registered = readable_socket();
    ASSERT_EQ(hal_event_loop_socket_add(loop, registered, HAL_SOCKET_EVENT_READ, on_socket, probe("first")),
              HAL_ERROR_SUCCESS);
    int fd = c.fd == kRegistered ? registered : c.fd == kUnregistered ? readable_socket() : c.fd;
    EXPECT_EQ(hal_event_loop_socket_update(loop, fd, c.type, c.with_fn ? on_socket : nullptr, probe("second"),
                                           c.mode),
              c.expected);
}

// A registration is identified by descriptor and type together, so the same descriptor may be
// added for writing but not twice for reading. Removing what is absent is an error, while setting
// it to no callback is not. An fd_set holds descriptors from 0 to FD_SETSIZE - 1, and the range is
// checked before the lookup: removing FD_SETSIZE gives INVALIDPARAMETER and not NOTFOUND.
INSTANTIATE_TEST_SUITE_P(
    Table, EventLoopRegistration,
    testing::Values(
        RegistrationCase{"same_descriptor_twice_for_reading", kRegistered, HAL_SOCKET_EVENT_READ, true,
                         HAL_SOCKET_UPDATE_ADD, HAL_ERROR_ALREADY},
        RegistrationCase{"same_descriptor_for_writing", kRegistered, HAL_SOCKET_EVENT_WRITE, true,
                         HAL_SOCKET_UPDATE_ADD, HAL_ERROR_SUCCESS},
        RegistrationCase{"same_descriptor_for_exceptions", kRegistered, HAL_SOCKET_EVENT_EXCEPTION, true,
                         HAL_SOCKET_UPDATE_ADD, HAL_ERROR_SUCCESS},
        RegistrationCase{"change_callback", kRegistered, HAL_SOCKET_EVENT_READ, true, HAL_SOCKET_UPDATE_SET,
                         HAL_ERROR_SUCCESS},
        RegistrationCase{"remove", kRegistered, HAL_SOCKET_EVENT_READ, false, HAL_SOCKET_UPDATE_REMOVE,
                         HAL_ERROR_SUCCESS},
        RegistrationCase{"remove_unregistered", kUnregistered, HAL_SOCKET_EVENT_READ, false,
                         HAL_SOCKET_UPDATE_REMOVE, HAL_ERROR_NOTFOUND},
        RegistrationCase{"remove_other_type", kRegistered, HAL_SOCKET_EVENT_WRITE, false, HAL_SOCKET_UPDATE_REMOVE,
                         HAL_ERROR_NOTFOUND},
        RegistrationCase{"set_without_callback_when_absent", kUnregistered, HAL_SOCKET_EVENT_READ, false,
                         HAL_SOCKET_UPDATE_SET, HAL_ERROR_SUCCESS},
        RegistrationCase{"type_above_exception", kUnregistered, 3, true, HAL_SOCKET_UPDATE_ADD,
                         HAL_ERROR_INVALIDPARAMETER},
        RegistrationCase{"descriptor_minus_one", -1, HAL_SOCKET_EVENT_READ, true, HAL_SOCKET_UPDATE_ADD,
                         HAL_ERROR_INVALIDPARAMETER},
        RegistrationCase{"other_negative_descriptor", -7, HAL_SOCKET_EVENT_READ, true, HAL_SOCKET_UPDATE_ADD,
                         HAL_ERROR_INVALIDPARAMETER},
        RegistrationCase{"descriptor_at_fd_setsize", FD_SETSIZE, HAL_SOCKET_EVENT_READ, true, HAL_SOCKET_UPDATE_ADD,
                         HAL_ERROR_INVALIDPARAMETER},
        RegistrationCase{"descriptor_far_above_fd_setsize", 100000, HAL_SOCKET_EVENT_WRITE, true,
                         HAL_SOCKET_UPDATE_SET, HAL_ERROR_INVALIDPARAMETER},
        RegistrationCase{"remove_descriptor_at_fd_setsize", FD_SETSIZE, HAL_SOCKET_EVENT_READ, false,
                         HAL_SOCKET_UPDATE_REMOVE, HAL_ERROR_INVALIDPARAMETER}),
    [](const testing::TestParamInfo<RegistrationCase>& info) { return std::string(info.param.name); });

TEST_F(EventLoopTest, SocketUpdateWithoutLoopIsRefused)
{
    EXPECT_EQ(hal_event_loop_socket_add(nullptr, 0, HAL_SOCKET_EVENT_READ, on_socket, nullptr),
              HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_event_loop_socket_remove(nullptr, 0, HAL_SOCKET_EVENT_READ), HAL_ERROR_INVALIDPARAMETER);
}

TEST_F(EventLoopTest, ChangedCallbackAndRemovalTakeEffect)
{
    int fd = readable_socket();
    ASSERT_EQ(hal_event_loop_socket_add(loop, fd, HAL_SOCKET_EVENT_READ, on_socket, probe("old")), HAL_ERROR_SUCCESS);
    // Replaces callback and user of the existing registration. A second registration beside it
    // would put both names into the journal.
    ASSERT_EQ(hal_event_loop_socket_update(loop, fd, HAL_SOCKET_EVENT_READ, on_socket, probe("new"),
                                           HAL_SOCKET_UPDATE_SET),
              HAL_ERROR_SUCCESS);
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal(), (Names{"new:read"}));
    ASSERT_EQ(hal_event_loop_socket_remove(loop, fd, HAL_SOCKET_EVENT_READ), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_event_loop_socket_remove(loop, fd, HAL_SOCKET_EVENT_READ), HAL_ERROR_NOTFOUND);
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(take_journal().empty());
    // A descriptor once registered keeps the loop on select.
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_EQ(clock.select_timeouts.size(), 2u);
}

// A TCP connection on loopback with urgent data pending: ready for all three types at once.
class EventLoopSocketTypes : public EventLoopTest {
protected:
    // The returned server end has an ordinary byte to read, room to write and an urgent byte,
    // which select reports in the exception set. The three descriptors are closed by TearDown.
    int connected_with_urgent_data()
    {
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(listener, 0);
        fds.push_back(listener);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port was left at zero, so the kernel picks a free one, and getsockname reads it back
        // for the client.
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        EXPECT_EQ(listen(listener, 1), 0);
        int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(client, 0);
        fds.push_back(client);
        // The kernel completes the handshake from the listen queue, so connect returns although
        // accept has not been called yet; a single thread is enough.
        EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        int server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        EXPECT_GE(server, 0);
        fds.push_back(server);
        EXPECT_EQ(send(client, "d", 1, 0), 1);
        EXPECT_EQ(send(client, "u", 1, MSG_OOB), 1);
        pollfd wanted{server, POLLIN | POLLPRI, 0};
        // fake_select does not wait for data, so the test waits here, for at most 5 seconds. The
        // qualified name is needed because the fixture has a helper called poll, and the result 1
        // counts descriptors, not events.
        EXPECT_EQ(::poll(&wanted, 1, 5000), 1);
        return server;
    }
};

TEST_F(EventLoopSocketTypes, TypesAreDispatchedReadThenWriteThenException)
{
    int fd = connected_with_urgent_data();
    Probe* p = probe("s");
    // Registered in the reverse of the expected order, so the journal shows that the type decides
    // and not the order of registration.
    ASSERT_EQ(hal_event_loop_socket_add(loop, fd, HAL_SOCKET_EVENT_EXCEPTION, on_socket, p), HAL_ERROR_SUCCESS);
    ASSERT_EQ(hal_event_loop_socket_add(loop, fd, HAL_SOCKET_EVENT_WRITE, on_socket, p), HAL_ERROR_SUCCESS);
    ASSERT_EQ(hal_event_loop_socket_add(loop, fd, HAL_SOCKET_EVENT_READ, on_socket, p), HAL_ERROR_SUCCESS);
    hal_event_loop_statistics stats{};
    EXPECT_EQ(pass(0, &stats), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal(), (Names{"s:read", "s:write", "s:exception"}));
    EXPECT_EQ(stats.socket_read, 1u);
    EXPECT_EQ(stats.socket_write, 1u);
    EXPECT_EQ(stats.socket_exception, 1u);
    EXPECT_EQ(stats.total, 3u);
}

TEST_F(EventLoopTest, SocketsOfOneTypeAreCalledInRegistrationOrder)
{
    int a = readable_socket();
    int b = readable_socket();
    int c = readable_socket();
    // New descriptors get the lowest free number, so c, a, b is not ascending; a loop that went by
    // descriptor number would give a different journal.
    for (auto [fd, name] : {std::pair{c, "c"}, std::pair{a, "a"}, std::pair{b, "b"}})
        ASSERT_EQ(hal_event_loop_socket_add(loop, fd, HAL_SOCKET_EVENT_READ, on_socket, probe(name)),
                  HAL_ERROR_SUCCESS);
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal(), (Names{"c:read", "a:read", "b:read"}));
}

TEST_F(EventLoopTest, SocketReRegisteringItselfKeepsOneRegistrationActiveFromTheNextPass)
{
    int fd = readable_socket();
    Probe* replacement = probe("new");
    std::vector<hal_error> results;
    Probe* old = probe("old", [&] {
        // Five steps on a registration whose callback is running: removing works once, setting no
        // callback on what is now absent succeeds, and adding works once. The results are compared
        // in this order after the pass.
        results.push_back(hal_event_loop_socket_remove(loop, fd, HAL_SOCKET_EVENT_READ));
        results.push_back(hal_event_loop_socket_remove(loop, fd, HAL_SOCKET_EVENT_READ));
        results.push_back(hal_event_loop_socket_update(loop, fd, HAL_SOCKET_EVENT_READ, nullptr, nullptr,
                                                       HAL_SOCKET_UPDATE_SET));
        results.push_back(hal_event_loop_socket_add(loop, fd, HAL_SOCKET_EVENT_READ, on_socket, replacement));
        results.push_back(hal_event_loop_socket_add(loop, fd, HAL_SOCKET_EVENT_READ, on_socket, replacement));
    });
    ASSERT_EQ(hal_event_loop_socket_add(loop, fd, HAL_SOCKET_EVENT_READ, on_socket, old), HAL_ERROR_SUCCESS);

    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    // The descriptor is still readable, but the new registration was not part of this pass.
    EXPECT_EQ(take_journal(), (Names{"old:read"}));
    EXPECT_EQ(results, (std::vector<hal_error>{HAL_ERROR_SUCCESS, HAL_ERROR_NOTFOUND, HAL_ERROR_SUCCESS,
                                               HAL_ERROR_SUCCESS, HAL_ERROR_ALREADY}));
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal(), (Names{"new:read"}));
    // One removal is enough and the next one finds nothing, so the old and the new registration
    // did not end up side by side.
    EXPECT_EQ(hal_event_loop_socket_remove(loop, fd, HAL_SOCKET_EVENT_READ), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_event_loop_socket_remove(loop, fd, HAL_SOCKET_EVENT_READ), HAL_ERROR_NOTFOUND);
}

TEST_F(EventLoopTest, SocketRemovedByEarlierCallbackIsNotCalled)
{
    int a = readable_socket();
    int b = readable_socket();
    int c = readable_socket();
    Probe* first = probe("a", [&] {
        EXPECT_EQ(hal_event_loop_socket_remove(loop, b, HAL_SOCKET_EVENT_READ), HAL_ERROR_SUCCESS);
        // Within the same callback the removed socket already counts as absent.
        EXPECT_EQ(hal_event_loop_socket_remove(loop, b, HAL_SOCKET_EVENT_READ), HAL_ERROR_NOTFOUND);
    });
    ASSERT_EQ(hal_event_loop_socket_add(loop, a, HAL_SOCKET_EVENT_READ, on_socket, first), HAL_ERROR_SUCCESS);
    ASSERT_EQ(hal_event_loop_socket_add(loop, b, HAL_SOCKET_EVENT_READ, on_socket, probe("b")), HAL_ERROR_SUCCESS);
    ASSERT_EQ(hal_event_loop_socket_add(loop, c, HAL_SOCKET_EVENT_READ, on_socket, probe("c")), HAL_ERROR_SUCCESS);
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal(), (Names{"a:read", "c:read"}));
    // The action has to go, because its first removal would now report NOTFOUND and fail the test.
    first->action = {};
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal(), (Names{"a:read", "c:read"}));
    EXPECT_EQ(hal_event_loop_socket_remove(loop, b, HAL_SOCKET_EVENT_READ), HAL_ERROR_NOTFOUND);
}

TEST_F(EventLoopTest, SocketRevivedByAnEarlierCallbackRunsFromTheNextPass)
{
    int a = readable_socket();
    int b = readable_socket();
    Probe* revived = probe("b2");
    Probe* first = probe("a", [&] {
        EXPECT_EQ(hal_event_loop_socket_remove(loop, b, HAL_SOCKET_EVENT_READ), HAL_ERROR_SUCCESS);
        // The same descriptor and type are registered again with another user while the select
        // result of this pass still marks the descriptor as ready.
        EXPECT_EQ(hal_event_loop_socket_add(loop, b, HAL_SOCKET_EVENT_READ, on_socket, revived), HAL_ERROR_SUCCESS);
    });
    ASSERT_EQ(hal_event_loop_socket_add(loop, a, HAL_SOCKET_EVENT_READ, on_socket, first), HAL_ERROR_SUCCESS);
    ASSERT_EQ(hal_event_loop_socket_add(loop, b, HAL_SOCKET_EVENT_READ, on_socket, probe("b")), HAL_ERROR_SUCCESS);
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    // Neither the old nor the new user of the second socket is called: that readiness belonged to
    // the registration that was removed.
    EXPECT_EQ(take_journal(), (Names{"a:read"}));
    first->action = {};
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal(), (Names{"a:read", "b2:read"}));
}

TEST_F(EventLoopTest, SocketAddedDuringTheSocketStageRunsFromTheNextPass)
{
    int a = readable_socket();
    int b = readable_socket();
    Probe* added = probe("b");
    ASSERT_EQ(hal_event_loop_socket_add(loop, a, HAL_SOCKET_EVENT_READ, on_socket, probe("a", [&] {
                                            // The action runs again in the second pass, where the
                                            // socket is already registered, so the result of the
                                            // call is not checked.
                                            hal_event_loop_socket_add(loop, b, HAL_SOCKET_EVENT_READ, on_socket, added);
                                        })),
              HAL_ERROR_SUCCESS);
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal(), (Names{"a:read"}));
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal(), (Names{"a:read", "b:read"}));
}

TEST_F(EventLoopTest, SocketAddedByATimerRunsInTheSamePass)
{
    int fd = readable_socket();
    Probe* s = probe("s");
    single(probe("t", [&] {
               EXPECT_EQ(hal_event_loop_socket_add(loop, fd, HAL_SOCKET_EVENT_READ, on_socket, s), HAL_ERROR_SUCCESS);
           }),
           0);
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    // Timers come before the socket stage, so the descriptor is registered in time for this pass's
    // select. One added during the socket stage itself has to wait.
    EXPECT_EQ(take_journal(), (Names{"t", "s:read"}));
}

TEST_F(EventLoopTest, SelectFailureIsReturned)
{
    int pair[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    close(pair[1]);
    ASSERT_EQ(hal_event_loop_socket_add(loop, pair[0], HAL_SOCKET_EVENT_READ, on_socket, probe("s")),
              HAL_ERROR_SUCCESS);
    // Closes the descriptor while it is still registered, which makes the real select fail with
    // EBADF. Both ends are closed here, so they are not put into fds.
    close(pair[0]);
    EXPECT_EQ(pass(), HAL_ERROR_BADF);
    // The failure does not drop the registration; it can still be removed by its number after the
    // descriptor is closed.
    EXPECT_EQ(hal_event_loop_socket_remove(loop, pair[0], HAL_SOCKET_EVENT_READ), HAL_ERROR_SUCCESS);
}

TEST_F(EventLoopTest, InterruptedSelectLeavesPostProcessingForTheNextPass)
{
    ASSERT_EQ(hal_event_loop_socket_add(loop, readable_socket(), HAL_SOCKET_EVENT_READ, on_socket, probe("s")),
              HAL_ERROR_SUCCESS);
    Probe* q = probe("q");
    postproc(q);
    clock.select_errno = EINTR;
    EXPECT_EQ(pass(), HAL_ERROR_INTERRUPTED);
    // The socket was readable, but an interrupted select gives no result to act on, so neither the
    // socket nor the queue is served.
    EXPECT_TRUE(take_journal().empty());
    clock.select_errno = 0;
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal(), (Names{"s:read", "q"}));
}

TEST_F(EventLoopTest, ProcessSocketsRunsOnlyTheSocketStageWithoutWaiting)
{
    int fd = readable_socket();
    ASSERT_EQ(hal_event_loop_socket_add(loop, fd, HAL_SOCKET_EVENT_READ, on_socket, probe("s")), HAL_ERROR_SUCCESS);
    single(probe("t"), 0);
    poll(probe("p"));
    postproc(probe("q"));
    hal_event_loop_statistics stats{};
    // A leftover value that the call must clear, although it does not run the timer stage at all.
    stats.timer = 99;
    EXPECT_EQ(hal_event_loop_process_sockets(loop, &stats), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal(), (Names{"s:read"}));
    // The time-out is zero because this entry point does not wait. The due timer, the poll and the
    // queued entry stay untouched.
    EXPECT_EQ(clock.select_timeouts, (std::vector<int64_t>{0}));
    EXPECT_EQ(stats.timer, 0u);
    EXPECT_EQ(stats.socket_read, 1u);
    EXPECT_EQ(stats.total, 1u);
}

// ---- post-processing ----

TEST_F(EventLoopTest, PostProcessingRunsLastInQueueOrderWithItsIds)
{
    Probe* first = probe("first");
    Probe* second = probe("second");
    EXPECT_EQ(postproc(first), 1u);
    // Runs during the pass, when ids 1 and 2 have been given out, hence 3. The timer stage
    // precedes post-processing, so this entry still runs in the same pass, last in line.
    single(probe("t", [&] { EXPECT_EQ(postproc(probe("from_timer")), 3u); }), 0);
    EXPECT_EQ(postproc(second), 2u);
    poll(probe("p"));
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal(), (Names{"t", "p", "first", "second", "from_timer"}));
    EXPECT_EQ(first->ids, (std::vector<uint32_t>{1}));
    EXPECT_EQ(second->ids, (std::vector<uint32_t>{2}));
    EXPECT_EQ(first->causes, (std::vector<uint32_t>{HAL_EVENT_LOOP_CAUSE_RUN}));
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    // Entries run once; in the second pass just the poll is left.
    EXPECT_EQ(take_journal(), (Names{"p"}));
}

TEST_F(EventLoopTest, EntryQueuedByPostProcessingRunsInTheNextPassWithoutBlocking)
{
    // A registered socket that never becomes ready: the pass would block in select.
    int pair[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    fds.push_back(pair[0]);
    fds.push_back(pair[1]);
    ASSERT_EQ(hal_event_loop_socket_add(loop, pair[0], HAL_SOCKET_EVENT_READ, on_socket, probe("never")),
              HAL_ERROR_SUCCESS);
    Probe* second = probe("second");
    uint32_t second_id = 0;
    postproc(probe("first", [&] {
        // Queued while the first array is being run, so the entry goes into array B, and the run
        // going on does not pick it up.
        EXPECT_EQ(hal_event_loop_postproc_add(loop, &second_id, on_postproc, second), HAL_ERROR_SUCCESS);
    }));
    EXPECT_EQ(pass(30 * kSecond), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal(), (Names{"first"}));
    // The first entry of array B: index 1 with the bit of B.
    EXPECT_EQ(second_id, kB | 1u);
    EXPECT_EQ(pass(30 * kSecond), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal(), (Names{"second"}));
    EXPECT_EQ(second->ids, (std::vector<uint32_t>{kB | 1u}));
    // First pass: the entry queued before it; second: the one queued during the first.
    EXPECT_EQ(clock.select_timeouts, (std::vector<int64_t>{0, 0}));
    // With both arrays empty nothing cuts the wait short, and select is asked for the full 30 s.
    EXPECT_EQ(pass(30 * kSecond), HAL_ERROR_SUCCESS);
    EXPECT_EQ(clock.select_timeouts, (std::vector<int64_t>{0, 0, 30 * kSecond}));
}

TEST_F(EventLoopTest, CancelledEntriesDoNotRunAndCannotBeCancelledTwice)
{
    Probe* kept = probe("kept");
    Probe* cancelled = probe("cancelled");
    Probe* in_b = probe("in_b");
    uint32_t b_id = 0;
    postproc(kept);
    uint32_t id = postproc(cancelled);
    // Queues from inside post-processing to get an entry into array B, so that cancelling is tried
    // on both arrays.
    postproc(probe("queues", [&] {
        EXPECT_EQ(hal_event_loop_postproc_add(loop, &b_id, on_postproc, in_b), HAL_ERROR_SUCCESS);
    }));
    EXPECT_EQ(hal_event_loop_postproc_remove(loop, id, on_postproc, cancelled), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_event_loop_postproc_remove(loop, id, on_postproc, cancelled), HAL_ERROR_NOTFOUND);
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal(), (Names{"kept", "queues"}));

    // Makes sure that the entry really is in array B before it is cancelled; otherwise the checks
    // below would repeat the case above.
    ASSERT_EQ(b_id, kB | 1u);
    EXPECT_EQ(hal_event_loop_postproc_remove(loop, b_id, on_postproc, in_b), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_event_loop_postproc_remove(loop, b_id, on_postproc, in_b), HAL_ERROR_NOTFOUND);
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(take_journal().empty());
}

TEST_F(EventLoopTest, EntryCancelledByAnEarlierEntryOfTheSameRunDoesNotRun)
{
    Probe* victim = probe("victim");
    // Captured by reference and filled in further down, once the victim has been queued; the
    // callback runs later than that.
    uint32_t victim_id = 0;
    postproc(probe("first", [&] {
        EXPECT_EQ(hal_event_loop_postproc_remove(loop, victim_id, on_postproc, victim), HAL_ERROR_SUCCESS);
    }));
    victim_id = postproc(victim);
    postproc(probe("last"));
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    // The cancelled entry is passed over and the one behind it keeps its turn, so cancelling in
    // the middle of a run does not end the run.
    EXPECT_EQ(take_journal(), (Names{"first", "last"}));
    // Ran entries are gone: their ids name nothing.
    EXPECT_EQ(hal_event_loop_postproc_remove(loop, 1, on_postproc, &probes[0]), HAL_ERROR_NOTFOUND);
}

struct CancelCase {
    const char* name;
    uint32_t id;
    bool same_fn;
    bool same_user;
    hal_error expected;
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class EventLoopCancel : public EventLoopTest, public testing::WithParamInterface<CancelCase> {};

// Two entries are queued (ids 1 and 2); each case tries to cancel one.
TEST_P(EventLoopCancel, CancelOutcome)
{
    Probe* p = probe("p");
    // Takes id 1, so that the entry to be cancelled has id 2 and the table can aim at a neighbour.
    postproc(probe("other"));
    ASSERT_EQ(postproc(p), 2u);
    const CancelCase& c = GetParam();
    EXPECT_EQ(hal_event_loop_postproc_remove(loop, c.id, c.same_fn ? on_postproc : other_postproc,
                                             c.same_user ? static_cast<void*>(p) : nullptr),
              c.expected);
}

// Id, function and user have to match together: id 1 exists but belongs to another user, so it
// gives NOTFOUND. Ids start at 1, and 0 is refused as a bad argument. Ids with the bit of array B
// look into an array where nothing was queued, and 0xFFFFFFFF is that bit with the largest index.
INSTANTIATE_TEST_SUITE_P(
    Table, EventLoopCancel,
    testing::Values(CancelCase{"matching", 2, true, true, HAL_ERROR_SUCCESS},
                    CancelCase{"zero_id", 0, true, true, HAL_ERROR_INVALIDPARAMETER},
                    CancelCase{"other_fn", 2, false, true, HAL_ERROR_NOTFOUND},
                    CancelCase{"other_user", 2, true, false, HAL_ERROR_NOTFOUND},
                    CancelCase{"other_entry", 1, true, true, HAL_ERROR_NOTFOUND},
                    CancelCase{"beyond_length", 3, true, true, HAL_ERROR_NOTFOUND},
                    CancelCase{"same_index_in_b", kB | 2u, true, true, HAL_ERROR_NOTFOUND},
                    CancelCase{"b_bit_alone", kB, true, true, HAL_ERROR_NOTFOUND},
                    CancelCase{"all_bits", 0xFFFFFFFFu, true, true, HAL_ERROR_NOTFOUND}),
    [](const testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });

TEST_F(EventLoopTest, PostProcessingArgumentsAreChecked)
{
    EXPECT_EQ(hal_event_loop_postproc_add(nullptr, nullptr, on_postproc, nullptr), HAL_ERROR_INVALIDPARAMETER);
    // The missing function is what is refused here; a null id pointer is allowed for callers that
    // do not mean to cancel.
    EXPECT_EQ(hal_event_loop_postproc_add(loop, nullptr, nullptr, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_event_loop_postproc_remove(nullptr, 1, on_postproc, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_event_loop_postproc_remove(loop, 1, nullptr, nullptr), HAL_ERROR_INVALIDPARAMETER);
    // Nothing was ever queued: no array exists yet.
    EXPECT_EQ(hal_event_loop_postproc_remove(loop, 1, on_postproc, nullptr), HAL_ERROR_NOTFOUND);
    EXPECT_EQ(hal_event_loop_postproc_remove(loop, kB | 1u, on_postproc, nullptr), HAL_ERROR_NOTFOUND);
}

TEST_F(EventLoopTest, QueueGrowsBeyondItsFirstCapacityAndKeepsOrder)
{
    constexpr uint32_t kEntries = 40;
    std::vector<uint32_t> expected;
    // The ids stay consecutive while the array grows, as they give the place of an entry in it.
    for (uint32_t i = 0; i < kEntries; ++i) {
        EXPECT_EQ(postproc(probe("a" + std::to_string(i))), i + 1);
        expected.push_back(i + 1);
    }
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    std::vector<uint32_t> ran;
    // Collects the ids in the order the probes were made, which shows that they reached the right
    // users. The order of the calls is shown by the names below.
    for (const Probe& p : probes)
        ran.insert(ran.end(), p.ids.begin(), p.ids.end());
    EXPECT_EQ(ran, expected);
    Names names = take_journal();
    ASSERT_EQ(names.size(), kEntries);
    EXPECT_EQ(names.front(), "a0");
    EXPECT_EQ(names.back(), "a39");

    // Array B is now the main one; it is allocated as large as A has grown.
    for (uint32_t i = 0; i < 70; ++i)
        EXPECT_EQ(postproc(probe("b")), kB | (i + 1));
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal().size(), 70u);
    // The pass above ran array B, so new entries go into A again, and its numbering has started
    // over at 1.
    EXPECT_EQ(postproc(probe("a_again")), 1u);
}

// ---- one whole pass ----

TEST_F(EventLoopTest, StagesRunTimersPollsSocketsThenPostProcessing)
{
    ASSERT_EQ(hal_event_loop_socket_add(loop, readable_socket(), HAL_SOCKET_EVENT_READ, on_socket, probe("socket")),
              HAL_ERROR_SUCCESS);
    // The registrations are made in an order other than that of the stages, so the journal
    // reflects the stages alone.
    postproc(probe("postproc"));
    poll(probe("poll"));
    single(probe("timer"), 0);
    EXPECT_EQ(pass(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(take_journal(), (Names{"timer", "poll", "socket:read", "postproc"}));
}

TEST_F(EventLoopTest, StatisticsCountEachCallbackOnceInTotalAndKind)
{
    int fd = readable_socket();
    ASSERT_EQ(hal_event_loop_socket_add(loop, fd, HAL_SOCKET_EVENT_READ, on_socket, probe("r")), HAL_ERROR_SUCCESS);
    // The same descriptor is registered for writing as well; its send buffer is empty, so it is
    // ready for both types.
    ASSERT_EQ(hal_event_loop_socket_add(loop, fd, HAL_SOCKET_EVENT_WRITE, on_socket, probe("w")), HAL_ERROR_SUCCESS);
    single(probe("t1"), 0);
    recurring(probe("t2"), -kSecond, kSecond); // two calls: catching up one period
    poll(probe("p"));
    postproc(probe("q1"));
    postproc(probe("q2"));
    hal_event_loop_statistics stats;
    // Filled with ones, so that a counter the pass forgets to set would show up as a huge number.
    std::memset(&stats, 0xff, sizeof stats);
    EXPECT_EQ(pass(0, &stats), HAL_ERROR_SUCCESS);
    // One call of the one-shot and two of the recurring timer, for -1 s and 0.
    EXPECT_EQ(stats.timer, 3u);
    EXPECT_EQ(stats.poll, 1u);
    EXPECT_EQ(stats.unused, 0u);
    EXPECT_EQ(stats.socket_read, 1u);
    EXPECT_EQ(stats.socket_write, 1u);
    EXPECT_EQ(stats.socket_exception, 0u);
    EXPECT_EQ(stats.postproc, 2u);
    // 3 timer calls, 1 poll, 1 read, 1 write and 2 queued entries add up to 8.
    EXPECT_EQ(stats.total, 8u);

    EXPECT_EQ(pass(0, &stats), HAL_ERROR_SUCCESS);
    EXPECT_EQ(stats.timer, 0u);
    EXPECT_EQ(stats.postproc, 0u);
    // The counters start afresh in each pass: poll, read and write make 3. The recurring timer is
    // next due at 1 s, and the clock has not moved.
    EXPECT_EQ(stats.total, 3u);
}

} // namespace
