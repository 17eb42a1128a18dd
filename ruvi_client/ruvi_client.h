// ruvi_client: the client library of ruvid's ruvip protocol. One client keeps
// one connection to the daemon (a polled zgcp2_client2 that connects,
// supervises and reconnects by itself), mirrors the daemon's model as the
// daemon sends its components, reports every change through one callback,
// and sends the daemon change sets (ruvi_client_model_config.h), the RESET
// and YIELD actions and the copy and delete requests for its model files.
//
// The owner drives the client from its own select() loop:
//
//   ruvi_client_new(env, NULL, &client);
//   ruvi_client_set_event_cb(client, on_event);
//   ruvi_client_connect_local(client);
//   loop: zerva_sockets_clear(&set); ruvi_client_get_sockets(client, &set);
//         ruvi_client_get_next_action_time(client, &next);
//         select() until readable or next (when not zero) has come;
//         ruvi_client_process(client, &set, &next);
//
// Next action times are absolute times on the monotonic clock
// (hal_event_loop_get_time; the env loop's clock when the env has a loop),
// zero when nothing is due.
//
// Once CONNECTED the mirror exists with every component stale; the daemon
// then sends each component and the stale bits clear one by one: trust the
// mirror when ruvi_client_get_stale_flags gives 0. Any loss of the
// connection deletes the mirror and clears the stale bits; the reconnection
// builds a fresh mirror.
//
// Single-threaded. The callback runs only inside ruvi_client_process; it may
// send requests and open and commit change sets, but must not delete or
// disconnect the client.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "hal_env.h"
#include "hal_error.h"
#include "hal_time.h"
#include "ruvi_device.h"
#include "zerva.h"

struct ruvi_client;
struct ruvi_client_request;
struct ruvi_client_event;

constexpr uint16_t RUVI_CLIENT_DEFAULT_VERSION = 0x1100;
constexpr uint32_t RUVI_CLIENT_DEFAULT_MAX_REQUESTS = 16;
constexpr uint16_t RUVI_CLIENT_DEFAULT_SERVER_PORT = 8600;

// Creation options.
struct ruvi_client_config {
    uint16_t version;       // head version field of every request
    uint32_t max_requests;  // request slots: requests awaiting their answer at once
    uint16_t server_port;   // the daemon's UDP port
    // Silence from the daemon after which the connection counts as lost
    // (DISCONNECTED). A daemon runs its host commands on its only thread and
    // says nothing meanwhile: a client that waits for an answer longer than
    // the default gives itself as long.
    hal_utime keepalive_timeout;
};

// A config with the defaults (0x1100, 16, 8600, 10 s). 3 for NULL, 6 NOMEMORY.
hal_error ruvi_client_config_new(ruvi_client_config** out);
// NULL is ignored.
void ruvi_client_config_delete(ruvi_client_config* config);
hal_error ruvi_client_config_init_defaults(ruvi_client_config* config);
// 3 for 0.
hal_error ruvi_client_config_set_max_requests(ruvi_client_config* config, uint32_t max_requests);
// 3 for 0.
hal_error ruvi_client_config_set_server_port(ruvi_client_config* config, uint16_t port);
// 3 for NULL or a time that is not positive.
hal_error ruvi_client_config_set_keepalive_timeout(ruvi_client_config* config, const hal_utime* timeout);

// What a request handle is busy with; NONE once it is idle again.
enum : uint32_t {
    RUVI_CLIENT_REQUEST_CODE_NONE = 0,
    RUVI_CLIENT_REQUEST_CODE_COMPONENT = 1,      // a committed change set
    RUVI_CLIENT_REQUEST_CODE_ACTION = 2,         // RESET or YIELD
    RUVI_CLIENT_REQUEST_CODE_SERVER_CONFIG = 3,  // copy or delete of a model file
};

// Bits of ruvi_client_event_get_flags.
enum : uint32_t {
    RUVI_CLIENT_EVENT_STATE_CHANGED = 1,        // see ruvi_client_get_state
    RUVI_CLIENT_EVENT_COMPONENTS_CHANGED = 2,   // mirrored data changed
    RUVI_CLIENT_EVENT_REQUEST_COMPLETED = 4,    // its answer arrived
    RUVI_CLIENT_EVENT_STALE_FLAGS_CHANGED = 8,  // see ruvi_client_get_stale_flags
};

// Valid only during the callback.
typedef void (*ruvi_client_event_fn)(ruvi_client* client, const ruvi_client_event* event);

// A NULL event gives 0 or NULL.
uint32_t ruvi_client_event_get_flags(const ruvi_client_event* event);
// Component set (bit = ruvi_component_type_t) whose mirrored data changed.
uint32_t ruvi_client_event_get_components_changed(const ruvi_client_event* event);
// Component set whose stale bit was cleared.
uint32_t ruvi_client_event_get_stale_flags_changed(const ruvi_client_event* event);
// The completed request (REQUEST_COMPLETED), already idle; else NULL.
ruvi_client_request* ruvi_client_event_get_request_id(const ruvi_client_event* event);
// The zgcp2 head status of the completing response: 1 when the daemon
// accepted the request, a zgcp2 or ruvip error status otherwise; 0 without
// a completed request.
uint16_t ruvi_client_event_get_response_status(const ruvi_client_event* event);

// --- Client -------------------------------------------------------------------------------

// A disconnected client; config NULL takes the defaults. 3 for a NULL env or
// out or a config with 0 requests or port 0, 6 NOMEMORY (nothing is left
// allocated).
hal_error ruvi_client_new(hal_env* env, const ruvi_client_config* config, ruvi_client** out);
// Opens a non-blocking datagram socket connected to 127.0.0.1 (local) or to
// the IPv4 address in network byte order (remote), port from the config, and
// starts the connection: the Connect request goes out at once. The socket is
// closed again when a later step fails. 3 for NULL, 5 INVALIDSTATE while
// the client has a socket; else the first error of those steps.
hal_error ruvi_client_connect_local(ruvi_client* client);
hal_error ruvi_client_connect_remote(ruvi_client* client, uint32_t address);
// Ends the connection (a Disconnect request when it is up), closes the
// socket, deletes the mirror and clears the stale bits. Requests still
// waiting become idle: their answers could only arrive on the closed socket.
// The callback is not called. NULL is ignored.
hal_error ruvi_client_disconnect(ruvi_client* client);
// Disconnects and frees; NULL is ignored. Commit or discard every change set
// of the client first.
void ruvi_client_delete(ruvi_client* client);

// Adds the client's socket to the read set. 3 for NULL arguments or a
// client without socket.
hal_error ruvi_client_get_sockets(ruvi_client* client, zerva_sockets* sockets);
// Handles every datagram waiting and the connection's deadlines; the
// callback runs from here. sockets is not used (the socket is non-blocking).
// next_action (may be NULL) receives the next action time. 3 for a NULL
// client, 5 without socket, else as zgcp2_client2_process.
hal_error ruvi_client_process(ruvi_client* client, zerva_sockets* sockets, timeval* next_action);
hal_error ruvi_client_get_next_action_time(ruvi_client* client, timeval* next_action);

// The status with which the daemon refused the last Connect (130: too many
// clients); 0 when none was refused since the last accepted one.
uint16_t ruvi_client_get_connect_refusal(const ruvi_client* client);
// ZERVA_CLIENT_STATE_CONNECTED (4) while the connection is up; ERROR is
// final: the owner replaces the client.
zerva_client_state_t ruvi_client_get_state(const ruvi_client* client);
// The mirror, NULL while not connected.
ruvi_device* ruvi_client_get_model(ruvi_client* client);
// Components (bit = ruvi_component_type_t) whose current data has not yet
// come from the daemon.
uint32_t ruvi_client_get_stale_flags(const ruvi_client* client);
void* ruvi_client_get_context(const ruvi_client* client);
hal_error ruvi_client_set_context(ruvi_client* client, void* context);
hal_error ruvi_client_set_event_cb(ruvi_client* client, ruvi_client_event_fn fn);

// --- Requests -----------------------------------------------------------------------------
// Each takes a free request slot (35 NOBUFS when none), sends the request
// and hands out its handle through out (which may be NULL); the handle
// completes with an event carrying REQUEST_COMPLETED. 5 INVALIDSTATE while
// not connected. Requests are not timed out: cancel one that is no longer
// awaited.

// RESET (0x200): the daemon returns to its default model.
hal_error ruvi_client_reset(ruvi_client* client, ruvi_client_request** out);
// YIELD (0x260): the daemon gives up CARP master status.
hal_error ruvi_client_yield(ruvi_client* client, ruvi_client_request** out);
// COPY_SERVER_CONFIG (0x300) between two of the daemon's model files; NULL
// or empty names stand for the daemon's defaults (its running model file as
// source, its start-up model file as destination).
hal_error ruvi_client_copy_server_config(ruvi_client* client, const char* source, const char* destination,
                                         ruvi_client_request** out);
// MOVE_SERVER_CONFIG (0x301) of the name without destination: the daemon
// deletes that file. 3 for a NULL or empty name.
hal_error ruvi_client_delete_server_config(ruvi_client* client, const char* name, ruvi_client_request** out);

// True while the handle awaits its answer.
bool ruvi_client_request_is_active(const ruvi_client* client, const ruvi_client_request* request);
// The handle becomes idle and its answer will be ignored. 3 for NULL, an
// idle handle or a handle of another client.
hal_error ruvi_client_cancel_request(ruvi_client* client, ruvi_client_request* request);
