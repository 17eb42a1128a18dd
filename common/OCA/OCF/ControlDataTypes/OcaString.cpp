#include "OcaString.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include <utf8cpp/utf8.h>

namespace {

// Bytes a lead byte announces after itself; 0 for ASCII and for bytes that
// cannot start a sequence (they count as one character of their own).
uint32_t FollowingBytes(uint8_t lead)
{
    if ((lead & 0xE0) == 0xC0) {
        return 1;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 2;
    }
    if ((lead & 0xF8) == 0xF0) {
        return 3;
    }
    return 0;
}

// Repairs text sequence by sequence. Differs from the library's own repair in
// one point: a sequence cut off by the end of the text is dropped without a
// replacement character.
std::string RepairUtf8(const std::string& bytes)
{
    std::string repaired;
    repaired.reserve(bytes.size());
    auto out = std::back_inserter(repaired);
    auto position = bytes.begin();
    while (position != bytes.end()) {
        auto start = position;
        switch (utf8::internal::validate_next(position, bytes.end())) {
        case utf8::internal::UTF8_OK:
            repaired.append(start, position);
            break;
        case utf8::internal::NOT_ENOUGH_ROOM:
            position = bytes.end();
            break;
        case utf8::internal::INVALID_LEAD:
            utf8::append(OcaString::kReplacementCharacter, out);
            position = start + 1;
            break;
        default:
            utf8::append(OcaString::kReplacementCharacter, out);
            position = start + 1;
            while (position != bytes.end() && utf8::internal::is_trail(*position)) {
                ++position;
            }
            break;
        }
    }
    return repaired;
}

}  // namespace

OcaString::OcaString(const char* text)
{
    SetRepaired(text == nullptr ? std::string() : std::string(text));
}

OcaString::OcaString(const std::string& bytes)
{
    SetRepaired(bytes);
}

void OcaString::SetRepaired(const std::string& bytes)
{
    m_valid = utf8::is_valid(bytes.begin(), bytes.end());
    m_text = m_valid ? bytes : RepairUtf8(bytes);
}

uint32_t OcaString::GetLength() const
{
    uint32_t characters = 0;
    size_t position = 0;
    while (position < m_text.size()) {
        ++characters;
        position += 1 + FollowingBytes(static_cast<uint8_t>(m_text[position]));
    }
    return characters;
}

OcaString& OcaString::operator+=(const OcaString& other)
{
    m_text.append(other.m_text.c_str(), std::strlen(other.m_text.c_str()));
    return *this;
}

void OcaString::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    uint32_t length = GetLength();
    if (length > kMaxWireLength) {
        writer.MarkFailed();
        return;
    }
    writer.Write(static_cast<uint16_t>(length), cursor);
    writer.Write(reinterpret_cast<const uint8_t*>(m_text.data()), static_cast<uint32_t>(m_text.size()), cursor);
}

uint32_t OcaString::GetSize(const IOcaWriter& writer) const
{
    return writer.GetSize(uint16_t{0}) +
           writer.GetSize(reinterpret_cast<const uint8_t*>(m_text.data()), static_cast<uint32_t>(m_text.size()));
}

bool OcaString::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    m_text.clear();
    m_valid = true;
    uint16_t count = 0;
    if (!reader.Read(left, cursor, count)) {
        return false;
    }
    // Every character takes at least one byte: a count beyond the bytes left
    // cannot be met, and the reservation is bounded by what arrived.
    if (count > left) {
        return false;
    }
    m_text.reserve(std::min<uint32_t>(uint32_t{count} * 4, left) + 1);
    for (uint32_t character = 0; character < count; ++character) {
        uint8_t byte = 0;
        if (!reader.Read(left, cursor, byte)) {
            m_text.clear();
            return false;
        }
        m_text.push_back(static_cast<char>(byte));
        for (uint32_t following = FollowingBytes(byte); following > 0; --following) {
            if (!reader.Read(left, cursor, byte)) {
                m_text.clear();
                return false;
            }
            m_text.push_back(static_cast<char>(byte));
        }
    }
    if (!utf8::is_valid(m_text.begin(), m_text.end())) {
        m_text.clear();
        return false;
    }
    return true;
}
