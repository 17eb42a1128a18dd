// cmm records: what the cmm network-configuration service and its clients
// tell each other about network interfaces, registered processes, the
// service's version and the interface configuration in force. Fixed-capacity
// records owned by their callers; nothing here allocates except
// cmm_config_new.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>

#include "hal_error.h"
#include "hal_log.h"

// Capacities of the records, terminators included.
constexpr size_t CMM_INTERFACE_NAME_SIZE = 64;  // wide characters
constexpr size_t CMM_MAC_ADDRESS_SIZE = 6;
constexpr size_t CMM_PROCESS_NAME_SIZE = 64;
constexpr size_t CMM_DEVICE_NAME_SIZE = 32;
constexpr uint16_t CMM_MAX_INTERFACES = 16;
constexpr uint16_t CMM_MAX_CONFIG_INTERFACES = 1;
constexpr uint16_t CMM_MAX_PROCESSES = 16;

// Interface types that cmm_options_update_interfaces may admit besides
// Ethernet.
constexpr uint32_t CMM_INTERFACE_TYPE_OPTIONAL = 3;

// One network interface offered by the service. The name is 32-bit wide text.
struct cmm_interface {
    wchar_t name[CMM_INTERFACE_NAME_SIZE];
    uint8_t mac[CMM_MAC_ADDRESS_SIZE];
};

// One process registered with the service.
struct cmm_process {
    char name[CMM_PROCESS_NAME_SIZE];
    uint32_t id;
    uint32_t locking_configuration;  // boolean
};

struct cmm_version {
    uint8_t major;
    uint8_t minor;
    uint16_t bugfix;
};

// What the service tells a client when it connects.
struct cmm_info {
    cmm_version version;
    uint16_t max_zerva_networks;
};

// The interfaces the service offers.
struct cmm_options {
    uint16_t num_interfaces;
    cmm_interface interfaces[CMM_MAX_INTERFACES];
};

// An interface selection.
struct cmm_config {
    uint16_t num_interfaces;
    cmm_interface interfaces[CMM_MAX_CONFIG_INTERFACES];
};

// Bits of cmm_system_config.flags.
enum : uint16_t {
    CMM_SYSTEM_CONFIG_FLAG_CONFIG = 0x0001,  // config is given
    CMM_SYSTEM_CONFIG_FLAG_LOCK = 0x0002,    // lock is given
};

// The argument of SET_CONFIG. The config is the caller's.
struct cmm_system_config {
    uint16_t flags;
    cmm_config* config;
    uint32_t lock;  // boolean
};

typedef uint16_t cmm_system_status;
enum : cmm_system_status {
    CMM_SYSTEM_STATUS_UNKNOWN = 0,         // no current configuration is reported
    CMM_SYSTEM_STATUS_READY = 1,           // the current configuration is in force
    CMM_SYSTEM_STATUS_CHANGING = 2,        // the pending configuration is being applied
    CMM_SYSTEM_STATUS_INVALID_CONFIG = 3,  // the configuration cannot be applied
};

// The service's state.
struct cmm_state {
    cmm_system_status system_status;
    char zerva_device_name[CMM_DEVICE_NAME_SIZE];
    cmm_config current_config;
    cmm_config pending_config;  // meaningful only while Changing
    uint16_t num_processes;
    cmm_process processes[CMM_MAX_PROCESSES];
};

// "Unknown", "Ready", "Changing", "Invalid Config", else "???".
const char* cmm_system_status_to_string(cmm_system_status status);

// --- Interfaces -------------------------------------------------------------------

// Both NULL, or both present with equal MAC and equal name.
bool cmm_interface_equals(const cmm_interface* a, const cmm_interface* b);
const wchar_t* cmm_interface_get_name(const cmm_interface* interface);
// The 6 bytes of the MAC address.
const uint8_t* cmm_interface_get_mac_address(const cmm_interface* interface);

// --- Processes --------------------------------------------------------------------

// Both NULL, or names, ids and locking flags equal.
bool cmm_process_equals(const cmm_process* a, const cmm_process* b);
const char* cmm_process_get_name(const cmm_process* process);
uint32_t cmm_process_get_id(const cmm_process* process);
bool cmm_process_is_locking_configuration(const cmm_process* process);

// --- Info -------------------------------------------------------------------------

// Nothing when either is NULL.
void cmm_info_get_version(const cmm_info* info, cmm_version* out);
// 0 for NULL.
uint16_t cmm_info_max_zerva_networks(const cmm_info* info);
bool cmm_info_equals(const cmm_info* a, const cmm_info* b);

// --- Options ----------------------------------------------------------------------

uint16_t cmm_options_num_interfaces(const cmm_options* options);
// Not tested against the count; NULL only for a NULL options or an index
// beyond the record's capacity.
const cmm_interface* cmm_options_interface_at_index(const cmm_options* options, uint16_t index);
// The first interface with that wide name / those 6 bytes, else NULL.
const cmm_interface* cmm_options_interface_with_name(const cmm_options* options, const wchar_t* name);
const cmm_interface* cmm_options_interface_with_mac_address(const cmm_options* options, const uint8_t* mac);
// Clears the options and fills them from the host's interfaces: at most 16
// that are not loopback, can do multicast and are Ethernet (or of type 3 when
// admit_optional_type is set). 3 for NULL; the interface list's error.
hal_error cmm_options_update_interfaces(cmm_options* options, uint32_t admit_optional_type);
// Equal counts and the first count interfaces equal pairwise; both NULL equal.
bool cmm_options_equals(const cmm_options* a, const cmm_options* b);

// --- Configurations ---------------------------------------------------------------

// Zeroed; NULL when out of memory.
cmm_config* cmm_config_new(void);
// NULL is ignored.
void cmm_config_delete(cmm_config* config);
// Count 0.
void cmm_config_reset(cmm_config* config);
uint16_t cmm_config_num_interfaces(const cmm_config* config);
// NULL for a NULL config or an index not below the count.
const cmm_interface* cmm_config_interface_at_index(const cmm_config* config, uint16_t index);
// Both NULL equal, one NULL unequal; else equal counts and the first count
// interfaces equal pairwise.
bool cmm_config_equals(const cmm_config* a, const cmm_config* b);
// False for a NULL config or options, a count above 1 or above the info's
// maximum number of audio networks (0 without info), an interface that equals
// none of the options' or equals an earlier one of the config.
bool cmm_config_validate(const cmm_config* config, const cmm_info* info, const cmm_options* options);
// Copies the option interface with that MAC into an empty config. 3 for NULL
// arguments or a config that already holds an interface, 4 INVALIDDATA when
// no option has that MAC.
hal_error cmm_config_add_interface(cmm_config* config, const cmm_options* options, const uint8_t* mac);

// --- State ------------------------------------------------------------------------

cmm_system_status cmm_state_get_system_status(const cmm_state* state);
const char* cmm_state_get_zerva_device_name(const cmm_state* state);
// NULL while the status is Unknown.
const cmm_config* cmm_state_get_current_config(const cmm_state* state);
// Only while the status is Changing, else NULL.
const cmm_config* cmm_state_get_pending_config(const cmm_state* state);
uint16_t cmm_state_num_processes(const cmm_state* state);
// NULL when the index is not below the count.
const cmm_process* cmm_state_process_at_index(const cmm_state* state, uint16_t index);
// Status, device name, both configurations and the process list.
bool cmm_state_equals(const cmm_state* a, const cmm_state* b);

// --- Log forms --------------------------------------------------------------------
// Each writes through hal_log at the level, every line beginning with the
// prefix (NULL: none); nested parts get the prefix and two blanks.

void cmm_log_options(hal_logger* log, hal_loglevel level, const char* prefix, const cmm_options* options);
void cmm_log_config(hal_logger* log, hal_loglevel level, const char* prefix, const cmm_config* config);
void cmm_log_system_config(hal_logger* log, hal_loglevel level, const char* prefix,
                           const cmm_system_config* system_config);
void cmm_log_state(hal_logger* log, hal_loglevel level, const char* prefix, const cmm_state* state);
