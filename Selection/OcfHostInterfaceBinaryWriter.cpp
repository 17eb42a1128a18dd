/*
 * Encodes values at a caller's cursor in big-endian order. The integer and bool overloads pass
 * their width to WriteBigEndian, which checks the room through Fits before it stores a byte. The
 * string overload checks count and bytes together first, so a refusal never leaves a lone count
 * behind.
 */
#include "OcfHostInterfaceBinaryWriter.h"

#include <cstring>

namespace {

constexpr uint32_t kStringCountSize = 2;
constexpr size_t kLongestString = 0xFFFF;

}  // namespace

bool OcfHostInterfaceBinaryWriter::Fits(const uint8_t* cursor, uint32_t size) const
{
    // A null end means unbounded, so every size is accepted here.
    return m_end == nullptr || (cursor <= m_end && static_cast<size_t>(m_end - cursor) >= size);
}

bool OcfHostInterfaceBinaryWriter::WriteBigEndian(uint64_t value, uint32_t size, uint8_t** cursor) const
{
    if (!Fits(*cursor, size)) {
        return false;
    }
    // Highest byte first: 0x1234 with size 2 is shifted by 8, then by 0, and gives 0x12 0x34.
    for (uint32_t i = 0; i < size; ++i) {
        (*cursor)[i] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
    }
    *cursor += size;
    return true;
}

bool OcfHostInterfaceBinaryWriter::Write(uint8_t value, uint8_t** cursor) const
{
    return WriteBigEndian(value, 1, cursor);
}

bool OcfHostInterfaceBinaryWriter::Write(bool value, uint8_t** cursor) const
{
    return WriteBigEndian(value ? 1 : 0, 1, cursor);
}

bool OcfHostInterfaceBinaryWriter::Write(uint16_t value, uint8_t** cursor) const
{
    return WriteBigEndian(value, 2, cursor);
}

bool OcfHostInterfaceBinaryWriter::Write(uint32_t value, uint8_t** cursor) const
{
    return WriteBigEndian(value, 4, cursor);
}

bool OcfHostInterfaceBinaryWriter::Write(int32_t value, uint8_t** cursor) const
{
    // Negative values travel as their two's complement bits: -2 becomes FF FF FF FE.
    return WriteBigEndian(static_cast<uint32_t>(value), 4, cursor);
}

bool OcfHostInterfaceBinaryWriter::Write(uint64_t value, uint8_t** cursor) const
{
    return WriteBigEndian(value, 8, cursor);
}

bool OcfHostInterfaceBinaryWriter::Write(const std::string& value, uint8_t** cursor) const
{
    // The length test comes first, so the cast to uint32_t cannot truncate.
    if (value.size() > kLongestString || !Fits(*cursor, kStringCountSize + static_cast<uint32_t>(value.size()))) {
        return false;
    }
    // The result can be ignored because the check above already covers these two bytes.
    WriteBigEndian(value.size(), kStringCountSize, cursor);
    if (!value.empty()) {
        memcpy(*cursor, value.data(), value.size());
        *cursor += value.size();
    }
    return true;
}
