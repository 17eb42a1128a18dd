// DNS: the appliance's name server and the subdomains it delegates to the
// name servers of other subnets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal_log.h"
#include "ruvi_types.h"

// Field sizes with the terminator: at most 255 and 31 characters.
constexpr size_t RUVI_DNS_TEXT_SIZE = 256;
constexpr size_t RUVI_NAMESERVER_NAME_SIZE = 32;

enum : uint16_t {
    RUVI_DNS_CONFIG_ENABLED = 1u << 0,
    RUVI_DNS_CONFIG_REDUNDANT = 1u << 1,
};
constexpr unsigned RUVI_DNS_NUM_CONFIG_FLAGS = 2;

// Field 9 covers the whole subdomain list: count and entries.
enum : uint16_t {
    RUVI_DNS_FIELD_DOMAIN_NAME = 1u << 0,
    RUVI_DNS_FIELD_SUBNET = 1u << 1,
    RUVI_DNS_FIELD_NETMASK = 1u << 2,
    RUVI_DNS_FIELD_PEER_ADDRESS = 1u << 3,
    RUVI_DNS_FIELD_REDUNDANCY_MODE = 1u << 4,
    RUVI_DNS_FIELD_PARENT_ADDRESS = 1u << 5,
    RUVI_DNS_FIELD_NAMED_STATUS = 1u << 6,
    RUVI_DNS_FIELD_DNSEXTD_STATUS = 1u << 7,
    RUVI_DNS_FIELD_SUBDOMAIN_ROOT = 1u << 8,
    RUVI_DNS_FIELD_SUBDOMAINS = 1u << 9,
};

struct ruvi_dns_subdomain {
    char name[RUVI_DNS_TEXT_SIZE];
    char nameserver_name[RUVI_NAMESERVER_NAME_SIZE];
    uint32_t nameserver_address;
};

// subdomains is the device's array of max_dns_subdomains entries; the first
// num_subdomains are live. Addresses in network byte order.
struct ruvi_dns {
    uint16_t config_flags;
    char domain_name[RUVI_DNS_TEXT_SIZE];
    uint32_t subnet;
    uint32_t netmask;
    uint32_t peer_address;
    uint32_t parent_address;
    char subdomain_root[RUVI_DNS_TEXT_SIZE];
    uint16_t num_subdomains;
    ruvi_redundancy_mode_t redundancy_mode;
    ruvi_daemon_status_t named_status;
    ruvi_daemon_status_t dnsextd_status;
    ruvi_dns_subdomain* subdomains;
};

int ruvi_dns_is_enabled(const ruvi_dns* dns);
int ruvi_dns_is_redundant(const ruvi_dns* dns);
const char* ruvi_dns_get_domain_name(const ruvi_dns* dns);
uint32_t ruvi_dns_get_subnet(const ruvi_dns* dns);
uint32_t ruvi_dns_get_netmask(const ruvi_dns* dns);
uint32_t ruvi_dns_get_peer_address(const ruvi_dns* dns);
ruvi_redundancy_mode_t ruvi_dns_get_redundancy_mode(const ruvi_dns* dns);
uint32_t ruvi_dns_get_parent_address(const ruvi_dns* dns);
const char* ruvi_dns_get_subdomain_root(const ruvi_dns* dns);
uint16_t ruvi_dns_num_subdomains(const ruvi_dns* dns);
// Entry i, or NULL when i is not below the count.
ruvi_dns_subdomain* ruvi_dns_subdomain_at_index(ruvi_dns* dns, uint32_t i);
const ruvi_dns_subdomain* ruvi_dns_subdomain_at_index(const ruvi_dns* dns, uint32_t i);
ruvi_daemon_status_t ruvi_dns_get_named_status(const ruvi_dns* dns);
ruvi_daemon_status_t ruvi_dns_get_dnsextd_status(const ruvi_dns* dns);

const char* ruvi_dns_subdomain_get_name(const ruvi_dns_subdomain* subdomain);
const char* ruvi_dns_subdomain_get_nameserver_name(const ruvi_dns_subdomain* subdomain);
uint32_t ruvi_dns_subdomain_get_nameserver_address(const ruvi_dns_subdomain* subdomain);

// The first live subdomain whose name equals name exactly (letter case
// counts), or NULL.
ruvi_dns_subdomain* ruvi_dns_subdomain_with_name(ruvi_dns* dns, const char* name);
const ruvi_dns_subdomain* ruvi_dns_subdomain_with_name(const ruvi_dns* dns, const char* name);

// The leading one bits of a netmask (network byte order), 0 to 32; bits after
// the first zero are not looked at.
uint32_t ruvi_get_netmask_prefix_length(uint32_t netmask);
// The subnet's name under in-addr.arpa for prefix lengths 8, 16, 24 and 32
// (10.168.192 for 192.168.10.0/24), cut to size - 1 characters. 3 for any
// other prefix length, a NULL buffer or size 0; nothing is written then.
hal_error ruvi_print_reverse_subnet(uint32_t subnet, uint32_t netmask, char* buffer, size_t size);

// The DNS halves of the generic component operations (ruvi_device.h). The
// limits are those of the device that holds the destination record.
void ruvi_dns_clear(ruvi_dns* dns, const ruvi_limits* limits);
int ruvi_dns_equals(const ruvi_dns* a, const ruvi_dns* b);
void ruvi_dns_copy_fields(ruvi_dns* destination, const ruvi_dns* source, const ruvi_limits* limits,
                          const ruvi_masks* masks);
void ruvi_dns_log(hal_logger* log, hal_loglevel level, const ruvi_dns* dns, const ruvi_masks* masks, int indent);
