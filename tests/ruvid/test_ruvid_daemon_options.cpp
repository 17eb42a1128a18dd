// The ruvid program's command line and settings file as an operator uses
// them: invalid options end the program with a non-zero status before the
// host is touched, start-up failures give their own statuses, a settings file
// configures the daemon and the command line overrides it, and the options
// for passive components, persistence and the firewall shape what the daemon
// does to the host.
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "ruvip.h"
#include "test_ruvid_daemon_support.h"

namespace ruvid_daemon_options_test {

namespace ruvi_test {
namespace {

// Runs the real daemon against a recorded host and checks three kinds of evidence: its exit
// status, its output or log text, and the exact script calls it made. Tests that expect an early
// end use RunDaemonToExit; the others start the daemon, connect a client, change a component
// through SetIgmp or SetSsh and then look at the calls or the saved model. The recorded call list
// is shared state that grows from the launch on, so tests clear it before the step they want to
// measure.
bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Sends one IGMP change and expects the daemon to accept it. The masks mark the enable flag and
// the rate; the version is filled in but not marked. An ASSERT failing in here returns from this
// helper only, so the calling test still runs on, though it is reported as failed.
void SetIgmp(RuvipClient* client, uint16_t rate)
{
    device_ptr request = client->NewDevice();
    ruvi_igmp* igmp = ruvi_device_get_igmp(request.get());
    igmp->config_flags = RUVI_IGMP_CONFIG_ENABLED;
    igmp->version = 2;
    igmp->rate = rate;
    received_message response;
    ASSERT_TRUE(client->SetComponent(
        DataFor(request.get(), RUVI_COMPONENT_TYPE_IGMP, {RUVI_IGMP_CONFIG_ENABLED, 0, RUVI_IGMP_FIELD_RATE}),
        &response));
    ASSERT_EQ(response.status, ZGCP2_SC_RESPONSE);
}

// Switches SSH on through the utils component. The flag is given twice: once as the value in the
// device and once in the masks that mark it as part of the request.
void SetSsh(RuvipClient* client)
{
    device_ptr request = client->NewDevice();
    ruvi_device_get_utils(request.get())->config_flags = RUVI_UTILS_CONFIG_SSH_ENABLED;
    received_message response;
    ASSERT_TRUE(client->SetComponent(
        DataFor(request.get(), RUVI_COMPONENT_TYPE_UTILS, {RUVI_UTILS_CONFIG_SSH_ENABLED, 0, 0}), &response));
    ASSERT_EQ(response.status, ZGCP2_SC_RESPONSE);
}

// Matches the script name exactly and ignores the arguments, so stopping eight different services
// counts as eight calls of stop_daemon.sh.
size_t CountNamed(const std::vector<ScriptCall>& calls, const std::string& name)
{
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(),
                                             [&name](const ScriptCall& call) { return call.name == name; }));
}

// One refused option. The name becomes the suffix of the test's name, so it must be unique in the
// list and hold only letters, digits and underscores.
struct invalid_option_case {
    const char* name;
    const char* option;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failing case would be shown as raw bytes.
void PrintTo(const invalid_option_case& c, std::ostream* os)
{
    *os << c.name << " (" << c.option << ")";
}

// Takes the parameter through WithParamInterface because the fixture already brings in
// ::testing::Test; TestWithParam would add a second copy of that base.
class RuvidInvalidOptionTest : public RuvidDaemonTest, public ::testing::WithParamInterface<invalid_option_case> {};

TEST_P(RuvidInvalidOptionTest, EndsTheProgramWithStatus3BeforeTheHostIsTouched)
{
    std::vector<std::string> args = HostArgs();
    // The bad option goes behind the first valid argument with the remaining ones after it, so it
    // is refused although everything around it would have been enough to start.
    args.insert(args.begin() + 1, GetParam().option);
    int status = -1;
    ASSERT_TRUE(RunDaemonToExit(args, &status));
    EXPECT_EQ(status, HAL_ERROR_INVALIDPARAMETER);
    const std::string output = daemon_->Output();
    // The message quotes the whole argument, for example '-hw=maybe' and not just its value, which
    // ties the refusal to this case.
    EXPECT_TRUE(Has(output, std::string("Invalid command line parameter '") + GetParam().option + "'")) << output;
    EXPECT_TRUE(Has(output, "ruvid v1.4.2\nusage: ")) << output;
    EXPECT_TRUE(Has(output, "  -z=COMP     Set passive mode for component COMP")) << output;
    // No script call and no log file: the options are judged before either the host or the log is
    // used.
    EXPECT_TRUE(host_.Calls().empty());
    EXPECT_FALSE(FileExists(host_.root() + "/ruvid.log"));
}

INSTANTIATE_TEST_SUITE_P(
    Options, RuvidInvalidOptionTest,
    ::testing::Values(invalid_option_case{"Unknown", "-bogus"}, invalid_option_case{"Positional", "eth0"},
                      invalid_option_case{"BooleanNotTrueOrFalse", "-hw=maybe"},
                      invalid_option_case{"FirewallAsNumber", "-fw=1"},
                      invalid_option_case{"NoSuchComponent", "-z=nothing"},
                      invalid_option_case{"NoSuchLogLevel", "-ll=loud"},
                      invalid_option_case{"EmptyInterfaceName", "-i="},
                      invalid_option_case{"IndexNotANumber", "-ii=two"},
                      invalid_option_case{"FlagWithValue", "-p=1"}),
    [](const ::testing::TestParamInfo<invalid_option_case>& info) { return std::string(info.param.name); });

class RuvidStartFailureTest : public RuvidDaemonTest {};

TEST_F(RuvidStartFailureTest, WithoutInterfaceEndsWithStatus4AndRunsNothing)
{
    // Built by hand because HostArgs() names an interface. The directories are still given, so the
    // interface is the only thing lacking.
    const std::vector<std::string> args = {"-cd=" + host_.config_dir(), "-rd=" + host_.runtime_dir(),
                                           "-pd=" + host_.preset_dir(), "-bd=" + host_.bin_dir()};
    int status = -1;
    ASSERT_TRUE(RunDaemonToExit(args, &status));
    EXPECT_EQ(status, HAL_ERROR_INVALIDDATA);
    EXPECT_TRUE(Has(daemon_->Output(), "Invalid configuration: no interface specified")) << daemon_->Output();
    EXPECT_TRUE(host_.Calls().empty());
}

TEST_F(RuvidStartFailureTest, WithAnInterfaceTheHostLacksEndsWithNotFound)
{
    std::vector<std::string> args = HostArgs();
    // HostArgs() already holds -i=rv0; the expected status shows that the later -i= is the one
    // that counts.
    args.push_back("-i=nosuch0");
    int status = -1;
    ASSERT_TRUE(RunDaemonToExit(args, &status));
    EXPECT_EQ(status, HAL_ERROR_NOTFOUND);
    EXPECT_TRUE(Has(LogText(), "Error initialising core")) << LogText();
    // Only the limits were read: nothing was started, so nothing is taken down.
    EXPECT_EQ(host_.Calls(), (std::vector<ScriptCall>{Call("scripts/get-memory.sh", {"MAX"})}));
}

TEST_F(RuvidStartFailureTest, WithoutMemoryFigureEndsWithStatus6)
{
    host_.SetExitCode("scripts/get-memory.sh", 1, "MAX");
    int status = -1;
    ASSERT_TRUE(RunDaemonToExit(HostArgs(), &status));
    EXPECT_EQ(status, HAL_ERROR_NOMEMORY);
    EXPECT_TRUE(Has(LogText(), "Error creating core")) << LogText();
    // The failed call is recorded too, and it is the last one: without the figure no core is
    // created and no further script runs.
    EXPECT_EQ(host_.Calls(), (std::vector<ScriptCall>{Call("scripts/get-memory.sh", {"MAX"})}));
}

class RuvidSettingsFileTest : public RuvidDaemonTest {};

TEST_F(RuvidSettingsFileTest, ConfiguresTheDaemonAndTheCommandLineOverridesIt)
{
    const std::string settings = host_.root() + "/ruvid.conf";
    const std::string file_log = host_.root() + "/from-file.log";
    // The lines mix the forms the parser must accept: a comment, an empty line, leading blanks, a
    // carriage return before the line end, and bare and quoted values. The last key is unknown and
    // must only be reported. The temporary stream closes at the end of this statement, so the file
    // is complete before the daemon starts.
    std::ofstream(settings) << "# ruvid settings\n"
                            << "\n"
                            << "  loglevel debug\r\n"
                            << "logfile \"" << file_log << "\"\n"
                            << "interface rv0\n"
                            << "hw_timestamping false\n"
                            << "config_directory \"" << host_.config_dir() << "\"\n"
                            << "runtime_directory \"" << host_.runtime_dir() << "\"\n"
                            << "bin_directory \"" << host_.bin_dir() << "\"\n"
                            << "preset_directory \"" << host_.preset_dir() << "\"\n"
                            << "colour blue\n";
    // The first -conf= with a value is the one read; the command line wins over the file.
    ASSERT_TRUE(LaunchDaemon({"-conf=", "-conf=" + settings, "-conf=/nonexistent/other.conf", "-ll=notice"}));
    // Interface and directories come from the settings file alone here, so the test launches with
    // just its own arguments and must wait for the port itself before it connects.
    ASSERT_TRUE(WaitForUdpPort(8600));
    clients_.push_back(std::make_unique<RuvipClient>());
    ASSERT_TRUE(clients_.back()->Connect());

    const std::string output = daemon_->Output();
    EXPECT_TRUE(Has(output, "Ignoring invalid command line parameter '-conf='")) << output;
    EXPECT_TRUE(Has(output, "Ignoring invalid config file line 'colour blue'")) << output;
    EXPECT_FALSE(Has(output, "other.conf")) << output;
    // Read from the path given in the settings file, so finding the text at all shows that the
    // logfile line took effect.
    const std::string log = ReadFile(file_log);
    EXPECT_TRUE(Has(log, "  conffile='" + settings + "'\n")) << log;
    // The file asks for debug and the command line for notice; notice is what is left.
    EXPECT_TRUE(Has(log, "  loglevel=Notice\n")) << log;
    EXPECT_TRUE(Has(log, "  core.interface.name='rv0'\n")) << log;
    EXPECT_TRUE(Has(log, "  platform.hw_timestamping='false'\n")) << log;
    EXPECT_TRUE(Has(log, "  platform.preset_directory='" + host_.preset_dir() + "'\n")) << log;
    // Debug lines stay out at the command line's level.
    EXPECT_FALSE(Has(log, "Initialised core, model is now")) << log;
    // The bin directory was named only in the settings file, so a recorded call shows that it was
    // used.
    EXPECT_EQ(CountNamed(host_.Calls(), "scripts/get-hostname.sh"), 1u);
}

TEST_F(RuvidSettingsFileTest, UnwritableLogFileFallsBackToStandardError)
{
    std::vector<std::string> args = HostArgs();
    args.push_back("-lf=/nonexistent-dir/ruvid.log");
    ASSERT_TRUE(LaunchDaemon(args));
    ASSERT_TRUE(WaitForUdpPort(8600));
    clients_.push_back(std::make_unique<RuvipClient>());
    ASSERT_TRUE(clients_.back()->Connect());
    const std::string output = daemon_->Output();
    EXPECT_TRUE(Has(output, "Unable to open log file '/nonexistent-dir/ruvid.log', reverting to stderr")) << output;
    // The configured level now applies to standard error.
    EXPECT_TRUE(Has(output, "  core.interface.name='rv0'")) << output;
}

class RuvidModeOptionTest : public RuvidDaemonTest {};

TEST_F(RuvidModeOptionTest, InterfaceChosenByIndexAlone)
{
    std::vector<std::string> args = HostArgs();
    args.erase(args.begin());  // -i=rv0
    // The kernel assigns the index, so it is looked up at run time.
    args.push_back("-ii=" + std::to_string(InterfaceIndex(kInterface)));
    ASSERT_TRUE(LaunchDaemon(args));
    ASSERT_TRUE(WaitForUdpPort(8600));
    RuvipClient* client = ConnectedClient();
    received_message response;
    ASSERT_TRUE(client->Get(RUVI_COMPONENT_TYPE_BASE, &response));
    device_ptr model = client->NewDevice();
    ASSERT_TRUE(client->Decode(response, model.get()));
    // The address is the proof that the index led to the intended interface.
    EXPECT_EQ(ruvi_base_get_address(ruvi_device_get_base(model.get())), ip("10.9.0.10"));
    EXPECT_TRUE(Has(LogText(), "  core.interface.index=" + std::to_string(InterfaceIndex(kInterface)) + "\n"));
    // The model file names the interface the same way.
    device_ptr saved;
    hal_interface_query interface{};
    // The change makes the daemon save its model, so it must come before running.conf is read.
    SetIgmp(client, 70);
    ASSERT_TRUE(ReadModelFile(PresetPath("running.conf"), &saved, &interface));
    // Compared for equality: the index flag stands alone, with no name flag beside it.
    EXPECT_EQ(interface.flags, HAL_INTERFACE_QUERY_INDEX);
    EXPECT_EQ(interface.index, InterfaceIndex(kInterface));
}

TEST_F(RuvidModeOptionTest, NonPersistentNeitherReadsNorWritesModelFiles)
{
    device_ptr startup = make_device(daemon_limits());
    ruvi_device_get_igmp(startup.get())->config_flags = RUVI_IGMP_CONFIG_ENABLED;
    ruvi_device_get_igmp(startup.get())->version = 2;
    ruvi_device_get_igmp(startup.get())->rate = 180;
    // All parts start out empty and only IGMP is filled in, so the startup file carries nothing
    // but the IGMP settings.
    ruvi_masks parts[RUVI_NUM_COMPONENTS] = {};
    parts[RUVI_COMPONENT_TYPE_IGMP] = RUVI_COMPONENT_INFOS[RUVI_COMPONENT_TYPE_IGMP].config;
    WriteModelFile(PresetPath("startup.conf"), startup.get(), InterfaceNamed("rv0"), parts);
    ASSERT_TRUE(StartDaemon({"-p"}));
    RuvipClient* client = ConnectedClient();
    // Had the startup file been read, its enabled IGMP would have led to a generate call.
    EXPECT_EQ(CountNamed(HostCalls(), "scripts/igmp-generate.sh"), 0u);

    host_.ClearCalls();
    SetIgmp(client, 50);
    // Still applied to the host and announced, never saved.
    EXPECT_EQ(CountNamed(HostCalls(), "scripts/igmp-generate.sh"), 1u);
    int status = -1;
    ASSERT_TRUE(StopDaemon(SIGTERM, &status));
    EXPECT_EQ(status, 0) << daemon_->Output();
    // Checked after the exit, so it also covers a save on the way down: no running.conf has
    // appeared beside the file the test wrote.
    EXPECT_EQ(PresetFiles(), (std::vector<std::string>{"startup.conf"}));
}

TEST_F(RuvidModeOptionTest, PassiveComponentIsNeverAppliedToTheHost)
{
    ASSERT_TRUE(StartDaemon({"-z=IGMP"}));
    RuvipClient* client = ConnectedClient();
    EXPECT_EQ(CountNamed(HostCalls(), "stop_daemon.sh"), 8u);  // every service but igmp
    host_.ClearCalls();
    SetIgmp(client, 60);
    // The whole list must be empty, not just the IGMP scripts: a change to a passive component
    // causes no host call of any kind.
    EXPECT_TRUE(HostCalls().empty());

    // Stored and saved all the same.
    device_ptr saved;
    hal_interface_query interface{};
    ASSERT_TRUE(ReadModelFile(PresetPath("running.conf"), &saved, &interface));
    EXPECT_EQ(ruvi_device_get_igmp(saved.get())->rate, 60);
    // Cleared again so that the count below covers the shutdown alone, where the passive service
    // is left out just as it was at the start.
    host_.ClearCalls();
    int status = -1;
    ASSERT_TRUE(StopDaemon(SIGINT, &status));
    EXPECT_EQ(status, 0) << daemon_->Output();
    EXPECT_EQ(CountNamed(HostCalls(), "stop_daemon.sh"), 8u);
}

TEST_F(RuvidModeOptionTest, AllPassiveLeavesTheServicesAlone)
{
    ASSERT_TRUE(StartDaemon({"-z"}));
    ConnectedClient();
    // Compares the complete list in order. Passive components do not switch off the daemon's own
    // work: it still reads the memory limit and the host's names and opens its ports in the
    // firewall, but no service is stopped or started.
    EXPECT_EQ(HostCalls(), (std::vector<ScriptCall>{
                               Call("scripts/get-memory.sh", {"MAX"}),
                               Call("scripts/iptables-add.sh", {"rv0", "udp", "8600"}),
                               Call("scripts/iptables-add.sh", {"rv0", "udp", "8700:8704"}),
                               Call("scripts/iptables-add.sh", {"rv0", "udp", "8800"}),
                               Call("scripts/get-hostname.sh", {}),
                               Call("scripts/get-domainname.sh", {}),
                           }));
}

TEST_F(RuvidModeOptionTest, WithoutFirewallConfigurationNoRuleIsTouched)
{
    ASSERT_TRUE(StartDaemon({"-fw=false"}));
    RuvipClient* client = ConnectedClient();
    host_.ClearCalls();
    SetSsh(client);
    const std::string cfg = host_.config_dir();
    // The change restarts sshd, stop before start, and nothing else; a firewall call anywhere in
    // the list would break the equality.
    EXPECT_EQ(HostCalls(), (std::vector<ScriptCall>{Call("stop_daemon.sh", {"sshd", cfg}),
                                                    Call("start_daemon.sh", {"sshd", cfg})}));
    int status = -1;
    ASSERT_TRUE(StopDaemon(SIGTERM, &status));
    EXPECT_EQ(status, 0);
    // The list was last cleared before the SSH change, so these counts span that change and the
    // whole shutdown.
    EXPECT_EQ(CountNamed(host_.Calls(), "scripts/iptables-add.sh"), 0u);
    EXPECT_EQ(CountNamed(host_.Calls(), "scripts/iptables-remove.sh"), 0u);
}

}  // namespace
}  // namespace ruvi_test

}  // namespace ruvid_daemon_options_test
