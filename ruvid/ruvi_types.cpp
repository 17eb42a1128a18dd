/*
 * Converts the model's small numeric codes to and from text, packs version triples into one
 * integer, and reads single limits. The name tables are indexed directly by the enumeration
 * values, so table order and enumeration order must change together. Lookups are bounded and give
 * a fallback text for values outside a table, while the parsers search the same tables and end on
 * the matching unknown code. Returned names are string literals, so callers must not free or
 * modify them.
 */
#include "ruvi_types.h"

#include <strings.h>

namespace {

struct component_names {
    const char* upper;
    const char* lower;
};

// The fixed size means a component added without a row here would leave NULL names, which the
// search by name would hand to strcasecmp.
const component_names kComponentNames[RUVI_NUM_COMPONENTS] = {
    {"BASE", "base"}, {"PTP", "ptp"},   {"DHCP", "dhcp"},   {"DNS", "dns"},
    {"IGMP", "igmp"}, {"CARP", "carp"}, {"UTILS", "utils"}, {"STATS", "stats"},
};

const char* const kDaemonStatusNames[] = {"STOPPED", "RUNNING", "INVALID_CONFIG", "INVALID_STATUS", "SYSTEM_ERROR"};

// Eight names cover states 0 to 7; RUVI_VODUZO_STATE_NOT_REPORTED is 8 and therefore gets the
// fallback text.
const char* const kVoduzoStateNames[] = {
    "NONE",
    "DISCONNECTED",
    "CMM_CONNECTING",
    "CMM_CONNECTED",
    "CONFIGURING_INTERFACE",
    "VODUZO_CONNECTING",
    "VODUZO_REGISTERING",
    "VODUZO_CONNECTED",
};

const char* const kRedundancyModeNames[] = {"NONE", "MASTER", "SLAVE"};

// N is deduced from the table, so adding a name widens the accepted range by itself. The value is
// unsigned, so one comparison is enough.
template <size_t N>
const char* name_at(const char* const (&names)[N], uint32_t value, const char* other)
{
    return value < N ? names[value] : other;
}

}  // namespace

uint32_t zerva_version_to_uint32(zerva_version version)
{
    // The casts come before the shifts because a uint8_t would promote to signed int, where a
    // major of 128 or more reaches the sign bit. Version 1.2.3 packs to 0x01020003, and packed
    // values sort in version order.
    return static_cast<uint32_t>(version.major) << 24 | static_cast<uint32_t>(version.minor) << 16 | version.patch;
}

zerva_version zerva_version_from_uint32(uint32_t packed)
{
    zerva_version version;
    version.major = static_cast<uint8_t>(packed >> 24);
    // The narrowing cast drops the major: 0x01020003 >> 16 is 0x0102, which leaves 2.
    version.minor = static_cast<uint8_t>(packed >> 16);
    version.patch = static_cast<uint16_t>(packed);
    return version;
}

zerva_version ruvi_limits_get_server_version(const ruvi_limits* limits)
{
    return limits->server_version;
}

uint16_t ruvi_limits_max_ptp_unicast_devices(const ruvi_limits* limits)
{
    return limits->max_ptp_unicast_devices;
}

uint16_t ruvi_limits_max_ptp_unicast_device_addresses(const ruvi_limits* limits)
{
    return limits->max_ptp_unicast_device_addresses;
}

uint16_t ruvi_limits_max_dns_subdomains(const ruvi_limits* limits)
{
    return limits->max_dns_subdomains;
}

uint16_t ruvi_limits_min_igmp_rate(const ruvi_limits* limits)
{
    return limits->min_igmp_rate;
}

uint16_t ruvi_limits_max_igmp_rate(const ruvi_limits* limits)
{
    return limits->max_igmp_rate;
}

uint32_t ruvi_limits_get_memory_available_kb(const ruvi_limits* limits)
{
    return limits->memory_available_kb;
}

const char* ruvi_component_type_to_string(ruvi_component_type_t type)
{
    return type < RUVI_NUM_COMPONENTS ? kComponentNames[type].upper : "UNKNOWN";
}

const char* ruvi_component_type_to_lower_string(ruvi_component_type_t type)
{
    return type < RUVI_NUM_COMPONENTS ? kComponentNames[type].lower : "???";
}

ruvi_component_type_t ruvi_component_type_from_string(const char* text)
{
    if (text == nullptr)
        return RUVI_COMPONENT_TYPE_UNKNOWN;
    ruvi_component_type_t type = 0;
    // The bound is tested first so the table is never read past its end. Without a match the loop
    // stops at 8, which is RUVI_COMPONENT_TYPE_UNKNOWN, so the two constants must stay equal.
    while (type < RUVI_NUM_COMPONENTS && strcasecmp(text, kComponentNames[type].upper) != 0)
        ++type;
    return type;
}

const char* ruvi_daemon_status_to_string(uint32_t status)
{
    return name_at(kDaemonStatusNames, status, "UNKNOWN");
}

const char* ruvi_voduzo_state_to_string(uint32_t state)
{
    return name_at(kVoduzoStateNames, state, "?");
}

const char* ruvi_redundancy_mode_to_string(uint32_t mode)
{
    return name_at(kRedundancyModeNames, mode, "?");
}

ruvi_redundancy_mode_t ruvi_redundancy_mode_from_string(const char* text)
{
    if (text == nullptr)
        return RUVI_REDUNDANCY_MODE_UNKNOWN;
    ruvi_redundancy_mode_t mode = 0;
    // The unknown code doubles as the table length: "slave" stops at 2, an unmatched text at 3. A
    // new mode must be numbered below it and have a name in the table.
    while (mode < RUVI_REDUNDANCY_MODE_UNKNOWN && strcasecmp(text, kRedundancyModeNames[mode]) != 0)
        ++mode;
    return mode;
}
