#ifndef OCA_LINUXOCP1NETWORK_H
#define OCA_LINUXOCP1NETWORK_H

#include <cstdint>
#include <string>
#include <vector>

#include "IOcp1Network.h"

// The host's IPv4 interfaces on Linux: addresses and counters from the
// kernel, the name server and domain from the resolver file, the default
// gateway over routing netlink, the link speed from sysfs; new settings go
// into an ifcfg file and a restart of the network service. The object keeps
// no state between calls; each call opens and closes its own sockets and files.
class LinuxOcp1Network : public IOcp1Network
{
public:
    // Where the host keeps what this object reads and writes. The defaults are
    // those of the appliance; hosts without them (and tests) install their own.
    struct Settings
    {
        std::string ifcfgDirectory = "/etc/sysconfig/network-scripts";
        // Program and arguments, run without a shell.
        std::vector<std::string> restartCommand = {"/usr/sbin/service", "network", "restart"};
        // How long a restart may take before it counts as failed and is killed.
        uint32_t restartTimeoutMs = 20000;
        std::string resolvConfPath = "/etc/resolv.conf";
        // Holds one directory per interface with its "speed" file.
        std::string sysClassNetDirectory = "/sys/class/net";
    };

    // The settings that objects made without explicit ones take; start-up
    // installs the configured ones before the network object is created.
    static void SetDefaultSettings(const Settings& settings);
    static Settings GetDefaultSettings();

    LinuxOcp1Network();
    explicit LinuxOcp1Network(const Settings& settings);

    bool Initialize() override;
    void Terminate() override;
    bool GetMACAddress(uint32_t interfaceIndex, uint8_t* buffer, uint8_t length) const override;
    uint32_t GetAvailableInterfaceIndexes(uint32_t* indexes, uint32_t maxCount) override;
    bool GetNetworkConfiguration(uint32_t interfaceIndex, IPParametersType& ipType, std::string& ipAddress,
                                 uint8_t& prefixLength, std::string& gateway, std::string& dnsServer,
                                 std::string& domainName, uint64_t& linkSpeed, bool& linkUp) const override;
    bool CheckNetworkConfiguration(uint32_t interfaceIndex, IPParametersType ipType, const std::string& ipAddress,
                                   uint8_t prefixLength, const std::string& gateway, const std::string& dnsServer,
                                   const std::string& domainName) const override;
    bool SetNetworkConfiguration(uint32_t interfaceIndex, IPParametersType ipType, const std::string& ipAddress,
                                 uint8_t prefixLength, const std::string& gateway, const std::string& dnsServer,
                                 const std::string& domainName) override;
    bool BeginPassiveComponentUpdate(const std::string& host, uint16_t port, const std::string& path) const override;
    bool GetNetworkStatistics(uint32_t interfaceIndex, uint32_t& transmitErrors, uint32_t& receiveErrors) override;
    bool ClearNetworkStatistics(uint32_t interfaceIndex) override;

    // What one call learns of one interface.
    struct IpAdapterInfo
    {
        std::string name;
        uint8_t macAddress[kMacAddressLength] = {0, 0, 0, 0, 0, 0};
        // False when the kernel gave no hardware address for the interface.
        bool hasMacAddress = false;
        bool linkUp = false;
        IPParametersType ipType = IPParametersType::Unknown;
        std::string ipAddress;
        uint8_t prefixLength = 0;
        uint32_t receiveErrors = 0;
        uint32_t transmitErrors = 0;
    };

    // The mask with prefixLength leading one-bits as dotted text; false above 32.
    static bool PrefixLengthToNetmask(uint8_t prefixLength, std::string& netmask);

private:
    // Whether the named interface is a loopback interface (also when the
    // host cannot be asked).
    static bool IsLoopback(const std::string& name);
    bool GetAdapter(uint32_t interfaceIndex, IpAdapterInfo& info) const;
    // The checks of a new configuration (logged when refused) and, when it
    // passes, the interface's name and the ifcfg file's content.
    static bool ComposeInterfaceFile(uint32_t interfaceIndex, IPParametersType ipType, const std::string& ipAddress,
                                     uint8_t prefixLength, const std::string& gateway, const std::string& dnsServer,
                                     std::string& name, std::string& content);
    bool ReadResolverConfiguration(std::string& dnsServer, std::string& domainName) const;
    bool ReadDefaultGateway(std::string& gateway) const;
    uint64_t ReadLinkSpeed(const std::string& interfaceName) const;
    bool WriteInterfaceFile(const std::string& interfaceName, const std::string& content) const;
    bool RunRestartCommand() const;

    Settings m_settings;
};

#endif
