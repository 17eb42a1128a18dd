#ifndef OCA_OCAENUMERATIONS_H
#define OCA_OCAENUMERATIONS_H

#include <cstdint>
#include <limits>

#include "OcaString.h"

// Result of every OCA method.
enum OcaStatus : uint8_t
{
    OCASTATUS_OK = 0,
    OCASTATUS_PROTOCOL_VERSION_ERROR = 1,
    OCASTATUS_DEVICE_ERROR = 2,
    OCASTATUS_LOCKED = 3,
    OCASTATUS_BAD_FORMAT = 4,
    OCASTATUS_BAD_ONO = 5,
    OCASTATUS_PARAMETER_ERROR = 6,
    OCASTATUS_PARAMETER_OUT_OF_RANGE = 7,
    OCASTATUS_NOT_IMPLEMENTED = 8,
    OCASTATUS_INVALID_REQUEST = 9,
    OCASTATUS_PROCESSING_FAILED = 10,
    OCASTATUS_BAD_METHOD = 11,
    OCASTATUS_PARTIALLY_SUCCEEDED = 12,
    OCASTATUS_TIMEOUT = 13,
    OCASTATUS_BUFFER_OVERFLOW = 14,
    OCASTATUS_PERMISSION_DENIED = 15,
};

enum OcaPropertyChangeType : uint8_t
{
    OCAPROPERTYCHANGETYPE_CURRENT_CHANGED = 1,
    OCAPROPERTYCHANGETYPE_MIN_CHANGED = 2,
    OCAPROPERTYCHANGETYPE_MAX_CHANGED = 3,
    OCAPROPERTYCHANGETYPE_ITEM_ADDED = 4,
    OCAPROPERTYCHANGETYPE_ITEM_CHANGED = 5,
    OCAPROPERTYCHANGETYPE_ITEM_DELETED = 6,
};

enum OcaPortMode : uint8_t
{
    OCAPORTMODE_INPUT = 1,
    OCAPORTMODE_OUTPUT = 2,
};

enum OcaNotificationDeliveryMode : uint8_t
{
    OCANOTIFICATIONDELIVERYMODE_RELIABLE = 1,
    OCANOTIFICATIONDELIVERYMODE_FAST = 2,
};

// Firmware component; values beyond the boot loader are the device's own.
enum OcaComponent : uint16_t
{
    OCACOMPONENT_BOOTLOADER = 0,
};

// Bit set.
enum OcaDeviceState : uint16_t
{
    OCADEVICESTATE_OPERATIONAL = 0x01,
    OCADEVICESTATE_DISABLED = 0x02,
    OCADEVICESTATE_ERROR = 0x04,
    OCADEVICESTATE_INITIALIZING = 0x08,
    OCADEVICESTATE_UPDATING = 0x10,
};

enum OcaResetCause : uint8_t
{
    OCARESETCAUSE_POWER_ON = 0,
    OCARESETCAUSE_INTERNAL_ERROR = 1,
    OCARESETCAUSE_UPGRADE = 2,
    OCARESETCAUSE_EXTERNAL_REQUEST = 3,
};

enum OcaMediaClockType : uint8_t
{
    OCAMEDIACLOCKTYPE_NONE = 0,
    OCAMEDIACLOCKTYPE_INTERNAL = 1,
    OCAMEDIACLOCKTYPE_NETWORK = 2,
    OCAMEDIACLOCKTYPE_EXTERNAL = 3,
};

enum OcaMediaClockLockState : uint8_t
{
    OCAMEDIACLOCKLOCKSTATE_UNDEFINED = 0,
    OCAMEDIACLOCKLOCKSTATE_LOCKED = 1,
    OCAMEDIACLOCKLOCKSTATE_SYNCHRONIZING = 2,
    OCAMEDIACLOCKLOCKSTATE_FREE_RUN = 3,
    OCAMEDIACLOCKLOCKSTATE_STOPPED = 4,
};

enum OcaSubscriptionManagerState : uint8_t
{
    OCASUBSCRIPTIONMANAGERSTATE_NORMAL = 1,
    OCASUBSCRIPTIONMANAGERSTATE_EVENTS_DISABLED = 2,
};

enum OcaNetworkLinkType : uint8_t
{
    OCANETWORKLINKTYPE_NONE = 0,
    OCANETWORKLINKTYPE_ETHERNET_WIRED = 1,
};

enum OcaNetworkControlProtocol : uint8_t
{
    OCANETWORKCONTROLPROTOCOL_NONE = 0,
    OCANETWORKCONTROLPROTOCOL_OCP01 = 1,
};

enum OcaNetworkMediaProtocol : uint8_t
{
    OCANETWORKMEDIAPROTOCOL_NONE = 0,
};

enum OcaNetworkStatus : uint8_t
{
    OCANETWORKSTATUS_UNKNOWN = 0,
    OCANETWORKSTATUS_READY = 1,
    OCANETWORKSTATUS_STARTING_UP = 2,
    OCANETWORKSTATUS_STOPPED = 3,
};

// What the value templates need to know of an enumeration: its wire type, the
// range a read accepts, and its text form. Another enumeration joins by a
// specialisation of its own (OCP.1 and device enumerations do so beside their
// types).
template <typename T>
struct OcaEnumTraits;

// Names of an enumeration's values, indexed from kFirst; null for a value without a name.
struct OcaEnumNames
{
    uint32_t first;
    uint32_t count;
    const char* const* names;
    // True when the names belong to bits 0, 1, 2, ... of a bit set.
    bool bitSet;
};

// Text form of an enumeration value: its name, the decimal value where it has
// none; a bit set gives "None" for 0, else the names of its set bits joined with ", ".
OcaString OcaEnumToString(uint32_t value, const OcaEnumNames& names);

#define OCA_ENUM_TRAITS(Enum, Wire, Min, Max, NamesObject)                     \
    template <>                                                                \
    struct OcaEnumTraits<Enum>                                                 \
    {                                                                          \
        using WireType = Wire;                                                 \
        static constexpr Wire kMinimum = Min;                                  \
        static constexpr Wire kMaximum = Max;                                  \
        static const OcaEnumNames* Names() { return NamesObject; }             \
    }

extern const OcaEnumNames kOcaStatusNames;
extern const OcaEnumNames kOcaPropertyChangeTypeNames;
extern const OcaEnumNames kOcaPortModeNames;
extern const OcaEnumNames kOcaComponentNames;
extern const OcaEnumNames kOcaDeviceStateNames;
extern const OcaEnumNames kOcaResetCauseNames;
extern const OcaEnumNames kOcaMediaClockTypeNames;
extern const OcaEnumNames kOcaMediaClockLockStateNames;
extern const OcaEnumNames kOcaSubscriptionManagerStateNames;

OCA_ENUM_TRAITS(OcaStatus, uint8_t, 0, 15, &kOcaStatusNames);
OCA_ENUM_TRAITS(OcaPropertyChangeType, uint8_t, 1, 6, &kOcaPropertyChangeTypeNames);
OCA_ENUM_TRAITS(OcaPortMode, uint8_t, 1, 2, &kOcaPortModeNames);
OCA_ENUM_TRAITS(OcaNotificationDeliveryMode, uint8_t, 1, 2, nullptr);
OCA_ENUM_TRAITS(OcaComponent, uint16_t, 0, 0xFFFF, &kOcaComponentNames);
OCA_ENUM_TRAITS(OcaDeviceState, uint16_t, 0, 0xFFFF, &kOcaDeviceStateNames);
OCA_ENUM_TRAITS(OcaResetCause, uint8_t, 0, 3, &kOcaResetCauseNames);
OCA_ENUM_TRAITS(OcaMediaClockType, uint8_t, 0, 3, &kOcaMediaClockTypeNames);
OCA_ENUM_TRAITS(OcaMediaClockLockState, uint8_t, 0, 4, &kOcaMediaClockLockStateNames);
OCA_ENUM_TRAITS(OcaSubscriptionManagerState, uint8_t, 1, 2, &kOcaSubscriptionManagerStateNames);
// Sent only; the device never reads these from a controller.
OCA_ENUM_TRAITS(OcaNetworkLinkType, uint8_t, 0, 0xFF, nullptr);
OCA_ENUM_TRAITS(OcaNetworkControlProtocol, uint8_t, 0, 0xFF, nullptr);
OCA_ENUM_TRAITS(OcaNetworkMediaProtocol, uint8_t, 0, 0xFF, nullptr);
OCA_ENUM_TRAITS(OcaNetworkStatus, uint8_t, 0, 0xFF, nullptr);

#endif
