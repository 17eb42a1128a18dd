// The DNS messages of a stale-record removal: the DNS UPDATE (RFC 2136) that
// deletes one service's SRV, TXT and PTR records from this device's own DNS
// server, and the check of the server's answer.
//
// Names and TXT strings come from a peer's reconfirm request, so the builder
// refuses what a DNS name or record cannot carry (a label over 63 bytes, an
// empty label, a TXT string over 255 bytes, a message over the buffer)
// instead of writing a truncated length byte.
#ifndef OCA_UDNSREMOVALMESSAGE_H
#define OCA_UDNSREMOVALMESSAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace udns_removal {

constexpr size_t kHeaderSize = 12;
constexpr size_t kZoneNameOffset = 12;
constexpr uint16_t kFlagsUpdate = 0x2800;  // opcode 5, all other bits 0
constexpr uint8_t kOpcodeUpdate = 5;
constexpr uint16_t kTypeSoa = 6;
constexpr uint16_t kTypePtr = 12;
constexpr uint16_t kTypeTxt = 16;
constexpr uint16_t kTypeSrv = 33;
constexpr uint16_t kTypeOpt = 41;
constexpr uint16_t kClassIn = 1;
constexpr uint16_t kClassNone = 254;  // delete exactly this record
constexpr uint16_t kOptPayloadSize = 1440;
constexpr uint16_t kOptionUpdateLease = 2;
constexpr uint32_t kUpdateLeaseSeconds = 7200;
constexpr size_t kMaxLabelLength = 63;
constexpr size_t kMaxTxtStringLength = 255;
// A compression pointer holds a 14-bit offset.
constexpr size_t kMaxPointerOffset = 0x3FFF;
constexpr size_t kMessageCapacity = 1460;

struct RemovedService
{
    std::string name;
    std::string registrationType;
    std::string domain;
    std::string hostName;
    uint16_t port = 0;
    std::vector<std::string> txtStrings;
};

// Writes the UPDATE with this ID into buffer; the message size, or 0 when the
// service cannot be expressed (see above) or does not fit capacity bytes.
size_t BuildRemovalMessage(const RemovedService& service, uint16_t transactionId, uint8_t* buffer, size_t capacity);

enum class ReplyVerdict
{
    // Too short to be an answer at all.
    kShort,
    // Not the answer to our UPDATE: other ID, not a response, other opcode.
    kForeign,
    kAnswer,
};

// The verdict on a datagram received from the server; rcode is set for kAnswer.
ReplyVerdict CheckReply(const uint8_t* data, size_t size, uint16_t transactionId, uint8_t& rcode);

}  // namespace udns_removal

#endif
