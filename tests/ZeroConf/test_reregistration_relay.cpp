// The re-registration relay on loopback sockets, each test in a network
// namespace of its own so that ports 9474 and 9475 are free.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LinuxOcp1Service.h"
#include "dnssd_service_support.h"
#include "netns_fixture.h"
#include "zeroconf_fake.h"

namespace {

using dnssd_support::HostInterfaces;
using dnssd_support::UdpSocket;
using dnssd_support::WaitFor;
using Relay = LinuxOcp1Service::ReregistrationRequestRelay;

class RelayTest : public ruvi_test::NetnsTest
{
protected:
    void SetUp() override
    {
        NetnsTest::SetUp();
        // When the base fixture has skipped or failed, the host stays null; resetting it in
        // TearDown is then harmless.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        host = std::make_unique<HostInterfaces>();
    }
    void TearDown() override
    {
        // The relay goes first because its thread logs through the host interfaces, which
        // therefore have to outlive it.
        Relay::FreeInstance();
        host.reset();
        NetnsTest::TearDown();
    }

    std::unique_ptr<HostInterfaces> host;
};

TEST_F(RelayTest, RequestIsAcknowledgedToItsSenderAndForwardedUnchangedToLoopbackBroadcast)
{
    // This socket stands in for a service's listener. The last argument lets it share the port,
    // unlike the blocking sockets in other tests.
    UdpSocket listener("0.0.0.0", LinuxOcp1Service::kReregistrationPort, true);
    ASSERT_TRUE(listener.bound());
    ASSERT_TRUE(Relay::GetInstance()->Initialize());
    const struct
    {
        const char* what;
        size_t sent;
        // Bytes expected at the listener: a request is passed on up to 1500 bytes, so 2000 sent
        // arrive as the first 1500 and exactly 1500 arrive whole.
        size_t forwarded;
    } cases[] = {{"ten bytes", 10, 10}, {"2000 bytes", 2000, 1500}, {"exactly 1500 bytes", 1500, 1500}};
    // What was forwarded for the cases before, each request's bytes its own.
    std::vector<std::vector<uint8_t>> earlier;
    for (const auto& c : cases) {
        UdpSocket peer("127.0.0.1");
        std::vector<uint8_t> request(c.sent);
        for (size_t index = 0; index < request.size(); ++index) {
            // Adding the number of finished cases gives each request different bytes: the first
            // starts 0, 7, 14, the second 1, 8, 15. Without it the last two cases would forward
            // the same 1500 bytes and could not be told apart.
            request[index] = static_cast<uint8_t>(index * 7 + earlier.size());
        }
        const std::vector<uint8_t> expected(request.begin(),
                                            request.begin() + static_cast<std::ptrdiff_t>(c.forwarded));
        // The relay may still be binding its socket.
        std::vector<uint8_t> ack;
        // Each try sends the request again and waits up to 200 ms for the acknowledgement, so
        // several copies may reach the relay.
        ASSERT_TRUE(WaitFor([&] { return peer.SendTo(request, "127.0.0.1", 9474) && peer.Receive(ack, std::chrono::milliseconds(200)); }))
            << c.what;
        EXPECT_EQ(std::vector<uint8_t>{0x01}, ack) << c.what;
        // A send tried again may have left copies of an earlier request on
        // their way, to come in whenever the relay gets to them: they are
        // passed over.
        std::vector<uint8_t> forwarded;
        std::string source;
        do {
            ASSERT_TRUE(listener.Receive(forwarded, ruvi_test::kLeastPatience, &source)) << c.what;
        } while (std::find(earlier.begin(), earlier.end(), forwarded) != earlier.end());
        EXPECT_EQ(expected, forwarded) << c.what;
        EXPECT_EQ("127.0.0.1", source) << c.what;
        // Added only after the checks, since the loop above would otherwise pass over the very
        // datagram it is waiting for.
        earlier.push_back(expected);
    }
    EXPECT_TRUE(Relay::GetInstance()->Shutdown());
}

TEST_F(RelayTest, SecondInitializeKeepsTheRunningThread)
{
    Relay* relay = Relay::GetInstance();
    ASSERT_TRUE(relay->Initialize());
    ASSERT_TRUE(relay->HasThread());
    // Initialize returns true both when it starts a thread and when it finds one, so HasThread is
    // asked as well.
    EXPECT_TRUE(relay->Initialize());
    EXPECT_TRUE(relay->HasThread());
    EXPECT_TRUE(relay->Shutdown());
    EXPECT_FALSE(relay->HasThread());
    EXPECT_TRUE(relay->Shutdown()) << "nothing left to stop";
}

TEST_F(RelayTest, PortInUseEndsTheThreadWithAMessageButInitializeSucceeds)
{
    UdpSocket blocker("0.0.0.0", Relay::kRelayPort);
    ASSERT_TRUE(blocker.bound());
    // Success means that the thread was started. The thread binds the port itself, so a port in
    // use shows up only in the log, some time later.
    ASSERT_TRUE(Relay::GetInstance()->Initialize());
    EXPECT_TRUE(WaitFor([&] { return host->Count("Failed to create relay socket.") == 1; }));
    EXPECT_TRUE(Relay::GetInstance()->Initialize()) << "the ended thread is kept until Shutdown";
}

TEST_F(RelayTest, UnicastRegistrationsShareOneRelayThatStopsWithTheLast)
{
    zeroconf_fake::FakeDnsSd dnssd;
    LinuxOcp1Service first;
    LinuxOcp1Service second;
    ASSERT_EQ(kZeroConfNoError, first.Register(0, "Box 1", "_oca._tcp", 1, {}, "site.example.", nullptr));
    ASSERT_EQ(kZeroConfNoError, second.Register(0, "Box 2", "_oca._tcp", 2, {}, "site.example.", nullptr));
    Relay* relay = Relay::GetInstance();
    // Each unicast registration enters itself in the relay's list, and the first one also starts
    // the thread.
    EXPECT_EQ(2u, relay->GetServiceCount());
    EXPECT_TRUE(relay->HasThread());
    first.Dispose();
    // The same pointer shows that the instance is kept as long as one service is left.
    ASSERT_EQ(relay, Relay::GetInstance());
    EXPECT_EQ(1u, relay->GetServiceCount());
    EXPECT_TRUE(relay->HasThread());
    // The last service takes the instance with it, so the relay pointer must not be used after
    // this line; the checks below fetch the instance again.
    second.Dispose();
    // The instance went: the next one is new and idle.
    EXPECT_EQ(0u, Relay::GetInstance()->GetServiceCount());
    EXPECT_FALSE(Relay::GetInstance()->HasThread());
}

TEST_F(RelayTest, RemoveServiceReportsAnEmptyList)
{
    LinuxOcp1Service one;
    LinuxOcp1Service other;
    Relay* relay = Relay::GetInstance();
    // The result says whether the list is empty after the call, not whether something was removed.
    // That is how a leaving service can tell that it was the last.
    EXPECT_TRUE(relay->RemoveService(one)) << "empty already";
    relay->RegisterService(one);
    relay->RegisterService(other);
    EXPECT_FALSE(relay->RemoveService(one));
    EXPECT_FALSE(relay->RemoveService(one)) << "not in the list: nothing removed";
    EXPECT_TRUE(relay->RemoveService(other));
}

}  // namespace
