/*
 * Keeps a local copy of a service's info, options and state, and sends it Connect, SET_CONFIG and
 * Disconnect requests over a zgcp2 client. Incoming traffic enters through cmm_client_on_event,
 * whose handlers update the copies through small setters; these note what changed as flags, and
 * one callback reports them together when the outermost handler ends. A client is created, then
 * initialised, then connected, and holds at most one active request. When the connection ends, the
 * copies are discarded and the client is ready to connect again.
 */
#include "cmm_client.h"

#include <cstring>
#include <new>

#include "cmmp.h"
#include "hal_log.h"
#include "hal_log_limit.h"
#include "hal_string.h"
#include "zgcp2_client.h"

namespace {

// One request at a time: Connect or SET_CONFIG, or a Disconnect that the zgcp2
// client frees as soon as it is sent.
constexpr uint32_t kRequestLimit = 1;

constexpr hal_utime kKeepaliveInterval = {10, 0};
// Three keep-alives may go unanswered before the service counts as lost.
constexpr hal_utime kKeepaliveTimeout = {31, 0};

// Validity bits of the copies.
constexpr uint32_t kValidInfo = 1;
constexpr uint32_t kValidOptions = 2;
constexpr uint32_t kValidState = 4;

constexpr const char* kNestedPrefix = "  ";

}  // namespace

// The client owns its socket and its zgcp2 client and frees both; env is borrowed and has to
// outlive it. The value initialisation in cmm_client_new starts the fields at zero.
struct cmm_client {
    hal_env* env;
    hal_socket socket;
    zgcp2_client* zgcp2;
    void* context;
    // The outstanding Connect or SET_CONFIG, or null. The slot belongs to the zgcp2 client, so the
    // pointer is dropped as soon as the request is answered or cancelled. A Disconnect is never
    // stored here.
    zgcp2_client_request* active_request;
    cmm_connection_state connection_state;
    cmm_client_event_cb event_cb;
    cmm_process process;
    // Says which of info, options and state hold something received. The accessors return null for
    // a copy whose bit is clear.
    uint32_t valid;
    cmm_info info;
    cmm_options options;
    cmm_state state;
    cmm_config temp_config;
    // What the events being handled have to report. The zgcp2 client may call
    // back while a request is being sent from inside a handler (a refused
    // Connect is answered with a Disconnect); such nested events add to the
    // same report, which goes out once the outermost handler is done.
    uint32_t event_depth;
    // Gathered by the setters below and taken by cmm_client_fire_event, which hands them to the
    // user in one go.
    uint32_t pending_flags;
    hal_error pending_error;
    // An options or state event that could not be read, until a callback
    // reports it.
    hal_error read_error;
    // Set while terminating: the user hears nothing of the connection's end.
    uint32_t quiet;
    char error_text[HAL_ERROR_MESSAGE_SIZE];
};

namespace {

hal_logger* client_log(const cmm_client* client)
{
    return client->env->log;
}

// The text may live in the client's one buffer, so it holds only until the next call for the same
// client.
const char* error_text(cmm_client* client, hal_error error)
{
    return hal_error_message(error, client->error_text);
}

// Delivers the gathered report. It is copied out and cleared before the callback runs, because the
// callback may call back into the client, say to connect again, and those events need an empty
// report to start from.
void cmm_client_fire_event(cmm_client* client)
{
    cmm_client_event_info info{client->pending_flags, client->pending_error};
    if (info.error == HAL_ERROR_SUCCESS)
        info.error = client->read_error;
    const bool report = info.flags != 0 && !client->quiet;
    client->pending_flags = 0;
    client->pending_error = HAL_ERROR_SUCCESS;
    // With no flags there is no callback, and the read error waits for the next report. If a state
    // event cannot be read and an options event then brings a change, the callback for the options
    // carries the state event's error.
    if (info.flags != 0)
        client->read_error = HAL_ERROR_SUCCESS;
    if (report && client->event_cb != nullptr)
        client->event_cb(client, &info);
}

// The first error wins, as later ones in the same report tend to be its consequences.
void note_error(cmm_client* client, hal_error error)
{
    if (client->pending_error == HAL_ERROR_SUCCESS)
        client->pending_error = error;
}

// Only a real change raises the flag. If several changes fall into one report, the user gets a
// single callback and sees just the last state.
void cmm_client_set_connection_state(cmm_client* client, cmm_connection_state state)
{
    if (state == client->connection_state)
        return;
    HAL_LOG_LIMITED(client_log(client), HAL_LOGLEVEL_DEBUG, "%s: state is now %u (was %u)\n", __func__,
                    static_cast<unsigned>(state), static_cast<unsigned>(client->connection_state));
    client->connection_state = state;
    client->pending_flags |= CMM_CLIENT_EVENT_CONNECTION_STATE;
}

// Any non-zero value counts as 1, so going from 1 to 2 is no change and raises no event.
void _cmm_client_set_locking_configuration(cmm_client* client, uint32_t locking)
{
    const uint32_t value = locking ? 1 : 0;
    if (value == client->process.locking_configuration)
        return;
    client->process.locking_configuration = value;
    client->pending_flags |= CMM_CLIENT_EVENT_LOCKING;
}

// info NULL discards the copy.
void _cmm_client_set_system_info(cmm_client* client, const cmm_info* info)
{
    // The info has no event flag of its own: it arrives and goes together with the connection
    // state, which is reported.
    if (info != nullptr) {
        client->valid |= kValidInfo;
        if (!cmm_info_equals(&client->info, info))
            client->info = *info;
    } else {
        memset(&client->info, 0, sizeof(client->info));
        client->valid &= ~kValidInfo;
    }
}

// Null discards the copy, which is reported only if there was one. New options are reported only
// if they differ from those held, so a service that repeats itself causes no callbacks.
void _cmm_client_set_system_options(cmm_client* client, const cmm_options* options)
{
    if (options != nullptr) {
        client->valid |= kValidOptions;
        if (!cmm_options_equals(&client->options, options)) {
            client->options = *options;
            client->pending_flags |= CMM_CLIENT_EVENT_OPTIONS;
        }
    } else if (client->valid & kValidOptions) {
        memset(&client->options, 0, sizeof(client->options));
        client->valid &= ~kValidOptions;
        client->pending_flags |= CMM_CLIENT_EVENT_OPTIONS;
    }
}

// A state that does not list the own process says it holds no lock.
uint32_t own_locking_in(const cmm_client* client, const cmm_state* state)
{
    uint32_t locking = 0;
    bool found = false;
    // The own entry is found by the process id that initialisation stored; the search ends at the
    // first match.
    for (uint16_t i = 0; !found && i < cmm_state_num_processes(state); ++i) {
        const cmm_process* process = cmm_state_process_at_index(state, i);
        if (process != nullptr && cmm_process_get_id(process) == client->process.id) {
            locking = process->locking_configuration;
            found = true;
        }
    }
    return locking;
}

// The own lock has no message of its own but follows from the state. If a state lists this process
// with locking 1, both the state and the locking flag are raised; if the next one leaves it out,
// locking drops to 0 and both are raised again.
void _cmm_client_set_system_state(cmm_client* client, const cmm_state* state)
{
    if (state != nullptr) {
        client->valid |= kValidState;
        if (!cmm_state_equals(&client->state, state)) {
            client->state = *state;
            client->pending_flags |= CMM_CLIENT_EVENT_STATE;
            _cmm_client_set_locking_configuration(client, own_locking_in(client, &client->state));
        }
    } else if (client->valid & kValidState) {
        memset(&client->state, 0, sizeof(client->state));
        client->valid &= ~kValidState;
        client->pending_flags |= CMM_CLIENT_EVENT_STATE;
        _cmm_client_set_locking_configuration(client, 0);
    }
}

// Gives the slot back without raising a flag; a caller that wants the user to hear of it raises
// one itself.
void forget_active_request(cmm_client* client)
{
    if (client->active_request == nullptr)
        return;
    zgcp2_client_request_cancel(client->active_request);
    client->active_request = nullptr;
}

// Brings the client back to where it can connect again. The setters report only what was really
// there, so a second call in the same event adds nothing, and the callers need not know whether a
// nested event has already reset the client.
void reset_connection(cmm_client* client)
{
    if (client->active_request != nullptr) {
        forget_active_request(client);
        // The request will get no answer now, so it is reported as completed; otherwise a user
        // waiting for it would wait for ever.
        client->pending_flags |= CMM_CLIENT_EVENT_REQUEST_COMPLETED;
    }
    _cmm_client_set_system_info(client, nullptr);
    _cmm_client_set_system_options(client, nullptr);
    _cmm_client_set_system_state(client, nullptr);
    cmm_client_set_connection_state(client, CMM_CONNECTION_STATE_INITIALISED);
}

// A request slot set up as a cmmp request with an empty body.
hal_error allocate_request(cmm_client* client, uint16_t opcode, zgcp2_client_request** out)
{
    zgcp2_client_request* request = nullptr;
    hal_error result = zgcp2_client_allocate_request(client->zgcp2, &request);
    if (result == HAL_ERROR_SUCCESS) {
        result = zgcp2_message_init_request(zgcp2_client_request_get_message(request), CMMP_VERSION, opcode);
        // With a limit of one request, a slot that is not given back would block every later
        // request. The same holds for the other cancels after a failure.
        if (result != HAL_ERROR_SUCCESS)
            zgcp2_client_request_cancel(request);
    }
    if (result == HAL_ERROR_SUCCESS)
        *out = request;
    return result;
}

// The zgcp2 client frees a Disconnect's slot once it is sent and ends the
// connection, calling back with the state change.
hal_error send_disconnect(cmm_client* client)
{
    // Needs a free slot, and there is only one. That is why cmm_client_disconnect and
    // cmm_client_terminate drop the active request first.
    zgcp2_client_request* request = nullptr;
    hal_error result = allocate_request(client, CMMP_OPCODE_DISCONNECT, &request);
    if (result == HAL_ERROR_SUCCESS) {
        result = zgcp2_client_request_send(request);
        if (result != HAL_ERROR_SUCCESS)
            zgcp2_client_request_cancel(request);
    }
    return result;
}

// An accepted Connect whose answer carries no info is no usable connection:
// the service is told so and the connection ends, as if it had refused.
void refuse_connection(cmm_client* client, hal_error error)
{
    HAL_LOG_LIMITED(client_log(client), HAL_LOGLEVEL_ERROR, "%s: Connect response holds no readable info: %s\n",
                    __func__, error_text(client, error));
    // Noted before the Disconnect is sent, so that an error from the nested events cannot take the
    // place of the real reason.
    note_error(client, error);
    hal_error result = send_disconnect(client);
    if (result != HAL_ERROR_SUCCESS)
        HAL_LOG_LIMITED(client_log(client), HAL_LOGLEVEL_ERROR, "%s: error disconnecting: %s\n", __func__,
                        error_text(client, result));
    // A sent Disconnect has usually reset the client through the nested callback, and this call
    // then changes nothing. It matters when the Disconnect could not be sent.
    reset_connection(client);
}

void handle_state_change(cmm_client* client, const zgcp2_message* message)
{
    switch (zgcp2_client_get_state(client->zgcp2)) {
    case ZGCP2_CLIENT_STATE_CONNECTING:
        cmm_client_set_connection_state(client, CMM_CONNECTION_STATE_CONNECTING);
        break;
    case ZGCP2_CLIENT_STATE_CONNECTED: {
        cmm_info info{};
        // In this state the message is the answer to the Connect, and its body has to hold the
        // service's info.
        hal_error result = cmmp_read_info(message, &info);
        if (result == HAL_ERROR_SUCCESS) {
            _cmm_client_set_system_info(client, &info);
            cmm_client_set_connection_state(client, CMM_CONNECTION_STATE_CONNECTED);
        } else {
            refuse_connection(client, result);
        }
        break;
    }
    // Any other state means that there is no connection, whether it was refused, closed or lost.
    default:
        reset_connection(client);
        break;
    }
}

void handle_set_config_response(cmm_client* client, const zgcp2_message* response)
{
    // No message means that the request ended without an answer. There is nothing to learn about
    // the state, but handle_response still completes the request.
    if (response == nullptr) {
        HAL_LOG_LIMITED(client_log(client), HAL_LOGLEVEL_ERROR, "%s: SET_CONFIG failed: no response\n", __func__);
        return;
    }
    const zgcp2_status status = zgcp2_message_get_status(response);
    if (status != ZGCP2_SC_RESPONSE)
        HAL_LOG_LIMITED(client_log(client), HAL_LOGLEVEL_ERROR, "%s: SET_CONFIG response status=%s\n", __func__,
                        cmmp_status_to_string(status));
    // A refusal still tells the state the service is in; an answer without a
    // readable state tells nothing and leaves the copy alone.
    cmm_state state{};
    hal_error result = cmmp_read_state(response, &state);
    if (result == HAL_ERROR_SUCCESS) {
        // The limiter is asked once for both the heading and the listing, so they appear together
        // or not at all.
        if (HAL_LOG_LIMIT_ADMITS(client_log(client), HAL_LOGLEVEL_ERROR,
                                 "handle_set_config_response: SET_CONFIG: state is now")) {
            hal_log(client_log(client), HAL_LOGLEVEL_ERROR, "%s: SET_CONFIG: state is now:\n", __func__);
            cmm_log_state(client_log(client), HAL_LOGLEVEL_DEBUG, kNestedPrefix, &state);
        }
        _cmm_client_set_system_state(client, &state);
    } else {
        HAL_LOG_LIMITED(client_log(client), HAL_LOGLEVEL_ERROR, "%s: SET_CONFIG: error reading state: %s\n",
                        __func__, error_text(client, result));
    }
}

void handle_response(cmm_client* client, zgcp2_client_request* request, const zgcp2_message* response)
{
    // Read from the request and not from the response, since a request that failed has no
    // response.
    const uint16_t opcode = zgcp2_message_get_opcode(zgcp2_client_request_get_const_message(request));
    if (opcode == CMMP_OPCODE_SET_CONFIG)
        handle_set_config_response(client, response);
    // Only the active request counts as completed. It is cleared before the report goes out, so
    // the user's callback can send the next request straight away.
    if (request != nullptr && request == client->active_request) {
        client->active_request = nullptr;
        client->pending_flags |= CMM_CLIENT_EVENT_REQUEST_COMPLETED;
    }
}

void handle_options_event(cmm_client* client, const zgcp2_message* event)
{
    cmm_options options{};
    hal_error result = cmmp_read_options(event, &options);
    if (result != HAL_ERROR_SUCCESS) {
        HAL_LOG_LIMITED(client_log(client), HAL_LOGLEVEL_ERROR, "%s: Error reading options: %s\n", __func__,
                        error_text(client, result));
        // The old copy stays as it is and no flag is raised, so the error is kept aside for the
        // next report to carry.
        client->read_error = result;
    } else {
        if (HAL_LOG_LIMIT_ADMITS(client_log(client), HAL_LOGLEVEL_DEBUG, "handle_options_event: options are")) {
            hal_log(client_log(client), HAL_LOGLEVEL_DEBUG, "%s: options are:", __func__);
            cmm_log_options(client_log(client), HAL_LOGLEVEL_DEBUG, kNestedPrefix, &options);
        }
        _cmm_client_set_system_options(client, &options);
    }
}

void handle_state_event(cmm_client* client, const zgcp2_message* event)
{
    cmm_state state{};
    hal_error result = cmmp_read_state(event, &state);
    if (result != HAL_ERROR_SUCCESS) {
        HAL_LOG_LIMITED(client_log(client), HAL_LOGLEVEL_ERROR, "%s: Error reading state: %s\n", __func__,
                        error_text(client, result));
        client->read_error = result;
    } else {
        if (HAL_LOG_LIMIT_ADMITS(client_log(client), HAL_LOGLEVEL_DEBUG, "handle_state_event: state is")) {
            hal_log(client_log(client), HAL_LOGLEVEL_DEBUG, "%s: state is:", __func__);
            cmm_log_state(client_log(client), HAL_LOGLEVEL_DEBUG, kNestedPrefix, &state);
        }
        // May raise the locking flag too, if the new state shows a different lock for this
        // process.
        _cmm_client_set_system_state(client, &state);
    }
}

void handle_event(cmm_client* client, const zgcp2_message* event)
{
    switch (zgcp2_message_get_opcode(event)) {
    case CMMP_OPCODE_OPTIONS_EVENT:
        handle_options_event(client, event);
        break;
    case CMMP_OPCODE_STATE_EVENT:
        handle_state_event(client, event);
        break;
    // Events with other opcodes are ignored and change nothing.
    default:
        break;
    }
}

void cmm_client_on_event(zgcp2_client* zgcp2, zgcp2_client_event_info* info)
{
    cmm_client* client = static_cast<cmm_client*>(zgcp2_client_get_context(zgcp2));
    if (client == nullptr || info == nullptr)
        return;
    HAL_LOG_LIMITED(client_log(client), HAL_LOGLEVEL_DEBUG, "%s: flags=0x%08x\n", __func__,
                    static_cast<unsigned>(info->flags));
    // Counts how deeply handlers are nested. While a Connect is being refused, the outer event
    // holds it at 1 and the Disconnect's event takes it to 2 and back to 1 without a report; the
    // outer one then reaches 0 and reports everything once.
    client->event_depth += 1;
    if (info->error != HAL_ERROR_SUCCESS)
        note_error(client, info->error);
    if (info->flags & ZGCP2_CLIENT_EVENT_SERVER_LOST)
        reset_connection(client);
    // The state change comes before the response. When one event brings both for a Connect, the
    // info is stored and the state is set by the time the request completes, and the single
    // callback shows all of it.
    if (info->flags & ZGCP2_CLIENT_EVENT_STATE_CHANGED)
        handle_state_change(client, info->message);
    if (info->flags & ZGCP2_CLIENT_EVENT_RESPONSE)
        handle_response(client, info->request, info->message);
    if ((info->flags & ZGCP2_CLIENT_EVENT_EVENT) && info->message != nullptr)
        handle_event(client, info->message);
    client->event_depth -= 1;
    if (client->event_depth == 0)
        cmm_client_fire_event(client);
}

// Supervision starts afresh with every connection: after a loss the zgcp2
// client would otherwise not notice a service that stays silent.
hal_error start_supervision(cmm_client* client)
{
    return zgcp2_client_set_keepalives(client->zgcp2, CMMP_VERSION, &kKeepaliveInterval, &kKeepaliveTimeout);
}

}  // namespace

// --- Life cycle ---------------------------------------------------------------------

cmm_client* cmm_client_new(hal_env* env)
{
    if (env == nullptr)
        return nullptr;
    cmm_client* client = new (std::nothrow) cmm_client();
    if (client == nullptr)
        return nullptr;
    client->env = env;
    client->socket = HAL_SOCKET_NONE;
    // The second argument is 1 only if the environment has an event loop. Without one, the user
    // has to drive the client through cmm_client_process.
    client->zgcp2 = zgcp2_client_new(env, env->events != nullptr ? 1 : 0, CMMP_HEADER_VERSION, kRequestLimit);
    if (client->zgcp2 == nullptr) {
        delete client;
        client = nullptr;
    }
    return client;
}

hal_error cmm_client_init(cmm_client* client, const char* process_name)
{
    hal_sockaddr service;
    hal_sockaddr_init_loopback(&service, HAL_AF_INET, CMM_SERVICE_PORT);
    return cmm_client_init_with_service(client, process_name, &service);
}

hal_error cmm_client_init_with_service(cmm_client* client, const char* process_name, const hal_sockaddr* service)
{
    if (client == nullptr || service == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // A client that already has a socket is not initialised again. If a later step here fails, the
    // socket stays open until cmm_client_terminate or cmm_client_delete closes it.
    if (client->socket != HAL_SOCKET_NONE)
        return HAL_ERROR_INVALIDSTATE;
    hal_error result = hal_socket_connect_datagram(&client->socket, service);
    if (result == HAL_ERROR_SUCCESS) {
        hal_log(client_log(client), HAL_LOGLEVEL_DEBUG, "%s: opened cmm client socket %d\n", __func__,
                client->socket);
        // The client must not block while reading, as it shares its thread with the event loop or
        // with the user's own polling.
        result = hal_socket_set_blocking(client->socket, 0);
    }
    zerva_instance_id id{};
    if (result == HAL_ERROR_SUCCESS) {
        hal_sockaddr local;
        hal_sockaddr_init_null(&local);
        result = hal_socket_get_name(client->socket, &local);
        // The local port is known only once the socket is connected. Two sockets open on the same
        // address cannot share it by default, so it tells this client from others on the machine,
        // even within one process.
        id.process_id = hal_sockaddr_port(&local);
    }
    if (result == HAL_ERROR_SUCCESS) {
        // Set before the zgcp2 client is initialised, so that its first event already finds this
        // client.
        zgcp2_client_set_context(client->zgcp2, client);
        zgcp2_client_set_event_cb(client->zgcp2, cmm_client_on_event);
        result = zgcp2_client_initialise(client->zgcp2, &id, client->socket, 1, 0, nullptr);
    }
    if (result == HAL_ERROR_SUCCESS)
        result = start_supervision(client);
    // Filled in whatever the result. The name is cut to fit the field, and the id is what
    // own_locking_in later looks for in the service's states.
    hal_strlcpy(client->process.name, process_name, sizeof(client->process.name));
    hal_pid_get(&client->process.id);
    client->process.locking_configuration = 0;
    return result;
}

hal_error cmm_client_terminate(cmm_client* client)
{
    if (client == nullptr)
        return HAL_ERROR_SUCCESS;
    // The order matters: silence first, then free the slot for the Disconnect, send it, and clear
    // what is left. The socket closes last because the Disconnect still has to go out through it.
    client->quiet = 1;
    forget_active_request(client);
    if (zgcp2_client_get_state(client->zgcp2) != ZGCP2_CLIENT_STATE_DISCONNECTED &&
        hal_socket_is_valid(client->socket))
        send_disconnect(client);
    reset_connection(client);
    // Quiet is still set, so this only empties the report. Otherwise the flags of the old
    // connection would turn up in the first callback after a new start.
    cmm_client_fire_event(client);
    client->quiet = 0;
    zgcp2_client_terminate(client->zgcp2);
    hal_socket_close(&client->socket);
    return HAL_ERROR_SUCCESS;
}

void cmm_client_delete(cmm_client* client)
{
    if (client == nullptr)
        return;
    // Without a socket there is no connection to end, and the zgcp2 client can be deleted
    // directly.
    if (client->socket != HAL_SOCKET_NONE)
        cmm_client_terminate(client);
    zgcp2_client_delete(client->zgcp2);
    delete client;
}

// --- Requests -------------------------------------------------------------------------

hal_error cmm_client_connect(cmm_client* client)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Connecting is allowed only from the initialised state, so a second call while connecting or
    // connected is turned down.
    if (client->active_request != nullptr || client->connection_state != CMM_CONNECTION_STATE_INITIALISED)
        return HAL_ERROR_INVALIDSTATE;
    zgcp2_client_request* request = nullptr;
    hal_error result = start_supervision(client);
    if (result == HAL_ERROR_SUCCESS)
        result = allocate_request(client, CMMP_OPCODE_CONNECT, &request);
    // The body names this process: the name, id and locking configuration that initialisation
    // stored.
    if (result == HAL_ERROR_SUCCESS)
        result = cmmp_write_process(zgcp2_client_request_get_message(request), &client->process, nullptr);
    if (result == HAL_ERROR_SUCCESS) {
        // Active before the send: the state change it reports may reach the
        // user, who then sees the request outstanding.
        client->active_request = request;
        result = zgcp2_client_request_send(request);
        // Dropped before the slot is cancelled below, so that no pointer to a freed slot stays
        // behind.
        if (result != HAL_ERROR_SUCCESS)
            client->active_request = nullptr;
    }
    if (result != HAL_ERROR_SUCCESS && request != nullptr)
        zgcp2_client_request_cancel(request);
    return result;
}

hal_error cmm_client_disconnect(cmm_client* client)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // With no connection there is nothing to do, and that counts as success.
    if (client->connection_state == CMM_CONNECTION_STATE_INITIALISED)
        return HAL_ERROR_SUCCESS;
    // The cancelled request is not reported as completed. The new connection state is reported
    // when the zgcp2 client calls back during the send.
    forget_active_request(client);
    return send_disconnect(client);
}

hal_error cmm_client_set_system_config(cmm_client* client, const cmm_system_config* system_config)
{
    if (client == nullptr || system_config == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // A second request is turned down, not queued; the user waits for the completed event or
    // cancels the first.
    if (client->active_request != nullptr)
        return HAL_ERROR_INVALIDSTATE;
    zgcp2_client_request* request = nullptr;
    hal_error result = allocate_request(client, CMMP_OPCODE_SET_CONFIG, &request);
    if (result == HAL_ERROR_SUCCESS)
        result = cmmp_write_system_config(zgcp2_client_request_get_message(request), system_config, nullptr);
    if (result == HAL_ERROR_SUCCESS) {
        if (HAL_LOG_LIMIT_ADMITS(client_log(client), HAL_LOGLEVEL_DEBUG,
                                 "cmm_client_set_system_config: Sending SET CONFIG request")) {
            hal_log(client_log(client), HAL_LOGLEVEL_DEBUG, "%s: Sending SET CONFIG request with config:\n",
                    __func__);
            cmm_log_system_config(client_log(client), HAL_LOGLEVEL_DEBUG, kNestedPrefix, system_config);
        }
        result = zgcp2_client_request_send(request);
    }
    if (result == HAL_ERROR_SUCCESS) {
        // Stays set until handle_response sees the answer or the failure, the connection is reset,
        // or the user cancels.
        client->active_request = request;
        HAL_LOG_LIMITED(client_log(client), HAL_LOGLEVEL_DEBUG, "%s: Sent request, request id is %p\n", __func__,
                        static_cast<void*>(request));
    } else if (request != nullptr) {
        zgcp2_client_request_cancel(request);
    }
    return result;
}

bool cmm_client_has_active_request(const cmm_client* client)
{
    return client != nullptr && client->active_request != nullptr;
}

hal_error cmm_client_cancel_active_request(cmm_client* client)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (client->active_request == nullptr)
        return HAL_ERROR_INVALIDSTATE;
    // Only the waiting ends, and no event is raised. A datagram already sent cannot be called
    // back, so the service may still apply the configuration and tell of it in a later state
    // event.
    forget_active_request(client);
    return HAL_ERROR_SUCCESS;
}

// --- Without an event loop ----------------------------------------------------------

hal_error cmm_client_process(cmm_client* client, hal_utime* next_action)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // The user's callback runs inside this call, on the caller's thread.
    return zgcp2_client_process(client->zgcp2, next_action);
}

hal_error cmm_client_get_next_action_time(const cmm_client* client, hal_utime* out)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    return zgcp2_client_get_next_action_time(client->zgcp2, out);
}

// --- Accessors ------------------------------------------------------------------------

hal_socket cmm_client_get_socket(const cmm_client* client)
{
    // Meant for waiting until there is something to read; the client keeps ownership and closes it
    // itself.
    return client != nullptr ? client->socket : HAL_SOCKET_NONE;
}

void* cmm_client_get_context(const cmm_client* client)
{
    return client != nullptr ? client->context : nullptr;
}

hal_error cmm_client_set_context(cmm_client* client, void* context)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Stored as it is and never freed here; the user looks after its lifetime.
    client->context = context;
    return HAL_ERROR_SUCCESS;
}

cmm_client_event_cb cmm_client_get_event_cb(const cmm_client* client)
{
    return client != nullptr ? client->event_cb : nullptr;
}

hal_error cmm_client_set_event_cb(cmm_client* client, cmm_client_event_cb cb)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // With null, reports are still gathered and cleared but reach nobody, so a callback set later
    // does not hear of earlier changes.
    client->event_cb = cb;
    return HAL_ERROR_SUCCESS;
}

cmm_connection_state cmm_client_get_connection_state(const cmm_client* client)
{
    return client != nullptr ? client->connection_state : CMM_CONNECTION_STATE_INITIALISED;
}

const cmm_process* cmm_client_get_process(const cmm_client* client)
{
    // Points into the client: the locking configuration changes with each new state, and the
    // pointer ends with the client.
    return client != nullptr ? &client->process : nullptr;
}

cmm_config* cmm_client_get_temp_config(cmm_client* client)
{
    return client != nullptr ? &client->temp_config : nullptr;
}

const cmm_info* cmm_client_get_system_info(const cmm_client* client)
{
    // Null unless the service's info has been received on the present connection. The pointer
    // leads to the client's own copy, which a reset clears, so anything needed for longer has to
    // be copied.
    return client != nullptr && (client->valid & kValidInfo) ? &client->info : nullptr;
}

const cmm_options* cmm_client_get_system_options(const cmm_client* client)
{
    return client != nullptr && (client->valid & kValidOptions) ? &client->options : nullptr;
}

const cmm_state* cmm_client_get_system_state(const cmm_client* client)
{
    // The copy is replaced by state events and by answers to SET_CONFIG, and cleared when the
    // connection ends. It should be fetched again after each callback instead of being kept.
    return client != nullptr && (client->valid & kValidState) ? &client->state : nullptr;
}
