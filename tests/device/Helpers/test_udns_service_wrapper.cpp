// A removal job against a stand-in DNS server and owner on loopback, stepped
// by hand with a clock the test moves: the update, its retries, the direct
// reconfirm, the acknowledgement and the hand-over by host name.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "uDNSHelper.h"
#include "uDNSRemovalMessage.h"
#include "udns_test_support.h"

namespace {

using namespace std::chrono_literals;
using dnssd_support::UdpSocket;
using Job = uDNSHelper::ServiceWrapper;

class ServiceWrapperTest : public ::testing::Test
{
protected:
    std::unique_ptr<Job> MakeJob(const std::string& hostAddress = "127.0.0.1", const std::string& name = "Dev1")
    {
        auto job = std::make_unique<Job>(name, "_velinclock._udp", "parent.tamor.velin", "dev1.other.net", 1,
                                         hostAddress, 2, std::vector<std::string>{"txtvers=1"}, "127.0.0.1");
        job->SetPorts(dns.Port(), owner.Port());
        job->SetHostnameHelper(&hostnames);
        return job;
    }
    // Runs the job until it leaves state, with the tests' patience in real
    // time (a datagram on loopback needs a moment to arrive, more on a loaded
    // machine).
    int RunWhile(Job& job, int state)
    {
        const auto end = std::chrono::steady_clock::now() + ruvi_test::kLeastPatience;
        int now = job.Run();
        while (now == state && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(2ms);
            now = job.Run();
        }
        return now;
    }
    // The update the stand-in server got; its source port for the answer.
    std::vector<uint8_t> ReceiveUpdate(uint16_t* sourcePort)
    {
        std::vector<uint8_t> update;
        EXPECT_TRUE(dns.Receive(update, 1000ms, nullptr, sourcePort));
        return update;
    }
    std::vector<uint8_t> AnswerTo(const std::vector<uint8_t>& update, uint8_t rcode)
    {
        return {update.at(0), update.at(1), 0xA8, rcode, 0, 1, 0, 0, 0, 0, 0, 0};
    }
    // A job that has had its update answered with success and sent its reconfirm.
    void ThroughTheUpdate(Job& job)
    {
        ASSERT_EQ(Job::kStateSendUpdate, job.Run());
        ASSERT_EQ(Job::kStateAwaitAnswer, job.Run());
        uint16_t port = 0;
        const std::vector<uint8_t> update = ReceiveUpdate(&port);
        ASSERT_TRUE(dns.SendTo(AnswerTo(update, 0), "127.0.0.1", port));
        ASSERT_EQ(Job::kStateSendReconfirm, RunWhile(job, Job::kStateAwaitAnswer));
        lastJobPort = port;
    }

    dnssd_support::HostInterfaces host;
    dnssd_support::ManualTicks ticks;
    dnssd_support::TickScope scope{ticks};
    UdpSocket dns;
    UdpSocket owner;
    uDNSHelper::DNSReconfirmHostnameHelper hostnames{0, 100};
    uint16_t lastJobPort = 0;
};

TEST_F(ServiceWrapperTest, AnsweredUpdateThenAcknowledgedReconfirmFinishesAfterTheLinger)
{
    auto job = MakeJob();
    ThroughTheUpdate(*job);
    ASSERT_EQ(Job::kStateAwaitAcknowledgement, job->Run());
    std::vector<uint8_t> datagram;
    std::string source;
    uint16_t sourcePort = 0;
    ASSERT_TRUE(owner.Receive(datagram, 1000ms, &source, &sourcePort));
    ReconfirmRequest request;
    ASSERT_EQ(ReconfirmMessage::Status::kOk,
              ReconfirmMessage::ReadReconfirmRequest(datagram.data(), datagram.size(), request));
    EXPECT_EQ("Dev1", request.serviceName);
    EXPECT_EQ("parent.tamor.velin", request.domain);
    EXPECT_EQ((std::vector<std::string>{"txtvers=1"}), request.txtRecords);
    EXPECT_EQ(lastJobPort, sourcePort) << "the reconfirm leaves from the job's socket";

    ASSERT_TRUE(owner.SendTo({0x01}, "127.0.0.1", sourcePort));
    EXPECT_EQ(Job::kStateDone, RunWhile(*job, Job::kStateAwaitAcknowledgement));
    EXPECT_EQ(Job::kStateLinger, job->Run());
    EXPECT_EQ(Job::kStateLinger, job->Run());
    ticks.Advance(999);
    EXPECT_EQ(Job::kStateLinger, job->Run());
    ticks.Advance(1);
    EXPECT_EQ(Job::kStateFinished, job->Run());
    EXPECT_EQ(0u, hostnames.GetQueuedCount()) << "no hand-over after an acknowledgement";
}

TEST_F(ServiceWrapperTest, OnlyTheOwnersOneByteFromItsPortIsAnAcknowledgement)
{
    auto job = MakeJob();
    ThroughTheUpdate(*job);
    ASSERT_EQ(Job::kStateAwaitAcknowledgement, job->Run());
    std::vector<uint8_t> datagram;
    uint16_t jobPort = 0;
    ASSERT_TRUE(owner.Receive(datagram, 1000ms, nullptr, &jobPort));
    // A late duplicate of the DNS answer, a 01 from the DNS server's port and
    // a longer datagram from the owner all leave the job waiting.
    ASSERT_TRUE(dns.SendTo({datagram[0], datagram[1], 0xA8, 0}, "127.0.0.1", jobPort));
    ASSERT_TRUE(dns.SendTo({0x01}, "127.0.0.1", jobPort));
    ASSERT_TRUE(owner.SendTo({0x01, 0x00}, "127.0.0.1", jobPort));
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(Job::kStateAwaitAcknowledgement, job->Run());
        std::this_thread::sleep_for(2ms);
    }
}

TEST_F(ServiceWrapperTest, UnansweredUpdateFollowsTheRetrySchedule)
{
    auto job = MakeJob();
    ASSERT_EQ(Job::kStateSendUpdate, job->Run());
    std::vector<uint32_t> waits;
    std::set<uint16_t> sourcePorts;
    int sends = 0;
    while (job->GetState() != Job::kStateSendReconfirm && sends < 20) {
        ASSERT_EQ(Job::kStateAwaitAnswer, job->Run());
        ++sends;
        uint16_t port = 0;
        ReceiveUpdate(&port);
        sourcePorts.insert(port);
        waits.push_back(job->GetWaitPeriod());
        ticks.Advance(job->GetWaitPeriod() - 1);
        EXPECT_EQ(Job::kStateAwaitAnswer, job->Run()) << "before the wait has passed";
        ticks.Advance(1);
        job->Run();
    }
    EXPECT_EQ((std::vector<uint32_t>{3000, 9000, 9000, 9000, 9000, 9000, 9000}), waits);
    EXPECT_EQ(4u, sourcePorts.size()) << "a fresh socket before the fifth, sixth and seventh send";
    EXPECT_EQ(1, host.Count("Timeout for message to DNS-Server."));

    // After a failed update one direct reconfirm with a wait of 27 s, then the hand-over.
    ASSERT_EQ(Job::kStateAwaitAcknowledgement, job->Run());
    EXPECT_EQ(27000u, job->GetWaitPeriod());
    ticks.Advance(27000);
    EXPECT_EQ(Job::kStateHandOver, job->Run());
    EXPECT_EQ(Job::kStateLinger, job->Run());
    EXPECT_EQ(1u, hostnames.GetQueuedCount());
}

TEST_F(ServiceWrapperTest, UnacknowledgedReconfirmIsSentThreeTimesThenHandedOver)
{
    auto job = MakeJob();
    ThroughTheUpdate(*job);
    std::vector<uint32_t> waits;
    for (int step = 0; step < 20; ++step) {
        const int state = job->Run();
        if (state == Job::kStateAwaitAcknowledgement) {
            waits.push_back(job->GetWaitPeriod());
            ticks.Advance(job->GetWaitPeriod());
        } else if (state != Job::kStateSendReconfirm) {
            break;
        }
    }
    EXPECT_EQ((std::vector<uint32_t>{3000, 9000, 27000}), waits);
    EXPECT_EQ(Job::kStateHandOver, job->GetState());
}

TEST_F(ServiceWrapperTest, ShortFaultyAndForeignAnswers)
{
    auto job = MakeJob();
    ASSERT_EQ(Job::kStateSendUpdate, job->Run());
    ASSERT_EQ(Job::kStateAwaitAnswer, job->Run());
    uint16_t port = 0;
    std::vector<uint8_t> update = ReceiveUpdate(&port);
    // Three bytes: an error and a new send.
    ASSERT_TRUE(dns.SendTo({update[0], update[1], 0xA8}, "127.0.0.1", port));
    EXPECT_EQ(Job::kStateSendUpdate, RunWhile(*job, Job::kStateAwaitAnswer));
    EXPECT_EQ(1, host.Count("Error when receiving message from DNS-Server (nr bytes received 3"));
    ASSERT_EQ(Job::kStateAwaitAnswer, job->Run());
    update = ReceiveUpdate(&port);
    // Another ID or a datagram from elsewhere: ignored, the wait goes on.
    ASSERT_TRUE(dns.SendTo({static_cast<uint8_t>(update[0] ^ 0xFF), update[1], 0xA8, 0}, "127.0.0.1", port));
    ASSERT_TRUE(owner.SendTo(AnswerTo(update, 0), "127.0.0.1", port));
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(Job::kStateAwaitAnswer, job->Run());
        std::this_thread::sleep_for(2ms);
    }
    // REFUSED: a retry.
    ASSERT_TRUE(dns.SendTo(AnswerTo(update, 5), "127.0.0.1", port));
    EXPECT_EQ(Job::kStateSendUpdate, RunWhile(*job, Job::kStateAwaitAnswer));
    EXPECT_EQ(1, host.Count("Retrying message to DNS-Server, faulty response received"));
}

TEST_F(ServiceWrapperTest, AHostWithoutASingleDeviceAddressIsHandedOverByName)
{
    // No address record, a name, the any-address (this device's own relay)
    // and addresses that reach many devices: nothing is sent to them.
    const std::vector<std::string> addresses = {" ", "box7.site.test", "0.0.0.0", "255.255.255.255", "224.0.0.251"};
    for (const std::string& address : addresses) {
        auto job = MakeJob(address);
        ThroughTheUpdate(*job);
        EXPECT_EQ(Job::kStateHandOver, job->Run()) << address;
        EXPECT_EQ(Job::kStateLinger, job->Run()) << address;
    }
    EXPECT_EQ(addresses.size(), hostnames.GetQueuedCount());
}

TEST_F(ServiceWrapperTest, AnUpdateThatCannotBeBuiltEndsTheJobWithoutContactingTheOwner)
{
    auto job = MakeJob("127.0.0.1", std::string(64, 'n'));
    ASSERT_EQ(Job::kStateSendUpdate, job->Run());
    EXPECT_EQ(Job::kStateDone, job->Run());
    EXPECT_EQ(Job::kStateLinger, job->Run());
    EXPECT_EQ(1, host.Count("Failed to parse a removal packet"));
    std::vector<uint8_t> nothing;
    EXPECT_FALSE(owner.Receive(nothing, 50ms));
    EXPECT_EQ(0u, hostnames.GetQueuedCount());
}

TEST_F(ServiceWrapperTest, TransactionIdsAreConsecutiveAndSkipZero)
{
    Job::SetLatestTransactionId(65534);
    std::vector<uint16_t> ids;
    for (const char* name : {"A", "B", "C"}) {
        auto job = MakeJob("127.0.0.1", name);
        job->Run();
        job->Run();
        ids.push_back(job->GetTransactionId());
        uint16_t port = 0;
        const std::vector<uint8_t> update = ReceiveUpdate(&port);
        ASSERT_GE(update.size(), 2u);
        EXPECT_EQ(ids.back(), (update[0] << 8) | update[1]);
    }
    EXPECT_EQ((std::vector<uint16_t>{65535, 1, 2}), ids);
}

// What a peer's request carries is logged escaped: a newline writes no line
// of the peer's choosing, a control byte reaches no terminal.
TEST_F(ServiceWrapperTest, APeersNameAndAddressAreLoggedEscapedOnOneLine)
{
    auto job = MakeJob("10.0.0.1\nWarning: forged\x1b[2J", "Dev\n\x01\x7f\\");
    ThroughTheUpdate(*job);
    EXPECT_EQ(Job::kStateHandOver, job->Run());
    EXPECT_EQ(1, host.Count("unique:Dev\\x0a\\x01\\x7f\\\\_velinclock._udp Failed to send message to device at "
                            "10.0.0.1\\x0aWarning: forged\\x1b[2J:"));
    for (const std::string& line : host.Lines()) {
        EXPECT_TRUE(std::none_of(line.begin(), line.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
            << line;
    }
    EXPECT_EQ("unique:Dev\n\x01\x7f\\_velinclock._udp", job->GetUnique()) << "the key itself is the raw text";
}

TEST_F(ServiceWrapperTest, KeyJoinsNameAndTypeWithoutTheDomain)
{
    EXPECT_EQ("unique:Dev1_velinclock._udp", MakeJob()->GetUnique());
}

}  // namespace
