// Feeds arbitrary bytes to the device-management Halvorin bodies: every reader
// gets them as a received body of exactly that size, and every writer that
// follows counts or offsets found in a body gets them as a body to extend,
// held in a buffer of exactly one message body. The sanitizers catch any
// access beyond either.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "voduzo_halvorin.h"
#include "voduzo_halvorin_audio.h"
#include "voduzo_halvorin_device.h"
#include "voduzo_halvorin_interface.h"
#include "voduzo_halvorin_name_id.h"
#include "voduzo_halvorin_sections.h"
#include "voduzo_halvorin_serial.h"
#include "voduzo_message.h"

namespace {

// Volatile, so each assignment must be carried out and the calls feeding it cannot be dropped. The
// value itself means nothing, and unsigned sums may wrap without harm.
volatile unsigned sink;

// Null is skipped, so lookups can be passed in directly even when they find nothing. Otherwise all
// the bytes are read, so a pointer to a record only partly inside the body is caught.
void touch(const uint8_t* bytes, size_t count)
{
    if (bytes == nullptr)
        return;
    for (size_t i = 0; i < count; ++i)
        sink = sink + bytes[i];
}

// A bounded number of indexes past a count, so that huge counts do not make
// one input run for long.
uint32_t loop_end(uint32_t count) { return count < 64 ? count + 1 : 65; }

// The same bytes are read as a status, a control and a statistics body in turn. No field selects
// the layout, so each reader has to cope with bytes meant for another.
void read_interface_bodies(const uint8_t* b, size_t n)
{
    sink = voduzo_halvorin_interface_status_get_mode(b, n) + voduzo_halvorin_interface_status_get_flags(b, n);
    const uint16_t interfaces = voduzo_halvorin_interface_status_num_interfaces(b, n);
    // The loop goes one index past the announced count: a count of 2 tries 0, 1 and 2. The record
    // is handed to the getters without a null check, so they must accept whatever the lookup
    // returns for that last index.
    for (uint32_t i = 0; i < loop_end(interfaces); ++i) {
        const uint8_t* r = voduzo_halvorin_interface_status_interface_at_index(b, n, static_cast<uint16_t>(i));
        touch(r, VODUZO_HALVORIN_INTERFACE_RECORD_SIZE);
        touch(voduzo_halvorin_interface_get_mac_address(r), VODUZO_HALVORIN_INTERFACE_MAC_SIZE);
        // The getters for the reboot settings receive the body and its size besides the record, so
        // that they can check a place outside the record itself. Those given only the record have
        // no size to check against.
        touch(voduzo_halvorin_interface_get_interface2(r, b, n), VODUZO_HALVORIN_INTERFACE_REBOOT_RECORD_SIZE);
        sink = voduzo_halvorin_interface_get_link_speed(r) + voduzo_halvorin_interface_get_flags(r) +
               voduzo_halvorin_interface_get_ip_address(r) + voduzo_halvorin_interface_get_netmask(r) +
               voduzo_halvorin_interface_get_dns_server(r) + voduzo_halvorin_interface_get_gateway(r) +
               voduzo_halvorin_interface_is_reboot_configured(r, b, n) +
               voduzo_halvorin_interface_get_reboot_flags(r, b, n) +
               voduzo_halvorin_interface_get_reboot_ip_address(r, b, n) +
               voduzo_halvorin_interface_get_reboot_netmask(r, b, n) +
               voduzo_halvorin_interface_get_reboot_dns_server(r, b, n) +
               voduzo_halvorin_interface_get_reboot_gateway(r, b, n);
    }
    sink = voduzo_halvorin_interface_control_get_mask(b, n) + voduzo_halvorin_interface_control_get_flags(b, n);

    const uint16_t stats = voduzo_halvorin_ifstats_status_num_interfaces(b, n);
    for (uint32_t i = 0; i < loop_end(stats); ++i) {
        const uint16_t index = static_cast<uint16_t>(i);
        const uint8_t* own = voduzo_halvorin_ifstats_status_interface_at_index(b, n, index);
        touch(own, VODUZO_HALVORIN_IFSTATS_RECORD_SIZE);
        // Asked for the index past the interface count too, so the port lookups below also run for
        // an interface that the body does not announce.
        const uint16_t ports = voduzo_halvorin_ifstats_status_num_interface_ports(b, n, index);
        // Both loops stop at 65 rounds, which limits one input to 4225 port lookups.
        for (uint32_t j = 0; j < loop_end(ports); ++j) {
            const uint8_t* port =
                voduzo_halvorin_ifstats_status_interface_port_at_index(b, n, index, static_cast<uint16_t>(j));
            touch(port, VODUZO_HALVORIN_IFSTATS_RECORD_SIZE);
            sink = voduzo_halvorin_ifstats_get_tx_util(port) + voduzo_halvorin_ifstats_get_rx_util(port) +
                   voduzo_halvorin_ifstats_get_tx_errors(port) + voduzo_halvorin_ifstats_get_rx_errors(port) +
                   voduzo_halvorin_ifstats_get_port_type(port) + voduzo_halvorin_ifstats_get_port_type_index(port) +
                   voduzo_halvorin_ifstats_get_flags(port) + voduzo_halvorin_ifstats_get_link_speed(port);
        }
    }
}

// Each index goes through four lookups: the raw record, the name, the instance id and the PTP
// UUID. They work separately, so each must do its own bounds check.
void read_name_id(const uint8_t* b, size_t n)
{
    const uint16_t devices = voduzo_halvorin_name_id_num_devices(b, n);
    for (uint32_t i = 0; i < loop_end(devices); ++i) {
        const uint16_t index = static_cast<uint16_t>(i);
        touch(voduzo_halvorin_name_id_device_at_index_const(b, n, index), VODUZO_HALVORIN_NAME_ID_RECORD_SIZE);
        // The buffer has exactly the size passed along, so writing one byte too many is caught,
        // and strlen would run past the end if the name came back without a terminator.
        char name[VODUZO_HALVORIN_NAME_ID_DEVICE_NAME_SIZE];
        if (voduzo_halvorin_name_id_device_name_at_index(b, n, index, name, sizeof(name)) != nullptr)
            sink = static_cast<unsigned>(strlen(name));
        zerva_instance_id id;
        sink = voduzo_halvorin_name_id_instance_id_at_index(b, n, index, &id) + id.process_id;
        touch(voduzo_halvorin_name_id_ptp_uuid_at_index(b, n, index), VODUZO_HALVORIN_NAME_ID_PTP_UUID_SIZE);
    }
}

// Apart from the LED list these bodies have fixed fields, so the size is what matters: a body may
// end before a field or in the middle of it.
void read_device_bodies(const uint8_t* b, size_t n)
{
    sink = voduzo_halvorin_igmp_version_status_get_version(b, n) + voduzo_halvorin_access_status_get_mode(b, n) +
           voduzo_halvorin_upgrade_status_get_status(b, n) + voduzo_halvorin_config_control_get_state(b, n) +
           voduzo_halvorin_tbk_board_status_get_rev(b, n) + voduzo_halvorin_tbk_board_status_get_pad(b, n) +
           voduzo_halvorin_tbk_board_status_get_dig(b, n) + voduzo_halvorin_tbk_board_status_get_src(b, n) +
           voduzo_halvorin_rx_error_threshold_status_get_threshold(b, n) +
           voduzo_halvorin_rx_error_threshold_status_get_window(b, n) +
           voduzo_halvorin_rx_error_threshold_status_get_reset_time(b, n);
    sink = voduzo_halvorin_versions_status_get_zerva_software_version(b, n) +
           voduzo_halvorin_versions_status_get_zerva_firmware_version(b, n) +
           voduzo_halvorin_versions_status_get_zerva_api_version(b, n) +
           voduzo_halvorin_versions_status_get_capability_flags(b, n) +
           voduzo_halvorin_versions_status_get_preferred_link_speed(b, n);
    // The identifiers come back as pointers into the body, and the whole field is read, so a check
    // that covers only its first byte would not be enough.
    touch(voduzo_halvorin_versions_status_get_zerva_model_id(b, n), VODUZO_HALVORIN_VERSIONS_STATUS_MODEL_ID_SIZE);
    touch(voduzo_halvorin_manf_versions_status_get_manufacturer(b, n), VODUZO_HALVORIN_MANF_VERSIONS_STATUS_ID_SIZE);
    touch(voduzo_halvorin_manf_versions_status_get_model_id(b, n), VODUZO_HALVORIN_MANF_VERSIONS_STATUS_ID_SIZE);
    touch(voduzo_halvorin_manf_versions_status_get_serial_id(b, n), VODUZO_HALVORIN_MANF_VERSIONS_STATUS_ID_SIZE);
    sink = voduzo_halvorin_manf_versions_status_get_software_version(b, n) +
           voduzo_halvorin_manf_versions_status_get_firmware_version(b, n);
    // The LED getters return values instead of a record pointer, so each of them has to check the
    // index and the size itself.
    const uint16_t leds = voduzo_halvorin_led_status_num_leds(b, n);
    for (uint32_t i = 0; i < loop_end(leds); ++i) {
        const uint16_t index = static_cast<uint16_t>(i);
        sink = voduzo_halvorin_led_status_led_type_at_index(b, n, index) +
               voduzo_halvorin_led_status_led_colour_at_index(b, n, index) +
               voduzo_halvorin_led_status_led_state_at_index(b, n, index);
    }
}

void read_audio_bodies(const uint8_t* b, size_t n)
{
    sink = static_cast<unsigned>(voduzo_halvorin_srate_status_get_size(b, n)) + voduzo_halvorin_srate_get_mode(b, n) +
           voduzo_halvorin_srate_get_current(b, n) + voduzo_halvorin_srate_get_new(b, n) +
           voduzo_halvorin_srate_pullup_get_mode(b, n) + voduzo_halvorin_enc_get_current(b, n);
    // The count from the sample-rate body bounds both lookups in the loop, so the pullup list is
    // read with a count that was not taken for it.
    const uint16_t values = voduzo_halvorin_srate_get_available_count(b, n);
    for (uint32_t i = 0; i < loop_end(values); ++i)
        sink = voduzo_halvorin_srate_get_available(b, n, static_cast<uint16_t>(i)) +
               voduzo_halvorin_srate_pullup_get_available(b, n, static_cast<uint16_t>(i));
    // The loop stops at index 64 at the latest, so the largest index is tried separately. With
    // four-byte entries its offset is 262140, which would wrap in 16-bit arithmetic.
    sink = voduzo_halvorin_srate_get_available(b, n, 0xFFFF);
    sink = voduzo_halvorin_audio_interface_get_chans_per_tdm(b, n) + voduzo_halvorin_audio_interface_get_framing(b, n) +
           voduzo_halvorin_audio_interface_get_alignment(b, n) +
           voduzo_halvorin_audio_interface_get_channel_mapping(b, n);
    // Comparing with zero gives 0 or 1. Converting the float directly would be undefined for NaN
    // or for values outside the range of unsigned, and arbitrary bytes can produce both.
    sink = static_cast<unsigned>(voduzo_halvorin_metering_status_get_peak_holdoff(b, n) != 0.0f) +
           static_cast<unsigned>(voduzo_halvorin_metering_status_get_peak_decay(b, n) != 0.0f) +
           voduzo_halvorin_metering_status_get_update_rate(b, n);
}

// The serial status body holds the ports and four lists of available settings, each with a count
// of its own. Every list is walked by its own count plus one index.
void read_serial_and_sections(const uint8_t* b, size_t n)
{
    const uint16_t ports = voduzo_halvorin_serial_port_status_num_ports(b, n);
    for (uint32_t i = 0; i < loop_end(ports); ++i) {
        const uint8_t* port = voduzo_halvorin_serial_port_status_port_at_index(b, n, static_cast<uint16_t>(i));
        touch(port, VODUZO_HALVORIN_SERIAL_PORT_RECORD_SIZE);
        sink = voduzo_halvorin_serial_port_get_index(port) + voduzo_halvorin_serial_port_get_mode(port) +
               voduzo_halvorin_serial_port_get_baud_rate(port) + voduzo_halvorin_serial_port_get_bits(port) +
               voduzo_halvorin_serial_port_get_parity(port) + voduzo_halvorin_serial_port_get_stop_bits(port) +
               voduzo_halvorin_serial_port_is_configurable(port);
    }
    const uint16_t bauds = voduzo_halvorin_serial_port_status_num_available_baud_rates(b, n);
    for (uint32_t i = 0; i < loop_end(bauds); ++i)
        sink = voduzo_halvorin_serial_port_status_available_baud_rate_at_index(b, n, static_cast<uint16_t>(i));
    const uint16_t bits = voduzo_halvorin_serial_port_status_num_available_bits(b, n);
    for (uint32_t i = 0; i < loop_end(bits); ++i)
        sink = voduzo_halvorin_serial_port_status_available_bits_at_index(b, n, static_cast<uint16_t>(i));
    const uint16_t parities = voduzo_halvorin_serial_port_status_num_available_parities(b, n);
    for (uint32_t i = 0; i < loop_end(parities); ++i)
        sink = voduzo_halvorin_serial_port_status_available_parity_at_index(b, n, static_cast<uint16_t>(i));
    const uint16_t stops = voduzo_halvorin_serial_port_status_num_available_stop_bits(b, n);
    for (uint32_t i = 0; i < loop_end(stops); ++i)
        sink = voduzo_halvorin_serial_port_status_available_stop_bits_at_index(b, n, static_cast<uint16_t>(i));
    // Here the same bytes are taken as a control body, which yields a single port record or null.
    touch(voduzo_halvorin_serial_port_control_get_port(b, n), VODUZO_HALVORIN_SERIAL_PORT_RECORD_SIZE);

    const uint16_t elements = voduzo_halvorin_id_set_num_elements(b, n);
    for (uint32_t i = 0; i < loop_end(elements); ++i)
        sink = voduzo_halvorin_id_set_element_at_index(b, n, static_cast<uint16_t>(i));
    sink = voduzo_halvorin_bool_msg_get_value(b, n);
}

// Reads a big-endian value, 12 34 giving 0x1234, and returns 0 unless both bytes lie inside the
// input. Callers can therefore use any small offset on an input of any length.
uint16_t be16_at(const uint8_t* data, size_t size, size_t offset)
{
    return offset + 2 <= size ? static_cast<uint16_t>((data[offset] << 8) | data[offset + 1]) : 0;
}

// The halves are checked separately, so an input that ends early keeps its upper half: 12 34 56 at
// offset 0 gives 0x12340000.
uint32_t be32_at(const uint8_t* data, size_t size, size_t offset)
{
    return (static_cast<uint32_t>(be16_at(data, size, offset)) << 16) | be16_at(data, size, offset + 2);
}

// The writers that find counts and offsets in the body they extend, run on a
// body made of the input; then the size functions of such bodies.
void extend_foreign_bodies(const uint8_t* data, size_t size)
{
    // The writers are given no size, so they have to stay within the largest message body by
    // themselves. The buffer is exactly that long, and a write beyond it is caught.
    std::vector<uint8_t> body(VODUZO_MESSAGE_BODY_MAX, 0);
    // Longer inputs are cut to the buffer, and shorter ones leave zeros behind them.
    memcpy(body.data(), data, size < body.size() ? size : body.size());
    uint8_t* b = body.data();
    // Indexes and values come from the tail of the input, which the body
    // holds too, so that both vary together.
    const uint16_t index = be16_at(data, size, size >= 2 ? size - 2 : 0);
    // The value is taken from the four bytes before the index: an input ending in 00 00 BB 80 00
    // 02 gives value 48000 and index 2. With fewer than six bytes it is read from the start and
    // may overlap the index.
    const uint32_t value = be32_at(data, size, size >= 6 ? size - 6 : 0);
    // The string adds the terminator that the input may lack, and a writer using c_str sees the
    // text only up to its first zero byte.
    const std::string text(reinterpret_cast<const char*>(data), size < 300 ? size : 300);
    const zerva_instance_id id = {};
    const uint8_t uuid[6] = {1, 2, 3, 4, 5, 6};

    // All these calls change the same body, so each works on what the earlier ones left. Changing
    // their order changes the counts and offsets the later ones find.
    sink = voduzo_halvorin_interface_status_set_reboot_config(b, index, 1, value, value, value, value);
    sink = voduzo_halvorin_name_id_set_device_name_id_at_index(b, index, text.c_str(), text.c_str(), &id, uuid);
    sink = voduzo_halvorin_led_status_set_led(b, index, 1, 2, 3);
    sink = voduzo_halvorin_serial_port_status_set_port_at_index(b, index, 1, value, 8, 0, 1, 1);
    sink = voduzo_halvorin_serial_port_status_set_available_baud_rate_at_index(b, index, value);
    sink = voduzo_halvorin_serial_port_status_set_available_bits_at_index(b, index, 8);
    sink = voduzo_halvorin_serial_port_status_set_available_parity_at_index(b, index, 1);
    sink = voduzo_halvorin_serial_port_status_set_available_stop_bits_at_index(b, index, 1);
    sink = voduzo_halvorin_id_set_msg_add_id(b, value);
    // The masks limit both arguments to 14 bits, at most 16383. A value of 0x00050003 passes 3 and
    // 5.
    sink = voduzo_halvorin_id_set_msg_add(b, value & 0x3FFF, (value >> 16) & 0x3FFF);
    const uint32_t words[3] = {value, ~value, index};
    // The remainder keeps the number of words between 0 and 3, the length of the array: index 7
    // passes all three and index 4 none.
    sink = voduzo_halvorin_id_set_msg_set_from_uint32(b, words, index % 4);
    sink = voduzo_halvorin_id_range_add(b, index, static_cast<uint16_t>(value >> 16), static_cast<uint16_t>(value));
    sink = voduzo_halvorin_interface_control_set_switch_redundancy(b, 1);

    // The size functions come last and see only the body, so they compute from counts that are
    // partly input and partly the writers' work.
    sink = static_cast<unsigned>(
        voduzo_halvorin_name_id_get_size(b) + voduzo_halvorin_led_status_size(b) +
        voduzo_halvorin_serial_port_status_size(b) + voduzo_halvorin_serial_port_control_size(b) +
        voduzo_halvorin_id_set_msg_size(b) + voduzo_halvorin_interface_control_get_size(b));
}

// The builders whose sizes depend on counts, with counts from the input.
void build_bodies(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> body(VODUZO_MESSAGE_BODY_MAX, 0);
    uint8_t* b = body.data();
    const uint16_t count = be16_at(data, size, 0);
    // Capped at 512 entries to keep the allocation small. The other builders below receive the
    // uncapped count, up to 65535, and have to keep within one message body themselves.
    std::vector<uint32_t> values(count < 512 ? count : 512, 48000);
    sink = voduzo_halvorin_init_name_id_status(b, count);
    sink = voduzo_halvorin_init_led_status(b, count);
    // The five counts come from the first ten bytes, two each; those beyond the end of the input
    // are 0.
    sink = voduzo_halvorin_serial_port_status_init(b, count, be16_at(data, size, 2), be16_at(data, size, 4),
                                                   be16_at(data, size, 6), be16_at(data, size, 8));
    // The size of the list is passed instead of the count read from the input, since a larger
    // number would send the builder past the end of the list. An empty list is passed as null with
    // a count of 0.
    sink = static_cast<unsigned>(voduzo_halvorin_init_srate_status(
        b, 1, 48000, 48000, static_cast<uint16_t>(values.size()), values.empty() ? nullptr : values.data()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so that any read past the end is caught.
    std::vector<uint8_t> bytes(data, data + size);
    // The data pointer of an empty vector may be null, and memcpy must not be given null even for
    // zero bytes. The empty literal provides a valid pointer to go with size 0.
    const uint8_t* start = bytes.empty() ? reinterpret_cast<const uint8_t*>("") : bytes.data();
    // Each input goes through every group, with no byte set aside to choose one. The groups that
    // write use buffers of their own, so the readers' bytes stay unchanged and the order of the
    // calls does not matter.
    read_interface_bodies(start, size);
    read_name_id(start, size);
    read_device_bodies(start, size);
    read_audio_bodies(start, size);
    read_serial_and_sections(start, size);
    extend_foreign_bodies(start, size);
    build_bodies(start, size);
    return 0;
}
