// Vendor, device and instance identifiers of voduzo messages, and their texts.
//
// Device and vendor ids are 8 raw bytes and are passed as pointers to those
// bytes, so that the fields inside a received message head can be handed out
// without copying or casting.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zerva.h"

constexpr size_t VODUZO_VENDOR_ID_SIZE = 8;
constexpr size_t VODUZO_DEVICE_ID_SIZE = ZERVA_DEVICE_ID_LENGTH;

// Buffer sizes of the texts, terminator included.
constexpr size_t VODUZO_DEVICE_ID_STRING_SIZE = 17;    // 16 hex digits
constexpr size_t VODUZO_VENDOR_ID_STRING_SIZE = 17;    // 16 hex digits
constexpr size_t VODUZO_INSTANCE_ID_STRING_SIZE = 22;  // 16 digits, '/', 4 digits

// Storage for a vendor id; functions take a pointer to its 8 bytes.
struct voduzo_vendor_id {
    uint8_t data[VODUZO_VENDOR_ID_SIZE];
};

// Halvorin's vendor id: the 8 ASCII bytes "Halvorin", without a terminator.
extern const uint8_t VODUZO_VENDOR_ID_HALVORIN_TOKEN[VODUZO_VENDOR_ID_SIZE];
// The value callers pass and compare against.
extern const uint8_t* const VODUZO_VENDOR_ID_HALVORIN;
// The same 8 bytes as a record.
extern const voduzo_vendor_id VODUZO_VENDOR_HALVORIN;

// True when both records hold the same 10 bytes (device id and process id).
// Two NULLs are equal; NULL and a record are not.
bool voduzo_instance_id_equals(const zerva_instance_id* a, const zerva_instance_id* b);
// True when the 8 bytes are equal; NULL as for instance ids.
bool voduzo_vendor_id_equals(const uint8_t* a, const uint8_t* b);

// 16 lower-case hex digits into buf (VODUZO_DEVICE_ID_STRING_SIZE); NULL when
// either argument is NULL.
char* voduzo_device_id_to_str(const uint8_t* id, char* buf);
// Skips leading white space and an optional "0x", then reads 16 hex digits
// from the rest. Returns id, or NULL (id unchanged) when that fails.
uint8_t* voduzo_device_id_from_str(uint8_t* id, const char* text);
// Reads the 8 bytes from the first 16 characters of buf, which need not be
// terminated (a terminator among them ends the digits, the missing bytes read
// as 0). NULL (id unchanged) for a NULL argument, len below 16 or a character
// that is not a hex digit.
uint8_t* voduzo_device_id_from_buf(uint8_t* id, const char* buf, uint32_t len);

// "%02x" for each of the 8 bytes, into VODUZO_DEVICE_ID_STRING_SIZE bytes;
// "null" for a NULL id. Each returns buf (a NULL buf: nothing written, NULL).
char* voduzo_device_id_to_string(const uint8_t* id, char* buf);
// The device id's 16 digits, "/" and the process id as "%04x", into
// VODUZO_INSTANCE_ID_STRING_SIZE bytes; "null" for a NULL id.
char* voduzo_instance_id_to_string(const zerva_instance_id* id, char* buf);
// 16 hex digits like a device id, into VODUZO_VENDOR_ID_STRING_SIZE bytes;
// "null" for a NULL id.
char* voduzo_vendor_id_to_string(const uint8_t* id, char* buf);
