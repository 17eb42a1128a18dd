#ifndef OCA_OCFHOSTINTERFACEUTILITIES_H
#define OCA_OCFHOSTINTERFACEUTILITIES_H

#include <cstdint>
#include <string>

// Small stateless services of the host platform layer.

extern "C" {

// Base64 (RFC 4648, "=" padding, no line breaks). Needs 4 * ceil(length / 3)
// characters: with less room in *outLength nothing is written and -1 comes
// back; otherwise *outLength is set to that number, exactly that many
// characters are written (no terminator) and 0 comes back.
int32_t Base64Encode(const char* data, uint32_t length, char* out, uint32_t* outLength);

// Decodes up to the first "=" or the first character outside the alphabet.
// Needs 3 * ceil(length / 4) bytes: with less room in *outLength -1 comes
// back; otherwise *outLength is set to that room (not reduced for padding, so
// it can exceed the bytes decoded by up to 2) and 0 comes back.
int32_t Base64Decode(const char* text, uint32_t length, uint8_t* out, uint32_t* outLength);

// Reflected CRC with the given reflected polynomial, register starting at 0,
// no final inversion: with 0xEDB88320, "abc" gives 0xCA6598D0.
uint32_t CalculateBlockCRC32(uint32_t length, const uint8_t* data, uint32_t polynomial);

// True when both are NaN, both are infinite (either sign), or |a - b| < epsilon.
bool CompareFloats(float a, float b, float epsilon);
}

// Removes spaces, tabs, carriage returns and line feeds at both ends.
void Trim(std::string& text);

uint16_t ConvertToNetworkByteOrderShort(uint16_t value);
uint16_t ConvertToHostByteOrderShort(uint16_t value);
uint32_t ConvertToNetworkByteOrderLong(uint32_t value);
uint32_t ConvertToHostByteOrderLong(uint32_t value);
uint64_t ConvertToNetworkByteOrderLongLong(uint64_t value);
uint64_t ConvertToHostByteOrderLongLong(uint64_t value);

#endif
