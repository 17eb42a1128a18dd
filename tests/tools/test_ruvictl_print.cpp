// ruvictl's printouts of the mirrored model: the limits and each component,
// line by line, checked against texts written out by hand.

#include <arpa/inet.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "captured_stream.h"
#include "hal_sockaddr.h"
#include "ruvi_device.h"
#include "ruvictl_print.h"

namespace ruvictl_print_test {

namespace {

// Turns dotted IPv4 text into the 32-bit value that the model's address fields hold, in network
// byte order because inet_pton writes it that way. A typo in a test address shows up as a failed
// check with the text attached. The check is EXPECT_EQ since gtest's ASSERT macros can only be
// used in functions that return void.
uint32_t Ip(const char* dotted)
{
    in_addr address{};
    EXPECT_EQ(inet_pton(AF_INET, dotted, &address), 1) << dotted;
    return address.s_addr;
}

// One set of limits for both the limits printout and every device built here. The fill functions
// stay within its capacities: FillPtp uses 2 of 4 unicast devices and up to 3 of 3 addresses,
// FillDns 2 of 4 subdomains. Lowering a value here means checking those functions too, as well as
// the text in OneLinePerLimit.
ruvi_limits TestLimits()
{
    ruvi_limits limits{};
    limits.server_version = {1, 4, 2};
    // Has no line in the expected limits text, so a change here does not show in that printout.
    limits.num_components = 8;
    limits.max_ptp_unicast_devices = 4;
    limits.max_ptp_unicast_device_addresses = 3;
    limits.max_dns_subdomains = 4;
    // The two rates share one output line, printed as a range: 1 and 1024 give "igmp_rate:
    // 1..1024".
    limits.min_igmp_rate = 1;
    limits.max_igmp_rate = 1024;
    limits.memory_available_kb = 1048576;
    return limits;
}

// --- Limits -----------------------------------------------------------------------------

TEST(RuvictlPrintLimits, OneLinePerLimit)
{
    const ruvi_limits limits = TestLimits();
    Captured out;
    ASSERT_EQ(ruvictl_print_limits(out.stream(), &limits), HAL_ERROR_SUCCESS);
    EXPECT_EQ(out.Text(),
              "LIMITS\n"
              "  server_version: 1.4.2\n"
              "  max_ptp_unicast_devices: 4\n"
              "  max_ptp_unicast_device_addresses: 3\n"
              "  max_dns_subdomains: 4\n"
              "  igmp_rate: 1..1024\n"
              "  memory_available: 1048576kb\n");
}

// Puts the top value of an 8, 16 or 32-bit unsigned number in the fields it sets, so a conversion
// that is too narrow or signed would show, for example 4294967295 coming out as -1. The fields
// left out stay zero from the braces and must still get their line, which is why the range reads
// 0..65535.
TEST(RuvictlPrintLimits, LargestValues)
{
    ruvi_limits limits{};
    limits.server_version = {255, 255, 65535};
    limits.max_ptp_unicast_devices = 65535;
    limits.max_igmp_rate = 65535;
    limits.memory_available_kb = 4294967295u;
    Captured out;
    ASSERT_EQ(ruvictl_print_limits(out.stream(), &limits), HAL_ERROR_SUCCESS);
    EXPECT_EQ(out.Text(),
              "LIMITS\n"
              "  server_version: 255.255.65535\n"
              "  max_ptp_unicast_devices: 65535\n"
              "  max_ptp_unicast_device_addresses: 0\n"
              "  max_dns_subdomains: 0\n"
              "  igmp_rate: 0..65535\n"
              "  memory_available: 4294967295kb\n");
}

// Missing limits are not an error: the printer writes a single line in their place and reports
// success. A missing stream is an error, and it takes precedence when the limits are missing as
// well.
TEST(RuvictlPrintLimits, MissingLimits)
{
    Captured out;
    ASSERT_EQ(ruvictl_print_limits(out.stream(), nullptr), HAL_ERROR_SUCCESS);
    EXPECT_EQ(out.Text(), "NO LIMITS!\n");
    EXPECT_EQ(ruvictl_print_limits(nullptr, nullptr), HAL_ERROR_INVALIDPARAMETER);
}

// --- Components -------------------------------------------------------------------------

struct ComponentCase {
    // Labels the case in failure messages and, once cleaned up by the generator at the end of the
    // suite, becomes part of the test name. It has to stay unique after that cleaning, since gtest
    // rejects duplicate names.
    const char* name;
    ruvi_component_type_t type;
    std::function<void(ruvi_device*)> fill;  // none: the cleared component
    // The complete output, compared as one string, so line order, indentation and the final
    // newline all count.
    const char* expected;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of
// ComponentCase. Without it a failing case would be described by a dump of the struct's bytes
// instead of its name.
void PrintTo(const ComponentCase& c, std::ostream* os)
{
    *os << c.name;
}

// Gives each case a newly built device of its own, so values written by one fill function cannot
// reach the printout of another case.
class RuvictlPrintComponent : public testing::TestWithParam<ComponentCase> {
protected:
    void SetUp() override
    {
        const ruvi_limits limits = TestLimits();
        // A fatal failure here makes gtest skip the test body, so the body can rely on having a
        // device.
        ASSERT_EQ(ruvi_device_new(nullptr, &limits, &device_), HAL_ERROR_SUCCESS);
    }
    // gtest also runs this after a failed assertion in the test body, so the device is released on
    // that path too.
    void TearDown() override { ruvi_device_delete(device_); }

    ruvi_device* device_ = nullptr;
};

// Runs once per ComponentCase: fill the component if the case asks for it, print it into a
// captured stream, then compare the whole text.
TEST_P(RuvictlPrintComponent, OneLinePerField)
{
    const ComponentCase& c = GetParam();
    // A case given nullptr holds an empty std::function, and calling that would throw
    // std::bad_function_call. Skipping it prints the component just as the new device has it.
    if (c.fill)
        c.fill(device_);
    Captured out;
    ASSERT_EQ(ruvictl_print_component(out.stream(), device_, c.type), HAL_ERROR_SUCCESS);
    EXPECT_EQ(out.Text(), c.expected);
}

void FillBase(ruvi_device* device)
{
    ruvi_base* base = ruvi_device_get_base(device);
    base->config_flags = RUVI_BASE_CONFIG_REMOTE_ACCESS_ENABLED;
    // Printed as lowercase hex without separators, followed by a colon and the decimal process id:
    // 021122fffe33abcd:8600. The first byte, 0x02, checks that each byte keeps its leading zero.
    const uint8_t id[ZERVA_DEVICE_ID_LENGTH] = {0x02, 0x11, 0x22, 0xff, 0xfe, 0x33, 0xab, 0xcd};
    memcpy(base->instance_id.device_id.data, id, sizeof(id));
    base->instance_id.process_id = 8600;
    strcpy(base->host_name, "studio-a");
    strcpy(base->dns_domain_name, "venue.example");
    // Base keeps its addresses as socket addresses, unlike the plain 32-bit values in the other
    // components. The port is 0 and the expected text shows the address alone.
    hal_sockaddr_init_inet(&base->address, Ip("10.9.0.10"), 0);
    hal_sockaddr_init_inet(&base->netmask, Ip("255.255.255.0"), 0);
    hal_sockaddr_init_inet(&base->primary_dns_server, Ip("10.9.0.2"), 0);
    hal_sockaddr_init_inet(&base->secondary_dns_server, Ip("10.9.0.3"), 0);
    hal_sockaddr_init_inet(&base->gateway, Ip("10.9.0.1"), 0);
    base->voduzo_state = RUVI_VODUZO_STATE_VODUZO_CONNECTED;
}

// Sets three of the seven printed flags, and FillPtpOthers sets the remaining four. Between the
// two cases each flag line is seen both true and false, so a line that reads a bit from the other
// group fails.
void FillPtp(ruvi_device* device)
{
    ruvi_ptp* ptp = ruvi_device_get_ptp(device);
    ptp->config_flags = RUVI_PTP_CONFIG_ENABLED | RUVI_PTP_CONFIG_REDUNDANT |
                        RUVI_PTP_CONFIG_UNICAST_DELAY_REQUESTS_ENABLED;
    // Matches the two entries filled below, which appear as rows 0 and 1 after the count line.
    ptp->num_unicast_devices = 2;
    ruvi_ptp_unicast_device* single = ruvi_ptp_unicast_device_at_index(ptp, 0);
    single->event_port = 319;
    single->general_port = 320;
    // With a single address the row must end without a comma.
    single->num_addresses = 1;
    single->addresses[0] = Ip("10.0.0.1");
    ruvi_ptp_unicast_device* redundant = ruvi_ptp_unicast_device_at_index(ptp, 1);
    redundant->event_port = 1319;
    redundant->general_port = 1320;
    // Fills the entry to the limit of 3 from TestLimits, and the addresses are joined by commas
    // with no spaces.
    redundant->num_addresses = 3;
    redundant->addresses[0] = Ip("10.0.0.2");
    redundant->addresses[1] = Ip("10.0.1.2");
    redundant->addresses[2] = Ip("10.0.2.2");
    ptp->daemon_status = RUVI_DAEMON_STATUS_RUNNING;
    // The three states are stored as bare numbers and printed as names. Servo and port states have
    // separate name tables, so the same number can mean different things in each.
    ptp->servo_state = 3;           // SYNC
    ptp->unicast_port_state = 9;    // SLAVE
    ptp->multicast_port_state = 6;  // MASTER
}

// The complement of the flags in FillPtp. Nothing else is set, so this case also covers a list
// with no device rows and the states of a new device: STOPPED, FAULTY and STARTUP.
void FillPtpOthers(ruvi_device* device)
{
    ruvi_ptp* ptp = ruvi_device_get_ptp(device);
    ptp->config_flags = RUVI_PTP_CONFIG_PREFERRED | RUVI_PTP_CONFIG_EXT_WORD_CLOCK_ENABLED |
                        RUVI_PTP_CONFIG_MULTICAST_PORT_ENABLED | RUVI_PTP_CONFIG_UNICAST_PORT_ENABLED;
}

void FillDhcp(ruvi_device* device)
{
    ruvi_dhcp* dhcp = ruvi_device_get_dhcp(device);
    dhcp->config_flags = RUVI_DHCP_CONFIG_ENABLED;
    // The DNS case uses MASTER, so the two cases together cover both names.
    dhcp->redundancy_mode = RUVI_REDUNDANCY_MODE_SLAVE;
    dhcp->local_port = 647;
    // The seven addresses from here to range_end all differ, so a line that printed the wrong
    // field would not match.
    dhcp->peer_address = Ip("10.9.0.11");
    dhcp->subnet = Ip("10.9.0.0");
    dhcp->netmask = Ip("255.255.255.0");
    dhcp->dns_server = Ip("10.9.0.2");
    dhcp->gateway = Ip("10.9.0.1");
    dhcp->range_start = Ip("10.9.0.100");
    dhcp->range_end = Ip("10.9.0.200");
    dhcp->daemon_status = RUVI_DAEMON_STATUS_INVALID_CONFIG;
}

void FillDns(ruvi_device* device)
{
    ruvi_dns* dns = ruvi_device_get_dns(device);
    // Only the enabled flag is set, and the expected text has "redundant: false" next to
    // "redundancy_mode: MASTER": the two lines are independent of each other.
    dns->config_flags = RUVI_DNS_CONFIG_ENABLED;
    strcpy(dns->domain_name, "venue.example");
    dns->subnet = Ip("10.9.0.0");
    dns->netmask = Ip("255.255.0.0");
    dns->peer_address = Ip("10.9.0.11");
    dns->parent_address = Ip("10.8.0.1");
    // Printed without quotes, unlike domain_name and the names in the subdomain rows.
    strcpy(dns->subdomain_root, "studios");
    dns->redundancy_mode = RUVI_REDUNDANCY_MODE_MASTER;
    dns->num_subdomains = 2;
    strcpy(dns->subdomains[0].name, "a.venue.example");
    strcpy(dns->subdomains[0].nameserver_name, "ns1");
    dns->subdomains[0].nameserver_address = Ip("10.1.0.53");
    strcpy(dns->subdomains[1].name, "b.venue.example");
    // This entry gets no nameserver_name, so its row must show the empty name as a pair of quotes
    // and still go on to the address.
    dns->subdomains[1].nameserver_address = Ip("10.2.0.53");
    // The two DNS daemons get different statuses, so swapping their lines would be noticed.
    dns->named_status = RUVI_DAEMON_STATUS_RUNNING;
    dns->dnsextd_status = RUVI_DAEMON_STATUS_INVALID_STATUS;
}

void FillIgmp(ruvi_device* device)
{
    ruvi_igmp* igmp = ruvi_device_get_igmp(device);
    igmp->config_flags = RUVI_IGMP_CONFIG_ENABLED;
    igmp->version = 3;
    // Far above the maximum of 1024 in TestLimits. The printer must show the stored value as it
    // is, without clamping it to the limits.
    igmp->rate = 65535;
    igmp->daemon_status = RUVI_DAEMON_STATUS_SYSTEM_ERROR;
}

// Serves two cases that differ only in the last output line. The extra parameter does not fit
// ComponentCase::fill, so the table wraps each call in a lambda.
void FillCarp(ruvi_device* device, bool master)
{
    ruvi_carp* carp = ruvi_device_get_carp(device);
    carp->config_flags = RUVI_CARP_CONFIG_ENABLED;
    // There is no flag for the slave role: with the master bit clear the state line reads "slave".
    carp->status_flags = master ? RUVI_CARP_STATUS_MASTER : 0;
    carp->virtual_host_id = 65535;
    carp->advertisement_base = 1;
    carp->advertisement_skew = 255;
    carp->shared_address = Ip("10.9.0.250");
    carp->daemon_status = RUVI_DAEMON_STATUS_RUNNING;
}

// Telnet is left off between two enabled services, so a flag read for the wrong service shows up.
// The expected lines for this component are indented by one space, where the others use two.
void FillUtils(ruvi_device* device)
{
    ruvi_utils* utils = ruvi_device_get_utils(device);
    utils->config_flags = RUVI_UTILS_CONFIG_SSH_ENABLED | RUVI_UTILS_CONFIG_TFTP_ENABLED;
    utils->sshd_status = RUVI_DAEMON_STATUS_RUNNING;
    utils->telnetd_status = RUVI_DAEMON_STATUS_STOPPED;
    // A number outside the known statuses must come out as UNKNOWN while the rest of the component
    // prints normally.
    utils->tftpd_status = 9;  // no such status
}

void FillStats(ruvi_device* device)
{
    ruvi_stats* stats = ruvi_device_get_stats(device);
    stats->status_flags = RUVI_STATS_STATUS_OVER_MEMORY_THRESHOLD;
    // The largest 32-bit value, which must be printed as unsigned.
    stats->device_uptime_secs = 4294967295u;
    stats->device_cpu_load = 41;
    // Negative on purpose: the temperature is a signed value and must keep its minus sign.
    stats->device_temperature = -5;
    // Receive and transmit get different numbers for both rate and errors, so exchanging the two
    // directions would change the text.
    stats->rx_bytes_per_second = 125000;
    stats->rx_packet_errors = 2;
    stats->tx_bytes_per_second = 250000;
    stats->tx_packet_errors = 3;
    stats->num_dhcp_clients = 7;
    stats->num_dns_records = 12;
    stats->memory_used_kb = 2048;
}

INSTANTIATE_TEST_SUITE_P(
    Components, RuvictlPrintComponent,
    testing::Values(
        ComponentCase{"base", RUVI_COMPONENT_TYPE_BASE, FillBase,
                      "BASE:\n"
                      "  host_name: \"studio-a\"\n"
                      "  dns_domain_name: \"venue.example\"\n"
                      "  instance_id: 021122fffe33abcd:8600\n"
                      "  address: 10.9.0.10\n"
                      "  netmask: 255.255.255.0\n"
                      "  primary_dns_server: 10.9.0.2\n"
                      "  secondary_dns_server: 10.9.0.3\n"
                      "  gateway: 10.9.0.1\n"
                      "  remote_access_enabled: true\n"
                      "  voduzo_state: VODUZO_CONNECTED\n"},
        ComponentCase{"cleared base", RUVI_COMPONENT_TYPE_BASE, nullptr,
                      "BASE:\n"
                      "  host_name: \"\"\n"
                      "  dns_domain_name: \"\"\n"
                      "  instance_id: 0000000000000000:0\n"
                      "  address: 0.0.0.0\n"
                      "  netmask: 0.0.0.0\n"
                      "  primary_dns_server: 0.0.0.0\n"
                      "  secondary_dns_server: 0.0.0.0\n"
                      "  gateway: 0.0.0.0\n"
                      "  remote_access_enabled: false\n"
                      "  voduzo_state: NONE\n"},
        ComponentCase{"ptp with devices", RUVI_COMPONENT_TYPE_PTP, FillPtp,
                      "PTP:\n"
                      "  enabled: true\n"
                      "  preferred: false\n"
                      "  ext_word_clock: false\n"
                      "  redundant: true\n"
                      "  multicast_port_enabled: false\n"
                      "  unicast_delay_requests_enabled: true\n"
                      "  unicast_port_enabled: false\n"
                      "  num_unicast_devices: 2\n"
                      "  0: event=319 general=320 addresses=10.0.0.1\n"
                      "  1: event=1319 general=1320 addresses=10.0.0.2,10.0.1.2,10.0.2.2\n"
                      "  daemon_status: RUNNING\n"
                      "  servo_state: SYNC\n"
                      "  unicast_port_state: SLAVE\n"
                      "  multicast_port_state: MASTER\n"},
        ComponentCase{"ptp other flags", RUVI_COMPONENT_TYPE_PTP, FillPtpOthers,
                      "PTP:\n"
                      "  enabled: false\n"
                      "  preferred: true\n"
                      "  ext_word_clock: true\n"
                      "  redundant: false\n"
                      "  multicast_port_enabled: true\n"
                      "  unicast_delay_requests_enabled: false\n"
                      "  unicast_port_enabled: true\n"
                      "  num_unicast_devices: 0\n"
                      "  daemon_status: STOPPED\n"
                      "  servo_state: FAULTY\n"
                      "  unicast_port_state: STARTUP\n"
                      "  multicast_port_state: STARTUP\n"},
        ComponentCase{"dhcp", RUVI_COMPONENT_TYPE_DHCP, FillDhcp,
                      "DHCP:\n"
                      "  enabled: true\n"
                      "  redundancy_mode: SLAVE\n"
                      "  local_port: 647\n"
                      "  peer_address: 10.9.0.11\n"
                      "  subnet: 10.9.0.0\n"
                      "  netmask: 255.255.255.0\n"
                      "  dns_server: 10.9.0.2\n"
                      "  gateway: 10.9.0.1\n"
                      "  range_start: 10.9.0.100\n"
                      "  range_end: 10.9.0.200\n"
                      "  daemon_status: INVALID_CONFIG\n"},
        ComponentCase{"dns with subdomains", RUVI_COMPONENT_TYPE_DNS, FillDns,
                      "DNS:\n"
                      "  enabled: true\n"
                      "  redundant: false\n"
                      "  domain_name: \"venue.example\"\n"
                      "  subnet: 10.9.0.0\n"
                      "  netmask: 255.255.0.0\n"
                      "  peer_address: 10.9.0.11\n"
                      "  parent_address: 10.8.0.1\n"
                      "  redundancy_mode: MASTER\n"
                      "  subdomain_root: studios\n"
                      "  num_subdomains: 2\n"
                      "  0: name=\"a.venue.example\" nameserver_name=\"ns1\" nameserver_address=10.1.0.53\n"
                      "  1: name=\"b.venue.example\" nameserver_name=\"\" nameserver_address=10.2.0.53\n"
                      "  named_status: RUNNING\n"
                      "  dnsextd_status: INVALID_STATUS\n"},
        ComponentCase{"igmp", RUVI_COMPONENT_TYPE_IGMP, FillIgmp,
                      "IGMP:\n"
                      "  enabled: true\n"
                      "  version: 3\n"
                      "  rate: 65535\n"
                      "  daemon_status: SYSTEM_ERROR\n"},
        ComponentCase{"carp master", RUVI_COMPONENT_TYPE_CARP, [](ruvi_device* d) { FillCarp(d, true); },
                      "CARP:\n"
                      "  enabled: true\n"
                      "  virtual_host_id: 65535\n"
                      "  advertisement_base: 1\n"
                      "  advertisement_skew: 255\n"
                      "  shared_address: 10.9.0.250\n"
                      "  daemon_status: RUNNING\n"
                      "  state: master\n"},
        ComponentCase{"carp slave", RUVI_COMPONENT_TYPE_CARP, [](ruvi_device* d) { FillCarp(d, false); },
                      "CARP:\n"
                      "  enabled: true\n"
                      "  virtual_host_id: 65535\n"
                      "  advertisement_base: 1\n"
                      "  advertisement_skew: 255\n"
                      "  shared_address: 10.9.0.250\n"
                      "  daemon_status: RUNNING\n"
                      "  state: slave\n"},
        ComponentCase{"utils", RUVI_COMPONENT_TYPE_UTILS, FillUtils,
                      "UTILS:\n"
                      " ssh_enabled: true\n"
                      " telnet_enabled: false\n"
                      " tftp_enabled: true\n"
                      " sshd_status: RUNNING\n"
                      " telnetd_status: STOPPED\n"
                      " tftpd_status: UNKNOWN\n"},
        ComponentCase{"stats", RUVI_COMPONENT_TYPE_STATS, FillStats,
                      "STATS:\n"
                      "  device_uptime: 4294967295 secs\n"
                      "  device_cpu_load: 41%\n"
                      "  device_temperature: -5 degrees\n"
                      "  rx bytes_per_second: 125000\n"
                      "  rx num_packets_errors: 2\n"
                      "  tx bytes_per_second: 250000\n"
                      "  tx num_packets_errors: 3\n"
                      "  num_dhcp_clients: 7\n"
                      "  num_dns_records: 12\n"
                      "  memory_used: 2048kb\n"
                      "  over memory threshold: true\n"}),
    [](const testing::TestParamInfo<ComponentCase>& info) {
        // Works on a copy, because gtest allows only letters, digits and underscores in a
        // parameterized test name: "ptp other flags" becomes "ptp_other_flags".
        std::string name = info.param.name;
        for (char& c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// Covers the calls that print no component. A missing model is reported in the output and counts
// as success, while an unknown type or a missing stream is an invalid parameter.
TEST(RuvictlPrintComponentEdges, MissingModelAndUnknownType)
{
    Captured out;
    ASSERT_EQ(ruvictl_print_component(out.stream(), nullptr, RUVI_COMPONENT_TYPE_IGMP), HAL_ERROR_SUCCESS);
    EXPECT_EQ(out.Text(), "NO MODEL!\n");

    const ruvi_limits limits = TestLimits();
    ruvi_device* device = nullptr;
    ASSERT_EQ(ruvi_device_new(nullptr, &limits, &device), HAL_ERROR_SUCCESS);
    // A second capture, since the first already holds the "NO MODEL!" line and this one has to
    // prove that nothing at all was written.
    Captured unknown;
    // From here on the checks are EXPECT, so a failure does not return early and the device is
    // still deleted at the end.
    EXPECT_EQ(ruvictl_print_component(unknown.stream(), device, RUVI_COMPONENT_TYPE_UNKNOWN),
              HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(unknown.Text(), "");
    // Both the device and the type are valid here, so the missing stream alone must cause the
    // error.
    EXPECT_EQ(ruvictl_print_component(nullptr, device, RUVI_COMPONENT_TYPE_BASE), HAL_ERROR_INVALIDPARAMETER);
    ruvi_device_delete(device);
}

}  // namespace

}  // namespace ruvictl_print_test
