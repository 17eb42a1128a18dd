// The subscription manager: its methods with golden parameter bytes, one
// event controller per event with subscribers, delivery to controllers over
// loopback TCP and to handlers inside the device, suspended notifications,
// lost sessions, fast destinations, the per-session limit and the pool.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OcaPropertyChangedEventData.h"
#include "oca_core_fixture.h"
#include "oca_subscription_fixture.h"

namespace {

using namespace oca_subscriptions;

// This number is only the target written into notifications to controllers, so it shows up in the
// golden bytes as 00 00 10 00. Handlers inside the device are addressed by the recorder's object
// number instead.
constexpr uint32_t kControllerObject = 0x1000;

// The label notification a controller receives for subscriber 0x1000 method
// 3.1 with a one-byte context: emitter 5000, event 1.1, property 2.1.
Bytes LabelNotification(const std::string& label, uint8_t context = 0xAB)
{
    // The leading 2 is the parameter count: the context blob (16-bit length, then its byte) and
    // the event data. The event data runs from the emitter to the final 1, the change type for a
    // changed current value.
    return Notification(kControllerObject, 3, 1,
                        Concat({Bytes{2}, U16(1), Bytes{context}, U32(5000), U16(1), U16(1), U16(2), U16(1),
                                Text(label), Bytes{1}}));
}

// ---- the methods as a controller calls them

TEST_F(SubscriptionTest, MethodsAnswerWithTheirStatusAndAnEmptyResult)
{
    // Five parameters: emitter and event, target object and method, the one-byte context 0xAB,
    // delivery mode 1 (reliable), and a destination address left empty.
    const Bytes add = AddSubscriptionArguments(kAgentONo, 1, 1, kControllerObject, 3, 1, {0xAB}, 1);
    // The first 8 bytes are the event (4 for the emitter, 2 + 2 for the event ID) and the last 8
    // the method. Cutting at byte 8 therefore leaves exactly one whole parameter for the case with
    // a count of 1.
    const Bytes remove = Concat({U32(kAgentONo), U16(1), U16(1), U32(kControllerObject), U16(3), U16(1)});
    struct Case
    {
        const char* name;
        uint16_t index;
        // The count is passed separately from the bytes, so a case can break either one: too few
        // parameters, or the right count with a byte left over.
        uint8_t count;
        Bytes bytes;
        OcaStatus status;
    };
    // The order matters, because all cases run against one manager and each builds on the state
    // left by those before it. The second add is refused only because the first succeeded, and the
    // refused disable must leave notifications enabled for the plain disable after it to return
    // OK.
    const Case cases[] = {
        {"add", 1, 5, add, OCASTATUS_OK},
        {"add again from the same session", 1, 5, add, OCASTATUS_INVALID_REQUEST},
        {"add with four parameters", 1, 4, Bytes(add.begin(), add.end() - 2), OCASTATUS_PARAMETER_ERROR},
        {"add with a byte too many", 1, 5, Concat({add, Bytes{0}}), OCASTATUS_PARAMETER_ERROR},
        {"add with delivery mode 3", 1, 5, AddSubscriptionArguments(kAgentONo, 1, 1, 1, 3, 1, {}, 3),
         OCASTATUS_PARAMETER_ERROR},
        {"remove", 2, 2, remove, OCASTATUS_OK},
        {"remove again: no controller any more", 2, 2, remove, OCASTATUS_PARAMETER_ERROR},
        {"remove with one parameter", 2, 1, Bytes(remove.begin(), remove.begin() + 8), OCASTATUS_PARAMETER_ERROR},
        {"disable with a parameter", 3, 1, {0x00}, OCASTATUS_PARAMETER_ERROR},
        {"disable", 3, 0, {}, OCASTATUS_OK},
        {"disable twice", 3, 0, {}, OCASTATUS_INVALID_REQUEST},
        {"re-enable", 4, 0, {}, OCASTATUS_OK},
        {"re-enable when not disabled", 4, 0, {}, OCASTATUS_INVALID_REQUEST},
        {"method 3.5", 5, 0, {}, OCASTATUS_BAD_METHOD},
        {"method 3.0", 0, 0, {}, OCASTATUS_BAD_METHOD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status, Call(7, c.index, c.count, c.bytes));
        // A single zero is a parameter count of 0. It is expected for successes and refusals
        // alike, so no case may leave partial results behind.
        EXPECT_EQ(Bytes{0}, Results());
    }
}

TEST_F(SubscriptionTest, IdentityAndLockingGoThroughTheBaseLevels)
{
    // The last argument selects the definition level, which is 3 in the calls that omit it. The
    // answer is one parameter: a field count of 3, the 16-bit fields 1, 3 and 4, then the version.
    EXPECT_EQ(OCASTATUS_OK, Call(7, 1, 0, {}, 1));
    // Class 1.3.4, version 1.
    EXPECT_EQ((Bytes{0x01, 0x00, 0x03, 0x00, 0x01, 0x00, 0x03, 0x00, 0x04, 0x00, 0x01}), Results());
    EXPECT_EQ(OCASTATUS_OK, Call(7, 5, 0, {}, 1));
    EXPECT_EQ(Concat({Bytes{1}, Text("SubscriptionManager")}), Results());
    // Locked by session 7: session 8 gets 3 at every level.
    EXPECT_EQ(OCASTATUS_OK, Call(7, 3, 0, {}, 1));
    // Method 3.3 needs no parameters and would otherwise succeed, so the refusal can only come
    // from the lock. The add that follows has valid arguments for the same reason.
    EXPECT_EQ(OCASTATUS_LOCKED, Call(8, 3, 0));
    EXPECT_EQ(OCASTATUS_LOCKED, Call(8, 1, 5, AddSubscriptionArguments(kAgentONo, 1, 1, 1, 3, 1, {}, 1)));
    // Losing the session gives the lock up.
    Manager().SessionLost(7);
    // The same call that was refused as locked now succeeds, which shows that SessionLost released
    // the lock held by session 7.
    EXPECT_EQ(OCASTATUS_OK, Call(8, 3, 0));
}

// ---- adding and removing

TEST_F(SubscriptionTest, EachSessionMaySubscribeTheSameMethodOnce)
{
    // The helper defaults to event 1.1 and method 3.1. A subscriber is identified by session,
    // event, target object and method together, so the same method from session 3 is new while a
    // repeat from session 2 is a duplicate.
    EXPECT_EQ(OCASTATUS_OK, Subscribe(2, kAgentONo, kControllerObject));
    EXPECT_EQ(OCASTATUS_OK, Subscribe(3, kAgentONo, kControllerObject));
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, Subscribe(2, kAgentONo, kControllerObject));
    // Another method of the same object is another subscriber.
    EXPECT_EQ(OCASTATUS_OK, Subscribe(2, kAgentONo, kControllerObject, {1, 1}, 2));
    // Session 2 made three attempts, but the refused duplicate does not count: 3.1 and 3.2 make
    // two.
    EXPECT_EQ(2u, Manager().GetSubscriptionCount(2));
    EXPECT_EQ(1u, Manager().GetSubscriptionCount(3));
}

TEST_F(SubscriptionTest, AMissingEmitterIsRefusedAndLeavesNoController)
{
    EXPECT_EQ(OCASTATUS_BAD_ONO, Subscribe(2, 7000, kControllerObject));
    EXPECT_EQ(OCASTATUS_BAD_ONO, Subscribe(2, 3, kControllerObject));
    // Removing from an event that has no controller is a parameter error. That answer, rather than
    // OK, shows that the refused add did not leave an empty controller behind for object 7000.
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR, Unsubscribe(2, 7000, kControllerObject));
    EXPECT_EQ(0u, Manager().GetSubscriptionCount(2));
}

TEST_F(SubscriptionTest, AnEmitterThatRefusesTheDelegateAnswersProcessingFailed)
{
    oca_core::RecordingDelegate direct;
    // An event takes one delegate at a time. With this one in place the manager's controller
    // cannot register itself at the emitter, so the subscription has to fail as a whole.
    ASSERT_TRUE(m_agent->AddEventSubscription(OcaEventID(1, 1), direct));
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, Subscribe(2, kAgentONo, kControllerObject));
    // Events of a level the object does not have, and an unknown index of its own.
    m_agent->RemoveEventSubscription(OcaEventID(1, 1));
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, Subscribe(2, kAgentONo, kControllerObject, {2, 1}));
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, Subscribe(2, OcaSubscriptionManager::OBJECT_NUMBER, kControllerObject, {3, 3}));
    // Three failed attempts must leave nothing in the session's count, or they would use up its
    // limit.
    EXPECT_EQ(0u, Manager().GetSubscriptionCount(2));
}

TEST_F(SubscriptionTest, RemovingTheLastSubscriberReleasesTheEmitter)
{
    // Connect returns the fixture's index of the connection; Session turns it into the session
    // number that the manager works with.
    const size_t controller = Connect();
    ASSERT_EQ(OCASTATUS_OK, Subscribe(1, kAgentONo, kRecorderONo));
    ASSERT_EQ(OCASTATUS_OK, Subscribe(Session(controller), kAgentONo, kControllerObject));
    // A subscriber that is not there: nothing changes.
    EXPECT_EQ(OCASTATUS_OK, Unsubscribe(Session(controller) + 1, kAgentONo, kControllerObject));
    // The recorder is counted after each label change: "a" reaches it, while "b" comes after its
    // removal and must leave the count at 1. The controller is still subscribed for both, so the
    // event stays in use between them.
    m_agent->SetLabel(OcaString("a"));
    EXPECT_EQ(1u, m_recorder->calls.size());
    EXPECT_EQ(OCASTATUS_OK, Unsubscribe(1, kAgentONo, kRecorderONo));
    m_agent->SetLabel(OcaString("b"));
    EXPECT_EQ(1u, m_recorder->calls.size());
    EXPECT_EQ(OCASTATUS_OK, Unsubscribe(Session(controller), kAgentONo, kControllerObject));
    // The emitter is free for another delegate; the event has no controller.
    oca_core::RecordingDelegate direct;
    // This succeeds only if the manager withdrew its own delegate when the last subscriber left,
    // since the emitter refuses a second one.
    EXPECT_TRUE(m_agent->AddEventSubscription(OcaEventID(1, 1), direct));
    m_agent->RemoveEventSubscription(OcaEventID(1, 1));
    // The earlier removal of an unknown subscriber returned OK because the event still had a
    // controller. Now the controller is gone, and the same kind of request is a parameter error.
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR, Unsubscribe(Session(controller), kAgentONo, kControllerObject));
    EXPECT_EQ(0u, CountLogged("SendNotification failed."));
}

// ---- delivery

TEST_F(SubscriptionTest, AControllerSubscribesOverTcpAndReceivesTheNotification)
{
    const size_t controller = Connect();
    // On the wire the parameter count precedes the parameters, so the 5 is put in front here. Call
    // takes the count as an argument of its own.
    const Bytes add = Concat({Bytes{5}, AddSubscriptionArguments(kAgentONo, 1, 1, kControllerObject, 3, 1, {0xAB}, 1)});
    Send(controller, Request(21, OcaSubscriptionManager::OBJECT_NUMBER, 3, 1, add));
    // The response is read in full before the label changes, so that the next bytes on the stream
    // belong to the notification. 21 is the request's handle and 0 the OK status.
    EXPECT_EQ(Hex(Response(21, 0)), Hex(Receive(controller, Response(21, 0).size())));

    m_agent->SetLabel(OcaString("x"));
    const Bytes expected = LabelNotification("x");
    // The literal pins the bytes independently of the helper that builds them. The inner size 0x20
    // is 32: 4 size, 4 target, 4 method, 1 count, 3 context, 4 emitter, 4 event, 4 property, 3
    // text and 1 change type. The outer size 0x29 is 41, those 32 plus 9 header bytes, without the
    // sync byte 3B.
    ASSERT_EQ("3B 00 01 00 00 00 29 02 00 01 00 00 00 20 00 00 10 00 00 03 00 01 02 00 01 AB 00 00 13 88 00 01 00 01 "
              "00 02 00 01 00 01 78 01 ",
              Hex(expected));
    EXPECT_EQ(Hex(expected), Hex(Receive(controller, expected.size())));
}

TEST_F(SubscriptionTest, HandlersInsideTheDeviceReceiveTheContextAndTheWholeEvent)
{
    const uint8_t context[] = {0x11, 0x22};
    // Session 1 stands for the device itself: its subscribers are objects called directly, without
    // a connection. The method must be the handler's OnEvent, as the recorder rejects others.
    ASSERT_EQ(OCASTATUS_OK, Manager().AddSubscription(1, OcaEvent(kAgentONo, OcaEventID(1, 1)),
                                                      OcaMethod(kRecorderONo, OcaEventHandler::GetOnEventMethodID()),
                                                      OcaBlob(2, context), OCANOTIFICATIONDELIVERYMODE_RELIABLE,
                                                      OcaNetworkAddress()));
    m_agent->SetLabel(OcaString("in"));
    ASSERT_EQ(1u, m_recorder->calls.size());
    EXPECT_EQ(1, m_recorder->calls[0].session);
    EXPECT_EQ((Bytes{0x11, 0x22}), m_recorder->calls[0].context);
    EXPECT_EQ(OcaEvent(kAgentONo, OcaEventID(1, 1)), m_recorder->calls[0].event);
    // The property and its value follow the event, in the device's own encoding.
    EXPECT_EQ(2u + 2u + 4u + 4u + 4u + 2u + 2u + 1u, m_recorder->lastParameters.size());
}

TEST_F(SubscriptionTest, AFailedDeliveryDropsThatSubscriberOnly)
{
    const size_t controller = Connect();
    // The vector holding 0xAB lives only until the end of this statement, so the byte expected in
    // the notification further down must have been taken over by then.
    ASSERT_EQ(OCASTATUS_OK, Manager().AddSubscription(Session(controller), OcaEvent(kAgentONo, OcaEventID(1, 1)),
                                                      OcaMethod(kControllerObject, OcaMethodID(3, 1)),
                                                      OcaBlob(1, std::vector<uint8_t>{0xAB}.data()),
                                                      OCANOTIFICATIONDELIVERYMODE_RELIABLE, OcaNetworkAddress()));
    // Session 77 has no connection behind it.
    ASSERT_EQ(OCASTATUS_OK, Subscribe(77, kAgentONo, kControllerObject));
    ASSERT_EQ(OCASTATUS_OK, Subscribe(1, kAgentONo, kRecorderONo));
    m_agent->SetLabel(OcaString("y"));
    // Three subscribers share the event, and the failing one sits between the two others in the
    // order of adding. One log line, one recorder call and the bytes at the controller show that
    // delivery carried on past the failure.
    EXPECT_EQ(1u, CountLogged("SendNotification failed."));
    EXPECT_EQ(0u, Manager().GetSubscriptionCount(77));
    EXPECT_EQ(1u, m_recorder->calls.size());
    EXPECT_EQ(Hex(LabelNotification("y")), Hex(Receive(controller, LabelNotification("y").size())));
    // The next event no longer tries the dropped one.
    m_agent->SetLabel(OcaString("z"));
    // The count is still 1 after a second event, which means session 77 was removed and not just
    // skipped once.
    EXPECT_EQ(1u, CountLogged("SendNotification failed."));
    EXPECT_EQ(2u, m_recorder->calls.size());
}

// A delivery that fails for any other reason than a session that is gone
// costs that one notification; the device's own handlers in particular must
// hear of the next change.
TEST_F(SubscriptionTest, AFailedDeliveryToALiveSessionKeepsTheSubscription)
{
    // No object has this number, so the call to the handler fails although session 1, the device
    // itself, cannot be lost.
    constexpr uint32_t kMissingHandler = 0x7777;
    ASSERT_EQ(OCASTATUS_OK, Subscribe(1, kAgentONo, kMissingHandler));
    ASSERT_EQ(OCASTATUS_OK, Subscribe(1, kAgentONo, kRecorderONo));
    m_agent->SetLabel(OcaString("first"));
    m_agent->SetLabel(OcaString("second"));
    EXPECT_EQ(2u, Manager().GetSubscriptionCount(1));
    EXPECT_EQ(2u, m_recorder->calls.size());
    // Two label changes give two failures, one for each, because the subscription is kept and
    // tried again.
    EXPECT_EQ(2u, CountLogged("SendNotification failed for session 1; the subscription stays"));
    // The full stop tells the two messages apart: this one is logged when a subscriber is dropped,
    // the one above when it stays.
    EXPECT_EQ(0u, CountLogged("SendNotification failed."));
}

TEST_F(SubscriptionTest, AControllerWhoseOnlySubscriberFailedIsReusedByTheNextSubscription)
{
    // Session 77 has no connection, so the first label change drops the event's only subscriber in
    // the middle of a delivery. The event must remain usable afterwards.
    ASSERT_EQ(OCASTATUS_OK, Subscribe(77, kAgentONo, kControllerObject));
    m_agent->SetLabel(OcaString("gone"));
    EXPECT_EQ(0u, Manager().GetSubscriptionCount(77));
    // The emitter was left; a new subscriber subscribes it again.
    ASSERT_EQ(OCASTATUS_OK, Subscribe(1, kAgentONo, kRecorderONo));
    m_agent->SetLabel(OcaString("back"));
    EXPECT_EQ(1u, m_recorder->calls.size());
}

// Handlers inside the device may change subscriptions and raise the same event
// again while they handle a notification.
TEST_F(SubscriptionTest, AHandlerMayResubscribeAndRaiseTheSameEventWhileNotified)
{
    ASSERT_EQ(OCASTATUS_OK, Subscribe(1, kAgentONo, kRecorderONo));
    int depth = 0;
    m_recorder->reaction = [&]() {
        // The nested SetLabel enters this reaction again with depth 2. Without the check each
        // notification would raise the next one and the recursion would not end.
        if (++depth == 1) {
            EXPECT_EQ(OCASTATUS_OK, Subscribe(1, kAgentONo, kRecorderONo, {1, 1}, 2));
            m_agent->SetLabel(OcaString("nested"));
            // This removes the very subscriber being notified, while the outer delivery is still
            // in progress, so the manager must tolerate its list changing underneath it.
            EXPECT_EQ(OCASTATUS_OK, Unsubscribe(1, kAgentONo, kRecorderONo));
        }
    };
    m_agent->SetLabel(OcaString("outer"));
    // The outer call, and the nested one to the first subscriber; the second
    // subscriber (method 3.2) is no OnEvent and answers 11, which is logged.
    EXPECT_EQ(2u, m_recorder->calls.size());
    // What remains is the subscriber for method 3.2. Its handler refuses the call, but a failure
    // in session 1 does not cost the subscription.
    EXPECT_EQ(1u, Manager().GetSubscriptionCount(1));
    // The reaction captures the local depth by reference, so it is cleared before that variable
    // goes out of scope.
    m_recorder->reaction = nullptr;
    Unsubscribe(1, kAgentONo, kRecorderONo);
    EXPECT_EQ(OCASTATUS_OK, Manager().RemoveSubscription(1, OcaEvent(kAgentONo, OcaEventID(1, 1)),
                                                          OcaMethod(kRecorderONo, OcaMethodID(3, 2))));
    EXPECT_EQ(0u, Manager().GetSubscriptionCount(1));
}

// ---- suspended notifications

class SuspendedNotificationsTest : public SubscriptionTest
{
protected:
    void SetUp() override
    {
        SubscriptionTest::SetUp();
        // The recorder follows the manager's own state and events.
        for (const OcaEventID& event : {OcaEventID(1, 1), OcaEventID(3, 1), OcaEventID(3, 2)}) {
            ASSERT_EQ(OCASTATUS_OK, Subscribe(1, OcaSubscriptionManager::OBJECT_NUMBER, kRecorderONo, event));
        }
    }
    std::vector<std::string> ManagerEvents() const
    {
        std::vector<std::string> events;
        for (const auto& call : m_recorder->calls) {
            // Tests may also subscribe the recorder to the agent, so calls from other emitters are
            // left out and only the manager's sequence remains.
            if (call.event.GetEmitterONo() == OcaSubscriptionManager::OBJECT_NUMBER) {
                events.push_back(std::to_string(call.event.GetEventID().GetLevel()) + "." +
                                 std::to_string(call.event.GetEventID().GetIndex()));
            }
        }
        return events;
    }
    // Object numbers of the last SynchronizeState event the recorder got.
    std::vector<uint32_t> SynchronizedObjects() const
    {
        const Bytes& bytes = m_recorder->lastParameters;
        LocalReader reader;
        OcaBlob context;
        OcaObjectListEventData event;
        uint32_t left = static_cast<uint32_t>(bytes.size());
        const uint8_t* cursor = bytes.data();
        // The bytes hold the context blob first and the event after it. Each Unmarshal advances
        // the cursor and reduces the remaining size, so the blob must be read even though it is
        // not used. EXPECT is used because ASSERT cannot return from a function with a result.
        EXPECT_TRUE(context.Unmarshal(left, &cursor, reader));
        EXPECT_TRUE(event.Unmarshal(left, &cursor, reader));
        // Only the recorder's last call is kept in full. A test must therefore ask before any
        // other event reaches the recorder, and this check fails if one got in between.
        EXPECT_EQ(OcaEventID(3, 2), event.GetEvent().GetEventID());
        return std::vector<uint32_t>(event.GetObjectList().begin(), event.GetObjectList().end());
    }
};

TEST_F(SuspendedNotificationsTest, ChangedObjectsAreReportedOnceInOrderWhenReEnabled)
{
    const size_t controller = Connect();
    ASSERT_EQ(OCASTATUS_OK, Manager().AddSubscription(Session(controller), OcaEvent(kAgentONo, OcaEventID(1, 1)),
                                                      OcaMethod(kControllerObject, OcaMethodID(3, 1)),
                                                      OcaBlob(1, std::vector<uint8_t>{0xAB}.data()),
                                                      OCANOTIFICATIONDELIVERYMODE_RELIABLE, OcaNetworkAddress()));
    ASSERT_EQ(OCASTATUS_OK, Subscribe(Session(controller), kNetworkONo, kControllerObject));
    ASSERT_EQ(OCASTATUS_OK, Manager().DisableNotifications(Session(controller)));
    EXPECT_EQ(OCASUBSCRIPTIONMANAGERSTATE_EVENTS_DISABLED, Manager().GetState());
    // State 2 and then EventsDisabled, both raised before the state changed.
    EXPECT_EQ((std::vector<std::string>{"1.1", "3.1"}), ManagerEvents());

    // The agent changes twice with the network in between. The list expected below is agent,
    // network: the second agent change adds no entry, and the order is that of the first changes.
    m_agent->SetLabel(OcaString("one"));
    m_network->SetLabel(OcaString("two"));
    m_agent->SetLabel(OcaString("three"));
    EXPECT_TRUE(ReceiveBriefly(controller).empty());

    ASSERT_EQ(OCASTATUS_OK, Manager().ReEnableNotifications(Session(controller)));
    EXPECT_EQ((std::vector<std::string>{"1.1", "3.1", "1.1", "3.2"}), ManagerEvents());
    EXPECT_EQ((std::vector<uint32_t>{kAgentONo, kNetworkONo}), SynchronizedObjects());
    // Nothing held back is sent late; the next change goes out again.
    m_agent->SetLabel(OcaString("four"));
    // Had "one" or "three" been queued, their bytes would arrive first and the comparison with
    // "four" would fail.
    EXPECT_EQ(Hex(LabelNotification("four")), Hex(Receive(controller, LabelNotification("four").size())));

    // A second round starts from an empty list.
    ASSERT_EQ(OCASTATUS_OK, Manager().DisableNotifications(Session(controller)));
    ASSERT_EQ(OCASTATUS_OK, Manager().ReEnableNotifications(Session(controller)));
    // Nothing changed during this round, so objects left over from the first one would show up
    // here.
    EXPECT_TRUE(SynchronizedObjects().empty());
}

TEST_F(SuspendedNotificationsTest, AnotherControllerIsStillNotifiedWhileOneHasDisabledItsOwn)
{
    const size_t quiet = Connect();
    const size_t other = Connect();
    for (size_t controller : {quiet, other}) {
        ASSERT_EQ(OCASTATUS_OK, Manager().AddSubscription(Session(controller), OcaEvent(kAgentONo, OcaEventID(1, 1)),
                                                          OcaMethod(kControllerObject, OcaMethodID(3, 1)),
                                                          OcaBlob(1, std::vector<uint8_t>{0xAB}.data()),
                                                          OCANOTIFICATIONDELIVERYMODE_RELIABLE, OcaNetworkAddress()));
    }
    ASSERT_EQ(OCASTATUS_OK, Manager().DisableNotifications(Session(quiet)));
    m_agent->SetLabel(OcaString("heard"));
    EXPECT_EQ(Hex(LabelNotification("heard")), Hex(Receive(other, LabelNotification("heard").size())));
    EXPECT_TRUE(ReceiveBriefly(quiet).empty());
    // The other controller may disable and enable its own meanwhile.
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, Manager().ReEnableNotifications(Session(other)));
    ASSERT_EQ(OCASTATUS_OK, Manager().ReEnableNotifications(Session(quiet)));
    EXPECT_EQ(std::vector<uint32_t>{kAgentONo}, SynchronizedObjects());
    m_agent->SetLabel(OcaString("both"));
    EXPECT_EQ(Hex(LabelNotification("both")), Hex(Receive(quiet, LabelNotification("both").size())));
    EXPECT_EQ(Hex(LabelNotification("both")), Hex(Receive(other, LabelNotification("both").size())));
}

TEST_F(SuspendedNotificationsTest, HandlersInsideTheDeviceKeepReceivingWhileDisabled)
{
    ASSERT_EQ(OCASTATUS_OK, Subscribe(1, kAgentONo, kRecorderONo));
    ASSERT_EQ(OCASTATUS_OK, Manager().DisableNotifications(2));
    // The count is taken after disabling, because that call itself notifies the recorder of the
    // state change and of event 3.1.
    const size_t before = m_recorder->calls.size();
    m_agent->SetLabel(OcaString("held"));
    ASSERT_EQ(before + 1, m_recorder->calls.size());
    EXPECT_EQ(kAgentONo, m_recorder->calls.back().event.GetEmitterONo());
    // Session 2 follows nothing, so it missed nothing.
    ASSERT_EQ(OCASTATUS_OK, Manager().ReEnableNotifications(2));
    EXPECT_TRUE(SynchronizedObjects().empty());
}

TEST_F(SuspendedNotificationsTest, EachSessionDisablesAndReEnablesOnlyItsOwn)
{
    ASSERT_EQ(OCASTATUS_OK, Subscribe(1, kAgentONo, kRecorderONo));
    // Session 2 follows the agent without a connection: held back, never sent.
    ASSERT_EQ(OCASTATUS_OK, Subscribe(2, kAgentONo, kControllerObject));
    // Neither session 0 nor session 1, the device's own handlers, can suspend notifications.
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, Manager().DisableNotifications(0));
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, Manager().DisableNotifications(1));
    ASSERT_EQ(OCASTATUS_OK, Manager().DisableNotifications(2));
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, Manager().DisableNotifications(2));
    ASSERT_EQ(OCASTATUS_OK, Manager().DisableNotifications(3));
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, Manager().ReEnableNotifications(4));
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, Manager().ReEnableNotifications(0));
    // With a session given, the state is that session's own, so session 4 is normal while 2 and 3
    // are disabled. Without one, it stays disabled as long as at least one session is, as the two
    // losses below show.
    EXPECT_EQ(OCASUBSCRIPTIONMANAGERSTATE_EVENTS_DISABLED, Manager().GetState(2));
    EXPECT_EQ(OCASUBSCRIPTIONMANAGERSTATE_NORMAL, Manager().GetState(4));
    m_agent->SetLabel(OcaString("while"));
    // A delivery to session 2 would fail for lack of a connection and be logged, so zero entries
    // prove that none was tried. The text has no full stop, so it covers both failure messages.
    EXPECT_EQ(0u, CountLogged("SendNotification failed"));
    Manager().SessionLost(3);
    EXPECT_EQ(OCASUBSCRIPTIONMANAGERSTATE_EVENTS_DISABLED, Manager().GetState());
    // Session 3 followed nothing.
    EXPECT_TRUE(SynchronizedObjects().empty());
    Manager().SessionLost(2);
    EXPECT_EQ(OCASUBSCRIPTIONMANAGERSTATE_NORMAL, Manager().GetState());
    // Two accepted disables give 1.1 and 3.1 each, and the two lost sessions give 1.1 and 3.2
    // each, just as a re-enable would. The refused calls add nothing.
    EXPECT_EQ((std::vector<std::string>{"1.1", "3.1", "1.1", "3.1", "1.1", "3.2", "1.1", "3.2"}), ManagerEvents());
    EXPECT_EQ(std::vector<uint32_t>{kAgentONo}, SynchronizedObjects());
    // Objects that raised nothing anybody follows are not reported.
    ASSERT_EQ(OCASTATUS_OK, Manager().DisableNotifications(2));
    // Session 2 lost its subscription with SessionLost, so this removes the agent's last
    // subscriber and its next change has no one to be held back from.
    ASSERT_EQ(OCASTATUS_OK, Unsubscribe(1, kAgentONo, kRecorderONo));
    m_agent->SetLabel(OcaString("unfollowed"));
    ASSERT_EQ(OCASTATUS_OK, Manager().ReEnableNotifications(2));
    EXPECT_TRUE(SynchronizedObjects().empty());
}

TEST_F(SubscriptionTest, TheManagersOwnEventsTakeOneDelegateEach)
{
    oca_core::RecordingDelegate first;
    oca_core::RecordingDelegate second;
    EXPECT_TRUE(Manager().AddEventSubscription(OcaEventID(3, 1), first));
    // The refusal leaves the first delegate in place; the slot becomes free only through the
    // removal further down.
    EXPECT_FALSE(Manager().AddEventSubscription(OcaEventID(3, 1), second));
    EXPECT_EQ(1u, CountLogged("Trying to subscribe event delegate when already subscribed"));
    EXPECT_FALSE(Manager().AddEventSubscription(OcaEventID(3, 3), second));
    EXPECT_EQ(1u, CountLogged("Invalid event id"));
    EXPECT_TRUE(Manager().AddEventSubscription(OcaEventID(3, 2), second));
    Manager().RemoveEventSubscription(OcaEventID(3, 1));
    EXPECT_TRUE(Manager().AddEventSubscription(OcaEventID(3, 1), second));
    Manager().RemoveEventSubscription(OcaEventID(3, 9));
    // Removal has no result to check, so the log is the evidence: one entry from adding 3.3 and
    // one from removing 3.9.
    EXPECT_EQ(2u, CountLogged("Invalid event id"));
    ASSERT_EQ(OCASTATUS_OK, Manager().DisableNotifications(5));
    // Disabling raises 3.1 and re-enabling 3.2, and the second delegate holds both, hence 1 and
    // then 2. The first was removed before anything was raised.
    EXPECT_EQ(1u, second.events.size());
    ASSERT_EQ(OCASTATUS_OK, Manager().ReEnableNotifications(5));
    EXPECT_EQ(2u, second.events.size());
    EXPECT_TRUE(first.events.empty());
    // Both delegates are local objects that the manager calls directly, so they are unregistered
    // before they go out of scope.
    Manager().RemoveEventSubscription(OcaEventID(3, 1));
    Manager().RemoveEventSubscription(OcaEventID(3, 2));
}

// ---- lost sessions

TEST_F(SubscriptionTest, ALostSessionLosesEverySubscription)
{
    const size_t controller = Connect();
    const size_t other = Connect();
    ASSERT_EQ(OCASTATUS_OK, Subscribe(Session(controller), kAgentONo, kControllerObject));
    ASSERT_EQ(OCASTATUS_OK, Subscribe(Session(controller), kNetworkONo, kControllerObject));
    ASSERT_EQ(OCASTATUS_OK, Subscribe(Session(other), kNetworkONo, kControllerObject));
    Disconnect(controller);
    // The closed connection is noticed only while the network is being processed, so the test runs
    // passes until the session no longer has a network, shown by 0.
    ASSERT_TRUE(PassUntil([&]() { return Handler().GetSessionNetwork(Session(controller)) == 0; }));
    EXPECT_EQ(0u, Manager().GetSubscriptionCount(Session(controller)));
    EXPECT_EQ(1u, Manager().GetSubscriptionCount(Session(other)));
    // The agent's event had no other subscriber: its emitter is free again.
    oca_core::RecordingDelegate direct;
    EXPECT_TRUE(m_agent->AddEventSubscription(OcaEventID(1, 1), direct));
    m_agent->RemoveEventSubscription(OcaEventID(1, 1));
    m_network->SetLabel(OcaString("still"));
    // A subscription left over from the lost session would be tried on this change and logged as
    // failed. One byte at the other controller is enough to show that it was still served.
    EXPECT_EQ(0u, CountLogged("SendNotification failed."));
    EXPECT_FALSE(Receive(other, 1).empty());
}

// ---- limits

TEST_F(SubscriptionTest, ASessionHoldsAtMost256Subscriptions)
{
    // Each round uses another method index on the same event, as a repeated method would be
    // refused as a duplicate before the limit is reached.
    for (uint16_t index = 1; index <= OcaSubscriptionManager::kMaxSubscriptionsPerSession; ++index) {
        ASSERT_EQ(OCASTATUS_OK, Subscribe(9, kAgentONo, kControllerObject, {1, 1}, index));
    }
    // The limit counts across emitters, so subscription 257 is refused on a different object too,
    // while session 10 has its own count. After one removal session 9 holds 255 and has room for
    // one more.
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, Subscribe(9, kNetworkONo, kControllerObject));
    EXPECT_EQ(1u, CountLogged("Session 9 already holds 256 subscriptions"));
    EXPECT_EQ(OCASTATUS_OK, Subscribe(10, kNetworkONo, kControllerObject));
    // A removal makes room again.
    ASSERT_EQ(OCASTATUS_OK, Unsubscribe(9, kAgentONo, kControllerObject));
    EXPECT_EQ(OCASTATUS_OK, Subscribe(9, kNetworkONo, kControllerObject));
}

TEST_F(SubscriptionTest, FastNotificationsGoOnlyToTheControllersOwnAddress)
{
    const size_t controller = Connect();
    const uint16_t session = Session(controller);
    struct Case
    {
        const char* name;
        Bytes blob;
        OcaStatus status;
    };
    const Case cases[] = {
        {"its own address, any port", AddressBlob("127.0.0.1", 50000), OCASTATUS_OK},
        {"its own address in mapped IPv6 form", AddressBlob("::ffff:127.0.0.1", 50001), OCASTATUS_OK},
        {"another host", AddressBlob("10.1.2.3", 50000), OCASTATUS_PARAMETER_ERROR},
        {"another loopback address", AddressBlob("127.0.0.2", 50000), OCASTATUS_PARAMETER_ERROR},
        {"a host name", AddressBlob("localhost", 50000), OCASTATUS_PARAMETER_ERROR},
        {"no host", AddressBlob("", 50000), OCASTATUS_PARAMETER_ERROR},
        {"not an OCP.1 address", {0x01}, OCASTATUS_PARAMETER_ERROR},
        {"empty", {}, OCASTATUS_PARAMETER_ERROR},
    };
    // Every case gets a method of its own, so that no status can come from a duplicate. The two
    // accepted cases end up as methods 3.1 and 3.2.
    uint16_t method = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes add = AddSubscriptionArguments(kAgentONo, 1, 1, kControllerObject, 3, method++, {}, 2, c.blob);
        EXPECT_EQ(c.status, Call(session, 1, 5, add));
    }
    EXPECT_EQ(2u, Manager().GetSubscriptionCount(session));
    // Both go to the peer as the network names it, each to its own port.
    m_agent->SetLabel(OcaString("fast"));
    // The mapped IPv6 form was accepted as the same host, yet the destination reads 127.0.0.1.
    // Only the port is taken from the subscriber's address.
    EXPECT_EQ((std::vector<std::string>{"127.0.0.1:50000", "127.0.0.1:50001"}), m_network->fastDestinations);
    // A network that cannot name the peer refuses every fast destination.
    m_network->peers.erase(session);
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR,
              Call(session, 1, 5,
                   AddSubscriptionArguments(kAgentONo, 1, 1, kControllerObject, 3, 90, {}, 2,
                                            AddressBlob("127.0.0.1", 50000))));
    // A session with no network at all as well; reliable ones need none.
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR,
              Call(300, 1, 5,
                   AddSubscriptionArguments(kAgentONo, 1, 1, kControllerObject, 3, 91, {}, 2,
                                            AddressBlob("127.0.0.1", 50000))));
    EXPECT_EQ(OCASTATUS_OK,
              Call(300, 1, 5,
                   AddSubscriptionArguments(kAgentONo, 1, 1, kControllerObject, 3, 92, {}, 1,
                                            AddressBlob("10.1.2.3", 50000))));
    // The device's own handlers never go through a network.
    EXPECT_EQ(OCASTATUS_OK, Manager().AddSubscription(1, OcaEvent(kAgentONo, OcaEventID(1, 1)),
                                                      OcaMethod(kRecorderONo, OcaMethodID(3, 1)), OcaBlob(),
                                                      OCANOTIFICATIONDELIVERYMODE_FAST, OcaNetworkAddress()));
    m_agent->SetLabel(OcaString("faster"));
    EXPECT_EQ(1u, m_recorder->calls.size());
    // Session 300 has no network, so its reliable subscription does not alter the last mode this
    // network saw.
    EXPECT_EQ(OCANOTIFICATIONDELIVERYMODE_FAST, m_network->GetLastNotificationMode());
}

// ---- life cycle

TEST_F(SubscriptionTest, PoolSizeOnlyBeforeInitializeAndInitializeOnce)
{
    // The fixture has already initialized the manager, so both calls come too late and must be
    // refused.
    EXPECT_FALSE(Manager().SetNrEvents(4));
    EXPECT_FALSE(Manager().Initialize());
}

TEST_F(SubscriptionTest, ShutdownReleasesEveryEmitter)
{
    ASSERT_EQ(OCASTATUS_OK, Subscribe(1, kAgentONo, kRecorderONo));
    // The manager is also an emitter here, so Shutdown has to release its own event 3.2 as well as
    // the agent's event.
    ASSERT_EQ(OCASTATUS_OK, Subscribe(2, OcaSubscriptionManager::OBJECT_NUMBER, kControllerObject, {3, 2}));
    ASSERT_TRUE(Manager().Shutdown());
    oca_core::RecordingDelegate direct;
    EXPECT_TRUE(m_agent->AddEventSubscription(OcaEventID(1, 1), direct));
    m_agent->RemoveEventSubscription(OcaEventID(1, 1));
    EXPECT_TRUE(Manager().AddEventSubscription(OcaEventID(3, 2), direct));
    Manager().RemoveEventSubscription(OcaEventID(3, 2));
    // Without a pool nothing can be subscribed until it starts again.
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, Subscribe(1, kAgentONo, kRecorderONo));
    EXPECT_EQ(1u, CountLogged("No more event controllers available in pool"));
    // Initialize was refused while the manager was running; after Shutdown it must work again and
    // bring the pool back.
    EXPECT_TRUE(Manager().Initialize());
}

class PooledSubscriptionTest : public SubscriptionTest
{
protected:
    // The tests of this class run with a pool of two event controllers, one for each event that
    // has subscribers.
    uint16_t NrEvents() const override { return 2; }
};

TEST_F(PooledSubscriptionTest, APreparedPoolServesAsManyEventsAsItHoldsControllers)
{
    EXPECT_EQ(OCASTATUS_OK, Subscribe(2, kAgentONo, kControllerObject));
    EXPECT_EQ(OCASTATUS_OK, Subscribe(2, kNetworkONo, kControllerObject));
    // More subscribers of those events need no more controllers.
    EXPECT_EQ(OCASTATUS_OK, Subscribe(3, kNetworkONo, kControllerObject));
    // The agent's and the network's events occupy both controllers, so a third event finds none,
    // however few subscribers the others have.
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, Subscribe(2, 1, kControllerObject));
    EXPECT_EQ(1u, CountLogged("No more event controllers available in pool"));
    // A controller given back serves the next event, clean.
    ASSERT_EQ(OCASTATUS_OK, Unsubscribe(2, kAgentONo, kControllerObject));
    EXPECT_EQ(OCASTATUS_OK, Subscribe(1, OcaSubscriptionManager::OBJECT_NUMBER, kRecorderONo, {3, 1}));
    ASSERT_EQ(OCASTATUS_OK, Manager().DisableNotifications(2));
    // The recorder follows only 3.1, so the state change 1.1 raised by the same call does not
    // reach it and the count is exactly 1.
    ASSERT_EQ(1u, m_recorder->calls.size());
    EXPECT_EQ(OcaEvent(OcaSubscriptionManager::OBJECT_NUMBER, OcaEventID(3, 1)), m_recorder->calls[0].event);
    ASSERT_EQ(OCASTATUS_OK, Manager().ReEnableNotifications(2));
    m_agent->SetLabel(OcaString("unheard"));
    // The reused controller once served the agent's event. A count still at 1 shows that neither
    // this change nor the 3.2 raised by re-enabling reaches its new subscriber.
    EXPECT_EQ(1u, m_recorder->calls.size());
}

}  // namespace
