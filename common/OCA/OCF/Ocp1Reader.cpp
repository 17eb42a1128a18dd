/*
 * Decodes big-endian fields from a position and a remaining byte count that the caller owns. The
 * integer, boolean and floating-point overloads share ReadBigEndian, while the byte-run overload
 * copies directly. A read either takes its whole field or fails with position, count and value
 * unchanged.
 */
#include "Ocp1Reader.h"

#include <cstring>

// Shifts earlier bytes up as later ones arrive: 0x12 then 0x34 gives 0x1234. A width above 8 would
// push the first bytes out of the 64-bit result.
bool Ocp1Reader::ReadBigEndian(uint32_t& left, const uint8_t** cursor, uint32_t width, uint64_t& value) const
{
    if (cursor == nullptr || left < width || (width > 0 && *cursor == nullptr)) {
        return false;
    }
    uint64_t decoded = 0;
    for (uint32_t index = 0; index < width; ++index) {
        decoded = (decoded << 8) | (*cursor)[index];
    }
    value = decoded;
    *cursor += width;
    left -= width;
    return true;
}

bool Ocp1Reader::Read(uint32_t& left, const uint8_t** cursor, bool& value) const
{
    uint64_t raw = 0;
    if (!ReadBigEndian(left, cursor, 1, raw)) {
        return false;
    }
    // Any non-zero byte counts as true, not just the 1 that the writer produces.
    value = raw != 0;
    return true;
}

// Reads width bytes into T through the unsigned word of the same width.
#define OCP1_READ_INTEGER(Type, Width)                                                  \
    bool Ocp1Reader::Read(uint32_t& left, const uint8_t** cursor, Type& value) const    \
    {                                                                                   \
        uint64_t raw = 0;                                                               \
        if (!ReadBigEndian(left, cursor, Width, raw)) {                                 \
            return false;                                                               \
        }                                                                               \
        value = static_cast<Type>(raw);                                                 \
        return true;                                                                    \
    }

// For the signed types the cast brings back the sign: the byte 0xFF is 255 in raw and -1 as
// int8_t.
OCP1_READ_INTEGER(int8_t, 1)
OCP1_READ_INTEGER(int16_t, 2)
OCP1_READ_INTEGER(int32_t, 4)
OCP1_READ_INTEGER(int64_t, 8)
OCP1_READ_INTEGER(uint8_t, 1)
OCP1_READ_INTEGER(uint16_t, 2)
OCP1_READ_INTEGER(uint32_t, 4)
OCP1_READ_INTEGER(uint64_t, 8)

#undef OCP1_READ_INTEGER

bool Ocp1Reader::Read(uint32_t& left, const uint8_t** cursor, float& value) const
{
    uint64_t raw = 0;
    if (!ReadBigEndian(left, cursor, 4, raw)) {
        return false;
    }
    uint32_t bits = static_cast<uint32_t>(raw);
    // Copies the bit pattern instead of converting the number: 0x3F800000 becomes 1.0, where a
    // cast would give 1065353216.
    std::memcpy(&value, &bits, sizeof value);
    return true;
}

bool Ocp1Reader::Read(uint32_t& left, const uint8_t** cursor, double& value) const
{
    uint64_t bits = 0;
    if (!ReadBigEndian(left, cursor, 8, bits)) {
        return false;
    }
    std::memcpy(&value, &bits, sizeof value);
    return true;
}

bool Ocp1Reader::Read(uint32_t& left, const uint8_t** cursor, uint32_t length, uint8_t* destination) const
{
    if (cursor == nullptr || left < length) {
        return false;
    }
    // An empty run succeeds before the pointers are looked at, so destination may be null when
    // length is 0.
    if (length == 0) {
        return true;
    }
    if (*cursor == nullptr || destination == nullptr) {
        return false;
    }
    std::memcpy(destination, *cursor, length);
    *cursor += length;
    left -= length;
    return true;
}
