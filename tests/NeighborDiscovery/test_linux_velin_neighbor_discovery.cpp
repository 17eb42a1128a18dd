// The neighbour discovery object against real lldpd daemons: two in two
// network namespaces joined by a veth pair.
#include <net/if.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "LinuxVelinNeighborDiscovery.h"
#include "lldpd_pair.h"
#include "neighbor_discovery_support.h"
#include "netns_fixture.h"

namespace {

using nd_test::Bytes;
using namespace std::chrono_literals;

LinuxVelinNeighborDiscoverySettings SettingsFor(const std::string& socketPath)
{
    LinuxVelinNeighborDiscoverySettings settings;
    settings.socketPath = socketPath;
    settings.requestTimeoutMs = 3000;
    settings.reconnectIntervalMs = 100;
    return settings;
}

// lldpd and the watch connection come up slowly on a loaded 32-bit sanitizer
// run, and two lldpd exchange frames late when the machine is busy: every wait
// on them is sized for that, since a met condition ends the wait at once.
constexpr auto kLldpdAnswerWait = 60s;

class NeighborDiscoveryTest : public ruvi_test::NetnsTest
{
protected:
    // Collects the platform events posted until one matches.
    bool WaitForEvent(int32_t id, const std::vector<uint8_t>& head, std::chrono::milliseconds limit = kLldpdAnswerWait)
    {
        return ruvi_test::WaitFor(
            [&] {
                for (nd_test::PlatformEvent& event : nd_test::DrainEvents())
                    m_events.push_back(std::move(event));
                for (size_t i = m_seen; i < m_events.size(); ++i) {
                    if (m_events[i].id == id && nd_test::StartsWith(m_events[i].payload, head)) {
                        m_seen = i + 1;
                        return true;
                    }
                }
                return false;
            },
            limit);
    }

    std::string Describe() const
    {
        std::string text;
        for (const nd_test::PlatformEvent& event : m_events) {
            text += "event " + std::to_string(event.id) + ":";
            for (size_t i = 0; i < 8; ++i)
                text += " " + std::to_string(event.payload[i]);
            text += "\n";
        }
        return text;
    }

    static std::string NearPortId(const LinuxVelinNeighborDiscovery& discovery)
    {
        std::vector<LocalPort> ports;
        discovery.GetLocalPorts(ports);
        for (const LocalPort& port : ports)
            if (port.portDescription == "lv0")
                return port.portId;
        return "";
    }

    static std::string NeighbourName(const LinuxVelinNeighborDiscovery& discovery, const std::string& portId)
    {
        std::vector<RemotePort> remote;
        if (!discovery.GetRemotePortsForLocal(portId, remote) || remote.size() != 1)
            return "";
        return remote[0].systemName;
    }

    struct Counters
    {
        uint32_t transmitted = 0, received = 0, discarded = 0, unrecognized = 0, agedOut = 0, inserted = 0,
                 deleted = 0;
    };

    static bool ReadCounters(const LinuxVelinNeighborDiscovery& discovery, Counters& c)
    {
        return discovery.GetStatistics(c.transmitted, c.received, c.discarded, c.unrecognized, c.agedOut,
                                       c.inserted, c.deleted);
    }

    size_t CountEvents(int32_t id, const std::vector<uint8_t>& head)
    {
        for (nd_test::PlatformEvent& event : nd_test::DrainEvents())
            m_events.push_back(std::move(event));
        size_t count = 0;
        for (const nd_test::PlatformEvent& event : m_events)
            count += event.id == id && nd_test::StartsWith(event.payload, head) ? 1 : 0;
        return count;
    }

    static bool HasIdentity(const LinuxVelinNeighborDiscovery& discovery)
    {
        std::string name;
        return discovery.GetSystemName(name) && name == "stage-left";
    }

    // The start most tests share: both lldpd up, "peer-one" far, and the
    // object watching the near one until it has pushed the device identity.
    // The caller makes the object before the daemons start, which is the same
    // as after: it does nothing until Initialize. Fatal failures end the
    // calling test through ASSERT_NO_FATAL_FAILURE.
    static void StartWatching(ruvi_test::LldpdPair& pair, LinuxVelinNeighborDiscovery& discovery)
    {
        ASSERT_TRUE(pair.Start("peer-one"));
        ASSERT_TRUE(discovery.Initialize());
        ASSERT_TRUE(ruvi_test::WaitFor([&] { return HasIdentity(discovery); }, kLldpdAnswerWait)) << pair.Report();
    }

    // StartWatching, then until the far lldpd is seen on lv0, whose port id
    // comes back in portId.
    static void StartWithNeighbour(ruvi_test::LldpdPair& pair, LinuxVelinNeighborDiscovery& discovery,
                                   std::string& portId)
    {
        ASSERT_NO_FATAL_FAILURE(StartWatching(pair, discovery));
        // The port's id is read again on every look: a freshly started lldpd
        // may still change how it names the port.
        ASSERT_TRUE(ruvi_test::WaitFor(
            [&] {
                portId = NearPortId(discovery);
                return NeighbourName(discovery, portId) == "peer-one";
            },
            kLldpdAnswerWait))
            << "port " << portId << ", neighbour " << NeighbourName(discovery, portId) << "\n"
            << pair.Report();
    }

    nd_test::OcfHostScope host;
    std::vector<nd_test::PlatformEvent> m_events;
    size_t m_seen = 0;
};


TEST_F(NeighborDiscoveryTest, WithoutLldpdQueriesFailAndTheThreadKeepsTrying)
{
    nd_test::WarmUpThreads();
    const size_t threadsBefore = nd_test::ThreadCount();
    LinuxVelinNeighborDiscovery discovery(SettingsFor("/tmp/ruvi-no-such-lldpd.sock"));
    auto protocol = static_cast<NeighborDiscoveryProtocolType>(7);
    EXPECT_TRUE(discovery.GetEnabledProtocol(protocol));
    EXPECT_EQ(protocol, 7) << "left as it was before Initialize";

    ASSERT_TRUE(discovery.Initialize());
    EXPECT_TRUE(discovery.Initialize());
    EXPECT_TRUE(discovery.GetEnabledProtocol(protocol));
    EXPECT_EQ(protocol, kNeighborDiscoveryProtocolLLDP);

    std::vector<RemotePort> remote(2);
    EXPECT_FALSE(discovery.GetRemotePortsForLocal("lv0", remote));
    EXPECT_TRUE(remote.empty());
    std::vector<LocalPort> ports;
    EXPECT_FALSE(discovery.GetLocalPorts(ports));
    uint32_t counters[7] = {1, 1, 1, 1, 1, 1, 1};
    EXPECT_FALSE(discovery.GetStatistics(counters[0], counters[1], counters[2], counters[3], counters[4],
                                         counters[5], counters[6]));
    for (uint32_t counter : counters)
        EXPECT_EQ(counter, 0u);
    EXPECT_EQ(host.Count("Error:./NeighborDiscovery/LinuxVelinNeighborDiscovery"), 2u);
    EXPECT_EQ(host.Count("No connection to LLDP daemon available"), 2u);
    std::string name = "kept";
    EXPECT_FALSE(discovery.GetSystemName(name));
    bool overflow = true;
    EXPECT_TRUE(discovery.GetIsOverflow(overflow));
    EXPECT_FALSE(overflow);

    discovery.Terminate();
    EXPECT_TRUE(nd_test::ThreadCountBecomes(threadsBefore)) << nd_test::ThreadCount();
    protocol = static_cast<NeighborDiscoveryProtocolType>(7);
    EXPECT_TRUE(discovery.GetEnabledProtocol(protocol));
    EXPECT_EQ(protocol, 7) << "a terminated object no longer reports LLDP";
    // A second life starts a thread again.
    ASSERT_TRUE(discovery.Initialize());
    EXPECT_TRUE(nd_test::ThreadCountBecomes(threadsBefore + 1)) << nd_test::ThreadCount();
    discovery.Terminate();
    EXPECT_TRUE(nd_test::ThreadCountBecomes(threadsBefore)) << nd_test::ThreadCount();
}

TEST_F(NeighborDiscoveryTest, ReadsItsPortsTheNeighbourAndPushesTheDeviceIdentity)
{
    ruvi_test::LldpdPair pair;
    LinuxVelinNeighborDiscovery discovery(SettingsFor(pair.NearSocket()));
    ASSERT_NO_FATAL_FAILURE(StartWatching(pair, discovery));

    std::string description;
    ASSERT_TRUE(discovery.GetSystemDescription(description));
    EXPECT_EQ(description, "A B 1.0");
    NeighborDiscoveryChassisIdSubType chassisType{};
    std::string chassisId;
    ASSERT_TRUE(discovery.GetChassisID(chassisType, chassisId));
    EXPECT_EQ(chassisType, kChassisIdMacAddress);
    EXPECT_EQ(chassisId.size(), 17u) << chassisId;

    std::vector<LocalPort> ports;
    ASSERT_TRUE(discovery.GetLocalPorts(ports));
    ASSERT_TRUE(discovery.GetLocalPorts(ports));
    ASSERT_EQ(ports.size(), 2u) << "appended twice";
    EXPECT_EQ(ports[0].portDescription, "lv0");
    EXPECT_EQ(ports[0].index, InterfaceIndex("lv0") & 0xFF);
    EXPECT_EQ(ports[0].portIdSubType, kPortIdMacAddress);
    EXPECT_EQ(ports[0].portId.size(), 17u) << ports[0].portId;
    EXPECT_EQ(ports[1].portId, ports[0].portId);

    const std::string portId = ports[0].portId;
    ASSERT_TRUE(ruvi_test::WaitFor([&] { return NeighbourName(discovery, portId) == "peer-one"; }, kLldpdAnswerWait))
        << pair.Report();
    std::vector<RemotePort> remote;
    ASSERT_TRUE(discovery.GetRemotePortsForLocal(portId, remote));
    ASSERT_EQ(remote.size(), 1u);
    EXPECT_EQ(remote[0].protocol, 1);
    EXPECT_EQ(remote[0].chassisIdSubType, kChassisIdMacAddress);
    EXPECT_EQ(remote[0].portIdSubType, kPortIdMacAddress);
    EXPECT_EQ(remote[0].portId.size(), 17u);
    EXPECT_NE(remote[0].portId, portId);
    EXPECT_FALSE(remote[0].systemDescription.empty());
    EXPECT_EQ(remote[0].managementAddress, "10.77.0.2");
    EXPECT_GE(remote[0].age, 0);
    EXPECT_LT(remote[0].age, 60);

    EXPECT_TRUE(discovery.GetRemotePortsForLocal("no-such-port", remote));
    EXPECT_TRUE(remote.empty());

    uint32_t tx = 0, rx = 0, discarded = 0, unrecognized = 0, agedOut = 0, inserted = 0, deleted = 0;
    ASSERT_TRUE(ruvi_test::WaitFor(
        [&] {
            return discovery.GetStatistics(tx, rx, discarded, unrecognized, agedOut, inserted, deleted) && tx > 0 &&
                   rx > 0 && inserted > 0;
        },
        kLldpdAnswerWait));
    EXPECT_EQ(deleted, 0u);
    discovery.Terminate();
}

// lldpd takes a configuration change as a whole copy of its configuration. A
// copy read while it is paused (as it starts, until its own configuration run
// resumes it) would pause it again and undo that run: the device's name and
// description wait until lldpd runs.
TEST_F(NeighborDiscoveryTest, TheIdentityWaitsForAPausedLldpdAndLeavesItRunning)
{
    constexpr const char* kPaused = "The LLDP daemon is paused";
    ruvi_test::LldpdPair pair;
    LinuxVelinNeighborDiscovery discovery(SettingsFor(pair.NearSocket()));
    ASSERT_TRUE(pair.Start("peer-one"));
    ASSERT_TRUE(pair.Lldpcli("near", {"pause"}));
    ASSERT_TRUE(discovery.Initialize());
    ASSERT_TRUE(ruvi_test::WaitFor([&] { return host.Count(kPaused) == 1; }, kLldpdAnswerWait)) << pair.Report();
    // A setting made meanwhile, which a push of a stale copy would undo.
    ASSERT_TRUE(pair.Lldpcli("near", {"configure", "lldp", "tx-hold", "29"}));
    std::string name;
    ASSERT_TRUE(discovery.GetSystemName(name));
    EXPECT_NE(name, "stage-left");

    ASSERT_TRUE(pair.Lldpcli("near", {"resume"}));
    ASSERT_TRUE(ruvi_test::WaitFor([&] { return HasIdentity(discovery); }, kLldpdAnswerWait)) << pair.Report();
    EXPECT_NE(pair.LldpcliOutput("near", "-f keyvalue show configuration").find("tx-hold=29"), std::string::npos)
        << pair.Report();
    // lldpd runs: the far side hears the device under its name.
    EXPECT_TRUE(ruvi_test::WaitFor(
        [&] {
            return pair.LldpcliOutput("far", "-f keyvalue show neighbors").find("chassis.name=stage-left") !=
                   std::string::npos;
        },
        kLldpdAnswerWait))
        << pair.Report();
    EXPECT_EQ(host.Count(kPaused), 1u) << "said once while the push waits";
    discovery.Terminate();
}

TEST_F(NeighborDiscoveryTest, NeighbourChangesArriveAsPlatformEvents)
{
    ruvi_test::LldpdPair pair;
    LinuxVelinNeighborDiscovery discovery(SettingsFor(pair.NearSocket()));
    std::string portId;
    ASSERT_NO_FATAL_FAILURE(StartWithNeighbour(pair, discovery, portId));

    // The far lldpd restarted under another name.
    ASSERT_TRUE(pair.StopFar());
    EXPECT_TRUE(WaitForEvent(10, Bytes({3, 5, 0}, "lv0"))) << Describe() << pair.Report();
    ASSERT_TRUE(pair.StartFar("peer-two"));
    EXPECT_TRUE(WaitForEvent(10, Bytes({1, 5, 0}, "lv0"))) << Describe() << pair.Report();
    EXPECT_TRUE(ruvi_test::WaitFor([&] { return NeighbourName(discovery, portId) == "peer-two"; }, kLldpdAnswerWait))
        << pair.Report();

    // Link down and up.
    ASSERT_TRUE(SetLink("lv0", false));
    EXPECT_TRUE(WaitForEvent(10, Bytes({3, 5, 0}, "lv0"))) << Describe() << pair.Report();
    ASSERT_TRUE(SetLink("lv0", true));
    EXPECT_TRUE(WaitForEvent(10, Bytes({1, 5, 0}, "lv0"))) << Describe() << pair.Report();
    discovery.Terminate();
}

// Debian's lldpd never notifies a local port coming or going: the watch
// finds it in lldpd's interface list.
TEST_F(NeighborDiscoveryTest, AnInterfaceAddedToAndRemovedFromTheNearLldpdPostsLocalPortEvents)
{
    ruvi_test::LldpdPair pair;
    LinuxVelinNeighborDiscovery discovery(SettingsFor(pair.NearSocket()));
    std::string portId;
    ASSERT_NO_FATAL_FAILURE(StartWithNeighbour(pair, discovery, portId));
    EXPECT_EQ(CountEvents(9, {}), 0u) << "the ports lldpd had at the start are no news\n" << Describe() << pair.Report();

    ASSERT_TRUE(pair.AddSecondLink());
    EXPECT_TRUE(WaitForEvent(9, Bytes({5, 1}, "lv2"))) << Describe() << pair.Report();
    ASSERT_TRUE(ruvi_test::RunProgram({"ip", "link", "del", "lv2"}));
    EXPECT_TRUE(WaitForEvent(9, Bytes({5, 0}, "lv2"))) << Describe() << pair.Report();

    // Once each, and nothing about the far end, which is the far lldpd's port.
    EXPECT_EQ(CountEvents(9, Bytes({5, 1}, "lv2")), 1u) << Describe() << pair.Report();
    EXPECT_EQ(CountEvents(9, Bytes({5, 0}, "lv2")), 1u) << Describe() << pair.Report();
    EXPECT_EQ(CountEvents(9, {}), 2u) << Describe() << pair.Report();
    discovery.Terminate();
}

// A neighbour heard on a port the watch has not seen in lldpd's interface
// list yet: the port's arrival is posted first. The list is looked at only
// twice a minute here, so only the neighbour's notification can bring the
// port's news in time.
TEST_F(NeighborDiscoveryTest, APortIsPostedBeforeTheFirstNeighbourHeardOnIt)
{
    ruvi_test::LldpdPair pair;
    LinuxVelinNeighborDiscoverySettings settings = SettingsFor(pair.NearSocket());
    settings.reconnectIntervalMs = 30000;
    LinuxVelinNeighborDiscovery discovery(settings);
    std::string portId;
    ASSERT_NO_FATAL_FAILURE(StartWithNeighbour(pair, discovery, portId));

    ASSERT_TRUE(pair.AddSecondLink());
    ASSERT_TRUE(WaitForEvent(10, Bytes({1, 5, 0}, "lv2"))) << Describe() << pair.Report();
    const auto isPort = [](const nd_test::PlatformEvent& e) {
        return e.id == 9 && nd_test::StartsWith(e.payload, Bytes({5, 1}, "lv2"));
    };
    const auto port = std::find_if(m_events.begin(), m_events.end(), isPort);
    ASSERT_NE(port, m_events.end()) << Describe() << pair.Report();
    const auto neighbour = m_events.begin() + static_cast<std::ptrdiff_t>(m_seen) - 1;
    EXPECT_LT(port, neighbour) << "the port came after its first neighbour\n" << Describe();
    EXPECT_EQ(std::count_if(m_events.begin(), m_events.end(), isPort), 1) << Describe();
    discovery.Terminate();
}

TEST_F(NeighborDiscoveryTest, StatisticsAreTheSumsOverEveryLocalPort)
{
    ruvi_test::LldpdPair pair;
    LinuxVelinNeighborDiscovery discovery(SettingsFor(pair.NearSocket()));
    std::string portId;
    ASSERT_NO_FATAL_FAILURE(StartWithNeighbour(pair, discovery, portId));
    Counters one;
    ASSERT_TRUE(ReadCounters(discovery, one));
    ASSERT_GT(one.inserted, 0u);

    // The far lldpd seen on a second port: one more insertion, on lv2 alone.
    ASSERT_TRUE(pair.AddSecondLink());
    ASSERT_TRUE(WaitForEvent(10, Bytes({1, 5, 0}, "lv2"))) << Describe() << pair.Report();
    // On a busy machine lldpd's frames can come later than their 4 s time to
    // live: a neighbour then ages out and is inserted again, one of each on
    // the same port. Insertions less age-outs stay the same through that.
    const auto standing = [](const Counters& c) { return static_cast<int64_t>(c.inserted) - c.agedOut; };
    Counters two;
    EXPECT_TRUE(ruvi_test::WaitFor(
        [&] { return ReadCounters(discovery, two) && standing(two) == standing(one) + 1; }, kLldpdAnswerWait))
        << two.inserted << " inserted, " << two.agedOut << " aged out";
    EXPECT_EQ(two.deleted, one.deleted);
    EXPECT_GT(two.transmitted, one.transmitted);
    EXPECT_GT(two.received, one.received);

    // Without lv2 its counters leave the sums again.
    ASSERT_TRUE(ruvi_test::RunProgram({"ip", "link", "del", "lv2"}));
    Counters after;
    EXPECT_TRUE(ruvi_test::WaitFor(
        [&] { return ReadCounters(discovery, after) && standing(after) == standing(one); }, kLldpdAnswerWait))
        << after.inserted << " inserted, " << after.agedOut << " aged out";
    discovery.Terminate();
}

TEST_F(NeighborDiscoveryTest, AfterLldpdRestartsTheWatchAndTheIdentityComeBack)
{
    ruvi_test::LldpdPair pair;
    LinuxVelinNeighborDiscovery discovery(SettingsFor(pair.NearSocket()));
    ASSERT_NO_FATAL_FAILURE(StartWatching(pair, discovery));

    ASSERT_TRUE(pair.StopNear());
    EXPECT_TRUE(ruvi_test::WaitFor([&] { return !discovery.IsWatching(); }));
    std::vector<LocalPort> ports;
    EXPECT_FALSE(discovery.GetLocalPorts(ports));
    ASSERT_TRUE(pair.StartNear());
    EXPECT_TRUE(ruvi_test::WaitFor([&] { return discovery.IsWatching(); }, kLldpdAnswerWait)) << pair.Report();
    // The new lldpd knows nothing of the device until it is told again.
    EXPECT_TRUE(ruvi_test::WaitFor([&] { return HasIdentity(discovery); }, kLldpdAnswerWait)) << pair.Report();
    std::string portId;
    ASSERT_TRUE(ruvi_test::WaitFor(
        [&] {
            portId = NearPortId(discovery);
            return NeighbourName(discovery, portId) == "peer-one";
        },
        kLldpdAnswerWait));

    ASSERT_TRUE(pair.StopFar());
    EXPECT_TRUE(WaitForEvent(10, Bytes({3, 5, 0}, "lv0"))) << Describe() << pair.Report();
    ASSERT_TRUE(pair.StartFar("peer-three"));
    EXPECT_TRUE(WaitForEvent(10, Bytes({1, 5, 0}, "lv0"))) << Describe() << pair.Report();
    discovery.Terminate();
}

}  // namespace
