/*
 * Builds and commits change sets for the daemon's model. A change set opens one component on a
 * scratch device that has the mirror's limits, and setters write values there while marking the
 * touched flags and fields in the component's masks. Commit hands the record and its masks to the
 * client as one request and frees the set, discard frees it without sending, so the handle is gone
 * after either. The setters funnel through a few helpers that first refuse a NULL set or a
 * component that was not opened. The PTP device and DNS subdomain lists are edited as whole lists,
 * bounded by the limits.
 */
#include "ruvi_client_model_config.h"

#include <cstring>
#include <new>

#include "hal_log.h"
#include "hal_sockaddr.h"
#include "ruvi_client_internal.h"

// The state behind the opaque handle. Masks and records belong together: a value written to the
// device without its mark, or a mark without its value, would make the request differ from what
// the caller set.
struct ruvi_client_model_config {
    // Borrowed, not owned. Commit and device removal reach the logger through it, and commit also
    // sends through it, so the client has to outlive the change set.
    ruvi_client* client;
    // Bit set of the opened components. Creation stores a single bit and no later step in this
    // code adds another; setters for a component whose bit is missing give INVALIDDATA.
    uint32_t components;
    // Indexed by component type. configs collects the touched configuration flags, fields the
    // touched values; both start at zero because the struct is value-initialized on creation.
    ruvi_masks masks[RUVI_NUM_COMPONENTS];
    // The mirror's limits, every component cleared; setters write here.
    ruvi_device* device;
};

namespace {

void free_config(ruvi_client_model_config* config)
{
    // The set owns its working device, so the device goes first, while the pointer to it can still
    // be read from the set.
    ruvi_device_delete(config->device);
    delete config;
}

bool is_opened(const ruvi_client_model_config* config, ruvi_component_type_t type)
{
    return (config->components & ruvi_component_set_bit(type)) != 0;
}

// The slot holds an untyped pointer, so the compiler cannot check that Record belongs to type.
// Each caller has to name the matching pair, such as ruvi_ptp with RUVI_COMPONENT_TYPE_PTP.
template <typename Record>
Record* working_record(ruvi_client_model_config* config, ruvi_component_type_t type)
{
    return static_cast<Record*>(*ruvi_device_get_component_slot(config->device, type));
}

// Every record begins with its configuration flags.
uint16_t* config_flags_of(ruvi_client_model_config* config, ruvi_component_type_t type)
{
    uint16_t* flags = nullptr;
    // The cases are spelled out so that the flags are reached through each record's real type. A
    // new component with flags needs its own case: the default leaves the pointer NULL, and
    // set_config_flag writes through it without looking.
    switch (type) {
    case RUVI_COMPONENT_TYPE_BASE:
        flags = &working_record<ruvi_base>(config, type)->config_flags;
        break;
    case RUVI_COMPONENT_TYPE_PTP:
        flags = &working_record<ruvi_ptp>(config, type)->config_flags;
        break;
    case RUVI_COMPONENT_TYPE_DHCP:
        flags = &working_record<ruvi_dhcp>(config, type)->config_flags;
        break;
    case RUVI_COMPONENT_TYPE_DNS:
        flags = &working_record<ruvi_dns>(config, type)->config_flags;
        break;
    case RUVI_COMPONENT_TYPE_IGMP:
        flags = &working_record<ruvi_igmp>(config, type)->config_flags;
        break;
    case RUVI_COMPONENT_TYPE_CARP:
        flags = &working_record<ruvi_carp>(config, type)->config_flags;
        break;
    case RUVI_COMPONENT_TYPE_UTILS:
        flags = &working_record<ruvi_utils>(config, type)->config_flags;
        break;
    default:
        break;
    }
    return flags;
}

// Records the bit in the mask for both on and off. The working record starts cleared, so a flag
// switched off and a flag never touched both read 0 there, and only the mask tells them apart.
// Example: flags 0x0003 with bit 0x0002 switched off become 0x0001, while configs gains 0x0002.
hal_error set_config_flag(ruvi_client_model_config* config, ruvi_component_type_t type, uint16_t bit, bool on)
{
    if (config == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (!is_opened(config, type))
        return HAL_ERROR_INVALIDDATA;
    uint16_t* flags = config_flags_of(config, type);
    config->masks[type].configs |= bit;
    // The bit operators promote to int, hence the casts back to the 16-bit flags. The other bits
    // keep what earlier calls stored.
    if (on)
        *flags = static_cast<uint16_t>(*flags | bit);
    else
        *flags = static_cast<uint16_t>(*flags & ~bit);
    return HAL_ERROR_SUCCESS;
}

// The working record of an opened component, without marking anything.
template <typename Record>
hal_error open_record(ruvi_client_model_config* config, ruvi_component_type_t type, Record** record)
{
    if (config == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Opening is checked before the slot is used, so on failure *record stays as the caller set
    // it.
    if (!is_opened(config, type))
        return HAL_ERROR_INVALIDDATA;
    *record = working_record<Record>(config, type);
    return HAL_ERROR_SUCCESS;
}

// Marks the field and hands out the working record to store its value in.
template <typename Record>
hal_error open_field(ruvi_client_model_config* config, ruvi_component_type_t type, uint16_t field, Record** record)
{
    // The field is marked only once the component is known to be open. Callers store the value
    // right after a success, which keeps mark and value in step.
    hal_error result = open_record(config, type, record);
    if (result == HAL_ERROR_SUCCESS)
        config->masks[type].fields |= field;
    return result;
}

// Cut to the field and zero-padded, so records compare as texts.
void copy_text(char* destination, size_t size, const char* text)
{
    // The fill comes first and leaves the terminator in place, since at most size - 1 bytes are
    // copied over it. With a size of 8, "controller" is stored as "control" and a zero byte. A
    // NULL text gives an empty field. The text must not lie inside the destination, because the
    // fill would wipe it before the copy.
    memset(destination, 0, size);
    if (text != nullptr)
        memcpy(destination, text, strnlen(text, size - 1));
}

// Size is deduced from the member's array, so the cut follows the record's declaration and no
// caller passes a length. A NULL text still marks the field, which makes it an explicit change to
// the empty text.
template <typename Record, size_t Size>
hal_error set_text(ruvi_client_model_config* config, ruvi_component_type_t type, uint16_t field,
                   char (Record::*member)[Size], const char* text)
{
    Record* record = nullptr;
    hal_error result = open_field(config, type, field, &record);
    if (result == HAL_ERROR_SUCCESS)
        copy_text(record->*member, Size, text);
    return result;
}

// BASE keeps its addresses as socket addresses, unlike the plain 32-bit numbers of DHCP, DNS and
// CARP, so they are built with the init helper. The port is left at 0 because only the address
// matters here.
hal_error set_base_address(ruvi_client_model_config* config, uint16_t field, hal_sockaddr ruvi_base::*member,
                           uint32_t address)
{
    ruvi_base* base = nullptr;
    hal_error result = open_field(config, RUVI_COMPONENT_TYPE_BASE, field, &base);
    if (result == HAL_ERROR_SUCCESS)
        hal_sockaddr_init_inet(&(base->*member), address, 0);
    return result;
}

// Value is deduced from the member and from the argument, and both must give the same type. A
// setter whose parameter type differs from the record's field therefore fails to compile instead
// of narrowing the value silently.
template <typename Record, typename Value>
hal_error set_field(ruvi_client_model_config* config, ruvi_component_type_t type, uint16_t field,
                    Value Record::*member, Value value)
{
    Record* record = nullptr;
    hal_error result = open_field(config, type, field, &record);
    if (result == HAL_ERROR_SUCCESS)
        record->*member = value;
    return result;
}

// The limits were taken over from the mirror when the set was created. They give the capacity of
// the lists in the working device, so list edits must compare against them before writing an
// entry.
const ruvi_limits* working_limits(const ruvi_client_model_config* config)
{
    return ruvi_device_get_limits(config->device);
}

// --- PTP unicast device list ----------------------------------------------------------------

uint16_t event_port_or_default(uint16_t port)
{
    // A port of 0 stands for the default. Storing and removing both translate it here, so an entry
    // added with port 0 is found again by a removal with port 0, or by one that names the default
    // port.
    return port != 0 ? port : RUVI_PTP_DEFAULT_EVENT_PORT;
}

uint16_t general_port_or_default(uint16_t port)
{
    return port != 0 ? port : RUVI_PTP_DEFAULT_GENERAL_PORT;
}

// Entries own fixed slices of their device's address pool: contents move,
// the addresses pointer never does. The caller has checked the count
// against the limit.
void copy_unicast_device(ruvi_ptp_unicast_device* destination, const ruvi_ptp_unicast_device* source)
{
    // Zero ports become the defaults on the way in. Copying an entry that is already in the list
    // changes nothing here, because its ports are no longer 0.
    destination->event_port = event_port_or_default(source->event_port);
    destination->general_port = general_port_or_default(source->general_port);
    destination->num_addresses = source->num_addresses;
    // An entry without addresses may carry a NULL pointer, which memmove must not be given even
    // for a length of 0.
    if (source->num_addresses > 0)
        memmove(destination->addresses, source->addresses, source->num_addresses * sizeof(uint32_t));
}

// Looks only at the counted entries. A candidate built in the first free entry is thus not
// compared with itself, provided the call comes before the count is raised.
bool shares_endpoint_with_list(const ruvi_ptp* ptp, const ruvi_ptp_unicast_device* device)
{
    bool shared = false;
    for (uint32_t i = 0; !shared && i < ptp->num_unicast_devices; ++i)
        shared = ruvi_ptp_unicast_devices_share_endpoint(&ptp->unicast_devices[i], device) != 0;
    return shared;
}

// Checks the entire source before anything is copied, so a refusal leaves the working list as it
// was. The raw count is what matters: with a limit of 4, a source of 5 entries is refused even if
// two of them are duplicates.
bool source_fits_limits(const ruvi_ptp* source, const ruvi_limits* limits)
{
    bool fits = source->num_unicast_devices <= limits->max_ptp_unicast_devices;
    for (uint32_t i = 0; fits && i < source->num_unicast_devices; ++i)
        fits = source->unicast_devices[i].num_addresses <= limits->max_ptp_unicast_device_addresses;
    return fits;
}

// Ports and address must all match, and the address may be any one of the device's. The ports are
// compared as stored, so the caller has to replace 0 by the default first.
bool matches_removal(const ruvi_ptp_unicast_device* device, uint16_t event_port, uint16_t general_port,
                     uint32_t address)
{
    return device->event_port == event_port && device->general_port == general_port &&
           ruvi_ptp_unicast_device_has_address(device, address) != 0;
}

// --- DNS subdomain list ---------------------------------------------------------------------

void copy_subdomain(ruvi_dns_subdomain* destination, const char* name, const char* nameserver_name,
                    uint32_t nameserver_address)
{
    // Goes through copy_text, so both names are cut and padded alike and a NULL nameserver name
    // becomes an empty text.
    copy_text(destination->name, sizeof(destination->name), name);
    copy_text(destination->nameserver_name, sizeof(destination->nameserver_name), nameserver_name);
    destination->nameserver_address = nameserver_address;
}

}  // namespace

// --- Change set -----------------------------------------------------------------------------

hal_error ruvi_client_model_config_new_component(ruvi_client* client, ruvi_component_type_t type,
                                                 ruvi_client_model_config** out)
{
    // The type is later used as an index into the masks and as a bit number, so it is bounded
    // here, at the only place where a component gets opened.
    if (client == nullptr || out == nullptr || type >= RUVI_NUM_COMPONENTS)
        return HAL_ERROR_INVALIDPARAMETER;
    // The mirror exists only while connected, and its limits are needed for the working device.
    // Only the limits are taken from it: the new set does not start with the mirror's current
    // values.
    const ruvi_device* mirror = ruvi_client_get_model(client);
    if (ruvi_client_get_state(client) != ZERVA_CLIENT_STATE_CONNECTED || mirror == nullptr)
        return HAL_ERROR_INVALIDSTATE;
    hal_error result = HAL_ERROR_SUCCESS;
    // The parentheses zero the struct, so components, masks and the device pointer have defined
    // values even when a later step fails.
    ruvi_client_model_config* config = new (std::nothrow) ruvi_client_model_config();
    if (config == nullptr)
        result = HAL_ERROR_NOMEMORY;
    // Gives the set records of its own, so setters never touch the mirror. An uncommitted or
    // refused change therefore does not show up in what the client reports as the daemon's model.
    if (result == HAL_ERROR_SUCCESS)
        result = ruvi_device_new(nullptr, ruvi_device_get_limits(mirror), &config->device);
    // out is written only after both allocations have succeeded; on failure the caller's pointer
    // keeps its old value and there is nothing to discard.
    if (result == HAL_ERROR_SUCCESS) {
        config->client = client;
        config->components = ruvi_component_set_bit(type);
        *out = config;
    } else if (config != nullptr) {
        free_config(config);
    }
    return result;
}

uint32_t ruvi_client_model_config_get_components(const ruvi_client_model_config* config)
{
    return config != nullptr ? config->components : 0;
}

// Takes over whole components from another device instead of single fields. Asking for no
// components succeeds and changes nothing; otherwise the loop stops at the first copy that fails
// and returns its error.
hal_error ruvi_client_model_config_set_device_components(ruvi_client_model_config* config,
                                                         const ruvi_device* source, uint32_t components)
{
    if (config == nullptr || source == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Refuses components that the set has not opened. Example: with 0x02 opened and 0x06
    // requested, 0x06 & ~0x02 leaves 0x04, so the result is INVALIDDATA and no record has been
    // touched.
    if ((components & ~config->components) != 0)
        return HAL_ERROR_INVALIDDATA;
    hal_error result = HAL_ERROR_SUCCESS;
    const ruvi_limits* limits = working_limits(config);
    for (ruvi_component_type_t type = 0; result == HAL_ERROR_SUCCESS && type < RUVI_NUM_COMPONENTS; ++type) {
        if ((components & ruvi_component_set_bit(type)) == 0)
            continue;
        // Assigned, not merged: marks left by earlier setters on this component are replaced by
        // the type's own configuration masks, which then steer the copy.
        config->masks[type] = RUVI_COMPONENT_INFOS[type].config;
        const ruvi_component_ptr* destination = ruvi_device_get_component_slot(config->device, type);
        // Drops what earlier setters stored, so that no old value or list entry remains next to
        // the copied ones.
        ruvi_component_ptr_clear(type, destination, limits);
        result = ruvi_component_ptr_copy_fields(type, destination, ruvi_device_get_component_slot(source, type),
                                                limits, &config->masks[type]);
    }
    return result;
}

// Consumes the set: past the NULL check every path ends in free_config, also when nothing was
// sent. The caller must not use or discard the handle afterwards, and has to build a new set to
// try again.
hal_error ruvi_client_model_config_commit(ruvi_client_model_config* config, ruvi_client_request** out)
{
    if (config == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_logger* log = ruvi_client_logger(config->client);
    const uint32_t components = config->components;
    hal_error result = HAL_ERROR_SUCCESS;
    // Clearing the lowest set bit leaves something only when there was more than one. For 0x04,
    // 0x04 & 0x03 is 0 and the set passes; for 0x05, 0x05 & 0x04 is 0x04 and it is refused.
    if (components == 0) {
        result = HAL_ERROR_INVALIDDATA;
    } else if ((components & (components - 1)) != 0) {
        // One request carries one component; sending only one of them would
        // drop the rest without a word.
        hal_log(log, HAL_LOGLEVEL_ERROR, "%s: change set holds several components (0x%02x), not sent\n", __func__,
                static_cast<unsigned>(components));
        result = HAL_ERROR_INVALIDDATA;
    }
    if (result == HAL_ERROR_SUCCESS) {
        ruvi_component_type_t type = 0;
        // Turns the single bit back into its type number: 0x04 stops at type 2. The loop ends
        // because exactly one bit is known to be set at this point.
        while ((components & ruvi_component_set_bit(type)) == 0)
            ++type;
        ruvi_component_data data;
        ruvi_component_data_init_device(&data, type, config->device);
        // The masks gathered by the setters travel with the record and mark which of its contents
        // were set; the rest of the record is merely cleared memory.
        data.masks = config->masks[type];
        hal_log(log, HAL_LOGLEVEL_DEBUG, "%s: committing component:\n", __func__);
        ruvi_log_component_data(log, HAL_LOGLEVEL_DEBUG, &data, 2);
        // Has to come before free_config, since data was set up from the working device. The
        // request handle, if wanted, is filled in by the client; the failures above leave out
        // untouched.
        result = ruvi_client_send_component(config->client, &data, out);
    }
    free_config(config);
    return result;
}

// Drops the edits without sending anything. NULL counts as success, so a cleanup path may call it
// without checking, but a committed set must not be passed.
hal_error ruvi_client_model_config_discard(ruvi_client_model_config* config)
{
    if (config != nullptr)
        free_config(config);
    return HAL_ERROR_SUCCESS;
}

// --- BASE -----------------------------------------------------------------------------------

hal_error ruvi_client_base_config_set_remote_access_enabled(ruvi_client_model_config* config, bool enabled)
{
    return set_config_flag(config, RUVI_COMPONENT_TYPE_BASE, RUVI_BASE_CONFIG_REMOTE_ACCESS_ENABLED, enabled);
}

// NULL is refused here, unlike in the DNS text setters, where it stands for the empty text. An
// empty string passes and clears the name.
hal_error ruvi_client_base_config_set_host_name(ruvi_client_model_config* config, const char* name)
{
    if (name == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    return set_text(config, RUVI_COMPONENT_TYPE_BASE, RUVI_BASE_FIELD_HOST_NAME, &ruvi_base::host_name, name);
}

hal_error ruvi_client_base_config_set_dns_domain_name(ruvi_client_model_config* config, const char* name)
{
    if (name == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    return set_text(config, RUVI_COMPONENT_TYPE_BASE, RUVI_BASE_FIELD_DNS_DOMAIN_NAME, &ruvi_base::dns_domain_name,
                    name);
}

hal_error ruvi_client_base_config_set_address(ruvi_client_model_config* config, uint32_t address)
{
    return set_base_address(config, RUVI_BASE_FIELD_ADDRESS, &ruvi_base::address, address);
}

hal_error ruvi_client_base_config_set_netmask(ruvi_client_model_config* config, uint32_t netmask)
{
    return set_base_address(config, RUVI_BASE_FIELD_NETMASK, &ruvi_base::netmask, netmask);
}

hal_error ruvi_client_base_config_set_primary_dns_server(ruvi_client_model_config* config, uint32_t address)
{
    return set_base_address(config, RUVI_BASE_FIELD_PRIMARY_DNS_SERVER, &ruvi_base::primary_dns_server, address);
}

hal_error ruvi_client_base_config_set_gateway(ruvi_client_model_config* config, uint32_t address)
{
    return set_base_address(config, RUVI_BASE_FIELD_GATEWAY, &ruvi_base::gateway, address);
}

hal_error ruvi_client_base_config_set_secondary_dns_server(ruvi_client_model_config* config, uint32_t address)
{
    return set_base_address(config, RUVI_BASE_FIELD_SECONDARY_DNS_SERVER, &ruvi_base::secondary_dns_server,
                            address);
}

// --- PTP ------------------------------------------------------------------------------------

hal_error ruvi_client_ptp_config_set_enabled(ruvi_client_model_config* config, bool enabled)
{
    // Each PTP switch is a separate bit in one flags word. Calls may come in any order, and flags
    // that no call has named stay unmarked.
    return set_config_flag(config, RUVI_COMPONENT_TYPE_PTP, RUVI_PTP_CONFIG_ENABLED, enabled);
}

hal_error ruvi_client_ptp_config_set_preferred(ruvi_client_model_config* config, bool preferred)
{
    return set_config_flag(config, RUVI_COMPONENT_TYPE_PTP, RUVI_PTP_CONFIG_PREFERRED, preferred);
}

hal_error ruvi_client_ptp_config_set_ext_word_clock_enabled(ruvi_client_model_config* config, bool enabled)
{
    return set_config_flag(config, RUVI_COMPONENT_TYPE_PTP, RUVI_PTP_CONFIG_EXT_WORD_CLOCK_ENABLED, enabled);
}

hal_error ruvi_client_ptp_config_set_redundant(ruvi_client_model_config* config, bool redundant)
{
    return set_config_flag(config, RUVI_COMPONENT_TYPE_PTP, RUVI_PTP_CONFIG_REDUNDANT, redundant);
}

hal_error ruvi_client_ptp_config_set_unicast_delay_requests_enabled(ruvi_client_model_config* config, bool enabled)
{
    return set_config_flag(config, RUVI_COMPONENT_TYPE_PTP, RUVI_PTP_CONFIG_UNICAST_DELAY_REQUESTS_ENABLED, enabled);
}

hal_error ruvi_client_ptp_config_set_unicast_port_enabled(ruvi_client_model_config* config, bool enabled)
{
    return set_config_flag(config, RUVI_COMPONENT_TYPE_PTP, RUVI_PTP_CONFIG_UNICAST_PORT_ENABLED, enabled);
}

// Independent of the unicast port flag: enabling one does not clear the other.
hal_error ruvi_client_ptp_config_set_multicast_port_enabled(ruvi_client_model_config* config, bool enabled)
{
    return set_config_flag(config, RUVI_COMPONENT_TYPE_PTP, RUVI_PTP_CONFIG_MULTICAST_PORT_ENABLED, enabled);
}

// Replaces the working list by the valid entries of source. Unlike adding a single device, an
// invalid or duplicate entry is left out without an error; only exceeding the limits is refused.
hal_error ruvi_client_ptp_config_init_unicast_devices(ruvi_client_model_config* config, const ruvi_ptp* source)
{
    if (config == nullptr || source == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    ruvi_ptp* ptp = nullptr;
    hal_error result = open_record(config, RUVI_COMPONENT_TYPE_PTP, &ptp);
    if (result == HAL_ERROR_SUCCESS && !source_fits_limits(source, working_limits(config)))
        result = HAL_ERROR_INVALIDDATA;
    if (result == HAL_ERROR_SUCCESS) {
        ptp->num_unicast_devices = 0;
        for (uint32_t i = 0; i < source->num_unicast_devices; ++i) {
            // Entries are built in the next free slot, and the count rises only for valid ones, so
            // a rejected slot is overwritten by the next entry. With three sources and an invalid
            // second, the third lands in slot 1 and the count ends at 2. The slot index never
            // passes i, which the limit check has bounded.
            ruvi_ptp_unicast_device* entry = &ptp->unicast_devices[ptp->num_unicast_devices];
            copy_unicast_device(entry, &source->unicast_devices[i]);
            if (ruvi_ptp_unicast_device_is_valid(entry))
                ptp->num_unicast_devices += 1;
        }
        // Runs after the copy, when the ports have their defaults, so entries that differ only in
        // 0 versus the default port are compared with equal ports.
        ruvi_ptp_filter_duplicate_unicast_devices(ptp);
        config->masks[RUVI_COMPONENT_TYPE_PTP].fields |= RUVI_PTP_FIELD_UNICAST_DEVICES;
    }
    return result;
}

// Appends one device. A full list gives NOBUFS; too many addresses, an invalid device or an
// endpoint already in the list gives INVALIDDATA. The device's contents are copied, so the
// caller's address array need not outlive the call.
hal_error ruvi_client_ptp_config_add_unicast_device(ruvi_client_model_config* config,
                                                    const ruvi_ptp_unicast_device* device)
{
    if (config == nullptr || device == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    ruvi_ptp* ptp = nullptr;
    hal_error result = open_record(config, RUVI_COMPONENT_TYPE_PTP, &ptp);
    const ruvi_limits* limits = working_limits(config);
    if (result != HAL_ERROR_SUCCESS) {
        // Not opened.
    } else if (ptp->num_unicast_devices >= limits->max_ptp_unicast_devices) {
        result = HAL_ERROR_NOBUFS;
    } else if (device->num_addresses > limits->max_ptp_unicast_device_addresses) {
        result = HAL_ERROR_INVALIDDATA;
    } else {
        config->masks[RUVI_COMPONENT_TYPE_PTP].fields |= RUVI_PTP_FIELD_UNICAST_DEVICES;
        // Built in the first free entry, which becomes part of the list only
        // when the copy passes.
        ruvi_ptp_unicast_device* entry = &ptp->unicast_devices[ptp->num_unicast_devices];
        // The copy comes before the checks so that they see the ports with their defaults filled
        // in. When they fail, the count stays and the next add reuses the slot.
        copy_unicast_device(entry, device);
        if (!ruvi_ptp_unicast_device_is_valid(entry) || shares_endpoint_with_list(ptp, entry))
            result = HAL_ERROR_INVALIDDATA;
        else
            ptp->num_unicast_devices += 1;
    }
    return result;
}

hal_error ruvi_client_ptp_config_add_device(ruvi_client_model_config* config, uint16_t event_port,
                                            uint16_t general_port, uint32_t address)
{
    // A local array is enough, because the add copies the addresses into the working device before
    // it returns.
    uint32_t addresses[1] = {address};
    const ruvi_ptp_unicast_device device{event_port, general_port, 1, addresses};
    return ruvi_client_ptp_config_add_unicast_device(config, &device);
}

hal_error ruvi_client_ptp_config_add_redundant_devices(ruvi_client_model_config* config, uint16_t event_port,
                                                       uint16_t general_port, uint32_t address1, uint32_t address2,
                                                       uint32_t shared_address)
{
    // Makes one list entry with three addresses, not three entries. It takes one place in the
    // list, needs a limit of at least 3 addresses per device, and disappears whole when a removal
    // names any one of them.
    uint32_t addresses[3] = {address1, address2, shared_address};
    const ruvi_ptp_unicast_device device{event_port, general_port, 3, addresses};
    return ruvi_client_ptp_config_add_unicast_device(config, &device);
}

// Removes every entry with these ports that has the address, and keeps the order of the others.
// Finding no match is still a success. The list stays marked, so removing the last device leaves
// an empty list to be sent, not an untouched one.
hal_error ruvi_client_ptp_config_remove_devices(ruvi_client_model_config* config, uint16_t event_port,
                                                uint16_t general_port, uint32_t address)
{
    ruvi_ptp* ptp = nullptr;
    hal_error result = open_record(config, RUVI_COMPONENT_TYPE_PTP, &ptp);
    // Without the list in this change set there is nothing to remove from.
    if (result == HAL_ERROR_SUCCESS &&
        (config->masks[RUVI_COMPONENT_TYPE_PTP].fields & RUVI_PTP_FIELD_UNICAST_DEVICES) == 0)
        result = HAL_ERROR_INVALIDSTATE;
    if (result == HAL_ERROR_SUCCESS) {
        hal_logger* log = ruvi_client_logger(config->client);
        const uint16_t event = event_port_or_default(event_port);
        const uint16_t general = general_port_or_default(general_port);
        uint16_t kept = 0;
        for (uint16_t i = 0; i < ptp->num_unicast_devices; ++i) {
            ruvi_ptp_unicast_device* device = &ptp->unicast_devices[i];
            if (matches_removal(device, event, general, address)) {
                hal_log(log, HAL_LOGLEVEL_INFO, "%s: Deleting device at index %d\n", __func__, static_cast<int>(i));
            } else {
                // Closes the gaps by copying contents, not the struct, since each slot keeps its
                // own address storage. Example: when the second of A, B, C matches, C is copied
                // from slot 2 to slot 1 and kept ends at 2. kept never exceeds i, so no unread
                // entry is overwritten.
                if (kept != i)
                    copy_unicast_device(&ptp->unicast_devices[kept], device);
                kept += 1;
            }
        }
        ptp->num_unicast_devices = kept;
    }
    return result;
}

// --- DHCP -----------------------------------------------------------------------------------

hal_error ruvi_client_dhcp_config_set_enabled(ruvi_client_model_config* config, bool enabled)
{
    return set_config_flag(config, RUVI_COMPONENT_TYPE_DHCP, RUVI_DHCP_CONFIG_ENABLED, enabled);
}

hal_error ruvi_client_dhcp_config_set_redundancy_mode(ruvi_client_model_config* config, uint16_t mode)
{
    // The cast gives the value the type of the record's field, which set_field needs in order to
    // deduce a single Value.
    return set_field(config, RUVI_COMPONENT_TYPE_DHCP, RUVI_DHCP_FIELD_REDUNDANCY_MODE, &ruvi_dhcp::redundancy_mode,
                     static_cast<ruvi_redundancy_mode_t>(mode));
}

hal_error ruvi_client_dhcp_config_set_local_port(ruvi_client_model_config* config, uint16_t port)
{
    return set_field(config, RUVI_COMPONENT_TYPE_DHCP, RUVI_DHCP_FIELD_LOCAL_PORT, &ruvi_dhcp::local_port, port);
}

hal_error ruvi_client_dhcp_config_set_peer_address(ruvi_client_model_config* config, uint32_t address)
{
    return set_field(config, RUVI_COMPONENT_TYPE_DHCP, RUVI_DHCP_FIELD_PEER_ADDRESS, &ruvi_dhcp::peer_address,
                     address);
}

hal_error ruvi_client_dhcp_config_set_subnet(ruvi_client_model_config* config, uint32_t subnet)
{
    return set_field(config, RUVI_COMPONENT_TYPE_DHCP, RUVI_DHCP_FIELD_SUBNET, &ruvi_dhcp::subnet, subnet);
}

hal_error ruvi_client_dhcp_config_set_netmask(ruvi_client_model_config* config, uint32_t netmask)
{
    return set_field(config, RUVI_COMPONENT_TYPE_DHCP, RUVI_DHCP_FIELD_NETMASK, &ruvi_dhcp::netmask, netmask);
}

hal_error ruvi_client_dhcp_config_set_dns_server(ruvi_client_model_config* config, uint32_t address)
{
    return set_field(config, RUVI_COMPONENT_TYPE_DHCP, RUVI_DHCP_FIELD_DNS_SERVER, &ruvi_dhcp::dns_server, address);
}

hal_error ruvi_client_dhcp_config_set_gateway(ruvi_client_model_config* config, uint32_t address)
{
    return set_field(config, RUVI_COMPONENT_TYPE_DHCP, RUVI_DHCP_FIELD_GATEWAY, &ruvi_dhcp::gateway, address);
}

// Start and end of the range are separate fields with separate marks. Neither setter compares
// them, so they can be set in either order.
hal_error ruvi_client_dhcp_config_set_range_start(ruvi_client_model_config* config, uint32_t address)
{
    return set_field(config, RUVI_COMPONENT_TYPE_DHCP, RUVI_DHCP_FIELD_RANGE_START, &ruvi_dhcp::range_start,
                     address);
}

hal_error ruvi_client_dhcp_config_set_range_end(ruvi_client_model_config* config, uint32_t address)
{
    return set_field(config, RUVI_COMPONENT_TYPE_DHCP, RUVI_DHCP_FIELD_RANGE_END, &ruvi_dhcp::range_end, address);
}

// --- DNS ------------------------------------------------------------------------------------

hal_error ruvi_client_dns_config_set_enabled(ruvi_client_model_config* config, bool enabled)
{
    return set_config_flag(config, RUVI_COMPONENT_TYPE_DNS, RUVI_DNS_CONFIG_ENABLED, enabled);
}

hal_error ruvi_client_dns_config_set_redundant(ruvi_client_model_config* config, bool redundant)
{
    return set_config_flag(config, RUVI_COMPONENT_TYPE_DNS, RUVI_DNS_CONFIG_REDUNDANT, redundant);
}

// NULL is accepted and stores an empty domain name, marked as a change like any other text.
hal_error ruvi_client_dns_config_set_domain_name(ruvi_client_model_config* config, const char* name)
{
    return set_text(config, RUVI_COMPONENT_TYPE_DNS, RUVI_DNS_FIELD_DOMAIN_NAME, &ruvi_dns::domain_name, name);
}

hal_error ruvi_client_dns_config_set_subnet(ruvi_client_model_config* config, uint32_t subnet)
{
    return set_field(config, RUVI_COMPONENT_TYPE_DNS, RUVI_DNS_FIELD_SUBNET, &ruvi_dns::subnet, subnet);
}

hal_error ruvi_client_dns_config_set_netmask(ruvi_client_model_config* config, uint32_t netmask)
{
    return set_field(config, RUVI_COMPONENT_TYPE_DNS, RUVI_DNS_FIELD_NETMASK, &ruvi_dns::netmask, netmask);
}

hal_error ruvi_client_dns_config_set_peer_address(ruvi_client_model_config* config, uint32_t address)
{
    return set_field(config, RUVI_COMPONENT_TYPE_DNS, RUVI_DNS_FIELD_PEER_ADDRESS, &ruvi_dns::peer_address, address);
}

hal_error ruvi_client_dns_config_set_parent_address(ruvi_client_model_config* config, uint32_t address)
{
    return set_field(config, RUVI_COMPONENT_TYPE_DNS, RUVI_DNS_FIELD_PARENT_ADDRESS, &ruvi_dns::parent_address,
                     address);
}

hal_error ruvi_client_dns_config_set_subdomain_root(ruvi_client_model_config* config, const char* root)
{
    return set_text(config, RUVI_COMPONENT_TYPE_DNS, RUVI_DNS_FIELD_SUBDOMAIN_ROOT, &ruvi_dns::subdomain_root, root);
}

// Replaces the working list by the subdomains of source. The limit applies to the source's count
// before duplicates are dropped, and a refusal leaves the working list unchanged.
hal_error ruvi_client_dns_config_init_subdomains(ruvi_client_model_config* config, const ruvi_dns* source)
{
    if (config == nullptr || source == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    ruvi_dns* dns = nullptr;
    hal_error result = open_record(config, RUVI_COMPONENT_TYPE_DNS, &dns);
    if (result == HAL_ERROR_SUCCESS && source->num_subdomains > working_limits(config)->max_dns_subdomains)
        result = HAL_ERROR_INVALIDDATA;
    if (result == HAL_ERROR_SUCCESS) {
        dns->num_subdomains = 0;
        for (uint32_t i = 0; i < source->num_subdomains; ++i) {
            const ruvi_dns_subdomain* entry = &source->subdomains[i];
            // Searches what has been copied so far, so the first entry with a name wins and later
            // ones are skipped. The count is raised after each copy to make that entry visible to
            // the next search.
            if (ruvi_dns_subdomain_with_name(dns, entry->name) == nullptr) {
                copy_subdomain(&dns->subdomains[dns->num_subdomains], entry->name, entry->nameserver_name,
                               entry->nameserver_address);
                dns->num_subdomains += 1;
            }
        }
        config->masks[RUVI_COMPONENT_TYPE_DNS].fields |= RUVI_DNS_FIELD_SUBDOMAINS;
    }
    return result;
}

// Appends one subdomain. nameserver_name may be NULL and is then stored empty. The duplicate check
// precedes the capacity check, so a known name in a full list gives INVALIDDATA, not NOBUFS.
hal_error ruvi_client_dns_config_add_subdomain(ruvi_client_model_config* config, const char* name,
                                               const char* nameserver_name, uint32_t nameserver_address)
{
    if (config == nullptr || name == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    ruvi_dns* dns = nullptr;
    hal_error result = open_record(config, RUVI_COMPONENT_TYPE_DNS, &dns);
    // Compared as it will be stored, so a long name cannot slip in twice.
    char stored_name[RUVI_DNS_TEXT_SIZE];
    copy_text(stored_name, sizeof(stored_name), name);
    if (result != HAL_ERROR_SUCCESS) {
        // Not opened.
    } else if (ruvi_dns_subdomain_with_name(dns, stored_name) != nullptr) {
        result = HAL_ERROR_INVALIDDATA;
    } else if (dns->num_subdomains >= working_limits(config)->max_dns_subdomains) {
        result = HAL_ERROR_NOBUFS;
    } else {
        config->masks[RUVI_COMPONENT_TYPE_DNS].fields |= RUVI_DNS_FIELD_SUBDOMAINS;
        // The first free slot is filled before the count is raised to include it; the capacity
        // check above guarantees that the slot exists.
        copy_subdomain(&dns->subdomains[dns->num_subdomains], stored_name, nameserver_name, nameserver_address);
        dns->num_subdomains += 1;
    }
    return result;
}

hal_error ruvi_client_dns_config_remove_subdomain_name(ruvi_client_model_config* config, const char* name)
{
    if (config == nullptr || name == nullptr || name[0] == '\0')
        return HAL_ERROR_INVALIDPARAMETER;
    ruvi_dns* dns = nullptr;
    hal_error result = open_record(config, RUVI_COMPONENT_TYPE_DNS, &dns);
    // As with the PTP devices, removal works on a list that this set has already started, by init
    // or add. It does not reach into the mirror's list, so without the mark the call gives
    // INVALIDSTATE.
    if (result == HAL_ERROR_SUCCESS && (config->masks[RUVI_COMPONENT_TYPE_DNS].fields & RUVI_DNS_FIELD_SUBDOMAINS) == 0)
        result = HAL_ERROR_INVALIDSTATE;
    if (result == HAL_ERROR_SUCCESS) {
        uint16_t kept = 0;
        for (uint16_t i = 0; i < dns->num_subdomains; ++i) {
            if (strcmp(dns->subdomains[i].name, name) == 0)
                continue;
            // Plain assignment is enough here, unlike for PTP devices, because a subdomain holds
            // its texts and address inside the entry. The order of the kept entries is preserved.
            if (kept != i)
                dns->subdomains[kept] = dns->subdomains[i];
            kept += 1;
        }
        dns->num_subdomains = kept;
    }
    return result;
}

// --- IGMP -----------------------------------------------------------------------------------

hal_error ruvi_client_igmp_config_set_enabled(ruvi_client_model_config* config, bool enabled)
{
    return set_config_flag(config, RUVI_COMPONENT_TYPE_IGMP, RUVI_IGMP_CONFIG_ENABLED, enabled);
}

hal_error ruvi_client_igmp_config_set_version(ruvi_client_model_config* config, uint16_t version)
{
    return set_field(config, RUVI_COMPONENT_TYPE_IGMP, RUVI_IGMP_FIELD_VERSION, &ruvi_igmp::version, version);
}

// Version and rate are marked separately, so setting one does not present the other's cleared
// value as a change.
hal_error ruvi_client_igmp_config_set_rate(ruvi_client_model_config* config, uint16_t rate)
{
    return set_field(config, RUVI_COMPONENT_TYPE_IGMP, RUVI_IGMP_FIELD_RATE, &ruvi_igmp::rate, rate);
}

// --- CARP -----------------------------------------------------------------------------------

hal_error ruvi_client_carp_config_set_enabled(ruvi_client_model_config* config, bool enabled)
{
    return set_config_flag(config, RUVI_COMPONENT_TYPE_CARP, RUVI_CARP_CONFIG_ENABLED, enabled);
}

hal_error ruvi_client_carp_config_set_virtual_host_id(ruvi_client_model_config* config, uint16_t id)
{
    return set_field(config, RUVI_COMPONENT_TYPE_CARP, RUVI_CARP_FIELD_VIRTUAL_HOST_ID, &ruvi_carp::virtual_host_id,
                     id);
}

// The parameter is 8 bits wide like the record's field. A wider one would no longer compile, as
// set_field wants matching types.
hal_error ruvi_client_carp_config_set_advertisement_base(ruvi_client_model_config* config, uint8_t base)
{
    return set_field(config, RUVI_COMPONENT_TYPE_CARP, RUVI_CARP_FIELD_ADVERTISEMENT_BASE,
                     &ruvi_carp::advertisement_base, base);
}

hal_error ruvi_client_carp_config_set_advertisement_skew(ruvi_client_model_config* config, uint8_t skew)
{
    return set_field(config, RUVI_COMPONENT_TYPE_CARP, RUVI_CARP_FIELD_ADVERTISEMENT_SKEW,
                     &ruvi_carp::advertisement_skew, skew);
}

// Stored exactly as passed, with no byte-order conversion, as are the other plain address fields
// of DHCP and DNS.
hal_error ruvi_client_carp_config_set_shared_address(ruvi_client_model_config* config, uint32_t address)
{
    return set_field(config, RUVI_COMPONENT_TYPE_CARP, RUVI_CARP_FIELD_SHARED_ADDRESS, &ruvi_carp::shared_address,
                     address);
}

// --- UTILS ----------------------------------------------------------------------------------

hal_error ruvi_client_utils_config_set_ssh_enabled(ruvi_client_model_config* config, bool enabled)
{
    // Switching SSH off is a marked change as well, while telnet and TFTP stay unmarked until
    // their own setters are called.
    return set_config_flag(config, RUVI_COMPONENT_TYPE_UTILS, RUVI_UTILS_CONFIG_SSH_ENABLED, enabled);
}

hal_error ruvi_client_utils_config_set_telnet_enabled(ruvi_client_model_config* config, bool enabled)
{
    return set_config_flag(config, RUVI_COMPONENT_TYPE_UTILS, RUVI_UTILS_CONFIG_TELNET_ENABLED, enabled);
}

hal_error ruvi_client_utils_config_set_tftp_enabled(ruvi_client_model_config* config, bool enabled)
{
    return set_config_flag(config, RUVI_COMPONENT_TYPE_UTILS, RUVI_UTILS_CONFIG_TFTP_ENABLED, enabled);
}
