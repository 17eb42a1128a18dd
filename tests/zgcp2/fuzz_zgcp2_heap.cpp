// Feeds arbitrary bytes to the heap readers as a received datagram. The
// readers must stay inside the received body whatever the counts, lengths and
// offsets say, and the message must refuse to be appended to.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "zgcp2_heap.h"

namespace {

constexpr uint16_t CAPACITY = 64;
// Offsets tried directly; beyond them only offsets found in slots are read.
constexpr uint32_t DIRECT_OFFSETS = 256;
// Slots of the root record walked at each end.
constexpr uint32_t WALKED_SLOTS = 16;

void Require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

uint32_t ReadableBodySize(const zgcp2_message* message)
{
    uint32_t size = zgcp2_message_get_body_size(message);
    uint32_t max = zgcp2_message_get_max_body_size(message);
    return size < max ? size : max;
}

bool InBody(const zgcp2_message* message, const uint8_t* start, uint32_t length)
{
    const uint8_t* body = zgcp2_message_get_const_body(message);
    return start >= body && static_cast<uint32_t>(start - body) + length <= ReadableBodySize(message);
}

void ReadEverything(const zgcp2_message* message, uint16_t offset)
{
    uint8_t raw[CAPACITY];
    uint16_t length = CAPACITY;
    zgcp2_heap_read_fixed_raw(message, offset, 4, raw);
    zgcp2_heap_read_sized_raw(message, offset, &length, raw);

    uint32_t value = 0;
    zgcp2_heap_read_uint32(message, offset, &value);

    const char* text = zgcp2_heap_get_str(message, offset);
    if (text != nullptr) {
        Require(InBody(message, reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(std::strlen(text)) + 1));
    }
    char buffer[CAPACITY];
    uint32_t size = CAPACITY;
    if (zgcp2_heap_read_str(message, offset, buffer, &size) == HAL_ERROR_SUCCESS) {
        Require(std::strlen(buffer) < CAPACITY);
    }
    wchar_t wide[CAPACITY];
    uint32_t count = CAPACITY;
    if (zgcp2_heap_read_wcs32(message, offset, wide, &count) == HAL_ERROR_SUCCESS) {
        Require(count < CAPACITY && wide[count] == L'\0');
    }

    zgcp2_heap_array array{};
    if (zgcp2_heap_get_array16(message, offset, &array) == HAL_ERROR_SUCCESS) {
        Require(InBody(message, array.elements, 2u * array.num_slots));
    }
    if (zgcp2_heap_get_array32(message, offset, &array) == HAL_ERROR_SUCCESS) {
        Require(InBody(message, array.elements, 4u * array.num_elements));
    }
    uint16_t values16[CAPACITY];
    uint32_t values32[CAPACITY];
    uint16_t n = CAPACITY;
    zgcp2_heap_read_array16(message, offset, &n, values16);
    n = CAPACITY;
    zgcp2_heap_read_array32(message, offset, &n, values32);

    hal_sockaddr address{};
    zgcp2_heap_read_sockaddr(message, offset, &address);
}

// Reads the record at offset 0 the way protocol readers do: every slot is
// taken as the offset of a field item. Only the first and the last few slots
// and the one past the end are walked: a count of thousands would otherwise
// make each input repeat the same reads thousands of times.
void WalkSlots(const zgcp2_message* message, const zgcp2_heap_array& record)
{
    const uint32_t count = record.num_slots;
    for (uint32_t i = 0; i <= count; ++i) {
        if (i == WALKED_SLOTS && count > 2 * WALKED_SLOTS)
            i = count - WALKED_SLOTS;
        ReadEverything(message, zgcp2_heap_array_get_slot(&record, static_cast<uint16_t>(i)));
    }
}

void WalkRootRecord(const zgcp2_message* message)
{
    zgcp2_heap_array record{};
    if (zgcp2_heap_get_array16(message, 0, &record) == HAL_ERROR_SUCCESS)
        WalkSlots(message, record);
    if (zgcp2_heap_get_array32(message, 0, &record) == HAL_ERROR_SUCCESS)
        WalkSlots(message, record);
}

void RunOver(zgcp2_message* message, const uint8_t* data, size_t size)
{
    // Like a receive into a reused buffer; cleared so that a finding replays.
    uint8_t* packet = zgcp2_message_get_packet(message);
    std::memset(packet, 0, ZGCP2_MAX_PACKET_SIZE);
    std::memcpy(packet, data, size);

    uint32_t last = ReadableBodySize(message) + 8;
    for (uint32_t offset = 0; offset < DIRECT_OFFSETS && offset <= last; ++offset) {
        ReadEverything(message, static_cast<uint16_t>(offset));
    }
    for (uint32_t offset = last > 8 ? last - 8 : 0; offset <= last; ++offset) {
        ReadEverything(message, static_cast<uint16_t>(offset));
    }
    ReadEverything(message, 0xfffe);
    WalkRootRecord(message);

    uint16_t offset = 0;
    Require(zgcp2_heap_write_uint32(message, 1, &offset) == HAL_ERROR_INVALIDSTATE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static zgcp2_message* head2 = zgcp2_message_new(ZGCP2_HEADER_VERSION_2);
    static zgcp2_message* head1 = zgcp2_message_new(ZGCP2_HEADER_VERSION_1);
    size_t received = size < ZGCP2_MAX_PACKET_SIZE ? size : ZGCP2_MAX_PACKET_SIZE;
    RunOver(head2, data, received);
    RunOver(head1, data, received);
    return 0;
}
