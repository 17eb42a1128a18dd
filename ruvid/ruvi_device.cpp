/*
 * Builds, frees and walks the device: one block for the device itself, one for each component
 * record and three for the list storage. ruvi_device_new stores the limits first, allocates
 * everything from them and then wires the list pointers into the PTP and DNS records;
 * ruvi_device_delete also undoes a half-built device. The generic operations take a type and a
 * slot, check them, and switch to the matching function of that component. Per-type sizes and
 * masks come from one table, so the table, the type numbering and the switches have to stay in
 * step.
 */
#include "ruvi_device.h"

#include <cstdlib>
#include <cstring>

#include "ruvi_alloc.h"

// Invariants set up by ruvi_device_new and never changed afterwards: the PTP
// record's list pointer is unicast_devices, entry i's address pointer is
// slice i of address_pool, the DNS record's list pointer is subdomains.
struct ruvi_device {
    // First member, so the device can stand wherever its limits are wanted.
    ruvi_limits limits;
    // Indexed by ruvi_component_type_t. Each record is its own allocation and may be larger than
    // its struct when the caller passed bigger sizes.
    ruvi_component_ptr components[RUVI_NUM_COMPONENTS];
    ruvi_ptp_unicast_device* unicast_devices;
    // One flat array shared by all unicast entries. With room for 4 devices of 3 addresses it
    // holds 12 values, and entry 2 owns indexes 6 to 8.
    uint32_t* address_pool;
    ruvi_dns_subdomain* subdomains;
};

// Rows follow the type numbering, since they are looked up by index. Each row has the record size
// and three mask triples in the order configs, statuses, fields. The second and third triples
// share no bit and together give the first: for CARP the fields 0x000f and 0x0010 make 0x001f. A
// new flag or field therefore goes into the first triple and exactly one of the others.
const ruvi_component_info RUVI_COMPONENT_INFOS[RUVI_NUM_COMPONENTS] = {
    {sizeof(ruvi_base), {0x0001, 0x0000, 0x01ff}, {0x0001, 0x0000, 0x017e}, {0x0000, 0x0000, 0x0081}},
    {sizeof(ruvi_ptp), {0x007f, 0x0000, 0x001f}, {0x007f, 0x0000, 0x0001}, {0x0000, 0x0000, 0x001e}},
    {sizeof(ruvi_dhcp), {0x0001, 0x0000, 0x03ff}, {0x0001, 0x0000, 0x01ff}, {0x0000, 0x0000, 0x0200}},
    {sizeof(ruvi_dns), {0x0003, 0x0000, 0x03ff}, {0x0003, 0x0000, 0x032f}, {0x0000, 0x0000, 0x00d0}},
    {sizeof(ruvi_igmp), {0x0001, 0x0000, 0x0007}, {0x0001, 0x0000, 0x0003}, {0x0000, 0x0000, 0x0004}},
    {sizeof(ruvi_carp), {0x0001, 0x0001, 0x001f}, {0x0001, 0x0000, 0x000f}, {0x0000, 0x0001, 0x0010}},
    {sizeof(ruvi_utils), {0x0007, 0x0000, 0x0007}, {0x0007, 0x0000, 0x0000}, {0x0000, 0x0000, 0x0007}},
    {sizeof(ruvi_stats), {0x0000, 0x0001, 0x03ff}, {0x0000, 0x0000, 0x0000}, {0x0000, 0x0001, 0x03ff}},
};

namespace {

// Larger sizes pass, smaller ones fail. The loop condition includes valid, so the first size that
// is too small ends the check and its result is not overwritten by a later component.
bool sizes_are_valid(const ruvi_sizes* sizes, const ruvi_sizes* defaults)
{
    bool valid = sizes->device >= defaults->device;
    for (uint32_t type = 0; type < RUVI_NUM_COMPONENTS && valid; ++type)
        valid = sizes->components[type] >= defaults->components[type];
    return valid;
}

// Zeroed storage for count_a × count_b elements, or NULL when it cannot be
// had. An empty list still gets one element, so every list pointer is valid.
void* allocate_list(size_t count_a, size_t count_b, size_t element_size)
{
    size_t bytes = 0;
    // The product is checked before use, because a wrapped size would give a block smaller than
    // the limits promise.
    if (!ruvi_checked_array_bytes<size_t>(count_a, count_b, element_size, &bytes))
        return nullptr;
    // calloc may return NULL for zero bytes, which the caller would take for lack of memory. A
    // limit of 0 subdomains thus still yields one zeroed ruvi_dns_subdomain, while 10 devices with
    // 4 addresses of 4 bytes ask for 160 bytes.
    return calloc(1, bytes > 0 ? bytes : element_size);
}

// Needs device->limits to be set and the rest of the device to be zero. On failure it frees
// nothing: what was obtained stays in the device, the other pointers remain NULL, and
// ruvi_device_new passes the whole to ruvi_device_delete.
hal_error allocate_storage(ruvi_device* device, const ruvi_sizes* sizes)
{
    hal_error result = HAL_ERROR_SUCCESS;
    const ruvi_limits* limits = &device->limits;
    // Stops at the first failed allocation, so result keeps the error and the list storage below
    // is skipped.
    for (uint32_t type = 0; type < RUVI_NUM_COMPONENTS && result == HAL_ERROR_SUCCESS; ++type) {
        device->components[type] = calloc(1, sizes->components[type]);
        if (device->components[type] == nullptr)
            result = HAL_ERROR_NOMEMORY;
    }
    if (result == HAL_ERROR_SUCCESS) {
        device->unicast_devices = static_cast<ruvi_ptp_unicast_device*>(
            allocate_list(limits->max_ptp_unicast_devices, 1, sizeof(ruvi_ptp_unicast_device)));
        device->address_pool = static_cast<uint32_t*>(allocate_list(
            limits->max_ptp_unicast_devices, limits->max_ptp_unicast_device_addresses, sizeof(uint32_t)));
        device->subdomains = static_cast<ruvi_dns_subdomain*>(
            allocate_list(limits->max_dns_subdomains, 1, sizeof(ruvi_dns_subdomain)));
        // All three are stored in the device before this single check, so whichever succeeded can
        // still be found and freed.
        if (device->unicast_devices == nullptr || device->address_pool == nullptr || device->subdomains == nullptr)
            result = HAL_ERROR_NOMEMORY;
    }
    return result;
}

// Must run after allocate_storage has succeeded, as it writes into the unicast entries and the PTP
// and DNS records without checking them.
void wire_lists(ruvi_device* device)
{
    const ruvi_limits* limits = &device->limits;
    // Widening i to size_t keeps the offset from wrapping in 32 bits for large limits. With 3
    // addresses per device, entry 0 starts at 0, entry 1 at 3 and entry 2 at 6.
    for (uint32_t i = 0; i < limits->max_ptp_unicast_devices; ++i)
        device->unicast_devices[i].addresses =
            device->address_pool + static_cast<size_t>(i) * limits->max_ptp_unicast_device_addresses;
    // The records borrow these lists; the device keeps its own pointers and frees the storage
    // through them.
    static_cast<ruvi_ptp*>(device->components[RUVI_COMPONENT_TYPE_PTP])->unicast_devices = device->unicast_devices;
    static_cast<ruvi_dns*>(device->components[RUVI_COMPONENT_TYPE_DNS])->subdomains = device->subdomains;
}

// The table holds untyped pointers, so nothing checks that Record fits type. Each caller has to
// pair the two correctly.
template <typename Record>
Record* record_of(const ruvi_device* device, ruvi_component_type_t type)
{
    return static_cast<Record*>(device->components[type]);
}

}  // namespace

hal_error ruvi_sizes_init_default(ruvi_sizes* sizes)
{
    if (sizes == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    for (uint32_t type = 0; type < RUVI_NUM_COMPONENTS; ++type)
        sizes->components[type] = RUVI_COMPONENT_INFOS[type].size;
    // The struct is defined in this source file and is opaque to users of the header, so they
    // learn its size here.
    sizes->device = sizeof(ruvi_device);
    return HAL_ERROR_SUCCESS;
}

// All arguments are checked before anything is allocated. Once allocation starts, there is one way
// out: either the finished device is handed over, or everything is released and *out_device is
// left untouched.
hal_error ruvi_device_new(const ruvi_sizes* sizes, const ruvi_limits* limits, ruvi_device** out_device)
{
    if (limits == nullptr || out_device == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // The defaults serve twice: as the lower bound for sizes from the caller, and as the sizes
    // themselves when none were given.
    ruvi_sizes defaults;
    ruvi_sizes_init_default(&defaults);
    if (sizes != nullptr && !sizes_are_valid(sizes, &defaults))
        return HAL_ERROR_INVALIDDATA;
    if (sizes == nullptr)
        sizes = &defaults;

    hal_error result = HAL_ERROR_SUCCESS;
    // Zeroing matters beyond the initial values: ruvi_device_delete relies on pointers that were
    // not yet allocated being NULL.
    ruvi_device* device = static_cast<ruvi_device*>(calloc(1, sizes->device));
    if (device == nullptr) {
        result = HAL_ERROR_NOMEMORY;
    } else {
        // Copied by value before allocate_storage, which reads the limits from the device. The
        // caller's limits may go away afterwards.
        device->limits = *limits;
        result = allocate_storage(device, sizes);
    }
    if (result == HAL_ERROR_SUCCESS) {
        wire_lists(device);
        *out_device = device;
    } else {
        // Handles each failure stage: a NULL device returns at once, and free ignores the pointers
        // that were never filled.
        ruvi_device_delete(device);
    }
    return result;
}

// Frees the storage through the device's own pointers, so the list pointers inside the PTP and DNS
// records are not followed. The device goes last because those pointers are read from it. Slots
// and records obtained earlier are invalid afterwards.
void ruvi_device_delete(ruvi_device* device)
{
    if (device == nullptr)
        return;
    free(device->subdomains);
    free(device->address_pool);
    free(device->unicast_devices);
    // Counts down with an unsigned index: the test compares before the decrement, so with eight
    // components the body sees 7 down to 0 and the loop then ends. A plain "type >= 0" would
    // always hold.
    for (uint32_t type = RUVI_NUM_COMPONENTS; type-- > 0;)
        free(device->components[type]);
    free(device);
}

hal_error ruvi_device_clear(ruvi_device* device)
{
    if (device == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // The slots are valid once ruvi_device_new has succeeded, and the device's own limits tell the
    // PTP and DNS clears how much list storage to cover.
    for (uint32_t type = 0; type < RUVI_NUM_COMPONENTS; ++type)
        ruvi_component_ptr_clear(type, &device->components[type], &device->limits);
    return HAL_ERROR_SUCCESS;
}

// Points into the device, so it is valid until ruvi_device_delete. Unlike the slot lookup, this
// and the typed getters below need a non-NULL device.
const ruvi_limits* ruvi_device_get_limits(const ruvi_device* device)
{
    return &device->limits;
}

// The typed getters come in pairs, and each returns the live record rather than a copy: writes
// through the result change the device.
ruvi_base* ruvi_device_get_base(ruvi_device* device)
{
    return record_of<ruvi_base>(device, RUVI_COMPONENT_TYPE_BASE);
}

// The stored pointer is not const, so the const Record type is what keeps a read-only device's
// record read-only.
const ruvi_base* ruvi_device_get_base(const ruvi_device* device)
{
    return record_of<const ruvi_base>(device, RUVI_COMPONENT_TYPE_BASE);
}

ruvi_ptp* ruvi_device_get_ptp(ruvi_device* device)
{
    return record_of<ruvi_ptp>(device, RUVI_COMPONENT_TYPE_PTP);
}

const ruvi_ptp* ruvi_device_get_ptp(const ruvi_device* device)
{
    return record_of<const ruvi_ptp>(device, RUVI_COMPONENT_TYPE_PTP);
}

ruvi_dhcp* ruvi_device_get_dhcp(ruvi_device* device)
{
    return record_of<ruvi_dhcp>(device, RUVI_COMPONENT_TYPE_DHCP);
}

const ruvi_dhcp* ruvi_device_get_dhcp(const ruvi_device* device)
{
    return record_of<const ruvi_dhcp>(device, RUVI_COMPONENT_TYPE_DHCP);
}

ruvi_dns* ruvi_device_get_dns(ruvi_device* device)
{
    return record_of<ruvi_dns>(device, RUVI_COMPONENT_TYPE_DNS);
}

const ruvi_dns* ruvi_device_get_dns(const ruvi_device* device)
{
    return record_of<const ruvi_dns>(device, RUVI_COMPONENT_TYPE_DNS);
}

ruvi_igmp* ruvi_device_get_igmp(ruvi_device* device)
{
    return record_of<ruvi_igmp>(device, RUVI_COMPONENT_TYPE_IGMP);
}

const ruvi_igmp* ruvi_device_get_igmp(const ruvi_device* device)
{
    return record_of<const ruvi_igmp>(device, RUVI_COMPONENT_TYPE_IGMP);
}

ruvi_carp* ruvi_device_get_carp(ruvi_device* device)
{
    return record_of<ruvi_carp>(device, RUVI_COMPONENT_TYPE_CARP);
}

const ruvi_carp* ruvi_device_get_carp(const ruvi_device* device)
{
    return record_of<const ruvi_carp>(device, RUVI_COMPONENT_TYPE_CARP);
}

ruvi_utils* ruvi_device_get_utils(ruvi_device* device)
{
    return record_of<ruvi_utils>(device, RUVI_COMPONENT_TYPE_UTILS);
}

const ruvi_utils* ruvi_device_get_utils(const ruvi_device* device)
{
    return record_of<const ruvi_utils>(device, RUVI_COMPONENT_TYPE_UTILS);
}

ruvi_stats* ruvi_device_get_stats(ruvi_device* device)
{
    return record_of<ruvi_stats>(device, RUVI_COMPONENT_TYPE_STATS);
}

const ruvi_stats* ruvi_device_get_stats(const ruvi_device* device)
{
    return record_of<const ruvi_stats>(device, RUVI_COMPONENT_TYPE_STATS);
}

// The slot is the address of a table entry inside the device. Its const guards the entry, not the
// record: callers cannot swap the record pointer, but the generic clear and copy may write through
// it.
const ruvi_component_ptr* ruvi_device_get_component_slot(const ruvi_device* device, ruvi_component_type_t type)
{
    if (device == nullptr || type >= RUVI_NUM_COMPONENTS)
        return nullptr;
    return &device->components[type];
}

void ruvi_component_ptr_clear(ruvi_component_type_t type, const ruvi_component_ptr* slot, const ruvi_limits* limits)
{
    // Also covers component data whose set-up failed, since its component pointer is NULL.
    if (slot == nullptr || *slot == nullptr)
        return;
    void* record = *slot;
    switch (type) {
    case RUVI_COMPONENT_TYPE_BASE:
        ruvi_base_clear(static_cast<ruvi_base*>(record));
        break;
    case RUVI_COMPONENT_TYPE_PTP:
        // PTP and DNS need the limits because they have list storage to clear; the other types
        // ignore them, so limits matter just for these two.
        ruvi_ptp_clear(static_cast<ruvi_ptp*>(record), limits);
        break;
    case RUVI_COMPONENT_TYPE_DHCP:
        ruvi_dhcp_clear(static_cast<ruvi_dhcp*>(record));
        break;
    case RUVI_COMPONENT_TYPE_DNS:
        ruvi_dns_clear(static_cast<ruvi_dns*>(record), limits);
        break;
    case RUVI_COMPONENT_TYPE_IGMP:
        ruvi_igmp_clear(static_cast<ruvi_igmp*>(record));
        break;
    case RUVI_COMPONENT_TYPE_CARP:
        ruvi_carp_clear(static_cast<ruvi_carp*>(record));
        break;
    case RUVI_COMPONENT_TYPE_UTILS:
        ruvi_utils_clear(static_cast<ruvi_utils*>(record));
        break;
    case RUVI_COMPONENT_TYPE_STATS:
        ruvi_stats_clear(static_cast<ruvi_stats*>(record));
        break;
    // Type values are not confined to the known range, and an unknown one is left without effect.
    default:
        break;
    }
}

// Takes no limits, as the list counts inside the records bound the comparison. Both slots must
// hold records of the given type.
int ruvi_component_ptr_equals(ruvi_component_type_t type, const ruvi_component_ptr* a, const ruvi_component_ptr* b)
{
    // A missing record equals nothing, not even another missing record.
    if (a == nullptr || b == nullptr || *a == nullptr || *b == nullptr)
        return 0;
    const void* first = *a;
    const void* second = *b;
    int equal = 0;
    switch (type) {
    case RUVI_COMPONENT_TYPE_BASE:
        equal = ruvi_base_equals(static_cast<const ruvi_base*>(first), static_cast<const ruvi_base*>(second));
        break;
    case RUVI_COMPONENT_TYPE_PTP:
        equal = ruvi_ptp_equals(static_cast<const ruvi_ptp*>(first), static_cast<const ruvi_ptp*>(second));
        break;
    case RUVI_COMPONENT_TYPE_DHCP:
        equal = ruvi_dhcp_equals(static_cast<const ruvi_dhcp*>(first), static_cast<const ruvi_dhcp*>(second));
        break;
    case RUVI_COMPONENT_TYPE_DNS:
        equal = ruvi_dns_equals(static_cast<const ruvi_dns*>(first), static_cast<const ruvi_dns*>(second));
        break;
    case RUVI_COMPONENT_TYPE_IGMP:
        equal = ruvi_igmp_equals(static_cast<const ruvi_igmp*>(first), static_cast<const ruvi_igmp*>(second));
        break;
    case RUVI_COMPONENT_TYPE_CARP:
        equal = ruvi_carp_equals(static_cast<const ruvi_carp*>(first), static_cast<const ruvi_carp*>(second));
        break;
    case RUVI_COMPONENT_TYPE_UTILS:
        equal = ruvi_utils_equals(static_cast<const ruvi_utils*>(first), static_cast<const ruvi_utils*>(second));
        break;
    case RUVI_COMPONENT_TYPE_STATS:
        equal = ruvi_stats_equals(static_cast<const ruvi_stats*>(first), static_cast<const ruvi_stats*>(second));
        break;
    default:
        break;
    }
    return equal;
}

// All checks come before the first write, so an error leaves the destination unchanged. The limits
// must belong to the destination's device, because its storage is what the PTP and DNS lists are
// copied into.
hal_error ruvi_component_ptr_copy_fields(ruvi_component_type_t type, const ruvi_component_ptr* destination,
                                         const ruvi_component_ptr* source, const ruvi_limits* limits,
                                         const ruvi_masks* masks)
{
    if (type >= RUVI_NUM_COMPONENTS || destination == nullptr || source == nullptr || *destination == nullptr ||
        *source == nullptr || limits == nullptr || masks == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    void* to = *destination;
    const void* from = *source;
    switch (type) {
    case RUVI_COMPONENT_TYPE_BASE:
        ruvi_base_copy_fields(static_cast<ruvi_base*>(to), static_cast<const ruvi_base*>(from), masks);
        break;
    case RUVI_COMPONENT_TYPE_PTP:
        ruvi_ptp_copy_fields(static_cast<ruvi_ptp*>(to), static_cast<const ruvi_ptp*>(from), limits, masks);
        break;
    case RUVI_COMPONENT_TYPE_DHCP:
        ruvi_dhcp_copy_fields(static_cast<ruvi_dhcp*>(to), static_cast<const ruvi_dhcp*>(from), masks);
        break;
    case RUVI_COMPONENT_TYPE_DNS:
        ruvi_dns_copy_fields(static_cast<ruvi_dns*>(to), static_cast<const ruvi_dns*>(from), limits, masks);
        break;
    case RUVI_COMPONENT_TYPE_IGMP:
        ruvi_igmp_copy_fields(static_cast<ruvi_igmp*>(to), static_cast<const ruvi_igmp*>(from), masks);
        break;
    case RUVI_COMPONENT_TYPE_CARP:
        ruvi_carp_copy_fields(static_cast<ruvi_carp*>(to), static_cast<const ruvi_carp*>(from), masks);
        break;
    case RUVI_COMPONENT_TYPE_UTILS:
        ruvi_utils_copy_fields(static_cast<ruvi_utils*>(to), static_cast<const ruvi_utils*>(from), masks);
        break;
    // The range check above leaves the stats type as the one value not named here. A component
    // type added later needs its own case, or its record would be copied as stats.
    default:
        ruvi_stats_copy_fields(static_cast<ruvi_stats*>(to), static_cast<const ruvi_stats*>(from), masks);
        break;
    }
    return HAL_ERROR_SUCCESS;
}

hal_error ruvi_component_ptr_copy(ruvi_component_type_t type, const ruvi_component_ptr* destination,
                                  const ruvi_component_ptr* source, const ruvi_limits* limits)
{
    // Checked here although the callee checks it too, because the type indexes the table before
    // the call. NULL slots, records and limits are left to the callee.
    if (type >= RUVI_NUM_COMPONENTS)
        return HAL_ERROR_INVALIDPARAMETER;
    return ruvi_component_ptr_copy_fields(type, destination, source, limits, &RUVI_COMPONENT_INFOS[type].all);
}

hal_error ruvi_component_data_init_device(ruvi_component_data* data, ruvi_component_type_t type,
                                          ruvi_device* device)
{
    if (data == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    // Zeroing first means that a failure below leaves a NULL component and empty masks, which
    // ruvi_component_data_clear accepts without effect.
    memset(data, 0, sizeof(*data));
    data->type = type;
    // Tested together so that the table is never indexed with an unknown type. The type is kept in
    // data even then, so it can still be logged.
    if (device == nullptr || type >= RUVI_NUM_COMPONENTS)
        result = HAL_ERROR_INVALIDPARAMETER;
    else
        data->component = device->components[type];
    return result;
}

hal_error ruvi_component_data_clear(ruvi_component_data* data, const ruvi_limits* limits)
{
    if (data == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // The component member serves as a slot of its own, but it points at the device's record.
    // Clearing the data therefore clears that record in the device.
    ruvi_component_ptr_clear(data->type, &data->component, limits);
    return HAL_ERROR_SUCCESS;
}

hal_error ruvi_log_device(hal_logger* log, hal_loglevel level, const ruvi_device* device, int indent)
{
    if (device == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_log(log, level, "%*sDEVICE:\n", indent, "");
    ruvi_log_limits(log, level, &device->limits, indent + 2);
    // NULL masks ask for the complete blocks. The results are not looked at, because the type is
    // in range and a device from ruvi_device_new has a record in each slot.
    for (uint32_t type = 0; type < RUVI_NUM_COMPONENTS; ++type)
        ruvi_log_component_ptr(log, level, type, nullptr, &device->components[type], indent + 2);
    return HAL_ERROR_SUCCESS;
}

hal_error ruvi_log_limits(hal_logger* log, hal_loglevel level, const ruvi_limits* limits, int indent)
{
    if (limits == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_log(log, level, "%*s  LIMITS:\n", indent, "");
    // The flags are shown as at least four hex digits, so a value of 1 appears as 0x0001.
    hal_log(log, level, "%*s    flags: 0x%04x\n", indent, "", static_cast<unsigned>(limits->flags));
    hal_log(log, level, "%*s    server_version: %u.%u.%u\n", indent, "",
            static_cast<unsigned>(limits->server_version.major), static_cast<unsigned>(limits->server_version.minor),
            static_cast<unsigned>(limits->server_version.patch));
    hal_log(log, level, "%*s    num_components: %u\n", indent, "", static_cast<unsigned>(limits->num_components));
    hal_log(log, level, "%*s    max_ptp_unicast_devices: %u\n", indent, "",
            static_cast<unsigned>(limits->max_ptp_unicast_devices));
    hal_log(log, level, "%*s    max_ptp_unicast_device_addresses: %u\n", indent, "",
            static_cast<unsigned>(limits->max_ptp_unicast_device_addresses));
    hal_log(log, level, "%*s    max_dns_subdomains: %u\n", indent, "",
            static_cast<unsigned>(limits->max_dns_subdomains));
    hal_log(log, level, "%*s    min_igmp_rate: %u\n", indent, "", static_cast<unsigned>(limits->min_igmp_rate));
    hal_log(log, level, "%*s    max_igmp_rate: %u\n", indent, "", static_cast<unsigned>(limits->max_igmp_rate));
    hal_log(log, level, "%*s    memory_available_kb: %u\n", indent, "", limits->memory_available_kb);
    return HAL_ERROR_SUCCESS;
}

hal_error ruvi_log_component_ptr(hal_logger* log, hal_loglevel level, ruvi_component_type_t type,
                                 const ruvi_masks* masks, const ruvi_component_ptr* slot, int indent)
{
    // The slot matters just for known types. An unknown type is let through even with a NULL slot,
    // so that it reaches the default case and leaves a line in the log.
    if (type < RUVI_NUM_COMPONENTS && (slot == nullptr || *slot == nullptr))
        return HAL_ERROR_INVALIDPARAMETER;
    // Reads the slot for known types alone, as it may be NULL otherwise.
    const void* record = type < RUVI_NUM_COMPONENTS ? *slot : nullptr;
    switch (type) {
    case RUVI_COMPONENT_TYPE_BASE:
        ruvi_base_log(log, level, static_cast<const ruvi_base*>(record), masks, indent);
        break;
    case RUVI_COMPONENT_TYPE_PTP:
        ruvi_ptp_log(log, level, static_cast<const ruvi_ptp*>(record), masks, indent);
        break;
    case RUVI_COMPONENT_TYPE_DHCP:
        ruvi_dhcp_log(log, level, static_cast<const ruvi_dhcp*>(record), masks, indent);
        break;
    case RUVI_COMPONENT_TYPE_DNS:
        ruvi_dns_log(log, level, static_cast<const ruvi_dns*>(record), masks, indent);
        break;
    case RUVI_COMPONENT_TYPE_IGMP:
        ruvi_igmp_log(log, level, static_cast<const ruvi_igmp*>(record), masks, indent);
        break;
    case RUVI_COMPONENT_TYPE_CARP:
        ruvi_carp_log(log, level, static_cast<const ruvi_carp*>(record), masks, indent);
        break;
    case RUVI_COMPONENT_TYPE_UTILS:
        ruvi_utils_log(log, level, static_cast<const ruvi_utils*>(record), masks, indent);
        break;
    case RUVI_COMPONENT_TYPE_STATS:
        // The stats block takes no masks, so a selection passed by the caller has no influence on
        // it.
        ruvi_stats_log(log, level, static_cast<const ruvi_stats*>(record), indent);
        break;
    // Counts as success: the unknown number is reported in the log, not through the return value.
    default:
        hal_log(log, level, "%*sUNKNOWN COMPONENT TYPE %d\n", indent, "", static_cast<int>(type));
        break;
    }
    return HAL_ERROR_SUCCESS;
}

hal_error ruvi_log_component_data(hal_logger* log, hal_loglevel level, const ruvi_component_data* data, int indent)
{
    if (data == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Passes the address of the masks, which is never NULL, so the "all lines" meaning of NULL
    // does not apply here. Data fresh from ruvi_component_data_init_device has zero masks and
    // needs them set to select lines.
    return ruvi_log_component_ptr(log, level, data->type, &data->masks, &data->component, indent);
}
