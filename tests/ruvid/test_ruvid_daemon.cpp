// The ruvid program end to end: the real binary in a namespace of the test's
// own, its host scripts recorded, its clients on real datagrams. Start-up on
// the host's defaults and on a start-up model file, changes made by one client
// with the exact host calls, statuses and events to another client and the
// saved running file, stopping on SIGINT and SIGTERM, and a restart that
// brings the saved model back.
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ruvi_xml.h"
#include "ruvip.h"
#include "ruvid_link_services.h"
#include "test_ruvid_daemon_support.h"

namespace ruvid_daemon_test {

namespace ruvi_test {
namespace {

// What a daemon does to the host when every service is disabled or the
// daemon is not active: each service stopped and its firewall openings closed.
std::vector<ScriptCall> ServicesTakenDown(const std::string& cfg)
{
    // The callers compare this list with ==, so order counts as much as content. Each service is
    // stopped before its ports are closed, and the name server is told to stop through rndc before
    // stop_daemon.sh is run for it. There are 19 calls; a service added to the daemon needs its
    // calls here at the place where the daemon makes them.
    return {
        Call("stop_daemon.sh", {"ptp", cfg}),
        Call("scripts/iptables-remove.sh", {"rv0", "udp", "319:320"}),
        Call("stop_daemon.sh", {"dhcp", cfg}),
        Call("scripts/iptables-remove.sh", {"rv0", "udp", "67"}),
        Call("scripts/iptables-remove.sh", {"rv0", "tcp", "647"}),
        Call("rndc", {"stop"}),
        Call("stop_daemon.sh", {"named", cfg}),
        Call("stop_daemon.sh", {"dnsextd", cfg}),
        Call("scripts/iptables-remove.sh", {"rv0", "all", "53"}),
        Call("scripts/iptables-remove.sh", {"rv0", "all", "5030"}),
        Call("scripts/iptables-remove.sh", {"rv0", "all", "5352:5353"}),
        Call("stop_daemon.sh", {"igmp", cfg}),
        Call("stop_daemon.sh", {"carp", cfg}),
        Call("stop_daemon.sh", {"sshd", cfg}),
        Call("scripts/iptables-remove.sh", {"rv0", "tcp", "22"}),
        Call("stop_daemon.sh", {"telnetd", cfg}),
        Call("scripts/iptables-remove.sh", {"rv0", "tcp", "23"}),
        Call("stop_daemon.sh", {"tftpd", cfg}),
        Call("scripts/iptables-remove.sh", {"rv0", "udp", "69"}),
    };
}

// Matches on the whole call, name and arguments together, and says nothing about position or
// repeats. It suits tests where start-up calls for other components surround the one of interest;
// where the exact sequence matters, the tests compare whole lists instead.
bool Contains(const std::vector<ScriptCall>& calls, const ScriptCall& call)
{
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// Counts by script name whatever the arguments, so a result of 0 proves that a script was not run
// for any service at all.
size_t CountNamed(const std::vector<ScriptCall>& calls, const std::string& name)
{
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(),
                                             [&name](const ScriptCall& call) { return call.name == name; }));
}

// Fills two things that belong together: the record with the values, and the masks that tell which
// of its parts a request carries. A value set without its mask bit would not be announced as part
// of the request.
void FillIgmp(ruvi_device* device, ruvi_masks* masks, uint16_t version, uint16_t rate)
{
    ruvi_igmp* igmp = ruvi_device_get_igmp(device);
    // Assigns the whole flag word instead of setting one bit, so the record ends up with exactly
    // this flag whatever it held before.
    igmp->config_flags = RUVI_IGMP_CONFIG_ENABLED;
    igmp->version = version;
    igmp->rate = rate;
    *masks = {RUVI_IGMP_CONFIG_ENABLED, 0, RUVI_IGMP_FIELD_VERSION | RUVI_IGMP_FIELD_RATE};
}

// Looks at configuration alone and leaves daemon_status out, so the same check serves for a model
// decoded from events and for one read back from a saved file.
bool IgmpIs(const ruvi_device* device, uint16_t version, uint16_t rate)
{
    const ruvi_igmp* igmp = ruvi_device_get_igmp(device);
    return ruvi_igmp_is_enabled(igmp) && igmp->version == version && igmp->rate == rate;
}

// Sends a configuration and checks that the daemon answered with it.
void Configure(RuvipClient* client, ruvi_component_type_t type,
               const std::function<void(ruvi_device*, ruvi_masks*)>& fill)
{
    // The ASSERT macros below return from this function only, which is why it returns void; after
    // a failure here the calling test still runs on to its own checks.
    device_ptr request = client->NewDevice();
    ruvi_masks masks{};
    // The callback must write both the record and the masks. Masks left at their zero start value
    // would make a request that carries no part of the component.
    fill(request.get(), &masks);
    received_message response;
    ASSERT_TRUE(client->SetComponent(DataFor(request.get(), type, masks), &response));
    // Only the response status is compared. What the daemon made of the change is for the caller
    // to check, through events, host calls or the saved file.
    ASSERT_EQ(response.status, ZGCP2_SC_RESPONSE) << ::testing::PrintToString(response);
}

class RuvidStartupTest : public RuvidDaemonTest {};

// Works from the outside in: the limits given at connect, the order of the first events, the model
// those events add up to, and finally the complete list of host calls.
TEST_F(RuvidStartupTest, WithoutStartupFileServesTheHostDefaultsAndTakesEveryServiceDown)
{
    ASSERT_TRUE(StartDaemon());
    // The client is made by hand because this test needs the initial events. A client from
    // ConnectedClient() starts with none left in its queue, as the event counts in RuvidChangeTest
    // rely on.
    clients_.push_back(std::make_unique<RuvipClient>());
    RuvipClient* client = clients_.back().get();
    ASSERT_TRUE(client->Connect());

    const ruvi_limits& limits = client->limits();
    EXPECT_EQ(limits.server_version.major, 1);
    EXPECT_EQ(limits.server_version.minor, 4);
    EXPECT_EQ(limits.server_version.patch, 2);
    EXPECT_EQ(limits.num_components, 8);
    EXPECT_EQ(limits.max_ptp_unicast_devices, 102);
    EXPECT_EQ(limits.max_ptp_unicast_device_addresses, 3);
    EXPECT_EQ(limits.max_dns_subdomains, 40);
    EXPECT_EQ(limits.min_igmp_rate, 1);
    EXPECT_EQ(limits.max_igmp_rate, 1024);
    EXPECT_EQ(limits.memory_available_kb, 1048576u);  // the fake get-memory.sh MAX

    // Every component arrives as an event, in type order.
    ASSERT_TRUE(client->WaitForEvent(RUVI_COMPONENT_TYPE_STATS));
    // Keeps the first appearance of each opcode, since a component may be sent again before STATS
    // arrives. For example BASE, PTP, BASE, DHCP is reduced to BASE, PTP, DHCP, and the order
    // check still holds.
    std::vector<uint16_t> first_opcodes;
    for (const received_message& event : client->events)
        if (std::find(first_opcodes.begin(), first_opcodes.end(), event.opcode) == first_opcodes.end())
            first_opcodes.push_back(event.opcode);
    EXPECT_EQ(first_opcodes, (std::vector<uint16_t>{RUVIP_OPCODE_BASE, RUVIP_OPCODE_PTP, RUVIP_OPCODE_DHCP,
                                                    RUVIP_OPCODE_DNS, RUVIP_OPCODE_IGMP, RUVIP_OPCODE_CARP,
                                                    RUVIP_OPCODE_UTILS, RUVIP_OPCODE_STATS}));

    // All events are decoded into one device in arrival order, so a component that was sent twice
    // ends with its latest values.
    device_ptr model = client->NewDevice();
    for (const received_message& event : client->events)
        ASSERT_TRUE(client->Decode(event, model.get()));
    const ruvi_base* base = ruvi_device_get_base(model.get());
    EXPECT_TRUE(ruvi_base_is_remote_access_enabled(base));
    EXPECT_STREQ(base->host_name, "ruvi-test");
    EXPECT_STREQ(base->dns_domain_name, "example.test");
    EXPECT_EQ(ruvi_base_get_address(base), ip("10.9.0.10"));
    // The interface has a 24-bit prefix: 24 one bits followed by 8 zero bits give 255.255.255.0.
    // The same prefix goes back to the host as "24" in the set-interface.sh call below.
    EXPECT_EQ(ruvi_base_get_netmask(base), ip("255.255.255.0"));
    EXPECT_EQ(ruvi_base_get_gateway(base), ip("10.9.0.1"));
    EXPECT_EQ(ruvi_base_get_primary_dns_server(base), ip("10.9.0.2"));
    EXPECT_EQ(ruvi_base_get_secondary_dns_server(base), ip("10.9.0.3"));
    // The eight-byte id is the interface's six-byte MAC with FF FE put in the middle:
    // 02:11:22:33:44:55 becomes 02 11 22 FF FE 33 44 55. The first byte stays 02; no bit of it is
    // flipped, unlike in the interface ids IPv6 derives from a MAC.
    const zerva_device_id expected_id = {{0x02, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55}};
    EXPECT_EQ(0, memcmp(base->instance_id.device_id.data, expected_id.data, sizeof(expected_id.data)));
    const ruvi_igmp* igmp = ruvi_device_get_igmp(model.get());
    EXPECT_FALSE(ruvi_igmp_is_enabled(igmp));
    EXPECT_EQ(igmp->version, 2);
    EXPECT_EQ(igmp->rate, 120);
    EXPECT_EQ(ruvi_device_get_dhcp(model.get())->local_port, 67);
    // Compares the whole flag word, so this also shows that PTP itself is not enabled by default.
    EXPECT_EQ(ruvi_device_get_ptp(model.get())->config_flags, RUVI_PTP_CONFIG_MULTICAST_PORT_ENABLED);
    EXPECT_EQ(ruvi_device_get_carp(model.get())->advertisement_base, 1);

    // Limits, the daemon's own firewall openings, the host queries, then
    // activation: BASE written to the host and every disabled service stopped.
    const std::string cfg = host_.config_dir();
    // The order is part of the check. The names must be queried before set-host.sh can pass them
    // on, and the ports clients talk to are opened before activation touches any service. These 8
    // calls and the 19 of the take-down make 27, and one more or one less fails the test.
    std::vector<ScriptCall> expected = {
        Call("scripts/get-memory.sh", {"MAX"}),
        Call("scripts/iptables-add.sh", {"rv0", "udp", "8600"}),
        Call("scripts/iptables-add.sh", {"rv0", "udp", "8700:8704"}),
        Call("scripts/iptables-add.sh", {"rv0", "udp", "8800"}),
        Call("scripts/get-hostname.sh", {}),
        Call("scripts/get-domainname.sh", {}),
        Call("scripts/set-host.sh", {"ruvi-test", "example.test", "10.9.0.10", "10.9.0.2", "10.9.0.3"}),
        Call("scripts/set-interface.sh", {"rv0", "10.9.0.10", "24", "10.9.0.1"}),
    };
    for (const ScriptCall& call : ServicesTakenDown(cfg))
        expected.push_back(call);
    EXPECT_EQ(HostCalls(), expected);
    // Having no start-up file is logged with the same line as having an unusable one, and the
    // daemon still goes on to serve its defaults.
    EXPECT_NE(LogText().find("Error loading / applying saved model"), std::string::npos) << LogText();
}

// A start-up model file: used when it belongs to the served interface and
// reads back, ignored (the defaults stay) otherwise.
struct startup_file_case {
    // Also becomes the last part of the test's name, so it must be unique within the suite and
    // hold only letters, digits and underscores.
    const char* name;
    const char* interface;  // the selection the file was written for
    // When set, it is written as it stands and the interface member above plays no part.
    const char* text;       // written instead of a model when not null
    bool loaded;
};

// GoogleTest finds this through the parameter's namespace and prints the case name in failures
// instead of the raw bytes of the struct.
void PrintTo(const startup_file_case& c, std::ostream* os)
{
    *os << c.name;
}

class RuvidStartupFileTest : public RuvidDaemonTest, public ::testing::WithParamInterface<startup_file_case> {};

// The file has to be in the preset directory before StartDaemon, because the start-up model is
// read while the daemon starts. After that, the events tell which model won and the host calls
// tell whether it was applied.
TEST_P(RuvidStartupFileTest, IsAppliedOnlyWhenItFitsTheInterface)
{
    const startup_file_case& c = GetParam();
    if (c.text != nullptr) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the daemon can open it.
        std::ofstream(PresetPath("startup.conf")) << c.text;
    } else {
        device_ptr startup = make_device(daemon_limits());
        // FillIgmp wants masks to write to, but the file is governed by parts below, so these are
        // thrown away.
        ruvi_masks ignored{};
        FillIgmp(startup.get(), &ignored, 3, 180);
        ruvi_device_get_utils(startup.get())->config_flags = RUVI_UTILS_CONFIG_SSH_ENABLED;
        // Only these two components: the rest of the model keeps the host's values.
        ruvi_masks parts[RUVI_NUM_COMPONENTS] = {};
        // Takes the configuration mask and not the status mask: a daemon's status belongs to a
        // running host and must be found anew. Entries of parts that are not set stay zero.
        parts[RUVI_COMPONENT_TYPE_IGMP] = RUVI_COMPONENT_INFOS[RUVI_COMPONENT_TYPE_IGMP].config;
        parts[RUVI_COMPONENT_TYPE_UTILS] = RUVI_COMPONENT_INFOS[RUVI_COMPONENT_TYPE_UTILS].config;
        WriteModelFile(PresetPath("startup.conf"), startup.get(), InterfaceNamed(c.interface), parts);
    }
    ASSERT_TRUE(StartDaemon());
    clients_.push_back(std::make_unique<RuvipClient>());
    RuvipClient* client = clients_.back().get();
    ASSERT_TRUE(client->Connect());
    // STATS comes last in type order, so once it has arrived the queue holds at least one event of
    // every component and the decoded model is complete.
    ASSERT_TRUE(client->WaitForEvent(RUVI_COMPONENT_TYPE_STATS));

    device_ptr model = client->NewDevice();
    for (const received_message& event : client->events)
        ASSERT_TRUE(client->Decode(event, model.get()));
    const std::string cfg = host_.config_dir();
    const std::vector<ScriptCall> calls = HostCalls();
    if (c.loaded) {
        EXPECT_TRUE(IgmpIs(model.get(), 3, 180));
        EXPECT_EQ(ruvi_device_get_igmp(model.get())->daemon_status, RUVI_DAEMON_STATUS_RUNNING);
        EXPECT_TRUE(ruvi_utils_is_ssh_enabled(ruvi_device_get_utils(model.get())));
        EXPECT_EQ(ruvi_device_get_utils(model.get())->sshd_status, RUVI_DAEMON_STATUS_RUNNING);
        // The arguments are the configuration directory, the interface, the version and the rate.
        // Version 3 and rate 180 differ from the defaults of 2 and 120, so they can only have come
        // from the file.
        EXPECT_TRUE(Contains(calls, Call("scripts/igmp-generate.sh", {cfg, "rv0", "3", "180"})));
        EXPECT_TRUE(Contains(calls, Call("start_daemon.sh", {"igmp", cfg})));
        EXPECT_TRUE(Contains(calls, Call("start_daemon.sh", {"sshd", cfg})));
        EXPECT_TRUE(Contains(calls, Call("scripts/iptables-add.sh", {"rv0", "tcp", "22"})));
        EXPECT_EQ(LogText().find("Error loading / applying saved model"), std::string::npos);
    } else {
        EXPECT_FALSE(ruvi_igmp_is_enabled(ruvi_device_get_igmp(model.get())));
        // The file written for eth9 holds rate 180. Finding 120 here shows that nothing of a
        // rejected file leaks into the model.
        EXPECT_EQ(ruvi_device_get_igmp(model.get())->rate, 120);
        EXPECT_FALSE(ruvi_utils_is_ssh_enabled(ruvi_device_get_utils(model.get())));
        EXPECT_EQ(CountNamed(calls, "start_daemon.sh"), 0u);
        EXPECT_EQ(CountNamed(calls, "scripts/igmp-generate.sh"), 0u);
        EXPECT_NE(LogText().find("Error loading / applying saved model"), std::string::npos) << LogText();
    }
    // A file that cannot be used must not end the daemon.
    EXPECT_TRUE(daemon_->Running());
}

// One file loads and three are refused, each for a different reason. The one with format version 2
// names rv0, so its interface name is not what rules it out.
INSTANTIATE_TEST_SUITE_P(
    Files, RuvidStartupFileTest,
    ::testing::Values(startup_file_case{"ForTheServedInterface", "rv0", nullptr, true},
                      startup_file_case{"ForAnotherInterface", "eth9", nullptr, false},
                      startup_file_case{"OfAnotherFormatVersion", "rv0",
                                        "<ruvi>\n  <version>2</version>\n  <interface_name>rv0</interface_name>\n</ruvi>\n",
                                        false},
                      startup_file_case{"NotXml", "rv0", "startup model \x01\x02 garbage\n", false}),
    [](const ::testing::TestParamInfo<startup_file_case>& info) { return std::string(info.param.name); });

// One client changes a component: the exact host calls, the resulting
// status, the other client's event and the running file.
struct change_case {
    const char* name;
    ruvi_component_type_t type;
    // Runs on a fresh device and must set the values and the masks together, as Configure expects.
    std::function<void(ruvi_device*, ruvi_masks*)> fill;
    std::vector<std::pair<std::string, int>> failing_scripts;  // script and exit status
    // A function and not a fixed list, because the configuration directory in the arguments is
    // known only once the fixture has set up the host.
    std::function<std::vector<ScriptCall>(const std::string& cfg)> calls;
    // Applied to events and to the model read from running.conf alike, so it must not look at any
    // status.
    std::function<bool(const ruvi_device*)> configured;  // the configuration parts, as saved
    std::function<bool(const ruvi_device*)> reported;    // the status parts after the change
    // False skips the wait for an event at the requester; it does not assert that no event came. A
    // host name has no status that changes after the response, so that case has nothing to wait
    // for.
    bool requester_gets_status_event;
};

void PrintTo(const change_case& c, std::ostream* os)
{
    *os << c.name;
}

// The daemon's two local services answer it here, so that its link comes up
// once and stays up: no retry of the link lands in BASE while a step is
// counted, and every event the watcher hears after the step is the step's.
class RuvidChangeTest : public WithRuvidLinkServices<RuvidDaemonTest>,
                        public ::testing::WithParamInterface<change_case> {
protected:
    // A client hears that the daemon's link to both services is up: from
    // then on the link reports nothing more.
    ::testing::AssertionResult LinkUp()
    {
        clients_.push_back(std::make_unique<RuvipClient>());
        RuvipClient* client = clients_.back().get();
        ::testing::AssertionResult connected = client->Connect();
        // Hands on the failed result with its own message, so that ASSERT_TRUE(LinkUp()) reports
        // why the connection failed.
        if (!connected)
            return connected;
        if (client->WaitForEvent(RUVI_COMPONENT_TYPE_BASE, [](ruvi_device* device) {
                return ruvi_base_get_voduzo_state(ruvi_device_get_base(device)) == RUVI_VODUZO_STATE_VODUZO_CONNECTED;
            }))
            return ::testing::AssertionSuccess();
        // On a timeout the services' own account is combined with the daemon's log, which tells
        // more than a bare false would.
        return services_.LinkNeverCameUp(LogText());
    }
};

// One client makes the change while a second only listens. The step is then judged by the
// watcher's event, the exact host calls, the saved file and the absence of further events.
TEST_P(RuvidChangeTest, RunsTheHostScriptsAndReachesEveryone)
{
    const change_case& c = GetParam();
    ASSERT_TRUE(StartDaemon());
    ASSERT_TRUE(LinkUp());
    // Both connect to a daemon that has nothing more to tell: the model
    // they are sent is all they hear before the step.
    RuvipClient* requester = ConnectedClient();
    RuvipClient* watcher = ConnectedClient();
    // Set after start-up, so that only the change under test meets the failing script.
    for (const auto& [script, status] : c.failing_scripts)
        host_.SetExitCode(script, status);
    // Drops the calls made during start-up. The comparison below is with the complete list, so a
    // leftover call would fail it.
    host_.ClearCalls();

    Configure(requester, c.type, c.fill);
    // Both halves must hold at once: an event with the new configuration but the old status does
    // not end the wait. As exactly one event is allowed in the end, the configuration and its
    // status have to arrive together.
    auto changed = [&c](ruvi_device* device) { return c.configured(device) && c.reported(device); };
    EXPECT_TRUE(watcher->WaitForEvent(c.type, changed));
    if (c.requester_gets_status_event) {
        EXPECT_TRUE(requester->WaitForEvent(c.type, changed));
    }
    // Read only after the watcher's event, when the scripts for this change have run and their
    // result has been reported.
    EXPECT_EQ(HostCalls(), c.calls(host_.config_dir()));

    device_ptr saved;
    hal_interface_query interface{};
    ASSERT_TRUE(ReadModelFile(PresetPath("running.conf"), &saved, &interface));
    EXPECT_TRUE(c.configured(saved.get()));
    // The saved selection is by name and nothing else, which ties the file to rv0.
    EXPECT_EQ(interface.flags, HAL_INTERFACE_QUERY_NAME);
    EXPECT_STREQ(interface.name, "rv0");

    // The change arrived once, and nothing else did. The daemon sends each
    // client one of its pending components per tick: once a client that
    // connects now has the whole model, whatever the watcher was owed has
    // been sent, and the answer to the watcher's read comes after it.
    ConnectedClient();
    received_message sync;
    ASSERT_TRUE(watcher->Get(RUVI_COMPONENT_TYPE_STATS, &sync));
    // The answer to the read above is a response, not an event, so it does not count here. One
    // event of this type and one event in total together rule out an event of any other component.
    EXPECT_EQ(watcher->EventsOf(c.type).size(), 1u) << ::testing::PrintToString(watcher->events);
    EXPECT_EQ(watcher->events.size(), 1u) << ::testing::PrintToString(watcher->events);
    EXPECT_TRUE(daemon_->Running());
}

// Each case lists the complete host calls for its change. The services are stopped before they are
// configured and started, even though the take-down at start-up has already stopped them once.
INSTANTIATE_TEST_SUITE_P(
    Components, RuvidChangeTest,
    ::testing::Values(
        change_case{"IgmpEnabled",
                    RUVI_COMPONENT_TYPE_IGMP,
                    [](ruvi_device* device, ruvi_masks* masks) { FillIgmp(device, masks, 3, 200); },
                    {},
                    [](const std::string& cfg) {
                        return std::vector<ScriptCall>{
                            Call("stop_daemon.sh", {"igmp", cfg}),
                            Call("scripts/igmp-generate.sh", {cfg, "rv0", "3", "200"}),
                            Call("start_daemon.sh", {"igmp", cfg}),
                        };
                    },
                    [](const ruvi_device* device) { return IgmpIs(device, 3, 200); },
                    [](const ruvi_device* device) {
                        return ruvi_device_get_igmp(device)->daemon_status == RUVI_DAEMON_STATUS_RUNNING;
                    },
                    true},
        change_case{"IgmpGeneratorFails",
                    RUVI_COMPONENT_TYPE_IGMP,
                    [](ruvi_device* device, ruvi_masks* masks) { FillIgmp(device, masks, 2, 64); },
                    {{"scripts/igmp-generate.sh", 1}},
                    [](const std::string& cfg) {
                        // The list ends with the generator: when it exits with 1, start_daemon.sh
                        // must not be run on a configuration that was never produced.
                        return std::vector<ScriptCall>{
                            Call("stop_daemon.sh", {"igmp", cfg}),
                            Call("scripts/igmp-generate.sh", {cfg, "rv0", "2", "64"}),
                        };
                    },
                    [](const ruvi_device* device) { return IgmpIs(device, 2, 64); },
                    [](const ruvi_device* device) {
                        // A failing script does not undo the change. The request is still answered
                        // with ZGCP2_SC_RESPONSE, version 2 and rate 64 are kept and saved, and
                        // the failure shows up only in the status.
                        return ruvi_device_get_igmp(device)->daemon_status == RUVI_DAEMON_STATUS_SYSTEM_ERROR;
                    },
                    true},
        change_case{"SshEnabled",
                    RUVI_COMPONENT_TYPE_UTILS,
                    [](ruvi_device* device, ruvi_masks* masks) {
                        ruvi_device_get_utils(device)->config_flags = RUVI_UTILS_CONFIG_SSH_ENABLED;
                        *masks = {RUVI_UTILS_CONFIG_SSH_ENABLED, 0, 0};
                    },
                    {},
                    [](const std::string& cfg) {
                        // Port 22 is closed after the service stops and opened again after it
                        // starts. The telnet and tftp services share this component but get no
                        // calls, because their settings do not change.
                        return std::vector<ScriptCall>{
                            Call("stop_daemon.sh", {"sshd", cfg}),
                            Call("scripts/iptables-remove.sh", {"rv0", "tcp", "22"}),
                            Call("start_daemon.sh", {"sshd", cfg}),
                            Call("scripts/iptables-add.sh", {"rv0", "tcp", "22"}),
                        };
                    },
                    [](const ruvi_device* device) {
                        // Equality on the whole word proves that SSH was switched on without
                        // switching on anything else in the component.
                        return ruvi_device_get_utils(device)->config_flags == RUVI_UTILS_CONFIG_SSH_ENABLED;
                    },
                    [](const ruvi_device* device) {
                        const ruvi_utils* utils = ruvi_device_get_utils(device);
                        return utils->sshd_status == RUVI_DAEMON_STATUS_RUNNING &&
                               utils->telnetd_status == RUVI_DAEMON_STATUS_STOPPED;
                    },
                    true},
        change_case{"DhcpEnabled",
                    RUVI_COMPONENT_TYPE_DHCP,
                    [](ruvi_device* device, ruvi_masks* masks) {
                        // The masks cover the complete DHCP configuration, not single fields, so
                        // the record has to be filled in as a whole.
                        ruvi_dhcp* dhcp = ruvi_device_get_dhcp(device);
                        dhcp->config_flags = RUVI_DHCP_CONFIG_ENABLED;
                        dhcp->redundancy_mode = RUVI_REDUNDANCY_MODE_NONE;
                        dhcp->local_port = 67;
                        dhcp->subnet = ip("10.9.0.0");
                        dhcp->netmask = ip("255.255.255.0");
                        dhcp->dns_server = ip("10.9.0.2");
                        dhcp->gateway = ip("10.9.0.1");
                        dhcp->range_start = ip("10.9.0.100");
                        dhcp->range_end = ip("10.9.0.200");
                        *masks = RUVI_COMPONENT_INFOS[RUVI_COMPONENT_TYPE_DHCP].config;
                    },
                    {},
                    [](const std::string& cfg) {
                        return std::vector<ScriptCall>{
                            Call("stop_daemon.sh", {"dhcp", cfg}),
                            Call("scripts/iptables-remove.sh", {"rv0", "udp", "67"}),
                            Call("scripts/iptables-remove.sh", {"rv0", "tcp", "647"}),
                            Call("scripts/dhcp-generate.sh",
                                 {"NONE", "0.0.0.0", "67", "10.9.0.10", "example.test", "10.9.0.0", "255.255.255.0",
                                  "10.9.0.255", "10.9.0.2", "10.9.0.1", "10.9.0.100", "10.9.0.200",
                                  cfg + "/dhcp/dhcpd.conf"}),
                            Call("start_daemon.sh", {"dhcp", cfg}),
                            Call("scripts/iptables-add.sh", {"rv0", "tcp", "647"}),
                            Call("scripts/iptables-add.sh", {"rv0", "udp", "67"}),
                        };
                    },
                    [](const ruvi_device* device) {
                        const ruvi_dhcp* dhcp = ruvi_device_get_dhcp(device);
                        return (dhcp->config_flags & RUVI_DHCP_CONFIG_ENABLED) != 0 &&
                               dhcp->range_end == ip("10.9.0.200");
                    },
                    [](const ruvi_device* device) {
                        return ruvi_device_get_dhcp(device)->daemon_status == RUVI_DAEMON_STATUS_RUNNING;
                    },
                    true},
        change_case{"HostName",
                    RUVI_COMPONENT_TYPE_BASE,
                    [](ruvi_device* device, ruvi_masks* masks) {
                        // Only the host name is named in the masks, so the domain and the
                        // addresses must keep their values; set-host.sh below still receives them
                        // from the model.
                        snprintf(ruvi_device_get_base(device)->host_name, RUVI_HOST_NAME_SIZE, "%s", "studio-a");
                        *masks = {0, 0, RUVI_BASE_FIELD_HOST_NAME};
                    },
                    {},
                    [](const std::string&) {
                        // A new name alone must not reconfigure the interface, so set-interface.sh
                        // is absent here although start-up runs it.
                        return std::vector<ScriptCall>{
                            Call("scripts/set-host.sh", {"studio-a", "example.test", "10.9.0.10", "10.9.0.2", "10.9.0.3"}),
                        };
                    },
                    [](const ruvi_device* device) {
                        return std::string(ruvi_device_get_base(device)->host_name) == "studio-a";
                    },
                    [](const ruvi_device*) { return true; },
                    false}),
    [](const ::testing::TestParamInfo<change_case>& info) { return std::string(info.param.name); });

// Both stop requests save the running model, take the host services down and
// end the daemon with status 0.
struct stop_case {
    const char* name;
    int signal_number;
};

void PrintTo(const stop_case& c, std::ostream* os)
{
    *os << c.name;
}

class RuvidStopTest : public RuvidDaemonTest, public ::testing::WithParamInterface<stop_case> {};

// Enables IGMP first, so that the stop meets a running service and the saved file holds something
// that differs from the defaults.
TEST_P(RuvidStopTest, SavesTheModelAndTakesTheServicesDown)
{
    ASSERT_TRUE(StartDaemon());
    RuvipClient* client = ConnectedClient();
    Configure(client, RUVI_COMPONENT_TYPE_IGMP,
              [](ruvi_device* device, ruvi_masks* masks) { FillIgmp(device, masks, 2, 300); });
    // Announced after the running file was written for the last time.
    ASSERT_TRUE(client->WaitForEvent(RUVI_COMPONENT_TYPE_IGMP, [](ruvi_device* device) {
        return ruvi_device_get_igmp(device)->daemon_status == RUVI_DAEMON_STATUS_RUNNING;
    }));
    // The file each change writes goes, so that only the final save can bring it back.
    std::filesystem::remove(PresetPath("running.conf"));
    host_.ClearCalls();

    // Starts at a value that is not success, so a status that was never filled in cannot pass for
    // a normal exit.
    int status = -1;
    ASSERT_TRUE(StopDaemon(GetParam().signal_number, &status));
    EXPECT_EQ(status, 0) << daemon_->Output();
    // The calls are the same as for disabled services; a running IGMP service gets no special
    // treatment. Host name and interface settings are left alone.
    EXPECT_EQ(HostCalls(), ServicesTakenDown(host_.config_dir()));
    device_ptr saved;
    hal_interface_query interface{};
    ASSERT_TRUE(ReadModelFile(PresetPath("running.conf"), &saved, &interface));
    // IGMP is still enabled in the file although the service has just been stopped: taking
    // services down must not change the configuration that is saved.
    EXPECT_TRUE(IgmpIs(saved.get(), 2, 300));
    const std::string log = LogText();
    // Each search starts at the beginning of the log, so this checks that the lines are present,
    // not their order.
    for (const char* line : {"Setting 'running' to false", "Saving model", "De-activating model", "Terminating core",
                             "Deleting core", "exiting"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

INSTANTIATE_TEST_SUITE_P(Signals, RuvidStopTest,
                         ::testing::Values(stop_case{"Interrupt", SIGINT}, stop_case{"Terminate", SIGTERM}),
                         [](const ::testing::TestParamInfo<stop_case>& info) { return std::string(info.param.name); });

class RuvidStopDuringScriptTest : public RuvidDaemonTest {};

// The signal arrives while the daemon is in the middle of a request. The client must still get its
// answer and the change must be complete before the shutdown begins.
TEST_F(RuvidStopDuringScriptTest, LetsTheScriptAndTheRequestFinishFirst)
{
    ASSERT_TRUE(StartDaemon());
    RuvipClient* client = ConnectedClient();
    const std::string cfg = host_.config_dir();
    // Applies to the start of igmp, and keeps the script running long enough for the signal to
    // arrive during it.
    host_.SetSleep("start_daemon.sh", 1, "igmp");
    host_.ClearCalls();
    device_ptr request = client->NewDevice();
    ruvi_masks masks{};
    FillIgmp(request.get(), &masks, 2, 220);
    const ruvi_component_data data = DataFor(request.get(), RUVI_COMPONENT_TYPE_IGMP, masks);
    // Sends without waiting for the answer, unlike Configure, since the signal has to go out
    // before the response comes. The lambda refers to data, and data is built on request, so both
    // must outlive this call.
    ASSERT_TRUE(client->Send(RUVIP_OPCODE_IGMP,
                             [&data](zgcp2_message* message) { return ruvip_write_component_data(message, &data); }));
    // The fake records its call before it sleeps: the script is running now.
    ASSERT_TRUE(WaitFor([this, &cfg] { return Contains(host_.Calls(), Call("start_daemon.sh", {"igmp", cfg})); },
                        kDaemonPatience));
    // Only delivers the signal. StopDaemon is not used here because the response still has to be
    // read before the exit is waited for.
    ASSERT_TRUE(daemon_->Signal(SIGINT));

    received_message response;
    ASSERT_TRUE(client->AwaitResponse(&response));
    EXPECT_EQ(response.status, ZGCP2_SC_RESPONSE);
    int status = -1;
    ASSERT_TRUE(daemon_->WaitForExit(&status));
    EXPECT_EQ(status, 0) << daemon_->Output();
    // The change completed, then the stop took the services down again.
    std::vector<ScriptCall> expected = {
        Call("stop_daemon.sh", {"igmp", cfg}),
        Call("scripts/igmp-generate.sh", {cfg, "rv0", "2", "220"}),
        Call("start_daemon.sh", {"igmp", cfg}),
    };
    for (const ScriptCall& call : ServicesTakenDown(cfg))
        expected.push_back(call);
    // The stop for igmp appears twice: once at the start of the change and once in the take-down.
    // Together that makes 3 + 19 = 22 calls, with no call of the shutdown mixed into the change.
    EXPECT_EQ(HostCalls(), expected);
    device_ptr saved;
    hal_interface_query interface{};
    ASSERT_TRUE(ReadModelFile(PresetPath("running.conf"), &saved, &interface));
    EXPECT_TRUE(IgmpIs(saved.get(), 2, 220));
}

class RuvidRestartTest : public RuvidDaemonTest {};

// Uses three sets of IGMP values to tell the models apart: the defaults of 2 and 120, the copied 3
// and 250, and the later 2 and 400 that lives only in the running model.
TEST_F(RuvidRestartTest, BringsBackTheStartupModelAClientSaved)
{
    ASSERT_TRUE(StartDaemon());
    RuvipClient* client = ConnectedClient();
    Configure(client, RUVI_COMPONENT_TYPE_IGMP,
              [](ruvi_device* device, ruvi_masks* masks) { FillIgmp(device, masks, 3, 250); });
    Configure(client, RUVI_COMPONENT_TYPE_UTILS, [](ruvi_device* device, ruvi_masks* masks) {
        ruvi_device_get_utils(device)->config_flags = RUVI_UTILS_CONFIG_SSH_ENABLED;
        *masks = {RUVI_UTILS_CONFIG_SSH_ENABLED, 0, 0};
    });
    // The running model becomes the start-up model.
    received_message copied;
    ASSERT_TRUE(client->ServerConfig(RUVIP_OPCODE_COPY_SERVER_CONFIG, "", "", &copied));
    EXPECT_EQ(copied.status, ZGCP2_SC_RESPONSE);
    // A later change that nobody copies is gone after the restart.
    Configure(client, RUVI_COMPONENT_TYPE_IGMP,
              [](ruvi_device* device, ruvi_masks* masks) { FillIgmp(device, masks, 2, 400); });
    int status = -1;
    ASSERT_TRUE(StopDaemon(SIGTERM, &status));
    // The second daemon binds the same fixed ports, so there is no point in going on unless the
    // first one has ended properly.
    ASSERT_EQ(status, 0) << daemon_->Output();
    // Without this the checks at the end would see the first run's calls: the one with 250 would
    // pass for the wrong reason and the one with 400 would fail.
    host_.ClearCalls();

    ASSERT_TRUE(StartDaemon());
    clients_.push_back(std::make_unique<RuvipClient>());
    RuvipClient* later = clients_.back().get();
    ASSERT_TRUE(later->Connect());
    // Waits for configuration and status together, so the restored model must also have been
    // applied to the host and not merely loaded.
    EXPECT_TRUE(later->WaitForEvent(RUVI_COMPONENT_TYPE_IGMP, [](ruvi_device* device) {
        return IgmpIs(device, 3, 250) && ruvi_device_get_igmp(device)->daemon_status == RUVI_DAEMON_STATUS_RUNNING;
    }));
    EXPECT_TRUE(later->WaitForEvent(RUVI_COMPONENT_TYPE_UTILS, [](ruvi_device* device) {
        return ruvi_utils_is_ssh_enabled(ruvi_device_get_utils(device));
    }));
    const std::string cfg = host_.config_dir();
    const std::vector<ScriptCall> calls = HostCalls();
    EXPECT_TRUE(Contains(calls, Call("scripts/igmp-generate.sh", {cfg, "rv0", "3", "250"})));
    EXPECT_TRUE(Contains(calls, Call("start_daemon.sh", {"igmp", cfg})));
    EXPECT_TRUE(Contains(calls, Call("start_daemon.sh", {"sshd", cfg})));
    // The stop saved rate 400 to the running file, so the absence of this call shows that a
    // restart takes its model from the start-up file.
    EXPECT_FALSE(Contains(calls, Call("scripts/igmp-generate.sh", {cfg, "rv0", "2", "400"})));
}

}  // namespace
}  // namespace ruvi_test

}  // namespace ruvid_daemon_test
