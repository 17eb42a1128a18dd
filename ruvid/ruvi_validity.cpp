/*
 * Decides whether a service component can be used, by testing the component together with the BASE
 * and CARP records it leans on. The public rules first refuse null records, then chain small tests
 * that stop at the first failure. Names go through one scanner, dns_name_is_valid, and subnet
 * questions through ruvi_is_same_subnet. Addresses stay in network byte order except where two are
 * compared by size.
 */
#include "ruvi_validity.h"

#include <arpa/inet.h>
#include <cstring>

namespace {

constexpr size_t kMaxLabelLength = 63;
// Counts the terminator, so a full subdomain name has at most 255 characters.
constexpr size_t kFullSubdomainNameSize = 256;

// Tests the ASCII ranges directly, so the result does not depend on the locale and bytes above 127
// are refused.
bool is_label_character(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// The first length characters of text form a DNS name.
bool dns_name_is_valid(const char* text, size_t length)
{
    bool valid = length > 0;
    size_t label_length = 0;
    for (size_t i = 0; i < length && valid; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '.') {
            // A dot must close a label that has at least one character, which refuses a leading
            // dot and the second dot of "a..b".
            valid = label_length > 0;
            label_length = 0;
        } else {
            // The count grows only for an accepted character; the 64th character of a label makes
            // the name invalid.
            valid = is_label_character(c) && ++label_length <= kMaxLabelLength;
        }
    }
    // The last label has no dot behind it to check it, so this test refuses a trailing dot as in
    // "example.".
    return valid && label_length > 0;
}

// A name field of a record: terminated inside the field, and a DNS name or,
// where the rule allows it, empty.
bool name_field_is_valid(const char* field, size_t size, bool empty_allowed)
{
    size_t length = strnlen(field, size);
    // strnlen returns size when the field has no terminator, and such a field must not be used as
    // a string.
    if (length == size)
        return false;
    return length == 0 ? empty_allowed : dns_name_is_valid(field, length);
}

uint32_t host_order(uint32_t address)
{
    return ntohl(address);
}

bool base_has_address_and_netmask(const ruvi_base* base)
{
    return ruvi_base_get_address(base) != 0 && ruvi_base_get_netmask(base) != 0;
}

bool in_base_subnet(const ruvi_base* base, uint32_t address)
{
    return ruvi_is_same_subnet(address, ruvi_base_get_address(base), ruvi_base_get_netmask(base)) != 0;
}

// The peer matters only to a master or slave, and must then lie in the BASE subnet. A mode outside
// the three named here leaves valid at false.
bool dhcp_redundancy_is_valid(const ruvi_dhcp* dhcp, const ruvi_base* base)
{
    ruvi_redundancy_mode_t mode = dhcp->redundancy_mode;
    bool valid = false;
    if (mode == RUVI_REDUNDANCY_MODE_NONE)
        valid = true;
    else if (mode == RUVI_REDUNDANCY_MODE_MASTER || mode == RUVI_REDUNDANCY_MODE_SLAVE)
        valid = dhcp->peer_address != 0 && in_base_subnet(base, dhcp->peer_address);
    return valid;
}

bool dns_base_is_usable(const ruvi_base* base)
{
    return ruvi_base_get_address(base) != 0 &&
           name_field_is_valid(base->host_name, sizeof(base->host_name), false) &&
           name_field_is_valid(base->dns_domain_name, sizeof(base->dns_domain_name), false);
}

// The subdomain root is optional, but when given it is passed to the zone
// generators like the domain name.
bool dns_zone_is_usable(const ruvi_dns* dns)
{
    return name_field_is_valid(dns->domain_name, sizeof(dns->domain_name), false) &&
           name_field_is_valid(dns->subdomain_root, sizeof(dns->subdomain_root), true) && dns->subnet != 0 &&
           dns->netmask != 0;
}

bool dns_zone_covers_base(const ruvi_dns* dns, const ruvi_base* base)
{
    uint32_t prefix = ruvi_get_netmask_prefix_length(dns->netmask);
    // The zone prefix must end on a byte boundary and be no longer than the BASE prefix. A /16
    // zone suits a /24 BASE network holding an address inside it; a /20 zone fails, and so does a
    // /24 zone for a /16 BASE network.
    return prefix % 8 == 0 && ruvi_is_same_subnet(ruvi_base_get_address(base), dns->subnet, dns->netmask) &&
           prefix <= ruvi_get_netmask_prefix_length(ruvi_base_get_netmask(base));
}

}  // namespace

int ruvi_is_same_subnet(uint32_t a, uint32_t b, uint32_t netmask)
{
    return ((a ^ b) & netmask) == 0 ? 1 : 0;
}

int ruvi_dns_name_is_valid(const char* text)
{
    if (text == nullptr)
        return 0;
    return dns_name_is_valid(text, strlen(text)) ? 1 : 0;
}

int ruvi_host_name_is_valid(const char* text)
{
    return ruvi_dns_name_is_valid(text);
}

int ruvi_dns_domain_name_is_valid(const char* text)
{
    return ruvi_dns_name_is_valid(text);
}

int ruvi_ptp_is_valid(const ruvi_ptp* ptp, const ruvi_base* base, const ruvi_carp* carp)
{
    (void)base;
    if (ptp == nullptr)
        return 0;
    bool unicast = ruvi_ptp_is_unicast_port_enabled(ptp) != 0;
    bool valid = unicast || ruvi_ptp_is_multicast_port_enabled(ptp) != 0;
    // Redundancy is examined only with the unicast port on; a redundant component with just its
    // multicast port needs no CARP record.
    if (valid && unicast && ruvi_ptp_is_redundant(ptp))
        valid = carp != nullptr && ruvi_carp_is_enabled(carp);
    return valid ? 1 : 0;
}

int ruvi_dhcp_is_valid(const ruvi_dhcp* dhcp, const ruvi_base* base)
{
    if (dhcp == nullptr || base == nullptr)
        return 0;
    bool valid = base_has_address_and_netmask(base) &&
                 name_field_is_valid(base->dns_domain_name, sizeof(base->dns_domain_name), false) &&
                 dhcp->subnet != 0 && dhcp->netmask != 0 &&
                 ruvi_is_same_subnet(dhcp->range_start, dhcp->subnet, dhcp->netmask) &&
                 ruvi_is_same_subnet(dhcp->range_end, dhcp->subnet, dhcp->netmask) &&
                 host_order(dhcp->range_start) < host_order(dhcp->range_end) && dhcp_redundancy_is_valid(dhcp, base);
    return valid ? 1 : 0;
}

int ruvi_dns_is_valid(const ruvi_dns* dns, const ruvi_base* base, const ruvi_carp* carp)
{
    if (dns == nullptr || base == nullptr)
        return 0;
    // The order matters: dns_zone_is_usable has already refused a zero zone netmask, which would
    // match any address in dns_zone_covers_base.
    bool valid = dns_base_is_usable(base) && dns_zone_is_usable(dns) && dns_zone_covers_base(dns, base);
    // The peer address is looked at only for a redundant zone; otherwise it may hold anything and
    // carp may be null.
    if (valid && ruvi_dns_is_redundant(dns))
        valid = carp != nullptr && ruvi_carp_is_enabled(carp) && in_base_subnet(base, dns->peer_address);
    return valid ? 1 : 0;
}

int ruvi_dns_subdomain_is_valid(const ruvi_dns* dns, uint32_t index)
{
    if (dns == nullptr || index >= dns->num_subdomains)
        return 0;
    const ruvi_dns_subdomain* subdomain = &dns->subdomains[index];
    size_t name_length = strnlen(subdomain->name, sizeof(subdomain->name));
    size_t root_length = strnlen(dns->subdomain_root, sizeof(dns->subdomain_root));
    // The 2 stands for the dot between name and root and for the terminator: lengths 100 and 154
    // give 256 and pass, 100 and 155 do not. An empty part still counts the dot.
    bool valid = name_length + root_length + 2 <= kFullSubdomainNameSize && subdomain->nameserver_address != 0 &&
                 name_field_is_valid(subdomain->name, sizeof(subdomain->name), true) &&
                 name_field_is_valid(subdomain->nameserver_name, sizeof(subdomain->nameserver_name), true);
    return valid ? 1 : 0;
}

int ruvi_igmp_is_valid(const ruvi_igmp* igmp, const ruvi_base* base)
{
    if (igmp == nullptr || base == nullptr)
        return 0;
    bool valid = ruvi_base_get_address(base) != 0 && (igmp->version == 2 || igmp->version == 3) && igmp->rate != 0;
    return valid ? 1 : 0;
}

int ruvi_carp_is_valid(const ruvi_carp* carp, const ruvi_base* base)
{
    if (carp == nullptr || base == nullptr)
        return 0;
    // The shared address has to lie in the BASE subnet, so a change of the BASE address or netmask
    // can make an untouched CARP record invalid.
    bool valid = base_has_address_and_netmask(base) && carp->virtual_host_id != 0 && carp->advertisement_base != 0 &&
                 carp->shared_address != 0 && in_base_subnet(base, carp->shared_address);
    return valid ? 1 : 0;
}
