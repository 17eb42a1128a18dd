// Small pieces shared by the component files of the routing model: flag
// copies, fixed-size text fields and the texts of log lines. Not part of the
// model's public surface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hal_log_limit.h"
#include "hal_sockaddr.h"
#include "ruvi_types.h"

// Room for a dotted quad and its terminator.
constexpr size_t RUVI_IPV4_TEXT_SIZE = 16;

// The text a log line shows when a lookup has nothing to say; never a NULL
// into a format.
constexpr const char* RUVI_NO_TEXT = "???";

// Copies the flag bits selected by mask, among the component's lowest count
// bits, from source into destination; the other bits keep their value.
inline void ruvi_copy_flag_bits(uint16_t* destination, uint16_t source, uint16_t mask, unsigned count)
{
    uint16_t defined = static_cast<uint16_t>((1u << count) - 1u);
    uint16_t selected = static_cast<uint16_t>(mask & defined);
    *destination = static_cast<uint16_t>((*destination & ~selected) | (source & selected));
}

// Copies a fixed-size text field as text and fills the rest of the field with
// zeros, so that two fields holding the same text are equal byte for byte and
// the destination is always terminated, whatever the source held.
inline void ruvi_copy_text_field(char* destination, const char* source, size_t size)
{
    size_t length = strnlen(source, size - 1);
    memmove(destination, source, length);
    memset(destination + length, 0, size - length);
}

// Compares two fixed-size text fields as text: bytes after the terminator
// never make two records differ.
inline bool ruvi_text_fields_equal(const char* a, const char* b, size_t size)
{
    return strncmp(a, b, size) == 0;
}

// An address record is compared by its length and system address; the
// padding between the two is no part of it.
inline bool ruvi_sockaddr_records_equal(const hal_sockaddr* a, const hal_sockaddr* b)
{
    return a->length == b->length && memcmp(&a->addr, &b->addr, sizeof(a->addr)) == 0;
}

inline const char* ruvi_flag_text(uint16_t flags, uint16_t bit)
{
    return (flags & bit) != 0 ? "true" : "false";
}

// The dotted text of an address in network byte order.
inline const char* ruvi_ipv4_text(uint32_t address_netorder, char (&buffer)[RUVI_IPV4_TEXT_SIZE])
{
    const char* text = hal_inet_ntoa(address_netorder, buffer, sizeof(buffer));
    return text != nullptr ? text : RUVI_NO_TEXT;
}

// A text field for a log line: escaped, since a client sets it, and read no
// further than the field (a record filled from outside may lack its
// terminator).
inline const char* ruvi_escaped_field(const char* field, size_t size, char (&shown)[HAL_LOG_ESCAPED_SIZE])
{
    return hal_log_escape(field, strnlen(field, size), shown, sizeof(shown));
}

inline const char* ruvi_text_or_placeholder(const char* text)
{
    return text != nullptr ? text : RUVI_NO_TEXT;
}

// Whether a log selection asks for a part: no masks select everything.
inline bool ruvi_selects_config(const ruvi_masks* masks, uint16_t bit)
{
    return masks == nullptr || (masks->configs & bit) != 0;
}

inline bool ruvi_selects_status(const ruvi_masks* masks, uint16_t bit)
{
    return masks == nullptr || (masks->statuses & bit) != 0;
}

inline bool ruvi_selects_field(const ruvi_masks* masks, uint16_t bit)
{
    return masks == nullptr || (masks->fields & bit) != 0;
}
