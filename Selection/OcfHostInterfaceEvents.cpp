/*
 * Keeps a mutex-protected queue of fixed-size event records and a separate atomic controller
 * count. Posting copies the caller's bytes into a record, so the caller's buffer is not needed
 * afterwards. Reading hands out a pointer into the oldest record without removing it; removal is a
 * separate call to make once the payload is finished with.
 */
#include "OcfHostInterfaceEvents.h"

#include <atomic>
#include <cstring>
#include <deque>

#include "LinuxOcfMutex.h"
#include "OcfHostInterface.h"

namespace {

constexpr const char* kSourcePath = "./Selection/OcfHostInterfaceEvents";

// Function-local statics: they exist before any poster of another
// translation unit's static initialisation can use them. A deque keeps the
// address of the oldest record while others are appended behind it.
std::deque<EventData>& gs_eventData()
{
    static std::deque<EventData> queue;
    return queue;
}

LinuxOcfMutex& gs_eventMutex()
{
    static LinuxOcfMutex mutex;
    return mutex;
}

// Atomic, so storing and loading the count need no queue mutex.
std::atomic<uint16_t> gs_numberOfConnectedControllers{0};

}  // namespace

bool SelectAddEvent(int32_t id, uint32_t length, const uint8_t* payload)
{
    // A length of 512 still fits and 513 is refused; a null payload passes only with length 0.
    if (length > kPlatformEventPayloadSize || (length > 0 && payload == nullptr)) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourcePath, __LINE__,
                                                  "Platform event %d refused: payload of %u bytes exceeds %u",
                                                  static_cast<int>(id), static_cast<unsigned>(length),
                                                  static_cast<unsigned>(kPlatformEventPayloadSize));
        return false;
    }
    EventData event;
    event.id = id;
    // Clears the whole record first, so a short payload is not followed by leftover stack bytes.
    memset(event.payload, 0, sizeof event.payload);
    if (length > 0) {
        memcpy(event.payload, payload, length);
    }
    // Taken only after the record is built, which keeps the clearing and copying outside the lock.
    OcfMutexGuard guard(&gs_eventMutex());
    if (!guard.IsTaken()) {
        return false;
    }
    gs_eventData().push_back(event);
    return true;
}

bool SelectGetEvent(int32_t& id, uint8_t*& payload)
{
    OcfMutexGuard guard(&gs_eventMutex());
    if (!guard.IsTaken() || gs_eventData().empty()) {
        return false;
    }
    EventData& oldest = gs_eventData().front();
    id = oldest.id;
    // The pointer outlives the guard. Appending to a deque leaves it valid, but
    // SelectRemoveFirstEvent ends its life, so one consumer must do both the reading and the
    // removing.
    payload = oldest.payload;
    return true;
}

void SelectRemoveFirstEvent()
{
    OcfMutexGuard guard(&gs_eventMutex());
    // The empty check is needed because pop_front on an empty deque is undefined behaviour.
    if (guard.IsTaken() && !gs_eventData().empty()) {
        gs_eventData().pop_front();
    }
}

uint32_t SelectGetEventCount()
{
    OcfMutexGuard guard(&gs_eventMutex());
    if (!guard.IsTaken()) {
        return 0;
    }
    return static_cast<uint32_t>(gs_eventData().size());
}

void StoreNumberOfConnectedControllers(uint16_t count)
{
    gs_numberOfConnectedControllers.store(count);
}

uint16_t RetrieveNumberOfConnectedControllers()
{
    return gs_numberOfConnectedControllers.load();
}
