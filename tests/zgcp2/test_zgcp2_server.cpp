// The zgcp2 server driven through real UDP sockets on 127.0.0.1: hand-written
// request datagrams go in, the bytes of the answers are checked. The event
// loop runs on a test clock so that keep-alive supervision is driven without
// sleeping.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hal_env.h"
#include "hal_event_loop.h"
#include "hal_log.h"
#include "hal_socket.h"
#include "zgcp2_heap.h"
#include "zgcp2_message.h"
#include "zgcp2_server.h"

namespace zgcp2_server_test {

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the parts in order, so a datagram can be written as a ten-byte head, ten id bytes and an
// optional body. The size field is not worked out here: whoever writes the head puts the whole
// length in bytes 2 and 3, such as 0x0014 for 10 + 10 = 20 bytes.
Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes joined;
    for (const Bytes& part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// Identities as they stand in a version-2 head: process id (big-endian), then
// the eight device-id bytes.
const zerva_instance_id kServerId{{{0x5e, 0x72, 0x76, 0x00, 0x00, 0x00, 0x01, 0x12}}, 0x0203};
// The wire form of kServerId, which must be changed together with it. The struct lists the device
// bytes before the process id, while the wire has the process id first: 0x0203 becomes 02 03 ahead
// of 5e 72 and the rest.
const Bytes kServerIdBytes{0x02, 0x03, 0x5e, 0x72, 0x76, 0x00, 0x00, 0x00, 0x01, 0x12};
// The process id 0x0011 is 17 in decimal, which is how the server's log lines show it after the
// colon in a1a2a3a4a5a6a7a8:17.
const zerva_instance_id kIdA{{{0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8}}, 0x0011};
const Bytes kIdABytes{0x00, 0x11, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8};
// Differs from kIdA in both the device id and the process id, so a lookup for one cannot match the
// other by half of the id.
const zerva_instance_id kIdB{{{0xb1, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8}}, 0x0022};
const Bytes kIdBBytes{0x00, 0x22, 0xb1, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8};

// Lowest version first, then the highest. A request below the first is refused, while one above
// the second is still served but answered with the second.
constexpr zgcp2_version_range kRange{0x1000, 0x1100};
// Ten seconds. The times passed to AdvanceTo in the supervision tests are picked around this
// value, so changing it means reworking them.
constexpr hal_utime kTimeout{10, 0};
// The test clock's reading at set-up. AdvanceTo counts from here, so AdvanceTo(10) makes the loop
// see 1010 seconds.
constexpr hal_utime kStart{1000, 0};

// Head fields, 10 bytes: version, size, seqnum, opcode, status.
const Bytes kConnectA = Join({{0x10, 0x00, 0x00, 0x14, 0x00, 0x05, 0x00, 0x01, 0x00, 0x00}, kIdABytes});
// The answer repeats the request's version, seqnum and opcode, turns status 0 into 1 and carries
// the server's id in place of the client's.
const Bytes kConnectedA = Join({{0x10, 0x00, 0x00, 0x14, 0x00, 0x05, 0x00, 0x01, 0x00, 0x01}, kServerIdBytes});
// Uses seqnum 6 where client A uses 5, so an answer that went to the wrong client would not
// compare equal.
const Bytes kConnectB = Join({{0x10, 0x00, 0x00, 0x14, 0x00, 0x06, 0x00, 0x01, 0x00, 0x00}, kIdBBytes});
const Bytes kConnectedB = Join({{0x10, 0x00, 0x00, 0x14, 0x00, 0x06, 0x00, 0x01, 0x00, 0x01}, kServerIdBytes});
// A keep-alive is a request with opcode 0 and no body, 20 bytes in all.
const Bytes kKeepAliveA = Join({{0x10, 0x00, 0x00, 0x14, 0x00, 0x30, 0x00, 0x00, 0x00, 0x00}, kIdABytes});
const Bytes kKeepAliveAnswer = Join({{0x10, 0x00, 0x00, 0x14, 0x00, 0x30, 0x00, 0x00, 0x00, 0x01}, kServerIdBytes});
const Bytes kKeepAliveB = Join({{0x10, 0x00, 0x00, 0x14, 0x00, 0x31, 0x00, 0x00, 0x00, 0x00}, kIdBBytes});

// A copy of what one callback was given, taken while it runs. It has to be a copy because the
// client moves on afterwards: an accepted connect is seen here as CONNECTING, yet the client is
// CONNECTED once the pass is over.
struct Seen {
    uint32_t type;
    // Null for requests from senders that are not connected. Tests compare the pointer, and the
    // client behind it may have left its slot by then.
    zgcp2_server_client* client;
    zgcp2_server_client_state state;  // the client's state during the call
    bool has_request;
    bool has_source;
    // True when the callback was handed the server's own response buffer, which is where an
    // application writes its body or status.
    bool response_is_buffer;
    // Read through the message getter even when there is no request, as on a keep-alive timeout,
    // so it has a meaning just when has_request is true.
    uint16_t opcode;
    // Zero when the event has no source address.
    uint16_t source_port;
};

// A client-side socket with the address it was bound to. It has no destructor, so the vector may
// copy it about without closing the descriptor; TearDown does the closing.
struct Peer {
    int fd = -1;
    hal_sockaddr address{};
};

// Owns the log, the environment with its event loop, the clock, the server's socket and the peers.
// A test starts a server, sends from a peer, pumps the loop, and then compares three traces: the
// datagrams that came back, the callbacks recorded in seen_, and the log text. Everything runs on
// one thread, so nothing is served until Pump is called.
class ServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The C library allocates and grows this buffer and stores its address and length in the
        // two fields, but they are up to date only after a flush or a close.
        stream_ = open_memstream(&log_data_, &log_size_);
        ASSERT_NE(stream_, nullptr);
        log_ = hal_log_new();
        ASSERT_NE(log_, nullptr);
        hal_log_set_stream(log_, stream_);
        // The lowest level is let through because tests look for lines of ordinary progress as
        // well as for warnings. The test of filtered levels raises the threshold again.
        hal_log_set_threshold(log_, HAL_LOG_DEST_STREAM, HAL_LOGLEVEL_VERBOSE);
        // Without time stamps the text depends on what happened and not on when, so whole lines
        // can be compared.
        hal_log_set_timestamping(log_, HAL_LOG_DEST_STREAM, 0);
        ASSERT_EQ(hal_env_setup_local(&env_, log_, nullptr), HAL_ERROR_SUCCESS);
        now_ = kStart;
        // The fixture itself is the clock's user pointer, which lets the static Now reach now_ of
        // the running test.
        hal_event_loop_clock clock{&ServerTest::Now, nullptr, nullptr, this};
        // Put in place before any server exists, so every keep-alive timer of a test is armed and
        // judged on the test clock.
        ASSERT_EQ(hal_event_loop_set_clock(env_->events, &clock), HAL_ERROR_SUCCESS);
        BindUdp("127.0.0.1", &server_fd_, &server_address_);
    }

    // Takes things down in reverse order of use. The server goes first, while its socket and loop
    // still exist; the environment is released before the logger it was set up with; the logger
    // goes before the stream it writes to.
    void TearDown() override
    {
        zgcp2_server_delete(server_);
        for (Peer& peer : peers_)
            hal_socket_close(&peer.fd);
        hal_socket_close(&server_fd_);
        hal_env_release(env_);
        hal_log_delete(log_);
        // The stream is null if set-up failed on its first step, and fclose must not be given a
        // null pointer.
        if (stream_ != nullptr)
            fclose(stream_);
        // Must follow fclose, which still writes to the buffer and may move it. Freeing a null
        // pointer does nothing, so a failed set-up needs no check here.
        free(log_data_);
    }

    // The loop's source of time. It cannot fail, and it returns the same value until a test calls
    // AdvanceTo.
    static hal_error Now(void* user, hal_utime* out)
    {
        *out = static_cast<ServerTest*>(user)->now_;
        return HAL_ERROR_SUCCESS;
    }

    // Binds to port 0 so the system picks a free port, then reads the real address back into
    // bound, since tests compare it with what the server saw. A failed ASSERT marks the test as
    // failed but leaves just this function.
    static void BindUdp(const char* host, int* fd, hal_sockaddr* bound)
    {
        hal_sockaddr address{};
        ASSERT_EQ(hal_sockaddr_init(&address, HAL_AF_INET, host, 0), HAL_ERROR_SUCCESS);
        ASSERT_EQ(hal_socket_bind_datagram(fd, &address), HAL_ERROR_SUCCESS);
        // Non-blocking, so that Replies comes to an end when nothing is queued instead of waiting
        // for ever.
        ASSERT_EQ(hal_socket_set_blocking(*fd, 0), HAL_ERROR_SUCCESS);
        ASSERT_EQ(hal_socket_get_name(*fd, bound), HAL_ERROR_SUCCESS);
    }

    Peer& NewPeer(const char* host = "127.0.0.1")
    {
        peers_.emplace_back();
        Peer& peer = peers_.back();
        BindUdp(host, &peer.fd, &peer.address);
        return peer;
    }

    // A server with every callback recording, version checking and supervision.
    void StartServer(uint32_t head_version = ZGCP2_HEADER_VERSION_2, uint32_t limit = 4,
                     const zgcp2_version_range* range = &kRange, const hal_utime* timeout = &kTimeout)
    {
        server_ = zgcp2_server_new(env_, head_version, limit);
        ASSERT_NE(server_, nullptr);
        zgcp2_server_set_context(server_, this);
        // A version-1 server has no instance id and refuses one with HAL_ERROR_INVALIDSTATE, which
        // would fail the ASSERT.
        if (head_version == ZGCP2_HEADER_VERSION_2) {
            ASSERT_EQ(zgcp2_server_set_instance_id(server_, &kServerId), HAL_ERROR_SUCCESS);
        }
        // One function serves every event type, so no event a test did not expect can go
        // unnoticed. The callbacks stand before the server is attached to the socket below.
        for (uint32_t type = 0; type < ZGCP2_SERVER_EVENT_TYPE_COUNT; ++type)
            zgcp2_server_set_event_cb(server_, type, &ServerTest::OnEvent);
        // From here on the loop watches server_fd_. The descriptor still belongs to the fixture,
        // which closes it after the server is deleted. Failed ASSERTs leave only StartServer,
        // which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(zgcp2_server_init(server_, range, server_fd_, timeout), HAL_ERROR_SUCCESS);
    }

    // The server takes a plain function, so the fixture is found again through the context set in
    // StartServer. The call is recorded first and the test's own action for that type runs second.
    static void OnEvent(zgcp2_server* server, zgcp2_server_event_info* info)
    {
        ServerTest* self = static_cast<ServerTest*>(zgcp2_server_get_context(server));
        Seen seen{info->type,
                  info->client,
                  zgcp2_server_client_get_state(info->client),
                  info->request != nullptr,
                  info->source != nullptr,
                  info->response == zgcp2_server_get_response_buffer(server),
                  zgcp2_message_get_opcode(info->request),
                  info->source != nullptr ? hal_sockaddr_port(info->source) : uint16_t(0)};
        // Recorded ahead of the action, because an action may change info, for example by setting
        // the response to null, and the record should show what the server passed in.
        self->seen_.push_back(seen);
        // An empty std::function is skipped: calling one would throw through the server's code.
        if (self->actions_[info->type])
            self->actions_[info->type](info);
    }

    void Send(const Peer& peer, const Bytes& bytes)
    {
        static const uint8_t nothing = 0;  // an empty datagram still needs a buffer
        const uint8_t* data = bytes.empty() ? &nothing : bytes.data();
        // The length goes in as the number of bytes to send and comes back as the number sent, so
        // the check below catches a shortened datagram.
        size_t length = bytes.size();
        ASSERT_EQ(hal_socket_sendto(peer.fd, data, &length, &server_address_), HAL_ERROR_SUCCESS);
        ASSERT_EQ(length, bytes.size());
    }

    // One pass of the loop that does not wait: loopback datagrams are queued by
    // the time sendto returns.
    void Pump()
    {
        // A zero wait makes the loop look at timers and sockets once and return, even when nothing
        // is due.
        hal_utime no_wait = HAL_UTIME_ZERO;
        ASSERT_EQ(hal_event_loop_process(env_->events, &no_wait, nullptr), HAL_ERROR_SUCCESS);
    }

    void SendAndPump(const Peer& peer, const Bytes& bytes)
    {
        Send(peer, bytes);
        Pump();
    }

    // What the server has sent to the peer so far, in order.
    std::vector<Bytes> Replies(const Peer& peer)
    {
        // Reading takes the datagrams off the socket, so a second call returns just what came
        // since the first. Tests also call it without using the result, to throw away answers they
        // do not care about.
        std::vector<Bytes> replies;
        for (;;) {
            // One byte more than the largest packet, so that an answer that is too long shows its
            // excess instead of being cut to a valid length.
            Bytes buffer(ZGCP2_MAX_PACKET_SIZE + 1);
            size_t length = buffer.size();
            // Any failure ends the loop. The usual one is the non-blocking socket having nothing
            // more to read.
            if (hal_socket_recv(peer.fd, buffer.data(), &length) != HAL_ERROR_SUCCESS)
                break;
            buffer.resize(length);
            replies.push_back(buffer);
        }
        return replies;
    }

    // Sets the time as an offset from kStart, not from the current reading: AdvanceTo(8) followed
    // by AdvanceTo(17, 900000) ends at 17.9 seconds, not at 25.9. Timers do not run until the next
    // Pump.
    void AdvanceTo(int32_t seconds, int32_t microseconds = 0)
    {
        now_ = hal_utime{kStart.seconds + seconds, microseconds};
        hal_utime_normalise(&now_);
    }

    // Returns the whole log since set-up. The flush is what brings log_data_ and log_size_ up to
    // date; without it the latest lines could be missing or the pointer stale.
    std::string Log()
    {
        fflush(stream_);
        return std::string(log_data_, log_size_);
    }

    // Reduces the records to their types in the order of the calls, so one comparison checks the
    // number, kind and order of events.
    std::vector<uint32_t> SeenTypes() const
    {
        std::vector<uint32_t> types;
        for (const Seen& seen : seen_)
            types.push_back(seen.type);
        return types;
    }

    // Connects a peer and checks that exactly one answer came, so older answers must have been
    // read before. It uses EXPECT because ASSERT cannot be used in a function that returns a
    // value; after a failure the result may be null.
    zgcp2_server_client* Connect(const Peer& peer, const Bytes& connect, const Bytes& connected)
    {
        SendAndPump(peer, connect);
        EXPECT_EQ(Replies(peer), std::vector<Bytes>{connected});
        // Looked up by address rather than by id, since two clients may hold the same id from
        // different addresses.
        zgcp2_server_client* client = zgcp2_server_client_with_address(server_, &peer.address);
        EXPECT_NE(client, nullptr);
        EXPECT_EQ(zgcp2_server_client_get_state(client), ZGCP2_SERVER_CLIENT_STATE_CONNECTED);
        // Forgets the connect event, and any earlier ones, so that the test's later checks count
        // just what follows.
        seen_.clear();
        return client;
    }

    FILE* stream_ = nullptr;
    char* log_data_ = nullptr;
    size_t log_size_ = 0;
    hal_logger* log_ = nullptr;
    hal_env* env_ = nullptr;
    hal_utime now_{};
    // Owned by the fixture even while a server uses it, which lets tests terminate a server and
    // start it again on the same socket.
    int server_fd_ = -1;
    hal_sockaddr server_address_{};
    // A test that deletes the server itself must set this to null, or TearDown would delete it a
    // second time.
    zgcp2_server* server_ = nullptr;
    std::vector<Peer> peers_ = std::vector<Peer>();
    std::vector<Seen> seen_;
    // Indexed by event type. An empty entry means the event is recorded and nothing else is done.
    std::function<void(zgcp2_server_event_info*)> actions_[ZGCP2_SERVER_EVENT_TYPE_COUNT];

public:
    // Tests keep several Peer references at once, and growth of the vector would leave them
    // dangling. Up to eight peers stay in place; a test that needs more may not use a reference
    // after the next NewPeer.
    ServerTest() { peers_.reserve(8); }
};

// Uses the library's own formatting, so the expected log lines follow it. The result is copied
// into a string before the local buffer goes away.
std::string AddressText(const hal_sockaddr& address)
{
    char text[128];
    return hal_sockaddr_to_string(&address, text, sizeof(text));
}

// --- Checks of every received datagram ----------------------------------------------

struct ReceiveCase {
    const char* name;
    // The server's version range for this case. Most rows use kRange; the minor-version row needs
    // a higher minimum.
    zgcp2_version_range range;
    Bytes datagram;
    std::optional<Bytes> reply;  // none: nothing is sent back
    // When true, exactly one REQUEST event without a client is expected; when false, no callback
    // at all.
    bool reaches_application;
    const char* log_line;  // part of the line written, before the source address
};

// GoogleTest finds this overload by argument type and prints the case's name instead of a dump of
// the struct's bytes.
void PrintTo(const ReceiveCase& c, std::ostream* os) { *os << c.name; }

// Pads with zero bytes up to total and leaves the size field alone, so the two can be made to
// differ: a 20-byte head saying 0x32 = 50, padded to 40, gives a datagram shorter than it claims.
Bytes Sized(Bytes head, size_t total)
{
    head.resize(total, 0x00);
    return head;
}

// Datagrams shorter than the 20-byte head, or with a status other than 0, are dropped in silence.
// The rest get an answer with their own seqnum and opcode. Size is judged before version: 0x4001 =
// 16385 is one more than a packet and gives 0x21, and a size unlike the datagram's gives 0x22,
// even under version 0x0100. With the size right, 0x0100 against a minimum of 0x1000 gives 0x14,
// and 0x1050 against 0x1100 gives 0x16.
const ReceiveCase kReceiveCases[] = {
    {"one_byte_short_of_a_head", kRange,
     Bytes{0x10, 0x00, 0x00, 0x13, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x11, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6,
           0xa7},
     std::nullopt, false, "zgcp2_server_process_socket: Message too small (size=19 source="},
    {"status_of_a_response", kRange, Join({{0x10, 0x00, 0x00, 0x14, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01}, kIdABytes}),
     std::nullopt, false, "zgcp2_server_process_socket: Invalid status 0x0001 (size=20 source="},
    {"status_of_an_event", kRange, Join({{0x10, 0x00, 0x00, 0x14, 0x00, 0x01, 0x01, 0x00, 0x00, 0x02}, kIdABytes}),
     std::nullopt, false, "zgcp2_server_process_socket: Invalid status 0x0002 (size=20 source="},
    {"size_field_above_a_packet", kRange,
     Join({{0x10, 0x00, 0x40, 0x01, 0x00, 0x07, 0x01, 0x00, 0x00, 0x00}, kIdABytes}),
     Join({{0x10, 0x00, 0x00, 0x14, 0x00, 0x07, 0x01, 0x00, 0x00, 0x21}, kServerIdBytes}), false,
     "sending response with 20 bytes to address"},
    {"size_field_smaller_than_datagram", kRange,
     Sized(Join({{0x10, 0x00, 0x00, 0x1e, 0x00, 0x08, 0x01, 0x00, 0x00, 0x00}, kIdABytes}), 40),
     Join({{0x10, 0x00, 0x00, 0x14, 0x00, 0x08, 0x01, 0x00, 0x00, 0x22}, kServerIdBytes}), false,
     "Read message (size=40 source="},
    {"size_field_larger_than_datagram", kRange,
     Sized(Join({{0x10, 0x00, 0x00, 0x32, 0x00, 0x09, 0x01, 0x00, 0x00, 0x00}, kIdABytes}), 40),
     Join({{0x10, 0x00, 0x00, 0x14, 0x00, 0x09, 0x01, 0x00, 0x00, 0x22}, kServerIdBytes}), false,
     "Read message (size=40 source="},
    {"wrong_size_wins_over_old_version", kRange,
     Sized(Join({{0x01, 0x00, 0x00, 0x32, 0x00, 0x0a, 0x01, 0x00, 0x00, 0x00}, kIdABytes}), 40),
     Join({{0x01, 0x00, 0x00, 0x14, 0x00, 0x0a, 0x01, 0x00, 0x00, 0x22}, kServerIdBytes}), false,
     "Read message (size=40 source="},
    {"too_large_wins_over_old_version", kRange,
     Join({{0x01, 0x00, 0x40, 0x01, 0x00, 0x0b, 0x01, 0x00, 0x00, 0x00}, kIdABytes}),
     Join({{0x01, 0x00, 0x00, 0x14, 0x00, 0x0b, 0x01, 0x00, 0x00, 0x21}, kServerIdBytes}), false,
     "Read message (size=20 source="},
    {"major_version_below_minimum", kRange,
     Join({{0x01, 0x00, 0x00, 0x14, 0x00, 0x0c, 0x01, 0x00, 0x00, 0x00}, kIdABytes}),
     Join({{0x01, 0x00, 0x00, 0x14, 0x00, 0x0c, 0x01, 0x00, 0x00, 0x14}, kServerIdBytes}), false,
     "Read message (size=20 source="},
    {"minor_version_below_minimum", {0x1100, 0x1200},
     Join({{0x10, 0x50, 0x00, 0x14, 0x00, 0x0d, 0x01, 0x00, 0x00, 0x00}, kIdABytes}),
     Join({{0x10, 0x50, 0x00, 0x14, 0x00, 0x0d, 0x01, 0x00, 0x00, 0x16}, kServerIdBytes}), false,
     "Read message (size=20 source="},
    {"valid_request_is_served", kRange,
     Sized(Join({{0x10, 0x00, 0x00, 0x28, 0x00, 0x0e, 0x01, 0x23, 0x00, 0x00}, kIdABytes}), 40),
     Join({{0x10, 0x00, 0x00, 0x14, 0x00, 0x0e, 0x01, 0x23, 0x00, 0x01}, kServerIdBytes}), true,
     "Read message (size=40 source="},
    {"version_above_maximum_is_answered_with_maximum", kRange,
     Join({{0x12, 0x00, 0x00, 0x14, 0x00, 0x0f, 0x01, 0x23, 0x00, 0x00}, kIdABytes}),
     Join({{0x11, 0x00, 0x00, 0x14, 0x00, 0x0f, 0x01, 0x23, 0x00, 0x01}, kServerIdBytes}), true,
     "Read message (size=20 source="},
    // More than a packet arrives cut to one; its size field still gives it away.
    {"datagram_longer_than_a_packet", kRange,
     Sized(Join({{0x10, 0x00, 0x4e, 0x20, 0x00, 0x10, 0x01, 0x23, 0x00, 0x00}, kIdABytes}), 20000),
     Join({{0x10, 0x00, 0x00, 0x14, 0x00, 0x10, 0x01, 0x23, 0x00, 0x21}, kServerIdBytes}), false,
     "Read message (size=16384 source="},
};

class ServerReceiveChecks : public ServerTest, public testing::WithParamInterface<ReceiveCase> {};

// Runs one row of the table through a fresh server and checks the answer, the callbacks and the
// log line together, so a datagram that is refused on the wire but still handed to the application
// would be caught.
TEST_P(ServerReceiveChecks, AnswersOrDropsBeforeTheApplication)
{
    const ReceiveCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartServer(ZGCP2_HEADER_VERSION_2, 4, &c.range));
    Peer& peer = NewPeer();
    SendAndPump(peer, c.datagram);

    // Stays empty for a row without a reply, so the comparison then demands silence.
    std::vector<Bytes> expected;
    if (c.reply.has_value())
        expected.push_back(*c.reply);
    EXPECT_EQ(Replies(peer), expected);
    EXPECT_EQ(seen_.size(), c.reaches_application ? 1u : 0u);
    if (c.reaches_application) {
        EXPECT_EQ(seen_[0].type, ZGCP2_SERVER_EVENT_REQUEST);
        // The sender never connected, so even a request that is served has no client.
        EXPECT_EQ(seen_[0].client, nullptr);
    }
    EXPECT_NE(Log().find(c.log_line), std::string::npos) << Log();
    // Being served as a stranger does not take a slot, and neither does a refused datagram.
    EXPECT_EQ(zgcp2_server_num_clients(server_), 0u);
}

// The row names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Datagrams, ServerReceiveChecks, testing::ValuesIn(kReceiveCases),
                         [](const testing::TestParamInfo<ReceiveCase>& info) { return std::string(info.param.name); });

// Compares the line to its end, including the address and the closing bracket, where the table
// above stops at "source=" because the port differs from run to run.
TEST_F(ServerTest, DroppedDatagramsNameTheirSourceInTheLog)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    Peer& peer = NewPeer();
    SendAndPump(peer, Bytes{0x10, 0x00, 0x00, 0x0a});
    std::string expected =
        "zgcp2_server_process_socket: Message too small (size=4 source=" + AddressText(peer.address) + ")\n";
    EXPECT_NE(Log().find(expected), std::string::npos) << Log();
    EXPECT_TRUE(Replies(peer).empty());
}

// A null range turns the version check off. Version 0x0100, which the table shows refused with
// 0x14 under kRange, is served here and comes back unchanged instead of being fitted to a maximum.
TEST_F(ServerTest, WithoutVersionCheckingAnyVersionIsServedWithItsOwn)
{
    ASSERT_NO_FATAL_FAILURE(StartServer(ZGCP2_HEADER_VERSION_2, 4, nullptr));
    Peer& peer = NewPeer();
    SendAndPump(peer, Join({{0x01, 0x00, 0x00, 0x14, 0x00, 0x01, 0x01, 0x23, 0x00, 0x00}, kIdABytes}));
    EXPECT_EQ(Replies(peer),
              std::vector<Bytes>{Join({{0x01, 0x00, 0x00, 0x14, 0x00, 0x01, 0x01, 0x23, 0x00, 0x01}, kServerIdBytes})});
}

TEST_F(ServerTest, ServingGoesOnAfterEveryKindOfFault)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    Peer& peer = NewPeer();
    // An empty datagram, a single byte, a head with every field at 0xff, and a connect and a
    // disconnect whose size field says 3 although 20 bytes arrive.
    const Bytes faults[] = {
        Bytes{},
        Bytes{0xff},
        Join({{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, kIdABytes}),
        Join({{0x10, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00}, kIdABytes}),
        Join({{0x10, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00}, kIdABytes}),
    };
    for (const Bytes& fault : faults)
        SendAndPump(peer, fault);
    // Some of the faults are answered. Those answers must be taken off the socket first, because
    // Connect expects to find exactly one.
    Replies(peer);
    seen_.clear();
    Connect(peer, kConnectA, kConnectedA);
    EXPECT_EQ(zgcp2_server_num_clients(server_), 1u);
}

// --- Remote access -----------------------------------------------------------------------

struct RemoteCase {
    const char* name;
    const char* host;
    // Zero for off and one for on. A new server starts with it on, so the test sets it in either
    // case.
    uint32_t remote_access;
    bool served;
};

void PrintTo(const RemoteCase& c, std::ostream* os) { *os << c.name; }

class ServerRemoteAccess : public ServerTest, public testing::WithParamInterface<RemoteCase> {};

TEST_P(ServerRemoteAccess, OnlyTheLoopbackAddressIsServedWhenOff)
{
    const RemoteCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_EQ(zgcp2_server_set_remote_access_enabled(server_, c.remote_access), HAL_ERROR_SUCCESS);
    Peer& peer = NewPeer(c.host);
    SendAndPump(peer, Join({{0x10, 0x00, 0x00, 0x14, 0x00, 0x01, 0x01, 0x23, 0x00, 0x00}, kIdABytes}));
    std::vector<Bytes> expected;
    if (c.served)
        expected.push_back(Join({{0x10, 0x00, 0x00, 0x14, 0x00, 0x01, 0x01, 0x23, 0x00, 0x01}, kServerIdBytes}));
    EXPECT_EQ(Replies(peer), expected);
    EXPECT_EQ(seen_.size(), c.served ? 1u : 0u);
    // Built from the peer's real address and compared letter for letter with the server's line, so
    // the two texts must be changed together.
    std::string discarded = "zgcp2_server_process_socket: Discarding on-local message from address " +
                            AddressText(peer.address) + "!\n";
    // The line must be there when the datagram was discarded and must be missing when it was
    // served, so one comparison covers both directions.
    EXPECT_EQ(Log().find(discarded) != std::string::npos, !c.served) << Log();
}

INSTANTIATE_TEST_SUITE_P(Sources, ServerRemoteAccess,
                         testing::Values(RemoteCase{"loopback_while_off", "127.0.0.1", 0, true},
                                         RemoteCase{"other_loopback_host_while_off", "127.0.0.2", 0, false},
                                         RemoteCase{"other_loopback_host_while_on", "127.0.0.2", 1, true}),
                         [](const testing::TestParamInfo<RemoteCase>& info) { return std::string(info.param.name); });

// --- Connect -------------------------------------------------------------------------------

TEST_F(ServerTest, ConnectIsAnsweredAndTheClientTakesTheFirstSlot)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    Peer& peer = NewPeer();
    // The application adds a body to the accepting answer. Offset 0 is the start of the body, and
    // "abc" takes four bytes with its closing zero, so the answer's size grows from 20 to 24 =
    // 0x18.
    actions_[ZGCP2_SERVER_EVENT_CLIENT_CONNECTING] = [](zgcp2_server_event_info* info) {
        uint16_t offset = 0;
        EXPECT_EQ(zgcp2_heap_write_str(info->response, "abc", &offset), HAL_ERROR_SUCCESS);
    };
    SendAndPump(peer, kConnectA);

    Bytes expected = Join({{0x10, 0x00, 0x00, 0x18, 0x00, 0x05, 0x00, 0x01, 0x00, 0x01}, kServerIdBytes,
                           {0x61, 0x62, 0x63, 0x00}});
    EXPECT_EQ(Replies(peer), std::vector<Bytes>{expected});
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].type, ZGCP2_SERVER_EVENT_CLIENT_CONNECTING);
    // The callback runs before the client is accepted. The same client reads CONNECTED further
    // down, once the answer has gone out.
    EXPECT_EQ(seen_[0].state, ZGCP2_SERVER_CLIENT_STATE_CONNECTING);
    EXPECT_TRUE(seen_[0].has_request && seen_[0].has_source && seen_[0].response_is_buffer);
    EXPECT_EQ(seen_[0].source_port, hal_sockaddr_port(&peer.address));

    zgcp2_server_client* client = zgcp2_server_client_with_id(server_, &kIdA);
    ASSERT_EQ(client, seen_[0].client);
    EXPECT_EQ(zgcp2_server_client_get_server(client), server_);
    EXPECT_EQ(zgcp2_server_client_get_index(client), 0u);
    EXPECT_EQ(zgcp2_server_client_get_state(client), ZGCP2_SERVER_CLIENT_STATE_CONNECTED);
    // The client keeps the version its connect came with.
    EXPECT_EQ(zgcp2_server_client_get_version(client), 0x1000);
    EXPECT_EQ(std::memcmp(zgcp2_server_client_get_client_id(client), &kIdA, sizeof(kIdA)), 0);
    EXPECT_TRUE(hal_sockaddr_equal(zgcp2_server_client_get_address(client), &peer.address));
    EXPECT_EQ(zgcp2_server_num_clients(server_), 1u);
    EXPECT_NE(Log().find("zgcp2_server_handle_connect: creating new client for client_id a1a2a3a4a5a6a7a8:17\n"),
              std::string::npos)
        << Log();
}

// The application refuses by putting another status into the response. The answer carries that
// status, the slot is free again, and no DISCONNECTING event follows, so an application must not
// count on one after its own refusal.
TEST_F(ServerTest, RefusedConnectIsAnsweredWithTheRefusalAndFreesTheSlot)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    Peer& peer = NewPeer();
    actions_[ZGCP2_SERVER_EVENT_CLIENT_CONNECTING] = [](zgcp2_server_event_info* info) {
        zgcp2_message_set_status(info->response, 0x0101);
    };
    SendAndPump(peer, kConnectA);
    EXPECT_EQ(Replies(peer), std::vector<Bytes>{Join(
                                 {{0x10, 0x00, 0x00, 0x14, 0x00, 0x05, 0x00, 0x01, 0x01, 0x01}, kServerIdBytes})});
    EXPECT_EQ(zgcp2_server_num_clients(server_), 0u);
    EXPECT_EQ(zgcp2_server_client_with_id(server_, &kIdA), nullptr);
    EXPECT_NE(Log().find("zgcp2_server_handle_connect: connection rejected by host application (response "
                         "status=0x0101)\n"),
              std::string::npos)
        << Log();
    // No supervision was left behind for the refused client.
    AdvanceTo(60);
    // Sixty seconds is far beyond the ten-second timeout, so a timer left armed for the refused
    // client would have shown itself here.
    Pump();
    EXPECT_EQ(SeenTypes(), std::vector<uint32_t>{ZGCP2_SERVER_EVENT_CLIENT_CONNECTING});
}

// With one slot taken, the second connect is answered with status 0x82 and the application is not
// asked at all. The client already there keeps its slot and state.
TEST_F(ServerTest, ConnectToAFullTableIsAnsweredTooManyClients)
{
    ASSERT_NO_FATAL_FAILURE(StartServer(ZGCP2_HEADER_VERSION_2, 1));
    Peer& a = NewPeer();
    Peer& b = NewPeer();
    zgcp2_server_client* first = Connect(a, kConnectA, kConnectedA);
    SendAndPump(b, kConnectB);
    EXPECT_EQ(Replies(b), std::vector<Bytes>{Join(
                              {{0x10, 0x00, 0x00, 0x14, 0x00, 0x06, 0x00, 0x01, 0x00, 0x82}, kServerIdBytes})});
    EXPECT_TRUE(seen_.empty());
    EXPECT_EQ(zgcp2_server_num_clients(server_), 1u);
    EXPECT_EQ(zgcp2_server_client_with_id(server_, &kIdA), first);
    EXPECT_EQ(zgcp2_server_client_get_state(first), ZGCP2_SERVER_CLIENT_STATE_CONNECTED);
    EXPECT_EQ(zgcp2_server_client_with_id(server_, &kIdB), nullptr);
    EXPECT_NE(Log().find("zgcp2_server_handle_connect: finished (TOO_MANY_CLIENTS)\n"), std::string::npos);
}

// A connect repeated from the same address with the same id, as after a lost answer, is accepted
// again but keeps the slot and the context set on it. The broadcast afterwards shows there is
// still one entry for the peer: two would deliver the event twice.
TEST_F(ServerTest, RepeatedConnectKeepsTheSlotAndEventsArriveOnce)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    Peer& peer = NewPeer();
    zgcp2_server_client* client = Connect(peer, kConnectA, kConnectedA);
    // Any pointer would do as the context; it is compared and never followed.
    zgcp2_server_client_set_context(client, &peer);
    SendAndPump(peer, kConnectA);
    EXPECT_EQ(Replies(peer), std::vector<Bytes>{kConnectedA});
    EXPECT_EQ(zgcp2_server_client_with_id(server_, &kIdA), client);
    EXPECT_EQ(zgcp2_server_num_clients(server_), 1u);
    EXPECT_EQ(zgcp2_server_client_get_context(client), &peer);

    zgcp2_message* event = zgcp2_server_get_event_buffer(server_);
    ASSERT_EQ(zgcp2_message_init_event(event, 0x1000, 0x0130), HAL_ERROR_SUCCESS);
    // Null for the excepted client means the event goes to all connected clients.
    ASSERT_EQ(zgcp2_server_send_event(server_, event, nullptr), HAL_ERROR_SUCCESS);
    EXPECT_EQ(Replies(peer), std::vector<Bytes>{Join(
                                 {{0x10, 0x00, 0x00, 0x14, 0x00, 0x00, 0x01, 0x30, 0x00, 0x02}, kServerIdBytes})});
}

// A client is known by id and address together. The same id from a second socket gets a slot of
// its own, at index 1, and the first client keeps its address, so its events cannot be drawn away.
TEST_F(ServerTest, ConnectWithAKnownIdFromAnotherAddressDoesNotTakeOverTheSlot)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    Peer& owner = NewPeer();
    Peer& other = NewPeer();
    zgcp2_server_client* client = Connect(owner, kConnectA, kConnectedA);
    SendAndPump(other, kConnectA);
    EXPECT_EQ(Replies(other), std::vector<Bytes>{kConnectedA});
    EXPECT_EQ(zgcp2_server_num_clients(server_), 2u);
    EXPECT_TRUE(hal_sockaddr_equal(zgcp2_server_client_get_address(client), &owner.address));
    // The id now fits two clients, so the second one has to be found by its address.
    zgcp2_server_client* second = zgcp2_server_client_with_address(server_, &other.address);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, client);
    EXPECT_EQ(zgcp2_server_client_get_index(second), 1u);
}

// A local datagram socket whose path is gone makes the accepting response fail.
TEST_F(ServerTest, ConnectWhoseAnswerCannotBeSentIsTurnedBack)
{
    char server_path[64];
    char client_path[64];
    ASSERT_EQ(hal_get_unique_unix_path(server_path, sizeof(server_path)), HAL_ERROR_SUCCESS);
    ASSERT_EQ(hal_get_unique_unix_path(client_path, sizeof(client_path)), HAL_ERROR_SUCCESS);
    hal_sockaddr server_address{};
    hal_sockaddr client_address{};
    ASSERT_EQ(hal_sockaddr_init_unix(&server_address, server_path), HAL_ERROR_SUCCESS);
    ASSERT_EQ(hal_sockaddr_init_unix(&client_address, client_path), HAL_ERROR_SUCCESS);
    int local_server = -1;
    int local_client = -1;
    ASSERT_EQ(hal_socket_bind_datagram(&local_server, &server_address), HAL_ERROR_SUCCESS);
    ASSERT_EQ(hal_socket_set_blocking(local_server, 0), HAL_ERROR_SUCCESS);
    ASSERT_EQ(hal_socket_bind_datagram(&local_client, &client_address), HAL_ERROR_SUCCESS);

    // Set up by hand because StartServer always uses the fixture's UDP socket. A UDP send to a
    // closed port usually succeeds, whereas a Unix socket whose path is gone makes the send itself
    // fail.
    server_ = zgcp2_server_new(env_, ZGCP2_HEADER_VERSION_2, 2);
    ASSERT_NE(server_, nullptr);
    zgcp2_server_set_context(server_, this);
    for (uint32_t type = 0; type < ZGCP2_SERVER_EVENT_TYPE_COUNT; ++type)
        zgcp2_server_set_event_cb(server_, type, &ServerTest::OnEvent);
    ASSERT_EQ(zgcp2_server_init(server_, &kRange, local_server, &kTimeout), HAL_ERROR_SUCCESS);

    size_t length = kConnectA.size();
    ASSERT_EQ(hal_socket_sendto(local_client, kConnectA.data(), &length, &server_address), HAL_ERROR_SUCCESS);
    // The connect is already queued at the server by now. Closing the socket and removing its path
    // leaves the answer with nowhere to go.
    hal_socket_close(&local_client);
    unlink(client_path);
    Pump();

    // The application has already accepted in its CONNECTING callback, so it is told DISCONNECTING
    // for the same client and can give back what it set up. The slot is then free.
    EXPECT_EQ(SeenTypes(),
              (std::vector<uint32_t>{ZGCP2_SERVER_EVENT_CLIENT_CONNECTING, ZGCP2_SERVER_EVENT_CLIENT_DISCONNECTING}));
    ASSERT_EQ(seen_.size(), 2u);
    EXPECT_EQ(seen_[1].client, seen_[0].client);
    EXPECT_TRUE(seen_[1].has_request && seen_[1].has_source && seen_[1].response_is_buffer);
    EXPECT_EQ(zgcp2_server_num_clients(server_), 0u);
    EXPECT_NE(Log().find("zgcp2_server_handle_connect: finished (error sending response: "), std::string::npos)
        << Log();

    // The server uses the local socket, so it has to go before that socket is closed below. The
    // null keeps TearDown from deleting it again.
    zgcp2_server_delete(server_);
    server_ = nullptr;
    hal_socket_close(&local_server);
    // Closing a Unix socket leaves its file behind, so the path is removed by hand.
    unlink(server_path);
}

// --- Disconnect ------------------------------------------------------------------------------

TEST_F(ServerTest, DisconnectIsAnsweredWithSuccessWhateverTheApplicationSays)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    Peer& peer = NewPeer();
    Connect(peer, kConnectA, kConnectedA);
    // Unlike on connect, a status set here has no effect: the answer still carries 0x0001, because
    // a client cannot be kept from leaving.
    actions_[ZGCP2_SERVER_EVENT_CLIENT_DISCONNECTING] = [](zgcp2_server_event_info* info) {
        zgcp2_message_set_status(info->response, 0x0105);
    };
    SendAndPump(peer, Join({{0x10, 0x00, 0x00, 0x14, 0x00, 0x09, 0x00, 0x02, 0x00, 0x00}, kIdABytes}));
    EXPECT_EQ(Replies(peer), std::vector<Bytes>{Join(
                                 {{0x10, 0x00, 0x00, 0x14, 0x00, 0x09, 0x00, 0x02, 0x00, 0x01}, kServerIdBytes})});
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].type, ZGCP2_SERVER_EVENT_CLIENT_DISCONNECTING);
    // During the callback the client is DISCONNECTED and can still be looked at; its slot is freed
    // after the callback returns.
    EXPECT_EQ(seen_[0].state, ZGCP2_SERVER_CLIENT_STATE_DISCONNECTED);
    EXPECT_TRUE(seen_[0].has_request && seen_[0].has_source && seen_[0].response_is_buffer);
    EXPECT_EQ(zgcp2_server_num_clients(server_), 0u);
    EXPECT_NE(Log().find("zgcp2_server_handle_disconnect: finished (disconnected)\n"), std::string::npos);
    // The keep-alive timer went with the client.
    AdvanceTo(60);
    Pump();
    // Still the one DISCONNECTING event, so no timeout was reported for a client that had already
    // left.
    EXPECT_EQ(seen_.size(), 1u);
}

struct UnknownDisconnectCase {
    const char* name;
    bool connect_owner;  // the id is connected, but from another address
};

void PrintTo(const UnknownDisconnectCase& c, std::ostream* os) { *os << c.name; }

class ServerUnknownDisconnect : public ServerTest, public testing::WithParamInterface<UnknownDisconnectCase> {};

// A disconnect must match a client by address as well as by id. Otherwise it is logged and
// dropped, without an answer to the sender, a word to the owner or a callback.
TEST_P(ServerUnknownDisconnect, GetsNoAnswerAndChangesNothing)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    Peer& owner = NewPeer();
    Peer& sender = NewPeer();
    zgcp2_server_client* client = nullptr;
    if (GetParam().connect_owner)
        client = Connect(owner, kConnectA, kConnectedA);
    SendAndPump(sender, Join({{0x10, 0x00, 0x00, 0x14, 0x00, 0x09, 0x00, 0x02, 0x00, 0x00}, kIdABytes}));
    EXPECT_TRUE(Replies(sender).empty());
    EXPECT_TRUE(Replies(owner).empty());
    EXPECT_TRUE(seen_.empty());
    EXPECT_NE(Log().find("zgcp2_server_handle_disconnect: finished (unknown client)\n"), std::string::npos);
    if (client != nullptr) {
        EXPECT_EQ(zgcp2_server_client_get_state(client), ZGCP2_SERVER_CLIENT_STATE_CONNECTED);
        EXPECT_TRUE(hal_sockaddr_equal(zgcp2_server_client_get_address(client), &owner.address));
    }
}

INSTANTIATE_TEST_SUITE_P(Senders, ServerUnknownDisconnect,
                         testing::Values(UnknownDisconnectCase{"id_never_connected", false},
                                         UnknownDisconnectCase{"known_id_from_another_address", true}),
                         [](const testing::TestParamInfo<UnknownDisconnectCase>& info) {
                             return std::string(info.param.name);
                         });

// A version-1 head has no id: clients are known by their address alone.
TEST_F(ServerTest, HeadVersionOneFindsClientsByAddress)
{
    ASSERT_NO_FATAL_FAILURE(StartServer(ZGCP2_HEADER_VERSION_1));
    Peer& a = NewPeer();
    Peer& b = NewPeer();
    // A version-1 datagram is the ten-byte head alone, so its size field is 0x0a.
    SendAndPump(a, Bytes{0x10, 0x00, 0x00, 0x0a, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00});
    SendAndPump(b, Bytes{0x10, 0x00, 0x00, 0x0a, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00});
    EXPECT_EQ(Replies(a), (std::vector<Bytes>{Bytes{0x10, 0x00, 0x00, 0x0a, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01}}));
    EXPECT_EQ(Replies(b), (std::vector<Bytes>{Bytes{0x10, 0x00, 0x00, 0x0a, 0x00, 0x02, 0x00, 0x01, 0x00, 0x01}}));
    zgcp2_server_client* client_a = zgcp2_server_client_with_address(server_, &a.address);
    zgcp2_server_client* client_b = zgcp2_server_client_with_address(server_, &b.address);
    ASSERT_NE(client_a, nullptr);
    ASSERT_NE(client_b, nullptr);
    // With no id to show, the log names the client by its address.
    EXPECT_NE(Log().find("zgcp2_server_handle_connect: creating new client for client_id at " +
                         AddressText(a.address) + "\n"),
              std::string::npos);

    // The body of a version-1 request sits where a version-2 id would be: it
    // must not decide which client disconnects.
    seen_.clear();
    // Twelve bytes: the head and two zero body bytes.
    SendAndPump(b, Bytes{0x10, 0x00, 0x00, 0x0c, 0x00, 0x03, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(Replies(b), (std::vector<Bytes>{Bytes{0x10, 0x00, 0x00, 0x0a, 0x00, 0x03, 0x00, 0x02, 0x00, 0x01}}));
    EXPECT_EQ(SeenTypes(), std::vector<uint32_t>{ZGCP2_SERVER_EVENT_CLIENT_DISCONNECTING});
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].client, client_b);
    EXPECT_EQ(zgcp2_server_client_get_state(client_a), ZGCP2_SERVER_CLIENT_STATE_CONNECTED);
    // INACTIVE marks a free slot. The pointer may still be asked for its state because it refers
    // to the slot and not to the connection.
    EXPECT_EQ(zgcp2_server_client_get_state(client_b), ZGCP2_SERVER_CLIENT_STATE_INACTIVE);

    seen_.clear();
    // Client A is still recognised by address: its request arrives as CLIENT_REQUEST and not as
    // one from a stranger.
    SendAndPump(a, Bytes{0x10, 0x00, 0x00, 0x0a, 0x00, 0x04, 0x01, 0x40, 0x00, 0x00});
    EXPECT_EQ(Replies(a), (std::vector<Bytes>{Bytes{0x10, 0x00, 0x00, 0x0a, 0x00, 0x04, 0x01, 0x40, 0x00, 0x01}}));
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].type, ZGCP2_SERVER_EVENT_CLIENT_REQUEST);
    EXPECT_EQ(seen_[0].client, client_a);
}

// --- Requests ---------------------------------------------------------------------------------

TEST_F(ServerTest, ClientRequestIsAnsweredWithTheApplicationsBody)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    Peer& peer = NewPeer();
    zgcp2_server_client* client = Connect(peer, kConnectA, kConnectedA);
    // The four bytes are written in big-endian order, 01 02 03 04, and bring the answer to 24 =
    // 0x18 bytes.
    actions_[ZGCP2_SERVER_EVENT_CLIENT_REQUEST] = [](zgcp2_server_event_info* info) {
        uint16_t offset = 0;
        EXPECT_EQ(zgcp2_heap_write_uint32(info->response, 0x01020304, &offset), HAL_ERROR_SUCCESS);
    };
    SendAndPump(peer, Join({{0x10, 0x80, 0x00, 0x14, 0x00, 0x42, 0x01, 0x20, 0x00, 0x00}, kIdABytes}));
    // Answered with the request's version: 0x1080 lies inside the range.
    Bytes expected = Join({{0x10, 0x80, 0x00, 0x18, 0x00, 0x42, 0x01, 0x20, 0x00, 0x01}, kServerIdBytes,
                           {0x01, 0x02, 0x03, 0x04}});
    EXPECT_EQ(Replies(peer), std::vector<Bytes>{expected});
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].type, ZGCP2_SERVER_EVENT_CLIENT_REQUEST);
    EXPECT_EQ(seen_[0].client, client);
    EXPECT_EQ(seen_[0].opcode, 0x0120);
    EXPECT_TRUE(seen_[0].has_request && seen_[0].has_source && seen_[0].response_is_buffer);
}

struct SuppressCase {
    const char* name;
    bool connected;
    // The event type whose callback drops the response, which is also the one event expected:
    // CLIENT_REQUEST after a connect, REQUEST without one.
    uint32_t type;
};

void PrintTo(const SuppressCase& c, std::ostream* os) { *os << c.name; }

class ServerSuppressedResponse : public ServerTest, public testing::WithParamInterface<SuppressCase> {};

TEST_P(ServerSuppressedResponse, NothingIsSentWhenTheCallbackDropsTheResponse)
{
    const SuppressCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartServer());
    Peer& peer = NewPeer();
    if (c.connected)
        Connect(peer, kConnectA, kConnectedA);
    // Setting the response to null is how a callback tells the server to send nothing, for
    // instance when it cannot answer yet.
    actions_[c.type] = [](zgcp2_server_event_info* info) { info->response = nullptr; };
    SendAndPump(peer, Join({{0x10, 0x00, 0x00, 0x14, 0x00, 0x42, 0x01, 0x20, 0x00, 0x00}, kIdABytes}));
    EXPECT_TRUE(Replies(peer).empty());
    // Shows that the silence comes from the callback's choice and not from the request having been
    // lost on the way.
    EXPECT_EQ(SeenTypes(), std::vector<uint32_t>{c.type});
}

INSTANTIATE_TEST_SUITE_P(Types, ServerSuppressedResponse,
                         testing::Values(SuppressCase{"client_request", true, ZGCP2_SERVER_EVENT_CLIENT_REQUEST},
                                         SuppressCase{"request", false, ZGCP2_SERVER_EVENT_REQUEST}),
                         [](const testing::TestParamInfo<SuppressCase>& info) { return std::string(info.param.name); });

TEST_F(ServerTest, StrangersGetNoAnswerWithoutARequestCallback)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    // Without this callback a stranger's request is neither answered nor reported. The second
    // datagram checks that a keep-alive, opcode 0, is no exception.
    zgcp2_server_set_event_cb(server_, ZGCP2_SERVER_EVENT_REQUEST, nullptr);
    Peer& peer = NewPeer();
    SendAndPump(peer, Join({{0x10, 0x00, 0x00, 0x14, 0x00, 0x42, 0x01, 0x20, 0x00, 0x00}, kIdABytes}));
    SendAndPump(peer, Join({{0x10, 0x00, 0x00, 0x14, 0x00, 0x43, 0x00, 0x00, 0x00, 0x00}, kIdABytes}));
    EXPECT_TRUE(Replies(peer).empty());
    EXPECT_TRUE(seen_.empty());
}

// --- Reading a backlog ------------------------------------------------------------

Bytes StrangerRequest(uint16_t seqnum)
{
    // Splits the seqnum into its high and low byte, so 0x0102 is sent as 01 02. The id belongs to
    // nobody connected, and the requests therefore raise REQUEST events.
    return Join({{0x10, 0x00, 0x00, 0x14, static_cast<uint8_t>(seqnum >> 8), static_cast<uint8_t>(seqnum & 0xff), 0x01,
                  0x20, 0x00, 0x00},
                 kIdABytes});
}

// Puts the seqnum together from bytes 4 and 5, so 00 45 gives 69. A reply too short to hold one
// yields 0xffff, which no test sends, so the comparison fails instead of reading past the end.
std::vector<uint16_t> ReplySeqnums(const std::vector<Bytes>& replies)
{
    std::vector<uint16_t> seqnums;
    for (const Bytes& reply : replies)
        seqnums.push_back(reply.size() >= 6 ? static_cast<uint16_t>(reply[4] << 8 | reply[5]) : uint16_t(0xffff));
    return seqnums;
}

// Does nothing when run; the test needs only that some work is waiting.
void NoWork(uint32_t, hal_event_loop*, uint32_t, void*) {}

// A single pass reads at most 32 datagrams, so a busy socket cannot hold up timers and other
// sockets. What is left stays queued for the next pass.
TEST_F(ServerTest, OnePassServesTheQueuedBacklogUpToItsBound)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    Peer& peer = NewPeer();
    // 70 is 32 + 32 + 6, so the running totals are 32, 64 and 70, and the fourth pass shows that
    // nothing is left over or served twice.
    constexpr uint16_t kQueued = 70;  // two full passes and a part
    std::vector<uint16_t> sent;
    for (uint16_t seqnum = 0; seqnum < kQueued; ++seqnum) {
        Send(peer, StrangerRequest(seqnum));
        sent.push_back(seqnum);
    }
    std::vector<size_t> served_after_pass;
    for (int pass = 0; pass < 4; ++pass) {
        Pump();
        served_after_pass.push_back(seen_.size());
    }
    EXPECT_EQ(served_after_pass, (std::vector<size_t>{32, 64, 70, 70}));
    // None lost, none twice, answered in the order they came.
    EXPECT_EQ(ReplySeqnums(Replies(peer)), sent);
}

// The server stops reading as soon as a callback has queued work for the end of the pass, so that
// the work runs before the next datagram is handled. Each pass thus serves one of the three
// requests, although the bound would allow all of them.
TEST_F(ServerTest, WorkQueuedForTheEndOfThePassEndsTheBatch)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    Peer& peer = NewPeer();
    actions_[ZGCP2_SERVER_EVENT_REQUEST] = [this](zgcp2_server_event_info*) {
        uint32_t id = 0;
        hal_event_loop_postproc_add(env_->events, &id, NoWork, nullptr);
    };
    for (uint16_t seqnum = 0; seqnum < 3; ++seqnum)
        Send(peer, StrangerRequest(seqnum));
    Pump();
    EXPECT_EQ(seen_.size(), 1u);
    Pump();
    EXPECT_EQ(seen_.size(), 2u);
    Pump();
    EXPECT_EQ(seen_.size(), 3u);
    EXPECT_EQ(ReplySeqnums(Replies(peer)), (std::vector<uint16_t>{0, 1, 2}));
}

TEST_F(ServerTest, FilteredLogLevelsLeaveTheServedBacklogUnlogged)
{
    // Raised before the server starts, so that its start-up lines are held back as well and the
    // log can be compared with an empty text.
    hal_log_set_threshold(log_, HAL_LOG_DEST_STREAM, HAL_LOGLEVEL_ERROR);
    ASSERT_NO_FATAL_FAILURE(StartServer());
    Peer& peer = NewPeer();
    for (uint16_t seqnum = 0; seqnum < 5; ++seqnum)
        Send(peer, StrangerRequest(seqnum));
    Pump();
    EXPECT_EQ(ReplySeqnums(Replies(peer)), (std::vector<uint16_t>{0, 1, 2, 3, 4}));
    // An empty queue at the end of a batch is no receive error.
    EXPECT_EQ(Log(), "");
}

TEST_F(ServerTest, KnownIdFromAnotherAddressIsTreatedAsAStranger)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    Peer& owner = NewPeer();
    Peer& impostor = NewPeer();
    zgcp2_server_client* client = Connect(owner, kConnectA, kConnectedA);
    // The application chooses to tell strangers that they are not connected; the status comes out
    // on the wire as 0x81.
    actions_[ZGCP2_SERVER_EVENT_REQUEST] = [](zgcp2_server_event_info* info) {
        zgcp2_message_set_status(info->response, ZGCP2_SC_NOT_CONNECTED);
    };

    // Two seconds before the owner's timer is due at 10. Had the datagram below counted for the
    // owner, the timer would have moved to 18.
    AdvanceTo(8);
    SendAndPump(impostor, Join({{0x10, 0x00, 0x00, 0x14, 0x00, 0x44, 0x00, 0x00, 0x00, 0x00}, kIdABytes}));
    EXPECT_EQ(Replies(impostor), std::vector<Bytes>{Join({{0x10, 0x00, 0x00, 0x14, 0x00, 0x44, 0x00, 0x00, 0x00,
                                                           0x81},
                                                          kServerIdBytes})});
    EXPECT_TRUE(Replies(owner).empty());
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].type, ZGCP2_SERVER_EVENT_REQUEST);
    EXPECT_EQ(seen_[0].client, nullptr);
    EXPECT_TRUE(hal_sockaddr_equal(zgcp2_server_client_get_address(client), &owner.address));

    // Its datagrams did not keep the owner's supervision alive either.
    AdvanceTo(10, 500000);
    // At 10.5 seconds the owner's timer fires, because nothing has come from its own address since
    // the connect.
    Pump();
    EXPECT_EQ(SeenTypes(),
              (std::vector<uint32_t>{ZGCP2_SERVER_EVENT_REQUEST, ZGCP2_SERVER_EVENT_CLIENT_KEEPALIVE_TIMEOUT}));
}

TEST_F(ServerTest, KeepAliveIsAnsweredAndRefreshesSupervision)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    Peer& peer = NewPeer();
    Connect(peer, kConnectA, kConnectedA);
    // The keep-alive read at 8 seconds moves the due time from 10 to 18, so the test looks at 17.9
    // and 18.1.
    AdvanceTo(8);
    SendAndPump(peer, kKeepAliveA);
    EXPECT_EQ(Replies(peer), std::vector<Bytes>{kKeepAliveAnswer});
    EXPECT_NE(Log().find("zgcp2_server_handle_message: got message for client #0, updating keepalive\n"),
              std::string::npos);

    AdvanceTo(17, 900000);
    Pump();
    // A keep-alive from a client also reaches the application, as an ordinary CLIENT_REQUEST. It
    // is the sole event so far, since the client is still within its time.
    EXPECT_EQ(SeenTypes(), std::vector<uint32_t>{ZGCP2_SERVER_EVENT_CLIENT_REQUEST});
    AdvanceTo(18, 100000);
    Pump();
    EXPECT_EQ(SeenTypes(),
              (std::vector<uint32_t>{ZGCP2_SERVER_EVENT_CLIENT_REQUEST, ZGCP2_SERVER_EVENT_CLIENT_KEEPALIVE_TIMEOUT}));
}

// --- Keep-alive supervision ----------------------------------------------------------------------

TEST_F(ServerTest, SilentClientIsDisconnectedWithoutAMessage)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    Peer& peer = NewPeer();
    zgcp2_server_client* client = Connect(peer, kConnectA, kConnectedA);
    // One microsecond before the ten seconds are over nothing may happen; one microsecond after
    // them the client is dropped.
    AdvanceTo(9, 999999);
    Pump();
    EXPECT_TRUE(seen_.empty());
    AdvanceTo(10, 1);
    Pump();
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].type, ZGCP2_SERVER_EVENT_CLIENT_KEEPALIVE_TIMEOUT);
    EXPECT_EQ(seen_[0].client, client);
    EXPECT_EQ(seen_[0].state, ZGCP2_SERVER_CLIENT_STATE_DISCONNECTED);
    // The clock raised this event and not a datagram, so a callback for it must not rely on a
    // request or a source.
    EXPECT_FALSE(seen_[0].has_request || seen_[0].has_source);
    EXPECT_EQ(zgcp2_server_client_get_state(client), ZGCP2_SERVER_CLIENT_STATE_INACTIVE);
    // The client is not told that it was dropped; it finds out when it next sends something.
    EXPECT_TRUE(Replies(peer).empty());
    EXPECT_NE(Log().find("zgcp2_server_client_keepalive_timeout: Disconnecting client a1a2a3a4a5a6a7a8:17!\n"),
              std::string::npos)
        << Log();
}

struct LatenessCase {
    const char* name;
    hal_utime fired_at;  // the timer is due at 10 s
    bool disconnected;
};

void PrintTo(const LatenessCase& c, std::ostream* os) { *os << c.name; }

class ServerLateKeepAlive : public ServerTest, public testing::WithParamInterface<LatenessCase> {};

// A timer that runs six or more seconds late says more about a stalled process than about the
// client, so the client is kept and given a fresh timeout. At 15.9 seconds the delay is 5.9 and
// the client is dropped; at 16.0 it is kept.
TEST_P(ServerLateKeepAlive, IsDistrustedFromSixSecondsOn)
{
    const LatenessCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartServer());
    Peer& peer = NewPeer();
    zgcp2_server_client* client = Connect(peer, kConnectA, kConnectedA);
    AdvanceTo(c.fired_at.seconds, c.fired_at.microseconds);
    Pump();
    const char* distrust = "zgcp2_server_client_keepalive_timeout: keepalive timer was excessively delayed and "
                           "therefore unreliable. Not disconnecting.\n";
    if (c.disconnected) {
        EXPECT_EQ(SeenTypes(), std::vector<uint32_t>{ZGCP2_SERVER_EVENT_CLIENT_KEEPALIVE_TIMEOUT});
        EXPECT_EQ(Log().find(distrust), std::string::npos);
    } else {
        // The late firing leaves the client connected and raises no event; the log line is the one
        // trace of it.
        EXPECT_TRUE(seen_.empty());
        EXPECT_EQ(zgcp2_server_client_get_state(client), ZGCP2_SERVER_CLIENT_STATE_CONNECTED);
        EXPECT_NE(Log().find(distrust), std::string::npos);
        // Re-armed for a full timeout from the late firing.
        AdvanceTo(c.fired_at.seconds + 9, c.fired_at.microseconds + 999999);
        Pump();
        EXPECT_TRUE(seen_.empty());
        // Exactly ten seconds after the re-arming. A timer counts as due at its time and not just
        // after it.
        AdvanceTo(c.fired_at.seconds + 10, c.fired_at.microseconds);
        Pump();
        EXPECT_EQ(SeenTypes(), std::vector<uint32_t>{ZGCP2_SERVER_EVENT_CLIENT_KEEPALIVE_TIMEOUT});
    }
}

INSTANTIATE_TEST_SUITE_P(Lateness, ServerLateKeepAlive,
                         testing::Values(LatenessCase{"on_time", {10, 0}, true},
                                         LatenessCase{"five_point_nine_seconds_late", {15, 900000}, true},
                                         LatenessCase{"six_seconds_late", {16, 0}, false},
                                         LatenessCase{"a_minute_late", {70, 0}, false}),
                         [](const testing::TestParamInfo<LatenessCase>& info) { return std::string(info.param.name); });

struct QueuedCase {
    const char* name;
    // When false, the waiting datagram comes from the other client, which shows that reading the
    // socket first does not spare a client that was really silent.
    bool from_a;  // the queued keep-alive is the expiring client's own
};

void PrintTo(const QueuedCase& c, std::ostream* os) { *os << c.name; }

class ServerQueuedKeepAlive : public ServerTest, public testing::WithParamInterface<QueuedCase> {};

// The timer runs before the socket is looked at in a pass: a keep-alive that
// waited behind a long callback must still count.
TEST_P(ServerQueuedKeepAlive, IsReadBeforeTheClientIsDeclaredLost)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    Peer& a = NewPeer();
    Peer& b = NewPeer();
    zgcp2_server_client* client_a = Connect(a, kConnectA, kConnectedA);
    // Client B connects five seconds later, so its timer is due at 15 and only A's is due when the
    // loop runs at 10.5.
    AdvanceTo(5);
    zgcp2_server_client* client_b = Connect(b, kConnectB, kConnectedB);

    AdvanceTo(9);
    // Sent without pumping, so the keep-alive waits in the socket while A's time runs out.
    if (GetParam().from_a)
        Send(a, kKeepAliveA);
    else
        Send(b, kKeepAliveB);
    // Half a second late, well inside the six seconds from which a timer is distrusted, so it is
    // the queued datagram alone that can save the client.
    AdvanceTo(10, 500000);
    Pump();

    if (GetParam().from_a) {
        EXPECT_EQ(SeenTypes(), std::vector<uint32_t>{ZGCP2_SERVER_EVENT_CLIENT_REQUEST});
        EXPECT_EQ(zgcp2_server_client_get_state(client_a), ZGCP2_SERVER_CLIENT_STATE_CONNECTED);
        EXPECT_EQ(Replies(a), std::vector<Bytes>{kKeepAliveAnswer});
        // Supervised from when it was read.
        AdvanceTo(20, 400000);
        // Read at 10.5, the keep-alive holds until 20.5. At 20.4 the client would be gone if the
        // time had been counted from the sending at 9, which gives 19.
        Pump();
        EXPECT_EQ(zgcp2_server_client_get_state(client_a), ZGCP2_SERVER_CLIENT_STATE_CONNECTED);
    } else {
        // B's request comes before A's timeout, so the socket was read before A was given up.
        EXPECT_EQ(SeenTypes(), (std::vector<uint32_t>{ZGCP2_SERVER_EVENT_CLIENT_REQUEST,
                                                      ZGCP2_SERVER_EVENT_CLIENT_KEEPALIVE_TIMEOUT}));
        EXPECT_EQ(zgcp2_server_client_get_state(client_a), ZGCP2_SERVER_CLIENT_STATE_INACTIVE);
        EXPECT_EQ(zgcp2_server_client_get_state(client_b), ZGCP2_SERVER_CLIENT_STATE_CONNECTED);
        EXPECT_EQ(Replies(b).size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Senders, ServerQueuedKeepAlive,
                         testing::Values(QueuedCase{"own_keep_alive", true}, QueuedCase{"other_clients", false}),
                         [](const testing::TestParamInfo<QueuedCase>& info) { return std::string(info.param.name); });

// A null timeout turns supervision off, unlike a timeout of zero, which initialisation refuses.
// After an hour of silence the client is still there.
TEST_F(ServerTest, WithoutSupervisionClientsStayConnected)
{
    ASSERT_NO_FATAL_FAILURE(StartServer(ZGCP2_HEADER_VERSION_2, 4, &kRange, nullptr));
    Peer& peer = NewPeer();
    zgcp2_server_client* client = Connect(peer, kConnectA, kConnectedA);
    AdvanceTo(3600);
    Pump();
    EXPECT_TRUE(seen_.empty());
    EXPECT_EQ(zgcp2_server_client_get_state(client), ZGCP2_SERVER_CLIENT_STATE_CONNECTED);
}

// --- Events -------------------------------------------------------------------------------------

TEST_F(ServerTest, EachClientNumbersItsEventsFromZero)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    Peer& a = NewPeer();
    Peer& b = NewPeer();
    zgcp2_server_client* client_a = Connect(a, kConnectA, kConnectedA);
    zgcp2_server_client* client_b = Connect(b, kConnectB, kConnectedB);
    zgcp2_message* event = zgcp2_server_get_event_buffer(server_);
    ASSERT_EQ(zgcp2_message_init_event(event, 0x1000, 0x0130), HAL_ERROR_SUCCESS);
    // The same message is sent four times in the order A, A, B, A. The seqnum is put in for each
    // send from the client's own count, so A gets 0, 1, 2 and B gets 0, and the caller need not
    // touch the message in between.
    EXPECT_EQ(zgcp2_server_client_send_event(client_a, event), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_server_client_send_event(client_a, event), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_server_client_send_event(client_b, event), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_server_client_send_event(client_a, event), HAL_ERROR_SUCCESS);

    auto event_bytes = [](uint8_t seqnum) {
        return Join({{0x10, 0x00, 0x00, 0x14, 0x00, seqnum, 0x01, 0x30, 0x00, 0x02}, kServerIdBytes});
    };
    EXPECT_EQ(Replies(a), (std::vector<Bytes>{event_bytes(0), event_bytes(1), event_bytes(2)}));
    EXPECT_EQ(Replies(b), std::vector<Bytes>{event_bytes(0)});
}

// Sending through the server leaves the caller's seqnum as it is, where sending through a client
// replaces it. Peer c never connects and therefore gets nothing.
TEST_F(ServerTest, BroadcastEventGoesUnchangedToAllButTheExcepted)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    Peer& a = NewPeer();
    Peer& b = NewPeer();
    Peer& c = NewPeer();
    zgcp2_server_client* client_a = Connect(a, kConnectA, kConnectedA);
    Connect(b, kConnectB, kConnectedB);
    zgcp2_message* event = zgcp2_server_get_event_buffer(server_);
    ASSERT_EQ(zgcp2_message_init_event(event, 0x1000, 0x0131), HAL_ERROR_SUCCESS);
    // A value that no client's own count would have reached, so the check on B shows it came
    // through untouched.
    ASSERT_EQ(zgcp2_message_set_seqnum(event, 0x0777), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_server_send_event(server_, event, client_a), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(Replies(a).empty());
    EXPECT_TRUE(Replies(c).empty());
    EXPECT_EQ(Replies(b), std::vector<Bytes>{Join(
                              {{0x10, 0x00, 0x00, 0x14, 0x07, 0x77, 0x01, 0x31, 0x00, 0x02}, kServerIdBytes})});
}

TEST_F(ServerTest, SendingToAFreedSlotIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    Peer& peer = NewPeer();
    // The pointer is kept past the disconnect on purpose: it still refers to the server's slot,
    // and the calls below must notice that the slot is free.
    zgcp2_server_client* client = Connect(peer, kConnectA, kConnectedA);
    SendAndPump(peer, Join({{0x10, 0x00, 0x00, 0x14, 0x00, 0x09, 0x00, 0x02, 0x00, 0x00}, kIdABytes}));
    // Throws away the answer to the disconnect, so that the last check sees just what the refused
    // sends might have produced.
    Replies(peer);
    zgcp2_message* event = zgcp2_server_get_event_buffer(server_);
    ASSERT_EQ(zgcp2_message_init_event(event, 0x1000, 0x0130), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_server_client_send_event(client, event), HAL_ERROR_INVALIDSTATE);
    EXPECT_EQ(zgcp2_server_client_send_response(client, event), HAL_ERROR_INVALIDSTATE);
    EXPECT_TRUE(Replies(peer).empty());
}

// --- Life cycle ------------------------------------------------------------------------------------

TEST_F(ServerTest, CreationAndInitialisationRefuseBadArguments)
{
    EXPECT_EQ(zgcp2_server_new(nullptr, ZGCP2_HEADER_VERSION_2, 4), nullptr);
    // Head versions 1 and 2 are the ones in use; 3 gives no server.
    EXPECT_EQ(zgcp2_server_new(env_, 3, 4), nullptr);
    server_ = zgcp2_server_new(env_, ZGCP2_HEADER_VERSION_2, 4);
    ASSERT_NE(server_, nullptr);
    EXPECT_EQ(zgcp2_server_get_socket(server_), -1);
    // Remote access is on unless an application turns it off.
    EXPECT_EQ(zgcp2_server_get_remote_access_enabled(server_), 1u);
    EXPECT_EQ(zgcp2_server_get_client_limit(server_), 4u);
    EXPECT_EQ(zgcp2_server_init(server_, &kRange, -1, &kTimeout), HAL_ERROR_INVALIDPARAMETER);
    // Zero is refused as a timeout; to go without supervision the caller passes null instead.
    const hal_utime zero{0, 0};
    EXPECT_EQ(zgcp2_server_init(server_, &kRange, server_fd_, &zero), HAL_ERROR_INVALIDPARAMETER);
    // Succeeds on the same server after two refusals, so a failed initialisation leaves nothing
    // behind that blocks the next attempt. Once it has succeeded, another needs a terminate first.
    EXPECT_EQ(zgcp2_server_init(server_, &kRange, server_fd_, &kTimeout), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_server_get_socket(server_), server_fd_);
    EXPECT_EQ(zgcp2_server_init(server_, &kRange, server_fd_, &kTimeout), HAL_ERROR_INVALIDSTATE);
    // The count is one past the last valid type, the nearest value that must be refused.
    EXPECT_EQ(zgcp2_server_set_event_cb(server_, ZGCP2_SERVER_EVENT_TYPE_COUNT, &ServerTest::OnEvent),
              HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_server_get_event_cb(server_, ZGCP2_SERVER_EVENT_TYPE_COUNT), nullptr);
}

TEST_F(ServerTest, RegistrationTakenByAnotherRefusesInitialisation)
{
    // Someone else watches the socket for reading already. The loop allows one registration per
    // socket and event, so the server's own attempt ends in HAL_ERROR_ALREADY.
    ASSERT_EQ(hal_event_loop_socket_add(env_->events, server_fd_, HAL_SOCKET_EVENT_READ,
                                        [](uint32_t, int, uint32_t, void*) {}, nullptr),
              HAL_ERROR_SUCCESS);
    server_ = zgcp2_server_new(env_, ZGCP2_HEADER_VERSION_2, 4);
    ASSERT_NE(server_, nullptr);
    EXPECT_EQ(zgcp2_server_init(server_, &kRange, server_fd_, &kTimeout), HAL_ERROR_ALREADY);
    EXPECT_EQ(zgcp2_server_get_socket(server_), -1);
    // Deleted here and not in TearDown, because the check below has to look at the loop after the
    // server is gone.
    zgcp2_server_delete(server_);
    server_ = nullptr;
    // The failed server did not take the other's registration away.
    EXPECT_EQ(hal_event_loop_socket_remove(env_->events, server_fd_, HAL_SOCKET_EVENT_READ), HAL_ERROR_SUCCESS);
}

struct EndCase {
    const char* name;
    bool delete_server;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class ServerEnd : public ServerTest, public testing::WithParamInterface<EndCase> {};

// Terminating and deleting must both take the socket registration and the client's timer out of
// the loop; a timer left behind would later call into a server that is gone.
TEST_P(ServerEnd, LeavesNothingInTheLoop)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    Peer& peer = NewPeer();
    Connect(peer, kConnectA, kConnectedA);
    if (GetParam().delete_server) {
        EXPECT_EQ(zgcp2_server_delete(server_), HAL_ERROR_SUCCESS);
        server_ = nullptr;
    } else {
        EXPECT_EQ(zgcp2_server_terminate(server_), HAL_ERROR_SUCCESS);
        // A second terminate is harmless and reports success, so clean-up code need not remember
        // whether it ran before.
        EXPECT_EQ(zgcp2_server_terminate(server_), HAL_ERROR_SUCCESS);
        EXPECT_EQ(zgcp2_server_get_socket(server_), -1);
    }
    // Not found means that the server has already removed its registration.
    EXPECT_EQ(hal_event_loop_socket_remove(env_->events, server_fd_, HAL_SOCKET_EVENT_READ), HAL_ERROR_NOTFOUND);

    // Nothing answers and no supervision fires any more.
    Send(peer, Join({{0x10, 0x00, 0x00, 0x14, 0x00, 0x42, 0x01, 0x20, 0x00, 0x00}, kIdABytes}));
    // Far past the timeout, so a timer still in the loop would fire in the passes below, and a
    // socket still watched would have the request to read.
    AdvanceTo(60);
    Pump();
    Pump();
    EXPECT_TRUE(seen_.empty());
    EXPECT_TRUE(Replies(peer).empty());
}

INSTANTIATE_TEST_SUITE_P(Ends, ServerEnd,
                         testing::Values(EndCase{"terminated_twice", false}, EndCase{"deleted", true}),
                         [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST_F(ServerTest, TerminateInsideACallbackEndsServingCleanly)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    Peer& peer = NewPeer();
    // The callback ends the server while the server is still handling the connect, so the code
    // after the callback has to cope with having no socket.
    actions_[ZGCP2_SERVER_EVENT_CLIENT_CONNECTING] = [this](zgcp2_server_event_info*) {
        zgcp2_server_terminate(server_);
    };
    SendAndPump(peer, kConnectA);
    // Without a socket the accepting response cannot go: the connection is turned back.
    EXPECT_EQ(SeenTypes(),
              (std::vector<uint32_t>{ZGCP2_SERVER_EVENT_CLIENT_CONNECTING, ZGCP2_SERVER_EVENT_CLIENT_DISCONNECTING}));
    EXPECT_EQ(zgcp2_server_num_clients(server_), 0u);
    EXPECT_TRUE(Replies(peer).empty());
    EXPECT_EQ(hal_event_loop_socket_remove(env_->events, server_fd_, HAL_SOCKET_EVENT_READ), HAL_ERROR_NOTFOUND);
}

// Terminating stops the timers but keeps the clients. Initialising again arms them afresh, so time
// spent terminated does not count against a client.
TEST_F(ServerTest, ReinitialisedServerSupervisesTheClientsItKept)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    Peer& peer = NewPeer();
    zgcp2_server_client* client = Connect(peer, kConnectA, kConnectedA);
    ASSERT_EQ(zgcp2_server_terminate(server_), HAL_ERROR_SUCCESS);
    AdvanceTo(30);
    Pump();
    EXPECT_TRUE(seen_.empty());
    // Done at 30 seconds, which makes the new due time 40. A timer counted from the connect would
    // have been due at 10.
    ASSERT_EQ(zgcp2_server_init(server_, &kRange, server_fd_, &kTimeout), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_server_client_get_state(client), ZGCP2_SERVER_CLIENT_STATE_CONNECTED);
    AdvanceTo(40, 1);
    Pump();
    EXPECT_EQ(SeenTypes(), std::vector<uint32_t>{ZGCP2_SERVER_EVENT_CLIENT_KEEPALIVE_TIMEOUT});
}

TEST_F(ServerTest, ClientLimitChangesOnlyWhileNoSlotIsInUse)
{
    ASSERT_NO_FATAL_FAILURE(StartServer(ZGCP2_HEADER_VERSION_2, 4));
    Peer& a = NewPeer();
    Peer& b = NewPeer();
    Connect(a, kConnectA, kConnectedA);
    EXPECT_EQ(zgcp2_server_set_client_limit(server_, 1), HAL_ERROR_INVALIDSTATE);
    // Refused even though the number does not change: what decides is whether a slot is in use.
    EXPECT_EQ(zgcp2_server_set_client_limit(server_, 4), HAL_ERROR_INVALIDSTATE);
    SendAndPump(a, Join({{0x10, 0x00, 0x00, 0x14, 0x00, 0x09, 0x00, 0x02, 0x00, 0x00}, kIdABytes}));
    Replies(a);
    EXPECT_EQ(zgcp2_server_set_client_limit(server_, 4), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_server_set_client_limit(server_, 1), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_server_get_client_limit(server_), 1u);
    zgcp2_server_client* client = Connect(a, kConnectA, kConnectedA);
    // After the resize the slots start again at index 0 and still lead back to their server.
    EXPECT_EQ(zgcp2_server_client_get_index(client), 0u);
    EXPECT_EQ(zgcp2_server_client_get_server(client), server_);
    SendAndPump(b, kConnectB);
    EXPECT_EQ(Replies(b), std::vector<Bytes>{Join(
                              {{0x10, 0x00, 0x00, 0x14, 0x00, 0x06, 0x00, 0x01, 0x00, 0x82}, kServerIdBytes})});

    SendAndPump(a, Join({{0x10, 0x00, 0x00, 0x14, 0x00, 0x09, 0x00, 0x02, 0x00, 0x00}, kIdABytes}));
    Replies(a);
    // A limit of zero is allowed. Connects are then still answered, but nobody gets a slot.
    EXPECT_EQ(zgcp2_server_set_client_limit(server_, 0), HAL_ERROR_SUCCESS);
    SendAndPump(a, kConnectA);
    EXPECT_EQ(Replies(a).size(), 1u);
    EXPECT_EQ(zgcp2_server_num_clients(server_), 0u);
}

// A lookup returns null for an id or address that is not connected, for a missing argument and for
// a missing server, so callers may pass on what they have and check just the result.
TEST_F(ServerTest, ClientLookupsNeedAnArgumentAndASlotInUse)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    Peer& a = NewPeer();
    Peer& b = NewPeer();
    EXPECT_EQ(zgcp2_server_client_with_id(server_, &kIdA), nullptr);
    zgcp2_server_client* client = Connect(a, kConnectA, kConnectedA);
    EXPECT_EQ(zgcp2_server_client_with_id(server_, &kIdA), client);
    EXPECT_EQ(zgcp2_server_client_with_address(server_, &a.address), client);
    EXPECT_EQ(zgcp2_server_client_with_id(server_, &kIdB), nullptr);
    EXPECT_EQ(zgcp2_server_client_with_address(server_, &b.address), nullptr);
    EXPECT_EQ(zgcp2_server_client_with_id(server_, nullptr), nullptr);
    EXPECT_EQ(zgcp2_server_client_with_address(server_, nullptr), nullptr);
    EXPECT_EQ(zgcp2_server_client_with_id(nullptr, &kIdA), nullptr);
}

TEST_F(ServerTest, InstanceIdBelongsToVersionTwoServers)
{
    zgcp2_server* v1 = zgcp2_server_new(env_, ZGCP2_HEADER_VERSION_1, 1);
    ASSERT_NE(v1, nullptr);
    EXPECT_EQ(zgcp2_server_set_instance_id(v1, &kServerId), HAL_ERROR_INVALIDSTATE);
    zgcp2_server_delete(v1);
    // Deleting nothing is allowed. TearDown relies on this in tests that never start a server or
    // have deleted it themselves.
    zgcp2_server_delete(nullptr);
}

// --- Texts -------------------------------------------------------------------------------------------

TEST(ServerTexts, StatesAndEventTypes)
{
    // Two separate lists checked side by side: the number is once a client state and once an event
    // type. States end at 3 and event types at 4, so 4 is "?" in one column and "Request" in the
    // other. The rows also pin the numbers of both lists.
    const struct {
        uint32_t value;
        const char* state;
        const char* event_type;
    } cases[] = {
        {0, "Inactive", "Client connecting"},
        {1, "Connecting", "Client disconnecting"},
        {2, "Connected", "Client keepalive timeout"},
        {3, "Disconnected", "Client request"},
        {4, "?", "Request"},
        {5, "?", "?"},
        {0xffffffff, "?", "?"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(zgcp2_server_client_state_to_string(c.value), c.state) << c.value;
        EXPECT_STREQ(zgcp2_server_event_type_to_string(c.value), c.event_type) << c.value;
    }
}



// --- Slot policy: no socket or remote host can take every slot ------------------------

// A Connect of the given process id (the device id is that of kIdA).
Bytes ConnectWithProcess(uint16_t process_id, uint16_t seqnum = 0x0005)
{
    // Starts from kIdA's bytes and replaces the two that hold the process id, so process 20 gives
    // 00 14 followed by a1 a2 and the rest.
    Bytes id = kIdABytes;
    id[0] = static_cast<uint8_t>(process_id >> 8);
    id[1] = static_cast<uint8_t>(process_id);
    return Join({{0x10, 0x00, 0x00, 0x14, static_cast<uint8_t>(seqnum >> 8), static_cast<uint8_t>(seqnum), 0x00,
                  0x01, 0x00, 0x00},
                 id});
}

// The status word of a reply.
uint16_t StatusOf(const Bytes& reply)
{
    // Bytes 8 and 9 of the head, high byte first, so 00 82 gives 0x0082. A reply too short to have
    // them yields 0, the status of a request and not of an answer.
    return reply.size() >= 10 ? static_cast<uint16_t>(reply[8] << 8 | reply[9]) : 0;
}

// An address holds one slot at a time. A connect with a new id from an address already connected
// puts the old client out first, so 20 ids from one socket still take one slot of the four.
TEST_F(ServerTest, ConnectsWithNewIdsFromOneSocketReplaceItsClient)
{
    ASSERT_NO_FATAL_FAILURE(StartServer(ZGCP2_HEADER_VERSION_2, 4));
    Peer& flooder = NewPeer();
    for (uint16_t process = 1; process <= 20; ++process) {
        SendAndPump(flooder, ConnectWithProcess(process));
        const std::vector<Bytes> replies = Replies(flooder);
        ASSERT_EQ(replies.size(), 1u) << process;
        EXPECT_EQ(StatusOf(replies[0]), ZGCP2_SC_RESPONSE) << process;
    }
    EXPECT_EQ(zgcp2_server_num_clients(server_), 1u);
    // Each replaced client was announced as leaving, in the state every other
    // leaving client has, before its successor came.
    size_t leaving = 0;
    for (size_t i = 0; i < seen_.size(); ++i) {
        const Seen& seen = seen_[i];
        if (seen.type != ZGCP2_SERVER_EVENT_CLIENT_DISCONNECTING)
            continue;
        leaving += 1;
        EXPECT_EQ(seen.state, ZGCP2_SERVER_CLIENT_STATE_DISCONNECTED) << i;
        EXPECT_TRUE(seen.has_request && seen.has_source && seen.response_is_buffer) << i;
        // Makes sure there is a next record before it is read: a DISCONNECTING at the very end
        // would mean that no successor came.
        ASSERT_LT(i + 1, seen_.size());
        EXPECT_EQ(seen_[i + 1].type, ZGCP2_SERVER_EVENT_CLIENT_CONNECTING) << i;
    }
    // Twenty connects replace a client nineteen times, since the first found the table empty.
    EXPECT_EQ(leaving, 19u);
    zerva_instance_id last = kIdA;
    last.process_id = 20;
    zgcp2_server_client* client = zgcp2_server_client_with_id(server_, &last);
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(hal_sockaddr_equal(zgcp2_server_client_get_address(client), &flooder.address));

    // Another local client still finds a slot.
    Peer& tool = NewPeer();
    Connect(tool, kConnectB, kConnectedB);
    EXPECT_EQ(zgcp2_server_num_clients(server_), 2u);
}

// 127.0.0.2 is not the loopback address the server trusts: it stands for a
// remote host here.
TEST_F(ServerTest, RemoteHostsGetFourSlotsEachAndNeverTheLastFour)
{
    ASSERT_NO_FATAL_FAILURE(StartServer(ZGCP2_HEADER_VERSION_2, 10));
    struct Attempt {
        const char* host;
        uint16_t expected;
    };
    const Attempt attempts[] = {
        // One address: four slots, then "too many clients".
        {"127.0.0.2", ZGCP2_SC_RESPONSE},
        {"127.0.0.2", ZGCP2_SC_RESPONSE},
        {"127.0.0.2", ZGCP2_SC_RESPONSE},
        {"127.0.0.2", ZGCP2_SC_RESPONSE},
        {"127.0.0.2", ZGCP2_SC_TOO_MANY_CLIENTS},
        // A second address takes two more; then only 4 slots are free, which
        // are kept for local clients.
        {"127.0.0.3", ZGCP2_SC_RESPONSE},
        {"127.0.0.3", ZGCP2_SC_RESPONSE},
        {"127.0.0.3", ZGCP2_SC_TOO_MANY_CLIENTS},
        {"127.0.0.4", ZGCP2_SC_TOO_MANY_CLIENTS},
        // Local clients take them all.
        {"127.0.0.1", ZGCP2_SC_RESPONSE},
        {"127.0.0.1", ZGCP2_SC_RESPONSE},
        {"127.0.0.1", ZGCP2_SC_RESPONSE},
        {"127.0.0.1", ZGCP2_SC_RESPONSE},
        {"127.0.0.1", ZGCP2_SC_TOO_MANY_CLIENTS},
    };
    uint16_t process = 1;
    for (const Attempt& attempt : attempts) {
        // Each attempt has its own socket and id, so none replaces an earlier client. There are
        // more attempts than the eight reserved peers, which is fine here because the reference is
        // not used after the next one is made.
        Peer& peer = NewPeer(attempt.host);
        SendAndPump(peer, ConnectWithProcess(process++));
        const std::vector<Bytes> replies = Replies(peer);
        ASSERT_EQ(replies.size(), 1u) << attempt.host << " #" << process;
        EXPECT_EQ(StatusOf(replies[0]), attempt.expected) << attempt.host << " #" << process;
    }
    EXPECT_EQ(zgcp2_server_num_clients(server_), 10u);
    // The operator learns of refusals at the default log level.
    EXPECT_NE(Log().find("Warning zgcp2_server_allocate_client: no client slot for 127.0.0.2:"), std::string::npos)
        << Log();
}

// A small table keeps half of itself for local clients.
TEST_F(ServerTest, SmallTableStillServesARemoteHost)
{
    ASSERT_NO_FATAL_FAILURE(StartServer(ZGCP2_HEADER_VERSION_2, 2));
    Peer& remote = NewPeer("127.0.0.2");
    SendAndPump(remote, kConnectA);
    EXPECT_EQ(Replies(remote), std::vector<Bytes>{kConnectedA});
    Peer& second = NewPeer("127.0.0.2");
    SendAndPump(second, kConnectB);
    const std::vector<Bytes> replies = Replies(second);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(StatusOf(replies[0]), ZGCP2_SC_TOO_MANY_CLIENTS);
}

// A flood of faulty datagrams costs a few log lines, not one each.
TEST_F(ServerTest, FaultyDatagramsAreLoggedUnderARateLimit)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    Peer& peer = NewPeer();
    for (int i = 0; i < 200; ++i) {
        // Two bytes are too short for a head, while the 20 bytes of 0xff in the next line fill one
        // and fail on their status of 0xffff. Each round thus gives one fault of either kind.
        SendAndPump(peer, Bytes{0x10, 0x00});
        SendAndPump(peer, Bytes(20, 0xff));
    }
    const std::string log = Log();
    size_t small = 0;
    size_t status = 0;
    // Counts the occurrences by searching on from one character past the last find.
    for (size_t at = log.find("Message too small"); at != std::string::npos; at = log.find("Message too small", at + 1))
        ++small;
    for (size_t at = log.find("Invalid status"); at != std::string::npos; at = log.find("Invalid status", at + 1))
        ++status;
    // Ten lines of each kind out of 200 faults each: the two messages are limited separately, so a
    // flood of one does not hide the other.
    EXPECT_EQ(small, 10u);
    EXPECT_EQ(status, 10u);
    EXPECT_TRUE(Replies(peer).empty());
}

}  // namespace

}  // namespace zgcp2_server_test
