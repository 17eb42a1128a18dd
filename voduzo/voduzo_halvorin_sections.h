// Generic sections that several Halvorin bodies carry behind their head: a
// set of ids as a bitmap, a list of id ranges, and a boolean. The caller
// writes the head.
//
// Writers never write past the 1448 bytes of a message body and refuse,
// leaving the body as it was, what would not fit. Readers take the body and
// its size and never look beyond it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal_error.h"
#include "voduzo_halvorin.h"
#include "voduzo_message.h"

// ---- Id set: a byte count and a bitmap; id k (from 1) is bit (k - 1) mod 8
// of byte (k - 1) div 8 ----

constexpr size_t VODUZO_HALVORIN_ID_SET_OFFSET_BYTE_COUNT = 8;
constexpr size_t VODUZO_HALVORIN_ID_SET_BITMAP = 10;
// The bitmap a message body can carry, and so the highest id a set can hold.
constexpr size_t VODUZO_HALVORIN_ID_SET_BYTES_MAX = VODUZO_MESSAGE_BODY_MAX - VODUZO_HALVORIN_ID_SET_BITMAP;
constexpr uint32_t VODUZO_HALVORIN_ID_SET_ID_MAX = static_cast<uint32_t>(VODUZO_HALVORIN_ID_SET_BYTES_MAX * 8);

// Byte count 0. 3 for a NULL body, as for every writer here.
hal_error voduzo_halvorin_id_set_msg_init(uint8_t* body);
// Grows the bitmap to cover the id (new bytes zero) and sets its bit; id 0
// adds nothing. 31 MSGSIZE for an id above VODUZO_HALVORIN_ID_SET_ID_MAX; 3
// for a body whose byte count already exceeds a message.
hal_error voduzo_halvorin_id_set_msg_add_id(uint8_t* body, uint32_t id);
// Sets every id from..to inclusive; from 0 adds the single id to. 3 for to
// below from or to 0 with from non-zero; 31 MSGSIZE as for add_id.
hal_error voduzo_halvorin_id_set_msg_add(uint8_t* body, uint32_t from, uint32_t to);
// Writes the words over the bitmap, least significant byte first, growing the
// byte count to at least 4 * count; count 0 changes nothing. 3 for NULL words
// with a non-zero count; 31 MSGSIZE when 4 * count bytes would not fit.
hal_error voduzo_halvorin_id_set_msg_set_from_uint32(uint8_t* body, const uint32_t* words, uint32_t count);
// 10 + byte count; 0 for a NULL body or a byte count beyond a message.
size_t voduzo_halvorin_id_set_msg_size(const uint8_t* body);
// The byte count, cut to the bytes inside the body.
uint16_t voduzo_halvorin_id_set_num_elements(const uint8_t* body, size_t body_size);
// Byte i of the bitmap; 0 beyond the count.
uint8_t voduzo_halvorin_id_set_element_at_index(const uint8_t* body, size_t body_size, uint16_t i);

// ---- Id range: a count and {from, to} pairs, all 16-bit in host byte order;
// a single id k is stored as {0, k} ----

constexpr size_t VODUZO_HALVORIN_ID_RANGE_OFFSET_COUNT = 8;
constexpr size_t VODUZO_HALVORIN_ID_RANGE_RANGES = 10;
constexpr size_t VODUZO_HALVORIN_ID_RANGE_SIZE = 4;
constexpr size_t VODUZO_HALVORIN_ID_RANGE_OFFSET_FROM = 0;
constexpr size_t VODUZO_HALVORIN_ID_RANGE_OFFSET_TO = 2;
// The ranges a message body can carry.
constexpr uint16_t VODUZO_HALVORIN_ID_RANGE_RANGES_MAX = static_cast<uint16_t>(
    (VODUZO_MESSAGE_BODY_MAX - VODUZO_HALVORIN_ID_RANGE_RANGES) / VODUZO_HALVORIN_ID_RANGE_SIZE);

// Adds the ids from..to (from 0, or from equal to to: the single id to).
// Both 0: nothing, 0. When the last range ends just below the new first id it
// is extended to the new to, keeping its own first id (a single id k extended
// to to becomes {k, to}). Otherwise the range is appended: 11 NOTFOUND when
// max_ranges are stored already; 31 MSGSIZE when a message holds no more.
// 3 for a NULL body, to below from, to 0 with from non-zero, or a stored count
// beyond a message. Nothing changes on failure.
hal_error voduzo_halvorin_id_range_add(uint8_t* body, uint16_t max_ranges, uint16_t from, uint16_t to);

// ---- Boolean ----

constexpr size_t VODUZO_HALVORIN_BOOL_OFFSET_VALUE = 8;

// True when the byte at 8 is non-zero; false when the body does not reach it.
bool voduzo_halvorin_bool_msg_get_value(const uint8_t* body, size_t body_size);
