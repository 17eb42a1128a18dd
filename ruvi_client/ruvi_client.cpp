/*
 * Mirrors the components of a remote ruvi device over a zgcp2_client2 datagram connection and
 * sends requests to it. Incoming traffic arrives in ruvi_client_handle_event, which gathers a
 * state change, a response and a message into one ruvi_client_event and passes that to the user's
 * callback. Component bodies are decoded into temp_model, compared with model and copied there
 * when they differ. Requests go out through ruvi_client_send_request, which marks an entry of the
 * requests table as busy until a response, a cancel or a disconnect frees it. Stale bits show
 * which mirrored components still wait for word from the daemon.
 */
#include "ruvi_client.h"

#include <new>

#include "hal_log.h"
#include "hal_sockaddr.h"
#include "hal_socket.h"
#include "ruvi_client_internal.h"
#include "ruvip.h"
#include "zgcp2_client2.h"

// Handle given to the caller of a request. RUVI_CLIENT_REQUEST_CODE_NONE marks the entry as free.
// The handle names the entry and not one particular request, so an old handle denotes the new
// request once the entry is used again.
struct ruvi_client_request {
    zgcp2_client2_request* request;
    uint32_t request_code;
};

// Built on the stack of ruvi_client_handle_event, so a callback must not keep the pointer after it
// returns.
struct ruvi_client_event {
    uint32_t flags;
    // Component bits as given by ruvi_component_set_bit, one for each component whose mirrored
    // value was replaced.
    uint32_t components_changed;
    uint32_t stale_flags_changed;
    // Null unless the event completes a request.
    ruvi_client_request* request;
    uint16_t response_status;
};

struct ruvi_client {
    // Borrowed, and read for every log line, so it must outlive the client.
    hal_env* env;
    // A private copy. max_requests is the length of the requests table and must not change after
    // construction.
    ruvi_client_config config;
    zgcp2_client2* client;
    void* context;
    ruvi_client_event_fn event_cb;
    // Entry i is bound to request slot i of the zgcp2_client2 for life.
    ruvi_client_request* requests;
    // The mirror, and the device that incoming components are decoded into
    // before they are compared with it; both exist only while connected.
    ruvi_device* model;
    ruvi_device* temp_model;
    // One bit per component. A bit is set for all components on connecting and for one after it
    // has been sent; it is cleared when that component arrives and decodes.
    uint32_t stale_flags;
    // Scratch space for hal_error_message; each logged error overwrites the one before.
    char error_text[HAL_ERROR_MESSAGE_SIZE];
};

namespace {

// Writes the body of a request whose header is already initialised. The context is whatever the
// particular writer casts it to.
typedef hal_error (*body_writer_fn)(zgcp2_message* message, const void* context);

// Borrowed strings that need to live only for the duration of the send call. A null destination is
// how a deletion is expressed.
struct server_config_names {
    const char* source;
    const char* destination;
};

hal_logger* client_log(const ruvi_client* client)
{
    return client->env->log;
}

// Without a logger nothing is admitted, and the threshold is not asked for.
bool log_admits(const ruvi_client* client, hal_loglevel level)
{
    return client_log(client) != nullptr && hal_log_overall_threshold(client_log(client)) >= level;
}

// A message dump decodes component bodies, so it is made only when it will
// be written.
void log_message(ruvi_client* client, const zgcp2_message* message)
{
    // temp_model is lent to the dump for decoding. ruvi_client_take_component clears the component
    // there before its own decoding, so it does not depend on what a dump leaves behind.
    if (log_admits(client, HAL_LOGLEVEL_DEBUG))
        ruvip_log_message(client_log(client), HAL_LOGLEVEL_DEBUG, message, 2, client->temp_model);
}

bool is_connected(const ruvi_client* client)
{
    return zgcp2_client2_get_state(client->client) == ZERVA_CLIENT_STATE_CONNECTED;
}

// Both pointers are reset because other functions take a null model to mean that there is no
// mirror, and because this runs again on each loss, reconnection and disconnect.
void delete_models(ruvi_client* client)
{
    ruvi_device_delete(client->model);
    client->model = nullptr;
    ruvi_device_delete(client->temp_model);
    client->temp_model = nullptr;
}

// Handles are entries of the client's own table; anything else is refused.
bool owns_entry(const ruvi_client* client, const ruvi_client_request* request)
{
    // Compares addresses without reading through request, so a pointer that never belonged to this
    // client can be tested.
    bool found = false;
    for (uint32_t i = 0; !found && i < client->config.max_requests; ++i)
        found = &client->requests[i] == request;
    return found;
}

hal_error ruvi_client_handle_init_connect_request(zgcp2_client2* client, zgcp2_message* message)
{
    (void)client;
    (void)message;
    // The connect request needs no additional content, so the message is left as it was received
    // here.
    return HAL_ERROR_SUCCESS;
}

// --- Incoming data ------------------------------------------------------------------------

// Decodes the component into the scratch device, takes it into the mirror
// when it differs and clears its stale bit; false when the body does not decode.
bool ruvi_client_take_component(ruvi_client* client, ruvi_component_type_t type, const zgcp2_message* message,
                                ruvi_client_event* event)
{
    hal_logger* log = client_log(client);
    // Both devices were created with the same limits, so those of the mirror also hold for the
    // scratch device.
    const ruvi_limits* limits = ruvi_device_get_limits(client->model);
    ruvi_component_data data;
    // Binds data to the component inside temp_model, so that decoding writes straight into the
    // scratch device.
    ruvi_component_data_init_device(&data, type, client->temp_model);
    // Clearing first keeps values of an earlier message from showing up as part of this one.
    ruvi_component_data_clear(&data, limits);
    const hal_error result = ruvip_read_component_data(message, limits, &data);
    if (result != HAL_ERROR_SUCCESS) {
        // On a decoding error neither the mirror nor the stale bit has been touched; the component
        // keeps its last good value. The caller's name is spelled out so that the log reads as one
        // trace.
        hal_log(log, HAL_LOGLEVEL_DEBUG, "%s: finished: error reading message: %s\n", "ruvi_client_process_message",
                hal_error_message(result, client->error_text));
    } else {
        const ruvi_component_ptr* received = ruvi_device_get_component_slot(client->temp_model, type);
        const ruvi_component_ptr* mirrored = ruvi_device_get_component_slot(client->model, type);
        const uint32_t bit = ruvi_component_set_bit(type);
        // Copying only on a difference is what keeps a repeated, identical message from being
        // reported as a change.
        if (!ruvi_component_ptr_equals(type, received, mirrored)) {
            ruvi_component_ptr_copy(type, mirrored, received, limits);
            event->flags |= RUVI_CLIENT_EVENT_COMPONENTS_CHANGED;
            event->components_changed |= bit;
            hal_log(log, HAL_LOGLEVEL_DEBUG, "%s: component has changed:\n", "ruvi_client_process_message");
            ruvi_log_component_ptr(log, HAL_LOGLEVEL_DEBUG, type, nullptr, mirrored, 2);
            hal_log(log, HAL_LOGLEVEL_DEBUG, "%s: finished: changes\n", "ruvi_client_process_message");
        } else {
            hal_log(log, HAL_LOGLEVEL_DEBUG, "%s: finished: no changes\n", "ruvi_client_process_message");
        }
        // The daemon has spoken for the component, changed or not.
        if (client->stale_flags & bit) {
            // With stale flags 0x6 and bit 0x2, 0x4 remains and 0x2 is noted in the event. A
            // component that was not stale raises no flag here.
            client->stale_flags &= ~bit;
            event->flags |= RUVI_CLIENT_EVENT_STALE_FLAGS_CHANGED;
            event->stale_flags_changed |= bit;
        }
    }
    return result == HAL_ERROR_SUCCESS;
}

void ruvi_client_process_message(ruvi_client* client, const zgcp2_message* message, ruvi_client_event* event)
{
    hal_logger* log = client_log(client);
    const uint16_t opcode = zgcp2_message_get_opcode(message);
    hal_log(log, HAL_LOGLEVEL_DEBUG, "%s: starting, opcode=%s\n", __func__, ruvip_opcode_to_string(opcode));
    const ruvi_component_type_t type = ruvip_component_from_opcode(opcode);
    // An opcode that carries no component maps to a value of at least RUVI_NUM_COMPONENTS. For the
    // others both devices must exist, since one is decoded into and the other compared against.
    if (type >= RUVI_NUM_COMPONENTS)
        hal_log(log, HAL_LOGLEVEL_DEBUG, "%s: finished: no component for opcode\n", __func__);
    else if (client->model != nullptr && client->temp_model != nullptr)
        ruvi_client_take_component(client, type, message, event);
}

void ruvi_client_handle_connected(ruvi_client* client, const zgcp2_message* message, ruvi_client_event* event)
{
    hal_logger* log = client_log(client);
    ruvi_limits limits{};
    // The response carries the limits that size both devices. Without a message there are no
    // limits, so that case is treated like an unreadable response.
    hal_error result = message != nullptr ? ruvip_read_connect_response(message, &limits) : HAL_ERROR_INVALIDPARAMETER;
    if (result != HAL_ERROR_SUCCESS) {
        hal_log(log, HAL_LOGLEVEL_DEBUG, "%s: finished (error reading connect response: %s)\n", __func__,
                hal_error_message(result, client->error_text));
    } else {
        // The devices of an earlier connection may have been built with other limits, so they are
        // replaced and not reused.
        delete_models(client);
        result = ruvi_device_new(nullptr, &limits, &client->model);
        if (result != HAL_ERROR_SUCCESS) {
            hal_log(log, HAL_LOGLEVEL_DEBUG, "%s: finished (error creating model: %s)\n", __func__,
                    hal_error_message(result, client->error_text));
        } else {
            // Reached only when the mirror exists. If this second creation fails, the cleanup
            // below removes the mirror as well, so there are either two devices or none.
            result = ruvi_device_new(nullptr, &limits, &client->temp_model);
            if (result != HAL_ERROR_SUCCESS)
                hal_log(log, HAL_LOGLEVEL_DEBUG, "%s: finished (error creating temp model: %s)\n", __func__,
                        hal_error_message(result, client->error_text));
        }
    }
    // A connection without a mirror is of no use, so the failure is passed down and the
    // zgcp2_client2 is put into the error state.
    if (result != HAL_ERROR_SUCCESS) {
        delete_models(client);
        zgcp2_client2_to_error_state(client->client, result);
    } else {
        // The flag is raised only when the set really changes; if all bits were set already there
        // is nothing to report.
        if (client->stale_flags != RUVI_COMPONENT_SET_ALL)
            event->flags |= RUVI_CLIENT_EVENT_STALE_FLAGS_CHANGED;
        // The new mirror holds no received data yet, so each component counts as stale until the
        // daemon reports it.
        client->stale_flags = RUVI_COMPONENT_SET_ALL;
        hal_log(log, HAL_LOGLEVEL_DEBUG, "%s: finished\n", __func__);
    }
}

void ruvi_client_handle_state_change(ruvi_client* client, const zgcp2_message* message, ruvi_client_event* event)
{
    hal_log(client_log(client), HAL_LOGLEVEL_DEBUG, "%s: starting\n", __func__);
    event->flags |= RUVI_CLIENT_EVENT_STATE_CHANGED;
    // Any state other than connected is treated as having no connection: the stale bits and both
    // devices go.
    if (is_connected(client)) {
        ruvi_client_handle_connected(client, message, event);
    } else {
        if (client->stale_flags != 0) {
            client->stale_flags = 0;
            event->flags |= RUVI_CLIENT_EVENT_STALE_FLAGS_CHANGED;
        }
        // Pointers go with the devices: delete and a reconnection must never
        // meet a device freed here.
        delete_models(client);
        hal_log(client_log(client), HAL_LOGLEVEL_DEBUG, "%s: finished\n", __func__);
    }
}

void ruvi_client_handle_response(ruvi_client* client, zgcp2_client2_request* slot, const zgcp2_message* message,
                                 ruvi_client_event* event)
{
    hal_log(client_log(client), HAL_LOGLEVEL_DEBUG, "%s: starting, response is\n", __func__);
    // Dumped before the entry is looked up, so a response is logged even if it matches no entry.
    log_message(client, message);
    event->flags |= RUVI_CLIENT_EVENT_REQUEST_COMPLETED;
    event->response_status = zgcp2_message_get_status(message);
    const uint32_t index = zgcp2_client2_request_get_index(slot);
    // The slot index is also the index into the requests table. An index outside the table leaves
    // event->request null.
    if (index < client->config.max_requests) {
        event->request = &client->requests[index];
        // Freed before the user's callback runs, so inside the callback the handle already reads
        // as inactive.
        event->request->request_code = RUVI_CLIENT_REQUEST_CODE_NONE;
    }
    // After a loss the answer still completes its request, but there is no
    // mirror to update.
    if (is_connected(client))
        ruvi_client_process_message(client, message, event);
}

void ruvi_client_handle_event_message(ruvi_client* client, const zgcp2_message* message, ruvi_client_event* event)
{
    hal_log(client_log(client), HAL_LOGLEVEL_DEBUG, "%s: starting, event is:\n", __func__);
    log_message(client, message);
    // Unlike a response, which must complete its request in any state, a message that arrives
    // without a connection has no effect beyond the log.
    if (is_connected(client))
        ruvi_client_process_message(client, message, event);
    else
        hal_log(client_log(client), HAL_LOGLEVEL_DEBUG, "%s: finished: invalid state)\n", __func__);
}

void ruvi_client_handle_event(zgcp2_client2* zclient, const zgcp2_client2_event* zevent)
{
    // ruvi_client_new stores the context before it registers this callback, so the client can be
    // found from the first event on.
    ruvi_client* client = static_cast<ruvi_client*>(zgcp2_client2_get_context(zclient));
    if (client == nullptr || zevent == nullptr)
        return;
    hal_log(client_log(client), HAL_LOGLEVEL_DEBUG, "%s: starting, event_flags=0x%08x\n", __func__,
            static_cast<unsigned>(zevent->flags));
    // Starts zeroed; the handlers below only add to it, so several things that happen together
    // reach the user as one event.
    ruvi_client_event event{};
    // The state change must come first: it creates the devices into which a response or message of
    // the same event is decoded.
    if (zevent->flags & ZGCP2_CLIENT2_EVENT_STATE_CHANGED)
        ruvi_client_handle_state_change(client, zevent->message, &event);
    if ((zevent->flags & ZGCP2_CLIENT2_EVENT_RESPONSE) && zevent->message != nullptr)
        ruvi_client_handle_response(client, zevent->request, zevent->message, &event);
    if ((zevent->flags & ZGCP2_CLIENT2_EVENT_MESSAGE) && zevent->message != nullptr)
        ruvi_client_handle_event_message(client, zevent->message, &event);
    // No callback is made when nothing changed, for example when a message repeats a value the
    // mirror already holds and that is not stale.
    if (event.flags != 0 && client->event_cb != nullptr)
        client->event_cb(client, &event);
    // The client is used once more after the callback, so a callback must not delete it.
    hal_log(client_log(client), HAL_LOGLEVEL_DEBUG, "%s: finished\n", __func__);
}

// --- Outgoing requests --------------------------------------------------------------------

hal_error write_no_body(zgcp2_message* message, const void* context)
{
    (void)message;
    (void)context;
    // Lets requests that consist of a header alone take the same path as those with a body.
    return HAL_ERROR_SUCCESS;
}

// Expects context to be the ruvi_component_data passed on by ruvi_client_send_component.
hal_error write_component_body(zgcp2_message* message, const void* context)
{
    return ruvip_write_component_data(message, static_cast<const ruvi_component_data*>(context));
}

hal_error write_server_config_body(zgcp2_message* message, const void* context)
{
    const server_config_names* names = static_cast<const server_config_names*>(context);
    return ruvip_write_server_config(message, names->source, names->destination);
}

hal_error ruvi_client_send_request(ruvi_client* client, uint16_t opcode, uint32_t request_code, body_writer_fn writer,
                                   const void* writer_context, ruvi_client_request** out)
{
    // Stays null when no slot can be allocated, which tells the error path at the end whether
    // there is anything to release.
    zgcp2_client2_request* slot = nullptr;
    hal_error result = zgcp2_client2_allocate_request(client->client, &slot);
    // The message is used only after the result of the allocation has been checked.
    zgcp2_message* message = zgcp2_client2_request_get_message(slot);
    if (result == HAL_ERROR_SUCCESS)
        result = zgcp2_message_init_request(message, client->config.version, opcode);
    if (result == HAL_ERROR_SUCCESS)
        result = writer(message, writer_context);
    if (result == HAL_ERROR_SUCCESS) {
        // The dump is made once the body is complete and before the send, so it shows the message
        // as it is handed over.
        hal_log(client_log(client), HAL_LOGLEVEL_DEBUG, "%s: Writing a request:\n", __func__);
        log_message(client, message);
        result = zgcp2_client2_request_send(slot);
    }
    if (result == HAL_ERROR_SUCCESS) {
        // Entry and slot share their index; ruvi_client_handle_response relies on this to find the
        // entry again.
        ruvi_client_request* entry = &client->requests[zgcp2_client2_request_get_index(slot)];
        // The entry becomes busy only after a successful send, so a failed request never shows as
        // active and leaves *out unwritten.
        entry->request_code = request_code;
        if (out != nullptr)
            *out = entry;
    } else if (slot != nullptr) {
        // A slot that was allocated but not sent must be given back here, since no response will
        // ever free it.
        zgcp2_client2_request_release(slot);
    }
    return result;
}

hal_error ruvi_client_connect(ruvi_client* client, const hal_sockaddr* server)
{
    // The initial value lets the cleanup below see whether a socket was opened at all.
    hal_socket socket = HAL_SOCKET_NONE;
    hal_error result = hal_socket_connect_datagram(&socket, server);
    if (result == HAL_ERROR_SUCCESS) {
        hal_log(client_log(client), HAL_LOGLEVEL_DEBUG, "%s: opened ruvi client socket %d\n", __func__, socket);
        // Non-blocking, so that a read with no datagram waiting returns at once instead of holding
        // up the caller.
        result = hal_socket_set_blocking(socket, 0);
    }
    if (result == HAL_ERROR_SUCCESS) {
        // Only the version and the keepalive timeout come from the configuration; the other times
        // are fixed defaults. Success does not yet mean connected: the devices are created when
        // the state change is reported.
        zgcp2_client2_connection_info info{};
        info.init_connect_request = ruvi_client_handle_init_connect_request;
        info.version = client->config.version;
        info.connect_timeout = RUVIP_DEFAULT_CONNECT_TIMEOUT;
        info.reconnect_interval = RUVIP_DEFAULT_RECONNECT_INTERVAL;
        info.keepalive_interval = RUVIP_DEFAULT_KEEPALIVE_INTERVAL;
        info.keepalive_timeout = client->config.keepalive_timeout;
        result = zgcp2_client2_initialise(client->client, nullptr, socket, nullptr, &info);
    }
    // If the zgcp2_client2 has already taken the socket, it is terminated first, so that it does
    // not go on using a descriptor that is closed here. On success the socket stays open and
    // ruvi_client_disconnect closes it.
    if (result != HAL_ERROR_SUCCESS && hal_socket_is_valid(socket)) {
        if (zgcp2_client2_get_socket(client->client) == socket)
            zgcp2_client2_terminate(client->client);
        hal_socket_close(&socket);
    }
    return result;
}

// A time of 0 seconds and 1 microsecond passes, 0 and 0 does not, and negative seconds fail
// whatever the microseconds are.
bool utime_is_positive(const hal_utime& time)
{
    return time.seconds > 0 || (time.seconds == 0 && time.microseconds > 0);
}

// Checks again what the setters enforce, because a configuration can also be filled in directly.
// The version is taken as given.
bool config_is_valid(const ruvi_client_config* config)
{
    return config->max_requests != 0 && config->server_port != 0 && utime_is_positive(config->keepalive_timeout);
}

}  // namespace

// --- Internal ---------------------------------------------------------------------------

hal_logger* ruvi_client_logger(const ruvi_client* client)
{
    return client != nullptr ? client_log(client) : nullptr;
}

hal_error ruvi_client_send_component(ruvi_client* client, const ruvi_component_data* data, ruvi_client_request** out)
{
    // The type is checked because it selects both the opcode and the stale bit.
    if (client == nullptr || data == nullptr || data->type >= RUVI_NUM_COMPONENTS)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = ruvi_client_send_request(client, ruvip_component_to_opcode(data->type),
                                                RUVI_CLIENT_REQUEST_CODE_COMPONENT, write_component_body, data, out);
    // Once a new value is on its way, the mirror may no longer match the daemon. The bit stays set
    // until the component comes back; a failed send leaves the flags alone.
    if (result == HAL_ERROR_SUCCESS)
        client->stale_flags |= ruvi_component_set_bit(data->type);
    return result;
}

// --- Config -------------------------------------------------------------------------------

hal_error ruvi_client_config_new(ruvi_client_config** out)
{
    if (out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // When memory runs out, *out is set to null as well as the error being returned.
    hal_error result = HAL_ERROR_SUCCESS;
    ruvi_client_config* config = new (std::nothrow) ruvi_client_config();
    if (config == nullptr)
        result = HAL_ERROR_NOMEMORY;
    else
        ruvi_client_config_init_defaults(config);
    *out = config;
    return result;
}

void ruvi_client_config_delete(ruvi_client_config* config)
{
    delete config;
}

hal_error ruvi_client_config_init_defaults(ruvi_client_config* config)
{
    if (config == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    config->version = RUVI_CLIENT_DEFAULT_VERSION;
    config->max_requests = RUVI_CLIENT_DEFAULT_MAX_REQUESTS;
    config->server_port = RUVI_CLIENT_DEFAULT_SERVER_PORT;
    config->keepalive_timeout = RUVIP_DEFAULT_KEEPALIVE_TIMEOUT;
    return HAL_ERROR_SUCCESS;
}

hal_error ruvi_client_config_set_max_requests(ruvi_client_config* config, uint32_t max_requests)
{
    // Zero is refused because the client allocates its request table with this size. A client
    // copies the configuration when it is created, so later changes do not reach it.
    if (config == nullptr || max_requests == 0)
        return HAL_ERROR_INVALIDPARAMETER;
    config->max_requests = max_requests;
    return HAL_ERROR_SUCCESS;
}

hal_error ruvi_client_config_set_server_port(ruvi_client_config* config, uint16_t port)
{
    if (config == nullptr || port == 0)
        return HAL_ERROR_INVALIDPARAMETER;
    config->server_port = port;
    return HAL_ERROR_SUCCESS;
}

hal_error ruvi_client_config_set_keepalive_timeout(ruvi_client_config* config, const hal_utime* timeout)
{
    // Applies the same rule as config_is_valid: a zero or negative timeout is refused and the old
    // value kept.
    if (config == nullptr || timeout == nullptr || !utime_is_positive(*timeout))
        return HAL_ERROR_INVALIDPARAMETER;
    config->keepalive_timeout = *timeout;
    return HAL_ERROR_SUCCESS;
}

// --- Events -------------------------------------------------------------------------------

uint32_t ruvi_client_event_get_flags(const ruvi_client_event* event)
{
    return event != nullptr ? event->flags : 0;
}

uint32_t ruvi_client_event_get_components_changed(const ruvi_client_event* event)
{
    return event != nullptr ? event->components_changed : 0;
}

uint32_t ruvi_client_event_get_stale_flags_changed(const ruvi_client_event* event)
{
    return event != nullptr ? event->stale_flags_changed : 0;
}

ruvi_client_request* ruvi_client_event_get_request_id(const ruvi_client_event* event)
{
    // Null for events that complete no request; otherwise the handle that the sending function
    // gave out.
    return event != nullptr ? event->request : nullptr;
}

uint16_t ruvi_client_event_get_response_status(const ruvi_client_event* event)
{
    // Also 0 when the event holds no response, so test for RUVI_CLIENT_EVENT_REQUEST_COMPLETED
    // before relying on it.
    return event != nullptr ? event->response_status : 0;
}

// --- Client -------------------------------------------------------------------------------

hal_error ruvi_client_new(hal_env* env, const ruvi_client_config* config, ruvi_client** out)
{
    // Refused arguments leave *out untouched; a failure further down sets it to null.
    if (env == nullptr || out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (config != nullptr && !config_is_valid(config))
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    // The parentheses zero all members. The failure path needs this, because it hands a half-built
    // client to ruvi_client_delete.
    ruvi_client* client = new (std::nothrow) ruvi_client();
    if (client == nullptr)
        result = HAL_ERROR_NOMEMORY;
    if (result == HAL_ERROR_SUCCESS) {
        client->env = env;
        if (config != nullptr)
            client->config = *config;
        else
            ruvi_client_config_init_defaults(&client->config);
        // The table and the zgcp2_client2 get the same count, which is what allows a slot index to
        // be used as a table index.
        client->requests = new (std::nothrow) ruvi_client_request[client->config.max_requests]();
        client->client = zgcp2_client2_new(env, false, ZGCP2_HEADER_VERSION_2, client->config.max_requests);
        if (client->requests == nullptr || client->client == nullptr)
            result = HAL_ERROR_NOMEMORY;
    }
    if (result == HAL_ERROR_SUCCESS) {
        // The context goes in before the callback, because the callback finds its client through
        // it.
        zgcp2_client2_set_context(client->client, client);
        zgcp2_client2_set_event_cb(client->client, ruvi_client_handle_event);
        // The slots are bound once. Later code changes only the request_code of an entry, so a
        // cancel can always reach the slot.
        for (uint32_t i = 0; i < client->config.max_requests; ++i)
            client->requests[i].request = zgcp2_client2_request_at_index(client->client, i);
    } else if (client != nullptr) {
        ruvi_client_delete(client);
        client = nullptr;
    }
    *out = client;
    return result;
}

hal_error ruvi_client_connect_local(ruvi_client* client)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // A valid socket means that a connection is already open or being set up;
    // ruvi_client_disconnect has to come before another attempt.
    if (hal_socket_is_valid(zgcp2_client2_get_socket(client->client)))
        return HAL_ERROR_INVALIDSTATE;
    hal_sockaddr server;
    hal_error result = hal_sockaddr_init_loopback(&server, HAL_AF_INET, client->config.server_port);
    if (result == HAL_ERROR_SUCCESS)
        result = ruvi_client_connect(client, &server);
    return result;
}

hal_error ruvi_client_connect_remote(ruvi_client* client, uint32_t address)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Same rule as for a local connection: replacing the socket of a running connection would
    // leave the old one open.
    if (hal_socket_is_valid(zgcp2_client2_get_socket(client->client)))
        return HAL_ERROR_INVALIDSTATE;
    hal_sockaddr server;
    hal_error result = hal_sockaddr_init_inet(&server, address, client->config.server_port);
    if (result == HAL_ERROR_SUCCESS)
        result = ruvi_client_connect(client, &server);
    return result;
}

hal_error ruvi_client_disconnect(ruvi_client* client)
{
    if (client == nullptr)
        return HAL_ERROR_SUCCESS;
    if (client->client != nullptr) {
        // Read before the terminate call, because the zgcp2_client2 need not remember its socket
        // afterwards. Closing comes last, when nothing uses the descriptor any more.
        hal_socket socket = zgcp2_client2_get_socket(client->client);
        zgcp2_client2_terminate(client->client);
        if (hal_socket_is_valid(socket))
            hal_socket_close(&socket);
    }
    // Frees each busy entry, so all handles read as inactive afterwards. The null test covers a
    // client whose table could not be allocated.
    for (uint32_t i = 0; client->requests != nullptr && i < client->config.max_requests; ++i) {
        ruvi_client_request* entry = &client->requests[i];
        if (entry->request_code != RUVI_CLIENT_REQUEST_CODE_NONE) {
            zgcp2_client2_request_cancel(entry->request);
            entry->request_code = RUVI_CLIENT_REQUEST_CODE_NONE;
        }
    }
    // Done here as well as in the state-change handler, so that the outcome does not depend on a
    // state event being delivered. Device pointers obtained earlier from ruvi_client_get_model are
    // invalid from here on.
    delete_models(client);
    client->stale_flags = 0;
    return HAL_ERROR_SUCCESS;
}

void ruvi_client_delete(ruvi_client* client)
{
    if (client == nullptr)
        return;
    // Disconnecting also deletes the models.
    ruvi_client_disconnect(client);
    // Comes after the disconnect, which still uses the zgcp2_client2 and its slots. The table goes
    // after it because its entries refer to those slots.
    zgcp2_client2_delete(client->client);
    delete[] client->requests;
    delete client;
}

hal_error ruvi_client_get_sockets(ruvi_client* client, zerva_sockets* sockets)
{
    if (client == nullptr || sockets == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // The socket is offered for reading only; the client never asks to be woken for writing.
    return zerva_sockets_add_read(sockets, zgcp2_client2_get_socket(client->client));
}

// The set of ready sockets is not consulted, so this can also be called when only a timer is due.
hal_error ruvi_client_process(ruvi_client* client, zerva_sockets* sockets, timeval* next_action)
{
    (void)sockets;
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    return zgcp2_client2_process(client->client, next_action);
}

hal_error ruvi_client_get_next_action_time(ruvi_client* client, timeval* next_action)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    return zgcp2_client2_get_next_action_time(client->client, next_action);
}

uint16_t ruvi_client_get_connect_refusal(const ruvi_client* client)
{
    return client != nullptr ? zgcp2_client2_get_connect_refusal(client->client) : 0;
}

zerva_client_state_t ruvi_client_get_state(const ruvi_client* client)
{
    return client != nullptr ? zgcp2_client2_get_state(client->client) : ZERVA_CLIENT_STATE_NONE;
}

ruvi_device* ruvi_client_get_model(ruvi_client* client)
{
    // Null while not connected. The client keeps ownership and replaces the device on a
    // reconnection, so fetch the pointer again after a state change instead of storing it.
    return client != nullptr ? client->model : nullptr;
}

uint32_t ruvi_client_get_stale_flags(const ruvi_client* client)
{
    return client != nullptr ? client->stale_flags : 0;
}

void* ruvi_client_get_context(const ruvi_client* client)
{
    return client != nullptr ? client->context : nullptr;
}

hal_error ruvi_client_set_context(ruvi_client* client, void* context)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Kept for the caller only; the client neither reads nor frees it.
    client->context = context;
    return HAL_ERROR_SUCCESS;
}

hal_error ruvi_client_set_event_cb(ruvi_client* client, ruvi_client_event_fn fn)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // A null function turns notification off; the mirror and the stale flags are still maintained.
    client->event_cb = fn;
    return HAL_ERROR_SUCCESS;
}

// --- Requests -----------------------------------------------------------------------------

hal_error ruvi_client_reset(ruvi_client* client, ruvi_client_request** out)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Success means that the request was sent. The daemon's answer follows as a completed request
    // whose status is in the event.
    return ruvi_client_send_request(client, RUVIP_OPCODE_RESET, RUVI_CLIENT_REQUEST_CODE_ACTION, write_no_body,
                                    nullptr, out);
}

hal_error ruvi_client_yield(ruvi_client* client, ruvi_client_request** out)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    return ruvi_client_send_request(client, RUVIP_OPCODE_YIELD, RUVI_CLIENT_REQUEST_CODE_ACTION, write_no_body,
                                    nullptr, out);
}

hal_error ruvi_client_copy_server_config(ruvi_client* client, const char* source, const char* destination,
                                         ruvi_client_request** out)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // May live on the stack, because the body is written before ruvi_client_send_request returns.
    const server_config_names names{source, destination};
    return ruvi_client_send_request(client, RUVIP_OPCODE_COPY_SERVER_CONFIG, RUVI_CLIENT_REQUEST_CODE_SERVER_CONFIG,
                                    write_server_config_body, &names, out);
}

hal_error ruvi_client_delete_server_config(ruvi_client* client, const char* name, ruvi_client_request** out)
{
    // An empty name is refused here, before a request slot is taken.
    if (client == nullptr || name == nullptr || name[0] == '\0')
        return HAL_ERROR_INVALIDPARAMETER;
    // Deletion is sent as a move without a destination and shares its body writer with the copy
    // request.
    const server_config_names names{name, nullptr};
    return ruvi_client_send_request(client, RUVIP_OPCODE_MOVE_SERVER_CONFIG, RUVI_CLIENT_REQUEST_CODE_SERVER_CONFIG,
                                    write_server_config_body, &names, out);
}

bool ruvi_client_request_is_active(const ruvi_client* client, const ruvi_client_request* request)
{
    if (client == nullptr || request == nullptr)
        return false;
    // Ownership is tested first, so that request_code is read only from an entry of this client's
    // own table.
    return owns_entry(client, request) && request->request_code != RUVI_CLIENT_REQUEST_CODE_NONE;
}

hal_error ruvi_client_cancel_request(ruvi_client* client, ruvi_client_request* request)
{
    if (client == nullptr || request == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Cancelling a second time, or after the response has arrived, ends here because the entry is
    // already free.
    if (!owns_entry(client, request) || request->request_code == RUVI_CLIENT_REQUEST_CODE_NONE)
        return HAL_ERROR_INVALIDPARAMETER;
    zgcp2_client2_request_cancel(request->request);
    // Frees the entry at once, without waiting for an event.
    request->request_code = RUVI_CLIENT_REQUEST_CODE_NONE;
    return HAL_ERROR_SUCCESS;
}
