// The routing agent's six events and its two media clocks: subscriptions,
// the event data built from the bridge's notifications (as the platform
// events deliver them), and the clocks following the PTP port states.
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "OcfHostInterfaceBinaryWriter.h"
#include "OcfHostInterfaceEvents.h"
#include "named_cases.h"
#include "velin_ruvi_agent_fixture.h"

namespace velin_agent_test {
namespace {

// One platform event payload laid out as the routing bridge posts it.
template <typename... T>
std::vector<uint8_t> Payload(const T&... fields)
{
    // The decoder receives only a pointer and no length, so the buffer always has the full
    // platform event size; whatever the fields don't fill stays zero.
    std::vector<uint8_t> payload(kPlatformEventPayloadSize, 0);
    // The writer is built with the end of the buffer, while the position travels separately in the
    // cursor. The comma fold below runs left to right, so the fields land in argument order.
    const OcfHostInterfaceBinaryWriter writer(payload.data() + payload.size());
    uint8_t* cursor = payload.data();
    (writer.Write(fields, &cursor), ...);
    return payload;
}

// Holds the recording delegates for the agent and its clocks. Every test starts with an
// initialized agent and no subscriptions of its own.
class AgentEventsTest : public AgentTest
{
protected:
    void SetUp() override
    {
        AgentTest::SetUp();
        // Called for its effect; the tests reach the agent through Agent() afterwards.
        InitializedAgent();
    }

    // Hands a payload to the decoder as the main loop does with the agent's handler.
    void Deliver(int id, const std::vector<uint8_t>& payload)
    {
        HandleVelinRuviEvent(&Agent().GetNotificationHandler(), id, payload.data());
    }

    // The index is the event's own, counted from 1, while the array counts from 0: event 3.5
    // records into delegates[4]. Only 1 to 6 are valid here. The check is an EXPECT because ASSERT
    // macros need a function returning void.
    RecordingDelegate& Subscribe(uint16_t index)
    {
        EXPECT_TRUE(Agent().AddEventSubscription(OcaEventID(3, index), delegates[index - 1]));
        return delegates[index - 1];
    }

    // Members, so that they outlive the objects that still hold them when the agent goes.
    RecordingDelegate delegates[6];
    // These two compete for the same event, to show which of them keeps the subscription.
    RecordingDelegate first;
    RecordingDelegate second;
    // Collects the PropertyChanged events of a clock, apart from the agent's events.
    RecordingDelegate changes;
};

TEST_F(AgentEventsTest, EachNotificationBecomesItsEventWithItsData)
{
    // All six events are subscribed before the first delivery, so a notification that raised a
    // second event as well would break the count of one checked below.
    for (uint16_t index = 1; index <= 6; ++index) {
        Subscribe(index);
    }
    Deliver(kPlatformEventMemoryUtilization, Payload(uint8_t{1}));
    Deliver(kPlatformEventDNSUtilization, Payload(uint32_t{471}));
    Deliver(kPlatformEventNodeNameInformation,
            Payload(std::string("node"), std::string("10.9.0.2"), std::string("zone"), std::string("10.9.0.10")));
    Deliver(kPlatformEventDomainNameInformation,
            Payload(uint8_t{2}, std::string("node"), std::string("sub"), std::string("10.1.0.1"),
                    std::string("10.9.0.10"), std::string("255.255.255.0")));
    // Count 3, then the unicast state 9 (Slave), then the multicast state 6 (Master). The two
    // states differ so that swapping them would show up in the comparison with e5.
    Deliver(kPlatformEventPTPInformation, Payload(uint8_t{3}, uint32_t{9}, uint32_t{6}));
    Deliver(kPlatformEventDNSInformation, Payload(true, false, true));

    // The emitter in the expected events is the agent's object number, 5000, and the index matches
    // the delegate's position plus one.
    const OcaEvent e1(5000, OcaEventID(3, 1));
    const OcaEvent e2(5000, OcaEventID(3, 2));
    const OcaEvent e3(5000, OcaEventID(3, 3));
    const OcaEvent e4(5000, OcaEventID(3, 4));
    const OcaEvent e5(5000, OcaEventID(3, 5));
    const OcaEvent e6(5000, OcaEventID(3, 6));
    const std::unique_ptr<OcaEventData> expected[] = {
        std::make_unique<VelinMemoryUtilizationEventData>(e1, uint8_t{1}),
        std::make_unique<VelinDnsUtilizationEventData>(e2, 471u),
        std::make_unique<VelinNodeNameInformationEventData>(e3, "node", "10.9.0.2", "zone", "10.9.0.10"),
        std::make_unique<VelinDomainNameInformationEventData>(e4, VELINRUVIDEVICETYPE_SLAVE_SINGLE_NODE, "node",
                                                              "sub", "10.1.0.1", "10.9.0.10", "255.255.255.0"),
        std::make_unique<VelinPtpInformationEventData>(e5, uint8_t{3}, VELINRUVIPORTSTATE_SLAVE,
                                                       VELINRUVIPORTSTATE_MASTER),
        std::make_unique<VelinDnsInformationEventData>(e6, true, false, true),
    };
    for (int i = 0; i < 6; ++i) {
        // Stops the test before events[0] is read from an empty list; i + 1 prints the event index
        // rather than the array position.
        ASSERT_EQ(delegates[i].events.size(), 1u) << i + 1;
        EXPECT_TRUE(*delegates[i].events[0] == *expected[i])
            << delegates[i].events[0]->ToString().GetText() << " / " << expected[i]->ToString().GetText();
    }
}

TEST_F(AgentEventsTest, SubscriptionsTakeOneDelegatePerEventAndLeaveOtherLevelsToTheRoot)
{
    EXPECT_TRUE(Agent().AddEventSubscription(OcaEventID(3, 3), first));
    // A second delegate is refused even though it is a different one, and the first stays in
    // place, as the event counts further down confirm.
    EXPECT_FALSE(Agent().AddEventSubscription(OcaEventID(3, 3), second));
    EXPECT_EQ(CountLogged("Trying to subscribe event delegate when already subscribed"), 1u);
    // Indexes 7 and 0 lie just outside both ends of the valid range 1 to 6, and each logs its own
    // message.
    EXPECT_FALSE(Agent().AddEventSubscription(OcaEventID(3, 7), second));
    EXPECT_FALSE(Agent().AddEventSubscription(OcaEventID(3, 0), second));
    EXPECT_EQ(CountLogged("Invalid event id"), 2u);
    // Calls the notification handler method directly, without a payload, since only the routing to
    // delegates matters here.
    Agent().NodeNameInformationChanged("n", "d", "z", "i");
    EXPECT_EQ(first.events.size(), 1u);
    EXPECT_TRUE(second.events.empty());

    // PropertyChanged goes to the object root: the label change reaches it.
    EXPECT_TRUE(Agent().AddEventSubscription(OcaEventID(1, 1), second));
    Agent().SetLabel("routing");
    EXPECT_EQ(second.events.size(), 1u);

    Agent().RemoveEventSubscription(OcaEventID(3, 3));
    // Repeats the earlier notification after the removal; the count staying at 1 shows that the
    // delegate is no longer called.
    Agent().NodeNameInformationChanged("n", "d", "z", "i");
    EXPECT_EQ(first.events.size(), 1u);
    // Removing an unknown event is logged like subscribing to one, which takes the running count
    // from 2 to 3.
    Agent().RemoveEventSubscription(OcaEventID(3, 9));
    EXPECT_EQ(CountLogged("Invalid event id"), 3u);
}

TEST_F(AgentEventsTest, AnUnknownPortStateIsLoggedAndTakenAsStartup)
{
    RecordingDelegate& ptp = Subscribe(5);
    // Only the unicast state, 12, is unknown. The multicast state 9 must come through as Slave, so
    // the fallback applies to each port separately.
    Deliver(kPlatformEventPTPInformation, Payload(uint8_t{1}, uint32_t{12}, uint32_t{9}));
    EXPECT_EQ(CountLogged("Received unknown port state 12 from HostInterface"), 1u);
    ASSERT_EQ(ptp.events.size(), 1u);
    const auto* data = dynamic_cast<const VelinPtpInformationEventData*>(ptp.events[0].get());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GetUnicastPortState(), VELINRUVIPORTSTATE_STARTUP);
    EXPECT_EQ(data->GetMulticastPortState(), VELINRUVIPORTSTATE_SLAVE);
    OcaMediaClockLockState state = OCAMEDIACLOCKLOCKSTATE_UNDEFINED;
    Agent().GetUnicastClock()->GetLockState(state);
    // The clock follows the replaced state, not the raw 12: Startup gives Synchronizing.
    EXPECT_EQ(state, OCAMEDIACLOCKLOCKSTATE_SYNCHRONIZING);
    Agent().GetMulticastClock()->GetLockState(state);
    EXPECT_EQ(state, OCAMEDIACLOCKLOCKSTATE_LOCKED);
}

TEST_F(AgentEventsTest, AnUnknownDeviceTypeIsLoggedAndTakenAsEnterprise)
{
    RecordingDelegate& domain = Subscribe(4);
    // The cast brings in a value the enumeration doesn't name, here 7, by calling the handler
    // directly.
    Agent().DomainNameInformationChanged(static_cast<RuviDeviceType>(7), "n", "s", "d", "i", "m");
    EXPECT_EQ(CountLogged("Received unknown device type 7 from HostInterface"), 1u);
    ASSERT_EQ(domain.events.size(), 1u);
    // A cast to a reference throws when the type is wrong, so no null check is needed as it would
    // be with a pointer.
    EXPECT_EQ(dynamic_cast<const VelinDomainNameInformationEventData&>(*domain.events[0]).GetDeviceType(),
              VELINRUVIDEVICETYPE_ENTERPRISE);
}

TEST_F(AgentEventsTest, PtpInformationWithoutASubscriberStillMovesBothClocks)
{
    // No event is subscribed, so the clock update can't depend on a delegate. Unicast 6 (Master)
    // gives an internal clock, multicast 9 (Slave) a network one.
    Agent().PtpInformationChanged(0, 6, 9);
    // Starts as None, which neither clock should report, so a getter that left it untouched would
    // fail the check.
    OcaMediaClockType type = OCAMEDIACLOCKTYPE_NONE;
    Agent().GetUnicastClock()->GetType(type);
    EXPECT_EQ(type, OCAMEDIACLOCKTYPE_INTERNAL);
    Agent().GetMulticastClock()->GetType(type);
    EXPECT_EQ(type, OCAMEDIACLOCKTYPE_NETWORK);
}

TEST_F(AgentEventsTest, AfterShutdownNotificationsRaiseNothing)
{
    RecordingDelegate& memory = Subscribe(1);
    // Taken while the agent is still initialized, so the late notification below arrives through
    // the same handler as before the shutdown.
    VelinRuviHelper::IVelinRuviNotificationEventHandler& handler = Agent().GetNotificationHandler();
    Agent().Shutdown();
    HandleVelinRuviEvent(&handler, kPlatformEventMemoryUtilization, Payload(uint8_t{1}).data());
    EXPECT_TRUE(memory.events.empty());
}

// ---- Media clocks ------------------------------------------------------------------------

struct ClockCase
{
    const char* name;
    // A plain int, so that the table can also hold 10, one past Slave.
    int portState;
    OcaMediaClockType type;
    OcaMediaClockLockState lockState;
};

// Type and lock state vary independently: Faulty is a network clock that is stopped, Slave a
// network clock that is locked. Passive and the out-of-range 10 share the same result, None and
// Undefined.
const ClockCase kClockStates[] = {
    {"Startup", 0, OCAMEDIACLOCKTYPE_INTERNAL, OCAMEDIACLOCKLOCKSTATE_SYNCHRONIZING},
    {"Initializing", 1, OCAMEDIACLOCKTYPE_INTERNAL, OCAMEDIACLOCKLOCKSTATE_SYNCHRONIZING},
    {"Faulty", 2, OCAMEDIACLOCKTYPE_NETWORK, OCAMEDIACLOCKLOCKSTATE_STOPPED},
    {"Disabled", 3, OCAMEDIACLOCKTYPE_NONE, OCAMEDIACLOCKLOCKSTATE_STOPPED},
    {"Listening", 4, OCAMEDIACLOCKTYPE_NETWORK, OCAMEDIACLOCKLOCKSTATE_SYNCHRONIZING},
    {"PreMaster", 5, OCAMEDIACLOCKTYPE_INTERNAL, OCAMEDIACLOCKLOCKSTATE_SYNCHRONIZING},
    {"Master", 6, OCAMEDIACLOCKTYPE_INTERNAL, OCAMEDIACLOCKLOCKSTATE_LOCKED},
    {"Passive", 7, OCAMEDIACLOCKTYPE_NONE, OCAMEDIACLOCKLOCKSTATE_UNDEFINED},
    {"Uncalibrated", 8, OCAMEDIACLOCKTYPE_INTERNAL, OCAMEDIACLOCKLOCKSTATE_FREE_RUN},
    {"Slave", 9, OCAMEDIACLOCKTYPE_NETWORK, OCAMEDIACLOCKLOCKSTATE_LOCKED},
    {"Beyond", 10, OCAMEDIACLOCKTYPE_NONE, OCAMEDIACLOCKLOCKSTATE_UNDEFINED},
};

using named_cases::PrintTo;

// The base fixture is already a gtest Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ClockStateTest : public AgentEventsTest, public ::testing::WithParamInterface<ClockCase>
{
};

TEST_P(ClockStateTest, PortStateSetsTypeAndLockState)
{
    const ClockCase& c = GetParam();
    auto* clock = Agent().GetUnicastClock();
    // Sets the state on the clock itself, then reads it back as a controller would, through
    // methods 3.1 (type) and 3.8 (lock state). Each response is a parameter count of 1 and one
    // value byte.
    clock->OnLockStateChanged(static_cast<VelinRuviPortState>(c.portState));
    EXPECT_EQ(Call(*clock, kController, 3, 1), OCASTATUS_OK);
    EXPECT_EQ(Results(), Bytes({1, static_cast<uint8_t>(c.type)}));
    EXPECT_EQ(Call(*clock, kController, 3, 8), OCASTATUS_OK);
    EXPECT_EQ(Results(), Bytes({1, static_cast<uint8_t>(c.lockState)}));
}

INSTANTIATE_TEST_SUITE_P(PortStates, ClockStateTest, ::testing::ValuesIn(kClockStates), named_cases::CaseName());

// Internal with Undefined is a pair that no row of the port state table produces, so it marks a
// clock that has not yet heard of a port state.
TEST_F(AgentEventsTest, AFreshClockIsInternalAndUndefined)
{
    // The casts give both pointers the base type, since a braced list in a range-for needs a
    // single element type.
    for (OcaMediaClock* clock : {static_cast<OcaMediaClock*>(Agent().GetMulticastClock()),
                                 static_cast<OcaMediaClock*>(Agent().GetUnicastClock())}) {
        EXPECT_EQ(Call(*clock, kController, 3, 1), OCASTATUS_OK);
        EXPECT_EQ(Results(), Bytes({1, OCAMEDIACLOCKTYPE_INTERNAL}));
        EXPECT_EQ(Call(*clock, kController, 3, 8), OCASTATUS_OK);
        EXPECT_EQ(Results(), Bytes({1, OCAMEDIACLOCKLOCKSTATE_UNDEFINED}));
        // Methods 3.3 and 3.5 both answer with two zero bytes, but the first is the domain ID 0
        // and the second the count of an empty list of supported rates.
        EXPECT_EQ(Call(*clock, kController, 3, 3), OCASTATUS_OK);
        EXPECT_EQ(Results(), Bytes({1, 0x00, 0x00}));
        EXPECT_EQ(Call(*clock, kController, 3, 5), OCASTATUS_OK);
        EXPECT_EQ(Results(), Bytes({1, 0x00, 0x00}));
        // Nominal rate 0, the rest a quiet NaN.
        EXPECT_EQ(Call(*clock, kController, 3, 6), OCASTATUS_OK);
        // Comparing the encoded bytes makes the NaN fields checkable, because a NaN never equals
        // itself as a float.
        EXPECT_EQ(Results(), Concat({Bytes({1}), U32(0), U32(0x7FC00000), U32(0x7FC00000), U32(0x7FC00000)}));
        // Starts as true, so the check fails if the getter doesn't write its result.
        bool lockable = true;
        clock->GetLockable(lockable);
        EXPECT_FALSE(lockable);
    }
}

TEST_F(AgentEventsTest, SlaveAfterStartupRaisesLockStateThenType)
{
    auto* clock = Agent().GetMulticastClock();
    ASSERT_TRUE(clock->AddEventSubscription(OcaEventID(1, 1), changes));
    clock->OnLockStateChanged(VELINRUVIPORTSTATE_STARTUP);
    // A fresh clock is already internal, so Startup changes only the lock state, from Undefined to
    // Synchronizing, and raises one event.
    ASSERT_EQ(changes.events.size(), 1u);
    changes.events.clear();

    clock->OnLockStateChanged(VELINRUVIPORTSTATE_SLAVE);
    // Slave changes both values: Synchronizing to Locked and Internal to Network. The order is
    // fixed here, lock state (property 3.5) first and type (3.1) second.
    ASSERT_EQ(changes.events.size(), 2u);
    const auto* lock = changes.As<OcaMediaClockLockState>(0);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->GetPropertyID(), OcaPropertyID(3, 5));
    EXPECT_EQ(lock->GetPropertyValue(), OCAMEDIACLOCKLOCKSTATE_LOCKED);
    const auto* type = changes.As<OcaMediaClockType>(1);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->GetPropertyID(), OcaPropertyID(3, 1));
    EXPECT_EQ(type->GetPropertyValue(), OCAMEDIACLOCKTYPE_NETWORK);

    // Repeating the same state changes nothing and must raise nothing, so the count stays at 2.
    clock->OnLockStateChanged(VELINRUVIPORTSTATE_SLAVE);
    EXPECT_EQ(changes.events.size(), 2u);
}

TEST_F(AgentEventsTest, ControllersCannotConfigureTheClocks)
{
    auto* clock = Agent().GetUnicastClock();
    ASSERT_TRUE(clock->AddEventSubscription(OcaEventID(1, 1), changes));
    // The arguments after the method index are the parameter count and the encoded parameters.
    // Each setter refuses with a status of its own.
    EXPECT_EQ(Call(*clock, kController, 3, 2, 1, Bytes({OCAMEDIACLOCKTYPE_NETWORK})), OCASTATUS_INVALID_REQUEST);
    EXPECT_EQ(Call(*clock, kController, 3, 4, 1, U16(4)), OCASTATUS_NOT_IMPLEMENTED);
    // No rate is supported, so none can be set.
    EXPECT_EQ(Call(*clock, kController, 3, 7, 1, Concat({U32(0x473B8000), U32(0), U32(0), U32(0)})),
              OCASTATUS_PARAMETER_OUT_OF_RANGE);
    // Called on the object directly, not as a controller command, and refused with a different
    // status from the command above.
    EXPECT_EQ(clock->SetRateValue(OcaMediaClockRate()), OCASTATUS_INVALID_REQUEST);
    // None of the refused calls may announce a change, and the type must still be the one a fresh
    // clock has.
    EXPECT_TRUE(changes.events.empty());
    OcaMediaClockType type = OCAMEDIACLOCKTYPE_NONE;
    clock->GetType(type);
    EXPECT_EQ(type, OCAMEDIACLOCKTYPE_INTERNAL);
}

}  // namespace
}  // namespace velin_agent_test
