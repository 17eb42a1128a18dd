// The bridge's link to the real ruvid: start-up with the daemon up (the fixed
// settings reach the daemon and its start-up model, the type is read) and
// down (a bounded give-up after eleven attempts), the retries of the run loop,
// the loss and return of the daemon, the restart of its service after many
// failures, the link speed supervision, and operations that fail in bounded
// time while the daemon is stopped.
#include "velin_ruvi_test_support.h"

namespace velin_ruvi_test {
namespace {

using ruvi_test::Call;
using Clock = std::chrono::steady_clock;

class BridgeLinkTest : public BridgeTest {};

TEST_F(BridgeLinkTest, InitializeAppliesTheFixedSettingsAndReadsTheType)
{
    ASSERT_TRUE(StartDaemon());
    ruvi_client_test::DaemonClient* watcher = CompleteClient();
    ASSERT_FALSE(HasFailure());
    host_.ClearCalls();

    VelinRuvi* bridge = InitializedBridge();
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(bridge->GetCachedDeviceType(), RuviDeviceTypeEnterprise);
    EXPECT_EQ(ocf_->Count("Info:./Ruvi/VelinRuvi"), ocf_->Count("Info:"));
    EXPECT_EQ(ocf_->Count("RUVI environment connected"), 1u);
    EXPECT_GE(ocf_->Count("Detected RUVI device type Enterprise (retrieved = true)"), 1u) << ocf_->All();
    EXPECT_EQ(ocf_->Count("Failed to configure fixed settings, retry."), 0u) << ocf_->All();

    ASSERT_TRUE(RunUntil([&] {
        const ruvi_device* model = WholeModelOf(watcher);
        if (model == nullptr)
            return false;
        const ruvi_ptp* ptp = ruvi_device_get_ptp(model);
        const ruvi_carp* carp = ruvi_device_get_carp(model);
        return ruvi_base_is_remote_access_enabled(ruvi_device_get_base(model)) &&
               ruvi_dhcp_get_local_port(ruvi_device_get_dhcp(model)) == 67 &&
               ruvi_dns_is_enabled(ruvi_device_get_dns(model)) && ruvi_ptp_is_enabled(ptp) &&
               ruvi_ptp_is_unicast_delay_requests_enabled(ptp) && !ruvi_ptp_is_ext_word_clock_enabled(ptp) &&
               ruvi_carp_get_advertisement_base(carp) == 1 && ruvi_carp_get_advertisement_skew(carp) == 0;
    })) << ocf_->All();
    EXPECT_STREQ(ruvi_dns_get_subdomain_root(ruvi_device_get_dns(ModelOf(watcher))), "tamor.velin");
    // The daemon started its clock service for the enabled PTP.
    bool ptpStarted = false;
    for (const ruvi_test::ScriptCall& call : host_.CallsOf("start_daemon.sh"))
        ptpStarted = ptpStarted || call.args.at(0) == "ptp";
    EXPECT_TRUE(ptpStarted);
    const std::string startup = ruvi_client_test::ReadWholeFile(PresetPath("startup.conf"));
    ASSERT_FALSE(startup.empty());
    EXPECT_NE(startup.find("tamor.velin"), std::string::npos);

    // A second start-up finds everything in place and changes nothing.
    host_.ClearCalls();
    bridge_.reset();
    VelinRuvi again(InterfaceIndex("rv0"), settings_, clock_);
    EXPECT_TRUE(again.Initialize());
    EXPECT_TRUE(host_.CallsOf("start_daemon.sh").empty());
}

TEST_F(BridgeLinkTest, InitializeWithTheDaemonDownGivesUpAfterElevenBoundedAttempts)
{
    settings_.selectTimeoutLong = {0, 200000};
    VelinRuvi* bridge = MakeBridge();
    ocf_->AllowLines(100);
    const auto start = Clock::now();
    // No link: the type cannot be read but nothing is in the way either.
    EXPECT_TRUE(bridge->Initialize());
    const auto took = Clock::now() - start;
    EXPECT_FALSE(bridge->IsLinkUp());
    EXPECT_EQ(ocf_->Count("Waiting for connection with server.."), 11u) << ocf_->All();
    EXPECT_EQ(ocf_->Count("Failed to wait for connection to server"), 11u);
    EXPECT_EQ(ocf_->Count("Failed to configure fixed settings, retry."), 0u);
    EXPECT_EQ(ocf_->Count("Detected RUVI device type Slave (retrieved = false)"), 1u);
    // Eleven waits of at most two windows each and ten pauses of 100 ms.
    EXPECT_LT(took, std::chrono::milliseconds(11 * 400 + 10 * 100 + 5000));

    // The run loop retries once per 5 s of uptime, and no try waits for the
    // daemon: a pass that tries meets the refusal and ends with it.
    const Waits before = WaitsOf(*bridge, *clock_);
    SlowestCall passes;
    const auto pass = [&] { passes.Time([&] { bridge->Run(); }); };
    pass();
    pass();
    EXPECT_EQ(ocf_->Count("Ruvi environment not initialized, retrying (0 0"), 1u) << ocf_->All();
    clock_->Advance(4);
    pass();
    EXPECT_EQ(ocf_->Count("Ruvi environment not initialized, retrying"), 1u);
    clock_->Advance(1);
    pass();
    EXPECT_EQ(ocf_->Count("Ruvi environment not initialized, retrying"), 2u);
    EXPECT_EQ(WaitsOf(*bridge, *clock_), before);
    EXPECT_LT(passes.Milliseconds(), kNoWaitBound.count()) << "a pass of the run loop waited: " << passes;

    // Once the daemon answers the next retry brings the link up.
    ASSERT_TRUE(StartDaemon());
    clock_->Advance(5);
    ASSERT_TRUE(RunUntil([&] {
        clock_->Advance(5);
        return bridge->IsLinkUp();
    })) << ocf_->All();
}

// The daemon starts after the device, as it may at boot: until the link is up
// nothing reads as the daemon's, and once it is up the host name and domain
// are announced from the whole model, so that the device name follows.
TEST_F(BridgeLinkTest, AStartBeforeTheDaemonReadsNothingUntilTheLinkAnnouncesTheHostName)
{
    settings_.selectTimeoutLong = {0, 200000};
    VelinRuvi* bridge = MakeBridge();
    ASSERT_TRUE(bridge->Initialize());
    ASSERT_FALSE(bridge->IsLinkUp());
    RuviDeviceType type = RuviDeviceTypeSlave;
    std::string host = "kept", ip, mask, gateway, dns1, dns2, domain;
    EXPECT_FALSE(bridge->GetGeneralConfiguration(type, host, ip, mask, gateway, dns1, dns2, domain));
    EXPECT_EQ(host, "kept");
    bridge->Run();
    EXPECT_TRUE(DrainEvents().empty());

    ASSERT_TRUE(StartDaemon());
    std::vector<PlatformEvent> seen;
    ASSERT_TRUE(RunUntil(
        [&] {
            clock_->Advance(5);
            for (PlatformEvent& event : DrainEvents())
                seen.push_back(event);
            return bridge->IsLinkUp() && !EventsWithId(seen, kPlatformEventNetworkChanged).empty();
        },
        std::chrono::milliseconds(60000)))
        << ocf_->All() << Diagnostics();
    // Announced from the whole model, never from a part of it.
    const std::vector<PlatformEvent> node = EventsWithId(seen, kPlatformEventNodeNameInformation);
    ASSERT_GE(node.size(), 1u) << ocf_->All();
    for (const PlatformEvent& event : node) {
        PayloadReader nodeName(event);
        EXPECT_EQ(nodeName.Text(), "ruvi-test");
        EXPECT_EQ(nodeName.Text(), "10.9.0.2");
        EXPECT_EQ(nodeName.Text(), "example.test");
        EXPECT_EQ(nodeName.Text(), "10.9.0.10");
    }
    const std::vector<PlatformEvent> domainName = EventsWithId(seen, kPlatformEventDomainNameInformation);
    ASSERT_GE(domainName.size(), 1u);
    PayloadReader domainReader(domainName[0]);
    EXPECT_EQ(domainReader.Next<uint8_t>(), RuviDeviceTypeEnterprise);
    EXPECT_EQ(domainReader.Text(), "ruvi-test");
    EXPECT_TRUE(bridge->GetGeneralConfiguration(type, host, ip, mask, gateway, dns1, dns2, domain));
    EXPECT_EQ(host, "ruvi-test");

    // Lost again: the getters fail again, and the return is announced again.
    ASSERT_TRUE(StopDaemon());
    ASSERT_TRUE(RunUntil([&] { return !bridge->IsLinkUp(); }, std::chrono::milliseconds(60000))) << ocf_->All();
    host = "kept";
    EXPECT_FALSE(bridge->GetGeneralConfiguration(type, host, ip, mask, gateway, dns1, dns2, domain));
    EXPECT_EQ(host, "kept");
    DrainEvents();
    seen.clear();
    ASSERT_TRUE(StartDaemon());
    ASSERT_TRUE(RunUntil(
        [&] {
            clock_->Advance(5);
            for (PlatformEvent& event : DrainEvents())
                seen.push_back(event);
            return !EventsWithId(seen, kPlatformEventNodeNameInformation).empty();
        },
        std::chrono::milliseconds(60000)))
        << ocf_->All() << Diagnostics();
    EXPECT_EQ(PayloadReader(EventsWithId(seen, kPlatformEventNodeNameInformation)[0]).Text(), "ruvi-test");
}

TEST_F(BridgeLinkTest, TheLinkIsLostWithTheDaemonAndReturnsWithIt)
{
    ASSERT_TRUE(StartDaemon());
    VelinRuvi* bridge = InitializedBridge();
    ASSERT_FALSE(HasFailure());

    const size_t toreDown = ocf_->Count("Tore down connection");
    const size_t connected = ocf_->Count("RUVI environment connected");
    ASSERT_TRUE(StopDaemon());
    // The keep-alive meets the closed port: a failure is counted and the
    // next pass takes the link down; no pass waits for it.
    const Waits before = WaitsOf(*bridge, *clock_);
    SlowestCall passes;
    ASSERT_TRUE(RunTimedUntil(passes, [&] {
        passes.Time([&] { bridge->Run(); });
        return !bridge->IsLinkUp();
    })) << ocf_->All();
    EXPECT_EQ(WaitsOf(*bridge, *clock_), before);
    EXPECT_LT(passes.Milliseconds(), kNoWaitBound.count()) << "a pass of the run loop waited: " << passes;
    EXPECT_GE(ocf_->Count("STATE_CHANGED: state is now DISCONNECTED"), 1u) << ocf_->All();
    EXPECT_EQ(ocf_->Count("Tore down connection"), toreDown + 1) << ocf_->All();

    ASSERT_TRUE(StartDaemon());
    ASSERT_TRUE(RunUntil([&] {
        clock_->Advance(5);
        return bridge->IsLinkUp();
    })) << ocf_->All();
    EXPECT_EQ(ocf_->Count("RUVI environment connected"), connected + 1) << ocf_->All();
    EXPECT_EQ(bridge->GetFailureCount(), 0);
    // The returned link serves reads again.
    RuviDeviceType type = RuviDeviceTypeSlave;
    std::string host, ip, mask, gateway, dns1, dns2, domain;
    EXPECT_TRUE(bridge->GetGeneralConfiguration(type, host, ip, mask, gateway, dns1, dns2, domain));
    EXPECT_EQ(host, "ruvi-test");
    EXPECT_EQ(ip, "10.9.0.10");
}

TEST_F(BridgeLinkTest, SixteenLostConnectionsRestartTheRoutingServiceOnce)
{
    settings_.selectTimeoutLong = {0, 200000};
    VelinRuvi* bridge = MakeBridge();
    ASSERT_TRUE(bridge->Initialize());
    // Every retry of the run loop meets the refusal of the closed port. The
    // restart runs in the background and may show only passes later: the
    // passes stop where the count starts again.
    const int32_t counted = bridge->GetFailureCount();
    int32_t before = counted;
    for (int pass = 0; pass < 40 && bridge->GetFailureCount() >= before; ++pass) {
        before = bridge->GetFailureCount();
        clock_->Advance(5);
        ASSERT_TRUE(RunUntil([&] {
            bridge->Run();
            return bridge->GetFailureCount() != before;
        })) << "pass " << pass << "\n" << ocf_->All();
    }
    ASSERT_TRUE(scripts_.WaitForRuns("svc", 1)) << "counted at Initialize: " << counted << "\n" << ocf_->All();
    EXPECT_EQ(scripts_.RunsOf("svc"), (std::vector<ScriptRun>{{"svc", {"-k", "/service/ruvi/"}}}));
    EXPECT_EQ(bridge->GetFailureCount(), 1);
}

TEST_F(BridgeLinkTest, TheLinkSpeedIsWarnedAboutOnceAndResolvedOnce)
{
    ASSERT_TRUE(StartDaemon());
    VelinRuvi* bridge = InitializedBridge();
    ASSERT_FALSE(HasFailure());
    SetLinkSpeedMbit(100);
    for (int check = 0; check < 3; ++check) {
        clock_->Advance(15);
        bridge->Run();
    }
    EXPECT_EQ(ocf_->Count("Current network adapter speed is 100 Mbit/s, at least 1000 Mbit/s is required"), 1u)
        << ocf_->All();
    EXPECT_EQ(bridge->GetAlerts() & VelinRuvi::kAlertLinkSpeed, VelinRuvi::kAlertLinkSpeed);
    SetLinkSpeedMbit(1000);
    for (int check = 0; check < 2; ++check) {
        clock_->Advance(15);
        bridge->Run();
    }
    EXPECT_EQ(ocf_->Count("RESOLVED: Current network adapter speed is 1000 Mbit/s"), 1u);
    EXPECT_EQ(bridge->GetAlerts() & VelinRuvi::kAlertLinkSpeed, 0);
}

TEST_F(BridgeLinkTest, WithTheDaemonStoppedEveryOperationFailsWithinItsDeadline)
{
    // The appliance's own windows: 3.5 s of silence, at most 7 s per wait.
    settings_.selectTimeoutLong = {3, 500000};
    VelinRuvi* bridge = MakeBridge();
    const struct {
        const char* what;
        std::function<bool()> run;
    } operations[] = {
        {"ConfigureIgmp", [&] { return bridge->ConfigureIgmp(true, 3, 10); }},
        {"ConfigureDns", [&] { return bridge->ConfigureDns(false, "d", "", "", "", ""); }},
        {"EnableControlSecurity", [&] { return bridge->EnableControlSecurity(); }},
    };
    const Waits before = WaitsOf(*bridge, *clock_);
    for (const auto& operation : operations) {
        bool succeeded = true;
        const int64_t tookMs = MillisecondsOf([&] { succeeded = operation.run(); });
        EXPECT_FALSE(succeeded) << operation.what;
        // No link: nothing is waited for, whatever the windows.
        EXPECT_EQ(WaitsOf(*bridge, *clock_), before) << operation.what;
        EXPECT_LT(tookMs, kNoWaitBound.count()) << operation.what << " waited before it failed";
    }
}

}  // namespace
}  // namespace velin_ruvi_test
