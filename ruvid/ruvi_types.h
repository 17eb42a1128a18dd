// The vocabulary of the routing model: component numbering, the mask triple
// that selects parts of a component, the limits record that sizes a device,
// and the enumerations that records, ruvip bodies and model files carry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal_error.h"

typedef uint32_t ruvi_component_type_t;

// Also the index of every per-component array of the system.
enum : ruvi_component_type_t {
    RUVI_COMPONENT_TYPE_BASE = 0,
    RUVI_COMPONENT_TYPE_PTP = 1,
    RUVI_COMPONENT_TYPE_DHCP = 2,
    RUVI_COMPONENT_TYPE_DNS = 3,
    RUVI_COMPONENT_TYPE_IGMP = 4,
    RUVI_COMPONENT_TYPE_CARP = 5,
    RUVI_COMPONENT_TYPE_UTILS = 6,
    RUVI_COMPONENT_TYPE_STATS = 7,
    RUVI_COMPONENT_TYPE_UNKNOWN = 8,
};

constexpr uint32_t RUVI_NUM_COMPONENTS = 8;

// A component set marks component t with bit (1 << t): pending events, stale
// and changed components and model changes all use this encoding.
constexpr uint32_t RUVI_COMPONENT_SET_ALL = 0xFF;

inline uint32_t ruvi_component_set_bit(ruvi_component_type_t type)
{
    return type < RUVI_NUM_COMPONENTS ? (1u << type) : 0u;
}

// Bit i of configs selects configuration flag i, bit i of statuses status
// flag i, bit i of fields field number i of the component record. All zero
// selects nothing.
struct ruvi_masks {
    uint16_t configs;
    uint16_t statuses;
    uint16_t fields;
};

inline bool ruvi_masks_are_empty(const ruvi_masks* masks)
{
    return masks->configs == 0 && masks->statuses == 0 && masks->fields == 0;
}

// One row of RUVI_COMPONENT_INFOS (declared in ruvi_device.h): the record
// size and which parts exist, which a client may set and the model file
// stores, and which ruvid measures and reports.
struct ruvi_component_info {
    uint32_t size;
    ruvi_masks all;
    ruvi_masks config;
    ruvi_masks status;
};

typedef uint16_t ruvi_daemon_status_t;

enum : ruvi_daemon_status_t {
    RUVI_DAEMON_STATUS_STOPPED = 0,
    RUVI_DAEMON_STATUS_RUNNING = 1,
    RUVI_DAEMON_STATUS_INVALID_CONFIG = 2,
    RUVI_DAEMON_STATUS_INVALID_STATUS = 3,
    RUVI_DAEMON_STATUS_SYSTEM_ERROR = 4,
};

typedef uint16_t ruvi_redundancy_mode_t;

enum : ruvi_redundancy_mode_t {
    RUVI_REDUNDANCY_MODE_NONE = 0,
    RUVI_REDUNDANCY_MODE_MASTER = 1,
    RUVI_REDUNDANCY_MODE_SLAVE = 2,
    // What ruvi_redundancy_mode_from_string gives for a text that names no mode.
    RUVI_REDUNDANCY_MODE_UNKNOWN = 3,
};

// State of ruvid's link to the local cmm and control-and-monitoring services.
typedef uint16_t ruvi_voduzo_state_t;

enum : ruvi_voduzo_state_t {
    RUVI_VODUZO_STATE_NONE = 0,
    RUVI_VODUZO_STATE_DISCONNECTED = 1,
    RUVI_VODUZO_STATE_CMM_CONNECTING = 2,
    RUVI_VODUZO_STATE_CMM_CONNECTED = 3,
    RUVI_VODUZO_STATE_CONFIGURING_INTERFACE = 4,
    RUVI_VODUZO_STATE_VODUZO_CONNECTING = 5,
    RUVI_VODUZO_STATE_VODUZO_REGISTERING = 6,
    RUVI_VODUZO_STATE_VODUZO_CONNECTED = 7,
    // A BASE ruvip body too short to carry the state.
    RUVI_VODUZO_STATE_NOT_REPORTED = 8,
};

struct zerva_version {
    uint8_t major;
    uint8_t minor;
    uint16_t patch;
};

// major << 24 | minor << 16 | patch, the form ruvip carries.
uint32_t zerva_version_to_uint32(zerva_version version);
zerva_version zerva_version_from_uint32(uint32_t packed);

// Fixed for the life of a device: the maxima size its list storage.
struct ruvi_limits {
    uint16_t flags;
    zerva_version server_version;
    uint16_t num_components;
    uint16_t max_ptp_unicast_devices;
    uint16_t max_ptp_unicast_device_addresses;
    uint16_t max_dns_subdomains;
    uint16_t min_igmp_rate;
    uint16_t max_igmp_rate;
    uint32_t memory_available_kb;
};

zerva_version ruvi_limits_get_server_version(const ruvi_limits* limits);
uint16_t ruvi_limits_max_ptp_unicast_devices(const ruvi_limits* limits);
uint16_t ruvi_limits_max_ptp_unicast_device_addresses(const ruvi_limits* limits);
uint16_t ruvi_limits_max_dns_subdomains(const ruvi_limits* limits);
uint16_t ruvi_limits_min_igmp_rate(const ruvi_limits* limits);
uint16_t ruvi_limits_max_igmp_rate(const ruvi_limits* limits);
uint32_t ruvi_limits_get_memory_available_kb(const ruvi_limits* limits);

// "BASE" ... "STATS"; "UNKNOWN" for 8 and above.
const char* ruvi_component_type_to_string(ruvi_component_type_t type);
// "base" ... "stats"; "???" for 8 and above, which have no such name.
const char* ruvi_component_type_to_lower_string(ruvi_component_type_t type);
// Either spelling in any letter case; 8 for NULL and any other text.
ruvi_component_type_t ruvi_component_type_from_string(const char* text);

// "STOPPED" ... "SYSTEM_ERROR"; "UNKNOWN" for any other value.
const char* ruvi_daemon_status_to_string(uint32_t status);
// "NONE" ... "VODUZO_CONNECTED"; "?" for any other value (8 included).
const char* ruvi_voduzo_state_to_string(uint32_t state);
// "NONE", "MASTER", "SLAVE"; "?" for any other value.
const char* ruvi_redundancy_mode_to_string(uint32_t mode);
// One of the three names in any letter case; RUVI_REDUNDANCY_MODE_UNKNOWN for
// NULL and any other text.
ruvi_redundancy_mode_t ruvi_redundancy_mode_from_string(const char* text);
