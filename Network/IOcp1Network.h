#ifndef OCA_IOCP1NETWORK_H
#define OCA_IOCP1NETWORK_H

#include <cstdint>
#include <string>

// How an interface obtains its IPv4 settings, numbered as AES70 numbers them.
// Carried as one byte in the network-changed platform event.
enum class IPParametersType : uint8_t
{
    Unknown = 0,
    LinkLocal = 1,
    DHCP = 2,
    Static = 3,
};

// The OCA daemons' view of the host's IPv4 interfaces. The implementer
// promises plain results (bool or count) with the reason logged, no shell,
// and never more indexes stored than the caller made room for.
class IOcp1Network
{
public:
    static constexpr uint8_t kMacAddressLength = 6;

    IOcp1Network() = default;
    IOcp1Network(const IOcp1Network&) = delete;
    IOcp1Network& operator=(const IOcp1Network&) = delete;
    virtual ~IOcp1Network() = default;

    virtual bool Initialize() = 0;
    virtual void Terminate() = 0;
    // Fills the first 6 bytes of buffer; false when length is below 6.
    virtual bool GetMACAddress(uint32_t interfaceIndex, uint8_t* buffer, uint8_t length) const = 0;
    // Stores the indexes of the non-loopback interfaces with IPv4, each once,
    // in the host's order, at most maxCount of them; returns how many it stored.
    virtual uint32_t GetAvailableInterfaceIndexes(uint32_t* indexes, uint32_t maxCount) = 0;
    // linkSpeed in bit/s.
    virtual bool GetNetworkConfiguration(uint32_t interfaceIndex, IPParametersType& ipType, std::string& ipAddress,
                                         uint8_t& prefixLength, std::string& gateway, std::string& dnsServer,
                                         std::string& domainName, uint64_t& linkSpeed, bool& linkUp) const = 0;
    // Whether SetNetworkConfiguration would take these settings, without
    // applying anything: a list of interfaces is checked whole before its
    // first entry rewrites a file and restarts the network.
    virtual bool CheckNetworkConfiguration(uint32_t interfaceIndex, IPParametersType ipType,
                                           const std::string& ipAddress, uint8_t prefixLength,
                                           const std::string& gateway, const std::string& dnsServer,
                                           const std::string& domainName) const = 0;
    // Settings that come from a controller: every text is validated before use.
    virtual bool SetNetworkConfiguration(uint32_t interfaceIndex, IPParametersType ipType,
                                         const std::string& ipAddress, uint8_t prefixLength,
                                         const std::string& gateway, const std::string& dnsServer,
                                         const std::string& domainName) = 0;
    virtual bool BeginPassiveComponentUpdate(const std::string& host, uint16_t port,
                                             const std::string& path) const = 0;
    virtual bool GetNetworkStatistics(uint32_t interfaceIndex, uint32_t& transmitErrors,
                                      uint32_t& receiveErrors) = 0;
    virtual bool ClearNetworkStatistics(uint32_t interfaceIndex) = 0;
    // Whether DNS-SD services are registered again when the advertised name changes.
    virtual bool ReregisterOnNameChanged() { return true; }
};

#endif
