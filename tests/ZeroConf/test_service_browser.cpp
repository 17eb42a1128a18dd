// The DNS-SD service browser against the in-process DNS-SD fake: what it
// reports with and without resolving, its interface filter, the resolve
// time-out, termination and reconfirmation; and its decoding of replies.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LinuxOcp1Service.h"
#include "LinuxOcp1ServiceBrowser.h"
#include "dnssd_service_support.h"
#include "zeroconf_fake.h"

namespace {

using namespace std::chrono_literals;
using dnssd_support::HostInterfaces;
using dnssd_support::ManualTicks;
using dnssd_support::TickScope;
using dnssd_support::WaitFor;
using Report = dnssd_support::BrowseReport;
using dnssd_support::RecordingBrowseReply;

// The host name depends on the domain alone, so services made here for one domain share a host,
// and a single SetHostAddress lets all of them resolve.
zeroconf_fake::FakeService Remote(const std::string& name, uint32_t interfaceIndex = 2,
                                  const std::string& domain = "local.")
{
    zeroconf_fake::FakeService service;
    service.interface_index = interfaceIndex;
    service.name = name;
    service.regtype = "_oca._tcp.";
    service.domain = domain;
    service.host = "box7." + domain;
    service.port = 65000;
    // The length is given because the text contains a zero byte, at which a plain literal would
    // end. It adds up as 1 + 9 for the first string, 1 for the empty one and 1 + 11 for the last,
    // 23 in all.
    service.txt = std::string("\x09txtvers=1\x00\x0bprotovers=1", 23);
    return service;
}

class BrowserTest : public ::testing::Test
{
protected:
    // TearDown runs while the fixture's members still exist. Terminate joins the thread first, so
    // the log lines read after it are complete. A test that has already terminated the browser may
    // do so again here.
    void TearDown() override
    {
        browser.Terminate(false);
        // Every wait of the thread ends on Terminate's wake-up: the join never times out.
        EXPECT_EQ(0, host.Count("Joining the browse/resolve reply checking thread failed"));
    }

    // The browser comes last so that it is destroyed first, while the reply, the DNS-SD fake and
    // the host that its thread uses are still there.
    HostInterfaces host;
    zeroconf_fake::FakeDnsSd dnssd;
    RecordingBrowseReply reply;
    LinuxOcp1ServiceBrowser browser{8};
};

TEST_F(BrowserTest, WithoutResolveAFoundServiceIsReportedAtOnceWithItsNamesOnly)
{
    dnssd.AddRemoteService(Remote("Box 7"));
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, "_oca._tcp", "local.", false, reply));
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 1; }));
    Report found = reply.Reports()[0];
    EXPECT_EQ(kZeroConfNoError, found.status);
    EXPECT_TRUE(found.added);
    EXPECT_EQ("Box 7", found.name);
    // The browser reports type and domain in the form DNS-SD delivers, with the final dot, and not
    // as the caller wrote them in Browse.
    EXPECT_EQ("_oca._tcp.", found.type);
    EXPECT_EQ("local.", found.domain);
    EXPECT_EQ(2u, found.interfaceIndex);
    EXPECT_EQ("", found.host);
    EXPECT_EQ(0, found.port);

    dnssd.RemoveRemoteService("Box 7", "_oca._tcp.", "local.");
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 2; }));
    const Report gone = reply.Reports()[1];
    EXPECT_FALSE(gone.added);
    EXPECT_EQ("Box 7", gone.name);
}

TEST_F(BrowserTest, WithResolveAServiceIsReportedOnceItsAddressArrived)
{
    // The address is known before browsing begins, so the resolve can run through to the end and
    // the one report carries host, address, port and TXT together.
    dnssd.SetHostAddress("box7.local.", "10.0.0.7");
    // A dot and a blank in the name travel escaped in the full name.
    dnssd.AddRemoteService(Remote("Box 7.1"));
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, "_oca._tcp", "local.", true, reply));
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 1; })) << ::testing::PrintToString(host.Lines());
    const Report found = reply.Reports()[0];
    EXPECT_EQ(kZeroConfNoError, found.status);
    EXPECT_TRUE(found.added);
    EXPECT_EQ("Box 7.1", found.name);
    EXPECT_EQ("box7.local.", found.host);
    EXPECT_EQ("10.0.0.7", found.address);
    EXPECT_EQ(65000, found.port);
    EXPECT_EQ((std::vector<std::string>{"txtvers=1", "protovers=1"}), found.txt) << "the empty entry is skipped";
    // The count is awaited because the thread may raise it only after the report has gone out. On
    // removal it is read without a wait, as it has already dropped when the report arrives.
    EXPECT_TRUE(WaitFor([&] { return browser.GetResolvedCount() == 1; }));

    dnssd.RemoveRemoteService("Box 7.1", "_oca._tcp.", "local.");
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 2; }));
    EXPECT_FALSE(reply.Reports()[1].added);
    EXPECT_EQ(0u, browser.GetResolvedCount());
}

TEST_F(BrowserTest, ServiceGoneBeforeItResolvedIsReportedRemovedOnly)
{
    // No address for its host: the service never completes.
    dnssd.AddRemoteService(Remote("Box 7"));
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, "_oca._tcp", "local.", true, reply));
    dnssd.RemoveRemoteService("Box 7", "_oca._tcp.", "local.");
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 1; }));
    EXPECT_FALSE(reply.Reports()[0].added);
    EXPECT_EQ("Box 7", reply.Reports()[0].name);
    // The browser keeps a record of a service from the moment it is found, not from the moment it
    // is reported. The removal therefore matches a known record, although the caller was never
    // told of an addition.
    EXPECT_EQ(0, host.Count("Removed a service that was not discovered"));
}

TEST_F(BrowserTest, InterfaceIndexFiltersTheReplies)
{
    ASSERT_EQ(kZeroConfNoError, browser.Browse(3, "_oca._tcp", "local.", false, reply));
    // The service on interface 5 is added first, so if the filter let it through it would take the
    // first place in the reports. Interface 0 stands for any interface and passes a filter for
    // interface 3.
    dnssd.AddRemoteService(Remote("On five", 5));
    dnssd.AddRemoteService(Remote("On three", 3));
    dnssd.AddRemoteService(Remote("On any", 0));
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 2; }));
    const std::vector<Report> reports = reply.Reports();
    EXPECT_EQ("On three", reports[0].name);
    EXPECT_EQ("On any", reports[1].name);
}

TEST_F(BrowserTest, SecondBrowseIsRefusedAndKeepsTheFirst)
{
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, "_oca._tcp", "local.", false, reply));
    RecordingBrowseReply other;
    EXPECT_EQ(kZeroConfRefused, browser.Browse(0, "_ocasec._tcp", "local.", false, other));
    EXPECT_EQ(1, host.Count("Calling Browse twice on the same service browser"));
    // A service that appears after the refused call must still arrive at the first reply object,
    // which shows that the refusal neither stopped the browse nor redirected it.
    dnssd.AddRemoteService(Remote("Box 7"));
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 1; }));
    EXPECT_EQ(0u, other.Count());
}

TEST_F(BrowserTest, FailedBrowseCallIsReportedAndLeavesTheBrowserIdle)
{
    dnssd.FailNextCall(kDNSServiceErr_ServiceNotRunning);
    EXPECT_EQ(kZeroConfRefused, browser.Browse(0, "_oca._tcp", "local.", false, reply));
    EXPECT_EQ(1, host.Count("Browsing for services of type _oca._tcp failed, "
                            "error=kDNSServiceErr_ServiceNotRunning (-65563)"));
    // A second Browse on a running browser is refused, so the success here proves that the failed
    // call left nothing started.
    EXPECT_EQ(kZeroConfNoError, browser.Browse(0, "_oca._tcp", "local.", false, reply));
}

TEST_F(BrowserTest, TerminateWithNotifyReportsEveryRecordGoneWithoutIsSilent)
{
    dnssd.AddRemoteService(Remote("Box 1"));
    dnssd.AddRemoteService(Remote("Box 2"));
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, "_oca._tcp", "local.", false, reply));
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 2; }));
    // The removals are reported before Terminate returns, so the reports are read without a wait:
    // two additions and then two removals make four.
    browser.Terminate(true);
    std::vector<Report> reports = reply.Reports();
    ASSERT_EQ(4u, reports.size());
    EXPECT_FALSE(reports[2].added);
    EXPECT_FALSE(reports[3].added);

    // The browser browses again after Terminate; without notify nothing is said.
    RecordingBrowseReply quiet;
    // The fake still has both services, so the new browse finds them again. The quiet reply is
    // local to the test, which is why the browser is terminated before it goes out of scope.
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, "_oca._tcp", "local.", false, quiet));
    ASSERT_TRUE(WaitFor([&] { return quiet.Count() == 2; }));
    browser.Terminate(false);
    EXPECT_EQ(2u, quiet.Count());
}

TEST_F(BrowserTest, ResolveThatDoesNotFinishInTwentySecondsStartsOver)
{
    ManualTicks ticks;
    TickScope scope(ticks);
    // The worker's passes use the ticks until it has ended: it ends before
    // they go, however the test ends.
    struct Stop
    {
        LinuxOcp1ServiceBrowser& browser;
        ~Stop() { browser.Terminate(false); }
    } stop{browser};
    dnssd.AddRemoteService(Remote("Box 7"));
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, "_oca._tcp", "local.", true, reply));
    // The resolve has begun, and its time with it, once the address is asked for.
    ASSERT_TRUE(WaitFor([&] { return dnssd.Querying("box7.local."); }));
    ticks.Advance(LinuxOcp1ServiceBrowser::kResolveTimeoutMs);
    // The literal stands for two backslashes followed by 0327. 032 is the decimal code of the
    // blank in "Box 7", and the 7 is already the next character of the name.
    ASSERT_TRUE(WaitFor([&] { return host.Count("Timed out resolving device Box\\\\0327._oca._tcp.local.") == 1; }));
    EXPECT_EQ(0u, reply.Count()) << "a time-out is no removal";
    // The address is supplied only after the time-out, so the report that follows can come only
    // from a resolve that was started again. No further move of the ticks is needed.
    dnssd.SetHostAddress("box7.local.", "10.0.0.7");
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 1; }));
    EXPECT_TRUE(reply.Reports()[0].added);
    EXPECT_EQ("10.0.0.7", reply.Reports()[0].address);
}

TEST_F(BrowserTest, ReconfirmationFlushesTheServiceAndChecksThePointers)
{
    dnssd.SetHostAddress("box7.local.", "10.0.0.7");
    dnssd.AddRemoteService(Remote("Box 7"));
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, "_oca._tcp", "local.", true, reply));
    // The request below names the service by its address, which the browser knows only once the
    // resolve is complete.
    ASSERT_TRUE(WaitFor([&] { return browser.GetResolvedCount() == 1; }));
    EXPECT_TRUE(browser.ReconfirmService("10.0.0.7"));
    // The reconfirmations are made on the browser's thread after ReconfirmService has returned, so
    // they are awaited. The SRV record comes first and the PTR record second, an order the checks
    // below depend on.
    ASSERT_TRUE(WaitFor([&] {
        std::vector<zeroconf_fake::FakeReconfirm> done = dnssd.Reconfirmations();
        return done.size() >= 2;
    }));
    const std::vector<zeroconf_fake::FakeReconfirm> done = dnssd.Reconfirmations();
    EXPECT_EQ(kDNSServiceType_SRV, done[0].rrtype);
    EXPECT_EQ(kDNSServiceFlagsForce, done[0].flags) << "the service record is flushed";
    EXPECT_EQ(kDNSServiceType_PTR, done[1].rrtype);
    EXPECT_EQ(kDNSServiceFlagsForce, done[1].flags) << "the pointer to the unreachable service is flushed too";
}

TEST(BrowserUnicast, ReconfirmServiceInAUnicastDomainDoesNothing)
{
    HostInterfaces host;
    zeroconf_fake::FakeDnsSd dnssd;
    RecordingBrowseReply reply;
    LinuxOcp1ServiceBrowser browser(4);
    dnssd.SetHostAddress("box7.site.example.", "10.0.0.7");
    dnssd.AddRemoteService(Remote("Box 7", 0, "site.example."));
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, "_oca._tcp", "site.example.", true, reply));
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 1; }));
    browser.ReconfirmService("Box 7");
    // The thread takes requests at the end of a pass. A service found after
    // the request is resolved in passes after the one that found it, which
    // took the request if none before it did.
    dnssd.AddRemoteService(Remote("Box 8", 0, "site.example."));
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 2; }));
    // Once the thread has ended, no reconfirmation can be added any more, so the empty list is
    // final and not just empty so far.
    browser.Terminate(false);
    EXPECT_TRUE(dnssd.Reconfirmations().empty());
}

TEST(BrowserPool, ServiceBeyondThePoolIsLeftUnreportedWithAWarning)
{
    // The host has a single service object to give. "Box 1" was added first and takes it, which
    // leaves none for "Box 2".
    HostInterfaces host(1);
    zeroconf_fake::FakeDnsSd dnssd;
    RecordingBrowseReply reply;
    LinuxOcp1ServiceBrowser browser(4);
    dnssd.AddRemoteService(Remote("Box 1"));
    dnssd.AddRemoteService(Remote("Box 2"));
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, "_oca._tcp", "local.", false, reply));
    ASSERT_TRUE(WaitFor([&] {
        return host.Count("Unable to resolve service Box 2, no more service objects available") == 1;
    }));
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 1; }));
    EXPECT_EQ("Box 1", reply.Reports()[0].name);
    // Its disappearance was never browsed.
    dnssd.RemoveRemoteService("Box 2", "_oca._tcp.", "local.");
    // The browser kept no record of "Box 2" when it ran out of objects, so its removal ends in a
    // log line and is not reported.
    EXPECT_TRUE(WaitFor([&] {
        return host.Count("Removed a service that was not discovered by browsing (servicename Box 2)") == 1;
    }));
    browser.Terminate(false);
}

// --- Decoding of replies ------------------------------------------------------------

TEST(BrowserDecoding, FullNamesAreUnescaped)
{
    // A backslash with three digits is a decimal byte value, so \032 followed by 7 gives a blank
    // and then the 7. Values above 255 make the whole name fail. A backslash before another
    // letter, before fewer than three digits or at the end stays as it is.
    const struct
    {
        const char* escaped;
        const char* plain;
        bool ok;
    } cases[] = {
        {"Box\\0327._oca._tcp.local.", "Box 7._oca._tcp.local.", true},
        {"A\\.B._oca._tcp.local.", "A.B._oca._tcp.local.", true},
        {"A\\\\B.local.", "A\\B.local.", true},
        {"\\255x", "\xff" "x", true},
        {"\\256x", "", false},
        {"\\999", "", false},
        {"a\\x", "a\\x", true},
        {"a\\12", "a\\12", true},
        {"trailing\\", "trailing\\", true},
    };
    for (const auto& c : cases) {
        std::string plain = "";
        EXPECT_EQ(c.ok, LinuxOcp1ServiceBrowser::UnescapeFullName(c.escaped, plain)) << c.escaped;
        if (c.ok) {
            EXPECT_EQ(c.plain, plain) << c.escaped;
        }
    }
}

TEST(BrowserDecoding, TxtDataSplitsWithinItsLength)
{
    const struct
    {
        const char* what;
        // The data is a std::string with an explicit length because it contains zero bytes. In the
        // last case the entry claims nine bytes where two remain: it is dropped, and the strings
        // before it are kept.
        std::string data;
        std::vector<std::string> strings;
    } cases[] = {
        {"two strings around an empty one", std::string("\x03" "a=1\x00\x04" "bb=2", 10), {"a=1", "bb=2"}},
        {"nothing", std::string(), {}},
        {"single zero byte", std::string(1, '\0'), {}},
        {"entry running past the end", std::string("\x03" "a=1\x09xy", 7), {"a=1"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.strings, LinuxOcp1ServiceBrowser::SplitTxtRecord(reinterpret_cast<const uint8_t*>(c.data.data()),
                                                                      static_cast<uint16_t>(c.data.size())))
            << c.what;
    }
}

TEST(BrowserDecoding, AddressTexts)
{
    const uint8_t v4[] = {10, 0, 0, 7};
    const uint8_t v6[] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x11, 0x22, 0xff, 0xfe, 0x33, 0x44, 0x55};
    EXPECT_EQ("10.0.0.7", LinuxOcp1ServiceBrowser::AddressText(v4, 4));
    // The address is written in full, with four digits to a group and no shortening of the zero
    // groups. The length alone selects the form, 4 or 16 bytes, and a length of 3 gives an empty
    // text.
    EXPECT_EQ("fe80:0000:0000:0000:0211:22ff:fe33:4455", LinuxOcp1ServiceBrowser::AddressText(v6, 16));
    EXPECT_EQ("", LinuxOcp1ServiceBrowser::AddressText(v4, 3));
}

}  // namespace
