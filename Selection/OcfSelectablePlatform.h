#ifndef OCA_OCFSELECTABLEPLATFORM_H
#define OCA_OCFSELECTABLEPLATFORM_H

#include <cstdint>

// The OS layer under OcfSelectableSet::Select: descriptor sets behind void
// pointers, so that the selectable set names no OS type.

// A new, empty descriptor set; null when none can be made.
void* CreateSelectableSet();
// Refuses (false, with an error line) a descriptor that the set cannot hold:
// negative, or at or above FD_SETSIZE.
bool AddToSelectableSet(void* set, int32_t descriptor);
bool SelectableSetContains(void* set, int32_t descriptor);
void DestroySelectableSet(void* set);

// Takes the number of queued platform events into eventCount, then waits on
// the given sets (any may be null): timeoutMs = -1 without limit. Without any
// set it sleeps the timeout instead and returns 0. Returns the number of ready
// descriptors, 0 on timeout or an interrupting signal, -1 on failure (the
// error number then comes from GetLastSelectError).
int32_t SelectObjects(int32_t highestDescriptor, void* read, void* write, void* error, int32_t timeoutMs,
                      uint32_t& eventCount);
// The error number of this thread's last failed SelectObjects.
int32_t GetLastSelectError();

#endif
