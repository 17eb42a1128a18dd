/*
 * Reads, searches, clears, compares, copies and logs the DNS record, and turns a subnet into its
 * reverse-zone name. The record holds its scalars and texts directly but only points to its
 * subdomain entries, so clearing and copying work on the entries and leave the destination's
 * pointer alone. The entry count bounds the lookups, the comparison and the log, while the device
 * limits bound what clearing and copying write. Copying and logging act only on what the caller's
 * masks select, with configuration flags and fields chosen by separate masks.
 */
#include "ruvi_dns.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

#include "ruvi_record_helpers.h"

namespace {

void log_address_line(hal_logger* log, hal_loglevel level, int indent, const char* label, uint32_t address)
{
    // The text is built in this buffer on the stack, so it must stay in scope until hal_log has
    // returned.
    char text[RUVI_IPV4_TEXT_SIZE];
    hal_log(log, level, "%*s  %s: %s\n", indent, "", label, ruvi_ipv4_text(address, text));
}

// Copies one entry by value. The texts are held in the entry itself, so source and destination
// share nothing afterwards.
void copy_subdomain(ruvi_dns_subdomain* destination, const ruvi_dns_subdomain* source)
{
    ruvi_copy_text_field(destination->name, source->name, sizeof(destination->name));
    ruvi_copy_text_field(destination->nameserver_name, source->nameserver_name,
                         sizeof(destination->nameserver_name));
    destination->nameserver_address = source->nameserver_address;
}

// Two entries are equal when both texts and the address agree. Each text comparison is bounded by
// the size of its array.
bool subdomains_equal(const ruvi_dns_subdomain* a, const ruvi_dns_subdomain* b)
{
    return ruvi_text_fields_equal(a->name, b->name, sizeof(a->name)) &&
           ruvi_text_fields_equal(a->nameserver_name, b->nameserver_name, sizeof(a->nameserver_name)) &&
           a->nameserver_address == b->nameserver_address;
}

// Linear search shared by the const and non-const lookups. Among entries with the same name the
// lowest index wins, and entries past num_subdomains are not considered.
const ruvi_dns_subdomain* find_subdomain(const ruvi_dns* dns, const char* name)
{
    const ruvi_dns_subdomain* found = nullptr;
    // A name of 256 or more characters cannot equal a terminated field, so it is turned away
    // first. strnlen looks at no more than 256 bytes of it, even if it has no terminator.
    if (dns == nullptr || name == nullptr || strnlen(name, RUVI_DNS_TEXT_SIZE) >= RUVI_DNS_TEXT_SIZE)
        return found;
    for (uint32_t i = 0; i < dns->num_subdomains && found == nullptr; ++i) {
        // The name is known to be shorter than the bound, so its terminator takes part in the
        // comparison and a mere prefix does not match: "lab" and "lab2" differ at the fourth
        // character. The bound also keeps the read inside the entry's array.
        if (strncmp(dns->subdomains[i].name, name, RUVI_DNS_TEXT_SIZE) == 0)
            found = &dns->subdomains[i];
    }
    return found;
}

}  // namespace

int ruvi_dns_is_enabled(const ruvi_dns* dns)
{
    return dns->config_flags & RUVI_DNS_CONFIG_ENABLED;
}

// Returns the masked bit, not 0 or 1: a redundant record gives 2. Test the result against zero.
int ruvi_dns_is_redundant(const ruvi_dns* dns)
{
    return dns->config_flags & RUVI_DNS_CONFIG_REDUNDANT;
}

// Points into the record, so the text changes or goes away with it.
const char* ruvi_dns_get_domain_name(const ruvi_dns* dns)
{
    return dns->domain_name;
}

uint32_t ruvi_dns_get_subnet(const ruvi_dns* dns)
{
    return dns->subnet;
}

uint32_t ruvi_dns_get_netmask(const ruvi_dns* dns)
{
    return dns->netmask;
}

uint32_t ruvi_dns_get_peer_address(const ruvi_dns* dns)
{
    return dns->peer_address;
}

ruvi_redundancy_mode_t ruvi_dns_get_redundancy_mode(const ruvi_dns* dns)
{
    return dns->redundancy_mode;
}

uint32_t ruvi_dns_get_parent_address(const ruvi_dns* dns)
{
    return dns->parent_address;
}

const char* ruvi_dns_get_subdomain_root(const ruvi_dns* dns)
{
    return dns->subdomain_root;
}

uint16_t ruvi_dns_num_subdomains(const ruvi_dns* dns)
{
    return dns->num_subdomains;
}

ruvi_dns_subdomain* ruvi_dns_subdomain_at_index(ruvi_dns* dns, uint32_t i)
{
    // The bound is the number of live entries, not the capacity of the array. An entry beyond the
    // count cannot be reached here even though its storage exists.
    return i < dns->num_subdomains ? &dns->subdomains[i] : nullptr;
}

const ruvi_dns_subdomain* ruvi_dns_subdomain_at_index(const ruvi_dns* dns, uint32_t i)
{
    return i < dns->num_subdomains ? &dns->subdomains[i] : nullptr;
}

ruvi_daemon_status_t ruvi_dns_get_named_status(const ruvi_dns* dns)
{
    return dns->named_status;
}

ruvi_daemon_status_t ruvi_dns_get_dnsextd_status(const ruvi_dns* dns)
{
    return dns->dnsextd_status;
}

const char* ruvi_dns_subdomain_get_name(const ruvi_dns_subdomain* subdomain)
{
    return subdomain->name;
}

const char* ruvi_dns_subdomain_get_nameserver_name(const ruvi_dns_subdomain* subdomain)
{
    return subdomain->nameserver_name;
}

uint32_t ruvi_dns_subdomain_get_nameserver_address(const ruvi_dns_subdomain* subdomain)
{
    return subdomain->nameserver_address;
}

ruvi_dns_subdomain* ruvi_dns_subdomain_with_name(ruvi_dns* dns, const char* name)
{
    // The cast only gives back the write access the caller already had, since dns came in as
    // non-const.
    return const_cast<ruvi_dns_subdomain*>(find_subdomain(dns, name));
}

const ruvi_dns_subdomain* ruvi_dns_subdomain_with_name(const ruvi_dns* dns, const char* name)
{
    return find_subdomain(dns, name);
}

uint32_t ruvi_get_netmask_prefix_length(uint32_t netmask)
{
    // In host order the first octet is in the top bits, so the loop can walk from the left on
    // either kind of host.
    uint32_t mask = ntohl(netmask);
    uint32_t length = 0;
    while (length < 32 && (mask & (0x80000000u >> length)) != 0)
        ++length;
    return length;
}

hal_error ruvi_print_reverse_subnet(uint32_t subnet, uint32_t netmask, char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return HAL_ERROR_INVALIDPARAMETER;
    uint32_t prefix = ruvi_get_netmask_prefix_length(netmask);
    // Each label of a reverse name stands for one whole octet, so only prefixes that end on an
    // octet boundary are accepted. A /26 is refused, and so is an empty netmask with prefix 0.
    if (prefix != 8 && prefix != 16 && prefix != 24 && prefix != 32)
        return HAL_ERROR_INVALIDPARAMETER;
    uint32_t host_order = ntohl(subnet);
    unsigned a = (host_order >> 24) & 0xFFu;
    unsigned b = (host_order >> 16) & 0xFFu;
    unsigned c = (host_order >> 8) & 0xFFu;
    unsigned d = host_order & 0xFFu;
    // Prints only the octets the prefix covers, last one first. The longest result has 15
    // characters, so 16 bytes hold any of them. With a smaller buffer snprintf cuts the text,
    // still terminates it, and the call returns success.
    if (prefix == 8)
        snprintf(buffer, size, "%u", a);
    else if (prefix == 16)
        snprintf(buffer, size, "%u.%u", b, a);
    else if (prefix == 24)
        snprintf(buffer, size, "%u.%u.%u", c, b, a);
    else
        snprintf(buffer, size, "%u.%u.%u.%u", d, c, b, a);
    return HAL_ERROR_SUCCESS;
}

// Empties the record but keeps its link to the entry array. With NULL limits the entries keep
// their old bytes, though none is live because the count is now 0.
void ruvi_dns_clear(ruvi_dns* dns, const ruvi_limits* limits)
{
    // Saved before the memset, which would otherwise wipe the only pointer this record has to its
    // entries.
    ruvi_dns_subdomain* subdomains = dns->subdomains;
    memset(dns, 0, sizeof(*dns));
    dns->subdomains = subdomains;
    // The capacity comes from the limits, not from the record, so the entries can be wiped only
    // when limits are given. The wipe covers the full capacity, including entries past the old
    // count.
    if (limits != nullptr && subdomains != nullptr && limits->max_dns_subdomains > 0)
        memset(subdomains, 0, limits->max_dns_subdomains * sizeof(ruvi_dns_subdomain));
}

int ruvi_dns_equals(const ruvi_dns* a, const ruvi_dns* b)
{
    // Compares contents, not the subdomains pointers, so records with separate arrays can be
    // equal. The status values count too: two records with the same settings but a different
    // named_status are unequal.
    bool equal = a->config_flags == b->config_flags &&
                 ruvi_text_fields_equal(a->domain_name, b->domain_name, sizeof(a->domain_name)) &&
                 a->subnet == b->subnet && a->netmask == b->netmask && a->peer_address == b->peer_address &&
                 a->parent_address == b->parent_address &&
                 ruvi_text_fields_equal(a->subdomain_root, b->subdomain_root, sizeof(a->subdomain_root)) &&
                 a->num_subdomains == b->num_subdomains && a->redundancy_mode == b->redundancy_mode &&
                 a->named_status == b->named_status && a->dnsextd_status == b->dnsextd_status;
    // The counts were compared above and equal stops the loop, so b's array is not indexed unless
    // it has as many live entries as a's.
    for (uint32_t i = 0; i < a->num_subdomains && equal; ++i)
        equal = subdomains_equal(&a->subdomains[i], &b->subdomains[i]);
    return equal ? 1 : 0;
}

// Overwrites only what the masks select and leaves the rest of the destination as it was. The
// limits must describe the destination, because they cap how many entries are written to its
// array.
void ruvi_dns_copy_fields(ruvi_dns* destination, const ruvi_dns* source, const ruvi_limits* limits,
                          const ruvi_masks* masks)
{
    // Flags follow masks->configs, whatever masks->fields says.
    ruvi_copy_flag_bits(&destination->config_flags, source->config_flags, masks->configs, RUVI_DNS_NUM_CONFIG_FLAGS);
    uint16_t fields = masks->fields;
    if (fields & RUVI_DNS_FIELD_DOMAIN_NAME)
        ruvi_copy_text_field(destination->domain_name, source->domain_name, sizeof(destination->domain_name));
    if (fields & RUVI_DNS_FIELD_SUBNET)
        destination->subnet = source->subnet;
    if (fields & RUVI_DNS_FIELD_NETMASK)
        destination->netmask = source->netmask;
    if (fields & RUVI_DNS_FIELD_PEER_ADDRESS)
        destination->peer_address = source->peer_address;
    if (fields & RUVI_DNS_FIELD_REDUNDANCY_MODE)
        destination->redundancy_mode = source->redundancy_mode;
    if (fields & RUVI_DNS_FIELD_PARENT_ADDRESS)
        destination->parent_address = source->parent_address;
    if (fields & RUVI_DNS_FIELD_NAMED_STATUS)
        destination->named_status = source->named_status;
    if (fields & RUVI_DNS_FIELD_DNSEXTD_STATUS)
        destination->dnsextd_status = source->dnsextd_status;
    if (fields & RUVI_DNS_FIELD_SUBDOMAIN_ROOT)
        ruvi_copy_text_field(destination->subdomain_root, source->subdomain_root,
                             sizeof(destination->subdomain_root));
    if (fields & RUVI_DNS_FIELD_SUBDOMAINS) {
        // The source may hold more entries than the destination has room for. With 12 in the
        // source and a limit of 8, the first 8 are copied and the count becomes 8.
        uint16_t count = source->num_subdomains < limits->max_dns_subdomains ? source->num_subdomains
                                                                              : limits->max_dns_subdomains;
        // When both records point to the same array the entries are already in place, and only the
        // count needs setting.
        if (destination->subdomains != source->subdomains) {
            for (uint32_t i = 0; i < count; ++i)
                copy_subdomain(&destination->subdomains[i], &source->subdomains[i]);
        }
        // Set to the capped count, so it does not exceed the destination's capacity. Entries past
        // it keep their old contents but are no longer live.
        destination->num_subdomains = count;
    }
}

// Writes a heading and then one line per selected item, in a fixed order that differs from the
// order of the field bits.
void ruvi_dns_log(hal_logger* log, hal_loglevel level, const ruvi_dns* dns, const ruvi_masks* masks, int indent)
{
    // The longest text a field can hold, leaving out the byte for the terminator.
    constexpr size_t kTextMax = RUVI_DNS_TEXT_SIZE - 1;
    constexpr size_t kNameserverNameMax = RUVI_NAMESERVER_NAME_SIZE - 1;
    // Reused from line to line, which works because each hal_log call is finished with it before
    // the next text is escaped into it.
    char shown[HAL_LOG_ESCAPED_SIZE];
    hal_log(log, level, "%*sDNS:\n", indent, "");
    if (ruvi_selects_config(masks, RUVI_DNS_CONFIG_ENABLED))
        hal_log(log, level, "%*s  enabled: %s\n", indent, "",
                ruvi_flag_text(dns->config_flags, RUVI_DNS_CONFIG_ENABLED));
    if (ruvi_selects_config(masks, RUVI_DNS_CONFIG_REDUNDANT))
        hal_log(log, level, "%*s  redundant: %s\n", indent, "",
                ruvi_flag_text(dns->config_flags, RUVI_DNS_CONFIG_REDUNDANT));
    if (ruvi_selects_field(masks, RUVI_DNS_FIELD_DOMAIN_NAME))
        hal_log(log, level, "%*s  domain_name: \"%s\"\n", indent, "",
                ruvi_escaped_field(dns->domain_name, kTextMax, shown));
    if (ruvi_selects_field(masks, RUVI_DNS_FIELD_SUBNET))
        log_address_line(log, level, indent, "subnet", dns->subnet);
    if (ruvi_selects_field(masks, RUVI_DNS_FIELD_NETMASK))
        log_address_line(log, level, indent, "netmask", dns->netmask);
    if (ruvi_selects_field(masks, RUVI_DNS_FIELD_PEER_ADDRESS))
        log_address_line(log, level, indent, "peer_address", dns->peer_address);
    if (ruvi_selects_field(masks, RUVI_DNS_FIELD_REDUNDANCY_MODE))
        hal_log(log, level, "%*s  redundancy_mode: %s\n", indent, "",
                ruvi_redundancy_mode_to_string(dns->redundancy_mode));
    if (ruvi_selects_field(masks, RUVI_DNS_FIELD_PARENT_ADDRESS))
        log_address_line(log, level, indent, "parent_address", dns->parent_address);
    if (ruvi_selects_field(masks, RUVI_DNS_FIELD_NAMED_STATUS))
        hal_log(log, level, "%*s  named_status: %s\n", indent, "", ruvi_daemon_status_to_string(dns->named_status));
    if (ruvi_selects_field(masks, RUVI_DNS_FIELD_DNSEXTD_STATUS))
        hal_log(log, level, "%*s  dnsextd_status: %s\n", indent, "",
                ruvi_daemon_status_to_string(dns->dnsextd_status));
    if (ruvi_selects_field(masks, RUVI_DNS_FIELD_SUBDOMAIN_ROOT))
        hal_log(log, level, "%*s  subdomain_root: \"%s\"\n", indent, "",
                ruvi_escaped_field(dns->subdomain_root, kTextMax, shown));
    if (ruvi_selects_field(masks, RUVI_DNS_FIELD_SUBDOMAINS)) {
        hal_log(log, level, "%*s  num_subdomains: %d\n", indent, "", dns->num_subdomains);
        for (uint32_t i = 0; i < dns->num_subdomains; ++i) {
            const ruvi_dns_subdomain* subdomain = &dns->subdomains[i];
            char address[RUVI_IPV4_TEXT_SIZE];
            // A second buffer is needed because both names go into one hal_log call. With a single
            // buffer the later escape would overwrite the earlier one, and both would print the
            // same text.
            char nameserver[HAL_LOG_ESCAPED_SIZE];
            hal_log(log, level, "%*s    %d: name=\"%s\" nameserver_name=\"%s\" nameserver_address=%s\n", indent, "",
                    static_cast<int>(i), ruvi_escaped_field(subdomain->name, kTextMax, shown),
                    ruvi_escaped_field(subdomain->nameserver_name, kNameserverNameMax, nameserver),
                    ruvi_ipv4_text(subdomain->nameserver_address, address));
        }
    }
}
