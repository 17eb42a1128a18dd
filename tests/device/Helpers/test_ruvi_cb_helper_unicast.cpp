// The clock and domain helper end to end: the real ruvid in the test's
// namespace with the real routing bridge and agent, bind9 with a dynamic
// parent zone, and a second device in a namespace of its own that publishes
// its clock and domain services into the zone over a veth link. The helper
// registers this device's services through the DNS-SD layer (dig sees them),
// browses both types, and the other device's clock and subdomain reach
// ruvid's model. Registration staggers pass on a tick count the test moves.
#include <sys/types.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>

#include "OcaBlock.h"
#include "OcaDeviceManager.h"
#include "OcaMediaClockManager.h"
#include "Ruvi/velin_ruvi_test_support.h"
#include "ZeroConf/zeroconf_test_support.h"
#include "ZeroConfDnsSd.h"
#include "cb_helper_fixture.h"
#include "daemon_process.h"
#include "uDNSHelper.h"

namespace cb_helper_test {
namespace {

constexpr char kZone[] = "parent.tamor.velin";
constexpr char kPeerNamespaceAddress[] = "10.50.0.2";
constexpr char kZoneServerAddress[] = "10.50.0.1";

std::string Run(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return "popen failed";
    }
    std::array<char, 256> chunk{};
    while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) {
        output += chunk.data();
    }
    ::pclose(pipe);
    return output;
}

std::string Dig(const std::string& name, const std::string& type)
{
    return Run("dig +short +norecurse @127.0.0.1 '" + name + "' " + type);
}

uint32_t Addr(const char* text)
{
    return inet_addr(text);
}

// The other device: a network namespace of its own (a sleeping process
// holds it), joined to the test's namespace by a veth pair.
class PeerNamespace
{
public:
    ~PeerNamespace()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    ::testing::AssertionResult Create()
    {
        pid_ = ruvi_test::ForkEndingWithThread();
        if (pid_ < 0) {
            return ::testing::AssertionFailure() << "fork failed";
        }
        if (pid_ == 0) {
            ::execl("/usr/bin/unshare", "unshare", "-n", "sleep", "600", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // unshare execs sleep in the same process once the namespace exists.
        const std::string own = std::filesystem::read_symlink("/proc/self/ns/net").string();
        const bool apart = ruvi_test::WaitFor(
            [this, &own] {
                std::error_code error;
                const auto link = std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/ns/net", error);
                return !error && link.string() != own && Run("readlink /proc/" + std::to_string(pid_) + "/exe")
                                                                 .find("sleep") != std::string::npos;
            },
            std::chrono::seconds(5));
        if (!apart) {
            return ::testing::AssertionFailure() << "the peer's namespace did not come up";
        }
        return ::testing::AssertionSuccess();
    }

    // A command inside the peer's namespace.
    std::string Exec(const std::string& command) const
    {
        return Run("nsenter -t " + std::to_string(pid_) + " -n " + command);
    }

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

class CbHelperUnicastTest : public velin_ruvi_test::BridgeTest
{
protected:
    void SetUp() override
    {
        BridgeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // An Enterprise device whose own subdomain is "studio".
        host_.SetOutput("scripts/get-domainname.sh", "studio.tamor.velin\n");
        host_.SetOutput("scripts/get-hostname.sh", "node\n");
        ASSERT_TRUE(StartDaemon());
        watcher_ = CompleteClient();
        ASSERT_FALSE(HasFailure());
        bridge_ptr_ = InitializedBridge();
        ASSERT_FALSE(HasFailure());
        ASSERT_EQ(bridge_ptr_->GetCachedDeviceType(), RuviDeviceTypeEnterprise);

        VelinRuviAgent::SetRuviObjectSource([this] { return bridge_ptr_; });
        ASSERT_TRUE(VelinRuviHelper::Initialize());
        agentUp_ = true;
        ASSERT_TRUE(VelinRuviAgent::GetInstance()->Initialize());
        RuviCbHelper::SetRuviObjectSource([this] { return bridge_ptr_; });

        ASSERT_TRUE(peer_.Create());
        ASSERT_TRUE(Ip({"link", "add", "pd0", "type", "veth", "peer", "name", "pd1"}));
        ASSERT_TRUE(Ip({"link", "set", "pd1", "netns", std::to_string(peer_.pid())}));
        ASSERT_TRUE(AddAddress("pd0", std::string(kZoneServerAddress) + "/24"));
        ASSERT_TRUE(SetLink("pd0", true));
        peer_.Exec(std::string("ip addr add ") + kPeerNamespaceAddress + "/24 dev pd1");
        peer_.Exec("ip link set pd1 up");
        peer_.Exec("ip link set lo up");

        dir_ = zeroconf_test::MakeTempDir("cbhelper-named");
        ASSERT_FALSE(dir_.empty());
        StartNamed();
        ASSERT_FALSE(HasFatalFailure());
        // The DNS-SD layer asks the device's name server, which serves the parent zone.
        ASSERT_TRUE(netns_.SetResolvConf("nameserver 127.0.0.1\nsearch example.test\n"));
        ZeroConfSetUnicastPollInterval(200);
        ZeroConfSetUnicastQueryTimeout(300);
        Ticks().AdvanceTo(1000);
        IOcfTimer::SetTickSource(ReadTicks);
        ZeroConfSetTickSource(&Ticks());
        ticking_ = true;
    }

    void TearDown() override
    {
        helper_.reset();
        if (ticking_) {
            ZeroConfSetTickSource(nullptr);
            IOcfTimer::SetTickSource(nullptr);
            ZeroConfSetUnicastPollInterval(10000);
            ZeroConfSetUnicastQueryTimeout(2000);
        }
        named_.Kill();
        ruvi_test::RemoveTempDir(dir_);
        RuviCbHelper::SetRuviObjectSource(nullptr);
        uDNSHelper::FreeInstance();
        if (agentUp_) {
            VelinRuviAgent::FreeInstance();
            VelinRuviHelper::Shutdown();
            VelinRuviAgent::SetRuviObjectSource(nullptr);
            OcaMediaClockManager::FreeInstance();
            OcaBlock::FreeRootBlock();
            OcaDeviceManager::FreeInstance();
        }
        BridgeTest::TearDown();
    }

    void StartNamed()
    {
        zeroconf_test::WriteFile(dir_ + "/zone.db", std::string("$TTL 60\n@ IN SOA ns.") + kZone + ". admin." + kZone +
                                                        ". 1 60 60 600 60\n@ IN NS ns\nns IN A 127.0.0.1\n");
        const std::string conf =
            "options {\n directory \"" + dir_ + "\";\n listen-on port 53 { 127.0.0.1; " + kZoneServerAddress +
            "; };\n listen-on port 5352 { 127.0.0.1; };\n listen-on-v6 { none; };\n pid-file \"" + dir_ +
            "/named.pid\";\n session-keyfile \"" + dir_ + "/session.key\";\n managed-keys-directory \"" + dir_ +
            "\";\n recursion no;\n dnssec-validation no;\n notify no;\n};\ncontrols { };\nzone \"" + kZone +
            "\" {\n type primary;\n file \"" + dir_ + "/zone.db\";\n allow-update { 127.0.0.1; 10.50.0.0/24; };\n};\n";
        zeroconf_test::WriteFile(dir_ + "/named.conf", conf);
        ASSERT_TRUE(named_.Start("/usr/sbin/named", {"-g", "-n", "1", "-4", "-c", dir_ + "/named.conf"},
                                 "/usr/bin:/bin:/usr/sbin:/sbin", dir_ + "/named.log"));
        ASSERT_TRUE(ruvi_test::WaitFor([] { return Dig(std::string("ns.") + kZone, "A") == "127.0.0.1\n"; },
                                       std::chrono::seconds(10)))
            << named_.Output();
    }

    // The other device publishes its two services as a DNS-SD registrant
    // does: pointer, service and text records, and its host's address.
    std::string PublishPeer()
    {
        const std::string z = std::string(".") + kZone + ".";
        const std::string script = std::string("server ") + kZoneServerAddress + " 53\nzone " + kZone +
                                   "\nupdate add _velinclock._udp" + z + " 60 PTR othernode._velinclock._udp" + z +
                                   "\nupdate add othernode._velinclock._udp" + z + " 60 SRV 0 0 1 other" + z +
                                   "\nupdate add othernode._velinclock._udp" + z + " 60 TXT \"ip1=" +
                                   kPeerNamespaceAddress + "\" \"subnet=255.255.255.0\"\nupdate add _velindomain._udp" +
                                   z + " 60 PTR other._velindomain._udp" + z + "\nupdate add other._velindomain._udp" +
                                   z + " 60 SRV 0 0 9474 other" + z + "\nupdate add other._velindomain._udp" + z +
                                   " 60 TXT \"Type=Slave\" \"ip=" + kPeerNamespaceAddress + "\"\nupdate add other" + z +
                                   " 60 A " + kPeerNamespaceAddress + "\nsend\n";
        zeroconf_test::WriteFile(dir_ + "/peer.nsupdate", script);
        return peer_.Exec("nsupdate " + dir_ + "/peer.nsupdate");
    }

    std::vector<std::vector<uint32_t>> DaemonPtpDevices() { return PtpDevicesOf(watcher_); }
    std::vector<std::pair<std::string, uint32_t>> DaemonSubdomains() { return SubdomainsOf(watcher_); }

    // Moves the registration ticks along while the bridge runs, until
    // condition holds. What the name server and the polls do takes real time:
    // once the ticks have moved limitMs, the tests' patience is given to it.
    bool AdvanceUntil(const std::function<bool()>& condition, uint32_t limitMs)
    {
        for (uint32_t moved = 0; moved <= limitMs; moved += 1000) {
            if (RunUntil(condition, std::chrono::milliseconds(100))) {
                return true;
            }
            Ticks().Advance(1000);
        }
        return RunUntil(condition, ruvi_test::kLeastPatience);
    }

    // Runs the bridge until condition holds, its clock moved a second at a
    // time: a push the bridge tries again later on that clock (after the
    // daemon dropped its link in a step that left it unpumped for the
    // daemon's keep-alive time) comes due however slowly the machine runs.
    bool RunBridgeUntil(const std::function<bool()>& condition, uint32_t limitSeconds)
    {
        for (uint32_t moved = 0; moved <= limitSeconds; ++moved) {
            if (RunUntil(condition, std::chrono::milliseconds(100))) {
                return true;
            }
            clock_->Advance(1);
        }
        return RunUntil(condition, ruvi_test::kLeastPatience);
    }

    PassWaitScope passWait_;
    ruvi_client_test::DaemonClient* watcher_ = nullptr;
    VelinRuvi* bridge_ptr_ = nullptr;
    bool agentUp_ = false;
    bool ticking_ = false;
    PeerNamespace peer_;
    std::string dir_;
    ruvi_test::ChildProcess named_;
    std::unique_ptr<RuviCbHelper> helper_;
};

TEST_F(CbHelperUnicastTest, ServicesReachTheZoneAndTheOtherDevicesClockAndSubdomainReachRuvid)
{
    helper_ = std::make_unique<RuviCbHelper>(RuviCbHelper::OBJECT_NUMBER, InterfaceIndex("rv0"));
    ASSERT_TRUE(helper_->HasClockBrowser());
    ASSERT_TRUE(helper_->HasDomainBrowser());

    // This device's services, from the routing daemon's settings.
    helper_->RegisterServices();
    ASSERT_NE(helper_->GetClockService(), nullptr) << ocf_->All();
    ASSERT_NE(helper_->GetDomainService(), nullptr);
    const std::string clockPointer = std::string("_velinclock._udp.") + kZone;
    const std::string domainPointer = std::string("_velindomain._udp.") + kZone;
    ASSERT_TRUE(AdvanceUntil(
        [&] { return helper_->IsClockRegistrationAnswered() && helper_->IsDomainRegistrationAnswered(); }, 30000))
        << ocf_->All() << named_.Output();
    EXPECT_EQ(Dig(domainPointer, "PTR"), std::string("studio._velindomain._udp.") + kZone + ".\n");
    EXPECT_EQ(Dig(std::string("studio._velindomain._udp.") + kZone, "TXT"), "\"Type=Enterprise\" \"ip=10.9.0.10\"\n");
    const std::string ownClock = Dig(clockPointer, "PTR");
    EXPECT_EQ(ownClock.rfind("studio", 0), 0u) << ownClock;
    EXPECT_NE(Dig(ownClock.substr(0, ownClock.size() - 1), "TXT").find("\"ip1=10.9.0.10\" \"subnet=255.255.255.0\""),
              std::string::npos);

    // The other device appears in the zone from its own namespace.
    const std::string published = PublishPeer();
    ASSERT_TRUE(published.empty()) << published;
    ASSERT_TRUE(AdvanceUntil(
        [&] {
            return ocf_->Count("UpdateClockConfig(added = added, ip1 = 10.50.0.2, ip2 = , shared = , subnet = "
                               "255.255.255.0, bRemoteLearned = 1)") > 0 &&
                   ocf_->Count("UpdateDomainConfig(added = true, name = other, ip = 10.50.0.2, bRemoteLearned = 1)") >
                       0;
        },
        20000))
        << ocf_->All();

    // The bridge pushes its lists once its first 30 s are over.
    clock_->Advance(31);
    ASSERT_TRUE(RunBridgeUntil(
        [&] {
            for (const auto& device : DaemonPtpDevices()) {
                if (device == std::vector<uint32_t>{Addr(kPeerNamespaceAddress)}) {
                    return true;
                }
            }
            return false;
        },
        60))
        << ocf_->All() << Diagnostics();
    ASSERT_TRUE(RunBridgeUntil(
        [&] {
            for (const auto& subdomain : DaemonSubdomains()) {
                if (subdomain == std::make_pair(std::string("other"), Addr(kPeerNamespaceAddress))) {
                    return true;
                }
            }
            return false;
        },
        60))
        << ocf_->All() << Diagnostics();

    // Going away takes this device's services out of the zone; the other's stay.
    helper_.reset();
    EXPECT_TRUE(dnssd_support::WaitFor([&] { return Dig(domainPointer, "PTR").find("studio") == std::string::npos; },
                                       std::chrono::seconds(10)))
        << Dig(domainPointer, "PTR");
    EXPECT_EQ(Dig(clockPointer, "PTR"), std::string("othernode._velinclock._udp.") + kZone + ".\n");
}

}  // namespace
}  // namespace cb_helper_test
