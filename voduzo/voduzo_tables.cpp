/*
 * Translates between 16-bit ids and their texts by linear search over constant tables. Each typed
 * wrapper picks a table and hands it to one of two shared searches, so supporting another value
 * takes only a new row. Nothing is allocated or modified, so calls may come in any order, and
 * callers must not free the names they get.
 */
#include "voduzo_tables.h"

#include <cstring>

// The extern declaration in the header gives this const array external linkage; without it, C++
// would keep it local to this source.
const char VODUZO_UNKNOWN_TEXT[] = "???";

// The end is marked by the null name, not by id 0, which is a real id here. Rows added after the
// end row would never be found.
const voduzo_uint16_map VODUZO_CHANNEL_TYPE_STRINGS[] = {
    {VODUZO_CHANNEL_TYPE_CONTROL, "control"},     {VODUZO_CHANNEL_TYPE_METERING, "metering"},
    {VODUZO_CHANNEL_TYPE_STATUS, "status"},       {VODUZO_CHANNEL_TYPE_BROADCAST, "broadcast"},
    {VODUZO_CHANNEL_TYPE_LOCAL, "local"},         {0, nullptr},
};

const voduzo_uint16_map VODUZO_MEDIA_CHANNEL_TYPE_STRINGS[] = {
    {VODUZO_MEDIA_CHANNEL_TYPE_AUDIO_TX, "audio tx"},
    {VODUZO_MEDIA_CHANNEL_TYPE_AUDIO_RX, "audio rx"},
    {0, nullptr},
};

// Rows need not follow numeric order: 0x10 stands before 2, and the search simply compares ids
// until one matches.
const voduzo_uint16_map VODUZO_RXSTATUS_STRINGS[] = {
    {VODUZO_RXSTATUS_NONE, "none"},
    {VODUZO_RXSTATUS_PREPARING, "preparing"},
    {VODUZO_RXSTATUS_UNRESOLVED, "unresolved"},
    {VODUZO_RXSTATUS_RESOLVED, "resolved"},
    {VODUZO_RXSTATUS_UNICAST, "unicast"},
    {VODUZO_RXSTATUS_MULTICAST, "multicast"},
    {VODUZO_RXSTATUS_COMMS_ERROR, "comms error"},
    {VODUZO_RXSTATUS_NO_CONNECTION, "no connection"},
    {VODUZO_RXSTATUS_INVALID_REPLY, "invalid reply"},
    {0, nullptr},
};

namespace {

const voduzo_uint16_map kDirectionStrings[] = {
    {VODUZO_CHANNEL_DIRECTION_TX, "tx"},
    {VODUZO_CHANNEL_DIRECTION_RX, "rx"},
    {0, nullptr},
};

}  // namespace

const char* voduzo_uint16_map_id_to_name(uint16_t id, const voduzo_uint16_map* map)
{
    const char* name = VODUZO_UNKNOWN_TEXT;
    for (const voduzo_uint16_map* row = map; row != nullptr && row->name != nullptr; ++row) {
        if (row->id == id) {
            name = row->name;
            break;
        }
    }
    return name;
}

uint16_t voduzo_uint16_map_name_to_id(const char* name, const voduzo_uint16_map* map, uint16_t default_id)
{
    // strcmp must not get a null pointer. A null map needs no such check, as the loop ends at once
    // and default_id remains.
    if (name == nullptr)
        return default_id;
    uint16_t id = default_id;
    for (const voduzo_uint16_map* row = map; row != nullptr && row->name != nullptr; ++row) {
        if (strcmp(row->name, name) == 0) {
            id = row->id;
            break;
        }
    }
    return id;
}

const char* voduzo_channel_type_to_string(voduzo_channel_type type)
{
    return voduzo_uint16_map_id_to_name(type, VODUZO_CHANNEL_TYPE_STRINGS);
}

const char* voduzo_media_channel_type_to_string(voduzo_media_channel_type type)
{
    return voduzo_uint16_map_id_to_name(type, VODUZO_MEDIA_CHANNEL_TYPE_STRINGS);
}

const char* voduzo_rxstatus_to_string(voduzo_rxstatus status)
{
    return voduzo_uint16_map_id_to_name(status, VODUZO_RXSTATUS_STRINGS);
}

const char* voduzo_channel_direction_to_string(voduzo_channel_direction direction)
{
    return voduzo_uint16_map_id_to_name(direction, kDirectionStrings);
}

voduzo_channel_type voduzo_channel_type_from_string(const char* text)
{
    return voduzo_uint16_map_name_to_id(text, VODUZO_CHANNEL_TYPE_STRINGS, VODUZO_CHANNEL_TYPE_INVALID);
}
