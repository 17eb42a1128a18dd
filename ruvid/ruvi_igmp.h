// IGMP: the host's IGMP service.
#pragma once

#include <cstdint>

#include "hal_log.h"
#include "ruvi_types.h"

enum : uint16_t {
    RUVI_IGMP_CONFIG_ENABLED = 1u << 0,
};
// Two flags travel although only bit 0 is defined: peers copy both.
constexpr unsigned RUVI_IGMP_NUM_CONFIG_FLAGS = 2;

enum : uint16_t {
    RUVI_IGMP_FIELD_VERSION = 1u << 0,
    RUVI_IGMP_FIELD_RATE = 1u << 1,
    RUVI_IGMP_FIELD_DAEMON_STATUS = 1u << 2,
};

struct ruvi_igmp {
    uint16_t config_flags;
    uint16_t version;
    uint16_t rate;
    ruvi_daemon_status_t daemon_status;
};

int ruvi_igmp_is_enabled(const ruvi_igmp* igmp);
uint16_t ruvi_igmp_get_version(const ruvi_igmp* igmp);
uint16_t ruvi_igmp_get_rate(const ruvi_igmp* igmp);
ruvi_daemon_status_t ruvi_igmp_get_daemon_status(const ruvi_igmp* igmp);

// Raises a rate below min_igmp_rate to it, then lowers a rate above
// max_igmp_rate to it. 3 for NULL arguments.
hal_error ruvi_igmp_enforce_limits(ruvi_igmp* igmp, const ruvi_limits* limits);

// The IGMP halves of the generic component operations (ruvi_device.h).
void ruvi_igmp_clear(ruvi_igmp* igmp);
int ruvi_igmp_equals(const ruvi_igmp* a, const ruvi_igmp* b);
void ruvi_igmp_copy_fields(ruvi_igmp* destination, const ruvi_igmp* source, const ruvi_masks* masks);
// The block has no line for the daemon status.
void ruvi_igmp_log(hal_logger* log, hal_loglevel level, const ruvi_igmp* igmp, const ruvi_masks* masks, int indent);
