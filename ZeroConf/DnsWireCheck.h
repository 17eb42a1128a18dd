// A bounded walk over a DNS message as it arrived, before any library decodes
// it: every count, name, compression pointer and record length is checked
// against the bytes that came, and a message with TSIG records where none may
// stand is refused (a second TSIG record makes libldns lose the first one,
// so such replies, repeated, would grow the device's memory).
#pragma once

#include <cstddef>
#include <cstdint>

namespace unicast_dns {

constexpr size_t kMessageHeaderSize = 12;
constexpr uint16_t kTypeTsig = 250;

enum class WireVerdict {
    kAccepted,
    // The header, a question or a record (or its fixed fields) missing or
    // cut short.
    kShort,
    // A name that runs past the end, holds a label over 63 bytes or a
    // reserved label type, is longer than 255 bytes, or whose compression
    // pointers do not each lead to an earlier place in the message.
    kBadName,
    // A record's data runs past the end.
    kBadRecordData,
    // A TSIG record outside the additional section, more than one, or one
    // that is not the additional section's last record: the message is
    // dropped, as a server drops it.
    kMisplacedTsig,
};

WireVerdict CheckWire(const uint8_t* data, size_t size);

}  // namespace unicast_dns
