// OCP.1 bytes as a controller writes and reads them, field by field: values,
// strings and blobs, and PDUs of one message each.
#ifndef RUVI_TESTS_OCP1_BYTES_H
#define RUVI_TESTS_OCP1_BYTES_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace ocp1_controller {

using Bytes = std::vector<uint8_t>;

inline void AppendU16(Bytes& bytes, uint16_t value)
{
    bytes.push_back(static_cast<uint8_t>(value >> 8));
    bytes.push_back(static_cast<uint8_t>(value));
}

inline void AppendU32(Bytes& bytes, uint32_t value)
{
    AppendU16(bytes, static_cast<uint16_t>(value >> 16));
    AppendU16(bytes, static_cast<uint16_t>(value));
}

// Big-endian values as a controller writes them.
inline Bytes U16(uint16_t value)
{
    return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

inline Bytes U32(uint32_t value)
{
    return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value)};
}

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

inline uint32_t ReadU32(const uint8_t* bytes)
{
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

// A PDU of one message of the type.
inline Bytes Pdu(uint8_t type, const Bytes& message)
{
    Bytes bytes{0x3B, 0x00, 0x01};
    AppendU32(bytes, 9 + static_cast<uint32_t>(message.size()));
    bytes.push_back(type);
    AppendU16(bytes, 1);
    bytes.insert(bytes.end(), message.begin(), message.end());
    return bytes;
}

// One PDU of the messages of single-message PDUs of one type, in order: what
// a controller pipelining its commands sends.
inline Bytes Pipelined(const std::vector<Bytes>& pdus)
{
    constexpr size_t kHeaderSize = 10;
    Bytes messages;
    for (const Bytes& pdu : pdus) {
        messages.insert(messages.end(), pdu.begin() + kHeaderSize, pdu.end());
    }
    Bytes bytes{0x3B, 0x00, 0x01};
    AppendU32(bytes, 9 + static_cast<uint32_t>(messages.size()));
    bytes.push_back(pdus.empty() ? 0 : pdus.front()[7]);
    AppendU16(bytes, static_cast<uint16_t>(pdus.size()));
    bytes.insert(bytes.end(), messages.begin(), messages.end());
    return bytes;
}

// A command PDU of the type (0 without, 1 with a response wanted);
// parameters start with their count byte.
inline Bytes Command(uint8_t type, uint32_t handle, uint32_t target, uint16_t level, uint16_t index,
                     const Bytes& parameters = {0x00})
{
    Bytes message;
    AppendU32(message, 16 + static_cast<uint32_t>(parameters.size()));
    AppendU32(message, handle);
    AppendU32(message, target);
    AppendU16(message, level);
    AppendU16(message, index);
    message.insert(message.end(), parameters.begin(), parameters.end());
    return Pdu(type, message);
}

// A command that wants a response; parameters start with their count byte.
inline Bytes Request(uint32_t handle, uint32_t target, uint16_t level, uint16_t index,
                     const Bytes& parameters = {0x00})
{
    return Command(1, handle, target, level, index, parameters);
}

// The response PDU of a status and results (count byte first).
inline Bytes Response(uint32_t handle, uint8_t status, const Bytes& parameters = {0x00})
{
    Bytes message;
    AppendU32(message, 9 + static_cast<uint32_t>(parameters.size()));
    AppendU32(message, handle);
    message.push_back(status);
    message.insert(message.end(), parameters.begin(), parameters.end());
    return Pdu(3, message);
}

// An OCA string: its length, then its bytes.
inline Bytes Text(const std::string& text)
{
    Bytes bytes;
    AppendU16(bytes, static_cast<uint16_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

// An OCA blob: its length, then its bytes.
inline Bytes Blob(const Bytes& data)
{
    Bytes bytes;
    AppendU16(bytes, static_cast<uint16_t>(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

}  // namespace ocp1_controller

#endif
