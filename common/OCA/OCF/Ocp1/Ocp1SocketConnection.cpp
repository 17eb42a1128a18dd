/*
 * Turns the byte stream of one socket into messages and sends messages back as whole PDUs. Run
 * drives each pass: received bytes are appended to one buffer, a four-state parser advances over
 * them, queued output is flushed, and then the heartbeat limits are checked. The parser stops at
 * each complete message and holds it until GetFirstPendingMessage takes it and resumes parsing.
 * Sends meet in Transmit, which shares the output queue with Run. Prepare has to come before Run,
 * since a connection starts closed; a failure while receiving or sending closes it again, and only
 * a new Prepare reopens it.
 */
#include "Ocp1SocketConnection.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "IOcfLog.h"
#include "IOcfTimer.h"
#include "IOcp1Socket.h"
#include "OcfHostInterface.h"
#include "Ocp1HostInterface.h"
#include "Ocp1Messages.h"
#include "Ocp1Pdu.h"

namespace {

constexpr const char* kSourceTag = "Ocp1SocketConnection";
// Bytes of the size field that opens every command, response and notification.
constexpr uint32_t kMessageSizeFieldSize = 4;
constexpr uint32_t kMillisecondsPerSecond = 1000;
// Silence for this many heartbeats ends the connection.
constexpr uint32_t kMissedHeartbeats = 3;

uint32_t Now()
{
    return IOcfTimer::GetTimerTickCount();
}

IOcfLog* Log()
{
    return OcfHostInterface::GetLogger();
}

}  // namespace

// Socket and header may both come back null; that is not an error here, because Prepare checks
// them and leaves the connection closed. A buffer size of 0 still allocates one byte, and Prepare
// refuses that size too.
Ocp1SocketConnection::Ocp1SocketConnection(INetwork& network, Ocp1MessageHeader::Pool& headerPool,
                                           uint32_t bufferSize)
    : m_network(network),
      m_headerPool(headerPool),
      m_socket(Ocp1HostInterface::GetInstance()->RetrieveSocket(kSocketNetworkProtocolIPv4,
                                                                kSocketTransportProtocolTCP)),
      m_header(headerPool.RetrieveObject()),
      m_bufferSize(bufferSize),
      m_buffer(new uint8_t[bufferSize > 0 ? bufferSize : 1])
{
}

// The header pool and the host interface must outlive the connection, since its header and socket
// go back to them here.
Ocp1SocketConnection::~Ocp1SocketConnection()
{
    if (m_socket != nullptr) {
        // Usually shut down already: closing it again would only log a warning
        // for every connection that ever came and went.
        if (m_socket->GetDescriptor() >= 0) {
            m_socket->Close();
        }
        Ocp1HostInterface::GetInstance()->ReleaseSocket(m_socket);
    }
    m_headerPool.ReturnObject(m_header);
}

// Connections are reused from a pool, so whatever an earlier session left behind has to be reset
// here. Old bytes may stay in the buffer: with m_held at 0 nothing reads them.
void Ocp1SocketConnection::Prepare(uint16_t session, uint16_t heartbeatSeconds, bool flag)
{
    m_session = session;
    m_heartbeatSeconds = heartbeatSeconds;
    m_flag = flag;
    // Without a socket or a header to parse into, the connection cannot serve.
    m_open = m_socket != nullptr && m_header != nullptr && m_bufferSize > 0;
    m_keepAliveReceived = false;
    // Separate flags mark the times as unset because 0 is itself a possible tick count. An unset
    // send time also makes the first pass with a non-zero heartbeat send a keep-alive at once.
    m_receiveTimeSet = false;
    m_lastReceiveTime = 0;
    m_sendTimeSet = false;
    m_lastSendTime = 0;
    m_held = 0;
    m_parseState = ParseState::kSyncSearch;
    m_pduBytesLeft = 0;
    m_messagesLeft = 0;
    m_pendingSize = 0;
    m_sendQueue.clear();
}

// Ends the session in memory only: the socket keeps its descriptor until Shutdown or the
// destructor closes it. Queued output is discarded.
void Ocp1SocketConnection::MarkClosed()
{
    m_open = false;
    m_parseState = ParseState::kSyncSearch;
    m_pendingSize = 0;
    m_sendQueue.clear();
}

// Works on a connection that is already marked closed, which is how its descriptor gets closed
// after a failure. The descriptor test skips a socket that is not open.
void Ocp1SocketConnection::Shutdown()
{
    if (m_socket != nullptr && m_socket->GetDescriptor() >= 0) {
        m_socket->Shutdown();
        m_socket->Close();
    }
    MarkClosed();
}

Ocp1SocketConnection::RunResult Ocp1SocketConnection::Run(bool readSocket, uint32_t sendBufferSize,
                                                          uint8_t* sendBuffer)
{
    if (!m_open) {
        m_parseState = ParseState::kSyncSearch;
        return kRunClosed;
    }
    // Receiving comes before the keep-alive check, so bytes that arrived in this pass refresh the
    // receive time before silence is measured. With readSocket false the held bytes are still
    // parsed, which lets a keep-alive that waited for a message object go on.
    ReceiveFromSocket(readSocket);
    if (m_open) {
        FlushSendQueue();
    }
    // Determined before the keep-alive step, which may still close the connection; closing then
    // overrides a pending message, which can no longer be taken.
    RunResult result = !m_open ? kRunClosed : (IsMessageComplete() ? kRunMessagePending : kRunNothing);
    if (!HandleKeepAlive(sendBufferSize, sendBuffer)) {
        result = kRunClosed;
    }
    if (!m_open) {
        m_parseState = ParseState::kSyncSearch;
        result = kRunClosed;
    }
    return result;
}

void Ocp1SocketConnection::ReceiveFromSocket(bool readSocket)
{
    if (!m_open) {
        return;
    }
    // New bytes go behind the held ones: with a buffer of 1000 and 300 held, at most 700 are read,
    // to offset 300. Without room the read is left out, because a result of 0 would count as a
    // lost connection.
    const uint32_t room = m_bufferSize - m_held;
    // A full buffer holds a whole pending message: it is taken before more is read.
    if (readSocket && room > 0) {
        const int32_t received =
            m_socket->Receive(m_buffer.get() + m_held, static_cast<int32_t>(std::min<uint32_t>(room, INT32_MAX)));
        // Zero ends the connection just as a negative result does. The descriptor is left for
        // Shutdown to close.
        if (received <= 0) {
            Log()->LogMessage(IOcfLog::kLevelInfo, IOcfLog::kPrefixInfo, kSourceTag, __LINE__,
                              "Lost connection to session %u", static_cast<unsigned>(m_session));
            MarkClosed();
            return;
        }
        m_held += static_cast<uint32_t>(received);
        // The controller is alive whether or not a whole message came in.
        m_lastReceiveTime = Now();
        m_receiveTimeSet = true;
    }
    ParseBuffer();
}

// Runs the parser until a step returns false. True means that a step consumed bytes or changed
// state, so another may succeed; false means it needs more bytes, a free message object or the
// pending message to be taken, or that it discarded the held bytes.
void Ocp1SocketConnection::ParseBuffer()
{
    bool progressed = true;
    while (progressed && m_open) {
        switch (m_parseState) {
        case ParseState::kSyncSearch:
            progressed = ParseSync();
            break;
        case ParseState::kHeader:
            progressed = ParseHeader();
            break;
        case ParseState::kMessages:
            // m_header still describes the current PDU here, as it is only overwritten when the
            // next header is parsed.
            progressed = m_header->GetMessageType() == OcaHeader::OCA_MSG_KEEP_ALIVE ? ParseKeepAlive()
                                                                                      : ParseMessageSize();
            break;
        case ParseState::kSkipping:
            progressed = ParseSkipping();
            break;
        }
    }
}

void Ocp1SocketConnection::DropFront(uint32_t count)
{
    // Invariant: only parsed bytes are dropped, and they are at the front.
    count = std::min(count, m_held);
    // Source and target overlap, hence memmove: with 10 bytes held and 4 dropped, the last 6 move
    // to the start. Pointers into the buffer taken before this call no longer point at the same
    // data.
    memmove(m_buffer.get(), m_buffer.get() + count, m_held - count);
    m_held -= count;
}

// Gives up the current PDU together with all held bytes, including any that belong to later PDUs.
// The connection stays open and the sync search starts over with the next bytes received. The
// format must take exactly one unsigned value, the session.
void Ocp1SocketConnection::FramingError(const char* format, OcfLogSite where)
{
    Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, {where.line, where}, format,
                      static_cast<unsigned>(m_session));
    m_held = 0;
    m_pendingSize = 0;
    m_pduBytesLeft = 0;
    m_messagesLeft = 0;
    m_parseState = ParseState::kSyncSearch;
}

// Finds the next sync byte and drops it along with anything before it: with 5 bytes held and the
// sync at index 2, 3 are dropped and 2 remain for the header. Garbage in front of a sync byte is
// dropped without a log entry; only a buffer with no sync byte is logged.
bool Ocp1SocketConnection::ParseSync()
{
    if (m_held == 0) {
        return false;
    }
    const uint8_t* start = m_buffer.get();
    const uint8_t* sync = static_cast<const uint8_t*>(memchr(start, MESSAGESYNCVAL, m_held));
    if (sync == nullptr) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Invalid stream detected on session %u", static_cast<unsigned>(m_session));
        m_held = 0;
        return false;
    }
    DropFront(static_cast<uint32_t>(sync - start) + 1);
    m_parseState = ParseState::kHeader;
    return true;
}

bool Ocp1SocketConnection::ParseHeader()
{
    // An incomplete header stays in the buffer untouched, and the next pass tries again from its
    // first byte.
    if (m_held < Ocp1MessageHeader::kSize) {
        return false;
    }
    uint32_t left = Ocp1MessageHeader::kSize;
    const uint8_t* cursor = m_buffer.get();
    // The header refuses a type above 4, a PDU size below its own 9 bytes and
    // a count of 0.
    if (!m_header->Unmarshal(left, &cursor, m_network.GetReader())) {
        FramingError("Invalid header detected on session %u");
        return false;
    }
    // The declared PDU size includes the header but not the sync byte: a size of 29 leaves 20
    // bytes for messages. The subtraction cannot wrap, because Unmarshal has refused smaller
    // sizes.
    const uint32_t pduBytes = m_header->GetPduSize() - Ocp1MessageHeader::kSize;
    const OcaHeader::OcaMessageType type = m_header->GetMessageType();
    // Messages that cannot fit the PDU's declared size can never be framed.
    const bool keepAliveFits = pduBytes == Ocp1MessageKeepAlive::kSecondsSize ||
                               pduBytes == Ocp1MessageKeepAlive::kMillisecondsSize;
    // Computed in 64 bits so that the product cannot wrap and slip under the limit. If a message
    // head took 9 bytes, 3 messages would need at least 27 and be refused in a PDU with 20 left.
    const uint64_t leastBytes = uint64_t{m_header->GetMessageCount()} * Ocp1Pdu::GetMessageHeadSize(type);
    if (type == OcaHeader::OCA_MSG_KEEP_ALIVE ? !keepAliveFits : leastBytes > pduBytes) {
        FramingError("Invalid header detected on session %u");
        return false;
    }
    m_pduBytesLeft = pduBytes;
    m_messagesLeft = m_header->GetMessageCount();
    m_pendingSize = 0;
    DropFront(Ocp1MessageHeader::kSize);
    m_parseState = ParseState::kMessages;
    return true;
}

// Handles the keep-alive inside the parser, so it never shows up as a pending message. It waits
// for the whole body, whose size ParseHeader has already checked.
bool Ocp1SocketConnection::ParseKeepAlive()
{
    const uint32_t size = m_pduBytesLeft;
    if (m_held < size) {
        return false;
    }
    OcaMessageGeneral* message = m_network.RetrieveMessage(OcaHeader::OCA_MSG_KEEP_ALIVE);
    if (message == nullptr) {
        // Wait for the next pass: the bytes stay, so the stream stays intact.
        return false;
    }
    uint32_t left = size;
    const uint8_t* cursor = m_buffer.get();
    auto* keepAlive = dynamic_cast<OcaMessageKeepAlive*>(message);
    if (keepAlive != nullptr && keepAlive->Unmarshal(left, &cursor, m_network.GetReader())) {
        // A heartbeat given to Prepare takes precedence; the controller's value is adopted only
        // when none was set. Once it is non-zero, HandleKeepAlive starts supervising.
        if (m_heartbeatSeconds == 0) {
            m_heartbeatSeconds = keepAlive->GetHeartbeatTime();
        }
        m_keepAliveReceived = true;
    }
    m_network.ReturnMessage(message);
    // Set even if the content did not parse, and again although receiving set it, since the bytes
    // may have waited here since an earlier pass.
    m_lastReceiveTime = Now();
    m_receiveTimeSet = true;
    DropFront(size);
    m_pduBytesLeft = 0;
    m_messagesLeft = 0;
    // A keep-alive PDU carries one message, whatever its count says.
    m_parseState = ParseState::kSyncSearch;
    return true;
}

// Only peeks at the size field: the declared size covers the field itself, so it stays in the
// buffer for Unmarshal and is dropped with the rest of the message.
bool Ocp1SocketConnection::ParseMessageSize()
{
    if (m_pendingSize != 0) {
        // The pending message is taken first.
        return false;
    }
    if (m_messagesLeft == 0) {
        m_parseState = ParseState::kSyncSearch;
        return true;
    }
    if (m_held < kMessageSizeFieldSize) {
        return false;
    }
    uint32_t left = kMessageSizeFieldSize;
    const uint8_t* cursor = m_buffer.get();
    uint32_t size = 0;
    m_network.GetReader().Read(left, &cursor, size);
    // A size below the message's own head cannot be consumed by its size, and
    // one beyond the PDU disagrees with the header: both lose the framing.
    if (size < Ocp1Pdu::GetMessageHeadSize(m_header->GetMessageType()) || size > m_pduBytesLeft) {
        FramingError("Invalid message size detected on session %u");
        return false;
    }
    // From here on the size lies within what is left of the PDU, which is what keeps the later
    // subtractions from m_pduBytesLeft from wrapping.
    m_pendingSize = size;
    // A message exactly as large as the buffer still fits. Returning false stops the parser,
    // whether the message is complete or still arriving.
    if (size <= m_bufferSize) {
        return false;
    }
    // Larger than the receive buffer: dropped without an answer.
    m_parseState = ParseState::kSkipping;
    return true;
}

// Discards an oversized message piece by piece, with m_pendingSize counting down. For 5000 bytes
// and a buffer of 1000, a full buffer is dropped and 4000 remain for later passes; the messages
// behind it in the PDU are then parsed normally.
bool Ocp1SocketConnection::ParseSkipping()
{
    if (m_held == 0) {
        return false;
    }
    const uint32_t drop = std::min(m_held, m_pendingSize);
    DropFront(drop);
    m_pendingSize -= drop;
    m_pduBytesLeft -= drop;
    if (m_pendingSize > 0) {
        return false;
    }
    --m_messagesLeft;
    m_parseState = m_messagesLeft > 0 ? ParseState::kMessages : ParseState::kSyncSearch;
    return true;
}

// The state has to be tested as well as the sizes, because m_pendingSize is also non-zero while an
// oversized message is being skipped.
bool Ocp1SocketConnection::IsMessageComplete() const
{
    return m_open && m_parseState == ParseState::kMessages &&
           m_header->GetMessageType() != OcaHeader::OCA_MSG_KEEP_ALIVE && m_pendingSize != 0 &&
           m_held >= m_pendingSize;
}

bool Ocp1SocketConnection::HasPendingMessage() const
{
    return IsMessageComplete();
}

// Reading clears the flag, so each answer covers the time since the previous call, and several
// keep-alives in between count as one.
bool Ocp1SocketConnection::HasReceivedKeepAliveMessage()
{
    const bool received = m_keepAliveReceived;
    m_keepAliveReceived = false;
    return received;
}

// Expects the size that ParseMessageSize accepted and at least one message left; otherwise the
// unsigned counters would wrap.
void Ocp1SocketConnection::MessageConsumed(uint32_t size)
{
    DropFront(size);
    m_pduBytesLeft -= size;
    m_pendingSize = 0;
    --m_messagesLeft;
    if (m_messagesLeft == 0) {
        m_parseState = ParseState::kSyncSearch;
    }
}

// Null has three causes: no complete message, no free message object, or a message that did not
// parse. In the second case the message stays in the buffer for a later call; in the third it is
// already consumed, and the next one may be pending.
OcaMessageGeneral* Ocp1SocketConnection::GetFirstPendingMessage()
{
    if (!IsMessageComplete()) {
        return nullptr;
    }
    OcaMessageGeneral* message = m_network.RetrieveMessage(m_header->GetMessageType());
    if (message == nullptr) {
        return nullptr;
    }
    // Copied because MessageConsumed resets m_pendingSize.
    const uint32_t size = m_pendingSize;
    uint32_t left = size;
    const uint8_t* cursor = m_buffer.get();
    const bool parsed = message->Unmarshal(left, &cursor, m_network.GetReader());
    // Whether it parsed or not, the message occupied exactly its declared size.
    MessageConsumed(size);
    m_lastReceiveTime = Now();
    m_receiveTimeSet = true;
    // Moves on to the next message, so that pending means complete.
    ParseBuffer();
    if (!parsed) {
        m_network.ReturnMessage(message);
        return nullptr;
    }
    return message;
}

// Returns false exactly when the connection is closed. With a heartbeat of 5, it closes after
// 15000 ms without input and sends a keep-alive once 5000 ms have passed since the last PDU sent.
// A heartbeat of 0 turns both off.
bool Ocp1SocketConnection::HandleKeepAlive(uint32_t sendBufferSize, uint8_t* sendBuffer)
{
    if (!m_open) {
        return false;
    }
    const uint32_t heartbeat = m_heartbeatSeconds;
    if (heartbeat == 0) {
        return true;
    }
    const uint32_t now = Now();
    // Starts the silence period at the first check, so a controller that has sent nothing yet gets
    // the full time and is not measured from tick 0.
    if (!m_receiveTimeSet) {
        m_lastReceiveTime = now;
        m_receiveTimeSet = true;
    }
    // Differences modulo 2^32: the tick count wraps.
    if (now - m_lastReceiveTime >= kMissedHeartbeats * heartbeat * kMillisecondsPerSecond) {
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                          "Not received any message for %i secs on session %u",
                          static_cast<int>(kMissedHeartbeats * heartbeat), static_cast<unsigned>(m_session));
        MarkClosed();
        return false;
    }
    // Any PDU sent postpones the keep-alive, because Transmit records the time for all of them. A
    // keep-alive that does not fit the send buffer leaves the connection open and is tried again
    // on the next pass; an empty message pool, in contrast, closes it.
    if (!m_sendTimeSet || now - m_lastSendTime >= heartbeat * kMillisecondsPerSecond) {
        if (SendKeepAlive(static_cast<uint16_t>(heartbeat), sendBufferSize, sendBuffer) ==
            OCASTATUS_PROCESSING_FAILED) {
            MarkClosed();
            return false;
        }
    }
    return true;
}

OcaStatus Ocp1SocketConnection::SendOcaMessages(OcaHeader::OcaMessageType type,
                                                const std::vector<const OcaMessageGeneral*>& messages,
                                                const IOcaWriter& writer, uint32_t sendBufferSize,
                                                uint8_t* sendBuffer)
{
    if (!m_open) {
        return OCASTATUS_PROCESSING_FAILED;
    }
    if (sendBuffer == nullptr || messages.empty()) {
        return OCASTATUS_BUFFER_OVERFLOW;
    }
    const uint32_t count = static_cast<uint32_t>(messages.size());
    // Checked before encoding, so a PDU that is too long never reaches the stream in part.
    if (Ocp1Pdu::GetPduLength(messages.data(), count, writer) > sendBufferSize) {
        return OCASTATUS_BUFFER_OVERFLOW;
    }
    uint32_t written = 0;
    if (!Ocp1Pdu::Write(type, messages.data(), count, writer, sendBuffer, sendBufferSize, written)) {
        return OCASTATUS_BUFFER_OVERFLOW;
    }
    // The encoded bytes are handed to the socket or copied into the queue before this returns, so
    // the shared send buffer can be reused at once.
    return Transmit(sendBuffer, written);
}

OcaStatus Ocp1SocketConnection::SendOcaMessage(const OcaMessageGeneral& message, const IOcaWriter& writer,
                                               uint32_t sendBufferSize, uint8_t* sendBuffer)
{
    return SendOcaMessages(message.GetMessageType(), {&message}, writer, sendBufferSize, sendBuffer);
}

OcaStatus Ocp1SocketConnection::SendKeepAlive(uint16_t heartbeatSeconds, uint32_t sendBufferSize,
                                              uint8_t* sendBuffer)
{
    if (!m_open) {
        return OCASTATUS_PROCESSING_FAILED;
    }
    OcaMessageGeneral* message = m_network.RetrieveMessage(OcaHeader::OCA_MSG_KEEP_ALIVE);
    // Null both for an empty pool and for an object of another type. The message is handed back
    // either way, so ReturnMessage has to accept null.
    auto* keepAlive = dynamic_cast<Ocp1MessageKeepAlive*>(message);
    if (keepAlive == nullptr) {
        m_network.ReturnMessage(message);
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                          "Unable to send keep alive, no messages in the pool");
        return OCASTATUS_PROCESSING_FAILED;
    }
    keepAlive->WriteParameters(heartbeatSeconds);
    const OcaStatus status = SendOcaMessage(*keepAlive, m_network.GetWriter(), sendBufferSize, sendBuffer);
    // The message can go back even if its PDU is still queued, because the queue holds encoded
    // bytes and not the object.
    m_network.ReturnMessage(message);
    return status;
}

// Sends what the socket takes and queues the rest: if it takes 300 of 1000 bytes, 700 are queued.
// If older output remains after the flush, the socket is not tried and all 1000 are queued behind
// it.
OcaStatus Ocp1SocketConnection::Transmit(const uint8_t* data, uint32_t length)
{
    // Earlier output goes first, so the stream keeps its order.
    if (!FlushSendQueue()) {
        return OCASTATUS_PROCESSING_FAILED;
    }
    uint32_t sent = 0;
    if (m_sendQueue.empty()) {
        const int32_t result = m_socket->Send(data, static_cast<int32_t>(length));
        if (result < 0) {
            Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                              "Sending failed on session %u, closing the connection",
                              static_cast<unsigned>(m_session));
            MarkClosed();
            return OCASTATUS_PROCESSING_FAILED;
        }
        sent = static_cast<uint32_t>(result);
    }
    const uint32_t rest = length - sent;
    if (rest > 0) {
        // Filling the queue to exactly 65536 bytes is allowed; 65000 queued plus 700 more is not.
        // Part of the PDU may already be on the stream at this point, so closing is what keeps a
        // later PDU from following a fragment.
        if (m_sendQueue.size() + rest > kSendQueueCapacity) {
            Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                              "Controller of session %u does not take its data, closing the connection",
                              static_cast<unsigned>(m_session));
            MarkClosed();
            return OCASTATUS_PROCESSING_FAILED;
        }
        m_sendQueue.insert(m_sendQueue.end(), data + sent, data + length);
    }
    // The whole PDU is committed to the stream: it counts as sent.
    m_lastSendTime = Now();
    m_sendTimeSet = true;
    return OCASTATUS_OK;
}

// False means that sending failed and the connection is closed. True does not mean that the queue
// is empty, so Transmit checks that itself. Callers make sure the connection is open, which also
// guarantees a socket.
bool Ocp1SocketConnection::FlushSendQueue()
{
    while (!m_sendQueue.empty()) {
        const uint32_t queued = static_cast<uint32_t>(m_sendQueue.size());
        const int32_t result = m_socket->Send(m_sendQueue.data(), static_cast<int32_t>(queued));
        if (result < 0) {
            Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                              "Sending failed on session %u, closing the connection",
                              static_cast<unsigned>(m_session));
            MarkClosed();
            return false;
        }
        // Zero means that the socket takes nothing more for now; the remaining bytes wait for the
        // next Run or send.
        if (result == 0) {
            break;
        }
        m_sendQueue.erase(m_sendQueue.begin(), m_sendQueue.begin() + std::min<uint32_t>(result, queued));
    }
    return true;
}

// A connection that is returned can still be closed, if Prepare found no socket or header, so
// IsOpen tells whether it can serve.
Ocp1SocketConnection* Ocp1SocketConnection::Pool::RetrieveSocketConnection(uint16_t session,
                                                                           uint16_t heartbeatSeconds, bool flag)
{
    Ocp1SocketConnection* connection = RetrieveObject();
    if (connection != nullptr) {
        connection->Prepare(session, heartbeatSeconds, flag);
    }
    return connection;
}

// Socket and header are fetched only during construction. A connection made while either is
// unavailable therefore stays unusable for its whole life, even when it is prepared again.
Ocp1SocketConnection* Ocp1SocketConnection::Pool::CreateObject()
{
    return new Ocp1SocketConnection(m_network, m_headerPool, m_bufferSize);
}

IOcfMutex* Ocp1SocketConnection::Pool::CreateMutex()
{
    return OcfHostInterface::GetInstance()->RetrieveMutex();
}

void Ocp1SocketConnection::Pool::DestroyMutex(IOcfMutex* mutex)
{
    OcfHostInterface::GetInstance()->ReleaseMutex(mutex);
}
