#ifndef OCA_LINUXOCFMUTEX_H
#define OCA_LINUXOCFMUTEX_H

#include <pthread.h>

#include "IOcfMutex.h"

// A POSIX mutex with default attributes: not recursive. An object whose mutex
// could not be created never blocks; Take then fails with a warning.
class LinuxOcfMutex : public IOcfMutex
{
public:
    LinuxOcfMutex();
    ~LinuxOcfMutex() override;

    bool Take() override;
    void Release() override;

    bool IsValid() const { return m_valid; }

private:
    pthread_mutex_t m_mutex;
    bool m_valid = false;
};

#endif
