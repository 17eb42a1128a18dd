// The least OCP.1 network a command-handler test needs: one TCP listener on a
// loopback port chosen by the system, each accepted controller in its own
// Ocp1SocketConnection with a session from the command handler, reliable
// notifications on the session's connection, and hooks to report sessions,
// device-reset requests and losses as a full network would.
#ifndef RUVI_TESTS_OCP1_LOOPBACK_NETWORK_H
#define RUVI_TESTS_OCP1_LOOPBACK_NETWORK_H

#include <map>
#include <memory>
#include <vector>

#include "LinuxOcp1Socket.h"
#include "OcaCommandHandler.h"
#include "OcaNetwork.h"
#include "OcfSelectableSet.h"
#include "Ocp1Messages.h"
#include "Ocp1NetworkAddress.h"
#include "Ocp1Reader.h"
#include "Ocp1SocketConnection.h"
#include "Ocp1Writer.h"

namespace ocp1_test {

// Accepts controllers over TCP and carries messages between their pooled connections and the
// command handler, which drives the network through the OcaNetwork overrides. AddSelectables
// offers the sockets, HandleSelectables accepts and runs connections, and whatever it notices is
// queued in vectors that the handler empties through the Get calls. m_live ties each session to
// its connection, and an entry stays there after the socket closes, until Disconnect or Stop gives
// the connection back to its pool. Start must run before messages or connections are used, because
// it builds the pools.
class LoopbackNetwork : public OcaNetwork, public Ocp1SocketConnection::INetwork
{
public:
    static constexpr uint32_t kObjectNumber = 9000;
    // One size serves the base class, the connection pool and m_sendBuffer. The send and run calls
    // pass it as the length of m_sendBuffer, so the two must stay equal.
    static constexpr uint32_t kBufferSize = 2048;

    LoopbackNetwork()
        : OcaNetwork(kObjectNumber, true, OcaString("LoopbackNetwork"), OCANETWORKLINKTYPE_ETHERNET_WIRED,
                     Ocp1NetworkNodeID(OcaString("loopback")), OCANETWORKCONTROLPROTOCOL_OCP01,
                     OCANETWORKMEDIAPROTOCOL_NONE, SystemInterfaces())
    {
    }
    // Stop does nothing if the test has already called it. Otherwise it runs here, while the pools
    // and the base class still exist.
    ~LoopbackNetwork() override { Stop(); }

    // Registers, builds the pools and listens; false when the listener fails.
    bool Start()
    {
        Initialize(0, 0, 0, kBufferSize);
        // Commands, responses and notifications all draw on this one parameter pool of the base
        // class, so it has to outlast their three pools.
        OcaMessageParameters::Pool& parameters = *InternalGetMessageParameterPool();
        m_commands = std::make_unique<Ocp1MessageCommand::Pool>(0, parameters);
        m_responses = std::make_unique<Ocp1MessageResponse::Pool>(0, parameters);
        m_notifications = std::make_unique<Ocp1MessageNotification::Pool>(0, parameters);
        m_keepAlives = std::make_unique<Ocp1MessageKeepAlive::Pool>(0);
        m_headers = std::make_unique<Ocp1MessageHeader::Pool>(0);
        // The connection pool is handed this object as its INetwork and the header pool, so the
        // headers must be built before it and torn down after it.
        m_connections = std::make_unique<Ocp1SocketConnection::Pool>(0, *this, *m_headers, kBufferSize);
        m_commands->Initialize();
        m_responses->Initialize();
        m_notifications->Initialize();
        m_keepAlives->Initialize();
        m_headers->Initialize();
        m_connections->Initialize();
        m_sendBuffer.assign(kBufferSize, 0);
        // Set before the listener is tried, so that Stop still tears the pools down when opening,
        // binding or listening fails.
        m_started = true;
        // Port 0 lets the system choose a free port, which GetListenPort then tells the
        // controllers.
        return m_listener.Open() && m_listener.Bind(0) && m_listener.Listen(8);
    }

    void Stop()
    {
        // Covers a second call and a network that never started, whose pool pointers are still
        // null.
        if (!m_started) {
            return;
        }
        m_started = false;
        m_listener.Close();
        // Live connections go back to their pool before it is torn down. The teardowns below then
        // run in the reverse order of Start, with the base class and its parameter pool last.
        for (auto& [session, connection] : m_live) {
            connection->Shutdown();
            m_connections->ReturnObject(connection);
        }
        m_live.clear();
        m_connections->Teardown();
        m_headers->Teardown();
        m_keepAlives->Teardown();
        m_notifications->Teardown();
        m_responses->Teardown();
        m_commands->Teardown();
        Teardown();
    }

    uint16_t GetListenPort() const { return m_listener.GetPort(); }
    // Sessions of the live connections, in accept order.
    const std::vector<uint16_t>& GetAcceptedSessions() const { return m_accepted; }

    // Reported as new at the next pass without a connection behind them.
    void AnnounceSessions(const std::vector<uint16_t>& sessions)
    {
        // These sessions get no entry in m_live, so a send to one returns
        // OCASTATUS_PROCESSING_FAILED and Disconnect returns false for it.
        m_newSessions.insert(m_newSessions.end(), sessions.begin(), sessions.end());
    }
    // Ends a session from the device's side (as the security switch does).
    void CloseSession(uint16_t session)
    {
        // The entry stays in m_live; only Disconnect or Stop returns the connection to the pool.
        // The loss is queued even for a session without a connection, so announced sessions can be
        // ended this way too.
        auto found = m_live.find(session);
        if (found != m_live.end()) {
            found->second->Shutdown();
        }
        m_lostSessions.push_back(session);
    }
    void RequestDeviceReset() { m_resetRequested = true; }
    // Hands out one message per pass, leaving the rest pending for the next.
    bool oneMessagePerPass = false;
    const std::vector<uint16_t>& GetDisconnected() const { return m_disconnected; }
    OcaNotificationDeliveryMode GetLastNotificationMode() const { return m_lastMode; }

    // ---- OcaNetwork
    OcaStatus GetStatus(OcaNetworkStatus& status) const override
    {
        status = m_started ? OCANETWORKSTATUS_READY : OCANETWORKSTATUS_STOPPED;
        return OCASTATUS_OK;
    }
    OcaStatus GetStatistics(OcaNetworkStatistics& statistics) const override
    {
        statistics = OcaNetworkStatistics(1, 2);
        return OCASTATUS_OK;
    }
    OcaStatus ResetStatistics() override { return OCASTATUS_OK; }
    // Startup and Shutdown only report success. The listener and the pools follow Start and Stop,
    // which the test calls itself.
    OcaStatus Startup() override { return OCASTATUS_OK; }
    OcaStatus Shutdown() override { return OCASTATUS_OK; }

    void AddSelectables(OcfSelectableSet& read, OcfSelectableSet& write, OcfSelectableSet&) override
    {
        read.Add(m_listener);
        for (auto& [session, connection] : m_live) {
            if (connection->IsOpen()) {
                read.Add(*connection->GetSocket());
                // A connected TCP socket is writable nearly all the time, so adding it without
                // queued output would end each wait at once.
                if (connection->HasQueuedOutput()) {
                    write.Add(*connection->GetSocket());
                }
            }
        }
    }

    void HandleSelectables(const OcfSelectableSet& read, const OcfSelectableSet&, const OcfSelectableSet&) override
    {
        if (read.Contains(m_listener)) {
            Accept();
        }
        // Every open connection gets its Run in each pass, readable or not; readability is only
        // passed along. Closed ones are skipped, as they can linger in the map until Disconnect.
        for (auto& [session, connection] : m_live) {
            if (!connection->IsOpen()) {
                continue;
            }
            const bool readable = read.Contains(*connection->GetSocket());
            if (connection->Run(readable, kBufferSize, m_sendBuffer.data()) == Ocp1SocketConnection::kRunClosed) {
                // The loss is only queued here. Erasing the entry would invalidate the iterator of
                // this loop, so removal is left to Disconnect.
                m_lostSessions.push_back(session);
            }
            if (connection->HasReceivedKeepAliveMessage()) {
                m_keepAliveSessions.push_back(session);
            }
        }
    }

    OcaStatus SendOcaMessage(uint16_t session, const OcaMessageGeneral& message) override
    {
        // Find yields null for an unknown session and for a closed connection alike, so both end
        // as OCASTATUS_PROCESSING_FAILED.
        Ocp1SocketConnection* connection = Find(session);
        return connection == nullptr ? OCASTATUS_PROCESSING_FAILED
                                     : connection->SendOcaMessage(message, m_writer, kBufferSize, m_sendBuffer.data());
    }
    OcaStatus SendOcaMessages(uint16_t session, OcaHeader::OcaMessageType type,
                              const std::vector<const OcaMessageGeneral*>& messages) override
    {
        Ocp1SocketConnection* connection = Find(session);
        return connection == nullptr
                   ? OCASTATUS_PROCESSING_FAILED
                   : connection->SendOcaMessages(type, messages, m_writer, kBufferSize, m_sendBuffer.data());
    }
    bool HasPendingMessage() const override
    {
        for (const auto& [session, connection] : m_live) {
            if (connection->HasPendingMessage()) {
                return true;
            }
        }
        return false;
    }
    void GetFirstPendingMessage(OcaMessageSessionID& message, bool& more) override
    {
        message = OcaMessageSessionID();
        more = false;
        // The map is ordered by session number, so the lowest session with a pending message is
        // served first. With sessions 3 and 5 both waiting, 3 fills message and the null test then
        // passes over 5.
        for (auto& [session, connection] : m_live) {
            if (message.message == nullptr && connection->HasPendingMessage()) {
                message.message = connection->GetFirstPendingMessage();
                message.sessionID = session;
            }
        }
        // Worked out after the message was taken, so it speaks of what is left. With
        // oneMessagePerPass it is false even when messages remain.
        more = !oneMessagePerPass && HasPendingMessage();
    }
    void GetNewConnections(std::vector<uint16_t>& sessions) override { TakeAll(m_newSessions, sessions); }
    void GetConnectionsLost(std::vector<uint16_t>& sessions) override { TakeAll(m_lostSessions, sessions); }
    void GetSessionsWithKeepAliveReceived(std::vector<uint16_t>& sessions) override
    {
        TakeAll(m_keepAliveSessions, sessions);
    }
    OcaStatus Connect(uint16_t, const OcaConnectParameters&, uint16_t&) override { return OCASTATUS_NOT_IMPLEMENTED; }
    bool Disconnect(uint16_t session) override
    {
        // Recorded before the lookup, so the list also shows requests for sessions that had no
        // connection.
        m_disconnected.push_back(session);
        auto found = m_live.find(session);
        if (found == m_live.end()) {
            return false;
        }
        found->second->Shutdown();
        // The connection goes back to the pool before the erase, since found is no longer valid
        // afterwards.
        m_connections->ReturnObject(found->second);
        m_live.erase(found);
        return true;
    }
    uint16_t GetNumberOfPendingConnections() const override { return 0; }
    const IOcaWriter& GetWriter() const override { return m_writer; }
    const IOcaReader& GetReader() const override { return m_reader; }
    OcaStatus SendNotifications(OcaNotificationDeliveryMode mode, uint16_t session, const OcaNetworkAddress&,
                                const std::vector<const OcaMessageNotification*>& notifications) override
    {
        // The mode is only remembered for the test. Whatever it says, the notifications go over
        // the session's own connection and the address is ignored.
        m_lastMode = mode;
        // A vector of derived pointers does not convert to a vector of base pointers, so the
        // pointers are copied over; the messages themselves are not.
        std::vector<const OcaMessageGeneral*> messages(notifications.begin(), notifications.end());
        return SendOcaMessages(session, OcaHeader::OCA_MSG_NTF, messages);
    }
    OcaMessageGeneral* RetrieveMessage(OcaHeader::OcaMessageType type) override
    {
        switch (type) {
        case OcaHeader::OCA_MSG_CMD:
        case OcaHeader::OCA_MSG_CMD_RRQ:
            // Both command types share one pool, and the type is passed on so that the pool can
            // tell which one is wanted.
            return m_commands->RetrieveCommand(type);
        case OcaHeader::OCA_MSG_NTF:
            return m_notifications->RetrieveObject();
        case OcaHeader::OCA_MSG_RSP:
            return m_responses->RetrieveObject();
        case OcaHeader::OCA_MSG_KEEP_ALIVE:
            return m_keepAlives->RetrieveObject();
        }
        return nullptr;
    }
    void ReturnMessage(OcaMessageGeneral* message) override
    {
        if (message == nullptr) {
            return;
        }
        // The message's own type selects the pool and justifies the cast, so it must still match
        // the pool the message came from.
        switch (message->GetMessageType()) {
        case OcaHeader::OCA_MSG_CMD:
        case OcaHeader::OCA_MSG_CMD_RRQ:
            m_commands->ReturnObject(static_cast<Ocp1MessageCommand*>(message));
            break;
        case OcaHeader::OCA_MSG_NTF:
            m_notifications->ReturnObject(static_cast<Ocp1MessageNotification*>(message));
            break;
        case OcaHeader::OCA_MSG_RSP:
            m_responses->ReturnObject(static_cast<Ocp1MessageResponse*>(message));
            break;
        case OcaHeader::OCA_MSG_KEEP_ALIVE:
            m_keepAlives->ReturnObject(static_cast<Ocp1MessageKeepAlive*>(message));
            break;
        }
    }
    bool EnableControlSecurity() override { return true; }
    bool DisableControlSecurity() override { return true; }
    bool HasReceivedDeviceResetRequest() const override
    {
        const bool requested = m_resetRequested;
        // Reading the request clears it, so one RequestDeviceReset is reported once. The flag is
        // mutable because this method is const.
        m_resetRequested = false;
        return requested;
    }
    OcaStatus SetIDAdvertisedValue(const OcaNetworkNodeID&) override { return OCASTATUS_OK; }
    OcaStatus SetSystemInterfacesValue(const SystemInterfaces&) override { return OCASTATUS_OK; }

private:
    // Appends, so entries the caller has already gathered are kept, and empties the source, so
    // each event is reported only once.
    static void TakeAll(std::vector<uint16_t>& from, std::vector<uint16_t>& to)
    {
        to.insert(to.end(), from.begin(), from.end());
        from.clear();
    }

    Ocp1SocketConnection* Find(uint16_t session) const
    {
        auto found = m_live.find(session);
        // An entry can outlive its socket, so being in the map is not enough to send.
        return found != m_live.end() && found->second->IsOpen() ? found->second : nullptr;
    }

    void Accept()
    {
        const uint16_t session = OcaCommandHandler::GetInstance()->CreateSessionID();
        // Zero counts as no session: the waiting controller is turned away and nothing is
        // recorded.
        if (session == 0) {
            m_listener.Reject();
            return;
        }
        // The connection is fetched first because the listener accepts straight into that
        // connection's own socket.
        Ocp1SocketConnection* connection = m_connections->RetrieveSocketConnection(session, 0, false);
        if (connection == nullptr || !m_listener.Accept(*connection->GetSocket())) {
            m_connections->ReturnObject(connection);
            return;
        }
        // Reached only after a successful accept, so the map, the test's list and the handler's
        // queue all gain the session together.
        m_live[session] = connection;
        m_accepted.push_back(session);
        m_newSessions.push_back(session);
    }

    bool m_started = false;
    LinuxOcp1Socket m_listener;
    Ocp1Reader m_reader;
    Ocp1Writer m_writer;
    // The pools are null until Start, so RetrieveMessage and ReturnMessage of a real message need
    // a started network.
    std::unique_ptr<Ocp1MessageCommand::Pool> m_commands;
    std::unique_ptr<Ocp1MessageResponse::Pool> m_responses;
    std::unique_ptr<Ocp1MessageNotification::Pool> m_notifications;
    std::unique_ptr<Ocp1MessageKeepAlive::Pool> m_keepAlives;
    std::unique_ptr<Ocp1MessageHeader::Pool> m_headers;
    std::unique_ptr<Ocp1SocketConnection::Pool> m_connections;
    // Scratch space shared by all connections, as is m_writer, so sends must not overlap.
    std::vector<uint8_t> m_sendBuffer;
    // The pointers are borrowed from m_connections, which has to outlive the entries.
    std::map<uint16_t, Ocp1SocketConnection*> m_live;
    // Only ever grows; Disconnect leaves it alone. A waiting controller can therefore take a rise
    // in its size as the sign that it was accepted.
    std::vector<uint16_t> m_accepted;
    std::vector<uint16_t> m_newSessions;
    std::vector<uint16_t> m_lostSessions;
    std::vector<uint16_t> m_keepAliveSessions;
    std::vector<uint16_t> m_disconnected;
    mutable bool m_resetRequested = false;
    OcaNotificationDeliveryMode m_lastMode = OCANOTIFICATIONDELIVERYMODE_RELIABLE;
};

}  // namespace ocp1_test

#endif
