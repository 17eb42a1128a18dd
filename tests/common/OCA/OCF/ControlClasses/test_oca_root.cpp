// Object root: the dispatch rules every Execute follows (lock, level, index,
// parameters, result size), locking, the single event delegate and the
// property-changed payload.
#include <gtest/gtest.h>

#include "OcaAgent.h"
#include "named_cases.h"
#include "oca_core_fixture.h"

namespace {

using oca_core::Bytes;
using oca_core::CoreTest;
using oca_core::RecordingDelegate;
using named_cases::PrintTo;

// Appears as 00 00 10 00 in the encoded payload and as 4096 in the log text, so changing it means
// changing those expectations too.
constexpr uint32_t kAgentNumber = 4096;
// The session that takes the locks in the dispatch table; the names of the LockSetup values rely
// on it being 5.
constexpr uint16_t kController = 5;
// The outsider, which every lock held by session 5 must keep out.
constexpr uint16_t kOtherController = 6;

// Who holds which lock when the call is made.
enum class LockSetup
{
    kNone,
    // Only the agent under test is locked.
    kObjectBy5,
    // The device manager is locked, which shuts other sessions out of the agent although the agent
    // itself holds no lock.
    kDeviceBy5,
};

struct DispatchCase
{
    const char* name;
    LockSetup locks;
    uint16_t session;
    uint16_t level;
    uint16_t index;
    // The parameter count is sent apart from the bytes, so a row can make the two disagree, such
    // as a count of 0 with one stray byte.
    uint8_t count;
    Bytes parameters;
    OcaStatus status;
    Bytes results;  // count byte and values; empty: none written
};

class DispatchTest : public CoreTest, public ::testing::WithParamInterface<DispatchCase>
{
};

// Each row gets a fresh agent. The lock is taken by a direct call, so the dispatch under test
// handles just the one call the row describes.
TEST_P(DispatchTest, AnswersWithStatusAndResults)
{
    const DispatchCase& c = GetParam();
    OcaAgent agent(kAgentNumber, true, OcaString("Mixer"));
    if (c.locks == LockSetup::kObjectBy5) {
        ASSERT_EQ(OCASTATUS_OK, agent.Lock(kController));
    } else if (c.locks == LockSetup::kDeviceBy5) {
        ASSERT_EQ(OCASTATUS_OK, OcaDeviceManager::GetInstance()->Lock(kController));
    }
    EXPECT_EQ(c.status, Call(agent, c.session, c.level, c.index, c.count, c.parameters));
    // A row without results expects a lone zero count byte, the same as a row that spells out
    // {0x00}. Failed calls and successful calls without results therefore look alike here and are
    // told apart by the status.
    EXPECT_EQ(c.results.empty() ? Bytes{0} : c.results, Results());
}

// The role as it is encoded: a 16-bit length of 5, then the characters.
const Bytes kMixer = {0x00, 0x05, 'M', 'i', 'x', 'e', 'r'};

// The rows pin the order of the checks. The lock comes first: an undefined index or an unowned
// level still answers LOCKED to an outsider. After that, a level no class owns gives DEVICE_ERROR,
// an unknown index on an owned level gives BAD_METHOD, and too many, truncated or stray parameter
// bytes give PARAMETER_ERROR. Read-only methods are refused under a lock as well, while the holder
// and the device's own session pass.
INSTANTIATE_TEST_SUITE_P(
    Rules, DispatchTest,
    ::testing::Values(
        DispatchCase{"GetClassIdentification", LockSetup::kNone, kController, 1, 1, 0, {}, OCASTATUS_OK,
                     {0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 0x02, 0x00, 0x01}},
        DispatchCase{"GetLockable", LockSetup::kNone, kController, 1, 2, 0, {}, OCASTATUS_OK, {0x01, 0x01}},
        DispatchCase{"LockWritesAnEmptyResult", LockSetup::kNone, kController, 1, 3, 0, {}, OCASTATUS_OK, {0x00}},
        DispatchCase{"UnlockNotLocked", LockSetup::kNone, kController, 1, 4, 0, {}, OCASTATUS_OK, {0x00}},
        DispatchCase{"GetRole", LockSetup::kNone, kController, 1, 5, 0, {}, OCASTATUS_OK,
                     oca_core::Concat({{0x01}, kMixer})},
        DispatchCase{"GetRoleWithOneParameter", LockSetup::kNone, kController, 1, 5, 1, {0x00}, OCASTATUS_PARAMETER_ERROR,
                     {}},
        DispatchCase{"GetRoleWithStrayBytes", LockSetup::kNone, kController, 1, 5, 0, {0x00}, OCASTATUS_PARAMETER_ERROR,
                     {}},
        DispatchCase{"LevelOneIndexZero", LockSetup::kNone, kController, 1, 0, 0, {}, OCASTATUS_BAD_METHOD, {}},
        DispatchCase{"LevelOneIndexSix", LockSetup::kNone, kController, 1, 6, 0, {}, OCASTATUS_BAD_METHOD, {}},
        DispatchCase{"LevelNoClassOwns", LockSetup::kNone, kController, 9, 1, 0, {}, OCASTATUS_DEVICE_ERROR, {}},
        DispatchCase{"AgentGetOwner", LockSetup::kNone, kController, 2, 3, 0, {}, OCASTATUS_OK,
                     {0x01, 0x00, 0x00, 0x00, 0x00}},
        DispatchCase{"AgentIndexFour", LockSetup::kNone, kController, 2, 4, 0, {}, OCASTATUS_BAD_METHOD, {}},
        DispatchCase{"AgentSetLabelTruncated", LockSetup::kNone, kController, 2, 2, 1, {0x00, 0x03, 'a'},
                     OCASTATUS_PARAMETER_ERROR, {}},
        DispatchCase{"AgentSetLabel", LockSetup::kNone, kController, 2, 2, 1, {0x00, 0x01, 'a'}, OCASTATUS_OK,
                     {0x00}},
        DispatchCase{"ObjectLockedGetter", LockSetup::kObjectBy5, kOtherController, 1, 5, 0, {}, OCASTATUS_LOCKED,
                     {}},
        DispatchCase{"ObjectLockedUndefinedMethod", LockSetup::kObjectBy5, kOtherController, 1, 9, 0, {},
                     OCASTATUS_LOCKED, {}},
        DispatchCase{"ObjectLockedUnownedLevel", LockSetup::kObjectBy5, kOtherController, 9, 1, 0, {},
                     OCASTATUS_LOCKED, {}},
        DispatchCase{"ObjectLockedUnlockByOther", LockSetup::kObjectBy5, kOtherController, 1, 4, 0, {},
                     OCASTATUS_LOCKED, {}},
        DispatchCase{"ObjectLockedHolderRuns", LockSetup::kObjectBy5, kController, 1, 5, 0, {}, OCASTATUS_OK,
                     oca_core::Concat({{0x01}, kMixer})},
        DispatchCase{"DeviceLockedGetRole", LockSetup::kDeviceBy5, kOtherController, 1, 5, 0, {}, OCASTATUS_LOCKED,
                     {}},
        DispatchCase{"DeviceLockedAgentLevel", LockSetup::kDeviceBy5, kOtherController, 2, 1, 0, {},
                     OCASTATUS_LOCKED, {}},
        DispatchCase{"DeviceLockedHolderRuns", LockSetup::kDeviceBy5, kController, 2, 3, 0, {}, OCASTATUS_OK,
                     {0x01, 0x00, 0x00, 0x00, 0x00}},
        DispatchCase{"DeviceLockedDeviceSessionRuns", LockSetup::kDeviceBy5, OcaRoot::kDeviceSession, 1, 2, 0, {},
                     OCASTATUS_OK, {0x01, 0x01}}),
    named_cases::CaseName());

// A response block of 8 bytes: room for a short role, not for a long one.
class SmallResponseTest : public CoreTest
{
protected:
    // A role takes a count byte, a 16-bit length and its characters: "Mix" needs 1 + 2 + 3 = 6
    // bytes and fits, "Main mixer" needs 1 + 2 + 10 = 13 and does not.
    uint32_t ResponseCapacity() const override { return 8; }
};

TEST_F(SmallResponseTest, ResultTooLargeAnswersBufferOverflowWithAnEmptyBlock)
{
    OcaAgent shortRole(kAgentNumber, true, OcaString("Mix"));
    OcaAgent longRole(kAgentNumber + 1, true, OcaString("Main mixer"));
    EXPECT_EQ(OCASTATUS_OK, Call(shortRole, kController, 1, 5));
    EXPECT_EQ((Bytes{0x01, 0x00, 0x03, 'M', 'i', 'x'}), Results());
    EXPECT_EQ(OCASTATUS_BUFFER_OVERFLOW, Call(longRole, kController, 1, 5));
    // The block falls back to a zero count, so no part of the long role is left in the answer.
    EXPECT_EQ(Bytes{0x00}, Results());
    EXPECT_TRUE(Logged("do not fit in internal buffer"));
}

TEST_F(CoreTest, ExecuteWithoutResponseRunsTheMethodOnly)
{
    OcaAgent agent(kAgentNumber, true, OcaString("Mixer"));
    auto parameters = oca_core::Parameters(1, {0x00, 0x02, 'o', 'k'});
    // Method 2.2 sets the label. The last argument is the response, null here, so the effect has
    // to be read back through the getter.
    EXPECT_EQ(OCASTATUS_OK,
              agent.Execute(m_reader, m_writer, kController, OcaMethodID(2, 2), *parameters, nullptr));
    OcaString label;
    agent.GetLabel(label);
    EXPECT_EQ(OcaString("ok"), label);
}

TEST_F(CoreTest, LockIsHeldBySessionUntilUnlockOrSessionLost)
{
    OcaAgent agent(kAgentNumber, true, OcaString("Mixer"));
    EXPECT_EQ(OCASTATUS_OK, agent.Lock(5));
    // The holder may lock again without an error. Locks do not nest: the one SessionLost(5) below
    // frees the object in spite of two Lock calls.
    EXPECT_EQ(OCASTATUS_OK, agent.Lock(5));
    EXPECT_EQ(OCASTATUS_LOCKED, agent.Lock(6));
    EXPECT_EQ(OCASTATUS_LOCKED, agent.Unlock(6));
    // IsLocked answers from the view of the session that asks: true for 6, which is shut out, and
    // false for 5, which holds the lock.
    EXPECT_TRUE(agent.IsLocked(6));
    EXPECT_FALSE(agent.IsLocked(5));
    // Losing a session that does not hold the lock must not release it for the one that does.
    agent.SessionLost(6);
    EXPECT_TRUE(agent.IsLocked(6));
    agent.SessionLost(5);
    EXPECT_EQ(OCASTATUS_OK, agent.Lock(6));
    EXPECT_EQ(OCASTATUS_OK, agent.Unlock(6));
    EXPECT_FALSE(agent.IsLocked(5));
}

TEST_F(CoreTest, LockRefusesUnlockableObjectsAndSessionZero)
{
    // The second constructor argument makes the object unlockable, so Lock and Unlock are both
    // refused whatever the session.
    OcaAgent fixed(kAgentNumber, false, OcaString("Fixed"));
    OcaAgent lockable(kAgentNumber + 1, true, OcaString("Lockable"));
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, fixed.Lock(5));
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, fixed.Unlock(5));
    // Session 0 is not accepted as a lock holder, even on an object that can be locked.
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR, lockable.Lock(0));
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR, lockable.Unlock(0));
    // Level 1, index 3 is Lock, so the refusal reaches a remote caller with the same status as the
    // direct call.
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, Call(fixed, 5, 1, 3));
}

TEST_F(CoreTest, DeviceManagerLockLocksEveryObjectButNotTheDeviceOwnSession)
{
    OcaAgent agent(kAgentNumber, true, OcaString("Mixer"));
    OcaDeviceManager* device = OcaDeviceManager::GetInstance();
    // The lock sits on the device manager alone; the answers below come from the agent, which
    // consults it.
    ASSERT_EQ(OCASTATUS_OK, device->Lock(5));
    EXPECT_TRUE(agent.IsLocked(6));
    EXPECT_FALSE(agent.IsLocked(5));
    EXPECT_FALSE(agent.IsLocked(OcaRoot::kDeviceSession));
    // Lock itself looks at the object only; the dispatch refuses the call.
    EXPECT_EQ(OCASTATUS_LOCKED, Call(agent, 6, 1, 3));
    // The loss is reported to the object that holds the lock, the device manager, and this frees
    // the agent too.
    device->SessionLost(5);
    EXPECT_FALSE(agent.IsLocked(6));
}

TEST_F(CoreTest, OneDelegateReceivesPropertyChangedEvents)
{
    OcaAgent agent(kAgentNumber, true, OcaString("Mixer"));
    RecordingDelegate first;
    RecordingDelegate second;
    EXPECT_TRUE(agent.AddEventSubscription(OcaEventID(1, 1), first));
    // A second subscriber is refused and does not replace the first, which goes on receiving
    // events below.
    EXPECT_FALSE(agent.AddEventSubscription(OcaEventID(1, 1), second));
    EXPECT_TRUE(Logged("Warning:OcaRoot"));
    EXPECT_TRUE(Logged("Trying to subscribe event delegate when already subscribed"));
    EXPECT_FALSE(agent.AddEventSubscription(OcaEventID(1, 2), second));
    EXPECT_TRUE(Logged("Invalid event id"));
    // The line count is kept because the next refusal, for a level that has no such event, is
    // silent, unlike the wrong index at level 1 just above.
    const size_t lines = LogLines().size();
    EXPECT_FALSE(agent.AddEventSubscription(OcaEventID(3, 1), second));
    EXPECT_EQ(lines, LogLines().size());

    agent.SetLabel(OcaString("One"));
    EXPECT_EQ(1u, first.events.size());
    EXPECT_TRUE(second.events.empty());

    // Unsubscribing an event ID that was never subscribed leaves the existing delegate in place,
    // so "Two" still arrives.
    agent.RemoveEventSubscription(OcaEventID(3, 1));
    agent.SetLabel(OcaString("Two"));
    EXPECT_EQ(2u, first.events.size());
    agent.RemoveEventSubscription(OcaEventID(1, 1));
    agent.SetLabel(OcaString("Three"));
    EXPECT_EQ(2u, first.events.size());
    // Once the delegate is removed its place is free, and the one refused earlier is accepted.
    EXPECT_TRUE(agent.AddEventSubscription(OcaEventID(1, 1), second));
}

// The delegate runs without the emitter's mutex: it may read the emitter,
// set the same value again, subscribe, or cause another event, and nothing
// deadlocks on the non-recursive mutex.
TEST_F(CoreTest, DelegateMayCallBackIntoTheEmitter)
{
    OcaAgent agent(kAgentNumber, true, OcaString("Mixer"));
    RecordingDelegate delegate;
    int depth = 0;
    // Runs inside the setter that raised the event. "First" brings it here at depth 1, where it
    // sets "Second" and is entered again at depth 2; the depth check stops it there, so two events
    // are recorded.
    delegate.reaction = [&](const OcaEventData&) {
        ++depth;
        OcaString label;
        EXPECT_EQ(OCASTATUS_OK, agent.GetLabel(label));
        // Writes back the value just read. This raises no event; if it did, the reaction would
        // call itself without end.
        EXPECT_EQ(OCASTATUS_OK, agent.SetLabel(label));
        EXPECT_FALSE(agent.AddEventSubscription(OcaEventID(1, 1), delegate));
        if (depth == 1) {
            EXPECT_EQ(OCASTATUS_OK, agent.SetLabel(OcaString("Second")));
        }
        bool lockable = false;
        EXPECT_EQ(OCASTATUS_OK, agent.GetLockable(lockable));
    };
    ASSERT_TRUE(agent.AddEventSubscription(OcaEventID(1, 1), delegate));
    EXPECT_EQ(OCASTATUS_OK, agent.SetLabel(OcaString("First")));
    ASSERT_EQ(2u, delegate.events.size());
    // "First" is at index 0 although its reaction was still running when "Second" was raised, so
    // the delegate records an event before it reacts.
    EXPECT_EQ(OcaString("First"), delegate.As<OcaString>(0)->GetPropertyValue());
    EXPECT_EQ(OcaString("Second"), delegate.As<OcaString>(1)->GetPropertyValue());
}

TEST_F(CoreTest, SetterWithTheCurrentValueRaisesNothing)
{
    OcaAgent agent(kAgentNumber, true, OcaString("Mixer"));
    RecordingDelegate delegate;
    ASSERT_TRUE(agent.AddEventSubscription(OcaEventID(1, 1), delegate));
    // A new agent's label is empty, so setting an empty string changes nothing.
    EXPECT_EQ(OCASTATUS_OK, agent.SetLabel(OcaString()));
    EXPECT_TRUE(delegate.events.empty());
    EXPECT_EQ(OCASTATUS_OK, agent.SetLabel(OcaString("New")));
    EXPECT_EQ(OCASTATUS_OK, agent.SetLabel(OcaString("New")));
    ASSERT_EQ(1u, delegate.events.size());
    const auto* event = delegate.As<OcaString>(0);
    ASSERT_NE(nullptr, event);
    EXPECT_EQ(kAgentNumber, event->GetEvent().GetEmitterONo());
    EXPECT_EQ(OcaEventID(1, 1), event->GetEvent().GetEventID());
    // The event ID names the property-changed event of the root, while the property ID says what
    // changed: property 1 of level 2, the label.
    EXPECT_EQ(OcaPropertyID(2, 1), event->GetPropertyID());
    EXPECT_EQ(OCAPROPERTYCHANGETYPE_CURRENT_CHANGED, event->GetChangeType());
}

TEST_F(CoreTest, ObjectWithoutMutexWorksAndSaysSo)
{
    // With the limit set to the number already made, the next mutex request fails, so the agent
    // built after this line gets none.
    m_factory.counters.mutexLimit = m_factory.counters.mutexesMade;
    OcaAgent agent(kAgentNumber, true, OcaString("Mixer"));
    EXPECT_TRUE(Logged("No mutex for object number 4096"));
    EXPECT_EQ(OCASTATUS_OK, agent.SetLabel(OcaString("x")));
    // Takes the limit off again once the agent has been tried without a mutex.
    m_factory.counters.mutexLimit = -1;
}

// Payload of a property change: wire layout, strict reading, equality.
TEST_F(CoreTest, PropertyChangedPayloadWireLayout)
{
    // Encodes to 17 bytes: emitter (4), event ID 1.1 (4), property ID 2.2 (4), the value 100 as 00
    // 00 00 64 (4), and the change type (1).
    const OcaPropertyChangedEventData<uint32_t> event(4096, OcaPropertyID(2, 2), 100,
                                                      OCAPROPERTYCHANGETYPE_CURRENT_CHANGED);
    const Bytes expected = {0x00, 0x00, 0x10, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x02,
                            0x00, 0x02, 0x00, 0x00, 0x00, 0x64, 0x01};
    EXPECT_EQ(expected, oca_core::Encode(event));

    OcaPropertyChangedEventData<uint32_t> back;
    uint32_t left = static_cast<uint32_t>(expected.size());
    const uint8_t* cursor = expected.data();
    ASSERT_TRUE(back.Unmarshal(left, &cursor, m_reader));
    // Unmarshal counts down the bytes it consumes, so zero shows that it read the payload to its
    // last byte.
    EXPECT_EQ(0u, left);
    EXPECT_TRUE(back == event);
    EXPECT_NE(std::string::npos, std::string(back.ToString().GetValue()).find("change: "));
}

TEST_F(CoreTest, PropertyChangedPayloadWithBadChangeTypeReadsBackAsDefaults)
{
    // Both values lie outside the accepted change types. The bad byte is the last one, so all
    // fields before it have been read when the error shows.
    for (uint8_t changeType : {uint8_t{0}, uint8_t{7}}) {
        Bytes wire = {0x00, 0x00, 0x10, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x02,
                      0x00, 0x02, 0x00, 0x00, 0x00, 0x64, changeType};
        // Starts with non-default values in each field, so both old contents and half-read ones,
        // such as emitter 4096, would show up if the failed read did not reset the object.
        OcaPropertyChangedEventData<uint32_t> back(7, OcaPropertyID(9, 9), 5, OCAPROPERTYCHANGETYPE_ITEM_ADDED);
        uint32_t left = static_cast<uint32_t>(wire.size());
        const uint8_t* cursor = wire.data();
        EXPECT_FALSE(back.Unmarshal(left, &cursor, m_reader)) << int(changeType);
        EXPECT_TRUE(back == OcaPropertyChangedEventData<uint32_t>()) << int(changeType);
        EXPECT_EQ(0u, back.GetEvent().GetEmitterONo());
        EXPECT_EQ(0u, back.GetPropertyValue());
    }
}

TEST_F(CoreTest, PropertyChangedPayloadEquality)
{
    const OcaPropertyChangedEventData<float> a(1, OcaPropertyID(2, 5), 0.5f, OCAPROPERTYCHANGETYPE_CURRENT_CHANGED);
    const OcaPropertyChangedEventData<float> close(1, OcaPropertyID(2, 5), 0.5f + 1e-17f,
                                                   OCAPROPERTYCHANGETYPE_CURRENT_CHANGED);
    const OcaPropertyChangedEventData<float> other(1, OcaPropertyID(2, 5), 0.25f,
                                                   OCAPROPERTYCHANGETYPE_CURRENT_CHANGED);
    // Shares emitter, property and change type with the first event but holds another value type;
    // the comparison must answer false, not read one type as the other.
    const OcaPropertyChangedEventData<uint32_t> otherType(1, OcaPropertyID(2, 5), 0,
                                                          OCAPROPERTYCHANGETYPE_CURRENT_CHANGED);
    EXPECT_TRUE(a == close);
    EXPECT_FALSE(a == other);
    EXPECT_FALSE(a == otherType);
    // Clone hands over a new object that the caller must delete. Comparing through the base class
    // shows that the copy kept its real type and value.
    std::unique_ptr<OcaEventData> copy(a.Clone());
    EXPECT_TRUE(*copy == a);
}

}  // namespace
