#ifndef OCA_OCASUBSCRIPTIONMANAGER_H
#define OCA_OCASUBSCRIPTIONMANAGER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "ObjectPool.h"
#include "OcaBlob.h"
#include "OcaDescriptors.h"
#include "OcaEnumerations.h"
#include "OcaIdentifiers.h"
#include "OcaList.h"
#include "OcaManager.h"

class IOcfMutex;

// Object number 4: controllers (and the device's own handlers, in session 1)
// subscribe a method of theirs to an event of any object. Each event with
// subscribers has one event controller, which is the emitter's delegate for
// that event and hands one notification per subscriber to the command
// handler. A controller may suspend its notifications for a while; the
// objects that changed meanwhile are then reported in one event.
//
// All subscription work runs on the main thread. The manager's mutex guards
// the map, the disabled sessions and the pool; it is never held while a controller
// calls out to an emitter or while an event is raised.
class OcaSubscriptionManager : public OcaManager
{
public:
    static const OcaClassID CLASS_ID;
    static constexpr uint16_t CLASS_VERSION = 1;
    static constexpr uint32_t OBJECT_NUMBER = 4;
    // A controller cannot grow the device's memory without bound.
    static constexpr size_t kMaxSubscriptionsPerSession = 256;

    class OcaEventController;
    class EventControllerPool;

    static OcaSubscriptionManager* GetInstance();
    static void FreeInstance();

    OcaStatus Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session, const OcaMethodID& methodID,
                      const OcaMessageParameters& parameters, OcaMessageResponse* response) override;
    // Drops the session's subscriptions; re-enables notifications that the
    // session disabled.
    void SessionLost(uint16_t session) override;
    // Level 3: the manager's own events 3.1 (EventsDisabled) and 3.2
    // (SynchronizeState), one delegate each.
    bool AddEventSubscription(const OcaEventID& eventID, IEventDelegate& delegate) override;
    void RemoveEventSubscription(const OcaEventID& eventID) override;
    const OcaClassID& GetClassID() const override;
    uint16_t GetClassVersion() const override;
    bool Initialize() override;
    bool Shutdown() override;

    // Controller pool capacity (0: controllers made on demand); only before Initialize.
    bool SetNrEvents(uint16_t nrEvents);

    OcaStatus AddSubscription(uint16_t session, const OcaEvent& event, const OcaMethod& subscriber,
                              const OcaBlob& context, OcaNotificationDeliveryMode mode,
                              const OcaNetworkAddress& destination);
    OcaStatus RemoveSubscription(uint16_t session, const OcaEvent& event, const OcaMethod& subscriber);
    OcaStatus DisableNotifications(uint16_t session);
    OcaStatus ReEnableNotifications(uint16_t session);

    // When the session has disabled its notifications, notes the object
    // whose event it does not get (each number once, in order) and answers
    // true; false when the session is to be notified.
    bool NoteIfDisabled(uint16_t session, uint32_t objectNumber);
    // EventsDisabled while any session, or the given one, has disabled its
    // notifications.
    OcaSubscriptionManagerState GetState() const;
    OcaSubscriptionManagerState GetState(uint16_t session) const;
    // How many subscriptions the session holds over all events.
    size_t GetSubscriptionCount(uint16_t session) const;

private:
    // Map order: emitter object number, then event level, then index.
    struct EventOrder
    {
        bool operator()(const OcaEvent& first, const OcaEvent& second) const;
    };
    using EventMap = std::map<OcaEvent, OcaEventController*, EventOrder>;

    OcaSubscriptionManager();
    ~OcaSubscriptionManager() override;

    // Resets every event's controller and tears the pool down.
    void ReleaseEvents();

    // Fast notifications go back only to the host the session connects from:
    // on success, address holds that host as the network names it, with the
    // port the controller gave.
    static OcaStatus CheckFastDestination(uint16_t session, const OcaNetworkAddress& destination,
                                          OcaNetworkAddress& address);
    // Without the manager's mutex; the caller holds it.
    size_t CountSubscriptions(uint16_t session) const;
    // Empties the controller and gives it back; without the manager's mutex.
    void ReturnController(OcaEventController* controller);
    // Takes the map entry of the event out when its controller is empty and
    // idle, and gives the controller back.
    void ReleaseIfEmpty(const OcaEvent& event);
    // Both raise their events with the mutex released.
    void RaiseStateChanged(OcaSubscriptionManagerState state);
    void RaiseOwnEvent(uint16_t index, const OcaEventData& eventData);

    // The sessions that disabled their notifications, each with the objects
    // whose events it missed meanwhile.
    std::map<uint16_t, OcaList<uint32_t>> m_disabled;
    uint16_t m_nrEvents = 0;
    std::unique_ptr<EventControllerPool> m_pool;
    EventMap m_events;
    IEventDelegate* m_eventsDisabledDelegate = nullptr;
    IEventDelegate* m_synchronizeStateDelegate = nullptr;

    static OcaSubscriptionManager* s_instance;
};

// The delegate of one event of one emitter: keeps the event's subscribers in
// the order they subscribed and hands each raised event to every one of them.
class OcaSubscriptionManager::OcaEventController : public OcaRoot::IEventDelegate
{
public:
    // One subscriber of the event.
    struct OcaEventDestination
    {
        OcaMethod subscriber;
        uint16_t session = 0;
        OcaNotificationDeliveryMode mode = OCANOTIFICATIONDELIVERYMODE_RELIABLE;
        // Returned unchanged in every notification.
        OcaBlob context;
        // Where fast notifications go.
        OcaNetworkAddress destination;
    };

    explicit OcaEventController(OcaSubscriptionManager& manager);
    // Drops its destinations and leaves its emitter.
    ~OcaEventController() override;
    OcaEventController(const OcaEventController&) = delete;
    OcaEventController& operator=(const OcaEventController&) = delete;

    // The first destination subscribes the controller to the emitter: 5 when
    // the emitter does not exist, 10 when it refuses; a subscriber already
    // there for the same session: 9.
    OcaStatus AddSubscription(uint16_t session, const OcaEvent& event, const OcaMethod& subscriber,
                              const OcaBlob& context, OcaNotificationDeliveryMode mode,
                              const OcaNetworkAddress& destination);
    // Removes the first matching destination (none is not an error) and
    // leaves the emitter when none remain (5 when it is gone).
    OcaStatus RemoveSubscription(uint16_t session, const OcaMethod& subscriber);
    // Removes every destination of the session; leaves the emitter when none remain.
    OcaStatus RemoveSession(uint16_t session);
    // Drops every destination and leaves the emitter.
    void Reset();

    void OnEvent(const OcaEventData& eventData) override;

    bool IsEmpty() const;
    // True while an event is being handed out (possibly nested).
    bool IsDelivering() const;
    size_t CountDestinations(uint16_t session) const;
    // The served event; emitter 0 while subscribed to none.
    OcaEvent GetEvent() const;

private:
    // Under the controller's mutex.
    OcaStatus Unsubscribe();
    void RemoveDestination(uint16_t session, const OcaMethod& subscriber);

    OcaEvent m_event;
    std::vector<OcaEventDestination> m_destinations;
    OcaSubscriptionManager& m_manager;
    IOcfMutex* m_mutex;
    uint32_t m_deliveries = 0;
};

class OcaSubscriptionManager::EventControllerPool : public ObjectPool<OcaEventController>
{
public:
    EventControllerPool(uint16_t capacity, OcaSubscriptionManager& manager)
        : ObjectPool<OcaEventController>(capacity), m_manager(manager)
    {
    }

protected:
    OcaEventController* CreateObject() override { return new OcaEventController(m_manager); }
    void DestroyObject(OcaEventController* controller) override { delete controller; }
    IOcfMutex* CreateMutex() override { return OcfHostInterface::GetInstance()->RetrieveMutex(); }
    void DestroyMutex(IOcfMutex* mutex) override { OcfHostInterface::GetInstance()->ReleaseMutex(mutex); }

private:
    OcaSubscriptionManager& m_manager;
};

#endif
