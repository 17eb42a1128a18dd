// Unicast registrations end to end against bind9 with a dynamic zone in the
// test's namespace: LinuxOcp1Service puts the service into the zone, the
// browser finds and resolves it, a re-registration request through the relay
// withdraws it one interval later (the browser sees it go) and it comes back
// one interval after that. The device's RuviOcp1Service reaches the zone after
// its stagger and an update moves it there. The intervals pass on a tick
// source the test moves.
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LinuxOcp1Service.h"
#include "LinuxOcp1ServiceBrowser.h"
#include "LinuxVelinOcp1ServiceBrowser.h"
#include "ReconfirmMessage.h"
#include "RuviOcp1Service.h"
#include "dnssd_service_support.h"
#include "fake_dns_server_helper.h"
#include "zeroconf_test_support.h"

namespace dnssd_services_unicast_test {

namespace {

using namespace std::chrono_literals;
using dnssd_support::WaitFor;

constexpr char kZone[] = "ruvi.test";
constexpr char kType[] = "_ruvisvc._tcp";
// One advance by this amount is expected to outlast whichever wait a service is in, so a test can
// step from state to state without knowing how long each interval is.
constexpr uint32_t kLongerThanAnyInterval = 90000;

// Output of dig +short for name and type at the test's name server.
std::string Dig(const std::string& name, const std::string& type)
{
    // With +short, dig prints only the record data, one line per record, so a name without records
    // yields an empty string and a single record ends in a newline. With +norecurse the server is
    // asked only for what it holds itself.
    std::string output;
    ruvi_test::RunProgram({"dig", "+short", "+norecurse", "@127.0.0.1", name, type}, &output);
    return output;
}

// Values copied out of the service during the callback, so that the tests never keep the service
// pointer.
struct Seen
{
    bool added;
    std::string name, address;
    uint16_t port;
};

// Collects browse events for a test that polls All() while the browser is still reporting, hence
// the mutex. Entries are only appended, so an index names the same event in later calls: in the
// relay test 0 is the find, 1 the removal and 2 the return.
class Reply : public IOcp1ServiceBrowser::IOcp1ServiceBrowseReply
{
public:
    void OnServiceBrowseReply(ZeroConfStatusCode status, bool added, IOcp1Service* service) override
    {
        // Failures and replies without a service are dropped, so the size of All() counts only
        // services that came or went.
        if (status != kZeroConfNoError || service == nullptr) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back({added, service->GetName(), service->GetHostIpAddress(), service->GetPort()});
    }
    // Returns a copy made under the lock, which the caller can index without holding it.
    std::vector<Seen> All() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Seen> m_seen;
};

class DnsSdServicesUnicastTest : public ruvi_test::NetnsTest
{
protected:
    void SetUp() override
    {
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be checked here before anything is built on the namespace.
        NetnsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(SetNameServers({"127.0.0.1"}));
        m_dir = zeroconf_test::MakeTempDir("named-svc");
        ASSERT_FALSE(m_dir.empty());
        // Short values let the browser notice changes in the zone within the tests' waits. They
        // are not part of the fixture object and would carry over to later tests, so TearDown sets
        // 10000 and 2000 again.
        ZeroConfSetUnicastPollInterval(200);
        ZeroConfSetUnicastQueryTimeout(300);
        // A failed ASSERT inside StartNamed leaves only StartNamed; the wrapper makes SetUp stop
        // as well.
        ASSERT_NO_FATAL_FAILURE(StartNamed());
    }

    void TearDown() override
    {
        // The name server goes first: its zone, keys and pid file lie in the directory removed
        // below, and it runs in the namespace that the base class tears down last.
        m_named.Kill();
        ZeroConfSetUnicastPollInterval(10000);
        ZeroConfSetUnicastQueryTimeout(2000);
        ruvi_test::RemoveTempDir(m_dir);
        NetnsTest::TearDown();
    }

    void StartNamed()
    {
        // Names without a trailing dot are relative to the zone, so "ns" means ns.ruvi.test. The
        // helper's SRV record carries priority 0, weight 0 and port 9474, the port on which the
        // Velin browser test starts its fake helper; the two must stay equal.
        zeroconf_test::WriteFile(m_dir + "/zone.db", std::string("$TTL 60\n@ IN SOA ns.") + kZone + ". admin." +
                                                         kZone + ". 1 60 60 600 60\n@ IN NS ns\nns IN A 127.0.0.1\n"
                                                         // The domain's DNS-server helper, found by its
                                                         // host's address record.
                                                         "ruvi._velindomain._udp IN SRV 0 0 9474 helper." +
                                                         kZone + ".\nruvi._velindomain._udp IN TXT \"txtvers=1\"\n"
                                                         "helper IN A 127.0.0.1\n");
        // The files named on these lines all lie in the temporary directory. The allow-update
        // entry lets services on loopback add and delete records by dynamic update, and the empty
        // controls block opens no control channel.
        const std::string conf =
            "options {\n directory \"" + m_dir +
            "\";\n listen-on port 53 { 127.0.0.1; };\n listen-on port 5352 { 127.0.0.1; };\n"
            " listen-on-v6 { none; };\n pid-file \"" +
            m_dir + "/named.pid\";\n session-keyfile \"" + m_dir + "/session.key\";\n managed-keys-directory \"" +
            m_dir + "\";\n recursion no;\n dnssec-validation no;\n notify no;\n};\ncontrols { };\nzone \"" + kZone +
            "\" {\n type primary;\n file \"" + m_dir + "/zone.db\";\n allow-update { 127.0.0.1; };\n};\n";
        zeroconf_test::WriteFile(m_dir + "/named.conf", conf);
        // With -g named stays in the foreground instead of detaching, so the child process held in
        // m_named is the server itself and Kill reaches it.
        ASSERT_TRUE(m_named.Start("/usr/sbin/named", {"-g", "-n", "1", "-4", "-c", m_dir + "/named.conf"},
                                  "/usr/bin:/bin:/usr/sbin:/sbin", m_dir + "/named.log"));
        // A started process does not answer at once; the tests may begin only when the zone is
        // loaded and its own ns record can be read.
        ASSERT_TRUE(ruvi_test::WaitFor([] { return Dig(std::string("ns.") + kZone, "A") == "127.0.0.1\n"; }, 10s))
            << m_named.Output();
    }

    std::string m_dir;
    ruvi_test::ChildProcess m_named;
};

// The service goes from registered to holding on the request, to withdrawn after one advance and
// back to registered after a second. At each end the zone is checked with dig and the browser
// through its event count.
TEST_F(DnsSdServicesUnicastTest, RequestThroughTheRelayWithdrawsTheServiceAndItComesBack)
{
    // The tick source is in place before the service and browser exist, and as locals are
    // destroyed in reverse order it also outlives them when an ASSERT returns early.
    dnssd_support::ManualTicks ticks;
    dnssd_support::TickScope scope(ticks);
    dnssd_support::HostInterfaces host;
    const std::string pointer = std::string(kType) + "." + kZone;
    // dig writes the space in a label as the decimal escape \032, so "Ruvi Box" comes back as
    // Ruvi\032Box. The final newline belongs to dig's output.
    const std::string instance = "Ruvi\\032Box._ruvisvc._tcp.ruvi.test.\n";

    LinuxOcp1Service service;
    ASSERT_EQ(kZeroConfNoError,
              service.Register(0, "Ruvi Box", kType, 9300, {"txtvers=1"}, std::string(kZone) + ".", nullptr));
    // Register got no reply object, so the state is what tells the test that the registration has
    // reached the zone.
    ASSERT_TRUE(WaitFor([&] { return service.GetUnicastState() == LinuxOcp1Service::kUnicastRegisteredIdle; }, 10s))
        << m_named.Output() << ::testing::PrintToString(host.Lines());
    EXPECT_EQ(instance, Dig(pointer, "PTR"));

    // Declared before the browser that reports into it, so that it is destroyed after it.
    Reply reply;
    LinuxOcp1ServiceBrowser browser(4);
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, kType, std::string(kZone) + ".", true, reply));
    ASSERT_TRUE(WaitFor([&] { return reply.All().size() == 1; }, 10s)) << ::testing::PrintToString(host.Lines());
    Seen found = reply.All()[0];
    EXPECT_TRUE(found.added);
    EXPECT_EQ("Ruvi Box", found.name);
    EXPECT_EQ(9300, found.port);
    EXPECT_FALSE(found.address.empty());

    // Only the name, type and domain are filled in, the last two with a trailing dot; the other
    // fields keep their defaults.
    ReconfirmRequest request;
    request.serviceName = "Ruvi Box";
    request.registrationType = std::string(kType) + ".";
    request.domain = std::string(kZone) + ".";
    std::vector<uint8_t> message;
    ASSERT_TRUE(ReconfirmMessage::WriteReconfirmRequest(request, message));
    dnssd_support::UdpSocket peer("127.0.0.1");
    ASSERT_TRUE(peer.SendTo(message, "127.0.0.1", LinuxOcp1Service::ReregistrationRequestRelay::kRelayPort));
    std::vector<uint8_t> ack;
    ASSERT_TRUE(peer.Receive(ack));
    // The ticks may move only once the service is holding. An advance made earlier would be spent
    // before the hold begins, and nothing would move the ticks again to end it.
    ASSERT_TRUE(WaitFor([&] { return service.GetUnicastState() == LinuxOcp1Service::kUnicastHolding; }));

    ticks.Advance(kLongerThanAnyInterval);
    ASSERT_TRUE(WaitFor([&] { return service.GetUnicastState() == LinuxOcp1Service::kUnicastWithdrawn; }));
    // The zone and the browser are polled separately, because each may show the withdrawal later
    // than the service's state does.
    EXPECT_TRUE(WaitFor([&] { return Dig(pointer, "PTR").empty(); }));
    ASSERT_TRUE(WaitFor([&] { return reply.All().size() == 2; }, 10s));
    EXPECT_FALSE(reply.All()[1].added);

    ticks.Advance(kLongerThanAnyInterval);
    ASSERT_TRUE(WaitFor([&] { return service.GetUnicastState() == LinuxOcp1Service::kUnicastRegisteredIdle; }, 10s));
    EXPECT_EQ(instance, Dig(pointer, "PTR"));
    ASSERT_TRUE(WaitFor([&] { return reply.All().size() == 3; }, 10s));
    EXPECT_TRUE(reply.All()[2].added);
    EXPECT_EQ("Ruvi Box", reply.All()[2].name);

    browser.Terminate(false);
    service.Dispose();
    EXPECT_TRUE(WaitFor([&] { return Dig(pointer, "PTR").empty(); }));
}

TEST_F(DnsSdServicesUnicastTest, DeviceServiceReachesTheZoneAfterItsStaggerAndAnUpdateMovesIt)
{
    // Restores the default pass wait on every way out, including an ASSERT that returns early.
    // Being declared first, it does so only after the service is destroyed.
    struct PassWaitScope
    {
        PassWaitScope() { RuviOcp1Service::SetPassWait(20); }
        ~PassWaitScope() { RuviOcp1Service::SetPassWait(RuviOcp1Service::kDefaultPassWaitMs); }
    } passWait;
    dnssd_support::ManualTicks ticks;
    dnssd_support::TickScope scope(ticks);
    dnssd_support::HostInterfaces host;
    const std::string pointer = std::string(kType) + "." + kZone;
    // Kept without dig's newline, unlike in the test above, because it also serves as the name in
    // the SRV and TXT queries.
    const std::string instance = "Ruvi\\032Clock._ruvisvc._tcp.ruvi.test.";

    RuviOcp1Service service;
    ASSERT_EQ(kZeroConfNoError,
              service.Register(0, "Ruvi Clock", kType, 9300, {"txtvers=1"}, std::string(kZone) + ".", nullptr));
    // A single look is enough here: the ticks have not moved since Register, so the stagger cannot
    // have run out.
    EXPECT_EQ("", Dig(pointer, "PTR")) << "nothing before the stagger ends";
    ticks.Advance(service.GetWaitPeriod());
    ASSERT_TRUE(WaitFor([&] { return service.GetUnicastState() == RuviOcp1Service::kUnicastConfirmed; }, 10s))
        << m_named.Output() << ::testing::PrintToString(host.Lines());
    EXPECT_EQ(instance + "\n", Dig(pointer, "PTR"));
    // dig prints an SRV record as priority, weight, port and target. The spaces around 9300 make
    // it match a whole field and not part of a longer number.
    EXPECT_NE(std::string::npos, Dig(instance, "SRV").find(" 9300 ")) << Dig(instance, "SRV");

    // New data does not replace the old in one step: the first advance ends the hold-off and the
    // old records leave the zone, the second ends the pause and port 9301 appears with the new
    // text.
    service.UpdateRegistration(0, "Ruvi Clock", kType, 9301, {"txtvers=2"}, std::string(kZone) + ".", nullptr);
    ASSERT_TRUE(WaitFor([&] { return service.GetUnicastState() == RuviOcp1Service::kUnicastHoldOff; }));
    ticks.Advance(kLongerThanAnyInterval);
    ASSERT_TRUE(WaitFor([&] { return service.GetUnicastState() == RuviOcp1Service::kUnicastPause; }));
    EXPECT_TRUE(WaitFor([&] { return Dig(pointer, "PTR").empty(); }));
    ticks.Advance(kLongerThanAnyInterval);
    ASSERT_TRUE(WaitFor([&] { return service.GetUnicastState() == RuviOcp1Service::kUnicastConfirmed; }, 10s))
        << ::testing::PrintToString(host.Lines());
    EXPECT_NE(std::string::npos, Dig(instance, "SRV").find(" 9301 ")) << Dig(instance, "SRV");
    EXPECT_EQ("\"txtvers=2\"\n", Dig(instance, "TXT"));

    service.Dispose();
    EXPECT_TRUE(WaitFor([&] { return Dig(pointer, "PTR").empty(); }));
}

TEST_F(DnsSdServicesUnicastTest, VelinBrowserFindsTheDeviceKeepsTheHelperLinkAndReconfirmsThroughIt)
{
    dnssd_support::ManualTicks ticks;
    dnssd_support::TickScope scope(ticks);
    dnssd_support::HostInterfaces host;
    reconfirm_test::FakeDnsServerHelper helper;
    // Has to listen before the browser starts, at the address and port that the zone's helper
    // records lead to.
    ASSERT_TRUE(helper.Start("127.0.0.1", 9474));

    LinuxOcp1Service service;
    ASSERT_EQ(kZeroConfNoError,
              service.Register(0, "Ruvi Box", kType, 9300, {"txtvers=1"}, std::string(kZone) + ".", nullptr));
    ASSERT_TRUE(WaitFor([&] { return service.GetUnicastState() == LinuxOcp1Service::kUnicastRegisteredIdle; }, 10s))
        << m_named.Output() << ::testing::PrintToString(host.Lines());

    dnssd_support::RecordingBrowseReply reply;
    LinuxVelinOcp1ServiceBrowser browser(0);
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, kType, std::string(kZone) + ".", true, reply));
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 1; }, 10s)) << ::testing::PrintToString(host.Lines());
    const dnssd_support::BrowseReport found = reply.Reports()[0];
    EXPECT_TRUE(found.added);
    EXPECT_EQ("Ruvi Box", found.name);
    EXPECT_EQ(9300, found.port);
    EXPECT_FALSE(found.address.empty());

    ASSERT_TRUE(WaitFor([&] { return browser.GetDnsServerState() == LinuxVelinOcp1ServiceBrowser::kDnsServerConnected; },
                        10s))
        << ::testing::PrintToString(host.Lines());
    // The logged name, address and port come from the zone's SRV and address records, which shows
    // that the browser found the helper through DNS.
    EXPECT_EQ(1, host.Count("Connected to DNS-Server (helper.ruvi.test.,127.0.0.1:9474) serving domain ruvi.test. "
                            "type _ruvisvc._tcp"));
    ticks.Advance(LinuxVelinOcp1ServiceBrowser::kKeepAliveIntervalMs);
    ASSERT_TRUE(WaitFor([&] { return helper.KeepAlives() == 1; }));

    // Only the name is passed in. The port, host, address and text records checked below have to
    // come from what the browser resolved earlier.
    browser.ReconfirmService("Ruvi Box");
    ASSERT_TRUE(WaitFor([&] { return helper.Requests().size() == 1; }, 10s)) << ::testing::PrintToString(host.Lines());
    const ReconfirmRequest request = helper.Requests()[0];
    EXPECT_EQ("Ruvi Box", request.serviceName);
    EXPECT_EQ(9300, request.port);
    EXPECT_EQ(found.host, request.hostName);
    EXPECT_EQ(found.address, request.hostAddress);
    EXPECT_EQ(std::vector<std::string>{"txtvers=1"}, request.txtRecords);

    // A helper that falls silent is given up 30 s after its last byte, and
    // the link is made again. Its last byte: the answer to the keep-alive,
    // which its one thread sent before it took the request, so it reached
    // the browser by now; the browser's next passes read it at these ticks.
    // The browser's worker alone looks at them here (the service is idle),
    // three times a pass while linked.
    ASSERT_TRUE(ticks.WaitForWorkerLooks(1, 10));
    helper.SetAnswering(false);
    // One keep-alive has been counted so far, so the rounds expect totals of 2, 3 and 4. The
    // silent helper still counts them, and waiting for each before the next advance keeps one
    // interval from swallowing another.
    for (int round = 2; round <= 4; ++round) {
        ticks.Advance(LinuxVelinOcp1ServiceBrowser::kKeepAliveIntervalMs);
        ASSERT_TRUE(WaitFor([&] { return helper.KeepAlives() == round; }));
    }
    ASSERT_TRUE(WaitFor([&] { return host.Count("Keep-alive data timeout for connection to DNS-Server") == 1; }))
        << ::testing::PrintToString(host.Lines());
    // Answers are switched on again for the new link; the count of 2 below is the first connection
    // plus this one.
    helper.SetAnswering(true);
    ASSERT_TRUE(WaitFor([&] { return helper.Accepted() == 2; }, 10s)) << ::testing::PrintToString(host.Lines());

    // The helper goes away: the browser notices at once.
    helper.Stop();
    // No tick is advanced here, so the loss must be noticed from the connection itself and not
    // from the keep-alive limit.
    EXPECT_TRUE(WaitFor([&] { return host.Count("Lost connection to DNS-Server") == 1; }));
    browser.Terminate(false);
    // Looked at only after Terminate, when the browser's thread should have ended.
    EXPECT_EQ(0, host.Count("Joining the browse/resolve reply checking thread failed"));
    service.Dispose();
}

}  // namespace

}  // namespace dnssd_services_unicast_test
