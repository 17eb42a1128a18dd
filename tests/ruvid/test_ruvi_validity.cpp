// Validity rules, case by case: each table starts from a valid
// configuration and changes one thing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "ruvi_device.h"
#include "ruvi_validity.h"
#include "test_ruvi_support.h"

using namespace ruvi_test;

namespace {

// --- names --------------------------------------------------------------------------

TEST(DnsNames, OnlyLettersDigitsAndHyphensInLabelsOfOneTo63)
{
    // 63 characters pass alone and twice with a dot between, which makes 127 in total, while 64
    // are refused even as the last label. The limit is therefore on the label and not on the whole
    // name.
    const std::string label63(63, 'a');
    const std::string label64(64, 'a');
    // The result is compared as an int, so a check has to return exactly 1 for a good name. Empty
    // labels, underscores and bytes above ASCII are bad, whereas a leading hyphen is accepted.
    const struct {
        std::string text;
        int valid;
    } rows[] = {
        {"ruvi", 1},
        {"ruvi-1", 1},
        {"tamor.velin", 1},
        {"parent.tamor.velin", 1},
        {"A1.b-2.C3", 1},
        {"xn--bcher-kva.example", 1},
        {"-leading-hyphen", 1},
        {label63, 1},
        {label63 + "." + label63, 1},
        {"", 0},
        {label64, 0},
        {"a." + label64, 0},
        {"two words", 0},
        {"tab\there", 0},
        {"line\nbreak", 0},
        {"under_score", 0},
        {"a..b", 0},
        {".leading.dot", 0},
        {"trailing.dot.", 0},
        {".", 0},
        {"semi;colon", 0},
        {"quote\"", 0},
        {"slash/x", 0},
        {"caf\xc3\xa9", 0},
        {"\x7f", 0},
    };
    // One table serves three checks, which have to agree on each row. Loosening one of them for
    // its own field, say to allow underscores in host names, fails here until the table is split.
    for (const auto& row : rows) {
        EXPECT_EQ(row.valid, ruvi_dns_name_is_valid(row.text.c_str())) << '"' << row.text << '"';
        EXPECT_EQ(row.valid, ruvi_host_name_is_valid(row.text.c_str())) << '"' << row.text << '"';
        EXPECT_EQ(row.valid, ruvi_dns_domain_name_is_valid(row.text.c_str())) << '"' << row.text << '"';
    }
    EXPECT_EQ(0, ruvi_dns_name_is_valid(nullptr));
    EXPECT_EQ(0, ruvi_host_name_is_valid(nullptr));
    EXPECT_EQ(0, ruvi_dns_domain_name_is_valid(nullptr));
}

TEST(SameSubnet, AgreesInTheNetmasksBitsOnly)
{
    const struct {
        const char* a;
        const char* b;
        const char* netmask;
        int same;
    } rows[] = {
        {"10.0.0.1", "10.0.0.2", "255.255.255.0", 1},   {"10.0.1.1", "10.0.0.1", "255.255.255.0", 0},
        {"10.0.1.1", "10.0.0.1", "255.255.254.0", 1},   {"192.168.1.1", "10.0.0.1", "0.0.0.0", 1},
        {"10.0.0.1", "10.0.0.1", "255.255.255.255", 1}, {"10.0.0.1", "10.0.0.2", "255.255.255.255", 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.same, ruvi_is_same_subnet(ip(row.a), ip(row.b), ip(row.netmask)))
            << row.a << " " << row.b << " " << row.netmask;
}

// --- one fixture for every component rule ------------------------------------------

// A configuration in which every rule holds: BASE 192.168.1.10/24.
class rule_fixture {
public:
    // Each value set here has to satisfy the rules, since a case that changes one thing proves
    // something only if the rest is valid. CARP starts with its config flags at 0, so cases that
    // need it switch it on themselves.
    rule_fixture() : device_(make_device(daemon_limits()))
    {
        ruvi_base* b = base();
        strcpy(b->host_name, "ruvi-1");
        strcpy(b->dns_domain_name, "tamor.velin");
        b->address = sockaddr_of("192.168.1.10");
        b->netmask = sockaddr_of("255.255.255.0");

        ruvi_ptp* p = ptp();
        p->config_flags = RUVI_PTP_CONFIG_ENABLED | RUVI_PTP_CONFIG_MULTICAST_PORT_ENABLED;

        ruvi_dhcp* d = dhcp();
        d->config_flags = RUVI_DHCP_CONFIG_ENABLED;
        d->subnet = ip("192.168.0.0");
        d->netmask = ip("255.255.0.0");
        d->range_start = ip("192.168.1.200");
        d->range_end = ip("192.168.2.10");

        ruvi_dns* n = dns();
        n->config_flags = RUVI_DNS_CONFIG_ENABLED;
        strcpy(n->domain_name, "zone.tamor.velin");
        // The zone is the same network as BASE, the narrowest one that still covers it. Cases
        // widen, narrow or shift one side to see which relation is accepted.
        n->subnet = ip("192.168.1.0");
        n->netmask = ip("255.255.255.0");
        strcpy(n->subdomain_root, "parent.tamor.velin");

        *igmp() = {RUVI_IGMP_CONFIG_ENABLED, 3, 125, 0};
        *carp() = {0, 0, 1, 1, 0, ip("192.168.1.100"), 0};
    }

    // The accessors return pointers to records inside the one device, so what a case writes is
    // what the check reads later. The pointers end with the fixture.
    ruvi_base* base() { return ruvi_device_get_base(device_.get()); }
    ruvi_ptp* ptp() { return ruvi_device_get_ptp(device_.get()); }
    ruvi_dhcp* dhcp() { return ruvi_device_get_dhcp(device_.get()); }
    ruvi_dns* dns() { return ruvi_device_get_dns(device_.get()); }
    ruvi_igmp* igmp() { return ruvi_device_get_igmp(device_.get()); }
    ruvi_carp* carp() { return ruvi_device_get_carp(device_.get()); }

private:
    device_ptr device_;
};

// The change is applied to a fresh valid fixture, then the check must return the number in valid.
// The name becomes part of the test name, so it has to be unique in its table and made of letters,
// digits and underscores.
struct rule_case {
    const char* name;
    std::function<void(rule_fixture&)> change;
    int valid;
};

// Googletest finds this through the namespace of rule_case, so it must stay beside the type.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const rule_case& c, std::ostream* os)
{
    *os << c.name;
}

std::string case_name(const testing::TestParamInfo<rule_case>& info)
{
    return info.param.name;
}

// Used in the rows that check the fixture as it is. A row can't leave change empty, because the
// tests call it unchecked and an empty std::function throws.
void no_change(rule_fixture&) {}

// --- PTP ------------------------------------------------------------------------------

class PtpRule : public testing::TestWithParam<rule_case> {};

TEST_P(PtpRule, Case)
{
    rule_fixture f;
    GetParam().change(f);
    EXPECT_EQ(GetParam().valid, ruvi_ptp_is_valid(f.ptp(), f.base(), f.carp()));
}

// At least one port has to be enabled. Redundancy asks for CARP as soon as the unicast port is on,
// but not for multicast alone. The last row clears the enabled flag and still expects 1 for the
// settings that remain.
INSTANTIATE_TEST_SUITE_P(
    Cases, PtpRule,
    testing::Values(
        rule_case{"multicast_only", no_change, 1},
        rule_case{"both_ports_disabled", [](rule_fixture& f) { f.ptp()->config_flags = RUVI_PTP_CONFIG_ENABLED; }, 0},
        rule_case{"unicast_only",
                  [](rule_fixture& f) {
                      // Plain assignment, so the multicast bit from the fixture is gone and
                      // unicast alone has to be enough.
                      f.ptp()->config_flags = RUVI_PTP_CONFIG_ENABLED | RUVI_PTP_CONFIG_UNICAST_PORT_ENABLED;
                  },
                  1},
        rule_case{"redundant_multicast_without_carp",
                  [](rule_fixture& f) { f.ptp()->config_flags |= RUVI_PTP_CONFIG_REDUNDANT; }, 1},
        rule_case{"redundant_unicast_without_carp",
                  [](rule_fixture& f) {
                      // The multicast bit stays set, so both ports are on; multicast doesn't lift
                      // the need for CARP that redundant unicast brings.
                      f.ptp()->config_flags |= RUVI_PTP_CONFIG_REDUNDANT | RUVI_PTP_CONFIG_UNICAST_PORT_ENABLED;
                  },
                  0},
        rule_case{"redundant_unicast_with_carp",
                  [](rule_fixture& f) {
                      f.ptp()->config_flags |= RUVI_PTP_CONFIG_REDUNDANT | RUVI_PTP_CONFIG_UNICAST_PORT_ENABLED;
                      f.carp()->config_flags = RUVI_CARP_CONFIG_ENABLED;
                  },
                  1},
        rule_case{"disabled_but_configured", [](rule_fixture& f) { f.ptp()->config_flags &= ~RUVI_PTP_CONFIG_ENABLED; },
                  1}),
    case_name);

TEST(PtpRuleArguments, BaseIsNotConsultedAndCarpOnlyWhenNeeded)
{
    rule_fixture f;
    EXPECT_EQ(1, ruvi_ptp_is_valid(f.ptp(), nullptr, nullptr));
    f.ptp()->config_flags |= RUVI_PTP_CONFIG_REDUNDANT | RUVI_PTP_CONFIG_UNICAST_PORT_ENABLED;
    // CARP is needed by now, and a missing record counts like a disabled one.
    EXPECT_EQ(0, ruvi_ptp_is_valid(f.ptp(), nullptr, nullptr));
    EXPECT_EQ(0, ruvi_ptp_is_valid(nullptr, f.base(), f.carp()));
}

// --- DHCP ------------------------------------------------------------------------------

class DhcpRule : public testing::TestWithParam<rule_case> {};

TEST_P(DhcpRule, Case)
{
    rule_fixture f;
    GetParam().change(f);
    EXPECT_EQ(GetParam().valid, ruvi_dhcp_is_valid(f.dhcp(), f.base()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DhcpRule,
    testing::Values(
        rule_case{"range_across_a_byte_boundary", no_change, 1},
        rule_case{"reversed_range",
                  [](rule_fixture& f) {
                      f.dhcp()->range_start = ip("192.168.2.10");
                      f.dhcp()->range_end = ip("192.168.1.200");
                  },
                  0},
        rule_case{"start_equals_end", [](rule_fixture& f) { f.dhcp()->range_end = f.dhcp()->range_start; }, 0},
        rule_case{"start_outside_subnet", [](rule_fixture& f) { f.dhcp()->range_start = ip("10.0.0.1"); }, 0},
        rule_case{"end_outside_subnet", [](rule_fixture& f) { f.dhcp()->range_end = ip("192.169.0.1"); }, 0},
        rule_case{"no_subnet", [](rule_fixture& f) { f.dhcp()->subnet = 0; }, 0},
        rule_case{"no_netmask", [](rule_fixture& f) { f.dhcp()->netmask = 0; }, 0},
        rule_case{"no_base_address", [](rule_fixture& f) { f.base()->address = sockaddr_of("0.0.0.0"); }, 0},
        rule_case{"no_base_netmask", [](rule_fixture& f) { memset(&f.base()->netmask, 0, sizeof(hal_sockaddr)); },
                  0},
        rule_case{"no_base_domain", [](rule_fixture& f) { f.base()->dns_domain_name[0] = '\0'; }, 0},
        rule_case{"base_domain_with_a_blank", [](rule_fixture& f) { strcpy(f.base()->dns_domain_name, "tamor velin"); },
                  0},
        rule_case{"base_domain_with_a_newline",
                  [](rule_fixture& f) { strcpy(f.base()->dns_domain_name, "tamor.velin\nrange"); }, 0},
        rule_case{"none_ignores_the_peer",
                  [](rule_fixture& f) {
                      f.dhcp()->redundancy_mode = RUVI_REDUNDANCY_MODE_NONE;
                      f.dhcp()->peer_address = ip("10.9.9.9");
                  },
                  1},
        rule_case{"slave_without_peer",
                  [](rule_fixture& f) { f.dhcp()->redundancy_mode = RUVI_REDUNDANCY_MODE_SLAVE; }, 0},
        rule_case{"slave_with_peer_in_base_subnet",
                  [](rule_fixture& f) {
                      f.dhcp()->redundancy_mode = RUVI_REDUNDANCY_MODE_SLAVE;
                      f.dhcp()->peer_address = ip("192.168.1.11");
                  },
                  1},
        rule_case{"master_with_peer_outside_base_subnet",
                  [](rule_fixture& f) {
                      f.dhcp()->redundancy_mode = RUVI_REDUNDANCY_MODE_MASTER;
                      f.dhcp()->peer_address = ip("192.168.2.11");
                  },
                  0},
        rule_case{"unknown_mode",
                  [](rule_fixture& f) {
                      // The peer is a good one, which leaves the mode as the reason for the
                      // refusal. An unknown mode must not be taken as no redundancy.
                      f.dhcp()->redundancy_mode = 3;
                      f.dhcp()->peer_address = ip("192.168.1.11");
                  },
                  0}),
    case_name);

// --- DNS --------------------------------------------------------------------------------

class DnsRule : public testing::TestWithParam<rule_case> {};

TEST_P(DnsRule, Case)
{
    rule_fixture f;
    GetParam().change(f);
    EXPECT_EQ(GetParam().valid, ruvi_dns_is_valid(f.dns(), f.base(), f.carp()));
}

// The zone has to contain the whole BASE network: a /16 zone over the /24 is fine, a /24 zone
// under a /16 BASE is not. The /23 row is refused although the BASE address and the zone's subnet
// agree under that mask. The subdomain root may be empty but not malformed.
INSTANTIATE_TEST_SUITE_P(
    Cases, DnsRule,
    testing::Values(
        rule_case{"zone_equals_base_network", no_change, 1},
        rule_case{"prefix_23", [](rule_fixture& f) { f.dns()->netmask = ip("255.255.254.0"); }, 0},
        rule_case{"zone_wider_than_base",
                  [](rule_fixture& f) {
                      f.dns()->subnet = ip("192.168.0.0");
                      f.dns()->netmask = ip("255.255.0.0");
                  },
                  1},
        rule_case{"zone_narrower_than_base",
                  [](rule_fixture& f) { f.base()->netmask = sockaddr_of("255.255.0.0"); }, 0},
        rule_case{"base_outside_zone", [](rule_fixture& f) { f.dns()->subnet = ip("192.168.2.0"); }, 0},
        rule_case{"no_base_address", [](rule_fixture& f) { f.base()->address = sockaddr_of("0.0.0.0"); }, 0},
        rule_case{"no_base_host_name", [](rule_fixture& f) { f.base()->host_name[0] = '\0'; }, 0},
        rule_case{"base_host_name_with_a_blank", [](rule_fixture& f) { strcpy(f.base()->host_name, "ruvi 1"); }, 0},
        rule_case{"no_base_domain", [](rule_fixture& f) { f.base()->dns_domain_name[0] = '\0'; }, 0},
        rule_case{"no_domain", [](rule_fixture& f) { f.dns()->domain_name[0] = '\0'; }, 0},
        rule_case{"domain_with_a_control_character",
                  [](rule_fixture& f) { strcpy(f.dns()->domain_name, "zone\x01.tamor.velin"); }, 0},
        rule_case{"no_subnet", [](rule_fixture& f) { f.dns()->subnet = 0; }, 0},
        rule_case{"no_netmask", [](rule_fixture& f) { f.dns()->netmask = 0; }, 0},
        rule_case{"no_subdomain_root", [](rule_fixture& f) { f.dns()->subdomain_root[0] = '\0'; }, 1},
        rule_case{"subdomain_root_with_a_blank",
                  [](rule_fixture& f) { strcpy(f.dns()->subdomain_root, "parent tamor.velin"); }, 0},
        rule_case{"unterminated_domain",
                  [](rule_fixture& f) { memset(f.dns()->domain_name, 'a', sizeof(f.dns()->domain_name)); }, 0},
        rule_case{"redundant_without_carp",
                  [](rule_fixture& f) {
                      // CARP is still off from the fixture while the peer is a good one, so the
                      // refusal is due to CARP.
                      f.dns()->config_flags |= RUVI_DNS_CONFIG_REDUNDANT;
                      f.dns()->peer_address = ip("192.168.1.11");
                  },
                  0},
        rule_case{"redundant_with_carp_and_peer",
                  [](rule_fixture& f) {
                      f.dns()->config_flags |= RUVI_DNS_CONFIG_REDUNDANT;
                      f.dns()->peer_address = ip("192.168.1.11");
                      f.carp()->config_flags = RUVI_CARP_CONFIG_ENABLED;
                  },
                  1},
        rule_case{"redundant_with_peer_outside_base_subnet",
                  [](rule_fixture& f) {
                      f.dns()->config_flags |= RUVI_DNS_CONFIG_REDUNDANT;
                      f.dns()->peer_address = ip("192.168.7.11");
                      f.carp()->config_flags = RUVI_CARP_CONFIG_ENABLED;
                  },
                  0},
        rule_case{"not_redundant_ignores_carp_and_peer",
                  [](rule_fixture& f) { f.dns()->peer_address = ip("10.0.0.1"); }, 1}),
    case_name);

TEST(DnsRuleArguments, RefusesMissingRecords)
{
    rule_fixture f;
    // A null CARP record is tolerated while the redundant flag is clear. The next check passes the
    // same arguments with the flag set and gets 0.
    EXPECT_EQ(1, ruvi_dns_is_valid(f.dns(), f.base(), nullptr));
    f.dns()->config_flags |= RUVI_DNS_CONFIG_REDUNDANT;
    EXPECT_EQ(0, ruvi_dns_is_valid(f.dns(), f.base(), nullptr));
    EXPECT_EQ(0, ruvi_dns_is_valid(nullptr, f.base(), f.carp()));
    EXPECT_EQ(0, ruvi_dns_is_valid(f.dns(), nullptr, f.carp()));
}

// --- DNS subdomains ---------------------------------------------------------------------

// 200 characters in four labels.
std::string long_subdomain_name()
{
    // 50 + 49 + 49 + 49 characters and three dots make 200. Each label stays under 63, so a
    // refusal can come from the total length and not from a label.
    return std::string(50, 'a') + "." + std::string(49, 'b') + "." + std::string(49, 'c') + "." +
           std::string(49, 'd');
}

class SubdomainRule : public testing::TestWithParam<rule_case> {};

TEST_P(SubdomainRule, Case)
{
    rule_fixture f;
    // The entry has to exist before the change runs, because the rows edit subdomains[0] or the
    // count.
    add_subdomain(f.dns(), "sub1", "ns1", "192.168.20.1");
    GetParam().change(f);
    EXPECT_EQ(GetParam().valid, ruvi_dns_subdomain_is_valid(f.dns(), 0));
}

// Empty names pass, but a missing nameserver address doesn't. In the newline row the second half
// of the name would stand on a line of its own if it were written to a line-based file.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubdomainRule,
    testing::Values(
        rule_case{"plain", no_change, 1},
        rule_case{"name_200_under_root_60",
                  [](rule_fixture& f) {
                      // Name, dot and root count together: 200 + 1 + 60 = 261 is too long, while
                      // the next row's 200 + 1 + 54 = 255 is accepted. The root is a single label
                      // of legal length, so neither part would fail alone.
                      strcpy(f.dns()->subdomains[0].name, long_subdomain_name().c_str());
                      strcpy(f.dns()->subdomain_root, std::string(60, 'r').c_str());
                  },
                  0},
        rule_case{"name_200_under_root_54",
                  [](rule_fixture& f) {
                      strcpy(f.dns()->subdomains[0].name, long_subdomain_name().c_str());
                      strcpy(f.dns()->subdomain_root, std::string(54, 'r').c_str());
                  },
                  1},
        rule_case{"no_nameserver_address", [](rule_fixture& f) { f.dns()->subdomains[0].nameserver_address = 0; },
                  0},
        rule_case{"empty_name", [](rule_fixture& f) { f.dns()->subdomains[0].name[0] = '\0'; }, 1},
        rule_case{"empty_nameserver_name", [](rule_fixture& f) { f.dns()->subdomains[0].nameserver_name[0] = '\0'; },
                  1},
        rule_case{"name_with_a_blank", [](rule_fixture& f) { strcpy(f.dns()->subdomains[0].name, "sub 1"); }, 0},
        rule_case{"name_with_a_newline",
                  [](rule_fixture& f) { strcpy(f.dns()->subdomains[0].name, "sub1\nevil ns 1.2.3.4"); }, 0},
        rule_case{"nameserver_name_with_a_blank",
                  [](rule_fixture& f) { strcpy(f.dns()->subdomains[0].nameserver_name, "ns 1"); }, 0},
        rule_case{"nameserver_name_with_a_tab",
                  [](rule_fixture& f) { strcpy(f.dns()->subdomains[0].nameserver_name, "ns\t1"); }, 0},
        rule_case{"unterminated_name",
                  [](rule_fixture& f) {
                      // Fills the array to its last byte and leaves no terminator. The check has
                      // to stop at the array's size and refuse, since strlen would run on into
                      // whatever follows.
                      memset(f.dns()->subdomains[0].name, 'a', sizeof(f.dns()->subdomains[0].name));
                  },
                  0},
        rule_case{"unterminated_nameserver_name",
                  [](rule_fixture& f) {
                      memset(f.dns()->subdomains[0].nameserver_name, 'n',
                             sizeof(f.dns()->subdomains[0].nameserver_name));
                  },
                  0},
        rule_case{"index_at_the_count", [](rule_fixture& f) { f.dns()->num_subdomains = 0; }, 0}),
    case_name);

TEST(SubdomainRuleArguments, IndexBeyondTheCountAndNoRecord)
{
    rule_fixture f;
    add_subdomain(f.dns(), "sub1", "ns1", "192.168.20.1");
    EXPECT_EQ(0, ruvi_dns_subdomain_is_valid(f.dns(), 1));
    // The largest index: a test written as index + 1 <= count would wrap to 0 and let it through.
    EXPECT_EQ(0, ruvi_dns_subdomain_is_valid(f.dns(), 0xffffffffu));
    EXPECT_EQ(0, ruvi_dns_subdomain_is_valid(nullptr, 0));
}

// --- IGMP --------------------------------------------------------------------------------

class IgmpRule : public testing::TestWithParam<rule_case> {};

TEST_P(IgmpRule, Case)
{
    rule_fixture f;
    GetParam().change(f);
    EXPECT_EQ(GetParam().valid, ruvi_igmp_is_valid(f.igmp(), f.base()));
}

// Versions 2 and 3 are accepted, with 1 and 4 as the neighbours on either side, and the rate must
// not be 0. IGMP needs the BASE address but no netmask, unlike DHCP and CARP.
INSTANTIATE_TEST_SUITE_P(
    Cases, IgmpRule,
    testing::Values(rule_case{"version_3", no_change, 1},
                    rule_case{"version_2", [](rule_fixture& f) { f.igmp()->version = 2; }, 1},
                    rule_case{"version_1", [](rule_fixture& f) { f.igmp()->version = 1; }, 0},
                    rule_case{"version_4", [](rule_fixture& f) { f.igmp()->version = 4; }, 0},
                    rule_case{"no_rate", [](rule_fixture& f) { f.igmp()->rate = 0; }, 0},
                    rule_case{"no_base_address", [](rule_fixture& f) { f.base()->address = sockaddr_of("0.0.0.0"); },
                              0},
                    rule_case{"no_base_netmask_needed",
                              [](rule_fixture& f) { memset(&f.base()->netmask, 0, sizeof(hal_sockaddr)); }, 1}),
    case_name);

// --- CARP --------------------------------------------------------------------------------

class CarpRule : public testing::TestWithParam<rule_case> {};

TEST_P(CarpRule, Case)
{
    rule_fixture f;
    GetParam().change(f);
    EXPECT_EQ(GetParam().valid, ruvi_carp_is_valid(f.carp(), f.base()));
}

// Host id, advertisement base and shared address must not be 0, whereas a skew of 0 is legal. The
// CARP flags stay 0 in these rows, so the record is judged even while CARP is disabled.
INSTANTIATE_TEST_SUITE_P(
    Cases, CarpRule,
    testing::Values(
        rule_case{"shared_address_in_base_subnet", no_change, 1},
        rule_case{"no_virtual_host_id", [](rule_fixture& f) { f.carp()->virtual_host_id = 0; }, 0},
        rule_case{"no_advertisement_base", [](rule_fixture& f) { f.carp()->advertisement_base = 0; }, 0},
        rule_case{"skew_may_be_zero", [](rule_fixture& f) { f.carp()->advertisement_skew = 0; }, 1},
        rule_case{"no_shared_address", [](rule_fixture& f) { f.carp()->shared_address = 0; }, 0},
        rule_case{"shared_address_outside_base_subnet",
                  [](rule_fixture& f) { f.carp()->shared_address = ip("192.168.2.100"); }, 0},
        rule_case{"no_base_address", [](rule_fixture& f) { f.base()->address = sockaddr_of("0.0.0.0"); }, 0},
        rule_case{"no_base_netmask", [](rule_fixture& f) { memset(&f.base()->netmask, 0, sizeof(hal_sockaddr)); },
                  0}),
    case_name);

// Each rule gets a null for either argument in turn, with a valid record in the other place. PTP
// and DNS have tests of their own because they accept null for some arguments.
TEST(RuleArguments, MissingRecordsAreNeverValid)
{
    rule_fixture f;
    EXPECT_EQ(0, ruvi_dhcp_is_valid(nullptr, f.base()));
    EXPECT_EQ(0, ruvi_dhcp_is_valid(f.dhcp(), nullptr));
    EXPECT_EQ(0, ruvi_igmp_is_valid(nullptr, f.base()));
    EXPECT_EQ(0, ruvi_igmp_is_valid(f.igmp(), nullptr));
    EXPECT_EQ(0, ruvi_carp_is_valid(nullptr, f.base()));
    EXPECT_EQ(0, ruvi_carp_is_valid(f.carp(), nullptr));
}

}  // namespace
