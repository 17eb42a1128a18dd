// The host-name helper: queued reconfirm requests go to the owner's host
// name once it resolves; a name that does not resolve within the deadline
// drops its request (never a send to the any-address) and does not hold up
// the ones behind it.
#include <netinet/in.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LinuxOcfThread.h"
#include "datagram_flood.h"
#include "netns_fixture.h"
#include "thread_count.h"
#include "uDNSHelper.h"
#include "udns_test_support.h"

namespace {

using namespace std::chrono_literals;
using dnssd_support::UdpSocket;
using dnssd_support::WaitFor;
using Helper = uDNSHelper::DNSReconfirmHostnameHelper;

// The helper's deadline for a name to resolve.
constexpr std::chrono::milliseconds kDeadline{200};
// How long the resolver waits for the silent name server.
constexpr std::chrono::seconds kResolverGivesUp{5};
// The pause of a pass with nothing queued, which a queued request ends.
constexpr std::chrono::milliseconds kPause{Helper::kPauseMs};


class HostnameHelperTest : public ruvi_test::NetnsTest
{
protected:
    void SetUp() override
    {
        NetnsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        host = std::make_unique<dnssd_support::HostInterfaces>();
        // A name server that takes queries and never answers, and a resolver
        // that gives up on it after kResolverGivesUp: far beyond the helper's
        // deadline, within the patience of the teardown's wait for its threads.
        silent = std::make_unique<UdpSocket>("127.0.0.1", 53);
        ASSERT_TRUE(silent->bound());
        ASSERT_TRUE(SetNameServers({"127.0.0.1\noptions timeout:" + std::to_string(kResolverGivesUp.count()) +
                                    " attempts:1"}));
        owner = std::make_unique<UdpSocket>("127.0.0.1", 0);
        helper = std::make_unique<Helper>(owner->Port(), static_cast<uint32_t>(kDeadline.count()));
        ASSERT_TRUE(thread.Initialize(*helper));
        ASSERT_TRUE(thread.Start());
    }
    void TearDown() override
    {
        if (helper) {
            helper->Stop();
            EXPECT_TRUE(thread.Join(uDNSHelper::kJoinTimeoutMs));
            thread.Terminate();
        }
        helper.reset();
        owner.reset();
        silent.reset();
        host.reset();
        // The resolver's worker threads linger a moment after their last
        // lookup; the namespace can only be left by a single thread.
        EXPECT_TRUE(thread_count::ThreadCountBecomes(1)) << thread_count::ThreadCount();
        NetnsTest::TearDown();
    }
    void Queue(const std::string& hostName, const std::vector<uint8_t>& bytes)
    {
        helper->AddMessageToSend(hostName, bytes.data(), static_cast<uint16_t>(bytes.size()));
    }

    std::unique_ptr<dnssd_support::HostInterfaces> host;
    std::unique_ptr<UdpSocket> silent;
    std::unique_ptr<UdpSocket> owner;
    std::unique_ptr<Helper> helper;
    LinuxOcfThread thread;
};

TEST_F(HostnameHelperTest, ResolvedNamesAndNumericAddressesReceiveTheRequest)
{
    for (const char* name : {"localhost", "127.0.0.1"}) {
        const std::vector<uint8_t> bytes = udns_test::RequestBytes(udns_test::Request(name));
        Queue(name, bytes);
        std::vector<uint8_t> received;
        ASSERT_TRUE(owner->Receive(received, 3000ms)) << name;
        EXPECT_EQ(bytes, received) << name;
    }
    // The helper counts a request after its send returns, which may be after
    // the owner already has it.
    EXPECT_TRUE(WaitFor([&] { return helper->GetSentCount() == 2u; }, 3000ms)) << helper->GetSentCount();
}

TEST_F(HostnameHelperTest, AnUnresolvableNameDropsItsRequestWithinTheDeadline)
{
    Queue("silent.example", {0x3C, 0, 2, 1, 2});
    // The any-address would be this device's own relay.
    Queue("0.0.0.0", {0x3C, 0, 2, 1, 3});
    Queue("localhost", {0x3C, 0, 2, 1, 1});
    // The helper's wait began as the resolver asked the silent server.
    std::vector<uint8_t> query;
    ASSERT_TRUE(silent->Receive(query)) << "the resolver asked no name server";
    // Once the deadline has passed the queue gets on. Five times the deadline
    // leaves a loaded machine 800 ms to run the helper's thread, and a
    // deadline slipped to ten times its length arrives a second after it.
    std::vector<uint8_t> received;
    ASSERT_TRUE(owner->Receive(received, ruvi_test::Deadline(5 * kDeadline)))
        << "the silent server held the queue up past five times the deadline";
    EXPECT_EQ((std::vector<uint8_t>{0x3C, 0, 2, 1, 1}), received) << "only the resolvable one arrives";
    EXPECT_EQ(2u, helper->GetDroppedCount());
    EXPECT_EQ(1, host->Count("Failed to resolve silent.example, reconfirm request dropped"));
    EXPECT_FALSE(owner->Receive(received, 100ms));
}

// Whoever saw a request go out knows the port it came from. A flood of that
// port is thrown away a batch at a time: the requests queued during it still
// go out, and the helper still stops when told to.
TEST_F(HostnameHelperTest, AFloodOfItsPortHoldsUpNeitherTheQueueNorTheStop)
{
    Queue("127.0.0.1", {0x3C, 0, 2, 1, 1});
    std::vector<uint8_t> received;
    uint16_t helperPort = 0;
    ASSERT_TRUE(owner->Receive(received, ruvi_test::kLeastPatience, nullptr, &helperPort));
    UdpSocket flooder("127.0.0.1", 0);
    ASSERT_TRUE(flooder.bound());
    datagram_flood::DatagramFlood flood(flooder.Descriptor(), {0x3C, 0, 2, 1, 0});
    flood.Start(htonl(INADDR_LOOPBACK), helperPort);
    ASSERT_TRUE(WaitFor([&] { return flood.Sent() > 10000; }, ruvi_test::kLeastPatience));

    // Each request is queued as the helper, the one before just sent, begins
    // its pause: the request must end the pause, not wait it out. Half the
    // pause leaves a loaded machine 500 ms for the helper's pass, and a
    // request that waited the pause out arrives half a pause after it.
    for (uint8_t request = 2; request < 5; ++request) {
        Queue("127.0.0.1", {0x3C, 0, 2, 1, request});
        ASSERT_TRUE(owner->Receive(received, ruvi_test::Deadline(kPause / 2)))
            << "request " << int{request} << " waited for the pause to end";
        EXPECT_EQ((std::vector<uint8_t>{0x3C, 0, 2, 1, request}), received);
    }
    // Within the time the device's own shutdown gives the thread.
    helper->Stop();
    EXPECT_TRUE(thread.Join(uDNSHelper::kJoinTimeoutMs)) << "not stopped within the time the device waits for it";
    EXPECT_TRUE(flood.Running()) << "the helper got on only once the flood was over, after "
                                 << flood.Sent() << " datagrams";
}

TEST_F(HostnameHelperTest, NothingIsQueuedOnceStopped)
{
    helper->Stop();
    Queue("localhost", {0x3C, 0, 2, 1, 1});
    EXPECT_EQ(0u, helper->GetQueuedCount());
}

}  // namespace
