// The device's OCP.1 network objects inside a device of real managers, the
// real subscription manager and command handler and the real configuration
// store, serving controllers on loopback ports the system picks. The Velin
// host gives the real remote log sink (or a stand-in whose answers a test
// chooses), a routing bridge stand-in with CARP settings of the test's
// choosing and, when asked, a neighbour discovery stand-in. The OCF logger
// forwards to the sinks added to it and keeps the level last set, as the
// real one does; the kernel's port range setting is a file of the test's.
#ifndef RUVI_TESTS_VELIN_OCP1_NETWORK_FIXTURE_H
#define RUVI_TESTS_VELIN_OCP1_NETWORK_FIXTURE_H

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LinuxVelinNeighborDiscovery.h"
#include "LinuxVelinOcp1Network.h"
#include "OcaAgent.h"
#include "OcaSubscriptionManager.h"
#include "RuviOcp1Network.h"
#include "VelinHostInterface.h"
#include "VelinOcp1Network.h"
#include "child_lifetime.h"
#include "common/OCA/OCF/Ocp1/ocp1_network_fixture.h"
#include "velin_ruvi_agent_fixture.h"

namespace velin_ocp1_test {

using ocp1_network_test::AppendU16;
using ocp1_network_test::Bytes;
using ocp1_network_test::HostInterface;
using ocp1_network_test::Request;
using ocp1_network_test::Response;

// Keeps the level and hands every line at or below it to the added sinks.
class ForwardingLogger : public fake_ocf::Logger
{
public:
    // The counters go straight to the base logger; this class adds only the level and the list of
    // sinks.
    explicit ForwardingLogger(fake_ocf::Counters& counters) : fake_ocf::Logger(counters) {}
    void LogMessage(uint8_t level, const char* prefix, const char* file, OcfLogLine line, const char* format,
                    ...) override __attribute__((format(printf, 6, 7)))
    {
        // A message longer than 1023 characters is cut here, not overrun; the larger buffer below
        // leaves room for the prefix, file and line number put in front of it.
        char text[1024];
        va_list arguments;
        va_start(arguments, format);
        vsnprintf(text, sizeof text, format, arguments);
        va_end(arguments);
        char full[1536];
        snprintf(full, sizeof full, "%s%s(%u) %s", prefix, file, static_cast<unsigned>(line.number), text);
        // The base's own sink gets the line before the level is looked at, so a test can find a
        // line there that the added sinks never received.
        sink.LogInternal(level, full);
        // Held while the added sinks run, so RemoveLogger cannot return in the middle of a
        // delivery. The mutex is not recursive: a sink that logs through this logger, or adds or
        // removes one, from its LogInternal would lock up.
        std::lock_guard<std::mutex> lock(m_mutex);
        // A higher number is a less urgent line. A line exactly at the level still passes.
        if (level > m_level) {
            return;
        }
        for (IOcfLogger* added : m_added) {
            added->LogInternal(level, full);
        }
    }
    void SetLogLevel(uint8_t level) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_level = level;
    }
    bool AddLogger(IOcfLogger& logger) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Nothing checks for duplicates: a sink added twice gets each line twice.
        m_added.push_back(&logger);
        return true;
    }
    bool RemoveLogger(IOcfLogger& logger) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Takes out every entry for this sink, so one call undoes repeated adds. A sink that was
        // never added changes nothing and still yields true.
        m_added.erase(std::remove(m_added.begin(), m_added.end(), &logger), m_added.end());
        return true;
    }
    uint8_t Level() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_level;
    }

private:
    mutable std::mutex m_mutex;
    // In force until the first SetLogLevel.
    uint8_t m_level = IOcfLog::kLevelWarning;
    // Borrowed pointers: a sink must be removed before it is destroyed, or the next line that
    // passes the level calls into a dead object.
    std::vector<IOcfLogger*> m_added;
};

// Makes the store's logger a ForwardingLogger and remembers it, so that a test can read the level
// that the code under test has set.
class DeviceStoreFactory : public oca_managers::StoreFactory
{
public:
    IOcfLog* CreateLogger() const override
    {
        auto* logger = new ForwardingLogger(counters);
        // The same object is kept twice: through the base's member and, below, under its full
        // type, which is what gives access to Level.
        lastLogger = logger;
        forwarding = logger;
        return logger;
    }
    // Null until CreateLogger has run, and mutable because that method is const. It points to the
    // latest logger and does not own it.
    mutable ForwardingLogger* forwarding = nullptr;
};

// The routing bridge with CARP settings the test chooses.
class CarpBridge : public velin_agent_test::FakeBridge
{
public:
    // The outputs are filled in even when carpReadable is false, so a caller that ignores the
    // result would see plausible settings. The virtual host id is 7 in either case.
    bool GetCarpConfiguration(bool& enabled, uint16_t& virtualHostId, std::string& sharedAddress) override
    {
        enabled = carpEnabled;
        virtualHostId = 7;
        sharedAddress = carpAddress;
        return carpReadable;
    }
    bool carpEnabled = false;
    std::string carpAddress = "10.9.0.77";
    bool carpReadable = true;
};

// The host's device type and remote logging, answering as the test chooses.
class FakeVelinNetwork : public IVelinOcp1Network
{
public:
    void LogInternal(uint8_t, const std::string&) override {}
    bool Initialize() override { return true; }
    void Terminate() override {}
    bool ConfigureIpLogging(SocketNetworkProtocolType, const std::string& host, uint16_t port) override
    {
        destinations.push_back(host + ":" + std::to_string(port));
        return accept;
    }
    bool GetCurrentDeviceType(DeviceType& type) override
    {
        // Written even when the answer is false.
        type = current;
        return accept;
    }
    bool SetCurrentDeviceType(DeviceType type) override
    {
        setTypes.push_back(type);
        // A refused change shows up in setTypes but leaves current as it was, so a test can tell
        // an attempt from an effect.
        if (accept) {
            current = type;
        }
        return accept;
    }
    bool GetAvailableDeviceTypes(std::vector<DeviceType>& types) override
    {
        // Replaces whatever the caller's list held, and succeeds whatever accept says.
        types = {kDeviceTypeTransparent};
        return true;
    }

    // One switch for ConfigureIpLogging and for both reading and setting the current type.
    bool accept = true;
    DeviceType current = kDeviceTypeTransparent;
    std::vector<std::string> destinations;
    std::vector<DeviceType> setTypes;
};

// Answers only which protocol is enabled; the other queries return false and leave their outputs
// untouched.
class FakeDiscovery : public IVelinNeighborDiscovery
{
public:
    // The count lives outside the object, so a test can still read it after the host interface has
    // destroyed this one. The counter must outlive the object.
    explicit FakeDiscovery(int& terminations) : m_terminations(terminations) {}
    void Terminate() override { ++m_terminations; }
    bool GetEnabledProtocol(NeighborDiscoveryProtocolType& protocol) const override
    {
        protocol = enabled;
        return true;
    }
    bool GetChassisID(NeighborDiscoveryChassisIdSubType&, std::string&) const override { return false; }
    bool GetSystemName(std::string&) const override { return false; }
    bool GetSystemDescription(std::string&) const override { return false; }
    bool GetLocalPorts(std::vector<LocalPort>&) const override { return false; }
    bool GetRemotePortsForLocal(const std::string&, std::vector<RemotePort>&) const override { return false; }
    bool GetStatistics(uint32_t&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, uint32_t&) const override
    {
        return false;
    }
    bool GetIsOverflow(bool&) const override { return false; }

    NeighborDiscoveryProtocolType enabled = kNeighborDiscoveryProtocolLLDP;

private:
    int& m_terminations;
};

// Chooses what CreateOcp1NetworkObject hands out; None makes it return null, a host without that
// object.
enum class VelinNetworkKind { Real, Fake, None };

// Builds the host's objects from the fields below, read at the moment of each call. A test
// therefore sets them before StartVelinHost; later changes do not reach objects already made.
class VelinFactory : public VelinHostInterfaceFactory
{
public:
    IVelinRuvi* CreateRuviObject(uint32_t) const override
    {
        if (!withRuvi) {
            return nullptr;
        }
        bridge = new CarpBridge();
        return bridge;
    }
    IVelinBridge* CreateBridgeObject(uint32_t) const override { return nullptr; }
    IVelinDiagnostics* CreateDiagnosticsObject() const override { return nullptr; }
    IVelinZervaNode* CreateZervaNode() const override { return nullptr; }
    IVelinOcp1Network* CreateOcp1NetworkObject() const override
    {
        switch (networkKind) {
        case VelinNetworkKind::Real:
            return new LinuxVelinOcp1Network();
        case VelinNetworkKind::Fake:
            fakeNetwork = new FakeVelinNetwork();
            return fakeNetwork;
        case VelinNetworkKind::None:
            break;
        }
        return nullptr;
    }
    IVelinRstp* CreateRstpObject() const override { return nullptr; }
    IVelinNeighborDiscovery* CreateNeighborDiscoveryObject() const override
    {
        // A socket path wins over withDiscovery: with both set, the real discovery is made and the
        // discovery pointer stays as it was.
        if (!lldpdSocket.empty()) {
            LinuxVelinNeighborDiscoverySettings settings;
            settings.socketPath = lldpdSocket;
            return new LinuxVelinNeighborDiscovery(settings);
        }
        if (!withDiscovery) {
            return nullptr;
        }
        discovery = new FakeDiscovery(discoveryTerminations);
        discovery->enabled = discoveryProtocol;
        return discovery;
    }
    IOcp1ServiceBrowser* CreateServiceBrowser() const override { return nullptr; }

    bool withRuvi = true;
    VelinNetworkKind networkKind = VelinNetworkKind::Real;
    bool withDiscovery = false;
    // When set: the real neighbour discovery over the lldpd of this socket.
    std::string lldpdSocket;
    NeighborDiscoveryProtocolType discoveryProtocol = kNeighborDiscoveryProtocolLLDP;
    // Owned by the host interface.
    mutable CarpBridge* bridge = nullptr;
    // Set only when networkKind is Fake; null otherwise.
    mutable FakeVelinNetwork* fakeNetwork = nullptr;
    mutable FakeDiscovery* discovery = nullptr;
    // Counts Terminate calls over every FakeDiscovery this factory made, as each gets a reference
    // to it.
    mutable int discoveryTerminations = 0;
};

// A neighbour discovery agent that only takes its place in the tree.
class StandInAgent : public OcaAgent, public VelinOcp1Network::INeighborDiscoveryAgent
{
public:
    StandInAgent(uint32_t objectNumber, bool lockable) : OcaAgent(objectNumber, lockable, OcaString("Neighbors")) {}
    // The agent is itself the object that goes into the tree.
    OcaRoot& GetObject() override { return *this; }
    bool Initialize() override { return initializes; }
    void Shutdown() override { ++shutdowns; }

    // Static because MakeStandInAgent gives no way to pass a choice to the instance. The values
    // outlast a test, so SetUp resets both.
    static inline bool initializes = true;
    static inline int shutdowns = 0;
};

inline std::unique_ptr<VelinOcp1Network::INeighborDiscoveryAgent> MakeStandInAgent(uint32_t objectNumber,
                                                                                   bool lockable)
{
    return std::make_unique<StandInAgent>(objectNumber, lockable);
}

// The device network on ports the system picks; keeps the counts it reports.
class TestRuviNetwork : public RuviOcp1Network
{
public:
    TestRuviNetwork(uint32_t objectNumber, const SystemInterfaceList& interfaces,
                    const OcaList<VelinDeviceType>& deviceTypes)
        : RuviOcp1Network(objectNumber, true, interfaces, deviceTypes, 0, 0)
    {
    }
};

inline OcaList<VelinDeviceType> Types(std::initializer_list<VelinDeviceType> types)
{
    OcaList<VelinDeviceType> list;
    for (VelinDeviceType type : types) {
        list.Add(type);
    }
    return list;
}

// Brings up the store, the hosts and the managers for each test, but leaves the Velin host and the
// network to the test, which can first adjust m_velin. MakeRuviNetwork then does the rest, and
// TearDown takes everything down again.
class VelinNetworkTest : public ocp1_network_test::NetworkFixture
{
protected:
    void SetUp() override
    {
        m_directory = ruvi_test::MakeTempDir("velinocp1-");
        // Stops here on failure: with no directory the paths below would point into the file
        // system's root.
        ASSERT_FALSE(m_directory.empty());
        m_store.path = m_directory + "/OcfConfig.ini";
        m_portRangeFile = m_directory + "/ip_local_port_range";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is handed on.
        std::ofstream(m_portRangeFile) << "32768\t60999\n";
        RuviOcp1Network::SetLocalPortRangeSettingPath(m_portRangeFile);
        StandInAgent::initializes = true;
        StandInAgent::shutdowns = 0;

        SetSystemRestart(&m_restart);
        ASSERT_EQ(0, HostInterfaceSocketLibraryStartup());
        ASSERT_TRUE(OcfHostInterface::GetInstance()->Initialize(m_store, 0, 0, 0, 0));
        ASSERT_TRUE(Ocp1HostInterface::GetInstance()->Initialize(m_host, 0, m_serviceCapacity, 0));
        OcaDeviceManager::GetInstance()->Initialize();
        OcaNetworkManager::GetInstance()->Initialize();
        // Given before Initialize, so the setting is already in place when the security manager
        // starts.
        OcaSecurityManager::GetInstance()->SetAllowSecureControlData(m_allowSecure);
        OcaSecurityManager::GetInstance()->Initialize();
        OcaSubscriptionManager::GetInstance()->Initialize();
        OcaCommandHandler::GetInstance()->Initialize(1024);
        OcaDeviceManager::GetInstance()->SetOperationalState(OcaDeviceManager::kOperational);
        m_hostStarted = false;
    }

    // The Velin host as the factory is set up by then.
    void StartVelinHost() { m_hostStarted = VelinHostInterface::GetInstance()->Initialize(m_velin, 0, 0); }

    void TearDown() override
    {
        if (m_network) {
            m_network->Shutdown();
            // One pass without waiting, between Shutdown and Teardown, while the network object
            // still exists.
            Handler().RunWithTimeout(0);
            m_network->Teardown();
            m_network.reset();
        }
        // The factory is shared by all networks in the process; left set, it would carry over into
        // the next test.
        VelinOcp1Network::SetNeighborDiscoveryAgentFactory(nullptr);
        VelinHostInterface::GetInstance()->Terminate();
        VelinHostInterface::FreeInstance();
        OcaSubscriptionManager::GetInstance()->Shutdown();
        OcaSubscriptionManager::FreeInstance();
        NetworkFixture::TearDown();
        RuviOcp1Network::SetLocalPortRangeSettingPath("");
        // Checked after the base's TearDown, so a mutex still alive at this point was leaked.
        EXPECT_EQ(0, m_store.counters.liveMutexes);
        ruvi_test::RemoveTempDir(m_directory);
    }

    // Builds the device network, initialises it, adds it to the tree and,
    // with start, starts it. False when Initialize refused.
    bool MakeRuviNetwork(bool start = true, const Ocp1Network::SystemInterfaceList& interfaces = {},
                         const OcaList<VelinDeviceType>& types = Types({VELINDEVICETYPE_TRANSPARENT}))
    {
        if (!m_hostStarted) {
            StartVelinHost();
        }
        auto network = std::make_unique<TestRuviNetwork>(kNetworkONo, interfaces, types);
        // Kept because m_network takes the ownership on the next line; valid only as long as
        // m_network holds the object.
        m_velinNetwork = network.get();
        m_network = std::move(network);
        // On refusal the network stays in m_network, outside the tree and not started, and
        // TearDown still shuts it down.
        if (!m_network->Initialize(0, 0, 0, kBufferSize)) {
            return false;
        }
        // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. A
        // failure is recorded, yet the result is still true.
        EXPECT_TRUE(OcaBlock::GetRootBlock()->AddObject(*m_network));
        if (start) {
            EXPECT_EQ(OCASTATUS_OK, m_network->Startup());
        }
        return true;
    }

    bool LoggedHere(const std::string& text) const { return ocp1_test::Logged(m_store, text); }
    // Needs the logger to exist, so it can be called only once the store has created one.
    uint8_t LogLevel() const { return m_store.forwarding->Level(); }

    std::string m_directory;
    std::string m_portRangeFile;
    DeviceStoreFactory m_store;
    VelinFactory m_velin;
    bool m_hostStarted = false;
    VelinOcp1Network* m_velinNetwork = nullptr;
};

inline std::string ReadText(const std::string& path)
{
    // A file that cannot be opened reads as an empty text, the same as an empty file.
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// An OCP.1 network address as a controller writes it: a blob holding the
// host text and the port.
inline Bytes AddressBytes(const std::string& host, uint16_t port)
{
    Bytes content;
    AppendU16(content, static_cast<uint16_t>(host.size()));
    content.insert(content.end(), host.begin(), host.end());
    AppendU16(content, port);
    Bytes bytes;
    AppendU16(bytes, static_cast<uint16_t>(content.size()));
    bytes.insert(bytes.end(), content.begin(), content.end());
    return bytes;
}

}  // namespace velin_ocp1_test

#endif
