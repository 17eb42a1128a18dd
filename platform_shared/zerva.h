// Identifiers, names and texts of the Zerva audio-networking technology, and
// the socket set that libraries fill for callers running their own select().
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/select.h>

#include "hal_error.h"

constexpr size_t ZERVA_DEVICE_ID_LENGTH = 8;
// Buffer sizes of the texts, terminator included.
constexpr size_t ZERVA_DEVICE_ID_STRING_SIZE = 17;
constexpr size_t ZERVA_INSTANCE_ID_STRING_SIZE = 23;
// A device name has at most 32 characters and needs a buffer of 33 bytes.
constexpr size_t ZERVA_DEVICE_NAME_LENGTH_MAX = 32;
constexpr size_t ZERVA_DEVICE_NAME_SIZE = ZERVA_DEVICE_NAME_LENGTH_MAX + 1;

struct zerva_device_id {
    uint8_t data[ZERVA_DEVICE_ID_LENGTH];
};

// Identifies a datagram client or server and a client of the
// control-and-monitoring service. The process id is in host byte order in
// memory; wire codecs convert it field by field.
struct zerva_instance_id {
    zerva_device_id device_id;
    uint16_t process_id;
};

static_assert(sizeof(zerva_device_id) == 8, "a device id is 8 raw bytes");
static_assert(sizeof(zerva_instance_id) == 10, "an instance id is 10 bytes without padding");

typedef uint32_t zerva_client_state_t;
enum : zerva_client_state_t {
    ZERVA_CLIENT_STATE_NONE = 0,
    ZERVA_CLIENT_STATE_DISCONNECTED = 1,
    ZERVA_CLIENT_STATE_RESOLVING = 2,
    ZERVA_CLIENT_STATE_CONNECTING = 3,
    ZERVA_CLIENT_STATE_CONNECTED = 4,
    ZERVA_CLIENT_STATE_DISCONNECTING = 5,
    ZERVA_CLIENT_STATE_ERROR = 6,
};

// Receive-status codes of the audio network.
enum : uint16_t {
    ZERVA_RXSTATUS_NONE = 0,
    ZERVA_RXSTATUS_UNRESOLVED = 1,
    ZERVA_RXSTATUS_RESOLVED = 2,
    ZERVA_RXSTATUS_RESOLVE_FAIL = 3,
    ZERVA_RXSTATUS_SUBSCRIBE_SELF = 4,
    ZERVA_RXSTATUS_IDLE = 7,
    ZERVA_RXSTATUS_IN_PROGRESS = 8,
    ZERVA_RXSTATUS_DYNAMIC = 9,
    ZERVA_RXSTATUS_STATIC = 10,
    ZERVA_RXSTATUS_MANUAL = 14,
    ZERVA_RXSTATUS_NO_CONNECTION = 15,
    ZERVA_RXSTATUS_CHANNEL_FORMAT = 16,
    ZERVA_RXSTATUS_BUNDLE_FORMAT = 17,
    ZERVA_RXSTATUS_NO_RX = 18,
    ZERVA_RXSTATUS_RX_FAIL = 19,
    ZERVA_RXSTATUS_NO_TX = 20,
    ZERVA_RXSTATUS_TX_FAIL = 21,
    ZERVA_RXSTATUS_QOS_FAIL_RX = 22,
    ZERVA_RXSTATUS_QOS_FAIL_TX = 23,
    ZERVA_RXSTATUS_TX_REJECTED_ADDR = 24,
    ZERVA_RXSTATUS_INVALID_MSG = 25,
    ZERVA_RXSTATUS_CHANNEL_LATENCY = 26,
    ZERVA_RXSTATUS_CLOCK_DOMAIN = 27,
    ZERVA_RXSTATUS_UNSUPPORTED = 28,
    ZERVA_RXSTATUS_RX_LINK_DOWN = 29,
    ZERVA_RXSTATUS_TX_LINK_DOWN = 30,
    ZERVA_RXSTATUS_TEMPLATE_MISMATCH_DEVICE = 64,
    ZERVA_RXSTATUS_TEMPLATE_MISMATCH_FORMAT = 65,
    ZERVA_RXSTATUS_TEMPLATE_MISSING_CHANNEL = 66,
    ZERVA_RXSTATUS_TEMPLATE_MISMATCH_CONFIG = 67,
    ZERVA_RXSTATUS_TEMPLATE_FULL = 68,
    ZERVA_RXSTATUS_SYSTEM_FAIL = 255,
};

// Sockets a library wants watched, for callers that run their own select().
struct zerva_sockets {
    uint32_t max_fd_plus_one;
    fd_set read_fds;
    fd_set write_fds;
};

enum : uint32_t {
    ZERVA_SOCKETS_READ = 0,
    ZERVA_SOCKETS_WRITE = 1,
};

inline hal_error zerva_sockets_clear(zerva_sockets* sockets)
{
    if (sockets == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    sockets->max_fd_plus_one = 0;
    FD_ZERO(&sockets->read_fds);
    FD_ZERO(&sockets->write_fds);
    return HAL_ERROR_SUCCESS;
}

// An fd_set holds descriptors below FD_SETSIZE only; anything else would be
// written outside the set, so it is refused with 3 INVALIDPARAMETER.
inline hal_error zerva_sockets_add_read(zerva_sockets* sockets, int fd)
{
    if (sockets == nullptr || fd < 0 || fd >= FD_SETSIZE) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    FD_SET(fd, &sockets->read_fds);
    if (sockets->max_fd_plus_one < static_cast<uint32_t>(fd) + 1) {
        sockets->max_fd_plus_one = static_cast<uint32_t>(fd) + 1;
    }
    return HAL_ERROR_SUCCESS;
}

inline hal_error zerva_sockets_add_write(zerva_sockets* sockets, int fd)
{
    if (sockets == nullptr || fd < 0 || fd >= FD_SETSIZE) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    FD_SET(fd, &sockets->write_fds);
    if (sockets->max_fd_plus_one < static_cast<uint32_t>(fd) + 1) {
        sockets->max_fd_plus_one = static_cast<uint32_t>(fd) + 1;
    }
    return HAL_ERROR_SUCCESS;
}

// Lists the descriptors of the read (ZERVA_SOCKETS_READ) or write
// (ZERVA_SOCKETS_WRITE) set in increasing order. *count is in: the capacity of
// descriptors (which may be NULL with capacity 0); out: how many the set holds,
// which may exceed the capacity (only the first capacity are stored).
// NULL sockets or count: 3 and nothing changes. Another kind: *count = 0 and 3.
hal_error zerva_sockets_list_sockets(const zerva_sockets* sockets, uint32_t kind, uint32_t* count, int* descriptors);

// 16 lower-case hexadecimal digits into a buffer of ZERVA_DEVICE_ID_STRING_SIZE.
// Returns buffer (an empty text for a NULL id; nothing written to a NULL buffer).
char* zerva_device_id_to_string(const zerva_device_id* id, char* buffer);
// The device id's 16 digits, ':' and the process id in decimal, into a buffer of
// ZERVA_INSTANCE_ID_STRING_SIZE. Returns buffer, as above for NULL arguments.
char* zerva_instance_id_to_string(const zerva_instance_id* id, char* buffer);

// The EUI-64 built from a 48-bit MAC (bytes 0-2, ff, fe, bytes 3-5) as device
// id, with the given instance number as process id.
hal_error zerva_instance_id_init_from_eui48(zerva_instance_id* id, const uint8_t mac[6], uint16_t instance);

// Copies a device name into a destination of at least ZERVA_DEVICE_NAME_SIZE
// bytes. NULL destination: 3. NULL name: empty destination and 0. A name holding
// '.', '=' or '@': 4 INVALIDDATA and an empty destination. A name longer than 32
// characters: its first 32 and 8 TRUNCATED.
hal_error zerva_name_copy(char* destination, const char* name);

// "NONE" ... "ERROR"; "?" for any other value.
const char* zerva_client_state_to_string(zerva_client_state_t state);
// The text of a receive-status code; "?" for an unknown code.
const char* zerva_rxstatus_to_string(uint32_t code);
