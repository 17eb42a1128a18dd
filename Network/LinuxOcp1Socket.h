#ifndef OCA_LINUXOCP1SOCKET_H
#define OCA_LINUXOCP1SOCKET_H

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "IOcp1Socket.h"
#include "OcfLogSite.h"

// IOcp1Socket over BSD sockets, with server-side TLS-PSK from the glue of
// Ocp1HostInterfaceOSLinux. A new socket is closed, IPv4 and TCP.
//
// A socket made by AcceptSecure (or by Accept and StartSecure) is returned
// while its handshake still runs on the glue's thread. For the whole life of
// a secure connection GetDescriptor() names the glue's wake descriptor, which is readable only when there is
// something to receive: a failed handshake, a whole record's bytes, the
// peer's end. A select loop therefore never reads from a half-open TLS
// connection nor waits for the rest of a record; Send returns 0 until the
// handshake is over. A caller that receives without selecting waits at most
// the handshake time and then kSecureReceiveWaitMs.
class LinuxOcp1Socket : public IOcp1Socket
{
public:
    // Room for one IPv4 or IPv6 socket address.
    union SocketAddr
    {
        sockaddr base;
        sockaddr_in v4;
        sockaddr_in6 v6;
    };

    static constexpr int32_t kMulticastTtl = 32;
    static constexpr uint32_t kSecureReceiveWaitMs = 500;

    LinuxOcp1Socket();
    ~LinuxOcp1Socket() override;

    int32_t GetDescriptor() const override;
    bool ReceiveDataPending() const override;

    bool Open() override;
    bool Bind(uint16_t port) override;
    bool Listen(uint8_t backlog) override;
    uint16_t GetPort() const override;
    bool Accept(IOcp1Socket& connection) override;
    bool AcceptSecure(IOcp1Socket& connection) override;
    bool StartSecure() override;
    bool Reject() override;
    bool Connect(const std::string& hostOrIp, uint16_t port) override;
    bool ConnectSecure(const std::string& hostOrIp, uint16_t port, const std::string& text) override;
    int32_t Send(const void* data, int32_t length) override;
    int32_t SendTo(const void* data, int32_t length, const std::string& hostOrIp, uint16_t port) override;
    int32_t Receive(void* buffer, int32_t size) override;
    int32_t ReceiveFrom(void* buffer, int32_t size, std::string& hostOrIp, uint16_t& port) override;
    bool JoinMulticastGroup(const std::string& group) override;
    bool LeaveMulticastGroup(const std::string& group) override;
    const std::string& GetRemoteAddress() const override { return m_remoteAddress; }
    uint16_t GetRemotePort() const override { return m_remotePort; }
    bool Shutdown() override;
    bool Close() override;
    bool SetNetworkProtocolType(SocketNetworkProtocolType type) override;
    bool SetTransportProtocolType(SocketTransportProtocolType type) override;

    // Lets further sockets bind the same port (SO_REUSEPORT); only for
    // listeners that share a port on purpose, such as the loopback fan-out
    // of re-registration requests. Call between Open and Bind.
    bool EnablePortSharing();
    // A limit for Connect; 0 (the default) waits as long as the system does.
    void SetConnectTimeout(uint32_t milliseconds) { m_connectTimeoutMs = milliseconds; }

    bool IsSecure() const { return m_secure; }

private:
    bool IsOpen() const { return m_descriptor >= 0; }
    int32_t Family() const;
    uint16_t LocalPort() const;
    void ConfigureDescriptor();
    // Warns under the caller's line: each operation is a site of the log's limit.
    bool CheckOpen(const char* warning, OcfLogSite where = {}) const;
    // Accepts one pending connection; -1 after logging (or silently for an
    // interrupted call or a descriptor that is no socket).
    int32_t AcceptPending(SocketAddr& peer);
    void Adopt(LinuxOcp1Socket& connection, int32_t descriptor, const SocketAddr& peer, bool secure,
               int32_t tlsConnection) const;
    bool Resolve(const std::string& hostOrIp, uint16_t port, SocketAddr& address, socklen_t& length) const;
    bool ConnectDescriptor(const SocketAddr& address, socklen_t length);
    // For a secure connection: whether its handshake is over and succeeded,
    // waiting at most waitMs; logs a failure once.
    int32_t TakeOverHandshake(uint32_t waitMs);
    bool ChangeMembership(const std::string& group, bool join);
    void CloseTls();

    SocketNetworkProtocolType m_networkType = kSocketNetworkProtocolIPv4;
    SocketTransportProtocolType m_transportType = kSocketTransportProtocolTCP;
    int32_t m_descriptor = -1;
    SocketAddr m_localAddress;
    std::string m_remoteAddress;
    uint16_t m_remotePort = 0;
    bool m_secure = false;
    int32_t m_tlsConnection = -1;
    bool m_handshakeFailed = false;
    uint32_t m_connectTimeoutMs = 0;
};

#endif
