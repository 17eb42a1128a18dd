// The OCP.1 network object inside a device of real managers and the real
// command handler, serving controllers on loopback ports the system picks.
// The host's network object is a stand-in whose interfaces a test chooses,
// and DNS-SD registrations are recorded by a stand-in service; the reset
// seam counts reboots instead of making them.
#ifndef RUVI_TESTS_OCP1_NETWORK_FIXTURE_H
#define RUVI_TESTS_OCP1_NETWORK_FIXTURE_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IOcp1Network.h"
#include "IOcp1Service.h"
#include "LinuxOcp1Socket.h"
#include "Network/ocp1_socket_support.h"
#include "OcaBlock.h"
#include "OcaCommandHandler.h"
#include "OcaDeviceManager.h"
#include "OcaNetworkManager.h"
#include "OcaSecurityManager.h"
#include "OcfHostInterface.h"
#include "OcfHostInterfaceOSLinux.h"
#include "Ocp1HostInterface.h"
#include "Ocp1HostInterfaceFactory.h"
#include "Ocp1HostInterfaceOSLinux.h"
#include "Ocp1Network.h"
#include "oca_marshal_helpers.h"
#include "ocp1_controller_support.h"

namespace ocp1_network_test {

using Bytes = std::vector<uint8_t>;
using oca_test::Hex;
using ocp1_controller::AppendU16;
using ocp1_controller::AppendU32;
using ocp1_controller::RecordingRestart;
using ocp1_controller::Request;
using ocp1_controller::Response;

// Starts the host interfaces, the managers and the command handler for each test, and lets the
// test add one network object to the root block. The helpers wait by running handler passes
// themselves, so a test that sends or connects must go through them, or run passes, for the device
// to react. Fakes made by the two factories stand for the host: the test changes their fields to
// provoke refusals and reads back what they recorded. Teardown undoes the start-up in reverse and
// then checks that no mutex is left.
const std::string kDefaultKey = "the factory default key of OCA-PSK";

// A key store that also keeps the security state, so switching it succeeds.
// refuseStore: storing the state fails while it is true.
class SecurityConfiguration : public ocp1_test::PskConfiguration
{
public:
    // The refusal flag is kept by reference, so a test can flip it at any time and the factory
    // that owns it must outlive this object. The secure state is copied and from then on belongs
    // to this object.
    SecurityConfiguration(fake_ocf::Counters& counters, const bool& refuseStore, bool secure)
        : ocp1_test::PskConfiguration(counters, {{"OCA-PSK", kDefaultKey}}), m_refuseStore(refuseStore), m_secure(secure)
    {
    }
    bool GetSecurityEnabled() const override { return m_secure; }
    bool SetSecurityEnabled(bool enabled) override
    {
        // A refused store leaves m_secure as it was, so GetSecurityEnabled goes on reporting the
        // old state.
        if (m_refuseStore) {
            return false;
        }
        m_secure = enabled;
        return true;
    }

private:
    const bool& m_refuseStore;
    bool m_secure;
};

// secureAtStart is read when the configuration object is created, so it must be set before SetUp.
// refuseStore is passed by reference and also works later.
class SecurityFactory : public fake_ocf::Factory
{
public:
    IOcfConfigure* CreateConfigurationObject() const override
    {
        return new SecurityConfiguration(counters, refuseStore, secureAtStart);
    }
    bool refuseStore = false;
    // The stored state the security manager finds at start-up.
    bool secureAtStart = false;
};

struct HostInterface
{
    uint32_t index = 0;
    std::string ip;
    uint8_t prefix = 24;
    std::string gateway;
    std::string dns;
    std::string domain;
};

// One attempt to apply settings, kept whether it succeeded or not.
struct SetCall
{
    uint32_t index;
    std::string ip;
};

// The host's interfaces as a test lays them out.
class FakeHostNetwork : public IOcp1Network
{
public:
    bool Initialize() override { return true; }
    void Terminate() override {}
    // Fails for an unknown interface or a buffer too short for an address, and then leaves the
    // buffer untouched.
    bool GetMACAddress(uint32_t index, uint8_t* buffer, uint8_t length) const override
    {
        if (length < kMacAddressLength || Find(index) == nullptr) {
            return false;
        }
        for (uint8_t byte = 0; byte < kMacAddressLength; ++byte) {
            // Gives each interface its own address: index 2 yields 0x20, 0x21, 0x22 and so on. The
            // cast keeps the low byte, so index 16 yields the same bytes as index 0.
            buffer[byte] = static_cast<uint8_t>(index * 16 + byte);
        }
        return true;
    }
    uint32_t GetAvailableInterfaceIndexes(uint32_t* indexes, uint32_t maxCount) override
    {
        uint32_t count = 0;
        for (const HostInterface& entry : interfaces) {
            // The result is the number written, not the number that exist: three interfaces with
            // room for two return 2.
            if (count < maxCount) {
                indexes[count++] = entry.index;
            }
        }
        return count;
    }
    bool GetNetworkConfiguration(uint32_t index, IPParametersType& type, std::string& ip, uint8_t& prefix,
                                 std::string& gateway, std::string& dns, std::string& domain, uint64_t& speed,
                                 bool& up) const override
    {
        const HostInterface* entry = Find(index);
        // Returns before the first assignment, so on failure the caller's output variables keep
        // their old values.
        if (entry == nullptr || index == failingIndex) {
            return false;
        }
        type = IPParametersType::Static;
        ip = entry->ip;
        prefix = entry->prefix;
        gateway = entry->gateway;
        dns = entry->dns;
        domain = entry->domain;
        speed = 1000000000ull;
        up = true;
        return true;
    }
    // A host refuses settings it cannot take (here: one address) when asked
    // first and when told to apply them; failingIndex fails only in applying.
    bool CheckNetworkConfiguration(uint32_t, IPParametersType, const std::string& ip, uint8_t, const std::string&,
                                   const std::string&, const std::string&) const override
    {
        // The test for empty is needed because an empty refusedAddress means no refusal; without
        // it, settings with an empty address would be turned down.
        return refusedAddress.empty() || ip != refusedAddress;
    }
    bool SetNetworkConfiguration(uint32_t index, IPParametersType, const std::string& ip, uint8_t,
                                 const std::string&, const std::string&, const std::string&) override
    {
        // Recorded before the outcome is decided, so refused calls count too. The interfaces list
        // is not changed, so GetNetworkConfiguration still reports the address the test laid out.
        setCalls.push_back(SetCall{index, ip});
        return index != failingIndex && (refusedAddress.empty() || ip != refusedAddress);
    }
    bool BeginPassiveComponentUpdate(const std::string&, uint16_t, const std::string&) const override { return false; }
    bool GetNetworkStatistics(uint32_t index, uint32_t& transmit, uint32_t& receive) override
    {
        // Values derived from the index show which interface was asked: index 3 gives 3 sent and
        // 30 received. They are written even when the call then reports failure.
        transmit = index;
        receive = index * 10;
        return index != failingIndex;
    }
    bool ClearNetworkStatistics(uint32_t index) override { return index != failingIndex; }
    bool ReregisterOnNameChanged() override { return reregister; }

    // Returns a pointer into the interfaces vector, valid until that vector changes, or null for
    // an unknown index. With duplicate indexes the first entry wins.
    const HostInterface* Find(uint32_t index) const
    {
        for (const HostInterface& entry : interfaces) {
            if (entry.index == index) {
                return &entry;
            }
        }
        return nullptr;
    }

    std::vector<HostInterface> interfaces;
    // Names one interface whose calls fail. The default is 0, so an interface that should work
    // needs an index of 1 or more.
    uint32_t failingIndex = 0;
    std::string refusedAddress;
    bool reregister = true;
    std::vector<SetCall> setCalls;
};

struct Registration
{
    uint32_t interfaceIndex;
    std::string name;
    std::string type;
    uint16_t port;
    std::vector<std::string> txt;
    std::string domain;
};

// What the recording services have registered and not yet withdrawn.
class RegistrationLog
{
public:
    // Copies the entries under the lock, so the caller can walk the result while services come and
    // go. The map is ordered by id, so the entries stand in the order they were registered.
    std::vector<Registration> Live() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Registration> live;
        for (const auto& [id, registration] : m_live) {
            live.push_back(registration);
        }
        return live;
    }
    std::vector<Registration> LiveOfType(const std::string& type) const
    {
        std::vector<Registration> found;
        // Works on the copy from Live, which takes the lock itself. Locking here as well would
        // take a non-recursive mutex twice on one thread.
        for (const Registration& registration : Live()) {
            if (registration.type == type) {
                found.push_back(registration);
            }
        }
        return found;
    }
    int Add(const Registration& registration)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The counter is raised before use, so ids start at 1 and 0 stays free to mean "nothing
        // registered" in RecordingService.
        m_live[++m_next] = registration;
        return m_next;
    }
    void Remove(int id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_live.erase(id);
    }
    // Registrations of these interfaces, under these names or of these
    // types are refused by the DNS-SD service.
    std::vector<uint32_t> refusedInterfaces;
    std::vector<std::string> refusedNames;
    std::vector<std::string> refusedTypes;

private:
    mutable std::mutex m_mutex;
    std::map<int, Registration> m_live;
    int m_next = 0;
};

class RecordingService : public IOcp1Service
{
public:
    explicit RecordingService(RegistrationLog& log) : m_log(log) {}
    // Withdraws a registration that is still live, so the log is right whether the owner disposes
    // of the service or simply deletes it.
    ~RecordingService() override { Dispose(); }
    ZeroConfStatusCode Register(uint32_t interfaceIndex, const std::string& name, const std::string& type,
                                uint16_t port, const std::vector<std::string>& txt, const std::string& domain,
                                IOcp1ServiceRegisterReply*) override
    {
        // Matching one of the three lists is enough for a refusal, which leaves the log and m_id
        // unchanged. The reply callback is not called; the return value is the whole answer.
        const auto& refused = m_log.refusedInterfaces;
        const auto& refusedNames = m_log.refusedNames;
        const auto& refusedTypes = m_log.refusedTypes;
        if (std::find(refused.begin(), refused.end(), interfaceIndex) != refused.end() ||
            std::find(refusedNames.begin(), refusedNames.end(), name) != refusedNames.end() ||
            std::find(refusedTypes.begin(), refusedTypes.end(), type) != refusedTypes.end()) {
            return kZeroConfRefused;
        }
        m_id = m_log.Add(Registration{interfaceIndex, name, type, port, txt, domain});
        return kZeroConfNoError;
    }
    std::string GetName() const override { return {}; }
    std::string GetRegistrationType() const override { return {}; }
    std::string GetFullName() const override { return {}; }
    std::string GetHostName() const override { return {}; }
    std::string GetHostIpAddress() const override { return {}; }
    uint16_t GetPort() const override { return 0; }
    std::vector<std::string> GetTxtRecord() const override { return {}; }
    std::string GetDomainName() const override { return {}; }
    uint32_t GetInterfaceIndex() const override { return 0; }
    void Dispose() override
    {
        // Clearing the id makes a second call do nothing, which matters because the destructor
        // calls this again after an explicit Dispose.
        if (m_id != 0) {
            m_log.Remove(m_id);
            m_id = 0;
        }
    }
    void SetBrowsedParameters(uint32_t, const std::string&, const std::string&, const std::string&) override {}
    bool SetParameters(const std::string&, const std::string&, uint16_t, const std::vector<std::string>&) override
    {
        return false;
    }
    void SetIPAddress(const std::string&) override {}

private:
    RegistrationLog& m_log;
    int m_id = 0;
};

// Gives the device real Linux sockets but a fake host network and recorded registrations. The
// create methods are const, so the log and the pointer they change are mutable.
class HostFactory : public Ocp1HostInterfaceFactory
{
public:
    IOcp1Socket* CreateSocket() const override { return new LinuxOcp1Socket(); }
    IOcp1Service* CreateRegistrationService() const override { return new RecordingService(registrations); }
    IOcp1ServiceBrowser* CreateServiceBrowser(uint16_t) const override { return nullptr; }
    // The host interface owns and deletes what this returns.
    IOcp1Network* CreateNetworkObject() const override
    {
        auto* network = new FakeHostNetwork();
        // A copy, so later changes to the factory's list do not reach this object;
        // SetHostInterfaces therefore updates both.
        network->interfaces = interfaces;
        hostNetwork = network;
        return network;
    }

    std::vector<HostInterface> interfaces;
    mutable RegistrationLog registrations;
    // Borrowed from the host interface: null until the object is created, and not to be used after
    // TearDown has freed the host interface.
    mutable FakeHostNetwork* hostNetwork = nullptr;
};

// GetOcaVersion of the device manager and its answer (version 1).
inline Bytes VersionRequest(uint32_t handle)
{
    return Request(handle, OcaDeviceManager::OBJECT_NUMBER, 3, 1);
}
inline Bytes VersionResponse(uint32_t handle)
{
    // Status 0, then a count of one value and the version as two bytes, high byte first.
    return Response(handle, 0, {0x01, 0x00, 0x01});
}

// Keeps every connection count the network reports.
class CountingNetwork : public Ocp1Network
{
public:
    using Ocp1Network::Ocp1Network;
    // Keeps the history rather than the latest value, so a test can check each rise and fall in
    // order.
    void NumberOfConnectionsChanged(uint16_t count) override { counts.push_back(count); }
    std::vector<uint16_t> counts;
};

class NetworkFixture : public ::testing::Test
{
protected:
    static constexpr uint32_t kNetworkONo = 9000;
    static constexpr uint32_t kBufferSize = 2048;

    // Reads m_serviceCapacity, m_allowSecure, the stored security state and the host's interfaces,
    // so a test that wants other values must set them before this runs.
    void SetUp() override
    {
        // Comes first, so a reset requested during start-up is counted as well instead of
        // restarting the machine.
        SetSystemRestart(&m_restart);
        ASSERT_EQ(0, HostInterfaceSocketLibraryStartup());
        // The host interfaces come before the managers and the handler, which are built on them.
        // TearDown frees them last for the same reason.
        ASSERT_TRUE(OcfHostInterface::GetInstance()->Initialize(m_ocf, 0, 0, 0, 0));
        ASSERT_TRUE(Ocp1HostInterface::GetInstance()->Initialize(m_host, 0, m_serviceCapacity, 0));
        OcaDeviceManager::GetInstance()->Initialize();
        OcaNetworkManager::GetInstance()->Initialize();
        // Set before Initialize, so the security manager starts with the choice already made.
        OcaSecurityManager::GetInstance()->SetAllowSecureControlData(m_allowSecure);
        OcaSecurityManager::GetInstance()->Initialize();
        OcaCommandHandler::GetInstance()->Initialize(1024);
        OcaDeviceManager::GetInstance()->SetOperationalState(OcaDeviceManager::kOperational);
    }

    void TearDown() override
    {
        // Entries below 0 are skipped, so a test that closes a controller itself can store -1
        // there and avoid closing the descriptor twice.
        for (int fd : m_controllers) {
            if (fd >= 0) {
                close(fd);
            }
        }
        // Null when a test never called MakeNetwork. Otherwise the handler must still exist here,
        // because it runs the pass between Shutdown and Teardown.
        if (m_network) {
            m_network->Shutdown();
            // The connections shut down are reported lost on this pass.
            Handler().RunWithTimeout(0);
            m_network->Teardown();
            m_network.reset();
        }
        // The network is already gone at this point. The handler, the root block and the managers
        // follow, each manager shut down before its instance is freed, and the host interfaces go
        // last.
        OcaCommandHandler::FreeInstance();
        OcaBlock::FreeRootBlock();
        OcaSecurityManager::GetInstance()->Shutdown();
        OcaSecurityManager::FreeInstance();
        OcaNetworkManager::GetInstance()->Shutdown();
        OcaNetworkManager::FreeInstance();
        OcaDeviceManager::GetInstance()->Shutdown();
        OcaDeviceManager::FreeInstance();
        Ocp1HostInterface::GetInstance()->Terminate();
        Ocp1HostInterface::FreeInstance();
        OcfHostInterface::GetInstance()->Terminate();
        OcfHostInterface::FreeInstance();
        // This timeout and the restart hook are global, so both are put back for the next test.
        // The hook points at m_restart, which dies with this fixture.
        SetSSLHandshakeTimeout(kSSLDefaultHandshakeTimeoutMs);
        SetSystemRestart(nullptr);
        // Checked after everything is freed; a count above 0 means that some object kept its
        // mutex.
        EXPECT_EQ(0, m_ocf.counters.liveMutexes);
    }

    // Builds and initialises the network; with start, also starts it.
    void MakeNetwork(bool start = true, const Ocp1Network::SystemInterfaceList& interfaces = {},
                     const std::string& domain = "", const std::string& nodeID = "TestDevice")
    {
        auto network = std::make_unique<CountingNetwork>(kNetworkONo, true, OcaString("Ocp1Network"),
                                                         Ocp1NetworkNodeID(OcaString(nodeID)), interfaces,
                                                         std::vector<std::string>{"model=test", "serial=42"},
                                                         OcaString(domain), 0, 0);
        // Taken before the move, which leaves the local pointer empty. It only borrows the object,
        // so it dangles once m_network is reset.
        m_counting = network.get();
        m_network = std::move(network);
        // A failed ASSERT leaves this helper but not the test that called it, so a caller that
        // must stop has to check for a fatal failure.
        ASSERT_TRUE(m_network->Initialize(0, 0, 0, kBufferSize));
        ASSERT_TRUE(OcaBlock::GetRootBlock()->AddObject(*m_network));
        if (start) {
            ASSERT_EQ(OCASTATUS_OK, m_network->Startup());
        }
    }

    // The host's interfaces from now on.
    void SetHostInterfaces(const std::vector<HostInterface>& interfaces)
    {
        // The first list serves host network objects created later, the second the one already in
        // use. SetUp must have run, or hostNetwork is still null.
        m_host.interfaces = interfaces;
        m_host.hostNetwork->interfaces = interfaces;
    }

    OcaCommandHandler& Handler() { return *OcaCommandHandler::GetInstance(); }

    // Main-loop passes until the condition holds; false after the timeout.
    bool PassUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            // The pass comes before the check, so a condition that already holds still costs one
            // pass, and a timeout of 0 returns false without running any.
            Handler().RunWithTimeout(10);
            if (condition()) {
                return true;
            }
        }
        return false;
    }

    static int ConnectTo(uint16_t port)
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel completes a loopback connection from the listen queue, so this succeeds
        // before the device has accepted and needs no handler pass. The caller owns the returned
        // descriptor.
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    // A plain controller taken in by the device; its index, or -1.
    int Connect()
    {
        // Counted before connecting, so that the rise can be recognised even when other
        // controllers are already there.
        const uint32_t before = m_network->GetNumberOfConnections();
        const int fd = ConnectTo(m_network->GetBoundInsecurePort());
        if (fd < 0) {
            return -1;
        }
        // Stored before the wait, so TearDown closes the descriptor even if the device never takes
        // the connection in.
        m_controllers.push_back(fd);
        if (!PassUntil([&] { return m_network->GetNumberOfConnections() > before; })) {
            return -1;
        }
        // One more pass takes the session into the handler's table.
        Handler().RunWithTimeout(0);
        return static_cast<int>(m_controllers.size() - 1);
    }

    void Send(int controller, const Bytes& bytes)
    {
        // MSG_NOSIGNAL turns sending to a closed connection into an error the test can report;
        // otherwise SIGPIPE would end the whole test program.
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
                  send(m_controllers[controller], bytes.data(), bytes.size(), MSG_NOSIGNAL));
    }

    // Up to count bytes the controller receives while passes run; stops
    // early when the device closes the connection.
    Bytes Receive(int controller, size_t count, int timeoutMs = 5000)
    {
        Bytes bytes;
        PassUntil(
            [&] {
                pollfd entry{m_controllers[controller], POLLIN, 0};
                // Polls without waiting so that recv cannot block. The waiting has to happen in
                // the handler passes, or the device would never produce the answer.
                while (bytes.size() < count && poll(&entry, 1, 0) == 1) {
                    uint8_t chunk[4096];
                    const ssize_t got =
                        recv(m_controllers[controller], chunk, std::min(sizeof chunk, count - bytes.size()), 0);
                    // True here just ends the wait; the caller notices the closed connection or
                    // the error by getting fewer bytes than it asked for.
                    if (got <= 0) {
                        return true;
                    }
                    bytes.insert(bytes.end(), chunk, chunk + got);
                }
                return bytes.size() >= count;
            },
            timeoutMs);
        return bytes;
    }

    // The caller must know the answer's length. A shorter answer costs the full timeout and then
    // shows up as a shorter hex string.
    std::string Exchange(int controller, const Bytes& request, size_t answerLength)
    {
        Send(controller, request);
        return Hex(Receive(controller, answerLength));
    }

    // True once the device has closed the controller's connection.
    bool ClosedByDevice(int controller, int timeoutMs = 5000)
    {
        return PassUntil(
            [&] {
                uint8_t byte = 0;
                // Unread data is dropped one byte per pass, so a close that follows an answer is
                // still found. A result of 0 is an orderly close, EAGAIN means still open, and
                // other errors such as a reset count as closed.
                const ssize_t got = recv(m_controllers[controller], &byte, 1, MSG_DONTWAIT);
                return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
            },
            timeoutMs);
    }

    bool Logged(const std::string& text) const { return ocp1_test::Logged(m_ocf, text); }

    RecordingRestart m_restart;
    SecurityFactory m_ocf;
    HostFactory m_host;
    uint16_t m_serviceCapacity = 0;
    bool m_allowSecure = true;
    std::unique_ptr<Ocp1Network> m_network;
    // The same object when MakeNetwork made it.
    CountingNetwork* m_counting = nullptr;
    std::vector<int> m_controllers;
};

}  // namespace ocp1_network_test

#endif
