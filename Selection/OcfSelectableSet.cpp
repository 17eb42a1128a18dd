/*
 * Keeps an ordered list of pointers to selectables and waits on up to three such lists at once.
 * Select turns each non-empty list into a platform descriptor set, waits, and then shrinks the
 * lists in place to their ready members, so a caller must refill them before the next wait. Read
 * members with buffered data need their own path, since their descriptors may not show them as
 * ready: they cut the wait to zero and are added to the count.
 */
#include "OcfSelectableSet.h"

#include "OcfHostInterface.h"
#include "OcfHostInterfaceEventHelper.h"
#include "OcfSelectablePlatform.h"

namespace {

constexpr const char* kSourcePath = "./Selection/OcfSelectableSet";

// An empty list gets no platform set, so the wait ignores it just like a null one.
bool IsGiven(const OcfSelectableSet* set)
{
    return set != nullptr && set->GetCount() > 0;
}

void Empty(OcfSelectableSet* set)
{
    if (set != nullptr) {
        set->Clear();
    }
}

}  // namespace

bool OcfSelectableSet::Add(IOcfSelectable& item)
{
    // Checked before the capacity, so adding a member again to a full set still succeeds.
    if (Contains(item)) {
        return true;
    }
    if (m_count >= kCapacity) {
        return false;
    }
    // Only the pointer is stored, so the item must outlive its membership.
    m_items[m_count++] = &item;
    return true;
}

bool OcfSelectableSet::Contains(const IOcfSelectable& item) const
{
    for (uint16_t i = 0; i < m_count; ++i) {
        if (m_items[i] == &item) {
            return true;
        }
    }
    return false;
}

int32_t OcfSelectableSet::Select(OcfSelectableSet* read, OcfSelectableSet* write, OcfSelectableSet* error,
                                 int32_t timeoutMs, bool handleEvents)
{
    // Shared by the three builds, so it ends as the highest descriptor of all sets, which the wait
    // needs as its upper bound.
    int32_t highest = 0;
    void* readSet = IsGiven(read) ? read->BuildPlatformSet(highest) : nullptr;
    void* writeSet = IsGiven(write) ? write->BuildPlatformSet(highest) : nullptr;
    void* errorSet = IsGiven(error) ? error->BuildPlatformSet(highest) : nullptr;

    // Decrypted bytes already waiting above a descriptor make that member
    // ready now: look at the descriptors without waiting.
    const bool pending = readSet != nullptr && read->HasPendingData();
    uint32_t eventCount = 0;
    int32_t result = PlatformSelect(highest, readSet, writeSet, errorSet, pending ? 0 : timeoutMs, eventCount);

    if (result < 0) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourcePath, __LINE__,
                                                  "Select failed, errorcode=%d",
                                                  static_cast<int>(GetPlatformSelectError()));
        Empty(read);
        Empty(write);
        Empty(error);
    }
    else {
        // The plain select count, kept apart from the pending members because KeepReady uses it up
        // only for members found in a platform set. If select reports 1 for descriptor 7 while 7
        // and 9 both have buffered data, CountPendingOnly adds 1 for 9 alone: result becomes 2 and
        // both stay.
        int32_t unaccounted = result;
        if (pending) {
            result += read->CountPendingOnly(readSet);
        }
        if (result == 0) {
            Empty(read);
            Empty(write);
            Empty(error);
        }
        else {
            if (read != nullptr) {
                read->KeepReady(readSet, true, unaccounted);
            }
            if (write != nullptr) {
                write->KeepReady(writeSet, false, unaccounted);
            }
            if (error != nullptr) {
                error->KeepReady(errorSet, false, unaccounted);
            }
        }
        // Handlers run only after the sets hold their final members, and not at all after a failed
        // wait.
        if (handleEvents && eventCount > 0) {
            OcfHostInterfaceEventHelper::HandleEvents(eventCount);
        }
    }

    DestroyPlatformSet(readSet);
    DestroyPlatformSet(writeSet);
    DestroyPlatformSet(errorSet);
    return result;
}

void* OcfSelectableSet::BuildPlatformSet(int32_t& highest) const
{
    void* set = CreatePlatformSet(m_count);
    if (set == nullptr) {
        return nullptr;
    }
    for (uint16_t i = 0; i < m_count; ++i) {
        const int32_t descriptor = m_items[i]->GetDescriptor();
        // A refused descriptor must not raise highest; its member stays in the list but is not
        // waited on.
        if (AddToPlatformSet(set, descriptor) && descriptor > highest) {
            highest = descriptor;
        }
    }
    return set;
}

bool OcfSelectableSet::HasPendingData() const
{
    for (uint16_t i = 0; i < m_count; ++i) {
        if (m_items[i]->ReceiveDataPending()) {
            return true;
        }
    }
    return false;
}

uint16_t OcfSelectableSet::CountPendingOnly(void* platformSet) const
{
    uint16_t count = 0;
    for (uint16_t i = 0; i < m_count; ++i) {
        // Members that select already reported are left out, so that none is counted twice.
        if (!PlatformSetContains(platformSet, m_items[i]->GetDescriptor()) && m_items[i]->ReceiveDataPending()) {
            ++count;
        }
    }
    return count;
}

void OcfSelectableSet::KeepReady(void* platformSet, bool keepPending, int32_t& unaccounted)
{
    // Compacts in place: kept never passes i, so no unread entry is overwritten and the order
    // stays. Of members A, B and C with A and C ready, C moves to index 1 and m_count becomes 2.
    uint16_t kept = 0;
    for (uint16_t i = 0; i < m_count; ++i) {
        IOcfSelectable* item = m_items[i];
        bool ready = false;
        // A set whose count is used up holds no ready descriptor any more.
        if (unaccounted > 0 && PlatformSetContains(platformSet, item->GetDescriptor())) {
            ready = true;
            --unaccounted;
        }
        else if (keepPending && item->ReceiveDataPending()) {
            ready = true;
        }
        if (ready) {
            m_items[kept++] = item;
        }
    }
    m_count = kept;
}

void* OcfSelectableSet::CreatePlatformSet(uint16_t)
{
    return CreateSelectableSet();
}

bool OcfSelectableSet::AddToPlatformSet(void* set, int32_t descriptor)
{
    return AddToSelectableSet(set, descriptor);
}

bool OcfSelectableSet::PlatformSetContains(void* set, int32_t descriptor)
{
    return SelectableSetContains(set, descriptor);
}

void OcfSelectableSet::DestroyPlatformSet(void* set)
{
    DestroySelectableSet(set);
}

int32_t OcfSelectableSet::PlatformSelect(int32_t highestDescriptor, void* read, void* write, void* error,
                                         int32_t timeoutMs, uint32_t& eventCount)
{
    return SelectObjects(highestDescriptor, read, write, error, timeoutMs, eventCount);
}

int32_t OcfSelectableSet::GetPlatformSelectError()
{
    return GetLastSelectError();
}
