// The static helpers of the thread and timer interfaces: sleeping and the
// monotonic millisecond clock.
#include <atomic>
#include <cerrno>
#include <ctime>
#include <sched.h>

#include "IOcfThread.h"
#include "IOcfTimer.h"
#include "OcfHostInterface.h"
#include "OcfHostInterfaceOSLinux.h"

namespace {

constexpr const char* kSourcePath = "OcfHostInterfaceLinuxFunctions";
// An endless sleep is a chain of long sleeps that a signal ends.
constexpr time_t kEndlessSleepStepSeconds = 60000;

std::atomic<IOcfTimer::TickSource> g_tickSource{nullptr};

}  // namespace

void IOcfThread::ThreadSleep(int32_t ms)
{
    if (ms == -1) {
        const struct timespec step = {kEndlessSleepStepSeconds, 0};
        while (nanosleep(&step, nullptr) == 0) {
        }
        return;
    }
    if (ms <= 0) {
        // Gives other threads their turn without waiting.
        sched_yield();
        return;
    }
    const struct timespec duration = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    if (nanosleep(&duration, nullptr) != 0) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourcePath, __LINE__,
                                                  "Nanosleep failed, errorcode=%d", errno);
    }
}

void IOcfTimer::SetTickSource(TickSource source)
{
    g_tickSource.store(source);
}

uint32_t IOcfTimer::GetTimerTickCount()
{
    const TickSource source = g_tickSource.load();
    if (source != nullptr) {
        return source();
    }
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        return 0;
    }
    return TickCountFromTimespec(now);
}
