// The request server of ruvid (ruvid_server.h).
#include "ruvid_server.h"

#include <cstdlib>
#include <cstring>

#include "hal_env.h"
#include "hal_event_loop.h"
#include "hal_log.h"
#include "hal_log_limit.h"
#include "hal_socket.h"
#include "ruvi_device.h"
#include "ruvid_core.h"
#include "ruvip.h"
#include "zgcp2_server.h"

// A slot sits at the index zgcp2 gives the client, so its address stays fixed while the client is
// connected. That address serves as the client's context and as the exclude argument of
// ruvid_server_fire_components_changed.
struct ruvid_server_slot {
    zgcp2_server_client* client;  // NULL while the slot is free
    // A component that changes several times before its turn is still a single member of the set,
    // and is sent once with the content the model has at that moment.
    uint32_t pending;             // components still to be sent as events
};

// Owns the zgcp2 server, the two scratch models and the send timer. env, config and core are
// borrowed from the caller's side and have to outlive the server.
struct ruvid_server {
    hal_env* env;
    const ruvid_server_config* config;
    ruvid_core* core;
    // Requests are decoded here, never straight into the running model.
    ruvi_device* request_model;
    // The scratch device the message logger decodes into.
    ruvi_device* log_model;
    zgcp2_version_range versions;
    zgcp2_server* zgcp2;
    ruvid_server_slot slots[RUVID_SERVER_MAX_CLIENTS];
    // NULL means that no tick is scheduled; ruvid_server_schedule_send_timer relies on this to
    // decide whether to add one.
    hal_timer_event* send_timer;
};

namespace {

constexpr uint16_t kHeadVersion = ZGCP2_HEADER_VERSION_2;
constexpr int kLogIndent = 2;

hal_logger* server_log(const ruvid_server* server)
{
    return server->env->log;
}

// A dump of a message, its title first. The caller has let it through its
// statement's limit: a dump is as repeatable as the requests behind it.
void log_message(ruvid_server* server, const char* function, const char* title, const zgcp2_message* message)
{
    hal_log(server_log(server), HAL_LOGLEVEL_DEBUG, "%s: %s:\n", function, title);
    ruvip_log_message(server_log(server), HAL_LOGLEVEL_DEBUG, message, kLogIndent, server->log_model);
}

// NULL when the index lies outside the table, which callers treat as a client that cannot be
// served.
ruvid_server_slot* slot_of(ruvid_server* server, const zgcp2_server_client* client)
{
    uint32_t index = zgcp2_server_client_get_index(client);
    return index < RUVID_SERVER_MAX_CLIENTS ? &server->slots[index] : nullptr;
}

void ruvid_server_handle_send_timer(uint32_t cause, hal_timer_event* timer);

// One timer serves all clients, so this may be called again for each change; a call while a tick
// is already scheduled does nothing.
void ruvid_server_schedule_send_timer(ruvid_server* server)
{
    if (server->send_timer != nullptr)
        return;
    hal_error result = hal_event_loop_timer_add_single(server->env->events, ruvid_server_handle_send_timer, nullptr,
                                                       &RUVID_SERVER_SEND_INTERVAL, server, &server->send_timer);
    if (result != HAL_ERROR_SUCCESS) {
        char message[HAL_ERROR_MESSAGE_SIZE];
        HAL_LOG_LIMITED(server_log(server), HAL_LOGLEVEL_ERROR, "%s: Error scheduling send timer: %s\n", __func__,
                        hal_error_message(result, message));
        // With the pointer cleared, the next call tries again. The pending sets are untouched, so
        // nothing waiting is lost by the failure.
        server->send_timer = nullptr;
    }
}

// With components 1 and 3 in the set the result is 1. An empty set runs to the end and gives
// RUVI_NUM_COMPONENTS, which is no valid type, so the send timer checks for pending components
// first.
ruvi_component_type_t lowest_component(uint32_t components)
{
    ruvi_component_type_t type = 0;
    while (type < RUVI_NUM_COMPONENTS && (components & ruvi_component_set_bit(type)) == 0)
        ++type;
    return type;
}

// Sends the slot's lowest pending component as an event; function names the
// caller in the log.
void send_pending_component(ruvid_server* server, ruvid_server_slot* slot, const char* function)
{
    ruvi_component_type_t type = lowest_component(slot->pending);
    zgcp2_message* event = zgcp2_server_get_event_buffer(server->zgcp2);
    // Chosen per client, because clients connected at the same time may speak different versions.
    uint16_t version = zgcp2_select_response_version(&server->versions, zgcp2_server_client_get_version(slot->client));
    hal_error result = zgcp2_message_init_event(event, version, ruvip_component_to_opcode(type));
    if (result == HAL_ERROR_SUCCESS)
        result = ruvid_server_write_component(server, type, event);
    if (result == HAL_ERROR_SUCCESS) {
        if (HAL_LOG_LIMIT_ADMITS(server_log(server), HAL_LOGLEVEL_DEBUG,
                                 "ruvid_server_handle_send_timer: Prepared an event"))
            log_message(server, function, "Prepared an event", event);
        zgcp2_server_client_send_event(slot->client, event);
    } else {
        char message[HAL_ERROR_MESSAGE_SIZE];
        HAL_LOG_LIMITED(server_log(server), HAL_LOGLEVEL_ERROR, "%s: error preparing the %s event: %s\n", function,
                        ruvi_component_type_to_string(type), hal_error_message(result, message));
    }
    // Cleared after a failure too. The lowest component is picked first, so one that cannot be
    // written would otherwise come up on every tick and hold back those above it.
    slot->pending &= ~ruvi_component_set_bit(type);
}

// One tick sends at most one event to each client: a client with components 0, 1 and 2 pending is
// served over three ticks, in that order.
void ruvid_server_handle_send_timer(uint32_t cause, hal_timer_event* timer)
{
    ruvid_server* server = static_cast<ruvid_server*>(hal_timer_event_user(timer));
    // A single timer is spent once it has fired. The pointer has to be cleared before the
    // rescheduling below, which would otherwise take the old timer for a scheduled one and return
    // early.
    server->send_timer = nullptr;
    // Any cause but RUN means that this is not a regular tick, so nothing is sent and no new timer
    // is added.
    if (cause != HAL_EVENT_LOOP_CAUSE_RUN)
        return;
    bool more = false;
    for (ruvid_server_slot& slot : server->slots) {
        if (slot.client == nullptr || slot.pending == 0)
            continue;
        send_pending_component(server, &slot, __func__);
        more = more || slot.pending != 0;
    }
    // Rescheduled only while some client still has components left, so an idle server keeps no
    // timer running.
    if (more)
        ruvid_server_schedule_send_timer(server);
}

// The steps that can fail come before the slot is filled in, so a refused client leaves the table
// as it was. The model itself is not sent from here but left to the send timer.
void ruvid_server_handle_client_connecting(ruvid_server* server, zgcp2_server_client* client,
                                           const zgcp2_message* request, zgcp2_message* response)
{
    ruvid_server_slot* slot = slot_of(server, client);
    uint16_t version = zgcp2_select_response_version(&server->versions, zgcp2_message_get_version(request));
    hal_error result = slot != nullptr ? HAL_ERROR_SUCCESS : HAL_ERROR_NOBUFS;
    if (result == HAL_ERROR_SUCCESS)
        result = ruvip_write_connect_response(response, request, version, ruvid_core_get_limits(server->core));
    if (result == HAL_ERROR_SUCCESS) {
        slot->client = client;
        // A new client learns the whole model, component by component.
        slot->pending = RUVI_COMPONENT_SET_ALL;
        zgcp2_server_client_set_context(client, slot);
        ruvid_server_schedule_send_timer(server);
    } else {
        char message[HAL_ERROR_MESSAGE_SIZE];
        HAL_LOG_LIMITED(server_log(server), HAL_LOGLEVEL_ERROR, "%s: error answering a connect: %s\n", __func__,
                        hal_error_message(result, message));
        // A refused Connect frees the zgcp2 slot, so none is kept here either.
        zgcp2_message_init_response(response, request, version);
        // Set after the response has been started afresh, so that the refusal does not go out with
        // what a failed ruvip_write_connect_response left behind.
        zgcp2_message_set_status(response, RUVIP_STATUS_SYSTEM);
    }
}

// Serves an orderly disconnect and a keep-alive timeout alike. Emptying the slot is enough to stop
// events to the client, since a tick passes over slots without one; a timer already scheduled may
// then find nothing to do.
void ruvid_server_handle_client_disconnecting(ruvid_server* server, zgcp2_server_client* client)
{
    ruvid_server_slot* slot = slot_of(server, client);
    if (slot != nullptr) {
        slot->client = nullptr;
        slot->pending = 0;
    }
    zgcp2_server_client_set_context(client, nullptr);
}

// RESET, COPY and MOVE rewrite the daemon's configuration and YIELD moves the
// CARP master role: a remote client may ask only while remote access is on,
// as for switching remote access itself.
bool may_administer(ruvid_server* server, const ruvid_server_slot* slot)
{
    // Read from the running model at each request, so a change of the setting counts from the next
    // request on.
    const ruvi_base* base = ruvi_device_get_base(ruvid_core_get_model(server->core));
    return ruvid_server_client_is_local(slot) || ruvi_base_is_remote_access_enabled(base) != 0;
}

// Both requests carry a source and a destination name. Every opcode other than COPY is run as a
// move, so the caller must let only COPY and MOVE through. If the names cannot be read, neither
// operation runs.
hal_error run_server_config_request(ruvid_server* server, uint16_t opcode, const zgcp2_message* request)
{
    char source[RUVID_SERVER_NAME_SIZE];
    char destination[RUVID_SERVER_NAME_SIZE];
    uint32_t source_size = sizeof(source);
    uint32_t destination_size = sizeof(destination);
    hal_error result = ruvip_read_server_config(request, source, &source_size, destination, &destination_size);
    if (result == HAL_ERROR_SUCCESS)
        result = opcode == RUVIP_OPCODE_COPY_SERVER_CONFIG ? ruvid_core_copy_config(server->core, source, destination)
                                                           : ruvid_core_move_config(server->core, source, destination);
    return result;
}

// Permission is checked before the request's body is read. Whatever the outcome, the error is
// turned into a status, so a refused or failed request is answered as well.
void handle_admin_request(ruvid_server* server, const ruvid_server_slot* slot, const zgcp2_message* request,
                          zgcp2_message* response, const char* function)
{
    uint16_t opcode = zgcp2_message_get_opcode(request);
    hal_error result = HAL_ERROR_SUCCESS;
    if (!may_administer(server, slot)) {
        HAL_LOG_LIMITED(server_log(server), HAL_LOGLEVEL_WARNING, "%s: refusing %s from a remote client\n", function,
                        ruvip_opcode_to_string(opcode));
        result = HAL_ERROR_POLICY;
    } else if (opcode == RUVIP_OPCODE_YIELD) {
        result = ruvid_core_yield(server->core);
    } else if (opcode == RUVIP_OPCODE_RESET) {
        result = ruvid_core_reset(server->core);
    } else {
        // Only COPY and MOVE arrive here, because ruvid_server_handle_client_request admits just
        // four opcodes to this function.
        result = run_server_config_request(server, opcode, request);
    }
    ruvip_status_t status = ruvip_status_from_error(result);
    zgcp2_message_set_status(response, status);
    HAL_LOG_LIMITED(server_log(server), HAL_LOGLEVEL_DEBUG, "%s: finished, status=0x%04x (%s)\n", function, status,
                    ruvip_status_to_string(status));
}

// Decodes the request into request_model, hands the result to the core and answers with the
// component as the core's model then holds it. The component is written even when the core
// returned an error, so the client sees the state in force beside the error status. type must be
// below RUVI_NUM_COMPONENTS.
void handle_component_request(ruvid_server* server, ruvid_server_slot* slot, ruvi_component_type_t type,
                              const zgcp2_message* request, zgcp2_message* response, const char* function)
{
    hal_logger* log = server_log(server);
    const ruvi_limits* limits = ruvi_device_get_limits(server->request_model);
    ruvi_component_data data;
    ruvi_component_data_init_device(&data, type, server->request_model);
    // The decoder clears the record itself before it reads the body.
    hal_error result = ruvip_read_component_data(request, limits, &data);
    if (result != HAL_ERROR_SUCCESS) {
        char message[HAL_ERROR_MESSAGE_SIZE];
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s: finished(error reading component: %s)\n", function,
                        hal_error_message(result, message));
        // The core has not been asked yet, so the running model is unchanged, and a pending event
        // for this component stays due.
        zgcp2_message_set_status(response, RUVIP_STATUS_INVALIDDATA);
        return;
    }
    // The dump decodes into log_model. It must not use request_model, to which data still refers
    // and which the core is about to read from.
    if (HAL_LOG_LIMIT_ADMITS(log, HAL_LOGLEVEL_DEBUG, "ruvid_server_handle_client_request: Received a request"))
        log_message(server, function, "Received a request", request);
    result = ruvid_core_set_component_config(server->core, &data, slot);
    hal_error written = ruvid_server_write_component(server, type, response);
    // The version is an argument of the init call and so is read from the response before that
    // call resets it; the answer keeps the version it already had.
    if (written != HAL_ERROR_SUCCESS) {
        // A cut body must not go out: answer with the status alone.
        zgcp2_message_init_response(response, request, zgcp2_message_get_version(response));
        // An error from the core takes precedence; the write error is reported only when the
        // change itself went through.
        if (result == HAL_ERROR_SUCCESS)
            result = written;
    }
    zgcp2_message_set_status(response, ruvip_status_from_error(result));
    // The response already carries the current state of the component.
    slot->pending &= ~ruvi_component_set_bit(type);
    if (HAL_LOG_LIMIT_ADMITS(log, HAL_LOGLEVEL_DEBUG, "ruvid_server_handle_client_request: Prepared a response"))
        log_message(server, function, "Prepared a response", response);
}

// Sorts a request by its opcode: keep-alive, administrative, unknown or component. The range check
// on type comes before the component branch, which uses it to select a component.
void ruvid_server_handle_client_request(ruvid_server* server, zgcp2_server_client* client, const zgcp2_message* request,
                                        zgcp2_message* response)
{
    hal_logger* log = server_log(server);
    uint16_t opcode = zgcp2_message_get_opcode(request);
    ruvid_server_slot* slot = slot_of(server, client);
    if (opcode == RUVIP_OPCODE_NULL) {
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_VERBOSE, "%s: got keepalive (opcode==0x%04x)\n", __func__, opcode);
        // A keep-alive needs neither slot nor response, so it returns before either is checked and
        // leaves the response as it was handed in.
        return;
    }
    HAL_LOG_LIMITED(log, HAL_LOGLEVEL_DEBUG, "%s: starting, opcode=0x%04x (%s)\n", __func__, opcode,
                    ruvip_opcode_to_string(opcode));
    if (slot == nullptr || response == nullptr)
        return;
    ruvi_component_type_t type = ruvip_component_from_opcode(opcode);
    // Tested before the component range, so these opcodes are handled whatever
    // ruvip_component_from_opcode makes of them.
    if (opcode == RUVIP_OPCODE_YIELD || opcode == RUVIP_OPCODE_RESET || opcode == RUVIP_OPCODE_COPY_SERVER_CONFIG ||
        opcode == RUVIP_OPCODE_MOVE_SERVER_CONFIG) {
        handle_admin_request(server, slot, request, response, __func__);
    } else if (type >= RUVI_NUM_COMPONENTS) {
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_INFO, "%s: finished(unknown opcode 0x%04x)\n", __func__, opcode);
        zgcp2_message_set_status(response, ZGCP2_SC_UNRECOGNISED_OPCODE);
    } else {
        handle_component_request(server, slot, type, request, response, __func__);
    }
}

// The single callback for the four event types registered in ruvid_server_new. The context it
// reads is the server, which is set there before the callbacks are.
void ruvid_server_handle_event(zgcp2_server* zgcp2, zgcp2_server_event_info* info)
{
    ruvid_server* server = static_cast<ruvid_server*>(zgcp2_server_get_context(zgcp2));
    switch (info->type) {
        case ZGCP2_SERVER_EVENT_CLIENT_CONNECTING:
            ruvid_server_handle_client_connecting(server, info->client, info->request, info->response);
            break;
        case ZGCP2_SERVER_EVENT_CLIENT_DISCONNECTING:
        // A client that fell silent is treated like one that left, so its slot becomes free for
        // another.
        case ZGCP2_SERVER_EVENT_CLIENT_KEEPALIVE_TIMEOUT:
            ruvid_server_handle_client_disconnecting(server, info->client);
            break;
        case ZGCP2_SERVER_EVENT_CLIENT_REQUEST:
            ruvid_server_handle_client_request(server, info->client, info->request, info->response);
            break;
        default:
            HAL_LOG_LIMITED(server_log(server), HAL_LOGLEVEL_NOTICE, "%s: Ignoring unexpected event type %u(%s)\n",
                            __func__, info->type, zgcp2_server_event_type_to_string(info->type));
            break;
    }
}

}  // namespace

hal_error ruvid_server_config_init_defaults(ruvid_server_config* config)
{
    if (config == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    memset(config, 0, sizeof(*config));
    return hal_sockaddr_init_inet(&config->server_address, 0, RUVID_SERVER_DEFAULT_PORT);
}

// ---- Lifecycle ----

hal_error ruvid_server_new(ruvid_core* core, ruvid_server** out)
{
    // A core without limits is refused because both scratch models are created from them.
    if (core == nullptr || out == nullptr || ruvid_core_get_limits(core) == nullptr ||
        ruvid_core_get_config(core)->server == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    // The zeroed record already means free slots, empty pending sets and no timer.
    ruvid_server* server = static_cast<ruvid_server*>(calloc(1, sizeof(ruvid_server)));
    if (server == nullptr) {
        result = HAL_ERROR_NOMEMORY;
    } else {
        server->env = ruvid_core_get_env(core);
        // Only the pointer is kept, so ruvid_server_initialise binds to the address the
        // configuration holds when it is called, not when the server was created.
        server->config = ruvid_core_get_config(core)->server;
        server->core = core;
        server->zgcp2 = zgcp2_server_new(server->env, kHeadVersion, RUVID_SERVER_MAX_CLIENTS);
        if (server->zgcp2 == nullptr)
            result = HAL_ERROR_NOMEMORY;
    }
    if (result == HAL_ERROR_SUCCESS)
        result = ruvi_device_new(nullptr, ruvid_core_get_limits(core), &server->request_model);
    if (result == HAL_ERROR_SUCCESS)
        result = ruvi_device_new(nullptr, ruvid_core_get_limits(core), &server->log_model);
    if (result == HAL_ERROR_SUCCESS) {
        // From here on nothing can fail, so out is written only for a complete server. No socket
        // exists yet; serving starts with ruvid_server_initialise.
        zgcp2_server_set_context(server->zgcp2, server);
        zgcp2_server_set_event_cb(server->zgcp2, ZGCP2_SERVER_EVENT_CLIENT_CONNECTING, ruvid_server_handle_event);
        zgcp2_server_set_event_cb(server->zgcp2, ZGCP2_SERVER_EVENT_CLIENT_DISCONNECTING, ruvid_server_handle_event);
        zgcp2_server_set_event_cb(server->zgcp2, ZGCP2_SERVER_EVENT_CLIENT_REQUEST, ruvid_server_handle_event);
        zgcp2_server_set_event_cb(server->zgcp2, ZGCP2_SERVER_EVENT_CLIENT_KEEPALIVE_TIMEOUT,
                                  ruvid_server_handle_event);
        *out = server;
    } else {
        // Frees whatever was created before the failure; when the record itself could not be
        // allocated this is a call with NULL and does nothing.
        ruvid_server_delete(server);
    }
    return result;
}

hal_error ruvid_server_initialise(ruvid_server* server)
{
    if (server == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // An open socket is the mark of a serving server. Binding again would replace it and leave the
    // first one without an owner.
    if (zgcp2_server_get_socket(server->zgcp2) >= 0)
        return HAL_ERROR_INVALIDSTATE;
    server->versions.min = RUVID_SERVER_MIN_VERSION;
    server->versions.max = RUVID_SERVER_MAX_VERSION;
    hal_socket socket = HAL_SOCKET_NONE;
    hal_error result = hal_socket_bind_datagram(&socket, &server->config->server_address);
    // Non-blocking, so that a read with no datagram waiting returns at once and does not hold up
    // the event loop.
    if (result == HAL_ERROR_SUCCESS)
        result = hal_socket_set_blocking(socket, 0);
    if (result == HAL_ERROR_SUCCESS)
        result = zgcp2_server_init(server->zgcp2, &server->versions, socket, &RUVIP_DEFAULT_KEEPALIVE_TIMEOUT);
    if (result != HAL_ERROR_SUCCESS) {
        char message[HAL_ERROR_MESSAGE_SIZE];
        char address[64];
        HAL_LOG_LIMITED(server_log(server), HAL_LOGLEVEL_ERROR, "%s: error serving on %s: %s\n", __func__,
                        hal_sockaddr_to_string(&server->config->server_address, address, sizeof(address)),
                        hal_error_message(result, message));
        // Still NONE when the bind failed before a socket was made; otherwise it is closed here,
        // as the caller never gets to see it.
        if (socket != HAL_SOCKET_NONE)
            hal_socket_close(&socket);
    }
    return result;
}

hal_error ruvid_server_terminate(ruvid_server* server)
{
    if (server == nullptr)
        return HAL_ERROR_SUCCESS;
    // The timer's user pointer is this server. It has to go before ruvid_server_delete frees the
    // record, or a later tick would reach freed memory.
    if (server->send_timer != nullptr)
        hal_timer_event_remove(server->send_timer);
    // Lets a server that is initialised again schedule its ticks, and a repeated terminate skip
    // the removal.
    server->send_timer = nullptr;
    // The zgcp2 server only forgets its socket; closing it is ours.
    hal_socket socket = zgcp2_server_get_socket(server->zgcp2);
    // The socket was fetched above because it can no longer be asked for after this call.
    zgcp2_server_terminate(server->zgcp2);
    if (socket != HAL_SOCKET_NONE)
        hal_socket_close(&socket);
    return HAL_ERROR_SUCCESS;
}

// Terminating comes first, while the zgcp2 server that knows the socket still exists; the record
// goes last because the other steps read from it.
void ruvid_server_delete(ruvid_server* server)
{
    if (server == nullptr)
        return;
    ruvid_server_terminate(server);
    zgcp2_server_delete(server->zgcp2);
    ruvi_device_delete(server->log_model);
    ruvi_device_delete(server->request_model);
    free(server);
}

// Asks the socket rather than the configuration, as a configured port of 0 says nothing about the
// port in use.
hal_error ruvid_server_get_address(const ruvid_server* server, hal_sockaddr* out)
{
    if (server == nullptr || out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    int socket = zgcp2_server_get_socket(server->zgcp2);
    return socket >= 0 ? hal_socket_get_name(socket, out) : HAL_ERROR_INVALIDSTATE;
}

// ---- Operations of the core ----

hal_error ruvid_server_update_instance_id(ruvid_server* server)
{
    if (server == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Takes the id the running model has now. A later change in the model does not reach the
    // server by itself and needs another call.
    zerva_instance_id id = ruvi_base_get_instance_id(ruvi_device_get_base(ruvid_core_get_model(server->core)));
    return zgcp2_server_set_instance_id(server->zgcp2, &id);
}

hal_error ruvid_server_set_remote_access_enabled(ruvid_server* server, uint32_t on)
{
    if (server == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    return zgcp2_server_set_remote_access_enabled(server->zgcp2, on);
}

// A missing slot or one without a client counts as not local, so may_administer then depends on
// the remote access setting alone.
bool ruvid_server_client_is_local(const ruvid_server_slot* slot)
{
    return slot != nullptr && slot->client != nullptr &&
           hal_sockaddr_is_loopback(zgcp2_server_client_get_address(slot->client));
}

// Only marks and schedules; the content is read from the model when the tick sends it. Marks add
// up: a client waiting for components 0 and 2 that is given 1 and 2 then waits for 0, 1 and 2.
hal_error ruvid_server_fire_components_changed(ruvid_server* server, uint32_t components,
                                               const ruvid_server_slot* exclude)
{
    if (server == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Drops bits that stand for no component. lowest_component could not find them, and they would
    // keep the timer going.
    components &= RUVI_COMPONENT_SET_ALL;
    bool gained = false;
    for (ruvid_server_slot& slot : server->slots) {
        if (slot.client == nullptr || &slot == exclude)
            continue;
        // Scheduling again also recovers pending components whose earlier
        // scheduling failed.
        gained = gained || components != 0;
        slot.pending |= components;
    }
    // An empty set, or no client besides exclude, schedules nothing.
    if (gained)
        ruvid_server_schedule_send_timer(server);
    return HAL_ERROR_SUCCESS;
}

// Shared by events and responses, so both show the running model at the time of the call and never
// the decoded request. message must have been initialised before, as the component is appended to
// it.
hal_error ruvid_server_write_component(ruvid_server* server, ruvi_component_type_t type, zgcp2_message* message)
{
    if (server == nullptr || message == nullptr || type >= RUVI_NUM_COMPONENTS)
        return HAL_ERROR_INVALIDPARAMETER;
    ruvi_component_data data;
    hal_error result = ruvi_component_data_init_device(&data, type, ruvid_core_get_model(server->core));
    if (result == HAL_ERROR_SUCCESS) {
        // Marks every part of the component as present, so that the receiver gets it whole and not
        // just the parts that changed.
        data.masks = RUVI_COMPONENT_INFOS[type].all;
        result = ruvip_write_component_data(message, &data);
    }
    return result;
}

// ---- Inspection ----

uint32_t ruvid_server_num_clients(const ruvid_server* server)
{
    uint32_t count = 0;
    if (server != nullptr)
        for (const ruvid_server_slot& slot : server->slots)
            count += slot.client != nullptr ? 1 : 0;
    return count;
}

// A slot's set is reported only while a client holds it, so 0 can mean either that nothing is
// waiting or that nobody is connected there.
uint32_t ruvid_server_pending_components(const ruvid_server* server, uint32_t index)
{
    return server != nullptr && index < RUVID_SERVER_MAX_CLIENTS && server->slots[index].client != nullptr
               ? server->slots[index].pending
               : 0;
}
