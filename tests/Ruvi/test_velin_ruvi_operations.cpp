// The bridge's configuration operations against the real ruvid: each change
// read back from the daemon by another client, the host scripts it caused,
// the start-up model, and the notifications that follow.
#include <arpa/inet.h>

#include "velin_ruvi_test_support.h"

namespace velin_ruvi_test {
namespace {

// Runs each test against a real ruvid that has two clients: the bridge under test and a watcher
// with a mirror of its own. A test makes its change through bridge_ptr_ and looks for it through
// watcher_, so whatever the watcher shows has gone through the daemon and is not just the bridge's
// own idea of it. Tests that stop, restart or silence the daemon connect a new client before they
// read the result.
class BridgeOperationsTest : public BridgeTest
{
protected:
    void SetUp() override
    {
        BridgeTest::SetUp();
        // A skip or a fatal failure in the base only returns from the base's own SetUp. Without
        // this check the code below would go on to start a daemon in a half-built environment.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(StartDaemon());
        watcher_ = CompleteClient();
        // A failed assertion inside CompleteClient cannot return from this function, so the
        // recorded failure is checked here before the pointer is used. The same holds after
        // InitializedBridge and wherever a test connects a new client.
        ASSERT_FALSE(HasFailure());
        bridge_ptr_ = InitializedBridge();
        ASSERT_FALSE(HasFailure());
        // Forgets the scripts run during start-up, so that CallsOf in a test reports only what the
        // test's own change caused.
        host_.ClearCalls();
    }

    // The watcher's mirror once the condition holds for it.
    bool WatcherSees(const std::function<bool(const ruvi_device*)>& condition)
    {
        // Polls instead of reading once, because the daemon's update reaches the watcher some time
        // after the bridge's call has returned. False means that the condition did not come to
        // hold while RunUntil was waiting.
        return RunUntil([&] { return watcher_->ModelHolds(condition); });
    }

    // Text for a failure message: the three values that tell the roles apart. A mirror that is not
    // whole comes in as null and is named as such, so that reporting a failure does not crash.
    static std::string RolesOf(const ruvi_device* model)
    {
        if (model == nullptr)
            return "the watcher's mirror is not whole";
        return std::string("root '") + ruvi_dns_get_subdomain_root(ruvi_device_get_dns(model)) + "' preferred " +
               std::to_string(ruvi_ptp_is_preferred(ruvi_device_get_ptp(model))) + " unicast " +
               std::to_string(ruvi_ptp_is_unicast_port_enabled(ruvi_device_get_ptp(model)));
    }

    bool StartupIsRunning()
    {
        // Compares the whole contents, so the start-up model must have been copied after the last
        // change to the running one.
        return ruvi_client_test::ReadWholeFile(PresetPath("startup.conf")) ==
               ruvi_client_test::ReadWholeFile(PresetPath("running.conf"));
    }

    ruvi_client_test::DaemonClient* watcher_ = nullptr;
    VelinRuvi* bridge_ptr_ = nullptr;
};

TEST_F(BridgeOperationsTest, IgmpChangeReachesTheDaemonItsHostAndTheStartupModel)
{
    // The bridge's change includes the copy to the start-up model: a refused copy makes the call
    // return false. That is why StartupIsRunning is checked below without a wait.
    ASSERT_TRUE(bridge_ptr_->ConfigureIgmp(true, 2, 20)) << ocf_->All();
    ASSERT_TRUE(WatcherSees([](const ruvi_device* model) {
        const ruvi_igmp* igmp = ruvi_device_get_igmp(model);
        return ruvi_igmp_is_enabled(igmp) && ruvi_igmp_get_version(igmp) == 2 && ruvi_igmp_get_rate(igmp) == 20;
    })) << Diagnostics();
    EXPECT_FALSE(host_.CallsOf("scripts/igmp-generate.sh").empty());
    EXPECT_TRUE(StartupIsRunning());
    bool enabled = false;
    uint16_t version = 0;
    uint16_t rate = 0;
    // The getter answers from the bridge's own mirror, which may take in the change later than the
    // watcher's. The expected values are therefore part of the polled condition.
    ASSERT_TRUE(RunUntil([&] {
        return bridge_ptr_->GetIgmpConfiguration(enabled, version, rate) && enabled && version == 2 && rate == 20;
    }));
}

TEST_F(BridgeOperationsTest, DhcpAddressesThatDoNotParseStayAndEmptyOnesClear)
{
    ASSERT_TRUE(bridge_ptr_->ConfigureDhcp(false, "10.9.0.11", "10.9.0.0", "255.255.255.0", "10.9.0.2", "10.9.0.1",
                                           "10.9.0.100", "10.9.0.200"));
    ASSERT_TRUE(WatcherSees([](const ruvi_device* model) {
        const ruvi_dhcp* dhcp = ruvi_device_get_dhcp(model);
        return ruvi_dhcp_get_peer_address(dhcp) == Addr("10.9.0.11") &&
               ruvi_dhcp_get_range_end(dhcp) == Addr("10.9.0.200");
    })) << Diagnostics();
    ASSERT_TRUE(bridge_ptr_->ConfigureDhcp(false, "x", "10.9.0.0", "255.255.255.0", "10.9.0.2", "10.9.0.1",
                                           "10.9.0.100", "10.9.0.201"));
    ASSERT_TRUE(WatcherSees([](const ruvi_device* model) {
        return ruvi_dhcp_get_range_end(ruvi_device_get_dhcp(model)) == Addr("10.9.0.201");
    }));
    EXPECT_EQ(ruvi_dhcp_get_peer_address(ruvi_device_get_dhcp(ModelOf(watcher_))), Addr("10.9.0.11"));
    ASSERT_TRUE(bridge_ptr_->ConfigureDhcp(false, "", "10.9.0.0", "255.255.255.0", "10.9.0.2", "10.9.0.1",
                                           "10.9.0.100", "10.9.0.201"));
    ASSERT_TRUE(WatcherSees(
        [](const ruvi_device* model) { return ruvi_dhcp_get_peer_address(ruvi_device_get_dhcp(model)) == 0; }));
    EXPECT_EQ(ruvi_dhcp_get_redundancy_mode(ruvi_device_get_dhcp(ModelOf(watcher_))), RUVI_REDUNDANCY_MODE_NONE);
    // Starts as true so that the false expected below can only have been written by the getter.
    bool enabled = true;
    std::string start;
    std::string end;
    ASSERT_TRUE(RunUntil([&] { return bridge_ptr_->GetDhcpConfiguration(enabled, start, end) && end == "10.9.0.201"; }));
    EXPECT_FALSE(enabled);
    EXPECT_EQ(start, "10.9.0.100");
    // The range end was already 201 before the peer was cleared: wait until
    // the bridge's mirror has taken in the clearing too.
    EXPECT_TRUE(RunUntil([&] { return bridge_ptr_->GetPeerAddress() == "0.0.0.0"; }))
        << bridge_ptr_->GetPeerAddress();
}

TEST_F(BridgeOperationsTest, CarpWithAnUnparsableAddressStillSetsRedundancy)
{
    // The unparsable address costs one logged error but does not fail the call. The redundancy
    // flags of PTP and DNS are still set, while CARP itself stays off although it was asked for.
    ASSERT_TRUE(bridge_ptr_->ConfigureCarp(true, 7, "x")) << ocf_->All();
    EXPECT_EQ(ocf_->Count("Failed to parse IP"), 1u);
    ASSERT_TRUE(WatcherSees([](const ruvi_device* model) {
        return ruvi_ptp_is_redundant(ruvi_device_get_ptp(model)) && ruvi_dns_is_redundant(ruvi_device_get_dns(model));
    })) << Diagnostics();
    EXPECT_FALSE(ruvi_carp_is_enabled(ruvi_device_get_carp(ModelOf(watcher_))));
    EXPECT_TRUE(StartupIsRunning());
}

TEST_F(BridgeOperationsTest, CarpChangeIsFollowedByTheDhcpRedundancyOfItsRole)
{
    // No call in this test sets a DHCP mode: it has to follow from the CARP role. It is waited for
    // separately because it comes as a later change than the CARP settings.
    ASSERT_TRUE(bridge_ptr_->ConfigureCarp(true, 7, "10.9.0.50")) << ocf_->All();
    ASSERT_TRUE(WatcherSees([](const ruvi_device* model) {
        const ruvi_carp* carp = ruvi_device_get_carp(model);
        return ruvi_carp_is_enabled(carp) && ruvi_carp_get_shared_address(carp) == Addr("10.9.0.50") &&
               ruvi_carp_get_virtual_host_id(carp) == 7;
    })) << Diagnostics();
    // The daemon runs CARP as backup until told otherwise: DHCP becomes the slave.
    ASSERT_TRUE(WatcherSees([](const ruvi_device* model) {
        return ruvi_dhcp_get_redundancy_mode(ruvi_device_get_dhcp(model)) == RUVI_REDUNDANCY_MODE_SLAVE;
    })) << ocf_->All() << Diagnostics();
    bool enabled = false;
    uint16_t id = 0;
    std::string shared;
    EXPECT_TRUE(bridge_ptr_->GetCarpConfiguration(enabled, id, shared));
    EXPECT_EQ(shared, "10.9.0.50");
}

TEST_F(BridgeOperationsTest, ControlSecurityClosesAndOpensTheServiceLogins)
{
    // Enabling the security means switching things off: SSH, telnet, TFTP and remote access must
    // all be off in the same model.
    ASSERT_TRUE(bridge_ptr_->EnableControlSecurity()) << ocf_->All();
    ASSERT_TRUE(WatcherSees([](const ruvi_device* model) {
        const ruvi_utils* utils = ruvi_device_get_utils(model);
        return !ruvi_utils_is_ssh_enabled(utils) && !ruvi_utils_is_telnet_enabled(utils) &&
               !ruvi_utils_is_tftp_enabled(utils) && !ruvi_base_is_remote_access_enabled(ruvi_device_get_base(model));
    })) << Diagnostics();
    // The way back is tested from a state known to be closed, so a call that did nothing could not
    // pass the wait below.
    ASSERT_TRUE(bridge_ptr_->DisableControlSecurity());
    ASSERT_TRUE(WatcherSees([](const ruvi_device* model) {
        const ruvi_utils* utils = ruvi_device_get_utils(model);
        return ruvi_utils_is_ssh_enabled(utils) && ruvi_utils_is_telnet_enabled(utils) &&
               ruvi_utils_is_tftp_enabled(utils) && ruvi_base_is_remote_access_enabled(ruvi_device_get_base(model));
    })) << Diagnostics();
}

TEST_F(BridgeOperationsTest, DnsChangeWithANewParentTellsListenersTwice)
{
    // Throws away the events left from start-up, so that the first two DNS-information events
    // examined below belong to this change.
    DrainEvents();
    // The fifth argument, the peer address, is unparsable on purpose: the call must succeed all
    // the same and carry the other values through.
    ASSERT_TRUE(
        bridge_ptr_->ConfigureDns(false, "studio.tamor.velin", "10.9.0.0", "255.255.255.0", "x", "10.9.0.1"))
        << ocf_->All();
    ASSERT_TRUE(WatcherSees([](const ruvi_device* model) {
        const ruvi_dns* dns = ruvi_device_get_dns(model);
        return std::string(ruvi_dns_get_domain_name(dns)) == "studio.tamor.velin" &&
               ruvi_dns_get_parent_address(dns) == Addr("10.9.0.1") && ruvi_dns_get_subnet(dns) == Addr("10.9.0.0");
    })) << Diagnostics();
    EXPECT_TRUE(StartupIsRunning());
    std::vector<PlatformEvent> events = DrainEvents();
    std::vector<PlatformEvent> dns = EventsWithId(events, kPlatformEventDNSInformation);
    // At least two, since further events may follow the pair. Only the first two are examined, and
    // their order counts: the one starting 0, 0, 0 comes before the one starting 1, 1, 1.
    ASSERT_GE(dns.size(), 2u);
    EXPECT_EQ(std::vector<uint8_t>(dns[0].payload.begin(), dns[0].payload.begin() + 3), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(dns[1].payload.begin(), dns[1].payload.begin() + 3), (std::vector<uint8_t>{1, 1, 1}));
    std::vector<PlatformEvent> domain = EventsWithId(events, kPlatformEventDomainNameInformation);
    ASSERT_FALSE(domain.empty());
    // The last event is taken because earlier ones may still carry values from before the change.
    // The reader moves on with each call, so the order of the expectations below is the order of
    // the fields in the payload.
    PayloadReader reader(domain.back());
    EXPECT_EQ(reader.Next<uint8_t>(), RuviDeviceTypeEnterprise);
    EXPECT_EQ(reader.Text(), "ruvi-test");
    EXPECT_EQ(reader.Text(), "studio.tamor.velin");
    EXPECT_EQ(reader.Text(), "10.9.0.1");
    EXPECT_EQ(reader.Text(), "10.9.0.10");
    std::string subnet, mask, parent;
    EXPECT_TRUE(bridge_ptr_->GetDnsConfiguration(subnet, mask, parent));
    EXPECT_EQ(parent, "10.9.0.1");

    // The same parent again: no DNS-information events from the change itself.
    DrainEvents();
    ASSERT_TRUE(bridge_ptr_->ConfigureDns(false, "studio.tamor.velin", "10.9.0.0", "255.255.255.0", "", "10.9.0.1"));
    // Other DNS-information events may still arrive, so the test does not ask for none. It rules
    // out only the one starting 0, 0, 0, which opened the pair when the parent was new.
    for (const PlatformEvent& event : EventsWithId(DrainEvents(), kPlatformEventDNSInformation))
        EXPECT_NE(std::vector<uint8_t>(event.payload.begin(), event.payload.begin() + 3),
                  (std::vector<uint8_t>{0, 0, 0}));
}

TEST_F(BridgeOperationsTest, ADnsChangeWithTheSameParentOutlivesTheDaemonsRestart)
{
    std::string subnet, mask, parent;
    // Reads the current parent so that it can be handed back unchanged. This takes the path
    // without a new parent, which must save the other values to the start-up model too.
    ASSERT_TRUE(bridge_ptr_->GetDnsConfiguration(subnet, mask, parent));
    ASSERT_TRUE(bridge_ptr_->ConfigureDns(true, "hall.tamor.velin", "10.9.0.0", "255.255.255.0", "10.9.0.20", parent))
        << ocf_->All();
    EXPECT_TRUE(StartupIsRunning());

    // The daemon starts again from its start-up model.
    ASSERT_TRUE(StopDaemon());
    ASSERT_TRUE(StartDaemon());
    // The old watcher was connected to the daemon that has gone. A client of the new one sees only
    // what that daemon has loaded, so the values below must have survived in the start-up model.
    ruvi_client_test::DaemonClient* fresh = CompleteClient();
    ASSERT_FALSE(HasFailure());
    const ruvi_dns* dns = ruvi_device_get_dns(ModelOf(fresh));
    EXPECT_STREQ(ruvi_dns_get_domain_name(dns), "hall.tamor.velin");
    EXPECT_EQ(ruvi_dns_get_subnet(dns), Addr("10.9.0.0"));
    EXPECT_EQ(ruvi_dns_get_netmask(dns), Addr("255.255.255.0"));
    EXPECT_EQ(ruvi_dns_get_peer_address(dns), Addr("10.9.0.20"));
    EXPECT_TRUE(ruvi_dns_is_redundant(dns));
}

TEST_F(BridgeOperationsTest, ARenameWhoseHostScriptKeepsTheDaemonSilentPastTheKeepAliveLands)
{
    // ruvid runs set-host.sh on its only thread and says nothing for 12 s:
    // longer than a connection's 10 s of silence, well within the rename's wait.
    host_.SetSleep("scripts/set-host.sh", 12);
    // Only the host name differs from the daemon's values, which is enough to make it run the
    // slowed set-host.sh while the bridge waits for the answer.
    EXPECT_TRUE(bridge_ptr_->ConfigureGeneral(RuviDeviceTypeEnterprise, "studio-quiet", "10.9.0.10", "255.255.255.0",
                                              "10.9.0.1", "10.9.0.2", "10.9.0.3", "example.test"))
        << ocf_->All();
    // Lifts the 12 s sleep before anything else can make the daemon run the script again and fall
    // silent once more.
    host_.ClearControl("scripts/set-host.sh");
    EXPECT_EQ(ocf_->Count("Wait for response failed"), 0u) << ocf_->All();
    // The watcher keeps a connection's usual 10 s of silence and may have
    // given the quiet daemon up meanwhile: a new one reads the result.
    watcher_ = CompleteClient();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(WatcherSees([](const ruvi_device* model) {
        return std::string(ruvi_base_get_host_name(ruvi_device_get_base(model))) == "studio-quiet";
    })) << Diagnostics();
}

TEST_F(BridgeOperationsTest, GeneralWithTheDaemonsValuesOnlyCopiesAndNotifies)
{
    DrainEvents();
    host_.ClearCalls();
    // These are the values the daemon already has. No base change may be seen and no host script
    // run, yet the start-up copy is still made and the listeners are still told.
    ASSERT_TRUE(bridge_ptr_->ConfigureGeneral(RuviDeviceTypeEnterprise, "ruvi-test", "10.9.0.10", "255.255.255.0",
                                              "10.9.0.1", "10.9.0.2", "10.9.0.3", "example.test"))
        << ocf_->All();
    EXPECT_EQ(ocf_->Count("Base configuration changed"), 0u) << ocf_->All();
    EXPECT_TRUE(host_.CallsOf("scripts/set-host.sh").empty());
    EXPECT_TRUE(StartupIsRunning());
    const std::vector<PlatformEvent> events = DrainEvents();
    ASSERT_EQ(EventsWithId(events, kPlatformEventNodeNameInformation).size(), 1u);
    PayloadReader node(EventsWithId(events, kPlatformEventNodeNameInformation)[0]);
    EXPECT_EQ(node.Text(), "ruvi-test");
    EXPECT_EQ(node.Text(), "10.9.0.2");
    EXPECT_EQ(node.Text(), "example.test");
    EXPECT_EQ(node.Text(), "10.9.0.10");
    EXPECT_EQ(EventsWithId(events, kPlatformEventDomainNameInformation).size(), 1u);
    // The network-changed event carries the host's interface with the routing model's address and domain.
    const std::vector<PlatformEvent> network = EventsWithId(events, kPlatformEventNetworkChanged);
    ASSERT_EQ(network.size(), 1u);
    // The fields are read in sequence, so those without an expectation must be read as well:
    // leaving one out would shift everything after it.
    PayloadReader reader(network[0]);
    EXPECT_EQ(reader.Next<uint32_t>(), InterfaceIndex("rv0"));
    reader.Next<uint8_t>();
    EXPECT_EQ(reader.Text(), "10.9.0.10");
    EXPECT_EQ(reader.Next<uint8_t>(), 24);
    reader.Text();
    reader.Text();
    EXPECT_EQ(reader.Text(), "example.test");
    EXPECT_EQ(reader.Next<uint64_t>(), 1000000000ULL);
}

// Goes through three roles in one run. Slave has an empty root, is not preferred and has unicast
// on; the single-node slave has the root tamor.velin and unicast off; Enterprise is preferred with
// unicast on. Each wait after the first includes a value that the previous role had the other way
// round, so it cannot be met by the old state.
TEST_F(BridgeOperationsTest, RoleChangesMoveThePtpFlagsAndTheSubdomainRoot)
{
    ASSERT_TRUE(bridge_ptr_->ConfigureGeneral(RuviDeviceTypeSlave, "ruvi-test", "10.9.0.10", "255.255.255.0",
                                              "10.9.0.1", "10.9.0.2", "10.9.0.3", "example.test"))
        << ocf_->All();
    ASSERT_TRUE(WatcherSees([](const ruvi_device* model) {
        return std::string(ruvi_dns_get_subdomain_root(ruvi_device_get_dns(model))).empty() &&
               !ruvi_ptp_is_preferred(ruvi_device_get_ptp(model)) &&
               ruvi_ptp_is_unicast_port_enabled(ruvi_device_get_ptp(model));
    })) << RolesOf(WholeModelOf(watcher_)) << "\n" << ocf_->All() << Diagnostics();
    ASSERT_TRUE(bridge_ptr_->ConfigureGeneral(RuviDeviceTypeSlaveSingleNode, "ruvi-test", "10.9.0.10",
                                              "255.255.255.0", "10.9.0.1", "10.9.0.2", "10.9.0.3", "example.test"));
    ASSERT_TRUE(WatcherSees([](const ruvi_device* model) {
        return std::string(ruvi_dns_get_subdomain_root(ruvi_device_get_dns(model))) == "tamor.velin" &&
               !ruvi_ptp_is_unicast_port_enabled(ruvi_device_get_ptp(model));
    })) << Diagnostics();
    ASSERT_TRUE(bridge_ptr_->ConfigureGeneral(RuviDeviceTypeEnterprise, "ruvi-test", "10.9.0.10", "255.255.255.0",
                                              "10.9.0.1", "10.9.0.2", "10.9.0.3", "example.test"));
    ASSERT_TRUE(WatcherSees([](const ruvi_device* model) {
        return ruvi_ptp_is_preferred(ruvi_device_get_ptp(model)) &&
               ruvi_ptp_is_unicast_port_enabled(ruvi_device_get_ptp(model));
    })) << Diagnostics();
    // Here one unparsable address refuses the whole call, unlike ConfigureDhcp, ConfigureDns and
    // ConfigureCarp, which go ahead without it.
    EXPECT_FALSE(bridge_ptr_->ConfigureGeneral(RuviDeviceTypeEnterprise, "ruvi-test", "10.9.0.x", "255.255.255.0",
                                               "10.9.0.1", "10.9.0.2", "10.9.0.3", "example.test"));
    EXPECT_EQ(ocf_->Count("Failed to parse ip addresses"), 1u);
}

TEST_F(BridgeOperationsTest, AGatewayChangeRebuildsTheLinkWithoutResettingDns)
{
    // Only the gateway differs, .254 instead of .1. That is a base change and rebuilds the
    // connection, but the DNS server is left alone; a new host name, in the next test, resets it
    // as well.
    ASSERT_TRUE(bridge_ptr_->ConfigureGeneral(RuviDeviceTypeEnterprise, "ruvi-test", "10.9.0.10", "255.255.255.0",
                                              "10.9.0.254", "10.9.0.2", "10.9.0.3", "example.test"))
        << ocf_->All();
    EXPECT_EQ(ocf_->Count("Base configuration changed, re-initialize client-server connection"), 1u);
    EXPECT_EQ(ocf_->Count("Base configuration changed, re-initialize DNS Server"), 0u);
    // Checked without running any passes first: the link must be up again by the time
    // ConfigureGeneral returns.
    EXPECT_TRUE(bridge_ptr_->IsLinkUp());
    ASSERT_TRUE(WatcherSees([](const ruvi_device* model) {
        return ruvi_base_get_gateway(ruvi_device_get_base(model)) == Addr("10.9.0.254");
    })) << Diagnostics();
    EXPECT_TRUE(StartupIsRunning());
}

TEST_F(BridgeOperationsTest, AHostNameChangeResetsTheDnsServerAndSignalsTheResponder)
{
    ASSERT_TRUE(bridge_ptr_->ConfigureGeneral(RuviDeviceTypeEnterprise, "studio-a", "10.9.0.10", "255.255.255.0",
                                              "10.9.0.1", "10.9.0.2", "10.9.0.3", "example.test"))
        << ocf_->All();
    EXPECT_EQ(ocf_->Count("Base configuration changed, re-initialize DNS Server"), 1u);
    // A line of its own, besides the one announcing the reset: it shows that the reset was carried
    // through.
    EXPECT_EQ(ocf_->Count("Did reset DNS Server"), 1u) << ocf_->All();
    // No responder runs here: its pid file is missing.
    EXPECT_EQ(ocf_->Count("Failed to open file " + settings_.mdnsPidFile), 1u);
    // The name and the enabled DNS server must show in the same model, so a reset that left the
    // server switched off would fail here.
    ASSERT_TRUE(WatcherSees([](const ruvi_device* model) {
        return std::string(ruvi_base_get_host_name(ruvi_device_get_base(model))) == "studio-a" &&
               ruvi_dns_is_enabled(ruvi_device_get_dns(model));
    })) << Diagnostics();
    EXPECT_FALSE(host_.CallsOf("scripts/set-host.sh").empty());
}

TEST_F(BridgeOperationsTest, StatisticsComeFromTheExchangeBefore)
{
    host_.SetOutput("scripts/get-stats.sh", "0.5 38.0 4242 3 4\n");
    uint32_t uptime = 0, rx = 0, rxErrors = 0, tx = 0, txErrors = 0, dhcp = 0, dns = 0, memory = 0;
    uint16_t load = 0;
    int16_t temperature = 0;
    bool over = true;
    // The values of this first call are not looked at, since they stem from before the script's
    // output was asked for. It starts the exchange whose result the second call hands out.
    ASSERT_TRUE(bridge_ptr_->GetStatistics(uptime, load, temperature, rx, rxErrors, tx, txErrors, dhcp, dns, memory,
                                           over));
    ASSERT_TRUE(bridge_ptr_->GetStatistics(uptime, load, temperature, rx, rxErrors, tx, txErrors, dhcp, dns, memory,
                                           over));
    // From the script's line "0.5 38.0 4242 3 4": 4242 is the uptime, 38.0 becomes the whole
    // number 38, and 3 and 4 are the receive and transmit errors.
    EXPECT_EQ(uptime, 4242u);
    EXPECT_EQ(temperature, 38);
    EXPECT_EQ(rxErrors, 3u);
    EXPECT_EQ(txErrors, 4u);
    EXPECT_FALSE(over);
}

TEST_F(BridgeOperationsTest, AChangeWhoseStartupCopyTheDaemonRefusesFails)
{
    // The start-up model cannot be written where a directory stands.
    std::filesystem::remove(PresetPath("startup.conf"));
    std::filesystem::create_directory(PresetPath("startup.conf"));
    EXPECT_FALSE(bridge_ptr_->ConfigureIgmp(true, 3, 30));
    // One refusal, not two: the daemon accepted the IGMP change and turned down only the copy. The
    // call as a whole still reports failure.
    EXPECT_EQ(ocf_->Count("Request refused by the server"), 1u) << ocf_->All();
    // The change itself stays in the running model.
    ASSERT_TRUE(WatcherSees([](const ruvi_device* model) { return ruvi_igmp_get_rate(ruvi_device_get_igmp(model)) == 30; }));
}

TEST_F(BridgeOperationsTest, AChangeRightAfterTheDaemonStartedAgainGoesThrough)
{
    // A daemon that has only just started reads its socket only once its
    // start-up model is applied; the change still reaches it.
    ASSERT_TRUE(StopDaemon());
    ASSERT_TRUE(StartDaemon());
    // Called with no wait after StartDaemon, because a pause here would let the daemon finish
    // starting and the case would no longer be tested.
    EXPECT_TRUE(bridge_ptr_->ConfigureIgmp(true, 3, 30)) << ocf_->All();
    ruvi_client_test::DaemonClient* fresh = CompleteClient();
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(ruvi_igmp_get_rate(ruvi_device_get_igmp(ModelOf(fresh))), 30);
}

TEST_F(BridgeOperationsTest, AConnectTheBusyDaemonLeavesUnansweredIsSentAgainAndTheChangeGoesThrough)
{
    // The daemon reads nothing until the bridge has given up on its first
    // Connect: silence is no refusal, so the change waits on and lands.
    const std::string sentAgain = "The routing daemon has not answered a Connect yet, sending it again";
    ASSERT_TRUE(PauseDaemon());
    // ConfigureIgmp blocks this thread, so another one has to wake the daemon. It waits for the
    // log line showing that the first Connect went unanswered. If the line does not come in time
    // the daemon is resumed anyway, and the count below reports the missing line.
    std::thread resume([&] {
        ruvi_test::WaitFor([&] { return ocf_->Count(sentAgain) >= 1; }, ruvi_test::kLeastPatience);
        EXPECT_TRUE(ResumeDaemon());
    });
    // The result is kept rather than asserted on the spot: the thread must be joined first, since
    // destroying a std::thread that is still joinable ends the program.
    const bool changed = bridge_ptr_->ConfigureIgmp(true, 3, 30);
    resume.join();
    EXPECT_TRUE(changed) << ocf_->All();
    EXPECT_GE(ocf_->Count(sentAgain), 1u) << ocf_->All();
    EXPECT_EQ(ocf_->Count("Failed to connect local client"), 0u) << ocf_->All();
    ruvi_client_test::DaemonClient* fresh = CompleteClient();
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(ruvi_igmp_get_rate(ruvi_device_get_igmp(ModelOf(fresh))), 30);
}

TEST_F(BridgeOperationsTest, ARefusedConnectIsTriedAgainOnlyWhileTheLinkStillHasTheDaemon)
{
    const std::string triedAgain = "The routing daemon refused a Connect, trying again";
    // No pass since the daemon went: its supervisor may be starting it again,
    // so the refusal is tried again for a while before the change fails.
    ASSERT_TRUE(StopDaemon());
    EXPECT_FALSE(bridge_ptr_->ConfigureIgmp(true, 3, 30));
    // The exact count pins the limit: the bridge keeps trying for a while, then gives up and the
    // change fails.
    EXPECT_EQ(ocf_->Count(triedAgain), 10u) << ocf_->All();
    // Once the link has met the closed port the daemon is down: the change
    // ends at the first refusal.
    ASSERT_TRUE(RunUntil([&] { return ocf_->Count("STATE_CHANGED: state is now DISCONNECTED") >= 1; }))
        << ocf_->All();
    EXPECT_FALSE(bridge_ptr_->ConfigureIgmp(true, 3, 40));
    // The count covers the whole log, so the same 10 as before means that the second change did
    // not try again even once.
    EXPECT_EQ(ocf_->Count(triedAgain), 10u) << ocf_->All();
}

}  // namespace
}  // namespace velin_ruvi_test
