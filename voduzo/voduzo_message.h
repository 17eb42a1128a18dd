// Voduzo messages: the 24-byte big-endian head that every message between
// devices carries, followed by a body of at most 1448 bytes.
//
// A head is never a struct laid over the bytes: voduzo_message_head is an
// opaque name for the first byte of a message held in a caller's buffer, and
// every field is read and written through the accessors below, which convert
// between wire (big-endian) and host order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal_error.h"
#include "hal_log.h"
#include "voduzo_ids.h"
#include "zerva.h"

struct voduzo_message_head;

constexpr size_t VODUZO_MESSAGE_HEAD_SIZE = 24;
constexpr size_t VODUZO_MESSAGE_BODY_MAX = 1448;
// The receive buffer of a channel holds one whole message.
constexpr size_t VODUZO_MESSAGE_MAX = VODUZO_MESSAGE_HEAD_SIZE + VODUZO_MESSAGE_BODY_MAX;

constexpr size_t VODUZO_MESSAGE_OFFSET_CLASS = 0;
constexpr size_t VODUZO_MESSAGE_OFFSET_SIZE = 2;
constexpr size_t VODUZO_MESSAGE_OFFSET_SEQNUM = 4;
constexpr size_t VODUZO_MESSAGE_OFFSET_PROCESS_ID = 6;
constexpr size_t VODUZO_MESSAGE_OFFSET_SOURCE_ID = 8;
constexpr size_t VODUZO_MESSAGE_OFFSET_VENDOR_ID = 16;
constexpr size_t VODUZO_MESSAGE_OFFSET_BODY = 24;

// The message class of vendor bodies (with the vendor id naming their owner).
constexpr uint16_t VODUZO_MESSAGE_CLASS_VENDOR = 0xFFFF;

inline voduzo_message_head* voduzo_message_head_from_bytes(uint8_t* bytes)
{
    return reinterpret_cast<voduzo_message_head*>(bytes);
}

inline const voduzo_message_head* voduzo_message_head_from_bytes(const uint8_t* bytes)
{
    return reinterpret_cast<const voduzo_message_head*>(bytes);
}

inline uint8_t* voduzo_message_head_bytes(voduzo_message_head* head)
{
    return reinterpret_cast<uint8_t*>(head);
}

inline const uint8_t* voduzo_message_head_bytes(const voduzo_message_head* head)
{
    return reinterpret_cast<const uint8_t*>(head);
}

// Checks a received datagram before anything in it is read: 3 for a NULL
// pointer; 4 INVALIDDATA when it is shorter than a head, when its size field
// is below the head size or above the bytes received, or when the body would
// exceed 1448 bytes. After success the head and size - 24 body bytes may be
// read.
hal_error voduzo_message_validate(const uint8_t* datagram, size_t length);

// Writes class, size (body_size + 24) and vendor id and copies the body behind
// the head (msg must hold 24 + body_size bytes). Sequence number and source
// fields are left as they are. 3 INVALIDPARAMETER, with nothing written, when
// body_size exceeds 1448, msg or vendor is NULL, or body is NULL with a
// non-zero body_size.
hal_error voduzo_message_init(voduzo_message_head* msg, uint16_t message_class, const uint8_t* vendor,
                              const void* body, uint16_t body_size);

// Setters store the value big-endian; 3 for a NULL argument.
hal_error voduzo_message_head_set_message_class(voduzo_message_head* head, uint16_t message_class);
hal_error voduzo_message_head_set_size(voduzo_message_head* head, uint16_t size);
hal_error voduzo_message_head_set_seqnum(voduzo_message_head* head, uint16_t seqnum);
// Copies the 8 bytes of the vendor id.
hal_error voduzo_message_head_set_vendor_id(voduzo_message_head* head, const uint8_t* vendor);
// The device id bytes and the process id (which sits in front of them on the
// wire).
hal_error voduzo_message_head_set_instance_id(voduzo_message_head* head, const zerva_instance_id* id);

// Getters return host-order values (0 for a NULL head).
uint16_t voduzo_message_head_get_size(const voduzo_message_head* head);
uint16_t voduzo_message_head_get_seqnum(const voduzo_message_head* head);
uint16_t voduzo_message_head_get_message_class(const voduzo_message_head* head);
uint16_t voduzo_message_head_get_process_id(const voduzo_message_head* head);
// size - 24; 0 when the size field is below the head's own length, so that a
// short size never turns into a huge body.
uint16_t voduzo_message_head_get_body_size(const voduzo_message_head* head);
// The body behind the head; NULL for a NULL head.
const uint8_t* voduzo_message_head_get_body(const voduzo_message_head* head);
uint8_t* voduzo_message_head_get_body(voduzo_message_head* head);
// Pointers to the 8-byte fields inside the head (NULL for a NULL head).
const uint8_t* voduzo_message_head_get_vendor_id(const voduzo_message_head* head);
const uint8_t* voduzo_message_head_get_source_id(const voduzo_message_head* head);
// Copies device id and process id; 3 for a NULL argument.
hal_error voduzo_message_head_get_instance_id(const voduzo_message_head* head, zerva_instance_id* out);

// Six lines at level: "%ssize  =%u\n", "%sseqnum=%u\n", "%sclass =%u\n",
// "%ssource=%s\n" (device id text), "%sprocess=%u\n", "%svendor=%s\n". A NULL
// prefix prints as empty. 3 for a NULL head; nothing is written without a log.
hal_error voduzo_log_message(hal_logger* log, hal_loglevel level, const voduzo_message_head* head,
                             const char* prefix);
