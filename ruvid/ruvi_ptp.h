// PTP: the clock service and its list of unicast peers.
#pragma once

#include <cstdint>

#include "hal_log.h"
#include "ruvi_types.h"

enum : uint16_t {
    RUVI_PTP_CONFIG_ENABLED = 1u << 0,
    RUVI_PTP_CONFIG_PREFERRED = 1u << 1,
    RUVI_PTP_CONFIG_EXT_WORD_CLOCK_ENABLED = 1u << 2,
    RUVI_PTP_CONFIG_REDUNDANT = 1u << 3,
    RUVI_PTP_CONFIG_UNICAST_DELAY_REQUESTS_ENABLED = 1u << 4,
    RUVI_PTP_CONFIG_UNICAST_PORT_ENABLED = 1u << 5,
    RUVI_PTP_CONFIG_MULTICAST_PORT_ENABLED = 1u << 6,
};
constexpr unsigned RUVI_PTP_NUM_CONFIG_FLAGS = 7;
// The record has a status-flags word but no flag is defined in it.
constexpr unsigned RUVI_PTP_NUM_STATUS_FLAGS = 0;

// Field 0 covers the whole list: count, entries and their addresses.
enum : uint16_t {
    RUVI_PTP_FIELD_UNICAST_DEVICES = 1u << 0,
    RUVI_PTP_FIELD_DAEMON_STATUS = 1u << 1,
    RUVI_PTP_FIELD_SERVO_STATE = 1u << 2,
    RUVI_PTP_FIELD_UNICAST_PORT_STATE = 1u << 3,
    RUVI_PTP_FIELD_MULTICAST_PORT_STATE = 1u << 4,
};

// What the model file reader puts in place of a port given as 0.
constexpr uint16_t RUVI_PTP_DEFAULT_EVENT_PORT = 319;
constexpr uint16_t RUVI_PTP_DEFAULT_GENERAL_PORT = 320;

// One unicast peer. addresses is the entry's fixed slice of its device's
// address pool (max_ptp_unicast_device_addresses IPv4 addresses in network
// byte order); it is set when the device is made and never changes.
struct ruvi_ptp_unicast_device {
    uint16_t event_port;
    uint16_t general_port;
    uint16_t num_addresses;
    uint32_t* addresses;
};

// unicast_devices is the device's array of max_ptp_unicast_devices entries;
// the first num_unicast_devices are live.
struct ruvi_ptp {
    uint16_t config_flags;
    uint16_t status_flags;
    uint16_t num_unicast_devices;
    ruvi_daemon_status_t daemon_status;
    uint16_t servo_state;
    uint16_t multicast_port_state;
    uint16_t unicast_port_state;
    ruvi_ptp_unicast_device* unicast_devices;
};

// The state names of the local device's clocking messages.
const char* ruvi_ptp_servo_state_to_string(uint16_t state);
const char* ruvi_ptp_port_state_to_string(uint16_t state);

int ruvi_ptp_is_enabled(const ruvi_ptp* ptp);
int ruvi_ptp_is_preferred(const ruvi_ptp* ptp);
int ruvi_ptp_is_ext_word_clock_enabled(const ruvi_ptp* ptp);
int ruvi_ptp_is_redundant(const ruvi_ptp* ptp);
int ruvi_ptp_is_unicast_delay_requests_enabled(const ruvi_ptp* ptp);
int ruvi_ptp_is_unicast_port_enabled(const ruvi_ptp* ptp);
int ruvi_ptp_is_multicast_port_enabled(const ruvi_ptp* ptp);
ruvi_daemon_status_t ruvi_ptp_get_daemon_status(const ruvi_ptp* ptp);
uint16_t ruvi_ptp_get_servo_state(const ruvi_ptp* ptp);
uint16_t ruvi_ptp_get_unicast_port_state(const ruvi_ptp* ptp);
uint16_t ruvi_ptp_get_multicast_port_state(const ruvi_ptp* ptp);
uint16_t ruvi_ptp_num_unicast_devices(const ruvi_ptp* ptp);
// Entry i without a check: callers keep i below the count.
ruvi_ptp_unicast_device* ruvi_ptp_unicast_device_at_index(ruvi_ptp* ptp, uint32_t i);
const ruvi_ptp_unicast_device* ruvi_ptp_unicast_device_at_index(const ruvi_ptp* ptp, uint32_t i);

uint16_t ruvi_ptp_unicast_device_get_event_port(const ruvi_ptp_unicast_device* device);
uint16_t ruvi_ptp_unicast_device_get_general_port(const ruvi_ptp_unicast_device* device);
uint16_t ruvi_ptp_unicast_device_num_addresses(const ruvi_ptp_unicast_device* device);
// Address i without a check: callers keep i below the count.
uint32_t ruvi_ptp_unicast_device_address_at_index(const ruvi_ptp_unicast_device* device, uint32_t i);

// 1 when one of the live addresses equals address (network byte order).
int ruvi_ptp_unicast_device_has_address(const ruvi_ptp_unicast_device* device, uint32_t address);
// 1 when both ports are non-zero and differ, there is at least one address,
// no live address is 0.0.0.0 and none occurs twice.
int ruvi_ptp_unicast_device_is_valid(const ruvi_ptp_unicast_device* device);
// 0 when both the event ports and the general ports differ; otherwise 1 when
// the two share an address.
int ruvi_ptp_unicast_devices_share_endpoint(const ruvi_ptp_unicast_device* a, const ruvi_ptp_unicast_device* b);
// Removes every entry that shares an endpoint with an earlier one; the rest
// keep their order and move down so the list stays dense. 3 for NULL.
hal_error ruvi_ptp_filter_duplicate_unicast_devices(ruvi_ptp* ptp);

// Writes the peer list file of the PTP service's host script: per live peer
// its addresses joined by ",", a tab, the event port, a tab, the general port
// and "\t_\t_\n". The text goes to "<path>.tmp" first and is renamed over
// path only when every write, the flush and the close succeeded, so the
// script never reads a cut list. 3 for NULL arguments, 6 when the temporary
// name cannot be made, else the system error of the step that failed.
hal_error ruvi_ptp_write_unicast_devices_to_file(const ruvi_ptp* ptp, const char* path);

// The PTP halves of the generic component operations (ruvi_device.h). The
// limits are those of the device that holds the destination record.
void ruvi_ptp_clear(ruvi_ptp* ptp, const ruvi_limits* limits);
int ruvi_ptp_equals(const ruvi_ptp* a, const ruvi_ptp* b);
void ruvi_ptp_copy_fields(ruvi_ptp* destination, const ruvi_ptp* source, const ruvi_limits* limits,
                          const ruvi_masks* masks);
void ruvi_ptp_log(hal_logger* log, hal_loglevel level, const ruvi_ptp* ptp, const ruvi_masks* masks, int indent);
