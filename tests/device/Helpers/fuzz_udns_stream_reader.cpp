// What a browser connection sends the reconfirm server, cut into pieces at
// the points the first byte chooses: every answer must be a whole message no
// larger than the receive buffer, every request must build a removal message
// that stays inside its buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "uDNSRemovalMessage.h"
#include "uDNSStreamReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const size_t piece = 1 + data[0] % 64;
    bool open = true;
    uDNSStreamReader reader(
        7,
        [](const uint8_t* bytes, size_t count) {
            if (count == 0 || count > uDNSStreamReader::kBufferSize + 8 || bytes == nullptr) {
                __builtin_trap();
            }
            return true;
        },
        [](const ReconfirmRequest& request) {
            udns_removal::RemovedService service{request.serviceName, request.registrationType, request.domain,
                                                 request.hostName,    request.port,             request.txtRecords};
            std::vector<uint8_t> buffer(udns_removal::kMessageCapacity + 1, 0xEE);
            const size_t built = udns_removal::BuildRemovalMessage(service, 1, buffer.data(),
                                                                   udns_removal::kMessageCapacity);
            if (built > udns_removal::kMessageCapacity || buffer[udns_removal::kMessageCapacity] != 0xEE) {
                __builtin_trap();
            }
            return request.port % 2 == 0;
        });
    for (size_t offset = 1; offset < size && open;) {
        const size_t take = std::min({piece, size - offset, reader.FreeSpace()});
        if (take == 0) {
            break;
        }
        std::copy(data + offset, data + offset + take, reader.FreeArea());
        open = reader.Received(take);
        offset += take;
        if (reader.BufferedBytes() > uDNSStreamReader::kBufferSize) {
            __builtin_trap();
        }
    }
    return 0;
}
