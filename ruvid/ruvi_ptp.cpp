/*
 * Reads, checks, compares, copies and logs the PTP record, and writes its unicast devices to a
 * text file. The record points to an array of devices, and each device points to its own slice of
 * addresses. Clearing, copying and removing therefore move the contents and leave those pointers
 * in place. Duplicate filtering rests on the shared-endpoint test, which in turn rests on the
 * address lookup. The file is written under a temporary name and renamed only once it is complete.
 * The writer neither validates nor filters, so a caller that wants that does it first.
 */
#include "ruvi_ptp.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "ruvi_record_helpers.h"
#include "voduzo_halvorin.h"

namespace {

// A device's line in the PTP log block holds at most 127 characters.
constexpr size_t kDeviceLogTextSize = 128;
constexpr const char kTemporarySuffix[] = ".tmp";

// Appends formatted text to a fixed buffer and stops quietly when it is full.
struct bounded_text {
    char* buffer;
    size_t size;
    // Characters stored so far, without the terminator. It stays below size, so the next append
    // starts on the current terminator and overwrites it.
    size_t length;
};

// The attribute lets the compiler check the arguments against the format, as it does for printf.
// Argument 2 is the format and the variable ones start at 3.
__attribute__((format(printf, 2, 3))) void bounded_append(bounded_text* text, const char* format, ...)
{
    // Only the terminator's byte is left, so nothing more would fit. Adding on the left side also
    // keeps a size of 0 from wrapping around.
    if (text->length + 1 >= text->size)
        return;
    va_list arguments;
    va_start(arguments, format);
    // Returns the length the whole text would have had, not what was stored, so the sum below can
    // run past the buffer.
    int written = vsnprintf(text->buffer + text->length, text->size - text->length, format, arguments);
    va_end(arguments);
    if (written > 0)
        text->length += static_cast<size_t>(written);
    // Brings the length back to what is really there. At length 120 of 128, a 20-character text
    // stores 7 characters, the sum gives 140, and this sets 127.
    if (text->length >= text->size)
        text->length = text->size - 1;
}

// "e=319 g=320 a=10.1.0.5,10.2.0.5"
void format_device_log_text(const ruvi_ptp_unicast_device* device, char (&buffer)[kDeviceLogTextSize])
{
    // The size is that of the real array, because the parameter is a reference to it and not a
    // pointer.
    bounded_text text = {buffer, sizeof(buffer), 0};
    buffer[0] = '\0';
    // The equals sign is left to the first address, so a device without addresses ends in a bare
    // "a": "e=319 g=320 a".
    bounded_append(&text, "e=%d g=%d a", device->event_port, device->general_port);
    for (uint32_t i = 0; i < device->num_addresses; ++i) {
        char address[RUVI_IPV4_TEXT_SIZE];
        bounded_append(&text, "%s%s", i == 0 ? "=" : ",", ruvi_ipv4_text(device->addresses[i], address));
    }
}

// Copies the ports and at most max_addresses addresses into the destination's own slice. Surplus
// addresses at the end are dropped and the count matches what was kept.
void copy_unicast_device(ruvi_ptp_unicast_device* destination, const ruvi_ptp_unicast_device* source,
                         uint16_t max_addresses)
{
    uint16_t count = source->num_addresses < max_addresses ? source->num_addresses : max_addresses;
    destination->event_port = source->event_port;
    destination->general_port = source->general_port;
    destination->num_addresses = count;
    // A count of 0 skips the call, so the slice pointers are not used then. The same slice on both
    // sides needs no copy, and memmove also allows slices that partly overlap.
    if (count > 0 && destination->addresses != source->addresses)
        memmove(destination->addresses, source->addresses, count * sizeof(uint32_t));
}

// Order matters: the same addresses in another order make the devices unequal. The counts are
// compared first, which keeps the loop inside both slices.
bool unicast_devices_equal(const ruvi_ptp_unicast_device* a, const ruvi_ptp_unicast_device* b)
{
    if (a->event_port != b->event_port || a->general_port != b->general_port || a->num_addresses != b->num_addresses)
        return false;
    for (uint32_t i = 0; i < a->num_addresses; ++i) {
        if (a->addresses[i] != b->addresses[i])
            return false;
    }
    return true;
}

// Looks only at lower indexes, so of two devices that share an endpoint the later one is reported
// and the first one stays.
bool shares_endpoint_with_earlier(const ruvi_ptp* ptp, uint32_t index)
{
    for (uint32_t earlier = 0; earlier < index; ++earlier) {
        if (ruvi_ptp_unicast_devices_share_endpoint(&ptp->unicast_devices[earlier], &ptp->unicast_devices[index]))
            return true;
    }
    return false;
}

// Closes the gap at index and keeps the order of the others. index must be below the count, as the
// filter's loop ensures. The slot freed at the end keeps its old contents but is no longer live.
void remove_unicast_device(ruvi_ptp* ptp, uint32_t index)
{
    // Entries move down by value; every entry keeps its own address slice.
    for (uint32_t i = index; i + 1 < ptp->num_unicast_devices; ++i) {
        ruvi_ptp_unicast_device* lower = &ptp->unicast_devices[i];
        const ruvi_ptp_unicast_device* upper = &ptp->unicast_devices[i + 1];
        lower->event_port = upper->event_port;
        lower->general_port = upper->general_port;
        lower->num_addresses = upper->num_addresses;
        // The addresses are copied rather than the pointer. Assigning the whole struct would leave
        // two entries with one slice, and a later write to either would change both. The lower
        // slice must have room for the upper one's addresses.
        memcpy(lower->addresses, upper->addresses, upper->num_addresses * sizeof(uint32_t));
    }
    ptp->num_unicast_devices--;
}

// The failed call's error; a failure that left errno at 0 still is one.
hal_error last_system_error(void)
{
    // Must run straight after the failed call, before another library call can change errno.
    hal_error error = hal_error_get_last();
    return error != HAL_ERROR_SUCCESS ? error : HAL_ERROR_SYSTEM;
}

hal_error write_device_line(FILE* file, const ruvi_ptp_unicast_device* device)
{
    hal_error result = HAL_ERROR_SUCCESS;
    for (uint32_t i = 0; i < device->num_addresses && result == HAL_ERROR_SUCCESS; ++i) {
        char address[RUVI_IPV4_TEXT_SIZE];
        if (fprintf(file, "%s%s", i == 0 ? "" : ",", ruvi_ipv4_text(device->addresses[i], address)) < 0)
            result = last_system_error();
    }
    if (result == HAL_ERROR_SUCCESS &&
        fprintf(file, "\t%u\t%u\t_\t_\n", static_cast<unsigned>(device->event_port),
                static_cast<unsigned>(device->general_port)) < 0)
        result = last_system_error();
    return result;
}

// One line per live device in array order, stopping at the first write that fails.
hal_error write_device_lines(FILE* file, const ruvi_ptp* ptp)
{
    hal_error result = HAL_ERROR_SUCCESS;
    for (uint32_t i = 0; i < ptp->num_unicast_devices && result == HAL_ERROR_SUCCESS; ++i)
        result = write_device_line(file, &ptp->unicast_devices[i]);
    return result;
}

// Flushes the text to the disk and closes the file, keeping the first error:
// a full disk often shows only at the flush or the close.
hal_error finish_file(FILE* file, hal_error result)
{
    // The order matters: fflush hands the buffered text to the kernel, and only then can fsync
    // push it to the disk.
    if (result == HAL_ERROR_SUCCESS && fflush(file) != 0)
        result = last_system_error();
    if (result == HAL_ERROR_SUCCESS && fsync(fileno(file)) != 0)
        result = last_system_error();
    // Closes even after an earlier error, so the stream is released on each path. The file must
    // not be used after this call, whatever the result.
    if (fclose(file) != 0 && result == HAL_ERROR_SUCCESS)
        result = last_system_error();
    return result;
}

// Returns path with the suffix added, or NULL when memory runs out. The caller frees it. The
// temporary file lands in the same directory as the target, which lets rename replace the target
// without crossing file systems.
char* make_temporary_path(const char* path)
{
    size_t length = strlen(path);
    // sizeof counts the suffix's terminator, so the size already includes it and the second memcpy
    // below terminates the string.
    size_t size = length + sizeof(kTemporarySuffix);
    // A sum that wrapped around would be no larger than the length, and is treated like a failed
    // allocation.
    char* temporary = size > length ? static_cast<char*>(malloc(size)) : nullptr;
    if (temporary != nullptr) {
        memcpy(temporary, path, length);
        memcpy(temporary + length, kTemporarySuffix, sizeof(kTemporarySuffix));
    }
    return temporary;
}

}  // namespace

const char* ruvi_ptp_servo_state_to_string(uint16_t state)
{
    return ruvi_text_or_placeholder(voduzo_halvorin_servo_state_string(state));
}

const char* ruvi_ptp_port_state_to_string(uint16_t state)
{
    return ruvi_text_or_placeholder(voduzo_halvorin_port_state_string(state));
}

// This and the flag tests below return the masked bit itself, so test the result against zero and
// not against 1.
int ruvi_ptp_is_enabled(const ruvi_ptp* ptp)
{
    return ptp->config_flags & RUVI_PTP_CONFIG_ENABLED;
}

int ruvi_ptp_is_preferred(const ruvi_ptp* ptp)
{
    return ptp->config_flags & RUVI_PTP_CONFIG_PREFERRED;
}

int ruvi_ptp_is_ext_word_clock_enabled(const ruvi_ptp* ptp)
{
    return ptp->config_flags & RUVI_PTP_CONFIG_EXT_WORD_CLOCK_ENABLED;
}

int ruvi_ptp_is_redundant(const ruvi_ptp* ptp)
{
    return ptp->config_flags & RUVI_PTP_CONFIG_REDUNDANT;
}

int ruvi_ptp_is_unicast_delay_requests_enabled(const ruvi_ptp* ptp)
{
    return ptp->config_flags & RUVI_PTP_CONFIG_UNICAST_DELAY_REQUESTS_ENABLED;
}

int ruvi_ptp_is_unicast_port_enabled(const ruvi_ptp* ptp)
{
    return ptp->config_flags & RUVI_PTP_CONFIG_UNICAST_PORT_ENABLED;
}

int ruvi_ptp_is_multicast_port_enabled(const ruvi_ptp* ptp)
{
    return ptp->config_flags & RUVI_PTP_CONFIG_MULTICAST_PORT_ENABLED;
}

ruvi_daemon_status_t ruvi_ptp_get_daemon_status(const ruvi_ptp* ptp)
{
    return ptp->daemon_status;
}

uint16_t ruvi_ptp_get_servo_state(const ruvi_ptp* ptp)
{
    return ptp->servo_state;
}

uint16_t ruvi_ptp_get_unicast_port_state(const ruvi_ptp* ptp)
{
    return ptp->unicast_port_state;
}

uint16_t ruvi_ptp_get_multicast_port_state(const ruvi_ptp* ptp)
{
    return ptp->multicast_port_state;
}

uint16_t ruvi_ptp_num_unicast_devices(const ruvi_ptp* ptp)
{
    return ptp->num_unicast_devices;
}

// The caller keeps i below ruvi_ptp_num_unicast_devices. The index is used as given, unlike the
// DNS lookup by index, which answers NULL past the count.
ruvi_ptp_unicast_device* ruvi_ptp_unicast_device_at_index(ruvi_ptp* ptp, uint32_t i)
{
    return &ptp->unicast_devices[i];
}

const ruvi_ptp_unicast_device* ruvi_ptp_unicast_device_at_index(const ruvi_ptp* ptp, uint32_t i)
{
    return &ptp->unicast_devices[i];
}

uint16_t ruvi_ptp_unicast_device_get_event_port(const ruvi_ptp_unicast_device* device)
{
    return device->event_port;
}

uint16_t ruvi_ptp_unicast_device_get_general_port(const ruvi_ptp_unicast_device* device)
{
    return device->general_port;
}

uint16_t ruvi_ptp_unicast_device_num_addresses(const ruvi_ptp_unicast_device* device)
{
    return device->num_addresses;
}

// The caller keeps i below the device's address count. The address is returned in the byte order
// it is stored in.
uint32_t ruvi_ptp_unicast_device_address_at_index(const ruvi_ptp_unicast_device* device, uint32_t i)
{
    return device->addresses[i];
}

// 1 when the address is in the list, 0 when it is not or the device is NULL. Both sides must use
// the same byte order, since the raw values are compared.
int ruvi_ptp_unicast_device_has_address(const ruvi_ptp_unicast_device* device, uint32_t address)
{
    if (device == nullptr)
        return 0;
    int found = 0;
    for (uint32_t i = 0; i < device->num_addresses && !found; ++i)
        found = device->addresses[i] == address;
    return found;
}

int ruvi_ptp_unicast_device_is_valid(const ruvi_ptp_unicast_device* device)
{
    if (device == nullptr)
        return 0;
    bool valid = device->event_port != 0 && device->general_port != 0 &&
                 device->event_port != device->general_port && device->num_addresses >= 1;
    for (uint32_t i = 0; i < device->num_addresses && valid; ++i) {
        valid = device->addresses[i] != 0;
        // Checks each address against those before it, which covers every pair once.
        for (uint32_t earlier = 0; earlier < i && valid; ++earlier)
            valid = device->addresses[earlier] != device->addresses[i];
    }
    return valid ? 1 : 0;
}

int ruvi_ptp_unicast_devices_share_endpoint(const ruvi_ptp_unicast_device* a, const ruvi_ptp_unicast_device* b)
{
    if (a == nullptr || b == nullptr)
        return 0;
    int shared = 0;
    if (a->event_port == b->event_port || a->general_port == b->general_port) {
        for (uint32_t i = 0; i < a->num_addresses && !shared; ++i)
            shared = ruvi_ptp_unicast_device_has_address(b, a->addresses[i]);
    }
    return shared;
}

// Keeps the first device of each clash and removes later ones in place. Each device is compared
// only with those kept so far: if B clashes with A, and C only with B, then B goes and C stays.
hal_error ruvi_ptp_filter_duplicate_unicast_devices(ruvi_ptp* ptp)
{
    if (ptp == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    uint32_t index = 0;
    while (index < ptp->num_unicast_devices) {
        // After a removal the next device has moved into this index, so the index stays put.
        // Advancing it would leave that device unchecked.
        if (shares_endpoint_with_earlier(ptp, index))
            remove_unicast_device(ptp, index);
        else
            ++index;
    }
    return HAL_ERROR_SUCCESS;
}

// Replaces the file at path as a whole. The new text goes to a temporary file first, so a reader
// of path finds the old list or the full new one, and a failure before the rename leaves the old
// file as it was.
hal_error ruvi_ptp_write_unicast_devices_to_file(const ruvi_ptp* ptp, const char* path)
{
    if (ptp == nullptr || path == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    char* temporary_path = make_temporary_path(path);
    FILE* file = nullptr;
    // The e in the fopen mode below asks for close-on-exec, so a program started meanwhile does
    // not inherit the open file.
    if (temporary_path == nullptr) {
        result = HAL_ERROR_NOMEMORY;
    } else if ((file = fopen(temporary_path, "we")) == nullptr) {
        result = last_system_error();
    } else {
        // The lines are written first, as the argument, and their result is passed on. finish_file
        // then closes the file whether or not the writing worked.
        result = finish_file(file, write_device_lines(file, ptp));
        // Renaming waits until the text is flushed and closed without error, so an incomplete file
        // does not take the target's place.
        if (result == HAL_ERROR_SUCCESS && rename(temporary_path, path) != 0)
            result = last_system_error();
        // Removes the temporary file after a failed write or rename. A failed fopen does not come
        // this way.
        if (result != HAL_ERROR_SUCCESS)
            unlink(temporary_path);
    }
    // Reached on each path past the argument check. free accepts the NULL left by a failed
    // allocation.
    free(temporary_path);
    return result;
}

// Resets the record but keeps the device array and each device's address slice attached. Without
// limits only the record itself is reset, and its count of 0 leaves no device live.
void ruvi_ptp_clear(ruvi_ptp* ptp, const ruvi_limits* limits)
{
    ruvi_ptp_unicast_device* devices = ptp->unicast_devices;
    memset(ptp, 0, sizeof(*ptp));
    ptp->unicast_devices = devices;
    if (limits == nullptr || devices == nullptr)
        return;
    // Goes through the full capacity and not the old count, so slots left over from earlier,
    // longer lists are emptied too. The limits must not exceed what was allocated for this record.
    for (uint32_t i = 0; i < limits->max_ptp_unicast_devices; ++i) {
        // Members are reset one by one because a memset over the entry would also wipe its
        // addresses pointer.
        devices[i].event_port = 0;
        devices[i].general_port = 0;
        devices[i].num_addresses = 0;
        if (limits->max_ptp_unicast_device_addresses > 0)
            memset(devices[i].addresses, 0, limits->max_ptp_unicast_device_addresses * sizeof(uint32_t));
    }
}

int ruvi_ptp_equals(const ruvi_ptp* a, const ruvi_ptp* b)
{
    // The status flags, daemon status and port states count as well as the settings. The device
    // counts are compared here so that the loop below stays inside both arrays.
    bool equal = a->config_flags == b->config_flags && a->status_flags == b->status_flags &&
                 a->num_unicast_devices == b->num_unicast_devices && a->daemon_status == b->daemon_status &&
                 a->servo_state == b->servo_state && a->multicast_port_state == b->multicast_port_state &&
                 a->unicast_port_state == b->unicast_port_state;
    for (uint32_t i = 0; i < a->num_unicast_devices && equal; ++i)
        equal = unicast_devices_equal(&a->unicast_devices[i], &b->unicast_devices[i]);
    return equal ? 1 : 0;
}

// Copies what the masks select and leaves the rest of the destination alone. The limits must be
// those of the destination, since they cap both the devices and the addresses per device.
void ruvi_ptp_copy_fields(ruvi_ptp* destination, const ruvi_ptp* source, const ruvi_limits* limits,
                          const ruvi_masks* masks)
{
    ruvi_copy_flag_bits(&destination->config_flags, source->config_flags, masks->configs, RUVI_PTP_NUM_CONFIG_FLAGS);
    // Status flags have a mask of their own, separate from the one for configuration flags and the
    // one for fields.
    ruvi_copy_flag_bits(&destination->status_flags, source->status_flags, masks->statuses, RUVI_PTP_NUM_STATUS_FLAGS);
    uint16_t fields = masks->fields;
    if (fields & RUVI_PTP_FIELD_UNICAST_DEVICES) {
        // Devices beyond the destination's capacity are dropped from the end: 10 devices with a
        // limit of 4 leave the first 4.
        uint16_t count = source->num_unicast_devices < limits->max_ptp_unicast_devices
                             ? source->num_unicast_devices
                             : limits->max_ptp_unicast_devices;
        for (uint32_t i = 0; i < count; ++i)
            copy_unicast_device(&destination->unicast_devices[i], &source->unicast_devices[i],
                                limits->max_ptp_unicast_device_addresses);
        destination->num_unicast_devices = count;
    }
    if (fields & RUVI_PTP_FIELD_DAEMON_STATUS)
        destination->daemon_status = source->daemon_status;
    if (fields & RUVI_PTP_FIELD_SERVO_STATE)
        destination->servo_state = source->servo_state;
    if (fields & RUVI_PTP_FIELD_UNICAST_PORT_STATE)
        destination->unicast_port_state = source->unicast_port_state;
    if (fields & RUVI_PTP_FIELD_MULTICAST_PORT_STATE)
        destination->multicast_port_state = source->multicast_port_state;
}

// Writes the selected parts of the record under one heading. status_flags gets no line, so a
// difference there does not show in the log.
void ruvi_ptp_log(hal_logger* log, hal_loglevel level, const ruvi_ptp* ptp, const ruvi_masks* masks, int indent)
{
    // The order of the table is the order of the lines. A new configuration flag needs an entry
    // here to be logged.
    static const struct {
        uint16_t bit;
        const char* label;
    } config_lines[] = {
        {RUVI_PTP_CONFIG_ENABLED, "enabled"},
        {RUVI_PTP_CONFIG_PREFERRED, "preferred"},
        {RUVI_PTP_CONFIG_EXT_WORD_CLOCK_ENABLED, "ext_word_clock_enabled"},
        {RUVI_PTP_CONFIG_REDUNDANT, "redundant"},
        {RUVI_PTP_CONFIG_UNICAST_DELAY_REQUESTS_ENABLED, "unicast_delay_requests_enabled"},
        {RUVI_PTP_CONFIG_UNICAST_PORT_ENABLED, "unicast_port_enabled"},
        {RUVI_PTP_CONFIG_MULTICAST_PORT_ENABLED, "multicast_port_enabled"},
    };
    hal_log(log, level, "%*sPTP:\n", indent, "");
    for (const auto& line : config_lines) {
        if (ruvi_selects_config(masks, line.bit))
            hal_log(log, level, "%*s  %s: %s\n", indent, "", line.label, ruvi_flag_text(ptp->config_flags, line.bit));
    }
    if (ruvi_selects_field(masks, RUVI_PTP_FIELD_UNICAST_DEVICES)) {
        hal_log(log, level, "%*s  num_unicast_devices: %d\n", indent, "", ptp->num_unicast_devices);
        for (uint32_t i = 0; i < ptp->num_unicast_devices; ++i) {
            // Each device is formatted into its own fixed buffer, so a long address list is cut at
            // the end of its line and does not affect the next device.
            char text[kDeviceLogTextSize];
            format_device_log_text(&ptp->unicast_devices[i], text);
            hal_log(log, level, "%*s    %s\n", indent, "", text);
        }
    }
    if (ruvi_selects_field(masks, RUVI_PTP_FIELD_DAEMON_STATUS))
        hal_log(log, level, "%*s  status: %s\n", indent, "", ruvi_daemon_status_to_string(ptp->daemon_status));
    if (ruvi_selects_field(masks, RUVI_PTP_FIELD_SERVO_STATE))
        hal_log(log, level, "%*s  servo_state: %s\n", indent, "", ruvi_ptp_servo_state_to_string(ptp->servo_state));
    if (ruvi_selects_field(masks, RUVI_PTP_FIELD_UNICAST_PORT_STATE))
        hal_log(log, level, "%*s  unicast_port_state: %s\n", indent, "",
                ruvi_ptp_port_state_to_string(ptp->unicast_port_state));
    if (ruvi_selects_field(masks, RUVI_PTP_FIELD_MULTICAST_PORT_STATE))
        hal_log(log, level, "%*s  multicast_port_state: %s\n", indent, "",
                ruvi_ptp_port_state_to_string(ptp->multicast_port_state));
}
