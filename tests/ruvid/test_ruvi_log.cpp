// Log blocks of the device, its limits and every component, line by line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ruvi_device.h"
#include "test_ruvi_support.h"

using namespace ruvi_test;
using lines = std::vector<std::string>;

namespace {

// Gives a device recognisable values, logs parts of it into a capture and compares whole vectors
// of lines, so order, blanks and spelling all count. The fixture fills its device once per test;
// log_component() logs one component and hands back the lines. Null masks ask for the full block,
// otherwise the three masks pick config flags, status bits and fields. Tests that need other
// limits or an empty device build their own. A changed log text or a reordered line has to be
// changed in the expected vectors too.
void fill_for_logging(ruvi_device* device)
{
    ruvi_base* base = ruvi_device_get_base(device);
    base->config_flags = RUVI_BASE_CONFIG_REMOTE_ACCESS_ENABLED;
    // Printed in storage order as hex digits with leading zeros, then a colon and the process id:
    // 0211223344556677:8600.
    const uint8_t id[8] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    memcpy(base->instance_id.device_id.data, id, sizeof(id));
    base->instance_id.process_id = 8600;
    strcpy(base->host_name, "ruvi-1");
    strcpy(base->dns_domain_name, "tamor.velin");
    // The base component stores socket addresses, while the other components take the plain values
    // from ip(). Both are logged as dotted text.
    base->address = sockaddr_of("192.168.10.2");
    base->netmask = sockaddr_of("255.255.255.0");
    base->primary_dns_server = sockaddr_of("192.168.10.53");
    base->secondary_dns_server = sockaddr_of("192.168.10.54");
    base->gateway = sockaddr_of("192.168.10.1");
    base->voduzo_state = RUVI_VODUZO_STATE_VODUZO_CONNECTED;

    ruvi_ptp* ptp = ruvi_device_get_ptp(device);
    // Three flags are set and the others left clear, so the expected block contains both true and
    // false lines.
    ptp->config_flags = RUVI_PTP_CONFIG_ENABLED | RUVI_PTP_CONFIG_REDUNDANT | RUVI_PTP_CONFIG_MULTICAST_PORT_ENABLED;
    add_unicast_device(ptp, 319, 320, {"10.1.0.5", "10.2.0.5"});
    // A peer without addresses is logged with a bare a, without the equals sign.
    add_unicast_device(ptp, 400, 401, {});
    ptp->daemon_status = RUVI_DAEMON_STATUS_RUNNING;
    // State numbers are logged by name: servo state 3 appears as SYNC, and the port states 9 and 6
    // appear as SLAVE and MASTER.
    ptp->servo_state = 3;
    ptp->unicast_port_state = 9;
    ptp->multicast_port_state = 6;

    *ruvi_device_get_dhcp(device) = {RUVI_DHCP_CONFIG_ENABLED,
                                     RUVI_REDUNDANCY_MODE_MASTER,
                                     647,
                                     ip("192.168.10.3"),
                                     ip("192.168.10.0"),
                                     ip("255.255.255.0"),
                                     ip("192.168.10.2"),
                                     ip("192.168.10.1"),
                                     ip("192.168.10.100"),
                                     ip("192.168.10.200"),
                                     RUVI_DAEMON_STATUS_RUNNING};

    ruvi_dns* dns = ruvi_device_get_dns(device);
    dns->config_flags = RUVI_DNS_CONFIG_ENABLED;
    strcpy(dns->domain_name, "tamor.velin");
    dns->subnet = ip("192.168.10.0");
    dns->netmask = ip("255.255.255.0");
    dns->parent_address = ip("192.168.10.1");
    strcpy(dns->subdomain_root, "parent.tamor.velin");
    add_subdomain(dns, "sub1", "ns1", "192.168.20.1");
    // The empty nameserver name must still be logged, as a pair of quotes.
    add_subdomain(dns, "sub2", "", "192.168.30.1");
    dns->named_status = RUVI_DAEMON_STATUS_RUNNING;

    *ruvi_device_get_igmp(device) = {RUVI_IGMP_CONFIG_ENABLED, 3, 125, RUVI_DAEMON_STATUS_RUNNING};
    *ruvi_device_get_carp(device) = {
        RUVI_CARP_CONFIG_ENABLED, RUVI_CARP_STATUS_MASTER, 7, 1, 20, ip("192.168.10.100"),
        RUVI_DAEMON_STATUS_INVALID_STATUS};
    *ruvi_device_get_utils(device) = {RUVI_UTILS_CONFIG_SSH_ENABLED | RUVI_UTILS_CONFIG_TFTP_ENABLED, 1, 0, 1};
    *ruvi_device_get_stats(device) = {0, 1, 55, -5, 3600, 1000, 1, 2000, 2, 12, 34, 4096};
}

// gtest constructs the fixture anew for every test, so a test may change device_ without affecting
// the others.
class LogBlock : public testing::Test {
protected:
    LogBlock() : device_(make_device(daemon_limits())) { fill_for_logging(device_.get()); }

    // Uses EXPECT because gtest's ASSERT macros need a function returning void. The slot is looked
    // up by the same type that is passed to the logger.
    lines log_component(ruvi_component_type_t type, const ruvi_masks* masks, int indent)
    {
        EXPECT_EQ(HAL_ERROR_SUCCESS, ruvi_log_component_ptr(capture_.log(), log_capture::kLevel, type, masks,
                                                            slot(device_, type), indent));
        // Tests that log twice expect just the second block here, so lines() has to give up what
        // it has returned before.
        return capture_.lines();
    }

    device_ptr device_;
    log_capture capture_;
};

// Texts are quoted, addresses and state names are not. Body lines stand two blanks deeper than the
// header.
TEST_F(LogBlock, BaseWritesEveryLineWithoutMasks)
{
    EXPECT_EQ((lines{
                  "BASE:",
                  "  remote_access_enabled: true",
                  "  instance_id: 0211223344556677:8600",
                  "  host_name: \"ruvi-1\"",
                  "  dns_domain_name: \"tamor.velin\"",
                  "  address: 192.168.10.2",
                  "  netmask: 255.255.255.0",
                  "  primary_dns_server: 192.168.10.53",
                  "  secondary_dns_server: 192.168.10.54",
                  "  gateway: 192.168.10.1",
                  "  voduzo_state: VODUZO_CONNECTED",
              }),
              log_component(RUVI_COMPONENT_TYPE_BASE, nullptr, 0));
}

TEST_F(LogBlock, BaseWritesOnlyTheSelectedLinesAtTheIndent)
{
    // The flags mask is zero, so the remote access line is missing although the flag is set. With
    // an indent of 4 the header follows 4 blanks and the selected lines follow 6.
    ruvi_masks masks = {0, 0, RUVI_BASE_FIELD_ADDRESS | RUVI_BASE_FIELD_SECONDARY_DNS_SERVER};
    EXPECT_EQ((lines{
                  "    BASE:",
                  "      address: 192.168.10.2",
                  "      secondary_dns_server: 192.168.10.54",
              }),
              log_component(RUVI_COMPONENT_TYPE_BASE, &masks, 4));
}

// The count line comes first, then one line per peer, two blanks deeper. Ports and addresses share
// that line, with commas between the addresses.
TEST_F(LogBlock, PtpListsEachPeerOnItsOwnLine)
{
    EXPECT_EQ((lines{
                  "PTP:",
                  "  enabled: true",
                  "  preferred: false",
                  "  ext_word_clock_enabled: false",
                  "  redundant: true",
                  "  unicast_delay_requests_enabled: false",
                  "  unicast_port_enabled: false",
                  "  multicast_port_enabled: true",
                  "  num_unicast_devices: 2",
                  "    e=319 g=320 a=10.1.0.5,10.2.0.5",
                  "    e=400 g=401 a",
                  "  status: RUNNING",
                  "  servo_state: SYNC",
                  "  unicast_port_state: SLAVE",
                  "  multicast_port_state: MASTER",
              }),
              log_component(RUVI_COMPONENT_TYPE_PTP, nullptr, 0));
}

TEST_F(LogBlock, PtpWithSelectedFlagsAndStates)
{
    // The flag bit belongs in the first mask and the two states in the third. Neither selects the
    // peer list, so even its count line is missing.
    ruvi_masks masks = {RUVI_PTP_CONFIG_REDUNDANT, 0,
                        RUVI_PTP_FIELD_SERVO_STATE | RUVI_PTP_FIELD_MULTICAST_PORT_STATE};
    // The number 6 has no servo state name and is logged as unknown, while the same 6 in the
    // multicast port state is MASTER. The two kinds of state must not share one set of names.
    ruvi_device_get_ptp(device_.get())->servo_state = 6;
    EXPECT_EQ((lines{
                  "  PTP:",
                  "    redundant: true",
                  "    servo_state: unknown",
                  "    multicast_port_state: MASTER",
              }),
              log_component(RUVI_COMPONENT_TYPE_PTP, &masks, 2));
}

// The full text has 18 characters up to a=, 15 for the first address and 9 times 16 for the rest,
// 177 in all. Cutting at 127 keeps six whole addresses, and the seventh ends in the middle.
TEST(LogBlockPtp, APeerLineIsCutAt127Characters)
{
    // The address limit has to be 10, or the list would be shortened before the line gets long
    // enough to be cut.
    device_ptr device = make_device(small_limits(1, 10, 1));
    ruvi_ptp* ptp = ruvi_device_get_ptp(device.get());
    std::vector<const char*> addresses(10, "255.255.255.255");
    add_unicast_device(ptp, 65535, 65535, addresses);
    log_capture capture;
    ruvi_masks masks = {0, 0, RUVI_PTP_FIELD_UNICAST_DEVICES};
    ruvi_log_component_ptr(capture.log(), log_capture::kLevel, RUVI_COMPONENT_TYPE_PTP, &masks,
                           slot(device, RUVI_COMPONENT_TYPE_PTP), 0);
    std::string full = "e=65535 g=65535 a=255.255.255.255";
    for (int i = 1; i < 10; ++i)
        full += ",255.255.255.255";
    lines got = capture.lines();
    // Header, count and one peer make three lines. The check must stop the test, because got is
    // indexed below.
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ("  num_unicast_devices: 1", got[1]);
    // The four blanks of indent come on top of the 127 characters.
    EXPECT_EQ("    " + full.substr(0, 127), got[2]);
}

TEST_F(LogBlock, DhcpHasNoSubnetLine)
{
    EXPECT_EQ((lines{
                  "DHCP:",
                  "  enabled: true",
                  "  redundancy_mode: MASTER",
                  "  port: 647",
                  "  peer_address: 192.168.10.3",
                  "  netmask: 255.255.255.0",
                  "  dns_server: 192.168.10.2",
                  "  gateway: 192.168.10.1",
                  "  range_start: 192.168.10.100",
                  "  range_end: 192.168.10.200",
                  "  status: RUNNING",
              }),
              log_component(RUVI_COMPONENT_TYPE_DHCP, nullptr, 0));
    // Selecting the subnet alone leaves the bare header; the call still succeeds.
    ruvi_masks subnet_only = {0, 0, RUVI_DHCP_FIELD_SUBNET};
    EXPECT_EQ((lines{"DHCP:"}), log_component(RUVI_COMPONENT_TYPE_DHCP, &subnet_only, 0));
}

// Entries are numbered from 0, the index that ruvi_dns_subdomain_at_index() takes. The list closes
// the block, after the status lines and the subdomain root.
TEST_F(LogBlock, DnsListsEachSubdomainOnItsOwnLine)
{
    EXPECT_EQ((lines{
                  "DNS:",
                  "  enabled: true",
                  "  redundant: false",
                  "  domain_name: \"tamor.velin\"",
                  "  subnet: 192.168.10.0",
                  "  netmask: 255.255.255.0",
                  "  peer_address: 0.0.0.0",
                  "  redundancy_mode: NONE",
                  "  parent_address: 192.168.10.1",
                  "  named_status: RUNNING",
                  "  dnsextd_status: STOPPED",
                  "  subdomain_root: \"parent.tamor.velin\"",
                  "  num_subdomains: 2",
                  "    0: name=\"sub1\" nameserver_name=\"ns1\" nameserver_address=192.168.20.1",
                  "    1: name=\"sub2\" nameserver_name=\"\" nameserver_address=192.168.30.1",
              }),
              log_component(RUVI_COMPONENT_TYPE_DNS, nullptr, 0));
}

TEST_F(LogBlock, DnsWithSelectedParts)
{
    ruvi_masks masks = {RUVI_DNS_CONFIG_REDUNDANT, 0, RUVI_DNS_FIELD_REDUNDANCY_MODE | RUVI_DNS_FIELD_SUBDOMAINS};
    // A redundancy mode without a name is logged as a question mark, unlike the servo state, which
    // becomes unknown.
    ruvi_device_get_dns(device_.get())->redundancy_mode = 7;
    // The two entries stay in storage, but with a count of 0 only the count line may appear.
    ruvi_device_get_dns(device_.get())->num_subdomains = 0;
    EXPECT_EQ((lines{
                  "DNS:",
                  "  redundant: false",
                  "  redundancy_mode: ?",
                  "  num_subdomains: 0",
              }),
              log_component(RUVI_COMPONENT_TYPE_DNS, &masks, 0));
}

// The daemon status is RUNNING in the filled device but is not logged, even when its field bit is
// the sole selection.
TEST_F(LogBlock, IgmpHasNoStatusLine)
{
    EXPECT_EQ((lines{"IGMP:", "  enabled: true", "  version: 3", "  rate: 125"}),
              log_component(RUVI_COMPONENT_TYPE_IGMP, nullptr, 0));
    ruvi_masks status_only = {0, 0, RUVI_IGMP_FIELD_DAEMON_STATUS};
    EXPECT_EQ((lines{"IGMP:"}), log_component(RUVI_COMPONENT_TYPE_IGMP, &status_only, 0));
}

// The master line comes from the status bits, so it is picked by the second mask and not by a
// field bit.
TEST_F(LogBlock, CarpEndsWithTheMasterFlag)
{
    EXPECT_EQ((lines{
                  "CARP:",
                  "  enabled: true",
                  "  virtual_host_id: 7",
                  "  advertisement_base: 1",
                  "  advertisement_skew: 20",
                  "  shared_address: 192.168.10.100",
                  "  status: INVALID_STATUS",
                  "  master: true",
              }),
              log_component(RUVI_COMPONENT_TYPE_CARP, nullptr, 0));
    // With the field mask at zero the daemon status line drops out, and the master line is left
    // alone under the header.
    ruvi_masks master_only = {0, RUVI_CARP_STATUS_MASTER, 0};
    EXPECT_EQ((lines{"CARP:", "  master: true"}), log_component(RUVI_COMPONENT_TYPE_CARP, &master_only, 0));
}

// The three values set after the config flags in fill_for_logging() do not show up in the block.
TEST_F(LogBlock, UtilsHasNoStatusLines)
{
    EXPECT_EQ((lines{"UTILS:", "  ssh_enabled: true", "  telnet_enabled: false", "  tftp_enabled: true"}),
              log_component(RUVI_COMPONENT_TYPE_UTILS, nullptr, 0));
    // Even with the three lowest field bits selected, nothing follows the header.
    ruvi_masks statuses = {0, 0, 0x0007};
    EXPECT_EQ((lines{"UTILS:"}), log_component(RUVI_COMPONENT_TYPE_UTILS, &statuses, 0));
}

TEST_F(LogBlock, StatsListsEveryFigureWhateverTheMasks)
{
    // Two lines carry the same label: the first packet_errors belongs to the received bytes, the
    // second to the sent ones. The values 1 and 2 tell them apart, so a swap would be noticed. The
    // -5 shows that the temperature keeps its sign.
    const lines expected = {
        "STATS:",
        "  rx_bytes_per_second: 1000",
        "  packet_errors: 1",
        "  tx_bytes_per_second: 2000",
        "  packet_errors: 2",
        "  num_dhcp_clients: 12",
        "  num_dns_records: 34",
        "  device_uptime: 3600secs",
        "  device_cpu_load: 55%",
        "  device_temperature: -5 degrees",
        "  memory_used: 4096 kb",
    };
    EXPECT_EQ(expected, log_component(RUVI_COMPONENT_TYPE_STATS, nullptr, 0));
    // Masks that select nothing still give the full block here, unlike in the other components.
    ruvi_masks none = {0, 0, 0};
    EXPECT_EQ(expected, log_component(RUVI_COMPONENT_TYPE_STATS, &none, 0));
}

TEST_F(LogBlock, EmptyMasksWriteTheHeaderOnly)
{
    ruvi_masks none = {0, 0, 0};
    // Indexed by component type, so the order must follow the type numbers. The stats block is
    // left out because it ignores the masks.
    const char* headers[] = {"BASE:", "PTP:", "DHCP:", "DNS:", "IGMP:", "CARP:", "UTILS:"};
    for (ruvi_component_type_t type = 0; type < 7; ++type)
        EXPECT_EQ((lines{headers[type]}), log_component(type, &none, 0)) << type;
}

TEST_F(LogBlock, AnUnknownTypeIsNamedByItsNumber)
{
    // A type without a name is no failure: log_component() expects success, and a single indented
    // line gives the number.
    EXPECT_EQ((lines{"  UNKNOWN COMPONENT TYPE 9"}), log_component(9, nullptr, 2));
    // Two kinds of missing component are tried: a slot that holds null, and no slot at all.
    ruvi_component_ptr none = nullptr;
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER,
              ruvi_log_component_ptr(capture_.log(), log_capture::kLevel, RUVI_COMPONENT_TYPE_BASE, nullptr, &none, 0));
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER,
              ruvi_log_component_ptr(capture_.log(), log_capture::kLevel, RUVI_COMPONENT_TYPE_BASE, nullptr, nullptr,
                                     0));
    // The line for type 9 was already taken by log_component(), so an empty capture means that the
    // refused calls wrote no header.
    EXPECT_TRUE(capture_.lines().empty());
}

TEST_F(LogBlock, ComponentDataUsesItsOwnMasks)
{
    ruvi_component_data data;
    // Binds the data to the IGMP component of the device, so the log call needs no separate type,
    // slot or masks.
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvi_component_data_init_device(&data, RUVI_COMPONENT_TYPE_IGMP, device_.get()));
    // Only the rate is expected below, without the enabled line, so the flags mask must be empty
    // after the init call.
    data.masks.fields = RUVI_IGMP_FIELD_RATE;
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvi_log_component_data(capture_.log(), log_capture::kLevel, &data, 2));
    EXPECT_EQ((lines{"  IGMP:", "    rate: 125"}), capture_.lines());
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvi_log_component_data(capture_.log(), log_capture::kLevel, nullptr, 0));
}

TEST(LogDevice, LimitsAndEveryComponentOfAFreshDevice)
{
    ruvi_limits limits = daemon_limits();
    // A value of its own makes sure that the limits block shows what the device was made with.
    limits.memory_available_kb = 516096;
    device_ptr device = make_device(limits);
    log_capture capture;
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvi_log_device(capture.log(), log_capture::kLevel, device.get(), 0));
    // The components follow at two blanks, while the limits header stands at four and its lines at
    // six. The zero state of a new device also has names: FAULTY for the servo, STARTUP for the
    // ports and STOPPED for the daemons. This vector fixes the order of the eight components too.
    EXPECT_EQ((lines{
                  "DEVICE:",
                  "    LIMITS:",
                  "      flags: 0x0000",
                  "      server_version: 1.4.2",
                  "      num_components: 8",
                  "      max_ptp_unicast_devices: 102",
                  "      max_ptp_unicast_device_addresses: 3",
                  "      max_dns_subdomains: 40",
                  "      min_igmp_rate: 1",
                  "      max_igmp_rate: 1024",
                  "      memory_available_kb: 516096",
                  "  BASE:",
                  "    remote_access_enabled: false",
                  "    instance_id: 0000000000000000:0",
                  "    host_name: \"\"",
                  "    dns_domain_name: \"\"",
                  "    address: 0.0.0.0",
                  "    netmask: 0.0.0.0",
                  "    primary_dns_server: 0.0.0.0",
                  "    secondary_dns_server: 0.0.0.0",
                  "    gateway: 0.0.0.0",
                  "    voduzo_state: NONE",
                  "  PTP:",
                  "    enabled: false",
                  "    preferred: false",
                  "    ext_word_clock_enabled: false",
                  "    redundant: false",
                  "    unicast_delay_requests_enabled: false",
                  "    unicast_port_enabled: false",
                  "    multicast_port_enabled: false",
                  "    num_unicast_devices: 0",
                  "    status: STOPPED",
                  "    servo_state: FAULTY",
                  "    unicast_port_state: STARTUP",
                  "    multicast_port_state: STARTUP",
                  "  DHCP:",
                  "    enabled: false",
                  "    redundancy_mode: NONE",
                  "    port: 0",
                  "    peer_address: 0.0.0.0",
                  "    netmask: 0.0.0.0",
                  "    dns_server: 0.0.0.0",
                  "    gateway: 0.0.0.0",
                  "    range_start: 0.0.0.0",
                  "    range_end: 0.0.0.0",
                  "    status: STOPPED",
                  "  DNS:",
                  "    enabled: false",
                  "    redundant: false",
                  "    domain_name: \"\"",
                  "    subnet: 0.0.0.0",
                  "    netmask: 0.0.0.0",
                  "    peer_address: 0.0.0.0",
                  "    redundancy_mode: NONE",
                  "    parent_address: 0.0.0.0",
                  "    named_status: STOPPED",
                  "    dnsextd_status: STOPPED",
                  "    subdomain_root: \"\"",
                  "    num_subdomains: 0",
                  "  IGMP:",
                  "    enabled: false",
                  "    version: 0",
                  "    rate: 0",
                  "  CARP:",
                  "    enabled: false",
                  "    virtual_host_id: 0",
                  "    advertisement_base: 0",
                  "    advertisement_skew: 0",
                  "    shared_address: 0.0.0.0",
                  "    status: STOPPED",
                  "    master: false",
                  "  UTILS:",
                  "    ssh_enabled: false",
                  "    telnet_enabled: false",
                  "    tftp_enabled: false",
                  "  STATS:",
                  "    rx_bytes_per_second: 0",
                  "    packet_errors: 0",
                  "    tx_bytes_per_second: 0",
                  "    packet_errors: 0",
                  "    num_dhcp_clients: 0",
                  "    num_dns_records: 0",
                  "    device_uptime: 0secs",
                  "    device_cpu_load: 0%",
                  "    device_temperature: 0 degrees",
                  "    memory_used: 0 kb",
              }),
              capture.lines());
    // Without a device or limits the call is refused, although the logger is valid.
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvi_log_device(capture.log(), log_capture::kLevel, nullptr, 0));
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvi_log_limits(capture.log(), log_capture::kLevel, nullptr, 0));
}

// The limits block adds two blanks before its header and four before its lines, on top of the
// caller's indent: an indent of 1 gives 3 and 5.
TEST(LogLimits, KeepTheirOwnTwoAndFourBlanksAfterTheIndent)
{
    ruvi_limits limits{};
    // The flags are written as four hex digits, so 0x00a5 keeps its leading zeros.
    limits.flags = 0x00a5;
    // The last part, 300, does not fit into a single byte, so the version must be stored and
    // printed wider than that.
    limits.server_version = {2, 10, 300};
    log_capture capture;
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvi_log_limits(capture.log(), log_capture::kLevel, &limits, 1));
    lines got = capture.lines();
    // One header and nine values; the test must stop here if lines are missing, as got is indexed
    // next.
    ASSERT_EQ(10u, got.size());
    EXPECT_EQ("   LIMITS:", got[0]);
    EXPECT_EQ("     flags: 0x00a5", got[1]);
    EXPECT_EQ("     server_version: 2.10.300", got[2]);
}

// A null logger is accepted and the call reports success, so a caller can log a device without
// testing for a logger first.
TEST(LogWithoutLogger, WritesNothingAndDoesNotFail)
{
    device_ptr device = make_device(daemon_limits());
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvi_log_device(nullptr, HAL_LOGLEVEL_ERROR, device.get(), 0));
}

}  // namespace
