// What the tests of the Halvorin bodies share: bodies as byte vectors, the
// edits that turn a well-formed body into a damaged one, and the checks that
// several kinds of body repeat.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hal_error.h"
#include "named_cases.h"
#include "voduzo_message.h"

namespace halvorin_test {

using Bytes = std::vector<uint8_t>;

// The body cut to its first size bytes, as a short datagram delivers it.
inline Bytes truncated(Bytes body, size_t size)
{
    body.resize(size);
    return body;
}

// The body with a big-endian 16-bit field overwritten.
inline Bytes with_u16(Bytes body, size_t offset, uint16_t value)
{
    body[offset] = static_cast<uint8_t>(value >> 8);
    body[offset + 1] = static_cast<uint8_t>(value);
    return body;
}

// The body as a device of another version sends it.
inline Bytes with_version(Bytes body, uint16_t version)
{
    return with_u16(std::move(body), 0, version);
}

// A control body: what init and the setters build on a zeroed body, and the
// bytes it must come to, written by hand.
struct ControlCase {
    const char* name;
    void (*build)(uint8_t* body);
    Bytes expected;
};

inline void ExpectBuilds(const ControlCase& c)
{
    Bytes body(c.expected.size(), 0);
    c.build(body.data());
    EXPECT_EQ(body, c.expected);
}

// A setter given an index its body does not allow.
struct IndexRefusalCase {
    const char* name;
    Bytes body;
    uint16_t index;
};

// The setter must refuse and leave every byte as it was. The body is padded
// with a whole message of 0xEE, so that a stray write shows in the bytes
// rather than only under the sanitizer.
template <typename Set>
void ExpectRefusedUntouched(const Bytes& body, Set set)
{
    Bytes padded = body;
    padded.resize(VODUZO_MESSAGE_BODY_MAX, 0xEE);
    const Bytes before = padded;
    EXPECT_EQ(set(padded.data()), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(padded, before);
}

// Rows print and name their tests by their names.
using named_cases::CaseName;
using named_cases::PrintTo;

}  // namespace halvorin_test
