// Changes made in ruvid by another client (as ruvictl makes them) and by the
// daemon itself (statistics, memory, the CARP service's notification) reach
// the bridge's run loop and leave as platform events with their payloads,
// device-log and statistics script runs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "velin_ruvi_test_support.h"

namespace velin_ruvi_test {
namespace {

class BridgeEventsTest : public BridgeTest
{
protected:
    void SetUp() override
    {
        BridgeTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(StartDaemon());
        writer_ = CompleteClient();
        ASSERT_FALSE(HasFailure());
        bridge_ptr_ = InitializedBridge();
        ASSERT_FALSE(HasFailure());
        DrainEvents();
    }

    // Commits one change from the second client and waits for the answer.
    void Change(ruvi_component_type_t type, const std::function<void(ruvi_client_model_config*)>& fill)
    {
        ruvi_client_model_config* config = nullptr;
        ASSERT_EQ(ruvi_client_model_config_new_component(writer_->client(), type, &config), HAL_ERROR_SUCCESS);
        fill(config);
        ruvi_client_request* request = nullptr;
        ASSERT_EQ(ruvi_client_model_config_commit(config, &request), HAL_ERROR_SUCCESS);
        ASSERT_TRUE(PumpUntil([&] { return !ruvi_client_request_is_active(writer_->client(), request); }));
    }

    // Runs the bridge until events of the id were posted, keeping every event seen.
    std::vector<PlatformEvent> RunUntilEvent(int32_t id, size_t count = 1)
    {
        RunUntil([&] {
            for (PlatformEvent& event : DrainEvents())
                seen_.push_back(event);
            return EventsWithId(seen_, id).size() >= count;
        });
        return EventsWithId(seen_, id);
    }

    ruvi_client_test::DaemonClient* writer_ = nullptr;
    VelinRuvi* bridge_ptr_ = nullptr;
    std::vector<PlatformEvent> seen_;
};

TEST_F(BridgeEventsTest, AHostNameChangeByAnotherClientPostsNodeDomainAndNetworkEvents)
{
    Change(RUVI_COMPONENT_TYPE_BASE,
           [](ruvi_client_model_config* config) { ruvi_client_base_config_set_host_name(config, "studio-b"); });
    const std::vector<PlatformEvent> network = RunUntilEvent(kPlatformEventNetworkChanged);
    ASSERT_EQ(network.size(), 1u) << ocf_->All() << Diagnostics();
    ASSERT_EQ(seen_.size(), 3u) << ocf_->All();
    EXPECT_EQ(seen_[0].id, kPlatformEventNodeNameInformation);
    EXPECT_EQ(seen_[1].id, kPlatformEventDomainNameInformation);
    EXPECT_EQ(seen_[2].id, kPlatformEventNetworkChanged);
    PayloadReader node(seen_[0]);
    EXPECT_EQ(node.Text(), "studio-b");
    EXPECT_EQ(node.Text(), "10.9.0.2");
    EXPECT_EQ(node.Text(), "example.test");
    EXPECT_EQ(node.Text(), "10.9.0.10");
    PayloadReader domain(seen_[1]);
    EXPECT_EQ(domain.Next<uint8_t>(), RuviDeviceTypeEnterprise);
    EXPECT_EQ(domain.Text(), "studio-b");
    EXPECT_EQ(domain.Text(), "example.test");
}

TEST_F(BridgeEventsTest, TheCarpSharedAddressIsTheAddressOfDomainAndNetworkEvents)
{
    ASSERT_TRUE(bridge_ptr_->ConfigureCarp(true, 9, "10.9.0.77"));
    seen_.clear();
    DrainEvents();
    Change(RUVI_COMPONENT_TYPE_BASE,
           [](ruvi_client_model_config* config) { ruvi_client_base_config_set_host_name(config, "studio-c"); });
    const std::vector<PlatformEvent> network = RunUntilEvent(kPlatformEventNetworkChanged);
    ASSERT_FALSE(network.empty()) << ocf_->All();
    PayloadReader reader(network.back());
    reader.Next<uint32_t>();
    reader.Next<uint8_t>();
    EXPECT_EQ(reader.Text(), "10.9.0.77");
    const std::vector<PlatformEvent> domain = EventsWithId(seen_, kPlatformEventDomainNameInformation);
    ASSERT_FALSE(domain.empty());
    PayloadReader domainReader(domain.back());
    domainReader.Next<uint8_t>();
    domainReader.Text();
    domainReader.Text();
    domainReader.Text();
    EXPECT_EQ(domainReader.Text(), "10.9.0.77");
}

TEST_F(BridgeEventsTest, APtpChangePostsItsPortStatesAndLeavesTheDeviceLogAloneWhileTheyStay)
{
    Change(RUVI_COMPONENT_TYPE_PTP, [](ruvi_client_model_config* config) {
        ruvi_client_ptp_config_add_device(config, 0, 0, inet_addr("10.20.0.5"));
    });
    const std::vector<PlatformEvent> ptp = RunUntilEvent(kPlatformEventPTPInformation);
    ASSERT_EQ(ptp.size(), 1u) << ocf_->All();
    PayloadReader reader(ptp[0]);
    EXPECT_EQ(reader.Next<uint8_t>(), 1);
    EXPECT_EQ(reader.Next<uint32_t>(), 0u);
    EXPECT_EQ(reader.Next<uint32_t>(), 0u);
    EXPECT_EQ(ocf_->Count("PTP daemon running, new state (servo state FAULTY, unicast port state STARTUP, "
                          "multicast port state STARTUP)"),
              2u)
        << ocf_->All();
    // The port states are those last written to the device log (none yet,
    // STARTUP). A program the change started has run once none is left.
    ASSERT_TRUE(RunUntil([&] { return bridge_ptr_->GetRunningHostPrograms() == 0; })) << ocf_->All();
    EXPECT_TRUE(scripts_.RunsOf("add-to-ptp-log.sh").empty());
}

TEST_F(BridgeEventsTest, ADnsChangePostsDnsInformation)
{
    Change(RUVI_COMPONENT_TYPE_DNS, [](ruvi_client_model_config* config) {
        ruvi_client_dns_config_set_domain_name(config, "other.tamor.velin");
    });
    const std::vector<PlatformEvent> dns = RunUntilEvent(kPlatformEventDNSInformation, 2);
    ASSERT_GE(dns.size(), 2u) << ocf_->All();
    // An Enterprise device hears the neutral state before the daemon's.
    EXPECT_EQ(std::vector<uint8_t>(dns[0].payload.begin(), dns[0].payload.begin() + 3), (std::vector<uint8_t>{1, 0, 0}));
    EXPECT_EQ(dns[1].payload[0], 1);
}

TEST_F(BridgeEventsTest, DnsUseAboveItsLimitIsPostedOnceUntilItFallsBack)
{
    // Records are counted while the name server runs: it needs a whole DNS configuration.
    ASSERT_TRUE(bridge_ptr_->ConfigureDns(false, "studio.tamor.velin", "10.9.0.0", "255.255.255.0", "", "10.9.0.1"));
    ASSERT_TRUE(RunUntil([&] {
        return writer_->ModelHolds([](const ruvi_device* model) {
            return ruvi_dns_get_named_status(ruvi_device_get_dns(model)) == RUVI_DAEMON_STATUS_RUNNING;
        });
    })) << Diagnostics();
    host_.SetOutput("scripts/get-dns-stats.sh", "4710\n");
    clock_->Advance(15);
    std::vector<PlatformEvent> use = RunUntilEvent(kPlatformEventDNSUtilization);
    ASSERT_EQ(use.size(), 1u) << ocf_->All() << Diagnostics();
    EXPECT_EQ(PayloadReader(use[0]).Next<uint32_t>(), 471u);
    host_.SetOutput("scripts/get-dns-stats.sh", "9000\n");
    clock_->Advance(15);
    bridge_ptr_->Run();
    host_.SetOutput("scripts/get-dns-stats.sh", "4700\n");
    clock_->Advance(15);
    use = RunUntilEvent(kPlatformEventDNSUtilization, 2);
    ASSERT_EQ(use.size(), 2u);
    EXPECT_EQ(PayloadReader(use[1]).Next<uint32_t>(), 470u);
    EXPECT_EQ(ocf_->Count("DNS usage is critical"), 1u);
    // The first exchange after start-up hands its figures to the statistics script.
    ASSERT_TRUE(scripts_.WaitForRuns("add-statistics.sh", 1));
    EXPECT_EQ(scripts_.RunsOf("add-statistics.sh")[0].args.size(), 5u);
}

// The statistics script of the first exchange after start-up, left to run:
// what it prints goes to the device's log as it comes, contained.
class StatisticsScriptTest : public BridgeEventsTest
{
protected:
    void SetUp() override
    {
        scripts_.SetOutput("add-statistics.sh", ForgingOutput());
        BridgeEventsTest::SetUp();
    }
};

TEST_F(StatisticsScriptTest, ItForgesNoLineAndStaysWithinTheLimit)
{
    // A new figure makes ruvid report its statistics.
    host_.SetOutput("scripts/get-memory.sh", "524000\n", "FREE");
    ASSERT_TRUE(RunUntil([&] {
        return !ProgramOutputLogged(*ocf_, settings_.statisticsScript, " not logged whole: ").empty();
    })) << ocf_->All() << Diagnostics();
    EXPECT_EQ(scripts_.RunsOf("add-statistics.sh").size(), 1u);
    ExpectForgingOutputContained(*ocf_, settings_.statisticsScript, 1);
}

TEST_F(BridgeEventsTest, CriticalMemoryIsPostedAndResolved)
{
    host_.SetOutput("scripts/get-memory.sh", "1000\n", "FREE");
    std::vector<PlatformEvent> memory = RunUntilEvent(kPlatformEventMemoryUtilization);
    ASSERT_EQ(memory.size(), 1u) << ocf_->All();
    EXPECT_EQ(PayloadReader(memory[0]).Next<uint8_t>(), 1);
    host_.SetOutput("scripts/get-memory.sh", "524288\n", "FREE");
    memory = RunUntilEvent(kPlatformEventMemoryUtilization, 2);
    ASSERT_EQ(memory.size(), 2u);
    EXPECT_EQ(PayloadReader(memory[1]).Next<uint8_t>(), 0);
    EXPECT_EQ(ocf_->Count("Memory usage is critical"), 1u);
    EXPECT_EQ(ocf_->Count("RESOLVED: Memory usage within normal range"), 1u);
}

TEST_F(BridgeEventsTest, ACarpRoleNotificationSetsTheDhcpRedundancyMode)
{
    ASSERT_TRUE(bridge_ptr_->ConfigureCarp(true, 7, "10.9.0.50"));
    // Enabling sets DHCP master for a moment; ruvid runs CARP as backup, and
    // the bridge follows with DHCP slave.
    ASSERT_TRUE(RunUntil([&] {
        return writer_->ModelHolds([](const ruvi_device* model) {
                   return ruvi_dhcp_get_redundancy_mode(ruvi_device_get_dhcp(model)) == RUVI_REDUNDANCY_MODE_SLAVE;
               }) &&
               !bridge_ptr_->HasBackgroundChange();
    })) << ocf_->All() << Diagnostics();
    ASSERT_TRUE(NotifyCarpMaster());
    // The writer and the bridge hear of the change each on its own socket.
    ASSERT_TRUE(RunUntil([&] {
        return writer_->ModelHolds([](const ruvi_device* model) {
                   return ruvi_dhcp_get_redundancy_mode(ruvi_device_get_dhcp(model)) == RUVI_REDUNDANCY_MODE_MASTER;
               }) &&
               ocf_->Count("CARP daemon running correctly with changed configuration, state master") >= 1;
    })) << ocf_->All() << Diagnostics();
}

TEST_F(BridgeEventsTest, EventsBeforeInitializeHasFinishedPostNothing)
{
    bridge_.reset();
    VelinRuvi early(InterfaceIndex("rv0"), settings_, clock_);
    // Not initialised: the link is set up by the run loop, over a few passes
    // that never wait, and events change only the mirror.
    const Waits before = WaitsOf(early, *clock_);
    SlowestCall passes;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!early.IsLinkUp() && std::chrono::steady_clock::now() < give_up)
        passes.Time([&] { early.Run(); });
    ASSERT_TRUE(early.IsLinkUp()) << ocf_->All();
    EXPECT_EQ(WaitsOf(early, *clock_), before);
    EXPECT_LT(passes.Milliseconds(), kNoWaitBound.count()) << "a pass of the run loop waited: " << passes;
    Change(RUVI_COMPONENT_TYPE_BASE,
           [](ruvi_client_model_config* config) { ruvi_client_base_config_set_host_name(config, "studio-d"); });
    for (int pass = 0; pass < 50; ++pass) {
        early.Run();
        PumpOnce();
    }
    EXPECT_TRUE(DrainEvents().empty());
}

}  // namespace
}  // namespace velin_ruvi_test
