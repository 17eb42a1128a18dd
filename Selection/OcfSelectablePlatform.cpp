/*
 * Wraps POSIX select() behind void pointers that stand for heap-allocated fd_set objects. A caller
 * creates a set, adds descriptors, passes it to SelectObjects, tests which descriptors are left in
 * it and destroys it. Since select() overwrites its sets with the ready descriptors, each wait
 * needs freshly filled ones. A failed wait leaves its error number in a thread-local variable, so
 * threads that wait at the same time do not overwrite each other's.
 */
#include "OcfSelectablePlatform.h"

#include <cerrno>
#include <new>
#include <sys/select.h>

#include "IOcfThread.h"
#include "OcfHostInterface.h"
#include "OcfHostInterfaceEvents.h"

namespace {

constexpr const char* kSourcePath = "./Selection/OcfSelectablePlatform";

thread_local int32_t t_lastSelectError = 0;

bool DescriptorFits(int32_t descriptor)
{
    // FD_SETSIZE itself is out: with a limit of 1024, descriptor 1023 fits and 1024 does not.
    return descriptor >= 0 && descriptor < FD_SETSIZE;
}

}  // namespace

void* CreateSelectableSet()
{
    fd_set* set = new (std::nothrow) fd_set;
    if (set != nullptr) {
        FD_ZERO(set);
    }
    return set;
}

bool AddToSelectableSet(void* set, int32_t descriptor)
{
    if (set == nullptr) {
        return false;
    }
    if (!DescriptorFits(descriptor)) {
        // Writing it would run past the set.
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourcePath, __LINE__,
                                                  "Descriptor %d cannot be waited on (limit %d), left out",
                                                  static_cast<int>(descriptor), static_cast<int>(FD_SETSIZE));
        return false;
    }
    FD_SET(descriptor, static_cast<fd_set*>(set));
    return true;
}

bool SelectableSetContains(void* set, int32_t descriptor)
{
    return set != nullptr && DescriptorFits(descriptor) && FD_ISSET(descriptor, static_cast<fd_set*>(set));
}

void DestroySelectableSet(void* set)
{
    delete static_cast<fd_set*>(set);
}

int32_t SelectObjects(int32_t highestDescriptor, void* read, void* write, void* error, int32_t timeoutMs,
                      uint32_t& eventCount)
{
    // Taken before the wait, so an event queued during the wait is not in this number.
    eventCount = SelectGetEventCount();
    if (read == nullptr && write == nullptr && error == nullptr) {
        if (timeoutMs != -1) {
            IOcfThread::ThreadSleep(timeoutMs);
        }
        return 0;
    }
    struct timeval timeout;
    struct timeval* limit = nullptr;
    if (timeoutMs >= 0) {
        // 1500 ms becomes 1 s and 500000 us; the microseconds part must stay below one million.
        timeout.tv_sec = timeoutMs / 1000;
        timeout.tv_usec = (timeoutMs % 1000) * 1000;
        limit = &timeout;
    }
    const int result = select(highestDescriptor + 1, static_cast<fd_set*>(read), static_cast<fd_set*>(write),
                              static_cast<fd_set*>(error), limit);
    if (result < 0) {
        // Saved at once, before a later call can change errno.
        t_lastSelectError = errno;
        if (errno == EINTR) {
            // A signal (SIGUSR1, SIGTERM) ends the wait early; that is no failure.
            return 0;
        }
        return -1;
    }
    return result;
}

int32_t GetLastSelectError()
{
    return t_lastSelectError;
}
