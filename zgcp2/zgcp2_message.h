// zgcp2 message: one request, response or event datagram of the zgcp2
// protocol, its big-endian head, the protocol's reserved opcodes and statuses,
// and the version rules shared by servers and clients.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal_error.h"
#include "zerva.h"

// Head versions: 1 is the plain 10-byte head, 2 adds the sender's instance id.
enum : uint32_t {
    ZGCP2_HEADER_VERSION_1 = 1,
    ZGCP2_HEADER_VERSION_2 = 2,
};

constexpr uint16_t ZGCP2_HEAD_SIZE = 10;
constexpr uint16_t ZGCP2_HEAD2_SIZE = 20;
// One datagram, head included. Receivers read into a packet of this size.
constexpr uint16_t ZGCP2_MAX_PACKET_SIZE = 16384;
constexpr uint16_t ZGCP2_MAX_BODY_SIZE = ZGCP2_MAX_PACKET_SIZE - ZGCP2_HEAD_SIZE;
constexpr uint16_t ZGCP2_MAX_BODY2_SIZE = ZGCP2_MAX_PACKET_SIZE - ZGCP2_HEAD2_SIZE;

// Opcodes the protocol reserves; applications number theirs from 0x100 up.
enum : uint16_t {
    ZGCP2_OPCODE_NULL = 0,  // keep-alive
    ZGCP2_OPCODE_CONNECT = 1,
    ZGCP2_OPCODE_DISCONNECT = 2,
    ZGCP2_OPCODE_APPLICATION_BASE = 0x100,
};

// The head's status field. 0 to 2 say what kind of message it is; the rest
// are error statuses of a response. Applications add theirs from 256 up.
typedef uint16_t zgcp2_status;
enum : zgcp2_status {
    ZGCP2_SC_REQUEST = 0,
    ZGCP2_SC_RESPONSE = 1,
    ZGCP2_SC_EVENT = 2,
    ZGCP2_SC_VERSION_ERROR = 16,
    ZGCP2_SC_VERSION_MAJOR_TOO_OLD = 20,
    ZGCP2_SC_VERSION_UNSUPPORTED = 21,
    ZGCP2_SC_VERSION_MINOR_TOO_OLD = 22,
    ZGCP2_SC_SIZE_ERROR = 32,
    ZGCP2_SC_SIZE_TOO_LARGE = 33,
    ZGCP2_SC_SIZE_MISMATCH = 34,
    ZGCP2_SC_SIZE_INVALID = 35,
    ZGCP2_SC_OPCODE_ERROR = 48,
    ZGCP2_SC_UNRECOGNISED_OPCODE = 49,
    ZGCP2_SC_UNSUPPORTED_OPCODE = 50,
    ZGCP2_SC_DATA_ERROR = 64,
    ZGCP2_SC_SERVER_ERROR = 128,
    ZGCP2_SC_NOT_CONNECTED = 129,
    ZGCP2_SC_TOO_MANY_CLIENTS = 130,
    ZGCP2_SC_APPLICATION_BASE = 256,
};

// Accepted request versions, inclusive.
struct zgcp2_version_range {
    uint16_t min;
    uint16_t max;
};

// The first bytes of a packet, read and written only through the functions
// below (the fields are big-endian and never overlaid by a struct).
struct zgcp2_head;
struct zgcp2_head2;

struct zgcp2_message;

// --- Message object ---------------------------------------------------------

// A zeroed message prepared for the head version; NULL when out of memory.
zgcp2_message* zgcp2_message_new(uint32_t head_version);
// NULL is ignored.
void zgcp2_message_delete(zgcp2_message* message);
// Sets the head version, head size, maximum body size and body pointer (all 0
// for a version other than 1 and 2, so that nothing can be carried). Leaves the
// packet alone, but nothing may be appended until one of the init operations
// has written a fresh head.
hal_error zgcp2_message_prepare(zgcp2_message* message, uint32_t head_version);

// Accessors; NULL message gives 0 or NULL.
uint32_t zgcp2_message_get_header_version(const zgcp2_message* message);
// The whole packet of ZGCP2_MAX_PACKET_SIZE bytes, to receive into. Whatever
// is put there counts as received: nothing is appended to the message until
// the next init operation. Senders use the const packet.
uint8_t* zgcp2_message_get_packet(zgcp2_message* message);
const uint8_t* zgcp2_message_get_const_packet(const zgcp2_message* message);
zgcp2_head* zgcp2_message_get_head(zgcp2_message* message);
const zgcp2_head* zgcp2_message_get_const_head(const zgcp2_message* message);
// NULL unless the message has head version 2: a version-1 packet has body
// bytes where the instance id would be.
zgcp2_head2* zgcp2_message_get_head2(zgcp2_message* message);
const zgcp2_head2* zgcp2_message_get_const_head2(const zgcp2_message* message);
// NULL when the message has no valid head version.
uint8_t* zgcp2_message_get_body(zgcp2_message* message);
const uint8_t* zgcp2_message_get_const_body(const zgcp2_message* message);
uint16_t zgcp2_message_get_head_size(const zgcp2_message* message);
uint16_t zgcp2_message_get_max_body_size(const zgcp2_message* message);
// Size field minus head size, or 0 when the size field is not larger.
uint16_t zgcp2_message_get_body_size(const zgcp2_message* message);

// Head fields of the message, host order in and out.
uint16_t zgcp2_message_get_version(const zgcp2_message* message);
uint16_t zgcp2_message_get_size(const zgcp2_message* message);
// Adds to the size field (16 bits, wrapping), for code that fills body bytes
// itself; the heap writers keep appending behind them.
hal_error zgcp2_message_inc_size(zgcp2_message* message, uint16_t amount);
// The body length at which the next item is appended. 31 MSGSIZE when the
// message can carry no body; 5 INVALIDSTATE unless the size field is the one
// that an init operation and later appends left there, so nothing is ever
// appended behind a size field that came from the wire. An odd body length in
// a message built here is a programming error and stops the program.
hal_error zgcp2_message_get_append_offset(const zgcp2_message* message, uint16_t* offset);
uint16_t zgcp2_message_get_seqnum(const zgcp2_message* message);
hal_error zgcp2_message_set_seqnum(zgcp2_message* message, uint16_t seqnum);
uint16_t zgcp2_message_get_opcode(const zgcp2_message* message);
zgcp2_status zgcp2_message_get_status(const zgcp2_message* message);
hal_error zgcp2_message_set_status(zgcp2_message* message, zgcp2_status status);
// Sender's instance id of a head-version-2 message (process id to host order);
// 3 INVALIDPARAMETER for NULL arguments or another head version.
hal_error zgcp2_message_get_client_id(const zgcp2_message* message, zerva_instance_id* id);
inline hal_error zgcp2_message_get_instance_id(const zgcp2_message* message, zerva_instance_id* id)
{
    return zgcp2_message_get_client_id(message, id);
}
hal_error zgcp2_message_set_instance_id(zgcp2_message* message, const zerva_instance_id* id);

// Initialising before a body is written: each writes a fresh head with
// size = head size (empty body). The instance id of a version-2 head is left
// as it is.
// Status 0 (request), seqnum 0.
hal_error zgcp2_message_init_request(zgcp2_message* message, uint16_t version, uint16_t opcode);
// Status 1; seqnum and opcode copied from the request; version 0 copies the
// request's version field unchanged, whatever it holds.
hal_error zgcp2_message_init_response(zgcp2_message* response, const zgcp2_message* request, uint16_t version);
// Status 2, seqnum 0.
hal_error zgcp2_message_init_event(zgcp2_message* message, uint16_t version, uint16_t opcode);

// --- Head fields --------------------------------------------------------------

// Getters give 0 for a NULL head, setters 3 INVALIDPARAMETER.
uint16_t zgcp2_head_get_version(const zgcp2_head* head);
hal_error zgcp2_head_set_version(zgcp2_head* head, uint16_t version);
uint16_t zgcp2_head_get_size(const zgcp2_head* head);
hal_error zgcp2_head_set_size(zgcp2_head* head, uint16_t size);
hal_error zgcp2_head_inc_size(zgcp2_head* head, uint16_t amount);
uint16_t zgcp2_head_get_seqnum(const zgcp2_head* head);
hal_error zgcp2_head_set_seqnum(zgcp2_head* head, uint16_t seqnum);
uint16_t zgcp2_head_get_opcode(const zgcp2_head* head);
hal_error zgcp2_head_set_opcode(zgcp2_head* head, uint16_t opcode);
zgcp2_status zgcp2_head_get_status(const zgcp2_head* head);
hal_error zgcp2_head_set_status(zgcp2_head* head, zgcp2_status status);

uint16_t zgcp2_head2_get_process_id(const zgcp2_head2* head);
hal_error zgcp2_head2_set_process_id(zgcp2_head2* head, uint16_t process_id);
// The 8 device-id bytes inside the head; NULL for a NULL head.
const uint8_t* zgcp2_head2_get_device_id(const zgcp2_head2* head);
hal_error zgcp2_head2_set_device_id(zgcp2_head2* head, const zerva_device_id* device_id);
hal_error zgcp2_head2_get_instance_id(const zgcp2_head2* head, zerva_instance_id* id);
hal_error zgcp2_head2_set_instance_id(zgcp2_head2* head, const zerva_instance_id* id);
inline hal_error zgcp2_head2_get_client_id(const zgcp2_head2* head, zerva_instance_id* id)
{
    return zgcp2_head2_get_instance_id(head, id);
}
inline hal_error zgcp2_head2_set_client_id(zgcp2_head2* head, const zerva_instance_id* id)
{
    return zgcp2_head2_set_instance_id(head, id);
}

// --- Versions -----------------------------------------------------------------

// Bits 15-12 as a number.
uint16_t zgcp2_version_major(uint16_t version);
// Bits 11-0.
uint16_t zgcp2_version_minor_bugfix(uint16_t version);
// The highest version both ranges accept, 0 when they do not overlap.
uint16_t zgcp2_select_request_version(const zgcp2_version_range* a, const zgcp2_version_range* b);
// 0 when the request's version is below range.min, else the smaller of it and
// range.max.
uint16_t zgcp2_select_response_version(const zgcp2_version_range* range, uint16_t request_version);
// A server's check of a request's version: 20 when its major part is below
// that of range.min, else 22 when its bits 11-0 are below those of range.min,
// else 1 with *version lowered to range.max when above it. NULL arguments give
// 128 (server error).
zgcp2_status zgcp2_validate_request_version(const zgcp2_version_range* range, uint16_t* version);

// --- Texts and errors -----------------------------------------------------------

// "?" for a status without a text of its own.
const char* zgcp2_status_to_string(zgcp2_status status);
// The hal error a response status stands for; 2 SYSTEM for any unknown status,
// application statuses included (their protocols map those themselves).
hal_error zgcp2_status_to_error(zgcp2_status status);
// "Null", "Connect", "Disconnect", else "???".
const char* zgcp2_opcode_to_string(uint16_t opcode);
