// ruvip: the request, response and event protocol of ruvid. Each message is
// one zgcp2 datagram: the head carries the opcode and the status, the body is
// a zgcp2 heap whose root record sits at body offset 0. The server (ruvid)
// and its clients (the device daemon's routing client, ruvictl) link this
// same codec, so both ends agree on every byte.
//
// Readers decode outside input. A record or list whose stored count runs past
// the received body is refused (3 INVALIDPARAMETER, from the heap getters);
// slots that a shorter record lacks read as 0, list counts are lowered to the
// receiving device's limits, and nothing is sized by a count from the wire.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal_error.h"
#include "hal_log.h"
#include "hal_time.h"
#include "ruvi_device.h"
#include "zgcp2_message.h"

// The zgcp2 head's opcode. Component opcodes are 0x0110 + 0x10 × type.
typedef uint16_t ruvip_opcode_t;

enum : ruvip_opcode_t {
    RUVIP_OPCODE_NULL = 0x0000,  // keep-alive
    RUVIP_OPCODE_CONNECT = 0x0001,
    RUVIP_OPCODE_DISCONNECT = 0x0002,
    RUVIP_OPCODE_BASE = 0x0110,
    RUVIP_OPCODE_PTP = 0x0120,
    RUVIP_OPCODE_DHCP = 0x0130,
    RUVIP_OPCODE_DNS = 0x0140,
    RUVIP_OPCODE_IGMP = 0x0150,
    RUVIP_OPCODE_CARP = 0x0160,
    RUVIP_OPCODE_UTILS = 0x0170,
    RUVIP_OPCODE_STATS = 0x0180,
    RUVIP_OPCODE_RESET = 0x0200,
    RUVIP_OPCODE_YIELD = 0x0260,
    RUVIP_OPCODE_COPY_SERVER_CONFIG = 0x0300,
    RUVIP_OPCODE_MOVE_SERVER_CONFIG = 0x0301,
};

constexpr ruvip_opcode_t RUVIP_OPCODE_COMPONENT_BASE = RUVIP_OPCODE_BASE;
constexpr ruvip_opcode_t RUVIP_OPCODE_COMPONENT_STEP = 0x0010;

// The zgcp2 head's status: the zgcp2 statuses and these four error statuses.
typedef uint16_t ruvip_status_t;

enum : ruvip_status_t {
    RUVIP_STATUS_SYSTEM = 256,
    RUVIP_STATUS_INVALIDDATA = 257,
    RUVIP_STATUS_INVALIDSTATE = 258,
    RUVIP_STATUS_POLICY = 259,
};

// Shared by the server and the clients.
constexpr hal_utime RUVIP_DEFAULT_KEEPALIVE_TIMEOUT = {10, 0};
constexpr hal_utime RUVIP_DEFAULT_KEEPALIVE_INTERVAL = {3, 0};
constexpr hal_utime RUVIP_DEFAULT_CONNECT_TIMEOUT = {2, 0};
constexpr hal_utime RUVIP_DEFAULT_RECONNECT_INTERVAL = {3, 0};

// Every function returns a hal_error: 3 INVALIDPARAMETER for NULL required
// arguments; writers also the heap writers' errors (31 MSGSIZE when the body
// is full, after which the message is incomplete and must not be sent);
// readers the heap readers' errors (3 for an item outside the body or at an
// odd offset, 4 INVALIDDATA for a socket address of an unknown family).
// Writers put the root record first, so they expect a freshly initialised
// message and refuse one whose body is not empty with 5 INVALIDSTATE.

// --- Connect ------------------------------------------------------------------

// A request with opcode Connect, the given head version field and no body.
hal_error ruvip_write_connect_request(zgcp2_message* message, uint16_t version);
// The request has no body to decode.
hal_error ruvip_read_connect_request(const zgcp2_message* message);
// The response to the request (seqnum and opcode from it; version 0 copies
// the request's) carrying the limits body.
hal_error ruvip_write_connect_response(zgcp2_message* message, const zgcp2_message* request, uint16_t version,
                                       const ruvi_limits* limits);
// Decodes the limits body; fields the body lacks read as 0 (version 0.0.0).
// The limits size the receiver's list storage, so limits whose address pool
// would not fit a 32-bit byte count are refused with 4 INVALIDDATA and the
// record is left zeroed.
hal_error ruvip_read_connect_response(const zgcp2_message* message, ruvi_limits* limits);

// --- Components ------------------------------------------------------------

// Appends the body of the data's component: its masks and every value of its
// record; only the PTP device list and the DNS texts and subdomain list are
// left out when their field bits are clear. 4 INVALIDDATA for a type above 7.
hal_error ruvip_write_component_data(zgcp2_message* message, const ruvi_component_data* data);
// Decodes a body into the data's masks and record. The data's type and
// record are set beforehand (ruvi_component_data_init_device); the record is
// cleared first with the limits of the device that holds it, and list counts
// are lowered to them. 4 INVALIDDATA for a type above 7.
hal_error ruvip_read_component_data(const zgcp2_message* message, const ruvi_limits* limits,
                                    ruvi_component_data* data);

// --- Server configuration files -------------------------------------------

// The body of COPY_SERVER_CONFIG and MOVE_SERVER_CONFIG. A NULL or empty name
// is sent as absent.
hal_error ruvip_write_server_config(zgcp2_message* message, const char* source, const char* destination);
// Fills only the buffers given. *size in: the buffer's capacity (at least 1);
// out: the length of the text put there, which is the name cut to capacity - 1
// characters, or an empty text and 0 for an absent name.
hal_error ruvip_read_server_config(const zgcp2_message* message, char* source, uint32_t* source_size,
                                   char* destination, uint32_t* destination_size);

// --- Numbers and texts ------------------------------------------------------

// RUVI_COMPONENT_TYPE_UNKNOWN (8) for an opcode that names no component.
ruvi_component_type_t ruvip_component_from_opcode(uint16_t opcode);
// 0 for a type above 7.
ruvip_opcode_t ruvip_component_to_opcode(ruvi_component_type_t type);
// 0 gives 1 (a plain response), 4, 5 and 14 their own statuses, any other
// error RUVIP_STATUS_SYSTEM.
ruvip_status_t ruvip_status_from_error(hal_error error);
// The four ruvip statuses back to 4, 5, 14 and 2; any other status above 255
// gives 2 SYSTEM, the rest go through zgcp2_status_to_error.
hal_error ruvip_status_to_error(ruvip_status_t status);
// The ruvip texts; other values through the zgcp2 texts.
const char* ruvip_opcode_to_string(uint16_t opcode);
const char* ruvip_status_to_string(uint16_t status);

// --- Logging ----------------------------------------------------------------

// A debug dump: the head on one line, then the decoded body of a component,
// Connect response or server-config request at indent + 2 ("INVALID
// PAYLOAD!" when it does not decode). Component bodies are decoded into the
// scratch device's record of that component, which is overwritten; a NULL
// scratch device gives 3 for a component message after the head line.
hal_error ruvip_log_message(hal_logger* log, hal_loglevel level, const zgcp2_message* message, int indent,
                            ruvi_device* scratch);
