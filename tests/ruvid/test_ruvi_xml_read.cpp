// Reading the model file: which files fail and with what, how each element's
// text becomes a value and a mask bit, the PTP peer and DNS subdomain lists,
// limits that would size too large a device, and the interface record.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ruvi_device.h"
#include "ruvi_xml.h"
#include "test_ruvi_support.h"

namespace ruvi_xml_read_test {

using namespace ruvi_test;

namespace {

// The values are text rather than numbers so that cases can put in what a limit can't hold, such
// as -1, 65536 or a nested element. They are inserted unescaped. The expression begins with a
// std::string because two char pointers can't be joined with +.
std::string limits_text(const char* components, const char* devices, const char* addresses, const char* subdomains)
{
    return std::string("  <limits>\n") + "    <num_components>" + components + "</num_components>\n" +
           "    <max_ptp_unicast_devices>" + devices + "</max_ptp_unicast_devices>\n" +
           "    <max_ptp_unicast_device_addresses>" + addresses + "</max_ptp_unicast_device_addresses>\n" +
           "    <max_dns_subdomains>" + subdomains + "</max_dns_subdomains>\n" + "  </limits>\n";
}

const std::string kDaemonLimits = limits_text("8", "102", "3", "40");

// Builds a whole model: version 1, then the limits, then the body as further children of the root.
// Cases that need a damaged version or no limits write their own root instead.
std::string model(const std::string& body, const std::string& limits = kDaemonLimits)
{
    return "<ruvi>\n  <version>1</version>\n" + limits + body + "</ruvi>\n";
}

// Holds what one read hands back. The device is owned here and stays null after a failed read, so
// tests assert the result before they use it. masks has one entry per component type, indexed by
// that type.
struct loaded {
    hal_error result;
    device_ptr device;
    std::vector<ruvi_masks> masks;
    hal_interface_query interface;
};

// Reads text through a real file, with the masks and interface record the
// caller starts from.
loaded load(const std::string& text, const hal_interface_query& interface = {},
            const std::vector<ruvi_masks>& masks = std::vector<ruvi_masks>(RUVI_NUM_COMPONENTS, ruvi_masks{}))
{
    // masks and interface are copied in, so the read changes the copies and the caller's starting
    // values stay as they were.
    loaded out{HAL_ERROR_SUCCESS, nullptr, masks, interface};
    FILE* stream = tmpfile();
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and don't
    // compile in a function that returns one.
    EXPECT_NE(nullptr, stream);
    EXPECT_EQ(text.size(), fwrite(text.data(), 1, text.size(), stream));
    // Goes back to the start of the text. Changing a stream from writing to reading also needs
    // such a repositioning step in between.
    rewind(stream);
    ruvi_device* device = nullptr;
    out.result = ruvi_device_new_from_file_helper(stream, out.masks.data(), &out.interface, &device);
    // A failed read doesn't write the pointer, so the null it was given above is what ends up
    // here.
    out.device.reset(device);
    fclose(stream);
    return out;
}

// Comparing text instead of the structs lets a failed test show the three masks in hex. The buffer
// has room to spare: three eight-digit values would take 36 characters.
std::string masks_text(const ruvi_masks& masks)
{
    char text[64];
    snprintf(text, sizeof(text), "{0x%04x, 0x%04x, 0x%04x}", masks.configs, masks.statuses, masks.fields);
    return text;
}

// Takes the address in network byte order, as inet_ntop reads it. INET_ADDRSTRLEN fits the longest
// dotted address with its terminator.
std::string address_text(uint32_t address)
{
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return text;
}

// --- files that do not load -----------------------------------------------------------------------

struct failure_case {
    // Free text with blanks, printed by PrintTo on failure. Googletest allows no blanks in test
    // names, so the suite names its cases by index instead.
    const char* name;
    std::string text;
    hal_error expected;
};

void PrintTo(const failure_case& c, std::ostream* os)
{
    *os << c.name;
}

class LoadResult : public testing::TestWithParam<failure_case> {};

// Runs through ruvi_device_new_from_file, not the helper, and checks two things: the result code
// and whether the caller's pointer was written.
TEST_P(LoadResult, MatchesTheDamage)
{
    const failure_case& c = GetParam();
    FILE* stream = tmpfile();
    ASSERT_NE(nullptr, stream);
    fwrite(c.text.data(), 1, c.text.size(), stream);
    rewind(stream);
    // An address that no device can have, used for comparison and never dereferenced. Starting
    // from it instead of null tells a pointer left alone from one set to null.
    ruvi_device* sentinel = reinterpret_cast<ruvi_device*>(&stream);
    ruvi_device* device = sentinel;
    EXPECT_EQ(c.expected, ruvi_device_new_from_file(stream, &device));
    fclose(stream);
    if (c.expected == HAL_ERROR_SUCCESS) {
        EXPECT_NE(sentinel, device);
        // After success the raw pointer belongs to the caller and has to be deleted by hand.
        ruvi_device_delete(device);
    } else {
        // A failed read must leave the caller's pointer as it was.
        EXPECT_EQ(sentinel, device);
    }
}

// Takes the whole element, so a case can pass one that is empty or holds a child.
std::string with_version(const char* version_element)
{
    return std::string("<ruvi>\n") + version_element + kDaemonLimits + "</ruvi>\n";
}

// The code tells the kind of damage. NOTFOUND means the version or a single limit is absent,
// NODATA that an element stands where text belongs, VERSION a number in range other than 1, and
// INVALIDDATA a number out of range or no limits element at all. 65537 is 0x10001 and would turn
// into 1 if cut to 16 bits, so the range has to be tested before narrowing. In the file cut short,
// version and limits are complete, yet nothing of it is used.
INSTANTIATE_TEST_SUITE_P(
    ModelFile, LoadResult,
    testing::Values(
        failure_case{"valid minimal file", model(""), HAL_ERROR_SUCCESS},
        failure_case{"root name is not checked", "<model><version>1</version>" + kDaemonLimits + "</model>",
                     HAL_ERROR_SUCCESS},
        failure_case{"version with trailing text reads its leading digits", with_version("<version>1.5</version>"),
                     HAL_ERROR_SUCCESS},
        // Text that is not XML holds no version.
        failure_case{"empty file", "", HAL_ERROR_NOTFOUND},
        failure_case{"plain text", "version=1\n", HAL_ERROR_NOTFOUND},
        failure_case{"file cut short by a crash", "<ruvi>\n  <version>1</version>\n" + kDaemonLimits + "  <base>\n",
                     HAL_ERROR_NOTFOUND},
        failure_case{"two root elements", model("") + "<ruvi/>\n", HAL_ERROR_NOTFOUND},
        failure_case{"no version", "<ruvi>\n" + kDaemonLimits + "</ruvi>\n", HAL_ERROR_NOTFOUND},
        failure_case{"version only inside limits",
                     "<ruvi>\n" + limits_text("8", "102", "3", "40<version>1</version>") + "</ruvi>\n",
                     HAL_ERROR_NOTFOUND},
        failure_case{"version 2", with_version("<version>2</version>"), HAL_ERROR_VERSION},
        failure_case{"version 0", with_version("<version>0</version>"), HAL_ERROR_VERSION},
        failure_case{"empty version reads 0", with_version("<version/>"), HAL_ERROR_VERSION},
        failure_case{"non-numeric version reads 0", with_version("<version>one</version>"), HAL_ERROR_VERSION},
        failure_case{"negative version", with_version("<version>-1</version>"), HAL_ERROR_INVALIDDATA},
        failure_case{"version that wraps to 1 in 16 bits", with_version("<version>65537</version>"),
                     HAL_ERROR_INVALIDDATA},
        failure_case{"version holding an element", with_version("<version><v>1</v></version>"), HAL_ERROR_NODATA},
        failure_case{"no limits", "<ruvi><version>1</version><base/></ruvi>", HAL_ERROR_INVALIDDATA},
        failure_case{"limits without max_dns_subdomains",
                     "<ruvi><version>1</version><limits><num_components>8</num_components>"
                     "<max_ptp_unicast_devices>102</max_ptp_unicast_devices>"
                     "<max_ptp_unicast_device_addresses>3</max_ptp_unicast_device_addresses></limits></ruvi>",
                     HAL_ERROR_NOTFOUND},
        failure_case{"limits without num_components",
                     "<ruvi><version>1</version><limits>"
                     "<max_ptp_unicast_devices>102</max_ptp_unicast_devices>"
                     "<max_ptp_unicast_device_addresses>3</max_ptp_unicast_device_addresses>"
                     "<max_dns_subdomains>40</max_dns_subdomains></limits></ruvi>",
                     HAL_ERROR_NOTFOUND},
        failure_case{"negative limit", model("", limits_text("8", "-1", "3", "40")), HAL_ERROR_INVALIDDATA},
        failure_case{"limit above 16 bits", model("", limits_text("8", "102", "65536", "40")), HAL_ERROR_INVALIDDATA},
        failure_case{"limit holding an element", model("", limits_text("8", "102", "3", "<n>40</n>")),
                     HAL_ERROR_NODATA}),
    [](const testing::TestParamInfo<failure_case>& info) { return "case" + std::to_string(info.index); });

TEST(ModelFileRead, UnreadableStreamIsInvalidData)
{
    // On Linux a directory can be opened for reading, but reads from it fail. This gives a read
    // error, which must be kept apart from an empty file, reported as HAL_ERROR_NOTFOUND.
    FILE* stream = fopen("/", "re");
    ASSERT_NE(nullptr, stream);
    ruvi_device* device = nullptr;
    EXPECT_EQ(HAL_ERROR_INVALIDDATA, ruvi_device_new_from_file(stream, &device));
    EXPECT_EQ(nullptr, device);
    fclose(stream);
}

TEST(ModelFileRead, ArgumentsAreChecked)
{
    FILE* stream = tmpfile();
    ASSERT_NE(nullptr, stream);
    ruvi_device* device = nullptr;
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvi_device_new_from_file(nullptr, &device));
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvi_device_new_from_file(stream, nullptr));
    // masks and interface may be null, as a later test shows, so the missing device pointer is
    // what is refused here.
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvi_device_new_from_file_helper(stream, nullptr, nullptr, nullptr));
    fclose(stream);
}

// --- element values and mask bits ------------------------------------------------------------------

struct value_case {
    // component is the XML body, expect writes the values the file should have produced into a
    // cleared device, and masks holds the bits expected for type. The other components are
    // expected to stay cleared with zero masks.
    const char* name;
    ruvi_component_type_t type;
    std::string component;
    std::function<void(ruvi_device*)> expect;
    ruvi_masks masks;
};

void PrintTo(const value_case& c, std::ostream* os)
{
    *os << c.name;
}

class ElementValue : public testing::TestWithParam<value_case> {};

// Builds the expected device and compares whole components rather than single fields, so a value
// read into the wrong place is noticed too, in this component or another.
TEST_P(ElementValue, SetsTheValueAndItsBitOnlyWhenReadable)
{
    const value_case& c = GetParam();
    const loaded out = load(model(c.component));
    // Has to stop here on failure, since the limits are taken from the loaded device next.
    ASSERT_EQ(HAL_ERROR_SUCCESS, out.result);
    // Same limits as the loaded device, so both have equally long peer and subdomain lists to
    // compare.
    device_ptr expected = make_device(*ruvi_device_get_limits(out.device.get()));
    c.expect(expected.get());
    for (uint32_t type = 0; type < RUVI_NUM_COMPONENTS; ++type) {
        EXPECT_EQ(1, ruvi_component_ptr_equals(type, ruvi_device_get_component_slot(expected.get(), type),
                                               ruvi_device_get_component_slot(out.device.get(), type)))
            << ruvi_component_type_to_string(type);
        EXPECT_EQ(masks_text(type == c.type ? c.masks : ruvi_masks{}), masks_text(out.masks[type]))
            << ruvi_component_type_to_string(type);
    }
}

// Leaves the expected device cleared. It also fits cases where an element was read but gave 0 or
// false: there the value tells nothing, and the mask bit alone marks the element as present.
void nothing(ruvi_device*) {}

// A configuration bit in masks means that the flag was readable, not that it is on: TRUE in
// capitals and an empty element give false with the bit set, a nested element gives no bit. Bad
// addresses, unlike bad flags, are treated as absent. dns_server is a second name for the primary
// server and wins over primary_dns_server even if that one follows it, unless its own text is
// unreadable. Of two equal elements the first counts.
INSTANTIATE_TEST_SUITE_P(
    ModelFileBase, ElementValue,
    testing::Values(
        value_case{"flag true", RUVI_COMPONENT_TYPE_BASE,
                   "<base><remote_access_enabled>true</remote_access_enabled></base>",
                   [](ruvi_device* d) {
                       ruvi_device_get_base(d)->config_flags = RUVI_BASE_CONFIG_REMOTE_ACCESS_ENABLED;
                   },
                   {RUVI_BASE_CONFIG_REMOTE_ACCESS_ENABLED, 0, 0}},
        value_case{"flag in capitals is false but present", RUVI_COMPONENT_TYPE_BASE,
                   "<base><remote_access_enabled>TRUE</remote_access_enabled></base>", nothing,
                   {RUVI_BASE_CONFIG_REMOTE_ACCESS_ENABLED, 0, 0}},
        value_case{"empty flag is false but present", RUVI_COMPONENT_TYPE_BASE,
                   "<base><remote_access_enabled/></base>", nothing, {RUVI_BASE_CONFIG_REMOTE_ACCESS_ENABLED, 0, 0}},
        value_case{"flag holding an element is unreadable", RUVI_COMPONENT_TYPE_BASE,
                   "<base><remote_access_enabled><v>true</v></remote_access_enabled></base>", nothing, {0, 0, 0}},
        value_case{"host name cut to 31 characters", RUVI_COMPONENT_TYPE_BASE,
                   "<base><host_name>abcdefghijklmnopqrstuvwxyz0123456789ABCD</host_name></base>",
                   [](ruvi_device* d) {
                       // 26 letters and 5 digits are the 31 characters that are kept. A longer
                       // name is cut, not refused, and its field bit is still set.
                       strcpy(ruvi_device_get_base(d)->host_name, "abcdefghijklmnopqrstuvwxyz01234");
                   },
                   {0, 0, RUVI_BASE_FIELD_HOST_NAME}},
        value_case{"entities and CDATA resolve", RUVI_COMPONENT_TYPE_BASE,
                   "<base><host_name>a&amp;b&lt;c&#62;</host_name>"
                   "<dns_domain_name><![CDATA[x<y&z]]></dns_domain_name></base>",
                   [](ruvi_device* d) {
                       // Character reference 62 is the greater-than sign. Inside CDATA the text is
                       // taken as it stands, so its ampersand isn't the start of an entity.
                       strcpy(ruvi_device_get_base(d)->host_name, "a&b<c>");
                       strcpy(ruvi_device_get_base(d)->dns_domain_name, "x<y&z");
                   },
                   {0, 0, RUVI_BASE_FIELD_HOST_NAME | RUVI_BASE_FIELD_DNS_DOMAIN_NAME}},
        value_case{"addresses", RUVI_COMPONENT_TYPE_BASE,
                   "<base><ipv4_address>10.1.2.3</ipv4_address><netmask>255.255.0.0</netmask>"
                   "<secondary_dns_server>10.1.0.54</secondary_dns_server><gateway>10.1.0.1</gateway></base>",
                   [](ruvi_device* d) {
                       // The primary server isn't in this file, so its value and its bit both stay
                       // clear while the four others are set.
                       ruvi_base* base = ruvi_device_get_base(d);
                       base->address = sockaddr_of("10.1.2.3");
                       base->netmask = sockaddr_of("255.255.0.0");
                       base->secondary_dns_server = sockaddr_of("10.1.0.54");
                       base->gateway = sockaddr_of("10.1.0.1");
                   },
                   {0, 0,
                    RUVI_BASE_FIELD_ADDRESS | RUVI_BASE_FIELD_NETMASK | RUVI_BASE_FIELD_SECONDARY_DNS_SERVER |
                        RUVI_BASE_FIELD_GATEWAY}},
        value_case{"unparsable addresses are absent", RUVI_COMPONENT_TYPE_BASE,
                   "<base><ipv4_address>10.1.2.256</ipv4_address><netmask>255.255.0</netmask>"
                   "<gateway></gateway><primary_dns_server>host</primary_dns_server></base>",
                   nothing, {0, 0, 0}},
        value_case{"older dns_server name sets the primary server", RUVI_COMPONENT_TYPE_BASE,
                   "<base><dns_server>10.0.0.53</dns_server></base>",
                   [](ruvi_device* d) { ruvi_device_get_base(d)->primary_dns_server = sockaddr_of("10.0.0.53"); },
                   {0, 0, RUVI_BASE_FIELD_PRIMARY_DNS_SERVER}},
        value_case{"dns_server wins over primary_dns_server wherever it stands", RUVI_COMPONENT_TYPE_BASE,
                   "<base><dns_server>10.0.0.53</dns_server><primary_dns_server>10.0.0.1</primary_dns_server></base>",
                   [](ruvi_device* d) { ruvi_device_get_base(d)->primary_dns_server = sockaddr_of("10.0.0.53"); },
                   {0, 0, RUVI_BASE_FIELD_PRIMARY_DNS_SERVER}},
        value_case{"unreadable dns_server keeps primary_dns_server", RUVI_COMPONENT_TYPE_BASE,
                   "<base><primary_dns_server>10.0.0.1</primary_dns_server><dns_server>x</dns_server></base>",
                   [](ruvi_device* d) { ruvi_device_get_base(d)->primary_dns_server = sockaddr_of("10.0.0.1"); },
                   {0, 0, RUVI_BASE_FIELD_PRIMARY_DNS_SERVER}},
        value_case{"first of two equal elements counts, unknown ones are ignored", RUVI_COMPONENT_TYPE_BASE,
                   "<base><colour>red</colour><host_name>one</host_name><host_name>two</host_name>"
                   "<instance_id>5</instance_id><voduzo_state>7</voduzo_state></base>",
                   [](ruvi_device* d) { strcpy(ruvi_device_get_base(d)->host_name, "one"); },
                   {0, 0, RUVI_BASE_FIELD_HOST_NAME}}),
    [](const testing::TestParamInfo<value_case>& info) { return "case" + std::to_string(info.index); });

// Seven PTP flags are present and give 0x007f, while four of them are true and give 0x0055.
// Numbers may start with a blank and a plus sign and end at the first non-digit, so +647abc is
// 647, and text without digits is 0 but still marked present. Out of range is different: -1 and
// 65536 are treated as absent, not clipped. Status elements, the STATS component and components
// nested under another parent are ignored.
INSTANTIATE_TEST_SUITE_P(
    ModelFileComponents, ElementValue,
    testing::Values(
        value_case{"PTP flags map to their bits", RUVI_COMPONENT_TYPE_PTP,
                   "<ptp><enabled>true</enabled><preferred>false</preferred>"
                   "<ext_word_clock_enabled>true</ext_word_clock_enabled><redundant>false</redundant>"
                   "<multicast_port_enabled>true</multicast_port_enabled>"
                   "<unicast_delay_requests_enabled>true</unicast_delay_requests_enabled>"
                   "<unicast_port_enabled>false</unicast_port_enabled></ptp>",
                   [](ruvi_device* d) { ruvi_device_get_ptp(d)->config_flags = 0x0055; }, {0x007f, 0, 0}},
        value_case{"PTP status elements are not read", RUVI_COMPONENT_TYPE_PTP,
                   "<ptp><daemon_status>1</daemon_status><servo_state>3</servo_state></ptp>", nothing, {0, 0, 0}},
        value_case{"DHCP mode in mixed case", RUVI_COMPONENT_TYPE_DHCP,
                   "<dhcp><enabled>true</enabled><redundancy_mode>mAsTeR</redundancy_mode></dhcp>",
                   [](ruvi_device* d) {
                       ruvi_device_get_dhcp(d)->config_flags = RUVI_DHCP_CONFIG_ENABLED;
                       // Mode names are matched without regard to case. NONE has the same value as
                       // a cleared record, so in its row the field bit alone shows that it was
                       // read.
                       ruvi_device_get_dhcp(d)->redundancy_mode = RUVI_REDUNDANCY_MODE_MASTER;
                   },
                   {RUVI_DHCP_CONFIG_ENABLED, 0, RUVI_DHCP_FIELD_REDUNDANCY_MODE}},
        value_case{"DHCP unknown mode is absent", RUVI_COMPONENT_TYPE_DHCP,
                   "<dhcp><redundancy_mode>BACKUP</redundancy_mode></dhcp>", nothing, {0, 0, 0}},
        value_case{"DHCP mode NONE is present", RUVI_COMPONENT_TYPE_DHCP,
                   "<dhcp><redundancy_mode>none</redundancy_mode></dhcp>", nothing,
                   {0, 0, RUVI_DHCP_FIELD_REDUNDANCY_MODE}},
        value_case{"DHCP port reads its leading digits", RUVI_COMPONENT_TYPE_DHCP,
                   "<dhcp><local_port> +647abc</local_port></dhcp>",
                   [](ruvi_device* d) { ruvi_device_get_dhcp(d)->local_port = 647; },
                   {0, 0, RUVI_DHCP_FIELD_LOCAL_PORT}},
        value_case{"DHCP port without digits reads 0", RUVI_COMPONENT_TYPE_DHCP,
                   "<dhcp><local_port>port</local_port></dhcp>", nothing, {0, 0, RUVI_DHCP_FIELD_LOCAL_PORT}},
        value_case{"DHCP negative port is absent", RUVI_COMPONENT_TYPE_DHCP,
                   "<dhcp><local_port>-1</local_port></dhcp>", nothing, {0, 0, 0}},
        value_case{"DHCP port above 65535 is absent", RUVI_COMPONENT_TYPE_DHCP,
                   "<dhcp><local_port>65536</local_port></dhcp>", nothing, {0, 0, 0}},
        value_case{"DHCP addresses are fields 2 to 8", RUVI_COMPONENT_TYPE_DHCP,
                   "<dhcp><range_end>10.0.0.200</range_end><range_start>10.0.0.100</range_start>"
                   "<gateway>10.0.0.1</gateway><dns_server>10.0.0.53</dns_server><netmask>255.255.255.0</netmask>"
                   "<subnet>10.0.0.0</subnet><peer_address>10.0.0.3</peer_address></dhcp>",
                   [](ruvi_device* d) {
                       // The file lists these in another order than the field bits, which must not
                       // matter. Seven addresses fill bits 2 to 8, which is 0x01fc.
                       ruvi_dhcp* dhcp = ruvi_device_get_dhcp(d);
                       dhcp->peer_address = ip("10.0.0.3");
                       dhcp->subnet = ip("10.0.0.0");
                       dhcp->netmask = ip("255.255.255.0");
                       dhcp->dns_server = ip("10.0.0.53");
                       dhcp->gateway = ip("10.0.0.1");
                       dhcp->range_start = ip("10.0.0.100");
                       dhcp->range_end = ip("10.0.0.200");
                   },
                   {0, 0, 0x01fc}},
        value_case{"DNS parts and the 255-character cut", RUVI_COMPONENT_TYPE_DNS,
                   "<dns><enabled>false</enabled><redundant>true</redundant><domain_name>" + std::string(300, 'q') +
                       "</domain_name><subnet>10.0.0.0</subnet><netmask>255.0.0.0</netmask>"
                       "<peer_address>10.0.0.2</peer_address><parent_address>10.9.0.1</parent_address>"
                       "<subdomain_root>studio</subdomain_root><redundancy_mode>MASTER</redundancy_mode></dns>",
                   [](ruvi_device* d) {
                       ruvi_dns* dns = ruvi_device_get_dns(d);
                       dns->config_flags = RUVI_DNS_CONFIG_REDUNDANT;
                       // 300 characters are cut to 255, and the byte after them is the terminator
                       // left by the cleared device. The expected 0x012f has six bits, for the
                       // domain name, subnet, netmask, peer, parent and subdomain root;
                       // redundancy_mode is not read for DNS and adds none.
                       memset(dns->domain_name, 'q', 255);
                       dns->subnet = ip("10.0.0.0");
                       dns->netmask = ip("255.0.0.0");
                       dns->peer_address = ip("10.0.0.2");
                       dns->parent_address = ip("10.9.0.1");
                       strcpy(dns->subdomain_root, "studio");
                   },
                   {0x0003, 0, 0x012f}},
        value_case{"IGMP rate above 16 bits is absent", RUVI_COMPONENT_TYPE_IGMP,
                   "<igmp><enabled>true</enabled><version>3</version><rate>70000</rate></igmp>",
                   [](ruvi_device* d) {
                       // One bad number costs just its own field: 70000 doesn't fit 16 bits, so
                       // rate stays 0 without a bit while enabled and version are kept.
                       ruvi_device_get_igmp(d)->config_flags = RUVI_IGMP_CONFIG_ENABLED;
                       ruvi_device_get_igmp(d)->version = 3;
                   },
                   {RUVI_IGMP_CONFIG_ENABLED, 0, RUVI_IGMP_FIELD_VERSION}},
        value_case{"CARP 8-bit fields refuse 256", RUVI_COMPONENT_TYPE_CARP,
                   "<carp><virtual_host_id>65535</virtual_host_id><advertisement_base>255</advertisement_base>"
                   "<advertisement_skew>256</advertisement_skew><shared_address>10.0.0.20</shared_address>"
                   "<master>true</master></carp>",
                   [](ruvi_device* d) {
                       // 256 would become 0 in eight bits, which is a legal skew, so it has to be
                       // refused rather than cut. The skew's bit is missing from 0x000b, and the
                       // master element is ignored.
                       ruvi_carp* carp = ruvi_device_get_carp(d);
                       carp->virtual_host_id = 65535;
                       carp->advertisement_base = 255;
                       carp->shared_address = ip("10.0.0.20");
                   },
                   {0, 0, 0x000b}},
        value_case{"UTILS flags", RUVI_COMPONENT_TYPE_UTILS,
                   "<utils><ssh_enabled>true</ssh_enabled><telnet_enabled>false</telnet_enabled>"
                   "<tftp_enabled>yes</tftp_enabled></utils>",
                   [](ruvi_device* d) { ruvi_device_get_utils(d)->config_flags = RUVI_UTILS_CONFIG_SSH_ENABLED; },
                   {0x0007, 0, 0}},
        value_case{"STATS element is not read", RUVI_COMPONENT_TYPE_STATS,
                   "<stats><device_uptime_secs>5</device_uptime_secs></stats>", nothing, {0, 0, 0}},
        value_case{"component element elsewhere than under the root is not read", RUVI_COMPONENT_TYPE_UTILS,
                   "<extra><utils><ssh_enabled>true</ssh_enabled></utils></extra>", nothing, {0, 0, 0}}),
    [](const testing::TestParamInfo<value_case>& info) { return "case" + std::to_string(info.index); });

TEST(ModelFileRead, MasksAreAddedToWhatTheCallerHolds)
{
    std::vector<ruvi_masks> masks(RUVI_NUM_COMPONENTS, ruvi_masks{});
    // Bits the caller already holds, for a status and a gateway that the file doesn't mention. The
    // STATS bits set next have no element in the file either and must come back unchanged.
    masks[RUVI_COMPONENT_TYPE_BASE] = {0, 0x0001, RUVI_BASE_FIELD_GATEWAY};
    masks[RUVI_COMPONENT_TYPE_STATS] = {0, 0x0001, 0x0003};
    const loaded out = load(model("<base><host_name>x</host_name></base>"), {}, masks);
    ASSERT_EQ(HAL_ERROR_SUCCESS, out.result);
    // The read adds the host name bit and clears nothing, so the gateway stays marked although the
    // file has none.
    EXPECT_EQ(masks_text({0, 0x0001, RUVI_BASE_FIELD_GATEWAY | RUVI_BASE_FIELD_HOST_NAME}),
              masks_text(out.masks[RUVI_COMPONENT_TYPE_BASE]));
    EXPECT_EQ(masks_text({0, 0x0001, 0x0003}), masks_text(out.masks[RUVI_COMPONENT_TYPE_STATS]));
}

TEST(ModelFileRead, WithoutMasksAndInterfaceTheModelIsStillRead)
{
    const std::string text = model("<igmp><rate>50</rate></igmp>");
    FILE* stream = tmpfile();
    ASSERT_NE(nullptr, stream);
    fwrite(text.data(), 1, text.size(), stream);
    rewind(stream);
    ruvi_device* device = nullptr;
    // Both optional outputs are null at once; the reader has to skip them and still fill the
    // device.
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvi_device_new_from_file_helper(stream, nullptr, nullptr, &device));
    fclose(stream);
    EXPECT_EQ(50, ruvi_igmp_get_rate(ruvi_device_get_igmp(device)));
    ruvi_device_delete(device);
}

// --- PTP unicast peers --------------------------------------------------------------------------------

std::string peer_list_text(const ruvi_ptp* ptp)
{
    // Writes the list as a count, a colon and one brace group per peer, ports first; an empty list
    // is 0 and a colon. Reading stops at the stored counts, so leftovers behind them don't show
    // here. expect_unused_peers_cleared looks at those.
    std::string text = std::to_string(ptp->num_unicast_devices) + ":";
    for (uint32_t i = 0; i < ptp->num_unicast_devices; ++i) {
        const ruvi_ptp_unicast_device* device = &ptp->unicast_devices[i];
        text += " {" + std::to_string(device->event_port) + "," + std::to_string(device->general_port);
        for (uint32_t a = 0; a < device->num_addresses; ++a)
            text += "," + address_text(device->addresses[a]);
        text += "}";
    }
    return text;
}

// Entries beyond the count must be as a cleared device leaves them.
void expect_unused_peers_cleared(const ruvi_device* device)
{
    // The limits, not the counts, tell how many entries and addresses the device has room for, so
    // the loops run up to them.
    const ruvi_limits* limits = ruvi_device_get_limits(device);
    const ruvi_ptp* ptp = ruvi_device_get_ptp(device);
    for (uint32_t i = ptp->num_unicast_devices; i < limits->max_ptp_unicast_devices; ++i) {
        const ruvi_ptp_unicast_device* entry = &ptp->unicast_devices[i];
        EXPECT_EQ(0, entry->event_port) << i;
        EXPECT_EQ(0, entry->general_port) << i;
        EXPECT_EQ(0, entry->num_addresses) << i;
        // The address count should be 0 here, but addresses read for a refused peer could still
        // lie in the array, so each slot is looked at.
        for (uint32_t a = 0; a < limits->max_ptp_unicast_device_addresses; ++a)
            EXPECT_EQ(0u, entry->addresses[a]) << i << "/" << a;
    }
}

// devices and addresses are the two PTP limits as text for the model file; expected is in the form
// of peer_list_text.
struct peer_case {
    const char* name;
    const char* devices;
    const char* addresses;
    std::string list;
    std::string expected;
};

void PrintTo(const peer_case& c, std::ostream* os)
{
    *os << c.name;
}

class PeerList : public testing::TestWithParam<peer_case> {};

TEST_P(PeerList, KeepsValidPeersUpToTheLimits)
{
    const peer_case& c = GetParam();
    const loaded out = load(model("<ptp><unicast_devices>" + c.list + "</unicast_devices></ptp>",
                                  limits_text("8", c.devices, c.addresses, "1")));
    ASSERT_EQ(HAL_ERROR_SUCCESS, out.result);
    EXPECT_EQ(c.expected, peer_list_text(ruvi_device_get_ptp(out.device.get())));
    // The field bit marks that the list element was found. It is expected even if no peer was
    // valid, so an empty list in the file can be told from no list.
    EXPECT_EQ(masks_text({0, 0, RUVI_PTP_FIELD_UNICAST_DEVICES}), masks_text(out.masks[RUVI_COMPONENT_TYPE_PTP]));
    expect_unused_peers_cleared(out.device.get());
}

// A peer is kept if it has an address, no address is 0 or repeated, and its two ports differ.
// Ports 400 and 400 are refused, while a missing port, 0 or 65536 falls back to 319 or 320. An
// addresses element, even an empty one, hides an address placed directly in the device. Its
// addresses are taken up to the limit or the first unreadable one. Refused peers don't count
// against the limit, so with room for one the third peer can still get in.
INSTANTIATE_TEST_SUITE_P(
    ModelFile, PeerList,
    testing::Values(
        peer_case{"three addresses", "4", "3",
                  "<device><event_port>319</event_port><general_port>320</general_port><addresses>"
                  "<address>10.0.0.1</address><address>10.0.0.2</address><address>10.0.0.3</address>"
                  "</addresses></device>",
                  "1: {319,320,10.0.0.1,10.0.0.2,10.0.0.3}"},
        peer_case{"one address directly in the device", "4", "3",
                  "<device><event_port>1319</event_port><general_port>1320</general_port>"
                  "<address>10.0.0.9</address></device>",
                  "1: {1319,1320,10.0.0.9}"},
        peer_case{"missing ports take 319 and 320", "4", "3", "<device><address>10.0.0.1</address></device>",
                  "1: {319,320,10.0.0.1}"},
        peer_case{"ports 0 and unreadable ports take 319 and 320", "4", "3",
                  "<device><event_port>0</event_port><general_port>65536</general_port>"
                  "<address>10.0.0.1</address></device>",
                  "1: {319,320,10.0.0.1}"},
        peer_case{"more peers than the limit keep the first", "2", "3",
                  "<device><address>10.0.0.1</address></device><device><address>10.0.0.2</address></device>"
                  "<device><address>10.0.0.3</address></device>",
                  "2: {319,320,10.0.0.1} {319,320,10.0.0.2}"},
        peer_case{"invalid peer between valid ones leaves nothing behind", "4", "3",
                  "<device><address>10.0.0.1</address></device>"
                  "<device><event_port>7</event_port><general_port>8</general_port>"
                  "<addresses><address>10.0.0.5</address><address>10.0.0.5</address></addresses></device>"
                  "<device><address>10.0.0.2</address></device>",
                  "2: {319,320,10.0.0.1} {319,320,10.0.0.2}"},
        peer_case{"invalid peers do not use up the limit", "1", "3",
                  "<device><event_port>400</event_port><general_port>400</general_port>"
                  "<address>10.0.0.1</address></device>"
                  "<device><address>0.0.0.0</address></device>"
                  "<device><address>10.0.0.3</address></device>",
                  "1: {319,320,10.0.0.3}"},
        peer_case{"invalid last peer leaves nothing behind", "4", "3",
                  "<device><address>10.0.0.1</address></device>"
                  "<device><event_port>9</event_port><general_port>9</general_port>"
                  "<addresses><address>10.0.0.7</address><address>10.0.0.8</address></addresses></device>",
                  "1: {319,320,10.0.0.1}"},
        peer_case{"peer without address is dropped", "4", "3",
                  "<device><event_port>319</event_port><general_port>320</general_port></device>", "0:"},
        peer_case{"empty addresses element is no address", "4", "3",
                  "<device><addresses/><address>10.0.0.1</address></device>", "0:"},
        peer_case{"addresses beyond the address limit are dropped", "4", "2",
                  "<device><addresses><address>10.0.0.1</address><address>10.0.0.2</address>"
                  "<address>10.0.0.3</address></addresses></device>",
                  "1: {319,320,10.0.0.1,10.0.0.2}"},
        peer_case{"address reading stops at the first unreadable", "4", "3",
                  "<device><addresses><address>10.0.0.1</address><address>ten</address>"
                  "<address>10.0.0.3</address></addresses></device>",
                  "1: {319,320,10.0.0.1}"},
        peer_case{"address limit 0 leaves every peer invalid", "4", "0",
                  "<device><address>10.0.0.1</address></device>", "0:"},
        peer_case{"peer limit 0 reads none", "0", "3", "<device><address>10.0.0.1</address></device>", "0:"},
        peer_case{"other elements between peers are ignored", "4", "3",
                  "<device><address>10.0.0.1</address></device><peer><address>10.0.0.5</address></peer>"
                  "<device><address>10.0.0.2</address></device>",
                  "2: {319,320,10.0.0.1} {319,320,10.0.0.2}"},
        peer_case{"empty list is still a list", "4", "3", "", "0:"}),
    [](const testing::TestParamInfo<peer_case>& info) { return "case" + std::to_string(info.index); });

// --- DNS subdomains -------------------------------------------------------------------------------------

std::string subdomain_list_text(const ruvi_dns* dns)
{
    std::string text = std::to_string(dns->num_subdomains) + ":";
    for (uint32_t i = 0; i < dns->num_subdomains; ++i) {
        const ruvi_dns_subdomain* subdomain = &dns->subdomains[i];
        text += " {" + std::string(subdomain->name) + "," + subdomain->nameserver_name + "," +
                address_text(subdomain->nameserver_address) + "}";
    }
    return text;
}

void expect_unused_subdomains_cleared(const ruvi_device* device)
{
    const ruvi_dns* dns = ruvi_device_get_dns(device);
    // Comparing whole entries with a zeroed one also finds characters left behind a terminator,
    // which a string comparison would miss.
    const ruvi_dns_subdomain cleared{};
    for (uint32_t i = dns->num_subdomains; i < ruvi_device_get_limits(device)->max_dns_subdomains; ++i)
        EXPECT_EQ(0, memcmp(&cleared, &dns->subdomains[i], sizeof(cleared))) << i;
}

std::string subdomain(const char* name, const char* nameserver_name, const char* address)
{
    // The arguments go in unescaped, so a case can pass markup as a name to get an element where
    // text is expected.
    return std::string("<subdomain><name>") + name + "</name><nameserver_name>" + nameserver_name +
           "</nameserver_name><nameserver_address>" + address + "</nameserver_address></subdomain>";
}

// limit is max_dns_subdomains as it is written into the model. The test sets both PTP limits to 1
// because they play no part here.
struct subdomain_case {
    const char* name;
    const char* limit;
    std::string list;
    std::string expected;
};

void PrintTo(const subdomain_case& c, std::ostream* os)
{
    *os << c.name;
}

class SubdomainList : public testing::TestWithParam<subdomain_case> {};

TEST_P(SubdomainList, KeepsCompleteEntriesUpToTheLimit)
{
    const subdomain_case& c = GetParam();
    const loaded out =
        load(model("<dns><subdomains>" + c.list + "</subdomains></dns>", limits_text("8", "1", "1", c.limit)));
    ASSERT_EQ(HAL_ERROR_SUCCESS, out.result);
    EXPECT_EQ(c.expected, subdomain_list_text(ruvi_device_get_dns(out.device.get())));
    // As with peers, the bit stands for the list element and not for its contents.
    EXPECT_EQ(masks_text({0, 0, RUVI_DNS_FIELD_SUBDOMAINS}), masks_text(out.masks[RUVI_COMPONENT_TYPE_DNS]));
    expect_unused_subdomains_cleared(out.device.get());
}

// An entry without a readable name or address is skipped and leaves its place to the next one.
// Unlike peers, entries aren't held to the validity rules while reading: empty names are kept, and
// a name of 260 characters is cut to 255 instead of dropping the entry.
INSTANTIATE_TEST_SUITE_P(
    ModelFile, SubdomainList,
    testing::Values(
        subdomain_case{"two entries", "4",
                       subdomain("a", "ns-a", "192.168.2.1") + subdomain("b&c", "ns-b", "192.168.3.1"),
                       "2: {a,ns-a,192.168.2.1} {b&c,ns-b,192.168.3.1}"},
        subdomain_case{"more entries than the limit keep the first", "1",
                       subdomain("a", "ns-a", "10.0.0.1") + subdomain("b", "ns-b", "10.0.0.2"), "1: {a,ns-a,10.0.0.1}"},
        subdomain_case{"entry without address is skipped", "4",
                       "<subdomain><name>a</name><nameserver_name>ns-a</nameserver_name></subdomain>" +
                           subdomain("b", "ns-b", "10.0.0.2"),
                       "1: {b,ns-b,10.0.0.2}"},
        subdomain_case{"entry with unreadable address is skipped and does not use up the limit", "1",
                       subdomain("a", "ns-a", "10.0.0") + subdomain("b", "ns-b", "10.0.0.2"), "1: {b,ns-b,10.0.0.2}"},
        subdomain_case{"entry whose name holds an element is skipped", "4",
                       subdomain("<x/>", "ns-a", "10.0.0.1") + subdomain("b", "ns-b", "10.0.0.2"),
                       "1: {b,ns-b,10.0.0.2}"},
        subdomain_case{"empty names are read", "4", subdomain("", "", "10.0.0.1"), "1: {,,10.0.0.1}"},
        subdomain_case{"names cut to 255 and 31 characters", "4",
                       subdomain(std::string(260, 's').c_str(), std::string(40, 'n').c_str(), "10.0.0.1"),
                       "1: {" + std::string(255, 's') + "," + std::string(31, 'n') + ",10.0.0.1}"},
        subdomain_case{"subdomain limit 0 reads none", "0", subdomain("a", "ns-a", "10.0.0.1"), "0:"},
        subdomain_case{"empty list is still a list", "4", "", "0:"}),
    [](const testing::TestParamInfo<subdomain_case>& info) { return "case" + std::to_string(info.index); });

// --- limits ---------------------------------------------------------------------------------------------

struct limits_case {
    // limits goes into the file; the four numbers are what the device has to report afterwards.
    const char* name;
    std::string limits;
    uint16_t num_components;
    uint16_t devices;
    uint16_t addresses;
    uint16_t subdomains;
};

void PrintTo(const limits_case& c, std::ostream* os)
{
    *os << c.name;
}

class FileLimits : public testing::TestWithParam<limits_case> {};

TEST_P(FileLimits, SizeTheDeviceWithinTheReaderMaxima)
{
    const limits_case& c = GetParam();
    const loaded out = load(model("", c.limits));
    ASSERT_EQ(HAL_ERROR_SUCCESS, out.result);
    // Starts zeroed and is compared byte for byte, so a member added to ruvi_limits later has to
    // be 0 in the device or be set here.
    ruvi_limits expected{};
    expected.num_components = c.num_components;
    expected.max_ptp_unicast_devices = c.devices;
    expected.max_ptp_unicast_device_addresses = c.addresses;
    expected.max_dns_subdomains = c.subdomains;
    EXPECT_EQ(0, memcmp(&expected, ruvi_device_get_limits(out.device.get()), sizeof(expected)));
}

// The two PTP limits and the subdomain limit are capped at 1024, 16 and 1024, and too large a
// value is lowered instead of refused. num_components is passed through unchanged, even as 65535
// or 0.
INSTANTIATE_TEST_SUITE_P(
    ModelFile, FileLimits,
    testing::Values(limits_case{"daemon limits are kept", kDaemonLimits, 8, 102, 3, 40},
                    limits_case{"the reader maxima are kept", limits_text("8", "1024", "16", "1024"), 8, 1024, 16,
                                1024},
                    // 65535 × 65535 addresses would overflow a 32-bit size.
                    limits_case{"limits above the maxima are lowered", limits_text("65535", "65535", "65535", "65535"),
                                65535, 1024, 16, 1024},
                    limits_case{"zero limits make an empty device", limits_text("0", "0", "0", "0"), 0, 0, 0, 0}),
    [](const testing::TestParamInfo<limits_case>& info) { return "case" + std::to_string(info.index); });

TEST(ModelFileRead, ListsBeyondTheReaderMaximaAreCut)
{
    // 20 addresses per device, 1100 devices and 1100 subdomains exceed the reader maxima of 16,
    // 1024 and 1024.
    std::string addresses;
    for (int i = 1; i <= 20; ++i)
        addresses += "<address>10.0.0." + std::to_string(i) + "</address>";
    std::string devices;
    // Event ports run from 1000 to 2099. None equals 320, which the missing general port falls
    // back to, so each peer is valid and its port tells its place in the list.
    for (int i = 0; i < 1100; ++i)
        devices += "<device><event_port>" + std::to_string(1000 + i) + "</event_port><addresses>" + addresses +
                   "</addresses></device>";
    std::string subdomains;
    for (int i = 0; i < 1100; ++i)
        subdomains += subdomain(("s" + std::to_string(i)).c_str(), "ns", "10.1.0.1");
    const loaded out = load(model("<ptp><unicast_devices>" + devices + "</unicast_devices></ptp><dns><subdomains>" +
                                      subdomains + "</subdomains></dns>",
                                  limits_text("8", "65535", "65535", "65535")));
    ASSERT_EQ(HAL_ERROR_SUCCESS, out.result);
    const ruvi_ptp* ptp = ruvi_device_get_ptp(out.device.get());
    // Asserted before the last entry is indexed with the same constant.
    ASSERT_EQ(RUVI_FILE_MAX_PTP_UNICAST_DEVICES, ptp->num_unicast_devices);
    const ruvi_ptp_unicast_device* last = &ptp->unicast_devices[RUVI_FILE_MAX_PTP_UNICAST_DEVICES - 1];
    // 1000 + 1024 - 1 = 2023, which shows that the first 1024 devices are kept in file order.
    EXPECT_EQ(1000 + RUVI_FILE_MAX_PTP_UNICAST_DEVICES - 1, last->event_port);
    ASSERT_EQ(RUVI_FILE_MAX_PTP_UNICAST_DEVICE_ADDRESSES, last->num_addresses);
    EXPECT_EQ("10.0.0.16", address_text(last->addresses[RUVI_FILE_MAX_PTP_UNICAST_DEVICE_ADDRESSES - 1]));
    const ruvi_dns* dns = ruvi_device_get_dns(out.device.get());
    ASSERT_EQ(RUVI_FILE_MAX_DNS_SUBDOMAINS, dns->num_subdomains);
    // Numbering starts at s0, so the 1024th entry is s1023.
    EXPECT_STREQ("s1023", dns->subdomains[RUVI_FILE_MAX_DNS_SUBDOMAINS - 1].name);
}

// --- interface record -----------------------------------------------------------------------------------

struct interface_case {
    // The start members describe the record handed to the reader, the last three what it must look
    // like afterwards.
    const char* name;
    std::string elements;
    uint32_t start_flags;
    const char* start_name;
    uint32_t start_index;
    uint32_t flags;
    std::string interface_name;
    uint32_t index;
};

void PrintTo(const interface_case& c, std::ostream* os)
{
    *os << c.name;
}

class InterfaceRecord : public testing::TestWithParam<interface_case> {};

TEST_P(InterfaceRecord, GetsTheElementsFoundAdded)
{
    const interface_case& c = GetParam();
    hal_interface_query start{};
    start.flags = c.start_flags;
    // Cuts a start name that is too long for the field and terminates it in any case.
    snprintf(start.name, sizeof(start.name), "%s", c.start_name);
    start.index = c.start_index;
    // The interface elements are children of the root beside version and limits, not part of a
    // component. Here they come before the limits.
    const loaded out = load("<ruvi><version>1</version>" + c.elements + kDaemonLimits + "</ruvi>", start);
    ASSERT_EQ(HAL_ERROR_SUCCESS, out.result);
    EXPECT_EQ(c.flags, out.interface.flags);
    // Bounded by the array, so a name without a terminator shows up as a wrong string instead of a
    // read past the end.
    const size_t length = strnlen(out.interface.name, sizeof(out.interface.name));
    EXPECT_EQ(c.interface_name, std::string(out.interface.name, length));
    EXPECT_EQ(c.index, out.interface.index);
}

// Found elements overwrite their member and add their flag. The rest of the record stays as it
// was, including the old index 5 when the text is -2. An index can use the full 32 bits up to
// 4294967295. The 70-character name is cut to 62 and written over a long old name, whose letters
// must not show behind the new one. An empty name still counts as found.
INSTANTIATE_TEST_SUITE_P(
    ModelFile, InterfaceRecord,
    testing::Values(
        interface_case{"name and index", "<interface_index>3</interface_index><interface_name>eth1</interface_name>",
                       0, "", 0, HAL_INTERFACE_QUERY_NAME | HAL_INTERFACE_QUERY_INDEX, "eth1", 3},
        interface_case{"missing elements leave the record alone", "", HAL_INTERFACE_QUERY_NAME, "lo", 9,
                       HAL_INTERFACE_QUERY_NAME, "lo", 9},
        interface_case{"a found index is added to a name", "<interface_index>4294967295</interface_index>",
                       HAL_INTERFACE_QUERY_NAME, "lo", 0, HAL_INTERFACE_QUERY_NAME | HAL_INTERFACE_QUERY_INDEX, "lo",
                       4294967295u},
        interface_case{"negative index is unreadable", "<interface_index>-2</interface_index>", 0, "", 5, 0, "", 5},
        interface_case{"name cut to 62 characters",
                       "<interface_name>" + std::string(70, 'i') + "</interface_name>", 0,
                       "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklm", 0,
                       HAL_INTERFACE_QUERY_NAME, std::string(62, 'i'), 0},
        interface_case{"empty name is a name", "<interface_name/>", 0, "old", 0, HAL_INTERFACE_QUERY_NAME, "", 0}),
    [](const testing::TestParamInfo<interface_case>& info) { return "case" + std::to_string(info.index); });

TEST(ModelFileRead, InterfaceReadBeforeAFailureStaysFilled)
{
    // The interface elements are taken over before the limits are judged, so without limits the
    // read fails with the record already filled. A caller must not assume that a failed read left
    // it alone.
    const loaded missing_limits = load("<ruvi><version>1</version><interface_index>3</interface_index></ruvi>");
    EXPECT_EQ(HAL_ERROR_INVALIDDATA, missing_limits.result);
    EXPECT_EQ(nullptr, missing_limits.device);
    EXPECT_EQ(HAL_INTERFACE_QUERY_INDEX, missing_limits.interface.flags);
    EXPECT_EQ(3u, missing_limits.interface.index);

    // Here the version stops the read first, and the record keeps its zero flags even though
    // limits and index are fine.
    const loaded wrong_version =
        load("<ruvi><version>2</version><interface_index>3</interface_index>" + kDaemonLimits + "</ruvi>");
    EXPECT_EQ(HAL_ERROR_VERSION, wrong_version.result);
    EXPECT_EQ(0u, wrong_version.interface.flags);
}

TEST(ModelFileRead, MissingComponentsStayClearedAndUnmarked)
{
    // An element with nothing but white space in it counts like an absent one: no value and no
    // bit. The other components aren't in the file at all.
    const loaded out = load(model("  <carp>\n  </carp>\n"));
    ASSERT_EQ(HAL_ERROR_SUCCESS, out.result);
    device_ptr cleared = make_device(*ruvi_device_get_limits(out.device.get()));
    for (uint32_t type = 0; type < RUVI_NUM_COMPONENTS; ++type) {
        EXPECT_EQ(1, ruvi_component_ptr_equals(type, ruvi_device_get_component_slot(cleared.get(), type),
                                               ruvi_device_get_component_slot(out.device.get(), type)))
            << type;
        EXPECT_EQ(masks_text({}), masks_text(out.masks[type])) << type;
    }
}

}  // namespace

}  // namespace ruvi_xml_read_test
