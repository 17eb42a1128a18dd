// zgcp2 server: serves zgcp2 requests on one UDP socket inside the env's event
// loop. It checks every datagram, answers protocol faults itself, keeps a fixed
// table of connected clients with per-client keep-alive supervision, and hands
// everything else to the application through one callback per kind of event.
//
// Slots: one socket (address and port) is one client, so a Connect with a new
// id from the socket of a slot ends that slot's client first. A source
// outside the host holds at most 4 slots per address and never takes the last
// 4 free slots (half the table when it is smaller), which stay for loopback
// clients. A Connect that finds no slot it may take is answered with 130
// (too many clients). Repeated warnings about faulty datagrams are
// rate-limited.
// Single-threaded: everything runs on the event loop's thread.
#pragma once

#include <cstdint>

#include "hal_env.h"
#include "hal_error.h"
#include "hal_sockaddr.h"
#include "hal_time.h"
#include "zerva.h"
#include "zgcp2_message.h"

struct zgcp2_server;
struct zgcp2_server_client;

typedef uint32_t zgcp2_server_client_state;
enum : zgcp2_server_client_state {
    ZGCP2_SERVER_CLIENT_STATE_INACTIVE = 0,      // free slot
    ZGCP2_SERVER_CLIENT_STATE_CONNECTING = 1,    // during the Connect callback and its response
    ZGCP2_SERVER_CLIENT_STATE_CONNECTED = 2,
    ZGCP2_SERVER_CLIENT_STATE_DISCONNECTED = 3,  // during the Disconnect or keep-alive-timeout callback
};

typedef uint32_t zgcp2_server_event_type;
enum : zgcp2_server_event_type {
    ZGCP2_SERVER_EVENT_CLIENT_CONNECTING = 0,
    // A Disconnect of a client in the table, a Connect whose accepting
    // response could not be sent, or a Connect with another id from the same
    // socket, which replaces the client.
    ZGCP2_SERVER_EVENT_CLIENT_DISCONNECTING = 1,
    ZGCP2_SERVER_EVENT_CLIENT_KEEPALIVE_TIMEOUT = 2,
    ZGCP2_SERVER_EVENT_CLIENT_REQUEST = 3,  // any other request of a client in the table
    ZGCP2_SERVER_EVENT_REQUEST = 4,         // any other request of a source not in the table
    ZGCP2_SERVER_EVENT_TYPE_COUNT = 5,
};

// Handed to a callback and valid only during the call. The response is the
// server's response buffer, already a response to the request (status 1, empty
// body): the callback may write a body and change the status. For client
// requests and requests it may set response to NULL so that nothing is sent;
// for connecting and disconnecting the response is always sent.
struct zgcp2_server_event_info {
    uint32_t type;
    zgcp2_server_client* client;     // NULL for a request of a source not in the table
    const zgcp2_message* request;    // NULL for a keep-alive timeout
    const hal_sockaddr* source;      // NULL for a keep-alive timeout
    zgcp2_message* response;         // NULL for a keep-alive timeout
};

// A callback may call every server operation except zgcp2_server_delete.
typedef void (*zgcp2_server_event_fn)(zgcp2_server* server, zgcp2_server_event_info* info);

// --- Creation and set-up ----------------------------------------------------------

// A server with messages of the head version (1 or 2) and a table of
// client_limit slots. NULL when out of memory, for a NULL env or for another
// head version.
zgcp2_server* zgcp2_server_new(hal_env* env, uint32_t head_version, uint32_t client_limit);
// Starts serving on a socket the caller has created, bound and made
// non-blocking; it is registered for reading with the env's event loop. A range
// turns version checking on, a timeout (positive) keep-alive supervision. 3 for
// a negative socket or a timeout that is not positive, 5 INVALIDSTATE while the
// server already serves a socket or when the env has no event loop; an error of
// the registration is returned and leaves the server as it was.
hal_error zgcp2_server_init(zgcp2_server* server, const zgcp2_version_range* range, int socket,
                            const hal_utime* keepalive_timeout);
// Removes the socket's registration and every client's keep-alive timer and
// forgets the socket, which the caller closes (take it with
// zgcp2_server_get_socket first). Clients keep their slots. May be repeated.
hal_error zgcp2_server_terminate(zgcp2_server* server);
// Terminates and frees the server; NULL is ignored. Call it before the env's
// event loop is deleted.
hal_error zgcp2_server_delete(zgcp2_server* server);

// The socket being served, -1 while none.
int zgcp2_server_get_socket(const zgcp2_server* server);
void* zgcp2_server_get_context(const zgcp2_server* server);
hal_error zgcp2_server_set_context(zgcp2_server* server, void* context);
// NULL for a type out of range.
zgcp2_server_event_fn zgcp2_server_get_event_cb(const zgcp2_server* server, zgcp2_server_event_type type);
// fn NULL removes the callback; 3 for a type out of range.
hal_error zgcp2_server_set_event_cb(zgcp2_server* server, zgcp2_server_event_type type, zgcp2_server_event_fn fn);
zgcp2_message* zgcp2_server_get_response_buffer(zgcp2_server* server);
// Where the application builds its events (zgcp2_message_init_event and the
// heap writers).
zgcp2_message* zgcp2_server_get_event_buffer(zgcp2_server* server);
// The server's own identity in the version-2 heads of its responses and
// events; 5 INVALIDSTATE for a head-version-1 server.
hal_error zgcp2_server_set_instance_id(zgcp2_server* server, const zerva_instance_id* id);
// Off: only datagrams whose source is 127.0.0.1 exactly are served. On after
// creation.
hal_error zgcp2_server_set_remote_access_enabled(zgcp2_server* server, uint32_t on);
uint32_t zgcp2_server_get_remote_access_enabled(const zgcp2_server* server);
uint32_t zgcp2_server_get_client_limit(const zgcp2_server* server);
// Replaces the table by an empty one of the new size: 5 INVALIDSTATE while any
// slot is in use, 6 NOMEMORY keeps the old table, the same limit changes
// nothing.
hal_error zgcp2_server_set_client_limit(zgcp2_server* server, uint32_t limit);
// The number of slots in use (not Inactive).
uint32_t zgcp2_server_num_clients(const zgcp2_server* server);

// --- Clients -------------------------------------------------------------------------

// The first slot in use whose client id equals id (head version 2), or whose
// address equals address; NULL when none or for NULL arguments. With head
// version 2 a slot belongs to its id together with the address of its Connect,
// so the same id may hold a second slot for another address.
zgcp2_server_client* zgcp2_server_client_with_id(zgcp2_server* server, const zerva_instance_id* id);
zgcp2_server_client* zgcp2_server_client_with_address(zgcp2_server* server, const hal_sockaddr* address);

// Accessors of a slot; NULL client gives 0 or NULL. The index stays valid while
// the slot is in use: applications index their own per-client tables by it.
zgcp2_server* zgcp2_server_client_get_server(const zgcp2_server_client* client);
uint32_t zgcp2_server_client_get_index(const zgcp2_server_client* client);
zgcp2_server_client_state zgcp2_server_client_get_state(const zgcp2_server_client* client);
// The version field of the client's Connect request.
uint16_t zgcp2_server_client_get_version(const zgcp2_server_client* client);
const zerva_instance_id* zgcp2_server_client_get_client_id(const zgcp2_server_client* client);
// Where the client's responses and events go.
const hal_sockaddr* zgcp2_server_client_get_address(const zgcp2_server_client* client);
void* zgcp2_server_client_get_context(const zgcp2_server_client* client);
hal_error zgcp2_server_client_set_context(zgcp2_server_client* client, void* context);

// --- Sending -------------------------------------------------------------------------
// Each sends the message's size-field bytes (at most one packet) and returns
// the error of the send; 5 INVALIDSTATE when the server has no socket.

hal_error zgcp2_server_send_response(zgcp2_server* server, const zgcp2_message* message, const hal_sockaddr* to);
// 5 INVALIDSTATE for a slot not in use.
hal_error zgcp2_server_client_send_response(zgcp2_server_client* client, const zgcp2_message* message);
// Numbers the event with the client's next event sequence number (0, 1, 2, ...
// from the creation of its slot, 16 bits wrapping) and sends it to the client;
// 5 INVALIDSTATE for a slot not in use.
hal_error zgcp2_server_client_send_event(zgcp2_server_client* client, zgcp2_message* message);
// Sends the message unchanged to every slot in use but except (NULL: none);
// tries them all and returns the first error.
hal_error zgcp2_server_send_event(zgcp2_server* server, const zgcp2_message* message,
                                  const zgcp2_server_client* except);

// --- Texts ---------------------------------------------------------------------------

// "Inactive", "Connecting", "Connected", "Disconnected", else "?".
const char* zgcp2_server_client_state_to_string(zgcp2_server_client_state state);
// "Client connecting", "Client disconnecting", "Client keepalive timeout",
// "Client request", "Request", else "?".
const char* zgcp2_server_event_type_to_string(zgcp2_server_event_type type);
