// Side-by-side measurement for the benchmarks that set a service against a
// plain UDP echo: short rounds of the two alternate within one run, so that
// both see the same machine, and the ratio is the median of the per-pair
// ratios rather than the ratio of two runs minutes apart.
//
// Settings from the environment (all optional):
//   RUVI_BENCH_ROUNDS    rounds of each side (at least 10; default 10)
//   RUVI_BENCH_ROUND_MS  length of one round in milliseconds (default 30)
//   RUVI_BENCH_REQUESTS  requests of the long runs (memory, system calls; default 50000)
// The defaults keep a whole program well under a minute, for CI; the figures
// in docs/measurements.md come from longer runs (see there).
#pragma once

#include <pthread.h>
#include <sched.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench_interleave {

inline long EnvNumber(const char* name, long fallback, long minimum)
{
    const char* text = getenv(name);
    long value = fallback;
    if (text != nullptr && *text != '\0')
        value = strtol(text, nullptr, 10);
    return value < minimum ? minimum : value;
}

inline int Rounds()
{
    return static_cast<int>(EnvNumber("RUVI_BENCH_ROUNDS", 10, 10));
}

inline std::chrono::milliseconds RoundLength()
{
    return std::chrono::milliseconds(EnvNumber("RUVI_BENCH_ROUND_MS", 30, 1));
}

inline long LongRunRequests()
{
    return EnvNumber("RUVI_BENCH_REQUESTS", 50000, 1000);
}

// The outcome of one round: requests answered, its length, and the round
// trips in microseconds.
struct Round {
    uint64_t requests = 0;
    double seconds = 0.0;
    std::vector<double> latencies;
    double Rate() const { return seconds > 0 ? static_cast<double>(requests) / seconds : 0.0; }
};

inline double Percentile(std::vector<double> samples, double share)
{
    if (samples.empty())
        return 0.0;
    const size_t index = std::min(samples.size() - 1, static_cast<size_t>(share * static_cast<double>(samples.size())));
    std::nth_element(samples.begin(), samples.begin() + static_cast<long>(index), samples.end());
    return samples[index];
}

inline double Median(std::vector<double> values)
{
    return Percentile(std::move(values), 0.5);
}

// One side's rounds: the median of the round rates, and the percentiles of
// every round trip of every round together.
struct Side {
    std::vector<double> rates;
    std::vector<double> latencies;
    uint64_t requests = 0;

    void Add(const Round& round)
    {
        rates.push_back(round.Rate());
        latencies.insert(latencies.end(), round.latencies.begin(), round.latencies.end());
        requests += round.requests;
    }
};

// Runs rounds of echo and system alternately (echo first in even pairs,
// the system first in odd ones, so that neither always follows the other),
// then reports: the median of the per-pair rate ratios (of_echo_rate), both
// median rates, and p50/p99 of both sides' round trips. run(false) is an echo
// round, run(true) a round of the system; a round with no requests stops the
// run with an error.
template <typename RunRound>
bool Interleave(benchmark::State& state, RunRound run)
{
    Side echo;
    Side system;
    std::vector<double> ratios;
    const int rounds = Rounds();
    for (int pair = 0; pair < rounds; ++pair) {
        Round first = run(pair % 2 != 0);
        Round second = run(pair % 2 == 0);
        const Round& echo_round = pair % 2 != 0 ? second : first;
        const Round& system_round = pair % 2 != 0 ? first : second;
        if (echo_round.requests == 0 || system_round.requests == 0) {
            state.SkipWithError(echo_round.requests == 0 ? "an echo round answered nothing"
                                                         : "a round of the system answered nothing");
            return false;
        }
        echo.Add(echo_round);
        system.Add(system_round);
        ratios.push_back(system_round.Rate() / echo_round.Rate());
    }
    state.counters["rounds"] = rounds;
    state.counters["echo_rate"] = Median(echo.rates);
    state.counters["rate"] = Median(system.rates);
    state.counters["of_echo_rate"] = Median(ratios);
    state.counters["of_echo_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["echo_p50_us"] = Percentile(echo.latencies, 0.50);
    state.counters["echo_p99_us"] = Percentile(echo.latencies, 0.99);
    state.counters["p50_us"] = Percentile(system.latencies, 0.50);
    state.counters["p99_us"] = Percentile(system.latencies, 0.99);
    state.counters["p99_of_echo"] = state.counters["p99_us"] / std::max(1e-9, double(state.counters["echo_p99_us"]));
    state.SetItemsProcessed(static_cast<int64_t>(echo.requests + system.requests));
    return true;
}

// Where a thread or process runs; restored by the destructor of Pinning.
class Pinning {
public:
    // Pins the calling thread and every given process or thread id to the
    // CPU the calling thread runs on now. pids: process ids (a process) or
    // thread ids (one thread), 0 for none.
    explicit Pinning(const std::vector<pid_t>& ids)
    {
        int cpu = sched_getcpu();
        if (cpu < 0)
            cpu = 0;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        std::vector<pid_t> all = ids;
        all.push_back(0);  // the caller
        ok_ = true;
        for (pid_t id : all) {
            cpu_set_t before;
            CPU_ZERO(&before);
            if (sched_getaffinity(id, sizeof(before), &before) != 0 || sched_setaffinity(id, sizeof(one), &one) != 0) {
                ok_ = false;
                continue;
            }
            saved_.push_back({id, before});
        }
    }
    ~Pinning()
    {
        for (const Saved& saved : saved_)
            sched_setaffinity(saved.id, sizeof(saved.mask), &saved.mask);
    }
    Pinning(const Pinning&) = delete;
    Pinning& operator=(const Pinning&) = delete;
    bool ok() const { return ok_; }

private:
    struct Saved {
        pid_t id;
        cpu_set_t mask;
    };
    std::vector<Saved> saved_;
    bool ok_ = false;
};

// The resident set of a process in KB, from /proc; -1 when unknown.
inline long ResidentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

inline void LoadAverage(benchmark::State& state)
{
    double loads[3] = {0, 0, 0};
    if (getloadavg(loads, 3) > 0)
        state.counters["load_1min"] = loads[0];
}

}  // namespace bench_interleave
