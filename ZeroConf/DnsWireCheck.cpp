#include "DnsWireCheck.h"

namespace unicast_dns {

namespace {

constexpr size_t kQuestionCountOffset = 4;
constexpr size_t kQuestionFixedSize = 4;   // type, class
constexpr size_t kRecordFixedSize = 10;    // type, class, TTL, data length
constexpr size_t kDataLengthOffset = 8;    // within the fixed fields
constexpr size_t kMaxNameLength = 255;     // on the wire, terminating zero included
constexpr uint8_t kMaxLabelLength = 63;
constexpr uint8_t kPointerBits = 0xC0;
constexpr uint16_t kPointerOffsetMask = 0x3FFF;
// Every jump goes to an earlier place, so a walk ends anyway; the bound keeps
// a long chain of pointers from costing more than a name may hold.
constexpr unsigned kMaxPointers = 127;

enum Section { kAnswer, kAuthority, kAdditional, kSections };

uint16_t Read16(const uint8_t* data, size_t at)
{
    return static_cast<uint16_t>((data[at] << 8) | data[at + 1]);
}

// Walks the name at *at; on success *at is just past the name's bytes at its
// place (after its first pointer, if it has one).
bool SkipName(const uint8_t* data, size_t size, size_t* at)
{
    size_t read = *at;
    // Where the run of labels being read began: a pointer must lead before it.
    size_t runStart = read;
    size_t nameLength = 0;
    unsigned pointers = 0;
    size_t end = 0;
    bool jumped = false;
    while (true) {
        if (read >= size)
            return false;
        const uint8_t length = data[read];
        if ((length & kPointerBits) == kPointerBits) {
            if (read + 1 >= size || ++pointers > kMaxPointers)
                return false;
            const size_t target = static_cast<size_t>(Read16(data, read) & kPointerOffsetMask);
            if (target < kMessageHeaderSize || target >= runStart)
                return false;
            if (!jumped) {
                end = read + 2;
                jumped = true;
            }
            read = target;
            runStart = target;
            continue;
        }
        if (length > kMaxLabelLength)
            return false;
        nameLength += 1 + length;
        if (nameLength > kMaxNameLength)
            return false;
        if (length == 0)
            break;
        if (length >= size - read)
            return false;
        read += 1 + length;
    }
    *at = jumped ? end : read + 1;
    return true;
}

}  // namespace

WireVerdict CheckWire(const uint8_t* data, size_t size)
{
    if (data == nullptr || size < kMessageHeaderSize)
        return WireVerdict::kShort;
    const uint16_t questions = Read16(data, kQuestionCountOffset);
    uint16_t records[kSections];
    for (int section = 0; section < kSections; ++section)
        records[section] = Read16(data, kQuestionCountOffset + 2 * (section + 1));
    size_t at = kMessageHeaderSize;
    for (uint16_t i = 0; i < questions; ++i) {
        if (at >= size)
            return WireVerdict::kShort;
        if (!SkipName(data, size, &at))
            return WireVerdict::kBadName;
        if (size - at < kQuestionFixedSize)
            return WireVerdict::kShort;
        at += kQuestionFixedSize;
    }
    for (int section = 0; section < kSections; ++section) {
        for (uint16_t i = 0; i < records[section]; ++i) {
            if (at >= size)
                return WireVerdict::kShort;
            if (!SkipName(data, size, &at))
                return WireVerdict::kBadName;
            if (size - at < kRecordFixedSize)
                return WireVerdict::kShort;
            const uint16_t type = Read16(data, at);
            const uint16_t dataLength = Read16(data, at + kDataLengthOffset);
            at += kRecordFixedSize;
            if (size - at < dataLength)
                return WireVerdict::kBadRecordData;
            at += dataLength;
            const bool lastOfMessage = section == kAdditional && i + 1 == records[section];
            if (type == kTypeTsig && !lastOfMessage)
                return WireVerdict::kMisplacedTsig;
        }
    }
    return WireVerdict::kAccepted;
}

}  // namespace unicast_dns
