#ifndef OCA_OCFHOSTINTERFACE_H
#define OCA_OCFHOSTINTERFACE_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "OcfHostInterfaceFactory.h"

template <typename T>
class ObjectPool;

// The process-wide singleton through which OCA code obtains its operating-
// system services: logger, configuration store, pooled mutexes and threads,
// the timer list the main loop drives, and the soft reset. GetInstance,
// Initialize, Terminate and FreeInstance run on the main thread while no
// worker threads exist.
class OcfHostInterface
{
public:
    static OcfHostInterface* GetInstance();
    // Deletes the instance and the console logger; run Terminate first.
    static void FreeInstance();

    // The factory is borrowed and must outlive Terminate. A count of 0 makes
    // that pool create objects on demand. Terminate must run afterwards also
    // when this returns false.
    bool Initialize(const OcfHostInterfaceFactory& factory, uint16_t timers, uint16_t eventSemaphores,
                    uint16_t mutexes, uint16_t threads);
    void Terminate();

    // Never null: the installed logger, or the console logger when none is.
    static IOcfLog* GetLogger();
    IOcfConfigure* GetConfigurationObject() const { return m_configuration; }

    IOcfMutex* RetrieveMutex();
    void ReleaseMutex(IOcfMutex* mutex);
    // The caller terminates and deletes the thread object itself.
    IOcfThread* RetrieveThread();

    // Once per main-loop pass: runs the timers of the timer list.
    void Run();

    static int SoftReset();

    class TimerPool;
    class EventSemaphorePool;
    class MutexPool;
    class ThreadPool;

    const OcfHostInterfaceFactory* GetFactory() const { return m_factory; }

private:
    OcfHostInterface();
    ~OcfHostInterface();
    OcfHostInterface(const OcfHostInterface&) = delete;
    OcfHostInterface& operator=(const OcfHostInterface&) = delete;

    void TeardownPools();

    const OcfHostInterfaceFactory* m_factory = nullptr;
    IOcfConfigure* m_configuration = nullptr;
    TimerPool* m_timerPool = nullptr;
    EventSemaphorePool* m_eventSemaphorePool = nullptr;
    MutexPool* m_mutexPool = nullptr;
    ThreadPool* m_threadPool = nullptr;
    std::vector<IOcfTimer*> m_timers;
    // The first guards the timer list.
    IOcfMutex* m_ownMutexes[2] = {nullptr, nullptr};

    static OcfHostInterface* s_instance;
    static std::atomic<IOcfLog*> s_logger;
};

#endif
