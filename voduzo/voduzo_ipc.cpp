/*
 * Builds, checks and reads the datagrams that a client and the service exchange: a head of
 * version, size, sequence number, opcode and status, then a body laid out by opcode and version.
 * Writers store the head with the size of a bare head, fill in the body if there is one and then
 * store the final size. A received datagram has to pass voduzo_ipc_validate first, which ties the
 * size field to the number of bytes received, because the readers take that field as their bound.
 * No state is kept between calls, and some readers hand out pointers into the caller's buffer.
 */
#include "voduzo_ipc.h"

#include <cstring>

#include "voduzo_subscription.h"
#include "voduzo_wire.h"

namespace {

// Most network records written to or taken from one datagram, whatever count the caller or the
// sender gives.
constexpr size_t kNetworkCountMax = VODUZO_NETWORKS_MAX;
// Highest values that validation accepts. A channel type or direction numbered above these is
// refused until the constants are raised.
constexpr uint16_t kChannelTypeLast = VODUZO_CHANNEL_TYPE_LOCAL;
constexpr uint16_t kDirectionLast = VODUZO_CHANNEL_DIRECTION_RX;
// Smallest Send Message request of either form: the head, the channel type
// and an embedded head.
constexpr uint32_t kSendMessageMinimum = 36;
// Shortest events that still hold a complete embedded head, which must be present before its size
// field may be read.
constexpr uint32_t kChannelMessageMinimum = VODUZO_IPC_CHANNEL_OFFSET_MESSAGE + VODUZO_MESSAGE_HEAD_SIZE;
constexpr uint32_t kNamedChannelMessageMinimum = VODUZO_IPC_NAMED_CHANNEL_OFFSET_MESSAGE + VODUZO_MESSAGE_HEAD_SIZE;
// What an opcode received with a status it never travels with gives.
constexpr voduzo_ipc_status kNotForStatus = VODUZO_IPC_STATUS_INVALID_STATUS;
// The control form carries a timeout and a target name ahead of the message, so it has a minimum
// of its own on top of the general one.
constexpr uint32_t kControlMessageMinimum = VODUZO_IPC_SEND_CONTROL_OFFSET_MESSAGE + VODUZO_MESSAGE_HEAD_SIZE;

// Checks no bounds: the caller makes sure that both bytes at offset lie inside the datagram. The
// datagram's own fields go through these four helpers, whereas the size inside an embedded message
// is read as big-endian.
uint16_t get16(const uint8_t* msg, size_t offset)
{
    return voduzo_wire_get_host16(msg + offset);
}

uint32_t get32(const uint8_t* msg, size_t offset)
{
    return voduzo_wire_get_host32(msg + offset);
}

// Stores the field and nothing else. The size in the head does not grow with it, so a writer that
// adds a body must call set_size as well.
void put16(uint8_t* msg, size_t offset, uint16_t value)
{
    voduzo_wire_put_host16(msg + offset, value);
}

void put32(uint8_t* msg, size_t offset, uint32_t value)
{
    voduzo_wire_put_host32(msg + offset, value);
}

// Gives the version an answer or event is written in: anything above 1.2 becomes 1.2, the newest
// layout written here, and lower versions stay as they are, so that an older peer gets its own
// layout.
uint16_t capped_version(uint16_t version)
{
    return version > VODUZO_IPC_VERSION_1_2 ? VODUZO_IPC_VERSION_1_2 : version;
}

// Keeps a count within the networks array. Writers use it on the caller's count and
// read_network_records on the one received, so surplus records are dropped without an error.
uint16_t clamped_network_count(uint16_t count)
{
    return count < kNetworkCountMax ? count : static_cast<uint16_t>(kNetworkCountMax);
}

// Sets the size to that of a bare head. A message without a body is complete after this call, and
// a writer that fails later leaves a head that claims no body.
void write_head(uint8_t* msg, uint16_t version, uint16_t seqnum, uint16_t opcode, uint16_t status)
{
    put16(msg, VODUZO_IPC_OFFSET_VERSION, version);
    put16(msg, VODUZO_IPC_OFFSET_SIZE, static_cast<uint16_t>(VODUZO_IPC_HEAD_SIZE));
    put16(msg, VODUZO_IPC_OFFSET_SEQNUM, seqnum);
    put16(msg, VODUZO_IPC_OFFSET_OPCODE, opcode);
    put16(msg, VODUZO_IPC_OFFSET_STATUS, status);
}

// The size field has 16 bits and the cast drops anything above them, so callers keep their totals
// below 65536.
void set_size(uint8_t* msg, size_t size)
{
    put16(msg, VODUZO_IPC_OFFSET_SIZE, static_cast<uint16_t>(size));
}

// The body of the request, its response and the event about a changed name.
void put_device_name_body(uint8_t* msg, const char* name)
{
    // The field has a fixed length, so a short name gives the same message size as a long one, and
    // validation asks for exactly that size.
    voduzo_wire_put_text(msg + VODUZO_IPC_DEVICE_NAME_OFFSET, VODUZO_IPC_NAME_SIZE, name);
    set_size(msg, VODUZO_IPC_DEVICE_NAME_MESSAGE_SIZE);
}

// A name field lies at offset in a datagram of length bytes: true when its
// NUL comes within the field's 32 bytes and before the datagram ends.
bool name_terminated_within(const uint8_t* msg, uint32_t length, size_t offset)
{
    // At or past the end there is no byte to search, and the unsigned subtraction below would wrap
    // to a huge length.
    if (offset >= length)
        return false;
    // With length 30 and offset 10 the search covers 20 bytes. With length 100 it covers the 32
    // bytes of the field, so a NUL that comes later does not count.
    size_t room = length - offset;
    if (room > VODUZO_IPC_NAME_SIZE)
        room = VODUZO_IPC_NAME_SIZE;
    return memchr(msg + offset, 0, room) != nullptr;
}

// The size field of the voduzo message embedded at offset, big-endian as
// every voduzo message head; the caller has checked that the head is present.
uint32_t embedded_size(const uint8_t* msg, size_t offset)
{
    return voduzo_wire_get_be16(msg + offset + VODUZO_MESSAGE_OFFSET_SIZE);
}

// The embedded message fills the rest of the datagram exactly and stays
// within what a channel can carry.
bool embedded_message_fits(const uint8_t* msg, uint32_t size, size_t offset)
{
    // The sizes must agree exactly, which refuses trailing bytes as well as a cut message: at
    // offset 12 an embedded size of 100 needs a datagram of 112 bytes. The lower limit refuses a
    // message that claims to be shorter than its own head.
    const uint32_t embedded = embedded_size(msg, offset);
    return size == offset + embedded && embedded >= VODUZO_MESSAGE_HEAD_SIZE && embedded <= VODUZO_MESSAGE_MAX;
}

// Writes the device id bytes followed by the process id. A missing id goes out as zeros, so that
// no old buffer contents are sent in its place.
void copy_instance_id_out(uint8_t* at, const zerva_instance_id* id)
{
    if (id == nullptr) {
        memset(at, 0, VODUZO_IPC_INSTANCE_ID_SIZE);
        return;
    }
    memcpy(at, id->device_id.data, ZERVA_DEVICE_ID_LENGTH);
    voduzo_wire_put_host16(at + ZERVA_DEVICE_ID_LENGTH, id->process_id);
}

// Reverse of copy_instance_id_out. The caller has checked that the whole id lies inside the
// datagram.
void copy_instance_id_in(zerva_instance_id* id, const uint8_t* at)
{
    memcpy(id->device_id.data, at, ZERVA_DEVICE_ID_LENGTH);
    id->process_id = voduzo_wire_get_host16(at + ZERVA_DEVICE_ID_LENGTH);
}

// Networks records of a given layout at offset + i * record_size, each
// checked against the datagram; records smaller than the layout leave their
// network zero.
hal_error read_network_records(const uint8_t* msg, uint32_t size, uint16_t count, uint32_t offset, uint32_t record_size,
                               uint32_t layout_size, hal_error (*read)(const uint8_t*, voduzo_network*),
                               voduzo_networks* out)
{
    // Collects into a local record and copies it out once at the end, so the caller gets either a
    // complete result or zeros, never the records read before a bad one.
    hal_error result = HAL_ERROR_SUCCESS;
    voduzo_networks networks;
    memset(&networks, 0, sizeof(networks));
    networks.count = clamped_network_count(count);
    // A stride shorter than the layout would make neighbouring records overlap, so nothing is
    // read, yet the call succeeds and the count is kept. A longer stride is fine: the extra bytes
    // of each record are skipped.
    if (record_size >= layout_size) {
        for (uint16_t i = 0; i < networks.count && result == HAL_ERROR_SUCCESS; ++i) {
            // Widened to 32 bits before the multiplication: with offset 100 and a stride of 40,
            // record 2 starts at 180. The check covers the layout only, so the last record may
            // lack its extra bytes.
            const uint32_t at = offset + static_cast<uint32_t>(i) * record_size;
            if (!voduzo_wire_fits(size, at, layout_size))
                result = HAL_ERROR_INVALIDDATA;
            else
                read(msg + at, &networks.networks[i]);
        }
    }
    // One record outside the datagram discards them all, the count included.
    if (result != HAL_ERROR_SUCCESS)
        memset(&networks, 0, sizeof(networks));
    if (out != nullptr)
        *out = networks;
    return result;
}

// Takes the places of three head fields, because the connect response and the networks event keep
// count, stride and records offset at different positions. The values found there come from the
// sender and are checked record by record in read_network_records.
hal_error read_networks_1_2(const uint8_t* msg, uint32_t size, size_t count_offset, size_t record_size_offset,
                            size_t records_offset_offset, voduzo_networks* out)
{
    return read_network_records(msg, size, get16(msg, count_offset), get16(msg, records_offset_offset),
                                get16(msg, record_size_offset), VODUZO_IPC_NETWORK_1_2_0_SIZE,
                                voduzo_ipc_read_network_1_2_0, out);
}

// Hands out a pointer into msg, not a copy, so the message is usable only as long as the caller's
// buffer is kept unchanged.
hal_error read_embedded(const uint8_t* msg, size_t offset, const voduzo_message_head** message)
{
    hal_error result = HAL_ERROR_SUCCESS;
    const uint32_t size = voduzo_ipc_get_size(msg);
    // The order matters: the first test makes sure that the embedded head is there, and only then
    // may the second read its size field.
    if (!voduzo_wire_fits(size, offset, VODUZO_MESSAGE_HEAD_SIZE) || !embedded_message_fits(msg, size, offset))
        result = HAL_ERROR_INVALIDDATA;
    // The caller's pointer is set on failure too, to NULL, so no earlier value survives.
    if (message != nullptr)
        *message = result == HAL_ERROR_SUCCESS ? voduzo_message_head_from_bytes(msg + offset) : nullptr;
    return result;
}

// Copies the message behind the fields already written and sets the total size. On failure the
// size stays that of a bare head, as the caller's init left it.
hal_error write_embedded(uint8_t* msg, size_t offset, const voduzo_message_head* message)
{
    // The length comes from the message's own head, so the caller must own at least that many
    // bytes. Too small a value is refused before the copy, as is a total beyond the largest
    // datagram.
    const size_t message_size = voduzo_message_head_get_size(message);
    if (message_size < VODUZO_MESSAGE_HEAD_SIZE || offset + message_size > VODUZO_IPC_MESSAGE_MAX)
        return HAL_ERROR_INVALIDPARAMETER;
    memcpy(msg + offset, voduzo_message_head_bytes(message), message_size);
    set_size(msg, offset + message_size);
    return HAL_ERROR_SUCCESS;
}

// Subscription lists changed layout with 1.1: both the start of the records and their size depend
// on the version, so this function and the next must be given the same one.
size_t subscription_records_offset(uint16_t version)
{
    return version < VODUZO_IPC_VERSION_1_1 ? VODUZO_IPC_SUBSCRIPTIONS_1_0_OFFSET_RECORDS
                                            : VODUZO_IPC_SUBSCRIPTIONS_1_1_OFFSET_RECORDS;
}

size_t subscription_record_size(uint16_t version)
{
    return version < VODUZO_IPC_VERSION_1_1 ? VODUZO_IPC_SUBSCRIPTION_1_0_SIZE : VODUZO_IPC_SUBSCRIPTION_1_1_SIZE;
}

// From 1.1 on a port takes its place among the request's fields, so the name has an offset of its
// own there. Writer, validator and reader all ask this function and so cannot drift apart.
size_t subscription_request_name_offset(uint16_t version)
{
    return version < VODUZO_IPC_VERSION_1_1 ? VODUZO_IPC_SUBSCRIBE_1_0_OFFSET_NAME
                                            : VODUZO_IPC_SUBSCRIBE_1_1_OFFSET_NAME;
}

// ---- validation by opcode ----

voduzo_ipc_status validate_connect(const uint8_t* msg, uint32_t size, uint16_t version, uint16_t status)
{
    // Here and in the checks below, REQUEST doubles as the answer for a valid datagram, whatever
    // status the datagram itself has. Any other value names what is wrong and can be sent back as
    // the status.
    voduzo_ipc_status result = VODUZO_IPC_STATUS_REQUEST;
    if (status == VODUZO_IPC_STATUS_REQUEST) {
        // The NUL is looked for first, so that strlen below stops inside the datagram. The size
        // must then be the name's length + 11: a name of 3 characters takes 14 bytes, and bytes
        // after its NUL are refused.
        if (!name_terminated_within(msg, size, VODUZO_IPC_CONNECT_OFFSET_NAME))
            result = VODUZO_IPC_STATUS_INVALID_DATA;
        else if (size != strlen(reinterpret_cast<const char*>(msg + VODUZO_IPC_CONNECT_OFFSET_NAME)) + 11)
            result = VODUZO_IPC_STATUS_INVALID_SIZE;
    } else if (status == VODUZO_IPC_STATUS_RESPONSE) {
        // Before 1.2 the records have a fixed place and size, so the count alone decides the
        // total. The size is held against the fixed part first, because the count field lies in
        // it.
        if (version < VODUZO_IPC_VERSION_1_2) {
            if (size < VODUZO_IPC_CONNECT_1_0_OFFSET_NETWORKS)
                result = VODUZO_IPC_STATUS_INVALID_SIZE;
            else if (size !=
                     VODUZO_IPC_CONNECT_1_0_OFFSET_NETWORKS +
                         VODUZO_IPC_NETWORK_1_0_0_SIZE * get16(msg, VODUZO_IPC_CONNECT_1_0_OFFSET_NETWORK_COUNT))
                result = VODUZO_IPC_STATUS_INVALID_DATA;
        } else {
            if (size < VODUZO_IPC_CONNECT_1_2_OFFSET_NETWORKS) {
                result = VODUZO_IPC_STATUS_INVALID_SIZE;
            } else {
                // The 32-bit sum cannot wrap: 65535 + 65535 * 65535 is 4294901760, which is below
                // 2^32. Stride and offset are the sender's own, so a response with longer records
                // than this side knows still passes.
                const uint32_t count = get16(msg, VODUZO_IPC_CONNECT_1_2_OFFSET_NETWORK_COUNT);
                const uint32_t record_size = get16(msg, VODUZO_IPC_CONNECT_1_2_OFFSET_RECORD_SIZE);
                const uint32_t offset = get16(msg, VODUZO_IPC_CONNECT_1_2_OFFSET_RECORDS_OFFSET);
                if (size != offset + count * record_size)
                    result = VODUZO_IPC_STATUS_INVALID_DATA;
            }
        }
    } else {
        // A connect travels only as a request or a response; the event status is refused here.
        result = VODUZO_IPC_STATUS_INVALID_STATUS;
    }
    return result;
}

// For messages whose size does not depend on their contents. Trailing bytes are an error just as
// missing ones are.
voduzo_ipc_status validate_exact_size(uint32_t size, uint32_t expected)
{
    return size == expected ? VODUZO_IPC_STATUS_REQUEST : VODUZO_IPC_STATUS_INVALID_SIZE;
}

// Serves Register and Deregister alike, since both have the same fields.
voduzo_ipc_status validate_register(const uint8_t* msg, uint32_t size, uint16_t version, uint16_t status)
{
    voduzo_ipc_status result = VODUZO_IPC_STATUS_REQUEST;
    if (status == VODUZO_IPC_STATUS_REQUEST) {
        // The port came with 1.1, so each version has exactly one request size. It is compared
        // before the fields are read, which keeps a short datagram from being read past its end.
        const uint32_t expected =
            version < VODUZO_IPC_VERSION_1_1 ? VODUZO_IPC_REGISTER_1_0_SIZE : VODUZO_IPC_REGISTER_1_1_SIZE;
        if (size != expected)
            result = VODUZO_IPC_STATUS_INVALID_SIZE;
        else if (get16(msg, VODUZO_IPC_REGISTER_OFFSET_CHANNEL_TYPE) > kChannelTypeLast ||
                 get16(msg, VODUZO_IPC_REGISTER_OFFSET_DIRECTION) > kDirectionLast)
            result = VODUZO_IPC_STATUS_INVALID_DATA;
    } else if (status == VODUZO_IPC_STATUS_RESPONSE) {
        result = validate_exact_size(size, VODUZO_IPC_HEAD_SIZE);
    } else {
        result = VODUZO_IPC_STATUS_INVALID_STATUS;
    }
    return result;
}

// Checks the request that Subscribe and Unsubscribe share. The size is judged first and gives
// INVALID_SIZE; a channel type out of range or a name without its NUL gives INVALID_DATA.
voduzo_ipc_status validate_subscribe_request(const uint8_t* msg, uint32_t size, uint16_t version)
{
    voduzo_ipc_status result = VODUZO_IPC_STATUS_REQUEST;
    const size_t name_offset = subscription_request_name_offset(version);
    const uint16_t channel_type =
        size > VODUZO_IPC_SUBSCRIBE_OFFSET_CHANNEL_TYPE + 1 ? get16(msg, VODUZO_IPC_SUBSCRIBE_OFFSET_CHANNEL_TYPE) : 0;
    // Asks for two bytes from the name offset on, so a lone NUL that ends the datagram right there
    // is too short.
    if (size < name_offset + 2)
        result = VODUZO_IPC_STATUS_INVALID_SIZE;
    else if (channel_type < VODUZO_CHANNEL_TYPE_METERING || channel_type > kChannelTypeLast ||
             !name_terminated_within(msg, size, name_offset))
        result = VODUZO_IPC_STATUS_INVALID_DATA;
    return result;
}

// Requests are checked the same way for both opcodes. Only a response to Subscribe may carry a
// subscription list, and only when it is longer than a bare head; a response to Unsubscribe must
// be a bare head.
voduzo_ipc_status validate_subscribe(const uint8_t* msg, uint32_t size, uint16_t version, uint16_t status,
                                     bool subscribe)
{
    voduzo_ipc_status result = VODUZO_IPC_STATUS_REQUEST;
    if (status == VODUZO_IPC_STATUS_REQUEST)
        result = validate_subscribe_request(msg, size, version);
    else if (status == VODUZO_IPC_STATUS_RESPONSE)
        result = subscribe && size > VODUZO_IPC_HEAD_SIZE ? voduzo_ipc_validate_subscriptions(msg)
                                                          : validate_exact_size(size, VODUZO_IPC_HEAD_SIZE);
    else
        result = VODUZO_IPC_STATUS_INVALID_STATUS;
    return result;
}

// A request has one of two forms, chosen by its channel type: control requests put a timeout and a
// target name ahead of the message, the others start the message right after the short fields.
voduzo_ipc_status validate_send_message(const uint8_t* msg, uint32_t size, uint16_t status)
{
    voduzo_ipc_status result = VODUZO_IPC_STATUS_REQUEST;
    if (status == VODUZO_IPC_STATUS_REQUEST) {
        // Comes before the channel type is read. A size below 36 gives INVALID_SIZE, while faults
        // found after this point give INVALID_DATA.
        if (size < kSendMessageMinimum) {
            result = VODUZO_IPC_STATUS_INVALID_SIZE;
        } else {
            const uint16_t channel_type = get16(msg, VODUZO_IPC_SEND_OFFSET_CHANNEL_TYPE);
            if (channel_type == VODUZO_CHANNEL_TYPE_CONTROL) {
                // The middle test must stay ahead of embedded_message_fits, which reads the
                // embedded head without checking that it is there. A datagram of 36 bytes passes
                // the general minimum and may still be too short for this form.
                if (!name_terminated_within(msg, size, VODUZO_IPC_SEND_CONTROL_OFFSET_TARGET_NAME) ||
                    size < kControlMessageMinimum ||
                    !embedded_message_fits(msg, size, VODUZO_IPC_SEND_CONTROL_OFFSET_MESSAGE))
                    result = VODUZO_IPC_STATUS_INVALID_DATA;
            } else if (channel_type <= kChannelTypeLast) {
                // No further size test is needed here, because the general minimum already covers
                // an embedded head in this form.
                if (!embedded_message_fits(msg, size, VODUZO_IPC_SEND_MONITORING_OFFSET_MESSAGE))
                    result = VODUZO_IPC_STATUS_INVALID_DATA;
            } else {
                result = VODUZO_IPC_STATUS_INVALID_DATA;
            }
        }
    } else if (status == VODUZO_IPC_STATUS_RESPONSE) {
        result = validate_exact_size(size, VODUZO_IPC_HEAD_SIZE);
    } else {
        result = VODUZO_IPC_STATUS_INVALID_STATUS;
    }
    return result;
}

// Compares the size with the count times a record size set by the version. The count is read only
// after the size has been found to cover the fields ahead of the records.
voduzo_ipc_status validate_networks_changed(const uint8_t* msg, uint32_t size, uint16_t version)
{
    voduzo_ipc_status result = VODUZO_IPC_STATUS_REQUEST;
    // From 1.2 on the event names its own stride and records offset, but the total is still
    // computed from the layout known here, not from those two fields.
    const bool fixed_records = version >= VODUZO_IPC_VERSION_1_2;
    const uint32_t head =
        fixed_records ? VODUZO_IPC_NETWORKS_1_2_OFFSET_RECORDS : VODUZO_IPC_NETWORKS_1_0_OFFSET_RECORDS;
    const uint32_t record = fixed_records ? VODUZO_IPC_NETWORK_1_2_0_SIZE : VODUZO_IPC_NETWORK_1_0_0_SIZE;
    if (size < head)
        result = VODUZO_IPC_STATUS_INVALID_SIZE;
    else if (size != head + record * get16(msg, VODUZO_IPC_NETWORKS_OFFSET_COUNT))
        result = VODUZO_IPC_STATUS_INVALID_DATA;
    return result;
}

// Shared by the two channel events. The minimum has to cover the offset plus an embedded head,
// since embedded_message_fits reads that head once the size test has passed.
voduzo_ipc_status validate_event_with_message(const uint8_t* msg, uint32_t size, uint32_t minimum, size_t offset)
{
    voduzo_ipc_status result = VODUZO_IPC_STATUS_REQUEST;
    if (size < minimum)
        result = VODUZO_IPC_STATUS_INVALID_SIZE;
    else if (!embedded_message_fits(msg, size, offset))
        result = VODUZO_IPC_STATUS_INVALID_DATA;
    return result;
}

// Two lists follow the counts without a gap, subscriptions and addresses, so one sum over both
// must give the size.
voduzo_ipc_status validate_legacy(const uint8_t* msg, uint32_t size)
{
    voduzo_ipc_status result = VODUZO_IPC_STATUS_REQUEST;
    if (size < VODUZO_IPC_LEGACY_OFFSET_SUBSCRIPTIONS) {
        result = VODUZO_IPC_STATUS_INVALID_SIZE;
    } else {
        // Held in 32 bits so that the products with the record sizes are not cut to the 16 bits
        // the counts have on the wire.
        const uint32_t subscriptions = get16(msg, VODUZO_IPC_LEGACY_OFFSET_SUBSCRIPTION_COUNT);
        const uint32_t addresses = get16(msg, VODUZO_IPC_LEGACY_OFFSET_ADDRESS_COUNT);
        if (size != VODUZO_IPC_LEGACY_OFFSET_SUBSCRIPTIONS + VODUZO_IPC_LEGACY_SUBSCRIPTION_SIZE * subscriptions +
                        VODUZO_IPC_LEGACY_ADDRESS_SIZE * addresses)
            result = VODUZO_IPC_STATUS_INVALID_DATA;
    }
    return result;
}

// Expects the version and the size field to have been checked by voduzo_ipc_validate, and a status
// that is request, response or event. Each case picks the layout rule of its opcode.
voduzo_ipc_status validate_by_opcode(const uint8_t* msg, uint32_t size, uint16_t version, uint16_t opcode,
                                     uint16_t status)
{
    // The last five bodied messages but one insist on this status; see the cases that fall back to
    // kNotForStatus.
    const bool event = status == VODUZO_IPC_STATUS_EVENT;
    voduzo_ipc_status result = VODUZO_IPC_STATUS_REQUEST;
    switch (opcode) {
        case VODUZO_IPC_OPCODE_CONNECT:
            result = validate_connect(msg, size, version, status);
            break;
        case VODUZO_IPC_OPCODE_SET_ZERVA_DEVICE_NAME:
        case VODUZO_IPC_OPCODE_ZERVA_DEVICE_NAME_CHANGED:
            // The body is the same in the request, its response and the event, so the status makes
            // no difference here.
            result = validate_exact_size(size, VODUZO_IPC_DEVICE_NAME_MESSAGE_SIZE);
            break;
        case VODUZO_IPC_OPCODE_SET_REMOTE_CONTROL_ALLOWED:
            result = validate_exact_size(size, VODUZO_IPC_REMOTE_CONTROL_MESSAGE_SIZE);
            break;
        case VODUZO_IPC_OPCODE_REGISTER:
        case VODUZO_IPC_OPCODE_DEREGISTER:
            result = validate_register(msg, size, version, status);
            break;
        case VODUZO_IPC_OPCODE_SUBSCRIBE:
            // The last argument tells whether a response may bring the subscription list; it is
            // the only difference from Unsubscribe.
            result = validate_subscribe(msg, size, version, status, true);
            break;
        case VODUZO_IPC_OPCODE_UNSUBSCRIBE:
            result = validate_subscribe(msg, size, version, status, false);
            break;
        case VODUZO_IPC_OPCODE_SEND_MESSAGE:
            result = validate_send_message(msg, size, status);
            break;
        case VODUZO_IPC_OPCODE_NETWORKS_CHANGED:
            // The status is judged before the layout, so an event opcode sent as a request is
            // refused for its status even when its size is wrong too.
            result = event ? validate_networks_changed(msg, size, version) : kNotForStatus;
            break;
        case VODUZO_IPC_OPCODE_DNS_DOMAIN_NAME_CHANGED:
            result = validate_exact_size(size, VODUZO_IPC_DNS_DOMAIN_NAME_MESSAGE_SIZE);
            break;
        case VODUZO_IPC_OPCODE_CHANNEL_MESSAGE:
            result = event ? validate_event_with_message(msg, size, kChannelMessageMinimum,
                                                         VODUZO_IPC_CHANNEL_OFFSET_MESSAGE)
                           : kNotForStatus;
            break;
        case VODUZO_IPC_OPCODE_NAMED_CHANNEL_MESSAGE:
            result = event ? validate_event_with_message(msg, size, kNamedChannelMessageMinimum,
                                                         VODUZO_IPC_NAMED_CHANNEL_OFFSET_MESSAGE)
                           : kNotForStatus;
            break;
        case VODUZO_IPC_OPCODE_LEGACY_METERING_ADDRESSES:
            result = event ? validate_legacy(msg, size) : kNotForStatus;
            break;
        case VODUZO_IPC_OPCODE_SUBSCRIPTIONS_CHANGED:
            // The list reads its size and version from the head itself, which is why only the
            // message is passed on.
            result = event ? voduzo_ipc_validate_subscriptions(msg) : kNotForStatus;
            break;
        default:
            // Opcodes without a body, and opcodes this side does not know.
            result = validate_exact_size(size, VODUZO_IPC_HEAD_SIZE);
            break;
    }
    return result;
}

// Pairs a status from the wire with the error that callers of this library see.
struct status_error_row {
    uint16_t status;
    hal_error error;
};

// Searched by voduzo_ipc_status_to_error. Several statuses share INVALIDDATA, so the table cannot
// be read backwards; voduzo_ipc_status_from_error has its own rules for that direction.
const status_error_row kStatusErrors[] = {
    {VODUZO_IPC_STATUS_REQUEST, HAL_ERROR_SUCCESS},
    {VODUZO_IPC_STATUS_RESPONSE, HAL_ERROR_SUCCESS},
    {VODUZO_IPC_STATUS_EVENT, HAL_ERROR_SUCCESS},
    {VODUZO_IPC_STATUS_INVALID_VERSION, HAL_ERROR_VERSION},
    {VODUZO_IPC_STATUS_INVALID_SIZE, HAL_ERROR_INVALIDDATA},
    {VODUZO_IPC_STATUS_INVALID_OPCODE, HAL_ERROR_INVALIDDATA},
    {VODUZO_IPC_STATUS_INVALID_STATUS, HAL_ERROR_INVALIDDATA},
    {VODUZO_IPC_STATUS_INVALID_DATA, HAL_ERROR_INVALIDDATA},
    {VODUZO_IPC_STATUS_INTERNAL_ERROR, HAL_ERROR_SYSTEM},
    {VODUZO_IPC_STATUS_NOT_SUPPORTED, HAL_ERROR_NOTSUPPORTED},
    {VODUZO_IPC_STATUS_TIMEOUT, HAL_ERROR_TIMEDOUT},
    {VODUZO_IPC_STATUS_INVALID_STATE, HAL_ERROR_INVALIDSTATE},
};

// Returns a pointer to the table's constant text, which the caller must not free, or NULL for an
// id that is not listed.
const char* map_lookup(const voduzo_uint16_map* map, uint16_t id)
{
    const char* name = nullptr;
    // The row with a NULL name ends the table, not its id: the id 0 in that row is never compared,
    // so 0 may also be the id of a real entry. A table without such a row would be read past its
    // end.
    for (const voduzo_uint16_map* row = map; row->name != nullptr && name == nullptr; ++row) {
        if (row->id == id)
            name = row->name;
    }
    return name;
}

}  // namespace

// Texts for voduzo_ipc_status_to_string. The order of the rows is free as long as the row with the
// NULL name stays last.
const voduzo_uint16_map VODUZO_IPC_STATUS_MAP[] = {
    {VODUZO_IPC_STATUS_REQUEST, "Request"},
    {VODUZO_IPC_STATUS_RESPONSE, "Response"},
    {VODUZO_IPC_STATUS_EVENT, "Event"},
    {VODUZO_IPC_STATUS_INVALID_VERSION, "Invalid version"},
    {VODUZO_IPC_STATUS_INVALID_SIZE, "Invalid size"},
    {VODUZO_IPC_STATUS_INVALID_OPCODE, "Invalid opcode"},
    {VODUZO_IPC_STATUS_INVALID_STATUS, "Invalid status"},
    {VODUZO_IPC_STATUS_INVALID_DATA, "Invalid data"},
    {VODUZO_IPC_STATUS_INTERNAL_ERROR, "Internal error"},
    {VODUZO_IPC_STATUS_NOT_SUPPORTED, "Not Supported"},
    {VODUZO_IPC_STATUS_TIMEOUT, "Timeout"},
    {VODUZO_IPC_STATUS_INVALID_STATE, "Invalid State"},
    {0, nullptr},
};

// Texts for voduzo_ipc_opcode_to_string. An opcode left out here still passes through the writers
// and readers but has no text.
const voduzo_uint16_map VODUZO_IPC_OPCODE_MAP[] = {
    {VODUZO_IPC_OPCODE_NULL, "NULL"},
    {VODUZO_IPC_OPCODE_CONNECT, "Connect"},
    {VODUZO_IPC_OPCODE_DISCONNECT, "Disconnect"},
    {VODUZO_IPC_OPCODE_SET_ZERVA_DEVICE_NAME, "Set Zerva Device Name"},
    {VODUZO_IPC_OPCODE_SET_REMOTE_CONTROL_ALLOWED, "SET_REMOTE_CONTROL_ALLOWED"},
    {VODUZO_IPC_OPCODE_REGISTER, "Register"},
    {VODUZO_IPC_OPCODE_DEREGISTER, "Deregister"},
    {VODUZO_IPC_OPCODE_SUBSCRIBE, "Subscribe"},
    {VODUZO_IPC_OPCODE_UNSUBSCRIBE, "Unsubscribe"},
    {VODUZO_IPC_OPCODE_ENABLE_TX_METERING, "Enable Tx Metering"},
    {VODUZO_IPC_OPCODE_DISABLE_TX_METERING, "Disable Tx Metering"},
    {VODUZO_IPC_OPCODE_SEND_MESSAGE, "Send Message"},
    {VODUZO_IPC_OPCODE_NETWORKS_CHANGED, "Networks Changed"},
    {VODUZO_IPC_OPCODE_ZERVA_DEVICE_NAME_CHANGED, "Zerva Device Name Changed"},
    {VODUZO_IPC_OPCODE_DNS_DOMAIN_NAME_CHANGED, "DNS_DOMAIN_NAME_CHANGED"},
    {VODUZO_IPC_OPCODE_CHANNEL_MESSAGE, "Channel Message"},
    {VODUZO_IPC_OPCODE_NAMED_CHANNEL_MESSAGE, "Named Channel Message"},
    {VODUZO_IPC_OPCODE_LEGACY_METERING_ADDRESSES, "Legacy Metering Addresses"},
    {VODUZO_IPC_OPCODE_SUBSCRIPTIONS_CHANGED, "Subscriptions Changed"},
    {0, nullptr},
};

// ---- head accessors ----

uint16_t voduzo_ipc_get_version(const uint8_t* msg)
{
    // The head accessors give 0 for NULL and otherwise read without a bound, so a received buffer
    // must be known to hold a full head before they are called.
    return msg != nullptr ? get16(msg, VODUZO_IPC_OFFSET_VERSION) : 0;
}

uint16_t voduzo_ipc_get_size(const uint8_t* msg)
{
    // This is what the sender claims. Only voduzo_ipc_validate compares it with the number of
    // bytes that arrived.
    return msg != nullptr ? get16(msg, VODUZO_IPC_OFFSET_SIZE) : 0;
}

uint16_t voduzo_ipc_get_seqnum(const uint8_t* msg)
{
    return msg != nullptr ? get16(msg, VODUZO_IPC_OFFSET_SEQNUM) : 0;
}

uint16_t voduzo_ipc_get_opcode(const uint8_t* msg)
{
    return msg != nullptr ? get16(msg, VODUZO_IPC_OFFSET_OPCODE) : 0;
}

uint16_t voduzo_ipc_get_status(const uint8_t* msg)
{
    // A status above EVENT reports an error, and the body of such a message is not checked by
    // voduzo_ipc_validate.
    return msg != nullptr ? get16(msg, VODUZO_IPC_OFFSET_STATUS) : 0;
}

// Changes the field alone; no bytes are added or cleared to match the new size.
hal_error voduzo_ipc_set_size(uint8_t* msg, uint16_t size)
{
    if (msg == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    put16(msg, VODUZO_IPC_OFFSET_SIZE, size);
    return HAL_ERROR_SUCCESS;
}

// Can turn a prepared response into an error answer: version, sequence number, opcode and size
// stay as they were written.
hal_error voduzo_ipc_set_status(uint8_t* msg, uint16_t status)
{
    if (msg == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    put16(msg, VODUZO_IPC_OFFSET_STATUS, status);
    return HAL_ERROR_SUCCESS;
}

// ---- head initialisers ----

hal_error voduzo_ipc_init_request(uint8_t* msg, uint16_t version, uint16_t seqnum, uint16_t opcode)
{
    if (msg == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // The version goes out as given, without the cap that responses and events get. The result is
    // a complete message for opcodes that have no body.
    write_head(msg, version, seqnum, opcode, VODUZO_IPC_STATUS_REQUEST);
    return HAL_ERROR_SUCCESS;
}

// Repeats the request's sequence number and opcode, by which the client can match the answer. The
// fields are fetched before write_head stores anything, so response and request may be the same
// buffer.
hal_error voduzo_ipc_init_response(uint8_t* response, const uint8_t* request)
{
    if (response == nullptr || request == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    write_head(response, capped_version(voduzo_ipc_get_version(request)), voduzo_ipc_get_seqnum(request),
               voduzo_ipc_get_opcode(request), VODUZO_IPC_STATUS_RESPONSE);
    return HAL_ERROR_SUCCESS;
}

// Unlike a response, an event has no request to copy from, so the caller supplies sequence number
// and opcode. The version is capped, so a writer that adds a body must pick its layout by the
// version read back from msg.
hal_error voduzo_ipc_init_event(uint8_t* msg, uint16_t version, uint16_t seqnum, uint16_t opcode)
{
    if (msg == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    write_head(msg, capped_version(version), seqnum, opcode, VODUZO_IPC_STATUS_EVENT);
    return HAL_ERROR_SUCCESS;
}

// ---- writers: client side ----

hal_error voduzo_ipc_write_connect_request(uint8_t* msg, uint16_t version, uint16_t seqnum, const char* name)
{
    if (msg == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    write_head(msg, version, seqnum, VODUZO_IPC_OPCODE_CONNECT, VODUZO_IPC_STATUS_REQUEST);
    // Takes at most 31 characters and so leaves room for the NUL in the 32 bytes that validation
    // allows. A longer name is cut, and a NULL name is sent as an empty one.
    const size_t length = name != nullptr ? strnlen(name, VODUZO_IPC_NAME_SIZE - 1) : 0;
    // memcpy needs a valid pointer even for a length of 0, hence the empty text in place of NULL.
    memcpy(msg + VODUZO_IPC_CONNECT_OFFSET_NAME, name != nullptr ? name : "", length);
    msg[VODUZO_IPC_CONNECT_OFFSET_NAME + length] = 0;
    // Only the characters used are sent, not the whole field, so the size varies with the name as
    // validate_connect expects.
    set_size(msg, VODUZO_IPC_CONNECT_OFFSET_NAME + length + 1);
    return HAL_ERROR_SUCCESS;
}

// Consists of a bare head, so the initialiser does all the work, the NULL check included.
hal_error voduzo_ipc_write_disconnect(uint8_t* msg, uint16_t version, uint16_t seqnum)
{
    return voduzo_ipc_init_request(msg, version, seqnum, VODUZO_IPC_OPCODE_DISCONNECT);
}

hal_error voduzo_ipc_write_set_zerva_device_name_request(uint8_t* msg, uint16_t version, uint16_t seqnum,
                                                         const char* name)
{
    if (msg == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    write_head(msg, version, seqnum, VODUZO_IPC_OPCODE_SET_ZERVA_DEVICE_NAME, VODUZO_IPC_STATUS_REQUEST);
    // Sets the size too, so nothing may be added behind the name after this call.
    put_device_name_body(msg, name);
    return HAL_ERROR_SUCCESS;
}

hal_error voduzo_ipc_write_set_remote_control_allowed(uint8_t* msg, uint16_t version, uint16_t seqnum, uint16_t allowed)
{
    if (msg == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    write_head(msg, version, seqnum, VODUZO_IPC_OPCODE_SET_REMOTE_CONTROL_ALLOWED, VODUZO_IPC_STATUS_REQUEST);
    // Stored as given, not reduced to 0 or 1; the reader returns the same number.
    put16(msg, VODUZO_IPC_REMOTE_CONTROL_OFFSET_ALLOWED, allowed);
    set_size(msg, VODUZO_IPC_REMOTE_CONTROL_MESSAGE_SIZE);
    return HAL_ERROR_SUCCESS;
}

// One writer for both opcodes: any is_register other than 0 registers, and 0 deregisters.
hal_error voduzo_ipc_write_register_messages_request(uint8_t* msg, uint16_t version, uint16_t seqnum, int is_register,
                                                     uint16_t channel_type, uint16_t direction, uint16_t port)
{
    if (msg == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    const uint16_t opcode = is_register != 0 ? VODUZO_IPC_OPCODE_REGISTER : VODUZO_IPC_OPCODE_DEREGISTER;
    write_head(msg, version, seqnum, opcode, VODUZO_IPC_STATUS_REQUEST);
    put16(msg, VODUZO_IPC_REGISTER_OFFSET_CHANNEL_TYPE, channel_type);
    put16(msg, VODUZO_IPC_REGISTER_OFFSET_DIRECTION, direction);
    // Before 1.1 the request has no place for a port, so the argument is dropped and the shorter
    // size is stored.
    if (version < VODUZO_IPC_VERSION_1_1) {
        set_size(msg, VODUZO_IPC_REGISTER_1_0_SIZE);
    } else {
        put16(msg, VODUZO_IPC_REGISTER_OFFSET_PORT, port);
        set_size(msg, VODUZO_IPC_REGISTER_1_1_SIZE);
    }
    return HAL_ERROR_SUCCESS;
}

// Writes what Subscribe and Unsubscribe have in common; the two functions below differ only in the
// opcode they pass.
hal_error voduzo_ipc_write_subscribe_request_helper(uint8_t* msg, uint16_t version, uint16_t seqnum, uint16_t opcode,
                                                    uint16_t channel_type, const char* name, uint16_t port)
{
    if (msg == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    write_head(msg, version, seqnum, opcode, VODUZO_IPC_STATUS_REQUEST);
    put16(msg, VODUZO_IPC_SUBSCRIBE_OFFSET_CHANNEL_TYPE, channel_type);
    // An older request has its name nearer to the head, and a port written there could land in the
    // name's bytes, so it is left out.
    if (version >= VODUZO_IPC_VERSION_1_1)
        put16(msg, VODUZO_IPC_SUBSCRIBE_1_1_OFFSET_PORT, port);
    const size_t name_offset = subscription_request_name_offset(version);
    // A NULL name counts as empty and a long one is cut to 31 characters, which keeps the NUL
    // inside the 32 bytes that name_terminated_within searches.
    const size_t length = name != nullptr ? strnlen(name, VODUZO_IPC_NAME_SIZE - 1) : 0;
    // The service counts the name offset on top of the head; what lies past
    // the name's NUL must be zero.
    const size_t size = VODUZO_IPC_HEAD_SIZE + name_offset + length + 1;
    // Clearing everything up to the end of the message before the copy also supplies the NUL, so
    // none has to be written after the name.
    memset(msg + name_offset, 0, size - name_offset);
    if (length > 0)
        memcpy(msg + name_offset, name, length);
    set_size(msg, size);
    return HAL_ERROR_SUCCESS;
}

hal_error voduzo_ipc_write_subscribe_request(uint8_t* msg, uint16_t version, uint16_t seqnum, uint16_t channel_type,
                                             const char* name, uint16_t port)
{
    return voduzo_ipc_write_subscribe_request_helper(msg, version, seqnum, VODUZO_IPC_OPCODE_SUBSCRIBE, channel_type,
                                                     name, port);
}

hal_error voduzo_ipc_write_unsubscribe_request(uint8_t* msg, uint16_t version, uint16_t seqnum, uint16_t channel_type,
                                               const char* name, uint16_t port)
{
    return voduzo_ipc_write_subscribe_request_helper(msg, version, seqnum, VODUZO_IPC_OPCODE_UNSUBSCRIBE, channel_type,
                                                     name, port);
}

// The choice is carried by the opcode itself, enable or disable, so the message needs no body.
hal_error voduzo_ipc_write_set_tx_metering_enabled_request(uint8_t* msg, uint16_t version, uint16_t seqnum, int enabled)
{
    return voduzo_ipc_init_request(
        msg, version, seqnum,
        enabled != 0 ? VODUZO_IPC_OPCODE_ENABLE_TX_METERING : VODUZO_IPC_OPCODE_DISABLE_TX_METERING);
}

// Builds a voduzo message in place inside the datagram, directly behind the fields that the
// channel type calls for. The buffer must have room for those fields, the embedded head and
// body_size bytes.
hal_error voduzo_ipc_write_send_message(uint8_t* msg, uint16_t version, uint16_t seqnum, uint16_t channel_type,
                                        const hal_utime* timeout, const char* target_name, uint16_t message_class,
                                        const uint8_t* vendor, const void* body, uint16_t body_size)
{
    // All arguments are judged before the first byte is written, so a refused call leaves msg
    // unchanged. A NULL body is allowed only together with a size of 0.
    if (msg == nullptr || vendor == nullptr || body_size > VODUZO_MESSAGE_BODY_MAX ||
        (body == nullptr && body_size > 0))
        return HAL_ERROR_INVALIDPARAMETER;
    write_head(msg, version, seqnum, VODUZO_IPC_OPCODE_SEND_MESSAGE, VODUZO_IPC_STATUS_REQUEST);
    put16(msg, VODUZO_IPC_SEND_OFFSET_CHANNEL_TYPE, channel_type);
    // Where the embedded head begins without a timeout and target name; the control branch moves
    // it further back.
    size_t offset = VODUZO_IPC_SEND_MONITORING_OFFSET_MESSAGE;
    if (channel_type == VODUZO_CHANNEL_TYPE_CONTROL) {
        // Time values are 32-bit on the wire whatever the host's timeval is.
        put32(msg, VODUZO_IPC_SEND_CONTROL_OFFSET_TIMEOUT_SECONDS,
              timeout != nullptr ? static_cast<uint32_t>(timeout->seconds) : 0);
        put32(msg, VODUZO_IPC_SEND_CONTROL_OFFSET_TIMEOUT_MICROSECONDS,
              timeout != nullptr ? static_cast<uint32_t>(timeout->microseconds) : 0);
        // The target name is a fixed field here, because the message that follows must start at a
        // constant offset.
        voduzo_wire_put_text(msg + VODUZO_IPC_SEND_CONTROL_OFFSET_TARGET_NAME, VODUZO_IPC_NAME_SIZE, target_name);
        offset = VODUZO_IPC_SEND_CONTROL_OFFSET_MESSAGE;
    }
    uint8_t* embedded = msg + offset;
    voduzo_message_head* head = voduzo_message_head_from_bytes(embedded);
    // Writes head and body straight into the datagram. If it fails, its error is returned and the
    // size field still tells of a bare head.
    hal_error result = voduzo_message_init(head, message_class, vendor, body, body_size);
    if (result == HAL_ERROR_SUCCESS) {
        // The service fills in sequence number and source itself.
        memset(embedded + VODUZO_MESSAGE_OFFSET_SEQNUM, 0,
               VODUZO_MESSAGE_OFFSET_VENDOR_ID - VODUZO_MESSAGE_OFFSET_SEQNUM);
        // Stored last and only on success, once everything it counts is in place.
        set_size(msg, offset + VODUZO_MESSAGE_HEAD_SIZE + body_size);
    }
    return result;
}

// ---- writers: service side ----

hal_error voduzo_ipc_write_connect_response(uint8_t* response, const uint8_t* request, uint16_t flags,
                                            const char* device_name, const char* dns_domain_name,
                                            const zerva_instance_id* id, const voduzo_networks* networks)
{
    // Copies sequence number and opcode from the request and refuses NULL for either buffer, so
    // the rest can write without further checks.
    hal_error result = voduzo_ipc_init_response(response, request);
    if (result != HAL_ERROR_SUCCESS)
        return result;
    // Read back from the response because it is capped there: a request with a version above 1.2
    // is answered in the 1.2 layout.
    const uint16_t version = voduzo_ipc_get_version(response);
    // With no networks the count is 0, so the loops below do not touch the NULL pointer.
    const uint16_t count = networks != nullptr ? clamped_network_count(networks->count) : 0;
    // The older layout has no place for flags and domain name, so these two arguments are not sent
    // to such a client.
    if (version < VODUZO_IPC_VERSION_1_2) {
        put16(response, VODUZO_IPC_CONNECT_1_0_OFFSET_UNUSED, 0);
        voduzo_wire_put_text(response + VODUZO_IPC_CONNECT_1_0_OFFSET_DEVICE_NAME, VODUZO_IPC_NAME_SIZE, device_name);
        copy_instance_id_out(response + VODUZO_IPC_CONNECT_1_0_OFFSET_DEVICE_ID, id);
        // Stores the clamped count, not the caller's, so that it matches the records written and
        // the total that validate_connect computes.
        put16(response, VODUZO_IPC_CONNECT_1_0_OFFSET_NETWORK_COUNT, count);
        for (uint16_t i = 0; i < count; ++i)
            voduzo_ipc_write_network_1_0_0(
                response + VODUZO_IPC_CONNECT_1_0_OFFSET_NETWORKS + i * VODUZO_IPC_NETWORK_1_0_0_SIZE,
                &networks->networks[i]);
        set_size(response, VODUZO_IPC_CONNECT_1_0_OFFSET_NETWORKS + count * VODUZO_IPC_NETWORK_1_0_0_SIZE);
    } else {
        put16(response, VODUZO_IPC_CONNECT_1_2_OFFSET_FLAGS, flags);
        voduzo_wire_put_text(response + VODUZO_IPC_CONNECT_1_2_OFFSET_DEVICE_NAME, VODUZO_IPC_NAME_SIZE, device_name);
        voduzo_wire_put_text(response + VODUZO_IPC_CONNECT_1_2_OFFSET_DNS_DOMAIN_NAME, VODUZO_IPC_DNS_DOMAIN_NAME_SIZE,
                             dns_domain_name);
        copy_instance_id_out(response + VODUZO_IPC_CONNECT_1_2_OFFSET_DEVICE_ID, id);
        put16(response, VODUZO_IPC_CONNECT_1_2_OFFSET_NETWORK_COUNT, count);
        // Stride and offset tell the client where the records are. It follows these values rather
        // than constants, which lets a later layout lengthen the records.
        put16(response, VODUZO_IPC_CONNECT_1_2_OFFSET_RECORD_SIZE,
              static_cast<uint16_t>(VODUZO_IPC_NETWORK_1_2_0_SIZE));
        put16(response, VODUZO_IPC_CONNECT_1_2_OFFSET_RECORDS_OFFSET,
              static_cast<uint16_t>(VODUZO_IPC_CONNECT_1_2_OFFSET_NETWORKS));
        for (uint16_t i = 0; i < count; ++i)
            voduzo_ipc_write_network_1_2_0(
                response + VODUZO_IPC_CONNECT_1_2_OFFSET_NETWORKS + i * VODUZO_IPC_NETWORK_1_2_0_SIZE,
                &networks->networks[i]);
        // Count and stride enter the size just as validate_connect adds them up: records offset +
        // count * record size.
        set_size(response, VODUZO_IPC_CONNECT_1_2_OFFSET_NETWORKS + count * VODUZO_IPC_NETWORK_1_2_0_SIZE);
    }
    return result;
}

// Sends the whole list each time, not a difference. A NULL list gives a valid event with a count
// of 0.
hal_error voduzo_ipc_write_networks_changed(uint8_t* msg, uint16_t version, uint16_t seqnum,
                                            const voduzo_networks* networks)
{
    hal_error result = voduzo_ipc_init_event(msg, version, seqnum, VODUZO_IPC_OPCODE_NETWORKS_CHANGED);
    if (result != HAL_ERROR_SUCCESS)
        return result;
    const uint16_t count = networks != nullptr ? clamped_network_count(networks->count) : 0;
    // The count has the same place in both layouts and can therefore be written before the version
    // is looked at.
    put16(msg, VODUZO_IPC_NETWORKS_OFFSET_COUNT, count);
    // Asks the message and not the argument, since the initialiser may have lowered the version.
    if (voduzo_ipc_get_version(msg) < VODUZO_IPC_VERSION_1_2) {
        for (uint16_t i = 0; i < count; ++i)
            voduzo_ipc_write_network_1_0_0(
                msg + VODUZO_IPC_NETWORKS_1_0_OFFSET_RECORDS + i * VODUZO_IPC_NETWORK_1_0_0_SIZE,
                &networks->networks[i]);
        set_size(msg, VODUZO_IPC_NETWORKS_1_0_OFFSET_RECORDS + count * VODUZO_IPC_NETWORK_1_0_0_SIZE);
    } else {
        put16(msg, VODUZO_IPC_NETWORKS_1_2_OFFSET_RECORD_SIZE, static_cast<uint16_t>(VODUZO_IPC_NETWORK_1_2_0_SIZE));
        put16(msg, VODUZO_IPC_NETWORKS_1_2_OFFSET_RECORDS_OFFSET,
              static_cast<uint16_t>(VODUZO_IPC_NETWORKS_1_2_OFFSET_RECORDS));
        for (uint16_t i = 0; i < count; ++i)
            voduzo_ipc_write_network_1_2_0(
                msg + VODUZO_IPC_NETWORKS_1_2_OFFSET_RECORDS + i * VODUZO_IPC_NETWORK_1_2_0_SIZE,
                &networks->networks[i]);
        set_size(msg, VODUZO_IPC_NETWORKS_1_2_OFFSET_RECORDS + count * VODUZO_IPC_NETWORK_1_2_0_SIZE);
    }
    return result;
}

hal_error voduzo_ipc_write_register_messages_response(uint8_t* response, const uint8_t* request)
{
    // The request is read into locals before the response is begun. A request too short for its
    // version therefore leaves the response untouched, and both arguments may be the same buffer.
    if (response == nullptr || request == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    uint16_t channel_type = 0;
    uint16_t direction = 0;
    uint16_t port = 0;
    hal_error result = voduzo_ipc_read_register(request, &channel_type, &direction, &port);
    if (result == HAL_ERROR_SUCCESS) {
        voduzo_ipc_init_response(response, request);
        put16(response, VODUZO_IPC_REGISTER_OFFSET_CHANNEL_TYPE, channel_type);
        put16(response, VODUZO_IPC_REGISTER_OFFSET_DIRECTION, direction);
        if (voduzo_ipc_get_version(response) < VODUZO_IPC_VERSION_1_1) {
            set_size(response, VODUZO_IPC_REGISTER_1_0_SIZE);
        } else {
            put16(response, VODUZO_IPC_REGISTER_OFFSET_PORT, port);
            set_size(response, VODUZO_IPC_REGISTER_1_1_SIZE);
        }
    }
    return result;
}

// Writes the record used before 1.2. Flags, gateway and DNS server have no place in it and are
// lost to older clients.
hal_error voduzo_ipc_write_network_1_0_0(uint8_t* record, const voduzo_network* network)
{
    if (record == nullptr || network == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // The name is not carried: it goes out empty.
    memset(record + VODUZO_IPC_NETWORK_1_0_0_OFFSET_NAME, 0, VODUZO_NETWORK_NAME_SIZE);
    put32(record, VODUZO_IPC_NETWORK_1_0_0_OFFSET_INTERFACE_INDEX, network->interface_index);
    memcpy(record + VODUZO_IPC_NETWORK_1_0_0_OFFSET_MAC, network->mac, VODUZO_NETWORK_MAC_SIZE);
    // The field on the wire has 16 bits, so the link state is narrowed here and in the 1.2.0
    // record.
    put16(record, VODUZO_IPC_NETWORK_1_0_0_OFFSET_LINK_UP, static_cast<uint16_t>(network->link_up));
    put32(record, VODUZO_IPC_NETWORK_1_0_0_OFFSET_LINK_SPEED, network->link_speed);
    // Addresses are held in network order and travel as those same bytes.
    put32(record, VODUZO_IPC_NETWORK_1_0_0_OFFSET_ADDRESS, network->address);
    put32(record, VODUZO_IPC_NETWORK_1_0_0_OFFSET_NETMASK, network->netmask);
    return HAL_ERROR_SUCCESS;
}

// Every field has its own offset, so the order of these lines is free, but the offsets must be the
// ones voduzo_ipc_read_network_1_2_0 uses. It adds flags, gateway and DNS server to the older
// record and has no name.
hal_error voduzo_ipc_write_network_1_2_0(uint8_t* record, const voduzo_network* network)
{
    if (record == nullptr || network == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    put32(record, VODUZO_IPC_NETWORK_1_2_0_OFFSET_INTERFACE_INDEX, network->interface_index);
    put32(record, VODUZO_IPC_NETWORK_1_2_0_OFFSET_FLAGS, network->flags);
    put16(record, VODUZO_IPC_NETWORK_1_2_0_OFFSET_LINK_UP, static_cast<uint16_t>(network->link_up));
    memcpy(record + VODUZO_IPC_NETWORK_1_2_0_OFFSET_MAC, network->mac, VODUZO_NETWORK_MAC_SIZE);
    put32(record, VODUZO_IPC_NETWORK_1_2_0_OFFSET_LINK_SPEED, network->link_speed);
    put32(record, VODUZO_IPC_NETWORK_1_2_0_OFFSET_ADDRESS, network->address);
    put32(record, VODUZO_IPC_NETWORK_1_2_0_OFFSET_NETMASK, network->netmask);
    put32(record, VODUZO_IPC_NETWORK_1_2_0_OFFSET_GATEWAY, network->gateway);
    put32(record, VODUZO_IPC_NETWORK_1_2_0_OFFSET_DNS_SERVER, network->dns_server);
    return HAL_ERROR_SUCCESS;
}

// Carries a name back in the same body as the request. Since put_device_name_body rewrites the
// text, name must not point into the response buffer.
hal_error voduzo_ipc_write_set_zerva_device_name_response(uint8_t* response, const uint8_t* request, const char* name)
{
    hal_error result = voduzo_ipc_init_response(response, request);
    if (result == HAL_ERROR_SUCCESS) {
        put_device_name_body(response, name);
    }
    return result;
}

// Differs from the response only in its head: the status is EVENT and the caller chooses version
// and sequence number.
hal_error voduzo_ipc_write_zerva_device_name_changed(uint8_t* msg, uint16_t version, uint16_t seqnum, const char* name)
{
    hal_error result = voduzo_ipc_init_event(msg, version, seqnum, VODUZO_IPC_OPCODE_ZERVA_DEVICE_NAME_CHANGED);
    if (result == HAL_ERROR_SUCCESS) {
        put_device_name_body(msg, name);
    }
    return result;
}

// The domain has a longer field than a device name and hence its own fixed message size. It is
// sent whole, however short the text is.
hal_error voduzo_ipc_write_dns_domain_name_changed(uint8_t* msg, uint16_t version, uint16_t seqnum, const char* domain)
{
    hal_error result = voduzo_ipc_init_event(msg, version, seqnum, VODUZO_IPC_OPCODE_DNS_DOMAIN_NAME_CHANGED);
    if (result == HAL_ERROR_SUCCESS) {
        voduzo_wire_put_text(msg + VODUZO_IPC_DNS_DOMAIN_NAME_OFFSET, VODUZO_IPC_DNS_DOMAIN_NAME_SIZE, domain);
        set_size(msg, VODUZO_IPC_DNS_DOMAIN_NAME_MESSAGE_SIZE);
    }
    return result;
}

// Wraps a received or sent voduzo message for a client. The message is copied, so the caller may
// reuse its buffer afterwards.
hal_error voduzo_ipc_write_channel_message(uint8_t* msg, uint16_t version, uint16_t seqnum, uint16_t channel_type,
                                           uint16_t direction, const voduzo_message_head* message)
{
    if (msg == nullptr || message == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // The result can be ignored because its one failure, a NULL msg, has been ruled out above.
    voduzo_ipc_init_event(msg, version, seqnum, VODUZO_IPC_OPCODE_CHANNEL_MESSAGE);
    put16(msg, VODUZO_IPC_CHANNEL_OFFSET_CHANNEL_TYPE, channel_type);
    put16(msg, VODUZO_IPC_CHANNEL_OFFSET_DIRECTION, direction);
    // Cleared so that no old buffer contents travel in the unused field.
    put16(msg, VODUZO_IPC_CHANNEL_OFFSET_UNUSED, 0);
    return write_embedded(msg, VODUZO_IPC_CHANNEL_OFFSET_MESSAGE, message);
}

// Same as the plain channel message, with the name of the source placed between the short fields
// and the embedded message. Both events share the offsets of channel type and direction.
hal_error voduzo_ipc_write_named_channel_message(uint8_t* msg, uint16_t version, uint16_t seqnum, uint16_t channel_type,
                                                 uint16_t direction, const char* source_name,
                                                 const voduzo_message_head* message)
{
    if (msg == nullptr || message == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    voduzo_ipc_init_event(msg, version, seqnum, VODUZO_IPC_OPCODE_NAMED_CHANNEL_MESSAGE);
    put16(msg, VODUZO_IPC_CHANNEL_OFFSET_CHANNEL_TYPE, channel_type);
    put16(msg, VODUZO_IPC_CHANNEL_OFFSET_DIRECTION, direction);
    put16(msg, VODUZO_IPC_CHANNEL_OFFSET_UNUSED, 0);
    // Padding the name to its full field keeps the embedded message at a constant offset, where
    // reader and validator look for it.
    voduzo_wire_put_text(msg + VODUZO_IPC_NAMED_CHANNEL_OFFSET_SOURCE_NAME, VODUZO_IPC_NAME_SIZE, source_name);
    return write_embedded(msg, VODUZO_IPC_NAMED_CHANNEL_OFFSET_MESSAGE, message);
}

// ---- readers ----

hal_error voduzo_ipc_read_connect_response(const uint8_t* msg, uint16_t* flags, char device_name[VODUZO_IPC_NAME_SIZE],
                                           char dns_domain_name[VODUZO_IPC_DNS_DOMAIN_NAME_SIZE], zerva_instance_id* id,
                                           voduzo_networks* networks)
{
    // Only msg is required; an output the caller does not want may be NULL.
    if (msg == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    const uint32_t size = voduzo_ipc_get_size(msg);
    // Decides between the two layouts. Name and id exist in both at different offsets, flags and
    // domain name only from 1.2 on.
    const bool current = voduzo_ipc_get_version(msg) >= VODUZO_IPC_VERSION_1_2;
    const size_t name_offset =
        current ? VODUZO_IPC_CONNECT_1_2_OFFSET_DEVICE_NAME : VODUZO_IPC_CONNECT_1_0_OFFSET_DEVICE_NAME;
    const size_t id_offset =
        current ? VODUZO_IPC_CONNECT_1_2_OFFSET_DEVICE_ID : VODUZO_IPC_CONNECT_1_0_OFFSET_DEVICE_ID;
    // Filled in locally even when the caller passes no networks, because bad records make the
    // whole read fail.
    voduzo_networks read_networks;
    memset(&read_networks, 0, sizeof(read_networks));
    // The fixed part must be complete before any of its fields is read. Afterwards name, domain
    // name and id need no bounds check of their own.
    if (size < (current ? VODUZO_IPC_CONNECT_1_2_OFFSET_NETWORKS : VODUZO_IPC_CONNECT_1_0_OFFSET_NETWORKS)) {
        result = HAL_ERROR_INVALIDDATA;
    } else if (current) {
        result = read_networks_1_2(msg, size, VODUZO_IPC_CONNECT_1_2_OFFSET_NETWORK_COUNT,
                                   VODUZO_IPC_CONNECT_1_2_OFFSET_RECORD_SIZE,
                                   VODUZO_IPC_CONNECT_1_2_OFFSET_RECORDS_OFFSET, &read_networks);
    } else {
        // The older response states no stride or offset, so constants take their place, and stride
        // and layout size are the same.
        result = read_network_records(msg, size, get16(msg, VODUZO_IPC_CONNECT_1_0_OFFSET_NETWORK_COUNT),
                                      VODUZO_IPC_CONNECT_1_0_OFFSET_NETWORKS, VODUZO_IPC_NETWORK_1_0_0_SIZE,
                                      VODUZO_IPC_NETWORK_1_0_0_SIZE, voduzo_ipc_read_network_1_0_0, &read_networks);
    }
    // From here on each requested output is written in any case, with the value read or with
    // zeros, so a caller never sees leftovers after a failure.
    const bool readable = result == HAL_ERROR_SUCCESS;
    if (networks != nullptr)
        *networks = read_networks;
    // An older response reads as flags 0, which cannot be told from a 1.2 response without flags.
    if (flags != nullptr)
        *flags = readable && current ? get16(msg, VODUZO_IPC_CONNECT_1_2_OFFSET_FLAGS) : 0;
    if (device_name != nullptr) {
        if (readable)
            voduzo_wire_copy_text(device_name, VODUZO_IPC_NAME_SIZE, msg + name_offset, VODUZO_IPC_NAME_SIZE);
        else
            memset(device_name, 0, VODUZO_IPC_NAME_SIZE);
    }
    if (dns_domain_name != nullptr) {
        // A response before 1.2 succeeds with an empty domain name.
        if (readable && current)
            voduzo_wire_copy_text(dns_domain_name, VODUZO_IPC_DNS_DOMAIN_NAME_SIZE,
                                  msg + VODUZO_IPC_CONNECT_1_2_OFFSET_DNS_DOMAIN_NAME, VODUZO_IPC_DNS_DOMAIN_NAME_SIZE);
        else
            memset(dns_domain_name, 0, VODUZO_IPC_DNS_DOMAIN_NAME_SIZE);
    }
    if (id != nullptr) {
        if (readable)
            copy_instance_id_in(id, msg + id_offset);
        else
            memset(id, 0, sizeof(*id));
    }
    return result;
}

// The name is copied out, so it stays usable after the datagram's buffer is reused.
hal_error voduzo_ipc_read_connect_request(const uint8_t* msg, char name[VODUZO_IPC_NAME_SIZE])
{
    if (msg == nullptr || name == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    const uint32_t size = voduzo_ipc_get_size(msg);
    // A size equal to the name offset leaves not even a NUL, and a smaller one would make the
    // subtraction below wrap.
    if (size <= VODUZO_IPC_CONNECT_OFFSET_NAME) {
        memset(name, 0, VODUZO_IPC_NAME_SIZE);
        result = HAL_ERROR_INVALIDDATA;
    } else {
        // The source length is what is left of the datagram, not 32, because a connect request
        // ends right after its name.
        voduzo_wire_copy_text(name, VODUZO_IPC_NAME_SIZE, msg + VODUZO_IPC_CONNECT_OFFSET_NAME,
                              size - VODUZO_IPC_CONNECT_OFFSET_NAME);
    }
    return result;
}

// On failure the caller's list is zeroed, count included, so it does not go on showing the
// networks of an earlier event.
hal_error voduzo_ipc_read_networks_changed(const uint8_t* msg, voduzo_networks* networks)
{
    if (msg == nullptr || networks == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    const uint32_t size = voduzo_ipc_get_size(msg);
    // The version in the event picks the record layout. Both branches check the part ahead of the
    // records first, since the count is read from it.
    if (voduzo_ipc_get_version(msg) < VODUZO_IPC_VERSION_1_2) {
        if (size < VODUZO_IPC_NETWORKS_1_0_OFFSET_RECORDS) {
            memset(networks, 0, sizeof(*networks));
            result = HAL_ERROR_INVALIDDATA;
        } else {
            // Here the constants serve as stride and offset, as the older event names neither.
            result = read_network_records(msg, size, get16(msg, VODUZO_IPC_NETWORKS_OFFSET_COUNT),
                                          VODUZO_IPC_NETWORKS_1_0_OFFSET_RECORDS, VODUZO_IPC_NETWORK_1_0_0_SIZE,
                                          VODUZO_IPC_NETWORK_1_0_0_SIZE, voduzo_ipc_read_network_1_0_0, networks);
        }
    } else {
        // The record size and offset that the event names are followed, each
        // record checked against the datagram.
        if (size < VODUZO_IPC_NETWORKS_1_2_OFFSET_RECORDS) {
            memset(networks, 0, sizeof(*networks));
            result = HAL_ERROR_INVALIDDATA;
        } else {
            result = read_networks_1_2(msg, size, VODUZO_IPC_NETWORKS_OFFSET_COUNT,
                                       VODUZO_IPC_NETWORKS_1_2_OFFSET_RECORD_SIZE,
                                       VODUZO_IPC_NETWORKS_1_2_OFFSET_RECORDS_OFFSET, networks);
        }
    }
    return result;
}

// Reads the body that the request, the response and the event have in common, without looking at
// opcode or status; the caller has told them apart by then.
hal_error voduzo_ipc_read_zerva_device_name_changed(const uint8_t* msg, char name[VODUZO_IPC_NAME_SIZE])
{
    if (msg == nullptr || name == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    // The full field is demanded even for a short name, because the copy below may read all of it.
    // A failure gives an empty name, not an unchanged one.
    if (voduzo_ipc_get_size(msg) < VODUZO_IPC_DEVICE_NAME_MESSAGE_SIZE) {
        memset(name, 0, VODUZO_IPC_NAME_SIZE);
        result = HAL_ERROR_INVALIDDATA;
    } else {
        voduzo_wire_copy_text(name, VODUZO_IPC_NAME_SIZE, msg + VODUZO_IPC_DEVICE_NAME_OFFSET, VODUZO_IPC_NAME_SIZE);
    }
    return result;
}

// Works like the device name reader, with the domain's longer field; the caller's array must have
// that full length.
hal_error voduzo_ipc_read_dns_domain_name_changed(const uint8_t* msg, char domain[VODUZO_IPC_DNS_DOMAIN_NAME_SIZE])
{
    if (msg == nullptr || domain == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    if (voduzo_ipc_get_size(msg) < VODUZO_IPC_DNS_DOMAIN_NAME_MESSAGE_SIZE) {
        memset(domain, 0, VODUZO_IPC_DNS_DOMAIN_NAME_SIZE);
        result = HAL_ERROR_INVALIDDATA;
    } else {
        voduzo_wire_copy_text(domain, VODUZO_IPC_DNS_DOMAIN_NAME_SIZE, msg + VODUZO_IPC_DNS_DOMAIN_NAME_OFFSET,
                              VODUZO_IPC_DNS_DOMAIN_NAME_SIZE);
    }
    return result;
}

// The 16-bit field is widened to 32 bits. On a short message the output is 0, so a caller that
// ignores the error sees remote control as not allowed.
hal_error voduzo_ipc_read_set_remote_control_allowed(const uint8_t* msg, uint32_t* allowed)
{
    if (msg == nullptr || allowed == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    *allowed = 0;
    if (voduzo_ipc_get_size(msg) < VODUZO_IPC_REMOTE_CONTROL_MESSAGE_SIZE)
        result = HAL_ERROR_INVALIDDATA;
    else
        *allowed = get16(msg, VODUZO_IPC_REMOTE_CONTROL_OFFSET_ALLOWED);
    return result;
}

// Also used on the service side, where voduzo_ipc_write_register_messages_response takes its
// values from here.
hal_error voduzo_ipc_read_register(const uint8_t* msg, uint16_t* channel_type, uint16_t* direction, uint16_t* port)
{
    if (msg == nullptr || channel_type == nullptr || direction == nullptr || port == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    const uint32_t size = voduzo_ipc_get_size(msg);
    // Before 1.1 there is no port, and the output stays 0 while the call still succeeds.
    const bool with_port = voduzo_ipc_get_version(msg) >= VODUZO_IPC_VERSION_1_1;
    *channel_type = 0;
    *direction = 0;
    *port = 0;
    // The size needed depends on the version: one that is enough for a 1.0 request is too short
    // for a 1.1 request, which has the port as well.
    if (size < (with_port ? VODUZO_IPC_REGISTER_1_1_SIZE : VODUZO_IPC_REGISTER_1_0_SIZE)) {
        result = HAL_ERROR_INVALIDDATA;
    } else {
        *channel_type = get16(msg, VODUZO_IPC_REGISTER_OFFSET_CHANNEL_TYPE);
        *direction = get16(msg, VODUZO_IPC_REGISTER_OFFSET_DIRECTION);
        if (with_port)
            *port = get16(msg, VODUZO_IPC_REGISTER_OFFSET_PORT);
    }
    return result;
}

// The name is returned as a pointer into msg and not copied, so it must be used or saved before
// the buffer is reused.
hal_error voduzo_ipc_read_subscribe_request(const uint8_t* msg, uint16_t* channel_type, const char** name,
                                            uint16_t* port)
{
    if (msg == nullptr || channel_type == nullptr || name == nullptr || port == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    const uint16_t version = voduzo_ipc_get_version(msg);
    const uint32_t size = voduzo_ipc_get_size(msg);
    const size_t name_offset = subscription_request_name_offset(version);
    *channel_type = 0;
    *name = nullptr;
    *port = 0;
    // A NUL inside the datagram proves more than a usable name: the channel type, and the port
    // from 1.1 on, lie ahead of the name and are therefore present too.
    if (!name_terminated_within(msg, size, name_offset)) {
        result = HAL_ERROR_INVALIDDATA;
    } else {
        *channel_type = get16(msg, VODUZO_IPC_SUBSCRIBE_OFFSET_CHANNEL_TYPE);
        *name = reinterpret_cast<const char*>(msg + name_offset);
        if (version >= VODUZO_IPC_VERSION_1_1)
            *port = get16(msg, VODUZO_IPC_SUBSCRIBE_1_1_OFFSET_PORT);
    }
    return result;
}

// Matches the signature that read_network_records expects and relies on it for the bounds: the
// whole record must lie inside the datagram.
hal_error voduzo_ipc_read_network_1_0_0(const uint8_t* record, voduzo_network* network)
{
    if (record == nullptr || network == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Clears what the older record does not carry, so flags, gateway and DNS server come out as 0.
    memset(network, 0, sizeof(*network));
    network->interface_index = get32(record, VODUZO_IPC_NETWORK_1_0_0_OFFSET_INTERFACE_INDEX);
    memcpy(network->mac, record + VODUZO_IPC_NETWORK_1_0_0_OFFSET_MAC, VODUZO_NETWORK_MAC_SIZE);
    network->link_up = get16(record, VODUZO_IPC_NETWORK_1_0_0_OFFSET_LINK_UP);
    network->link_speed = get32(record, VODUZO_IPC_NETWORK_1_0_0_OFFSET_LINK_SPEED);
    network->address = get32(record, VODUZO_IPC_NETWORK_1_0_0_OFFSET_ADDRESS);
    network->netmask = get32(record, VODUZO_IPC_NETWORK_1_0_0_OFFSET_NETMASK);
    return HAL_ERROR_SUCCESS;
}

// The counterpart of voduzo_ipc_write_network_1_2_0; a field added there has to be read here at
// the same offset.
hal_error voduzo_ipc_read_network_1_2_0(const uint8_t* record, voduzo_network* network)
{
    if (record == nullptr || network == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    memset(network, 0, sizeof(*network));
    network->interface_index = get32(record, VODUZO_IPC_NETWORK_1_2_0_OFFSET_INTERFACE_INDEX);
    network->flags = get32(record, VODUZO_IPC_NETWORK_1_2_0_OFFSET_FLAGS);
    network->link_up = get16(record, VODUZO_IPC_NETWORK_1_2_0_OFFSET_LINK_UP);
    memcpy(network->mac, record + VODUZO_IPC_NETWORK_1_2_0_OFFSET_MAC, VODUZO_NETWORK_MAC_SIZE);
    network->link_speed = get32(record, VODUZO_IPC_NETWORK_1_2_0_OFFSET_LINK_SPEED);
    // Addresses keep the byte order they travel in. No conversion is made here, so the caller must
    // treat them as network order.
    network->address = get32(record, VODUZO_IPC_NETWORK_1_2_0_OFFSET_ADDRESS);
    network->netmask = get32(record, VODUZO_IPC_NETWORK_1_2_0_OFFSET_NETMASK);
    network->gateway = get32(record, VODUZO_IPC_NETWORK_1_2_0_OFFSET_GATEWAY);
    network->dns_server = get32(record, VODUZO_IPC_NETWORK_1_2_0_OFFSET_DNS_SERVER);
    return HAL_ERROR_SUCCESS;
}

// All four arguments are required, unlike in the connect reader. The returned message points into
// msg.
hal_error voduzo_ipc_read_channel_message(const uint8_t* msg, uint16_t* channel_type, uint16_t* direction,
                                          const voduzo_message_head** message)
{
    if (msg == nullptr || channel_type == nullptr || direction == nullptr || message == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // If the embedded message fits, the fields ahead of it are inside the datagram as well, so
    // they are read only after this has succeeded.
    hal_error result = read_embedded(msg, VODUZO_IPC_CHANNEL_OFFSET_MESSAGE, message);
    *channel_type = result == HAL_ERROR_SUCCESS ? get16(msg, VODUZO_IPC_CHANNEL_OFFSET_CHANNEL_TYPE) : 0;
    *direction = result == HAL_ERROR_SUCCESS ? get16(msg, VODUZO_IPC_CHANNEL_OFFSET_DIRECTION) : 0;
    return result;
}

hal_error voduzo_ipc_read_named_channel_message(const uint8_t* msg, uint16_t* channel_type, uint16_t* direction,
                                                char source_name[VODUZO_IPC_NAME_SIZE],
                                                const voduzo_message_head** message)
{
    if (msg == nullptr || channel_type == nullptr || direction == nullptr || source_name == nullptr ||
        message == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // The message fills the datagram to its end, so the source name must lie ahead of it, and a
    // fitting message means that the name field is complete too.
    hal_error result = read_embedded(msg, VODUZO_IPC_NAMED_CHANNEL_OFFSET_MESSAGE, message);
    *channel_type = result == HAL_ERROR_SUCCESS ? get16(msg, VODUZO_IPC_CHANNEL_OFFSET_CHANNEL_TYPE) : 0;
    *direction = result == HAL_ERROR_SUCCESS ? get16(msg, VODUZO_IPC_CHANNEL_OFFSET_DIRECTION) : 0;
    if (result == HAL_ERROR_SUCCESS)
        voduzo_wire_copy_text(source_name, VODUZO_IPC_NAME_SIZE, msg + VODUZO_IPC_NAMED_CHANNEL_OFFSET_SOURCE_NAME,
                              VODUZO_IPC_NAME_SIZE);
    else
        memset(source_name, 0, VODUZO_IPC_NAME_SIZE);
    return result;
}

// Timeout and target name are optional outputs; for channel types other than control they come out
// as zero and empty.
hal_error voduzo_ipc_read_send_message(const uint8_t* msg, uint16_t* channel_type, hal_utime* timeout,
                                       char target_name[VODUZO_IPC_NAME_SIZE], const voduzo_message_head** message)
{
    if (msg == nullptr || channel_type == nullptr || message == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    const uint32_t size = voduzo_ipc_get_size(msg);
    // Defaults for requests without these fields. They are also what the caller gets when the
    // request is too short to hold them.
    hal_utime read_timeout = HAL_UTIME_ZERO;
    char name[VODUZO_IPC_NAME_SIZE] = {};
    *channel_type = 0;
    *message = nullptr;
    // Below 36 bytes not even the channel type is read, so it stays 0. After this point it keeps
    // the value found, even if the message behind it turns out bad.
    if (size < kSendMessageMinimum) {
        result = HAL_ERROR_INVALIDDATA;
    } else {
        *channel_type = get16(msg, VODUZO_IPC_SEND_OFFSET_CHANNEL_TYPE);
        size_t offset = VODUZO_IPC_SEND_MONITORING_OFFSET_MESSAGE;
        if (*channel_type == VODUZO_CHANNEL_TYPE_CONTROL) {
            offset = VODUZO_IPC_SEND_CONTROL_OFFSET_MESSAGE;
            // A control request needs more than the 36 bytes tested above, because timeout and
            // name lie between the channel type and the message.
            if (size < kControlMessageMinimum) {
                result = HAL_ERROR_INVALIDDATA;
            } else {
                // Taken back as signed, the reverse of the cast in the writer: -1 travels as
                // 4294967295 and arrives as -1.
                read_timeout.seconds = static_cast<int32_t>(get32(msg, VODUZO_IPC_SEND_CONTROL_OFFSET_TIMEOUT_SECONDS));
                read_timeout.microseconds =
                    static_cast<int32_t>(get32(msg, VODUZO_IPC_SEND_CONTROL_OFFSET_TIMEOUT_MICROSECONDS));
                voduzo_wire_copy_text(name, sizeof(name), msg + VODUZO_IPC_SEND_CONTROL_OFFSET_TARGET_NAME,
                                      VODUZO_IPC_NAME_SIZE);
            }
        }
        // Skipped for a control request that is too short, so its error stands and the message
        // stays NULL.
        if (result == HAL_ERROR_SUCCESS)
            result = read_embedded(msg, offset, message);
    }
    if (timeout != nullptr)
        *timeout = read_timeout;
    if (target_name != nullptr)
        memcpy(target_name, name, sizeof(name));
    return result;
}

// ---- validation and texts ----

voduzo_ipc_status voduzo_ipc_validate(const uint8_t* msg, uint32_t length)
{
    // Fewer bytes than a head cannot be inspected at all, so this comes before any accessor is
    // used.
    if (msg == nullptr || length < VODUZO_IPC_HEAD_SIZE)
        return VODUZO_IPC_STATUS_INVALID_SIZE;
    voduzo_ipc_status result = VODUZO_IPC_STATUS_REQUEST;
    const uint16_t version = voduzo_ipc_get_version(msg);
    const uint16_t status = voduzo_ipc_get_status(msg);
    // Only the major part must match, so a later minor version passes and is then checked by the
    // newest layout known here. The version is judged before the size, so a foreign major version
    // is reported as such.
    if ((version & VODUZO_IPC_VERSION_MAJOR_MASK) != VODUZO_IPC_VERSION_MAJOR)
        result = VODUZO_IPC_STATUS_INVALID_VERSION;
    else if (voduzo_ipc_get_size(msg) != length)
        result = VODUZO_IPC_STATUS_INVALID_SIZE;
    else if (status <= VODUZO_IPC_STATUS_EVENT)
        result = validate_by_opcode(msg, length, version, voduzo_ipc_get_opcode(msg), status);
    // An error status carries no body to check.
    return result;
}

// The caller must guarantee that the bytes up to the NUL or up to the field size are readable. A
// name of 31 characters passes, one of 32 does not, since its NUL would fall outside the field.
bool voduzo_ipc_validate_device_name(const char* name)
{
    return name != nullptr && memchr(name, 0, VODUZO_IPC_NAME_SIZE) != nullptr;
}

// Serves both the subscribe response and the event about changed subscriptions. It takes the size
// from the head, so called on its own it proves nothing about the bytes that arrived.
voduzo_ipc_status voduzo_ipc_validate_subscriptions(const uint8_t* msg)
{
    if (msg == nullptr)
        return VODUZO_IPC_STATUS_INVALID_SIZE;
    const uint32_t size = voduzo_ipc_get_size(msg);
    // Both bytes of the count must be present before it is read. Anything shorter is refused
    // without looking at the version.
    if (size < VODUZO_IPC_SUBSCRIPTIONS_OFFSET_COUNT + 2)
        return VODUZO_IPC_STATUS_INVALID_SIZE;
    const uint16_t version = voduzo_ipc_get_version(msg);
    const uint32_t count = get16(msg, VODUZO_IPC_SUBSCRIPTIONS_OFFSET_COUNT);
    // The count alone sets the expected total, for an empty list just the records offset. A
    // mismatch is reported as INVALID_SIZE, where the checks of the networks lists say
    // INVALID_DATA.
    const uint32_t expected = subscription_records_offset(version) + subscription_record_size(version) * count;
    return size == expected ? VODUZO_IPC_STATUS_REQUEST : VODUZO_IPC_STATUS_INVALID_SIZE;
}

hal_error voduzo_ipc_status_to_error(uint16_t status)
{
    // Stands for a status that the table does not list, so an unknown answer is treated as a
    // failure and not as success.
    hal_error error = HAL_ERROR_SYSTEM;
    for (const status_error_row& row : kStatusErrors) {
        if (row.status == status)
            error = row.error;
    }
    return error;
}

// The second argument is the status to use when there was no error, such as RESPONSE; for errors
// it is ignored.
uint16_t voduzo_ipc_status_from_error(hal_error error, uint16_t status)
{
    // Errors without a case of their own, a version error among them, are reported as an internal
    // error.
    uint16_t result = VODUZO_IPC_STATUS_INTERNAL_ERROR;
    switch (error) {
        case HAL_ERROR_SUCCESS:
            result = status;
            break;
        case HAL_ERROR_INVALIDPARAMETER:
        case HAL_ERROR_INVALIDDATA:
            // The way back is coarser: INVALID_SIZE becomes INVALIDDATA in
            // voduzo_ipc_status_to_error and comes out of here as INVALID_DATA.
            result = VODUZO_IPC_STATUS_INVALID_DATA;
            break;
        case HAL_ERROR_INVALIDSTATE:
            result = VODUZO_IPC_STATUS_INVALID_STATE;
            break;
        case HAL_ERROR_NOTSUPPORTED:
            result = VODUZO_IPC_STATUS_NOT_SUPPORTED;
            break;
        case HAL_ERROR_TIMEDOUT:
            result = VODUZO_IPC_STATUS_TIMEOUT;
            break;
        default:
            break;
    }
    return result;
}

// Gives NULL for an opcode that is not listed, so check the result before printing it as text.
const char* voduzo_ipc_opcode_to_string(uint16_t opcode)
{
    return map_lookup(VODUZO_IPC_OPCODE_MAP, opcode);
}

// Unknown statuses give NULL here too, although voduzo_ipc_status_to_error still turns them into
// an error.
const char* voduzo_ipc_status_to_string(uint16_t status)
{
    return map_lookup(VODUZO_IPC_STATUS_MAP, status);
}
