/*
 * Keeps one zgcp2 packet, head and body, in a fixed buffer and reads and writes its big-endian
 * head fields. Preparing a message for a header version decides where the body begins and how long
 * it may grow; an init operation then writes the head and opens the body for appending. An
 * appender asks for the append offset, fills bytes there and raises the size field through the
 * message, so that built_size and the head stay equal. Handing out the writable packet or
 * preparing again ends that state until the next init. The message accessors mostly forward to the
 * head functions, and the rest selects protocol versions and maps status codes to texts and
 * errors.
 */
#include "zgcp2_message.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Byte offsets of the head fields; every field is a big-endian u16 except the
// device id, which is 8 raw bytes.
constexpr size_t HEAD_OFFSET_VERSION = 0;
constexpr size_t HEAD_OFFSET_SIZE = 2;
constexpr size_t HEAD_OFFSET_SEQNUM = 4;
constexpr size_t HEAD_OFFSET_OPCODE = 6;
constexpr size_t HEAD_OFFSET_STATUS = 8;
constexpr size_t HEAD2_OFFSET_PROCESS_ID = 10;
constexpr size_t HEAD2_OFFSET_DEVICE_ID = 12;
constexpr size_t DEVICE_ID_SIZE = 8;

// A version word holds the major part in its top 4 bits and minor and bugfix together in the low
// 12: 0x1203 splits into 1 and 0x203.
constexpr uint16_t VERSION_MAJOR_SHIFT = 12;
constexpr uint16_t VERSION_MINOR_BUGFIX_MASK = 0x0fff;

// 12 + 8 = 20, so a changed offset or head size stops the build here instead of letting the device
// id run into the body.
static_assert(HEAD2_OFFSET_DEVICE_ID + DEVICE_ID_SIZE == ZGCP2_HEAD2_SIZE, "the device id ends the version-2 head");
// The device id copies below move exactly this many bytes to or from the struct's data, so a
// struct of another size must not compile.
static_assert(sizeof(zerva_device_id) == DEVICE_ID_SIZE, "the head carries the device id byte for byte");

struct status_row {
    zgcp2_status status;
    const char* text;
    hal_error error;
};

// The first matching row wins. Request, response and event count as success; codes without a row
// get the defaults of the two lookup functions at the end.
const status_row status_table[] = {
    {ZGCP2_SC_REQUEST, "Request", HAL_ERROR_SUCCESS},
    {ZGCP2_SC_RESPONSE, "Response", HAL_ERROR_SUCCESS},
    {ZGCP2_SC_EVENT, "Event", HAL_ERROR_SUCCESS},
    {ZGCP2_SC_VERSION_ERROR, "?", HAL_ERROR_VERSION},
    {ZGCP2_SC_VERSION_MAJOR_TOO_OLD, "?", HAL_ERROR_VERSION},
    {ZGCP2_SC_VERSION_UNSUPPORTED, "?", HAL_ERROR_VERSION},
    {ZGCP2_SC_VERSION_MINOR_TOO_OLD, "?", HAL_ERROR_VERSION},
    {ZGCP2_SC_SIZE_ERROR, "?", HAL_ERROR_MSGSIZE},
    {ZGCP2_SC_SIZE_TOO_LARGE, "?", HAL_ERROR_MSGSIZE},
    {ZGCP2_SC_SIZE_MISMATCH, "?", HAL_ERROR_MSGSIZE},
    {ZGCP2_SC_SIZE_INVALID, "?", HAL_ERROR_MSGSIZE},
    {ZGCP2_SC_OPCODE_ERROR, "Opcode error", HAL_ERROR_INVALIDDATA},
    {ZGCP2_SC_UNRECOGNISED_OPCODE, "Unrecognised opcode", HAL_ERROR_INVALIDDATA},
    {ZGCP2_SC_UNSUPPORTED_OPCODE, "Unsupported opcode", HAL_ERROR_NOTSUPPORTED},
    {ZGCP2_SC_DATA_ERROR, "?", HAL_ERROR_INVALIDDATA},
    {ZGCP2_SC_SERVER_ERROR, "Server error", HAL_ERROR_SYSTEM},
    {ZGCP2_SC_NOT_CONNECTED, "Not connected", HAL_ERROR_NOTCONN},
    {ZGCP2_SC_TOO_MANY_CLIENTS, "Too many clients", HAL_ERROR_NOBUFS},
};

// Gives a pointer into the constant table, which the caller must not free, or null when the code
// has no row.
const status_row* find_status(zgcp2_status status)
{
    const status_row* found = nullptr;
    for (const status_row& row : status_table) {
        if (row.status == status) {
            found = &row;
            break;
        }
    }
    return found;
}

// Works byte by byte, so the address needs no alignment and the host's byte order does not matter:
// 0x12, 0x34 gives 0x1234.
uint16_t read_be16(const uint8_t* bytes)
{
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

void write_be16(uint8_t* bytes, uint16_t value)
{
    bytes[0] = static_cast<uint8_t>(value >> 8);
    bytes[1] = static_cast<uint8_t>(value);
}

// The head types are never defined: they only name the packet's first bytes.
const uint8_t* head_bytes(const zgcp2_head* head)
{
    return reinterpret_cast<const uint8_t*>(head);
}

uint8_t* head_bytes(zgcp2_head* head)
{
    return reinterpret_cast<uint8_t*>(head);
}

// The version-2 overloads point at the same first byte of the packet, so offsets 10 and 12 count
// from the packet start just like those of the common fields.
const uint8_t* head_bytes(const zgcp2_head2* head)
{
    return reinterpret_cast<const uint8_t*>(head);
}

uint8_t* head_bytes(zgcp2_head2* head)
{
    return reinterpret_cast<uint8_t*>(head);
}

// A null head reads as 0, which a caller cannot tell from a stored 0. The public getters rely on
// this instead of testing the pointer themselves.
uint16_t get_head_field(const zgcp2_head* head, size_t offset)
{
    uint16_t value = 0;
    if (head != nullptr) {
        value = read_be16(head_bytes(head) + offset);
    }
    return value;
}

// The null test for the public setters of the common head fields sits here; they pass its result
// on.
hal_error set_head_field(zgcp2_head* head, size_t offset, uint16_t value)
{
    if (head == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    write_be16(head_bytes(head) + offset, value);
    return HAL_ERROR_SUCCESS;
}

}  // namespace

// The body pointer leads into the object's own packet, so a memberwise copy would still point at
// the source's buffer. The fields from head_version to body belong together and are changed
// together by zgcp2_message_prepare.
struct zgcp2_message {
    uint32_t head_version;
    uint16_t head_size;
    // 0 marks a header version that is not supported; appending is then refused.
    uint16_t max_body_size;
    uint8_t* body;
    // The size field as the init operations and appends left it; 0 while no
    // init has run since the packet was last handed out. Appending is allowed
    // only while the head still holds this value, which a received packet
    // never establishes.
    uint16_t built_size;
    uint8_t packet[ZGCP2_MAX_PACKET_SIZE];
};

namespace {

// Message must not be null; the init operations test it first. Setting the size to the head size
// drops an earlier body without clearing its bytes. Only the five common fields are written, so a
// version-2 process id and device id keep what they held.
hal_error init_head(zgcp2_message* message, uint16_t version, uint16_t seqnum, uint16_t opcode, zgcp2_status status)
{
    zgcp2_head* head = zgcp2_message_get_head(message);
    zgcp2_head_set_version(head, version);
    zgcp2_head_set_size(head, message->head_size);
    zgcp2_head_set_seqnum(head, seqnum);
    zgcp2_head_set_opcode(head, opcode);
    zgcp2_head_set_status(head, status);
    // From here the head and built_size agree, which is what lets zgcp2_message_get_append_offset
    // accept the message.
    message->built_size = message->head_size;
    return HAL_ERROR_SUCCESS;
}

}  // namespace

// --- Message object ---------------------------------------------------------

zgcp2_message* zgcp2_message_new(uint32_t head_version)
{
    // The empty parentheses zero the whole object, packet included, and nothrow turns a failed
    // allocation into null instead of an exception.
    zgcp2_message* message = new (std::nothrow) zgcp2_message();
    if (message != nullptr) {
        zgcp2_message_prepare(message, head_version);
    }
    return message;
}

void zgcp2_message_delete(zgcp2_message* message)
{
    delete message;
}

// Changes only the bookkeeping, not the packet bytes, so an init operation or a received packet
// has to follow. An unknown header version also returns success, but leaves a message without a
// body.
hal_error zgcp2_message_prepare(zgcp2_message* message, uint32_t head_version)
{
    if (message == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    message->head_version = head_version;
    if (head_version == ZGCP2_HEADER_VERSION_1) {
        message->head_size = ZGCP2_HEAD_SIZE;
        message->max_body_size = ZGCP2_MAX_BODY_SIZE;
        message->body = message->packet + ZGCP2_HEAD_SIZE;
    } else if (head_version == ZGCP2_HEADER_VERSION_2) {
        message->head_size = ZGCP2_HEAD2_SIZE;
        message->max_body_size = ZGCP2_MAX_BODY2_SIZE;
        message->body = message->packet + ZGCP2_HEAD2_SIZE;
    } else {
        message->head_size = 0;
        message->max_body_size = 0;
        message->body = nullptr;
    }
    // The old packet may have been built for the other head size.
    message->built_size = 0;
    return HAL_ERROR_SUCCESS;
}

uint32_t zgcp2_message_get_header_version(const zgcp2_message* message)
{
    return message != nullptr ? message->head_version : 0;
}

// Call this to fill the packet from outside, not to look at a message being built: it closes the
// body for appending until the next init.
uint8_t* zgcp2_message_get_packet(zgcp2_message* message)
{
    uint8_t* packet = nullptr;
    if (message != nullptr) {
        // Whatever the caller puts into the packet counts as received.
        message->built_size = 0;
        packet = message->packet;
    }
    return packet;
}

// Leaves built_size alone, so a message can be read through this pointer and still be appended to
// afterwards.
const uint8_t* zgcp2_message_get_const_packet(const zgcp2_message* message)
{
    return message != nullptr ? message->packet : nullptr;
}

// Unlike zgcp2_message_get_packet this keeps the append state. If the size field is then changed
// through the head, it no longer equals built_size and appending is refused.
zgcp2_head* zgcp2_message_get_head(zgcp2_message* message)
{
    return message != nullptr ? reinterpret_cast<zgcp2_head*>(message->packet) : nullptr;
}

const zgcp2_head* zgcp2_message_get_const_head(const zgcp2_message* message)
{
    return message != nullptr ? reinterpret_cast<const zgcp2_head*>(message->packet) : nullptr;
}

// Null unless the message was prepared for header version 2, which makes the setters that go
// through here fail with INVALIDPARAMETER on other messages.
zgcp2_head2* zgcp2_message_get_head2(zgcp2_message* message)
{
    zgcp2_head2* head = nullptr;
    if (message != nullptr && message->head_version == ZGCP2_HEADER_VERSION_2) {
        head = reinterpret_cast<zgcp2_head2*>(message->packet);
    }
    return head;
}

const zgcp2_head2* zgcp2_message_get_const_head2(const zgcp2_message* message)
{
    const zgcp2_head2* head = nullptr;
    if (message != nullptr && message->head_version == ZGCP2_HEADER_VERSION_2) {
        head = reinterpret_cast<const zgcp2_head2*>(message->packet);
    }
    return head;
}

// Also null for a message prepared with an unknown header version, so a non-null message alone
// does not promise a body.
uint8_t* zgcp2_message_get_body(zgcp2_message* message)
{
    return message != nullptr ? message->body : nullptr;
}

const uint8_t* zgcp2_message_get_const_body(const zgcp2_message* message)
{
    return message != nullptr ? message->body : nullptr;
}

uint16_t zgcp2_message_get_head_size(const zgcp2_message* message)
{
    return message != nullptr ? message->head_size : 0;
}

uint16_t zgcp2_message_get_max_body_size(const zgcp2_message* message)
{
    return message != nullptr ? message->max_body_size : 0;
}

uint16_t zgcp2_message_get_body_size(const zgcp2_message* message)
{
    uint16_t body_size = 0;
    uint16_t size = zgcp2_message_get_size(message);
    // A size field below the head size counts as an empty body. Subtracting anyway would wrap: 8 -
    // 20 would become 65524.
    if (message != nullptr && size > message->head_size) {
        body_size = static_cast<uint16_t>(size - message->head_size);
    }
    return body_size;
}

// --- Head fields of the message -----------------------------------------------

uint16_t zgcp2_message_get_version(const zgcp2_message* message)
{
    return zgcp2_head_get_version(zgcp2_message_get_const_head(message));
}

// A null message becomes a null head, which reads as 0; the other forwarding getters work the same
// way.
uint16_t zgcp2_message_get_size(const zgcp2_message* message)
{
    return zgcp2_head_get_size(zgcp2_message_get_const_head(message));
}

// Raises the size field after bytes were placed in the body. With a head of 20 and an append of 6,
// size and built_size both go from 20 to 26. For a received packet built_size stays 0, so raising
// its size does not open it for appending.
hal_error zgcp2_message_inc_size(zgcp2_message* message, uint16_t amount)
{
    if (message == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    zgcp2_head* head = zgcp2_message_get_head(message);
    // Must be decided before the size changes; afterwards the two values would differ even for a
    // message that is being built.
    bool built = message->built_size != 0 && message->built_size == zgcp2_head_get_size(head);
    zgcp2_head_inc_size(head, amount);
    if (built) {
        message->built_size = zgcp2_head_get_size(head);
    }
    return HAL_ERROR_SUCCESS;
}

// Tells where the next item goes: with a head of 20 and a size of 26 the offset is 6. The offset
// is written only on success, and the room left is not judged here, so the writer compares its
// item with the maximum body size.
hal_error zgcp2_message_get_append_offset(const zgcp2_message* message, uint16_t* offset)
{
    if (message == nullptr || offset == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    hal_error error = HAL_ERROR_SUCCESS;
    uint16_t size = zgcp2_message_get_size(message);
    // Tested before the append state, so an unknown header version gives MSGSIZE even after an
    // init operation.
    if (message->max_body_size == 0) {
        error = HAL_ERROR_MSGSIZE;
    } else if (message->built_size == 0 || size != message->built_size || size < message->head_size) {
        error = HAL_ERROR_INVALIDSTATE;
    } else {
        uint16_t body_size = static_cast<uint16_t>(size - message->head_size);
        if ((body_size & 1) != 0) {
            // Only an odd amount given to zgcp2_message_inc_size gets here:
            // every item keeps the body even, and peers rely on that alignment.
            std::fprintf(stderr, "zgcp2: odd body length %u in a message being built\n", body_size);
            std::abort();
        }
        *offset = body_size;
    }
    return error;
}

uint16_t zgcp2_message_get_seqnum(const zgcp2_message* message)
{
    return zgcp2_head_get_seqnum(zgcp2_message_get_const_head(message));
}

// A null message ends as a null head in set_head_field, which refuses it.
hal_error zgcp2_message_set_seqnum(zgcp2_message* message, uint16_t seqnum)
{
    return zgcp2_head_set_seqnum(zgcp2_message_get_head(message), seqnum);
}

uint16_t zgcp2_message_get_opcode(const zgcp2_message* message)
{
    return zgcp2_head_get_opcode(zgcp2_message_get_const_head(message));
}

zgcp2_status zgcp2_message_get_status(const zgcp2_message* message)
{
    return zgcp2_head_get_status(zgcp2_message_get_const_head(message));
}

// Touches neither size nor built_size, so the status may be changed after items were appended.
hal_error zgcp2_message_set_status(zgcp2_message* message, zgcp2_status status)
{
    return zgcp2_head_set_status(zgcp2_message_get_head(message), status);
}

// Fails with INVALIDPARAMETER for a message that does not use header version 2, because its head
// pointer is then null.
hal_error zgcp2_message_get_client_id(const zgcp2_message* message, zerva_instance_id* id)
{
    return zgcp2_head2_get_instance_id(zgcp2_message_get_const_head2(message), id);
}

// The init operations do not write these bytes, so the identity may be set before or after one of
// them.
hal_error zgcp2_message_set_instance_id(zgcp2_message* message, const zerva_instance_id* id)
{
    return zgcp2_head2_set_instance_id(zgcp2_message_get_head2(message), id);
}

// --- Initialising -------------------------------------------------------------

hal_error zgcp2_message_init_request(zgcp2_message* message, uint16_t version, uint16_t opcode)
{
    if (message == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    // The sequence number starts at 0; zgcp2_message_set_seqnum can replace it afterwards without
    // disturbing the append state.
    return init_head(message, version, 0, opcode, ZGCP2_SC_REQUEST);
}

// Version 0 means answer in the request's version. Sequence number and opcode are taken over from
// the request, so the answer can be matched to it. The header version stays the one the response
// was prepared with.
hal_error zgcp2_message_init_response(zgcp2_message* response, const zgcp2_message* request, uint16_t version)
{
    if (response == nullptr || request == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    uint16_t response_version = version != 0 ? version : zgcp2_message_get_version(request);
    // All values taken from the request are read before init_head writes anything, so response and
    // request may be the same object.
    return init_head(response, response_version, zgcp2_message_get_seqnum(request), zgcp2_message_get_opcode(request),
                     ZGCP2_SC_RESPONSE);
}

hal_error zgcp2_message_init_event(zgcp2_message* message, uint16_t version, uint16_t opcode)
{
    if (message == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    return init_head(message, version, 0, opcode, ZGCP2_SC_EVENT);
}

// --- Head fields --------------------------------------------------------------

uint16_t zgcp2_head_get_version(const zgcp2_head* head)
{
    return get_head_field(head, HEAD_OFFSET_VERSION);
}

hal_error zgcp2_head_set_version(zgcp2_head* head, uint16_t version)
{
    return set_head_field(head, HEAD_OFFSET_VERSION, version);
}

uint16_t zgcp2_head_get_size(const zgcp2_head* head)
{
    return get_head_field(head, HEAD_OFFSET_SIZE);
}

hal_error zgcp2_head_set_size(zgcp2_head* head, uint16_t size)
{
    return set_head_field(head, HEAD_OFFSET_SIZE, size);
}

// Works on the head alone and leaves built_size behind; for a message being built use
// zgcp2_message_inc_size, or the next append is refused. The sum is kept to 16 bits. A null head
// reads as 0 and is then refused by the setter.
hal_error zgcp2_head_inc_size(zgcp2_head* head, uint16_t amount)
{
    return set_head_field(head, HEAD_OFFSET_SIZE, static_cast<uint16_t>(zgcp2_head_get_size(head) + amount));
}

uint16_t zgcp2_head_get_seqnum(const zgcp2_head* head)
{
    return get_head_field(head, HEAD_OFFSET_SEQNUM);
}

hal_error zgcp2_head_set_seqnum(zgcp2_head* head, uint16_t seqnum)
{
    return set_head_field(head, HEAD_OFFSET_SEQNUM, seqnum);
}

uint16_t zgcp2_head_get_opcode(const zgcp2_head* head)
{
    return get_head_field(head, HEAD_OFFSET_OPCODE);
}

hal_error zgcp2_head_set_opcode(zgcp2_head* head, uint16_t opcode)
{
    return set_head_field(head, HEAD_OFFSET_OPCODE, opcode);
}

// Returns the stored number unchanged, so it may be a code without a row in status_table.
zgcp2_status zgcp2_head_get_status(const zgcp2_head* head)
{
    return get_head_field(head, HEAD_OFFSET_STATUS);
}

hal_error zgcp2_head_set_status(zgcp2_head* head, zgcp2_status status)
{
    return set_head_field(head, HEAD_OFFSET_STATUS, status);
}

// The head type stands in for a version check: pass only a pointer to a packet that has a
// version-2 head, as zgcp2_message_get_head2 gives.
uint16_t zgcp2_head2_get_process_id(const zgcp2_head2* head)
{
    uint16_t process_id = 0;
    if (head != nullptr) {
        process_id = read_be16(head_bytes(head) + HEAD2_OFFSET_PROCESS_ID);
    }
    return process_id;
}

hal_error zgcp2_head2_set_process_id(zgcp2_head2* head, uint16_t process_id)
{
    if (head == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    write_be16(head_bytes(head) + HEAD2_OFFSET_PROCESS_ID, process_id);
    return HAL_ERROR_SUCCESS;
}

// Points into the packet rather than at a copy, so the bytes change with the packet and are gone
// once the message is deleted.
const uint8_t* zgcp2_head2_get_device_id(const zgcp2_head2* head)
{
    return head != nullptr ? head_bytes(head) + HEAD2_OFFSET_DEVICE_ID : nullptr;
}

hal_error zgcp2_head2_set_device_id(zgcp2_head2* head, const zerva_device_id* device_id)
{
    if (head == nullptr || device_id == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    std::memcpy(head_bytes(head) + HEAD2_OFFSET_DEVICE_ID, device_id->data, DEVICE_ID_SIZE);
    return HAL_ERROR_SUCCESS;
}

// The device id is copied as raw bytes, while the process id is converted from big-endian to host
// order.
hal_error zgcp2_head2_get_instance_id(const zgcp2_head2* head, zerva_instance_id* id)
{
    if (head == nullptr || id == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    std::memcpy(id->device_id.data, head_bytes(head) + HEAD2_OFFSET_DEVICE_ID, DEVICE_ID_SIZE);
    id->process_id = zgcp2_head2_get_process_id(head);
    return HAL_ERROR_SUCCESS;
}

hal_error zgcp2_head2_set_instance_id(zgcp2_head2* head, const zerva_instance_id* id)
{
    // Testing both pointers first means neither setter below can fail, so an identity is not left
    // half written.
    if (head == nullptr || id == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    zgcp2_head2_set_process_id(head, id->process_id);
    zgcp2_head2_set_device_id(head, &id->device_id);
    return HAL_ERROR_SUCCESS;
}

// --- Versions -----------------------------------------------------------------

uint16_t zgcp2_version_major(uint16_t version)
{
    return static_cast<uint16_t>(version >> VERSION_MAJOR_SHIFT);
}

uint16_t zgcp2_version_minor_bugfix(uint16_t version)
{
    return static_cast<uint16_t>(version & VERSION_MINOR_BUGFIX_MASK);
}

// Finds the highest version both ranges contain, comparing whole version words. 0x1000-0x1200 and
// 0x1100-0x1300 overlap and give 0x1200; ranges without overlap, or a null range, give 0. The
// order of the arguments does not matter.
uint16_t zgcp2_select_request_version(const zgcp2_version_range* a, const zgcp2_version_range* b)
{
    uint16_t version = 0;
    if (a != nullptr && b != nullptr && b->max >= a->min && a->max >= b->min) {
        version = a->max < b->max ? a->max : b->max;
    }
    return version;
}

// With a range of 0x1100-0x1200, request 0x1150 is kept, 0x1300 is lowered to 0x1200, and 0x1000
// gives 0 because it lies below the minimum.
uint16_t zgcp2_select_response_version(const zgcp2_version_range* range, uint16_t request_version)
{
    uint16_t version = 0;
    if (range != nullptr && request_version >= range->min) {
        version = request_version < range->max ? request_version : range->max;
    }
    return version;
}

// Version is read and may be rewritten. ZGCP2_SC_RESPONSE means accepted: with a maximum of
// 0x1200, 0x1300 passes and becomes 0x1200. On a refusal the value is left as it was.
zgcp2_status zgcp2_validate_request_version(const zgcp2_version_range* range, uint16_t* version)
{
    if (range == nullptr || version == nullptr) {
        return ZGCP2_SC_SERVER_ERROR;
    }
    zgcp2_status result = ZGCP2_SC_RESPONSE;
    // The major part is judged first, so 0x0fff against a minimum of 0x1100 reports the major
    // version as too old, although its low bits are large enough.
    if (zgcp2_version_major(*version) < zgcp2_version_major(range->min)) {
        result = ZGCP2_SC_VERSION_MAJOR_TOO_OLD;
    } else if (zgcp2_version_minor_bugfix(*version) < zgcp2_version_minor_bugfix(range->min)) {
        // Bits 11-0 alone, whatever the major parts, so 0x2000 is refused
        // against a minimum of 0x1100; every peer of the system is major 1.
        result = ZGCP2_SC_VERSION_MINOR_TOO_OLD;
    } else if (*version > range->max) {
        // A newer request is served at our highest version rather than refused
        // with 21, so newer clients keep working with this server.
        *version = range->max;
    }
    return result;
}

// --- Texts and errors -----------------------------------------------------------

const char* zgcp2_status_to_string(zgcp2_status status)
{
    const status_row* row = find_status(status);
    // An unlisted code gives the same text as the rows that hold a question mark, so the text
    // alone does not show whether a code is known.
    return row != nullptr ? row->text : "?";
}

// An unlisted code counts as a failure, so an unexpected status from a peer is not mistaken for
// success.
hal_error zgcp2_status_to_error(zgcp2_status status)
{
    const status_row* row = find_status(status);
    return row != nullptr ? row->error : HAL_ERROR_SYSTEM;
}

// Knows just the three opcodes tested here; any other gives question marks. The texts are
// constants and must not be freed.
const char* zgcp2_opcode_to_string(uint16_t opcode)
{
    const char* text = "???";
    if (opcode == ZGCP2_OPCODE_NULL) {
        text = "Null";
    } else if (opcode == ZGCP2_OPCODE_CONNECT) {
        text = "Connect";
    } else if (opcode == ZGCP2_OPCODE_DISCONNECT) {
        text = "Disconnect";
    }
    return text;
}
