#ifndef OCA_OCP1DEVICERESET_H
#define OCA_OCP1DEVICERESET_H

#include <cstdint>

#include "IOcaReader.h"
#include "OcaBlobFixedLen.h"

// The device-reset datagram: one UDP datagram of 24 bytes, big-endian, that
// a controller sends to the port given with the reset key: the sentinel
// below, then the 16 key bytes exactly as they were set. Every sender and
// the device share the sentinel; it only tells a reset request from other
// traffic on the port, the key is what authorises it.
constexpr uint64_t kOcp1DeviceResetSentinel = 0x4F43415253543031ull;  // "OCARST01"
constexpr uint32_t kOcp1DeviceResetKeyLength = 16;
constexpr uint32_t kOcp1DeviceResetDatagramSize = 8 + kOcp1DeviceResetKeyLength;

using Ocp1DeviceResetKey = OcaBlobFixedLen<kOcp1DeviceResetKeyLength>;

enum class Ocp1DeviceResetReadResult : uint8_t
{
    kRequest = 0,       // sentinel right; key holds the 16 received bytes
    kWrongLength = 1,   // not exactly 24 bytes
    kBadFormat = 2,     // the reader could not take sentinel and key
    kWrongSentinel = 3,
};

// Judges the first length bytes of a received datagram.
Ocp1DeviceResetReadResult ReadOcp1DeviceResetDatagram(const IOcaReader& reader, const uint8_t* data, int32_t length,
                                                      Ocp1DeviceResetKey& key);

// The 24 bytes a sender puts on the wire for that key.
void WriteOcp1DeviceResetDatagram(const Ocp1DeviceResetKey& key, uint8_t (&datagram)[kOcp1DeviceResetDatagramSize]);

#endif
