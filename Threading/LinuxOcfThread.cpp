/*
 * Runs a start object's body on one OS thread and joins that thread before the object goes away.
 * Initialize stores the start object, Start creates the thread, and ThreadEntry calls the body and
 * then sets m_exited under m_exitMutex. The owner waits on that flag with a deadline, which
 * pthread_join does not offer; once the flag is set, pthread_join only has to wait for the last
 * steps of ThreadEntry. The other state flags have no lock and belong to the owner thread alone.
 */
#include "LinuxOcfThread.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "OcfHostInterface.h"

namespace {

constexpr const char* kSourcePath = "./Threading/LinuxOcfThread";

}  // namespace

LinuxOcfThread::LinuxOcfThread(int32_t stillRunningReportMs, int32_t stopPatienceMs)
    : m_stillRunningReportMs(stillRunningReportMs), m_stopPatienceMs(stopPatienceMs)
{
}

LinuxOcfThread::~LinuxOcfThread()
{
    Terminate();
}

bool LinuxOcfThread::Initialize(IOcfThreadStart& start)
{
    if (m_initialized) {
        // Waits for the earlier thread, which may still use the old start object.
        Terminate();
    }
    m_start = &start;
    {
        std::lock_guard<std::mutex> lock(m_exitMutex);
        m_exited = false;
    }
    m_initialized = true;
    return true;
}

bool LinuxOcfThread::Start()
{
    if (!m_initialized) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourcePath,
                                                  __LINE__, "Trying to start an uninitialized thread");
        return false;
    }
    if (m_joinable) {
        // One object runs one OS thread at a time; a finished one is reaped first.
        if (!WaitForExit(0)) {
            OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourcePath,
                                                      __LINE__, "Trying to start a thread that is still running");
            return false;
        }
        ReapThread();
    }
    {
        // Cleared before the thread exists: a short body could finish at once, and clearing the
        // flag afterwards would wipe out its exit report.
        std::lock_guard<std::mutex> lock(m_exitMutex);
        m_exited = false;
    }
    const int result = pthread_create(&m_thread, nullptr, &LinuxOcfThread::ThreadEntry, this);
    if (result != 0) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourcePath, __LINE__,
                                                  "Starting the thread failed, errorcode=%d", result);
        return false;
    }
    m_joinable = true;
    m_started = true;
    return true;
}

bool LinuxOcfThread::Join(int32_t ms)
{
    if (!m_started) {
        // Nothing runs, so nothing is left to wait for.
        return true;
    }
    // m_started stays true after a successful Join, so a second Join finds m_exited set and
    // returns true, with nothing left to reap.
    if (!WaitForExit(ms)) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourcePath,
                                                  __LINE__,
                                                  "Joining the thread did not succeed within the specified timeout of %d ms",
                                                  static_cast<int>(ms));
        return false;
    }
    // The body has returned; reaping the OS thread now means that once Join
    // has said true the thread no longer touches this object.
    ReapThread();
    return true;
}

void LinuxOcfThread::Terminate()
{
    if (m_joinable) {
        assert(!pthread_equal(m_thread, pthread_self()) && "a thread cannot terminate itself");
        // Join(0) reaps a body that has already returned; otherwise it logs a warning and the
        // longer wait follows.
        if (!Join(0)) {
            // Cooperative stop: the owner was to make the body return before
            // terminating. Wait for it rather than free what it still uses.
            WaitForExitWithoutLimit();
            ReapThread();
        }
    }
    // Cleared only after the join, since the new thread reads m_start itself.
    m_start = nullptr;
    m_initialized = false;
    m_started = false;
}

void* LinuxOcfThread::ThreadEntry(void* self)
{
    LinuxOcfThread* thread = static_cast<LinuxOcfThread*>(self);
    thread->m_start->OnThreadExecute();
    // The flag changes under the lock, so a waiter cannot check it and then miss the notification.
    // The lock is released as this function returns, still on the OS thread, which is why the
    // owner must join before it frees the object.
    std::lock_guard<std::mutex> lock(thread->m_exitMutex);
    thread->m_exited = true;
    thread->m_exitCondition.notify_all();
    return nullptr;
}

bool LinuxOcfThread::WaitForExit(int32_t ms)
{
    if (ms < 0) {
        WaitForExitWithoutLimit();
        return true;
    }
    std::unique_lock<std::mutex> lock(m_exitMutex);
    // One deadline for the whole wait, however often the condition wakes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The predicate is tested before any wait and after each wake, so ms = 0 is a plain query and
    // a spurious wake does no harm.
    return m_exitCondition.wait_until(lock, deadline, [this] { return m_exited; });
}

void LinuxOcfThread::WaitForExitWithoutLimit()
{
    for (int32_t waitedMs = 0;;) {
        // The last slice is cut to the patience left: an interval of 30 and a patience of 100 give
        // slices of 30, 30, 30 and 10. The minimum of 1 keeps the loop moving and keeps a negative
        // value from WaitForExit, which would lead back here.
        const int32_t slice = std::max<int32_t>(1, std::min(m_stillRunningReportMs, m_stopPatienceMs - waitedMs));
        if (WaitForExit(slice)) {
            return;
        }
        waitedMs += slice;
        if (waitedMs >= m_stopPatienceMs) {
            break;
        }
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourcePath,
                                                  __LINE__, "The thread has not ended %d ms after it was to stop",
                                                  static_cast<int>(waitedMs));
    }
    OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourcePath, __LINE__,
                                              "The thread has not ended %d ms after it was to stop: ending the process",
                                              static_cast<int>(m_stopPatienceMs));
    std::fprintf(stderr, "%s: the thread has not ended %d ms after it was to stop: ending the process\n", kSourcePath,
                 static_cast<int>(m_stopPatienceMs));
    // abort() need not flush open streams, so the reason is pushed out first.
    std::fflush(stderr);
    std::abort();
}

void LinuxOcfThread::ReapThread()
{
    if (!m_joinable) {
        return;
    }
    const int result = pthread_join(m_thread, nullptr);
    if (result != 0) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourcePath, __LINE__,
                                                  "Joining the thread gave unexpected result %d", result);
    }
    // Cleared even after an error, so that the same handle is not joined twice.
    m_joinable = false;
}
