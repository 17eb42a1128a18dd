/*
 * Turns enumeration values into text. Each table of names is wrapped by MakeNames into an
 * OcaEnumNames object, which records the value or bit that the first entry stands for;
 * OcaEnumToString then works from that object alone and needs no knowledge of the enumeration. The
 * order of a table is therefore part of its meaning: an entry put in the middle shifts the names
 * after it.
 */
#include "OcaEnumerations.h"

#include <cinttypes>
#include <cstdio>
#include <iterator>

namespace {

const char* const kStatusTexts[] = {
    "OK",           "ProtocolVersionError", "DeviceError",    "Locked",
    "BadFormat",    "BadONo",               "ParameterError", "ParameterOutOfRange",
    "NotImplemented", "InvalidRequest",     "ProcessingFailed", "BadMethod",
    "PartiallySucceeded", "Timeout",        "BufferOverflow", "PermissionDenied",
};
// Starts at value 1, so "ItemAdded" at index 3 is the name of value 4.
const char* const kPropertyChangeTypeTexts[] = {
    "CurrentChanged", "MinChanged", "MaxChanged", "ItemAdded", "ItemChanged", "ItemDeleted",
};
const char* const kPortModeTexts[] = {"Input", "Output"};
const char* const kComponentTexts[] = {"BootLoader"};
// Indexed by bit number, not by value: "Error" at index 2 names the bit 0x04.
const char* const kDeviceStateTexts[] = {"Operational", "Disabled", "Error", "Initializing", "Updating"};
const char* const kResetCauseTexts[] = {"PowerOn", "InternalError", "Upgrade", "ExternalRequest"};
const char* const kMediaClockTypeTexts[] = {"None", "Internal", "Network", "External"};
const char* const kMediaClockLockStateTexts[] = {"Undefined", "Locked", "Synchronizing", "Free-run", "Stopped"};
const char* const kSubscriptionManagerStateTexts[] = {"Normal", "EventsDisabled"};

template <size_t N>
constexpr OcaEnumNames MakeNames(uint32_t first, const char* const (&names)[N], bool bitSet = false)
{
    // N is deduced from the array, so the count follows the table when a name is added.
    return OcaEnumNames{first, static_cast<uint32_t>(N), names, bitSet};
}

OcaString Decimal(uint32_t value)
{
    // The largest value, 4294967295, takes ten digits and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%" PRIu32, value);
    return OcaString(text);
}

}  // namespace

// These const objects are visible to other sources only because the included header declares them
// extern.
const OcaEnumNames kOcaStatusNames = MakeNames(0, kStatusTexts);
const OcaEnumNames kOcaPropertyChangeTypeNames = MakeNames(1, kPropertyChangeTypeTexts);
const OcaEnumNames kOcaPortModeNames = MakeNames(1, kPortModeTexts);
const OcaEnumNames kOcaComponentNames = MakeNames(0, kComponentTexts);
const OcaEnumNames kOcaDeviceStateNames = MakeNames(0, kDeviceStateTexts, true);
const OcaEnumNames kOcaResetCauseNames = MakeNames(0, kResetCauseTexts);
const OcaEnumNames kOcaMediaClockTypeNames = MakeNames(0, kMediaClockTypeTexts);
const OcaEnumNames kOcaMediaClockLockStateNames = MakeNames(0, kMediaClockLockStateTexts);
const OcaEnumNames kOcaSubscriptionManagerStateNames = MakeNames(1, kSubscriptionManagerStateTexts);

OcaString OcaEnumToString(uint32_t value, const OcaEnumNames& names)
{
    if (!names.bitSet) {
        // Port modes have first 1 and count 2: value 1 finds index 0, "Input", while 3 gives index
        // 2, fails the test and comes out as "3".
        if (value >= names.first && value - names.first < names.count &&
            names.names[value - names.first] != nullptr) {
            return OcaString(names.names[value - names.first]);
        }
        return Decimal(value);
    }
    if (value == 0) {
        return OcaString("None");
    }
    OcaString text;
    bool first = true;
    // Goes from the lowest bit up: device state 0x05 gives "Operational, Error". Set bits without
    // a name are left out, so 0x21 gives just "Operational".
    for (uint32_t bit = 0; bit < 32; ++bit) {
        if ((value & (uint32_t{1} << bit)) == 0 || bit < names.first || bit - names.first >= names.count ||
            names.names[bit - names.first] == nullptr) {
            continue;
        }
        if (!first) {
            text += OcaString(", ");
        }
        text += OcaString(names.names[bit - names.first]);
        first = false;
    }
    return text;
}
