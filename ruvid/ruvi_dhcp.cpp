/*
 * Implements the DHCP record's part of the generic component operations, reached by type through
 * the dispatchers in ruvi_device.cpp. The record is flat, with no list or text storage, so these
 * functions take no limits and allocate nothing. Config flags are merged bit by bit, while the
 * other members are copied whole when their field bit is set. Pointers to records are used
 * unchecked; the dispatchers test them for NULL first.
 */
#include "ruvi_dhcp.h"

#include <cstring>

#include "ruvi_record_helpers.h"

namespace {

// Shared by the address lines of ruvi_dhcp_log. The two blanks in the format place the line one
// step inside the "DHCP:" heading.
void log_address_line(hal_logger* log, hal_loglevel level, int indent, const char* label, uint32_t address)
{
    // The buffer is on the stack, which gives each call its own text and needs no shared state. It
    // is valid until this function returns, so the text is logged right here.
    char text[RUVI_IPV4_TEXT_SIZE];
    hal_log(log, level, "%*s  %s: %s\n", indent, "", label, ruvi_ipv4_text(address, text));
}

}  // namespace

// The result is the masked bit, so test it for zero or nonzero instead of comparing it with 1.
int ruvi_dhcp_is_enabled(const ruvi_dhcp* dhcp)
{
    return dhcp->config_flags & RUVI_DHCP_CONFIG_ENABLED;
}

ruvi_redundancy_mode_t ruvi_dhcp_get_redundancy_mode(const ruvi_dhcp* dhcp)
{
    return dhcp->redundancy_mode;
}

uint16_t ruvi_dhcp_get_local_port(const ruvi_dhcp* dhcp)
{
    return dhcp->local_port;
}

// Addresses are handed out exactly as stored, with no byte order conversion.
uint32_t ruvi_dhcp_get_peer_address(const ruvi_dhcp* dhcp)
{
    return dhcp->peer_address;
}

uint32_t ruvi_dhcp_get_subnet(const ruvi_dhcp* dhcp)
{
    return dhcp->subnet;
}

uint32_t ruvi_dhcp_get_netmask(const ruvi_dhcp* dhcp)
{
    return dhcp->netmask;
}

uint32_t ruvi_dhcp_get_dns_server(const ruvi_dhcp* dhcp)
{
    return dhcp->dns_server;
}

uint32_t ruvi_dhcp_get_gateway(const ruvi_dhcp* dhcp)
{
    return dhcp->gateway;
}

uint32_t ruvi_dhcp_get_range_start(const ruvi_dhcp* dhcp)
{
    return dhcp->range_start;
}

uint32_t ruvi_dhcp_get_range_end(const ruvi_dhcp* dhcp)
{
    return dhcp->range_end;
}

ruvi_daemon_status_t ruvi_dhcp_get_daemon_status(const ruvi_dhcp* dhcp)
{
    return dhcp->daemon_status;
}

void ruvi_dhcp_clear(ruvi_dhcp* dhcp)
{
    // Zeroing the whole struct leaves nothing dangling, because the record has no pointers to list
    // storage.
    memset(dhcp, 0, sizeof(*dhcp));
}

// Runtime state takes part too: two records with the same settings but a different daemon_status
// are unequal. Comparing members one by one keeps any padding out of the result.
int ruvi_dhcp_equals(const ruvi_dhcp* a, const ruvi_dhcp* b)
{
    bool equal = a->config_flags == b->config_flags && a->redundancy_mode == b->redundancy_mode &&
                 a->local_port == b->local_port && a->peer_address == b->peer_address && a->subnet == b->subnet &&
                 a->netmask == b->netmask && a->dns_server == b->dns_server && a->gateway == b->gateway &&
                 a->range_start == b->range_start && a->range_end == b->range_end &&
                 a->daemon_status == b->daemon_status;
    return equal ? 1 : 0;
}

// Members whose bit is clear keep their value in destination, so a partial update can be laid over
// a full record. Values are taken over as they are, with no check that the range or netmask fits
// the subnet.
void ruvi_dhcp_copy_fields(ruvi_dhcp* destination, const ruvi_dhcp* source, const ruvi_masks* masks)
{
    // There is no counterpart for status flags, as this record has none; the statuses mask is not
    // read.
    ruvi_copy_flag_bits(&destination->config_flags, source->config_flags, masks->configs, RUVI_DHCP_NUM_CONFIG_FLAGS);
    uint16_t fields = masks->fields;
    if (fields & RUVI_DHCP_FIELD_REDUNDANCY_MODE)
        destination->redundancy_mode = source->redundancy_mode;
    if (fields & RUVI_DHCP_FIELD_LOCAL_PORT)
        destination->local_port = source->local_port;
    if (fields & RUVI_DHCP_FIELD_PEER_ADDRESS)
        destination->peer_address = source->peer_address;
    if (fields & RUVI_DHCP_FIELD_SUBNET)
        destination->subnet = source->subnet;
    if (fields & RUVI_DHCP_FIELD_NETMASK)
        destination->netmask = source->netmask;
    if (fields & RUVI_DHCP_FIELD_DNS_SERVER)
        destination->dns_server = source->dns_server;
    if (fields & RUVI_DHCP_FIELD_GATEWAY)
        destination->gateway = source->gateway;
    if (fields & RUVI_DHCP_FIELD_RANGE_START)
        destination->range_start = source->range_start;
    if (fields & RUVI_DHCP_FIELD_RANGE_END)
        destination->range_end = source->range_end;
    if (fields & RUVI_DHCP_FIELD_DAEMON_STATUS)
        destination->daemon_status = source->daemon_status;
}

// The heading is written whatever the masks select, so an empty selection still leaves a "DHCP:"
// line. NULL masks select all the lines below.
void ruvi_dhcp_log(hal_logger* log, hal_loglevel level, const ruvi_dhcp* dhcp, const ruvi_masks* masks, int indent)
{
    hal_log(log, level, "%*sDHCP:\n", indent, "");
    if (ruvi_selects_config(masks, RUVI_DHCP_CONFIG_ENABLED))
        hal_log(log, level, "%*s  enabled: %s\n", indent, "",
                ruvi_flag_text(dhcp->config_flags, RUVI_DHCP_CONFIG_ENABLED));
    if (ruvi_selects_field(masks, RUVI_DHCP_FIELD_REDUNDANCY_MODE))
        hal_log(log, level, "%*s  redundancy_mode: %s\n", indent, "",
                ruvi_redundancy_mode_to_string(dhcp->redundancy_mode));
    if (ruvi_selects_field(masks, RUVI_DHCP_FIELD_LOCAL_PORT))
        hal_log(log, level, "%*s  port: %u\n", indent, "", static_cast<unsigned>(dhcp->local_port));
    if (ruvi_selects_field(masks, RUVI_DHCP_FIELD_PEER_ADDRESS))
        log_address_line(log, level, indent, "peer_address", dhcp->peer_address);
    if (ruvi_selects_field(masks, RUVI_DHCP_FIELD_NETMASK))
        log_address_line(log, level, indent, "netmask", dhcp->netmask);
    if (ruvi_selects_field(masks, RUVI_DHCP_FIELD_DNS_SERVER))
        log_address_line(log, level, indent, "dns_server", dhcp->dns_server);
    if (ruvi_selects_field(masks, RUVI_DHCP_FIELD_GATEWAY))
        log_address_line(log, level, indent, "gateway", dhcp->gateway);
    if (ruvi_selects_field(masks, RUVI_DHCP_FIELD_RANGE_START))
        log_address_line(log, level, indent, "range_start", dhcp->range_start);
    if (ruvi_selects_field(masks, RUVI_DHCP_FIELD_RANGE_END))
        log_address_line(log, level, indent, "range_end", dhcp->range_end);
    // Comes last, after the settings, and is printed as text under the label "status".
    if (ruvi_selects_field(masks, RUVI_DHCP_FIELD_DAEMON_STATUS))
        hal_log(log, level, "%*s  status: %s\n", indent, "", ruvi_daemon_status_to_string(dhcp->daemon_status));
}
