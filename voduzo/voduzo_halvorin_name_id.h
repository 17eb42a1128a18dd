// The name and id bodies of Halvorin devices: status (type 0x0026) and
// control (type 0x0027) share one layout, a table of records whose items (a
// device name, a second text, an instance's device id, a PTP uuid) lie in a
// heap behind the table.
//
// Readers take the body and its size and never look beyond it; texts are
// copied bounded and always terminated, since a received item need not hold a
// terminator. The writer never lets the heap grow past the 1448 bytes of a
// message body.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal_error.h"
#include "voduzo_halvorin.h"
#include "zerva.h"

constexpr size_t VODUZO_HALVORIN_NAME_ID_OFFSET_HEAP_END = 8;
constexpr size_t VODUZO_HALVORIN_NAME_ID_OFFSET_COUNT = 10;
constexpr size_t VODUZO_HALVORIN_NAME_ID_OFFSET_RECORDS_OFFSET = 12;
constexpr size_t VODUZO_HALVORIN_NAME_ID_OFFSET_RECORD_SIZE = 14;
constexpr size_t VODUZO_HALVORIN_NAME_ID_RECORDS = 16;
// Record: offsets of the items (0 = absent) and the instance's process id.
constexpr size_t VODUZO_HALVORIN_NAME_ID_RECORD_SIZE = 10;
constexpr size_t VODUZO_HALVORIN_NAME_ID_RECORD_OFFSET_NAME = 0;
constexpr size_t VODUZO_HALVORIN_NAME_ID_RECORD_OFFSET_TEXT = 2;
constexpr size_t VODUZO_HALVORIN_NAME_ID_RECORD_OFFSET_DEVICE_ID = 4;
constexpr size_t VODUZO_HALVORIN_NAME_ID_RECORD_OFFSET_PROCESS_ID = 6;
constexpr size_t VODUZO_HALVORIN_NAME_ID_RECORD_OFFSET_PTP_UUID = 8;
// Items: a device name of at most 31 characters and a second text of at most
// 255, each with its terminator; an 8-byte device id; a 6-byte PTP uuid.
constexpr size_t VODUZO_HALVORIN_NAME_ID_DEVICE_NAME_SIZE = 32;
constexpr size_t VODUZO_HALVORIN_NAME_ID_TEXT_SIZE = 256;
constexpr size_t VODUZO_HALVORIN_NAME_ID_DEVICE_ID_SIZE = ZERVA_DEVICE_ID_LENGTH;
constexpr size_t VODUZO_HALVORIN_NAME_ID_PTP_UUID_SIZE = 6;

// Writes the head (type, congestion delay), heap end 16 + 10 * count, the
// count, records offset 16 and record size 10, and zeroes the records (every
// item absent). 3 for a NULL body; 31 MSGSIZE with nothing written when the
// table alone would not fit a message.
hal_error voduzo_halvorin_init_name_id(uint8_t* body, uint16_t type, uint32_t congestion_delay, uint16_t count);
// Type 0x0026, delay 0.
hal_error voduzo_halvorin_init_name_id_status(uint8_t* body, uint16_t count);
// Type 0x0027.
hal_error voduzo_halvorin_init_name_id_control(uint8_t* body, uint32_t congestion_delay, uint16_t count);
// Appends the given items to the heap and stores their offsets in record i:
// the name (cut to 31 characters) and the second text (cut to 255), each
// terminated and padded to keep the heap end even; the device id of the
// instance (its process id goes into the record); the uuid (6 bytes). A NULL
// item stores offset 0 (and process id 0). Each call appends anew.
// 3 for a NULL body, i not below the count, or a table that does not lie
// between the head and the heap end; 31 MSGSIZE when the items would take the
// heap past a message. Nothing is written on failure.
hal_error voduzo_halvorin_name_id_set_device_name_id_at_index(uint8_t* body, uint16_t i, const char* name,
                                                              const char* text, const zerva_instance_id* instance_id,
                                                              const uint8_t* ptp_uuid);
// The heap end, which is the body size; 0 for a NULL body or a heap end
// beyond a message.
size_t voduzo_halvorin_name_id_get_size(const uint8_t* body);

// The record count, cut to the records that lie inside the body (none when
// the body's record size is below 10).
uint16_t voduzo_halvorin_name_id_num_devices(const uint8_t* body, size_t body_size);
// Record i (10 bytes); NULL beyond the count.
const uint8_t* voduzo_halvorin_name_id_device_at_index_const(const uint8_t* body, size_t body_size, uint16_t i);
// Copies device i's name into out (VODUZO_HALVORIN_NAME_ID_DEVICE_NAME_SIZE
// holds every name), bounded by the name field and the body, terminated and
// zero-padded. Returns out, or NULL (out emptied when it can be) when the name
// is absent, starts beyond the body, or out is NULL or of size 0.
char* voduzo_halvorin_name_id_device_name_at_index(const uint8_t* body, size_t body_size, uint16_t i, char* out,
                                                   size_t out_size);
// 1 and *instance_id filled when device i has a device id inside the body;
// otherwise 0 and *instance_id zeroed (when not NULL).
int voduzo_halvorin_name_id_instance_id_at_index(const uint8_t* body, size_t body_size, uint16_t i,
                                                 zerva_instance_id* instance_id);
// The 6-byte PTP uuid of device i; NULL when absent or beyond the body.
const uint8_t* voduzo_halvorin_name_id_ptp_uuid_at_index(const uint8_t* body, size_t body_size, uint16_t i);
