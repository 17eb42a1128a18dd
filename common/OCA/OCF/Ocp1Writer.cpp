/*
 * Encodes values in big-endian order at the caller's position and reports how many bytes each
 * value takes. Scalars end up in WriteBigEndian, and byte runs are copied directly; both ask
 * Reserve for room first. The write methods return nothing: when Reserve refuses, they store no
 * bytes and leave without advancing.
 */
#include "Ocp1Writer.h"

#include <cstring>

namespace {

// Yields the bit pattern, not a converted number: 1.0 gives 0x3F800000.
uint32_t FloatBits(float value)
{
    uint32_t bits = 0;
    static_assert(sizeof bits == sizeof value, "IEEE-754 single precision expected");
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

uint64_t DoubleBits(double value)
{
    uint64_t bits = 0;
    static_assert(sizeof bits == sizeof value, "IEEE-754 double precision expected");
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

}  // namespace

void Ocp1Writer::WriteBigEndian(uint64_t value, uint32_t width, uint8_t** cursor) const
{
    // Room is asked for the whole field at once, so a field is never half written.
    if (!Reserve(cursor, width)) {
        return;
    }
    uint8_t* out = *cursor;
    for (uint32_t index = 0; index < width; ++index) {
        // The highest byte goes first: for 0x1234 and width 2, the shift by 8 stores 0x12 and the
        // shift by 0 stores 0x34.
        out[index] = static_cast<uint8_t>(value >> (8 * (width - 1 - index)));
    }
    *cursor = out + width;
}

void Ocp1Writer::Write(bool value, uint8_t** cursor) const
{
    // The cast selects the one-byte overload; a plain 1 or 0 is an int and would be written as
    // four bytes.
    Write(static_cast<uint8_t>(value ? 1 : 0), cursor);
}

void Ocp1Writer::Write(int8_t value, uint8_t** cursor) const
{
    WriteBigEndian(static_cast<uint8_t>(value), 1, cursor);
}

void Ocp1Writer::Write(int16_t value, uint8_t** cursor) const
{
    // Negative values go out in two's complement: -2 becomes 0xFFFE, stored as FF FE.
    WriteBigEndian(static_cast<uint16_t>(value), 2, cursor);
}

void Ocp1Writer::Write(int32_t value, uint8_t** cursor) const
{
    WriteBigEndian(static_cast<uint32_t>(value), 4, cursor);
}

void Ocp1Writer::Write(int64_t value, uint8_t** cursor) const
{
    WriteBigEndian(static_cast<uint64_t>(value), 8, cursor);
}

void Ocp1Writer::Write(uint8_t value, uint8_t** cursor) const
{
    WriteBigEndian(value, 1, cursor);
}

void Ocp1Writer::Write(uint16_t value, uint8_t** cursor) const
{
    WriteBigEndian(value, 2, cursor);
}

void Ocp1Writer::Write(uint32_t value, uint8_t** cursor) const
{
    WriteBigEndian(value, 4, cursor);
}

void Ocp1Writer::Write(uint64_t value, uint8_t** cursor) const
{
    WriteBigEndian(value, 8, cursor);
}

void Ocp1Writer::Write(float value, uint8_t** cursor) const
{
    WriteBigEndian(FloatBits(value), 4, cursor);
}

void Ocp1Writer::Write(double value, uint8_t** cursor) const
{
    WriteBigEndian(DoubleBits(value), 8, cursor);
}

void Ocp1Writer::Write(const uint8_t* data, uint32_t length, uint8_t** cursor) const
{
    // An empty run returns before data is touched, so data may be null then.
    if (length == 0 || !Reserve(cursor, length)) {
        return;
    }
    std::memcpy(*cursor, data, length);
    *cursor += length;
}

// These sizes must stay equal to the widths used by the matching Write overloads, because lengths
// are added up before anything is written.
uint32_t Ocp1Writer::GetSize(bool) const { return 1; }
uint32_t Ocp1Writer::GetSize(int8_t) const { return 1; }
uint32_t Ocp1Writer::GetSize(int16_t) const { return 2; }
uint32_t Ocp1Writer::GetSize(int32_t) const { return 4; }
uint32_t Ocp1Writer::GetSize(int64_t) const { return 8; }
uint32_t Ocp1Writer::GetSize(uint8_t) const { return 1; }
uint32_t Ocp1Writer::GetSize(uint16_t) const { return 2; }
uint32_t Ocp1Writer::GetSize(uint32_t) const { return 4; }
uint32_t Ocp1Writer::GetSize(uint64_t) const { return 8; }
uint32_t Ocp1Writer::GetSize(float) const { return 4; }
uint32_t Ocp1Writer::GetSize(double) const { return 8; }
// Counts the bytes of the run alone; no length prefix is written or included.
uint32_t Ocp1Writer::GetSize(const uint8_t*, uint32_t length) const { return length; }
