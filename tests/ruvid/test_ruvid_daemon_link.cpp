// The ruvid program's link to its two local services, end to end: the real
// binary in a namespace of the test's own, talking over real datagrams on
// 127.0.0.1 to stand-ins of the cmm service (port 8850) and of the
// control-and-monitoring service (port 8900), both run by the test's thread,
// while ruvip clients watch the model. Start-up with the services present and
// absent, restarts of each service, the device's clocking status reaching
// clients, the clocking queries the daemon sends, malformed datagrams from
// either service, and shutdown with the link up.
//
// The daemon runs on real time: the waits are bounded by generous limits
// and nothing is asserted about how long a step took.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "cmm/cmm_test_util.h"
#include "cmm/fake_cmm_service.h"
#include "datagram_flood.h"
#include "link_test_bytes.h"
#include "hal_event_loop.h"
#include "ruvi_ptp.h"
#include "ruvip.h"
#include "test_ruvid_daemon_support.h"
#include "voduzo/fake_voduzo_service.h"
#include "voduzo_ipc.h"

namespace ruvi_test {
namespace {

// The link's datagrams are spelled out byte by byte in the shared builders.
using namespace link_bytes;
using cmm_test::FakeCmmService;
using cmm_test::MakeInterface;
using clock_type = std::chrono::steady_clock;

constexpr uint16_t kCmmPort = 8850;
constexpr uint16_t kVoduzoPort = 8900;
const Bytes kInterfaceMac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const Bytes kOtherMac = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x08};

// A service that goes away is noticed by keep-alives: the cmm client's every
// 10 s, the link's no-op every 5 s with three misses allowed. Only reached
// when something is broken.
constexpr std::chrono::milliseconds kLinkPatience{60000};

constexpr uint16_t kDisconnected = RUVI_VODUZO_STATE_DISCONNECTED;
constexpr uint16_t kCmmConnecting = RUVI_VODUZO_STATE_CMM_CONNECTING;
constexpr uint16_t kCmmConnected = RUVI_VODUZO_STATE_CMM_CONNECTED;
constexpr uint16_t kConfiguring = RUVI_VODUZO_STATE_CONFIGURING_INTERFACE;
constexpr uint16_t kVoduzoConnecting = RUVI_VODUZO_STATE_VODUZO_CONNECTING;
constexpr uint16_t kRegistering = RUVI_VODUZO_STATE_VODUZO_REGISTERING;
constexpr uint16_t kConnected = RUVI_VODUZO_STATE_VODUZO_CONNECTED;

// The walk from a fresh attempt to the connection, as clients see it.
const std::vector<uint16_t> kWalk = {kCmmConnecting, kCmmConnected,   kConfiguring,
                                     kVoduzoConnecting, kRegistering, kConnected};

// ---- Datagram bytes, field by field ----

// The local IPC head in host byte order: version 0x1200, size, seqnum,
// opcode, status.
Bytes IpcHead(uint16_t size, uint16_t seqnum, uint16_t opcode, uint16_t status, uint16_t version = 0x1200)
{
    Bytes bytes;
    PutHost16(bytes, version);
    PutHost16(bytes, size);
    PutHost16(bytes, seqnum);
    PutHost16(bytes, opcode);
    PutHost16(bytes, status);
    return bytes;
}

// The two clocking queries: an empty clocking control body, an empty unicast
// clocking control body.
Bytes ClockingQuery()
{
    Bytes body = {0x06, 0x04, 0x00, 0x21, 0x00, 0x00, 0x00, 0x00};
    PutZeros(body, 28);
    return body;
}

Bytes UnicastClockingQuery()
{
    return {0x06, 0x04, 0x00, 0x25, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
}

std::string StateNames(const std::vector<uint16_t>& states)
{
    std::string names;
    for (uint16_t state : states)
        names += std::string(names.empty() ? "" : " ") + ruvi_voduzo_state_to_string(state);
    return names;
}

// ---- The fixture ----

// The two services, played by the test's thread: the cmm stand-in lives in
// an event loop of the test's own, the other one answers when served.
class RuvidLinkTest : public RuvidDaemonTest {
protected:
    void SetUp() override
    {
        RuvidDaemonTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(hal_event_loop_new(&loop_), HAL_ERROR_SUCCESS);
        env_.log = services_log_.get();
        env_.events = loop_;
        env_.refcount = 1;
        env_.flags = 0;

        // The service offers the daemon's interface (under its own name for
        // it) among others, and no configuration change is under way.
        cmm_.Options().num_interfaces = 2;
        cmm_.Options().interfaces[0] = MakeInterface(L"eth-other", kOtherMac);
        cmm_.Options().interfaces[1] = MakeInterface(L"audio0", kInterfaceMac);
        cmm_.State().system_status = CMM_SYSTEM_STATUS_READY;
        strcpy(cmm_.State().zerva_device_name, "dev0");
        idle_ = [this] { ServeServices(); };
    }

    void TearDown() override
    {
        idle_ = nullptr;
        clients_.clear();
        daemon_.reset();
        cmm_.Stop();
        voduzo_.Stop();
        if (loop_ != nullptr)
            hal_event_loop_delete(loop_);
        loop_ = nullptr;
        RuvidDaemonTest::TearDown();
    }

    ::testing::AssertionResult StartServices()
    {
        if (!cmm_.Start(&env_, kCmmPort))
            return ::testing::AssertionFailure() << "cannot open the cmm service's port";
        if (!voduzo_.Start(kVoduzoPort))
            return ::testing::AssertionFailure() << "cannot open the control-and-monitoring service's port";
        return ::testing::AssertionSuccess();
    }

    // Whatever waits for either service is handled, without waiting.
    void ServeServices()
    {
        const hal_utime none = {0, 0};
        hal_event_loop_process(loop_, &none, nullptr);
        while (voduzo_.running() && voduzo_.Serve(0)) {
        }
    }

    // Serves the services until cond holds or the limit passes, for waits
    // in which no client pumps (the daemon has gone, say).
    bool ServeUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = kLinkPatience)
    {
        const auto give_up = clock_type::now() + limit;
        const hal_utime nap = {0, 10000};
        bool holds = cond();
        while (!holds && clock_type::now() < give_up) {
            ServeServices();
            hal_event_loop_process(loop_, &nap, nullptr);
            holds = cond();
        }
        return holds;
    }

    // A client that has received the whole model once (its events kept).
    RuvipClient* WatchingClient()
    {
        RuvipClient* client = NewClient();
        EXPECT_TRUE(client->Connect());
        EXPECT_TRUE(client->WaitForEvent(RUVI_COMPONENT_TYPE_STATS));
        return client;
    }

    // The voduzo_state of every BASE event the client has received.
    static std::vector<uint16_t> LinkStates(const RuvipClient* client)
    {
        std::vector<uint16_t> states;
        for (const received_message& event : client->EventsOf(RUVI_COMPONENT_TYPE_BASE)) {
            device_ptr device = client->NewDevice();
            if (client->Decode(event, device.get()))
                states.push_back(ruvi_base_get_voduzo_state(ruvi_device_get_base(device.get())));
        }
        return states;
    }

    // Waits until the client has received a BASE event with this state
    // beyond the first `seen` BASE events.
    static ::testing::AssertionResult AwaitLinkState(RuvipClient* client, uint16_t state, size_t seen = 0,
                                                     std::chrono::milliseconds limit = kLinkPatience)
    {
        auto reached = [&] {
            const std::vector<uint16_t> states = LinkStates(client);
            for (size_t i = seen; i < states.size(); ++i)
                if (states[i] == state)
                    return true;
            return false;
        };
        if (client->PumpUntil(reached, limit))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the link never reported " << ruvi_voduzo_state_to_string(state)
                                             << "; states seen: " << StateNames(LinkStates(client));
    }

    // The states reported after the last DISCONNECTED.
    static std::vector<uint16_t> LastAttempt(const std::vector<uint16_t>& states)
    {
        size_t start = 0;
        for (size_t i = 0; i < states.size(); ++i)
            if (states[i] == kDisconnected)
                start = i + 1;
        return std::vector<uint16_t>(states.begin() + static_cast<long>(start), states.end());
    }

    // Clients receive a component's latest content once per send tick, so
    // states passed within one tick are not seen: what they see of an
    // attempt is the walk with some states left out, ending connected.
    static bool IsWalk(const std::vector<uint16_t>& states)
    {
        size_t next = 0;
        for (uint16_t state : states) {
            while (next < kWalk.size() && kWalk[next] != state)
                ++next;
            if (next == kWalk.size())
                return false;
            ++next;
        }
        return !states.empty() && states.back() == kConnected;
    }

    // The states the link entered since it last entered DISCONNECTED, by
    // the daemon's log.
    std::string LoggedAttempt() const
    {
        const std::string marker = "ruvid_voduzo_to_state: entering state ";
        const std::string log = LogText();
        std::vector<std::string> names;
        for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
            const size_t start = at + marker.size();
            const std::string name = log.substr(start, log.find(' ', start) - start);
            if (name == "DISCONNECTED")
                names.clear();
            else
                names.push_back(name);
        }
        std::string text;
        for (const std::string& name : names)
            text += std::string(text.empty() ? "" : " ") + name;
        return text;
    }

    size_t CountInLog(const std::string& text) const
    {
        const std::string log = LogText();
        size_t count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    }

    // The component as the daemon answers a read of it, without the zgcp2
    // head (whose sequence number changes).
    static Bytes ComponentBody(RuvipClient* client, ruvi_component_type_t type)
    {
        received_message response;
        EXPECT_TRUE(client->Get(type, &response));
        EXPECT_EQ(response.status, ZGCP2_SC_RESPONSE) << ::testing::PrintToString(response);
        constexpr size_t kHeadSize = 20;
        if (response.packet.size() < kHeadSize)
            return {};
        return Bytes(response.packet.begin() + kHeadSize, response.packet.end());
    }

    // The link state in the daemon's model, as it answers a read of BASE.
    static uint16_t CurrentLinkState(RuvipClient* client)
    {
        device_ptr device = client->NewDevice();
        received_message response;
        EXPECT_TRUE(client->Get(RUVI_COMPONENT_TYPE_BASE, &response));
        EXPECT_TRUE(client->Decode(response, device.get()));
        return ruvi_base_get_voduzo_state(ruvi_device_get_base(device.get()));
    }

    // The PTP record as the daemon answers a read of it.
    static device_ptr ReadPtp(RuvipClient* client)
    {
        device_ptr device = client->NewDevice();
        received_message response;
        EXPECT_TRUE(client->Get(RUVI_COMPONENT_TYPE_PTP, &response));
        EXPECT_TRUE(client->Decode(response, device.get()));
        return device;
    }

    // Sends a PTP configuration with these flags and checks it was taken.
    static void ConfigurePtp(RuvipClient* client, uint16_t flags)
    {
        device_ptr request = client->NewDevice();
        ruvi_device_get_ptp(request.get())->config_flags = flags;
        const ruvi_masks masks = {RUVI_PTP_CONFIG_ENABLED | RUVI_PTP_CONFIG_PREFERRED, 0, 0};
        received_message response;
        ASSERT_TRUE(client->SetComponent(DataFor(request.get(), RUVI_COMPONENT_TYPE_PTP, masks), &response));
        ASSERT_EQ(response.status, ZGCP2_SC_RESPONSE) << ::testing::PrintToString(response);
    }

    // Sends a status message of the local device on the status channel.
    bool SendStatus(const Bytes& body)
    {
        const Bytes message = VoduzoMessage(0xFFFF, "Halvorin", body);
        return voduzo_.Send(ChannelMessageEvent(voduzo_.NextEventSeqnum(), 2, 0, message));
    }

    std::vector<Bytes> VoduzoReceived(uint16_t opcode) const { return voduzo_.ReceivedWith(opcode); }

    // Stops the daemon with the signal and expects a clean exit.
    void StopCleanly(int signal_number = SIGTERM)
    {
        int status = -1;
        ASSERT_TRUE(StopDaemon(signal_number, &status));
        EXPECT_EQ(status, 0) << daemon_->Output();
    }

    cmm_test::MemoryLog services_log_{HAL_LOGLEVEL_WARNING};
    hal_event_loop* loop_ = nullptr;
    hal_env env_{};
    FakeCmmService cmm_;
    FakeVoduzoService voduzo_;
};

// ---- Start-up ----

TEST_F(RuvidLinkTest, StartUpWithBothServicesConnectsAndRegistersTheInterface)
{
    ASSERT_TRUE(StartServices());
    ASSERT_TRUE(StartDaemon());
    RuvipClient* client = WatchingClient();
    ASSERT_TRUE(AwaitLinkState(client, kConnected));

    // The cmm service was asked to lock the daemon's interface, found by its
    // MAC address, and lists the daemon as the process holding the lock.
    ASSERT_GE(cmm_.CountReceived(CMMP_OPCODE_SET_CONFIG), 1u);
    EXPECT_EQ(cmm_.LastSystemConfig().flags, 3u);
    EXPECT_EQ(cmm_.LastSystemConfig().lock, 1u);
    const cmm_config& config = cmm_.LastConfig();
    ASSERT_EQ(config.num_interfaces, 1u);
    EXPECT_EQ(Hex(Bytes(config.interfaces[0].mac, config.interfaces[0].mac + 6)), Hex(kInterfaceMac));
    EXPECT_EQ(std::wstring(config.interfaces[0].name), L"audio0");
    ASSERT_EQ(cmm_.State().num_processes, 1u);
    EXPECT_STREQ(cmm_.State().processes[0].name, "ruvid");
    EXPECT_EQ(cmm_.State().processes[0].locking_configuration, 1u);

    // The control-and-monitoring service: Connect under the daemon's name,
    // then Register for the status channel, direction tx.
    Bytes connect = IpcHead(16, 0, 0x0100, 0);
    PutText(connect, "ruvid", 6);
    const std::vector<Bytes> connects = VoduzoReceived(VODUZO_IPC_OPCODE_CONNECT);
    ASSERT_FALSE(connects.empty());
    EXPECT_EQ(Hex(WithoutSeqnum(connects.back())), Hex(connect));
    Bytes registration = IpcHead(16, 0, 0x0300, 0);
    PutHost16(registration, 2);
    PutHost16(registration, 0);
    PutHost16(registration, 0);
    const std::vector<Bytes> registrations = VoduzoReceived(VODUZO_IPC_OPCODE_REGISTER);
    ASSERT_FALSE(registrations.empty());
    EXPECT_EQ(Hex(WithoutSeqnum(registrations.back())), Hex(registration));

    // The last attempt walked every state; clients saw the states in that
    // order.
    EXPECT_EQ(LoggedAttempt(), StateNames(kWalk));
    EXPECT_TRUE(IsWalk(LastAttempt(LinkStates(client)))) << StateNames(LinkStates(client));

    // Connected, it keeps the connection alive with no-ops.
    const size_t noops = VoduzoReceived(VODUZO_IPC_OPCODE_NULL).size();
    ASSERT_TRUE(client->PumpUntil([&] { return VoduzoReceived(VODUZO_IPC_OPCODE_NULL).size() > noops; }));
    EXPECT_EQ(Hex(WithoutSeqnum(VoduzoReceived(VODUZO_IPC_OPCODE_NULL).back())), Hex(IpcHead(10, 0, 0x0000, 0)));
    StopCleanly();
}

TEST_F(RuvidLinkTest, StartUpWithoutServicesRetriesUntilTheyAppear)
{
    ASSERT_TRUE(StartDaemon());
    RuvipClient* client = WatchingClient();

    // Attempts fail at once (the port is closed) and are retried; each
    // failure is reported to clients again.
    ASSERT_TRUE(client->PumpUntil([&] { return CountInLog("entering state CMM_CONNECTING") >= 3; },
                                  kLinkPatience));
    ASSERT_TRUE(AwaitLinkState(client, kDisconnected));
    const size_t seen = LinkStates(client).size();
    ASSERT_TRUE(AwaitLinkState(client, kDisconnected, seen));
    for (uint16_t state : LinkStates(client))
        EXPECT_TRUE(state == kDisconnected || state == kCmmConnecting) << StateNames(LinkStates(client));
    EXPECT_EQ(CountInLog("entering state CMM_CONNECTED"), 0u);

    // The services come: the next attempt walks every state to the end.
    ASSERT_TRUE(StartServices());
    ASSERT_TRUE(AwaitLinkState(client, kConnected));
    EXPECT_EQ(LoggedAttempt(), StateNames(kWalk));
    EXPECT_TRUE(IsWalk(LastAttempt(LinkStates(client)))) << StateNames(LinkStates(client));
    EXPECT_GE(cmm_.CountReceived(CMMP_OPCODE_SET_CONFIG), 1u);
    EXPECT_GE(VoduzoReceived(VODUZO_IPC_OPCODE_REGISTER).size(), 1u);
    StopCleanly();
}

// ---- Service restarts ----

enum class Service { Cmm, Voduzo };

struct restart_case {
    const char* name;
    Service service;
    // The cmm service reports a configuration change under way, so the link
    // waits in CMM_CONNECTED for a later state.
    bool change_under_way;
};

void PrintTo(const restart_case& c, std::ostream* os)
{
    *os << c.name;
}

class RuvidLinkRestartTest : public RuvidLinkTest, public ::testing::WithParamInterface<restart_case> {};

// A service that goes away takes the link back to DISCONNECTED, also while
// it waits for the cmm service; once the service is back, the link connects
// and registers anew, and clients see each step.
TEST_P(RuvidLinkRestartTest, LinkFallsBackAndReconnects)
{
    const restart_case& c = GetParam();
    if (c.change_under_way) {
        cmm_.State().system_status = CMM_SYSTEM_STATUS_CHANGING;
        cmm_.State().pending_config.num_interfaces = 1;
        cmm_.State().pending_config.interfaces[0] = MakeInterface(L"eth-other", kOtherMac);
    }
    ASSERT_TRUE(StartServices());
    ASSERT_TRUE(StartDaemon());
    RuvipClient* client = WatchingClient();
    ASSERT_TRUE(AwaitLinkState(client, c.change_under_way ? kCmmConnected : kConnected));
    if (c.change_under_way) {
        EXPECT_EQ(LoggedAttempt(), StateNames({kCmmConnecting, kCmmConnected}));
        EXPECT_EQ(cmm_.CountReceived(CMMP_OPCODE_SET_CONFIG), 0u);
    }
    const size_t cmm_connects = cmm_.CountReceived(CMMP_OPCODE_CONNECT);
    const size_t voduzo_connects = VoduzoReceived(VODUZO_IPC_OPCODE_CONNECT).size();
    const size_t seen = LinkStates(client).size();

    if (c.service == Service::Cmm)
        cmm_.Stop();
    else
        voduzo_.Stop();
    ASSERT_TRUE(AwaitLinkState(client, kDisconnected, seen));
    const size_t lost = LinkStates(client).size();
    if (c.change_under_way) {
        cmm_.State().system_status = CMM_SYSTEM_STATUS_READY;
        memset(&cmm_.State().pending_config, 0, sizeof(cmm_.State().pending_config));
    }
    if (c.service == Service::Cmm) {
        ASSERT_TRUE(cmm_.Start(&env_, kCmmPort));
    } else {
        ASSERT_TRUE(voduzo_.Start(kVoduzoPort));
    }
    ASSERT_TRUE(AwaitLinkState(client, kConnected, lost));

    EXPECT_EQ(LoggedAttempt(), StateNames(kWalk));
    EXPECT_TRUE(IsWalk(LastAttempt(LinkStates(client)))) << StateNames(LinkStates(client));
    EXPECT_GT(cmm_.CountReceived(CMMP_OPCODE_CONNECT), cmm_connects);
    EXPECT_GT(VoduzoReceived(VODUZO_IPC_OPCODE_CONNECT).size(), voduzo_connects);
    // The interface is locked again for the new connection.
    EXPECT_EQ(cmm_.LastSystemConfig().lock, 1u);
    ASSERT_EQ(cmm_.State().num_processes, 1u);
    EXPECT_EQ(cmm_.State().processes[0].locking_configuration, 1u);
    StopCleanly();
}

INSTANTIATE_TEST_SUITE_P(Services, RuvidLinkRestartTest,
                         ::testing::Values(restart_case{"cmm_service", Service::Cmm, false},
                                           restart_case{"cmm_service_while_a_change_is_under_way", Service::Cmm,
                                                        true},
                                           restart_case{"control_and_monitoring_service", Service::Voduzo, false}),
                         [](const ::testing::TestParamInfo<restart_case>& info) {
                             return std::string(info.param.name);
                         });

// ---- Clocking status of the local device ----

struct status_step {
    const char* name;
    Bytes body;
    uint16_t servo;
    uint16_t multicast;
    uint16_t unicast;
};

TEST_F(RuvidLinkTest, ClockingStatusMessagesReachClientsAsPtpStatus)
{
    ASSERT_TRUE(StartServices());
    ASSERT_TRUE(StartDaemon());
    RuvipClient* client = WatchingClient();
    ASSERT_TRUE(AwaitLinkState(client, kConnected));

    // Each step changes something, so that each is reported; the values
    // hold from one step to the next.
    const std::vector<status_step> steps = {
        {"clocking_status_one_port", ClockingStatus(3, {9}), 3, 9, 0},
        {"clocking_status_first_port_counts", ClockingStatus(2, {6, 9}), 2, 6, 0},
        {"clocking_status_without_ports_sets_only_the_servo", ClockingStatus(1, {}), 1, 6, 0},
        {"unicast_status_one_port", UnicastClockingStatus({5}), 1, 6, 5},
        {"unicast_status_first_port_counts", UnicastClockingStatus({4, 9}), 1, 6, 4},
    };
    for (const status_step& step : steps) {
        SCOPED_TRACE(step.name);
        client->events.clear();
        ASSERT_TRUE(SendStatus(step.body));
        const bool reported = client->WaitForEvent(RUVI_COMPONENT_TYPE_PTP, [&](ruvi_device* device) {
            const ruvi_ptp* ptp = ruvi_device_get_ptp(device);
            return ptp->servo_state == step.servo && ptp->multicast_port_state == step.multicast &&
                   ptp->unicast_port_state == step.unicast;
        });
        EXPECT_TRUE(reported);
        device_ptr model = ReadPtp(client);
        const ruvi_ptp* ptp = ruvi_device_get_ptp(model.get());
        EXPECT_EQ(ptp->servo_state, step.servo);
        EXPECT_EQ(ptp->multicast_port_state, step.multicast);
        EXPECT_EQ(ptp->unicast_port_state, step.unicast);
    }
    // The link did not notice anything.
    EXPECT_EQ(CurrentLinkState(client), kConnected);
    StopCleanly();
}

// ---- Clocking queries ----

enum class PtpEnabled { Never, InStartupFile, BeforeServices, WhileConnected };

struct query_case {
    const char* name;
    PtpEnabled enabled;
    bool queried;
};

void PrintTo(const query_case& c, std::ostream* os)
{
    *os << c.name;
}

class RuvidLinkQueryTest : public RuvidLinkTest, public ::testing::WithParamInterface<query_case> {};

// Reaching VODUZO_CONNECTED with PTP enabled asks the device for its clocking
// state, once; a configuration change while connected asks nothing.
TEST_P(RuvidLinkQueryTest, ConnectingWithPtpEnabledAsksForTheClockingState)
{
    const query_case& c = GetParam();
    if (c.enabled == PtpEnabled::InStartupFile) {
        device_ptr startup = make_device(daemon_limits());
        ruvi_device_get_ptp(startup.get())->config_flags =
            RUVI_PTP_CONFIG_ENABLED | RUVI_PTP_CONFIG_MULTICAST_PORT_ENABLED;
        ruvi_masks parts[RUVI_NUM_COMPONENTS] = {};
        parts[RUVI_COMPONENT_TYPE_PTP] = RUVI_COMPONENT_INFOS[RUVI_COMPONENT_TYPE_PTP].config;
        WriteModelFile(PresetPath("startup.conf"), startup.get(), InterfaceNamed(kInterface), parts);
    }
    if (c.enabled != PtpEnabled::BeforeServices) {
        ASSERT_TRUE(StartServices());
    }
    ASSERT_TRUE(StartDaemon());
    RuvipClient* client = WatchingClient();
    if (c.enabled == PtpEnabled::BeforeServices) {
        ConfigurePtp(client, RUVI_PTP_CONFIG_ENABLED);
        ASSERT_TRUE(StartServices());
    }
    ASSERT_TRUE(AwaitLinkState(client, kConnected));
    if (c.enabled == PtpEnabled::WhileConnected)
        ConfigurePtp(client, RUVI_PTP_CONFIG_ENABLED);
    // A round trip: whatever the daemon sent before answering is in the
    // service's socket now.
    ComponentBody(client, RUVI_COMPONENT_TYPE_BASE);
    ServeServices();

    std::vector<Bytes> sent = VoduzoReceived(VODUZO_IPC_OPCODE_SEND_MESSAGE);
    if (!c.queried) {
        EXPECT_TRUE(sent.empty()) << sent.size() << " messages sent";
    } else {
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(Hex(WithoutSeqnum(sent[0])), Hex(ExpectedSendMessage(ClockingQuery())));
        EXPECT_EQ(Hex(WithoutSeqnum(sent[1])), Hex(ExpectedSendMessage(UnicastClockingQuery())));

        // A later change of the PTP configuration does not ask again.
        ConfigurePtp(client, RUVI_PTP_CONFIG_ENABLED | RUVI_PTP_CONFIG_PREFERRED);
        ComponentBody(client, RUVI_COMPONENT_TYPE_BASE);
        ServeServices();
        EXPECT_EQ(VoduzoReceived(VODUZO_IPC_OPCODE_SEND_MESSAGE).size(), 2u);

        // The device's answers come back as status messages.
        ASSERT_TRUE(SendStatus(ClockingStatus(3, {9})));
        ASSERT_TRUE(SendStatus(UnicastClockingStatus({6})));
        EXPECT_TRUE(client->WaitForEvent(RUVI_COMPONENT_TYPE_PTP, [](ruvi_device* device) {
            const ruvi_ptp* ptp = ruvi_device_get_ptp(device);
            return ptp->servo_state == 3 && ptp->multicast_port_state == 9 && ptp->unicast_port_state == 6;
        }));
    }
    StopCleanly();
}

INSTANTIATE_TEST_SUITE_P(
    Ptp, RuvidLinkQueryTest,
    ::testing::Values(query_case{"ptp_disabled", PtpEnabled::Never, false},
                      query_case{"enabled_in_the_startup_file", PtpEnabled::InStartupFile, true},
                      query_case{"enabled_before_the_services_appear", PtpEnabled::BeforeServices, true},
                      query_case{"enabled_while_connected", PtpEnabled::WhileConnected, false}),
    [](const ::testing::TestParamInfo<query_case>& info) { return std::string(info.param.name); });

// ---- Malformed datagrams from the services ----

struct malformed_case {
    const char* name;
    Service from;
    Bytes datagram;             // from the control-and-monitoring service
    uint16_t cmm_event_opcode;  // from the cmm service: an event with a garbage body, 0: a raw datagram
};

// Each would set servo 3, multicast 9 or unicast 9 if it were taken.
std::vector<malformed_case> MalformedCases()
{
    const Bytes status = VoduzoMessage(0xFFFF, "Halvorin", ClockingStatus(3, {9}));
    auto voduzo = [](const char* name, Bytes datagram) { return malformed_case{name, Service::Voduzo, datagram, 0}; };
    auto cmm = [](const char* name, uint16_t opcode) { return malformed_case{name, Service::Cmm, {}, opcode}; };
    return {
        voduzo("empty", {}),
        voduzo("shorter_than_a_head", {0x00, 0x12, 0x0a, 0x00, 0x01}),
        voduzo("unknown_major_version", IpcHead(10, 1, 0x0000, 1, 0x2000)),
        voduzo("size_beyond_the_datagram", IpcHead(200, 1, 0x0510, 2)),
        voduzo("size_below_a_head", WithTail(IpcHead(4, 1, 0x0510, 2), 12, 0)),
        voduzo("answer_nobody_asked_for", IpcHead(10, 0x7777, 0x0000, 1)),
        voduzo("request_from_the_service", IpcHead(10, 0x7777, 0x0000, 0)),
        voduzo("unknown_event", IpcHead(10, 0x7777, 0x0999, 2)),
        voduzo("channel_message_without_message", WithTail(IpcHead(16, 0x7001, 0x0510, 2), 6, 0)),
        voduzo("channel_message_cut_inside_the_message_head", Truncated(ChannelMessageEvent(0x7002, 2, 0, status), 30)),
        voduzo("message_size_beyond_the_datagram",
               ChannelMessageEvent(0x7003, 2, 0, VoduzoMessage(0xFFFF, "Halvorin", ClockingStatus(3, {9}), 400))),
        voduzo("message_size_below_its_head",
               ChannelMessageEvent(0x7004, 2, 0, VoduzoMessage(0xFFFF, "Halvorin", ClockingStatus(3, {9}), 10))),
        voduzo("status_body_cut_before_the_servo_state",
               ChannelMessageEvent(0x7005, 2, 0,
                                   VoduzoMessage(0xFFFF, "Halvorin", Truncated(ClockingStatus(3, {9}), 10)))),
        voduzo("unicast_port_count_beyond_the_body",
               ChannelMessageEvent(0x7006, 2, 0,
                                   VoduzoMessage(0xFFFF, "Halvorin", Truncated(UnicastClockingStatus({9, 9}), 16)))),
        voduzo("status_of_another_vendor",
               ChannelMessageEvent(0x7007, 2, 0, VoduzoMessage(0xFFFF, "Otherven", ClockingStatus(3, {9})))),
        voduzo("unknown_message_type", ChannelMessageEvent(0x7008, 2, 0,
                                                           VoduzoMessage(0xFFFF, "Halvorin",
                                                                         {0x06, 0x04, 0x7f, 0x7f, 0, 0, 0, 0}))),
        voduzo("garbage", WithTail({}, 300, 0xA5)),
        cmm("cmm_garbage_datagram", 0),
        cmm("cmm_options_event_of_garbage", CMMP_OPCODE_OPTIONS_EVENT),
        cmm("cmm_state_event_of_garbage", CMMP_OPCODE_STATE_EVENT),
        cmm("cmm_unknown_event", 0x0999),
    };
}

// Neither service can upset the daemon with bad datagrams: it keeps
// answering its clients, its model stays as it was and the link stays up.
TEST_F(RuvidLinkTest, MalformedDatagramsFromTheServicesChangeNothing)
{
    ASSERT_TRUE(StartServices());
    ASSERT_TRUE(StartDaemon());
    RuvipClient* client = WatchingClient();
    ASSERT_TRUE(AwaitLinkState(client, kConnected));
    // A known PTP status to compare against.
    ASSERT_TRUE(SendStatus(ClockingStatus(2, {6})));
    ASSERT_TRUE(SendStatus(UnicastClockingStatus({4})));
    ASSERT_TRUE(client->WaitForEvent(RUVI_COMPONENT_TYPE_PTP, [](ruvi_device* device) {
        return ruvi_device_get_ptp(device)->unicast_port_state == 4;
    }));
    const Bytes base = ComponentBody(client, RUVI_COMPONENT_TYPE_BASE);
    const Bytes ptp = ComponentBody(client, RUVI_COMPONENT_TYPE_PTP);
    ASSERT_FALSE(base.empty());
    ASSERT_FALSE(ptp.empty());

    for (const malformed_case& c : MalformedCases()) {
        SCOPED_TRACE(c.name);
        client->events.clear();
        if (c.from == Service::Voduzo) {
            ASSERT_TRUE(voduzo_.Send(c.datagram));
        } else if (c.cmm_event_opcode == 0) {
            cmm_.SendRawDatagram(Bytes(40, 0xA5));
        } else {
            cmm_.SendRawEvent(c.cmm_event_opcode, Bytes(40, 0xA5));
        }
        // Answered after the datagram was read, and nothing has changed.
        EXPECT_EQ(Hex(ComponentBody(client, RUVI_COMPONENT_TYPE_BASE)), Hex(base));
        EXPECT_EQ(Hex(ComponentBody(client, RUVI_COMPONENT_TYPE_PTP)), Hex(ptp));
        EXPECT_TRUE(client->EventsOf(RUVI_COMPONENT_TYPE_BASE).empty());
        EXPECT_TRUE(client->EventsOf(RUVI_COMPONENT_TYPE_PTP).empty());
        ASSERT_TRUE(daemon_->Running()) << daemon_->Output();
    }

    // The link is still alive: two more no-ops go out and the link reports
    // no change.
    client->events.clear();
    const size_t noops = VoduzoReceived(VODUZO_IPC_OPCODE_NULL).size();
    ASSERT_TRUE(client->PumpUntil([&] { return VoduzoReceived(VODUZO_IPC_OPCODE_NULL).size() >= noops + 2; }));
    EXPECT_TRUE(client->EventsOf(RUVI_COMPONENT_TYPE_BASE).empty()) << StateNames(LinkStates(client));
    EXPECT_EQ(Hex(ComponentBody(client, RUVI_COMPONENT_TYPE_BASE)), Hex(base));
    EXPECT_EQ(CurrentLinkState(client), kConnected);
    StopCleanly();
}

// The inodes of the process's sockets, from its descriptors.
std::set<std::string> SocketInodes(pid_t pid)
{
    std::set<std::string> inodes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.starts_with("socket:[") && target.ends_with("]"))
            inodes.insert(target.substr(8, target.size() - 9));
    }
    return inodes;
}

// Whether the process has read everything its UDP sockets were sent.
bool AllReadBy(pid_t pid)
{
    const std::set<std::string> inodes = SocketInodes(pid);
    return std::ranges::all_of(UdpSockets(), [&inodes](const udp_socket_row& row) {
        return inodes.count(row.inode) == 0 || row.receive_queue == 0;
    });
}

// A cmm service that changes its state with every datagram makes one event
// of the daemon's link each: the link's line for it stays within the limit
// at the daemon's most talkative level, and what it held back is counted.
TEST_F(RuvidLinkTest, ACmmServiceChangingItsStateWithEveryDatagramLeavesTheLimitsLines)
{
    ASSERT_TRUE(StartServices());
    ASSERT_TRUE(StartDaemon({"-ll=verbose"}));
    RuvipClient* client = WatchingClient();
    ASSERT_TRUE(AwaitLinkState(client, kConnected));

    // The device name is the one part of the state the link does not act on.
    constexpr size_t kEvents = 100;
    for (size_t i = 0; i < kEvents; ++i) {
        snprintf(cmm_.State().zerva_device_name, sizeof(cmm_.State().zerva_device_name), "dev%zu", i + 1);
        cmm_.SendStateEvent();
    }
    // Every event was read, and handled before the request is answered: the
    // daemon runs one thread.
    ASSERT_TRUE(client->PumpUntil([&] { return AllReadBy(daemon_->pid()); }));
    received_message response;
    ASSERT_TRUE(client->Get(RUVI_COMPONENT_TYPE_BASE, &response));
    EXPECT_EQ(CurrentLinkState(client), kConnected);
    StopCleanly(SIGINT);

    const statement_lines lines = LinesOf(LogText(), "ruvid_voduzo_handle_cmm_event: starting");
    EXPECT_LE(lines.written, 10 * (lines.count_lines + 1));
    EXPECT_GE(lines.count_lines, 1u);
    // The link's own events (its connection) pass the statement too.
    EXPECT_GE(lines.written + lines.counted, kEvents);
}

// ---- A flood of the metering port ----

// The UDP ports the process has bound to 0.0.0.0 in this namespace, by the
// socket inodes among its descriptors.
std::set<uint16_t> PortsBoundToAny(pid_t pid)
{
    const std::set<std::string> inodes = SocketInodes(pid);
    std::set<uint16_t> ports;
    for (const udp_socket_row& row : UdpSockets()) {
        if (row.local_address == 0 && inodes.count(row.inode) != 0)
            ports.insert(row.local_port);
    }
    return ports;
}

// The other host's flood outlasts the daemon's slowest proof of serving,
// on a busy machine too; these bound each half of it.
constexpr uint64_t kFloodMaxDatagrams = 200000000;
constexpr std::chrono::seconds kFloodMaxTime{240};

// The voduzo client's metering channel is a socket on 0.0.0.0 that any host
// can reach. A host flooding it from the daemon's network keeps the daemon
// from nothing: requests are answered and the link's keep-alives go on while
// the flood lasts, the daemon reads the flood to its end, and its log holds at
// most the limit's lines of each statement the datagrams pass, however many
// datagrams there were. The service speaks on every pump, so that whatever
// reads the metering socket when the service speaks gets its chance.
TEST_F(RuvidLinkTest, AFloodOfTheMeteringPortFromAnotherHostKeepsTheDaemonServingAndItsLogSmall)
{
    // The service's audio network is the daemon's interface, so that metering
    // arriving there goes through the whole channel.
    voduzo_network& network = voduzo_.config.networks.networks[0];
    network.interface_index = InterfaceIndex(kInterface);
    hal_inet_aton("10.9.0.10", &network.address);
    hal_inet_aton("255.255.255.0", &network.netmask);
    ASSERT_TRUE(StartServices());
    ASSERT_TRUE(StartDaemon());
    RuvipClient* client = WatchingClient();
    ASSERT_TRUE(AwaitLinkState(client, kConnected));
    std::set<uint16_t> ports = PortsBoundToAny(daemon_->pid());
    ports.erase(kRequestPort);
    ASSERT_EQ(ports.size(), 1u) << "the metering channel's port among the daemon's";
    const uint16_t metering_port = *ports.begin();

    // The other host, at the far end of the daemon's veth pair.
    PeerNamespace far;
    ASSERT_TRUE(far.Create());
    ASSERT_TRUE(far.TakeInterface("rv1"));
    ASSERT_TRUE(far.Run({"ip", "address", "add", "10.9.0.20/24", "dev", "rv1"}));
    ASSERT_TRUE(far.Run({"ip", "link", "set", "rv1", "up"}));
    const int flood_socket = far.Socket(SOCK_DGRAM);
    ASSERT_GE(flood_socket, 0) << strerror(errno);
    // Closed after the floods below, which send from it.
    const std::unique_ptr<const int, void (*)(const int*)> close_flood_socket(&flood_socket,
                                                                             [](const int* fd) { ::close(*fd); });

    Bytes unchanged_name = IpcHead(42, 0, 0x0501, 2);
    PutText(unchanged_name, voduzo_.config.device_name.c_str(), voduzo_.config.device_name.size());
    PutZeros(unchanged_name, 42 - unchanged_name.size());
    client->SetIdle([&] {
        ServeServices();
        voduzo_.Send(unchanged_name);
    });
    const size_t noops = VoduzoReceived(VODUZO_IPC_OPCODE_NULL).size();
    // Half of the flood voduzo messages, each new to the receiver by its
    // sequence number, the other half too short to be one.
    const Bytes peer = {0x02, 0x66, 0x00, 0xff, 0xfe, 0x00, 0x00, 0x07};
    datagram_flood::DatagramFlood messages(
        flood_socket, VoduzoMessage(0x0101, "Halvorin", {0x00, 0x01, 0x02, 0x03}, 0, 0, 0x4242, peer),
        [](uint8_t* message, uint64_t index) {
            const uint16_t seqnum = static_cast<uint16_t>(index);
            message[4] = static_cast<uint8_t>(seqnum >> 8);
            message[5] = static_cast<uint8_t>(seqnum);
        });
    datagram_flood::DatagramFlood junk(flood_socket, {0xde, 0xad, 0xbe, 0xef});
    in_addr daemon_address{};
    ASSERT_EQ(inet_pton(AF_INET, "10.9.0.10", &daemon_address), 1);
    for (datagram_flood::DatagramFlood* half : {&messages, &junk}) {
        half->SetLimits(kFloodMaxDatagrams, kFloodMaxTime);
        half->Start(daemon_address.s_addr, metering_port, 1);
    }
    auto flood_sent = [&] { return messages.Sent() + junk.Sent(); };
    // False once either half has ended by itself: nothing seen after that
    // happened during the flood.
    auto flood_running = [&] { return messages.Running() && junk.Running(); };
    constexpr uint64_t kUnderWay = 100000;
    ASSERT_TRUE(client->PumpUntil([&] { return flood_sent() >= kUnderWay || !flood_running(); }));
    ASSERT_TRUE(flood_running());

    // During the flood: a request is answered, and a keep-alive goes out and
    // is answered, so the link stays connected.
    received_message response;
    ASSERT_TRUE(client->Get(RUVI_COMPONENT_TYPE_BASE, &response)) << flood_sent() << " datagrams sent";
    EXPECT_EQ(response.status, ZGCP2_SC_RESPONSE);
    EXPECT_TRUE(client->PumpUntil([&] { return VoduzoReceived(VODUZO_IPC_OPCODE_NULL).size() > noops + 1; },
                                  kLinkPatience));
    EXPECT_EQ(CurrentLinkState(client), kConnected);
    EXPECT_TRUE(flood_running()) << "the flood ended before the daemon was seen serving";
    messages.Stop();
    junk.Stop();
    const uint64_t sent = flood_sent();

    // Everything queued is read, and the daemon still answers.
    EXPECT_TRUE(client->PumpUntil([&] { return ReceiveQueuesEmpty(metering_port); }));
    EXPECT_EQ(CurrentLinkState(client), kConnected);
    client->SetIdle([this] { ServeServices(); });
    StopCleanly(SIGINT);

    const std::string log = LogText();
    struct statement {
        const char* text;
        bool flooded;  // every datagram of one half passes it
    };
    const statement statements[] = {
        {"got message", true},                   // voduzo_channel_process's record: blank, dashes, the line
        {"): got a message (length=", true},
        {"): finished (new message)", true},
        {"): dropping malformed message (length=4)", true},
        {"): finished (duplicate message)", false},
    };
    for (const statement& s : statements) {
        SCOPED_TRACE(s.text);
        const statement_lines lines = LinesOf(log, s.text);
        // At most the limit's lines in each window, and every window that held
        // lines back says so once, in the next window or at the exit.
        EXPECT_LE(lines.written, 10 * (lines.count_lines + 1)) << sent << " datagrams sent";
        if (s.flooded) {
            EXPECT_GE(lines.written, 1u);
            EXPECT_GE(lines.count_lines, 1u);
        }
    }
    // The records' separators are no more than their records.
    const statement_lines separators = LinesOf(log, "-------------------------------------------------------");
    EXPECT_LE(separators.written, LinesOf(log, "got message").written);
}

// ---- Shutdown ----

TEST_F(RuvidLinkTest, ShutdownWithTheLinkUpTellsBothServices)
{
    ASSERT_TRUE(StartServices());
    ASSERT_TRUE(StartDaemon());
    RuvipClient* client = WatchingClient();
    ASSERT_TRUE(AwaitLinkState(client, kConnected));
    ASSERT_EQ(cmm_.State().num_processes, 1u);
    // Earlier failed attempts (on a busy machine) said goodbye too.
    const size_t cmm_disconnects = cmm_.CountReceived(CMMP_OPCODE_DISCONNECT);
    const size_t voduzo_disconnects = VoduzoReceived(VODUZO_IPC_OPCODE_DISCONNECT).size();

    StopCleanly(SIGTERM);

    // The goodbyes wait in the services' sockets.
    ASSERT_TRUE(ServeUntil([&] {
        return cmm_.CountReceived(CMMP_OPCODE_DISCONNECT) == cmm_disconnects + 1 &&
               VoduzoReceived(VODUZO_IPC_OPCODE_DISCONNECT).size() == voduzo_disconnects + 1;
    }));
    EXPECT_EQ(Hex(WithoutSeqnum(VoduzoReceived(VODUZO_IPC_OPCODE_DISCONNECT).back())), Hex(IpcHead(10, 0, 0x0101, 0)));
    // The cmm service no longer counts the daemon among its processes, so
    // its lock on the interface is gone.
    EXPECT_EQ(cmm_.State().num_processes, 0u);
    const std::string log = LogText();
    EXPECT_NE(log.find("exiting"), std::string::npos) << log;
}

}  // namespace
}  // namespace ruvi_test
