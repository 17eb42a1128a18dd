#ifndef OCA_IOCP1SOCKET_H
#define OCA_IOCP1SOCKET_H

#include <cstdint>
#include <string>

#include "IOcfSelectable.h"
#include "Ocp1SocketTypes.h"

// A socket of the OCA daemons: IPv4 or IPv6, TCP or UDP, multicast
// membership and server-side TLS with pre-shared keys. Readiness is decided
// outside by selecting on GetDescriptor(); the data operations return the byte
// count, 0 for a closed peer (or, in Send, a socket not writable at once) and
// -1 on failure, logged. One thread uses a socket at a time.
class IOcp1Socket : public IOcfSelectable
{
public:
    IOcp1Socket() = default;
    IOcp1Socket(const IOcp1Socket&) = delete;
    IOcp1Socket& operator=(const IOcp1Socket&) = delete;

    virtual bool Open() = 0;
    // Binds to the any-address of the socket's family; port 0 lets the system choose.
    virtual bool Bind(uint16_t port) = 0;
    virtual bool Listen(uint8_t backlog) = 0;
    // The locally bound port, 0 when closed.
    virtual uint16_t GetPort() const = 0;
    // Moves one pending connection of this listening socket into connection.
    virtual bool Accept(IOcp1Socket& connection) = 0;
    // The same, over TLS with a pre-shared key.
    virtual bool AcceptSecure(IOcp1Socket& connection) = 0;
    // Starts server-side TLS with a pre-shared key on a connection Accept
    // took, so that a peer can be looked at (and refused) before any
    // handshake work is done for it. False when it cannot start; a socket
    // without TLS cannot.
    virtual bool StartSecure() { return false; }
    // Accepts one pending connection and closes it at once.
    virtual bool Reject() = 0;
    virtual bool Connect(const std::string& hostOrIp, uint16_t port) = 0;
    virtual bool ConnectSecure(const std::string& hostOrIp, uint16_t port, const std::string& text) = 0;
    virtual int32_t Send(const void* data, int32_t length) = 0;
    virtual int32_t SendTo(const void* data, int32_t length, const std::string& hostOrIp, uint16_t port) = 0;
    virtual int32_t Receive(void* buffer, int32_t size) = 0;
    virtual int32_t ReceiveFrom(void* buffer, int32_t size, std::string& hostOrIp, uint16_t& port) = 0;
    virtual bool JoinMulticastGroup(const std::string& group) = 0;
    virtual bool LeaveMulticastGroup(const std::string& group) = 0;
    virtual const std::string& GetRemoteAddress() const = 0;
    virtual uint16_t GetRemotePort() const = 0;
    virtual bool Shutdown() = 0;
    virtual bool Close() = 0;
    // Only while the socket is closed.
    virtual bool SetNetworkProtocolType(SocketNetworkProtocolType type) = 0;
    virtual bool SetTransportProtocolType(SocketTransportProtocolType type) = 0;
    virtual void OptimizeForReceiveSelect() {}
    virtual bool IsOptimizedForReceiveSelect() { return false; }
};

#endif
