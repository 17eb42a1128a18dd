/*
 * Serves the zgcp2 datagram protocol on one socket of a hal event loop, with a fixed table of
 * client slots. When the loop announces the socket, a bounded batch of datagrams is read one by
 * one into a single receive buffer. Each is checked and handled as a Connect, a Disconnect or an
 * application request, and the answer is built in one shared response buffer, so what a callback
 * sees there lasts until the next datagram. An optional timer per client ends those that fall
 * silent. Terminating stops the traffic but keeps the clients for a later init.
 */
#include "zgcp2_server.h"

#include <cstdlib>
#include <cstring>

#include "hal_event_loop.h"
#include "hal_log.h"
#include "hal_log_limit.h"
#include "hal_socket.h"

namespace {

// Both flags are set anew by zgcp2_server_init: this one when it is given a version range, the
// next when it is given a keep-alive timeout. While a flag is clear, the range or timeout field
// behind it is not to be read.
constexpr uint32_t FLAG_VERSION_CHECK = 1u << 0;
constexpr uint32_t FLAG_KEEPALIVE = 1u << 1;

// A keep-alive timer this late (in whole seconds) says more about a stalled
// process than about the client: it is re-armed instead of believed.
constexpr int32_t KEEPALIVE_DISTRUST_SECONDS = 5;

// Before a client is declared lost the queued datagrams are read, since its
// keep-alives may be waiting behind a long callback. A bound keeps a flood from
// holding the loop inside one timer.
constexpr uint32_t KEEPALIVE_DRAIN_LIMIT = 512;

// Stack buffers for address_text must have exactly this size, since address_text passes it on as
// the bound and cannot see the real length of its buffer.
constexpr size_t ADDRESS_TEXT_SIZE = 128;

// Slot policy for Connects from outside the host: one address may hold only
// a few slots, and the last few free slots are kept for local clients, so
// that no remote host can lock the local daemons and tools out.
constexpr uint32_t REMOTE_SLOTS_PER_ADDRESS = 4;
constexpr uint32_t LOOPBACK_RESERVED_SLOTS = 4;

} // namespace

// One slot of the client table. A slot goes from Inactive to Connecting, then to Connected if the
// application accepts, and passes through Disconnected on a regular leave before it is Inactive
// again. Releasing it leaves id, address and context as they were, so these mean something only
// while the slot is in use.
struct zgcp2_server_client {
    zgcp2_server* server;
    uint32_t index;
    zgcp2_server_client_state state;
    // Copied from the Connect with head version 2; stays all zero with head version 1, whose head
    // has no id.
    zerva_instance_id client_id;
    hal_sockaddr address;
    // The version field of the Connect that took the slot, as sent and not lowered to the server's
    // range. A repeated Connect from the same sender does not refresh it.
    uint16_t version;
    // Number for the next event sent to this client alone. It starts at 0 for a new client and
    // wraps from 65535 to 0.
    uint16_t event_seqnum;
    // Belongs to the application: it is set to NULL when a new client takes the slot and is not
    // freed here.
    void* context;
    // NULL while the client is unsupervised. The timer holds a pointer to this slot, so it has to
    // be removed before the table is freed.
    hal_timer_event* timer;
    // Moves on whenever the slot shows a sign of life or changes hands, so that
    // an expiring timer can tell whether the datagrams it read saved the client.
    uint32_t activity;
};

// The server's state. It owns the three messages and the client table, but merely borrows env and
// the socket.
struct zgcp2_server {
    uint32_t flags;
    hal_env* env;
    // Backs the text returned by error_text, so one such text is overwritten by the next.
    char error_text[HAL_ERROR_MESSAGE_SIZE];
    // -1 while the server is not attached to a socket. Callbacks can change it, so code that runs
    // after a callback compares or tests it again.
    int socket;
    void* context;
    // Indexed by event type; a NULL entry means that the application does not want that event.
    zgcp2_server_event_fn callbacks[ZGCP2_SERVER_EVENT_TYPE_COUNT];
    uint32_t head_version;
    zgcp2_message* receive;
    zgcp2_message* response;
    // Lent to the application through zgcp2_server_get_event_buffer; the server's own code writes
    // nothing to it but the instance id.
    zgcp2_message* event;
    uint32_t client_limit;
    zgcp2_server_client* clients;
    zgcp2_version_range range;
    uint32_t remote_access_enabled;
    hal_utime keepalive_timeout;
};

namespace {

hal_logger* server_log(const zgcp2_server* server)
{
    return server->env->log;
}

const char* error_text(zgcp2_server* server, hal_error error)
{
    return hal_error_message(error, server->error_text);
}

char* address_text(const hal_sockaddr* address, char* buffer)
{
    return hal_sockaddr_to_string(address, buffer, ADDRESS_TEXT_SIZE);
}

// Connecting and Disconnected count as in use too. That is what lets the application and the
// handlers still send to a client during its connecting and disconnecting callbacks.
bool client_in_use(const zgcp2_server_client* client)
{
    return client->state != ZGCP2_SERVER_CLIENT_STATE_INACTIVE;
}

// Compares member by member instead of the whole struct, so that padding bytes could not make
// equal ids differ.
bool same_id(const zerva_instance_id* a, const zerva_instance_id* b)
{
    return std::memcmp(a->device_id.data, b->device_id.data, ZERVA_DEVICE_ID_LENGTH) == 0 &&
           a->process_id == b->process_id;
}

// Stamps a freshly allocated table. It overwrites the states without removing timers, so it must
// not be run on a table with clients in it.
void zgcp2_server_update_clients(zgcp2_server* server)
{
    for (uint32_t i = 0; i < server->client_limit; ++i) {
        zgcp2_server_client* client = &server->clients[i];
        client->server = server;
        client->index = i;
        client->state = ZGCP2_SERVER_CLIENT_STATE_INACTIVE;
    }
}

zgcp2_server_client* new_client_table(uint32_t limit)
{
    zgcp2_server_client* table = nullptr;
    // A limit of 0 gives NULL without being a failure, so callers test the limit together with the
    // pointer. The zeroed memory also gives each slot a NULL timer, which keepalive_restart relies
    // on.
    if (limit > 0)
        table = static_cast<zgcp2_server_client*>(std::calloc(limit, sizeof(zgcp2_server_client)));
    return table;
}

// The slot of the datagram's sender. With head version 2 a slot answers only
// to the id and the address of its Connect together: an id is self-declared
// and easily guessed, so a datagram carrying it from elsewhere must not steer
// the client's responses and events.
zgcp2_server_client* find_sender(zgcp2_server* server, const hal_sockaddr* source)
{
    zgcp2_server_client* found = nullptr;
    zerva_instance_id id{};
    bool by_id = server->head_version >= ZGCP2_HEADER_VERSION_2;
    if (by_id)
        zgcp2_message_get_client_id(server->receive, &id);
    for (uint32_t i = 0; found == nullptr && i < server->client_limit; ++i) {
        zgcp2_server_client* client = &server->clients[i];
        // The in-use test is needed because a released slot keeps its old address and id and would
        // otherwise still match.
        if (client_in_use(client) && hal_sockaddr_equal(&client->address, source) &&
            (!by_id || same_id(&client->client_id, &id)))
            found = client;
    }
    return found;
}

void keepalive_remove(zgcp2_server_client* client)
{
    // Clearing the pointer makes a second call harmless, and it lets the timeout handler see that
    // its timer is no longer the client's.
    if (client->timer != nullptr) {
        hal_timer_event_remove(client->timer);
        client->timer = nullptr;
    }
}

// Frees the slot without telling the application; callers that owe it an event run the callback
// first, while the slot still counts as in use. The changed activity count tells a timeout handler
// further up the stack that the client it was examining is gone.
void release_client(zgcp2_server_client* client)
{
    keepalive_remove(client);
    client->state = ZGCP2_SERVER_CLIENT_STATE_INACTIVE;
    client->activity += 1;
}

void zgcp2_server_client_keepalive_timeout(uint32_t cause, hal_timer_event* event);

// Restarts the client's supervision at now + timeout, making its timer on the
// first call. Without a timer the client stays connected unsupervised; every
// later request tries again.
hal_error keepalive_restart(zgcp2_server_client* client)
{
    zgcp2_server* server = client->server;
    hal_error result = HAL_ERROR_SUCCESS;
    // Counted before anything can fail and also without keep-alive, since the request itself is
    // the sign of life, not the timer.
    client->activity += 1;
    if ((server->flags & FLAG_KEEPALIVE) != 0) {
        if (client->timer == nullptr)
            result = hal_event_loop_timer_alloc(server->env->events, zgcp2_server_client_keepalive_timeout, client,
                                                &client->timer);
        if (result == HAL_ERROR_SUCCESS)
            result = hal_timer_event_update_single(client->timer, nullptr, &server->keepalive_timeout);
    }
    return result;
}

// Handlers go on using the server and the client's slot after this returns, so a callback may
// terminate the server but must not delete it.
void run_callback(zgcp2_server* server, zgcp2_server_event_info* info)
{
    zgcp2_server_event_fn fn = server->callbacks[info->type];
    if (fn != nullptr)
        fn(server, info);
}

hal_error send_datagram(zgcp2_server* server, const zgcp2_message* message, const hal_sockaddr* to, size_t* length)
{
    hal_error result = HAL_ERROR_SUCCESS;
    *length = zgcp2_message_get_size(message);
    // The size field has 16 bits and could name up to 65535 bytes, while the packet holds 16384. A
    // field of 20000 therefore sends 16384 bytes instead of reading past the buffer.
    if (*length > ZGCP2_MAX_PACKET_SIZE)
        *length = ZGCP2_MAX_PACKET_SIZE;
    // Reached without a socket when, for example, a callback terminated the server before the
    // handler sends its answer.
    if (server->socket < 0)
        result = HAL_ERROR_INVALIDSTATE;
    else
        result = hal_socket_sendto(server->socket, zgcp2_message_get_const_packet(message), length, to);
    return result;
}

// A head size of 0 marks a message without a valid head version, which has nothing that could be
// sent.
bool send_checks_pass(const zgcp2_server* server, const zgcp2_message* message)
{
    return server != nullptr && message != nullptr && zgcp2_message_get_head_size(message) != 0;
}

// The slot in use by the very socket (address and port) of source.
zgcp2_server_client* find_same_socket(zgcp2_server* server, const hal_sockaddr* source)
{
    // Leaves the id out of the comparison. It is called after find_sender found nothing, so a hit
    // means the same socket under another id. With head version 1 both searches apply the same
    // test, and there is no hit.
    zgcp2_server_client* found = nullptr;
    for (uint32_t i = 0; found == nullptr && i < server->client_limit; ++i) {
        zgcp2_server_client* client = &server->clients[i];
        if (client_in_use(client) && hal_sockaddr_equal(&client->address, source))
            found = client;
    }
    return found;
}

// Slots kept free for loopback clients: never more than half the table, so a
// small table still serves remote clients.
uint32_t loopback_reserve(const zgcp2_server* server)
{
    // A limit of 16 gives half = 8 and a reserve of 4; a limit of 6 gives 3; a limit of 1 gives 0,
    // so that even a single slot can go to a remote client.
    uint32_t half = server->client_limit / 2;
    return half < LOOPBACK_RESERVED_SLOTS ? half : LOOPBACK_RESERVED_SLOTS;
}

// Whether a new client from source may take a free slot. Loopback clients
// take any; a remote one needs a slot beyond the reserve and an address that
// holds fewer than its share.
bool may_take_slot(const zgcp2_server* server, const hal_sockaddr* source)
{
    // True says nothing about a slot being free: with a full table the caller's own search then
    // comes back empty.
    if (hal_sockaddr_is_loopback(source))
        return true;
    uint32_t free_slots = 0;
    uint32_t same_address = 0;
    for (uint32_t i = 0; i < server->client_limit; ++i) {
        const zgcp2_server_client* client = &server->clients[i];
        if (!client_in_use(client))
            free_slots += 1;
        else if (hal_sockaddr_addr_equal(&client->address, source))
            same_address += 1;
    }
    // With 16 slots and 11 in use, 5 are free and 5 > 4 lets a remote client in. That leaves 4, so
    // the next remote one is refused. An address holding 3 slots may take a fourth, but not a
    // fifth.
    return free_slots > loopback_reserve(server) && same_address < REMOTE_SLOTS_PER_ADDRESS;
}

// One socket is one client: a Connect from the socket of a slot that belongs
// to another id ends that client first, so one socket cannot gather slots by
// changing its id.
void release_same_socket(zgcp2_server* server, const hal_sockaddr* source)
{
    zgcp2_server_client* old = find_same_socket(server, source);
    if (old != nullptr) {
        HAL_LOG_LIMITED(server_log(server), HAL_LOGLEVEL_DEBUG, "%s: replacing client #%u of the same socket\n",
                        __func__, static_cast<unsigned>(old->index));
        // The application sees a leaving client in one state, whichever way it leaves.
        old->state = ZGCP2_SERVER_CLIENT_STATE_DISCONNECTED;
        // The event names the old client, but its request and source are those of the new Connect
        // that displaces it.
        zgcp2_server_event_info lost{ZGCP2_SERVER_EVENT_CLIENT_DISCONNECTING, old, server->receive, source,
                                     server->response};
        run_callback(server, &lost);
        // Only after the callback, which needs the slot in use to look up the client or send it a
        // last message.
        release_client(old);
        // The callback may have written into the response buffer.
        zgcp2_message_init_response(server->response, server->receive, 0);
    }
}

// Gives a slot filled in for the new client, or NULL when the table is full or the slot policy
// refuses. The slot is still Inactive: the caller must set a state before running a callback or
// sending, because sends to an inactive slot are refused.
zgcp2_server_client* zgcp2_server_allocate_client(zgcp2_server* server, const hal_sockaddr* source)
{
    zgcp2_server_client* client = nullptr;
    // Has to come before may_take_slot, so that the slot just released counts as free and no
    // longer counts against the sender's address. A client changing its id can thus get a slot
    // even in a full table.
    release_same_socket(server, source);
    const bool allowed = may_take_slot(server, source);
    for (uint32_t i = 0; allowed && client == nullptr && i < server->client_limit; ++i) {
        if (!client_in_use(&server->clients[i]))
            client = &server->clients[i];
    }
    if (client == nullptr) {
        char address[ADDRESS_TEXT_SIZE];
        HAL_LOG_LIMITED(server_log(server), HAL_LOGLEVEL_WARNING, "%s: no client slot for %s: too many clients\n",
                        __func__, address_text(source, address));
    }
    if (client != nullptr) {
        client->version = zgcp2_message_get_version(server->receive);
        // Without this reset a head-version-1 client would show whatever id the slot held before.
        client->client_id = zerva_instance_id{};
        if (server->head_version >= ZGCP2_HEADER_VERSION_2)
            zgcp2_message_get_client_id(server->receive, &client->client_id);
        client->address = *source;
        client->context = nullptr;
        client->event_seqnum = 0;
        client->activity += 1;
    }
    return client;
}

// Answers a Connect and settles whether the client stays. A repeated Connect from a known sender
// reuses its slot with context and event numbering intact, but goes through Connecting and the
// application's decision again.
void zgcp2_server_handle_connect(zgcp2_server* server, const hal_sockaddr* source)
{
    hal_logger* log = server_log(server);
    zgcp2_message* request = server->receive;
    zgcp2_message* response = server->response;
    char address[ADDRESS_TEXT_SIZE];
    HAL_LOG_LIMITED(log, HAL_LOGLEVEL_DEBUG, "%s: starting, \n", __func__);
    // Prepared before a slot is sought, since a client displaced in the search is reported with
    // this response in its event. Its status starts as a plain response, which means acceptance
    // unless the application changes it.
    zgcp2_message_init_response(response, request, 0);

    zgcp2_server_client* client = find_sender(server, source);
    if (client == nullptr) {
        if (server->head_version >= ZGCP2_HEADER_VERSION_2) {
            zerva_instance_id id{};
            char id_text[ZERVA_INSTANCE_ID_STRING_SIZE];
            zgcp2_message_get_client_id(request, &id);
            HAL_LOG_LIMITED(log, HAL_LOGLEVEL_DEBUG, "%s: creating new client for client_id %s\n", __func__,
                            zerva_instance_id_to_string(&id, id_text));
        } else {
            HAL_LOG_LIMITED(log, HAL_LOGLEVEL_DEBUG, "%s: creating new client for client_id at %s\n", __func__,
                            address_text(source, address));
        }
        client = zgcp2_server_allocate_client(server, source);
    }
    if (client == nullptr) {
        zgcp2_message_set_status(response, ZGCP2_SC_TOO_MANY_CLIENTS);
        // Sent by address, as there is no slot to send through.
        zgcp2_server_send_response(server, response, source);
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_DEBUG, "%s: finished (TOO_MANY_CLIENTS)\n", __func__);
    } else {
        client->address = *source;
        // Set before the callback so that the slot counts as in use; otherwise the response below
        // would be refused with INVALIDSTATE.
        client->state = ZGCP2_SERVER_CLIENT_STATE_CONNECTING;
        zgcp2_server_event_info info{ZGCP2_SERVER_EVENT_CLIENT_CONNECTING, client, request, source, response};
        run_callback(server, &info);
        // The server's response buffer is sent whatever the callback did to info.response; for a
        // Connect the application decides through the status in that buffer.
        hal_error sent = zgcp2_server_client_send_response(client, response);
        zgcp2_status status = zgcp2_message_get_status(response);
        // Connected needs both the application's consent and a response that went out. If the
        // callback terminated the server, the send fails and the client is dropped in the next
        // branch.
        if (status == ZGCP2_SC_RESPONSE && sent == HAL_ERROR_SUCCESS) {
            // A client whose timer cannot be made now is still served; its
            // next request tries again.
            keepalive_restart(client);
            client->state = ZGCP2_SERVER_CLIENT_STATE_CONNECTED;
        } else if (status == ZGCP2_SC_RESPONSE) {
            HAL_LOG_LIMITED(log, HAL_LOGLEVEL_DEBUG, "%s: finished (error sending response: %s)\n", __func__,
                            error_text(server, sent));
            // The application has already accepted this client and may have set up data for it, so
            // it gets an event to undo that.
            zgcp2_server_event_info lost{ZGCP2_SERVER_EVENT_CLIENT_DISCONNECTING, client, request, source, response};
            run_callback(server, &lost);
            release_client(client);
        } else {
            HAL_LOG_LIMITED(log, HAL_LOGLEVEL_DEBUG,
                            "%s: connection rejected by host application (response status=0x%04x)\n", __func__,
                            static_cast<unsigned>(status));
            // No event follows a rejection: the application made that decision itself in the
            // connecting callback and has to clean up there. A client that was connected before
            // and repeated its Connect loses its slot here as well, along with its timer.
            release_client(client);
        }
    }
}

// Ends a client at its own request. The order is fixed: callback, then response, then release,
// because both of the first two need the slot in use.
void zgcp2_server_handle_disconnect(zgcp2_server* server, const hal_sockaddr* source)
{
    hal_logger* log = server_log(server);
    zgcp2_message* request = server->receive;
    zgcp2_message* response = server->response;
    HAL_LOG_LIMITED(log, HAL_LOGLEVEL_DEBUG, "%s: starting\n", __func__);
    // A version-1 head carries no id: its clients are known by address alone.
    zgcp2_server_client* client = find_sender(server, source);
    // An unknown sender gets no answer, so a client whose first Disconnect was handled but whose
    // response got lost hears nothing when it repeats it.
    if (client == nullptr) {
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_DEBUG, "%s: finished (unknown client)\n", __func__);
    } else {
        client->address = *source;
        zgcp2_message_init_response(response, request, 0);
        client->state = ZGCP2_SERVER_CLIENT_STATE_DISCONNECTED;
        zgcp2_server_event_info info{ZGCP2_SERVER_EVENT_CLIENT_DISCONNECTING, client, request, source, response};
        run_callback(server, &info);
        // The application cannot refuse a Disconnect: a status it set is replaced, though a body
        // it wrote is still sent.
        zgcp2_message_set_status(response, ZGCP2_SC_RESPONSE);
        zgcp2_server_client_send_response(client, response);
        release_client(client);
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_DEBUG, "%s: finished (disconnected)\n", __func__);
    }
}

// Hands over any opcode other than Connect and Disconnect, including the keep-alive opcode 0.
// Senders without a slot are served as well, through the plain request event with a NULL client.
void zgcp2_server_handle_message(zgcp2_server* server, const hal_sockaddr* source)
{
    zgcp2_message* request = server->receive;
    zgcp2_server_client* client = find_sender(server, source);
    uint16_t version = 0;
    // With a range of 0x1000 to 0x1002, a request of version 0x1005 is answered as 0x1002 and one
    // of 0x1001 as 0x1001. Without the version check the 0 stays and makes the response copy the
    // request's version.
    if ((server->flags & FLAG_VERSION_CHECK) != 0)
        version = zgcp2_select_response_version(&server->range, zgcp2_message_get_version(request));
    zgcp2_message_init_response(server->response, request, version);

    zgcp2_server_event_info info{ZGCP2_SERVER_EVENT_REQUEST, client, request, source, server->response};
    if (client != nullptr) {
        info.type = ZGCP2_SERVER_EVENT_CLIENT_REQUEST;
        if ((server->flags & FLAG_KEEPALIVE) != 0 && client->state == ZGCP2_SERVER_CLIENT_STATE_CONNECTED) {
            HAL_LOG_LIMITED(server_log(server), HAL_LOGLEVEL_VERBOSE,
                            "%s: got message for client #%u, updating keepalive\n", __func__,
                            static_cast<unsigned>(client->index));
            // Done before and apart from the callback, so a client is kept alive by its requests
            // even if the application has set no callback for them.
            keepalive_restart(client);
        }
    }
    // Without a callback the request gets no answer at all, not even an error status.
    if (server->callbacks[info.type] != nullptr) {
        run_callback(server, &info);
        // The callback may set info.response to NULL to send nothing now, or point it at another
        // message to send that instead.
        if (info.response != nullptr) {
            if (client != nullptr)
                zgcp2_server_client_send_response(client, info.response);
            else
                zgcp2_server_send_response(server, info.response, source);
        }
    }
}

// Checks a datagram that sits in the receive buffer and hands it on. Faults of
// the head that a reply could name are answered here and never reach the
// application.
void process_datagram(zgcp2_server* server, size_t length, const hal_sockaddr* source)
{
    // A fixed name, because the same code runs from the socket handler and from the keep-alive
    // timer, and their log lines should read alike.
    static const char* const function = "zgcp2_server_process_socket";
    hal_logger* log = server_log(server);
    zgcp2_message* request = server->receive;
    char address[ADDRESS_TEXT_SIZE];
    unsigned size = static_cast<unsigned>(length);
    HAL_LOG_LIMITED(log, HAL_LOGLEVEL_VERBOSE, "%s: Read message (size=%u source=%s)\n", function, size,
                    address_text(source, address));
    // The first three tests drop a datagram without a reply. The length test must come before any
    // head field is read: after a shorter datagram the buffer still holds bytes of an earlier one.
    if (server->remote_access_enabled == 0 && !hal_sockaddr_is_loopback(source)) {
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_DEBUG, "%s: Discarding on-local message from address %s!\n", function,
                        address_text(source, address));
    } else if (length < zgcp2_message_get_head_size(request)) {
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_WARNING, "%s: Message too small (size=%u source=%s)\n", function, size,
                        address_text(source, address));
    } else if (zgcp2_message_get_status(request) != ZGCP2_SC_REQUEST) {
        // Staying silent here matters: error replies carry a status other than request, so two
        // servers that receive each other's replies do not answer them without end.
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_WARNING, "%s: Invalid status 0x%04x (size=%u source=%s)\n", function,
                        static_cast<unsigned>(zgcp2_message_get_status(request)), size, address_text(source, address));
    } else {
        zgcp2_status result = ZGCP2_SC_RESPONSE;
        uint16_t size_field = zgcp2_message_get_size(request);
        // A size field of 20000 gives SIZE_TOO_LARGE whatever arrived; a field of 30 in a datagram
        // of 28 bytes gives SIZE_MISMATCH. Past this point the size field equals the bytes really
        // received.
        if (size_field > ZGCP2_MAX_PACKET_SIZE)
            result = ZGCP2_SC_SIZE_TOO_LARGE;
        else if (size_field != length)
            result = ZGCP2_SC_SIZE_MISMATCH;
        if (result == ZGCP2_SC_RESPONSE && (server->flags & FLAG_VERSION_CHECK) != 0) {
            // Works on a copy: just the verdict is used, and the lowered version is dropped.
            // zgcp2_server_handle_message works out the response's version again from the
            // untouched request.
            uint16_t version = zgcp2_message_get_version(request);
            result = zgcp2_validate_request_version(&server->range, &version);
        }
        if (result != ZGCP2_SC_RESPONSE) {
            // The error reply repeats the request's version, sequence number and opcode, so the
            // sender can match it to its request.
            zgcp2_message_init_response(server->response, request, 0);
            zgcp2_message_set_status(server->response, result);
            zgcp2_server_send_response(server, server->response, source);
        } else if (zgcp2_message_get_opcode(request) == ZGCP2_OPCODE_CONNECT) {
            zgcp2_server_handle_connect(server, source);
        } else if (zgcp2_message_get_opcode(request) == ZGCP2_OPCODE_DISCONNECT) {
            zgcp2_server_handle_disconnect(server, source);
        } else {
            zgcp2_server_handle_message(server, source);
        }
    }
}

// Reads one datagram without waiting; false when none is queued or the read
// failed. Finding none is no fault, also right after the loop announced the
// socket: the kernel drops a datagram whose checksum fails only when it is
// read, so a peer can make every announcement an empty read. A blocking read
// would stall the loop there until the next datagram.
bool receive_datagram(zgcp2_server* server, const char* function, bool announce)
{
    hal_sockaddr source{};
    // Goes in as the room in the packet and comes back as the number of bytes received.
    size_t length = ZGCP2_MAX_PACKET_SIZE;
    hal_error error = hal_socket_recvfrom_non_blocking(server->socket, zgcp2_message_get_packet(server->receive),
                                                       &length, &source);
    if (error == HAL_ERROR_SUCCESS) {
        // Each datagram of a batch reads in the log as a pass of its own did before.
        if (announce)
            HAL_LOG_LIMITED(server_log(server), HAL_LOGLEVEL_VERBOSE, "%s: Processing socket\n", function);
        // The callbacks run inside this call, so on return the server may have been terminated or
        // given another socket.
        process_datagram(server, length, &source);
    } else if (error != HAL_ERROR_TIMEDOUT) {
        HAL_LOG_LIMITED(server_log(server), HAL_LOGLEVEL_ERROR, "%s: Error recving message: %s!\n", function,
                        error_text(server, error));
    }
    // True also for a datagram that process_datagram dropped, so one bad datagram does not end the
    // batch or the drain.
    return error == HAL_ERROR_SUCCESS;
}

// The first datagram is read as the loop announced it; what else is queued
// by then follows in the same pass, up to the batch limit. A callback that
// terminates the server or hands it another socket ends the batch, and so
// does work it queued for the end of the pass: that runs before the next
// request, as it did when every datagram had a pass of its own.
void receive_batch(zgcp2_server* server, int fd, const char* function)
{
    hal_event_loop* loop = server->env->events;
    // The socket handler has already logged its line for this first datagram, hence no
    // announcement; the count below starts at 1 for the same datagram.
    bool more = receive_datagram(server, function, false);
    for (uint32_t count = 1; more && count < HAL_SOCKET_RECEIVE_BATCH && server->socket == fd &&
                             !hal_event_loop_postproc_pending(loop);
         ++count)
        more = receive_datagram(server, function, true);
}

void zgcp2_server_process_socket(uint32_t cause, int fd, uint32_t type, void* user)
{
    zgcp2_server* server = static_cast<zgcp2_server*>(user);
    HAL_LOG_LIMITED(server_log(server), HAL_LOGLEVEL_VERBOSE, "%s: Processing socket\n", __func__);
    // The comparison with the server's socket drops an announcement meant for a descriptor that
    // the server has since given up.
    if (cause == HAL_EVENT_LOOP_CAUSE_RUN && type == HAL_SOCKET_EVENT_READ && fd == server->socket && fd >= 0)
        receive_batch(server, fd, __func__);
}

// Reads what is queued on the socket without waiting for more, stopping as soon
// as the client has shown a sign of life or left its Connected state.
void drain_for_client(zgcp2_server_client* client, uint32_t activity)
{
    zgcp2_server* server = client->server;
    static const hal_utime no_wait = HAL_UTIME_ZERO;
    bool more = true;
    // Datagrams of other clients met on the way are handled in full, callbacks included. The
    // activity count is compared after each one, so reading stops at the first that concerns this
    // client.
    for (uint32_t count = 0; more && count < KEEPALIVE_DRAIN_LIMIT; ++count) {
        // Polled first: the caller may have left the socket blocking.
        more = server->socket >= 0 && hal_socket_wait_for_read(server->socket, &no_wait) == HAL_ERROR_SUCCESS &&
            receive_datagram(server, "zgcp2_server_process_socket", false) && client->activity == activity;
    }
}

void zgcp2_server_client_keepalive_timeout(uint32_t cause, hal_timer_event* event)
{
    zgcp2_server_client* client = static_cast<zgcp2_server_client*>(hal_timer_event_user(event));
    // Ignores calls that are not a regular expiry and timers that the slot no longer holds. A
    // client still Connecting or already Disconnected is left to the handler that is dealing with
    // it.
    if (cause != HAL_EVENT_LOOP_CAUSE_RUN || client == nullptr || client->timer != event ||
        client->state != ZGCP2_SERVER_CLIENT_STATE_CONNECTED)
        return;
    zgcp2_server* server = client->server;
    hal_logger* log = server_log(server);
    // Remembered before anything is read; a different value later means a sign of life or a new
    // owner of the slot.
    uint32_t activity = client->activity;
    bool lost = true;

    hal_utime lateness{};
    const hal_utime* due = hal_timer_event_time(event);
    if (due != nullptr && hal_event_loop_time(server->env->events, &lateness) == HAL_ERROR_SUCCESS) {
        // Lateness is now minus the due time. Due at 100 s and run at 106.2 s gives 6 whole
        // seconds, which is over the limit of 5, so the timer is re-armed; run at 105.9 s it gives
        // 5 and is believed.
        hal_utime_sub(&lateness, due);
        if (lateness.seconds > KEEPALIVE_DISTRUST_SECONDS) {
            HAL_LOG_LIMITED(
                log, HAL_LOGLEVEL_ERROR,
                "%s: keepalive timer was excessively delayed and therefore unreliable. Not disconnecting.\n", __func__);
            // Re-armed directly instead of through keepalive_restart, because this is no sign of
            // life and must not move the activity count. If it fails, the client is treated as
            // lost, as nothing would watch it any more.
            hal_error error = hal_timer_event_update_single(event, nullptr, &server->keepalive_timeout);
            if (error == HAL_ERROR_SUCCESS)
                lost = false;
            else
                HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s: error resetting keepalive, disconnecting: %s\n", __func__,
                                error_text(server, error));
        }
    }
    if (lost) {
        drain_for_client(client, activity);
        // The drain may have run callbacks, so everything is tested again. If the client did send
        // something, keepalive_restart has already set the timer anew; if the server was
        // terminated, the timer is gone and the client keeps its slot.
        lost = client->activity == activity && client->timer == event &&
               client->state == ZGCP2_SERVER_CLIENT_STATE_CONNECTED;
    }
    if (lost) {
        char id_text[ZERVA_INSTANCE_ID_STRING_SIZE];
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_DEBUG, "%s: Disconnecting client %s!\n", __func__,
                        zerva_instance_id_to_string(&client->client_id, id_text));
        client->state = ZGCP2_SERVER_CLIENT_STATE_DISCONNECTED;
        // No datagram caused this event, so request, source and response are NULL and callbacks
        // must not read them. The client itself is sent nothing by the server.
        zgcp2_server_event_info info{ZGCP2_SERVER_EVENT_CLIENT_KEEPALIVE_TIMEOUT, client, nullptr, nullptr, nullptr};
        run_callback(server, &info);
        release_client(client);
    }
}

} // namespace

// --- Creation and set-up ----------------------------------------------------------

zgcp2_server* zgcp2_server_new(hal_env* env, uint32_t head_version, uint32_t client_limit)
{
    if (env == nullptr || (head_version != ZGCP2_HEADER_VERSION_1 && head_version != ZGCP2_HEADER_VERSION_2))
        return nullptr;
    zgcp2_server* server = static_cast<zgcp2_server*>(std::calloc(1, sizeof(zgcp2_server)));
    if (server != nullptr) {
        server->env = env;
        // Set explicitly because the zero left by calloc is a valid descriptor and would count as
        // an attached socket.
        server->socket = -1;
        server->head_version = head_version;
        server->remote_access_enabled = 1;
        server->client_limit = client_limit;
        server->clients = new_client_table(client_limit);
        server->receive = zgcp2_message_new(head_version);
        server->response = zgcp2_message_new(head_version);
        server->event = zgcp2_message_new(head_version);
        if ((client_limit > 0 && server->clients == nullptr) || server->receive == nullptr ||
            server->response == nullptr || server->event == nullptr) {
            zgcp2_server_delete(server);
            server = nullptr;
        } else {
            zgcp2_server_update_clients(server);
        }
    }
    return server;
}

// Attaches the server to a socket, which stays the caller's. A NULL range turns version checking
// off and a NULL timeout turns client supervision off.
hal_error zgcp2_server_init(zgcp2_server* server, const zgcp2_version_range* range, int socket,
                            const hal_utime* keepalive_timeout)
{
    if (server == nullptr || socket < 0)
        return HAL_ERROR_INVALIDPARAMETER;
    // A zero timeout is refused, not read as "no supervision"; that is what NULL is for.
    if (keepalive_timeout != nullptr &&
        (keepalive_timeout->seconds < 0 || keepalive_timeout->microseconds < 0 ||
         (keepalive_timeout->seconds == 0 && keepalive_timeout->microseconds == 0)))
        return HAL_ERROR_INVALIDPARAMETER;
    // A server that already has a socket must be terminated before it can be given another.
    if (server->socket >= 0 || server->env->events == nullptr)
        return HAL_ERROR_INVALIDSTATE;
    // Registered before any field changes, so that a failure leaves the server as it was and init
    // can be tried again.
    hal_error result = hal_event_loop_socket_add(server->env->events, socket, HAL_SOCKET_EVENT_READ,
                                                 zgcp2_server_process_socket, server);
    if (result == HAL_ERROR_SUCCESS) {
        server->socket = socket;
        // Nothing carries over from an earlier init: range and timeout have to be passed again
        // after a terminate.
        server->flags = 0;
        if (range != nullptr) {
            server->range = *range;
            server->flags |= FLAG_VERSION_CHECK;
        }
        if (keepalive_timeout != nullptr) {
            server->keepalive_timeout = *keepalive_timeout;
            hal_utime_normalise(&server->keepalive_timeout);
            server->flags |= FLAG_KEEPALIVE;
        }
        // Clients kept over a terminate are supervised again from now on.
        for (uint32_t i = 0; i < server->client_limit; ++i) {
            if (server->clients[i].state == ZGCP2_SERVER_CLIENT_STATE_CONNECTED)
                keepalive_restart(&server->clients[i]);
        }
    }
    return result;
}

// Detaches the server from the loop without closing the socket. Clients keep their slots and
// states and no event is raised for them. Calling it again does no harm.
hal_error zgcp2_server_terminate(zgcp2_server* server)
{
    if (server == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (server->socket >= 0)
        hal_event_loop_socket_remove(server->env->events, server->socket, HAL_SOCKET_EVENT_READ);
    // Also stops a batch or drain that is running further up the stack, as both test the socket
    // before the next read.
    server->socket = -1;
    for (uint32_t i = 0; i < server->client_limit; ++i)
        keepalive_remove(&server->clients[i]);
    return HAL_ERROR_SUCCESS;
}

// Frees the server without disconnecting events, so whatever the clients' contexts point to
// remains for the application to free.
hal_error zgcp2_server_delete(zgcp2_server* server)
{
    if (server != nullptr) {
        // Comes first because the loop's socket entry points to the server and the timers point
        // into the client table, both freed below.
        zgcp2_server_terminate(server);
        zgcp2_message_delete(server->event);
        zgcp2_message_delete(server->response);
        zgcp2_message_delete(server->receive);
        std::free(server->clients);
        std::free(server);
    }
    return HAL_ERROR_SUCCESS;
}

int zgcp2_server_get_socket(const zgcp2_server* server)
{
    return server != nullptr ? server->socket : -1;
}

void* zgcp2_server_get_context(const zgcp2_server* server)
{
    return server != nullptr ? server->context : nullptr;
}

hal_error zgcp2_server_set_context(zgcp2_server* server, void* context)
{
    if (server == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    server->context = context;
    return HAL_ERROR_SUCCESS;
}

zgcp2_server_event_fn zgcp2_server_get_event_cb(const zgcp2_server* server, zgcp2_server_event_type type)
{
    if (server == nullptr || type >= ZGCP2_SERVER_EVENT_TYPE_COUNT)
        return nullptr;
    return server->callbacks[type];
}

// A NULL function removes the callback. For the two request events this also means that such
// requests are no longer answered.
hal_error zgcp2_server_set_event_cb(zgcp2_server* server, zgcp2_server_event_type type, zgcp2_server_event_fn fn)
{
    if (server == nullptr || type >= ZGCP2_SERVER_EVENT_TYPE_COUNT)
        return HAL_ERROR_INVALIDPARAMETER;
    server->callbacks[type] = fn;
    return HAL_ERROR_SUCCESS;
}

// The server starts this buffer afresh for the next datagram it answers, so a response prepared
// here has to be sent before control returns to the loop.
zgcp2_message* zgcp2_server_get_response_buffer(zgcp2_server* server)
{
    return server != nullptr ? server->response : nullptr;
}

zgcp2_message* zgcp2_server_get_event_buffer(zgcp2_server* server)
{
    return server != nullptr ? server->event : nullptr;
}

hal_error zgcp2_server_set_instance_id(zgcp2_server* server, const zerva_instance_id* id)
{
    if (server == nullptr || id == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // A head of version 1 has no room for an id.
    if (server->head_version != ZGCP2_HEADER_VERSION_2)
        return HAL_ERROR_INVALIDSTATE;
    hal_error result = zgcp2_message_set_instance_id(server->receive, id);
    // The init operations leave the instance id of a head alone, so setting it once is enough for
    // all messages later built in the response and event buffers.
    if (result == HAL_ERROR_SUCCESS)
        result = zgcp2_message_set_instance_id(server->response, id);
    if (result == HAL_ERROR_SUCCESS)
        result = zgcp2_message_set_instance_id(server->event, id);
    return result;
}

hal_error zgcp2_server_set_remote_access_enabled(zgcp2_server* server, uint32_t on)
{
    if (server == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Works from the next datagram on. Remote clients already connected keep their slots and still
    // get events, but their datagrams are dropped, so with keep-alive on they time out.
    server->remote_access_enabled = on != 0 ? 1 : 0;
    return HAL_ERROR_SUCCESS;
}

uint32_t zgcp2_server_get_remote_access_enabled(const zgcp2_server* server)
{
    return server != nullptr ? server->remote_access_enabled : 0;
}

uint32_t zgcp2_server_get_client_limit(const zgcp2_server* server)
{
    return server != nullptr ? server->client_limit : 0;
}

// Replaces the whole table, so pointers to slots of the old one become invalid. A limit of 0 is
// allowed and leaves a server that refuses each Connect but still serves requests from senders
// without a slot.
hal_error zgcp2_server_set_client_limit(zgcp2_server* server, uint32_t limit)
{
    if (server == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Counts clients that are connecting or leaving too, so the table cannot be swapped while a
    // handler is working on one of its slots.
    if (zgcp2_server_num_clients(server) != 0)
        return HAL_ERROR_INVALIDSTATE;
    hal_error result = HAL_ERROR_SUCCESS;
    if (limit != server->client_limit) {
        // Made before the old table is freed, so that running out of memory leaves the server with
        // its old limit.
        zgcp2_server_client* table = new_client_table(limit);
        if (limit > 0 && table == nullptr) {
            result = HAL_ERROR_NOMEMORY;
        } else {
            // Slots not in use hold no timer, so the old table can go as it is.
            std::free(server->clients);
            server->clients = table;
            server->client_limit = limit;
            zgcp2_server_update_clients(server);
        }
    }
    return result;
}

uint32_t zgcp2_server_num_clients(const zgcp2_server* server)
{
    uint32_t count = 0;
    for (uint32_t i = 0; server != nullptr && i < server->client_limit; ++i) {
        if (client_in_use(&server->clients[i]))
            count += 1;
    }
    return count;
}

// --- Clients -------------------------------------------------------------------------

zgcp2_server_client* zgcp2_server_client_with_id(zgcp2_server* server, const zerva_instance_id* id)
{
    // Compares the id alone, unlike find_sender. Two sockets may have connected with the same id,
    // and then the slot with the lower index is returned. With head version 1 the ids are all zero
    // and tell no clients apart.
    zgcp2_server_client* found = nullptr;
    for (uint32_t i = 0; server != nullptr && id != nullptr && found == nullptr && i < server->client_limit; ++i) {
        if (client_in_use(&server->clients[i]) && same_id(&server->clients[i].client_id, id))
            found = &server->clients[i];
    }
    return found;
}

zgcp2_server_client* zgcp2_server_client_with_address(zgcp2_server* server, const hal_sockaddr* address)
{
    zgcp2_server_client* found = nullptr;
    // At most one slot can match, since a Connect from a socket that already holds a slot reuses
    // or replaces it.
    for (uint32_t i = 0; server != nullptr && address != nullptr && found == nullptr && i < server->client_limit;
         ++i) {
        if (client_in_use(&server->clients[i]) && hal_sockaddr_equal(&server->clients[i].address, address))
            found = &server->clients[i];
    }
    return found;
}

zgcp2_server* zgcp2_server_client_get_server(const zgcp2_server_client* client)
{
    return client != nullptr ? client->server : nullptr;
}

uint32_t zgcp2_server_client_get_index(const zgcp2_server_client* client)
{
    // The 0 for NULL is also the index of the first slot, so it cannot serve as a test for a
    // missing client.
    return client != nullptr ? client->index : 0;
}

zgcp2_server_client_state zgcp2_server_client_get_state(const zgcp2_server_client* client)
{
    return client != nullptr ? client->state : ZGCP2_SERVER_CLIENT_STATE_INACTIVE;
}

uint16_t zgcp2_server_client_get_version(const zgcp2_server_client* client)
{
    return client != nullptr ? client->version : 0;
}

const zerva_instance_id* zgcp2_server_client_get_client_id(const zgcp2_server_client* client)
{
    // Points into the slot, whose contents change once another client takes it; copy the id to
    // keep it.
    return client != nullptr ? &client->client_id : nullptr;
}

const hal_sockaddr* zgcp2_server_client_get_address(const zgcp2_server_client* client)
{
    return client != nullptr ? &client->address : nullptr;
}

void* zgcp2_server_client_get_context(const zgcp2_server_client* client)
{
    return client != nullptr ? client->context : nullptr;
}

hal_error zgcp2_server_client_set_context(zgcp2_server_client* client, void* context)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    client->context = context;
    return HAL_ERROR_SUCCESS;
}

// --- Sending -------------------------------------------------------------------------

hal_error zgcp2_server_send_response(zgcp2_server* server, const zgcp2_message* message, const hal_sockaddr* to)
{
    // The receiver needs no slot, which is how refusals and answers to unconnected senders go out.
    if (!send_checks_pass(server, message) || to == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    char address[ADDRESS_TEXT_SIZE];
    size_t length = 0;
    hal_error result = send_datagram(server, message, to, &length);
    HAL_LOG_LIMITED(server_log(server), HAL_LOGLEVEL_VERBOSE, "%s: sending response with %u bytes to address '%s'\n",
                    __func__, static_cast<unsigned>(length), address_text(to, address));
    return result;
}

hal_error zgcp2_server_client_send_response(zgcp2_server_client* client, const zgcp2_message* message)
{
    if (client == nullptr || !send_checks_pass(client->server, message))
        return HAL_ERROR_INVALIDPARAMETER;
    // The address in a released slot is that of a client that has gone, so nothing is sent there.
    if (!client_in_use(client))
        return HAL_ERROR_INVALIDSTATE;
    char address[ADDRESS_TEXT_SIZE];
    char id_text[ZERVA_INSTANCE_ID_STRING_SIZE];
    size_t length = 0;
    hal_error result = send_datagram(client->server, message, &client->address, &length);
    HAL_LOG_LIMITED(server_log(client->server), HAL_LOGLEVEL_VERBOSE,
                    "%s: sending response with %u bytes to client '%s' at address '%s'\n", __func__,
                    static_cast<unsigned>(length), zerva_instance_id_to_string(&client->client_id, id_text),
                    address_text(&client->address, address));
    return result;
}

hal_error zgcp2_server_client_send_event(zgcp2_server_client* client, zgcp2_message* message)
{
    if (client == nullptr || !send_checks_pass(client->server, message))
        return HAL_ERROR_INVALIDPARAMETER;
    if (!client_in_use(client))
        return HAL_ERROR_INVALIDSTATE;
    char address[ADDRESS_TEXT_SIZE];
    char id_text[ZERVA_INSTANCE_ID_STRING_SIZE];
    // Overwrites the sequence number in the caller's message, which is why this function takes it
    // non-const.
    zgcp2_message_set_seqnum(message, client->event_seqnum);
    // Advanced before the send and not taken back if that fails, so a client sees a lost event as
    // a gap in the numbers.
    client->event_seqnum = static_cast<uint16_t>(client->event_seqnum + 1);
    HAL_LOG_LIMITED(server_log(client->server), HAL_LOGLEVEL_VERBOSE,
                    "%s: sending event with %u bytes to client '%s' at address '%s'\n", __func__,
                    static_cast<unsigned>(zgcp2_message_get_size(message)),
                    zerva_instance_id_to_string(&client->client_id, id_text), address_text(&client->address, address));
    size_t length = 0;
    return send_datagram(client->server, message, &client->address, &length);
}

hal_error zgcp2_server_send_event(zgcp2_server* server, const zgcp2_message* message,
                                  const zgcp2_server_client* except)
{
    // The message goes out with the sequence number it already has, the same for all receivers,
    // and the clients' own event counters do not move. A NULL except leaves nobody out.
    if (!send_checks_pass(server, message))
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    for (uint32_t i = 0; i < server->client_limit; ++i) {
        zgcp2_server_client* client = &server->clients[i];
        if (client_in_use(client) && client != except) {
            size_t length = 0;
            hal_error error = send_datagram(server, message, &client->address, &length);
            // Keeps the first error but goes on sending: if slot 0 fails, slots 1 and 2 still get
            // the event and the caller gets the error of slot 0.
            if (result == HAL_ERROR_SUCCESS)
                result = error;
        }
    }
    return result;
}

// --- Texts ---------------------------------------------------------------------------

const char* zgcp2_server_client_state_to_string(zgcp2_server_client_state state)
{
    // Indexed by state, so the order has to follow the state enumeration.
    static const char* const texts[] = {"Inactive", "Connecting", "Connected", "Disconnected"};
    return state < sizeof(texts) / sizeof(texts[0]) ? texts[state] : "?";
}

const char* zgcp2_server_event_type_to_string(zgcp2_server_event_type type)
{
    // The order has to follow the event types. A new type needs its text here: the array takes its
    // size from the count, so a forgotten entry would compile and be NULL.
    static const char* const texts[ZGCP2_SERVER_EVENT_TYPE_COUNT] = {
        "Client connecting", "Client disconnecting", "Client keepalive timeout", "Client request", "Request"};
    return type < ZGCP2_SERVER_EVENT_TYPE_COUNT ? texts[type] : "?";
}
