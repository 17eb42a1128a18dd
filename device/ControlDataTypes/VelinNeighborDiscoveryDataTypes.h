/*
 * Declares the value records for neighbour discovery, which nest from small to large:
 * VelinNeighborsChangedEventData holds one local port and a list of remote ports, a local port
 * holds a port identifier, and a remote port holds two port identifiers and a chassis identifier.
 * The protocol counters stand apart from that tree. None of the records has setters, so their
 * content comes from a constructor, an assignment or Unmarshal. Marshal and Unmarshal take the
 * cursor by address, and Unmarshal takes left by reference, so a nested record can move the
 * position on for the field after it.
 */
#ifndef DEVICE_VELINNEIGHBORDISCOVERYDATATYPES_H
#define DEVICE_VELINNEIGHBORDISCOVERYDATATYPES_H

#include <cstdint>

#include "IOcaMarshal.h"
#include "OcaEnumerations.h"
#include "OcaList.h"
#include "OcaString.h"
#include "OcaValueTemplates.h"

// What the neighbour discovery agent reports of LLDP: the protocol set, chassis
// and port identifiers, the device's own ports, the neighbours seen on them and
// the protocol counters. Built by the device and sent; they read back as well.

// A set of protocols; only LLDP (bit 0x01) exists.
enum VelinNeighborDiscoveryProtocolType : uint8_t
{
    // The empty set, which is also what a default-constructed remote port reports.
    VELINNEIGHBORDISCOVERYPROTOCOLTYPE_NONE = 0,
    VELINNEIGHBORDISCOVERYPROTOCOLTYPE_LLDP = 0x01,
};

// These numbers are not the chassis subtypes of the LLDP standard: an interface name is 6 there
// and 5 here. A raw subtype octet from a frame therefore needs mapping, not a cast.
enum VelinNeighborDiscoveryChassisIdSubType : uint8_t
{
    VELINNEIGHBORDISCOVERYCHASSISIDSUBTYPE_UNKNOWN = 0,
    VELINNEIGHBORDISCOVERYCHASSISIDSUBTYPE_IFALIAS = 1,
    VELINNEIGHBORDISCOVERYCHASSISIDSUBTYPE_PORT = 2,
    VELINNEIGHBORDISCOVERYCHASSISIDSUBTYPE_LLADDR = 3,
    VELINNEIGHBORDISCOVERYCHASSISIDSUBTYPE_ADDR = 4,
    VELINNEIGHBORDISCOVERYCHASSISIDSUBTYPE_IFNAME = 5,
    // Values 1 to 5 mean the same in the port enumeration below, but 6 and 7 do not: 6 is LOCAL
    // here and AGENTCID there. Never convert between the two by number.
    VELINNEIGHBORDISCOVERYCHASSISIDSUBTYPE_LOCAL = 6,
    VELINNEIGHBORDISCOVERYCHASSISIDSUBTYPE_CHASSIS = 7,
};

// Unlike the chassis values, these follow the LLDP standard's port subtypes, for example 5 for an
// interface name and 7 for a locally assigned one.
enum VelinNeighborDiscoveryPortIdSubType : uint8_t
{
    VELINNEIGHBORDISCOVERYPORTIDSUBTYPE_UNKNOWN = 0,
    VELINNEIGHBORDISCOVERYPORTIDSUBTYPE_IFALIAS = 1,
    VELINNEIGHBORDISCOVERYPORTIDSUBTYPE_PORT = 2,
    VELINNEIGHBORDISCOVERYPORTIDSUBTYPE_LLADDR = 3,
    VELINNEIGHBORDISCOVERYPORTIDSUBTYPE_ADDR = 4,
    VELINNEIGHBORDISCOVERYPORTIDSUBTYPE_IFNAME = 5,
    VELINNEIGHBORDISCOVERYPORTIDSUBTYPE_AGENTCID = 6,
    VELINNEIGHBORDISCOVERYPORTIDSUBTYPE_LOCAL = 7,
};

// Only declared here, so that the traits below can take their addresses; each table has a single
// definition shared by the files that include this header.
extern const OcaEnumNames kVelinNeighborDiscoveryProtocolTypeNames;
extern const OcaEnumNames kVelinNeighborDiscoveryChassisIdSubTypeNames;
extern const OcaEnumNames kVelinNeighborDiscoveryPortIdSubTypeNames;

// The limits 0 and 1 match the empty set and LLDP. If a second protocol took bit 0x02, both
// together would be 0x03, so the upper limit would have to be 3.
OCA_ENUM_TRAITS(VelinNeighborDiscoveryProtocolType, uint8_t, 0, 1, &kVelinNeighborDiscoveryProtocolTypeNames);
// The limits repeat the lowest and highest enumerator by hand, so a value added to the enumeration
// must be followed here and in the names table.
OCA_ENUM_TRAITS(VelinNeighborDiscoveryChassisIdSubType, uint8_t, 0, 7, &kVelinNeighborDiscoveryChassisIdSubTypeNames);
OCA_ENUM_TRAITS(VelinNeighborDiscoveryPortIdSubType, uint8_t, 0, 7, &kVelinNeighborDiscoveryPortIdSubTypeNames);

// Reading the identifier and port records stops at the first field that
// fails; each field keeps what its own read left.

class VelinNeighborDiscoveryChassisId : public IOcaMarshal
{
public:
    VelinNeighborDiscoveryChassisId() = default;
    VelinNeighborDiscoveryChassisId(VelinNeighborDiscoveryChassisIdSubType subType, const OcaString& id);
    // Declaring the copy operations suppresses the implicit move operations, so std::move on one
    // of these records still copies its strings.
    VelinNeighborDiscoveryChassisId(const VelinNeighborDiscoveryChassisId&) = default;
    VelinNeighborDiscoveryChassisId& operator=(const VelinNeighborDiscoveryChassisId&) = default;

    VelinNeighborDiscoveryChassisIdSubType GetSubType() const { return m_subType; }
    // Refers to the member itself: it is valid only while this object lives, and assignment or
    // Unmarshal changes the text behind it. Copy it to keep it.
    const OcaString& GetId() const { return m_id; }

    bool operator==(const VelinNeighborDiscoveryChassisId& other) const;

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    // After false the object can hold a mix of new and earlier values, so check the result before
    // using the getters. Reading into a fresh object keeps earlier values out of that mix.
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;
    virtual OcaString ToString() const;

private:
    VelinNeighborDiscoveryChassisIdSubType m_subType = VELINNEIGHBORDISCOVERYCHASSISIDSUBTYPE_UNKNOWN;
    OcaString m_id;
};

// Has the same shape as the chassis identifier but is a separate type, because the subtype numbers
// differ in meaning; the compiler thus rejects one passed for the other.
class VelinNeighborDiscoveryPortId : public IOcaMarshal
{
public:
    VelinNeighborDiscoveryPortId() = default;
    VelinNeighborDiscoveryPortId(VelinNeighborDiscoveryPortIdSubType subType, const OcaString& id);
    VelinNeighborDiscoveryPortId(const VelinNeighborDiscoveryPortId&) = default;
    VelinNeighborDiscoveryPortId& operator=(const VelinNeighborDiscoveryPortId&) = default;

    VelinNeighborDiscoveryPortIdSubType GetSubType() const { return m_subType; }
    const OcaString& GetId() const { return m_id; }

    bool operator==(const VelinNeighborDiscoveryPortId& other) const;

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;
    virtual OcaString ToString() const;

private:
    VelinNeighborDiscoveryPortIdSubType m_subType = VELINNEIGHBORDISCOVERYPORTIDSUBTYPE_UNKNOWN;
    OcaString m_id;
};

// One of the device's own ports.
class VelinNeighborDiscoveryLocalPort : public IOcaMarshal
{
public:
    VelinNeighborDiscoveryLocalPort() = default;
    VelinNeighborDiscoveryLocalPort(const VelinNeighborDiscoveryPortId& portId, uint8_t portIndex,
                                    const OcaString& portDescription);
    VelinNeighborDiscoveryLocalPort(const VelinNeighborDiscoveryLocalPort&) = default;
    VelinNeighborDiscoveryLocalPort& operator=(const VelinNeighborDiscoveryLocalPort&) = default;

    const VelinNeighborDiscoveryPortId& GetPortId() const { return m_portId; }
    // Eight bits wide, so indexes run from 0 to 255; a wider value converted to it wraps, with 256
    // becoming 0.
    uint8_t GetPortIndex() const { return m_portIndex; }
    const OcaString& GetPortDescription() const { return m_portDescription; }

    bool operator==(const VelinNeighborDiscoveryLocalPort& other) const;

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;
    virtual OcaString ToString() const;

private:
    VelinNeighborDiscoveryPortId m_portId;
    uint8_t m_portIndex = 0;
    OcaString m_portDescription;
};

// One neighbour seen on a local port.
class VelinNeighborDiscoveryRemotePort : public IOcaMarshal
{
public:
    VelinNeighborDiscoveryRemotePort() = default;
    // The local and remote port identifiers share a type, as do the three closing strings, so
    // swapped arguments compile without an error. Keep to the order given here.
    VelinNeighborDiscoveryRemotePort(uint64_t secondsKnown, VelinNeighborDiscoveryProtocolType protocol,
                                     const VelinNeighborDiscoveryPortId& localPortId,
                                     const VelinNeighborDiscoveryChassisId& remoteChassisId,
                                     const VelinNeighborDiscoveryPortId& remotePortId,
                                     const OcaString& remoteSystemName, const OcaString& remoteSystemDescription,
                                     const OcaString& remoteSystemManagementIp);
    VelinNeighborDiscoveryRemotePort(const VelinNeighborDiscoveryRemotePort&) = default;
    VelinNeighborDiscoveryRemotePort& operator=(const VelinNeighborDiscoveryRemotePort&) = default;

    uint64_t GetSecondsKnown() const { return m_secondsKnown; }
    VelinNeighborDiscoveryProtocolType GetProtocol() const { return m_protocol; }
    const VelinNeighborDiscoveryPortId& GetLocalPortId() const { return m_localPortId; }
    const VelinNeighborDiscoveryChassisId& GetRemoteChassisId() const { return m_remoteChassisId; }
    const VelinNeighborDiscoveryPortId& GetRemotePortId() const { return m_remotePortId; }
    const OcaString& GetRemoteSystemName() const { return m_remoteSystemName; }
    const OcaString& GetRemoteSystemDescription() const { return m_remoteSystemDescription; }
    const OcaString& GetRemoteSystemManagementIp() const { return m_remoteSystemManagementIp; }

    bool operator==(const VelinNeighborDiscoveryRemotePort& other) const;

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;
    virtual OcaString ToString() const;

private:
    uint64_t m_secondsKnown = 0;
    VelinNeighborDiscoveryProtocolType m_protocol = VELINNEIGHBORDISCOVERYPROTOCOLTYPE_NONE;
    // The device's own end of the link. It has the type of VelinNeighborDiscoveryLocalPort's
    // identifier, so the two can be compared directly to find the port a neighbour belongs to.
    VelinNeighborDiscoveryPortId m_localPortId;
    VelinNeighborDiscoveryChassisId m_remoteChassisId;
    VelinNeighborDiscoveryPortId m_remotePortId;
    OcaString m_remoteSystemName;
    OcaString m_remoteSystemDescription;
    OcaString m_remoteSystemManagementIp;
};

// LLDP counters. A failed read leaves all seven 0.
class VelinNeighborDiscoveryProtocolStatistics : public IOcaMarshal
{
public:
    VelinNeighborDiscoveryProtocolStatistics() = default;
    // Seven arguments of one type: only their order tells them apart, and the compiler cannot
    // notice a swap.
    VelinNeighborDiscoveryProtocolStatistics(uint32_t transmitted, uint32_t received, uint32_t discarded,
                                             uint32_t unrecognized, uint32_t agedOut, uint32_t inserted,
                                             uint32_t deleted);
    VelinNeighborDiscoveryProtocolStatistics(const VelinNeighborDiscoveryProtocolStatistics&) = default;
    VelinNeighborDiscoveryProtocolStatistics& operator=(const VelinNeighborDiscoveryProtocolStatistics&) = default;

    // When comparing two readings, subtract them as uint32_t: if a counter wrapped from 4294967290
    // to 5 in between, the difference still comes out as 11.
    uint32_t GetTransmitted() const { return m_transmitted; }
    uint32_t GetReceived() const { return m_received; }
    uint32_t GetDiscarded() const { return m_discarded; }
    uint32_t GetUnrecognized() const { return m_unrecognized; }
    uint32_t GetAgedOut() const { return m_agedOut; }
    uint32_t GetInserted() const { return m_inserted; }
    uint32_t GetDeleted() const { return m_deleted; }

    // This class declares no operator==, unlike the other records here, so two sets of counters
    // are compared through the getters.
    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    // The zeros left by a failed read look just like counters that have not moved yet; only the
    // return value tells the two apart.
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;
    virtual OcaString ToString() const;

private:
    uint32_t m_transmitted = 0;
    uint32_t m_received = 0;
    uint32_t m_discarded = 0;
    uint32_t m_unrecognized = 0;
    uint32_t m_agedOut = 0;
    uint32_t m_inserted = 0;
    uint32_t m_deleted = 0;
};

// The value of the agent's neighbours property: one local port and the
// neighbours seen on it. A failed read leaves a default port and no neighbours.
class VelinNeighborsChangedEventData : public IOcaMarshal
{
public:
    VelinNeighborsChangedEventData() = default;
    VelinNeighborsChangedEventData(const VelinNeighborDiscoveryLocalPort& localPort,
                                   const OcaList<VelinNeighborDiscoveryRemotePort>& remotePorts);
    VelinNeighborsChangedEventData(const VelinNeighborsChangedEventData&) = default;
    VelinNeighborsChangedEventData& operator=(const VelinNeighborsChangedEventData&) = default;

    const VelinNeighborDiscoveryLocalPort& GetLocalPort() const { return m_localPort; }
    const OcaList<VelinNeighborDiscoveryRemotePort>& GetRemotePorts() const { return m_remotePorts; }

    bool operator==(const VelinNeighborsChangedEventData& other) const;

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    // An empty neighbour list is also a valid value for a port with nothing attached, so a failed
    // read must be recognised by the false result and not by the empty list.
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;
    virtual OcaString ToString() const;

private:
    VelinNeighborDiscoveryLocalPort m_localPort;
    // Each element carries a local port identifier of its own; the type does not force it to match
    // m_localPort, so whoever builds the value must keep them in agreement.
    OcaList<VelinNeighborDiscoveryRemotePort> m_remotePorts;
};

#endif
