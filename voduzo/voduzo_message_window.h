// voduzo_message_window: drops the second copy of a message that a device
// receives once per audio network.
//
// A message is known by its sender's instance id and sequence number; a copy
// that arrives within the window's duration of the first receipt is a
// duplicate. Entries are reused round-robin, the oldest first, whether or not
// they have expired.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal_sockaddr.h"
#include "hal_time.h"
#include "voduzo_networks.h"
#include "zerva.h"

struct voduzo_message_window;

struct voduzo_message_window_entry {
    uint16_t seqnum;
    zerva_instance_id source;  // all zero when the message had no source
    uint16_t network_mask;     // bit n: seen on network n; 0: never used
    hal_sockaddr addresses[VODUZO_NETWORKS_MAX];
    hal_utime time;  // of the first receipt
};

// Entries zeroed. NULL when memory runs out or size is 0.
voduzo_message_window* voduzo_message_window_new(uint16_t size, uint16_t duration_seconds);
// Frees entries and window; NULL is ignored.
void voduzo_message_window_delete(voduzo_message_window* window);

// 1 when the message is new, 0 when it is a duplicate. A NULL source matches
// any source. from may be NULL (the slot is then cleared). A network without a
// slot (above 1), a NULL window or a NULL now cannot be tracked: the message is
// passed on as new and the window is left alone.
int voduzo_message_window_add(voduzo_message_window* window, const zerva_instance_id* source, uint16_t seqnum,
                              uint16_t network, const hal_sockaddr* from, const hal_utime* now);

uint16_t voduzo_message_window_get_size(const voduzo_message_window* window);
uint16_t voduzo_message_window_get_duration(const voduzo_message_window* window);
// The entry at index (in use or not); NULL beyond the size.
const voduzo_message_window_entry* voduzo_message_window_entry_at_index(const voduzo_message_window* window,
                                                                        uint16_t index);
