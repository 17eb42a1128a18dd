/*
 * Builds and reads bodies made of a fixed table of records followed by a heap for the variable
 * items. An init call sizes the table and puts the heap end just behind it; the setter then
 * appends items there, stores their offsets in a record and moves the heap end on, so an init call
 * has to come first. The body itself carries all state between calls. On the reading side the item
 * getters go through the record lookup, which is bounded by the record count, and then hold the
 * item's own offset against the body size.
 */
#include "voduzo_halvorin_name_id.h"

#include <cstring>

#include "voduzo_halvorin_body.h"
#include "voduzo_wire.h"

namespace {

// The count is widened before the multiplication, so 65535 gives 655366 rather than a wrapped
// 16-bit value that could pass the size check in init. Two records end at 16 + 10 * 2 = 36.
size_t table_end(uint16_t count)
{
    return VODUZO_HALVORIN_NAME_ID_RECORDS + VODUZO_HALVORIN_NAME_ID_RECORD_SIZE * static_cast<size_t>(count);
}

// Bytes a text takes in the heap from an even heap end: its characters, the
// terminator, and a pad byte when that count is odd.
size_t text_item_size(const char* text, size_t field_size)
{
    if (text == nullptr)
        return 0;
    // Must count as append_text writes, because the setter reserves by this sum. "Mic" takes 4
    // bytes, "Mics" 5 and a pad, so 6; an empty text still takes 2.
    const size_t bytes = strnlen(text, field_size - 1) + 1;
    return bytes + (bytes % 2);
}

// Appends a text at *heap_end (cut to field_size - 1 characters) and returns
// its offset; 0 for NULL.
uint16_t append_text(uint8_t* body, size_t* heap_end, const char* text, size_t field_size)
{
    // Offset 0 can mark absence because the setter refuses a table that starts below 16, so no
    // item lies there.
    if (text == nullptr)
        return 0;
    const size_t at = *heap_end;
    const size_t length = strnlen(text, field_size - 1);
    memcpy(body + at, text, length);
    body[at + length] = 0;
    size_t end = at + length + 1;
    // Puts the next item on an even offset; the pad is written as 0 so that no stale buffer byte
    // ends up in the body.
    if (end % 2 != 0)
        body[end++] = 0;
    *heap_end = end;
    return static_cast<uint16_t>(at);
}

// Adds no pad: the sizes passed in, 8 and 6 bytes, are even and leave the parity of the heap end
// as it was. Room and NULL are checked by the caller.
uint16_t append_bytes(uint8_t* body, size_t* heap_end, const uint8_t* bytes, size_t count)
{
    const size_t at = *heap_end;
    memcpy(body + at, bytes, count);
    *heap_end = at + count;
    return static_cast<uint16_t>(at);
}

// Offset of an item of device i (NULL-safe); 0 when absent.
size_t item_offset(const uint8_t* body, size_t body_size, uint16_t i, size_t field)
{
    // The lookup gives NULL for an index past the records inside the body. The field may also be
    // the process id, for which 0 is a plain value and no sign of absence.
    const uint8_t* record = voduzo_halvorin_name_id_device_at_index_const(body, body_size, i);
    return record != nullptr ? voduzo_wire_get_be16(record + field) : 0;
}

}  // namespace

hal_error voduzo_halvorin_init_name_id(uint8_t* body, uint16_t type, uint32_t congestion_delay, uint16_t count)
{
    if (body == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Tested before the first write, which also makes the 16-bit casts below lossless. The largest
    // count that passes is 143: 16 + 1430 = 1446.
    if (table_end(count) > VODUZO_MESSAGE_BODY_MAX)
        return HAL_ERROR_MSGSIZE;
    voduzo_halvorin_message_head_initialise(body, type, congestion_delay);
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_NAME_ID_OFFSET_HEAP_END, static_cast<uint16_t>(table_end(count)));
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_NAME_ID_OFFSET_COUNT, count);
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_NAME_ID_OFFSET_RECORDS_OFFSET,
                         static_cast<uint16_t>(VODUZO_HALVORIN_NAME_ID_RECORDS));
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_NAME_ID_OFFSET_RECORD_SIZE,
                         static_cast<uint16_t>(VODUZO_HALVORIN_NAME_ID_RECORD_SIZE));
    // Bytes behind the table are left alone, as the heap end does not cover them yet.
    memset(body + VODUZO_HALVORIN_NAME_ID_RECORDS, 0, table_end(count) - VODUZO_HALVORIN_NAME_ID_RECORDS);
    return HAL_ERROR_SUCCESS;
}

hal_error voduzo_halvorin_init_name_id_status(uint8_t* body, uint16_t count)
{
    return voduzo_halvorin_init_name_id(body, VODUZO_HALVORIN_MESSAGE_TYPE_NAME_ID_STATUS, 0, count);
}

hal_error voduzo_halvorin_init_name_id_control(uint8_t* body, uint32_t congestion_delay, uint16_t count)
{
    return voduzo_halvorin_init_name_id(body, VODUZO_HALVORIN_MESSAGE_TYPE_NAME_ID_CONTROL, congestion_delay, count);
}

hal_error voduzo_halvorin_name_id_set_device_name_id_at_index(uint8_t* body, uint16_t i, const char* name,
                                                              const char* text, const zerva_instance_id* instance_id,
                                                              const uint8_t* ptp_uuid)
{
    if (body == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    const uint16_t count = voduzo_wire_get_be16(body + VODUZO_HALVORIN_NAME_ID_OFFSET_COUNT);
    // The layout is taken from the body and not from the constants, so records larger than 10
    // bytes are stepped over correctly. In size_t the largest table end is 65535 * 65536, which
    // does not wrap even in 32 bits.
    const size_t records = voduzo_wire_get_be16(body + VODUZO_HALVORIN_NAME_ID_OFFSET_RECORDS_OFFSET);
    const size_t record_size = voduzo_wire_get_be16(body + VODUZO_HALVORIN_NAME_ID_OFFSET_RECORD_SIZE);
    size_t heap_end = voduzo_wire_get_be16(body + VODUZO_HALVORIN_NAME_ID_OFFSET_HEAP_END);
    // The record and the heap must not overlap the head, each other, or lie
    // beyond a message: otherwise the writes below would land on other fields.
    if (i >= count || record_size < VODUZO_HALVORIN_NAME_ID_RECORD_SIZE || records < VODUZO_HALVORIN_NAME_ID_RECORDS ||
        records + record_size * count > heap_end || heap_end > VODUZO_MESSAGE_BODY_MAX)
        return HAL_ERROR_INVALIDPARAMETER;
    // Summed for all items before the first is written, so a refusal leaves the body untouched.
    // With two records and heap end 36, the name "Mic", no second text, an instance and a uuid
    // need 4 + 0 + 8 + 6 = 18 bytes: the name goes to 36, the device id to 40, the uuid to 48, and
    // the new heap end is 54.
    const size_t needed = text_item_size(name, VODUZO_HALVORIN_NAME_ID_DEVICE_NAME_SIZE) +
                          text_item_size(text, VODUZO_HALVORIN_NAME_ID_TEXT_SIZE) +
                          (instance_id != nullptr ? VODUZO_HALVORIN_NAME_ID_DEVICE_ID_SIZE : 0) +
                          (ptp_uuid != nullptr ? VODUZO_HALVORIN_NAME_ID_PTP_UUID_SIZE : 0);
    // An odd heap end (not one this codec wrote) may cost one more pad byte.
    if (!voduzo_halvorin_body_fits(heap_end, needed + (heap_end % 2)))
        return HAL_ERROR_MSGSIZE;
    uint8_t* record = body + records + record_size * i;
    const uint16_t name_at = append_text(body, &heap_end, name, VODUZO_HALVORIN_NAME_ID_DEVICE_NAME_SIZE);
    const uint16_t text_at = append_text(body, &heap_end, text, VODUZO_HALVORIN_NAME_ID_TEXT_SIZE);
    uint16_t device_id_at = 0;
    uint16_t process_id = 0;
    if (instance_id != nullptr) {
        device_id_at =
            append_bytes(body, &heap_end, instance_id->device_id.data, VODUZO_HALVORIN_NAME_ID_DEVICE_ID_SIZE);
        process_id = instance_id->process_id;
    }
    const uint16_t uuid_at =
        ptp_uuid != nullptr ? append_bytes(body, &heap_end, ptp_uuid, VODUZO_HALVORIN_NAME_ID_PTP_UUID_SIZE) : 0;
    // All five fields are rewritten, so a second call for the same record replaces its offsets;
    // the earlier items stay in the heap unreferenced and still count towards the size.
    voduzo_wire_put_be16(record + VODUZO_HALVORIN_NAME_ID_RECORD_OFFSET_NAME, name_at);
    voduzo_wire_put_be16(record + VODUZO_HALVORIN_NAME_ID_RECORD_OFFSET_TEXT, text_at);
    voduzo_wire_put_be16(record + VODUZO_HALVORIN_NAME_ID_RECORD_OFFSET_DEVICE_ID, device_id_at);
    voduzo_wire_put_be16(record + VODUZO_HALVORIN_NAME_ID_RECORD_OFFSET_PROCESS_ID, process_id);
    voduzo_wire_put_be16(record + VODUZO_HALVORIN_NAME_ID_RECORD_OFFSET_PTP_UUID, uuid_at);
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_NAME_ID_OFFSET_HEAP_END, static_cast<uint16_t>(heap_end));
    return HAL_ERROR_SUCCESS;
}

size_t voduzo_halvorin_name_id_get_size(const uint8_t* body)
{
    if (body == nullptr)
        return 0;
    const size_t heap_end = voduzo_wire_get_be16(body + VODUZO_HALVORIN_NAME_ID_OFFSET_HEAP_END);
    return heap_end <= VODUZO_MESSAGE_BODY_MAX ? heap_end : 0;
}

uint16_t voduzo_halvorin_name_id_num_devices(const uint8_t* body, size_t body_size)
{
    const size_t record_size = voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_NAME_ID_OFFSET_RECORD_SIZE);
    // A shorter record could not hold the fields that item_offset reads. A longer one is accepted,
    // and its own size is then the step from record to record.
    if (record_size < VODUZO_HALVORIN_NAME_ID_RECORD_SIZE)
        return 0;
    return static_cast<uint16_t>(voduzo_halvorin_body_records_within(
        voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_NAME_ID_OFFSET_COUNT), body_size,
        voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_NAME_ID_OFFSET_RECORDS_OFFSET), record_size,
        VODUZO_HALVORIN_NAME_ID_RECORD_SIZE));
}

const uint8_t* voduzo_halvorin_name_id_device_at_index_const(const uint8_t* body, size_t body_size, uint16_t i)
{
    if (i >= voduzo_halvorin_name_id_num_devices(body, body_size))
        return nullptr;
    const size_t records = voduzo_wire_get_be16(body + VODUZO_HALVORIN_NAME_ID_OFFSET_RECORDS_OFFSET);
    const size_t record_size = voduzo_wire_get_be16(body + VODUZO_HALVORIN_NAME_ID_OFFSET_RECORD_SIZE);
    return body + records + record_size * i;
}

char* voduzo_halvorin_name_id_device_name_at_index(const uint8_t* body, size_t body_size, uint16_t i, char* out,
                                                   size_t out_size)
{
    if (out == nullptr || out_size == 0)
        return nullptr;
    // Emptied before the lookup, so that the failures below leave a valid empty string.
    out[0] = '\0';
    const size_t at = item_offset(body, body_size, i, VODUZO_HALVORIN_NAME_ID_RECORD_OFFSET_NAME);
    if (at == 0 || at >= body_size)
        return nullptr;
    // An item near the body's end gets a shorter field: with a 50-byte body and the name at 40, 10
    // bytes are looked at instead of 32.
    const size_t field = body_size - at < VODUZO_HALVORIN_NAME_ID_DEVICE_NAME_SIZE ? body_size - at
                                                                                  : VODUZO_HALVORIN_NAME_ID_DEVICE_NAME_SIZE;
    return voduzo_wire_copy_text(out, out_size, body + at, field);
}

int voduzo_halvorin_name_id_instance_id_at_index(const uint8_t* body, size_t body_size, uint16_t i,
                                                 zerva_instance_id* instance_id)
{
    if (instance_id == nullptr)
        return 0;
    memset(instance_id, 0, sizeof(*instance_id));
    const size_t at = item_offset(body, body_size, i, VODUZO_HALVORIN_NAME_ID_RECORD_OFFSET_DEVICE_ID);
    // Offset 0 has to be caught here, since it would otherwise lead to the head of the body as if
    // that were a device id.
    const uint8_t* device_id =
        at != 0 ? voduzo_halvorin_body_field(body, body_size, at, VODUZO_HALVORIN_NAME_ID_DEVICE_ID_SIZE) : nullptr;
    if (device_id == nullptr)
        return 0;
    memcpy(instance_id->device_id.data, device_id, VODUZO_HALVORIN_NAME_ID_DEVICE_ID_SIZE);
    instance_id->process_id = static_cast<uint16_t>(
        item_offset(body, body_size, i, VODUZO_HALVORIN_NAME_ID_RECORD_OFFSET_PROCESS_ID));
    return 1;
}

const uint8_t* voduzo_halvorin_name_id_ptp_uuid_at_index(const uint8_t* body, size_t body_size, uint16_t i)
{
    const size_t at = item_offset(body, body_size, i, VODUZO_HALVORIN_NAME_ID_RECORD_OFFSET_PTP_UUID);
    // The result points into the body, so it is valid only as long as the body is.
    return at != 0 ? voduzo_halvorin_body_field(body, body_size, at, VODUZO_HALVORIN_NAME_ID_PTP_UUID_SIZE) : nullptr;
}
