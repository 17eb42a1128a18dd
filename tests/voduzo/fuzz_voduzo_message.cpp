// Feeds arbitrary datagrams to everything that reads a received voduzo message
// or Halvorin body: the message check and head accessors, the clocking body
// readers (both behind a checked head and on the raw bytes as a body), and the
// endpoint address record of the local IPC.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "voduzo_addresses.h"
#include "voduzo_halvorin.h"
#include "voduzo_halvorin_clocking.h"
#include "voduzo_message.h"
#include "voduzo_message_window.h"
#include "voduzo_tables.h"

namespace {

// Volatile, so that the reads summed into it are not optimised away. Its value means nothing.
volatile unsigned sink;

// A null pointer stands for a field the body does not hold and is skipped. Otherwise all count
// bytes must lie inside the body.
void touch(const uint8_t* bytes, size_t count)
{
    if (bytes == nullptr)
        return;
    for (size_t i = 0; i < count; ++i)
        sink = sink + bytes[i];
}

// Passes the same body and size to each getter without checking the size first, so each getter has
// to bound its own field. The fuzzer entry may pass a size of zero.
void read_body(const uint8_t* body, size_t size)
{
    sink = voduzo_halvorin_message_get_version(body, size) + voduzo_halvorin_message_get_type(body, size) +
           voduzo_halvorin_message_get_congestion_delay(body, size);
    sink = voduzo_halvorin_clocking_status_get_clock_state(body, size) +
           voduzo_halvorin_clocking_status_get_servo_state(body, size) +
           voduzo_halvorin_clocking_status_get_clock_source(body, size) +
           voduzo_halvorin_clocking_status_is_clock_preferred(body, size) +
           voduzo_halvorin_clocking_status_get_clock_stratum(body, size) +
           voduzo_halvorin_clocking_status_get_drift(body, size);
    // A non-null pointer promises the whole identifier, so all of its bytes are read, not just the
    // first.
    touch(voduzo_halvorin_clocking_status_get_uuid(body, size), VODUZO_HALVORIN_UUID_SIZE);
    touch(voduzo_halvorin_clocking_status_get_master_uuid(body, size), VODUZO_HALVORIN_UUID_SIZE);
    touch(voduzo_halvorin_clocking_status_get_grandmaster_uuid(body, size), VODUZO_HALVORIN_UUID_SIZE);
    const uint16_t ports = voduzo_halvorin_clocking_status_num_ports(body, size);
    // The inclusive bound asks for one port past the last. The counter is 32 bits wide because
    // ports may be 65535: a 16-bit counter would wrap to 0 and the loop would never end.
    for (uint32_t i = 0; i <= ports; ++i) {
        const uint8_t* port = voduzo_halvorin_clocking_status_port_at_index(body, size, static_cast<uint16_t>(i));
        touch(port, VODUZO_HALVORIN_PORT_STATUS_SIZE);
        // Called even when the index was refused and port is null, so the getter is tried on null
        // too.
        sink = voduzo_halvorin_port_status_get_port_state(port);
    }
    touch(voduzo_halvorin_clocking_status_get_ext(body, size), VODUZO_HALVORIN_CLOCKING_EXT_SIZE);
    char name[VODUZO_HALVORIN_SUBDOMAIN_NAME_SIZE];
    sink = voduzo_halvorin_clocking_status_get_capabilities(body, size) +
           voduzo_halvorin_clocking_status_get_subdomain(body, size) +
           voduzo_halvorin_clocking_status_get_max_drift(body, size) +
           voduzo_halvorin_clocking_status_get_unicast_delay_requests(body, size) +
           (voduzo_halvorin_clocking_status_get_subdomain_name(body, size, name, sizeof(name)) != nullptr);

    const uint16_t master_ports = voduzo_halvorin_master_status_num_ports(body, size);
    // Same one-past-the-end bound, here on a getter that returns the state itself rather than a
    // pointer.
    for (uint32_t i = 0; i <= master_ports; ++i)
        sink = voduzo_halvorin_master_status_port_state_at_index(body, size, static_cast<uint16_t>(i));

    const uint16_t unicast_ports = voduzo_halvorin_unicast_clocking_status_num_ports(body, size);
    for (uint32_t i = 0; i <= unicast_ports; ++i) {
        const uint8_t* port =
            voduzo_halvorin_unicast_clocking_status_port_at_index(body, size, static_cast<uint16_t>(i));
        touch(port, VODUZO_HALVORIN_UNICAST_PORT_STATUS_SIZE);
        // As above, these getters get the pointer unchecked, null included.
        sink = voduzo_halvorin_unicast_port_status_num_devices(port) +
               voduzo_halvorin_unicast_port_status_max_devices(port) +
               voduzo_halvorin_unicast_port_status_get_port_state(port);
    }
}

// The check comes first because the accessors after it take only the head, with no datagram size,
// and so rely on the size field being sound.
void read_message(const uint8_t* data, size_t size)
{
    if (voduzo_message_validate(data, size) != HAL_ERROR_SUCCESS)
        return;
    const voduzo_message_head* head = voduzo_message_head_from_bytes(data);
    voduzo_log_message(nullptr, HAL_LOGLEVEL_DEBUG, head, "  ");
    zerva_instance_id source = {};
    voduzo_message_head_get_instance_id(head, &source);
    const uint16_t body_size = voduzo_message_head_get_body_size(head);
    touch(voduzo_message_head_get_body(head), body_size);
    sink = voduzo_vendor_id_equals(voduzo_message_head_get_vendor_id(head), VODUZO_VENDOR_ID_HALVORIN);
    // Here the body size comes from the head. The fuzzer entry also calls read_body on the raw
    // input, which reaches the body readers without a valid head.
    read_body(voduzo_message_head_get_body(head), body_size);

    // The window is made and deleted within one input, so nothing carries over and a failure can
    // be repeated from its input alone. The two adds share source, sequence number and time, so
    // the second meets what the first left behind.
    voduzo_message_window* window = voduzo_message_window_new(4, 2);
    const hal_utime now = {100, 0};
    sink = voduzo_message_window_add(window, &source, voduzo_message_head_get_seqnum(head), 0, nullptr, &now);
    sink = voduzo_message_window_add(window, &source, voduzo_message_head_get_seqnum(head), 1, nullptr, &now);
    voduzo_message_window_delete(window);
}

// The reader takes no length, so anything shorter than one record has to be turned away here.
void read_addresses(const uint8_t* data, size_t size)
{
    if (size < VODUZO_ENDPOINT_ADDRESSES_WIRE_SIZE)
        return;
    voduzo_endpoint_addresses addresses;
    voduzo_endpoint_addresses_read(&addresses, data);
    voduzo_endpoint_addresses other;
    // The second record is the last one that fits. With a 20-byte record, 20 bytes of input give
    // the same record twice, 24 bytes give two that overlap by 16, and 40 bytes give two separate
    // ones.
    voduzo_endpoint_addresses_read(&other, data + size - VODUZO_ENDPOINT_ADDRESSES_WIRE_SIZE);
    sink = static_cast<unsigned>(voduzo_endpoint_addresses_compare(&addresses, &other));
    char text[64];
    voduzo_endpoint_addresses_to_string(&addresses, text, sizeof(text));
    // Both bytes exist because of the size check above. They can hold any value from 0 to 255, so
    // the lookups must return a readable string for values outside their tables too.
    sink = voduzo_rxstatus_to_string(data[0])[0] + voduzo_channel_type_to_string(data[1])[0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so that any read past the end is caught.
    std::vector<uint8_t> bytes(data, data + size);
    // data() may be null for an empty vector, and a null pointer would test something other than a
    // body of length zero.
    const uint8_t* start = bytes.empty() ? reinterpret_cast<const uint8_t*>("") : bytes.data();
    read_message(start, size);
    read_body(start, size);
    read_addresses(start, size);
    return 0;
}
