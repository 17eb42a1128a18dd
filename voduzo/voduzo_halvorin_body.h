// Helpers shared by the device-management body codecs: reads that tolerate a
// NULL or short body, record counts cut to the bytes received, the one bound
// every writer keeps (the 1448 bytes of a message body), the heads of fresh
// bodies and the change-mask setters of control bodies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal_error.h"
#include "voduzo_halvorin.h"
#include "voduzo_message.h"
#include "voduzo_wire.h"

// True when width bytes at offset lie inside the largest body a message
// carries. Every writer asks this before touching a byte that an offset or a
// count inside the body decides.
inline bool voduzo_halvorin_body_fits(size_t offset, size_t width)
{
    return voduzo_wire_fits(VODUZO_MESSAGE_BODY_MAX, offset, width);
}

inline uint8_t voduzo_halvorin_body_read_u8(const uint8_t* body, size_t body_size, size_t offset)
{
    return body != nullptr ? voduzo_wire_read_u8(body, body_size, offset) : 0;
}

inline uint16_t voduzo_halvorin_body_read_be16(const uint8_t* body, size_t body_size, size_t offset)
{
    return body != nullptr ? voduzo_wire_read_be16(body, body_size, offset) : 0;
}

inline uint32_t voduzo_halvorin_body_read_be32(const uint8_t* body, size_t body_size, size_t offset)
{
    return body != nullptr ? voduzo_wire_read_be32(body, body_size, offset) : 0;
}

inline float voduzo_halvorin_body_read_be_float(const uint8_t* body, size_t body_size, size_t offset)
{
    return body != nullptr && voduzo_wire_fits(body_size, offset, 4) ? voduzo_wire_get_be_float(body + offset)
                                                                     : 0.0f;
}

// width bytes at offset, or NULL when they do not lie wholly inside the body.
inline const uint8_t* voduzo_halvorin_body_field(const uint8_t* body, size_t body_size, size_t offset, size_t width)
{
    return body != nullptr && voduzo_wire_fits(body_size, offset, width) ? body + offset : nullptr;
}

// How many of count records (width bytes each, stride bytes apart from offset)
// lie wholly inside the body. A peer's count is believed only that far.
inline size_t voduzo_halvorin_body_records_within(size_t count, size_t body_size, size_t offset, size_t stride,
                                                  size_t width)
{
    if (count == 0 || !voduzo_wire_fits(body_size, offset, width))
        return 0;
    if (stride == 0)
        return count;
    const size_t fitting = (body_size - offset - width) / stride + 1;
    return fitting < count ? fitting : count;
}

// Writes the version and type words and leaves the congestion delay as it is,
// for the status bodies whose head is written that way. 3 for a NULL body.
inline hal_error voduzo_halvorin_body_init_version_and_type(uint8_t* body, uint16_t type)
{
    if (body == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_OFFSET_VERSION, VODUZO_HALVORIN_VERSION);
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_OFFSET_TYPE, type);
    return HAL_ERROR_SUCCESS;
}

// The head of a control body and its 16-bit change mask at mask_offset, with
// nothing marked as changed yet. 3 for a NULL body.
inline hal_error voduzo_halvorin_body_init_control(uint8_t* body, uint16_t type, uint32_t congestion_delay,
                                                   size_t mask_offset)
{
    if (body == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    voduzo_halvorin_message_head_initialise(body, type, congestion_delay);
    voduzo_wire_put_be16(body + mask_offset, 0);
    return HAL_ERROR_SUCCESS;
}

// Sets bit in the 16-bit change mask at mask_offset and writes the 16-bit
// field. 3 for a NULL body.
inline hal_error voduzo_halvorin_body_set_field16(uint8_t* body, size_t mask_offset, uint16_t bit, size_t offset,
                                                  uint16_t value)
{
    if (body == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    voduzo_wire_put_be16(body + mask_offset, static_cast<uint16_t>(voduzo_wire_get_be16(body + mask_offset) | bit));
    voduzo_wire_put_be16(body + offset, value);
    return HAL_ERROR_SUCCESS;
}

// As above with a 32-bit field.
inline hal_error voduzo_halvorin_body_set_field32(uint8_t* body, size_t mask_offset, uint16_t bit, size_t offset,
                                                  uint32_t value)
{
    if (body == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    voduzo_wire_put_be16(body + mask_offset, static_cast<uint16_t>(voduzo_wire_get_be16(body + mask_offset) | bit));
    voduzo_wire_put_be32(body + offset, value);
    return HAL_ERROR_SUCCESS;
}

// Sets bit in the 16-bit change mask and sets or clears it in the 16-bit flag
// word. 3 for a NULL body.
inline hal_error voduzo_halvorin_body_set_flag16(uint8_t* body, size_t mask_offset, size_t flags_offset, uint16_t bit,
                                                 int on)
{
    if (body == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    voduzo_wire_put_be16(body + mask_offset, static_cast<uint16_t>(voduzo_wire_get_be16(body + mask_offset) | bit));
    const uint16_t flags = voduzo_wire_get_be16(body + flags_offset);
    voduzo_wire_put_be16(body + flags_offset, static_cast<uint16_t>(on ? (flags | bit) : (flags & ~bit)));
    return HAL_ERROR_SUCCESS;
}
