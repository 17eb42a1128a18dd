// Writing the model file: the exact text for a device under each selection,
// status parts never stored, texts with XML special characters, stream
// failures reported, and whole models that read back as they were written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "named_cases.h"
#include "ruvi_device.h"
#include "ruvi_xml.h"
#include "test_ruvi_support.h"

using namespace ruvi_test;

namespace {

// A studio appliance with every configuration part set, and status parts set
// too so that a file holding any of them would show.
void fill_studio(ruvi_device* device)
{
    // The pointer leads into the device itself, so the assignments below change the model in place
    // and nothing has to be stored back. The same holds for the other component records fetched in
    // this function.
    ruvi_base* base = ruvi_device_get_base(device);
    base->config_flags = RUVI_BASE_CONFIG_REMOTE_ACCESS_ENABLED;
    // The instance id and the voduzo_state set below belong to the base record, yet neither has an
    // element in kStudioComponents. A selection that asks for both gets an empty base element, as
    // a PartSelection row checks.
    base->instance_id.device_id.data[0] = 0x5a;
    base->instance_id.process_id = 4242;
    strcpy(base->host_name, "studio-a");
    strcpy(base->dns_domain_name, "example.local");
    base->address = sockaddr_of("192.168.1.10");
    base->netmask = sockaddr_of("255.255.255.0");
    base->primary_dns_server = sockaddr_of("192.168.1.1");
    base->secondary_dns_server = sockaddr_of("192.168.1.2");
    base->gateway = sockaddr_of("192.168.1.254");
    base->voduzo_state = RUVI_VODUZO_STATE_VODUZO_CONNECTED;

    ruvi_ptp* ptp = ruvi_device_get_ptp(device);
    // Flags left clear matter as much as the three set here, because a selected flag is written
    // whether it is set or not. The expected text has true for these three and false for
    // preferred, ext_word_clock_enabled, redundant and unicast_delay_requests_enabled.
    ptp->config_flags = RUVI_PTP_CONFIG_ENABLED | RUVI_PTP_CONFIG_MULTICAST_PORT_ENABLED |
                        RUVI_PTP_CONFIG_UNICAST_PORT_ENABLED;
    ptp->daemon_status = RUVI_DAEMON_STATUS_RUNNING;
    ptp->servo_state = 3;
    ptp->unicast_port_state = 6;
    ptp->multicast_port_state = 9;
    // The number of addresses decides the shape of the entry. Three addresses are listed inside an
    // addresses element, while the single one of the next peer is written as a bare address
    // element. PartSelection adds the third shape, a peer with none.
    add_unicast_device(ptp, 319, 320, {"10.0.0.1", "10.0.0.2", "10.0.0.3"});
    add_unicast_device(ptp, 1319, 1320, {"10.0.0.9"});

    ruvi_dhcp* dhcp = ruvi_device_get_dhcp(device);
    dhcp->config_flags = RUVI_DHCP_CONFIG_ENABLED;
    // For DHCP the mode is configuration and appears in the file as MASTER. The field of the same
    // name in the DNS record further down is not written.
    dhcp->redundancy_mode = RUVI_REDUNDANCY_MODE_MASTER;
    dhcp->local_port = 647;
    dhcp->peer_address = ip("192.168.1.11");
    dhcp->subnet = ip("192.168.1.0");
    dhcp->netmask = ip("255.255.255.0");
    dhcp->dns_server = ip("192.168.1.10");
    dhcp->gateway = ip("192.168.1.254");
    dhcp->range_start = ip("192.168.1.100");
    dhcp->range_end = ip("192.168.1.200");
    dhcp->daemon_status = RUVI_DAEMON_STATUS_RUNNING;

    ruvi_dns* dns = ruvi_device_get_dns(device);
    dns->config_flags = RUVI_DNS_CONFIG_ENABLED;
    strcpy(dns->domain_name, "example.local");
    dns->subnet = ip("192.168.1.0");
    dns->netmask = ip("255.255.255.0");
    dns->peer_address = ip("192.168.1.11");
    dns->parent_address = ip("192.168.0.1");
    strcpy(dns->subdomain_root, "sub.example.local");
    add_subdomain(dns, "a", "ns-a", "192.168.2.1");
    add_subdomain(dns, "b", "ns-b", "192.168.3.1");
    // This mode does not show in the file. The redundant line under dns follows
    // RUVI_DNS_CONFIG_REDUNDANT, which is clear here, so it reads false although the mode is
    // SLAVE.
    dns->redundancy_mode = RUVI_REDUNDANCY_MODE_SLAVE;
    dns->named_status = RUVI_DAEMON_STATUS_RUNNING;
    dns->dnsextd_status = RUVI_DAEMON_STATUS_SYSTEM_ERROR;

    ruvi_igmp* igmp = ruvi_device_get_igmp(device);
    igmp->config_flags = RUVI_IGMP_CONFIG_ENABLED;
    igmp->version = 3;
    igmp->rate = 100;
    igmp->daemon_status = RUVI_DAEMON_STATUS_RUNNING;

    ruvi_carp* carp = ruvi_device_get_carp(device);
    carp->config_flags = RUVI_CARP_CONFIG_ENABLED;
    // The master flag lives in a word of its own next to config_flags and is selected through the
    // statuses mask. Selecting it still produces no line, as the CARP row of PartSelection checks.
    carp->status_flags = RUVI_CARP_STATUS_MASTER;
    carp->virtual_host_id = 7;
    carp->advertisement_base = 1;
    carp->advertisement_skew = 20;
    carp->shared_address = ip("192.168.1.20");
    carp->daemon_status = RUVI_DAEMON_STATUS_RUNNING;

    ruvi_utils* utils = ruvi_device_get_utils(device);
    // Telnet is the one utils flag left clear, which gives the expected text a false between two
    // true values.
    utils->config_flags = RUVI_UTILS_CONFIG_SSH_ENABLED | RUVI_UTILS_CONFIG_TFTP_ENABLED;
    utils->sshd_status = RUVI_DAEMON_STATUS_RUNNING;

    ruvi_stats* stats = ruvi_device_get_stats(device);
    // The stats record counts among the eight components in the limits but has no element, so this
    // uptime must not show up even under the all masks.
    stats->device_uptime_secs = 86400;
}

// The studio appliance in a model of the given limits.
device_ptr studio_device(const ruvi_limits& limits)
{
    // Filling uses up two peers and two subdomains of the given limits. Tests that add more count
    // on from there: with room for three subdomains, one more entry lands at index 2.
    device_ptr device = make_device(limits);
    fill_studio(device.get());
    return device;
}

// Masks that select the given fields of one component and nothing else.
std::vector<ruvi_masks> only_fields(ruvi_component_type_t type, uint16_t fields)
{
    // The writer takes a bare pointer to the masks, so the array needs an entry for each
    // component, also for those that select nothing. The entries are zeroed first and then indexed
    // by component type.
    std::vector<ruvi_masks> masks(RUVI_NUM_COMPONENTS, ruvi_masks{});
    // Only the fields word is set. With configs left at 0 the component's flag elements stay out
    // of the file as well.
    masks[type].fields = fields;
    return masks;
}

// The expected texts are compared byte for byte, so the indent of two spaces per level and the
// newline after each line are part of what is tested. A change to the writer's layout has to be
// repeated in these constants.
const char* const kStudioHead = "<ruvi>\n"
                                "  <version>1</version>\n";

// These lines match the record built by eth0_by_name_and_index. The index comes before the name in
// the file, whatever order the flags are given in.
const char* const kStudioInterface = "  <interface_index>2</interface_index>\n"
                                     "  <interface_name>eth0</interface_name>\n";

// The numbers are those of the model made with daemon_limits(), so a change to that helper has to
// be repeated here. The count of 8 includes the stats component, although only seven component
// elements follow.
const char* const kStudioLimits = "  <limits>\n"
                                  "    <num_components>8</num_components>\n"
                                  "    <max_ptp_unicast_devices>102</max_ptp_unicast_devices>\n"
                                  "    <max_ptp_unicast_device_addresses>3</max_ptp_unicast_device_addresses>\n"
                                  "    <max_dns_subdomains>40</max_dns_subdomains>\n"
                                  "  </limits>\n";

// The two peers of the studio's PTP list, as the file lists them.
const char* const kStudioPeers = "      <device>\n"
                                 "        <event_port>319</event_port>\n"
                                 "        <general_port>320</general_port>\n"
                                 "        <addresses>\n"
                                 "          <address>10.0.0.1</address>\n"
                                 "          <address>10.0.0.2</address>\n"
                                 "          <address>10.0.0.3</address>\n"
                                 "        </addresses>\n"
                                 "      </device>\n"
                                 "      <device>\n"
                                 "        <event_port>1319</event_port>\n"
                                 "        <general_port>1320</general_port>\n"
                                 "        <address>10.0.0.9</address>\n"
                                 "      </device>\n";

// The first piece is wrapped in std::string because two character pointers cannot be added, and
// kStudioPeers is one. The constant has to stay ahead of the test tables in this file, which build
// their expected texts from it.
const std::string kStudioComponents = std::string("  <base>\n"
                                      "    <remote_access_enabled>true</remote_access_enabled>\n"
                                      "    <host_name>studio-a</host_name>\n"
                                      "    <dns_domain_name>example.local</dns_domain_name>\n"
                                      "    <ipv4_address>192.168.1.10</ipv4_address>\n"
                                      "    <netmask>255.255.255.0</netmask>\n"
                                      "    <primary_dns_server>192.168.1.1</primary_dns_server>\n"
                                      "    <secondary_dns_server>192.168.1.2</secondary_dns_server>\n"
                                      "    <gateway>192.168.1.254</gateway>\n"
                                      "  </base>\n"
                                      "  <ptp>\n"
                                      "    <enabled>true</enabled>\n"
                                      "    <preferred>false</preferred>\n"
                                      "    <ext_word_clock_enabled>false</ext_word_clock_enabled>\n"
                                      "    <redundant>false</redundant>\n"
                                      "    <multicast_port_enabled>true</multicast_port_enabled>\n"
                                      "    <unicast_delay_requests_enabled>false</unicast_delay_requests_enabled>\n"
                                      "    <unicast_port_enabled>true</unicast_port_enabled>\n"
                                      "    <unicast_devices>\n")
                                      + kStudioPeers +
                                      "    </unicast_devices>\n"
                                      "  </ptp>\n"
                                      "  <dhcp>\n"
                                      "    <enabled>true</enabled>\n"
                                      "    <redundancy_mode>MASTER</redundancy_mode>\n"
                                      "    <local_port>647</local_port>\n"
                                      "    <peer_address>192.168.1.11</peer_address>\n"
                                      "    <subnet>192.168.1.0</subnet>\n"
                                      "    <netmask>255.255.255.0</netmask>\n"
                                      "    <dns_server>192.168.1.10</dns_server>\n"
                                      "    <gateway>192.168.1.254</gateway>\n"
                                      "    <range_start>192.168.1.100</range_start>\n"
                                      "    <range_end>192.168.1.200</range_end>\n"
                                      "  </dhcp>\n"
                                      "  <dns>\n"
                                      "    <enabled>true</enabled>\n"
                                      "    <redundant>false</redundant>\n"
                                      "    <domain_name>example.local</domain_name>\n"
                                      "    <subnet>192.168.1.0</subnet>\n"
                                      "    <netmask>255.255.255.0</netmask>\n"
                                      "    <peer_address>192.168.1.11</peer_address>\n"
                                      "    <parent_address>192.168.0.1</parent_address>\n"
                                      "    <subdomain_root>sub.example.local</subdomain_root>\n"
                                      "    <subdomains>\n"
                                      "      <subdomain>\n"
                                      "        <name>a</name>\n"
                                      "        <nameserver_name>ns-a</nameserver_name>\n"
                                      "        <nameserver_address>192.168.2.1</nameserver_address>\n"
                                      "      </subdomain>\n"
                                      "      <subdomain>\n"
                                      "        <name>b</name>\n"
                                      "        <nameserver_name>ns-b</nameserver_name>\n"
                                      "        <nameserver_address>192.168.3.1</nameserver_address>\n"
                                      "      </subdomain>\n"
                                      "    </subdomains>\n"
                                      "  </dns>\n"
                                      "  <igmp>\n"
                                      "    <enabled>true</enabled>\n"
                                      "    <version>3</version>\n"
                                      "    <rate>100</rate>\n"
                                      "  </igmp>\n"
                                      "  <carp>\n"
                                      "    <enabled>true</enabled>\n"
                                      "    <virtual_host_id>7</virtual_host_id>\n"
                                      "    <advertisement_base>1</advertisement_base>\n"
                                      "    <advertisement_skew>20</advertisement_skew>\n"
                                      "    <shared_address>192.168.1.20</shared_address>\n"
                                      "  </carp>\n"
                                      "  <utils>\n"
                                      "    <ssh_enabled>true</ssh_enabled>\n"
                                      "    <telnet_enabled>false</telnet_enabled>\n"
                                      "    <tftp_enabled>true</tftp_enabled>\n"
                                      "  </utils>\n";

// A component with nothing selected still gets its opening and closing line, seven pairs in all.
// There is no pair for stats.
const char* const kEmptyComponents = "  <base>\n"
                                     "  </base>\n"
                                     "  <ptp>\n"
                                     "  </ptp>\n"
                                     "  <dhcp>\n"
                                     "  </dhcp>\n"
                                     "  <dns>\n"
                                     "  </dns>\n"
                                     "  <igmp>\n"
                                     "  </igmp>\n"
                                     "  <carp>\n"
                                     "  </carp>\n"
                                     "  <utils>\n"
                                     "  </utils>\n";

const char* const kRootEnd = "</ruvi>\n";

// Joins the pieces in file order: head, optional interface lines, limits, components, closing
// root. The interface lines sit between the version and the limits, and leaving them out moves
// nothing else.
std::string studio_file(bool with_interface, const std::string& components)
{
    return std::string(kStudioHead) + (with_interface ? kStudioInterface : "") + kStudioLimits + components + kRootEnd;
}

// Both flags are set because the writer goes by them and not by the contents: a name or index
// whose flag is clear is left out, as InterfaceElements checks.
hal_interface_query eth0_by_name_and_index()
{
    hal_interface_query interface{};
    interface.flags = HAL_INTERFACE_QUERY_NAME | HAL_INTERFACE_QUERY_INDEX;
    strcpy(interface.name, "eth0");
    interface.index = 2;
    return interface;
}

// The text a writer call puts into a memory stream, and its result.
struct written {
    // The result is kept beside the text so that a test can check both, for instance that a
    // refused call also wrote nothing.
    hal_error result;
    std::string text;
};

// Takes any callable that accepts a FILE pointer and returns a hal_error, so that both the helper
// and the plain writer can be run against memory.
template <typename Write>
written capture(Write write)
{
    char* buffer = nullptr;
    size_t size = 0;
    // The stream allocates and grows the buffer itself. The buffer pointer and the size are only
    // brought up to date by a flush or a close, so neither may be read before then.
    FILE* stream = open_memstream(&buffer, &size);
    EXPECT_NE(nullptr, stream);
    const hal_error result = write(stream);
    // Closing comes before the copy below, since it flushes what is still pending and sets the
    // final buffer and size. Reading them earlier could give a short or empty text.
    fclose(stream);
    // The text is built from the pointer and the size and not as a C string, so a stray zero byte
    // in the output would be kept and would fail the comparison instead of hiding what follows it.
    written out{result, std::string(buffer, size)};
    // The buffer of a memory stream belongs to the caller after the close and comes from malloc,
    // hence free. The text was copied out just before.
    free(buffer);
    return out;
}

// A null masks pointer makes the writer fall back to the config masks, a null device gives the
// bare root, and a null interface leaves the interface lines out.
written write_helper(const ruvi_masks* masks, const ruvi_device* device, const hal_interface_query* interface)
{
    return capture([&](FILE* stream) { return ruvi_device_write_file_helper(masks, device, interface, stream); });
}

// The pointer to member names the column to take from the component table: config, all or status.
// One function can thus build the mask array for each of these selections.
std::vector<ruvi_masks> masks_of(ruvi_masks ruvi_component_info::*which)
{
    std::vector<ruvi_masks> masks;
    // The entries are pushed in type order, so an entry's position is its component type, which is
    // how the writer's mask array is indexed.
    for (uint32_t type = 0; type < RUVI_NUM_COMPONENTS; ++type)
        masks.push_back(RUVI_COMPONENT_INFOS[type].*which);
    return masks;
}

// Rows of the case tables print as their names; the tests are numbered, as
// the names are sentences.
using named_cases::PrintTo;

// GoogleTest accepts only letters, digits and underscores in these suffixes, so the row names with
// their blanks and commas cannot serve. The number is the zero-based position in the table;
// inserting a row renumbers those after it.
struct case_number {
    // The call operator is the template, not the struct, so the same case_number() fits each case
    // type used below.
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const
    {
        return "case" + std::to_string(info.index);
    }
};

// --- the exact text -------------------------------------------------------------------------------

enum class selection { none_given, config, all, status, empty };

// A null device and null masks are asked for through with_device and none_given, since a table row
// cannot hold pointers to objects that the test only creates when it runs.
struct golden_case {
    const char* name;
    bool with_device;
    selection masks;
    bool with_interface;
    std::string expected;
};

class GoldenText : public testing::TestWithParam<golden_case> {};

// The studio model is the same for each row and only the arguments to the writer differ. A
// difference in the text therefore comes from the masks, the interface or the missing device.
TEST_P(GoldenText, WritesTheTreeLineByLine)
{
    const golden_case& c = GetParam();
    device_ptr device = studio_device(daemon_limits());
    std::vector<ruvi_masks> masks;
    // With none_given the vector stays empty, and that is what turns into a null pointer further
    // down. The empty selection is different: it passes a full array of zeroed masks.
    switch (c.masks) {
    case selection::none_given:
        break;
    case selection::config:
        masks = masks_of(&ruvi_component_info::config);
        break;
    case selection::all:
        masks = masks_of(&ruvi_component_info::all);
        break;
    case selection::status:
        masks = masks_of(&ruvi_component_info::status);
        break;
    case selection::empty:
        masks.assign(RUVI_NUM_COMPONENTS, ruvi_masks{});
        break;
    }
    const hal_interface_query interface = eth0_by_name_and_index();
    // The test for emptiness looks at the vector's length, not at the masks in it. An array of
    // eight zeroed masks is not empty and is passed on, so the writer does not use its default.
    const written out = write_helper(masks.empty() ? nullptr : masks.data(), c.with_device ? device.get() : nullptr,
                                     c.with_interface ? &interface : nullptr);
    EXPECT_EQ(HAL_ERROR_SUCCESS, out.result);
    EXPECT_EQ(c.expected, out.text);
}

// In the last row an interface is given, but without a device neither its lines nor the version
// and limits are written. The call still succeeds, unlike ruvi_device_write_to_file with a null
// device.
INSTANTIATE_TEST_SUITE_P(
    ModelFile, GoldenText,
    testing::Values(
        golden_case{"config masks by default, with interface", true, selection::none_given, true,
                    studio_file(true, kStudioComponents)},
        golden_case{"config masks given, no interface", true, selection::config, false,
                    studio_file(false, kStudioComponents)},
        // The all masks select status parts and the STATS record too: none
        // of them has an element, so the file is that of the config masks.
        golden_case{"all masks store no status part", true, selection::all, false,
                    studio_file(false, kStudioComponents)},
        golden_case{"status masks select nothing storable", true, selection::status, false,
                    studio_file(false, kEmptyComponents)},
        golden_case{"empty masks leave every component element empty", true, selection::empty, true,
                    studio_file(true, kEmptyComponents)},
        golden_case{"no device writes the root alone", false, selection::config, true, "<ruvi>\n</ruvi>\n"}),
    case_number());

// The plain writer has to give the same text as the helper called with null masks and a null
// interface, so this compares against the same constant as the golden rows.
TEST(ModelFileWrite, WriteToFileUsesConfigMasksAndNoInterface)
{
    device_ptr device = studio_device(daemon_limits());
    const written out = capture([&](FILE* stream) { return ruvi_device_write_to_file(device.get(), stream); });
    EXPECT_EQ(HAL_ERROR_SUCCESS, out.result);
    EXPECT_EQ(studio_file(false, kStudioComponents), out.text);
}

// Single parts selected one by one, and list entries of every shape.
struct part_case {
    const char* name;
    ruvi_component_type_t type;
    // The three values in a row's braces are configs, statuses and fields, in that order. Flag
    // elements are picked by the first and the remaining elements by the third.
    ruvi_masks masks;
    std::string component_text;
};

class PartSelection : public testing::TestWithParam<part_case> {};

// One component gets the row's masks and the others get none, then the lines between that
// component's opening and closing tags are cut out and compared whole. An extra line fails just as
// a missing one does.
TEST_P(PartSelection, WritesOnlyTheSelectedChildren)
{
    const part_case& c = GetParam();
    device_ptr device = studio_device(daemon_limits());
    ruvi_ptp* ptp = ruvi_device_get_ptp(device.get());
    // The studio model gains a third peer without addresses. It shows only in the row that selects
    // the unicast devices, where it follows the two peers of kStudioPeers.
    add_unicast_device(ptp, 5000, 5001, {});
    std::vector<ruvi_masks> masks(RUVI_NUM_COMPONENTS, ruvi_masks{});
    masks[c.type] = c.masks;
    const written out = write_helper(masks.data(), device.get(), nullptr);
    EXPECT_EQ(HAL_ERROR_SUCCESS, out.result);
    // The two leading blanks, the closing bracket and the newline make the search match the
    // component's own line. An element such as dns_server cannot be taken for the start of dns.
    const std::string open = std::string("  <") + ruvi_component_type_to_lower_string(c.type) + ">\n";
    const std::string close = std::string("  </") + ruvi_component_type_to_lower_string(c.type) + ">\n";
    const size_t start = out.text.find(open);
    const size_t end = out.text.find(close);
    // These checks stop the test before the positions are used, because a position of npos would
    // make the arithmetic and the substr call below meaningless.
    ASSERT_NE(std::string::npos, start);
    ASSERT_NE(std::string::npos, end);
    // The cut starts after the opening line. For base that line has 9 characters, so with nothing
    // selected the closing tag begins at start + 9, the length comes to 0 and the text is empty.
    EXPECT_EQ(c.component_text, out.text.substr(start + open.size(), end - start - open.size()));
}

// Several rows select more than they expect back. The utils row sets each bit of the fields word
// and still gets only the telnet line, since the other utils elements come from flags that its
// configs word leaves out.
INSTANTIATE_TEST_SUITE_P(
    ModelFile, PartSelection,
    testing::Values(
        part_case{"BASE secondary DNS server is field 8", RUVI_COMPONENT_TYPE_BASE,
                  {0, 0, RUVI_BASE_FIELD_SECONDARY_DNS_SERVER},
                  "    <secondary_dns_server>192.168.1.2</secondary_dns_server>\n"},
        part_case{"BASE instance id and link state have no element", RUVI_COMPONENT_TYPE_BASE,
                  {0, 0, RUVI_BASE_FIELD_INSTANCE_ID | RUVI_BASE_FIELD_VODUZO_STATE}, ""},
        part_case{"PTP flag bit 4 is the delay request flag", RUVI_COMPONENT_TYPE_PTP,
                  {RUVI_PTP_CONFIG_UNICAST_DELAY_REQUESTS_ENABLED, 0, 0},
                  "    <unicast_delay_requests_enabled>false</unicast_delay_requests_enabled>\n"},
        part_case{"PTP peer without address has no address element", RUVI_COMPONENT_TYPE_PTP,
                  {0, 0, RUVI_PTP_FIELD_UNICAST_DEVICES},
                  "    <unicast_devices>\n"
                  + std::string(kStudioPeers) +
                  "      <device>\n"
                  "        <event_port>5000</event_port>\n"
                  "        <general_port>5001</general_port>\n"
                  "      </device>\n"
                  "    </unicast_devices>\n"},
        part_case{"PTP status fields are never written", RUVI_COMPONENT_TYPE_PTP,
                  {0, 0xffff, static_cast<uint16_t>(0xffff & ~RUVI_PTP_FIELD_UNICAST_DEVICES)}, ""},
        part_case{"DHCP daemon status is never written", RUVI_COMPONENT_TYPE_DHCP,
                  {0, 0, RUVI_DHCP_FIELD_LOCAL_PORT | RUVI_DHCP_FIELD_DAEMON_STATUS},
                  "    <local_port>647</local_port>\n"},
        part_case{"DNS redundancy mode and server statuses are never written", RUVI_COMPONENT_TYPE_DNS,
                  {RUVI_DNS_CONFIG_REDUNDANT, 0,
                   RUVI_DNS_FIELD_REDUNDANCY_MODE | RUVI_DNS_FIELD_NAMED_STATUS | RUVI_DNS_FIELD_DNSEXTD_STATUS |
                       RUVI_DNS_FIELD_PARENT_ADDRESS},
                  "    <redundant>false</redundant>\n"
                  "    <parent_address>192.168.0.1</parent_address>\n"},
        part_case{"CARP master flag is never written", RUVI_COMPONENT_TYPE_CARP,
                  {0, RUVI_CARP_STATUS_MASTER, RUVI_CARP_FIELD_ADVERTISEMENT_SKEW | RUVI_CARP_FIELD_DAEMON_STATUS},
                  "    <advertisement_skew>20</advertisement_skew>\n"},
        part_case{"UTILS telnet flag alone", RUVI_COMPONENT_TYPE_UTILS, {RUVI_UTILS_CONFIG_TELNET_ENABLED, 0, 0xffff},
                  "    <telnet_enabled>false</telnet_enabled>\n"}),
    case_number());

// A selected list without entries must appear as an opening and a closing line. The model comes
// straight from make_device, so neither list has been filled.
TEST(ModelFileWrite, EmptyListsAreWrittenAsEmptyElements)
{
    device_ptr device = make_device(daemon_limits());
    std::vector<ruvi_masks> masks(RUVI_NUM_COMPONENTS, ruvi_masks{});
    masks[RUVI_COMPONENT_TYPE_PTP].fields = RUVI_PTP_FIELD_UNICAST_DEVICES;
    masks[RUVI_COMPONENT_TYPE_DNS].fields = RUVI_DNS_FIELD_SUBDOMAINS;
    const written out = write_helper(masks.data(), device.get(), nullptr);
    // The search text includes the component's own tags, which shows that the list is its only
    // child and that no entry was written.
    EXPECT_NE(std::string::npos, out.text.find("  <ptp>\n"
                                               "    <unicast_devices>\n"
                                               "    </unicast_devices>\n"
                                               "  </ptp>\n"));
    EXPECT_NE(std::string::npos, out.text.find("  <dns>\n"
                                               "    <subdomains>\n"
                                               "    </subdomains>\n"
                                               "  </dns>\n"));
}

// --- texts and interface --------------------------------------------------------------------------

struct text_case {
    const char* name;
    const char* text;
    const char* written;
};

// The rows give the raw text and the form it must take in the file. This side looks only at the
// writer; TextRoundTrip checks that such texts also survive reading.
class TextEscaping : public testing::TestWithParam<text_case> {};

TEST_P(TextEscaping, SpecialCharactersBecomeEntities)
{
    const text_case& c = GetParam();
    device_ptr device = make_device(daemon_limits());
    // The bounded copy cuts a text that is too long for the host name, so a new row has to fit
    // within RUVI_HOST_NAME_SIZE - 1 characters or its expected text will not match.
    snprintf(ruvi_device_get_base(device.get())->host_name, RUVI_HOST_NAME_SIZE, "%s", c.text);
    const std::vector<ruvi_masks> masks = only_fields(RUVI_COMPONENT_TYPE_BASE, RUVI_BASE_FIELD_HOST_NAME);
    const written out = write_helper(masks.data(), device.get(), nullptr);
    // Both tags are part of the search, so the whole value is compared and not just a piece of it.
    // For the empty row it means the tags stand next to each other on one line.
    EXPECT_NE(std::string::npos, out.text.find(std::string("    <host_name>") + c.written + "</host_name>\n"))
        << out.text;
}

// An ampersand is escaped without looking at what follows it. The five characters of an entity for
// an ampersand therefore grow to nine, and reading turns them back into the original five.
INSTANTIATE_TEST_SUITE_P(
    ModelFile, TextEscaping,
    testing::Values(text_case{"ampersand", "a&b", "a&amp;b"}, text_case{"angle brackets", "<x>", "&lt;x&gt;"},
                    text_case{"quotes", "\"q\" 'a'", "&quot;q&quot; &apos;a&apos;"},
                    text_case{"an entity is not kept as one", "&amp;", "&amp;amp;"},
                    text_case{"CDATA end", "]]>", "]]&gt;"}, text_case{"empty", "", ""}),
    case_number());

// The name and index are filled in even where the flags do not select them, so a writer that
// looked at the contents instead of the flags would add a line too many.
struct interface_case {
    const char* name;
    uint32_t flags;
    const char* interface_name;
    uint32_t index;
    std::string lines;
};

class InterfaceElements : public testing::TestWithParam<interface_case> {};

// With no component part selected, the interface lines are the only thing that varies. The whole
// file is compared, which also fixes their place between the version and the limits.
TEST_P(InterfaceElements, FollowTheRecordFlags)
{
    const interface_case& c = GetParam();
    device_ptr device = make_device(daemon_limits());
    hal_interface_query interface{};
    interface.flags = c.flags;
    snprintf(interface.name, sizeof(interface.name), "%s", c.interface_name);
    interface.index = c.index;
    const std::vector<ruvi_masks> masks(RUVI_NUM_COMPONENTS, ruvi_masks{});
    const written out = write_helper(masks.data(), device.get(), &interface);
    EXPECT_EQ(std::string(kStudioHead) + c.lines + kStudioLimits + kEmptyComponents + kRootEnd, out.text);
}

// The largest 32-bit index, 4294967295, has to be printed as unsigned; as a signed number it would
// read -1. The long name has 26 + 26 + 10 + 3 = 65 characters, and the expected line keeps the
// first 62, without the closing KLM.
INSTANTIATE_TEST_SUITE_P(
    ModelFile, InterfaceElements,
    testing::Values(
        interface_case{"no flags", 0, "eth0", 2, ""},
        interface_case{"index only", HAL_INTERFACE_QUERY_INDEX, "eth0", 4294967295u,
                       "  <interface_index>4294967295</interface_index>\n"},
        interface_case{"name only", HAL_INTERFACE_QUERY_NAME, "eth1", 3, "  <interface_name>eth1</interface_name>\n"},
        interface_case{"name cut to 62 characters", HAL_INTERFACE_QUERY_NAME,
                       "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijKLM", 0,
                       "  <interface_name>"
                       "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghij"
                       "</interface_name>\n"}),
    case_number());

// A text member that lost its terminator is written up to its size, never past it.
TEST(ModelFileWrite, UnterminatedTextStopsAtTheMemberEnd)
{
    device_ptr device = make_device(daemon_limits());
    ruvi_dns* dns = ruvi_device_get_dns(device.get());
    // The entry has to exist before its name is overwritten below, and as the first one added it
    // sits at index 0.
    add_subdomain(dns, "x", "y", "10.0.0.1");
    // The fill covers the member's last byte too, so no terminator is left in it and an unbounded
    // read would run on into the memory behind it.
    memset(dns->subdomains[0].nameserver_name, 'n', sizeof(dns->subdomains[0].nameserver_name));
    const std::vector<ruvi_masks> masks = only_fields(RUVI_COMPONENT_TYPE_DNS, RUVI_DNS_FIELD_SUBDOMAINS);
    const written out = write_helper(masks.data(), device.get(), nullptr);
    // One letter fewer than the member's size is expected, so the last byte is treated as the
    // terminator's place even though it holds a letter. The closing tag right after the letters
    // shows that nothing further was read.
    EXPECT_NE(std::string::npos,
              out.text.find("        <nameserver_name>" + std::string(RUVI_NAMESERVER_NAME_SIZE - 1, 'n') +
                            "</nameserver_name>\n"));
}

// --- stream failures --------------------------------------------------------------------------------

struct stream_case {
    const char* name;
    const char* path;
    // The e in the modes is the C library's close-on-exec flag and has no effect on reading or
    // writing.
    const char* mode;
    hal_error expected;
};

class StreamFailure : public testing::TestWithParam<stream_case> {};

// The result is checked before the stream is closed. A writer that left its flush to the caller's
// fclose would report success for the full disk and fail here.
TEST_P(StreamFailure, IsReportedNotSwallowed)
{
    const stream_case& c = GetParam();
    device_ptr device = studio_device(daemon_limits());
    FILE* stream = fopen(c.path, c.mode);
    // The test ends here if the path cannot be opened, since a null stream would be refused as a
    // bad argument and say nothing about stream failures.
    ASSERT_NE(nullptr, stream) << c.path;
    EXPECT_EQ(c.expected, ruvi_device_write_to_file(device.get(), stream));
    fclose(stream);
}

INSTANTIATE_TEST_SUITE_P(
    ModelFile, StreamFailure,
    testing::Values(
        // The text fits the buffer, so the full disk shows only at the flush.
        stream_case{"full disk", "/dev/full", "we", HAL_ERROR_SYSTEM},
        stream_case{"stream open for reading only", "/dev/null", "re", HAL_ERROR_BADF}),
    case_number());

// A missing stream is refused by both functions. A missing device is refused only by
// ruvi_device_write_to_file, as the helper accepts it and writes the bare root.
TEST(ModelFileWrite, ArgumentsAreChecked)
{
    device_ptr device = make_device(daemon_limits());
    std::vector<ruvi_masks> masks = masks_of(&ruvi_component_info::config);
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvi_device_write_file_helper(masks.data(), device.get(), nullptr, nullptr));
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvi_device_write_to_file(device.get(), nullptr));
    const written out = capture([](FILE* stream) { return ruvi_device_write_to_file(nullptr, stream); });
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, out.result);
    // The refusal has to come before the first byte is written, so that a bad call does not leave
    // the start of a file behind.
    EXPECT_EQ("", out.text);
}

// --- whole models read back -------------------------------------------------------------------------

// What a model read back from its file must equal: the original's config
// parts and nothing else.
device_ptr config_parts_of(const ruvi_device* original)
{
    // The copy gets the original's limits because expect_same_model compares them, and because the
    // lists copied below need the same room. Status parts keep the values make_device gave them,
    // which is what a model read from a file should show.
    device_ptr expected = make_device(*ruvi_device_get_limits(original));
    for (uint32_t type = 0; type < RUVI_NUM_COMPONENTS; ++type)
        ruvi_component_ptr_copy_fields(type, ruvi_device_get_component_slot(expected.get(), type),
                                       ruvi_device_get_component_slot(original, type),
                                       ruvi_device_get_limits(expected.get()), &RUVI_COMPONENT_INFOS[type].config);
    return expected;
}

// The device is owned here, so it lives as long as the result does. The masks tell which parts the
// reader found in the file, and the interface holds what it read of the interface lines.
struct read_back {
    hal_error result;
    device_ptr device;
    std::vector<ruvi_masks> masks;
    hal_interface_query interface;
};

read_back write_and_read(const ruvi_device* device, const hal_interface_query* interface)
{
    // The mask array gets its full length up front, because the reader is handed only a bare
    // pointer and has one entry per component to fill.
    read_back back{HAL_ERROR_SUCCESS, nullptr, std::vector<ruvi_masks>(RUVI_NUM_COMPONENTS, ruvi_masks{}), {}};
    // The file is opened for both writing and reading and is removed when it is closed, so nothing
    // is left behind for the next test.
    FILE* stream = tmpfile();
    EXPECT_NE(nullptr, stream);
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvi_device_write_file_helper(nullptr, device, interface, stream));
    // Going back to the start is needed to read from the first byte. It also flushes the written
    // text, and C requires such a step between writing and reading on one stream.
    rewind(stream);
    // It starts as null, so if the reader fails without setting it, the result holds no device.
    // Callers check the result before they touch the device.
    ruvi_device* read = nullptr;
    back.result = ruvi_device_new_from_file_helper(stream, back.masks.data(), &back.interface, &read);
    back.device.reset(read);
    fclose(stream);
    return back;
}

// The limits are compared as raw bytes over the whole record, including fields the file does not
// store. Models for these tests are therefore made with stored_limits, which leaves those fields
// at 0.
void expect_same_model(const ruvi_device* expected, const ruvi_device* actual)
{
    EXPECT_EQ(0, memcmp(ruvi_device_get_limits(expected), ruvi_device_get_limits(actual), sizeof(ruvi_limits)));
    for (uint32_t type = 0; type < RUVI_NUM_COMPONENTS; ++type)
        EXPECT_EQ(1, ruvi_component_ptr_equals(type, ruvi_device_get_component_slot(expected, type),
                                               ruvi_device_get_component_slot(actual, type)))
            << ruvi_component_type_to_string(type);
}

// The limits a model file keeps: the other fields of the record read back as 0.
ruvi_limits stored_limits(uint16_t devices, uint16_t addresses, uint16_t subdomains)
{
    // Zeroing the record first is what makes the comparison of limits work, since the reader
    // leaves 0 in the fields that have no element. The count of 8 is the same one that
    // kStudioLimits shows.
    ruvi_limits limits{};
    limits.num_components = 8;
    limits.max_ptp_unicast_devices = devices;
    limits.max_ptp_unicast_device_addresses = addresses;
    limits.max_dns_subdomains = subdomains;
    return limits;
}

// Besides the values, the masks that come back are checked. They must name exactly the config
// parts, so a part that was written but not recognized on reading shows up even if its value is a
// default.
TEST(ModelFileRoundTrip, StudioModelReadsBackAsWritten)
{
    device_ptr device = studio_device(stored_limits(102, 3, 40));
    const hal_interface_query interface = eth0_by_name_and_index();
    const read_back back = write_and_read(device.get(), &interface);
    ASSERT_EQ(HAL_ERROR_SUCCESS, back.result);
    // The expected model is a temporary that lives until the end of this statement, so the pointer
    // taken from it stays valid for the whole comparison.
    expect_same_model(config_parts_of(device.get()).get(), back.device.get());
    for (uint32_t type = 0; type < RUVI_NUM_COMPONENTS; ++type) {
        EXPECT_EQ(RUVI_COMPONENT_INFOS[type].config.configs, back.masks[type].configs) << type;
        EXPECT_EQ(0, back.masks[type].statuses) << type;
        EXPECT_EQ(RUVI_COMPONENT_INFOS[type].config.fields, back.masks[type].fields) << type;
    }
    EXPECT_EQ(HAL_INTERFACE_QUERY_NAME | HAL_INTERFACE_QUERY_INDEX, back.interface.flags);
    EXPECT_STREQ("eth0", back.interface.name);
    EXPECT_EQ(2u, back.interface.index);
}

// The lists are filled to their limits: two studio peers and two more make 4, and two subdomains
// and one more make 3. A reader that stopped one entry early or counted one too many would fail
// here.
TEST(ModelFileRoundTrip, FullListsAndExtremeValuesReadBack)
{
    device_ptr device = studio_device(stored_limits(4, 3, 3));
    ruvi_ptp* ptp = ruvi_device_get_ptp(device.get());
    // This sets the low seven bits, and the ptp element has seven flag lines. In the studio text
    // four of them are false.
    ptp->config_flags = 0x7f;
    add_unicast_device(ptp, 65535, 1, {"255.255.255.255", "1.0.0.0", "0.0.0.1"});
    add_unicast_device(ptp, 2, 65534, {"224.0.1.129", "10.0.0.9"});
    ruvi_dns* dns = ruvi_device_get_dns(device.get());
    dns->config_flags = RUVI_DNS_CONFIG_ENABLED | RUVI_DNS_CONFIG_REDUNDANT;
    add_subdomain(dns, std::string(255, 'd').c_str(), std::string(31, 'n').c_str(), "255.255.255.255");
    ruvi_dhcp* dhcp = ruvi_device_get_dhcp(device.get());
    dhcp->redundancy_mode = RUVI_REDUNDANCY_MODE_SLAVE;
    dhcp->local_port = 65535;
    ruvi_carp* carp = ruvi_device_get_carp(device.get());
    carp->advertisement_base = 255;
    // Zero is a value to be stored like others here, paired with 255 in the base, so leaving out a
    // zero field would have to be noticed through the comparison below.
    carp->advertisement_skew = 0;
    carp->virtual_host_id = 65535;
    ruvi_base* base = ruvi_device_get_base(device.get());
    snprintf(base->host_name, sizeof(base->host_name), "%s", std::string(31, 'h').c_str());
    snprintf(base->dns_domain_name, sizeof(base->dns_domain_name), "%s", std::string(255, 'x').c_str());
    const read_back back = write_and_read(device.get(), nullptr);
    ASSERT_EQ(HAL_ERROR_SUCCESS, back.result);
    expect_same_model(config_parts_of(device.get()).get(), back.device.get());
    // No interface was passed to the writer, so the file has no interface lines and the reader
    // must leave the flags at 0.
    EXPECT_EQ(0u, back.interface.flags);
}

// Every stored text goes through the same writer and reader; these are the
// characters XML treats specially, white space a parser may drop, and bytes
// beyond ASCII.
class TextRoundTrip : public testing::TestWithParam<text_case> {};

// The same text goes into each stored text member and the interface name, then one trip through
// the file checks them together. The rows leave the written form null, because this test never
// looks at it.
TEST_P(TextRoundTrip, EveryTextFieldReadsBackUnchanged)
{
    const text_case& c = GetParam();
    device_ptr device = studio_device(stored_limits(3, 2, 3));
    ruvi_base* base = ruvi_device_get_base(device.get());
    snprintf(base->host_name, sizeof(base->host_name), "%s", c.text);
    snprintf(base->dns_domain_name, sizeof(base->dns_domain_name), "%s", c.text);
    ruvi_dns* dns = ruvi_device_get_dns(device.get());
    snprintf(dns->domain_name, sizeof(dns->domain_name), "%s", c.text);
    snprintf(dns->subdomain_root, sizeof(dns->subdomain_root), "%s", c.text);
    // The studio model already has two subdomains, so this one becomes the third and is found at
    // index 2 after reading.
    add_subdomain(dns, c.text, c.text, "10.1.1.1");
    hal_interface_query interface{};
    interface.flags = HAL_INTERFACE_QUERY_NAME;
    snprintf(interface.name, sizeof(interface.name), "%s", c.text);

    const read_back back = write_and_read(device.get(), &interface);
    ASSERT_EQ(HAL_ERROR_SUCCESS, back.result);
    const ruvi_base* read_base = ruvi_device_get_base(back.device.get());
    const ruvi_dns* read_dns = ruvi_device_get_dns(back.device.get());
    // The host name is compared with what the original holds and not with the row's text, since
    // the copy above may have cut it: the markup row has 34 characters. The nameserver name below
    // is handled the same way for the same reason.
    EXPECT_STREQ(base->host_name, read_base->host_name);
    EXPECT_STREQ(c.text, read_base->dns_domain_name);
    EXPECT_STREQ(c.text, read_dns->domain_name);
    EXPECT_STREQ(c.text, read_dns->subdomain_root);
    // The count has to be right before index 2 is read below, so a mismatch ends the test here.
    ASSERT_EQ(3, read_dns->num_subdomains);
    EXPECT_STREQ(c.text, read_dns->subdomains[2].name);
    EXPECT_STREQ(dns->subdomains[2].nameserver_name, read_dns->subdomains[2].nameserver_name);
    EXPECT_STREQ(c.text, back.interface.name);
    expect_same_model(config_parts_of(device.get()).get(), back.device.get());
}

// In the line break row the carriage returns are the hard part: an XML parser turns a literal one
// into a newline, so they survive only if written as character references. The single blank checks
// that a value made only of white space is not dropped.
INSTANTIATE_TEST_SUITE_P(
    ModelFile, TextRoundTrip,
    testing::Values(text_case{"all five special characters", "&<>\"'", nullptr},
                    text_case{"host name with ampersand", "studio&live", nullptr},
                    text_case{"entity text", "&amp;&lt;&#38;", nullptr},
                    text_case{"markup look-alike", "<b>bold</b><!-- c --><![CDATA[x]]>", nullptr},
                    text_case{"surrounding blanks", "  padded  ", nullptr},
                    text_case{"a single blank", " ", nullptr},
                    text_case{"line breaks", "one\ntwo\r\nthree\rfour", nullptr},
                    text_case{"tab", "a\tb", nullptr},
                    text_case{"UTF-8", "Ger\xc3\xa4t-\xe2\x82\xac", nullptr},
                    text_case{"empty", "", nullptr}),
    case_number());

}  // namespace
