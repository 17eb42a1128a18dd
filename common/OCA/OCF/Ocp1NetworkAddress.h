#ifndef OCA_OCP1NETWORKADDRESS_H
#define OCA_OCP1NETWORKADDRESS_H

#include <cstdint>
#include <memory>

#include "OcaBlobFixedLen.h"
#include "OcaDescriptors.h"
#include "OcaEnumerations.h"
#include "OcaString.h"

// What OCP.1 puts into the opaque address, node-ID and system-interface blobs
// of the generic types. Each class keeps its blob rebuilt from its fields on
// every construction and change, so the generic Marshal, GetSize, equality and
// text form always see the OCP.1 encoding. The blob content is big-endian
// whatever writer carries the surrounding message.

// How a host interface got its IP settings; passed through from the host
// unchanged (the Linux host reports DHCP and static).
enum Ocp1IPParametersType : uint8_t
{
    OCP1IPPARAMETERSTYPE_UNKNOWN = 0,
    OCP1IPPARAMETERSTYPE_LINK_LOCAL = 1,
    OCP1IPPARAMETERSTYPE_DHCP = 2,
    OCP1IPPARAMETERSTYPE_STATIC = 3,
};

OCA_ENUM_TRAITS(Ocp1IPParametersType, uint8_t, 0, 3, nullptr);

// Blob: host (OcaString), port (uint16). Bytes after the port are ignored.
class Ocp1NetworkAddress : public OcaNetworkAddress
{
public:
    Ocp1NetworkAddress();
    Ocp1NetworkAddress(const OcaString& host, uint16_t port);
    Ocp1NetworkAddress(const Ocp1NetworkAddress&) = default;
    Ocp1NetworkAddress& operator=(const Ocp1NetworkAddress&) = default;
    ~Ocp1NetworkAddress() override = default;

    const OcaString& GetDestHostOrIPAddress() const { return m_host; }
    uint16_t GetPort() const { return m_port; }

    void UpdateBlob();

    static bool GetValuesFromBase(const OcaNetworkAddress& address, OcaString& host, uint16_t& port);
    // None, with a warning, when the blob is not an OCP.1 address.
    static std::unique_ptr<Ocp1NetworkAddress> CreateFromBase(const OcaNetworkAddress& address);

    // The generic blob, then its OCP.1 values; false (fields emptied) when either fails.
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;

private:
    OcaString m_host;
    uint16_t m_port = 0;
};

// Blob: the node ID (OcaString) and nothing else.
class Ocp1NetworkNodeID : public OcaNetworkNodeID
{
public:
    Ocp1NetworkNodeID();
    explicit Ocp1NetworkNodeID(const OcaString& nodeID);
    Ocp1NetworkNodeID(const Ocp1NetworkNodeID&) = default;
    Ocp1NetworkNodeID& operator=(const Ocp1NetworkNodeID&) = default;
    ~Ocp1NetworkNodeID() override = default;

    const OcaString& GetNodeID() const { return m_nodeID; }

    void UpdateBlob();

    static bool GetValuesFromBase(const OcaNetworkNodeID& nodeID, OcaString& value);
    static std::unique_ptr<Ocp1NetworkNodeID> CreateFromBase(const OcaNetworkNodeID& nodeID);

    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;

private:
    OcaString m_nodeID;
};

// One host interface with its IP settings. The address blob holds the IP text
// alone; the handle blob holds index, mask length, gateway, DNS server, DNS
// domain, link up, speed, IP-parameters type and the 6-byte MAC address.
class Ocp1NetworkSystemInterfaceID : public OcaNetworkSystemInterfaceID
{
public:
    Ocp1NetworkSystemInterfaceID();
    explicit Ocp1NetworkSystemInterfaceID(uint32_t interfaceIndex);
    Ocp1NetworkSystemInterfaceID(uint32_t interfaceIndex, const OcaString& ipAddress, uint8_t subnetMaskLength,
                                 const OcaString& defaultGateway, const OcaString& dnsServer,
                                 const OcaString& dnsDomainName, bool linkUp, uint64_t adapterSpeed,
                                 Ocp1IPParametersType ipParametersType, const OcaBlobFixedLen<6>& macAddress);
    Ocp1NetworkSystemInterfaceID(const Ocp1NetworkSystemInterfaceID&) = default;
    Ocp1NetworkSystemInterfaceID& operator=(const Ocp1NetworkSystemInterfaceID&) = default;
    ~Ocp1NetworkSystemInterfaceID() override = default;

    uint32_t GetInterfaceIndex() const { return m_interfaceIndex; }
    const OcaString& GetIPAddress() const { return m_ipAddress; }
    uint8_t GetSubnetMaskLength() const { return m_subnetMaskLength; }
    const OcaString& GetDefaultGateway() const { return m_defaultGateway; }
    const OcaString& GetDnsServer() const { return m_dnsServer; }
    const OcaString& GetDnsDomainName() const { return m_dnsDomainName; }
    bool GetLinkUp() const { return m_linkUp; }
    uint64_t GetAdapterSpeed() const { return m_adapterSpeed; }
    Ocp1IPParametersType GetIPParametersType() const { return m_ipParametersType; }
    const OcaBlobFixedLen<6>& GetMacAddress() const { return m_macAddress; }

    void UpdateBlob();

    static bool GetValuesFromBase(const OcaNetworkSystemInterfaceID& id, uint32_t& interfaceIndex,
                                  OcaString& ipAddress, uint8_t& subnetMaskLength, OcaString& defaultGateway,
                                  OcaString& dnsServer, OcaString& dnsDomainName, bool& linkUp,
                                  uint64_t& adapterSpeed, Ocp1IPParametersType& ipParametersType,
                                  OcaBlobFixedLen<6>& macAddress);
    static std::unique_ptr<Ocp1NetworkSystemInterfaceID> CreateFromBase(const OcaNetworkSystemInterfaceID& id);

    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;

private:
    uint32_t m_interfaceIndex = 0;
    OcaString m_ipAddress;
    uint8_t m_subnetMaskLength = 0;
    OcaString m_defaultGateway;
    OcaString m_dnsServer;
    OcaString m_dnsDomainName;
    bool m_linkUp = false;
    uint64_t m_adapterSpeed = 0;
    Ocp1IPParametersType m_ipParametersType = OCP1IPPARAMETERSTYPE_UNKNOWN;
    OcaBlobFixedLen<6> m_macAddress;
};

#endif
