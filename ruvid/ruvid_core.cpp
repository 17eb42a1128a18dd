// The core of ruvid (ruvid_core.h).
#include "ruvid_core.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hal_event_loop.h"
#include "hal_log.h"
#include "hal_log_limit.h"
#include "hal_sockaddr.h"
#include "hal_string.h"
#include "ruvi_xml.h"
#include "ruvid_platform.h"
#include "ruvid_preset_files.h"
#include "ruvid_server.h"
#include "ruvid_voduzo.h"
#include "voduzo_client.h"
#include "voduzo_ids.h"
#include "zerva.h"

namespace {

// The longest interface name the core keeps, as the host reports it.
constexpr size_t kInterfaceNameMax = 62;
// The model has room for a primary and a secondary server only, so asking the host for more than
// two would bring addresses with nowhere to go.
constexpr uint32_t kDnsServerCapacity = 2;
// Address, name and index are all asked for, because take_gateway accepts an address only when the
// name or the index ties it to the served interface.
constexpr uint32_t kGatewayQuery = HAL_GATEWAY_ADDRESS | HAL_GATEWAY_INTERFACE_NAME | HAL_GATEWAY_INTERFACE_INDEX;
// Control messages to the local device carry no message class of their own.
constexpr uint16_t kControlMessageClass = 0xFFFF;
// Saved model files are readable by the tools that inspect them.
constexpr mode_t kModelFileMode = 0644;

// Factory values of the components the host does not describe.
constexpr uint16_t kDefaultDhcpLocalPort = 67;
// The four values from here up to the advertisement base go into a cleared model by
// set_component_defaults, so a component field without a factory value there keeps its cleared
// value.
constexpr uint16_t kDefaultIgmpVersion = 2;
constexpr uint16_t kDefaultIgmpRate = 120;
constexpr uint8_t kDefaultCarpAdvertisementBase = 1;

// A starting point for status reports that name a single part: the caller copies it and then sets
// the one mask it means.
const ruvi_masks kNoMasks = {0, 0, 0};

}  // namespace

// The state behind the daemon. It owns server, platform, voduzo, model and scratch, which
// ruvid_core_new makes and ruvid_core_delete frees; env and config belong to the caller and must
// outlive it. A change is built in scratch, stored in model, marked in changes and then handed out
// by ruvid_core_process_changes. There is no lock here, so the calls have to come from one thread,
// that of the event loop in env.
struct ruvid_core {
    hal_env* env;
    ruvid_core_config* config;
    // Empty until ruvid_core_initialise fills it with the name the host reports, which also covers
    // a configuration that picks the interface by index.
    char interface_name[RUVID_CORE_INTERFACE_NAME_SIZE];
    ruvid_server* server;
    ruvid_platform* platform;
    ruvid_voduzo* voduzo;
    // Held as exactly 0 or 1, since ruvid_core_set_active compares it with the new value to tell
    // whether anything changed. It goes to the platform adapter with each change set.
    uint32_t active;
    // The current state of the components, both configuration and status. The device is allocated
    // once and later changed in place, so pointers handed to the adapter and to callers of
    // ruvid_core_get_model stay good until the core is deleted.
    ruvi_device* model;
    // A candidate component is built here before it is compared with the model.
    ruvi_device* scratch;
    // Set while the platform adapter applies a change set.
    uint32_t processing;
    // The parts of each component changed since the last processing.
    ruvi_masks changes[RUVI_NUM_COMPONENTS];
    // The queued deferred pass, 0 when none.
    uint32_t async_id;
};

namespace {

hal_logger* core_log(const ruvid_core* core)
{
    return core->env->log;
}

// The buffer has to hold HAL_ERROR_MESSAGE_SIZE bytes and must live as long as the returned text
// is used, so callers keep it on their own stack beside the log call.
const char* error_text(hal_error error, char* buffer)
{
    return hal_error_message(error, buffer);
}

// The slot refers to the component inside the device rather than to a copy, so
// ruvi_component_ptr_copy with this slot as its destination changes the model, although the slot
// itself is const.
const ruvi_component_ptr* model_slot(const ruvid_core* core, ruvi_component_type_t type)
{
    return ruvi_device_get_component_slot(core->model, type);
}

// What this slot holds is left over from the last candidate, whatever request or file that came
// from. Copy the model into it before laying new parts over it.
const ruvi_component_ptr* scratch_slot(const ruvid_core* core, ruvi_component_type_t type)
{
    return ruvi_device_get_component_slot(core->scratch, type);
}

// ---- Link to the local services ----

ruvi_voduzo_state_t link_state(const ruvid_core* core)
{
    return ruvid_voduzo_get_state(core->voduzo);
}

// ---- Platform hooks ----

ruvi_device* platform_get_model(void* context)
{
    // The four hooks get back as context the core that create_platform stored in the host record.
    // The model is still null while the adapter is being created, because ruvid_core_new makes the
    // devices afterwards.
    return static_cast<ruvid_core*>(context)->model;
}

const char* platform_get_interface_name(void* context)
{
    return static_cast<ruvid_core*>(context)->interface_name;
}

void platform_set_component_status(void* context, const ruvi_component_data* data)
{
    // The adapter may call this while it is applying a change set. The model is updated at once in
    // that case, but the processing of the change is put off to a deferred pass.
    ruvid_core_set_component_status(static_cast<ruvid_core*>(context), data);
}

void platform_send_control_message(void* context, const uint8_t* body, size_t size)
{
    ruvid_core_send_voduzo_control_message(static_cast<ruvid_core*>(context), body, size);
}

hal_error create_platform(ruvid_core* core)
{
    // The hooks are the adapter's way back into the core. Whatever error the adapter's creation
    // gives, the caller sees HAL_ERROR_NOMEMORY.
    ruvid_platform_host host{};
    host.context = core;
    host.get_model = platform_get_model;
    host.get_interface_name = platform_get_interface_name;
    host.set_component_status = platform_set_component_status;
    host.send_control_message = platform_send_control_message;
    hal_error result =
        ruvid_platform_new_with_host(core->env, core->config->platform, &core->config->limits, &host, &core->platform);
    return result == HAL_ERROR_SUCCESS ? result : HAL_ERROR_NOMEMORY;
}

// ---- Marks and processing ----

bool masks_hold_status_parts(ruvi_component_type_t type, const ruvi_masks* masks)
{
    // The statuses mask speaks for itself, but the fields mask carries both kinds of part, so it
    // is cut down to the bits that the component's table entry lists as status.
    const ruvi_masks& status = RUVI_COMPONENT_INFOS[type].status;
    return masks->statuses != 0 || (masks->fields & status.fields) != 0;
}

// A component's configuration and status fields never share a bit, so the
// fields mask alone tells which kind of part changed.
bool masks_hold_config_parts(ruvi_component_type_t type, const ruvi_masks* masks)
{
    const ruvi_masks& config = RUVI_COMPONENT_INFOS[type].config;
    return masks->configs != 0 || (masks->fields & config.fields) != 0;
}

// Marks add up until the next pass takes them: a change of fields 0x1 followed by one of fields
// 0x4 leaves 0x5. Changes that arrive while a pass is running are therefore merged and not lost.
void ruvid_core_mark_changes(ruvid_core* core, ruvi_component_type_t type, const ruvi_masks* masks)
{
    core->changes[type].configs |= masks->configs;
    core->changes[type].statuses |= masks->statuses;
    core->changes[type].fields |= masks->fields;
}

void ruvid_core_process_changes(ruvid_core* core, const ruvid_server_slot* exclude);

void ruvid_core_handle_async_changes(uint32_t cause, hal_event_loop* loop, uint32_t id, void* user)
{
    (void)loop;
    (void)id;
    ruvid_core* core = static_cast<ruvid_core*>(user);
    // The id is cleared before the pass runs. A status reported by the adapter during that pass
    // can then queue a new deferred pass; with the old id still set,
    // ruvid_core_schedule_async_changes would return without queueing.
    core->async_id = 0;
    // For another cause than a run the marks are left as they are and nothing is processed.
    if (cause == HAL_EVENT_LOOP_CAUSE_RUN)
        ruvid_core_process_changes(core, nullptr);
}

void ruvid_core_schedule_async_changes(ruvid_core* core)
{
    // One queued pass is enough for several reports, because it takes whatever marks have gathered
    // by the time it runs.
    if (core->async_id != 0)
        return;
    hal_error result =
        hal_event_loop_postproc_add(core->env->events, &core->async_id, ruvid_core_handle_async_changes, core);
    if (result != HAL_ERROR_SUCCESS) {
        char message[HAL_ERROR_MESSAGE_SIZE];
        // The marks stay: the next change that is processed takes them along.
        HAL_LOG_LIMITED(core_log(core), HAL_LOGLEVEL_ERROR, "%s: error queueing deferred changes: %s\n", __func__,
                        error_text(result, message));
        core->async_id = 0;
    }
}

// Hands the marked changes out in a fixed order: remote access to the server, the change set to
// the adapter, the notice to the clients and last the model file. The model must already hold the
// new values. A non-null exclude is passed on to the server as the slot to leave out of the
// notice.
void ruvid_core_process_changes(ruvid_core* core, const ruvid_server_slot* exclude)
{
    if (core->processing) {
        // A status reported while the adapter applies an earlier change set:
        // it is processed after the current callback, never from inside it.
        ruvid_core_schedule_async_changes(core);
        return;
    }
    // The marks are moved to a local copy and cleared before the adapter is called. Marks set by
    // its status reports then start a fresh set for the deferred pass; clearing after the call
    // would wipe them out.
    ruvi_masks changes[RUVI_NUM_COMPONENTS];
    memcpy(changes, core->changes, sizeof(changes));
    memset(core->changes, 0, sizeof(core->changes));
    uint32_t components = 0;
    bool configuration_changed = false;
    // Two things are gathered from the marks: the set of components to announce, and whether any
    // configuration part is among them, which decides about the save. A pass with only BASE
    // statuses marked gives one component bit and no save.
    for (ruvi_component_type_t type = 0; type < RUVI_NUM_COMPONENTS; ++type) {
        if (!ruvi_masks_are_empty(&changes[type]))
            components |= ruvi_component_set_bit(type);
        if (masks_hold_config_parts(type, &changes[type]))
            configuration_changed = true;
    }
    if (components == 0)
        return;

    // The flag covers the adapter call, during which a nested call of this function would hand the
    // adapter a second change set while it is still applying the first.
    core->processing = 1;
    // The server learns of the remote access setting only when that very part was marked and BASE
    // is not passive on this platform. The value is read from the model, where it has been stored
    // before the marks were set.
    if (core->config->platform->passive[RUVI_COMPONENT_TYPE_BASE] == 0 &&
        (changes[RUVI_COMPONENT_TYPE_BASE].configs & RUVI_BASE_CONFIG_REMOTE_ACCESS_ENABLED) != 0)
        ruvid_server_set_remote_access_enabled(
            core->server, static_cast<uint32_t>(ruvi_base_is_remote_access_enabled(ruvi_device_get_base(core->model))));
    ruvid_platform_handle_components_changed(core->platform, core->active, changes);
    core->processing = 0;
    ruvid_server_fire_components_changed(core->server, components, exclude);
    // The model file holds configuration only: a pass of statuses alone (the
    // link retrying every few seconds, statistics) would rewrite the same
    // text and wear out the appliance's flash.
    if (configuration_changed) {
        // A failed save is logged by the save itself; the change stays applied.
        ruvid_core_save_model(core, nullptr);
    }
}

// ---- Candidates ----

void ruvid_core_prepare_input(ruvi_component_type_t type, ruvi_device* device)
{
    // Tidies the candidate in place before it is compared, so that the model gets PTP without
    // duplicate unicast devices and IGMP within the device's limits. Other components pass
    // unchanged.
    if (type == RUVI_COMPONENT_TYPE_PTP)
        ruvi_ptp_filter_duplicate_unicast_devices(ruvi_device_get_ptp(device));
    else if (type == RUVI_COMPONENT_TYPE_IGMP)
        ruvi_igmp_enforce_limits(ruvi_device_get_igmp(device), ruvi_device_get_limits(device));
}

// A request that names no part of its component (a GET) copies nothing into
// the candidate, so the candidate would equal the model and the clear, copy
// and compare can be skipped. Not so for the components whose input is
// tidied before the compare: the tidying could still change the model.
bool request_keeps_component(ruvi_component_type_t type, const ruvi_masks* masks)
{
    // With masks 0/0/0 a CARP request is settled here as unchanged, while a PTP request with the
    // same empty masks still goes through copy, tidying and compare.
    return ruvi_masks_are_empty(masks) && type != RUVI_COMPONENT_TYPE_PTP && type != RUVI_COMPONENT_TYPE_IGMP;
}

// Copies the candidate into the model when it differs; true when it did.
bool store_candidate(ruvid_core* core, ruvi_component_type_t type)
{
    // The whole component is compared, not just the parts a request named, so a change made by the
    // tidying counts too. Callers mark changes only on true, which keeps a repeated identical
    // request from reaching the adapter, the clients and the file.
    bool changed = ruvi_component_ptr_equals(type, model_slot(core, type), scratch_slot(core, type)) == 0;
    if (changed)
        ruvi_component_ptr_copy(type, model_slot(core, type), scratch_slot(core, type),
                                ruvi_device_get_limits(core->model));
    return changed;
}

// ---- Defaults from the host ----

void take_gateway(const hal_gateway_info* gateway, const hal_interface* served, ruvi_base* base)
{
    // The gateway counts only if it lies on the served interface, shown by its index or by its
    // name; one match is enough. If the host gives an address with neither, or for another
    // interface, the model's gateway stays as it was, which is cleared when called from
    // ruvid_load_defaults.
    if ((gateway->flags & HAL_GATEWAY_ADDRESS) == 0)
        return;
    if ((gateway->flags & HAL_GATEWAY_INTERFACE_INDEX) != 0) {
        if (gateway->interface_index == served->index)
            base->gateway = gateway->gateway;
    }
    if ((gateway->flags & HAL_GATEWAY_INTERFACE_NAME) != 0) {
        if (strncmp(gateway->interface_name, served->name, sizeof(gateway->interface_name)) == 0)
            base->gateway = gateway->gateway;
    }
}

void set_component_defaults(ruvi_device* model)
{
    // Expects a freshly cleared model: the flag is added to what is there, while the other values
    // are simply overwritten.
    ruvi_device_get_ptp(model)->config_flags |= RUVI_PTP_CONFIG_MULTICAST_PORT_ENABLED;
    ruvi_dhcp* dhcp = ruvi_device_get_dhcp(model);
    dhcp->redundancy_mode = RUVI_REDUNDANCY_MODE_NONE;
    dhcp->local_port = kDefaultDhcpLocalPort;
    ruvi_igmp* igmp = ruvi_device_get_igmp(model);
    igmp->version = kDefaultIgmpVersion;
    igmp->rate = kDefaultIgmpRate;
    ruvi_carp* carp = ruvi_device_get_carp(model);
    carp->advertisement_base = kDefaultCarpAdvertisementBase;
    carp->advertisement_skew = 0;
}

// Fills the model with what the host reports and the factory values. Each
// failure is logged and returned at once; the model keeps what was filled.
hal_error ruvid_load_defaults(hal_env* env, const ruvid_core_config* config, ruvid_platform* platform,
                              ruvi_device* model)
{
    // Each step runs only if the ones before it succeeded, and result carries the first error to
    // the end. The link state is not filled in here; callers follow up with
    // ruvid_core_update_status.
    hal_logger* log = env->log;
    char message[HAL_ERROR_MESSAGE_SIZE];
    HAL_LOG_LIMITED(log, HAL_LOGLEVEL_DEBUG, "%s: starting\n", __func__);
    ruvi_device_clear(model);
    ruvi_base* base = ruvi_device_get_base(model);

    // The configured query picks the interface, and the record it brings back feeds the later
    // steps: its hardware address gives the instance id, its address and netmask go into BASE, and
    // its index and name select the gateway.
    hal_interface served{};
    hal_error result = hal_interface_get(&served, &config->interface);
    if (result != HAL_ERROR_SUCCESS)
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s: error getting interface: %s\n", __func__,
                        error_text(result, message));
    if (result == HAL_ERROR_SUCCESS) {
        // Set right after the interface is found and ahead of the host queries below, so remote
        // access is on by default even when one of those fails.
        base->config_flags |= RUVI_BASE_CONFIG_REMOTE_ACCESS_ENABLED;
        result = ruvid_platform_get_host_name(platform, base->host_name, sizeof(base->host_name));
        if (result != HAL_ERROR_SUCCESS)
            HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s: error getting host name (via platform): %s\n", __func__,
                            error_text(result, message));
    }
    if (result == HAL_ERROR_SUCCESS) {
        result = ruvid_platform_get_dns_domain_name(platform, base->dns_domain_name, sizeof(base->dns_domain_name));
        if (result != HAL_ERROR_SUCCESS)
            HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s: error getting domain name (via platform): %s\n", __func__,
                            error_text(result, message));
    }
    if (result == HAL_ERROR_SUCCESS) {
        zerva_instance_id_init_from_eui48(&base->instance_id, served.mac, 0);
        base->address = served.address;
        base->netmask = served.netmask;
        // The count goes in as the room in the array and is read afterwards as the number of
        // servers found. With 1 only the primary server is set, with 0 neither, and neither case
        // is an error.
        uint32_t count = kDnsServerCapacity;
        hal_sockaddr servers[kDnsServerCapacity] = {};
        result = hal_inet_get_dns_servers(&count, servers);
        if (result != HAL_ERROR_SUCCESS) {
            HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s: error getting dns servers: %s\n", __func__,
                            error_text(result, message));
        } else {
            if (count >= 1)
                base->primary_dns_server = servers[0];
            if (count >= 2)
                base->secondary_dns_server = servers[1];
        }
    }
    if (result == HAL_ERROR_SUCCESS) {
        hal_gateway_info gateway{};
        // The flags go in as the parts asked for, and take_gateway reads them afterwards as the
        // parts the host could supply.
        gateway.flags = kGatewayQuery;
        result = hal_inet_get_gateway(&gateway);
        if (result != HAL_ERROR_SUCCESS)
            HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s: error getting gateway: %s\n", __func__,
                            error_text(result, message));
        else
            take_gateway(&gateway, &served, base);
    }
    // Reached with success only when every host query above went through. After a failure the
    // DHCP, IGMP and CARP values stay cleared, for example a DHCP local port of 0 instead of 67.
    if (result == HAL_ERROR_SUCCESS) {
        set_component_defaults(model);
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_DEBUG, "%s: finished\n", __func__);
    }
    return result;
}

// Writes the link state straight into the model without marks, adapter call or notice to clients.
// It serves start-up and reset, where the model has just been refilled; a change of state while
// running goes through ruvid_core_handle_voduzo_state instead.
void ruvid_core_update_status(ruvid_core* core)
{
    ruvi_voduzo_state_t state = link_state(core);
    ruvi_device_get_base(core->model)->voduzo_state = state;
    HAL_LOG_LIMITED(core_log(core), HAL_LOGLEVEL_NOTICE, "%s: voduzo state is %s\n", __func__,
                    ruvi_voduzo_state_to_string(state));
}

// ---- Files ----

hal_error preset_path(const ruvid_core* core, const char* name, char* buffer, size_t size)
{
    // snprintf returns the length the whole path needs, so a path that does not fit is refused
    // instead of being used cut short. For a buffer of 16, "/presets" plus "/" plus "startup"
    // needs 16 characters and the terminator: 16 < 16 is false and the name is refused.
    int written = snprintf(buffer, size, "%s%c%s", ruvid_platform_get_preset_directory(core->platform),
                           ruvid_platform_get_dir_separator(), name);
    return written >= 0 && static_cast<size_t>(written) < size ? HAL_ERROR_SUCCESS : HAL_ERROR_INVALIDPARAMETER;
}

// A saved model file is named by a plain file name: whatever a client sends
// must not reach outside the preset directory.
bool preset_name_is_valid(const char* name)
{
    // The scan stops one character past the limit, which is enough to tell that a name is too long
    // without reading all of it. A name such as "a..b" is refused along with "..", while ".a"
    // passes.
    size_t length = strnlen(name, RUVID_CORE_PRESET_NAME_MAX + 1);
    return length > 0 && length <= RUVID_CORE_PRESET_NAME_MAX && strcmp(name, ".") != 0 &&
           strchr(name, '/') == nullptr && strstr(name, "..") == nullptr;
}

const char* name_or_default(const char* name, const char* fallback)
{
    // Clients may leave a name out or send it empty; both mean the default. The result points at
    // one of the two arguments and is not a copy.
    return name != nullptr && name[0] != '\0' ? name : fallback;
}

// A client's preset name as the log shows it: escaped and cut, since it
// comes from the network.
const char* printable(const char* name, char* buffer)
{
    // The buffer must hold HAL_LOG_ESCAPED_SIZE bytes. A null name is passed on with length 0, so
    // requests that leave a name out can be logged before the defaults are put in.
    return hal_log_escape(name, name != nullptr ? strlen(name) : 0, buffer, HAL_LOG_ESCAPED_SIZE);
}

// The daemon's own files: never counted as presets, always writable.
constexpr size_t kOwnNameCount = 2;

// Fills the array with pointers into the configuration, so they are good as long as that record.
// The array size is shared with the calls that take it through kOwnNameCount; a further file of
// the daemon needs both changed, and is_own_name too.
void own_names(const ruvid_core* core, const char* names[kOwnNameCount])
{
    names[0] = core->config->startup_filename;
    names[1] = core->config->running_filename;
}

bool is_own_name(const ruvid_core* core, const char* name)
{
    return strcmp(name, core->config->startup_filename) == 0 || strcmp(name, core->config->running_filename) == 0;
}

// A name the start-up would take for the left-over of an interrupted write
// and remove: a file a client made under it would be neither counted as a
// preset nor kept, so clients never get to use it.
bool is_reserved_name(const ruvid_core* core, const char* name, const char* function)
{
    // The check needs the daemon's own names as well, because the temporaries looked for are named
    // after them. The function argument is the request's name, so that the log line points at the
    // copy or move and not at this helper.
    const char* names[kOwnNameCount];
    own_names(core, names);
    if (!ruvid_preset_is_temporary_name(name, names, kOwnNameCount))
        return false;
    char shown[HAL_LOG_ESCAPED_SIZE];
    HAL_LOG_LIMITED(core_log(core), HAL_LOGLEVEL_WARNING,
                    "%s: refusing the name '%s': it is the daemon's temporary file\n", function, printable(name, shown));
    return true;
}

bool is_regular_file(const char* path)
{
    // lstat does not follow symbolic links, so a link in the preset directory is not taken for an
    // existing preset even when it points at a regular file.
    struct stat info {};
    return lstat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// Whether a copy or move may write name: over an existing preset or one of
// the daemon's own files always; a new preset only while fewer than the
// limit exist, so that clients cannot fill the disk with files. Anything at
// path that is no regular file is not counted, so writing there is new too.
bool preset_room_for(const ruvid_core* core, const char* name, const char* path, const char* function)
{
    // The two free cases come first and spare the directory scan: neither writing an own file nor
    // replacing a preset adds to the count.
    if (is_own_name(core, name) || is_regular_file(path))
        return true;
    const char* names[kOwnNameCount];
    own_names(core, names);
    const char* directory = ruvid_platform_get_preset_directory(core->platform);
    // With a limit of 10, nine existing presets let a tenth be made and ten refuse the next. A
    // limit of 0 refuses every new preset, while existing ones can still be overwritten.
    if (ruvid_preset_count(directory, names, kOwnNameCount) < core->config->preset_limit)
        return true;
    HAL_LOG_LIMITED(core_log(core), HAL_LOGLEVEL_WARNING, "%s: refusing a new preset: %u presets exist already\n",
                    function, static_cast<unsigned>(core->config->preset_limit));
    return false;
}

// Left-overs of a write that a crash interrupted would stay for good.
void remove_leftover_temporaries(ruvid_core* core)
{
    const char* names[kOwnNameCount];
    own_names(core, names);
    ruvid_preset_remove_temporaries(ruvid_platform_get_preset_directory(core->platform), names, kOwnNameCount,
                                    core_log(core));
}

// Makes the rename that follows survive a power cut; the file itself is
// complete either way.
void sync_directory_of(const char* path)
{
    // Cuts the path down to its directory: "/a/b" gives "/a", "/b" gives "/" because the root
    // separator has to stay, and "b" without a separator gives ".".
    char directory[RUVID_CORE_FILENAME_SIZE];
    hal_strlcpy(directory, path, sizeof(directory));
    char* separator = strrchr(directory, '/');
    if (separator == nullptr)
        hal_strlcpy(directory, ".", sizeof(directory));
    else if (separator == directory)
        separator[1] = '\0';
    else
        *separator = '\0';
    // A failure to open or sync the directory is not reported: the rename has already happened,
    // and only its survival of a power cut is at stake.
    int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Writes the model to a temporary file and renames that over path, so that a reader finds either
// the old file or the complete new one, never a half-written one. On each failure after the
// temporary exists it is removed and the file at path is left as it was.
hal_error write_model_file(ruvid_core* core, const char* path)
{
    char temporary[RUVID_CORE_FILENAME_SIZE + 8];
    if (!ruvid_preset_temporary_template(path, temporary, sizeof(temporary)))
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    // mkostemp puts the real name into the template in place, so from here on temporary is the
    // name to rename or unlink.
    int fd = mkostemp(temporary, O_CLOEXEC);
    FILE* stream = nullptr;
    if (fd < 0) {
        result = hal_error_get_last();
    } else {
        // mkostemp creates the file readable by its owner only. fchmod sets the mode on the
        // descriptor, where the process umask does not reduce it.
        fchmod(fd, kModelFileMode);
        stream = fdopen(fd, "w");
        if (stream == nullptr) {
            // The error is fetched before close and unlink, since either of them could replace it.
            // fdopen has not taken over the descriptor when it fails, so it is closed by hand.
            result = hal_error_get_last();
            close(fd);
            unlink(temporary);
        }
    }
    if (stream != nullptr) {
        result = ruvi_device_write_file_helper(nullptr, core->model, &core->config->interface, stream);
        // fflush moves the text from the stream's buffer to the kernel and fsync from there to the
        // disk, so fsync alone would miss what is still buffered. Both come before the rename;
        // otherwise a power cut could leave the new name on a file without its contents.
        if (result == HAL_ERROR_SUCCESS && fflush(stream) != 0)
            result = hal_error_get_last();
        if (result == HAL_ERROR_SUCCESS && fsync(fileno(stream)) != 0)
            result = hal_error_get_last();
        // The stream is closed whatever happened before, which also closes the descriptor. An
        // error from closing counts only when there is no earlier one to report.
        if (fclose(stream) != 0 && result == HAL_ERROR_SUCCESS)
            result = hal_error_get_last();
        if (result == HAL_ERROR_SUCCESS && rename(temporary, path) != 0)
            result = hal_error_get_last();
        if (result == HAL_ERROR_SUCCESS)
            sync_directory_of(path);
        else
            unlink(temporary);
    }
    return result;
}

bool interface_matches(const hal_interface_query* file, const hal_interface_query* daemon)
{
    // Both queries must pick the interface in the same way: a file that names it by index does not
    // match a daemon started with a name, even if both mean the same interface. With equal flags,
    // each part that the flags mention is compared.
    bool same = file->flags == daemon->flags;
    if (same && (daemon->flags & HAL_INTERFACE_QUERY_NAME) != 0)
        same = strncmp(file->name, daemon->name, sizeof(daemon->name)) == 0;
    if (same && (daemon->flags & HAL_INTERFACE_QUERY_INDEX) != 0)
        same = file->index == daemon->index;
    return same;
}

// Takes the parts a loaded file holds into the model, component by component.
void take_loaded_model(ruvid_core* core, ruvi_device* loaded, const ruvi_masks* file_masks)
{
    // Sets marks but does not process them, so the caller can hand the whole file to the adapter
    // as one change set instead of one for each component.
    const ruvi_limits* limits = ruvi_device_get_limits(core->scratch);
    for (ruvi_component_type_t type = 0; type < RUVI_NUM_COMPONENTS; ++type) {
        // A file holds configuration only; a status part in a hand-made file
        // would otherwise overwrite what the daemon measured.
        const ruvi_masks& config = RUVI_COMPONENT_INFOS[type].config;
        // Only bits that the file holds and that are configuration remain. If the file has fields
        // 0x0F and the component's configuration fields were 0x03, the mask becomes 0x03 and the
        // other fields keep the model's values.
        ruvi_masks masks = {static_cast<uint16_t>(file_masks[type].configs & config.configs),
                            static_cast<uint16_t>(file_masks[type].statuses & config.statuses),
                            static_cast<uint16_t>(file_masks[type].fields & config.fields)};
        // The candidate starts as a copy of the model, so that whatever the file leaves out keeps
        // its current value rather than being reset.
        ruvi_component_ptr_copy(type, scratch_slot(core, type), model_slot(core, type), limits);
        ruvi_component_ptr_copy_fields(type, scratch_slot(core, type), ruvi_device_get_component_slot(loaded, type),
                                       limits, &masks);
        ruvid_core_prepare_input(type, core->scratch);
        if (store_candidate(core, type))
            ruvid_core_mark_changes(core, type, &masks);
    }
}

hal_error send_control_message(voduzo_client* client, const uint8_t* body, size_t size)
{
    // The client call takes a 16-bit size: 65535 bytes still pass, while 65536 would turn into 0
    // in the cast below.
    if (size > UINT16_MAX)
        return HAL_ERROR_INVALIDPARAMETER;
    return voduzo_client_send_control_message(client, nullptr, nullptr, nullptr, kControlMessageClass,
                                              VODUZO_VENDOR_ID_HALVORIN, body, static_cast<uint16_t>(size), nullptr);
}

}  // namespace

// ---- Configuration ----

hal_error ruvid_core_config_init_defaults(ruvid_core_config* config)
{
    // The caller has to set the server and platform pointers beforehand. They are the only things
    // read from the record, and they are kept aside because the memset would wipe them.
    if (config == nullptr || config->server == nullptr || config->platform == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    ruvid_server_config* server = config->server;
    ruvid_platform_config* platform = config->platform;
    memset(config, 0, sizeof(*config));
    config->server = server;
    config->platform = platform;
    config->limits.flags = 0;
    // The same 1.4.2 as the RUVID_CONFIG_VERSION constants that the usage prints; the two places
    // have to be changed together.
    config->limits.server_version = {1, 4, 2};
    config->limits.num_components = RUVI_NUM_COMPONENTS;
    // These limits are a starting point: ruvid_core_new passes the record to
    // ruvid_platform_update_limits before it builds the devices from it.
    config->limits.max_ptp_unicast_devices = 102;
    config->limits.max_ptp_unicast_device_addresses = 3;
    config->limits.max_dns_subdomains = 40;
    hal_strlcpy(config->startup_filename, RUVID_CORE_DEFAULT_STARTUP_FILENAME, sizeof(config->startup_filename));
    hal_strlcpy(config->running_filename, RUVID_CORE_DEFAULT_RUNNING_FILENAME, sizeof(config->running_filename));
    // With 0 here ruvid_core_load_model and ruvid_core_save_model return success without touching
    // a file. Copying and moving presets on request does not depend on it.
    config->persistent = 1;
    config->preset_limit = RUVID_PRESET_DEFAULT_LIMIT;
    hal_error result = ruvid_server_config_init_defaults(server);
    if (result == HAL_ERROR_SUCCESS)
        result = ruvid_platform_config_init_defaults(platform);
    return result;
}

// ---- Lifecycle ----

hal_error ruvid_core_new(hal_env* env, ruvid_core_config* config, ruvid_core** out)
{
    // Builds the parts without starting them; ruvid_core_initialise does that. On success *out
    // receives the core and the caller has to delete it. On failure the parts made so far are
    // deleted and *out is left untouched.
    if (env == nullptr || env->events == nullptr || config == nullptr || config->server == nullptr ||
        config->platform == nullptr || out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    // Zeroed memory matters: parts not yet made are null when ruvid_core_delete runs after a
    // failed step, no pass is queued, no changes are marked and the core starts inactive.
    ruvid_core* core = static_cast<ruvid_core*>(calloc(1, sizeof(ruvid_core)));
    if (core == nullptr) {
        result = HAL_ERROR_NOMEMORY;
    } else {
        core->env = env;
        core->config = config;
        // The adapter comes first because it has a say in the limits, and both devices are built
        // with those. Model and scratch must share the same limits, since components are copied
        // between them in both directions.
        result = create_platform(core);
    }
    if (result == HAL_ERROR_SUCCESS && ruvid_platform_update_limits(core->platform, &config->limits) != 0)
        result = HAL_ERROR_NOMEMORY;
    if (result == HAL_ERROR_SUCCESS)
        result = ruvi_device_new(nullptr, &config->limits, &core->model);
    if (result == HAL_ERROR_SUCCESS)
        result = ruvi_device_new(nullptr, &config->limits, &core->scratch);
    if (result == HAL_ERROR_SUCCESS)
        result = ruvid_voduzo_new(env, &core->voduzo);
    if (result == HAL_ERROR_SUCCESS) {
        // Function and context are set before the link is started in ruvid_core_initialise, so its
        // first event already finds the core.
        ruvid_voduzo_set_event_fn(core->voduzo, ruvid_core_handle_voduzo_event);
        ruvid_voduzo_set_context(core->voduzo, core);
        result = ruvid_server_new(core, &core->server);
    }
    if (result == HAL_ERROR_SUCCESS)
        *out = core;
    else
        ruvid_core_delete(core);
    return result;
}

// Starts the parts in the order they need each other, each step only after the last succeeded. To
// be called once after ruvid_core_new; after a failure ruvid_core_terminate or ruvid_core_delete
// clears up.
hal_error ruvid_core_initialise(ruvid_core* core)
{
    if (core == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_logger* log = core_log(core);
    // The error of this query is kept while the left-overs are removed, and stops the start-up
    // only after that.
    hal_interface served{};
    hal_error result = hal_interface_get(&served, &core->config->interface);
    // Clients copy and move presets through temporaries also when the daemon
    // keeps no model of its own, so their left-overs go in either mode.
    remove_leftover_temporaries(core);
    if (result == HAL_ERROR_SUCCESS) {
        // Copies at most 62 characters and the terminator. The name has to be in place before the
        // adapter is started, as the adapter can ask for it through its hook.
        hal_strlcpy(core->interface_name, served.name, kInterfaceNameMax + 1);
        result = ruvid_platform_initialise(core->platform);
    }
    if (result == HAL_ERROR_SUCCESS)
        result = ruvid_server_initialise(core->server);
    if (result == HAL_ERROR_SUCCESS) {
        // A host that cannot report everything still gets a daemon.
        ruvid_load_defaults(core->env, core->config, core->platform, core->model);
        hal_log(log, HAL_LOGLEVEL_DEBUG, "%s: finished, BASE IS:\n", __func__);
        ruvi_log_component_ptr(log, HAL_LOGLEVEL_DEBUG, RUVI_COMPONENT_TYPE_BASE, nullptr,
                               model_slot(core, RUVI_COMPONENT_TYPE_BASE), 2);
        // The instance id is derived from the hardware address while the defaults are loaded, so
        // the server can be given it only now, although it was started earlier.
        ruvid_server_update_instance_id(core->server);
        // The link comes up last, when the model and the server are ready for the state changes it
        // reports.
        result = ruvid_voduzo_initialise(core->voduzo, core->interface_name, served.mac);
    }
    if (result == HAL_ERROR_SUCCESS)
        ruvid_core_update_status(core);
    return result;
}

// Stops the parts but keeps their memory, which ruvid_core_delete frees. A second call finds no
// queued pass and an already cleared model, which matters because ruvid_core_delete calls this
// again itself.
hal_error ruvid_core_terminate(ruvid_core* core)
{
    if (core == nullptr)
        return HAL_ERROR_SUCCESS;
    // The queued pass holds a pointer to the core, so it has to be taken back before the core goes
    // away; it must not run on the cleared model either.
    if (core->async_id != 0)
        hal_event_loop_postproc_remove(core->env->events, core->async_id, ruvid_core_handle_async_changes, core);
    core->async_id = 0;
    if (core->model != nullptr)
        ruvi_device_clear(core->model);
    ruvid_server_terminate(core->server);
    ruvid_platform_terminate(core->platform);
    ruvid_voduzo_terminate(core->voduzo);
    return HAL_ERROR_SUCCESS;
}

void ruvid_core_delete(ruvid_core* core)
{
    if (core == nullptr)
        return;
    // Terminating comes first, so that the parts are shut down while the model, which the adapter
    // can reach through its hook, still exists.
    ruvid_core_terminate(core);
    ruvi_device_delete(core->scratch);
    ruvi_device_delete(core->model);
    ruvid_server_delete(core->server);
    ruvid_platform_delete(core->platform);
    ruvid_voduzo_delete(core->voduzo);
    free(core);
}

// ---- Accessors ----

hal_env* ruvid_core_get_env(const ruvid_core* core)
{
    // Like the accessors below, takes a null core and answers null or 0 for it. The returned
    // objects are not handed over: callers must not free them.
    return core != nullptr ? core->env : nullptr;
}

const ruvid_core_config* ruvid_core_get_config(const ruvid_core* core)
{
    return core != nullptr ? core->config : nullptr;
}

const ruvi_limits* ruvid_core_get_limits(const ruvid_core* core)
{
    // The limits are read from the model and not from the configuration, so there are none to
    // return until ruvid_core_new has made the model.
    return core != nullptr && core->model != nullptr ? ruvi_device_get_limits(core->model) : nullptr;
}

ruvi_device* ruvid_core_get_model(const ruvid_core* core)
{
    return core != nullptr ? core->model : nullptr;
}

const char* ruvid_core_get_interface_name(const ruvid_core* core)
{
    return core != nullptr ? core->interface_name : nullptr;
}

ruvid_server* ruvid_core_get_server(const ruvid_core* core)
{
    return core != nullptr ? core->server : nullptr;
}

ruvid_platform* ruvid_core_get_platform(const ruvid_core* core)
{
    return core != nullptr ? core->platform : nullptr;
}

ruvid_voduzo* ruvid_core_get_voduzo(const ruvid_core* core)
{
    return core != nullptr ? core->voduzo : nullptr;
}

uint32_t ruvid_core_is_active(const ruvid_core* core)
{
    return core != nullptr ? core->active : 0;
}

// ---- Model changes ----

hal_error ruvid_core_set_active(ruvid_core* core, uint32_t active)
{
    if (core == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Reduced to 0 or 1 before the compare, so that calls with 1 and then 5 count as the same
    // state and the second one does nothing.
    active = active != 0 ? 1 : 0;
    if (active != core->active) {
        core->active = active;
        // Each part of every component is marked although no value changed, because the adapter
        // has to go through all of them when the daemon takes over or steps back.
        for (ruvi_component_type_t type = 0; type < RUVI_NUM_COMPONENTS; ++type)
            ruvid_core_mark_changes(core, type, &RUVI_COMPONENT_INFOS[type].all);
        ruvid_core_process_changes(core, nullptr);
    }
    return HAL_ERROR_SUCCESS;
}

// Applies a client's request to one component. Success is also returned when nothing changed and
// for a STATS request. A null slot means the request has no client behind it: the remote access
// check is skipped, and no slot is left out of the notice to the clients.
hal_error ruvid_core_set_component_config(ruvid_core* core, const ruvi_component_data* data,
                                          const ruvid_server_slot* slot)
{
    if (core == nullptr || data == nullptr || data->type >= RUVI_NUM_COMPONENTS || data->component == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_logger* log = core_log(core);
    ruvi_component_type_t type = data->type;
    HAL_LOG_LIMITED(log, HAL_LOGLEVEL_DEBUG, "%s: starting (%s,0x%04x/0x%04x/0x%04x,%p)\n", __func__,
                    ruvi_component_type_to_string(type), data->masks.configs, data->masks.statuses, data->masks.fields,
                    static_cast<const void*>(slot));
    hal_error result = HAL_ERROR_SUCCESS;
    // Checked ahead of the refusals below, so a STATS request is never turned down for its masks;
    // what it carries is ignored.
    if (type == RUVI_COMPONENT_TYPE_STATS) {
        // A STATS request is how a client asks for fresh statistics.
        ruvid_platform_update_stats(core->platform);
    } else if (slot != nullptr && !ruvid_server_client_is_local(slot) && type == RUVI_COMPONENT_TYPE_BASE &&
               (data->masks.configs & RUVI_BASE_CONFIG_REMOTE_ACCESS_ENABLED) != 0) {
        // Remote access can be switched by local clients only, in both directions. A remote client
        // that could switch it off would cut off its own way back in. The whole request is
        // refused, including other BASE parts it names.
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_WARNING, "%s: refusing a change of remote access from a remote client\n",
                        __func__);
        result = HAL_ERROR_POLICY;
    } else if (masks_hold_status_parts(type, &data->masks)) {
        // Statuses are the daemon's own measurements: clients never set them.
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_WARNING, "%s: refusing status parts in a request (%s,0x%04x/0x%04x/0x%04x)\n",
                        __func__, ruvi_component_type_to_string(type), data->masks.configs, data->masks.statuses,
                        data->masks.fields);
        result = HAL_ERROR_INVALIDDATA;
    } else if (request_keeps_component(type, &data->masks)) {
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_DEBUG, "%s: no changes\n", __func__);
    } else {
        const ruvi_limits* limits = ruvi_device_get_limits(core->scratch);
        // The candidate is the model with the named parts of the request laid over it. With CARP
        // at base 1 and skew 0, a request that names only the skew with value 100 gives base 1 and
        // skew 100; values the request holds outside its masks are not looked at.
        ruvi_component_ptr_clear(type, scratch_slot(core, type), limits);
        ruvi_component_ptr_copy(type, scratch_slot(core, type), model_slot(core, type), limits);
        ruvi_component_ptr_copy_fields(type, scratch_slot(core, type), &data->component, limits, &data->masks);
        ruvid_core_prepare_input(type, core->scratch);
        // The compare comes after the tidying, so a PTP request whose only news is a duplicate
        // device ends here without a change.
        if (!store_candidate(core, type)) {
            HAL_LOG_LIMITED(log, HAL_LOGLEVEL_DEBUG, "%s: no changes\n", __func__);
        } else {
            // The marks are the parts the request named, not the parts that differ: a part sent
            // with its old value is marked too if something else in the component changed.
            ruvid_core_mark_changes(core, type, &data->masks);
            // The slot that sent the request is passed on as the one to leave out of the notice.
            ruvid_core_process_changes(core, slot);
        }
    }
    return result;
}

// The path for measured values, used by the adapter's hook and by the link state. It has no
// result: bad arguments and unchanged values simply end it. The model is updated before it
// returns, even when processing has to wait for a deferred pass.
void ruvid_core_set_component_status(ruvid_core* core, const ruvi_component_data* data)
{
    if (core == nullptr || data == nullptr || data->type >= RUVI_NUM_COMPONENTS || data->component == nullptr)
        return;
    hal_logger* log = core_log(core);
    ruvi_component_type_t type = data->type;
    // Statuses follow requests: the line and its dump pass the limit together.
    if (HAL_LOG_LIMIT_ADMITS(log, HAL_LOGLEVEL_DEBUG, "ruvid_core_set_component_status: starting")) {
        hal_log(log, HAL_LOGLEVEL_DEBUG, "%s: starting (%s,0x%04x/0x%04x/0x%04x)\n", __func__,
                ruvi_component_type_to_string(type), data->masks.configs, data->masks.statuses, data->masks.fields);
        ruvi_log_component_data(log, HAL_LOGLEVEL_DEBUG, data, 2);
    }
    // Only the adapter and the link report statuses, never a client.
    assert(!masks_hold_config_parts(type, &data->masks));
    // Same steps as for a request, but without tidying, since status parts cannot break the rules
    // for input. The named parts are laid over a copy of the model, so the rest of the component
    // stays as it is.
    const ruvi_limits* limits = ruvi_device_get_limits(core->scratch);
    ruvi_component_ptr_copy(type, scratch_slot(core, type), model_slot(core, type), limits);
    ruvi_component_ptr_copy_fields(type, scratch_slot(core, type), &data->component, limits, &data->masks);
    if (!store_candidate(core, type)) {
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_DEBUG, "%s: no changes\n", __func__);
    } else {
        ruvid_core_mark_changes(core, type, &data->masks);
        // No slot is left out here, as no client caused the change. With only status parts marked,
        // the pass does not write the model file.
        ruvid_core_process_changes(core, nullptr);
    }
}

// ---- Model files ----

hal_error ruvid_core_load_model(ruvid_core* core, const char* path, uint32_t check_interface)
{
    // With a null path the start-up file is read, while ruvid_core_save_model writes the running
    // file by default. Changes made at run time thus reach the next start only once the running
    // file is copied over the start-up file.
    if (core == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (core->config->persistent == 0)
        return HAL_ERROR_SUCCESS;
    char buffer[RUVID_CORE_FILENAME_SIZE];
    hal_error result = HAL_ERROR_SUCCESS;
    if (path == nullptr) {
        result = preset_path(core, core->config->startup_filename, buffer, sizeof(buffer));
        path = buffer;
    }
    FILE* stream = nullptr;
    if (result == HAL_ERROR_SUCCESS) {
        // The "e" asks for close-on-exec, so that programs the daemon starts do not inherit the
        // stream. Whatever the reason for a failed open, it is reported as HAL_ERROR_NOTFOUND.
        stream = fopen(path, "re");
        if (stream == nullptr)
            result = HAL_ERROR_NOTFOUND;
    }
    ruvi_device* loaded = nullptr;
    // Filled by the reader with the parts the file really holds. Without it, values the file
    // leaves out could not be told from values set to zero.
    ruvi_masks masks[RUVI_NUM_COMPONENTS] = {};
    hal_interface_query selection{};
    if (stream != nullptr) {
        result = ruvi_device_new_from_file_helper(stream, masks, &selection, &loaded);
        fclose(stream);
    }
    // Checked before anything is taken over, so a file made for another interface leaves the model
    // untouched.
    if (result == HAL_ERROR_SUCCESS && check_interface != 0 && !interface_matches(&selection, &core->config->interface))
        result = HAL_ERROR_INVALIDDATA;
    if (result == HAL_ERROR_SUCCESS) {
        take_loaded_model(core, loaded, masks);
        // A single pass for the whole file. If the file changed any configuration, this pass also
        // writes the running file anew.
        ruvid_core_process_changes(core, nullptr);
    }
    ruvi_device_delete(loaded);
    return result;
}

hal_error ruvid_core_save_model(ruvid_core* core, const char* path)
{
    if (core == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (core->config->persistent == 0)
        return HAL_ERROR_SUCCESS;
    char buffer[RUVID_CORE_FILENAME_SIZE];
    hal_error result = HAL_ERROR_SUCCESS;
    if (path == nullptr) {
        result = preset_path(core, core->config->running_filename, buffer, sizeof(buffer));
        path = buffer;
    }
    if (result == HAL_ERROR_SUCCESS)
        result = write_model_file(core, path);
    // Logged here for all callers, which is why ruvid_core_process_changes can drop the result.
    if (result != HAL_ERROR_SUCCESS) {
        char message[HAL_ERROR_MESSAGE_SIZE];
        HAL_LOG_LIMITED(core_log(core), HAL_LOGLEVEL_ERROR, "%s: error saving model to '%s': %s\n", __func__, path,
                        error_text(result, message));
    }
    return result;
}

// ---- Requests ----

hal_error ruvid_core_reset(ruvid_core* core)
{
    if (core == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // The defaults go straight into the model, past the candidate and the compare, so the changes
    // have to be marked by hand below. An incomplete set of defaults does not stop the reset.
    ruvid_load_defaults(core->env, core->config, core->platform, core->model);
    ruvid_core_update_status(core);
    for (ruvi_component_type_t type = 0; type < RUVI_NUM_COMPONENTS; ++type) {
        // Only configuration is marked. For BASE the configs mask remains, so the remote access
        // setting still reaches the server and the adapter. Through these marks the pass below
        // also saves the reset model.
        ruvi_masks masks = RUVI_COMPONENT_INFOS[type].config;
        // The host-derived BASE values came from the host: writing them back
        // would change nothing there.
        if (type == RUVI_COMPONENT_TYPE_BASE)
            masks.fields = 0;
        ruvid_core_mark_changes(core, type, &masks);
    }
    ruvid_core_process_changes(core, nullptr);
    return HAL_ERROR_SUCCESS;
}

hal_error ruvid_core_yield(ruvid_core* core)
{
    if (core == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Only a CARP master has a role to give up. When CARP is disabled or the host is not master,
    // HAL_ERROR_INVALIDSTATE is returned and the adapter is not asked.
    const ruvi_carp* carp = ruvi_device_get_carp(core->model);
    hal_error result = HAL_ERROR_INVALIDSTATE;
    if (ruvi_carp_is_enabled(carp) && ruvi_carp_is_master(carp))
        result = ruvid_platform_yield(core->platform);
    return result;
}

hal_error ruvid_core_copy_config(ruvid_core* core, const char* source, const char* destination)
{
    if (core == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_logger* log = core_log(core);
    char shown_source[HAL_LOG_ESCAPED_SIZE];
    char shown_destination[HAL_LOG_ESCAPED_SIZE];
    HAL_LOG_LIMITED(log, HAL_LOGLEVEL_DEBUG, "%s: starting (source=%s dest=%s)\n", __func__,
                    printable(source, shown_source), printable(destination, shown_destination));
    // Without names the running file is copied over the start-up file, which keeps the current
    // settings for the next start.
    source = name_or_default(source, core->config->running_filename);
    destination = name_or_default(destination, core->config->startup_filename);
    HAL_LOG_LIMITED(log, HAL_LOGLEVEL_DEBUG, "%s: updated filenames are: source=%s dest=%s)\n", __func__,
                    printable(source, shown_source), printable(destination, shown_destination));
    hal_error result = HAL_ERROR_SUCCESS;
    char source_path[RUVID_CORE_FILENAME_SIZE];
    char destination_path[RUVID_CORE_FILENAME_SIZE];
    // The order counts: is_reserved_name is reached only with names that passed the validity
    // check, and both come before a path is built from them. The defaults are checked like names
    // from a client.
    if (!preset_name_is_valid(source) || !preset_name_is_valid(destination) ||
        is_reserved_name(core, source, __func__) || is_reserved_name(core, destination, __func__))
        result = HAL_ERROR_INVALIDPARAMETER;
    if (result == HAL_ERROR_SUCCESS)
        result = preset_path(core, source, source_path, sizeof(source_path));
    if (result == HAL_ERROR_SUCCESS)
        result = preset_path(core, destination, destination_path, sizeof(destination_path));
    // Needs the finished path, since an existing regular file there may be replaced even when the
    // limit has been reached.
    if (result == HAL_ERROR_SUCCESS && !preset_room_for(core, destination, destination_path, __func__))
        result = HAL_ERROR_POLICY;
    if (result == HAL_ERROR_SUCCESS)
        result = ruvid_platform_copy_file(core->platform, source_path, destination_path);
    char message[HAL_ERROR_MESSAGE_SIZE];
    if (result != HAL_ERROR_SUCCESS)
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s: error copying a saved model: %s\n", __func__,
                        error_text(result, message));
    HAL_LOG_LIMITED(log, HAL_LOGLEVEL_DEBUG, "%s: finished\n", __func__);
    return result;
}

hal_error ruvid_core_move_config(ruvid_core* core, const char* source, const char* destination)
{
    if (core == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_logger* log = core_log(core);
    char shown_source[HAL_LOG_ESCAPED_SIZE];
    char shown_destination[HAL_LOG_ESCAPED_SIZE];
    HAL_LOG_LIMITED(log, HAL_LOGLEVEL_DEBUG, "%s: starting (source=%s dest=%s)\n", __func__,
                    printable(source, shown_source), printable(destination, shown_destination));
    // The default source is the start-up file. Together with the rule below, a request with
    // neither name deletes the start-up file.
    source = name_or_default(source, core->config->startup_filename);
    // A missing or empty destination turns the move into a deletion. Its name is then neither
    // checked nor made into a path, so destination_path stays unset and must be used only when
    // remove is false.
    bool remove = destination == nullptr || destination[0] == '\0';
    hal_error result = HAL_ERROR_SUCCESS;
    char source_path[RUVID_CORE_FILENAME_SIZE];
    char destination_path[RUVID_CORE_FILENAME_SIZE];
    if (!preset_name_is_valid(source) || (!remove && !preset_name_is_valid(destination)) ||
        is_reserved_name(core, source, __func__) || (!remove && is_reserved_name(core, destination, __func__)))
        result = HAL_ERROR_INVALIDPARAMETER;
    if (result == HAL_ERROR_SUCCESS)
        result = preset_path(core, source, source_path, sizeof(source_path));
    if (result == HAL_ERROR_SUCCESS && !remove)
        result = preset_path(core, destination, destination_path, sizeof(destination_path));
    // Moving a preset to a new name keeps their number; moving one of the
    // daemon's own files out makes a new preset, and the daemon writes its
    // file again, so that needs room like a copy.
    if (result == HAL_ERROR_SUCCESS && !remove && is_own_name(core, source) &&
        !preset_room_for(core, destination, destination_path, __func__))
        result = HAL_ERROR_POLICY;
    if (result == HAL_ERROR_SUCCESS)
        result = remove ? ruvid_platform_delete_file(core->platform, source_path)
                        : ruvid_platform_move_file(core->platform, source_path, destination_path);
    char message[HAL_ERROR_MESSAGE_SIZE];
    if (result != HAL_ERROR_SUCCESS)
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s: error %s a saved model: %s\n", __func__,
                        remove ? "deleting" : "moving", error_text(result, message));
    HAL_LOG_LIMITED(log, HAL_LOGLEVEL_DEBUG, "%s: finished\n", __func__);
    return result;
}

// ---- Link to the local services ----

void ruvid_core_handle_voduzo_event(ruvid_voduzo* voduzo, const ruvid_voduzo_event* event)
{
    // The context is the core set in ruvid_core_new. One event can carry both flags; the state is
    // then handled first, so the model is up to date when the message reaches the adapter.
    ruvid_core* core = static_cast<ruvid_core*>(ruvid_voduzo_get_context(voduzo));
    if (core == nullptr || event == nullptr)
        return;
    if ((event->flags & RUVID_VODUZO_EVENT_STATE_CHANGED) != 0)
        ruvid_core_handle_voduzo_state(core, ruvid_voduzo_get_state(voduzo));
    if ((event->flags & RUVID_VODUZO_EVENT_MESSAGE) != 0)
        ruvid_core_handle_voduzo_message(core, event->channel_type, event->direction, event->head, event->body);
}

void ruvid_core_handle_voduzo_state(ruvid_core* core, ruvi_voduzo_state_t state)
{
    if (core == nullptr)
        return;
    // Works on a copy of BASE with only the link state replaced. The model must not be written
    // directly here: the compare in ruvid_core_set_component_status would then find no difference,
    // and neither the adapter nor the clients would hear of the change. The same state reported
    // twice ends there without a pass.
    ruvi_base base = *ruvi_device_get_base(core->model);
    base.voduzo_state = state;
    ruvi_component_data data{};
    data.type = RUVI_COMPONENT_TYPE_BASE;
    data.masks = kNoMasks;
    data.masks.fields = RUVI_BASE_FIELD_VODUZO_STATE;
    data.component = &base;
    ruvid_core_set_component_status(core, &data);
}

void ruvid_core_handle_voduzo_message(ruvid_core* core, uint16_t channel_type, uint16_t direction,
                                      const voduzo_message_head* head, const uint8_t* body)
{
    if (core == nullptr)
        return;
    // Handed on as it came; the core does not look into monitoring messages.
    ruvid_platform_handle_monitoring_message(core->platform, channel_type, direction, head, body);
}

void ruvid_core_send_voduzo_control_message(ruvid_core* core, const uint8_t* body, size_t size)
{
    if (core == nullptr || body == nullptr)
        return;
    hal_logger* log = core_log(core);
    voduzo_client* client = ruvid_voduzo_get_voduzo_client(core->voduzo);
    // A message sent while the link is down is logged and dropped, not queued, and the caller gets
    // no result to tell. A body above 65535 bytes ends the same way through send_control_message.
    if (link_state(core) != RUVI_VODUZO_STATE_VODUZO_CONNECTED || client == nullptr) {
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s: error sending message: voduzo state not yet connected\n",
                        __func__);
    } else {
        hal_error result = send_control_message(client, body, size);
        char message[HAL_ERROR_MESSAGE_SIZE];
        if (result != HAL_ERROR_SUCCESS)
            HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s: error sending message: %s\n", __func__,
                            error_text(result, message));
    }
}
