// The Velin service browser against the in-process DNS-SD fake and a stand-in
// DNS-server helper on loopback: what it reports, its resolve limit and
// time-outs, its link to the helper (connection, keep-alives, a helper that
// falls silent or goes away) and reconfirmation through the helper. Long
// waits pass on a tick source the test moves.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LinuxVelinOcp1ServiceBrowser.h"
#include "dnssd_service_support.h"
#include "fake_dns_server_helper.h"
#include "zeroconf_fake.h"

namespace velin_service_browser_test {

namespace {

using namespace std::chrono_literals;
using dnssd_support::BrowseReport;
using dnssd_support::HostInterfaces;
using dnssd_support::ManualTicks;
using dnssd_support::RecordingBrowseReply;
using dnssd_support::TickScope;
using dnssd_support::WaitFor;
using Browser = LinuxVelinOcp1ServiceBrowser;

// The first label, "site", is also the instance name that Helper() announces, so a change here
// needs the same change there and in the log lines the tests expect.
constexpr char kDomain[] = "site.test.";
// Written without a trailing dot, as a caller passes it to Browse; the log lines and the reconfirm
// request carry the type with the dot added, "_ruvisvc._tcp.".
constexpr char kType[] = "_ruvisvc._tcp";

// The fake with resolves and service-record queries that can be held back:
// an operation that never answers.
class HoldingDnsSd : public zeroconf_fake::FakeDnsSd
{
public:
    // Holding back means handing out a plain DnsSdOperation in place of the fake's own, so the
    // caller gets an operation that did start but has no result to deliver. The flag is read when
    // the operation is made: clearing it later does not wake an operation already held, only a
    // newly started one answers.
    std::unique_ptr<DnsSdOperation> NewResolve(const DnsSdResolveRequest& request) override
    {
        // Resolves of the helper's own type pass through, so holding back the services does not
        // also keep the browser from finding its helper.
        if (holdResolves && request.regtype.find("_velindomain") == std::string::npos) {
            return std::make_unique<DnsSdOperation>();
        }
        return FakeDnsSd::NewResolve(request);
    }
    std::unique_ptr<DnsSdOperation> NewQuery(const DnsSdQueryRequest& request) override
    {
        // Only service-record queries are held; address and other record types still reach the
        // fake, so a service can be resolved and reported while its reconfirmation hangs.
        if (holdServiceQueries && request.rrtype == kDNSServiceType_SRV) {
            return std::make_unique<DnsSdOperation>();
        }
        return FakeDnsSd::NewQuery(request);
    }
    // Atomic because a test switches the flags while the browser's worker may be asking for
    // operations.
    std::atomic<bool> holdResolves{false};
    std::atomic<bool> holdServiceQueries{false};
};

// Every device made here names the same host, so one SetHostAddress for box7.site.test. gives them
// all an address, and a test without that call has devices that resolve but have none. Interface
// index 0 passes a browse that is limited to one interface.
zeroconf_fake::FakeService Device(const std::string& name, uint32_t interfaceIndex = 0)
{
    zeroconf_fake::FakeService service;
    service.interface_index = interfaceIndex;
    service.name = name;
    service.regtype = kType;
    service.domain = kDomain;
    service.host = "box7.site.test.";
    service.port = 65000;
    // Three length-prefixed strings: 9 bytes of "txtvers=1", an empty one, and 11 bytes of
    // "protovers=1", so 1+9+1+1+11 = 23. The length has to be given because the empty string's
    // zero byte would otherwise end the literal after 10 bytes. The tests expect two entries back:
    // the empty string is not reported.
    service.txt = std::string("\x09txtvers=1\x00\x0bprotovers=1", 23);
    return service;
}

// The helper as the domain announces it: named after the domain's first
// label, with its address in a TXT string or only through its host's record.
zeroconf_fake::FakeService Helper(uint16_t port, const std::string& addressItem = "ip=127.0.0.1",
                                  const std::string& domain = "parent.tamor.velin.")
{
    zeroconf_fake::FakeService service;
    service.name = "site";
    service.regtype = "_velindomain._udp";
    service.domain = domain;
    service.host = "helper.site.test.";
    service.port = port;
    service.txt = addressItem.empty() ? std::string(1, '\0')
                                      : std::string(1, static_cast<char>(addressItem.size())) + addressItem;
    return service;
}

// The helper listens from SetUp on but is not announced: a test that wants the link adds
// Helper(helper.Port()) to the fake, and without that the browser keeps looking for one. Time for
// the browser's limits moves only when a test advances the ticks, while WaitFor waits in real time
// for the worker to catch up.
class VelinBrowserTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(helper.Start()); }

    void TearDown() override
    {
        // Runs also after a test that has called Terminate itself, so a second Terminate on a
        // stopped browser must do no harm. It comes before the log is checked, so that the join's
        // outcome is in it.
        browser.Terminate(false);
        // Every wait of the worker ends on Terminate's wake-up: the join never times out.
        EXPECT_EQ(0, host.Count("Joining the browse/resolve reply checking thread failed"));
    }

    bool Connected()
    {
        return WaitFor([&] { return browser.GetDnsServerState() == Browser::kDnsServerConnected; }, 5s);
    }

    // Moves the ticks and waits until the worker has looked at them twice
    // since: every limit it keeps is a time since a mark, which one move
    // passes as well as many small ones.
    ::testing::AssertionResult Advance(uint32_t ms)
    {
        // Taken before the move, so looks made straight after it are counted. With 40 looks so
        // far, the wait ends at 42: the first may belong to a pass that was already under way, the
        // second comes after it.
        const uint64_t looks = ticks.looks.load();
        ticks.Advance(ms);
        if (!WaitFor([&] { return ticks.looks.load() >= looks + 2; }, ruvi_test::kLeastPatience)) {
            return ::testing::AssertionFailure() << "the worker never looked at the time";
        }
        return ::testing::AssertionSuccess();
    }

    // For a test that shows that nothing happens: the worker looks at the
    // ticks one to four times a pass, as its link to the helper stands, so
    // after ten more looks the pass under way and the pass after it are over.
    ::testing::AssertionResult PassesRan() const { return ticks.WaitForWorkerLooks(1, 10); }

    // The order of these members matters. The scope refers to the ticks, and the browser uses
    // everything above it, so it is built last and destroyed first, while the fake, the reply and
    // the tick source still exist.
    ManualTicks ticks;
    TickScope scope{ticks};
    HostInterfaces host;
    HoldingDnsSd dnssd;
    reconfirm_test::FakeDnsServerHelper helper;
    RecordingBrowseReply reply;
    Browser browser{0};
};

// --- Services found and gone ---------------------------------------------------------

TEST_F(VelinBrowserTest, ResolvedServiceIsReportedWithItsAddressAndItsRemovalToo)
{
    dnssd.SetHostAddress("box7.site.test.", "10.0.0.7");
    dnssd.AddRemoteService(Device("Box 7.1"));
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, kType, kDomain, true, reply));
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 1; })) << ::testing::PrintToString(host.Lines());
    const BrowseReport found = reply.Reports()[0];
    EXPECT_TRUE(found.added);
    EXPECT_EQ("Box 7.1", found.name) << "the escaped dot and blank of the full name are taken back";
    EXPECT_EQ("box7.site.test.", found.host);
    EXPECT_EQ("10.0.0.7", found.address);
    EXPECT_EQ(65000, found.port);
    EXPECT_EQ((std::vector<std::string>{"txtvers=1", "protovers=1"}), found.txt);
    EXPECT_TRUE(WaitFor([&] { return browser.GetListSizes().resolved == 1; }));

    dnssd.RemoveRemoteService("Box 7.1", kType, kDomain);
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 2; }));
    EXPECT_FALSE(reply.Reports()[1].added);
    EXPECT_EQ("Box 7.1", reply.Reports()[1].name);
}

TEST_F(VelinBrowserTest, WithoutAddressLookUpAServiceIsReportedOnceResolved)
{
    dnssd.AddRemoteService(Device("Box 7"));
    // No address is set for the host, so this passes only if the report does not depend on one: it
    // comes with the host name from the resolve and an empty address.
    ASSERT_EQ(kZeroConfNoError, browser.BrowseWithoutResolvingARecord(0, kType, kDomain, reply));
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 1; }));
    EXPECT_TRUE(reply.Reports()[0].added);
    EXPECT_EQ("box7.site.test.", reply.Reports()[0].host);
    EXPECT_EQ("", reply.Reports()[0].address);
}

TEST_F(VelinBrowserTest, WithoutResolvingAServiceIsReportedAtOnce)
{
    dnssd.AddRemoteService(Device("Box 7"));
    // With false for resolving, the report is made from the browse result alone, which is why the
    // host is still empty.
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, kType, kDomain, false, reply));
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 1; }));
    EXPECT_TRUE(reply.Reports()[0].added);
    EXPECT_EQ("", reply.Reports()[0].host);
    dnssd.RemoveRemoteService("Box 7", kType, kDomain);
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 2; }));
    EXPECT_FALSE(reply.Reports()[1].added);
}

TEST_F(VelinBrowserTest, HostWithoutAddressRecordIsNeverReportedAndWaitsResolved)
{
    dnssd.AddRemoteService(Device("Box 7"));
    // The same set-up as in the test without address look-up, but here the address is asked for.
    // The service therefore gets as far as the resolved list and stays there unreported.
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, kType, kDomain, true, reply));
    ASSERT_TRUE(WaitFor([&] { return browser.GetListSizes().resolved == 1; }));
    // Longer than any resolve time-out: it does not start over.
    ASSERT_TRUE(Advance(Browser::kResolveTimeoutMs * 2));
    EXPECT_EQ(1u, browser.GetListSizes().resolved);
    EXPECT_EQ(0u, reply.Count());
}

TEST_F(VelinBrowserTest, InterfaceIndexFiltersTheResults)
{
    // The browse starts before the services are added, so the reports follow the order of adding.
    // If the one on interface 3 got through, it would come first and the check of the first name
    // would fail.
    ASSERT_EQ(kZeroConfNoError, browser.Browse(2, kType, kDomain, false, reply));
    dnssd.AddRemoteService(Device("On three", 3));
    dnssd.AddRemoteService(Device("On two", 2));
    dnssd.AddRemoteService(Device("On any", 0));
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 2; }));
    EXPECT_EQ("On two", reply.Reports()[0].name);
    EXPECT_EQ("On any", reply.Reports()[1].name);
}

TEST_F(VelinBrowserTest, SecondBrowseIsRefusedAndKeepsTheFirst)
{
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, kType, kDomain, false, reply));
    RecordingBrowseReply other;
    // The second call uses another type and another reply, so a browser that took over either of
    // them would miss the device added below, which must still reach the first reply.
    EXPECT_EQ(kZeroConfRefused, browser.Browse(0, "_other._tcp", kDomain, false, other));
    EXPECT_EQ(1, host.Count("Calling Browse twice on the same service browser"));
    dnssd.AddRemoteService(Device("Box 7"));
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 1; }));
    EXPECT_EQ(0u, other.Count());
}

TEST_F(VelinBrowserTest, AtMostTwentyResolvesRunAndAHungOneStartsOver)
{
    // Held before the browse starts, so no resolve can finish and free its place. Of 25 devices,
    // 20 then sit in the resolving list and the other 5 in the waiting list.
    dnssd.holdResolves = true;
    for (int index = 0; index < 25; ++index) {
        dnssd.AddRemoteService(Device("Box " + std::to_string(index)));
    }
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, kType, kDomain, true, reply));
    ASSERT_TRUE(WaitFor([&] {
        const Browser::ListSizes sizes = browser.GetListSizes();
        return sizes.resolving == Browser::kMaxResolving && sizes.waiting == 5;
    })) << browser.GetListSizes().resolving;
    // Hung for 5 s: every resolve starts over, and this time they answer.
    dnssd.holdResolves = false;
    // Both the hold and the missing address are lifted before the ticks move. Were the time moved
    // first, the restarted resolves could be held as well and would hang for another full limit.
    dnssd.SetHostAddress("box7.site.test.", "10.0.0.7");
    // Moves by exactly the limit, so a resolve counts as hung when the time since its start equals
    // the limit, not only when it is beyond it.
    ticks.Advance(Browser::kResolveTimeoutMs);
    // A service is reported when its address arrives and joins the resolved
    // list later in that pass; the sizes are published at the pass's end.
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 25 && browser.GetListSizes().resolved == 25; },
                        ruvi_test::kLeastPatience))
        << reply.Count() << " reported, " << browser.GetListSizes().resolved << " resolved";
}

TEST_F(VelinBrowserTest, ResolveThatCannotStartWaitsAndIsStartedAgain)
{
    const struct
    {
        DNSServiceErrorType error;
        const char* line;
    } cases[] = {
        {kDNSServiceErr_BadParam, "failed, error=kDNSServiceErr_BadParam (-65540)"},
        {kDNSServiceErr_Unknown, "failed, error=kDNSServiceErr_Unknown (-65537)"},
    };
    dnssd.SetHostAddress("box7.site.test.", "10.0.0.7");
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, kType, kDomain, true, reply));
    // The helper look-ups are out: the next call is the service's resolve.
    ASSERT_TRUE(WaitFor([&] { return browser.GetDnsServerState() == Browser::kDnsServerWaitForHost; }));
    size_t found = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Each case uses a new name, "Box 0" and then "Box 1", so the log line it waits for is its
        // own and the earlier device cannot add to the count.
        const std::string name = "Box " + std::to_string(found);
        // Set before the device is added, because the worker may start the resolve as soon as it
        // hears of the device, and the error is spent on whichever call comes next.
        dnssd.FailNextCall(c.error);
        dnssd.AddRemoteService(Device(name));
        EXPECT_TRUE(WaitFor([&] {
            return host.Count("Resolving the service 0 " + name + " _ruvisvc._tcp. site.test., " + c.line) == 1;
        })) << ::testing::PrintToString(host.Lines());
        // Raised first, so that the wait is for 1 report after the first case and 2 after the
        // second. The ticks do not move here: the new attempt does not depend on the resolve
        // time-out.
        ++found;
        ASSERT_TRUE(WaitFor([&] { return reply.Count() == found; }));
        EXPECT_TRUE(reply.Reports().back().added);
    }
}

TEST_F(VelinBrowserTest, TerminateWithNotifyReportsEveryServiceGone)
{
    dnssd.SetHostAddress("box7.site.test.", "10.0.0.7");
    dnssd.AddRemoteService(Device("Box 1"));
    dnssd.AddRemoteService(Device("Box 2"));
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, kType, kDomain, true, reply));
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 2; }));
    // The reports are read straight after this call with no waiting, so Terminate(true) must have
    // delivered the removals before it returns: two found plus two gone makes four.
    browser.Terminate(true);
    const std::vector<BrowseReport> reports = reply.Reports();
    ASSERT_EQ(4u, reports.size());
    EXPECT_FALSE(reports[2].added);
    EXPECT_FALSE(reports[3].added);

    // It browses again after Terminate.
    RecordingBrowseReply again;
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, kType, kDomain, true, again));
    EXPECT_TRUE(WaitFor([&] { return again.Count() == 2; }));
}

// --- The link to the DNS-server helper -------------------------------------------------

TEST_F(VelinBrowserTest, HelperFoundByItsTxtAddressGetsAKeepAliveEveryTenSeconds)
{
    dnssd.AddRemoteService(Helper(helper.Port()));
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, kType, kDomain, true, reply));
    ASSERT_TRUE(Connected()) << ::testing::PrintToString(host.Lines());
    EXPECT_TRUE(WaitFor([&] { return helper.Accepted() == 1; }));
    const std::string connected = "Connected to DNS-Server (helper.site.test.,127.0.0.1:" +
                                  std::to_string(helper.Port()) + ") serving domain site.test. type _ruvisvc._tcp";
    EXPECT_EQ(1, host.Count(connected)) << ::testing::PrintToString(host.Lines());

    // Stops one millisecond short of the interval, then adds the last one below, so the first
    // keep-alive is pinned to the exact limit. The passes in between make sure the worker has seen
    // the earlier time and still sent nothing.
    ticks.Advance(Browser::kKeepAliveIntervalMs - 1);
    ASSERT_TRUE(PassesRan());
    ASSERT_TRUE(helper.ReadWhatWasSent());
    EXPECT_EQ(0, helper.KeepAlives()) << "not before ten seconds";
    ticks.Advance(1);
    ASSERT_TRUE(WaitFor([&] { return helper.KeepAlives() == 1; }));
    const std::vector<uint8_t> keepAlive = helper.KeepAliveMessages()[0];
    ASSERT_EQ(ReconfirmMessage::kKeepAliveSize, keepAlive.size());
    EXPECT_EQ(0x3C, keepAlive[0]);
    EXPECT_EQ(0x00, keepAlive[1]);
    EXPECT_EQ(0x0A, keepAlive[2]);
    EXPECT_EQ(ReconfirmMessage::kTypeKeepAlive, keepAlive[4]);

    // A helper that answers keeps the link up for minutes.
    for (int round = 0; round < 12; ++round) {
        const int before = helper.KeepAlives();
        ticks.Advance(Browser::kKeepAliveIntervalMs);
        ASSERT_TRUE(WaitFor([&] { return helper.KeepAlives() == before + 1; })) << round;
    }
    EXPECT_EQ(Browser::kDnsServerConnected, browser.GetDnsServerState());
    // Still the first connection: a link that had dropped and come back in between would also show
    // as connected, but would count 2 here.
    EXPECT_EQ(1, helper.Accepted());
    EXPECT_EQ(0, host.Count("Keep-alive data timeout"));
}

TEST_F(VelinBrowserTest, HelperFoundThroughItsHostsAddressRecord)
{
    dnssd.SetHostAddress("helper.site.test.", "127.0.0.1");
    // Announced in the browsed domain itself this time.
    dnssd.AddRemoteService(Helper(helper.Port(), "", kDomain));
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, kType, kDomain, true, reply));
    ASSERT_TRUE(Connected()) << ::testing::PrintToString(host.Lines());
    EXPECT_TRUE(WaitFor([&] { return helper.Accepted() == 1; }));
}

TEST_F(VelinBrowserTest, SilentHelperIsGivenUpThirtySecondsAfterItsLastByte)
{
    dnssd.AddRemoteService(Helper(helper.Port()));
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, kType, kDomain, true, reply));
    ASSERT_TRUE(Connected());
    // From here the helper still accepts and counts keep-alives but sends nothing back. Two rounds
    // bring the silence to 20 s, where the link must still stand; the third interval reaches the
    // 30 s limit.
    helper.SetAnswering(false);
    // Keep-alives still go out every ten seconds; they do not count as life.
    for (int round = 1; round <= 2; ++round) {
        ticks.Advance(Browser::kKeepAliveIntervalMs);
        ASSERT_TRUE(WaitFor([&] { return helper.KeepAlives() == round; }));
    }
    EXPECT_EQ(Browser::kDnsServerConnected, browser.GetDnsServerState());
    ticks.Advance(Browser::kKeepAliveIntervalMs);
    ASSERT_TRUE(WaitFor([&] { return host.Count("Keep-alive data timeout for connection to DNS-Server") == 1; }))
        << ::testing::PrintToString(host.Lines());
    EXPECT_TRUE(WaitFor([&] {
        return host.Count("Connection loss for connection to DNS-Server serving domain site.test.") == 1;
    }));
    // The helper's service record is checked again, and the link comes back.
    EXPECT_TRUE(WaitFor([&] {
        // Looks for the first flush of the helper's service record and checks its flag. Flushes of
        // other records are passed over, and false just makes WaitFor look again, since the flush
        // may come after the log line.
        for (const zeroconf_fake::FakeReconfirm& done : dnssd.Reconfirmations()) {
            if (done.rrtype == kDNSServiceType_SRV && done.fullname == "site._velindomain._udp.parent.tamor.velin.") {
                return done.flags == kDNSServiceFlagsForce;
            }
        }
        return false;
    }));
    helper.SetAnswering(true);
    EXPECT_TRUE(WaitFor([&] { return helper.Accepted() == 2; }));
    EXPECT_TRUE(Connected());
}

TEST_F(VelinBrowserTest, ClosedConnectionIsNoticedAtOnce)
{
    dnssd.AddRemoteService(Helper(helper.Port()));
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, kType, kDomain, true, reply));
    ASSERT_TRUE(Connected());
    // Only the open connection goes; the helper keeps listening, so a second one can be accepted.
    // The ticks stand still in this test, so the loss has to be noticed from the socket, where a
    // receive of 0 bytes means the other side closed, and not from the keep-alive limit.
    helper.DropConnections();
    ASSERT_TRUE(WaitFor([&] {
        return host.Count("Receive failed (result 0). Lost connection to DNS-Server") == 1;
    })) << ::testing::PrintToString(host.Lines());
    EXPECT_TRUE(WaitFor([&] { return helper.Accepted() == 2; }));
}

TEST_F(VelinBrowserTest, TwoMinutesWithoutTheHelperReportEveryServiceGone)
{
    dnssd.SetHostAddress("box7.site.test.", "10.0.0.7");
    dnssd.AddRemoteService(Device("Box 1"));
    dnssd.AddRemoteService(Device("Box 2"));
    dnssd.AddRemoteService(Helper(helper.Port()));
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, kType, kDomain, true, reply));
    ASSERT_TRUE(Connected());
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 2; }));
    // Unlike DropConnections, this also ends the listening, so new attempts fail. The test waits
    // for one such failure before it moves the time, so that the browser is already without its
    // helper when the two minutes are measured.
    helper.Stop();
    ASSERT_TRUE(WaitFor([&] { return host.Count("Lost connection to DNS-Server") == 1; }));
    ASSERT_TRUE(WaitFor([&] { return host.Count("Connect failed for connection to DNS-Server") >= 1; }));
    // Two seconds short of the limit, then three more: the second move ends one second past it.
    // The margins keep the check clear of the exact moment at which the loss was marked.
    ASSERT_TRUE(Advance(Browser::kHelperGoneMs - 2000));
    EXPECT_EQ(2u, reply.Count()) << "not before two minutes";
    ASSERT_TRUE(Advance(3000));
    // Then the browse starts over and may find them again.
    ASSERT_TRUE(WaitFor([&] { return reply.Count() >= 4; })) << ::testing::PrintToString(host.Lines());
    EXPECT_FALSE(reply.Reports()[2].added);
    EXPECT_FALSE(reply.Reports()[3].added);
}

TEST_F(VelinBrowserTest, HelperAddressThatIsNoUsableAddressFailsTheAttempt)
{
    const char* items[] = {"ip=0.0.0.0", "ip=helper.site.test", "ip=127.0.0.1.5"};
    for (const char* item : items) {
        SCOPED_TRACE(item);
        RecordingBrowseReply attemptReply;
        Browser attempt(0);
        dnssd.AddRemoteService(Helper(helper.Port(), item));
        // The log is shared by the three cases, so each compares with the count before its own
        // browse.
        const int failuresBefore = host.Count("Connect failed for connection to DNS-Server");
        ASSERT_EQ(kZeroConfNoError, attempt.Browse(0, kType, kDomain, true, attemptReply));
        EXPECT_TRUE(WaitFor([&] { return host.Count("Connect failed for connection to DNS-Server") > failuresBefore; }));
        attempt.Terminate(false);
        // Taken back before the next case, so that each browser finds just the announcement with
        // its own address item.
        dnssd.RemoveRemoteService("site", "_velindomain._udp", "parent.tamor.velin.");
        EXPECT_EQ(0, helper.Accepted()) << "nothing connects to this host instead";
    }
}

// --- Reconfirmation through the helper ------------------------------------------------

TEST_F(VelinBrowserTest, ReconfirmRequestGoesToTheHelperAndTheServiceIsResolvedAgainAfterTenSeconds)
{
    dnssd.SetHostAddress("box7.site.test.", "10.0.0.7");
    dnssd.AddRemoteService(Device("Box 7"));
    dnssd.AddRemoteService(Helper(helper.Port()));
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, kType, kDomain, true, reply));
    ASSERT_TRUE(Connected());
    ASSERT_TRUE(WaitFor([&] { return browser.GetListSizes().resolved == 1; }));

    // The service may be named by its address, as here, or by its service name, as in the tests
    // below.
    EXPECT_TRUE(browser.ReconfirmService("10.0.0.7"));
    ASSERT_TRUE(WaitFor([&] { return helper.Requests().size() == 1; })) << ::testing::PrintToString(host.Lines());
    const ReconfirmRequest request = helper.Requests()[0];
    EXPECT_EQ("Box 7", request.serviceName);
    EXPECT_EQ(std::string(kType) + ".", request.registrationType);
    EXPECT_EQ(kDomain, request.domain);
    EXPECT_EQ("box7.site.test.", request.hostName);
    EXPECT_EQ(65000, request.port);
    EXPECT_EQ("10.0.0.7", request.hostAddress);
    EXPECT_EQ((std::vector<std::string>{"txtvers=1", "protovers=1"}), request.txtRecords);
    // Its service record is flushed on the way.
    bool flushed = false;
    for (const zeroconf_fake::FakeReconfirm& done : dnssd.Reconfirmations()) {
        // The full name is in escaped form: the blank of "Box 7" is written as a backslash and its
        // decimal code 032, and the 7 after it is the name's own, which gives Box\0327.
        flushed |= done.rrtype == kDNSServiceType_SRV && done.flags == kDNSServiceFlagsForce &&
                   done.fullname == "Box\\0327._ruvisvc._tcp.site.test.";
    }
    EXPECT_TRUE(flushed);
    // The service has to stand in the reconfirm list before the time moves; ticks moved earlier
    // would not count towards its ten seconds.
    ASSERT_TRUE(WaitFor([&] { return browser.GetListSizes().reconfirm == 1; }));

    // Nothing happened to it within ten seconds: found and resolved afresh.
    ticks.Advance(Browser::kReconfirmTimeoutMs);
    ASSERT_TRUE(WaitFor([&] { return host.Count("Failed to reconfirm record Box 7 (mDNSResponder timeout?)") == 1; }));
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 2; }));
    // The second report is another "found" with no "gone" before it, so a reply must accept the
    // same service being reported as added twice in a row.
    EXPECT_TRUE(reply.Reports()[1].added);
    EXPECT_EQ("10.0.0.7", reply.Reports()[1].address);
    EXPECT_TRUE(WaitFor([&] { return browser.GetListSizes().resolved == 1; }));
}

TEST_F(VelinBrowserTest, ServiceThatGoesAwayWhileReconfirmedIsReportedGone)
{
    dnssd.SetHostAddress("box7.site.test.", "10.0.0.7");
    dnssd.AddRemoteService(Device("Box 7"));
    dnssd.AddRemoteService(Helper(helper.Port()));
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, kType, kDomain, true, reply));
    ASSERT_TRUE(Connected());
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 1; }));
    browser.ReconfirmService("Box 7");
    ASSERT_TRUE(WaitFor([&] { return browser.GetListSizes().reconfirm == 1; }));
    // The ticks are left alone, so the ten-second limit cannot run out and the removal is the only
    // thing that can end the reconfirmation.
    dnssd.RemoveRemoteService("Box 7", kType, kDomain);
    // The sizes are published at the end of the pass that reported it gone.
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 2 && browser.GetListSizes().reconfirm == 0; }))
        << reply.Count() << " reported, " << browser.GetListSizes().reconfirm << " reconfirming";
    EXPECT_FALSE(reply.Reports()[1].added);
}

TEST_F(VelinBrowserTest, UnknownNameGoesBackToTheRequestsAndIsCounted)
{
    dnssd.SetHostAddress("box7.site.test.", "10.0.0.7");
    dnssd.AddRemoteService(Device("Box 7"));
    dnssd.AddRemoteService(Helper(helper.Port()));
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, kType, kDomain, true, reply));
    ASSERT_TRUE(Connected());
    browser.ReconfirmService("10.0.0.99");
    // No service has this address, so the request is put back and tried again in later passes.
    // Three rounds show that it is kept and not dropped after the first miss.
    ASSERT_TRUE(WaitFor([&] { return browser.GetRequeueCount() >= 3; }, ruvi_test::kLeastPatience));
    EXPECT_TRUE(helper.Requests().empty());
}

TEST_F(VelinBrowserTest, ReconfirmWaitsForTheLinkToTheHelper)
{
    dnssd.SetHostAddress("box7.site.test.", "10.0.0.7");
    dnssd.AddRemoteService(Device("Box 7"));
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, kType, kDomain, true, reply));
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 1 && browser.GetListSizes().resolved == 1; }));
    browser.ReconfirmService("Box 7");
    ASSERT_TRUE(PassesRan());
    EXPECT_EQ(1u, browser.GetListSizes().resolved) << "no helper yet: the request waits";
    // The helper appears after the request was made, and ReconfirmService is not called again:
    // what reaches the helper is the request that was kept.
    dnssd.AddRemoteService(Helper(helper.Port()));
    ASSERT_TRUE(WaitFor([&] { return helper.Requests().size() == 1; }, ruvi_test::kLeastPatience))
        << ::testing::PrintToString(host.Lines());
}

TEST_F(VelinBrowserTest, TerminateEndsTheWorkersWaitAtOnce)
{
    dnssd.SetHostAddress("box7.site.test.", "10.0.0.7");
    dnssd.AddRemoteService(Device("Box 7"));
    dnssd.AddRemoteService(Helper(helper.Port()));
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, kType, kDomain, true, reply));
    ASSERT_TRUE(Connected());
    ASSERT_TRUE(WaitFor([&] { return browser.GetListSizes().resolved == 1; }));
    // The service record's query never answers: the worker waits up to 5 s.
    dnssd.holdServiceQueries = true;
    browser.ReconfirmService("Box 7");
    // The service leaving the resolved list shows that the worker has taken up the request, so
    // Terminate does not come before there is a wait to end.
    ASSERT_TRUE(WaitFor([&] { return browser.GetListSizes().resolved == 0; }));
    // Measured on the real clock, since moving ticks would say nothing about how long Terminate
    // blocks. Sitting out the query's 5 s would go well past the 1 s allowed.
    const auto start = std::chrono::steady_clock::now();
    browser.Terminate(false);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// --- The multicast domain ----------------------------------------------------------------

TEST(VelinBrowserLocal, ReconfirmationFlushesTheServiceAndItsPointer)
{
    ManualTicks ticks;
    TickScope scope(ticks);
    HostInterfaces host;
    zeroconf_fake::FakeDnsSd dnssd;
    RecordingBrowseReply reply;
    Browser browser(0);
    zeroconf_fake::FakeService service = Device("Box 7");
    service.domain = "local.";
    service.host = "box7.local.";
    dnssd.SetHostAddress("box7.local.", "10.0.0.7");
    dnssd.AddRemoteService(service);
    service.name = "Box 8";
    dnssd.AddRemoteService(service);
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, kType, "local.", true, reply));
    // Both devices must be resolved first: "Box 8" shares type, domain and host with "Box 7" and
    // is there so that a flush of too many pointers would show as a third entry.
    ASSERT_TRUE(WaitFor([&] { return browser.GetListSizes().resolved == 2; }));
    browser.ReconfirmService("Box 7");
    ASSERT_TRUE(WaitFor([&] { return dnssd.Reconfirmations().size() >= 2; }));
    const std::vector<zeroconf_fake::FakeReconfirm> done = dnssd.Reconfirmations();
    EXPECT_EQ(kDNSServiceType_SRV, done[0].rrtype);
    EXPECT_EQ(kDNSServiceFlagsForce, done[0].flags);
    EXPECT_EQ("Box\\0327._ruvisvc._tcp.local.", done[0].fullname);
    // Only the pointer to the service asked about is flushed.
    ASSERT_EQ(2u, done.size());
    EXPECT_EQ(kDNSServiceType_PTR, done[1].rrtype);
    EXPECT_EQ(kDNSServiceFlagsForce, done[1].flags);
    EXPECT_EQ(Browser::kDnsServerBrowse, browser.GetDnsServerState()) << "no helper in the multicast domain";
    browser.Terminate(false);
}

TEST(VelinBrowserLocal, ServiceWhoseHostIsTheRootIsDropped)
{
    HostInterfaces host;
    zeroconf_fake::FakeDnsSd dnssd;
    RecordingBrowseReply reply;
    Browser browser(0);
    zeroconf_fake::FakeService service = Device("Box 7");
    service.domain = "local.";
    service.host = ".";
    dnssd.AddRemoteService(service);
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, kType, "local.", true, reply));
    ASSERT_TRUE(WaitFor([&] {
        return host.Count("Stop resolving records of device Box 7 since it has invalid records") == 1;
    })) << ::testing::PrintToString(host.Lines());
    // The record goes in the pass that logs it.
    EXPECT_TRUE(WaitFor([&] {
        // The entry may be in any of the three lists while it is being handled, so their sum is
        // checked; a single list at 0 could just mean that it had moved on to the next.
        const Browser::ListSizes sizes = browser.GetListSizes();
        return sizes.resolving + sizes.waiting + sizes.resolved == 0;
    }));
    EXPECT_EQ(0u, reply.Count());
    browser.Terminate(false);
}

}  // namespace

}  // namespace velin_service_browser_test
