// Feeds arbitrary bytes to every cmmp reader as a received datagram. Whatever
// the slots, counts and offsets say, the readers must stay inside the body and
// leave records whose counts fit and whose names are terminated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "cmm_types.h"
#include "cmmp.h"
#include "zgcp2_message.h"

namespace {

// Offsets tried for the records that may sit anywhere in a body.
constexpr uint16_t DIRECT_OFFSETS = 64;

// Aborting makes the fuzzer report the input as a crash. Unlike assert, the check also stays
// active when NDEBUG is defined.
void Require(bool condition)
{
    if (!condition)
        std::abort();
}

void CheckInterface(const cmm_interface& interface)
{
    Require(wmemchr(interface.name, L'\0', CMM_INTERFACE_NAME_SIZE) != nullptr);
}

// The count is checked before the loop uses it, since a larger one would lead the loop past the
// array.
void CheckConfig(const cmm_config& config)
{
    Require(config.num_interfaces <= CMM_MAX_CONFIG_INTERFACES);
    for (uint16_t i = 0; i < config.num_interfaces; ++i)
        CheckInterface(config.interfaces[i]);
}

void CheckProcess(const cmm_process& process)
{
    // Searches the whole fixed-size field, so a name that fills it without a terminator fails.
    Require(memchr(process.name, '\0', CMM_PROCESS_NAME_SIZE) != nullptr);
    Require(process.locking_configuration <= 1);
}

// These readers take no offset. Their results are ignored because the records must keep their
// limits even when a reader rejects the message.
void ReadTopRecords(const zgcp2_message* message)
{
    cmm_info info{};
    cmmp_read_info(message, &info);
    cmm_options options{};
    cmmp_read_options(message, &options);
    Require(options.num_interfaces <= CMM_MAX_INTERFACES);
    for (uint16_t i = 0; i < options.num_interfaces; ++i)
        CheckInterface(options.interfaces[i]);
    cmm_state state{};
    cmmp_read_state(message, &state);
    Require(memchr(state.zerva_device_name, '\0', CMM_DEVICE_NAME_SIZE) != nullptr);
    CheckConfig(state.current_config);
    CheckConfig(state.pending_config);
    Require(state.num_processes <= CMM_MAX_PROCESSES);
    for (uint16_t i = 0; i < state.num_processes; ++i)
        CheckProcess(state.processes[i]);
}

// Reads the same offset as each kind of record in turn, so the bytes there are tried under every
// layout.
void ReadRecordsAt(const zgcp2_message* message, uint16_t offset)
{
    cmm_process process{};
    cmmp_read_process(message, offset, &process);
    CheckProcess(process);
    cmm_interface interface{};
    cmmp_read_interface(message, offset, &interface);
    CheckInterface(interface);
    cmm_config config{};
    cmmp_read_config(message, offset, &config);
    CheckConfig(config);
    cmm_system_config system_config{0, &config, 0};
    cmmp_read_system_config(message, offset, &system_config);
    // The reader may fill the caller's buffer but must not replace the pointer to it.
    Require(system_config.config == &config);
    CheckConfig(config);
    // With no config buffer, the reader must still get through a body that says it holds a config.
    cmm_system_config without_buffer{0, nullptr, 0};
    cmmp_read_system_config(message, offset, &without_buffer);
    cmm_process processes[2] = {};
    // Tells the reader how many entries the array can take. The arrays are small, so a body that
    // claims three or more entries puts this limit to the test.
    uint16_t n = 2;
    cmmp_read_processes(message, offset, &n, processes);
    cmm_interface interfaces[2] = {};
    // Set again because the count is passed by pointer and the call before may have changed it.
    n = 2;
    cmmp_read_interfaces(message, offset, &n, interfaces);
}

}  // namespace

// Called by libFuzzer once per input. Each call uses a new message, so no bytes carry over from
// one input to the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zgcp2_message* message = zgcp2_message_new(CMMP_HEADER_VERSION);
    if (message == nullptr)
        return 0;
    // Longer inputs are cut to what a packet can hold, which bounds the copy below.
    const size_t length = size < ZGCP2_MAX_PACKET_SIZE ? size : ZGCP2_MAX_PACKET_SIZE;
    uint8_t* packet = zgcp2_message_get_packet(message);
    if (length > 0)
        memcpy(packet, data, length);
    // The client takes only datagrams whose size field tells their length.
    if (length >= 4) {
        // Written high byte first: a length of 300 is 0x012c, so the bytes are 0x01 and 0x2c.
        // Inputs under 4 bytes do not reach the end of the field and are left alone.
        packet[2] = static_cast<uint8_t>(length >> 8);
        packet[3] = static_cast<uint8_t>(length & 0xff);
    }
    ReadTopRecords(message);
    // Tries the even offsets 0 to 62, which makes 32 rounds, whether or not the input is that
    // long.
    for (uint16_t offset = 0; offset < DIRECT_OFFSETS; offset = static_cast<uint16_t>(offset + 2))
        ReadRecordsAt(message, offset);
    zgcp2_message_delete(message);
    return 0;
}
