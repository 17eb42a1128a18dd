// Fuzzes the ruvip body readers with whatever arrives on the daemon's port.
// Input: one byte choosing the component (modulo 8), then the body. Every
// body is also read as a Connect response, as a server-config request and by
// the message logger. Whatever decodes must survive a trip through the
// writer: written with every part and read again, it gives the same record.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ruvip.h"
#include "zgcp2_message.h"

namespace {

// The body is copied in at this offset, and the size field of a datagram counts these bytes too.
constexpr size_t kHeadSize = ZGCP2_HEAD_SIZE;
constexpr uint16_t kVersion = 0x1000;

// Both devices get these same limits, so a record accepted under the first device's limits is
// judged by equal ones when it is read back on the second.
ruvi_limits daemon_limits()
{
    ruvi_limits limits{};
    limits.server_version = {1, 4, 2};
    limits.num_components = RUVI_NUM_COMPONENTS;
    limits.max_ptp_unicast_devices = 102;
    limits.max_ptp_unicast_device_addresses = 3;
    limits.max_dns_subdomains = 40;
    limits.min_igmp_rate = 1;
    limits.max_igmp_rate = 1024;
    limits.memory_available_kb = 1048576;
    return limits;
}

// One message holds the input and the other takes the writer's output, so writing never overwrites
// the bytes that were read. The first reading works with one device and the reading back with the
// other.
struct fixture {
    zgcp2_message* incoming = nullptr;
    zgcp2_message* outgoing = nullptr;
    ruvi_device* first = nullptr;
    ruvi_device* second = nullptr;

    fixture()
    {
        ruvi_limits limits = daemon_limits();
        incoming = zgcp2_message_new(ZGCP2_HEADER_VERSION_1);
        outgoing = zgcp2_message_new(ZGCP2_HEADER_VERSION_1);
        // The messages are tested before any device is made, and each step runs only if the ones
        // before it succeeded. A fuzzer without its fixture could check nothing, so it stops here.
        if (incoming == nullptr || outgoing == nullptr || ruvi_device_new(nullptr, &limits, &first) != 0 ||
            ruvi_device_new(nullptr, &limits, &second) != 0) {
            abort();
        }
    }
    ~fixture()
    {
        ruvi_device_delete(second);
        ruvi_device_delete(first);
        zgcp2_message_delete(outgoing);
        zgcp2_message_delete(incoming);
    }
};

// The caller must keep the body within the message's buffer. Only head and body are overwritten;
// bytes behind them stay from earlier input. The head is big-endian: a total size of 300 goes in
// as 0x01, 0x2c.
void put_datagram(zgcp2_message* message, uint16_t opcode, const uint8_t* body, size_t length)
{
    uint8_t* packet = zgcp2_message_get_packet(message);
    uint16_t size = static_cast<uint16_t>(kHeadSize + length);
    const uint8_t head[kHeadSize] = {static_cast<uint8_t>(kVersion >> 8),
                                     static_cast<uint8_t>(kVersion),
                                     static_cast<uint8_t>(size >> 8),
                                     static_cast<uint8_t>(size),
                                     0,
                                     1,
                                     static_cast<uint8_t>(opcode >> 8),
                                     static_cast<uint8_t>(opcode),
                                     0,
                                     ZGCP2_SC_EVENT};
    memcpy(packet, head, kHeadSize);
    if (length > 0) {
        memcpy(packet + kHeadSize, body, length);
    }
}

// A body that the reader refuses ends the check without a failure. Only a body that decodes has to
// come back unchanged.
void check_component_round_trip(fixture* f, ruvi_component_type_t type)
{
    ruvi_component_data decoded{};
    ruvi_component_data_init_device(&decoded, type, f->first);
    if (ruvip_read_component_data(f->incoming, ruvi_device_get_limits(f->first), &decoded) != HAL_ERROR_SUCCESS) {
        return;
    }
    // The comparison below looks at the whole record, so parts that the body's own masks left out
    // have to be written as well.
    decoded.masks = RUVI_COMPONENT_INFOS[type].all;
    zgcp2_message_init_event(f->outgoing, kVersion, ruvip_component_to_opcode(type));
    // Items that the body shared between several records may not fit twice.
    if (ruvip_write_component_data(f->outgoing, &decoded) != HAL_ERROR_SUCCESS) {
        return;
    }
    ruvi_component_data again{};
    ruvi_component_data_init_device(&again, type, f->second);
    // The writer's own output must be readable, so a refusal here is a failure, unlike a refusal
    // of the fuzzed body above.
    if (ruvip_read_component_data(f->outgoing, ruvi_device_get_limits(f->second), &again) != HAL_ERROR_SUCCESS ||
        ruvi_component_ptr_equals(type, &decoded.component, &again.component) != 1) {
        abort();
    }
}

// Stricter than the component check: once the limits decode, a writer that fails aborts too. The
// two structures are then compared byte by byte.
void check_limits_round_trip(fixture* f)
{
    ruvi_limits limits{};
    if (ruvip_read_connect_response(f->incoming, &limits) != HAL_ERROR_SUCCESS) {
        return;
    }
    ruvi_limits again{};
    if (ruvip_write_connect_response(f->outgoing, f->incoming, 0, &limits) != HAL_ERROR_SUCCESS ||
        ruvip_read_connect_response(f->outgoing, &again) != HAL_ERROR_SUCCESS ||
        memcmp(&limits, &again, sizeof(limits)) != 0) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built on the first call and kept for all later inputs, so messages and devices are reused
    // from run to run.
    static fixture f;
    // An empty input has no byte to choose a component. The upper bound keeps put_datagram inside
    // the message's buffer.
    if (size < 1 || size - 1 > ZGCP2_MAX_BODY_SIZE) {
        return 0;
    }
    ruvi_component_type_t type = data[0] % RUVI_NUM_COMPONENTS;
    const uint8_t* body = data + 1;
    size_t length = size - 1;

    put_datagram(f.incoming, ruvip_component_to_opcode(type), body, length);
    check_component_round_trip(&f, type);
    // There is no result to compare; the logger only has to get through whatever the body holds.
    ruvip_log_message(nullptr, HAL_LOGLEVEL_DEBUG, f.incoming, 0, f.first);

    // The same body goes into the same message under a new opcode, so the component check and the
    // logger must be finished with it by now.
    put_datagram(f.incoming, RUVIP_OPCODE_CONNECT, body, length);
    check_limits_round_trip(&f);

    put_datagram(f.incoming, RUVIP_OPCODE_COPY_SERVER_CONFIG, body, length);
    char source[1024];
    char destination[32];
    // Both sizes work in two directions: they carry the buffer's capacity in and the length of the
    // text out.
    uint32_t source_size = sizeof(source);
    uint32_t destination_size = sizeof(destination);
    // A length must stay below its buffer to leave room for the terminator, and this is tested
    // before strlen runs. The lengths must then agree, so "abc" has to be reported as 3 and a zero
    // byte inside a text is caught.
    if (ruvip_read_server_config(f.incoming, source, &source_size, destination, &destination_size) ==
            HAL_ERROR_SUCCESS &&
        (source_size >= sizeof(source) || destination_size >= sizeof(destination) ||
         strlen(source) != source_size || strlen(destination) != destination_size)) {
        abort();
    }
    return 0;
}
