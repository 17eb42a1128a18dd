/*
 * Turns the cmm records into items on the heap of a zgcp2 message and reads them back. A record is
 * an array of 16-bit slots, each holding either a small value or the offset of another item, such
 * as a string, a number, a raw block or a further record. Writers allocate the slot array first,
 * append what it refers to, then store the offsets; readers follow the same slots down from an
 * offset. Info, options and state sit at offset 0 of the body, so their writers demand an empty
 * body. The first error skips the remaining steps and is returned.
 */
#include "cmmp.h"

#include <cstring>
#include <cwchar>

#include "zgcp2_heap.h"

namespace {

// Records at the top of a body are found there by their readers.
constexpr uint16_t kTopOffset = 0;

// Slot tables of the records.
constexpr uint16_t kProcessSlots = 3;
// The name and id slots hold offsets of separate items, the id because its 32 bits do not fit a
// slot. The locking slot holds its 0 or 1 directly.
constexpr uint16_t kProcessSlotName = 0;
constexpr uint16_t kProcessSlotId = 1;
constexpr uint16_t kProcessSlotLocking = 2;

// All four values fit 16 bits, so the slots hold them directly and an info record refers to no
// other item.
constexpr uint16_t kInfoSlots = 4;
constexpr uint16_t kInfoSlotMajor = 0;
constexpr uint16_t kInfoSlotMinor = 1;
constexpr uint16_t kInfoSlotBugfix = 2;
constexpr uint16_t kInfoSlotMaxNetworks = 3;
// Major and minor are 8-bit fields carried in 16-bit slots; the reader keeps the low byte, so a
// slot of 0x0102 gives 2.
constexpr uint16_t kInfoVersionPartMask = 0xff;

// Both slots are offsets: one of the wide name, one of the raw MAC bytes.
constexpr uint16_t kInterfaceSlots = 2;
constexpr uint16_t kInterfaceSlotName = 0;
constexpr uint16_t kInterfaceSlotMac = 1;

// Options and config: one slot, the offset of the interface list.
constexpr uint16_t kListRecordSlots = 1;
// The list this slot points at is itself an array whose slots are interface record offsets, so
// reaching an interface from the record takes two hops.
constexpr uint16_t kListRecordSlotList = 0;

// Flags and lock are stored in place; the config slot is an offset, or kNoItem when no
// configuration is given.
constexpr uint16_t kSystemConfigSlots = 3;
constexpr uint16_t kSystemConfigSlotFlags = 0;
constexpr uint16_t kSystemConfigSlotConfig = 1;
constexpr uint16_t kSystemConfigSlotLock = 2;

// Only the status is stored in place. The other four slots are offsets, of which only the pending
// one may be kNoItem.
constexpr uint16_t kStateSlots = 5;
constexpr uint16_t kStateSlotStatus = 0;
constexpr uint16_t kStateSlotDeviceName = 1;
constexpr uint16_t kStateSlotCurrent = 2;
constexpr uint16_t kStateSlotPending = 3;
constexpr uint16_t kStateSlotProcesses = 4;

// An offset slot that holds 0 names no item.
constexpr uint16_t kNoItem = 0;

// Guards the fixed arrays on both ways: a record claiming 20 interfaces with room for 16 is
// written as 16, and a received list of 20 is likewise cut to 16.
uint16_t clamp_count(uint16_t count, uint16_t capacity)
{
    return count < capacity ? count : capacity;
}

// Booleans travel as exactly 0 or 1, so any nonzero value becomes 1. Narrowing to 16 bits directly
// would turn 0x10000 into 0.
uint16_t flag_slot(uint32_t value)
{
    return value != 0 ? 1 : 0;
}

// The writers of top records must find an empty body.
hal_error check_body_empty(const zgcp2_message* message)
{
    // The append offset is where the next item will go. Anything but 0 means the body already has
    // content, and a record added now would land where the readers of top records do not look.
    uint16_t offset = 0;
    hal_error result = zgcp2_message_get_append_offset(message, &offset);
    if (result == HAL_ERROR_SUCCESS && offset != kTopOffset)
        result = HAL_ERROR_INVALIDSTATE;
    return result;
}

// The slot table of a record; too few slots for the fields the record cannot
// do without give 36 NODATA.
hal_error get_record(const zgcp2_message* message, uint16_t offset, uint16_t required_slots, zgcp2_heap_array* out)
{
    // Only a shortage is refused: a record with more slots than required passes, and its extra
    // slots are ignored. A requirement of 0 accepts any array and leaves the slot checks to the
    // caller.
    hal_error result = zgcp2_heap_get_array16(message, offset, out);
    if (result == HAL_ERROR_SUCCESS && out->num_slots < required_slots)
        result = HAL_ERROR_NODATA;
    return result;
}

hal_error read_name(const zgcp2_message* message, uint16_t offset, char* buffer, uint32_t capacity)
{
    // The heap call takes the size by pointer, so it gets a local copy; the capacity counts bytes
    // and includes the terminator.
    uint32_t size = capacity;
    return zgcp2_heap_read_str(message, offset, buffer, &size);
}

// A list is an array of record offsets, one element a record.
template <typename Record>
hal_error write_record_list(zgcp2_message* message, uint16_t n, const Record* records,
                            hal_error (*write_record)(zgcp2_message*, const Record*, uint16_t*), uint16_t* offset)
{
    // The array is allocated with its final length before any record, so the list precedes its
    // records in the body. Its handle must stay usable while write_record appends more items,
    // because each slot is filled only once its record's offset is known. With n 0 an empty list
    // is still written and records is not touched, which is why callers may pass NULL then.
    zgcp2_heap_alloc list{};
    hal_error result = zgcp2_heap_alloc_array16(message, n, &list);
    for (uint16_t i = 0; result == HAL_ERROR_SUCCESS && i < n; ++i) {
        uint16_t record = 0;
        result = write_record(message, &records[i], &record);
        if (result == HAL_ERROR_SUCCESS)
            result = zgcp2_heap_alloc_set_slot(&list, i, record);
    }
    // The offset is reported only on success, so a caller's variable keeps its old value after a
    // failure. Items appended before the failure are not taken back here.
    if (result == HAL_ERROR_SUCCESS && offset != nullptr)
        *offset = list.offset;
    return result;
}

// Reads at most *n records into out and tells in *n how many the list holds.
template <typename Record>
hal_error read_record_list(const zgcp2_message* message, uint16_t offset, uint16_t* n, Record* out,
                           hal_error (*read_record)(const zgcp2_message*, uint16_t, Record*))
{
    zgcp2_heap_array list{};
    hal_error result = zgcp2_heap_get_array16(message, offset, &list);
    // On input *n is the room in out, so the loop never goes past it. With room for 1 and a list
    // of 3, one record is read.
    const uint16_t count = clamp_count(list.num_slots, *n);
    for (uint16_t i = 0; result == HAL_ERROR_SUCCESS && i < count; ++i)
        result = read_record(message, zgcp2_heap_array_get_slot(&list, i), &out[i]);
    // This is the full length of the list, not the number read: in the same example *n becomes 3,
    // so callers must clamp it before using it as a count for out. After an error *n is unchanged.
    if (result == HAL_ERROR_SUCCESS)
        *n = list.num_slots;
    return result;
}

// A list record (options, config): the interface list it points at, of which
// at most capacity records are kept.
hal_error read_list_record(const zgcp2_message* message, uint16_t offset, uint16_t capacity, uint16_t* count,
                           cmm_interface* interfaces)
{
    // The caller must have cleared count and interfaces beforehand, since count is set only on
    // success.
    zgcp2_heap_array record{};
    hal_error result = get_record(message, offset, kListRecordSlots, &record);
    if (result == HAL_ERROR_SUCCESS) {
        // n goes in as the room and comes back as the sender's list length, possibly larger.
        // Clamping it again keeps the stored count equal to the records really filled in, e.g. 1
        // for a config when the list has 3.
        uint16_t n = capacity;
        result = cmmp_read_interfaces(message, zgcp2_heap_array_get_slot(&record, kListRecordSlotList), &n,
                                      interfaces);
        if (result == HAL_ERROR_SUCCESS)
            *count = clamp_count(n, capacity);
    }
    return result;
}

// The record is allocated before the list so that it comes first: in an empty body it then lands
// at offset 0, where cmmp_read_options looks for it. Both options and configurations share this
// layout and differ only in capacity.
hal_error write_list_record(zgcp2_message* message, uint16_t count, const cmm_interface* interfaces,
                            uint16_t* offset)
{
    zgcp2_heap_alloc record{};
    hal_error result = zgcp2_heap_alloc_array16(message, kListRecordSlots, &record);
    uint16_t list = 0;
    if (result == HAL_ERROR_SUCCESS)
        result = cmmp_write_interfaces(message, count, interfaces, &list);
    if (result == HAL_ERROR_SUCCESS)
        result = zgcp2_heap_alloc_set_slot(&record, kListRecordSlotList, list);
    if (result == HAL_ERROR_SUCCESS && offset != nullptr)
        *offset = record.offset;
    return result;
}

}  // namespace

// Handles the codes that cmm adds and passes the rest to the zgcp2 layer, so one call serves for
// any status in a reply.
const char* cmmp_status_to_string(zgcp2_status status)
{
    switch (status) {
    case CMMP_SC_INVALID_API:
        return "Invalid API";
    case CMMP_SC_INVALID_DATA:
        return "Invalid Data";
    case CMMP_SC_INVALID_STATE:
        return "Invalid State";
    case CMMP_SC_SYSTEM_ERROR:
        return "System error";
    default:
        return zgcp2_status_to_string(status);
    }
}

// --- Processes --------------------------------------------------------------------

hal_error cmmp_write_process(zgcp2_message* message, const cmm_process* process, uint16_t* offset)
{
    if (message == nullptr || process == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // The string writer gets no size and depends on a terminator. The copy enforces one without
    // changing the caller's const record; a name filling all 64 bytes loses its last character.
    char name[CMM_PROCESS_NAME_SIZE];
    memcpy(name, process->name, sizeof(name));
    name[sizeof(name) - 1] = '\0';
    // item is reused for each appended part, so its offset must go into a slot before the next
    // write replaces it.
    zgcp2_heap_alloc record{};
    uint16_t item = 0;
    hal_error result = zgcp2_heap_alloc_array16(message, kProcessSlots, &record);
    if (result == HAL_ERROR_SUCCESS)
        result = zgcp2_heap_write_str(message, name, &item);
    if (result == HAL_ERROR_SUCCESS)
        result = zgcp2_heap_alloc_set_slot(&record, kProcessSlotName, item);
    if (result == HAL_ERROR_SUCCESS)
        result = zgcp2_heap_write_uint32(message, process->id, &item);
    if (result == HAL_ERROR_SUCCESS)
        result = zgcp2_heap_alloc_set_slot(&record, kProcessSlotId, item);
    if (result == HAL_ERROR_SUCCESS)
        result = zgcp2_heap_alloc_set_slot(&record, kProcessSlotLocking, flag_slot(process->locking_configuration));
    if (result == HAL_ERROR_SUCCESS && offset != nullptr)
        *offset = record.offset;
    return result;
}

// A record of one slot yields the name with id 0 and locking 0. After an error the fields read so
// far stay in out, so its contents count only on success.
hal_error cmmp_read_process(const zgcp2_message* message, uint16_t offset, cmm_process* out)
{
    if (message == nullptr || out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    memset(out, 0, sizeof(*out));
    zgcp2_heap_array record{};
    // Older peers may send fewer slots: what they leave out stays cleared.
    hal_error result = get_record(message, offset, 0, &record);
    if (result == HAL_ERROR_SUCCESS && record.num_slots > kProcessSlotName)
        result = read_name(message, zgcp2_heap_array_get_slot(&record, kProcessSlotName), out->name,
                           CMM_PROCESS_NAME_SIZE);
    if (result == HAL_ERROR_SUCCESS && record.num_slots > kProcessSlotId)
        result = zgcp2_heap_read_uint32(message, zgcp2_heap_array_get_slot(&record, kProcessSlotId), &out->id);
    if (result == HAL_ERROR_SUCCESS && record.num_slots > kProcessSlotLocking)
        out->locking_configuration = flag_slot(zgcp2_heap_array_get_slot(&record, kProcessSlotLocking));
    return result;
}

// n is not clamped here; the caller vouches that processes holds that many records.
hal_error cmmp_write_processes(zgcp2_message* message, uint16_t n, const cmm_process* processes, uint16_t* offset)
{
    if (message == nullptr || (processes == nullptr && n != 0))
        return HAL_ERROR_INVALIDPARAMETER;
    return write_record_list(message, n, processes, cmmp_write_process, offset);
}

// Passing *n as 0 with a NULL out reads no record and just returns the length of the list in *n.
hal_error cmmp_read_processes(const zgcp2_message* message, uint16_t offset, uint16_t* n, cmm_process* out)
{
    if (message == nullptr || n == nullptr || (out == nullptr && *n != 0))
        return HAL_ERROR_INVALIDPARAMETER;
    return read_record_list(message, offset, n, out, cmmp_read_process);
}

// --- Interfaces -------------------------------------------------------------------

hal_error cmmp_write_interface(zgcp2_message* message, const cmm_interface* interface, uint16_t* offset)
{
    if (message == nullptr || interface == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // As with process names, a terminated copy is written. wmemcpy counts wide characters, so the
    // plain array size is right here and sizeof would be too large.
    wchar_t name[CMM_INTERFACE_NAME_SIZE];
    wmemcpy(name, interface->name, CMM_INTERFACE_NAME_SIZE);
    name[CMM_INTERFACE_NAME_SIZE - 1] = L'\0';
    zgcp2_heap_alloc record{};
    uint16_t item = 0;
    hal_error result = zgcp2_heap_alloc_array16(message, kInterfaceSlots, &record);
    if (result == HAL_ERROR_SUCCESS)
        result = zgcp2_heap_write_wcs32(message, name, &item);
    if (result == HAL_ERROR_SUCCESS)
        result = zgcp2_heap_alloc_set_slot(&record, kInterfaceSlotName, item);
    if (result == HAL_ERROR_SUCCESS)
        result = zgcp2_heap_write_fixed_raw(message, CMM_MAC_ADDRESS_SIZE, interface->mac, &item);
    if (result == HAL_ERROR_SUCCESS)
        result = zgcp2_heap_alloc_set_slot(&record, kInterfaceSlotMac, item);
    if (result == HAL_ERROR_SUCCESS && offset != nullptr)
        *offset = record.offset;
    return result;
}

// Follows the lenient scheme of cmmp_read_process: slots that are absent leave the name empty or
// the MAC all zero, and the call still succeeds.
hal_error cmmp_read_interface(const zgcp2_message* message, uint16_t offset, cmm_interface* out)
{
    if (message == nullptr || out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    memset(out, 0, sizeof(*out));
    zgcp2_heap_array record{};
    hal_error result = get_record(message, offset, 0, &record);
    if (result == HAL_ERROR_SUCCESS && record.num_slots > kInterfaceSlotName) {
        // The room is given in wide characters, terminator included, unlike read_name, which
        // counts bytes.
        uint32_t count = CMM_INTERFACE_NAME_SIZE;
        result = zgcp2_heap_read_wcs32(message, zgcp2_heap_array_get_slot(&record, kInterfaceSlotName), out->name,
                                       &count);
    }
    if (result == HAL_ERROR_SUCCESS && record.num_slots > kInterfaceSlotMac)
        result = zgcp2_heap_read_fixed_raw(message, zgcp2_heap_array_get_slot(&record, kInterfaceSlotMac),
                                           CMM_MAC_ADDRESS_SIZE, out->mac);
    return result;
}

hal_error cmmp_write_interfaces(zgcp2_message* message, uint16_t n, const cmm_interface* interfaces,
                                uint16_t* offset)
{
    if (message == nullptr || (interfaces == nullptr && n != 0))
        return HAL_ERROR_INVALIDPARAMETER;
    return write_record_list(message, n, interfaces, cmmp_write_interface, offset);
}

// Reports the list's length in *n just as cmmp_read_processes does, which is what read_list_record
// relies on to clamp.
hal_error cmmp_read_interfaces(const zgcp2_message* message, uint16_t offset, uint16_t* n, cmm_interface* out)
{
    if (message == nullptr || n == nullptr || (out == nullptr && *n != 0))
        return HAL_ERROR_INVALIDPARAMETER;
    return read_record_list(message, offset, n, out, cmmp_read_interface);
}

// --- Configurations ---------------------------------------------------------------

hal_error cmmp_write_config(zgcp2_message* message, const cmm_config* config, uint16_t* offset)
{
    if (message == nullptr || config == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // An overlong count is cut to the capacity of 1 without an error; checking the selection
    // itself is left to cmm_config_validate.
    return write_list_record(message, clamp_count(config->num_interfaces, CMM_MAX_CONFIG_INTERFACES),
                             config->interfaces, offset);
}

hal_error cmmp_read_config(const zgcp2_message* message, uint16_t offset, cmm_config* out)
{
    if (message == nullptr || out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Clearing first means that a failed read leaves a configuration with count 0 rather than
    // stale interfaces.
    memset(out, 0, sizeof(*out));
    return read_list_record(message, offset, CMM_MAX_CONFIG_INTERFACES, &out->num_interfaces, out->interfaces);
}

hal_error cmmp_write_system_config(zgcp2_message* message, const cmm_system_config* system_config,
                                   uint16_t* offset)
{
    if (message == nullptr || system_config == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    const bool config_given = (system_config->flags & CMM_SYSTEM_CONFIG_FLAG_CONFIG) != 0;
    const bool lock_given = (system_config->flags & CMM_SYSTEM_CONFIG_FLAG_LOCK) != 0;
    // Tested before anything is appended, so a wrong argument leaves the message untouched. A
    // config pointer without the flag is simply ignored.
    if (config_given && system_config->config == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    zgcp2_heap_alloc record{};
    // Stays kNoItem unless a configuration is written. Real configurations cannot have offset 0,
    // since this record's own array is allocated ahead of them. For example, flags 0x0002 with
    // lock 5 gives the slots 2, 0 and 1.
    uint16_t config = kNoItem;
    hal_error result = zgcp2_heap_alloc_array16(message, kSystemConfigSlots, &record);
    if (result == HAL_ERROR_SUCCESS)
        result = zgcp2_heap_alloc_set_slot(&record, kSystemConfigSlotFlags, system_config->flags);
    if (result == HAL_ERROR_SUCCESS && config_given)
        result = cmmp_write_config(message, system_config->config, &config);
    if (result == HAL_ERROR_SUCCESS)
        result = zgcp2_heap_alloc_set_slot(&record, kSystemConfigSlotConfig, config);
    if (result == HAL_ERROR_SUCCESS)
        result = zgcp2_heap_alloc_set_slot(&record, kSystemConfigSlotLock,
                                           lock_given ? flag_slot(system_config->lock) : 0);
    if (result == HAL_ERROR_SUCCESS && offset != nullptr)
        *offset = record.offset;
    return result;
}

hal_error cmmp_read_system_config(const zgcp2_message* message, uint16_t offset, cmm_system_config* out)
{
    if (message == nullptr || out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // out is not cleared as a whole because its config pointer is an input: set it to a cmm_config
    // to be filled, or to NULL, before the call. An uninitialized pointer would be written through
    // here.
    out->flags = 0;
    out->lock = 0;
    if (out->config != nullptr)
        memset(out->config, 0, sizeof(*out->config));
    zgcp2_heap_array record{};
    hal_error result = get_record(message, offset, kSystemConfigSlots, &record);
    if (result == HAL_ERROR_SUCCESS) {
        out->flags = zgcp2_heap_array_get_slot(&record, kSystemConfigSlotFlags);
        const uint16_t config = zgcp2_heap_array_get_slot(&record, kSystemConfigSlotConfig);
        if ((out->flags & CMM_SYSTEM_CONFIG_FLAG_CONFIG) && config == kNoItem) {
            // The caller's pointer may be its only handle on the buffer: the
            // missing configuration is told by the flag instead.
            out->flags &= static_cast<uint16_t>(~CMM_SYSTEM_CONFIG_FLAG_CONFIG);
        } else if (out->flags & CMM_SYSTEM_CONFIG_FLAG_CONFIG) {
            // The configuration is read into a local even when the caller gave no buffer, so a
            // malformed one still fails the call. Copying only on success leaves the caller's
            // buffer cleared after an error. With a NULL buffer the CONFIG flag stays set, telling
            // that one was sent.
            cmm_config read{};
            result = cmmp_read_config(message, config, &read);
            if (result == HAL_ERROR_SUCCESS && out->config != nullptr)
                *out->config = read;
        }
    }
    // Without the LOCK flag the slot is ignored and lock stays 0, so callers need the flag to tell
    // "unlock" from "not given".
    if (result == HAL_ERROR_SUCCESS && (out->flags & CMM_SYSTEM_CONFIG_FLAG_LOCK))
        out->lock = flag_slot(zgcp2_heap_array_get_slot(&record, kSystemConfigSlotLock));
    return result;
}

// --- Records at the top of a body ---------------------------------------------------

hal_error cmmp_write_info(zgcp2_message* message, const cmm_info* info)
{
    if (message == nullptr || info == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    zgcp2_heap_alloc record{};
    // The emptiness check comes before the allocation, which would itself move the append offset
    // away from 0.
    hal_error result = check_body_empty(message);
    if (result == HAL_ERROR_SUCCESS)
        result = zgcp2_heap_alloc_array16(message, kInfoSlots, &record);
    if (result == HAL_ERROR_SUCCESS)
        result = zgcp2_heap_alloc_set_slot(&record, kInfoSlotMajor, info->version.major);
    if (result == HAL_ERROR_SUCCESS)
        result = zgcp2_heap_alloc_set_slot(&record, kInfoSlotMinor, info->version.minor);
    if (result == HAL_ERROR_SUCCESS)
        result = zgcp2_heap_alloc_set_slot(&record, kInfoSlotBugfix, info->version.bugfix);
    if (result == HAL_ERROR_SUCCESS)
        result = zgcp2_heap_alloc_set_slot(&record, kInfoSlotMaxNetworks, info->max_zerva_networks);
    return result;
}

hal_error cmmp_read_info(const zgcp2_message* message, cmm_info* out)
{
    if (message == nullptr || out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    memset(out, 0, sizeof(*out));
    zgcp2_heap_array record{};
    // All four slots are required here, unlike in the process and interface readers: a shorter
    // info record is an error, and out stays zero.
    hal_error result = get_record(message, kTopOffset, kInfoSlots, &record);
    if (result == HAL_ERROR_SUCCESS) {
        out->version.major =
            static_cast<uint8_t>(zgcp2_heap_array_get_slot(&record, kInfoSlotMajor) & kInfoVersionPartMask);
        out->version.minor =
            static_cast<uint8_t>(zgcp2_heap_array_get_slot(&record, kInfoSlotMinor) & kInfoVersionPartMask);
        out->version.bugfix = zgcp2_heap_array_get_slot(&record, kInfoSlotBugfix);
        out->max_zerva_networks = zgcp2_heap_array_get_slot(&record, kInfoSlotMaxNetworks);
    }
    return result;
}

hal_error cmmp_write_options(zgcp2_message* message, const cmm_options* options)
{
    if (message == nullptr || options == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = check_body_empty(message);
    // No offset is asked for, because the record is known to start at the top once the body has
    // been found empty.
    if (result == HAL_ERROR_SUCCESS)
        result = write_list_record(message, clamp_count(options->num_interfaces, CMM_MAX_INTERFACES),
                                   options->interfaces, nullptr);
    return result;
}

hal_error cmmp_read_options(const zgcp2_message* message, cmm_options* out)
{
    if (message == nullptr || out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    memset(out, 0, sizeof(*out));
    return read_list_record(message, kTopOffset, CMM_MAX_INTERFACES, &out->num_interfaces, out->interfaces);
}

hal_error cmmp_write_state(zgcp2_message* message, const cmm_state* state)
{
    if (message == nullptr || state == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // The device name needs the same terminated copy as the other names, which leaves at most 31
    // characters.
    char device_name[CMM_DEVICE_NAME_SIZE];
    memcpy(device_name, state->zerva_device_name, sizeof(device_name));
    device_name[sizeof(device_name) - 1] = '\0';
    zgcp2_heap_alloc record{};
    uint16_t item = kNoItem;
    hal_error result = check_body_empty(message);
    if (result == HAL_ERROR_SUCCESS)
        result = zgcp2_heap_alloc_array16(message, kStateSlots, &record);
    if (result == HAL_ERROR_SUCCESS)
        result = zgcp2_heap_alloc_set_slot(&record, kStateSlotStatus, state->system_status);
    if (result == HAL_ERROR_SUCCESS)
        result = zgcp2_heap_write_str(message, device_name, &item);
    if (result == HAL_ERROR_SUCCESS)
        result = zgcp2_heap_alloc_set_slot(&record, kStateSlotDeviceName, item);
    // The current configuration is written whatever the status, even Unknown, because the reader
    // follows its slot without a test for kNoItem.
    if (result == HAL_ERROR_SUCCESS)
        result = cmmp_write_config(message, &state->current_config, &item);
    if (result == HAL_ERROR_SUCCESS)
        result = zgcp2_heap_alloc_set_slot(&record, kStateSlotCurrent, item);
    // item still holds the offset of the current configuration. Without this reset, a state that
    // is not Changing would present the current configuration as the pending one.
    item = kNoItem;
    if (result == HAL_ERROR_SUCCESS && state->system_status == CMM_SYSTEM_STATUS_CHANGING)
        result = cmmp_write_config(message, &state->pending_config, &item);
    if (result == HAL_ERROR_SUCCESS)
        result = zgcp2_heap_alloc_set_slot(&record, kStateSlotPending, item);
    // With no processes an empty list is written rather than kNoItem, so this slot always leads
    // the reader to a list.
    if (result == HAL_ERROR_SUCCESS)
        result = cmmp_write_processes(message, clamp_count(state->num_processes, CMM_MAX_PROCESSES),
                                      state->processes, &item);
    if (result == HAL_ERROR_SUCCESS)
        result = zgcp2_heap_alloc_set_slot(&record, kStateSlotProcesses, item);
    return result;
}

hal_error cmmp_read_state(const zgcp2_message* message, cmm_state* out)
{
    if (message == nullptr || out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    memset(out, 0, sizeof(*out));
    zgcp2_heap_array record{};
    hal_error result = get_record(message, kTopOffset, kStateSlots, &record);
    if (result == HAL_ERROR_SUCCESS) {
        // The status is taken as received, with no range check; cmm_system_status_to_string has a
        // fallback text for unknown values.
        out->system_status = zgcp2_heap_array_get_slot(&record, kStateSlotStatus);
        result = read_name(message, zgcp2_heap_array_get_slot(&record, kStateSlotDeviceName), out->zerva_device_name,
                           CMM_DEVICE_NAME_SIZE);
    }
    if (result == HAL_ERROR_SUCCESS)
        result = cmmp_read_config(message, zgcp2_heap_array_get_slot(&record, kStateSlotCurrent),
                                  &out->current_config);
    const uint16_t pending = zgcp2_heap_array_get_slot(&record, kStateSlotPending);
    // Whether a pending configuration is read depends on its slot, not on the status. When the
    // slot is kNoItem, pending_config stays cleared with count 0.
    if (result == HAL_ERROR_SUCCESS && pending != kNoItem)
        result = cmmp_read_config(message, pending, &out->pending_config);
    if (result == HAL_ERROR_SUCCESS) {
        // A peer listing 20 processes fills the 16 entries and returns n as 20; the clamp then
        // stores 16, keeping num_processes within the array for later loops.
        uint16_t n = CMM_MAX_PROCESSES;
        result = cmmp_read_processes(message, zgcp2_heap_array_get_slot(&record, kStateSlotProcesses), &n,
                                     out->processes);
        if (result == HAL_ERROR_SUCCESS)
            out->num_processes = clamp_count(n, CMM_MAX_PROCESSES);
    }
    return result;
}
