// Encoding helpers for the OCA value tests: marshal into a buffer of exactly
// GetSize bytes (the writer refuses to pass its end, so a size that is too
// small shows up as a failed writer) and read back from a byte vector.
#ifndef RUVI_TESTS_OCA_MARSHAL_HELPERS_H
#define RUVI_TESTS_OCA_MARSHAL_HELPERS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "IOcaMarshal.h"

namespace oca_test {

using Bytes = std::vector<uint8_t>;

struct Encoded
{
    Bytes bytes;       // what Marshal wrote
    uint32_t size = 0; // what GetSize announced
    bool failed = false;
};

// Marshals into a buffer of GetSize bytes plus slack guard bytes that must stay untouched.
inline Encoded Encode(const IOcaMarshal& value, const IOcaWriter& writer, uint32_t slack = 0)
{
    Encoded result;
    result.size = value.GetSize(writer);
    Bytes buffer(result.size + slack, 0xEE);
    uint8_t* cursor = buffer.data();
    {
        OcaWriteLimit limit(writer, buffer.data() + result.size);
        value.Marshal(&cursor, writer);
        result.failed = limit.Failed();
    }
    result.bytes.assign(buffer.data(), cursor);
    return result;
}

template <typename T>
bool Decode(T& value, const Bytes& bytes, const IOcaReader& reader, uint32_t* leftAfter = nullptr)
{
    const uint8_t* cursor = bytes.data();
    uint32_t left = static_cast<uint32_t>(bytes.size());
    bool ok = value.Unmarshal(left, &cursor, reader);
    if (leftAfter != nullptr) {
        *leftAfter = left;
    }
    return ok;
}

inline std::string Hex(const Bytes& bytes)
{
    std::string text;
    for (uint8_t byte : bytes) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X ", byte);
        text += pair;
    }
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

}  // namespace oca_test

#endif
