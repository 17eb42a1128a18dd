// The reconfirm server as peers meet it: its TCP port in a network namespace
// of the test's own, the limits on connections and jobs, the restart on new
// DNS information and the enabling switch; and the whole repair against
// bind9 with a dynamic zone, whose stale records the server's UPDATE removes
// while the owner, a UDP listener on 9474, receives its reconfirm request.
#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_process.h"
#include "netns_fixture.h"
#include "VelinRuvi.h"
#include "uDNSHelper.h"
#include "udns_test_support.h"
#include "zeroconf_test_support.h"

namespace {

using namespace std::chrono_literals;
using dnssd_support::UdpSocket;
using dnssd_support::WaitFor;
using udns_test::Answer;
using udns_test::KeepAlive;
using udns_test::Request;
using udns_test::RequestBytes;
using udns_test::TcpClient;

constexpr uint16_t kServerPort = 9474;

// The server's waits (a connection's idle drop, the jobs' waits and linger)
// run on ticks that move only when a test moves them: however slowly its
// passes run, a set-up never outlasts them.
class ReconfirmServerTest : public ruvi_test::NetnsTest
{
protected:
    void SetUp() override
    {
        NetnsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ticks = std::make_unique<dnssd_support::TickScope>(clock);
        host = std::make_unique<dnssd_support::HostInterfaces>();
        uDNSHelper::SetActiveSource([this] {
            ++activeAsked;
            return active.load();
        });
        uDNSHelper::SetRuviObjectSource([] { return nullptr; });
        helper = uDNSHelper::GetInstance();
        helper->SetLocalAddress("127.0.0.1");
    }
    void TearDown() override
    {
        // The helper's thread reads the ticks until it has ended.
        uDNSHelper::FreeInstance();
        ticks.reset();
        uDNSHelper::SetActiveSource(nullptr);
        uDNSHelper::SetRuviObjectSource(nullptr);
        if (host) {
            EXPECT_EQ(0, host->Count("Could not join the the DNS thread"));
        }
        host.reset();
        NetnsTest::TearDown();
    }
    void Start()
    {
        ASSERT_TRUE(helper->Initialize());
        ASSERT_TRUE(WaitFor([this] { return helper->IsListening(); })) << ::testing::PrintToString(host->Lines());
    }
    // A connected client whose first keep-alive came back: the server serves it.
    ::testing::AssertionResult Served(TcpClient& client, const std::string& source = "")
    {
        if (!client.Connect(kServerPort, "127.0.0.1", source)) {
            return ::testing::AssertionFailure() << "connect failed";
        }
        if (!client.Send(KeepAlive())) {
            return ::testing::AssertionFailure() << "send failed";
        }
        if (client.Receive(KeepAlive().size()) != KeepAlive()) {
            return ::testing::AssertionFailure() << "no keep-alive answer";
        }
        return ::testing::AssertionSuccess();
    }
    // Waits until count more passes of the connection helper have ended
    // than when called: with two, a whole pass begun after the call is over.
    ::testing::AssertionResult PassesRan(uint32_t count)
    {
        const uint32_t before = helper->GetPassCount();
        if (!WaitFor([&] { return helper->GetPassCount() - before >= count; }, ruvi_test::kLeastPatience)) {
            return ::testing::AssertionFailure() << "the connection helper ran " << helper->GetPassCount() - before
                                                 << " passes, not " << count;
        }
        return ::testing::AssertionSuccess();
    }

    std::atomic<bool> active{true};
    // How often the helper asked whether the DNS extension runs.
    std::atomic<int> activeAsked{0};
    dnssd_support::ManualTicks clock;
    std::unique_ptr<dnssd_support::TickScope> ticks;
    std::unique_ptr<dnssd_support::HostInterfaces> host;
    uDNSHelper* helper = nullptr;
};

// Without a link to the routing daemon (it may start after the device) the
// device's address is unknown: new connections are told the loopback
// fallback, never an empty address.
TEST(ReconfirmServerLocalAddressTest, WithoutARoutingLinkTheLoopbackFallbackIsTaken)
{
    dnssd_support::HostInterfaces host;
    VelinRuvi bridge(1);
    ASSERT_FALSE(bridge.IsLinkUp());
    uDNSHelper::SetRuviObjectSource([&bridge] { return &bridge; });
    uDNSHelper* helper = uDNSHelper::GetInstance();
    helper->SetLocalAddress("");
    helper->RefreshLocalAddress();
    EXPECT_EQ("127.0.0.1", helper->GetLocalAddress());
    EXPECT_EQ(1, host.Count("Failed to retreive IP"));
    uDNSHelper::FreeInstance();
    uDNSHelper::SetRuviObjectSource(nullptr);
}

TEST_F(ReconfirmServerTest, ServesProbeKeepAliveAndRequestsWithDuplicatesRefused)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    TcpClient client;
    ASSERT_TRUE(client.Connect(kServerPort));
    ASSERT_TRUE(client.Send({'v', 'e', 'l', 'i', 'n'}));
    EXPECT_EQ((std::vector<uint8_t>{'v', 'e', 'l', 'i', 'n'}), client.Receive(5));
    ASSERT_TRUE(client.Send(KeepAlive()));
    EXPECT_EQ(KeepAlive(), client.Receive(KeepAlive().size()));

    // The same name and type in another domain is the same job.
    ASSERT_TRUE(client.Send(RequestBytes(Request("Dev1", "_velinclock._udp", "parent.tamor.velin"))));
    EXPECT_EQ(Answer("Dev1", 1), client.Receive(Answer("Dev1", 1).size()));
    ASSERT_TRUE(client.Send(RequestBytes(Request("Dev1", "_velinclock._udp", "other.velin"))));
    EXPECT_EQ(Answer("Dev1", 0), client.Receive(Answer("Dev1", 0).size()));
    EXPECT_EQ(1u, helper->GetJobCount());
    EXPECT_EQ(1, host->Count("established connection with session 00000001 (local ip communication to 127.0.0.1)"));
}

// The source address of the i-th of several hosts on loopback.
std::string Host(size_t index)
{
    return "127.0.0." + std::to_string(index + 1);
}

TEST_F(ReconfirmServerTest, AtMostSixteenConnectionsAreServed)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    std::vector<std::unique_ptr<TcpClient>> clients;
    for (size_t i = 0; i < uDNSHelper::kMaxConnections; ++i) {
        clients.push_back(std::make_unique<TcpClient>());
        ASSERT_TRUE(Served(*clients.back(), Host(i / uDNSHelper::kMaxConnectionsPerHost))) << i;
    }
    TcpClient refused;
    ASSERT_TRUE(refused.Connect(kServerPort, "127.0.0.1", Host(10)));
    EXPECT_TRUE(refused.ClosedByPeer());
    EXPECT_EQ(uDNSHelper::kMaxConnections, helper->GetConnectionCount());
    EXPECT_EQ(1, host->Count("Refused service browser connection"));
    // A place freed is taken again.
    clients.pop_back();
    ASSERT_TRUE(WaitFor([this] { return helper->GetConnectionCount() == uDNSHelper::kMaxConnections - 1; }));
    TcpClient again;
    EXPECT_TRUE(Served(again, Host(10)));
}

// One host with silent connections cannot cut the domain's real browsers off.
TEST_F(ReconfirmServerTest, AHostGetsFourConnectionsAndTheOthersStillGetIn)
{
    // However long the refusals take, they fall in one window of the log's limit.
    host->HoldLogWindows();
    ASSERT_NO_FATAL_FAILURE(Start());
    std::vector<std::unique_ptr<TcpClient>> greedy;
    for (size_t i = 0; i < uDNSHelper::kMaxConnectionsPerHost; ++i) {
        greedy.push_back(std::make_unique<TcpClient>());
        ASSERT_TRUE(Served(*greedy.back(), Host(0))) << i;
    }
    // Refusals are logged under a limit however many there are.
    constexpr int kAttempts = 30;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        TcpClient refused;
        ASSERT_TRUE(refused.Connect(kServerPort, "127.0.0.1", Host(0)));
        EXPECT_TRUE(refused.ClosedByPeer()) << attempt;
    }
    EXPECT_EQ(static_cast<int>(HAL_LOG_LIMIT_DEFAULT_LINES),
              host->Count("Refused service browser connection from 127.0.0.1"));
    TcpClient other;
    EXPECT_TRUE(Served(other, Host(1)));
    EXPECT_EQ(uDNSHelper::kMaxConnectionsPerHost + 1, helper->GetConnectionCount());
}

class SilentBrowserTest : public ReconfirmServerTest
{
};

TEST_F(SilentBrowserTest, AConnectionSilentForThreeKeepAliveIntervalsIsClosed)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    TcpClient silent;
    TcpClient alive;
    ASSERT_TRUE(Served(silent, Host(0)));
    ASSERT_TRUE(Served(alive, Host(1)));
    // Both just under the limit; then only the live one speaks again.
    clock.Advance(uDNSHelper::kIdleDropMs - 1000);
    ASSERT_TRUE(alive.Send(KeepAlive()));
    EXPECT_EQ(KeepAlive(), alive.Receive(KeepAlive().size()));
    EXPECT_EQ(2u, helper->GetConnectionCount());
    clock.Advance(1000);
    EXPECT_TRUE(silent.ClosedByPeer(10000ms));
    EXPECT_TRUE(WaitFor([this] { return helper->GetConnectionCount() == 1; }));
    ASSERT_TRUE(alive.Send(KeepAlive()));
    EXPECT_EQ(KeepAlive(), alive.Receive(KeepAlive().size()));
}

TEST_F(ReconfirmServerTest, AtMostSixtyFourJobsAreTaken)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    TcpClient client;
    ASSERT_TRUE(client.Connect(kServerPort));
    for (size_t i = 0; i <= uDNSHelper::kMaxJobs; ++i) {
        const std::string name = "Dev" + std::to_string(i);
        ASSERT_TRUE(client.Send(RequestBytes(Request(name))));
        const uint8_t expected = i < uDNSHelper::kMaxJobs ? 1 : 0;
        ASSERT_EQ(Answer(name, expected), client.Receive(Answer(name, expected).size())) << i;
    }
    EXPECT_EQ(uDNSHelper::kMaxJobs, helper->GetJobCount());
    EXPECT_EQ(1, host->Count("refused: 64 removal jobs pending"));
}

// A peer shares no key with the device: the names of its request reach the
// log escaped, in one line however many newlines they hold.
TEST_F(ReconfirmServerTest, ARefusedRequestsNamesAreLoggedEscaped)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    TcpClient client;
    ASSERT_TRUE(client.Connect(kServerPort));
    for (size_t i = 0; i < uDNSHelper::kMaxJobs; ++i) {
        const std::string name = "Dev" + std::to_string(i);
        ASSERT_TRUE(client.Send(RequestBytes(Request(name))));
        ASSERT_EQ(Answer(name, 1), client.Receive(Answer(name, 1).size())) << i;
    }
    const std::string name = std::string("Dev\nError: forged\r") + std::string(1, '\0') + "\x1b[2J";
    ASSERT_TRUE(client.Send(RequestBytes(Request(name, "_velin\nclock._udp"))));
    ASSERT_EQ(Answer(name, 0), client.Receive(Answer(name, 0).size()));
    EXPECT_EQ(1, host->Count("Reconfirm request unique:Dev\\x0aError: forged\\x0d\\x00\\x1b[2J_velin\\x0aclock._udp "
                             "refused: 64 removal jobs pending"));
    for (const std::string& line : host->Lines()) {
        EXPECT_EQ(std::string::npos, line.find_first_of(std::string("\n\r\x1b\0", 4))) << line;
    }
}

TEST_F(ReconfirmServerTest, TriggerClosesTheConnectionsButKeepsTheListener)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    TcpClient first;
    ASSERT_TRUE(Served(first));
    helper->TriggerDNS();
    EXPECT_TRUE(first.ClosedByPeer());
    EXPECT_EQ(1, host->Count("Clear all active service browser connections"));
    EXPECT_TRUE(helper->IsListening());
    TcpClient second;
    EXPECT_TRUE(Served(second));
}

TEST_F(ReconfirmServerTest, DisablingDropsListenerConnectionsAndJobsAndEnablingListensAgain)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    TcpClient client;
    ASSERT_TRUE(Served(client));
    ASSERT_TRUE(client.Send(RequestBytes(Request("Dev1"))));
    ASSERT_EQ(Answer("Dev1", 1), client.Receive(Answer("Dev1", 1).size()));
    helper->SetHelperEnabled(false);
    EXPECT_TRUE(client.ClosedByPeer());
    ASSERT_TRUE(WaitFor([this] { return !helper->IsListening(); }));
    EXPECT_EQ(0u, helper->GetJobCount());
    TcpClient refused;
    EXPECT_FALSE(refused.Connect(kServerPort));
    EXPECT_EQ(1, host->Count("ServiceBrowserConnectionHelper thread Disabled"));

    helper->SetHelperEnabled(true);
    ASSERT_TRUE(WaitFor([this] { return helper->IsListening(); }));
    TcpClient again;
    EXPECT_TRUE(Served(again));
}

TEST_F(ReconfirmServerTest, InactiveDnsExtensionMeansNoListener)
{
    active = false;
    ASSERT_TRUE(helper->Initialize());
    // The helper's thread asks once, as it starts, and listens at once if
    // told yes: its first pass ends after that decision.
    ASSERT_TRUE(WaitFor([this] { return helper->GetPassCount() > 0; }));
    EXPECT_EQ(1, activeAsked.load());
    EXPECT_FALSE(helper->IsListening());
    TcpClient client;
    EXPECT_FALSE(client.Connect(kServerPort));
}

TEST_F(ReconfirmServerTest, SecondInitializeIsRefusedAndShutdownIsRepeatable)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_FALSE(helper->Initialize());
    EXPECT_EQ(1, host->Count("uDNSHelper already initialized"));
    helper->Shutdown();
    helper->Shutdown();
    helper->TriggerDNS();
    EXPECT_FALSE(helper->IsListening());
}

// --- against bind9 ---------------------------------------------------------

constexpr char kZone[] = "parent.tamor.velin";

std::string Dig(const std::string& name, const std::string& type)
{
    std::string command = "dig +short +norecurse @127.0.0.1 '" + name + "' " + type + " 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "popen failed";
    }
    std::array<char, 256> chunk{};
    while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) {
        output += chunk.data();
    }
    ::pclose(pipe);
    return output;
}

// A job lingers until the test moves the ticks, however slowly the machine
// runs.
class StaleRecordRemovalTest : public ReconfirmServerTest
{
protected:
    void SetUp() override
    {
        ReconfirmServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(SetNameServers({"127.0.0.1"}));
        dir = zeroconf_test::MakeTempDir("udns-named");
        ASSERT_FALSE(dir.empty());
        ASSERT_NO_FATAL_FAILURE(StartNamed());
    }
    void TearDown() override
    {
        uDNSHelper::FreeInstance();
        named.Kill();
        ruvi_test::RemoveTempDir(dir);
        ReconfirmServerTest::TearDown();
    }
    void StartNamed()
    {
        zeroconf_test::WriteFile(dir + "/zone.db", std::string("$TTL 60\n@ IN SOA ns.") + kZone + ". admin." + kZone +
                                                       ". 1 60 60 600 60\n@ IN NS ns\nns IN A 127.0.0.1\n");
        const std::string conf =
            "options {\n directory \"" + dir +
            "\";\n listen-on port 53 { 127.0.0.1; };\n listen-on port 5352 { 127.0.0.1; };\n"
            " listen-on-v6 { none; };\n pid-file \"" +
            dir + "/named.pid\";\n session-keyfile \"" + dir + "/session.key\";\n managed-keys-directory \"" + dir +
            "\";\n recursion no;\n dnssec-validation no;\n notify no;\n};\ncontrols { };\nzone \"" + kZone +
            "\" {\n type primary;\n file \"" + dir + "/zone.db\";\n allow-update { 127.0.0.1; };\n};\n";
        zeroconf_test::WriteFile(dir + "/named.conf", conf);
        ASSERT_TRUE(named.Start("/usr/sbin/named", {"-g", "-n", "1", "-4", "-c", dir + "/named.conf"},
                                "/usr/bin:/bin:/usr/sbin:/sbin", dir + "/named.log"));
        ASSERT_TRUE(ruvi_test::WaitFor([] { return Dig(std::string("ns.") + kZone, "A") == "127.0.0.1\n"; }, 10s))
            << named.Output();
    }
    // The records a registration of this service would have left behind.
    void AddService(const std::string& name, uint16_t port, const std::string& txt)
    {
        const std::string instance = name + "._velinclock._udp." + kZone;
        const std::string script = dir + "/add-" + name;
        zeroconf_test::WriteFile(script, "server 127.0.0.1\nzone " + std::string(kZone) + "\n" +
                                             "update add " + instance + " 60 SRV 0 0 " + std::to_string(port) +
                                             " dev1." + kZone + ".\n" + "update add " + instance + " 60 TXT \"" +
                                             txt + "\"\n" + "update add _velinclock._udp." + kZone +
                                             " 60 PTR " + instance + ".\nsend\n");
        ASSERT_TRUE(ruvi_test::RunProgram({"nsupdate", script}));
    }

    std::string dir;
    ruvi_test::ChildProcess named;
};

TEST_F(StaleRecordRemovalTest, StaleRecordsLeaveTheZoneAndTheOwnerIsAskedToRegisterAgain)
{
    AddService("Dev1", 1, "txtvers=1");
    AddService("Dev2", 2, "txtvers=1");
    const std::string instance = std::string("Dev1._velinclock._udp.") + kZone;
    ASSERT_EQ("0 0 1 dev1.parent.tamor.velin.\n", Dig(instance, "SRV"));
    UdpSocket owner("127.0.0.1", 9474);
    ASSERT_TRUE(owner.bound());
    ASSERT_NO_FATAL_FAILURE(Start());

    TcpClient browser;
    ASSERT_TRUE(browser.Connect(kServerPort));
    const ReconfirmRequest request = Request("Dev1", "_velinclock._udp", kZone, 1, "127.0.0.1", {"txtvers=1"});
    ASSERT_TRUE(browser.Send(RequestBytes(request)));
    EXPECT_EQ(Answer("Dev1", 1), browser.Receive(Answer("Dev1", 1).size()));

    std::vector<uint8_t> datagram;
    std::string source;
    uint16_t sourcePort = 0;
    ASSERT_TRUE(owner.Receive(datagram, 5000ms, &source, &sourcePort)) << named.Output();
    EXPECT_EQ(RequestBytes(request), datagram);
    // By the time the owner hears of it, the server has answered the update.
    EXPECT_EQ("", Dig(instance, "SRV"));
    EXPECT_EQ("", Dig(instance, "TXT"));
    EXPECT_EQ(std::string("Dev2._velinclock._udp.") + kZone + ".\n", Dig(std::string("_velinclock._udp.") + kZone, "PTR"))
        << "only the stale service's pointer goes";
    EXPECT_EQ("0 0 2 dev1.parent.tamor.velin.\n", Dig(std::string("Dev2._velinclock._udp.") + kZone, "SRV"));

    // The owner's relay acknowledges: the job lingers, then ends. The
    // linger counts from the pass that began it, which a move waits for.
    ASSERT_TRUE(owner.SendTo({0x01}, source, sourcePort));
    ASSERT_TRUE(WaitFor([this] { return helper->GetLingeringJobCount() == 1; }, ruvi_test::kLeastPatience))
        << "the acknowledged job did not begin its linger";
    constexpr uint32_t kLinger = uDNSHelper::ServiceWrapper::kLingerMs;
    clock.Advance(kLinger / 2);
    ASSERT_TRUE(PassesRan(2));
    EXPECT_EQ(1u, helper->GetJobCount()) << "the job ended before its linger was over";
    // Half a linger past it, and short of the wait for an acknowledgement
    // that a job which missed it would still be in.
    static_assert(kLinger + kLinger / 2 < uDNSHelper::ServiceWrapper::kFirstWaitMs);
    clock.Advance(kLinger);
    EXPECT_TRUE(WaitFor([this] { return helper->GetJobCount() == 0; }, ruvi_test::kLeastPatience))
        << "the job outlived its linger";
    EXPECT_FALSE(owner.Receive(datagram, 200ms)) << "acknowledged: no second reconfirm";
}

TEST_F(StaleRecordRemovalTest, RecordsThatDoNotMatchExactlyStay)
{
    AddService("Dev1", 1, "txtvers=1");
    const std::string instance = std::string("Dev1._velinclock._udp.") + kZone;
    UdpSocket owner("127.0.0.1", 9474);
    ASSERT_NO_FATAL_FAILURE(Start());
    TcpClient browser;
    ASSERT_TRUE(browser.Connect(kServerPort));
    // Another port and TXT: the exact SRV and TXT records are not these.
    ASSERT_TRUE(browser.Send(RequestBytes(Request("Dev1", "_velinclock._udp", kZone, 7, "127.0.0.1", {"txtvers=2"}))));
    std::vector<uint8_t> datagram;
    ASSERT_TRUE(owner.Receive(datagram, 5000ms));
    EXPECT_EQ("0 0 1 dev1.parent.tamor.velin.\n", Dig(instance, "SRV"));
    EXPECT_EQ("\"txtvers=1\"\n", Dig(instance, "TXT"));
    EXPECT_EQ("", Dig(std::string("_velinclock._udp.") + kZone, "PTR")) << "the pointer names the instance: it goes";
}

}  // namespace
