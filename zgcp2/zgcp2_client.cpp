/*
 * Runs the client side of a datagram protocol: requests live in a slot table, go out with a
 * running sequence number, and are matched to answers by that number, with results reported
 * through one event callback. Datagrams enter through zgcp2_client_process or
 * zgcp2_client_handle_datagram, are checked, and are then dispatched as events, answers or
 * keep-alive replies. A connection-oriented client also keeps a state that decides which opcodes
 * may be sent and which answers count. Keep-alive supervision uses two timers with an event loop,
 * and stored times compared during processing without one. A client is created, initialised with a
 * socket and then used; it must be terminated before it can be initialised with another socket.
 */
#include "zgcp2_client.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "hal_event_loop.h"
#include "hal_log.h"
#include "hal_log_limit.h"
#include "zgcp2_request_table.h"

namespace {

// Set when zgcp2_client_initialise gets a server address; without it the socket is used as a
// connected one.
constexpr uint32_t kFlagServerAddress = 1;  // sendto/recvfrom, other sources ignored
// Set by zgcp2_client_set_keepalives and not cleared again in the client's life.
constexpr uint32_t kFlagKeepalives = 2;

// A keep-alive timer this late says more about a stalled process than about the
// server: 6 s or more of lateness re-arms instead of declaring the server lost.
constexpr int32_t kTrustedLatenessSeconds = 5;

constexpr size_t kAddressTextSize = 128;

// zgcp2_client_request_get_state returns the slot's state field as it is, so the two sets of
// values have to agree.
static_assert(ZGCP2_CLIENT_REQUEST_STATE_INACTIVE == ZGCP2_REQUEST_SLOT_INACTIVE &&
                  ZGCP2_CLIENT_REQUEST_STATE_ACTIVE == ZGCP2_REQUEST_SLOT_ACTIVE,
              "a request's state is its slot's state");

}  // namespace

// One slot of the client's request table. Users hold pointers to slots, so the table must not be
// replaced while a slot is allocated.
struct zgcp2_client_request {
    // Lets the request functions find their client without being given one.
    zgcp2_client* client;
    uint32_t index;
    uint32_t state;
    zgcp2_message* message;
};

// Holds everything for one socket's conversation. The timers are used with an event loop;
// last_keepalive_sent, last_received and next_action are used by a polled client. zgcp2_client_new
// value-initialises the struct, so flags, pointers and times not set there start as zero or null.
struct zgcp2_client {
    hal_env* env;
    uint32_t use_event_loop;
    uint32_t flags;
    uint32_t connection_oriented;
    uint32_t wait_for_disconnect_response;
    zerva_instance_id instance_id;
    void* context;
    zgcp2_client_state state;
    uint32_t head_version;
    // HAL_SOCKET_NONE while not initialised. zgcp2_client_terminate forgets the handle without
    // closing it.
    hal_socket socket;
    hal_sockaddr server;
    // Where a connected socket sends, for log lines only.
    hal_sockaddr peer;
    // Shared by requests and keep-alives, so the two do not use the same number until the counter
    // has wrapped.
    uint16_t next_seqnum;
    hal_utime keepalive_interval;
    hal_utime keepalive_timeout;
    hal_utime last_keepalive_sent;
    hal_utime last_received;
    // When a polled client should next call zgcp2_client_process; zero while no time has been
    // worked out.
    hal_utime next_action;
    // Recurring; it stays registered across connections until remove_timers.
    hal_timer_event* send_timer;
    // One-shot and null once it has fired, which is how other functions know that they must not
    // touch it.
    hal_timer_event* recv_timer;
    zgcp2_message* keepalive;
    // Until a keep-alive has gone out, the sequence number in its message means nothing and must
    // not be compared with an answer's.
    uint32_t keepalive_sent;
    zgcp2_client_event_fn event_cb;
    // Its num_pending tells zgcp2_client_set_request_limit whether users still hold slots.
    zgcp2_request_table<zgcp2_client_request> requests;
    // The one buffer for incoming datagrams. The callback gets a pointer to it, so the contents
    // last until the next datagram is received; a user who needs them longer must copy them.
    zgcp2_message* receive;
    char error_text[HAL_ERROR_MESSAGE_SIZE];
};

namespace {

hal_logger* client_log(const zgcp2_client* client)
{
    return client->env->log;
}

// False without a logger. Callers use it to avoid formatting addresses for a line that would not
// be written.
bool log_admits(const zgcp2_client* client, hal_loglevel level)
{
    return client_log(client) != nullptr && hal_log_overall_threshold(client_log(client)) >= level;
}

// The loop's clock when the env has a loop (a test may drive it), else the
// monotonic clock every loop uses.
hal_error client_now(const zgcp2_client* client, hal_utime* out)
{
    hal_error result = HAL_ERROR_SUCCESS;
    if (client->env->events != nullptr)
        result = hal_event_loop_time(client->env->events, out);
    else
        result = hal_event_loop_get_time(out);
    return result;
}

// Works on a copy because hal_utime_add changes its first argument.
hal_utime utime_sum(const hal_utime& a, const hal_utime& b)
{
    hal_utime sum = a;
    hal_utime_add(&sum, &b);
    return sum;
}

hal_utime utime_difference(const hal_utime& a, const hal_utime& b)
{
    hal_utime difference = a;
    hal_utime_sub(&difference, &b);
    return difference;
}

// Applied before normalising, so 0 s with 1500000 microseconds counts as positive; zero does not.
bool utime_is_positive(const hal_utime& t)
{
    return t.seconds > 0 || (t.seconds == 0 && t.microseconds > 0);
}

// Each slot's message is prepared again and, with head version 2, carries the
// client's id from now on (the init operations leave those bytes alone).
void zgcp2_client_update_requests(zgcp2_client* client, zgcp2_client_request* requests, uint32_t count)
{
    // Runs for new slots when the table's limit is set, and again from zgcp2_client_initialise,
    // because the slots made in zgcp2_client_new were prepared before the client's id was known.
    for (uint32_t i = 0; i < count; ++i) {
        zgcp2_message_prepare(requests[i].message, client->head_version);
        if (client->head_version == ZGCP2_HEADER_VERSION_2)
            zgcp2_message_set_instance_id(requests[i].message, &client->instance_id);
    }
}

void zgcp2_client_request_release(zgcp2_client_request* request)
{
    zgcp2_request_table_release(&request->client->requests, request);
}

// The single place that calls the user. The info struct lives on this stack frame and is valid
// during the call alone. The callback may terminate the client, so code that goes on afterwards
// must look at the socket again. Without a callback the event is dropped.
void fire_event(zgcp2_client* client, uint32_t flags, zgcp2_client_request* request, zgcp2_message* message,
                hal_error error)
{
    if (client->event_cb != nullptr) {
        zgcp2_client_event_info info{flags, request, message, error};
        client->event_cb(client, &info);
    }
}

void zgcp2_client_fire_message_event(zgcp2_client* client, uint32_t flags, zgcp2_client_request* request,
                                     zgcp2_message* message)
{
    fire_event(client, flags, request, message, HAL_ERROR_SUCCESS);
}

// Used where there is no datagram to show, so the message is null and the error tells the cause.
void zgcp2_client_fire_result_event(zgcp2_client* client, uint32_t flags, zgcp2_client_request* request,
                                    hal_error error)
{
    fire_event(client, flags, request, nullptr, error);
}

// Without connections, connect and disconnect are invalid parameters. With them, the state
// decides, and a refusal is an invalid state.
hal_error zgcp2_client_opcode_ok(const zgcp2_client* client, uint16_t opcode)
{
    hal_error result = HAL_ERROR_SUCCESS;
    if (!client->connection_oriented) {
        if (opcode == ZGCP2_OPCODE_CONNECT || opcode == ZGCP2_OPCODE_DISCONNECT)
            result = HAL_ERROR_INVALIDPARAMETER;
    } else {
        bool admitted = false;
        switch (client->state) {
        case ZGCP2_CLIENT_STATE_DISCONNECTED:
            // Until a connection exists, a connect is the one thing that can be sent.
            admitted = opcode == ZGCP2_OPCODE_CONNECT;
            break;
        case ZGCP2_CLIENT_STATE_CONNECTED:
            admitted = opcode != ZGCP2_OPCODE_CONNECT;
            break;
        default:
            // Covers connecting and disconnecting: a pending connect can be given up with a
            // disconnect, and a disconnect can be sent again, but nothing else goes out.
            admitted = opcode == ZGCP2_OPCODE_DISCONNECT;
            break;
        }
        if (!admitted)
            result = HAL_ERROR_INVALIDSTATE;
    }
    return result;
}

// Stamps and sends a message. The number is given at each send, so sending a request again makes
// it wait for an answer to the new number.
hal_error zgcp2_client_send_message(zgcp2_client* client, zgcp2_message* message)
{
    hal_error result = HAL_ERROR_SUCCESS;
    const uint16_t size = zgcp2_message_get_size(message);
    // The size field is the caller's to raise; never send beyond the packet.
    if (size < zgcp2_message_get_head_size(message) || size > ZGCP2_MAX_PACKET_SIZE) {
        result = HAL_ERROR_MSGSIZE;
    } else {
        zgcp2_message_set_seqnum(message, client->next_seqnum);
        // Taken before the send, so a failed send uses up its number too. The cast wraps 65535 to
        // 0.
        client->next_seqnum = static_cast<uint16_t>(client->next_seqnum + 1);
        size_t length = size;
        const uint8_t* packet = zgcp2_message_get_const_packet(message);
        // An unconnected socket needs the server's address with each packet; a connected one
        // already knows its peer.
        if (client->flags & kFlagServerAddress)
            result = hal_socket_sendto(client->socket, packet, &length, &client->server);
        else
            result = hal_socket_send(client->socket, packet, &length);
    }
    return result;
}

// Reuses one message, so dispatch_datagram recognises the answer to the latest keep-alive; an
// answer to an earlier one is logged as unknown, though it still counts as a sign of life.
hal_error send_keepalive(zgcp2_client* client)
{
    hal_error result = zgcp2_client_send_message(client, client->keepalive);
    // Set whether or not the send worked, since the message may have been given a number either
    // way.
    client->keepalive_sent = 1;
    return result;
}

// Declared early because start_receive_timer registers this callback, and the callback in turn
// calls start_receive_timer to re-arm itself.
void zgcp2_client_keepalive_recv_timer(uint32_t cause, hal_timer_event* event);

// Pushes a pending timer out by a full timeout, or creates one if the last has fired or been
// removed. Needs a client with an event loop.
hal_error start_receive_timer(zgcp2_client* client)
{
    hal_error result = HAL_ERROR_SUCCESS;
    if (client->recv_timer != nullptr)
        result = hal_timer_event_update_single(client->recv_timer, nullptr, &client->keepalive_timeout);
    else
        result = hal_event_loop_timer_add_single(client->env->events, zgcp2_client_keepalive_recv_timer, nullptr,
                                                 &client->keepalive_timeout, client, &client->recv_timer);
    return result;
}

// Clearing the pointers makes a second call harmless and lets start_receive_timer create a fresh
// timer.
void remove_timers(zgcp2_client* client)
{
    if (client->send_timer != nullptr) {
        hal_timer_event_remove(client->send_timer);
        client->send_timer = nullptr;
    }
    if (client->recv_timer != nullptr) {
        hal_timer_event_remove(client->recv_timer);
        client->recv_timer = nullptr;
    }
}

// Something came from the server: its supervision starts over. After a loss
// the event-loop client has no receive timer until it is connected again.
void note_server_alive(zgcp2_client* client)
{
    if (client->use_event_loop) {
        if (client->recv_timer != nullptr)
            hal_timer_event_update_single(client->recv_timer, nullptr, &client->keepalive_timeout);
    } else {
        // The polled deadline is counted from this time, so refreshing it does the work of
        // restarting the timer.
        client_now(client, &client->last_received);
    }
}

// Called after any request has been sent, which puts off the next keep-alive by a full interval:
// with an interval of 20 s and a request sent 15 s into it, the next keep-alive is due 35 s after
// the last one.
void restart_keepalive_interval(zgcp2_client* client)
{
    if (client->use_event_loop) {
        if (client->send_timer != nullptr)
            hal_timer_event_update_recurring(client->send_timer, nullptr, &client->keepalive_interval);
    } else {
        client_now(client, &client->last_keepalive_sent);
    }
}

// Every connection is supervised from its start, also on a client reused
// after a loss (whose receive timer is gone by then).
void become_connected(zgcp2_client* client)
{
    client->state = ZGCP2_CLIENT_STATE_CONNECTED;
    if (!(client->flags & kFlagKeepalives)) {
        // Nothing to supervise.
    } else if (client->use_event_loop) {
        // note_server_alive can move an existing timer but not create one, so a client whose timer
        // has fired depends on this call.
        hal_error result = start_receive_timer(client);
        if (result != HAL_ERROR_SUCCESS)
            hal_log(client_log(client), HAL_LOGLEVEL_ERROR, "%s: error starting keepalive supervision: %s\n",
                    __func__, hal_error_message(result, client->error_text));
    } else {
        client_now(client, &client->last_received);
    }
}

// The caller passes its name so that the log shows which check gave up. Requests still waiting are
// not released here; their users must cancel them.
void declare_server_lost(zgcp2_client* client, const char* function)
{
    hal_log(client_log(client), HAL_LOGLEVEL_ERROR, "%s: server has disappeared, disconnecting!\n", function);
    // Changed before the event, so a callback that asks for the state sees the client disconnected
    // and can start a new connect.
    client->state = ZGCP2_CLIENT_STATE_DISCONNECTED;
    zgcp2_client_fire_result_event(client, ZGCP2_CLIENT_EVENT_STATE_CHANGED | ZGCP2_CLIENT_EVENT_SERVER_LOST,
                                   nullptr, HAL_ERROR_TIMEDOUT);
}

// Sends the periodic keep-alive, unless this expiry is more than one interval late.
void zgcp2_client_keepalive_send_timer(uint32_t cause, hal_timer_event* event)
{
    (void)cause;
    zgcp2_client* client = static_cast<zgcp2_client*>(hal_timer_event_user(event));
    hal_utime now = HAL_UTIME_ZERO;
    client_now(client, &now);
    const hal_utime* due = hal_timer_event_time(event);
    // With an interval of 10 s and a stall until 35 s, the expiries due at 10, 20 and 30 s are 25,
    // 15 and 5 s late: the first two are skipped and the third sends. A missing due time counts as
    // on time.
    hal_utime lateness = due != nullptr ? utime_difference(now, *due) : HAL_UTIME_ZERO;
    // After a stall the loop calls once per missed interval; only the last call,
    // which is on time again, sends.
    if (hal_utime_compare(&lateness, &client->keepalive_interval) > 0) {
        hal_log(client_log(client), HAL_LOGLEVEL_VERBOSE,
                "%s: keepalive transmit interval expiry was excessively delayed:%ld.%06ld > %ld.%06ld. NOT firing.\n",
                __func__, static_cast<long>(lateness.seconds), static_cast<long>(lateness.microseconds),
                static_cast<long>(client->keepalive_interval.seconds),
                static_cast<long>(client->keepalive_interval.microseconds));
    } else if (hal_socket_is_valid(client->socket)) {
        hal_log(client_log(client), HAL_LOGLEVEL_VERBOSE, "%s: keepalive interval has expired, sending keepalive!\n",
                __func__);
        // The result is not used: a server that cannot be reached shows itself when the receive
        // timer expires.
        send_keepalive(client);
    }
}

// Runs when nothing has restarted the timer for a whole keepalive_timeout.
void zgcp2_client_keepalive_recv_timer(uint32_t cause, hal_timer_event* event)
{
    (void)cause;
    zgcp2_client* client = static_cast<zgcp2_client*>(hal_timer_event_user(event));
    // The loop frees a one-shot timer that has fired.
    client->recv_timer = nullptr;
    hal_utime now = HAL_UTIME_ZERO;
    client_now(client, &now);
    const hal_utime* due = hal_timer_event_time(event);
    hal_utime lateness = due != nullptr ? utime_difference(now, *due) : HAL_UTIME_ZERO;
    // Stays true unless the expiry was too late to trust and a new timer could be started. If
    // re-arming fails, the connection is ended rather than left without supervision.
    bool lost = true;
    // Compares whole seconds: 5.9 s late still counts as a real loss, 6.0 s does not.
    if (lateness.seconds > kTrustedLatenessSeconds) {
        hal_log(client_log(client), HAL_LOGLEVEL_ERROR,
                "%s: keepalive timer was excessively delayed and therefore unreliable. Not disconnecting.\n",
                __func__);
        // Gives the server another full timeout, in which datagrams queued during the stall can be
        // read.
        hal_error result = start_receive_timer(client);
        if (result == HAL_ERROR_SUCCESS)
            lost = false;
        else
            hal_log(client_log(client), HAL_LOGLEVEL_ERROR, "%s: error resetting keepalive, disconnecting: %s\n",
                    __func__, hal_error_message(result, client->error_text));
    }
    if (lost)
        declare_server_lost(client, __func__);
}

// Does for a polled client what the two timers do with a loop. With a timeout of 30 s, an interval
// of 10 s and both last times at 100, a call at 111 finds the deadline at 130 and a send due at
// 110, so it sends and sets next_action to 121. With nothing received by then, a call at 131
// declares the server lost.
hal_error zgcp2_client_check_keepalives(zgcp2_client* client)
{
    hal_utime now = HAL_UTIME_ZERO;
    hal_error result = client_now(client, &now);
    hal_utime deadline = utime_sum(client->last_received, client->keepalive_timeout);
    if (result != HAL_ERROR_SUCCESS) {
        // Without a clock there is nothing to decide.
    } else if (hal_utime_compare(&deadline, &now) < 0) {
        // The deadline is tested before sending, so no keep-alive goes to a server just given up.
        // next_action is left alone; its readers check the state first.
        declare_server_lost(client, __func__);
    } else {
        hal_utime next_send = utime_sum(client->last_keepalive_sent, client->keepalive_interval);
        if (hal_utime_compare(&next_send, &now) < 0) {
            HAL_LOG_LIMITED(client_log(client), HAL_LOGLEVEL_VERBOSE,
                            "%s: keepalive interval has expired, sending keepalive!\n", __func__);
            // A failed send still counts as this interval's attempt, so that the
            // next action time lies ahead and a polled user does not spin.
            result = send_keepalive(client);
            client->last_keepalive_sent = now;
            next_send = utime_sum(now, client->keepalive_interval);
        }
        // The earlier of the two, so that the caller wakes in time for the loss as well as for the
        // next send.
        client->next_action = hal_utime_compare(&deadline, &next_send) < 0 ? deadline : next_send;
    }
    return result;
}

void zgcp2_client_process_event(zgcp2_client* client)
{
    // Server events outside a connection are dropped without reaching the user.
    if (client->state == ZGCP2_CLIENT_STATE_CONNECTED)
        zgcp2_client_fire_message_event(client, ZGCP2_CLIENT_EVENT_EVENT, nullptr, client->receive);
}

// Applies an answer to the connection state, frees the slot and tells the user. State and slot are
// settled first, so the callback sees the final situation.
void zgcp2_client_process_response(zgcp2_client* client, zgcp2_client_request* request)
{
    uint32_t flags = ZGCP2_CLIENT_EVENT_RESPONSE;
    // Taken from the request as it was sent, not from the answer, so the server's copy of the
    // opcode has no influence on the state.
    uint16_t opcode = zgcp2_message_get_opcode(request->message);
    if (opcode == ZGCP2_OPCODE_CONNECT) {
        // An answer to a connect that is no longer awaited, such as after a disconnect was sent,
        // is still reported but does not change the state.
        if (client->state == ZGCP2_CLIENT_STATE_CONNECTING) {
            flags |= ZGCP2_CLIENT_EVENT_STATE_CHANGED;
            // Any other status means the server refused, and the client is back where a new
            // connect is allowed.
            if (zgcp2_message_get_status(client->receive) == ZGCP2_SC_RESPONSE)
                become_connected(client);
            else
                client->state = ZGCP2_CLIENT_STATE_DISCONNECTED;
        }
    } else if (opcode == ZGCP2_OPCODE_DISCONNECT) {
        // If the connection has already ended, the answer is reported without claiming another
        // state change.
        if (client->state != ZGCP2_CLIENT_STATE_DISCONNECTED) {
            client->state = ZGCP2_CLIENT_STATE_DISCONNECTED;
            flags |= ZGCP2_CLIENT_EVENT_STATE_CHANGED;
        }
    }
    // Any other answer outside a connection comes from one that is gone; the
    // slot stays with its user.
    const bool ignored = opcode != ZGCP2_OPCODE_CONNECT && opcode != ZGCP2_OPCODE_DISCONNECT &&
                         client->connection_oriented && client->state != ZGCP2_CLIENT_STATE_CONNECTED;
    if (!ignored) {
        // Released before the event, so the request pointer the callback receives names a slot its
        // user no longer holds.
        zgcp2_client_request_release(request);
        zgcp2_client_fire_message_event(client, flags, request, client->receive);
    }
}

// The buffer must have room for kAddressTextSize characters.
const char* address_text(const hal_sockaddr* address, char* buffer)
{
    return hal_sockaddr_to_string(address, buffer, kAddressTextSize);
}

// Source, length and size field of the datagram in the receive message; a
// datagram that fails them is logged and dropped.
bool datagram_is_acceptable(zgcp2_client* client, size_t length, const hal_sockaddr* source)
{
    // Log lines carry this fixed name, also for datagrams handed in through
    // zgcp2_client_handle_datagram.
    const char* function = "zgcp2_client_process";
    const bool from_address = (client->flags & kFlagServerAddress) != 0;
    char source_text[kAddressTextSize] = "";
    char server_text[kAddressTextSize] = "";
    // Tested first so that the address is not turned into text for each datagram when verbose
    // logging is off.
    if (log_admits(client, HAL_LOGLEVEL_VERBOSE))
        HAL_LOG_LIMITED(client_log(client), HAL_LOGLEVEL_VERBOSE, "%s: read a message (size=%u source=%s\n", function,
                        static_cast<unsigned>(length),
                        address_text(from_address ? source : &client->peer, source_text));
    const uint16_t head_size = zgcp2_message_get_head_size(client->receive);
    bool acceptable = false;
    // The order matters: the source is checked first, and the length must cover the header before
    // the size field in it is read, or bytes left by an earlier datagram would be taken for this
    // one's.
    if (from_address && !hal_sockaddr_equal(source, &client->server)) {
        if (log_admits(client, HAL_LOGLEVEL_WARNING))
            HAL_LOG_LIMITED(client_log(client), HAL_LOGLEVEL_WARNING, "%s: not from server (server=%s address=%s)\n",
                            function, address_text(&client->server, server_text), address_text(source, source_text));
    } else if (length < head_size) {
        HAL_LOG_LIMITED(client_log(client), HAL_LOGLEVEL_WARNING, "%s: message too small (%u < %u)\n", function,
                        static_cast<unsigned>(length), static_cast<unsigned>(head_size));
    } else if (zgcp2_message_get_size(client->receive) != length) {
        // The size field must match exactly, so both a truncated datagram and one with extra bytes
        // are dropped.
        HAL_LOG_LIMITED(client_log(client), HAL_LOGLEVEL_WARNING, "%s: invalid size in message (msg=%u, recved=%u)\n",
                        function, static_cast<unsigned>(zgcp2_message_get_size(client->receive)),
                        static_cast<unsigned>(length));
    } else {
        acceptable = true;
    }
    return acceptable;
}

// A datagram that passed the checks. *matched is the index of the last
// request answered, kept for a reset later in the same call.
void dispatch_datagram(zgcp2_client* client, int64_t* matched)
{
    const char* function = "zgcp2_client_process";
    const zgcp2_status status = zgcp2_message_get_status(client->receive);
    // Any accepted datagram shows that the server is alive, except one saying that the client is
    // not connected: that must not keep a connection going which the server does not know.
    if ((client->flags & kFlagKeepalives) && status != ZGCP2_SC_NOT_CONNECTED)
        note_server_alive(client);
    // Events are split off first because they are not answers, and their sequence number must not
    // be looked up among the requests.
    if (status == ZGCP2_SC_EVENT) {
        zgcp2_client_process_event(client);
    } else {
        const uint16_t seqnum = zgcp2_message_get_seqnum(client->receive);
        // Requests are tried before the keep-alive, so a number that fits both goes to the waiting
        // request.
        zgcp2_client_request* request = zgcp2_request_table_find_active(&client->requests, seqnum);
        if (request != nullptr) {
            *matched = request->index;
            zgcp2_client_process_response(client, request);
        } else if ((client->flags & kFlagKeepalives) && client->keepalive_sent &&
                   seqnum == zgcp2_message_get_seqnum(client->keepalive)) {
            HAL_LOG_LIMITED(client_log(client), HAL_LOGLEVEL_VERBOSE, "%s: Got a keepalive response\n", function);
        } else {
            // Typically a late answer to a request that was cancelled, or to one sent again under
            // a new number.
            HAL_LOG_LIMITED(client_log(client), HAL_LOGLEVEL_INFO,
                            "%s: No active request for non-event message with seqnum 0x%04x: ignoring message\n",
                            function, static_cast<unsigned>(seqnum));
        }
    }
}

// One datagram already in the receive message: checked, then dispatched.
void handle_received(zgcp2_client* client, size_t length, const hal_sockaddr* source, int64_t* matched)
{
    // Shared by both entry points, so a datagram the caller read itself passes the same checks as
    // one read here.
    if (datagram_is_acceptable(client, length, source))
        dispatch_datagram(client, matched);
}

// Runs after a successful send. Connect and disconnect change the state and raise an event now;
// for other opcodes the user hears nothing until the answer arrives.
void request_sent(zgcp2_client* client, zgcp2_client_request* request, uint16_t opcode)
{
    if (client->flags & kFlagKeepalives)
        restart_keepalive_interval(client);
    if (opcode == ZGCP2_OPCODE_CONNECT) {
        client->state = ZGCP2_CLIENT_STATE_CONNECTING;
        zgcp2_client_fire_result_event(client, ZGCP2_CLIENT_EVENT_STATE_CHANGED, request, HAL_ERROR_SUCCESS);
    } else if (opcode == ZGCP2_OPCODE_DISCONNECT) {
        if (client->wait_for_disconnect_response) {
            // The slot stays active, so that the server's answer can be matched and complete the
            // disconnect.
            client->state = ZGCP2_CLIENT_STATE_DISCONNECTING;
        } else {
            // Nobody waits for an answer in this mode, so the slot is freed now. If one does
            // arrive, it finds no active request and is ignored.
            zgcp2_client_request_release(request);
            client->state = ZGCP2_CLIENT_STATE_DISCONNECTED;
        }
        // In the mode without waiting, the request passed here has already been released and
        // serves to identify it.
        zgcp2_client_fire_result_event(client, ZGCP2_CLIENT_EVENT_STATE_CHANGED, request, HAL_ERROR_SUCCESS);
    }
}

void zgcp2_client_socket_event(uint32_t cause, int fd, uint32_t type, void* user)
{
    (void)cause;
    (void)fd;
    // No next action time is asked for: a client with an event loop keeps its schedule in the
    // timers.
    if (type == HAL_SOCKET_EVENT_READ)
        zgcp2_client_process(static_cast<zgcp2_client*>(user), nullptr);
}

}  // namespace

// --- Creation and set-up ----------------------------------------------------------

zgcp2_client* zgcp2_client_new(hal_env* env, uint32_t use_event_loop, uint32_t head_version, uint32_t request_limit)
{
    if (env == nullptr || (head_version != ZGCP2_HEADER_VERSION_1 && head_version != ZGCP2_HEADER_VERSION_2))
        return nullptr;
    // Timers and socket events are registered with this loop, so a client that uses one cannot
    // work without it.
    if (use_event_loop && env->events == nullptr)
        return nullptr;
    zgcp2_client* client = new (std::nothrow) zgcp2_client();
    if (client == nullptr)
        return nullptr;
    client->env = env;
    client->use_event_loop = use_event_loop ? 1 : 0;
    client->state = ZGCP2_CLIENT_STATE_DISCONNECTED;
    client->head_version = head_version;
    // Must be set before any path that reaches zgcp2_client_delete, because zgcp2_client_terminate
    // decides by it whether a socket has to be taken out of the loop.
    client->socket = HAL_SOCKET_NONE;
    hal_sockaddr_init_null(&client->server);
    hal_sockaddr_init_null(&client->peer);
    client->receive = zgcp2_message_new(head_version);
    client->keepalive = zgcp2_message_new(head_version);
    // Assumed until the table is set up, so a failed message allocation takes the same clean-up
    // path as a failed table.
    hal_error result = HAL_ERROR_NOMEMORY;
    if (client->receive != nullptr && client->keepalive != nullptr)
        result = zgcp2_request_table_set_limit(&client->requests, client, head_version, request_limit,
                                               zgcp2_client_update_requests);
    if (result != HAL_ERROR_SUCCESS) {
        // Copes with a half-built client: no socket and no timers are registered yet.
        zgcp2_client_delete(client);
        client = nullptr;
    }
    return client;
}

hal_error zgcp2_client_initialise(zgcp2_client* client, const zerva_instance_id* id, hal_socket socket,
                                  uint32_t connection_oriented, uint32_t wait_for_disconnect_response,
                                  const hal_sockaddr* server)
{
    if (client == nullptr || !hal_socket_is_valid(socket))
        return HAL_ERROR_INVALIDPARAMETER;
    // A client serves one socket at a time; terminate it before giving it another.
    if (hal_socket_is_valid(client->socket))
        return HAL_ERROR_INVALIDSTATE;
    hal_error result = HAL_ERROR_SUCCESS;
    if (id != nullptr) {
        client->instance_id = *id;
    } else {
        // Without an id from the caller, the socket's local port becomes the process id and the
        // other fields are zero. If the local name cannot be read, the process id is zero too.
        hal_sockaddr local;
        hal_sockaddr_init_null(&local);
        memset(&client->instance_id, 0, sizeof(client->instance_id));
        if (hal_socket_get_name(socket, &local) == HAL_ERROR_SUCCESS)
            client->instance_id.process_id = hal_sockaddr_port(&local);
    }
    client->connection_oriented = connection_oriented ? 1 : 0;
    client->wait_for_disconnect_response = wait_for_disconnect_response ? 1 : 0;
    if (server != nullptr) {
        client->server = *server;
        // From now on packets are sent to this address, and datagrams from other sources are
        // dropped.
        client->flags |= kFlagServerAddress;
    } else {
        hal_sockaddr_init_null(&client->server);
        // A client used before with a server address must forget it, or it would go on sending
        // there instead of through the connected socket.
        client->flags &= ~kFlagServerAddress;
        hal_sockaddr_init_null(&client->peer);
        hal_socket_get_peer_name(socket, &client->peer);
    }
    // Version 1 headers are not given an id, so just version 2 messages need updating.
    if (client->head_version == ZGCP2_HEADER_VERSION_2) {
        zgcp2_client_update_requests(client, client->requests.slots, client->requests.limit);
        zgcp2_message_set_instance_id(client->keepalive, &client->instance_id);
    }
    if (client->use_event_loop)
        result = hal_event_loop_socket_add(client->env->events, socket, HAL_SOCKET_EVENT_READ,
                                           zgcp2_client_socket_event, client);
    // The socket is stored only after the loop has accepted it, so after a failure the client
    // still counts as uninitialised and the call can be repeated.
    if (result == HAL_ERROR_SUCCESS) {
        client->socket = socket;
        char id_text[ZERVA_INSTANCE_ID_STRING_SIZE];
        hal_log(client_log(client), HAL_LOGLEVEL_DEBUG, "%s: Client id is now %s\n", __func__,
                zerva_instance_id_to_string(&client->instance_id, id_text));
    }
    return result;
}

// Turns on supervision or changes its times. The event loop's timers start at once.
hal_error zgcp2_client_set_keepalives(zgcp2_client* client, uint16_t version, const hal_utime* interval,
                                      const hal_utime* timeout)
{
    if (client == nullptr || interval == nullptr || timeout == nullptr || version == 0)
        return HAL_ERROR_INVALIDPARAMETER;
    // With a zero interval a polled client would be due to send at nearly every call, and a zero
    // timeout would declare the server lost almost immediately.
    if (!utime_is_positive(*interval) || !utime_is_positive(*timeout))
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    client->flags |= kFlagKeepalives;
    client->keepalive_interval = *interval;
    hal_utime_normalise(&client->keepalive_interval);
    client->keepalive_timeout = *timeout;
    hal_utime_normalise(&client->keepalive_timeout);
    // The keep-alive is an ordinary request with the null opcode, kept outside the slot table so
    // that it does not use up a user's slot.
    zgcp2_message_init_request(client->keepalive, version, ZGCP2_OPCODE_NULL);
    if (client->head_version == ZGCP2_HEADER_VERSION_2)
        zgcp2_message_set_instance_id(client->keepalive, &client->instance_id);
    client->keepalive_sent = 0;
    if (client->use_event_loop) {
        // Makes a repeated call replace the old timers instead of adding a second pair.
        remove_timers(client);
        result = hal_event_loop_timer_add_recurring(client->env->events, zgcp2_client_keepalive_send_timer, nullptr,
                                                    &client->keepalive_interval, client, &client->send_timer);
        if (result == HAL_ERROR_SUCCESS)
            result = hal_event_loop_timer_add_single(client->env->events, zgcp2_client_keepalive_recv_timer,
                                                     nullptr, &client->keepalive_timeout, client,
                                                     &client->recv_timer);
    } else {
        // Supervision of a connection that is already up starts from here.
        client_now(client, &client->last_received);
        // Starting both times at the same moment puts the first keep-alive one interval from now.
        client->last_keepalive_sent = client->last_received;
        // Zero until the next zgcp2_client_process works out a real time.
        client->next_action = HAL_UTIME_ZERO;
    }
    return result;
}

// Detaches the client from its socket and the loop. No event is raised, and the state and the
// request slots stay as they are.
hal_error zgcp2_client_terminate(zgcp2_client* client)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (client->use_event_loop) {
        // Has to come before the handle is cleared below, as the loop needs it to find the
        // registration.
        if (hal_socket_is_valid(client->socket))
            hal_event_loop_socket_remove(client->env->events, client->socket, HAL_SOCKET_EVENT_READ);
        remove_timers(client);
    }
    client->socket = HAL_SOCKET_NONE;
    client->next_seqnum = 0;
    return HAL_ERROR_SUCCESS;
}

// Not for use inside the event callback: zgcp2_client_process reads the client again once the
// callback returns. Terminating there is allowed for.
void zgcp2_client_delete(zgcp2_client* client)
{
    if (client == nullptr)
        return;
    // Comes first so that no timer or socket event is left in the loop with a pointer to freed
    // memory.
    zgcp2_client_terminate(client);
    zgcp2_request_table_free(&client->requests);
    zgcp2_message_delete(client->keepalive);
    zgcp2_message_delete(client->receive);
    delete client;
}

// Like the other getters, accepts a null client and then returns a neutral value, here
// disconnected.
zgcp2_client_state zgcp2_client_get_state(const zgcp2_client* client)
{
    return client != nullptr ? client->state : ZGCP2_CLIENT_STATE_DISCONNECTED;
}

hal_socket zgcp2_client_get_socket(const zgcp2_client* client)
{
    return client != nullptr ? client->socket : HAL_SOCKET_NONE;
}

void* zgcp2_client_get_context(const zgcp2_client* client)
{
    return client != nullptr ? client->context : nullptr;
}

// The context is stored and handed back untouched; the client does not free it.
hal_error zgcp2_client_set_context(zgcp2_client* client, void* context)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    client->context = context;
    return HAL_ERROR_SUCCESS;
}

zgcp2_client_event_fn zgcp2_client_get_event_cb(const zgcp2_client* client)
{
    return client != nullptr ? client->event_cb : nullptr;
}

// A null function turns events off.
hal_error zgcp2_client_set_event_cb(zgcp2_client* client, zgcp2_client_event_fn fn)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    client->event_cb = fn;
    return HAL_ERROR_SUCCESS;
}

uint32_t zgcp2_client_get_request_limit(const zgcp2_client* client)
{
    return client != nullptr ? client->requests.limit : 0;
}

uint32_t zgcp2_client_num_requests_pending(const zgcp2_client* client)
{
    return client != nullptr ? client->requests.num_pending : 0;
}

hal_error zgcp2_client_set_request_limit(zgcp2_client* client, uint32_t limit)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Allocated slots are held by their users: replacing the table under them
    // would leave them pointing into freed memory.
    if (client->state != ZGCP2_CLIENT_STATE_DISCONNECTED || client->requests.num_pending != 0)
        return HAL_ERROR_INVALIDSTATE;
    // Passes the same update function as zgcp2_client_new, so the new slots are given the client's
    // id as well.
    return zgcp2_request_table_set_limit(&client->requests, client, client->head_version, limit,
                                         zgcp2_client_update_requests);
}

// --- Requests -------------------------------------------------------------------------

hal_error zgcp2_client_allocate_request(zgcp2_client* client, zgcp2_client_request** out)
{
    // The user fills the slot's message and sends it. The slot is then held until an answer, a
    // cancel, a refused opcode or a disconnect that needs no answer gives it back.
    if (client == nullptr || out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    return zgcp2_request_table_allocate(&client->requests, out);
}

zgcp2_message* zgcp2_client_request_get_message(zgcp2_client_request* request)
{
    return request != nullptr ? request->message : nullptr;
}

const zgcp2_message* zgcp2_client_request_get_const_message(const zgcp2_client_request* request)
{
    return request != nullptr ? request->message : nullptr;
}

// Null gives 0 as well, so the index alone does not show that there was a request.
uint32_t zgcp2_client_request_get_index(const zgcp2_client_request* request)
{
    return request != nullptr ? request->index : 0;
}

uint32_t zgcp2_client_request_get_state(const zgcp2_client_request* request)
{
    return request != nullptr ? request->state : ZGCP2_CLIENT_REQUEST_STATE_INACTIVE;
}

zgcp2_client_request* zgcp2_client_request_at_index(zgcp2_client* client, uint32_t index)
{
    return client != nullptr ? zgcp2_request_table_at(&client->requests, index) : nullptr;
}

// On failure the slot's fate depends on the cause. A refused opcode releases it; a missing socket
// or a failed send leaves it with the user, who can send again or cancel.
hal_error zgcp2_client_request_send(zgcp2_client_request* request)
{
    if (request == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (request->state != ZGCP2_CLIENT_REQUEST_STATE_ACTIVE)
        return HAL_ERROR_INVALIDSTATE;
    zgcp2_client* client = request->client;
    // Read before sending, because the slot may be released by the time the opcode is needed
    // again.
    const uint16_t opcode = zgcp2_message_get_opcode(request->message);
    hal_error result = zgcp2_client_opcode_ok(client, opcode);
    if (result != HAL_ERROR_SUCCESS) {
        zgcp2_client_request_release(request);
    } else {
        const zgcp2_status status = zgcp2_message_get_status(request->message);
        // A message with another status was not set up as a request, which is an error in the
        // calling program, so the process is stopped.
        if (status != ZGCP2_SC_REQUEST) {
            hal_log(client_log(client), HAL_LOGLEVEL_CRITICAL, "%s: request message has status %u, not 0\n",
                    __func__, static_cast<unsigned>(status));
            abort();
        }
        result = hal_socket_is_valid(client->socket) ? zgcp2_client_send_message(client, request->message)
                                                     : HAL_ERROR_INVALIDSTATE;
        if (result == HAL_ERROR_SUCCESS) {
            request_sent(client, request, opcode);
        } else if (opcode == ZGCP2_OPCODE_DISCONNECT &&
                   (result == HAL_ERROR_CONNREFUSED || result == HAL_ERROR_CONNRESET)) {
            // A server that is gone cannot be told; the connection ends here anyway.
            client->state = ZGCP2_CLIENT_STATE_DISCONNECTED;
            // Released before the event, which therefore names no request. The user gets success,
            // because the disconnect has had its effect.
            zgcp2_client_request_release(request);
            zgcp2_client_fire_result_event(client, ZGCP2_CLIENT_EVENT_STATE_CHANGED, nullptr, HAL_ERROR_SUCCESS);
            result = HAL_ERROR_SUCCESS;
        }
    }
    return result;
}

// Frees the slot without telling the server; an answer that comes later finds no active request
// and is ignored.
hal_error zgcp2_client_request_cancel(zgcp2_client_request* request)
{
    if (request == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    zgcp2_client_request_release(request);
    return HAL_ERROR_SUCCESS;
}

// --- Processing -----------------------------------------------------------------------

hal_error zgcp2_client_process(zgcp2_client* client, hal_utime* next_action)
{
    // Cleared before the checks, so the caller has a defined value on each error path too.
    if (next_action != nullptr)
        *next_action = HAL_UTIME_ZERO;
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (!hal_socket_is_valid(client->socket))
        return HAL_ERROR_INVALIDSTATE;
    HAL_LOG_LIMITED(client_log(client), HAL_LOGLEVEL_VERBOSE, "%s: starting\n", __func__);
    hal_error result = HAL_ERROR_SUCCESS;
    bool drained = false;
    // No request has been answered yet in this call.
    int64_t matched = -1;
    // Datagrams are read straight into the receive message, where the checks and the callback look
    // at them.
    uint8_t* packet = zgcp2_message_get_packet(client->receive);
    // A batch at a time: a peer that sends faster than its datagrams are
    // handled must not hold the caller here. What is left keeps the socket
    // readable for the next call. The callback may terminate the client; its
    // socket is then gone.
    for (uint32_t count = 0; !drained && result == HAL_ERROR_SUCCESS && count < HAL_SOCKET_RECEIVE_BATCH &&
                             hal_socket_is_valid(client->socket);
         ++count) {
        // Set anew for each datagram, since the receive call replaces it with the length it got.
        size_t length = ZGCP2_MAX_PACKET_SIZE;
        hal_sockaddr source;
        hal_sockaddr_init_null(&source);
        hal_error received = HAL_ERROR_SUCCESS;
        if (client->flags & kFlagServerAddress)
            received = hal_socket_recvfrom(client->socket, packet, &length, &source);
        else
            received = hal_socket_recv(client->socket, packet, &length);
        // The socket has nothing more to read, which is the normal end and not an error.
        if (received == HAL_ERROR_TIMEDOUT) {
            drained = true;
        } else if (received == HAL_ERROR_CONNRESET || received == HAL_ERROR_CONNREFUSED) {
            // A refusal is how Linux reports a port nobody listens on: the
            // server is as gone as after a reset.
            HAL_LOG_LIMITED(client_log(client), HAL_LOGLEVEL_ERROR, "%s: error recving (%s): disconnecting\n", __func__,
                            received == HAL_ERROR_CONNRESET ? "CONNRESET" : "CONNREFUSED");
            client->state = ZGCP2_CLIENT_STATE_DISCONNECTED;
            // Kept as an index and looked up here, because a callback earlier in this call may
            // have replaced the table through zgcp2_client_set_request_limit, which would leave a
            // pointer dangling.
            zgcp2_client_request* request =
                matched >= 0 ? zgcp2_client_request_at_index(client, static_cast<uint32_t>(matched)) : nullptr;
            zgcp2_client_fire_result_event(client, ZGCP2_CLIENT_EVENT_STATE_CHANGED, request, received);
            // Ends the loop and is returned, so the caller learns of the loss even without a
            // callback.
            result = received;
        } else if (received != HAL_ERROR_SUCCESS) {
            HAL_LOG_LIMITED(client_log(client), HAL_LOGLEVEL_ERROR, "%s: error recving: %s\n", __func__,
                            hal_error_message(received, client->error_text));
            result = received;
        } else {
            handle_received(client, length, &source, &matched);
        }
    }
    if (result == HAL_ERROR_SUCCESS) {
        if (drained)
            HAL_LOG_LIMITED(client_log(client), HAL_LOGLEVEL_VERBOSE, "%s: timed out\n", __func__);
        // Comes after reading, so a datagram that was already waiting counts as a sign of life
        // before the deadline is judged. The state and socket are tested now because a callback
        // may have changed them.
        if (!client->use_event_loop && (client->flags & kFlagKeepalives) &&
            client->state == ZGCP2_CLIENT_STATE_CONNECTED && hal_socket_is_valid(client->socket)) {
            result = zgcp2_client_check_keepalives(client);
            // Tested again because the check may just have declared the server lost, after which
            // no time is due.
            if (next_action != nullptr && client->state == ZGCP2_CLIENT_STATE_CONNECTED)
                *next_action = client->next_action;
        }
    }
    return result;
}

hal_error zgcp2_client_handle_datagram(zgcp2_client* client, const uint8_t* data, size_t length,
                                       const hal_sockaddr* source)
{
    // An empty datagram may come with a null pointer; it is later dropped as too small.
    if (client == nullptr || (data == nullptr && length > 0))
        return HAL_ERROR_INVALIDPARAMETER;
    if (length > ZGCP2_MAX_PACKET_SIZE)
        return HAL_ERROR_MSGSIZE;
    hal_sockaddr from;
    hal_sockaddr_init_null(&from);
    // Without a source the address stays null and is compared as such when a server address is
    // set.
    if (source != nullptr)
        from = *source;
    if (length > 0)
        std::memcpy(zgcp2_message_get_packet(client->receive), data, length);
    // Needed by the shared path but not used afterwards, as no receive error can follow here.
    int64_t matched = -1;
    handle_received(client, length, &from, &matched);
    // Success means the datagram was taken, not that it was accepted: one that fails the checks is
    // logged and dropped.
    return HAL_ERROR_SUCCESS;
}

hal_error zgcp2_client_get_next_action_time(const zgcp2_client* client, hal_utime* out)
{
    if (client == nullptr || out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    *out = HAL_UTIME_ZERO;
    // The same conditions as in zgcp2_client_process; in other cases the caller gets zero, meaning
    // that no action is scheduled.
    if (!client->use_event_loop && (client->flags & kFlagKeepalives) &&
        client->state == ZGCP2_CLIENT_STATE_CONNECTED)
        *out = client->next_action;
    return HAL_ERROR_SUCCESS;
}

const char* zgcp2_client_state_to_string(zgcp2_client_state state)
{
    switch (state) {
    case ZGCP2_CLIENT_STATE_DISCONNECTED:
        return "Disconnected";
    case ZGCP2_CLIENT_STATE_CONNECTING:
        return "Connecting";
    case ZGCP2_CLIENT_STATE_CONNECTED:
        return "Connected";
    case ZGCP2_CLIENT_STATE_DISCONNECTING:
        return "Disconnecting";
    default:
        // Keeps the result printable for a value outside the four states.
        return "?";
    }
}
