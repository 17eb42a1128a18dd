// Byte-level field access shared by the voduzo codecs.
//
// Every wire field is read and written one by one at a named offset, in the
// byte order its format asks for; nothing is ever cast onto a packet. The
// checked readers never trust an offset: a field that does not lie wholly
// inside the bytes received reads as absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// True when width bytes at offset lie inside a buffer of size bytes. Written so
// that no sum can wrap, whatever offset a peer sent.
inline bool voduzo_wire_fits(size_t size, size_t offset, size_t width)
{
    return offset <= size && width <= size - offset;
}

inline uint16_t voduzo_wire_get_be16(const uint8_t* at)
{
    return static_cast<uint16_t>((static_cast<uint16_t>(at[0]) << 8) | at[1]);
}

inline uint32_t voduzo_wire_get_be32(const uint8_t* at)
{
    return (static_cast<uint32_t>(at[0]) << 24) | (static_cast<uint32_t>(at[1]) << 16) |
           (static_cast<uint32_t>(at[2]) << 8) | static_cast<uint32_t>(at[3]);
}

inline void voduzo_wire_put_be16(uint8_t* at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

inline void voduzo_wire_put_be32(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

// Floats travel as the big-endian bytes of their IEEE-754 bit pattern. The
// pattern is moved as an integer: a byte-swapped pattern held in a float
// register may be a signalling NaN, which the x87 unit of the 32-bit target
// quietly alters.
inline void voduzo_wire_put_be_float(uint8_t* at, float value)
{
    uint32_t bits = 0;
    static_assert(sizeof(bits) == sizeof(value), "a float is 32 bits");
    memcpy(&bits, &value, sizeof(bits));
    voduzo_wire_put_be32(at, bits);
}

inline float voduzo_wire_get_be_float(const uint8_t* at)
{
    uint32_t bits = voduzo_wire_get_be32(at);
    float value = 0.0f;
    memcpy(&value, &bits, sizeof(value));
    return value;
}

// Host-order fields, as the local IPC of the control-and-monitoring service
// carries them.
inline uint16_t voduzo_wire_get_host16(const uint8_t* at)
{
    uint16_t value = 0;
    memcpy(&value, at, sizeof(value));
    return value;
}

inline uint32_t voduzo_wire_get_host32(const uint8_t* at)
{
    uint32_t value = 0;
    memcpy(&value, at, sizeof(value));
    return value;
}

inline void voduzo_wire_put_host16(uint8_t* at, uint16_t value)
{
    memcpy(at, &value, sizeof(value));
}

inline void voduzo_wire_put_host32(uint8_t* at, uint32_t value)
{
    memcpy(at, &value, sizeof(value));
}

// Big-endian readers that check the field against the bytes present; a field
// beyond them reads as 0.
inline uint8_t voduzo_wire_read_u8(const uint8_t* data, size_t size, size_t offset)
{
    return voduzo_wire_fits(size, offset, 1) ? data[offset] : 0;
}

inline uint16_t voduzo_wire_read_be16(const uint8_t* data, size_t size, size_t offset)
{
    return voduzo_wire_fits(size, offset, 2) ? voduzo_wire_get_be16(data + offset) : 0;
}

inline uint32_t voduzo_wire_read_be32(const uint8_t* data, size_t size, size_t offset)
{
    return voduzo_wire_fits(size, offset, 4) ? voduzo_wire_get_be32(data + offset) : 0;
}

// Copies a fixed-size text field into out (out_size > 0): at most
// out_size - 1 characters, stopping at the field's own terminator, and always
// terminated. The rest of out is zeroed so that equal texts give equal bytes.
inline char* voduzo_wire_copy_text(char* out, size_t out_size, const uint8_t* field, size_t field_size)
{
    size_t length = 0;
    while (length < field_size && length + 1 < out_size && field[length] != 0) {
        ++length;
    }
    memset(out, 0, out_size);
    memcpy(out, field, length);
    return out;
}

// Writes text into a fixed-size field: at most field_size - 1 characters,
// zero-padded to the end of the field. NULL writes an empty field.
inline void voduzo_wire_put_text(uint8_t* field, size_t field_size, const char* text)
{
    size_t length = text != nullptr ? strnlen(text, field_size - 1) : 0;
    memset(field, 0, field_size);
    if (length > 0) {
        memcpy(field, text, length);
    }
}
