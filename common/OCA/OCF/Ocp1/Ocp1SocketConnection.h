#ifndef OCA_OCP1SOCKETCONNECTION_H
#define OCA_OCP1SOCKETCONNECTION_H

#include <cstdint>
#include <memory>
#include <vector>

#include "IOcaReader.h"
#include "IOcaWriter.h"
#include "ObjectPool.h"
#include "OcaEnumerations.h"
#include "OcaMessages.h"
#include "OcfLogSite.h"
#include "Ocp1MessageHeader.h"

class IOcp1Socket;

// One controller's TCP or TLS connection: cuts the received byte stream into
// PDUs and messages, holds one received message until it is taken, answers
// and supervises keep-alives, and sends whole PDUs.
//
// Sends never leave half a PDU on the stream: what the socket does not take
// at once waits in a bounded queue that Run flushes when the socket takes
// more, and a connection whose queue would overflow is closed. A controller
// that stops reading therefore never blocks the caller.
//
// No thread and no lock of its own: the owning network calls it from the
// main loop, under its own mutex.
class Ocp1SocketConnection
{
public:
    static constexpr uint8_t MESSAGESYNCVAL = 0x3B;
    // Bytes a connection keeps for a controller that reads slowly.
    static constexpr uint32_t kSendQueueCapacity = 64 * 1024;

    enum RunResult : uint8_t
    {
        kRunNothing = 0,
        kRunMessagePending = 1,
        kRunClosed = 2,
    };

    // What a connection needs of the network that owns it: message objects
    // and the network's codec.
    class INetwork
    {
    public:
        virtual ~INetwork() = default;
        // None when the pool of that type is exhausted.
        virtual OcaMessageGeneral* RetrieveMessage(OcaHeader::OcaMessageType type) = 0;
        virtual void ReturnMessage(OcaMessageGeneral* message) = 0;
        virtual const IOcaReader& GetReader() const = 0;
        virtual const IOcaWriter& GetWriter() const = 0;
    };

    // Takes a socket from the OCP.1 host interface and a receive header from
    // headerPool; both go back in the destructor.
    Ocp1SocketConnection(INetwork& network, Ocp1MessageHeader::Pool& headerPool, uint32_t bufferSize);
    Ocp1SocketConnection(const Ocp1SocketConnection&) = delete;
    Ocp1SocketConnection& operator=(const Ocp1SocketConnection&) = delete;
    ~Ocp1SocketConnection();

    // Readies the connection for a new session: open, every count, time and
    // flag cleared. Stays closed without a socket.
    void Prepare(uint16_t session, uint16_t heartbeatSeconds, bool flag);

    // Receives (when readSocket), parses, flushes queued output and supervises
    // keep-alives. The send buffer is the network's, shared by all connections.
    RunResult Run(bool readSocket, uint32_t sendBufferSize, uint8_t* sendBuffer);
    // The complete pending message, or none; the caller returns it to the network.
    OcaMessageGeneral* GetFirstPendingMessage();
    // True when a complete message waits to be taken: parsing can progress
    // without new bytes. A partial PDU never counts.
    bool HasPendingMessage() const;
    bool HasReceivedKeepAliveMessage();
    // True while output waits for the socket to take it: select for writing.
    bool HasQueuedOutput() const { return !m_sendQueue.empty(); }

    // 0 sent or queued whole; 10 closed, failed or queue overflow (the
    // connection is then closed); 14 no buffer, no messages, or the PDU does
    // not fit the buffer or cannot be encoded (nothing is sent).
    OcaStatus SendOcaMessages(OcaHeader::OcaMessageType type, const std::vector<const OcaMessageGeneral*>& messages,
                              const IOcaWriter& writer, uint32_t sendBufferSize, uint8_t* sendBuffer);
    OcaStatus SendOcaMessage(const OcaMessageGeneral& message, const IOcaWriter& writer, uint32_t sendBufferSize,
                             uint8_t* sendBuffer);
    OcaStatus SendKeepAlive(uint16_t heartbeatSeconds, uint32_t sendBufferSize, uint8_t* sendBuffer);

    void Shutdown();

    IOcp1Socket* GetSocket() const { return m_socket; }
    uint16_t GetSessionID() const { return m_session; }
    bool IsOpen() const { return m_open; }
    uint16_t GetHeartbeatTime() const { return m_heartbeatSeconds; }
    bool GetFlag() const { return m_flag; }

    class Pool;

private:
    enum class ParseState : uint8_t
    {
        kSyncSearch = 0,
        kHeader = 1,
        kMessages = 2,
        kSkipping = 3,
    };

    void ReceiveFromSocket(bool readSocket);
    void ParseBuffer();
    bool ParseSync();
    bool ParseHeader();
    bool ParseKeepAlive();
    bool ParseMessageSize();
    bool ParseSkipping();
    void DropFront(uint32_t count);
    // Logged under the caller's line: each kind of error is a site of the log's limit.
    void FramingError(const char* format, OcfLogSite where = {});
    void MessageConsumed(uint32_t size);
    bool IsMessageComplete() const;
    bool HandleKeepAlive(uint32_t sendBufferSize, uint8_t* sendBuffer);
    OcaStatus Transmit(const uint8_t* data, uint32_t length);
    bool FlushSendQueue();
    void MarkClosed();

    INetwork& m_network;
    Ocp1MessageHeader::Pool& m_headerPool;
    IOcp1Socket* m_socket;
    Ocp1MessageHeader* m_header;
    const uint32_t m_bufferSize;
    std::unique_ptr<uint8_t[]> m_buffer;
    // Unparsed bytes from the start of the buffer.
    uint32_t m_held = 0;

    uint16_t m_session = 0;
    bool m_open = false;
    bool m_flag = false;
    bool m_keepAliveReceived = false;
    uint16_t m_heartbeatSeconds = 0;
    bool m_receiveTimeSet = false;
    uint32_t m_lastReceiveTime = 0;
    bool m_sendTimeSet = false;
    uint32_t m_lastSendTime = 0;

    ParseState m_parseState = ParseState::kSyncSearch;
    uint32_t m_pduBytesLeft = 0;
    uint16_t m_messagesLeft = 0;
    // Declared size of the message being collected (0: none); while skipping,
    // the bytes still to drop.
    uint32_t m_pendingSize = 0;

    std::vector<uint8_t> m_sendQueue;
};

// Connections of one network, made with its header pool and buffer size.
class Ocp1SocketConnection::Pool : public ObjectPool<Ocp1SocketConnection>
{
public:
    Pool(uint16_t capacity, INetwork& network, Ocp1MessageHeader::Pool& headerPool, uint32_t bufferSize)
        : ObjectPool<Ocp1SocketConnection>(capacity),
          m_network(network),
          m_headerPool(headerPool),
          m_bufferSize(bufferSize)
    {
    }
    ~Pool() override = default;

    // A connection ready for the session, or none.
    Ocp1SocketConnection* RetrieveSocketConnection(uint16_t session, uint16_t heartbeatSeconds, bool flag);

protected:
    Ocp1SocketConnection* CreateObject() override;
    void DestroyObject(Ocp1SocketConnection* connection) override { delete connection; }
    IOcfMutex* CreateMutex() override;
    void DestroyMutex(IOcfMutex* mutex) override;

private:
    INetwork& m_network;
    Ocp1MessageHeader::Pool& m_headerPool;
    uint32_t m_bufferSize;
};

#endif
