// CARP: address redundancy between two appliances.
#pragma once

#include <cstdint>

#include "hal_log.h"
#include "ruvi_types.h"

// Bits of config_flags, and of the configs mask that selects them.
enum : uint16_t {
    RUVI_CARP_CONFIG_ENABLED = 1u << 0,
};
// Handed to ruvi_copy_flag_bits as the number of flags, so it must grow with the enum above.
constexpr unsigned RUVI_CARP_NUM_CONFIG_FLAGS = 1;

// Set while this appliance holds the shared address.
enum : uint16_t {
    RUVI_CARP_STATUS_MASTER = 1u << 0,
};
constexpr unsigned RUVI_CARP_NUM_STATUS_FLAGS = 1;

// Bits of the fields mask, one for each plain member of the record. Together they make 0x001f, the
// value in the CARP row of RUVI_COMPONENT_INFOS; a new field needs that row, the copy, the
// comparison and the log extended.
enum : uint16_t {
    RUVI_CARP_FIELD_VIRTUAL_HOST_ID = 1u << 0,
    RUVI_CARP_FIELD_ADVERTISEMENT_BASE = 1u << 1,
    RUVI_CARP_FIELD_ADVERTISEMENT_SKEW = 1u << 2,
    RUVI_CARP_FIELD_SHARED_ADDRESS = 1u << 3,
    RUVI_CARP_FIELD_DAEMON_STATUS = 1u << 4,
};

// shared_address in network byte order.
struct ruvi_carp {
    uint16_t config_flags;
    uint16_t status_flags;
    uint16_t virtual_host_id;
    uint8_t advertisement_base;
    uint8_t advertisement_skew;
    uint32_t shared_address;
    // Its field bit, 0x0010, stands in the last mask triple of the CARP row, apart from the four
    // other fields.
    ruvi_daemon_status_t daemon_status;
};

int ruvi_carp_is_enabled(const ruvi_carp* carp);
int ruvi_carp_is_master(const ruvi_carp* carp);
uint16_t ruvi_carp_get_virtual_host_id(const ruvi_carp* carp);
uint8_t ruvi_carp_get_advertisement_base(const ruvi_carp* carp);
uint8_t ruvi_carp_get_advertisement_skew(const ruvi_carp* carp);
uint32_t ruvi_carp_get_shared_address(const ruvi_carp* carp);
ruvi_daemon_status_t ruvi_carp_get_daemon_status(const ruvi_carp* carp);

// The CARP halves of the generic component operations (ruvi_device.h).
void ruvi_carp_clear(ruvi_carp* carp);
int ruvi_carp_equals(const ruvi_carp* a, const ruvi_carp* b);
// Both records and masks must be non-NULL here.
void ruvi_carp_copy_fields(ruvi_carp* destination, const ruvi_carp* source, const ruvi_masks* masks);
void ruvi_carp_log(hal_logger* log, hal_loglevel level, const ruvi_carp* carp, const ruvi_masks* masks, int indent);
