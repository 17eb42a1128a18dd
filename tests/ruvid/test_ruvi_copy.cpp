// Masked copy and comparison of every component: each flag and field moves
// under its own bit and no other, bits beyond a component's flag counts and
// fields move nothing, and a full copy makes two records equal.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ruvi_device.h"
#include "test_ruvi_support.h"

namespace ruvi_copy_test {

using namespace ruvi_test;

namespace {

// Parts are compared as text, so that numbers, flags, addresses and lists can share one reader
// signature. The parameter is unsigned: -5 would come out as 4294967295 - 4, that is 4294967291,
// which is why the temperature does not go through here.
std::string text_of(uint32_t value)
{
    return std::to_string(value);
}

// inet_ntop reads the four bytes as they lie in memory, so the address must be in network byte
// order. The buffer size covers the longest IPv4 text with its terminator.
std::string address_text(uint32_t address)
{
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return text;
}

// Any nonzero value reads as "1". A getter may therefore return the masked bit itself: 0x0002 and
// 1 give the same text.
std::string flag_text(int set)
{
    return set ? "1" : "0";
}

std::string unicast_list_text(const ruvi_ptp* ptp)
{
    std::string text = std::to_string(ruvi_ptp_num_unicast_devices(ptp)) + ":";
    for (uint32_t i = 0; i < ruvi_ptp_num_unicast_devices(ptp); ++i) {
        const ruvi_ptp_unicast_device* device = ruvi_ptp_unicast_device_at_index(ptp, i);
        text += " {" + std::to_string(device->event_port) + "," + std::to_string(device->general_port);
        for (uint32_t a = 0; a < device->num_addresses; ++a)
            text += "," + address_text(ruvi_ptp_unicast_device_address_at_index(device, a));
        text += "}";
    }
    return text;
}

std::string subdomain_list_text(const ruvi_dns* dns)
{
    std::string text = std::to_string(ruvi_dns_num_subdomains(dns)) + ":";
    for (uint32_t i = 0; i < ruvi_dns_num_subdomains(dns); ++i) {
        const ruvi_dns_subdomain* subdomain = ruvi_dns_subdomain_at_index(dns, i);
        text += " {" + std::string(subdomain->name) + "," + subdomain->nameserver_name + "," +
                address_text(subdomain->nameserver_address) + "}";
    }
    return text;
}

// One part of a component: the masks that select exactly it and how to read it.
struct part {
    // Appears in the failure messages, which is how a failing comparison is traced to its part.
    const char* name;
    // The order is config flags, status flags, fields. The same bit value means different things
    // in the three places, so {0x0001, 0, 0} and {0, 0, 0x0001} select different parts.
    ruvi_masks masks;
    // Takes the device and not the component, so one reader can be applied to source, destination
    // and reference alike.
    std::function<std::string(const ruvi_device*)> read;
};

// Two fillings that differ in every part, including the undefined flag bits.
void fill_a(ruvi_device* device)
{
    ruvi_base* base = ruvi_device_get_base(device);
    // The other filling has 0 here, so a flag that moves without its bit in the mask changes what
    // the destination reads.
    base->config_flags = 0xffff;
    // Eight different bytes, 1 to 8, so an identifier copied only in part or in the wrong order
    // does not read back the same.
    for (uint8_t i = 0; i < 8; ++i)
        base->instance_id.device_id.data[i] = static_cast<uint8_t>(i + 1);
    base->instance_id.process_id = 8600;
    strcpy(base->host_name, "alpha");
    strcpy(base->dns_domain_name, "a.example");
    base->address = sockaddr_of("10.0.0.1");
    base->netmask = sockaddr_of("255.255.255.0");
    base->primary_dns_server = sockaddr_of("10.0.0.53");
    base->secondary_dns_server = sockaddr_of("10.0.0.54");
    base->gateway = sockaddr_of("10.0.0.254");
    base->voduzo_state = RUVI_VODUZO_STATE_VODUZO_CONNECTED;

    ruvi_ptp* ptp = ruvi_device_get_ptp(device);
    ptp->config_flags = 0xffff;
    ptp->status_flags = 0xffff;
    // Two devices with two addresses and one, against a single device with three in the other
    // filling. Copying the list must therefore change the number of devices as well as the number
    // of addresses per device.
    add_unicast_device(ptp, 319, 320, {"10.0.0.1", "10.0.1.1"});
    add_unicast_device(ptp, 400, 401, {"10.0.0.9"});
    ptp->daemon_status = RUVI_DAEMON_STATUS_RUNNING;
    // The three states have different values, so a copy that takes one for another is noticed.
    ptp->servo_state = 3;
    ptp->multicast_port_state = 6;
    ptp->unicast_port_state = 9;

    // The values are assigned by position, so they depend on the order of the members in the
    // record. A member added in the middle shifts everything behind it. The same holds for the
    // other records that are filled from a braced list.
    ruvi_dhcp* dhcp = ruvi_device_get_dhcp(device);
    *dhcp = {0xffff, RUVI_REDUNDANCY_MODE_MASTER, 647, ip("10.0.0.2"), ip("10.0.0.0"), ip("255.255.255.0"),
             ip("10.0.0.53"), ip("10.0.0.254"), ip("10.0.0.100"), ip("10.0.0.200"), RUVI_DAEMON_STATUS_RUNNING};

    ruvi_dns* dns = ruvi_device_get_dns(device);
    dns->config_flags = 0xffff;
    strcpy(dns->domain_name, "tamor.velin");
    dns->subnet = ip("10.0.0.0");
    dns->netmask = ip("255.255.255.0");
    dns->peer_address = ip("10.0.0.2");
    dns->parent_address = ip("10.0.0.3");
    strcpy(dns->subdomain_root, "parent.tamor.velin");
    add_subdomain(dns, "sub1", "ns1", "10.0.1.1");
    // The empty name server is a case of its own: it has to arrive as empty, not as the text that
    // stood there before.
    add_subdomain(dns, "sub2", "", "10.0.2.1");
    dns->redundancy_mode = RUVI_REDUNDANCY_MODE_SLAVE;
    // The two daemons get different states here and in the other filling, so that the two status
    // fields cannot stand in for each other.
    dns->named_status = RUVI_DAEMON_STATUS_RUNNING;
    dns->dnsextd_status = RUVI_DAEMON_STATUS_SYSTEM_ERROR;

    *ruvi_device_get_igmp(device) = {0xffff, 3, 125, RUVI_DAEMON_STATUS_RUNNING};
    *ruvi_device_get_carp(device) = {0xffff, 0xffff, 7, 1, 20, ip("10.0.0.100"), RUVI_DAEMON_STATUS_RUNNING};
    *ruvi_device_get_utils(device) = {0xffff, 1, 2, 4};
    *ruvi_device_get_stats(device) = {0xffff, 0xffff, 55, -5, 3600, 1000, 1, 2000, 2, 12, 34, 4096};
}

// Needs a new or cleared device. It adds to the unicast and subdomain lists instead of replacing
// them, and it does not set the flags of PTP and DNS but takes them as the device has them.
void fill_b(ruvi_device* device)
{
    ruvi_base* base = ruvi_device_get_base(device);
    base->config_flags = 0;
    memset(base->instance_id.device_id.data, 0x11, sizeof(base->instance_id.device_id.data));
    base->instance_id.process_id = 1;
    strcpy(base->host_name, "bravo-host");
    strcpy(base->dns_domain_name, "b.example.org");
    base->address = sockaddr_of("192.168.1.1");
    base->netmask = sockaddr_of("255.255.0.0");
    base->primary_dns_server = sockaddr_of("192.168.1.53");
    base->secondary_dns_server = sockaddr_of("192.168.1.54");
    base->gateway = sockaddr_of("192.168.1.254");
    base->voduzo_state = RUVI_VODUZO_STATE_DISCONNECTED;

    ruvi_ptp* ptp = ruvi_device_get_ptp(device);
    add_unicast_device(ptp, 500, 501, {"172.16.0.1", "172.16.0.2", "172.16.0.3"});
    ptp->daemon_status = RUVI_DAEMON_STATUS_SYSTEM_ERROR;
    ptp->servo_state = 1;
    ptp->multicast_port_state = 4;
    ptp->unicast_port_state = 3;

    *ruvi_device_get_dhcp(device) = {0,
                                     RUVI_REDUNDANCY_MODE_SLAVE,
                                     519,
                                     ip("192.168.1.2"),
                                     ip("192.168.0.0"),
                                     ip("255.255.0.0"),
                                     ip("192.168.1.53"),
                                     ip("192.168.1.254"),
                                     ip("192.168.1.100"),
                                     ip("192.168.2.10"),
                                     RUVI_DAEMON_STATUS_INVALID_CONFIG};

    ruvi_dns* dns = ruvi_device_get_dns(device);
    strcpy(dns->domain_name, "other.zone");
    dns->subnet = ip("192.168.0.0");
    dns->netmask = ip("255.255.0.0");
    dns->peer_address = ip("192.168.1.2");
    dns->parent_address = ip("192.168.1.3");
    strcpy(dns->subdomain_root, "root.other.zone");
    // One subdomain against the two of the other filling, so a copied list has to grow and not
    // just change its entries.
    add_subdomain(dns, "only", "nsx", "192.168.9.9");
    dns->redundancy_mode = RUVI_REDUNDANCY_MODE_NONE;
    dns->named_status = RUVI_DAEMON_STATUS_INVALID_STATUS;
    dns->dnsextd_status = RUVI_DAEMON_STATUS_STOPPED;

    *ruvi_device_get_igmp(device) = {0, 2, 1000, RUVI_DAEMON_STATUS_INVALID_CONFIG};
    *ruvi_device_get_carp(device) = {0, 0, 9, 3, 40, ip("192.168.1.100"), RUVI_DAEMON_STATUS_STOPPED};
    *ruvi_device_get_utils(device) = {0, 3, 0, 1};
    *ruvi_device_get_stats(device) = {0, 0, 5, 40, 60, 10, 0, 20, 0, 1, 2, 1024};
}

// Pairs each mask with the getter that reads the part it selects. The fields use the nine bits
// from 0x0001 to 0x0100; the secondary DNS server has the last of them, away from the primary one
// at 0x0020.
std::vector<part> base_parts()
{
    return {
        {"remote_access_enabled", {0x0001, 0, 0},
         [](const ruvi_device* d) { return flag_text(ruvi_base_is_remote_access_enabled(ruvi_device_get_base(d))); }},
        {"instance_id", {0, 0, 0x0001},
         [](const ruvi_device* d) {
             // The identifier is kept in a local because the formatting function wants its
             // address. The text is copied into a std::string before the buffer goes out of scope.
             zerva_instance_id id = ruvi_base_get_instance_id(ruvi_device_get_base(d));
             char text[ZERVA_INSTANCE_ID_STRING_SIZE];
             return std::string(zerva_instance_id_to_string(&id, text));
         }},
        {"host_name", {0, 0, 0x0002},
         [](const ruvi_device* d) { return std::string(ruvi_base_get_host_name(ruvi_device_get_base(d))); }},
        {"dns_domain_name", {0, 0, 0x0004},
         [](const ruvi_device* d) { return std::string(ruvi_base_get_dns_domain_name(ruvi_device_get_base(d))); }},
        {"address", {0, 0, 0x0008},
         [](const ruvi_device* d) { return address_text(ruvi_base_get_address(ruvi_device_get_base(d))); }},
        {"netmask", {0, 0, 0x0010},
         [](const ruvi_device* d) { return address_text(ruvi_base_get_netmask(ruvi_device_get_base(d))); }},
        {"primary_dns_server", {0, 0, 0x0020},
         [](const ruvi_device* d) { return address_text(ruvi_base_get_primary_dns_server(ruvi_device_get_base(d))); }},
        {"gateway", {0, 0, 0x0040},
         [](const ruvi_device* d) { return address_text(ruvi_base_get_gateway(ruvi_device_get_base(d))); }},
        {"voduzo_state", {0, 0, 0x0080},
         [](const ruvi_device* d) { return text_of(ruvi_base_get_voduzo_state(ruvi_device_get_base(d))); }},
        {"secondary_dns_server", {0, 0, 0x0100},
         [](const ruvi_device* d) {
             return address_text(ruvi_base_get_secondary_dns_server(ruvi_device_get_base(d)));
         }},
    };
}

// The flags come from a table and the fields are added one by one. Here each flag is a part of its
// own, so copying one of the seven must leave the other six alone.
std::vector<part> ptp_parts()
{
    using getter = int (*)(const ruvi_ptp*);
    // A row's position is its bit number, so the order of the rows matters. "redundant" is at
    // index 3 and is selected by 1 << 3, that is 0x0008.
    const struct {
        const char* name;
        getter get;
    } flags[] = {
        {"enabled", ruvi_ptp_is_enabled},
        {"preferred", ruvi_ptp_is_preferred},
        {"ext_word_clock_enabled", ruvi_ptp_is_ext_word_clock_enabled},
        {"redundant", ruvi_ptp_is_redundant},
        {"unicast_delay_requests_enabled", ruvi_ptp_is_unicast_delay_requests_enabled},
        {"unicast_port_enabled", ruvi_ptp_is_unicast_port_enabled},
        {"multicast_port_enabled", ruvi_ptp_is_multicast_port_enabled},
    };
    std::vector<part> parts;
    // The bound has to match the number of rows above and the flag count given for PTP in the
    // suite's table at the end.
    for (uint16_t bit = 0; bit < 7; ++bit) {
        // Copied into a local so that the lambda can capture it by value. The lambdas run after
        // this function has returned, when the table no longer exists.
        getter get = flags[bit].get;
        parts.push_back({flags[bit].name, {static_cast<uint16_t>(1u << bit), 0, 0},
                         [get](const ruvi_device* d) { return flag_text(get(ruvi_device_get_ptp(d))); }});
    }
    parts.push_back({"unicast_devices", {0, 0, 0x0001},
                     [](const ruvi_device* d) { return unicast_list_text(ruvi_device_get_ptp(d)); }});
    parts.push_back({"daemon_status", {0, 0, 0x0002},
                     [](const ruvi_device* d) { return text_of(ruvi_ptp_get_daemon_status(ruvi_device_get_ptp(d))); }});
    parts.push_back({"servo_state", {0, 0, 0x0004},
                     [](const ruvi_device* d) { return text_of(ruvi_ptp_get_servo_state(ruvi_device_get_ptp(d))); }});
    // Unicast has the lower of the two port state bits, although both fillings set multicast
    // first. Mixing them up would show, since the fillings hold 9 and 3 for unicast but 6 and 4
    // for multicast.
    parts.push_back({"unicast_port_state", {0, 0, 0x0008}, [](const ruvi_device* d) {
                         return text_of(ruvi_ptp_get_unicast_port_state(ruvi_device_get_ptp(d)));
                     }});
    parts.push_back({"multicast_port_state", {0, 0, 0x0010}, [](const ruvi_device* d) {
                         return text_of(ruvi_ptp_get_multicast_port_state(ruvi_device_get_ptp(d)));
                     }});
    return parts;
}

// The seven addresses share one getter signature and come from a table; the other four parts are
// written out. The order of the parts does not matter to the tests, since each carries its own
// masks.
std::vector<part> dhcp_parts()
{
    using getter = uint32_t (*)(const ruvi_dhcp*);
    const struct {
        const char* name;
        // Stated per row because the addresses do not start at bit 0: redundancy mode and local
        // port take 0x0001 and 0x0002, so the first address is at 0x0004. The daemon status
        // follows the last one at 0x0200.
        uint16_t bit;
        getter get;
    } addresses[] = {
        {"peer_address", 0x0004, ruvi_dhcp_get_peer_address}, {"subnet", 0x0008, ruvi_dhcp_get_subnet},
        {"netmask", 0x0010, ruvi_dhcp_get_netmask},           {"dns_server", 0x0020, ruvi_dhcp_get_dns_server},
        {"gateway", 0x0040, ruvi_dhcp_get_gateway},           {"range_start", 0x0080, ruvi_dhcp_get_range_start},
        {"range_end", 0x0100, ruvi_dhcp_get_range_end},
    };
    std::vector<part> parts = {
        {"enabled", {0x0001, 0, 0},
         [](const ruvi_device* d) { return flag_text(ruvi_dhcp_is_enabled(ruvi_device_get_dhcp(d))); }},
        {"redundancy_mode", {0, 0, 0x0001},
         [](const ruvi_device* d) { return text_of(ruvi_dhcp_get_redundancy_mode(ruvi_device_get_dhcp(d))); }},
        {"local_port", {0, 0, 0x0002},
         [](const ruvi_device* d) { return text_of(ruvi_dhcp_get_local_port(ruvi_device_get_dhcp(d))); }},
        {"daemon_status", {0, 0, 0x0200},
         [](const ruvi_device* d) { return text_of(ruvi_dhcp_get_daemon_status(ruvi_device_get_dhcp(d))); }},
    };
    for (const auto& address : addresses) {
        getter get = address.get;
        parts.push_back({address.name, {0, 0, address.bit},
                         [get](const ruvi_device* d) { return address_text(get(ruvi_device_get_dhcp(d))); }});
    }
    return parts;
}

// "redundant" is a config flag and "redundancy_mode" a field, and they are separate parts: moving
// one must not pull the other along. The field bits follow no grouping by type, as the redundancy
// mode at 0x0010 lies between two addresses.
std::vector<part> dns_parts()
{
    return {
        {"enabled", {0x0001, 0, 0},
         [](const ruvi_device* d) { return flag_text(ruvi_dns_is_enabled(ruvi_device_get_dns(d))); }},
        {"redundant", {0x0002, 0, 0},
         [](const ruvi_device* d) { return flag_text(ruvi_dns_is_redundant(ruvi_device_get_dns(d))); }},
        {"domain_name", {0, 0, 0x0001},
         [](const ruvi_device* d) { return std::string(ruvi_dns_get_domain_name(ruvi_device_get_dns(d))); }},
        {"subnet", {0, 0, 0x0002},
         [](const ruvi_device* d) { return address_text(ruvi_dns_get_subnet(ruvi_device_get_dns(d))); }},
        {"netmask", {0, 0, 0x0004},
         [](const ruvi_device* d) { return address_text(ruvi_dns_get_netmask(ruvi_device_get_dns(d))); }},
        {"peer_address", {0, 0, 0x0008},
         [](const ruvi_device* d) { return address_text(ruvi_dns_get_peer_address(ruvi_device_get_dns(d))); }},
        {"redundancy_mode", {0, 0, 0x0010},
         [](const ruvi_device* d) { return text_of(ruvi_dns_get_redundancy_mode(ruvi_device_get_dns(d))); }},
        {"parent_address", {0, 0, 0x0020},
         [](const ruvi_device* d) { return address_text(ruvi_dns_get_parent_address(ruvi_device_get_dns(d))); }},
        {"named_status", {0, 0, 0x0040},
         [](const ruvi_device* d) { return text_of(ruvi_dns_get_named_status(ruvi_device_get_dns(d))); }},
        {"dnsextd_status", {0, 0, 0x0080},
         [](const ruvi_device* d) { return text_of(ruvi_dns_get_dnsextd_status(ruvi_device_get_dns(d))); }},
        {"subdomain_root", {0, 0, 0x0100},
         [](const ruvi_device* d) { return std::string(ruvi_dns_get_subdomain_root(ruvi_device_get_dns(d))); }},
        {"subdomains", {0, 0, 0x0200},
         [](const ruvi_device* d) { return subdomain_list_text(ruvi_device_get_dns(d)); }},
    };
}

// Two flags and three fields. The second flag is read straight from the flag word; the masked
// value is 2 when it is set, which flag_text turns into "1".
std::vector<part> igmp_parts()
{
    return {
        {"enabled", {0x0001, 0, 0},
         [](const ruvi_device* d) { return flag_text(ruvi_igmp_is_enabled(ruvi_device_get_igmp(d))); }},
        // Bit 1 has no meaning but is one of the two flags IGMP carries.
        {"config_bit_1", {0x0002, 0, 0},
         [](const ruvi_device* d) { return flag_text(ruvi_device_get_igmp(d)->config_flags & 0x0002); }},
        {"version", {0, 0, 0x0001},
         [](const ruvi_device* d) { return text_of(ruvi_igmp_get_version(ruvi_device_get_igmp(d))); }},
        {"rate", {0, 0, 0x0002},
         [](const ruvi_device* d) { return text_of(ruvi_igmp_get_rate(ruvi_device_get_igmp(d))); }},
        {"daemon_status", {0, 0, 0x0004},
         [](const ruvi_device* d) { return text_of(ruvi_igmp_get_daemon_status(ruvi_device_get_igmp(d))); }},
    };
}

// "enabled" and "master" both use bit 0x0001, one in the config flags and one in the status flags.
// Both fillings give the two words equal values, so only copying them one at a time shows that
// they are kept apart.
std::vector<part> carp_parts()
{
    return {
        {"enabled", {0x0001, 0, 0},
         [](const ruvi_device* d) { return flag_text(ruvi_carp_is_enabled(ruvi_device_get_carp(d))); }},
        {"master", {0, 0x0001, 0},
         [](const ruvi_device* d) { return flag_text(ruvi_carp_is_master(ruvi_device_get_carp(d))); }},
        {"virtual_host_id", {0, 0, 0x0001},
         [](const ruvi_device* d) { return text_of(ruvi_carp_get_virtual_host_id(ruvi_device_get_carp(d))); }},
        {"advertisement_base", {0, 0, 0x0002},
         [](const ruvi_device* d) { return text_of(ruvi_carp_get_advertisement_base(ruvi_device_get_carp(d))); }},
        {"advertisement_skew", {0, 0, 0x0004},
         [](const ruvi_device* d) { return text_of(ruvi_carp_get_advertisement_skew(ruvi_device_get_carp(d))); }},
        {"shared_address", {0, 0, 0x0008},
         [](const ruvi_device* d) { return address_text(ruvi_carp_get_shared_address(ruvi_device_get_carp(d))); }},
        {"daemon_status", {0, 0, 0x0010},
         [](const ruvi_device* d) { return text_of(ruvi_carp_get_daemon_status(ruvi_device_get_carp(d))); }},
    };
}

// Each service has a config flag and a status field, and for ssh both have the bit 0x0001.
// Enabling a service and reporting its daemon's state must still move separately.
std::vector<part> utils_parts()
{
    return {
        {"ssh_enabled", {0x0001, 0, 0},
         [](const ruvi_device* d) { return flag_text(ruvi_utils_is_ssh_enabled(ruvi_device_get_utils(d))); }},
        {"telnet_enabled", {0x0002, 0, 0},
         [](const ruvi_device* d) { return flag_text(ruvi_utils_is_telnet_enabled(ruvi_device_get_utils(d))); }},
        {"tftp_enabled", {0x0004, 0, 0},
         [](const ruvi_device* d) { return flag_text(ruvi_utils_is_tftp_enabled(ruvi_device_get_utils(d))); }},
        {"sshd_status", {0, 0, 0x0001},
         [](const ruvi_device* d) { return text_of(ruvi_utils_get_sshd_status(ruvi_device_get_utils(d))); }},
        {"telnetd_status", {0, 0, 0x0002},
         [](const ruvi_device* d) { return text_of(ruvi_utils_get_telnetd_status(ruvi_device_get_utils(d))); }},
        {"tftpd_status", {0, 0, 0x0004},
         [](const ruvi_device* d) { return text_of(ruvi_utils_get_tftpd_status(ruvi_device_get_utils(d))); }},
    };
}

// The only list without a config flag: its single flag is a status. The counters with a common
// getter signature come from a table, the rest is written out.
std::vector<part> stats_parts()
{
    using getter = uint32_t (*)(const ruvi_stats*);
    const struct {
        const char* name;
        // The bits have a gap: 0x0002 and 0x0004 belong to the CPU load and the temperature, which
        // are listed separately below.
        uint16_t bit;
        getter get;
    } counters[] = {
        {"device_uptime_secs", 0x0001, ruvi_stats_get_device_uptime_secs},
        {"rx_bytes_per_second", 0x0008, ruvi_stats_get_rx_bytes_per_second},
        {"rx_packet_errors", 0x0010, ruvi_stats_get_rx_packet_errors},
        {"tx_bytes_per_second", 0x0020, ruvi_stats_get_tx_bytes_per_second},
        {"tx_packet_errors", 0x0040, ruvi_stats_get_tx_packet_errors},
        {"num_dhcp_clients", 0x0080, ruvi_stats_num_dhcp_clients},
        {"num_dns_records", 0x0100, ruvi_stats_num_dns_records},
        {"memory_used_kb", 0x0200, ruvi_stats_get_memory_used_kb},
    };
    std::vector<part> parts = {
        {"over_memory_threshold", {0, 0x0001, 0},
         [](const ruvi_device* d) {
             return flag_text(ruvi_stats_is_over_memory_threshold(ruvi_device_get_stats(d)));
         }},
        {"device_cpu_load", {0, 0, 0x0002},
         [](const ruvi_device* d) { return text_of(ruvi_stats_get_device_cpu_load(ruvi_device_get_stats(d))); }},
        // Signed: -5 must arrive as -5.
        {"device_temperature", {0, 0, 0x0004},
         [](const ruvi_device* d) {
             return std::to_string(ruvi_stats_get_device_temperature(ruvi_device_get_stats(d)));
         }},
    };
    for (const auto& counter : counters) {
        getter get = counter.get;
        parts.push_back({counter.name, {0, 0, counter.bit},
                         [get](const ruvi_device* d) { return text_of(get(ruvi_device_get_stats(d))); }});
    }
    return parts;
}

// One row of the suite: which component to test, how many flags its masked copy knows and where
// its parts come from.
struct component_case {
    ruvi_component_type_t type;
    unsigned config_flags;  // flag counts of the masked copy
    unsigned status_flags;
    // A function and not a finished list, so the parts are built when a test runs and not while
    // the suite is being registered.
    std::vector<part> (*parts)();
};

// GoogleTest finds this through the argument's namespace and then shows the component's name in
// its messages instead of the raw bytes of the row.
void PrintTo(const component_case& c, std::ostream* os)
{
    *os << ruvi_component_type_to_string(c.type);
}

// The source has the first filling, destination and reference the second. Tests copy from source
// to destination; the reference shows what a part that was not copied must still look like.
class ComponentCopy : public testing::TestWithParam<component_case> {
protected:
    void SetUp() override
    {
        source_ = make_device(daemon_limits());
        destination_ = make_device(daemon_limits());
        reference_ = make_device(daemon_limits());
        fill_a(source_.get());
        fill_b(destination_.get());
        fill_b(reference_.get());
    }

    // Clearing has to come first because the filling adds to lists. After a copy of the unicast
    // devices the destination holds the source's two; filling it without clearing would make three
    // and no longer match the reference.
    void reset_destination()
    {
        ruvi_device_clear(destination_.get());
        fill_b(destination_.get());
    }

    // Copies from source to destination under the given masks, with the destination device's
    // limits. The result is handed back so that each test can assert it.
    hal_error copy(const ruvi_masks& masks)
    {
        ruvi_component_type_t type = GetParam().type;
        return ruvi_component_ptr_copy_fields(type, slot(destination_, type), slot(source_, type),
                                              ruvi_device_get_limits(destination_.get()), &masks);
    }

    int destination_equals(const device_ptr& other)
    {
        ruvi_component_type_t type = GetParam().type;
        return ruvi_component_ptr_equals(type, slot(destination_, type), slot(other, type));
    }

    device_ptr source_;
    device_ptr destination_;
    device_ptr reference_;
};

// Copies one part at a time and then reads all parts of the component. With the twelve parts of
// DNS that makes 144 comparisons, so a bit that moves a neighbour as well is reported with the
// names of both.
TEST_P(ComponentCopy, EachPartMovesUnderItsOwnBitAndNoOther)
{
    std::vector<part> parts = GetParam().parts();
    for (const part& copied : parts) {
        SCOPED_TRACE(copied.name);
        // Without this, parts copied in earlier rounds would still be in the destination and would
        // be taken for parts moved by the wrong bit.
        reset_destination();
        // If both fillings read the same for a part, the comparisons below would pass whether or
        // not it was copied.
        ASSERT_NE(copied.read(source_.get()), copied.read(reference_.get())) << "fillings must differ";
        ASSERT_EQ(HAL_ERROR_SUCCESS, copy(copied.masks));
        for (const part& other : parts) {
            // The copied part is recognised by its address, which works only because both loops
            // run by reference over the same vector. That part must match the source, and the
            // others the reference.
            const device_ptr& expected = &other == &copied ? source_ : reference_;
            EXPECT_EQ(other.read(expected.get()), other.read(destination_.get())) << other.name;
        }
        // Checks the comparison function too: a difference in just one part, whichever it is, must
        // be enough to make the records unequal.
        EXPECT_EQ(0, destination_equals(reference_));
    }
}

// Selecting nothing is a valid request: it succeeds and leaves the record equal to the untouched
// reference.
TEST_P(ComponentCopy, EmptyMasksChangeNothing)
{
    ASSERT_EQ(HAL_ERROR_SUCCESS, copy({0, 0, 0}));
    EXPECT_EQ(1, destination_equals(reference_));
}

TEST_P(ComponentCopy, BitsBeyondTheComponentsFlagsAndFieldsChangeNothing)
{
    const component_case& c = GetParam();
    // Inverts the known bits. The seven flags of PTP give (1 << 7) - 1 = 0x7f and so the mask
    // 0xff80; a count of 0 gives 0xffff, meaning that every flag bit is outside. For the fields
    // the component's own full mask is inverted.
    ruvi_masks outside = {static_cast<uint16_t>(~((1u << c.config_flags) - 1u)),
                          static_cast<uint16_t>(~((1u << c.status_flags) - 1u)),
                          static_cast<uint16_t>(~RUVI_COMPONENT_INFOS[c.type].all.fields)};
    ASSERT_EQ(HAL_ERROR_SUCCESS, copy(outside));
    EXPECT_EQ(1, destination_equals(reference_));
}

TEST_P(ComponentCopy, AFullCopyMakesTheRecordsEqual)
{
    ruvi_component_type_t type = GetParam().type;
    // The records must differ beforehand, or the comparison after the copy would prove nothing.
    EXPECT_EQ(0, destination_equals(source_));
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvi_component_ptr_copy(type, slot(destination_, type), slot(source_, type),
                                                         ruvi_device_get_limits(destination_.get())));
    const ruvi_masks& all = RUVI_COMPONENT_INFOS[type].all;
    for (const part& each : GetParam().parts()) {
        // True when the part needs no bit that the full mask lacks. If the full mask had only
        // config bit 0x0001, a part at 0x0002 would leave 0x0002 & ~0x0001 = 0x0002 and count as
        // outside. Such a part is expected to keep the reference's value.
        bool in_all = (each.masks.configs & ~all.configs) == 0 && (each.masks.statuses & ~all.statuses) == 0 &&
                      (each.masks.fields & ~all.fields) == 0;
        if (in_all)
            EXPECT_EQ(each.read(source_.get()), each.read(destination_.get())) << each.name;
        else
            EXPECT_EQ(each.read(reference_.get()), each.read(destination_.get())) << each.name;
    }
    // Flag bits outside the all masks may stay behind, so compare after the
    // same full copy into the reference.
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvi_component_ptr_copy(type, slot(reference_, type), slot(source_, type),
                                                         ruvi_device_get_limits(reference_.get())));
    EXPECT_EQ(1, destination_equals(reference_));
}

// The two numbers are the counts of config and status flags, and they must agree with the flag
// entries in each parts list. IGMP has 2 because its bit without a meaning is copied as well. A
// new component needs a row here and a parts function.
INSTANTIATE_TEST_SUITE_P(
    Components, ComponentCopy,
    testing::Values(component_case{RUVI_COMPONENT_TYPE_BASE, 1, 0, base_parts},
                    component_case{RUVI_COMPONENT_TYPE_PTP, 7, 0, ptp_parts},
                    component_case{RUVI_COMPONENT_TYPE_DHCP, 1, 0, dhcp_parts},
                    component_case{RUVI_COMPONENT_TYPE_DNS, 2, 0, dns_parts},
                    component_case{RUVI_COMPONENT_TYPE_IGMP, 2, 0, igmp_parts},
                    component_case{RUVI_COMPONENT_TYPE_CARP, 1, 1, carp_parts},
                    component_case{RUVI_COMPONENT_TYPE_UTILS, 3, 0, utils_parts},
                    component_case{RUVI_COMPONENT_TYPE_STATS, 0, 1, stats_parts}),
    [](const testing::TestParamInfo<component_case>& info) {
        // The names become part of the test names, so they have to differ from each other and may
        // hold only letters, digits and underscores.
        return std::string(ruvi_component_type_to_string(info.param.type));
    });

// --- text fields ----------------------------------------------------------------

TEST(TextFields, ACopyLeavesNoStaleBytesBehindTheText)
{
    device_ptr source = make_device(daemon_limits());
    device_ptr destination = make_device(daemon_limits());
    ruvi_base* to = ruvi_device_get_base(destination.get());
    // Fills everything but the last byte, so the old text is as long as the field allows and still
    // ends inside it. A copy that writes just the new text and its terminator would leave most of
    // it behind.
    memset(to->host_name, 'x', sizeof(to->host_name) - 1);
    memset(to->dns_domain_name, 'y', sizeof(to->dns_domain_name) - 1);
    strcpy(ruvi_device_get_base(source.get())->host_name, "alpha");
    strcpy(ruvi_device_get_base(source.get())->dns_domain_name, "a.example");
    // Joins the bits of the host name, 0x0002, and of the DNS domain name, 0x0004.
    ruvi_masks names = {0, 0, 0x0006};
    ASSERT_EQ(HAL_ERROR_SUCCESS,
              ruvi_component_ptr_copy_fields(RUVI_COMPONENT_TYPE_BASE, slot(destination, RUVI_COMPONENT_TYPE_BASE),
                                             slot(source, RUVI_COMPONENT_TYPE_BASE),
                                             ruvi_device_get_limits(destination.get()), &names));
    // An array initialised from a shorter literal is filled up with zeros. Comparing its full size
    // therefore demands "alpha" followed by nothing but zero bytes.
    char expected_host[RUVI_HOST_NAME_SIZE] = "alpha";
    char expected_domain[RUVI_DNS_NAME_SIZE] = "a.example";
    EXPECT_EQ(0, memcmp(expected_host, to->host_name, sizeof(expected_host)));
    EXPECT_EQ(0, memcmp(expected_domain, to->dns_domain_name, sizeof(expected_domain)));
}

TEST(TextFields, AnUnterminatedSourceArrivesCutAndTerminated)
{
    device_ptr source = make_device(daemon_limits());
    device_ptr destination = make_device(daemon_limits());
    ruvi_dns* from = ruvi_device_get_dns(source.get());
    // Covers the whole array, so no terminator is left in the source. The name server below gets
    // the same treatment, to cover a text inside a list entry as well as one in the record itself.
    memset(from->domain_name, 'd', sizeof(from->domain_name));
    add_subdomain(from, "sub", "ns", "10.0.0.1");
    memset(from->subdomains[0].nameserver_name, 'n', sizeof(from->subdomains[0].nameserver_name));
    ASSERT_EQ(HAL_ERROR_SUCCESS,
              ruvi_component_ptr_copy(RUVI_COMPONENT_TYPE_DNS, slot(destination, RUVI_COMPONENT_TYPE_DNS),
                                      slot(source, RUVI_COMPONENT_TYPE_DNS),
                                      ruvi_device_get_limits(destination.get())));
    const ruvi_dns* to = ruvi_device_get_dns(destination.get());
    // Comparing with a C string reads up to its terminator, so these lines check both that there
    // is one and where it is: after 255 characters for the domain name and after 31 for the name
    // server.
    EXPECT_EQ(std::string(255, 'd'), to->domain_name);
    EXPECT_EQ(std::string(31, 'n'), to->subdomains[0].nameserver_name);
}

// Records that hold the same texts are equal whatever lies behind the
// terminator, so a re-sent configuration never looks like a change.
TEST(TextFields, BytesBehindTheTerminatorNeverMakeRecordsDiffer)
{
    device_ptr a = make_device(daemon_limits());
    device_ptr b = make_device(daemon_limits());
    ruvi_base* base_a = ruvi_device_get_base(a.get());
    ruvi_base* base_b = ruvi_device_get_base(b.get());
    // The strcpy that follows overwrites just the first six bytes, "alpha" and its terminator. The
    // rest keeps its 'x', while the other record never had any there.
    memset(base_a->host_name, 'x', sizeof(base_a->host_name));
    strcpy(base_a->host_name, "alpha");
    strcpy(base_b->host_name, "alpha");
    ruvi_dns* dns_a = ruvi_device_get_dns(a.get());
    ruvi_dns* dns_b = ruvi_device_get_dns(b.get());
    memset(dns_a->subdomain_root, 'r', sizeof(dns_a->subdomain_root));
    strcpy(dns_a->subdomain_root, "root");
    strcpy(dns_b->subdomain_root, "root");
    add_subdomain(dns_a, "sub", "ns", "10.0.0.1");
    add_subdomain(dns_b, "sub", "ns", "10.0.0.1");
    // "sub" takes the bytes 0 to 2 and its terminator byte 3, so the filling from 4 to 13 lies
    // wholly behind the text.
    memset(dns_a->subdomains[0].name + 4, 'z', 10);
    EXPECT_EQ(1, ruvi_component_ptr_equals(RUVI_COMPONENT_TYPE_BASE, slot(a, RUVI_COMPONENT_TYPE_BASE),
                                           slot(b, RUVI_COMPONENT_TYPE_BASE)));
    EXPECT_EQ(1, ruvi_component_ptr_equals(RUVI_COMPONENT_TYPE_DNS, slot(a, RUVI_COMPONENT_TYPE_DNS),
                                           slot(b, RUVI_COMPONENT_TYPE_DNS)));
    // The counterpart: a single different letter before the terminator must still make the records
    // unequal.
    strcpy(base_b->host_name, "alphb");
    EXPECT_EQ(0, ruvi_component_ptr_equals(RUVI_COMPONENT_TYPE_BASE, slot(a, RUVI_COMPONENT_TYPE_BASE),
                                           slot(b, RUVI_COMPONENT_TYPE_BASE)));
}

// --- IGMP rate limits --------------------------------------------------------------

TEST(IgmpEnforceLimits, KeepsTheRateBetweenTheLimits)
{
    // The rows take each limit itself, the value just beyond it, one in the middle and the largest
    // that 16 bits can hold. 0 is raised to 1, 1024 stays, and 1025 is lowered to 1024.
    const struct {
        uint16_t rate;
        uint16_t expected;
    } rows[] = {{0, 1}, {1, 1}, {125, 125}, {1024, 1024}, {1025, 1024}, {5000, 1024}, {65535, 1024}};
    ruvi_limits limits = daemon_limits();
    for (const auto& row : rows) {
        ruvi_igmp igmp = {1, 3, row.rate, RUVI_DAEMON_STATUS_RUNNING};
        // A rate outside the limits is corrected and not refused, so the call reports success for
        // every row.
        EXPECT_EQ(HAL_ERROR_SUCCESS, ruvi_igmp_enforce_limits(&igmp, &limits));
        EXPECT_EQ(row.expected, igmp.rate) << row.rate;
        // Only the rate may change; flags, version and status must come out as they went in.
        EXPECT_EQ(1, igmp.config_flags);
        EXPECT_EQ(3, igmp.version);
        EXPECT_EQ(RUVI_DAEMON_STATUS_RUNNING, igmp.daemon_status);
    }
    ruvi_igmp igmp{};
    // A missing record and a missing set of limits are each refused with the same error.
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvi_igmp_enforce_limits(&igmp, nullptr));
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvi_igmp_enforce_limits(nullptr, &limits));
}

}  // namespace

}  // namespace ruvi_copy_test
