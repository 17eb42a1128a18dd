// Halvorin bodies about a device's serial ports: the status (type 0x00F0),
// which lists the ports and the baud rates, data bits, parities and stop bits
// a device offers, and the control (type 0x00F1), which sets one port.
//
// Readers take the body and its size and never look beyond it: each count is
// believed only as far as its list or records lie inside the body. Writers
// never write past the 1448 bytes of a message body, and sizes are computed
// in full width, so that no list length wraps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal_error.h"
#include "voduzo_halvorin.h"

// ---- Serial port status, type 0x00F0 ----

constexpr size_t VODUZO_HALVORIN_SERIAL_STATUS_OFFSET_PORT_COUNT = 8;
constexpr size_t VODUZO_HALVORIN_SERIAL_STATUS_OFFSET_PORTS_OFFSET = 10;
constexpr size_t VODUZO_HALVORIN_SERIAL_STATUS_OFFSET_BAUD_COUNT = 12;
constexpr size_t VODUZO_HALVORIN_SERIAL_STATUS_OFFSET_BAUD_OFFSET = 14;
constexpr size_t VODUZO_HALVORIN_SERIAL_STATUS_OFFSET_BITS_COUNT = 16;
constexpr size_t VODUZO_HALVORIN_SERIAL_STATUS_OFFSET_BITS_OFFSET = 18;
constexpr size_t VODUZO_HALVORIN_SERIAL_STATUS_OFFSET_PARITY_COUNT = 20;
constexpr size_t VODUZO_HALVORIN_SERIAL_STATUS_OFFSET_PARITY_OFFSET = 22;
constexpr size_t VODUZO_HALVORIN_SERIAL_STATUS_OFFSET_STOP_BITS_COUNT = 24;
constexpr size_t VODUZO_HALVORIN_SERIAL_STATUS_OFFSET_STOP_BITS_OFFSET = 26;
// Where the port records start; also the size of a body with nothing in it.
constexpr size_t VODUZO_HALVORIN_SERIAL_STATUS_PORTS = 28;
// Baud rates are u32; the other lists hold a byte per value, each list padded
// to a multiple of 4.
constexpr size_t VODUZO_HALVORIN_SERIAL_BAUD_RATE_SIZE = 4;
constexpr size_t VODUZO_HALVORIN_SERIAL_LIST_ALIGNMENT = 4;

// Port record, in the status and in the control.
constexpr size_t VODUZO_HALVORIN_SERIAL_PORT_RECORD_SIZE = 12;
constexpr size_t VODUZO_HALVORIN_SERIAL_PORT_OFFSET_INDEX = 0;
constexpr size_t VODUZO_HALVORIN_SERIAL_PORT_OFFSET_MODE = 2;
constexpr size_t VODUZO_HALVORIN_SERIAL_PORT_OFFSET_BAUD_RATE = 4;
constexpr size_t VODUZO_HALVORIN_SERIAL_PORT_OFFSET_BITS = 8;
constexpr size_t VODUZO_HALVORIN_SERIAL_PORT_OFFSET_PARITY = 9;
constexpr size_t VODUZO_HALVORIN_SERIAL_PORT_OFFSET_STOP_BITS = 10;
constexpr size_t VODUZO_HALVORIN_SERIAL_PORT_OFFSET_CONFIGURABLE = 11;

// Writes the head (type 0x00F0, delay 0), the five counts and the offsets of
// the lists (the ports offset only when there are ports). 3 for a NULL body;
// 31 MSGSIZE with nothing written when the body would not fit a message.
hal_error voduzo_halvorin_serial_port_status_init(uint8_t* body, uint16_t ports, uint16_t baud_rates,
                                                  uint16_t bit_values, uint16_t parities, uint16_t stop_bit_values);
// Writes port record i (its port index is i; configurable is stored as 0 or
// 1). 3 with nothing written when i is not below the port count or the record
// does not lie inside the body's size.
hal_error voduzo_halvorin_serial_port_status_set_port_at_index(uint8_t* body, uint16_t i, uint16_t mode,
                                                               uint32_t baud_rate, uint8_t bits, uint8_t parity,
                                                               uint8_t stop_bits, int configurable);
// Write element i of a list; 3 with nothing written as for the ports.
hal_error voduzo_halvorin_serial_port_status_set_available_baud_rate_at_index(uint8_t* body, uint16_t i,
                                                                              uint32_t baud_rate);
hal_error voduzo_halvorin_serial_port_status_set_available_bits_at_index(uint8_t* body, uint16_t i, uint8_t bits);
hal_error voduzo_halvorin_serial_port_status_set_available_parity_at_index(uint8_t* body, uint16_t i, uint8_t parity);
hal_error voduzo_halvorin_serial_port_status_set_available_stop_bits_at_index(uint8_t* body, uint16_t i,
                                                                              uint8_t stop_bits);
// The offset plus the padded count of the last non-empty list among stop
// bits, parities and data bits; else the baud offset + 4 * baud count; else
// the ports offset + 12 * ports; else 28. 0 for a NULL body or a size beyond a
// message.
size_t voduzo_halvorin_serial_port_status_size(const uint8_t* body);

// The port count, cut to the records that lie inside the body.
uint16_t voduzo_halvorin_serial_port_status_num_ports(const uint8_t* body, size_t body_size);
// Port record i (12 bytes); NULL beyond the count.
const uint8_t* voduzo_halvorin_serial_port_status_port_at_index(const uint8_t* body, size_t body_size, uint16_t i);
// Fields of a port record handed out above or by the control reader; 0 for NULL.
uint16_t voduzo_halvorin_serial_port_get_index(const uint8_t* port);
uint16_t voduzo_halvorin_serial_port_get_mode(const uint8_t* port);
uint32_t voduzo_halvorin_serial_port_get_baud_rate(const uint8_t* port);
uint8_t voduzo_halvorin_serial_port_get_bits(const uint8_t* port);
uint8_t voduzo_halvorin_serial_port_get_parity(const uint8_t* port);
uint8_t voduzo_halvorin_serial_port_get_stop_bits(const uint8_t* port);
int voduzo_halvorin_serial_port_is_configurable(const uint8_t* port);
// List counts, cut to the elements that lie inside the body; elements are 0
// beyond them.
uint16_t voduzo_halvorin_serial_port_status_num_available_baud_rates(const uint8_t* body, size_t body_size);
uint32_t voduzo_halvorin_serial_port_status_available_baud_rate_at_index(const uint8_t* body, size_t body_size,
                                                                         uint16_t i);
uint16_t voduzo_halvorin_serial_port_status_num_available_bits(const uint8_t* body, size_t body_size);
uint8_t voduzo_halvorin_serial_port_status_available_bits_at_index(const uint8_t* body, size_t body_size, uint16_t i);
uint16_t voduzo_halvorin_serial_port_status_num_available_parities(const uint8_t* body, size_t body_size);
uint8_t voduzo_halvorin_serial_port_status_available_parity_at_index(const uint8_t* body, size_t body_size,
                                                                     uint16_t i);
uint16_t voduzo_halvorin_serial_port_status_num_available_stop_bits(const uint8_t* body, size_t body_size);
uint8_t voduzo_halvorin_serial_port_status_available_stop_bits_at_index(const uint8_t* body, size_t body_size,
                                                                        uint16_t i);

// ---- Serial port control, type 0x00F1 ----

constexpr size_t VODUZO_HALVORIN_SERIAL_CONTROL_OFFSET_COUNT = 8;
constexpr size_t VODUZO_HALVORIN_SERIAL_CONTROL_OFFSET_RECORDS_OFFSET = 10;
constexpr size_t VODUZO_HALVORIN_SERIAL_CONTROL_RECORDS = 12;
// Size of a body without a record.
constexpr size_t VODUZO_HALVORIN_SERIAL_CONTROL_SIZE = 12;

// Head type 0x00F1; clears the record count and offset (no port set). 3 for
// a NULL body, as for the setter.
hal_error voduzo_halvorin_init_serial_port_control(uint8_t* body, uint32_t congestion_delay);
// The one record: count 1, offset 12, {index, mode 0, baud, bits, parity,
// stop bits, 0}. A second call replaces it.
hal_error voduzo_halvorin_serial_port_control_set_port(uint8_t* body, uint16_t index, uint32_t baud_rate, uint8_t bits,
                                                       uint8_t parity, uint8_t stop_bits);
// 12 without records, else the offset + 12 * count (24 with one); 0 for a NULL
// body or a size beyond a message.
size_t voduzo_halvorin_serial_port_control_size(const uint8_t* body);
// The first record; NULL without records or when it does not lie inside the body.
const uint8_t* voduzo_halvorin_serial_port_control_get_port(const uint8_t* body, size_t body_size);
