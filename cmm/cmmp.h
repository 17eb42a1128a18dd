// cmmp: the records of the cmm service carried in zgcp2 messages. Every record
// is an array16 slot table on the message's heap, each slot holding a small
// value or the body offset of another item; the info, options and state
// records sit at body offset 0 of their messages.
//
// Writers append to the message being built and stop at the first item that
// fails (31 MSGSIZE when the body is full). Readers take a received message,
// clear their destination first, never read beyond the received body, and copy
// names bounded and terminated.
#pragma once

#include <cstdint>

#include "cmm_types.h"
#include "hal_error.h"
#include "zgcp2_message.h"

// Every cmmp message has head version 2 and this version field.
constexpr uint32_t CMMP_HEADER_VERSION = ZGCP2_HEADER_VERSION_2;
constexpr uint16_t CMMP_VERSION = 0x1000;

enum : uint16_t {
    CMMP_OPCODE_CONNECT = ZGCP2_OPCODE_CONNECT,
    CMMP_OPCODE_DISCONNECT = ZGCP2_OPCODE_DISCONNECT,
    CMMP_OPCODE_OPTIONS_EVENT = 0x100,
    CMMP_OPCODE_STATE_EVENT = 0x101,
    CMMP_OPCODE_SET_CONFIG = 0x110,
};

// The zgcp2 statuses and these.
enum : zgcp2_status {
    CMMP_SC_INVALID_API = 256,
    CMMP_SC_INVALID_DATA = 257,
    CMMP_SC_INVALID_STATE = 258,
    CMMP_SC_SYSTEM_ERROR = 259,
};

// "Invalid API", "Invalid Data", "Invalid State", "System error", else the
// zgcp2 status text.
const char* cmmp_status_to_string(zgcp2_status status);

// Records inside another item: offset (may be NULL) receives the body offset
// of the record's slot table.
hal_error cmmp_write_process(zgcp2_message* message, const cmm_process* process, uint16_t* offset);
hal_error cmmp_read_process(const zgcp2_message* message, uint16_t offset, cmm_process* out);
// Lists: n records (a list of their offsets, then the records). The writers of
// whole records (options, config, state) write at most their record's
// capacity, whatever its count says.
hal_error cmmp_write_processes(zgcp2_message* message, uint16_t n, const cmm_process* processes, uint16_t* offset);
// *n in: the capacity of out; out: the stored count, which may exceed the
// capacity (only the first capacity records are read).
hal_error cmmp_read_processes(const zgcp2_message* message, uint16_t offset, uint16_t* n, cmm_process* out);

hal_error cmmp_write_interface(zgcp2_message* message, const cmm_interface* interface, uint16_t* offset);
hal_error cmmp_read_interface(const zgcp2_message* message, uint16_t offset, cmm_interface* out);
hal_error cmmp_write_interfaces(zgcp2_message* message, uint16_t n, const cmm_interface* interfaces,
                                uint16_t* offset);
hal_error cmmp_read_interfaces(const zgcp2_message* message, uint16_t offset, uint16_t* n, cmm_interface* out);

hal_error cmmp_write_config(zgcp2_message* message, const cmm_config* config, uint16_t* offset);
hal_error cmmp_read_config(const zgcp2_message* message, uint16_t offset, cmm_config* out);

// Flag bit 0 without a config gives 3. The reader fills the config that
// out->config designates (when it designates one) and reports a configuration
// slot of 0 by clearing flag bit 0; the caller's pointer is left alone.
hal_error cmmp_write_system_config(zgcp2_message* message, const cmm_system_config* system_config,
                                   uint16_t* offset);
hal_error cmmp_read_system_config(const zgcp2_message* message, uint16_t offset, cmm_system_config* out);

// Records at body offset 0: the writers must be the first to write the body
// (5 INVALIDSTATE otherwise).
hal_error cmmp_write_info(zgcp2_message* message, const cmm_info* info);
hal_error cmmp_read_info(const zgcp2_message* message, cmm_info* out);
hal_error cmmp_write_options(zgcp2_message* message, const cmm_options* options);
hal_error cmmp_read_options(const zgcp2_message* message, cmm_options* out);
hal_error cmmp_write_state(zgcp2_message* message, const cmm_state* state);
hal_error cmmp_read_state(const zgcp2_message* message, cmm_state* out);
