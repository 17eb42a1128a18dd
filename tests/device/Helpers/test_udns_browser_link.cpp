// The host layer's Velin service browser, the real peer of the reconfirm
// server: it finds the server through the domain's announcement, keeps its
// link up with keep-alives the server answers, and hands its reconfirm
// requests to it, where they become removal jobs.
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "LinuxVelinOcp1ServiceBrowser.h"
#include "netns_fixture.h"
#include "uDNSHelper.h"
#include "udns_test_support.h"
#include "zeroconf_fake.h"

namespace {

using namespace std::chrono_literals;
using dnssd_support::WaitFor;
using Browser = LinuxVelinOcp1ServiceBrowser;

constexpr char kDomain[] = "site.test.";
constexpr char kType[] = "_ruvisvc._tcp";

zeroconf_fake::FakeService Device()
{
    zeroconf_fake::FakeService service;
    service.name = "Box 7";
    service.regtype = kType;
    service.domain = kDomain;
    service.host = "box7.site.test.";
    service.port = 65000;
    // The count of 10 covers the length byte 9 and the nine characters of txtvers=1, the form a
    // TXT record has on the wire.
    service.txt = std::string("\x09txtvers=1", 10);
    return service;
}

// Tells the browser where the reconfirm server is: the ip entry names loopback, where SetUp starts
// the helper, and 9474 is its port.
zeroconf_fake::FakeService ServerAnnouncement()
{
    zeroconf_fake::FakeService service;
    service.name = "site";
    service.regtype = "_velindomain._udp";
    service.domain = "parent.tamor.velin.";
    service.host = "helper.site.test.";
    service.port = 9474;
    const std::string address = "ip=127.0.0.1";
    service.txt = std::string(1, static_cast<char>(address.size())) + address;
    return service;
}

class BrowserLinkTest : public ruvi_test::NetnsTest
{
protected:
    void SetUp() override
    {
        NetnsTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be checked again here.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        host = std::make_unique<dnssd_support::HostInterfaces>();
        dnssd = std::make_unique<zeroconf_fake::FakeDnsSd>();
        // Both sources are set before Initialize starts the helper, which asks them from its own
        // thread.
        uDNSHelper::SetActiveSource([] { return true; });
        uDNSHelper::SetRuviObjectSource([] { return nullptr; });
        uDNSHelper::GetInstance()->SetLocalAddress("127.0.0.1");
        ASSERT_TRUE(uDNSHelper::GetInstance()->Initialize());
        // The port must be open before a browser exists, so that its first connection attempt
        // finds a listener.
        ASSERT_TRUE(WaitFor([] { return uDNSHelper::GetInstance()->IsListening(); }));
        browser = std::make_unique<Browser>(0);
    }
    void TearDown() override
    {
        // TearDown also runs after a SetUp that stopped early, when there may be no browser yet.
        if (browser) {
            browser->Terminate(false);
        }
        browser.reset();
        // The helper ends before its sources are cleared, since its thread may still call them
        // until then.
        uDNSHelper::FreeInstance();
        uDNSHelper::SetActiveSource(nullptr);
        uDNSHelper::SetRuviObjectSource(nullptr);
        dnssd.reset();
        host.reset();
        NetnsTest::TearDown();
    }

    dnssd_support::ManualTicks ticks;
    // Declared after ticks, so it is destroyed first and never refers to a dead tick count.
    dnssd_support::TickScope scope{ticks};
    std::unique_ptr<dnssd_support::HostInterfaces> host;
    std::unique_ptr<zeroconf_fake::FakeDnsSd> dnssd;
    dnssd_support::RecordingBrowseReply reply;
    std::unique_ptr<Browser> browser;
};

TEST_F(BrowserLinkTest, BrowserStaysLinkedAndItsReconfirmBecomesARemovalJob)
{
    dnssd->SetHostAddress("box7.site.test.", "10.0.0.7");
    dnssd->AddRemoteService(Device());
    dnssd->AddRemoteService(ServerAnnouncement());
    ASSERT_EQ(kZeroConfNoError, browser->Browse(0, kType, kDomain, true, reply));
    ASSERT_TRUE(WaitFor([&] { return browser->GetDnsServerState() == Browser::kDnsServerConnected; }, 5s))
        << ::testing::PrintToString(host->Lines());
    // The two ends learn of the link on their own threads, so the server's count may lag behind
    // the browser's state.
    ASSERT_TRUE(WaitFor([] { return uDNSHelper::GetInstance()->GetConnectionCount() == 1; }));

    // Keep-alives answered by the server keep the one link up. Each round
    // waits for the server's answer, so the browser sends every one.
    for (int round = 0; round < 4; ++round) {
        // Read before the ticks move: an answer that came in between would otherwise be counted
        // already, and the wait below would miss it.
        const uint32_t answered = uDNSHelper::GetInstance()->GetKeepAliveCount();
        ticks.Advance(Browser::kKeepAliveIntervalMs);
        ASSERT_TRUE(WaitFor([&] { return uDNSHelper::GetInstance()->GetKeepAliveCount() > answered; }))
            << round << ::testing::PrintToString(host->Lines());
    }
    EXPECT_EQ(Browser::kDnsServerConnected, browser->GetDnsServerState());
    EXPECT_EQ(0, host->Count("Keep-alive data timeout")) << ::testing::PrintToString(host->Lines());
    // A link that was dropped and made again would also end as connected; the single log line
    // shows that it was the first one throughout.
    EXPECT_EQ(1, host->Count("established connection with session 00000001"));

    // The reconfirm below picks the service by its address, which is known only once the service
    // has been resolved.
    ASSERT_TRUE(WaitFor([&] { return browser->GetListSizes().resolved == 1; }));
    EXPECT_TRUE(browser->ReconfirmService("10.0.0.7"));
    EXPECT_TRUE(WaitFor([] { return uDNSHelper::GetInstance()->GetJobCount() == 1; }))
        << ::testing::PrintToString(host->Lines());
    EXPECT_EQ(0, host->Count("Failed to parse reconfirm request"));
}

}  // namespace
