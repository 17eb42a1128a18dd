/*
 * Lists the members of a socket set, writes ids as text, builds an instance id from a MAC, checks
 * and copies device names, and turns state and status codes into texts. The public functions are
 * independent of one another and keep no state: results go into memory the caller supplies, or
 * come back as pointers to constant strings that must not be freed. The text functions take no
 * buffer size, so callers must provide the sizes the header names.
 */
#include "zerva.h"

#include <cstdio>
#include <cstring>

namespace {

// Indexed directly by the state value, so the order must follow the ZERVA_CLIENT_STATE_ values
// from 0 to 6 without a gap.
const char* const client_state_texts[] = {
    "NONE", "DISCONNECTED", "RESOLVING", "CONNECTING", "CONNECTED", "DISCONNECTING", "ERROR",
};

struct rxstatus_row {
    uint32_t code;
    const char* text;
};

// The codes have gaps (4 to 7, 30 to 64, 68 to 255), so each row carries its code and is searched
// for instead of indexed. A new code needs its own row here, or it is shown as "?".
const rxstatus_row rxstatus_table[] = {
    {ZERVA_RXSTATUS_NONE, "NONE"},
    {ZERVA_RXSTATUS_UNRESOLVED, "UNRESOLVED"},
    {ZERVA_RXSTATUS_RESOLVED, "RESOLVED"},
    {ZERVA_RXSTATUS_RESOLVE_FAIL, "RESOLVE_FAIL"},
    {ZERVA_RXSTATUS_SUBSCRIBE_SELF, "SUBSCRIBE_SELF"},
    {ZERVA_RXSTATUS_IDLE, "IDLE"},
    {ZERVA_RXSTATUS_IN_PROGRESS, "IN_PROGRESS"},
    {ZERVA_RXSTATUS_DYNAMIC, "DYNAMIC"},
    {ZERVA_RXSTATUS_STATIC, "STATIC"},
    {ZERVA_RXSTATUS_MANUAL, "MANUAL"},
    {ZERVA_RXSTATUS_NO_CONNECTION, "NO_CONNECTION"},
    {ZERVA_RXSTATUS_CHANNEL_FORMAT, "CHANNEL_FORMAT"},
    {ZERVA_RXSTATUS_BUNDLE_FORMAT, "BUNDLE_FORMAT"},
    {ZERVA_RXSTATUS_NO_RX, "NO_RX"},
    {ZERVA_RXSTATUS_RX_FAIL, "RX_FAIL"},
    {ZERVA_RXSTATUS_NO_TX, "NO_TX"},
    {ZERVA_RXSTATUS_TX_FAIL, "TX_FAIL"},
    {ZERVA_RXSTATUS_QOS_FAIL_RX, "QOS_FAIL_RX"},
    {ZERVA_RXSTATUS_QOS_FAIL_TX, "QOS_FAIL_TX"},
    {ZERVA_RXSTATUS_TX_REJECTED_ADDR, "TX_REJECTED_ADDR"},
    {ZERVA_RXSTATUS_INVALID_MSG, "INVALID_MSG"},
    {ZERVA_RXSTATUS_CHANNEL_LATENCY, "CHANNEL_LATENCY"},
    {ZERVA_RXSTATUS_CLOCK_DOMAIN, "CLOCK_DOMAIN"},
    {ZERVA_RXSTATUS_UNSUPPORTED, "UNSUPPORTED"},
    {ZERVA_RXSTATUS_RX_LINK_DOWN, "RX_LINK_DOWN"},
    {ZERVA_RXSTATUS_TX_LINK_DOWN, "TX_LINK_DOWN"},
    {ZERVA_RXSTATUS_TEMPLATE_MISMATCH_DEVICE, "TEMPLATE_MISMATCH_DEVICE"},
    {ZERVA_RXSTATUS_TEMPLATE_MISMATCH_FORMAT, "TEMPLATE_MISMATCH_FORMAT"},
    {ZERVA_RXSTATUS_TEMPLATE_MISSING_CHANNEL, "TEMPLATE_MISSING_CHANNEL"},
    {ZERVA_RXSTATUS_TEMPLATE_MISMATCH_CONFIG, "TEMPLATE_MISMATCH_CONFIG"},
    {ZERVA_RXSTATUS_TEMPLATE_FULL, "TEMPLATE_FULL"},
    {ZERVA_RXSTATUS_SYSTEM_FAIL, "SYSTEM_FAIL"},
};

// Device names are joined into channel@device and dotted service texts where
// these characters act as separators.
bool is_reserved_name_character(char character)
{
    return character == '.' || character == '=' || character == '@';
}

}  // namespace

hal_error zerva_sockets_list_sockets(const zerva_sockets* sockets, uint32_t kind, uint32_t* count, int* descriptors)
{
    if (sockets == nullptr || count == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    if (kind != ZERVA_SOCKETS_READ && kind != ZERVA_SOCKETS_WRITE) {
        *count = 0;
        return HAL_ERROR_INVALIDPARAMETER;
    }
    const fd_set* set = kind == ZERVA_SOCKETS_READ ? &sockets->read_fds : &sockets->write_fds;
    // The capacity has to be read before *count is overwritten with the result. Without an array
    // it is 0, so a caller can first ask for the number alone.
    const uint32_t capacity = descriptors != nullptr ? *count : 0;
    // The stored count comes from callers; never look past the set itself.
    const int limit = sockets->max_fd_plus_one < FD_SETSIZE ? static_cast<int>(sockets->max_fd_plus_one) : FD_SETSIZE;
    uint32_t found = 0;
    for (int fd = 0; fd < limit; ++fd) {
        if (FD_ISSET(fd, set)) {
            // Counting goes on after the array is full: with 3, 5 and 9 in the set and a capacity
            // of 2, 3 and 5 are stored and *count becomes 3.
            if (found < capacity) {
                descriptors[found] = fd;
            }
            ++found;
        }
    }
    *count = found;
    return HAL_ERROR_SUCCESS;
}

char* zerva_device_id_to_string(const zerva_device_id* id, char* buffer)
{
    if (buffer == nullptr) {
        return buffer;
    }
    // Terminated before the id is looked at, so a NULL id leaves an empty text.
    buffer[0] = '\0';
    if (id != nullptr) {
        const uint8_t* b = id->data;
        // Two digits for each of 8 bytes plus the terminator fill the 17 bytes exactly; %02x keeps
        // leading zeros, so the length is fixed.
        snprintf(buffer, ZERVA_DEVICE_ID_STRING_SIZE, "%02x%02x%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3],
                 b[4], b[5], b[6], b[7]);
    }
    return buffer;
}

char* zerva_instance_id_to_string(const zerva_instance_id* id, char* buffer)
{
    if (buffer == nullptr) {
        return buffer;
    }
    buffer[0] = '\0';
    if (id != nullptr) {
        const uint8_t* b = id->device_id.data;
        // The longest result is 16 digits, the colon, 5 digits for 65535 and the terminator, 23
        // bytes in all.
        snprintf(buffer, ZERVA_INSTANCE_ID_STRING_SIZE, "%02x%02x%02x%02x%02x%02x%02x%02x:%u", b[0], b[1], b[2],
                 b[3], b[4], b[5], b[6], b[7], static_cast<unsigned>(id->process_id));
    }
    return buffer;
}

hal_error zerva_instance_id_init_from_eui48(zerva_instance_id* id, const uint8_t mac[6], uint16_t instance)
{
    if (id == nullptr || mac == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    uint8_t* d = id->device_id.data;
    // The first byte is taken as it is; the universal/local bit is not inverted as in the modified
    // EUI-64 of IPv6 interface ids.
    d[0] = mac[0];
    d[1] = mac[1];
    d[2] = mac[2];
    d[3] = 0xFF;
    d[4] = 0xFE;
    d[5] = mac[3];
    d[6] = mac[4];
    d[7] = mac[5];
    id->process_id = instance;
    return HAL_ERROR_SUCCESS;
}

hal_error zerva_name_copy(char* destination, const char* name)
{
    if (destination == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    hal_error result = HAL_ERROR_SUCCESS;
    // Emptied first, so a NULL or refused name leaves an empty text. For the same reason name must
    // not point into destination.
    destination[0] = '\0';
    if (name != nullptr) {
        size_t length = 0;
        // The whole name is scanned, even beyond the 32 characters that can be kept, so a
        // 40-character name with '@' at its end is refused as INVALIDDATA and not cut.
        for (; name[length] != '\0'; ++length) {
            if (is_reserved_name_character(name[length])) {
                result = HAL_ERROR_INVALIDDATA;
                break;
            }
        }
        if (result == HAL_ERROR_SUCCESS) {
            // Exactly 32 characters still succeed; with 33 or more the terminator lands in the
            // last of the 33 bytes.
            if (length > ZERVA_DEVICE_NAME_LENGTH_MAX) {
                length = ZERVA_DEVICE_NAME_LENGTH_MAX;
                result = HAL_ERROR_TRUNCATED;
            }
            memcpy(destination, name, length);
            destination[length] = '\0';
        }
    }
    return result;
}

const char* zerva_client_state_to_string(zerva_client_state_t state)
{
    const size_t count = sizeof client_state_texts / sizeof client_state_texts[0];
    // The state is unsigned, so one comparison covers every value outside the table: 6 gives
    // "ERROR", 7 gives "?".
    return state < count ? client_state_texts[state] : "?";
}

const char* zerva_rxstatus_to_string(uint32_t code)
{
    const char* text = "?";
    for (const rxstatus_row& row : rxstatus_table) {
        // Compared in all 32 bits, so 65537 is not mistaken for code 1.
        if (row.code == code) {
            text = row.text;
            break;
        }
    }
    return text;
}
