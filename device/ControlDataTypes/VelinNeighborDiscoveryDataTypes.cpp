/*
 * Carries neighbor discovery results between the device and a controller: who is heard on a local
 * port, and the protocol's counters. Chassis and port IDs are the building blocks; local and
 * remote ports contain them, and the changed event joins one local port with the list of its
 * remote ports. Each type passes its fields in one fixed order to the shared field helpers for
 * writing, reading and sizing. A field added to one of these three calls must go into the other
 * two at the same place, or the encoded data no longer matches.
 */
#include "VelinNeighborDiscoveryDataTypes.h"

#include <iterator>

namespace {

const char* const kProtocolTexts[] = {"Lldp"};
const char* const kChassisIdSubTypeTexts[] = {"Unknown", "IfAlias", "Port", "LLAddr",
                                              "Addr",    "IfName",  "Local", "Chassis"};
// Agrees with the chassis texts in the first six places only. The seventh is AgentCID here but
// Local there, and the eighth is Local here but Chassis there, so the tables can't be merged.
const char* const kPortIdSubTypeTexts[] = {"Unknown", "IfAlias", "Port",     "LLAddr",
                                           "Addr",    "IfName",  "AgentCID", "Local"};

}  // namespace

// The count is taken from the array, so a text added there is included without a change here.
const OcaEnumNames kVelinNeighborDiscoveryProtocolTypeNames{0, static_cast<uint32_t>(std::size(kProtocolTexts)),
                                                            kProtocolTexts, true};
const OcaEnumNames kVelinNeighborDiscoveryChassisIdSubTypeNames{
    0, static_cast<uint32_t>(std::size(kChassisIdSubTypeTexts)), kChassisIdSubTypeTexts, false};
const OcaEnumNames kVelinNeighborDiscoveryPortIdSubTypeNames{0, static_cast<uint32_t>(std::size(kPortIdSubTypeTexts)),
                                                             kPortIdSubTypeTexts, false};

// ---- VelinNeighborDiscoveryChassisId

VelinNeighborDiscoveryChassisId::VelinNeighborDiscoveryChassisId(VelinNeighborDiscoveryChassisIdSubType subType,
                                                                 const OcaString& id)
    : m_subType(subType), m_id(id)
{
}

// The same id text under another subtype is a different chassis: "1" as Local does not equal "1"
// as IfName.
bool VelinNeighborDiscoveryChassisId::operator==(const VelinNeighborDiscoveryChassisId& other) const
{
    return m_subType == other.m_subType && m_id == other.m_id;
}

void VelinNeighborDiscoveryChassisId::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    MarshalFields(cursor, writer, m_subType, m_id);
}

// Unlike the statistics and the event data, this does not reset the object on failure, so the
// fields must not be relied on after false.
bool VelinNeighborDiscoveryChassisId::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    return UnmarshalFields(left, cursor, reader, m_subType, m_id);
}

uint32_t VelinNeighborDiscoveryChassisId::GetSize(const IOcaWriter& writer) const
{
    return GetSizeFields(writer, m_subType, m_id);
}

OcaString VelinNeighborDiscoveryChassisId::ToString() const
{
    return ComposeText("SubType: ", ValueToString(m_subType), ", id: ", m_id);
}

// ---- VelinNeighborDiscoveryPortId

VelinNeighborDiscoveryPortId::VelinNeighborDiscoveryPortId(VelinNeighborDiscoveryPortIdSubType subType,
                                                           const OcaString& id)
    : m_subType(subType), m_id(id)
{
}

// Both parts must match here as well; the local and remote port comparisons build on this.
bool VelinNeighborDiscoveryPortId::operator==(const VelinNeighborDiscoveryPortId& other) const
{
    return m_subType == other.m_subType && m_id == other.m_id;
}

void VelinNeighborDiscoveryPortId::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    MarshalFields(cursor, writer, m_subType, m_id);
}

// Leaves the fields as the helper left them when it fails; a containing event resets itself as a
// whole.
bool VelinNeighborDiscoveryPortId::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    return UnmarshalFields(left, cursor, reader, m_subType, m_id);
}

uint32_t VelinNeighborDiscoveryPortId::GetSize(const IOcaWriter& writer) const
{
    return GetSizeFields(writer, m_subType, m_id);
}

OcaString VelinNeighborDiscoveryPortId::ToString() const
{
    return ComposeText("subType: ", ValueToString(m_subType), ", id: ", m_id);
}

// ---- VelinNeighborDiscoveryLocalPort

VelinNeighborDiscoveryLocalPort::VelinNeighborDiscoveryLocalPort(const VelinNeighborDiscoveryPortId& portId,
                                                                 uint8_t portIndex, const OcaString& portDescription)
    : m_portId(portId), m_portIndex(portIndex), m_portDescription(portDescription)
{
}

// A changed description alone makes two local ports unequal, even with the same ID and index.
bool VelinNeighborDiscoveryLocalPort::operator==(const VelinNeighborDiscoveryLocalPort& other) const
{
    return m_portId == other.m_portId && m_portIndex == other.m_portIndex &&
           m_portDescription == other.m_portDescription;
}

// The port ID goes first as a nested value, followed by the index and the description.
void VelinNeighborDiscoveryLocalPort::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    MarshalFields(cursor, writer, m_portId, m_portIndex, m_portDescription);
}

bool VelinNeighborDiscoveryLocalPort::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    return UnmarshalFields(left, cursor, reader, m_portId, m_portIndex, m_portDescription);
}

uint32_t VelinNeighborDiscoveryLocalPort::GetSize(const IOcaWriter& writer) const
{
    return GetSizeFields(writer, m_portId, m_portIndex, m_portDescription);
}

// Braces set the nested port ID apart, because its own text contains commas too.
OcaString VelinNeighborDiscoveryLocalPort::ToString() const
{
    return ComposeText("portid: {", m_portId.ToString(), "}, portindex: ", ValueToString(m_portIndex),
                       ", portdescription: ", m_portDescription);
}

// ---- VelinNeighborDiscoveryRemotePort

VelinNeighborDiscoveryRemotePort::VelinNeighborDiscoveryRemotePort(
    uint64_t secondsKnown, VelinNeighborDiscoveryProtocolType protocol, const VelinNeighborDiscoveryPortId& localPortId,
    const VelinNeighborDiscoveryChassisId& remoteChassisId, const VelinNeighborDiscoveryPortId& remotePortId,
    const OcaString& remoteSystemName, const OcaString& remoteSystemDescription,
    const OcaString& remoteSystemManagementIp)
    : m_secondsKnown(secondsKnown),
      m_protocol(protocol),
      m_localPortId(localPortId),
      m_remoteChassisId(remoteChassisId),
      m_remotePortId(remotePortId),
      m_remoteSystemName(remoteSystemName),
      m_remoteSystemDescription(remoteSystemDescription),
      m_remoteSystemManagementIp(remoteSystemManagementIp)
{
}

// The seconds known count as well, so the same neighbor reported at 10 and at 11 seconds compares
// unequal. Code that wants to know whether it is the same neighbor must compare the IDs instead.
bool VelinNeighborDiscoveryRemotePort::operator==(const VelinNeighborDiscoveryRemotePort& other) const
{
    return m_secondsKnown == other.m_secondsKnown && m_protocol == other.m_protocol &&
           m_localPortId == other.m_localPortId && m_remoteChassisId == other.m_remoteChassisId &&
           m_remotePortId == other.m_remotePortId && m_remoteSystemName == other.m_remoteSystemName &&
           m_remoteSystemDescription == other.m_remoteSystemDescription &&
           m_remoteSystemManagementIp == other.m_remoteSystemManagementIp;
}

// The local port ID precedes both remote IDs. It has the same type as the remote port ID, so
// swapping the two would still compile but exchange their meaning for the receiver.
void VelinNeighborDiscoveryRemotePort::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    MarshalFields(cursor, writer, m_secondsKnown, m_protocol, m_localPortId, m_remoteChassisId, m_remotePortId,
                  m_remoteSystemName, m_remoteSystemDescription, m_remoteSystemManagementIp);
}

// No reset on failure here either; the order must be that of Marshal.
bool VelinNeighborDiscoveryRemotePort::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    return UnmarshalFields(left, cursor, reader, m_secondsKnown, m_protocol, m_localPortId, m_remoteChassisId,
                           m_remotePortId, m_remoteSystemName, m_remoteSystemDescription, m_remoteSystemManagementIp);
}

uint32_t VelinNeighborDiscoveryRemotePort::GetSize(const IOcaWriter& writer) const
{
    return GetSizeFields(writer, m_secondsKnown, m_protocol, m_localPortId, m_remoteChassisId, m_remotePortId,
                         m_remoteSystemName, m_remoteSystemDescription, m_remoteSystemManagementIp);
}

OcaString VelinNeighborDiscoveryRemotePort::ToString() const
{
    return ComposeText("secondsknown: ", ValueToString(m_secondsKnown), ", protocol: ", ValueToString(m_protocol),
                       ", localPortId: {", m_localPortId.ToString(), "}, remoteChassisID: {",
                       m_remoteChassisId.ToString(), "}, remotePort: {", m_remotePortId.ToString(),
                       "}, remoteSystemName: ", m_remoteSystemName,
                       ", remoteSystemDescription: ", m_remoteSystemDescription,
                       ", remoteSystemManagementIP: ", m_remoteSystemManagementIp);
}

// ---- VelinNeighborDiscoveryProtocolStatistics

VelinNeighborDiscoveryProtocolStatistics::VelinNeighborDiscoveryProtocolStatistics(
    uint32_t transmitted, uint32_t received, uint32_t discarded, uint32_t unrecognized, uint32_t agedOut,
    uint32_t inserted, uint32_t deleted)
    : m_transmitted(transmitted),
      m_received(received),
      m_discarded(discarded),
      m_unrecognized(unrecognized),
      m_agedOut(agedOut),
      m_inserted(inserted),
      m_deleted(deleted)
{
}

void VelinNeighborDiscoveryProtocolStatistics::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    MarshalFields(cursor, writer, m_transmitted, m_received, m_discarded, m_unrecognized, m_agedOut, m_inserted,
                  m_deleted);
}

// Input that ends early could leave new counters beside old ones. Assigning a default object
// replaces them all, so a caller never sees a mixed set after false.
bool VelinNeighborDiscoveryProtocolStatistics::Unmarshal(uint32_t& left, const uint8_t** cursor,
                                                         const IOcaReader& reader)
{
    if (!UnmarshalFields(left, cursor, reader, m_transmitted, m_received, m_discarded, m_unrecognized, m_agedOut,
                         m_inserted, m_deleted)) {
        *this = VelinNeighborDiscoveryProtocolStatistics();
        return false;
    }
    return true;
}

uint32_t VelinNeighborDiscoveryProtocolStatistics::GetSize(const IOcaWriter& writer) const
{
    return GetSizeFields(writer, m_transmitted, m_received, m_discarded, m_unrecognized, m_agedOut, m_inserted,
                         m_deleted);
}

// The labels follow the encoding order, which helps when comparing a log line with the encoded
// data.
OcaString VelinNeighborDiscoveryProtocolStatistics::ToString() const
{
    return ComposeText("transmitted: ", ValueToString(m_transmitted), ", received: ", ValueToString(m_received),
                       ", discarded: ", ValueToString(m_discarded), ", unrecognized: ", ValueToString(m_unrecognized),
                       ", agedout: ", ValueToString(m_agedOut), ", inserted: ", ValueToString(m_inserted),
                       ", deleted: ", ValueToString(m_deleted));
}

// ---- VelinNeighborsChangedEventData

VelinNeighborsChangedEventData::VelinNeighborsChangedEventData(
    const VelinNeighborDiscoveryLocalPort& localPort, const OcaList<VelinNeighborDiscoveryRemotePort>& remotePorts)
    : m_localPort(localPort), m_remotePorts(remotePorts)
{
}

// Because the remote ports are compared with their seconds known, two events for an unchanged
// neighborhood can still differ.
bool VelinNeighborsChangedEventData::operator==(const VelinNeighborsChangedEventData& other) const
{
    return m_localPort == other.m_localPort && m_remotePorts == other.m_remotePorts;
}

void VelinNeighborsChangedEventData::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    MarshalFields(cursor, writer, m_localPort, m_remotePorts);
}

// On failure both members return to their defaults, so no local port is left with only part of its
// neighbors.
bool VelinNeighborsChangedEventData::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    if (!UnmarshalFields(left, cursor, reader, m_localPort, m_remotePorts)) {
        *this = VelinNeighborsChangedEventData();
        return false;
    }
    return true;
}

// The size depends on the number of remote ports and the length of their texts, so it must be
// asked for again after a change.
uint32_t VelinNeighborsChangedEventData::GetSize(const IOcaWriter& writer) const
{
    return GetSizeFields(writer, m_localPort, m_remotePorts);
}

// Prints only how many remote ports there are, not their contents, which keeps the text short for
// long lists. Two different lists of three ports therefore give the same text if the local port is
// the same.
OcaString VelinNeighborsChangedEventData::ToString() const
{
    return ComposeText("localPort: { ", m_localPort.ToString(), "} ,remotePortListSize: {",
                       ValueToString(m_remotePorts.GetCount()), "}");
}
