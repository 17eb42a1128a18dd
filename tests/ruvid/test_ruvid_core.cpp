// The core through its own operations: configuration and start, the model
// seeded from the host, processing of configurations and statuses, model
// files, activation, the link's state, CARP yield and saved model files.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "hal_socket.h"
#include "ruvi_xml.h"
#include "ruvid_voduzo.h"
#include "ruvip.h"
#include "test_ruvid_core_support.h"

namespace ruvi_test {
namespace {

// Reduces messages to their opcodes in queue order and keeps repeats. Comparing the result with a
// literal list therefore checks which events arrived, in what order and how many times, so a
// second event of the same kind fails the test.
std::vector<uint16_t> opcodes_of(const std::deque<datagram>& messages)
{
    std::vector<uint16_t> opcodes;
    for (const datagram& message : messages)
        opcodes.push_back(message.opcode);
    return opcodes;
}

// Builds the list in ascending component type. The deactivation test compares it with == against
// the events a client received, so that test also fixes the order of the announcements and allows
// one event for each component.
std::vector<uint16_t> every_component_opcode()
{
    std::vector<uint16_t> opcodes;
    for (ruvi_component_type_t type = 0; type < RUVI_NUM_COMPONENTS; ++type)
        opcodes.push_back(ruvip_component_to_opcode(type));
    return opcodes;
}

// A configuration change made through the core without a client.
hal_error set_config(ruvid_core* core, ruvi_component_type_t type, const ruvi_masks& masks,
                     const std::function<void(ruvi_device*)>& fill)
{
    // The request is a fresh device of its own, not a copy of the model. Parts that fill leaves
    // alone hold whatever make_device gives them, so the masks must name just the parts that fill
    // sets.
    device_ptr request = make_device(daemon_limits());
    fill(request.get());
    ruvi_component_data data;
    ruvi_component_data_init_device(&data, type, request.get());
    // The members of the masks are, in order, configuration flags, status flags and fields. They
    // are assigned after the init call, so that these masks are the ones that reach the core.
    data.masks = masks;
    return ruvid_core_set_component_config(core, &data, nullptr);
}

// Asks for two things, the enabled flag and the rate, while the version is not named in the masks.
// Calling it twice with the same rate makes the second request equal to the model, which the test
// for unchanged configurations builds on.
hal_error enable_igmp(ruvid_core* core, uint16_t rate)
{
    return set_config(core, RUVI_COMPONENT_TYPE_IGMP, {RUVI_IGMP_CONFIG_ENABLED, 0, RUVI_IGMP_FIELD_RATE},
                      [rate](ruvi_device* device) {
                          ruvi_device_get_igmp(device)->config_flags = RUVI_IGMP_CONFIG_ENABLED;
                          ruvi_device_get_igmp(device)->rate = rate;
                      });
}

// Takes a snapshot of a model by copying every component record into a new device with the
// daemon's limits. Tests use it in two ways: as the "before" to compare a later model with, and as
// a base on which one value is changed while the rest stays equal to the model.
device_ptr copy_of(ruvi_device* model)
{
    device_ptr copy = make_device(daemon_limits());
    for (ruvi_component_type_t type = 0; type < RUVI_NUM_COMPONENTS; ++type)
        ruvi_component_ptr_copy(type, slot(copy, type), ruvi_device_get_component_slot(model, type),
                                ruvi_device_get_limits(copy.get()));
    return copy;
}

::testing::AssertionResult same_model(const device_ptr& expected, ruvi_device* actual)
{
    // Stops at the first component that differs and puts its name in the failure message, so a
    // failing EXPECT_TRUE says where to look. Status parts take part as well, since whole records
    // are handed to the comparison.
    for (ruvi_component_type_t type = 0; type < RUVI_NUM_COMPONENTS; ++type)
        if (ruvi_component_ptr_equals(type, slot(expected, type), ruvi_device_get_component_slot(actual, type)) == 0)
            return ::testing::AssertionFailure() << ruvi_component_type_to_string(type) << " differs";
    return ::testing::AssertionSuccess();
}

// Keeps the matching calls in the order they were made, with their arguments. The name must match
// the recorded one exactly: the tests use "scripts/igmp-generate.sh" with its directory but
// "stop_daemon.sh" without one.
std::vector<ScriptCall> calls_of(const std::vector<ScriptCall>& calls, const std::string& name)
{
    std::vector<ScriptCall> selected;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(selected),
                 [&](const ScriptCall& call) { return call.name == name; });
    return selected;
}

// Adds nothing to DaemonTest. It gives these tests a suite name of their own, while the
// parameterised suites below derive from the same fixture.
class CoreTest : public DaemonTest {};

// ---- Configuration and start ----

TEST(CoreConfigTest, DefaultsServeOneInterfaceOnPort8600)
{
    ruvid_server_config server{};
    ruvid_platform_config platform{};
    ruvid_core_config config{};
    // The server and platform pointers are still null here. The defaults are written through them
    // as well, so the caller has to supply both before the call can succeed.
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvid_core_config_init_defaults(&config));
    config.server = &server;
    config.platform = &platform;
    // The values 7 and the index flag are put in beforehand to show that the defaults overwrite
    // what was there: persistent must end as 1 and the interface flags as 0. The two pointers are
    // the caller's and must survive.
    config.persistent = 7;
    config.interface.flags = HAL_INTERFACE_QUERY_INDEX;
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvid_core_config_init_defaults(&config));

    EXPECT_EQ(&server, config.server);
    EXPECT_EQ(&platform, config.platform);
    EXPECT_EQ(0u, config.interface.flags);
    EXPECT_EQ(0, config.limits.flags);
    EXPECT_EQ(1, config.limits.server_version.major);
    EXPECT_EQ(4, config.limits.server_version.minor);
    EXPECT_EQ(2, config.limits.server_version.patch);
    EXPECT_EQ(8, config.limits.num_components);
    EXPECT_EQ(102, config.limits.max_ptp_unicast_devices);
    EXPECT_EQ(3, config.limits.max_ptp_unicast_device_addresses);
    EXPECT_EQ(40, config.limits.max_dns_subdomains);
    EXPECT_STREQ("startup.conf", config.startup_filename);
    EXPECT_STREQ("running.conf", config.running_filename);
    EXPECT_EQ(1u, config.persistent);

    EXPECT_EQ(HAL_AF_INET, hal_sockaddr_family(&server.server_address));
    // Host 0 is the IPv4 wildcard address, so by default the server is reachable on every local
    // address and not just on loopback.
    EXPECT_EQ(0u, hal_sockaddr_host_inet(&server.server_address));
    EXPECT_EQ(8600, hal_sockaddr_port(&server.server_address));
    EXPECT_STREQ("/var/ruvi/ruvi", platform.preset_directory);
    EXPECT_EQ(1u, platform.configure_firewall);
}

TEST_F(CoreTest, NewRefusesMissingArguments)
{
    // Works on copies, so that env_ and config_ stay intact for the other cases. Each case breaks
    // a single argument and keeps the rest valid, which ties the refusal to that argument.
    hal_env no_loop = *env_;
    no_loop.events = nullptr;
    ruvid_core_config no_server = config_;
    no_server.server = nullptr;
    struct new_case {
        const char* label;
        hal_env* env;
        ruvid_core_config* config;
        // False passes a null pointer for the place where the new core would be stored.
        bool out;
    };
    for (const new_case& c :
         {new_case{"no_env", nullptr, &config_, true}, new_case{"env_without_loop", &no_loop, &config_, true},
          new_case{"no_config", env_, nullptr, true}, new_case{"no_server_config", env_, &no_server, true},
          new_case{"no_out", env_, &config_, false}}) {
        SCOPED_TRACE(c.label);
        ruvid_core* core = nullptr;
        EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvid_core_new(c.env, c.config, c.out ? &core : nullptr));
        // On a refusal the caller's pointer must still be null. In the case without an output
        // pointer this holds trivially, because the call never learns of the variable.
        EXPECT_EQ(nullptr, core);
    }
}

// One way for the memory query to fail: what the script prints and the code it exits with. Either
// a non-zero exit code or an output that is no positive number has to be enough.
struct memory_case {
    const char* label;
    const char* output;
    int exit_code;
};

// GoogleTest finds this function through the type of its argument and prints the label in failure
// messages. Without it the report would show the raw bytes of the struct. The other PrintTo
// functions below serve the same purpose.
void PrintTo(const memory_case& c, std::ostream* os)
{
    *os << c.label;
}

class HostMemoryTest : public DaemonTest, public ::testing::WithParamInterface<memory_case> {};

TEST_P(HostMemoryTest, DaemonCannotBeCreatedWithoutTheHostsMemory)
{
    host_.SetOutput("scripts/get-memory.sh", GetParam().output, "MAX");
    host_.SetExitCode("scripts/get-memory.sh", GetParam().exit_code, "MAX");
    // In the case script_fails the output "1024" would be a usable number, but the exit code is 1.
    // The expected error shows that the exit code counts even when the output looks right.
    EXPECT_EQ(HAL_ERROR_NOMEMORY, ruvid_core_new(env_, &config_, &core_));
    EXPECT_EQ(nullptr, core_);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostMemoryTest,
                         ::testing::Values(memory_case{"script_fails", "1024\n", 1}, memory_case{"zero", "0\n", 0},
                                           memory_case{"not_a_number", "n/a\n", 0}),
                         [](const ::testing::TestParamInfo<memory_case>& info) {
                             // The label becomes part of the test's name, for which GoogleTest
                             // accepts only letters, digits and underscores, and it must be unique
                             // within the suite. This applies to the labels of all the case tables
                             // here.
                             return std::string(info.param.label);
                         });

TEST_F(CoreTest, CreationCompletesTheLimitsFromTheHost)
{
    // The value is in kilobytes: 2097152 kB is 2048 MB, or 2 GiB. The core has to take it over as
    // it stands, without converting it.
    host_.SetOutput("scripts/get-memory.sh", "2097152\n", "MAX");
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvid_core_new(env_, &config_, &core_));
    const ruvi_limits* limits = ruvid_core_get_limits(core_);
    ASSERT_NE(nullptr, limits);
    EXPECT_EQ(2097152u, limits->memory_available_kb);
    EXPECT_EQ(1, limits->min_igmp_rate);
    EXPECT_EQ(1024, limits->max_igmp_rate);
    EXPECT_EQ(102, limits->max_ptp_unicast_devices);
    // Creation also writes the memory it found back into the caller's configuration, so config_ is
    // not a pure input. Code that reuses the configuration for a second core starts with the
    // completed limits.
    EXPECT_EQ(2097152u, config_.limits.memory_available_kb);
    // A new core is neither active nor bound to an interface. Its interface name stays empty until
    // ruvid_core_initialise has looked the interface up.
    EXPECT_EQ(0u, ruvid_core_is_active(core_));
    EXPECT_STREQ("", ruvid_core_get_interface_name(core_));
}

TEST_F(CoreTest, InitialiseFailsForAnInterfaceTheHostDoesNotHave)
{
    snprintf(config_.interface.name, sizeof(config_.interface.name), "%s", "nosuch0");
    // Creation succeeds although no such interface exists, because the lookup belongs to
    // initialise. A caller must therefore check both results, and still owns a core when the
    // second call fails.
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvid_core_new(env_, &config_, &core_));
    EXPECT_EQ(HAL_ERROR_NOTFOUND, ruvid_core_initialise(core_));
}

TEST_F(CoreTest, InitialiseFailsWhenTheRequestPortIsTaken)
{
    hal_socket taken = HAL_SOCKET_NONE;
    hal_sockaddr address{};
    // The port is occupied on the wildcard address before the core exists, so the daemon's own
    // bind on the same port has to fail. The error of the socket layer must come through
    // initialise unchanged.
    hal_sockaddr_init_inet(&address, 0, kPort);
    ASSERT_EQ(HAL_ERROR_SUCCESS, hal_socket_bind_datagram(&taken, &address));
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvid_core_new(env_, &config_, &core_));
    EXPECT_EQ(HAL_ERROR_ADDRINUSE, ruvid_core_initialise(core_));
    // The port is released at the end, because other tests in the same process start daemons on
    // it.
    hal_socket_close(&taken);
}

TEST_F(CoreTest, ModelIsSeededFromTheHost)
{
    ASSERT_NO_FATAL_FAILURE(CreateDaemon());
    EXPECT_STREQ("rv0", ruvid_core_get_interface_name(core_));
    const ruvi_base* record = base();
    EXPECT_EQ(1, ruvi_base_is_remote_access_enabled(record));
    EXPECT_STREQ("ruvi-test", record->host_name);
    EXPECT_STREQ("example.test", record->dns_domain_name);
    zerva_instance_id id = ruvi_base_get_instance_id(record);
    // Eight bytes made of six: FF FE stands between 02 11 22 and 33 44 55, which is how a 48-bit
    // hardware address is widened to a 64-bit identity.
    const uint8_t expected_id[] = {0x02, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55};
    EXPECT_EQ(0, memcmp(expected_id, id.device_id.data, sizeof(expected_id)));
    EXPECT_EQ(0, id.process_id);
    EXPECT_EQ(ip("10.9.0.10"), ruvi_base_get_address(record));
    EXPECT_EQ(ip("255.255.255.0"), ruvi_base_get_netmask(record));
    EXPECT_EQ(ip("10.9.0.2"), ruvi_base_get_primary_dns_server(record));
    EXPECT_EQ(ip("10.9.0.3"), ruvi_base_get_secondary_dns_server(record));
    EXPECT_EQ(ip("10.9.0.1"), ruvi_base_get_gateway(record));
    // The link makes its first attempt at once.
    EXPECT_EQ(RUVI_VODUZO_STATE_CMM_CONNECTING, ruvi_base_get_voduzo_state(record));

    // Compared as a whole and not bit by bit: multicast has to be the single PTP flag that is set
    // by default. The comparisons of flags with 0 below likewise demand that nothing is switched
    // on.
    EXPECT_EQ(RUVI_PTP_CONFIG_MULTICAST_PORT_ENABLED, ruvi_device_get_ptp(model())->config_flags);
    // 67 is the standard port of a DHCP server.
    EXPECT_EQ(67, ruvi_device_get_dhcp(model())->local_port);
    EXPECT_EQ(RUVI_REDUNDANCY_MODE_NONE, ruvi_device_get_dhcp(model())->redundancy_mode);
    EXPECT_EQ(0, ruvi_device_get_dhcp(model())->config_flags);
    EXPECT_EQ(2, ruvi_device_get_igmp(model())->version);
    EXPECT_EQ(120, ruvi_device_get_igmp(model())->rate);
    EXPECT_EQ(1, ruvi_device_get_carp(model())->advertisement_base);
    EXPECT_EQ(0, ruvi_device_get_carp(model())->advertisement_skew);
    EXPECT_EQ(0, ruvi_device_get_utils(model())->config_flags);
}

TEST_F(CoreTest, HostThatCannotNameItselfStillGetsADaemon)
{
    // Only the host name query is made to fail. Creation must go on regardless: the failure is
    // logged, the seeding ends there, and the fields that would have followed keep their empty
    // values.
    host_.SetExitCode("scripts/get-hostname.sh", 1);
    ASSERT_NO_FATAL_FAILURE(CreateDaemon());
    EXPECT_TRUE(LogHas("ruvid_load_defaults: error getting host name (via platform)"));
    // What came before the failing query is there, nothing after it.
    EXPECT_EQ(1, ruvi_base_is_remote_access_enabled(base()));
    EXPECT_STREQ("", base()->dns_domain_name);
    EXPECT_EQ(0u, ruvi_base_get_address(base()));
    // CreateDaemon leaves the core inactive, so the test switches it on itself. The exchange below
    // then shows that a core with a partly seeded model still answers requests.
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvid_core_set_active(core_, 1));
    Settle();
    ruvip_test_client* client = Connected();
    datagram response;
    ASSERT_TRUE(Exchange(client, RUVIP_OPCODE_NULL, {}, &response));
    EXPECT_EQ(ZGCP2_SC_RESPONSE, response.status);
}

// ---- Processing ----

TEST_F(CoreTest, ConfigurationEqualToTheModelIsNotSavedOrAnnounced)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    ruvip_test_client* client = Connected();
    ASSERT_EQ(HAL_ERROR_SUCCESS, enable_igmp(core_, 200));
    // Lets the first change run to its end before the events are cleared. Otherwise its
    // announcement could arrive later and be mistaken for a result of the second request.
    Settle();
    client->events.clear();
    // The return value of unlink is asserted because it also proves that the first change did
    // write the running file. With the file gone, any later save would show up as a new file.
    ASSERT_EQ(0, ::unlink(PresetPath("running.conf").c_str()));
    host_.ClearCalls();

    // A request without effect is a success and not an error. It stops before the three things a
    // real change sets off: the running file is not written, no configuration is generated and no
    // client is told.
    ASSERT_EQ(HAL_ERROR_SUCCESS, enable_igmp(core_, 200));
    Settle();
    EXPECT_TRUE(client->events.empty());
    EXPECT_FALSE(FileExists(PresetPath("running.conf")));
    EXPECT_TRUE(calls_of(host_.Calls(), "scripts/igmp-generate.sh").empty());
    EXPECT_TRUE(LogHas("ruvid_core_set_component_config: no changes"));
}

TEST_F(CoreTest, StatusesReportedWhileApplyingAreProcessedTogetherAfterwards)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    ruvip_test_client* requester = Connected("127.0.0.1", 1);
    // DNS reports its role first and its two daemons afterwards: both reports
    // reach the clients in one event.
    device_ptr request = make_device(daemon_limits());
    ruvi_dns* dns = ruvi_device_get_dns(request.get());
    dns->config_flags = RUVI_DNS_CONFIG_ENABLED;
    snprintf(dns->domain_name, sizeof(dns->domain_name), "%s", "zone.test");
    dns->subnet = ip("10.9.0.0");
    dns->netmask = ip("255.255.255.0");
    ruvi_component_data data;
    ruvi_component_data_init_device(&data, RUVI_COMPONENT_TYPE_DNS, request.get());
    // Names the parts of the DNS record that are being configured: the enabled flag, the domain
    // name, the subnet and the netmask. The role and the two daemon states are not among them,
    // since those come back from the service as statuses.
    data.masks = {RUVI_DNS_CONFIG_ENABLED, 0,
                  RUVI_DNS_FIELD_DOMAIN_NAME | RUVI_DNS_FIELD_SUBNET | RUVI_DNS_FIELD_NETMASK};
    datagram response;
    ASSERT_TRUE(Exchange(requester, RUVIP_OPCODE_DNS, component_body(&data), &response));
    EXPECT_EQ(ZGCP2_SC_RESPONSE, response.status);
    Settle();

    // The list must hold exactly one entry. If the reports were processed one by one, the
    // requester would see several DNS events and the comparison would fail. It also shows that the
    // client that made the change receives the event in addition to its response.
    ASSERT_EQ(opcodes_of(requester->events), std::vector<uint16_t>{RUVIP_OPCODE_DNS});
    device_ptr decoded = make_device(daemon_limits());
    ASSERT_TRUE(decode_component(requester->events.front(), decoded.get(), nullptr));
    const ruvi_dns* event = ruvi_device_get_dns(decoded.get());
    EXPECT_EQ(RUVI_REDUNDANCY_MODE_NONE, event->redundancy_mode);
    EXPECT_EQ(RUVI_DAEMON_STATUS_RUNNING, event->named_status);
    EXPECT_EQ(RUVI_DAEMON_STATUS_RUNNING, event->dnsextd_status);
    // The event carries the configuration together with the statuses, so a client can take it as
    // the current state of the component without asking again.
    EXPECT_STREQ("zone.test", event->domain_name);
}

TEST_F(CoreTest, StatusWithoutChangeIsNotAnnounced)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    ruvip_test_client* client = Connected();
    // The state is read from the model and reported back as it is. A fixed constant would not do,
    // because the link moves between states on its own and the report might then be a real change.
    ruvi_voduzo_state_t state = ruvi_base_get_voduzo_state(base());
    ruvid_core_handle_voduzo_state(core_, state);
    Settle();
    EXPECT_TRUE(client->events.empty());
    EXPECT_TRUE(LogHas("ruvid_core_set_component_status: no changes"));
}

TEST_F(CoreTest, LinkStateReachesEveryClientAsBase)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    ruvip_test_client* first = Connected("127.0.0.1", 1);
    ruvip_test_client* second = Connected("127.0.0.1", 2);
    // Calls the core's handler directly, in place of the link, so the test needs no service at the
    // other end. Both clients must get the event although neither of them asked for anything.
    ruvid_core_handle_voduzo_state(core_, RUVI_VODUZO_STATE_VODUZO_REGISTERING);
    Settle();
    for (ruvip_test_client* client : {first, second}) {
        ASSERT_EQ(opcodes_of(client->events), std::vector<uint16_t>{RUVIP_OPCODE_BASE});
        device_ptr decoded = make_device(daemon_limits());
        ASSERT_TRUE(decode_component(client->events.front(), decoded.get(), nullptr));
        EXPECT_EQ(RUVI_VODUZO_STATE_VODUZO_REGISTERING, ruvi_device_get_base(decoded.get())->voduzo_state);
        // The host name did not change but is in the event all the same: BASE is sent as a whole
        // record, not as the difference.
        EXPECT_STREQ("ruvi-test", ruvi_device_get_base(decoded.get())->host_name);
    }
}

TEST_F(CoreTest, LinkRetriesWithoutServicesReachTheClients)
{
    MakeAllPassive();
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    ruvip_test_client* client = Connected();
    // No cmm service listens: every attempt fails and the next one follows
    // after the retry delay, each announced in BASE.
    ASSERT_TRUE(RunUntil(
        [&] {
            // The predicate has to poll the client itself, since messages that have arrived count
            // only once they are in its events. The run ends as soon as the first one is there.
            client->Poll();
            return !client->events.empty();
        },
        8000));
    EXPECT_EQ(opcodes_of(client->events), std::vector<uint16_t>{RUVIP_OPCODE_BASE});
    device_ptr decoded = make_device(daemon_limits());
    ASSERT_TRUE(decode_component(client->events.front(), decoded.get(), nullptr));
    ruvi_voduzo_state_t state = ruvi_device_get_base(decoded.get())->voduzo_state;
    // Either state is right. The first event a client sees may be the end of a failed attempt or
    // the start of the next one, depending on when it connected.
    EXPECT_TRUE(state == RUVI_VODUZO_STATE_DISCONNECTED || state == RUVI_VODUZO_STATE_CMM_CONNECTING) << state;
    // The link object and the BASE record hold the state separately. They must agree once a change
    // has been processed, as clients are told what the record says.
    EXPECT_EQ(ruvid_voduzo_get_state(ruvid_core_get_voduzo(core_)), ruvi_base_get_voduzo_state(base()));
}

TEST_F(CoreTest, ControlMessagesWhileTheLinkIsDownAreDropped)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    const uint8_t body[] = {0x00, 0x01, 0x00, 0x21, 0x00, 0x00, 0x00, 0x00};
    // The message is not queued for later: while the link is down it is logged and dropped. The
    // log line is what this test goes by, so the content of the body plays no part.
    ruvid_core_send_voduzo_control_message(core_, body, sizeof(body));
    EXPECT_TRUE(
        LogHas("ruvid_core_send_voduzo_control_message: error sending message: voduzo state not yet connected"));
}

// ---- Activation ----

TEST_F(CoreTest, DeactivationTakesTheServicesDownAndAnnouncesEveryComponent)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    // A service has to be running, or the deactivation would have nothing to stop. The client
    // connects after this change has settled, and the recorded calls are cleared, so what follows
    // belongs to the deactivation alone.
    ASSERT_EQ(HAL_ERROR_SUCCESS, enable_igmp(core_, 200));
    Settle();
    ASSERT_EQ(RUVI_DAEMON_STATUS_RUNNING, ruvi_device_get_igmp(model())->daemon_status);
    ruvip_test_client* client = Connected();
    host_.ClearCalls();

    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvid_core_set_active(core_, 0));
    Settle();
    EXPECT_EQ(0u, ruvid_core_is_active(core_));
    std::vector<ScriptCall> stops = calls_of(host_.Calls(), "stop_daemon.sh");
    // Looks for the IGMP stop among the calls and does not demand that it is the only one, as
    // other services may be stopped too. The check for starts below is strict: taking services
    // down must start none.
    EXPECT_NE(stops.end(), std::find(stops.begin(), stops.end(), Call("stop_daemon.sh", {"igmp", host_.config_dir()})));
    EXPECT_TRUE(calls_of(host_.Calls(), "start_daemon.sh").empty());
    // The status goes back to the invalid value instead of keeping the last RUNNING, so the model
    // does not claim a service that has been taken down.
    EXPECT_EQ(RUVI_DAEMON_STATUS_INVALID_STATUS, ruvi_device_get_igmp(model())->daemon_status);
    // Compares the complete list: every component is announced once, in the order of the component
    // types.
    EXPECT_EQ(every_component_opcode(), opcodes_of(client->events));

    // The same value again changes nothing.
    client->events.clear();
    host_.ClearCalls();
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvid_core_set_active(core_, 0));
    Settle();
    EXPECT_TRUE(client->events.empty());
    EXPECT_TRUE(calls_of(host_.Calls(), "stop_daemon.sh").empty());
}

// ---- Model files ----

TEST_F(CoreTest, SavedRunningFileIsCompleteAndLeavesNothingBehind)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    // The rate 321 is neither the seeded 120 nor a value used before, so finding it after the
    // restart proves that it came from the file.
    ASSERT_EQ(HAL_ERROR_SUCCESS, enable_igmp(core_, 321));
    Settle();
    // The directory must hold the running file and nothing else, so a save may not leave any
    // intermediate file behind.
    EXPECT_EQ(std::vector<std::string>{"running.conf"}, PresetFiles());

    // A daemon that starts on the running file gets the same configuration.
    snprintf(config_.startup_filename, sizeof(config_.startup_filename), "%s", "running.conf");
    // The first daemon has to be gone before the second starts, because initialise fails while the
    // request port is taken. The changed start-up name takes effect with the new daemon.
    StopDaemon();
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    EXPECT_EQ(1, ruvi_igmp_is_enabled(ruvi_device_get_igmp(model())));
    EXPECT_EQ(321, ruvi_device_get_igmp(model())->rate);
}

TEST_F(CoreTest, SaveThatCannotCompleteKeepsThePreviousFile)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    std::string before = ReadFile(PresetPath("running.conf"));
    ASSERT_FALSE(before.empty());
    std::vector<std::string> files = PresetFiles();
    ASSERT_EQ(HAL_ERROR_SUCCESS, enable_igmp(core_, 222));
    Settle();
    std::string applied = ReadFile(PresetPath("running.conf"));
    // Makes sure that a change really alters the bytes of the file. Otherwise the later check for
    // an unchanged file could not tell a kept file from a rewritten one.
    ASSERT_NE(before, applied);
    // Written straight into the model, past the core, so nothing is saved or announced yet. The
    // file on disk still says 222, and a save that went through would replace that with 333.
    ruvi_device_get_igmp(model())->rate = 333;

    // The file system refuses to let the file grow past a few bytes.
    rlimit old{};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    // A write beyond the file size limit raises SIGXFSZ, whose default action ends the process.
    // With the signal ignored, the write fails with an error instead, and that is what the save
    // has to deal with.
    sighandler_t old_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays as it was, which lets an ordinary
    // process raise the soft limit back to the old value afterwards. A model file does not fit
    // into 64 bytes.
    small.rlim_cur = 64;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    // Without a path the core saves to the running file, as the path in the log line below shows.
    hal_error result = ruvid_core_save_model(core_, nullptr);
    // The limit and the handler are put back before the first check, since they apply to the whole
    // process and would hit every other file the test program writes. The result is kept in a
    // variable for that reason.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);

    EXPECT_NE(HAL_ERROR_SUCCESS, result);
    EXPECT_EQ(applied, ReadFile(PresetPath("running.conf")));
    // The failed attempt may not leave a partial file: the list of files is the same as before the
    // change.
    EXPECT_EQ(files, PresetFiles());
    EXPECT_TRUE(LogHas("ruvid_core_save_model: error saving model to '" + PresetPath("running.conf") + "'"));
}

TEST_F(CoreTest, SaveOverADirectoryIsReported)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    std::string target = host_.preset_dir() + "/blocked";
    // The target is a directory with something in it, which cannot be replaced by a file. The save
    // must report that, keep the directory and its content, and leave no file of its own next to
    // it.
    ASSERT_TRUE(std::filesystem::create_directories(target + "/inner"));
    EXPECT_NE(HAL_ERROR_SUCCESS, ruvid_core_save_model(core_, target.c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(target + "/inner"));
    std::vector<std::string> files = PresetFiles();
    EXPECT_EQ((std::vector<std::string>{"blocked", "running.conf"}), files);
    EXPECT_TRUE(LogHas("error saving model to '" + target + "'"));
}

TEST_F(CoreTest, WithoutPersistenceNothingIsReadOrWrittenButChangesApply)
{
    // The start-up file is a valid one that would enable IGMP. If it were read in spite of the
    // setting, the check after the start would find IGMP enabled.
    device_ptr stored = make_device(daemon_limits());
    ruvi_device_get_igmp(stored.get())->config_flags = RUVI_IGMP_CONFIG_ENABLED;
    ruvi_device_get_igmp(stored.get())->version = 3;
    ruvi_device_get_igmp(stored.get())->rate = 200;
    // The file names the daemon's own interface, as a file for another interface would be refused
    // anyway and the test would prove nothing.
    hal_interface_query interface = DaemonInterface();
    WriteModelFile(PresetPath("startup.conf"), stored.get(), &interface);
    config_.persistent = 0;
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    EXPECT_EQ(0, ruvi_igmp_is_enabled(ruvi_device_get_igmp(model())));
    ruvip_test_client* client = Connected();
    host_.ClearCalls();

    ASSERT_EQ(HAL_ERROR_SUCCESS, enable_igmp(core_, 250));
    Settle();
    // One call to the generator and one event show that the change was applied and announced in
    // the usual way; persistence affects the files alone.
    EXPECT_EQ(1u, calls_of(host_.Calls(), "scripts/igmp-generate.sh").size());
    EXPECT_EQ(opcodes_of(client->events), std::vector<uint16_t>{RUVIP_OPCODE_IGMP});
    // With persistence off, an explicit save is a success that does nothing. The directory still
    // holds just the start-up file the test put there.
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvid_core_save_model(core_, nullptr));
    EXPECT_EQ(std::vector<std::string>{"startup.conf"}, PresetFiles());
}

// Statuses are not part of the model file: a pass that carries only
// statuses leaves the running file alone, one that carries configuration
// writes it.
struct save_case {
    const char* label;
    ruvi_component_type_t type;
    // In the order configuration flags, status flags, fields. Fields of both kinds share the third
    // member, so {0, 0, field} can be a status or a configuration, depending on the field.
    ruvi_masks masks;
    std::function<void(ruvi_device*)> change;  // applied to a copy of the model's record
    // Decides two things in the test: whether the change goes in through the configuration call or
    // the status call, and whether the running file is expected afterwards.
    bool saved;
};

void PrintTo(const save_case& c, std::ostream* os)
{
    *os << c.label;
}

// What the saving decision rests on: no part is both configuration and status.
TEST(CoreMasksTest, ConfigurationAndStatusPartsNeverShareABit)
{
    for (ruvi_component_type_t type = 0; type < RUVI_NUM_COMPONENTS; ++type) {
        SCOPED_TRACE(ruvi_component_type_to_string(type));
        const ruvi_component_info& info = RUVI_COMPONENT_INFOS[type];
        // Flags have separate members for configuration and status, but fields share one, so here
        // an overlap is possible. A field in both sets would make a pure status report look like
        // configuration and have the running file rewritten.
        EXPECT_EQ(0, info.config.fields & info.status.fields);
        EXPECT_EQ(0, info.config.statuses);
        EXPECT_EQ(0, info.status.configs);
        // Together with the first check this splits the fields cleanly: each one a component has
        // is on exactly one side, so none escapes the saving decision.
        EXPECT_EQ(info.all.fields, info.config.fields | info.status.fields);
    }
}

class SaveOnConfigurationTest : public DaemonTest, public ::testing::WithParamInterface<save_case> {};

TEST_P(SaveOnConfigurationTest, RunningFileIsWrittenOnlyForConfiguration)
{
    const save_case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    ruvip_test_client* client = Connected();
    // Events that stem from the start, such as those of the link, have to arrive before the list
    // is cleared, so that they are not taken for the change under test.
    Settle();
    client->events.clear();
    // The start has already written a running file. It is removed so that its existence afterwards
    // answers whether the pass wrote one.
    ASSERT_EQ(0, ::unlink(PresetPath("running.conf").c_str()));

    // Starts from the current model, so that the record differs from it only in what the case
    // changes. A record with default values could bring in other differences.
    device_ptr changed = copy_of(model());
    c.change(changed.get());
    ruvi_component_data data;
    ruvi_component_data_init_device(&data, c.type, changed.get());
    data.masks = c.masks;
    if (c.saved) {
        ASSERT_EQ(HAL_ERROR_SUCCESS, ruvid_core_set_component_config(core_, &data, nullptr));
    } else {
        // The status call has no result that is checked here. The event below takes that role:
        // without it, a change that was ignored would also leave no file and pass unnoticed.
        ruvid_core_set_component_status(core_, &data);
    }
    Settle();

    // The change went through: the clients heard of it.
    EXPECT_NE(client->events.end(), std::find_if(client->events.begin(), client->events.end(), [&](const datagram& m) {
                  // Searches for the event instead of comparing the whole list, because the link
                  // may add BASE events of its own while the test runs.
                  return m.opcode == ruvip_component_to_opcode(c.type);
              }));
    EXPECT_EQ(c.saved, FileExists(PresetPath("running.conf")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveOnConfigurationTest,
    ::testing::Values(
        save_case{"LinkState", RUVI_COMPONENT_TYPE_BASE, {0, 0, RUVI_BASE_FIELD_VODUZO_STATE},
                  [](ruvi_device* device) {
                      ruvi_device_get_base(device)->voduzo_state = RUVI_VODUZO_STATE_VODUZO_REGISTERING;
                  },
                  false},
        save_case{"Statistics", RUVI_COMPONENT_TYPE_STATS,
                  {0, RUVI_STATS_STATUS_OVER_MEMORY_THRESHOLD, RUVI_STATS_FIELD_DEVICE_UPTIME_SECS},
                  [](ruvi_device* device) {
                      ruvi_stats* stats = ruvi_device_get_stats(device);
                      // Adding to the current uptime and toggling the flag give a different value
                      // whatever the model holds at that moment. A fixed value could happen to
                      // equal it, and the core would then see no change.
                      stats->device_uptime_secs += 1000;
                      stats->status_flags ^= RUVI_STATS_STATUS_OVER_MEMORY_THRESHOLD;
                  },
                  false},
        save_case{"DaemonStatus", RUVI_COMPONENT_TYPE_IGMP, {0, 0, RUVI_IGMP_FIELD_DAEMON_STATUS},
                  [](ruvi_device* device) {
                      ruvi_device_get_igmp(device)->daemon_status = RUVI_DAEMON_STATUS_SYSTEM_ERROR;
                  },
                  false},
        save_case{"CarpRole", RUVI_COMPONENT_TYPE_CARP, {0, RUVI_CARP_STATUS_MASTER, 0},
                  [](ruvi_device* device) { ruvi_device_get_carp(device)->status_flags ^= RUVI_CARP_STATUS_MASTER; },
                  false},
        save_case{"ConfigurationFlag", RUVI_COMPONENT_TYPE_UTILS, {RUVI_UTILS_CONFIG_SSH_ENABLED, 0, 0},
                  [](ruvi_device* device) {
                      // The utilities start with no flag set, so setting this one is a real
                      // change.
                      ruvi_device_get_utils(device)->config_flags = RUVI_UTILS_CONFIG_SSH_ENABLED;
                  },
                  true},
        save_case{"ConfigurationField", RUVI_COMPONENT_TYPE_CARP, {0, 0, RUVI_CARP_FIELD_VIRTUAL_HOST_ID},
                  [](ruvi_device* device) { ruvi_device_get_carp(device)->virtual_host_id = 42; },
                  true}),
    [](const ::testing::TestParamInfo<save_case>& info) { return std::string(info.param.label); });

// The numbers of list entries written to the start-up file and the numbers expected in the model
// after the start.
struct list_case {
    const char* label;
    uint16_t devices_in_file;
    uint16_t subdomains_in_file;
    uint16_t devices_loaded;
    uint16_t subdomains_loaded;
};

void PrintTo(const list_case& c, std::ostream* os)
{
    *os << c.label;
}

class LoadListTest : public DaemonTest, public ::testing::WithParamInterface<list_case> {
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        MakeAllPassive();
    }
};

TEST_P(LoadListTest, ListsAreTakenUpToTheDaemonsLimits)
{
    // The file is built with wider limits than the daemon's: room for 120 devices and 50
    // subdomains against 102 and 40. Under the daemon's limits a file with too many entries could
    // not be put together in the first place.
    ruvi_limits file_limits = small_limits(120, 3, 50);
    device_ptr stored = make_device(file_limits);
    ruvi_ptp* ptp = ruvi_device_get_ptp(stored.get());
    ptp->config_flags = RUVI_PTP_CONFIG_UNICAST_PORT_ENABLED;
    for (uint16_t i = 0; i < GetParam().devices_in_file; ++i) {
        std::string address = "10.9.1." + std::to_string(i + 1);
        add_unicast_device(ptp, static_cast<uint16_t>(1000 + 2 * i), static_cast<uint16_t>(1001 + 2 * i),
                           {address.c_str()});
    }
    ruvi_dns* dns = ruvi_device_get_dns(stored.get());
    for (uint16_t i = 0; i < GetParam().subdomains_in_file; ++i) {
        std::string name = "sub" + std::to_string(i);
        add_subdomain(dns, name.c_str(), "ns", "10.9.2.1");
    }
    hal_interface_query interface = DaemonInterface();
    WriteModelFile(PresetPath("startup.conf"), stored.get(), &interface);

    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    const ruvi_ptp* loaded = ruvi_device_get_ptp(model());
    EXPECT_EQ(RUVI_PTP_CONFIG_UNICAST_PORT_ENABLED, loaded->config_flags);
    // Has to be an ASSERT, because the loop below reads as many entries as the case expects, and a
    // shorter list would be read past its end.
    ASSERT_EQ(GetParam().devices_loaded, loaded->num_unicast_devices);
    for (uint16_t i = 0; i < GetParam().devices_loaded; ++i) {
        // The port shows that the entries kept are the first ones of the file in their old order.
        // With 110 in the file, the last one loaded is number 101 with port 1202, and the eight
        // after it are dropped.
        EXPECT_EQ(1000 + 2 * i, loaded->unicast_devices[i].event_port);
        EXPECT_EQ(1, loaded->unicast_devices[i].num_addresses);
    }
    EXPECT_EQ(GetParam().subdomains_loaded, ruvi_device_get_dns(model())->num_subdomains);
    // The first entry may be looked at only when there is one.
    if (GetParam().subdomains_loaded > 0) {
        EXPECT_STREQ("sub0", ruvi_device_get_dns(model())->subdomains[0].name);
    }
    // The running file holds what was taken in.
    EXPECT_TRUE(FileExists(PresetPath("running.conf")));
}

// Below, at and above the limits. The third case shows that surplus entries do not make the file
// invalid: 110 and 45 are cut to 102 and 40, and the start succeeds.
INSTANTIATE_TEST_SUITE_P(Cases, LoadListTest,
                         ::testing::Values(list_case{"fewer_than_the_limits", 2, 3, 2, 3},
                                           list_case{"as_many_as_the_limits", 102, 40, 102, 40},
                                           list_case{"more_than_the_limits", 110, 45, 102, 40}),
                         [](const ::testing::TestParamInfo<list_case>& info) { return std::string(info.param.label); });

struct load_case {
    const char* label;
    // Writes the start-up file into the preset directory (nothing: no file).
    std::function<void(DaemonTest*, const std::string& path, ruvi_device* stored)> write;
    hal_error result;
    bool exact;  // false: any error will do, the reader decides which
};

void PrintTo(const load_case& c, std::ostream* os)
{
    *os << c.label;
}

class LoadRefusalTest : public DaemonTest, public ::testing::WithParamInterface<load_case> {
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        MakeAllPassive();
    }

public:
    // The case functions are lambdas outside the fixture. These public static functions lend them
    // the file helpers that the fixture inherits.
    static void WriteFor(DaemonTest* test, const std::string& path, ruvi_device* stored,
                         const hal_interface_query& interface)
    {
        // The cast holds because the test body passes its own this, which is a LoadRefusalTest.
        // Any other fixture must not be passed in here.
        static_cast<LoadRefusalTest*>(test)->WriteModelFile(path, stored, &interface);
    }
    static void WriteText(const std::string& path, const std::string& text) { WriteFile(path, text); }
    static std::string Text(const std::string& path) { return ReadFile(path); }
};

TEST_P(LoadRefusalTest, LeavesTheRunningModelUntouched)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    ruvip_test_client* client = Connected();
    device_ptr before = copy_of(model());
    std::string running = ReadFile(PresetPath("running.conf"));
    // Differs from the running model in a visible way, with IGMP enabled at a rate of 999. If
    // anything of a refused file got through, the comparison of the models would find it.
    device_ptr stored = make_device(daemon_limits());
    ruvi_device_get_igmp(stored.get())->config_flags = RUVI_IGMP_CONFIG_ENABLED;
    ruvi_device_get_igmp(stored.get())->rate = 999;
    std::string path = PresetPath("candidate.conf");
    // The case for the missing file has a null function, which converts to false, so no file is
    // written for it.
    if (GetParam().write)
        GetParam().write(this, path, stored.get());

    hal_error result = ruvid_core_load_model(core_, path.c_str(), 1);
    if (GetParam().exact) {
        EXPECT_EQ(GetParam().result, result);
    } else {
        EXPECT_NE(HAL_ERROR_SUCCESS, result);
    }
    Settle();
    // A refusal must leave no trace in any of the three places a load can reach: the model, the
    // running file and the clients.
    EXPECT_TRUE(same_model(before, model()));
    EXPECT_EQ(running, ReadFile(PresetPath("running.conf")));
    EXPECT_TRUE(client->events.empty());
}

hal_interface_query query_by_name(const char* name)
{
    hal_interface_query query{};
    // The flag tells which member of the query counts. A name without the flag would not be a
    // query by name.
    query.flags = HAL_INTERFACE_QUERY_NAME;
    snprintf(query.name, sizeof(query.name), "%s", name);
    return query;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadRefusalTest,
    ::testing::Values(load_case{"missing_file", nullptr, HAL_ERROR_NOTFOUND, true},
                      load_case{"other_interface_name",
                                [](DaemonTest* test, const std::string& path, ruvi_device* stored) {
                                    // The daemon runs on rv0, so a file written for eth9 is intact
                                    // but meant for another interface. It is refused as invalid
                                    // data, not as missing.
                                    LoadRefusalTest::WriteFor(test, path, stored, query_by_name("eth9"));
                                },
                                HAL_ERROR_INVALIDDATA, true},
                      load_case{"interface_by_index",
                                [](DaemonTest* test, const std::string& path, ruvi_device* stored) {
                                    hal_interface_query query{};
                                    // An index is refused as well: the file has to identify its
                                    // interface by name.
                                    query.flags = HAL_INTERFACE_QUERY_INDEX;
                                    query.index = 2;
                                    LoadRefusalTest::WriteFor(test, path, stored, query);
                                },
                                HAL_ERROR_INVALIDDATA, true},
                      load_case{"no_interface",
                                [](DaemonTest* test, const std::string& path, ruvi_device* stored) {
                                    LoadRefusalTest::WriteFor(test, path, stored, hal_interface_query{});
                                },
                                HAL_ERROR_INVALIDDATA, true},
                      load_case{"not_xml",
                                [](DaemonTest*, const std::string& path, ruvi_device*) {
                                    // Text that is no XML yields the same error as a file that
                                    // does not exist, so a caller cannot tell the two apart by the
                                    // result.
                                    LoadRefusalTest::WriteText(path, "this is not a model\n");
                                },
                                HAL_ERROR_NOTFOUND, true},
                      load_case{"cut_in_half",
                                [](DaemonTest* test, const std::string& path, ruvi_device* stored) {
                                    // Writes a complete, acceptable file first and then cuts it,
                                    // so the cut is the only reason for the refusal.
                                    LoadRefusalTest::WriteFor(test, path, stored, query_by_name("rv0"));
                                    std::string text = LoadRefusalTest::Text(path);
                                    // Keeps the text up to and including "<li", which ends the
                                    // file in the middle of a tag. Should the tag not be found,
                                    // npos + 3 wraps round to 2 and the file still ends up cut,
                                    // after two characters.
                                    LoadRefusalTest::WriteText(path, text.substr(0, text.find("<limits>") + 3));
                                },
                                HAL_ERROR_NOTFOUND, false}),
    [](const ::testing::TestParamInfo<load_case>& info) { return std::string(info.param.label); });

TEST_F(CoreTest, LoadTakesOnlyTheConfigurationOfTheFile)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    ruvip_test_client* client = Connected();
    // The file keeps the daemon's BASE, so that IGMP is valid.
    device_ptr stored = copy_of(model());
    ruvi_device_get_igmp(stored.get())->config_flags = RUVI_IGMP_CONFIG_ENABLED;
    ruvi_device_get_igmp(stored.get())->version = 3;
    // Above the limit on purpose: the daemon's highest IGMP rate is 1024, so 5000 has to arrive in
    // the model as 1024. A rate out of range is limited and does not cause a refusal.
    ruvi_device_get_igmp(stored.get())->rate = 5000;
    // A status in the file must be ignored. The model ends with RUNNING, which comes from the
    // service that the load started.
    ruvi_device_get_igmp(stored.get())->daemon_status = RUVI_DAEMON_STATUS_SYSTEM_ERROR;
    hal_interface_query interface = DaemonInterface();
    WriteModelFile(PresetPath("candidate.conf"), stored.get(), &interface);

    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvid_core_load_model(core_, PresetPath("candidate.conf").c_str(), 1));
    Settle();
    const ruvi_igmp* igmp = ruvi_device_get_igmp(model());
    EXPECT_EQ(1, ruvi_igmp_is_enabled(igmp));
    EXPECT_EQ(3, igmp->version);
    EXPECT_EQ(1024, igmp->rate);
    EXPECT_EQ(RUVI_DAEMON_STATUS_RUNNING, igmp->daemon_status);
    std::vector<uint16_t> opcodes = opcodes_of(client->events);
    // Other components may be announced by the same load, so the test only requires that IGMP is
    // among them.
    EXPECT_NE(opcodes.end(), std::find(opcodes.begin(), opcodes.end(), RUVIP_OPCODE_IGMP));
}

// ---- CARP yield ----

hal_error enable_carp(ruvid_core* core)
{
    return set_config(
        core, RUVI_COMPONENT_TYPE_CARP,
        {RUVI_CARP_CONFIG_ENABLED, 0,
         RUVI_CARP_FIELD_VIRTUAL_HOST_ID | RUVI_CARP_FIELD_ADVERTISEMENT_BASE | RUVI_CARP_FIELD_SHARED_ADDRESS},
        [](ruvi_device* device) {
            ruvi_carp* carp = ruvi_device_get_carp(device);
            carp->config_flags = RUVI_CARP_CONFIG_ENABLED;
            carp->virtual_host_id = 1;
            carp->advertisement_base = 1;
            carp->shared_address = ip("10.9.0.20");
        });
}

TEST_F(CoreTest, YieldAsksTheCarpServiceOnlyWhileThisHostIsMaster)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    ASSERT_EQ(HAL_ERROR_SUCCESS, enable_carp(core_));
    Settle();
    // The service must be running at this point, so that the refusal below can only come from the
    // role: the host is not master yet.
    ASSERT_EQ(RUVI_DAEMON_STATUS_RUNNING, ruvi_device_get_carp(model())->daemon_status);
    host_.ClearCalls();
    EXPECT_EQ(HAL_ERROR_INVALIDSTATE, ruvid_core_yield(core_));
    // The refusal has to come before the script is run; a service that is not master gets no
    // signal.
    EXPECT_TRUE(calls_of(host_.Calls(), "signal_daemon.sh").empty());

    // The CARP service reports that this host became master.
    hal_socket notifier = HAL_SOCKET_NONE;
    hal_sockaddr carp_port{};
    hal_sockaddr_init_loopback(&carp_port, HAL_AF_INET, RUVID_PLATFORM_CARP_PORT);
    ASSERT_EQ(HAL_ERROR_SUCCESS, hal_socket_init_datagram(&notifier, HAL_AF_INET));
    // The size is passed by address, so it needs a variable. One byte is sent, the character "1"
    // without the terminating null.
    size_t length = 1;
    ASSERT_EQ(HAL_ERROR_SUCCESS, hal_socket_sendto(notifier, "1", &length, &carp_port));
    hal_socket_close(&notifier);
    // The datagram is read by the core's event loop, so the role changes only while the loop runs.
    // Closing the sender before that is harmless, as the datagram has already been handed over.
    ASSERT_TRUE(RunUntil([&] { return ruvi_carp_is_master(ruvi_device_get_carp(model())) != 0; }));
    Settle();

    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvid_core_yield(core_));
    // Compares the whole list, so exactly one signal may have been sent. There is no Settle in
    // between: the script has already been called when ruvid_core_yield returns.
    EXPECT_EQ(calls_of(host_.Calls(), "signal_daemon.sh"),
              std::vector<ScriptCall>{Call("signal_daemon.sh", {"carp", "2"})});
}

// ---- Saved model files ----

struct name_case {
    const char* label;
    // Selects ruvid_core_move_config when true and ruvid_core_copy_config when false; the rules
    // for names are the same for both.
    bool move;
    std::string source;
    std::string destination;
    hal_error result;
};

void PrintTo(const name_case& c, std::ostream* os)
{
    *os << c.label;
}

class PresetNameTest : public DaemonTest, public ::testing::WithParamInterface<name_case> {
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        MakeAllPassive();
    }
};

TEST_P(PresetNameTest, OnlyPlainNamesAreAccepted)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    WriteFile(PresetPath("a.conf"), "a\n");
    // This file and the one in the subdirectory are the targets that a name with a directory part
    // would reach. Their contents are checked after every case, whatever the result was.
    WriteFile(host_.root() + "/outside.conf", "outside\n");
    std::filesystem::create_directories(host_.preset_dir() + "/sub");
    WriteFile(host_.preset_dir() + "/sub/inner.conf", "inner\n");
    // Listed after all files are in place and right before the call, so that a difference can only
    // come from the call.
    std::vector<std::string> files = PresetFiles();

    const char* source = GetParam().source.c_str();
    const char* destination = GetParam().destination.c_str();
    hal_error result = GetParam().move ? ruvid_core_move_config(core_, source, destination)
                                       : ruvid_core_copy_config(core_, source, destination);
    EXPECT_EQ(GetParam().result, result);
    EXPECT_EQ("outside\n", ReadFile(host_.root() + "/outside.conf"));
    EXPECT_EQ("inner\n", ReadFile(host_.preset_dir() + "/sub/inner.conf"));
    if (result != HAL_ERROR_SUCCESS) {
        // A refused call may change nothing: the set of files is the same and the source still has
        // its content.
        EXPECT_EQ(files, PresetFiles());
        EXPECT_EQ("a\n", ReadFile(PresetPath("a.conf")));
    } else {
        // Copy and move are checked alike here: the destination must hold what the source held.
        EXPECT_EQ("a\n", ReadFile(PresetPath(GetParam().destination)));
    }
}

// The ending has five characters, so this name is exactly RUVID_CORE_PRESET_NAME_MAX long and must
// be accepted. The next one has one more "n" and is therefore one character over the limit.
const std::string kLongestName = std::string(RUVID_CORE_PRESET_NAME_MAX - 5, 'n') + ".conf";
const std::string kTooLongName = std::string(RUVID_CORE_PRESET_NAME_MAX - 4, 'n') + ".conf";

// Names with a slash are refused for source and destination alike, even when they stay inside the
// preset directory, as with sub/inner.conf. Two dots in a row are refused anywhere in a name, so
// b..conf fails although it would be a plain file.
INSTANTIATE_TEST_SUITE_P(
    Cases, PresetNameTest,
    ::testing::Values(name_case{"copy_plain", false, "a.conf", "b.conf", HAL_ERROR_SUCCESS},
                      name_case{"copy_longest_name", false, "a.conf", kLongestName, HAL_ERROR_SUCCESS},
                      name_case{"copy_too_long_name", false, "a.conf", kTooLongName, HAL_ERROR_INVALIDPARAMETER},
                      name_case{"copy_from_parent", false, "../outside.conf", "b.conf", HAL_ERROR_INVALIDPARAMETER},
                      name_case{"copy_over_parent", false, "a.conf", "../outside.conf", HAL_ERROR_INVALIDPARAMETER},
                      name_case{"copy_into_subdirectory", false, "a.conf", "sub/inner.conf",
                                HAL_ERROR_INVALIDPARAMETER},
                      name_case{"copy_dot", false, "a.conf", ".", HAL_ERROR_INVALIDPARAMETER},
                      name_case{"copy_dot_dot", false, "..", "b.conf", HAL_ERROR_INVALIDPARAMETER},
                      name_case{"copy_dots_inside", false, "a.conf", "b..conf", HAL_ERROR_INVALIDPARAMETER},
                      name_case{"move_plain", true, "a.conf", "c.conf", HAL_ERROR_SUCCESS},
                      name_case{"move_over_parent", true, "a.conf", "../outside.conf", HAL_ERROR_INVALIDPARAMETER},
                      name_case{"move_from_subdirectory", true, "sub/inner.conf", "c.conf", HAL_ERROR_INVALIDPARAMETER},
                      name_case{"delete_parent", true, "../outside.conf", "", HAL_ERROR_INVALIDPARAMETER},
                      name_case{"delete_dot_dot", true, "..", "", HAL_ERROR_INVALIDPARAMETER}),
    [](const ::testing::TestParamInfo<name_case>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ruvi_test
