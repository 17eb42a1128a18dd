/*
 * Encodes values by copying their in-memory bytes to the cursor, without padding or length
 * prefixes. The Write overloads end in WriteHostOrder, which asks Reserve for room before it
 * copies and advances. The GetSize overloads give the matching widths, so a caller can add up the
 * space needed before it writes.
 */
#include "LocalWriter.h"

#include <cstring>

void LocalWriter::WriteHostOrder(const void* value, uint32_t width, uint8_t** cursor) const
{
    // Write returns nothing, so a refusal shows here only as a cursor that this function does not
    // advance.
    if (!Reserve(cursor, width)) {
        return;
    }
    std::memcpy(*cursor, value, width);
    *cursor += width;
}

void LocalWriter::Write(bool value, uint8_t** cursor) const
{
    // Stored as exactly one byte, 0 or 1, to match the width that LocalReader takes for a bool.
    Write(static_cast<uint8_t>(value ? 1 : 0), cursor);
}

void LocalWriter::Write(int8_t value, uint8_t** cursor) const { WriteHostOrder(&value, 1, cursor); }
void LocalWriter::Write(int16_t value, uint8_t** cursor) const { WriteHostOrder(&value, 2, cursor); }
void LocalWriter::Write(int32_t value, uint8_t** cursor) const { WriteHostOrder(&value, 4, cursor); }
void LocalWriter::Write(int64_t value, uint8_t** cursor) const { WriteHostOrder(&value, 8, cursor); }
void LocalWriter::Write(uint8_t value, uint8_t** cursor) const { WriteHostOrder(&value, 1, cursor); }
void LocalWriter::Write(uint16_t value, uint8_t** cursor) const { WriteHostOrder(&value, 2, cursor); }
void LocalWriter::Write(uint32_t value, uint8_t** cursor) const { WriteHostOrder(&value, 4, cursor); }
void LocalWriter::Write(uint64_t value, uint8_t** cursor) const { WriteHostOrder(&value, 8, cursor); }
void LocalWriter::Write(float value, uint8_t** cursor) const { WriteHostOrder(&value, 4, cursor); }
void LocalWriter::Write(double value, uint8_t** cursor) const { WriteHostOrder(&value, 8, cursor); }

void LocalWriter::Write(const uint8_t* data, uint32_t length, uint8_t** cursor) const
{
    // An empty run may come with a null data pointer, which memcpy must not receive even for zero
    // bytes.
    if (length == 0) {
        return;
    }
    WriteHostOrder(data, length, cursor);
}

// These sizes must stay equal to the widths written above: OcaMessageParameters::WriteParameters
// asserts that their sum is what the cursor moved. A uint16_t and a double give 10.
uint32_t LocalWriter::GetSize(bool) const { return 1; }
uint32_t LocalWriter::GetSize(int8_t) const { return 1; }
uint32_t LocalWriter::GetSize(int16_t) const { return 2; }
uint32_t LocalWriter::GetSize(int32_t) const { return 4; }
uint32_t LocalWriter::GetSize(int64_t) const { return 8; }
uint32_t LocalWriter::GetSize(uint8_t) const { return 1; }
uint32_t LocalWriter::GetSize(uint16_t) const { return 2; }
uint32_t LocalWriter::GetSize(uint32_t) const { return 4; }
uint32_t LocalWriter::GetSize(uint64_t) const { return 8; }
uint32_t LocalWriter::GetSize(float) const { return 4; }
uint32_t LocalWriter::GetSize(double) const { return 8; }
uint32_t LocalWriter::GetSize(const uint8_t*, uint32_t length) const { return length; }
