// Time a step took that a loaded machine did not add. A check that a step
// never waits holds its time below a bound shorter than the product's own
// waits; on a machine whose cores are all taken, a step that does not wait
// may still stand ready to run for longer than that. The kernel counts that
// time for each thread (the second field of its schedstat): taken off the
// step's time on the real clock, what remains is the time the threads that
// serve the step ran or waited. A thread's own sleep or blocking call is
// never taken off: the thread does not stand ready then. A spin is: whatever
// part of it the thread was kept from a core, so that on a loaded machine a
// spin that waits for the clock counts only what it ran, and may stay below
// a bound that it passes on an idle one, where it runs throughout.
#ifndef RUVI_TESTS_READY_TIME_H
#define RUVI_TESTS_READY_TIME_H

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace ruvi_test {

// The schedstat of the calling thread.
inline const std::string kThisThread = "/proc/thread-self/schedstat";

// The schedstat of thread tid of process pid.
inline std::string ThreadOf(pid_t pid, pid_t tid)
{
    return "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat";
}

// How long the thread has stood ready to run, in nanoseconds; none where the
// kernel keeps no such count or the thread is gone.
inline std::optional<uint64_t> ReadyNanoseconds(const std::string& schedstat)
{
    const int fd = ::open(schedstat.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char text[96];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0)
        return std::nullopt;
    text[got] = '\0';
    unsigned long long running = 0;
    unsigned long long ready = 0;
    if (std::sscanf(text, "%llu %llu", &running, &ready) != 2)
        return std::nullopt;
    return ready;
}

// The time call took on the real clock less the time any of the threads
// (schedstat paths) stood ready meanwhile. A thread without a count takes
// nothing off: the time is then as long as the real clock's, never shorter.
// Threads that stand ready at the same moment each take that moment off, and
// a wait of one thread counts less by the time the others stood ready during
// it. A bound checked with it should lie well below the product's own waits,
// so that such a wait still shows when the others had a core for only part
// of it.
template <typename Call>
std::chrono::nanoseconds TimeLessReady(const std::vector<std::string>& threads, Call&& call)
{
    std::vector<std::optional<uint64_t>> before;
    before.reserve(threads.size());
    for (const std::string& thread : threads)
        before.push_back(ReadyNanoseconds(thread));
    const auto start = std::chrono::steady_clock::now();
    call();
    const std::chrono::nanoseconds took = std::chrono::steady_clock::now() - start;
    uint64_t ready = 0;
    for (size_t i = 0; i < threads.size(); ++i) {
        const std::optional<uint64_t> after = ReadyNanoseconds(threads[i]);
        if (before[i] && after && *after >= *before[i])
            ready += *after - *before[i];
    }
    return took - std::min(took, std::chrono::nanoseconds(ready));
}

}  // namespace ruvi_test

#endif
