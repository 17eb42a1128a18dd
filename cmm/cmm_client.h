// cmm client: the client of the cmm network-configuration service on this
// host (UDP 127.0.0.1 port 8850). It registers the calling process with the
// service, keeps copies of what the service reports (its info, the interfaces
// it offers, its state), asks for a new interface configuration and lock, and
// tells its user what changed through one callback. One request is
// outstanding at a time.
//
// With an event loop in the env everything runs inside the loop; without one
// the user selects on cmm_client_get_socket and calls cmm_client_process when
// the socket is readable or cmm_client_get_next_action_time has come.
// Single-threaded; the callback must not delete the client.
#pragma once

#include <cstdint>

#include "cmm_types.h"
#include "hal_env.h"
#include "hal_error.h"
#include "hal_sockaddr.h"
#include "hal_socket.h"
#include "hal_time.h"

struct cmm_client;

constexpr uint16_t CMM_SERVICE_PORT = 8850;

typedef uint32_t cmm_connection_state;
enum : cmm_connection_state {
    CMM_CONNECTION_STATE_INITIALISED = 0,  // not connected
    CMM_CONNECTION_STATE_CONNECTING = 1,
    CMM_CONNECTION_STATE_CONNECTED = 2,
};

// Bits of cmm_client_event_info.flags.
typedef uint32_t cmm_client_event_flags;
enum : cmm_client_event_flags {
    CMM_CLIENT_EVENT_REQUEST_COMPLETED = 0x01,  // answered, or dropped with the connection
    CMM_CLIENT_EVENT_CONNECTION_STATE = 0x02,
    CMM_CLIENT_EVENT_LOCKING = 0x04,  // the own process's locking flag
    CMM_CLIENT_EVENT_OPTIONS = 0x08,  // changed or discarded
    CMM_CLIENT_EVENT_STATE = 0x10,    // changed or discarded
};

// Valid during the callback only. The error is that of the zgcp2 client (10
// TIMEDOUT for a lost service, 23 CONNREFUSED, 24 CONNRESET), else the error
// of reading the Connect response, else that of the last options or state
// event that could not be read, else 0.
struct cmm_client_event_info {
    uint32_t flags;
    hal_error error;
};

typedef void (*cmm_client_event_cb)(cmm_client* client, const cmm_client_event_info* info);

// --- Life cycle ---------------------------------------------------------------------

// A client without socket; NULL for a NULL env or when out of memory.
cmm_client* cmm_client_new(hal_env* env);
// Opens the non-blocking UDP socket to the service, sets up the zgcp2 client
// with keep-alives (10 s interval, 31 s timeout) and stores the process name
// (at most 63 characters) and id. Returns the first error; whatever was opened
// stays for cmm_client_terminate.
hal_error cmm_client_init(cmm_client* client, const char* process_name);
// The same for a service at another address (tests, relocated services).
hal_error cmm_client_init_with_service(cmm_client* client, const char* process_name, const hal_sockaddr* service);
// Cancels the active request, ends a connection without telling the user,
// terminates the zgcp2 client and closes the socket. The client may be
// initialised again. NULL is ignored.
hal_error cmm_client_terminate(cmm_client* client);
// Terminates when that was not done and frees the client; NULL is ignored.
// Not from inside the callback.
void cmm_client_delete(cmm_client* client);

// --- Requests -------------------------------------------------------------------------
// Results of the requests arrive through the callback; a request that cannot
// be written or sent is cancelled, its error returned, and no callback
// follows.

// Registers the process with the service. 5 INVALIDSTATE while a request is
// active or a connection exists.
hal_error cmm_client_connect(cmm_client* client);
// 0 at once when not connected; otherwise cancels the active request and
// tells the service, after which the connection is over.
hal_error cmm_client_disconnect(cmm_client* client);
// SET_CONFIG. 3 for NULL, 5 INVALIDSTATE while a request is active or when
// not connected.
hal_error cmm_client_set_system_config(cmm_client* client, const cmm_system_config* system_config);
bool cmm_client_has_active_request(const cmm_client* client);
// Without a callback; 5 INVALIDSTATE when there is none.
hal_error cmm_client_cancel_active_request(cmm_client* client);

// --- Without an event loop ----------------------------------------------------------

// Handles the waiting datagrams, at most HAL_SOCKET_RECEIVE_BATCH of them
// (what is left keeps the socket readable for the next call), and the
// keep-alive supervision; next_action (may be NULL) receives when to call
// again, zero for nothing due.
hal_error cmm_client_process(cmm_client* client, hal_utime* next_action);
hal_error cmm_client_get_next_action_time(const cmm_client* client, hal_utime* out);

// --- Accessors ------------------------------------------------------------------------

hal_socket cmm_client_get_socket(const cmm_client* client);
void* cmm_client_get_context(const cmm_client* client);
hal_error cmm_client_set_context(cmm_client* client, void* context);
cmm_client_event_cb cmm_client_get_event_cb(const cmm_client* client);
hal_error cmm_client_set_event_cb(cmm_client* client, cmm_client_event_cb cb);
cmm_connection_state cmm_client_get_connection_state(const cmm_client* client);
// The own process: name, id and the locking flag as the service last reported it.
const cmm_process* cmm_client_get_process(const cmm_client* client);
// A scratch configuration for the user to fill and pass in a
// cmm_system_config; the client never changes it.
cmm_config* cmm_client_get_temp_config(cmm_client* client);
// The copies, or NULL while the service has not reported them.
const cmm_info* cmm_client_get_system_info(const cmm_client* client);
const cmm_options* cmm_client_get_system_options(const cmm_client* client);
const cmm_state* cmm_client_get_system_state(const cmm_client* client);
