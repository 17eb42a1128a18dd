/*
 * Writes and reads three generic body parts: a growing bitmap of ids, a list of id ranges and a
 * boolean. The bitmap writers share one path: check the stored byte count and the highest byte
 * needed, grow the bitmap with zeroed bytes, then store, so a refusal comes before the first
 * change. Adding a range looks at just the last stored range to decide between extending and
 * appending. The bitmap's byte count is big-endian while the range fields are in host order, so
 * their accessors must not be mixed up.
 */
#include "voduzo_halvorin_sections.h"

#include <cstring>

#include "voduzo_halvorin_body.h"
#include "voduzo_wire.h"

namespace {

constexpr unsigned kBitsPerByte = 8;

size_t byte_count(const uint8_t* body)
{
    return voduzo_wire_get_be16(body + VODUZO_HALVORIN_ID_SET_OFFSET_BYTE_COUNT);
}

// A body's bitmap can be added to when its byte count is one this codec can
// have written and the bytes up to last_byte fit a message.
hal_error check_id_set(const uint8_t* body, size_t last_byte)
{
    // The stored count is tested first, so a body with an impossible count gives 3 even when the
    // new byte would not fit either. The last index that passes below is 1437, which holds id
    // 11504.
    if (body == nullptr || byte_count(body) > VODUZO_HALVORIN_ID_SET_BYTES_MAX)
        return HAL_ERROR_INVALIDPARAMETER;
    if (last_byte >= VODUZO_HALVORIN_ID_SET_BYTES_MAX)
        return HAL_ERROR_MSGSIZE;
    return HAL_ERROR_SUCCESS;
}

// Grows the byte count to cover byte_index, zeroing the new bytes (the caller
// has checked the index with check_id_set).
void id_set_check_range(uint8_t* body, size_t byte_index)
{
    const size_t count = byte_count(body);
    if (byte_index < count)
        return;
    // Growing from 2 bytes to reach index 4 zeroes bytes 2, 3 and 4 and stores a count of 5.
    // Without the zeroing, leftover buffer bytes would read as ids.
    memset(body + VODUZO_HALVORIN_ID_SET_BITMAP + count, 0, byte_index + 1 - count);
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_ID_SET_OFFSET_BYTE_COUNT, static_cast<uint16_t>(byte_index + 1));
}

uint8_t* bitmap_byte(uint8_t* body, size_t index)
{
    return body + VODUZO_HALVORIN_ID_SET_BITMAP + index;
}

uint16_t range_field(const uint8_t* body, size_t range, size_t field)
{
    return voduzo_wire_get_host16(body + VODUZO_HALVORIN_ID_RANGE_RANGES + VODUZO_HALVORIN_ID_RANGE_SIZE * range +
                                  field);
}

void put_range(uint8_t* body, size_t range, uint16_t from, uint16_t to)
{
    uint8_t* at = body + VODUZO_HALVORIN_ID_RANGE_RANGES + VODUZO_HALVORIN_ID_RANGE_SIZE * range;
    voduzo_wire_put_host16(at + VODUZO_HALVORIN_ID_RANGE_OFFSET_FROM, from);
    voduzo_wire_put_host16(at + VODUZO_HALVORIN_ID_RANGE_OFFSET_TO, to);
}

}  // namespace

// ---- Id set ----

hal_error voduzo_halvorin_id_set_msg_init(uint8_t* body)
{
    if (body == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // The bitmap needs no clearing here, since id_set_check_range zeroes bytes as the count grows
    // over them.
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_ID_SET_OFFSET_BYTE_COUNT, 0);
    return HAL_ERROR_SUCCESS;
}

hal_error voduzo_halvorin_id_set_msg_add_id(uint8_t* body, uint32_t id)
{
    if (body == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Has to come before the subtraction below, where id 0 would wrap to the highest 32-bit value
    // and be refused as too large.
    if (id == 0)
        return HAL_ERROR_SUCCESS;
    const size_t index = (id - 1) / kBitsPerByte;
    const hal_error result = check_id_set(body, index);
    if (result != HAL_ERROR_SUCCESS)
        return result;
    // Growing comes first because the step below reads the byte it changes. Id 10 lands in byte
    // (10 - 1) / 8 = 1 at bit (10 - 1) % 8 = 1.
    id_set_check_range(body, index);
    *bitmap_byte(body, index) = static_cast<uint8_t>(*bitmap_byte(body, index) | (1u << ((id - 1) % kBitsPerByte)));
    return HAL_ERROR_SUCCESS;
}

hal_error voduzo_halvorin_id_set_msg_add(uint8_t* body, uint32_t from, uint32_t to)
{
    if (body == nullptr || (from != 0 && (to == 0 || to < from)))
        return HAL_ERROR_INVALIDPARAMETER;
    if (from == 0)
        return voduzo_halvorin_id_set_msg_add_id(body, to);
    const size_t first = (from - 1) / kBitsPerByte;
    const size_t last = (to - 1) / kBitsPerByte;
    const hal_error result = check_id_set(body, last);
    if (result != HAL_ERROR_SUCCESS)
        return result;
    id_set_check_range(body, last);
    // For 3 to 18 the masks are 0xFC and 0x03, and the bytes 0xFC, 0xFF, 0x03 are merged in. When
    // both ends share a byte both masks apply: 3 to 5 gives 0xFC & 0x1F = 0x1C.
    const unsigned first_mask = (0xFFu << ((from - 1) % kBitsPerByte)) & 0xFFu;
    const unsigned last_mask = 0xFFu >> (kBitsPerByte - 1 - (to - 1) % kBitsPerByte);
    for (size_t index = first; index <= last; ++index) {
        unsigned mask = 0xFFu;
        if (index == first)
            mask &= first_mask;
        if (index == last)
            mask &= last_mask;
        *bitmap_byte(body, index) = static_cast<uint8_t>(*bitmap_byte(body, index) | mask);
    }
    return HAL_ERROR_SUCCESS;
}

hal_error voduzo_halvorin_id_set_msg_set_from_uint32(uint8_t* body, const uint32_t* words, uint32_t count)
{
    if (body == nullptr || (words == nullptr && count > 0))
        return HAL_ERROR_INVALIDPARAMETER;
    if (count == 0)
        return HAL_ERROR_SUCCESS;
    // Checked as the first byte past a message, so that 4 * count cannot wrap.
    if (count > VODUZO_HALVORIN_ID_SET_BYTES_MAX / sizeof(uint32_t))
        return check_id_set(body, VODUZO_HALVORIN_ID_SET_BYTES_MAX);
    const size_t bytes = sizeof(uint32_t) * count;
    const hal_error result = check_id_set(body, bytes - 1);
    if (result != HAL_ERROR_SUCCESS)
        return result;
    id_set_check_range(body, bytes - 1);
    // Words replace the bytes they cover, where the add functions merge bits in; bytes behind them
    // stay. Shifting gives the same byte order on every host: a first word of 0x401 is stored as
    // 01 04 00 00, the ids 1 and 11.
    for (size_t i = 0; i < count; ++i)
        for (size_t b = 0; b < sizeof(uint32_t); ++b)
            *bitmap_byte(body, sizeof(uint32_t) * i + b) = static_cast<uint8_t>(words[i] >> (kBitsPerByte * b));
    return HAL_ERROR_SUCCESS;
}

size_t voduzo_halvorin_id_set_msg_size(const uint8_t* body)
{
    if (body == nullptr || byte_count(body) > VODUZO_HALVORIN_ID_SET_BYTES_MAX)
        return 0;
    return VODUZO_HALVORIN_ID_SET_BITMAP + byte_count(body);
}

uint16_t voduzo_halvorin_id_set_num_elements(const uint8_t* body, size_t body_size)
{
    // The elements are bytes of the bitmap, not ids, so each covers 8 ids.
    return static_cast<uint16_t>(voduzo_halvorin_body_records_within(
        voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_ID_SET_OFFSET_BYTE_COUNT), body_size,
        VODUZO_HALVORIN_ID_SET_BITMAP, 1, 1));
}

uint8_t voduzo_halvorin_id_set_element_at_index(const uint8_t* body, size_t body_size, uint16_t i)
{
    if (i >= voduzo_halvorin_id_set_num_elements(body, body_size))
        return 0;
    return body[VODUZO_HALVORIN_ID_SET_BITMAP + i];
}

// ---- Id range ----

hal_error voduzo_halvorin_id_range_add(uint8_t* body, uint16_t max_ranges, uint16_t from, uint16_t to)
{
    // A range ending at 0 is no range: as stored it would read as the single
    // id from, or wipe the range it extended.
    if (body == nullptr || (to != 0 && to < from) || (to == 0 && from != 0))
        return HAL_ERROR_INVALIDPARAMETER;
    if (from == 0 && to == 0)
        return HAL_ERROR_SUCCESS;
    // Read from the body before anything is stored, so the caller must have set it, to 0 for an
    // empty list, before the first add.
    const uint16_t count = voduzo_wire_get_host16(body + VODUZO_HALVORIN_ID_RANGE_OFFSET_COUNT);
    if (count > VODUZO_HALVORIN_ID_RANGE_RANGES_MAX)
        return HAL_ERROR_INVALIDPARAMETER;
    const uint32_t first = from != 0 ? from : to;
    const uint16_t last_from = count > 0 ? range_field(body, count - 1, VODUZO_HALVORIN_ID_RANGE_OFFSET_FROM) : 0;
    const uint16_t last_to = count > 0 ? range_field(body, count - 1, VODUZO_HALVORIN_ID_RANGE_OFFSET_TO) : 0;
    hal_error result = HAL_ERROR_SUCCESS;
    // Tested before the limits, so a full list can still be extended. Adding 5 and then 6 to 9
    // turns {0, 5} into {5, 9}. The sum is formed in 32 bits, so a range ending at 65535 gives
    // 65536, which no 16-bit first id matches.
    if (last_to != 0 && static_cast<uint32_t>(last_to) + 1 == first) {
        // A single id is stored as {0, k}; as the start of a range it must
        // become the range's first id, or k and the ids up to the old end
        // would be lost.
        put_range(body, count - 1, last_from != 0 ? last_from : last_to, to);
    } else if (count >= max_ranges) {
        // The caller's limit is looked at before the message's, so a list that has reached both
        // gives 11.
        result = HAL_ERROR_NOTFOUND;
    } else if (count >= VODUZO_HALVORIN_ID_RANGE_RANGES_MAX) {
        result = HAL_ERROR_MSGSIZE;
    } else {
        // Ranges are neither sorted nor merged with earlier ones: 12 added after {5, 9} is
        // appended as {0, 12}.
        put_range(body, count, from == to ? 0 : from, to);
        voduzo_wire_put_host16(body + VODUZO_HALVORIN_ID_RANGE_OFFSET_COUNT, static_cast<uint16_t>(count + 1));
    }
    return result;
}

// ---- Boolean ----

bool voduzo_halvorin_bool_msg_get_value(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_read_u8(body, body_size, VODUZO_HALVORIN_BOOL_OFFSET_VALUE) != 0;
}
