// ruvid_voduzo: ruvid's link to the two local services it depends on. The
// cmm network-configuration service is told which interface the
// audio-networking stack uses, with the lock set; the control-and-monitoring
// service of that stack is then connected, asked for the local device's
// status messages and kept alive with no-op requests. One state machine drives
// both clients:
//
//   DISCONNECTED -> CMM_CONNECTING -> CMM_CONNECTED -> CONFIGURING_INTERFACE
//     -> VODUZO_CONNECTING -> VODUZO_REGISTERING -> VODUZO_CONNECTED
//
// Any failure, timeout or loss of either service drops the link back to
// DISCONNECTED, from where it retries 5 s later. No state waits without
// supervision: a lost cmm connection is noticed in every state (the cmm
// client's own keep-alives report it), and every wait for the
// control-and-monitoring service is bounded by a timer.
//
// Every state change and every status message of the local device is handed
// to the owner through one event function. Single-threaded: everything runs
// in the env's event loop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal_env.h"
#include "hal_error.h"
#include "hal_event_loop.h"
#include "hal_sockaddr.h"
#include "hal_time.h"
#include "ruvi_types.h"
#include "voduzo_client.h"

struct cmm_client;
struct cmm_client_event_info;
struct ruvid_voduzo;
struct voduzo_message_head;

// The longest wait for the cmm service's Connect or SET_CONFIG answer, and for
// the answer to a no-op.
constexpr hal_utime RUVID_VODUZO_COMMS_TIMEOUT = {1, 0};
// The pause after a failure before the next attempt.
constexpr hal_utime RUVID_VODUZO_RETRY_TIMEOUT = {5, 0};
// The pause between no-ops, and the longest wait for the Connect and
// registration answers of the control-and-monitoring service.
constexpr hal_utime RUVID_VODUZO_KEEPALIVE_TIMEOUT = {5, 0};
// Consecutive unanswered no-ops that end the connection.
constexpr uint32_t RUVID_VODUZO_MAX_MISSES = 3;

constexpr size_t RUVID_VODUZO_INTERFACE_NAME_SIZE = 64;
// Longest interface name kept (the host's limit).
constexpr size_t RUVID_VODUZO_INTERFACE_NAME_MAX = 62;
constexpr size_t RUVID_VODUZO_MAC_SIZE = 6;

// The name the daemon registers under with both services.
#define RUVID_VODUZO_PROCESS_NAME "ruvid"

// Where the services listen unless the link is given other addresses.
constexpr uint16_t RUVID_VODUZO_DEFAULT_CMM_PORT = 8850;
constexpr uint16_t RUVID_VODUZO_DEFAULT_VODUZO_PORT = 8900;

// Bits of ruvid_voduzo_event.flags.
enum : uint32_t {
    RUVID_VODUZO_EVENT_STATE_CHANGED = 1u << 0,
    RUVID_VODUZO_EVENT_MESSAGE = 1u << 1,
};

// Built on the stack of the callback that raises it; valid during the call.
// The message members are set with RUVID_VODUZO_EVENT_MESSAGE only; body holds
// the head's size - 24 bytes.
struct ruvid_voduzo_event {
    uint32_t flags;
    uint16_t channel_type;
    uint16_t direction;
    const voduzo_message_head* head;
    const uint8_t* body;
};

// Called after the link's state has settled; it may send control messages on
// the link's voduzo client, but must not terminate or delete the link.
typedef void (*ruvid_voduzo_event_fn)(ruvid_voduzo* voduzo, const ruvid_voduzo_event* event);

// ---- Lifecycle ----

// ruvid_voduzo_new_with_services(env, NULL, NULL, out).
hal_error ruvid_voduzo_new(hal_env* env, ruvid_voduzo** out);
// A link in DISCONNECTED without timer; nothing is opened yet. The services'
// addresses default (NULL) to 127.0.0.1 ports 8850 and 8900. The env must have
// an event loop and outlive the link. 3 for NULL env or out or an env without
// loop, 6 when out of memory, else the voduzo client's error; on failure
// nothing is left behind.
hal_error ruvid_voduzo_new_with_services(hal_env* env, const hal_sockaddr* cmm_service,
                                         const hal_sockaddr* voduzo_service, ruvid_voduzo** out);
// Stores the interface (its name and MAC address; names longer than 62
// characters are cut), opens the cmm client and starts the first attempt at
// once, raising no event. 3 for NULL arguments; 5 INVALIDSTATE unless the link
// is in DISCONNECTED and not initialised; the error of opening the cmm client
// or of starting the attempt, after terminating the link.
hal_error ruvid_voduzo_initialise(ruvid_voduzo* voduzo, const char* interface_name, const uint8_t* mac);
// Back to DISCONNECTED without raising an event: both services are told, the
// timer is removed and the cmm client closed. The link may be initialised
// again. NULL is ignored.
hal_error ruvid_voduzo_terminate(ruvid_voduzo* voduzo);
// Terminates and frees. NULL is ignored; not from inside the event function.
void ruvid_voduzo_delete(ruvid_voduzo* voduzo);

// ---- Accessors ----

// NONE for NULL.
ruvi_voduzo_state_t ruvid_voduzo_get_state(const ruvid_voduzo* voduzo);
// The error of the last failed step, 0 when none; cleared when the link
// leaves DISCONNECTED.
hal_error ruvid_voduzo_get_error(const ruvid_voduzo* voduzo);
uint32_t ruvid_voduzo_get_misses(const ruvid_voduzo* voduzo);
const char* ruvid_voduzo_get_interface_name(const ruvid_voduzo* voduzo);
void* ruvid_voduzo_get_context(const ruvid_voduzo* voduzo);
hal_error ruvid_voduzo_set_context(ruvid_voduzo* voduzo, void* context);
hal_error ruvid_voduzo_set_event_fn(ruvid_voduzo* voduzo, ruvid_voduzo_event_fn fn);
// The control-and-monitoring client, on which the owner sends control
// messages while the link is in VODUZO_CONNECTED.
voduzo_client* ruvid_voduzo_get_voduzo_client(const ruvid_voduzo* voduzo);
cmm_client* ruvid_voduzo_get_cmm_client(const ruvid_voduzo* voduzo);

// ---- Callbacks (installed by the link; public so that their effect can be
// driven directly) ----

// The link's one timer: the retry, the answer deadlines and the keep-alive.
void ruvid_voduzo_handle_timeout(uint32_t cause, hal_timer_event* timer);
// Events of the cmm client.
void ruvid_voduzo_handle_cmm_event(cmm_client* client, const cmm_client_event_info* info);
// Answers to Connect, registration and no-op; answers to anything but the
// outstanding request are ignored.
void ruvid_voduzo_handle_response(voduzo_client* client, voduzo_client_request_id id, hal_error result);
// Status messages of the local device.
void ruvid_voduzo_handle_message(voduzo_client* client, uint16_t channel_type, uint16_t direction,
                                 const voduzo_message_head* head, const uint8_t* body);
