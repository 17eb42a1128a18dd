// Feeds arbitrary datagrams to everything that reads a local IPC datagram:
// the validator, then, for what it accepts, every reader and the text dump.
// A second pass hands every reader the raw bytes with the size field set to
// the bytes present, so that a reader that trusts an offset or count inside
// the body, rather than the datagram's size, reads past the copy.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "hal_log.h"
#include "voduzo_ipc.h"
#include "voduzo_subscription.h"
#include "voduzo_wire.h"

namespace {

// Volatile, so the compiler must carry out the reads that feed it. Nothing looks at the value. The
// results of interest are out-of-bounds reads, which stop the run by themselves.
volatile unsigned sink;

// Builds the logger on the first call and keeps it for the whole process, so many inputs share one
// logger and one open stream. The threshold is debug, the level at which the dump below writes.
// Null comes back when the logger cannot be made.
hal_logger* dump_log()
{
    static hal_logger* log = nullptr;
    if (log == nullptr) {
        log = hal_log_new();
        static FILE* null_stream = fopen("/dev/null", "w");
        if (log != nullptr && null_stream != nullptr) {
            hal_log_set_stream(log, null_stream);
            hal_log_set_threshold(log, HAL_LOG_DEST_STREAM, HAL_LOGLEVEL_DEBUG);
            hal_log_set_all_timestamping(log, 0);
        }
    }
    return log;
}

// strlen walks to the terminator, so a reader that reports success but leaves a name unterminated
// shows up as a read past the caller's buffer.
void touch_text(const char* text)
{
    if (text != nullptr)
        sink = sink + static_cast<unsigned>(strlen(text));
}

// Reads each byte that the head announces as body, so a nested message whose size runs past its
// datagram is caught here, even if the reader that returned it touched nothing.
void touch_message(const voduzo_message_head* message)
{
    if (message == nullptr)
        return;
    const uint8_t* body = voduzo_message_head_get_body(message);
    const uint16_t size = voduzo_message_head_get_body_size(message);
    for (uint16_t i = 0; i < size; ++i)
        sink = sink + body[i];
}

// Calls every reader whatever type the datagram carries, so each one also meets bodies laid out
// for another message. The buffers start uninitialised and are looked at only after a reader
// reports success.
void read_everything(const uint8_t* msg)
{
    uint16_t flags = 0;
    char name[VODUZO_IPC_NAME_SIZE];
    char domain[VODUZO_IPC_DNS_DOMAIN_NAME_SIZE];
    zerva_instance_id id;
    voduzo_networks networks;
    if (voduzo_ipc_read_connect_response(msg, &flags, name, domain, &id, &networks) == HAL_ERROR_SUCCESS) {
        touch_text(name);
        touch_text(domain);
        sink = networks.count;
    }
    if (voduzo_ipc_read_connect_request(msg, name) == HAL_ERROR_SUCCESS)
        touch_text(name);
    if (voduzo_ipc_read_networks_changed(msg, &networks) == HAL_ERROR_SUCCESS)
        sink = networks.count;
    if (voduzo_ipc_read_zerva_device_name_changed(msg, name) == HAL_ERROR_SUCCESS)
        touch_text(name);
    if (voduzo_ipc_read_dns_domain_name_changed(msg, domain) == HAL_ERROR_SUCCESS)
        touch_text(domain);
    uint32_t allowed = 0;
    // The result is ignored: the read itself is what is tried, and no text or pointer comes back
    // to follow.
    voduzo_ipc_read_set_remote_control_allowed(msg, &allowed);
    uint16_t channel_type = 0;
    uint16_t direction = 0;
    uint16_t port = 0;
    voduzo_ipc_read_register(msg, &channel_type, &direction, &port);
    const char* subscribe_name = nullptr;
    if (voduzo_ipc_read_subscribe_request(msg, &channel_type, &subscribe_name, &port) == HAL_ERROR_SUCCESS)
        touch_text(subscribe_name);
    uint16_t count = 0;
    if (voduzo_ipc_read_subscription_changes(msg, &direction, &count) == HAL_ERROR_SUCCESS) {
        // The bound is inclusive, to ask for one entry more than announced: a count of 3 tries
        // indexes 0 to 3. The cap of 64 keeps a count such as 65535 from slowing each run.
        for (uint32_t i = 0; i <= count && i < 64; ++i) {
            voduzo_client_subscription entry;
            if (voduzo_ipc_read_subscription_change(msg, static_cast<uint16_t>(i), &entry) == HAL_ERROR_SUCCESS) {
                touch_text(voduzo_client_subscription_get_device_name(&entry));
                sink = voduzo_client_subscription_get_port(&entry);
            }
        }
    }
    uint16_t subscriptions = 0;
    uint16_t addresses = 0;
    if (voduzo_ipc_legacy_read_subscription_addresses(msg, &channel_type, &direction, &subscriptions, &addresses) ==
        HAL_ERROR_SUCCESS) {
        // Same inclusive bound and cap as for the subscription changes above.
        for (uint32_t i = 0; i <= subscriptions && i < 64; ++i) {
            voduzo_subscription_info info;
            if (voduzo_ipc_legacy_read_subscription_address(msg, static_cast<uint16_t>(i), &info) == HAL_ERROR_SUCCESS)
                sink = info.addresses.count;
        }
    }
    const voduzo_message_head* message = nullptr;
    if (voduzo_ipc_read_channel_message(msg, &channel_type, &direction, &message) == HAL_ERROR_SUCCESS)
        touch_message(message);
    if (voduzo_ipc_read_named_channel_message(msg, &channel_type, &direction, name, &message) == HAL_ERROR_SUCCESS) {
        touch_text(name);
        touch_message(message);
    }
    hal_utime timeout;
    if (voduzo_ipc_read_send_message(msg, &channel_type, &timeout, name, &message) == HAL_ERROR_SUCCESS) {
        touch_text(name);
        touch_message(message);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Exact-size copies, so that any read past the datagram is caught.
    std::vector<uint8_t> bytes(data, data + size);
    // data() of an empty vector may be null, so empty input gets a valid pointer to go with its
    // length of zero.
    const uint8_t* start = bytes.empty() ? reinterpret_cast<const uint8_t*>("") : bytes.data();
    // No datagram exceeds a 16-bit size field; anything longer is refused alike.
    const uint32_t length = size < 0x10000u ? static_cast<uint32_t>(size) : 0x10000u;
    const voduzo_ipc_status status = voduzo_ipc_validate(start, length);
    sink = voduzo_ipc_status_to_error(status);
    if (status == VODUZO_IPC_STATUS_REQUEST) {
        read_everything(start);
        voduzo_ipc_log_message(dump_log(), HAL_LOGLEVEL_DEBUG, start, "  ");
    }

    // The size field can be overwritten only if a whole head is present, and the size must fit its
    // 16 bits. The text dump is left out of this pass: it runs only on what the validator
    // accepted.
    if (size >= VODUZO_IPC_HEAD_SIZE && size <= UINT16_MAX) {
        std::vector<uint8_t> unchecked(data, data + size);
        voduzo_wire_put_host16(unchecked.data() + VODUZO_IPC_OFFSET_SIZE, static_cast<uint16_t>(size));
        read_everything(unchecked.data());
    }
    return 0;
}
