#ifndef DEVICE_RUVIOCP1NETWORK_H
#define DEVICE_RUVIOCP1NETWORK_H

#include <cstdint>
#include <string>

#include "VelinOcp1Network.h"

// This device's OCP.1 network: listeners on the fixed ports 65001 (plain) and
// 65002 (TLS-PSK), DNS-SD advertisement on, the host's dynamic local port
// range moved below those ports, and with CARP redundancy on, every system
// interface reported with the shared address that follows the master.
class RuviOcp1Network : public VelinOcp1Network
{
public:
    static constexpr uint16_t kInsecurePort = 65001;
    static constexpr uint16_t kSecurePort = 65002;
    // The dynamic range ends below the listening ports, so that no outgoing
    // connection can take one of them first.
    static constexpr uint16_t kLocalPortRangeFirst = 49152;
    static constexpr uint16_t kLocalPortRangeLast = 65000;
    // The kernel's net.ipv4.ip_local_port_range setting.
    static constexpr const char* kLocalPortRangeSetting = "/proc/sys/net/ipv4/ip_local_port_range";

    RuviOcp1Network(uint32_t objectNumber, bool lockable, const SystemInterfaceList& interfaces,
                    const OcaList<VelinDeviceType>& deviceTypes);
    ~RuviOcp1Network() override;

    bool Initialize(uint16_t maxConnections, uint16_t maxCommands, uint16_t maxNotifications,
                    uint32_t bufferSize) override;
    OcaStatus GetSystemInterfacesValue(SystemInterfaces& interfaces) const override;

    // Where the local port range is written; tests point it at a file of
    // their own. An empty path restores the kernel's.
    static void SetLocalPortRangeSettingPath(const std::string& path);
    // Writes the range; false when the setting cannot be written.
    static bool SetLocalPortRange(uint16_t first, uint16_t last);

protected:
    // The ports are fixed on the device; tests serve on ports of their choice.
    RuviOcp1Network(uint32_t objectNumber, bool lockable, const SystemInterfaceList& interfaces,
                    const OcaList<VelinDeviceType>& deviceTypes, uint16_t insecurePort, uint16_t securePort);
};

#endif
