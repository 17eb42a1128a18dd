// ruvid_core: the centre of ruvid. It owns the running model, the request
// server, the platform adapter that applies the model to the host and the link
// to the local services. Every change, a client's configuration or a status
// that the adapter or the link reports, goes through the core: it builds the
// candidate component, compares it with the model, stores it and marks what
// changed; the accumulated marks are then processed in one fixed order: the
// platform adapter first, change events to the clients second, the running
// model file last. The file holds configuration only, so a change set of
// statuses alone leaves it untouched.
//
// The core does not judge a configuration: an invalid one is stored, saved and
// announced like any other, and the platform adapter reports it through the
// component's daemon status.
//
// Single-threaded: every entry point runs inside a callback of the env's
// event loop. A status reported while the adapter applies a change set is
// processed from the loop's post-processing queue, never recursively.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal_env.h"
#include "hal_error.h"
#include "hal_interface.h"
#include "ruvi_device.h"
#include "ruvi_types.h"

struct ruvid_core;
struct ruvid_platform;
struct ruvid_platform_config;
struct ruvid_server;
struct ruvid_server_config;
struct ruvid_server_slot;
struct ruvid_voduzo;
struct ruvid_voduzo_event;
struct voduzo_message_head;

constexpr size_t RUVID_CORE_FILENAME_SIZE = 1024;
constexpr size_t RUVID_CORE_INTERFACE_NAME_SIZE = 64;
// Longest name of a saved model file in the preset directory: files are
// replaced through a temporary file beside them, whose name adds 7 characters
// to the 255 a file name may have.
constexpr size_t RUVID_CORE_PRESET_NAME_MAX = 248;

#define RUVID_CORE_DEFAULT_STARTUP_FILENAME "startup.conf"
#define RUVID_CORE_DEFAULT_RUNNING_FILENAME "running.conf"

// The core's part of the daemon configuration. Filled before ruvid_core_new
// and only read afterwards, except that ruvid_core_new completes the limits
// with what the host reports (IGMP rates, memory).
struct ruvid_core_config {
    hal_interface_query interface;  // the interface the daemon serves
    ruvid_server_config* server;
    ruvid_platform_config* platform;
    ruvi_limits limits;
    char startup_filename[RUVID_CORE_FILENAME_SIZE];
    char running_filename[RUVID_CORE_FILENAME_SIZE];
    uint32_t persistent;  // 0: no model file is read or written
    // Most preset files a client may create (the start-up and running files
    // do not count); a copy to a new name beyond it is refused with 14 POLICY.
    uint32_t preset_limit;
};

// No interface; limits flags 0, version 1.4.2, 8 components, 102 PTP unicast
// devices of 3 addresses, 40 DNS subdomains; "startup.conf", "running.conf",
// persistent, 64 presets. Then the defaults of the server and platform configurations,
// whose pointers must be set. 3 for NULL or unset pointers.
hal_error ruvid_core_config_init_defaults(ruvid_core_config* config);

// ---- Lifecycle ----

// Creates the platform adapter (and completes config->limits from the host),
// the model and its scratch copy, the link and the request server; nothing is
// opened. The env needs an event loop; env and config must outlive the core.
// 3 for NULL arguments or an env without loop; 6 when the record or the
// adapter cannot be made or the host's limits cannot be read; else the error
// of making the models or the server. On failure nothing is left behind.
hal_error ruvid_core_new(hal_env* env, ruvid_core_config* config, ruvid_core** out);
// Finds the interface, starts the platform adapter and the request server,
// seeds the model from the host and starts the link. The first error is
// returned; ruvid_core_terminate then cleans up.
hal_error ruvid_core_initialise(ruvid_core* core);
// Drops a queued deferred pass, clears the model and stops the server, the
// adapter and the link. May be repeated; NULL is ignored.
hal_error ruvid_core_terminate(ruvid_core* core);
// Terminates and frees everything. NULL is ignored.
void ruvid_core_delete(ruvid_core* core);

// ---- Accessors ----

hal_env* ruvid_core_get_env(const ruvid_core* core);
const ruvid_core_config* ruvid_core_get_config(const ruvid_core* core);
const ruvi_limits* ruvid_core_get_limits(const ruvid_core* core);
ruvi_device* ruvid_core_get_model(const ruvid_core* core);
// Empty until ruvid_core_initialise found the interface.
const char* ruvid_core_get_interface_name(const ruvid_core* core);
ruvid_server* ruvid_core_get_server(const ruvid_core* core);
ruvid_platform* ruvid_core_get_platform(const ruvid_core* core);
ruvid_voduzo* ruvid_core_get_voduzo(const ruvid_core* core);
uint32_t ruvid_core_is_active(const ruvid_core* core);

// ---- Model changes ----

// Active: every component is applied to the host; inactive: every host service
// the daemon started is taken down. Either way every client receives every
// component. Unchanged: nothing happens.
hal_error ruvid_core_set_active(ruvid_core* core, uint32_t active);
// A client's request (slot NULL: none). A STATS request only refreshes the
// statistics. 3 for NULL or a type above 7; 4 INVALIDDATA when the masks name
// status parts; 14 POLICY when a client other than 127.0.0.1 touches the BASE
// remote-access flag. The requester gets no event for its own change.
hal_error ruvid_core_set_component_config(ruvid_core* core, const ruvi_component_data* data,
                                          const ruvid_server_slot* slot);
// A status reported by the platform adapter or the link. The masks must name
// status parts only: anything else is a programming error.
void ruvid_core_set_component_status(ruvid_core* core, const ruvi_component_data* data);

// ---- Model files ----

// Takes the configuration parts of a model file into the running model
// (path NULL: the start-up file in the preset directory). 0 without reading
// when not persistent; 11 NOTFOUND when the file cannot be opened; 4
// INVALIDDATA when check_interface is set and the file was made for another
// interface selection; the reader's error for a damaged file. On failure the
// running model is untouched.
hal_error ruvid_core_load_model(ruvid_core* core, const char* path, uint32_t check_interface);
// Writes the model's configuration parts (path NULL: the running file in the
// preset directory). The text goes to a temporary file beside the target,
// which is flushed, synced and renamed over it, so the target holds either
// the old or the new model whatever happens. 0 without writing when not
// persistent; else the system error of the step that failed, which is logged.
hal_error ruvid_core_save_model(ruvid_core* core, const char* path);

// ---- Requests ----

// Back to the factory configuration, applied and saved as the running file;
// the start-up file is left alone.
hal_error ruvid_core_reset(ruvid_core* core);
// Asks the CARP service to give up the master role. 5 INVALIDSTATE unless CARP
// is enabled and this host is master.
hal_error ruvid_core_yield(ruvid_core* core);
// Saved model files in the preset directory. Names are plain file names: 3
// INVALIDPARAMETER (nothing touched) for ".", a name holding "/" or "..", one
// longer than RUVID_CORE_PRESET_NAME_MAX, and one shaped like the daemon's own
// temporary files (ruvid_preset_is_temporary_name). NULL or empty names take
// defaults: copy from the running file to the start-up file; move from the
// start-up file, and an empty destination deletes the source. A copy to a new
// preset, or a move of the daemon's own file to one, gives 14 POLICY while
// preset_limit presets exist.
hal_error ruvid_core_copy_config(ruvid_core* core, const char* source, const char* destination);
hal_error ruvid_core_move_config(ruvid_core* core, const char* source, const char* destination);

// ---- Link to the local services ----

// The link's event function (the core is the link's context): a state change
// and a monitoring message go to the two operations below.
void ruvid_core_handle_voduzo_event(ruvid_voduzo* voduzo, const ruvid_voduzo_event* event);
// The link's state changed: BASE voduzo_state is reported as a status.
void ruvid_core_handle_voduzo_state(ruvid_core* core, ruvi_voduzo_state_t state);
// A monitoring message of the local device: handed to the platform adapter.
void ruvid_core_handle_voduzo_message(ruvid_core* core, uint16_t channel_type, uint16_t direction,
                                      const voduzo_message_head* head, const uint8_t* body);
// A vendor control body for the local device; logged and dropped while the
// link is not connected.
void ruvid_core_send_voduzo_control_message(ruvid_core* core, const uint8_t* body, size_t size);
