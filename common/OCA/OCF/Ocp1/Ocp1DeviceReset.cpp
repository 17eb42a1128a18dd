/*
 * Reads and writes the fixed-size datagram that asks a device to reset. The writer lays out
 * sentinel and key byte by byte; the reader checks the length, then unmarshals both parts and
 * compares the sentinel. Neither judges the key: the caller does.
 */
#include "Ocp1DeviceReset.h"

Ocp1DeviceResetReadResult ReadOcp1DeviceResetDatagram(const IOcaReader& reader, const uint8_t* data, int32_t length,
                                                      Ocp1DeviceResetKey& key)
{
    if (data == nullptr || length != static_cast<int32_t>(kOcp1DeviceResetDatagramSize)) {
        return Ocp1DeviceResetReadResult::kWrongLength;
    }
    uint32_t left = kOcp1DeviceResetDatagramSize;
    const uint8_t* cursor = data;
    uint64_t sentinel = 0;
    // The key is filled before the sentinel is compared, so it may hold received bytes even when
    // the result is kWrongSentinel.
    if (!reader.Read(left, &cursor, sentinel) || !key.Unmarshal(left, &cursor, reader)) {
        return Ocp1DeviceResetReadResult::kBadFormat;
    }
    if (sentinel != kOcp1DeviceResetSentinel) {
        return Ocp1DeviceResetReadResult::kWrongSentinel;
    }
    return Ocp1DeviceResetReadResult::kRequest;
}

void WriteOcp1DeviceResetDatagram(const Ocp1DeviceResetKey& key, uint8_t (&datagram)[kOcp1DeviceResetDatagramSize])
{
    constexpr uint32_t kSentinelSize = 8;
    for (uint32_t index = 0; index < kSentinelSize; ++index) {
        // Highest byte first: index 0 shifts by 56 and gives 0x4F, index 7 shifts by 0 and gives
        // 0x31.
        datagram[index] = static_cast<uint8_t>(kOcp1DeviceResetSentinel >> (8 * (kSentinelSize - 1 - index)));
    }
    for (uint32_t index = 0; index < kOcp1DeviceResetKeyLength; ++index) {
        datagram[kSentinelSize + index] = key.GetData()[index];
    }
}
