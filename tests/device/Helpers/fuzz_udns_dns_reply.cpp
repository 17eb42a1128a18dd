// Datagrams that arrive while a removal job waits for its DNS server: the
// reply check reads only what arrived and accepts only the answer to the
// job's own update.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "uDNSRemovalMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy lets the sanitizer see any read past the datagram.
    std::vector<uint8_t> datagram(data, data + size);
    const uint16_t id = 0x1234;
    uint8_t rcode = 0xFF;
    const udns_removal::ReplyVerdict verdict =
        udns_removal::CheckReply(datagram.empty() ? nullptr : datagram.data(), datagram.size(), id, rcode);
    if (verdict == udns_removal::ReplyVerdict::kAnswer) {
        const bool ours = size >= 4 && datagram[0] == 0x12 && datagram[1] == 0x34 && (datagram[2] & 0x80) != 0 &&
                          ((datagram[2] >> 3) & 0x0F) == 5;
        if (!ours || rcode > 15) {
            __builtin_trap();
        }
    }
    return 0;
}
