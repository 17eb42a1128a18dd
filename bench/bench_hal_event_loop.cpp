/*
 * Measures what the event loop of hal_event_loop.h costs per timer callback, per timer added and
 * removed again, and per ready socket. The two timer benchmarks install a clock they own, so which
 * timers are due does not depend on the machine's speed; the socket benchmark keeps the loop's own
 * clock. The counting callbacks reach their counter through the user pointer, and each loop is
 * deleted before its function returns.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "hal_event_loop.h"

namespace {

constexpr int64_t kSecond = 1000000;

// Splits microseconds into whole seconds and the rest: 1001000003 becomes {1001, 3}.
hal_utime utime(int64_t us)
{
    return hal_utime{static_cast<int32_t>(us / kSecond), static_cast<int32_t>(us % kSecond)};
}

// Time moves only when the benchmark moves it, and no pass ever sleeps.
struct BenchClock {
    int64_t now = 1000 * kSecond;
};

hal_error bench_now(void* user, hal_utime* out)
{
    *out = utime(static_cast<BenchClock*>(user)->now);
    return HAL_ERROR_SUCCESS;
}

hal_error bench_sleep(void*, const hal_utime*)
{
    return HAL_ERROR_SUCCESS;
}

void count_timer(uint32_t, hal_timer_event* event)
{
    ++*static_cast<uint64_t*>(hal_timer_event_user(event));
}

void count_socket(uint32_t, int, uint32_t, void* user)
{
    ++*static_cast<uint64_t*>(user);
}

void noop_timer(uint32_t, hal_timer_event*) {}

// One pass in which every one of N recurring timers is due once.
void BM_PassWithDueTimers(benchmark::State& state)
{
    // Declared before the loop and alive until it is deleted, since the hooks hold its address.
    BenchClock clock;
    hal_event_loop* loop = nullptr;
    hal_event_loop_new(&loop);
    hal_event_loop_clock hooks{bench_now, bench_sleep, nullptr, &clock};
    hal_event_loop_set_clock(loop, &hooks);
    uint64_t calls = 0;
    hal_utime period = utime(kSecond);
    for (int64_t i = 0; i < state.range(0); ++i) {
        hal_utime first = utime(clock.now + kSecond + i);
        hal_timer_event* event = nullptr;
        hal_event_loop_timer_add_recurring(loop, count_timer, &first, &period, &calls, &event);
    }
    hal_utime zero{0, 0};
    for (auto _ : state) {
        // Exactly one period per pass; a larger step would put several due times of one timer into
        // a single pass.
        clock.now += kSecond;
        hal_event_loop_process(loop, &zero, nullptr);
    }
    // Counts callbacks that really ran, not N times the passes.
    state.SetItemsProcessed(static_cast<int64_t>(calls));
    hal_event_loop_delete(loop);
}
BENCHMARK(BM_PassWithDueTimers)->Arg(10)->Arg(100)->Arg(1000);

// Scheduling and cancelling a timer among N others; insertion walks from the tail.
void BM_TimerAddRemove(benchmark::State& state)
{
    BenchClock clock;
    hal_event_loop* loop = nullptr;
    hal_event_loop_new(&loop);
    hal_event_loop_clock hooks{bench_now, bench_sleep, nullptr, &clock};
    hal_event_loop_set_clock(loop, &hooks);
    for (int64_t i = 0; i < state.range(0); ++i) {
        // With N = 10 the delays are 1 to 10 ms, and the probe's 5001 us below falls between the
        // fifth and the sixth without a tie.
        hal_utime delay = utime((i + 1) * 1000);
        hal_timer_event* event = nullptr;
        hal_event_loop_timer_add_single(loop, noop_timer, nullptr, &delay, nullptr, &event);
    }
    // Half-way along: the walk from the tail passes half of the list.
    hal_utime delay = utime(state.range(0) * 500 + 1);
    for (auto _ : state) {
        hal_timer_event* event = nullptr;
        hal_event_loop_timer_add_single(loop, noop_timer, nullptr, &delay, nullptr, &event);
        // Keeps the list at N entries for every iteration.
        hal_timer_event_remove(event);
    }
    state.SetItemsProcessed(state.iterations());
    hal_event_loop_delete(loop);
}
BENCHMARK(BM_TimerAddRemove)->Arg(10)->Arg(100)->Arg(1000);

// One pass over N socket pairs that are all ready for reading (real select, no wait).
void BM_PassWithReadySockets(benchmark::State& state)
{
    hal_event_loop* loop = nullptr;
    hal_event_loop_new(&loop);
    std::vector<int> fds;
    uint64_t calls = 0;
    for (int64_t i = 0; i < state.range(0); ++i) {
        int pair[2] = {-1, -1};
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            state.SkipWithError("socketpair failed");
            break;
        }
        fds.push_back(pair[0]);
        fds.push_back(pair[1]);
        // count_socket never reads this byte, so the socket stays readable and every pass reports
        // it again.
        if (write(pair[1], "x", 1) != 1) {
            state.SkipWithError("write failed");
            break;
        }
        hal_event_loop_socket_add(loop, pair[0], HAL_SOCKET_EVENT_READ, count_socket, &calls);
    }
    hal_utime zero{0, 0};
    for (auto _ : state)
        hal_event_loop_process(loop, &zero, nullptr);
    state.SetItemsProcessed(static_cast<int64_t>(calls));
    hal_event_loop_delete(loop);
    for (int fd : fds)
        close(fd);
}
// 400 pairs take 800 descriptors, which stays below the 1024 that select can handle with glibc.
BENCHMARK(BM_PassWithReadySockets)->Arg(10)->Arg(100)->Arg(400);

} // namespace
