/*
 * Writes a readable text dump of the routing model to a stdio stream. One entry point prints the
 * limits; the other picks a single component of a device, prints its name as a heading and hands
 * it to the matching printer in the unnamed namespace. Those printers are called only once the
 * component's slot was found filled, so they make no null checks of their own. Nothing is kept
 * between calls, and the stream is neither opened nor closed here, so it stays the caller's to
 * manage.
 */
#include "ruvictl_print.h"

#include "hal_sockaddr.h"
#include "zerva.h"

namespace {

// "255.255.255.255" and its terminator.
constexpr size_t kDottedQuadSize = 16;

// Any nonzero flag counts as true, so 1 and 2 both print "true". The result is a string literal
// and needs no freeing.
const char* yes_no(int value)
{
    return value != 0 ? "true" : "false";
}

// The address in dotted form, for the one line that prints it.
struct dotted {
    // The conversion writes into the object's own array, so several objects can be used in one
    // statement without sharing a buffer. Callers write dotted(x).text inside the fprintf call:
    // the temporary lives until that whole call has finished. Storing the text pointer in a
    // variable for a later statement would leave it dangling.
    explicit dotted(uint32_t address) { hal_inet_ntoa(address, text, sizeof(text)); }
    // This initializer runs before the constructor body and zeroes the array, so text is already a
    // terminated empty string when the conversion starts.
    char text[kDottedQuadSize] = "";
};

// Names are printed in quotes, so an empty one shows as "" and blanks at its ends stay visible;
// the other fields go without quotes.
void print_base(FILE* out, const ruvi_base* base)
{
    // Working space for the id's text form, held here because the formatted text must still exist
    // when fprintf reads it.
    char instance[ZERVA_INSTANCE_ID_STRING_SIZE];
    // A local copy gives the id an address that can be passed to the formatter below.
    const zerva_instance_id id = ruvi_base_get_instance_id(base);
    fprintf(out, "  host_name: \"%s\"\n", ruvi_base_get_host_name(base));
    fprintf(out, "  dns_domain_name: \"%s\"\n", ruvi_base_get_dns_domain_name(base));
    fprintf(out, "  instance_id: %s\n", zerva_instance_id_to_string(&id, instance));
    fprintf(out, "  address: %s\n", dotted(ruvi_base_get_address(base)).text);
    fprintf(out, "  netmask: %s\n", dotted(ruvi_base_get_netmask(base)).text);
    fprintf(out, "  primary_dns_server: %s\n", dotted(ruvi_base_get_primary_dns_server(base)).text);
    fprintf(out, "  secondary_dns_server: %s\n", dotted(ruvi_base_get_secondary_dns_server(base)).text);
    fprintf(out, "  gateway: %s\n", dotted(ruvi_base_get_gateway(base)).text);
    fprintf(out, "  remote_access_enabled: %s\n", yes_no(ruvi_base_is_remote_access_enabled(base)));
    fprintf(out, "  voduzo_state: %s\n", ruvi_voduzo_state_to_string(ruvi_base_get_voduzo_state(base)));
}

// Settings come first, then the list of unicast devices, then the running states. The device count
// is printed ahead of the list, so a reader knows how many indexed lines follow before
// daemon_status.
void print_ptp(FILE* out, const ruvi_ptp* ptp)
{
    fprintf(out, "  enabled: %s\n", yes_no(ruvi_ptp_is_enabled(ptp)));
    fprintf(out, "  preferred: %s\n", yes_no(ruvi_ptp_is_preferred(ptp)));
    fprintf(out, "  ext_word_clock: %s\n", yes_no(ruvi_ptp_is_ext_word_clock_enabled(ptp)));
    fprintf(out, "  redundant: %s\n", yes_no(ruvi_ptp_is_redundant(ptp)));
    fprintf(out, "  multicast_port_enabled: %s\n", yes_no(ruvi_ptp_is_multicast_port_enabled(ptp)));
    fprintf(out, "  unicast_delay_requests_enabled: %s\n", yes_no(ruvi_ptp_is_unicast_delay_requests_enabled(ptp)));
    fprintf(out, "  unicast_port_enabled: %s\n", yes_no(ruvi_ptp_is_unicast_port_enabled(ptp)));
    // Read once and used both for the printed count and as the loop's bound, so the two agree
    // within one printout.
    const uint16_t count = ruvi_ptp_num_unicast_devices(ptp);
    fprintf(out, "  num_unicast_devices: %d\n", static_cast<int>(count));
    // The index is wider than the 16-bit count, so it cannot wrap back to 0 even at a count of
    // 65535.
    for (uint32_t i = 0; i < count; ++i) {
        const ruvi_ptp_unicast_device* device = ruvi_ptp_unicast_device_at_index(ptp, i);
        // This begins a line without ending it: the address loop adds to the same line, and the
        // newline is written only after that loop.
        fprintf(out, "  %d: event=%u general=%u addresses=", static_cast<int>(i),
                static_cast<unsigned>(ruvi_ptp_unicast_device_get_event_port(device)),
                static_cast<unsigned>(ruvi_ptp_unicast_device_get_general_port(device)));
        const uint16_t addresses = ruvi_ptp_unicast_device_num_addresses(device);
        for (uint32_t a = 0; a < addresses; ++a)
            fprintf(out, "%s%s", a > 0 ? "," : "", dotted(ruvi_ptp_unicast_device_address_at_index(device, a)).text);
        fprintf(out, "\n");
    }
    fprintf(out, "  daemon_status: %s\n", ruvi_daemon_status_to_string(ruvi_ptp_get_daemon_status(ptp)));
    fprintf(out, "  servo_state: %s\n", ruvi_ptp_servo_state_to_string(ruvi_ptp_get_servo_state(ptp)));
    fprintf(out, "  unicast_port_state: %s\n", ruvi_ptp_port_state_to_string(ruvi_ptp_get_unicast_port_state(ptp)));
    fprintf(out, "  multicast_port_state: %s\n",
            ruvi_ptp_port_state_to_string(ruvi_ptp_get_multicast_port_state(ptp)));
}

// Every field is printed whether or not enabled is true, so the output has the same shape for a
// disabled server as for a running one.
void print_dhcp(FILE* out, const ruvi_dhcp* dhcp)
{
    fprintf(out, "  enabled: %s\n", yes_no(ruvi_dhcp_is_enabled(dhcp)));
    fprintf(out, "  redundancy_mode: %s\n", ruvi_redundancy_mode_to_string(ruvi_dhcp_get_redundancy_mode(dhcp)));
    fprintf(out, "  local_port: %u\n", static_cast<unsigned>(ruvi_dhcp_get_local_port(dhcp)));
    fprintf(out, "  peer_address: %s\n", dotted(ruvi_dhcp_get_peer_address(dhcp)).text);
    fprintf(out, "  subnet: %s\n", dotted(ruvi_dhcp_get_subnet(dhcp)).text);
    fprintf(out, "  netmask: %s\n", dotted(ruvi_dhcp_get_netmask(dhcp)).text);
    fprintf(out, "  dns_server: %s\n", dotted(ruvi_dhcp_get_dns_server(dhcp)).text);
    fprintf(out, "  gateway: %s\n", dotted(ruvi_dhcp_get_gateway(dhcp)).text);
    fprintf(out, "  range_start: %s\n", dotted(ruvi_dhcp_get_range_start(dhcp)).text);
    fprintf(out, "  range_end: %s\n", dotted(ruvi_dhcp_get_range_end(dhcp)).text);
    fprintf(out, "  daemon_status: %s\n", ruvi_daemon_status_to_string(ruvi_dhcp_get_daemon_status(dhcp)));
}

// Same layout as print_ptp: settings, a count with its indexed list, and last the status of the
// two daemons, named and dnsextd.
void print_dns(FILE* out, const ruvi_dns* dns)
{
    fprintf(out, "  enabled: %s\n", yes_no(ruvi_dns_is_enabled(dns)));
    fprintf(out, "  redundant: %s\n", yes_no(ruvi_dns_is_redundant(dns)));
    fprintf(out, "  domain_name: \"%s\"\n", ruvi_dns_get_domain_name(dns));
    fprintf(out, "  subnet: %s\n", dotted(ruvi_dns_get_subnet(dns)).text);
    fprintf(out, "  netmask: %s\n", dotted(ruvi_dns_get_netmask(dns)).text);
    fprintf(out, "  peer_address: %s\n", dotted(ruvi_dns_get_peer_address(dns)).text);
    fprintf(out, "  parent_address: %s\n", dotted(ruvi_dns_get_parent_address(dns)).text);
    fprintf(out, "  redundancy_mode: %s\n", ruvi_redundancy_mode_to_string(ruvi_dns_get_redundancy_mode(dns)));
    fprintf(out, "  subdomain_root: %s\n", ruvi_dns_get_subdomain_root(dns));
    const uint16_t count = ruvi_dns_num_subdomains(dns);
    fprintf(out, "  num_subdomains: %d\n", static_cast<int>(count));
    for (uint32_t i = 0; i < count; ++i) {
        const ruvi_dns_subdomain* subdomain = ruvi_dns_subdomain_at_index(dns, i);
        fprintf(out, "  %d: name=\"%s\" nameserver_name=\"%s\" nameserver_address=%s\n", static_cast<int>(i),
                ruvi_dns_subdomain_get_name(subdomain), ruvi_dns_subdomain_get_nameserver_name(subdomain),
                dotted(ruvi_dns_subdomain_get_nameserver_address(subdomain)).text);
    }
    fprintf(out, "  named_status: %s\n", ruvi_daemon_status_to_string(ruvi_dns_get_named_status(dns)));
    fprintf(out, "  dnsextd_status: %s\n", ruvi_daemon_status_to_string(ruvi_dns_get_dnsextd_status(dns)));
}

void print_igmp(FILE* out, const ruvi_igmp* igmp)
{
    fprintf(out, "  enabled: %s\n", yes_no(ruvi_igmp_is_enabled(igmp)));
    // The casts to unsigned make the variadic argument match %u whatever integer type the getter
    // returns; the other numeric fields are cast for the same reason.
    fprintf(out, "  version: %u\n", static_cast<unsigned>(ruvi_igmp_get_version(igmp)));
    fprintf(out, "  rate: %u\n", static_cast<unsigned>(ruvi_igmp_get_rate(igmp)));
    fprintf(out, "  daemon_status: %s\n", ruvi_daemon_status_to_string(ruvi_igmp_get_daemon_status(igmp)));
}

void print_carp(FILE* out, const ruvi_carp* carp)
{
    fprintf(out, "  enabled: %s\n", yes_no(ruvi_carp_is_enabled(carp)));
    fprintf(out, "  virtual_host_id: %u\n", static_cast<unsigned>(ruvi_carp_get_virtual_host_id(carp)));
    fprintf(out, "  advertisement_base: %u\n", static_cast<unsigned>(ruvi_carp_get_advertisement_base(carp)));
    fprintf(out, "  advertisement_skew: %u\n", static_cast<unsigned>(ruvi_carp_get_advertisement_skew(carp)));
    fprintf(out, "  shared_address: %s\n", dotted(ruvi_carp_get_shared_address(carp)).text);
    fprintf(out, "  daemon_status: %s\n", ruvi_daemon_status_to_string(ruvi_carp_get_daemon_status(carp)));
    // Only the master flag is read, so everything that is not master prints as "slave". Read it
    // together with enabled and daemon_status above.
    fprintf(out, "  state: %s\n", ruvi_carp_is_master(carp) != 0 ? "master" : "slave");
}

// The three switches are printed first and the three daemon states after them, so a service that
// is switched on can be compared with what its daemon reports.
void print_utils(FILE* out, const ruvi_utils* utils)
{
    fprintf(out, " ssh_enabled: %s\n", yes_no(ruvi_utils_is_ssh_enabled(utils)));
    fprintf(out, " telnet_enabled: %s\n", yes_no(ruvi_utils_is_telnet_enabled(utils)));
    fprintf(out, " tftp_enabled: %s\n", yes_no(ruvi_utils_is_tftp_enabled(utils)));
    fprintf(out, " sshd_status: %s\n", ruvi_daemon_status_to_string(ruvi_utils_get_sshd_status(utils)));
    fprintf(out, " telnetd_status: %s\n", ruvi_daemon_status_to_string(ruvi_utils_get_telnetd_status(utils)));
    fprintf(out, " tftpd_status: %s\n", ruvi_daemon_status_to_string(ruvi_utils_get_tftpd_status(utils)));
}

void print_stats(FILE* out, const ruvi_stats* stats)
{
    fprintf(out, "  device_uptime: %u secs\n", static_cast<unsigned>(ruvi_stats_get_device_uptime_secs(stats)));
    // The doubled percent sign prints a single one, so a load of 42 appears as "42%".
    fprintf(out, "  device_cpu_load: %u%%\n", static_cast<unsigned>(ruvi_stats_get_device_cpu_load(stats)));
    // Printed as a signed number, unlike the other figures here, so that a reading below zero
    // keeps its minus sign.
    fprintf(out, "  device_temperature: %d degrees\n", static_cast<int>(ruvi_stats_get_device_temperature(stats)));
    fprintf(out, "  rx bytes_per_second: %u\n", static_cast<unsigned>(ruvi_stats_get_rx_bytes_per_second(stats)));
    fprintf(out, "  rx num_packets_errors: %u\n", static_cast<unsigned>(ruvi_stats_get_rx_packet_errors(stats)));
    fprintf(out, "  tx bytes_per_second: %u\n", static_cast<unsigned>(ruvi_stats_get_tx_bytes_per_second(stats)));
    fprintf(out, "  tx num_packets_errors: %u\n", static_cast<unsigned>(ruvi_stats_get_tx_packet_errors(stats)));
    fprintf(out, "  num_dhcp_clients: %u\n", static_cast<unsigned>(ruvi_stats_num_dhcp_clients(stats)));
    fprintf(out, "  num_dns_records: %u\n", static_cast<unsigned>(ruvi_stats_num_dns_records(stats)));
    fprintf(out, "  memory_used: %ukb\n", static_cast<unsigned>(ruvi_stats_get_memory_used_kb(stats)));
    fprintf(out, "  over memory threshold: %s\n", yes_no(ruvi_stats_is_over_memory_threshold(stats)));
}

}  // namespace

// NULL limits are a state to report and not an error: the note is printed and the result is still
// success. Only a missing stream is refused.
hal_error ruvictl_print_limits(FILE* out, const ruvi_limits* limits)
{
    if (out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (limits == nullptr) {
        fprintf(out, "NO LIMITS!\n");
    } else {
        const zerva_version version = ruvi_limits_get_server_version(limits);
        fprintf(out, "LIMITS\n");
        fprintf(out, "  server_version: %u.%u.%u\n", static_cast<unsigned>(version.major),
                static_cast<unsigned>(version.minor), static_cast<unsigned>(version.patch));
        fprintf(out, "  max_ptp_unicast_devices: %d\n", static_cast<int>(ruvi_limits_max_ptp_unicast_devices(limits)));
        fprintf(out, "  max_ptp_unicast_device_addresses: %d\n",
                static_cast<int>(ruvi_limits_max_ptp_unicast_device_addresses(limits)));
        fprintf(out, "  max_dns_subdomains: %d\n", static_cast<int>(ruvi_limits_max_dns_subdomains(limits)));
        // Both bounds share one line, so a minimum of 1 and a maximum of 5 print as "igmp_rate:
        // 1..5".
        fprintf(out, "  igmp_rate: %d..%d\n", static_cast<int>(ruvi_limits_min_igmp_rate(limits)),
                static_cast<int>(ruvi_limits_max_igmp_rate(limits)));
        fprintf(out, "  memory_available: %ukb\n", static_cast<unsigned>(ruvi_limits_get_memory_available_kb(limits)));
    }
    return HAL_ERROR_SUCCESS;
}

// The type selects both the heading and the printer. A missing device or component is reported in
// the output with a success result, so a caller that must tell these cases apart has to check the
// device itself.
hal_error ruvictl_print_component(FILE* out, const ruvi_device* device, ruvi_component_type_t type)
{
    // The type is checked before it is used to look up a slot or a name, and nothing has been
    // written to the stream when this test refuses the call.
    if (out == nullptr || type >= RUVI_NUM_COMPONENTS)
        return HAL_ERROR_INVALIDPARAMETER;
    const ruvi_component_ptr* slot = ruvi_device_get_component_slot(device, type);
    // The device is tested before the slot, so a NULL device prints "NO MODEL!" and is not
    // mistaken for a device that lacks this one component.
    if (device == nullptr) {
        fprintf(out, "NO MODEL!\n");
    } else if (slot == nullptr || *slot == nullptr) {
        fprintf(out, "NO %s\n", ruvi_component_type_to_string(type));
    } else {
        fprintf(out, "%s:\n", ruvi_component_type_to_string(type));
        // Each case fetches the component through its typed getter, because the slot was only
        // needed to find out whether the component exists.
        switch (type) {
        case RUVI_COMPONENT_TYPE_BASE:
            print_base(out, ruvi_device_get_base(device));
            break;
        case RUVI_COMPONENT_TYPE_PTP:
            print_ptp(out, ruvi_device_get_ptp(device));
            break;
        case RUVI_COMPONENT_TYPE_DHCP:
            print_dhcp(out, ruvi_device_get_dhcp(device));
            break;
        case RUVI_COMPONENT_TYPE_DNS:
            print_dns(out, ruvi_device_get_dns(device));
            break;
        case RUVI_COMPONENT_TYPE_IGMP:
            print_igmp(out, ruvi_device_get_igmp(device));
            break;
        case RUVI_COMPONENT_TYPE_CARP:
            print_carp(out, ruvi_device_get_carp(device));
            break;
        case RUVI_COMPONENT_TYPE_UTILS:
            print_utils(out, ruvi_device_get_utils(device));
            break;
        // Takes every type below RUVI_NUM_COMPONENTS that has no case above. A component type
        // added later needs its own case, or it would be printed as stats.
        default:
            print_stats(out, ruvi_device_get_stats(device));
            break;
        }
    }
    return HAL_ERROR_SUCCESS;
}
