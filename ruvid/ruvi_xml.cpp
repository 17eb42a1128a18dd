/*
 * Stores a device's configuration as XML and builds a new device from such text. Constant tables
 * tie each element's tag to a record member and a mask bit, and both directions walk the same
 * tables, so a simple setting is added by adding a rule. Writing passes a file_writer along, which
 * holds the first error and turns later writes into no-ops. Reading must go in steps: parse, check
 * the version, read the limits, create the device those limits size, then fill its components.
 */
#include "ruvi_xml.h"

#include <cstddef>
#include <cstring>

#include "ruvi_record_helpers.h"
#include "zxml.h"

namespace {

// Used for writing only; the reader takes whatever root element the document has and does not
// compare its tag.
constexpr const char* kRootTag = "ruvi";

// Blanks in front of an element at each depth below the root.
constexpr unsigned kIndentPerLevel = 2;
// Depths give 2, 4, 6, 8 and 10 blanks. They only lay out the text.
constexpr unsigned kIndentComponent = 1 * kIndentPerLevel;
constexpr unsigned kIndentPart = 2 * kIndentPerLevel;
constexpr unsigned kIndentEntry = 3 * kIndentPerLevel;
constexpr unsigned kIndentEntryPart = 4 * kIndentPerLevel;
constexpr unsigned kIndentEntryAddress = 5 * kIndentPerLevel;

// How an element's text maps onto the member of a component record.
enum class value_kind {
    flag,            // a bit of config_flags
    number8,         // uint8_t
    number16,        // uint16_t
    address,         // uint32_t, network byte order
    socket_address,  // hal_sockaddr, IPv4 with port 0
    text,            // char array, terminated
    redundancy_mode, // ruvi_redundancy_mode_t, written as its name
    unicast_devices, // the whole PTP peer list
    subdomains,      // the whole DNS subdomain list
};

// Describes one element of a component. The member is reached by adding offset to the start of the
// record, so a rule may only be used with the record type it was built for.
struct element_rule {
    const char* tag;
    value_kind kind;
    uint16_t bit;  // the configuration bit of a flag, the field bit of anything else
    // For the two list kinds offset and size are 0 and unused, because their code works on the
    // typed record.
    size_t offset;
    size_t size;
    // False for an older name that files may still hold: read, never written.
    bool written;
};

// Every flag of a record shares the offset and size of config_flags, so only the bit tells them
// apart.
#define RUVI_XML_FLAG(record, tag, bit) \
    element_rule { tag, value_kind::flag, bit, offsetof(record, config_flags), sizeof(record::config_flags), true }
// Taking offset and size from the member itself keeps a rule right when the record's layout
// changes. A kind that does not match the member's size stops the build in rule_fits.
#define RUVI_XML_FIELD(record, member, tag, kind, bit) \
    element_rule { tag, kind, bit, offsetof(record, member), sizeof(record::member), true }
#define RUVI_XML_LIST(tag, kind, bit) \
    element_rule { tag, kind, bit, 0, 0, true }

// Table order is the order of writing and also of reading, so where two rules share a member, the
// later one found in the file decides its value.
constexpr element_rule kBaseRules[] = {
    RUVI_XML_FLAG(ruvi_base, "remote_access_enabled", RUVI_BASE_CONFIG_REMOTE_ACCESS_ENABLED),
    RUVI_XML_FIELD(ruvi_base, host_name, "host_name", value_kind::text, RUVI_BASE_FIELD_HOST_NAME),
    RUVI_XML_FIELD(ruvi_base, dns_domain_name, "dns_domain_name", value_kind::text, RUVI_BASE_FIELD_DNS_DOMAIN_NAME),
    RUVI_XML_FIELD(ruvi_base, address, "ipv4_address", value_kind::socket_address, RUVI_BASE_FIELD_ADDRESS),
    RUVI_XML_FIELD(ruvi_base, netmask, "netmask", value_kind::socket_address, RUVI_BASE_FIELD_NETMASK),
    RUVI_XML_FIELD(ruvi_base, primary_dns_server, "primary_dns_server", value_kind::socket_address,
                   RUVI_BASE_FIELD_PRIMARY_DNS_SERVER),
    RUVI_XML_FIELD(ruvi_base, secondary_dns_server, "secondary_dns_server", value_kind::socket_address,
                   RUVI_BASE_FIELD_SECONDARY_DNS_SERVER),
    // Files of older releases name the primary server so; read after the
    // secondary server, it wins over primary_dns_server when both are there.
    element_rule{"dns_server", value_kind::socket_address, RUVI_BASE_FIELD_PRIMARY_DNS_SERVER,
                 offsetof(ruvi_base, primary_dns_server), sizeof(ruvi_base::primary_dns_server), false},
    RUVI_XML_FIELD(ruvi_base, gateway, "gateway", value_kind::socket_address, RUVI_BASE_FIELD_GATEWAY),
};

// Only the peer list sets a bit in the fields mask; the other rules report through the configs
// mask.
constexpr element_rule kPtpRules[] = {
    RUVI_XML_FLAG(ruvi_ptp, "enabled", RUVI_PTP_CONFIG_ENABLED),
    RUVI_XML_FLAG(ruvi_ptp, "preferred", RUVI_PTP_CONFIG_PREFERRED),
    RUVI_XML_FLAG(ruvi_ptp, "ext_word_clock_enabled", RUVI_PTP_CONFIG_EXT_WORD_CLOCK_ENABLED),
    RUVI_XML_FLAG(ruvi_ptp, "redundant", RUVI_PTP_CONFIG_REDUNDANT),
    RUVI_XML_FLAG(ruvi_ptp, "multicast_port_enabled", RUVI_PTP_CONFIG_MULTICAST_PORT_ENABLED),
    RUVI_XML_FLAG(ruvi_ptp, "unicast_delay_requests_enabled", RUVI_PTP_CONFIG_UNICAST_DELAY_REQUESTS_ENABLED),
    RUVI_XML_FLAG(ruvi_ptp, "unicast_port_enabled", RUVI_PTP_CONFIG_UNICAST_PORT_ENABLED),
    RUVI_XML_LIST("unicast_devices", value_kind::unicast_devices, RUVI_PTP_FIELD_UNICAST_DEVICES),
};

// Addresses here are plain 32-bit members, unlike the socket addresses of BASE. In the file both
// look the same; the kind decides how the member is filled.
constexpr element_rule kDhcpRules[] = {
    RUVI_XML_FLAG(ruvi_dhcp, "enabled", RUVI_DHCP_CONFIG_ENABLED),
    RUVI_XML_FIELD(ruvi_dhcp, redundancy_mode, "redundancy_mode", value_kind::redundancy_mode,
                   RUVI_DHCP_FIELD_REDUNDANCY_MODE),
    RUVI_XML_FIELD(ruvi_dhcp, local_port, "local_port", value_kind::number16, RUVI_DHCP_FIELD_LOCAL_PORT),
    RUVI_XML_FIELD(ruvi_dhcp, peer_address, "peer_address", value_kind::address, RUVI_DHCP_FIELD_PEER_ADDRESS),
    RUVI_XML_FIELD(ruvi_dhcp, subnet, "subnet", value_kind::address, RUVI_DHCP_FIELD_SUBNET),
    RUVI_XML_FIELD(ruvi_dhcp, netmask, "netmask", value_kind::address, RUVI_DHCP_FIELD_NETMASK),
    RUVI_XML_FIELD(ruvi_dhcp, dns_server, "dns_server", value_kind::address, RUVI_DHCP_FIELD_DNS_SERVER),
    RUVI_XML_FIELD(ruvi_dhcp, gateway, "gateway", value_kind::address, RUVI_DHCP_FIELD_GATEWAY),
    RUVI_XML_FIELD(ruvi_dhcp, range_start, "range_start", value_kind::address, RUVI_DHCP_FIELD_RANGE_START),
    RUVI_XML_FIELD(ruvi_dhcp, range_end, "range_end", value_kind::address, RUVI_DHCP_FIELD_RANGE_END),
};

// The subnet, netmask and address rules store what the file holds without relating them to each
// other; ruvi_dns_is_valid does that later.
constexpr element_rule kDnsRules[] = {
    RUVI_XML_FLAG(ruvi_dns, "enabled", RUVI_DNS_CONFIG_ENABLED),
    RUVI_XML_FLAG(ruvi_dns, "redundant", RUVI_DNS_CONFIG_REDUNDANT),
    RUVI_XML_FIELD(ruvi_dns, domain_name, "domain_name", value_kind::text, RUVI_DNS_FIELD_DOMAIN_NAME),
    RUVI_XML_FIELD(ruvi_dns, subnet, "subnet", value_kind::address, RUVI_DNS_FIELD_SUBNET),
    RUVI_XML_FIELD(ruvi_dns, netmask, "netmask", value_kind::address, RUVI_DNS_FIELD_NETMASK),
    RUVI_XML_FIELD(ruvi_dns, peer_address, "peer_address", value_kind::address, RUVI_DNS_FIELD_PEER_ADDRESS),
    RUVI_XML_FIELD(ruvi_dns, parent_address, "parent_address", value_kind::address, RUVI_DNS_FIELD_PARENT_ADDRESS),
    RUVI_XML_FIELD(ruvi_dns, subdomain_root, "subdomain_root", value_kind::text, RUVI_DNS_FIELD_SUBDOMAIN_ROOT),
    RUVI_XML_LIST("subdomains", value_kind::subdomains, RUVI_DNS_FIELD_SUBDOMAINS),
};

// This version is the protocol version inside the igmp element, apart from the format version
// below the root. The reader stores the 16-bit number as it is, and ruvi_igmp_is_valid accepts
// only 2 or 3.
constexpr element_rule kIgmpRules[] = {
    RUVI_XML_FLAG(ruvi_igmp, "enabled", RUVI_IGMP_CONFIG_ENABLED),
    RUVI_XML_FIELD(ruvi_igmp, version, "version", value_kind::number16, RUVI_IGMP_FIELD_VERSION),
    RUVI_XML_FIELD(ruvi_igmp, rate, "rate", value_kind::number16, RUVI_IGMP_FIELD_RATE),
};

// The identifier is a 16-bit member and the two advertisement values are 8-bit ones, so their
// kinds are not interchangeable.
constexpr element_rule kCarpRules[] = {
    RUVI_XML_FLAG(ruvi_carp, "enabled", RUVI_CARP_CONFIG_ENABLED),
    RUVI_XML_FIELD(ruvi_carp, virtual_host_id, "virtual_host_id", value_kind::number16,
                   RUVI_CARP_FIELD_VIRTUAL_HOST_ID),
    RUVI_XML_FIELD(ruvi_carp, advertisement_base, "advertisement_base", value_kind::number8,
                   RUVI_CARP_FIELD_ADVERTISEMENT_BASE),
    RUVI_XML_FIELD(ruvi_carp, advertisement_skew, "advertisement_skew", value_kind::number8,
                   RUVI_CARP_FIELD_ADVERTISEMENT_SKEW),
    RUVI_XML_FIELD(ruvi_carp, shared_address, "shared_address", value_kind::address, RUVI_CARP_FIELD_SHARED_ADDRESS),
};

// The daemon statuses have no rule here, so they are neither written nor read.
constexpr element_rule kUtilsRules[] = {
    RUVI_XML_FLAG(ruvi_utils, "ssh_enabled", RUVI_UTILS_CONFIG_SSH_ENABLED),
    RUVI_XML_FLAG(ruvi_utils, "telnet_enabled", RUVI_UTILS_CONFIG_TELNET_ENABLED),
    RUVI_XML_FLAG(ruvi_utils, "tftp_enabled", RUVI_UTILS_CONFIG_TFTP_ENABLED),
};

#undef RUVI_XML_FLAG
#undef RUVI_XML_FIELD
#undef RUVI_XML_LIST

// The member a rule names must be of the size its kind reads and writes.
constexpr bool rule_fits(const element_rule& rule)
{
    switch (rule.kind) {
    case value_kind::flag:
    case value_kind::number16:
    case value_kind::redundancy_mode:
        // A redundancy mode is moved with get_u16 and set_u16, hence the demand for two bytes
        // although the file holds its name.
        return rule.size == sizeof(uint16_t);
    case value_kind::number8:
        return rule.size == sizeof(uint8_t);
    case value_kind::address:
        return rule.size == sizeof(uint32_t);
    case value_kind::socket_address:
        return rule.size == sizeof(hal_sockaddr);
    case value_kind::text:
        // write_text copies into a buffer of RUVI_DNS_TEXT_SIZE bytes, so a larger member would be
        // cut when written. A size of 0 would wrap around in its size - 1.
        return rule.size > 0 && rule.size <= RUVI_DNS_TEXT_SIZE;
    case value_kind::unicast_devices:
    case value_kind::subdomains:
        // Lists carry no member size to compare, so there is nothing to check.
        return true;
    }
    // Reached only by a value outside the enumerators; refusing it makes the assertion below fail.
    return false;
}

template <size_t N>
constexpr bool rules_fit(const element_rule (&rules)[N])
{
    // Works at compile time: a single misfit makes the result false and stops the build, so the
    // raw member accesses below need no size check at run time.
    for (const element_rule& rule : rules) {
        if (!rule_fits(rule))
            return false;
    }
    return true;
}

// A new rule table has to be added here as well as to kComponentRules, or its member sizes go
// unchecked.
static_assert(rules_fit(kBaseRules) && rules_fit(kPtpRules) && rules_fit(kDhcpRules) && rules_fit(kDnsRules) &&
              rules_fit(kIgmpRules) && rules_fit(kCarpRules) && rules_fit(kUtilsRules));
static_assert(offsetof(ruvi_base, config_flags) == 0 && offsetof(ruvi_ptp, config_flags) == 0);

// Joins a component type with its tag and rule table. The type picks the record in the device and
// the entry in a masks array.
struct component_rule {
    ruvi_component_type_t type;
    const char* tag;
    const element_rule* elements;
    size_t count;
};

// N is deduced from the array, so the stored count follows the table when rules are added or
// removed.
template <size_t N>
constexpr component_rule component(ruvi_component_type_t type, const char* tag, const element_rule (&rules)[N])
{
    return component_rule{type, tag, rules, N};
}

// In file order. STATS has no element: it is measured, never configured.
constexpr component_rule kComponentRules[] = {
    component(RUVI_COMPONENT_TYPE_BASE, "base", kBaseRules),
    component(RUVI_COMPONENT_TYPE_PTP, "ptp", kPtpRules),
    component(RUVI_COMPONENT_TYPE_DHCP, "dhcp", kDhcpRules),
    component(RUVI_COMPONENT_TYPE_DNS, "dns", kDnsRules),
    component(RUVI_COMPONENT_TYPE_IGMP, "igmp", kIgmpRules),
    component(RUVI_COMPONENT_TYPE_CARP, "carp", kCarpRules),
    component(RUVI_COMPONENT_TYPE_UTILS, "utils", kUtilsRules),
};

// The four limits a file stores, in file order, each with the largest value
// the reader lets size a device.
struct limit_rule {
    const char* tag;
    // The member at this offset must be a uint16_t, since get_u16 and set_u16 move two bytes
    // there.
    size_t offset;
    // Applied on reading only; write_limits writes the device's value unchanged.
    uint16_t maximum;
};

constexpr limit_rule kLimitRules[] = {
    {"num_components", offsetof(ruvi_limits, num_components), UINT16_MAX},
    {"max_ptp_unicast_devices", offsetof(ruvi_limits, max_ptp_unicast_devices), RUVI_FILE_MAX_PTP_UNICAST_DEVICES},
    {"max_ptp_unicast_device_addresses", offsetof(ruvi_limits, max_ptp_unicast_device_addresses),
     RUVI_FILE_MAX_PTP_UNICAST_DEVICE_ADDRESSES},
    {"max_dns_subdomains", offsetof(ruvi_limits, max_dns_subdomains), RUVI_FILE_MAX_DNS_SUBDOMAINS},
};

// Goes through memcpy because the member is known only by its offset; this needs no typed pointer
// into the record and makes no demand on alignment.
uint16_t get_u16(const void* record, size_t offset)
{
    uint16_t value = 0;
    memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof(value));
    return value;
}

// Counterpart of get_u16. It replaces both bytes, so a caller changing one flag has to read the
// old value first.
void set_u16(void* record, size_t offset, uint16_t value)
{
    memcpy(static_cast<uint8_t*>(record) + offset, &value, sizeof(value));
}

uint32_t get_u32(const void* record, size_t offset)
{
    uint32_t value = 0;
    memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof(value));
    return value;
}

// Points into the record and gives no promise of a terminator, so the text has to be used together
// with rule.size.
const char* member_text(const void* record, const element_rule& rule)
{
    return reinterpret_cast<const char*>(static_cast<const uint8_t*>(record) + rule.offset);
}

// Valid only for a rule of the socket_address kind, whose size rule_fits has matched against
// hal_sockaddr.
const hal_sockaddr* member_sockaddr(const void* record, const element_rule& rule)
{
    return reinterpret_cast<const hal_sockaddr*>(static_cast<const uint8_t*>(record) + rule.offset);
}

// Caps a record's own count at the limit the device was made with, so a count that is too large
// cannot lead a loop past it.
uint16_t at_most(uint16_t count, uint16_t limit)
{
    return count < limit ? count : limit;
}

// --- writing ------------------------------------------------------------------------------------

// Keeps the first failure of the stream; once there is one nothing more is
// written, so the caller learns that the file is cut.
struct file_writer {
    // The caller opened the stream and stays its owner; the writing code flushes it but does not
    // close it.
    FILE* stream;
    hal_error result;
};

hal_error last_system_error(void)
{
    const hal_error error = hal_error_get_last();
    // A failed write must not yield success: the writer would then count as intact and go on after
    // a gap. HAL_ERROR_SYSTEM stands in when the system reports no error.
    return error != HAL_ERROR_SUCCESS ? error : HAL_ERROR_SYSTEM;
}

bool writer_ok(const file_writer* writer)
{
    return writer->result == HAL_ERROR_SUCCESS;
}

void check_written(file_writer* writer, int written)
{
    // A negative count is how fprintf reports failure. The writer_ok test keeps a later error from
    // replacing the first one.
    if (written < 0 && writer_ok(writer))
        writer->result = last_system_error();
}

void write_start_tag(file_writer* writer, unsigned indent, const char* tag)
{
    // With an empty string, %*s prints just the padding: an indent of 4 gives four blanks before
    // the tag.
    if (writer_ok(writer))
        check_written(writer, fprintf(writer->stream, "%*s<%s>\n", static_cast<int>(indent), "", tag));
}

void write_end_tag(file_writer* writer, unsigned indent, const char* tag)
{
    if (writer_ok(writer))
        check_written(writer, fprintf(writer->stream, "%*s</%s>\n", static_cast<int>(indent), "", tag));
}

// Takes 32 bits so that the 8-bit, 16-bit and interface index values can share it; smaller ones
// widen without loss.
void write_number(file_writer* writer, unsigned indent, const char* tag, uint32_t value)
{
    if (writer_ok(writer))
        check_written(writer, fprintf(writer->stream, "%*s<%s>%u</%s>\n", static_cast<int>(indent), "", tag,
                                      static_cast<unsigned>(value), tag));
}

void write_address(file_writer* writer, unsigned indent, const char* tag, uint32_t address_netorder)
{
    if (writer_ok(writer))
        check_written(writer, zxml_write_ipv4_address(writer->stream, indent, tag, address_netorder));
}

// A member of size bytes holds at most size - 1 characters; a record that
// lost its terminator must not make the writer read past the member.
void write_text(file_writer* writer, unsigned indent, const char* tag, const char* member, size_t size)
{
    char text[RUVI_DNS_TEXT_SIZE];
    // The smaller of member and buffer bounds the length, less one byte for the terminator. For an
    // 8-byte member with no terminator 7 characters are written. size must be at least 1, or the
    // subtraction wraps around.
    const size_t length = strnlen(member, (size < sizeof(text) ? size : sizeof(text)) - 1);
    memcpy(text, member, length);
    text[length] = '\0';
    if (writer_ok(writer))
        check_written(writer, zxml_write_string(writer->stream, indent, tag, text));
}

// The ports are written even when they are 0; read_port then puts the PTP default in their place
// when the file is read.
void write_unicast_device(file_writer* writer, const ruvi_ptp_unicast_device* device, uint16_t max_addresses)
{
    write_start_tag(writer, kIndentEntry, "device");
    write_number(writer, kIndentEntryPart, "event_port", device->event_port);
    write_number(writer, kIndentEntryPart, "general_port", device->general_port);
    const uint16_t count = at_most(device->num_addresses, max_addresses);
    // One address stands directly in the device element, several go into an addresses list, and
    // none writes neither. read_unicast_device understands these forms.
    if (count == 1) {
        write_address(writer, kIndentEntryPart, "address", device->addresses[0]);
    } else if (count > 1) {
        write_start_tag(writer, kIndentEntryPart, "addresses");
        for (uint32_t i = 0; i < count; ++i)
            write_address(writer, kIndentEntryAddress, "address", device->addresses[i]);
        write_end_tag(writer, kIndentEntryPart, "addresses");
    }
    write_end_tag(writer, kIndentEntry, "device");
}

void write_unicast_devices(file_writer* writer, const element_rule& rule, const ruvi_ptp* ptp,
                           const ruvi_limits* limits)
{
    write_start_tag(writer, kIndentPart, rule.tag);
    // The start and end tags are written even for a count of 0, so the reader finds the element
    // and reports the list as present but empty.
    const uint16_t count = at_most(ptp->num_unicast_devices, limits->max_ptp_unicast_devices);
    for (uint32_t i = 0; i < count; ++i)
        write_unicast_device(writer, &ptp->unicast_devices[i], limits->max_ptp_unicast_device_addresses);
    write_end_tag(writer, kIndentPart, rule.tag);
}

void write_subdomains(file_writer* writer, const element_rule& rule, const ruvi_dns* dns, const ruvi_limits* limits)
{
    write_start_tag(writer, kIndentPart, rule.tag);
    // As with the PTP peers, the count is capped and an empty list still leaves its element in the
    // file.
    const uint16_t count = at_most(dns->num_subdomains, limits->max_dns_subdomains);
    for (uint32_t i = 0; i < count; ++i) {
        const ruvi_dns_subdomain* subdomain = &dns->subdomains[i];
        write_start_tag(writer, kIndentEntry, "subdomain");
        // An empty name is written too, because read_subdomain drops an entry that lacks any of
        // its three elements.
        write_text(writer, kIndentEntryPart, "name", subdomain->name, sizeof(subdomain->name));
        write_text(writer, kIndentEntryPart, "nameserver_name", subdomain->nameserver_name,
                   sizeof(subdomain->nameserver_name));
        write_address(writer, kIndentEntryPart, "nameserver_address", subdomain->nameserver_address);
        write_end_tag(writer, kIndentEntry, "subdomain");
    }
    write_end_tag(writer, kIndentPart, rule.tag);
}

void write_element(file_writer* writer, const element_rule& rule, const void* record, const ruvi_limits* limits)
{
    switch (rule.kind) {
    case value_kind::flag:
        // sizeof("false") is 6 with the terminator, which lets write_text pass up to 5 characters,
        // enough for "true" as well.
        write_text(writer, kIndentPart, rule.tag, ruvi_flag_text(get_u16(record, rule.offset), rule.bit),
                   sizeof("false"));
        break;
    case value_kind::number8:
        write_number(writer, kIndentPart, rule.tag, static_cast<const uint8_t*>(record)[rule.offset]);
        break;
    case value_kind::number16:
        write_number(writer, kIndentPart, rule.tag, get_u16(record, rule.offset));
        break;
    case value_kind::address:
        write_address(writer, kIndentPart, rule.tag, get_u32(record, rule.offset));
        break;
    case value_kind::socket_address:
        // Only the IPv4 address reaches the file. The port is not stored, and read_value sets it
        // to 0.
        write_address(writer, kIndentPart, rule.tag, hal_sockaddr_host_inet(member_sockaddr(record, rule)));
        break;
    case value_kind::text:
        write_text(writer, kIndentPart, rule.tag, member_text(record, rule), rule.size);
        break;
    case value_kind::redundancy_mode: {
        const char* name = ruvi_redundancy_mode_to_string(get_u16(record, rule.offset));
        // The name is an ordinary terminated string and not a fixed member, so its size is its
        // length plus the terminator.
        write_text(writer, kIndentPart, rule.tag, name, strlen(name) + 1);
        break;
    }
    case value_kind::unicast_devices:
        write_unicast_devices(writer, rule, static_cast<const ruvi_ptp*>(record), limits);
        break;
    case value_kind::subdomains:
        write_subdomains(writer, rule, static_cast<const ruvi_dns*>(record), limits);
        break;
    }
}

bool is_selected(const element_rule& rule, const ruvi_masks* masks)
{
    // Flag bits and field bits overlap in value, so the kind has to choose the mask before the bit
    // is tested.
    const uint16_t bits = rule.kind == value_kind::flag ? masks->configs : masks->fields;
    // A rule kept for an older name is refused whatever the mask says; otherwise its member would
    // appear twice in the file.
    return rule.written && (bits & rule.bit) != 0;
}

void write_component(file_writer* writer, const component_rule& component, const ruvi_device* device,
                     const ruvi_masks* masks)
{
    // The slot yields an untyped record. The type and the rules come from the same component_rule,
    // which keeps the offsets matched to the record.
    const void* record = *ruvi_device_get_component_slot(device, component.type);
    write_start_tag(writer, kIndentComponent, component.tag);
    for (size_t i = 0; i < component.count; ++i) {
        // The component's own tags are written whether or not a rule is selected, so an empty mask
        // leaves an empty component element.
        if (is_selected(component.elements[i], masks))
            write_element(writer, component.elements[i], record, ruvi_device_get_limits(device));
    }
    write_end_tag(writer, kIndentComponent, component.tag);
}

void write_interface(file_writer* writer, const hal_interface_query* interface)
{
    // The query's flags say which of index and name hold a value; a part without its flag is left
    // out instead of being written as 0 or empty text.
    if ((interface->flags & HAL_INTERFACE_QUERY_INDEX) != 0)
        write_number(writer, kIndentComponent, "interface_index", interface->index);
    if ((interface->flags & HAL_INTERFACE_QUERY_NAME) != 0)
        write_text(writer, kIndentComponent, "interface_name", interface->name, RUVI_FILE_INTERFACE_NAME_MAX + 1);
}

void write_limits(file_writer* writer, const ruvi_limits* limits)
{
    write_start_tag(writer, kIndentComponent, "limits");
    // All four limits are written regardless of any mask, because read_limits fails when one of
    // them is missing.
    for (const limit_rule& rule : kLimitRules)
        write_number(writer, kIndentPart, rule.tag, get_u16(limits, rule.offset));
    write_end_tag(writer, kIndentComponent, "limits");
}

void write_device(file_writer* writer, const ruvi_masks* masks, const ruvi_device* device,
                  const hal_interface_query* interface)
{
    // check_version demands exactly this number, so raising the constant makes files written
    // before unreadable.
    write_number(writer, kIndentComponent, "version", RUVI_FILE_FORMAT_VERSION);
    if (interface != nullptr)
        write_interface(writer, interface);
    write_limits(writer, ruvi_device_get_limits(device));
    for (const component_rule& component : kComponentRules) {
        // masks is indexed by component type, not by position in kComponentRules, so the caller's
        // array must reach the highest type used there. Without masks the component's own default
        // selection applies.
        const ruvi_masks* selection =
            masks != nullptr ? &masks[component.type] : &RUVI_COMPONENT_INFOS[component.type].config;
        write_component(writer, component, device, selection);
    }
}

// Buffered text that cannot be written shows only at the flush.
hal_error finish_writing(file_writer* writer)
{
    // A short file may sit wholly in the stream's buffer, so earlier fprintf calls can succeed on
    // a full disk and the error appears only here.
    if (writer_ok(writer) && fflush(writer->stream) != 0)
        writer->result = last_system_error();
    // The stream's error flag is sticky, so this also catches a failure that no return value
    // reported, including one from before this writer was made.
    if (writer_ok(writer) && ferror(writer->stream) != 0)
        writer->result = HAL_ERROR_SYSTEM;
    return writer->result;
}

// --- reading ------------------------------------------------------------------------------------

void copy_text(char* destination, size_t size, const char* text)
{
    ruvi_copy_text_field(destination, text, size);
}

// Whether the element was there and readable, with the value stored.
bool read_value(zxml_node component, const element_rule& rule, void* record)
{
    // Computed before the kind is known; the list kinds, whose offset is 0, do not use it.
    uint8_t* member = static_cast<uint8_t*>(record) + rule.offset;
    bool found = false;
    switch (rule.kind) {
    case value_kind::flag: {
        bool set = false;
        found = zxml_read_bool(component, rule.tag, &set) == HAL_ERROR_SUCCESS;
        if (found) {
            const uint16_t flags = get_u16(record, rule.offset);
            // Changes only this rule's bit, so the flags read before it survive. With flags 0x5
            // and bit 0x4, false gives 0x1; with bit 0x2, true gives 0x7. The cast is needed
            // because the operators work on int.
            set_u16(record, rule.offset, static_cast<uint16_t>(set ? flags | rule.bit : flags & ~rule.bit));
        }
        break;
    }
    case value_kind::number8:
        found = zxml_read_uint8(component, rule.tag, member) == HAL_ERROR_SUCCESS;
        break;
    case value_kind::number16: {
        uint16_t value = 0;
        found = zxml_read_uint16(component, rule.tag, &value) == HAL_ERROR_SUCCESS;
        // Reading into a local first keeps the old member value when the element is missing or
        // unreadable; the address kinds do the same.
        if (found)
            set_u16(record, rule.offset, value);
        break;
    }
    case value_kind::address:
    case value_kind::socket_address: {
        uint32_t address = 0;
        found = zxml_read_ipv4_address(component, rule.tag, &address) == HAL_ERROR_SUCCESS;
        if (found && rule.kind == value_kind::address)
            memcpy(member, &address, sizeof(address));
        // Builds a whole socket address with port 0, where the plain address kind stores just the
        // four bytes.
        if (found && rule.kind == value_kind::socket_address)
            hal_sockaddr_init_inet(reinterpret_cast<hal_sockaddr*>(member), address, 0);
        break;
    }
    case value_kind::text: {
        const char* text = nullptr;
        found = zxml_read_string(component, rule.tag, &text) == HAL_ERROR_SUCCESS;
        if (found)
            copy_text(reinterpret_cast<char*>(member), rule.size, text);
        break;
    }
    case value_kind::redundancy_mode: {
        const char* text = nullptr;
        ruvi_redundancy_mode_t mode = RUVI_REDUNDANCY_MODE_UNKNOWN;
        if (zxml_read_string(component, rule.tag, &text) == HAL_ERROR_SUCCESS)
            mode = ruvi_redundancy_mode_from_string(text);
        // A missing element and a name that is not recognized both leave the mode unknown, so
        // neither touches the record or sets the mask bit.
        found = mode != RUVI_REDUNDANCY_MODE_UNKNOWN;
        if (found)
            set_u16(record, rule.offset, mode);
        break;
    }
    case value_kind::unicast_devices:
    // Lists need the device limits, which this function does not have; read_element sends them
    // elsewhere before calling it.
    case value_kind::subdomains:
        break;
    }
    return found;
}

void clear_unicast_device(ruvi_ptp_unicast_device* device, uint16_t max_addresses)
{
    device->event_port = 0;
    device->general_port = 0;
    device->num_addresses = 0;
    // Clears the full capacity and not just the used addresses, since num_addresses has already
    // been reset. With a capacity of 0 the addresses pointer is not used at all.
    if (max_addresses > 0)
        memset(device->addresses, 0, max_addresses * sizeof(device->addresses[0]));
}

// A port that is missing, unreadable or 0 takes the PTP default.
uint16_t read_port(zxml_node element, const char* tag, uint16_t default_port)
{
    uint16_t port = 0;
    // The default also replaces a port that read correctly as 0, so a device read from a file does
    // not keep port 0 unless the default is 0.
    if (zxml_read_uint16(element, tag, &port) != HAL_ERROR_SUCCESS || port == 0)
        port = default_port;
    return port;
}

// Does not check the capacity; both callers compare against max_addresses first.
void add_address(ruvi_ptp_unicast_device* device, uint32_t address)
{
    device->addresses[device->num_addresses++] = address;
}

// Reads one device element into a cleared entry; whether it is a usable peer.
bool read_unicast_device(zxml_node element, ruvi_ptp_unicast_device* device, uint16_t max_addresses)
{
    // Clearing comes first because the slot may still hold what a refused device element left
    // there, and add_address counts up from num_addresses.
    clear_unicast_device(device, max_addresses);
    device->event_port = read_port(element, "event_port", RUVI_PTP_DEFAULT_EVENT_PORT);
    device->general_port = read_port(element, "general_port", RUVI_PTP_DEFAULT_GENERAL_PORT);
    uint32_t address = 0;
    const zxml_node addresses = zxml_child(element, "addresses");
    // An addresses list takes precedence: when it exists, even empty, a single address element
    // beside it is ignored.
    if (addresses != nullptr) {
        for (zxml_node node = zxml_child(addresses, "address");
             node != nullptr && device->num_addresses < max_addresses &&
             zxml_read_ipv4_address(node, nullptr, &address) == HAL_ERROR_SUCCESS;
             node = zxml_next(node))
            add_address(device, address);
    } else if (max_addresses > 0 && zxml_read_ipv4_address(element, "address", &address) == HAL_ERROR_SUCCESS) {
        add_address(device, address);
    }
    return ruvi_ptp_unicast_device_is_valid(device) != 0;
}

// A device element that is no usable peer is read over by the next one and,
// when it was the last, cleared, so it leaves nothing behind.
void read_unicast_devices(zxml_node list, ruvi_ptp* ptp, const ruvi_limits* limits)
{
    const uint16_t max_devices = limits->max_ptp_unicast_devices;
    const uint16_t max_addresses = limits->max_ptp_unicast_device_addresses;
    // Elements beyond the device's capacity are ignored without an error, so a file with more
    // peers than its own limit still loads.
    for (zxml_node node = zxml_child(list, "device"); node != nullptr && ptp->num_unicast_devices < max_devices;
         node = zxml_next(node)) {
        // The slot is the one behind the last accepted peer. For good, bad, good the bad one uses
        // slot 1, is cleared, and the third element then fills slot 1, giving a count of 2 without
        // a gap.
        ruvi_ptp_unicast_device* device = &ptp->unicast_devices[ptp->num_unicast_devices];
        if (read_unicast_device(node, device, max_addresses))
            ++ptp->num_unicast_devices;
        else
            clear_unicast_device(device, max_addresses);
    }
}

// Reads one subdomain element; the entry counts only with all three parts.
bool read_subdomain(zxml_node element, ruvi_dns_subdomain* subdomain)
{
    const char* name = nullptr;
    const char* nameserver_name = nullptr;
    uint32_t nameserver_address = 0;
    // Everything is read into locals first, so an incomplete element leaves the slot untouched and
    // needs no clearing.
    const bool complete = zxml_read_string(element, "name", &name) == HAL_ERROR_SUCCESS &&
                          zxml_read_string(element, "nameserver_name", &nameserver_name) == HAL_ERROR_SUCCESS &&
                          zxml_read_ipv4_address(element, "nameserver_address", &nameserver_address) ==
                              HAL_ERROR_SUCCESS;
    if (complete) {
        copy_text(subdomain->name, sizeof(subdomain->name), name);
        copy_text(subdomain->nameserver_name, sizeof(subdomain->nameserver_name), nameserver_name);
        subdomain->nameserver_address = nameserver_address;
    }
    return complete;
}

void read_subdomains(zxml_node list, ruvi_dns* dns, const ruvi_limits* limits)
{
    const uint16_t max_subdomains = limits->max_dns_subdomains;
    // The count rises only for a complete entry, which keeps the stored subdomains contiguous.
    // Names are not checked here; ruvi_dns_subdomain_is_valid does that.
    for (zxml_node node = zxml_child(list, "subdomain"); node != nullptr && dns->num_subdomains < max_subdomains;
         node = zxml_next(node)) {
        if (read_subdomain(node, &dns->subdomains[dns->num_subdomains]))
            ++dns->num_subdomains;
    }
}

// A list element counts as found even when it holds no usable entry: the
// file then stores an empty list.
bool read_element(zxml_node component, const element_rule& rule, void* record, const ruvi_limits* limits)
{
    bool found = false;
    // Lists are split off because they need typed records and limits, and because being found
    // means something else for them than for a single value.
    if (rule.kind == value_kind::unicast_devices || rule.kind == value_kind::subdomains) {
        const zxml_node list = zxml_child(component, rule.tag);
        found = list != nullptr;
        // Records and list kinds match because the unicast_devices rule stands only in the PTP
        // table and the subdomains rule only in the DNS table.
        if (found && rule.kind == value_kind::unicast_devices)
            read_unicast_devices(list, static_cast<ruvi_ptp*>(record), limits);
        if (found && rule.kind == value_kind::subdomains)
            read_subdomains(list, static_cast<ruvi_dns*>(record), limits);
    } else {
        found = read_value(component, rule, record);
    }
    return found;
}

// The device is new, so every record starts cleared; a component the file
// lacks stays so.
void read_component(zxml_node root, const component_rule& component, ruvi_device* device, ruvi_masks* masks)
{
    const zxml_node node = zxml_child(root, component.tag);
    if (node == nullptr)
        return;
    void* record = *ruvi_device_get_component_slot(device, component.type);
    // Collects what this component's element supplied, so that the caller can tell a setting given
    // in the file from one left at its cleared value.
    ruvi_masks found{};
    for (size_t i = 0; i < component.count; ++i) {
        const element_rule& rule = component.elements[i];
        // An element that is missing or unreadable is not an error: it is skipped, its bit stays
        // clear and loading goes on.
        if (!read_element(node, rule, record, ruvi_device_get_limits(device)))
            continue;
        if (rule.kind == value_kind::flag)
            found.configs = static_cast<uint16_t>(found.configs | rule.bit);
        else
            found.fields = static_cast<uint16_t>(found.fields | rule.bit);
    }
    if (masks != nullptr) {
        // Found bits are added to those already in the caller's masks, so a caller who wants only
        // what this file holds must clear the array before reading.
        masks[component.type].configs = static_cast<uint16_t>(masks[component.type].configs | found.configs);
        masks[component.type].fields = static_cast<uint16_t>(masks[component.type].fields | found.fields);
    }
}

// Text the parser refuses holds no version either, and is reported as such;
// a stream that cannot be read at all is bad data.
hal_error parse_document(FILE* stream, zxml_document** out_document)
{
    hal_error result = zxml_document_new_from_stream(stream, out_document);
    // The two cases have to stay chained: a separate second test would turn the new
    // HAL_ERROR_NOTFOUND into HAL_ERROR_INVALIDDATA.
    if (result == HAL_ERROR_INVALIDDATA)
        result = HAL_ERROR_NOTFOUND;
    else if (result != HAL_ERROR_SUCCESS)
        result = HAL_ERROR_INVALIDDATA;
    return result;
}

hal_error check_version(zxml_node root)
{
    uint16_t version = 0;
    hal_error result = zxml_read_uint16(root, "version", &version);
    // The version must match exactly, so a newer file is refused as well as an older one. A
    // version that cannot be read keeps the error of the read.
    if (result == HAL_ERROR_SUCCESS && version != RUVI_FILE_FORMAT_VERSION)
        result = HAL_ERROR_VERSION;
    return result;
}

void read_interface(zxml_node root, hal_interface_query* interface)
{
    uint32_t index = 0;
    // Both parts are optional. One that is absent leaves the caller's value and its flag as they
    // were, so the query should be initialized before the call.
    if (zxml_read_uint32(root, "interface_index", &index) == HAL_ERROR_SUCCESS) {
        interface->index = index;
        interface->flags |= HAL_INTERFACE_QUERY_INDEX;
    }
    const char* name = nullptr;
    if (zxml_read_string(root, "interface_name", &name) == HAL_ERROR_SUCCESS) {
        copy_text(interface->name, RUVI_FILE_INTERFACE_NAME_MAX + 1, name);
        // Zeroes the bytes behind the longest name a file may hold, so nothing from an earlier
        // name remains in the rest of the field.
        memset(interface->name + RUVI_FILE_INTERFACE_NAME_MAX + 1, 0,
               sizeof(interface->name) - RUVI_FILE_INTERFACE_NAME_MAX - 1);
        interface->flags |= HAL_INTERFACE_QUERY_NAME;
    }
}

// Keeps the length passed to memset above from wrapping around; if both sides are equal, that
// length is 0.
static_assert(RUVI_FILE_INTERFACE_NAME_MAX + 1 <= sizeof(hal_interface_query::name));

// Only the four stored limits are read; the others stay 0. A limit above the
// reader's maximum is lowered to it before it sizes anything.
hal_error read_limits(zxml_node root, ruvi_limits* limits)
{
    const zxml_node node = zxml_child(root, "limits");
    // Unlike components, the limits are mandatory, because a device cannot be sized without them.
    hal_error result = node != nullptr ? HAL_ERROR_SUCCESS : HAL_ERROR_INVALIDDATA;
    for (const limit_rule& rule : kLimitRules) {
        uint16_t value = 0;
        // After the first failure the remaining rounds do nothing, which also keeps a null node
        // from being read.
        if (result == HAL_ERROR_SUCCESS)
            result = zxml_read_uint16(node, rule.tag, &value);
        // A stored value above the rule's maximum becomes that maximum without an error.
        // num_components allows the full 16-bit range, so it is never lowered.
        if (result == HAL_ERROR_SUCCESS)
            set_u16(limits, rule.offset, at_most(value, rule.maximum));
    }
    return result;
}

}  // namespace

hal_error ruvi_device_write_to_file(const ruvi_device* device, FILE* stream)
{
    // The device is checked here because the helper takes a null device as a request for an empty
    // root element.
    if (device == nullptr || stream == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    return ruvi_device_write_file_helper(nullptr, device, nullptr, stream);
}

hal_error ruvi_device_write_file_helper(const ruvi_masks* masks, const ruvi_device* device,
                                        const hal_interface_query* interface, FILE* stream)
{
    if (stream == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    file_writer writer{stream, HAL_ERROR_SUCCESS};
    write_start_tag(&writer, 0, kRootTag);
    // Without a device only the root tags are written, with no version, limits or components;
    // masks and interface are then ignored.
    if (device != nullptr)
        write_device(&writer, masks, device, interface);
    write_end_tag(&writer, 0, kRootTag);
    // The file is complete only if this returns success; after an error the stream may hold a part
    // of the text.
    return finish_writing(&writer);
}

hal_error ruvi_device_new_from_file(FILE* stream, ruvi_device** out_device)
{
    // Null arguments are refused by the helper, and without masks and interface the caller does
    // not learn which settings the file held.
    return ruvi_device_new_from_file_helper(stream, nullptr, nullptr, out_device);
}

hal_error ruvi_device_new_from_file_helper(FILE* stream, ruvi_masks* masks, hal_interface_query* interface,
                                           ruvi_device** out_device)
{
    if (stream == nullptr || out_device == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    zxml_document* document = nullptr;
    hal_error result = parse_document(stream, &document);
    const zxml_node root = zxml_document_root(document);
    if (result == HAL_ERROR_SUCCESS)
        result = check_version(root);
    // Happens before the limits are read, so the caller's interface may already be filled in when
    // a later step fails.
    if (result == HAL_ERROR_SUCCESS && interface != nullptr)
        read_interface(root, interface);
    ruvi_limits limits{};
    if (result == HAL_ERROR_SUCCESS)
        result = read_limits(root, &limits);
    ruvi_device* device = nullptr;
    // From here on the limits are fixed: the list readers take their capacities from the new
    // device, not from the file again.
    if (result == HAL_ERROR_SUCCESS)
        result = ruvi_device_new(nullptr, &limits, &device);
    if (result == HAL_ERROR_SUCCESS) {
        for (const component_rule& component : kComponentRules)
            read_component(root, component, device, masks);
        *out_device = device;
    }
    // Runs after success and failure alike, and not earlier, because root and the nodes and texts
    // found through it belong to the document.
    zxml_document_delete(document);
    return result;
}
