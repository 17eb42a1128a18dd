/*
 * Cuts a byte stream into messages and answers them through two callbacks. The caller writes into
 * FreeArea and reports the count to Received, which handles every whole message at the front of
 * the buffer and shifts the rest down. Messages start with kSync and a two-byte length;
 * keep-alives are echoed, while reconfirm requests are parsed, passed on and answered with a
 * result byte. Once Received returns false, the connection is to be closed.
 */
#include "uDNSStreamReader.h"

#include <cstring>
#include <utility>
#include <vector>

#include "uDNSLog.h"

namespace {

constexpr const char* kSourcePath = "device/Helpers/uDNSStreamReader";
constexpr size_t kLengthPrefixSize = 3;
constexpr size_t kVersionOffset = 3;
constexpr size_t kCommandOffset = 4;
// Version and command are counted in the length.
constexpr size_t kMinLength = 2;

// Big-endian and without the three prefix bytes: 0x01 0x2C gives 300, a message of 303 bytes. The
// caller must have three bytes buffered.
size_t ReadLength(const uint8_t* data)
{
    return static_cast<size_t>((data[1] << 8) | data[2]);
}

}  // namespace

// Both callbacks are called without a check, so neither may be empty. They run inside Received,
// and the data pointer given to send is valid only during that call.
uDNSStreamReader::uDNSStreamReader(uint32_t session, SendFunction send, RequestFunction request)
    : m_session(session), m_send(std::move(send)), m_request(std::move(request))
{
}

bool uDNSStreamReader::Received(size_t count)
{
    // Clamped to the free room, so m_fill never passes kBufferSize.
    m_fill += count <= FreeSpace() ? count : FreeSpace();
    while (m_fill > 0) {
        const uint8_t first = m_buffer[0];
        if (first != kSync) {
            // The probe has no sync or length, so it is recognised only when exactly five bytes
            // are buffered and the first one is that of kProbe.
            if (m_fill == kProbeSize && first == static_cast<uint8_t>(kProbe[0])) {
                m_fill = 0;
                m_inGarbage = false;
                m_send(reinterpret_cast<const uint8_t*>(kProbe), kProbeSize);
                continue;
            }
            // One warning per run of garbage: a peer sending noise must not
            // turn every byte into a log line.
            if (!m_inGarbage) {
                UDNS_WARNING("%08x Expected sync value, read value is 0x%02X, shift data 1 to check for next byte "
                             "(totalLength %d)",
                             m_session, first, static_cast<int>(m_fill - 1));
                m_inGarbage = true;
                ++m_garbageRuns;
            }
            Consume(1);
            continue;
        }
        m_inGarbage = false;
        if (m_fill < kLengthPrefixSize) {
            return true;
        }
        const size_t messageSize = ReadLength(m_buffer) + kLengthPrefixSize;
        // The largest length that fits is 1457, as 1457 + 3 = 1460. Waiting for more would stall
        // for good with a full buffer.
        if (messageSize > kBufferSize) {
            UDNS_ERROR("%08x Message of %d bytes can never fit the receive buffer, closing the connection",
                       m_session, static_cast<int>(messageSize));
            m_fill = 0;
            return false;
        }
        // The partial message stays at the front, and the next bytes are appended to it. There is
        // always room, since m_fill < messageSize <= kBufferSize.
        if (messageSize > m_fill) {
            return true;
        }
        switch (HandleMessage(messageSize)) {
            case Outcome::kHandled:
                // Only now, because HandleMessage reads and echoes straight from m_buffer.
                Consume(messageSize);
                break;
            case Outcome::kIncomplete:
                return true;
            case Outcome::kUnreadable:
            case Outcome::kConnectionFailed:
                UDNS_ERROR("%08x Failed to read complete message, resetting message buffers", m_session);
                m_fill = 0;
                return false;
        }
    }
    return true;
}

uDNSStreamReader::Outcome uDNSStreamReader::HandleMessage(size_t messageSize)
{
    // A length of 0 or 1 leaves no command byte, and the read below would take one from beyond the
    // message.
    if (messageSize < kLengthPrefixSize + kMinLength) {
        return Outcome::kUnreadable;
    }
    const uint8_t command = m_buffer[kCommandOffset];
    if (command == kCommandKeepAlive) {
        // Sync, length, version, command and body: the message itself.
        if (!m_send(m_buffer, messageSize)) {
            return Outcome::kConnectionFailed;
        }
        ++m_keepAlivesAnswered;
        return Outcome::kHandled;
    }
    if (command == kCommandReconfirm) {
        return HandleReconfirm(m_buffer, messageSize);
    }
    UDNS_ERROR("%08x Unknown command received on DNSServiceBrowser connection (%d)", m_session,
               static_cast<int>(command));
    // An unknown command is only logged; its length lets Received skip it and keep the connection.
    return Outcome::kHandled;
}

uDNSStreamReader::Outcome uDNSStreamReader::HandleReconfirm(const uint8_t* message, size_t messageSize)
{
    // The version byte is echoed but not judged: the codec reads version 1.
    std::vector<uint8_t> copy(message, message + messageSize);
    // Saved before the copy is overwritten, as the reply must carry the peer's own version byte.
    const uint8_t version = copy[kVersionOffset];
    copy[kVersionOffset] = ReconfirmMessage::kVersion;
    ReconfirmRequest request;
    if (ReconfirmMessage::ReadReconfirmRequest(copy.data(), copy.size(), request) != ReconfirmMessage::Status::kOk) {
        UDNS_WARNING("%08x Failed to parse reconfirm request", m_session);
        return Outcome::kUnreadable;
    }
    const bool accepted = m_request(request);
    // The answer's length covers version, command, the name's count and
    // bytes and the result: a name that long could not have arrived.
    const size_t nameSize = request.serviceName.size();
    std::vector<uint8_t> reply;
    reply.reserve(nameSize + 8);
    // Five is version 1, command 1, name count 2 and result 1. A name of 4 bytes gives length 9
    // and a reply of 12 bytes.
    const size_t length = nameSize + 5;
    reply.push_back(kSync);
    reply.push_back(static_cast<uint8_t>(length >> 8));
    reply.push_back(static_cast<uint8_t>(length));
    reply.push_back(version);
    reply.push_back(kCommandReconfirm);
    reply.push_back(static_cast<uint8_t>(nameSize >> 8));
    reply.push_back(static_cast<uint8_t>(nameSize));
    reply.insert(reply.end(), request.serviceName.begin(), request.serviceName.end());
    reply.push_back(accepted ? kResultAccepted : kResultNotAccepted);
    // A failed answer to a request leaves the connection open.
    m_send(reply.data(), reply.size());
    return Outcome::kHandled;
}

// memmove is needed because source and target overlap. The early return also keeps m_fill - count
// from wrapping below zero.
void uDNSStreamReader::Consume(size_t count)
{
    if (count >= m_fill) {
        m_fill = 0;
        return;
    }
    std::memmove(m_buffer, m_buffer + count, m_fill - count);
    m_fill -= count;
}
