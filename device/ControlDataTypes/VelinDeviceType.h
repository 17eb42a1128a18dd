#ifndef DEVICE_VELINDEVICETYPE_H
#define DEVICE_VELINDEVICETYPE_H

#include <cstdint>

#include "OcaEnumerations.h"
#include "OcaValueTemplates.h"

// The product family's device types as a controller sees them on the network
// object: a bit set, read without a range check so that a controller may send
// any combination (only the supported ones are then accepted). The host layer
// uses the same three bits.
enum VelinDeviceType : uint8_t
{
    VELINDEVICETYPE_NONE = 0,
    VELINDEVICETYPE_TRANSPARENT = 1,
    VELINDEVICETYPE_RAPID_SPANNING_TREE = 2,
    VELINDEVICETYPE_GLITCH_FREE_AUDIO = 4,
};

// The bits the host layer knows.
constexpr uint8_t kVelinDeviceTypeMask = 7;

extern const OcaEnumNames kVelinDeviceTypeNames;

OCA_ENUM_TRAITS(VelinDeviceType, uint8_t, 0, 0xFF, &kVelinDeviceTypeNames);

#endif
