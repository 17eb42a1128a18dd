// The cmm client against the fake service on 127.0.0.1, both inside one event
// loop whose clock the test drives: keep-alive periods of tens of seconds pass
// without sleeping. Datagrams are real UDP on loopback.
#include <sys/select.h>
#include <sys/time.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "named_cases.h"
#include "cmm_client.h"
#include "cmm_test_util.h"
#include "cmm_types.h"
#include "cmmp.h"
#include "fake_cmm_service.h"
#include "fake_loop_clock.h"
#include "hal_env.h"
#include "hal_event_loop.h"
#include "hal_log_limit.h"
#include "hal_socket.h"
#include "hal_string.h"
#include "text_count.h"

namespace {

using named_cases::PrintTo;

using cmm_test::Bytes;
using cmm_test::FakeCmmService;
using cmm_test::HexOf;
using cmm_test::MakeInterface;
using cmm_test::MemoryLog;

using fake_loop_clock::kSecond;
constexpr int64_t kStart = 7000 * kSecond;
constexpr const char* kProcessName = "cmm-test";

// These six bytes come back as the last six of the request body in
// SetConfigTakesTheInterfaceAndTheLock, so a change here has to be made there too.
const Bytes kMacE0 = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const Bytes kMacE1 = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};

// Time stands still until the loop would wait with nothing to do; then it
// jumps by the whole wait.
int SelectWithGrace(void* user, int nfds, fd_set* read, fd_set* write, fd_set* except, timeval* timeout)
{
    // select overwrites the sets it is given, and the first call below clears them when nothing is
    // ready. The copy keeps the descriptors the loop asked about, so the second call has something
    // to watch.
    fd_set read_copy;
    FD_ZERO(&read_copy);
    if (read != nullptr)
        read_copy = *read;
    // With a zero timeout this select only polls; real waiting is left to the short second call.
    timeval zero{0, 0};
    int ready = select(nfds, read, write, except, &zero);
    // A null timeout means wait without limit, so it counts as waiting. A timeout of zero is a
    // plain poll and gets no grace period.
    const bool waits = timeout == nullptr || timeout->tv_sec > 0 || timeout->tv_usec > 0;
    if (ready == 0 && waits && read != nullptr) {
        // A loopback datagram or its ICMP answer may still be on its way in
        // the kernel: give it a moment before time jumps.
        *read = read_copy;
        // 2000 microseconds of real time, which the loop's clock does not see. Only the read set
        // is watched again, because a datagram or a socket error shows up as readable.
        timeval moment{0, 2000};
        ready = select(nfds, read, nullptr, nullptr, &moment);
    }
    // The clock moves only when both calls found nothing, so a datagram that arrives during the
    // grace period is handled at the old time. A negative result is returned without touching the
    // clock.
    if (ready == 0)
        fake_loop_clock::PassIdleWait(static_cast<fake_loop_clock::Clock*>(user), timeout);
    return ready;
}

// One callback as the test saw it. The state and the active flag are asked for inside the
// callback, so they show what the client answers at that moment and not after the loop has gone
// on.
struct Seen {
    uint32_t flags;
    hal_error error;
    cmm_connection_state state;
    bool active;
};

// Together with Lo this writes a 16-bit field in network byte order: 0x0110 becomes 0x01 and then
// 0x10.
uint8_t Hi(uint16_t value)
{
    return static_cast<uint8_t>(value >> 8);
}

uint8_t Lo(uint16_t value)
{
    return static_cast<uint8_t>(value & 0xff);
}

// A datagram of the service, head written field by field (the service's
// instance id is all zeros).
Bytes ServiceDatagram(uint16_t seqnum, uint16_t opcode, uint16_t status, const Bytes& body = {},
                      std::optional<uint16_t> size_field = std::nullopt)
{
    // The size counts the 20 byte head as well as the body. A caller may pass another value to
    // make the head lie about the length, as one malformed case does with 0x4000 on a 22 byte
    // datagram.
    const uint16_t size = size_field.value_or(static_cast<uint16_t>(20 + body.size()));
    // Five 16-bit fields, namely version, size, sequence number, opcode and status, followed by
    // ten zero bytes of instance id: 20 bytes in all.
    Bytes bytes = {0x10,       0x00,       Hi(size),   Lo(size), Hi(seqnum), Lo(seqnum), Hi(opcode),
                   Lo(opcode), Hi(status), Lo(status), 0,        0,          0,          0,
                   0,          0,          0,          0,        0,          0};
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// Client and service share one loop and one thread, so neither handles a datagram unless the test
// runs the loop through RunUntil or RunFor. Callbacks pile up in seen_, which the tests compare
// and clear between steps.
class CmmClientTest : public testing::Test {
protected:
    // The order matters: the loop gets its clock before anything is attached to it, and env_ gets
    // the loop and the log before the service starts from it. A failed assertion here keeps the
    // test body from running, but TearDown still runs.
    void SetUp() override
    {
        ASSERT_EQ(hal_event_loop_new(&loop_), HAL_ERROR_SUCCESS);
        // The last member is the user pointer that SelectWithGrace casts back to the clock, so it
        // has to point at a fake_loop_clock::Clock.
        hal_event_loop_clock clock{fake_loop_clock::Now, fake_loop_clock::Sleep, SelectWithGrace, &clock_};
        ASSERT_EQ(hal_event_loop_set_clock(loop_, &clock), HAL_ERROR_SUCCESS);
        env_.log = log_.get();
        env_.events = loop_;
        env_.refcount = 1;
        fake_.Options().num_interfaces = 2;
        fake_.Options().interfaces[0] = MakeInterface(L"e0", kMacE0);
        fake_.Options().interfaces[1] = MakeInterface(L"e1", kMacE1);
        fake_.State().system_status = CMM_SYSTEM_STATUS_READY;
        strcpy(fake_.State().zerva_device_name, "dev0");
        ASSERT_TRUE(fake_.Start(&env_));
        hal_pid_get(&pid_);
    }

    // The client goes first, while the loop and the service it works with still exist, and the
    // loop goes last. Tests that delete the client themselves leave client_ null, which terminate
    // and delete both accept.
    void TearDown() override
    {
        cmm_client_terminate(client_);
        cmm_client_delete(client_);
        client_ = nullptr;
        fake_.Stop();
        hal_socket_close(&black_hole_);
        hal_event_loop_delete(loop_);
    }

    // A test may pass an environment of its own, such as one without a loop. A failed ASSERT here
    // returns only from this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE. The
    // client is initialised but not yet connected afterwards.
    void Init(hal_env* env = nullptr)
    {
        client_ = cmm_client_new(env != nullptr ? env : &env_);
        ASSERT_NE(client_, nullptr);
        // The context is how the static OnEvent finds its way back to this fixture, so it is set
        // before the client can report anything.
        cmm_client_set_context(client_, this);
        cmm_client_set_event_cb(client_, OnEvent);
        ASSERT_EQ(cmm_client_init_with_service(client_, kProcessName, fake_.Address()), HAL_ERROR_SUCCESS);
    }

    // Static because the client takes a plain function pointer. It only records; it starts no
    // request from within the callback.
    static void OnEvent(cmm_client* client, const cmm_client_event_info* info)
    {
        auto* self = static_cast<CmmClientTest*>(cmm_client_get_context(client));
        self->seen_.push_back(Seen{info->flags, info->error, cmm_client_get_connection_state(client),
                                   cmm_client_has_active_request(client)});
    }

    // Passes of the loop until cond holds or limit seconds of loop time have gone.
    bool RunUntil(const std::function<bool()>& cond, int64_t limit_seconds = 5)
    {
        // The limit is measured on the loop's clock, so 40 seconds here cost next to no real time.
        const int64_t end = clock_.now + limit_seconds * kSecond;
        // One pass waits at most a second of loop time, so cond is looked at again at least that
        // often.
        const hal_utime step = {1, 0};
        // The condition is checked before the deadline, so one that holds already returns true
        // without a pass, and one that comes true in the last pass still counts.
        while (!cond()) {
            if (clock_.now > end)
                return false;
            if (hal_event_loop_process(loop_, &step, nullptr) != HAL_ERROR_SUCCESS)
                return false;
        }
        return true;
    }

    // Used to let late or unwanted datagrams show themselves before a test checks that nothing
    // more happened. The limit is one second longer than the wait, so RunUntil's own deadline
    // cannot come before the condition holds.
    void RunFor(int64_t seconds)
    {
        const int64_t end = clock_.now + seconds * kSecond;
        RunUntil([&] { return clock_.now >= end; }, seconds + 1);
    }

    // The connected state alone is not enough: the answer to Connect brings that, while the
    // options and the state follow in events of their own. Until those arrive the two getters
    // return null.
    bool Connected()
    {
        return cmm_client_get_connection_state(client_) == CMM_CONNECTION_STATE_CONNECTED &&
               cmm_client_get_system_options(client_) != nullptr && cmm_client_get_system_state(client_) != nullptr;
    }

    // Returns with seen_ empty, so a test that starts with it counts its own callbacks from zero.
    // It needs an initialised, unconnected client and a service that sends its events on
    // connecting.
    void Connect()
    {
        ASSERT_EQ(cmm_client_connect(client_), HAL_ERROR_SUCCESS);
        ASSERT_TRUE(RunUntil([&] { return Connected(); }));
        // Whatever is still on its way settles.
        RunFor(1);
        seen_.clear();
    }

    // The local port is part of the instance id in each head, so a test that compares bytes has to
    // ask the live socket for it.
    uint16_t ClientPort() const
    {
        hal_sockaddr local;
        hal_sockaddr_init_null(&local);
        hal_socket_get_name(cmm_client_get_socket(client_), &local);
        return hal_sockaddr_port(&local);
    }

    // Everything the client has reported since the last clear.
    std::vector<uint32_t> Flags() const
    {
        std::vector<uint32_t> flags;
        for (const Seen& seen : seen_)
            flags.push_back(seen.flags);
        return flags;
    }

    cmm_test::ReceivedRequest LastSetConfig() const
    {
        // Value-initialised, so the opcode is zero when no such request was received. A caller can
        // tell that case by checking the opcode.
        cmm_test::ReceivedRequest last{};
        for (const cmm_test::ReceivedRequest& request : fake_.Received()) {
            if (request.opcode == CMMP_OPCODE_SET_CONFIG)
                last = request;
        }
        return last;
    }

    // The service goes away and a socket that never answers takes its port.
    void ReplaceServiceByBlackHole()
    {
        // The port is read before Stop, and Stop has to release it before the bind below can
        // succeed. Because the port stays bound, the client's datagrams draw no ICMP refusal, and
        // the client can notice the loss only by its timeout.
        const uint16_t port = fake_.Port();
        fake_.Stop();
        hal_sockaddr address;
        hal_sockaddr_init_loopback(&address, HAL_AF_INET, port);
        ASSERT_EQ(hal_socket_bind_datagram(&black_hole_, &address), HAL_ERROR_SUCCESS);
    }

    // The loop holds a pointer to this clock, so it has to outlive the loop, which TearDown
    // deletes.
    fake_loop_clock::Clock clock_{kStart};
    MemoryLog log_;
    hal_event_loop* loop_ = nullptr;
    hal_env env_{};
    FakeCmmService fake_;
    cmm_client* client_ = nullptr;
    std::vector<Seen> seen_;
    uint32_t pid_ = 0;
    // Stays at HAL_SOCKET_NONE unless ReplaceServiceByBlackHole binds it; TearDown closes it
    // either way.
    hal_socket black_hole_ = HAL_SOCKET_NONE;
};

// --- Connecting ---------------------------------------------------------------------------------

TEST_F(CmmClientTest, ConnectsAndTakesWhatTheServiceReports)
{
    ASSERT_NO_FATAL_FAILURE(Init());
    // The same state is expected again after a refusal, a loss, a disconnect and a terminate, so
    // it means ready to connect, not merely fresh.
    EXPECT_EQ(cmm_client_get_connection_state(client_), CMM_CONNECTION_STATE_INITIALISED);
    EXPECT_EQ(cmm_client_get_system_info(client_), nullptr);
    ASSERT_EQ(cmm_client_connect(client_), HAL_ERROR_SUCCESS);
    EXPECT_EQ(cmm_client_get_connection_state(client_), CMM_CONNECTION_STATE_CONNECTING);
    EXPECT_TRUE(cmm_client_has_active_request(client_));
    ASSERT_TRUE(RunUntil([&] { return Connected(); }));
    RunFor(1);

    ASSERT_EQ(seen_.size(), 4u);
    // The flags are bits: 0x01 request completed, 0x02 connection state changed, 0x04 locking
    // changed, 0x08 options changed, 0x10 state changed. So 0x02 is the move to connecting, 0x03
    // the answer to Connect, and then the options event and the state event follow.
    EXPECT_EQ(Flags(), (std::vector<uint32_t>{0x02, 0x03, 0x08, 0x10}));
    EXPECT_EQ(seen_[0].state, CMM_CONNECTION_STATE_CONNECTING);
    EXPECT_TRUE(seen_[0].active);
    EXPECT_EQ(seen_[1].state, CMM_CONNECTION_STATE_CONNECTED);
    // The request is already cleared when its completion is reported, so the client counts as idle
    // inside that callback.
    EXPECT_FALSE(seen_[1].active);
    for (const Seen& seen : seen_)
        EXPECT_EQ(seen.error, HAL_ERROR_SUCCESS);

    const cmm_info* info = cmm_client_get_system_info(client_);
    ASSERT_NE(info, nullptr);
    // The client's copies are compared with the service's own structures, so this covers writing
    // them to the wire and reading them back.
    EXPECT_TRUE(cmm_info_equals(info, &fake_.behaviour.info));
    EXPECT_TRUE(cmm_options_equals(cmm_client_get_system_options(client_), &fake_.Options()));
    EXPECT_TRUE(cmm_state_equals(cmm_client_get_system_state(client_), &fake_.State()));
    const cmm_process* own = cmm_client_get_process(client_);
    EXPECT_STREQ(cmm_process_get_name(own), kProcessName);
    EXPECT_EQ(cmm_process_get_id(own), pid_);
    EXPECT_FALSE(cmm_process_is_locking_configuration(own));
    // The service registered the process under the name and id it was given.
    ASSERT_EQ(fake_.State().num_processes, 1);
    EXPECT_TRUE(cmm_process_equals(&fake_.State().processes[0], own));
}

TEST_F(CmmClientTest, ConnectRequestOnTheWire)
{
    ASSERT_NO_FATAL_FAILURE(Init());
    ASSERT_EQ(cmm_client_connect(client_), HAL_ERROR_SUCCESS);
    // Stops as soon as the first request is in, so the front of the received list is the Connect
    // itself.
    ASSERT_TRUE(RunUntil([&] { return fake_.CountReceived(CMMP_OPCODE_CONNECT) == 1; }));
    const uint16_t port = ClientPort();
    // The body is 24 bytes: a slot count of 3 and three slots take 8, the name and its terminator
    // reach from 8 to 17, three bytes of fill bring the id to offset 20, and the id takes 4. With
    // the 20 byte head that makes 44, or 0x2c. Offsets count from the start of the body.
    const Bytes expected = {
        0x10, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,  // version, size 44, seqnum 0, Connect, request
        Hi(port), Lo(port), 0, 0, 0, 0, 0, 0, 0, 0,                  // instance id: local port, zero device id
        0x00, 0x03, 0x00, 0x08, 0x00, 0x14, 0x00, 0x00,              // process: name at 8, id at 20, not locking
        'c', 'm', 'm', '-', 't', 'e', 's', 't', 0x00, 0x00,          // name, terminator, fill
        0x00, 0x00,                                                  // fill before the id
        static_cast<uint8_t>(pid_ >> 24), static_cast<uint8_t>(pid_ >> 16), static_cast<uint8_t>(pid_ >> 8),
        static_cast<uint8_t>(pid_)};
    // Compared as hex text, so a mismatch prints readable bytes.
    EXPECT_EQ(HexOf(fake_.Received().front().datagram), HexOf(expected));
}

TEST_F(CmmClientTest, OneRequestAtATime)
{
    ASSERT_NO_FATAL_FAILURE(Init());
    ASSERT_EQ(cmm_client_connect(client_), HAL_ERROR_SUCCESS);
    // Refused because the first Connect is still waiting for its answer; the call after the
    // connection is up is refused because the client is connected.
    EXPECT_EQ(cmm_client_connect(client_), HAL_ERROR_INVALIDSTATE);
    ASSERT_TRUE(RunUntil([&] { return Connected(); }));
    EXPECT_EQ(cmm_client_connect(client_), HAL_ERROR_INVALIDSTATE);

    // The members are the flags, a configuration and the lock value. The configuration may be null
    // as long as the CONFIG flag is not set.
    cmm_system_config lock{CMM_SYSTEM_CONFIG_FLAG_LOCK, nullptr, 1};
    ASSERT_EQ(cmm_client_set_system_config(client_, &lock), HAL_ERROR_SUCCESS);
    EXPECT_EQ(cmm_client_set_system_config(client_, &lock), HAL_ERROR_INVALIDSTATE);
    EXPECT_EQ(cmm_client_connect(client_), HAL_ERROR_INVALIDSTATE);
    ASSERT_TRUE(RunUntil([&] { return !cmm_client_has_active_request(client_); }));
    RunFor(1);
    // Each count stays at one, which shows that the refused calls put nothing on the wire.
    EXPECT_EQ(fake_.CountReceived(CMMP_OPCODE_CONNECT), 1u);
    EXPECT_EQ(fake_.CountReceived(CMMP_OPCODE_SET_CONFIG), 1u);
}

struct RefusedConnectCase {
    const char* name;
    zgcp2_status status;
    // Without a value the fake service sends the body it would normally send; an empty Bytes makes
    // it send none at all.
    std::optional<Bytes> body;
    hal_error error;
    // True where the service accepted the client but the client could not use the answer. The
    // service has registered it by then, so the client has to sign off with a Disconnect. A
    // refused client was not registered and sends nothing.
    bool told_to_disconnect;
};

// A value-parameterised test needs one class that is both the fixture and the parameter source.
class CmmClientRefusedConnect : public CmmClientTest, public testing::WithParamInterface<RefusedConnectCase> {};

// A Connect that the service refuses, or accepts with an answer that holds no
// readable info, leaves the client unconnected and free to try again.
TEST_P(CmmClientRefusedConnect, EndsUnconnectedAndMayRetry)
{
    const RefusedConnectCase& c = GetParam();
    fake_.behaviour.connect_status = c.status;
    fake_.behaviour.connect_body = c.body;
    ASSERT_NO_FATAL_FAILURE(Init());
    ASSERT_EQ(cmm_client_connect(client_), HAL_ERROR_SUCCESS);
    // Two callbacks are expected, 0x02 on going to connecting and 0x03 on the answer. The extra
    // second after this would reveal a third.
    ASSERT_TRUE(RunUntil([&] { return seen_.size() >= 2; }));
    RunFor(1);
    ASSERT_EQ(seen_.size(), 2u);
    EXPECT_EQ(seen_[0].flags, 0x02u);
    EXPECT_EQ(seen_[1].flags, 0x03u);
    // A refusal by status still carries HAL_ERROR_SUCCESS, since the exchange itself worked. An
    // error appears here only when the body of an accepting answer could not be read.
    EXPECT_EQ(seen_[1].error, c.error);
    EXPECT_EQ(cmm_client_get_connection_state(client_), CMM_CONNECTION_STATE_INITIALISED);
    EXPECT_FALSE(cmm_client_has_active_request(client_));
    EXPECT_EQ(cmm_client_get_system_info(client_), nullptr);
    EXPECT_EQ(cmm_client_get_system_options(client_), nullptr);
    EXPECT_EQ(fake_.CountReceived(CMMP_OPCODE_DISCONNECT), c.told_to_disconnect ? 1u : 0u);
    // Holds for the accepted cases as well, because the Disconnect has reached the service by now.
    EXPECT_EQ(fake_.NumClients(), 0u);

    // Puts every setting of the fake service back to its default, so the second Connect gets an
    // ordinary answer.
    fake_.behaviour = cmm_test::FakeCmmBehaviour{};
    seen_.clear();
    ASSERT_EQ(cmm_client_connect(client_), HAL_ERROR_SUCCESS);
    ASSERT_TRUE(RunUntil([&] { return Connected(); }));
}

// A body starts with its number of 16-bit slots. The info of three slots is well formed, 2 + 3 * 2
// = 8 bytes, but lacks a slot the client needs, hence NODATA. The last case claims four slots,
// which takes 10 bytes, and holds only 4, hence INVALIDPARAMETER. Test names are built from the
// index because gtest allows no spaces in them.
INSTANTIATE_TEST_SUITE_P(
    Answers, CmmClientRefusedConnect,
    testing::Values(
        RefusedConnectCase{"too many clients", ZGCP2_SC_TOO_MANY_CLIENTS, std::nullopt, HAL_ERROR_SUCCESS, false},
        RefusedConnectCase{"invalid state", CMMP_SC_INVALID_STATE, std::nullopt, HAL_ERROR_SUCCESS, false},
        RefusedConnectCase{"info of three slots", ZGCP2_SC_RESPONSE,
                           Bytes{0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01}, HAL_ERROR_NODATA, true},
        RefusedConnectCase{"empty body", ZGCP2_SC_RESPONSE, Bytes{}, HAL_ERROR_INVALIDPARAMETER, true},
        RefusedConnectCase{"info running past the body", ZGCP2_SC_RESPONSE, Bytes{0x00, 0x04, 0x00, 0x01},
                           HAL_ERROR_INVALIDPARAMETER, true}),
    [](const testing::TestParamInfo<RefusedConnectCase>& info) { return "case" + std::to_string(info.index); });

// --- Configuration ---------------------------------------------------------------------------------

TEST_F(CmmClientTest, SetConfigTakesTheInterfaceAndTheLock)
{
    ASSERT_NO_FATAL_FAILURE(Init());
    Connect();
    // This configuration belongs to the client and serves as scratch space for the caller, so the
    // test fills it but does not free it.
    cmm_config* config = cmm_client_get_temp_config(client_);
    // The interface is picked by its MAC address from the options the service reported, which are
    // null before a connection; that is why Connect comes first.
    ASSERT_EQ(cmm_config_add_interface(config, cmm_client_get_system_options(client_), kMacE0.data()),
              HAL_ERROR_SUCCESS);
    const cmm_system_config request{CMM_SYSTEM_CONFIG_FLAG_CONFIG | CMM_SYSTEM_CONFIG_FLAG_LOCK, config, 1};
    ASSERT_EQ(cmm_client_set_system_config(client_, &request), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(cmm_client_has_active_request(client_));
    ASSERT_TRUE(RunUntil([&] { return !seen_.empty(); }));
    RunFor(1);

    // Completion, lock and state arrive in one callback, because the answer to the request carries
    // the new state with it.
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].flags, 0x15u);  // request completed, locking and state changed
    EXPECT_FALSE(cmm_client_has_active_request(client_));
    EXPECT_TRUE(cmm_process_is_locking_configuration(cmm_client_get_process(client_)));
    const cmm_config* current = cmm_state_get_current_config(cmm_client_get_system_state(client_));
    ASSERT_NE(current, nullptr);
    ASSERT_EQ(cmm_config_num_interfaces(current), 1);
    EXPECT_STREQ(cmm_interface_get_name(cmm_config_interface_at_index(current, 0)), L"e0");
    // The client leaves the user's configuration alone.
    EXPECT_EQ(cmm_config_num_interfaces(cmm_client_get_temp_config(client_)), 1);

    // On the wire: flags 3, config at 8 (its list at 12, the interface at 16), lock 1.
    const cmm_test::ReceivedRequest sent = LastSetConfig();
    // After the parts named above, the interface at 16 has two slots, 24 for its name and 36 for
    // its MAC address, with two bytes of fill before 24. The name takes four bytes per character,
    // so 0x65, 0x30 and a zero spell e0. The six address bytes end the body at 42, and 20 + 42 =
    // 62 is the 0x3e in the head.
    const Bytes expected_body = {0x00, 0x03, 0x00, 0x03, 0x00, 0x08, 0x00, 0x01, 0x00, 0x01, 0x00, 0x0c,
                                 0x00, 0x01, 0x00, 0x10, 0x00, 0x02, 0x00, 0x18, 0x00, 0x24, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0x65, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x00,
                                 0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    // The sequence number is taken from the datagram itself, so this comparison does not pin it.
    // Opcode 0x0110 and status 0 mark the SET_CONFIG request.
    const Bytes expected_head = {0x10, 0x00, 0x00, 0x3e, Hi(sent.seqnum), Lo(sent.seqnum), 0x01, 0x10, 0x00, 0x00};
    // Only the first ten bytes are compared; the instance id from 10 to 19 is left to
    // ConnectRequestOnTheWire.
    EXPECT_EQ(HexOf(Bytes(sent.datagram.begin(), sent.datagram.begin() + 10)), HexOf(expected_head));
    EXPECT_EQ(HexOf(Bytes(sent.datagram.begin() + 20, sent.datagram.end())), HexOf(expected_body));
}

struct SetConfigAnswerCase {
    const char* name;
    zgcp2_status status;
    std::optional<Bytes> body;
    bool service_state_changes;  // the service's state differs from the copy when it answers
    uint32_t flags;
    // Whether the client's copy ends up equal to the service's state or stays as it was before the
    // request.
    bool copy_follows;
    // Null where the test checks no log line.
    const char* log_line;
};

class CmmClientSetConfigAnswer : public CmmClientTest, public testing::WithParamInterface<SetConfigAnswerCase> {};

TEST_P(CmmClientSetConfigAnswer, StateCopyFollowsOnlyAReadableState)
{
    const SetConfigAnswerCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Init());
    Connect();
    // Copied by value, because the getter points at the client's own copy, which the answer may
    // change.
    const cmm_state before = *cmm_client_get_system_state(client_);
    fake_.behaviour.set_config_status = c.status;
    fake_.behaviour.set_config_body = c.body;
    // The service answers but does not take the lock, so the state differs only where the case
    // asks for it and the locking bit 0x04 stays out of the expected flags.
    fake_.behaviour.apply_set_config = false;
    // Changed without sending an event, so the client can learn of the new name only from the
    // answer.
    if (c.service_state_changes)
        strcpy(fake_.State().zerva_device_name, "renamed");
    const cmm_system_config lock{CMM_SYSTEM_CONFIG_FLAG_LOCK, nullptr, 1};
    ASSERT_EQ(cmm_client_set_system_config(client_, &lock), HAL_ERROR_SUCCESS);
    ASSERT_TRUE(RunUntil([&] { return !seen_.empty(); }));
    RunFor(1);

    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].flags, c.flags);
    // Neither a refusal nor an unreadable body shows up as an error here; the client only logs
    // them.
    EXPECT_EQ(seen_[0].error, HAL_ERROR_SUCCESS);
    EXPECT_FALSE(cmm_client_has_active_request(client_));
    const cmm_state* copy = cmm_client_get_system_state(client_);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(cmm_state_equals(copy, c.copy_follows ? &fake_.State() : &before));
    if (c.log_line != nullptr) {
        EXPECT_TRUE(log_.Contains(c.log_line)) << log_.Text();
    }
    EXPECT_EQ(cmm_client_get_connection_state(client_), CMM_CONNECTION_STATE_CONNECTED);
}

// The status does not decide whether the copy is updated: a refusal that carries a state is
// followed like an acceptance. In the last case the 12 byte body has five slots and the second
// points to 0x7f00, far past its end, so the old copy stays and the connection is kept.
INSTANTIATE_TEST_SUITE_P(
    Answers, CmmClientSetConfigAnswer,
    testing::Values(
        SetConfigAnswerCase{"accepted, state unchanged", ZGCP2_SC_RESPONSE, std::nullopt, false, 0x01, true, nullptr},
        SetConfigAnswerCase{"accepted, state changed", ZGCP2_SC_RESPONSE, std::nullopt, true, 0x11, true,
                            "SET_CONFIG: state is now:"},
        SetConfigAnswerCase{"refused with a state", CMMP_SC_INVALID_STATE, std::nullopt, true, 0x11, true,
                            "SET_CONFIG response status=Invalid State"},
        SetConfigAnswerCase{"refused without a body", CMMP_SC_INVALID_STATE, Bytes{}, true, 0x01, false,
                            "SET_CONFIG response status=Invalid State"},
        SetConfigAnswerCase{"accepted with an unreadable body", ZGCP2_SC_RESPONSE,
                            Bytes{0x00, 0x05, 0x00, 0x01, 0x7f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, true,
                            0x01, false, "SET_CONFIG: error reading state"}),
    [](const testing::TestParamInfo<SetConfigAnswerCase>& info) { return "case" + std::to_string(info.index); });

TEST_F(CmmClientTest, SetConfigArgumentsAndState)
{
    ASSERT_NO_FATAL_FAILURE(Init());
    const cmm_system_config lock{CMM_SYSTEM_CONFIG_FLAG_LOCK, nullptr, 1};
    // The argument is checked even though the client is not connected: null gives
    // INVALIDPARAMETER, while a valid request gives INVALIDSTATE.
    EXPECT_EQ(cmm_client_set_system_config(client_, nullptr), HAL_ERROR_INVALIDPARAMETER);
    // Not connected: nothing goes out and no request stays behind.
    EXPECT_EQ(cmm_client_set_system_config(client_, &lock), HAL_ERROR_INVALIDSTATE);
    EXPECT_FALSE(cmm_client_has_active_request(client_));
    Connect();
    // The CONFIG flag demands a configuration. With only the LOCK flag, as above, a null one is
    // accepted.
    const cmm_system_config no_config{CMM_SYSTEM_CONFIG_FLAG_CONFIG, nullptr, 0};
    EXPECT_EQ(cmm_client_set_system_config(client_, &no_config), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_FALSE(cmm_client_has_active_request(client_));
    EXPECT_EQ(cmm_client_set_system_config(client_, &lock), HAL_ERROR_SUCCESS);
    EXPECT_EQ(cmm_client_cancel_active_request(client_), HAL_ERROR_SUCCESS);
    // The first cancel already freed the slot, so there is nothing left to cancel.
    EXPECT_EQ(cmm_client_cancel_active_request(client_), HAL_ERROR_INVALIDSTATE);
    // The answer to the cancelled request reaches nobody.
    RunFor(2);
    // Cancelling does not call back what was sent: the service still receives the request and
    // answers it.
    EXPECT_EQ(fake_.CountReceived(CMMP_OPCODE_SET_CONFIG), 1u);
    EXPECT_TRUE(seen_.empty());
}

// --- Events ----------------------------------------------------------------------------------------

TEST_F(CmmClientTest, StateEventsReportOnlyChanges)
{
    ASSERT_NO_FATAL_FAILURE(Init());
    Connect();
    // The service repeats the state the client already has, so no callback is due.
    fake_.SendStateEvent();
    RunFor(1);
    EXPECT_TRUE(seen_.empty());

    // Index 0 is the client's own entry, since it is the only process registered. A change in it
    // sets 0x04 for the lock as well as 0x10 for the state.
    fake_.State().processes[0].locking_configuration = 1;
    fake_.SendStateEvent();
    RunFor(1);
    EXPECT_EQ(Flags(), (std::vector<uint32_t>{0x14}));
    EXPECT_TRUE(cmm_process_is_locking_configuration(cmm_client_get_process(client_)));

    seen_.clear();
    fake_.SendStateEvent();
    RunFor(1);
    EXPECT_TRUE(seen_.empty());

    // A state that no longer lists the process says it holds no lock.
    fake_.State().num_processes = 0;
    fake_.SendStateEvent();
    RunFor(1);
    EXPECT_EQ(Flags(), (std::vector<uint32_t>{0x14}));
    EXPECT_FALSE(cmm_process_is_locking_configuration(cmm_client_get_process(client_)));

    seen_.clear();
    fake_.Options().num_interfaces = 1;
    // Sent twice on purpose: the first event differs from the copy and is reported, the second
    // equals it and is not, so one 0x08 is expected.
    fake_.SendOptionsEvent();
    fake_.SendOptionsEvent();
    RunFor(1);
    EXPECT_EQ(Flags(), (std::vector<uint32_t>{0x08}));
    EXPECT_EQ(cmm_options_num_interfaces(cmm_client_get_system_options(client_)), 1);
}

TEST_F(CmmClientTest, FirstStateEqualToNoneGivesNoCallback)
{
    // No options or state follow the Connect, so Connected would not come true in this test and
    // the wait below looks at the connection state alone.
    fake_.behaviour.events_on_connect = false;
    memset(&fake_.State(), 0, sizeof(cmm_state));
    ASSERT_NO_FATAL_FAILURE(Init());
    ASSERT_EQ(cmm_client_connect(client_), HAL_ERROR_SUCCESS);
    ASSERT_TRUE(RunUntil([&] { return cmm_client_get_connection_state(client_) == CMM_CONNECTION_STATE_CONNECTED; }));
    seen_.clear();
    // Null means that no state has been received yet, which is not the same as having received an
    // empty one.
    EXPECT_EQ(cmm_client_get_system_state(client_), nullptr);
    // The service's process list is emptied too: an all-zero state.
    fake_.State().num_processes = 0;
    fake_.SendStateEvent();
    RunFor(1);
    EXPECT_TRUE(seen_.empty());
    // The state was taken even though no callback announced it, so a user cannot rely on a
    // callback to learn that the pointer has become valid.
    EXPECT_NE(cmm_client_get_system_state(client_), nullptr);
}

struct MalformedCase {
    const char* name;
    // Sends one bad datagram through the fake service once the client is connected.
    std::function<void(FakeCmmService&)> send;
    hal_error reported;  // with the next callback
};

class CmmClientMalformed : public CmmClientTest, public testing::WithParamInterface<MalformedCase> {};

// Nothing the service sends makes the client crash, drop its copies or its
// connection; unreadable events are reported with the next callback.
TEST_P(CmmClientMalformed, IsRefusedAndTheClientGoesOn)
{
    const MalformedCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Init());
    Connect();
    // Both are copies by value, taken to show afterwards that the bad datagram left the client's
    // own structures alone.
    const cmm_options options = *cmm_client_get_system_options(client_);
    const cmm_state state = *cmm_client_get_system_state(client_);
    c.send(fake_);
    RunFor(1);
    // The datagram causes no callback of its own; an error it raised is held back until there is a
    // change to report.
    EXPECT_TRUE(seen_.empty());
    EXPECT_EQ(cmm_client_get_connection_state(client_), CMM_CONNECTION_STATE_CONNECTED);
    EXPECT_TRUE(cmm_options_equals(cmm_client_get_system_options(client_), &options));
    EXPECT_TRUE(cmm_state_equals(cmm_client_get_system_state(client_), &state));

    // A good event with a real change. It shows that the client still listens, and it triggers the
    // callback that carries the held error.
    strcpy(fake_.State().zerva_device_name, "after");
    fake_.SendStateEvent();
    ASSERT_TRUE(RunUntil([&] { return !seen_.empty(); }));
    EXPECT_EQ(seen_[0].flags, 0x10u);
    EXPECT_EQ(seen_[0].error, c.reported);
    EXPECT_STREQ(cmm_state_get_zerva_device_name(cmm_client_get_system_state(client_)), "after");
}

// SUCCESS marks datagrams dropped before any body is read: too short, a false size, no matching
// request or an unknown opcode. NODATA marks a well-formed table with too few slots, and
// INVALIDPARAMETER a body that cannot be read.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, CmmClientMalformed,
    testing::Values(
        MalformedCase{"shorter than a head",
                      [](FakeCmmService& f) { f.SendRawDatagram({0x10, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x01, 0x01, 0x00, 0x02}); },
                      HAL_ERROR_SUCCESS},
        MalformedCase{"size field beyond the datagram",
                      [](FakeCmmService& f) {
                          // The head claims 0x4000 = 16384 bytes while 22 are sent.
                          f.SendRawDatagram(ServiceDatagram(0, CMMP_OPCODE_STATE_EVENT, ZGCP2_SC_EVENT, {0x00, 0x00}, 0x4000));
                      },
                      HAL_ERROR_SUCCESS},
        MalformedCase{"response nobody asked for",
                      [](FakeCmmService& f) {
                          // No request is active, so a response with any sequence number is
                          // unasked for.
                          f.SendRawDatagram(ServiceDatagram(0x7777, CMMP_OPCODE_SET_CONFIG, ZGCP2_SC_RESPONSE));
                      },
                      HAL_ERROR_SUCCESS},
        MalformedCase{"unknown event", [](FakeCmmService& f) { f.SendRawEvent(0x1ff, {0xff, 0xff, 0xff}); },
                      HAL_ERROR_SUCCESS},
        MalformedCase{"options without slots",
                      [](FakeCmmService& f) { f.SendRawEvent(CMMP_OPCODE_OPTIONS_EVENT, {0x00, 0x00}); },
                      HAL_ERROR_NODATA},
        MalformedCase{"options listing 65535 interfaces",
                      [](FakeCmmService& f) {
                          // The single slot points to a list at 4 whose count is 0xffff, with room
                          // for one entry before the 8 byte body ends. The count has to be checked
                          // against the bytes that are there.
                          f.SendRawEvent(CMMP_OPCODE_OPTIONS_EVENT, {0x00, 0x01, 0x00, 0x04, 0xff, 0xff, 0x00, 0x08});
                      },
                      HAL_ERROR_INVALIDPARAMETER},
        MalformedCase{"empty state event", [](FakeCmmService& f) { f.SendRawEvent(CMMP_OPCODE_STATE_EVENT, {}); },
                      HAL_ERROR_INVALIDPARAMETER},
        MalformedCase{"state of four slots",
                      [](FakeCmmService& f) {
                          // Four slots in 10 bytes are consistent in themselves, but the states
                          // the other cases send have five.
                          f.SendRawEvent(CMMP_OPCODE_STATE_EVENT, {0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
                      },
                      HAL_ERROR_NODATA},
        MalformedCase{"state with an unterminated device name",
                      [](FakeCmmService& f) {
                          // The name starts at offset 12 = 0x0c and the body ends after its two
                          // characters, at 14, without a zero byte.
                          f.SendRawEvent(CMMP_OPCODE_STATE_EVENT, {0x00, 0x05, 0x00, 0x01, 0x00, 0x0c, 0x00, 0x00, 0x00,
                                                                   0x00, 0x00, 0x00, 0x64, 0x76});
                      },
                      HAL_ERROR_INVALIDPARAMETER},
        MalformedCase{"state whose offsets point outside",
                      [](FakeCmmService& f) {
                          // 0xfffe is 65534, far outside a body of 12 bytes.
                          f.SendRawEvent(CMMP_OPCODE_STATE_EVENT, {0x00, 0x05, 0x00, 0x01, 0xff, 0xfe, 0xff, 0xfe, 0xff,
                                                                   0xfe, 0xff, 0xfe});
                      },
                      HAL_ERROR_INVALIDPARAMETER}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return "case" + std::to_string(info.index); });

// A service that repeats itself fills no log: each statement writes its
// lines and dumps up to its limit, the rest are counted, and what the
// service names is escaped.
TEST_F(CmmClientTest, RepeatedEventsAreLoggedWithinTheLimitAndEscaped)
{
    ASSERT_NO_FATAL_FAILURE(Init());
    Connect();
    // If the line break reached the log as it is, the rest of the name would look like a log line
    // of its own.
    strcpy(fake_.State().zerva_device_name, "dv\nERROR forged");
    // Each state changes the lock, so each is taken and reported; a round at
    // a time, so that no datagram is lost to a full receive queue.
    constexpr size_t kRepeats = 60;
    for (size_t i = 0; i < kRepeats; ++i) {
        // Gives 1, 0, 1, 0 and so on. It starts with 1 because the client holds no lock after
        // connecting, so the first round is a change too.
        fake_.State().processes[0].locking_configuration = static_cast<uint32_t>((i + 1) % 2);
        fake_.SendStateEvent();
        // The unreadable event and the unchanged options give no callback, so each round adds
        // exactly one entry to seen_ and the wait below can count rounds.
        fake_.SendRawEvent(CMMP_OPCODE_STATE_EVENT, {});
        fake_.SendOptionsEvent();
        ASSERT_TRUE(RunUntil([&] { return seen_.size() > i; })) << i;
    }
    RunFor(1);
    EXPECT_EQ(cmm_client_get_connection_state(client_), CMM_CONNECTION_STATE_CONNECTED);

    const std::string text = log_.Plain();
    auto count = [&](const std::string& part) { return text_count::Occurrences(text, part); };
    // Sixty rounds went through each of these statements, so a count above ten would mean the
    // limit did not hold.
    EXPECT_LE(count("handle_state_event: state is:"), 10u) << text;
    EXPECT_LE(count("Error reading state"), 10u) << text;
    EXPECT_LE(count("handle_options_event: options are:"), 10u) << text;
    EXPECT_LE(count("cmm_client_on_event: flags="), 10u) << text;
    EXPECT_GE(count("Device Name: dv\\x0aERROR forged"), 1u) << text;
    // What was left out is counted, not lost.
    hal_log_limit_write_held(log_.get());
    // Only what was added by writing the held counts: the log grows at its end, so everything past
    // the earlier length is new.
    const std::string held = log_.Plain().substr(text.size());
    // The searched phrase ends in a line break, so finding it before the next line break means it
    // stands on the same line as the statement. A missing statement or phrase gives false.
    auto counted = [&](const std::string& statement) {
        const size_t at = held.find(statement);
        return at != std::string::npos && held.find(" similar messages suppressed\n", at) < held.find('\n', at);
    };
    for (const char* statement : {"handle_state_event: state is: ", "handle_state_event: Error reading state",
                                  "handle_options_event: options are: ", "cmm_client_on_event: flags="})
        EXPECT_TRUE(counted(statement)) << statement << "\n" << held;
    EXPECT_EQ(text.find("\nERROR forged"), std::string::npos) << text;
}

// --- Losing the service -----------------------------------------------------------------------------

TEST_F(CmmClientTest, SilentServiceIsLostWithTheActiveRequest)
{
    ASSERT_NO_FATAL_FAILURE(Init());
    Connect();
    // Both settings are needed: the request must stay open, and no keep-alive answer may show that
    // the service is still there.
    fake_.behaviour.answer_keepalives = false;
    fake_.behaviour.answer_set_config = false;
    const cmm_system_config lock{CMM_SYSTEM_CONFIG_FLAG_LOCK, nullptr, 1};
    ASSERT_EQ(cmm_client_set_system_config(client_, &lock), HAL_ERROR_SUCCESS);
    // The limit is 40 seconds of loop time, since the client gives up only after its own timeout
    // has passed.
    ASSERT_TRUE(RunUntil([&] { return !seen_.empty(); }, 40));
    // One callback covers the whole loss; the dropped request is not reported separately.
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].flags, 0x1bu);  // request dropped, connection, options and state discarded
    EXPECT_EQ(seen_[0].error, HAL_ERROR_TIMEDOUT);
    EXPECT_EQ(cmm_client_get_connection_state(client_), CMM_CONNECTION_STATE_INITIALISED);
    EXPECT_FALSE(cmm_client_has_active_request(client_));
    EXPECT_EQ(cmm_client_get_system_info(client_), nullptr);
    EXPECT_EQ(cmm_client_get_system_options(client_), nullptr);
    EXPECT_EQ(cmm_client_get_system_state(client_), nullptr);

    // The answer that comes too late reaches nobody.
    const cmm_test::ReceivedRequest request = LastSetConfig();
    // LastSetConfig returns an empty request when it finds none, so this makes sure the sequence
    // number used below is a real one.
    ASSERT_EQ(request.opcode, CMMP_OPCODE_SET_CONFIG);
    // The sequence number is the right one, so the answer can be ignored only because the request
    // is gone.
    fake_.SendRawDatagram(ServiceDatagram(request.seqnum, CMMP_OPCODE_SET_CONFIG, ZGCP2_SC_RESPONSE));
    RunFor(1);
    EXPECT_EQ(seen_.size(), 1u);
}

struct RestartCase {
    const char* name;
    bool back_at_once;      // the service is back before the client notices
    hal_error reported;     // how the client learns of it
};

class CmmClientServiceRestart : public CmmClientTest, public testing::WithParamInterface<RestartCase> {};

// The service restarts: the client notices, reports the loss, connects again
// when told to, and supervises the new connection as the first.
TEST_P(CmmClientServiceRestart, ClientReconnects)
{
    const RestartCase& c = GetParam();
    // A restarted service does not know the client: its keep-alives get "Not connected".
    fake_.behaviour.stranger_keepalive_status = ZGCP2_SC_NOT_CONNECTED;
    ASSERT_NO_FATAL_FAILURE(Init());
    Connect();
    // Nothing tells the client that the service is gone; it has to find out by its keep-alives.
    fake_.Stop();
    if (c.back_at_once) {
        ASSERT_TRUE(fake_.Restart());
    }
    ASSERT_TRUE(RunUntil([&] { return !seen_.empty(); }, 40));
    ASSERT_EQ(seen_.size(), 1u);
    // The same as a loss in the middle of a request, 0x1b, but without 0x01, because no request
    // was active.
    EXPECT_EQ(seen_[0].flags, 0x1au);
    EXPECT_EQ(seen_[0].error, c.reported);
    EXPECT_EQ(cmm_client_get_connection_state(client_), CMM_CONNECTION_STATE_INITIALISED);

    if (!c.back_at_once) {
        ASSERT_TRUE(fake_.Restart());
    }
    seen_.clear();
    // The client is not initialised again, so it connects to the address it already has, where the
    // restarted service has to be listening.
    ASSERT_EQ(cmm_client_connect(client_), HAL_ERROR_SUCCESS);
    ASSERT_TRUE(RunUntil([&] { return Connected(); }));
    EXPECT_EQ(fake_.NumClients(), 1u);

    seen_.clear();
    // A second loss, provoked on the new connection, shows that keep-alives and the timeout were
    // started afresh.
    fake_.behaviour.answer_keepalives = false;
    ASSERT_TRUE(RunUntil([&] { return !seen_.empty(); }, 40));
    EXPECT_EQ(seen_[0].error, HAL_ERROR_TIMEDOUT);
    EXPECT_EQ(cmm_client_get_connection_state(client_), CMM_CONNECTION_STATE_INITIALISED);
}

// With the port closed, the kernel answers a keep-alive with an ICMP refusal, which gives
// CONNREFUSED. With the service back, keep-alives are answered by Not connected; that does not
// count as a sign of life, so the connection runs into TIMEDOUT.
INSTANTIATE_TEST_SUITE_P(
    Ways, CmmClientServiceRestart,
    testing::Values(RestartCase{"port closed meanwhile", false, HAL_ERROR_CONNREFUSED},
                    RestartCase{"back before the client notices", true, HAL_ERROR_TIMEDOUT}),
    [](const testing::TestParamInfo<RestartCase>& info) { return "case" + std::to_string(info.index); });

// After a loss, a Connect that the service never answers is given up like
// any silent service.
TEST_F(CmmClientTest, ConnectToASilentServiceAfterALossIsGivenUp)
{
    ASSERT_NO_FATAL_FAILURE(Init());
    Connect();
    // The first loss is provoked while the port is still open, so it ends in the timeout and the
    // socket sees no refusal.
    fake_.behaviour.answer_keepalives = false;
    ASSERT_TRUE(RunUntil([&] { return !seen_.empty(); }, 40));
    EXPECT_EQ(seen_[0].error, HAL_ERROR_TIMEDOUT);

    ReplaceServiceByBlackHole();
    seen_.clear();
    ASSERT_EQ(cmm_client_connect(client_), HAL_ERROR_SUCCESS);
    ASSERT_TRUE(RunUntil([&] { return seen_.size() >= 2; }, 40));
    ASSERT_EQ(seen_.size(), 2u);
    EXPECT_EQ(seen_[0].flags, 0x02u);
    // Completion of the Connect and the return to the initialised state come together. The options
    // and state bits are missing because nothing had been received on this attempt.
    EXPECT_EQ(seen_[1].flags, 0x03u);
    EXPECT_EQ(seen_[1].error, HAL_ERROR_TIMEDOUT);
    EXPECT_FALSE(cmm_client_has_active_request(client_));
    EXPECT_EQ(cmm_client_get_connection_state(client_), CMM_CONNECTION_STATE_INITIALISED);
}

// --- Disconnecting and terminating ---------------------------------------------------------------------

TEST_F(CmmClientTest, DisconnectWithoutConnectionSendsNothing)
{
    ASSERT_NO_FATAL_FAILURE(Init());
    // Success and not INVALIDSTATE, so a caller may disconnect without looking at the state first.
    EXPECT_EQ(cmm_client_disconnect(client_), HAL_ERROR_SUCCESS);
    RunFor(1);
    EXPECT_EQ(fake_.CountReceived(CMMP_OPCODE_DISCONNECT), 0u);
    EXPECT_TRUE(seen_.empty());
}

TEST_F(CmmClientTest, DisconnectEndsTheConnectionAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(Init());
    Connect();
    const cmm_system_config lock{CMM_SYSTEM_CONFIG_FLAG_LOCK, nullptr, 1};
    ASSERT_EQ(cmm_client_set_system_config(client_, &lock), HAL_ERROR_SUCCESS);
    // The callback comes from within this call: the size is checked below before the loop has run
    // again.
    ASSERT_EQ(cmm_client_disconnect(client_), HAL_ERROR_SUCCESS);
    // The request is dropped without being reported; the rest is.
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].flags, 0x1au);
    EXPECT_EQ(cmm_client_get_connection_state(client_), CMM_CONNECTION_STATE_INITIALISED);
    EXPECT_FALSE(cmm_client_has_active_request(client_));
    EXPECT_EQ(cmm_client_get_system_options(client_), nullptr);
    EXPECT_EQ(cmm_client_get_system_state(client_), nullptr);
    RunFor(2);
    // The service still answers the SET_CONFIG it received, and that answer must not reach the
    // callback after the disconnect.
    EXPECT_EQ(seen_.size(), 1u);
    EXPECT_EQ(fake_.CountReceived(CMMP_OPCODE_DISCONNECT), 1u);
    EXPECT_EQ(fake_.NumClients(), 0u);

    seen_.clear();
    Connect();
    EXPECT_EQ(fake_.NumClients(), 1u);
}

// A client terminated in the middle of a request and a connection can be
// initialised and connected again.
TEST_F(CmmClientTest, TerminateLeavesTheClientReusable)
{
    ASSERT_NO_FATAL_FAILURE(Init());
    Connect();
    const cmm_system_config lock{CMM_SYSTEM_CONFIG_FLAG_LOCK, nullptr, 1};
    // Leaves the request open, so terminate finds both an active request and a connection.
    fake_.behaviour.answer_set_config = false;
    ASSERT_EQ(cmm_client_set_system_config(client_, &lock), HAL_ERROR_SUCCESS);
    RunFor(1);
    ASSERT_EQ(cmm_client_terminate(client_), HAL_ERROR_SUCCESS);
    // Unlike disconnect, terminate makes no callback although it ends the connection and drops the
    // request.
    EXPECT_TRUE(seen_.empty());
    EXPECT_EQ(cmm_client_get_socket(client_), HAL_SOCKET_NONE);
    EXPECT_FALSE(cmm_client_has_active_request(client_));
    EXPECT_EQ(cmm_client_get_connection_state(client_), CMM_CONNECTION_STATE_INITIALISED);
    // The Disconnect was sent before the socket closed, but the service reads it only when the
    // loop runs.
    RunFor(1);
    EXPECT_EQ(fake_.CountReceived(CMMP_OPCODE_DISCONNECT), 1u);

    // Terminate closed the socket, so the same object needs a new init before it can connect.
    ASSERT_EQ(cmm_client_init_with_service(client_, kProcessName, fake_.Address()), HAL_ERROR_SUCCESS);
    ASSERT_EQ(cmm_client_connect(client_), HAL_ERROR_SUCCESS);
    ASSERT_TRUE(RunUntil([&] { return Connected(); }));
}

TEST_F(CmmClientTest, InitRefusesSecondInitAndBadArguments)
{
    ASSERT_NO_FATAL_FAILURE(Init());
    EXPECT_EQ(cmm_client_init_with_service(client_, kProcessName, fake_.Address()), HAL_ERROR_INVALIDSTATE);
    // The client is still initialised here, yet the result is INVALIDPARAMETER: the arguments are
    // checked before the state.
    EXPECT_EQ(cmm_client_init_with_service(client_, kProcessName, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(cmm_client_init(nullptr, kProcessName), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(cmm_client_connect(nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(cmm_client_new(nullptr), nullptr);
    // Terminating nothing is a success; TearDown relies on this and on delete accepting null.
    EXPECT_EQ(cmm_client_terminate(nullptr), HAL_ERROR_SUCCESS);
    cmm_client_delete(nullptr);
}

TEST_F(CmmClientTest, LongProcessNamesAreCut)
{
    // Init is not used because it passes the fixed process name.
    client_ = cmm_client_new(&env_);
    ASSERT_NE(client_, nullptr);
    const std::string name(100, 'n');
    // A name that is too long is no error: it is cut to 63 characters and the call succeeds.
    ASSERT_EQ(cmm_client_init_with_service(client_, name.c_str(), fake_.Address()), HAL_ERROR_SUCCESS);
    EXPECT_EQ(std::string(cmm_process_get_name(cmm_client_get_process(client_))), std::string(63, 'n'));
}

TEST_F(CmmClientTest, DeleteWithoutTerminate)
{
    ASSERT_NO_FATAL_FAILURE(Init());
    Connect();
    // Delete has to do the work of terminate by itself, including the Disconnect counted below.
    cmm_client_delete(client_);
    // Without this TearDown would terminate and delete the freed client again.
    client_ = nullptr;
    RunFor(1);
    EXPECT_EQ(fake_.CountReceived(CMMP_OPCODE_DISCONNECT), 1u);
}

// --- Without an event loop ------------------------------------------------------------------------------

// The way a command-line tool runs the client: its own select on the
// client's socket. The service still runs in the test's loop.
TEST_F(CmmClientTest, PolledClientConnectsAndNoticesARefusedPort)
{
    // The events member stays null, so the client attaches itself to no loop and moves only when
    // cmm_client_process is called.
    hal_env polled{};
    polled.log = log_.get();
    ASSERT_NO_FATAL_FAILURE(Init(&polled));
    const int fd = cmm_client_get_socket(client_);
    ASSERT_GE(fd, 0);
    const hal_utime no_wait = {0, 0};
    // One round in a fixed order: the service handles what has arrived and answers, the test waits
    // up to 2 ms of real time for the client's socket, then the client reads it. Without the first
    // step the service would not answer, since only this call runs its loop.
    auto pump = [&] {
        hal_event_loop_process(loop_, &no_wait, nullptr);
        hal_utime moment = {0, 2000};
        hal_socket_wait_for_read(fd, &moment);
        cmm_client_process(client_, nullptr);
    };
    ASSERT_EQ(cmm_client_connect(client_), HAL_ERROR_SUCCESS);
    // The rounds are bounded because RunUntil cannot drive this client. At most 2 ms of waiting
    // each makes about 0.4 seconds before the test gives up.
    for (int i = 0; i < 200 && !Connected(); ++i)
        pump();
    ASSERT_TRUE(Connected());
    hal_utime next = {0, 0};
    // A polling caller uses this to learn how long it may wait before the client has to act again,
    // for instance to send a keep-alive.
    EXPECT_EQ(cmm_client_get_next_action_time(client_, &next), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(next.seconds > 0 || next.microseconds > 0);

    // The port is now closed, so the next datagram sent to it brings back an ICMP refusal, which
    // the client meets while processing its socket.
    fake_.Stop();
    seen_.clear();
    const cmm_system_config lock{CMM_SYSTEM_CONFIG_FLAG_LOCK, nullptr, 1};
    ASSERT_EQ(cmm_client_set_system_config(client_, &lock), HAL_ERROR_SUCCESS);
    for (int i = 0; i < 200 && seen_.empty(); ++i)
        pump();
    ASSERT_EQ(seen_.size(), 1u);
    // The same flags as a loss by silence with a request open; only the error tells the two apart.
    EXPECT_EQ(seen_[0].flags, 0x1bu);
    EXPECT_EQ(seen_[0].error, HAL_ERROR_CONNREFUSED);
    EXPECT_EQ(cmm_client_get_connection_state(client_), CMM_CONNECTION_STATE_INITIALISED);
    EXPECT_FALSE(cmm_client_has_active_request(client_));
}

}  // namespace
