// The monotonic clock of the calling thread, held still by a test. A time
// limit that webstatus measures from a program's start then runs from a
// moment the test chooses, such as "the program has printed its line",
// which on a loaded machine can come well after the start.
#pragma once

#include <functional>
#include <memory>

namespace webstatus_test {

class HeldClock {
public:
    // From now on this thread's CLOCK_MONOTONIC stands still until `release`
    // holds (asked at each reading of the clock) or ruvi_test::kLeastPatience
    // of real time has passed; then it runs on, behind the real clock by the
    // time it stood. Other threads and clocks are not touched.
    explicit HeldClock(std::function<bool()> release);
    ~HeldClock();
    HeldClock(const HeldClock&) = delete;
    HeldClock& operator=(const HeldClock&) = delete;

    // Whether the clock runs because `release` held, not because patience ran out.
    bool Released() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace webstatus_test
