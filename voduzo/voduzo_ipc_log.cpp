// The text dump of IPC datagrams used for diagnostics.
#include <cstdio>
#include <cstring>

#include "voduzo_ids.h"
#include "voduzo_ipc.h"
#include "voduzo_subscription.h"
#include "voduzo_wire.h"

namespace {

// Lookups hand NULL back for values outside their table; a dump prints this
// instead, since any value may arrive in a datagram that validates.
constexpr char kUnknown[] = "???";
// Stands in for a field that a record's version or flags leave out. It takes 6 bytes with its
// terminator and is copied whole with memcpy, so a buffer that receives it must hold at least 6.
constexpr char kNotAvailable[] = "[N/A]";
constexpr size_t kNetworksTextSize = 512;
constexpr size_t kAddressesTextSize = 64;
// The largest 16-bit port, 65535, needs 6 bytes with its terminator, as does the not-available
// text, so either fits in 8.
constexpr size_t kPortTextSize = 8;

// Wraps the opcode and status names of the head dump, which is printed before the datagram has
// been validated and so can meet values that have no name.
const char* text_or_unknown(const char* text)
{
    return text != nullptr ? text : kUnknown;
}

// The offset counts from at, which is the start of the datagram for head fields and the start of
// one record for record fields.
uint16_t get16(const uint8_t* at, size_t offset)
{
    return voduzo_wire_get_host16(at + offset);
}

// A two-way choice without a NULL result: any value other than TX, even one outside the defined
// directions, comes out as "rx".
const char* direction_text(uint16_t direction)
{
    return direction == VODUZO_CHANNEL_DIRECTION_TX ? "tx" : "rx";
}

// Shared by the connect response and the networks-changed event, which carry the same structure.
// The count goes on the heading line and the formatted list starts on the line after it.
void log_networks(hal_logger* log, hal_loglevel level, const voduzo_networks* networks)
{
    char text[kNetworksTextSize];
    voduzo_networks_to_string(networks, text, sizeof(text));
    hal_log(log, level, "networks=%d:\n%s", static_cast<int>(networks->count), text);
}

// Decodes every field into locals before printing, so a response that cannot be read adds no lines
// at all instead of a partial set.
void log_connect_response(hal_logger* log, hal_loglevel level, const uint8_t* msg)
{
    uint16_t flags = 0;
    char device_name[VODUZO_IPC_NAME_SIZE];
    char dns_domain_name[VODUZO_IPC_DNS_DOMAIN_NAME_SIZE];
    zerva_instance_id id;
    voduzo_networks networks;
    if (voduzo_ipc_read_connect_response(msg, &flags, device_name, dns_domain_name, &id, &networks) !=
        HAL_ERROR_SUCCESS)
        return;
    char id_text[VODUZO_INSTANCE_ID_STRING_SIZE];
    hal_log(log, level, "flags=0x%04x\n", static_cast<unsigned>(flags));
    hal_log(log, level, "zerva_device_name=%s\n", device_name);
    hal_log(log, level, "dns_domain_name=%s\n", dns_domain_name);
    hal_log(log, level, "id=%s\n", voduzo_instance_id_to_string(&id, id_text));
    log_networks(log, level, &networks);
}

// Serves both register and deregister requests. The control channel is printed by name alone;
// other types show direction, type and port, so a TX request for port 4440 ends in "/4440" and
// begins with "tx-" after the prefix.
void log_register(hal_logger* log, hal_loglevel level, const uint8_t* msg, const char* prefix)
{
    uint16_t channel_type = 0;
    uint16_t direction = 0;
    uint16_t port = 0;
    if (voduzo_ipc_read_register(msg, &channel_type, &direction, &port) != HAL_ERROR_SUCCESS)
        return;
    if (channel_type == VODUZO_CHANNEL_TYPE_CONTROL)
        hal_log(log, level, "%scontrol\n", prefix);
    else
        hal_log(log, level, "%s%s-%s/%u\n", prefix, direction_text(direction),
                voduzo_channel_type_to_string(channel_type), static_cast<unsigned>(port));
}

// Serves subscribe and unsubscribe requests, printed as type@name. The datagram's own version
// decides whether a port follows.
void log_subscribe_request(hal_logger* log, hal_loglevel level, const uint8_t* msg, const char* prefix)
{
    uint16_t channel_type = 0;
    const char* name = nullptr;
    uint16_t port = 0;
    if (voduzo_ipc_read_subscribe_request(msg, &channel_type, &name, &port) != HAL_ERROR_SUCCESS)
        return;
    // Requests older than 1.1 are shown without a port, so that a reader of the dump does not take
    // a filler value for one that was sent.
    if (voduzo_ipc_get_version(msg) < VODUZO_IPC_VERSION_1_1)
        hal_log(log, level, "%s%s@%s\n", prefix, voduzo_channel_type_to_string(channel_type), name);
    else
        hal_log(log, level, "%s%s@%s/%u\n", prefix, voduzo_channel_type_to_string(channel_type), name,
                static_cast<unsigned>(port));
}

// Prints the routing details first and then the head of the enclosed message. The payload behind
// that head is not dumped.
void log_send_message(hal_logger* log, hal_loglevel level, const uint8_t* msg, const char* prefix)
{
    uint16_t channel_type = 0;
    hal_utime timeout = HAL_UTIME_ZERO;
    char target[VODUZO_IPC_NAME_SIZE];
    const voduzo_message_head* message = nullptr;
    if (voduzo_ipc_read_send_message(msg, &channel_type, &timeout, target, &message) != HAL_ERROR_SUCCESS)
        return;
    // Timeout and target device are shown for the control channel alone. The six-digit padding
    // keeps the fraction right: 1 second and 5000 microseconds print as 1.005000, where an
    // unpadded number would read 1.5000.
    if (channel_type == VODUZO_CHANNEL_TYPE_CONTROL)
        hal_log(log, level, "%schannel=control timeout=%u.%06u device_name=%s\n", prefix,
                static_cast<unsigned>(timeout.seconds), static_cast<unsigned>(timeout.microseconds), target);
    else
        hal_log(log, level, "%schannel=%s\n", prefix, voduzo_channel_type_to_string(channel_type));
    hal_log(log, level, "%ssize=0x%04x class=0x%04x\n", prefix,
            static_cast<unsigned>(voduzo_message_head_get_size(message)),
            static_cast<unsigned>(voduzo_message_head_get_message_class(message)));
}

// Unlike the send request, this carries a direction, which is printed for every type except
// control. Size and class come from the head of the enclosed message, not from the IPC head.
void log_channel_message(hal_logger* log, hal_loglevel level, const uint8_t* msg, const char* prefix)
{
    uint16_t channel_type = 0;
    uint16_t direction = 0;
    const voduzo_message_head* message = nullptr;
    if (voduzo_ipc_read_channel_message(msg, &channel_type, &direction, &message) != HAL_ERROR_SUCCESS)
        return;
    const unsigned size = voduzo_message_head_get_size(message);
    const unsigned message_class = voduzo_message_head_get_message_class(message);
    if (channel_type == VODUZO_CHANNEL_TYPE_CONTROL)
        hal_log(log, level, "%schannel=control size=0x%04x class=0x%04x\n", prefix, size, message_class);
    else
        hal_log(log, level, "%schannel=%s-%s  size=0x%04x class=0x%04x\n", prefix,
                voduzo_channel_direction_to_string(direction), voduzo_channel_type_to_string(channel_type), size,
                message_class);
}

// Differs from the plain channel message by the source device name. Control gets no special form
// here, so direction and type are printed for every channel.
void log_named_channel_message(hal_logger* log, hal_loglevel level, const uint8_t* msg, const char* prefix)
{
    uint16_t channel_type = 0;
    uint16_t direction = 0;
    char source[VODUZO_IPC_NAME_SIZE];
    const voduzo_message_head* message = nullptr;
    if (voduzo_ipc_read_named_channel_message(msg, &channel_type, &direction, source, &message) != HAL_ERROR_SUCCESS)
        return;
    hal_log(log, level, "%schannel=%s-%s  source='%s' size=0x%04x class=0x%04x\n", prefix,
            voduzo_channel_direction_to_string(direction), voduzo_channel_type_to_string(channel_type), source,
            static_cast<unsigned>(voduzo_message_head_get_size(message)),
            static_cast<unsigned>(voduzo_message_head_get_message_class(message)));
}

// Picks the decoder by opcode, and by status where request and response have different bodies. It
// returns nothing: a body that its reader rejects is left out of the dump, and opcodes without a
// case print no body. The caller must have validated msg first.
void log_body(hal_logger* log, hal_loglevel level, const uint8_t* msg, const char* prefix)
{
    const uint16_t opcode = voduzo_ipc_get_opcode(msg);
    const uint16_t status = voduzo_ipc_get_status(msg);
    const bool request = status == VODUZO_IPC_STATUS_REQUEST;
    const bool response = status == VODUZO_IPC_STATUS_RESPONSE;
    // One buffer serves the connect request, the device name and the DNS domain name, so it has to
    // hold the longest text any of these readers writes.
    char text[VODUZO_IPC_DNS_DOMAIN_NAME_SIZE];
    switch (opcode) {
        case VODUZO_IPC_OPCODE_CONNECT:
            if (request && voduzo_ipc_read_connect_request(msg, text) == HAL_ERROR_SUCCESS)
                hal_log(log, level, "%s%s\n", prefix, text);
            else if (response)
                log_connect_response(log, level, msg);
            break;
        case VODUZO_IPC_OPCODE_SET_ZERVA_DEVICE_NAME:
        case VODUZO_IPC_OPCODE_ZERVA_DEVICE_NAME_CHANGED:
            // Both opcodes go through the same reader. The exact size test comes first, so a
            // datagram of any other length, such as one without a name, prints no name line.
            if (voduzo_ipc_get_size(msg) == VODUZO_IPC_DEVICE_NAME_MESSAGE_SIZE &&
                voduzo_ipc_read_zerva_device_name_changed(msg, text) == HAL_ERROR_SUCCESS)
                hal_log(log, level, "zerva_device_name=%s\n", text);
            break;
        case VODUZO_IPC_OPCODE_SET_REMOTE_CONTROL_ALLOWED:
            // This relies on the numeric order of the status codes: those above the event status
            // print no value.
            if (status <= VODUZO_IPC_STATUS_EVENT)
                hal_log(log, level, "remote_control_allowed=%s\n",
                        get16(msg, VODUZO_IPC_REMOTE_CONTROL_OFFSET_ALLOWED) != 0 ? "true" : "false");
            break;
        case VODUZO_IPC_OPCODE_REGISTER:
        case VODUZO_IPC_OPCODE_DEREGISTER:
            // Only the request is decoded; for other statuses the head lines already printed are
            // the whole dump.
            if (request)
                log_register(log, level, msg, prefix);
            break;
        case VODUZO_IPC_OPCODE_SUBSCRIBE:
        case VODUZO_IPC_OPCODE_UNSUBSCRIBE:
            if (request)
                log_subscribe_request(log, level, msg, prefix);
            else if (response && opcode == VODUZO_IPC_OPCODE_SUBSCRIBE &&
                     voduzo_ipc_get_size(msg) > VODUZO_IPC_HEAD_SIZE)
                voduzo_ipc_log_subscriptions(log, level, msg, prefix);
            break;
        case VODUZO_IPC_OPCODE_SUBSCRIPTIONS_CHANGED:
            voduzo_ipc_log_subscriptions(log, level, msg, prefix);
            break;
        case VODUZO_IPC_OPCODE_SEND_MESSAGE:
            if (request)
                log_send_message(log, level, msg, prefix);
            break;
        case VODUZO_IPC_OPCODE_CHANNEL_MESSAGE:
            log_channel_message(log, level, msg, prefix);
            break;
        case VODUZO_IPC_OPCODE_NAMED_CHANNEL_MESSAGE:
            log_named_channel_message(log, level, msg, prefix);
            break;
        case VODUZO_IPC_OPCODE_NETWORKS_CHANGED: {
            // The braces give this variable a scope of its own, so that the case labels below do
            // not jump into it.
            voduzo_networks networks;
            if (voduzo_ipc_read_networks_changed(msg, &networks) == HAL_ERROR_SUCCESS)
                log_networks(log, level, &networks);
            break;
        }
        case VODUZO_IPC_OPCODE_DNS_DOMAIN_NAME_CHANGED:
            if (voduzo_ipc_read_dns_domain_name_changed(msg, text) == HAL_ERROR_SUCCESS)
                hal_log(log, level, "dns_domain_name=%s\n", text);
            break;
        case VODUZO_IPC_OPCODE_LEGACY_METERING_ADDRESSES:
            voduzo_ipc_log_legacy_subscription_addresses(log, level, msg, prefix);
            break;
        default:
            break;
    }
}

}  // namespace

// Reads the raw record fields rather than the decoded entry, so the dump shows what is on the
// wire. All bounds come from the size field inside msg, so the buffer must really hold that many
// bytes. Returns the first read error; lines logged before it remain.
hal_error voduzo_ipc_log_subscriptions(hal_logger* log, hal_loglevel level, const uint8_t* msg, const char* prefix)
{
    if (msg == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // The prefix is passed to %s below, so NULL is turned into an empty text first.
    if (prefix == nullptr)
        prefix = "";
    uint16_t direction = 0;
    uint16_t count = 0;
    hal_error result = voduzo_ipc_read_subscription_changes(msg, &direction, &count);
    if (result != HAL_ERROR_SUCCESS)
        return result;
    // The same threshold selects the record layout in the reader. From 1.1 on, records are larger
    // and hold a port and addresses; the two places must change together.
    const bool with_port = voduzo_ipc_get_version(msg) >= VODUZO_IPC_VERSION_1_1;
    hal_log(log, level, "%sdirection=%s num_subscriptions=%d:\n", prefix, direction_text(direction),
            static_cast<int>(count));
    for (uint16_t i = 0; i < count && result == HAL_ERROR_SUCCESS; ++i) {
        voduzo_client_subscription entry;
        // This call doubles as the bounds check. Success means that i is below the count and the
        // whole record lies within the datagram's size, which the direct reads below depend on.
        result = voduzo_ipc_read_subscription_change(msg, i, &entry);
        if (result != HAL_ERROR_SUCCESS)
            break;
        // Repeats the reader's arithmetic: in a 1.1 datagram, record 2 starts two 1.1 record sizes
        // behind the 1.1 records offset. Base and record size must come from the same version.
        const size_t record =
            (with_port ? VODUZO_IPC_SUBSCRIPTIONS_1_1_OFFSET_RECORDS : VODUZO_IPC_SUBSCRIPTIONS_1_0_OFFSET_RECORDS) +
            i * (with_port ? VODUZO_IPC_SUBSCRIPTION_1_1_SIZE : VODUZO_IPC_SUBSCRIPTION_1_0_SIZE);
        const uint8_t* at = msg + record;
        const uint16_t flags = get16(at, VODUZO_IPC_SUBSCRIPTION_OFFSET_FLAGS);
        char name[VODUZO_IPC_NAME_SIZE];
        voduzo_wire_copy_text(name, sizeof(name), at + VODUZO_IPC_SUBSCRIPTION_OFFSET_DEVICE_NAME,
                              VODUZO_IPC_NAME_SIZE);
        char port[kPortTextSize];
        // Each optional text starts as not available and is overwritten only if the version or the
        // flags say that the field is present.
        memcpy(port, kNotAvailable, sizeof(kNotAvailable));
        if (with_port)
            snprintf(port, sizeof(port), "%u", static_cast<unsigned>(get16(at, VODUZO_IPC_SUBSCRIPTION_OFFSET_PORT)));
        char id_text[VODUZO_INSTANCE_ID_STRING_SIZE];
        memcpy(id_text, kNotAvailable, sizeof(kNotAvailable));
        if (flags & VODUZO_IPC_SUBSCRIPTION_FLAG_INSTANCE_ID) {
            zerva_instance_id id;
            memcpy(id.device_id.data, at + VODUZO_IPC_SUBSCRIPTION_OFFSET_INSTANCE_ID, ZERVA_DEVICE_ID_LENGTH);
            // The process id follows directly behind the device id bytes, matching how the writer
            // lays out an instance id.
            id.process_id = get16(at, VODUZO_IPC_SUBSCRIPTION_OFFSET_INSTANCE_ID + ZERVA_DEVICE_ID_LENGTH);
            voduzo_instance_id_to_string(&id, id_text);
        }
        char addresses_text[kAddressesTextSize];
        memcpy(addresses_text, kNotAvailable, sizeof(kNotAvailable));
        // Both tests are needed: a record before 1.1 has no room for addresses, so its flag alone
        // must not lead to a read there.
        if (with_port && (flags & VODUZO_IPC_SUBSCRIPTION_FLAG_ADDRESSES)) {
            voduzo_endpoint_addresses addresses;
            voduzo_endpoint_addresses_read(&addresses, at + VODUZO_IPC_SUBSCRIPTION_OFFSET_ADDRESSES);
            voduzo_endpoint_addresses_to_string(&addresses, addresses_text, sizeof(addresses_text));
        }
        hal_log(log, level, "%s  '%s@%s/%s': status=%s instance_id=%s addresses=%s\n", prefix,
                voduzo_channel_type_to_string(get16(at, VODUZO_IPC_SUBSCRIPTION_OFFSET_CHANNEL_TYPE)), name, port,
                voduzo_rxstatus_to_string(get16(at, VODUZO_IPC_SUBSCRIPTION_OFFSET_RXSTATUS)), id_text, addresses_text);
    }
    return result;
}

// Same contract as the subscription dump: NULL msg is refused, NULL prefix counts as empty, and
// the first unreadable record ends the loop and becomes the result. The heading shows the counts
// as the datagram states them, before any record has been checked.
hal_error voduzo_ipc_log_legacy_subscription_addresses(hal_logger* log, hal_loglevel level, const uint8_t* msg,
                                                       const char* prefix)
{
    if (msg == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (prefix == nullptr)
        prefix = "";
    uint16_t channel_type = 0;
    uint16_t direction = 0;
    uint16_t subscriptions = 0;
    uint16_t addresses = 0;
    hal_error result =
        voduzo_ipc_legacy_read_subscription_addresses(msg, &channel_type, &direction, &subscriptions, &addresses);
    if (result != HAL_ERROR_SUCCESS)
        return result;
    hal_log(log, level, "%schannel=%s-%s subscriptions=%d addresses=%d\n", prefix,
            voduzo_channel_direction_to_string(direction), voduzo_channel_type_to_string(channel_type),
            static_cast<int>(subscriptions), static_cast<int>(addresses));
    for (uint16_t i = 0; i < subscriptions && result == HAL_ERROR_SUCCESS; ++i) {
        voduzo_subscription_info info;
        result = voduzo_ipc_legacy_read_subscription_address(msg, i, &info);
        if (result != HAL_ERROR_SUCCESS)
            break;
        char id_text[VODUZO_INSTANCE_ID_STRING_SIZE];
        char addresses_text[kAddressesTextSize];
        // Two separate buffers let both conversions stand in one argument list, where C++ leaves
        // the order of evaluation open.
        hal_log(log, level, "%s  %u: id=%s addresses=%s\n", prefix, static_cast<unsigned>(i),
                voduzo_instance_id_to_string(&info.id, id_text),
                voduzo_endpoint_addresses_to_string(&info.addresses, addresses_text, sizeof(addresses_text)));
    }
    return result;
}

// Prints the head for any non-NULL msg and the body only after validation. The result is success
// even when the body is withheld, so it says nothing about whether the datagram is valid. There is
// no length parameter: the buffer must hold a full head and as many bytes as the size field
// states.
hal_error voduzo_ipc_log_message(hal_logger* log, hal_loglevel level, const uint8_t* msg, const char* prefix)
{
    if (msg == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (prefix == nullptr)
        prefix = "";
    const uint16_t opcode = voduzo_ipc_get_opcode(msg);
    const uint16_t status = voduzo_ipc_get_status(msg);
    const uint16_t size = voduzo_ipc_get_size(msg);
    hal_log(log, level, "%svers  =0x%04x\n", prefix, static_cast<unsigned>(voduzo_ipc_get_version(msg)));
    hal_log(log, level, "%ssize  =0x%04x\n", prefix, static_cast<unsigned>(size));
    hal_log(log, level, "%sseqnum=0x%04x\n", prefix, static_cast<unsigned>(voduzo_ipc_get_seqnum(msg)));
    hal_log(log, level, "%sopcode=0x%04x (%s)\n", prefix, static_cast<unsigned>(opcode),
            text_or_unknown(voduzo_ipc_opcode_to_string(opcode)));
    hal_log(log, level, "%sstatus=0x%04x (%s)\n", prefix, static_cast<unsigned>(status),
            text_or_unknown(voduzo_ipc_status_to_string(status)));
    // The body is read only from a datagram whose fields agree with its size.
    if (voduzo_ipc_validate(msg, size) == VODUZO_IPC_STATUS_REQUEST)
        log_body(log, level, msg, prefix);
    return HAL_ERROR_SUCCESS;
}
