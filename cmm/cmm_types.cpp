/*
 * Helper functions over the plain records of the cmm service: interfaces, processes, info,
 * options, configurations and state. They read, compare, search, validate and log these records,
 * and they keep no state of their own, so a result depends on the arguments and, for
 * cmm_options_update_interfaces, on the host's interface list. That function or another producer
 * fills a cmm_options; a cmm_config is then built by picking an interface from it and checked
 * against info and options. Counts stored in a record can exceed its array, so loops run over a
 * clamped count. Accessors return pointers into the record passed in, which stay valid only as
 * long as that record does.
 */
#include "cmm_types.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "hal_interface.h"
#include "hal_log_limit.h"
#include "hal_string.h"

namespace {

// Room for a whole name as hexadecimal codes: 63 codes of 4 digits and a blank.
constexpr size_t kPrintedNameSize = CMM_INTERFACE_NAME_SIZE * 5;
// A caller's prefix and the two blanks of a nested part.
constexpr size_t kPrefixSize = 128;
constexpr const char* kNestedIndent = "  ";

// Keeps a loop inside the array when a record carries too large a count: a count of 9 with a
// capacity of 4 gives 4, a count of 3 stays 3.
uint16_t clamp_count(uint16_t count, uint16_t capacity)
{
    return count < capacity ? count : capacity;
}

const char* bool_text(uint32_t value)
{
    // Flags are stored as integers, so every nonzero value reads as true, not just 1.
    return value ? "true" : "false";
}

const char* prefix_or_empty(const char* prefix)
{
    // Passing NULL to "%s" is undefined, so a missing prefix becomes an empty text.
    return prefix != nullptr ? prefix : "";
}

// The buffer must hold kPrefixSize characters. A prefix of two blanks becomes four; one of 126
// characters or more is cut to 127 in total, losing part or all of the indent but keeping the
// terminator.
void nested_prefix(const char* prefix, char* buffer)
{
    snprintf(buffer, kPrefixSize, "%s%s", prefix_or_empty(prefix), kNestedIndent);
}

// Records filled by callers are not trusted to be terminated: texts are copied
// bounded before they reach "%s".
void copy_wide_name(const wchar_t* name, wchar_t* out)
{
    // Copies the full array whatever its content, so both sides must have CMM_INTERFACE_NAME_SIZE
    // elements. The terminator then replaces the last element: a name that fills the array loses
    // its last character.
    wmemcpy(out, name, CMM_INTERFACE_NAME_SIZE);
    out[CMM_INTERFACE_NAME_SIZE - 1] = L'\0';
}

// N is deduced from the source array, so a plain pointer does not compile here. The size of out is
// not checked: it must have room for N bytes.
template <size_t N>
void copy_name(const char (&name)[N], char* out)
{
    memcpy(out, name, N);
    out[N - 1] = '\0';
}

// The names come from the service: escaped, they can forge no line of the log.
template <size_t N>
const char* escaped_name(const char (&name)[N], char (&out)[HAL_LOG_ESCAPED_SIZE])
{
    // strnlen stops at N - 1, so an unterminated name is read within its array and needs no copy
    // first.
    return hal_log_escape(name, strnlen(name, N - 1), out, sizeof(out));
}

// Plain ASCII names as they are; one with a control character escaped.
const char* loggable_name(const char* printed, char (&out)[HAL_LOG_ESCAPED_SIZE])
{
    // A single control character sends the whole text through the escape. The cast matters where
    // char is signed: without it a byte such as 0x80 would be negative and count as below 0x20;
    // with it, such bytes pass unchanged.
    for (const char* p = printed; *p != '\0'; ++p) {
        const unsigned char byte = static_cast<unsigned char>(*p);
        if (byte < 0x20 || byte == 0x7f)
            return hal_log_escape(printed, strlen(printed), out, sizeof(out));
    }
    return printed;
}

// Accepts interfaces that can do multicast and are not loopback. Ethernet passes in any case,
// CMM_INTERFACE_TYPE_OPTIONAL only when admit_optional_type is nonzero.
bool valid_interface(const hal_interface* interface, uint32_t admit_optional_type)
{
    bool valid = !interface->loopback && interface->multicast != 0;
    if (valid)
        valid = interface->type == HAL_INTERFACE_TYPE_ETHERNET ||
                (admit_optional_type && interface->type == CMM_INTERFACE_TYPE_OPTIONAL);
    return valid;
}

// The count must already be clamped to the array, since it is not checked here. Each name is
// copied and terminated, converted to ASCII or hexadecimal codes, and escaped if control
// characters remain; the buffers live until the log call of that entry is done.
void log_interfaces(hal_logger* log, hal_loglevel level, const char* prefix, uint16_t count,
                    const cmm_interface* interfaces)
{
    for (uint16_t i = 0; i < count; ++i) {
        wchar_t name[CMM_INTERFACE_NAME_SIZE];
        char printed[kPrintedNameSize];
        copy_wide_name(interfaces[i].name, name);
        hal_wchar_print_to_ascii_or_hex(name, printed, sizeof(printed));
        char escaped[HAL_LOG_ESCAPED_SIZE];
        const uint8_t* mac = interfaces[i].mac;
        hal_log(log, level, "%sInterface %d: %s (%02x:%02x:%02x:%02x:%02x:%02x)\n", prefix_or_empty(prefix),
                static_cast<int>(i), loggable_name(printed, escaped), mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    }
}

}  // namespace

const char* cmm_system_status_to_string(cmm_system_status status)
{
    switch (status) {
    case CMM_SYSTEM_STATUS_UNKNOWN:
        return "Unknown";
    case CMM_SYSTEM_STATUS_READY:
        return "Ready";
    case CMM_SYSTEM_STATUS_CHANGING:
        return "Changing";
    case CMM_SYSTEM_STATUS_INVALID_CONFIG:
        return "Invalid Config";
    default:
        return "???";
    }
}

// --- Interfaces -------------------------------------------------------------------

bool cmm_interface_equals(const cmm_interface* a, const cmm_interface* b)
{
    // Two NULLs are equal, NULL and a record are not. The other comparisons follow the same rule.
    if (a == nullptr || b == nullptr)
        return a == b;
    // Both MAC and name must match. wcsncmp ends at the terminator, so leftovers behind a shorter
    // name make no difference, and its bound covers a name that fills the array.
    return memcmp(a->mac, b->mac, CMM_MAC_ADDRESS_SIZE) == 0 &&
           wcsncmp(a->name, b->name, CMM_INTERFACE_NAME_SIZE) == 0;
}

// The text is the record's own array, which may lack a terminator if whoever filled the record
// left it out.
const wchar_t* cmm_interface_get_name(const cmm_interface* interface)
{
    return interface != nullptr ? interface->name : nullptr;
}

const uint8_t* cmm_interface_get_mac_address(const cmm_interface* interface)
{
    return interface != nullptr ? interface->mac : nullptr;
}

// --- Processes --------------------------------------------------------------------

bool cmm_process_equals(const cmm_process* a, const cmm_process* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    // The locking flag is compared as a truth value: 1 and 2 count as equal, 0 and 1 do not.
    return strncmp(a->name, b->name, CMM_PROCESS_NAME_SIZE) == 0 && a->id == b->id &&
           (a->locking_configuration != 0) == (b->locking_configuration != 0);
}

const char* cmm_process_get_name(const cmm_process* process)
{
    return process != nullptr ? process->name : nullptr;
}

// 0 stands for NULL as well as for a stored id of 0; check the pointer first where the difference
// matters.
uint32_t cmm_process_get_id(const cmm_process* process)
{
    return process != nullptr ? process->id : 0;
}

bool cmm_process_is_locking_configuration(const cmm_process* process)
{
    return process != nullptr && process->locking_configuration != 0;
}

// --- Info -------------------------------------------------------------------------

void cmm_info_get_version(const cmm_info* info, cmm_version* out)
{
    // With a NULL info, out keeps its former content, so set it beforehand if info may be missing.
    if (info == nullptr || out == nullptr)
        return;
    *out = info->version;
}

// The 0 for NULL has an effect in cmm_config_validate: without info only an empty configuration is
// valid.
uint16_t cmm_info_max_zerva_networks(const cmm_info* info)
{
    return info != nullptr ? info->max_zerva_networks : 0;
}

bool cmm_info_equals(const cmm_info* a, const cmm_info* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return a->version.major == b->version.major && a->version.minor == b->version.minor &&
           a->version.bugfix == b->version.bugfix && a->max_zerva_networks == b->max_zerva_networks;
}

// --- Options ----------------------------------------------------------------------

uint16_t cmm_options_num_interfaces(const cmm_options* options)
{
    // The count as stored, not clamped. A loop up to it must expect NULL from
    // cmm_options_interface_at_index once the index passes the array.
    return options != nullptr ? options->num_interfaces : 0;
}

const cmm_interface* cmm_options_interface_at_index(const cmm_options* options, uint16_t index)
{
    // Callers index below the count they read; only the array's own end is
    // guarded, so that a stray index cannot leave the record.
    if (options == nullptr || index >= CMM_MAX_INTERFACES)
        return nullptr;
    // An index past the stored count but inside the array still yields a pointer, to an entry that
    // holds no reported interface.
    return &options->interfaces[index];
}

const cmm_interface* cmm_options_interface_with_name(const cmm_options* options, const wchar_t* name)
{
    if (options == nullptr || name == nullptr)
        return nullptr;
    // The search ends at the first match, so with duplicate names the lower index wins; no match
    // leaves NULL.
    const cmm_interface* found = nullptr;
    const uint16_t count = clamp_count(options->num_interfaces, CMM_MAX_INTERFACES);
    for (uint16_t i = 0; found == nullptr && i < count; ++i) {
        if (wcsncmp(options->interfaces[i].name, name, CMM_INTERFACE_NAME_SIZE) == 0)
            found = &options->interfaces[i];
    }
    return found;
}

// mac must point to CMM_MAC_ADDRESS_SIZE bytes. The first match wins, which decides the name taken
// by cmm_config_add_interface when several interfaces share one address.
const cmm_interface* cmm_options_interface_with_mac_address(const cmm_options* options, const uint8_t* mac)
{
    if (options == nullptr || mac == nullptr)
        return nullptr;
    const cmm_interface* found = nullptr;
    const uint16_t count = clamp_count(options->num_interfaces, CMM_MAX_INTERFACES);
    for (uint16_t i = 0; found == nullptr && i < count; ++i) {
        if (memcmp(options->interfaces[i].mac, mac, CMM_MAC_ADDRESS_SIZE) == 0)
            found = &options->interfaces[i];
    }
    return found;
}

// Rebuilds the options from the host's interfaces. A failed listing returns its error and leaves
// the options empty, not as they were. Finding no suitable interface is still a success with a
// count of 0, and suitable interfaces beyond CMM_MAX_INTERFACES are dropped without an error.
hal_error cmm_options_update_interfaces(cmm_options* options, uint32_t admit_optional_type)
{
    if (options == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    memset(options, 0, sizeof(*options));
    hal_interface* interfaces = nullptr;
    uint32_t count = 0;
    hal_error result = hal_interface_list(&interfaces, &count);
    if (result == HAL_ERROR_SUCCESS) {
        // i walks the host's list while num_interfaces counts the accepted entries, so there are
        // no gaps: from loopback, Ethernet, loopback, Ethernet, all with multicast, the second and
        // fourth land at indexes 0 and 1.
        for (uint32_t i = 0; i < count && options->num_interfaces < CMM_MAX_INTERFACES; ++i) {
            if (!valid_interface(&interfaces[i], admit_optional_type))
                continue;
            cmm_interface* entry = &options->interfaces[options->num_interfaces];
            char name[sizeof(interfaces[i].name)];
            // The conversion is given the size of its destination only, so the source has to be
            // terminated first.
            copy_name(interfaces[i].name, name);
            hal_wcslcpy_from_str(entry->name, name, CMM_INTERFACE_NAME_SIZE);
            memcpy(entry->mac, interfaces[i].mac, CMM_MAC_ADDRESS_SIZE);
            options->num_interfaces += 1;
        }
    }
    // Reached after a failed listing too, which is why interfaces starts as nullptr.
    hal_interface_list_free(interfaces);
    return result;
}

// Order counts: the same two interfaces listed as A, B and as B, A are unequal.
bool cmm_options_equals(const cmm_options* a, const cmm_options* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    if (a->num_interfaces != b->num_interfaces)
        return false;
    bool equal = true;
    const uint16_t count = clamp_count(a->num_interfaces, CMM_MAX_INTERFACES);
    for (uint16_t i = 0; equal && i < count; ++i)
        equal = cmm_interface_equals(&a->interfaces[i], &b->interfaces[i]);
    return equal;
}

// --- Configurations ---------------------------------------------------------------

cmm_config* cmm_config_new(void)
{
    // Zeroed memory is a valid empty configuration. The result is NULL when out of memory; the
    // caller owns it and releases it with cmm_config_delete.
    return static_cast<cmm_config*>(calloc(1, sizeof(cmm_config)));
}

void cmm_config_delete(cmm_config* config)
{
    free(config);
}

void cmm_config_reset(cmm_config* config)
{
    // Only the count is cleared. The old entries stay in memory, but the functions here stop at
    // the count and no longer reach them.
    if (config != nullptr)
        config->num_interfaces = 0;
}

uint16_t cmm_config_num_interfaces(const cmm_config* config)
{
    return config != nullptr ? config->num_interfaces : 0;
}

const cmm_interface* cmm_config_interface_at_index(const cmm_config* config, uint16_t index)
{
    // Stricter than the options accessor: the index must lie below the stored count as well as
    // inside the array.
    if (config == nullptr || index >= clamp_count(config->num_interfaces, CMM_MAX_CONFIG_INTERFACES))
        return nullptr;
    return &config->interfaces[index];
}

// As with options, the same interfaces in another order make a different configuration.
bool cmm_config_equals(const cmm_config* a, const cmm_config* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    if (a->num_interfaces != b->num_interfaces)
        return false;
    bool equal = true;
    const uint16_t count = clamp_count(a->num_interfaces, CMM_MAX_CONFIG_INTERFACES);
    for (uint16_t i = 0; equal && i < count; ++i)
        equal = cmm_interface_equals(&a->interfaces[i], &b->interfaces[i]);
    return equal;
}

// Valid means: no more interfaces than the array and info's max_zerva_networks allow, each one
// offered in options with the same MAC and name, and none listed twice. An empty configuration
// passes.
bool cmm_config_validate(const cmm_config* config, const cmm_info* info, const cmm_options* options)
{
    if (config == nullptr || options == nullptr)
        return false;
    const uint16_t count = config->num_interfaces;
    // This has to come before the loop, which indexes the array with the unclamped count; a count
    // that is too large makes valid false and the loop does not start.
    bool valid = count <= CMM_MAX_CONFIG_INTERFACES && count <= cmm_info_max_zerva_networks(info);
    const uint16_t offered = clamp_count(options->num_interfaces, CMM_MAX_INTERFACES);
    for (uint16_t i = 0; valid && i < count; ++i) {
        const cmm_interface* interface = &config->interfaces[i];
        bool offered_here = false;
        for (uint16_t j = 0; !offered_here && j < offered; ++j)
            offered_here = cmm_interface_equals(interface, &options->interfaces[j]);
        valid = offered_here;
        // Comparing with the earlier entries is enough to cover each pair once: entry 2 is checked
        // against 0 and 1. Entries sharing a MAC but not a name are no duplicates.
        for (uint16_t k = 0; valid && k < i; ++k)
            valid = !cmm_interface_equals(interface, &config->interfaces[k]);
    }
    return valid;
}

// Works on an empty configuration only, so it holds one interface at most; call cmm_config_reset
// before choosing another. INVALIDPARAMETER covers a NULL argument or a configuration already
// filled, INVALIDDATA a MAC that options does not offer. On failure the configuration is
// unchanged.
hal_error cmm_config_add_interface(cmm_config* config, const cmm_options* options, const uint8_t* mac)
{
    if (config == nullptr || options == nullptr || mac == nullptr || config->num_interfaces != 0)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    const cmm_interface* offered = cmm_options_interface_with_mac_address(options, mac);
    if (offered == nullptr) {
        result = HAL_ERROR_INVALIDDATA;
    } else {
        // Name and MAC are copied, so the configuration does not depend on the options record
        // afterwards.
        copy_wide_name(offered->name, config->interfaces[0].name);
        memcpy(config->interfaces[0].mac, offered->mac, CMM_MAC_ADDRESS_SIZE);
        config->num_interfaces = 1;
    }
    return result;
}

// --- State ------------------------------------------------------------------------

cmm_system_status cmm_state_get_system_status(const cmm_state* state)
{
    return state != nullptr ? state->system_status : static_cast<cmm_system_status>(CMM_SYSTEM_STATUS_UNKNOWN);
}

const char* cmm_state_get_zerva_device_name(const cmm_state* state)
{
    return state != nullptr ? state->zerva_device_name : nullptr;
}

// NULL while the status is UNKNOWN, even though the record has a current_config member; callers
// have to handle it.
const cmm_config* cmm_state_get_current_config(const cmm_state* state)
{
    if (state == nullptr || state->system_status == CMM_SYSTEM_STATUS_UNKNOWN)
        return nullptr;
    return &state->current_config;
}

// A pending configuration is handed out only during CHANGING; in the other states the member may
// hold data, but the result is NULL.
const cmm_config* cmm_state_get_pending_config(const cmm_state* state)
{
    if (state == nullptr || state->system_status != CMM_SYSTEM_STATUS_CHANGING)
        return nullptr;
    return &state->pending_config;
}

// Returns the stored count unclamped, while cmm_state_process_at_index gives NULL past the array.
uint16_t cmm_state_num_processes(const cmm_state* state)
{
    return state != nullptr ? state->num_processes : 0;
}

const cmm_process* cmm_state_process_at_index(const cmm_state* state, uint16_t index)
{
    if (state == nullptr || index >= clamp_count(state->num_processes, CMM_MAX_PROCESSES))
        return nullptr;
    return &state->processes[index];
}

bool cmm_state_equals(const cmm_state* a, const cmm_state* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    // Both configurations are compared whatever the status, so a difference in pending_config
    // makes two READY states unequal although the accessor would hide it.
    bool equal = a->system_status == b->system_status &&
                 strncmp(a->zerva_device_name, b->zerva_device_name, CMM_DEVICE_NAME_SIZE) == 0 &&
                 cmm_config_equals(&a->current_config, &b->current_config) &&
                 cmm_config_equals(&a->pending_config, &b->pending_config) && a->num_processes == b->num_processes;
    // Clamping a's count is enough: if the counts differ, equal is already false and the loop does
    // not run.
    const uint16_t count = clamp_count(a->num_processes, CMM_MAX_PROCESSES);
    for (uint16_t i = 0; equal && i < count; ++i)
        equal = cmm_process_equals(&a->processes[i], &b->processes[i]);
    return equal;
}

// --- Log forms --------------------------------------------------------------------

void cmm_log_options(hal_logger* log, hal_loglevel level, const char* prefix, const cmm_options* options)
{
    if (options == nullptr)
        return;
    log_interfaces(log, level, prefix, clamp_count(options->num_interfaces, CMM_MAX_INTERFACES),
                   options->interfaces);
}

void cmm_log_config(hal_logger* log, hal_loglevel level, const char* prefix, const cmm_config* config)
{
    // cmm_log_state relies on this: it passes on the accessors' NULL, and the log shows the
    // heading with nothing below it.
    if (config == nullptr)
        return;
    log_interfaces(log, level, prefix, clamp_count(config->num_interfaces, CMM_MAX_CONFIG_INTERFACES),
                   config->interfaces);
}

void cmm_log_system_config(hal_logger* log, hal_loglevel level, const char* prefix,
                           const cmm_system_config* system_config)
{
    if (system_config == nullptr)
        return;
    char nested[kPrefixSize];
    nested_prefix(prefix, nested);
    // The flags decide which members are logged, so an unset part gives no line. With only the
    // lock flag set and lock 1, the output is the single line "Lock: true".
    if (system_config->flags & CMM_SYSTEM_CONFIG_FLAG_CONFIG) {
        hal_log(log, level, "%sConfig:\n", prefix_or_empty(prefix));
        cmm_log_config(log, level, nested, system_config->config);
    }
    if (system_config->flags & CMM_SYSTEM_CONFIG_FLAG_LOCK)
        hal_log(log, level, "%sLock: %s\n", prefix_or_empty(prefix), bool_text(system_config->lock));
}

void cmm_log_state(hal_logger* log, hal_loglevel level, const char* prefix, const cmm_state* state)
{
    if (state == nullptr)
        return;
    const char* own = prefix_or_empty(prefix);
    char nested[kPrefixSize];
    nested_prefix(prefix, nested);
    char device_name[HAL_LOG_ESCAPED_SIZE];
    hal_log(log, level, "%sSystem status: %s\n", own, cmm_system_status_to_string(state->system_status));
    hal_log(log, level, "%sDevice Name: %s\n", own, escaped_name(state->zerva_device_name, device_name));
    hal_log(log, level, "%sCurrent config:\n", own);
    cmm_log_config(log, level, nested, cmm_state_get_current_config(state));
    hal_log(log, level, "%sPending config:\n", own);
    cmm_log_config(log, level, nested, cmm_state_get_pending_config(state));
    hal_log(log, level, "%sProcesses:\n", own);
    // Clamped because the loop indexes the array directly, without the check in
    // cmm_state_process_at_index.
    const uint16_t count = clamp_count(state->num_processes, CMM_MAX_PROCESSES);
    for (uint16_t i = 0; i < count; ++i) {
        const cmm_process* process = &state->processes[i];
        char name[HAL_LOG_ESCAPED_SIZE];
        hal_log(log, level, "%s  %d: %s %d %s\n", own, static_cast<int>(i), escaped_name(process->name, name),
                static_cast<int>(process->id),
                bool_text(process->locking_configuration));
    }
}
