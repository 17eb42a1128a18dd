// The polled datagram client against a hand-driven peer: a plain UDP socket on
// 127.0.0.1 that reads the client's datagrams and answers with datagrams
// written byte by byte here. Time is the env loop's replaceable clock.
#include <sys/select.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "named_cases.h"
#include "hal_sockaddr.h"
#include "hal_socket.h"
#include "ruvi_client_test_support.h"
#include "zgcp2_client2.h"
#include "zgcp2_message.h"

namespace {

using namespace ruvi_client_test;
using named_cases::CaseName;
using named_cases::PrintTo;

// The high byte goes first on the wire: 0x1100 becomes 0x11, 0x00 at the head of each datagram.
constexpr uint16_t kVersion = 0x1100;
constexpr uint16_t kServerProcess = 0x002a;
constexpr uint16_t kComponentOpcode = 0x0130;
constexpr uint16_t kEventOpcode = 0x0101;
// The client sends eight zero bytes as its device id, while the peer's answers carry kServerId. A
// comparison with either id therefore also tells which side built the datagram.
const Bytes kZeroId(8, 0);
const Bytes kServerId = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7};

// A copy of what one callback was given, taken while the callback runs, so that a test can compare
// it after zgcp2_client2_process has returned without holding on to the event's request or
// message.
struct Seen {
    uint32_t flags;
    int request_index;  // -1: none
    int opcode;         // -1: no message
    int status;
    hal_error error;
    // Read from the client inside the callback, so it shows the state the owner sees at that
    // moment and not the one left after the whole process call.
    zerva_client_state_t state;
};

// Owns the client and up to three sockets. A test calls Start or StartConnected, lets the peer
// answer with SendToClient, moves the clock, and calls Process; what came of it is read from seen_
// and PeerReceived. The clock moves by env_.Advance or env_.RunFor and not by itself, so deadlines
// can be checked to the microsecond.
class Zgcp2Client2Test : public testing::Test {
protected:
    void SetUp() override
    {
        // The environment comes first, because Create hands env_.env() to the client.
        ASSERT_TRUE(env_.Create(HAL_LOGLEVEL_VERBOSE));
        // An ASSERT inside a helper returns from that helper alone. The wrapper makes the failure
        // end SetUp too, before the client's socket is connected to an address that was never
        // filled in.
        ASSERT_NO_FATAL_FAILURE(BindPeer(0));
        // Connecting a UDP socket fixes its destination, so the client needs no server address.
        // The kernel then also drops datagrams from other senders and reports a closed peer port
        // as an error on this socket, which the refusal tests rely on.
        ASSERT_EQ(hal_socket_connect_datagram(&client_socket_, &peer_address_), HAL_ERROR_SUCCESS);
        ASSERT_EQ(hal_socket_set_blocking(client_socket_, 0), HAL_ERROR_SUCCESS);
        // The system picked the local port during the connect. It is read back here because it is
        // both the destination for SendToClient and the process id expected in the client's
        // messages.
        ASSERT_EQ(hal_socket_get_name(client_socket_, &client_address_), HAL_ERROR_SUCCESS);
    }

    // The client goes first, while the socket it was given is still open. A test that stopped
    // early may leave client_ null, which zgcp2_client2_delete accepts.
    void TearDown() override
    {
        zgcp2_client2_delete(client_);
        hal_socket_close(&client_socket_);
        hal_socket_close(&peer_);
        hal_socket_close(&stranger_);
    }

    // Port 0 lets the system choose a free port, and the chosen address is read back into
    // peer_address_. A given port puts the peer back where it was, so that a client socket
    // connected earlier reaches it again.
    void BindPeer(uint16_t port)
    {
        hal_sockaddr address;
        hal_sockaddr_init_loopback(&address, HAL_AF_INET, port);
        ASSERT_EQ(hal_socket_bind_datagram(&peer_, &address), HAL_ERROR_SUCCESS);
        // PeerReceived reads until a receive fails, so a blocking socket would hang it once the
        // queue is empty.
        ASSERT_EQ(hal_socket_set_blocking(peer_, 0), HAL_ERROR_SUCCESS);
        ASSERT_EQ(hal_socket_get_name(peer_, &peer_address_), HAL_ERROR_SUCCESS);
    }

    // The deadlines in the tests follow from these values, given as seconds and microseconds: 2 s
    // for an answer to Connect, 3 s before a reconnect, 3 s between keep-alives, and 10 s of
    // silence before the server counts as lost. Changing one shifts the expected times and
    // sequence numbers below.
    static zgcp2_client2_connection_info Info()
    {
        // The empty braces zero the members not set here, so init_connect_request is null and
        // Connect goes out without a body unless a test sets one.
        zgcp2_client2_connection_info info{};
        info.version = kVersion;
        info.connect_timeout = {2, 0};
        info.reconnect_interval = {3, 0};
        info.keepalive_interval = {3, 0};
        info.keepalive_timeout = {10, 0};
        return info;
    }

    // Makes a client that has no socket yet: nothing is sent until zgcp2_client2_initialise. Tests
    // that expect the initialisation to fail, or that pass other arguments to it, call this
    // instead of Start.
    void Create(bool event_loop = false, uint32_t limit = 2)
    {
        client_ = zgcp2_client2_new(env_.env(), event_loop, ZGCP2_HEADER_VERSION_2, limit);
        ASSERT_NE(client_, nullptr);
        // Record finds the fixture through this context, so it must be set before an event can
        // arrive.
        zgcp2_client2_set_context(client_, this);
        zgcp2_client2_set_event_cb(client_, Record);
    }

    // Initialises the client on the connected socket, with no server address. The Connect is
    // already at the peer when this returns, and it has sequence number 1.
    void Start(bool event_loop = false, const zgcp2_client2_connection_info* info = nullptr)
    {
        ASSERT_NO_FATAL_FAILURE(Create(event_loop));
        zgcp2_client2_connection_info defaults = Info();
        ASSERT_EQ(zgcp2_client2_initialise(client_, nullptr, client_socket_, nullptr, info ? info : &defaults),
                  HAL_ERROR_SUCCESS);
    }

    // Connect (1) answered; the first check after it sends a keep-alive (2).
    void StartConnected()
    {
        // Leaves the client connected at kStart with sequence numbers 1 and 2 used up, so the next
        // message a test provokes carries 3. Both messages have been taken from the peer and the
        // event of the connection is cleared from seen_.
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_EQ(PeerReceived(), std::vector<Bytes>{ClientMessage(1, 1)});
        SendToClient(Answer(1, 1, 1));
        // One call does both steps: it reads the answer, which makes the client connected, and
        // then runs its checks, which find a first keep-alive due at once.
        ASSERT_EQ(Process(), HAL_ERROR_SUCCESS);
        ASSERT_EQ(zgcp2_client2_get_state(client_), ZERVA_CLIENT_STATE_CONNECTED);
        ASSERT_EQ(PeerReceived(), std::vector<Bytes>{ClientMessage(2, 0)});
        seen_.clear();
    }

    // Static, because the client takes a plain function pointer; the context leads back to the
    // fixture.
    static void Record(zgcp2_client2* client, const zgcp2_client2_event* event)
    {
        auto* self = static_cast<Zgcp2Client2Test*>(zgcp2_client2_get_context(client));
        // An event may come without a request or without a message. Such a field becomes -1, which
        // no index, opcode or status can be, so a test can tell absence from a value of 0.
        Seen seen{event->flags,
                  event->request != nullptr ? static_cast<int>(zgcp2_client2_request_get_index(event->request)) : -1,
                  event->message != nullptr ? zgcp2_message_get_opcode(event->message) : -1,
                  event->message != nullptr ? zgcp2_message_get_status(event->message) : -1,
                  event->error,
                  zgcp2_client2_get_state(client)};
        // Recorded before the hook runs, so a hook that looks at seen_ already finds this event.
        self->seen_.push_back(seen);
        if (self->on_event_)
            self->on_event_();
    }

    // Every datagram now waiting at the peer.
    std::vector<Bytes> PeerReceived(hal_socket socket = HAL_SOCKET_NONE)
    {
        // A default argument cannot name a non-static member, so HAL_SOCKET_NONE stands for peer_
        // here and in SendToClient.
        if (socket == HAL_SOCKET_NONE)
            socket = peer_;
        std::vector<Bytes> received;
        // A failed receive ends the loop, normally because the queue is empty. Reading removes the
        // datagrams, so a second call returns just what has arrived since; tests also call this to
        // discard messages they don't check.
        for (;;) {
            Bytes packet(ZGCP2_MAX_PACKET_SIZE);
            // Holds the room in the buffer before the call and the number of bytes received after
            // it.
            size_t length = packet.size();
            if (hal_socket_recv(socket, packet.data(), &length) != HAL_ERROR_SUCCESS)
                break;
            // Cut to the received length, so that comparing vectors also compares the datagram's
            // size.
            packet.resize(length);
            received.push_back(packet);
        }
        return received;
    }

    // Sends to the address the client's socket had in SetUp, or the one a test has stored since.
    // The datagram waits in the socket until Process or the event loop reads it.
    void SendToClient(const Bytes& datagram, hal_socket from = HAL_SOCKET_NONE)
    {
        size_t length = datagram.size();
        ASSERT_EQ(hal_socket_sendto(from == HAL_SOCKET_NONE ? peer_ : from, datagram.data(), &length,
                                    &client_address_),
                  HAL_ERROR_SUCCESS);
    }

    // Runs one pass of a polled client: it reads what is waiting and then checks the deadlines.
    // The time of the next action is dropped; NextAction asks for it separately.
    hal_error Process()
    {
        timeval next{};
        return zgcp2_client2_process(client_, &next);
    }

    int64_t NextAction()
    {
        // Starts from a value other than zero, so that a result of 0, which means nothing is due,
        // shows that the call really wrote it.
        timeval next{1, 1};
        EXPECT_EQ(zgcp2_client2_get_next_action_time(client_, &next), HAL_ERROR_SUCCESS);
        return ToMicros(next);
    }

    // Takes a free slot, fills in a request without a body and sends it. It checks with EXPECT
    // because ASSERT needs a void function. Null means that no slot was free; a failed send marks
    // the test as failed but still returns the slot.
    zgcp2_client2_request* SendRequest(uint16_t opcode)
    {
        zgcp2_client2_request* request = nullptr;
        EXPECT_EQ(zgcp2_client2_allocate_request(client_, &request), HAL_ERROR_SUCCESS);
        if (request == nullptr)
            return nullptr;
        zgcp2_message_init_request(zgcp2_client2_request_get_message(request), kVersion, opcode);
        EXPECT_EQ(zgcp2_client2_request_send(request), HAL_ERROR_SUCCESS);
        return request;
    }

    uint16_t ClientPort() const { return hal_sockaddr_port(&client_address_); }

    // What the client sends: a request head with its zero device id and its
    // local port as process id.
    Bytes ClientMessage(uint16_t seqnum, uint16_t opcode, const Bytes& body = {}) const
    {
        return Datagram(kVersion, seqnum, opcode, 0, kZeroId, ClientPort(), body);
    }

    // Builds what the server would send. The client matches an answer by its sequence number, so
    // seqnum must repeat that of the request. Status 1 is a normal response, 2 an event, and 129
    // and 130 are the refusals used below. Without a body the datagram is 20 bytes long.
    static Bytes Answer(uint16_t seqnum, uint16_t opcode, uint16_t status, const Bytes& body = {})
    {
        return Datagram(kVersion, seqnum, opcode, status, kServerId, kServerProcess, body);
    }

    // Declared first and so destroyed last, after the members that follow it.
    TestEnv env_;
    zgcp2_client2* client_ = nullptr;
    hal_socket client_socket_ = HAL_SOCKET_NONE;
    hal_socket peer_ = HAL_SOCKET_NONE;
    // Open just in the test that sends from an address other than the server's.
    hal_socket stranger_ = HAL_SOCKET_NONE;
    hal_sockaddr peer_address_{};
    hal_sockaddr client_address_{};
    std::vector<Seen> seen_;
    // Runs after each event is recorded, inside zgcp2_client2_process.
    std::function<void()> on_event_;
};

// --- Connecting ------------------------------------------------------------------------

TEST_F(Zgcp2Client2Test, InitialiseSendsConnectAtOnceWithoutCallingBack)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    // Spelled out byte by byte, so this check does not rest on the Datagram helper: version
    // 0x1100, size 0x0014 for 20 bytes, sequence number 1, opcode 1 for Connect, status 0, the
    // local port with its high byte first, and eight zero bytes of device id.
    const Bytes expected = {0x11, 0x00, 0x00, 0x14, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,
                            Hi(ClientPort()), Lo(ClientPort()), 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(PeerReceived(), std::vector<Bytes>{expected});
    EXPECT_EQ(zgcp2_client2_get_state(client_), ZERVA_CLIENT_STATE_CONNECTING);
    EXPECT_TRUE(seen_.empty());
    // The first deadline is that of the unanswered Connect, connect_timeout after the start.
    EXPECT_EQ(NextAction(), kStart + 2 * kSecond);
}

// One answer to Connect and the state it must lead to: status 1 accepts, 129 and 130 refuse.
struct ConnectAnswerCase {
    const char* name;
    uint16_t status;
    zerva_client_state_t state;
};

// Joins the fixture with a parameter, so that each status runs in a fresh client with its own
// sockets.
class ConnectAnswerTest : public Zgcp2Client2Test, public testing::WithParamInterface<ConnectAnswerCase> {};

TEST_P(ConnectAnswerTest, StatusOfTheAnswerDecidesTheState)
{
    const ConnectAnswerCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start());
    // Takes the Connect off the peer's queue; its content is checked elsewhere.
    PeerReceived();
    SendToClient(Answer(1, 1, c.status));
    EXPECT_EQ(Process(), HAL_ERROR_SUCCESS);
    // A refusal is reported as one event like an acceptance, with the answer itself attached. The
    // keep-alive that follows an acceptance within the same call adds no event.
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].flags, ZGCP2_CLIENT2_EVENT_STATE_CHANGED);
    EXPECT_EQ(seen_[0].opcode, 1);
    EXPECT_EQ(seen_[0].status, c.status);
    EXPECT_EQ(seen_[0].state, c.state);
    EXPECT_EQ(zgcp2_client2_get_state(client_), c.state);
    // A repeated answer matches nothing any more.
    SendToClient(Answer(1, 1, c.status));
    EXPECT_EQ(Process(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(seen_.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Answers, ConnectAnswerTest,
                         testing::Values(ConnectAnswerCase{"accepted", 1, ZERVA_CLIENT_STATE_CONNECTED},
                                         ConnectAnswerCase{"not_connected", 129, ZERVA_CLIENT_STATE_DISCONNECTED},
                                         ConnectAnswerCase{"too_many_clients", 130,
                                                           ZERVA_CLIENT_STATE_DISCONNECTED}),
                         CaseName());

TEST_F(Zgcp2Client2Test, RefusedConnectRetriesOnlyAfterTheWholeReconnectInterval)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    PeerReceived();
    SendToClient(Answer(1, 1, 129));
    ASSERT_EQ(Process(), HAL_ERROR_SUCCESS);
    // Counted from the refusal, which came at kStart because the clock has not moved.
    EXPECT_EQ(NextAction(), kStart + 3 * kSecond);
    seen_.clear();

    // Exactly at the deadline nothing happens yet: the interval must be exceeded, and one
    // microsecond more is enough.
    env_.Advance(3 * kSecond);
    ASSERT_EQ(Process(), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(PeerReceived().empty());
    EXPECT_EQ(zgcp2_client2_get_state(client_), ZERVA_CLIENT_STATE_DISCONNECTED);

    env_.Advance(1);
    ASSERT_EQ(Process(), HAL_ERROR_SUCCESS);
    // The retry is a new Connect with its own number, 2, and not a repeat of number 1.
    EXPECT_EQ(PeerReceived(), std::vector<Bytes>{ClientMessage(2, 1)});
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].flags, ZGCP2_CLIENT2_EVENT_STATE_CHANGED);
    // A retry made while processing is reported to the owner, unlike the first Connect, which
    // initialise sends without a callback.
    EXPECT_EQ(seen_[0].state, ZERVA_CLIENT_STATE_CONNECTING);
}

TEST_F(Zgcp2Client2Test, UnansweredConnectIsWithdrawnWithDisconnectAndRetried)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    PeerReceived();
    // The same strict limit holds for the connect timeout: at exactly 2 s the client still waits.
    env_.Advance(2 * kSecond);
    ASSERT_EQ(Process(), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(PeerReceived().empty());

    env_.Advance(1);
    ASSERT_EQ(Process(), HAL_ERROR_SUCCESS);
    // Opcode 2 is Disconnect. It tells a server that accepted the Connect, but whose answer was
    // lost, to drop the client again. It uses up sequence number 2, so the retry below carries 3.
    EXPECT_EQ(PeerReceived(), std::vector<Bytes>{ClientMessage(2, 2)});
    EXPECT_EQ(zgcp2_client2_get_state(client_), ZERVA_CLIENT_STATE_DISCONNECTED);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].flags, ZGCP2_CLIENT2_EVENT_STATE_CHANGED);
    EXPECT_NE(env_.LogText().find("zgcp2_client2_check_timeouts: time to retry connecting!\n"), std::string::npos);

    // The reconnect interval runs from the moment of the timeout and not from the first Connect,
    // so the retry comes a little over 5 s after kStart.
    env_.Advance(3 * kSecond + 1);
    ASSERT_EQ(Process(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(PeerReceived(), std::vector<Bytes>{ClientMessage(3, 1)});
}

TEST_F(Zgcp2Client2Test, RefusedByThePeersHostDisconnectsWithTheErrorAndRetriesLater)
{
    // With the port closed, the local host answers the Connect with an ICMP error, which the
    // connected socket hands to the client's next receive.
    hal_socket_close(&peer_);
    ASSERT_NO_FATAL_FAILURE(Start());
    // A refused connection is no failure of the call itself: Process returns success and the error
    // travels in the event.
    EXPECT_EQ(Process(), HAL_ERROR_SUCCESS);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].flags, ZGCP2_CLIENT2_EVENT_STATE_CHANGED);
    EXPECT_EQ(seen_[0].error, HAL_ERROR_CONNREFUSED);
    EXPECT_EQ(seen_[0].state, ZERVA_CLIENT_STATE_DISCONNECTED);
    EXPECT_EQ(NextAction(), kStart + 3 * kSecond);
    EXPECT_NE(env_.LogText().find("zgcp2_client2_process: error recving (CONNRESET): disconnecting\n"),
              std::string::npos);
}

// The refusal of the Disconnect that withdrew a Connect arrives once the
// client is disconnected already: it runs only the exit of DISCONNECTED, so
// the next check reconnects without waiting.
TEST_F(Zgcp2Client2Test, RefusalWhileDisconnectedMakesTheNextCheckReconnect)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    PeerReceived();
    // Kept for BindPeer, because the client's socket stays connected to this very port.
    const uint16_t port = hal_sockaddr_port(&peer_address_);
    hal_socket_close(&peer_);
    // Past the connect timeout, the client withdraws its Connect with a Disconnect, which now
    // meets a closed port.
    env_.Advance(2 * kSecond + 1);
    ASSERT_EQ(Process(), HAL_ERROR_SUCCESS);  // Disconnect goes out and is refused
    ASSERT_EQ(zgcp2_client2_get_state(client_), ZERVA_CLIENT_STATE_DISCONNECTED);
    // The peer has to be back before the client reconnects, or the new Connect would be refused as
    // well and could not be read here.
    ASSERT_NO_FATAL_FAILURE(BindPeer(port));
    seen_.clear();

    ASSERT_EQ(Process(), HAL_ERROR_SUCCESS);
    ASSERT_EQ(seen_.size(), 1u);
    // No flag is set, since the state did not change; the event exists to carry the error.
    EXPECT_EQ(seen_[0].flags, 0u);
    EXPECT_EQ(seen_[0].error, HAL_ERROR_CONNREFUSED);
    EXPECT_EQ(zgcp2_client2_get_state(client_), ZERVA_CLIENT_STATE_DISCONNECTED);
    EXPECT_TRUE(PeerReceived().empty());

    // The clock has not moved since the timeout, so this Connect shows that the 3 s wait was
    // skipped. Its number is 3, after the Connect 1 and the Disconnect 2.
    ASSERT_EQ(Process(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(PeerReceived(), std::vector<Bytes>{ClientMessage(3, 1)});
    EXPECT_EQ(zgcp2_client2_get_state(client_), ZERVA_CLIENT_STATE_CONNECTING);
}

TEST_F(Zgcp2Client2Test, ConnectSetUpByTheOwnerCarriesItsBody)
{
    zgcp2_client2_connection_info info = Info();
    // Called before the Connect goes out. It writes four bytes at the body and then enlarges the
    // message by the same four, so that the size field counts them: 20 + 4 = 24. Without the
    // second step the bytes would not be sent.
    info.init_connect_request = [](zgcp2_client2*, zgcp2_message* message) {
        uint8_t* body = zgcp2_message_get_body(message);
        const uint8_t bytes[] = {0xde, 0xad, 0xbe, 0xef};
        memcpy(body, bytes, sizeof(bytes));
        return zgcp2_message_inc_size(message, sizeof(bytes));
    };
    ASSERT_NO_FATAL_FAILURE(Start(false, &info));
    EXPECT_EQ(PeerReceived(), std::vector<Bytes>{ClientMessage(1, 1, {0xde, 0xad, 0xbe, 0xef})});
    zgcp2_client2_terminate(client_);
    // The Disconnect carries the same body as the Connect, so an owner's set-up reaches the server
    // in both messages.
    EXPECT_EQ(PeerReceived(), std::vector<Bytes>{ClientMessage(2, 2, {0xde, 0xad, 0xbe, 0xef})});
}

TEST_F(Zgcp2Client2Test, FailedConnectSetUpLeavesTheClientInErrorWithNothingDue)
{
    zgcp2_client2_connection_info info = Info();
    // The cast gives the lambda the return type hal_error, which its conversion to the callback's
    // pointer type requires.
    info.init_connect_request = [](zgcp2_client2*, zgcp2_message*) { return static_cast<hal_error>(HAL_ERROR_FAULT); };
    // Create and not Start, because Start asserts that the initialisation succeeds.
    ASSERT_NO_FATAL_FAILURE(Create());
    EXPECT_EQ(zgcp2_client2_initialise(client_, nullptr, client_socket_, nullptr, &info), HAL_ERROR_FAULT);
    EXPECT_EQ(zgcp2_client2_get_state(client_), ZERVA_CLIENT_STATE_ERROR);
    EXPECT_EQ(zgcp2_client2_get_error(client_), HAL_ERROR_FAULT);
    EXPECT_TRUE(PeerReceived().empty());
    EXPECT_EQ(NextAction(), 0);

    // Longer than each interval in Info, so a pending retry would have shown by now. The error
    // state is left alone by the checks.
    env_.Advance(30 * kSecond);
    EXPECT_EQ(Process(), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(PeerReceived().empty());
    EXPECT_EQ(zgcp2_client2_get_state(client_), ZERVA_CLIENT_STATE_ERROR);
    EXPECT_TRUE(seen_.empty());
}

TEST_F(Zgcp2Client2Test, InitialiseRefusesBadArgumentsAndASecondSocket)
{
    ASSERT_NO_FATAL_FAILURE(Create());
    zgcp2_client2_connection_info info = Info();
    EXPECT_EQ(zgcp2_client2_initialise(client_, nullptr, HAL_SOCKET_NONE, nullptr, &info),
              HAL_ERROR_INVALIDPARAMETER);
    // An interval of zero is refused when connection info is given.
    info.keepalive_interval = {0, 0};
    EXPECT_EQ(zgcp2_client2_initialise(client_, nullptr, client_socket_, nullptr, &info),
              HAL_ERROR_INVALIDPARAMETER);
    // Neither refused call sent anything or took hold of the client, which is why the same client
    // can be initialised properly next.
    EXPECT_TRUE(PeerReceived().empty());
    info = Info();
    ASSERT_EQ(zgcp2_client2_initialise(client_, nullptr, client_socket_, nullptr, &info), HAL_ERROR_SUCCESS);
    // A client keeps the socket it has: a second initialise is refused even with the same
    // arguments, and sends no second Connect.
    EXPECT_EQ(zgcp2_client2_initialise(client_, nullptr, client_socket_, nullptr, &info), HAL_ERROR_INVALIDSTATE);
    EXPECT_EQ(PeerReceived().size(), 1u);
}

// --- Keep-alives -----------------------------------------------------------------------

TEST_F(Zgcp2Client2Test, KeepalivesFollowTheIntervalOnceConnected)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    // The first keep-alive has just gone out in StartConnected, so a second pass at the same time
    // has nothing to send.
    ASSERT_EQ(Process(), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(PeerReceived().empty());
    EXPECT_EQ(NextAction(), kStart + 3 * kSecond);

    env_.Advance(3 * kSecond + 1);
    ASSERT_EQ(Process(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(PeerReceived(), std::vector<Bytes>{ClientMessage(3, 0)});
    SendToClient(Answer(3, 0, 1));
    ASSERT_EQ(Process(), HAL_ERROR_SUCCESS);
    // The server's answer to a keep-alive is the client's own business.
    EXPECT_TRUE(seen_.empty());
}

// lost tells whether the client must give up the server when each keep-alive gets this status as
// its answer.
struct KeepaliveAnswerCase {
    const char* name;
    uint16_t status;
    bool lost;
};

class KeepaliveAnswerTest : public Zgcp2Client2Test, public testing::WithParamInterface<KeepaliveAnswerCase> {};

TEST_P(KeepaliveAnswerTest, OnlyAnAnswerFromAServerThatKnowsTheClientIsASignOfLife)
{
    const KeepaliveAnswerCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    uint16_t seqnum = 2;
    // Each round moves the clock by just over 3 s, which makes 9.000003 s after the third and
    // 12.000004 s after the fourth. If the answers don't count as signs of life, the 10 s limit is
    // passed in the fourth round; if they do, the silence never grows beyond one round.
    for (int round = 0; round < 4; ++round) {
        SendToClient(Answer(seqnum, 0, c.status));
        env_.Advance(3 * kSecond + 1);
        ASSERT_EQ(Process(), HAL_ERROR_SUCCESS);
        // Each pass sent one keep-alive, so the next answer must carry the next number: 2, 3, 4,
        // 5.
        seqnum += 1;
        PeerReceived();
    }
    if (c.lost) {
        ASSERT_EQ(seen_.size(), 1u);
        EXPECT_EQ(seen_[0].flags, ZGCP2_CLIENT2_EVENT_STATE_CHANGED | ZGCP2_CLIENT2_EVENT_SERVER_SILENT);
        EXPECT_EQ(zgcp2_client2_get_state(client_), ZERVA_CLIENT_STATE_DISCONNECTED);
    } else {
        EXPECT_TRUE(seen_.empty());
        EXPECT_EQ(zgcp2_client2_get_state(client_), ZERVA_CLIENT_STATE_CONNECTED);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, KeepaliveAnswerTest,
                         testing::Values(KeepaliveAnswerCase{"response", 1, false},
                                         KeepaliveAnswerCase{"not_connected", 129, true}),
                         CaseName());

TEST_F(Zgcp2Client2Test, SilentServerIsDroppedWithoutDisconnectAndReconnectedLater)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    // At exactly 10 s the server is still given the benefit of the doubt. This pass sends a
    // keep-alive, which is then taken off the queue so that the check after the loss sees an empty
    // one.
    env_.Advance(10 * kSecond);
    ASSERT_EQ(Process(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_client2_get_state(client_), ZERVA_CLIENT_STATE_CONNECTED);
    PeerReceived();

    env_.Advance(1);
    ASSERT_EQ(Process(), HAL_ERROR_SUCCESS);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].flags, ZGCP2_CLIENT2_EVENT_STATE_CHANGED | ZGCP2_CLIENT2_EVENT_SERVER_SILENT);
    EXPECT_EQ(seen_[0].state, ZERVA_CLIENT_STATE_DISCONNECTED);
    // The client drops a silent server without telling it, in contrast to an unanswered Connect.
    EXPECT_TRUE(PeerReceived().empty());
    EXPECT_NE(env_.LogText().find("zgcp2_client2_check_connected: server has disappeared, disconnecting!\n"),
              std::string::npos);
    // The wait before reconnecting runs from the loss, at 10.000001 s, and not from the last sign
    // of life.
    EXPECT_EQ(NextAction(), env_.now() + 3 * kSecond);
}

TEST_F(Zgcp2Client2Test, RequestSentRestartsTheSilenceDeadline)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    // Sent at 9 s, the request moves the silence deadline from 10 s to 19 s, so the check at 12 s
    // still finds the client connected.
    env_.Advance(9 * kSecond);
    ASSERT_NE(SendRequest(kComponentOpcode), nullptr);
    env_.Advance(3 * kSecond);
    ASSERT_EQ(Process(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_client2_get_state(client_), ZERVA_CLIENT_STATE_CONNECTED);

    // Now 19.000001 s, just past the moved deadline. The pass at 12 s had a keep-alive due, and
    // sending one did not move the deadline again.
    env_.Advance(7 * kSecond + 1);
    ASSERT_EQ(Process(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_client2_get_state(client_), ZERVA_CLIENT_STATE_DISCONNECTED);
}

// --- Requests and responses ------------------------------------------------------------

TEST_F(Zgcp2Client2Test, ResponseCompletesItsSlotOnce)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    zgcp2_client2_request* request = SendRequest(kComponentOpcode);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(PeerReceived(), std::vector<Bytes>{ClientMessage(3, kComponentOpcode)});
    EXPECT_EQ(zgcp2_client2_num_requests_pending(client_), 1u);

    // The two zero bytes are a body, which makes the answer 22 bytes long.
    SendToClient(Answer(3, kComponentOpcode, 1, {0x00, 0x00}));
    ASSERT_EQ(Process(), HAL_ERROR_SUCCESS);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].flags, ZGCP2_CLIENT2_EVENT_RESPONSE);
    EXPECT_EQ(seen_[0].request_index, 0);
    EXPECT_EQ(seen_[0].opcode, kComponentOpcode);
    EXPECT_EQ(zgcp2_client2_request_get_state(request), ZGCP2_CLIENT2_REQUEST_STATE_INACTIVE);
    EXPECT_EQ(zgcp2_client2_num_requests_pending(client_), 0u);

    // The slot was freed by the first answer, so the repeat finds no request with this number. It
    // is logged and dropped without an event.
    SendToClient(Answer(3, kComponentOpcode, 1, {0x00, 0x00}));
    ASSERT_EQ(Process(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(seen_.size(), 1u);
    EXPECT_NE(env_.LogText().find(
                  "zgcp2_client2_process: No active request for message with seqnum 0x0003: ignoring message\n"),
              std::string::npos);
}

// A datagram that reaches the client another way than its socket passes the
// same checks and is dispatched the same way as one it read.
TEST_F(Zgcp2Client2Test, DatagramGivenAsBytesIsCheckedAndDispatchedLikeOneRead)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    zgcp2_client2_request* request = SendRequest(kComponentOpcode);
    ASSERT_NE(request, nullptr);
    const Bytes answer = Answer(3, kComponentOpcode, 1, {0x00, 0x00});

    // One byte short: the size field says 22 but 21 bytes are given. The datagram is dropped with
    // a warning, and the call still returns success, as it does for a bad datagram read from the
    // socket. Wrong arguments, checked next, return errors instead.
    EXPECT_EQ(zgcp2_client2_handle_datagram(client_, answer.data(), answer.size() - 1, nullptr), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_client2_handle_datagram(nullptr, answer.data(), answer.size(), nullptr),
              HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_client2_handle_datagram(client_, nullptr, 3, nullptr), HAL_ERROR_INVALIDPARAMETER);
    // One byte above the largest packet, which is refused by its length.
    Bytes huge(ZGCP2_MAX_PACKET_SIZE + 1, 0);
    EXPECT_EQ(zgcp2_client2_handle_datagram(client_, huge.data(), huge.size(), nullptr), HAL_ERROR_MSGSIZE);
    EXPECT_TRUE(seen_.empty());
    EXPECT_NE(env_.LogText().find("invalid size in message (msg=22, recved=21)"), std::string::npos);

    // The cut copy left the request active, so the whole answer can still complete it.
    EXPECT_EQ(zgcp2_client2_handle_datagram(client_, answer.data(), answer.size(), nullptr), HAL_ERROR_SUCCESS);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].flags, ZGCP2_CLIENT2_EVENT_RESPONSE);
    EXPECT_EQ(zgcp2_client2_request_get_state(request), ZGCP2_CLIENT2_REQUEST_STATE_INACTIVE);
}

TEST_F(Zgcp2Client2Test, AnswerAfterALossStillCompletesTheRequest)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    ASSERT_NE(SendRequest(kComponentOpcode), nullptr);
    // The silence limit passes while the request waits. Losing the connection does not free or
    // fail the slot.
    env_.Advance(10 * kSecond + 1);
    ASSERT_EQ(Process(), HAL_ERROR_SUCCESS);
    ASSERT_EQ(zgcp2_client2_get_state(client_), ZERVA_CLIENT_STATE_DISCONNECTED);
    seen_.clear();

    SendToClient(Answer(3, kComponentOpcode, 1));
    ASSERT_EQ(Process(), HAL_ERROR_SUCCESS);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].flags, ZGCP2_CLIENT2_EVENT_RESPONSE);
    // The late answer completes the request but does not bring the connection back; that takes a
    // new Connect.
    EXPECT_EQ(seen_[0].state, ZERVA_CLIENT_STATE_DISCONNECTED);
    EXPECT_EQ(zgcp2_client2_num_requests_pending(client_), 0u);
}

TEST_F(Zgcp2Client2Test, ServerEventsReachTheOwnerOnlyWhileConnected)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    // Sent while the Connect is still unanswered. The event is read and dropped, and is not kept
    // for later.
    SendToClient(Answer(0, kEventOpcode, 2));
    ASSERT_EQ(Process(), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(seen_.empty());

    SendToClient(Answer(1, 1, 1));
    // Both datagrams wait in the socket before one Process call. They are handled in order, so the
    // answer has already made the client connected when the event is reached.
    SendToClient(Answer(1, kEventOpcode, 2, {0x12, 0x34}));
    ASSERT_EQ(Process(), HAL_ERROR_SUCCESS);
    ASSERT_EQ(seen_.size(), 2u);
    EXPECT_EQ(seen_[1].flags, ZGCP2_CLIENT2_EVENT_MESSAGE);
    EXPECT_EQ(seen_[1].opcode, kEventOpcode);
    EXPECT_EQ(seen_[1].status, 2);
}

// A request that must not be sent: its opcode and status, whether the client is connected, and the
// error expected.
struct RefusedSendCase {
    const char* name;
    uint16_t opcode;
    uint16_t status;
    bool connected;
    hal_error result;
};

class RefusedSendTest : public Zgcp2Client2Test, public testing::WithParamInterface<RefusedSendCase> {};

TEST_P(RefusedSendTest, NothingGoesOutAndTheSlotStaysWithItsHolder)
{
    const RefusedSendCase& c = GetParam();
    if (c.connected)
        ASSERT_NO_FATAL_FAILURE(StartConnected());
    else
        ASSERT_NO_FATAL_FAILURE(Start());
    // In the case that is still connecting, the Connect waits at the peer and would spoil the
    // check for an empty queue.
    PeerReceived();
    zgcp2_client2_request* request = nullptr;
    ASSERT_EQ(zgcp2_client2_allocate_request(client_, &request), HAL_ERROR_SUCCESS);
    zgcp2_message* message = zgcp2_client2_request_get_message(request);
    zgcp2_message_init_request(message, kVersion, c.opcode);
    // Set after the head has been initialised. A status other than 0 makes the message a response,
    // which a client may not send as a request.
    zgcp2_message_set_status(message, c.status);
    EXPECT_EQ(zgcp2_client2_request_send(request), c.result);
    EXPECT_TRUE(PeerReceived().empty());
    // A refused send does not free the slot. The holder may correct the message and send again, or
    // has to cancel it.
    EXPECT_EQ(zgcp2_client2_request_get_state(request), ZGCP2_CLIENT2_REQUEST_STATE_ACTIVE);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedSendTest,
    testing::Values(RefusedSendCase{"connect_opcode", 1, 0, true, HAL_ERROR_INVALIDPARAMETER},
                    RefusedSendCase{"disconnect_opcode", 2, 0, true, HAL_ERROR_INVALIDPARAMETER},
                    RefusedSendCase{"response_status", kComponentOpcode, 1, true, HAL_ERROR_INVALIDPARAMETER},
                    RefusedSendCase{"while_connecting", kComponentOpcode, 0, false, HAL_ERROR_INVALIDSTATE}),
    CaseName());

// asked is the limit passed in, slots the number that must result: 0 is raised to 1, and 3 stays
// 3.
struct LimitCase {
    const char* name;
    uint32_t asked;
    uint32_t slots;
};

class RequestLimitTest : public Zgcp2Client2Test, public testing::WithParamInterface<LimitCase> {};

TEST_P(RequestLimitTest, EverySlotCanBeTakenThenAllocationFails)
{
    const LimitCase& c = GetParam();
    // The slots exist from the creation on, so allocating needs neither a socket nor a connection.
    ASSERT_NO_FATAL_FAILURE(Create(false, c.asked));
    EXPECT_EQ(zgcp2_client2_get_request_limit(client_), c.slots);
    std::vector<zgcp2_client2_request*> taken;
    for (uint32_t i = 0; i < c.slots; ++i) {
        zgcp2_client2_request* request = nullptr;
        ASSERT_EQ(zgcp2_client2_allocate_request(client_, &request), HAL_ERROR_SUCCESS);
        EXPECT_EQ(zgcp2_client2_request_get_index(request), i);
        taken.push_back(request);
    }
    zgcp2_client2_request* extra = nullptr;
    EXPECT_EQ(zgcp2_client2_allocate_request(client_, &extra), HAL_ERROR_NOBUFS);
    // The limit cannot change while slots are taken, whose holders still have pointers to them.
    EXPECT_EQ(zgcp2_client2_set_request_limit(client_, c.asked + 4), HAL_ERROR_INVALIDSTATE);

    // Cancelling gives a slot back even though nothing was sent from it. With none pending, the
    // limit can be set again, and 0 is raised to 1 here as well.
    for (zgcp2_client2_request* request : taken)
        zgcp2_client2_request_cancel(request);
    EXPECT_EQ(zgcp2_client2_num_requests_pending(client_), 0u);
    ASSERT_EQ(zgcp2_client2_set_request_limit(client_, c.asked), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_client2_get_request_limit(client_), c.slots);
}

INSTANTIATE_TEST_SUITE_P(Limits, RequestLimitTest,
                         testing::Values(LimitCase{"zero_gives_one", 0, 1}, LimitCase{"three", 3, 3}),
                         CaseName());

TEST_F(Zgcp2Client2Test, SequenceNumbersRunFromOneToTheTopAndNeverTakeZero)
{
    // Sixty-five thousand lines of send log would only slow the test down.
    hal_log_set_threshold(env_.env()->log, HAL_LOG_DEST_STREAM, HAL_LOGLEVEL_WARNING);
    ASSERT_NO_FATAL_FAILURE(Create(false, 1));
    // Without connection info there is no Connect, so the first request gets sequence number 1 and
    // can be sent in state NONE.
    ASSERT_EQ(zgcp2_client2_initialise(client_, nullptr, client_socket_, nullptr, nullptr), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_client2_get_state(client_), ZERVA_CLIENT_STATE_NONE);
    zgcp2_client2_request* request = nullptr;
    ASSERT_EQ(zgcp2_client2_allocate_request(client_, &request), HAL_ERROR_SUCCESS);
    zgcp2_message_init_request(zgcp2_client2_request_get_message(request), kVersion, kComponentOpcode);
    // Sends numbers 1 to 0xfffe from one slot, which gets a new number with each send and needs no
    // answer in between. The next two sends then fall on 0xffff and, with 0 skipped, on 1.
    for (uint32_t i = 1; i < 0xffff; ++i) {
        ASSERT_EQ(zgcp2_client2_request_send(request), HAL_ERROR_SUCCESS);
        // Emptied every 256 sends, so that the peer's receive buffer does not fill up and lose
        // datagrams.
        if (i % 256 == 0)
            PeerReceived();
    }
    PeerReceived();
    ASSERT_EQ(zgcp2_client2_request_send(request), HAL_ERROR_SUCCESS);
    ASSERT_EQ(zgcp2_client2_request_send(request), HAL_ERROR_SUCCESS);
    EXPECT_EQ(PeerReceived(),
              (std::vector<Bytes>{ClientMessage(0xffff, kComponentOpcode), ClientMessage(1, kComponentOpcode)}));
}

TEST_F(Zgcp2Client2Test, ClientWithoutConnectionHasNothingDueAndTakesEvents)
{
    ASSERT_NO_FATAL_FAILURE(Create());
    ASSERT_EQ(zgcp2_client2_initialise(client_, nullptr, client_socket_, nullptr, nullptr), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(PeerReceived().empty());
    EXPECT_EQ(NextAction(), 0);
    SendToClient(Answer(0, kEventOpcode, 2));
    // Longer than all the intervals of a managed connection: a client without one sends no
    // keep-alive and is never lost or reconnected.
    env_.Advance(60 * kSecond);
    ASSERT_EQ(Process(), HAL_ERROR_SUCCESS);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].flags, ZGCP2_CLIENT2_EVENT_MESSAGE);
    EXPECT_EQ(seen_[0].state, ZERVA_CLIENT_STATE_NONE);
    EXPECT_TRUE(PeerReceived().empty());
    EXPECT_EQ(NextAction(), 0);
}

// --- A server that never pauses -------------------------------------------------------

// The server answers every event the owner takes with the next one, so the
// socket is never empty until the flood has sent its last. The owner's loop
// selects on the client's socket and on one other socket that has a datagram
// waiting from the start: both, and the client's keep-alive, are served
// while the flood goes on.
TEST_F(Zgcp2Client2Test, AServerThatNeverPausesLeavesTheOwnerItsOtherSocketAndItsKeepalives)
{
    // Ends the flood, so that a client that reads until its socket is empty still returns and the
    // test fails by its check instead of hanging.
    constexpr uint32_t kFloodLimit = 20000;
    constexpr uint32_t kQueued = 8;
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    hal_log_set_threshold(env_.env()->log, HAL_LOG_DEST_STREAM, HAL_LOGLEVEL_WARNING);
    hal_socket other = HAL_SOCKET_NONE;
    hal_sockaddr other_address;
    hal_sockaddr_init_loopback(&other_address, HAL_AF_INET, 0);
    ASSERT_EQ(hal_socket_bind_datagram(&other, &other_address), HAL_ERROR_SUCCESS);
    ASSERT_EQ(hal_socket_set_blocking(other, 0), HAL_ERROR_SUCCESS);
    ASSERT_EQ(hal_socket_get_name(other, &other_address), HAL_ERROR_SUCCESS);
    // One datagram waits on the other socket from before the first pass, so select reports it
    // readable each time until it is read.
    size_t one = 1;
    ASSERT_EQ(hal_socket_sendto(peer_, "x", &one, &other_address), HAL_ERROR_SUCCESS);

    const Bytes event = Answer(0, kEventOpcode, 2);
    uint32_t sent = 0;
    const auto send_event = [&] {
        if (sent < kFloodLimit) {
            ++sent;
            // A full socket drops the datagram, as a flooded one does.
            ::sendto(peer_, event.data(), event.size(), 0, &client_address_.addr.sa, client_address_.length);
        }
    };
    // Eight events wait at the start. As each one taken is replaced by another, the queue keeps
    // about this length until the limit is reached.
    for (uint32_t i = 0; i < kQueued; ++i)
        send_event();
    on_event_ = send_event;
    // Makes the next keep-alive, number 3, due before the first pass.
    env_.Advance(3 * kSecond + 1);

    bool other_served = false;
    bool keepalive_sent = false;
    // Starts at the limit, so the final comparison also fails if the two were never both served.
    uint32_t sent_when_both = kFloodLimit;
    for (int pass = 0; pass < 1000 && !(other_served && keepalive_sent); ++pass) {
        // select overwrites the set with its result, so it is built anew in each pass.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(client_socket_, &readable);
        FD_SET(other, &readable);
        // Real time, unlike the clock of env_; it just bounds the wait if neither socket becomes
        // readable.
        timeval wait{1, 0};
        ASSERT_GT(::select(std::max(client_socket_, other) + 1, &readable, nullptr, nullptr, &wait), 0);
        if (FD_ISSET(client_socket_, &readable)) {
            ASSERT_EQ(Process(), HAL_ERROR_SUCCESS);
        }
        if (FD_ISSET(other, &readable)) {
            char byte = 0;
            size_t length = sizeof byte;
            other_served = hal_socket_recv(other, &byte, &length) == HAL_ERROR_SUCCESS;
        }
        for (const Bytes& datagram : PeerReceived())
            keepalive_sent = keepalive_sent || datagram == ClientMessage(3, 0);
        // Notes how far the flood had come when the second of the two was served. A client that
        // read its socket until it was empty would have let all 20000 out first.
        if (other_served && keepalive_sent)
            sent_when_both = sent;
    }
    // The hook refers to local variables of this test, so it is removed before they end.
    on_event_ = nullptr;
    hal_socket_close(&other);
    EXPECT_TRUE(other_served);
    EXPECT_TRUE(keepalive_sent);
    EXPECT_LT(sent_when_both, kFloodLimit) << "served only once the flood was over";
    EXPECT_EQ(zgcp2_client2_get_state(client_), ZERVA_CLIENT_STATE_CONNECTED);
}

// --- Malformed and foreign datagrams ---------------------------------------------------

struct MalformedCase {
    const char* name;
    Bytes datagram;
    const char* warning;
};

class MalformedDatagramTest : public Zgcp2Client2Test, public testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedDatagramTest, IsDroppedAndTheNextOneInTheQueueIsHandled)
{
    const MalformedCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    // The broken datagram is queued ahead of a good one and both are handled in one pass, so
    // dropping the first must not end the reading.
    SendToClient(c.datagram);
    SendToClient(Answer(0, kEventOpcode, 2));
    ASSERT_EQ(Process(), HAL_ERROR_SUCCESS);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].flags, ZGCP2_CLIENT2_EVENT_MESSAGE);
    EXPECT_NE(env_.LogText().find(c.warning), std::string::npos) << env_.LogText();
}

// The second case claims 0x0015, 21 bytes, in a datagram of 22. The third claims 0x0013, 19 bytes,
// and has exactly that many, so its size field is right and it fails just for being shorter than
// the 20-byte head.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, MalformedDatagramTest,
    testing::Values(
        // Size field 0x0017 on a 22-byte event.
        MalformedCase{"size_field_one_above",
                      {0x11, 0x00, 0x00, 0x17, 0x00, 0x00, 0x01, 0x01, 0x00, 0x02, 0x00, 0x2a, 0xa0, 0xa1, 0xa2,
                       0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0x55, 0x55},
                      "zgcp2_client2_process: invalid size in message (msg=23, recved=22)\n"},
        MalformedCase{"size_field_one_below",
                      {0x11, 0x00, 0x00, 0x15, 0x00, 0x00, 0x01, 0x01, 0x00, 0x02, 0x00, 0x2a, 0xa0, 0xa1, 0xa2,
                       0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0x55, 0x55},
                      "zgcp2_client2_process: invalid size in message (msg=21, recved=22)\n"},
        MalformedCase{"shorter_than_head",
                      {0x11, 0x00, 0x00, 0x13, 0x00, 0x00, 0x01, 0x01, 0x00, 0x02, 0x00, 0x2a, 0xa0, 0xa1, 0xa2,
                       0xa3, 0xa4, 0xa5, 0xa6},
                      "zgcp2_client2_process: message too small for head (19 < 20)\n"}),
    CaseName());

TEST_F(Zgcp2Client2Test, WithAServerAddressDatagramsFromOthersAreDropped)
{
    // The connected socket from SetUp is replaced by a bound one, because on a connected socket
    // the kernel would discard the stranger's datagrams before the client could see them.
    hal_socket_close(&client_socket_);
    hal_sockaddr any;
    hal_sockaddr_init_loopback(&any, HAL_AF_INET, 0);
    ASSERT_EQ(hal_socket_bind_datagram(&client_socket_, &any), HAL_ERROR_SUCCESS);
    ASSERT_EQ(hal_socket_set_blocking(client_socket_, 0), HAL_ERROR_SUCCESS);
    ASSERT_EQ(hal_socket_get_name(client_socket_, &client_address_), HAL_ERROR_SUCCESS);
    ASSERT_EQ(hal_socket_bind_datagram(&stranger_, &any), HAL_ERROR_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(Create());
    zgcp2_client2_connection_info info = Info();
    // With the server's address given, the client sends there over an unconnected socket and
    // compares the sender of what it receives with it.
    ASSERT_EQ(zgcp2_client2_initialise(client_, nullptr, client_socket_, &peer_address_, &info), HAL_ERROR_SUCCESS);
    EXPECT_EQ(PeerReceived(), std::vector<Bytes>{ClientMessage(1, 1)});

    // The very bytes that connect the client when the server sends them, so the sender's address
    // is what makes the difference.
    SendToClient(Answer(1, 1, 1), stranger_);
    ASSERT_EQ(Process(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_client2_get_state(client_), ZERVA_CLIENT_STATE_CONNECTING);
    EXPECT_NE(env_.LogText().find("zgcp2_client2_process: not from server (server=127.0.0.1:"), std::string::npos);

    SendToClient(Answer(1, 1, 1));
    ASSERT_EQ(Process(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_client2_get_state(client_), ZERVA_CLIENT_STATE_CONNECTED);
}

// --- Termination -----------------------------------------------------------------------

struct TerminateCase {
    const char* name;
    uint16_t connect_answer;  // 0: none
    bool disconnect_sent;
};

class TerminateTest : public Zgcp2Client2Test, public testing::WithParamInterface<TerminateCase> {};

TEST_P(TerminateTest, ClosesAConnectionThatIsBeingMadeOrIsUp)
{
    const TerminateCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start());
    if (c.connect_answer != 0) {
        SendToClient(Answer(1, 1, c.connect_answer));
        ASSERT_EQ(Process(), HAL_ERROR_SUCCESS);
    }
    const std::vector<Bytes> before = PeerReceived();
    // The client numbers its messages from 1 without gaps, so the count so far gives the next
    // number: 2 after the Connect alone, 3 when the keep-alive of a new connection has followed
    // it.
    const uint16_t next_seqnum = static_cast<uint16_t>(before.size() + 1);
    seen_.clear();

    EXPECT_EQ(zgcp2_client2_terminate(client_), HAL_ERROR_SUCCESS);
    if (c.disconnect_sent)
        EXPECT_EQ(PeerReceived(), std::vector<Bytes>{ClientMessage(next_seqnum, 2)});
    else
        EXPECT_TRUE(PeerReceived().empty());
    EXPECT_EQ(zgcp2_client2_get_state(client_), ZERVA_CLIENT_STATE_DISCONNECTED);
    // The client lets go of the socket, which makes Process return an invalid state and leaves
    // nothing due. The owner caused the change itself and gets no event for it.
    EXPECT_EQ(zgcp2_client2_get_socket(client_), HAL_SOCKET_NONE);
    EXPECT_EQ(Process(), HAL_ERROR_INVALIDSTATE);
    EXPECT_EQ(NextAction(), 0);
    EXPECT_TRUE(seen_.empty());

    // Terminating twice succeeds, and the second call sends no further Disconnect.
    EXPECT_EQ(zgcp2_client2_terminate(client_), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(PeerReceived().empty());
}

INSTANTIATE_TEST_SUITE_P(States, TerminateTest,
                         testing::Values(TerminateCase{"connecting", 0, true}, TerminateCase{"connected", 1, true},
                                         TerminateCase{"disconnected", 129, false}),
                         CaseName());

// --- Event-loop mode -------------------------------------------------------------------

TEST_F(Zgcp2Client2Test, EventLoopModeKeepsAliveThenDropsASilentServer)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    EXPECT_EQ(PeerReceived(), std::vector<Bytes>{ClientMessage(1, 1)});
    SendToClient(Answer(1, 1, 1));
    // One turn of the loop without waiting reads the answer; the owner never calls Process in this
    // mode.
    env_.RunOnce(0);
    ASSERT_EQ(zgcp2_client2_get_state(client_), ZERVA_CLIENT_STATE_CONNECTED);
    // The loop drives the socket; nothing is due for a polling owner.
    EXPECT_EQ(NextAction(), 0);
    seen_.clear();

    // Keep-alives go out at 3, 6 and 9 s, and the server is dropped after 10 s. Unlike the polled
    // mode, none is sent right after connecting, so number 2 is the one at 3 s.
    env_.RunFor(10 * kSecond + 1);
    EXPECT_EQ(PeerReceived(),
              (std::vector<Bytes>{ClientMessage(2, 0), ClientMessage(3, 0), ClientMessage(4, 0)}));
    ASSERT_EQ(seen_.size(), 1u);
    // The state change stands alone here; the polled mode adds ZGCP2_CLIENT2_EVENT_SERVER_SILENT
    // for the same loss.
    EXPECT_EQ(seen_[0].flags, ZGCP2_CLIENT2_EVENT_STATE_CHANGED);
    EXPECT_EQ(seen_[0].state, ZERVA_CLIENT_STATE_DISCONNECTED);

    env_.RunFor(3 * kSecond + 1);
    EXPECT_EQ(PeerReceived(), std::vector<Bytes>{ClientMessage(5, 1)});
    EXPECT_EQ(zgcp2_client2_get_state(client_), ZERVA_CLIENT_STATE_CONNECTING);
}

TEST_F(Zgcp2Client2Test, EventLoopModeConnectTimeoutGoesStraightToDisconnected)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    PeerReceived();
    // No Disconnect withdraws the Connect in this mode, so the retry after the reconnect interval
    // carries number 2, where the polled mode reaches 3.
    env_.RunFor(2 * kSecond + 1);
    EXPECT_TRUE(PeerReceived().empty());
    EXPECT_EQ(zgcp2_client2_get_state(client_), ZERVA_CLIENT_STATE_DISCONNECTED);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].flags, ZGCP2_CLIENT2_EVENT_STATE_CHANGED);

    env_.RunFor(3 * kSecond + 1);
    EXPECT_EQ(PeerReceived(), std::vector<Bytes>{ClientMessage(2, 1)});
}

TEST_F(Zgcp2Client2Test, EventLoopModeSendsOneKeepaliveAfterAStall)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    PeerReceived();
    SendToClient(Answer(1, 1, 1));
    env_.RunOnce(0);
    ASSERT_EQ(zgcp2_client2_get_state(client_), ZERVA_CLIENT_STATE_CONNECTED);

    // The loop stands still for 6.5 s. The keep-alive due at 3 s is then 3.5 s late, more than a
    // whole interval. The times at 3 s and 6 s have both passed, yet one keep-alive goes out and
    // not a burst.
    env_.Advance(6 * kSecond + kSecond / 2);
    env_.RunOnce(0);
    EXPECT_EQ(PeerReceived(), std::vector<Bytes>{ClientMessage(2, 0)});
    EXPECT_NE(env_.LogText().find("keepalive transmit interval expiry was excessively delayed:3.500000 > "
                                  "3.000000. NOT firing.\n"),
              std::string::npos);
}

TEST_F(Zgcp2Client2Test, TerminatedEventLoopClientNeverReconnects)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    PeerReceived();
    zgcp2_client2_terminate(client_);
    EXPECT_EQ(PeerReceived(), std::vector<Bytes>{ClientMessage(2, 2)});
    // Well past the 3 s reconnect interval: a timer left running by the termination would have
    // sent a Connect.
    env_.RunFor(10 * kSecond);
    EXPECT_TRUE(PeerReceived().empty());
    EXPECT_EQ(zgcp2_client2_get_state(client_), ZERVA_CLIENT_STATE_DISCONNECTED);
}

TEST(Zgcp2Client2Creation, RefusesWhatCannotWork)
{
    // An environment with all members zero, so it has no event loop. That rules out the event-loop
    // mode but not a polled client, which the last creation shows with the same environment.
    hal_env no_loop{};
    EXPECT_EQ(zgcp2_client2_new(nullptr, false, ZGCP2_HEADER_VERSION_2, 1), nullptr);
    EXPECT_EQ(zgcp2_client2_new(&no_loop, true, ZGCP2_HEADER_VERSION_2, 1), nullptr);
    // Of the header versions tried here, 1 and 2 are accepted and 3 is not.
    EXPECT_EQ(zgcp2_client2_new(&no_loop, false, 3, 1), nullptr);
    zgcp2_client2* client = zgcp2_client2_new(&no_loop, false, ZGCP2_HEADER_VERSION_1, 0);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(zgcp2_client2_get_state(client), ZERVA_CLIENT_STATE_NONE);
    EXPECT_EQ(zgcp2_client2_get_socket(client), HAL_SOCKET_NONE);
    zgcp2_client2_delete(client);
    // Deleting null is allowed, which TearDown relies on when no client was made.
    zgcp2_client2_delete(nullptr);
}

}  // namespace
