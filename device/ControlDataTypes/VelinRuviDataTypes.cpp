/*
 * Holds the display names of two routing enumerations and the method bodies of three value
 * records. Each record passes its fields in one fixed order to shared helpers that write, read and
 * measure them, so a new field has to go into the same place in Marshal, Unmarshal and GetSize,
 * and into operator== and ToString too. The records differ in how they treat a failed read: the
 * traffic counters are reset, while the two address records keep what was read.
 */
#include "VelinRuviDataTypes.h"

#include <iterator>

namespace {

// Position is the enumerator's value: index 2, "SlaveSingleNode", belongs to
// VELINRUVIDEVICETYPE_SLAVE_SINGLE_NODE. Reordering the texts would mislabel values.
const char* const kDeviceTypeTexts[] = {"Enterprise", "Slave", "SlaveSingleNode"};
// Ten texts for the states 0 to 9, again found by position: 5 gives "PreMaster" and 9 gives
// "Slave".
const char* const kPortStateTexts[] = {"Startup", "Initializing", "Faulty",  "Disabled",     "Listening",
                                       "PreMaster", "Master",     "Passive", "Uncalibrated", "Slave"};

}  // namespace

// std::size keeps the count in step with the table, but the upper limit in the header's
// OCA_ENUM_TRAITS is a separate number to update by hand.
const OcaEnumNames kVelinRuviDeviceTypeNames{0, static_cast<uint32_t>(std::size(kDeviceTypeTexts)), kDeviceTypeTexts,
                                             false};
const OcaEnumNames kVelinRuviPortStateNames{0, static_cast<uint32_t>(std::size(kPortStateTexts)), kPortStateTexts,
                                            false};

// ---- VelinRuviTraffic

VelinRuviTraffic::VelinRuviTraffic(uint32_t rxTraffic, uint32_t rxErrors, uint32_t txTraffic, uint32_t txErrors)
    : m_rxTraffic(rxTraffic), m_rxErrors(rxErrors), m_txTraffic(txTraffic), m_txErrors(txErrors)
{
}

bool VelinRuviTraffic::operator==(const VelinRuviTraffic& other) const
{
    return m_rxTraffic == other.m_rxTraffic && m_rxErrors == other.m_rxErrors && m_txTraffic == other.m_txTraffic &&
           m_txErrors == other.m_txErrors;
}

void VelinRuviTraffic::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    MarshalFields(cursor, writer, m_rxTraffic, m_rxErrors, m_txTraffic, m_txErrors);
}

bool VelinRuviTraffic::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    // The fields are read straight into the members, so if the third counter fails the first two
    // are already overwritten; the assignment from a default object clears them. Neither left nor
    // cursor is put back here.
    if (!UnmarshalFields(left, cursor, reader, m_rxTraffic, m_rxErrors, m_txTraffic, m_txErrors)) {
        *this = VelinRuviTraffic();
        return false;
    }
    return true;
}

uint32_t VelinRuviTraffic::GetSize(const IOcaWriter& writer) const
{
    return GetSizeFields(writer, m_rxTraffic, m_rxErrors, m_txTraffic, m_txErrors);
}

OcaString VelinRuviTraffic::ToString() const
{
    return ComposeText("rxTraffic: ", ValueToString(m_rxTraffic), ", rxErrors: ", ValueToString(m_rxErrors),
                       ", txTraffic: ", ValueToString(m_txTraffic), ", txErrors: ", ValueToString(m_txErrors));
}

// ---- VelinDnsSubdomain

VelinDnsSubdomain::VelinDnsSubdomain(const OcaString& ipAddress, const OcaString& subdomain)
    : m_ipAddress(ipAddress), m_subdomain(subdomain)
{
}

bool VelinDnsSubdomain::operator==(const VelinDnsSubdomain& other) const
{
    return m_ipAddress == other.m_ipAddress && m_subdomain == other.m_subdomain;
}

void VelinDnsSubdomain::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    MarshalFields(cursor, writer, m_ipAddress, m_subdomain);
}

bool VelinDnsSubdomain::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    // Nothing is reset here: if the subdomain fails, m_ipAddress already holds the newly read
    // address, so callers must heed the false result.
    return UnmarshalFields(left, cursor, reader, m_ipAddress, m_subdomain);
}

uint32_t VelinDnsSubdomain::GetSize(const IOcaWriter& writer) const
{
    return GetSizeFields(writer, m_ipAddress, m_subdomain);
}

OcaString VelinDnsSubdomain::ToString() const
{
    // Braces mark where each string begins and ends, so an empty subdomain shows as "subdomain:
    // {}".
    return ComposeText("IpAddress: {", m_ipAddress, "}, subdomain: {", m_subdomain, "}");
}

// ---- VelinRedundantUnicastDevice

VelinRedundantUnicastDevice::VelinRedundantUnicastDevice(const OcaString& virtualAddress,
                                                         const OcaString& deviceIpAddress1,
                                                         const OcaString& deviceIpAddress2)
    : m_virtualAddress(virtualAddress), m_deviceIpAddress1(deviceIpAddress1), m_deviceIpAddress2(deviceIpAddress2)
{
}

bool VelinRedundantUnicastDevice::operator==(const VelinRedundantUnicastDevice& other) const
{
    // The two device addresses are compared by position, so a peer with the same pair in swapped
    // order counts as different.
    return m_virtualAddress == other.m_virtualAddress && m_deviceIpAddress1 == other.m_deviceIpAddress1 &&
           m_deviceIpAddress2 == other.m_deviceIpAddress2;
}

void VelinRedundantUnicastDevice::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    MarshalFields(cursor, writer, m_virtualAddress, m_deviceIpAddress1, m_deviceIpAddress2);
}

bool VelinRedundantUnicastDevice::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    return UnmarshalFields(left, cursor, reader, m_virtualAddress, m_deviceIpAddress1, m_deviceIpAddress2);
}

uint32_t VelinRedundantUnicastDevice::GetSize(const IOcaWriter& writer) const
{
    return GetSizeFields(writer, m_virtualAddress, m_deviceIpAddress1, m_deviceIpAddress2);
}

OcaString VelinRedundantUnicastDevice::ToString() const
{
    return ComposeText("VirtualAddress: ", m_virtualAddress, ", deviceIpAddress1: ", m_deviceIpAddress1,
                       ", deviceIpAddress2: ", m_deviceIpAddress2);
}
