// The request server as its clients see it: Connect and the initial events,
// component requests and their responses, the change events to the other
// clients, refused requests, remote access and the administrative requests.
#include <algorithm>
#include <string>
#include <vector>

#include "ruvi_xml.h"
#include "ruvid_platform_internal.h"
#include "ruvip.h"
#include "test_ruvid_core_support.h"
#include "zgcp2_message.h"

namespace ruvi_test {
namespace {

// The daemon's identity in its heads: rv0's MAC 02:11:22:33:44:55 with FF FE
// in the middle, instance 0.
const std::vector<uint8_t> kServerDeviceId = {0x02, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55};

// Encodes a body whose root is an array of 16-bit slots: a count word, then the slots, with the
// high byte first throughout. Slots {1, 200} become 00 02 00 01 00 C8. The count is that of the
// slots, not of bytes, so a body takes 2 + 2 * n bytes.
std::vector<uint8_t> array16(const std::vector<uint16_t>& slots)
{
    std::vector<uint8_t> bytes;
    bytes.push_back(static_cast<uint8_t>(slots.size() >> 8));
    bytes.push_back(static_cast<uint8_t>(slots.size() & 0xFF));
    for (uint16_t slot : slots) {
        bytes.push_back(static_cast<uint8_t>(slot >> 8));
        bytes.push_back(static_cast<uint8_t>(slot & 0xFF));
    }
    return bytes;
}

// An IGMP body: the five common slots, version, rate and daemon status.
std::vector<uint8_t> igmp_body(uint16_t configs, uint16_t flags, uint16_t fields, uint16_t version, uint16_t rate,
                               uint16_t daemon_status)
{
    return array16({configs, flags, 0, 0, fields, version, rate, daemon_status});
}

// The host calls of the requests, without the memory poll of the timer.
std::vector<ScriptCall> calls_without_polling(const HostScriptHarness& host)
{
    // The memory poll runs on a timer, so its calls may land between two requests. Dropping them
    // lets a test compare the remaining calls exactly, or expect none.
    std::vector<ScriptCall> calls;
    for (const ScriptCall& call : host.Calls())
        if (call.name != "scripts/get-memory.sh")
            calls.push_back(call);
    return calls;
}

// Keeps the order of arrival and any repeats. Comparing the result with a list of one opcode
// therefore checks the component and also that it was announced just once.
std::vector<uint16_t> opcodes_of(const std::deque<datagram>& messages)
{
    std::vector<uint16_t> opcodes;
    for (const datagram& message : messages)
        opcodes.push_back(message.opcode);
    return opcodes;
}

// A valid DHCP service for rv0's network.
void fill_dhcp(ruvi_dhcp* dhcp, const char* range_end)
{
    dhcp->config_flags = RUVI_DHCP_CONFIG_ENABLED;
    dhcp->redundancy_mode = RUVI_REDUNDANCY_MODE_NONE;
    dhcp->local_port = 67;
    dhcp->subnet = ip("10.9.0.0");
    dhcp->netmask = ip("255.255.255.0");
    dhcp->dns_server = ip("10.9.0.2");
    dhcp->gateway = ip("10.9.0.1");
    dhcp->range_start = ip("10.9.0.100");
    dhcp->range_end = ip(range_end);
}

std::vector<uint8_t> dhcp_request(const char* range_end)
{
    device_ptr request = make_device(daemon_limits());
    fill_dhcp(ruvi_device_get_dhcp(request.get()), range_end);
    ruvi_component_data data;
    ruvi_component_data_init_device(&data, RUVI_COMPONENT_TYPE_DHCP, request.get());
    // The request names the configuration parts alone. Naming a status part, such as the daemon
    // status, would have the whole request refused.
    data.masks = RUVI_COMPONENT_INFOS[RUVI_COMPONENT_TYPE_DHCP].config;
    return component_body(&data);
}

// Builds a BASE request from a fresh device. The masks say what the request asks for: configs
// names the flags to set, config_flags gives their values, and fields names the fields. The host
// name is always encoded, but it counts as requested when fields holds RUVI_BASE_FIELD_HOST_NAME;
// callers that switch a flag alone pass fields 0 and an empty name.
std::vector<uint8_t> base_request(uint16_t configs, uint16_t config_flags, uint16_t fields, const char* host_name)
{
    device_ptr request = make_device(daemon_limits());
    ruvi_base* base = ruvi_device_get_base(request.get());
    base->config_flags = config_flags;
    snprintf(base->host_name, sizeof(base->host_name), "%s", host_name);
    ruvi_component_data data;
    ruvi_component_data_init_device(&data, RUVI_COMPONENT_TYPE_BASE, request.get());
    data.masks = {configs, 0, fields};
    return component_body(&data);
}

// Components stay active here, so a configuration change runs its scripts and host_ records the
// calls. Tests that check script calls or a daemon status need this fixture rather than the quiet
// one.
class ServerTest : public DaemonTest {};

// For requests whose handling never reaches the host.
class QuietServerTest : public DaemonTest {
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        // Done in SetUp because the test bodies start the daemon themselves; the passive settings
        // have to be in place before StartDaemon.
        MakeAllPassive();
    }
};

// ---- Connect ----

TEST_F(ServerTest, ConnectIsAnsweredWithTheLimitsThenEveryComponentAsEvents)
{
    // A fatal failure inside a helper ends the helper but not its caller. The macro stops the test
    // here when the daemon did not start.
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    ruvip_test_client* client = NewClient();
    uint16_t seqnum = client->Send(RUVIP_OPCODE_CONNECT, {});
    // The loop must keep running the daemon and polling the client, as both live in this one
    // thread. It waits for at least the full number of events; Settle then gives surplus ones time
    // to arrive, so that the exact count below would notice them.
    ASSERT_TRUE(RunUntil([&] {
        client->Poll();
        return client->events.size() >= RUVI_NUM_COMPONENTS;
    }));
    Settle();

    // The length of 48 is the 20-byte head plus the 28 bytes of the body: count word, fill, and
    // six elements of 4 bytes.
    std::vector<uint8_t> expected = head_bytes(0x1100, 48, seqnum, 0x0001, 1, 0, kServerDeviceId);
    // Six 32-bit elements after the count word and two fill bytes: flags 0,
    // 8 components, 102 devices of 3 addresses, IGMP 1 to 1024, 40
    // subdomains, the host's 1048576 KB and version 1.4.2.
    const std::vector<uint8_t> body = {0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x66,
                                       0x00, 0x03, 0x00, 0x01, 0x04, 0x00, 0x00, 0x28, 0x00, 0x00,
                                       0x00, 0x10, 0x00, 0x00, 0x01, 0x04, 0x00, 0x02};
    expected.insert(expected.end(), body.begin(), body.end());
    ASSERT_EQ(1u, client->responses.size());
    EXPECT_EQ(expected, client->responses.front().bytes);

    ASSERT_EQ(RUVI_NUM_COMPONENTS, client->events.size());
    for (uint16_t i = 0; i < RUVI_NUM_COMPONENTS; ++i) {
        const datagram& event = client->events[i];
        SCOPED_TRACE(::testing::PrintToString(event));
        EXPECT_EQ(0x1100, event.version);
        // Component opcodes lie 0x10 apart and start at 0x0110, so IGMP at 0x0150 is component 4.
        // The initial events must come in component order.
        EXPECT_EQ(0x0110 + 0x10 * i, event.opcode);
        EXPECT_EQ(ZGCP2_SC_EVENT, event.status);
        // Events carry their own sequence, which starts at 0 with the first event after the
        // connect and does not continue the number of the request.
        EXPECT_EQ(i, event.seqnum);
        EXPECT_EQ(kServerDeviceId, event.device_id);
        ruvi_masks masks{};
        // Decoding goes into a fresh device, so a part that the event leaves out keeps its initial
        // value and cannot be mistaken for the model's. The masks are checked as well, since a
        // part whose initial value happens to equal the model's would pass the comparison alone.
        device_ptr decoded = make_device(daemon_limits());
        ASSERT_TRUE(decode_component(event, decoded.get(), &masks));
        const ruvi_masks& all = RUVI_COMPONENT_INFOS[i].all;
        EXPECT_EQ(all.configs, masks.configs);
        EXPECT_EQ(all.statuses, masks.statuses);
        EXPECT_EQ(all.fields, masks.fields);
        EXPECT_EQ(1, ruvi_component_ptr_equals(i, slot(decoded, i), ruvi_device_get_component_slot(model(), i)));
    }
    EXPECT_EQ(1u, ruvid_server_num_clients(server()));
}

TEST_F(QuietServerTest, ConnectWithAnOldVersionIsRefusedByVersion)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    ruvip_test_client* client = NewClient();
    // The last argument replaces the protocol version of the head, which is otherwise 0x1100. The
    // refusal is still a proper response with the request's sequence number, so the client can
    // match it, but no client slot is taken.
    uint16_t seqnum = client->Send(RUVIP_OPCODE_CONNECT, {}, 0x0100);
    ASSERT_TRUE(RunUntil([&] {
        client->Poll();
        return !client->responses.empty();
    }));
    EXPECT_EQ(seqnum, client->responses.front().seqnum);
    EXPECT_EQ(ZGCP2_SC_VERSION_MAJOR_TOO_OLD, client->responses.front().status);
    EXPECT_EQ(0u, ruvid_server_num_clients(server()));
}

TEST_F(QuietServerTest, DisconnectFreesTheClientsSlot)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    ruvip_test_client* client = Connected();
    ASSERT_EQ(1u, ruvid_server_num_clients(server()));
    datagram response;
    ASSERT_TRUE(Exchange(client, RUVIP_OPCODE_DISCONNECT, {}, &response));
    EXPECT_EQ(ZGCP2_SC_RESPONSE, response.status);
    EXPECT_EQ(0u, ruvid_server_num_clients(server()));

    // A later change reaches nobody.
    ASSERT_TRUE(Exchange(NewClient("127.0.0.1", 9), RUVIP_OPCODE_CONNECT, {}, &response));
    Settle();
    // Connected hands back a client whose initial events are already consumed, so this queue would
    // hold only what was sent after the disconnect.
    EXPECT_TRUE(client->events.empty());
}

TEST_F(QuietServerTest, KeepAliveIsAnsweredWithAnEmptyResponse)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    ruvip_test_client* client = Connected();
    datagram response;
    ASSERT_TRUE(Exchange(client, RUVIP_OPCODE_NULL, {}, &response));
    // The whole datagram is compared: 20 bytes are the head alone, so a stray body or a wrong
    // length would show.
    EXPECT_EQ(head_bytes(0x1100, 20, response.seqnum, 0x0000, 1, 0, kServerDeviceId), response.bytes);
}

// ---- Component requests ----

TEST_F(ServerTest, ComponentRequestIsAnsweredWithTheResultingComponent)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    ruvip_test_client* client = Connected();
    // Starting the daemon may have run scripts too. Clearing here leaves the calls that the
    // request causes.
    host_.ClearCalls();
    datagram response;
    // Enable IGMP version 3 at rate 200.
    ASSERT_TRUE(Exchange(client, RUVIP_OPCODE_IGMP, igmp_body(0x0001, 0x0001, 0x0003, 3, 200, 0), &response));

    // The whole component with every part selected, the service running.
    std::vector<uint8_t> expected = head_bytes(0x1100, 38, response.seqnum, 0x0150, 1, 0, kServerDeviceId);
    // The request named fields 0x0003, version and rate. The response has 0x0007, because bit
    // 0x0004 adds the daemon status, which the daemon fills in itself. The length of 38 is the
    // 20-byte head, the count word and eight 2-byte slots.
    std::vector<uint8_t> body = igmp_body(0x0001, 0x0001, 0x0007, 3, 200, RUVI_DAEMON_STATUS_RUNNING);
    expected.insert(expected.end(), body.begin(), body.end());
    EXPECT_EQ(expected, response.bytes);

    // Version and rate reach the script as decimal text, after the configuration directory and the
    // interface name. The exact list also shows that the file is generated once, not once for each
    // changed field.
    EXPECT_EQ(host_.CallsOf("scripts/igmp-generate.sh"),
              std::vector<ScriptCall>{Call("scripts/igmp-generate.sh", {host_.config_dir(), "rv0", "3", "200"})});
    EXPECT_EQ(host_.CallsOf("start_daemon.sh"),
              std::vector<ScriptCall>{Call("start_daemon.sh", {"igmp", host_.config_dir()})});

    // The running file holds the new configuration.
    FILE* stream = fopen(PresetPath("running.conf").c_str(), "re");
    ASSERT_NE(nullptr, stream);
    // Starts as null so that a failed load is caught below. The load itself is checked with
    // EXPECT, not ASSERT, so that fclose still runs after a failure.
    ruvi_device* saved = nullptr;
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvi_device_new_from_file(stream, &saved));
    fclose(stream);
    ASSERT_NE(nullptr, saved);
    EXPECT_EQ(1, ruvi_igmp_is_enabled(ruvi_device_get_igmp(saved)));
    EXPECT_EQ(3, ruvi_igmp_get_version(ruvi_device_get_igmp(saved)));
    EXPECT_EQ(200, ruvi_igmp_get_rate(ruvi_device_get_igmp(saved)));
    // The loader hands over a raw pointer that no device_ptr owns, so it is deleted by hand.
    ruvi_device_delete(saved);
}

// A rate outside 1 to 1024 is moved to the nearer limit rather than refused: 2000 is stored as
// 1024 and 0 as 1, while 500 stays. The response is a success that carries the stored rate, so a
// client must read the rate back instead of assuming its own.
TEST_F(ServerTest, RequestedRatesAreKeptWithinTheLimits)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    ruvip_test_client* client = Connected();
    struct rate_case {
        uint16_t requested;
        uint16_t stored;
    };
    for (rate_case c : {rate_case{2000, 1024}, rate_case{0, 1}, rate_case{500, 500}}) {
        SCOPED_TRACE(c.requested);
        datagram response;
        // Fields 0x0002 names the rate alone. The version of 0 in the body is thus not requested
        // and does not matter, although it would be no valid version.
        ASSERT_TRUE(Exchange(client, RUVIP_OPCODE_IGMP, igmp_body(0, 0, 0x0002, 0, c.requested, 0), &response));
        EXPECT_EQ(ZGCP2_SC_RESPONSE, response.status);
        device_ptr decoded = make_device(daemon_limits());
        ASSERT_TRUE(decode_component(response, decoded.get(), nullptr));
        EXPECT_EQ(c.stored, ruvi_device_get_igmp(decoded.get())->rate);
        EXPECT_EQ(c.stored, ruvi_device_get_igmp(model())->rate);
    }
}

// Enabling DHCP gives two changes: the configuration, which the requester already learns from its
// response, and the daemon status that follows from starting the service. The first is announced
// to the other clients, the second to the requester too.
TEST_F(ServerTest, ChangeReachesOtherClientsAndTheCausedStatusReachesEveryone)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    ruvip_test_client* requester = Connected("127.0.0.1", 1);
    ruvip_test_client* other = Connected("127.0.0.1", 2);
    datagram response;
    ASSERT_TRUE(Exchange(requester, RUVIP_OPCODE_DHCP, dhcp_request("10.9.0.200"), &response));
    EXPECT_EQ(ZGCP2_SC_RESPONSE, response.status);
    device_ptr decoded = make_device(daemon_limits());
    ASSERT_TRUE(decode_component(response, decoded.get(), nullptr));
    EXPECT_EQ(ip("10.9.0.200"), ruvi_device_get_dhcp(decoded.get())->range_end);
    EXPECT_EQ(RUVI_DAEMON_STATUS_RUNNING, ruvi_device_get_dhcp(decoded.get())->daemon_status);
    // Events go out after the response, so the loop has to run on before the queues can be judged.
    Settle();

    // The other client learns the change once; the requester, which has its
    // response, gets the one event of the status the change caused.
    EXPECT_EQ(opcodes_of(other->events), std::vector<uint16_t>{RUVIP_OPCODE_DHCP});
    EXPECT_EQ(opcodes_of(requester->events), std::vector<uint16_t>{RUVIP_OPCODE_DHCP});
    // Both events must show the final state, with the new range and the running service together.
    // An event built before the service started would still hold the old status.
    for (ruvip_test_client* client : {requester, other}) {
        ASSERT_FALSE(client->events.empty());
        device_ptr event = make_device(daemon_limits());
        ASSERT_TRUE(decode_component(client->events.front(), event.get(), nullptr));
        EXPECT_EQ(ip("10.9.0.200"), ruvi_device_get_dhcp(event.get())->range_end);
        EXPECT_EQ(RUVI_DAEMON_STATUS_RUNNING, ruvi_device_get_dhcp(event.get())->daemon_status);
    }

    // A change without a status change reaches only the other client.
    requester->events.clear();
    other->events.clear();
    // IGMP is disabled at this point, so a new rate starts or stops no service and the daemon
    // status stays as it was. That leaves the configuration change alone, which the requester is
    // not told about a second time.
    ASSERT_TRUE(Exchange(requester, RUVIP_OPCODE_IGMP, igmp_body(0, 0, 0x0002, 0, 300, 0), &response));
    Settle();
    EXPECT_TRUE(requester->events.empty());
    EXPECT_EQ(opcodes_of(other->events), std::vector<uint16_t>{RUVIP_OPCODE_IGMP});
}

TEST_F(ServerTest, RequestEqualToTheModelSendsNoEvents)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    ruvip_test_client* requester = Connected("127.0.0.1", 1);
    ruvip_test_client* other = Connected("127.0.0.1", 2);
    datagram response;
    // Version 2 and rate 120 are the values the model starts with. The request names both fields
    // and is answered as a success, but a part that is named without differing counts as no
    // change.
    ASSERT_TRUE(Exchange(requester, RUVIP_OPCODE_IGMP, igmp_body(0, 0, 0x0003, 2, 120, 0), &response));
    EXPECT_EQ(ZGCP2_SC_RESPONSE, response.status);
    Settle();
    EXPECT_TRUE(other->events.empty());
    EXPECT_TRUE(requester->events.empty());
}

// A request that names no part of its component (a GET), for every component
// but STATS (whose request refreshes the statistics): answered with the
// model's component, which stays as it was; nobody hears of it and the host
// is not touched.
TEST_F(ServerTest, GetAnswersTheComponentAndChangesNothing)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    ruvip_test_client* requester = Connected("127.0.0.1", 1);
    ruvip_test_client* other = Connected("127.0.0.1", 2);
    datagram response;
    // A model that differs from a fresh one, so that a cleared answer shows.
    ASSERT_TRUE(Exchange(requester, RUVIP_OPCODE_BASE, base_request(0, 0, RUVI_BASE_FIELD_HOST_NAME, "getter"),
                         &response));
    ASSERT_TRUE(Exchange(requester, RUVIP_OPCODE_IGMP, igmp_body(0, 0, 0x0002, 0, 300, 0), &response));
    Settle();
    requester->events.clear();
    other->events.clear();
    host_.ClearCalls();
    // STATS is the last component type, so stopping before it covers the others.
    for (ruvi_component_type_t type = 0; type < RUVI_COMPONENT_TYPE_STATS; ++type) {
        SCOPED_TRACE(ruvi_component_type_to_string(type));
        const ruvi_limits* limits = ruvi_device_get_limits(model());
        // A copy of the component is taken before the request, because the model itself may be
        // changed by it. Comparing the answer with the model would not be enough: if both were
        // cleared they would still agree.
        device_ptr before = make_device(daemon_limits());
        ruvi_component_ptr_copy(type, ruvi_device_get_component_slot(before.get(), type),
                                ruvi_device_get_component_slot(model(), type), limits);
        // The request is encoded from a fresh device, so its values differ from the model's host
        // name and rate. With empty masks they must be ignored; if they were taken, "getter" and
        // 300 would be lost.
        device_ptr empty = make_device(daemon_limits());
        ruvi_component_data get;
        ruvi_component_data_init_device(&get, type, empty.get());
        ASSERT_TRUE(Exchange(requester, ruvip_component_to_opcode(type), component_body(&get), &response));
        EXPECT_EQ(ZGCP2_SC_RESPONSE, response.status);
        device_ptr decoded = make_device(daemon_limits());
        ASSERT_TRUE(decode_component(response, decoded.get(), nullptr));
        EXPECT_NE(0, ruvi_component_ptr_equals(type, ruvi_device_get_component_slot(decoded.get(), type),
                                               ruvi_device_get_component_slot(model(), type)));
        EXPECT_NE(0, ruvi_component_ptr_equals(type, ruvi_device_get_component_slot(before.get(), type),
                                               ruvi_device_get_component_slot(model(), type)));
    }
    EXPECT_EQ(std::string("getter"), ruvi_device_get_base(model())->host_name);
    EXPECT_EQ(300, ruvi_device_get_igmp(model())->rate);
    // A wrongly queued event would be sent later than the responses, so the loop runs on before
    // the queues are checked.
    Settle();
    EXPECT_TRUE(requester->events.empty());
    EXPECT_TRUE(other->events.empty());
    EXPECT_TRUE(calls_without_polling(host_).empty());
}

// The memory poll's script runs beside the request loop: while it is slow,
// requests are still answered, and its output is taken when it comes.
TEST_F(ServerTest, SlowMemoryPollHoldsUpNoRequest)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    ruvip_test_client* client = Connected();
    // 1048576 KB in all (the harness's MAX): 10000 free is above the threshold
    // of use, so the result shows in STATS.
    host_.SetOutput("scripts/get-memory.sh", "10000\n", "FREE");
    // The script keeps its output back for a second, which is the time in which the requests below
    // have to be answered.
    host_.SetSleep("scripts/get-memory.sh", 1, "FREE");
    // Waits until the poll has really been started. Requests sent before that would be answered
    // even by a daemon that blocks on its scripts.
    ASSERT_TRUE(RunUntil([] { return ruvid_platform_commands_running() > 0; }));
    for (int i = 0; i < 3; ++i) {
        datagram response;
        ASSERT_TRUE(Exchange(client, RUVIP_OPCODE_NULL, {}, &response));
        EXPECT_EQ(ZGCP2_SC_RESPONSE, response.status);
    }
    // Answered while the script still sleeps.
    EXPECT_GT(ruvid_platform_commands_running(), 0u);
    // The use is the total less what is free: 1048576 - 10000 = 1038576 KB.
    EXPECT_TRUE(RunUntil([this] { return ruvi_device_get_stats(model())->memory_used_kb == 1038576; }));
    EXPECT_TRUE(ruvi_stats_is_over_memory_threshold(ruvi_device_get_stats(model())) != 0);
}

TEST_F(ServerTest, EventCarriesTheLatestContentOnce)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    ruvip_test_client* client = Connected();
    device_ptr request = make_device(daemon_limits());
    ruvi_component_data data;
    ruvi_component_data_init_device(&data, RUVI_COMPONENT_TYPE_IGMP, request.get());
    data.masks = {0, 0, RUVI_IGMP_FIELD_RATE};
    // Both changes go straight into the core, with no pass of the request loop between them. The
    // server therefore has no chance to send the first one, and must merge the two into a single
    // event that reads the model when it is sent: 160, not 150.
    for (uint16_t rate : {150, 160}) {
        ruvi_device_get_igmp(request.get())->rate = rate;
        ASSERT_EQ(HAL_ERROR_SUCCESS, ruvid_core_set_component_config(core_, &data, nullptr));
    }
    Settle();
    ASSERT_EQ(opcodes_of(client->events), std::vector<uint16_t>{RUVIP_OPCODE_IGMP});
    device_ptr decoded = make_device(daemon_limits());
    ASSERT_TRUE(decode_component(client->events.front(), decoded.get(), nullptr));
    EXPECT_EQ(160, ruvi_device_get_igmp(decoded.get())->rate);
}

TEST_F(ServerTest, StatsRequestCarriesRefreshedStatistics)
{
    // Set before the daemon starts, so that a run of the script during the start gives the same
    // figures.
    host_.SetOutput("scripts/get-stats.sh", "0.5 38.0 7200 3 4\n");
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    ruvip_test_client* client = Connected();
    ruvip_test_client* other = Connected("127.0.0.1", 2);
    datagram response;
    device_ptr request = make_device(daemon_limits());
    ruvi_component_data data;
    ruvi_component_data_init_device(&data, RUVI_COMPONENT_TYPE_STATS, request.get());
    // The request names no part, yet it is not a plain read: it makes the daemon run the
    // statistics script, and the response waits for the new figures.
    ASSERT_TRUE(Exchange(client, RUVIP_OPCODE_STATS, component_body(&data), &response));
    EXPECT_EQ(ZGCP2_SC_RESPONSE, response.status);
    device_ptr decoded = make_device(daemon_limits());
    ASSERT_TRUE(decode_component(response, decoded.get(), nullptr));
    const ruvi_stats* stats = ruvi_device_get_stats(decoded.get());
    // The script gives the load as a fraction and the model holds it in percent, so 0.5 becomes
    // 50. The temperature 38.0 is stored as 38.
    EXPECT_EQ(50, stats->device_cpu_load);
    EXPECT_EQ(38, stats->device_temperature);
    EXPECT_EQ(7200u, stats->device_uptime_secs);
    EXPECT_EQ(3u, stats->rx_packet_errors);
    EXPECT_EQ(4u, stats->tx_packet_errors);
    Settle();
    // The refresh changed the model, so the other client hears of it although nobody configured
    // anything.
    EXPECT_EQ(opcodes_of(other->events), std::vector<uint16_t>{RUVIP_OPCODE_STATS});
}

// ---- Refused requests ----

struct refused_case {
    // Also becomes the name of the test, so it must be unique within the suite and hold nothing
    // but letters, digits and underscores.
    const char* label;
    uint16_t opcode;
    std::vector<uint8_t> body;
    uint16_t status;
    bool carries_component;  // the response still holds the current component
};

// GoogleTest finds this overload through the namespace of the type and prints the label in its
// messages. Without it a failed case would be shown as the raw bytes of the struct.
void PrintTo(const refused_case& c, std::ostream* os)
{
    *os << c.label;
}

// All components are passive, as these requests have to be turned down before they would matter to
// the host.
class RefusedRequestTest : public DaemonTest, public ::testing::WithParamInterface<refused_case> {
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        MakeAllPassive();
    }
};

// Shared check for the refused requests. It records the model and the running file, sends the
// request and compares both afterwards, so a request that is partly applied before being refused
// fails here. The other client shows whether a change was announced.
TEST_P(RefusedRequestTest, ChangesNothingAndTheDaemonServesOn)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    ruvip_test_client* client = Connected();
    ruvip_test_client* other = Connected("127.0.0.1", 2);
    std::string running = ReadFile(PresetPath("running.conf"));
    device_ptr before = make_device(daemon_limits());
    for (ruvi_component_type_t type = 0; type < RUVI_NUM_COMPONENTS; ++type)
        ruvi_component_ptr_copy(type, slot(before, type), ruvi_device_get_component_slot(model(), type),
                                ruvi_device_get_limits(before.get()));

    datagram response;
    ASSERT_TRUE(Exchange(client, GetParam().opcode, GetParam().body, &response));
    EXPECT_EQ(GetParam().opcode, response.opcode);
    EXPECT_EQ(GetParam().status, response.status);
    // There are two kinds of refusal. A request that cannot be dispatched or decoded gets an empty
    // body. One that decodes but names a forbidden part gets the current component, so that the
    // client can correct its view.
    if (GetParam().carries_component) {
        device_ptr decoded = make_device(daemon_limits());
        ASSERT_TRUE(decode_component(response, decoded.get(), nullptr));
        // The opcode gives the component type, so the same check serves every case that carries a
        // component.
        ruvi_component_type_t type = ruvip_component_from_opcode(GetParam().opcode);
        EXPECT_EQ(1,
                  ruvi_component_ptr_equals(type, slot(decoded, type), ruvi_device_get_component_slot(model(), type)));
    } else {
        EXPECT_TRUE(response.body.empty());
    }
    Settle();
    EXPECT_TRUE(other->events.empty());
    for (ruvi_component_type_t type = 0; type < RUVI_NUM_COMPONENTS; ++type)
        EXPECT_EQ(1, ruvi_component_ptr_equals(type, slot(before, type), ruvi_device_get_component_slot(model(), type)))
            << ruvi_component_type_to_string(type);
    // Compared as text, so even a rewrite of the file with other content but an equal model would
    // show.
    EXPECT_EQ(running, ReadFile(PresetPath("running.conf")));

    // The same client is still connected and served: a refusal costs it neither its slot nor the
    // daemon its loop.
    ASSERT_TRUE(Exchange(client, RUVIP_OPCODE_NULL, {}, &response));
    EXPECT_EQ(ZGCP2_SC_RESPONSE, response.status);
}

// A single status part spoils an otherwise good request. The igmp_daemon_status case sends the
// flags, version 3 and rate 200 that are accepted elsewhere, with fields 0x0007 instead of 0x0003,
// and nothing of it may be applied. Yield has a valid opcode and needs no body; it is refused for
// the daemon's state, hence its different status.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedRequestTest,
    ::testing::Values(
        refused_case{"unknown_opcode", 0x0250, {}, ZGCP2_SC_UNRECOGNISED_OPCODE, false},
        // The root array claims eight slots but the body ends after its count.
        refused_case{"body_shorter_than_its_count", RUVIP_OPCODE_IGMP, {0x00, 0x08}, RUVIP_STATUS_INVALIDDATA, false},
        refused_case{"empty_component_body", RUVIP_OPCODE_DHCP, {}, RUVIP_STATUS_INVALIDDATA, false},
        // Status parts are the daemon's own: a request naming one is refused.
        refused_case{"igmp_daemon_status", RUVIP_OPCODE_IGMP, igmp_body(0x0001, 0x0001, 0x0007, 3, 200, 1),
                     RUVIP_STATUS_INVALIDDATA, true},
        refused_case{"base_voduzo_state", RUVIP_OPCODE_BASE,
                     array16({0, 0, 0, 0, RUVI_BASE_FIELD_VODUZO_STATE, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0}),
                     RUVIP_STATUS_INVALIDDATA, true},
        refused_case{"base_instance_id", RUVIP_OPCODE_BASE,
                     array16({0, 0, 0, 0, RUVI_BASE_FIELD_INSTANCE_ID, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                     RUVIP_STATUS_INVALIDDATA, true},
        refused_case{"ptp_servo_state", RUVIP_OPCODE_PTP,
                     array16({0, 0, 0, 0, RUVI_PTP_FIELD_SERVO_STATE, 0, 5, 0, 0, 0}), RUVIP_STATUS_INVALIDDATA, true},
        refused_case{"utils_status_with_a_config_flag", RUVIP_OPCODE_UTILS,
                     array16({0x0001, 0x0001, 0, 0, RUVI_UTILS_FIELD_SSHD_STATUS, 1, 0, 0}), RUVIP_STATUS_INVALIDDATA,
                     true},
        // CARP master flag (statuses mask bit 0) in an array32 body.
        refused_case{"carp_master_flag",
                     RUVIP_OPCODE_CARP,
                     {0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                     RUVIP_STATUS_INVALIDDATA,
                     true},
        refused_case{"yield_without_carp_master", RUVIP_OPCODE_YIELD, {}, RUVIP_STATUS_INVALIDSTATE, false}),
    [](const ::testing::TestParamInfo<refused_case>& info) { return std::string(info.param.label); });

// ---- Remote access ----

struct remote_case {
    const char* label;
    // Names the flags that the request sets. A flag missing here is left alone, whatever
    // config_flags says.
    uint16_t configs;
    uint16_t config_flags;
    uint16_t fields;
    uint16_t status;
    const char* host_name;  // afterwards
};

void PrintTo(const remote_case& c, std::ostream* os)
{
    *os << c.label;
}

class RemoteBaseRequestTest : public DaemonTest, public ::testing::WithParamInterface<remote_case> {};

TEST_P(RemoteBaseRequestTest, OnlyALocalClientMaySwitchRemoteAccess)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    ruvip_test_client* remote = Connected("127.0.0.2", 7);
    datagram response;
    ASSERT_TRUE(Exchange(remote, RUVIP_OPCODE_BASE,
                         base_request(GetParam().configs, GetParam().config_flags, GetParam().fields, "remote-set"),
                         &response));
    EXPECT_EQ(GetParam().status, response.status);
    // The requests carry "remote-set" as the host name. Where the switch is refused the old name
    // must remain, since a request is taken or refused as a whole.
    EXPECT_STREQ(GetParam().host_name, base()->host_name);
    EXPECT_EQ(1, ruvi_base_is_remote_access_enabled(base()));
}

// Naming the switch is what is refused, not changing it: remote_access_on_again asks for the value
// the flag already has and still gets RUVIP_STATUS_POLICY. Setting just the host name shows that a
// remote client may otherwise configure BASE.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteBaseRequestTest,
    ::testing::Values(remote_case{"host_name_only", 0, 0, RUVI_BASE_FIELD_HOST_NAME, ZGCP2_SC_RESPONSE, "remote-set"},
                      remote_case{"remote_access_off", RUVI_BASE_CONFIG_REMOTE_ACCESS_ENABLED, 0,
                                  RUVI_BASE_FIELD_HOST_NAME, RUVIP_STATUS_POLICY, "ruvi-test"},
                      remote_case{"remote_access_on_again", RUVI_BASE_CONFIG_REMOTE_ACCESS_ENABLED,
                                  RUVI_BASE_CONFIG_REMOTE_ACCESS_ENABLED, 0, RUVIP_STATUS_POLICY, "ruvi-test"}),
    [](const ::testing::TestParamInfo<remote_case>& info) { return std::string(info.param.label); });

TEST_F(ServerTest, WithRemoteAccessOffOnlyLoopbackIsServed)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    // Both clients connect while remote access is still on. The remote one thus holds a slot when
    // access is switched off, and must lose service all the same.
    ruvip_test_client* local = Connected();
    ruvip_test_client* remote = Connected("127.0.0.2", 7);
    datagram response;
    ASSERT_TRUE(
        Exchange(local, RUVIP_OPCODE_BASE, base_request(RUVI_BASE_CONFIG_REMOTE_ACCESS_ENABLED, 0, 0, ""), &response));
    EXPECT_EQ(ZGCP2_SC_RESPONSE, response.status);
    EXPECT_EQ(0, ruvi_base_is_remote_access_enabled(base()));
    Settle();

    // Neither the connected remote client nor a new one hears anything.
    ruvip_test_client* stranger = NewClient("127.0.0.3", 8);
    // Sent without waiting, because Exchange expects a response and none may come. A new client is
    // tried as well as a connected one.
    remote->Send(RUVIP_OPCODE_RESET, {});
    stranger->Send(RUVIP_OPCODE_CONNECT, {});
    // There is no event to wait for, so a fixed number of passes gives the daemon ample
    // opportunity to answer wrongly.
    for (int pass = 0; pass < 50; ++pass)
        RunOnce();
    remote->Poll();
    stranger->Poll();
    EXPECT_TRUE(remote->responses.empty());
    EXPECT_TRUE(stranger->responses.empty());
    // Silence alone could also mean that the messages did not arrive. The log entry shows that the
    // daemon received one and dropped it.
    EXPECT_TRUE(LogHas("Discarding on-local message from address 127.0.0.2"));

    // The local client switches it back on; remote clients are served again.
    ASSERT_TRUE(
        Exchange(local, RUVIP_OPCODE_BASE,
                 base_request(RUVI_BASE_CONFIG_REMOTE_ACCESS_ENABLED, RUVI_BASE_CONFIG_REMOTE_ACCESS_ENABLED, 0, ""),
                 &response));
    // The first Connect of this client was dropped, not kept for later, so it has to be sent
    // again.
    ASSERT_TRUE(Exchange(stranger, RUVIP_OPCODE_CONNECT, {}, &response));
    EXPECT_EQ(ZGCP2_SC_RESPONSE, response.status);
}

// An administrative request with its body. The same cases run with remote access off and on, so a
// body must be one that could take effect if it were let through.
struct admin_case {
    const char* label;
    uint16_t opcode;
    std::vector<uint8_t> body;
};

void PrintTo(const admin_case& c, std::ostream* os)
{
    *os << c.label;
}

// With BASE passive the socket keeps accepting every source, so the
// administrative requests themselves must check who asks.
class RemoteAdminTest : public DaemonTest, public ::testing::WithParamInterface<admin_case> {
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        // BASE alone is passive; the other components keep their normal handling. As in the other
        // fixtures this precedes StartDaemon, which the tests call themselves.
        platform_config_.passive[RUVI_COMPONENT_TYPE_BASE] = 1;
    }
};

TEST_P(RemoteAdminTest, IsRefusedWhileRemoteAccessIsOff)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    // Gives the requests something to damage: a start-up file, and keep.conf, which the copy would
    // overwrite and the move would delete.
    WriteFile(PresetPath("startup.conf"), ReadFile(PresetPath("running.conf")));
    WriteFile(PresetPath("keep.conf"), "keep\n");
    ruvip_test_client* local = Connected();
    // Connects before access is switched off below, so it is a known client that asks, and the
    // refusal cannot be due to a missing connection.
    ruvip_test_client* remote = Connected("127.0.0.2", 7);
    datagram response;
    ASSERT_TRUE(
        Exchange(local, RUVIP_OPCODE_BASE, base_request(RUVI_BASE_CONFIG_REMOTE_ACCESS_ENABLED, 0, 0, ""), &response));
    ASSERT_EQ(0, ruvi_base_is_remote_access_enabled(base()));
    // Taken after the switch, since that change may itself be saved. What differs later is then
    // the work of the refused request.
    std::vector<std::string> files = PresetFiles();
    std::string startup = ReadFile(PresetPath("startup.conf"));
    host_.ClearCalls();

    ASSERT_TRUE(Exchange(remote, GetParam().opcode, GetParam().body, &response));
    // Here the remote client does get an answer, unlike with an active BASE, where its messages
    // are dropped unanswered.
    EXPECT_EQ(RUVIP_STATUS_POLICY, response.status);
    EXPECT_EQ(files, PresetFiles());
    EXPECT_EQ(startup, ReadFile(PresetPath("startup.conf")));
    // Remote access is on in the factory configuration, so a reset that slipped through would turn
    // it back on and show here.
    EXPECT_EQ(0, ruvi_base_is_remote_access_enabled(base()));
    EXPECT_TRUE(calls_without_polling(host_).empty());
}

TEST_P(RemoteAdminTest, IsServedWhileRemoteAccessIsOn)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    WriteFile(PresetPath("startup.conf"), ReadFile(PresetPath("running.conf")));
    WriteFile(PresetPath("keep.conf"), "keep\n");
    ruvip_test_client* remote = Connected("127.0.0.2", 7);
    datagram response;
    ASSERT_TRUE(Exchange(remote, GetParam().opcode, GetParam().body, &response));
    // Checks just that the policy does not stand in the way. The requests need not succeed: yield,
    // for example, is refused with RUVIP_STATUS_INVALIDSTATE while the daemon is not CARP master.
    EXPECT_NE(RUVIP_STATUS_POLICY, response.status);
}

// The copy has no source and so writes the running configuration over keep.conf; the move has no
// destination and so deletes keep.conf.
INSTANTIATE_TEST_SUITE_P(
    Requests, RemoteAdminTest,
    ::testing::Values(admin_case{"reset", RUVIP_OPCODE_RESET, {}}, admin_case{"yield", RUVIP_OPCODE_YIELD, {}},
                      admin_case{"copy", RUVIP_OPCODE_COPY_SERVER_CONFIG, server_config_body(nullptr, "keep.conf")},
                      admin_case{"move", RUVIP_OPCODE_MOVE_SERVER_CONFIG, server_config_body("keep.conf", nullptr)}),
    [](const ::testing::TestParamInfo<admin_case>& info) { return std::string(info.param.label); });

// ---- Saved model files ----

struct preset_case {
    // Used as the test's name, with the same limits on its characters as the other labels.
    const char* label;
    uint16_t opcode;
    std::vector<uint8_t> body;
    uint16_t status;
    // The preset directory afterwards: each file with the content it came
    // from ("running", "a", "b" or "outside").
    std::vector<std::pair<std::string, std::string>> files;
};

void PrintTo(const preset_case& c, std::ostream* os)
{
    *os << c.label;
}

// Passive components keep the running configuration steady, so that running.conf can be compared
// with the text read at the start.
class PresetRequestTest : public DaemonTest, public ::testing::WithParamInterface<preset_case> {
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        MakeAllPassive();
    }
};

// Runs one copy or move and compares the whole preset directory with the case's list, names as
// well as contents. A file that is missing, left over or wrongly created fails the test, as does
// one with the wrong origin.
TEST_P(PresetRequestTest, WorksOnPlainNamesInThePresetDirectoryOnly)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    ruvip_test_client* client = Connected();
    std::string running = ReadFile(PresetPath("running.conf"));
    // An empty text would make the comparisons with "running" worthless, so the test ends here in
    // that case.
    ASSERT_FALSE(running.empty());
    WriteFile(PresetPath("a.conf"), "a\n");
    WriteFile(PresetPath("b.conf"), "b\n");
    // Lies in the parent of the preset directory, where "../outside.conf" would find it. The cases
    // with that name try to read, overwrite and delete it.
    WriteFile(host_.root() + "/outside.conf", "outside\n");
    // Turns an origin into the expected text: "a" stands for "a\n", while "running" stands for the
    // configuration saved by this very daemon, which cannot be written into the table beforehand.
    auto content_of = [&](const std::string& origin) { return origin == "running" ? running : origin + "\n"; };

    datagram response;
    ASSERT_TRUE(Exchange(client, GetParam().opcode, GetParam().body, &response));
    EXPECT_EQ(GetParam().status, response.status);
    EXPECT_TRUE(response.body.empty());

    std::vector<std::string> expected_names;
    for (const auto& [name, origin] : GetParam().files) {
        expected_names.push_back(name);
        EXPECT_EQ(content_of(origin), ReadFile(PresetPath(name))) << name;
    }
    // The listing is compared in sorted order, so a case may name its files in any order.
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(expected_names, PresetFiles());
    EXPECT_EQ("outside\n", ReadFile(host_.root() + "/outside.conf"));
}

// The directory as the test sets it up, expected after each refused request. It has no
// startup.conf, because starting the daemon does not create one.
const std::vector<std::pair<std::string, std::string>> kUntouched = {
    {"a.conf", "a"}, {"b.conf", "b"}, {"running.conf", "running"}};

// The missing names mean different things. A copy without a source takes the running file, but a
// move without names fails here and leaves running.conf in place. Names that lead out of the
// directory are refused as source and as destination alike. The undecodable body claims two slots
// and holds none; it gives RUVIP_STATUS_SYSTEM, where component requests answer
// RUVIP_STATUS_INVALIDDATA.
INSTANTIATE_TEST_SUITE_P(
    Requests, PresetRequestTest,
    ::testing::Values(
        // Copy with no names: the running configuration becomes the start-up one.
        preset_case{"copy_defaults",
                    RUVIP_OPCODE_COPY_SERVER_CONFIG,
                    array16({0, 0}),
                    ZGCP2_SC_RESPONSE,
                    {{"a.conf", "a"}, {"b.conf", "b"}, {"running.conf", "running"}, {"startup.conf", "running"}}},
        preset_case{"copy_named",
                    RUVIP_OPCODE_COPY_SERVER_CONFIG,
                    server_config_body("a.conf", "b.conf"),
                    ZGCP2_SC_RESPONSE,
                    {{"a.conf", "a"}, {"b.conf", "a"}, {"running.conf", "running"}}},
        preset_case{"copy_to_new_name",
                    RUVIP_OPCODE_COPY_SERVER_CONFIG,
                    server_config_body(nullptr, "c.conf"),
                    ZGCP2_SC_RESPONSE,
                    {{"a.conf", "a"}, {"b.conf", "b"}, {"c.conf", "running"}, {"running.conf", "running"}}},
        preset_case{"move_named",
                    RUVIP_OPCODE_MOVE_SERVER_CONFIG,
                    server_config_body("a.conf", "c.conf"),
                    ZGCP2_SC_RESPONSE,
                    {{"b.conf", "b"}, {"c.conf", "a"}, {"running.conf", "running"}}},
        preset_case{"move_without_destination_deletes",
                    RUVIP_OPCODE_MOVE_SERVER_CONFIG,
                    server_config_body("b.conf", nullptr),
                    ZGCP2_SC_RESPONSE,
                    {{"a.conf", "a"}, {"running.conf", "running"}}},
        preset_case{"copy_missing_source", RUVIP_OPCODE_COPY_SERVER_CONFIG, server_config_body("none.conf", "a.conf"),
                    RUVIP_STATUS_SYSTEM, kUntouched},
        preset_case{"move_defaults_without_startup_file", RUVIP_OPCODE_MOVE_SERVER_CONFIG, array16({0, 0}),
                    RUVIP_STATUS_SYSTEM, kUntouched},
        preset_case{"copy_from_parent", RUVIP_OPCODE_COPY_SERVER_CONFIG,
                    server_config_body("../outside.conf", "a.conf"), RUVIP_STATUS_SYSTEM, kUntouched},
        preset_case{"copy_to_parent", RUVIP_OPCODE_COPY_SERVER_CONFIG, server_config_body("a.conf", "../outside.conf"),
                    RUVIP_STATUS_SYSTEM, kUntouched},
        preset_case{"move_to_parent", RUVIP_OPCODE_MOVE_SERVER_CONFIG, server_config_body("a.conf", "../outside.conf"),
                    RUVIP_STATUS_SYSTEM, kUntouched},
        preset_case{"delete_parent", RUVIP_OPCODE_MOVE_SERVER_CONFIG, server_config_body("../outside.conf", nullptr),
                    RUVIP_STATUS_SYSTEM, kUntouched},
        preset_case{"absolute_path", RUVIP_OPCODE_COPY_SERVER_CONFIG,
                    server_config_body("a.conf", "/tmp/ruvi-should-not-exist.conf"), RUVIP_STATUS_SYSTEM, kUntouched},
        preset_case{"dot_dot", RUVIP_OPCODE_MOVE_SERVER_CONFIG, server_config_body("..", nullptr), RUVIP_STATUS_SYSTEM,
                    kUntouched},
        preset_case{
            "undecodable_body", RUVIP_OPCODE_COPY_SERVER_CONFIG, {0x00, 0x02}, RUVIP_STATUS_SYSTEM, kUntouched}),
    [](const ::testing::TestParamInfo<preset_case>& info) { return std::string(info.param.label); });

// ---- Reset ----

TEST_F(ServerTest, ResetRunsOnTheFactoryConfigurationAndKeepsTheStartupFile)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    ruvip_test_client* client = Connected();
    ruvip_test_client* other = Connected("127.0.0.1", 2);
    datagram response;
    // Moves the model away from the factory values, so that the reset has something to undo; the
    // copy that follows saves this state as the start-up file.
    ASSERT_TRUE(Exchange(client, RUVIP_OPCODE_IGMP, igmp_body(0x0001, 0x0001, 0x0003, 3, 200, 0), &response));
    ASSERT_TRUE(Exchange(client, RUVIP_OPCODE_COPY_SERVER_CONFIG, array16({0, 0}), &response));
    ASSERT_EQ(ZGCP2_SC_RESPONSE, response.status);
    std::string startup = ReadFile(PresetPath("startup.conf"));
    Settle();
    // The IGMP change has already produced events. They are removed so that the ones found later
    // come from the reset.
    client->events.clear();
    other->events.clear();

    ASSERT_TRUE(Exchange(client, RUVIP_OPCODE_RESET, {}, &response));
    EXPECT_EQ(ZGCP2_SC_RESPONSE, response.status);
    EXPECT_TRUE(response.body.empty());
    const ruvi_igmp* igmp = ruvi_device_get_igmp(model());
    // The factory values: IGMP disabled, 120 as rate and 2 as version, in place of the enabled
    // service with 200 and 3.
    EXPECT_EQ(0, ruvi_igmp_is_enabled(igmp));
    EXPECT_EQ(120, igmp->rate);
    EXPECT_EQ(2, igmp->version);
    EXPECT_STREQ("ruvi-test", base()->host_name);
    Settle();
    // Every client, the requester too, learns the factory configuration.
    for (ruvip_test_client* receiver : {client, other}) {
        // Other components may be announced by the reset as well, so the test looks for the IGMP
        // event among the received ones instead of expecting an exact list.
        std::vector<uint16_t> opcodes = opcodes_of(receiver->events);
        EXPECT_NE(opcodes.end(), std::find(opcodes.begin(), opcodes.end(), RUVIP_OPCODE_IGMP));
    }
    EXPECT_EQ(startup, ReadFile(PresetPath("startup.conf")));
    // Before the reset the two files agreed, as one was copied from the other. Now the running
    // file holds the factory configuration while the start-up file keeps the earlier one.
    EXPECT_NE(startup, ReadFile(PresetPath("running.conf")));

    // Without a copy the next start returns to the earlier configuration.
    StopDaemon();
    // The new start reads startup.conf in preference to the running file, which still holds the
    // factory values. IGMP is therefore enabled again with rate 200.
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    EXPECT_EQ(1, ruvi_igmp_is_enabled(ruvi_device_get_igmp(model())));
    EXPECT_EQ(200, ruvi_device_get_igmp(model())->rate);
}

}  // namespace
}  // namespace ruvi_test
