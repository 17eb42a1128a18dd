/*
 * Lets sessions subscribe to events of device objects and passes those events on as notifications.
 * The manager maps each subscribed event to one event controller from a pool; that controller is
 * the emitter's single delegate and fans the event out to its list of destinations. When an event
 * arrives, the controller asks the manager whether a session has notifications disabled, and hands
 * the rest to the command handler. For a disabled session the changed object numbers are collected
 * and announced when it enables notifications again. The manager's mutex guards map, pool and
 * disabled sessions, and each event controller guards its own list.
 */
#include "OcaSubscriptionManager.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "IOcfLog.h"
#include "IOcfMutex.h"
#include "OcaCommandHandler.h"
#include "OcaNetwork.h"
#include "OcaNetworkManager.h"
#include "OcaNotificationData.h"
#include "OcaPropertyChangedEventData.h"
#include "OcfHostInterface.h"
#include "Ocp1NetworkAddress.h"

namespace {

constexpr const char* kSourceTag = "OcaSubscriptionManager";
constexpr uint16_t kSubscriptionManagerClassFields[] = {1, 3, 4};
// Also the level of the manager's own two events, by which AddEventSubscription tells them from
// the property event of the base class.
constexpr uint16_t kLevel = 3;

enum Method : uint16_t
{
    kAddSubscription = 1,
    kRemoveSubscription = 2,
    kDisableNotifications = 3,
    kReEnableNotifications = 4,
};

enum Event : uint16_t
{
    kEventEventsDisabled = 1,
    kEventSynchronizeState = 2,
};

constexpr uint16_t kPropertyState = 1;

IOcfLog* Log()
{
    return OcfHostInterface::GetLogger();
}

void Warn(int line, const char* text)
{
    // The text goes through "%s", so a percent sign in it is not read as a format. The line number
    // is passed in, because __LINE__ here would name this helper for each warning.
    Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, line, "%s", text);
}

// Numeric IPv4 or IPv6 text to 16 bytes, IPv4 as its mapped IPv6 form, so
// that a controller seen on a dual-stack socket compares equal to its IPv4
// text. Host names are not numbers and fail: nothing is ever resolved here.
bool ParseNumericHost(const std::string& text, uint8_t (&address)[16])
{
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        std::memset(address, 0, sizeof address);
        // Ten zero bytes, two of 0xFF and the four address bytes as inet_pton delivers them, in
        // network order, make up the 16.
        address[10] = 0xFF;
        address[11] = 0xFF;
        std::memcpy(address + 12, &v4, sizeof v4);
        return true;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        std::memcpy(address, &v6, sizeof address);
        return true;
    }
    return false;
}

bool SameNumericHost(const std::string& first, const std::string& second)
{
    uint8_t a[16];
    uint8_t b[16];
    // The order matters: an array is filled only when its parse succeeds, so the comparison is
    // reached with both filled. Comparing bytes instead of text makes different spellings of one
    // IPv6 address equal, such as upper and lower case digits.
    return ParseNumericHost(first, a) && ParseNumericHost(second, b) && std::memcmp(a, b, sizeof a) == 0;
}

// Takes the mutex for a scope; may hand it back early and take it again.
class ScopedTake
{
public:
    explicit ScopedTake(const OcaRoot& object) : m_object(object) { Take(); }
    ~ScopedTake() { Release(); }
    ScopedTake(const ScopedTake&) = delete;
    ScopedTake& operator=(const ScopedTake&) = delete;

    void Take()
    {
        if (!m_taken) {
            m_object.TakeMutex();
            m_taken = true;
        }
    }
    void Release()
    {
        // The flag lets the destructor run after an early Release without giving back a mutex this
        // scope no longer holds, and makes a repeated Take harmless.
        if (m_taken) {
            m_object.ReleaseMutex();
            m_taken = false;
        }
    }

private:
    const OcaRoot& m_object;
    bool m_taken = false;
};

}  // namespace

const OcaClassID OcaSubscriptionManager::CLASS_ID(3, kSubscriptionManagerClassFields);
OcaSubscriptionManager* OcaSubscriptionManager::s_instance = nullptr;

// ---- event controller ------------------------------------------------------

OcaSubscriptionManager::OcaEventController::OcaEventController(OcaSubscriptionManager& manager)
    : m_manager(manager), m_mutex(OcfHostInterface::GetInstance()->RetrieveMutex())
{
}

OcaSubscriptionManager::OcaEventController::~OcaEventController()
{
    // The emitter keeps a bare pointer to this controller, so it has to be left before the memory
    // goes. The mutex is returned last because Reset still takes it.
    Reset();
    OcfHostInterface::GetInstance()->ReleaseMutex(m_mutex);
}

// The first destination subscribes the controller to the emitter; later ones just join the list. A
// duplicate is the same subscriber method in the same session: session 5 asking twice gets
// INVALID_REQUEST, while session 6 may name the same method.
OcaStatus OcaSubscriptionManager::OcaEventController::AddSubscription(uint16_t session, const OcaEvent& event,
                                                                      const OcaMethod& subscriber,
                                                                      const OcaBlob& context,
                                                                      OcaNotificationDeliveryMode mode,
                                                                      const OcaNetworkAddress& destination)
{
    OcfMutexGuard guard(m_mutex);
    if (m_destinations.empty()) {
        OcaRoot* emitter = OcaCommandHandler::GetDeviceObject(event.GetEmitterONo());
        if (emitter == nullptr) {
            return OCASTATUS_BAD_ONO;
        }
        // Refused when the emitter does not know the event or already has a delegate for it, since
        // an emitter keeps one delegate for an event.
        if (!emitter->AddEventSubscription(event.GetEventID(), *this)) {
            return OCASTATUS_PROCESSING_FAILED;
        }
        // Remembered only once the emitter has agreed. A non-zero emitter number here is what
        // tells the removal methods that there is an emitter to leave.
        m_event = event;
    } else {
        for (const OcaEventDestination& existing : m_destinations) {
            if (existing.subscriber == subscriber && existing.session == session) {
                return OCASTATUS_INVALID_REQUEST;
            }
        }
    }
    m_destinations.push_back(OcaEventDestination{subscriber, session, mode, context, destination});
    return OCASTATUS_OK;
}

OcaStatus OcaSubscriptionManager::OcaEventController::RemoveSubscription(uint16_t session,
                                                                         const OcaMethod& subscriber)
{
    OcfMutexGuard guard(m_mutex);
    // A subscriber that is not in the list is no error in itself: nothing is removed, and the
    // emitter is left only if the list is empty.
    RemoveDestination(session, subscriber);
    if (m_destinations.empty() && m_event.GetEmitterONo() != 0) {
        return Unsubscribe();
    }
    return OCASTATUS_OK;
}

OcaStatus OcaSubscriptionManager::OcaEventController::RemoveSession(uint16_t session)
{
    OcfMutexGuard guard(m_mutex);
    // A session can hold several destinations here with different subscriber methods, and they go
    // together.
    std::erase_if(m_destinations,
                  [session](const OcaEventDestination& destination) { return destination.session == session; });
    if (m_destinations.empty() && m_event.GetEmitterONo() != 0) {
        return Unsubscribe();
    }
    return OCASTATUS_OK;
}

void OcaSubscriptionManager::OcaEventController::Reset()
{
    OcfMutexGuard guard(m_mutex);
    m_destinations.clear();
    if (m_event.GetEmitterONo() != 0) {
        // The status is dropped on purpose: an emitter that no longer exists needs no leaving.
        Unsubscribe();
    }
}

bool OcaSubscriptionManager::OcaEventController::IsEmpty() const
{
    OcfMutexGuard guard(m_mutex);
    return m_destinations.empty();
}

bool OcaSubscriptionManager::OcaEventController::IsDelivering() const
{
    OcfMutexGuard guard(m_mutex);
    // A count rather than a flag, because a handler can raise the same event again while it is
    // being delivered. It then goes 1, 2, 1, 0, and the inner delivery does not end the outer one.
    return m_deliveries > 0;
}

size_t OcaSubscriptionManager::OcaEventController::CountDestinations(uint16_t session) const
{
    OcfMutexGuard guard(m_mutex);
    return static_cast<size_t>(std::count_if(m_destinations.begin(), m_destinations.end(),
                                             [session](const OcaEventDestination& destination) {
                                                 return destination.session == session;
                                             }));
}

OcaEvent OcaSubscriptionManager::OcaEventController::GetEvent() const
{
    OcfMutexGuard guard(m_mutex);
    return m_event;
}

// The caller holds this controller's mutex. The emitter is looked up by number each time instead
// of being kept as a pointer, because the object may have been deleted since the subscription.
OcaStatus OcaSubscriptionManager::OcaEventController::Unsubscribe()
{
    const OcaEvent event = m_event;
    // Cleared before the lookup, so that the controller counts as unsubscribed even when the
    // emitter is gone, and later calls do not try again.
    m_event = OcaEvent();
    OcaRoot* emitter = OcaCommandHandler::GetDeviceObject(event.GetEmitterONo());
    if (emitter == nullptr) {
        return OCASTATUS_BAD_ONO;
    }
    emitter->RemoveEventSubscription(event.GetEventID());
    return OCASTATUS_OK;
}

void OcaSubscriptionManager::OcaEventController::RemoveDestination(uint16_t session, const OcaMethod& subscriber)
{
    // Erasing the first match is enough, because AddSubscription refuses a second entry with the
    // same session and subscriber. The caller holds the mutex.
    auto found = std::find_if(m_destinations.begin(), m_destinations.end(),
                              [&](const OcaEventDestination& destination) {
                                  return destination.session == session && destination.subscriber == subscriber;
                              });
    if (found != m_destinations.end()) {
        m_destinations.erase(found);
    }
}

void OcaSubscriptionManager::OcaEventController::OnEvent(const OcaEventData& eventData)
{
    // Delivery works on a copy, without the mutex: a subscriber inside the
    // device may subscribe, unsubscribe or raise this same event again while
    // it handles the notification.
    std::vector<OcaEventDestination> targets;
    {
        OcfMutexGuard guard(m_mutex);
        // Raised in the same scope as the copy and lowered after the loop, so that ReleaseIfEmpty
        // does not hand this controller back to the pool while the loop still uses it.
        ++m_deliveries;
        targets = m_destinations;
    }
    const uint32_t emitter = eventData.GetEvent().GetEmitterONo();
    OcaCommandHandler* handler = OcaCommandHandler::GetInstance();
    for (const OcaEventDestination& target : targets) {
        // A controller that disabled its notifications silences only its own;
        // what it missed is reported when it enables them again.
        if (m_manager.NoteIfDisabled(target.session, emitter)) {
            continue;
        }
        const std::vector<OcaNotificationData> notifications{
            OcaNotificationData(target.subscriber.GetONo(), target.subscriber.GetMethodID(), target.context,
                                eventData)};
        if (handler->SendNotifications(target.mode, target.session, notifications, target.destination)) {
            continue;
        }
        // Only a session that is gone loses its subscription. Anything else
        // (too large for the send buffer, nested too deep, a handler missing
        // for a moment) costs this one notification: the device's own
        // handlers in particular must go on hearing of later changes.
        const bool gone =
            target.session != OcaRoot::kDeviceSession && handler->GetSessionNetwork(target.session) == 0;
        if (gone) {
            Warn(__LINE__, "SendNotification failed.");
            OcfMutexGuard guard(m_mutex);
            // Works on the real list, not on the copy. If the destination was removed during the
            // delivery, nothing is found and nothing happens.
            RemoveDestination(target.session, target.subscriber);
        } else {
            Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                              "SendNotification failed for session %u; the subscription stays",
                              static_cast<unsigned>(target.session));
        }
    }
    OcfMutexGuard guard(m_mutex);
    --m_deliveries;
    // The loop may have dropped the last destination. The emitter is left at once, but the empty
    // controller stays in the map, and a new subscription to the event finds it there and
    // subscribes it again.
    if (m_destinations.empty() && m_event.GetEmitterONo() != 0) {
        Unsubscribe();
    }
}

// ---- manager ---------------------------------------------------------------

bool OcaSubscriptionManager::EventOrder::operator()(const OcaEvent& first, const OcaEvent& second) const
{
    // The emitter decides first and the event ID just between equal emitters. The map needs this
    // strict order to find the one controller of an event, and SessionLost relies on it to go on
    // after an entry that has been removed.
    if (first.GetEmitterONo() != second.GetEmitterONo()) {
        return first.GetEmitterONo() < second.GetEmitterONo();
    }
    return first.GetEventID() < second.GetEventID();
}

OcaSubscriptionManager::OcaSubscriptionManager()
    : OcaManager(OBJECT_NUMBER, OcaString("SubscriptionManager"), OcaString("SubscriptionManager"))
{
}

OcaSubscriptionManager::~OcaSubscriptionManager()
{
    // Freed without Shutdown: the emitters must still lose their delegates.
    ReleaseEvents();
}

OcaSubscriptionManager* OcaSubscriptionManager::GetInstance()
{
    if (s_instance == nullptr) {
        s_instance = new OcaSubscriptionManager();
    }
    return s_instance;
}

void OcaSubscriptionManager::FreeInstance()
{
    delete s_instance;
    s_instance = nullptr;
}

const OcaClassID& OcaSubscriptionManager::GetClassID() const
{
    return CLASS_ID;
}

uint16_t OcaSubscriptionManager::GetClassVersion() const
{
    return CLASS_VERSION;
}

bool OcaSubscriptionManager::SetNrEvents(uint16_t nrEvents)
{
    ScopedTake lock(*this);
    // The pool exists from Initialize to Shutdown, and its size can be set only outside that span.
    if (m_pool != nullptr) {
        return false;
    }
    m_nrEvents = nrEvents;
    return true;
}

bool OcaSubscriptionManager::Initialize()
{
    {
        ScopedTake lock(*this);
        // A second Initialize without a Shutdown is refused; a new pool would replace the one
        // whose controllers are still in the map.
        if (m_pool != nullptr) {
            return false;
        }
    }
    // Runs between the two scopes without the mutex, which is not recursive, so the base class is
    // free to take it.
    if (!OcaManager::Initialize()) {
        return false;
    }
    ScopedTake lock(*this);
    // The size counts distinct events, not subscriptions: ten sessions on the same event share one
    // controller. Each controller gets this manager, which it asks about disabled sessions.
    m_pool = std::make_unique<EventControllerPool>(m_nrEvents, *this);
    m_pool->Initialize();
    return true;
}

bool OcaSubscriptionManager::Shutdown()
{
    ReleaseEvents();
    return OcaManager::Shutdown();
}

void OcaSubscriptionManager::ReleaseEvents()
{
    EventMap events;
    std::unique_ptr<EventControllerPool> pool;
    {
        ScopedTake lock(*this);
        // Map and pool leave the members in one step, so a later AddSubscription finds neither and
        // fails instead of using controllers that are being given up. A second call, as from the
        // destructor after Shutdown, finds both empty and does nothing.
        events.swap(m_events);
        pool = std::move(m_pool);
    }
    // Without the mutex: a controller may be subscribed to this manager's
    // own events, and leaving them takes the mutex.
    for (auto& [event, controller] : events) {
        // Before the return to the pool, so that no emitter still points to a controller lying
        // idle there.
        controller->Reset();
        if (pool != nullptr) {
            pool->ReturnObject(controller);
        }
    }
    if (pool != nullptr) {
        pool->Teardown();
    }
}

OcaSubscriptionManagerState OcaSubscriptionManager::GetState() const
{
    ScopedTake lock(*this);
    // One disabled session is enough for the whole manager to count as disabled. With session 5
    // silenced this answers EVENTS_DISABLED, while GetState(6) below answers NORMAL.
    return m_disabled.empty() ? OCASUBSCRIPTIONMANAGERSTATE_NORMAL : OCASUBSCRIPTIONMANAGERSTATE_EVENTS_DISABLED;
}

OcaSubscriptionManagerState OcaSubscriptionManager::GetState(uint16_t session) const
{
    ScopedTake lock(*this);
    return m_disabled.count(session) != 0 ? OCASUBSCRIPTIONMANAGERSTATE_EVENTS_DISABLED
                                          : OCASUBSCRIPTIONMANAGERSTATE_NORMAL;
}

// Answers whether the session is silenced and, if so, records the object in the same step, so a
// true result obliges the caller to skip the delivery. Each number is kept once: changes in
// objects 10, 12 and 10 leave the list 10, 12.
bool OcaSubscriptionManager::NoteIfDisabled(uint16_t session, uint32_t objectNumber)
{
    ScopedTake lock(*this);
    const auto found = m_disabled.find(session);
    if (found == m_disabled.end()) {
        return false;
    }
    // A reference, so that Add below changes the list in the map and not a copy.
    OcaList<uint32_t>& changed = found->second;
    for (uint32_t number : changed) {
        if (number == objectNumber) {
            return true;
        }
    }
    changed.Add(objectNumber);
    return true;
}

size_t OcaSubscriptionManager::GetSubscriptionCount(uint16_t session) const
{
    ScopedTake lock(*this);
    return CountSubscriptions(session);
}

// The caller holds the manager's mutex, which keeps the map stable; each controller takes its own
// mutex for its part of the sum.
size_t OcaSubscriptionManager::CountSubscriptions(uint16_t session) const
{
    size_t count = 0;
    for (const auto& [event, controller] : m_events) {
        count += controller->CountDestinations(session);
    }
    return count;
}

// Allows fast notifications only to the host from which the session itself is connected; the port
// may be chosen freely. On success address holds the destination to use, on refusal it is not
// written.
OcaStatus OcaSubscriptionManager::CheckFastDestination(uint16_t session, const OcaNetworkAddress& destination,
                                                       OcaNetworkAddress& address)
{
    if (session == kDeviceSession) {
        // Delivered inside the device; the address is never used.
        address = destination;
        return OCASTATUS_OK;
    }
    OcaString host;
    uint16_t port = 0;
    std::string peer;
    const uint32_t networkONo = OcaCommandHandler::GetInstance()->GetSessionNetwork(session);
    // Network number 0 means that the session has no network, and the null pointer then leads to
    // the refusal below.
    OcaNetwork* network = networkONo != 0 ? OcaNetworkManager::GetInstance()->GetNetwork(networkONo) : nullptr;
    // Each test prepares the next: the network is known to exist before it is asked, and peer is
    // filled before it is compared. A host name as destination fails in the last test, since just
    // numeric addresses compare equal.
    if (!Ocp1NetworkAddress::GetValuesFromBase(destination, host, port) || network == nullptr ||
        !network->GetSessionPeerHost(session, peer) || !SameNumericHost(host.GetText(), peer)) {
        // A controller can repeat the request at will.
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                          "Fast notifications of session %u refused: the destination is not the controller's "
                          "own address",
                          static_cast<unsigned>(session));
        return OCASTATUS_PARAMETER_ERROR;
    }
    // The same host in the network's own spelling, which it can send to.
    address = Ocp1NetworkAddress(OcaString(peer), port);
    return OCASTATUS_OK;
}

OcaStatus OcaSubscriptionManager::AddSubscription(uint16_t session, const OcaEvent& event,
                                                  const OcaMethod& subscriber, const OcaBlob& context,
                                                  OcaNotificationDeliveryMode mode,
                                                  const OcaNetworkAddress& destination)
{
    // In reliable mode the destination is kept as given. The check for fast mode runs before the
    // mutex is taken, because it calls the command handler and the network.
    OcaNetworkAddress checked = destination;
    if (mode == OCANOTIFICATIONDELIVERYMODE_FAST) {
        const OcaStatus status = CheckFastDestination(session, destination, checked);
        if (status != OCASTATUS_OK) {
            return status;
        }
    }
    ScopedTake lock(*this);
    // Counted across the whole map, not just for this event, and the device's own session is held
    // to the same limit.
    if (CountSubscriptions(session) >= kMaxSubscriptionsPerSession) {
        lock.Release();
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                          "Session %u already holds %u subscriptions", static_cast<unsigned>(session),
                          static_cast<unsigned>(kMaxSubscriptionsPerSession));
        return OCASTATUS_INVALID_REQUEST;
    }
    auto found = m_events.find(event);
    if (found != m_events.end()) {
        OcaEventController* controller = found->second;
        // A controller that has destinations merely extends its list, so the mutex can stay held,
        // and ReleaseIfEmpty cannot take the controller away in the meantime.
        if (controller->IsEmpty()) {
            // It subscribes to its emitter again, which may be this manager.
            lock.Release();
        }
        return controller->AddSubscription(session, event, subscriber, context, mode, checked);
    }
    // Without a pool, before Initialize or after Shutdown, the request fails just as with an
    // exhausted one.
    OcaEventController* controller = m_pool != nullptr ? m_pool->RetrieveObject() : nullptr;
    if (controller == nullptr) {
        lock.Release();
        Warn(__LINE__, "No more event controllers available in pool");
        return OCASTATUS_DEVICE_ERROR;
    }
    lock.Release();
    const OcaStatus status = controller->AddSubscription(session, event, subscriber, context, mode, checked);
    lock.Take();
    // The mutex was free during the subscription, so the situation is checked again: Shutdown may
    // have taken the pool, or another call may have entered the same event, in which case emplace
    // inserts nothing. Only a controller that got into the map is kept.
    if (status == OCASTATUS_OK && m_pool != nullptr && m_events.emplace(event, controller).second) {
        return status;
    }
    EventControllerPool* pool = m_pool.get();
    lock.Release();
    // Takes the controller off its emitter before it is given up; the mutex is free because that
    // emitter may be this manager.
    controller->Reset();
    if (pool != nullptr) {
        pool->ReturnObject(controller);
    } else {
        delete controller;
    }
    // An OK at this point means that the emitter accepted but the map entry failed. The
    // subscription has just been undone, so the caller must not be told that it exists.
    return status == OCASTATUS_OK ? OCASTATUS_DEVICE_ERROR : status;
}

OcaStatus OcaSubscriptionManager::RemoveSubscription(uint16_t session, const OcaEvent& event,
                                                     const OcaMethod& subscriber)
{
    OcaEventController* controller = nullptr;
    {
        ScopedTake lock(*this);
        auto found = m_events.find(event);
        if (found == m_events.end()) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        controller = found->second;
    }
    // Called without the manager's mutex, because the last removal leaves the emitter, and for the
    // manager's own events that takes this very mutex.
    const OcaStatus status = controller->RemoveSubscription(session, subscriber);
    if (status == OCASTATUS_OK) {
        ReleaseIfEmpty(event);
    }
    return status;
}

void OcaSubscriptionManager::ReleaseIfEmpty(const OcaEvent& event)
{
    // The lookup starts afresh from the event, because the map may have changed since the caller's
    // removal, and a new subscriber may have made the controller non-empty again.
    ScopedTake lock(*this);
    auto found = m_events.find(event);
    // A controller that is handing out an event stays until it is done; it
    // is taken out at a later removal, loss or shutdown.
    if (found == m_events.end() || !found->second->IsEmpty() || found->second->IsDelivering()) {
        return;
    }
    OcaEventController* controller = found->second;
    // Erased before the mutex is released, so that no new subscription can find a controller on
    // its way back to the pool.
    m_events.erase(found);
    lock.Release();
    ReturnController(controller);
}

// To be called without the mutex: Reset may lead back into this manager, and the pool pointer is
// read under the mutex here.
void OcaSubscriptionManager::ReturnController(OcaEventController* controller)
{
    controller->Reset();
    EventControllerPool* pool = nullptr;
    {
        ScopedTake lock(*this);
        pool = m_pool.get();
    }
    if (pool != nullptr) {
        pool->ReturnObject(controller);
    } else {
        delete controller;
    }
}

void OcaSubscriptionManager::SessionLost(uint16_t session)
{
    ScopedTake lock(*this);
    auto next = m_events.begin();
    while (next != m_events.end()) {
        // A copy, because the entry and the iterator may be gone once the mutex is released.
        const OcaEvent event = next->first;
        OcaEventController* controller = next->second;
        lock.Release();
        controller->RemoveSession(session);
        ReleaseIfEmpty(event);
        lock.Take();
        // Finds the first event after the copied one, whether or not that entry still exists. With
        // events A, B and C, the walk goes from A to B even if A has just been erased.
        next = m_events.upper_bound(event);
    }
    // Ended through ReEnableNotifications rather than by erasing the entry, so that the remaining
    // subscribers hear of the change of state. The lost session's own subscriptions have been
    // removed by then.
    const bool reEnable = m_disabled.count(session) != 0;
    lock.Release();
    if (reEnable) {
        ReEnableNotifications(session);
    }
    OcaManager::SessionLost(session);
}

OcaStatus OcaSubscriptionManager::DisableNotifications(uint16_t session)
{
    {
        ScopedTake lock(*this);
        // The device's own handlers never ask for what they missed.
        if (session == 0 || session == kDeviceSession || m_disabled.count(session) != 0) {
            return OCASTATUS_INVALID_REQUEST;
        }
    }
    // Both events still reach the session: it is silenced only afterwards.
    RaiseStateChanged(OCASUBSCRIPTIONMANAGERSTATE_EVENTS_DISABLED);
    RaiseOwnEvent(kEventEventsDisabled, OcaEventData(OcaEvent(OBJECT_NUMBER, OcaEventID(kLevel, kEventEventsDisabled))));
    ScopedTake lock(*this);
    // From here on NoteIfDisabled answers true for the session and fills this list. If the session
    // was entered while the events went out, emplace keeps the existing list.
    m_disabled.emplace(session, OcaList<uint32_t>());
    return OCASTATUS_OK;
}

OcaStatus OcaSubscriptionManager::ReEnableNotifications(uint16_t session)
{
    OcaList<uint32_t> changed;
    {
        ScopedTake lock(*this);
        const auto found = m_disabled.find(session);
        if (session == 0 || found == m_disabled.end()) {
            return OCASTATUS_INVALID_REQUEST;
        }
        // The list is moved out and the entry erased before the events are raised; otherwise the
        // session would still count as silenced and miss the very event that tells it what
        // changed.
        changed = std::move(found->second);
        m_disabled.erase(found);
    }
    RaiseStateChanged(OCASUBSCRIPTIONMANAGERSTATE_NORMAL);
    RaiseOwnEvent(kEventSynchronizeState,
                  OcaObjectListEventData(OcaEvent(OBJECT_NUMBER, OcaEventID(kLevel, kEventSynchronizeState)), changed));
    return OCASTATUS_OK;
}

void OcaSubscriptionManager::RaiseStateChanged(OcaSubscriptionManagerState state)
{
    PropertyChanged(OcaPropertyChangedEventData<OcaSubscriptionManagerState>(
        OBJECT_NUMBER, OcaPropertyID(kLevel, kPropertyState), state, OCAPROPERTYCHANGETYPE_CURRENT_CHANGED));
}

void OcaSubscriptionManager::RaiseOwnEvent(uint16_t index, const OcaEventData& eventData)
{
    IEventDelegate* delegate = nullptr;
    {
        ScopedTake lock(*this);
        // An index other than EventsDisabled is taken to be SynchronizeState; those two are what
        // the callers pass.
        delegate = index == kEventEventsDisabled ? m_eventsDisabledDelegate : m_synchronizeStateDelegate;
    }
    if (delegate != nullptr) {
        // Called with the mutex free, because the delegate comes back through NoteIfDisabled,
        // which takes it.
        delegate->OnEvent(eventData);
    }
}

bool OcaSubscriptionManager::AddEventSubscription(const OcaEventID& eventID, IEventDelegate& delegate)
{
    if (eventID.GetLevel() != kLevel) {
        return OcaManager::AddEventSubscription(eventID, delegate);
    }
    ScopedTake lock(*this);
    // Points to the member that holds the delegate, so that both events share the check for an
    // occupied slot and the assignment below.
    IEventDelegate** slot = nullptr;
    if (eventID.GetIndex() == kEventEventsDisabled) {
        slot = &m_eventsDisabledDelegate;
    } else if (eventID.GetIndex() == kEventSynchronizeState) {
        slot = &m_synchronizeStateDelegate;
    }
    if (slot == nullptr) {
        // Released before logging; the guard's destructor then has nothing left to do.
        lock.Release();
        Warn(__LINE__, "Invalid event id");
        return false;
    }
    if (*slot != nullptr) {
        lock.Release();
        Warn(__LINE__, "Trying to subscribe event delegate when already subscribed");
        return false;
    }
    *slot = &delegate;
    return true;
}

void OcaSubscriptionManager::RemoveEventSubscription(const OcaEventID& eventID)
{
    if (eventID.GetLevel() != kLevel) {
        OcaManager::RemoveEventSubscription(eventID);
        return;
    }
    ScopedTake lock(*this);
    if (eventID.GetIndex() == kEventEventsDisabled) {
        // Clears the slot whoever is in it, and clearing an empty one is harmless.
        m_eventsDisabledDelegate = nullptr;
    } else if (eventID.GetIndex() == kEventSynchronizeState) {
        m_synchronizeStateDelegate = nullptr;
    } else {
        lock.Release();
        Warn(__LINE__, "Invalid event id");
    }
}

OcaStatus OcaSubscriptionManager::Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session,
                                          const OcaMethodID& methodID, const OcaMessageParameters& parameters,
                                          OcaMessageResponse* response)
{
    // While another session holds the lock, a controller can neither add nor remove subscriptions.
    // Deliveries do not pass through here and go on.
    if (IsLocked(session)) {
        return OCASTATUS_LOCKED;
    }
    if (methodID.GetLevel() != LevelOf(CLASS_ID)) {
        return OcaManager::Execute(reader, writer, session, methodID, parameters, response);
    }
    OcaStatus status = OCASTATUS_OK;
    switch (methodID.GetIndex()) {
    case kAddSubscription: {
        OcaEvent event;
        OcaMethod subscriber;
        OcaBlob context;
        OcaNotificationDeliveryMode mode = OCANOTIFICATIONDELIVERYMODE_RELIABLE;
        OcaNetworkAddress destination;
        // The values are read in the order listed, which is their order in the message. The mode
        // set above is just a starting value that the read replaces.
        if (!ReadArguments(parameters, reader, event, subscriber, context, mode, destination)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        status = AddSubscription(session, event, subscriber, context, mode, destination);
        break;
    }
    case kRemoveSubscription: {
        OcaEvent event;
        OcaMethod subscriber;
        if (!ReadArguments(parameters, reader, event, subscriber)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        // The session comes from the call and not from the parameters, so a controller can remove
        // its own subscriptions but not those of another session.
        status = RemoveSubscription(session, event, subscriber);
        break;
    }
    case kDisableNotifications:
    case kReEnableNotifications:
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        status = methodID.GetIndex() == kDisableNotifications ? DisableNotifications(session)
                                                              : ReEnableNotifications(session);
        break;
    default:
        return OCASTATUS_BAD_METHOD;
    }
    // None of the four methods returns a value, so success writes an empty result, or nothing at
    // all when no response is wanted.
    return status != OCASTATUS_OK ? status : WriteResults(response, writer);
}
