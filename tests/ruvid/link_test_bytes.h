// Datagrams of the service link, written field by field from the message
// tables: the local IPC of the control-and-monitoring service (host byte
// order) and the vendor's clocking bodies inside voduzo messages (big-endian).
// Shared by the in-process link tests and the end-to-end tests of the daemon.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cmm/cmm_test_util.h"

namespace link_bytes {

using Bytes = std::vector<uint8_t>;

inline void PutHost16(Bytes& bytes, uint16_t value)
{
    uint8_t raw[2];
    memcpy(raw, &value, sizeof(raw));
    bytes.insert(bytes.end(), raw, raw + sizeof(raw));
}

inline void PutHost32(Bytes& bytes, uint32_t value)
{
    uint8_t raw[4];
    memcpy(raw, &value, sizeof(raw));
    bytes.insert(bytes.end(), raw, raw + sizeof(raw));
}

inline void PutBe16(Bytes& bytes, uint16_t value)
{
    bytes.push_back(static_cast<uint8_t>(value >> 8));
    bytes.push_back(static_cast<uint8_t>(value & 0xff));
}

inline void PutBe32(Bytes& bytes, uint32_t value)
{
    PutBe16(bytes, static_cast<uint16_t>(value >> 16));
    PutBe16(bytes, static_cast<uint16_t>(value & 0xffff));
}

inline void PutText(Bytes& bytes, const char* text, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        bytes.push_back(static_cast<uint8_t>(text[i]));
}

inline void PutZeros(Bytes& bytes, size_t count)
{
    bytes.insert(bytes.end(), count, 0);
}

inline Bytes WithTail(Bytes head, size_t count, uint8_t fill)
{
    head.insert(head.end(), count, fill);
    return head;
}

inline Bytes Truncated(Bytes bytes, size_t size)
{
    bytes.resize(size);
    return bytes;
}

// A voduzo message: the 24-byte big-endian head (class, size, seqnum,
// process id, source device id, vendor id), then the body.
inline Bytes VoduzoMessage(uint16_t message_class, const char* vendor, const Bytes& body, uint16_t size_field = 0,
                           uint16_t seqnum = 0, uint16_t process_id = 0, const Bytes& source = Bytes(8, 0))
{
    Bytes message;
    PutBe16(message, message_class);
    PutBe16(message, size_field != 0 ? size_field : static_cast<uint16_t>(24 + body.size()));
    PutBe16(message, seqnum);
    PutBe16(message, process_id);
    message.insert(message.end(), source.begin(), source.end());
    PutText(message, vendor, 8);
    message.insert(message.end(), body.begin(), body.end());
    return message;
}

// A Channel Message event of the local IPC: head {version 0x1200, size,
// seqnum, opcode 0x0510, status 2}, channel type, direction, 2 unused bytes,
// the voduzo message.
inline Bytes ChannelMessageEvent(uint16_t seqnum, uint16_t channel_type, uint16_t direction, const Bytes& message)
{
    Bytes datagram;
    PutHost16(datagram, 0x1200);
    PutHost16(datagram, static_cast<uint16_t>(16 + message.size()));
    PutHost16(datagram, seqnum);
    PutHost16(datagram, 0x0510);
    PutHost16(datagram, 2);
    PutHost16(datagram, channel_type);
    PutHost16(datagram, direction);
    PutHost16(datagram, 0);
    datagram.insert(datagram.end(), message.begin(), message.end());
    return datagram;
}

// Clocking status body: version 0x0604, type 0x0020, delay 0; clock state,
// servo state, clock source, preferred, stratum, drift, three uuids, port
// count, extension offset, port records {state, unused}, the 28-byte
// extension.
inline Bytes ClockingStatus(uint16_t servo_state, const std::vector<uint16_t>& port_states)
{
    Bytes body;
    PutBe16(body, 0x0604);
    PutBe16(body, 0x0020);
    PutBe32(body, 0);
    PutBe16(body, 3);
    PutBe16(body, servo_state);
    PutBe16(body, 0);
    body.push_back(0);
    body.push_back(1);
    PutBe32(body, 12);
    for (int uuid = 0; uuid < 3; ++uuid)
        for (uint8_t i = 0; i < 8; ++i)
            body.push_back(static_cast<uint8_t>(0x10 * (uuid + 1) + i));
    PutBe16(body, static_cast<uint16_t>(port_states.size()));
    PutBe16(body, static_cast<uint16_t>(48 + 4 * port_states.size()));
    for (uint16_t state : port_states) {
        PutBe16(body, state);
        PutBe16(body, 0);
    }
    PutZeros(body, 28);
    return body;
}

// Unicast clocking status body: version, type 0x0024, delay, port count,
// record size 8, records offset 16, a zero word, then per port {devices, max
// devices, state, reserved}.
inline Bytes UnicastClockingStatus(const std::vector<uint16_t>& port_states)
{
    Bytes body;
    PutBe16(body, 0x0604);
    PutBe16(body, 0x0024);
    PutBe32(body, 0);
    PutBe16(body, static_cast<uint16_t>(port_states.size()));
    PutBe16(body, 8);
    PutBe16(body, 16);
    PutBe16(body, 0);
    for (uint16_t state : port_states) {
        PutBe16(body, 2);
        PutBe16(body, 10);
        PutBe16(body, state);
        PutBe16(body, 0);
    }
    return body;
}

// The Send Message request the link's client sends for a control body to the
// local device: IPC head {0x1200, size, seqnum 0, opcode 0x0400, status 0},
// channel type 0, timeout 0 s 0 us, an empty 32-byte target name, then the
// voduzo message of class 0xFFFF from Halvorin with zero seqnum and source.
inline Bytes ExpectedSendMessage(const Bytes& body)
{
    Bytes datagram;
    PutHost16(datagram, 0x1200);
    PutHost16(datagram, static_cast<uint16_t>(52 + 24 + body.size()));
    PutHost16(datagram, 0);
    PutHost16(datagram, 0x0400);
    PutHost16(datagram, 0);
    PutHost16(datagram, 0);
    PutHost32(datagram, 0);
    PutHost32(datagram, 0);
    PutZeros(datagram, 32);
    Bytes message = VoduzoMessage(0xFFFF, "Halvorin", body);
    datagram.insert(datagram.end(), message.begin(), message.end());
    return datagram;
}

// The sequence number is the client's business.
inline Bytes WithoutSeqnum(Bytes datagram)
{
    if (datagram.size() >= 6) {
        datagram[4] = 0;
        datagram[5] = 0;
    }
    return datagram;
}

inline std::string Hex(const Bytes& bytes)
{
    return cmm_test::HexOf(bytes);
}

}  // namespace link_bytes
