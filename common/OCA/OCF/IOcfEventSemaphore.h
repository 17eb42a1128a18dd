#ifndef OCA_IOCFEVENTSEMAPHORE_H
#define OCA_IOCFEVENTSEMAPHORE_H

#include <cstdint>

// A counting semaphore starting at 0: Signal adds one, a successful Wait takes one.
class IOcfEventSemaphore
{
public:
    IOcfEventSemaphore() = default;
    IOcfEventSemaphore(const IOcfEventSemaphore&) = delete;
    IOcfEventSemaphore& operator=(const IOcfEventSemaphore&) = delete;
    virtual ~IOcfEventSemaphore() = default;

    // ms = -1 waits without limit; false on time-out or failure.
    virtual bool Wait(int32_t ms) = 0;
    virtual bool Signal() = 0;
};

#endif
