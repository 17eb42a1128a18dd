// voduzo_client: a program's handle on the control-and-monitoring service of
// the audio-networking stack. It opens the local IPC connection, learns the
// device's audio networks, name, DNS domain name and its own instance id,
// sends requests and matches their responses, hands received voduzo messages
// to the callbacks registered per channel type and direction, keeps the
// subscription tables and owns one metering channel on which metering
// messages travel directly between devices.
//
// Single-threaded: it runs inside the environment's event loop or, without
// one, is driven by its caller (voduzo_client_get_sockets and
// voduzo_client_process). It keeps no timers: waiting for an answer, retrying
// and giving up are the caller's business.
#pragma once

#include <cstdint>

#include "hal_env.h"
#include "hal_error.h"
#include "hal_sockaddr.h"
#include "hal_socket.h"
#include "hal_time.h"
#include "voduzo_message.h"
#include "voduzo_networks.h"
#include "voduzo_subscription.h"
#include "zerva.h"

struct voduzo_client;
struct voduzo_client_request_handle;

// The address of an outstanding request's handle: non-zero while it is
// pending; 0 means that no request was issued.
typedef voduzo_client_request_handle* voduzo_client_request_id;

typedef uint32_t voduzo_client_state_t;
enum : voduzo_client_state_t {
    VODUZO_CLIENT_DISCONNECTED = 0,
    VODUZO_CLIENT_CONNECTING = 1,
    VODUZO_CLIENT_CONNECTED = 2,
};

// The service's address unless the client is given another.
constexpr char VODUZO_CLIENT_DEFAULT_HOST[] = "127.0.0.1";
constexpr char VODUZO_CLIENT_DEFAULT_PORT[] = "8900";
constexpr uint32_t VODUZO_CLIENT_DEFAULT_REQUEST_LIMIT = 10;
constexpr uint16_t VODUZO_CLIENT_SUBSCRIPTIONS_SIZE = 16;
// The client's name travels in a 32-byte field.
constexpr size_t VODUZO_CLIENT_NAME_SIZE = 32;
constexpr size_t VODUZO_CLIENT_DNS_DOMAIN_NAME_SIZE = 256;

// Once per request; the handle is already free when it runs.
typedef void (*voduzo_client_response_cb)(voduzo_client* client, voduzo_client_request_id id, hal_error result);
// head and body point into the receive buffer and are valid during the call
// only; body holds size - 24 bytes.
typedef void (*voduzo_client_monitoring_messages_cb)(voduzo_client* client, uint16_t channel_type, uint16_t direction,
                                                     const voduzo_message_head* head, const uint8_t* body);
typedef void (*voduzo_client_control_messages_cb)(voduzo_client* client, const voduzo_message_head* head,
                                                  const uint8_t* body);
typedef void (*voduzo_client_changed_callback)(voduzo_client* client);
typedef void (*voduzo_client_subscriptions_changed_callback)(voduzo_client* client, uint16_t count,
                                                             voduzo_client_subscription** changed);

// ---- creation ----

// voduzo_client_new_extended(env, name, NULL, 0x1200, out).
hal_error voduzo_client_new(hal_env* env, voduzo_client** out, const char* name);
// A disconnected client with its subscription tables and its metering channel
// (bound to a port the system assigns). server NULL: 127.0.0.1 port 8900,
// resolved at the first connect; ipc_version 0: 0x1200. Names longer than 31
// characters are cut. 3 for a NULL env or out, 6 when out of memory, or the
// metering channel's error; on failure nothing is left behind and *out is
// unchanged.
hal_error voduzo_client_new_extended(hal_env* env, const char* name, const hal_sockaddr* server, uint16_t ipc_version,
                                     voduzo_client** out);
// Disconnects, then frees everything. 3 for NULL.
hal_error voduzo_client_delete(voduzo_client* client);

hal_error voduzo_client_set_context(voduzo_client* client, void* context);
void* voduzo_client_context(const voduzo_client* client);
// Changes the limit only before the first connect and only to a non-zero
// value; returns the limit in force (0 for NULL).
uint32_t voduzo_client_set_request_limit(voduzo_client* client, uint32_t limit);
uint32_t voduzo_client_request_limit(const voduzo_client* client);
uint32_t voduzo_client_requests_pending(const voduzo_client* client);
voduzo_client_state_t voduzo_client_state(const voduzo_client* client);
hal_socket voduzo_client_get_socket(const voduzo_client* client);

// ---- connection ----

// Opens the non-blocking datagram socket to the service and sends Connect;
// response_cb learns the outcome. 5 INVALIDSTATE unless disconnected, 29
// ISCONN with the socket still open, else the error of the socket set-up or
// of the send (the client then stays disconnected).
hal_error voduzo_client_connect(voduzo_client* client, voduzo_client_response_cb response_cb,
                                voduzo_client_request_id* id);
// Sends Disconnect (when connected or connecting), closes the socket and
// forgets what the connection taught: callbacks per channel, device name,
// networks, rx subscriptions, instance id. Every request still pending is
// completed with 22 CONNABORTED and its handle freed; a pending Connect is
// dropped without its callback. 0, or 3 for NULL.
hal_error voduzo_client_disconnect(voduzo_client* client);
// Frees the request's handle without calling its callback. Cancelling the
// pending Connect disconnects. Nothing happens for a NULL client, a 0 id or a
// handle no longer pending.
void voduzo_client_request_cancel(voduzo_client* client, voduzo_client_request_id id);
// voduzo_client_process_sockets(client, NULL, NULL).
hal_error voduzo_client_process(voduzo_client* client);
// Receives and handles at most one IPC datagram without blocking; when that
// receive found a datagram or none, then reads the metering channel with
// voduzo_channel_process (at most HAL_SOCKET_RECEIVE_BATCH datagrams; what is
// left keeps its socket readable), unless that socket is watched on the env's
// event loop, where it is read on its own readiness. 40 NOTCONN without a
// socket; a refused or reset connection while connecting ends the connect
// (the Connect callback gets the error) and gives 0; other receive errors are
// returned. The ready set is not consulted; *timeout (when given) is set to
// zero, as the client needs no timer.
hal_error voduzo_client_process_sockets(voduzo_client* client, const zerva_sockets* ready, hal_utime* timeout);
// Adds the IPC socket and the metering channel's socket to the read set. 5
// INVALIDSTATE while the IPC socket is closed.
hal_error voduzo_client_get_sockets(voduzo_client* client, zerva_sockets* sockets);
// One datagram of the service handled as if it had just been read from the
// socket: validated, then dispatched to the requests and callbacks. For
// datagrams that reach the client another way. 3 for a NULL client or NULL
// data with a length, 31 MSGSIZE beyond VODUZO_IPC_MESSAGE_MAX bytes.
hal_error voduzo_client_handle_datagram(voduzo_client* client, const uint8_t* data, size_t length);

// ---- cached values (NULL unless connected) ----

const voduzo_networks* voduzo_client_get_networks(const voduzo_client* client);
const char* voduzo_client_get_zerva_device_name(const voduzo_client* client);
const char* voduzo_client_get_dns_domain_name(const voduzo_client* client);
const zerva_instance_id* voduzo_client_get_instance_id(const voduzo_client* client);
// The flags of the Connect response (kept and logged only).
uint16_t voduzo_client_get_flags(const voduzo_client* client);

hal_error voduzo_client_set_networks_changed_callback(voduzo_client* client, voduzo_client_changed_callback cb);
hal_error voduzo_client_set_zerva_device_name_changed_callback(voduzo_client* client,
                                                               voduzo_client_changed_callback cb);
hal_error voduzo_client_set_dns_domain_name_changed_callback(voduzo_client* client, voduzo_client_changed_callback cb);
hal_error voduzo_client_set_subscriptions_changed_callback(voduzo_client* client,
                                                           voduzo_client_subscriptions_changed_callback cb);

// ---- requests ----
// Each takes a response callback (may be NULL) and an optional id
// out-parameter. Refused with 40 NOTCONN while disconnected (allowed while
// connecting), 35 NOBUFS when every handle is in use, 3 for bad arguments, or
// the socket's error when sending fails (the handle is then released).

// NULL request, a keep-alive.
hal_error voduzo_client_send_noop(voduzo_client* client, voduzo_client_response_cb cb, voduzo_client_request_id* id);
hal_error voduzo_client_set_zerva_device_name(voduzo_client* client, voduzo_client_response_cb cb,
                                              voduzo_client_request_id* id, const char* name);
hal_error voduzo_client_set_remote_control_allowed(voduzo_client* client, voduzo_client_response_cb cb,
                                                   voduzo_client_request_id* id, uint32_t allowed);

// Registration: the callback replaces the slot's at once. The service is told
// (Register, Deregister) only when its side changes: a slot it has not
// confirmed sends Register for a callback, a confirmed slot sends Deregister
// for NULL; the confirmation changes only when the service answers with
// success. Without a request *id is set to 0. Channel type 0..4, direction
// 0..1, else 3.
hal_error voduzo_client_register_control_messages(voduzo_client* client, voduzo_client_response_cb cb,
                                                  voduzo_client_request_id* id,
                                                  voduzo_client_control_messages_cb messages_cb);
hal_error voduzo_client_register_monitoring_messages(voduzo_client* client, voduzo_client_response_cb cb,
                                                     voduzo_client_request_id* id, uint16_t channel_type,
                                                     uint16_t direction,
                                                     voduzo_client_monitoring_messages_cb messages_cb);
// 40 NOTCONN unless connected. *cb is NULL when the slot holds a callback of
// the other form.
hal_error voduzo_client_get_control_messages_cb(voduzo_client* client, voduzo_client_control_messages_cb* cb);
hal_error voduzo_client_get_monitoring_messages_cb(voduzo_client* client, uint16_t channel_type, uint16_t direction,
                                                   voduzo_client_monitoring_messages_cb* cb);

// A vendor body to a device (NULL or empty target: the local device) through
// the service. 3 for a body above 1448 bytes.
hal_error voduzo_client_send_control_message(voduzo_client* client, voduzo_client_response_cb cb,
                                             voduzo_client_request_id* id, const char* target_name,
                                             uint16_t message_class, const uint8_t* vendor, const void* body,
                                             uint16_t body_size, const hal_utime* timeout);
// Channel types 2..4 go through the service. Metering (1) goes out on the
// metering channel to every tx subscriber, with this client's instance id as
// source; no request is made and *id is set to 0. 3 for a body above 1448
// bytes or a channel type other than 1..4.
hal_error voduzo_client_send_monitoring_message(voduzo_client* client, voduzo_client_response_cb cb,
                                                voduzo_client_request_id* id, uint16_t channel_type,
                                                uint16_t message_class, const uint8_t* vendor, const void* body,
                                                uint16_t body_size);

// Nothing is sent when the state asked for is the current one. Disabling
// clears the flag and the tx table once sent; enabling sets the flag when the
// service confirms.
hal_error voduzo_client_set_tx_metering_enabled(voduzo_client* client, voduzo_client_response_cb cb,
                                                voduzo_client_request_id* id, int enabled);
bool voduzo_client_is_tx_metering_enabled(const voduzo_client* client);

// Subscribe for one device's messages of a channel type (the service takes
// 1..4; above 4 gives 3); the rx table changes when the service answers or
// reports. A metering subscription announces the metering channel's port. Unsubscribe removes the rx
// entry once the request is sent.
hal_error voduzo_client_subscribe(voduzo_client* client, voduzo_client_response_cb cb, voduzo_client_request_id* id,
                                  uint16_t channel_type, const char* device_name);
hal_error voduzo_client_unsubscribe(voduzo_client* client, voduzo_client_response_cb cb, voduzo_client_request_id* id,
                                    uint16_t channel_type, const char* device_name);
// Subscribe for a channel type as a whole. A call that would not change the
// flag sends nothing and leaves *id alone; the flag changes when the service
// answers with success.
hal_error voduzo_client_subscribe_global(voduzo_client* client, voduzo_client_response_cb cb,
                                         voduzo_client_request_id* id, uint16_t channel_type);
hal_error voduzo_client_unsubscribe_global(voduzo_client* client, voduzo_client_response_cb cb,
                                           voduzo_client_request_id* id, uint16_t channel_type);
bool voduzo_client_is_subscribed_global(const voduzo_client* client, uint16_t channel_type);

// ---- lookups ----

// The rx entry of that channel type and device name (any port), else NULL.
const voduzo_client_subscription* voduzo_client_get_subscription(voduzo_client* client, uint16_t channel_type,
                                                                 const char* device_name);
// 16, or 0 without an rx table.
uint16_t voduzo_client_max_subscriptions(const voduzo_client* client);
// The rx entry at index when in use, else NULL.
const voduzo_client_subscription* voduzo_client_subscription_at_index(const voduzo_client* client, uint16_t index);
// The own device name for the own instance id; else the device name of the
// first rx entry whose instance id has the same device id; else, while a
// Named Channel Message from that instance is being delivered, its source
// name; else NULL.
const char* voduzo_client_device_name_for_instance_id(const voduzo_client* client, const zerva_instance_id* id);
// The own instance id for the own device name; else the instance id of the
// first rx entry of that device name; else NULL (also for NULL or empty).
const zerva_instance_id* voduzo_client_instance_id_for_device_name(const voduzo_client* client, const char* name);
