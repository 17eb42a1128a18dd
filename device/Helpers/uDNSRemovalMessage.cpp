/*
 * Builds the DNS UPDATE message that deletes one service's SRV, TXT and PTR records, and
 * classifies the reply to it. The message goes front to back through a bounded writer whose
 * failure is sticky, so a message that does not fit or holds a bad name comes out as size 0. The
 * record writers share a set of name offsets: the first one to write the service name in full
 * notes where it lies, and later ones point back to it. They therefore have to run in the order
 * SRV, TXT, PTR, after the zone name. Nothing is kept between calls.
 */
#include "uDNSRemovalMessage.h"

#include <cstring>

namespace udns_removal {

namespace {

// The reply check reads the two ID bytes and the two flag bytes, nothing beyond.
constexpr size_t kMinReplySize = 4;
constexpr uint8_t kPointerHigh = 0xC0;
constexpr uint8_t kQrBit = 0x80;
constexpr uint8_t kOpcodeShift = 3;
constexpr uint8_t kOpcodeMask = 0x0F;
constexpr uint8_t kRcodeMask = 0x0F;
constexpr size_t kOptRdLength = 8;
// Marks a name part not written yet; no position in a buffer can reach this value.
constexpr size_t kNoOffset = SIZE_MAX;

// Appends to a fixed buffer; once a write does not fit, every later write
// fails too and the message is abandoned.
class BoundedWriter
{
public:
    BoundedWriter(uint8_t* buffer, size_t capacity) : m_buffer(buffer), m_capacity(capacity) {}

    bool Byte(uint8_t value) { return Bytes(&value, 1); }
    bool U16(uint16_t value)
    {
        const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        return Bytes(bytes, sizeof bytes);
    }
    bool U32(uint32_t value)
    {
        const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                                  static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        return Bytes(bytes, sizeof bytes);
    }
    bool Bytes(const void* data, size_t count)
    {
        // m_used never exceeds m_capacity, so the subtraction cannot wrap, whereas adding count to
        // m_used could.
        if (!m_ok || count > m_capacity - m_used) {
            m_ok = false;
            return false;
        }
        // An empty TXT string gets here with count 0, and memcpy must not be handed a null pointer
        // even for zero bytes.
        if (count > 0) {
            std::memcpy(m_buffer + m_used, data, count);
        }
        m_used += count;
        return true;
    }
    // Writes a two-byte compression pointer to a name earlier in the message: offset 12 becomes
    // 0xC00C. A larger offset than the limit would spill into the two top bits that mark a
    // pointer, so it fails the message.
    bool Pointer(size_t offset)
    {
        if (offset > kMaxPointerOffset) {
            m_ok = false;
            return false;
        }
        return U16(static_cast<uint16_t>((kPointerHigh << 8) | offset));
    }
    // One label: a length byte and the bytes; dots inside stay part of it.
    bool Label(const std::string& label)
    {
        if (label.empty() || label.size() > kMaxLabelLength) {
            m_ok = false;
            return false;
        }
        return Byte(static_cast<uint8_t>(label.size())) && Bytes(label.data(), label.size());
    }
    // Each dot-separated part as one label; one trailing dot adds nothing.
    // The terminating root byte or pointer is the caller's.
    bool Labels(const std::string& dotted)
    {
        // "_http._tcp." and "_http._tcp" both give 5 "_http" 4 "_tcp", 11 bytes. An empty string
        // writes nothing and succeeds.
        std::string name = dotted;
        if (!name.empty() && name.back() == '.') {
            name.pop_back();
        }
        size_t start = 0;
        while (start < name.size()) {
            const size_t dot = name.find('.', start);
            const size_t end = dot == std::string::npos ? name.size() : dot;
            if (!Label(name.substr(start, end - start))) {
                return false;
            }
            if (dot == std::string::npos) {
                break;
            }
            start = dot + 1;
            if (start == name.size()) {
                // "a..": an empty label in the middle would end the name early.
                m_ok = false;
                return false;
            }
        }
        return m_ok;
    }
    // Overwrites two bytes already written, without a bounds check: the offset must come from
    // Used() taken before a U16 that succeeded.
    void PatchU16(size_t offset, uint16_t value)
    {
        m_buffer[offset] = static_cast<uint8_t>(value >> 8);
        m_buffer[offset + 1] = static_cast<uint8_t>(value);
    }

    size_t Used() const { return m_used; }
    bool Ok() const { return m_ok; }

private:
    uint8_t* m_buffer;
    size_t m_capacity;
    size_t m_used = 0;
    bool m_ok = true;
};

// Where the parts of the service's name were written, for compression.
struct NameOffsets
{
    size_t instance = kNoOffset;
    size_t type = kNoOffset;
};

// Writes instance label, type labels and a pointer to the zone name, noting both starts. The
// instance goes through Label, not Labels, because a service name may contain dots that do not
// separate labels.
bool WriteServiceName(BoundedWriter& writer, const RemovedService& service, NameOffsets& offsets)
{
    offsets.instance = writer.Used();
    if (!writer.Label(service.name)) {
        return false;
    }
    offsets.type = writer.Used();
    return writer.Labels(service.registrationType) && writer.Pointer(kZoneNameOffset);
}

// TYPE, CLASS NONE and TTL 0 of a deletion; the caller writes RDLENGTH and RDATA.
bool WriteDeletionHead(BoundedWriter& writer, uint16_t type)
{
    // In DNS UPDATE, class NONE with TTL 0 deletes the single record whose RDATA matches, so the
    // RDATA that follows has to equal that of the registered record.
    return writer.U16(type) && writer.U16(kClassNone) && writer.U32(0);
}

bool WriteSrvDeletion(BoundedWriter& writer, const RemovedService& service, NameOffsets& offsets)
{
    if (!WriteServiceName(writer, service, offsets) || !WriteDeletionHead(writer, kTypeSrv)) {
        return false;
    }
    // The RDLENGTH is unknown until the target name is written, so a zero holds its place and is
    // patched afterwards.
    const size_t lengthAt = writer.Used();
    if (!writer.U16(0)) {
        return false;
    }
    const size_t dataStart = writer.Used();
    // Only the first label of the host name is used; the service's domain supplies the rest.
    // "cam.local" in domain "example.com" becomes cam.example.com.
    const std::string hostLabel = service.hostName.substr(0, service.hostName.find('.'));
    // Priority and weight are zero, then port and target. The target is spelled out without
    // compression and needs its own root byte: for cam.example.com the RDATA is 6 + 4 + 12 + 1 =
    // 23 bytes.
    if (!writer.U16(0) || !writer.U16(0) || !writer.U16(service.port) || !writer.Label(hostLabel) ||
        !writer.Labels(service.domain) || !writer.Byte(0)) {
        return false;
    }
    writer.PatchU16(lengthAt, static_cast<uint16_t>(writer.Used() - dataStart));
    return true;
}

bool WriteTxtDeletion(BoundedWriter& writer, const RemovedService& service, NameOffsets& offsets)
{
    // Without an SRV record before it, this record writes the full name and leaves the offsets for
    // the PTR record.
    const bool named = offsets.instance != kNoOffset ? writer.Pointer(offsets.instance)
                                                     : WriteServiceName(writer, service, offsets);
    if (!named || !WriteDeletionHead(writer, kTypeTxt)) {
        return false;
    }
    // A first pass sums the RDLENGTH, one length byte plus the text for each string: "a=1" and
    // "bc" give 4 + 3 = 7. It also rejects strings too long for the length byte cast in the second
    // pass.
    size_t length = 0;
    for (const std::string& text : service.txtStrings) {
        if (text.size() > kMaxTxtStringLength) {
            return false;
        }
        length += text.size() + 1;
    }
    if (length > UINT16_MAX || !writer.U16(static_cast<uint16_t>(length))) {
        return false;
    }
    for (const std::string& text : service.txtStrings) {
        if (!writer.Byte(static_cast<uint8_t>(text.size())) || !writer.Bytes(text.data(), text.size())) {
            return false;
        }
    }
    return true;
}

bool WritePtrDeletion(BoundedWriter& writer, const RemovedService& service, NameOffsets& offsets)
{
    bool named = false;
    // The PTR record is owned by the service type, which is the tail of a full service name
    // written earlier, so a pointer into that name is enough.
    if (offsets.type != kNoOffset) {
        named = writer.Pointer(offsets.type);
    } else {
        offsets.type = writer.Used();
        named = writer.Labels(service.registrationType) && writer.Pointer(kZoneNameOffset);
    }
    if (!named || !WriteDeletionHead(writer, kTypePtr)) {
        return false;
    }
    // With the instance name already in the message, the RDATA is just a two-byte pointer to it.
    if (offsets.instance != kNoOffset) {
        return writer.U16(2) && writer.Pointer(offsets.instance);
    }
    // Reached when neither SRV nor TXT was written: the instance name is spelled out here and its
    // length patched in.
    const size_t lengthAt = writer.Used();
    if (!writer.U16(0)) {
        return false;
    }
    const size_t dataStart = writer.Used();
    if (!writer.Label(service.name) || !writer.Labels(service.registrationType) ||
        !writer.Pointer(kZoneNameOffset)) {
        return false;
    }
    writer.PatchU16(lengthAt, static_cast<uint16_t>(writer.Used() - dataStart));
    return true;
}

bool WriteLeaseOption(BoundedWriter& writer)
{
    // An OPT pseudo-record: root name, type, the UDP payload size in the class field and zero in
    // the TTL field. Its RDLENGTH of 8 covers option code, option length and the four-byte lease.
    return writer.Byte(0) && writer.U16(kTypeOpt) && writer.U16(kOptPayloadSize) && writer.U32(0) &&
           writer.U16(kOptRdLength) && writer.U16(kOptionUpdateLease) && writer.U16(4) &&
           writer.U32(kUpdateLeaseSeconds);
}

}  // namespace

// Returns the message size, or 0 when any part is invalid or does not fit; the buffer may then
// hold a partial message that must not be sent.
size_t BuildRemovalMessage(const RemovedService& service, uint16_t transactionId, uint8_t* buffer, size_t capacity)
{
    BoundedWriter writer(buffer, capacity);
    // Port 0 means no SRV deletion and an empty string list no TXT deletion; the PTR deletion is
    // always there. The count in the header has to agree with what is written below, from 1 to 3.
    const bool withSrv = service.port != 0;
    const bool withTxt = !service.txtStrings.empty();
    const uint16_t updates = static_cast<uint16_t>(1 + (withTxt ? 1 : 0) + (withSrv ? 1 : 0));
    // These results are ignored because a failed write makes all later ones fail; the single Ok()
    // check below catches it. Six 16-bit fields put the zone name at byte 12, where the
    // compression pointers expect it.
    writer.U16(transactionId);
    writer.U16(kFlagsUpdate);
    writer.U16(1);  // ZOCOUNT
    writer.U16(0);  // PRCOUNT
    writer.U16(updates);
    writer.U16(1);  // ADCOUNT
    writer.Labels(service.domain);
    writer.Byte(0);
    writer.U16(kTypeSoa);
    writer.U16(kClassIn);
    if (!writer.Ok()) {
        return 0;
    }
    NameOffsets offsets;
    if ((withSrv && !WriteSrvDeletion(writer, service, offsets)) ||
        (withTxt && !WriteTxtDeletion(writer, service, offsets)) || !WritePtrDeletion(writer, service, offsets) ||
        !WriteLeaseOption(writer)) {
        return 0;
    }
    return writer.Used();
}

// Sets rcode only for kAnswer; on the other verdicts it keeps the caller's value.
ReplyVerdict CheckReply(const uint8_t* data, size_t size, uint16_t transactionId, uint8_t& rcode)
{
    if (data == nullptr || size < kMinReplySize) {
        return ReplyVerdict::kShort;
    }
    const uint16_t id = static_cast<uint16_t>((data[0] << 8) | data[1]);
    const bool response = (data[2] & kQrBit) != 0;
    // The opcode sits in bits 3 to 6 of the third byte: 0xA8 has the response bit set and gives
    // opcode 5, UPDATE.
    const uint8_t opcode = static_cast<uint8_t>((data[2] >> kOpcodeShift) & kOpcodeMask);
    // A late answer to another transaction, or a query arriving on the socket, is told apart here
    // from a real answer.
    if (id != transactionId || !response || opcode != kOpcodeUpdate) {
        return ReplyVerdict::kForeign;
    }
    rcode = static_cast<uint8_t>(data[3] & kRcodeMask);
    return ReplyVerdict::kAnswer;
}

}  // namespace udns_removal
