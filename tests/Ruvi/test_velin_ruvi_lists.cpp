// The PTP-device and domain lists learnt over DNS-SD: reference counts that
// never go below 0, the ages that drop an entry after half an hour, the
// acceptance rules by role, labels refused before they reach the daemon, the
// first 30 s without pushes, and the lists as ruvid holds them afterwards.
#include <arpa/inet.h>

#include "velin_ruvi_test_support.h"

namespace velin_ruvi_test {
namespace {

constexpr uint32_t kHalfHourSeconds = 1800;

// ---- Without the daemon: a Slave bridge of unknown address ----

class SlaveListsTest : public DaemonlessBridgeTest {};

TEST_F(SlaveListsTest, ASlaveKeepsNoForeignClockAndNoDomain)
{
    bridge_->UpdateClockConfig(true, "10.20.0.5", "", "", "255.255.255.0", true);
    bridge_->UpdateDomainConfig(true, "studio", "10.40.0.1", true);
    EXPECT_TRUE(bridge_->GetPtpDeviceList().empty());
    EXPECT_TRUE(bridge_->GetDomainList().empty());
    std::vector<std::string> addresses{"stale"};
    std::vector<RuviRedundantUnicastDevice> redundant{{"a", "b", "c"}};
    EXPECT_TRUE(bridge_->GetUnicastDevices(addresses, redundant));
    EXPECT_TRUE(addresses.empty());
    EXPECT_TRUE(redundant.empty());
}

TEST_F(SlaveListsTest, BadAddressesAndRedundantPairsAcrossSubnetsAreRefused)
{
    const struct {
        const char* ip1;
        const char* ip2;
        const char* shared;
        const char* mask;
        const char* logged;
    } cases[] = {
        {"10.20.0.x", "", "", "255.255.255.0", "Failed to parse IPAddress 10.20.0.x or  or  or 255.255.255.0"},
        {"10.20.0.2", "10.21.0.3", "10.20.0.1", "255.255.255.0",
         "Invalid IPAddress 10.20.0.2 or 10.21.0.3 or 10.20.0.1 or 255.255.255.0"},
    };
    for (const auto& c : cases) {
        bridge_->UpdateClockConfig(true, c.ip1, c.ip2, c.shared, c.mask, true);
        EXPECT_EQ(ocf_->Count(c.logged), 1u) << ocf_->All();
    }
    bridge_->UpdateClockConfig(true, "", "", "", "", true);
    EXPECT_EQ(ocf_->Count("Error:"), 2u);
}

// ---- With the daemon: an Enterprise bridge ----

class BridgeListsTest : public BridgeTest
{
protected:
    void SetUp() override
    {
        BridgeTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // This device's own subdomain is "studio".
        host_.SetOutput("scripts/get-domainname.sh", "studio.tamor.velin\n");
        ASSERT_TRUE(StartDaemon());
        watcher_ = CompleteClient();
        ASSERT_FALSE(HasFailure());
        bridge_ptr_ = InitializedBridge();
        ASSERT_FALSE(HasFailure());
        ASSERT_EQ(bridge_ptr_->GetCachedDeviceType(), RuviDeviceTypeEnterprise);
    }

    std::vector<std::vector<uint32_t>> DaemonPtpDevices() { return PtpDevicesOf(watcher_); }
    std::vector<std::pair<std::string, uint32_t>> DaemonSubdomains() { return SubdomainsOf(watcher_); }

    // Past the first 30 s of the bridge's life.
    void PassStartPeriod() { clock_->Advance(31); }

    ruvi_client_test::DaemonClient* watcher_ = nullptr;
    VelinRuvi* bridge_ptr_ = nullptr;
};

// Each clock learnt starts the device log's script, left to run: what it
// prints goes to the device's log as it comes, contained.
TEST_F(BridgeListsTest, TheDeviceLogScriptOfEachClockLearntForgesNoLineAndStaysWithinTheLimit)
{
    scripts_.SetOutput("add-to-ptp-log.sh", ForgingOutput());
    for (size_t run = 1; run <= 3; ++run) {
        bridge_ptr_->UpdateClockConfig(true, "10.2" + std::to_string(run) + ".0.5", "", "", "255.255.255.0", true);
        ASSERT_TRUE(ruvi_test::WaitFor(
            [&] { return ProgramOutputLogged(*ocf_, settings_.ptpLogScript, " not logged whole: ").size() == run; },
            std::chrono::seconds(30)))
            << run << ocf_->All();
    }
    EXPECT_EQ(scripts_.RunsOf("add-to-ptp-log.sh").size(), 3u);
    ExpectForgingOutputContained(*ocf_, settings_.ptpLogScript, 3);
}

TEST_F(BridgeListsTest, ClocksArePushedOnlyAfterTheFirstThirtySeconds)
{
    bridge_ptr_->UpdateClockConfig(true, "10.20.0.5", "", "", "255.255.255.0", true);
    bridge_ptr_->UpdateClockConfig(true, "10.30.0.2", "10.30.0.3", "10.30.0.1", "255.255.255.0", true);
    for (int pass = 0; pass < 20; ++pass) {
        bridge_ptr_->Run();
        PumpOnce();
    }
    EXPECT_FALSE(bridge_ptr_->HasBackgroundChange());
    ASSERT_TRUE(RunUntil([&] { return WholeModelOf(watcher_) != nullptr; })) << Diagnostics();
    EXPECT_TRUE(DaemonPtpDevices().empty());

    PassStartPeriod();
    ASSERT_TRUE(RunUntil([&] { return DaemonPtpDevices().size() == 2; })) << ocf_->All() << Diagnostics();
    EXPECT_EQ(DaemonPtpDevices(), (std::vector<std::vector<uint32_t>>{
                                      {Addr("10.20.0.5")},
                                      {Addr("10.30.0.1"), Addr("10.30.0.2"), Addr("10.30.0.3")},
                                  }));
    std::vector<std::string> addresses;
    std::vector<RuviRedundantUnicastDevice> redundant;
    EXPECT_TRUE(bridge_ptr_->GetUnicastDevices(addresses, redundant));
    EXPECT_EQ(addresses, (std::vector<std::string>{"10.20.0.5"}));
    ASSERT_EQ(redundant.size(), 1u);
    EXPECT_EQ(redundant[0].sharedAddress, "10.30.0.1");
    EXPECT_EQ(redundant[0].address1, "10.30.0.2");
    EXPECT_EQ(redundant[0].address2, "10.30.0.3");
    // The device log lines are started from the bridge's own passes.
    ASSERT_TRUE(RunUntil([&] { return scripts_.RunsOf("add-to-ptp-log.sh").size() >= 2; })) << ocf_->All();
    bool logged = false;
    for (const ScriptRun& run : scripts_.RunsOf("add-to-ptp-log.sh"))
        logged = logged || run.args.at(0) == "Adding PTP device with primary IP address: 10.20.0.5 (optional "
                                            "redundant addresses: 0.0.0.0 0.0.0.0) with subnet mask 255.255.255.0";
    EXPECT_TRUE(logged);
    EXPECT_FALSE(ruvi_client_test::ReadWholeFile(PresetPath("startup.conf")).empty());
}

TEST_F(BridgeListsTest, CountsNeverGoBelowZeroAndUnreferencedClocksAgeOut)
{
    PassStartPeriod();
    // Announced twice, withdrawn once: still listed with one reference.
    bridge_ptr_->UpdateClockConfig(true, "10.20.0.5", "", "", "255.255.255.0", true);
    bridge_ptr_->UpdateClockConfig(true, "10.20.0.5", "", "", "255.255.255.0", true);
    bridge_ptr_->UpdateClockConfig(false, "10.20.0.5", "", "", "255.255.255.0", true);
    ASSERT_EQ(bridge_ptr_->GetPtpDeviceList().size(), 1u);
    EXPECT_EQ(bridge_ptr_->GetPtpDeviceList()[0].refcount, 1);
    ASSERT_TRUE(RunUntil([&] { return DaemonPtpDevices().size() == 1; })) << ocf_->All();

    // Withdrawn three times: the count stays at 0.
    for (int i = 0; i < 3; ++i)
        bridge_ptr_->UpdateClockConfig(false, "10.20.0.5", "", "", "255.255.255.0", true);
    EXPECT_EQ(bridge_ptr_->GetPtpDeviceList()[0].refcount, 0);

    // Announced again after 20 minutes, withdrawn again: the half hour starts afresh.
    clock_->Advance(1200);
    bridge_ptr_->UpdateClockConfig(true, "10.20.0.5", "", "", "255.255.255.0", true);
    EXPECT_EQ(bridge_ptr_->GetPtpDeviceList()[0].refcount, 1);
    bridge_ptr_->UpdateClockConfig(false, "10.20.0.5", "", "", "255.255.255.0", true);
    clock_->Advance(kHalfHourSeconds - 60);
    bridge_ptr_->Run();
    EXPECT_EQ(bridge_ptr_->GetPtpDeviceList().size(), 1u);

    clock_->Advance(61);
    bridge_ptr_->Run();
    EXPECT_TRUE(bridge_ptr_->GetPtpDeviceList().empty()) << ocf_->All();
    EXPECT_EQ(ocf_->Count("is outdated. Removing now."), 1u);
    ASSERT_TRUE(RunUntil([&] { return WholeModelOf(watcher_) != nullptr && DaemonPtpDevices().empty(); }))
        << ocf_->All();
    // The device log lines are started from the bridge's own passes.
    ASSERT_TRUE(RunUntil([&] { return scripts_.RunsOf("add-to-ptp-log.sh").size() >= 2; })) << ocf_->All();
    bool logged = false;
    for (const ScriptRun& run : scripts_.RunsOf("add-to-ptp-log.sh"))
        logged = logged || run.args.at(0).rfind("Removing PTP device with primary IP address: 10.20.0.5", 0) == 0;
    EXPECT_TRUE(logged);
}

TEST_F(BridgeListsTest, ADeviceInTheSameNetworkReplacesTheListedOne)
{
    PassStartPeriod();
    bridge_ptr_->UpdateClockConfig(true, "10.20.0.5", "", "", "255.255.255.0", true);
    bridge_ptr_->UpdateClockConfig(true, "10.20.0.6", "", "", "255.255.255.0", true);
    ASSERT_EQ(bridge_ptr_->GetPtpDeviceList().size(), 1u);
    EXPECT_EQ(bridge_ptr_->GetPtpDeviceList()[0].ip1, Addr("10.20.0.6"));
    EXPECT_EQ(ocf_->Count("will replace existing"), 1u);
    // This device's own clock is not replaced by a remote announcement.
    bridge_ptr_->UpdateClockConfig(true, "10.9.0.10", "", "", "255.255.255.0", false);
    bridge_ptr_->UpdateClockConfig(true, "10.9.0.11", "", "", "255.255.255.0", true);
    EXPECT_EQ(ocf_->Count("will NOT replace existing"), 1u) << ocf_->All();
    ASSERT_TRUE(RunUntil([&] { return DaemonPtpDevices().size() == 2; })) << ocf_->All();
    EXPECT_EQ(DaemonPtpDevices(), (std::vector<std::vector<uint32_t>>{{Addr("10.20.0.6")}, {Addr("10.9.0.10")}}));
}

TEST_F(BridgeListsTest, DomainsArePushedAndForeignLabelsRefused)
{
    PassStartPeriod();
    const char* refused[] = {"bad_label", "-edge", "edge-", "a.b", "x y", "",
                             "a23456789012345678901234567890123456789012345678901234567890abcd"};
    for (const char* name : refused)
        bridge_ptr_->UpdateDomainConfig(true, name, "10.40.0.9", true);
    EXPECT_TRUE(bridge_ptr_->GetDomainList().empty());
    EXPECT_EQ(ocf_->Count("not a DNS label"), 6u) << ocf_->All();

    bridge_ptr_->UpdateDomainConfig(true, "studio-b", "10.40.0.1", true);
    bridge_ptr_->UpdateDomainConfig(true, "Hall3", "10.50.0.1", true);
    ASSERT_TRUE(RunUntil([&] { return DaemonSubdomains().size() == 2; })) << ocf_->All() << Diagnostics();
    EXPECT_EQ(DaemonSubdomains(), (std::vector<std::pair<std::string, uint32_t>>{{"studio-b", Addr("10.40.0.1")},
                                                                                {"Hall3", Addr("10.50.0.1")}}));
    std::vector<SubdomainItem> subdomains;
    ASSERT_TRUE(RunUntil([&] { return bridge_ptr_->GetSubdomainList(subdomains) && subdomains.size() == 2; }));
    EXPECT_EQ(subdomains[0].name, "studio-b");
    EXPECT_EQ(subdomains[0].nameserverAddress, "10.40.0.1");

    // A name server that moves replaces its entry; a withdrawn one ages out.
    bridge_ptr_->UpdateDomainConfig(true, "studio-b", "10.40.0.2", true);
    EXPECT_EQ(ocf_->Count("Domain at name studio-b changed IP"), 1u);
    bridge_ptr_->UpdateDomainConfig(false, "Hall3", "10.50.0.1", true);
    bridge_ptr_->UpdateDomainConfig(false, "Hall3", "10.50.0.1", true);
    clock_->Advance(kHalfHourSeconds + 61);
    ASSERT_TRUE(RunUntil([&] {
        return DaemonSubdomains() == std::vector<std::pair<std::string, uint32_t>>{{"studio-b", Addr("10.40.0.2")}};
    })) << ocf_->All();
}

TEST_F(BridgeListsTest, AListTheDaemonRefusesIsPushedAgainAfterADelayThatDoublesToFiveMinutes)
{
    // The start-up model cannot be written where a directory stands: every
    // push is refused.
    std::filesystem::remove(PresetPath("startup.conf"));
    std::filesystem::create_directory(PresetPath("startup.conf"));
    PassStartPeriod();
    bridge_ptr_->UpdateClockConfig(true, "10.20.0.5", "", "", "255.255.255.0", true);
    const auto passes = [&](int count) {
        for (int pass = 0; pass < count; ++pass)
            bridge_ptr_->Run();
    };
    const auto refusals = [&] { return ocf_->Count("Request refused by the server"); };
    const auto retries = [&](unsigned seconds) {
        return ocf_->Count("Failed to configure PTP device list, retrying in " + std::to_string(seconds) + " s");
    };
    // The push goes out over the passes; none waits for the daemon's answer.
    ASSERT_TRUE(RunUntil([&] { return retries(5) == 1; })) << ocf_->All();
    EXPECT_EQ(refusals(), 1u) << ocf_->All();
    // Each delay: nothing starts a second before it ends, one more refused push at its end.
    const unsigned delays[] = {5, 10, 20, 40, 80, 160, 300};
    for (size_t i = 0; i < std::size(delays); ++i) {
        clock_->Advance(delays[i] - 1);
        passes(5);
        EXPECT_FALSE(bridge_ptr_->HasBackgroundChange()) << "before the end of " << delays[i] << " s";
        clock_->Advance(1);
        bridge_ptr_->Run();
        EXPECT_TRUE(bridge_ptr_->HasBackgroundChange()) << "at the end of " << delays[i] << " s";
        ASSERT_TRUE(RunUntil([&] { return !bridge_ptr_->HasBackgroundChange(); })) << ocf_->All();
        EXPECT_EQ(refusals(), i + 2) << "at the end of " << delays[i] << " s\n" << ocf_->All();
    }
    EXPECT_EQ(retries(300), 2u);
    EXPECT_EQ(ocf_->Count("Failed to configure PTP device list"), std::size(delays) + 1);

    // Once the daemon takes it, the list stops being pushed.
    std::filesystem::remove(PresetPath("startup.conf"));
    clock_->Advance(300);
    ASSERT_TRUE(RunUntil([&] { return !ruvi_client_test::ReadWholeFile(PresetPath("startup.conf")).empty(); }))
        << ocf_->All();
    ASSERT_TRUE(RunUntil([&] { return !bridge_ptr_->HasBackgroundChange(); })) << ocf_->All();
    const size_t refused = refusals();
    clock_->Advance(600);
    passes(20);
    EXPECT_FALSE(bridge_ptr_->HasBackgroundChange());
    EXPECT_EQ(refusals(), refused);
    EXPECT_TRUE(
        RunUntil([&] { return DaemonPtpDevices() == std::vector<std::vector<uint32_t>>{{Addr("10.20.0.5")}}; }))
        << ocf_->All() << Diagnostics();
}

TEST_F(BridgeListsTest, APushThatRuvidLeavesUnansweredGivesUpAfterItsWaitAndGoesOutAgainAfterTheDelay)
{
    PassStartPeriod();
    // Stopped, ruvid keeps its socket open and answers nothing.
    ASSERT_TRUE(PauseDaemon());
    bridge_ptr_->UpdateClockConfig(true, "10.20.0.5", "", "", "255.255.255.0", true);
    const auto gaveUp = [&] { return ocf_->Count("Failed to configure PTP device list, retrying in 5 s") > 0; };
    const Waits before = WaitsOf(*bridge_ptr_, *clock_);
    SlowestCall passes;
    const auto start = std::chrono::steady_clock::now();
    while (!gaveUp() && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
        passes.Time([&] { bridge_ptr_->Run(); });
    const auto waited = std::chrono::steady_clock::now() - start;
    // No pass waited for the silent daemon, through whatever call.
    EXPECT_EQ(WaitsOf(*bridge_ptr_, *clock_), before);
    EXPECT_LT(passes.Milliseconds(), kNoWaitBound.count()) << "a pass of the run loop waited: " << passes;
    ASSERT_TRUE(ResumeDaemon());
    ASSERT_TRUE(gaveUp()) << ocf_->All();
    // The Connect had its silence window.
    EXPECT_GE(waited, std::chrono::microseconds(settings_.selectTimeoutLong.tv_sec * 1000000 +
                                                 settings_.selectTimeoutLong.tv_usec));
    EXPECT_FALSE(bridge_ptr_->HasBackgroundChange());
    EXPECT_EQ(ocf_->Count("Failed to connect local client"), 1u) << ocf_->All();

    // The bridge's link and the watcher heard nothing from the stopped daemon
    // for as long and may have given it up: the link comes back on the
    // bridge's next tries, a new watcher reads what the push leaves in ruvid.
    ASSERT_TRUE(RunUntil([&] {
        clock_->Advance(5);
        return bridge_ptr_->IsLinkUp();
    })) << ocf_->All();
    watcher_ = CompleteClient();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(RunUntil([&] {
        clock_->Advance(5);
        return DaemonPtpDevices() == std::vector<std::vector<uint32_t>>{{Addr("10.20.0.5")}};
    })) << ocf_->All();
}

TEST_F(BridgeListsTest, ARemoteAnnouncementOfTheOwnSubdomainIsIgnored)
{
    bridge_ptr_->UpdateDomainConfig(true, "studio", "10.9.0.10", false);
    bridge_ptr_->UpdateDomainConfig(true, "studio", "10.60.0.1", true);
    EXPECT_EQ(ocf_->Count("IGNORING Domain at name studio changed IP"), 1u) << ocf_->All();
    ASSERT_EQ(bridge_ptr_->GetDomainList().size(), 1u);
    EXPECT_EQ(bridge_ptr_->GetDomainList()[0].ip, Addr("10.9.0.10"));
    // Learnt locally, the move is taken.
    bridge_ptr_->UpdateDomainConfig(true, "studio", "10.9.0.11", false);
    EXPECT_EQ(bridge_ptr_->GetDomainList()[0].ip, Addr("10.9.0.11"));
}

// Under ThreadSanitizer its runtime keeps a thread of its own once threads
// were made, and the namespace fixture can then no longer leave its mount
// namespace: run this test alone in such builds.
TEST_F(BridgeListsTest, CallbackThreadsFeedTheListsWhileTheMainLoopRuns)
{
    PassStartPeriod();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([this, t, &stop] {
            const std::string ip = "10." + std::to_string(21 + t) + ".0.5";
            const std::string name = "site" + std::to_string(t);
            const std::string server = "10." + std::to_string(41 + t) + ".0.1";
            while (!stop) {
                bridge_ptr_->UpdateClockConfig(true, ip, "", "", "255.255.255.0", true);
                bridge_ptr_->UpdateDomainConfig(true, name, server, true);
                bridge_ptr_->UpdateClockConfig(false, ip, "", "", "255.255.255.0", true);
                bridge_ptr_->UpdateDomainConfig(false, name, server, true);
            }
            bridge_ptr_->UpdateClockConfig(true, ip, "", "", "255.255.255.0", true);
            bridge_ptr_->UpdateDomainConfig(true, name, server, true);
        });
    }
    for (int pass = 0; pass < 30; ++pass) {
        bridge_ptr_->Run();
        PumpOnce();
    }
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_TRUE(RunUntil([&] { return DaemonPtpDevices().size() == 3 && DaemonSubdomains().size() == 3; }))
        << Diagnostics();
    for (const VelinRuvi::PTPDeviceStub& stub : bridge_ptr_->GetPtpDeviceList())
        EXPECT_EQ(stub.refcount, 1);
}

}  // namespace
}  // namespace velin_ruvi_test
