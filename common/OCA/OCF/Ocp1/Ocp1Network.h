#ifndef OCA_OCP1NETWORK_H
#define OCA_OCP1NETWORK_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OcaNetwork.h"
#include "Ocp1DeviceReset.h"
#include "Ocp1MessageHeader.h"
#include "Ocp1Messages.h"
#include "Ocp1NetworkAddress.h"
#include "Ocp1NetworkHelper.h"
#include "Ocp1Reader.h"
#include "Ocp1SocketConnection.h"
#include "Ocp1Writer.h"

class IOcp1Service;
class IOcp1Socket;

// The device's OCP.1 control network: a plain TCP listener and a TLS-PSK
// listener, the controller connections accepted on them (one session each),
// the lists of sessions that came, went, sent keep-alives or messages, which
// the command handler drains every main-loop pass, the message pools and the
// one send buffer all connections share, one UDP socket that sends fast
// notifications and receives the device-reset datagram, the DNS-SD
// advertisement of both listeners, the switch between secure and plain
// control, and the host interfaces it serves, kept current from the host.
//
// Main thread only. The object mutex guards every field; connections run
// with it held. Events and delegates (NumberOfConnectionsChanged, property
// changes) are called with it released.
class Ocp1Network : public OcaNetwork,
                    public Ocp1NetworkHelper::INetworkChangedEventHandler,
                    public Ocp1SocketConnection::INetwork
{
public:
    static constexpr const char* INSECURE_REGISTRATION_TYPE = "_oca._tcp";
    static constexpr const char* SECURE_REGISTRATION_TYPE = "_ocasec._tcp";
    static constexpr const char* LOCAL_REGISTRATION_DOMAIN = "local";
    // The longest DNS-SD instance name: one DNS label.
    static constexpr size_t kMaxServiceNameLength = 63;
    static constexpr uint8_t SOCKETBACKLOG = 10;
    // Controllers served at once over both listeners; one more is refused at
    // accept rather than accepted and left unserved.
    static constexpr uint32_t kMaxConnections = 100;
    // No host takes more than its share of the slots over both listeners,
    // and the last slots only ever go to TLS-PSK controllers: idle plain
    // connections from anywhere cannot lock every controller out.
    static constexpr uint32_t kMaxConnectionsPerHost = 16;
    static constexpr uint32_t kSecureReserve = 10;
    // The appliance's own controllers are not held to a share.
    static constexpr const char* kLoopbackHost = "127.0.0.1";
    // Listeners and the UDP socket share the select set with the connections.
    static constexpr uint32_t kOwnSelectables = 3;
    static constexpr uint32_t kMaxInterfaceIndexes = 10;
    // The reset socket never takes a privileged port nor one the appliance's
    // own services listen on (routing daemon, updater, relays, OCP.1).
    static constexpr uint16_t kFirstUnprivilegedPort = 1024;
    static constexpr uint16_t kServicePorts[] = {8600, 4141, 8850, 8900, 5352, 9470,
                                                 9471, 9474, 9475, 65001, 65002};
    static bool IsRefusedResetPort(uint16_t port);

    using SystemInterfaceList = OcaList<Ocp1NetworkSystemInterfaceID>;

    Ocp1Network(uint32_t objectNumber, bool lockable, const OcaString& role, const Ocp1NetworkNodeID& idAdvertised,
                const SystemInterfaceList& interfaces, const std::vector<std::string>& extraTxtRecords,
                const OcaString& registrationDomain, uint16_t insecurePort, uint16_t securePort);
    // Members only: Shutdown and Teardown are the owner's job.
    ~Ocp1Network() override;

    // ---- OcaNetwork
    OcaStatus GetStatus(OcaNetworkStatus& status) const override;
    OcaStatus GetStatistics(OcaNetworkStatistics& statistics) const override;
    OcaStatus ResetStatistics() override;
    // 10 when not stopped, or when a listener or the UDP socket cannot be
    // opened (status stays 3): a controller must not read that as success.
    OcaStatus Startup() override;
    OcaStatus Shutdown() override;
    // Only the device itself: a controller's Shutdown would close every
    // controller's connection, its own included, with nobody left to start
    // the network again.
    bool MayShutdownFrom(uint16_t session) const override;
    bool Initialize(uint16_t maxConnections, uint16_t maxCommands, uint16_t maxNotifications,
                    uint32_t bufferSize) override;
    // Refused (logged, nothing released) while the network is running.
    void Teardown() override;
    void AddSelectables(OcfSelectableSet& read, OcfSelectableSet& write, OcfSelectableSet& except) override;
    void HandleSelectables(const OcfSelectableSet& read, const OcfSelectableSet& write,
                           const OcfSelectableSet& except) override;
    OcaStatus SendOcaMessage(uint16_t session, const OcaMessageGeneral& message) override;
    OcaStatus SendOcaMessages(uint16_t session, OcaHeader::OcaMessageType type,
                              const std::vector<const OcaMessageGeneral*>& messages) override;
    bool HasPendingMessage() const override;
    void GetFirstPendingMessage(OcaMessageSessionID& message, bool& more) override;
    void GetNewConnections(std::vector<uint16_t>& sessions) override;
    void GetConnectionsLost(std::vector<uint16_t>& sessions) override;
    void GetSessionsWithKeepAliveReceived(std::vector<uint16_t>& sessions) override;
    OcaStatus Connect(uint16_t session, const OcaConnectParameters& parameters, uint16_t& newSession) override;
    bool Disconnect(uint16_t session) override;
    uint16_t GetNumberOfPendingConnections() const override;
    const IOcaWriter& GetWriter() const override;
    const IOcaReader& GetReader() const override;
    // Fast delivery goes only to the subscribing controller's own numeric
    // address (its port is kept); anything else answers 6.
    OcaStatus SendNotifications(OcaNotificationDeliveryMode mode, uint16_t session, const OcaNetworkAddress& address,
                                const std::vector<const OcaMessageNotification*>& notifications) override;
    OcaMessageGeneral* RetrieveMessage(OcaHeader::OcaMessageType type) override;
    void ReturnMessage(OcaMessageGeneral* message) override;
    bool EnableControlSecurity() override;
    bool DisableControlSecurity() override;
    OcaStatus SetResetKey(const OcaBlobFixedLen<16>& key, const OcaNetworkAddress& address) override;
    bool HasReceivedDeviceResetRequest() const override;
    bool GetSessionPeerHost(uint16_t session, std::string& host) const override;
    OcaStatus GetIDAdvertisedValue(OcaNetworkNodeID& id) const override;
    OcaStatus SetIDAdvertisedValue(const OcaNetworkNodeID& id) override;
    OcaStatus GetSystemInterfacesValue(SystemInterfaces& interfaces) const override;
    OcaStatus SetSystemInterfacesValue(const SystemInterfaces& interfaces) override;

    // ---- added operations
    void OnInterfaceStatusChanged(uint32_t interfaceIndex, IPParametersType ipType, const std::string& ipAddress,
                                  uint8_t prefixLength, const std::string& gateway, const std::string& dnsServer,
                                  const std::string& domainName, uint64_t linkSpeed, bool linkUp) override;
    virtual void NumberOfConnectionsChanged(uint16_t count);
    virtual OcaStatus RegisterRegistrationServices(bool secure);

    OcaStatus FillTxtRecords(std::vector<std::string>& records) const;
    void UnregisterFromRegistrationService(IOcp1Service* service) const;
    void UnregisterFromAllRegistrationServices(bool insecureOnly);
    // Closes the plain side; what it needs was checked when enabling was asked.
    void ExecuteEnableControlSecurity();
    // Leaves the reset address's multicast group; the socket stays open.
    void CloseDeviceResetSocket();

    // The stored list itself, without a lock.
    const SystemInterfaceList& GetOcp1NetworkSystemInterfaceIDs() const { return m_systemInterfaces; }
    // Looks in the insecure map first; none when the session has no connection.
    Ocp1SocketConnection* FindSocketConnection(uint16_t session) const;

    // The ports the listeners got (0 while closed); what is advertised.
    uint16_t GetBoundInsecurePort() const;
    uint16_t GetBoundSecurePort() const;
    // The port of the UDP socket (0 without one).
    uint16_t GetUdpPort() const;
    uint32_t GetNumberOfConnections() const;

protected:
    // The stored list itself, for a subclass that adjusts it with the object
    // mutex held.
    SystemInterfaceList& GetOcp1NetworkSystemInterfaceIDsForUpdate() { return m_systemInterfaces; }

private:
    class Guard;

    uint32_t CountConnections() const;
    uint32_t ConnectionLimit() const;
    // In the device's own list (which the host keeps free of loopback).
    bool IsServedInterface(uint32_t interfaceIndex) const;
    uint32_t CountConnectionsFrom(const std::string& host) const;
    // Whether one more connection of the kind from the host may be kept.
    bool HasRoomFor(bool secure, const std::string& host) const;
    void LogRefusedConnection(int line, const char* reason, const std::string& host);
    bool QueryInterface(uint32_t interfaceIndex, Ocp1NetworkSystemInterfaceID& entry) const;
    bool OpenListener(uint16_t port, IOcp1Socket*& listener, uint16_t& boundPort, const char* poolError);
    bool OpenUdpSocket(uint16_t port, IOcp1Socket*& socket) const;
    static void CloseSocket(IOcp1Socket*& socket);
    // session: from the command handler, 0 when none could be had.
    void Accept(bool secure, uint16_t session, std::vector<uint16_t>& counts);
    void HandleConnections(std::map<uint16_t, Ocp1SocketConnection*>& connections, const OcfSelectableSet& read,
                           std::vector<uint16_t>& counts);
    void ReturnConnection(Ocp1SocketConnection* connection);
    void ShutdownConnections(std::map<uint16_t, Ocp1SocketConnection*>& connections, bool release);
    void StopServing(bool releaseConnections);
    void ReceiveDeviceResetDatagram();
    void LeaveResetGroup();
    OcaStatus SendFastNotifications(uint16_t session, const OcaNetworkAddress& address,
                                    const std::vector<const OcaMessageNotification*>& notifications);
    // At most one DNS label; a longer name is logged.
    bool IsRegistrableServiceName(const std::string& name) const;
    OcaStatus Register(uint32_t interfaceIndex, const std::string& domain, bool secure,
                       const std::vector<std::string>& txtRecords, bool& poolEmpty);
    void DestroyPools();
    // Withdraws both advertisements and registers them again under the
    // current name; on any failure nothing stays registered.
    bool Reregister();

    OcaNetworkStatus m_status = OCANETWORKSTATUS_UNKNOWN;
    uint32_t m_bufferSize = 0;
    Ocp1Writer m_writer;
    Ocp1Reader m_reader;
    IOcp1Socket* m_insecureListener = nullptr;
    IOcp1Socket* m_secureListener = nullptr;
    std::map<uint16_t, Ocp1SocketConnection*> m_insecureConnections;
    std::map<uint16_t, Ocp1SocketConnection*> m_secureConnections;
    std::vector<uint16_t> m_newSessions;
    std::vector<uint16_t> m_lostSessions;
    std::deque<uint16_t> m_messageSessions;
    std::vector<uint16_t> m_keepAliveSessions;
    std::vector<IOcp1Service*> m_insecureRegistrations;
    std::vector<IOcp1Service*> m_secureRegistrations;
    const uint16_t m_insecurePort;
    const uint16_t m_securePort;
    uint16_t m_boundInsecurePort = 0;
    uint16_t m_boundSecurePort = 0;
    const std::vector<std::string> m_extraTxtRecords;
    std::unique_ptr<uint8_t[]> m_sendBuffer;
    IOcp1Socket* m_udpSocket = nullptr;
    Ocp1NetworkAddress m_resetAddress;
    Ocp1DeviceResetKey m_resetKey;
    bool m_resetKeySet = false;
    mutable bool m_resetRequested = false;
    std::unique_ptr<Ocp1MessageHeader::Pool> m_headerPool;
    std::unique_ptr<Ocp1MessageCommand::Pool> m_commandPool;
    std::unique_ptr<Ocp1MessageKeepAlive::Pool> m_keepAlivePool;
    std::unique_ptr<Ocp1MessageNotification::Pool> m_notificationPool;
    std::unique_ptr<Ocp1MessageResponse::Pool> m_responsePool;
    std::unique_ptr<Ocp1SocketConnection::Pool> m_connectionPool;
    OcaString m_serviceName;
    const OcaString m_registrationDomain;
    SystemInterfaceList m_systemInterfaces;
    const bool m_interfacesGiven;
    bool m_securitySwitchPending = false;
    bool m_registeredWithHelper = false;
    // Registrations refused since the counter was last cleared.
    uint32_t m_failedRegistrations = 0;
};

#endif
