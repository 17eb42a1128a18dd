/*
 * Converts and compares plain data: Base64 both ways, a bitwise CRC, float comparison, trimming
 * and byte order. Both Base64 functions read *outLength as the room available, check it before
 * writing, and then replace it with a computed size. Apart from the remembered host byte order,
 * nothing is kept between calls.
 */
#include "OcfHostInterfaceUtilities.h"

#include <arpa/inet.h>
#include <bit>
#include <cmath>

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kNotBase64 = -1;

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    // The padding character "=" ends up here too, which is how Base64Decode stops at it.
    return kNotBase64;
}

uint64_t ReverseBytes(uint64_t value)
{
    uint64_t reversed = 0;
    for (int i = 0; i < 8; ++i) {
        // The lowest byte is taken first and pushed upwards by the later ones: 0x0102030405060708
        // becomes 0x0807060504030201.
        reversed = (reversed << 8) | (value & 0xFFu);
        value >>= 8;
    }
    return reversed;
}

bool IsLittleEndianHost()
{
    // Determined once and remembered.
    static const bool littleEndian = std::endian::native == std::endian::little;
    return littleEndian;
}

}  // namespace

extern "C" int32_t Base64Encode(const char* data, uint32_t length, char* out, uint32_t* outLength)
{
    // A length of 4 needs 4 * (6 / 3) = 8 characters. The 64-bit arithmetic keeps large lengths
    // from wrapping past the room check.
    const uint64_t needed = 4 * ((static_cast<uint64_t>(length) + 2) / 3);
    if (outLength == nullptr || needed > *outLength) {
        return -1;
    }
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
    uint32_t o = 0;
    uint32_t i = 0;
    // i + 3 cannot wrap: lengths that near the 32-bit limit need more room than *outLength can
    // express and were refused above.
    for (; i + 3 <= length; i += 3) {
        const uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out[o++] = kBase64Alphabet[(group >> 18) & 0x3F];
        out[o++] = kBase64Alphabet[(group >> 12) & 0x3F];
        out[o++] = kBase64Alphabet[(group >> 6) & 0x3F];
        out[o++] = kBase64Alphabet[group & 0x3F];
    }
    const uint32_t rest = length - i;
    if (rest > 0) {
        // Missing bytes count as zero bits, and the second byte is read only if it exists: "Ma"
        // becomes "TWE=" and "M" becomes "TQ==".
        const uint32_t group = (uint32_t{bytes[i]} << 16) | (rest == 2 ? uint32_t{bytes[i + 1]} << 8 : 0u);
        out[o++] = kBase64Alphabet[(group >> 18) & 0x3F];
        out[o++] = kBase64Alphabet[(group >> 12) & 0x3F];
        out[o++] = rest == 2 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=';
        out[o++] = '=';
    }
    *outLength = static_cast<uint32_t>(needed);
    return 0;
}

extern "C" int32_t Base64Decode(const char* text, uint32_t length, uint8_t* out, uint32_t* outLength)
{
    // Rounded up: an unpadded text whose length is no multiple of 4 still
    // decodes its last bytes, and they must fit the room checked here.
    const uint64_t room = 3 * ((static_cast<uint64_t>(length) + 3) / 4);
    if (outLength == nullptr || room > *outLength) {
        return -1;
    }
    *outLength = static_cast<uint32_t>(room);
    uint32_t group = 0;
    int characters = 0;
    uint32_t o = 0;
    for (uint32_t i = 0; i < length; ++i) {
        const int value = Base64Value(text[i]);
        if (value == kNotBase64) {
            // Not an error: the characters collected so far are still decoded below and the result
            // is 0.
            break;
        }
        group = (group << 6) | static_cast<uint32_t>(value);
        if (++characters == 4) {
            out[o++] = static_cast<uint8_t>(group >> 16);
            out[o++] = static_cast<uint8_t>(group >> 8);
            out[o++] = static_cast<uint8_t>(group);
            group = 0;
            characters = 0;
        }
    }
    // Two characters carry 12 bits, of which the low 4 are filler: "TQ" gives 19 * 64 + 16 = 1232,
    // and 1232 >> 4 is 77, "M". Three carry 18 bits with 2 of filler. A single leftover character
    // has too few bits for a byte and is dropped.
    if (characters == 2) {
        out[o++] = static_cast<uint8_t>(group >> 4);
    }
    else if (characters == 3) {
        out[o++] = static_cast<uint8_t>(group >> 10);
        out[o++] = static_cast<uint8_t>(group >> 2);
    }
    return 0;
}

extern "C" uint32_t CalculateBlockCRC32(uint32_t length, const uint8_t* data, uint32_t polynomial)
{
    uint32_t crc = 0;
    for (uint32_t i = 0; i < length; ++i) {
        // The inner loop works out, bit by bit, the entry a 256-entry lookup table would hold for
        // this byte, so any polynomial works without a table.
        uint32_t value = (crc ^ data[i]) & 0xFFu;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 1u) != 0 ? (value >> 1) ^ polynomial : value >> 1;
        }
        crc = value ^ (crc >> 8);
    }
    return crc;
}

extern "C" bool CompareFloats(float a, float b, float epsilon)
{
    if (std::isnan(a) && std::isnan(b)) {
        return true;
    }
    if (std::isinf(a) && std::isinf(b)) {
        return true;
    }
    const long double difference = static_cast<long double>(a) - static_cast<long double>(b);
    // The comparison is strict, so an epsilon of 0 rejects even equal finite values. A NaN or an
    // infinity on one side only also gives false.
    return std::fabs(difference) < static_cast<long double>(epsilon);
}

void Trim(std::string& text)
{
    constexpr const char* kWhitespace = " \t\r\n";
    const size_t first = text.find_first_not_of(kWhitespace);
    // Covers empty and all-blank text; substr would throw if it were given npos as its start.
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    const size_t last = text.find_last_not_of(kWhitespace);
    text = text.substr(first, last - first + 1);
}

uint16_t ConvertToNetworkByteOrderShort(uint16_t value)
{
    return htons(value);
}

uint16_t ConvertToHostByteOrderShort(uint16_t value)
{
    return ntohs(value);
}

uint32_t ConvertToNetworkByteOrderLong(uint32_t value)
{
    return htonl(value);
}

uint32_t ConvertToHostByteOrderLong(uint32_t value)
{
    return ntohl(value);
}

uint64_t ConvertToNetworkByteOrderLongLong(uint64_t value)
{
    // Network order is big-endian. Reversing twice restores the value, so both directions use the
    // same expression.
    return IsLittleEndianHost() ? ReverseBytes(value) : value;
}

uint64_t ConvertToHostByteOrderLongLong(uint64_t value)
{
    return IsLittleEndianHost() ? ReverseBytes(value) : value;
}
