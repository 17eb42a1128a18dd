// Registration service and browser end to end over real avahi-daemons: a
// forked peer in namespaces of its own registers through LinuxOcp1Service or
// the device's RuviOcp1Service;
// this side, joined to it by a veth pair, browses and resolves it with
// LinuxOcp1ServiceBrowser and sees it go when the peer disposes it. And a
// registration and a browse that outlive a restart of their avahi-daemon.
#include <net/if.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LinuxOcp1Service.h"
#include "LinuxOcp1ServiceBrowser.h"
#include "LinuxVelinOcp1ServiceBrowser.h"
#include "RuviOcp1Service.h"
#include "dnssd_service_support.h"
#include "zeroconf_test_support.h"

namespace dnssd_services_avahi_test {

namespace {

using namespace std::chrono_literals;

constexpr char kType[] = "_ruvisvc._tcp";
constexpr char kServiceName[] = "Ruvi Box 7";
constexpr uint16_t kPort = 9124;

class Reply : public IOcp1Service::IOcp1ServiceRegisterReply, public IOcp1ServiceBrowser::IOcp1ServiceBrowseReply
{
public:
    struct Seen
    {
        ZeroConfStatusCode status;
        bool added;
        std::string name, host, address;
        uint16_t port;
        uint32_t interfaceIndex;
        std::vector<std::string> txt;
    };

    void OnServiceRegisterReply(ZeroConfStatusCode status, IOcp1Service* service) override
    {
        Record(status, true, service);
    }
    void OnServiceBrowseReply(ZeroConfStatusCode status, bool added, IOcp1Service* service) override
    {
        Record(status, added, service);
    }
    std::vector<Seen> All() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    void Record(ZeroConfStatusCode status, bool added, IOcp1Service* service)
    {
        Seen seen{status, added, "", "", "", 0, 0, {}};
        if (service != nullptr) {
            seen.name = service->GetName();
            seen.host = service->GetHostName();
            seen.address = service->GetHostIpAddress();
            seen.port = service->GetPort();
            seen.interfaceIndex = service->GetInterfaceIndex();
            seen.txt = service->GetTxtRecord();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back(seen);
    }

    mutable std::mutex m_mutex;
    std::vector<Seen> m_seen;
};

// The registering side, forked into namespaces of its own; it reports each
// step as one byte and withdraws its service when told 's'.
class RegisteringPeer
{
public:
    ~RegisteringPeer() { Finish(); }

    // deviceService: the device's RuviOcp1Service registers, else the host layer's.
    ::testing::AssertionResult Fork(bool deviceService)
    {
        m_deviceService = deviceService;
        if (::pipe2(m_toChild, O_CLOEXEC) != 0 || ::pipe2(m_toParent, O_CLOEXEC) != 0) {
            return ::testing::AssertionFailure() << "pipe2";
        }
        m_pid = ruvi_test::ForkEndingWithThread();
        if (m_pid < 0) {
            return ::testing::AssertionFailure() << "fork";
        }
        if (m_pid == 0) {
            ::_exit(RunChild());
        }
        ::close(m_toChild[0]);
        ::close(m_toParent[1]);
        m_toChild[0] = m_toParent[1] = -1;
        return Expect('n', 5s);
    }

    pid_t pid() const { return m_pid; }
    void Tell(char word) { [[maybe_unused]] ssize_t written = ::write(m_toChild[1], &word, 1); }

    ::testing::AssertionResult Expect(char wanted, std::chrono::milliseconds limit)
    {
        // A step of the child's is something that will happen.
        limit = ruvi_test::Patience(limit);
        pollfd entry{m_toParent[0], POLLIN, 0};
        char got = 0;
        if (::poll(&entry, 1, static_cast<int>(limit.count())) <= 0 || ::read(m_toParent[0], &got, 1) != 1) {
            return ::testing::AssertionFailure() << "no word '" << wanted << "' from the registering peer";
        }
        if (got != wanted) {
            return ::testing::AssertionFailure() << "the registering peer said '" << got << "', not '" << wanted << "'";
        }
        return ::testing::AssertionSuccess();
    }

    void Finish()
    {
        if (m_pid > 0) {
            ::close(m_toChild[1]);
            m_toChild[1] = -1;
            int status = 0;
            const auto end = std::chrono::steady_clock::now() + 15s;
            while (::waitpid(m_pid, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > end) {
                    ::kill(m_pid, SIGKILL);
                    ::waitpid(m_pid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(20ms);
            }
            m_pid = -1;
        }
        for (int* fd : {&m_toChild[0], &m_toChild[1], &m_toParent[0], &m_toParent[1]}) {
            if (*fd >= 0) {
                ::close(*fd);
            }
            *fd = -1;
        }
    }

private:
    void Say(char word) { [[maybe_unused]] ssize_t written = ::write(m_toParent[1], &word, 1); }
    char Hear()
    {
        char word = 'q';
        return ::read(m_toChild[0], &word, 1) == 1 ? word : 'q';
    }

    int RunChild()
    {
        ::close(m_toChild[1]);
        ::close(m_toParent[0]);
        std::string reason;
        if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 || !zeroconf_test::PrivateNamespaces::PrepareRun(&reason)) {
            Say('x');
            return 1;
        }
        Say('n');
        if (Hear() != 'g') {
            return 1;
        }
        if (!ruvi_test::RunProgram({"ip", "link", "set", "lo", "up"}) ||
            !ruvi_test::RunProgram({"ip", "address", "add", "10.78.0.2/24", "dev", "zs1"}) ||
            !ruvi_test::RunProgram({"ip", "link", "set", "zs1", "up"})) {
            Say('x');
            return 1;
        }
        const std::string dir = zeroconf_test::MakeTempDir("avahi-svc-b");
        int result = 1;
        {
            zeroconf_test::AvahiPeer daemon;
            if (daemon.Start(dir, "ruvi-s", "zs1")) {
                result = RegisterUntilTold();
                daemon.Stop();
            } else {
                Say('x');
            }
        }
        ruvi_test::RemoveTempDir(dir);
        Say('w');
        return result;
    }

    int RegisterUntilTold()
    {
        dnssd_support::HostInterfaces host;
        Reply reply;
        std::unique_ptr<IOcp1Service> service;
        if (m_deviceService) {
            service = std::make_unique<RuviOcp1Service>();
        } else {
            service = std::make_unique<LinuxOcp1Service>();
        }
        // The host layer's service registers inside Register, which fails
        // while the daemon starts; the device's registers on its thread and
        // tries again after its back-off.
        ZeroConfStatusCode status = kZeroConfRefused;
        for (int tries = 0; tries < 100 && status != kZeroConfNoError; ++tries) {
            status = service->Register(0, kServiceName, kType, kPort, {"txtvers=1"}, "local.", &reply);
            if (status != kZeroConfNoError) {
                std::this_thread::sleep_for(100ms);
            }
        }
        auto confirmed = [&reply] {
            const std::vector<Reply::Seen> seen = reply.All();
            return std::any_of(seen.begin(), seen.end(), [](const Reply::Seen& one) { return one.status == 0; });
        };
        if (status != kZeroConfNoError || !dnssd_support::WaitFor(confirmed, 30s)) {
            Say('x');
            return 1;
        }
        Say('r');
        if (Hear() != 's') {
            return 1;
        }
        service->Dispose();
        // The daemon sends its goodbye on its own time: it runs on until the
        // parent has seen the service go (or is through with this peer).
        Hear();
        return 0;
    }

    bool m_deviceService = false;
    pid_t m_pid = -1;
    int m_toChild[2] = {-1, -1};
    int m_toParent[2] = {-1, -1};
};

// The parameter: whether the device's service registers.
class DnsSdServicesAvahiTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        zeroconf_test::EnterOwnNamespaces(m_namespaces);
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(m_peer.Fork(GetParam()));
        ASSERT_TRUE(ruvi_test::RunProgram({"ip", "link", "add", "zs0", "type", "veth", "peer", "name", "zs1", "netns",
                                           std::to_string(m_peer.pid())}));
        ASSERT_TRUE(ruvi_test::RunProgram({"ip", "address", "add", "10.78.0.1/24", "dev", "zs0"}));
        ASSERT_TRUE(ruvi_test::RunProgram({"ip", "link", "set", "zs0", "up"}));
        m_dir = zeroconf_test::MakeTempDir("avahi-svc-a");
        ASSERT_TRUE(m_daemon.Start(m_dir, "ruvi-p", "zs0"));
        m_peer.Tell('g');
    }

    void TearDown() override
    {
        m_peer.Finish();
        m_daemon.Stop();
        EXPECT_TRUE(m_namespaces.Leave());
        ruvi_test::RemoveTempDir(m_dir);
    }

    zeroconf_test::PrivateNamespaces m_namespaces;
    RegisteringPeer m_peer;
    zeroconf_test::AvahiPeer m_daemon;
    std::string m_dir;
};

TEST_P(DnsSdServicesAvahiTest, RegisteredServiceIsBrowsedResolvedAndSeenGone)
{
    ASSERT_TRUE(m_peer.Expect('r', 40s)) << m_daemon.Log();
    const uint32_t index = ::if_nametoindex("zs0");
    ASSERT_NE(0u, index);

    dnssd_support::HostInterfaces host;
    Reply reply;
    LinuxOcp1ServiceBrowser browser(4);
    ZeroConfStatusCode status = kZeroConfRefused;
    for (int tries = 0; tries < 100 && status != kZeroConfNoError; ++tries) {
        status = browser.Browse(0, kType, "local.", true, reply);
        if (status != kZeroConfNoError) {
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_EQ(kZeroConfNoError, status);
    ASSERT_TRUE(dnssd_support::WaitFor([&] { return !reply.All().empty(); }, 20s))
        << m_daemon.Log() << ::testing::PrintToString(host.Lines());
    const Reply::Seen found = reply.All()[0];
    EXPECT_EQ(kZeroConfNoError, found.status);
    EXPECT_TRUE(found.added);
    EXPECT_EQ(kServiceName, found.name);
    EXPECT_EQ("ruvi-s.local.", found.host);
    EXPECT_EQ("10.78.0.2", found.address);
    EXPECT_EQ(kPort, found.port);
    EXPECT_EQ(index, found.interfaceIndex);
    EXPECT_EQ(std::vector<std::string>{"txtvers=1"}, found.txt);

    m_peer.Tell('s');
    EXPECT_TRUE(dnssd_support::WaitFor([&] { return reply.All().size() >= 2; }, 20s)) << m_daemon.Log();
    if (reply.All().size() >= 2) {
        EXPECT_FALSE(reply.All()[1].added);
        EXPECT_EQ(kServiceName, reply.All()[1].name);
    }
    browser.Terminate(false);
    m_peer.Tell('e');
    EXPECT_TRUE(m_peer.Expect('w', 15s));
}

INSTANTIATE_TEST_SUITE_P(ServiceKinds, DnsSdServicesAvahiTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "DeviceService" : "HostLayerService");
                         });

// One namespace with one avahi-daemon that is restarted under a registered
// service and a running browser, as its supervisor would restart it. The
// parameter: whether the device's service registers.
class DnsSdDaemonRestartTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        zeroconf_test::EnterOwnNamespaces(m_namespaces);
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(zeroconf_test::AddVethPair("zr0", "zr1", "10.79.0.1/24"));
        m_dir = zeroconf_test::MakeTempDir("avahi-restart");
        ASSERT_TRUE(m_daemon.Start(m_dir, "ruvi-r", "zr0"));
    }

    void TearDown() override
    {
        m_daemon.Stop();
        EXPECT_TRUE(m_namespaces.Leave());
        ruvi_test::RemoveTempDir(m_dir);
    }

    // Whether the browser reported the service found.
    static bool Found(const Reply& reply, const std::string& name, uint16_t port)
    {
        const std::vector<Reply::Seen> seen = reply.All();
        return std::any_of(seen.begin(), seen.end(), [&](const Reply::Seen& one) {
            return one.status == kZeroConfNoError && one.added && one.name == name && one.port == port;
        });
    }

    // Whether avahi-browse, a client of the daemon's own, resolves a service
    // on the port: a line "=;...;<port>;..." of its parsable output.
    static bool DaemonAdvertises(uint16_t port)
    {
        std::string output;
        if (!ruvi_test::RunProgram({"avahi-browse", "-t", "-p", "-r", "_ruvisvc._tcp"}, &output)) {
            return false;
        }
        std::istringstream lines(output);
        const std::string field = ";" + std::to_string(port) + ";";
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("=;", 0) == 0 && line.find(field) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    zeroconf_test::PrivateNamespaces m_namespaces;
    zeroconf_test::AvahiPeer m_daemon;
    std::string m_dir;
};

// The device's service and browser (true) or the host layer's (false).
TEST_P(DnsSdDaemonRestartTest, RegistrationAndBrowseComeBackAfterTheDaemonRestarts)
{
    dnssd_support::HostInterfaces host;
    // The ticks stand still unless the test moves them: the renewal of a
    // local registration (60 s and more) never comes due, so only the retry
    // after a lost daemon can bring the service back.
    dnssd_support::ManualTicks ticks;
    dnssd_support::TickScope tickScope(ticks);
    Reply registered;
    std::unique_ptr<IOcp1Service> service;
    std::unique_ptr<IOcp1ServiceBrowser> browser;
    if (GetParam()) {
        service = std::make_unique<RuviOcp1Service>();
        browser = std::make_unique<LinuxVelinOcp1ServiceBrowser>(4);
    } else {
        service = std::make_unique<LinuxOcp1Service>();
        browser = std::make_unique<LinuxOcp1ServiceBrowser>(4);
    }
    ZeroConfStatusCode status = kZeroConfRefused;
    for (int tries = 0; tries < 100 && status != kZeroConfNoError; ++tries) {
        status = service->Register(0, kServiceName, kType, kPort, {"txtvers=1"}, "local.", &registered);
        if (status != kZeroConfNoError) {
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_EQ(kZeroConfNoError, status) << m_daemon.Log();
    Reply browsed;
    status = kZeroConfRefused;
    for (int tries = 0; tries < 100 && status != kZeroConfNoError; ++tries) {
        status = browser->Browse(0, kType, "local.", true, browsed);
        if (status != kZeroConfNoError) {
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_EQ(kZeroConfNoError, status) << m_daemon.Log();
    ASSERT_TRUE(dnssd_support::WaitFor([&] { return Found(browsed, kServiceName, kPort); }, 30s))
        << m_daemon.Log() << ::testing::PrintToString(host.Lines());

    ASSERT_TRUE(m_daemon.RestartDaemon());
    ASSERT_TRUE(dnssd_support::WaitFor(
        [] { return static_cast<bool>(ruvi_test::RunProgram({"avahi-browse", "-t", "-p", "_ruvinone._tcp"})); }, 30s))
        << "the restarted daemon does not answer";
    if (GetParam()) {
        // The device's service waits its first back-off after the loss, on
        // the ticks; nothing else of it is due in that time.
        ticks.Advance(RuviOcp1Service::kFirstRetryDelayMs);
    }
    // Back within the retry times (the host layer's registration tries again
    // every 500 ms, the device's after its back-off, a lost browse within a
    // few passes of at most 2 s) plus avahi's own probing; the deadlines
    // leave room for a loaded machine.
    EXPECT_TRUE(dnssd_support::WaitFor([] { return DaemonAdvertises(kPort); }, 45s))
        << ::testing::PrintToString(host.Lines());
    // The browser browses the new daemon: a service that appears there now is found.
    LinuxOcp1Service newcomer;
    ASSERT_EQ(kZeroConfNoError, newcomer.Register(0, "Ruvi Box 8", kType, kPort + 1, {}, "local.", &registered));
    EXPECT_TRUE(dnssd_support::WaitFor([&] { return Found(browsed, "Ruvi Box 8", kPort + 1); }, 45s))
        << ::testing::PrintToString(host.Lines());
    browser->Terminate(false);
    newcomer.Dispose();
    service->Dispose();
}

INSTANTIATE_TEST_SUITE_P(ServiceKinds, DnsSdDaemonRestartTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "DeviceService" : "HostLayerService");
                         });

}  // namespace

}  // namespace dnssd_services_avahi_test
