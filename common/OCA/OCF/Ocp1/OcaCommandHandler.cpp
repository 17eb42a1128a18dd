/*
 * Each pass of the device's loop waits on the networks' sockets, updates the session table from
 * what they report, then drains their queued messages into the Execute method of the target
 * objects. m_runMutex is held for the whole pass and so covers the network list, the select sets
 * and the scratch vector. m_stateMutex covers the session table, the last session number and the
 * local pool, and is not held while an object executes. Networks are kept by number and looked up
 * again at each stage, so one that has gone is skipped. Messages are borrowed from a network and
 * handed back to that same network.
 */
#include "OcaCommandHandler.h"

#include <limits>
#include <tuple>

#include "IOcfLog.h"
#include "IOcfMutex.h"
#include "OcaBlock.h"
#include "OcaDeviceManager.h"
#include "OcaMessages.h"
#include "OcaNetwork.h"
#include "OcaNetworkManager.h"
#include "OcaRoot.h"
#include "OcfHostInterface.h"

namespace {

constexpr const char* kSourceTag = "OcaCommandHandler";

IOcfLog* Log()
{
    return OcfHostInterface::GetLogger();
}

// Takes the mutex for a scope and can hand it back early and take it again.
class StateLock
{
public:
    explicit StateLock(IOcfMutex* mutex) : m_mutex(mutex) { Take(); }
    ~StateLock() { Release(); }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

    void Take()
    {
        // Does nothing when the lock is already held or there is no mutex. A failed take leaves
        // m_taken false, so Release never gives back a mutex this scope does not own.
        if (!m_taken && m_mutex != nullptr) {
            m_taken = m_mutex->Take();
        }
    }
    void Release()
    {
        // The flag makes a second release harmless: after an early Release the destructor finds
        // nothing left to do.
        if (m_taken) {
            m_mutex->Release();
            m_taken = false;
        }
    }

private:
    IOcfMutex* m_mutex;
    bool m_taken = false;
};

}  // namespace

OcaCommandHandler* OcaCommandHandler::s_instance = nullptr;

OcaCommandHandler* OcaCommandHandler::GetInstance()
{
    // Built on first use. The constructor asks the host interface for both mutexes, so that
    // interface must be able to supply them by the first call.
    if (s_instance == nullptr) {
        s_instance = new OcaCommandHandler();
    }
    return s_instance;
}

void OcaCommandHandler::FreeInstance()
{
    delete s_instance;
    // With the pointer cleared, the next GetInstance builds a fresh handler with no sessions and,
    // until Initialize runs, no local pool.
    s_instance = nullptr;
}

OcaCommandHandler::OcaCommandHandler()
    : m_stateMutex(OcfHostInterface::GetInstance()->RetrieveMutex()),
      m_runMutex(OcfHostInterface::GetInstance()->RetrieveMutex())
{
}

OcaCommandHandler::~OcaCommandHandler()
{
    // No lock is taken here, so no other call may still be running on the handler when it is
    // destroyed.
    if (m_localPool != nullptr) {
        m_localPool->Teardown();
        m_localPool.reset();
    }
    OcfHostInterface::GetInstance()->ReleaseMutex(m_runMutex);
    OcfHostInterface::GetInstance()->ReleaseMutex(m_stateMutex);
}

bool OcaCommandHandler::Initialize(uint32_t paramBufferSize)
{
    StateLock lock(m_stateMutex);
    // Size 0 builds no pool, and local notifications then fail. A pool that exists is kept with
    // its old buffer size: after Initialize(1024), Initialize(4096) changes nothing until Shutdown
    // has dropped the pool.
    if (paramBufferSize != 0 && m_localPool == nullptr) {
        m_localPool = std::make_unique<OcaMessageParameters::Pool>(kLocalPoolCapacity, paramBufferSize);
        m_localPool->Initialize();
    }
    return true;
}

void OcaCommandHandler::Shutdown()
{
    StateLock lock(m_stateMutex);
    // Only the table is emptied: no network is told to disconnect, and m_lastSessionID stays, so
    // numbering goes on from where it was.
    m_sessions.clear();
    if (m_localPool != nullptr) {
        m_localPool->Teardown();
        m_localPool.reset();
    }
}

uint32_t OcaCommandHandler::GetSessionNetwork(uint16_t session) const
{
    StateLock lock(m_stateMutex);
    const auto found = m_sessions.find(session);
    // 0 stands for a session that is not live; SendRemoteNotifications relies on this to tell that
    // there is no network to ask.
    return found != m_sessions.end() ? found->second.networkONo : 0;
}

// The number is not entered in m_sessions here; AddSessions does that once a network reports the
// connection. Until then it is only m_lastSessionID that keeps the following calls from handing
// out the same number.
uint16_t OcaCommandHandler::CreateSessionID()
{
    StateLock lock(m_stateMutex);
    const uint16_t start = m_lastSessionID;
    uint16_t candidate = start;
    // Every number once, the last handed out included: when it has become
    // free again and is the only one, it is still a valid answer.
    for (uint32_t tried = 0; tried <= std::numeric_limits<uint16_t>::max(); ++tried) {
        // The 16-bit counter wraps by itself. With 65535 handed out last, the candidates are 0 and
        // 1, both below kFirstControllerSession and skipped, then 2. The 65536th try comes back to
        // the starting number.
        ++candidate;
        if (candidate < kFirstControllerSession || m_sessions.count(candidate) != 0) {
            continue;
        }
        m_lastSessionID = candidate;
        return candidate;
    }
    // Released first so that the logger does not run under the state mutex.
    lock.Release();
    Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__, "No available session IDs");
    return kInvalidSession;
}

OcaRoot* OcaCommandHandler::GetDeviceObject(uint32_t objectNumber)
{
    // With the reserved range ending at 4095, object 4096 is looked up in the block tree and 4095
    // among the managers. The root block's own number is tested apart because it need not lie
    // above that range. The result can be null, which callers must check.
    if (objectNumber > OcaBlock::kLastReservedObjectNumber || objectNumber == OcaBlock::ROOT_BLOCK_OBJECT_NUMBER) {
        OcaBlock* root = OcaBlock::GetRootBlock();
        if (objectNumber == OcaBlock::ROOT_BLOCK_OBJECT_NUMBER) {
            return root;
        }
        return root->GetObject(objectNumber);
    }
    return OcaDeviceManager::GetInstance()->GetManager(objectNumber);
}

void OcaCommandHandler::RunWithTimeout(uint32_t timeoutMs)
{
    // Lock order is m_runMutex first, then m_stateMutex inside the pass. Code that holds the state
    // mutex must not start a pass, or two threads could wait for each other.
    StateLock run(m_runMutex);
    OcaNetworkManager::GetInstance()->GetNetworks(m_networks);
    HandleNetworks(timeoutMs);
    HandleMessages();
}

void OcaCommandHandler::HandleNetworks(uint32_t timeoutMs)
{
    // The sets are members reused by each pass, so what the last pass added has to go before the
    // networks add their sockets again.
    m_readSet.Clear();
    m_writeSet.Clear();
    m_exceptSet.Clear();
    OcaNetworkManager* manager = OcaNetworkManager::GetInstance();
    // Select takes a signed wait. A timeout of 3000000000 ms would turn negative in a plain cast,
    // so it is capped at 2147483647.
    int32_t wait = timeoutMs > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())
                       ? std::numeric_limits<int32_t>::max()
                       : static_cast<int32_t>(timeoutMs);
    for (uint32_t networkONo : m_networks) {
        OcaNetwork* network = manager->GetNetwork(networkONo);
        if (network == nullptr) {
            continue;
        }
        network->AddSelectables(m_readSet, m_writeSet, m_exceptSet);
        // Only a message that can be taken without new bytes shortens the
        // wait; a partial PDU waits for its descriptor like any other.
        if (network->HasPendingMessage()) {
            wait = 0;
        }
    }

    OcfSelectableSet::Select(&m_readSet, &m_writeSet, &m_exceptSet, wait, true);

    for (uint32_t networkONo : m_networks) {
        // Looked up anew instead of keeping the pointer across the wait, during which the network
        // may have been removed.
        OcaNetwork* network = manager->GetNetwork(networkONo);
        if (network == nullptr) {
            continue;
        }
        network->HandleSelectables(m_readSet, m_writeSet, m_exceptSet);
        if (network->HasReceivedDeviceResetRequest()) {
            OcaDeviceManager::GetInstance()->ResetDevice();
        }
        // Additions come before losses. A session reported in both lists is entered and then
        // removed; in the reverse order its entry would stay behind for a dead connection.
        AddSessions(*network);
        LoseSessions(*network);
        // Keep-alives need nothing further here: the connection supervises them.
        m_scratchSessions.clear();
        network->GetSessionsWithKeepAliveReceived(m_scratchSessions);
    }
}

void OcaCommandHandler::AddSessions(OcaNetwork& network)
{
    m_scratchSessions.clear();
    network.GetNewConnections(m_scratchSessions);
    StateLock lock(m_stateMutex);
    for (uint16_t session : m_scratchSessions) {
        // Numbers 0 and 1 never enter the table, so GetSessionNetwork answers 0 for them.
        if (session < kFirstControllerSession) {
            continue;
        }
        // emplace leaves an existing entry alone: a number already in the table stays with the
        // network that had it first.
        m_sessions.emplace(session, NetworkSessionInfo{network.GetObjectNumber()});
    }
}

void OcaCommandHandler::LoseSessions(OcaNetwork& network)
{
    m_scratchSessions.clear();
    network.GetConnectionsLost(m_scratchSessions);
    OcaNetworkManager* manager = OcaNetworkManager::GetInstance();
    for (uint16_t session : m_scratchSessions) {
        // Locks and subscriptions of the session go first, so nothing the
        // session held outlives it.
        OcaDeviceManager::GetInstance()->SessionLost(session);
        OcaBlock::GetRootBlock()->SessionLost(session);
        // Taken only now, so that the SessionLost calls above run without the mutex and can still
        // find the session in the table. Holding it from here to the erase keeps the iterator
        // valid.
        StateLock lock(m_stateMutex);
        const auto found = m_sessions.find(session);
        // A session that is not in the table has had its locks and subscriptions dropped above,
        // but there is no known owner to disconnect.
        if (found == m_sessions.end()) {
            continue;
        }
        OcaNetwork* owner = manager->GetNetwork(found->second.networkONo);
        if (owner != nullptr) {
            owner->Disconnect(session);
        }
        m_sessions.erase(found);
    }
}

void OcaCommandHandler::HandleMessages()
{
    OcaNetworkManager* manager = OcaNetworkManager::GetInstance();
    for (uint32_t networkONo : m_networks) {
        OcaNetwork* network = manager->GetNetwork(networkONo);
        if (network == nullptr) {
            continue;
        }
        bool more = true;
        while (more) {
            OcaMessageSessionID pending;
            // Cleared before the call, so the loop goes on only if the network says that more is
            // waiting.
            more = false;
            network->GetFirstPendingMessage(pending, more);
            // An invalid session or a missing message ends this network's turn, even if more was
            // set; what is left waits for the next pass.
            if (pending.sessionID == kInvalidSession || pending.message == nullptr) {
                network->ReturnMessage(pending.message);
                break;
            }
            HandleMessage(*network, pending.sessionID, pending.message);
        }
    }
}

void OcaCommandHandler::HandleMessage(OcaNetwork& network, uint16_t session, OcaMessageGeneral* message)
{
    // Says who returns the message. While it is false, this method gives it back to the network;
    // an override of HandleControllerMessage that sets it true takes over that duty. Commands
    // leave it false, so their parameters must not be used after Execute has returned.
    bool handled = false;
    switch (message->GetMessageType()) {
    case OcaHeader::OCA_MSG_CMD:
    case OcaHeader::OCA_MSG_CMD_RRQ: {
        // The type number alone does not prove the object's class, so a message that is not really
        // a command is logged and returned instead of being executed.
        const auto* command = dynamic_cast<const OcaMessageCommand*>(message);
        if (command == nullptr) {
            Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                              "Unknown message received");
        } else if (message->GetMessageType() == OcaHeader::OCA_MSG_CMD) {
            HandleCommand(network, session, *command);
        } else {
            HandleCommandWithResponse(network, session, *command);
        }
        break;
    }
    case OcaHeader::OCA_MSG_NTF:
    case OcaHeader::OCA_MSG_RSP:
        HandleControllerMessage(session, network, *message, handled);
        break;
    default:
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Unknown message received");
        break;
    }
    if (!handled) {
        network.ReturnMessage(message);
    }
}

void OcaCommandHandler::HandleCommand(OcaNetwork& network, uint16_t session, const OcaMessageCommand& command)
{
    OcaRoot* target = GetDeviceObject(command.GetTargetONo());
    // The sender asked for no response, so a command to an unknown object is dropped without a
    // trace.
    if (target == nullptr) {
        return;
    }
    // The null response tells the method that there is nowhere to put results.
    const OcaStatus status = target->Execute(network.GetReader(), network.GetWriter(), session,
                                             command.GetMethodID(), command.GetParameters(), nullptr);
    if (status != OCASTATUS_OK && status != OCASTATUS_NOT_IMPLEMENTED) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "OCA_MSG_CMD failure execution rc = %i", static_cast<int>(status));
    }
}

void OcaCommandHandler::HandleCommandWithResponse(OcaNetwork& network, uint16_t session,
                                                  const OcaMessageCommand& command)
{
    auto* response = dynamic_cast<OcaMessageResponse*>(network.RetrieveMessage(OcaHeader::OCA_MSG_RSP));
    if (response == nullptr) {
        // Without a response the controller could not learn the outcome, so
        // the command is not run either.
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "No response message could be retrieved from the pool. Command with handle %u is not "
                          "executed.",
                          static_cast<unsigned>(command.GetHandle()));
        return;
    }
    // This is the answer the controller gets if the object lookup below finds nothing.
    OcaStatus status = OCASTATUS_BAD_ONO;
    OcaRoot* target = GetDeviceObject(command.GetTargetONo());
    if (target != nullptr) {
        status = target->Execute(network.GetReader(), network.GetWriter(), session, command.GetMethodID(),
                                 command.GetParameters(), response);
        if (status != OCASTATUS_OK && status != OCASTATUS_NOT_IMPLEMENTED) {
            Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                              "OCA_MSG_CMD_RRQ failure execution rc = %s (targetONo %s, method %s)",
                              ValueToString(status).GetValue(), ValueToString(command.GetTargetONo()).GetValue(),
                              command.GetMethodID().ToString().GetValue());
        }
    }
    if (status != OCASTATUS_OK) {
        // A failed method's partial results never reach the controller.
        response->GetParameters().Clear();
    }
    // Written for failures too: the handle lets the controller match the status to its command.
    response->WriteParameters(command.GetHandle(), status);
    // A failed send is only logged. The command has already run, and its effect is not undone.
    const OcaStatus sent = network.SendOcaMessage(session, *response);
    if (sent != OCASTATUS_OK) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Sending response for command with handle %u failed (rc = %d)",
                          static_cast<unsigned>(command.GetHandle()), static_cast<int>(sent));
    }
    network.ReturnMessage(response);
}

void OcaCommandHandler::HandleControllerMessage(uint16_t session, const OcaNetwork&, const OcaMessageGeneral&,
                                                bool& handled)
{
    handled = false;
    Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                      "Controller message received on device for session %d", static_cast<int>(session));
}

// An empty list succeeds before the session is even looked at. Session 1 ignores mode and address,
// and a missing subscriber or parameter block makes the result false while the other notifications
// are still tried. For a controller session the result is that of sending the messages that could
// be filled: if one of three gets no message and the other two are sent, the answer is true.
bool OcaCommandHandler::SendNotifications(OcaNotificationDeliveryMode mode, uint16_t session,
                                          const std::vector<OcaNotificationData>& notifications,
                                          const OcaNetworkAddress& address)
{
    if (notifications.empty()) {
        return true;
    }
    if (session == kLocalSession) {
        return SendLocalNotifications(notifications);
    }
    return SendRemoteNotifications(mode, session, notifications, address);
}

bool OcaCommandHandler::SendLocalNotifications(const std::vector<OcaNotificationData>& notifications)
{
    StateLock lock(m_stateMutex);
    if (m_localPool == nullptr) {
        lock.Release();
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Local notifications cannot be handled");
        return false;
    }
    // The mutex is held only around the pool and the writer, never over Execute, because a
    // subscriber may itself raise a local notification and come back into this method.
    lock.Release();

    bool result = true;
    for (const OcaNotificationData& notification : notifications) {
        OcaRoot* subscriber = GetDeviceObject(notification.GetSubscriberONo());
        if (subscriber == nullptr) {
            Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                              "Object with object number %u not found",
                              static_cast<unsigned>(notification.GetSubscriberONo()));
            result = false;
            continue;
        }
        lock.Take();
        // Read again for each notification, since Shutdown may have dropped the pool in the
        // meantime; a null pool is treated like an exhausted one.
        OcaMessageParameters::Pool* pool = m_localPool.get();
        OcaMessageParameters* block = pool != nullptr ? pool->RetrieveObject() : nullptr;
        // Each delivery keeps its block while its subscriber runs. With kLocalPoolCapacity at 3,
        // three deliveries nested in one another use up the pool and a fourth ends here.
        if (block == nullptr) {
            // More nested deliveries than blocks: this one is skipped.
            lock.Release();
            Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                              "No parameter block left for a local notification to object %u",
                              static_cast<unsigned>(notification.GetSubscriberONo()));
            result = false;
            continue;
        }
        // The context goes first and the event data second, the order in which the subscriber's
        // method has to read them. The tuple holds references, so neither is copied to build it.
        const bool filled = block->WriteParameters(
            std::tuple<const OcaBlob&, const OcaEventData&>(notification.GetContext(), notification.GetEventData()),
            m_localWriter);
        lock.Release();
        if (filled) {
            // Runs as the device's own session, with no response. A bad status is logged but
            // leaves the result as it was, since the notification did reach its subscriber.
            const OcaStatus status = subscriber->Execute(m_localReader, m_localWriter, kLocalSession,
                                                         notification.GetSubscriberMethodID(), *block, nullptr);
            if (status != OCASTATUS_OK) {
                Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                                  "OCA_MSG_NTF failure execution (rc = %u)", static_cast<unsigned>(status));
            }
        }
        // The block goes back whether or not it was filled; otherwise each failure would shrink
        // the pool for later deliveries.
        lock.Take();
        pool->ReturnObject(block);
        lock.Release();
    }
    return result;
}

bool OcaCommandHandler::SendRemoteNotifications(OcaNotificationDeliveryMode mode, uint16_t session,
                                                const std::vector<OcaNotificationData>& notifications,
                                                const OcaNetworkAddress& address)
{
    uint32_t networkONo = GetSessionNetwork(session);
    OcaNetwork* network = networkONo != 0 ? OcaNetworkManager::GetInstance()->GetNetwork(networkONo) : nullptr;
    if (network == nullptr) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Unable to find network for sessionID %d", static_cast<int>(session));
        return false;
    }
    // Collected first so that the network gets all of them in one SendNotifications call. Those
    // that get no message or cannot be filled are left out without stopping the rest.
    std::vector<const OcaMessageNotification*> filled;
    for (const OcaNotificationData& notification : notifications) {
        auto* message = dynamic_cast<OcaMessageNotification*>(network->RetrieveMessage(OcaHeader::OCA_MSG_NTF));
        if (message == nullptr) {
            Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                              "No notification message could be retrieved from the pool. Notification is not sent.");
            continue;
        }
        if (!message->WriteParameters(notification.GetSubscriberONo(), notification.GetSubscriberMethodID(),
                                      notification.GetContext(), notification.GetEventData(), network->GetWriter())) {
            network->ReturnMessage(message);
            continue;
        }
        filled.push_back(message);
    }
    // Nothing that could be filled was delivered.
    bool result = false;
    if (!filled.empty()) {
        result = network->SendNotifications(mode, session, address, filled) == OCASTATUS_OK;
    }
    // Returned only after the send, and whatever its outcome, as the network reads them during the
    // call. The cast is needed because the list is const for sending while ReturnMessage takes a
    // non-const pointer.
    for (const OcaMessageNotification* message : filled) {
        network->ReturnMessage(const_cast<OcaMessageNotification*>(message));
    }
    return result;
}
