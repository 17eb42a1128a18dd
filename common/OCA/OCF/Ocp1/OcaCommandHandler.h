#ifndef OCA_OCACOMMANDHANDLER_H
#define OCA_OCACOMMANDHANDLER_H

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "LocalReader.h"
#include "LocalWriter.h"
#include "OcaDescriptors.h"
#include "OcaList.h"
#include "OcaMessageParameters.h"
#include "OcaNotificationData.h"
#include "OcfSelectableSet.h"

class IOcfMutex;
class OcaMessageCommand;
class OcaMessageGeneral;
class OcaNetwork;
class OcaRoot;

// The device's single dispatcher. Once per main-loop pass it lets every
// network add its sockets to one select, waits, lets the networks read and
// parse, keeps the table of sessions, and executes every command received
// on the object its number names. It also delivers notifications: to
// controllers through the network that owns the session, and to subscribers
// inside the device (session 1) by running their method directly.
//
// Sessions: 0 is never valid, 1 is the device's own, 2 to 65535 go to
// controller connections in rising order after the last one handed out,
// skipping live ones.
class OcaCommandHandler
{
public:
    static constexpr uint16_t kInvalidSession = 0;
    static constexpr uint16_t kLocalSession = 1;
    static constexpr uint16_t kFirstControllerSession = 2;
    // Nested in-device deliveries that can each have a parameter block.
    static constexpr uint16_t kLocalPoolCapacity = 3;

    struct NetworkSessionInfo
    {
        uint32_t networkONo = 0;
    };

    static OcaCommandHandler* GetInstance();
    static void FreeInstance();

    // Builds the local parameter pool (buffers of that size) once; always true.
    virtual bool Initialize(uint32_t paramBufferSize);
    // Forgets every session and drops the local pool.
    virtual void Shutdown();
    // One pass: select on every network's sockets (at most timeoutMs), read,
    // track sessions, execute what was received.
    virtual void RunWithTimeout(uint32_t timeoutMs);
    virtual ~OcaCommandHandler();

    OcaCommandHandler(const OcaCommandHandler&) = delete;
    OcaCommandHandler& operator=(const OcaCommandHandler&) = delete;

    // The next free controller session, or 0 when all are in use.
    uint16_t CreateSessionID();
    // Numbers above 4095 and the root block are found in the block tree,
    // every other one among the device manager's managers.
    static OcaRoot* GetDeviceObject(uint32_t objectNumber);
    // True when every notification was delivered (see the source for the
    // per-session rules).
    bool SendNotifications(OcaNotificationDeliveryMode mode, uint16_t session,
                           const std::vector<OcaNotificationData>& notifications, const OcaNetworkAddress& address);

    // The network that owns the session, 0 when it is not live.
    uint32_t GetSessionNetwork(uint16_t session) const;

protected:
    OcaCommandHandler();

    virtual void HandleNetworks(uint32_t timeoutMs);
    // Notifications and responses sent by a controller; a device expects none.
    virtual void HandleControllerMessage(uint16_t session, const OcaNetwork& network, const OcaMessageGeneral& message,
                                         bool& handled);

private:
    void HandleMessages();
    void HandleMessage(OcaNetwork& network, uint16_t session, OcaMessageGeneral* message);
    void HandleCommand(OcaNetwork& network, uint16_t session, const OcaMessageCommand& command);
    void HandleCommandWithResponse(OcaNetwork& network, uint16_t session, const OcaMessageCommand& command);
    void AddSessions(OcaNetwork& network);
    void LoseSessions(OcaNetwork& network);
    bool SendLocalNotifications(const std::vector<OcaNotificationData>& notifications);
    bool SendRemoteNotifications(OcaNotificationDeliveryMode mode, uint16_t session,
                                 const std::vector<OcaNotificationData>& notifications,
                                 const OcaNetworkAddress& address);

    std::map<uint16_t, NetworkSessionInfo> m_sessions;
    uint16_t m_lastSessionID = 0;
    IOcfMutex* m_stateMutex;
    IOcfMutex* m_runMutex;
    std::unique_ptr<OcaMessageParameters::Pool> m_localPool;
    LocalWriter m_localWriter;
    LocalReader m_localReader;
    OcaList<uint32_t> m_networks;
    std::vector<uint16_t> m_scratchSessions;
    OcfSelectableSet m_readSet;
    OcfSelectableSet m_writeSet;
    OcfSelectableSet m_exceptSet;

    static OcaCommandHandler* s_instance;
};

#endif
