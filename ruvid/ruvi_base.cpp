/*
 * Reads, resets, compares, copies and logs one ruvi_base record that the caller owns; the code
 * keeps no state of its own between calls. Equality and clearing take in the whole record, while
 * copying and logging pick fields through a ruvi_masks, where configuration flags and fields are
 * selected by separate bit sets. The log takes its addresses from the same getters that other
 * callers use. A field added to the record has to be added by hand to the comparison, the copy and
 * the log, whereas clearing covers it already.
 */
#include "ruvi_base.h"

#include <cstring>

#include "ruvi_record_helpers.h"

namespace {

// Compares the two members one by one instead of the whole struct, so padding bytes, if there are
// any, cannot make equal ids differ.
bool instance_ids_equal(const zerva_instance_id* a, const zerva_instance_id* b)
{
    return memcmp(a->device_id.data, b->device_id.data, sizeof(a->device_id.data)) == 0 &&
           a->process_id == b->process_id;
}

// Copies the full record whatever address it holds. The two records must not overlap, as memcpy
// requires.
void copy_sockaddr_record(hal_sockaddr* destination, const hal_sockaddr* source)
{
    memcpy(destination, source, sizeof(*destination));
}

// The empty string printed with width indent yields the leading spaces, and the format adds two
// more: with indent 4 the label starts after six spaces.
void log_address_line(hal_logger* log, hal_loglevel level, int indent, const char* label, uint32_t address)
{
    char text[RUVI_IPV4_TEXT_SIZE];
    hal_log(log, level, "%*s  %s: %s\n", indent, "", label, ruvi_ipv4_text(address, text));
}

}  // namespace

// The result is the masked bit itself, which is 0 or 1 only because this flag is bit 0.
int ruvi_base_is_remote_access_enabled(const ruvi_base* base)
{
    return base->config_flags & RUVI_BASE_CONFIG_REMOTE_ACCESS_ENABLED;
}

zerva_instance_id ruvi_base_get_instance_id(const ruvi_base* base)
{
    return base->instance_id;
}

// Points into the record, so the text lasts only as long as the record and changes when the host
// name is copied over or cleared.
const char* ruvi_base_get_host_name(const ruvi_base* base)
{
    return base->host_name;
}

const char* ruvi_base_get_dns_domain_name(const ruvi_base* base)
{
    return base->dns_domain_name;
}

uint32_t ruvi_base_get_address(const ruvi_base* base)
{
    return hal_sockaddr_host_inet(&base->address);
}

uint32_t ruvi_base_get_netmask(const ruvi_base* base)
{
    return hal_sockaddr_host_inet(&base->netmask);
}

uint32_t ruvi_base_get_primary_dns_server(const ruvi_base* base)
{
    return hal_sockaddr_host_inet(&base->primary_dns_server);
}

uint32_t ruvi_base_get_secondary_dns_server(const ruvi_base* base)
{
    return hal_sockaddr_host_inet(&base->secondary_dns_server);
}

uint32_t ruvi_base_get_gateway(const ruvi_base* base)
{
    return hal_sockaddr_host_inet(&base->gateway);
}

ruvi_voduzo_state_t ruvi_base_get_voduzo_state(const ruvi_base* base)
{
    return base->voduzo_state;
}

// All-zero bytes leave both names as empty strings and every configuration flag off.
void ruvi_base_clear(ruvi_base* base)
{
    memset(base, 0, sizeof(*base));
}

int ruvi_base_equals(const ruvi_base* a, const ruvi_base* b)
{
    // No mask applies here: a difference in any one field makes the records unequal, and the chain
    // stops at the first one found.
    bool equal = a->config_flags == b->config_flags && instance_ids_equal(&a->instance_id, &b->instance_id) &&
                 ruvi_text_fields_equal(a->host_name, b->host_name, sizeof(a->host_name)) &&
                 ruvi_text_fields_equal(a->dns_domain_name, b->dns_domain_name, sizeof(a->dns_domain_name)) &&
                 ruvi_sockaddr_records_equal(&a->address, &b->address) &&
                 ruvi_sockaddr_records_equal(&a->netmask, &b->netmask) &&
                 ruvi_sockaddr_records_equal(&a->primary_dns_server, &b->primary_dns_server) &&
                 ruvi_sockaddr_records_equal(&a->secondary_dns_server, &b->secondary_dns_server) &&
                 ruvi_sockaddr_records_equal(&a->gateway, &b->gateway) && a->voduzo_state == b->voduzo_state;
    return equal ? 1 : 0;
}

// Fields that are not selected keep their value in the destination. Unlike in ruvi_base_log, masks
// must not be NULL, since it is dereferenced at once.
void ruvi_base_copy_fields(ruvi_base* destination, const ruvi_base* source, const ruvi_masks* masks)
{
    ruvi_copy_flag_bits(&destination->config_flags, source->config_flags, masks->configs, RUVI_BASE_NUM_CONFIG_FLAGS);
    // Each bit is tested on its own, so any combination works: 0x0108 has bits 3 and 8 set and
    // copies address and secondary_dns_server only. The variable needs its 16 bits, because bit 8
    // would be lost in a narrower type.
    uint16_t fields = masks->fields;
    if (fields & RUVI_BASE_FIELD_INSTANCE_ID)
        destination->instance_id = source->instance_id;
    if (fields & RUVI_BASE_FIELD_HOST_NAME)
        ruvi_copy_text_field(destination->host_name, source->host_name, sizeof(destination->host_name));
    if (fields & RUVI_BASE_FIELD_DNS_DOMAIN_NAME)
        ruvi_copy_text_field(destination->dns_domain_name, source->dns_domain_name,
                             sizeof(destination->dns_domain_name));
    if (fields & RUVI_BASE_FIELD_ADDRESS)
        copy_sockaddr_record(&destination->address, &source->address);
    if (fields & RUVI_BASE_FIELD_NETMASK)
        copy_sockaddr_record(&destination->netmask, &source->netmask);
    if (fields & RUVI_BASE_FIELD_PRIMARY_DNS_SERVER)
        copy_sockaddr_record(&destination->primary_dns_server, &source->primary_dns_server);
    if (fields & RUVI_BASE_FIELD_SECONDARY_DNS_SERVER)
        copy_sockaddr_record(&destination->secondary_dns_server, &source->secondary_dns_server);
    if (fields & RUVI_BASE_FIELD_GATEWAY)
        copy_sockaddr_record(&destination->gateway, &source->gateway);
    if (fields & RUVI_BASE_FIELD_VODUZO_STATE)
        destination->voduzo_state = source->voduzo_state;
}

// The heading is written even when the masks select nothing below it.
void ruvi_base_log(hal_logger* log, hal_loglevel level, const ruvi_base* base, const ruvi_masks* masks, int indent)
{
    hal_log(log, level, "%*sBASE:\n", indent, "");
    if (ruvi_selects_config(masks, RUVI_BASE_CONFIG_REMOTE_ACCESS_ENABLED))
        hal_log(log, level, "%*s  remote_access_enabled: %s\n", indent, "",
                ruvi_flag_text(base->config_flags, RUVI_BASE_CONFIG_REMOTE_ACCESS_ENABLED));
    if (ruvi_selects_field(masks, RUVI_BASE_FIELD_INSTANCE_ID)) {
        char text[ZERVA_INSTANCE_ID_STRING_SIZE] = "";
        const char* id_text = zerva_instance_id_to_string(&base->instance_id, text);
        hal_log(log, level, "%*s  instance_id: %s\n", indent, "", ruvi_text_or_placeholder(id_text));
    }
    // Shared by the two name lines; this works because each line is logged before the next one
    // fills the buffer again.
    char shown[HAL_LOG_ESCAPED_SIZE];
    // The size less one leaves out the terminator's byte, so at most 31 characters of the host
    // name are read.
    if (ruvi_selects_field(masks, RUVI_BASE_FIELD_HOST_NAME))
        hal_log(log, level, "%*s  host_name: \"%s\"\n", indent, "",
                ruvi_escaped_field(base->host_name, sizeof(base->host_name) - 1, shown));
    if (ruvi_selects_field(masks, RUVI_BASE_FIELD_DNS_DOMAIN_NAME))
        hal_log(log, level, "%*s  dns_domain_name: \"%s\"\n", indent, "",
                ruvi_escaped_field(base->dns_domain_name, sizeof(base->dns_domain_name) - 1, shown));
    if (ruvi_selects_field(masks, RUVI_BASE_FIELD_ADDRESS))
        log_address_line(log, level, indent, "address", ruvi_base_get_address(base));
    if (ruvi_selects_field(masks, RUVI_BASE_FIELD_NETMASK))
        log_address_line(log, level, indent, "netmask", ruvi_base_get_netmask(base));
    if (ruvi_selects_field(masks, RUVI_BASE_FIELD_PRIMARY_DNS_SERVER))
        log_address_line(log, level, indent, "primary_dns_server", ruvi_base_get_primary_dns_server(base));
    if (ruvi_selects_field(masks, RUVI_BASE_FIELD_SECONDARY_DNS_SERVER))
        log_address_line(log, level, indent, "secondary_dns_server", ruvi_base_get_secondary_dns_server(base));
    if (ruvi_selects_field(masks, RUVI_BASE_FIELD_GATEWAY))
        log_address_line(log, level, indent, "gateway", ruvi_base_get_gateway(base));
    if (ruvi_selects_field(masks, RUVI_BASE_FIELD_VODUZO_STATE))
        hal_log(log, level, "%*s  voduzo_state: %s\n", indent, "", ruvi_voduzo_state_to_string(base->voduzo_state));
}
