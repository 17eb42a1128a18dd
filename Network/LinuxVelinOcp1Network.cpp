/*
 * Sends log lines as UDP datagrams to a destination that can be changed at run time, and reports
 * one fixed device type. Initialize registers the object with the logger, whose lines then reach
 * LogInternal; ConfigureIpLogging opens, replaces or closes the socket they leave through. Both
 * work on m_socket and m_destination under m_mutex. Errors met under that mutex are kept in local
 * variables and logged after its release, because a logged line comes back into LogInternal.
 */
#include "LinuxVelinOcp1Network.h"

#include <netdb.h>
#include <netinet/in.h>

#include <cstring>

#include "IOcp1Network.h"
#include "OcfHostInterface.h"
#include "Ocp1HostInterface.h"
#include "Ocp1HostInterfaceOSLinux.h"

namespace {

constexpr const char* kSourcePath = "Network/LinuxVelinOcp1Network";
constexpr DeviceType kHostDeviceType = kDeviceTypeTransparent;

// The caller passes its own __LINE__, so the log names the place that failed and not this helper.
// Call it without m_mutex held.
void LogError(uint32_t line, const char* format, int32_t error)
{
    OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourcePath, line, format,
                                              static_cast<int>(error));
}

}  // namespace

// Does not unregister from the logger; Terminate does that and has to run first, or lines could
// still arrive here.
LinuxVelinOcp1Network::~LinuxVelinOcp1Network()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    CloseSocket();
}

// The level is ignored: whatever the logger hands over is sent. Without a configured destination
// the line is dropped. The text "abc" leaves as 4 bytes, the zero included.
void LinuxVelinOcp1Network::LogInternal(uint8_t, const std::string& line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_socket < 0) {
        return;
    }
    // The line with its terminating zero; a lost datagram is not retried,
    // and a full socket buffer never holds up the thread that logs.
    HostInterfaceSendTo(m_socket, line.c_str(), static_cast<int32_t>(line.size() + 1), MSG_DONTWAIT,
                        &m_destination, static_cast<int32_t>(m_destinationLength));
}

bool LinuxVelinOcp1Network::Initialize()
{
    // The network object exists only once Ocp1HostInterface::Initialize has made it, and that
    // already called its Initialize, so this is a repeated call.
    IOcp1Network* network = Ocp1HostInterface::GetInstance()->GetNetworkObject();
    if (network == nullptr || !network->Initialize()) {
        return false;
    }
    return OcfHostInterface::GetLogger()->AddLogger(*this);
}

// Leaves the socket open; an empty host in ConfigureIpLogging or the destructor closes it.
void LinuxVelinOcp1Network::Terminate()
{
    OcfHostInterface::GetLogger()->RemoveLogger(*this);
}

// An empty host turns remote logging off. Any other host is resolved, then the socket is replaced,
// then errors are logged.
bool LinuxVelinOcp1Network::ConfigureIpLogging(SocketNetworkProtocolType type, const std::string& host,
                                               uint16_t port)
{
    if (host.empty()) {
        int32_t closeError = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_socket < 0) {
                return true;
            }
            // Closed here and not through CloseSocket, which drops the result that this path
            // reports.
            if (HostInterfaceCloseSocket(m_socket) != 0) {
                closeError = HostInterfaceGetLastSocketError();
            }
            // Forgotten even after an error: Linux has released the descriptor by then, and a
            // second close could hit a number reused by another thread.
            m_socket = -1;
        }
        // Lines are written only with the object's mutex released: the
        // logger calls LogInternal with its own mutex held.
        if (closeError != 0) {
            LogError(__LINE__, "Socket error when closing, errorcode=%d", closeError);
            return false;
        }
        return true;
    }

    const bool ipv6 = type == kSocketNetworkProtocolIPv6;
    const int32_t family = ipv6 ? AF_INET6 : AF_INET;
    // Resolved before the mutex is taken: a slow name server must not hold
    // up every thread that logs.
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    // Limits the results to the chosen family, on which the address casts below rely.
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* results = nullptr;
    int32_t resolveError = HostInterfaceGetAddrInfo(host.c_str(), nullptr, &hints, reinterpret_cast<void**>(&results));
    // A success without an address counts as an unknown name, so ai_addr is never read through
    // null.
    if (resolveError == 0 && (results == nullptr || results->ai_addr == nullptr)) {
        resolveError = EAI_NONAME;
    }

    int32_t createError = 0;
    int32_t optionError = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The old socket goes even when the new host did not resolve.
        CloseSocket();
        m_protocolType = type;
        if (resolveError == 0) {
            m_socket = HostInterfaceSocket(family, SOCK_DGRAM, IPPROTO_UDP);
            if (m_socket < 0) {
                createError = HostInterfaceGetLastSocketError();
            } else {
                const int32_t one = 1;
                if (HostInterfaceSetSockOpt(m_socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one),
                                            sizeof one) != 0) {
                    optionError = HostInterfaceGetLastSocketError();
                }
                // Clears what an earlier destination, perhaps of the other family, left behind.
                memset(&m_destination, 0, sizeof m_destination);
                if (ipv6) {
                    sockaddr_in6* destination = reinterpret_cast<sockaddr_in6*>(&m_destination);
                    destination->sin6_family = AF_INET6;
                    // The lookup had no service name, so the port is filled in here, in network
                    // order: 5000 (0x1388) is stored as the bytes 13 88.
                    destination->sin6_port = htons(port);
                    destination->sin6_addr = reinterpret_cast<const sockaddr_in6*>(results->ai_addr)->sin6_addr;
                    m_destinationLength = sizeof(sockaddr_in6);
                } else {
                    sockaddr_in* destination = reinterpret_cast<sockaddr_in*>(&m_destination);
                    destination->sin_family = AF_INET;
                    destination->sin_port = htons(port);
                    destination->sin_addr = reinterpret_cast<const sockaddr_in*>(results->ai_addr)->sin_addr;
                    m_destinationLength = sizeof(sockaddr_in);
                }
            }
        }
    }
    // The address has been copied by now. After a failed lookup the pointer may be null, which the
    // wrapper accepts.
    HostInterfaceFreeAddrInfo(results);

    if (resolveError != 0) {
        LogError(__LINE__, ipv6 ? "getaddrinfo IPv6 failed, errorcode=%d\n" : "getaddrinfo IPv4 failed, errorcode=%d\n",
                 resolveError);
        return false;
    }
    if (createError != 0) {
        LogError(__LINE__, "Create socket failed, errorcode=%d\n", createError);
        return false;
    }
    // The socket still sends without this option, so the failure is logged but the call succeeds.
    if (optionError != 0) {
        LogError(__LINE__, "setsockopt SO_REUSEADDR failed, errorcode=%d\n", optionError);
    }
    return true;
}

bool LinuxVelinOcp1Network::GetCurrentDeviceType(DeviceType& type)
{
    type = kHostDeviceType;
    return true;
}

// The type is fixed; even a request for the current one is refused.
bool LinuxVelinOcp1Network::SetCurrentDeviceType(DeviceType)
{
    return false;
}

bool LinuxVelinOcp1Network::GetAvailableDeviceTypes(std::vector<DeviceType>& types)
{
    types.clear();
    types.push_back(kHostDeviceType);
    return true;
}

// The caller holds m_mutex. Locking it here again would deadlock, as std::mutex is not recursive.
void LinuxVelinOcp1Network::CloseSocket()
{
    if (m_socket >= 0) {
        HostInterfaceCloseSocket(m_socket);
        m_socket = -1;
    }
}
