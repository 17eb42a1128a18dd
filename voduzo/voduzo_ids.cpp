/*
 * Compares vendor and instance ids and converts 8-byte ids to and from hex text. Both parsers end
 * in voduzo_device_id_from_buf, which collects the bytes in a local array, so that a failed
 * conversion leaves the target as it was. The to_string functions share write_hex_bytes and write
 * the word null for a missing id instead of failing.
 */
#include "voduzo_ids.h"

#include <cstdio>
#include <cstring>

#include "zt.h"

namespace {

constexpr size_t kDeviceIdDigits = 2 * VODUZO_DEVICE_ID_SIZE;
constexpr char kNullText[] = "null";
constexpr char kHexPrefix[] = "0x";
constexpr size_t kHexPrefixLength = sizeof(kHexPrefix) - 1;

// Needs room for 2 * count + 1 characters: 8 bytes take 17. Each snprintf ends its pair with a NUL
// that the next pair overwrites.
void write_hex_bytes(const uint8_t* bytes, size_t count, char* buf)
{
    for (size_t i = 0; i < count; ++i) {
        snprintf(buf + 2 * i, 3, "%02x", static_cast<unsigned>(bytes[i]));
    }
    // Terminates the text even when count is 0 and the loop wrote nothing.
    buf[2 * count] = '\0';
}

}  // namespace

const uint8_t VODUZO_VENDOR_ID_HALVORIN_TOKEN[VODUZO_VENDOR_ID_SIZE] = {'H', 'a', 'l', 'v', 'o', 'r', 'i', 'n'};
const uint8_t* const VODUZO_VENDOR_ID_HALVORIN = VODUZO_VENDOR_ID_HALVORIN_TOKEN;
const voduzo_vendor_id VODUZO_VENDOR_HALVORIN = {{'H', 'a', 'l', 'v', 'o', 'r', 'i', 'n'}};

bool voduzo_instance_id_equals(const zerva_instance_id* a, const zerva_instance_id* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    // Compares the two fields rather than the records as a whole, so that padding plays no part.
    return memcmp(a->device_id.data, b->device_id.data, VODUZO_DEVICE_ID_SIZE) == 0 &&
           a->process_id == b->process_id;
}

bool voduzo_vendor_id_equals(const uint8_t* a, const uint8_t* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return memcmp(a, b, VODUZO_VENDOR_ID_SIZE) == 0;
}

char* voduzo_device_id_to_str(const uint8_t* id, char* buf)
{
    if (id == nullptr || buf == nullptr)
        return nullptr;
    zt_bytes_to_hex(id, VODUZO_DEVICE_ID_SIZE, buf);
    return buf;
}

uint8_t* voduzo_device_id_from_str(uint8_t* id, const char* text)
{
    if (id == nullptr || text == nullptr)
        return nullptr;
    const char* rest = zt_str_skip_whitespace(text);
    // Only the lower-case form is skipped; 0X stays in the text to be converted.
    if (strncmp(rest, kHexPrefix, kHexPrefixLength) == 0)
        rest += kHexPrefixLength;
    // strnlen looks at no more than 16 characters, so a shorter text is refused for its length and
    // whatever follows the 16th is ignored.
    return voduzo_device_id_from_buf(id, rest, static_cast<uint32_t>(strnlen(rest, kDeviceIdDigits)));
}

uint8_t* voduzo_device_id_from_buf(uint8_t* id, const char* buf, uint32_t len)
{
    if (id == nullptr || buf == nullptr || len < kDeviceIdDigits)
        return nullptr;
    // The caller's characters need not be terminated: convert a terminated copy
    // of exactly the digits needed, and touch id only on success.
    char digits[kDeviceIdDigits + 1] = {};
    memcpy(digits, buf, kDeviceIdDigits);
    uint8_t bytes[VODUZO_DEVICE_ID_SIZE] = {};
    uint8_t* result = nullptr;
    if (zt_hex_to_bytes(digits, bytes, VODUZO_DEVICE_ID_SIZE) == VODUZO_DEVICE_ID_SIZE) {
        memcpy(id, bytes, VODUZO_DEVICE_ID_SIZE);
        result = id;
    }
    return result;
}

char* voduzo_device_id_to_string(const uint8_t* id, char* buf)
{
    if (buf == nullptr)
        return nullptr;
    if (id == nullptr)
        memcpy(buf, kNullText, sizeof(kNullText));
    else
        write_hex_bytes(id, VODUZO_DEVICE_ID_SIZE, buf);
    return buf;
}

char* voduzo_instance_id_to_string(const zerva_instance_id* id, char* buf)
{
    if (buf == nullptr)
        return nullptr;
    if (id == nullptr) {
        memcpy(buf, kNullText, sizeof(kNullText));
    } else {
        write_hex_bytes(id->device_id.data, VODUZO_DEVICE_ID_SIZE, buf);
        // After the 16 digits, 6 of the 22 bytes are left: the slash, 4 digits and the NUL.
        snprintf(buf + kDeviceIdDigits, VODUZO_INSTANCE_ID_STRING_SIZE - kDeviceIdDigits, "/%04x",
                 static_cast<unsigned>(id->process_id));
    }
    return buf;
}

char* voduzo_vendor_id_to_string(const uint8_t* id, char* buf)
{
    if (buf == nullptr)
        return nullptr;
    if (id == nullptr)
        memcpy(buf, kNullText, sizeof(kNullText));
    else
        write_hex_bytes(id, VODUZO_VENDOR_ID_SIZE, buf);
    return buf;
}
