// voduzo_halvorin: Halvorin's own voduzo message bodies (message class 0xFFFF,
// vendor id VODUZO_VENDOR_ID_HALVORIN).
//
// Every body starts with an 8-byte head naming its version and type; all
// multi-byte fields are big-endian unless a body says otherwise. Builders
// (init and set functions) write into a caller's buffer, which is expected
// zeroed for the fields they do not write. Readers take a received body
// together with its size (the voduzo head's body size, checked against the
// datagram by voduzo_message_validate) and never look beyond it: a field that
// the body's size or version does not cover reads as 0, NULL or the stated
// default, and offsets and counts found inside a body are believed only as far
// as the body reaches.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal_error.h"

constexpr size_t VODUZO_HALVORIN_HEAD_SIZE = 8;
constexpr size_t VODUZO_HALVORIN_OFFSET_VERSION = 0;
constexpr size_t VODUZO_HALVORIN_OFFSET_TYPE = 2;
constexpr size_t VODUZO_HALVORIN_OFFSET_CONGESTION_DELAY = 4;
// Control bodies name the fields to apply in a change mask here.
constexpr size_t VODUZO_HALVORIN_OFFSET_CHANGE_MASK = 8;

// The body version this codec writes; readers gate fields on older versions.
constexpr uint16_t VODUZO_HALVORIN_VERSION = 0x0604;

typedef uint16_t voduzo_halvorin_message_type;
enum : voduzo_halvorin_message_type {
    VODUZO_HALVORIN_MESSAGE_TYPE_TOPOLOGY_CHANGE = 0x0010,
    VODUZO_HALVORIN_MESSAGE_TYPE_INTERFACE_STATUS = 0x0011,
    VODUZO_HALVORIN_MESSAGE_TYPE_INTERFACE_CONTROL = 0x0013,
    VODUZO_HALVORIN_MESSAGE_TYPE_CLOCKING_STATUS = 0x0020,
    VODUZO_HALVORIN_MESSAGE_TYPE_CLOCKING_CONTROL = 0x0021,
    VODUZO_HALVORIN_MESSAGE_TYPE_MASTER_STATUS = 0x0022,
    VODUZO_HALVORIN_MESSAGE_TYPE_UNICAST_CLOCKING_STATUS = 0x0024,
    VODUZO_HALVORIN_MESSAGE_TYPE_UNICAST_CLOCKING_CONTROL = 0x0025,
    VODUZO_HALVORIN_MESSAGE_TYPE_NAME_ID_STATUS = 0x0026,
    VODUZO_HALVORIN_MESSAGE_TYPE_NAME_ID_CONTROL = 0x0027,
    VODUZO_HALVORIN_MESSAGE_TYPE_IFSTATS_STATUS = 0x0040,
    VODUZO_HALVORIN_MESSAGE_TYPE_IGMP_VERSION_STATUS = 0x0050,
    VODUZO_HALVORIN_MESSAGE_TYPE_IGMP_VERSION_CONTROL = 0x0051,
    VODUZO_HALVORIN_MESSAGE_TYPE_UPGRADE_STATUS = 0x0070,
    VODUZO_HALVORIN_MESSAGE_TYPE_UPGRADE_CONTROL = 0x0071,
    VODUZO_HALVORIN_MESSAGE_TYPE_CONFIG_CONTROL = 0x0073,
    VODUZO_HALVORIN_MESSAGE_TYPE_SRATE_STATUS = 0x0080,
    VODUZO_HALVORIN_MESSAGE_TYPE_SRATE_CONTROL = 0x0081,
    VODUZO_HALVORIN_MESSAGE_TYPE_ENC_CONTROL = 0x0083,
    VODUZO_HALVORIN_MESSAGE_TYPE_SRATE_PULLUP_STATUS = 0x0084,
    VODUZO_HALVORIN_MESSAGE_TYPE_SRATE_PULLUP_CONTROL = 0x0085,
    VODUZO_HALVORIN_MESSAGE_TYPE_AUDIO_INTERFACE_STATUS = 0x0086,
    VODUZO_HALVORIN_MESSAGE_TYPE_AUDIO_INTERFACE_QUERY = 0x0087,
    VODUZO_HALVORIN_MESSAGE_TYPE_SYS_RESET_CONTROL = 0x0090,
    VODUZO_HALVORIN_MESSAGE_TYPE_TBK_BOARD_STATUS = 0x00A0,
    VODUZO_HALVORIN_MESSAGE_TYPE_TBK_BOARD_CONTROL = 0x00A1,
    VODUZO_HALVORIN_MESSAGE_TYPE_ACCESS_STATUS = 0x00B0,
    VODUZO_HALVORIN_MESSAGE_TYPE_ACCESS_CONTROL = 0x00B1,
    VODUZO_HALVORIN_MESSAGE_TYPE_MANF_VERSIONS_STATUS = 0x00C0,
    VODUZO_HALVORIN_MESSAGE_TYPE_LED_STATUS = 0x00D0,
    VODUZO_HALVORIN_MESSAGE_TYPE_METERING_CONTROL = 0x00E1,
    VODUZO_HALVORIN_MESSAGE_TYPE_SERIAL_PORT_STATUS = 0x00F0,
    VODUZO_HALVORIN_MESSAGE_TYPE_SERIAL_PORT_CONTROL = 0x00F1,
    VODUZO_HALVORIN_MESSAGE_TYPE_RX_ERROR_THRESHOLD_STATUS = 0x0112,
    VODUZO_HALVORIN_MESSAGE_TYPE_RX_ERROR_THRESHOLD_CONTROL = 0x0113,
};

// PTP port states.
typedef uint16_t voduzo_halvorin_port_state;
enum : voduzo_halvorin_port_state {
    VODUZO_HALVORIN_PORT_STATE_STARTUP = 0,
    VODUZO_HALVORIN_PORT_STATE_INITIALIZING = 1,
    VODUZO_HALVORIN_PORT_STATE_FAULTY = 2,
    VODUZO_HALVORIN_PORT_STATE_DISABLED = 3,
    VODUZO_HALVORIN_PORT_STATE_LISTENING = 4,
    VODUZO_HALVORIN_PORT_STATE_PRE_MASTER = 5,
    VODUZO_HALVORIN_PORT_STATE_MASTER = 6,
    VODUZO_HALVORIN_PORT_STATE_PASSIVE = 7,
    VODUZO_HALVORIN_PORT_STATE_UNCALIBRATED = 8,
    VODUZO_HALVORIN_PORT_STATE_SLAVE = 9,
    // One past the last state: what an absent port reads as.
    VODUZO_HALVORIN_PORT_STATE_COUNT = 10,
};

typedef uint16_t voduzo_halvorin_clock_state;
enum : voduzo_halvorin_clock_state {
    VODUZO_HALVORIN_CLOCK_STATE_NONE = 0,
    VODUZO_HALVORIN_CLOCK_STATE_PASSIVE = 1,
    VODUZO_HALVORIN_CLOCK_STATE_UNDISCIPLINED = 2,
    VODUZO_HALVORIN_CLOCK_STATE_DISCIPLINED = 3,
    VODUZO_HALVORIN_CLOCK_STATE_COUNT = 4,
};

typedef uint16_t voduzo_halvorin_servo_state;
enum : voduzo_halvorin_servo_state {
    VODUZO_HALVORIN_SERVO_STATE_FAULTY = 0,
    VODUZO_HALVORIN_SERVO_STATE_RESET = 1,
    VODUZO_HALVORIN_SERVO_STATE_SYNCING = 2,
    VODUZO_HALVORIN_SERVO_STATE_SYNC = 3,
    VODUZO_HALVORIN_SERVO_STATE_UNKNOWN = 4,
    VODUZO_HALVORIN_SERVO_STATE_DELAY_RESET = 5,
    VODUZO_HALVORIN_SERVO_STATE_COUNT = 6,
};

typedef uint16_t voduzo_halvorin_clock_source;
enum : voduzo_halvorin_clock_source {
    VODUZO_HALVORIN_CLOCK_SOURCE_INTERNAL = 0,
    VODUZO_HALVORIN_CLOCK_SOURCE_BNC = 1,
    VODUZO_HALVORIN_CLOCK_SOURCE_AES = 2,
    VODUZO_HALVORIN_CLOCK_SOURCE_COUNT = 3,
};

// "unknown": the text of every state beyond its table.
extern const char UNKNOWN[];

// The state names, indexed by the state.
extern const char* const VODUZO_HALVORIN_PORT_STATE_STRINGS[VODUZO_HALVORIN_PORT_STATE_COUNT];
extern const char* const VODUZO_HALVORIN_CLOCK_STATE_STRINGS[VODUZO_HALVORIN_CLOCK_STATE_COUNT];
extern const char* const VODUZO_HALVORIN_SERVO_STATE_STRINGS[VODUZO_HALVORIN_SERVO_STATE_COUNT];
extern const char* const VODUZO_HALVORIN_CLOCK_SOURCE_STRINGS[VODUZO_HALVORIN_CLOCK_SOURCE_COUNT];

// "STARTUP" ... "SLAVE"; "unknown" beyond.
const char* voduzo_halvorin_port_state_string(uint16_t state);
// "NONE", "PASSIVE", "UNDISCIPLINED", "DISCIPLINED"; "unknown" beyond.
const char* voduzo_halvorin_clock_state_string(uint16_t state);
// "FAULTY", "RESET", "SYNCING", "SYNC", "UNKNOWN", "DELAY RESET"; "unknown" beyond.
const char* voduzo_halvorin_servo_state_string(uint16_t state);
// "INTERNAL", "BNC", "AES"; "unknown" beyond.
const char* voduzo_halvorin_clock_source_string(uint16_t state);

// Writes version 0x0604, type and congestion delay. 3 for a NULL body.
hal_error voduzo_halvorin_message_head_initialise(uint8_t* body, uint16_t type, uint32_t congestion_delay);
// Head fields of a received body; 0 when the body is shorter than the field.
uint16_t voduzo_halvorin_message_get_version(const uint8_t* body, size_t body_size);
uint16_t voduzo_halvorin_message_get_type(const uint8_t* body, size_t body_size);
uint32_t voduzo_halvorin_message_get_congestion_delay(const uint8_t* body, size_t body_size);

// A query asks a device for the body of a type: the bare head.
hal_error voduzo_halvorin_init_query_message(uint8_t* body, uint16_t type, uint32_t congestion_delay);
size_t voduzo_halvorin_query_message_get_size(void);

// The float whose bit pattern is the input's bits in network byte order. The
// swapped pattern may be a NaN that an x87 register alters on the 32-bit
// target, so the body writers never pass it around: they store floats with
// voduzo_wire_put_be_float.
float htonf(float value);
