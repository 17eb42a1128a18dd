// Feeds arbitrary datagrams to the device-reset reader. It must never read
// beyond the bytes given, accept only exactly 24 of them, and hand back the
// key bytes unchanged when it accepts.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Ocp1DeviceReset.h"
#include "Ocp1Reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Ocp1Reader reader;
    Ocp1DeviceResetKey key;
    // The socket hands over at most one datagram's first 24 bytes.
    const int32_t length = size > 64 ? 64 : static_cast<int32_t>(size);
    const Ocp1DeviceResetReadResult result = ReadOcp1DeviceResetDatagram(reader, data, length, key);
    if (result == Ocp1DeviceResetReadResult::kRequest) {
        if (size != kOcp1DeviceResetDatagramSize ||
            std::memcmp(key.GetData(), data + 8, kOcp1DeviceResetKeyLength) != 0) {
            std::abort();
        }
        uint8_t written[kOcp1DeviceResetDatagramSize];
        WriteOcp1DeviceResetDatagram(key, written);
        if (std::memcmp(written, data, sizeof written) != 0) {
            std::abort();
        }
    } else if (result != Ocp1DeviceResetReadResult::kWrongLength && size != kOcp1DeviceResetDatagramSize) {
        std::abort();
    }
    return 0;
}
