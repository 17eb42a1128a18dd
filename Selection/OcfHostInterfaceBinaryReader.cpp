/*
 * Decodes big-endian integers, bools and counted strings from a byte buffer. The integer and bool
 * overloads go through ReadBigEndian, while the string overload checks its own bounds, and both
 * rely on Fits. The caller's cursor moves only after a complete value has been read, so a sequence
 * of reads can stop at the first false.
 */
#include "OcfHostInterfaceBinaryReader.h"

namespace {

constexpr uint32_t kStringCountSize = 2;

}  // namespace

// Compares the remaining distance with size instead of computing cursor + size, which could point
// past the buffer. A null cursor or null end fits nothing, not even size 0.
bool OcfHostInterfaceBinaryReader::Fits(const uint8_t* cursor, uint32_t size) const
{
    return cursor != nullptr && m_end != nullptr && cursor <= m_end && static_cast<size_t>(m_end - cursor) >= size;
}

bool OcfHostInterfaceBinaryReader::ReadBigEndian(const uint8_t** cursor, uint32_t size, uint64_t& value) const
{
    if (!Fits(*cursor, size)) {
        return false;
    }
    // Collects in a local so that value is assigned only on success; bytes 0x12 0x34 give 0x12,
    // then 0x1234.
    uint64_t result = 0;
    for (uint32_t i = 0; i < size; ++i) {
        result = (result << 8) | (*cursor)[i];
    }
    value = result;
    *cursor += size;
    return true;
}

bool OcfHostInterfaceBinaryReader::Read(const uint8_t** cursor, bool& value) const
{
    uint64_t raw;
    if (!ReadBigEndian(cursor, 1, raw)) {
        return false;
    }
    // Any nonzero byte counts as true, not just 1.
    value = raw != 0;
    return true;
}

bool OcfHostInterfaceBinaryReader::Read(const uint8_t** cursor, uint8_t& value) const
{
    uint64_t raw;
    if (!ReadBigEndian(cursor, 1, raw)) {
        return false;
    }
    value = static_cast<uint8_t>(raw);
    return true;
}

bool OcfHostInterfaceBinaryReader::Read(const uint8_t** cursor, uint16_t& value) const
{
    uint64_t raw;
    if (!ReadBigEndian(cursor, 2, raw)) {
        return false;
    }
    value = static_cast<uint16_t>(raw);
    return true;
}

bool OcfHostInterfaceBinaryReader::Read(const uint8_t** cursor, uint32_t& value) const
{
    uint64_t raw;
    if (!ReadBigEndian(cursor, 4, raw)) {
        return false;
    }
    value = static_cast<uint32_t>(raw);
    return true;
}

bool OcfHostInterfaceBinaryReader::Read(const uint8_t** cursor, int32_t& value) const
{
    uint32_t raw;
    if (!Read(cursor, raw)) {
        return false;
    }
    value = static_cast<int32_t>(raw);
    return true;
}

bool OcfHostInterfaceBinaryReader::Read(const uint8_t** cursor, uint64_t& value) const
{
    return ReadBigEndian(cursor, 8, value);
}

bool OcfHostInterfaceBinaryReader::Read(const uint8_t** cursor, std::string& value) const
{
    if (!Fits(*cursor, kStringCountSize)) {
        return false;
    }
    const uint32_t count = (uint32_t{(*cursor)[0]} << 8) | (*cursor)[1];
    // The count must be readable before the total can be checked. For 00 03 'a' 'b' 'c' the count
    // is 3, five bytes must fit and the cursor moves by 5.
    if (!Fits(*cursor, kStringCountSize + count)) {
        return false;
    }
    value.assign(reinterpret_cast<const char*>(*cursor + kStringCountSize), count);
    *cursor += kStringCountSize + count;
    return true;
}
