/*
 * Recognises repeated messages with a fixed ring of recently seen ones. voduzo_message_window_add
 * searches the whole ring for an unexpired entry with the same sequence number and source. A hit
 * only records the network and address of the copy; a miss overwrites the entry at next and moves
 * next on. Nothing here locks, so callers must not use one window from several threads at once.
 */
#include "voduzo_message_window.h"

#include <cstdlib>
#include <cstring>

#include "voduzo_ids.h"

// A window that exists has a size of at least 1, which the modulo in voduzo_message_window_add
// relies on. next is the index the next new message overwrites.
struct voduzo_message_window {
    uint16_t size;
    uint16_t duration;
    uint16_t next;
    voduzo_message_window_entry* entries;
};

namespace {

bool is_live_match(const voduzo_message_window* window, const voduzo_message_window_entry* entry,
                   const zerva_instance_id* source, uint16_t seqnum, const hal_utime* now)
{
    // The mask test keeps zeroed, never used entries from matching sequence number 0.
    if (entry->network_mask == 0 || entry->seqnum != seqnum)
        return false;
    if (source != nullptr && !voduzo_instance_id_equals(source, &entry->source))
        return false;
    // The end is exclusive: for a first receipt at 100 s and a duration of 5 s, a copy at 104 s is
    // a duplicate and one at 105 s is new.
    hal_utime expiry = entry->time;
    expiry.seconds += window->duration;
    return hal_utime_compare(now, &expiry) < 0;
}

void store_address(voduzo_message_window_entry* entry, uint16_t network, const hal_sockaddr* from)
{
    if (from != nullptr)
        entry->addresses[network] = *from;
    else
        memset(&entry->addresses[network], 0, sizeof(entry->addresses[network]));
}

}  // namespace

voduzo_message_window* voduzo_message_window_new(uint16_t size, uint16_t duration_seconds)
{
    if (size == 0)
        return nullptr;
    voduzo_message_window* window = static_cast<voduzo_message_window*>(calloc(1, sizeof(voduzo_message_window)));
    if (window != nullptr) {
        window->entries = static_cast<voduzo_message_window_entry*>(calloc(size, sizeof(voduzo_message_window_entry)));
        if (window->entries == nullptr) {
            free(window);
            window = nullptr;
        } else {
            window->size = size;
            window->duration = duration_seconds;
        }
    }
    return window;
}

void voduzo_message_window_delete(voduzo_message_window* window)
{
    if (window == nullptr)
        return;
    free(window->entries);
    free(window);
}

int voduzo_message_window_add(voduzo_message_window* window, const zerva_instance_id* source, uint16_t seqnum,
                              uint16_t network, const hal_sockaddr* from, const hal_utime* now)
{
    // network has to be in range because it indexes the address slots and selects the mask bit
    // below.
    if (window == nullptr || now == nullptr || network >= VODUZO_NETWORKS_MAX)
        return 1;
    voduzo_message_window_entry* match = nullptr;
    for (uint16_t i = 0; i < window->size && match == nullptr; ++i) {
        if (is_live_match(window, &window->entries[i], source, seqnum, now))
            match = &window->entries[i];
    }
    int is_new = 0;
    if (match != nullptr) {
        // The time stays that of the first receipt, so repeats do not prolong the window. A second
        // copy on the same network also lands here.
        match->network_mask = static_cast<uint16_t>(match->network_mask | (1u << network));
        store_address(match, network, from);
    } else {
        voduzo_message_window_entry* entry = &window->entries[window->next];
        entry->seqnum = seqnum;
        entry->network_mask = static_cast<uint16_t>(1u << network);
        // The other network's slot keeps what it held.
        store_address(entry, network, from);
        entry->time = *now;
        if (source != nullptr)
            entry->source = *source;
        else
            memset(&entry->source, 0, sizeof(entry->source));
        // With size 4, next runs 0, 1, 2, 3, 0. An entry overwritten before it expires is
        // forgotten, and a later copy of its message counts as new, so the size must cover the
        // messages expected within the duration.
        window->next = static_cast<uint16_t>((window->next + 1) % window->size);
        is_new = 1;
    }
    return is_new;
}

uint16_t voduzo_message_window_get_size(const voduzo_message_window* window)
{
    return window != nullptr ? window->size : 0;
}

uint16_t voduzo_message_window_get_duration(const voduzo_message_window* window)
{
    return window != nullptr ? window->duration : 0;
}

// The window keeps ownership, and a later voduzo_message_window_add may overwrite the entry.
const voduzo_message_window_entry* voduzo_message_window_entry_at_index(const voduzo_message_window* window,
                                                                        uint16_t index)
{
    if (window == nullptr || index >= window->size)
        return nullptr;
    return &window->entries[index];
}
