// The link to the cmm and control-and-monitoring services (ruvid_voduzo.h).
#include "ruvid_voduzo.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "cmm_client.h"
#include "hal_log.h"
#include "hal_log_limit.h"
#include "hal_string.h"
#include "voduzo_tables.h"

namespace {

constexpr uint16_t kSystemConfigFlags = CMM_SYSTEM_CONFIG_FLAG_CONFIG | CMM_SYSTEM_CONFIG_FLAG_LOCK;
constexpr uint32_t kLock = 1;

}  // namespace

struct ruvid_voduzo {
    hal_env* env;
    ruvid_voduzo_event_fn fn;
    void* context;
    ruvi_voduzo_state_t state;
    hal_error error;
    char interface_name[RUVID_VODUZO_INTERFACE_NAME_SIZE];
    uint8_t mac[RUVID_VODUZO_MAC_SIZE];
    cmm_client* cmm;
    voduzo_client* client;
    hal_timer_event* timer;
    // The outstanding Connect, registration or no-op; none when 0.
    voduzo_client_request_id request_id;
    uint32_t misses;
    hal_sockaddr cmm_service;
    uint32_t initialised;
    // Set while a transition runs. A transition that a callback of an entry or
    // exit action asks for waits in deferred (NONE when none) and follows once
    // the current one has settled, so that no state is entered inside another.
    uint32_t transitioning;
    ruvi_voduzo_state_t deferred;
};

namespace {

hal_logger* link_log(const ruvid_voduzo* voduzo)
{
    return voduzo->env->log;
}

const char* state_name(ruvi_voduzo_state_t state)
{
    return ruvi_voduzo_state_to_string(state);
}

int cmm_connection(const ruvid_voduzo* voduzo)
{
    return static_cast<int>(cmm_client_get_connection_state(voduzo->cmm));
}

const char* error_text(hal_error error, char* buffer)
{
    return hal_error_message(error, buffer);
}

void stop_timer(ruvid_voduzo* voduzo)
{
    if (voduzo->timer != nullptr) {
        hal_timer_event_remove(voduzo->timer);
        voduzo->timer = nullptr;
    }
}

hal_error start_timer(ruvid_voduzo* voduzo, const hal_utime* delay)
{
    stop_timer(voduzo);
    return hal_event_loop_timer_add_single(voduzo->env->events, ruvid_voduzo_handle_timeout, nullptr, delay, voduzo,
                                           &voduzo->timer);
}

// Drops the outstanding request. A no-op that went unanswered is cancelled in
// the client, so that its handle is free again and a late answer is dropped
// there.
void forget_request(ruvid_voduzo* voduzo)
{
    voduzo_client_request_id id = voduzo->request_id;
    voduzo->request_id = nullptr;
    if (id != nullptr)
        voduzo_client_request_cancel(voduzo->client, id);
}

// Options and state reported, and no configuration change under way.
bool cmm_ready(const ruvid_voduzo* voduzo)
{
    const cmm_state* state = cmm_client_get_system_state(voduzo->cmm);
    return cmm_client_get_system_options(voduzo->cmm) != nullptr && state != nullptr &&
           cmm_state_get_pending_config(state) == nullptr;
}

ruvi_voduzo_state_t record_failure(ruvid_voduzo* voduzo, hal_error error)
{
    voduzo->error = error;
    return RUVI_VODUZO_STATE_DISCONNECTED;
}

void raise_event(ruvid_voduzo* voduzo, const ruvid_voduzo_event* event)
{
    if (event->flags != 0 && voduzo->fn != nullptr)
        voduzo->fn(voduzo, event);
}

void install_cmm_callbacks(ruvid_voduzo* voduzo)
{
    cmm_client_set_context(voduzo->cmm, voduzo);
    cmm_client_set_event_cb(voduzo->cmm, ruvid_voduzo_handle_cmm_event);
}

// A cmm client that could not tell the service goodbye may still count itself
// connected; closing and reopening it is the only way back to a clean start.
void ruvid_voduzo_reset_cmm_client(ruvid_voduzo* voduzo)
{
    char message[HAL_ERROR_MESSAGE_SIZE];
    hal_log(link_log(voduzo), HAL_LOGLEVEL_WARNING, "%s: cmm client still in state %d, reopening it\n", __func__,
            cmm_connection(voduzo));
    cmm_client_terminate(voduzo->cmm);
    hal_error result = cmm_client_init_with_service(voduzo->cmm, RUVID_VODUZO_PROCESS_NAME, &voduzo->cmm_service);
    install_cmm_callbacks(voduzo);
    if (result != HAL_ERROR_SUCCESS) {
        hal_log(link_log(voduzo), HAL_LOGLEVEL_ERROR, "%s: error reopening cmm client: %s\n", __func__,
                error_text(result, message));
        voduzo->error = result;
    }
}

void ruvid_voduzo_exit_state(ruvid_voduzo* voduzo)
{
    stop_timer(voduzo);
    if (cmm_client_has_active_request(voduzo->cmm))
        cmm_client_cancel_active_request(voduzo->cmm);
    forget_request(voduzo);
    if (voduzo->state == RUVI_VODUZO_STATE_DISCONNECTED)
        voduzo->error = HAL_ERROR_SUCCESS;
    assert(!cmm_client_has_active_request(voduzo->cmm));
}

void enter_disconnected(ruvid_voduzo* voduzo, const char* function)
{
    char message[HAL_ERROR_MESSAGE_SIZE];
    voduzo_client_disconnect(voduzo->client);
    hal_error result = cmm_client_disconnect(voduzo->cmm);
    if (result != HAL_ERROR_SUCCESS)
        hal_log(link_log(voduzo), HAL_LOGLEVEL_WARNING, "%s: ignoring error disconnecting cmm client: %s\n",
                function, error_text(result, message));
    if (cmm_client_get_connection_state(voduzo->cmm) != CMM_CONNECTION_STATE_INITIALISED ||
        cmm_client_get_system_options(voduzo->cmm) != nullptr || cmm_client_get_system_state(voduzo->cmm) != nullptr)
        ruvid_voduzo_reset_cmm_client(voduzo);
    // A terminated link stays down.
    if (voduzo->initialised) {
        result = start_timer(voduzo, &RUVID_VODUZO_RETRY_TIMEOUT);
        if (result != HAL_ERROR_SUCCESS) {
            hal_log(link_log(voduzo), HAL_LOGLEVEL_ERROR, "%s: error starting retry timer: %s\n",
                    function, error_text(result, message));
            voduzo->error = result;
        }
    }
}

ruvi_voduzo_state_t enter_cmm_connecting(ruvid_voduzo* voduzo, const char* function)
{
    char message[HAL_ERROR_MESSAGE_SIZE];
    ruvi_voduzo_state_t next = RUVI_VODUZO_STATE_CMM_CONNECTING;
    hal_error result = cmm_client_connect(voduzo->cmm);
    if (result != HAL_ERROR_SUCCESS) {
        hal_log(link_log(voduzo), HAL_LOGLEVEL_ERROR, "%s: error attempting to connect cmm client: %s\n",
                function, error_text(result, message));
        next = record_failure(voduzo, result);
    } else {
        result = start_timer(voduzo, &RUVID_VODUZO_COMMS_TIMEOUT);
        if (result != HAL_ERROR_SUCCESS) {
            hal_log(link_log(voduzo), HAL_LOGLEVEL_ERROR, "%s: error adding connection timeout timer: %s\n",
                    function, error_text(result, message));
            next = record_failure(voduzo, result);
        }
    }
    return next;
}

ruvi_voduzo_state_t enter_configuring_interface(ruvid_voduzo* voduzo, const char* function)
{
    char message[HAL_ERROR_MESSAGE_SIZE];
    ruvi_voduzo_state_t next = RUVI_VODUZO_STATE_CONFIGURING_INTERFACE;
    cmm_config* config = cmm_client_get_temp_config(voduzo->cmm);
    hal_error result = HAL_ERROR_SUCCESS;
    if (!cmm_ready(voduzo)) {
        next = RUVI_VODUZO_STATE_CMM_CONNECTED;
        result = HAL_ERROR_INVALIDSTATE;
    } else {
        // Built afresh on every pass: the same interface gives the same
        // configuration, and a renamed one is sent as the service now names it.
        cmm_config_reset(config);
        result = cmm_config_add_interface(config, cmm_client_get_system_options(voduzo->cmm), voduzo->mac);
        if (result != HAL_ERROR_SUCCESS) {
            const uint8_t* mac = voduzo->mac;
            hal_log(link_log(voduzo), HAL_LOGLEVEL_ERROR,
                    "%s: error adding interface %s (%02x:%02x:%02x:%02x:%02x:%02x) to config: %s\n", function,
                    voduzo->interface_name, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5],
                    error_text(result, message));
            next = record_failure(voduzo, result);
        }
    }
    if (result == HAL_ERROR_SUCCESS) {
        cmm_system_config system_config{kSystemConfigFlags, config, kLock};
        result = cmm_client_set_system_config(voduzo->cmm, &system_config);
        if (result != HAL_ERROR_SUCCESS) {
            hal_log(link_log(voduzo), HAL_LOGLEVEL_ERROR, "%s: error setting system config: %s\n", function,
                    error_text(result, message));
            next = record_failure(voduzo, result);
        }
    }
    if (result == HAL_ERROR_SUCCESS) {
        result = start_timer(voduzo, &RUVID_VODUZO_COMMS_TIMEOUT);
        if (result != HAL_ERROR_SUCCESS) {
            hal_log(link_log(voduzo), HAL_LOGLEVEL_ERROR, "%s: error starting timer: %s\n", function,
                    error_text(result, message));
            next = record_failure(voduzo, result);
        }
    }
    return next;
}

// The keep-alive timer of VODUZO_CONNECTED, which in the states before it
// bounds the wait for the service's answer.
ruvi_voduzo_state_t start_keepalive_timer(ruvid_voduzo* voduzo, ruvi_voduzo_state_t state, const char* function)
{
    char message[HAL_ERROR_MESSAGE_SIZE];
    hal_error result = start_timer(voduzo, &RUVID_VODUZO_KEEPALIVE_TIMEOUT);
    if (result != HAL_ERROR_SUCCESS) {
        hal_log(link_log(voduzo), HAL_LOGLEVEL_ERROR, "%s: error starting timer: %s\n", function,
                error_text(result, message));
        state = record_failure(voduzo, result);
    }
    return state;
}

ruvi_voduzo_state_t enter_voduzo_connecting(ruvid_voduzo* voduzo, const char* function)
{
    char message[HAL_ERROR_MESSAGE_SIZE];
    ruvi_voduzo_state_t next = RUVI_VODUZO_STATE_VODUZO_CONNECTING;
    hal_error result = voduzo_client_connect(voduzo->client, ruvid_voduzo_handle_response, &voduzo->request_id);
    if (result != HAL_ERROR_SUCCESS) {
        hal_log(link_log(voduzo), HAL_LOGLEVEL_ERROR, "%s: error connecting voduzo client: %s\n", function,
                error_text(result, message));
        voduzo->request_id = nullptr;
        next = record_failure(voduzo, result);
    } else {
        // A service that takes the datagram and never answers would hold the
        // link here for good.
        next = start_keepalive_timer(voduzo, next, function);
    }
    return next;
}

ruvi_voduzo_state_t enter_voduzo_registering(ruvid_voduzo* voduzo, const char* function)
{
    char message[HAL_ERROR_MESSAGE_SIZE];
    ruvi_voduzo_state_t next = RUVI_VODUZO_STATE_VODUZO_REGISTERING;
    hal_error result = voduzo_client_register_monitoring_messages(
        voduzo->client, ruvid_voduzo_handle_response, &voduzo->request_id, VODUZO_CHANNEL_TYPE_STATUS,
        VODUZO_CHANNEL_DIRECTION_TX, ruvid_voduzo_handle_message);
    if (result != HAL_ERROR_SUCCESS) {
        hal_log(link_log(voduzo), HAL_LOGLEVEL_ERROR, "%s: error registering for status messages: %s\n", function,
                error_text(result, message));
        voduzo->request_id = nullptr;
        next = record_failure(voduzo, result);
    } else if (voduzo->request_id == nullptr) {
        // Nothing was sent: the service already delivers them to this client.
        next = RUVI_VODUZO_STATE_VODUZO_CONNECTED;
    } else {
        voduzo->misses = 0;
        next = start_keepalive_timer(voduzo, next, function);
    }
    return next;
}

ruvi_voduzo_state_t ruvid_voduzo_enter_state(ruvid_voduzo* voduzo)
{
    assert(!cmm_client_has_active_request(voduzo->cmm));
    ruvi_voduzo_state_t next = voduzo->state;
    switch (voduzo->state) {
        case RUVI_VODUZO_STATE_DISCONNECTED:
            enter_disconnected(voduzo, __func__);
            break;
        case RUVI_VODUZO_STATE_CMM_CONNECTING:
            next = enter_cmm_connecting(voduzo, __func__);
            break;
        case RUVI_VODUZO_STATE_CMM_CONNECTED:
            if (cmm_ready(voduzo))
                next = RUVI_VODUZO_STATE_CONFIGURING_INTERFACE;
            break;
        case RUVI_VODUZO_STATE_CONFIGURING_INTERFACE:
            next = enter_configuring_interface(voduzo, __func__);
            break;
        case RUVI_VODUZO_STATE_VODUZO_CONNECTING:
            next = enter_voduzo_connecting(voduzo, __func__);
            break;
        case RUVI_VODUZO_STATE_VODUZO_REGISTERING:
            next = enter_voduzo_registering(voduzo, __func__);
            break;
        case RUVI_VODUZO_STATE_VODUZO_CONNECTED:
            voduzo->misses = 0;
            next = start_keepalive_timer(voduzo, RUVI_VODUZO_STATE_VODUZO_CONNECTED, __func__);
            break;
        default:
            break;
    }
    return next;
}

void ruvid_voduzo_to_state(ruvid_voduzo* voduzo, ruvi_voduzo_state_t target, ruvid_voduzo_event* event)
{
    hal_logger* log = link_log(voduzo);
    const ruvi_voduzo_state_t before = voduzo->state;
    if (voduzo->transitioning) {
        // Asked for by a callback that an entry or exit action set off.
        voduzo->deferred = target;
    } else {
        voduzo->transitioning = 1;
        while (target != voduzo->state) {
            hal_log(log, HAL_LOGLEVEL_INFO, "%s: exiting state %s (cmm state is %d)\n", __func__,
                    state_name(voduzo->state), cmm_connection(voduzo));
            ruvid_voduzo_exit_state(voduzo);
            hal_log(log, HAL_LOGLEVEL_INFO, "%s: exited state %s (cmm state is %d)\n", __func__,
                    state_name(voduzo->state), cmm_connection(voduzo));
            bool settled = false;
            while (!settled) {
                voduzo->state = target;
                hal_log(log, HAL_LOGLEVEL_INFO, "%s: entering state %s (cmm state is %d)\n", __func__,
                        state_name(target), cmm_connection(voduzo));
                const ruvi_voduzo_state_t next = ruvid_voduzo_enter_state(voduzo);
                settled = next == target;
                if (settled)
                    hal_log(log, HAL_LOGLEVEL_INFO, "%s: entered state %s (cmm state is %d)\n", __func__,
                            state_name(target), cmm_connection(voduzo));
                else
                    hal_log(log, HAL_LOGLEVEL_INFO, "%s: enter state %s chained to state %s (cmm state is %d)\n",
                            __func__, state_name(target), state_name(next), cmm_connection(voduzo));
                target = next;
            }
            target = voduzo->deferred != RUVI_VODUZO_STATE_NONE ? voduzo->deferred : voduzo->state;
            voduzo->deferred = RUVI_VODUZO_STATE_NONE;
        }
        voduzo->transitioning = 0;
    }
    if (event != nullptr && voduzo->state != before)
        event->flags |= RUVID_VODUZO_EVENT_STATE_CHANGED;
}

void fail_to_disconnected(ruvid_voduzo* voduzo, hal_error error, ruvid_voduzo_event* event)
{
    record_failure(voduzo, error);
    ruvid_voduzo_to_state(voduzo, RUVI_VODUZO_STATE_DISCONNECTED, event);
}

void ruvid_voduzo_send_keepalive(ruvid_voduzo* voduzo, ruvid_voduzo_event* event)
{
    char message[HAL_ERROR_MESSAGE_SIZE];
    hal_error result = voduzo_client_send_noop(voduzo->client, ruvid_voduzo_handle_response, &voduzo->request_id);
    if (result != HAL_ERROR_SUCCESS) {
        hal_log(link_log(voduzo), HAL_LOGLEVEL_ERROR, "%s: error sending keepalive: %s\n", __func__,
                error_text(result, message));
        voduzo->request_id = nullptr;
    } else {
        result = start_timer(voduzo, &RUVID_VODUZO_COMMS_TIMEOUT);
        if (result != HAL_ERROR_SUCCESS)
            hal_log(link_log(voduzo), HAL_LOGLEVEL_ERROR, "%s: error starting timer: %s\n", __func__,
                    error_text(result, message));
    }
    if (result != HAL_ERROR_SUCCESS)
        fail_to_disconnected(voduzo, result, event);
}

void ruvid_voduzo_handle_keepalive(ruvid_voduzo* voduzo, hal_error error, ruvid_voduzo_event* event)
{
    char message[HAL_ERROR_MESSAGE_SIZE];
    if (error != HAL_ERROR_SUCCESS) {
        voduzo->misses += 1;
        hal_log(link_log(voduzo), HAL_LOGLEVEL_NOTICE, "%s: keepalive unanswered (%u of %u)\n", __func__,
                static_cast<unsigned>(voduzo->misses), static_cast<unsigned>(RUVID_VODUZO_MAX_MISSES));
    } else {
        voduzo->misses = 0;
    }
    forget_request(voduzo);
    stop_timer(voduzo);
    if (voduzo->misses >= RUVID_VODUZO_MAX_MISSES) {
        fail_to_disconnected(voduzo, HAL_ERROR_TIMEDOUT, event);
    } else {
        hal_error result = start_timer(voduzo, &RUVID_VODUZO_KEEPALIVE_TIMEOUT);
        if (result != HAL_ERROR_SUCCESS) {
            hal_log(link_log(voduzo), HAL_LOGLEVEL_ERROR, "%s: error starting timer: %s\n", __func__,
                    error_text(result, message));
            fail_to_disconnected(voduzo, result, event);
        }
    }
}

// The connection state falls back to 0 whenever the cmm client loses the
// service (refusal, reset or its keep-alive timeout) or the service turns it
// away.
void cmm_connection_lost(ruvid_voduzo* voduzo, const cmm_client_event_info* info, ruvid_voduzo_event* event,
                         const char* function)
{
    char message[HAL_ERROR_MESSAGE_SIZE];
    const hal_error error = info->error != HAL_ERROR_SUCCESS ? info->error : HAL_ERROR_NOTCONN;
    hal_log(link_log(voduzo), HAL_LOGLEVEL_WARNING, "%s: cmm connection lost in state %s: %s\n",
            function, state_name(voduzo->state), error_text(error, message));
    fail_to_disconnected(voduzo, error, event);
}

ruvid_voduzo* link_of_voduzo_client(voduzo_client* client)
{
    return static_cast<ruvid_voduzo*>(voduzo_client_context(client));
}

}  // namespace

// ---- Lifecycle ----

hal_error ruvid_voduzo_new(hal_env* env, ruvid_voduzo** out)
{
    return ruvid_voduzo_new_with_services(env, nullptr, nullptr, out);
}

hal_error ruvid_voduzo_new_with_services(hal_env* env, const hal_sockaddr* cmm_service,
                                         const hal_sockaddr* voduzo_service, ruvid_voduzo** out)
{
    if (env == nullptr || env->events == nullptr || out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    ruvid_voduzo* voduzo = static_cast<ruvid_voduzo*>(calloc(1, sizeof(ruvid_voduzo)));
    if (voduzo == nullptr)
        result = HAL_ERROR_NOMEMORY;
    if (result == HAL_ERROR_SUCCESS) {
        voduzo->env = env;
        voduzo->state = RUVI_VODUZO_STATE_DISCONNECTED;
        voduzo->deferred = RUVI_VODUZO_STATE_NONE;
        if (cmm_service != nullptr)
            voduzo->cmm_service = *cmm_service;
        else
            hal_sockaddr_init_loopback(&voduzo->cmm_service, HAL_AF_INET, RUVID_VODUZO_DEFAULT_CMM_PORT);
        voduzo->cmm = cmm_client_new(env);
        if (voduzo->cmm == nullptr)
            result = HAL_ERROR_NOMEMORY;
    }
    if (result == HAL_ERROR_SUCCESS)
        result = voduzo_client_new_extended(env, RUVID_VODUZO_PROCESS_NAME, voduzo_service, 0, &voduzo->client);
    if (result == HAL_ERROR_SUCCESS) {
        voduzo_client_set_context(voduzo->client, voduzo);
        *out = voduzo;
    } else if (voduzo != nullptr) {
        cmm_client_delete(voduzo->cmm);
        free(voduzo);
    }
    return result;
}

hal_error ruvid_voduzo_initialise(ruvid_voduzo* voduzo, const char* interface_name, const uint8_t* mac)
{
    if (voduzo == nullptr || interface_name == nullptr || mac == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (voduzo->state != RUVI_VODUZO_STATE_DISCONNECTED || voduzo->initialised)
        return HAL_ERROR_INVALIDSTATE;
    char message[HAL_ERROR_MESSAGE_SIZE];
    memset(voduzo->interface_name, 0, sizeof(voduzo->interface_name));
    hal_strlcpy(voduzo->interface_name, interface_name, RUVID_VODUZO_INTERFACE_NAME_MAX + 1);
    memcpy(voduzo->mac, mac, sizeof(voduzo->mac));
    hal_error result = cmm_client_init_with_service(voduzo->cmm, RUVID_VODUZO_PROCESS_NAME, &voduzo->cmm_service);
    if (result != HAL_ERROR_SUCCESS) {
        hal_log(link_log(voduzo), HAL_LOGLEVEL_ERROR, "%s: error initialising cmm client: %s\n", __func__,
                error_text(result, message));
    } else {
        install_cmm_callbacks(voduzo);
        voduzo->initialised = 1;
        voduzo->error = HAL_ERROR_SUCCESS;
        ruvid_voduzo_to_state(voduzo, RUVI_VODUZO_STATE_CMM_CONNECTING, nullptr);
        if (voduzo->state == RUVI_VODUZO_STATE_DISCONNECTED)
            result = voduzo->error;
    }
    if (result != HAL_ERROR_SUCCESS)
        ruvid_voduzo_terminate(voduzo);
    return result;
}

hal_error ruvid_voduzo_terminate(ruvid_voduzo* voduzo)
{
    if (voduzo == nullptr || voduzo->state == RUVI_VODUZO_STATE_NONE)
        return HAL_ERROR_SUCCESS;
    voduzo->initialised = 0;
    ruvid_voduzo_to_state(voduzo, RUVI_VODUZO_STATE_DISCONNECTED, nullptr);
    stop_timer(voduzo);
    forget_request(voduzo);
    voduzo->error = HAL_ERROR_SUCCESS;
    cmm_client_terminate(voduzo->cmm);
    return HAL_ERROR_SUCCESS;
}

void ruvid_voduzo_delete(ruvid_voduzo* voduzo)
{
    if (voduzo == nullptr)
        return;
    ruvid_voduzo_terminate(voduzo);
    voduzo_client_delete(voduzo->client);
    cmm_client_delete(voduzo->cmm);
    stop_timer(voduzo);
    free(voduzo);
}

// ---- Accessors ----

ruvi_voduzo_state_t ruvid_voduzo_get_state(const ruvid_voduzo* voduzo)
{
    return voduzo != nullptr ? voduzo->state : static_cast<ruvi_voduzo_state_t>(RUVI_VODUZO_STATE_NONE);
}

hal_error ruvid_voduzo_get_error(const ruvid_voduzo* voduzo)
{
    return voduzo != nullptr ? voduzo->error : HAL_ERROR_INVALIDPARAMETER;
}

uint32_t ruvid_voduzo_get_misses(const ruvid_voduzo* voduzo)
{
    return voduzo != nullptr ? voduzo->misses : 0;
}

const char* ruvid_voduzo_get_interface_name(const ruvid_voduzo* voduzo)
{
    return voduzo != nullptr ? voduzo->interface_name : "";
}

void* ruvid_voduzo_get_context(const ruvid_voduzo* voduzo)
{
    return voduzo != nullptr ? voduzo->context : nullptr;
}

hal_error ruvid_voduzo_set_context(ruvid_voduzo* voduzo, void* context)
{
    if (voduzo == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    voduzo->context = context;
    return HAL_ERROR_SUCCESS;
}

hal_error ruvid_voduzo_set_event_fn(ruvid_voduzo* voduzo, ruvid_voduzo_event_fn fn)
{
    if (voduzo == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    voduzo->fn = fn;
    return HAL_ERROR_SUCCESS;
}

voduzo_client* ruvid_voduzo_get_voduzo_client(const ruvid_voduzo* voduzo)
{
    return voduzo != nullptr ? voduzo->client : nullptr;
}

cmm_client* ruvid_voduzo_get_cmm_client(const ruvid_voduzo* voduzo)
{
    return voduzo != nullptr ? voduzo->cmm : nullptr;
}

// ---- Callbacks ----

void ruvid_voduzo_handle_timeout(uint32_t cause, hal_timer_event* timer)
{
    ruvid_voduzo* voduzo = timer != nullptr ? static_cast<ruvid_voduzo*>(hal_timer_event_user(timer)) : nullptr;
    if (voduzo == nullptr)
        return;
    const bool routine = voduzo->state == RUVI_VODUZO_STATE_VODUZO_CONNECTED && voduzo->request_id == nullptr;
    hal_log(link_log(voduzo), routine ? HAL_LOGLEVEL_VERBOSE : HAL_LOGLEVEL_DEBUG, "%s: starting, state is %s\n",
            __func__, state_name(voduzo->state));
    if (cause == HAL_EVENT_LOOP_CAUSE_RUN && timer == voduzo->timer) {
        // The loop frees a one-shot timer that fired.
        voduzo->timer = nullptr;
        ruvid_voduzo_event event{};
        switch (voduzo->state) {
            case RUVI_VODUZO_STATE_DISCONNECTED:
                ruvid_voduzo_to_state(voduzo, RUVI_VODUZO_STATE_CMM_CONNECTING, &event);
                break;
            case RUVI_VODUZO_STATE_VODUZO_CONNECTED:
                if (voduzo->request_id != nullptr)
                    ruvid_voduzo_handle_keepalive(voduzo, HAL_ERROR_TIMEDOUT, &event);
                else
                    ruvid_voduzo_send_keepalive(voduzo, &event);
                break;
            default:
                hal_log(link_log(voduzo), HAL_LOGLEVEL_ERROR, "%s: no answer in state %s\n", __func__,
                        state_name(voduzo->state));
                fail_to_disconnected(voduzo, HAL_ERROR_TIMEDOUT, &event);
                break;
        }
        raise_event(voduzo, &event);
    }
}

void ruvid_voduzo_handle_cmm_event(cmm_client* client, const cmm_client_event_info* info)
{
    ruvid_voduzo* voduzo = static_cast<ruvid_voduzo*>(cmm_client_get_context(client));
    if (voduzo == nullptr || info == nullptr)
        return;
    // A cmm service that keeps changing its state makes one event a datagram.
    HAL_LOG_LIMITED(link_log(voduzo), HAL_LOGLEVEL_DEBUG,
                    "%s: starting, state is %s, cmm_state is %d, event flags are 0x%08x\n", __func__,
                    state_name(voduzo->state), cmm_connection(voduzo), static_cast<unsigned>(info->flags));
    char message[HAL_ERROR_MESSAGE_SIZE];
    const bool lost = cmm_client_get_connection_state(client) == CMM_CONNECTION_STATE_INITIALISED;
    ruvid_voduzo_event event{};
    switch (voduzo->state) {
        case RUVI_VODUZO_STATE_CMM_CONNECTING:
            if (cmm_client_get_connection_state(client) == CMM_CONNECTION_STATE_CONNECTED)
                ruvid_voduzo_to_state(voduzo, RUVI_VODUZO_STATE_CMM_CONNECTED, &event);
            else if (lost)
                fail_to_disconnected(voduzo, info->error != HAL_ERROR_SUCCESS ? info->error : HAL_ERROR_NOTCONN,
                                     &event);
            break;
        case RUVI_VODUZO_STATE_CMM_CONNECTED:
            if (lost)
                cmm_connection_lost(voduzo, info, &event, __func__);
            else if (cmm_ready(voduzo))
                ruvid_voduzo_to_state(voduzo, RUVI_VODUZO_STATE_CONFIGURING_INTERFACE, &event);
            break;
        case RUVI_VODUZO_STATE_CONFIGURING_INTERFACE:
            if (lost) {
                cmm_connection_lost(voduzo, info, &event, __func__);
            } else if (info->flags & CMM_CLIENT_EVENT_REQUEST_COMPLETED) {
                if (info->error != HAL_ERROR_SUCCESS) {
                    hal_log(link_log(voduzo), HAL_LOGLEVEL_ERROR, "%s: error configuring interface: %s\n", __func__,
                            error_text(info->error, message));
                    fail_to_disconnected(voduzo, info->error, &event);
                } else {
                    ruvid_voduzo_to_state(voduzo, RUVI_VODUZO_STATE_VODUZO_CONNECTING, &event);
                }
            }
            break;
        case RUVI_VODUZO_STATE_VODUZO_CONNECTING:
        case RUVI_VODUZO_STATE_VODUZO_REGISTERING:
        case RUVI_VODUZO_STATE_VODUZO_CONNECTED:
            // The interface lock went with the connection: start over.
            if (lost)
                cmm_connection_lost(voduzo, info, &event, __func__);
            break;
        default:
            break;
    }
    raise_event(voduzo, &event);
}

void ruvid_voduzo_handle_response(voduzo_client* client, voduzo_client_request_id id, hal_error result)
{
    ruvid_voduzo* voduzo = link_of_voduzo_client(client);
    if (voduzo == nullptr)
        return;
    if (id == nullptr || id != voduzo->request_id) {
        HAL_LOG_LIMITED(link_log(voduzo), HAL_LOGLEVEL_DEBUG, "%s: ignoring answer to a request no longer awaited\n",
                        __func__);
    } else {
        voduzo->request_id = nullptr;
        ruvid_voduzo_event event{};
        if (result != HAL_ERROR_SUCCESS) {
            char message[HAL_ERROR_MESSAGE_SIZE];
            hal_log(link_log(voduzo), HAL_LOGLEVEL_ERROR, "%s: request failed in state %s: %s\n", __func__,
                    state_name(voduzo->state), error_text(result, message));
            fail_to_disconnected(voduzo, result, &event);
        }
        switch (voduzo->state) {
            case RUVI_VODUZO_STATE_VODUZO_CONNECTING:
                ruvid_voduzo_to_state(voduzo, RUVI_VODUZO_STATE_VODUZO_REGISTERING, &event);
                break;
            case RUVI_VODUZO_STATE_VODUZO_REGISTERING:
                ruvid_voduzo_to_state(voduzo, RUVI_VODUZO_STATE_VODUZO_CONNECTED, &event);
                break;
            case RUVI_VODUZO_STATE_VODUZO_CONNECTED:
                ruvid_voduzo_handle_keepalive(voduzo, HAL_ERROR_SUCCESS, &event);
                break;
            default:
                break;
        }
        raise_event(voduzo, &event);
    }
}

void ruvid_voduzo_handle_message(voduzo_client* client, uint16_t channel_type, uint16_t direction,
                                 const voduzo_message_head* head, const uint8_t* body)
{
    ruvid_voduzo* voduzo = link_of_voduzo_client(client);
    if (voduzo == nullptr || head == nullptr)
        return;
    ruvid_voduzo_event event{};
    event.flags = RUVID_VODUZO_EVENT_MESSAGE;
    event.channel_type = channel_type;
    event.direction = direction;
    event.head = head;
    event.body = body;
    raise_event(voduzo, &event);
}
