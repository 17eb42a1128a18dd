// Blocks: the object tree and its look-up, object numbers, the Members and
// Owner event sequence, signal paths and the level-3 methods.
#include <gtest/gtest.h>

#include "OcaAgent.h"
#include "OcaBlock.h"
#include "named_cases.h"
#include "oca_core_fixture.h"

namespace {

using oca_core::Bytes;
using oca_core::RecordingDelegate;
using named_cases::PrintTo;

using Members = OcaList<OcaObjectIdentification>;
using SignalPaths = OcaMap<uint16_t, OcaSignalPath>;

// Fixture for tests that run against the one root block. It sets the device state the Members
// events depend on and takes the root's event subscription off again afterwards.
class BlockTest : public oca_core::CoreTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first, then the device goes operational. While the device is
        // initialising or shutting down the block raises no Members events, so tests that count
        // them would fail without this step.
        CoreTest::SetUp();
        OcaDeviceManager::GetInstance()->SetOperationalState(OcaDeviceManager::kOperational);
    }
    void TearDown() override
    {
        // The tests' recorders are gone by now.
        Root().RemoveEventSubscription(OcaEventID(1, 1));
        // Comes after the subscription is removed, so nothing done to the root block from here on
        // can raise an event into a recorder that was a local of the finished test.
        CoreTest::TearDown();
    }
    // The root block is a shared instance, not one built per test, so what a test leaves on it
    // could be seen by the next. Members declared as locals take themselves out when they are
    // destroyed.
    OcaBlock& Root() { return *OcaBlock::GetRootBlock(); }
};

// A worker whose hooks accept ports.
class PortWorker : public OcaWorker
{
public:
    PortWorker(uint32_t number, const OcaList<OcaPort>& ports) : OcaWorker(number, true, OcaString("W"), ports) {}
    OcaStatus DeletePortValue(const OcaPortID&) override { return OCASTATUS_OK; }
};

// Hands back whatever status is in answer for both adding and deleting. A test can change answer
// between calls to play a delegate that refuses, and the block returns that status to its caller.
class AcceptingDelegate : public OcaBlock::ISignalPathDelegate
{
public:
    OcaStatus OnAddSignalPath(OcaBlock&, const OcaSignalPath&) override { return answer; }
    OcaStatus OnDeleteSignalPath(OcaBlock&, const OcaSignalPath&) override { return answer; }
    OcaStatus answer = OCASTATUS_OK;
};

// Builds a fresh port on each call, so a signal path in these tests names a worker's port by its
// values and shares no object with the worker's own port list.
OcaPort Port(uint32_t owner, OcaPortMode mode, uint16_t index)
{
    return OcaPort(owner, OcaPortID(mode, index), OcaString("p"));
}

// The tree is root 100, then sub 5000, then deep 6000, so finding 6000 from the root takes a
// search through two levels.
TEST_F(BlockTest, ObjectLookUpThroughTheTree)
{
    OcaBlock sub(5000, true, OcaString("Sub"), OcaList<OcaPort>(), 2);
    OcaAgent deep(6000, true, OcaString("Deep"));
    ASSERT_TRUE(Root().AddObject(sub));
    ASSERT_TRUE(sub.AddObject(deep));
    EXPECT_EQ(nullptr, Root().GetObject(0));
    // Number 100 gives the root block even when a block further down is asked. That is a special
    // case: the last check shows that a block does not find itself by its own number, since 5000
    // asked of sub gives null.
    EXPECT_EQ(&Root(), sub.GetObject(100));
    EXPECT_EQ(&Root(), Root().GetObject(100));
    EXPECT_EQ(&deep, Root().GetObject(6000));
    EXPECT_EQ(&sub, Root().GetObject(5000));
    EXPECT_EQ(nullptr, Root().GetObject(6001));
    EXPECT_EQ(nullptr, sub.GetObject(5000));
}

// Handing out a number uses it up even if no object is made with it: two calls in a row give 4096
// and 4097.
TEST_F(BlockTest, ObjectNumbersStartAfterTheReservedRangeAndSkipAddedOnes)
{
    EXPECT_EQ(4096u, OcaBlock::GetNewObjectNumber());
    EXPECT_EQ(4097u, OcaBlock::GetNewObjectNumber());
    OcaAgent high(5000, true, OcaString("High"));
    OcaAgent low(200, true, OcaString("Low"));
    ASSERT_TRUE(Root().AddObject(high));
    // Adding 5000 moved the counter past it, so the next number is 5001 and not 4098.
    EXPECT_EQ(5001u, OcaBlock::GetNewObjectNumber());
    ASSERT_TRUE(Root().AddObject(low));
    // Adding 200, which is below the counter, does not pull it back. The sequence goes on from
    // 5001 to 5002.
    EXPECT_EQ(5002u, OcaBlock::GetNewObjectNumber());
}

// With 0xFFFFFFFF in use, adding one would wrap round to 0. Zero is the answer for "no number
// left", and the second call checks that the counter stays there and does not start again at low
// numbers.
TEST_F(BlockTest, ObjectNumbersRunOutAfterTheLastOne)
{
    OcaAgent last(0xFFFFFFFF, true, OcaString("Last"));
    ASSERT_TRUE(Root().AddObject(last));
    EXPECT_EQ(0u, OcaBlock::GetNewObjectNumber());
    EXPECT_EQ(0u, OcaBlock::GetNewObjectNumber());
}

// Goes through the reasons for refusing an object: the block itself, the root's number, an owner
// elsewhere, a number taken in the tree, and an object of the wrong kind. Afterwards the owner,
// the look-up, the event count and the member list must be as they were.
TEST_F(BlockTest, RefusedAdditionsChangeNothing)
{
    RecordingDelegate delegate;
    OcaBlock other(5000, true, OcaString("Other"), OcaList<OcaPort>(), 2);
    OcaAgent owned(6000, true, OcaString("Owned"));
    OcaAgent sameNumber(6000, true, OcaString("Twin"));
    OcaAgent hundred(100, true, OcaString("Hundred"));
    OcaRoot plain(7000, true, OcaString("Plain"));
    ASSERT_TRUE(other.AddObject(owned));
    ASSERT_TRUE(Root().AddEventSubscription(OcaEventID(1, 1), delegate));

    // The root itself and a different object carrying the root's number 100 are both turned down
    // without a log line, unlike the refusals further down.
    EXPECT_FALSE(Root().AddObject(Root()));
    EXPECT_FALSE(Root().AddObject(hundred));
    EXPECT_TRUE(LogLines().empty());

    // The agent already belongs to block 5000. That block is not in the tree yet, so the refusal
    // must come from the agent's own owner and not from a number search.
    EXPECT_FALSE(Root().AddObject(owned));
    EXPECT_TRUE(Logged("Agent with object number 6000 is already owned by block with object number 5000"));

    // This brings 6000 into the tree one level below the root. The event count is taken after it,
    // because this addition succeeds and raises a Members event of its own.
    ASSERT_TRUE(Root().AddObject(other));
    const size_t eventsBefore = delegate.events.size();
    // The twin's number is taken in the tree: refusing it keeps the first
    // object reachable and keeps its later removal from taking the first.
    EXPECT_FALSE(Root().AddObject(sameNumber));
    EXPECT_TRUE(Logged("Object number 6000 is already in use"));
    // Starts at a value other than 0, so that reading 0 below proves GetOwner wrote it.
    uint32_t twinOwner = 1;
    sameNumber.GetOwner(twinOwner);
    EXPECT_EQ(0u, twinOwner);
    EXPECT_EQ(&owned, Root().GetObject(6000));

    EXPECT_FALSE(Root().AddObject(plain));
    EXPECT_TRUE(Logged("Object with object number 7000 is neither agent nor worker"));
    EXPECT_EQ(eventsBefore, delegate.events.size());
    Members members;
    Root().GetMembers(members);
    // The one member is the block with number 5000, the only addition to the root that succeeded.
    EXPECT_EQ(1u, members.GetCount());
}

// Here the clash is between two direct members of one block, where the test above has the first
// holder of the number in a sub-block.
TEST_F(BlockTest, TakenNumberInTheSameBlockIsRefused)
{
    OcaAgent first(6000, true, OcaString("First"));
    OcaAgent second(6000, true, OcaString("Second"));
    ASSERT_TRUE(Root().AddObject(first));
    EXPECT_FALSE(Root().AddObject(second));
    EXPECT_EQ(&first, Root().GetObject(6000));
}

// One recorder on both the block and its member shows the order of events.
TEST_F(BlockTest, MembersAndOwnerEventSequence)
{
    OcaAgent agent(6000, true, OcaString("Agent"));
    RecordingDelegate delegate;
    ASSERT_TRUE(Root().AddEventSubscription(OcaEventID(1, 1), delegate));
    ASSERT_TRUE(agent.AddEventSubscription(OcaEventID(1, 1), delegate));

    // Adding and removing give four events in mirrored order: the block's Members and then the
    // agent's Owner on the way in, the agent's Owner and then the block's Members on the way out.
    ASSERT_TRUE(Root().AddObject(agent));
    Root().RemoveObject(6000);
    ASSERT_EQ(4u, delegate.events.size());

    const auto* added = delegate.As<Members>(0);
    ASSERT_NE(nullptr, added);
    EXPECT_EQ(100u, added->GetEvent().GetEmitterONo());
    EXPECT_EQ(OcaPropertyID(3, 2), added->GetPropertyID());
    EXPECT_EQ(OCAPROPERTYCHANGETYPE_ITEM_ADDED, added->GetChangeType());
    const uint16_t agentClass[] = {1, 2};
    // The entry holds the member's number, class ID and class version, so a change to the agent's
    // class ID or version must be followed here.
    EXPECT_EQ((Members{OcaObjectIdentification(6000, OcaClassIdentification(OcaClassID(2, agentClass), 1))}),
              added->GetPropertyValue());

    const auto* owned = delegate.As<uint32_t>(1);
    ASSERT_NE(nullptr, owned);
    EXPECT_EQ(6000u, owned->GetEvent().GetEmitterONo());
    EXPECT_EQ(OcaPropertyID(2, 2), owned->GetPropertyID());
    // The new owner is given by object number, 100 for the root. On release the same property goes
    // back to 0.
    EXPECT_EQ(100u, owned->GetPropertyValue());

    const auto* released = delegate.As<uint32_t>(2);
    ASSERT_NE(nullptr, released);
    EXPECT_EQ(0u, released->GetPropertyValue());

    const auto* removed = delegate.As<Members>(3);
    ASSERT_NE(nullptr, removed);
    EXPECT_EQ(OCAPROPERTYCHANGETYPE_ITEM_DELETED, removed->GetChangeType());
    // The event carries the list as it stands after the change, not the item that left. With the
    // single member gone, the list is empty.
    EXPECT_EQ(0u, removed->GetPropertyValue().GetCount());
}

// Only the block's Members events are held back in these two states. The agent still reports its
// owner each time, once when it is set to 100 and once when it returns to 0, which makes the
// counts 1 and 2.
TEST_F(BlockTest, InitialisingAndShuttingDownKeepTheBlockQuiet)
{
    OcaAgent agent(6000, true, OcaString("Agent"));
    RecordingDelegate blockEvents;
    RecordingDelegate agentEvents;
    ASSERT_TRUE(Root().AddEventSubscription(OcaEventID(1, 1), blockEvents));
    ASSERT_TRUE(agent.AddEventSubscription(OcaEventID(1, 1), agentEvents));
    OcaDeviceManager::GetInstance()->SetOperationalState(OcaDeviceManager::kInitializing);
    ASSERT_TRUE(Root().AddObject(agent));
    EXPECT_TRUE(blockEvents.events.empty());
    EXPECT_EQ(1u, agentEvents.events.size());
    OcaDeviceManager::GetInstance()->SetOperationalState(OcaDeviceManager::kShuttingDown);
    Root().RemoveObject(6000);
    EXPECT_TRUE(blockEvents.events.empty());
    EXPECT_EQ(2u, agentEvents.events.size());
}

// Removing an unknown number must not raise a Members event, since the list has not changed.
TEST_F(BlockTest, RemovingANonMemberDoesNothing)
{
    RecordingDelegate delegate;
    ASSERT_TRUE(Root().AddEventSubscription(OcaEventID(1, 1), delegate));
    Root().RemoveObject(6000);
    EXPECT_TRUE(delegate.events.empty());
}

TEST_F(BlockTest, DestroyedMembersLeaveAndDestroyedBlocksLetGo)
{
    RecordingDelegate delegate;
    ASSERT_TRUE(Root().AddEventSubscription(OcaEventID(1, 1), delegate));
    // Declared outside the inner scopes so that it outlives the sub-block it is put into, and
    // after the recorder so that it leaves the root while the recorder still exists.
    OcaAgent survivor(6001, true, OcaString("Survivor"));
    {
        OcaAgent agent(6000, true, OcaString("Agent"));
        ASSERT_TRUE(Root().AddObject(agent));
    }
    EXPECT_EQ(nullptr, Root().GetObject(6000));
    // One event for the addition and one for the removal, though RemoveObject was never called:
    // the agent's destruction took it out of the block.
    ASSERT_EQ(2u, delegate.events.size());
    EXPECT_EQ(OCAPROPERTYCHANGETYPE_ITEM_DELETED, delegate.As<Members>(1)->GetChangeType());
    {
        OcaBlock sub(5000, true, OcaString("Sub"), OcaList<OcaPort>(), 2);
        ASSERT_TRUE(Root().AddObject(sub));
        ASSERT_TRUE(sub.AddObject(survivor));
    }
    uint32_t owner = 1;
    survivor.GetOwner(owner);
    EXPECT_EQ(0u, owner);
    EXPECT_EQ(nullptr, Root().GetObject(5000));
    // Succeeds only if the destroyed sub-block cleared the owner. An object that still names an
    // owner is refused, as the test on refused additions shows.
    EXPECT_TRUE(Root().AddObject(survivor));
}

// A delegate on the block that reads the block and adds another member
// while the block raises Members: no mutex is held around the event.
TEST_F(BlockTest, MembersDelegateMayCallBackIntoTheBlock)
{
    // Declared before the agents, so it is destroyed after them.
    RecordingDelegate delegate;
    OcaAgent first(6000, true, OcaString("First"));
    OcaAgent second(6001, true, OcaString("Second"));
    delegate.reaction = [&](const OcaEventData&) {
        Members members;
        EXPECT_EQ(OCASTATUS_OK, Root().GetMembers(members));
        EXPECT_EQ(&first, Root().GetObject(6000));
        // Stops the recursion. The first addition gives a list of one and adds the second agent
        // from inside the event; that nested event sees two members and adds nothing. This gives
        // the two events counted below.
        if (members.GetCount() == 1) {
            EXPECT_TRUE(Root().AddObject(second));
        }
    };
    ASSERT_TRUE(Root().AddEventSubscription(OcaEventID(1, 1), delegate));
    ASSERT_TRUE(Root().AddObject(first));
    EXPECT_EQ(2u, delegate.events.size());
    // Must be cleared before the removals. Taking out 6001 leaves one member again, and the
    // reaction would then put the second agent straight back.
    delegate.reaction = nullptr;
    Root().RemoveObject(6001);
    Root().RemoveObject(6000);
}

TEST_F(BlockTest, SessionLostReachesMembers)
{
    OcaBlock sub(5000, true, OcaString("Sub"), OcaList<OcaPort>(), 2);
    OcaAgent agent(6000, true, OcaString("Agent"));
    ASSERT_TRUE(Root().AddObject(sub));
    ASSERT_TRUE(sub.AddObject(agent));
    ASSERT_EQ(OCASTATUS_OK, agent.Lock(5));
    ASSERT_EQ(OCASTATUS_OK, Root().Lock(5));
    // Only the root is told. The agent sits two levels down, so its lock goes away only if the
    // call is passed on through the sub-block.
    Root().SessionLost(5);
    // Asked for session 6 and not for 5, the former holder, so that a lock left behind by 5 would
    // show.
    EXPECT_FALSE(agent.IsLocked(6));
    EXPECT_FALSE(Root().IsLocked(6));
}

TEST_F(BlockTest, RecursiveMembersNameTheirContainer)
{
    OcaBlock sub(5000, true, OcaString("Sub"), OcaList<OcaPort>(), 2);
    OcaAgent top(6000, true, OcaString("Top"));
    OcaAgent deep(6001, true, OcaString("Deep"));
    ASSERT_TRUE(Root().AddObject(sub));
    ASSERT_TRUE(Root().AddObject(top));
    ASSERT_TRUE(sub.AddObject(deep));
    OcaList<OcaBlockMember> members;
    ASSERT_EQ(OCASTATUS_OK, Root().GetMembersRecursive(members));
    // The block's own members come first, in the order they were added, and then those of its
    // sub-blocks: 5000, 6000, 6001. The agent 6001 names 5000 as its container and not the root
    // where the search began.
    ASSERT_EQ(3u, members.GetCount());
    EXPECT_EQ(5000u, members[0].GetMemberObjectIdentification().GetONo());
    EXPECT_EQ(100u, members[0].GetContainerONo());
    EXPECT_EQ(6000u, members[1].GetMemberObjectIdentification().GetONo());
    EXPECT_EQ(6001u, members[2].GetMemberObjectIdentification().GetONo());
    EXPECT_EQ(5000u, members[2].GetContainerONo());
}

// The root holds sub, a and b, sub holds c, and the fourth worker is in no block. That gives ports
// inside the block, in a sub-block and outside the tree to try as path ends.
TEST_F(BlockTest, SignalPathsWithADelegate)
{
    RecordingDelegate delegate;
    AcceptingDelegate accepting;
    // Must be set before the first path is added: passing false as the second argument asks the
    // delegate, and without one the request is answered as not implemented.
    OcaBlock::SetSignalPathDelegate(&accepting);
    OcaBlock sub(5000, true, OcaString("Sub"), OcaList<OcaPort>(), 2);
    PortWorker a(6000, {Port(6000, OCAPORTMODE_OUTPUT, 1)});
    PortWorker b(6001, {Port(6001, OCAPORTMODE_INPUT, 1)});
    PortWorker outside(6002, {Port(6002, OCAPORTMODE_INPUT, 1)});
    PortWorker c(6003, {Port(6003, OCAPORTMODE_INPUT, 1)});
    ASSERT_TRUE(Root().AddObject(sub));
    ASSERT_TRUE(Root().AddObject(a));
    ASSERT_TRUE(Root().AddObject(b));
    ASSERT_TRUE(sub.AddObject(c));
    ASSERT_TRUE(Root().AddEventSubscription(OcaEventID(1, 1), delegate));

    const OcaSignalPath ab(Port(6000, OCAPORTMODE_OUTPUT, 1), Port(6001, OCAPORTMODE_INPUT, 1));
    uint16_t id = 0;
    EXPECT_EQ(OCASTATUS_OK, Root().AddSignalPath(ab, false, id));
    EXPECT_EQ(1, id);
    // The same pair of ports cannot be joined twice in the block.
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, Root().AddSignalPath(ab, false, id));
    // Neither end is a member of the sub-block.
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, sub.AddSignalPath(ab, false, id));
    // A port its owner does not have.
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST,
              Root().AddSignalPath(OcaSignalPath(Port(6000, OCAPORTMODE_OUTPUT, 2), Port(6001, OCAPORTMODE_INPUT, 1)),
                                   false, id));
    // An owner outside the tree.
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST,
              Root().AddSignalPath(OcaSignalPath(Port(6000, OCAPORTMODE_OUTPUT, 1), Port(6002, OCAPORTMODE_INPUT, 1)),
                                   false, id));
    const OcaSignalPath ac(Port(6000, OCAPORTMODE_OUTPUT, 1), Port(6003, OCAPORTMODE_INPUT, 1));
    // One end as a direct member is enough. The worker c belongs to sub, while the output's owner
    // is in the root and is found through the tree.
    EXPECT_EQ(OCASTATUS_OK, sub.AddSignalPath(ac, false, id));
    // This is the first path in sub, yet it gets 2, because numbers are shared between blocks. The
    // recursive query returns one map keyed by this number, where two paths numbered 1 would
    // collide.
    EXPECT_EQ(2, id);
    accepting.answer = OCASTATUS_PROCESSING_FAILED;
    // A refusal by the delegate is returned as it is and the path stays, which is why the
    // recursive count below is still 2.
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, Root().DeleteSignalPath(1, false));
    accepting.answer = OCASTATUS_OK;
    EXPECT_EQ(OCASTATUS_PARAMETER_OUT_OF_RANGE, Root().DeleteSignalPath(99, false));

    SignalPaths all;
    EXPECT_EQ(OCASTATUS_OK, Root().GetSignalPathsRecursive(all));
    EXPECT_EQ(2u, all.GetCount());

    // Deleting a port drops the paths that use it, with one event each.
    const size_t before = delegate.events.size();
    EXPECT_EQ(OCASTATUS_OK, a.DeletePort(OcaPortID(OCAPORTMODE_OUTPUT, 1)));
    // The output port is used by path 1 in the root and path 2 in sub, but the recorder listens to
    // the root alone, so it sees one event.
    ASSERT_EQ(before + 1, delegate.events.size());
    const auto* dropped = delegate.As<SignalPaths>(before);
    ASSERT_NE(nullptr, dropped);
    EXPECT_EQ(OCAPROPERTYCHANGETYPE_ITEM_DELETED, dropped->GetChangeType());
    EXPECT_EQ(0u, dropped->GetPropertyValue().GetCount());
    SignalPaths rootPaths;
    Root().GetSignalPaths(rootPaths);
    EXPECT_EQ(0u, rootPaths.GetCount());
    Root().RemoveObject(5000);
}

// The block raises SignalPaths for a deleted port while the worker is not
// locked: a receiver that reads the worker at that moment does not deadlock.
TEST_F(BlockTest, SignalPathsReceiverMayReadTheWorkerWhosePortWasDeleted)
{
    // Declared before the workers, so it outlives them. Their destruction takes them out of the
    // root, which raises further events into this recorder.
    RecordingDelegate delegate;
    PortWorker a(6000, {Port(6000, OCAPORTMODE_OUTPUT, 1)});
    PortWorker b(6001, {Port(6001, OCAPORTMODE_INPUT, 1)});
    ASSERT_TRUE(Root().AddObject(a));
    ASSERT_TRUE(Root().AddObject(b));
    uint16_t id = 0;
    // Passing true adds the path without asking a delegate; this test sets none.
    ASSERT_EQ(OCASTATUS_OK, Root().AddSignalPath(
                                OcaSignalPath(Port(6000, OCAPORTMODE_OUTPUT, 1), Port(6001, OCAPORTMODE_INPUT, 1)),
                                true, id));
    // A start value that cannot be a real count here. The 0 expected below then shows both that
    // the reaction ran and that the port was already gone when the event was raised.
    size_t portsSeen = 99;
    delegate.reaction = [&](const OcaEventData&) {
        OcaList<OcaPort> ports;
        EXPECT_EQ(OCASTATUS_OK, a.GetPorts(ports));
        portsSeen = ports.GetCount();
    };
    // Subscribed only now, so that the single event counted below comes from the port deletion and
    // not from building the set-up.
    ASSERT_TRUE(Root().AddEventSubscription(OcaEventID(1, 1), delegate));
    EXPECT_EQ(OCASTATUS_OK, a.DeletePort(OcaPortID(OCAPORTMODE_OUTPUT, 1)));
    EXPECT_EQ(1u, delegate.events.size());
    EXPECT_EQ(0u, portsSeen);
    // The reaction reads worker a, and the workers leave the root as they are destroyed at the end
    // of the test. Without this line it would run on a worker being torn down.
    delegate.reaction = nullptr;
}

TEST_F(BlockTest, RemovingAWorkerDropsItsSignalPaths)
{
    PortWorker a(6000, {Port(6000, OCAPORTMODE_OUTPUT, 1)});
    PortWorker b(6001, {Port(6001, OCAPORTMODE_INPUT, 1)});
    ASSERT_TRUE(Root().AddObject(a));
    ASSERT_TRUE(Root().AddObject(b));
    uint16_t id = 0;
    ASSERT_EQ(OCASTATUS_OK, Root().AddSignalPath(
                                OcaSignalPath(Port(6000, OCAPORTMODE_OUTPUT, 1), Port(6001, OCAPORTMODE_INPUT, 1)),
                                true, id));
    // Only the input end leaves; the worker with the output stays a member. Losing either owner
    // must be enough to drop the path, since it would otherwise name a port that can no longer be
    // found.
    Root().RemoveObject(6001);
    SignalPaths paths;
    Root().GetSignalPaths(paths);
    EXPECT_EQ(0u, paths.GetCount());
}

// Well-formed parameters for one signal path. The case that sends them expects "not implemented"
// and not a parameter error, so they must stay readable for that case to reach the delegate check.
const Bytes kPath = {0x00, 0x00, 0x17, 0x70, 0x02, 0x00, 0x01, 0x00, 0x00,
                     0x00, 0x00, 0x17, 0x71, 0x01, 0x00, 0x01, 0x00, 0x00};

struct BlockMethodCase
{
    const char* name;
    uint16_t index;
    // The parameter count sent with the call. It is kept apart from the bytes so that a case can
    // send a count the method does not accept.
    uint8_t count;
    Bytes parameters;
    OcaStatus status;
    // Left empty when the reply carries no results; the test then expects a single zero byte.
    Bytes results;
};

// Takes over the set-up of BlockTest. Each case starts with a root block without members or paths,
// which the cases for empty lists rely on.
class BlockMethodTest : public BlockTest, public ::testing::WithParamInterface<BlockMethodCase>
{
};

TEST_P(BlockMethodTest, AnswersOverOcp1)
{
    const BlockMethodCase& c = GetParam();
    // Level 3 is fixed here, so the index in a case counts within the block's own methods.
    EXPECT_EQ(c.status, Call(Root(), 7, 3, c.index, c.count, c.parameters));
    EXPECT_EQ(c.results.empty() ? Bytes{0} : c.results, Results());
}

// Methods answered as not implemented may still check their parameters first: ApplyParamSet with
// eight bytes gives "not implemented", with four a parameter error. Indexes 0 and 15 lie just
// outside the valid range of 1 to 14 and must give a bad method.
INSTANTIATE_TEST_SUITE_P(
    Methods, BlockMethodTest,
    ::testing::Values(
        BlockMethodCase{"GetType", 1, 0, {}, OCASTATUS_OK, {0x01, 0x00, 0x00, 0x00, 0x01}},
        BlockMethodCase{"ConstructMember", 2, 2, {0x00, 0x02, 0x00, 0x01, 0x00, 0x02, 0x07}, OCASTATUS_NOT_IMPLEMENTED,
                        {}},
        BlockMethodCase{"ConstructMemberOneParameter", 2, 1, {0x00, 0x01, 0x00, 0x01}, OCASTATUS_PARAMETER_ERROR, {}},
        BlockMethodCase{"ConstructMemberBadClass", 2, 2, {0x00, 0x01, 0x00, 0x05}, OCASTATUS_PARAMETER_ERROR, {}},
        BlockMethodCase{"ConstructMemberUsingFactory", 3, 1, {0x00, 0x00, 0x00, 0x01}, OCASTATUS_NOT_IMPLEMENTED, {}},
        BlockMethodCase{"DeleteMember", 4, 1, {0x00, 0x00, 0x10, 0x00}, OCASTATUS_NOT_IMPLEMENTED, {}},
        BlockMethodCase{"DeleteMemberNoNumber", 4, 0, {}, OCASTATUS_PARAMETER_ERROR, {}},
        BlockMethodCase{"GetMembersEmpty", 5, 0, {}, OCASTATUS_OK, {0x01, 0x00, 0x00}},
        BlockMethodCase{"GetMembersRecursiveEmpty", 6, 0, {}, OCASTATUS_OK, {0x01, 0x00, 0x00}},
        BlockMethodCase{"AddSignalPathWithoutDelegate", 7, 1, kPath, OCASTATUS_NOT_IMPLEMENTED, {}},
        BlockMethodCase{"AddSignalPathMalformed", 7, 1, {0x00, 0x00}, OCASTATUS_PARAMETER_ERROR, {}},
        BlockMethodCase{"DeleteSignalPathWithoutDelegate", 8, 1, {0x00, 0x05}, OCASTATUS_NOT_IMPLEMENTED, {}},
        BlockMethodCase{"GetSignalPathsEmpty", 9, 0, {}, OCASTATUS_OK, {0x01, 0x00, 0x00}},
        BlockMethodCase{"GetSignalPathsRecursiveEmpty", 10, 0, {}, OCASTATUS_OK, {0x01, 0x00, 0x00}},
        BlockMethodCase{"ParamSetIdentifier", 11, 0, {}, OCASTATUS_NOT_IMPLEMENTED, {}},
        BlockMethodCase{"ApplyParamSet", 12, 1, {0, 0, 0, 1, 0, 0, 0, 2}, OCASTATUS_NOT_IMPLEMENTED, {}},
        BlockMethodCase{"ApplyParamSetShort", 12, 1, {0, 0, 0, 1}, OCASTATUS_PARAMETER_ERROR, {}},
        BlockMethodCase{"ParamSetData", 13, 0, {}, OCASTATUS_NOT_IMPLEMENTED, {}},
        BlockMethodCase{"StoreParamSetData", 14, 3, {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 3},
                        OCASTATUS_NOT_IMPLEMENTED, {}},
        BlockMethodCase{"IndexZero", 0, 0, {}, OCASTATUS_BAD_METHOD, {}},
        BlockMethodCase{"IndexFifteen", 15, 0, {}, OCASTATUS_BAD_METHOD, {}}),
    named_cases::CaseName());

// Calls at levels 1 and 2 sent to a block must reach the methods it inherits and not be turned
// down for being below level 3.
TEST_F(BlockTest, BlockAnswersWorkerAndRootLevels)
{
    EXPECT_EQ(OCASTATUS_OK, Call(Root(), 7, 1, 1));
    EXPECT_EQ((Bytes{0x01, 0x00, 0x03, 0x00, 0x01, 0x00, 0x01, 0x00, 0x03, 0x00, 0x01}), Results());
    EXPECT_EQ(OCASTATUS_OK, Call(Root(), 7, 1, 5));
    // The text is preceded by its length, 9 for the nine letters, so both must change together if
    // the root block's role is renamed.
    EXPECT_EQ((Bytes{0x01, 0x00, 0x09, 'R', 'o', 'o', 't', 'B', 'l', 'o', 'c', 'k'}), Results());
    EXPECT_EQ(OCASTATUS_OK, Call(Root(), 7, 2, 2, 1, {0x00}));
    EXPECT_EQ(OCASTATUS_NOT_IMPLEMENTED, Call(Root(), 7, 2, 12, 1, {0x3F, 0x00, 0x00, 0x00}));
}

}  // namespace
