// The clocking family of Halvorin bodies: clocking status and control, master
// status, unicast clocking status and control.
//
// Readers take the body and its size and follow the conventions of
// voduzo_halvorin.h: nothing beyond the size is read, counts are cut to the
// records that lie inside the body, and a field the body's version does not
// have yet reads as 0 (or NULL).
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal_error.h"
#include "voduzo_halvorin.h"

// Clocking status, type 0x0020.
constexpr size_t VODUZO_HALVORIN_CLOCKING_STATUS_OFFSET_CLOCK_STATE = 8;
constexpr size_t VODUZO_HALVORIN_CLOCKING_STATUS_OFFSET_SERVO_STATE = 10;
constexpr size_t VODUZO_HALVORIN_CLOCKING_STATUS_OFFSET_CLOCK_SOURCE = 12;
constexpr size_t VODUZO_HALVORIN_CLOCKING_STATUS_OFFSET_PREFERRED = 14;
constexpr size_t VODUZO_HALVORIN_CLOCKING_STATUS_OFFSET_STRATUM = 15;
constexpr size_t VODUZO_HALVORIN_CLOCKING_STATUS_OFFSET_DRIFT = 16;
constexpr size_t VODUZO_HALVORIN_CLOCKING_STATUS_OFFSET_UUID = 20;
constexpr size_t VODUZO_HALVORIN_CLOCKING_STATUS_OFFSET_MASTER_UUID = 28;
constexpr size_t VODUZO_HALVORIN_CLOCKING_STATUS_OFFSET_GRANDMASTER_UUID = 36;
constexpr size_t VODUZO_HALVORIN_CLOCKING_STATUS_OFFSET_PORT_COUNT = 44;
constexpr size_t VODUZO_HALVORIN_CLOCKING_STATUS_OFFSET_EXT_OFFSET = 46;
constexpr size_t VODUZO_HALVORIN_CLOCKING_STATUS_OFFSET_PORTS = 48;
// Bodies of version 0x0100 exactly keep the port count and records earlier.
constexpr size_t VODUZO_HALVORIN_CLOCKING_STATUS_V0100_OFFSET_PORT_COUNT = 20;
constexpr size_t VODUZO_HALVORIN_CLOCKING_STATUS_V0100_OFFSET_PORTS = 24;
constexpr size_t VODUZO_HALVORIN_UUID_SIZE = 8;
constexpr size_t VODUZO_HALVORIN_PORT_STATUS_SIZE = 4;
constexpr size_t VODUZO_HALVORIN_PORT_STATUS_OFFSET_STATE = 0;
// The extension behind the port records.
constexpr size_t VODUZO_HALVORIN_CLOCKING_EXT_SIZE = 28;
constexpr size_t VODUZO_HALVORIN_CLOCKING_EXT_OFFSET_CAPABILITIES = 0;
constexpr size_t VODUZO_HALVORIN_CLOCKING_EXT_OFFSET_SUBDOMAIN_INDEX = 2;
constexpr size_t VODUZO_HALVORIN_CLOCKING_EXT_OFFSET_MAX_DRIFT = 4;
constexpr size_t VODUZO_HALVORIN_CLOCKING_EXT_OFFSET_FLAGS = 10;
constexpr size_t VODUZO_HALVORIN_CLOCKING_EXT_OFFSET_SUBDOMAIN_NAME = 12;
constexpr uint16_t VODUZO_HALVORIN_CLOCKING_EXT_FLAG_UNICAST_DELAY_REQUESTS = 0x0001;
// The subdomain name field: at most 15 characters and a terminator.
constexpr size_t VODUZO_HALVORIN_SUBDOMAIN_NAME_SIZE = 16;
constexpr size_t VODUZO_HALVORIN_CLOCKING_STATUS_FIXED_SIZE =
    VODUZO_HALVORIN_CLOCKING_STATUS_OFFSET_PORTS + VODUZO_HALVORIN_CLOCKING_EXT_SIZE;

// First versions that carry a field.
constexpr uint16_t VODUZO_HALVORIN_CLOCKING_VERSION_LEGACY_PORTS = 0x0100;
constexpr uint16_t VODUZO_HALVORIN_CLOCKING_VERSION_UUIDS = 0x0200;
constexpr uint16_t VODUZO_HALVORIN_CLOCKING_VERSION_EXT = 0x0400;
constexpr uint16_t VODUZO_HALVORIN_CLOCKING_VERSION_UNICAST_DELAY_REQUESTS = 0x0603;

// Clocking control, type 0x0021.
constexpr size_t VODUZO_HALVORIN_CLOCKING_CONTROL_SIZE = 36;
constexpr size_t VODUZO_HALVORIN_CLOCKING_CONTROL_OFFSET_CHANGE_MASK = VODUZO_HALVORIN_OFFSET_CHANGE_MASK;
constexpr size_t VODUZO_HALVORIN_CLOCKING_CONTROL_OFFSET_SOURCE = 10;
constexpr size_t VODUZO_HALVORIN_CLOCKING_CONTROL_OFFSET_PREFERRED = 12;
constexpr size_t VODUZO_HALVORIN_CLOCKING_CONTROL_OFFSET_SUBDOMAIN_INDEX = 14;
constexpr size_t VODUZO_HALVORIN_CLOCKING_CONTROL_OFFSET_SUBDOMAIN_NAME = 16;
constexpr size_t VODUZO_HALVORIN_CLOCKING_CONTROL_OFFSET_EXT_CHANGE_MASK = 32;
constexpr size_t VODUZO_HALVORIN_CLOCKING_CONTROL_OFFSET_EXT_FLAGS = 34;
constexpr uint16_t VODUZO_HALVORIN_CLOCKING_CONTROL_CHANGE_SOURCE = 0x0001;
constexpr uint16_t VODUZO_HALVORIN_CLOCKING_CONTROL_CHANGE_PREFERRED = 0x0002;
constexpr uint16_t VODUZO_HALVORIN_CLOCKING_CONTROL_CHANGE_SUBDOMAIN = 0x0004;
constexpr uint16_t VODUZO_HALVORIN_CLOCKING_CONTROL_CHANGE_SUBDOMAIN_NAME = 0x0008;
constexpr uint16_t VODUZO_HALVORIN_CLOCKING_CONTROL_EXT_CHANGE_UNICAST_DELAY_REQUESTS = 0x0001;

// Master status, type 0x0022.
constexpr size_t VODUZO_HALVORIN_MASTER_STATUS_OFFSET_PORT_COUNT = 8;
constexpr size_t VODUZO_HALVORIN_MASTER_STATUS_OFFSET_PORT_STATES = 12;
constexpr size_t VODUZO_HALVORIN_MASTER_STATUS_PORT_STATE_SIZE = 2;

// Unicast clocking status, type 0x0024.
constexpr size_t VODUZO_HALVORIN_UNICAST_STATUS_OFFSET_PORT_COUNT = 8;
constexpr size_t VODUZO_HALVORIN_UNICAST_STATUS_OFFSET_RECORD_SIZE = 10;
constexpr size_t VODUZO_HALVORIN_UNICAST_STATUS_OFFSET_RECORDS_OFFSET = 12;
constexpr size_t VODUZO_HALVORIN_UNICAST_STATUS_OFFSET_RESERVED = 14;
constexpr size_t VODUZO_HALVORIN_UNICAST_STATUS_RECORDS = 16;
constexpr size_t VODUZO_HALVORIN_UNICAST_PORT_STATUS_SIZE = 8;
constexpr size_t VODUZO_HALVORIN_UNICAST_PORT_STATUS_OFFSET_NUM_DEVICES = 0;
constexpr size_t VODUZO_HALVORIN_UNICAST_PORT_STATUS_OFFSET_MAX_DEVICES = 2;
constexpr size_t VODUZO_HALVORIN_UNICAST_PORT_STATUS_OFFSET_PORT_STATE = 4;

// Unicast clocking control, type 0x0025.
constexpr size_t VODUZO_HALVORIN_UNICAST_CONTROL_SIZE = 16;
constexpr size_t VODUZO_HALVORIN_UNICAST_CONTROL_OFFSET_UNUSED = 8;
constexpr size_t VODUZO_HALVORIN_UNICAST_CONTROL_OFFSET_CHANGE_MASK = 10;
constexpr size_t VODUZO_HALVORIN_UNICAST_CONTROL_OFFSET_FLAGS = 12;
constexpr uint16_t VODUZO_HALVORIN_UNICAST_CONTROL_ENABLED = 0x0001;
constexpr uint16_t VODUZO_HALVORIN_UNICAST_CONTROL_RELOAD_DEVICES = 0x0002;

// ---- Clocking status ----

// Writes the head (type 0x0020, delay 0), the port count and the extension
// offset (48 + 4n); hands back where the caller fills the port records and the
// extension (either out pointer may be NULL). Returns the body size 76 + 4n, or
// 0 with nothing written for a NULL body or a count whose body would not fit
// the 1448 bytes of a message.
size_t voduzo_halvorin_init_clocking_status(uint8_t* body, uint16_t port_count, uint8_t** ports,
                                            uint8_t** extension);

uint16_t voduzo_halvorin_clocking_status_get_clock_state(const uint8_t* body, size_t body_size);
uint16_t voduzo_halvorin_clocking_status_get_servo_state(const uint8_t* body, size_t body_size);
uint16_t voduzo_halvorin_clocking_status_get_clock_source(const uint8_t* body, size_t body_size);
bool voduzo_halvorin_clocking_status_is_clock_preferred(const uint8_t* body, size_t body_size);
uint8_t voduzo_halvorin_clocking_status_get_clock_stratum(const uint8_t* body, size_t body_size);
uint32_t voduzo_halvorin_clocking_status_get_drift(const uint8_t* body, size_t body_size);
// Pointers to the 8-byte uuids; NULL below version 0x0200.
const uint8_t* voduzo_halvorin_clocking_status_get_uuid(const uint8_t* body, size_t body_size);
const uint8_t* voduzo_halvorin_clocking_status_get_master_uuid(const uint8_t* body, size_t body_size);
const uint8_t* voduzo_halvorin_clocking_status_get_grandmaster_uuid(const uint8_t* body, size_t body_size);
// The port count, cut to the port records that lie inside the body.
uint16_t voduzo_halvorin_clocking_status_num_ports(const uint8_t* body, size_t body_size);
// Port record i (4 bytes); NULL when i is not below the count or the record
// lies beyond the body.
const uint8_t* voduzo_halvorin_clocking_status_port_at_index(const uint8_t* body, size_t body_size, uint16_t i);
// The state of a record handed out by port_at_index; 10 (past the last state)
// for NULL.
uint16_t voduzo_halvorin_port_status_get_port_state(const uint8_t* port);

// The 28-byte extension; NULL below version 0x0400, with offset 0, or when it
// does not lie wholly inside the body.
const uint8_t* voduzo_halvorin_clocking_status_get_ext(const uint8_t* body, size_t body_size);
// Extension fields; 0 without an extension.
uint16_t voduzo_halvorin_clocking_status_get_capabilities(const uint8_t* body, size_t body_size);
uint16_t voduzo_halvorin_clocking_status_get_subdomain_index(const uint8_t* body, size_t body_size);
uint16_t voduzo_halvorin_clocking_status_get_subdomain(const uint8_t* body, size_t body_size);
uint32_t voduzo_halvorin_clocking_status_get_max_drift(const uint8_t* body, size_t body_size);
// Copies the subdomain name into out (out_size bytes; VODUZO_HALVORIN_SUBDOMAIN_NAME_SIZE
// holds every name), bounded, terminated and zero-padded, since the field need
// not hold a terminator. Returns out, or NULL (out emptied when it can be)
// without an extension, for an empty name, or for a NULL out or out_size 0.
char* voduzo_halvorin_clocking_status_get_subdomain_name(const uint8_t* body, size_t body_size, char* out,
                                                         size_t out_size);
// 1 when the extension flags ask for unicast delay requests; 0 below version
// 0x0603 or without an extension.
int voduzo_halvorin_clocking_status_get_unicast_delay_requests(const uint8_t* body, size_t body_size);

// ---- Clocking control: the model of every control body ----

// Head type 0x0021; clears the change mask and the extension change mask. The
// rest of the buffer is expected zeroed. 3 for a NULL body, as for the setters.
hal_error voduzo_halvorin_init_clocking_control(uint8_t* body, uint32_t congestion_delay);
// Each setter writes its field and sets its change bit; nothing else changes.
hal_error voduzo_halvorin_clocking_control_set_source(uint8_t* body, uint16_t source);
hal_error voduzo_halvorin_clocking_control_set_preferred(uint8_t* body, uint8_t preferred);
hal_error voduzo_halvorin_clocking_control_set_subdomain(uint8_t* body, uint16_t index);
// At most 15 characters, zero-padded; NULL empties the field.
hal_error voduzo_halvorin_clocking_control_set_subdomain_name(uint8_t* body, const char* name);
// Sets extension change bit 0 and sets or clears extension flag bit 0.
hal_error voduzo_halvorin_clocking_control_set_unicast_delay_requests(uint8_t* body, int on);
size_t voduzo_halvorin_clocking_control_get_size(void);

// ---- Master status ----

// Head type 0x0022, the port count. Returns the body size 12 + 2n, or 0 as for
// the clocking status.
size_t voduzo_halvorin_init_master_status(uint8_t* body, uint32_t congestion_delay, uint16_t port_count);
// 3 with nothing written when i is not below the body's count.
hal_error voduzo_halvorin_master_status_set_port_state(uint8_t* body, uint16_t i, uint16_t state);
uint16_t voduzo_halvorin_master_status_num_ports(const uint8_t* body, size_t body_size);
// 10 when i is not below the count or the state lies beyond the body.
uint16_t voduzo_halvorin_master_status_port_state_at_index(const uint8_t* body, size_t body_size, uint16_t i);

// ---- Unicast clocking status ----

// Head type 0x0024 (delay 0), count, record size 8, records offset 16. Returns
// (count + 2) * 8, or 0 as for the clocking status.
size_t voduzo_halvorin_init_unicast_clocking_status(uint8_t* body, uint16_t port_count);
// Writes record i (reserved word 0); 3 with nothing written when i is not
// below the body's count.
hal_error voduzo_halvorin_unicast_clocking_status_set_port_status(uint8_t* body, uint16_t i, uint16_t num_devices,
                                                                  uint16_t max_devices, uint16_t port_state);
// The port count, cut to the records that lie inside the body.
uint16_t voduzo_halvorin_unicast_clocking_status_num_ports(const uint8_t* body, size_t body_size);
// Record i (8 bytes) at the records offset + 8 * i; NULL when i is not below the
// count or the record lies beyond the body.
const uint8_t* voduzo_halvorin_unicast_clocking_status_port_at_index(const uint8_t* body, size_t body_size,
                                                                     uint16_t i);
// Fields of a record handed out by port_at_index; for NULL 0, 0 and 10.
uint16_t voduzo_halvorin_unicast_port_status_num_devices(const uint8_t* port);
uint16_t voduzo_halvorin_unicast_port_status_max_devices(const uint8_t* port);
uint16_t voduzo_halvorin_unicast_port_status_get_port_state(const uint8_t* port);

// ---- Unicast clocking control ----

// Head type 0x0025; clears the words at 8 and 10. 3 for a NULL body, as for
// the setters.
hal_error voduzo_halvorin_init_unicast_clocking_control(uint8_t* body, uint32_t congestion_delay);
// Change bit 0; flag bit 0 set or cleared.
hal_error voduzo_halvorin_unicast_clocking_control_set_enabled(uint8_t* body, int on);
// Change bit 1; flag bit 1 set or cleared.
hal_error voduzo_halvorin_unicast_clocking_control_set_reload_devices(uint8_t* body, int on);
size_t voduzo_halvorin_unicast_clocking_control_get_size(void);
