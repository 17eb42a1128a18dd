// ruvictl run as the program against the real ruvid, both inside a network
// namespace of the test's own: ruvid on its fixed port 8600 with a stand-in
// host (fake host scripts) and a veth interface, ruvictl as an operator runs
// it. Each test checks what the tool prints and its exit status, and reads
// the daemon's model back with further runs of the tool.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_process.h"
#include "netns_fixture.h"
#include "ruvid/host_script_harness.h"
#include "tool_process.h"

namespace {

using tools_test::ContainsInOrder;
using tools_test::CountOf;
using tools_test::ToolProcess;

constexpr const char* kInterface = "rv0";
constexpr const char* kInterfaceAddress = "10.9.0.10";
// Long enough for a daemon built with sanitizers on a busy machine; only
// reached when something is broken.
constexpr std::chrono::seconds kPatience{30};
constexpr std::chrono::milliseconds kNap{10};
// The tool's time-out with the same patience. The tool's hang guard lies
// above it, so that a run that takes all of it ends on its own time-out.
const std::string kPatientTimeOut = "-t=" + std::to_string(kPatience.count());
static_assert(kPatience < ToolProcess::kHangGuard);
// A time-out no run lives to see: a run that waited for it would never end.
constexpr const char* kEndlessTimeOut = "-t=86400";

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string RuvidPath()
{
    const char* build = getenv("RUVI_BUILD_DIR");
    return std::string(build != nullptr ? build : ".") + "/ruvid/ruvid";
}

// The ruvid program as a child process; its output goes to a file.
class RuvidProcess {
public:
    RuvidProcess() = default;
    RuvidProcess(const RuvidProcess&) = delete;
    RuvidProcess& operator=(const RuvidProcess&) = delete;
    ~RuvidProcess() { Stop(); }

    ::testing::AssertionResult Start(const std::vector<std::string>& args, const std::string& path,
                                     const std::string& output)
    {
        return process_.Start(RuvidPath(), args, path, output);
    }

    bool Running() { return process_.Running(); }

    // SIGTERM lets it take its services down; a daemon that hangs is killed.
    void Stop()
    {
        if (!Running())
            return;
        kill(process_.pid(), SIGTERM);
        if (!process_.WaitForExit(nullptr, kPatience))
            process_.Kill();
    }

    std::string Output() const { return process_.Output(); }

private:
    ruvi_test::ChildProcess process_;
};

// One finished run of the tool.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;

    std::string Transcript() const
    {
        return "status " + std::to_string(status) + "\nstdout:\n" + out + "\nstderr:\n" + err;
    }
};

// The daemon's answer as the tool printed it: the component block after the
// REQUEST_COMPLETED line, up to the line that reports the response.
std::string AnsweredBlock(const std::string& out)
{
    const size_t completed = out.rfind("REQUEST_COMPLETED: completed request ");
    if (completed == std::string::npos)
        return "";
    const size_t start = out.find('\n', completed);
    const size_t end = out.find("Got response to request ", start);
    return end == std::string::npos ? out.substr(start + 1) : out.substr(start + 1, end - start - 1);
}

std::string UsageText()
{
    return "Usage: " + tools_test::ToolPath("ruvictl") +
           " [OPTIONS] [ACTIONS]\n"
           "OPTIONS are:\n"
           "  -v:    verbose\n"
           "  -a=ADDRESS: connect to remote ruvi at ADDRESS\n"
           "  -t=SECONDS: give up when ruvi does not answer within SECONDS (default 10)\n"
           "ACTIONS are:\n"
           "  reset:     reset ruvi server \n"
           "  save FILE: client-side save config to FILE\n"
           "  load FILE: client-side load config from FILE\n"
           "  yield:     yield carp master status\n"
           "  copy [FROM TO]: server-side copy config FROM to TO\n"
           "  delete [FILE]: server-side delete config FILE \n"
           "  COMPONENT: query a component\n"
           "  COMPONENT [KEY=VALUE]+: configure a component with one or more key/value pairs\n"
           "  help, -h or --help anywhere: show this text (with the keys of the COMPONENT named)\n";
}

// What every run that reached the daemon printed first.
const std::vector<std::string> kConnected = {"RUVI client version:  1.4.2\n", "Starting listening\n",
                                             "STATE_CHANGED: state is now CONNECTED\n", "LIMITS\n",
                                             "  server_version: "};

class RuvictlRunTest : public ruvi_test::NetnsTest {
protected:
    void SetUp() override
    {
        NetnsTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(host_.Create());
        ASSERT_TRUE(AddVethNetwork(kInterface, "rv1", std::string(kInterfaceAddress) + "/24", "10.9.0.1"));
        ASSERT_TRUE(SetMac(kInterface, "02:11:22:33:44:55"));
        ASSERT_TRUE(SetNameServers({"10.9.0.2", "10.9.0.3"}));
        ASSERT_TRUE(UseOwnSysfs());
        ASSERT_NO_FATAL_FAILURE(StartDaemon());
    }

    void TearDown() override
    {
        // Gone before the namespace goes, so that nothing of it outlives the test.
        daemon_.reset();
        NetnsTest::TearDown();
    }

    void StartDaemon()
    {
        daemon_ = std::make_unique<RuvidProcess>();
        const std::vector<std::string> args = {
            std::string("-i=") + kInterface, "-cd=" + host_.config_dir(), "-rd=" + host_.runtime_dir(),
            "-pd=" + host_.preset_dir(),     "-bd=" + host_.bin_dir(),    "-lf=" + host_.root() + "/ruvid.log",
            "-ll=debug",
        };
        ASSERT_TRUE(daemon_->Start(args, host_.PathWithFakes(), host_.root() + "/ruvid-output.txt"));
        ASSERT_TRUE(WaitForDaemonPort());
    }

    ::testing::AssertionResult WaitForDaemonPort()
    {
        auto bound = [] { return ruvi_test::UdpPortBound(8600); };
        const auto give_up = std::chrono::steady_clock::now() + kPatience;
        while (!bound() && daemon_->Running() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(kNap);
        if (!bound())
            return ::testing::AssertionFailure() << "ruvid never opened UDP port 8600\noutput:\n"
                                                 << daemon_->Output() << "\nlog:\n"
                                                 << ReadFile(host_.root() + "/ruvid.log");
        return ::testing::AssertionSuccess();
    }

    // Runs the tool to its end. Its waits for the daemon get the suites'
    // patience: the daemon takes the host's services down before it answers
    // its first request, which takes a loaded machine longer than the tool's
    // default time-out. A later "-t=" of args wins.
    ToolRun Run(const std::vector<std::string>& args, const tools_test::Pump& pump = tools_test::Nap)
    {
        ToolRun run;
        ToolProcess tool;
        std::vector<std::string> line = {kPatientTimeOut};
        line.insert(line.end(), args.begin(), args.end());
        EXPECT_TRUE(tool.Start("ruvictl", line));
        EXPECT_TRUE(tool.RunToExit(pump));
        run.status = tool.ExitStatus();
        run.out = tool.Out();
        run.err = tool.Err();
        return run;
    }

    // The daemon's current record of the component, as a query prints it.
    std::string Query(const std::string& component)
    {
        const ToolRun run = Run({component});
        EXPECT_EQ(run.status, 0) << run.Transcript();
        return AnsweredBlock(run.out);
    }

    std::string PresetPath(const std::string& name) const { return host_.preset_dir() + "/" + name; }

    ruvi_test::HostScriptHarness host_;
    std::unique_ptr<RuvidProcess> daemon_;
};

// --- Queries: the daemon's record of one component after the REQUEST_COMPLETED line ----------

struct QueryCase {
    const char* word;      // as typed
    const char* header;    // the component's first two lines
};

void PrintTo(const QueryCase& c, std::ostream* os)
{
    *os << c.word;
}

class RuvictlQueries : public RuvictlRunTest, public testing::WithParamInterface<QueryCase> {};

TEST_P(RuvictlQueries, PrintTheComponentAfterTheAnswer)
{
    const QueryCase& c = GetParam();
    const ToolRun run = Run({c.word});
    ASSERT_EQ(run.status, 0) << run.Transcript();
    EXPECT_EQ(run.err, "");
    std::vector<std::string> parts = kConnected;
    parts.insert(parts.end(), {"Sending Request...\n", "Waiting for response to request 0x",
                               "REQUEST_COMPLETED: completed request 0x", std::string("\n") + c.header,
                               "Got response to request 0x"});
    EXPECT_TRUE(ContainsInOrder(run.out, parts));
    EXPECT_EQ(AnsweredBlock(run.out).rfind(c.header, 0), 0u) << run.out;

    // The three lines name the one request.
    const std::string waiting = "Waiting for response to request ";
    const size_t at = run.out.find(waiting) + waiting.size();
    const std::string handle = run.out.substr(at, run.out.find('\n', at) - at);
    EXPECT_NE(run.out.find("REQUEST_COMPLETED: completed request " + handle + "\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Got response to request " + handle + "\n"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Components, RuvictlQueries,
                         testing::Values(QueryCase{"base", "BASE:\n  host_name: \""},
                                         QueryCase{"PTP", "PTP:\n  enabled: "},
                                         QueryCase{"Dhcp", "DHCP:\n  enabled: "},
                                         QueryCase{"dns", "DNS:\n  enabled: "},
                                         QueryCase{"igmp", "IGMP:\n  enabled: "},
                                         QueryCase{"IGMP", "IGMP:\n  enabled: "},
                                         QueryCase{"carp", "CARP:\n  enabled: "},
                                         QueryCase{"utils", "UTILS:\n ssh_enabled: "},
                                         QueryCase{"stats", "STATS:\n  device_uptime: "}),
                         [](const testing::TestParamInfo<QueryCase>& info) {
                             return std::string(info.param.word) + "_" + std::to_string(info.index);
                         });

TEST_F(RuvictlRunTest, QueryOfTheAddressOfTheInterface)
{
    const std::string base = Query("base");
    EXPECT_NE(base.find("  address: 10.9.0.10\n"), std::string::npos) << base;
    EXPECT_NE(base.find("  netmask: 255.255.255.0\n"), std::string::npos) << base;
}

// --- Configuring: the answer and a later query show the values typed -----------------------

struct ConfigureCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> lines;  // in the component's printout, in this order
};

void PrintTo(const ConfigureCase& c, std::ostream* os)
{
    *os << c.name;
}

class RuvictlConfigures : public RuvictlRunTest, public testing::WithParamInterface<ConfigureCase> {};

TEST_P(RuvictlConfigures, TheDaemonTakesTheValues)
{
    const ConfigureCase& c = GetParam();
    const ToolRun run = Run(c.args);
    ASSERT_EQ(run.status, 0) << run.Transcript();
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(ContainsInOrder(run.out, {"Sending Request...\n", "REQUEST_COMPLETED: "}));
    EXPECT_TRUE(ContainsInOrder(AnsweredBlock(run.out), c.lines)) << "in the answer";
    EXPECT_TRUE(ContainsInOrder(Query(c.args[0]), c.lines)) << "in a later query";
}

INSTANTIATE_TEST_SUITE_P(
    Settings, RuvictlConfigures,
    testing::Values(
        ConfigureCase{"igmp",
                      {"igmp", "enabled=true", "version=3", "rate=10"},
                      {"  enabled: true\n  version: 3\n  rate: 10\n"}},
        ConfigureCase{"carp",
                      {"CARP", "id=12", "base=2", "skew=30", "address=10.9.0.250"},
                      {"  virtual_host_id: 12\n  advertisement_base: 2\n  advertisement_skew: 30\n"
                       "  shared_address: 10.9.0.250\n"}},
        ConfigureCase{"utils",
                      {"utils", "ssh=yes", "telnet=no", "tftp=T"},
                      {" ssh_enabled: true\n telnet_enabled: false\n tftp_enabled: true\n"}},
        ConfigureCase{"dhcp",
                      {"dhcp", "mode=SLAVE", "port=647", "peer=10.9.0.11", "subnet=10.9.0.0",
                       "netmask=255.255.255.0", "dnsserver=10.9.0.2", "gateway=10.9.0.1", "start=10.9.0.100",
                       "end=10.9.0.200"},
                      {"  redundancy_mode: SLAVE\n  local_port: 647\n  peer_address: 10.9.0.11\n"
                       "  subnet: 10.9.0.0\n  netmask: 255.255.255.0\n  dns_server: 10.9.0.2\n"
                       "  gateway: 10.9.0.1\n  range_start: 10.9.0.100\n  range_end: 10.9.0.200\n"}},
        ConfigureCase{"dns",
                      {"dns", "domainname=venue.example", "root=studios", "add=a.venue.example,10.1.0.53,ns1",
                       "add=b.venue.example,10.2.0.53"},
                      {"  domain_name: \"venue.example\"\n", "  subdomain_root: studios\n  num_subdomains: 2\n"
                       "  0: name=\"a.venue.example\" nameserver_name=\"ns1\" nameserver_address=10.1.0.53\n"
                       "  1: name=\"b.venue.example\" nameserver_name=\"\" nameserver_address=10.2.0.53\n"}},
        ConfigureCase{"ptp",
                      {"ptp", "udelay=true", "add=10.0.0.1", "add=10.0.0.2,10.0.1.2,10.0.2.2:1319,1320"},
                      {"  unicast_delay_requests_enabled: true\n", "  num_unicast_devices: 2\n"
                       "  0: event=319 general=320 addresses=10.0.0.1\n"
                       "  1: event=1319 general=1320 addresses=10.0.0.2,10.0.1.2,10.0.2.2\n"}},
        // Ports 0 stand for the library's defaults.
        ConfigureCase{"ptp redundant device with ports 0",
                      {"ptp", "add=10.0.0.2,10.0.1.2,10.0.2.2:0,0"},
                      {"  num_unicast_devices: 1\n  0: event=319 general=320 addresses=10.0.0.2,10.0.1.2,10.0.2.2\n"}},
        ConfigureCase{"base host name", {"base", "hostname=studio-a"}, {"  host_name: \"studio-a\"\n"}}),
    [](const testing::TestParamInfo<ConfigureCase>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// Lists are taken from the mirror, so a later run adds to or removes from
// what the daemon holds instead of replacing it.
TEST_F(RuvictlRunTest, ListChangesKeepTheOtherEntries)
{
    ToolRun run = Run({"ptp", "add=10.0.0.1", "add=10.0.0.2:1319,1320"});
    ASSERT_EQ(run.status, 0) << run.Transcript();
    run = Run({"ptp", "add=10.0.0.3"});
    ASSERT_EQ(run.status, 0) << run.Transcript();
    EXPECT_TRUE(ContainsInOrder(AnsweredBlock(run.out), {"  num_unicast_devices: 3\n"
                                                         "  0: event=319 general=320 addresses=10.0.0.1\n"
                                                         "  1: event=1319 general=1320 addresses=10.0.0.2\n"
                                                         "  2: event=319 general=320 addresses=10.0.0.3\n"}));

    run = Run({"ptp", "remove=10.0.0.1"});
    ASSERT_EQ(run.status, 0) << run.Transcript();
    EXPECT_TRUE(ContainsInOrder(Query("ptp"), {"  num_unicast_devices: 2\n"
                                               "  0: event=1319 general=1320 addresses=10.0.0.2\n"
                                               "  1: event=319 general=320 addresses=10.0.0.3\n"}));

    run = Run({"ptp", "remove=10.0.0.2:1319,1320"});
    ASSERT_EQ(run.status, 0) << run.Transcript();
    EXPECT_TRUE(ContainsInOrder(Query("ptp"), {"  num_unicast_devices: 1\n"
                                               "  0: event=319 general=320 addresses=10.0.0.3\n"}));

    run = Run({"dns", "add=a.venue.example,10.1.0.53,ns1", "add=b.venue.example,10.2.0.53"});
    ASSERT_EQ(run.status, 0) << run.Transcript();
    run = Run({"dns", "remove=a.venue.example"});
    ASSERT_EQ(run.status, 0) << run.Transcript();
    EXPECT_TRUE(ContainsInOrder(Query("dns"), {"  num_subdomains: 1\n"
                                               "  0: name=\"b.venue.example\" nameserver_name=\"\" "
                                               "nameserver_address=10.2.0.53\n"}));
}

// A removal names one address. A list after it is refused, and the device
// that holds its first address stays; the address alone then removes it.
TEST_F(RuvictlRunTest, PtpRemovalOfAListIsRefusedAndRemovesNothing)
{
    ToolRun run = Run({"ptp", "add=10.0.0.5,10.0.0.6,10.0.0.7", "add=192.0.2.1"});
    ASSERT_EQ(run.status, 0) << run.Transcript();
    const std::string devices = "  num_unicast_devices: 2\n"
                                "  0: event=319 general=320 addresses=10.0.0.5,10.0.0.6,10.0.0.7\n"
                                "  1: event=319 general=320 addresses=192.0.2.1\n";
    ASSERT_TRUE(ContainsInOrder(Query("ptp"), {devices}));

    run = Run({"ptp", "remove=10.0.0.6,192.0.2.1,192.0.2.2"});
    EXPECT_EQ(run.status, 3) << run.Transcript();
    EXPECT_EQ(run.out, "") << "refused before the daemon is asked anything";
    EXPECT_TRUE(ContainsInOrder(Query("ptp"), {devices}));

    run = Run({"ptp", "remove=10.0.0.6"});
    ASSERT_EQ(run.status, 0) << run.Transcript();
    EXPECT_TRUE(ContainsInOrder(Query("ptp"), {"  num_unicast_devices: 1\n"
                                               "  0: event=319 general=320 addresses=192.0.2.1\n"}));
}

TEST_F(RuvictlRunTest, EmptyTextValuesSetAndClear)
{
    ToolRun run = Run({"dns", "root=studios", "domainname=venue.example"});
    ASSERT_EQ(run.status, 0) << run.Transcript();
    run = Run({"dns", "root=", "domainname="});
    ASSERT_EQ(run.status, 0) << run.Transcript();
    EXPECT_TRUE(ContainsInOrder(Query("dns"), {"  domain_name: \"\"\n", "  subdomain_root: \n"}));

    run = Run({"base", "hostname=studio-a"});
    ASSERT_EQ(run.status, 0) << run.Transcript();
    run = Run({"base", "hostname="});
    EXPECT_TRUE(ContainsInOrder(run.out, {"Sending Request...\n", "REQUEST_COMPLETED: "})) << run.Transcript();
}

// --- Bad input: a message, the usage text and status 3; nothing reaches the daemon ---------

struct BadCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;       // standard error, exactly
    bool reaches_daemon;   // the run connected before it stopped
};

void PrintTo(const BadCase& c, std::ostream* os)
{
    *os << c.name;
}

class RuvictlRefuses : public RuvictlRunTest, public testing::WithParamInterface<BadCase> {};

TEST_P(RuvictlRefuses, WithMessageAndStatus)
{
    const BadCase& c = GetParam();
    const std::string component = c.reaches_daemon ? c.args[0] : "";
    // Statistics move on by themselves; the other components hold still.
    const bool configures = c.reaches_daemon && c.args[0] != "copy" && c.args[0] != "save" && c.args[0] != "load" &&
                            c.args[0] != "delete" && c.args[0] != "stats";
    const std::string before = configures ? Query(component) : "";

    const ToolRun run = Run(c.args);
    EXPECT_EQ(run.status, c.status) << run.Transcript();
    std::string err = c.err;
    for (size_t at = err.find("@USAGE@"); at != std::string::npos; at = err.find("@USAGE@"))
        err.replace(at, 7, UsageText());
    EXPECT_EQ(run.err, err);
    EXPECT_EQ(run.out.find("Sending Request..."), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Waiting for response"), std::string::npos) << run.out;
    if (c.reaches_daemon) {
        EXPECT_TRUE(ContainsInOrder(run.out, kConnected));
    } else {
        EXPECT_EQ(run.out, "") << "a command line that is not understood ends the run before it starts";
    }
    if (configures) {
        EXPECT_EQ(Query(component), before) << "nothing was sent";
    }
}

const std::string kIgmpKeys = "Component: IGMP\n  enabled=BOOL\n  version=UINT16\n  rate=UINT16\n";
const std::string kCarpKeys =
    "Component: CARP\n  enabled=BOOL\n  id=UINT16\n  base=UINT8\n  skew=UINT8\n  address=A.B.C.D\n";
const std::string kBaseKeys =
    "Component: BASE\n  hostname=NAME\n  domainname=X.Y.Z\n  address=A.B.C.D\n  netmask=A.B.C.D\n"
    "  primarydnsserver=A.B.C.D\n  secondarydnsserver=A.B.C.D\n  gateway=A.B.C.D\n  access=BOOL\n";
const std::string kDnsKeys =
    "Component: DNS\n  enabled=BOOL\n  redundant=BOOL\n  domainname=STR\n  subnet=A.B.C.D\n  netmask=A.B.C.D\n"
    "  peer=A.B.C.D\n  parent=A.B.C.D\n  root=STR\n  add=STR,A.B.C.D[,NSNAME]\n  remove=STR\n";
const std::string kPtpKeys =
    "Component: PTP\n  enabled=BOOL\n  preferred=BOOL\n  ext=BOOL\n  redundant=BOOL\n  mport=BOOL\n"
    "  udelay=BOOL\n  uport=BOOL\n  add=A.B.C.D[,E.F.G.H,I.J.K.L][:EP,GP]\n  remove=A.B.C.D[:EP,GP]\n";
const std::string kUtilsKeys = "Component: UTILS\n  ssh=BOOL\n  telnet=BOOL\n  tftp=BOOL\n";
const std::string kDhcpKeys =
    "Component: DHCP\n  enabled=BOOL\n  mode=MODE\n  port=UINT16\n  peer=A.B.C.D\n  subnet=A.B.C.D\n"
    "  netmask=A.B.C.D\n  dnsserver=A.B.C.D\n  gateway=A.B.C.D\n  start=A.B.C.D\n  end=A.B.C.D\n";

INSTANTIATE_TEST_SUITE_P(
    Inputs, RuvictlRefuses,
    testing::Values(
        // Arguments that are wrong whatever the daemon holds are refused
        // before it is asked anything; the valid setting before the bad one
        // is not sent either.
        BadCase{"uint16 too large", {"igmp", "enabled=true", "rate=70000"}, 3,
                "Invalid command 'rate=70000'\n@USAGE@" + kIgmpKeys, false},
        BadCase{"uint16 wrapping", {"igmp", "rate=4294967297"}, 3,
                "Invalid command 'rate=4294967297'\n@USAGE@" + kIgmpKeys, false},
        BadCase{"uint8 without digits", {"carp", "base=abc"}, 3, "Invalid command 'base=abc'\n@USAGE@" + kCarpKeys,
                false},
        BadCase{"uint8 too large", {"carp", "skew=256"}, 3, "Invalid command 'skew=256'\n@USAGE@" + kCarpKeys, false},
        BadCase{"octal looking address", {"base", "address=010.9.0.1"}, 3,
                "Invalid command 'address=010.9.0.1'\n@USAGE@" + kBaseKeys, false},
        BadCase{"short address", {"base", "gateway=10.9.1"}, 3, "Invalid command 'gateway=10.9.1'\n@USAGE@" + kBaseKeys,
                false},
        BadCase{"empty dns subnet", {"dns", "subnet="}, 3, "Invalid command 'subnet='\n@USAGE@" + kDnsKeys, false},
        BadCase{"two ptp addresses", {"ptp", "add=10.0.0.1,10.0.0.2"}, 3,
                "Invalid command 'add=10.0.0.1,10.0.0.2'\n@USAGE@" + kPtpKeys, false},
        BadCase{"unknown bool word", {"utils", "ssh=maybe"}, 3, "Invalid command 'ssh=maybe'\n@USAGE@" + kUtilsKeys,
                false},
        BadCase{"unknown key", {"igmp", "speed=1"}, 3, "Invalid command 'speed=1'\n@USAGE@" + kIgmpKeys, false},
        BadCase{"no equals sign", {"igmp", "rate"}, 3, "Invalid command 'rate'\n@USAGE@" + kIgmpKeys, false},
        // The library refuses a device whose two ports are the same.
        BadCase{"device the library refuses", {"ptp", "add=10.0.0.1:319,319"}, 4,
                "Error executing command 'add=10.0.0.1:319,319': invalid data: (0x0004=INVALIDDATA)\n", true},
        BadCase{"stats takes no settings", {"stats", "uptime=5"}, 3,
                "Error executing command 'uptime=5': invalid parameter: (0x0003=INVALIDPARAMETER)\n", false},
        BadCase{"copy with one name", {"copy", "only.conf"}, 3, "@USAGE@", false},
        BadCase{"copy with three names", {"copy", "a", "b", "c"}, 3, "@USAGE@", false},
        BadCase{"delete with two names", {"delete", "a", "b"}, 3, "@USAGE@", false},
        BadCase{"save without file", {"save"}, 3, "@USAGE@", false},
        BadCase{"load without file", {"load"}, 3, "@USAGE@", false},
        BadCase{"short remote address", {"-a=10.9.0", "igmp"}, 3, "Invalid address '10.9.0'\n@USAGE@", false},
        BadCase{"octal remote address", {"-a=010.9.0.10"}, 3, "Invalid address '010.9.0.10'\n@USAGE@", false},
        BadCase{"unknown component", {"bogus"}, 3, "Unknown component 'bogus'\n@USAGE@", false},
        BadCase{"action word in capitals", {"RESET"}, 3, "Unknown component 'RESET'\n@USAGE@", false}),
    [](const testing::TestParamInfo<BadCase>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// --- Listening: every change of the model is printed until Ctrl-C -----------------------------

TEST_F(RuvictlRunTest, ListenPrintsTheModelAndEachChangeUntilInterrupted)
{
    ToolProcess listener;
    ASSERT_TRUE(listener.Start("ruvictl", {kPatientTimeOut}));
    // The initial updates bring every component, printed where it differs
    // from an empty one; then the listen loop runs.
    ASSERT_TRUE(listener.RunUntil([&] { return CountOf(listener.Out(), "Starting listening\n") == 2; }));
    std::vector<std::string> initial = kConnected;
    initial.insert(initial.end(), {"COMPONENTS_CHANGED: changed components are 0x00000001\n", "BASE:\n",
                                   "  address: 10.9.0.10\n", "COMPONENTS_CHANGED: changed components are 0x00000010\n",
                                   "IGMP:\n", "Starting listening\n"});
    EXPECT_TRUE(ContainsInOrder(listener.Out(), initial));
    const size_t seen = listener.Out().size();

    const ToolRun change = Run({"igmp", "rate=20"}, [&] {
        listener.Poll();
        tools_test::Nap();
    });
    ASSERT_EQ(change.status, 0) << change.Transcript();
    ASSERT_TRUE(listener.RunUntil([&] { return listener.Out().find("  rate: 20\n", seen) != std::string::npos; }));
    EXPECT_TRUE(ContainsInOrder(listener.Out().substr(seen),
                                {"COMPONENTS_CHANGED: changed components are 0x00000010\n", "IGMP:\n", "  rate: 20\n"}));

    ASSERT_TRUE(listener.Signal(SIGINT));
    ASSERT_TRUE(listener.RunToExit());
    EXPECT_EQ(listener.ExitStatus(), 0) << listener.Transcript();
    const std::string out = listener.Out();
    EXPECT_EQ(out.substr(out.size() - std::string("Caught signal, terminating\nFinished listening\n").size()),
              "Caught signal, terminating\nFinished listening\n");
    EXPECT_EQ(listener.Err(), "");
}

TEST_F(RuvictlRunTest, VerboseListenReportsEveryEvent)
{
    ToolProcess listener;
    ASSERT_TRUE(listener.Start("ruvictl", {kPatientTimeOut, "-v"}));
    ASSERT_TRUE(listener.RunUntil([&] { return CountOf(listener.Out(), "Starting listening\n") == 2; }));
    EXPECT_TRUE(ContainsInOrder(listener.Out(), {"\nGot an event: flags=0x00000009\n",
                                                 "STATE_CHANGED: state is now CONNECTED\n",
                                                 "STALE_FLAGS_CHANGED: changed flags are 0x"}));
    ASSERT_TRUE(listener.Signal(SIGINT));
    ASSERT_TRUE(listener.RunToExit());
    EXPECT_EQ(listener.ExitStatus(), 0) << listener.Transcript();
}

TEST_F(RuvictlRunTest, VerboseQueryReportsItsComponentsStaleFlag)
{
    const ToolRun run = Run({"-v", "igmp"});
    ASSERT_EQ(run.status, 0) << run.Transcript();
    EXPECT_TRUE(ContainsInOrder(run.out, {"STALE_FLAG_CHANGED\n", "Sending Request...\n", "STALE_FLAG_CHANGED\n",
                                          "REQUEST_COMPLETED: "}));
    EXPECT_EQ(run.out.find("STALE_FLAGS_CHANGED"), std::string::npos) << "only the run's component is reported";
}

// --- Actions on the daemon --------------------------------------------------------------------

TEST_F(RuvictlRunTest, ResetReturnsTheDaemonToItsDefaults)
{
    const std::string defaults = Query("igmp");
    ToolRun run = Run({"igmp", "rate=10", "version=3"});
    ASSERT_EQ(run.status, 0) << run.Transcript();
    ASSERT_NE(Query("igmp"), defaults);

    run = Run({"reset"});
    ASSERT_EQ(run.status, 0) << run.Transcript();
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(ContainsInOrder(run.out, {"Sending RESET request\n", "Sent RESET request, awaiting response\n",
                                          "Waiting for response to request 0x", "Got response to request 0x",
                                          "Got RESET response\n"}));
    EXPECT_EQ(Query("igmp"), defaults);
}

// Without CARP running there is no master status to give up: the daemon
// refuses, and the run fails with its status.
TEST_F(RuvictlRunTest, YieldWithoutCarpIsRefused)
{
    const ToolRun run = Run({"yield"});
    EXPECT_TRUE(ContainsInOrder(run.out, {"Waiting for response to request 0x", "Got response to request 0x"}))
        << run.Transcript();
    EXPECT_EQ(run.status, 5) << run.Transcript();
    EXPECT_EQ(run.err, "Error sending carp yield (response): INVALIDSTATE\n");
}

TEST_F(RuvictlRunTest, SaveAndLoadRestoreTheModel)
{
    const std::string igmp = Query("igmp");
    const std::string carp = Query("carp");
    const std::string path = host_.root() + "/saved.xml";
    ToolRun run = Run({"save", path});
    ASSERT_EQ(run.status, 0) << run.Transcript();
    EXPECT_EQ(run.err, "");
    ASSERT_FALSE(ReadFile(path).empty());

    run = Run({"igmp", "rate=10"});
    ASSERT_EQ(run.status, 0) << run.Transcript();
    run = Run({"carp", "id=99"});
    ASSERT_EQ(run.status, 0) << run.Transcript();

    run = Run({"load", path});
    ASSERT_EQ(run.status, 0) << run.Transcript();
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(CountOf(run.out, "REQUEST_COMPLETED: completed request "), 8u) << run.out;
    EXPECT_TRUE(ContainsInOrder(run.out, {"REQUEST_COMPLETED: ", "BASE:\n", "REQUEST_COMPLETED: ", "PTP:\n",
                                          "REQUEST_COMPLETED: ", "DHCP:\n", "REQUEST_COMPLETED: ", "DNS:\n",
                                          "REQUEST_COMPLETED: ", "IGMP:\n", "REQUEST_COMPLETED: ", "CARP:\n",
                                          "REQUEST_COMPLETED: ", "UTILS:\n", "REQUEST_COMPLETED: ", "STATS:\n"}));
    EXPECT_EQ(Query("igmp"), igmp);
    EXPECT_EQ(Query("carp"), carp);
}

struct FileErrorCase {
    const char* name;
    const char* action;
    const char* file;     // under the host root; "" for a directory that does not exist
    const char* content;  // written first unless null
    int status;
    const char* message;  // before the path
    const char* reason;   // after the path; null: whatever the model file reader says
};

void PrintTo(const FileErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class RuvictlFileErrors : public RuvictlRunTest, public testing::WithParamInterface<FileErrorCase> {};

TEST_P(RuvictlFileErrors, NameTheFileAndTheCause)
{
    const FileErrorCase& c = GetParam();
    const std::string path = host_.root() + "/" + c.file;
    if (c.content != nullptr) {
        std::ofstream file(path, std::ios::binary);
        file << c.content;
    }
    const ToolRun run = Run({c.action, path});
    const std::string named = std::string(c.message) + " '" + path + "'";
    if (c.reason != nullptr) {
        EXPECT_EQ(run.status, c.status) << run.Transcript();
        EXPECT_EQ(run.err, named + c.reason) << run.Transcript();
    } else {
        EXPECT_NE(run.status, 0) << run.Transcript();
        EXPECT_EQ(run.err.rfind(named + ": ", 0), 0u) << run.Transcript();
    }
    EXPECT_EQ(run.out.find("Waiting for response"), std::string::npos) << "nothing is sent";
}

INSTANTIATE_TEST_SUITE_P(
    Files, RuvictlFileErrors,
    testing::Values(FileErrorCase{"save into a missing directory", "save", "missing/model.xml", nullptr, 11,
                                  "Error opening file", " for writing: No such file or directory\n"},
                    FileErrorCase{"load a missing file", "load", "missing.xml", nullptr, 11, "Error opening file",
                                  " for reading: No such file or directory\n"},
                    FileErrorCase{"load a file that is no model", "load", "garbage.xml", "this is not a model\n", 0,
                                  "Error reading config file", nullptr}),
    [](const testing::TestParamInfo<FileErrorCase>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST_F(RuvictlRunTest, CopyAndDeleteModelFilesOnTheDaemon)
{
    // The daemon's running model reaches its file with a change.
    ToolRun run = Run({"igmp", "rate=30"});
    ASSERT_EQ(run.status, 0) << run.Transcript();
    ASSERT_TRUE(ruvi_test::WaitFor([&] { return std::filesystem::exists(PresetPath("running.conf")); }))
        << "no running.conf in " << host_.preset_dir();

    run = Run({"copy"});
    ASSERT_EQ(run.status, 0) << run.Transcript();
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(ContainsInOrder(run.out, {"Waiting for response to request 0x", "Got response to request 0x"}));
    ASSERT_TRUE(std::filesystem::exists(PresetPath("startup.conf")));
    EXPECT_EQ(ReadFile(PresetPath("startup.conf")), ReadFile(PresetPath("running.conf")));

    run = Run({"copy", "startup.conf", "spare.conf"});
    ASSERT_EQ(run.status, 0) << run.Transcript();
    EXPECT_EQ(ReadFile(PresetPath("spare.conf")), ReadFile(PresetPath("startup.conf")));

    run = Run({"delete", "spare.conf"});
    ASSERT_EQ(run.status, 0) << run.Transcript();
    EXPECT_FALSE(std::filesystem::exists(PresetPath("spare.conf")));
}

// The daemon's refusal is a failure of the run, named by the status it answered with.
TEST_F(RuvictlRunTest, RefusedRequestsFailTheRun)
{
    ToolRun run = Run({"delete", "missing.conf"});
    EXPECT_NE(run.status, 0) << run.Transcript();
    EXPECT_TRUE(ContainsInOrder(run.out, {"Waiting for response to request 0x", "Got response to request 0x"}));
    EXPECT_EQ(run.err.rfind("Error sending delete server config (response): ", 0), 0u) << run.Transcript();

    run = Run({"copy", "missing.conf", "other.conf"});
    EXPECT_NE(run.status, 0) << run.Transcript();
    EXPECT_EQ(run.err.rfind("Error sending copy server config (response): ", 0), 0u) << run.Transcript();
    EXPECT_FALSE(std::filesystem::exists(PresetPath("other.conf")));
}

TEST_F(RuvictlRunTest, DeleteWithoutNameRemovesTheStartupModel)
{
    ToolRun run = Run({"igmp", "rate=30"});
    ASSERT_EQ(run.status, 0) << run.Transcript();
    ASSERT_TRUE(ruvi_test::WaitFor([&] { return std::filesystem::exists(PresetPath("running.conf")); }));
    run = Run({"copy"});
    ASSERT_EQ(run.status, 0) << run.Transcript();
    ASSERT_TRUE(std::filesystem::exists(PresetPath("startup.conf")));

    run = Run({"delete"});
    EXPECT_EQ(run.status, 0) << run.Transcript();
    EXPECT_FALSE(std::filesystem::exists(PresetPath("startup.conf")));
}

// --- A daemon reached at an address ------------------------------------------------------------

TEST_F(RuvictlRunTest, RemoteDaemonAnswersQueries)
{
    const ToolRun run = Run({std::string("-a=") + kInterfaceAddress, "igmp"});
    ASSERT_EQ(run.status, 0) << run.Transcript();
    EXPECT_TRUE(ContainsInOrder(run.out, {"STATE_CHANGED: state is now CONNECTED\n", "REQUEST_COMPLETED: ",
                                          "IGMP:\n  enabled: "}));
}

// --- Client slots and a daemon that does not answer -------------------------------------

// A UDP socket on loopback that speaks just enough zgcp2 to take a client slot.
class SlotTaker {
public:
    SlotTaker()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // A just-started daemon answers only once it has taken the host's
        // services down, which takes a loaded machine a while.
        timeval wait{static_cast<time_t>(kPatience.count()), 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    }
    ~SlotTaker() { ::close(fd_); }
    SlotTaker(const SlotTaker&) = delete;
    SlotTaker& operator=(const SlotTaker&) = delete;

    // Sends a Connect of the process id and returns the status of its answer
    // (0 when none came).
    uint16_t Connect(uint16_t process_id)
    {
        const uint8_t connect[] = {0x10, 0x00, 0x00, 0x14, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,
                                   static_cast<uint8_t>(process_id >> 8), static_cast<uint8_t>(process_id),
                                   0x0e, 0x1f, 0x2a, 0x3b, 0x4c, 0x5d, 0x6e, 0x7f};
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(8600);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::sendto(fd_, connect, sizeof(connect), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) < 0)
            return 0;
        // Events may follow the answer; the answer carries the Connect opcode.
        for (;;) {
            uint8_t reply[2048];
            const ssize_t got = ::recv(fd_, reply, sizeof(reply), 0);
            if (got < 10)
                return 0;
            if (reply[6] == 0x00 && reply[7] == 0x01)
                return static_cast<uint16_t>(reply[8] << 8 | reply[9]);
        }
    }

private:
    int fd_ = -1;
};

TEST_F(RuvictlRunTest, IsStillServedAfterTwentyConnectsFromOneSocket)
{
    SlotTaker flooder;
    for (uint16_t process = 1; process <= 20; ++process)
        EXPECT_EQ(flooder.Connect(process), 1u) << process;
    const ToolRun run = Run({"igmp"});
    EXPECT_EQ(run.status, 0) << run.Transcript();
    EXPECT_TRUE(ContainsInOrder(run.out, kConnected)) << run.Transcript();
}

TEST_F(RuvictlRunTest, SaysTooManyClientsWhenEverySlotIsTaken)
{
    std::vector<std::unique_ptr<SlotTaker>> takers;
    for (uint16_t process = 1; process <= 16; ++process) {
        takers.push_back(std::make_unique<SlotTaker>());
        ASSERT_EQ(takers.back()->Connect(process), 1u) << process;
    }
    // It must not wait for its time-out: a run that did would never end.
    const ToolRun run = Run({kEndlessTimeOut, "igmp"});
    // 35: the status of a refusal for lack of slots.
    EXPECT_EQ(run.status, 35) << run.Transcript();
    EXPECT_EQ(run.err.rfind("ruvid at 127.0.0.1:8600 refused the connection: too many clients\n", 0), 0u)
        << run.Transcript();
}

// No daemon at all: the tool says so and ends instead of waiting for ever;
// asking for help needs no daemon.
class RuvictlWithoutDaemonTest : public ruvi_test::NetnsTest {
protected:
    ToolRun Run(const std::vector<std::string>& args)
    {
        ToolRun run;
        ToolProcess tool;
        EXPECT_TRUE(tool.Start("ruvictl", args));
        EXPECT_TRUE(tool.RunToExit());
        run.status = tool.ExitStatus();
        run.out = tool.Out();
        run.err = tool.Err();
        return run;
    }
};

TEST_F(RuvictlWithoutDaemonTest, GivesUpAfterItsTimeOutWithAClearMessage)
{
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-t=1", "igmp"}, "No answer from ruvid at 127.0.0.1:8600 within 1 s: is it running?\n"},
        {{"-t=2", "reset"}, "No answer from ruvid at 127.0.0.1:8600 within 2 s: is it running?\n"},
        {{"-t=1"}, "No answer from ruvid at 127.0.0.1:8600 within 1 s: is it running?\n"},
    };
    for (const auto& [args, message] : cases) {
        const ToolRun run = Run(args);
        EXPECT_EQ(run.status, 10) << run.Transcript();
        EXPECT_TRUE(ContainsInOrder(run.err, {message, "Error waiting for client connection: "})) << run.Transcript();
    }
}

TEST_F(RuvictlWithoutDaemonTest, HelpNeverWaitsForOne)
{
    struct HelpCase {
        std::vector<std::string> args;
        const char* component_line;  // nullptr: the general usage only
    };
    const HelpCase cases[] = {
        {{"help"}, nullptr},
        {{"--help"}, nullptr},
        {{"base", "help"}, "Component: BASE\n  hostname=NAME\n"},
        {{"-a=10.9.9.9", "igmp", "help"}, "Component: IGMP\n  enabled=BOOL\n"},
    };
    for (const HelpCase& c : cases) {
        // A run that waited for a daemon after all would never end.
        std::vector<std::string> line = {kEndlessTimeOut};
        line.insert(line.end(), c.args.begin(), c.args.end());
        const ToolRun run = Run(line);
        EXPECT_EQ(run.status, 0) << run.Transcript();
        EXPECT_EQ(run.err, "") << run.Transcript();
        EXPECT_TRUE(ContainsInOrder(run.out, {"Usage: ", "OPTIONS are:\n", "  -t=SECONDS: "})) << run.Transcript();
        if (c.component_line != nullptr) {
            EXPECT_TRUE(ContainsInOrder(run.out, {c.component_line})) << run.Transcript();
        }
        EXPECT_EQ(run.out.find("Starting listening"), std::string::npos) << run.Transcript();
    }
}

TEST_F(RuvictlWithoutDaemonTest, RefusesAnInvalidTimeOut)
{
    const ToolRun run = Run({"-t=0", "igmp"});
    EXPECT_EQ(run.status, 3) << run.Transcript();
    EXPECT_TRUE(ContainsInOrder(run.err, {"Invalid time-out '0'\n", "Usage: "})) << run.Transcript();
    EXPECT_EQ(run.out, "");
}

// --- Lines settled without the daemon -----------------------------------------------------------

// Every line here is settled by the tool alone: it ends at once with its
// status and output, whether or not a daemon runs. A UDP socket on the
// daemon's port of the test's own namespace stands where the daemon would be,
// and whatever a run sent to it, local or to "-a=127.0.0.1", would wait
// there: it must stay empty. Each line is passed as it stands, without the
// patient "-t=" that RuvictlRunTest puts first: a run that waits for an
// answer after all ends on the tool's default time-out of 10 s with status
// 10 and a message, which the table's expectations do not hold; the line
// that carries "-t=86400" is cut instead by the tool's hang guard, and
// RunToExit reports "the tool hangs".
struct SettledLine {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;  // "@USAGE@" stands for the usage text
    std::string err;
};

void PrintTo(const SettledLine& c, std::ostream* os)
{
    *os << c.name;
}

class RuvictlDaemonPortTest : public RuvictlWithoutDaemonTest {
protected:
    void SetUp() override
    {
        RuvictlWithoutDaemonTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        port_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(port_, 0) << std::strerror(errno);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(8600);
        ASSERT_EQ(bind(port_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0)
            << std::strerror(errno);
    }

    void TearDown() override
    {
        if (port_ >= 0)
            close(port_);
        RuvictlWithoutDaemonTest::TearDown();
    }

    // The datagrams that reached the daemon's port so far. A datagram to a
    // local address is queued by the time its sender's send() returns, so
    // after the sender has ended there is nothing left to wait for.
    int Received()
    {
        int count = 0;
        char datagram[2048];
        while (recv(port_, datagram, sizeof(datagram), 0) >= 0)
            ++count;
        EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
        return count;
    }

    static std::string WithUsage(std::string text)
    {
        for (size_t at = text.find("@USAGE@"); at != std::string::npos; at = text.find("@USAGE@"))
            text.replace(at, 7, UsageText());
        return text;
    }

    int port_ = -1;
};

class RuvictlSettlesAlone : public RuvictlDaemonPortTest, public testing::WithParamInterface<SettledLine> {};

TEST_P(RuvictlSettlesAlone, EndsAtOnceAndSendsNothing)
{
    const SettledLine& c = GetParam();
    const ToolRun run = Run(c.args);
    EXPECT_EQ(run.status, c.status) << run.Transcript();
    EXPECT_EQ(run.out, WithUsage(c.out));
    EXPECT_EQ(run.err, WithUsage(c.err));
    EXPECT_EQ(Received(), 0) << "sent to the daemon's port\n" << run.Transcript();
}

const std::string kStatsKeys = "Component: STATS\n  UNKNOWN COMPONENT TYPE 7\n";
const std::string kUsageOnly = "@USAGE@";

INSTANTIATE_TEST_SUITE_P(
    Lines, RuvictlSettlesAlone,
    testing::Values(
        // Help, wherever it stands, only shows the usage, with the keys of
        // the component the line names.
        SettledLine{"reset then --help", {"reset", "--help"}, 0, kUsageOnly, ""},
        SettledLine{"-h before reset", {"-h", "reset"}, 0, kUsageOnly, ""},
        SettledLine{"help alone", {"help"}, 0, kUsageOnly, ""},
        SettledLine{"help after a file name", {"save", "A", "help"}, 0, kUsageOnly, ""},
        SettledLine{"help amid copy names", {"copy", "-h", "B"}, 0, kUsageOnly, ""},
        SettledLine{"yield help", {"yield", "help"}, 0, kUsageOnly, ""},
        SettledLine{"component help", {"base", "help"}, 0, "@USAGE@" + kBaseKeys, ""},
        SettledLine{"help before a component", {"--help", "Carp"}, 0, "@USAGE@" + kCarpKeys, ""},
        SettledLine{"help after settings", {"igmp", "enabled=true", "rate=70000", "-h"}, 0, "@USAGE@" + kIgmpKeys,
                    ""},
        SettledLine{"help behind options", {"-v", "-a=127.0.0.1", "-t=86400", "dns", "help"}, 0,
                    "@USAGE@" + kDnsKeys, ""},
        SettledLine{"help between options", {"-v", "--help", "-a=127.0.0.1", "ptp"}, 0, "@USAGE@" + kPtpKeys, ""},
        SettledLine{"help of stats", {"stats", "--help"}, 0, "@USAGE@" + kStatsKeys, ""},
        SettledLine{"help despite a bad address", {"-a=10.9", "help"}, 0, kUsageOnly, ""},
        SettledLine{"help despite an unknown word", {"bogus", "help"}, 0, kUsageOnly, ""},

        // A word too many: refused, never passed over.
        SettledLine{"reset extra", {"reset", "extra"}, 3, "", kUsageOnly},
        SettledLine{"remote reset extra", {"-a=127.0.0.1", "reset", "extra"}, 3, "", kUsageOnly},
        SettledLine{"reset with an option after it", {"reset", "-v"}, 3, "", kUsageOnly},
        SettledLine{"yield now", {"yield", "now"}, 3, "", kUsageOnly},
        SettledLine{"save A B", {"save", "A", "B"}, 3, "", kUsageOnly},
        SettledLine{"load A B", {"load", "A", "B"}, 3, "", kUsageOnly},
        SettledLine{"copy three names", {"copy", "A", "B", "C"}, 3, "", kUsageOnly},
        SettledLine{"delete two names", {"delete", "A", "B"}, 3, "", kUsageOnly},
        SettledLine{"component with a bare word", {"igmp", "now"}, 3, "", "Invalid command 'now'\n@USAGE@" + kIgmpKeys},
        SettledLine{"help word inside a value", {"igmp", "rate=-h"}, 3, "",
                    "Invalid command 'rate=-h'\n@USAGE@" + kIgmpKeys},
        SettledLine{"valid setting before a bad one", {"-a=127.0.0.1", "igmp", "enabled=true", "rate=70000"}, 3, "",
                    "Invalid command 'rate=70000'\n@USAGE@" + kIgmpKeys},
        SettledLine{"stats with a setting", {"stats", "uptime=5"}, 3, "",
                    "Error executing command 'uptime=5': invalid parameter: (0x0003=INVALIDPARAMETER)\n"},

        // An empty word is no file name: a script's unset variable must not
        // make the daemon take its default name.
        SettledLine{"copy over an empty name", {"copy", "keep", ""}, 3, "", "Invalid file name ''\n@USAGE@"},
        SettledLine{"copy from an empty name", {"copy", "", "spare.conf"}, 3, "", "Invalid file name ''\n@USAGE@"},
        SettledLine{"copy two empty names", {"copy", "", ""}, 3, "", "Invalid file name ''\n@USAGE@"},
        SettledLine{"remote copy over an empty name", {"-a=127.0.0.1", "copy", "keep", ""}, 3, "",
                    "Invalid file name ''\n@USAGE@"},
        SettledLine{"delete an empty name", {"delete", ""}, 3, "", "Invalid file name ''\n@USAGE@"},
        SettledLine{"save to an empty name", {"save", ""}, 3, "", "Invalid file name ''\n@USAGE@"},
        SettledLine{"load an empty name", {"load", ""}, 3, "", "Invalid file name ''\n@USAGE@"},

        // Each value is exactly what its key's line shows: a list where one
        // value goes, junk after it, or no value at all is refused whole.
        SettledLine{"ptp remove of three addresses", {"ptp", "remove=10.0.0.6,192.0.2.1,192.0.2.2"}, 3, "",
                    "Invalid command 'remove=10.0.0.6,192.0.2.1,192.0.2.2'\n@USAGE@" + kPtpKeys},
        SettledLine{"ptp remove of a redundant device with ports",
                    {"-a=127.0.0.1", "ptp", "remove=10.0.0.5,10.0.0.6,10.0.0.7:319,320"}, 3, "",
                    "Invalid command 'remove=10.0.0.5,10.0.0.6,10.0.0.7:319,320'\n@USAGE@" + kPtpKeys},
        SettledLine{"ptp empty remove", {"ptp", "remove="}, 3, "", "Invalid command 'remove='\n@USAGE@" + kPtpKeys},
        SettledLine{"ptp add with one port", {"ptp", "add=10.0.0.1:319"}, 3, "",
                    "Invalid command 'add=10.0.0.1:319'\n@USAGE@" + kPtpKeys},
        SettledLine{"dns remove of two names", {"dns", "remove=a.venue.example,b.venue.example"}, 3, "",
                    "Invalid command 'remove=a.venue.example,b.venue.example'\n@USAGE@" + kDnsKeys},
        SettledLine{"dns add with a fourth part", {"dns", "add=a.venue.example,10.1.0.53,ns1,ns2"}, 3, "",
                    "Invalid command 'add=a.venue.example,10.1.0.53,ns1,ns2'\n@USAGE@" + kDnsKeys},
        SettledLine{"dhcp mode list", {"dhcp", "mode=master,slave"}, 3, "",
                    "Invalid command 'mode=master,slave'\n@USAGE@" + kDhcpKeys},
        SettledLine{"dhcp empty port", {"dhcp", "port="}, 3, "", "Invalid command 'port='\n@USAGE@" + kDhcpKeys},
        SettledLine{"igmp rate list", {"igmp", "rate=5,6"}, 3, "", "Invalid command 'rate=5,6'\n@USAGE@" + kIgmpKeys},
        SettledLine{"carp id above its range", {"carp", "id=65536"}, 3, "",
                    "Invalid command 'id=65536'\n@USAGE@" + kCarpKeys},
        SettledLine{"carp address with a port", {"carp", "address=10.9.0.250:112"}, 3, "",
                    "Invalid command 'address=10.9.0.250:112'\n@USAGE@" + kCarpKeys},
        SettledLine{"base address list", {"base", "address=10.9.0.1,10.9.0.2"}, 3, "",
                    "Invalid command 'address=10.9.0.1,10.9.0.2'\n@USAGE@" + kBaseKeys},
        SettledLine{"base host name with an escape", {"base", "hostname=studio\x1b[0m"}, 3, "",
                    "Invalid command 'hostname=studio\x1b[0m'\n@USAGE@" + kBaseKeys},
        SettledLine{"utils bool list", {"utils", "ssh=yes,no"}, 3, "",
                    "Invalid command 'ssh=yes,no'\n@USAGE@" + kUtilsKeys},
        SettledLine{"empty setting", {"igmp", ""}, 3, "", "Invalid command ''\n@USAGE@" + kIgmpKeys},

        // A word too few.
        SettledLine{"save without file", {"save"}, 3, "", kUsageOnly},
        SettledLine{"load without file", {"load"}, 3, "", kUsageOnly},
        SettledLine{"copy with one name", {"copy", "A"}, 3, "", kUsageOnly},

        // Words that name nothing.
        SettledLine{"unknown action", {"bogus"}, 3, "", "Unknown component 'bogus'\n@USAGE@"},
        SettledLine{"action word in capitals", {"Reset", "extra"}, 3, "", "Unknown component 'Reset'\n@USAGE@"},
        SettledLine{"unknown option", {"-x", "reset"}, 3, "", "Unknown component '-x'\n@USAGE@"},
        SettledLine{"unknown component after options", {"-v", "igmpp", "rate=5"}, 3, "",
                    "Unknown component 'igmpp'\n@USAGE@"},
        SettledLine{"bad address", {"-a=10.9", "reset"}, 3, "", "Invalid address '10.9'\n@USAGE@"},
        SettledLine{"bad time-out", {"-t=0", "yield"}, 3, "", "Invalid time-out '0'\n@USAGE@"}),
    [](const testing::TestParamInfo<SettledLine>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// The socket above does hear a run that goes ahead, so its silence means
// something.
TEST_F(RuvictlDaemonPortTest, HearsALineThatGoesAhead)
{
    const std::vector<std::vector<std::string>> lines = {{"-t=1", "reset"}, {"-t=1", "-a=127.0.0.1", "yield"}};
    for (const std::vector<std::string>& args : lines) {
        const ToolRun run = Run(args);
        EXPECT_EQ(run.status, 10) << run.Transcript();
        EXPECT_GT(Received(), 0) << run.Transcript();
    }
}

}  // namespace
