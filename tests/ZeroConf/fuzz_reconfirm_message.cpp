// Reconfirm messages from the network: as one datagram (every reader) and
// as a stream cut into arbitrary pieces (the framer, then the readers).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ReconfirmMessage.h"

namespace {

void ReadAll(const uint8_t* data, size_t size)
{
    uint8_t version = 0;
    uint8_t type = 0;
    size_t messageSize = 0;
    if (ReconfirmMessage::ReadHead(data, size, version, type, messageSize) == ReconfirmMessage::Status::kOk &&
        messageSize > size) {
        __builtin_trap();
    }
    std::string name, registrationType, domain;
    ReconfirmMessage::ReadServiceNames(data, size, name, registrationType, domain);
    ReconfirmRequest request;
    if (ReconfirmMessage::ReadReconfirmRequest(data, size, request) == ReconfirmMessage::Status::kOk) {
        // What was read writes back to a message no longer than the one read.
        std::vector<uint8_t> written;
        if (ReconfirmMessage::WriteReconfirmRequest(request, written) && written.size() > messageSize) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReadAll(data, size);
    ReconfirmStreamFramer framer;
    // The first byte chooses the piece size of the stream.
    const size_t piece = size > 0 ? (data[0] % 64) + 1 : 1;
    std::vector<uint8_t> message;
    for (size_t at = 0; at < size;) {
        const size_t taken = framer.Append(data + at, std::min(piece, size - at));
        at += taken;
        while (framer.NextMessage(message)) {
            if (message.size() > ReconfirmMessage::kMaxMessageSize || message.empty() ||
                message[0] != ReconfirmMessage::kMarker) {
                __builtin_trap();
            }
            ReadAll(message.data(), message.size());
        }
        if (taken == 0 && framer.BufferedBytes() == ReconfirmMessage::kMaxMessageSize) {
            // Only a whole largest message fills the buffer, and it would have come out.
            __builtin_trap();
        }
    }
    return 0;
}
