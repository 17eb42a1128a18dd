// zgcp2 client: sends zgcp2 requests from one UDP socket to one server, matches
// the responses to their requests by sequence number, delivers the server's
// events and supervises the server with keep-alives.
//
// Two ways to run it:
// - with the env's event loop: the socket and the keep-alive timers are
//   registered there and everything happens inside the loop's passes;
// - polled: the user selects on the socket itself (zgcp2_client_get_socket)
//   and calls zgcp2_client_process when it is readable or when the next action
//   time has come.
// Times of the polled mode are on the monotonic clock of hal_event_loop_time
// (the env's loop clock when the env has a loop, else hal_event_loop_get_time).
//
// Connection-oriented clients open a logical connection with Connect and close
// it with Disconnect; other requests are admitted only while connected.
// Connectionless clients stay disconnected and send anything but those two.
// Single-threaded; the callback may allocate, send and cancel requests but must
// not delete the client.
#pragma once

#include <cstdint>

#include "hal_env.h"
#include "hal_error.h"
#include "hal_sockaddr.h"
#include "hal_socket.h"
#include "hal_time.h"
#include "zerva.h"
#include "zgcp2_message.h"

struct zgcp2_client;
struct zgcp2_client_request;

typedef uint32_t zgcp2_client_state;
enum : zgcp2_client_state {
    ZGCP2_CLIENT_STATE_DISCONNECTED = 0,
    ZGCP2_CLIENT_STATE_CONNECTING = 1,
    ZGCP2_CLIENT_STATE_CONNECTED = 2,
    ZGCP2_CLIENT_STATE_DISCONNECTING = 3,
};

enum : uint32_t {
    ZGCP2_CLIENT_REQUEST_STATE_INACTIVE = 0,
    ZGCP2_CLIENT_REQUEST_STATE_ACTIVE = 1,
};

// Bits of zgcp2_client_event_info.flags.
enum : uint32_t {
    ZGCP2_CLIENT_EVENT_STATE_CHANGED = 1,  // read the state with zgcp2_client_get_state
    ZGCP2_CLIENT_EVENT_SERVER_LOST = 2,    // keep-alive timeout, error 10 TIMEDOUT
    ZGCP2_CLIENT_EVENT_RESPONSE = 4,       // request and its response given
    ZGCP2_CLIENT_EVENT_EVENT = 8,          // an event of the server given as message
};

// Handed to the callback and valid only during the call. The request, when
// given, has already been released; its message is still readable.
struct zgcp2_client_event_info {
    uint32_t flags;
    zgcp2_client_request* request;  // or NULL
    zgcp2_message* message;         // the response or event received, or NULL
    hal_error error;
};

typedef void (*zgcp2_client_event_fn)(zgcp2_client* client, zgcp2_client_event_info* info);

// --- Creation and set-up ----------------------------------------------------------

// A disconnected client without socket, with request_limit request slots (0
// counts as 1) and all its messages prepared for the head version (1 or 2).
// NULL for a NULL env, another head version, an event loop asked for from an
// env that has none, or when out of memory.
zgcp2_client* zgcp2_client_new(hal_env* env, uint32_t use_event_loop, uint32_t head_version, uint32_t request_limit);
// Takes the socket, which must be non-blocking; the caller keeps owning it.
// id NULL: the zero device id with the socket's local port as process id. A
// server address makes the client send with sendto and drop datagrams from
// other sources (for unconnected sockets); without one the socket must be
// connected to the server. With the event loop the socket is registered for
// reading (its error is returned). 3 for a NULL client or a negative socket, 5
// INVALIDSTATE when the client already has a socket.
hal_error zgcp2_client_initialise(zgcp2_client* client, const zerva_instance_id* id, hal_socket socket,
                                  uint32_t connection_oriented, uint32_t wait_for_disconnect_response,
                                  const hal_sockaddr* server);
// Turns keep-alives on: a request of the version with opcode 0 goes to the
// server every interval, and nothing heard from it (responses of status 129
// aside) for the timeout counts as its loss. Call it after
// zgcp2_client_initialise; calling it again restarts both periods. 3 for NULL
// times, times that are not positive or version 0; with the event loop an
// error of starting the timers is returned.
hal_error zgcp2_client_set_keepalives(zgcp2_client* client, uint16_t version, const hal_utime* interval,
                                      const hal_utime* timeout);
// Removes the socket's registration and the timers, forgets the socket (left
// open for its owner) and restarts the sequence numbers at 0. State and
// requests stay as they are.
hal_error zgcp2_client_terminate(zgcp2_client* client);
// Terminates and frees the client; NULL is ignored. Call it before the env's
// event loop is deleted.
void zgcp2_client_delete(zgcp2_client* client);

// Accessors; a NULL client gives 0 or NULL, setters 3.
zgcp2_client_state zgcp2_client_get_state(const zgcp2_client* client);
hal_socket zgcp2_client_get_socket(const zgcp2_client* client);
void* zgcp2_client_get_context(const zgcp2_client* client);
hal_error zgcp2_client_set_context(zgcp2_client* client, void* context);
zgcp2_client_event_fn zgcp2_client_get_event_cb(const zgcp2_client* client);
hal_error zgcp2_client_set_event_cb(zgcp2_client* client, zgcp2_client_event_fn fn);
uint32_t zgcp2_client_get_request_limit(const zgcp2_client* client);
uint32_t zgcp2_client_num_requests_pending(const zgcp2_client* client);
// 5 INVALIDSTATE unless disconnected and without allocated requests (their
// slots would go with the old table); 0 counts as 1; the same limit changes
// nothing; 6 NOMEMORY keeps the old table.
hal_error zgcp2_client_set_request_limit(zgcp2_client* client, uint32_t limit);

// --- Requests -------------------------------------------------------------------------

// The first inactive slot becomes active and is lent to the caller until its
// response has been delivered or it is cancelled. 3 for NULL arguments, 35
// NOBUFS when every slot is active.
hal_error zgcp2_client_allocate_request(zgcp2_client* client, zgcp2_client_request** out);
// The slot's message, stamped with the client's instance id (head version 2):
// fill it with zgcp2_message_init_request and the heap writers.
zgcp2_message* zgcp2_client_request_get_message(zgcp2_client_request* request);
const zgcp2_message* zgcp2_client_request_get_const_message(const zgcp2_client_request* request);
uint32_t zgcp2_client_request_get_index(const zgcp2_client_request* request);
uint32_t zgcp2_client_request_get_state(const zgcp2_client_request* request);
// NULL for an index not below the limit.
zgcp2_client_request* zgcp2_client_request_at_index(zgcp2_client* client, uint32_t index);
// Numbers and sends the request. An opcode the client's state does not admit
// gives 5 INVALIDSTATE (Connect or Disconnect on a connectionless client: 3)
// and releases the slot. A message whose status is not 0 is a programming
// error and stops the program. A size field outside the head size and one
// packet gives 31 MSGSIZE. Any other send error is returned with the slot
// still allocated, except for a Disconnect refused or reset by the peer's
// host, which completes locally (disconnected, result 0).
hal_error zgcp2_client_request_send(zgcp2_client_request* request);
// An active slot becomes inactive; no response will be delivered for it.
hal_error zgcp2_client_request_cancel(zgcp2_client_request* request);

// --- Processing -----------------------------------------------------------------------

// Reads and dispatches the waiting datagrams, at most HAL_SOCKET_RECEIVE_BATCH
// of them (what is left keeps the socket readable for the next call); polled,
// also runs the keep-alive checks while connected. next_action (may be NULL) receives when
// to call again, zero for nothing due. Returns 0, the receive error, or 23
// CONNREFUSED / 24 CONNRESET after which the client is disconnected.
hal_error zgcp2_client_process(zgcp2_client* client, hal_utime* next_action);
// One datagram handled as if it had just been read from the socket: source
// (NULL: none), length and size field checked, then dispatched to requests
// and the callback. For datagrams that reach the client another way. 3 for a
// NULL client or NULL data with a length, 31 MSGSIZE beyond one packet.
hal_error zgcp2_client_handle_datagram(zgcp2_client* client, const uint8_t* data, size_t length,
                                       const hal_sockaddr* source);
// Polled with keep-alives on and connected: the next action time of the last
// keep-alive check (zero before the first); otherwise zero (nothing due).
hal_error zgcp2_client_get_next_action_time(const zgcp2_client* client, hal_utime* out);

// "Disconnected", "Connecting", "Connected", "Disconnecting", else "?".
const char* zgcp2_client_state_to_string(zgcp2_client_state state);
