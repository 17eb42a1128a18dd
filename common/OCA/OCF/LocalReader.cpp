/*
 * Decodes values by copying their bytes unchanged from the caller's buffer into the destination.
 * The Read overloads choose a width and hand over to ReadHostOrder, which checks the bounds,
 * copies, and moves cursor and left together. A read that returns false leaves cursor, left and
 * the destination as they were.
 */
#include "LocalReader.h"

#include <cstring>

bool LocalReader::ReadHostOrder(uint32_t& left, const uint8_t** cursor, uint32_t width, void* value) const
{
    if (cursor == nullptr || left < width) {
        return false;
    }
    // Zero bytes succeed before the pointers are examined, so a parameter block of capacity 0,
    // whose buffer is null, can still be read.
    if (width == 0) {
        return true;
    }
    if (*cursor == nullptr || value == nullptr) {
        return false;
    }
    // Values are packed without padding, so a source may be unaligned for its type; memcpy copes
    // where a cast pointer would not. With left 5 and width 4, left becomes 1.
    std::memcpy(value, *cursor, width);
    *cursor += width;
    left -= width;
    return true;
}

bool LocalReader::Read(uint32_t& left, const uint8_t** cursor, bool& value) const
{
    // Goes through a byte because a bool must not hold a raw value such as 2; here that reads as
    // true.
    uint8_t raw = 0;
    if (!ReadHostOrder(left, cursor, 1, &raw)) {
        return false;
    }
    value = raw != 0;
    return true;
}

bool LocalReader::Read(uint32_t& left, const uint8_t** cursor, int8_t& value) const
{
    return ReadHostOrder(left, cursor, 1, &value);
}
bool LocalReader::Read(uint32_t& left, const uint8_t** cursor, int16_t& value) const
{
    return ReadHostOrder(left, cursor, 2, &value);
}
bool LocalReader::Read(uint32_t& left, const uint8_t** cursor, int32_t& value) const
{
    return ReadHostOrder(left, cursor, 4, &value);
}
bool LocalReader::Read(uint32_t& left, const uint8_t** cursor, int64_t& value) const
{
    return ReadHostOrder(left, cursor, 8, &value);
}
bool LocalReader::Read(uint32_t& left, const uint8_t** cursor, uint8_t& value) const
{
    return ReadHostOrder(left, cursor, 1, &value);
}
bool LocalReader::Read(uint32_t& left, const uint8_t** cursor, uint16_t& value) const
{
    return ReadHostOrder(left, cursor, 2, &value);
}
bool LocalReader::Read(uint32_t& left, const uint8_t** cursor, uint32_t& value) const
{
    return ReadHostOrder(left, cursor, 4, &value);
}
bool LocalReader::Read(uint32_t& left, const uint8_t** cursor, uint64_t& value) const
{
    return ReadHostOrder(left, cursor, 8, &value);
}
bool LocalReader::Read(uint32_t& left, const uint8_t** cursor, float& value) const
{
    return ReadHostOrder(left, cursor, 4, &value);
}
bool LocalReader::Read(uint32_t& left, const uint8_t** cursor, double& value) const
{
    return ReadHostOrder(left, cursor, 8, &value);
}
bool LocalReader::Read(uint32_t& left, const uint8_t** cursor, uint32_t length, uint8_t* destination) const
{
    return ReadHostOrder(left, cursor, length, destination);
}
