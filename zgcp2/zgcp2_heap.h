// zgcp2 heap: the body codec of zgcp2 messages. Writers append items at the
// end of the body and return the body offset at which each was placed; records
// are array16 slot tables whose slots hold small values or the offsets of
// other items. All numbers are big-endian; the body length stays even, and
// 32-bit values, wide strings, the elements of 32-bit arrays and IPv4 socket
// addresses are aligned to 4 within the body.
//
// Readers parse outside input: an item is read only when its whole extent
// (count or length word, contents, terminator, array elements) lies inside the
// received body; anything else is refused with 3 INVALIDPARAMETER.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal_error.h"
#include "hal_sockaddr.h"
#include "zgcp2_message.h"

// An array item whose elements the caller fills after allocating it.
struct zgcp2_heap_alloc {
    uint16_t offset;        // body offset of the count word, for a parent slot
    uint16_t num_slots;     // u16 slots: n for array16, 2n for array32
    uint16_t num_elements;  // u32 elements: n for array32, 0 for array16
    uint8_t* elements;      // first element inside the message, filled big-endian
};

// An array item found by a getter. Every element lies inside the body.
struct zgcp2_heap_array {
    uint16_t num_slots;        // u16 slots: n for array16, 2n for array32
    uint16_t num_elements;     // u32 elements: n for array32, 0 for array16
    const uint8_t* elements;   // big-endian elements inside the message
};

// --- Writers ----------------------------------------------------------------
// Each appends one item and raises the size field by exactly its length, fill
// included. 3 INVALIDPARAMETER for a NULL message or required pointer;
// 31 MSGSIZE, writing nothing, when the item would end beyond the maximum body
// size; 5 INVALIDSTATE when the message was not set up by an init operation
// (see zgcp2_message_get_append_offset). Fill bytes are written as 0.

// L bytes and one fill byte when L is odd; NULL bytes write zeros.
hal_error zgcp2_heap_write_fixed_raw(zgcp2_message* message, uint16_t length, const uint8_t* bytes, uint16_t* offset);
// u16 L, L bytes, one fill byte when L is odd; NULL bytes write zeros. The
// offset is that of the length word.
hal_error zgcp2_heap_write_sized_raw(zgcp2_message* message, uint16_t length, const uint8_t* bytes, uint16_t* offset);
// Offset required.
hal_error zgcp2_heap_write_uint32(zgcp2_message* message, uint32_t value, uint16_t* offset);
// The characters and their 0, one fill byte when that count is odd. Text and
// offset required.
hal_error zgcp2_heap_write_str(zgcp2_message* message, const char* text, uint16_t* offset);
// Each wide character as a u32, then a u32 0. Text and offset required.
hal_error zgcp2_heap_write_wcs32(zgcp2_message* message, const wchar_t* text, uint16_t* offset);
// u16 n, then the elements; NULL values write zeros. The offset is that of the
// count word.
hal_error zgcp2_heap_write_array16(zgcp2_message* message, uint16_t n, const uint16_t* values, uint16_t* offset);
hal_error zgcp2_heap_write_array32(zgcp2_message* message, uint16_t n, const uint32_t* values, uint16_t* offset);
// As the array writers, but the elements are left for the caller to set, every
// one of them (they are not cleared). Out required.
hal_error zgcp2_heap_alloc_array16(zgcp2_message* message, uint16_t n, zgcp2_heap_alloc* out);
hal_error zgcp2_heap_alloc_array32(zgcp2_message* message, uint16_t n, zgcp2_heap_alloc* out);
// Family 0 as a single u16 0; IPv4 as family, port and address. Address
// required; any other family 9 NOTSUPPORTED.
hal_error zgcp2_heap_write_sockaddr(zgcp2_message* message, const hal_sockaddr* address, uint16_t* offset);

// Slot i (u16) or element i (u32) of an allocated array, big-endian;
// 3 INVALIDPARAMETER beyond the array.
hal_error zgcp2_heap_alloc_set_slot(const zgcp2_heap_alloc* alloc, uint16_t index, uint16_t value);
hal_error zgcp2_heap_alloc_set_element32(const zgcp2_heap_alloc* alloc, uint16_t index, uint32_t value);

// --- Readers ----------------------------------------------------------------
// 3 INVALIDPARAMETER for a NULL message or required pointer, and for an item
// that does not lie wholly inside the body.

// Also 3 when length is 0 or the offset is odd. NULL out only tests.
hal_error zgcp2_heap_read_fixed_raw(const zgcp2_message* message, uint16_t offset, uint16_t length, uint8_t* out);
// *length in: the capacity of out; out: the stored length. Copies the smaller
// of the two; NULL out only tests. Also 3 when the offset is odd.
hal_error zgcp2_heap_read_sized_raw(const zgcp2_message* message, uint16_t offset, uint16_t* length, uint8_t* out);
// Also 3 when the offset is not a multiple of 4.
hal_error zgcp2_heap_read_uint32(const zgcp2_message* message, uint16_t offset, uint32_t* out);
// The stored string inside the message; NULL for a NULL message, an odd
// offset, or a string that is not terminated inside the body.
const char* zgcp2_heap_get_str(const zgcp2_message* message, uint16_t offset);
// *size in: the capacity of buffer (at least 1); out: the stored length
// without its 0, which may exceed the capacity when the copy was cut. Copies
// at most capacity - 1 bytes and always terminates. Also 3 when the offset is
// odd.
hal_error zgcp2_heap_read_str(const zgcp2_message* message, uint16_t offset, char* buffer, uint32_t* size);
// *count in: the capacity of buffer in characters (at least 1); out: the
// characters copied, at most capacity - 1, always terminated. Also 3 when the
// offset is odd (a multiple of 2 is accepted).
hal_error zgcp2_heap_read_wcs32(const zgcp2_message* message, uint16_t offset, wchar_t* buffer, uint32_t* count);
// The stored count and the elements (for array32 behind the fill that the
// count word's offset implies). Also 3 when the offset is odd.
hal_error zgcp2_heap_get_array16(const zgcp2_message* message, uint16_t offset, zgcp2_heap_array* out);
hal_error zgcp2_heap_get_array32(const zgcp2_message* message, uint16_t offset, zgcp2_heap_array* out);
// *n in: the capacity of values; out: the stored count. Copies the smaller of
// the two into host order; NULL values only count. Also 3 when the offset is
// odd.
hal_error zgcp2_heap_read_array16(const zgcp2_message* message, uint16_t offset, uint16_t* n, uint16_t* values);
hal_error zgcp2_heap_read_array32(const zgcp2_message* message, uint16_t offset, uint16_t* n, uint32_t* values);
// Family 0 gives a null address, 2 an IPv4 address with its port, any other
// family 4 INVALIDDATA. An odd offset is accepted.
hal_error zgcp2_heap_read_sockaddr(const zgcp2_message* message, uint16_t offset, hal_sockaddr* out);

// Slot i (u16, host order) or element i (u32) of a found array; 0 beyond its
// count, which is how records read fields that an older peer did not send.
uint16_t zgcp2_heap_array_get_slot(const zgcp2_heap_array* array, uint16_t index);
uint32_t zgcp2_heap_array_get_element32(const zgcp2_heap_array* array, uint16_t index);

// --- Direct access ------------------------------------------------------------
// Big-endian access at a body offset for code that fills allocated slots and
// reads them back. The offset is not checked against the body length, only
// against the message's buffer: put gives 3 and get 0 beyond it.
hal_error zgcp2_heap_put_uint16(zgcp2_message* message, uint16_t offset, uint16_t value);
uint16_t zgcp2_heap_get_uint16(const zgcp2_message* message, uint16_t offset);
hal_error zgcp2_heap_put_uint32(zgcp2_message* message, uint16_t offset, uint32_t value);
uint32_t zgcp2_heap_get_uint32(const zgcp2_message* message, uint16_t offset);
