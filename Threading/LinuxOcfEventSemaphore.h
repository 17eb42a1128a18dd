#ifndef OCA_LINUXOCFEVENTSEMAPHORE_H
#define OCA_LINUXOCFEVENTSEMAPHORE_H

#include <semaphore.h>

#include "IOcfEventSemaphore.h"

// An unnamed, process-private POSIX semaphore starting at 0. Timed waits run
// on the monotonic clock, so a change of the wall clock neither shortens nor
// stretches them.
class LinuxOcfEventSemaphore : public IOcfEventSemaphore
{
public:
    LinuxOcfEventSemaphore();
    ~LinuxOcfEventSemaphore() override;

    bool Wait(int32_t ms) override;
    bool Signal() override;

    bool IsValid() const { return m_valid; }

private:
    sem_t m_semaphore;
    bool m_valid = false;
};

#endif
