/*
 * Turns numeric state codes into display text and writes and reads the head fields of a message
 * body held as raw bytes. The four string lookups share one bounds-checked helper, each with its
 * own table. The head is written and read at the same fixed offsets, in big-endian order, and a
 * query is built by the same writer because it consists of the head alone. Nothing is allocated or
 * kept between calls.
 */
#include "voduzo_halvorin.h"

#include <cstring>

#include "voduzo_wire.h"

const char UNKNOWN[] = "unknown";

// The index is the state's numeric value, so order matters: 0 gives STARTUP, 9 gives SLAVE.
// Raising the count without adding a string leaves a null entry that the lookup would return.
const char* const VODUZO_HALVORIN_PORT_STATE_STRINGS[VODUZO_HALVORIN_PORT_STATE_COUNT] = {
    "STARTUP", "INITIALIZING", "FAULTY", "DISABLED", "LISTENING",
    "PRE_MASTER", "MASTER", "PASSIVE", "UNCALIBRATED", "SLAVE",
};

const char* const VODUZO_HALVORIN_CLOCK_STATE_STRINGS[VODUZO_HALVORIN_CLOCK_STATE_COUNT] = {
    "NONE", "PASSIVE", "UNDISCIPLINED", "DISCIPLINED",
};

// Value 4 yields this table's own "UNKNOWN", while 6 and above yield the lowercase fallback.
const char* const VODUZO_HALVORIN_SERVO_STATE_STRINGS[VODUZO_HALVORIN_SERVO_STATE_COUNT] = {
    "FAULTY", "RESET", "SYNCING", "SYNC", "UNKNOWN", "DELAY RESET",
};

const char* const VODUZO_HALVORIN_CLOCK_SOURCE_STRINGS[VODUZO_HALVORIN_CLOCK_SOURCE_COUNT] = {
    "INTERNAL", "BNC", "AES",
};

namespace {

// N is deduced from the array, so the bound follows each table's size.
template <size_t N>
const char* state_text(const char* const (&table)[N], uint16_t state)
{
    return state < N ? table[state] : UNKNOWN;
}

}  // namespace

const char* voduzo_halvorin_port_state_string(uint16_t state)
{
    return state_text(VODUZO_HALVORIN_PORT_STATE_STRINGS, state);
}

const char* voduzo_halvorin_clock_state_string(uint16_t state)
{
    return state_text(VODUZO_HALVORIN_CLOCK_STATE_STRINGS, state);
}

const char* voduzo_halvorin_servo_state_string(uint16_t state)
{
    return state_text(VODUZO_HALVORIN_SERVO_STATE_STRINGS, state);
}

const char* voduzo_halvorin_clock_source_string(uint16_t state)
{
    return state_text(VODUZO_HALVORIN_CLOCK_SOURCE_STRINGS, state);
}

// No size is passed: the caller must provide room for all three fields.
hal_error voduzo_halvorin_message_head_initialise(uint8_t* body, uint16_t type, uint32_t congestion_delay)
{
    if (body == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_OFFSET_VERSION, VODUZO_HALVORIN_VERSION);
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_OFFSET_TYPE, type);
    voduzo_wire_put_be32(body + VODUZO_HALVORIN_OFFSET_CONGESTION_DELAY, congestion_delay);
    return HAL_ERROR_SUCCESS;
}

// 0 for a NULL body, which looks the same as a stored 0.
uint16_t voduzo_halvorin_message_get_version(const uint8_t* body, size_t body_size)
{
    return body != nullptr ? voduzo_wire_read_be16(body, body_size, VODUZO_HALVORIN_OFFSET_VERSION) : 0;
}

uint16_t voduzo_halvorin_message_get_type(const uint8_t* body, size_t body_size)
{
    return body != nullptr ? voduzo_wire_read_be16(body, body_size, VODUZO_HALVORIN_OFFSET_TYPE) : 0;
}

uint32_t voduzo_halvorin_message_get_congestion_delay(const uint8_t* body, size_t body_size)
{
    return body != nullptr ? voduzo_wire_read_be32(body, body_size, VODUZO_HALVORIN_OFFSET_CONGESTION_DELAY) : 0;
}

hal_error voduzo_halvorin_init_query_message(uint8_t* body, uint16_t type, uint32_t congestion_delay)
{
    return voduzo_halvorin_message_head_initialise(body, type, congestion_delay);
}

size_t voduzo_halvorin_query_message_get_size(void)
{
    return VODUZO_HALVORIN_HEAD_SIZE;
}

// The result carries big-endian bytes in a float, so on a little-endian host it is fit for
// copying, not arithmetic: 1.0f becomes the bytes 3F 80 00 00.
float htonf(float value)
{
    uint8_t wire[sizeof(float)];
    voduzo_wire_put_be_float(wire, value);
    float result = 0.0f;
    memcpy(&result, wire, sizeof(result));
    return result;
}
