// zgcp2 client and server together on 127.0.0.1, in one event loop whose
// clock the test drives: connections, requests, events, keep-alives in both
// directions, loss of either side and reconnection. Where datagrams must be
// lost, they pass through a relay between the two that can stop forwarding.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_loop_clock.h"
#include "hal_env.h"
#include "hal_event_loop.h"
#include "hal_log.h"
#include "hal_sockaddr.h"
#include "hal_socket.h"
#include "zgcp2_client.h"
#include "zgcp2_heap.h"
#include "zgcp2_message.h"
#include "zgcp2_server.h"

namespace zgcp2_end_to_end_test {

namespace {

using fake_loop_clock::kSecond;
using fake_loop_clock::ToUtime;

constexpr int64_t kStart = 7000 * kSecond;
// A polled user looks at its client at least this often.
constexpr int64_t kPolledStep = 100000;
// Equal to the lowest version in kRange, so requests with kVersion are within the server's range.
// The version tests step outside it on either side: 0x0100 is below the minimum, 0x1200 above the
// maximum.
constexpr uint16_t kVersion = 0x1000;
constexpr uint16_t kAdd = 0x110;
constexpr uint16_t kStateEvent = 0x101;
constexpr zgcp2_version_range kRange = {0x1000, 0x1100};

const zerva_instance_id kServerId = {{{0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7}}, 8600};
const zerva_instance_id kFirstId = {{{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}}, 0x1234};
const zerva_instance_id kSecondId = {{{0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}}, 0x5678};

// A flat copy of one callback's information, so a test can check it after the loop has run without
// holding on to the request or message pointers.
struct Recorded {
    uint32_t flags;
    bool has_request;
    uint16_t opcode;
    zgcp2_status status;
    uint16_t seqnum;
    uint32_t value;  // uint32 at body offset 0, when there is one
    hal_error error;
    zgcp2_client_state state;
};

// One client with its own socket and what its callback saw.
struct ClientEnd {
    zgcp2_client* client = nullptr;
    int socket = HAL_SOCKET_NONE;
    std::vector<Recorded> events;

    // The client goes before its socket, because it was initialised with that descriptor and must
    // not be left holding a closed one.
    ~ClientEnd()
    {
        zgcp2_client_delete(client);
        hal_socket_close(&socket);
    }

    // Static so that it fits the C callback type. The ClientEnd is found through the client's
    // context, which AddClient sets before it initialises the client.
    static void OnEvent(zgcp2_client* client, zgcp2_client_event_info* info)
    {
        auto* self = static_cast<ClientEnd*>(zgcp2_client_get_context(client));
        // Zeroed first, so a callback without a message records opcode, status, seqnum and value
        // as zero instead of leftovers.
        Recorded r{};
        r.flags = info->flags;
        r.has_request = info->request != nullptr;
        if (info->message != nullptr) {
            r.opcode = zgcp2_message_get_opcode(info->message);
            r.status = zgcp2_message_get_status(info->message);
            r.seqnum = zgcp2_message_get_seqnum(info->message);
            zgcp2_heap_read_uint32(info->message, 0, &r.value);
        }
        r.error = info->error;
        // The state as seen from inside the callback; State() gives the state at the time the test
        // asks.
        r.state = zgcp2_client_get_state(client);
        self->events.push_back(r);
    }

    // Counts callbacks that carry the flag, whatever other flags came with it. With a mask of
    // several bits, one shared bit is enough for a match.
    size_t Count(uint32_t flag) const
    {
        size_t count = 0;
        for (const Recorded& r : events)
            count += (r.flags & flag) != 0 ? 1 : 0;
        return count;
    }

    zgcp2_client_state State() const { return zgcp2_client_get_state(client); }

    // Takes a request from the client, fills in its message and sends it, without waiting for an
    // answer: that arrives through OnEvent once the loop has run. A null value leaves the body
    // empty. The result is the error of the first step that failed.
    hal_error Send(uint16_t version, uint16_t opcode, const uint32_t* value = nullptr)
    {
        zgcp2_client_request* request = nullptr;
        hal_error result = zgcp2_client_allocate_request(client, &request);
        if (result == HAL_ERROR_SUCCESS) {
            zgcp2_message* message = zgcp2_client_request_get_message(request);
            zgcp2_message_init_request(message, version, opcode);
            // The value goes to the start of the body, offset 0, which is where OnServerEvent and
            // OnEvent read it.
            uint16_t offset = 0;
            if (value != nullptr)
                result = zgcp2_heap_write_uint32(message, *value, &offset);
            if (result == HAL_ERROR_SUCCESS)
                result = zgcp2_client_request_send(request);
            // Reached when either the write or the send failed. The request was allocated but is
            // not on its way, so no response will end it and it has to be cancelled here.
            if (result != HAL_ERROR_SUCCESS)
                zgcp2_client_request_cancel(request);
        }
        return result;
    }
};

// Forwards datagrams between one client and the server, or drops them.
struct Relay {
    int client_side = HAL_SOCKET_NONE;  // the client's socket is connected here
    // A second socket with its own port, so that answers from the server arrive apart from the
    // client's datagrams and each direction has its own handler.
    int server_side = HAL_SOCKET_NONE;  // the server sees the relay as the client
    hal_sockaddr client_address{};
    hal_sockaddr server_address{};
    bool dropping = false;
    // Until the client has sent something, client_address is all zero and there is nowhere to
    // forward to.
    bool has_client = false;

    // Runs when the client's side is readable and empties the socket. It is non-blocking, so the
    // loop ends with the failed receive once nothing is queued.
    static void OnClientSide(uint32_t, int fd, uint32_t, void* user)
    {
        auto* relay = static_cast<Relay*>(user);
        uint8_t buffer[ZGCP2_MAX_PACKET_SIZE];
        size_t length = sizeof(buffer);
        hal_sockaddr source;
        while (hal_socket_recvfrom(fd, buffer, &length, &source) == HAL_ERROR_SUCCESS) {
            // Learnt from each datagram, even while dropping, so OnServerSide has the return
            // address as soon as forwarding resumes.
            relay->client_address = source;
            relay->has_client = true;
            // While dropping, datagrams are still read and thrown away. Left in the socket, they
            // would be delivered late when forwarding is switched on again, and the loss would
            // become a mere delay.
            if (!relay->dropping)
                hal_socket_sendto(relay->server_side, buffer, &length, &relay->server_address);
            // The length is overwritten with the size of the datagram, so it must be set back to
            // the full buffer before the next receive.
            length = sizeof(buffer);
        }
    }

    // The way back. Answers leave through client_side, because the client's socket is connected to
    // that address and a connected datagram socket takes in datagrams from its peer alone.
    static void OnServerSide(uint32_t, int fd, uint32_t, void* user)
    {
        auto* relay = static_cast<Relay*>(user);
        uint8_t buffer[ZGCP2_MAX_PACKET_SIZE];
        size_t length = sizeof(buffer);
        while (hal_socket_recv(fd, buffer, &length) == HAL_ERROR_SUCCESS) {
            if (!relay->dropping && relay->has_client)
                hal_socket_sendto(relay->client_side, buffer, &length, &relay->client_address);
            length = sizeof(buffer);
        }
    }
};

// One server callback. client_id stays zero when the event has no client, and opcode is 0 when it
// has no request.
struct ServerSeen {
    uint32_t type;
    zerva_instance_id client_id;
    uint16_t opcode;
};

// Who drives the client: the event loop it shares with the server, or the test, which calls
// zgcp2_client_process after each loop pass in Pass.
enum class Mode { EventLoop, Polled };

// googletest finds this by argument-dependent lookup and uses it to show the parameter in its
// messages.
void PrintTo(Mode mode, std::ostream* os)
{
    *os << (mode == Mode::EventLoop ? "event loop" : "polled");
}

// Owns the loop, the clock, the server and its socket, the clients and the optional relay. Tests
// call StartServer, then AddClient, and move time on with RunFor. Nothing is handled between those
// calls, since all of it runs in this one thread.
class Zgcp2EndToEndTest : public testing::Test {
protected:
    void SetUp() override
    {
        log_ = hal_log_new();
        ASSERT_NE(log_, nullptr);
        ASSERT_EQ(hal_event_loop_new(&loop_), HAL_ERROR_SUCCESS);
        // Installed before anything uses the loop, so that all its times come from clock_. Waiting
        // in the loop has to move clock_.now forward, as RunUntil has no other way to reach its
        // target.
        hal_event_loop_clock clock = fake_loop_clock::JumpingHooks(&clock_);
        ASSERT_EQ(hal_event_loop_set_clock(loop_, &clock), HAL_ERROR_SUCCESS);
        env_.log = log_;
        env_.events = loop_;
        env_.refcount = 1;
        hal_sockaddr any;
        // Port 0 lets the system choose a free port, and the address read back below is the one
        // clients connect to. Test runs side by side therefore do not compete for a port.
        hal_sockaddr_init_loopback(&any, HAL_AF_INET, 0);
        ASSERT_EQ(hal_socket_bind_datagram(&server_socket_, &any), HAL_ERROR_SUCCESS);
        ASSERT_EQ(hal_socket_set_blocking(server_socket_, 0), HAL_ERROR_SUCCESS);
        ASSERT_EQ(hal_socket_get_name(server_socket_, &server_address_), HAL_ERROR_SUCCESS);
    }

    // Users go before what they use: clients and server first, then the sockets, then the loop and
    // the log that env_ points to. The Relay object itself lives until the fixture is destroyed,
    // so the pointer the loop was given outlasts the loop.
    void TearDown() override
    {
        clients_.clear();
        zgcp2_server_delete(server_);
        if (relay_ != nullptr) {
            hal_socket_close(&relay_->client_side);
            hal_socket_close(&relay_->server_side);
        }
        hal_socket_close(&server_socket_);
        hal_event_loop_delete(loop_);
        hal_log_delete(log_);
    }

    // Builds a server on server_socket_, which belongs to the fixture. After zgcp2_server_delete
    // it can be called again to put a fresh server on the same port. Its ASSERTs return from this
    // function alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void StartServer(uint32_t client_limit = 4)
    {
        server_ = zgcp2_server_new(&env_, ZGCP2_HEADER_VERSION_2, client_limit);
        ASSERT_NE(server_, nullptr);
        zgcp2_server_set_context(server_, this);
        for (uint32_t type = 0; type < ZGCP2_SERVER_EVENT_TYPE_COUNT; ++type)
            ASSERT_EQ(zgcp2_server_set_event_cb(server_, type, OnServerEvent), HAL_ERROR_SUCCESS);
        ASSERT_EQ(zgcp2_server_set_instance_id(server_, &kServerId), HAL_ERROR_SUCCESS);
        // The tests check just before and just after this limit: at 30 s of silence the client is
        // still listed, at 32 s it is gone.
        const hal_utime timeout{31, 0};
        ASSERT_EQ(zgcp2_server_init(server_, &kRange, server_socket_, &timeout), HAL_ERROR_SUCCESS);
    }

    // The server's application: accepts Connects unless told not to, answers
    // kAdd with the request's value plus one, answers strangers "Not connected".
    static void OnServerEvent(zgcp2_server* server, zgcp2_server_event_info* info)
    {
        auto* self = static_cast<Zgcp2EndToEndTest*>(zgcp2_server_get_context(server));
        ServerSeen seen{};
        seen.type = info->type;
        // The id is copied, so it can still be compared after the server has dropped the client.
        if (info->client != nullptr)
            seen.client_id = *zgcp2_server_client_get_client_id(info->client);
        seen.opcode = info->request != nullptr ? zgcp2_message_get_opcode(info->request) : 0;
        // Recorded for all event types. Those not handled below leave the response as the server
        // prepared it, and that is how a Connect gets accepted.
        self->server_seen_.push_back(seen);
        if (info->type == ZGCP2_SERVER_EVENT_CLIENT_REQUEST && seen.opcode == kAdd) {
            uint32_t value = 0;
            uint16_t offset = 0;
            zgcp2_heap_read_uint32(info->request, 0, &value);
            zgcp2_heap_write_uint32(info->response, value + 1, &offset);
        } else if (info->type == ZGCP2_SERVER_EVENT_REQUEST) {
            // This event is for requests from senders that are not connected clients. Either the
            // prepared response is given the "Not connected" status, or it is taken out of the
            // event altogether.
            if (self->answer_strangers_)
                zgcp2_message_set_status(info->response, ZGCP2_SC_NOT_CONNECTED);
            else
                info->response = nullptr;
        }
    }

    // 0xffff stands for any opcode, so a request that really had that opcode could not be counted
    // on its own.
    size_t ServerCount(uint32_t type, uint16_t opcode = 0xffff) const
    {
        size_t count = 0;
        for (const ServerSeen& seen : server_seen_)
            count += seen.type == type && (opcode == 0xffff || seen.opcode == opcode) ? 1 : 0;
        return count;
    }

    // Returns a value, so it has to use EXPECT where other helpers use ASSERT, which works in void
    // functions only. The client is ready to send afterwards but not yet connected.
    ClientEnd* AddClient(const zerva_instance_id& id, bool connection_oriented = true, bool through_relay = false)
    {
        // Held by pointer, because the client keeps the ClientEnd's address as its context and the
        // vector may move its elements when it grows.
        clients_.push_back(std::make_unique<ClientEnd>());
        ClientEnd* end = clients_.back().get();
        end->client = zgcp2_client_new(&env_, mode_ == Mode::EventLoop ? 1 : 0, ZGCP2_HEADER_VERSION_2, 2);
        EXPECT_NE(end->client, nullptr);
        hal_sockaddr target = server_address_;
        if (through_relay)
            target = RelayAddress();
        EXPECT_EQ(hal_socket_connect_datagram(&end->socket, &target), HAL_ERROR_SUCCESS);
        EXPECT_EQ(hal_socket_set_blocking(end->socket, 0), HAL_ERROR_SUCCESS);
        // Context and callback are in place before initialisation, so a callback can find its
        // ClientEnd from the very start.
        zgcp2_client_set_context(end->client, end);
        zgcp2_client_set_event_cb(end->client, ClientEnd::OnEvent);
        EXPECT_EQ(zgcp2_client_initialise(end->client, &id, end->socket, connection_oriented ? 1 : 0, 1, nullptr),
                  HAL_ERROR_SUCCESS);
        return end;
    }

    // Takes whole seconds, unlike RunFor, which takes clock units such as 30 * kSecond. The tests
    // call it before Connect.
    void SetKeepalives(ClientEnd* end, int64_t interval_seconds, int64_t timeout_seconds)
    {
        const hal_utime interval{static_cast<int32_t>(interval_seconds), 0};
        const hal_utime timeout{static_cast<int32_t>(timeout_seconds), 0};
        ASSERT_EQ(zgcp2_client_set_keepalives(end->client, kVersion, &interval, &timeout), HAL_ERROR_SUCCESS);
    }

    // Creates the relay and returns the address the client should connect to. Use it for one
    // client per test: the loop keeps a raw pointer to the Relay, and a second call would replace
    // that object while it is still registered.
    hal_sockaddr RelayAddress()
    {
        relay_ = std::make_unique<Relay>();
        hal_sockaddr any;
        hal_sockaddr_init_loopback(&any, HAL_AF_INET, 0);
        // The same address serves both binds: with port 0, each socket gets a port of its own.
        EXPECT_EQ(hal_socket_bind_datagram(&relay_->client_side, &any), HAL_ERROR_SUCCESS);
        EXPECT_EQ(hal_socket_bind_datagram(&relay_->server_side, &any), HAL_ERROR_SUCCESS);
        hal_socket_set_blocking(relay_->client_side, 0);
        hal_socket_set_blocking(relay_->server_side, 0);
        relay_->server_address = server_address_;
        EXPECT_EQ(hal_event_loop_socket_add(loop_, relay_->client_side, HAL_SOCKET_EVENT_READ, Relay::OnClientSide,
                                            relay_.get()),
                  HAL_ERROR_SUCCESS);
        EXPECT_EQ(hal_event_loop_socket_add(loop_, relay_->server_side, HAL_SOCKET_EVENT_READ, Relay::OnServerSide,
                                            relay_.get()),
                  HAL_ERROR_SUCCESS);
        hal_sockaddr address;
        hal_socket_get_name(relay_->client_side, &address);
        return address;
    }

    // One loop pass; a polled client is then given its turn as its user's own
    // loop would.
    // Returns how many callbacks the loop ran.
    uint32_t Pass(int64_t max_wait)
    {
        hal_utime wait = ToUtime(max_wait);
        hal_event_loop_statistics statistics{};
        EXPECT_EQ(hal_event_loop_process(loop_, &wait, &statistics), HAL_ERROR_SUCCESS);
        if (mode_ == Mode::Polled) {
            for (auto& end : clients_) {
                // A client without a socket has nothing to process and is skipped. polled_result_
                // keeps the result of the last call alone, so it is meaningful with one client.
                if (zgcp2_client_get_socket(end->client) >= 0)
                    polled_result_ = zgcp2_client_process(end->client, nullptr);
            }
        }
        // Counts the loop's callbacks alone. What a polled client did in its turn is not included,
        // so a pass can return 0 although that client has just sent something.
        return statistics.total;
    }

    // Until the target time, then until the datagrams in flight have been
    // handled (the relay adds passes between the two ends).
    void RunUntil(int64_t target)
    {
        // A pass may end early because a datagram or timer came up, so the remaining wait is
        // worked out afresh each time.
        while (clock_.now < target) {
            int64_t wait = target - clock_.now;
            // The loop does not know a polled client's timers and could otherwise sleep straight
            // past the moment of its next keep-alive.
            if (mode_ == Mode::Polled && wait > kPolledStep)
                wait = kPolledStep;
            Pass(wait);
        }
        // One idle pass is not enough: a polled client may have sent something after it, which
        // shows up in the next pass. Two in a row end the loop, and 50 passes are the limit if the
        // traffic does not stop.
        int quiet = 0;
        for (int i = 0; i < 50 && quiet < 2; ++i)
            quiet = Pass(0) == 0 ? quiet + 1 : 0;
    }

    // With a duration of 0 no time is waited for; the call just handles the datagrams already
    // under way.
    void RunFor(int64_t duration) { RunUntil(clock_.now + duration); }

    // Connect and let both sides settle.
    void Connect(ClientEnd* end)
    {
        ASSERT_EQ(end->Send(kVersion, ZGCP2_OPCODE_CONNECT), HAL_ERROR_SUCCESS);
        RunFor(0);
        ASSERT_EQ(end->State(), ZGCP2_CLIENT_STATE_CONNECTED);
    }

    fake_loop_clock::Clock clock_{kStart};
    hal_logger* log_ = nullptr;
    hal_event_loop* loop_ = nullptr;
    hal_env env_{};
    // Stays EventLoop unless the Zgcp2EndToEnd fixture sets it from its parameter.
    Mode mode_ = Mode::EventLoop;
    int server_socket_ = HAL_SOCKET_NONE;
    hal_sockaddr server_address_{};
    zgcp2_server* server_ = nullptr;
    bool answer_strangers_ = false;
    std::vector<ServerSeen> server_seen_;
    std::unique_ptr<Relay> relay_;
    std::vector<std::unique_ptr<ClientEnd>> clients_;
    // Result of the latest zgcp2_client_process call; stays at success in event loop mode.
    hal_error polled_result_ = HAL_ERROR_SUCCESS;
};

class Zgcp2EndToEnd : public Zgcp2EndToEndTest, public testing::WithParamInterface<Mode> {
protected:
    void SetUp() override
    {
        Zgcp2EndToEndTest::SetUp();
        // Must be set before AddClient, which chooses the kind of client by it.
        mode_ = GetParam();
    }
};

TEST_P(Zgcp2EndToEnd, ConnectRequestsEventsAndDisconnect)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ClientEnd* end = AddClient(kFirstId);
    Connect(end);
    ASSERT_EQ(ServerCount(ZGCP2_SERVER_EVENT_CLIENT_CONNECTING), 1u);
    EXPECT_EQ(std::memcmp(&server_seen_[0].client_id, &kFirstId, sizeof(kFirstId)), 0);
    EXPECT_EQ(zgcp2_server_num_clients(server_), 1u);

    end->events.clear();
    // The last value is the largest that can be raised by one without wrapping: 0xfffffffe gives
    // 0xffffffff.
    for (uint32_t value : {0u, 41u, 0xfffffffeu}) {
        ASSERT_EQ(end->Send(kVersion, kAdd, &value), HAL_ERROR_SUCCESS);
        RunFor(0);
        ASSERT_FALSE(end->events.empty());
        const Recorded& answer = end->events.back();
        EXPECT_EQ(answer.flags, ZGCP2_CLIENT_EVENT_RESPONSE);
        EXPECT_TRUE(answer.has_request);
        EXPECT_EQ(answer.status, ZGCP2_SC_RESPONSE);
        EXPECT_EQ(answer.value, value + 1);
    }
    // Three requests, three callbacks: an answer to an ordinary request brings no separate state
    // change.
    EXPECT_EQ(end->events.size(), 3u);
    EXPECT_EQ(zgcp2_client_num_requests_pending(end->client), 0u);

    // Events from the server, numbered per client from 0.
    end->events.clear();
    zgcp2_server_client* slot = zgcp2_server_client_with_id(server_, &kFirstId);
    ASSERT_NE(slot, nullptr);
    zgcp2_message* event = zgcp2_server_get_event_buffer(server_);
    // The three events are sent before the loop runs again, from one buffer that is initialised
    // anew each time. They wait in the client's socket and must come out complete and in order.
    for (uint32_t i = 0; i < 3; ++i) {
        uint16_t offset = 0;
        zgcp2_message_init_event(event, kVersion, kStateEvent);
        zgcp2_heap_write_uint32(event, 100 + i, &offset);
        ASSERT_EQ(zgcp2_server_client_send_event(slot, event), HAL_ERROR_SUCCESS);
    }
    RunFor(0);
    ASSERT_EQ(end->events.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(end->events[i].flags, ZGCP2_CLIENT_EVENT_EVENT);
        EXPECT_EQ(end->events[i].opcode, kStateEvent);
        EXPECT_EQ(end->events[i].seqnum, i);
        EXPECT_EQ(end->events[i].value, 100 + i);
    }

    end->events.clear();
    ASSERT_EQ(end->Send(kVersion, ZGCP2_OPCODE_DISCONNECT), HAL_ERROR_SUCCESS);
    // The state changes on sending, before the server has seen anything; the answer completes the
    // change to DISCONNECTED.
    EXPECT_EQ(end->State(), ZGCP2_CLIENT_STATE_DISCONNECTING);
    RunFor(0);
    EXPECT_EQ(end->State(), ZGCP2_CLIENT_STATE_DISCONNECTED);
    EXPECT_EQ(ServerCount(ZGCP2_SERVER_EVENT_CLIENT_DISCONNECTING), 1u);
    EXPECT_EQ(zgcp2_server_num_clients(server_), 0u);
    // The state moved twice, on sending and on the answer. The second callback reports the answer
    // and the state change together.
    ASSERT_EQ(end->events.size(), 2u);
    EXPECT_EQ(end->events[1].flags, ZGCP2_CLIENT_EVENT_STATE_CHANGED | ZGCP2_CLIENT_EVENT_RESPONSE);
}

// Runs for almost ten times the 31 s timeout with no traffic but keep-alives. They must hold the
// connection on both sides without showing up in the client's callback.
TEST_P(Zgcp2EndToEnd, KeepalivesHoldTheConnectionOnBothSides)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ClientEnd* end = AddClient(kFirstId);
    SetKeepalives(end, 10, 31);
    Connect(end);
    end->events.clear();
    RunFor(300 * kSecond);
    EXPECT_EQ(end->State(), ZGCP2_CLIENT_STATE_CONNECTED);
    EXPECT_TRUE(end->events.empty());
    EXPECT_EQ(ServerCount(ZGCP2_SERVER_EVENT_CLIENT_KEEPALIVE_TIMEOUT), 0u);
    // 300 s at one keep-alive every 10 s makes 30; 29 leaves room for one that falls on the edge
    // of the period.
    EXPECT_GE(ServerCount(ZGCP2_SERVER_EVENT_CLIENT_REQUEST, ZGCP2_OPCODE_NULL), 29u);
    EXPECT_EQ(zgcp2_server_num_clients(server_), 1u);
}

TEST_P(Zgcp2EndToEnd, LossIsNoticedOnBothSidesAndTheClientConnectsAgain)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ClientEnd* end = AddClient(kFirstId, true, true);
    SetKeepalives(end, 10, 31);
    // The same client object is used each time, so a lost connection must leave nothing behind
    // that stops the next Connect or changes its timing.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        relay_->dropping = false;
        Connect(end);
        uint32_t value = 7;
        ASSERT_EQ(end->Send(kVersion, kAdd, &value), HAL_ERROR_SUCCESS);
        RunFor(0);
        // 7 comes back as 8, which shows that the relay passes both directions and gives both
        // sides a sign of life right before the cut.
        ASSERT_EQ(end->events.back().value, 8u);
        end->events.clear();
        server_seen_.clear();

        relay_->dropping = true;
        // Both timeouts are 31 s: after 30 s the client must still be connected, after 32 s both
        // sides must have given up.
        RunFor(30 * kSecond);
        EXPECT_EQ(end->State(), ZGCP2_CLIENT_STATE_CONNECTED);
        RunFor(2 * kSecond);
        EXPECT_EQ(end->State(), ZGCP2_CLIENT_STATE_DISCONNECTED);
        ASSERT_EQ(end->events.size(), 1u);
        EXPECT_EQ(end->events[0].flags, ZGCP2_CLIENT_EVENT_STATE_CHANGED | ZGCP2_CLIENT_EVENT_SERVER_LOST);
        EXPECT_EQ(end->events[0].error, HAL_ERROR_TIMEDOUT);
        EXPECT_EQ(ServerCount(ZGCP2_SERVER_EVENT_CLIENT_KEEPALIVE_TIMEOUT), 1u);
        EXPECT_EQ(zgcp2_server_num_clients(server_), 0u);
        end->events.clear();
    }
}

TEST_P(Zgcp2EndToEnd, RestartedServerIsNoticedAndJoinedAgain)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    // Makes the new server answer the keep-alives of a client it does not know, so the test covers
    // wrong answers and not mere silence.
    answer_strangers_ = true;
    ClientEnd* end = AddClient(kFirstId);
    SetKeepalives(end, 10, 31);
    Connect(end);
    end->events.clear();
    // A new server on the same port knows no clients: it answers the
    // keep-alives with "Not connected", which is no sign of life.
    ASSERT_EQ(zgcp2_server_delete(server_), HAL_ERROR_SUCCESS);
    // Cleared so that TearDown does not delete the old server again if StartServer fails.
    server_ = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartServer());
    RunFor(30 * kSecond);
    EXPECT_EQ(end->State(), ZGCP2_CLIENT_STATE_CONNECTED);
    // Keep-alives are due at 10 s and 20 s, so at least two have arrived; the one due at 30 s may
    // fall on either side of this check. They count as requests from a stranger, not from a
    // client.
    EXPECT_GE(ServerCount(ZGCP2_SERVER_EVENT_REQUEST, ZGCP2_OPCODE_NULL), 2u);
    RunFor(2 * kSecond);
    EXPECT_EQ(end->State(), ZGCP2_CLIENT_STATE_DISCONNECTED);
    ASSERT_EQ(end->Count(ZGCP2_CLIENT_EVENT_SERVER_LOST), 1u);

    Connect(end);
    EXPECT_EQ(zgcp2_server_num_clients(server_), 1u);
    end->events.clear();
    // More than three timeouts long, so the new connection must be living on its own keep-alives.
    RunFor(100 * kSecond);
    EXPECT_EQ(end->State(), ZGCP2_CLIENT_STATE_CONNECTED);
    EXPECT_TRUE(end->events.empty());
}

TEST_P(Zgcp2EndToEnd, ClosedServerPortEndsTheConnection)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ClientEnd* end = AddClient(kFirstId);
    SetKeepalives(end, 10, 31);
    Connect(end);
    end->events.clear();
    ASSERT_EQ(zgcp2_server_delete(server_), HAL_ERROR_SUCCESS);
    server_ = nullptr;
    // With the port closed, the host rejects the next datagram, and a connected datagram socket
    // reports that as a refused connection. The keep-alive due at 10 s triggers it, inside the 11
    // s run below.
    hal_socket_close(&server_socket_);
    // The next keep-alive is refused by the host, well before the timeout.
    RunFor(11 * kSecond);
    EXPECT_EQ(end->State(), ZGCP2_CLIENT_STATE_DISCONNECTED);
    ASSERT_EQ(end->events.size(), 1u);
    // No SERVER_LOST here: that flag comes with a timeout, while a refusal is told by the error
    // code.
    EXPECT_EQ(end->events[0].flags, ZGCP2_CLIENT_EVENT_STATE_CHANGED);
    EXPECT_EQ(end->events[0].error, HAL_ERROR_CONNREFUSED);
    if (mode_ == Mode::Polled) {
        EXPECT_EQ(polled_result_, HAL_ERROR_SUCCESS) << "later calls find the socket quiet again";
    }
}

TEST_P(Zgcp2EndToEnd, SilentClientIsDroppedByTheServer)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ClientEnd* end = AddClient(kFirstId);
    Connect(end);
    // Ends the client without a Disconnect reaching the server, which still lists it 30 s later.
    // The server's own timeout has to remove it.
    ASSERT_EQ(zgcp2_client_terminate(end->client), HAL_ERROR_SUCCESS);
    RunFor(30 * kSecond);
    EXPECT_EQ(zgcp2_server_num_clients(server_), 1u);
    RunFor(2 * kSecond);
    EXPECT_EQ(ServerCount(ZGCP2_SERVER_EVENT_CLIENT_KEEPALIVE_TIMEOUT), 1u);
    EXPECT_EQ(zgcp2_server_num_clients(server_), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, Zgcp2EndToEnd, testing::Values(Mode::EventLoop, Mode::Polled),
                         [](const testing::TestParamInfo<Mode>& info) {
                             // Test names may not contain spaces, so the "event loop" text from
                             // PrintTo cannot serve here.
                             return info.param == Mode::EventLoop ? std::string("EventLoop")
                                                                  : std::string("Polled");
                         });

// One refused Connect: what is sent, how many clients the server admits, and the status and error
// that must come back.
struct RefusedConnectCase {
    const char* name;
    uint16_t version;
    uint32_t client_limit;
    zgcp2_status status;
    hal_error error;
};

void PrintTo(const RefusedConnectCase& c, std::ostream* os)
{
    *os << c.name;
}

class Zgcp2EndToEndRefusedConnect : public Zgcp2EndToEndTest,
                                    public testing::WithParamInterface<RefusedConnectCase> {};

TEST_P(Zgcp2EndToEndRefusedConnect, LeavesTheClientDisconnectedWithTheReason)
{
    const RefusedConnectCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartServer(c.client_limit));
    // A limit of 1 also tells the test to fill the server: kSecondId takes the single place, so
    // the Connect from kFirstId below is one too many.
    if (c.client_limit == 1) {
        Connect(AddClient(kSecondId));
    }
    ClientEnd* end = AddClient(kFirstId);
    end->events.clear();
    // Sending succeeds even though the Connect will be refused; the refusal comes with the
    // response.
    ASSERT_EQ(end->Send(c.version, ZGCP2_OPCODE_CONNECT), HAL_ERROR_SUCCESS);
    RunFor(0);
    EXPECT_EQ(end->State(), ZGCP2_CLIENT_STATE_DISCONNECTED);
    ASSERT_EQ(end->events.size(), 2u);
    EXPECT_EQ(end->events[1].flags, ZGCP2_CLIENT_EVENT_STATE_CHANGED | ZGCP2_CLIENT_EVENT_RESPONSE);
    EXPECT_EQ(end->events[1].status, c.status);
    EXPECT_EQ(zgcp2_status_to_error(end->events[1].status), c.error);
    // The refused client must not take up a place on the server.
    EXPECT_EQ(zgcp2_server_client_with_id(server_, &kFirstId), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, Zgcp2EndToEndRefusedConnect,
                         testing::Values(RefusedConnectCase{"major version too old", 0x0100, 4,
                                                            ZGCP2_SC_VERSION_MAJOR_TOO_OLD, HAL_ERROR_VERSION},
                                         RefusedConnectCase{"server full", kVersion, 1, ZGCP2_SC_TOO_MANY_CLIENTS,
                                                            HAL_ERROR_NOBUFS}));

TEST_F(Zgcp2EndToEndTest, EventsReachEachClientWithItsOwnNumbering)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ClientEnd* first = AddClient(kFirstId);
    ClientEnd* second = AddClient(kSecondId);
    Connect(first);
    Connect(second);
    first->events.clear();
    second->events.clear();
    zgcp2_message* event = zgcp2_server_get_event_buffer(server_);
    zgcp2_message_init_event(event, kVersion, kStateEvent);
    // Two to the first client alone, then one to all but the first.
    zgcp2_server_client* first_slot = zgcp2_server_client_with_id(server_, &kFirstId);
    // The same buffer is sent three times without a new init, yet the first client must see 0 and
    // then 1. The third send leaves out the client passed as the last argument, so each client
    // gets just its own events.
    ASSERT_EQ(zgcp2_server_client_send_event(first_slot, event), HAL_ERROR_SUCCESS);
    ASSERT_EQ(zgcp2_server_client_send_event(first_slot, event), HAL_ERROR_SUCCESS);
    ASSERT_EQ(zgcp2_server_send_event(server_, event, first_slot), HAL_ERROR_SUCCESS);
    RunFor(0);
    ASSERT_EQ(first->events.size(), 2u);
    EXPECT_EQ(first->events[0].seqnum, 0);
    EXPECT_EQ(first->events[1].seqnum, 1);
    ASSERT_EQ(second->events.size(), 1u);
    EXPECT_EQ(second->events[0].flags, ZGCP2_CLIENT_EVENT_EVENT);
}

TEST_F(Zgcp2EndToEndTest, ConnectionlessClientIsServedAsAStranger)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    answer_strangers_ = true;
    // Not connection-oriented, so it may send kAdd without a Connect. The server then reports it
    // as a stranger's request, and the client's state does not change.
    ClientEnd* end = AddClient(kFirstId, false);
    uint32_t value = 5;
    ASSERT_EQ(end->Send(kVersion, kAdd, &value), HAL_ERROR_SUCCESS);
    RunFor(0);
    ASSERT_EQ(end->events.size(), 1u);
    EXPECT_EQ(end->events[0].flags, ZGCP2_CLIENT_EVENT_RESPONSE);
    EXPECT_EQ(end->events[0].status, ZGCP2_SC_NOT_CONNECTED);
    EXPECT_EQ(ServerCount(ZGCP2_SERVER_EVENT_REQUEST, kAdd), 1u);
    EXPECT_EQ(end->State(), ZGCP2_CLIENT_STATE_DISCONNECTED);
}

TEST_F(Zgcp2EndToEndTest, NewerRequestVersionIsAnsweredWithTheServersMaximum)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ClientEnd* end = AddClient(kFirstId);
    Connect(end);
    struct Seen {
        uint16_t version = 0;
    };
    // Static because the lambda below must convert to a plain function pointer and so cannot
    // capture anything. It is reset for each run, as it keeps its value when the test is repeated
    // in one process.
    static Seen seen;
    seen = Seen{};
    // Replaces ClientEnd::OnEvent, so end->events no longer grows. The message is used without a
    // null check, which relies on the answer to kAdd being the one callback that follows.
    zgcp2_client_set_event_cb(end->client, [](zgcp2_client*, zgcp2_client_event_info* info) {
        seen.version = zgcp2_message_get_version(info->message);
    });
    uint32_t value = 1;
    ASSERT_EQ(end->Send(0x1200, kAdd, &value), HAL_ERROR_SUCCESS);
    RunFor(0);
    // 0x1200 was asked for, but kRange ends at 0x1100, so the answer carries 0x1100.
    EXPECT_EQ(seen.version, kRange.max);
}

}  // namespace

}  // namespace zgcp2_end_to_end_test
