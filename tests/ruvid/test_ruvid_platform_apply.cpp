// Applying the model: which components a change set re-applies, the exact
// host calls each component makes, the statuses that come back, and the
// clocking state of the local device.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ruvid_voduzo.h"
#include "test_ruvid_platform_support.h"
#include "voduzo_ids.h"
#include "voduzo_message.h"

namespace ruvi_test {
namespace {

// Each test gets a platform that is created but not started, with a filled base record. The usual
// course is to edit the model records, call Apply with a change set and compare the recorded
// script calls and reports with complete expected lists, which also catches calls that should not
// have happened.
class ApplyTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(CreatePlatform());
        FillBase();
    }

    ScriptCall Stop(const std::string& service) const { return Call("stop_daemon.sh", {service, Cfg()}); }
    ScriptCall Start(const std::string& service) const { return Call("start_daemon.sh", {service, Cfg()}); }
    // Builds the expected firewall call that opens ports; a range is written as first:last. Close
    // below is its counterpart with the removing script, and both are static because they need
    // nothing from the fixture but the interface constant.
    static ScriptCall Open(const std::string& protocol, const std::string& ports)
    {
        return Call("scripts/iptables-add.sh", {kInterface, protocol, ports});
    }
    static ScriptCall Close(const std::string& protocol, const std::string& ports)
    {
        return Call("scripts/iptables-remove.sh", {kInterface, protocol, ports});
    }

    // Success is required even where a test makes scripts fail, because a failing service shows in
    // its reported status and not in this result. The change set says only what changed; the new
    // values must already stand in the records.
    void Apply(const change_set& changes, uint32_t active = 1)
    {
        ASSERT_EQ(HAL_ERROR_SUCCESS, ruvid_platform_handle_components_changed(platform_, active, changes.masks));
    }

    void EnableDhcp()
    {
        ruvi_dhcp* record = dhcp();
        record->config_flags = RUVI_DHCP_CONFIG_ENABLED;
        record->redundancy_mode = RUVI_REDUNDANCY_MODE_NONE;
        record->local_port = 67;
        record->subnet = ip("10.1.0.0");
        record->netmask = ip("255.255.255.0");
        record->dns_server = ip("10.1.0.2");
        record->gateway = ip("10.1.0.1");
        record->range_start = ip("10.1.0.100");
        record->range_end = ip("10.1.0.200");
    }

    ScriptCall DhcpGenerate() const
    {
        return Call("scripts/dhcp-generate.sh",
                    {"NONE", "0.0.0.0", "67", "10.1.0.10", "studio.test", "10.1.0.0", "255.255.255.0", "10.1.0.255",
                     "10.1.0.2", "10.1.0.1", "10.1.0.100", "10.1.0.200", Cfg() + "/dhcp/dhcpd.conf"});
    }

    // The full restart in order: service down, ports closed, configuration written, service up,
    // ports opened. The ports are opened last, so they are not open before the service runs.
    // DhcpCaseTest compares against the beginning of this list, so its order and length matter
    // there.
    std::vector<ScriptCall> DhcpRestart() const
    {
        return {Stop("dhcp"), Close("udp", "67"), Close("tcp", "647"), DhcpGenerate(), Start("dhcp"),
                Open("tcp", "647"), Open("udp", "67")};
    }

    void EnableIgmp()
    {
        igmp()->config_flags = RUVI_IGMP_CONFIG_ENABLED;
        igmp()->version = 2;
        igmp()->rate = 120;
    }

    void EnableCarp()
    {
        ruvi_carp* record = carp();
        record->config_flags = RUVI_CARP_CONFIG_ENABLED;
        record->virtual_host_id = 7;
        record->advertisement_base = 1;
        record->advertisement_skew = 20;
        record->shared_address = ip("10.1.0.50");
    }

    // 7, 1, 20 and the shared address repeat what EnableCarp sets. The prefix length is a
    // parameter because it comes from the base netmask, which one of the tests changes.
    ScriptCall CarpGenerate(const std::string& prefix) const
    {
        return Call("scripts/carp-generate.sh",
                    {Cfg(), host_.bin_dir(), kInterface, "10.1.0.10", "7", "1", "20", "10.1.0.50", prefix});
    }

    void EnableDns()
    {
        ruvi_dns* record = dns();
        record->config_flags = RUVI_DNS_CONFIG_ENABLED;
        snprintf(record->domain_name, sizeof(record->domain_name), "%s", "zone.studio.test");
        record->subnet = ip("10.1.0.0");
        record->netmask = ip("255.255.255.0");
        record->parent_address = ip("10.9.0.1");
    }

    // Covers the cases where just the two port switches differ. The last argument follows the
    // hardware timestamping setting, which is on unless a test clears it.
    ScriptCall PtpGenerate(const char* multicast, const char* unicast) const
    {
        return Call("scripts/ptp-generate.sh",
                    {Cfg(), kInterface, "false", "false", multicast, "false", unicast, "true"});
    }

    std::string DevicesFile() const { return Cfg() + "/ptp/devices.txt"; }
};

// ---- Activation and deactivation ----

TEST_F(ApplyTest, ActivationAppliesEveryComponentInTypeOrder)
{
    // DHCP is the only service enabled, so the expected list shows one complete restart among
    // take-downs. Services that were never started are stopped as well, because the change set
    // names everything.
    EnableDhcp();
    Apply(change_set::All());
    std::vector<ScriptCall> expected = {
        Call("scripts/set-host.sh", {"ruvi-a", "studio.test", "10.1.0.10", "10.1.0.2", "10.1.0.3"}),
        Call("scripts/set-interface.sh", {kInterface, "10.1.0.10", "24", "10.1.0.1"}),
        Stop("ptp"),
        Close("udp", "319:320"),
    };
    for (const ScriptCall& call : DhcpRestart())
        expected.push_back(call);
    // The order continues with DNS, IGMP, CARP and the utilities. CARP is disabled and was never
    // applied, so it gets its stop without the carp/down.sh call that a first start makes.
    for (const ScriptCall& call :
         {Call("rndc", {"stop"}), Stop("named"), Stop("dnsextd"), Close("all", "53"), Close("all", "5030"),
          Close("all", "5352:5353"), Stop("igmp"), Stop("carp"), Stop("sshd"), Close("tcp", "22"), Stop("telnetd"),
          Close("tcp", "23"), Stop("tftpd"), Close("udp", "69")})
        expected.push_back(call);
    EXPECT_EQ(expected, TakeCalls());
    // One report for each applied service, in the same order as the calls. The base component runs
    // its two scripts but reports nothing.
    EXPECT_EQ(TakeReports(),
              (std::vector<std::string>{
                  "PTP daemon_status=STOPPED servo_state=0 unicast_port_state=0 multicast_port_state=0",
                  "DHCP daemon_status=RUNNING",
                  "DNS redundancy_mode=NONE named_status=STOPPED dnsextd_status=STOPPED",
                  "IGMP daemon_status=STOPPED",
                  "CARP daemon_status=STOPPED master=0",
                  "UTILS sshd_status=STOPPED telnetd_status=STOPPED tftpd_status=STOPPED",
              }));
}

TEST_F(ApplyTest, DeactivationTakesRunningServicesDown)
{
    EnableDhcp();
    utils()->config_flags = RUVI_UTILS_CONFIG_SSH_ENABLED;
    Apply(change_set::All());
    // The activation was only the preparation; its calls and reports are dropped so that the lists
    // below belong to the deactivation.
    TakeCalls();
    TakeReports();
    Apply(change_set::All(), 0);
    std::vector<ScriptCall> calls = TakeCalls();
    // The host itself is left as it is.
    EXPECT_TRUE(host_.CallsOf("scripts/set-host.sh").empty());
    // The first two calls are PTP's stop and the closing of its ports, so DHCP's three start at
    // index 2. A base script run before them would shift the positions and fail this check as
    // well.
    EXPECT_EQ(std::vector<ScriptCall>(calls.begin() + 2, calls.begin() + 5),
              (std::vector<ScriptCall>{Stop("dhcp"), Close("udp", "67"), Close("tcp", "647")}));
    EXPECT_TRUE(std::find(calls.begin(), calls.end(), Start("dhcp")) == calls.end());
    std::vector<std::string> reports = TakeReports();
    // The index follows the component order: 1 is DHCP and 5 the utilities. An enabled service
    // that is down because the device is inactive says INVALID_STATUS, while the disabled telnetd
    // and tftpd say STOPPED.
    EXPECT_EQ("DHCP daemon_status=INVALID_STATUS", reports.at(1));
    EXPECT_EQ("UTILS sshd_status=INVALID_STATUS telnetd_status=STOPPED tftpd_status=STOPPED", reports.at(5));
}

TEST_F(ApplyTest, PassiveComponentIsNeverTouched)
{
    EnableDhcp();
    // The flag is set after the platform was created and still counts, so the adapter looks at it
    // when it applies changes.
    config_.passive[RUVI_COMPONENT_TYPE_DHCP] = 1;
    config_.passive[RUVI_COMPONENT_TYPE_BASE] = 1;
    Apply(change_set::All());
    for (const ScriptCall& call : TakeCalls()) {
        // Compares whole arguments, which catches the service name in start and stop calls for
        // DHCP. A path that merely contains the word does not match.
        EXPECT_EQ(call.args.end(), std::find(call.args.begin(), call.args.end(), "dhcp")) << call;
        EXPECT_NE("scripts/set-host.sh", call.name);
        EXPECT_NE("scripts/set-interface.sh", call.name);
    }
    // rfind with position 0 can match only at the beginning of the text, so this tests whether the
    // report starts with "DHCP". A mention further on would not count.
    for (const std::string& report : TakeReports())
        EXPECT_NE(0u, report.rfind("DHCP", 0)) << report;
    EXPECT_EQ(RUVI_DAEMON_STATUS_STOPPED, dhcp()->daemon_status);
}

// ---- Which components a change re-applies ----

struct affected_case {
    const char* label;
    // Set takes the component, then the changed configuration flags, the changed status flags and
    // the changed fields, each as a bit mask. Values are not part of it.
    change_set changes;
    // With it set, DNS is made redundant and gets a peer address before the change is applied.
    bool dns_redundant;
    // The generators that ran, in order: one per re-applied component.
    std::vector<std::string> generators;
};

void PrintTo(const affected_case& c, std::ostream* os)
{
    *os << c.label;
}

class AffectedTest : public ApplyTest, public ::testing::WithParamInterface<affected_case> {};

TEST_P(AffectedTest, ChangeReappliesTheComponentsThatDependOnIt)
{
    // Everything that could depend on a change is enabled and valid. A disabled service would be
    // re-applied without running its generator and so would go unnoticed in the list below.
    ptp()->config_flags = RUVI_PTP_CONFIG_ENABLED | RUVI_PTP_CONFIG_MULTICAST_PORT_ENABLED;
    EnableDhcp();
    EnableDns();
    EnableIgmp();
    EnableCarp();
    utils()->config_flags = RUVI_UTILS_CONFIG_SSH_ENABLED;
    if (GetParam().dns_redundant) {
        dns()->config_flags |= RUVI_DNS_CONFIG_REDUNDANT;
        dns()->peer_address = ip("10.1.0.11");
    }
    Apply(GetParam().changes);
    std::vector<std::string> generators;
    for (const ScriptCall& call : TakeCalls()) {
        bool generator = call.name.find("generate") != std::string::npos || call.name.find("set-") != std::string::npos;
        // Repeated calls of one script in a row become a single entry, so the list shows which
        // scripts took part and in which order, not how often they ran.
        if (generator && (generators.empty() || generators.back() != call.name))
            generators.push_back(call.name);
        // The utilities have no generator, so the start of sshd, the one that is enabled here,
        // stands for them.
        if (call.name == "start_daemon.sh" && call.args[0] == "sshd")
            generators.push_back("sshd");
    }
    EXPECT_EQ(GetParam().generators, generators);
}

// Each dependency has its reason in the script arguments: the CARP generator gets the prefix
// length, so a netmask change reaches it, and the DHCP generator gets the domain name. In
// "utils_flags" the TFTP flag changed, yet sshd is restarted, because the enabled utilities are
// applied together. The two address cases differ only in DNS redundancy, which takes both DNS
// generators off the list.
INSTANTIATE_TEST_SUITE_P(
    Values, AffectedTest,
    ::testing::Values(
        affected_case{"base_address",
                      change_set().Set(RUVI_COMPONENT_TYPE_BASE, 0, 0, RUVI_BASE_FIELD_ADDRESS),
                      false,
                      {"scripts/set-host.sh", "scripts/set-interface.sh", "scripts/ptp-generate.sh",
                       "scripts/dhcp-generate.sh", "scripts/dns-conf-generate.sh", "scripts/dns-zone-generate.sh",
                       "scripts/igmp-generate.sh", "scripts/carp-generate.sh"}},
        affected_case{"base_address_redundant_dns",
                      change_set().Set(RUVI_COMPONENT_TYPE_BASE, 0, 0, RUVI_BASE_FIELD_ADDRESS),
                      true,
                      {"scripts/set-host.sh", "scripts/set-interface.sh", "scripts/ptp-generate.sh",
                       "scripts/dhcp-generate.sh", "scripts/igmp-generate.sh", "scripts/carp-generate.sh"}},
        affected_case{"base_host_name",
                      change_set().Set(RUVI_COMPONENT_TYPE_BASE, 0, 0, RUVI_BASE_FIELD_HOST_NAME),
                      false,
                      {"scripts/set-host.sh", "scripts/dns-conf-generate.sh", "scripts/dns-zone-generate.sh"}},
        affected_case{"base_netmask",
                      change_set().Set(RUVI_COMPONENT_TYPE_BASE, 0, 0, RUVI_BASE_FIELD_NETMASK),
                      false,
                      {"scripts/set-interface.sh", "scripts/carp-generate.sh"}},
        affected_case{"base_domain",
                      change_set().Set(RUVI_COMPONENT_TYPE_BASE, 0, 0, RUVI_BASE_FIELD_DNS_DOMAIN_NAME),
                      false,
                      {"scripts/set-host.sh", "scripts/dhcp-generate.sh", "scripts/dns-conf-generate.sh",
                       "scripts/dns-zone-generate.sh"}},
        affected_case{"dhcp_range",
                      change_set().Set(RUVI_COMPONENT_TYPE_DHCP, 0, 0, RUVI_DHCP_FIELD_RANGE_START),
                      false,
                      {"scripts/dhcp-generate.sh"}},
        affected_case{"igmp_rate",
                      change_set().Set(RUVI_COMPONENT_TYPE_IGMP, 0, 0, RUVI_IGMP_FIELD_RATE),
                      false,
                      {"scripts/igmp-generate.sh"}},
        affected_case{"utils_flags",
                      change_set().Set(RUVI_COMPONENT_TYPE_UTILS, RUVI_UTILS_CONFIG_TFTP_ENABLED, 0, 0),
                      false,
                      {"sshd"}},
        // Statuses are never dependencies: a reported status re-applies nothing.
        affected_case{"dhcp_status",
                      change_set().Set(RUVI_COMPONENT_TYPE_DHCP, 0, 0, RUVI_DHCP_FIELD_DAEMON_STATUS),
                      false,
                      {}},
        affected_case{"base_link_state",
                      change_set().Set(RUVI_COMPONENT_TYPE_BASE, 0, 0, RUVI_BASE_FIELD_VODUZO_STATE),
                      false,
                      {}},
        affected_case{"stats", change_set().Set(RUVI_COMPONENT_TYPE_STATS, 0, 1, 0x03ff), false, {}}),
    [](const ::testing::TestParamInfo<affected_case>& info) { return std::string(info.param.label); });

struct master_case {
    const char* label;
    bool redundant;
    uint32_t active;
    // Holds for PTP and DNS alike; the test checks both against this one value.
    bool reapplied;
};

void PrintTo(const master_case& c, std::ostream* os)
{
    *os << c.label;
}

class MasterChangeTest : public ApplyTest, public ::testing::WithParamInterface<master_case> {};

TEST_P(MasterChangeTest, MasterChangeReappliesRedundantPtpAndDns)
{
    ptp()->config_flags = RUVI_PTP_CONFIG_ENABLED | RUVI_PTP_CONFIG_MULTICAST_PORT_ENABLED |
                          RUVI_PTP_CONFIG_UNICAST_PORT_ENABLED;
    EnableDns();
    EnableCarp();
    carp()->daemon_status = RUVI_DAEMON_STATUS_RUNNING;
    if (GetParam().redundant) {
        ptp()->config_flags |= RUVI_PTP_CONFIG_REDUNDANT;
        dns()->config_flags |= RUVI_DNS_CONFIG_REDUNDANT;
        dns()->peer_address = ip("10.1.0.11");
    }
    // The role arrives as a changed status flag, not as a field. Other statuses re-apply nothing,
    // so this flag is the exception, and it matters only to services that are configured as
    // redundant.
    Apply(change_set().Set(RUVI_COMPONENT_TYPE_CARP, 0, RUVI_CARP_STATUS_MASTER, 0), GetParam().active);
    bool ptp_ran = false;
    // The stop is the sign to look for, because it is the first step whenever PTP is applied, even
    // if the service is not started afterwards.
    for (const ScriptCall& call : host_.CallsOf("stop_daemon.sh"))
        ptp_ran = ptp_ran || call.args.at(0) == "ptp";
    // rndc appears only in the DNS take-down, so any call of it shows that DNS was applied.
    bool dns_ran = !host_.CallsOf("rndc").empty();
    EXPECT_EQ(GetParam().reapplied, ptp_ran);
    EXPECT_EQ(GetParam().reapplied, dns_ran);
}

// "redundant_but_inactive" has the same redundant setup as the first case; with the device
// inactive, a role change must not touch the services.
INSTANTIATE_TEST_SUITE_P(Values, MasterChangeTest,
                         ::testing::Values(master_case{"redundant", true, 1, true},
                                           master_case{"not_redundant", false, 1, false},
                                           master_case{"redundant_but_inactive", true, 0, false}),
                         [](const ::testing::TestParamInfo<master_case>& info) {
                             return std::string(info.param.label);
                         });

// ---- BASE ----

TEST_F(ApplyTest, BaseScriptsGetEmptyArgumentsForUnsetValues)
{
    memset(base()->host_name, 0, sizeof(base()->host_name));
    base()->gateway = hal_sockaddr{};
    base()->secondary_dns_server = hal_sockaddr{};
    base()->netmask = hal_sockaddr{};
    // Marks every base field as changed, so both base scripts are due.
    Apply(change_set().Set(RUVI_COMPONENT_TYPE_BASE, 0, 0, RUVI_COMPONENT_INFOS[RUVI_COMPONENT_TYPE_BASE].all.fields));
    std::vector<ScriptCall> calls = TakeCalls();
    // Protects the two index accesses below. Other components depend on the base and may add calls
    // behind these two, so the exact length is not checked.
    ASSERT_LE(2u, calls.size());
    // Unset values are passed as empty strings and not left out. The scripts read their arguments
    // by position, and a missing one would move those behind it.
    EXPECT_EQ(Call("scripts/set-host.sh", {"", "studio.test", "10.1.0.10", "10.1.0.2", ""}), calls[0]);
    // An unset netmask has no bits, so the prefix length is 0, while the unset gateway stays an
    // empty argument.
    EXPECT_EQ(Call("scripts/set-interface.sh", {kInterface, "10.1.0.10", "0", ""}), calls[1]);
}

TEST_F(ApplyTest, BaseOnlyRunsTheScriptOfWhatChanged)
{
    Apply(change_set().Set(RUVI_COMPONENT_TYPE_BASE, 0, 0, RUVI_BASE_FIELD_GATEWAY));
    EXPECT_EQ(TakeCalls(),
              std::vector<ScriptCall>{Call("scripts/set-interface.sh", {kInterface, "10.1.0.10", "24", "10.1.0.1"})});
    Apply(change_set().Set(RUVI_COMPONENT_TYPE_BASE, 0, 0, RUVI_BASE_FIELD_SECONDARY_DNS_SERVER));
    EXPECT_EQ(TakeCalls(), std::vector<ScriptCall>{Call("scripts/set-host.sh", {"ruvi-a", "studio.test", "10.1.0.10",
                                                                                 "10.1.0.2", "10.1.0.3"})});
    // The gateway change that ran set-interface.sh above runs nothing while the device is
    // inactive.
    Apply(change_set().Set(RUVI_COMPONENT_TYPE_BASE, 0, 0, RUVI_BASE_FIELD_GATEWAY), 0);
    EXPECT_TRUE(TakeCalls().empty());
}

struct name_case {
    const char* label;
    const char* host_name;
    const char* domain_name;
};

void PrintTo(const name_case& c, std::ostream* os)
{
    *os << c.label;
}

class BaseNameTest : public ApplyTest, public ::testing::WithParamInterface<name_case> {};

// Names go into the host's configuration files: one that is not a DNS name
// never reaches the script, while the interface is still set.
TEST_P(BaseNameTest, InvalidNameKeepsTheHostScriptFromRunning)
{
    // In each case one of the two names is bad and the other is valid, so either of them alone
    // must be enough to hold the script back.
    snprintf(base()->host_name, sizeof(base()->host_name), "%s", GetParam().host_name);
    snprintf(base()->dns_domain_name, sizeof(base()->dns_domain_name), "%s", GetParam().domain_name);
    TakeLogLines();
    // The host name makes set-host.sh due and the address makes set-interface.sh due, so the test
    // can see the one held back while the other still runs.
    Apply(change_set().Set(RUVI_COMPONENT_TYPE_BASE, 0, 0, RUVI_BASE_FIELD_HOST_NAME | RUVI_BASE_FIELD_ADDRESS));
    EXPECT_TRUE(host_.CallsOf("scripts/set-host.sh").empty());
    EXPECT_EQ(host_.CallsOf("scripts/set-interface.sh"),
              std::vector<ScriptCall>{Call("scripts/set-interface.sh", {kInterface, "10.1.0.10", "24", "10.1.0.1"})});
    EXPECT_TRUE(LogHas("ruvid_platform_update_base: not setting host: invalid"));
}

// The choices aim at the ways a name could be misread: as several words, several lines, an option
// because of its leading dash, or a second command. The doubled dot is harmless text but gives an
// empty label, which no DNS name may have.
INSTANTIATE_TEST_SUITE_P(Values, BaseNameTest,
                         ::testing::Values(name_case{"blank_in_host", "ruvi a", "studio.test"},
                                           name_case{"line_feed_in_host", "ruvi\nb", "studio.test"},
                                           name_case{"option_like_host", "--help=x", "studio.test"},
                                           name_case{"empty_label_in_domain", "ruvi-a", "studio..test"},
                                           name_case{"semicolon_in_domain", "ruvi-a", "studio.test;reboot"}),
                         [](const ::testing::TestParamInfo<name_case>& info) { return std::string(info.param.label); });

// ---- PTP ----

TEST_F(ApplyTest, PtpMulticastStartsWithoutAPeerList)
{
    ptp()->config_flags = RUVI_PTP_CONFIG_ENABLED | RUVI_PTP_CONFIG_MULTICAST_PORT_ENABLED;
    { std::ofstream stale(DevicesFile()); stale << "stale\n"; }
    // The change set only has to name something of PTP. Which ports are used is read from the
    // record, where the multicast flag is already set.
    Apply(change_set().Set(RUVI_COMPONENT_TYPE_PTP, RUVI_PTP_CONFIG_ENABLED, 0, 0));
    EXPECT_EQ(TakeCalls(), (std::vector<ScriptCall>{Stop("ptp"), PtpGenerate("true", "false"), Start("ptp"),
                                                    Open("udp", "319:320")}));
    // The peer list belongs to unicast. One left over from an earlier run is removed, so the
    // service cannot pick up old peers.
    EXPECT_FALSE(std::filesystem::exists(DevicesFile()));
    EXPECT_EQ(TakeReports(), std::vector<std::string>{"PTP daemon_status=RUNNING servo_state=0 unicast_port_state=0 "
                                                      "multicast_port_state=0"});
}

TEST_F(ApplyTest, PtpUnicastWritesThePeerList)
{
    ptp()->config_flags = RUVI_PTP_CONFIG_ENABLED | RUVI_PTP_CONFIG_UNICAST_PORT_ENABLED |
                          RUVI_PTP_CONFIG_PREFERRED | RUVI_PTP_CONFIG_UNICAST_DELAY_REQUESTS_ENABLED;
    // Turns the last generator argument to "false"; the earlier tests see it as "true".
    config_.hw_timestamping = 0;
    add_unicast_device(ptp(), 319, 320, {"10.2.0.20", "10.2.0.21"});
    add_unicast_device(ptp(), 1319, 1320, {"10.3.0.30"});
    Apply(change_set().Set(RUVI_COMPONENT_TYPE_PTP, 0, 0, RUVI_PTP_FIELD_UNICAST_DEVICES));
    // Written out because PtpGenerate has fixed values here: the preferred flag gives the third
    // argument and the delay request flag the sixth. The fifth and seventh are the multicast and
    // unicast ports.
    EXPECT_EQ(TakeCalls(),
              (std::vector<ScriptCall>{Stop("ptp"),
                                       Call("scripts/ptp-generate.sh",
                                            {Cfg(), kInterface, "true", "false", "false", "true", "true", "false"}),
                                       Start("ptp"), Open("udp", "319:320")}));
    // One line per device with tabs between the columns: the addresses joined by commas, the two
    // ports, and "_" in the last two columns. The first device has two addresses and still fills a
    // single line.
    EXPECT_EQ("10.2.0.20,10.2.0.21\t319\t320\t_\t_\n10.3.0.30\t1319\t1320\t_\t_\n", ReadText(DevicesFile()));
}

struct redundant_ptp_case {
    const char* label;
    uint16_t carp_status;
    // Sets the master flag in the CARP record independently of its status, so a failed CARP that
    // still claims to be master can be tried as well.
    bool master;
    bool multicast;
    const char* unicast_argument;  // nullptr: PTP waits for CARP
};

void PrintTo(const redundant_ptp_case& c, std::ostream* os)
{
    *os << c.label;
}

class RedundantPtpTest : public ApplyTest, public ::testing::WithParamInterface<redundant_ptp_case> {};

// A redundant PTP service first needs CARP to run. Then the master uses unicast. A backup with
// both ports keeps multicast and drops unicast, but one that has only unicast configured keeps it,
// since it would otherwise have no port at all.
TEST_P(RedundantPtpTest, UnicastFollowsTheCarpRole)
{
    ptp()->config_flags = RUVI_PTP_CONFIG_ENABLED | RUVI_PTP_CONFIG_REDUNDANT | RUVI_PTP_CONFIG_UNICAST_PORT_ENABLED;
    if (GetParam().multicast)
        ptp()->config_flags |= RUVI_PTP_CONFIG_MULTICAST_PORT_ENABLED;
    add_unicast_device(ptp(), 319, 320, {"10.2.0.20"});
    EnableCarp();
    carp()->daemon_status = GetParam().carp_status;
    carp()->status_flags = GetParam().master ? RUVI_CARP_STATUS_MASTER : 0;
    Apply(change_set().Set(RUVI_COMPONENT_TYPE_PTP, RUVI_PTP_CONFIG_ENABLED, 0, 0));
    const char* multicast = GetParam().multicast ? "true" : "false";
    if (GetParam().unicast_argument == nullptr) {
        // While it waits for CARP the service is stopped, but its firewall ports are not closed,
        // unlike in the take-downs of PtpDownTest.
        EXPECT_EQ(TakeCalls(), std::vector<ScriptCall>{Stop("ptp")});
        EXPECT_EQ(TakeReports(), std::vector<std::string>{"PTP daemon_status=INVALID_STATUS servo_state=0 "
                                                          "unicast_port_state=0 multicast_port_state=0"});
    } else {
        EXPECT_EQ(TakeCalls(),
                  (std::vector<ScriptCall>{Stop("ptp"), PtpGenerate(multicast, GetParam().unicast_argument),
                                           Start("ptp"), Open("udp", "319:320")}));
        // The peer list must exist exactly when the generator was told to use unicast. The
        // configured flag does not decide this: the backup with both ports has it set and still
        // gets no list.
        EXPECT_EQ(std::string(GetParam().unicast_argument) == "true", std::filesystem::exists(DevicesFile()));
    }
}

// "carp_failed" has the master flag set, yet PTP waits: the flag means nothing unless CARP is
// running.
INSTANTIATE_TEST_SUITE_P(
    Values, RedundantPtpTest,
    ::testing::Values(redundant_ptp_case{"carp_not_running", RUVI_DAEMON_STATUS_STOPPED, false, true, nullptr},
                      redundant_ptp_case{"carp_failed", RUVI_DAEMON_STATUS_SYSTEM_ERROR, true, true, nullptr},
                      redundant_ptp_case{"master_with_both_ports", RUVI_DAEMON_STATUS_RUNNING, true, true, "true"},
                      redundant_ptp_case{"backup_with_both_ports", RUVI_DAEMON_STATUS_RUNNING, false, true, "false"},
                      redundant_ptp_case{"backup_unicast_only", RUVI_DAEMON_STATUS_RUNNING, false, false, "true"}),
    [](const ::testing::TestParamInfo<redundant_ptp_case>& info) { return std::string(info.param.label); });

struct ptp_down_case {
    const char* label;
    uint16_t flags;
    uint32_t active;
    const char* status;
};

void PrintTo(const ptp_down_case& c, std::ostream* os)
{
    *os << c.label;
}

class PtpDownTest : public ApplyTest, public ::testing::WithParamInterface<ptp_down_case> {};

TEST_P(PtpDownTest, ServiceStopsWithTheReason)
{
    ptp()->config_flags = GetParam().flags;
    // The record claims a running service with a servo state of 3. The report below must show 0,
    // so stopping also clears what the old service had measured.
    ptp()->daemon_status = RUVI_DAEMON_STATUS_RUNNING;
    ptp()->servo_state = 3;
    Apply(change_set().Set(RUVI_COMPONENT_TYPE_PTP, RUVI_PTP_CONFIG_ENABLED, 0, 0), GetParam().active);
    EXPECT_EQ(TakeCalls(), (std::vector<ScriptCall>{Stop("ptp"), Close("udp", "319:320")}));
    EXPECT_EQ(TakeReports(), std::vector<std::string>{std::string("PTP daemon_status=") + GetParam().status +
                                                      " servo_state=0 unicast_port_state=0 multicast_port_state=0"});
}

// The redundant case has no CARP enabled at all, which is a configuration error. With CARP enabled
// but not yet running, RedundantPtpTest expects INVALID_STATUS instead, because that can pass.
INSTANTIATE_TEST_SUITE_P(
    Values, PtpDownTest,
    ::testing::Values(ptp_down_case{"disabled", RUVI_PTP_CONFIG_MULTICAST_PORT_ENABLED, 1, "STOPPED"},
                      ptp_down_case{"no_port", RUVI_PTP_CONFIG_ENABLED, 1, "INVALID_CONFIG"},
                      ptp_down_case{"redundant_unicast_without_carp",
                                    RUVI_PTP_CONFIG_ENABLED | RUVI_PTP_CONFIG_REDUNDANT |
                                        RUVI_PTP_CONFIG_UNICAST_PORT_ENABLED,
                                    1, "INVALID_CONFIG"},
                      ptp_down_case{"inactive", RUVI_PTP_CONFIG_ENABLED | RUVI_PTP_CONFIG_MULTICAST_PORT_ENABLED, 0,
                                    "INVALID_STATUS"}),
    [](const ::testing::TestParamInfo<ptp_down_case>& info) { return std::string(info.param.label); });

// Walks through the steps of a start and breaks one after the other: the generator, the peer list,
// the service. Each time the calls must end at the broken step, and the ports are never opened.
TEST_F(ApplyTest, PtpFailuresAreSystemErrors)
{
    ptp()->config_flags = RUVI_PTP_CONFIG_ENABLED | RUVI_PTP_CONFIG_UNICAST_PORT_ENABLED;
    add_unicast_device(ptp(), 319, 320, {"10.2.0.20"});
    const std::string failed =
        "PTP daemon_status=SYSTEM_ERROR servo_state=0 unicast_port_state=0 multicast_port_state=0";

    host_.SetExitCode("scripts/ptp-generate.sh", 1);
    Apply(change_set().Set(RUVI_COMPONENT_TYPE_PTP, RUVI_PTP_CONFIG_ENABLED, 0, 0));
    EXPECT_EQ(TakeCalls(), (std::vector<ScriptCall>{Stop("ptp"), PtpGenerate("false", "true")}));
    EXPECT_EQ(TakeReports(), std::vector<std::string>{failed});
    // Lets the generator succeed again, so that the next part gets past it and fails at the peer
    // list.
    host_.ClearControl("scripts/ptp-generate.sh");

    // The peer list cannot be written: the service must not start on a
    // missing or stale list.
    std::filesystem::remove_all(Cfg() + "/ptp");
    Apply(change_set().Set(RUVI_COMPONENT_TYPE_PTP, RUVI_PTP_CONFIG_ENABLED, 0, 0));
    EXPECT_EQ(TakeCalls(), (std::vector<ScriptCall>{Stop("ptp"), PtpGenerate("false", "true")}));
    EXPECT_EQ(TakeReports(), std::vector<std::string>{failed});
    // The directory is needed again, or the last part would stop at the peer list and never reach
    // the service start.
    std::filesystem::create_directory(Cfg() + "/ptp");

    host_.SetExitCode("start_daemon.sh", 1, "ptp");
    Apply(change_set().Set(RUVI_COMPONENT_TYPE_PTP, RUVI_PTP_CONFIG_ENABLED, 0, 0));
    // The start was tried and failed, so the opening of 319:320 that follows a good start is
    // missing.
    EXPECT_EQ(TakeCalls(), (std::vector<ScriptCall>{Stop("ptp"), PtpGenerate("false", "true"), Start("ptp")}));
    EXPECT_EQ(TakeReports(), std::vector<std::string>{failed});
}

// ---- Services with a decision record ----

TEST_F(ApplyTest, DhcpRangeChangeRestartsDhcpOnly)
{
    EnableDhcp();
    EnableIgmp();
    // The service is already running and the new status is the same, yet a report is expected:
    // each application reports its outcome, not just a difference.
    dhcp()->daemon_status = RUVI_DAEMON_STATUS_RUNNING;
    Apply(change_set().Set(RUVI_COMPONENT_TYPE_DHCP, 0, 0, RUVI_DHCP_FIELD_RANGE_END));
    EXPECT_EQ(DhcpRestart(), TakeCalls());
    EXPECT_EQ(TakeReports(), std::vector<std::string>{"DHCP daemon_status=RUNNING"});
}

TEST_F(ApplyTest, IgmpRateChangeRestartsIgmpOnly)
{
    EnableDhcp();
    EnableIgmp();
    // Replaces the 120 from EnableIgmp, so the 250 in the generator's arguments proves that the
    // current record was read. IGMP has no firewall calls in its restart.
    igmp()->rate = 250;
    Apply(change_set().Set(RUVI_COMPONENT_TYPE_IGMP, 0, 0, RUVI_IGMP_FIELD_RATE));
    EXPECT_EQ(TakeCalls(), (std::vector<ScriptCall>{Stop("igmp"),
                                                    Call("scripts/igmp-generate.sh", {Cfg(), kInterface, "2", "250"}),
                                                    Start("igmp")}));
    EXPECT_EQ(TakeReports(), std::vector<std::string>{"IGMP daemon_status=RUNNING"});
}

TEST_F(ApplyTest, DhcpRedundantPeerAndBroadcast)
{
    EnableDhcp();
    dhcp()->redundancy_mode = RUVI_REDUNDANCY_MODE_MASTER;
    dhcp()->peer_address = ip("10.1.0.11");
    dhcp()->local_port = 519;
    dhcp()->subnet = ip("10.1.0.0");
    dhcp()->netmask = ip("255.255.254.0");
    Apply(change_set().Set(RUVI_COMPONENT_TYPE_DHCP, RUVI_DHCP_CONFIG_ENABLED, 0, 0));
    EXPECT_EQ(host_.CallsOf("scripts/dhcp-generate.sh"),
              std::vector<ScriptCall>{Call("scripts/dhcp-generate.sh",
                                           {"MASTER", "10.1.0.11", "519", "10.1.0.10", "studio.test", "10.1.0.0",
                                            "255.255.254.0", "10.1.1.255", "10.1.0.2", "10.1.0.1", "10.1.0.100",
                                            "10.1.0.200", Cfg() + "/dhcp/dhcpd.conf"})});
}

struct dhcp_case {
    const char* label;
    bool enabled;
    bool valid;
    uint32_t active;
    const char* failing;  // a script that fails, or ""
    // Narrows the failure to calls with this argument, so that start_daemon.sh, for example, fails
    // for the one service under test.
    const char* failing_arg;
    int calls;            // how many of the restart's calls run
    const char* status;
};

void PrintTo(const dhcp_case& c, std::ostream* os)
{
    *os << c.label;
}

class DhcpCaseTest : public ApplyTest, public ::testing::WithParamInterface<dhcp_case> {};

// Every outcome is a beginning of the full restart, so a single number describes which steps ran:
// 3 is the take-down, 4 adds the generator, 5 the service start, 6 the first opening and 7 the
// second.
TEST_P(DhcpCaseTest, StatusFollowsTheOutcome)
{
    EnableDhcp();
    if (!GetParam().enabled)
        dhcp()->config_flags = 0;
    if (!GetParam().valid)
        dhcp()->range_end = ip("10.1.0.50");  // ends before it starts
    if (GetParam().failing[0] != '\0')
        host_.SetExitCode(GetParam().failing, 1, GetParam().failing_arg);
    Apply(change_set().Set(RUVI_COMPONENT_TYPE_DHCP, RUVI_DHCP_CONFIG_ENABLED, 0, 0), GetParam().active);
    std::vector<ScriptCall> restart = DhcpRestart();
    std::vector<ScriptCall> calls = TakeCalls();
    EXPECT_EQ(std::vector<ScriptCall>(restart.begin(), restart.begin() + GetParam().calls), calls);
    EXPECT_EQ(TakeReports(), std::vector<std::string>{std::string("DHCP daemon_status=") + GetParam().status});
}

// In "firewall_fails" the first opening fails and the second is not tried, hence 6. In
// "stop_fails" both closings still run after the failed stop, hence 3. "disabled", "invalid" and
// "inactive" also make 3 calls and differ only in the status that gives the reason.
INSTANTIATE_TEST_SUITE_P(
    Values, DhcpCaseTest,
    ::testing::Values(dhcp_case{"running", true, true, 1, "", "", 7, "RUNNING"},
                      dhcp_case{"disabled", false, true, 1, "", "", 3, "STOPPED"},
                      dhcp_case{"invalid", true, false, 1, "", "", 3, "INVALID_CONFIG"},
                      dhcp_case{"inactive", true, true, 0, "", "", 3, "INVALID_STATUS"},
                      dhcp_case{"generator_fails", true, true, 1, "scripts/dhcp-generate.sh", "", 4, "SYSTEM_ERROR"},
                      dhcp_case{"start_fails", true, true, 1, "start_daemon.sh", "dhcp", 5, "SYSTEM_ERROR"},
                      dhcp_case{"firewall_fails", true, true, 1, "scripts/iptables-add.sh", kTestInterface, 6,
                                "SYSTEM_ERROR"},
                      // A service that could not be stopped is not started
                      // again, and that is an error, not a stop.
                      dhcp_case{"stop_fails", true, true, 1, "stop_daemon.sh", "dhcp", 3, "SYSTEM_ERROR"}),
    [](const ::testing::TestParamInfo<dhcp_case>& info) { return std::string(info.param.label); });

TEST_F(ApplyTest, DisabledServiceIsLeftAloneUnlessItsConfigurationIsInvalid)
{
    // Disabled with a usable configuration: nothing to stop, nothing to start.
    EnableDhcp();
    // The flag is cleared in the record, but the change below names just the range. Nothing says
    // that the service was switched off just now, so there is no reason to stop it.
    dhcp()->config_flags = 0;
    Apply(change_set().Set(RUVI_COMPONENT_TYPE_DHCP, 0, 0, RUVI_DHCP_FIELD_RANGE_START));
    EXPECT_TRUE(TakeCalls().empty());
    EXPECT_TRUE(TakeReports().empty());
    // Disabled and unusable: made sure to be down.
    dhcp()->range_start = ip("10.9.9.9");
    Apply(change_set().Set(RUVI_COMPONENT_TYPE_DHCP, 0, 0, RUVI_DHCP_FIELD_RANGE_START));
    EXPECT_EQ(TakeCalls(), (std::vector<ScriptCall>{Stop("dhcp"), Close("udp", "67"), Close("tcp", "647")}));
    // The status is STOPPED and not INVALID_CONFIG, because being disabled comes first as the
    // reason for a service to be down.
    EXPECT_EQ(TakeReports(), std::vector<std::string>{"DHCP daemon_status=STOPPED"});
}

TEST_F(ApplyTest, FirewallLeftAloneWhenNotConfigured)
{
    config_.configure_firewall = 0;
    EnableDhcp();
    Apply(change_set().Set(RUVI_COMPONENT_TYPE_DHCP, RUVI_DHCP_CONFIG_ENABLED, 0, 0));
    // The same restart as DhcpRestart without its four firewall calls; service handling and status
    // do not change.
    EXPECT_EQ(TakeCalls(), (std::vector<ScriptCall>{Stop("dhcp"), DhcpGenerate(), Start("dhcp")}));
    EXPECT_EQ(TakeReports(), std::vector<std::string>{"DHCP daemon_status=RUNNING"});
}

TEST_F(ApplyTest, DisablingSshRestartsOnlyTheOtherEnabledUtility)
{
    // The record holds the state after the change: SSH is already off and Telnet still on. Both
    // are marked as running, as they would be before the change is applied.
    utils()->config_flags = RUVI_UTILS_CONFIG_TELNET_ENABLED;
    utils()->sshd_status = RUVI_DAEMON_STATUS_RUNNING;
    utils()->telnetd_status = RUVI_DAEMON_STATUS_RUNNING;
    Apply(change_set().Set(RUVI_COMPONENT_TYPE_UTILS, RUVI_UTILS_CONFIG_SSH_ENABLED, 0, 0));
    // sshd is only taken down, while telnetd goes through a full restart. tftpd is disabled and
    // not running, so it gets no call at all.
    EXPECT_EQ(TakeCalls(), (std::vector<ScriptCall>{Stop("sshd"), Close("tcp", "22"), Stop("telnetd"),
                                                    Close("tcp", "23"), Start("telnetd"), Open("tcp", "23")}));
    EXPECT_EQ(TakeReports(),
              std::vector<std::string>{"UTILS sshd_status=STOPPED telnetd_status=RUNNING tftpd_status=STOPPED"});
}

TEST_F(ApplyTest, UtilityStartsEvenWhenItsStopFailed)
{
    utils()->config_flags = RUVI_UTILS_CONFIG_TFTP_ENABLED;
    // Here a failed stop does not prevent the start, and the status ends as RUNNING. DHCP behaves
    // the other way round, as "stop_fails" in DhcpCaseTest shows.
    host_.SetExitCode("stop_daemon.sh", 1, "tftpd");
    Apply(change_set().Set(RUVI_COMPONENT_TYPE_UTILS, RUVI_UTILS_CONFIG_TFTP_ENABLED, 0, 0));
    EXPECT_EQ(TakeCalls(),
              (std::vector<ScriptCall>{Stop("tftpd"), Close("udp", "69"), Start("tftpd"), Open("udp", "69")}));
    EXPECT_EQ(TakeReports(),
              std::vector<std::string>{"UTILS sshd_status=STOPPED telnetd_status=STOPPED tftpd_status=RUNNING"});
}

// ---- CARP ----

TEST_F(ApplyTest, CarpFirstStartAndRestarts)
{
    EnableCarp();
    // A role left over from before. The report below has master=0, so the flag must be cleared on
    // the way.
    carp()->status_flags = RUVI_CARP_STATUS_MASTER;
    Apply(change_set().Set(RUVI_COMPONENT_TYPE_CARP, RUVI_CARP_CONFIG_ENABLED, 0, 0));
    // Nothing was applied before: the take-down gets no address yet.
    EXPECT_EQ(TakeCalls(), (std::vector<ScriptCall>{Stop("carp"), Call("carp/down.sh", {kInterface, "0.0.0.0", "0"}),
                                                    CarpGenerate("24"), Start("carp")}));
    // Stopping the service gave up the master role.
    EXPECT_EQ(TakeReports(), std::vector<std::string>{"CARP daemon_status=RUNNING master=0"});

    // This is the value that EnableCarp already set. The restart happens all the same, because the
    // change set decides what is applied and values are not compared.
    carp()->advertisement_skew = 20;
    Apply(change_set().Set(RUVI_COMPONENT_TYPE_CARP, 0, 0, RUVI_CARP_FIELD_ADVERTISEMENT_SKEW));
    // The second take-down knows the shared address and prefix length, since the first start
    // recorded what it applied.
    EXPECT_EQ(TakeCalls(), (std::vector<ScriptCall>{Stop("carp"), Call("carp/down.sh", {kInterface, "10.1.0.50", "24"}),
                                                    CarpGenerate("24"), Start("carp")}));
}

TEST_F(ApplyTest, CarpIsTakenDownWithTheNetmaskItWasStartedWith)
{
    EnableCarp();
    Apply(change_set().Set(RUVI_COMPONENT_TYPE_CARP, RUVI_CARP_CONFIG_ENABLED, 0, 0));
    TakeCalls();
    // Shortens the prefix from 24 to 16 while CARP is still up with 24.
    base()->netmask = sockaddr_of("255.255.0.0");
    Apply(change_set().Set(RUVI_COMPONENT_TYPE_BASE, 0, 0, RUVI_BASE_FIELD_NETMASK));
    // The interface and the new CARP configuration get 16, but the take-down in between must use
    // 24. The address was put up with that prefix, so the record's current value would no longer
    // describe it.
    EXPECT_EQ(TakeCalls(),
              (std::vector<ScriptCall>{Call("scripts/set-interface.sh", {kInterface, "10.1.0.10", "16", "10.1.0.1"}),
                                       Stop("carp"), Call("carp/down.sh", {kInterface, "10.1.0.50", "24"}),
                                       CarpGenerate("16"), Start("carp")}));
}

TEST_F(ApplyTest, ClearedSharedAddressIsStillTakenDown)
{
    EnableCarp();
    Apply(change_set().Set(RUVI_COMPONENT_TYPE_CARP, RUVI_CARP_CONFIG_ENABLED, 0, 0));
    TakeCalls();
    TakeReports();
    // After this the record no longer says which address is in use. The take-down has to rely on
    // what was applied last, or the old shared address would stay on the interface.
    carp()->shared_address = 0;
    Apply(change_set().Set(RUVI_COMPONENT_TYPE_CARP, 0, 0, RUVI_CARP_FIELD_SHARED_ADDRESS));
    EXPECT_EQ(TakeCalls(),
              (std::vector<ScriptCall>{Stop("carp"), Call("carp/down.sh", {kInterface, "10.1.0.50", "24"})}));
    // Without a shared address CARP cannot be started again, so the restart ends after the
    // take-down with a configuration error.
    EXPECT_EQ(TakeReports(), std::vector<std::string>{"CARP daemon_status=INVALID_CONFIG master=0"});
}

TEST_F(ApplyTest, FailedCarpTakeDownKeepsItFromStarting)
{
    EnableCarp();
    host_.SetExitCode("carp/down.sh", 1);
    Apply(change_set().Set(RUVI_COMPONENT_TYPE_CARP, RUVI_CARP_CONFIG_ENABLED, 0, 0));
    // The calls end after the failed take-down: no new configuration is written and no service
    // started, since the old address may still be in place.
    EXPECT_EQ(TakeCalls(), (std::vector<ScriptCall>{Stop("carp"), Call("carp/down.sh", {kInterface, "0.0.0.0", "0"})}));
    EXPECT_EQ(TakeReports(), std::vector<std::string>{"CARP daemon_status=SYSTEM_ERROR master=0"});
}

// ---- Link actions and clocking state ----

const std::vector<uint8_t> kClockingQuery = {0x06, 0x04, 0x00, 0x21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                             0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// Expected as the second of two messages. LinkActionTest compares whole bodies, so their length
// counts as much as their content.
const std::vector<uint8_t> kUnicastClockingQuery = {0x06, 0x04, 0x00, 0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

struct link_case {
    const char* label;
    bool ptp_enabled;
    uint16_t state;
    // The base fields named as changed. The link state in the record is set separately, so a case
    // can have a connected link without reporting it as news.
    uint16_t base_fields;
    uint32_t active;
    bool queries;
};

void PrintTo(const link_case& c, std::ostream* os)
{
    *os << c.label;
}

class LinkActionTest : public ApplyTest, public ::testing::WithParamInterface<link_case> {};

TEST_P(LinkActionTest, LinkComingUpAsksForTheClockingState)
{
    if (GetParam().ptp_enabled)
        ptp()->config_flags = RUVI_PTP_CONFIG_ENABLED | RUVI_PTP_CONFIG_MULTICAST_PORT_ENABLED;
    base()->voduzo_state = GetParam().state;
    Apply(change_set().Set(RUVI_COMPONENT_TYPE_BASE, 0, 0, GetParam().base_fields), GetParam().active);
    std::vector<std::vector<uint8_t>> sent;
    // Keeps the bodies only; the channel and the other details of a sent message are not compared.
    for (const sent_message& message : messages_)
        sent.push_back(message.body);
    // Both queries go out for one link event, the general one before the unicast one, even though
    // only the multicast port is enabled here.
    if (GetParam().queries)
        EXPECT_EQ(sent, (std::vector<std::vector<uint8_t>>{kClockingQuery, kUnicastClockingQuery}));
    else
        EXPECT_TRUE(sent.empty());
}

// The first case meets all conditions and each of the others breaks a single one: the link state
// must be what changed, it must be connected, PTP must be enabled and the device active.
INSTANTIATE_TEST_SUITE_P(
    Values, LinkActionTest,
    ::testing::Values(link_case{"connected", true, RUVI_VODUZO_STATE_VODUZO_CONNECTED, RUVI_BASE_FIELD_VODUZO_STATE, 1,
                                true},
                      link_case{"other_base_field", true, RUVI_VODUZO_STATE_VODUZO_CONNECTED,
                                RUVI_BASE_FIELD_HOST_NAME, 1, false},
                      link_case{"registering", true, RUVI_VODUZO_STATE_VODUZO_REGISTERING,
                                RUVI_BASE_FIELD_VODUZO_STATE, 1, false},
                      link_case{"ptp_disabled", false, RUVI_VODUZO_STATE_VODUZO_CONNECTED,
                                RUVI_BASE_FIELD_VODUZO_STATE, 1, false},
                      link_case{"inactive", true, RUVI_VODUZO_STATE_VODUZO_CONNECTED, RUVI_BASE_FIELD_VODUZO_STATE, 0,
                                false}),
    [](const ::testing::TestParamInfo<link_case>& info) { return std::string(info.param.label); });

// A voduzo message: the 24-byte head (class, size, sequence, process, source,
// vendor) and the body, all big-endian.
std::vector<uint8_t> Message(const std::vector<uint8_t>& body, const char* vendor = "Halvorin", uint16_t klass = 0xFFFF)
{
    // The head starts as zeros, and sequence, process and source stay that way, as these tests do
    // not depend on them.
    std::vector<uint8_t> message(VODUZO_MESSAGE_HEAD_SIZE, 0);
    // The size counts the head as well. A body of 84 bytes, for example, gives 24 + 84 = 108.
    uint16_t size = static_cast<uint16_t>(VODUZO_MESSAGE_HEAD_SIZE + body.size());
    message[0] = static_cast<uint8_t>(klass >> 8);
    message[1] = static_cast<uint8_t>(klass);
    message[2] = static_cast<uint8_t>(size >> 8);
    message[3] = static_cast<uint8_t>(size);
    // Copies eight bytes without a terminator, so the vendor text must have at least eight
    // characters. Both names used below have exactly eight.
    memcpy(message.data() + 16, vendor, 8);
    message.insert(message.end(), body.begin(), body.end());
    return message;
}

// Clocking status 0x0020, version 0x0604: servo state at 10, port count at
// 44, extension offset at 46, port records of 4 bytes from 48, then the
// 28-byte extension.
std::vector<uint8_t> ClockingStatus(uint16_t servo, std::vector<uint16_t> ports)
{
    // Two ports give 48 + 8 + 28 = 84 bytes. All fields that are not written below stay 0.
    std::vector<uint8_t> body(48 + 4 * ports.size() + 28, 0);
    body[0] = 0x06;
    body[1] = 0x04;
    body[3] = 0x20;
    // Two-byte fields are big-endian and only the low byte is written here, so servo states must
    // stay below 256.
    body[11] = static_cast<uint8_t>(servo);
    body[45] = static_cast<uint8_t>(ports.size());
    // The extension starts right behind the port records, at 56 for two ports. One byte holds this
    // offset for up to 51 ports; with 52 it would be 256 and come out as 0.
    body[47] = static_cast<uint8_t>(48 + 4 * ports.size());
    // The state is the first two bytes of a record, so its low byte is at 49 for the first port
    // and at 53 for the second.
    for (size_t i = 0; i < ports.size(); ++i)
        body[48 + 4 * i + 1] = static_cast<uint8_t>(ports[i]);
    return body;
}

// Unicast clocking status 0x0024: port count at 8, record size 8 at 10,
// records offset 16 at 12; a record holds devices, maximum and port state.
std::vector<uint8_t> UnicastClockingStatus(std::vector<uint16_t> ports)
{
    // Two ports give 16 + 2 * 8 = 32 bytes; without ports just the 16 bytes before the records
    // remain.
    std::vector<uint8_t> body(16 + 8 * ports.size(), 0);
    body[0] = 0x06;
    body[1] = 0x04;
    body[3] = 0x24;
    body[9] = static_cast<uint8_t>(ports.size());
    body[11] = 8;
    body[13] = 16;
    // The three values are two bytes each with the low byte second. The state of the first port
    // ends up at 21 and that of the second at 29. The other two are fixed, as no case looks at
    // them.
    for (size_t i = 0; i < ports.size(); ++i) {
        body[16 + 8 * i + 1] = 2;   // devices
        body[16 + 8 * i + 3] = 10;  // maximum
        body[16 + 8 * i + 5] = static_cast<uint8_t>(ports[i]);
    }
    return body;
}

struct message_case {
    const char* label;
    std::vector<uint8_t> message;
    // The clocking messages are accepted on channel 2 with direction 0; other values are used to
    // show that they are ignored.
    uint16_t channel;
    uint16_t direction;
    std::vector<std::string> reports;
};

void PrintTo(const message_case& c, std::ostream* os)
{
    *os << c.label;
}

class ClockingMessageTest : public ApplyTest, public ::testing::WithParamInterface<message_case> {};

TEST_P(ClockingMessageTest, StatusMessagesBecomePtpFields)
{
    const std::vector<uint8_t>& message = GetParam().message;
    // The head is decoded from the raw bytes, and the body is passed as a pointer into the case's
    // own vector, which outlives the call.
    ruvid_platform_handle_monitoring_message(platform_, GetParam().channel, GetParam().direction,
                                             voduzo_message_head_from_bytes(message.data()),
                                             message.data() + VODUZO_MESSAGE_HEAD_SIZE);
    EXPECT_EQ(GetParam().reports, TakeReports());
}

// With several ports the first one is reported: {9, 6} gives 9 and {6, 9} gives 6. Without ports
// the port state is left out of the report, and since a unicast status has nothing else to report,
// none is made at all.
INSTANTIATE_TEST_SUITE_P(
    Values, ClockingMessageTest,
    ::testing::Values(
        message_case{"clocking_with_ports", Message(ClockingStatus(3, {9, 6})), 2, 0,
                     {"PTP servo_state=3 multicast_port_state=9"}},
        message_case{"clocking_without_ports", Message(ClockingStatus(2, {})), 2, 0, {"PTP servo_state=2"}},
        message_case{"unicast_with_ports", Message(UnicastClockingStatus({6, 9})), 2, 0, {"PTP unicast_port_state=6"}},
        message_case{"unicast_without_ports", Message(UnicastClockingStatus({})), 2, 0, {}},
        message_case{"other_vendor", Message(ClockingStatus(3, {9}), "Othervnd"), 2, 0, {}},
        message_case{"other_class", Message(ClockingStatus(3, {9}), "Halvorin", 0x0001), 2, 0, {}},
        message_case{"control_channel", Message(ClockingStatus(3, {9})), 0, 0, {}},
        message_case{"received_direction", Message(ClockingStatus(3, {9})), 2, 1, {}},
        // Too short to hold a servo state: not a FAULTY servo.
        message_case{"short_clocking_status", Message({0x06, 0x04, 0x00, 0x20, 0, 0, 0, 0}), 2, 0, {}},
        message_case{"other_type", Message({0x06, 0x04, 0x00, 0x22, 0, 0, 0, 0, 0, 0, 0, 0}), 2, 0, {}}),
    [](const ::testing::TestParamInfo<message_case>& info) { return std::string(info.param.label); });

TEST_F(ApplyTest, LinkEventsHandOnMonitoringMessagesOnly)
{
    std::vector<uint8_t> message = Message(ClockingStatus(3, {9}));
    // The event holds a pointer to the body inside the message vector, so the vector has to live
    // as long as the event is used.
    ruvid_voduzo_event event{RUVID_VODUZO_EVENT_MESSAGE, 2, 0, voduzo_message_head_from_bytes(message.data()),
                             message.data() + VODUZO_MESSAGE_HEAD_SIZE};
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvid_platform_handle_voduzo_message(platform_, &event));
    EXPECT_EQ(TakeReports(), std::vector<std::string>{"PTP servo_state=3 multicast_port_state=9"});
    // Head and body remain in the event, and only the flag now says that it is a state change.
    // Nothing may be read from them, or the same PTP report would appear again.
    event.flags = RUVID_VODUZO_EVENT_STATE_CHANGED;
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvid_platform_handle_voduzo_message(platform_, &event));
    EXPECT_TRUE(TakeReports().empty());
}

TEST_F(ApplyTest, ClockingMessagesIgnoredWhilePtpIsPassive)
{
    // The message below is the one that gives a PTP report in the test above, so its absence here
    // is due to this flag alone.
    config_.passive[RUVI_COMPONENT_TYPE_PTP] = 1;
    std::vector<uint8_t> message = Message(ClockingStatus(3, {9}));
    ruvid_platform_handle_monitoring_message(platform_, 2, 0, voduzo_message_head_from_bytes(message.data()),
                                             message.data() + VODUZO_MESSAGE_HEAD_SIZE);
    EXPECT_TRUE(TakeReports().empty());
}

}  // namespace
}  // namespace ruvi_test
