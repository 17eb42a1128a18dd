// Requests of the reduced device protocol, built field by field.
#ifndef RUVI_TESTS_UPDATER_REDUCED_DEVICE_PDU_H
#define RUVI_TESTS_UPDATER_REDUCED_DEVICE_PDU_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "UploadFile.h"

namespace updater_test {

using Bytes = std::vector<uint8_t>;

// Turns requests into the protocol's big-endian bytes and cuts the device's answers back into
// fields. ImagePacket and VerifyRequest fill a Request, Pdu serialises it, and UploadRequests
// strings such PDUs together for a whole package. ParseResponses goes the other way, over the
// bytes the device sent. The builders check nothing, so tests can alter a field, or a byte of the
// result, to get a malformed request.
inline void PutU16(Bytes& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

inline void PutU32(Bytes& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// Does no bounds check: at + 3 must lie inside the vector, which ParseResponses ensures by asking
// for 14 bytes first.
inline uint32_t GetU32(const Bytes& in, size_t at)
{
    return (uint32_t{in[at]} << 24) | (uint32_t{in[at + 1]} << 16) | (uint32_t{in[at + 2]} << 8) | in[at + 3];
}

// Tests fill this by position, as in {1, 1, 7, 0, {}, 2}, where the sixth value is the handle;
// reordering the fields would silently change those requests.
struct Request
{
    uint32_t object = 1;
    uint8_t classField = 1;
    uint8_t method = 1;
    uint8_t count = 0;
    Bytes parameters;
    uint32_t handle = 0x11223344;
    uint8_t wanted = 1;
    uint8_t version = 1;
    Bytes classId = {3, 1, 2};
};

// The size field leaves out the sync byte, hence 20 for the fixed fields: version 1, size 4,
// wanted 1, handle 4, object 4, class ID 3, class, method and count 1 each. That holds only while
// classId has three bytes.
inline Bytes Pdu(const Request& request)
{
    Bytes pdu = {0x3B, request.version};
    PutU32(pdu, static_cast<uint32_t>(20 + request.parameters.size()));
    pdu.push_back(request.wanted);
    PutU32(pdu, request.handle);
    PutU32(pdu, request.object);
    pdu.insert(pdu.end(), request.classId.begin(), request.classId.end());
    pdu.push_back(request.classField);
    pdu.push_back(request.method);
    pdu.push_back(request.count);
    pdu.insert(pdu.end(), request.parameters.begin(), request.parameters.end());
    return pdu;
}

inline Request ImagePacket(uint32_t packet, const Bytes& data)
{
    // The count is 3 because packet number, length and data are separate parameters; a length
    // above 65535 would be cut to 16 bits.
    Request request{3, 3, 3, 3, {}};
    PutU32(request.parameters, packet);
    PutU16(request.parameters, static_cast<uint16_t>(data.size()));
    request.parameters.insert(request.parameters.end(), data.begin(), data.end());
    return request;
}

inline Request VerifyRequest(uint32_t crc)
{
    Request request{3, 3, 4, 1, {}};
    PutU32(request.parameters, crc);
    return request;
}

// A whole upload as one stream: the package in data packets of 1024 bytes,
// numbered from 1, then the request that verifies its CRC. packets is set to
// the number of data packets.
inline Bytes UploadRequests(const Bytes& package, uint32_t& packets)
{
    Bytes stream;
    packets = 0;
    // A package of 2500 bytes gives packets 1, 2 and 3 with 1024, 1024 and 452 bytes; an empty one
    // gives no data packet, just the verify request.
    for (size_t at = 0; at < package.size(); at += 1024) {
        const size_t length = std::min<size_t>(1024, package.size() - at);
        const Bytes pdu = Pdu(ImagePacket(++packets, Bytes(package.begin() + static_cast<long>(at),
                                                           package.begin() + static_cast<long>(at + length))));
        stream.insert(stream.end(), pdu.begin(), pdu.end());
    }
    const Bytes verify = Pdu(VerifyRequest(UploadFile::Crc32Continue(0, package.data(), package.size())));
    stream.insert(stream.end(), verify.begin(), verify.end());
    return stream;
}

// A response: head and results.
struct Response
{
    uint32_t handle = 0;
    uint16_t status = 0xFFFF;
    Bytes results;
};

// Cuts the responses out of a byte stream; false when the stream holds
// anything else.
inline bool ParseResponses(const Bytes& stream, std::vector<Response>& responses)
{
    size_t at = 0;
    while (at < stream.size()) {
        // 14 bytes is the shortest response: a 13-byte head and at least one byte of results.
        if (stream.size() - at < 14 || stream[at] != 0x3B || stream[at + 1] != 1 || stream[at + 6] != 3) {
            return false;
        }
        const uint32_t size = GetU32(stream, at + 2);
        if (size < 13 || stream.size() - at < size + 1u) {
            return false;
        }
        Response response;
        response.handle = GetU32(stream, at + 7);
        response.status = static_cast<uint16_t>((stream[at + 11] << 8) | stream[at + 12]);
        // The size omits the sync byte, so results run from offset 13 to size + 1: a size of 25
        // leaves 13 bytes.
        response.results.assign(stream.begin() + static_cast<long>(at) + 13, stream.begin() + static_cast<long>(at) + size + 1);
        responses.push_back(response);
        at += size + 1;
    }
    return true;
}

}  // namespace updater_test

#endif
