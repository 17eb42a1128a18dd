/*
 * Checks a Linux timer's expiries and lifecycle against real time, then the conversion of a
 * timespec to a 32-bit millisecond tick count. The timer tests share a target that records each
 * expiry, then may stop, re-arm or delete the timer from within the call, or sleep. The test
 * thread sets that action, starts the timer, waits on the target's atomics and compares counts and
 * times. Most timing checks are lower bounds or follow a quiet wait of several periods, so that a
 * slow machine does not break them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "LinuxOcfTimer.h"
#include "OcfHostInterfaceOSLinux.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Records the time and context of every expiry; can act on its timer from
// inside the call.
class RecordingTarget : public IOcfTimer::IOcfTimerElapse
{
public:
    enum class Action { None, StopTimer, RestartTimer, DeleteTimer, Sleep };

    void OnTimerElapse(void* context) override
    {
        {
            // The lock ends with this block, before the action runs: RestartTimer calls Count(),
            // which takes the same non-recursive mutex and would deadlock if it were still held.
            std::lock_guard<std::mutex> lock(mutex);
            times.push_back(Clock::now());
            contexts.push_back(context);
        }
        // Set after the expiry is recorded and before the action, and not cleared again: a test
        // that sees it true knows that the first call has at least begun.
        inCall.store(true);
        switch (action) {
            case Action::StopTimer:
                timer->Stop();
                break;
            case Action::RestartTimer:
                // Count() already includes the current expiry, so calls 1 and 2 re-arm the timer
                // and call 3 does not: three expiries in all.
                if (Count() < 3) {
                    timer->Start(context);
                }
                break;
            case Action::DeleteTimer:
                delete timer;
                timer = nullptr;
                break;
            case Action::Sleep:
                std::this_thread::sleep_for(milliseconds(150));
                break;
            case Action::None:
                break;
        }
        // Counted last, so a thread that sees the new count also sees what the action did, such as
        // the nulled timer pointer. After DeleteTimer only the target's own members are touched
        // here.
        finishedCalls.fetch_add(1);
    }

    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return times.size();
    }

    // Read on the expiry path without a lock, so tests change it only before Start or once the
    // timer has stopped.
    Action action = Action::None;
    IOcfTimer* timer = nullptr;
    std::mutex mutex;
    std::vector<Clock::time_point> times;
    std::vector<void*> contexts;
    std::atomic<bool> inCall{false};
    std::atomic<int> finishedCalls{0};
};

int64_t Ms(Clock::duration duration)
{
    // The cast drops the fraction: 39.9 ms counts as 39 and fails a check for at least 40.
    return std::chrono::duration_cast<milliseconds>(duration).count();
}

// Waits until the target has finished at least count calls (at most 5 s, so
// a loaded machine slows the test down instead of failing it).
void WaitForCalls(RecordingTarget& target, int count)
{
    const Clock::time_point start = Clock::now();
    // A timeout is not reported here; the caller's own check of the count has to catch it.
    while (target.finishedCalls.load() < count && Clock::now() - start < milliseconds(5000)) {
        std::this_thread::sleep_for(milliseconds(1));
    }
}

TEST(LinuxOcfTimer, PeriodicTimerExpiresEveryPeriodWithItsContext)
{
    RecordingTarget target;
    LinuxOcfTimer timer;
    int context = 0;
    ASSERT_TRUE(timer.Initialize(true, 40, target));
    // Taken before Start, so a delay between the two lines can only lengthen the measured times
    // and the lower bounds still hold.
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(timer.Start(&context));
    WaitForCalls(target, 4);
    ASSERT_TRUE(timer.Stop());
    const int64_t elapsed = Ms(Clock::now() - start);
    const size_t count = target.Count();
    ASSERT_GE(count, 4u);
    // With 165 ms elapsed, 165 / 40 allows at most 4 expiries.
    EXPECT_LE(count, static_cast<size_t>(elapsed / 40)) << "never more than one expiry per period";
    EXPECT_GE(Ms(target.times[0] - start), 40) << "first expiry one period after Start";
    for (size_t i = 1; i < count; ++i) {
        // Measured from start, not from the previous expiry: if one comes late at 95 ms and the
        // next on time at 120 ms, the gap is only 25 ms, yet both are valid.
        EXPECT_GE(Ms(target.times[i] - start), 40 * static_cast<int64_t>(i + 1)) << "expiry " << i;
        EXPECT_EQ(target.contexts[i], &context);
    }
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(target.Count(), count) << "nothing after Stop";
}

TEST(LinuxOcfTimer, OneShotTimerExpiresOnce)
{
    RecordingTarget target;
    LinuxOcfTimer timer;
    ASSERT_TRUE(timer.Initialize(false, 30, target));
    ASSERT_TRUE(timer.Start(nullptr));
    WaitForCalls(target, 1);
    // More than three periods of 30 ms, enough for a wrongly periodic timer to expire again.
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(target.finishedCalls.load(), 1);
    EXPECT_TRUE(timer.IsRunning()) << "a fired one-shot timer still exists until Stop";
    ASSERT_TRUE(timer.Start(nullptr)) << "and can be armed again";
    WaitForCalls(target, 2);
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(target.finishedCalls.load(), 2);
}

TEST(LinuxOcfTimer, LifecycleStates)
{
    RecordingTarget target;
    LinuxOcfTimer timer;
    testing::internal::CaptureStdout();
    // A period of 0 is refused and leaves no timer behind, which is why the Start below fails too.
    EXPECT_FALSE(timer.Initialize(true, 0, target));
    EXPECT_FALSE(timer.IsRunning());
    EXPECT_FALSE(timer.Start(nullptr));
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "Warning:./Timer/LinuxOcfTimer("),
              std::string::npos);

    ASSERT_TRUE(timer.Initialize(false, 1000, target));
    EXPECT_TRUE(timer.IsRunning()) << "created, not armed yet";
    EXPECT_TRUE(timer.Stop());
    EXPECT_FALSE(timer.IsRunning());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(timer.Start(nullptr)) << "a stopped timer needs Initialize again";
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Trying to start an uninitialized timer"),
              std::string::npos);
    ASSERT_TRUE(timer.Initialize(false, 1000, target));
    timer.Terminate();
    EXPECT_FALSE(timer.IsRunning());
    EXPECT_EQ(target.Count(), 0u);
}

TEST(LinuxOcfTimer, StopDuringAnExpiryWaitsForItAndNothingFollows)
{
    RecordingTarget target;
    target.action = RecordingTarget::Action::Sleep;
    LinuxOcfTimer timer;
    ASSERT_TRUE(timer.Initialize(true, 10, target));
    ASSERT_TRUE(timer.Start(nullptr));
    // Waits for the call to begin, not to finish, so that Stop arrives during its 150 ms sleep.
    // Many 10 ms periods pass in that sleep, and none of them may lead to a second call.
    while (!target.inCall.load()) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    ASSERT_TRUE(timer.Stop());
    EXPECT_EQ(target.finishedCalls.load(), 1) << "Stop returned only after the call under way ended";
    std::this_thread::sleep_for(milliseconds(60));
    EXPECT_EQ(target.Count(), 1u);
}

TEST(LinuxOcfTimer, DestroyingAnArmedTimerNeverCallsTheTarget)
{
    auto target = std::make_unique<RecordingTarget>();
    auto timer = std::make_unique<LinuxOcfTimer>();
    ASSERT_TRUE(timer->Initialize(false, 20, *target));
    ASSERT_TRUE(timer->Start(nullptr));
    // The timer goes first because it was given a reference to the target. The wait afterwards
    // spans three periods, time for a late call to show itself.
    timer.reset();
    target.reset();  // ASan reports a late call into the freed target
    std::this_thread::sleep_for(milliseconds(60));
}

TEST(LinuxOcfTimer, TargetMayStopItsOwnTimer)
{
    RecordingTarget target;
    LinuxOcfTimer timer;
    target.action = RecordingTarget::Action::StopTimer;
    target.timer = &timer;
    ASSERT_TRUE(timer.Initialize(true, 15, target));
    ASSERT_TRUE(timer.Start(nullptr));
    WaitForCalls(target, 1);
    std::this_thread::sleep_for(milliseconds(60));
    EXPECT_EQ(target.finishedCalls.load(), 1);
    EXPECT_FALSE(timer.IsRunning());
    // The timer has stopped itself, so no expiry reads the action during this write. finishedCalls
    // keeps its 1, hence the wait for 2 below.
    target.action = RecordingTarget::Action::None;
    ASSERT_TRUE(timer.Initialize(false, 15, target)) << "usable again after stopping itself";
    ASSERT_TRUE(timer.Start(nullptr));
    WaitForCalls(target, 2);
    std::this_thread::sleep_for(milliseconds(60));
    EXPECT_EQ(target.finishedCalls.load(), 2);
}

TEST(LinuxOcfTimer, TargetMayRearmAOneShotTimer)
{
    RecordingTarget target;
    LinuxOcfTimer timer;
    target.action = RecordingTarget::Action::RestartTimer;
    target.timer = &timer;
    ASSERT_TRUE(timer.Initialize(false, 15, target));
    ASSERT_TRUE(timer.Start(nullptr));
    WaitForCalls(target, 3);
    std::this_thread::sleep_for(milliseconds(60));
    EXPECT_EQ(target.finishedCalls.load(), 3) << "re-armed twice, then left alone";
}

TEST(LinuxOcfTimer, TargetMayDeleteItsOwnTimer)
{
    RecordingTarget target;
    target.action = RecordingTarget::Action::DeleteTimer;
    // Ownership passes to the expiry, which deletes the timer; after Start this thread leaves the
    // pointer alone until the call has been counted.
    target.timer = new LinuxOcfTimer();
    ASSERT_TRUE(target.timer->Initialize(true, 15, target));
    ASSERT_TRUE(target.timer->Start(nullptr));
    // The worker ends on its own after the call, so the call's end is the
    // only point this thread can wait for.
    WaitForCalls(target, 1);
    std::this_thread::sleep_for(milliseconds(60));
    EXPECT_EQ(target.finishedCalls.load(), 1);
    EXPECT_EQ(target.Count(), 1u);
    EXPECT_EQ(target.timer, nullptr);
}

TEST(TimerTickCount, IsMonotonicMillisecondsThatWrapAt32Bits)
{
    struct Case
    {
        time_t seconds;
        long nanoseconds;
        uint32_t ticks;
    };
    // Nanoseconds are cut to whole milliseconds and the sum wraps at 2^32: 4294967 s and 295 ms
    // give 4294967295, the largest value, and one millisecond more gives 0.
    const Case cases[] = {
        {0, 0, 0},
        {1, 999999, 1000},
        {12, 345678901, 12345},
        {4294967, 295000000, 4294967295u},
        {4294967, 296000000, 0},
        {4294967, 297999999, 1},
    };
    for (const Case& c : cases) {
        const struct timespec time = {c.seconds, c.nanoseconds};
        EXPECT_EQ(TickCountFromTimespec(time), c.ticks) << c.seconds << "s " << c.nanoseconds << "ns";
    }
    const uint32_t first = IOcfTimer::GetTimerTickCount();
    std::this_thread::sleep_for(milliseconds(30));
    const uint32_t later = IOcfTimer::GetTimerTickCount();
    // Unsigned subtraction stays right across a wrap: from 4294967290 to 25 gives 31.
    EXPECT_GE(static_cast<uint32_t>(later - first), 30u);
    // The upper bound catches a wrong unit: 30 ms counted in microseconds would be at least 30000.
    EXPECT_LT(static_cast<uint32_t>(later - first), 5000u);
}

}  // namespace
