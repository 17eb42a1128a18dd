// Local IPC with the control-and-monitoring service: UDP datagrams on the
// loopback interface, a 10-byte head followed by a body that depends on the
// opcode, the status and the protocol version.
//
// Every field is in host byte order (the service runs on the same machine) and
// is written and read one by one at a named offset; nothing is cast onto a
// datagram. The codec has no state: writers fill a caller's buffer of
// VODUZO_IPC_MESSAGE_MAX bytes, readers take a datagram that passed
// voduzo_ipc_validate and never read past the size its head gives.
//
// Writers and readers exist for both sides, so that the client and anything
// playing the service (a test double, a diagnostic tool) share one codec.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal_error.h"
#include "hal_log.h"
#include "hal_time.h"
#include "voduzo_addresses.h"
#include "voduzo_message.h"
#include "voduzo_networks.h"
#include "voduzo_tables.h"
#include "zerva.h"

struct voduzo_client_subscription;

// ---- head ----

constexpr size_t VODUZO_IPC_MESSAGE_MAX = 1524;
constexpr size_t VODUZO_IPC_HEAD_SIZE = 10;
constexpr size_t VODUZO_IPC_OFFSET_VERSION = 0;
constexpr size_t VODUZO_IPC_OFFSET_SIZE = 2;
constexpr size_t VODUZO_IPC_OFFSET_SEQNUM = 4;
constexpr size_t VODUZO_IPC_OFFSET_OPCODE = 6;
constexpr size_t VODUZO_IPC_OFFSET_STATUS = 8;
constexpr size_t VODUZO_IPC_OFFSET_BODY = 10;

// Bodies change at 0x1100 and (Connect response, Networks Changed) at 0x1200;
// any version whose high nibble is 1 is understood.
constexpr uint16_t VODUZO_IPC_VERSION_1_0 = 0x1000;
constexpr uint16_t VODUZO_IPC_VERSION_1_1 = 0x1100;
constexpr uint16_t VODUZO_IPC_VERSION_1_2 = 0x1200;
constexpr uint16_t VODUZO_IPC_VERSION_DEFAULT = VODUZO_IPC_VERSION_1_2;
constexpr uint16_t VODUZO_IPC_VERSION_MAJOR_MASK = 0xF000;
constexpr uint16_t VODUZO_IPC_VERSION_MAJOR = 0x1000;

// Fixed text fields, terminator included.
constexpr size_t VODUZO_IPC_NAME_SIZE = 32;
constexpr size_t VODUZO_IPC_DNS_DOMAIN_NAME_SIZE = 256;

typedef uint16_t voduzo_ipc_status;
enum : voduzo_ipc_status {
    VODUZO_IPC_STATUS_REQUEST = 0,
    VODUZO_IPC_STATUS_RESPONSE = 1,
    VODUZO_IPC_STATUS_EVENT = 2,
    // A response carries one of these instead of 1; it has no body then.
    VODUZO_IPC_STATUS_INVALID_VERSION = 3,
    VODUZO_IPC_STATUS_INVALID_SIZE = 4,
    VODUZO_IPC_STATUS_INVALID_OPCODE = 5,
    VODUZO_IPC_STATUS_INVALID_STATUS = 6,
    VODUZO_IPC_STATUS_INVALID_DATA = 7,
    VODUZO_IPC_STATUS_INTERNAL_ERROR = 8,
    VODUZO_IPC_STATUS_NOT_SUPPORTED = 9,
    VODUZO_IPC_STATUS_TIMEOUT = 10,
    VODUZO_IPC_STATUS_INVALID_STATE = 11,
};

typedef uint16_t voduzo_ipc_opcode;
enum : voduzo_ipc_opcode {
    VODUZO_IPC_OPCODE_NULL = 0x0000,
    VODUZO_IPC_OPCODE_CONNECT = 0x0100,
    VODUZO_IPC_OPCODE_DISCONNECT = 0x0101,
    VODUZO_IPC_OPCODE_SET_ZERVA_DEVICE_NAME = 0x0200,
    VODUZO_IPC_OPCODE_SET_REMOTE_CONTROL_ALLOWED = 0x0210,
    VODUZO_IPC_OPCODE_REGISTER = 0x0300,
    VODUZO_IPC_OPCODE_DEREGISTER = 0x0301,
    VODUZO_IPC_OPCODE_SUBSCRIBE = 0x0310,
    VODUZO_IPC_OPCODE_UNSUBSCRIBE = 0x0311,
    VODUZO_IPC_OPCODE_ENABLE_TX_METERING = 0x0320,
    VODUZO_IPC_OPCODE_DISABLE_TX_METERING = 0x0321,
    VODUZO_IPC_OPCODE_SEND_MESSAGE = 0x0400,
    VODUZO_IPC_OPCODE_NETWORKS_CHANGED = 0x0500,
    VODUZO_IPC_OPCODE_ZERVA_DEVICE_NAME_CHANGED = 0x0501,
    VODUZO_IPC_OPCODE_DNS_DOMAIN_NAME_CHANGED = 0x0502,
    VODUZO_IPC_OPCODE_CHANNEL_MESSAGE = 0x0510,
    VODUZO_IPC_OPCODE_NAMED_CHANNEL_MESSAGE = 0x0511,
    VODUZO_IPC_OPCODE_LEGACY_METERING_ADDRESSES = 0x0520,
    VODUZO_IPC_OPCODE_SUBSCRIPTIONS_CHANGED = 0x0521,
};

// {id, text} rows ended by a NULL text.
extern const voduzo_uint16_map VODUZO_IPC_STATUS_MAP[];
extern const voduzo_uint16_map VODUZO_IPC_OPCODE_MAP[];

// ---- body layouts (offsets from the start of the datagram) ----

// Connect request: the client's name from the body, NUL-terminated.
constexpr size_t VODUZO_IPC_CONNECT_OFFSET_NAME = 10;

// Connect response below 0x1200.
constexpr size_t VODUZO_IPC_CONNECT_1_0_OFFSET_UNUSED = 10;
constexpr size_t VODUZO_IPC_CONNECT_1_0_OFFSET_DEVICE_NAME = 12;
constexpr size_t VODUZO_IPC_CONNECT_1_0_OFFSET_DEVICE_ID = 44;
constexpr size_t VODUZO_IPC_CONNECT_1_0_OFFSET_PROCESS_ID = 52;
constexpr size_t VODUZO_IPC_CONNECT_1_0_OFFSET_NETWORK_COUNT = 54;
constexpr size_t VODUZO_IPC_CONNECT_1_0_OFFSET_NETWORKS = 56;
// Connect response from 0x1200.
constexpr size_t VODUZO_IPC_CONNECT_1_2_OFFSET_FLAGS = 10;
constexpr size_t VODUZO_IPC_CONNECT_1_2_OFFSET_DEVICE_NAME = 12;
constexpr size_t VODUZO_IPC_CONNECT_1_2_OFFSET_DNS_DOMAIN_NAME = 44;
constexpr size_t VODUZO_IPC_CONNECT_1_2_OFFSET_DEVICE_ID = 300;
constexpr size_t VODUZO_IPC_CONNECT_1_2_OFFSET_PROCESS_ID = 308;
constexpr size_t VODUZO_IPC_CONNECT_1_2_OFFSET_NETWORK_COUNT = 310;
constexpr size_t VODUZO_IPC_CONNECT_1_2_OFFSET_RECORD_SIZE = 312;
constexpr size_t VODUZO_IPC_CONNECT_1_2_OFFSET_RECORDS_OFFSET = 314;
constexpr size_t VODUZO_IPC_CONNECT_1_2_OFFSET_NETWORKS = 316;

// Network record "1_0_0".
constexpr size_t VODUZO_IPC_NETWORK_1_0_0_SIZE = 88;
constexpr size_t VODUZO_IPC_NETWORK_1_0_0_OFFSET_NAME = 0;
constexpr size_t VODUZO_IPC_NETWORK_1_0_0_OFFSET_INTERFACE_INDEX = 64;
constexpr size_t VODUZO_IPC_NETWORK_1_0_0_OFFSET_MAC = 68;
constexpr size_t VODUZO_IPC_NETWORK_1_0_0_OFFSET_LINK_UP = 74;
constexpr size_t VODUZO_IPC_NETWORK_1_0_0_OFFSET_LINK_SPEED = 76;
constexpr size_t VODUZO_IPC_NETWORK_1_0_0_OFFSET_ADDRESS = 80;
constexpr size_t VODUZO_IPC_NETWORK_1_0_0_OFFSET_NETMASK = 84;
// Network record "1_2_0".
constexpr size_t VODUZO_IPC_NETWORK_1_2_0_SIZE = 36;
constexpr size_t VODUZO_IPC_NETWORK_1_2_0_OFFSET_INTERFACE_INDEX = 0;
constexpr size_t VODUZO_IPC_NETWORK_1_2_0_OFFSET_FLAGS = 4;
constexpr size_t VODUZO_IPC_NETWORK_1_2_0_OFFSET_LINK_UP = 8;
constexpr size_t VODUZO_IPC_NETWORK_1_2_0_OFFSET_MAC = 10;
constexpr size_t VODUZO_IPC_NETWORK_1_2_0_OFFSET_LINK_SPEED = 16;
constexpr size_t VODUZO_IPC_NETWORK_1_2_0_OFFSET_ADDRESS = 20;
constexpr size_t VODUZO_IPC_NETWORK_1_2_0_OFFSET_NETMASK = 24;
constexpr size_t VODUZO_IPC_NETWORK_1_2_0_OFFSET_GATEWAY = 28;
constexpr size_t VODUZO_IPC_NETWORK_1_2_0_OFFSET_DNS_SERVER = 32;

// Set Zerva Device Name (request and response) and Zerva Device Name Changed.
constexpr size_t VODUZO_IPC_DEVICE_NAME_OFFSET = 10;
constexpr size_t VODUZO_IPC_DEVICE_NAME_MESSAGE_SIZE = 42;
// SET_REMOTE_CONTROL_ALLOWED (request and response).
constexpr size_t VODUZO_IPC_REMOTE_CONTROL_OFFSET_ALLOWED = 10;
constexpr size_t VODUZO_IPC_REMOTE_CONTROL_MESSAGE_SIZE = 12;
// DNS_DOMAIN_NAME_CHANGED.
constexpr size_t VODUZO_IPC_DNS_DOMAIN_NAME_OFFSET = 10;
constexpr size_t VODUZO_IPC_DNS_DOMAIN_NAME_MESSAGE_SIZE = 266;

// Register and Deregister requests (the port from 0x1100).
constexpr size_t VODUZO_IPC_REGISTER_OFFSET_CHANNEL_TYPE = 10;
constexpr size_t VODUZO_IPC_REGISTER_OFFSET_DIRECTION = 12;
constexpr size_t VODUZO_IPC_REGISTER_OFFSET_PORT = 14;
constexpr size_t VODUZO_IPC_REGISTER_1_0_SIZE = 14;
constexpr size_t VODUZO_IPC_REGISTER_1_1_SIZE = 16;

// Subscribe and Unsubscribe requests: below 0x1100 the name follows the
// channel type, from 0x1100 a port sits between them.
constexpr size_t VODUZO_IPC_SUBSCRIBE_OFFSET_CHANNEL_TYPE = 10;
constexpr size_t VODUZO_IPC_SUBSCRIBE_1_0_OFFSET_NAME = 12;
constexpr size_t VODUZO_IPC_SUBSCRIBE_1_1_OFFSET_PORT = 12;
constexpr size_t VODUZO_IPC_SUBSCRIBE_1_1_OFFSET_NAME = 14;

// Send Message request.
constexpr size_t VODUZO_IPC_SEND_OFFSET_CHANNEL_TYPE = 10;
constexpr size_t VODUZO_IPC_SEND_CONTROL_OFFSET_TIMEOUT_SECONDS = 12;
constexpr size_t VODUZO_IPC_SEND_CONTROL_OFFSET_TIMEOUT_MICROSECONDS = 16;
constexpr size_t VODUZO_IPC_SEND_CONTROL_OFFSET_TARGET_NAME = 20;
constexpr size_t VODUZO_IPC_SEND_CONTROL_OFFSET_MESSAGE = 52;
constexpr size_t VODUZO_IPC_SEND_MONITORING_OFFSET_MESSAGE = 12;

// Networks Changed.
constexpr size_t VODUZO_IPC_NETWORKS_OFFSET_COUNT = 10;
constexpr size_t VODUZO_IPC_NETWORKS_1_0_OFFSET_RECORDS = 12;
constexpr size_t VODUZO_IPC_NETWORKS_1_2_OFFSET_RECORD_SIZE = 12;
constexpr size_t VODUZO_IPC_NETWORKS_1_2_OFFSET_RECORDS_OFFSET = 14;
constexpr size_t VODUZO_IPC_NETWORKS_1_2_OFFSET_RECORDS = 16;

// Channel Message and Named Channel Message events.
constexpr size_t VODUZO_IPC_CHANNEL_OFFSET_CHANNEL_TYPE = 10;
constexpr size_t VODUZO_IPC_CHANNEL_OFFSET_DIRECTION = 12;
constexpr size_t VODUZO_IPC_CHANNEL_OFFSET_UNUSED = 14;
constexpr size_t VODUZO_IPC_CHANNEL_OFFSET_MESSAGE = 16;
constexpr size_t VODUZO_IPC_NAMED_CHANNEL_OFFSET_SOURCE_NAME = 16;
constexpr size_t VODUZO_IPC_NAMED_CHANNEL_OFFSET_MESSAGE = 48;

// Subscription records (Subscriptions Changed, Subscribe response).
constexpr size_t VODUZO_IPC_SUBSCRIPTIONS_OFFSET_COUNT = 10;
constexpr size_t VODUZO_IPC_SUBSCRIPTIONS_1_0_OFFSET_RECORDS = 12;
constexpr size_t VODUZO_IPC_SUBSCRIPTIONS_1_1_OFFSET_DIRECTION = 12;
constexpr size_t VODUZO_IPC_SUBSCRIPTIONS_1_1_OFFSET_UNUSED = 14;
constexpr size_t VODUZO_IPC_SUBSCRIPTIONS_1_1_OFFSET_RECORDS = 16;
constexpr size_t VODUZO_IPC_SUBSCRIPTION_1_0_SIZE = 48;
constexpr size_t VODUZO_IPC_SUBSCRIPTION_1_1_SIZE = 72;
constexpr size_t VODUZO_IPC_SUBSCRIPTION_OFFSET_FLAGS = 0;
constexpr size_t VODUZO_IPC_SUBSCRIPTION_OFFSET_CHANNEL_TYPE = 2;
constexpr size_t VODUZO_IPC_SUBSCRIPTION_OFFSET_DEVICE_NAME = 4;
constexpr size_t VODUZO_IPC_SUBSCRIPTION_OFFSET_INSTANCE_ID = 36;
constexpr size_t VODUZO_IPC_SUBSCRIPTION_OFFSET_RXSTATUS = 46;
constexpr size_t VODUZO_IPC_SUBSCRIPTION_OFFSET_PORT = 48;
constexpr size_t VODUZO_IPC_SUBSCRIPTION_OFFSET_UNUSED = 50;
constexpr size_t VODUZO_IPC_SUBSCRIPTION_OFFSET_ADDRESSES = 52;
constexpr uint16_t VODUZO_IPC_SUBSCRIPTION_FLAG_INSTANCE_ID = 0x0001;
constexpr uint16_t VODUZO_IPC_SUBSCRIPTION_FLAG_ADDRESSES = 0x0002;

// Legacy Metering Addresses.
constexpr size_t VODUZO_IPC_LEGACY_OFFSET_CHANNEL_TYPE = 10;
constexpr size_t VODUZO_IPC_LEGACY_OFFSET_DIRECTION = 12;
constexpr size_t VODUZO_IPC_LEGACY_OFFSET_SUBSCRIPTION_COUNT = 14;
constexpr size_t VODUZO_IPC_LEGACY_OFFSET_ADDRESS_COUNT = 16;
constexpr size_t VODUZO_IPC_LEGACY_OFFSET_UNUSED = 18;
constexpr size_t VODUZO_IPC_LEGACY_OFFSET_SUBSCRIPTIONS = 20;
constexpr size_t VODUZO_IPC_LEGACY_SUBSCRIPTION_SIZE = 16;
constexpr size_t VODUZO_IPC_LEGACY_SUBSCRIPTION_OFFSET_INSTANCE_ID = 0;
constexpr size_t VODUZO_IPC_LEGACY_SUBSCRIPTION_OFFSET_ADDRESS_COUNT = 10;
constexpr size_t VODUZO_IPC_LEGACY_SUBSCRIPTION_OFFSET_ADDRESSES_OFFSET = 12;
constexpr size_t VODUZO_IPC_LEGACY_SUBSCRIPTION_OFFSET_UNUSED = 14;
constexpr size_t VODUZO_IPC_LEGACY_ADDRESS_SIZE = 8;
constexpr size_t VODUZO_IPC_LEGACY_ADDRESS_OFFSET_ADDRESS = 0;
constexpr size_t VODUZO_IPC_LEGACY_ADDRESS_OFFSET_PORT = 4;
constexpr size_t VODUZO_IPC_LEGACY_ADDRESS_OFFSET_UNUSED = 6;

// The zerva_instance_id as records carry it: the 8 device-id bytes, then the
// process id.
constexpr size_t VODUZO_IPC_INSTANCE_ID_SIZE = 10;

// ---- head accessors (msg NULL: 0 or 3) ----

uint16_t voduzo_ipc_get_version(const uint8_t* msg);
uint16_t voduzo_ipc_get_size(const uint8_t* msg);
uint16_t voduzo_ipc_get_seqnum(const uint8_t* msg);
uint16_t voduzo_ipc_get_opcode(const uint8_t* msg);
uint16_t voduzo_ipc_get_status(const uint8_t* msg);
hal_error voduzo_ipc_set_size(uint8_t* msg, uint16_t size);
hal_error voduzo_ipc_set_status(uint8_t* msg, uint16_t status);

// ---- head initialisers ----

// {version, size 10, seqnum, opcode, status 0}.
hal_error voduzo_ipc_init_request(uint8_t* msg, uint16_t version, uint16_t seqnum, uint16_t opcode);
// The request's version (at most 0x1200), sequence number and opcode; size 10;
// status 1.
hal_error voduzo_ipc_init_response(uint8_t* response, const uint8_t* request);
// Version at most 0x1200, size 10, status 2.
hal_error voduzo_ipc_init_event(uint8_t* msg, uint16_t version, uint16_t seqnum, uint16_t opcode);

// ---- writers: client side ----
// Each writes the head and the body and sets the size. Names longer than
// their field are cut to the field's size - 1 characters; NULL writes an
// empty name. msg must hold VODUZO_IPC_MESSAGE_MAX bytes. 3 for a NULL msg.

hal_error voduzo_ipc_write_connect_request(uint8_t* msg, uint16_t version, uint16_t seqnum, const char* name);
hal_error voduzo_ipc_write_disconnect(uint8_t* msg, uint16_t version, uint16_t seqnum);
hal_error voduzo_ipc_write_set_zerva_device_name_request(uint8_t* msg, uint16_t version, uint16_t seqnum,
                                                         const char* name);
hal_error voduzo_ipc_write_set_remote_control_allowed(uint8_t* msg, uint16_t version, uint16_t seqnum,
                                                      uint16_t allowed);
// Register (is_register non-zero) or Deregister; the port travels from 0x1100.
hal_error voduzo_ipc_write_register_messages_request(uint8_t* msg, uint16_t version, uint16_t seqnum, int is_register,
                                                     uint16_t channel_type, uint16_t direction, uint16_t port);
// Subscribe and Unsubscribe. The size field counts the name offset from the
// start of the datagram on top of the head (23 + length below 0x1100, 25 +
// length from 0x1100), and the bytes after the name's NUL up to it are zero:
// the service expects exactly this.
hal_error voduzo_ipc_write_subscribe_request_helper(uint8_t* msg, uint16_t version, uint16_t seqnum, uint16_t opcode,
                                                    uint16_t channel_type, const char* name, uint16_t port);
hal_error voduzo_ipc_write_subscribe_request(uint8_t* msg, uint16_t version, uint16_t seqnum, uint16_t channel_type,
                                             const char* name, uint16_t port);
hal_error voduzo_ipc_write_unsubscribe_request(uint8_t* msg, uint16_t version, uint16_t seqnum, uint16_t channel_type,
                                               const char* name, uint16_t port);
// 0x0320 when enabled is non-zero, 0x0321 otherwise.
hal_error voduzo_ipc_write_set_tx_metering_enabled_request(uint8_t* msg, uint16_t version, uint16_t seqnum,
                                                           int enabled);
// Channel type 0 (control) carries the timeout (zero without one) and the
// target device name (empty: the local device) before the message; other
// channel types carry the message alone. The embedded head's sequence number
// and source are zero. 3 INVALIDPARAMETER, size untouched, for a body above
// 1448 bytes or a missing vendor id.
hal_error voduzo_ipc_write_send_message(uint8_t* msg, uint16_t version, uint16_t seqnum, uint16_t channel_type,
                                        const hal_utime* timeout, const char* target_name, uint16_t message_class,
                                        const uint8_t* vendor, const void* body, uint16_t body_size);

// ---- writers: service side ----

// Below 0x1200 the flags and the DNS domain name are not carried. At most two
// networks are written.
hal_error voduzo_ipc_write_connect_response(uint8_t* response, const uint8_t* request, uint16_t flags,
                                            const char* device_name, const char* dns_domain_name,
                                            const zerva_instance_id* id, const voduzo_networks* networks);
hal_error voduzo_ipc_write_networks_changed(uint8_t* msg, uint16_t version, uint16_t seqnum,
                                            const voduzo_networks* networks);
// Echoes the request's registration fields behind a response head (14 or 16
// bytes). The validator accepts only a bare head as a Register response, so a
// client of this library refuses this form.
hal_error voduzo_ipc_write_register_messages_response(uint8_t* response, const uint8_t* request);
// A bare head for a NULL entry, else one rx record.
hal_error voduzo_ipc_write_subscribe_response(uint8_t* response, const uint8_t* request,
                                              const voduzo_client_subscription* entry);
// Head, count, direction (from 0x1100) and one record per entry; a NULL entry
// is written as a zero record.
hal_error voduzo_ipc_write_subscriptions_changed(uint8_t* msg, uint16_t version, uint16_t seqnum, uint16_t direction,
                                                 uint16_t count, const voduzo_client_subscription* const* entries);
// Record index in the layout of msg's version; the count and size are the
// caller's.
hal_error voduzo_ipc_write_subscription(uint8_t* msg, uint16_t index, const voduzo_client_subscription* entry);
hal_error voduzo_ipc_legacy_write_subscription_addresses(uint8_t* msg, uint16_t channel_type, uint16_t direction,
                                                         uint16_t count, const voduzo_subscription_info* const* infos);
// An event head and the body for channel type 1 (metering).
hal_error voduzo_ipc_legacy_write_metering_addresses(uint8_t* msg, uint16_t version, uint16_t seqnum,
                                                     uint16_t direction, uint16_t count,
                                                     const voduzo_subscription_info* const* infos);
// A record at the given address (88 or 36 bytes).
hal_error voduzo_ipc_write_network_1_0_0(uint8_t* record, const voduzo_network* network);
hal_error voduzo_ipc_write_network_1_2_0(uint8_t* record, const voduzo_network* network);
// The response to Set Zerva Device Name, and the event that follows a change.
hal_error voduzo_ipc_write_set_zerva_device_name_response(uint8_t* response, const uint8_t* request, const char* name);
hal_error voduzo_ipc_write_zerva_device_name_changed(uint8_t* msg, uint16_t version, uint16_t seqnum, const char* name);
hal_error voduzo_ipc_write_dns_domain_name_changed(uint8_t* msg, uint16_t version, uint16_t seqnum, const char* domain);
// The voduzo message (head and body, its own size field) behind the event
// head. 3 when the message would not fit a datagram.
hal_error voduzo_ipc_write_channel_message(uint8_t* msg, uint16_t version, uint16_t seqnum, uint16_t channel_type,
                                           uint16_t direction, const voduzo_message_head* message);
hal_error voduzo_ipc_write_named_channel_message(uint8_t* msg, uint16_t version, uint16_t seqnum, uint16_t channel_type,
                                                 uint16_t direction, const char* source_name,
                                                 const voduzo_message_head* message);

// ---- readers ----
// Each takes a datagram that passed voduzo_ipc_validate and reads nothing
// beyond its size field. Names are copied bounded and always terminated.
// 3 for a NULL argument; 4 INVALIDDATA when a field the body points at lies
// outside the datagram.

// Clears networks first and keeps at most two of them. Below 0x1200 flags
// read as 0 and the DNS domain name as empty. Outputs other than msg may be
// NULL when not wanted.
hal_error voduzo_ipc_read_connect_response(const uint8_t* msg, uint16_t* flags, char device_name[VODUZO_IPC_NAME_SIZE],
                                           char dns_domain_name[VODUZO_IPC_DNS_DOMAIN_NAME_SIZE], zerva_instance_id* id,
                                           voduzo_networks* networks);
// The client name of a Connect request.
hal_error voduzo_ipc_read_connect_request(const uint8_t* msg, char name[VODUZO_IPC_NAME_SIZE]);
hal_error voduzo_ipc_read_networks_changed(const uint8_t* msg, voduzo_networks* networks);
// Also reads the Set Zerva Device Name request and response.
hal_error voduzo_ipc_read_zerva_device_name_changed(const uint8_t* msg, char name[VODUZO_IPC_NAME_SIZE]);
hal_error voduzo_ipc_read_dns_domain_name_changed(const uint8_t* msg, char domain[VODUZO_IPC_DNS_DOMAIN_NAME_SIZE]);
hal_error voduzo_ipc_read_set_remote_control_allowed(const uint8_t* msg, uint32_t* allowed);
// Port 0 below 0x1100.
hal_error voduzo_ipc_read_register(const uint8_t* msg, uint16_t* channel_type, uint16_t* direction, uint16_t* port);
// *name points at the name inside msg (the validator has found its NUL); port
// 0 below 0x1100.
hal_error voduzo_ipc_read_subscribe_request(const uint8_t* msg, uint16_t* channel_type, const char** name,
                                            uint16_t* port);
// Direction rx below 0x1100.
hal_error voduzo_ipc_read_subscription_changes(const uint8_t* msg, uint16_t* direction, uint16_t* count);
// Fills entry from record index; 3 for an index at or above the count.
hal_error voduzo_ipc_read_subscription_change(const uint8_t* msg, uint16_t index, voduzo_client_subscription* entry);
// Clears info; 3 for an index at or above the subscription count; 4 when the
// record's addresses lie outside the datagram. At most two addresses.
hal_error voduzo_ipc_legacy_read_subscription_address(const uint8_t* msg, uint16_t index,
                                                      voduzo_subscription_info* info);
// Reads the legacy head fields.
hal_error voduzo_ipc_legacy_read_subscription_addresses(const uint8_t* msg, uint16_t* channel_type, uint16_t* direction,
                                                        uint16_t* subscription_count, uint16_t* address_count);
// A record at the given address; name, and the fields the record lacks, zero.
hal_error voduzo_ipc_read_network_1_0_0(const uint8_t* record, voduzo_network* network);
hal_error voduzo_ipc_read_network_1_2_0(const uint8_t* record, voduzo_network* network);
// *message points at the embedded voduzo message inside msg.
hal_error voduzo_ipc_read_channel_message(const uint8_t* msg, uint16_t* channel_type, uint16_t* direction,
                                          const voduzo_message_head** message);
hal_error voduzo_ipc_read_named_channel_message(const uint8_t* msg, uint16_t* channel_type, uint16_t* direction,
                                                char source_name[VODUZO_IPC_NAME_SIZE],
                                                const voduzo_message_head** message);
// Send Message request: channel type, timeout and target name (zero and empty
// for channel types other than control), and the embedded message. timeout and
// target_name may be NULL.
hal_error voduzo_ipc_read_send_message(const uint8_t* msg, uint16_t* channel_type, hal_utime* timeout,
                                       char target_name[VODUZO_IPC_NAME_SIZE], const voduzo_message_head** message);

// ---- validation and texts ----

// Checks a received datagram of length bytes before anything else reads it:
// 0 when valid, else the IPC status that names the fault. Every size sum is
// computed in 32 bits.
voduzo_ipc_status voduzo_ipc_validate(const uint8_t* msg, uint32_t length);
// True when a NUL occurs within the first 32 bytes.
bool voduzo_ipc_validate_device_name(const char* name);
// Size against the subscription count: 0 or 4.
voduzo_ipc_status voduzo_ipc_validate_subscriptions(const uint8_t* msg);

hal_error voduzo_ipc_status_to_error(uint16_t status);
// 0 gives status; 3 and 4 give 7; 5 gives 11; 9 gives 9; 10 gives 10; any
// other error gives 8.
uint16_t voduzo_ipc_status_from_error(hal_error error, uint16_t status);
// NULL for a value outside the table.
const char* voduzo_ipc_opcode_to_string(uint16_t opcode);
const char* voduzo_ipc_status_to_string(uint16_t status);

// Dumps the head and, for a datagram that validates, its body, one hal_log
// line at a time at level. msg must hold the bytes its size field gives.
hal_error voduzo_ipc_log_message(hal_logger* log, hal_loglevel level, const uint8_t* msg, const char* prefix);
// The subscription records of a Subscribe response or Subscriptions Changed
// event, and the records of a Legacy Metering Addresses event.
hal_error voduzo_ipc_log_subscriptions(hal_logger* log, hal_loglevel level, const uint8_t* msg, const char* prefix);
hal_error voduzo_ipc_log_legacy_subscription_addresses(hal_logger* log, hal_loglevel level, const uint8_t* msg,
                                                       const char* prefix);
