/*
 * Compares, converts and prints the records that say where an endpoint is reached on up to two
 * networks. Records from the wire are clamped while being read, and the comparing and printing
 * code clamps the count again, so a record filled in elsewhere cannot lead it past the two slots.
 * The text functions share one appender that writes through a bounded voduzo_text cursor. No state
 * is kept between calls.
 */
#include "voduzo_addresses.h"

#include <cstring>

#include "hal_sockaddr.h"
#include "voduzo_ids.h"
#include "voduzo_text.h"
#include "voduzo_wire.h"

namespace {

constexpr size_t kDottedQuadSize = 16;
constexpr char kNullText[] = "null";

// Compares instead of subtracting, since the difference of two large uint32_t values would not fit
// an int.
template <typename T>
int compare_values(T a, T b)
{
    if (a < b)
        return -1;
    return a > b ? 1 : 0;
}

// The caller has checked addresses for NULL.
uint16_t clamped_count(const voduzo_endpoint_addresses* addresses)
{
    return addresses->count < VODUZO_ENDPOINT_ADDRESSES_MAX ? addresses->count : VODUZO_ENDPOINT_ADDRESSES_MAX;
}

void append_addresses(voduzo_text* text, const voduzo_endpoint_addresses* addresses)
{
    if (addresses == nullptr) {
        voduzo_text_append(text, "%s", kNullText);
        return;
    }
    const uint16_t count = clamped_count(addresses);
    if (count == 0) {
        voduzo_text_append(text, "[]");
        return;
    }
    for (uint16_t i = 0; i < count; ++i) {
        char dotted[kDottedQuadSize];
        hal_inet_ntoa(addresses->entries[i].address, dotted, sizeof(dotted));
        // The separator comes first: '[' opens entry 0 and ',' precedes entry 1, so only the
        // closing bracket is left for after the loop.
        voduzo_text_append(text, "%c%s:%u", i == 0 ? '[' : ',', dotted,
                           static_cast<unsigned>(addresses->entries[i].port));
    }
    voduzo_text_append(text, "]");
}

}  // namespace

int voduzo_address_compare(const voduzo_address* a, const voduzo_address* b)
{
    if (a == nullptr || b == nullptr)
        return compare_values(a != nullptr, b != nullptr);
    int result = compare_values(a->address, b->address);
    if (result == 0)
        result = compare_values(a->port, b->port);
    return result;
}

int voduzo_endpoint_addresses_compare(const voduzo_endpoint_addresses* a, const voduzo_endpoint_addresses* b)
{
    if (a == nullptr || b == nullptr)
        return compare_values(a != nullptr, b != nullptr);
    if (a->count != b->count)
        return static_cast<int>(a->count) - static_cast<int>(b->count);
    int result = 0;
    // The counts are equal here, so clamping one of them covers both records.
    const uint16_t count = clamped_count(a);
    for (uint16_t i = 0; i < count && result == 0; ++i) {
        const uint16_t bit = static_cast<uint16_t>(1u << i);
        result = compare_values((a->mask & bit) != 0, (b->mask & bit) != 0);
        // Runs for equal mask bits, clear ones included: addresses left in unmasked entries still
        // make two records differ.
        if (result == 0)
            result = voduzo_address_compare(&a->entries[i], &b->entries[i]);
    }
    return result;
}

hal_error voduzo_endpoint_addresses_read(voduzo_endpoint_addresses* addresses, const uint8_t* wire)
{
    if (addresses == nullptr || wire == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    memset(addresses, 0, sizeof(*addresses));
    const uint16_t count = voduzo_wire_get_host16(wire + VODUZO_ENDPOINT_ADDRESSES_OFFSET_COUNT);
    const uint16_t mask = voduzo_wire_get_host16(wire + VODUZO_ENDPOINT_ADDRESSES_OFFSET_MASK);
    addresses->count = count < VODUZO_ENDPOINT_ADDRESSES_MAX ? count : VODUZO_ENDPOINT_ADDRESSES_MAX;
    // (1 << 2) - 1 is 3, so a received count of 5 with mask 0x0007 is stored as count 2 and mask
    // 3.
    addresses->mask = static_cast<uint16_t>(mask & ((1u << VODUZO_ENDPOINT_ADDRESSES_MAX) - 1));
    // Both slots are read whatever the count says. The last one ends at 4 + 2 * 8 = 20, so wire
    // must hold the full 20 bytes.
    for (size_t i = 0; i < VODUZO_ENDPOINT_ADDRESSES_MAX; ++i) {
        const uint8_t* entry = wire + VODUZO_ENDPOINT_ADDRESSES_OFFSET_ENTRIES + i * VODUZO_ADDRESS_WIRE_SIZE;
        addresses->entries[i].address = voduzo_wire_get_host32(entry + VODUZO_ADDRESS_OFFSET_ADDRESS);
        addresses->entries[i].port = voduzo_wire_get_host16(entry + VODUZO_ADDRESS_OFFSET_PORT);
    }
    return HAL_ERROR_SUCCESS;
}

hal_error voduzo_endpoint_addresses_write(const voduzo_endpoint_addresses* addresses, uint8_t* wire)
{
    if (addresses == nullptr || wire == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Clears bytes 6 and 7 of each entry as well, which nothing below writes.
    memset(wire, 0, VODUZO_ENDPOINT_ADDRESSES_WIRE_SIZE);
    // Count and mask go out as they stand; the clamping happens on the reading side.
    voduzo_wire_put_host16(wire + VODUZO_ENDPOINT_ADDRESSES_OFFSET_COUNT, addresses->count);
    voduzo_wire_put_host16(wire + VODUZO_ENDPOINT_ADDRESSES_OFFSET_MASK, addresses->mask);
    for (size_t i = 0; i < VODUZO_ENDPOINT_ADDRESSES_MAX; ++i) {
        uint8_t* entry = wire + VODUZO_ENDPOINT_ADDRESSES_OFFSET_ENTRIES + i * VODUZO_ADDRESS_WIRE_SIZE;
        voduzo_wire_put_host32(entry + VODUZO_ADDRESS_OFFSET_ADDRESS, addresses->entries[i].address);
        voduzo_wire_put_host16(entry + VODUZO_ADDRESS_OFFSET_PORT, addresses->entries[i].port);
    }
    return HAL_ERROR_SUCCESS;
}

char* voduzo_endpoint_addresses_to_string(const voduzo_endpoint_addresses* addresses, char* buf, size_t size)
{
    voduzo_text text = voduzo_text_start(buf, size);
    append_addresses(&text, addresses);
    return buf;
}

char* voduzo_subscription_infos_to_string(uint16_t count, const voduzo_subscription_info** infos, char* buf,
                                          size_t size)
{
    voduzo_text text = voduzo_text_start(buf, size);
    // A NULL array is treated like a count of 0: no line is appended.
    for (uint16_t i = 0; infos != nullptr && i < count; ++i) {
        const voduzo_subscription_info* info = infos[i];
        char instance[VODUZO_INSTANCE_ID_STRING_SIZE];
        voduzo_text_append(&text, "  %d: %s ", static_cast<int>(i),
                           voduzo_instance_id_to_string(info != nullptr ? &info->id : nullptr, instance));
        append_addresses(&text, info != nullptr ? &info->addresses : nullptr);
        voduzo_text_append(&text, "\n");
    }
    return buf;
}
