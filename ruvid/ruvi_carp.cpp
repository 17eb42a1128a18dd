/*
 * Implements the CARP record's part of the generic component operations: reading, clearing,
 * comparing, masked copying and logging. The dispatchers in ruvi_device.cpp pick these functions
 * by component type and pass in a record that lives in some device. Nothing is allocated or kept
 * between calls, and pointers are used without a check, so callers must pass valid records.
 * Copying and logging are both steered by a ruvi_masks triple that selects config flags, status
 * flags and fields separately.
 */
#include "ruvi_carp.h"

#include <cstring>

#include "ruvi_record_helpers.h"

// Returns the masked bit itself. ENABLED is bit 0, so the result is 0 or 1; a flag moved to a
// higher bit would return another nonzero value.
int ruvi_carp_is_enabled(const ruvi_carp* carp)
{
    return carp->config_flags & RUVI_CARP_CONFIG_ENABLED;
}

int ruvi_carp_is_master(const ruvi_carp* carp)
{
    return carp->status_flags & RUVI_CARP_STATUS_MASTER;
}

uint16_t ruvi_carp_get_virtual_host_id(const ruvi_carp* carp)
{
    return carp->virtual_host_id;
}

uint8_t ruvi_carp_get_advertisement_base(const ruvi_carp* carp)
{
    return carp->advertisement_base;
}

uint8_t ruvi_carp_get_advertisement_skew(const ruvi_carp* carp)
{
    return carp->advertisement_skew;
}

uint32_t ruvi_carp_get_shared_address(const ruvi_carp* carp)
{
    return carp->shared_address;
}

ruvi_daemon_status_t ruvi_carp_get_daemon_status(const ruvi_carp* carp)
{
    return carp->daemon_status;
}

// The record holds no pointers, so zeroing it whole is enough and no limits are needed, unlike the
// PTP and DNS records.
void ruvi_carp_clear(ruvi_carp* carp)
{
    memset(carp, 0, sizeof(*carp));
}

int ruvi_carp_equals(const ruvi_carp* a, const ruvi_carp* b)
{
    // Compares member by member, so any padding bytes in the struct cannot make two equal records
    // differ.
    bool equal = a->config_flags == b->config_flags && a->status_flags == b->status_flags &&
                 a->virtual_host_id == b->virtual_host_id && a->advertisement_base == b->advertisement_base &&
                 a->advertisement_skew == b->advertisement_skew && a->shared_address == b->shared_address &&
                 a->daemon_status == b->daemon_status;
    return equal ? 1 : 0;
}

void ruvi_carp_copy_fields(ruvi_carp* destination, const ruvi_carp* source, const ruvi_masks* masks)
{
    // Flags are merged bit by bit under their own masks, so unselected bits of destination keep
    // their value.
    ruvi_copy_flag_bits(&destination->config_flags, source->config_flags, masks->configs, RUVI_CARP_NUM_CONFIG_FLAGS);
    ruvi_copy_flag_bits(&destination->status_flags, source->status_flags, masks->statuses, RUVI_CARP_NUM_STATUS_FLAGS);
    // A fields mask of 0x0009, for example, copies virtual_host_id (bit 0) and shared_address (bit
    // 3) and leaves the other three fields as they were.
    uint16_t fields = masks->fields;
    if (fields & RUVI_CARP_FIELD_VIRTUAL_HOST_ID)
        destination->virtual_host_id = source->virtual_host_id;
    if (fields & RUVI_CARP_FIELD_ADVERTISEMENT_BASE)
        destination->advertisement_base = source->advertisement_base;
    if (fields & RUVI_CARP_FIELD_ADVERTISEMENT_SKEW)
        destination->advertisement_skew = source->advertisement_skew;
    if (fields & RUVI_CARP_FIELD_SHARED_ADDRESS)
        destination->shared_address = source->shared_address;
    if (fields & RUVI_CARP_FIELD_DAEMON_STATUS)
        destination->daemon_status = source->daemon_status;
}

void ruvi_carp_log(hal_logger* log, hal_loglevel level, const ruvi_carp* carp, const ruvi_masks* masks, int indent)
{
    // The "%*s" with an empty string prints indent blanks, which keeps nested blocks aligned.
    hal_log(log, level, "%*sCARP:\n", indent, "");
    if (ruvi_selects_config(masks, RUVI_CARP_CONFIG_ENABLED))
        hal_log(log, level, "%*s  enabled: %s\n", indent, "",
                ruvi_flag_text(carp->config_flags, RUVI_CARP_CONFIG_ENABLED));
    if (ruvi_selects_field(masks, RUVI_CARP_FIELD_VIRTUAL_HOST_ID))
        hal_log(log, level, "%*s  virtual_host_id: %u\n", indent, "", static_cast<unsigned>(carp->virtual_host_id));
    if (ruvi_selects_field(masks, RUVI_CARP_FIELD_ADVERTISEMENT_BASE))
        hal_log(log, level, "%*s  advertisement_base: %u\n", indent, "",
                static_cast<unsigned>(carp->advertisement_base));
    if (ruvi_selects_field(masks, RUVI_CARP_FIELD_ADVERTISEMENT_SKEW))
        hal_log(log, level, "%*s  advertisement_skew: %u\n", indent, "",
                static_cast<unsigned>(carp->advertisement_skew));
    if (ruvi_selects_field(masks, RUVI_CARP_FIELD_SHARED_ADDRESS)) {
        // The buffer belongs to this block, so the text has to be logged before the block ends.
        char address[RUVI_IPV4_TEXT_SIZE];
        hal_log(log, level, "%*s  shared_address: %s\n", indent, "", ruvi_ipv4_text(carp->shared_address, address));
    }
    if (ruvi_selects_field(masks, RUVI_CARP_FIELD_DAEMON_STATUS))
        hal_log(log, level, "%*s  status: %s\n", indent, "", ruvi_daemon_status_to_string(carp->daemon_status));
    if (ruvi_selects_status(masks, RUVI_CARP_STATUS_MASTER))
        hal_log(log, level, "%*s  master: %s\n", indent, "",
                ruvi_flag_text(carp->status_flags, RUVI_CARP_STATUS_MASTER));
}
