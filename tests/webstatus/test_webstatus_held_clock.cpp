// The held clock of held_clock.h. It sits in a test_ file because this
// folder's program is built from those; its definition of clock_gettime stands
// in for the C library's in the whole program and passes every call on, except
// CLOCK_MONOTONIC on a thread whose clock is held.
#include "held_clock.h"

#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "netns_fixture.h"
#include "webstatus_test_support.h"

namespace webstatus_test {

// Lives on the heap, owned by HeldClock, so that clock_gettime, a plain C function, can reach it
// through t_held at an address that stays the same.
struct HeldClock::State {
    std::function<bool()> release;
    // In nanoseconds, and the value that each reading returns while the clock stands.
    int64_t heldAt = 0;
    // Set once, when the clock starts again. Held at 5 s and let go at 7 s, it is 2 s, and a real
    // 8 s then reads as 6 s.
    int64_t behind = 0;
    bool running = false;
    // Stays false when patience ran out, although running is then true.
    bool released = false;
    bool asking = false;  // `release` may read the clock itself
};

namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;

// Does not own the state. There is one per thread, so a thread can have only one hold at a time: a
// second would replace the first, and the end of either clears it.
thread_local HeldClock::State* t_held = nullptr;

using ClockGettime = int (*)(clockid_t, struct timespec*);

ClockGettime RealClockGettime()
{
    // RTLD_NEXT skips the definition in this program and finds the C library's; calling
    // clock_gettime by name here would come straight back.
    static const ClockGettime real = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
    return real;
}

int64_t Nanoseconds(const struct timespec& time)
{
    return static_cast<int64_t>(time.tv_sec) * kNanosecondsPerSecond + time.tv_nsec;
}

struct timespec Timespec(int64_t nanoseconds)
{
    struct timespec time {};
    time.tv_sec = static_cast<time_t>(nanoseconds / kNanosecondsPerSecond);
    time.tv_nsec = static_cast<long>(nanoseconds % kNanosecondsPerSecond);
    return time;
}

}  // namespace

HeldClock::HeldClock(std::function<bool()> release) : state_(std::make_unique<State>())
{
    struct timespec now {};
    RealClockGettime()(CLOCK_MONOTONIC, &now);
    state_->release = std::move(release);
    state_->heldAt = Nanoseconds(now);
    // Set last, since from here on a reading of the clock uses the other fields.
    t_held = state_.get();
}

HeldClock::~HeldClock()
{
    // Runs before the members are destroyed, so no reading can find a state that is already freed.
    t_held = nullptr;
}

bool HeldClock::Released() const
{
    return state_->released;
}

}  // namespace webstatus_test

extern "C" int clock_gettime(clockid_t clock, struct timespec* time) noexcept
{
    using webstatus_test::t_held;
    const int result = webstatus_test::RealClockGettime()(clock, time);
    webstatus_test::HeldClock::State* held = t_held;
    if (result != 0 || held == nullptr || held->asking || clock != CLOCK_MONOTONIC) {
        return result;
    }
    const int64_t now = webstatus_test::Nanoseconds(*time);
    if (!held->running) {
        const int64_t patience =
            std::chrono::duration_cast<std::chrono::nanoseconds>(ruvi_test::kLeastPatience).count();
        // Without this a release that reads the monotonic clock would be asked again from inside
        // itself, without end.
        held->asking = true;
        held->released = held->release();
        held->asking = false;
        if (!held->released && now - held->heldAt < patience) {
            *time = webstatus_test::Timespec(held->heldAt);
            return 0;
        }
        held->running = true;
        // This first reading after the hold still gives heldAt, so the clock goes on without a
        // jump.
        held->behind = now - held->heldAt;
    }
    *time = webstatus_test::Timespec(now - held->behind);
    return 0;
}

namespace {

TEST(WebstatusHeldClock, StandsUntilReleasedThenRunsBehindByTheTimeItStood)
{
    webstatus_test::TempDir dir;
    const std::string marker = dir / "released";
    struct timespec before {};
    struct timespec during {};
    struct timespec after {};
    struct timespec real {};
    {
        webstatus_test::HeldClock clock([&] { return access(marker.c_str(), F_OK) == 0; });
        clock_gettime(CLOCK_MONOTONIC, &before);
        usleep(20000);
        clock_gettime(CLOCK_MONOTONIC, &during);
        EXPECT_EQ(webstatus_test::Nanoseconds(before), webstatus_test::Nanoseconds(during));
        webstatus_test::WriteFile(marker, "");
        // Released() changes only when the clock is read, so this reading is what notices the
        // marker. It still returns the held time; the one after the next sleep shows the clock
        // moving.
        clock_gettime(CLOCK_MONOTONIC, &after);
        EXPECT_TRUE(clock.Released());
        usleep(20000);
        clock_gettime(CLOCK_MONOTONIC, &after);
        EXPECT_GE(webstatus_test::Nanoseconds(after) - webstatus_test::Nanoseconds(before), 20000000);
        clock_gettime(CLOCK_REALTIME, &real);
        EXPECT_GT(real.tv_sec, 0) << "other clocks are not held";
    }
    // The clock stood for at least the first sleep of 20 ms and ran behind by that much, so the
    // real one must now be ahead by 20,000,000 ns or more.
    clock_gettime(CLOCK_MONOTONIC, &real);
    EXPECT_GE(webstatus_test::Nanoseconds(real) - webstatus_test::Nanoseconds(after), 20000000)
        << "the real clock again once the hold is over";
}

}  // namespace
