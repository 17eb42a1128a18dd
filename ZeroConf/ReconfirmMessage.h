// The reconfirm protocol message: keep-alives and reconfirm requests between
// devices, their domains' DNS-server helpers and the re-registration relay.
// Big-endian; strings as a u16 byte count and the bytes. Head: marker 0x3C,
// u16 length (bytes after this field), version, type.
//
// Every message is outside input: readers check each count against the bytes
// that arrived and against the announced length before they read.
#ifndef OCA_RECONFIRMMESSAGE_H
#define OCA_RECONFIRMMESSAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The service whose records a peer wants reconfirmed, as its browser holds it.
struct ReconfirmRequest
{
    std::string serviceName;
    std::string registrationType;
    std::string domain;
    std::string hostName;
    uint16_t port = 0;
    // Dotted IPv4, eight groups of four hex digits for IPv6, or " " when the
    // host has no address record.
    std::string hostAddress;
    uint32_t interfaceIndex = 0;
    std::vector<std::string> txtRecords;
};

class ReconfirmMessage
{
public:
    static constexpr uint8_t kMarker = 0x3C;
    // Marker and length: the length counts the bytes after these.
    static constexpr size_t kLengthPrefixSize = 3;
    static constexpr size_t kHeadSize = 5;
    static constexpr size_t kMarkerOffset = 0;
    static constexpr size_t kLengthOffset = 1;
    static constexpr size_t kVersionOffset = 3;
    static constexpr size_t kTypeOffset = 4;
    static constexpr uint8_t kVersion = 1;
    static constexpr uint8_t kTypeKeepAlive = 1;
    static constexpr uint8_t kTypeReconfirmRequest = 2;
    static constexpr size_t kKeepAliveBodySize = 8;
    static constexpr size_t kKeepAliveSize = kHeadSize + kKeepAliveBodySize;
    static constexpr size_t kMaxMessageSize = 1450;
    static constexpr size_t kMaxTxtStrings = 255;
    // The fixed body of this software's keep-alives; the helper echoes it.
    static const uint8_t kKeepAliveBody[kKeepAliveBodySize];

    enum class Status
    {
        kOk,
        // Not a message: wrong marker, too short, or a length beyond the bytes.
        kBadHead,
        // Wrong version or type, or fields that do not fit the announced length.
        kBadBody,
    };

    // False (message emptied) when the request would exceed kMaxMessageSize,
    // carries more than 255 TXT strings or a string longer than a u16 count.
    static bool WriteReconfirmRequest(const ReconfirmRequest& request, std::vector<uint8_t>& message);
    static void WriteKeepAlive(std::vector<uint8_t>& message);

    // The head of the one message a datagram of size bytes holds; on kOk,
    // messageSize is length + 3 (what follows it in the datagram is ignored).
    static Status ReadHead(const uint8_t* data, size_t size, uint8_t& version, uint8_t& type, size_t& messageSize);

    // What the registration listeners need: a version 1 reconfirm request and
    // its first three strings; nothing past the announced length is read.
    static Status ReadServiceNames(const uint8_t* data, size_t size, std::string& serviceName,
                                   std::string& registrationType, std::string& domain);

    // The whole version 1 reconfirm request.
    static Status ReadReconfirmRequest(const uint8_t* data, size_t size, ReconfirmRequest& request);
};

// Frames messages that follow one another back to back on a stream: bytes
// before a marker are skipped one by one, a message is handed out once all
// the bytes its length announces are there. A length that would make the
// message larger than kMaxMessageSize is refused: its marker is dropped and
// the search for the next marker goes on.
class ReconfirmStreamFramer
{
public:
    ReconfirmStreamFramer();

    // Takes as many of the bytes as there is room for; returns how many.
    size_t Append(const uint8_t* data, size_t size);
    // The next whole message, removed from the buffer; false when none is
    // complete yet.
    bool NextMessage(std::vector<uint8_t>& message);

    size_t BufferedBytes() const { return m_used; }
    uint32_t SkippedBytes() const { return m_skipped; }
    uint32_t RefusedMessages() const { return m_refused; }

private:
    void Drop(size_t count);

    std::vector<uint8_t> m_buffer;
    size_t m_used = 0;
    uint32_t m_skipped = 0;
    uint32_t m_refused = 0;
};

#endif
