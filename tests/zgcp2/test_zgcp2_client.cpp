// The zgcp2 client against a hand-driven peer: a plain UDP socket on
// 127.0.0.1 that reads the client's datagrams and answers with datagrams
// written byte by byte here. Time is the event loop's replaceable clock, so
// keep-alive periods of tens of seconds pass without sleeping.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_loop_clock.h"
#include "named_cases.h"
#include "hal_env.h"
#include "hal_event_loop.h"
#include "hal_log.h"
#include "hal_sockaddr.h"
#include "hal_socket.h"
#include "zgcp2_client.h"
#include "zgcp2_heap.h"
#include "zgcp2_message.h"

namespace zgcp2_client_test {

namespace {

using Bytes = std::vector<uint8_t>;
using fake_loop_clock::kSecond;
using fake_loop_clock::ToMicros;
using fake_loop_clock::ToUtime;
using named_cases::PrintTo;

// Well above zero, because a next-action time of 0 means that nothing is due and must not be
// mistaken for a real time.
constexpr int64_t kStart = 5000 * kSecond;
constexpr uint16_t kVersion = 0x1000;
constexpr uint16_t kSetConfig = 0x110;
constexpr uint16_t kStateEvent = 0x101;

// On the wire the process id comes first: 0x12 0x34 in bytes 10 and 11, then the eight device
// bytes. The log prints the process id in decimal, as 4660.
const zerva_instance_id kClientId = {{{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}}, 0x1234};

uint8_t Hi(uint16_t value)
{
    return static_cast<uint8_t>(value >> 8);
}

uint8_t Lo(uint16_t value)
{
    return static_cast<uint8_t>(value & 0xff);
}

// Reads a big-endian field of a datagram; the tests use offset 0 for the version, 4 for the
// sequence number, 6 for the opcode and 10 for the process id. at() throws when the datagram is
// too short, which fails the test instead of reading past the end.
uint16_t Word(const Bytes& bytes, size_t offset)
{
    return static_cast<uint16_t>(bytes.at(offset) << 8 | bytes.at(offset + 1));
}

// A datagram of the peer: the head field by field, the peer's instance id
// (version-2 head), then the body.
Bytes PeerDatagram(uint32_t head_version, uint16_t seqnum, uint16_t opcode, uint16_t status, const Bytes& body = {})
{
    // Ten bytes of fields, and for version 2 ten more for the instance id. The size field counts
    // head and body, so a version-2 answer with a 4-byte body says 24.
    const uint16_t head_size = head_version == 2 ? 20 : 10;
    const uint16_t size = static_cast<uint16_t>(head_size + body.size());
    Bytes bytes = {Hi(kVersion), Lo(kVersion), Hi(size),   Lo(size),   Hi(seqnum),
                   Lo(seqnum),   Hi(opcode),   Lo(opcode), Hi(status), Lo(status)};
    if (head_version == 2) {
        const Bytes id = {0x00, 0x2a, 0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7};
        bytes.insert(bytes.end(), id.begin(), id.end());
    }
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// What one callback saw, copied into plain values, so that tests can look at it after the message
// and its slot have been reused. The state is taken inside the callback, which shows that a change
// is already made when it is reported.
struct Recorded {
    uint32_t flags;
    int request_index;  // -1: none
    bool has_message;
    uint16_t opcode;
    uint16_t status;
    hal_error error;
    zgcp2_client_state state;
};

// The defaults give a client driven by the event loop, with a version-2 head, a connection, a
// connected socket and two request slots. Each test changes only what it is about.
struct ClientOptions {
    bool event_loop = true;
    uint32_t head_version = ZGCP2_HEADER_VERSION_2;
    bool connection_oriented = true;
    bool wait_for_disconnect = false;
    bool server_address = false;  // unconnected socket: sendto and source check
    uint32_t request_limit = 2;
    bool default_id = false;
    // False is of use only together with event_loop = false, because creating a client that wants
    // the loop from an env without one is refused.
    bool env_has_loop = true;
};

// Holds the client, its peer and the loop between them. A usual exchange is SendRequest,
// PeerReceive to learn the sequence number, PeerSend with an answer carrying it, and Pump, after
// which events_ shows what the callback was given. The client does not read its socket by itself:
// without Pump or RunUntil an answer stays queued.
class Zgcp2ClientTest : public testing::Test {
protected:
    void SetUp() override
    {
        log_ = hal_log_new();
        ASSERT_NE(log_, nullptr);
        // The log goes to memory so that tests can search it. The stream reallocates the text as
        // it grows, so log_text_ and log_size_ are valid only after a flush, and the text has to
        // be freed once the stream is closed.
        stream_ = open_memstream(&log_text_, &log_size_);
        ASSERT_NE(stream_, nullptr);
        hal_log_set_stream(log_, stream_);
        hal_log_set_all_timestamping(log_, 0);
        hal_log_set_threshold(log_, HAL_LOG_DEST_STREAM, HAL_LOGLEVEL_VERBOSE);
        ASSERT_EQ(hal_event_loop_new(&loop_), HAL_ERROR_SUCCESS);
        // The hooks work on clock_, so a test can move time by writing to clock_.now, and a wait
        // of the loop passes without sleeping. Time that a test sets directly looks to the loop
        // like a process that stalled.
        hal_event_loop_clock clock = fake_loop_clock::JumpingHooks(&clock_);
        ASSERT_EQ(hal_event_loop_set_clock(loop_, &clock), HAL_ERROR_SUCCESS);
        env_.log = log_;
        env_.events = loop_;
        env_.refcount = 1;
        hal_sockaddr any;
        hal_sockaddr_init_loopback(&any, HAL_AF_INET, 0);
        ASSERT_EQ(hal_socket_bind_datagram(&peer_socket_, &any), HAL_ERROR_SUCCESS);
        // PeerReceive is also used to find out that nothing was sent, so reading an empty socket
        // has to return at once.
        ASSERT_EQ(hal_socket_set_blocking(peer_socket_, 0), HAL_ERROR_SUCCESS);
        // The socket was bound to port 0; the port the kernel picked is needed before the client
        // can be pointed at it.
        ASSERT_EQ(hal_socket_get_name(peer_socket_, &peer_address_), HAL_ERROR_SUCCESS);
    }

    void TearDown() override
    {
        // The client goes first, while the loop, log and socket it was given still exist. The
        // logger goes before its stream, and the stream is closed before its text is freed. A test
        // that stopped early leaves members at their initial values, which these calls also
        // receive.
        zgcp2_client_delete(client_);
        hal_socket_close(&client_socket_);
        hal_socket_close(&peer_socket_);
        hal_socket_close(&stranger_socket_);
        hal_event_loop_delete(loop_);
        hal_log_delete(log_);
        fclose(stream_);
        free(log_text_);
    }

    // The assertions in here end only this function, not the test that calls it. Callers therefore
    // wrap it in ASSERT_NO_FATAL_FAILURE, or they would go on with a client that was not set up.
    void Start(const ClientOptions& options)
    {
        // Kept because Pump and Connect later choose the driver and the head version from it.
        options_ = options;
        if (!options.env_has_loop)
            env_.events = nullptr;
        client_ = zgcp2_client_new(&env_, options.event_loop ? 1 : 0, options.head_version, options.request_limit);
        ASSERT_NE(client_, nullptr);
        // With a server address the socket is bound but not connected, so datagrams from anyone
        // reach the client and it has to compare the source itself. A connected socket leaves that
        // to the kernel, and it is also the kind that is told when the peer's port is closed.
        if (options.server_address) {
            hal_sockaddr local;
            hal_sockaddr_init_loopback(&local, HAL_AF_INET, 0);
            ASSERT_EQ(hal_socket_bind_datagram(&client_socket_, &local), HAL_ERROR_SUCCESS);
        } else {
            ASSERT_EQ(hal_socket_connect_datagram(&client_socket_, &peer_address_), HAL_ERROR_SUCCESS);
        }
        ASSERT_EQ(hal_socket_set_blocking(client_socket_, 0), HAL_ERROR_SUCCESS);
        // PeerSend needs this address, as the peer's own socket is not connected and must name its
        // target.
        ASSERT_EQ(hal_socket_get_name(client_socket_, &client_address_), HAL_ERROR_SUCCESS);
        zgcp2_client_set_context(client_, this);
        zgcp2_client_set_event_cb(client_, OnEvent);
        ASSERT_EQ(zgcp2_client_initialise(client_, options.default_id ? nullptr : &kClientId, client_socket_,
                                          options.connection_oriented ? 1 : 0, options.wait_for_disconnect ? 1 : 0,
                                          options.server_address ? &peer_address_ : nullptr),
                  HAL_ERROR_SUCCESS);
    }

    static void OnEvent(zgcp2_client* client, zgcp2_client_event_info* info)
    {
        // The callback is a plain function pointer, so the way back to the fixture is the context
        // that Start stored.
        auto* self = static_cast<Zgcp2ClientTest*>(zgcp2_client_get_context(client));
        Recorded r{};
        r.flags = info->flags;
        // The index stays meaningful after the slot is released and lent again, and -1 tells an
        // event without a request from one for slot 0.
        r.request_index = info->request != nullptr ? static_cast<int>(zgcp2_client_request_get_index(info->request)) : -1;
        r.has_message = info->message != nullptr;
        r.opcode = info->message != nullptr ? zgcp2_message_get_opcode(info->message) : 0;
        r.status = info->message != nullptr ? zgcp2_message_get_status(info->message) : 0;
        r.error = info->error;
        r.state = zgcp2_client_get_state(client);
        self->events_.push_back(r);
    }

    // Lets the client take in what has arrived.
    void Pump()
    {
        // The two drivers report differently. A loop pass must succeed even when the client meets
        // a socket error, so it is checked here. A polled call returns the client's own result and
        // next action time, which are stored for the test to judge.
        if (options_.event_loop) {
            hal_utime zero{0, 0};
            ASSERT_EQ(hal_event_loop_process(loop_, &zero, nullptr), HAL_ERROR_SUCCESS);
        } else {
            process_result_ = zgcp2_client_process(client_, &next_action_);
        }
    }

    // Runs the loop until its clock reaches target, then one pass at target.
    void RunUntil(int64_t target)
    {
        // A pass can end early, at a timer or a datagram before the target, so the remaining wait
        // is worked out afresh each time. The extra pass with no wait runs what is due exactly at
        // the target. Called with the present time, only that last pass runs.
        while (clock_.now < target) {
            hal_utime wait = ToUtime(target - clock_.now);
            ASSERT_EQ(hal_event_loop_process(loop_, &wait, nullptr), HAL_ERROR_SUCCESS);
        }
        hal_utime zero{0, 0};
        ASSERT_EQ(hal_event_loop_process(loop_, &zero, nullptr), HAL_ERROR_SUCCESS);
    }

    hal_error SendRequest(uint16_t opcode, zgcp2_client_request** out = nullptr)
    {
        zgcp2_client_request* request = nullptr;
        hal_error result = zgcp2_client_allocate_request(client_, &request);
        if (result == HAL_ERROR_SUCCESS) {
            zgcp2_message_init_request(zgcp2_client_request_get_message(request), kVersion, opcode);
            result = zgcp2_client_request_send(request);
        }
        // Filled in even when sending fails, so that a test can see whether the slot went back to
        // the client or stayed with the caller. It is null only if no slot was handed out.
        if (out != nullptr)
            *out = request;
        return result;
    }

    bool PeerReceive(Bytes* out)
    {
        // Larger than the biggest packet, so that a datagram that is too long would show its
        // excess instead of being cut to a valid size.
        Bytes buffer(ZGCP2_MAX_PACKET_SIZE + 16);
        size_t length = buffer.size();
        hal_sockaddr source;
        hal_error result = hal_socket_recvfrom(peer_socket_, buffer.data(), &length, &source);
        // Only a successful read trims the buffer to the datagram. After a failure *out is the
        // whole unused buffer, so callers check the result before they look at it.
        if (result == HAL_ERROR_SUCCESS)
            buffer.resize(length);
        if (out != nullptr)
            *out = buffer;
        return result == HAL_ERROR_SUCCESS;
    }

    // Also used just to empty the peer's queue, so that a later count or PeerReceive sees only
    // what was sent after this point.
    std::vector<Bytes> PeerReceiveAll()
    {
        std::vector<Bytes> all;
        Bytes datagram;
        while (PeerReceive(&datagram))
            all.push_back(datagram);
        return all;
    }

    void PeerSend(const Bytes& bytes, int from_socket = -1)
    {
        size_t length = bytes.size();
        int fd = from_socket >= 0 ? from_socket : peer_socket_;
        // data() of an empty vector may be null, so an empty datagram is sent from this byte with
        // a length of 0.
        const uint8_t none = 0;
        ASSERT_EQ(hal_socket_sendto(fd, bytes.empty() ? &none : bytes.data(), &length, &client_address_),
                  HAL_ERROR_SUCCESS);
    }

    // Connect answered with status 1; the events of getting there are dropped.
    void Connect()
    {
        // The answer copies its sequence number from the first datagram waiting at the peer, so
        // the queue must be empty before Connect is called. If an older keep-alive were still
        // there, its number would be answered and the client would stay in Connecting.
        ASSERT_EQ(SendRequest(ZGCP2_OPCODE_CONNECT), HAL_ERROR_SUCCESS);
        Bytes datagram;
        ASSERT_TRUE(PeerReceive(&datagram));
        PeerSend(PeerDatagram(options_.head_version, Word(datagram, 4), ZGCP2_OPCODE_CONNECT, ZGCP2_SC_RESPONSE));
        Pump();
        ASSERT_EQ(zgcp2_client_get_state(client_), ZGCP2_CLIENT_STATE_CONNECTED);
        events_.clear();
    }

    // Makes the socket's peer port unreachable and has the kernel learn it.
    void ClosePeerAndProvokeRefusal()
    {
        // The order matters. The request leaves for a port that is already closed, and the send
        // still succeeds because the refusal comes back afterwards. The kernel keeps it as a
        // pending error, which makes a connected socket readable and is handed to the next call on
        // it. The wait runs on real time, up to 5 seconds. The request stays active and keeps its
        // slot.
        hal_socket_close(&peer_socket_);
        ASSERT_EQ(SendRequest(kSetConfig), HAL_ERROR_SUCCESS);
        hal_utime limit{5, 0};
        ASSERT_EQ(hal_socket_wait_for_read(client_socket_, &limit), HAL_ERROR_SUCCESS);
    }

    void MarkLog() { log_mark_ = CurrentLog().size(); }

    std::string CurrentLog()
    {
        // open_memstream updates the text pointer and the size only on a flush or close; without
        // this the newest lines would be missing.
        fflush(stream_);
        return std::string(log_text_ != nullptr ? log_text_ : "", log_size_);
    }

    std::string LogSinceMark() { return CurrentLog().substr(log_mark_); }

    // Counts in the part written since MarkLog, so lines from set-up and Connect do not add to the
    // number. Tests compare with an exact count to catch a line that is logged twice as well as
    // one that is missing.
    size_t CountInLog(const std::string& needle)
    {
        std::string text = LogSinceMark();
        size_t count = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++count;
        return count;
    }

    fake_loop_clock::Clock clock_{kStart};
    hal_logger* log_ = nullptr;
    FILE* stream_ = nullptr;
    char* log_text_ = nullptr;
    size_t log_size_ = 0;
    size_t log_mark_ = 0;
    hal_event_loop* loop_ = nullptr;
    hal_env env_{};
    ClientOptions options_;
    zgcp2_client* client_ = nullptr;
    int client_socket_ = HAL_SOCKET_NONE;
    int peer_socket_ = HAL_SOCKET_NONE;
    int stranger_socket_ = HAL_SOCKET_NONE;
    hal_sockaddr peer_address_{};
    hal_sockaddr client_address_{};
    std::vector<Recorded> events_;
    hal_error process_result_ = HAL_ERROR_SUCCESS;
    hal_utime next_action_{};
};

// --- Creation and set-up ----------------------------------------------------------

TEST(Zgcp2ClientCreation, RefusesWhatCannotWork)
{
    hal_event_loop* loop = nullptr;
    ASSERT_EQ(hal_event_loop_new(&loop), HAL_ERROR_SUCCESS);
    hal_env with_loop{nullptr, loop, 1, 0};
    hal_env without_loop{nullptr, nullptr, 1, 0};
    struct Case {
        const char* name;
        hal_env* env;
        uint32_t use_event_loop;
        uint32_t head_version;
    };
    // Each row has one thing wrong and is otherwise usable, so a refusal can be put down to that
    // one thing.
    const Case cases[] = {
        {"no env", nullptr, 0, 2},
        {"head version 0", &with_loop, 0, 0},
        {"head version 3", &with_loop, 1, 3},
        {"event loop from an env without one", &without_loop, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zgcp2_client_new(c.env, c.use_event_loop, c.head_version, 1), nullptr);
    }
    // The counterpart of the last row: the same env without a loop is enough for a polled client.
    // The request limit of 0 is raised to 1, so a client has at least one slot.
    zgcp2_client* polled = zgcp2_client_new(&without_loop, 0, 1, 0);
    ASSERT_NE(polled, nullptr);
    EXPECT_EQ(zgcp2_client_get_request_limit(polled), 1u);
    EXPECT_EQ(zgcp2_client_get_state(polled), ZGCP2_CLIENT_STATE_DISCONNECTED);
    EXPECT_EQ(zgcp2_client_get_socket(polled), HAL_SOCKET_NONE);
    // A negative descriptor and a missing client are both refused as parameters. Neither call
    // gives the client a socket, so it can be deleted straight away.
    EXPECT_EQ(zgcp2_client_initialise(polled, nullptr, -1, 1, 0, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_client_initialise(nullptr, nullptr, 3, 1, 0, nullptr), HAL_ERROR_INVALIDPARAMETER);
    zgcp2_client_delete(polled);
    zgcp2_client_delete(nullptr);
    hal_event_loop_delete(loop);
}

TEST_F(Zgcp2ClientTest, SecondInitialiseWhileHoldingASocketIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(Start({}));
    EXPECT_EQ(zgcp2_client_initialise(client_, &kClientId, client_socket_, 1, 0, nullptr), HAL_ERROR_INVALIDSTATE);
    // The first initialise succeeded and logged the id, with the process id 0x1234 shown as 4660.
    EXPECT_NE(CurrentLog().find("zgcp2_client_initialise: Client id is now 0102030405060708:4660"), std::string::npos);
}

TEST_F(Zgcp2ClientTest, KeepaliveSettingsAreChecked)
{
    ASSERT_NO_FATAL_FAILURE(Start({}));
    const hal_utime ten{10, 0};
    const hal_utime zero{0, 0};
    const hal_utime negative{-1, 0};
    struct Case {
        const char* name;
        uint16_t version;
        const hal_utime* interval;
        const hal_utime* timeout;
    };
    // Both times must be given and greater than zero, and the version must not be 0. The client
    // already has its socket, so an accepted setting would take effect at once, which is what the
    // check after the loop relies on.
    const Case cases[] = {
        {"no interval", kVersion, nullptr, &ten},
        {"no timeout", kVersion, &ten, nullptr},
        {"version 0", 0, &ten, &ten},
        {"zero interval", kVersion, &zero, &ten},
        {"negative timeout", kVersion, &ten, &negative},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zgcp2_client_set_keepalives(client_, c.version, c.interval, c.timeout), HAL_ERROR_INVALIDPARAMETER);
    }
    // Nothing was turned on: no keep-alive goes out.
    RunUntil(kStart + 100 * kSecond);
    // With the 10-second interval of the rows, 100 seconds would have brought ten keep-alives had
    // one of the settings been kept.
    EXPECT_TRUE(PeerReceiveAll().empty());
}

// --- What goes on the wire -----------------------------------------------------------

struct WireCase {
    const char* name;
    uint32_t head_version;
    bool server_address;
    bool with_body;
    // The whole datagram, compared byte by byte. Nothing in it varies, since the first request of
    // a new client has sequence number 0.
    Bytes expected;
};

class Zgcp2ClientWire : public Zgcp2ClientTest, public testing::WithParamInterface<WireCase> {};

TEST_P(Zgcp2ClientWire, FirstRequestCarriesHeadIdAndBody)
{
    const WireCase& c = GetParam();
    ClientOptions options;
    options.head_version = c.head_version;
    options.server_address = c.server_address;
    // A client with a connection accepts an application request only when connected. The rows with
    // a body send one as their first datagram, so they run without a connection; the others send a
    // Connect, which needs one.
    options.connection_oriented = !c.with_body;
    ASSERT_NO_FATAL_FAILURE(Start(options));
    zgcp2_client_request* request = nullptr;
    ASSERT_EQ(zgcp2_client_allocate_request(client_, &request), HAL_ERROR_SUCCESS);
    zgcp2_message* message = zgcp2_client_request_get_message(request);
    if (c.with_body) {
        ASSERT_EQ(zgcp2_message_init_request(message, 0x1100, kSetConfig), HAL_ERROR_SUCCESS);
        // Starts at a value the write cannot return here, so the 0 checked below shows that the
        // offset was set, and that the first item lies at the start of the body.
        uint16_t offset = 0xffff;
        ASSERT_EQ(zgcp2_heap_write_uint32(message, 0xdeadbeef, &offset), HAL_ERROR_SUCCESS);
        EXPECT_EQ(offset, 0);
    } else {
        ASSERT_EQ(zgcp2_message_init_request(message, kVersion, ZGCP2_OPCODE_CONNECT), HAL_ERROR_SUCCESS);
    }
    ASSERT_EQ(zgcp2_client_request_send(request), HAL_ERROR_SUCCESS);
    Bytes datagram;
    ASSERT_TRUE(PeerReceive(&datagram));
    EXPECT_EQ(datagram, c.expected);
}

// The fields in order are version, size, sequence number, opcode and status, two bytes each, then
// the id in a version-2 head. Size counts the body: 0x14 is 20 for a bare version-2 head and 0x18
// is 24 with the uint32; for version 1 the same gives 0x0a and 0x0e. Sending with sendto must not
// change a byte, so the first two rows expect the same datagram.
INSTANTIATE_TEST_SUITE_P(
    Table, Zgcp2ClientWire,
    testing::Values(
        WireCase{"head2 connect",
                 2,
                 false,
                 false,
                 {0x10, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x12, 0x34, 0x01, 0x02, 0x03, 0x04, 0x05,
                  0x06, 0x07, 0x08}},
        WireCase{"head2 connect by sendto",
                 2,
                 true,
                 false,
                 {0x10, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x12, 0x34, 0x01, 0x02, 0x03, 0x04, 0x05,
                  0x06, 0x07, 0x08}},
        WireCase{"head1 connect", 1, false, false, {0x10, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}},
        WireCase{"head2 request with a uint32 body",
                 2,
                 false,
                 true,
                 {0x11, 0x00, 0x00, 0x18, 0x00, 0x00, 0x01, 0x10, 0x00, 0x00, 0x12, 0x34, 0x01, 0x02, 0x03, 0x04, 0x05,
                  0x06, 0x07, 0x08, 0xde, 0xad, 0xbe, 0xef}},
        WireCase{"head1 request with a uint32 body",
                 1,
                 false,
                 true,
                 {0x11, 0x00, 0x00, 0x0e, 0x00, 0x00, 0x01, 0x10, 0x00, 0x00, 0xde, 0xad, 0xbe, 0xef}}));

TEST_F(Zgcp2ClientTest, WithoutAnIdTheLocalPortIsTheProcessId)
{
    ClientOptions options;
    options.default_id = true;
    ASSERT_NO_FATAL_FAILURE(Start(options));
    ASSERT_EQ(SendRequest(ZGCP2_OPCODE_CONNECT), HAL_ERROR_SUCCESS);
    Bytes datagram;
    ASSERT_TRUE(PeerReceive(&datagram));
    ASSERT_EQ(datagram.size(), 20u);
    // The port was chosen by the kernel, so the expected process id has to be read from the
    // socket. The eight device bytes after it stay zero.
    const uint16_t port = hal_sockaddr_port(&client_address_);
    EXPECT_EQ(Word(datagram, 10), port);
    EXPECT_EQ(Bytes(datagram.begin() + 12, datagram.end()), Bytes(8, 0));
}

TEST_F(Zgcp2ClientTest, RequestsAndKeepalivesShareOneSequenceCounterThatTerminateRestarts)
{
    ClientOptions options;
    // Polled, so that the keep-alive goes out exactly when Pump is called and its place between
    // the two requests is fixed.
    options.event_loop = false;
    ASSERT_NO_FATAL_FAILURE(Start(options));
    const hal_utime interval{10, 0};
    const hal_utime timeout{31, 0};
    ASSERT_EQ(zgcp2_client_set_keepalives(client_, kVersion, &interval, &timeout), HAL_ERROR_SUCCESS);
    Connect();
    // One second past the 10-second interval and well before the 31-second timeout, so this Pump
    // sends one keep-alive and does not give up the server.
    clock_.now += 11 * kSecond;
    Pump();
    ASSERT_EQ(SendRequest(kSetConfig), HAL_ERROR_SUCCESS);
    // The Connect took 0.
    std::vector<Bytes> sent = PeerReceiveAll();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Word(sent[0], 6), ZGCP2_OPCODE_NULL);
    EXPECT_EQ(Word(sent[0], 4), 1) << "keep-alive";
    EXPECT_EQ(Word(sent[1], 4), 2) << "next request";

    // Terminate gives up the socket but does not close it, so the same descriptor can be passed to
    // initialise again. The application request further down is accepted without a new Connect:
    // going through terminate and initialise does not take the client out of Connected.
    ASSERT_EQ(zgcp2_client_terminate(client_), HAL_ERROR_SUCCESS);
    ASSERT_EQ(zgcp2_client_initialise(client_, &kClientId, client_socket_, 1, 0, nullptr), HAL_ERROR_SUCCESS);
    // The client has two slots and the earlier request was not answered. Cancelling slot 0 makes
    // sure that one is free for the next send.
    zgcp2_client_request_cancel(zgcp2_client_request_at_index(client_, 0));
    ASSERT_EQ(SendRequest(kSetConfig), HAL_ERROR_SUCCESS);
    Bytes datagram;
    ASSERT_TRUE(PeerReceive(&datagram));
    EXPECT_EQ(Word(datagram, 4), 0);
}

TEST_F(Zgcp2ClientTest, SequenceNumbersWrapAfterSixteenBits)
{
    ClientOptions options;
    options.connection_oriented = false;
    // One slot is enough, because a request that is already active may be filled and sent again.
    // Each send takes a new sequence number, so no answers are needed to get through the whole
    // range.
    options.request_limit = 1;
    ASSERT_NO_FATAL_FAILURE(Start(options));
    zgcp2_client_request* request = nullptr;
    ASSERT_EQ(zgcp2_client_allocate_request(client_, &request), HAL_ERROR_SUCCESS);
    zgcp2_message* message = zgcp2_client_request_get_message(request);
    uint32_t failures = 0;
    // 65535 sends use the numbers 0 to 0xfffe, so the next one carries 0xffff and the one after it
    // starts again at 0.
    for (uint32_t i = 0; i < 0xffff; ++i) {
        zgcp2_message_init_request(message, kVersion, kSetConfig);
        // The peer's receive queue overflows and drops most of these.
        failures += zgcp2_client_request_send(request) != HAL_ERROR_SUCCESS ? 1 : 0;
    }
    ASSERT_EQ(failures, 0u);
    // Clears what did get through, so that each of the three sends below finds room in the queue
    // and is the next datagram read.
    PeerReceiveAll();
    for (uint16_t expected : {uint16_t{0xffff}, uint16_t{0x0000}, uint16_t{0x0001}}) {
        zgcp2_message_init_request(message, kVersion, kSetConfig);
        ASSERT_EQ(zgcp2_client_request_send(request), HAL_ERROR_SUCCESS);
        Bytes datagram;
        ASSERT_TRUE(PeerReceive(&datagram));
        EXPECT_EQ(Word(datagram, 4), expected);
    }
}

// --- Opcode admission -----------------------------------------------------------------

struct AdmissionCase {
    const char* name;
    bool connection_oriented;
    zgcp2_client_state state;
    uint16_t opcode;
    // The 0 in the table is HAL_ERROR_SUCCESS: the request is admitted and one datagram must reach
    // the peer.
    hal_error expected;
};

class Zgcp2ClientAdmission : public Zgcp2ClientTest, public testing::WithParamInterface<AdmissionCase> {};

TEST_P(Zgcp2ClientAdmission, AdmitsByStateAndReleasesRefusedSlots)
{
    const AdmissionCase& c = GetParam();
    ClientOptions options;
    options.connection_oriented = c.connection_oriented;
    // Without waiting, a Disconnect would take the client straight to Disconnected, and the rows
    // for Disconnecting could not be set up.
    options.wait_for_disconnect = true;
    // In Connecting and Disconnecting one slot is held by the unanswered request. The second one
    // is there for the request under test, so that a refusal comes from the state and not from a
    // lack of slots.
    options.request_limit = 2;
    ASSERT_NO_FATAL_FAILURE(Start(options));
    if (c.state == ZGCP2_CLIENT_STATE_CONNECTING) {
        ASSERT_EQ(SendRequest(ZGCP2_OPCODE_CONNECT), HAL_ERROR_SUCCESS);
    } else if (c.state != ZGCP2_CLIENT_STATE_DISCONNECTED) {
        Connect();
        if (c.state == ZGCP2_CLIENT_STATE_DISCONNECTING) {
            ASSERT_EQ(SendRequest(ZGCP2_OPCODE_DISCONNECT), HAL_ERROR_SUCCESS);
        }
    }
    // Makes sure the steps above reached the state that the row names; otherwise the result would
    // say nothing about it.
    ASSERT_EQ(zgcp2_client_get_state(client_), c.state);
    PeerReceiveAll();
    const uint32_t pending = zgcp2_client_num_requests_pending(client_);

    EXPECT_EQ(SendRequest(c.opcode), c.expected);
    const bool admitted = c.expected == HAL_ERROR_SUCCESS;
    EXPECT_EQ(PeerReceiveAll().size(), admitted ? 1u : 0u);
    if (!admitted) {
        // SendRequest allocates a slot before it sends, so an unchanged count means that the
        // refusal gave the slot back. The caller must not cancel or reuse it as its own.
        EXPECT_EQ(zgcp2_client_num_requests_pending(client_), pending);
    }
}

// Connect is admitted only in Disconnected, and Disconnect in every state but that one.
// Application requests and Null need Connected. Without a connection the rules change: both
// connection opcodes are wrong as parameters, whatever the state, and the others pass.
INSTANTIATE_TEST_SUITE_P(
    Table, Zgcp2ClientAdmission,
    testing::Values(
        AdmissionCase{"disconnected Connect", true, ZGCP2_CLIENT_STATE_DISCONNECTED, ZGCP2_OPCODE_CONNECT, 0},
        AdmissionCase{"disconnected Disconnect", true, ZGCP2_CLIENT_STATE_DISCONNECTED, ZGCP2_OPCODE_DISCONNECT,
                      HAL_ERROR_INVALIDSTATE},
        AdmissionCase{"disconnected application", true, ZGCP2_CLIENT_STATE_DISCONNECTED, kSetConfig,
                      HAL_ERROR_INVALIDSTATE},
        AdmissionCase{"disconnected Null", true, ZGCP2_CLIENT_STATE_DISCONNECTED, ZGCP2_OPCODE_NULL,
                      HAL_ERROR_INVALIDSTATE},
        AdmissionCase{"connecting Connect", true, ZGCP2_CLIENT_STATE_CONNECTING, ZGCP2_OPCODE_CONNECT,
                      HAL_ERROR_INVALIDSTATE},
        AdmissionCase{"connecting application", true, ZGCP2_CLIENT_STATE_CONNECTING, kSetConfig,
                      HAL_ERROR_INVALIDSTATE},
        AdmissionCase{"connecting Disconnect", true, ZGCP2_CLIENT_STATE_CONNECTING, ZGCP2_OPCODE_DISCONNECT, 0},
        AdmissionCase{"connected Connect", true, ZGCP2_CLIENT_STATE_CONNECTED, ZGCP2_OPCODE_CONNECT,
                      HAL_ERROR_INVALIDSTATE},
        AdmissionCase{"connected application", true, ZGCP2_CLIENT_STATE_CONNECTED, kSetConfig, 0},
        AdmissionCase{"connected Null", true, ZGCP2_CLIENT_STATE_CONNECTED, ZGCP2_OPCODE_NULL, 0},
        AdmissionCase{"connected Disconnect", true, ZGCP2_CLIENT_STATE_CONNECTED, ZGCP2_OPCODE_DISCONNECT, 0},
        AdmissionCase{"disconnecting Connect", true, ZGCP2_CLIENT_STATE_DISCONNECTING, ZGCP2_OPCODE_CONNECT,
                      HAL_ERROR_INVALIDSTATE},
        AdmissionCase{"disconnecting application", true, ZGCP2_CLIENT_STATE_DISCONNECTING, kSetConfig,
                      HAL_ERROR_INVALIDSTATE},
        AdmissionCase{"disconnecting Disconnect", true, ZGCP2_CLIENT_STATE_DISCONNECTING, ZGCP2_OPCODE_DISCONNECT,
                      0},
        AdmissionCase{"connectionless Connect", false, ZGCP2_CLIENT_STATE_DISCONNECTED, ZGCP2_OPCODE_CONNECT,
                      HAL_ERROR_INVALIDPARAMETER},
        AdmissionCase{"connectionless Disconnect", false, ZGCP2_CLIENT_STATE_DISCONNECTED, ZGCP2_OPCODE_DISCONNECT,
                      HAL_ERROR_INVALIDPARAMETER},
        AdmissionCase{"connectionless application", false, ZGCP2_CLIENT_STATE_DISCONNECTED, kSetConfig, 0},
        AdmissionCase{"connectionless Null", false, ZGCP2_CLIENT_STATE_DISCONNECTED, ZGCP2_OPCODE_NULL, 0}));

// --- Request slots ---------------------------------------------------------------------

TEST_F(Zgcp2ClientTest, SlotsAreLentUntilAnsweredOrCancelled)
{
    ClientOptions options;
    options.request_limit = 1;
    ASSERT_NO_FATAL_FAILURE(Start(options));
    zgcp2_client_request* first = nullptr;
    zgcp2_client_request* second = nullptr;
    EXPECT_EQ(zgcp2_client_allocate_request(client_, nullptr), HAL_ERROR_INVALIDPARAMETER);
    ASSERT_EQ(SendRequest(ZGCP2_OPCODE_CONNECT, &first), HAL_ERROR_SUCCESS);
    // The single slot is held by the Connect, which has been sent but not answered, and it counts
    // as pending until then.
    EXPECT_EQ(zgcp2_client_allocate_request(client_, &second), HAL_ERROR_NOBUFS);
    EXPECT_EQ(zgcp2_client_num_requests_pending(client_), 1u);
    EXPECT_EQ(zgcp2_client_request_at_index(client_, 0), first);
    EXPECT_EQ(zgcp2_client_request_at_index(client_, 1), nullptr);

    ASSERT_EQ(zgcp2_client_request_cancel(first), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_client_num_requests_pending(client_), 0u);
    ASSERT_EQ(zgcp2_client_request_cancel(first), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_client_num_requests_pending(client_), 0u) << "cancelling twice must not count twice";
    EXPECT_EQ(zgcp2_client_request_send(first), HAL_ERROR_INVALIDSTATE) << "a cancelled slot is not the caller's";

    // The Connect's answer finds no request any more.
    Bytes datagram;
    ASSERT_TRUE(PeerReceive(&datagram));
    MarkLog();
    // The answer itself is well formed and has the right number. It is dropped because cancelling
    // ended the link between that number and the slot.
    PeerSend(PeerDatagram(2, Word(datagram, 4), ZGCP2_OPCODE_CONNECT, ZGCP2_SC_RESPONSE));
    Pump();
    EXPECT_EQ(events_.size(), 1u) << "only the state change of sending the Connect";
    EXPECT_EQ(CountInLog("No active request for non-event message with seqnum 0x0000: ignoring message"), 1u);
    // The cancelled slot can be lent again, and with a limit of 1 it has to be the same one. A
    // pointer kept from the first loan would now refer to somebody else's request.
    EXPECT_EQ(zgcp2_client_allocate_request(client_, &second), HAL_ERROR_SUCCESS);
    EXPECT_EQ(second, first);
}

TEST_F(Zgcp2ClientTest, RequestLimitChangesOnlyWhileIdleAndDisconnected)
{
    ClientOptions options;
    options.request_limit = 1;
    ASSERT_NO_FATAL_FAILURE(Start(options));
    zgcp2_client_request* request = nullptr;
    // Allocated but not sent: being lent out is enough to block the change, because a new table
    // would leave the caller's pointer without its slot.
    ASSERT_EQ(zgcp2_client_allocate_request(client_, &request), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_client_set_request_limit(client_, 3), HAL_ERROR_INVALIDSTATE) << "a slot is lent out";
    zgcp2_client_request_cancel(request);
    Connect();
    EXPECT_EQ(zgcp2_client_set_request_limit(client_, 3), HAL_ERROR_INVALIDSTATE) << "connected";
    // This client does not wait for the answer, so sending the Disconnect releases its slot and
    // ends the connection at once. Both conditions for the change are then met.
    ASSERT_EQ(SendRequest(ZGCP2_OPCODE_DISCONNECT), HAL_ERROR_SUCCESS);
    PeerReceiveAll();

    ASSERT_EQ(zgcp2_client_set_request_limit(client_, 3), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_client_get_request_limit(client_), 3u);
    // Asking for the limit already in force also succeeds.
    EXPECT_EQ(zgcp2_client_set_request_limit(client_, 3), HAL_ERROR_SUCCESS);
    zgcp2_client_request* slots[3] = {};
    for (zgcp2_client_request*& slot : slots)
        ASSERT_EQ(zgcp2_client_allocate_request(client_, &slot), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_client_allocate_request(client_, &request), HAL_ERROR_NOBUFS);
    // Slots of the new table carry the client's id too.
    zgcp2_message_init_request(zgcp2_client_request_get_message(slots[2]), kVersion, ZGCP2_OPCODE_CONNECT);
    ASSERT_EQ(zgcp2_client_request_send(slots[2]), HAL_ERROR_SUCCESS);
    Bytes datagram;
    ASSERT_TRUE(PeerReceive(&datagram));
    // Everything from byte 10 on is the id, as a Connect has no body. A slot set up without the
    // client's id would send other bytes here.
    EXPECT_EQ(Bytes(datagram.begin() + 10, datagram.end()),
              (Bytes{0x12, 0x34, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}));
    // Cancelling the Connect frees its slot but leaves the client in Connecting. The Disconnect
    // that follows is admitted in that state and brings it back to Disconnected, which the last
    // change of the limit needs.
    for (zgcp2_client_request* slot : slots)
        zgcp2_client_request_cancel(slot);
    ASSERT_EQ(SendRequest(ZGCP2_OPCODE_DISCONNECT), HAL_ERROR_SUCCESS);
    // 0 is taken as 1, as it is at creation.
    ASSERT_EQ(zgcp2_client_set_request_limit(client_, 0), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_client_get_request_limit(client_), 1u);
}

TEST_F(Zgcp2ClientTest, SizeFieldBeyondOnePacketIsNotSent)
{
    ClientOptions options;
    options.connection_oriented = false;
    ASSERT_NO_FATAL_FAILURE(Start(options));
    zgcp2_client_request* request = nullptr;
    ASSERT_EQ(zgcp2_client_allocate_request(client_, &request), HAL_ERROR_SUCCESS);
    zgcp2_message* message = zgcp2_client_request_get_message(request);
    zgcp2_message_init_request(message, kVersion, kSetConfig);
    // The size already counts the head, so adding a full packet takes it past the limit although
    // no such body was written. The check has to come from the size field before the bytes are
    // handed to the socket.
    zgcp2_message_inc_size(message, ZGCP2_MAX_PACKET_SIZE);
    EXPECT_EQ(zgcp2_client_request_send(request), HAL_ERROR_MSGSIZE);
    EXPECT_TRUE(PeerReceiveAll().empty());
    // The request was admitted and failed only on its size, so the slot stays with the caller, who
    // may correct the message and send it again or cancel it.
    EXPECT_EQ(zgcp2_client_request_get_state(request), ZGCP2_CLIENT_REQUEST_STATE_ACTIVE);
}

TEST_F(Zgcp2ClientTest, SendingSomethingThatIsNotARequestStopsTheProgram)
{
    // The threadsafe style runs the test again from the start in a new process, instead of going
    // on in a fork of this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ClientOptions options;
    options.connection_oriented = false;
    ASSERT_NO_FATAL_FAILURE(Start(options));
    zgcp2_client_request* request = nullptr;
    ASSERT_EQ(zgcp2_client_allocate_request(client_, &request), HAL_ERROR_SUCCESS);
    zgcp2_message* message = zgcp2_client_request_get_message(request);
    zgcp2_message_init_request(message, kVersion, kSetConfig);
    // Whether a message is a request is told by its status. This turns a valid request into a
    // response, and sending that is treated as an error in the program, not reported as a result.
    zgcp2_message_set_status(message, ZGCP2_SC_RESPONSE);
    EXPECT_DEATH(zgcp2_client_request_send(request), "");
}

// --- Connect and Disconnect ---------------------------------------------------------------

struct ConnectCase {
    const char* name;
    bool event_loop;
    // The status of the peer's answer. Only ZGCP2_SC_RESPONSE leads to Connected in the table; the
    // refusals and the application status 258 lead back to Disconnected.
    zgcp2_status status;
    zgcp2_client_state state;
};

class Zgcp2ClientConnect : public Zgcp2ClientTest, public testing::WithParamInterface<ConnectCase> {};

TEST_P(Zgcp2ClientConnect, AnswerDecidesTheStateAndIsReportedOnce)
{
    const ConnectCase& c = GetParam();
    ClientOptions options;
    options.event_loop = c.event_loop;
    ASSERT_NO_FATAL_FAILURE(Start(options));
    zgcp2_client_request* request = nullptr;
    ASSERT_EQ(SendRequest(ZGCP2_OPCODE_CONNECT, &request), HAL_ERROR_SUCCESS);
    // Sending a Connect already calls back once, with the request but no message, because the
    // state changes to Connecting before an answer exists.
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].flags, ZGCP2_CLIENT_EVENT_STATE_CHANGED);
    EXPECT_EQ(events_[0].request_index, 0);
    EXPECT_FALSE(events_[0].has_message);
    EXPECT_EQ(events_[0].state, ZGCP2_CLIENT_STATE_CONNECTING);
    events_.clear();

    Bytes datagram;
    ASSERT_TRUE(PeerReceive(&datagram));
    PeerSend(PeerDatagram(2, Word(datagram, 4), ZGCP2_OPCODE_CONNECT, c.status));
    Pump();
    ASSERT_EQ(events_.size(), 1u);
    // The answer and the state change it causes come in a single call with both flags set, so a
    // callback has to test the flags one by one and not compare for equality with one of them.
    EXPECT_EQ(events_[0].flags, ZGCP2_CLIENT_EVENT_STATE_CHANGED | ZGCP2_CLIENT_EVENT_RESPONSE);
    EXPECT_EQ(events_[0].request_index, 0);
    EXPECT_TRUE(events_[0].has_message);
    EXPECT_EQ(events_[0].status, c.status);
    EXPECT_EQ(events_[0].state, c.state);
    EXPECT_EQ(zgcp2_client_get_state(client_), c.state);
    // The slot is released whether the Connect was accepted or refused, so a caller can try again
    // without cancelling first.
    EXPECT_EQ(zgcp2_client_num_requests_pending(client_), 0u);
    EXPECT_EQ(zgcp2_client_request_get_state(request), ZGCP2_CLIENT_REQUEST_STATE_INACTIVE);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Zgcp2ClientConnect,
    testing::Values(ConnectCase{"accepted, event loop", true, ZGCP2_SC_RESPONSE, ZGCP2_CLIENT_STATE_CONNECTED},
                    ConnectCase{"accepted, polled", false, ZGCP2_SC_RESPONSE, ZGCP2_CLIENT_STATE_CONNECTED},
                    ConnectCase{"too many clients", true, ZGCP2_SC_TOO_MANY_CLIENTS,
                                ZGCP2_CLIENT_STATE_DISCONNECTED},
                    ConnectCase{"too many clients, polled", false, ZGCP2_SC_TOO_MANY_CLIENTS,
                                ZGCP2_CLIENT_STATE_DISCONNECTED},
                    ConnectCase{"version too old", true, ZGCP2_SC_VERSION_MAJOR_TOO_OLD,
                                ZGCP2_CLIENT_STATE_DISCONNECTED},
                    ConnectCase{"application status", true, 258, ZGCP2_CLIENT_STATE_DISCONNECTED}));

TEST_F(Zgcp2ClientTest, DisconnectWithoutWaitingEndsAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(Start({}));
    Connect();
    zgcp2_client_request* request = nullptr;
    ASSERT_EQ(SendRequest(ZGCP2_OPCODE_DISCONNECT, &request), HAL_ERROR_SUCCESS);
    // The one event comes from the send itself, without Pump. It names the request although the
    // slot is already released when the send returns.
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].flags, ZGCP2_CLIENT_EVENT_STATE_CHANGED);
    EXPECT_EQ(events_[0].request_index, 0);
    EXPECT_FALSE(events_[0].has_message);
    EXPECT_EQ(events_[0].error, HAL_ERROR_SUCCESS);
    EXPECT_EQ(events_[0].state, ZGCP2_CLIENT_STATE_DISCONNECTED);
    EXPECT_EQ(zgcp2_client_num_requests_pending(client_), 0u);

    Bytes datagram;
    ASSERT_TRUE(PeerReceive(&datagram));
    EXPECT_EQ(Word(datagram, 6), ZGCP2_OPCODE_DISCONNECT);
    MarkLog();
    // The server answers all the same. That answer has number 1, since the Connect took 0, and
    // finds no request, so it leaves a log line and no event.
    PeerSend(PeerDatagram(2, Word(datagram, 4), ZGCP2_OPCODE_DISCONNECT, ZGCP2_SC_RESPONSE));
    Pump();
    EXPECT_EQ(events_.size(), 1u);
    EXPECT_EQ(CountInLog("No active request for non-event message with seqnum 0x0001: ignoring message"), 1u);
}

TEST_F(Zgcp2ClientTest, DisconnectWaitingForItsAnswer)
{
    ClientOptions options;
    // The Disconnect now keeps its slot, and the client stays in Disconnecting until the peer
    // answers. The state change is thus reported in two steps, where the client that does not wait
    // has one.
    options.wait_for_disconnect = true;
    ASSERT_NO_FATAL_FAILURE(Start(options));
    Connect();
    ASSERT_EQ(SendRequest(ZGCP2_OPCODE_DISCONNECT), HAL_ERROR_SUCCESS);
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].state, ZGCP2_CLIENT_STATE_DISCONNECTING);
    EXPECT_EQ(zgcp2_client_num_requests_pending(client_), 1u);
    events_.clear();

    Bytes datagram;
    ASSERT_TRUE(PeerReceive(&datagram));
    PeerSend(PeerDatagram(2, Word(datagram, 4), ZGCP2_OPCODE_DISCONNECT, ZGCP2_SC_RESPONSE));
    Pump();
    ASSERT_EQ(events_.size(), 1u);
    // As with Connect, the answer and the final state change share one call.
    EXPECT_EQ(events_[0].flags, ZGCP2_CLIENT_EVENT_STATE_CHANGED | ZGCP2_CLIENT_EVENT_RESPONSE);
    EXPECT_EQ(events_[0].state, ZGCP2_CLIENT_STATE_DISCONNECTED);
    EXPECT_EQ(zgcp2_client_num_requests_pending(client_), 0u);
}

TEST_F(Zgcp2ClientTest, DisconnectToAClosedPortCompletesLocally)
{
    ASSERT_NO_FATAL_FAILURE(Start({}));
    Connect();
    // Leaves the refusal pending on the socket, so the Disconnect below is the call that gets it.
    ClosePeerAndProvokeRefusal();
    events_.clear();
    zgcp2_client_request* request = nullptr;
    // A closed port means there is no connection left to end, so the refusal counts as success:
    // the slot is released and the client is disconnected.
    EXPECT_EQ(SendRequest(ZGCP2_OPCODE_DISCONNECT, &request), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_client_get_state(client_), ZGCP2_CLIENT_STATE_DISCONNECTED);
    EXPECT_EQ(zgcp2_client_request_get_state(request), ZGCP2_CLIENT_REQUEST_STATE_INACTIVE);
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].flags, ZGCP2_CLIENT_EVENT_STATE_CHANGED);
    // Unlike after a Disconnect that was sent, the event names no request here, so a callback must
    // be ready for a null request with a state change.
    EXPECT_EQ(events_[0].request_index, -1);
    EXPECT_EQ(events_[0].error, HAL_ERROR_SUCCESS);
}

TEST_F(Zgcp2ClientTest, OtherSendErrorsLeaveTheSlotToTheCaller)
{
    ClientOptions options;
    // Without a connection there is no state to change, which leaves the plain handling of a
    // failed send: the error goes to the caller, and so does the slot, which must be sent again or
    // cancelled.
    options.connection_oriented = false;
    ASSERT_NO_FATAL_FAILURE(Start(options));
    ClosePeerAndProvokeRefusal();
    zgcp2_client_request* request = nullptr;
    EXPECT_EQ(SendRequest(kSetConfig, &request), HAL_ERROR_CONNREFUSED);
    EXPECT_EQ(zgcp2_client_request_get_state(request), ZGCP2_CLIENT_REQUEST_STATE_ACTIVE);
}

// --- Receiving ---------------------------------------------------------------------------

class Zgcp2ClientRefusal : public Zgcp2ClientTest, public testing::WithParamInterface<bool> {};

// Here the pending refusal is met by a read, not by a send. Both drivers must end the connection
// and pass the error to the callback once.
TEST_P(Zgcp2ClientRefusal, RefusedPortDisconnectsAndReportsTheError)
{
    ClientOptions options;
    options.event_loop = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(options));
    Connect();
    ClosePeerAndProvokeRefusal();
    events_.clear();
    MarkLog();
    Pump();
    if (!options.event_loop) {
        // A polled caller is also told by the result. With the loop there is nobody to return it
        // to, so the event is the only report.
        EXPECT_EQ(process_result_, HAL_ERROR_CONNREFUSED);
    }
    EXPECT_EQ(zgcp2_client_get_state(client_), ZGCP2_CLIENT_STATE_DISCONNECTED);
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].flags, ZGCP2_CLIENT_EVENT_STATE_CHANGED);
    EXPECT_FALSE(events_[0].has_message);
    EXPECT_EQ(events_[0].error, HAL_ERROR_CONNREFUSED);
    EXPECT_EQ(CountInLog("zgcp2_client_process: error recving (CONNREFUSED): disconnecting"), 1u);
    // A new connection can be asked for at once.
    EXPECT_EQ(SendRequest(ZGCP2_OPCODE_CONNECT), HAL_ERROR_SUCCESS);
    // The read has used up the pending error. The Connect is therefore sent without one, although
    // the port is still closed; a refusal of this datagram would come later.
    EXPECT_EQ(zgcp2_client_get_state(client_), ZGCP2_CLIENT_STATE_CONNECTING);
}

INSTANTIATE_TEST_SUITE_P(Modes, Zgcp2ClientRefusal, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("EventLoop") : std::string("Polled");
                         });

// How to spoil a correct 20-byte answer. The size field is changed first, then the datagram is cut
// to keep, then extra zero bytes are added. With a size field of 20 and 4 extra bytes, for
// example, 24 bytes arrive that claim to be 20.
struct BadDatagramCase {
    const char* name;
    size_t keep;           // bytes of the answer sent, 0 for all
    uint16_t size_field;   // 0: the true size
    size_t extra;          // bytes appended after the answer
    const char* log_line;
};

class Zgcp2ClientBadDatagram : public Zgcp2ClientTest, public testing::WithParamInterface<BadDatagramCase> {};

TEST_P(Zgcp2ClientBadDatagram, IsDroppedWithALogLineAndTheRequestStaysOpen)
{
    const BadDatagramCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start({}));
    Connect();
    zgcp2_client_request* request = nullptr;
    ASSERT_EQ(SendRequest(kSetConfig, &request), HAL_ERROR_SUCCESS);
    Bytes sent;
    ASSERT_TRUE(PeerReceive(&sent));
    Bytes answer = PeerDatagram(2, Word(sent, 4), kSetConfig, ZGCP2_SC_RESPONSE);
    Bytes bad = answer;
    if (c.size_field != 0) {
        bad[2] = Hi(c.size_field);
        bad[3] = Lo(c.size_field);
    }
    if (c.keep != 0)
        bad.resize(c.keep);
    bad.insert(bad.end(), c.extra, 0);
    MarkLog();
    PeerSend(bad);
    Pump();
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(CountInLog(c.log_line), 1u);
    // The spoiled datagram carries the sequence number of this request. It must be dropped before
    // that number is looked up, or the slot would be released without a usable answer.
    EXPECT_EQ(zgcp2_client_request_get_state(request), ZGCP2_CLIENT_REQUEST_STATE_ACTIVE);

    // The correct answer afterwards proves that the request is still open and that the client has
    // gone on reading.
    PeerSend(answer);
    Pump();
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].flags, ZGCP2_CLIENT_EVENT_RESPONSE);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Zgcp2ClientBadDatagram,
    testing::Values(
        BadDatagramCase{"shorter than the head", 19, 0, 0, "zgcp2_client_process: message too small (19 < 20)"},
        BadDatagramCase{"size field 2 larger", 0, 22, 0,
                        "zgcp2_client_process: invalid size in message (msg=22, recved=20)"},
        BadDatagramCase{"size field smaller", 0, 20, 4,
                        "zgcp2_client_process: invalid size in message (msg=20, recved=24)"},
        BadDatagramCase{"size field beyond a packet", 0, 0xffff, 0,
                        "zgcp2_client_process: invalid size in message (msg=65535, recved=20)"}));

TEST_F(Zgcp2ClientTest, EmptyDatagramIsTooSmall)
{
    ASSERT_NO_FATAL_FAILURE(Start({}));
    Connect();
    MarkLog();
    // An empty UDP datagram is a real one and differs from having nothing to read. The client must
    // count it as 0 bytes received and complain about its size.
    PeerSend(Bytes{});
    Pump();
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(CountInLog("message too small (0 < 20)"), 1u);
}

TEST_F(Zgcp2ClientTest, WithAServerAddressOtherSourcesAreIgnored)
{
    ClientOptions options;
    options.server_address = true;
    ASSERT_NO_FATAL_FAILURE(Start(options));
    hal_sockaddr any;
    hal_sockaddr_init_loopback(&any, HAL_AF_INET, 0);
    // The stranger has the same host address as the server and differs only in its port, so the
    // source check has to compare both.
    ASSERT_EQ(hal_socket_bind_datagram(&stranger_socket_, &any), HAL_ERROR_SUCCESS);
    ASSERT_EQ(SendRequest(ZGCP2_OPCODE_CONNECT), HAL_ERROR_SUCCESS);
    Bytes sent;
    ASSERT_TRUE(PeerReceive(&sent));
    events_.clear();
    MarkLog();
    // Correct in every other way, including the sequence number of the open Connect, so only its
    // source can be the reason for dropping it.
    PeerSend(PeerDatagram(2, Word(sent, 4), ZGCP2_OPCODE_CONNECT, ZGCP2_SC_RESPONSE), stranger_socket_);
    Pump();
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(zgcp2_client_get_state(client_), ZGCP2_CLIENT_STATE_CONNECTING);
    EXPECT_EQ(CountInLog("zgcp2_client_process: not from server (server="), 1u);

    PeerSend(PeerDatagram(2, Word(sent, 4), ZGCP2_OPCODE_CONNECT, ZGCP2_SC_RESPONSE));
    Pump();
    EXPECT_EQ(zgcp2_client_get_state(client_), ZGCP2_CLIENT_STATE_CONNECTED);
}

// A datagram that reaches the client another way than its socket passes the
// same checks and is dispatched the same way as one it read.
TEST_F(Zgcp2ClientTest, DatagramGivenAsBytesIsCheckedAndDispatchedLikeOneRead)
{
    ClientOptions options;
    options.server_address = true;
    ASSERT_NO_FATAL_FAILURE(Start(options));
    hal_sockaddr stranger;
    ASSERT_EQ(hal_sockaddr_init(&stranger, HAL_AF_INET, "127.0.0.2", 4000), HAL_ERROR_SUCCESS);
    ASSERT_EQ(SendRequest(ZGCP2_OPCODE_CONNECT), HAL_ERROR_SUCCESS);
    Bytes sent;
    ASSERT_TRUE(PeerReceive(&sent));
    const Bytes answer = PeerDatagram(2, Word(sent, 4), ZGCP2_OPCODE_CONNECT, ZGCP2_SC_RESPONSE);
    events_.clear();
    MarkLog();

    // Three datagrams that are dropped: a wrong source, one byte missing, and no source at all,
    // which counts as not being the server. The result is still success, because a bad datagram is
    // the sender's matter and not an error of the caller.
    EXPECT_EQ(zgcp2_client_handle_datagram(client_, answer.data(), answer.size(), &stranger), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_client_handle_datagram(client_, answer.data(), answer.size() - 1, &peer_address_),
              HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_client_handle_datagram(client_, answer.data(), answer.size(), nullptr), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(zgcp2_client_get_state(client_), ZGCP2_CLIENT_STATE_CONNECTING);
    EXPECT_EQ(CountInLog("zgcp2_client_process: not from server (server="), 2u);
    EXPECT_EQ(CountInLog("zgcp2_client_process: message too small (19 < 20)"), 1u);

    // These are errors of the caller and are returned as such: no client, no bytes although a
    // length is given, and more bytes than one packet can hold.
    EXPECT_EQ(zgcp2_client_handle_datagram(nullptr, answer.data(), answer.size(), &peer_address_),
              HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_client_handle_datagram(client_, nullptr, 4, &peer_address_), HAL_ERROR_INVALIDPARAMETER);
    Bytes huge(ZGCP2_MAX_PACKET_SIZE + 1, 0);
    EXPECT_EQ(zgcp2_client_handle_datagram(client_, huge.data(), huge.size(), &peer_address_), HAL_ERROR_MSGSIZE);

    // The same bytes, now whole and from the server, are accepted. None of the calls before used
    // up the open Connect.
    EXPECT_EQ(zgcp2_client_handle_datagram(client_, answer.data(), answer.size(), &peer_address_), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_client_get_state(client_), ZGCP2_CLIENT_STATE_CONNECTED);
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].flags, ZGCP2_CLIENT_EVENT_RESPONSE | ZGCP2_CLIENT_EVENT_STATE_CHANGED);
}

TEST_F(Zgcp2ClientTest, ResponsesGoToTheSlotWithTheirSequenceNumber)
{
    ClientOptions options;
    options.request_limit = 3;
    ASSERT_NO_FATAL_FAILURE(Start(options));
    Connect();
    zgcp2_client_request* first = nullptr;
    zgcp2_client_request* second = nullptr;
    ASSERT_EQ(SendRequest(kSetConfig, &first), HAL_ERROR_SUCCESS);
    ASSERT_EQ(SendRequest(kSetConfig, &second), HAL_ERROR_SUCCESS);
    std::vector<Bytes> sent = PeerReceiveAll();
    ASSERT_EQ(sent.size(), 2u);
    // Answered in reverse order; opcode and status of the answer do not matter.
    PeerSend(PeerDatagram(2, Word(sent[1], 4), 0x0999, ZGCP2_SC_UNRECOGNISED_OPCODE));
    PeerSend(PeerDatagram(2, Word(sent[0], 4), kSetConfig, ZGCP2_SC_RESPONSE, {0x00, 0x00, 0x00, 0x07}));
    // One Pump reads both datagrams, and the events come in the order of arrival, not in the order
    // of sending.
    Pump();
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[0].request_index, static_cast<int>(zgcp2_client_request_get_index(second)));
    EXPECT_EQ(events_[0].flags, ZGCP2_CLIENT_EVENT_RESPONSE);
    EXPECT_EQ(events_[0].status, ZGCP2_SC_UNRECOGNISED_OPCODE);
    EXPECT_EQ(events_[0].opcode, 0x0999);
    EXPECT_EQ(events_[1].request_index, static_cast<int>(zgcp2_client_request_get_index(first)));
    EXPECT_EQ(events_[1].status, ZGCP2_SC_RESPONSE);
    EXPECT_EQ(zgcp2_client_num_requests_pending(client_), 0u);
}

TEST_F(Zgcp2ClientTest, CallbackSeesTheAnswerAndTheRequestItAnswers)
{
    ASSERT_NO_FATAL_FAILURE(Start({}));
    Connect();
    struct Seen {
        uint16_t request_opcode = 0;
        uint32_t body = 0;
        // Starts at a number the callback cannot find, so the 0 expected below also shows that the
        // callback ran.
        uint32_t pending = 99;
    };
    // A lambda passed as a plain function pointer cannot capture, so its results go through a
    // static, which is reset before use because it outlives the test.
    static Seen seen;
    seen = Seen{};
    zgcp2_client_set_event_cb(client_, [](zgcp2_client* client, zgcp2_client_event_info* info) {
        // The slot is already released at this point, but during the call its message still holds
        // the request, so a callback can see what was asked. Once the slot is lent again that
        // content is gone.
        seen.request_opcode = zgcp2_message_get_opcode(zgcp2_client_request_get_const_message(info->request));
        zgcp2_heap_read_uint32(info->message, 0, &seen.body);
        seen.pending = zgcp2_client_num_requests_pending(client);
    });
    ASSERT_EQ(SendRequest(kSetConfig), HAL_ERROR_SUCCESS);
    Bytes sent;
    ASSERT_TRUE(PeerReceive(&sent));
    PeerSend(PeerDatagram(2, Word(sent, 4), kSetConfig, ZGCP2_SC_RESPONSE, {0x01, 0x02, 0x03, 0x04}));
    Pump();
    EXPECT_EQ(seen.request_opcode, kSetConfig);
    EXPECT_EQ(seen.body, 0x01020304u);
    EXPECT_EQ(seen.pending, 0u) << "the slot is free again during the call";
}

TEST_F(Zgcp2ClientTest, AnswerToAnOrdinaryRequestAfterTheConnectionEndedIsIgnored)
{
    ASSERT_NO_FATAL_FAILURE(Start({}));
    Connect();
    zgcp2_client_request* request = nullptr;
    ASSERT_EQ(SendRequest(kSetConfig, &request), HAL_ERROR_SUCCESS);
    ASSERT_EQ(SendRequest(ZGCP2_OPCODE_DISCONNECT), HAL_ERROR_SUCCESS);
    std::vector<Bytes> sent = PeerReceiveAll();
    ASSERT_EQ(sent.size(), 2u);
    events_.clear();
    PeerSend(PeerDatagram(2, Word(sent[0], 4), kSetConfig, ZGCP2_SC_RESPONSE));
    Pump();
    EXPECT_TRUE(events_.empty());
    // The connection ended with this request still open. Its answer is ignored and nothing
    // releases the slot by itself, so the caller has to cancel it to get the slot back.
    EXPECT_EQ(zgcp2_client_request_get_state(request), ZGCP2_CLIENT_REQUEST_STATE_ACTIVE);
    EXPECT_EQ(zgcp2_client_num_requests_pending(client_), 1u);
}

struct EventCase {
    const char* name;
    zgcp2_client_state state;
    bool delivered;
};

class Zgcp2ClientEvent : public Zgcp2ClientTest, public testing::WithParamInterface<EventCase> {};

TEST_P(Zgcp2ClientEvent, IsDeliveredOnlyWhileConnected)
{
    const EventCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start({}));
    if (c.state == ZGCP2_CLIENT_STATE_CONNECTED) {
        Connect();
    } else if (c.state == ZGCP2_CLIENT_STATE_CONNECTING) {
        ASSERT_EQ(SendRequest(ZGCP2_OPCODE_CONNECT), HAL_ERROR_SUCCESS);
    }
    events_.clear();
    // In the connecting row this event has number 0, the same as the open Connect. It must be told
    // apart by its status and not be taken for the answer, so the state checked at the end has to
    // be Connecting still.
    PeerSend(PeerDatagram(2, 0, kStateEvent, ZGCP2_SC_EVENT, {0x00, 0x01, 0x00, 0x00}));
    Pump();
    if (c.delivered) {
        ASSERT_EQ(events_.size(), 1u);
        EXPECT_EQ(events_[0].flags, ZGCP2_CLIENT_EVENT_EVENT);
        EXPECT_EQ(events_[0].request_index, -1);
        EXPECT_EQ(events_[0].opcode, kStateEvent);
        EXPECT_EQ(events_[0].status, ZGCP2_SC_EVENT);
    } else {
        EXPECT_TRUE(events_.empty());
    }
    EXPECT_EQ(zgcp2_client_get_state(client_), c.state);
}

INSTANTIATE_TEST_SUITE_P(Table, Zgcp2ClientEvent,
                         testing::Values(EventCase{"connected", ZGCP2_CLIENT_STATE_CONNECTED, true},
                                         EventCase{"connecting", ZGCP2_CLIENT_STATE_CONNECTING, false},
                                         EventCase{"disconnected", ZGCP2_CLIENT_STATE_DISCONNECTED, false}));

TEST_F(Zgcp2ClientTest, ProcessWithoutASocketIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(Start({}));
    ASSERT_EQ(zgcp2_client_terminate(client_), HAL_ERROR_SUCCESS);
    // Given other values beforehand, to show that the time is cleared to 0 even when the call is
    // refused. A caller that ignores the result then finds nothing due.
    hal_utime next{7, 7};
    EXPECT_EQ(zgcp2_client_process(client_, &next), HAL_ERROR_INVALIDSTATE);
    EXPECT_EQ(ToMicros(next), 0);
    EXPECT_EQ(zgcp2_client_process(nullptr, nullptr), HAL_ERROR_INVALIDPARAMETER);
}

TEST_F(Zgcp2ClientTest, CallbackMayTerminateTheClientWhileDatagramsWait)
{
    ASSERT_NO_FATAL_FAILURE(Start({}));
    Connect();
    // After this callback the client no longer has a socket. Whatever reads the datagrams has to
    // notice that after each call and stop, instead of going on to the second event.
    zgcp2_client_set_event_cb(client_, [](zgcp2_client* client, zgcp2_client_event_info*) {
        zgcp2_client_terminate(client);
    });
    PeerSend(PeerDatagram(2, 0, kStateEvent, ZGCP2_SC_EVENT));
    PeerSend(PeerDatagram(2, 1, kStateEvent, ZGCP2_SC_EVENT));
    Pump();
    EXPECT_EQ(zgcp2_client_get_socket(client_), HAL_SOCKET_NONE);
    // The second event is still queued on the socket, untouched.
    hal_utime no_wait{0, 0};
    // Success means there is still something to read. The socket belongs to the test and terminate
    // leaves it open, so it can be checked here.
    EXPECT_EQ(hal_socket_wait_for_read(client_socket_, &no_wait), HAL_ERROR_SUCCESS);
}

// --- Reading a backlog ---------------------------------------------------------------------------

// A server (or whoever shares its address) that sends faster than the events
// are handled must not hold the caller: each pass of the loop, or each call
// of a polled client, reads a batch, and the rest waits readable for the next.
class Zgcp2ClientBacklog : public Zgcp2ClientTest, public testing::WithParamInterface<bool> {};

TEST_P(Zgcp2ClientBacklog, EachPassReadsAtMostABatchAndTheNextOnesTheRest)
{
    ClientOptions options;
    options.event_loop = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(options));
    Connect();
    // Has to lie between two and three times HAL_SOCKET_RECEIVE_BATCH for the expected counts
    // below to hold; a change of the batch size may need another number here.
    constexpr uint16_t kQueued = 70;  // two full batches and a part
    std::vector<uint16_t> sent;
    for (uint16_t i = 0; i < kQueued; ++i) {
        // Each event has its own opcode, from 0x200 to 0x245, so that a lost, repeated or
        // reordered one can be seen in the final comparison.
        const uint16_t opcode = static_cast<uint16_t>(0x200 + i);
        PeerSend(PeerDatagram(2, i, opcode, ZGCP2_SC_EVENT));
        sent.push_back(opcode);
    }
    std::vector<size_t> read_after_pass;
    // Three passes take everything. The fourth shows that nothing is delivered again once the
    // queue is empty.
    for (int pass = 0; pass < 4; ++pass) {
        ASSERT_NO_FATAL_FAILURE(Pump());
        // With the loop, Pump itself checks the pass's result.
        if (!options.event_loop) {
            EXPECT_EQ(process_result_, HAL_ERROR_SUCCESS);
        }
        read_after_pass.push_back(events_.size());
    }
    EXPECT_EQ(read_after_pass, (std::vector<size_t>{HAL_SOCKET_RECEIVE_BATCH, 2 * HAL_SOCKET_RECEIVE_BATCH, kQueued,
                                                    kQueued}));
    // None lost, none twice, in the order they came.
    std::vector<uint16_t> opcodes;
    for (const Recorded& event : events_)
        opcodes.push_back(event.opcode);
    EXPECT_EQ(opcodes, sent);
}

INSTANTIATE_TEST_SUITE_P(Drivers, Zgcp2ClientBacklog, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "event_loop" : "polled");
                         });

// --- Keep-alives without an event loop ---------------------------------------------------------

struct PolledKeepaliveCase {
    const char* name;
    // 0 means that no event is sent. The timeout then runs from the answer to the Connect.
    int64_t heard_at;    // seconds after the connection; the server sends an event then
    int64_t request_at;  // seconds after the connection, -1 for none
    int64_t process_at;
    bool lost;
    bool keepalive_sent;
    int64_t next_action_in;  // seconds after process_at
};

class Zgcp2ClientPolledKeepalive : public Zgcp2ClientTest,
                                   public testing::WithParamInterface<PolledKeepaliveCase> {};

TEST_P(Zgcp2ClientPolledKeepalive, DeadlinesAndSendsFollowTheLastTraffic)
{
    const PolledKeepaliveCase& c = GetParam();
    ClientOptions options;
    options.event_loop = false;
    ASSERT_NO_FATAL_FAILURE(Start(options));
    const hal_utime interval{10, 0};
    const hal_utime timeout{31, 0};
    ASSERT_EQ(zgcp2_client_set_keepalives(client_, kVersion, &interval, &timeout), HAL_ERROR_SUCCESS);
    Connect();
    const int64_t connected_at = clock_.now;
    if (c.heard_at > 0) {
        // Time is moved before the event is taken in, because the client counts from the moment it
        // handles a datagram.
        clock_.now = connected_at + c.heard_at * kSecond;
        PeerSend(PeerDatagram(2, 0, kStateEvent, ZGCP2_SC_EVENT));
        Pump();
    }
    if (c.request_at >= 0) {
        clock_.now = connected_at + c.request_at * kSecond;
        ASSERT_EQ(SendRequest(kSetConfig), HAL_ERROR_SUCCESS);
    }
    // Removes the request, and a keep-alive if one went out, so that only what the call under test
    // sends is counted.
    PeerReceiveAll();
    events_.clear();

    clock_.now = connected_at + c.process_at * kSecond;
    Pump();
    EXPECT_EQ(process_result_, HAL_ERROR_SUCCESS);
    std::vector<Bytes> sent = PeerReceiveAll();
    if (c.lost) {
        ASSERT_EQ(events_.size(), 1u);
        EXPECT_EQ(events_[0].flags, ZGCP2_CLIENT_EVENT_STATE_CHANGED | ZGCP2_CLIENT_EVENT_SERVER_LOST);
        EXPECT_EQ(events_[0].error, HAL_ERROR_TIMEDOUT);
        EXPECT_EQ(events_[0].request_index, -1);
        EXPECT_EQ(zgcp2_client_get_state(client_), ZGCP2_CLIENT_STATE_DISCONNECTED);
        EXPECT_TRUE(sent.empty());
        // Once the server is lost there is neither a deadline nor a keep-alive to wait for, and
        // the caller is told so by 0.
        EXPECT_EQ(ToMicros(next_action_), 0);
    } else {
        EXPECT_TRUE(events_.empty());
        // The next action is the earlier of two times: the last send plus 10 seconds and the last
        // sign of the server plus 31 seconds.
        EXPECT_EQ(ToMicros(next_action_), clock_.now + c.next_action_in * kSecond);
        ASSERT_EQ(sent.size(), c.keepalive_sent ? 1u : 0u);
        if (c.keepalive_sent) {
            const Bytes& keepalive = sent[0];
            ASSERT_EQ(keepalive.size(), 20u);
            EXPECT_EQ(Bytes(keepalive.begin(), keepalive.begin() + 4), (Bytes{0x10, 0x00, 0x00, 0x14}));
            // Bytes 4 and 5 are left out, since the sequence number depends on whether the row
            // sent a request before. The rest is opcode Null, status 0 and the client's id.
            EXPECT_EQ(Bytes(keepalive.begin() + 6, keepalive.end()),
                      (Bytes{0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}));
        }
    }
    hal_utime stored{};
    ASSERT_EQ(zgcp2_client_get_next_action_time(client_, &stored), HAL_ERROR_SUCCESS);
    EXPECT_EQ(ToMicros(stored), ToMicros(next_action_)) << "nothing is due once the server is lost";
}

// In "deadline before next send" the request at 9 s makes a keep-alive due at 19 s. It goes out at
// 25 s, so the next would be at 35 s, but the server's deadline is 31 s: 6 seconds away. In
// "request restarts the interval" the request at 8 s moves the send to 18 s, 1 second after the
// call. At exactly 31 s of silence the server is not yet lost, and the next action is due at once.
INSTANTIATE_TEST_SUITE_P(
    Table, Zgcp2ClientPolledKeepalive,
    testing::Values(PolledKeepaliveCase{"silent for 32 s", 0, -1, 32, true, false, 0},
                    PolledKeepaliveCase{"silent for exactly the timeout", 0, -1, 31, false, true, 0},
                    PolledKeepaliveCase{"last keep-alive 11 s ago", 0, -1, 11, false, true, 10},
                    PolledKeepaliveCase{"heard 5 s in, keep-alive due", 5, -1, 11, false, true, 10},
                    PolledKeepaliveCase{"deadline before next send", 0, 9, 25, false, true, 6},
                    PolledKeepaliveCase{"nothing due yet", 0, -1, 5, false, false, 5},
                    PolledKeepaliveCase{"request restarts the interval", 0, 8, 17, false, false, 1},
                    PolledKeepaliveCase{"heard lately, silent 32 s since", 8, -1, 40, true, false, 0}));

TEST_F(Zgcp2ClientTest, PolledKeepaliveAnswersCountButNotConnectedDoesNot)
{
    ClientOptions options;
    options.event_loop = false;
    ASSERT_NO_FATAL_FAILURE(Start(options));
    const hal_utime interval{10, 0};
    const hal_utime timeout{31, 0};
    ASSERT_EQ(zgcp2_client_set_keepalives(client_, kVersion, &interval, &timeout), HAL_ERROR_SUCCESS);
    Connect();
    const int64_t connected_at = clock_.now;
    clock_.now = connected_at + 11 * kSecond;
    Pump();
    Bytes keepalive;
    ASSERT_TRUE(PeerReceive(&keepalive));
    MarkLog();
    PeerSend(PeerDatagram(2, Word(keepalive, 4), ZGCP2_OPCODE_NULL, ZGCP2_SC_RESPONSE));
    Pump();
    EXPECT_EQ(CountInLog("zgcp2_client_process: Got a keepalive response"), 1u);
    // Heard at 11 s: alive at 40 s.
    clock_.now = connected_at + 40 * kSecond;
    // Had the answer at 11 s not counted, the deadline would have been 31 s and the client lost by
    // now. This call also sends a keep-alive, which the peer needs for its next answer.
    Pump();
    EXPECT_EQ(zgcp2_client_get_state(client_), ZGCP2_CLIENT_STATE_CONNECTED);
    ASSERT_TRUE(PeerReceive(&keepalive));
    PeerReceiveAll();
    // A "Not connected" answer is no sign of life: lost 31 s after 11 s.
    PeerSend(PeerDatagram(2, Word(keepalive, 4), ZGCP2_OPCODE_NULL, ZGCP2_SC_NOT_CONNECTED));
    Pump();
    EXPECT_EQ(zgcp2_client_get_state(client_), ZGCP2_CLIENT_STATE_CONNECTED);
    // One microsecond past the deadline of 42 s, as a polled client gives up only after it. Had
    // the second answer counted, the deadline would have moved to 71 s.
    clock_.now = connected_at + 42 * kSecond + 1;
    events_.clear();
    Pump();
    EXPECT_EQ(zgcp2_client_get_state(client_), ZGCP2_CLIENT_STATE_DISCONNECTED);
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].flags, ZGCP2_CLIENT_EVENT_STATE_CHANGED | ZGCP2_CLIENT_EVENT_SERVER_LOST);
}

TEST_F(Zgcp2ClientTest, PolledSupervisionResumesWithTheNextConnection)
{
    ClientOptions options;
    options.event_loop = false;
    ASSERT_NO_FATAL_FAILURE(Start(options));
    const hal_utime interval{10, 0};
    const hal_utime timeout{31, 0};
    ASSERT_EQ(zgcp2_client_set_keepalives(client_, kVersion, &interval, &timeout), HAL_ERROR_SUCCESS);
    // The second round shows that a lost server does not turn supervision off for good: the
    // settings are kept, and the next Connect starts both times again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Connect();
        const int64_t connected_at = clock_.now;
        hal_utime next{};
        ASSERT_EQ(zgcp2_client_get_next_action_time(client_, &next), HAL_ERROR_SUCCESS);
        // The keep-alive due 10 seconds after the connection comes before the deadline at 31
        // seconds.
        EXPECT_EQ(ToMicros(next), connected_at + 10 * kSecond);
        clock_.now = connected_at + 100 * kSecond;
        Pump();
        ASSERT_EQ(events_.size(), 1u);
        // Only this flag is tested; the state change is reported in the same event.
        EXPECT_EQ(events_[0].flags & ZGCP2_CLIENT_EVENT_SERVER_LOST, ZGCP2_CLIENT_EVENT_SERVER_LOST);
        ASSERT_EQ(zgcp2_client_get_next_action_time(client_, &next), HAL_ERROR_SUCCESS);
        EXPECT_EQ(ToMicros(next), 0);
        // Disconnected: nothing more is checked or sent.
        clock_.now += 100 * kSecond;
        PeerReceiveAll();
        events_.clear();
        Pump();
        EXPECT_TRUE(events_.empty());
        EXPECT_TRUE(PeerReceiveAll().empty());
        EXPECT_EQ(ToMicros(next_action_), 0);
    }
}

TEST_F(Zgcp2ClientTest, PolledClientWithoutALoopUsesTheMonotonicClock)
{
    ClientOptions options;
    options.event_loop = false;
    // There is no fake clock here, since that belongs to the loop. The client takes real time, so
    // the test can check only a range.
    options.env_has_loop = false;
    ASSERT_NO_FATAL_FAILURE(Start(options));
    const hal_utime interval{10, 0};
    const hal_utime timeout{31, 0};
    ASSERT_EQ(zgcp2_client_set_keepalives(client_, kVersion, &interval, &timeout), HAL_ERROR_SUCCESS);
    Connect();
    hal_utime now{};
    // Read after the connection was made. The keep-alive is due 10 seconds after an earlier
    // moment, so it cannot be more than 10 seconds from this one.
    ASSERT_EQ(hal_event_loop_get_time(&now), HAL_ERROR_SUCCESS);
    hal_utime next{};
    ASSERT_EQ(zgcp2_client_get_next_action_time(client_, &next), HAL_ERROR_SUCCESS);
    EXPECT_GT(ToMicros(next), ToMicros(now));
    EXPECT_LE(ToMicros(next), ToMicros(now) + 10 * kSecond);
    EXPECT_TRUE(PeerReceiveAll().size() <= 1u);
}

TEST_F(Zgcp2ClientTest, EventLoopClientReportsNothingDue)
{
    ASSERT_NO_FATAL_FAILURE(Start({}));
    const hal_utime interval{10, 0};
    const hal_utime timeout{31, 0};
    ASSERT_EQ(zgcp2_client_set_keepalives(client_, kVersion, &interval, &timeout), HAL_ERROR_SUCCESS);
    Connect();
    // With the loop, timers take care of keep-alives and the deadline, and the caller has nothing
    // to do in time. The value set here must be overwritten with 0 although supervision is on.
    hal_utime next{1, 1};
    ASSERT_EQ(zgcp2_client_get_next_action_time(client_, &next), HAL_ERROR_SUCCESS);
    EXPECT_EQ(ToMicros(next), 0);
    EXPECT_EQ(zgcp2_client_get_next_action_time(client_, nullptr), HAL_ERROR_INVALIDPARAMETER);
}

// --- Keep-alives with the event loop ------------------------------------------------------------

class Zgcp2ClientLoopKeepalive : public Zgcp2ClientTest {
protected:
    // Supervision starts with this call and not with the connection, so tests that let time pass
    // before Connect can already see keep-alives. Both times are in whole seconds of the fake
    // clock.
    void StartWithKeepalives(int64_t interval_seconds, int64_t timeout_seconds)
    {
        ASSERT_NO_FATAL_FAILURE(Start({}));
        const hal_utime interval = ToUtime(interval_seconds * kSecond);
        const hal_utime timeout = ToUtime(timeout_seconds * kSecond);
        ASSERT_EQ(zgcp2_client_set_keepalives(client_, kVersion, &interval, &timeout), HAL_ERROR_SUCCESS);
    }
};

TEST_F(Zgcp2ClientLoopKeepalive, SentEveryIntervalAndAnsweredOnesKeepTheConnection)
{
    ASSERT_NO_FATAL_FAILURE(StartWithKeepalives(10, 31));
    Connect();
    const int64_t connected_at = clock_.now;
    MarkLog();
    for (int i = 1; i <= 10; ++i) {
        SCOPED_TRACE(i);
        RunUntil(connected_at + i * 10 * kSecond);
        std::vector<Bytes> sent = PeerReceiveAll();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(Word(sent[0], 6), ZGCP2_OPCODE_NULL);
        EXPECT_EQ(Word(sent[0], 0), kVersion);
        // This answer stays queued until the next RunUntil reads it. Each one moves the deadline
        // on, which is how the connection lasts 100 seconds with a timeout of 31.
        PeerSend(PeerDatagram(2, Word(sent[0], 4), ZGCP2_OPCODE_NULL, ZGCP2_SC_RESPONSE));
    }
    // One more microsecond, so that the answer to the tenth keep-alive is read too and the log
    // shows all ten.
    RunUntil(clock_.now + 1);
    EXPECT_EQ(zgcp2_client_get_state(client_), ZGCP2_CLIENT_STATE_CONNECTED);
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(CountInLog("Got a keepalive response"), 10u);
}

struct SilenceCase {
    const char* name;
    zgcp2_status answer;  // 0: no answer at all
};

class Zgcp2ClientLoopSilence : public Zgcp2ClientLoopKeepalive, public testing::WithParamInterface<SilenceCase> {};

TEST_P(Zgcp2ClientLoopSilence, ServerIsLostAfterTheTimeout)
{
    const SilenceCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartWithKeepalives(10, 31));
    Connect();
    const int64_t connected_at = clock_.now;
    // Keep-alives go out at 10, 20 and 30 seconds. In the second row the peer answers each with
    // Not connected, which must not move the deadline, so both rows end at the same moment.
    for (int i = 1; i <= 3; ++i) {
        RunUntil(connected_at + i * 10 * kSecond);
        for (const Bytes& keepalive : PeerReceiveAll())
            if (c.answer != 0)
                PeerSend(PeerDatagram(2, Word(keepalive, 4), ZGCP2_OPCODE_NULL, c.answer));
    }
    RunUntil(connected_at + 31 * kSecond - 1);
    EXPECT_EQ(zgcp2_client_get_state(client_), ZGCP2_CLIENT_STATE_CONNECTED);
    EXPECT_TRUE(events_.empty());
    MarkLog();
    // A client with the loop is lost when its timer fires at exactly 31 seconds, whereas a polled
    // one is still connected at that moment.
    RunUntil(connected_at + 31 * kSecond);
    EXPECT_EQ(zgcp2_client_get_state(client_), ZGCP2_CLIENT_STATE_DISCONNECTED);
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].flags, ZGCP2_CLIENT_EVENT_STATE_CHANGED | ZGCP2_CLIENT_EVENT_SERVER_LOST);
    EXPECT_EQ(events_[0].error, HAL_ERROR_TIMEDOUT);
    EXPECT_FALSE(events_[0].has_message);
    EXPECT_EQ(CountInLog("zgcp2_client_keepalive_recv_timer: server has disappeared, disconnecting!"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, Zgcp2ClientLoopSilence,
                         testing::Values(SilenceCase{"no answers", 0},
                                         SilenceCase{"only Not connected answers", ZGCP2_SC_NOT_CONNECTED}));

TEST_F(Zgcp2ClientLoopKeepalive, EveryNewConnectionIsSupervisedAgain)
{
    // An interval longer than the timeout keeps the send timer out of the way, so that within each
    // connection only the receive timer is at work.
    ASSERT_NO_FATAL_FAILURE(StartWithKeepalives(100, 31));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        RunUntil(clock_.now + 50 * kSecond);
        // Connect answers the first datagram waiting at the peer, so anything left over from the
        // idle time has to go first.
        PeerReceiveAll();
        Connect();
        const int64_t connected_at = clock_.now;
        RunUntil(connected_at + 31 * kSecond);
        ASSERT_EQ(events_.size(), 1u);
        EXPECT_EQ(events_[0].flags, ZGCP2_CLIENT_EVENT_STATE_CHANGED | ZGCP2_CLIENT_EVENT_SERVER_LOST);
        EXPECT_EQ(zgcp2_client_get_state(client_), ZGCP2_CLIENT_STATE_DISCONNECTED);
        events_.clear();
    }
    // A lost, disconnected client has no supervision running.
    RunUntil(clock_.now + 200 * kSecond);
    EXPECT_TRUE(events_.empty());
}

TEST_F(Zgcp2ClientLoopKeepalive, SupervisionRunsFromSetUpAndEndsAnUnansweredConnect)
{
    ASSERT_NO_FATAL_FAILURE(StartWithKeepalives(10, 31));
    // Keep-alives start with set-up, before any Connect.
    RunUntil(kStart + 10 * kSecond);
    std::vector<Bytes> sent = PeerReceiveAll();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Word(sent[0], 6), ZGCP2_OPCODE_NULL);
    // A Connect never answered: the silent server is reported 31 s after set-up.
    ASSERT_EQ(SendRequest(ZGCP2_OPCODE_CONNECT), HAL_ERROR_SUCCESS);
    events_.clear();
    // The Connect went out at 10 seconds but did not move the deadline, since sending is no sign
    // of the server. The answer would have been due within the remaining 21 seconds.
    RunUntil(kStart + 31 * kSecond);
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].flags, ZGCP2_CLIENT_EVENT_STATE_CHANGED | ZGCP2_CLIENT_EVENT_SERVER_LOST);
    EXPECT_EQ(zgcp2_client_get_state(client_), ZGCP2_CLIENT_STATE_DISCONNECTED);
}

struct LateReceiveCase {
    const char* name;
    // How long after its deadline the timer gets to run, in microseconds of the fake clock.
    int64_t lateness;
    bool lost_at_once;
};

class Zgcp2ClientLateReceiveTimer : public Zgcp2ClientLoopKeepalive,
                                    public testing::WithParamInterface<LateReceiveCase> {};

TEST_P(Zgcp2ClientLateReceiveTimer, IsDistrustedFromSixSecondsOn)
{
    const LateReceiveCase& c = GetParam();
    // Keep-alives are out of reach at 1000 seconds, so the late receive timer is the only thing
    // that can act.
    ASSERT_NO_FATAL_FAILURE(StartWithKeepalives(1000, 31));
    Connect();
    const int64_t connected_at = clock_.now;
    MarkLog();
    // The process stalls past the deadline.
    clock_.now = connected_at + 31 * kSecond + c.lateness;
    // The clock is already past the deadline, so this is a single pass in which the timer finds
    // out how late it is.
    RunUntil(clock_.now);
    if (c.lost_at_once) {
        ASSERT_EQ(events_.size(), 1u);
        EXPECT_EQ(events_[0].flags, ZGCP2_CLIENT_EVENT_STATE_CHANGED | ZGCP2_CLIENT_EVENT_SERVER_LOST);
        EXPECT_EQ(CountInLog("excessively delayed"), 0u);
    } else {
        EXPECT_TRUE(events_.empty());
        EXPECT_EQ(zgcp2_client_get_state(client_), ZGCP2_CLIENT_STATE_CONNECTED);
        EXPECT_EQ(CountInLog("zgcp2_client_keepalive_recv_timer: keepalive timer was excessively delayed and "
                             "therefore unreliable. Not disconnecting."),
                  1u);
        // Re-armed for a full timeout from the late firing.
        const int64_t fired_at = clock_.now;
        // For the row with 6 seconds the timer fires at 37 s after the connection instead of 31,
        // and the server is lost at 68 s if it stays silent. A late timer thus puts the decision
        // off by one full timeout and does not cancel it.
        RunUntil(fired_at + 31 * kSecond - 1);
        EXPECT_TRUE(events_.empty());
        RunUntil(fired_at + 31 * kSecond);
        ASSERT_EQ(events_.size(), 1u);
        EXPECT_EQ(events_[0].flags, ZGCP2_CLIENT_EVENT_STATE_CHANGED | ZGCP2_CLIENT_EVENT_SERVER_LOST);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Zgcp2ClientLateReceiveTimer,
                         testing::Values(LateReceiveCase{"on time", 0, true},
                                         LateReceiveCase{"5.9 s late", 5 * kSecond + 900000, true},
                                         LateReceiveCase{"6 s late", 6 * kSecond, false},
                                         LateReceiveCase{"an hour late", 3600 * kSecond, false}));

TEST_F(Zgcp2ClientLoopKeepalive, LateSendTimerSkipsAllButTheLastMissedBeat)
{
    ASSERT_NO_FATAL_FAILURE(StartWithKeepalives(10, 1000));
    Connect();
    const int64_t connected_at = clock_.now;
    MarkLog();
    // Due at 10, 20, 30 and 40 s; the loop only gets to run at 45 s.
    clock_.now = connected_at + 45 * kSecond;
    RunUntil(clock_.now);
    // At 45 s the four beats are 35, 25, 15 and 5 seconds late. The first three are later than the
    // interval of 10 and are skipped with a log line each; the last is within it and is sent.
    // Without the skipping the server would get four keep-alives in one go.
    EXPECT_EQ(PeerReceiveAll().size(), 1u);
    EXPECT_EQ(CountInLog("zgcp2_client_keepalive_send_timer: keepalive transmit interval expiry was excessively "
                         "delayed:35.000000 > 10.000000. NOT firing."),
              1u);
    EXPECT_EQ(CountInLog("NOT firing"), 3u);
    RunUntil(connected_at + 50 * kSecond);
    // The beats keep their places: the next comes at 50 s, not 10 seconds after the late one.
    EXPECT_EQ(PeerReceiveAll().size(), 1u);
}

TEST_F(Zgcp2ClientLoopKeepalive, RequestRestartsTheInterval)
{
    ASSERT_NO_FATAL_FAILURE(StartWithKeepalives(10, 1000));
    Connect();
    const int64_t connected_at = clock_.now;
    PeerReceiveAll();
    RunUntil(connected_at + 5 * kSecond);
    ASSERT_EQ(SendRequest(kSetConfig), HAL_ERROR_SUCCESS);
    ASSERT_EQ(PeerReceiveAll().size(), 1u);
    // Without the restart a keep-alive would have gone out at 10 s. The request at 5 s moves it to
    // 15 s, and the last microsecond before that must still be silent.
    RunUntil(connected_at + 15 * kSecond - 1);
    EXPECT_TRUE(PeerReceiveAll().empty());
    RunUntil(connected_at + 15 * kSecond);
    std::vector<Bytes> sent = PeerReceiveAll();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Word(sent[0], 6), ZGCP2_OPCODE_NULL);
}

TEST_F(Zgcp2ClientLoopKeepalive, TerminateLeavesNothingInTheLoop)
{
    ASSERT_NO_FATAL_FAILURE(StartWithKeepalives(10, 31));
    Connect();
    ASSERT_EQ(zgcp2_client_terminate(client_), HAL_ERROR_SUCCESS);
    // Long enough for ten keep-alives and three timeouts, so a timer left behind would show up as
    // a datagram or an event.
    RunUntil(clock_.now + 100 * kSecond);
    EXPECT_TRUE(PeerReceiveAll().empty());
    EXPECT_TRUE(events_.empty());
    // The descriptor is free for another user of the loop.
    auto ignore = [](uint32_t, int, uint32_t, void*) {};
    // Adding the descriptor for reading succeeds only if the client's own registration is gone. It
    // is removed again so that the loop is left without it when the fixture is taken down.
    EXPECT_EQ(hal_event_loop_socket_add(loop_, client_socket_, HAL_SOCKET_EVENT_READ, ignore, nullptr),
              HAL_ERROR_SUCCESS);
    hal_event_loop_socket_remove(loop_, client_socket_, HAL_SOCKET_EVENT_READ);
}

TEST(Zgcp2ClientText, StateNames)
{
    EXPECT_STREQ(zgcp2_client_state_to_string(ZGCP2_CLIENT_STATE_DISCONNECTED), "Disconnected");
    EXPECT_STREQ(zgcp2_client_state_to_string(ZGCP2_CLIENT_STATE_CONNECTING), "Connecting");
    EXPECT_STREQ(zgcp2_client_state_to_string(ZGCP2_CLIENT_STATE_CONNECTED), "Connected");
    EXPECT_STREQ(zgcp2_client_state_to_string(ZGCP2_CLIENT_STATE_DISCONNECTING), "Disconnecting");
    // 4 is the first value past the known states; it gives a printable text and not a null
    // pointer.
    EXPECT_STREQ(zgcp2_client_state_to_string(4), "?");
}

}  // namespace

}  // namespace zgcp2_client_test
