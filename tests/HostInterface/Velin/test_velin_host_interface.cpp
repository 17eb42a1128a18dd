// The Velin host interface: which objects its factories give it, what
// Initialize and Terminate do with them and with the event ids, the
// provisioned factory key, and a whole start and stop with lldpd and a
// browsing service browser that leaves no thread behind.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "LinuxVelinNeighborDiscovery.h"
#include "OcfHostInterfaceEventHelper.h"
#include "OcfHostInterfaceEvents.h"
#include "VelinHostInterface.h"
#include "ZeroConf/dnssd_service_support.h"
#include "child_lifetime.h"
#include "lldpd_pair.h"
#include "netns_fixture.h"
#include "thread_count.h"
#include "velin_host_support.h"
#include "zeroconf_fake.h"

namespace velin_host_interface_test {

namespace {

using namespace std::chrono_literals;

using thread_count::ThreadCount;
using thread_count::ThreadCountBecomes;
using thread_count::WarmUpThreads;

// Drives the VelinHostInterface singleton through Initialize, Run and Terminate with a factory
// whose products can be told to fail, and reads the outcome from call counters and from which
// event ids are still free. FakeRuvi and FakeNetwork write into a Calls owned by DeviceFactory, so
// the counts remain after the interface has deleted the objects. A second group writes key files
// and checks which ones ReadFactoryDefaultPsk accepts. The last test runs the Linux objects
// against a pair of lldpd daemons and compares thread counts before and after. The singleton and
// the key file path are process-wide, so the tests put them back.
struct Calls
{
    int ruviInitialize = 0;
    int ruviRun = 0;
    int ruviDeleted = 0;
    int networkInitialize = 0;
    int networkTerminate = 0;
    int zervaNodesAsked = 0;
    int browsersMade = 0;
};

// Counts what the interface does with its routing bridge; the destructor count shows that the
// interface deletes it. The configuration calls return false and leave their output arguments
// alone.
class FakeRuvi : public IVelinRuvi
{
public:
    FakeRuvi(Calls& calls, bool initializes) : m_calls(calls), m_initializes(initializes) {}
    ~FakeRuvi() override { ++m_calls.ruviDeleted; }
    bool Initialize() override
    {
        ++m_calls.ruviInitialize;
        return m_initializes;
    }
    void Run() override { ++m_calls.ruviRun; }
    bool EnableControlSecurity() override { return false; }
    bool DisableControlSecurity() override { return false; }
    bool GetGeneralConfiguration(RuviDeviceType&, std::string&, std::string&, std::string&, std::string&,
                                 std::string&, std::string&, std::string&) override
    {
        return false;
    }
    bool ConfigureGeneral(RuviDeviceType, const std::string&, const std::string&, const std::string&,
                          const std::string&, const std::string&, const std::string&, const std::string&) override
    {
        return false;
    }
    bool GetDhcpConfiguration(bool&, std::string&, std::string&) override { return false; }
    bool ConfigureDhcp(bool, const std::string&, const std::string&, const std::string&, const std::string&,
                       const std::string&, const std::string&, const std::string&) override
    {
        return false;
    }
    bool GetIgmpConfiguration(bool&, uint16_t&, uint16_t&) override { return false; }
    bool ConfigureIgmp(bool, uint16_t, uint16_t) override { return false; }
    bool GetUnicastDevices(std::vector<std::string>&, std::vector<RuviRedundantUnicastDevice>&) override
    {
        return false;
    }
    bool GetDnsConfiguration(std::string&, std::string&, std::string&) override { return false; }
    bool ConfigureDns(bool, const std::string&, const std::string&, const std::string&, const std::string&,
                      const std::string&) override
    {
        return false;
    }
    bool GetSubdomainList(std::vector<SubdomainItem>&) override { return false; }
    bool GetCarpConfiguration(bool&, uint16_t&, std::string&) override { return false; }
    bool ConfigureCarp(bool, uint16_t, const std::string&) override { return false; }
    bool GetStatistics(uint32_t&, uint16_t&, int16_t&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, uint32_t&,
                       uint32_t&, uint32_t&, bool&) override
    {
        return false;
    }
    bool ResetToDefault() override { return false; }
    bool GetDiagnosticsViewEnabled(bool&) override { return false; }
    bool ConfigureDiagnosticsView(bool, const std::string&, const std::string&) override { return false; }

private:
    Calls& m_calls;
    bool m_initializes;
};

// Stands in for the network object. Initialize returns what the test chose, and Terminate is
// counted even if Initialize failed.
class FakeNetwork : public IVelinOcp1Network
{
public:
    FakeNetwork(Calls& calls, bool initializes) : m_calls(calls), m_initializes(initializes) {}
    void LogInternal(uint8_t, const std::string&) override {}
    bool Initialize() override
    {
        ++m_calls.networkInitialize;
        return m_initializes;
    }
    void Terminate() override { ++m_calls.networkTerminate; }
    bool ConfigureIpLogging(SocketNetworkProtocolType, const std::string&, uint16_t) override { return false; }
    bool GetCurrentDeviceType(DeviceType&) override { return false; }
    bool SetCurrentDeviceType(DeviceType) override { return false; }
    bool GetAvailableDeviceTypes(std::vector<DeviceType>&) override { return false; }

private:
    Calls& m_calls;
    bool m_initializes;
};

// The device's factory: the Linux objects, a routing bridge, and products
// that the test can make fail.
class DeviceFactory : public VelinHostInterfaceLinuxFactory
{
public:
    // None gives no bridge at all, while Failing gives an object whose Initialize returns false.
    // The two take different paths: without a bridge Initialize can still succeed, with a failing
    // one it cannot.
    enum class Ruvi { None, Working, Failing };

    // Records the index passed to Initialize. The factory methods are const, which is why the
    // counters and this index are mutable.
    IVelinRuvi* CreateRuviObject(uint32_t interfaceIndex) const override
    {
        lastInterfaceIndex = interfaceIndex;
        return ruvi == Ruvi::None ? nullptr : new FakeRuvi(calls, ruvi == Ruvi::Working);
    }
    IVelinOcp1Network* CreateOcp1NetworkObject() const override
    {
        // The lifecycle test sets this to run the Linux network object; the others use the fake so
        // that they can choose its result.
        if (realNetwork)
            return VelinHostInterfaceLinuxFactory::CreateOcp1NetworkObject();
        return new FakeNetwork(calls, networkInitializes);
    }
    // Returning null plays a factory that cannot make the object, and the counter tells how often
    // the interface kept asking.
    IVelinZervaNode* CreateZervaNode() const override
    {
        ++calls.zervaNodesAsked;
        return nullptr;
    }
    IOcp1ServiceBrowser* CreateServiceBrowser() const override
    {
        ++calls.browsersMade;
        return VelinHostInterfaceLinuxFactory::CreateServiceBrowser();
    }
    // An empty socket path selects the Linux factory's own object. With a path, the object talks
    // to the daemon the test started.
    IVelinNeighborDiscovery* CreateNeighborDiscoveryObject() const override
    {
        return lldpdSocket.empty() ? VelinHostInterfaceLinuxFactory::CreateNeighborDiscoveryObject()
                                   : new LinuxVelinNeighborDiscovery(settings());
    }

    LinuxVelinNeighborDiscoverySettings settings() const
    {
        LinuxVelinNeighborDiscoverySettings s;
        s.socketPath = lldpdSocket;
        s.requestTimeoutMs = 3000;
        // A short interval, so that a lost or late connection to the daemon is retried well within
        // the test's waits.
        s.reconnectIntervalMs = 100;
        return s;
    }

    Ruvi ruvi = Ruvi::None;
    bool networkInitializes = true;
    bool realNetwork = false;
    std::string lldpdSocket;
    mutable Calls calls;
    mutable uint32_t lastInterfaceIndex = 0;
};

// A delegate that does nothing, for probing ids in FreeIds.
class NullDelegate : public OcfHostInterfaceEventHelper::IEventHandler
{
public:
    void HandleEvent(int32_t, const uint8_t*) override {}
};

// Which of the ids can another delegate still take.
std::vector<int> FreeIds(const std::vector<int>& ids)
{
    std::vector<int> free;
    NullDelegate other;
    for (int id : ids) {
        // Registration is refused while another delegate holds the id. A successful one is undone
        // at once, so probing leaves the registrations as they were: with only 9 to 11 taken,
        // asking about 2 and 9 returns 2.
        if (OcfHostInterfaceEventHelper::RegisterEventHandler(id, other)) {
            free.push_back(id);
            OcfHostInterfaceEventHelper::UnregisterEventHandler(id, other);
        }
    }
    return free;
}

class VelinHostInterfaceTest : public ::testing::Test
{
protected:
    // Runs after every test, also after those that terminated the interface themselves, so
    // Terminate has to bear being called twice. It comes before the members are destroyed, while
    // the factory's counters, which the fakes refer to, still exist.
    void TearDown() override
    {
        VelinHostInterface::GetInstance()->Terminate();
        VelinHostInterface::FreeInstance();
    }

    VelinHostInterface& velin = *VelinHostInterface::GetInstance();
    dnssd_support::HostInterfaces host;
    DeviceFactory factory;
};

TEST_F(VelinHostInterfaceTest, LinuxFactoryAloneMakesNoBridgeAndRegistersTheNeighbourIds)
{
    const VelinHostInterfaceLinuxFactory linux;
    ASSERT_TRUE(velin.Initialize(linux, 3, 0));
    EXPECT_EQ(velin.GetRuviObject(), nullptr);
    EXPECT_EQ(velin.GetBridgeObject(), nullptr);
    ASSERT_NE(velin.GetOcp1NetworkObject(), nullptr);
    ASSERT_NE(velin.GetNeighborDiscoveryObject(), nullptr);
    EXPECT_EQ(velin.GetNeighborDiscoveryObject(), velin.GetNeighborDiscoveryObject()) << "made once and kept";
    // The neighbour ids are taken even without a bridge, but the six routing ids stay free because
    // there is no routing object to serve.
    EXPECT_EQ(FreeIds({9, 10, 11}), std::vector<int>{});
    EXPECT_EQ(FreeIds({2, 3, 4, 5, 6, 7}).size(), 6u);

    velin.Terminate();
    EXPECT_EQ(FreeIds({9, 10, 11}).size(), 3u);
    EXPECT_EQ(velin.GetOcp1NetworkObject(), nullptr) << "no factory after Terminate";
}

// The failure must leave no event id registered. The network object is still held after the failed
// Initialize, which is why the Terminate that follows reaches it once.
TEST_F(VelinHostInterfaceTest, FailingNetworkObjectFailsInitialize)
{
    factory.networkInitializes = false;
    EXPECT_FALSE(velin.Initialize(factory, 3, 0));
    EXPECT_EQ(factory.calls.networkInitialize, 1);
    EXPECT_EQ(FreeIds({9, 10, 11}).size(), 3u);
    velin.Terminate();
    EXPECT_EQ(factory.calls.networkTerminate, 1);
}

// Uses one singleton for a failed start and then a good one, so it also shows that Terminate
// clears enough for Initialize to work again. The counters run on across both rounds: the second
// bridge brings ruviDeleted from 1 to 2.
TEST_F(VelinHostInterfaceTest, RoutingBridgeIsInitialisedRunAndItsFailureStopsInitialize)
{
    factory.ruvi = DeviceFactory::Ruvi::Failing;
    EXPECT_FALSE(velin.Initialize(factory, 7, 0));
    EXPECT_EQ(factory.lastInterfaceIndex, 7u);
    EXPECT_EQ(factory.calls.ruviInitialize, 1);
    EXPECT_EQ(FreeIds({9, 10, 11}).size(), 3u) << "neighbour ids stay unregistered";
    EXPECT_EQ(FreeIds({2, 3, 4, 5, 6, 7}).size(), 6u);
    velin.Terminate();
    EXPECT_EQ(factory.calls.ruviDeleted, 1);

    factory.ruvi = DeviceFactory::Ruvi::Working;
    ASSERT_TRUE(velin.Initialize(factory, 7, 0));
    // An empty list means that all nine ids, six routing and three neighbour, are held.
    EXPECT_TRUE(FreeIds({2, 3, 4, 5, 6, 7, 9, 10, 11}).empty());
    velin.Run();
    velin.Run();
    EXPECT_EQ(factory.calls.ruviRun, 2);
    velin.Terminate();
    EXPECT_EQ(factory.calls.ruviDeleted, 2);
    EXPECT_EQ(FreeIds({2, 3, 4, 5, 6, 7, 9, 10, 11}).size(), 9u);
}

// Without a factory the getters have nothing to create from, so they return null, and Run has to
// cope with the missing bridge.
TEST_F(VelinHostInterfaceTest, RunBeforeInitializeDoesNothingAndGettersMakeNothing)
{
    velin.Run();
    EXPECT_EQ(velin.GetRuviObject(), nullptr);
    EXPECT_EQ(velin.GetOcp1NetworkObject(), nullptr);
    EXPECT_EQ(velin.GetNeighborDiscoveryObject(), nullptr);
    EXPECT_EQ(velin.RetrieveServiceBrowser(), nullptr);
}

TEST_F(VelinHostInterfaceTest, PoolsStopAtTheFirstObjectTheFactoryCannotMake)
{
    // Asks for two browsers and three Zerva nodes; the last argument ends up in the static flag
    // checked next. The node pool gives up after one request, yet the browser pool is still filled
    // with two.
    ASSERT_TRUE(velin.Initialize(factory, 1, 2, 3, true));
    EXPECT_TRUE(VelinHostInterface::m_bLeaveZervaEnabledWhenSecure);
    EXPECT_EQ(factory.calls.zervaNodesAsked, 1) << "no more after the first null";
    EXPECT_EQ(velin.RetrieveZervaNode(), nullptr);
    EXPECT_EQ(factory.calls.browsersMade, 2);
    IOcp1ServiceBrowser* first = velin.RetrieveServiceBrowser();
    IOcp1ServiceBrowser* second = velin.RetrieveServiceBrowser();
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    // Both browsers are handed out. An empty pool returns null and does not ask the factory for a
    // third, as the unchanged count at the end confirms.
    EXPECT_EQ(velin.RetrieveServiceBrowser(), nullptr);
    velin.ReleaseServiceBrowser(first);
    velin.ReleaseServiceBrowser(second);
    EXPECT_EQ(factory.calls.browsersMade, 2);
}

// The refusal has to come before any object is touched: the network object is initialised once,
// not twice.
TEST_F(VelinHostInterfaceTest, ASecondInitializeWithoutTerminateIsRefused)
{
    ASSERT_TRUE(velin.Initialize(factory, 1, 0));
    EXPECT_FALSE(velin.Initialize(factory, 1, 0));
    EXPECT_EQ(factory.calls.networkInitialize, 1);
}

TEST_F(VelinHostInterfaceTest, ConnectedControllerCountIsStoredForTheRegistrationThreads)
{
    VelinHostInterface::SetNumberOfConnectedControllers(3);
    EXPECT_EQ(RetrieveNumberOfConnectedControllers(), 3);
    // The count is static and outlives the test, so it goes back to zero.
    VelinHostInterface::SetNumberOfConnectedControllers(0);
    EXPECT_EQ(RetrieveNumberOfConnectedControllers(), 0);
}

// --- The provisioned factory key ------------------------------------------------

class FactoryPskTest : public ::testing::Test
{
protected:
    FactoryPskTest()
    {
        m_dir = ruvi_test::MakeTempDir("ruvi-psk-");
    }
    ~FactoryPskTest() override
    {
        // The path is static too. Without this, later tests would look for the key in a directory
        // that has been removed.
        VelinHostInterface::SetFactoryDefaultPskFile(VelinHostInterface::kDefaultFactoryPskFile);
        ruvi_test::RemoveTempDir(m_dir);
    }

    // The stream is a temporary that closes at the end of its statement, so the bytes are on file
    // before the mode changes. Setting the mode afterwards allows a read-only file such as 0400
    // and makes the result independent of the umask.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes, mode_t mode)
    {
        const std::string path = m_dir + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        chmod(path.c_str(), mode);
        return path;
    }

    // A pattern in which neighbouring bytes differ, so that a shifted or partial read shows up: it
    // starts 3, 10, 17, and wraps at 256, so index 37 gives 262, stored as 6.
    static std::vector<uint8_t> TestKey(size_t length)
    {
        std::vector<uint8_t> key(length);
        for (size_t i = 0; i < length; ++i)
            key[i] = static_cast<uint8_t>(i * 7 + 3);
        return key;
    }

    dnssd_support::HostInterfaces host;
    std::string m_dir;
};

TEST_F(FactoryPskTest, TheKeyComesFromTheProvisioningFile)
{
    const std::vector<uint8_t> key = TestKey(512);
    VelinHostInterface::SetFactoryDefaultPskFile(Write("psk", key, 0600));
    // Filled with 0xEE beforehand, so bytes that were never written would not match the key.
    std::vector<uint8_t> psk(VelinHostInterface::GetFactoryDefaultPskLength(), 0xEE);
    ASSERT_TRUE(VelinHostInterface::ReadFactoryDefaultPsk(psk.data()));
    EXPECT_EQ(VelinHostInterface::GetFactoryDefaultPskLength(), 512);
    EXPECT_EQ(key, psk);
}

TEST_F(FactoryPskTest, AMissingShortLongOrSharedFileGivesNoKey)
{
    struct Case
    {
        const char* name;
        size_t length;
        mode_t mode;
        const char* logged;
    };
    // Each file breaks one rule only. 511 and 513 bytes lie just either side of the required 512
    // and have owner-only modes; the other two have the right length but let group or others read.
    const Case cases[] = {
        {"short", 511, 0600, "expected length"},
        {"long", 513, 0400, "expected length"},
        {"shared", 512, 0644, "open to other users"},
        {"group", 512, 0640, "open to other users"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two cases share each message, so the check is on the increase: "long" starts from the
        // one that "short" logged.
        const int before = host.Count(c.logged);
        VelinHostInterface::SetFactoryDefaultPskFile(Write(c.name, TestKey(c.length), c.mode));
        std::vector<uint8_t> psk(VelinHostInterface::GetFactoryDefaultPskLength(), 0xEE);
        EXPECT_FALSE(VelinHostInterface::ReadFactoryDefaultPsk(psk.data()));
        // The 0xEE filling has to be gone: a refusal overwrites the caller's whole buffer with
        // zeros.
        EXPECT_EQ(std::vector<uint8_t>(psk.size(), 0), psk) << "nothing of a refused file is handed out";
        EXPECT_EQ(host.Count(c.logged), before + 1);
        // The log also names the refused file. Each name is used once, so the total is 1 and needs
        // no earlier count.
        EXPECT_EQ(host.Count(m_dir + "/" + c.name), 1);
    }
    // A file that cannot be opened has its own message, separate from those for a wrong length or
    // mode.
    VelinHostInterface::SetFactoryDefaultPskFile(m_dir + "/missing");
    std::vector<uint8_t> psk(VelinHostInterface::GetFactoryDefaultPskLength());
    EXPECT_FALSE(VelinHostInterface::ReadFactoryDefaultPsk(psk.data()));
    EXPECT_EQ(host.Count("Cannot open the factory default key file"), 1);
}

// --- A whole start and stop ---------------------------------------------------------

class VelinHostLifecycleTest : public ruvi_test::NetnsTest
{
};

TEST_F(VelinHostLifecycleTest, StartsAndStopsEverythingWithoutAThreadLeft)
{
    // Declared outside the inner block, so the daemons outlive the discovery object that is
    // connected to them.
    ruvi_test::LldpdPair pair;
    ASSERT_TRUE(pair.Start("peer-one"));
    WarmUpThreads();
    // Counted after the daemons are started and the warm-up is done, so whatever threads those
    // leave in this process belong to the baseline and are not taken for leftovers.
    const size_t threadsBefore = ThreadCount();
    {
        dnssd_support::HostInterfaces host;
        zeroconf_fake::FakeDnsSd dnssd;
        DeviceFactory factory;
        factory.ruvi = DeviceFactory::Ruvi::Working;
        factory.realNetwork = true;
        factory.lldpdSocket = pair.NearSocket();
        VelinHostInterface& velin = *VelinHostInterface::GetInstance();
        ASSERT_TRUE(velin.Initialize(factory, 1, 2));

        velin_test::RecordingHandler handler;
        ASSERT_TRUE(VelinNeighborDiscoveryHelper::RegisterEventHandler(handler));
        IVelinNeighborDiscovery* discovery = velin.GetNeighborDiscoveryObject();
        ASSERT_NE(discovery, nullptr);
        ASSERT_TRUE(discovery->Initialize());
        // Waits until the watch is in place before the far side is stopped, since the test depends
        // on that change being reported.
        ASSERT_TRUE(ruvi_test::WaitFor([&] { return dynamic_cast<LinuxVelinNeighborDiscovery*>(discovery)->IsWatching(); }));
        // Also waits for one local port with exactly one neighbour. The later removal is only
        // meaningful once the neighbour has been seen.
        ASSERT_TRUE(ruvi_test::WaitFor(
            [&] {
                std::vector<LocalPort> ports;
                std::vector<RemotePort> remote;
                return discovery->GetLocalPorts(ports) && ports.size() == 1 &&
                       discovery->GetRemotePortsForLocal(ports[0].portId, remote) && remote.size() == 1;
            },
            ruvi_test::kLeastPatience * 2))
            << pair.Report();

        dnssd_support::RecordingBrowseReply reply;
        IOcp1ServiceBrowser* browser = velin.RetrieveServiceBrowser();
        ASSERT_NE(browser, nullptr);
        EXPECT_EQ(kZeroConfNoError, browser->Browse(0, "_ruvisvc._tcp", "site.test.", true, reply));
        // At least two threads beyond the baseline must be running by now; otherwise the
        // comparison at the end would pass without having tested any shutdown.
        EXPECT_GT(ThreadCount(), threadsBefore + 1);

        // A neighbour change reaches the handler on this thread through the queue.
        ASSERT_TRUE(pair.StopFar());
        EXPECT_TRUE(ruvi_test::WaitFor(
            [&] {
                // Changes noticed by the discovery object wait in the queue, so every poll has to
                // drain it here. Waiting without HandleEvents would never fill handler.calls.
                velin.Run();
                OcfHostInterfaceEventHelper::HandleEvents(SelectGetEventCount());
                return std::find(handler.calls.begin(), handler.calls.end(), "neighbour 3 0/5/lv0/") !=
                       handler.calls.end();
            },
            20s));

        // Users go before what they use: the local handler is withdrawn first, the browser is
        // stopped and returned to its pool, and discovery ends before the interface that owns
        // these objects is terminated and freed.
        VelinNeighborDiscoveryHelper::UnregisterEventHandler(handler);
        browser->Terminate(false);
        velin.ReleaseServiceBrowser(browser);
        discovery->Terminate();
        velin.Terminate();
        VelinHostInterface::FreeInstance();
        EXPECT_TRUE(ThreadCountBecomes(threadsBefore)) << ThreadCount();
        // A thread count back at the baseline does not prove clean joins, so the log is searched
        // for failed ones as well. This has to happen inside the block, while host still exists.
        EXPECT_EQ(host.Count("Could not join"), 0);
        EXPECT_EQ(host.Count("Joining the browse/resolve reply checking thread failed"), 0);
    }
}

}  // namespace

}  // namespace velin_host_interface_test
