// zgcp2_client2: a zgcp2 request/response client that keeps its own logical
// connection to one server: it connects by itself, supervises the server with
// keep-alives, reconnects after a loss and reports everything through one
// callback.
//
// It speaks the wire of the zgcp2 client in zgcp2/ (head, sequence numbers,
// opcodes 0 Null, 1 Connect, 2 Disconnect, statuses 0 Request, 1 Response, 2
// Event) but is a separate module, because its contract differs in ways its
// users rely on: sequence numbers never take the value 0, the Connect,
// Disconnect and keep-alive requests travel in an internal message outside
// the request table, request slots survive a loss of the connection and
// still complete when their answer comes, a refused or reset connection
// reconnects instead of failing the call, and a failed entry into a state
// leaves the client in a terminal ERROR state.
//
// Two modes, fixed at creation:
// - polled: the owner selects on the socket itself and calls
//   zgcp2_client2_process when it is readable or when the next action time
//   (zgcp2_client2_get_next_action_time) has come;
// - event loop: the socket and the timers live in the env's hal_event_loop.
//
// Every deadline is on the monotonic clock: hal_event_loop_time of the env's
// loop when the env has one (a test may drive it), hal_event_loop_get_time
// otherwise. Next action times handed out are absolute times on that clock,
// never times of day, so stepping the wall clock neither silences nor kills
// the connection.
//
// The client owns no socket: the caller creates, connects and closes it.
// Single-threaded; the callback runs inside zgcp2_client2_process (or a timer
// of the loop) and may allocate, send and cancel requests, but must not
// delete the client.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "hal_env.h"
#include "hal_error.h"
#include "hal_sockaddr.h"
#include "hal_socket.h"
#include "hal_time.h"
#include "zerva.h"
#include "zgcp2_message.h"

struct zgcp2_client2;
struct zgcp2_client2_request;

// Bits of the client's flags.
enum : uint32_t {
    ZGCP2_CLIENT2_FLAG_USE_ENV_EVENTS = 1,       // event-loop mode, fixed at creation
    ZGCP2_CLIENT2_FLAG_SERVER_ADDRESS = 2,       // sendto/recvfrom, other sources dropped
    ZGCP2_CLIENT2_FLAG_CONNECTION_ORIENTED = 4,  // connects, keeps alive and reconnects by itself
};

enum : uint32_t {
    ZGCP2_CLIENT2_REQUEST_STATE_INACTIVE = 0,
    ZGCP2_CLIENT2_REQUEST_STATE_ACTIVE = 1,
};

// Bits of zgcp2_client2_event.flags.
enum : uint32_t {
    ZGCP2_CLIENT2_EVENT_STATE_CHANGED = 1,  // read the state with zgcp2_client2_get_state
    ZGCP2_CLIENT2_EVENT_SERVER_SILENT = 2,  // polled mode: the keep-alive timeout passed
    ZGCP2_CLIENT2_EVENT_RESPONSE = 4,       // request completed by message
    ZGCP2_CLIENT2_EVENT_MESSAGE = 8,        // an event of the server, in message
};

// Built for one callback and valid only during it.
struct zgcp2_client2_event {
    uint32_t flags;
    zgcp2_client2_request* request;  // the completed slot (RESPONSE), else NULL
    // The Connect answer for a change into CONNECTED, the response for
    // RESPONSE, the server's event for MESSAGE; else NULL.
    zgcp2_message* message;
    hal_error error;  // the receive error that caused a change, else 0
};

typedef void (*zgcp2_client2_event_fn)(zgcp2_client2* client, const zgcp2_client2_event* event);
// Adds a body to the internal message once it was set up as a Connect or
// Disconnect request; an error makes that entry fail (the client goes to ERROR).
typedef hal_error (*zgcp2_client2_init_connect_request_fn)(zgcp2_client2* client, zgcp2_message* message);

// Given to zgcp2_client2_initialise and copied there.
struct zgcp2_client2_connection_info {
    zgcp2_client2_init_connect_request_fn init_connect_request;  // may be NULL
    uint16_t version;  // head version field of Connect, Disconnect and keep-alives
    hal_utime connect_timeout;
    hal_utime reconnect_interval;
    hal_utime keepalive_interval;
    hal_utime keepalive_timeout;
};

// --- Creation and set-up ----------------------------------------------------------

// A client in state NONE without socket, with request_limit slots (0 counts
// as 1) and every message prepared for the head version (1 or 2). NULL for a
// NULL env, another head version, an event loop asked of an env that has
// none, or when out of memory.
zgcp2_client2* zgcp2_client2_new(hal_env* env, bool use_event_loop, uint32_t head_version, uint32_t request_limit);

// Takes the socket, which must be non-blocking. id NULL: the zero device id
// with the socket's local port as process id. A server address makes the
// client send with sendto and drop datagrams from other sources; without one
// the socket must be connected. Connection info makes the client
// connection-oriented: it enters DISCONNECTED and at once CONNECTING, sending
// its Connect; when that leaves it in ERROR the recorded error is returned.
// Without it the client stays in NONE and sends requests as they come. 3 for
// a NULL client, an invalid socket or connection info with a time that is not
// positive; 5 INVALIDSTATE while the client already has a socket (the caller
// keeps it; nothing changes). The event callback is not called from here.
hal_error zgcp2_client2_initialise(zgcp2_client2* client, const zerva_instance_id* id, hal_socket socket,
                                   const hal_sockaddr* server, const zgcp2_client2_connection_info* info);
// A connection that is being made or is up is closed with a Disconnect
// request; the client ends DISCONNECTED (NONE when it is not
// connection-oriented, ERROR stays). The socket's registration and the
// timers go, the socket is forgotten (not closed) and the sequence numbers
// start over. Request slots stay as they are. The event callback is not
// called. May be repeated.
hal_error zgcp2_client2_terminate(zgcp2_client2* client);
// Terminates and frees; NULL is ignored. Call it before the env's loop is deleted.
void zgcp2_client2_delete(zgcp2_client2* client);
// Forces ERROR with the error, for an owner that cannot use the connection.
hal_error zgcp2_client2_to_error_state(zgcp2_client2* client, hal_error error);

// --- Accessors (a NULL client gives 0 or NULL, setters 3) --------------------------

hal_error zgcp2_client2_get_error(const zgcp2_client2* client);
// The status with which the server refused the last Connect (for example
// 130, too many clients); 0 when none was refused since the last accepted one.
uint16_t zgcp2_client2_get_connect_refusal(const zgcp2_client2* client);
zerva_client_state_t zgcp2_client2_get_state(const zgcp2_client2* client);
hal_socket zgcp2_client2_get_socket(const zgcp2_client2* client);
uint32_t zgcp2_client2_get_flags(const zgcp2_client2* client);
uint32_t zgcp2_client2_get_request_limit(const zgcp2_client2* client);
uint32_t zgcp2_client2_num_requests_pending(const zgcp2_client2* client);
void* zgcp2_client2_get_context(const zgcp2_client2* client);
hal_error zgcp2_client2_set_context(zgcp2_client2* client, void* context);
zgcp2_client2_event_fn zgcp2_client2_get_event_cb(const zgcp2_client2* client);
hal_error zgcp2_client2_set_event_cb(zgcp2_client2* client, zgcp2_client2_event_fn fn);
// 5 INVALIDSTATE while any slot is active (its holder would keep a pointer
// into the old table); 0 counts as 1; the same limit changes nothing; 6
// NOMEMORY keeps the old table. The new slots carry the client's id.
hal_error zgcp2_client2_set_request_limit(zgcp2_client2* client, uint32_t limit);

// --- Requests -------------------------------------------------------------------------

// The first inactive slot becomes active, lent to the caller until its
// response has been delivered or it is cancelled. 3 for NULL arguments, 35
// NOBUFS when every slot is active.
hal_error zgcp2_client2_allocate_request(zgcp2_client2* client, zgcp2_client2_request** out);
// NULL for an index not below the limit.
zgcp2_client2_request* zgcp2_client2_request_at_index(zgcp2_client2* client, uint32_t index);
// The slot's message (its version-2 head already carries the client's id):
// fill it with zgcp2_message_init_request and the heap writers.
zgcp2_message* zgcp2_client2_request_get_message(zgcp2_client2_request* request);
const zgcp2_message* zgcp2_client2_request_get_const_message(const zgcp2_client2_request* request);
uint32_t zgcp2_client2_request_get_index(const zgcp2_client2_request* request);
uint32_t zgcp2_client2_request_get_state(const zgcp2_client2_request* request);
// Numbers and sends an active slot's request. 3 for opcodes 1 and 2 (the
// client's own) or a status other than 0; 5 INVALIDSTATE for an inactive
// slot, a client without socket, or a connection-oriented client that is not
// CONNECTED; 31 MSGSIZE for a size field outside the head size and one
// packet. An error of the send is returned. The slot stays active in every case. While connected,
// a request sent counts as a sign of the server's life.
hal_error zgcp2_client2_request_send(zgcp2_client2_request* request);
// An active slot becomes inactive; no response will be delivered for it.
hal_error zgcp2_client2_request_cancel(zgcp2_client2_request* request);
inline hal_error zgcp2_client2_request_release(zgcp2_client2_request* request)
{
    return zgcp2_client2_request_cancel(request);
}

// --- Processing -----------------------------------------------------------------------

// Reads and dispatches the waiting datagrams, at most a batch of them (the
// rest keeps the socket readable for the next call); then, polled and
// connection-oriented, checks the connect, reconnect and keep-alive
// deadlines, once the socket had nothing more or the batch was read (not
// after a refused or reset connection, a receive error or a callback that
// terminated the client). next_action (may be NULL) receives the next action
// time as by zgcp2_client2_get_next_action_time. 0 when the socket had
// nothing more or the batch was read, also after a refused or reset
// connection (the client then disconnects and reconnects later); another
// receive error is returned. 3 for a NULL client, 5 without socket.
hal_error zgcp2_client2_process(zgcp2_client2* client, timeval* next_action);
// One datagram handled as if it had just been read from the socket: source
// (NULL: none), length and size field checked, then dispatched to the
// connection, the requests and the callback. For datagrams that reach the
// client another way. 3 for a NULL client or NULL data with a length, 31
// MSGSIZE beyond one packet.
hal_error zgcp2_client2_handle_datagram(zgcp2_client2* client, const uint8_t* data, size_t length,
                                        const hal_sockaddr* source);
// Polled and connection-oriented with a socket, in any state but ERROR: when
// zgcp2_client2_process must be called again at the latest, an absolute time
// on the monotonic clock described above. Otherwise the zero time (nothing
// due). 3 for NULL arguments.
hal_error zgcp2_client2_get_next_action_time(const zgcp2_client2* client, timeval* out);
