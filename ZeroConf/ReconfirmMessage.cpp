/*
 * Encodes reconfirm requests and keep-alives, decodes requests, and cuts single messages out of a
 * byte stream. Both request readers pass through OpenRequest, which has ReadHead bound the
 * message, and then take the fields in the order in which WriteReconfirmRequest put them. A change
 * of layout therefore has to reach EncodedSize, the writer and both readers together. The readers
 * fill local values first, so a caller's output stays as it was unless the result is kOk. The
 * framer works on a buffer of one maximum message, and its user alternates Append and NextMessage.
 */
#include "ReconfirmMessage.h"

#include <algorithm>
#include <cstring>

#include "OcfHostInterfaceBinaryReader.h"
#include "OcfHostInterfaceBinaryWriter.h"

// The array has exactly eight elements and no terminating zero, so it has to be copied by size and
// not as a C string.
const uint8_t ReconfirmMessage::kKeepAliveBody[kKeepAliveBodySize] = {'R', 'U', 'V', 'I', 'A', 'L', 'V', '1'};

namespace {

constexpr size_t kStringCountSize = 2;

// Room that the fields of a request take, so that the writer can refuse an
// oversized request before it writes anything.
size_t EncodedSize(const ReconfirmRequest& request)
{
    size_t size = ReconfirmMessage::kHeadSize;
    for (const std::string* text : {&request.serviceName, &request.registrationType, &request.domain,
                                    &request.hostName, &request.hostAddress}) {
        size += kStringCountSize + text->size();
    }
    // Port, interface index and the TXT count byte. With five empty strings and no TXT records the
    // total is 5 + 5 * 2 + 7 = 22; one TXT record of 9 bytes adds 11 and makes it 33.
    size += sizeof(uint16_t) + sizeof(uint32_t) + sizeof(uint8_t);
    for (const std::string& txt : request.txtRecords) {
        size += kStringCountSize + txt.size();
    }
    return size;
}

uint16_t ReadLength(const uint8_t* data)
{
    // High byte first: 0x01 0x2C gives 300. Nothing is checked here, so callers make sure
    // beforehand that the first three bytes are there.
    return static_cast<uint16_t>((data[ReconfirmMessage::kLengthOffset] << 8) | data[ReconfirmMessage::kLengthOffset + 1]);
}

// The head of a request of this software's version; cursor and end then span
// its body within the announced length.
ReconfirmMessage::Status OpenRequest(const uint8_t* data, size_t size, const uint8_t*& cursor, const uint8_t*& end)
{
    uint8_t version = 0;
    uint8_t type = 0;
    size_t messageSize = 0;
    const ReconfirmMessage::Status status = ReconfirmMessage::ReadHead(data, size, version, type, messageSize);
    if (status != ReconfirmMessage::Status::kOk) {
        return status;
    }
    // A sound head with another version or type, a keep-alive for instance, is kBadBody and not
    // kBadHead, so callers can tell it from bytes that are no message at all.
    if (version != ReconfirmMessage::kVersion || type != ReconfirmMessage::kTypeReconfirmRequest) {
        return ReconfirmMessage::Status::kBadBody;
    }
    // ReadHead guarantees at least the five head bytes, so cursor never lies beyond end; a message
    // without a body gives cursor == end.
    cursor = data + ReconfirmMessage::kHeadSize;
    end = data + messageSize;
    return ReconfirmMessage::Status::kOk;
}

}  // namespace

bool ReconfirmMessage::WriteReconfirmRequest(const ReconfirmRequest& request, std::vector<uint8_t>& message)
{
    message.clear();
    // The record count travels in one byte, so 256 records would wrap to 0 in the cast further
    // down.
    if (request.txtRecords.size() > kMaxTxtStrings || EncodedSize(request) > kMaxMessageSize) {
        return false;
    }
    message.resize(EncodedSize(request));
    uint8_t* cursor = message.data();
    // The writer and cursor point into the vector's storage, so message must not be resized until
    // the last field is written.
    const OcfHostInterfaceBinaryWriter writer(message.data() + message.size());
    // The length goes out as 0 first and is filled in at the end. The chain stops at the first
    // write that fails.
    bool written = writer.Write(kMarker, &cursor) && writer.Write(static_cast<uint16_t>(0), &cursor) &&
                   writer.Write(kVersion, &cursor) && writer.Write(kTypeReconfirmRequest, &cursor) &&
                   writer.Write(request.serviceName, &cursor) && writer.Write(request.registrationType, &cursor) &&
                   writer.Write(request.domain, &cursor) && writer.Write(request.hostName, &cursor) &&
                   writer.Write(request.port, &cursor) && writer.Write(request.hostAddress, &cursor) &&
                   writer.Write(request.interfaceIndex, &cursor) &&
                   writer.Write(static_cast<uint8_t>(request.txtRecords.size()), &cursor);
    for (size_t index = 0; written && index < request.txtRecords.size(); ++index) {
        written = writer.Write(request.txtRecords[index], &cursor);
    }
    if (!written) {
        message.clear();
        return false;
    }
    // kMaxMessageSize keeps the length within a u16.
    uint8_t* lengthField = message.data() + kLengthOffset;
    // The prefix does not count itself: a 22-byte message carries 19, and ReadHead adds the 3
    // again.
    writer.Write(static_cast<uint16_t>(message.size() - kLengthPrefixSize), &lengthField);
    return true;
}

void ReconfirmMessage::WriteKeepAlive(std::vector<uint8_t>& message)
{
    // 13 bytes in all: the head of 5 and the body of 8. The length field holds 10, which fits its
    // low byte, so the high byte is 0.
    message.assign(kKeepAliveSize, 0);
    message[kMarkerOffset] = kMarker;
    message[kLengthOffset] = 0;
    message[kLengthOffset + 1] = static_cast<uint8_t>(kKeepAliveSize - kLengthPrefixSize);
    message[kVersionOffset] = kVersion;
    message[kTypeOffset] = kTypeKeepAlive;
    std::memcpy(message.data() + kHeadSize, kKeepAliveBody, kKeepAliveBodySize);
}

ReconfirmMessage::Status ReconfirmMessage::ReadHead(const uint8_t* data, size_t size, uint8_t& version,
                                                    uint8_t& type, size_t& messageSize)
{
    // The null and size tests come first because the marker, length, version and type are read
    // without further checks.
    if (data == nullptr || size < kHeadSize || data[kMarkerOffset] != kMarker) {
        return Status::kBadHead;
    }
    // Added as size_t, so even 65535 + 3 does not wrap. A length of 0 or 1 would leave no room for
    // version and type and is refused below.
    const size_t announced = static_cast<size_t>(ReadLength(data)) + kLengthPrefixSize;
    // The length comes from the peer: it may claim far more than arrived.
    if (announced > size || announced < kHeadSize) {
        return Status::kBadHead;
    }
    version = data[kVersionOffset];
    type = data[kTypeOffset];
    messageSize = announced;
    return Status::kOk;
}

ReconfirmMessage::Status ReconfirmMessage::ReadServiceNames(const uint8_t* data, size_t size,
                                                            std::string& serviceName,
                                                            std::string& registrationType, std::string& domain)
{
    const uint8_t* cursor = nullptr;
    const uint8_t* end = nullptr;
    const Status status = OpenRequest(data, size, cursor, end);
    if (status != Status::kOk) {
        return status;
    }
    const OcfHostInterfaceBinaryReader reader(end);
    std::string name;
    std::string type;
    std::string domainName;
    // Stops after three strings; later fields may be malformed and the result is still kOk.
    if (!reader.Read(&cursor, name) || !reader.Read(&cursor, type) || !reader.Read(&cursor, domainName)) {
        return Status::kBadBody;
    }
    serviceName = name;
    registrationType = type;
    domain = domainName;
    return Status::kOk;
}

ReconfirmMessage::Status ReconfirmMessage::ReadReconfirmRequest(const uint8_t* data, size_t size,
                                                                ReconfirmRequest& request)
{
    const uint8_t* cursor = nullptr;
    const uint8_t* end = nullptr;
    const Status status = OpenRequest(data, size, cursor, end);
    if (status != Status::kOk) {
        return status;
    }
    const OcfHostInterfaceBinaryReader reader(end);
    ReconfirmRequest read;
    uint8_t txtCount = 0;
    bool fits = reader.Read(&cursor, read.serviceName) && reader.Read(&cursor, read.registrationType) &&
                reader.Read(&cursor, read.domain) && reader.Read(&cursor, read.hostName) &&
                reader.Read(&cursor, read.port) && reader.Read(&cursor, read.hostAddress) &&
                reader.Read(&cursor, read.interfaceIndex) && reader.Read(&cursor, txtCount);
    // With the largest count, 255, the index runs from 0 to 254 and stops at 255 without wrapping.
    // Bytes left between the last record and the announced end are not treated as an error.
    for (uint8_t index = 0; fits && index < txtCount; ++index) {
        std::string txt;
        fits = reader.Read(&cursor, txt);
        read.txtRecords.push_back(txt);
    }
    if (!fits) {
        return Status::kBadBody;
    }
    request = read;
    return Status::kOk;
}

ReconfirmStreamFramer::ReconfirmStreamFramer() : m_buffer(ReconfirmMessage::kMaxMessageSize, 0) {}

size_t ReconfirmStreamFramer::Append(const uint8_t* data, size_t size)
{
    // Takes 0 when the buffer is full. Once NextMessage has returned false there is room again,
    // since an incomplete message is shorter than the buffer; the caller then offers the rest.
    const size_t taken = std::min(size, m_buffer.size() - m_used);
    if (taken > 0) {
        std::memcpy(m_buffer.data() + m_used, data, taken);
        m_used += taken;
    }
    return taken;
}

bool ReconfirmStreamFramer::NextMessage(std::vector<uint8_t>& message)
{
    while (m_used > 0) {
        if (m_buffer[0] != ReconfirmMessage::kMarker) {
            ++m_skipped;
            Drop(1);
            continue;
        }
        if (m_used < ReconfirmMessage::kLengthPrefixSize) {
            return false;
        }
        const size_t announced = static_cast<size_t>(ReadLength(m_buffer.data())) + ReconfirmMessage::kLengthPrefixSize;
        // The largest length accepted is 1447, as 1447 + 3 = 1450. Anything longer could never
        // become complete in this buffer. Only the marker is dropped, because a real message may
        // start within the bytes behind it.
        if (announced > ReconfirmMessage::kMaxMessageSize) {
            ++m_refused;
            Drop(1);
            continue;
        }
        if (m_used < announced) {
            return false;
        }
        // Copied out before Drop moves the following bytes over it. A length below 2 yields a
        // message shorter than a head, which ReadHead refuses.
        message.assign(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(announced));
        Drop(announced);
        return true;
    }
    return false;
}

void ReconfirmStreamFramer::Drop(size_t count)
{
    // Source and target overlap, hence memmove. count must not exceed m_used or the subtraction
    // wraps; NextMessage checks this before each call.
    std::memmove(m_buffer.data(), m_buffer.data() + count, m_used - count);
    m_used -= count;
}
