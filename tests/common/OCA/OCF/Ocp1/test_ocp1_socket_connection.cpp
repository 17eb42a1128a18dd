// The controller connection against a loopback peer: stream framing with
// resynchronisation, one message at a time, whole-PDU sends to a peer that
// reads slowly or not at all, and keep-alive supervision on a driven clock.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IOcfTimer.h"
#include "IOcp1Network.h"
#include "LinuxOcp1Socket.h"
#include "OcaBlob.h"
#include "Ocp1HostInterface.h"
#include "Ocp1HostInterfaceFactory.h"
#include "Ocp1Messages.h"
#include "Ocp1Reader.h"
#include "Ocp1SocketConnection.h"
#include "Ocp1Writer.h"
#include "fake_ocf_host.h"
#include "named_cases.h"
#include "ocp1_test_networks.h"

namespace ocp1_socket_connection_test {

namespace {

using Bytes = std::vector<uint8_t>;
using named_cases::PrintTo;

// Tests look for this number in log texts such as "Lost connection to session 7".
constexpr uint16_t kSession = 7;
// The pool, the send buffer and each Run call use the same size. A response of 1922 bytes fits
// into it, a command of 3000 does not.
constexpr uint32_t kBufferSize = 2048;

// The driven clock behind IOcfTimer::GetTimerTickCount.
std::atomic<uint32_t> g_now{1000};
// One tick is a millisecond: a heartbeat of 5 s falls due after 5000 of them.
uint32_t FakeTick()
{
    return g_now.load();
}

// The connection under test runs on real Linux sockets, so poll, partial writes and end of stream
// behave as the kernel makes them. Registration and browsing give null.
class SocketFactory : public Ocp1HostInterfaceFactory
{
public:
    IOcp1Socket* CreateSocket() const override { return new LinuxOcp1Socket(); }
    IOcp1Service* CreateRegistrationService() const override { return nullptr; }
    IOcp1ServiceBrowser* CreateServiceBrowser(uint16_t) const override { return nullptr; }
    IOcp1Network* CreateNetworkObject() const override { return new ocp1_test::QuietHostNetwork(); }
};

using TestNetwork = ocp1_test::MessagePoolNetwork;

// Most significant byte first: 17 becomes 00 00 00 11. The shift has to be signed, because the
// loop ends when it drops from 0 to -8.
void AppendU32(Bytes& bytes, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// A command without parameters to object 4096, method 1.5, with this handle.
Bytes Command(uint32_t handle)
{
    Bytes bytes;
    // The size counts itself: 4 for size, 4 for handle, 4 for object, 4 for method and 1 for the
    // parameter count make 17.
    AppendU32(bytes, 17);
    AppendU32(bytes, handle);
    AppendU32(bytes, 4096);
    bytes.insert(bytes.end(), {0x00, 0x01, 0x00, 0x05, 0x00});
    return bytes;
}

// The size field leaves out the sync byte 0x3B: 2 bytes of version, 4 of size, 1 of type and 2 of
// count make 9, plus the messages. One command gives 9 + 17 = 26 in the field and 27 bytes on the
// wire.
Bytes Pdu(uint8_t type, uint16_t count, const Bytes& messages)
{
    Bytes bytes{0x3B, 0x00, 0x01};
    AppendU32(bytes, 9 + static_cast<uint32_t>(messages.size()));
    bytes.push_back(type);
    bytes.push_back(static_cast<uint8_t>(count >> 8));
    bytes.push_back(static_cast<uint8_t>(count));
    bytes.insert(bytes.end(), messages.begin(), messages.end());
    return bytes;
}

// Type 1 with one command per handle, in the order given, so a test can tell the commands apart by
// what TakeHandle returns.
Bytes Commands(std::initializer_list<uint32_t> handles)
{
    Bytes messages;
    for (uint32_t handle : handles) {
        const Bytes one = Command(handle);
        messages.insert(messages.end(), one.begin(), one.end());
    }
    return Pdu(1, static_cast<uint16_t>(handles.size()), messages);
}

// The two-byte form, in seconds. KeepAlive(5) ends in 00 05 and has a PDU size of 11.
Bytes KeepAlive(uint16_t seconds)
{
    return Pdu(4, 1, {static_cast<uint8_t>(seconds >> 8), static_cast<uint8_t>(seconds)});
}

// Puts several pieces into one send, so that the connection can find the end of one and the start
// of the next in the same receive.
Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Holds one connection from a pool of one and a plain socket as its controller. Everything runs on
// the test's thread: the peer writes or reads, Pass gives the connection its turn, and time for
// supervision moves only when a test adds to g_now.
class ConnectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The clock is a global that earlier tests have moved on, so it is set back before the
        // connection is created and can read it.
        g_now = 1000;
        IOcfTimer::SetTickSource(&FakeTick);
        ASSERT_TRUE(OcfHostInterface::GetInstance()->Initialize(m_ocf, 0, 0, 0, 0));
        ASSERT_TRUE(Ocp1HostInterface::GetInstance()->Initialize(m_sockets, 0, 0, 0));
        m_headers = std::make_unique<Ocp1MessageHeader::Pool>(0);
        m_headers->Initialize();
        m_network = std::make_unique<TestNetwork>();
        // The pool is built on the network and the header pool, which is why TearDown takes it
        // down before either of them.
        m_pool = std::make_unique<Ocp1SocketConnection::Pool>(1, *m_network, *m_headers, kBufferSize);
        m_pool->Initialize();
        m_connection = m_pool->RetrieveSocketConnection(kSession, 0, false);
        ASSERT_NE(nullptr, m_connection);
        ASSERT_TRUE(m_connection->IsOpen());

        ASSERT_TRUE(m_listener.Open());
        ASSERT_TRUE(m_listener.Bind(0));
        ASSERT_TRUE(m_listener.Listen(4));
        m_peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(m_peer, 0);
        // Both descriptors exist by now and no handshake has taken place, the only moment at which
        // an override can still shape the offered window.
        BeforeConnecting();
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_listener.GetPort());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel completes the handshake from the listen backlog, so this blocking connect
        // returns before Accept is called and one thread is enough.
        ASSERT_EQ(0, connect(m_peer, reinterpret_cast<sockaddr*>(&address), sizeof address));
        // The accepted stream goes into the socket the connection already owns, and from here on
        // Run has a peer.
        ASSERT_TRUE(m_listener.Accept(*m_connection->GetSocket()));
        m_sendBuffer.assign(kBufferSize, 0);
    }
    // The two sockets before their handshake, which fixes the receive window
    // the peer offers.
    virtual void BeforeConnecting() {}
    void TearDown() override
    {
        // A test that closed the peer itself leaves -1 here. Closing the old number again could
        // hit a descriptor that has since been reused.
        if (m_peer >= 0) {
            close(m_peer);
        }
        m_listener.Close();
        // From here the order is the reverse of SetUp: connection, pool, network, headers, then
        // the host interfaces. Shutdown also runs on connections that a test has already seen
        // closed.
        m_connection->Shutdown();
        m_pool->ReturnObject(m_connection);
        m_pool->Teardown();
        m_network.reset();
        m_headers->Teardown();
        Ocp1HostInterface::GetInstance()->Terminate();
        Ocp1HostInterface::FreeInstance();
        OcfHostInterface::GetInstance()->Terminate();
        OcfHostInterface::FreeInstance();
        // Last, so that everything taken down above still sees the driven clock.
        IOcfTimer::SetTickSource(nullptr);
    }

    // Expects the kernel to take all bytes at once, which holds for the small inputs used here.
    // MSG_NOSIGNAL turns a broken connection into a failed assertion instead of a SIGPIPE that
    // ends the test program.
    void PeerSend(const Bytes& bytes)
    {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), send(m_peer, bytes.data(), bytes.size(), MSG_NOSIGNAL));
    }
    bool Readable(int timeoutMs)
    {
        // poll also returns 1 for end of stream and for errors, so Run is told to read and can
        // discover that the peer has gone.
        pollfd entry{m_connection->GetSocket()->GetDescriptor(), POLLIN, 0};
        return poll(&entry, 1, timeoutMs) == 1;
    }
    // One main-loop pass as the network makes it.
    Ocp1SocketConnection::RunResult Pass(int waitMs = 0)
    {
        // Readiness is polled first and handed in, as Run itself is not told to wait. With the
        // default of 0 ms a pass on a silent socket returns at once.
        return m_connection->Run(Readable(waitMs), kBufferSize, m_sendBuffer.data());
    }
    // Passes until the condition holds; false after a second of real time.
    bool PassUntil(const std::function<bool()>& condition)
    {
        // The limit is five seconds on the steady clock. It cannot use g_now, which stands still
        // while the loop runs.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            // The pass comes before the check, so the condition sees the state after at least one
            // Run. It is evaluated once per pass and not again after it has held, which matters
            // for conditions that clear what they read.
            Pass(20);
            if (condition()) {
                return true;
            }
        }
        return false;
    }
    // The handle of the next taken command; 0 when none.
    uint32_t TakeHandle()
    {
        // Taking a message makes the caller responsible for handing it back to the network. The
        // handle is copied out first, since the object must not be used after that. Tests number
        // their commands from 1, which keeps 0 free for "none".
        OcaMessageGeneral* message = m_connection->GetFirstPendingMessage();
        auto* command = dynamic_cast<Ocp1MessageCommand*>(message);
        const uint32_t handle = command != nullptr ? command->GetHandle() : 0;
        m_network->ReturnMessage(message);
        return handle;
    }
    // Returns what has arrived when the count is reached, the time is up or the stream ends, so
    // callers compare sizes or contents.
    Bytes PeerReceive(size_t count, int timeoutMs = 2000)
    {
        Bytes bytes;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (bytes.size() < count && std::chrono::steady_clock::now() < end) {
            pollfd entry{m_peer, POLLIN, 0};
            if (poll(&entry, 1, 20) != 1) {
                continue;
            }
            uint8_t chunk[4096];
            // Never asks for more than is still missing, so bytes of a following PDU stay in the
            // socket for the next call or for PeerHasData.
            const ssize_t got = recv(m_peer, chunk, std::min(sizeof chunk, count - bytes.size()), 0);
            if (got <= 0) {
                break;
            }
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        return bytes;
    }
    // The 50 ms give loopback data time to arrive before "nothing was sent" is concluded. End of
    // stream counts as readable too, so false also means that the connection has not been closed.
    bool PeerHasData()
    {
        pollfd entry{m_peer, POLLIN, 0};
        return poll(&entry, 1, 50) == 1;
    }
    // Matches a part of any captured line. Nothing is cleared in between, so a text once found
    // stays found for the rest of the test.
    bool Logged(const std::string& text) const
    {
        for (const std::string& line : m_ocf.lastLogger->sink.Lines()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    fake_ocf::Factory m_ocf;
    SocketFactory m_sockets;
    std::unique_ptr<Ocp1MessageHeader::Pool> m_headers;
    std::unique_ptr<TestNetwork> m_network;
    std::unique_ptr<Ocp1SocketConnection::Pool> m_pool;
    // Borrowed from m_pool and returned in TearDown, never deleted here.
    Ocp1SocketConnection* m_connection = nullptr;
    LinuxOcp1Socket m_listener;
    // -1 means that there is no descriptor to close.
    int m_peer = -1;
    // Scratch space lent to Run and to the send calls, kBufferSize bytes long as both are told.
    Bytes m_sendBuffer;
};

TEST_F(ConnectionTest, PduArrivingOneByteAtATime)
{
    const Bytes pdu = Commands({1, 2});
    // The PDU is 10 + 17 + 17 = 44 bytes long, but its first command is whole after 27. The checks
    // below therefore cover bytes 1 to 26 and stop there, without waiting for the second command.
    const size_t firstComplete = 10 + 17;
    for (size_t index = 0; index < pdu.size(); ++index) {
        PeerSend({pdu[index]});
        // Waiting for each byte makes sure that every pass really receives one; otherwise several
        // could be read together.
        ASSERT_TRUE(Readable(2000));
        const auto result = Pass();
        // Nothing is pending before the first command's last byte: a partial
        // PDU never keeps the main loop awake.
        if (index + 1 < firstComplete) {
            EXPECT_EQ(Ocp1SocketConnection::kRunNothing, result) << index;
            EXPECT_FALSE(m_connection->HasPendingMessage()) << index;
        }
    }
    EXPECT_TRUE(m_connection->HasPendingMessage());
    EXPECT_EQ(1u, TakeHandle());
    EXPECT_EQ(2u, TakeHandle());
    EXPECT_FALSE(m_connection->HasPendingMessage());
    // Both commands are used up, and taking from an empty connection gives no command rather than
    // an old one.
    EXPECT_EQ(0u, TakeHandle());
}

TEST_F(ConnectionTest, MessagesOfAPduAreTakenOneAtATime)
{
    PeerSend(Commands({11, 12, 13}));
    ASSERT_TRUE(PassUntil([&] { return m_connection->HasPendingMessage(); }));
    // Repeated passes neither take the message nor replace it: 11 is still the first one
    // afterwards.
    EXPECT_EQ(Ocp1SocketConnection::kRunMessagePending, Pass());
    EXPECT_EQ(Ocp1SocketConnection::kRunMessagePending, Pass());
    EXPECT_EQ(11u, TakeHandle());
    EXPECT_EQ(Ocp1SocketConnection::kRunMessagePending, Pass());
    EXPECT_EQ(12u, TakeHandle());
    // No pass lies between 12 and 13. Messages of a PDU that has been received can be taken one
    // after the other without another Run.
    EXPECT_EQ(13u, TakeHandle());
    EXPECT_EQ(Ocp1SocketConnection::kRunNothing, Pass());
}

TEST_F(ConnectionTest, GarbageBeforeTheSyncByteIsDropped)
{
    // Neither 0x00 nor 0x11 is the sync byte, so two bytes have to be dropped before the PDU
    // starts in the same receive.
    PeerSend(Join({{0x00, 0x11}, Commands({21})}));
    ASSERT_TRUE(PassUntil([&] { return m_connection->HasPendingMessage(); }));
    EXPECT_EQ(21u, TakeHandle());
}

TEST_F(ConnectionTest, StreamWithoutSyncByteIsDiscarded)
{
    // With no 0x3B in it, nothing of this input can be kept as a possible start. It is logged and
    // dropped, but the connection stays open for the PDU that follows.
    PeerSend({0x00, 0x11, 0x22});
    ASSERT_TRUE(PassUntil([&] { return Logged("Invalid stream detected on session 7"); }));
    EXPECT_TRUE(m_connection->IsOpen());
    PeerSend(Commands({22}));
    ASSERT_TRUE(PassUntil([&] { return m_connection->HasPendingMessage(); }));
    EXPECT_EQ(22u, TakeHandle());
}

// The log text tells which check has to refuse the input: the one on the PDU header or the one on
// the size of a message inside it.
struct MalformedCase
{
    const char* name;
    Bytes bytes;
    const char* log;
};

class MalformedHeadTest : public ConnectionTest, public ::testing::WithParamInterface<MalformedCase>
{
};

// Every head that cannot be framed is reported, the stream is searched for the
// next sync byte, and the next well-formed PDU is served.
TEST_P(MalformedHeadTest, ResynchronisesOnTheNextPdu)
{
    // The good PDU is held back until the log line shows that the bad head was handled. Recovery
    // thus has to work across separate receives.
    PeerSend(GetParam().bytes);
    ASSERT_TRUE(PassUntil([&] { return Logged(GetParam().log); }));
    EXPECT_TRUE(m_connection->IsOpen());
    // Most of the inputs carry a complete Command(1) behind the bad head, and it must not be
    // served as a message.
    EXPECT_FALSE(m_connection->HasPendingMessage());
    PeerSend(Commands({31}));
    ASSERT_TRUE(PassUntil([&] { return m_connection->HasPendingMessage(); }));
    EXPECT_EQ(31u, TakeHandle());
}

// Changes only the size field and leaves the real length alone, so the two can disagree. The
// message must have at least four bytes.
Bytes WithSize(Bytes message, uint32_t size)
{
    message[0] = static_cast<uint8_t>(size >> 24);
    message[1] = static_cast<uint8_t>(size >> 16);
    message[2] = static_cast<uint8_t>(size >> 8);
    message[3] = static_cast<uint8_t>(size);
    return message;
}

// Unlike Pdu, this writes whatever size it is given, so the header can contradict the bytes behind
// it. The matching value for a single command would be 26.
Bytes Header(uint32_t pduSize, uint8_t type, uint16_t count)
{
    Bytes bytes{0x3B, 0x00, 0x01};
    AppendU32(bytes, pduSize);
    bytes.push_back(type);
    bytes.push_back(static_cast<uint8_t>(count >> 8));
    bytes.push_back(static_cast<uint8_t>(count));
    return bytes;
}

// Each case breaks one rule. A size of 0 or 8 is below the 9 bytes the header itself counts. Two
// commands need 9 + 34 = 43, not 26. A keep-alive body has 2 or 4 bytes, not 3. A command has at
// least 17 bytes and a response at least 10, so 16 and 9 are too small. The command of 18 has its
// extra byte in the stream, yet only 17 are left in its PDU, so the limit must come from the PDU
// and not from the data available.
INSTANTIATE_TEST_SUITE_P(
    Heads, MalformedHeadTest,
    ::testing::Values(
        MalformedCase{"TypeFive", Join({Header(26, 5, 1), Command(1)}), "Invalid header detected on session 7"},
        MalformedCase{"PduSizeZero", Join({Header(0, 1, 1), Command(1)}), "Invalid header detected on session 7"},
        MalformedCase{"PduSizeEight", Join({Header(8, 1, 1), Command(1)}), "Invalid header detected on session 7"},
        MalformedCase{"CountZero", Join({Header(26, 1, 0), Command(1)}), "Invalid header detected on session 7"},
        MalformedCase{"PduTooSmallForItsCount", Join({Header(26, 1, 2), Command(1)}),
                      "Invalid header detected on session 7"},
        MalformedCase{"KeepAliveOfThreeBytes", Join({Header(12, 4, 1), {0x00, 0x00, 0x05}}),
                      "Invalid header detected on session 7"},
        MalformedCase{"CommandSizeZero", Join({Header(26, 1, 1), WithSize(Command(1), 0)}),
                      "Invalid message size detected on session 7"},
        MalformedCase{"CommandSizeBelowItsHead", Join({Header(26, 1, 1), WithSize(Command(1), 16)}),
                      "Invalid message size detected on session 7"},
        MalformedCase{"CommandBeyondItsPdu", Join({Header(26, 1, 1), WithSize(Command(1), 18), {0x00}}),
                      "Invalid message size detected on session 7"},
        MalformedCase{"ResponseSizeBelowItsHead",
                      Join({Header(19, 3, 1), {0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}}),
                      "Invalid message size detected on session 7"}),
    named_cases::CaseName());

TEST_F(ConnectionTest, CommandLargerThanTheBufferIsSkippedAcrossReceives)
{
    // Above the 2048 bytes of the buffer, so the command can never be held whole and the skipping
    // has to carry on over more than one receive.
    const uint32_t size = 3000;
    Bytes big;
    AppendU32(big, size);
    AppendU32(big, 41);
    AppendU32(big, 4096);
    big.insert(big.end(), {0x00, 0x01, 0x00, 0x05, 0x01});
    // The filler is the sync byte itself. Skipping must count the 3000 bytes; a search for the
    // next 0x3B would stop inside the command.
    big.resize(size, 0x3B);
    PeerSend(Join({Pdu(1, 1, big), Commands({42})}));
    ASSERT_TRUE(PassUntil([&] { return m_connection->HasPendingMessage(); }));
    EXPECT_EQ(42u, TakeHandle());
}

TEST_F(ConnectionTest, MessageThatDoesNotParseIsDroppedAndTheNextOneServed)
{
    // A response with status 16, then a command PDU.
    const Bytes badResponse = {0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x01, 0x10, 0x00};
    // The response has a correct size of 10 and is framed without complaint. Only decoding it
    // fails, on status 0x10.
    PeerSend(Join({Pdu(3, 1, badResponse), Commands({51})}));
    ASSERT_TRUE(PassUntil([&] { return m_connection->HasPendingMessage(); }));
    // Pending means framed, not decoded, so a caller has to expect null here even after
    // HasPendingMessage returned true.
    EXPECT_EQ(nullptr, m_connection->GetFirstPendingMessage());
    ASSERT_TRUE(PassUntil([&] { return m_connection->HasPendingMessage(); }));
    EXPECT_EQ(51u, TakeHandle());
}

TEST_F(ConnectionTest, PeerClosingIsALostConnection)
{
    close(m_peer);
    // Keeps TearDown from closing the descriptor a second time.
    m_peer = -1;
    ASSERT_TRUE(PassUntil([&] { return !m_connection->IsOpen(); }));
    // Closed is a lasting state: later passes report it again, and a send is answered with a
    // failure status.
    EXPECT_EQ(Ocp1SocketConnection::kRunClosed, Pass());
    EXPECT_TRUE(Logged("Info:Ocp1SocketConnection"));
    EXPECT_TRUE(Logged("Lost connection to session 7"));
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, m_connection->SendKeepAlive(5, kBufferSize, m_sendBuffer.data()));
}

TEST_F(ConnectionTest, PoolHandsOutItsConnectionsOnlyAndShutdownCloses)
{
    // The pool was built for one connection and SetUp holds it, so a second request gets null.
    EXPECT_EQ(nullptr, m_pool->RetrieveSocketConnection(8, 0, false));
    EXPECT_EQ(kSession, m_connection->GetSessionID());
    m_connection->Shutdown();
    EXPECT_FALSE(m_connection->IsOpen());
    EXPECT_EQ(Ocp1SocketConnection::kRunClosed, Pass());
    // The peer sees the end of the stream.
    uint8_t byte = 0;
    // A return of 0 is an orderly end of stream. The call blocks, so it relies on Shutdown having
    // really closed the socket.
    EXPECT_EQ(0, recv(m_peer, &byte, 1, 0));
}

TEST_F(ConnectionTest, SendWritesOnePduAndRefusesOneThatDoesNotFit)
{
    Ocp1MessageResponse* response = m_network->NewResponse();
    // Handle 1 and status OK with no parameters make a response of 10 bytes, hence the PDU size
    // 0x13 = 19 and 20 bytes in all.
    response->WriteParameters(1, OCASTATUS_OK);
    const Bytes expected = {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x13, 0x03, 0x00, 0x01,
                            0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
    // Exactly as large as the PDU without its sync byte: refused, nothing sent.
    Bytes small(expected.size() - 1);
    EXPECT_EQ(OCASTATUS_BUFFER_OVERFLOW,
              m_connection->SendOcaMessage(*response, m_network->GetWriter(), static_cast<uint32_t>(small.size()),
                                           small.data()));
    // Shows that the refusal came before any write, since part of a PDU on the stream would break
    // the framing for the peer.
    EXPECT_FALSE(PeerHasData());
    EXPECT_EQ(OCASTATUS_BUFFER_OVERFLOW,
              m_connection->SendOcaMessage(*response, m_network->GetWriter(), kBufferSize, nullptr));
    Bytes exact(expected.size());
    // Twenty bytes are just enough. The same response object is used for all three calls, so a
    // refused send must leave it fit for another try.
    EXPECT_EQ(OCASTATUS_OK, m_connection->SendOcaMessage(*response, m_network->GetWriter(),
                                                         static_cast<uint32_t>(exact.size()), exact.data()));
    EXPECT_EQ(expected, PeerReceive(expected.size()));
    m_network->ReturnMessage(response);
}

// Responses of about 2 KB each to a controller that has stopped reading.
class SlowPeerTest : public ConnectionTest
{
protected:
    // Small buffers at both ends, set before the handshake: a receive buffer
    // shrunk afterwards leaves the window already offered open (64 KB on
    // loopback, room for every PDU below), and an unset send buffer is sized
    // by the kernel from the loopback segment size, megabytes. The accepted
    // socket takes its send buffer over from the listener.
    void BeforeConnecting() override
    {
        // The kernel may adjust the requested size, so the tests rely on the buffers being small
        // and not on an exact number.
        const int small = 4096;
        ASSERT_EQ(0, setsockopt(m_peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small));
        ASSERT_EQ(0, setsockopt(m_listener.GetDescriptor(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small));
    }
    OcaStatus SendLarge(uint32_t handle)
    {
        Ocp1MessageResponse* response = m_network->NewResponse();
        response->WriteParameters(handle, OCASTATUS_OK);
        // Every payload byte repeats the handle, which lets the reader check the last byte of a
        // PDU as well as its head. Handles up to 255 stay distinct in one byte.
        Bytes payload(1900, static_cast<uint8_t>(handle));
        const OcaBlob blob(static_cast<uint16_t>(payload.size()), payload.data());
        EXPECT_TRUE(response->WriteParameters(std::tie(blob), m_network->GetWriter()));
        const OcaStatus status =
            m_connection->SendOcaMessage(*response, m_network->GetWriter(), kBufferSize, m_sendBuffer.data());
        // The message goes back whether or not the send worked; a status of OK is not tied to this
        // object staying alive.
        m_network->ReturnMessage(response);
        return status;
    }
    // Sync byte, PDU header, response head, blob length and payload: 1922 bytes.
    static constexpr uint32_t kLargePdu = 1 + 9 + 10 + 2 + 1900;
};

TEST_F(SlowPeerTest, QueuedPdusArriveWholeAndInOrderOnceThePeerReads)
{
    // 20 * 1922 = 38440 bytes are far more than the two small buffers take, so a part must wait in
    // the connection, yet each send still has to be accepted.
    const uint32_t count = 20;
    for (uint32_t handle = 1; handle <= count; ++handle) {
        ASSERT_EQ(OCASTATUS_OK, SendLarge(handle));
    }
    EXPECT_TRUE(m_connection->HasQueuedOutput());
    Bytes received;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Pass and read take turns on one thread: reading opens the window, and the next pass writes
    // more of the queue into it. Neither side may block, hence the short 20 ms read.
    while (received.size() < count * kLargePdu && std::chrono::steady_clock::now() < end) {
        Pass();
        const Bytes chunk = PeerReceive(count * kLargePdu - received.size(), 20);
        received.insert(received.end(), chunk.begin(), chunk.end());
    }
    ASSERT_EQ(count * kLargePdu, received.size());
    for (uint32_t index = 0; index < count; ++index) {
        const uint8_t* pdu = received.data() + index * kLargePdu;
        EXPECT_EQ(0x3B, pdu[0]) << index;
        // Index 17 is the low byte of the handle: 10 bytes of PDU head, 4 of message size, then
        // the handle at 14 to 17.
        EXPECT_EQ(index + 1, static_cast<uint32_t>(pdu[17])) << index;
        EXPECT_EQ(static_cast<uint8_t>(index + 1), pdu[kLargePdu - 1]) << index;
    }
    EXPECT_FALSE(m_connection->HasQueuedOutput());
}

TEST_F(SlowPeerTest, PeerThatNeverReadsIsClosedWithoutBlocking)
{
    OcaStatus status = OCASTATUS_OK;
    uint32_t accepted = 0;
    // The limit of 200 sends only ends the loop if no refusal ever comes; normally the status
    // does.
    for (uint32_t handle = 1; handle <= 200 && status == OCASTATUS_OK; ++handle) {
        status = SendLarge(handle);
        if (status == OCASTATUS_OK) {
            ++accepted;
        }
        Pass();
    }
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, status);
    // The refusal may come only once the queue's capacity has been used, not at the first write
    // the socket does not take.
    EXPECT_GE(accepted * kLargePdu, Ocp1SocketConnection::kSendQueueCapacity);
    EXPECT_FALSE(m_connection->IsOpen());
    EXPECT_EQ(Ocp1SocketConnection::kRunClosed, Pass());
    EXPECT_TRUE(Logged("does not take its data"));
}

TEST_F(ConnectionTest, KeepAliveStartsSupervision)
{
    PeerSend(KeepAlive(5));
    ASSERT_TRUE(PassUntil([&] { return m_connection->GetHeartbeatTime() == 5; }));
    EXPECT_TRUE(m_connection->HasReceivedKeepAliveMessage());
    // Asking clears the flag, so one keep-alive is reported once.
    EXPECT_FALSE(m_connection->HasReceivedKeepAliveMessage());
    const Bytes ours = {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0B, 0x04, 0x00, 0x01, 0x00, 0x05};
    // The first keep-alive is answered at once with the same interval, without any movement of the
    // clock.
    EXPECT_EQ(ours, PeerReceive(ours.size()));

    // One tick short of the interval nothing is sent; the next tick, at exactly 5000, sends.
    g_now += 4999;
    EXPECT_EQ(Ocp1SocketConnection::kRunNothing, Pass());
    EXPECT_FALSE(PeerHasData());
    g_now += 1;
    EXPECT_EQ(Ocp1SocketConnection::kRunNothing, Pass());
    EXPECT_EQ(ours, PeerReceive(ours.size()));
    g_now += 5000;
    Pass();
    EXPECT_EQ(ours, PeerReceive(ours.size()));
    // The peer has been silent for 5000 + 5000 + 4999 = 14999 ms. The limit is three heartbeats,
    // 15000 ms, and is reached with the next tick. Keep-alives the connection sends do not count
    // as life from the peer.
    g_now += 4999;
    EXPECT_EQ(Ocp1SocketConnection::kRunNothing, Pass());
    EXPECT_TRUE(m_connection->IsOpen());
    g_now += 1;
    EXPECT_EQ(Ocp1SocketConnection::kRunClosed, Pass());
    EXPECT_FALSE(m_connection->IsOpen());
    EXPECT_TRUE(Logged("Not received any message for 15 secs on session 7"));
}

TEST_F(ConnectionTest, AnyReceivedByteRefreshesSupervision)
{
    PeerSend(KeepAlive(5));
    ASSERT_TRUE(PassUntil([&] { return m_connection->GetHeartbeatTime() == 5; }));
    // Two heartbeats without data, still within the limit of three.
    g_now += 10000;
    // Part of a PDU only: no message, but the controller is alive.
    PeerSend({0x3B, 0x00});
    ASSERT_TRUE(Readable(2000));
    EXPECT_EQ(Ocp1SocketConnection::kRunNothing, Pass());
    EXPECT_FALSE(m_connection->HasPendingMessage());
    // Now 24999 ms after the keep-alive but only 14999 after the two bytes. The connection
    // survives only because a partial PDU restarted the count.
    g_now += 14999;
    EXPECT_EQ(Ocp1SocketConnection::kRunNothing, Pass());
    g_now += 1;
    EXPECT_EQ(Ocp1SocketConnection::kRunClosed, Pass());
}

TEST_F(ConnectionTest, SecondKeepAliveKeepsTheFirstHeartbeat)
{
    PeerSend(KeepAlive(5));
    ASSERT_TRUE(PassUntil([&] { return m_connection->GetHeartbeatTime() == 5; }));
    // A different interval, so that taking it over would show in GetHeartbeatTime.
    PeerSend(KeepAlive(9));
    ASSERT_TRUE(PassUntil([&] { return m_connection->HasReceivedKeepAliveMessage(); }));
    EXPECT_EQ(5, m_connection->GetHeartbeatTime());
}

TEST_F(ConnectionTest, ControllerWithoutKeepAliveIsNeverTimedOut)
{
    PeerSend(Commands({61}));
    ASSERT_TRUE(PassUntil([&] { return m_connection->HasPendingMessage(); }));
    EXPECT_EQ(61u, TakeHandle());
    // An hour of driven time. Without a keep-alive there is no heartbeat, so the connection
    // neither times out nor sends keep-alives of its own.
    g_now += 3600u * 1000u;
    EXPECT_EQ(Ocp1SocketConnection::kRunNothing, Pass());
    EXPECT_FALSE(PeerHasData());
}

TEST_F(ConnectionTest, KeepAliveWaitsForAMessageObject)
{
    m_network->keepAlivesRunOut = true;
    // The command stands behind the keep-alive in the same stream and must not overtake it while
    // that one waits.
    PeerSend(Join({KeepAlive(5), Commands({71})}));
    ASSERT_TRUE(Readable(2000));
    Pass();
    Pass();
    EXPECT_EQ(0, m_connection->GetHeartbeatTime());
    EXPECT_FALSE(m_connection->HasPendingMessage());
    // Nothing more is sent after this. The heartbeat and the command that now appear come from
    // bytes the connection kept, so waiting must not drop them.
    m_network->keepAlivesRunOut = false;
    ASSERT_TRUE(PassUntil([&] { return m_connection->HasPendingMessage(); }));
    EXPECT_EQ(5, m_connection->GetHeartbeatTime());
    EXPECT_EQ(71u, TakeHandle());
}

TEST_F(ConnectionTest, KeepAliveInMillisecondsCountsWholeSeconds)
{
    // Four bytes of body select milliseconds: 0x05DD is 1501, which gives 2 seconds and is not cut
    // down to 1.
    PeerSend(Pdu(4, 1, {0x00, 0x00, 0x05, 0xDD}));
    ASSERT_TRUE(PassUntil([&] { return m_connection->GetHeartbeatTime() != 0; }));
    EXPECT_EQ(2, m_connection->GetHeartbeatTime());
}

}  // namespace

}  // namespace ocp1_socket_connection_test
