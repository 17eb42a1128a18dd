/*
 * Runs one thread that receives UDP datagrams on the relay port, acknowledges each to its sender
 * and sends it on unchanged to the reregistration port. The content is not parsed here, so judging
 * a message is left to its receivers. Initialize and Shutdown control the thread through m_running
 * and m_wakeup, while the socket belongs to the thread function alone. The service list does not
 * influence relaying; it tells the caller of RemoveService when the last user has gone.
 */
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "LinuxOcp1Service.h"
#include "LinuxOcp1Socket.h"
#include "OcfHostInterface.h"
#include "OcfSourceLog.h"

namespace {

constexpr const char* kSourcePath = "ZeroConf/ReregistrationRequestRelay";

}  // namespace

LinuxOcp1Service::ReregistrationRequestRelay* LinuxOcp1Service::ReregistrationRequestRelay::m_pSingleton = nullptr;

LinuxOcp1Service::ReregistrationRequestRelay* LinuxOcp1Service::ReregistrationRequestRelay::GetInstance()
{
    if (m_pSingleton == nullptr) {
        m_pSingleton = new ReregistrationRequestRelay();
    }
    return m_pSingleton;
}

void LinuxOcp1Service::ReregistrationRequestRelay::FreeInstance()
{
    // The destructor calls Shutdown, so the thread is told to stop and joined before the object
    // goes. Without an instance this does nothing, and a later GetInstance creates a new one.
    delete m_pSingleton;
    m_pSingleton = nullptr;
}

LinuxOcp1Service::ReregistrationRequestRelay::~ReregistrationRequestRelay()
{
    Shutdown();
}

bool LinuxOcp1Service::ReregistrationRequestRelay::Initialize()
{
    // A set m_thread means the relay was started, so further calls change nothing. The failure
    // paths below reset it so that a later call can try again.
    if (m_thread) {
        return true;
    }
    m_thread = std::make_unique<LinuxOcfThread>();
    if (!m_thread->Initialize(*this)) {
        m_thread.reset();
        return false;
    }
    // A signal left from an earlier Shutdown is cleared first. m_running has to be true before
    // Start, or the new thread could find it false and leave its loop at once.
    m_wakeup.Clear();
    m_running = true;
    if (!m_thread->Start()) {
        LOG_ERROR("Starting the message relay thread failed.");
        m_running = false;
        m_thread->Terminate();
        m_thread.reset();
        return false;
    }
    return true;
}

bool LinuxOcp1Service::ReregistrationRequestRelay::Shutdown()
{
    if (!m_thread) {
        return true;
    }
    // The flag is cleared before the signal, so that the thread, once woken from poll, already
    // sees that it has to end.
    m_running = false;
    m_wakeup.Signal();
    if (!m_thread->Join(kJoinTimeoutMs)) {
        LOG_WARNING("Joining the message relay thread failed.");
    }
    m_thread->Terminate();
    m_thread.reset();
    return true;
}

void LinuxOcp1Service::ReregistrationRequestRelay::RegisterService(LinuxOcp1Service& service)
{
    // Duplicates are kept: a service registered twice has to be removed twice before the list is
    // empty.
    m_services.push_back(&service);
}

bool LinuxOcp1Service::ReregistrationRequestRelay::RemoveService(const LinuxOcp1Service& service)
{
    // Compares addresses, not contents. An unknown service removes nothing, and the result still
    // tells whether the list is empty.
    const auto found = std::find(m_services.begin(), m_services.end(), &service);
    if (found != m_services.end()) {
        m_services.erase(found);
    }
    return m_services.empty();
}

void LinuxOcp1Service::ReregistrationRequestRelay::OnThreadExecute()
{
    LinuxOcp1Socket socket;
    if (!socket.SetNetworkProtocolType(kSocketNetworkProtocolIPv4) ||
        !socket.SetTransportProtocolType(kSocketTransportProtocolUDP) || !socket.Open() || !socket.Bind(kRelayPort)) {
        LOG_ERROR("Failed to create relay socket.");
        socket.Close();
        return;
    }
    const int enable = 1;
    // Linux refuses to send to a broadcast address from a socket without this option.
    if (setsockopt(socket.GetDescriptor(), SOL_SOCKET, SO_BROADCAST, &enable, sizeof enable) != 0) {
        LOG_ERROR("Failed to prepare socket for broadcasting.");
        socket.Close();
        return;
    }
    while (m_running) {
        // Built anew for each pass. The second entry only ends the wait early; it carries no data
        // to handle.
        struct pollfd entries[2] = {{socket.GetDescriptor(), POLLIN, 0}, {m_wakeup.Descriptor(), POLLIN, 0}};
        const int ready = poll(entries, 2, static_cast<int>(kPassWaitMs));
        if (ready < 0) {
            // A signal handler interrupted the wait, which is no socket error, so the loop goes on
            // after checking m_running again.
            if (errno == EINTR) {
                continue;
            }
            LOG_ERROR("Select on relay socket failed, error %d", errno);
            break;
        }
        // A timeout, a stop request or a wakeup without a datagram all lead back to the loop
        // condition, which decides whether to end.
        if (ready == 0 || !m_running || (entries[0].revents & POLLIN) == 0) {
            continue;
        }
        // The result is ignored on purpose of the loop: one datagram that cannot be relayed does
        // not stop the thread.
        RelayOne(socket);
    }
    socket.Close();
}

bool LinuxOcp1Service::ReregistrationRequestRelay::RelayOne(LinuxOcp1Socket& socket)
{
    uint8_t datagram[kMaxDatagramSize];
    std::string source;
    uint16_t sourcePort = 0;
    const int32_t received = socket.ReceiveFrom(datagram, kMaxDatagramSize, source, sourcePort);
    // Errors and empty datagrams are neither acknowledged nor forwarded.
    if (received <= 0) {
        return false;
    }
    // The ack only confirms arrival here, as it goes out before the forwarding is tried. If it
    // fails, the datagram is forwarded all the same.
    const uint8_t ack = kAck;
    if (socket.SendTo(&ack, sizeof ack, source, sourcePort) <= 0) {
        LOG_ERROR("Failed to ack reconfirm request");
    }
    if (socket.SendTo(datagram, received, kForwardAddress, LinuxOcp1Service::kReregistrationPort) <= 0) {
        LOG_ERROR("Failed to relay packet");
        return false;
    }
    return true;
}
