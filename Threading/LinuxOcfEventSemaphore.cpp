/*
 * Implements an event as a counting semaphore: Signal adds one count and Wait takes one, blocking
 * while there is none. Signals sent before a Wait are therefore kept, and two signals let two
 * waits through. If the semaphore cannot be created, the object stays marked invalid, and Wait and
 * Signal then warn and return false without touching it. A timeout comes back from Wait as false
 * with an error line, like any other failure.
 */
#include "LinuxOcfEventSemaphore.h"

#include <cerrno>
#include <ctime>

#include "OcfHostInterface.h"

namespace {

constexpr const char* kSourcePath = "./Threading/LinuxOcfEventSemaphore";
constexpr long kNanosecondsPerSecond = 1000000000L;

// Waits for one count; ms = -1 waits without limit. Returns 0 or the error number.
int WaitForCount(sem_t& semaphore, int32_t ms)
{
    if (ms == -1) {
        // A signal handler can interrupt sem_wait before a count is taken, so the wait starts
        // again.
        while (sem_wait(&semaphore) != 0) {
            if (errno != EINTR) {
                return errno;
            }
        }
        return 0;
    }
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // Other negative values count as 0: such a wait takes a count that is already there or times
    // out at once.
    const int32_t bounded = ms < 0 ? 0 : ms;
    deadline.tv_sec += bounded / 1000;
    deadline.tv_nsec += static_cast<long>(bounded % 1000) * 1000000L;
    // tv_nsec must stay below one second. At 5.7 s with ms = 1500 the sums are 6 s and 1200000000
    // ns, carried to 7 s and 200000000 ns. One carry is enough, as both parts are below a second.
    if (deadline.tv_nsec >= kNanosecondsPerSecond) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= kNanosecondsPerSecond;
    }
    // The deadline is absolute, so a retry after an interruption does not lengthen the wait.
    while (sem_clockwait(&semaphore, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

}  // namespace

LinuxOcfEventSemaphore::LinuxOcfEventSemaphore()
{
    if (sem_init(&m_semaphore, 0, 0) != 0) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourcePath, __LINE__,
                                                  "Creating the event object failed, errorcode=%d", errno);
        return;
    }
    m_valid = true;
}

LinuxOcfEventSemaphore::~LinuxOcfEventSemaphore()
{
    // A semaphore that was never initialized must not be destroyed, and no thread may still be
    // waiting on a valid one.
    if (m_valid && sem_destroy(&m_semaphore) != 0) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourcePath, __LINE__,
                                                  "Event object close handle failure, errorcode=%d", errno);
    }
}

bool LinuxOcfEventSemaphore::Wait(int32_t ms)
{
    if (!m_valid) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourcePath,
                                                  __LINE__, "Trying to have an invalid event object wait");
        return false;
    }
    const int error = WaitForCount(m_semaphore, ms);
    if (error != 0) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourcePath, __LINE__,
                                                  "Waiting for the event object (timeout %d ms) failed, errorcode=%d",
                                                  static_cast<int>(ms), error);
        return false;
    }
    return true;
}

bool LinuxOcfEventSemaphore::Signal()
{
    if (!m_valid) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourcePath,
                                                  __LINE__, "Trying to signal an invalid event object");
        return false;
    }
    if (sem_post(&m_semaphore) != 0) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourcePath, __LINE__,
                                                  "Signaling for the event object failed, errorcode=%d", errno);
        return false;
    }
    return true;
}
