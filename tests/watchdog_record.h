// Reads what RecordingWatchdogDevice ("record:PATH" as the watchdog setting)
// wrote: one line "<call> <monotonic ms>" per call, so that a test of a
// program can see when its watchdog was armed, fed and closed.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace watchdog_record {

struct Call
{
    std::string name;
    int64_t ms = 0;
};

inline std::vector<Call> Read(const std::string& path)
{
    std::vector<Call> calls;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        Call call;
        if (words >> call.name >> call.ms) {
            calls.push_back(call);
        }
    }
    return calls;
}

inline size_t Count(const std::vector<Call>& calls, const std::string& name)
{
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.name == name; }));
}

// The longest time the watchdog went without hearing from the program
// (open, keepalive) between the first open and the first magic close (or
// the end of the record, or untilMs when it is not 0).
inline int64_t LongestSilenceMs(const std::vector<Call>& calls, int64_t untilMs = 0)
{
    int64_t longest = 0;
    int64_t last = -1;
    for (const Call& call : calls) {
        if (untilMs != 0 && call.ms > untilMs) {
            break;
        }
        if (last >= 0) {
            longest = std::max(longest, call.ms - last);
        }
        if (call.name == "magic-close") {
            return longest;
        }
        if (call.name == "open" || call.name == "keepalive") {
            last = call.ms;
        }
    }
    if (untilMs != 0 && last >= 0) {
        longest = std::max(longest, untilMs - last);
    }
    return longest;
}

inline int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace watchdog_record
