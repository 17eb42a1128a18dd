/*
 * Serves OCP.1 controllers over plain and secure TCP, and uses one UDP socket both to send fast
 * notifications and to receive device-reset datagrams. Initialize builds the pools, Startup opens
 * the sockets and advertises them through DNS-SD, and Shutdown and Teardown undo this in turn;
 * m_status holds the stage reached. In between, a select loop calls AddSelectables and then
 * HandleSelectables, which accepts controllers, runs their connections and notes new, lost,
 * keep-alive and message sessions in queues. The session getters hand those queues out and empty
 * them. The maps, the queues and the one send buffer are shared, so the loop and the send methods
 * hold the network's mutex while they use them.
 */
#include "Ocp1Network.h"

#include <arpa/inet.h>
#include <sys/select.h>

#include <algorithm>

#include "IOcfLog.h"
#include "IOcp1Network.h"
#include "IOcp1Service.h"
#include "IOcp1Socket.h"
#include "OcaCommandHandler.h"
#include "OcaDeviceManager.h"
#include "OcaObjectLock.h"
#include "OcaSecurityManager.h"
#include "OcfHostInterface.h"
#include "OcfLogText.h"
#include "OcfSelectableSet.h"
#include "Ocp1HostInterface.h"
#include "Ocp1Pdu.h"

namespace {

constexpr const char* kSourceTag = "Ocp1Network";

IOcfLog* Log()
{
    return OcfHostInterface::GetLogger();
}

Ocp1HostInterface* Host()
{
    return Ocp1HostInterface::GetInstance();
}

// May be null when the host offers no network object. The users of this helper test for that, so
// Initialize then fails and the statistics calls return an error status.
IOcp1Network* HostNetwork()
{
    return Host()->GetNetworkObject();
}

// A name given in the node ID wins; otherwise the device name is asked for. The constructor calls
// this in its initializer list, so the device manager must be able to answer by then. If it can't,
// the name stays empty, which IsRegistrableServiceName accepts.
OcaString InitialServiceName(const Ocp1NetworkNodeID& idAdvertised)
{
    if (!idAdvertised.GetNodeID().GetText().empty()) {
        return idAdvertised.GetNodeID();
    }
    OcaString name;
    const OcaStatus status = OcaDeviceManager::GetInstance()->GetDeviceName(name);
    if (status != OCASTATUS_OK) {
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                          "Failed to get DeviceName (rc = %d)", static_cast<int>(status));
        return OcaString();
    }
    return name;
}

// Both numeric IPv4 texts naming the same address. A host name never
// matches, so nothing is ever resolved on the main loop.
bool SameNumericHost(const std::string& left, const std::string& right)
{
    in_addr a{};
    in_addr b{};
    return inet_pton(AF_INET, left.c_str(), &a) == 1 && inet_pton(AF_INET, right.c_str(), &b) == 1 &&
           a.s_addr == b.s_addr;
}

// An empty pointer is passed over, so this also works after an Initialize that never got as far as
// making the pool. Resetting the pointer is what lets RetrieveMessage, ReturnMessage and
// ReturnConnection see that the pool is gone.
template <typename Pool>
void TeardownPool(std::unique_ptr<Pool>& pool)
{
    if (pool) {
        pool->Teardown();
        pool.reset();
    }
}

}  // namespace

// Holds the network's mutex until the end of the scope, so that each early return gives it back.
// Helpers such as StopServing, Accept, HandleConnections and FindSocketConnection take no Guard
// themselves and rely on the one of their caller.
class Ocp1Network::Guard : public OcaObjectLock
{
public:
    using OcaObjectLock::OcaObjectLock;
};

// The base is given an empty interface list; the real one lives in m_systemInterfaces. Whether
// interfaces were given has to be kept in m_interfacesGiven, because Initialize fills the list in
// both cases and the difference could not be told from it afterwards. The flag later decides
// between one registration per interface and a single general one.
Ocp1Network::Ocp1Network(uint32_t objectNumber, bool lockable, const OcaString& role,
                         const Ocp1NetworkNodeID& idAdvertised, const SystemInterfaceList& interfaces,
                         const std::vector<std::string>& extraTxtRecords, const OcaString& registrationDomain,
                         uint16_t insecurePort, uint16_t securePort)
    : OcaNetwork(objectNumber, lockable, role, OCANETWORKLINKTYPE_ETHERNET_WIRED, idAdvertised,
                 OCANETWORKCONTROLPROTOCOL_OCP01, OCANETWORKMEDIAPROTOCOL_NONE, SystemInterfaces()),
      m_insecurePort(insecurePort),
      m_securePort(securePort),
      m_extraTxtRecords(extraTxtRecords),
      m_serviceName(InitialServiceName(idAdvertised)),
      m_registrationDomain(registrationDomain),
      m_systemInterfaces(interfaces),
      m_interfacesGiven(!interfaces.IsEmpty())
{
}

Ocp1Network::~Ocp1Network() = default;

// ---- life cycle

bool Ocp1Network::Initialize(uint16_t maxConnections, uint16_t maxCommands, uint16_t maxNotifications,
                             uint32_t bufferSize)
{
    bool result = OcaNetwork::Initialize(maxConnections, maxCommands, maxNotifications, bufferSize);
    Guard guard(*this);
    // A network already past UNKNOWN keeps its pools: making them anew would pull the messages and
    // connections in use from under their holders. The call then just passes on what the base
    // answered.
    if (!result || m_status != OCANETWORKSTATUS_UNKNOWN) {
        return result;
    }
    // This pool belongs to the base class, so the base has to be initialized before the command,
    // notification and response pools that draw on it. Teardown keeps the reverse order and calls
    // the base last.
    OcaMessageParameters::Pool& parameters = *InternalGetMessageParameterPool();
    m_headerPool = std::make_unique<Ocp1MessageHeader::Pool>(GetMessageBufferTotal());
    m_commandPool = std::make_unique<Ocp1MessageCommand::Pool>(maxCommands, parameters);
    m_keepAlivePool = std::make_unique<Ocp1MessageKeepAlive::Pool>(maxConnections);
    m_notificationPool = std::make_unique<Ocp1MessageNotification::Pool>(maxNotifications, parameters);
    m_responsePool = std::make_unique<Ocp1MessageResponse::Pool>(maxCommands, parameters);
    m_headerPool->Initialize();
    m_commandPool->Initialize();
    m_keepAlivePool->Initialize();
    m_notificationPool->Initialize();
    m_responsePool->Initialize();
    // Made last, since the connections are given the header pool and this network to work with.
    m_connectionPool =
        std::make_unique<Ocp1SocketConnection::Pool>(maxConnections, *this, *m_headerPool, bufferSize);
    m_connectionPool->Initialize();
    m_bufferSize = bufferSize;
    // One buffer serves the sends of all connections and the fast notifications. It may be filled
    // only under the mutex, or two messages would mix in it.
    m_sendBuffer = std::make_unique<uint8_t[]>(bufferSize);

    IOcp1Network* host = HostNetwork();
    if (host == nullptr) {
        return false;
    }
    // An Initialize that fails further down leaves the status at UNKNOWN and may be called again.
    // The flag keeps that second call from registering the handler twice, and tells Teardown
    // whether there is something to unregister.
    if (!m_registeredWithHelper) {
        if (!Ocp1NetworkHelper::RegisterEventHandler(*this)) {
            return false;
        }
        m_registeredWithHelper = true;
    }

    // Of the interfaces given, only the index is used; address, gateway, domain and the rest are
    // read from the host. One that cannot be read fails the whole call, because the device was
    // told to serve on it. The stored list is replaced only after all of them have been read.
    if (m_interfacesGiven) {
        SystemInterfaceList refreshed;
        for (uint32_t index = 0; index < m_systemInterfaces.GetCount(); ++index) {
            Ocp1NetworkSystemInterfaceID entry;
            const uint32_t interfaceIndex = m_systemInterfaces[index].GetInterfaceIndex();
            if (!QueryInterface(interfaceIndex, entry)) {
                Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                                  "Failed to retrieve interface information for index %u",
                                  static_cast<unsigned>(interfaceIndex));
                return false;
            }
            refreshed.Add(entry);
        }
        m_systemInterfaces = refreshed;
    } else {
        // With no interfaces given, the host's own are listed. The count is cut to the size of the
        // array, so that a host reporting more indexes than fit cannot make the loop read past its
        // end.
        uint32_t indexes[kMaxInterfaceIndexes] = {};
        const uint32_t count = std::min(host->GetAvailableInterfaceIndexes(indexes, kMaxInterfaceIndexes),
                                        kMaxInterfaceIndexes);
        SystemInterfaceList found;
        for (uint32_t index = 0; index < count; ++index) {
            Ocp1NetworkSystemInterfaceID entry;
            if (!QueryInterface(indexes[index], entry)) {
                Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                                  "Failed to retrieve interface information for index %u",
                                  static_cast<unsigned>(indexes[index]));
                // Ends the search but keeps what was found, and Initialize goes on. With indexes
                // 2, 3 and 4 and a failure at 3, the list holds interface 2 alone. This differs
                // from the branch above, where a failure is final.
                break;
            }
            found.Add(entry);
        }
        m_systemInterfaces = found;
    }
    m_status = OCANETWORKSTATUS_STOPPED;
    return true;
}

// Reads the MAC address and the configuration of one interface from the host. The entry is
// assigned only when both calls succeed, so on false the caller's object is unchanged.
bool Ocp1Network::QueryInterface(uint32_t interfaceIndex, Ocp1NetworkSystemInterfaceID& entry) const
{
    IOcp1Network* host = HostNetwork();
    uint8_t mac[IOcp1Network::kMacAddressLength] = {};
    IPParametersType type = IPParametersType::Unknown;
    std::string ip;
    uint8_t prefix = 0;
    std::string gateway;
    std::string dns;
    std::string domain;
    uint64_t speed = 0;
    bool up = false;
    if (host == nullptr || !host->GetMACAddress(interfaceIndex, mac, sizeof mac) ||
        !host->GetNetworkConfiguration(interfaceIndex, type, ip, prefix, gateway, dns, domain, speed, up)) {
        return false;
    }
    // The IP parameter type is converted by its number, so IPParametersType and
    // Ocp1IPParametersType must keep the same values for the same meaning.
    // OnInterfaceStatusChanged and SetSystemInterfacesValue depend on this too.
    entry = Ocp1NetworkSystemInterfaceID(interfaceIndex, OcaString(ip), prefix, OcaString(gateway), OcaString(dns),
                                         OcaString(domain), up, speed, static_cast<Ocp1IPParametersType>(type),
                                         OcaBlobFixedLen<6>(mac));
    return true;
}

void Ocp1Network::DestroyPools()
{
    // In the reverse of the order they were made in: the connections use the header pool.
    TeardownPool(m_connectionPool);
    TeardownPool(m_responsePool);
    TeardownPool(m_notificationPool);
    TeardownPool(m_keepAlivePool);
    TeardownPool(m_commandPool);
    TeardownPool(m_headerPool);
}

void Ocp1Network::Teardown()
{
    {
        // The inner scope releases the mutex before the base is torn down at the end.
        Guard guard(*this);
        // UNKNOWN is let through besides STOPPED, so that a network whose Initialize failed
        // half-way can still give back its pools and its event handler registration. A network
        // that is starting or ready has to be shut down first.
        if (m_status != OCANETWORKSTATUS_UNKNOWN && m_status != OCANETWORKSTATUS_STOPPED) {
            Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                              "Invalid network state %d, expected state %d", static_cast<int>(m_status),
                              static_cast<int>(OCANETWORKSTATUS_STOPPED));
            // The base keeps its parameter pool and registration too: the
            // running connections' messages draw on that pool.
            return;
        }
        if (m_registeredWithHelper) {
            Ocp1NetworkHelper::UnregisterEventHandler(*this);
            m_registeredWithHelper = false;
        }
        // A Startup that failed part-way leaves sockets and registrations of
        // a stopped network behind; they go with it.
        StopServing(true);
        // Has to follow StopServing(true), which hands the connections back to a pool that must
        // still exist then.
        DestroyPools();
        m_sendBuffer.reset();
        m_bufferSize = 0;
        m_systemInterfaces.Clear();
        m_status = OCANETWORKSTATUS_UNKNOWN;
    }
    OcaNetwork::Teardown();
}

// Gets a TCP socket from the host, binds it and listens. On success the listener is set and
// boundPort holds its port; on failure the listener is null again and boundPort is untouched. The
// rest of the class takes a non-null listener pointer to mean an open listener.
bool Ocp1Network::OpenListener(uint16_t port, IOcp1Socket*& listener, uint16_t& boundPort, const char* poolError)
{
    listener = Host()->RetrieveSocket(kSocketNetworkProtocolIPv4, kSocketTransportProtocolTCP);
    if (listener == nullptr) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__, "%s", poolError);
        return false;
    }
    if (!listener->Open() || !listener->Bind(port) || !listener->Listen(SOCKETBACKLOG)) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Unable to listen for controllers on TCP port %u", static_cast<unsigned>(port));
        CloseSocket(listener);
        return false;
    }
    // Read back from the socket instead of copied from the argument: with port 0 the system
    // chooses one, and DNS-SD has to announce the port that controllers can really reach.
    boundPort = listener->GetPort();
    return true;
}

// The UDP counterpart of OpenListener. The caller passes its own pointer, not necessarily
// m_udpSocket, which lets SetResetKey try a new port while the old socket stays open. On failure
// the pointer is null.
bool Ocp1Network::OpenUdpSocket(uint16_t port, IOcp1Socket*& socket) const
{
    socket = Host()->RetrieveSocket(kSocketNetworkProtocolIPv4, kSocketTransportProtocolUDP);
    if (socket == nullptr) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Unable to retrieve UDP notification send / device reset receive socket");
        return false;
    }
    if (!socket->Open() || !socket->Bind(port)) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Unable to bind socket to port %u", static_cast<unsigned>(port));
        CloseSocket(socket);
        return false;
    }
    return true;
}

// Takes the pointer by reference to clear it, since other methods read a null pointer as closed.
// It may be called on one that is null already, so the callers need not test first.
void Ocp1Network::CloseSocket(IOcp1Socket*& socket)
{
    if (socket != nullptr) {
        socket->Close();
        Host()->ReleaseSocket(socket);
        socket = nullptr;
    }
}

// Goes from STOPPED to READY by way of STARTING_UP; in another state it is refused. A failure puts
// the status back to STOPPED, so the call may be repeated.
OcaStatus Ocp1Network::Startup()
{
    Guard guard(*this);
    if (m_status != OCANETWORKSTATUS_STOPPED) {
        return OCASTATUS_PROCESSING_FAILED;
    }
    m_status = OCANETWORKSTATUS_STARTING_UP;
    OcaSecurityManager* security = OcaSecurityManager::GetInstance();
    bool opened = true;
    // Opened only if the pointer is null: a listener that an earlier attempt opened before failing
    // at a later step is still there and is used again. Binding its port a second time would fail.
    if (!security->IsSecureControlData() && m_insecureListener == nullptr) {
        opened = OpenListener(m_insecurePort, m_insecureListener, m_boundInsecurePort,
                              "Unable to retrieve TCP listen socket for insecure connections");
    }
    if (opened && security->AllowSecureControlData() && m_secureListener == nullptr) {
        opened = OpenListener(m_securePort, m_secureListener, m_boundSecurePort,
                              "Unable to retrieve TCP listen socket for secure connections");
    }
    // A socket is already there if SetResetKey was called while the network was stopped, and it
    // must be kept, as it is bound to the reset port. Otherwise port 0 lets the system pick one,
    // which is enough for sending fast notifications.
    if (opened && m_udpSocket == nullptr) {
        opened = OpenUdpSocket(0, m_udpSocket);
    }
    if (!opened) {
        m_status = OCANETWORKSTATUS_STOPPED;
        return OCASTATUS_PROCESSING_FAILED;
    }
    // Registration comes after the listeners, because Register announces the ports they were bound
    // to.
    OcaStatus status = RegisterRegistrationServices(false);
    if (status == OCASTATUS_OK) {
        status = RegisterRegistrationServices(true);
    }
    // Reached when the TXT records could not be made or no registration service was left. A single
    // registration that fails is merely logged and counted in RegisterRegistrationServices, and
    // the network still becomes READY.
    if (status != OCASTATUS_OK) {
        UnregisterFromAllRegistrationServices(false);
        m_status = OCANETWORKSTATUS_STOPPED;
        return status;
    }
    m_status = OCANETWORKSTATUS_READY;
    return OCASTATUS_OK;
}

OcaStatus Ocp1Network::Shutdown()
{
    Guard guard(*this);
    if (m_status != OCANETWORKSTATUS_READY) {
        return OCASTATUS_PROCESSING_FAILED;
    }
    // The connections stay in the maps: the next pass reports them lost.
    StopServing(false);
    m_status = OCANETWORKSTATUS_STOPPED;
    return OCASTATUS_OK;
}

// Compares with the id of the local session, so a controller connected over the network gets
// false.
bool Ocp1Network::MayShutdownFrom(uint16_t session) const
{
    return session == OcaCommandHandler::kLocalSession;
}

// Leaves the registration services, closes the reset socket and the listeners
// and shuts the connections down; released, they go back to their pool too.
void Ocp1Network::StopServing(bool releaseConnections)
{
    // Withdrawn before the sockets close, so that the device is no longer advertised on ports
    // where nobody listens.
    UnregisterFromAllRegistrationServices(false);
    if (m_udpSocket != nullptr) {
        // The group can be left only through the open socket, so this comes before closing it.
        LeaveResetGroup();
        CloseSocket(m_udpSocket);
    }
    CloseSocket(m_insecureListener);
    CloseSocket(m_secureListener);
    m_boundInsecurePort = 0;
    m_boundSecurePort = 0;
    ShutdownConnections(m_insecureConnections, releaseConnections);
    ShutdownConnections(m_secureConnections, releaseConnections);
}

// Without release the entries stay, and HandleConnections later finds them closed, reports their
// sessions lost and returns them. With release the pool gets them back here, and the map must be
// cleared too: its pointers would refer to objects the pool may hand out again or destroy.
// Clearing after the loop keeps the iteration valid.
void Ocp1Network::ShutdownConnections(std::map<uint16_t, Ocp1SocketConnection*>& connections, bool release)
{
    for (auto& [session, connection] : connections) {
        connection->Shutdown();
        if (release) {
            ReturnConnection(connection);
        }
    }
    if (release) {
        connections.clear();
    }
}

void Ocp1Network::ReturnConnection(Ocp1SocketConnection* connection)
{
    // The pool is missing before Initialize and after DestroyPools.
    if (m_connectionPool) {
        m_connectionPool->ReturnObject(connection);
    }
}

OcaStatus Ocp1Network::GetStatus(OcaNetworkStatus& status) const
{
    Guard guard(*this);
    status = m_status;
    return OCASTATUS_OK;
}

// ---- select loop

void Ocp1Network::AddSelectables(OcfSelectableSet& read, OcfSelectableSet& write, OcfSelectableSet&)
{
    Guard guard(*this);
    // A socket that the set does not take is only logged: it stays open but is not waited on in
    // this round. The pointers are null while the network is stopped or the kind of connection is
    // switched off.
    if (m_insecureListener != nullptr && !read.Add(*m_insecureListener)) {
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                          "Failed to add insecure TCP listen socket to read SelectableSet");
    }
    if (m_secureListener != nullptr && !read.Add(*m_secureListener)) {
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                          "Failed to add secure TCP listen socket to read SelectableSet");
    }
    if (m_udpSocket != nullptr && !read.Add(*m_udpSocket)) {
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                          "Failed to add UDP device reset receive socket to read SelectableSet");
    }
    const auto addConnections = [&](std::map<uint16_t, Ocp1SocketConnection*>& connections, const char* warning) {
        for (auto& [session, connection] : connections) {
            IOcp1Socket* socket = connection->GetSocket();
            // Closed connections remain in the map until HandleConnections removes them, and must
            // not be selected on.
            if (!connection->IsOpen() || socket == nullptr) {
                continue;
            }
            // A socket that reports itself optimized for receive select is left out of the read
            // set on purpose. HandleConnections finds its data through ReceiveDataPending instead.
            if (!socket->IsOptimizedForReceiveSelect() && !read.Add(*socket)) {
                Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__, "%s",
                                  warning);
            }
            // A controller that reads slowly gets the rest of its PDUs as
            // soon as its socket takes them.
            if (connection->HasQueuedOutput()) {
                write.Add(*socket);
            }
        }
    };
    addConnections(m_insecureConnections, "Failed to add insecure controller socket to read SelectableSet");
    addConnections(m_secureConnections, "Failed to add secure controller socket to read SelectableSet");
}

void Ocp1Network::HandleSelectables(const OcfSelectableSet& read, const OcfSelectableSet&, const OcfSelectableSet&)
{
    // Collects one connection count for each change in this pass, to be reported in order after
    // the mutex has been released.
    std::vector<uint16_t> counts;
    bool insecurePending = false;
    bool securePending = false;
    {
        Guard guard(*this);
        // Done before the listeners are looked at, so that a plain controller waiting in this very
        // pass is no longer accepted: the plain listener is null from here on.
        if (m_securitySwitchPending) {
            ExecuteEnableControlSecurity();
        }
        // Whether a host still has a share is known only after accepting;
        // a session wasted on a refused host is simply not used.
        insecurePending = m_insecureListener != nullptr && read.Contains(*m_insecureListener) &&
                          HasRoomFor(false, kLoopbackHost);
        securePending = m_secureListener != nullptr && read.Contains(*m_secureListener) &&
                        HasRoomFor(true, kLoopbackHost);
    }
    // Sessions are asked for without this network's mutex: the command
    // handler takes its own state mutex first and then this one when it
    // ends a session, so the two are never taken the other way round.
    OcaCommandHandler* handler = OcaCommandHandler::GetInstance();
    // A session is created only for a listener with a controller waiting and a slot free.
    // Otherwise Accept gets the invalid session and turns the controller away.
    const uint16_t insecureSession = insecurePending ? handler->CreateSessionID() : OcaCommandHandler::kInvalidSession;
    const uint16_t secureSession = securePending ? handler->CreateSessionID() : OcaCommandHandler::kInvalidSession;
    {
        Guard guard(*this);
        // Tested again because the mutex was released in between, and the listener may have been
        // closed meanwhile.
        if (m_insecureListener != nullptr && read.Contains(*m_insecureListener)) {
            Accept(false, insecureSession, counts);
        }
        if (m_secureListener != nullptr && read.Contains(*m_secureListener)) {
            Accept(true, secureSession, counts);
        }
        if (m_udpSocket != nullptr && read.Contains(*m_udpSocket)) {
            ReceiveDeviceResetDatagram();
        }
        // Runs after Accept, so a controller taken just now is already in its map and gets its
        // first Run in this pass.
        HandleConnections(m_insecureConnections, read, counts);
        HandleConnections(m_secureConnections, read, counts);
    }
    // Told without the mutex: a subclass may raise an event that comes back
    // into this network to be sent.
    for (uint16_t count : counts) {
        NumberOfConnectionsChanged(count);
    }
}

uint32_t Ocp1Network::CountConnections() const
{
    return static_cast<uint32_t>(m_insecureConnections.size() + m_secureConnections.size());
}

// The select set must hold the listeners and the UDP socket as well as the connections, so room
// for them is taken off its capacity. Were the capacity 100, the network's own share 3 and
// kMaxConnections 200, the limit would be 97.
uint32_t Ocp1Network::ConnectionLimit() const
{
    return std::min<uint32_t>(kMaxConnections, OcfSelectableSet::kCapacity - kOwnSelectables);
}

// Counts plain and secure connections together, so a host cannot gain a second share by mixing the
// two kinds. Accept passes a text from GetRemoteAddress, the same source it is compared with here.
uint32_t Ocp1Network::CountConnectionsFrom(const std::string& host) const
{
    uint32_t count = 0;
    for (const auto* connections : {&m_insecureConnections, &m_secureConnections}) {
        for (const auto& [session, connection] : *connections) {
            const IOcp1Socket* socket = connection->GetSocket();
            if (socket != nullptr && socket->GetRemoteAddress() == host) {
                ++count;
            }
        }
    }
    return count;
}

bool Ocp1Network::HasRoomFor(bool secure, const std::string& host) const
{
    // The total covers both kinds. With a limit of 20 and a reserve of 4, a plain controller is
    // refused once 16 connections exist, whatever their kind, and a secure one at 20. The inner
    // minimum stops the unsigned subtraction from wrapping when the reserve exceeds the limit:
    // plain connections then get 0 slots, not billions.
    const uint32_t total = CountConnections();
    // The last slots are kept for secure controllers, so that plain
    // connections alone can never lock them out.
    const uint32_t limit = secure ? ConnectionLimit() : ConnectionLimit() - std::min(kSecureReserve, ConnectionLimit());
    // Asked before the new connection enters a map, so at a limit of 16 the sixteenth is let in,
    // with a total of 15, and the seventeenth is not.
    if (total >= limit) {
        return false;
    }
    // A controller on the appliance itself is trusted like the routing
    // side trusts it; any other host gets only its share.
    return host == kLoopbackHost || CountConnectionsFrom(host) < kMaxConnectionsPerHost;
}

// The line is passed in so that the log names the place of the refusal and not this helper. The
// host is empty when the controller was turned away before its address was known, and the word
// "from" is then left out.
void Ocp1Network::LogRefusedConnection(int line, const char* reason, const std::string& host)
{
    Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, static_cast<uint32_t>(line),
                      "New connection%s%s is rejected, %s", host.empty() ? "" : " from ", host.c_str(), reason);
}

// Takes one waiting controller from the listener. The checks run from cheap to costly: a free slot
// and session, the accept itself, the share of the host, then TLS. Until the connection is stored
// in the map at the end, each way out has to return it to the pool, or its slot would be lost.
void Ocp1Network::Accept(bool secure, uint16_t session, std::vector<uint16_t>& counts)
{
    IOcp1Socket* listener = secure ? m_secureListener : m_insecureListener;
    Ocp1SocketConnection* connection = nullptr;
    // The address is unknown before the accept, so kLoopbackHost is passed: it skips the test per
    // host and leaves only the test of the total. The real host is checked further down.
    if (HasRoomFor(secure, kLoopbackHost) && m_connectionPool && session != OcaCommandHandler::kInvalidSession) {
        connection = m_connectionPool->RetrieveSocketConnection(session, 0, false);
    }
    // The waiting controller must be taken off the listener even when there is no place for it.
    // Left alone, it would keep the listener readable, and select would return at once in each
    // round.
    if (connection == nullptr || session == OcaCommandHandler::kInvalidSession) {
        ReturnConnection(connection);
        if (listener->Reject()) {
            LogRefusedConnection(__LINE__, "since there are no more socket connections available", std::string());
        } else {
            LogRefusedConnection(__LINE__, "and rejecting it failed", std::string());
        }
        return;
    }
    IOcp1Socket* socket = connection->GetSocket();
    // Secure connections too are taken plain first: TLS starts only once the
    // host has room, so a host past its share gets no key exchange done for it.
    const bool accepted = socket != nullptr && listener->Accept(*socket);
    if (!accepted) {
        ReturnConnection(connection);
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                          secure ? "Accepting secure connection failed" : "Accepting connection failed");
        return;
    }
    const std::string host = socket->GetRemoteAddress();
    // An fd_set has room only for descriptors below FD_SETSIZE, and setting a higher one writes
    // outside it. With the usual 1024, descriptor 1023 is accepted and 1024 refused.
    const bool selectable = socket->GetDescriptor() < FD_SETSIZE;
    if (!selectable || !HasRoomFor(secure, host)) {
        // Closed at once: a select that could never wait on it, or a host
        // (or plain controllers together) past its share.
        connection->Shutdown();
        ReturnConnection(connection);
        LogRefusedConnection(__LINE__,
                             !selectable ? "since there are no more socket connections available"
                                         : "since its host or its kind of connection has no slot left",
                             host);
        return;
    }
    // On failure the TCP connection is already established, so it is shut down before it goes back
    // to the pool.
    if (secure && !socket->StartSecure()) {
        connection->Shutdown();
        ReturnConnection(connection);
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                          "Accepting secure connection failed");
        return;
    }
    // A secure connection is selected on through the TLS glue's descriptor.
    if (secure && socket->GetDescriptor() >= FD_SETSIZE) {
        connection->Shutdown();
        ReturnConnection(connection);
        LogRefusedConnection(__LINE__, "since there are no more socket connections available", host);
        return;
    }
    auto& connections = secure ? m_secureConnections : m_insecureConnections;
    // If the session is already in the map, its old connection is ended and returned first. Merely
    // overwriting the pointer would keep that object from ever getting back to the pool.
    const auto previous = connections.find(session);
    if (previous != connections.end()) {
        previous->second->Shutdown();
        ReturnConnection(previous->second);
    }
    connections[session] = connection;
    // Queued for GetNewConnections, through which the session is made known outside this class.
    m_newSessions.push_back(session);
    // Taken after the insertion, so it includes this controller. With 4 connections before, a
    // plain and a secure accept in one pass add 5 and then 6.
    counts.push_back(static_cast<uint16_t>(CountConnections()));
}

// Gives each open connection one Run and sorts the session into a queue by the result. Ended
// connections are removed during the walk, so the iterator advances in two ways: erase returns the
// next entry, and otherwise it is incremented at the bottom.
void Ocp1Network::HandleConnections(std::map<uint16_t, Ocp1SocketConnection*>& connections,
                                    const OcfSelectableSet& read, std::vector<uint16_t>& counts)
{
    for (auto entry = connections.begin(); entry != connections.end();) {
        // Copied, because the key in the map is gone after erase.
        const uint16_t session = entry->first;
        Ocp1SocketConnection* connection = entry->second;
        // Finds connections that were closed outside this loop, as Shutdown does when it leaves
        // them in the maps. Reporting the session lost is left to this place, so it happens once.
        if (!connection->IsOpen()) {
            m_lostSessions.push_back(session);
            connection->Shutdown();
            ReturnConnection(connection);
            entry = connections.erase(entry);
            continue;
        }
        IOcp1Socket* socket = connection->GetSocket();
        // Select does not tell everything: a socket can hold received data itself, or may have
        // been left out of the read set by AddSelectables. Without the second test such data would
        // wait until something else arrived.
        const bool readable = read.Contains(*socket) || socket->ReceiveDataPending();
        // Called even with nothing to read; the flag tells the connection so.
        const Ocp1SocketConnection::RunResult result = connection->Run(readable, m_bufferSize, m_sendBuffer.get());
        switch (result) {
        case Ocp1SocketConnection::kRunNothing:
            // Looked at only when no message is pending: a session with a message goes into the
            // message queue instead.
            if (connection->HasReceivedKeepAliveMessage()) {
                m_keepAliveSessions.push_back(session);
            }
            break;
        case Ocp1SocketConnection::kRunMessagePending:
            m_messageSessions.push_back(session);
            break;
        case Ocp1SocketConnection::kRunClosed:
            // Noted before the connection is returned, so that the owner of the session hears of
            // the loss through GetConnectionsLost.
            m_lostSessions.push_back(session);
            connection->Shutdown();
            ReturnConnection(connection);
            entry = connections.erase(entry);
            counts.push_back(static_cast<uint16_t>(CountConnections()));
            // Continues the for loop, not the switch, and so skips the increment below: erase has
            // already moved the iterator on.
            continue;
        default:
            Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                              "Unknown return from Ocp1SocketConnection::Run for controller %i",
                              static_cast<int>(session));
            break;
        }
        ++entry;
    }
}

// ---- sessions and messages

bool Ocp1Network::HasPendingMessage() const
{
    // Asks the connections themselves and not m_messageSessions, because a session queued there
    // may have lost its connection since.
    Guard guard(*this);
    for (const auto* connections : {&m_insecureConnections, &m_secureConnections}) {
        for (const auto& [session, connection] : *connections) {
            if (connection->HasPendingMessage()) {
                return true;
            }
        }
    }
    return false;
}

// Takes sessions from the front of the queue until one yields a message. A found message leaves
// more at true even if the queue is now empty, so the caller repeats the call until more is false:
// with one session queued, the first call gives its message and true, the second gives null and
// false.
void Ocp1Network::GetFirstPendingMessage(OcaMessageSessionID& message, bool& more)
{
    message = OcaMessageSessionID();
    more = true;
    Guard guard(*this);
    while (message.message == nullptr && more) {
        if (m_messageSessions.empty()) {
            more = false;
            break;
        }
        const uint16_t session = m_messageSessions.front();
        m_messageSessions.pop_front();
        Ocp1SocketConnection* connection = FindSocketConnection(session);
        // The connection may have ended after its session was queued. Such entries are dropped
        // here, so the methods that remove connections need not search this queue.
        if (connection == nullptr) {
            continue;
        }
        OcaMessageGeneral* received = connection->GetFirstPendingMessage();
        if (received != nullptr) {
            message.sessionID = session;
            message.message = received;
        }
    }
}

// Copies the queue and clears it under one lock, so that each entry is handed out once and none
// added by the select loop in between is lost. The caller's old contents are replaced. The two
// getters below work the same way.
void Ocp1Network::GetNewConnections(std::vector<uint16_t>& sessions)
{
    Guard guard(*this);
    sessions = m_newSessions;
    m_newSessions.clear();
}

void Ocp1Network::GetConnectionsLost(std::vector<uint16_t>& sessions)
{
    Guard guard(*this);
    sessions = m_lostSessions;
    m_lostSessions.clear();
}

// A session can appear more than once if several passes have seen its keep-alive since the last
// call.
void Ocp1Network::GetSessionsWithKeepAliveReceived(std::vector<uint16_t>& sessions)
{
    Guard guard(*this);
    sessions = m_keepAliveSessions;
    m_keepAliveSessions.clear();
}

// Connections are made by controllers and enter through Accept; this network opens none itself.
// The session argument is left unset, and for the same reason GetNumberOfPendingConnections
// answers 0.
OcaStatus Ocp1Network::Connect(uint16_t, const OcaConnectParameters&, uint16_t&)
{
    return OCASTATUS_NOT_IMPLEMENTED;
}

// Ends a session at the caller's wish. Unlike a connection found closed by HandleConnections, it
// is not added to m_lostSessions, because the caller already knows. The entry leaves the map
// before the connection goes to the pool. Returns false if neither map has the session.
bool Ocp1Network::Disconnect(uint16_t session)
{
    Guard guard(*this);
    for (auto* connections : {&m_secureConnections, &m_insecureConnections}) {
        const auto found = connections->find(session);
        if (found != connections->end()) {
            Ocp1SocketConnection* connection = found->second;
            connections->erase(found);
            connection->Shutdown();
            ReturnConnection(connection);
            return true;
        }
    }
    return false;
}

uint16_t Ocp1Network::GetNumberOfPendingConnections() const
{
    return 0;
}

// The pointer is good only while the caller keeps holding the mutex: once it is released, the
// select loop may return the connection to the pool.
Ocp1SocketConnection* Ocp1Network::FindSocketConnection(uint16_t session) const
{
    for (const auto* connections : {&m_insecureConnections, &m_secureConnections}) {
        const auto found = connections->find(session);
        if (found != connections->end()) {
            return found->second;
        }
    }
    return nullptr;
}

uint32_t Ocp1Network::GetNumberOfConnections() const
{
    Guard guard(*this);
    return CountConnections();
}

uint16_t Ocp1Network::GetBoundInsecurePort() const
{
    Guard guard(*this);
    // The pointer decides, so a closed listener gives 0. While it is open, this is the port really
    // bound, which may differ from the one configured.
    return m_insecureListener != nullptr ? m_boundInsecurePort : 0;
}

uint16_t Ocp1Network::GetBoundSecurePort() const
{
    Guard guard(*this);
    return m_secureListener != nullptr ? m_boundSecurePort : 0;
}

uint16_t Ocp1Network::GetUdpPort() const
{
    Guard guard(*this);
    return m_udpSocket != nullptr ? m_udpSocket->GetPort() : 0;
}

// Returns false for an unknown session, a connection without a socket, or an address that is
// empty; in the last case host has been overwritten with the empty text.
bool Ocp1Network::GetSessionPeerHost(uint16_t session, std::string& host) const
{
    Guard guard(*this);
    const Ocp1SocketConnection* connection = FindSocketConnection(session);
    if (connection == nullptr || connection->GetSocket() == nullptr) {
        return false;
    }
    host = connection->GetSocket()->GetRemoteAddress();
    return !host.empty();
}

// The mutex is held through the whole send, since it protects both the connection and the shared
// buffer the message is written into. A session that has ended gives a device error.
OcaStatus Ocp1Network::SendOcaMessage(uint16_t session, const OcaMessageGeneral& message)
{
    Guard guard(*this);
    Ocp1SocketConnection* connection = FindSocketConnection(session);
    if (connection == nullptr) {
        return OCASTATUS_DEVICE_ERROR;
    }
    return connection->SendOcaMessage(message, m_writer, m_bufferSize, m_sendBuffer.get());
}

OcaStatus Ocp1Network::SendOcaMessages(uint16_t session, OcaHeader::OcaMessageType type,
                                       const std::vector<const OcaMessageGeneral*>& messages)
{
    Guard guard(*this);
    Ocp1SocketConnection* connection = FindSocketConnection(session);
    if (connection == nullptr) {
        return OCASTATUS_DEVICE_ERROR;
    }
    return connection->SendOcaMessages(type, messages, m_writer, m_bufferSize, m_sendBuffer.get());
}

OcaStatus Ocp1Network::SendNotifications(OcaNotificationDeliveryMode mode, uint16_t session,
                                         const OcaNetworkAddress& address,
                                         const std::vector<const OcaMessageNotification*>& notifications)
{
    switch (mode) {
    case OCANOTIFICATIONDELIVERYMODE_RELIABLE: {
        // The vector is copied because a vector of notification pointers does not convert to one
        // of general message pointers, although the single pointers do. The reliable way uses the
        // session's TCP connection and ignores the address.
        const std::vector<const OcaMessageGeneral*> messages(notifications.begin(), notifications.end());
        return SendOcaMessages(session, OcaHeader::OCA_MSG_NTF, messages);
    }
    case OCANOTIFICATIONDELIVERYMODE_FAST:
        return SendFastNotifications(session, address, notifications);
    default:
        return OCASTATUS_PARAMETER_ERROR;
    }
}

OcaStatus Ocp1Network::SendFastNotifications(uint16_t session, const OcaNetworkAddress& address,
                                             const std::vector<const OcaMessageNotification*>& notifications)
{
    Guard guard(*this);
    // Fails while the network is not started and no reset key has opened the socket, or before
    // Initialize has made the buffer.
    if (m_udpSocket == nullptr || m_sendBuffer == nullptr) {
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                          "Unable to deliver fast notification");
        return OCASTATUS_PARAMETER_ERROR;
    }
    OcaString host;
    uint16_t port = 0;
    if (!Ocp1NetworkAddress::GetValuesFromBase(address, host, port)) {
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                          "Incorrect network address for fast notification delivery");
        return OCASTATUS_PARAMETER_ERROR;
    }
    // Only the subscriber's own address: otherwise any controller could aim
    // the device's datagrams at a third party.
    const Ocp1SocketConnection* connection = FindSocketConnection(session);
    // Stays empty for a session that is gone, and an empty text fails the comparison below, so
    // nothing is sent for it.
    const std::string peer =
        connection != nullptr && connection->GetSocket() != nullptr ? connection->GetSocket()->GetRemoteAddress() : "";
    if (!SameNumericHost(host.GetText(), peer)) {
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                          "Fast notification destination is not the address of session %u",
                          static_cast<unsigned>(session));
        return OCASTATUS_PARAMETER_ERROR;
    }
    // Each notification is written as a PDU of its own and sent in a datagram of its own, reusing
    // the buffer. A failed send stops the loop: with three notifications and a failure at the
    // second, the first is already out and the third is not tried.
    for (const OcaMessageNotification* notification : notifications) {
        const OcaMessageGeneral* message = notification;
        uint32_t written = 0;
        // A notification too large for the buffer is skipped, not an error.
        if (!Ocp1Pdu::Write(OcaHeader::OCA_MSG_NTF, &message, 1, m_writer, m_sendBuffer.get(), m_bufferSize,
                            written)) {
            continue;
        }
        // Sent to the peer address of the TCP connection; from the subscriber's address only the
        // port is used.
        if (m_udpSocket->SendTo(m_sendBuffer.get(), static_cast<int32_t>(written), peer, port) < 0) {
            return OCASTATUS_DEVICE_ERROR;
        }
    }
    return OCASTATUS_OK;
}

const IOcaWriter& Ocp1Network::GetWriter() const
{
    return m_writer;
}

const IOcaReader& Ocp1Network::GetReader() const
{
    return m_reader;
}

// Both kinds of command come from one pool, which is told the type wanted. The result is null when
// the pool does not exist, so callers have to test it. A message taken here goes back through
// ReturnMessage.
OcaMessageGeneral* Ocp1Network::RetrieveMessage(OcaHeader::OcaMessageType type)
{
    switch (type) {
    case OcaHeader::OCA_MSG_CMD:
    case OcaHeader::OCA_MSG_CMD_RRQ:
        return m_commandPool ? m_commandPool->RetrieveCommand(type) : nullptr;
    case OcaHeader::OCA_MSG_NTF:
        return m_notificationPool ? m_notificationPool->RetrieveObject() : nullptr;
    case OcaHeader::OCA_MSG_RSP:
        return m_responsePool ? m_responsePool->RetrieveObject() : nullptr;
    case OcaHeader::OCA_MSG_KEEP_ALIVE:
        return m_keepAlivePool ? m_keepAlivePool->RetrieveObject() : nullptr;
    }
    Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                      "Unknown message type %d requested", static_cast<int>(type));
    return nullptr;
}

void Ocp1Network::ReturnMessage(OcaMessageGeneral* message)
{
    if (message == nullptr) {
        return;
    }
    // The message type alone selects the pool and the cast, with no check of the real class. So
    // only messages that came from this network's pools may be given back, and their type must
    // still fit the pool they came from. Null is ignored.
    switch (message->GetMessageType()) {
    case OcaHeader::OCA_MSG_CMD:
    case OcaHeader::OCA_MSG_CMD_RRQ:
        if (m_commandPool) {
            m_commandPool->ReturnObject(static_cast<Ocp1MessageCommand*>(message));
        }
        break;
    case OcaHeader::OCA_MSG_NTF:
        if (m_notificationPool) {
            m_notificationPool->ReturnObject(static_cast<Ocp1MessageNotification*>(message));
        }
        break;
    case OcaHeader::OCA_MSG_RSP:
        if (m_responsePool) {
            m_responsePool->ReturnObject(static_cast<Ocp1MessageResponse*>(message));
        }
        break;
    case OcaHeader::OCA_MSG_KEEP_ALIVE:
        if (m_keepAlivePool) {
            m_keepAlivePool->ReturnObject(static_cast<Ocp1MessageKeepAlive*>(message));
        }
        break;
    }
}

// ---- statistics and interfaces

OcaStatus Ocp1Network::GetStatistics(OcaNetworkStatistics& statistics) const
{
    IOcp1Network* host = HostNetwork();
    if (host == nullptr) {
        return OCASTATUS_NOT_IMPLEMENTED;
    }
    Guard guard(*this);
    if (m_systemInterfaces.IsEmpty()) {
        return OCASTATUS_NOT_IMPLEMENTED;
    }
    // Becomes OK as soon as one interface answers. With errors of 3 and 1 on the first and 2 and 0
    // on the second, the result is 5 transmit and 1 receive; were the second unreadable, it would
    // be 3 and 1, still with OK.
    OcaStatus status = OCASTATUS_NOT_IMPLEMENTED;
    uint32_t transmitErrors = 0;
    uint32_t receiveErrors = 0;
    for (uint32_t index = 0; index < m_systemInterfaces.GetCount(); ++index) {
        const uint32_t interfaceIndex = m_systemInterfaces[index].GetInterfaceIndex();
        uint32_t transmit = 0;
        uint32_t receive = 0;
        if (host->GetNetworkStatistics(interfaceIndex, transmit, receive)) {
            transmitErrors += transmit;
            receiveErrors += receive;
            status = OCASTATUS_OK;
        } else {
            Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                              "Unable to retrieve statistics for interface %u", static_cast<unsigned>(interfaceIndex));
        }
    }
    // If no interface could be read, the caller's statistics are left as they were.
    if (status == OCASTATUS_OK) {
        statistics = OcaNetworkStatistics(transmitErrors, receiveErrors);
    }
    return status;
}

OcaStatus Ocp1Network::ResetStatistics()
{
    IOcp1Network* host = HostNetwork();
    if (host == nullptr) {
        return OCASTATUS_PROCESSING_FAILED;
    }
    // One cleared interface is enough for OK; with none cleared, or an empty list, the call fails.
    OcaStatus status = OCASTATUS_PROCESSING_FAILED;
    {
        Guard guard(*this);
        for (uint32_t index = 0; index < m_systemInterfaces.GetCount(); ++index) {
            const uint32_t interfaceIndex = m_systemInterfaces[index].GetInterfaceIndex();
            if (host->ClearNetworkStatistics(interfaceIndex)) {
                status = OCASTATUS_OK;
            } else {
                Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                                  "Unable to clear statistics for interface %u",
                                  static_cast<unsigned>(interfaceIndex));
            }
        }
    }
    // Announced after the inner scope has released the mutex, since a handler of the change may
    // call back into this network.
    if (status == OCASTATUS_OK) {
        StatisticsChanged(OcaNetworkStatistics(0, 0));
    }
    return status;
}

OcaStatus Ocp1Network::GetSystemInterfacesValue(SystemInterfaces& interfaces) const
{
    // Built aside from the stored entries and assigned at the end, so what the caller had in its
    // list is replaced and not added to.
    SystemInterfaces list;
    for (uint32_t index = 0; index < m_systemInterfaces.GetCount(); ++index) {
        list.Add(m_systemInterfaces[index]);
    }
    interfaces = list;
    return OCASTATUS_OK;
}

// Compares the interface index only. With an empty list each index is refused.
bool Ocp1Network::IsServedInterface(uint32_t interfaceIndex) const
{
    bool listed = false;
    for (uint32_t index = 0; index < m_systemInterfaces.GetCount(); ++index) {
        listed = listed || m_systemInterfaces[index].GetInterfaceIndex() == interfaceIndex;
    }
    return listed;
}

// Turns the request into entries of this network's own type, checks them all with the host and
// only then applies them. An empty request passes through both loops and gives OK without changing
// anything.
OcaStatus Ocp1Network::SetSystemInterfacesValue(const SystemInterfaces& interfaces)
{
    IOcp1Network* host = HostNetwork();
    if (host == nullptr) {
        return OCASTATUS_PARAMETER_ERROR;
    }
    std::vector<std::unique_ptr<Ocp1NetworkSystemInterfaceID>> entries;
    for (uint32_t index = 0; index < interfaces.GetCount(); ++index) {
        std::unique_ptr<Ocp1NetworkSystemInterfaceID> entry =
            Ocp1NetworkSystemInterfaceID::CreateFromBase(interfaces[index]);
        if (entry == nullptr) {
            // The entry given is not one of this network's kind, so it has no interface index to
            // work with.
            return OCASTATUS_INVALID_REQUEST;
        }
        // Only what the device serves on: rewriting loopback, or any other
        // interface of the host, would cut the local services off.
        if (!IsServedInterface(entry->GetInterfaceIndex())) {
            Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                              "Network configuration of interface %u refused: not an interface of the device",
                              static_cast<unsigned>(entry->GetInterfaceIndex()));
            return OCASTATUS_PARAMETER_ERROR;
        }
        entries.push_back(std::move(entry));
    }
    // Every entry is checked before the first is applied: applying one
    // rewrites its file and restarts the network, which a bad entry after it
    // could no longer take back.
    for (bool apply : {false, true}) {
        // Runs twice over the same entries: first with apply false, where the host only checks,
        // then with apply true, where it sets. For two entries the order is check, check, set,
        // set.
        for (const std::unique_ptr<Ocp1NetworkSystemInterfaceID>& entry : entries) {
            const uint32_t interfaceIndex = entry->GetInterfaceIndex();
            const IPParametersType type = static_cast<IPParametersType>(entry->GetIPParametersType());
            const std::string& address = entry->GetIPAddress().GetText();
            const std::string& gateway = entry->GetDefaultGateway().GetText();
            const std::string& server = entry->GetDnsServer().GetText();
            const std::string& domain = entry->GetDnsDomainName().GetText();
            const bool taken =
                apply ? host->SetNetworkConfiguration(interfaceIndex, type, address, entry->GetSubnetMaskLength(),
                                                      gateway, server, domain)
                      : host->CheckNetworkConfiguration(interfaceIndex, type, address, entry->GetSubnetMaskLength(),
                                                        gateway, server, domain);
            if (!taken) {
                Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                                  "Failed to set IP Parameters for index %u", static_cast<unsigned>(interfaceIndex));
                // In the checking pass this ends the call with nothing changed. In the applying
                // pass the entries before this one have already taken effect.
                return OCASTATUS_PROCESSING_FAILED;
            }
        }
    }
    // The stored list follows the host's change reports, not this request.
    return OCASTATUS_OK;
}

OcaStatus Ocp1Network::GetIDAdvertisedValue(OcaNetworkNodeID& id) const
{
    // Made from the service name in use and not from the ID given to the constructor, so it shows
    // a fallback to the device name and a later SetIDAdvertisedValue.
    id = Ocp1NetworkNodeID(m_serviceName);
    return OCASTATUS_OK;
}

void Ocp1Network::OnInterfaceStatusChanged(uint32_t interfaceIndex, IPParametersType ipType,
                                           const std::string& ipAddress, uint8_t prefixLength,
                                           const std::string& gateway, const std::string& dnsServer,
                                           const std::string& domainName, uint64_t linkSpeed, bool linkUp)
{
    // Taken by hand and not with a Guard, because it has to be released in the middle, before the
    // change is announced. The early return below therefore releases it itself.
    TakeMutex();
    auto& items = m_systemInterfaces.GetItems();
    const auto found = std::find_if(items.begin(), items.end(), [&](const Ocp1NetworkSystemInterfaceID& entry) {
        return entry.GetInterfaceIndex() == interfaceIndex;
    });
    if (found == items.end()) {
        ReleaseMutex();
        return;
    }
    // Compared, and the MAC address copied below, while the old entry still exists: erase makes
    // the iterator invalid. The report carries no MAC address, so the known one is kept.
    const bool domainChanged = found->GetDnsDomainName().GetText() != domainName;
    const Ocp1NetworkSystemInterfaceID changed(interfaceIndex, OcaString(ipAddress), prefixLength, OcaString(gateway),
                                               OcaString(dnsServer), OcaString(domainName), linkUp, linkSpeed,
                                               static_cast<Ocp1IPParametersType>(ipType), found->GetMacAddress());
    items.erase(found);
    // The changed entry moves to the end, so its position in the list is not stable: with
    // interfaces 2 and 3, a report for 2 leaves 3, 2. Entries have to be looked up by interface
    // index.
    items.push_back(changed);
    SystemInterfaces copy;
    // A list that cannot be read (a device whose interfaces follow the
    // routing daemon, while there is no link to it) is not announced as empty.
    const bool readable = GetSystemInterfacesValue(copy) == OCASTATUS_OK;
    ReleaseMutex();
    // Announced without the mutex, so that a subscriber's event can be sent through this network.
    if (readable) {
        SystemInterfaceIDsChanged(copy);
    }
    if (!domainChanged) {
        return;
    }
    Guard guard(*this);
    // Stopped, nothing is advertised: Startup registers in the new domain.
    if (m_status != OCANETWORKSTATUS_READY) {
        return;
    }
    // The services were registered in the old domain, so they are withdrawn first and then
    // registered anew from the list updated above. The listeners and the connections are not
    // touched.
    UnregisterFromAllRegistrationServices(false);
    if (RegisterRegistrationServices(true) != OCASTATUS_OK) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Failed to perform new secure service registration on changed network information.");
        return;
    }
    if (RegisterRegistrationServices(false) != OCASTATUS_OK) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Failed to perform new insecure service registration on changed network information.");
    }
}

// Does nothing here; it is the hook a subclass overrides to hear of new counts. HandleSelectables
// calls it without the mutex, once for each count it collected.
void Ocp1Network::NumberOfConnectionsChanged(uint16_t)
{
}

// ---- DNS-SD advertisement and control security

OcaStatus Ocp1Network::FillTxtRecords(std::vector<std::string>& records) const
{
    // The records are rebuilt from nothing, so old contents of the vector do not matter. DNS-SD
    // expects txtvers at the front, which is why the extra records are appended at the end.
    records.clear();
    records.push_back("txtvers=1");
    // Appended rather than concatenated: g++ 12 at -O3 warns falsely about
    // overlapping copies in a literal plus a temporary string.
    std::string protocol = "protovers=";
    protocol += std::to_string(static_cast<unsigned>(OcaDeviceManager::kOcaVersion));
    records.push_back(protocol);
    records.insert(records.end(), m_extraTxtRecords.begin(), m_extraTxtRecords.end());
    return OCASTATUS_OK;
}

// Measured in bytes, not characters: a letter such as ü takes two in UTF-8. SetIDAdvertisedValue
// asks before it takes a name, and Register asks again, because the name chosen by the constructor
// has not been checked.
bool Ocp1Network::IsRegistrableServiceName(const std::string& name) const
{
    // DNS-SD takes an instance name of one label (empty: the host's default);
    // the registration service would only retry a longer one for ever,
    // never reporting it refused.
    if (name.size() <= kMaxServiceNameLength) {
        return true;
    }
    Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                      "Service name of %u bytes cannot be registered (at most %u)", static_cast<unsigned>(name.size()),
                      static_cast<unsigned>(kMaxServiceNameLength));
    return false;
}

// Makes one DNS-SD registration and keeps its service object in the list of its kind, from which
// it is later withdrawn. poolEmpty sets a lack of service objects apart from other failures: the
// caller gives up on the first, as further tries would fail too, but goes on to the next interface
// after the others.
OcaStatus Ocp1Network::Register(uint32_t interfaceIndex, const std::string& domain, bool secure,
                                const std::vector<std::string>& txtRecords, bool& poolEmpty)
{
    poolEmpty = false;
    if (!IsRegistrableServiceName(m_serviceName.GetText())) {
        return OCASTATUS_PARAMETER_ERROR;
    }
    IOcp1Service* service = Host()->RetrieveRegistrationService(false);
    if (service == nullptr) {
        poolEmpty = true;
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "No registration service available");
        return OCASTATUS_PROCESSING_FAILED;
    }
    // Announces the bound port, so the listener of this kind has to be open by now; otherwise the
    // port would be 0.
    const ZeroConfStatusCode result =
        service->Register(interfaceIndex, m_serviceName.GetText(),
                          secure ? SECURE_REGISTRATION_TYPE : INSECURE_REGISTRATION_TYPE,
                          secure ? m_boundSecurePort : m_boundInsecurePort, txtRecords, domain, nullptr);
    if (result != kZeroConfNoError) {
        // Not in a list yet, so it has to be given back here.
        UnregisterFromRegistrationService(service);
        return OCASTATUS_DEVICE_ERROR;
    }
    (secure ? m_secureRegistrations : m_insecureRegistrations).push_back(service);
    return OCASTATUS_OK;
}

// Returns OK even when single registrations fail, so that one bad interface does not keep the
// device from being found on the others. Such failures are logged and added to
// m_failedRegistrations; a caller that needs every registration to succeed sets the counter to 0
// first and checks it afterwards, as Reregister does. An error comes back only for failed TXT
// records or an empty service pool.
OcaStatus Ocp1Network::RegisterRegistrationServices(bool secure)
{
    OcaSecurityManager* security = OcaSecurityManager::GetInstance();
    // Plain control is advertised unless control data must be secure, secure control if it is
    // allowed. These are the conditions Startup uses for the listeners, so the two stay in step. A
    // kind not wanted counts as success.
    const bool wanted = secure ? security->AllowSecureControlData() : !security->IsSecureControlData();
    if (!wanted) {
        return OCASTATUS_OK;
    }
    std::vector<std::string> txtRecords;
    const OcaStatus filled = FillTxtRecords(txtRecords);
    if (filled != OCASTATUS_OK) {
        return filled;
    }
    bool poolEmpty = false;
    // Without given interfaces there is one registration with index 0 and not one for each
    // interface, even though Initialize has listed them. Its domain is the configured one or else
    // the local default.
    if (!m_interfacesGiven) {
        const std::string domain =
            m_registrationDomain.GetText().empty() ? LOCAL_REGISTRATION_DOMAIN : m_registrationDomain.GetText();
        if (Register(0, domain, secure, txtRecords, poolEmpty) != OCASTATUS_OK) {
            if (poolEmpty) {
                return OCASTATUS_PROCESSING_FAILED;
            }
            ++m_failedRegistrations;
            Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                              "Failed to register service");
        }
        return OCASTATUS_OK;
    }
    for (uint32_t index = 0; index < m_systemInterfaces.GetCount(); ++index) {
        const Ocp1NetworkSystemInterfaceID& entry = m_systemInterfaces[index];
        // A configured registration domain applies to all interfaces; without one, each interface
        // is registered in its own DNS domain. This is why a changed domain name makes
        // OnInterfaceStatusChanged register again.
        const std::string domain = m_registrationDomain.GetText().empty() ? entry.GetDnsDomainName().GetText()
                                                                          : m_registrationDomain.GetText();
        if (Register(entry.GetInterfaceIndex(), domain, secure, txtRecords, poolEmpty) != OCASTATUS_OK) {
            if (poolEmpty) {
                return OCASTATUS_PROCESSING_FAILED;
            }
            ++m_failedRegistrations;
            Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                              "Failed to register service on interface %u",
                              static_cast<unsigned>(entry.GetInterfaceIndex()));
        }
    }
    return OCASTATUS_OK;
}

void Ocp1Network::UnregisterFromRegistrationService(IOcp1Service* service) const
{
    // Giving the service back disposes it (withdraws the registration and
    // joins its thread).
    if (service != nullptr) {
        Host()->ReleaseRegistrationService(service);
    }
}

// Releases each service and then clears the list, so that no pointer to a released service stays
// behind. With insecureOnly the secure side remains advertised, as the switch to secure control
// needs.
void Ocp1Network::UnregisterFromAllRegistrationServices(bool insecureOnly)
{
    for (IOcp1Service* service : m_insecureRegistrations) {
        UnregisterFromRegistrationService(service);
    }
    m_insecureRegistrations.clear();
    if (!insecureOnly) {
        for (IOcp1Service* service : m_secureRegistrations) {
            UnregisterFromRegistrationService(service);
        }
        m_secureRegistrations.clear();
    }
}

// Only marks the switch as pending; the next HandleSelectables carries it out. The plain
// connections thus outlive this call, and the controller that asked over one of them can still be
// answered. DisableControlSecurity can take the mark back until then.
bool Ocp1Network::EnableControlSecurity()
{
    Guard guard(*this);
    if (m_status != OCANETWORKSTATUS_READY) {
        // Nothing is open: Startup opens only what the new state allows.
        return true;
    }
    // Checked now, while the answer can still say so: once the plain side
    // closes on the next pass there is nobody left to tell of a failure.
    if (m_secureListener == nullptr || m_secureRegistrations.empty()) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Unable to enable control security: no secure listener is advertised");
        return false;
    }
    m_securitySwitchPending = true;
    return true;
}

// Called from HandleSelectables with the mutex held. New plain controllers are shut out first, by
// withdrawing the advertisement and closing the listener, and only then are the existing plain
// connections ended. Secure connections go on undisturbed.
void Ocp1Network::ExecuteEnableControlSecurity()
{
    UnregisterFromAllRegistrationServices(true);
    CloseSocket(m_insecureListener);
    m_boundInsecurePort = 0;
    // Reported lost like any ended connection, so the command handler drops
    // their locks and subscriptions.
    for (auto& [session, connection] : m_insecureConnections) {
        m_lostSessions.push_back(session);
        connection->Shutdown();
        ReturnConnection(connection);
    }
    // Cleared after the loop, since its pointers now belong to the pool again.
    m_insecureConnections.clear();
    m_securitySwitchPending = false;
}

bool Ocp1Network::DisableControlSecurity()
{
    Guard guard(*this);
    if (m_securitySwitchPending) {
        // An enabling not carried out yet is taken back (the security
        // manager and the network manager do so when a later step fails):
        // the plain side is still whole, so nothing needs to close.
        m_securitySwitchPending = false;
        return true;
    }
    if (m_status != OCANETWORKSTATUS_READY) {
        return true;
    }
    // The listener is opened first, as its bound port is what gets announced.
    if (m_insecureListener == nullptr && m_insecureRegistrations.empty() &&
        OpenListener(m_insecurePort, m_insecureListener, m_boundInsecurePort,
                     "Unable to retrieve TCP listen socket for insecure connections")) {
        // Set to 0 because RegisterRegistrationServices reports OK even when a registration
        // failed. Here a plain side that controllers cannot find counts as a failure, so the
        // counter is checked as well.
        m_failedRegistrations = 0;
        if (RegisterRegistrationServices(false) == OCASTATUS_OK && m_failedRegistrations == 0) {
            return true;
        }
    }
    // Left as it was: secure only.
    UnregisterFromAllRegistrationServices(true);
    CloseSocket(m_insecureListener);
    m_boundInsecurePort = 0;
    return false;
}

OcaStatus Ocp1Network::SetIDAdvertisedValue(const OcaNetworkNodeID& id)
{
    OcaString name;
    if (!Ocp1NetworkNodeID::GetValuesFromBase(id, name)) {
        return OCASTATUS_PARAMETER_ERROR;
    }
    // Refused whatever the state: a stopped network that took the name would
    // only find out at its next start, with nobody left to tell.
    if (!IsRegistrableServiceName(name.GetText())) {
        return OCASTATUS_PROCESSING_FAILED;
    }
    // Kept for the way back: the new name has to be in m_serviceName before Reregister, since
    // Register reads it from there.
    const OcaString previous = m_serviceName;
    m_serviceName = name;
    // Without a host object the services are registered again; only a host that answers no stops
    // the call early, with the new name stored but not yet advertised.
    IOcp1Network* host = HostNetwork();
    // A stopped network advertises nothing (its listeners are closed); the
    // new name is advertised when it starts.
    if ((host != nullptr && !host->ReregisterOnNameChanged()) || m_status != OCANETWORKSTATUS_READY) {
        return OCASTATUS_OK;
    }
    if (Reregister()) {
        return OCASTATUS_OK;
    }
    Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                      "Failed to register the services under the new name");
    // The name stays what controllers still find the device under.
    m_serviceName = previous;
    // The failed attempt has withdrawn all registrations, so the old name has to be registered
    // anew. The call reports failure even if this works, because the requested name was not taken.
    if (!Reregister()) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Failed to register the services under the previous name again");
    }
    return OCASTATUS_PROCESSING_FAILED;
}

// Withdraws all registrations and makes them again under the current name. It is all or nothing:
// if one of them fails, the others are withdrawn too, so the device is never advertised under a
// name on part of its services only.
bool Ocp1Network::Reregister()
{
    UnregisterFromAllRegistrationServices(false);
    m_failedRegistrations = 0;
    const bool registered = RegisterRegistrationServices(true) == OCASTATUS_OK &&
                            RegisterRegistrationServices(false) == OCASTATUS_OK && m_failedRegistrations == 0;
    if (!registered) {
        UnregisterFromAllRegistrationServices(false);
    }
    return registered;
}

// ---- device reset

bool Ocp1Network::IsRefusedResetPort(uint16_t port)
{
    // Refuses the whole privileged range and then the single ports listed in kServicePorts.
    // SetResetKey asks this before it touches the socket, so a refused port changes nothing.
    if (port < kFirstUnprivilegedPort) {
        return true;
    }
    return std::find(std::begin(kServicePorts), std::end(kServicePorts), port) != std::end(kServicePorts);
}

// Stores the key and the address on which reset datagrams are awaited. The host part of the
// address, if there is one, is taken as a multicast group to join; without it, or if joining
// fails, only datagrams sent directly to the port are heard.
OcaStatus Ocp1Network::SetResetKey(const OcaBlobFixedLen<16>& key, const OcaNetworkAddress& address)
{
    OcaString host;
    uint16_t port = 0;
    if (!Ocp1NetworkAddress::GetValuesFromBase(address, host, port)) {
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                          "Network address not an Ocp1NetworkAddress");
        return OCASTATUS_PARAMETER_ERROR;
    }
    if (port == 0) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Specific port should be given");
        return OCASTATUS_PARAMETER_OUT_OF_RANGE;
    }
    // The socket would take datagrams meant for a system service or one of
    // the appliance's own daemons.
    if (IsRefusedResetPort(port)) {
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                          "Device reset port %u refused: it belongs to a service of the appliance",
                          static_cast<unsigned>(port));
        return OCASTATUS_PARAMETER_ERROR;
    }
    // The old group is left while m_resetAddress still names it and its socket is still open; both
    // may be replaced below. The mutex is taken afterwards, because this method takes it itself.
    CloseDeviceResetSocket();
    Guard guard(*this);
    if (m_udpSocket == nullptr || m_udpSocket->GetPort() != port) {
        // The new socket is bound before the old one goes, so a refused port
        // leaves fast notifications and the old reset port working. The
        // same port again keeps its socket: the port is never shared, so a
        // second socket could not bind it.
        IOcp1Socket* socket = nullptr;
        if (!OpenUdpSocket(port, socket)) {
            return OCASTATUS_DEVICE_ERROR;
        }
        // From here on fast notifications are sent from the new port too, since they share this
        // socket.
        CloseSocket(m_udpSocket);
        m_udpSocket = socket;
    }
    m_resetAddress = Ocp1NetworkAddress(host, port);
    m_resetKey = key;
    m_resetKeySet = true;
    if (!host.GetText().empty() && !m_udpSocket->JoinMulticastGroup(host.GetText())) {
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                          "Unable to join multicast group %s, will accept unicast message on port %u",
                          OcfLogText(host.GetText()).c_str(), static_cast<unsigned>(port));
        // Stored again without the host, so that LeaveResetGroup does not later try to leave a
        // group that was never joined. The call still succeeds.
        m_resetAddress = Ocp1NetworkAddress(OcaString(), port);
    }
    return OCASTATUS_OK;
}

void Ocp1Network::CloseDeviceResetSocket()
{
    Guard guard(*this);
    LeaveResetGroup();
}

void Ocp1Network::LeaveResetGroup()
{
    // An empty group means none was joined, and nothing is done. The stored address is not cleared
    // here; a caller that keeps the socket open has to replace it, as ReceiveDeviceResetDatagram
    // does.
    const std::string& group = m_resetAddress.GetDestHostOrIPAddress().GetText();
    if (m_udpSocket != nullptr && !group.empty() && !m_udpSocket->LeaveMulticastGroup(group)) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Unable to leave multicast group for receiving DeviceReset messages");
    }
}

// Reading clears the mark, so a request is reported once, and several datagrams that arrive
// between two calls count as one. The method is const but still changes m_resetRequested, so it
// takes the mutex like a writer.
bool Ocp1Network::HasReceivedDeviceResetRequest() const
{
    Guard guard(*this);
    const bool requested = m_resetRequested;
    m_resetRequested = false;
    return requested;
}

// Runs in the select loop with the mutex held. A datagram has to pass the length, the sentinel and
// the key in turn; failing one is logged and changes nothing. Success only sets m_resetRequested:
// the reset itself is left to whoever polls HasReceivedDeviceResetRequest.
void Ocp1Network::ReceiveDeviceResetDatagram()
{
    uint8_t datagram[kOcp1DeviceResetDatagramSize] = {};
    const int32_t received = m_udpSocket->Receive(datagram, static_cast<int32_t>(sizeof datagram));
    if (received != static_cast<int32_t>(kOcp1DeviceResetDatagramSize)) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Invalid length (%d) message received on DeviceReset socket",
                          static_cast<int>(received));
        return;
    }
    Log()->LogMessage(IOcfLog::kLevelInfo, IOcfLog::kPrefixInfo, kSourceTag, __LINE__,
                      "Received DeviceReset message");
    Ocp1DeviceResetKey key;
    switch (ReadOcp1DeviceResetDatagram(m_reader, datagram, received, key)) {
    case Ocp1DeviceResetReadResult::kRequest:
        break;
    case Ocp1DeviceResetReadResult::kWrongSentinel:
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Incorrect sentinel received");
        return;
    default:
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Incorrectly formatted DeviceReset message received");
        return;
    }
    // The flag is tested first: until SetResetKey has stored a key there is nothing to compare
    // with, and each datagram is refused.
    if (!m_resetKeySet || !OcaDeviceManager::IsResetKey(m_resetKey, key.GetData())) {
        Log()->LogMessage(IOcfLog::kLevelInfo, IOcfLog::kPrefixInfo, kSourceTag, __LINE__,
                          "Reset key did not match set key");
        return;
    }
    m_resetRequested = true;
    LeaveResetGroup();
    // Left once: a later shut-down must not try to leave it again. The port
    // still hears datagrams sent to it directly.
    m_resetAddress = Ocp1NetworkAddress(OcaString(), m_resetAddress.GetPort());
}
