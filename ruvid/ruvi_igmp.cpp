/*
 * Reads, clamps, clears, compares, copies and logs the IGMP record. The record has no pointers, so
 * clearing and comparing need no care for outside storage. Limits are applied only by the separate
 * clamping call: copying takes a rate over as it is, so a caller that wants it in range clamps
 * afterwards.
 */
#include "ruvi_igmp.h"

#include <cstring>

#include "ruvi_record_helpers.h"

int ruvi_igmp_is_enabled(const ruvi_igmp* igmp)
{
    return igmp->config_flags & RUVI_IGMP_CONFIG_ENABLED;
}

uint16_t ruvi_igmp_get_version(const ruvi_igmp* igmp)
{
    return igmp->version;
}

uint16_t ruvi_igmp_get_rate(const ruvi_igmp* igmp)
{
    return igmp->rate;
}

ruvi_daemon_status_t ruvi_igmp_get_daemon_status(const ruvi_igmp* igmp)
{
    return igmp->daemon_status;
}

// With limits 10 and 100, a rate of 5 becomes 10 and a rate of 500 becomes 100.
hal_error ruvi_igmp_enforce_limits(ruvi_igmp* igmp, const ruvi_limits* limits)
{
    if (igmp == nullptr || limits == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (igmp->rate < limits->min_igmp_rate)
        igmp->rate = limits->min_igmp_rate;
    // Runs second, so the maximum wins if the limits cross: with a minimum of 50 and a maximum of
    // 20, every rate ends at 20.
    if (igmp->rate > limits->max_igmp_rate)
        igmp->rate = limits->max_igmp_rate;
    return HAL_ERROR_SUCCESS;
}

void ruvi_igmp_clear(ruvi_igmp* igmp)
{
    memset(igmp, 0, sizeof(*igmp));
}

int ruvi_igmp_equals(const ruvi_igmp* a, const ruvi_igmp* b)
{
    // The daemon status counts as well, so records with equal settings still differ when their
    // status does.
    bool equal = a->config_flags == b->config_flags && a->version == b->version && a->rate == b->rate &&
                 a->daemon_status == b->daemon_status;
    return equal ? 1 : 0;
}

void ruvi_igmp_copy_fields(ruvi_igmp* destination, const ruvi_igmp* source, const ruvi_masks* masks)
{
    // The flags are chosen by masks->configs, the values below by masks->fields.
    ruvi_copy_flag_bits(&destination->config_flags, source->config_flags, masks->configs, RUVI_IGMP_NUM_CONFIG_FLAGS);
    if (masks->fields & RUVI_IGMP_FIELD_VERSION)
        destination->version = source->version;
    if (masks->fields & RUVI_IGMP_FIELD_RATE)
        destination->rate = source->rate;
    if (masks->fields & RUVI_IGMP_FIELD_DAEMON_STATUS)
        destination->daemon_status = source->daemon_status;
}

void ruvi_igmp_log(hal_logger* log, hal_loglevel level, const ruvi_igmp* igmp, const ruvi_masks* masks, int indent)
{
    hal_log(log, level, "%*sIGMP:\n", indent, "");
    if (ruvi_selects_config(masks, RUVI_IGMP_CONFIG_ENABLED))
        hal_log(log, level, "%*s  enabled: %s\n", indent, "",
                ruvi_flag_text(igmp->config_flags, RUVI_IGMP_CONFIG_ENABLED));
    if (ruvi_selects_field(masks, RUVI_IGMP_FIELD_VERSION))
        hal_log(log, level, "%*s  version: %u\n", indent, "", static_cast<unsigned>(igmp->version));
    if (ruvi_selects_field(masks, RUVI_IGMP_FIELD_RATE))
        hal_log(log, level, "%*s  rate: %u\n", indent, "", static_cast<unsigned>(igmp->rate));
}
