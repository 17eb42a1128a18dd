#ifndef OCA_IOCFTHREAD_H
#define OCA_IOCFTHREAD_H

#include <cstdint>

// One worker thread. The body stops cooperatively (its owner signals it, for
// example through a wake-up descriptor in its wait) and the thread is always
// joined before the object goes away: Terminate and the destructor wait for a
// body that has not returned yet.
class IOcfThread
{
public:
    class IOcfThreadStart
    {
    public:
        virtual ~IOcfThreadStart() = default;
        // The body of the thread.
        virtual void OnThreadExecute() = 0;
    };

    IOcfThread() = default;
    IOcfThread(const IOcfThread&) = delete;
    IOcfThread& operator=(const IOcfThread&) = delete;
    virtual ~IOcfThread() = default;

    virtual bool Initialize(IOcfThreadStart& start) = 0;
    virtual void Terminate() = 0;
    virtual bool Start() = 0;
    // True once the body has returned; waits at most ms (-1: without limit,
    // but a body that never returns ends the process after the Linux
    // implementation's patience).
    virtual bool Join(int32_t ms) = 0;

    // Sleeps the calling thread: ms = -1 until a signal interrupts, 0 only yields.
    static void ThreadSleep(int32_t ms);
};

#endif
