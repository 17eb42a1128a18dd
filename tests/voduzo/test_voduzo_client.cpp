// The voduzo client against a stand-in for the control-and-monitoring
// service on 127.0.0.1: connecting and following the service's state,
// surviving a service restart, registrations and the messages they bring,
// control and monitoring messages, subscriptions, and datagrams that must be
// refused without harm.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "named_cases.h"
#include "fake_voduzo_service.h"
#include "hal_env.h"
#include "hal_event_loop.h"
#include "hal_log.h"
#include "hal_socket.h"
#include "voduzo_client.h"
#include "voduzo_ids.h"
#include "voduzo_ipc.h"
#include "voduzo_message.h"

namespace voduzo_client_test {

namespace {

using named_cases::CaseName;
using named_cases::PrintTo;

using Bytes = std::vector<uint8_t>;

// The IPC is in host order; the appliance and the build hosts are x86.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "golden IPC bytes below are little-endian");

// Upper bound in milliseconds on one wait for a datagram. A datagram that arrives sooner ends the
// wait at once, so the two seconds are spent in full when an expected one does not come.
constexpr int kWaitMs = 2000;

// strlen stops before the NUL, so the terminator is not among the bytes: text("booth") is five
// bytes long. Expected fixed-width names are completed with zeros(), as in five bytes plus
// zeros(27) for a 32-byte field.
Bytes text(const char* s)
{
    return Bytes(s, s + strlen(s));
}

// The first argument is taken by value and extended, so the caller's own vector stays as it was
// and nested calls can build a datagram piece by piece, from left to right.
Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes zeros(size_t count)
{
    return Bytes(count, 0);
}

// Gives false at once for a negative descriptor, such as metering_fd before MeteringPort has found
// a socket. A timeout and a failed wait both come back as false too, so callers can't tell these
// cases apart.
bool WaitReadable(int fd, int ms = kWaitMs)
{
    // hal_utime holds seconds and microseconds: 2000 ms becomes {2, 0} and 200 ms becomes {0,
    // 200000}.
    const hal_utime timeout = {ms / 1000, (ms % 1000) * 1000};
    return fd >= 0 && hal_socket_wait_for_read(fd, &timeout) == HAL_ERROR_SUCCESS;
}

// Collects the log of the clients under test in a temporary file and reads it back as text or as
// the lines of one level. The logger is created before the stream because the members are
// initialised in their order of declaration.
class LogCapture {
public:
    LogCapture() : log_(hal_log_new()), stream_(tmpfile())
    {
        hal_log_set_threshold(log_, HAL_LOG_DEST_STREAM, HAL_LOGLEVEL_VERBOSE);
        // Without timestamps a line starts with its level, which is what LinesAt compares against.
        hal_log_set_all_timestamping(log_, 0);
        hal_log_set_stream(log_, stream_);
    }
    ~LogCapture()
    {
        // The logger goes first, so that it can't write to a stream that is already closed.
        hal_log_delete(log_);
        fclose(stream_);
    }
    hal_logger* log() { return log_; }
    // Reads everything logged so far and can be called repeatedly while the logger goes on writing
    // to the same stream.
    std::string Text()
    {
        std::string out;
        // The stream was last written to, and C asks for a repositioning between writing and
        // reading on one stream. rewind does that and starts the read at the first byte.
        rewind(stream_);
        char chunk[512];
        size_t n = 0;
        while ((n = fread(chunk, 1, sizeof(chunk), stream_)) > 0)
            out.append(chunk, n);
        // Puts the position back at the end, so that the next line logged follows the text already
        // there.
        fseek(stream_, 0, SEEK_END);
        return out;
    }
    // Returns the lines, without their newline, that begin with the given level and a space. The
    // space makes it match a whole word: "Error" does not pick up a line that starts with a longer
    // word.
    std::vector<std::string> LinesAt(const char* level)
    {
        std::vector<std::string> lines;
        const std::string all = Text();
        const std::string start = std::string(level) + " ";
        size_t at = 0;
        while (at < all.size()) {
            // A last line without a newline runs to the end of the text. The step past it then
            // gives size + 1, which ends the loop.
            size_t end = all.find('\n', at);
            if (end == std::string::npos)
                end = all.size();
            const std::string line = all.substr(at, end - at);
            if (line.compare(0, start.size(), start) == 0)
                lines.push_back(line);
            at = end + 1;
        }
        return lines;
    }

private:
    hal_logger* log_;
    FILE* stream_;
};

// A UDP socket on 127.0.0.1 standing for another device on the network.
class PeerSocket {
public:
    // Binds to port 0, which lets the system choose a free port, and reads the chosen port back
    // from the socket. Tests can so run side by side without agreeing on port numbers.
    PeerSocket()
    {
        hal_sockaddr address;
        hal_sockaddr_init(&address, HAL_AF_INET, "127.0.0.1", 0);
        hal_socket_bind_datagram(&socket_, &address);
        hal_sockaddr bound;
        memset(&bound, 0, sizeof(bound));
        hal_socket_get_name(socket_, &bound);
        port_ = hal_sockaddr_port(&bound);
    }
    ~PeerSocket() { hal_socket_close(&socket_); }
    uint16_t port() const { return port_; }
    bool SendTo(uint16_t port, const Bytes& bytes)
    {
        hal_sockaddr to;
        hal_sockaddr_init(&to, HAL_AF_INET, "127.0.0.1", port);
        size_t length = bytes.size();
        return hal_socket_sendto(socket_, bytes.data(), &length, &to) == HAL_ERROR_SUCCESS;
    }
    // Empty after a timeout, a failed receive or an empty datagram. Tests that expect silence pass
    // a short wait such as 200 ms, because a passing check has to sit the whole wait out.
    Bytes Receive(int ms = kWaitMs)
    {
        if (!WaitReadable(socket_, ms))
            return {};
        uint8_t buffer[2048];
        size_t length = sizeof(buffer);
        if (hal_socket_recv(socket_, buffer, &length) != HAL_ERROR_SUCCESS)
            return {};
        return Bytes(buffer, buffer + length);
    }

private:
    hal_socket socket_ = HAL_SOCKET_NONE;
    uint16_t port_ = 0;
};

// A voduzo message (big-endian head) from the given source.
Bytes voduzo_message(uint16_t message_class, uint16_t seqnum, const zerva_instance_id& source, const Bytes& body)
{
    // Head and body share one zeroed block, since the head is a view into these bytes and not an
    // object of its own. The head takes 24 bytes, so a body of four gives a message of 28.
    Bytes bytes(VODUZO_MESSAGE_HEAD_SIZE + body.size(), 0);
    voduzo_message_head* head = voduzo_message_head_from_bytes(bytes.data());
    voduzo_message_init(head, message_class, VODUZO_VENDOR_ID_HALVORIN, body.data(),
                        static_cast<uint16_t>(body.size()));
    voduzo_message_head_set_seqnum(head, seqnum);
    voduzo_message_head_set_instance_id(head, &source);
    return bytes;
}

// Differs from the fake service's own instance id. The metering tests depend on that: messages
// from this source count as received, those from the service's id as transmitted.
const zerva_instance_id kPeerId = {{{0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11}}, 0x0042};

// One completed request as its callback saw it. Comparing id with the one handed out at the call
// ties an answer to its request.
struct Response {
    voduzo_client_request_id id;
    hal_error result;
};

// One message as a callback received it. The bytes are copied, so the checks made after the
// callback has returned do not depend on how long its pointers stay valid.
struct Delivery {
    uint16_t channel_type;
    uint16_t direction;
    // The whole message, head included, over the length its size field gives. The body is copied
    // separately through the callback's own body pointer, so a pointer to the wrong place shows up
    // as a difference.
    Bytes message;
    Bytes body;
    // Looked up while the callback runs, because the name that comes with a named channel message
    // can't be looked up any more once the delivery is over.
    std::string sender_name;
};

// Fixture with a fake service and a client that has no event loop. The test moves each datagram
// itself: a client call sends a request, the service's Serve calls take and answer it, and Pump
// lets the client read the answer. The state between two steps can therefore be checked, such as a
// request that has been sent but not yet answered. The static callbacks find the fixture through
// the client's context and record what they get in its vectors.
class VoduzoClient : public testing::Test {
protected:
    // The service has to run first, because the client is given the address the service is bound
    // to.
    void SetUp() override
    {
        ASSERT_TRUE(service.Start());
        // No event loop here, so the client does its work when the test calls
        // voduzo_client_process. The environment is a member because the client is created with a
        // pointer to it and goes on living after SetUp returns.
        env = hal_env{capture.log(), nullptr, 1, 0};
        const hal_sockaddr server = service.address();
        ASSERT_EQ(voduzo_client_new_extended(&env, "ruvid", &server, 0, &client), HAL_ERROR_SUCCESS);
        // Has to be set before the first callback can run, as Of takes the context for the fixture
        // without checking it.
        voduzo_client_set_context(client, this);
    }

    // Runs while the members still exist, so the clients are deleted before the log, the
    // environments and the service they were created with. It also runs when an assertion ends a
    // test early, which is why looped and loop are checked for null.
    void TearDown() override
    {
        voduzo_client_delete(client);
        // The looped client leaves the loop before the loop goes.
        if (looped != nullptr) {
            voduzo_client_delete(looped);
            const hal_utime no_wait = {0, 0};
            hal_event_loop_process(loop, &no_wait, nullptr);
        }
        if (loop != nullptr)
            hal_event_loop_delete(loop);
    }

    // A second client, "looped", on an event loop of the test's own, asked
    // to connect and its loop run until it is (or 10 s of passes went by).
    void ConnectOnALoop()
    {
        // A failed assertion in a helper returns from the helper alone. Callers wrap this one in
        // ASSERT_NO_FATAL_FAILURE so that the test stops too.
        ASSERT_EQ(hal_event_loop_new(&loop), HAL_ERROR_SUCCESS);
        loop_env = hal_env{capture.log(), loop, 1, 0};
        const hal_sockaddr server = service.address();
        ASSERT_EQ(voduzo_client_new_extended(&loop_env, "looped", &server, 0, &looped), HAL_ERROR_SUCCESS);
        voduzo_client_set_context(looped, this);
        ASSERT_EQ(voduzo_client_connect(looped, OnResponse, nullptr), HAL_ERROR_SUCCESS);
        // The service answers before the loop runs for the first time, so the Connect answer is
        // already waiting at the socket when the passes begin.
        ASSERT_TRUE(service.ServeUntil(VODUZO_IPC_OPCODE_CONNECT));
        const hal_utime pass = {0, 200000};
        // Running out of passes is not a failure here. The callers check the state themselves
        // afterwards.
        for (int i = 0; i < 50 && voduzo_client_state(looped) != VODUZO_CLIENT_CONNECTED; ++i)
            hal_event_loop_process(loop, &pass, nullptr);
    }

    // Valid for both clients, since each has the fixture as its context. Their responses and
    // deliveries therefore end up in the same vectors.
    static VoduzoClient* Of(voduzo_client* c) { return static_cast<VoduzoClient*>(voduzo_client_context(c)); }

    static void OnResponse(voduzo_client* c, voduzo_client_request_id id, hal_error result)
    {
        Of(c)->responses.push_back({id, result});
    }

    // Also serves OnControl. The head and body are copied and the sender is resolved within the
    // call, while the message is still being delivered.
    static void OnMonitoring(voduzo_client* c, uint16_t channel_type, uint16_t direction,
                             const voduzo_message_head* head, const uint8_t* body)
    {
        const uint8_t* bytes = voduzo_message_head_bytes(head);
        zerva_instance_id source;
        voduzo_message_head_get_instance_id(head, &source);
        const char* name = voduzo_client_device_name_for_instance_id(c, &source);
        // "(none)" stands for a missing name, so that it can't be confused with a name that is
        // empty.
        Of(c)->deliveries.push_back({channel_type, direction, Bytes(bytes, bytes + voduzo_message_head_get_size(head)),
                                     Bytes(body, body + voduzo_message_head_get_body_size(head)),
                                     name != nullptr ? name : "(none)"});
    }

    // Records the message through OnMonitoring with 0xC0 as channel type and direction. The
    // channel types used here end at 4 and the directions at 1, so a test can tell from the record
    // which of the two callback forms was called.
    static void OnControl(voduzo_client* c, const voduzo_message_head* head, const uint8_t* body)
    {
        OnMonitoring(c, 0xC0, 0xC0, head, body);
    }

    // One counter for networks, device name and domain name alike. A test that sets several of
    // these callbacks counts their calls together.
    static void OnChanged(voduzo_client* c) { ++Of(c)->changes; }

    // Keeps the names as strings, so the list of entries is not used after the callback has
    // returned.
    static void OnSubscriptions(voduzo_client* c, uint16_t count, voduzo_client_subscription** changed)
    {
        for (uint16_t i = 0; i < count; ++i)
            Of(c)->changed_names.push_back(voduzo_client_subscription_get_device_name(changed[i]));
    }

    // Waits for the client's socket and handles one datagram.
    hal_error Pump()
    {
        // A closed socket also gives HAL_ERROR_TIMEDOUT, and without a wait, as WaitReadable
        // refuses a negative descriptor.
        if (!WaitReadable(voduzo_client_get_socket(client)))
            return HAL_ERROR_TIMEDOUT;
        return voduzo_client_process(client);
    }

    // The service answers the next request, and the client takes the answer.
    void Exchange(uint16_t opcode)
    {
        // Requests queued ahead of the wanted one are taken on the way. Connect depends on this
        // when it follows a run of messages that the service had not read yet. Pump then reads a
        // single answer, so the requests passed over must not have produced answers of their own.
        ASSERT_TRUE(service.ServeUntil(opcode));
        ASSERT_EQ(Pump(), HAL_ERROR_SUCCESS);
    }

    // Brings the client to the connected state and drops the Connect response, so that a test
    // counts its own responses from zero. The Connect request uses sequence number 0, which is why
    // the first request of a test on a fresh client is expected with 1.
    void Connect()
    {
        ASSERT_EQ(voduzo_client_connect(client, OnResponse, &connect_id), HAL_ERROR_SUCCESS);
        Exchange(VODUZO_IPC_OPCODE_CONNECT);
        ASSERT_EQ(voduzo_client_state(client), VODUZO_CLIENT_CONNECTED);
        responses.clear();
    }

    // The next datagram the service sees; ordering holds on the loopback
    // interface, so "nothing was sent" shows as the next one being a probe.
    Bytes NextAtService()
    {
        // Serve also answers the request unless the service was told to stay silent or is stopped.
        // A caller that goes on using the client has to Pump that answer.
        if (!service.Serve())
            return {};
        return service.received().back();
    }

    // Sends a no-op as the probe and expects it to be the next thing the service reads. Had the
    // client sent something earlier, that datagram would come first and its opcode would differ.
    // This takes no waiting for silence, unlike a receive that has to time out.
    void ExpectNothingSentBeforeProbe()
    {
        ASSERT_EQ(voduzo_client_send_noop(client, nullptr, nullptr), HAL_ERROR_SUCCESS);
        const Bytes next = NextAtService();
        // The opcode lies inside the head, so a missing or short datagram has to stop here before
        // it is read.
        ASSERT_GE(next.size(), VODUZO_IPC_HEAD_SIZE);
        EXPECT_EQ(voduzo_ipc_get_opcode(next.data()), VODUZO_IPC_OPCODE_NULL);
        // Takes the probe's answer off the socket. Left there, it would be what the next Pump
        // reads. The probe has no callback and so leaves responses alone.
        ASSERT_EQ(Pump(), HAL_ERROR_SUCCESS);
    }

    // Finds the metering socket among the client's read sockets as the one that is not the IPC
    // socket, and returns the port it is bound to, or 0 if there is none. It also leaves the
    // descriptor in metering_fd for tests that wait on it. The client has to be connected, as
    // voduzo_client_get_sockets fails otherwise.
    uint16_t MeteringPort()
    {
        zerva_sockets sockets;
        zerva_sockets_clear(&sockets);
        EXPECT_EQ(voduzo_client_get_sockets(client, &sockets), HAL_ERROR_SUCCESS);
        int fds[4] = {-1, -1, -1, -1};
        // Capacity of fds on the way in, number of sockets on the way out. The loop checks both
        // bounds, so a count above four can't lead past the array.
        uint32_t count = 4;
        zerva_sockets_list_sockets(&sockets, ZERVA_SOCKETS_READ, &count, fds);
        for (uint32_t i = 0; i < count && i < 4; ++i) {
            if (fds[i] != voduzo_client_get_socket(client)) {
                metering_fd = fds[i];
                hal_sockaddr bound;
                memset(&bound, 0, sizeof(bound));
                hal_socket_get_name(fds[i], &bound);
                return hal_sockaddr_port(&bound);
            }
        }
        return 0;
    }

    // Sends an event the service writes with the codec.
    void SendEvent(const uint8_t* msg)
    {
        // Just a pointer is passed, so the length has to come from the message's own size field.
        // Datagrams whose size field disagrees with their length go out through service.Send,
        // which gets a vector.
        ASSERT_TRUE(service.SendMessage(msg));
        ASSERT_EQ(Pump(), HAL_ERROR_SUCCESS);
    }

    // Declared first and so destroyed last: the environments hold a pointer to its logger.
    LogCapture capture;
    FakeVoduzoService service;
    hal_env env{};
    voduzo_client* client = nullptr;
    hal_event_loop* loop = nullptr;
    hal_env loop_env{};
    voduzo_client* looped = nullptr;
    voduzo_client_request_id connect_id = nullptr;
    // Belongs to the client and must not be closed here. It stays at -1 until MeteringPort finds
    // the socket.
    int metering_fd = -1;
    // Filled by OnResponse in the order in which requests complete. Connect clears it,
    // ConnectOnALoop does not, so after the latter the Connect response is still entry 0.
    std::vector<Response> responses;
    std::vector<Delivery> deliveries;
    std::vector<std::string> changed_names;
    int changes = 0;
};

// ---- connecting ----

TEST_F(VoduzoClient, ConnectSendsItsNameAndLearnsWhatTheServiceTells)
{
    // Before the Connect answer there is nothing to tell, and the getters say so with null instead
    // of an empty value.
    EXPECT_EQ(voduzo_client_get_networks(client), nullptr);
    EXPECT_EQ(voduzo_client_get_zerva_device_name(client), nullptr);
    EXPECT_EQ(voduzo_client_get_instance_id(client), nullptr);

    ASSERT_EQ(voduzo_client_connect(client, OnResponse, &connect_id), HAL_ERROR_SUCCESS);
    EXPECT_NE(connect_id, nullptr);
    // Sending the request is not enough to be connected. The state changes when the client reads
    // the answer, which happens in the Pump below.
    EXPECT_EQ(voduzo_client_state(client), VODUZO_CLIENT_CONNECTING);
    ASSERT_TRUE(service.Serve());
    // Version 0x1200, size 16, sequence 0, Connect, request, "ruvid" and its NUL.
    EXPECT_EQ(service.received().back(),
              (Bytes{0x00, 0x12, 0x10, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 'r', 'u', 'v', 'i', 'd', 0x00}));
    ASSERT_EQ(Pump(), HAL_ERROR_SUCCESS);

    EXPECT_EQ(voduzo_client_state(client), VODUZO_CLIENT_CONNECTED);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].id, connect_id);
    EXPECT_EQ(responses[0].result, HAL_ERROR_SUCCESS);
    // Completing a request gives its handle back, so nothing is left outstanding after the
    // callback.
    EXPECT_EQ(voduzo_client_requests_pending(client), 0u);
    // The values from here on come from the fake service's configuration and reached the client in
    // the Connect answer, without further requests.
    EXPECT_STREQ(voduzo_client_get_zerva_device_name(client), "fake-device");
    EXPECT_STREQ(voduzo_client_get_dns_domain_name(client), "studio.example");
    EXPECT_EQ(voduzo_client_get_flags(client), 0x0005);
    ASSERT_NE(voduzo_client_get_instance_id(client), nullptr);
    EXPECT_TRUE(voduzo_instance_id_equals(voduzo_client_get_instance_id(client), &service.config.instance_id));
    const voduzo_networks* networks = voduzo_client_get_networks(client);
    ASSERT_NE(networks, nullptr);
    ASSERT_EQ(networks->count, 1);
    // Addresses are kept in network order, the form inet_addr returns.
    EXPECT_EQ(networks->networks[0].address, inet_addr("127.0.0.1"));
}

// A connect is refused both while the first one is under way and after it has succeeded. The
// refusal leaves the pending request alone, as the Exchange between the two calls still completes
// it.
TEST_F(VoduzoClient, SecondConnectWhileConnectingIsRefused)
{
    ASSERT_EQ(voduzo_client_connect(client, OnResponse, nullptr), HAL_ERROR_SUCCESS);
    EXPECT_EQ(voduzo_client_connect(client, OnResponse, nullptr), HAL_ERROR_INVALIDSTATE);
    Exchange(VODUZO_IPC_OPCODE_CONNECT);
    EXPECT_EQ(voduzo_client_connect(client, OnResponse, nullptr), HAL_ERROR_INVALIDSTATE);
}

// On a connected UDP socket the loopback interface reports a closed port as a refusal when the
// socket is next read. During Connect that error goes to the request's callback, and
// voduzo_client_process itself reports success.
TEST_F(VoduzoClient, ConnectToAbsentServiceEndsWithTheRefusal)
{
    // The client already holds the address from SetUp, so it sends to a port where nobody listens
    // any more.
    service.Stop();
    ASSERT_EQ(voduzo_client_connect(client, OnResponse, &connect_id), HAL_ERROR_SUCCESS);
    EXPECT_EQ(Pump(), HAL_ERROR_SUCCESS);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].id, connect_id);
    EXPECT_EQ(responses[0].result, HAL_ERROR_CONNREFUSED);
    EXPECT_EQ(voduzo_client_state(client), VODUZO_CLIENT_DISCONNECTED);
    // The failed Connect has closed the socket, and processing therefore reports that there is no
    // connection.
    EXPECT_EQ(voduzo_client_get_socket(client), HAL_SOCKET_NONE);
    EXPECT_EQ(voduzo_client_requests_pending(client), 0u);
    EXPECT_EQ(voduzo_client_process(client), HAL_ERROR_NOTCONN);
}

// An answer that carries an error completes the request but does not undo the connect. The client
// stays in the connecting state, with nothing learnt from the service, until the caller
// disconnects.
TEST_F(VoduzoClient, RefusedConnectCompletesWithTheMappedErrorAndStaysConnecting)
{
    service.SetStatus(VODUZO_IPC_OPCODE_CONNECT, VODUZO_IPC_STATUS_INVALID_STATE);
    ASSERT_EQ(voduzo_client_connect(client, OnResponse, &connect_id), HAL_ERROR_SUCCESS);
    Exchange(VODUZO_IPC_OPCODE_CONNECT);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].result, HAL_ERROR_INVALIDSTATE);
    EXPECT_EQ(voduzo_client_state(client), VODUZO_CLIENT_CONNECTING);
    EXPECT_EQ(voduzo_client_get_instance_id(client), nullptr);
    // The caller disconnects; the Connect is not reported twice.
    EXPECT_EQ(voduzo_client_disconnect(client), HAL_ERROR_SUCCESS);
    // The Connect was completed by its answer, so the disconnect has nothing outstanding to
    // report.
    EXPECT_EQ(responses.size(), 1u);
    EXPECT_EQ(voduzo_client_state(client), VODUZO_CLIENT_DISCONNECTED);
}

// After a disconnect the cached values, the registrations and the sockets are gone, and the calls
// that need a connection fail.
TEST_F(VoduzoClient, DisconnectTellsTheServiceAndForgetsTheConnection)
{
    Connect();
    ASSERT_EQ(voduzo_client_register_monitoring_messages(client, OnResponse, nullptr, 2, 0, OnMonitoring),
              HAL_ERROR_SUCCESS);
    Exchange(VODUZO_IPC_OPCODE_REGISTER);
    // Connect was sent with 0 and Register with 1, so Disconnect carries 2. It stands in the low
    // byte, which comes first on the wire.
    const uint16_t seqnum_before = 2;

    ASSERT_EQ(voduzo_client_disconnect(client), HAL_ERROR_SUCCESS);
    ASSERT_TRUE(service.Serve());
    EXPECT_EQ(service.received().back(), (Bytes{0x00, 0x12, 0x0a, 0x00, seqnum_before, 0x00, 0x01, 0x01, 0x00, 0x00}));
    EXPECT_EQ(voduzo_client_state(client), VODUZO_CLIENT_DISCONNECTED);
    EXPECT_EQ(voduzo_client_get_socket(client), HAL_SOCKET_NONE);
    EXPECT_EQ(voduzo_client_get_networks(client), nullptr);
    voduzo_client_monitoring_messages_cb cb = nullptr;
    EXPECT_EQ(voduzo_client_get_monitoring_messages_cb(client, 2, 0, &cb), HAL_ERROR_NOTCONN);
    EXPECT_EQ(voduzo_client_send_noop(client, OnResponse, nullptr), HAL_ERROR_NOTCONN);
    zerva_sockets sockets;
    zerva_sockets_clear(&sockets);
    // This call reports the missing connection as HAL_ERROR_INVALIDSTATE, where the two calls
    // above it answer HAL_ERROR_NOTCONN.
    EXPECT_EQ(voduzo_client_get_sockets(client, &sockets), HAL_ERROR_INVALIDSTATE);

    // After a new connect the registration is gone: registering sends again.
    Connect();
    EXPECT_EQ(voduzo_client_get_monitoring_messages_cb(client, 2, 0, &cb), HAL_ERROR_SUCCESS);
    // The slot is readable again but empty: callbacks registered on the earlier connection are not
    // carried over.
    EXPECT_EQ(cb, nullptr);
    ASSERT_EQ(voduzo_client_register_monitoring_messages(client, OnResponse, nullptr, 2, 0, OnMonitoring),
              HAL_ERROR_SUCCESS);
    EXPECT_TRUE(service.ServeUntil(VODUZO_IPC_OPCODE_REGISTER));
}

// Losing the service does not disconnect the client by itself. The caller sees the error from
// processing, disconnects and connects again with the same client object.
TEST_F(VoduzoClient, ServiceRestartIsSurvivedByDisconnectingAndConnectingAgain)
{
    Connect();
    // The client keeps the server address it was created with, so the restarted service has to
    // come back on the same port.
    const uint16_t port = service.port();
    service.Stop();

    // The keep-alive finds nobody: the refusal surfaces when the socket is read.
    voduzo_client_request_id noop = nullptr;
    // Sending still succeeds, because UDP learns of the closed port after the datagram has gone
    // out.
    ASSERT_EQ(voduzo_client_send_noop(client, OnResponse, &noop), HAL_ERROR_SUCCESS);
    EXPECT_EQ(Pump(), HAL_ERROR_CONNREFUSED);
    // The socket error does not complete the request. It stays pending until the disconnect below
    // reports it with HAL_ERROR_CONNABORTED.
    EXPECT_EQ(voduzo_client_requests_pending(client), 1u);

    // The caller gives up on the link; the unanswered keep-alive is reported.
    ASSERT_EQ(voduzo_client_disconnect(client), HAL_ERROR_SUCCESS);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].id, noop);
    EXPECT_EQ(responses[0].result, HAL_ERROR_CONNABORTED);
    EXPECT_EQ(voduzo_client_requests_pending(client), 0u);

    ASSERT_TRUE(service.Start(port));
    // Changed before the new Connect is served, so the new name in the answer shows that the
    // client replaced what it knew from the first connection.
    service.config.device_name = "renamed-after-restart";
    responses.clear();
    Connect();
    EXPECT_STREQ(voduzo_client_get_zerva_device_name(client), "renamed-after-restart");
    ASSERT_EQ(voduzo_client_send_noop(client, OnResponse, &noop), HAL_ERROR_SUCCESS);
    Exchange(VODUZO_IPC_OPCODE_NULL);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].result, HAL_ERROR_SUCCESS);
}

// Control messages go out without a callback or id and cannot be cancelled;
// each one left unanswered when the service went away must not keep its
// handle, or the link runs out of them and never connects again.
TEST_F(VoduzoClient, UnansweredRequestsDoNotOutliveADisconnect)
{
    // Three rounds each use up every request handle. If a disconnect kept even one, the first send
    // or the Connect of a later round would already run short.
    Connect();
    service.SetSilent(VODUZO_IPC_OPCODE_SEND_MESSAGE, true);
    const uint8_t body[] = {0x01, 0x02};
    for (int round = 0; round < 3; ++round) {
        for (uint32_t i = 0; i < VODUZO_CLIENT_DEFAULT_REQUEST_LIMIT; ++i)
            ASSERT_EQ(voduzo_client_send_control_message(client, nullptr, nullptr, nullptr, 0xFFFF,
                                                         VODUZO_VENDOR_ID_HALVORIN, body, sizeof(body), nullptr),
                      HAL_ERROR_SUCCESS)
                << "round " << round << " message " << i;
        // Confirms that the handles really are used up. The disconnect that follows works all the
        // same, so it does not depend on a free one.
        EXPECT_EQ(voduzo_client_send_noop(client, OnResponse, nullptr), HAL_ERROR_NOBUFS);
        ASSERT_EQ(voduzo_client_disconnect(client), HAL_ERROR_SUCCESS);
        EXPECT_EQ(voduzo_client_requests_pending(client), 0u);
        // Connect needs a handle of its own, and its Exchange makes the service read the
        // unanswered messages that are still queued before the new Connect.
        Connect();
    }
}

// The limit can be changed before the first connect, as the test of the arguments does with 4.
// Once connected, the call leaves it alone and returns the one in force.
TEST_F(VoduzoClient, RequestLimitIsFixedAtTheFirstConnectAndBoundsOutstandingRequests)
{
    // A limit of 0 is not taken over; the call returns the default.
    EXPECT_EQ(voduzo_client_set_request_limit(client, 0), VODUZO_CLIENT_DEFAULT_REQUEST_LIMIT);
    Connect();
    EXPECT_EQ(voduzo_client_set_request_limit(client, 4), VODUZO_CLIENT_DEFAULT_REQUEST_LIMIT);
    service.SetSilent(VODUZO_IPC_OPCODE_NULL, true);
    // No answer is read in between, so each no-op keeps its handle. The one after the limit is
    // refused and does not count as pending.
    for (uint32_t i = 0; i < VODUZO_CLIENT_DEFAULT_REQUEST_LIMIT; ++i)
        ASSERT_EQ(voduzo_client_send_noop(client, OnResponse, nullptr), HAL_ERROR_SUCCESS);
    EXPECT_EQ(voduzo_client_send_noop(client, OnResponse, nullptr), HAL_ERROR_NOBUFS);
    EXPECT_EQ(voduzo_client_requests_pending(client), VODUZO_CLIENT_DEFAULT_REQUEST_LIMIT);
}

// Cancelling gives up interest in the answer; the request itself has already been sent. The
// service therefore still answers, and the client has to cope with an answer that no longer has a
// request.
TEST_F(VoduzoClient, CancelledRequestFreesItsHandleWithoutItsCallback)
{
    Connect();
    voduzo_client_request_id id = nullptr;
    ASSERT_EQ(voduzo_client_send_noop(client, OnResponse, &id), HAL_ERROR_SUCCESS);
    voduzo_client_request_cancel(client, id);
    EXPECT_EQ(voduzo_client_requests_pending(client), 0u);
    // Cancelling the same id again, or no id at all, has no effect. A caller need not know whether
    // a request is still open.
    voduzo_client_request_cancel(client, id);
    voduzo_client_request_cancel(client, nullptr);
    // The late answer matches nothing.
    Exchange(VODUZO_IPC_OPCODE_NULL);
    EXPECT_TRUE(responses.empty());
    EXPECT_EQ(voduzo_client_state(client), VODUZO_CLIENT_CONNECTED);
}

// Without its Connect the client has no use for the link, so cancelling that request disconnects
// as a whole. The cancelled request's callback is not called.
TEST_F(VoduzoClient, CancellingThePendingConnectDisconnects)
{
    ASSERT_EQ(voduzo_client_connect(client, OnResponse, &connect_id), HAL_ERROR_SUCCESS);
    voduzo_client_request_cancel(client, connect_id);
    EXPECT_EQ(voduzo_client_state(client), VODUZO_CLIENT_DISCONNECTED);
    EXPECT_TRUE(responses.empty());
    // The Connect had already been sent and is read first. The second datagram is the Disconnect.
    ASSERT_TRUE(service.Serve());
    ASSERT_TRUE(service.Serve());
    EXPECT_EQ(voduzo_ipc_get_opcode(service.received().back().data()), VODUZO_IPC_OPCODE_DISCONNECT);
}

// Neither Pump nor voduzo_client_process is called here: the loop's passes alone make the client
// read its answer.
TEST_F(VoduzoClient, EventLoopDrivesTheClient)
{
    ASSERT_NO_FATAL_FAILURE(ConnectOnALoop());
    EXPECT_EQ(voduzo_client_state(looped), VODUZO_CLIENT_CONNECTED);
    // The loop calls the same response callback as direct processing does, and ConnectOnALoop
    // leaves its record in place.
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].result, HAL_ERROR_SUCCESS);
    // Deleting takes the socket off the loop before closing it.
    voduzo_client_delete(looped);
    // Keeps TearDown from deleting the client a second time. The pass below then runs the loop
    // with the client's socket gone from it.
    looped = nullptr;
    const hal_utime pass = {0, 200000};
    hal_event_loop_process(loop, &pass, nullptr);
}

// ---- answers ----

TEST_F(VoduzoClient, AnswerWithTheRightSequenceNumberButAnotherOpcodeFailsTheRequest)
{
    // An answer is matched by sequence number, and its opcode must then be the request's. A
    // mismatch completes the request with HAL_ERROR_INVALIDDATA, and what the answer's opcode
    // would otherwise cause does not happen.
    Connect();
    service.SetSilent(VODUZO_IPC_OPCODE_NULL, true);
    voduzo_client_request_id id = nullptr;
    ASSERT_EQ(voduzo_client_send_noop(client, OnResponse, &id), HAL_ERROR_SUCCESS);
    ASSERT_TRUE(service.Serve());
    uint8_t answer[VODUZO_IPC_MESSAGE_MAX] = {};
    // Starts as a proper answer to the recorded request, sequence number included. Just the opcode
    // is then overwritten, so the mismatch is the one thing wrong with it.
    voduzo_ipc_init_response(answer, service.received().back().data());
    voduzo_wire_put_host16(answer + VODUZO_IPC_OFFSET_OPCODE, VODUZO_IPC_OPCODE_ENABLE_TX_METERING);
    SendEvent(answer);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].id, id);
    EXPECT_EQ(responses[0].result, HAL_ERROR_INVALIDDATA);
    // A client that acted on the answer's opcode without comparing it would now have tx metering
    // enabled.
    EXPECT_FALSE(voduzo_client_is_tx_metering_enabled(client));
    EXPECT_EQ(voduzo_client_requests_pending(client), 0u);
}

// A status as it stands in the answer's head and the error the request's callback has to receive
// for it.
struct StatusCase {
    const char* name;
    uint16_t status;
    hal_error expected;
};

// Takes everything from the fixture above and adds the parameter, so each case runs with a service
// and a client of its own.
class VoduzoClientStatuses : public VoduzoClient, public testing::WithParamInterface<StatusCase> {};

TEST_P(VoduzoClientStatuses, ReachTheCallbackAsHalErrors)
{
    const StatusCase& c = GetParam();
    Connect();
    // The service answers this opcode with the case's status. The Connect before it goes through
    // normally.
    service.SetStatus(VODUZO_IPC_OPCODE_SEND_MESSAGE, c.status);
    const uint8_t body[] = {0x07};
    ASSERT_EQ(voduzo_client_send_control_message(client, OnResponse, nullptr, "amp-1", 0xFFFF,
                                                 VODUZO_VENDOR_ID_HALVORIN, body, sizeof(body), nullptr),
              HAL_ERROR_SUCCESS);
    Exchange(VODUZO_IPC_OPCODE_SEND_MESSAGE);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].result, c.expected);
}

// Statuses are given as wire numbers, so a changed constant would show as a failure. In the
// datagrams further down, 0 marks a request and 2 an event. A number outside the table, such as
// 0x40, is reported in the same way as an internal error.
INSTANTIATE_TEST_SUITE_P(Statuses, VoduzoClientStatuses,
                         testing::Values(StatusCase{"Response", 1, HAL_ERROR_SUCCESS},
                                         StatusCase{"InvalidVersion", 3, HAL_ERROR_VERSION},
                                         StatusCase{"InvalidData", 7, HAL_ERROR_INVALIDDATA},
                                         StatusCase{"InternalError", 8, HAL_ERROR_SYSTEM},
                                         StatusCase{"NotSupported", 9, HAL_ERROR_NOTSUPPORTED},
                                         StatusCase{"Timeout", 10, HAL_ERROR_TIMEDOUT},
                                         StatusCase{"InvalidState", 11, HAL_ERROR_INVALIDSTATE},
                                         StatusCase{"OutsideTheTable", 0x40, HAL_ERROR_SYSTEM}),
                         CaseName());

// ---- malformed datagrams ----

struct MalformedCase {
    const char* name;
    // Given the sequence number of the request waiting for an answer.
    Bytes (*datagram)(uint16_t seqnum);
};

// Builds the ten-byte IPC head with each field's low byte first, so version 0x1200 becomes 0x00,
// 0x12. Nothing is checked or computed: the size is whatever the caller claims, which lets the
// cases below lie about it.
Bytes head(uint16_t version, uint16_t size, uint16_t seqnum, uint16_t opcode, uint16_t status)
{
    return {static_cast<uint8_t>(version),    static_cast<uint8_t>(version >> 8), static_cast<uint8_t>(size),
            static_cast<uint8_t>(size >> 8),  static_cast<uint8_t>(seqnum),       static_cast<uint8_t>(seqnum >> 8),
            static_cast<uint8_t>(opcode),     static_cast<uint8_t>(opcode >> 8),  static_cast<uint8_t>(status),
            static_cast<uint8_t>(status >> 8)};
}

class VoduzoClientMalformed : public VoduzoClient, public testing::WithParamInterface<MalformedCase> {};

// Each datagram is dropped: the waiting request stays pending, nothing is
// delivered or changed, and the real answer still completes the request.
TEST_P(VoduzoClientMalformed, IsDroppedAndChangesNothing)
{
    Connect();
    // Fills slot 2, direction 0, and the callbacks below cover the change events. A malformed
    // message or event that got through would so leave a mark in deliveries or changes, instead of
    // vanishing for lack of a listener.
    ASSERT_EQ(voduzo_client_register_monitoring_messages(client, OnResponse, nullptr, 2, 0, OnMonitoring),
              HAL_ERROR_SUCCESS);
    Exchange(VODUZO_IPC_OPCODE_REGISTER);
    voduzo_client_set_networks_changed_callback(client, OnChanged);
    voduzo_client_set_zerva_device_name_changed_callback(client, OnChanged);
    responses.clear();
    // The no-op has to be outstanding when the malformed datagram arrives, since several cases
    // carry its sequence number. Its real answer is sent by hand at the end.
    service.SetSilent(VODUZO_IPC_OPCODE_NULL, true);
    ASSERT_EQ(voduzo_client_send_noop(client, OnResponse, nullptr), HAL_ERROR_SUCCESS);
    ASSERT_TRUE(service.Serve());
    const uint16_t seqnum = voduzo_ipc_get_seqnum(service.received().back().data());

    ASSERT_TRUE(service.Send(GetParam().datagram(seqnum)));
    // Dropping a datagram is no error for the caller. Even an empty one makes the socket readable,
    // so Pump has something to read in each case.
    EXPECT_EQ(Pump(), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(responses.empty());
    EXPECT_TRUE(deliveries.empty());
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(voduzo_client_state(client), VODUZO_CLIENT_CONNECTED);
    EXPECT_EQ(voduzo_client_requests_pending(client), 1u);
    EXPECT_STREQ(voduzo_client_get_zerva_device_name(client), "fake-device");

    // Built from the same recorded request, so it carries the sequence number that the malformed
    // datagram may have used. Completing now shows that the request survived.
    uint8_t answer[VODUZO_IPC_MESSAGE_MAX] = {};
    voduzo_ipc_init_response(answer, service.received().back().data());
    SendEvent(answer);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].result, HAL_ERROR_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Datagrams, VoduzoClientMalformed,
    testing::Values(
        MalformedCase{"Empty", [](uint16_t) { return Bytes{}; }},
        MalformedCase{"NineBytes",
                      [](uint16_t s) {
                          Bytes bytes = head(0x1200, 9, s, 0, 1);
                          // Cuts the last byte of the ten-byte head. Size field and length agree
                          // on nine, so what is wrong is that a head does not fit.
                          bytes.resize(9);
                          return bytes;
                      }},
        MalformedCase{"WrongMajorVersion", [](uint16_t s) { return head(0x2200, 10, s, 0x0000, 1); }},
        MalformedCase{"SizeFieldBeyondDatagram", [](uint16_t s) { return head(0x1200, 11, s, 0x0000, 1); }},
        MalformedCase{"SizeFieldShortOfDatagram", [](uint16_t s) { return concat(head(0x1200, 10, s, 0, 1), {0}); }},
        // A request from the service would otherwise pass for the answer.
        MalformedCase{"RequestWithTheWaitingSequenceNumber", [](uint16_t s) { return head(0x1200, 10, s, 0, 0); }},
        MalformedCase{"AnswerToNothing", [](uint16_t s) { return head(0x1200, 10, s + 7, 0, 1); }},
        MalformedCase{"ChannelMessageEmbeddedSizeLies",
                      [](uint16_t) {
                          // The size is consistent on the outside: 10 bytes of head, 6 of channel
                          // fields and 28 of message make 44.
                          Bytes event = concat(concat(head(0x1200, 44, 1, 0x0510, 2), {0x02, 0, 0, 0, 0, 0}),
                                               voduzo_message(0x10, 1, kPeerId, {1, 2, 3, 4}));
                          // The message starts at offset 16 and its big-endian size field is at 18
                          // and 19. Changing the low byte from 0x1c to 0xff makes it claim 255
                          // bytes where 28 are present.
                          event[19] = 0xff;
                          return event;
                      }},
        MalformedCase{"ChannelMessageOfChannelType5",
                      [](uint16_t) {
                          // Channel types end at 4. The sizes are right, so the type alone has to
                          // get this one dropped.
                          return concat(concat(head(0x1200, 44, 1, 0x0510, 2), {0x05, 0, 0, 0, 0, 0}),
                                        voduzo_message(0x10, 1, kPeerId, {1, 2, 3, 4}));
                      }},
        MalformedCase{"ChannelMessageOfDirection2",
                      [](uint16_t) {
                          // The direction follows the channel type, and 0 and 1 are the valid
                          // ones. Type 2 has a registered callback, though for another direction.
                          return concat(concat(head(0x1200, 44, 1, 0x0510, 2), {0x02, 0, 0x02, 0, 0, 0}),
                                        voduzo_message(0x10, 1, kPeerId, {1, 2, 3, 4}));
                      }},
        MalformedCase{"NetworksChangedCountLies",
                      [](uint16_t) {
                          // Claims five records of 0x24, or 36, bytes starting at offset 16. The
                          // datagram ends at 16, so a reader that took the count on faith would
                          // run 180 bytes past it.
                          return concat(head(0x1200, 16, 1, 0x0500, 2), {0x05, 0, 0x24, 0, 0x10, 0});
                      }},
        MalformedCase{
            "NetworksChangedRecordOffsetOutside",
            [](uint16_t) {
                // The length is right for one record, 10 + 6 + 36 = 52, but the record's offset is
                // 0xfff0, far outside the datagram.
                return concat(concat(head(0x1200, 52, 1, 0x0500, 2), {0x01, 0, 0x24, 0, 0xf0, 0xff}), Bytes(36, 0x33));
            }},
        MalformedCase{"DeviceNameChangedShort",
                      [](uint16_t) { return concat(head(0x1200, 20, 1, 0x0501, 2), Bytes(10, 'x')); }},
        MalformedCase{"SubscriptionsChangedCountLies",
                      [](uint16_t) {
                          // Claims nine records and ends right after the six bytes that announce
                          // them.
                          return concat(head(0x1200, 16, 1, 0x0521, 2), {0x09, 0, 0x01, 0, 0, 0});
                      }},
        MalformedCase{"EventWithUnknownOpcode", [](uint16_t) { return head(0x1200, 10, 1, 0x0999, 2); }}),
    CaseName());

// A name that fills its whole field leaves no room for a NUL. The client gives up the last
// character for it, so that its getters return proper C strings.
TEST_F(VoduzoClient, NamesWithoutNulFromTheServiceAreCutAndTerminated)
{
    service.config.device_name = std::string(40, 'N');
    Connect();
    // 32 bytes hold the name, of which 31 remain for characters. The other nine of the forty are
    // lost.
    EXPECT_EQ(std::string(voduzo_client_get_zerva_device_name(client)), std::string(31, 'N'));
    voduzo_client_set_dns_domain_name_changed_callback(client, OnChanged);
    // 266 is the 10-byte head and a 256-byte field full of letters without a NUL. It is sent as
    // raw bytes, since a writer that takes a C string would not produce it. 255 letters are kept.
    Bytes domain_event = concat(head(0x1200, 266, 1, 0x0502, 2), Bytes(256, 'd'));
    ASSERT_TRUE(service.Send(domain_event));
    ASSERT_EQ(Pump(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(std::string(voduzo_client_get_dns_domain_name(client)), std::string(255, 'd'));
}

// ---- events ----

TEST_F(VoduzoClient, NetworksChangedUpdatesTheCacheAndReportsOnlyChanges)
{
    Connect();
    voduzo_client_set_networks_changed_callback(client, OnChanged);
    // Starts from what the client learnt at Connect and adds a second network, so the count, the
    // interface index and the address of entry 1 are what differs.
    voduzo_networks networks = service.config.networks;
    networks.count = 2;
    networks.networks[1] = networks.networks[0];
    networks.networks[1].interface_index = 9;
    hal_inet_aton("169.254.3.4", &networks.networks[1].address);
    uint8_t event[VODUZO_IPC_MESSAGE_MAX] = {};
    voduzo_ipc_write_networks_changed(event, 0x1200, service.NextEventSeqnum(), &networks);
    SendEvent(event);
    EXPECT_EQ(changes, 1);
    const voduzo_networks* cached = voduzo_client_get_networks(client);
    ASSERT_EQ(cached->count, 2);
    EXPECT_EQ(cached->networks[1].interface_index, 9u);
    EXPECT_EQ(cached->networks[1].address, inet_addr("169.254.3.4"));
    // The same networks again are no news.
    SendEvent(event);
    // The callback depends on a comparison with the cached networks, not on the arrival of an
    // event.
    EXPECT_EQ(changes, 1);
}

// Each name is compared with the cached one before its callback is called. Both callbacks feed the
// same counter, so changes goes from 0 to 1 to 2.
TEST_F(VoduzoClient, DeviceAndDomainNameEventsReportOnlyChanges)
{
    Connect();
    voduzo_client_set_zerva_device_name_changed_callback(client, OnChanged);
    voduzo_client_set_dns_domain_name_changed_callback(client, OnChanged);
    uint8_t event[VODUZO_IPC_MESSAGE_MAX] = {};
    // This is the name the client already has from the Connect answer, so even the first event is
    // no news.
    voduzo_ipc_write_zerva_device_name_changed(event, 0x1200, 1, "fake-device");
    SendEvent(event);
    EXPECT_EQ(changes, 0);
    voduzo_ipc_write_zerva_device_name_changed(event, 0x1200, 2, "stage-left");
    SendEvent(event);
    EXPECT_EQ(changes, 1);
    EXPECT_STREQ(voduzo_client_get_zerva_device_name(client), "stage-left");
    voduzo_ipc_write_dns_domain_name_changed(event, 0x1200, 3, "other.example");
    SendEvent(event);
    EXPECT_EQ(changes, 2);
    EXPECT_STREQ(voduzo_client_get_dns_domain_name(client), "other.example");
}

// A datagram that reaches the client another way than its socket is
// validated and dispatched the same way as one it read.
TEST_F(VoduzoClient, DatagramGivenAsBytesIsValidatedAndDispatchedLikeOneRead)
{
    Connect();
    voduzo_client_set_zerva_device_name_changed_callback(client, OnChanged);
    uint8_t event[VODUZO_IPC_MESSAGE_MAX] = {};
    voduzo_ipc_write_zerva_device_name_changed(event, 0x1200, 2, "stage-left");
    const size_t size = voduzo_ipc_get_size(event);

    // One byte is missing, so the size field no longer matches. Like a malformed datagram from the
    // socket it is dropped with success, and the log is where the reason can be found.
    EXPECT_EQ(voduzo_client_handle_datagram(client, event, size - 1), HAL_ERROR_SUCCESS);
    EXPECT_EQ(voduzo_client_handle_datagram(nullptr, event, size), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_client_handle_datagram(client, nullptr, size), HAL_ERROR_INVALIDPARAMETER);
    // Longer than an IPC message can be. This is refused with an error of its own, unlike a
    // datagram of possible length whose contents are wrong.
    std::vector<uint8_t> huge(VODUZO_IPC_MESSAGE_MAX + 1, 0);
    EXPECT_EQ(voduzo_client_handle_datagram(client, huge.data(), huge.size()), HAL_ERROR_MSGSIZE);
    EXPECT_EQ(changes, 0);
    // Checked as part of the text, because the drop shows neither in the return value nor in a
    // callback.
    EXPECT_NE(capture.Text().find("Error validating"), std::string::npos);

    // The same bytes in full are accepted, so the earlier drop was due to the missing byte.
    EXPECT_EQ(voduzo_client_handle_datagram(client, event, size), HAL_ERROR_SUCCESS);
    EXPECT_EQ(changes, 1);
    EXPECT_STREQ(voduzo_client_get_zerva_device_name(client), "stage-left");
}

TEST_F(VoduzoClient, SetZervaDeviceNameTakesTheNameFromTheAnswer)
{
    Connect();
    ASSERT_EQ(voduzo_client_set_zerva_device_name(client, OnResponse, nullptr, "booth"), HAL_ERROR_SUCCESS);
    const Bytes request = NextAtService();
    // The size 0x2a is 42: ten bytes of head and a 32-byte name field, which "booth" and 27 zeros
    // fill. The sequence number is 1, the first after Connect.
    EXPECT_EQ(request,
              concat(concat({0x00, 0x12, 0x2a, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00}, text("booth")), zeros(27)));
    ASSERT_EQ(Pump(), HAL_ERROR_SUCCESS);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].result, HAL_ERROR_SUCCESS);
    EXPECT_STREQ(voduzo_client_get_zerva_device_name(client), "booth");
}

// ---- registrations and the messages they bring ----

TEST_F(VoduzoClient, RegisteringTwiceSendsOneRegisterAndClearingOneDeregister)
{
    Connect();
    voduzo_client_request_id id = nullptr;
    // Three registrations are made for the same slot: one that is sent, one while that is
    // unanswered and one after the answer. The last two succeed without a request.
    ASSERT_EQ(voduzo_client_register_monitoring_messages(client, OnResponse, &id, 2, 0, OnMonitoring),
              HAL_ERROR_SUCCESS);
    EXPECT_NE(id, nullptr);
    ASSERT_TRUE(service.Serve());
    // Ten bytes of head, then channel type 2, direction 0 and port 0, two bytes each. A port is
    // announced for metering alone, which this channel is not.
    EXPECT_EQ(service.received().back(),
              (Bytes{0x00, 0x12, 0x10, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}));
    // A second registration before the answer is already on its way.
    voduzo_client_request_id second = reinterpret_cast<voduzo_client_request_id>(&id);
    // The id was preset to something other than null, so the null found afterwards was written by
    // this call. It tells the caller that no request was made and no callback will follow.
    ASSERT_EQ(voduzo_client_register_monitoring_messages(client, OnResponse, &second, 2, 0, OnMonitoring),
              HAL_ERROR_SUCCESS);
    EXPECT_EQ(second, nullptr);
    ASSERT_EQ(Pump(), HAL_ERROR_SUCCESS);
    ASSERT_EQ(voduzo_client_register_monitoring_messages(client, OnResponse, &second, 2, 0, OnMonitoring),
              HAL_ERROR_SUCCESS);
    EXPECT_EQ(second, nullptr);

    // A null callback clears the slot and so deregisters.
    ASSERT_EQ(voduzo_client_register_monitoring_messages(client, OnResponse, nullptr, 2, 0, nullptr),
              HAL_ERROR_SUCCESS);
    const Bytes deregister = NextAtService();
    // Sequence number 2 directly after 1 shows that the two repeated registrations sent nothing in
    // between.
    EXPECT_EQ(deregister,
              (Bytes{0x00, 0x12, 0x10, 0x00, 0x02, 0x00, 0x01, 0x03, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}));
    ASSERT_EQ(Pump(), HAL_ERROR_SUCCESS);
    // The slot is already empty, so there is nothing to tell the service; the probe confirms it.
    ASSERT_EQ(voduzo_client_register_monitoring_messages(client, OnResponse, nullptr, 2, 0, nullptr),
              HAL_ERROR_SUCCESS);
    ExpectNothingSentBeforeProbe();
    EXPECT_EQ(voduzo_client_register_monitoring_messages(client, OnResponse, nullptr, 5, 0, OnMonitoring),
              HAL_ERROR_INVALIDPARAMETER);
}

// A refusal must not leave the client believing that it is registered. Otherwise the next call
// would be taken for a repetition, and messages would stay away without an error.
TEST_F(VoduzoClient, RegistrationRefusedByTheServiceIsSentAgainNextTime)
{
    Connect();
    service.SetStatus(VODUZO_IPC_OPCODE_REGISTER, VODUZO_IPC_STATUS_NOT_SUPPORTED);
    ASSERT_EQ(voduzo_client_register_control_messages(client, OnResponse, nullptr, OnControl), HAL_ERROR_SUCCESS);
    Exchange(VODUZO_IPC_OPCODE_REGISTER);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].result, HAL_ERROR_NOTSUPPORTED);

    service.ClearStatus(VODUZO_IPC_OPCODE_REGISTER);
    ASSERT_EQ(voduzo_client_register_control_messages(client, OnResponse, nullptr, OnControl), HAL_ERROR_SUCCESS);
    // Control registers channel type 0, direction rx.
    const Bytes again = NextAtService();
    EXPECT_EQ(again,
              (Bytes{0x00, 0x12, 0x10, 0x00, 0x02, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));
    ASSERT_EQ(Pump(), HAL_ERROR_SUCCESS);
    // Now that the service has accepted, a further call is a repetition and sends nothing.
    ASSERT_EQ(voduzo_client_register_control_messages(client, OnResponse, nullptr, OnControl), HAL_ERROR_SUCCESS);
    ExpectNothingSentBeforeProbe();
    voduzo_client_control_messages_cb cb = nullptr;
    ASSERT_EQ(voduzo_client_get_control_messages_cb(client, &cb), HAL_ERROR_SUCCESS);
    EXPECT_EQ(cb, OnControl);
}

// Channel type and direction pick the slot, and the slot decides the form of the callback: type 0
// with direction rx goes to the control form, the others to the monitoring form.
TEST_F(VoduzoClient, ChannelMessagesReachTheirSlotInTheirForm)
{
    Connect();
    ASSERT_EQ(voduzo_client_register_control_messages(client, OnResponse, nullptr, OnControl), HAL_ERROR_SUCCESS);
    Exchange(VODUZO_IPC_OPCODE_REGISTER);
    ASSERT_EQ(voduzo_client_register_monitoring_messages(client, OnResponse, nullptr, 2, 0, OnMonitoring),
              HAL_ERROR_SUCCESS);
    Exchange(VODUZO_IPC_OPCODE_REGISTER);

    const Bytes control = voduzo_message(0xFFFF, 3, kPeerId, {0x10, 0x20, 0x30});
    uint8_t event[VODUZO_IPC_MESSAGE_MAX] = {};
    voduzo_ipc_write_channel_message(event, 0x1200, 1, 0, 1, voduzo_message_head_from_bytes(control.data()));
    SendEvent(event);
    const Bytes status = voduzo_message(0xFFFF, 4, kPeerId, {0x44});
    voduzo_ipc_write_channel_message(event, 0x1200, 2, 2, 0, voduzo_message_head_from_bytes(status.data()));
    SendEvent(event);
    // No callback in this slot.
    voduzo_ipc_write_channel_message(event, 0x1200, 3, 3, 1, voduzo_message_head_from_bytes(status.data()));
    SendEvent(event);

    // Three events were sent and two had a callback. The one for type 3 is passed over without
    // failing the Pump in SendEvent.
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[0].channel_type, 0xC0);  // the control form
    // The message arrives byte for byte as its sender wrote it, with its big-endian head; the
    // IPC's host order applies to the wrapping around it.
    EXPECT_EQ(deliveries[0].message, control);
    EXPECT_EQ(deliveries[0].body, (Bytes{0x10, 0x20, 0x30}));
    EXPECT_EQ(deliveries[1].channel_type, 2);
    EXPECT_EQ(deliveries[1].direction, 0);
    EXPECT_EQ(deliveries[1].message, status);
    EXPECT_EQ(deliveries[1].body, (Bytes{0x44}));
}

TEST_F(VoduzoClient, NamedChannelMessageNamesItsSenderDuringDelivery)
{
    Connect();
    ASSERT_EQ(voduzo_client_register_monitoring_messages(client, OnResponse, nullptr, 3, 1, OnMonitoring),
              HAL_ERROR_SUCCESS);
    Exchange(VODUZO_IPC_OPCODE_REGISTER);
    const Bytes message = voduzo_message(0xFFFF, 9, kPeerId, {0x01});
    uint8_t event[VODUZO_IPC_MESSAGE_MAX] = {};
    // This event carries the sender's name beside the message, and the client makes it available
    // to lookups while the callback runs.
    voduzo_ipc_write_named_channel_message(event, 0x1200, 1, 3, 1, "desk-7",
                                           voduzo_message_head_from_bytes(message.data()));
    SendEvent(event);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].channel_type, 3);
    EXPECT_EQ(deliveries[0].direction, 1);
    EXPECT_EQ(deliveries[0].sender_name, "desk-7");
    // The name came with that one message and was not stored. No subscription links this id to a
    // name, so the lookup finds nothing afterwards.
    EXPECT_EQ(voduzo_client_device_name_for_instance_id(client, &kPeerId), nullptr);
}

TEST_F(VoduzoClient, MeteringDatagramsArriveDirectlyByDirection)
{
    Connect();
    // Has to be found before the registration is checked, as the request is expected to carry this
    // port.
    const uint16_t port = MeteringPort();
    ASSERT_NE(port, 0);
    ASSERT_EQ(voduzo_client_register_monitoring_messages(client, OnResponse, nullptr, 1, 1, OnMonitoring),
              HAL_ERROR_SUCCESS);
    // The metering registration announces the metering channel's port.
    const Bytes request = NextAtService();
    EXPECT_EQ(request, (Bytes{0x00, 0x12, 0x10, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00,
                              static_cast<uint8_t>(port), static_cast<uint8_t>(port >> 8)}));
    ASSERT_EQ(Pump(), HAL_ERROR_SUCCESS);
    // The tx direction gets a callback as well, so that both messages below are delivered and can
    // be told apart by their direction.
    ASSERT_EQ(voduzo_client_register_monitoring_messages(client, OnResponse, nullptr, 1, 0, OnMonitoring),
              HAL_ERROR_SUCCESS);
    Exchange(VODUZO_IPC_OPCODE_REGISTER);

    PeerSocket peer;
    const Bytes from_peer = voduzo_message(0xFFFF, 1, kPeerId, {0xAB, 0xCD});
    // Carries the instance id the client learnt as its own at Connect. Both messages leave from
    // the same socket, so it is the source in the head, not the sender's address, that makes one
    // tx and the other rx.
    const Bytes from_self = voduzo_message(0xFFFF, 2, service.config.instance_id, {0xEF});
    ASSERT_TRUE(peer.SendTo(port, from_peer));
    ASSERT_TRUE(peer.SendTo(port, from_self));
    ASSERT_TRUE(peer.SendTo(port, Bytes{0x00, 0x01, 0x02}));  // not a message: dropped
    ASSERT_TRUE(WaitReadable(metering_fd));
    // Makes no assumption about how many datagrams one call reads. Processing goes on until both
    // are there or 50 waits of 100 ms have passed, and it has to succeed although the IPC socket
    // has nothing to read.
    for (int i = 0; i < 50 && deliveries.size() < 2; ++i) {
        WaitReadable(metering_fd, 100);
        ASSERT_EQ(voduzo_client_process(client), HAL_ERROR_SUCCESS);
    }
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[0].channel_type, 1);
    EXPECT_EQ(deliveries[0].direction, VODUZO_CHANNEL_DIRECTION_RX);
    EXPECT_EQ(deliveries[0].body, (Bytes{0xAB, 0xCD}));
    EXPECT_EQ(deliveries[1].direction, VODUZO_CHANNEL_DIRECTION_TX);
    EXPECT_EQ(deliveries[1].body, (Bytes{0xEF}));
}

// With an event loop the metering socket is watched beside the IPC socket:
// metering from peers is delivered as it comes, while the service says
// nothing, and a backlog is read a batch per pass, so that the loop's other
// sockets and timers get their turn between batches.
TEST_F(VoduzoClient, WithALoopMeteringIsReadAsItComesABatchAPass)
{
    // Metering is sent straight to the client while the loop is the only thing that reads. The
    // fixture's first client stays unused and unconnected.
    ASSERT_NO_FATAL_FAILURE(ConnectOnALoop());
    const hal_utime pass = {0, 200000};
    const hal_utime no_wait = {0, 0};
    ASSERT_EQ(voduzo_client_state(looped), VODUZO_CLIENT_CONNECTED);
    ASSERT_EQ(voduzo_client_register_monitoring_messages(looped, OnResponse, nullptr, 1, 1, OnMonitoring),
              HAL_ERROR_SUCCESS);
    ASSERT_TRUE(service.ServeUntil(VODUZO_IPC_OPCODE_REGISTER));
    for (int i = 0; i < 50 && responses.size() < 2; ++i)
        hal_event_loop_process(loop, &pass, nullptr);
    // Entry 0 is the Connect answer, which ConnectOnALoop left in place, and entry 1 the answer to
    // the registration.
    ASSERT_EQ(responses.size(), 2u);
    // The registration names the metering port (host order, at 14).
    const Bytes registration = service.ReceivedWith(VODUZO_IPC_OPCODE_REGISTER).back();
    ASSERT_EQ(registration.size(), 16u);
    // Low byte first: 0x39 at 14 and 0x30 at 15 would give port 0x3039, or 12345.
    const uint16_t port = static_cast<uint16_t>(registration[14] | registration[15] << 8);
    // Remembered so that the test can show at the end that metering caused no traffic to the
    // service.
    const size_t heard = service.received().size();

    PeerSocket peer;
    // Eight more than one batch, so the first pass has to stop with datagrams left and the second
    // can take the rest.
    constexpr uint16_t kQueued = HAL_SOCKET_RECEIVE_BATCH + 8;
    for (uint16_t seqnum = 1; seqnum <= kQueued; ++seqnum)
        ASSERT_TRUE(peer.SendTo(port, voduzo_message(0xFFFF, seqnum, kPeerId, {0xAB})));
    // The passes do not wait, since the loopback interface has queued the datagrams by the time
    // the sends return. What a pass delivers is so decided by the batch limit and not by timing.
    ASSERT_EQ(hal_event_loop_process(loop, &no_wait, nullptr), HAL_ERROR_SUCCESS);
    EXPECT_EQ(deliveries.size(), HAL_SOCKET_RECEIVE_BATCH);
    ASSERT_EQ(hal_event_loop_process(loop, &no_wait, nullptr), HAL_ERROR_SUCCESS);
    ASSERT_EQ(deliveries.size(), kQueued);
    for (const Delivery& delivery : deliveries)
        EXPECT_EQ(delivery.direction, VODUZO_CHANNEL_DIRECTION_RX);
    // The service took no part: nothing was asked of it and it sent nothing.
    EXPECT_EQ(service.received().size(), heard);

    // Disconnected, the loop no longer watches the metering socket.
    voduzo_client_disconnect(looped);
    // The send itself succeeds, as UDP does not need a receiver. The count below must stay where
    // it was.
    ASSERT_TRUE(peer.SendTo(port, voduzo_message(0xFFFF, 100, kPeerId, {0xAB})));
    ASSERT_EQ(hal_event_loop_process(loop, &no_wait, nullptr), HAL_ERROR_SUCCESS);
    EXPECT_EQ(deliveries.size(), kQueued);
}

// ---- control and monitoring messages ----

TEST_F(VoduzoClient, ControlMessageTravelsThroughTheService)
{
    Connect();
    const uint8_t body[] = {0x00, 0x01, 0x00, 0x21};
    // Goes out as eight bytes, the five seconds first and then zeros for the fraction.
    const hal_utime timeout = {5, 0};
    voduzo_client_request_id id = nullptr;
    ASSERT_EQ(voduzo_client_send_control_message(client, OnResponse, &id, "amp-1", 0xFFFF, VODUZO_VENDOR_ID_HALVORIN,
                                                 body, sizeof(body), &timeout),
              HAL_ERROR_SUCCESS);
    const Bytes request = NextAtService();
    // 80 is 10 for the head, 2 for the channel type, 8 for the timeout, 32 for the device name and
    // 28 for the message. The fields of the IPC have their low byte first, the message embedded at
    // the end its high byte.
    Bytes expected = {0x00, 0x12, 0x50, 0x00, 0x01, 0x00, 0x00, 0x04, 0x00, 0x00,  // head, size 80
                      0x00, 0x00,                                                  // control
                      0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};             // 5.000000 s
    expected = concat(expected, concat(text("amp-1"), zeros(27)));
    expected = concat(expected, {0xff, 0xff, 0x00, 0x1c});  // class, size 28 (big-endian)
    expected = concat(expected, zeros(12));                 // sequence number and source left to the service
    expected = concat(expected, text("Halvorin"));
    expected = concat(expected, {0x00, 0x01, 0x00, 0x21});
    EXPECT_EQ(request, expected);
    ASSERT_EQ(Pump(), HAL_ERROR_SUCCESS);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].id, id);
    EXPECT_EQ(responses[0].result, HAL_ERROR_SUCCESS);

    // A body this long is refused by the call itself. The probe shows that no part of it was sent
    // and no request was made.
    Bytes too_big(1449, 0);
    EXPECT_EQ(voduzo_client_send_control_message(client, OnResponse, nullptr, nullptr, 0xFFFF,
                                                 VODUZO_VENDOR_ID_HALVORIN, too_big.data(), 1449, nullptr),
              HAL_ERROR_INVALIDPARAMETER);
    ExpectNothingSentBeforeProbe();
}

TEST_F(VoduzoClient, MonitoringMessageOnABroadcastChannelTravelsThroughTheService)
{
    Connect();
    const uint8_t body[] = {0x42};
    ASSERT_EQ(voduzo_client_send_monitoring_message(client, OnResponse, nullptr, 4, 0x1234, VODUZO_VENDOR_ID_HALVORIN,
                                                    body, sizeof(body)),
              HAL_ERROR_SUCCESS);
    const Bytes request = NextAtService();
    // Size 0x25 is 37: head 10, channel type 2 and a message of 25, which is a 24-byte head and
    // one byte of body. No timeout or device name is sent on this path. The class 0x1234 appears
    // with its high byte first, as part of the message.
    Bytes expected = {0x00, 0x12, 0x25, 0x00, 0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x04, 0x00, 0x12, 0x34, 0x00, 0x19};
    expected = concat(expected, zeros(12));
    expected = concat(expected, text("Halvorin"));
    expected = concat(expected, {0x42});
    EXPECT_EQ(request, expected);
    ASSERT_EQ(Pump(), HAL_ERROR_SUCCESS);
    // Type 0 is the control channel, which has its own send function, so this call refuses it.
    EXPECT_EQ(voduzo_client_send_monitoring_message(client, OnResponse, nullptr, 0, 0x1234, VODUZO_VENDOR_ID_HALVORIN,
                                                    body, sizeof(body)),
              HAL_ERROR_INVALIDPARAMETER);
}

TEST_F(VoduzoClient, MeteringGoesDirectlyToTxSubscribersOnlyWhileTxMeteringIsEnabled)
{
    Connect();
    const uint8_t body[] = {0x5a, 0xa5};
    int marker = 0;
    // Any address other than null will do. The call has to overwrite it with null, the sign that
    // no answer will come.
    voduzo_client_request_id id = reinterpret_cast<voduzo_client_request_id>(&marker);
    // No subscribers: nothing goes out, and no request is made.
    ASSERT_EQ(voduzo_client_send_monitoring_message(client, OnResponse, &id, 1, 0xFFFF, VODUZO_VENDOR_ID_HALVORIN, body,
                                                    sizeof(body)),
              HAL_ERROR_SUCCESS);
    EXPECT_EQ(id, nullptr);

    ASSERT_EQ(voduzo_client_set_tx_metering_enabled(client, OnResponse, nullptr, 1), HAL_ERROR_SUCCESS);
    const Bytes enable = NextAtService();
    EXPECT_EQ(enable, (Bytes{0x00, 0x12, 0x0a, 0x00, 0x01, 0x00, 0x20, 0x03, 0x00, 0x00}));
    // Enabling counts from the service's answer, so at this point the request alone has changed
    // nothing.
    EXPECT_FALSE(voduzo_client_is_tx_metering_enabled(client));
    ASSERT_EQ(Pump(), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(voduzo_client_is_tx_metering_enabled(client));

    PeerSocket subscriber;
    // Describes a subscriber to channel type 1, the metering channel, that listens on the port of
    // the peer socket.
    voduzo_client_tx_subscription_id key = {1, kPeerId, subscriber.port()};
    voduzo_client_subscription entry;
    voduzo_client_subscription_initialise_tx(&entry, &key, 0);
    voduzo_endpoint_addresses addresses = {};
    addresses.count = 1;
    addresses.mask = 1;
    addresses.entries[0] = {inet_addr("127.0.0.1"), subscriber.port(), 0};
    voduzo_client_subscription_set_addresses(&entry, &addresses);
    const voduzo_client_subscription* entries[] = {&entry};
    uint8_t event[VODUZO_IPC_MESSAGE_MAX] = {};
    // The list of subscribers comes from the service as a tx event. The client itself has no call
    // for adding one.
    voduzo_ipc_write_subscriptions_changed(event, 0x1200, 1, VODUZO_CHANNEL_DIRECTION_TX, 1, entries);
    SendEvent(event);

    ASSERT_EQ(voduzo_client_send_monitoring_message(client, OnResponse, nullptr, 1, 0xFFFF, VODUZO_VENDOR_ID_HALVORIN,
                                                    body, sizeof(body)),
              HAL_ERROR_SUCCESS);
    // Read straight from the subscriber's socket: metering takes no detour through the service,
    // which is not served between the send and this line.
    const Bytes sent = subscriber.Receive();
    // Class, size 26, and the channel's second sequence number: the send
    // without subscribers took the first.
    Bytes expected = {0xff, 0xff, 0x00, 0x1a, 0x00, 0x01};
    expected = concat(expected, {0x01, 0x02});                                      // own process id, big-endian
    expected = concat(expected, {0x00, 0x1d, 0xc1, 0xff, 0xfe, 0x10, 0x20, 0x30});  // own device id
    expected = concat(expected, text("Halvorin"));
    expected = concat(expected, {0x5a, 0xa5});
    EXPECT_EQ(sent, expected);
    // Every metering message passes through here: success is not an error.
    EXPECT_TRUE(capture.LinesAt("Error").empty()) << capture.Text();

    ASSERT_EQ(voduzo_client_set_tx_metering_enabled(client, OnResponse, nullptr, 0), HAL_ERROR_SUCCESS);
    // Disabling takes effect at once, before the service has even read the request. Enabling had
    // to wait for the answer.
    EXPECT_FALSE(voduzo_client_is_tx_metering_enabled(client));
    const Bytes disable = NextAtService();
    EXPECT_EQ(voduzo_ipc_get_opcode(disable.data()), VODUZO_IPC_OPCODE_DISABLE_TX_METERING);
    ASSERT_EQ(Pump(), HAL_ERROR_SUCCESS);
    // The subscriber was known a moment ago and the same message reached it. The send still
    // succeeds, but now nothing goes out.
    ASSERT_EQ(voduzo_client_send_monitoring_message(client, OnResponse, nullptr, 1, 0xFFFF, VODUZO_VENDOR_ID_HALVORIN,
                                                    body, sizeof(body)),
              HAL_ERROR_SUCCESS);
    EXPECT_TRUE(subscriber.Receive(200).empty());
    // Asking for the state already held sends nothing.
    ASSERT_EQ(voduzo_client_set_tx_metering_enabled(client, OnResponse, nullptr, 0), HAL_ERROR_SUCCESS);
    ExpectNothingSentBeforeProbe();
}

// Sends the same kind of subscriber record as the test above, but without enabling tx metering
// first. The event is accepted without an error, and a metering message sent afterwards does not
// reach the subscriber.
TEST_F(VoduzoClient, TxRecordsAreIgnoredWhileTxMeteringIsDisabled)
{
    Connect();
    PeerSocket subscriber;
    voduzo_client_tx_subscription_id key = {1, kPeerId, subscriber.port()};
    voduzo_client_subscription entry;
    voduzo_client_subscription_initialise_tx(&entry, &key, 0);
    voduzo_endpoint_addresses addresses = {};
    addresses.count = 1;
    addresses.mask = 1;
    addresses.entries[0] = {inet_addr("127.0.0.1"), subscriber.port(), 0};
    voduzo_client_subscription_set_addresses(&entry, &addresses);
    const voduzo_client_subscription* entries[] = {&entry};
    uint8_t event[VODUZO_IPC_MESSAGE_MAX] = {};
    voduzo_ipc_write_subscriptions_changed(event, 0x1200, 1, VODUZO_CHANNEL_DIRECTION_TX, 1, entries);
    SendEvent(event);
    const uint8_t body[] = {0x01};
    ASSERT_EQ(voduzo_client_send_monitoring_message(client, OnResponse, nullptr, 1, 0xFFFF, VODUZO_VENDOR_ID_HALVORIN,
                                                    body, sizeof(body)),
              HAL_ERROR_SUCCESS);
    // A short wait is enough for a datagram on the loopback interface, and this one is expected to
    // run out.
    EXPECT_TRUE(subscriber.Receive(200).empty());
}

// ---- subscriptions ----

TEST_F(VoduzoClient, SubscribeAnswerFillsTheRxTableAndLookupsFollowIt)
{
    Connect();
    voduzo_client_set_subscriptions_changed_callback(client, OnSubscriptions);
    // Unlike kPeerId and the service's own id, so that a lookup that returned the wrong entry
    // would be noticed.
    const zerva_instance_id desk_id = {{{0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28}}, 0x0007};
    voduzo_client_rx_subscription_id key;
    voduzo_client_rx_subscription_id_initialise(&key, 2, "desk", 0);
    voduzo_client_subscription record;
    voduzo_client_subscription_initialise_rx(&record, &key, VODUZO_RXSTATUS_RESOLVED);
    voduzo_client_subscription_set_instance_id(&record, &desk_id);
    // The service puts this record into its Subscribe answer, from which the client fills its
    // table without a separate event.
    service.SetSubscribeRecord(record);

    ASSERT_EQ(voduzo_client_subscribe(client, OnResponse, nullptr, 2, "desk"), HAL_ERROR_SUCCESS);
    const Bytes request = NextAtService();
    // 25 + 4 bytes: channel type 2, port 0, "desk", zeros to the size.
    EXPECT_EQ(request,
              concat(concat({0x00, 0x12, 0x1d, 0x00, 0x01, 0x00, 0x10, 0x03, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00},
                            text("desk")),
                     zeros(11)));
    // The request has been answered, but the client has not read the answer yet, so there is no
    // entry.
    EXPECT_EQ(voduzo_client_get_subscription(client, 2, "desk"), nullptr);
    ASSERT_EQ(Pump(), HAL_ERROR_SUCCESS);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].result, HAL_ERROR_SUCCESS);
    // Entries that arrive in an answer are reported through the same callback as those in an
    // event.
    EXPECT_EQ(changed_names, (std::vector<std::string>{"desk"}));

    const voduzo_client_subscription* entry = voduzo_client_get_subscription(client, 2, "desk");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(voduzo_client_subscription_get_rxstatus(entry), VODUZO_RXSTATUS_RESOLVED);
    EXPECT_EQ(voduzo_client_max_subscriptions(client), 16);
    const zerva_instance_id* found = voduzo_client_instance_id_for_device_name(client, "desk");
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(voduzo_instance_id_equals(found, &desk_id));
    EXPECT_STREQ(voduzo_client_device_name_for_instance_id(client, &desk_id), "desk");
    // The client's own id is known from Connect and needs no subscription.
    EXPECT_STREQ(voduzo_client_device_name_for_instance_id(client, voduzo_client_get_instance_id(client)),
                 "fake-device");
    EXPECT_EQ(voduzo_client_instance_id_for_device_name(client, "nobody"), nullptr);
    EXPECT_EQ(voduzo_client_instance_id_for_device_name(client, ""), nullptr);

    // The entry and the lookup through it are gone as soon as the call returns. The service's
    // answer is neither served nor read here.
    ASSERT_EQ(voduzo_client_unsubscribe(client, OnResponse, nullptr, 2, "desk"), HAL_ERROR_SUCCESS);
    EXPECT_EQ(voduzo_client_get_subscription(client, 2, "desk"), nullptr);
    EXPECT_EQ(voduzo_client_instance_id_for_device_name(client, "desk"), nullptr);
}

TEST_F(VoduzoClient, SubscribingForMeteringAnnouncesTheMeteringPort)
{
    Connect();
    const uint16_t port = MeteringPort();
    ASSERT_EQ(voduzo_client_subscribe(client, OnResponse, nullptr, 1, "meter"), HAL_ERROR_SUCCESS);
    const Bytes request = NextAtService();
    // 25 fixed bytes and the five of "meter". The port is at offsets 12 and 13, where the
    // subscription to channel type 2 above has zeros.
    ASSERT_EQ(request.size(), 30u);
    EXPECT_EQ(request[12], static_cast<uint8_t>(port));
    EXPECT_EQ(request[13], static_cast<uint8_t>(port >> 8));
}

TEST_F(VoduzoClient, SubscriptionsChangedStopsAtAFullTableAndReportsEachEntryOnce)
{
    Connect();
    voduzo_client_set_subscriptions_changed_callback(client, OnSubscriptions);
    // One more than the table's 16 entries. The size is fixed from the start because pointers
    // keeps the addresses of the elements, which a growing vector would move.
    std::vector<voduzo_client_subscription> records(17);
    std::vector<const voduzo_client_subscription*> pointers;
    std::vector<std::string> names;
    for (size_t i = 0; i < records.size(); ++i) {
        names.push_back("dev-" + std::to_string(i));
        voduzo_client_rx_subscription_id key;
        voduzo_client_rx_subscription_id_initialise(&key, 2, names.back().c_str(), 0);
        voduzo_client_subscription_initialise_rx(&records[i], &key, VODUZO_RXSTATUS_PREPARING);
        pointers.push_back(&records[i]);
    }
    // The first record twice: the entry is reported once.
    pointers.insert(pointers.begin() + 1, &records[0]);
    uint8_t event[VODUZO_IPC_MESSAGE_MAX] = {};
    // Writes 18 records: the 17 and the repeated first one. The result is checked, as an event
    // that did not fit would make the rest of the test meaningless.
    ASSERT_EQ(voduzo_ipc_write_subscriptions_changed(event, 0x1200, 1, VODUZO_CHANNEL_DIRECTION_RX,
                                                     static_cast<uint16_t>(pointers.size()), pointers.data()),
              HAL_ERROR_SUCCESS);
    SendEvent(event);
    // dev-0 to dev-15 fill the table. The repeated dev-0 takes no second place in it or in the
    // report, and dev-16 is left out without an error.
    ASSERT_EQ(changed_names.size(), 16u);
    EXPECT_EQ(changed_names.front(), "dev-0");
    EXPECT_EQ(changed_names.back(), "dev-15");
    EXPECT_EQ(voduzo_client_get_subscription(client, 2, "dev-16"), nullptr);

    // The same records again change nothing.
    changed_names.clear();
    SendEvent(event);
    EXPECT_TRUE(changed_names.empty());
    // A new status is a change.
    voduzo_client_subscription_set_status(&records[3], VODUZO_RXSTATUS_UNICAST);
    // Five pointers, because the repeated first record shifts the others by one: they lead to
    // records 0, 0, 1, 2 and 3. The changed record is thus the last one sent, and the unchanged
    // ones before it are not reported.
    voduzo_ipc_write_subscriptions_changed(event, 0x1200, 2, VODUZO_CHANNEL_DIRECTION_RX, 5, pointers.data());
    SendEvent(event);
    EXPECT_EQ(changed_names, (std::vector<std::string>{"dev-3"}));
}

// Three states matter here. Nothing held: the call sends a request. Request under way: it sends
// nothing, but the subscription does not count as held. Confirmed: it sends nothing and counts as
// held.
TEST_F(VoduzoClient, GlobalSubscriptionIsAskedForOnceAndHeldOnlyWhenConfirmed)
{
    Connect();
    voduzo_client_request_id id = nullptr;
    ASSERT_EQ(voduzo_client_subscribe_global(client, OnResponse, &id, 2), HAL_ERROR_SUCCESS);
    EXPECT_NE(id, nullptr);
    // 25 bytes: channel type 2, port 0, an empty name, zeros.
    const Bytes request = NextAtService();
    EXPECT_EQ(request,
              concat({0x00, 0x12, 0x19, 0x00, 0x01, 0x00, 0x10, 0x03, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00}, zeros(11)));
    voduzo_client_request_id untouched = reinterpret_cast<voduzo_client_request_id>(&id);
    ASSERT_EQ(voduzo_client_subscribe_global(client, OnResponse, &untouched, 2), HAL_ERROR_SUCCESS);
    // A call that sends nothing leaves the caller's id as it was. That differs from a repeated
    // registration, which sets it to null.
    EXPECT_EQ(untouched, reinterpret_cast<voduzo_client_request_id>(&id));
    EXPECT_FALSE(voduzo_client_is_subscribed_global(client, 2));
    ASSERT_EQ(Pump(), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(voduzo_client_is_subscribed_global(client, 2));
    ASSERT_EQ(voduzo_client_subscribe_global(client, OnResponse, &untouched, 2), HAL_ERROR_SUCCESS);
    EXPECT_EQ(untouched, reinterpret_cast<voduzo_client_request_id>(&id));
    // Covers both repeated calls: neither the one before the answer nor the one after it has sent
    // a datagram.
    ExpectNothingSentBeforeProbe();

    // A refused subscription leaves the flag clear, so the next call asks again.
    service.SetStatus(VODUZO_IPC_OPCODE_SUBSCRIBE, VODUZO_IPC_STATUS_INTERNAL_ERROR);
    ASSERT_EQ(voduzo_client_subscribe_global(client, OnResponse, nullptr, 3), HAL_ERROR_SUCCESS);
    Exchange(VODUZO_IPC_OPCODE_SUBSCRIBE);
    // A refusal also ends the state of being under way. If it did not, the next call would still
    // take the request for pending and send nothing.
    EXPECT_EQ(responses.back().result, HAL_ERROR_SYSTEM);
    EXPECT_FALSE(voduzo_client_is_subscribed_global(client, 3));
    service.ClearStatus(VODUZO_IPC_OPCODE_SUBSCRIBE);
    ASSERT_EQ(voduzo_client_subscribe_global(client, OnResponse, nullptr, 3), HAL_ERROR_SUCCESS);
    Exchange(VODUZO_IPC_OPCODE_SUBSCRIBE);
    EXPECT_TRUE(voduzo_client_is_subscribed_global(client, 3));

    // Unsubscribing from what is not held sends nothing; from what is held, once.
    ASSERT_EQ(voduzo_client_unsubscribe_global(client, OnResponse, nullptr, 4), HAL_ERROR_SUCCESS);
    ExpectNothingSentBeforeProbe();
    ASSERT_EQ(voduzo_client_unsubscribe_global(client, OnResponse, nullptr, 2), HAL_ERROR_SUCCESS);
    const Bytes unsubscribe = NextAtService();
    EXPECT_EQ(voduzo_ipc_get_opcode(unsubscribe.data()), VODUZO_IPC_OPCODE_UNSUBSCRIBE);
    ASSERT_EQ(Pump(), HAL_ERROR_SUCCESS);
    // Checked after the answer has been read, when the service has confirmed the removal.
    EXPECT_FALSE(voduzo_client_is_subscribed_global(client, 2));
}

// ---- arguments ----

TEST(VoduzoClientArguments, AreCheckedBeforeAnythingHappens)
{
    // Uses no fixture, because nothing here needs a service: each call either fails on its
    // arguments or finds the client unconnected.
    voduzo_client* client = nullptr;
    EXPECT_EQ(voduzo_client_new(nullptr, &client, "x"), HAL_ERROR_INVALIDPARAMETER);
    // Neither a log nor an event loop. A client can be created, used and deleted without them.
    hal_env env{nullptr, nullptr, 1, 0};
    EXPECT_EQ(voduzo_client_new(&env, nullptr, "x"), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_client_delete(nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_client_connect(nullptr, nullptr, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_client_process(nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_client_send_noop(nullptr, nullptr, nullptr), HAL_ERROR_INVALIDPARAMETER);
    // Returns nothing that could be checked; getting past the call with null arguments is the
    // test.
    voduzo_client_request_cancel(nullptr, nullptr);

    // A client that was never connected: requests are refused, nothing is cached.
    ASSERT_EQ(voduzo_client_new(&env, &client, "a-name-much-longer-than-thirty-one-characters"), HAL_ERROR_SUCCESS);
    EXPECT_EQ(voduzo_client_state(client), VODUZO_CLIENT_DISCONNECTED);
    EXPECT_EQ(voduzo_client_get_socket(client), HAL_SOCKET_NONE);
    EXPECT_EQ(voduzo_client_send_noop(client, nullptr, nullptr), HAL_ERROR_NOTCONN);
    EXPECT_EQ(voduzo_client_subscribe(client, nullptr, nullptr, 2, "x"), HAL_ERROR_NOTCONN);
    EXPECT_EQ(voduzo_client_process(client), HAL_ERROR_NOTCONN);
    EXPECT_EQ(voduzo_client_instance_id_for_device_name(client, nullptr), nullptr);
    EXPECT_EQ(voduzo_client_device_name_for_instance_id(client, nullptr), nullptr);
    // Taken over, since the client has not connected yet. The same request after a connect leaves
    // the limit unchanged.
    EXPECT_EQ(voduzo_client_set_request_limit(client, 4), 4u);
    // Disconnecting without a connection is a success, so cleanup code can call it without asking
    // for the state first.
    EXPECT_EQ(voduzo_client_disconnect(client), HAL_ERROR_SUCCESS);
    EXPECT_EQ(voduzo_client_delete(client), HAL_ERROR_SUCCESS);
}

}  // namespace

}  // namespace voduzo_client_test
