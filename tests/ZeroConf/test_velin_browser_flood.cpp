// The Velin service browser in a unicast domain, over the real unicast engine
// and a stand-in name server on 127.0.0.1:53 in the test's own namespace:
// while the browser waits for the answers of a reconfirmation's query, whoever
// can send from the name server's address floods that query's socket. The
// wait ends on time all the same, and the browser's link to the domain's
// DNS-server helper keeps its keep-alives going during the flood.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "LinuxVelinOcp1ServiceBrowser.h"
#include "ZeroConfDnsSd.h"
#include "datagram_flood.h"
#include "dnssd_service_support.h"
#include "fake_dns_server_helper.h"
#include "netns_fixture.h"

namespace velin_browser_flood_test {

namespace {

using namespace std::chrono_literals;
using Browser = LinuxVelinOcp1ServiceBrowser;

constexpr char kDomain[] = "site.test.";
constexpr char kType[] = "_ruvisvc._tcp";
constexpr char kInstance[] = "box7._ruvisvc._tcp.site.test.";

using dnssd_support::WireName;

// What the browser logs as each of its waits for the answers ends on time.
constexpr char kFloodedWaitEnded[] = "Timeout querying SRV record for device";

std::vector<uint8_t> Srv(uint16_t port, const std::string& target)
{
    std::vector<uint8_t> data = {0, 0, 0, 0, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
    const std::vector<uint8_t> name = WireName(target);
    data.insert(data.end(), name.begin(), name.end());
    return data;
}

std::vector<uint8_t> Txt(const std::string& item)
{
    std::vector<uint8_t> data = {static_cast<uint8_t>(item.size())};
    data.insert(data.end(), item.begin(), item.end());
    return data;
}

// A name server for a few records: each question is answered from its table
// (a missing name with NXDOMAIN), except the one the test has the server
// flood instead: the socket of every query for it gets answers to nobody,
// each a whole packet to decode, from this server's own address.
class StandInNameServer
{
public:
    StandInNameServer() : m_socket("127.0.0.1", 53), m_flood(m_socket.Descriptor(), FloodAnswer()) {}
    ~StandInNameServer() { Stop(); }

    bool Start()
    {
        if (!m_socket.bound())
            return false;
        m_thread = std::thread([this] { Serve(); });
        return true;
    }

    void Stop()
    {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
        m_flood.Stop();
    }

    void Add(const std::string& name, uint16_t type, std::vector<uint8_t> data)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records[{name, type}].push_back(std::move(data));
    }

    void FloodQueriesFor(const std::string& name, uint16_t type)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_floodName = name;
        m_floodType = type;
    }

    // Queries for the flooded question from a socket not seen asking before:
    // each wait of the browser for the answers asks from a socket of its own.
    uint64_t FloodedAsks() const { return m_floodedAsks.load(); }
    // Neither running nor stopped by the test: still flooding.
    bool Flooding() const { return m_flood.Running(); }
    uint64_t Flooded() const { return m_flood.Sent(); }
    // Answers the flooded question again (with silence) and ends the flood.
    void EndFlood()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_floodName.clear();
        m_flood.Stop();
    }

private:
    // An answer to a question nobody asked: 80 address records.
    static std::vector<uint8_t> FloodAnswer()
    {
        return dnssd_support::AddressResponse(0, dnssd_support::Question("nobody.site.test.", kDNSServiceType_A), 80);
    }

    void Serve()
    {
        while (m_running) {
            std::vector<uint8_t> query;
            std::string source;
            uint16_t port = 0;
            if (!m_socket.Receive(query, 100ms, &source, &port))
                continue;
            std::string name;
            uint16_t type = 0;
            size_t end = 0;
            if (query.size() < 12 || !dnssd_support::ReadQuestion(query, name, type, end))
                continue;
            std::vector<std::vector<uint8_t>> records;
            bool known = false;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (name == m_floodName && type == m_floodType) {
                    if (port != m_lastFloodedPort) {
                        m_lastFloodedPort = port;
                        ++m_floodedAsks;
                    }
                    uint32_t loopback = htonl(INADDR_LOOPBACK);
                    if (m_flood.Running()) {
                        m_flood.Aim(loopback, port);
                    } else {
                        m_flood.Start(loopback, port);
                    }
                    continue;
                }
                const auto found = m_records.find({name, type});
                if (found != m_records.end())
                    records = found->second;
                known = std::any_of(m_records.begin(), m_records.end(),
                                    [&name](const auto& entry) { return entry.first.first == name; });
            }
            const uint16_t id = static_cast<uint16_t>((query[0] << 8) | query[1]);
            const std::vector<uint8_t> question(query.begin() + 12, query.begin() + static_cast<std::ptrdiff_t>(end));
            const std::vector<uint8_t> answer =
                dnssd_support::Response(id, question, type, records, 60, known ? 0x00 : 0x03);  // else NXDOMAIN
            m_socket.SendTo(answer, source, port);
        }
    }

    dnssd_support::UdpSocket m_socket;
    datagram_flood::DatagramFlood m_flood;
    std::thread m_thread;
    std::atomic<bool> m_running{true};
    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, uint16_t>, std::vector<std::vector<uint8_t>>> m_records;
    std::string m_floodName;
    uint16_t m_floodType = 0;
    uint16_t m_lastFloodedPort = 0;
    std::atomic<uint64_t> m_floodedAsks{0};
};

class VelinBrowserFloodTest : public ruvi_test::NetnsTest
{
protected:
    void SetUp() override
    {
        NetnsTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(SetNameServers({"127.0.0.1"}));
        ZeroConfSetUnicastPollInterval(200);
        ZeroConfSetUnicastQueryTimeout(300);
        ASSERT_TRUE(helper.Start());
        // Made in the namespace: its socket takes the name server's port there.
        server = std::make_unique<StandInNameServer>();
        server->Add("_ruvisvc._tcp.site.test.", kDNSServiceType_PTR, WireName(kInstance));
        server->Add(kInstance, kDNSServiceType_SRV, Srv(65000, "box7.site.test."));
        server->Add(kInstance, kDNSServiceType_TXT, Txt("txtvers=1"));
        server->Add("box7.site.test.", kDNSServiceType_A, {10, 0, 0, 7});
        server->Add("site._velindomain._udp.parent.tamor.velin.", kDNSServiceType_SRV,
                   Srv(helper.Port(), "helper.site.test."));
        server->Add("site._velindomain._udp.parent.tamor.velin.", kDNSServiceType_TXT, Txt("ip=127.0.0.1"));
        server->Add("helper.site.test.", kDNSServiceType_A, {127, 0, 0, 1});
        ASSERT_TRUE(server->Start());
    }

    void TearDown() override
    {
        browser.Terminate(false);
        server.reset();
        helper.Stop();
        ZeroConfSetUnicastPollInterval(10000);
        ZeroConfSetUnicastQueryTimeout(2000);
        NetnsTest::TearDown();
    }

    bool Resolved() const
    {
        for (const dnssd_support::BrowseReport& report : reply.Reports())
            if (report.added && report.address == "10.0.0.7")
                return true;
        return false;
    }

    dnssd_support::ManualTicks ticks;
    dnssd_support::TickScope scope{ticks};
    dnssd_support::HostInterfaces host;
    reconfirm_test::FakeDnsServerHelper helper;
    std::unique_ptr<StandInNameServer> server;
    dnssd_support::RecordingBrowseReply reply;
    Browser browser{0};
};

TEST_F(VelinBrowserFloodTest, AFloodedReconfirmationQueryKeepsTheLinkToTheHelperAlive)
{
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, kType, kDomain, true, reply));
    ASSERT_TRUE(ruvi_test::WaitFor([&] { return Resolved(); }, 30s)) << ::testing::PrintToString(host.Lines());
    ASSERT_TRUE(ruvi_test::WaitFor([&] { return browser.GetDnsServerState() == Browser::kDnsServerConnected; }, 30s))
        << ::testing::PrintToString(host.Lines());

    server->FloodQueriesFor(kInstance, kDNSServiceType_SRV);
    ASSERT_TRUE(browser.ReconfirmService("box7"));
    ASSERT_TRUE(ruvi_test::WaitFor([&] { return server->Flooded() > 10000; }, 30s));

    // The move is made as a wait for the answers begins, and lands once the
    // pass of that wait is over. That wait ends on time; the move has then
    // aged the reconfirmation, so the next pass starts it over without
    // another wait and serves the link after its own wait for input. The
    // keep-alive follows that one flooded wait, within the bound: the two
    // waits and less than half an answer wait's worth of work, which a
    // longer wait or a second one misses.
    const std::chrono::milliseconds promise(Browser::kAnswerWaitMs + Browser::kPassWaitMs +
                                            Browser::kAnswerWaitMs / 2);
    const uint64_t asked = server->FloodedAsks();
    ASSERT_TRUE(ruvi_test::WaitFor([&] { return server->FloodedAsks() > asked; }));
    const int before = helper.KeepAlives();
    const int waitsBefore = host.Count(kFloodedWaitEnded);
    const auto moved = std::chrono::steady_clock::now();
    ticks.Advance(Browser::kKeepAliveIntervalMs);
    const auto sinceMove = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - moved);
    };
    // The promise is the point of the check: a Deadline keeps it as it is.
    const bool kept =
        ruvi_test::WaitFor([&] { return helper.KeepAlives() > before; }, ruvi_test::Deadline(promise - sinceMove()));
    const auto took = sinceMove();
    const int waits = host.Count(kFloodedWaitEnded) - waitsBefore;
    const bool during = server->Flooding();
    server->EndFlood();
    EXPECT_TRUE(kept) << "no keep-alive within " << promise.count() << " ms of the move\n"
                      << ::testing::PrintToString(host.Lines());
    EXPECT_LE(waits, 1) << "the keep-alive followed " << waits << " flooded waits, after " << took.count() << " ms";
    EXPECT_TRUE(during) << "the keep-alive went out only once the flood was over, after " << server->Flooded()
                        << " datagrams";
    EXPECT_EQ(Browser::kDnsServerConnected, browser.GetDnsServerState());
}

}  // namespace

}  // namespace velin_browser_flood_test
