/*
 * Carries TCP, TLS and UDP traffic over one Linux descriptor, with the TLS work left to a glue
 * that names each connection by a number. The network and transport types are fixed before Open,
 * which creates and configures the descriptor. A listener then goes through Bind and Listen to
 * Accept, AcceptSecure or Reject; a client goes through Connect or ConnectSecure. Accepted
 * descriptors are handed by Adopt to a second object, which owns them from then on. m_secure and
 * m_tlsConnection together choose the path of Send and Receive: plain, TLS, or refused once TLS
 * has been shut down.
 */
#include "LinuxOcp1Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "OcfHostInterface.h"
#include "OcfLogText.h"
#include "OcfSourceLog.h"
#include "Ocp1HostInterfaceOSLinux.h"

namespace {

// Handed to the logger by CheckOpen, which calls LogMessage directly instead of using the LOG_
// macros.
constexpr const char* kSourcePath = "Network/LinuxOcp1Socket";
// Resolve makes its buffer one byte longer than this and zero-fills it, so a name that takes all
// 64 bytes is still terminated.
constexpr size_t kHostNameSize = 64;
// A receive without a select before it waits for the handshake this much
// beyond the handshake time, which the handshake thread enforces itself.
constexpr uint32_t kHandshakeWaitMarginMs = 1000;

// True means the option was set. The callers log a failure themselves, since only they know which
// option it was and whether it matters.
bool SetIntegerOption(int32_t descriptor, int32_t level, int32_t option, int32_t value)
{
    return HostInterfaceSetSockOpt(descriptor, level, option, reinterpret_cast<const char*>(&value),
                                   sizeof value) == 0;
}

// Converts from network byte order. A family other than IPv4 or IPv6 gives 0, which is also what a
// zeroed address gives, so a log line written before an address is known shows port 0.
uint16_t PortOf(const LinuxOcp1Socket::SocketAddr& address)
{
    if (address.base.sa_family == AF_INET6) {
        return ntohs(address.v6.sin6_port);
    }
    return address.base.sa_family == AF_INET ? ntohs(address.v4.sin_port) : 0;
}

// The length that belongs to the family, not the size of the whole SocketAddr, which has room for
// either kind. Whatever is not AF_INET6 counts as IPv4, as in Family().
socklen_t LengthOf(int32_t family)
{
    return family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// The any-address of the family with the port.
void MakeAnyAddress(int32_t family, uint16_t port, LinuxOcp1Socket::SocketAddr& address)
{
    // Clears the fields not set below as well, such as the IPv6 flow label and scope id, which
    // would otherwise hold stack garbage when the address is bound.
    memset(&address, 0, sizeof address);
    if (family == AF_INET6) {
        address.v6.sin6_family = AF_INET6;
        address.v6.sin6_addr = in6addr_any;
        address.v6.sin6_port = htons(port);
    } else {
        address.v4.sin_family = AF_INET;
        address.v4.sin_addr.s_addr = htonl(INADDR_ANY);
        address.v4.sin_port = htons(port);
    }
}

// The numeric text of the address; false when it cannot be written.
bool AddressText(const LinuxOcp1Socket::SocketAddr& address, std::string& text)
{
    // INET6_ADDRSTRLEN is the longer of the two text limits, so the one buffer serves both
    // families.
    char buffer[INET6_ADDRSTRLEN] = {};
    uint32_t size = sizeof buffer;
    const void* raw = address.base.sa_family == AF_INET6 ? static_cast<const void*>(&address.v6.sin6_addr)
                                                          : static_cast<const void*>(&address.v4.sin_addr);
    if (HostInterfaceAddressToString(const_cast<void*>(raw), address.base.sa_family, buffer, &size) != 0) {
        text.clear();
        return false;
    }
    text = buffer;
    return true;
}

}  // namespace

// A zeroed local address has no family, so LocalPort() gives 0 until Bind, Connect or Adopt fills
// it in.
LinuxOcp1Socket::LinuxOcp1Socket()
{
    memset(&m_localAddress, 0, sizeof m_localAddress);
}

// Does not go through Close, which would log a warning for an object that was never opened or is
// already closed.
LinuxOcp1Socket::~LinuxOcp1Socket()
{
    if (!IsOpen()) {
        return;
    }
    // A pool that deletes an open secure socket must not leave its TLS
    // connection behind: the glue has room for only so many.
    CloseTls();
    if (HostInterfaceCloseSocket(m_descriptor) != 0) {
        LOG_ERROR("Socket error when closing, errorcode=%d", HostInterfaceGetLastSocketError());
    }
}

// The descriptor to wait on, which is not always the socket itself. On a TLS connection the glue's
// own wait descriptor takes its place when there is one; a negative answer from the glue falls
// back to the socket. Calls that act on the socket use m_descriptor directly.
int32_t LinuxOcp1Socket::GetDescriptor() const
{
    if (m_secure && m_tlsConnection >= 0) {
        const int32_t wake = SSLGetWaitDescriptor(m_tlsConnection);
        if (wake >= 0) {
            return wake;
        }
    }
    return m_descriptor;
}

// Tells whether the glue reports received data for this connection, something a wait on the socket
// alone need not show. Plain sockets give false, as does a TLS connection that was shut down or a
// query that fails.
bool LinuxOcp1Socket::ReceiveDataPending() const
{
    if (!m_secure || m_tlsConnection < 0) {
        return false;
    }
    int32_t pending = 0;
    return SSLReceivePending(m_tlsConnection, &pending) == 0 && pending != 0;
}

// Refused while open, because the descriptor already has its family: Family() would then build
// addresses that do not match it.
bool LinuxOcp1Socket::SetNetworkProtocolType(SocketNetworkProtocolType type)
{
    if (IsOpen()) {
        LOG_WARNING("Trying to set the network protocol type on an open socket");
        return false;
    }
    m_networkType = type;
    return true;
}

// Refused while open for a like reason: ConfigureDescriptor, Open and StartSecure decide by this
// type, and the descriptor cannot change from stream to datagram.
bool LinuxOcp1Socket::SetTransportProtocolType(SocketTransportProtocolType type)
{
    if (IsOpen()) {
        LOG_WARNING("Trying to set the transport protocol type on an open socket");
        return false;
    }
    m_transportType = type;
    return true;
}

bool LinuxOcp1Socket::Open()
{
    if (IsOpen()) {
        LOG_ERROR("Socket is already open");
        return false;
    }
    const int32_t type = m_transportType == kSocketTransportProtocolUDP ? SOCK_DGRAM : SOCK_STREAM;
    // The transport type's own value is passed as the protocol number. Any type other than UDP
    // makes a stream socket.
    m_descriptor = HostInterfaceSocket(Family(), type, m_transportType);
    if (!IsOpen()) {
        LOG_ERROR("Create socket failed, errorcode=%d", HostInterfaceGetLastSocketError());
        return false;
    }
    ConfigureDescriptor();
    return true;
}

// Runs for descriptors made by Open and for those taken over by Adopt. A refused option is logged
// and no more: the socket works without it, so Open still succeeds.
void LinuxOcp1Socket::ConfigureDescriptor()
{
    // No SO_REUSEPORT here: with it another process could bind a listener's
    // port and take part of its traffic. EnablePortSharing is for the few
    // sockets that share a port on purpose.
    // Nor SO_REUSEADDR on datagram sockets: there it would let a socket
    // share a port another service already holds (a name server, the
    // routing daemon) and take its datagrams.
    if (m_transportType != kSocketTransportProtocolUDP &&
        !SetIntegerOption(m_descriptor, SOL_SOCKET, SO_REUSEADDR, 1)) {
        LOG_ERROR("setsockopt SO_REUSEADDR failed, errorcode=%d", HostInterfaceGetLastSocketError());
    }
    if (m_transportType == kSocketTransportProtocolUDP) {
        // The hop limit is a separate option in each family, so the choice has to follow the
        // family the descriptor was made with.
        const bool set = m_networkType == kSocketNetworkProtocolIPv6
                             ? SetIntegerOption(m_descriptor, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, kMulticastTtl)
                             : SetIntegerOption(m_descriptor, IPPROTO_IP, IP_MULTICAST_TTL, kMulticastTtl);
        if (!set) {
            LOG_ERROR("setsockopt IP_MULTICAST_TTL failed, errorcode=%d", HostInterfaceGetLastSocketError());
        }
    } else if (!SetIntegerOption(m_descriptor, IPPROTO_TCP, TCP_NODELAY, 1)) {
        LOG_ERROR("setsockopt TCP_NODELAY failed, errorcode=%d", HostInterfaceGetLastSocketError());
    }
}

// Call between Open and Bind: the option has to be set before the port is bound, and on each of
// the sockets that are to share it.
bool LinuxOcp1Socket::EnablePortSharing()
{
    if (!CheckOpen("Trying to bind an invalid socket")) {
        return false;
    }
    if (!SetIntegerOption(m_descriptor, SOL_SOCKET, SO_REUSEPORT, 1)) {
        LOG_ERROR("setsockopt SO_REUSEPORT failed, errorcode=%d", HostInterfaceGetLastSocketError());
        return false;
    }
    return true;
}

// Binds to the port on all local addresses of the family. With port 0 the kernel picks a free one;
// m_localAddress then still holds 0, and GetPort is the way to learn the real number.
bool LinuxOcp1Socket::Bind(uint16_t port)
{
    if (!CheckOpen("Trying to bind an invalid socket")) {
        return false;
    }
    SocketAddr address;
    MakeAnyAddress(Family(), port, address);
    if (HostInterfaceBind(m_descriptor, &address, LengthOf(Family())) != 0) {
        LOG_ERROR("Socket bind failed, errorcode=%d, port=%d", HostInterfaceGetLastSocketError(),
                  static_cast<int>(port));
        return false;
    }
    m_localAddress = address;
    return true;
}

bool LinuxOcp1Socket::Listen(uint8_t backlog)
{
    if (!CheckOpen("Trying to let invalid socket listen")) {
        return false;
    }
    if (HostInterfaceListen(m_descriptor, backlog) != 0) {
        LOG_ERROR("Socket listen failed, errorcode=%d, port=%u", HostInterfaceGetLastSocketError(),
                  static_cast<unsigned>(LocalPort()));
        return false;
    }
    return true;
}

// Asks by descriptor rather than reading m_localAddress, so it can report a port the kernel chose.
// Returns 0 both for a closed socket and when the query fails.
uint16_t LinuxOcp1Socket::GetPort() const
{
    if (!IsOpen()) {
        return 0;
    }
    const int32_t port = HostInterfaceGetPort(m_descriptor);
    return port < 0 ? 0 : static_cast<uint16_t>(port);
}

// Takes one waiting connection and gives it to the passed object. When this returns false the
// passed object is unchanged, including a connection it may still hold, because Adopt runs last.
bool LinuxOcp1Socket::Accept(IOcp1Socket& connection)
{
    if (!CheckOpen("Trying to have an invalid socket accept a connection")) {
        return false;
    }
    // Checked before accepting, so that no accepted descriptor is left without an owner.
    LinuxOcp1Socket* target = dynamic_cast<LinuxOcp1Socket*>(&connection);
    if (target == nullptr) {
        LOG_ERROR("Passed socket is not a LinuxOcp1Socket");
        return false;
    }
    SocketAddr peer;
    const int32_t descriptor = AcceptPending(peer);
    if (descriptor < 0) {
        return false;
    }
    Adopt(*target, descriptor, peer, false, -1);
    return true;
}

bool LinuxOcp1Socket::AcceptSecure(IOcp1Socket& connection)
{
    if (!CheckOpen("Trying to have an invalid socket accept a connection")) {
        return false;
    }
    LinuxOcp1Socket* target = dynamic_cast<LinuxOcp1Socket*>(&connection);
    if (target == nullptr) {
        LOG_ERROR("Passed socket is not a LinuxOcp1Socket");
        return false;
    }
    SocketAddr peer;
    const int32_t descriptor = AcceptPending(peer);
    if (descriptor < 0) {
        return false;
    }
    // The handshake goes on without this thread; see the class comment.
    const int32_t tlsConnection = SSLAccept(descriptor);
    if (tlsConnection < 0) {
        LOG_ERROR("SSLAccept failed socket=%d, errorcode=%d, port=%u", static_cast<int>(descriptor),
                  static_cast<int>(tlsConnection), static_cast<unsigned>(LocalPort()));
        // ENOTCONN only means that the peer has already gone, so it is not logged; the descriptor
        // is closed in either case.
        if (HostInterfaceShutdown(descriptor, SHUT_WR) != 0 && HostInterfaceGetLastSocketError() != ENOTCONN) {
            LOG_ERROR("Socket error when shutting down, errorcode=%d",
                      HostInterfaceGetLastSocketError());
        }
        if (HostInterfaceCloseSocket(descriptor) != 0) {
            LOG_ERROR("Socket error when closing, errorcode=%d", HostInterfaceGetLastSocketError());
        }
        return false;
    }
    Adopt(*target, descriptor, peer, true, tlsConnection);
    return true;
}

// Turns a connection that began in clear text into a TLS one on the same descriptor, with this
// side as the server. Like AcceptSecure it only starts the handshake; Send and Receive pick up its
// outcome. On failure the descriptor stays open and still belongs to this object, which the caller
// has to close.
bool LinuxOcp1Socket::StartSecure()
{
    if (!CheckOpen("Trying to start TLS on an invalid socket")) {
        return false;
    }
    if (m_secure || m_transportType == kSocketTransportProtocolUDP) {
        return false;
    }
    const int32_t tlsConnection = SSLAccept(m_descriptor);
    if (tlsConnection < 0) {
        LOG_ERROR("SSLAccept failed socket=%d, errorcode=%d, port=%u", static_cast<int>(m_descriptor),
                  static_cast<int>(tlsConnection), static_cast<unsigned>(LocalPort()));
        return false;
    }
    m_secure = true;
    m_tlsConnection = tlsConnection;
    // A failure remembered from an earlier handshake would make TakeOverHandshake refuse this one
    // without asking the glue.
    m_handshakeFailed = false;
    return true;
}

// Accepts and closes at once. Without the accept, the connection would stay in the listen queue
// and keep the listener reported as readable.
bool LinuxOcp1Socket::Reject()
{
    if (!CheckOpen("Trying to have an invalid socket reject a connection")) {
        return false;
    }
    SocketAddr peer;
    const int32_t descriptor = AcceptPending(peer);
    if (descriptor < 0) {
        return false;
    }
    if (HostInterfaceCloseSocket(descriptor) != 0) {
        LOG_ERROR("Socket error when closing, errorcode=%d", HostInterfaceGetLastSocketError());
        return false;
    }
    return true;
}

// The common first step of Accept, AcceptSecure and Reject. A descriptor returned from here has no
// owner yet: the caller must pass it to Adopt or close it. Negative means nothing was accepted.
int32_t LinuxOcp1Socket::AcceptPending(SocketAddr& peer)
{
    // Should no peer address be written, PortOf sees a family of 0 and gives port 0.
    memset(&peer, 0, sizeof peer);
    int32_t length = sizeof peer;
    const int32_t descriptor = HostInterfaceAccept(m_descriptor, &peer, &length);
    if (descriptor < 0) {
        const int32_t error = HostInterfaceGetLastSocketError();
        if (error != EINTR && error != ENOTSOCK) {
            LOG_ERROR("Socket error on accept, errorcode=%d, port=%u", error, static_cast<unsigned>(LocalPort()));
        }
    }
    return descriptor;
}

// Makes the connection object the owner of the descriptor and, with secure set, of the TLS
// connection. For a plain connection the callers pass false and -1. Closing the old connection has
// to come first, since Close resets the very fields that are filled in below.
void LinuxOcp1Socket::Adopt(LinuxOcp1Socket& connection, int32_t descriptor, const SocketAddr& peer, bool secure,
                            int32_t tlsConnection) const
{
    if (connection.IsOpen()) {
        // The object is reused for the new connection: the old one ends here.
        connection.Close();
    }
    // Set before ConfigureDescriptor and any later Resolve, both of which go by the family of the
    // connection object, not of the listener.
    connection.m_networkType = m_networkType;
    connection.m_descriptor = descriptor;
    if (!AddressText(peer, connection.m_remoteAddress)) {
        LOG_WARNING("Error converting remote socket address to string");
    }
    connection.m_remotePort = PortOf(peer);
    connection.m_secure = secure;
    connection.m_tlsConnection = tlsConnection;
    connection.m_handshakeFailed = false;
    socklen_t length = sizeof connection.m_localAddress;
    // The listener is bound to the any-address, so the kernel is asked for the address this
    // connection really uses. If that fails, the zeroed address makes LocalPort() give 0 instead
    // of a leftover value.
    if (getsockname(descriptor, &connection.m_localAddress.base, &length) != 0) {
        memset(&connection.m_localAddress, 0, sizeof connection.m_localAddress);
    }
    connection.ConfigureDescriptor();
}

// Needs an open socket, and leaves it open when connecting fails. An empty hostOrIp stands for
// this host, see Resolve. The remote address is kept as the caller wrote it, so it may be a name,
// whereas Adopt stores numeric text.
bool LinuxOcp1Socket::Connect(const std::string& hostOrIp, uint16_t port)
{
    if (!CheckOpen("Trying to have an invalid socket connect")) {
        return false;
    }
    SocketAddr address;
    socklen_t length = 0;
    // A name that does not resolve fails here: connecting to the any-address
    // instead would reach this very host.
    if (!Resolve(hostOrIp, port, address, length)) {
        return false;
    }
    if (!ConnectDescriptor(address, length)) {
        LOG_ERROR("Socket error on connect (hostOrIp %s, port %d), errorcode=%d", OcfLogText(hostOrIp).c_str(),
                  static_cast<int>(port), HostInterfaceGetLastSocketError());
        return false;
    }
    m_localAddress = address;
    m_remoteAddress = hostOrIp;
    m_remotePort = port;
    return true;
}

// With a timeout of 0 this is an ordinary blocking connect. Otherwise the descriptor is made
// non-blocking for the attempt, and poll limits the wait. On failure the reason is left in errno
// for Connect to log.
bool LinuxOcp1Socket::ConnectDescriptor(const SocketAddr& address, socklen_t length)
{
    if (m_connectTimeoutMs == 0) {
        return HostInterfaceConnect(m_descriptor, &address, static_cast<int32_t>(length)) == 0;
    }
    const int flags = fcntl(m_descriptor, F_GETFL);
    if (flags < 0 || fcntl(m_descriptor, F_SETFL, flags | O_NONBLOCK) != 0) {
        return false;
    }
    bool connected = HostInterfaceConnect(m_descriptor, &address, static_cast<int32_t>(length)) == 0;
    // EINPROGRESS is the normal answer of a non-blocking connect: the attempt goes on in the
    // kernel. Any other error is final and skips the wait.
    if (!connected && errno == EINPROGRESS) {
        pollfd entry{m_descriptor, POLLOUT, 0};
        int ready = 0;
        do {
            ready = poll(&entry, 1, static_cast<int>(m_connectTimeoutMs));
        } while (ready < 0 && errno == EINTR);
        // Stands when poll runs out of time, as nothing then overwrites it.
        int error = ETIMEDOUT;
        socklen_t errorLength = sizeof error;
        // A writable socket only means that the attempt has ended, not that it succeeded. If the
        // peer refuses after 20 ms of a 3000 ms timeout, poll returns 1, SO_ERROR yields
        // ECONNREFUSED, and connected stays false.
        if (ready > 0 && getsockopt(m_descriptor, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0) {
            error = errno;
        }
        connected = ready > 0 && error == 0;
        errno = connected ? 0 : error;
    }
    // The fcntl below may change errno, which still has to carry the connect's result to the
    // caller. The old flags are put back so that a plain Receive blocks again as before.
    const int savedError = errno;
    fcntl(m_descriptor, F_SETFL, flags);
    errno = savedError;
    return connected;
}

// The TCP connection comes first, then TLS on top of it. The glue's result serves as both error
// code and connection number: negative is a failure, anything else is kept for the later SSL
// calls.
bool LinuxOcp1Socket::ConnectSecure(const std::string& hostOrIp, uint16_t port, const std::string& text)
{
    if (!Connect(hostOrIp, port)) {
        return false;
    }
    const int32_t result = SSLConnect(m_descriptor, text);
    if (result < 0) {
        LOG_ERROR("SSLConnect failed socket=%d, errorcode=%d, port=%u", static_cast<int>(m_descriptor),
                  static_cast<int>(result), static_cast<unsigned>(port));
        return false;
    }
    m_secure = true;
    m_tlsConnection = result;
    return true;
}

// Returns -1 when the connection is unusable, 0 when nothing can be taken now, and otherwise the
// number of bytes taken, which on a plain socket may be less than length. If 600 of 1000 bytes
// fit, the result is 600, and the caller has to offer the remaining 400 again.
int32_t LinuxOcp1Socket::Send(const void* data, int32_t length)
{
    if (!CheckOpen("Trying to have an invalid socket send")) {
        return -1;
    }
    if (m_secure && m_tlsConnection < 0) {
        // The TLS connection was shut down: nothing may pass in clear text.
        return -1;
    }
    if (m_secure) {
        // A wait of 0 only asks how the handshake stands, so a sender is not held up by a slow
        // peer.
        const int32_t handshake = TakeOverHandshake(0);
        if (handshake <= 0) {
            // Still shaking hands: not writable yet.
            return handshake == 0 ? 0 : -1;
        }
    }
    if (m_secure) {
        // No record is started while the socket has no room at all; one it
        // cannot take whole goes out from the glue's thread.
        pollfd entry{m_descriptor, POLLOUT, 0};
        // The timeout of 0 makes this a check, not a wait.
        if (poll(&entry, 1, 0) != 1 || (entry.revents & POLLOUT) == 0) {
            return 0;
        }
        const int32_t sent = SSLSend(m_tlsConnection, static_cast<const char*>(data), length);
        if (sent < 0) {
            LOG_ERROR("Socket error on send, errorcode=%d, port=%u", static_cast<int>(sent),
                      static_cast<unsigned>(LocalPort()));
            return -1;
        }
        return sent;
    }
    // Never blocks the caller: what does not fit the socket now is not taken.
    const int32_t sent = HostInterfaceSend(m_descriptor, static_cast<const char*>(data), length, MSG_DONTWAIT);
    if (sent < 0) {
        const int32_t error = HostInterfaceGetLastSocketError();
        // A full send buffer is a normal state, not an error: 0 tells the caller to try again
        // later.
        if (error == EAGAIN || error == EWOULDBLOCK) {
            return 0;
        }
        LOG_ERROR("Socket error on send, errorcode=%d, port=%u", error, static_cast<unsigned>(LocalPort()));
        return -1;
    }
    return sent;
}

// The destination is resolved anew on each call; numeric text avoids the delay a name lookup can
// bring. A destination that does not resolve gives -1 with nothing sent.
int32_t LinuxOcp1Socket::SendTo(const void* data, int32_t length, const std::string& hostOrIp, uint16_t port)
{
    if (!CheckOpen("Trying to have an invalid socket send to")) {
        return -1;
    }
    SocketAddr address;
    socklen_t addressLength = 0;
    if (!Resolve(hostOrIp, port, address, addressLength)) {
        return -1;
    }
    const int32_t sent = HostInterfaceSendTo(m_descriptor, static_cast<const char*>(data), length, 0, &address,
                                             static_cast<int32_t>(addressLength));
    if (sent < 0) {
        LOG_ERROR("Socket error on send, errorcode=%d, port=%d", HostInterfaceGetLastSocketError(),
                  static_cast<int>(port));
        return -1;
    }
    return sent;
}

// On a TLS connection this first waits for the handshake to finish. With a handshake time of 5000
// ms it would wait up to 6000, so the handshake thread's own limit comes first and a 0 here means
// even the margin has run out. A failed or unfinished handshake and a TLS connection already shut
// down all give -1.
int32_t LinuxOcp1Socket::Receive(void* buffer, int32_t size)
{
    if (!CheckOpen("Trying to have an invalid socket receive")) {
        return -1;
    }
    if (m_secure) {
        if (m_tlsConnection < 0 || TakeOverHandshake(GetSSLHandshakeTimeout() + kHandshakeWaitMarginMs) <= 0) {
            return -1;
        }
        const int32_t received = SSLReceive(m_tlsConnection, static_cast<char*>(buffer), size, kSecureReceiveWaitMs);
        if (received < 0) {
            LOG_WARNING("Socket error on recv, errorcode=%d, port=%u",
                        static_cast<int>(received), static_cast<unsigned>(LocalPort()));
            return -1;
        }
        return received;
    }
    // Without flags, this waits for data as long as the descriptor is in blocking mode. A result
    // of 0 is passed on as it is; on a stream it means the peer has ended its side.
    const int32_t received = HostInterfaceReceive(m_descriptor, static_cast<char*>(buffer), size, 0);
    if (received < 0) {
        const int32_t error = HostInterfaceGetLastSocketError();
        LOG_WARNING("Socket error on recv, errorcode=%d, port=%u", error, static_cast<unsigned>(LocalPort()));
        return -1;
    }
    return received;
}

int32_t LinuxOcp1Socket::ReceiveFrom(void* buffer, int32_t size, std::string& hostOrIp, uint16_t& port)
{
    // Cleared before the first check, so a closed socket or a failed receive does not leave the
    // sender of an earlier datagram in the caller's variables.
    hostOrIp.clear();
    port = 0;
    if (!CheckOpen("Trying to have an invalid socket receive from")) {
        return -1;
    }
    SocketAddr source;
    memset(&source, 0, sizeof source);
    int32_t length = sizeof source;
    const int32_t received =
        HostInterfaceReceiveFrom(m_descriptor, static_cast<char*>(buffer), size, 0, &source, &length);
    if (received < 0) {
        LOG_ERROR("Socket error on recvfrom, errorcode=%d, port=%u", HostInterfaceGetLastSocketError(),
                  static_cast<unsigned>(LocalPort()));
        return -1;
    }
    port = PortOf(source);
    if (!AddressText(source, hostOrIp)) {
        // A datagram whose sender cannot be named cannot be answered either.
        LOG_ERROR("Error converting socket address to string");
        return -1;
    }
    return received;
}

bool LinuxOcp1Socket::JoinMulticastGroup(const std::string& group)
{
    return ChangeMembership(group, true);
}

bool LinuxOcp1Socket::LeaveMulticastGroup(const std::string& group)
{
    return ChangeMembership(group, false);
}

// Joins or leaves with the request structure and option of the socket's family. The group has to
// be numeric text of that same family: an IPv4 group on an IPv6 socket fails at the parsing step.
bool LinuxOcp1Socket::ChangeMembership(const std::string& group, bool join)
{
    if (!CheckOpen("Trying to have an invalid socket perform a multicast group action")) {
        return false;
    }
    int32_t result = 0;
    if (m_networkType == kSocketNetworkProtocolIPv6) {
        ipv6_mreq request;
        memset(&request, 0, sizeof request);
        const int32_t parsed = HostInterfaceStringToAddress(group.c_str(), AF_INET6, &request.ipv6mr_multiaddr, nullptr);
        if (parsed != 1) {
            LOG_ERROR("Error parsing multicast IP address, errorcode=%d", static_cast<int>(parsed));
            return false;
        }
        // Index 0 leaves the choice of interface to the kernel, as INADDR_ANY does in the IPv4
        // branch. Join and leave have to name the interface in the same way, or the drop may not
        // find the membership.
        request.ipv6mr_interface = 0;
        result = HostInterfaceSetSockOpt(m_descriptor, IPPROTO_IPV6, join ? IPV6_ADD_MEMBERSHIP : IPV6_DROP_MEMBERSHIP,
                                         reinterpret_cast<const char*>(&request), sizeof request);
    } else {
        ip_mreq request;
        memset(&request, 0, sizeof request);
        const int32_t parsed = HostInterfaceStringToAddress(group.c_str(), AF_INET, &request.imr_multiaddr, nullptr);
        if (parsed != 1) {
            LOG_ERROR("Error parsing multicast IP address, errorcode=%d", static_cast<int>(parsed));
            return false;
        }
        request.imr_interface.s_addr = htonl(INADDR_ANY);
        result = HostInterfaceSetSockOpt(m_descriptor, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP,
                                         reinterpret_cast<const char*>(&request), sizeof request);
    }
    if (result != 0) {
        LOG_ERROR("Socket error when performing multicast group action (join=%d), errorcode=%d", join ? 1 : 0,
                  HostInterfaceGetLastSocketError());
        return false;
    }
    return true;
}

// Ends the sending side only; the descriptor stays open until Close. m_secure stays set after
// CloseTls, and that is what makes Send and Receive refuse from here on rather than fall back to
// clear text. A peer that has already gone gives false, but no log entry.
bool LinuxOcp1Socket::Shutdown()
{
    if (!CheckOpen("Trying to have an invalid socket shutdown")) {
        return false;
    }
    CloseTls();
    if (HostInterfaceShutdown(m_descriptor, SHUT_WR) != 0) {
        // A peer that is already gone is no error of the device's.
        const int32_t error = HostInterfaceGetLastSocketError();
        if (error != ENOTCONN) {
            LOG_ERROR("Socket error when shutting down, errorcode=%d", error);
        }
        return false;
    }
    return true;
}

// Returns false when the close reports an error, yet the object counts as closed either way and
// can be opened again. The network and transport types are kept for that next Open.
bool LinuxOcp1Socket::Close()
{
    if (!CheckOpen("Trying to have an invalid socket close")) {
        return false;
    }
    CloseTls();
    const bool closed = HostInterfaceCloseSocket(m_descriptor) == 0;
    if (!closed) {
        LOG_ERROR("Socket error when closing, errorcode=%d", HostInterfaceGetLastSocketError());
    }
    // Linux releases the descriptor even when close reports an error; a
    // second close could hit a descriptor opened meanwhile elsewhere.
    m_descriptor = -1;
    m_remoteAddress.clear();
    m_remotePort = 0;
    // Reset only now that the descriptor is gone: while it was open, clearing this flag would have
    // let Send write clear text to it.
    m_secure = false;
    m_handshakeFailed = false;
    return closed;
}

// Setting the number to -1 makes a repeated call harmless, so Shutdown followed by Close ends the
// TLS connection once. Callers run this before they touch the descriptor underneath.
void LinuxOcp1Socket::CloseTls()
{
    if (m_secure && m_tlsConnection >= 0) {
        SSLClose(m_tlsConnection);
        m_tlsConnection = -1;
    }
}

// Asks the glue for the handshake's outcome, waiting at most waitMs: positive is finished, 0 still
// running, negative failed. A failure is remembered, so later calls return -1 at once and the
// error is logged a single time. Success is not remembered; each Send and Receive asks again.
int32_t LinuxOcp1Socket::TakeOverHandshake(uint32_t waitMs)
{
    if (m_handshakeFailed) {
        return -1;
    }
    const int32_t result = SSLFinishHandshake(m_tlsConnection, waitMs);
    if (result < 0) {
        m_handshakeFailed = true;
        LOG_ERROR("SSLAccept failed socket=%d, errorcode=%d, port=%u", static_cast<int>(m_descriptor),
                  static_cast<int>(result), static_cast<unsigned>(LocalPort()));
    }
    return result;
}

// Turns a name or numeric text into an address with the port set. On failure address and length
// are left untouched, so callers must not use them. Only the first result of the lookup is taken.
bool LinuxOcp1Socket::Resolve(const std::string& hostOrIp, uint16_t port, SocketAddr& address,
                              socklen_t& length) const
{
    std::string name = hostOrIp;
    if (name.empty()) {
        char hostName[kHostNameSize + 1] = {};
        if (HostInterfaceGetHostName(hostName, kHostNameSize) != 0) {
            LOG_ERROR("Getting the local machine's host name failed, errorcode=%d", HostInterfaceGetLastError());
            name = "localhost";
        } else {
            name = hostName;
        }
    }
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    // Restricts the lookup to the family of the descriptor; an address of the other family could
    // not be used with it.
    hints.ai_family = Family();
    addrinfo* results = nullptr;
    const int32_t error = HostInterfaceGetAddrInfo(name.c_str(), nullptr, &hints, reinterpret_cast<void**>(&results));
    if (error != 0 || results == nullptr || results->ai_addr == nullptr ||
        results->ai_addrlen > static_cast<socklen_t>(sizeof address)) {
        LOG_ERROR("getaddrinfo failed, errorcode=%d", static_cast<int>(error));
        HostInterfaceFreeAddrInfo(results);
        return false;
    }
    memset(&address, 0, sizeof address);
    memcpy(&address, results->ai_addr, results->ai_addrlen);
    length = results->ai_addrlen;
    HostInterfaceFreeAddrInfo(results);
    // The lookup was made without a service, so the port is filled in here. It sits in a
    // family-specific structure, hence the two cases.
    if (address.base.sa_family == AF_INET6) {
        address.v6.sin6_port = htons(port);
    } else {
        address.v4.sin_port = htons(port);
    }
    return true;
}

// The shared guard of the methods that need a descriptor. They pass only the text; where comes
// from the default argument, and its line is the one logged.
bool LinuxOcp1Socket::CheckOpen(const char* warning, OcfLogSite where) const
{
    if (!IsOpen()) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourcePath,
                                                  {where.line, where}, "%s", warning);
        return false;
    }
    return true;
}

// IPv4 is the fallback for any type other than IPv6. Open, Bind and Resolve all take the family
// from here, which keeps descriptor and addresses in agreement.
int32_t LinuxOcp1Socket::Family() const
{
    return m_networkType == kSocketNetworkProtocolIPv6 ? AF_INET6 : AF_INET;
}

// Serves the log messages: it reads the stored address without a system call, so it cannot disturb
// the error code being reported.
uint16_t LinuxOcp1Socket::LocalPort() const
{
    return PortOf(m_localAddress);
}
