#ifndef OCA_IOCFMUTEX_H
#define OCA_IOCFMUTEX_H

// A non-recursive lock: a second Take on the same thread blocks.
class IOcfMutex
{
public:
    IOcfMutex() = default;
    IOcfMutex(const IOcfMutex&) = delete;
    IOcfMutex& operator=(const IOcfMutex&) = delete;
    virtual ~IOcfMutex() = default;

    // True when the lock is held by the caller afterwards.
    virtual bool Take() = 0;
    virtual void Release() = 0;
};

// Holds a mutex for one scope; a failed Take is remembered so that nothing is
// released that was never taken.
class OcfMutexGuard
{
public:
    explicit OcfMutexGuard(IOcfMutex* mutex) : m_mutex(mutex), m_taken(mutex != nullptr && mutex->Take()) {}
    OcfMutexGuard(const OcfMutexGuard&) = delete;
    OcfMutexGuard& operator=(const OcfMutexGuard&) = delete;
    ~OcfMutexGuard()
    {
        if (m_taken) {
            m_mutex->Release();
        }
    }

    bool IsTaken() const { return m_taken; }

private:
    IOcfMutex* m_mutex;
    bool m_taken;
};

#endif
