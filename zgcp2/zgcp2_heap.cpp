#include "zgcp2_heap.h"

#include <arpa/inet.h>
#include <cstring>
#include <cwchar>

namespace {

constexpr uint32_t WORD_SIZE = 2;   // count and length words, array16 elements
constexpr uint32_t QUAD_SIZE = 4;   // 32-bit values, wide characters, array32 elements
constexpr uint32_t FILL_SIZE = 2;   // fill that brings a 32-bit item to a multiple of 4

// An IPv4 socket address item: family, port, address.
constexpr uint32_t SOCKADDR_OFFSET_PORT = 2;
constexpr uint32_t SOCKADDR_OFFSET_ADDRESS = 4;
constexpr uint32_t SOCKADDR_INET_SIZE = 8;
constexpr uint16_t SOCKADDR_FAMILY_NONE = 0;
constexpr uint16_t SOCKADDR_FAMILY_INET = 2;

uint16_t read_be16(const uint8_t* bytes)
{
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

uint32_t read_be32(const uint8_t* bytes)
{
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
}

void write_be16(uint8_t* bytes, uint16_t value)
{
    bytes[0] = static_cast<uint8_t>(value >> 8);
    bytes[1] = static_cast<uint8_t>(value);
}

void write_be32(uint8_t* bytes, uint32_t value)
{
    bytes[0] = static_cast<uint8_t>(value >> 24);
    bytes[1] = static_cast<uint8_t>(value >> 16);
    bytes[2] = static_cast<uint8_t>(value >> 8);
    bytes[3] = static_cast<uint8_t>(value);
}

// Fill that puts a 32-bit value at a multiple of 4; body offsets are even.
uint32_t fill_before_quad(uint32_t offset)
{
    return (offset % QUAD_SIZE) != 0 ? FILL_SIZE : 0;
}

uint32_t even_length(uint32_t length)
{
    return length + (length & 1);
}

// --- Appending ----------------------------------------------------------------

// Where an item goes: its first byte (fill included), its contents, and its
// whole length. Lengths are counted wide: a long text or a u16 count of 32-bit
// elements would wrap a 16-bit sum.
struct item_place {
    uint16_t start;
    uint16_t content;
    size_t length;
};

// Reserves an item at the end of the body and clears it, so that fill bytes go
// out as 0. With align_quad the contents are put at a multiple of 4.
hal_error begin_item(zgcp2_message* message, size_t content_length, bool align_quad, item_place* place)
{
    hal_error error = zgcp2_message_get_append_offset(message, &place->start);
    if (error == HAL_ERROR_SUCCESS) {
        uint32_t fill = align_quad ? fill_before_quad(place->start) : 0;
        place->content = static_cast<uint16_t>(place->start + fill);
        place->length = fill + content_length;
        if (place->start + place->length > zgcp2_message_get_max_body_size(message)) {
            error = HAL_ERROR_MSGSIZE;
        }
    }
    if (error == HAL_ERROR_SUCCESS) {
        std::memset(zgcp2_message_get_body(message) + place->start, 0, place->length);
    }
    return error;
}

uint8_t* item_content(zgcp2_message* message, const item_place* place)
{
    return zgcp2_message_get_body(message) + place->content;
}

void end_item(zgcp2_message* message, const item_place* place)
{
    zgcp2_message_inc_size(message, static_cast<uint16_t>(place->length));
}

uint32_t array32_fill(uint32_t count_offset)
{
    return fill_before_quad(count_offset + WORD_SIZE);
}

// Appends an array item with its count and fill; the elements are left as
// they are, for the caller.
hal_error append_array(zgcp2_message* message, uint16_t n, bool wide, zgcp2_heap_alloc* out)
{
    uint16_t offset = 0;
    hal_error error = zgcp2_message_get_append_offset(message, &offset);
    uint32_t fill = wide ? array32_fill(offset) : 0;
    uint32_t element_size = wide ? QUAD_SIZE : WORD_SIZE;
    size_t length = WORD_SIZE + fill + static_cast<size_t>(element_size) * n;
    if (error == HAL_ERROR_SUCCESS && offset + length > zgcp2_message_get_max_body_size(message)) {
        error = HAL_ERROR_MSGSIZE;
    }
    if (error == HAL_ERROR_SUCCESS) {
        uint8_t* body = zgcp2_message_get_body(message);
        std::memset(body + offset, 0, WORD_SIZE + fill);
        write_be16(body + offset, n);
        out->offset = offset;
        // A count that fits the body has 2n below 16 bits.
        out->num_slots = static_cast<uint16_t>(wide ? 2 * n : n);
        out->num_elements = wide ? n : 0;
        out->elements = body + offset + WORD_SIZE + fill;
        zgcp2_message_inc_size(message, static_cast<uint16_t>(length));
    }
    return error;
}

// --- Reading ------------------------------------------------------------------

// The body as far as it was received and fits the buffer. Receivers drop a
// datagram whose size field differs from its length, but a size field beyond
// the buffer must not take a reader past it even when one does not.
uint32_t readable_body_size(const zgcp2_message* message)
{
    uint32_t size = zgcp2_message_get_body_size(message);
    uint32_t max = zgcp2_message_get_max_body_size(message);
    return size < max ? size : max;
}

// True when [offset, offset + length) lies inside the received body.
bool extent_in_body(const zgcp2_message* message, uint32_t offset, uint32_t length)
{
    return offset + length <= readable_body_size(message);
}

bool is_odd(uint16_t offset)
{
    return (offset & 1) != 0;
}

// Length of the string at offset, or -1 when it is not terminated in the body.
long stored_str_length(const zgcp2_message* message, uint16_t offset)
{
    long length = -1;
    uint32_t body_size = readable_body_size(message);
    if (offset < body_size) {
        const uint8_t* start = zgcp2_message_get_const_body(message) + offset;
        const void* end = std::memchr(start, 0, body_size - offset);
        if (end != nullptr) {
            length = static_cast<const uint8_t*>(end) - start;
        }
    }
    return length;
}

// Number of characters of the wide string at offset, or -1 when its u32 0 is
// not inside the body.
long stored_wcs32_length(const zgcp2_message* message, uint16_t offset)
{
    long length = -1;
    const uint8_t* body = zgcp2_message_get_const_body(message);
    for (uint32_t at = offset; extent_in_body(message, at, QUAD_SIZE); at += QUAD_SIZE) {
        if (read_be32(body + at) == 0) {
            length = static_cast<long>((at - offset) / QUAD_SIZE);
            break;
        }
    }
    return length;
}

hal_error find_array(const zgcp2_message* message, uint16_t offset, bool wide, zgcp2_heap_array* out)
{
    if (is_odd(offset) || !extent_in_body(message, offset, WORD_SIZE)) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    hal_error error = HAL_ERROR_SUCCESS;
    const uint8_t* body = zgcp2_message_get_const_body(message);
    uint16_t n = read_be16(body + offset);
    uint32_t elements = offset + WORD_SIZE + (wide ? array32_fill(offset) : 0);
    uint32_t element_size = wide ? QUAD_SIZE : WORD_SIZE;
    if (extent_in_body(message, elements, element_size * n)) {
        // 4n fits the body, so 2n fits 16 bits.
        out->num_slots = static_cast<uint16_t>(wide ? 2 * n : n);
        out->num_elements = wide ? n : 0;
        out->elements = body + elements;
    } else {
        error = HAL_ERROR_INVALIDPARAMETER;
    }
    return error;
}

bool in_buffer(const zgcp2_message* message, uint16_t offset, uint32_t length)
{
    return static_cast<uint32_t>(offset) + length <= zgcp2_message_get_max_body_size(message);
}

}  // namespace

// --- Writers ------------------------------------------------------------------

hal_error zgcp2_heap_write_fixed_raw(zgcp2_message* message, uint16_t length, const uint8_t* bytes, uint16_t* offset)
{
    if (message == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    item_place place{};
    hal_error error = begin_item(message, even_length(length), false, &place);
    if (error == HAL_ERROR_SUCCESS) {
        if (bytes != nullptr && length > 0) {
            std::memcpy(item_content(message, &place), bytes, length);
        }
        end_item(message, &place);
        if (offset != nullptr) {
            *offset = place.content;
        }
    }
    return error;
}

hal_error zgcp2_heap_write_sized_raw(zgcp2_message* message, uint16_t length, const uint8_t* bytes, uint16_t* offset)
{
    if (message == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    item_place place{};
    hal_error error = begin_item(message, WORD_SIZE + even_length(length), false, &place);
    if (error == HAL_ERROR_SUCCESS) {
        uint8_t* item = item_content(message, &place);
        write_be16(item, length);
        if (bytes != nullptr && length > 0) {
            std::memcpy(item + WORD_SIZE, bytes, length);
        }
        end_item(message, &place);
        if (offset != nullptr) {
            *offset = place.content;
        }
    }
    return error;
}

hal_error zgcp2_heap_write_uint32(zgcp2_message* message, uint32_t value, uint16_t* offset)
{
    if (message == nullptr || offset == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    item_place place{};
    hal_error error = begin_item(message, QUAD_SIZE, true, &place);
    if (error == HAL_ERROR_SUCCESS) {
        write_be32(item_content(message, &place), value);
        end_item(message, &place);
        *offset = place.content;
    }
    return error;
}

hal_error zgcp2_heap_write_str(zgcp2_message* message, const char* text, uint16_t* offset)
{
    if (message == nullptr || text == nullptr || offset == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    size_t stored = std::strlen(text) + 1;
    item_place place{};
    hal_error error = begin_item(message, stored + (stored & 1), false, &place);
    if (error == HAL_ERROR_SUCCESS) {
        std::memcpy(item_content(message, &place), text, stored);
        end_item(message, &place);
        *offset = place.content;
    }
    return error;
}

hal_error zgcp2_heap_write_wcs32(zgcp2_message* message, const wchar_t* text, uint16_t* offset)
{
    if (message == nullptr || text == nullptr || offset == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    size_t characters = std::wcslen(text);
    item_place place{};
    hal_error error = begin_item(message, (characters + 1) * QUAD_SIZE, true, &place);
    if (error == HAL_ERROR_SUCCESS) {
        uint8_t* item = item_content(message, &place);
        // The terminator is already there: begin_item cleared the item.
        for (size_t i = 0; i < characters; ++i) {
            write_be32(item + i * QUAD_SIZE, static_cast<uint32_t>(text[i]));
        }
        end_item(message, &place);
        *offset = place.content;
    }
    return error;
}

hal_error zgcp2_heap_write_array16(zgcp2_message* message, uint16_t n, const uint16_t* values, uint16_t* offset)
{
    if (message == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    zgcp2_heap_alloc alloc{};
    hal_error error = append_array(message, n, false, &alloc);
    if (error == HAL_ERROR_SUCCESS) {
        for (uint16_t i = 0; i < n; ++i) {
            write_be16(alloc.elements + i * WORD_SIZE, values != nullptr ? values[i] : 0);
        }
        if (offset != nullptr) {
            *offset = alloc.offset;
        }
    }
    return error;
}

hal_error zgcp2_heap_write_array32(zgcp2_message* message, uint16_t n, const uint32_t* values, uint16_t* offset)
{
    if (message == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    zgcp2_heap_alloc alloc{};
    hal_error error = append_array(message, n, true, &alloc);
    if (error == HAL_ERROR_SUCCESS) {
        for (uint16_t i = 0; i < n; ++i) {
            write_be32(alloc.elements + i * QUAD_SIZE, values != nullptr ? values[i] : 0);
        }
        if (offset != nullptr) {
            *offset = alloc.offset;
        }
    }
    return error;
}

hal_error zgcp2_heap_alloc_array16(zgcp2_message* message, uint16_t n, zgcp2_heap_alloc* out)
{
    if (message == nullptr || out == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    return append_array(message, n, false, out);
}

hal_error zgcp2_heap_alloc_array32(zgcp2_message* message, uint16_t n, zgcp2_heap_alloc* out)
{
    if (message == nullptr || out == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    return append_array(message, n, true, out);
}

hal_error zgcp2_heap_write_sockaddr(zgcp2_message* message, const hal_sockaddr* address, uint16_t* offset)
{
    if (message == nullptr || address == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    uint16_t family = hal_sockaddr_family(address);
    if (family != HAL_AF_NONE && family != HAL_AF_INET) {
        return HAL_ERROR_NOTSUPPORTED;
    }
    bool inet = family == HAL_AF_INET;
    item_place place{};
    hal_error error = begin_item(message, inet ? SOCKADDR_INET_SIZE : WORD_SIZE, inet, &place);
    if (error == HAL_ERROR_SUCCESS) {
        uint8_t* item = item_content(message, &place);
        if (inet) {
            write_be16(item, SOCKADDR_FAMILY_INET);
            write_be16(item + SOCKADDR_OFFSET_PORT, ntohs(address->addr.in.sin_port));
            write_be32(item + SOCKADDR_OFFSET_ADDRESS, ntohl(address->addr.in.sin_addr.s_addr));
        } else {
            write_be16(item, SOCKADDR_FAMILY_NONE);
        }
        end_item(message, &place);
        if (offset != nullptr) {
            *offset = place.content;
        }
    }
    return error;
}

hal_error zgcp2_heap_alloc_set_slot(const zgcp2_heap_alloc* alloc, uint16_t index, uint16_t value)
{
    if (alloc == nullptr || alloc->elements == nullptr || index >= alloc->num_slots) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    write_be16(alloc->elements + index * WORD_SIZE, value);
    return HAL_ERROR_SUCCESS;
}

hal_error zgcp2_heap_alloc_set_element32(const zgcp2_heap_alloc* alloc, uint16_t index, uint32_t value)
{
    if (alloc == nullptr || alloc->elements == nullptr || index >= alloc->num_elements) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    write_be32(alloc->elements + index * QUAD_SIZE, value);
    return HAL_ERROR_SUCCESS;
}

// --- Readers ------------------------------------------------------------------

hal_error zgcp2_heap_read_fixed_raw(const zgcp2_message* message, uint16_t offset, uint16_t length, uint8_t* out)
{
    if (message == nullptr || length == 0 || is_odd(offset) || !extent_in_body(message, offset, length)) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    if (out != nullptr) {
        std::memcpy(out, zgcp2_message_get_const_body(message) + offset, length);
    }
    return HAL_ERROR_SUCCESS;
}

hal_error zgcp2_heap_read_sized_raw(const zgcp2_message* message, uint16_t offset, uint16_t* length, uint8_t* out)
{
    if (message == nullptr || length == nullptr || is_odd(offset) || !extent_in_body(message, offset, WORD_SIZE)) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    hal_error error = HAL_ERROR_SUCCESS;
    const uint8_t* item = zgcp2_message_get_const_body(message) + offset;
    uint16_t stored = read_be16(item);
    // An empty item whose length word ends the body is whole and is read.
    if (extent_in_body(message, offset + WORD_SIZE, stored)) {
        if (out != nullptr) {
            std::memcpy(out, item + WORD_SIZE, stored < *length ? stored : *length);
        }
        *length = stored;
    } else {
        error = HAL_ERROR_INVALIDPARAMETER;
    }
    return error;
}

hal_error zgcp2_heap_read_uint32(const zgcp2_message* message, uint16_t offset, uint32_t* out)
{
    if (message == nullptr || out == nullptr || (offset % QUAD_SIZE) != 0 ||
        !extent_in_body(message, offset, QUAD_SIZE)) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    *out = read_be32(zgcp2_message_get_const_body(message) + offset);
    return HAL_ERROR_SUCCESS;
}

const char* zgcp2_heap_get_str(const zgcp2_message* message, uint16_t offset)
{
    const char* text = nullptr;
    if (message != nullptr && !is_odd(offset) && stored_str_length(message, offset) >= 0) {
        text = reinterpret_cast<const char*>(zgcp2_message_get_const_body(message) + offset);
    }
    return text;
}

hal_error zgcp2_heap_read_str(const zgcp2_message* message, uint16_t offset, char* buffer, uint32_t* size)
{
    if (message == nullptr || buffer == nullptr || size == nullptr || *size == 0 || is_odd(offset)) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    hal_error error = HAL_ERROR_SUCCESS;
    long stored = stored_str_length(message, offset);
    if (stored >= 0) {
        uint32_t copied = static_cast<uint32_t>(stored) < *size - 1 ? static_cast<uint32_t>(stored) : *size - 1;
        std::memcpy(buffer, zgcp2_message_get_const_body(message) + offset, copied);
        buffer[copied] = '\0';
        *size = static_cast<uint32_t>(stored);
    } else {
        error = HAL_ERROR_INVALIDPARAMETER;
    }
    return error;
}

hal_error zgcp2_heap_read_wcs32(const zgcp2_message* message, uint16_t offset, wchar_t* buffer, uint32_t* count)
{
    if (message == nullptr || buffer == nullptr || count == nullptr || *count == 0 || is_odd(offset)) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    hal_error error = HAL_ERROR_SUCCESS;
    long stored = stored_wcs32_length(message, offset);
    if (stored >= 0) {
        uint32_t copied = static_cast<uint32_t>(stored) < *count - 1 ? static_cast<uint32_t>(stored) : *count - 1;
        const uint8_t* item = zgcp2_message_get_const_body(message) + offset;
        for (uint32_t i = 0; i < copied; ++i) {
            buffer[i] = static_cast<wchar_t>(read_be32(item + i * QUAD_SIZE));
        }
        buffer[copied] = L'\0';
        *count = copied;
    } else {
        error = HAL_ERROR_INVALIDPARAMETER;
    }
    return error;
}

hal_error zgcp2_heap_get_array16(const zgcp2_message* message, uint16_t offset, zgcp2_heap_array* out)
{
    if (message == nullptr || out == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    return find_array(message, offset, false, out);
}

hal_error zgcp2_heap_get_array32(const zgcp2_message* message, uint16_t offset, zgcp2_heap_array* out)
{
    if (message == nullptr || out == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    return find_array(message, offset, true, out);
}

hal_error zgcp2_heap_read_array16(const zgcp2_message* message, uint16_t offset, uint16_t* n, uint16_t* values)
{
    if (message == nullptr || n == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    zgcp2_heap_array array{};
    hal_error error = find_array(message, offset, false, &array);
    if (error == HAL_ERROR_SUCCESS) {
        if (values != nullptr) {
            uint16_t copied = array.num_slots < *n ? array.num_slots : *n;
            for (uint16_t i = 0; i < copied; ++i) {
                values[i] = read_be16(array.elements + i * WORD_SIZE);
            }
        }
        *n = array.num_slots;
    }
    return error;
}

hal_error zgcp2_heap_read_array32(const zgcp2_message* message, uint16_t offset, uint16_t* n, uint32_t* values)
{
    if (message == nullptr || n == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    zgcp2_heap_array array{};
    hal_error error = find_array(message, offset, true, &array);
    if (error == HAL_ERROR_SUCCESS) {
        if (values != nullptr) {
            uint16_t copied = array.num_elements < *n ? array.num_elements : *n;
            for (uint16_t i = 0; i < copied; ++i) {
                values[i] = read_be32(array.elements + i * QUAD_SIZE);
            }
        }
        *n = array.num_elements;
    }
    return error;
}

hal_error zgcp2_heap_read_sockaddr(const zgcp2_message* message, uint16_t offset, hal_sockaddr* out)
{
    if (message == nullptr || out == nullptr || !extent_in_body(message, offset, WORD_SIZE)) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    const uint8_t* item = zgcp2_message_get_const_body(message) + offset;
    uint16_t family = read_be16(item);
    hal_error error = HAL_ERROR_SUCCESS;
    if (family == SOCKADDR_FAMILY_NONE) {
        error = hal_sockaddr_init_null(out);
    } else if (family != SOCKADDR_FAMILY_INET) {
        error = HAL_ERROR_INVALIDDATA;
    } else if (!extent_in_body(message, offset, SOCKADDR_INET_SIZE)) {
        error = HAL_ERROR_INVALIDPARAMETER;
    } else {
        uint16_t port = read_be16(item + SOCKADDR_OFFSET_PORT);
        uint32_t address = read_be32(item + SOCKADDR_OFFSET_ADDRESS);
        error = hal_sockaddr_init_inet(out, htonl(address), port);
    }
    return error;
}

uint16_t zgcp2_heap_array_get_slot(const zgcp2_heap_array* array, uint16_t index)
{
    uint16_t value = 0;
    if (array != nullptr && array->elements != nullptr && index < array->num_slots) {
        value = read_be16(array->elements + index * WORD_SIZE);
    }
    return value;
}

uint32_t zgcp2_heap_array_get_element32(const zgcp2_heap_array* array, uint16_t index)
{
    uint32_t value = 0;
    if (array != nullptr && array->elements != nullptr && index < array->num_elements) {
        value = read_be32(array->elements + index * QUAD_SIZE);
    }
    return value;
}

// --- Direct access ------------------------------------------------------------

hal_error zgcp2_heap_put_uint16(zgcp2_message* message, uint16_t offset, uint16_t value)
{
    if (message == nullptr || !in_buffer(message, offset, WORD_SIZE)) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    write_be16(zgcp2_message_get_body(message) + offset, value);
    return HAL_ERROR_SUCCESS;
}

uint16_t zgcp2_heap_get_uint16(const zgcp2_message* message, uint16_t offset)
{
    uint16_t value = 0;
    if (message != nullptr && in_buffer(message, offset, WORD_SIZE)) {
        value = read_be16(zgcp2_message_get_const_body(message) + offset);
    }
    return value;
}

hal_error zgcp2_heap_put_uint32(zgcp2_message* message, uint16_t offset, uint32_t value)
{
    if (message == nullptr || !in_buffer(message, offset, QUAD_SIZE)) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    write_be32(zgcp2_message_get_body(message) + offset, value);
    return HAL_ERROR_SUCCESS;
}

uint32_t zgcp2_heap_get_uint32(const zgcp2_message* message, uint16_t offset)
{
    uint32_t value = 0;
    if (message != nullptr && in_buffer(message, offset, QUAD_SIZE)) {
        value = read_be32(zgcp2_message_get_const_body(message) + offset);
    }
    return value;
}
