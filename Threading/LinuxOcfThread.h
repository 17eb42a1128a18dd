#ifndef OCA_LINUXOCFTHREAD_H
#define OCA_LINUXOCFTHREAD_H

#include <condition_variable>
#include <mutex>
#include <pthread.h>

#include "IOcfThread.h"

// A joinable POSIX thread running the start object's body. Nothing cancels
// it: the owner makes the body return (a stop flag, a wake-up descriptor) and
// Terminate or the destructor then joins the OS thread, so the object is never
// freed while its thread still touches it. Driven by one owner thread, never
// by the thread itself.
class LinuxOcfThread : public IOcfThread
{
public:
    // A body that was told to stop returns within its own waits' bounds: a
    // pass of a few seconds, a call that waits for D-Bus's 25 s reply
    // time-out, a few of those queued for one lock. A wait for it without a
    // limit (Terminate, the destructor, Join(-1)) says so in the log at this
    // interval...
    static constexpr int32_t kStillRunningReportMs = 10000;
    // ...and gives up after this long by ending the process with the reason:
    // freeing what the body still uses would corrupt memory, and waiting on
    // would hang the owner for good (the device's supervisor starts a
    // process that ended again).
    static constexpr int32_t kStopPatienceMs = 120000;

    LinuxOcfThread() = default;
    // Other limits for the waits without a limit: a test's.
    LinuxOcfThread(int32_t stillRunningReportMs, int32_t stopPatienceMs);
    ~LinuxOcfThread() override;

    bool Initialize(IOcfThreadStart& start) override;
    // Waits for a body that has not returned yet, then forgets the start object.
    void Terminate() override;
    bool Start() override;
    bool Join(int32_t ms) override;

private:
    static void* ThreadEntry(void* self);
    bool WaitForExit(int32_t ms);
    // Until the body has returned, or the end of the process (above).
    void WaitForExitWithoutLimit();
    void ReapThread();

    const int32_t m_stillRunningReportMs = kStillRunningReportMs;
    const int32_t m_stopPatienceMs = kStopPatienceMs;

    IOcfThreadStart* m_start = nullptr;
    pthread_t m_thread{};
    // True from a successful Start until pthread_join has run.
    bool m_joinable = false;
    std::mutex m_exitMutex;
    std::condition_variable m_exitCondition;
    bool m_exited = false;
    bool m_initialized = false;
    bool m_started = false;
};

#endif
