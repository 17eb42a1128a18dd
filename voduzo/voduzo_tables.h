// Channel types, directions, receive statuses and the id-to-name tables that
// give their texts.
#pragma once

#include <cstdint>

typedef uint16_t voduzo_channel_type;
enum : voduzo_channel_type {
    VODUZO_CHANNEL_TYPE_CONTROL = 0,
    VODUZO_CHANNEL_TYPE_METERING = 1,
    VODUZO_CHANNEL_TYPE_STATUS = 2,
    VODUZO_CHANNEL_TYPE_BROADCAST = 3,
    VODUZO_CHANNEL_TYPE_LOCAL = 4,
    VODUZO_CHANNEL_TYPE_COUNT = 5,
    // What voduzo_channel_type_from_string gives for a text that names none.
    VODUZO_CHANNEL_TYPE_INVALID = 0xFFFF,
};

typedef uint16_t voduzo_media_channel_type;
enum : voduzo_media_channel_type {
    VODUZO_MEDIA_CHANNEL_TYPE_AUDIO_TX = 0,
    VODUZO_MEDIA_CHANNEL_TYPE_AUDIO_RX = 1,
};

// tx: messages sent by the local device; rx: messages from other devices.
typedef uint16_t voduzo_channel_direction;
enum : voduzo_channel_direction {
    VODUZO_CHANNEL_DIRECTION_TX = 0,
    VODUZO_CHANNEL_DIRECTION_RX = 1,
};

// State of an rx subscription.
typedef uint16_t voduzo_rxstatus;
enum : voduzo_rxstatus {
    VODUZO_RXSTATUS_NONE = 0,
    VODUZO_RXSTATUS_PREPARING = 1,
    VODUZO_RXSTATUS_RESOLVED = 2,
    VODUZO_RXSTATUS_UNRESOLVED = 0x10,
    VODUZO_RXSTATUS_UNICAST = 0x11,
    VODUZO_RXSTATUS_MULTICAST = 0x12,
    VODUZO_RXSTATUS_COMMS_ERROR = 0x101,
    VODUZO_RXSTATUS_NO_CONNECTION = 0x102,
    VODUZO_RXSTATUS_INVALID_REPLY = 0x103,
};

// A row of an id-to-name table; a table ends with a row whose name is NULL.
struct voduzo_uint16_map {
    uint16_t id;
    const char* name;
};

// The text given for an id that no row names, so that a lookup can always be
// handed to a "%s".
extern const char VODUZO_UNKNOWN_TEXT[];

extern const voduzo_uint16_map VODUZO_CHANNEL_TYPE_STRINGS[];
extern const voduzo_uint16_map VODUZO_MEDIA_CHANNEL_TYPE_STRINGS[];
extern const voduzo_uint16_map VODUZO_RXSTATUS_STRINGS[];

// Name of the first row with that id; VODUZO_UNKNOWN_TEXT ("???") when no row
// has it or map is NULL.
const char* voduzo_uint16_map_id_to_name(uint16_t id, const voduzo_uint16_map* map);
// Id of the first row whose name equals name exactly; default_id when none
// does or an argument is NULL.
uint16_t voduzo_uint16_map_name_to_id(const char* name, const voduzo_uint16_map* map, uint16_t default_id);

// "control", "metering", "status", "broadcast", "local"; "???" otherwise.
const char* voduzo_channel_type_to_string(voduzo_channel_type type);
// "audio tx", "audio rx"; "???" otherwise.
const char* voduzo_media_channel_type_to_string(voduzo_media_channel_type type);
// The rx status texts; "???" for a value without one.
const char* voduzo_rxstatus_to_string(voduzo_rxstatus status);
// "tx", "rx"; "???" otherwise.
const char* voduzo_channel_direction_to_string(voduzo_channel_direction direction);
// The channel type a text names exactly (case matters); VODUZO_CHANNEL_TYPE_INVALID
// (0xFFFF) otherwise.
voduzo_channel_type voduzo_channel_type_from_string(const char* text);
