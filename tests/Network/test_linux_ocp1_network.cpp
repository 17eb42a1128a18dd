// The host network object against a network namespace of its own: veth
// pairs, addresses and routes made with ip, a private resolver file and sysfs.
// Writing goes to a temporary ifcfg directory and a fake restart command that
// records its call; nothing of the machine's network is touched.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LinuxOcp1Network.h"
#include "OcfHostInterface.h"
#include "child_lifetime.h"
#include "fake_ocf_host.h"
#include "netns_fixture.h"
#include "Watchdog.h"
#include "watchdog_record.h"

namespace linux_ocp1_network_test {

namespace {

// Reads the whole file as bytes. A file that cannot be opened comes back as an empty string, the
// same as an empty file, and Restarts and the wait for the helper process rely on that.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the old content whole. The stream closes when the function returns, so the code under
// test can read the text straight afterwards.
void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// True for an entry of any kind, directories included. Any failure of stat counts as absence.
bool Exists(const std::string& path)
{
    struct stat info{};
    return stat(path.c_str(), &info) == 0;
}

// Without RUVI_TEST_DATA the data directory is looked for under the current directory, so "x"
// becomes "./data/x".
std::string TestData(const std::string& name)
{
    const char* directory = std::getenv("RUVI_TEST_DATA");
    return std::string(directory != nullptr ? directory : ".") + "/data/" + name;
}

// The network object and the host-interface logger, in a fresh namespace
// with a scratch directory for ifcfg files, resolver files and records.
class NetworkTest : public ruvi_test::NetnsTest
{
protected:
    void SetUp() override
    {
        ruvi_test::NetnsTest::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it has
        // to be asked for here before anything is built on the namespace.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        m_scratch = ruvi_test::MakeTempDir("ocp1network-");
        ASSERT_FALSE(m_scratch.empty());
        // Only the ifcfg directory is made. The restart record is left absent, so its mere
        // existence later shows that the restart command ran.
        ASSERT_EQ(mkdir((m_scratch + "/ifcfg").c_str(), 0755), 0);
        m_settings.ifcfgDirectory = m_scratch + "/ifcfg";
        // The fake program gets the path of its record first, then the words the real service
        // command would get. Each run is expected to leave one line, "network restart".
        m_settings.restartCommand = {TestData("fake_network_restart"), m_scratch + "/restarts", "network", "restart"};
        m_settings.resolvConfPath = m_scratch + "/resolv.conf";
        // Both a domain and a name server are given because reading a configuration fails when
        // either is missing. Tests about other things would otherwise fail here.
        WriteFile(m_settings.resolvConfPath, "domain studio.example\nnameserver 10.9.0.53\n");
        ASSERT_TRUE(OcfHostInterface::GetInstance()->Initialize(m_factory, 0, 0, 0, 0));
        // Set only once Initialize has succeeded, since a failed ASSERT leaves SetUp at once.
        // GoogleTest still calls TearDown then, and the flag keeps it from terminating a host that
        // never started.
        m_hostInitialized = true;
    }

    void TearDown() override
    {
        // Undoes SetUp in reverse: the host goes first, while m_factory, the scratch directory and
        // the namespace still exist.
        if (m_hostInitialized) {
            OcfHostInterface::GetInstance()->Terminate();
            OcfHostInterface::FreeInstance();
        }
        ruvi_test::RemoveTempDir(m_scratch);
        ruvi_test::NetnsTest::TearDown();
    }

    // Counts lines, not occurrences: a line holding the text twice counts once. All lines kept by
    // the logger's sink are searched, so counts add up over the calls a test makes.
    size_t CountLogLinesContaining(const std::string& text) const
    {
        size_t count = 0;
        for (const std::string& line : m_factory.lastLogger->sink.Lines()) {
            count += line.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    // Returns every name in the directory, not just those starting with ifcfg-, so a temporary or
    // backup file left by a write would show up. The order is whatever readdir gives.
    std::vector<std::string> IfcfgFiles() const
    {
        std::vector<std::string> names;
        DIR* directory = opendir(m_settings.ifcfgDirectory.c_str());
        while (dirent* entry = readdir(directory)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(directory);
        return names;
    }

    // Empty when the restart command never ran, otherwise one line for each run in turn.
    std::string Restarts() const { return ReadFile(m_scratch + "/restarts"); }

    // Holds the outputs of one read. The fields start at values a good read would not leave: 99 is
    // no valid IPv4 prefix, and the type starts as Static while the kernel tests expect Unknown.
    // An output that was never written therefore shows.
    struct Configuration
    {
        bool ok = false;
        IPParametersType type = IPParametersType::Static;
        std::string address;
        uint8_t prefix = 99;
        std::string gateway;
        std::string dns;
        std::string domain;
        uint64_t speed = 99;
        bool up = false;
    };

    // Hands the fields over as output references and keeps the return value in ok. The other
    // fields are kept on failure too, because the resolver test checks which half was found.
    Configuration Get(LinuxOcp1Network& network, uint32_t index)
    {
        Configuration c;
        c.ok = network.GetNetworkConfiguration(index, c.type, c.address, c.prefix, c.gateway, c.dns, c.domain,
                                               c.speed, c.up);
        return c;
    }

    fake_ocf::Factory m_factory;
    bool m_hostInitialized = false;
    std::string m_scratch;
    // Points at the scratch paths. Tests that need something different change a copy and build
    // their own network object from it.
    LinuxOcp1Network::Settings m_settings;
};

// ---- Listing interfaces ----

TEST_F(NetworkTest, InterfacesWithIPv4AreListedOnceEachWithoutLoopback)
{
    ASSERT_TRUE(AddVethNetwork("v0", "v1", "10.9.0.2/24", ""));
    // With these, v0 has three addresses and w0 has one. Four addresses must still give two
    // indexes, so duplicates have to be dropped by interface.
    ASSERT_TRUE(AddAddress("v0", "10.9.1.2/24"));
    ASSERT_TRUE(AddAddress("v0", "10.9.2.2/24"));
    ASSERT_TRUE(AddVethNetwork("w0", "w1", "10.10.0.2/24", ""));
    LinuxOcp1Network network(m_settings);
    uint32_t indexes[10] = {};
    ASSERT_EQ(network.GetAvailableInterfaceIndexes(indexes, 10), 2u);
    EXPECT_EQ(indexes[0], InterfaceIndex("v0"));
    EXPECT_EQ(indexes[1], InterfaceIndex("w0"));
    EXPECT_EQ(CountLogLinesContaining("Added network interface v0, index"), 1u);
    EXPECT_EQ(CountLogLinesContaining("(current count = 2)"), 1u);
}

TEST_F(NetworkTest, NoMoreIndexesAreStoredThanThereIsRoomFor)
{
    ASSERT_TRUE(AddVethNetwork("a0", "a1", "10.20.0.2/24", ""));
    ASSERT_TRUE(AddVethNetwork("b0", "b1", "10.21.0.2/24", ""));
    ASSERT_TRUE(AddVethNetwork("c0", "c1", "10.22.0.2/24", ""));
    ASSERT_TRUE(AddAddress("c0", "10.23.0.2/24"));
    LinuxOcp1Network network(m_settings);
    // The array has three places but the call is told of two. The marker in the third shows any
    // write past the stated room.
    uint32_t indexes[3] = {0, 0, 0xDEADBEEF};
    EXPECT_EQ(network.GetAvailableInterfaceIndexes(indexes, 2), 2u);
    EXPECT_EQ(indexes[0], InterfaceIndex("a0"));
    EXPECT_EQ(indexes[1], InterfaceIndex("b0"));
    EXPECT_EQ(indexes[2], 0xDEADBEEFu);
    // Once for the third interface, however many addresses it has.
    EXPECT_EQ(CountLogLinesContaining("Failed to add network interface c0"), 1u);
    EXPECT_EQ(CountLogLinesContaining("because passed buffer is full"), 1u);
    // A null buffer is accepted when the stated room is zero.
    EXPECT_EQ(network.GetAvailableInterfaceIndexes(nullptr, 0), 0u);
}

TEST_F(NetworkTest, ANamespaceWithOnlyLoopbackHasNoInterfaces)
{
    LinuxOcp1Network network(m_settings);
    uint32_t indexes[4] = {};
    EXPECT_EQ(network.GetAvailableInterfaceIndexes(indexes, 4), 0u);
}

// ---- Reading an interface ----

TEST_F(NetworkTest, TheConfigurationOfAnInterfaceComesFromTheKernelResolverAndSysfs)
{
    // A sysfs mount shows the network devices of the namespace it was mounted for, so v0 and its
    // speed file are only visible through a mount made for this one.
    ASSERT_TRUE(UseOwnSysfs());
    ASSERT_TRUE(AddVethNetwork("v0", "v1", "192.168.10.5/24", "192.168.10.1"));
    LinuxOcp1Network network(m_settings);
    Configuration c = Get(network, InterfaceIndex("v0"));
    ASSERT_TRUE(c.ok);
    // The kernel's address and route data do not settle whether the address was typed in or
    // leased, so a read reports Unknown rather than Static or DHCP.
    EXPECT_EQ(c.type, IPParametersType::Unknown);
    EXPECT_EQ(c.address, "192.168.10.5");
    EXPECT_EQ(c.prefix, 24);
    EXPECT_EQ(c.gateway, "192.168.10.1");
    EXPECT_EQ(c.dns, "10.9.0.53");
    EXPECT_EQ(c.domain, "studio.example");
    // veth reports 10000 Mbit/s.
    EXPECT_EQ(c.speed, 10000ull * 1000000ull);
    EXPECT_TRUE(c.up);

    // A link that is down is still a successful read. The same object is asked again, so the state
    // must come from the kernel each time and not from the first answer.
    ASSERT_TRUE(SetLink("v0", false));
    c = Get(network, InterfaceIndex("v0"));
    ASSERT_TRUE(c.ok);
    EXPECT_FALSE(c.up);
}

TEST_F(NetworkTest, TheMachinesResolverFileIsTheDefault)
{
    ASSERT_TRUE(AddVethNetwork("v0", "v1", "10.9.0.2/16", ""));
    ASSERT_TRUE(netns_.SetResolvConf("search lab.example other.example\nnameserver 10.9.0.99\n"));
    LinuxOcp1Network::Settings settings = m_settings;
    // Takes the path from a freshly made Settings, undoing the scratch path of the fixture. The
    // name server and domain must then come from the file SetResolvConf put in place.
    settings.resolvConfPath = LinuxOcp1Network::Settings().resolvConfPath;
    LinuxOcp1Network network(settings);
    Configuration c = Get(network, InterfaceIndex("v0"));
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.dns, "10.9.0.99");
    // Of the names on a search line only the first is taken, here lab.example and not
    // other.example.
    EXPECT_EQ(c.domain, "lab.example");
    EXPECT_EQ(c.prefix, 16);
    // A missing default route leaves the gateway empty and does not fail the read.
    EXPECT_EQ(c.gateway, "");
}

// One resolver file and what a read of it must give. When ok is false, dns and domain still name
// the half that was found.
struct ResolverCase
{
    const char* name;
    std::string text;
    bool ok;
    std::string dns;
    std::string domain;
};

TEST_F(NetworkTest, TheFirstNameServerAndTheFirstDomainOrSearchLineWin)
{
    ASSERT_TRUE(AddVethNetwork("v0", "v1", "10.9.0.2/24", ""));
    const ResolverCase cases[] = {
        {"search before domain", "search first.example second.example\ndomain later.example\nnameserver 10.0.0.1\n",
         true, "10.0.0.1", "first.example"},
        {"second name server ignored", "nameserver 10.0.0.1\nnameserver 10.0.0.2\ndomain d.example\n", true,
         "10.0.0.1", "d.example"},
        {"tabs and spaces around the parts", "  nameserver \t 10.0.0.7  \r\n\tdomain   t.example\t\n", true,
         "10.0.0.7", "t.example"},
        {"comments and bare words skipped", "# nameserver 10.0.0.9\noptions\nnameserver 10.0.0.3\nsearch s.example\n",
         true, "10.0.0.3", "s.example"},
        {"no name server", "domain d.example\n", false, "", "d.example"},
        {"no domain", "nameserver 10.0.0.1\n", false, "10.0.0.1", ""},
    };
    LinuxOcp1Network network(m_settings);
    for (const ResolverCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The file changes under an object that already exists, so each read has to open it anew.
        WriteFile(m_settings.resolvConfPath, c.text);
        Configuration got = Get(network, InterfaceIndex("v0"));
        EXPECT_EQ(got.ok, c.ok);
        EXPECT_EQ(got.dns, c.dns);
        EXPECT_EQ(got.domain, c.domain);
    }
    // Two cases have the domain d.example, but the one with name servers succeeds and logs
    // nothing. Only the case without a server is counted.
    EXPECT_EQ(CountLogLinesContaining("Failed to read basic network configuration. domain name d.example, dnsserver "),
              1u);
    EXPECT_EQ(CountLogLinesContaining(
                  "Failed to read basic network configuration. domain name , dnsserver 10.0.0.1"),
              1u);

    // A file that is gone fails the read as well, but with a message of its own that names the
    // path.
    unlink(m_settings.resolvConfPath.c_str());
    EXPECT_FALSE(Get(network, InterfaceIndex("v0")).ok);
    EXPECT_EQ(CountLogLinesContaining("Unable to open " + m_settings.resolvConfPath), 1u);
}

TEST_F(NetworkTest, OnlyADefaultRouteOfTheMainTableGivesTheGateway)
{
    ASSERT_TRUE(AddVethNetwork("v0", "v1", "10.9.0.2/24", ""));
    // Two routes that must not be mistaken for the gateway: a default route outside the main
    // table, and a route in the main table that is not a default.
    ASSERT_TRUE(Ip({"route", "add", "default", "via", "10.9.0.200", "dev", "v0", "table", "100"}));
    ASSERT_TRUE(Ip({"route", "add", "10.50.0.0/16", "via", "10.9.0.201", "dev", "v0"}));
    LinuxOcp1Network network(m_settings);
    Configuration c = Get(network, InterfaceIndex("v0"));
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.gateway, "");

    // Enough routes that the kernel's answer spans several reads.
    std::string batch;
    for (int i = 0; i < 300; ++i) {
        batch += "route add 10.60." + std::to_string(i / 256) + "." + std::to_string(i % 256) + "/32 via 10.9.0.202\n";
    }
    WriteFile(m_scratch + "/routes", batch);
    ASSERT_TRUE(Ip({"-batch", m_scratch + "/routes"}));
    ASSERT_TRUE(AddDefaultRoute("10.9.0.1", "v0"));
    c = Get(network, InterfaceIndex("v0"));
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.gateway, "10.9.0.1");
}

TEST_F(NetworkTest, AnUnknownIndexHasNoConfiguration)
{
    LinuxOcp1Network network(m_settings);
    // Linux numbers interfaces from 1, so 0 never names one. 4000 is far above what this small
    // namespace hands out.
    EXPECT_FALSE(Get(network, 0).ok);
    EXPECT_FALSE(Get(network, 4000).ok);
    uint32_t transmit = 1;
    uint32_t receive = 1;
    EXPECT_FALSE(network.GetNetworkStatistics(4000, transmit, receive));
    uint8_t mac[6] = {};
    EXPECT_FALSE(network.GetMACAddress(4000, mac, 6));
}

TEST_F(NetworkTest, AnInterfaceWithoutIPv4ReportsAnEmptyAddress)
{
    ASSERT_TRUE(UseOwnSysfs());
    ASSERT_TRUE(AddVethPair("v0", "v1"));
    ASSERT_TRUE(SetLink("v0", true));
    LinuxOcp1Network network(m_settings);
    Configuration c = Get(network, InterfaceIndex("v0"));
    // An interface without an address is a valid answer, not an error. The prefix must be set to
    // 0, replacing the 99 it started with.
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.address, "");
    EXPECT_EQ(c.prefix, 0);
}

// The text of a speed file and the bits per second it must be read as.
struct SpeedCase
{
    const char* content;
    uint64_t expected;
};

TEST_F(NetworkTest, TheSpeedFileHoldsMegabitsPerSecond)
{
    ASSERT_TRUE(AddVethNetwork("v0", "v1", "10.9.0.2/24", ""));
    LinuxOcp1Network::Settings settings = m_settings;
    // Sysfs speed files cannot be written, so a plain directory with the same layout, interface
    // name and then speed, stands in for it.
    settings.sysClassNetDirectory = m_scratch + "/net";
    ASSERT_EQ(mkdir(settings.sysClassNetDirectory.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((settings.sysClassNetDirectory + "/v0").c_str(), 0755), 0);
    LinuxOcp1Network network(settings);
    // Megabits are multiplied by 1000000, so 1000 gives 1000000000. An empty text, a negative
    // number and twenty nines, which exceed 64 bits, all give 0 while the read itself succeeds.
    const SpeedCase cases[] = {
        {"1000\n", 1000000000ull}, {"  100  \n", 100000000ull}, {"", 0},
        {"-1\n", 0},  // drivers that do not know the speed
        {"99999999999999999999\n", 0},
    };
    for (const SpeedCase& c : cases) {
        SCOPED_TRACE(c.content);
        WriteFile(settings.sysClassNetDirectory + "/v0/speed", c.content);
        Configuration got = Get(network, InterfaceIndex("v0"));
        ASSERT_TRUE(got.ok);
        EXPECT_EQ(got.speed, c.expected);
    }
    // A missing file also gives speed 0 and a successful read. Only this case logs that the file
    // could not be loaded, hence the count of one after all the cases above.
    unlink((settings.sysClassNetDirectory + "/v0/speed").c_str());
    Configuration got = Get(network, InterfaceIndex("v0"));
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.speed, 0u);
    EXPECT_EQ(CountLogLinesContaining("Unable to load file " + settings.sysClassNetDirectory + "/v0/speed"), 1u);
}

TEST_F(NetworkTest, TheMacAddressNeedsRoomForSixBytes)
{
    ASSERT_TRUE(AddVethPair("v0", "v1"));
    ASSERT_TRUE(SetMac("v0", "02:11:22:33:44:55"));
    LinuxOcp1Network network(m_settings);
    // The filler shows whether a refused call wrote anything. With room for five bytes it must
    // store nothing, not a shortened address.
    uint8_t mac[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_FALSE(network.GetMACAddress(InterfaceIndex("v0"), mac, 5));
    EXPECT_EQ(mac[0], 0xEE);
    EXPECT_EQ(mac[4], 0xEE);
    ASSERT_TRUE(network.GetMACAddress(InterfaceIndex("v0"), mac, 6));
    const uint8_t expected[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(0, std::memcmp(mac, expected, 6));
}

TEST_F(NetworkTest, StatisticsAreTheKernelsErrorCounters)
{
    ASSERT_TRUE(UseOwnSysfs());
    ASSERT_TRUE(AddVethNetwork("v0", "v1", "10.9.0.2/24", ""));
    LinuxOcp1Network network(m_settings);
    // Starts away from zero, the likely value of both counters, so that a counter left unwritten
    // shows.
    uint32_t transmit = 77;
    uint32_t receive = 77;
    ASSERT_TRUE(network.GetNetworkStatistics(InterfaceIndex("v0"), transmit, receive));
    // Sysfs ends the number with a new line, so one is added before the texts are compared.
    EXPECT_EQ(std::to_string(transmit) + "\n", ReadFile("/sys/class/net/v0/statistics/tx_errors"));
    EXPECT_EQ(std::to_string(receive) + "\n", ReadFile("/sys/class/net/v0/statistics/rx_errors"));
    // Clearing the counters and passive component updates are not offered and report failure.
    EXPECT_FALSE(network.ClearNetworkStatistics(InterfaceIndex("v0")));
    EXPECT_FALSE(network.BeginPassiveComponentUpdate("host", 80, "/"));
    EXPECT_TRUE(network.ReregisterOnNameChanged());
}

// ---- Setting an interface ----

TEST_F(NetworkTest, DhcpWritesThreeLinesAndRestartsTheNetworkService)
{
    ASSERT_TRUE(AddVethPair("v0", "v1"));
    LinuxOcp1Network network(m_settings);
    ASSERT_TRUE(network.SetNetworkConfiguration(InterfaceIndex("v0"), IPParametersType::DHCP, "", 0, "", "", ""));
    EXPECT_EQ(ReadFile(m_settings.ifcfgDirectory + "/ifcfg-v0"), "DEVICE=v0\nBOOTPROTO=dhcp\nONBOOT=yes\n");
    EXPECT_EQ(Restarts(), "network restart\n");
    // Just the finished file may remain, with nothing left over from writing it.
    EXPECT_EQ(IfcfgFiles(), std::vector<std::string>{"ifcfg-v0"});
    struct stat info{};
    ASSERT_EQ(stat((m_settings.ifcfgDirectory + "/ifcfg-v0").c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

struct StaticCase
{
    uint8_t prefix;
    std::string gateway;
    std::string dns;
    std::string expectedMask;
};

TEST_F(NetworkTest, AStaticConfigurationWritesAddressMaskServerAndGateway)
{
    ASSERT_TRUE(AddVethPair("v0", "v1"));
    // Prefix 20 is 8 + 8 + 4 bits, so the third byte is 11110000, or 240. 0 and 32 are the ends of
    // the range; 0 matters because shifting a 32-bit value by 32 is undefined in C++ and cannot be
    // used to build the mask.
    const StaticCase cases[] = {
        {24, "10.9.0.1", "10.9.0.53", "255.255.255.0"},
        {0, "10.9.0.1", "10.9.0.53", "0.0.0.0"},
        {32, "", "", "255.255.255.255"},
        {20, "10.9.0.1", "", "255.255.240.0"},
    };
    LinuxOcp1Network network(m_settings);
    for (const StaticCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.prefix));
        ASSERT_TRUE(network.SetNetworkConfiguration(InterfaceIndex("v0"), IPParametersType::Static, "10.9.0.7",
                                                    c.prefix, c.gateway, c.dns, "ignored.example"));
        // The DNS1 and GATEWAY lines are written even when their values are empty, and the domain
        // name appears nowhere. Each case must replace the file of the one before, as the
        // comparison covers the whole text.
        EXPECT_EQ(ReadFile(m_settings.ifcfgDirectory + "/ifcfg-v0"),
                  "DEVICE=v0\nBOOTPROTO=none\nONBOOT=yes\nIPADDR=10.9.0.7\nNETMASK=" + c.expectedMask +
                      "\nDNS1=" + c.dns + "\nGATEWAY=" + c.gateway + "\n");
    }
    EXPECT_EQ(Restarts(), "network restart\nnetwork restart\nnetwork restart\nnetwork restart\n");
}

struct RefusedCase
{
    const char* name;
    IPParametersType type;
    std::string address;
    uint8_t prefix;
    std::string gateway;
    std::string dns;
};

TEST_F(NetworkTest, RefusedConfigurationsWriteNothingAndRestartNothing)
{
    ASSERT_TRUE(AddVethPair("v0", "v1"));
    // The texts with a NUL are built with an explicit length, because a std::string made from the
    // bare literal would end at the NUL and hold a valid address. What follows the NUL would add a
    // line to the ifcfg file if only the part before it were checked. A leading zero is refused
    // too, since some parsers read such a number as octal.
    const RefusedCase cases[] = {
        {"unknown type", IPParametersType::Unknown, "10.9.0.7", 24, "", ""},
        {"link-local type", IPParametersType::LinkLocal, "10.9.0.7", 24, "", ""},
        {"type out of range", static_cast<IPParametersType>(9), "10.9.0.7", 24, "", ""},
        {"static without an address", IPParametersType::Static, "", 24, "10.9.0.1", "10.9.0.53"},
        {"prefix above 32", IPParametersType::Static, "10.9.0.7", 33, "", ""},
        {"gateway not an address", IPParametersType::Static, "10.9.0.7", 24, "gateway.example", ""},
        {"server not an address", IPParametersType::Static, "10.9.0.7", 24, "", "10.9.0"},
        {"address with a command", IPParametersType::Static, "10.9.0.7; reboot", 24, "", ""},
        {"address with a new line", IPParametersType::Static, "10.9.0.7\nONBOOT=no", 24, "", ""},
        {"address with a NUL", IPParametersType::Static, std::string("10.9.0.7\0\nONBOOT=no", 19), 24, "", ""},
        {"gateway with a NUL", IPParametersType::Static, "10.9.0.7", 24, std::string("10.9.0.1\0\nX=1", 14), ""},
        {"server with a NUL", IPParametersType::Static, "10.9.0.7", 24, "", std::string("10.9.0.1\0\nX=1", 14)},
        {"address with leading zeros", IPParametersType::Static, "010.9.0.7", 24, "", ""},
        {"IPv6 address", IPParametersType::Static, "fe80::1", 24, "", ""},
    };
    LinuxOcp1Network network(m_settings);
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case as if after the last one's window: the refusals share a site.
        m_factory.lastLogger->ResetLimits();
        // Asked first, as a list of interfaces is checked whole, and then told.
        EXPECT_FALSE(network.CheckNetworkConfiguration(InterfaceIndex("v0"), c.type, c.address, c.prefix, c.gateway,
                                                       c.dns, ""));
        EXPECT_FALSE(network.SetNetworkConfiguration(InterfaceIndex("v0"), c.type, c.address, c.prefix, c.gateway,
                                                     c.dns, ""));
    }
    // Looked at once after all the cases, so a single write or restart by any of them fails the
    // test.
    EXPECT_TRUE(IfcfgFiles().empty());
    EXPECT_FALSE(Exists(m_scratch + "/restarts"));
    EXPECT_FALSE(network.CheckNetworkConfiguration(4000, IPParametersType::DHCP, "", 0, "", "", ""));
    EXPECT_FALSE(network.SetNetworkConfiguration(4000, IPParametersType::DHCP, "", 0, "", "", ""));
    // Once from the check and once from the set.
    EXPECT_EQ(CountLogLinesContaining("Failed to find interfacename for interfaceIndex 4000"), 2u);
    // Two cases have a bad gateway, the host name and the one with a NUL, and each is refused by
    // both the check and the set: 2 * 2 = 4.
    EXPECT_EQ(CountLogLinesContaining("Refused the static configuration of v0: invalid gateway"), 4u);
    EXPECT_EQ(CountLogLinesContaining("ONBOOT=no"), 0u) << "controller texts are not quoted into the log";
}

// The check a list of interfaces goes through before any of it is applied:
// it takes what a set takes, and writes and restarts nothing itself.
TEST_F(NetworkTest, ACheckTakesWhatASetTakesAndAppliesNothing)
{
    ASSERT_TRUE(AddVethPair("v0", "v1"));
    LinuxOcp1Network network(m_settings);
    EXPECT_TRUE(network.CheckNetworkConfiguration(InterfaceIndex("v0"), IPParametersType::DHCP, "", 0, "", "", ""));
    EXPECT_TRUE(network.CheckNetworkConfiguration(InterfaceIndex("v0"), IPParametersType::Static, "10.9.0.7", 24,
                                                  "10.9.0.1", "10.9.0.53", "ignored.example"));
    // The index of lo is real, so this refusal comes from the interface being loopback and not
    // from a failed lookup.
    EXPECT_FALSE(network.CheckNetworkConfiguration(InterfaceIndex("lo"), IPParametersType::DHCP, "", 0, "", "", ""))
        << "loopback is never configured";
    EXPECT_TRUE(IfcfgFiles().empty());
    EXPECT_FALSE(Exists(m_scratch + "/restarts"));
}

TEST_F(NetworkTest, ARestartThatFailsOrHangsFailsTheChange)
{
    ASSERT_TRUE(AddVethPair("v0", "v1"));
    LinuxOcp1Network::Settings failing = m_settings;
    // Starts normally and exits with a non-zero status, unlike the next case, where the program
    // cannot be started at all.
    failing.restartCommand = {"/bin/false"};
    EXPECT_FALSE(LinuxOcp1Network(failing).SetNetworkConfiguration(InterfaceIndex("v0"), IPParametersType::DHCP, "",
                                                                    0, "", "", ""));
    // The new file stays: the network service takes it at its next start.
    EXPECT_EQ(ReadFile(m_settings.ifcfgDirectory + "/ifcfg-v0"), "DEVICE=v0\nBOOTPROTO=dhcp\nONBOOT=yes\n");

    LinuxOcp1Network::Settings missing = m_settings;
    missing.restartCommand = {m_scratch + "/no-such-program"};
    EXPECT_FALSE(LinuxOcp1Network(missing).SetNetworkConfiguration(InterfaceIndex("v0"), IPParametersType::DHCP, "",
                                                                    0, "", "", ""));

    LinuxOcp1Network::Settings hanging = m_settings;
    // The program would run for 30 seconds against a limit of 200 ms. The bound of 10 seconds
    // below lies between the two, so a call that waited for the program to end would fail it.
    hanging.restartCommand = {"/bin/sleep", "30"};
    hanging.restartTimeoutMs = 200;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(LinuxOcp1Network(hanging).SetNetworkConfiguration(InterfaceIndex("v0"), IPParametersType::DHCP, "",
                                                                    0, "", "", ""));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(NetworkTest, ALongRestartFeedsTheWatchdogAndIsKilledWithEverythingItStarted)
{
    ASSERT_TRUE(AddVethPair("v0", "v1"));
    const std::string record = m_scratch + "/watchdog.record";
    RecordingWatchdogDevice watchdog(record);
    // The device is installed before the watchdog is enabled, and the watchdog is disabled before
    // the device is taken out again. The device is a local object, so no pointer to it may remain
    // when the test ends.
    SetWatchdogDevice(&watchdog);
    EnableWatchdog();
    // The restart leaves a program of its own running and never ends.
    const std::string pidFile = m_scratch + "/helper.pid";
    LinuxOcp1Network::Settings hanging = m_settings;
    // The shell starts sleep in the background, writes its process id to the file and waits.
    // Killing the shell alone would leave the sleep running.
    hanging.restartCommand = {"/bin/sh", "-c", "sleep 60 & echo $! > '" + pidFile + "'; wait"};
    hanging.restartTimeoutMs = 5000;
    EXPECT_FALSE(LinuxOcp1Network(hanging).SetNetworkConfiguration(InterfaceIndex("v0"), IPParametersType::DHCP, "",
                                                                    0, "", "", ""));
    // Taken before the watchdog is disabled, so the silence is measured up to the return of the
    // call and includes any gap at its end.
    const int64_t returned = watchdog_record::NowMs();
    DisableWatchdog();
    SetWatchdogDevice(nullptr);
    const std::vector<watchdog_record::Call> calls = watchdog_record::Read(record);
    EXPECT_LE(watchdog_record::LongestSilenceMs(calls, returned), 2000) << ReadFile(record);
    EXPECT_GE(watchdog_record::Count(calls, "keepalive"), 5u);
    // The helper went with the restart's process group.
    const std::string helper = ReadFile(pidFile);
    ASSERT_FALSE(helper.empty());
    // The conversion to a number drops the new line that echo put after the process id.
    const std::string stat = "/proc/" + std::to_string(std::atoi(helper.c_str())) + "/stat";
    EXPECT_TRUE(ruvi_test::WaitFor(
        [&] {
            // The stat line reads like "123 (sleep) S 1 ...". The name may itself contain a
            // bracket, so the last one is searched for, and the state letter stands two characters
            // after it. An empty text means the process is gone; Z means it was killed but not yet
            // collected by its parent.
            const std::string text = ReadFile(stat);
            const size_t end = text.rfind(')');
            return text.empty() || (end != std::string::npos && text.compare(end + 2, 1, "Z") == 0);
        },
        std::chrono::seconds(20)))
        << ReadFile(stat);
}

TEST_F(NetworkTest, AnUnwritableIfcfgDirectoryFailsWithoutRestarting)
{
    ASSERT_TRUE(AddVethPair("v0", "v1"));
    LinuxOcp1Network::Settings settings = m_settings;
    // The write has to fail before the restart is reached: restarting would apply a configuration
    // that was never stored.
    settings.ifcfgDirectory = m_scratch + "/no-such-directory";
    EXPECT_FALSE(LinuxOcp1Network(settings).SetNetworkConfiguration(InterfaceIndex("v0"), IPParametersType::DHCP, "",
                                                                      0, "", "", ""));
    EXPECT_FALSE(Exists(m_scratch + "/restarts"));
}

TEST_F(NetworkTest, TheDefaultsAreTheAppliancesPathsAndObjectsTakeTheInstalledOnes)
{
    const LinuxOcp1Network::Settings defaults;
    EXPECT_EQ(defaults.ifcfgDirectory, "/etc/sysconfig/network-scripts");
    EXPECT_EQ(defaults.restartCommand, (std::vector<std::string>{"/usr/sbin/service", "network", "restart"}));
    EXPECT_EQ(defaults.resolvConfPath, "/etc/resolv.conf");

    ASSERT_TRUE(AddVethPair("v0", "v1"));
    const LinuxOcp1Network::Settings saved = LinuxOcp1Network::GetDefaultSettings();
    // The object takes the installed settings when it is constructed. The old ones are put back
    // before it is used, so the write below landing in the scratch directory shows that it kept
    // its own copy, and later tests see the defaults unchanged.
    LinuxOcp1Network::SetDefaultSettings(m_settings);
    LinuxOcp1Network network;
    LinuxOcp1Network::SetDefaultSettings(saved);
    ASSERT_TRUE(network.SetNetworkConfiguration(InterfaceIndex("v0"), IPParametersType::DHCP, "", 0, "", "", ""));
    EXPECT_TRUE(Exists(m_settings.ifcfgDirectory + "/ifcfg-v0"));
}

}  // namespace

}  // namespace linux_ocp1_network_test
