// What the tests of the ruvip frame and bodies share: messages that free
// themselves, and datagrams written field by field as a receiver finds them.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "zgcp2_message.h"

namespace ruvip_test {

using Bytes = std::vector<uint8_t>;

struct message_deleter {
    void operator()(zgcp2_message* message) const { zgcp2_message_delete(message); }
};
using message_ptr = std::unique_ptr<zgcp2_message, message_deleter>;

constexpr uint16_t kHeadSize = 10;

// A head-version-1 message over a buffer that an earlier datagram left full
// of 0xff, so that every byte a writer leaves unset, and every byte a reader
// takes from beyond the datagram, shows.
inline message_ptr new_message()
{
    message_ptr message(zgcp2_message_new(ZGCP2_HEADER_VERSION_1));
    EXPECT_NE(nullptr, message);
    if (message != nullptr)
        memset(zgcp2_message_get_packet(message.get()), 0xff, ZGCP2_MAX_PACKET_SIZE);
    return message;
}

// A head-version-1 datagram as a receiver finds it: version 0x1000, size,
// sequence number, opcode and status, then the body.
inline message_ptr received_datagram(uint16_t seqnum, uint16_t opcode, uint16_t status, const Bytes& body)
{
    message_ptr message = new_message();
    const uint16_t size = static_cast<uint16_t>(kHeadSize + body.size());
    Bytes datagram = {0x10,
                      0x00,
                      static_cast<uint8_t>(size >> 8),
                      static_cast<uint8_t>(size),
                      static_cast<uint8_t>(seqnum >> 8),
                      static_cast<uint8_t>(seqnum),
                      static_cast<uint8_t>(opcode >> 8),
                      static_cast<uint8_t>(opcode),
                      static_cast<uint8_t>(status >> 8),
                      static_cast<uint8_t>(status)};
    datagram.insert(datagram.end(), body.begin(), body.end());
    if (message != nullptr)
        memcpy(zgcp2_message_get_packet(message.get()), datagram.data(), datagram.size());
    return message;
}

inline Bytes body_of(const zgcp2_message* message)
{
    const uint8_t* body = zgcp2_message_get_const_body(message);
    return Bytes(body, body + zgcp2_message_get_body_size(message));
}

}  // namespace ruvip_test
