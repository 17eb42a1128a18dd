#ifndef OCA_IVELINNEIGHBORDISCOVERY_H
#define OCA_IVELINNEIGHBORDISCOVERY_H

#include <cstdint>
#include <string>
#include <vector>

enum NeighborDiscoveryProtocolType : uint8_t
{
    kNeighborDiscoveryProtocolNone = 0,
    kNeighborDiscoveryProtocolLLDP = 1,
};

// LLDP chassis ID subtypes (IEEE 802.1AB), as lldpd reports them.
enum NeighborDiscoveryChassisIdSubType : uint8_t
{
    kChassisIdChassisComponent = 1,
    kChassisIdInterfaceAlias = 2,
    kChassisIdPortComponent = 3,
    kChassisIdMacAddress = 4,
    kChassisIdNetworkAddress = 5,
    kChassisIdInterfaceName = 6,
    kChassisIdLocallyAssigned = 7,
};

// LLDP port ID subtypes (IEEE 802.1AB).
enum NeighborDiscoveryPortIdSubType : uint8_t
{
    kPortIdInterfaceAlias = 1,
    kPortIdPortComponent = 2,
    kPortIdMacAddress = 3,
    kPortIdNetworkAddress = 4,
    kPortIdInterfaceName = 5,
    kPortIdAgentCircuitId = 6,
    kPortIdLocallyAssigned = 7,
};

enum NeighborDiscoveryChangeType : uint8_t
{
    kNeighborAdded = 1,
    kNeighborChanged = 2,
    kNeighborRemoved = 3,
};

struct LocalPort
{
    uint8_t index = 0;  // the local interface index, low 8 bits
    int32_t portIdSubType = 0;
    std::string portId;
    std::string portDescription;
};

// Texts as lldpd renders them; a missing value is empty.
struct RemotePort
{
    int64_t age = 0;  // seconds since lldpd last saw the neighbour's information change
    int32_t protocol = 0;
    int32_t chassisIdSubType = 0;
    std::string chassisId;
    int32_t portIdSubType = 0;
    std::string portId;
    std::string systemName;
    std::string systemDescription;
    std::string managementAddress;  // the first one advertised
};

// The device's LLDP view: its own chassis and ports and the neighbours seen
// on them. Queries answer from the LLDP agent of the host at the time of the
// call; changes arrive as platform events 9 to 11.
class IVelinNeighborDiscovery
{
public:
    IVelinNeighborDiscovery() = default;
    IVelinNeighborDiscovery(const IVelinNeighborDiscovery&) = delete;
    IVelinNeighborDiscovery& operator=(const IVelinNeighborDiscovery&) = delete;
    virtual ~IVelinNeighborDiscovery() = default;

    virtual bool Initialize() { return true; }
    virtual void Terminate() {}
    virtual bool GetEnabledProtocol(NeighborDiscoveryProtocolType& protocol) const = 0;
    virtual bool GetChassisID(NeighborDiscoveryChassisIdSubType& subType, std::string& id) const = 0;
    virtual bool GetSystemName(std::string& name) const = 0;
    virtual bool GetSystemDescription(std::string& description) const = 0;
    // Appends; the vector is not cleared first.
    virtual bool GetLocalPorts(std::vector<LocalPort>& ports) const = 0;
    // Clears the vector first. The port is named by its LLDP port ID or by its interface name.
    virtual bool GetRemotePortsForLocal(const std::string& localPortId, std::vector<RemotePort>& ports) const = 0;
    virtual bool GetStatistics(uint32_t& transmitted, uint32_t& received, uint32_t& discarded,
                               uint32_t& unrecognized, uint32_t& agedOut, uint32_t& inserted,
                               uint32_t& deleted) const = 0;
    virtual bool GetIsOverflow(bool& overflow) const = 0;
};

#endif
