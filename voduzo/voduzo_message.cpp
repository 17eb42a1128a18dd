/*
 * Reads and writes message heads in place in a caller's buffer. On receipt,
 * voduzo_message_validate has to succeed first, because the accessors know no buffer length and
 * check only for NULL. For sending, voduzo_message_init fills in class, size, vendor id and body,
 * and the setters add the sequence number and the sender's instance id, which it leaves alone. The
 * 16-bit fields pass through the big-endian voduzo_wire helpers, while device and vendor ids are
 * copied as raw bytes. No state is kept between calls.
 */
#include "voduzo_message.h"

#include <cstring>

#include "voduzo_wire.h"

namespace {

uint8_t* bytes_of(voduzo_message_head* head)
{
    return voduzo_message_head_bytes(head);
}

const uint8_t* bytes_of(const voduzo_message_head* head)
{
    return voduzo_message_head_bytes(head);
}

// A NULL head reads as 0, which a caller cannot tell from a stored 0. The offset is not checked
// and must leave two bytes inside the head.
uint16_t get_field(const voduzo_message_head* head, size_t offset)
{
    return head != nullptr ? voduzo_wire_get_be16(bytes_of(head) + offset) : 0;
}

hal_error set_field(voduzo_message_head* head, size_t offset, uint16_t value)
{
    if (head == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // High byte first: a size of 124 (0x007C) is stored as 00 7C.
    voduzo_wire_put_be16(bytes_of(head) + offset, value);
    return HAL_ERROR_SUCCESS;
}

}  // namespace

hal_error voduzo_message_validate(const uint8_t* datagram, size_t length)
{
    if (datagram == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    // The length is tested before the size field in bytes 2 and 3 is read, so a shorter datagram
    // is not read past its end.
    if (length < VODUZO_MESSAGE_HEAD_SIZE) {
        result = HAL_ERROR_INVALIDDATA;
    } else {
        const size_t size = voduzo_wire_get_be16(datagram + VODUZO_MESSAGE_OFFSET_SIZE);
        // Bytes after the stated size are tolerated: with 60 bytes received, size fields 24 to 60
        // pass, while 23 and 61 fail.
        if (size < VODUZO_MESSAGE_HEAD_SIZE || size > length || size > VODUZO_MESSAGE_MAX)
            result = HAL_ERROR_INVALIDDATA;
    }
    return result;
}

hal_error voduzo_message_init(voduzo_message_head* msg, uint16_t message_class, const uint8_t* vendor,
                              const void* body, uint16_t body_size)
{
    // All arguments are checked before the first write. The body limit also keeps the size field
    // within 16 bits: at most 1448 + 24 = 1472.
    if (msg == nullptr || vendor == nullptr || body_size > VODUZO_MESSAGE_BODY_MAX)
        return HAL_ERROR_INVALIDPARAMETER;
    if (body == nullptr && body_size > 0)
        return HAL_ERROR_INVALIDPARAMETER;
    // The head is written before the body is copied, so the body source may overlap the body area
    // but not the head.
    uint8_t* bytes = bytes_of(msg);
    voduzo_wire_put_be16(bytes + VODUZO_MESSAGE_OFFSET_CLASS, message_class);
    voduzo_wire_put_be16(bytes + VODUZO_MESSAGE_OFFSET_SIZE,
                         static_cast<uint16_t>(body_size + VODUZO_MESSAGE_HEAD_SIZE));
    memcpy(bytes + VODUZO_MESSAGE_OFFSET_VENDOR_ID, vendor, VODUZO_VENDOR_ID_SIZE);
    // Callers often build the body in place behind the head.
    if (body_size > 0)
        memmove(bytes + VODUZO_MESSAGE_OFFSET_BODY, body, body_size);
    return HAL_ERROR_SUCCESS;
}

hal_error voduzo_message_head_set_message_class(voduzo_message_head* head, uint16_t message_class)
{
    return set_field(head, VODUZO_MESSAGE_OFFSET_CLASS, message_class);
}

// size counts the head too, so a 100-byte body needs 124. It is stored without a range check.
hal_error voduzo_message_head_set_size(voduzo_message_head* head, uint16_t size)
{
    return set_field(head, VODUZO_MESSAGE_OFFSET_SIZE, size);
}

hal_error voduzo_message_head_set_seqnum(voduzo_message_head* head, uint16_t seqnum)
{
    return set_field(head, VODUZO_MESSAGE_OFFSET_SEQNUM, seqnum);
}

hal_error voduzo_message_head_set_vendor_id(voduzo_message_head* head, const uint8_t* vendor)
{
    if (head == nullptr || vendor == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    memcpy(bytes_of(head) + VODUZO_MESSAGE_OFFSET_VENDOR_ID, vendor, VODUZO_VENDOR_ID_SIZE);
    return HAL_ERROR_SUCCESS;
}

// Counterpart of voduzo_message_head_get_instance_id: the process id is converted to big-endian,
// the device id keeps its byte order.
hal_error voduzo_message_head_set_instance_id(voduzo_message_head* head, const zerva_instance_id* id)
{
    if (head == nullptr || id == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    uint8_t* bytes = bytes_of(head);
    voduzo_wire_put_be16(bytes + VODUZO_MESSAGE_OFFSET_PROCESS_ID, id->process_id);
    memcpy(bytes + VODUZO_MESSAGE_OFFSET_SOURCE_ID, id->device_id.data, VODUZO_DEVICE_ID_SIZE);
    return HAL_ERROR_SUCCESS;
}

uint16_t voduzo_message_head_get_size(const voduzo_message_head* head)
{
    return get_field(head, VODUZO_MESSAGE_OFFSET_SIZE);
}

uint16_t voduzo_message_head_get_seqnum(const voduzo_message_head* head)
{
    return get_field(head, VODUZO_MESSAGE_OFFSET_SEQNUM);
}

uint16_t voduzo_message_head_get_message_class(const voduzo_message_head* head)
{
    return get_field(head, VODUZO_MESSAGE_OFFSET_CLASS);
}

uint16_t voduzo_message_head_get_process_id(const voduzo_message_head* head)
{
    return get_field(head, VODUZO_MESSAGE_OFFSET_PROCESS_ID);
}

// A NULL head reads as size 0 and so gives 0. Size 124 gives 100; without the comparison, a size
// of 10 would wrap to 65522.
uint16_t voduzo_message_head_get_body_size(const voduzo_message_head* head)
{
    const uint16_t size = voduzo_message_head_get_size(head);
    return size > VODUZO_MESSAGE_HEAD_SIZE ? static_cast<uint16_t>(size - VODUZO_MESSAGE_HEAD_SIZE) : 0;
}

// The pointer is returned even when the body is empty; voduzo_message_head_get_body_size tells how
// many bytes belong to it.
const uint8_t* voduzo_message_head_get_body(const voduzo_message_head* head)
{
    return head != nullptr ? bytes_of(head) + VODUZO_MESSAGE_OFFSET_BODY : nullptr;
}

uint8_t* voduzo_message_head_get_body(voduzo_message_head* head)
{
    return head != nullptr ? bytes_of(head) + VODUZO_MESSAGE_OFFSET_BODY : nullptr;
}

const uint8_t* voduzo_message_head_get_vendor_id(const voduzo_message_head* head)
{
    return head != nullptr ? bytes_of(head) + VODUZO_MESSAGE_OFFSET_VENDOR_ID : nullptr;
}

const uint8_t* voduzo_message_head_get_source_id(const voduzo_message_head* head)
{
    return head != nullptr ? bytes_of(head) + VODUZO_MESSAGE_OFFSET_SOURCE_ID : nullptr;
}

hal_error voduzo_message_head_get_instance_id(const voduzo_message_head* head, zerva_instance_id* out)
{
    if (head == nullptr || out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    memcpy(out->device_id.data, bytes_of(head) + VODUZO_MESSAGE_OFFSET_SOURCE_ID, VODUZO_DEVICE_ID_SIZE);
    out->process_id = voduzo_message_head_get_process_id(head);
    return HAL_ERROR_SUCCESS;
}

hal_error voduzo_log_message(hal_logger* log, hal_loglevel level, const voduzo_message_head* head,
                             const char* prefix)
{
    if (head == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // A NULL argument for %s is undefined in printf-style formatting, so a missing prefix becomes
    // an empty string.
    const char* p = prefix != nullptr ? prefix : "";
    char source[VODUZO_DEVICE_ID_STRING_SIZE];
    char vendor[VODUZO_VENDOR_ID_STRING_SIZE];
    hal_log(log, level, "%ssize  =%u\n", p, static_cast<unsigned>(voduzo_message_head_get_size(head)));
    hal_log(log, level, "%sseqnum=%u\n", p, static_cast<unsigned>(voduzo_message_head_get_seqnum(head)));
    hal_log(log, level, "%sclass =%u\n", p, static_cast<unsigned>(voduzo_message_head_get_message_class(head)));
    hal_log(log, level, "%ssource=%s\n", p,
            voduzo_device_id_to_string(voduzo_message_head_get_source_id(head), source));
    hal_log(log, level, "%sprocess=%u\n", p, static_cast<unsigned>(voduzo_message_head_get_process_id(head)));
    hal_log(log, level, "%svendor=%s\n", p,
            voduzo_vendor_id_to_string(voduzo_message_head_get_vendor_id(head), vendor));
    return HAL_ERROR_SUCCESS;
}
