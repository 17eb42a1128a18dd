/*
 * Wraps a pthread mutex so that failures are logged with their error number. The constructor sets
 * m_valid only if the mutex was created, and the destructor, Take and Release check it before
 * touching the mutex. A caller must look at the result of Take: after false it does not hold the
 * lock.
 */
#include "LinuxOcfMutex.h"

#include "OcfHostInterface.h"

namespace {

constexpr const char* kSourcePath = "./Threading/LinuxOcfMutex";

}  // namespace

LinuxOcfMutex::LinuxOcfMutex()
{
    // The pthread calls return the error number and do not set errno, so result is what gets
    // logged.
    const int result = pthread_mutex_init(&m_mutex, nullptr);
    if (result != 0) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourcePath, __LINE__,
                                                  "Creating the mutex object failed, errorcode=%d", result);
        return;
    }
    m_valid = true;
}

LinuxOcfMutex::~LinuxOcfMutex()
{
    if (!m_valid) {
        return;
    }
    // The mutex must be unlocked by now; destroying a locked one is undefined.
    const int result = pthread_mutex_destroy(&m_mutex);
    if (result != 0) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourcePath, __LINE__,
                                                  "Mutex object close handle failure, errorcode=%d", result);
    }
}

bool LinuxOcfMutex::Take()
{
    if (!m_valid) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourcePath,
                                                  __LINE__, "Trying to take an invalid mutex object");
        return false;
    }
    // Blocks without a time limit, so a thread that already holds the mutex must not come here
    // again.
    const int result = pthread_mutex_lock(&m_mutex);
    if (result != 0) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourcePath, __LINE__,
                                                  "Waiting for the mutex object failed, errorcode=%d", result);
        return false;
    }
    return true;
}

void LinuxOcfMutex::Release()
{
    if (!m_valid) {
        // Never locked, so there is nothing to undo.
        return;
    }
    // Only the thread that took the mutex may unlock it.
    const int result = pthread_mutex_unlock(&m_mutex);
    if (result != 0) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourcePath, __LINE__,
                                                  "Could not release the mutex, errorcode=%d", result);
    }
}
