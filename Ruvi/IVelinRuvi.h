#ifndef OCA_IVELINRUVI_H
#define OCA_IVELINRUVI_H

#include <cstdint>
#include <string>
#include <vector>

// The routing role of the device; carried as one byte in platform event 5.
enum RuviDeviceType : uint32_t
{
    RuviDeviceTypeEnterprise = 0,
    RuviDeviceTypeSlave = 1,
    RuviDeviceTypeSlaveSingleNode = 2,
};

// One delegated subdomain of the routing daemon's DNS server.
struct SubdomainItem
{
    std::string name;
    std::string nameserverAddress;
};

// A PTP unicast peer reached at two addresses and a shared one.
struct RuviRedundantUnicastDevice
{
    std::string sharedAddress;
    std::string address1;
    std::string address2;
};

// Whether the text is a diagnostics password digest as the password file
// holds it: 32 hexadecimal digits.
bool IsRuviDiagnosticsDigest(const std::string& digest);

// The device daemon's bridge to the routing daemon. The implementer promises
// that every operation returns within a bounded time, also while the routing
// daemon is down, that addresses cross this interface as dotted quads, and
// that a getter which cannot read the daemon's values (no link) fails and
// leaves its outputs as they were.
class IVelinRuvi
{
public:
    IVelinRuvi() = default;
    IVelinRuvi(const IVelinRuvi&) = delete;
    IVelinRuvi& operator=(const IVelinRuvi&) = delete;
    virtual ~IVelinRuvi() = default;

    virtual bool EnableControlSecurity() = 0;
    virtual bool DisableControlSecurity() = 0;
    virtual bool GetGeneralConfiguration(RuviDeviceType& type, std::string& hostName, std::string& ip,
                                         std::string& netmask, std::string& gateway, std::string& dns1,
                                         std::string& dns2, std::string& domain) = 0;
    virtual bool ConfigureGeneral(RuviDeviceType type, const std::string& hostName, const std::string& ip,
                                  const std::string& netmask, const std::string& gateway, const std::string& dns1,
                                  const std::string& dns2, const std::string& domain) = 0;
    virtual bool GetDhcpConfiguration(bool& enabled, std::string& rangeStart, std::string& rangeEnd) = 0;
    virtual bool ConfigureDhcp(bool enabled, const std::string& peer, const std::string& subnet,
                               const std::string& netmask, const std::string& dnsServer, const std::string& gateway,
                               const std::string& rangeStart, const std::string& rangeEnd) = 0;
    virtual bool GetIgmpConfiguration(bool& enabled, uint16_t& version, uint16_t& rate) = 0;
    virtual bool ConfigureIgmp(bool enabled, uint16_t version, uint16_t rate) = 0;
    virtual bool GetUnicastDevices(std::vector<std::string>& addresses,
                                   std::vector<RuviRedundantUnicastDevice>& redundantDevices) = 0;
    virtual bool GetDnsConfiguration(std::string& subnet, std::string& netmask, std::string& parent) = 0;
    virtual bool ConfigureDns(bool redundant, const std::string& domainName, const std::string& subnet,
                              const std::string& netmask, const std::string& peer, const std::string& parent) = 0;
    virtual bool GetSubdomainList(std::vector<SubdomainItem>& subdomains) = 0;
    virtual bool GetCarpConfiguration(bool& enabled, uint16_t& virtualHostId, std::string& sharedAddress) = 0;
    virtual bool ConfigureCarp(bool enabled, uint16_t virtualHostId, const std::string& sharedAddress) = 0;
    virtual bool GetStatistics(uint32_t& uptimeSeconds, uint16_t& cpuLoad, int16_t& temperature,
                               uint32_t& rxBytesPerSecond, uint32_t& rxPacketErrors, uint32_t& txBytesPerSecond,
                               uint32_t& txPacketErrors, uint32_t& dhcpClients, uint32_t& dnsRecords,
                               uint32_t& memoryUsedKb, bool& overMemoryThreshold) = 0;
    virtual bool ResetToDefault() = 0;
    virtual bool GetDiagnosticsViewEnabled(bool& enabled) = 0;
    virtual bool ConfigureDiagnosticsView(bool enable, const std::string& userName, const std::string& digest) = 0;
    // One pass of the bridge's own work on the main thread.
    virtual void Run() = 0;
    // True while the long-lived link to the routing daemon is connected and
    // mirrors its model; the model getters read that mirror. A bridge without
    // such a link is always up.
    virtual bool IsLinkUp() const { return true; }
    virtual bool Initialize() = 0;
};

#endif
