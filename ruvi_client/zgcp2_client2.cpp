/*
 * Runs the client end of a datagram request/response protocol over one socket, either
 * connectionless or with a connection kept up by Connect, Disconnect and keep-alive messages.
 * Outgoing messages draw numbers from one counter; an incoming datagram is checked, then routed by
 * status and number to the event callback, the state machine or the waiting request. Time drives
 * the state machine through timers on the env's event loop, or through deadlines judged when the
 * owner calls process. An owner creates a client, initialises it with a socket, then allocates,
 * fills and sends requests; terminate gives the socket up and allows another initialise.
 */
#include "zgcp2_client2.h"

#include <cstring>
#include <new>

#include "hal_event_loop.h"
#include "hal_log.h"
#include "hal_socket.h"
#include "zgcp2_request_table.h"

namespace {

// address_text gets a bare pointer and assumes this size, so the buffers handed to it must be
// declared with it.
constexpr size_t kAddressTextSize = 128;

// zgcp2_client2_request_get_state hands out the slot's field unconverted, so both sets of
// constants must have equal values.
static_assert(ZGCP2_CLIENT2_REQUEST_STATE_INACTIVE == ZGCP2_REQUEST_SLOT_INACTIVE &&
                  ZGCP2_CLIENT2_REQUEST_STATE_ACTIVE == ZGCP2_REQUEST_SLOT_ACTIVE,
              "a request's state is its slot's state");

}  // namespace

// One slot of the request table. The back pointer lets calls that get just a request reach the
// client's socket, counter and table. Sending does not end a slot's use: it is given back by
// cancel or by the arrival of its answer.
struct zgcp2_client2_request {
    zgcp2_client2* client;
    uint32_t index;
    uint32_t state;
    // Holds the number given at the last send, by which an answer finds this request.
    zgcp2_message* message;
};

// No lock guards these fields, so the owner's calls and the loop's callbacks must not overlap on
// different threads.
struct zgcp2_client2 {
    // The event-loop bit is fixed at creation; the server-address and connection-oriented bits are
    // set or cleared by each initialise.
    uint32_t flags;
    hal_env* env;
    zerva_instance_id instance_id;
    void* context;
    zgcp2_client2_event_fn event_cb;
    zerva_client_state_t state;
    // Set on entry to ERROR and reset by the next successful initialise.
    hal_error error;
    uint32_t head_version;
    // Valid between initialise and terminate, which makes it the test for a client in use. It is
    // borrowed: nothing here closes it.
    hal_socket socket;
    hal_sockaddr server;
    // The number last sent, shared by requests and internal messages.
    uint16_t seqnum;
    zgcp2_client2_connection_info info;
    // Polled mode, on the monotonic clock; zero means "never".
    hal_utime last_sent;
    hal_utime last_received;
    // The start from which the connect timeout or the reconnect pause is measured, depending on
    // the state.
    hal_utime state_entered;
    // What the owner is told to wait for; the checks themselves work from the stamps above.
    hal_utime next_action;
    // Event-loop mode: reusable timers, idle while not needed.
    hal_timer_event* keepalive_send_timer;
    hal_timer_event* keepalive_receive_timer;
    // Times the wait for a Connect answer in CONNECTING and the pause before a retry in
    // DISCONNECTED.
    hal_timer_event* connect_timer;
    zgcp2_request_table<zgcp2_client2_request> requests;
    // Connect, Disconnect and keep-alives; its sequence number is that of the
    // one internal request still awaiting an answer, 0 for none.
    zgcp2_message* internal;
    // One buffer for all incoming datagrams. Events point straight at it, so a callback must copy
    // what it wants to keep beyond the next datagram.
    zgcp2_message* receive;
    char error_text[HAL_ERROR_MESSAGE_SIZE];
    // The status of the last Connect the server refused, 0 after an accepted one.
    uint16_t connect_refusal;
};

namespace {

hal_logger* client_log(const zgcp2_client2* client)
{
    return client->env->log;
}

// Lets callers skip work, such as turning addresses into text, for a line that the log would not
// take.
bool log_admits(const zgcp2_client2* client, hal_loglevel level)
{
    return client_log(client) != nullptr && hal_log_overall_threshold(client_log(client)) >= level;
}

bool uses_event_loop(const zgcp2_client2* client)
{
    return (client->flags & ZGCP2_CLIENT2_FLAG_USE_ENV_EVENTS) != 0;
}

bool is_connection_oriented(const zgcp2_client2* client)
{
    return (client->flags & ZGCP2_CLIENT2_FLAG_CONNECTION_ORIENTED) != 0;
}

const char* state_text(zerva_client_state_t state)
{
    return zerva_client_state_to_string(state);
}

// The loop's clock when the env has a loop (a test may drive it), else the
// monotonic clock every loop uses.
hal_utime client_now(const zgcp2_client2* client)
{
    hal_utime now = HAL_UTIME_ZERO;
    if (client->env->events != nullptr)
        hal_event_loop_time(client->env->events, &now);
    else
        hal_event_loop_get_time(&now);
    return now;
}

hal_utime utime_sum(const hal_utime& a, const hal_utime& b)
{
    hal_utime sum = a;
    hal_utime_add(&sum, &b);
    return sum;
}

bool utime_is_positive(const hal_utime& t)
{
    return t.seconds > 0 || (t.seconds == 0 && t.microseconds > 0);
}

// A deadline counts as passed only once it lies strictly before now.
bool deadline_passed(const hal_utime& deadline, const hal_utime& now)
{
    // With a deadline of 10.000000 s, a now of 10.000000 has not passed it, while 10.000001 has.
    return hal_utime_compare(&deadline, &now) < 0;
}

void to_timeval(const hal_utime& time, timeval* out)
{
    out->tv_sec = time.seconds;
    out->tv_usec = time.microseconds;
}

// Also handed to the request table as a hook, so that slots made by a later change of the limit
// carry the id too. Version 1 messages are left alone.
void stamp_messages(zgcp2_client2* client, zgcp2_client2_request* requests, uint32_t count)
{
    if (client->head_version != ZGCP2_HEADER_VERSION_2)
        return;
    for (uint32_t i = 0; i < count; ++i)
        zgcp2_message_set_instance_id(requests[i].message, &client->instance_id);
}

void release_slot(zgcp2_client2_request* request)
{
    zgcp2_request_table_release(&request->client->requests, request);
}

// The callback runs on the caller's stack. The callers finish their own state changes first, so it
// sees the new state and not the one being left.
void fire(zgcp2_client2* client, const zgcp2_client2_event* event)
{
    if (client->event_cb != nullptr)
        client->event_cb(client, event);
}

// --- Sending -----------------------------------------------------------------------------

// Numbers run 1..65535 and then start at 1 again: 0 marks "no internal
// request" and is never sent.
hal_error send_message(zgcp2_client2* client, zgcp2_message* message, const char* function)
{
    // Requests and internal messages share this counter, which keeps their answers apart. The
    // number is written into the message itself, where the dispatch of an answer looks for it.
    client->seqnum = client->seqnum == UINT16_MAX ? 1 : static_cast<uint16_t>(client->seqnum + 1);
    zgcp2_message_set_seqnum(message, client->seqnum);
    // The message's own size field decides how many bytes leave, so it must lie within the packet
    // before this is called.
    const uint16_t size = zgcp2_message_get_size(message);
    size_t length = size;
    const uint8_t* packet = zgcp2_message_get_const_packet(message);
    hal_error result = HAL_ERROR_SUCCESS;
    // Without a server address the socket must already be connected to its peer, because a plain
    // send names no destination.
    if (client->flags & ZGCP2_CLIENT2_FLAG_SERVER_ADDRESS)
        result = hal_socket_sendto(client->socket, packet, &length, &client->server);
    else
        result = hal_socket_send(client->socket, packet, &length);
    hal_log(client_log(client), HAL_LOGLEVEL_VERBOSE, "%s sending message (size=0x%04x seqnum=0x%04x)\n", function,
            static_cast<unsigned>(size), static_cast<unsigned>(client->seqnum));
    return result;
}

// Rebuilds the single internal message for each use, so a newer internal request replaces an
// unanswered older one, whose late answer then no longer matches. The owner's hook can fill in
// Connect and Disconnect, but is not asked for keep-alives; if it fails, nothing is sent.
hal_error send_internal(zgcp2_client2* client, uint16_t opcode, const char* function)
{
    hal_error result = zgcp2_message_init_request(client->internal, client->info.version, opcode);
    if (result == HAL_ERROR_SUCCESS && opcode != ZGCP2_OPCODE_NULL && client->info.init_connect_request != nullptr)
        result = client->info.init_connect_request(client, client->internal);
    if (result == HAL_ERROR_SUCCESS)
        result = send_message(client, client->internal, function);
    return result;
}

// --- Timers of the event-loop mode ---------------------------------------------------

void arm_single(zgcp2_client2* client, hal_timer_event* timer, const hal_utime& delay)
{
    hal_error result = hal_timer_event_update_single(timer, nullptr, &delay);
    if (result != HAL_ERROR_SUCCESS)
        hal_log(client_log(client), HAL_LOGLEVEL_ERROR, "%s: error starting timer: %s\n", __func__,
                hal_error_message(result, client->error_text));
}

void arm_recurring(zgcp2_client2* client, hal_timer_event* timer, const hal_utime& period)
{
    hal_error result = hal_timer_event_update_recurring(timer, nullptr, &period);
    if (result != HAL_ERROR_SUCCESS)
        hal_log(client_log(client), HAL_LOGLEVEL_ERROR, "%s: error starting timer: %s\n", __func__,
                hal_error_message(result, client->error_text));
}

// Null is accepted because a polled client has no timers, and a client whose creation failed may
// have just some of them.
void stop_timer(hal_timer_event* timer)
{
    if (timer != nullptr)
        hal_timer_event_stop(timer);
}

void stop_all_timers(zgcp2_client2* client)
{
    stop_timer(client->connect_timer);
    stop_timer(client->keepalive_send_timer);
    stop_timer(client->keepalive_receive_timer);
}

// Something came from the server (or a request went to it): its silence is
// measured from now.
void note_server_alive(zgcp2_client2* client)
{
    // Both branches move the same limit. With a timeout of 30 s, a call at 100 s puts the end of
    // patience at 130 s, either as a re-armed timer or as a stamp that
    // zgcp2_client2_check_connected adds the timeout to.
    if (uses_event_loop(client))
        arm_single(client, client->keepalive_receive_timer, client->info.keepalive_timeout);
    else
        client->last_received = client_now(client);
}

// --- State machine -------------------------------------------------------------------

void zgcp2_client2_exit_state(zgcp2_client2* client)
{
    // Serves both modes without asking which one applies: absent timers are skipped in polled
    // mode, and the stamps are not read in event-loop mode.
    switch (client->state) {
    case ZERVA_CLIENT_STATE_DISCONNECTED:
    case ZERVA_CLIENT_STATE_CONNECTING:
        stop_timer(client->connect_timer);
        client->state_entered = HAL_UTIME_ZERO;
        break;
    case ZERVA_CLIENT_STATE_CONNECTED:
        stop_timer(client->keepalive_send_timer);
        stop_timer(client->keepalive_receive_timer);
        // The next CONNECTED entry relies on this zero. A stamp left from the last connection
        // could hold back its first keep-alive.
        client->last_sent = HAL_UTIME_ZERO;
        client->last_received = HAL_UTIME_ZERO;
        break;
    case ZERVA_CLIENT_STATE_ERROR:
        client->error = HAL_ERROR_SUCCESS;
        break;
    default:
        break;
    }
}

// Runs the entry actions of the current state and returns the state to go on
// to (the current one when the chain ends there); a failure lands in *error.
zerva_client_state_t zgcp2_client2_enter_state(zgcp2_client2* client, hal_error* error)
{
    // A state that names no successor ends the chain; DISCONNECTING is the one that names another.
    zerva_client_state_t next = client->state;
    const bool polled = !uses_event_loop(client);
    switch (client->state) {
    case ZERVA_CLIENT_STATE_DISCONNECTED:
        if (polled) {
            client->state_entered = client_now(client);
            // Entering at 50 s with an interval of 5 s tells the owner to come back at 55 s.
            // zgcp2_client2_check_timeouts works the same sum out again from state_entered.
            client->next_action = utime_sum(client->state_entered, client->info.reconnect_interval);
        } else {
            arm_single(client, client->connect_timer, client->info.reconnect_interval);
        }
        break;
    case ZERVA_CLIENT_STATE_CONNECTING:
        *error = send_internal(client, ZGCP2_OPCODE_CONNECT, __func__);
        // The timeout starts once Connect has gone out. After a failure the caller moves on to
        // ERROR, from which no retry follows.
        if (*error != HAL_ERROR_SUCCESS) {
            // The chain ends in ERROR.
        } else if (polled) {
            client->state_entered = client_now(client);
            client->next_action = utime_sum(client->state_entered, client->info.connect_timeout);
        } else {
            arm_single(client, client->connect_timer, client->info.connect_timeout);
        }
        break;
    case ZERVA_CLIENT_STATE_CONNECTED:
        // last_sent keeps its zero, so that the first check sends a
        // keep-alive at once and the server learns of the client straight away.
        if (polled) {
            client->state_entered = HAL_UTIME_ZERO;
            client->last_received = client_now(client);
        } else {
            stop_timer(client->connect_timer);
            // The send timer repeats by itself. The receive timer is a single shot that
            // note_server_alive pushes back, so its firing means that a whole timeout went by
            // without such a call.
            arm_recurring(client, client->keepalive_send_timer, client->info.keepalive_interval);
            arm_single(client, client->keepalive_receive_timer, client->info.keepalive_timeout);
        }
        break;
    case ZERVA_CLIENT_STATE_DISCONNECTING:
        *error = send_internal(client, ZGCP2_OPCODE_DISCONNECT, __func__);
        // The server's answer is not waited for: once Disconnect is sent, the chain goes on to
        // DISCONNECTED. An answer that comes later just clears the awaited number.
        if (*error == HAL_ERROR_SUCCESS)
            next = ZERVA_CLIENT_STATE_DISCONNECTED;
        break;
    default:
        break;
    }
    return next;
}

// Stops the state machine. Neither this nor zgcp2_client2_to_state leaves ERROR, so the first
// error is the one kept; the way out is terminate followed by initialise. Telling the callback is
// left to the caller.
void zgcp2_client2_to_error(zgcp2_client2* client, hal_error error, zgcp2_client2_event* event)
{
    if (client->state == ZERVA_CLIENT_STATE_ERROR)
        return;
    // Must run before the state is overwritten, as it picks its clean-up by the state being left.
    zgcp2_client2_exit_state(client);
    client->state = ZERVA_CLIENT_STATE_ERROR;
    client->error = error;
    event->flags |= ZGCP2_CLIENT2_EVENT_STATE_CHANGED;
}

// A transition to the current state runs only its exit actions.
void zgcp2_client2_to_state(zgcp2_client2* client, zerva_client_state_t target, zgcp2_client2_event* event)
{
    if (client->state == ZERVA_CLIENT_STATE_ERROR)
        return;
    hal_logger* log = client_log(client);
    hal_log(log, HAL_LOGLEVEL_DEBUG, "%s: exiting state %s\n", __func__, state_text(client->state));
    zgcp2_client2_exit_state(client);
    hal_log(log, HAL_LOGLEVEL_DEBUG, "%s: exited state %s\n", __func__, state_text(client->state));
    // Terminate uses this from DISCONNECTED: the exit actions stop the reconnect timer, and no
    // entry action starts it again.
    bool done = client->state == target;
    // Follows a chain in a loop. A polled connect timeout first enters DISCONNECTING, which sends
    // Disconnect and names DISCONNECTED; that state names itself and ends the loop. One event
    // gathers both changes, so the callback hears of them once.
    while (!done) {
        // Set before the entry actions run, since they switch on the current state.
        client->state = target;
        event->flags |= ZGCP2_CLIENT2_EVENT_STATE_CHANGED;
        hal_log(log, HAL_LOGLEVEL_DEBUG, "%s: entering state %s\n", __func__, state_text(target));
        hal_error error = HAL_ERROR_SUCCESS;
        zerva_client_state_t next = zgcp2_client2_enter_state(client, &error);
        if (error != HAL_ERROR_SUCCESS) {
            hal_log(log, HAL_LOGLEVEL_DEBUG, "%s: error enter state %s, chaining to state %s\n", __func__,
                    state_text(target), state_text(ZERVA_CLIENT_STATE_ERROR));
            // The state that could not be entered is already the current one, so its exit actions
            // run on the way to ERROR.
            zgcp2_client2_to_error(client, error, event);
            done = true;
        } else if (next != target) {
            hal_log(log, HAL_LOGLEVEL_DEBUG, "%s: entered state %s, chaining to state %s\n", __func__,
                    state_text(target), state_text(next));
            target = next;
        } else {
            hal_log(log, HAL_LOGLEVEL_DEBUG, "%s: entered state %s\n", __func__, state_text(target));
            done = true;
        }
    }
}

// --- Polled deadlines ----------------------------------------------------------------

void zgcp2_client2_check_connected(zgcp2_client2* client, const hal_utime& now, zgcp2_client2_event* event)
{
    // With last_received 100, a timeout of 30, last_sent 110 and an interval of 10, the deadlines
    // are 130 and 120. At 121 a keep-alive goes out; at 131 the connection is given up.
    const hal_utime receive_deadline = utime_sum(client->last_received, client->info.keepalive_timeout);
    const hal_utime send_deadline = utime_sum(client->last_sent, client->info.keepalive_interval);
    // Silence is judged first, because a connection about to be dropped needs no keep-alive. The
    // DISCONNECTED entry then sets next_action itself.
    if (deadline_passed(receive_deadline, now)) {
        hal_log(client_log(client), HAL_LOGLEVEL_ERROR, "%s: server has disappeared, disconnecting!\n", __func__);
        event->flags |= ZGCP2_CLIENT2_EVENT_SERVER_SILENT;
        zgcp2_client2_to_state(client, ZERVA_CLIENT_STATE_DISCONNECTED, event);
    } else {
        if (deadline_passed(send_deadline, now)) {
            hal_log(client_log(client), HAL_LOGLEVEL_VERBOSE,
                    "%s: keepalive interval has expired, sending keepalive!\n", __func__);
            // A lost keep-alive is no reason to act: the receive deadline decides.
            send_internal(client, ZGCP2_OPCODE_NULL, __func__);
            // Stamped whether or not the send worked, so a failing send is tried once per interval
            // and not on each call.
            client->last_sent = now;
        }
        client->next_action =
            hal_utime_compare(&receive_deadline, &send_deadline) < 0 ? receive_deadline : send_deadline;
    }
}

// zgcp2_client2_process calls this after reading, so datagrams taken from the socket in the same
// call count before silence is judged.
void zgcp2_client2_check_timeouts(zgcp2_client2* client)
{
    // One reading of the clock serves the whole check, so the two CONNECTED deadlines are compared
    // with the same moment.
    const hal_utime now = client_now(client);
    zgcp2_client2_event event{};
    switch (client->state) {
    case ZERVA_CLIENT_STATE_CONNECTING:
        if (deadline_passed(utime_sum(client->state_entered, client->info.connect_timeout), now)) {
            hal_log(client_log(client), HAL_LOGLEVEL_ERROR, "%s: time to retry connecting!\n", __func__);
            // The way through DISCONNECTING sends a Disconnect, which reaches a server that took
            // the Connect but whose answer was lost. The next attempt follows from DISCONNECTED
            // after reconnect_interval.
            zgcp2_client2_to_state(client, ZERVA_CLIENT_STATE_DISCONNECTING, &event);
        }
        break;
    case ZERVA_CLIENT_STATE_DISCONNECTED:
        if (deadline_passed(utime_sum(client->state_entered, client->info.reconnect_interval), now)) {
            hal_log(client_log(client), HAL_LOGLEVEL_ERROR, "%s: time to retry connecting!\n", __func__);
            zgcp2_client2_to_state(client, ZERVA_CLIENT_STATE_CONNECTING, &event);
        }
        break;
    case ZERVA_CLIENT_STATE_CONNECTED:
        zgcp2_client2_check_connected(client, now, &event);
        break;
    default:
        break;
    }
    // A sent keep-alive or a deadline still ahead sets no flag and is not reported.
    if (event.flags != 0)
        fire(client, &event);
}

// --- Receiving -----------------------------------------------------------------------

const char* address_text(const hal_sockaddr* address, char* buffer)
{
    return hal_sockaddr_to_string(address, buffer, kAddressTextSize);
}

// Source, length and size field of the datagram now in the receive message.
bool datagram_is_acceptable(zgcp2_client2* client, size_t length, const hal_sockaddr* source)
{
    // Log lines name the public entry point, also for data that came in through
    // zgcp2_client2_handle_datagram.
    const char* function = "zgcp2_client2_process";
    const bool from_address = (client->flags & ZGCP2_CLIENT2_FLAG_SERVER_ADDRESS) != 0;
    char source_text[kAddressTextSize] = "server";
    char server_text[kAddressTextSize] = "";
    if (log_admits(client, HAL_LOGLEVEL_VERBOSE)) {
        if (from_address)
            address_text(source, source_text);
        hal_log(client_log(client), HAL_LOGLEVEL_VERBOSE, "%s: read a message (size=%u source=%s)\n", function,
                static_cast<unsigned>(length), source_text);
    }
    const uint16_t head_size = zgcp2_message_get_head_size(client->receive);
    bool acceptable = false;
    // The order of the checks matters: the length must cover the head before the size field is
    // read, or that field could still be the one of the datagram before.
    if (from_address && !hal_sockaddr_equal(source, &client->server)) {
        if (log_admits(client, HAL_LOGLEVEL_WARNING))
            hal_log(client_log(client), HAL_LOGLEVEL_WARNING, "%s: not from server (server=%s address=%s)\n",
                    function, address_text(&client->server, server_text), address_text(source, source_text));
    } else if (length < head_size) {
        hal_log(client_log(client), HAL_LOGLEVEL_WARNING, "%s: message too small for head (%u < %u)\n", function,
                static_cast<unsigned>(length), static_cast<unsigned>(head_size));
    } else if (zgcp2_message_get_size(client->receive) != length) {
        // The size field must match exactly: 40 bytes that claim 44 are dropped, and so are 44
        // bytes that claim 40.
        hal_log(client_log(client), HAL_LOGLEVEL_WARNING, "%s: invalid size in message (msg=%u, recved=%u)\n",
                function, static_cast<unsigned>(zgcp2_message_get_size(client->receive)),
                static_cast<unsigned>(length));
    } else {
        acceptable = true;
    }
    return acceptable;
}

void log_validated(zgcp2_client2* client)
{
    if (!log_admits(client, HAL_LOGLEVEL_VERBOSE))
        return;
    const char* function = "zgcp2_client2_process";
    const zgcp2_message* message = client->receive;
    hal_log(client_log(client), HAL_LOGLEVEL_VERBOSE,
            "%s: validated message: v=0x%04x, s=0x%04x s=0x%04x o=0x%04x s=0x%04x\n", function,
            static_cast<unsigned>(zgcp2_message_get_version(message)),
            static_cast<unsigned>(zgcp2_message_get_size(message)),
            static_cast<unsigned>(zgcp2_message_get_seqnum(message)),
            static_cast<unsigned>(zgcp2_message_get_opcode(message)),
            static_cast<unsigned>(zgcp2_message_get_status(message)));
    zerva_instance_id id;
    char id_text[ZERVA_INSTANCE_ID_STRING_SIZE];
    if (zgcp2_message_get_instance_id(message, &id) == HAL_ERROR_SUCCESS)
        hal_log(client_log(client), HAL_LOGLEVEL_VERBOSE, "%s: validated message: id=%s\n", function,
                zerva_instance_id_to_string(&id, id_text));
}

// Settles the one awaited internal request. A Connect answered while CONNECTING is the case that
// moves the state; answers to keep-alives and to Disconnect clear the number and go unreported.
void zgcp2_client2_handle_internal_answer(zgcp2_client2* client)
{
    zgcp2_client2_event event{};
    event.message = client->receive;
    // A repeated answer must not match any more.
    zgcp2_message_set_seqnum(client->internal, 0);
    if (client->state == ZERVA_CLIENT_STATE_CONNECTING &&
        zgcp2_message_get_opcode(client->receive) == ZGCP2_OPCODE_CONNECT) {
        const zgcp2_status status = zgcp2_message_get_status(client->receive);
        // Any status but this one counts as a refusal and leads to DISCONNECTED, from where the
        // next attempt comes after reconnect_interval.
        const bool accepted = status == ZGCP2_SC_RESPONSE;
        // Stored before the transition and the callback, so that the callback can already ask for
        // it.
        client->connect_refusal = accepted ? 0 : static_cast<uint16_t>(status);
        zgcp2_client2_to_state(client, accepted ? ZERVA_CLIENT_STATE_CONNECTED : ZERVA_CLIENT_STATE_DISCONNECTED,
                               &event);
    }
    if (event.flags & ZGCP2_CLIENT2_EVENT_STATE_CHANGED)
        fire(client, &event);
}

void zgcp2_client2_dispatch_datagram(zgcp2_client2* client)
{
    const zgcp2_status status = zgcp2_message_get_status(client->receive);
    const uint16_t seqnum = zgcp2_message_get_seqnum(client->receive);
    // Read before any handler runs. A datagram that brings the Connect answer therefore counts as
    // not yet connected, and the CONNECTED entry starts the receive timeout itself.
    const bool connected = client->state == ZERVA_CLIENT_STATE_CONNECTED;
    const uint16_t internal_seqnum = zgcp2_message_get_seqnum(client->internal);
    // A server that answers "not connected" has forgotten the client: that is
    // no sign of a live connection.
    if (is_connection_oriented(client) && connected && status != ZGCP2_SC_NOT_CONNECTED)
        note_server_alive(client);
    // Events are told by their status alone, whatever their number. A connection-oriented client
    // drops them silently while it is not connected.
    if (status == ZGCP2_SC_EVENT) {
        if (!is_connection_oriented(client) || connected) {
            zgcp2_client2_event event{};
            event.flags = ZGCP2_CLIENT2_EVENT_MESSAGE;
            event.message = client->receive;
            fire(client, &event);
        }
    } else if (is_connection_oriented(client) && internal_seqnum != 0 && seqnum == internal_seqnum) {
        // Asked before the request table. The test for a non-zero number keeps a datagram numbered
        // 0 from passing as an answer when nothing is awaited.
        zgcp2_client2_handle_internal_answer(client);
    } else {
        // No state is checked here, so a request sent before the connection was lost can still get
        // its answer.
        zgcp2_client2_request* request = zgcp2_request_table_find_active(&client->requests, seqnum);
        if (request != nullptr) {
            // Released before the callback, which can then allocate a new request even if the
            // table was full. The request it is handed is no longer active, and a new allocation
            // may take the same slot.
            release_slot(request);
            zgcp2_client2_event event{};
            event.flags = ZGCP2_CLIENT2_EVENT_RESPONSE;
            event.request = request;
            event.message = client->receive;
            fire(client, &event);
        } else {
            // Repeated answers end here, as do answers to cancelled requests and to an earlier
            // sending of a request that has since been sent again.
            hal_log(client_log(client), HAL_LOGLEVEL_INFO,
                    "%s: No active request for message with seqnum 0x%04x: ignoring message\n",
                    "zgcp2_client2_process", static_cast<unsigned>(seqnum));
        }
    }
}

// One datagram already in the receive message: checked, then dispatched.
void zgcp2_client2_handle_received(zgcp2_client2* client, size_t length, const hal_sockaddr* source)
{
    if (datagram_is_acceptable(client, length, source)) {
        log_validated(client);
        zgcp2_client2_dispatch_datagram(client);
    }
}

// The server's host refused or reset: the server is gone, try again later.
void zgcp2_client2_handle_refusal(zgcp2_client2* client, hal_error received)
{
    hal_log(client_log(client), HAL_LOGLEVEL_ERROR, "%s: error recving (CONNRESET): disconnecting\n",
            "zgcp2_client2_process");
    zgcp2_client2_event event{};
    // The event carries the error and goes out even if no state changed, which is how a
    // connectionless client hears of the refusal.
    event.error = received;
    if (is_connection_oriented(client))
        zgcp2_client2_to_state(client, ZERVA_CLIENT_STATE_DISCONNECTED, &event);
    fire(client, &event);
}

// --- Event-loop callbacks ------------------------------------------------------------

void zgcp2_client2_socket_event(uint32_t cause, int fd, uint32_t type, void* user)
{
    (void)cause;
    (void)fd;
    // The loop reports that data is waiting, and zgcp2_client2_process does the reading. No next
    // action time is asked for, because the timers take care of that in this mode.
    if (type == HAL_SOCKET_EVENT_READ)
        zgcp2_client2_process(static_cast<zgcp2_client2*>(user), nullptr);
}

// The state tells which wait has ended. An unanswered Connect leads to DISCONNECTED, and the pause
// there leads back to CONNECTING, so the two alternate until the server accepts, a send fails or
// the owner terminates.
void zgcp2_client2_connect_timer_fired(uint32_t cause, hal_timer_event* timer)
{
    zgcp2_client2* client = static_cast<zgcp2_client2*>(hal_timer_event_user(timer));
    // A call for another cause is no expiry and must not move the state machine.
    if (cause != HAL_EVENT_LOOP_CAUSE_RUN || client == nullptr)
        return;
    zgcp2_client2_event event{};
    if (client->state == ZERVA_CLIENT_STATE_CONNECTING)
        zgcp2_client2_to_state(client, ZERVA_CLIENT_STATE_DISCONNECTED, &event);
    else if (client->state == ZERVA_CLIENT_STATE_DISCONNECTED)
        zgcp2_client2_to_state(client, ZERVA_CLIENT_STATE_CONNECTING, &event);
    if (event.flags != 0)
        fire(client, &event);
}

void zgcp2_client2_keepalive_send_timer_fired(uint32_t cause, hal_timer_event* timer)
{
    zgcp2_client2* client = static_cast<zgcp2_client2*>(hal_timer_event_user(timer));
    if (cause != HAL_EVENT_LOOP_CAUSE_RUN || client == nullptr || client->state != ZERVA_CLIENT_STATE_CONNECTED)
        return;
    // Becomes now minus the time this call was due. Without a due time it counts as zero, and the
    // keep-alive is sent.
    hal_utime lateness = client_now(client);
    const hal_utime* due = hal_timer_event_time(timer);
    if (due != nullptr)
        hal_utime_sub(&lateness, due);
    else
        lateness = HAL_UTIME_ZERO;
    // After a stall the loop calls once per missed period; only a call that is
    // on time again is trusted to send.
    if (hal_utime_compare(&lateness, &client->info.keepalive_interval) > 0) {
        // With an interval of 10 s and a loop stalled until 135, the calls due at 110, 120 and 130
        // come 25, 15 and 5 s late. The first two are skipped and the third sends, so one
        // keep-alive goes out instead of three.
        hal_log(client_log(client), HAL_LOGLEVEL_VERBOSE,
                "%s: keepalive transmit interval expiry was excessively delayed:%ld.%06ld > %ld.%06ld. NOT firing.\n",
                __func__, static_cast<long>(lateness.seconds), static_cast<long>(lateness.microseconds),
                static_cast<long>(client->info.keepalive_interval.seconds),
                static_cast<long>(client->info.keepalive_interval.microseconds));
    } else {
        hal_log(client_log(client), HAL_LOGLEVEL_VERBOSE, "%s: keepalive interval has expired, sending keepalive!\n",
                __func__);
        send_internal(client, ZGCP2_OPCODE_NULL, __func__);
    }
}

void zgcp2_client2_keepalive_receive_timer_fired(uint32_t cause, hal_timer_event* timer)
{
    zgcp2_client2* client = static_cast<zgcp2_client2*>(hal_timer_event_user(timer));
    if (cause != HAL_EVENT_LOOP_CAUSE_RUN || client == nullptr || client->state != ZERVA_CLIENT_STATE_CONNECTED)
        return;
    hal_log(client_log(client), HAL_LOGLEVEL_ERROR, "%s: server has disappeared, disconnecting!\n", __func__);
    zgcp2_client2_event event{};
    zgcp2_client2_to_state(client, ZERVA_CLIENT_STATE_DISCONNECTED, &event);
    // Needs no test of the flags: the step from CONNECTED to DISCONNECTED has set the
    // state-changed flag.
    fire(client, &event);
}

// Stops at the first failure and leaves the timers made so far in place. zgcp2_client2_new then
// calls delete, which removes those and passes over the null ones.
hal_error allocate_timers(zgcp2_client2* client)
{
    hal_event_loop* loop = client->env->events;
    hal_error result = hal_event_loop_timer_alloc(loop, zgcp2_client2_connect_timer_fired, client,
                                                  &client->connect_timer);
    if (result == HAL_ERROR_SUCCESS)
        result = hal_event_loop_timer_alloc(loop, zgcp2_client2_keepalive_send_timer_fired, client,
                                            &client->keepalive_send_timer);
    if (result == HAL_ERROR_SUCCESS)
        result = hal_event_loop_timer_alloc(loop, zgcp2_client2_keepalive_receive_timer_fired, client,
                                            &client->keepalive_receive_timer);
    return result;
}

void remove_timer(hal_timer_event** timer)
{
    if (*timer != nullptr) {
        hal_timer_event_remove(*timer);
        *timer = nullptr;
    }
}

// A zero time would end as soon as it began, and the client would run through retries or
// keep-alives without a pause.
bool connection_info_is_valid(const zgcp2_client2_connection_info* info)
{
    return utime_is_positive(info->connect_timeout) && utime_is_positive(info->reconnect_interval) &&
           utime_is_positive(info->keepalive_interval) && utime_is_positive(info->keepalive_timeout);
}

// Works on a copy, so the caller's connection info, which is const, stays as it was.
hal_utime normalised(hal_utime time)
{
    hal_utime_normalise(&time);
    return time;
}

}  // namespace

// --- Creation and set-up ----------------------------------------------------------

zgcp2_client2* zgcp2_client2_new(hal_env* env, bool use_event_loop, uint32_t head_version, uint32_t request_limit)
{
    if (env == nullptr || (head_version != ZGCP2_HEADER_VERSION_1 && head_version != ZGCP2_HEADER_VERSION_2))
        return nullptr;
    // The timers and the socket callback need a loop to be registered with.
    if (use_event_loop && env->events == nullptr)
        return nullptr;
    // Holds until both messages exist; from then on the table and the timers decide the result.
    hal_error result = HAL_ERROR_NOMEMORY;
    // The parentheses zero the plain members, so that delete can tell the timers that were made
    // from those that were not.
    zgcp2_client2* client = new (std::nothrow) zgcp2_client2();
    if (client != nullptr) {
        client->flags = use_event_loop ? static_cast<uint32_t>(ZGCP2_CLIENT2_FLAG_USE_ENV_EVENTS) : 0u;
        client->env = env;
        client->state = ZERVA_CLIENT_STATE_NONE;
        client->head_version = head_version;
        client->socket = HAL_SOCKET_NONE;
        hal_sockaddr_init_null(&client->server);
        client->internal = zgcp2_message_new(head_version);
        client->receive = zgcp2_message_new(head_version);
        if (client->internal != nullptr && client->receive != nullptr)
            result = zgcp2_request_table_set_limit(&client->requests, client, head_version, request_limit,
                                                   stamp_messages);
        if (result == HAL_ERROR_SUCCESS && use_event_loop)
            result = allocate_timers(client);
    }
    if (result != HAL_ERROR_SUCCESS && client != nullptr) {
        zgcp2_client2_delete(client);
        client = nullptr;
    }
    return client;
}

// Ties an idle client to a socket and, when info is given, starts the connection. A null id means
// one made from the local port, a null server means a socket that is already connected, and a null
// info means connectionless use.
hal_error zgcp2_client2_initialise(zgcp2_client2* client, const zerva_instance_id* id, hal_socket socket,
                                   const hal_sockaddr* server, const zgcp2_client2_connection_info* info)
{
    if (client == nullptr || !hal_socket_is_valid(socket))
        return HAL_ERROR_INVALIDPARAMETER;
    if (info != nullptr && !connection_info_is_valid(info))
        return HAL_ERROR_INVALIDPARAMETER;
    // Terminate must come first, or the old socket would stay registered with the loop while the
    // client forgot it.
    if (hal_socket_is_valid(client->socket))
        return HAL_ERROR_INVALIDSTATE;
    hal_error result = HAL_ERROR_SUCCESS;
    // Done before any field changes, so that a failure leaves the client as it was and initialise
    // can be tried again.
    if (uses_event_loop(client))
        result = hal_event_loop_socket_add(client->env->events, socket, HAL_SOCKET_EVENT_READ,
                                           zgcp2_client2_socket_event, client);
    if (result == HAL_ERROR_SUCCESS) {
        if (id != nullptr) {
            client->instance_id = *id;
        } else {
            hal_sockaddr local;
            hal_sockaddr_init_null(&local);
            memset(&client->instance_id, 0, sizeof(client->instance_id));
            // If the local name cannot be read, the id stays all zero and the call still succeeds.
            if (hal_socket_get_name(socket, &local) == HAL_ERROR_SUCCESS)
                client->instance_id.process_id = hal_sockaddr_port(&local);
        }
        client->socket = socket;
        // The first message sent on this socket is therefore numbered 1.
        client->seqnum = 0;
        if (server != nullptr) {
            client->server = *server;
            client->flags |= ZGCP2_CLIENT2_FLAG_SERVER_ADDRESS;
        } else {
            hal_sockaddr_init_null(&client->server);
            client->flags &= ~ZGCP2_CLIENT2_FLAG_SERVER_ADDRESS;
        }
        // The slots were made before this id was known, so their messages need it now.
        stamp_messages(client, client->requests.slots, client->requests.limit);
        if (client->head_version == ZGCP2_HEADER_VERSION_2)
            zgcp2_message_set_instance_id(client->internal, &client->instance_id);
        // A number left from an earlier connection must not match an answer on this one.
        zgcp2_message_set_seqnum(client->internal, 0);
        client->error = HAL_ERROR_SUCCESS;
        client->last_sent = HAL_UTIME_ZERO;
        client->last_received = HAL_UTIME_ZERO;
        client->state_entered = HAL_UTIME_ZERO;
        client->next_action = HAL_UTIME_ZERO;
        if (info != nullptr) {
            client->flags |= ZGCP2_CLIENT2_FLAG_CONNECTION_ORIENTED;
            client->info = *info;
            client->info.connect_timeout = normalised(info->connect_timeout);
            client->info.reconnect_interval = normalised(info->reconnect_interval);
            client->info.keepalive_interval = normalised(info->keepalive_interval);
            client->info.keepalive_timeout = normalised(info->keepalive_timeout);
            // Set directly, because zgcp2_client2_to_state refuses to leave ERROR. This is how a
            // client that failed earlier starts afresh.
            client->state = ZERVA_CLIENT_STATE_DISCONNECTED;
            zgcp2_client2_event event{};
            zgcp2_client2_to_state(client, ZERVA_CLIENT_STATE_CONNECTING, &event);
            // The local event is not fired, so the caller learns of a failed Connect from the
            // result. The socket stays attached in that case, and terminate is needed before
            // another try.
            if (client->state == ZERVA_CLIENT_STATE_ERROR)
                result = client->error;
        } else {
            client->flags &= ~ZGCP2_CLIENT2_FLAG_CONNECTION_ORIENTED;
            client->info = zgcp2_client2_connection_info{};
            client->state = ZERVA_CLIENT_STATE_NONE;
        }
    }
    return result;
}

// Ends the use of the socket without closing it and without running the callback. Requests still
// pending keep their slots, and a second call does no more than stop the timers again.
hal_error zgcp2_client2_terminate(zgcp2_client2* client)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (is_connection_oriented(client) && hal_socket_is_valid(client->socket)) {
        zgcp2_client2_event event{};
        // Both of these states owe the server a Disconnect, which the DISCONNECTING entry sends.
        // In DISCONNECTED the other branch just ends the reconnect wait, and in ERROR neither call
        // does anything.
        if (client->state == ZERVA_CLIENT_STATE_CONNECTING || client->state == ZERVA_CLIENT_STATE_CONNECTED)
            zgcp2_client2_to_state(client, ZERVA_CLIENT_STATE_DISCONNECTING, &event);
        else
            zgcp2_client2_to_state(client, ZERVA_CLIENT_STATE_DISCONNECTED, &event);
    }
    if (uses_event_loop(client)) {
        if (hal_socket_is_valid(client->socket))
            hal_event_loop_socket_remove(client->env->events, client->socket, HAL_SOCKET_EVENT_READ);
        // The DISCONNECTED entry armed a reconnect that must not come.
        stop_all_timers(client);
    }
    // Comes after the Disconnect and the removal from the loop, which both need the socket. A
    // zgcp2_client2_process loop still running further up the stack sees the change and stops.
    client->socket = HAL_SOCKET_NONE;
    client->seqnum = 0;
    return HAL_ERROR_SUCCESS;
}

// Terminate runs first, as its Disconnect needs the internal message. The timers hold a pointer to
// the client, so they must be gone before its memory is. A half-built client from
// zgcp2_client2_new also ends here.
void zgcp2_client2_delete(zgcp2_client2* client)
{
    if (client == nullptr)
        return;
    if (client->requests.slots != nullptr)
        zgcp2_client2_terminate(client);
    remove_timer(&client->connect_timer);
    remove_timer(&client->keepalive_send_timer);
    remove_timer(&client->keepalive_receive_timer);
    zgcp2_request_table_free(&client->requests);
    zgcp2_message_delete(client->receive);
    zgcp2_message_delete(client->internal);
    delete client;
}

// Lets the owner stop the client with an error of its own. The timers stop and further request
// sends are refused, but the callback is not run. A client already in ERROR keeps its first error,
// and the call still reports success.
hal_error zgcp2_client2_to_error_state(zgcp2_client2* client, hal_error error)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    zgcp2_client2_event event{};
    zgcp2_client2_to_error(client, error, &event);
    return HAL_ERROR_SUCCESS;
}

// --- Accessors ---------------------------------------------------------------------------

hal_error zgcp2_client2_get_error(const zgcp2_client2* client)
{
    return client != nullptr ? client->error : HAL_ERROR_SUCCESS;
}

// Keeps its value through later attempts, terminate and initialise, until another Connect is
// answered.
uint16_t zgcp2_client2_get_connect_refusal(const zgcp2_client2* client)
{
    return client != nullptr ? client->connect_refusal : 0;
}

zerva_client_state_t zgcp2_client2_get_state(const zgcp2_client2* client)
{
    return client != nullptr ? client->state : ZERVA_CLIENT_STATE_NONE;
}

hal_socket zgcp2_client2_get_socket(const zgcp2_client2* client)
{
    return client != nullptr ? client->socket : HAL_SOCKET_NONE;
}

uint32_t zgcp2_client2_get_flags(const zgcp2_client2* client)
{
    return client != nullptr ? client->flags : 0;
}

uint32_t zgcp2_client2_get_request_limit(const zgcp2_client2* client)
{
    return client != nullptr ? client->requests.limit : 0;
}

uint32_t zgcp2_client2_num_requests_pending(const zgcp2_client2* client)
{
    return client != nullptr ? client->requests.num_pending : 0;
}

void* zgcp2_client2_get_context(const zgcp2_client2* client)
{
    return client != nullptr ? client->context : nullptr;
}

hal_error zgcp2_client2_set_context(zgcp2_client2* client, void* context)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    client->context = context;
    return HAL_ERROR_SUCCESS;
}

zgcp2_client2_event_fn zgcp2_client2_get_event_cb(const zgcp2_client2* client)
{
    return client != nullptr ? client->event_cb : nullptr;
}

hal_error zgcp2_client2_set_event_cb(zgcp2_client2* client, zgcp2_client2_event_fn fn)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    client->event_cb = fn;
    return HAL_ERROR_SUCCESS;
}

hal_error zgcp2_client2_set_request_limit(zgcp2_client2* client, uint32_t limit)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Owners of pending requests hold pointers to their slots, so the table must not change its
    // size under them.
    if (client->requests.num_pending != 0)
        return HAL_ERROR_INVALIDSTATE;
    return zgcp2_request_table_set_limit(&client->requests, client, client->head_version, limit, stamp_messages);
}

// --- Requests -------------------------------------------------------------------------

hal_error zgcp2_client2_allocate_request(zgcp2_client2* client, zgcp2_client2_request** out)
{
    if (client == nullptr || out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // The slot stays taken until its answer arrives or it is cancelled; a failed send or a lost
    // connection does not give it back.
    return zgcp2_request_table_allocate(&client->requests, out);
}

zgcp2_client2_request* zgcp2_client2_request_at_index(zgcp2_client2* client, uint32_t index)
{
    return client != nullptr ? zgcp2_request_table_at(&client->requests, index) : nullptr;
}

zgcp2_message* zgcp2_client2_request_get_message(zgcp2_client2_request* request)
{
    return request != nullptr ? request->message : nullptr;
}

const zgcp2_message* zgcp2_client2_request_get_const_message(const zgcp2_client2_request* request)
{
    return request != nullptr ? request->message : nullptr;
}

uint32_t zgcp2_client2_request_get_index(const zgcp2_client2_request* request)
{
    return request != nullptr ? request->index : 0;
}

uint32_t zgcp2_client2_request_get_state(const zgcp2_client2_request* request)
{
    return request != nullptr ? request->state : ZGCP2_CLIENT2_REQUEST_STATE_INACTIVE;
}

// Can be called again for the same request to repeat it. Each sending gets a new number, so an
// answer to the earlier one no longer matches.
hal_error zgcp2_client2_request_send(zgcp2_client2_request* request)
{
    if (request == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    const uint16_t opcode = zgcp2_message_get_opcode(request->message);
    // These two belong to the state machine, which matches their answers through the internal
    // message and not through the table.
    if (opcode == ZGCP2_OPCODE_CONNECT || opcode == ZGCP2_OPCODE_DISCONNECT)
        return HAL_ERROR_INVALIDPARAMETER;
    if (zgcp2_message_get_status(request->message) != ZGCP2_SC_REQUEST)
        return HAL_ERROR_INVALIDPARAMETER;
    zgcp2_client2* client = request->client;
    if (request->state != ZGCP2_CLIENT2_REQUEST_STATE_ACTIVE || !hal_socket_is_valid(client->socket))
        return HAL_ERROR_INVALIDSTATE;
    // NONE is the connectionless client. A connection-oriented one does not queue requests while
    // it is connecting or disconnected, so the caller has to wait for CONNECTED.
    if (client->state != ZERVA_CLIENT_STATE_NONE && client->state != ZERVA_CLIENT_STATE_CONNECTED)
        return HAL_ERROR_INVALIDSTATE;
    const uint16_t size = zgcp2_message_get_size(request->message);
    // The size field is the caller's to raise; never send beyond the packet.
    if (size < zgcp2_message_get_head_size(request->message) || size > ZGCP2_MAX_PACKET_SIZE)
        return HAL_ERROR_MSGSIZE;
    // After a failure the slot is still active, and the caller can send again or cancel.
    hal_error result = send_message(client, request->message, __func__);
    if (result == HAL_ERROR_SUCCESS && client->state == ZERVA_CLIENT_STATE_CONNECTED)
        note_server_alive(client);
    return result;
}

// The server is not told. An answer that still arrives finds no active request and is dropped with
// a log line.
hal_error zgcp2_client2_request_cancel(zgcp2_client2_request* request)
{
    if (request == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    release_slot(request);
    return HAL_ERROR_SUCCESS;
}

// --- Processing -----------------------------------------------------------------------

hal_error zgcp2_client2_process(zgcp2_client2* client, timeval* next_action)
{
    // Cleared before the checks, so that an early return leaves zero, meaning no deadline, and not
    // an old value.
    if (next_action != nullptr) {
        next_action->tv_sec = 0;
        next_action->tv_usec = 0;
    }
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (!hal_socket_is_valid(client->socket))
        return HAL_ERROR_INVALIDSTATE;
    hal_error result = HAL_ERROR_SUCCESS;
    uint8_t* packet = zgcp2_message_get_packet(client->receive);
    bool done = false;
    uint32_t count = 0;
    // A batch at a time: a server that sends without pause cannot keep the
    // owner from its other sockets and timers; the rest keeps the socket
    // readable for the owner's next wait. The callback may terminate the
    // client; its socket is then gone.
    while (!done && hal_socket_is_valid(client->socket)) {
        // If the batch were 3, the passes with counts 0, 1 and 2 would each read a datagram and
        // the fourth would stop.
        if (count++ == HAL_SOCKET_RECEIVE_BATCH) {
            // The deadlines are not held up by what is still queued.
            if (is_connection_oriented(client) && !uses_event_loop(client))
                zgcp2_client2_check_timeouts(client);
            break;
        }
        // Goes in as the room in the packet and comes back as the bytes received, so it is set
        // anew on each pass.
        size_t length = ZGCP2_MAX_PACKET_SIZE;
        hal_sockaddr source;
        hal_sockaddr_init_null(&source);
        hal_error received = HAL_ERROR_SUCCESS;
        if (client->flags & ZGCP2_CLIENT2_FLAG_SERVER_ADDRESS)
            received = hal_socket_recvfrom(client->socket, packet, &length, &source);
        else
            received = hal_socket_recv(client->socket, packet, &length);
        // An empty socket is the normal end of the loop and leaves the result a success.
        if (received == HAL_ERROR_TIMEDOUT) {
            hal_log(client_log(client), HAL_LOGLEVEL_VERBOSE, "%s: timed out\n", __func__);
            if (is_connection_oriented(client) && !uses_event_loop(client))
                zgcp2_client2_check_timeouts(client);
            done = true;
        } else if (received == HAL_ERROR_CONNREFUSED || received == HAL_ERROR_CONNRESET) {
            // Reported through the event and not through the result, which stays a success.
            zgcp2_client2_handle_refusal(client, received);
            done = true;
        } else if (received != HAL_ERROR_SUCCESS) {
            hal_log(client_log(client), HAL_LOGLEVEL_ERROR, "%s: error recving: %s\n", __func__,
                    hal_error_message(received, client->error_text));
            result = received;
            done = true;
        } else {
            zgcp2_client2_handle_received(client, length, &source);
        }
    }
    // Asked after the callbacks have run, so it reflects their state changes; if one of them
    // terminated the client, the time is zero.
    if (next_action != nullptr)
        zgcp2_client2_get_next_action_time(client, next_action);
    return result;
}

// Takes a datagram the owner has read itself through the same checks and dispatch as
// zgcp2_client2_process, without needing a valid socket. It judges no deadlines, so the owner of a
// polled connection must still call process for those.
hal_error zgcp2_client2_handle_datagram(zgcp2_client2* client, const uint8_t* data, size_t length,
                                        const hal_sockaddr* source)
{
    if (client == nullptr || (data == nullptr && length > 0))
        return HAL_ERROR_INVALIDPARAMETER;
    // The receive packet has room for this much, the same limit that zgcp2_client2_process gives
    // to its reads.
    if (length > ZGCP2_MAX_PACKET_SIZE)
        return HAL_ERROR_MSGSIZE;
    hal_sockaddr from;
    hal_sockaddr_init_null(&from);
    if (source != nullptr)
        from = *source;
    // An empty datagram leaves the old bytes in the packet; the length check then drops it before
    // they can be taken for a message.
    if (length > 0)
        memcpy(zgcp2_message_get_packet(client->receive), data, length);
    zgcp2_client2_handle_received(client, length, &from);
    return HAL_ERROR_SUCCESS;
}

hal_error zgcp2_client2_get_next_action_time(const zgcp2_client2* client, timeval* out)
{
    if (client == nullptr || out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // The result is a point in time on the client's clock, not a delay, and zero says that there
    // is nothing to wait for.
    hal_utime next = HAL_UTIME_ZERO;
    // In ERROR nothing is checked any more: a stale time would only make a
    // polling owner spin.
    if (is_connection_oriented(client) && !uses_event_loop(client) && hal_socket_is_valid(client->socket) &&
        client->state != ZERVA_CLIENT_STATE_ERROR)
        next = client->next_action;
    to_timeval(next, out);
    return HAL_ERROR_SUCCESS;
}
