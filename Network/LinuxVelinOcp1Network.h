#ifndef OCA_LINUXVELINOCP1NETWORK_H
#define OCA_LINUXVELINOCP1NETWORK_H

#include <sys/socket.h>

#include <mutex>

#include "IVelinOcp1Network.h"

// Remote logging over UDP: every log line, followed by one zero byte, as one
// datagram to the configured host and port; and the one device type of this
// host. Log lines arrive on any thread while the main thread may reconfigure
// the destination, so socket and destination are guarded by a mutex of the
// object's own, always taken after the logger's.
class LinuxVelinOcp1Network : public IVelinOcp1Network
{
public:
    LinuxVelinOcp1Network() = default;
    ~LinuxVelinOcp1Network() override;

    void LogInternal(uint8_t level, const std::string& line) override;
    bool Initialize() override;
    void Terminate() override;
    // A host that does not resolve leaves remote logging off (the socket
    // closed), so that no line goes to the unspecified address, which is
    // this host.
    bool ConfigureIpLogging(SocketNetworkProtocolType type, const std::string& host, uint16_t port) override;
    bool GetCurrentDeviceType(DeviceType& type) override;
    bool SetCurrentDeviceType(DeviceType type) override;
    bool GetAvailableDeviceTypes(std::vector<DeviceType>& types) override;

private:
    void CloseSocket();

    SocketNetworkProtocolType m_protocolType = kSocketNetworkProtocolIPv4;
    int32_t m_socket = -1;
    sockaddr_storage m_destination{};
    socklen_t m_destinationLength = 0;
    std::mutex m_mutex;
};

#endif
