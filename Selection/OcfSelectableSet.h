#ifndef OCA_OCFSELECTABLESET_H
#define OCA_OCFSELECTABLESET_H

#include <cstdint>

#include "IOcfSelectable.h"

// A set of up to 128 selectables (not owned), in the order added, and Select,
// the wait primitive of the main loop and of worker threads. The main loop's
// set holds the OCP.1 listeners, the UDP socket and up to 100 controllers.
class OcfSelectableSet
{
public:
    static constexpr uint16_t kCapacity = 128;

    OcfSelectableSet() = default;

    // True when the item is in the set afterwards (added now or before);
    // false when the set is full.
    bool Add(IOcfSelectable& item);
    bool Contains(const IOcfSelectable& item) const;
    void Clear() { m_count = 0; }
    uint16_t GetCount() const { return m_count; }

    // Waits until a member is ready or the timeout ends (-1: without limit)
    // and leaves in each given set (any may be null) only its ready members.
    // Read-set members whose ReceiveDataPending() is true count as ready at
    // once. Returns the number of ready members (0 on timeout, -1 on failure,
    // logged, with all sets emptied). With handleEvents, the platform events
    // queued before the wait are then handed to their handlers.
    static int32_t Select(OcfSelectableSet* read, OcfSelectableSet* write, OcfSelectableSet* error,
                          int32_t timeoutMs, bool handleEvents);

private:
    static void* CreatePlatformSet(uint16_t count);
    static bool AddToPlatformSet(void* set, int32_t descriptor);
    static bool PlatformSetContains(void* set, int32_t descriptor);
    static void DestroyPlatformSet(void* set);
    static int32_t PlatformSelect(int32_t highestDescriptor, void* read, void* write, void* error,
                                  int32_t timeoutMs, uint32_t& eventCount);
    static int32_t GetPlatformSelectError();

    // Makes the platform set of a non-empty set (null otherwise), raising highest.
    void* BuildPlatformSet(int32_t& highest) const;
    // Keeps the members whose descriptor is ready, and with keepPending also
    // those with buffered data; each ready member lowers unaccounted by one.
    void KeepReady(void* platformSet, bool keepPending, int32_t& unaccounted);
    bool HasPendingData() const;
    uint16_t CountPendingOnly(void* platformSet) const;

    IOcfSelectable* m_items[kCapacity] = {};
    uint16_t m_count = 0;
};

#endif
