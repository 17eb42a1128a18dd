// ruvi_device: the routing model. A limits record and eight component
// records, with list storage for the PTP unicast peers and the DNS
// subdomains sized once from the limits. ruvid keeps several devices (the
// running model and scratch copies), the device daemon and ruvictl keep
// mirrors of it; every copy, comparison and log line between them is selected
// by a ruvi_masks triple.
//
// A component record is handled through its slot, the address of its pointer
// in a device's table of eight: list storage belongs to the device, so copies
// between devices move list contents, never pointers.
#pragma once

#include <cstdint>

#include "hal_error.h"
#include "hal_log.h"
#include "ruvi_base.h"
#include "ruvi_carp.h"
#include "ruvi_dhcp.h"
#include "ruvi_dns.h"
#include "ruvi_igmp.h"
#include "ruvi_ptp.h"
#include "ruvi_stats.h"
#include "ruvi_types.h"
#include "ruvi_utils.h"

struct ruvi_device;

// Points at one component record; its type travels beside it.
typedef void* ruvi_component_ptr;

// Indexed by ruvi_component_type_t.
extern const ruvi_component_info RUVI_COMPONENT_INFOS[RUVI_NUM_COMPONENTS];

// Record sizes for ruvi_device_new: the eight components in type order, then
// the device record. Valid when no size is below its default.
struct ruvi_sizes {
    uint32_t components[RUVI_NUM_COMPONENTS];
    uint32_t device;
};

// One component in transit (a request, response, event or log line). It never
// owns the record, which lives in some device.
struct ruvi_component_data {
    ruvi_component_type_t type;
    ruvi_masks masks;
    ruvi_component_ptr component;
};

// The default sizes: the size column of RUVI_COMPONENT_INFOS and the device
// record's own size. 3 for NULL.
hal_error ruvi_sizes_init_default(ruvi_sizes* sizes);

// Makes a device with every component cleared and the list storage for the
// limits. NULL sizes take the defaults. 3 for NULL limits or out, 4 for sizes
// below the defaults, 6 when any allocation fails or the storage the limits
// ask for does not fit in memory (nothing is handed out then).
hal_error ruvi_device_new(const ruvi_sizes* sizes, const ruvi_limits* limits, ruvi_device** out_device);
// NULL is accepted.
void ruvi_device_delete(ruvi_device* device);
// Clears every component with the device's limits; the storage stays. 3 for NULL.
hal_error ruvi_device_clear(ruvi_device* device);

const ruvi_limits* ruvi_device_get_limits(const ruvi_device* device);
ruvi_base* ruvi_device_get_base(ruvi_device* device);
const ruvi_base* ruvi_device_get_base(const ruvi_device* device);
ruvi_ptp* ruvi_device_get_ptp(ruvi_device* device);
const ruvi_ptp* ruvi_device_get_ptp(const ruvi_device* device);
ruvi_dhcp* ruvi_device_get_dhcp(ruvi_device* device);
const ruvi_dhcp* ruvi_device_get_dhcp(const ruvi_device* device);
ruvi_dns* ruvi_device_get_dns(ruvi_device* device);
const ruvi_dns* ruvi_device_get_dns(const ruvi_device* device);
ruvi_igmp* ruvi_device_get_igmp(ruvi_device* device);
const ruvi_igmp* ruvi_device_get_igmp(const ruvi_device* device);
ruvi_carp* ruvi_device_get_carp(ruvi_device* device);
const ruvi_carp* ruvi_device_get_carp(const ruvi_device* device);
ruvi_utils* ruvi_device_get_utils(ruvi_device* device);
const ruvi_utils* ruvi_device_get_utils(const ruvi_device* device);
ruvi_stats* ruvi_device_get_stats(ruvi_device* device);
const ruvi_stats* ruvi_device_get_stats(const ruvi_device* device);
// The slot of one component, for the generic operations below; NULL for a
// NULL device or a type above 7.
const ruvi_component_ptr* ruvi_device_get_component_slot(const ruvi_device* device, ruvi_component_type_t type);

// Generic operations over any component. The limits are those of the device
// that holds the destination (or cleared) record: lists are cleared over
// their whole storage and copies are cut to its maxima.

// A type above 7, or a NULL slot or record, changes nothing.
void ruvi_component_ptr_clear(ruvi_component_type_t type, const ruvi_component_ptr* slot, const ruvi_limits* limits);
// 1 when equal, else 0 (also for a type above 7 and NULL arguments). List
// entries beyond the counts never take part; texts compare as texts.
int ruvi_component_ptr_equals(ruvi_component_type_t type, const ruvi_component_ptr* a, const ruvi_component_ptr* b);
// Copies the masked parts of source into destination; the rest of destination
// stays. Texts are copied with zero padding, list counts are cut to the
// limits. 3 for a type above 7 or NULL arguments, nothing copied.
hal_error ruvi_component_ptr_copy_fields(ruvi_component_type_t type, const ruvi_component_ptr* destination,
                                         const ruvi_component_ptr* source, const ruvi_limits* limits,
                                         const ruvi_masks* masks);
// ruvi_component_ptr_copy_fields with the type's all masks.
hal_error ruvi_component_ptr_copy(ruvi_component_type_t type, const ruvi_component_ptr* destination,
                                  const ruvi_component_ptr* source, const ruvi_limits* limits);

// Zeroes data, sets its type and points it at the device's record of that
// type (masks all zero). 3 for NULL data or device or a type above 7; data is
// still zeroed with the type set when given.
hal_error ruvi_component_data_init_device(ruvi_component_data* data, ruvi_component_type_t type,
                                          ruvi_device* device);
// ruvi_component_ptr_clear of the data's type and record. 3 for NULL data.
hal_error ruvi_component_data_clear(ruvi_component_data* data, const ruvi_limits* limits);

// Log blocks. Every line begins with indent blanks. A NULL logger writes
// nothing.
// "DEVICE:", the limits and the eight components with every line, all at indent + 2.
hal_error ruvi_log_device(hal_logger* log, hal_loglevel level, const ruvi_device* device, int indent);
hal_error ruvi_log_limits(hal_logger* log, hal_loglevel level, const ruvi_limits* limits, int indent);
// The component's block with the lines the masks select (NULL masks: all).
// A type above 7 writes "UNKNOWN COMPONENT TYPE <n>". 3 for a NULL slot or
// record of a known type.
hal_error ruvi_log_component_ptr(hal_logger* log, hal_loglevel level, ruvi_component_type_t type,
                                 const ruvi_masks* masks, const ruvi_component_ptr* slot, int indent);
hal_error ruvi_log_component_data(hal_logger* log, hal_loglevel level, const ruvi_component_data* data, int indent);
