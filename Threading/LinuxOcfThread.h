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
    LinuxOcfThread() = default;
    ~LinuxOcfThread() override;

    bool Initialize(IOcfThreadStart& start) override;
    // Waits for a body that has not returned yet, then forgets the start object.
    void Terminate() override;
    bool Start() override;
    bool Join(int32_t ms) override;

private:
    static void* ThreadEntry(void* self);
    bool WaitForExit(int32_t ms);
    void ReapThread();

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
