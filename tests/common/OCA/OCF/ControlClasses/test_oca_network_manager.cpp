// The network manager with fake networks in the root block: the registry and
// its events, look-up, and control security and the device-reset key switched
// across every network with roll-back when one refuses.
#include <string>
#include <vector>

#include "oca_manager_fixture.h"

namespace oca_network_manager_test {

namespace {

using namespace oca_managers;

// Class level of the manager's own methods and of its list property; index 1 returns the networks
// and index 2 the stream networks.
constexpr uint16_t kLevel = 3;

OcaBlobFixedLen<16> Key(uint8_t first)
{
    // Aggregate initialisation zeroes the other fifteen bytes, so two test keys differ in their
    // first byte only, which is also the number the journal shows: Key(7) is logged as key7.
    uint8_t bytes[16] = {first};
    return OcaBlobFixedLen<16>(bytes);
}

class NetworkManagerTest : public ManagerTest
{
protected:
    // Subscribes on each call and ignores the result, so a test may call it repeatedly. It has to
    // run before AddNetwork if the test wants to see the events for the added networks.
    OcaNetworkManager& Manager()
    {
        OcaNetworkManager& manager = *OcaNetworkManager::GetInstance();
        manager.AddEventSubscription(OcaEventID(1, 1), events);
        return manager;
    }
    // Networks held by the root block, registered unless told otherwise.
    FakeNetwork& AddNetwork(uint32_t objectNumber, bool registered = true)
    {
        // The vector owns each fake through a pointer, so the references handed out by earlier
        // calls stay valid when the vector grows.
        networks.push_back(std::make_unique<FakeNetwork>(objectNumber, journal));
        EXPECT_TRUE(OcaBlock::GetRootBlock()->AddObject(*networks.back()));
        if (registered) {
            EXPECT_TRUE(OcaNetworkManager::GetInstance()->AddNetwork(*networks.back()));
        }
        return *networks.back();
    }
    void TearDown() override
    {
        // The registry and the root block outlive the test and were handed objects this fixture
        // owns, so both must let go of each fake before clear() destroys it. Networks a test has
        // already removed, or never registered, pass through here without harm.
        for (auto& network : networks) {
            OcaNetworkManager::GetInstance()->RemoveNetwork(*network);
            OcaBlock::GetRootBlock()->RemoveObject(network->GetObjectNumber());
        }
        networks.clear();
        ManagerTest::TearDown();
    }

    RecordingDelegate events;
    std::vector<std::string> journal;
    std::vector<std::unique_ptr<FakeNetwork>> networks;
};

TEST_F(NetworkManagerTest, NetworksAreListedInRegistrationOrderWithTheirEvents)
{
    OcaNetworkManager& manager = Manager();
    FakeNetwork& later = AddNetwork(9002);
    FakeNetwork& earlier = AddNetwork(9001);
    ASSERT_EQ(OCASTATUS_OK, Call(manager, kController, kLevel, 1));
    // One result, then a 16-bit count of 2, then the numbers. 9002 comes first because it was
    // added first; the list is not sorted.
    EXPECT_EQ(Concat({{1}, U16(2), U32(9002), U32(9001)}), Results());
    ASSERT_EQ(2u, events.events.size());
    const auto* added = events.As<OcaList<uint32_t>>(1);
    ASSERT_NE(nullptr, added);
    EXPECT_EQ(OcaPropertyID(kLevel, 1), added->GetPropertyID());
    EXPECT_EQ(OCAPROPERTYCHANGETYPE_ITEM_ADDED, added->GetChangeType());
    // The event carries the whole list after the change, not just the network that was added.
    EXPECT_EQ(2u, added->GetPropertyValue().GetCount());

    // A second registration is refused and raises nothing.
    EXPECT_FALSE(manager.AddNetwork(later));
    EXPECT_EQ(2u, events.events.size());

    manager.RemoveNetwork(later);
    ASSERT_EQ(3u, events.events.size());
    EXPECT_EQ(OCAPROPERTYCHANGETYPE_ITEM_DELETED, events.As<OcaList<uint32_t>>(2)->GetChangeType());
    // Here too the event holds what remains: with 9002 gone, the first element is 9001.
    EXPECT_EQ(9001u, events.As<OcaList<uint32_t>>(2)->GetPropertyValue()[0]);
    // Removing a network that is no longer listed is a no-op and raises no further event, so the
    // count stays at 3.
    manager.RemoveNetwork(later);
    EXPECT_EQ(3u, events.events.size());
    EXPECT_EQ(&earlier, manager.GetNetwork(9001));
    EXPECT_EQ(nullptr, manager.GetNetwork(9002));
}

TEST_F(NetworkManagerTest, ANetworkRefusedForATakenNumberLeavesTheHolderRegisteredWhenTornDown)
{
    OcaNetworkManager& manager = Manager();
    FakeNetwork& holder = AddNetwork(9001);
    // Drops the event raised by adding the holder, so the checks below see only what the twin
    // causes.
    events.events.clear();
    {
        // Not in the root block: the look-up must keep finding the holder.
        FakeNetwork twin(9001, journal);
        // Number 9001 is taken, so this fails. The clean-up that follows must go by the object
        // itself; going by its number would throw out the holder.
        EXPECT_FALSE(twin.Initialize(0, 0, 0, 64));
        twin.Teardown();
        manager.RemoveNetwork(twin);
    }
    EXPECT_TRUE(events.events.empty());
    ASSERT_EQ(OCASTATUS_OK, Call(manager, kController, kLevel, 1));
    EXPECT_EQ(Concat({{1}, U16(1), U32(9001)}), Results());
    EXPECT_EQ(&holder, manager.GetNetwork(9001));

    // The holder itself still leaves, once.
    holder.Teardown();
    // Teardown takes the network out of the registry without a separate RemoveNetwork call.
    ASSERT_EQ(1u, events.events.size());
    EXPECT_EQ(OCAPROPERTYCHANGETYPE_ITEM_DELETED, events.As<OcaList<uint32_t>>(0)->GetChangeType());
    // When the last network leaves, the event is still raised, with an empty list as its value.
    EXPECT_TRUE(events.As<OcaList<uint32_t>>(0)->GetPropertyValue().IsEmpty());
    EXPECT_EQ(nullptr, manager.GetNetwork(9001));
    // Registered again under its number after it left.
    EXPECT_TRUE(manager.AddNetwork(holder));
    EXPECT_EQ(&holder, manager.GetNetwork(9001));
}

TEST_F(NetworkManagerTest, StreamNetworksAreAnEmptyList)
{
    ASSERT_EQ(OCASTATUS_OK, Call(Manager(), kController, kLevel, 2));
    // An empty list still counts as one result, unlike a method without results, which answers
    // with a zero count byte alone.
    EXPECT_EQ(Concat({{1}, U16(0)}), Results());
    EXPECT_EQ(OCASTATUS_BAD_METHOD, Call(Manager(), kController, kLevel, 3));
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR, Call(Manager(), kController, kLevel, 1, 1, {0}));
    // Level 2 is the manager base's, which has no methods: the root answers.
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, Call(Manager(), kController, 2, 1));
    ASSERT_EQ(OCASTATUS_OK, Call(Manager(), kController, 1, 5));
    EXPECT_EQ(Concat({{1}, Text("NetworkManager")}), Results());
}

// A look-up needs both conditions: 9001 meets them, 9005 is only in the block and 9009 is only in
// the registry.
TEST_F(NetworkManagerTest, OnlyListedNetworksTheRootBlockHoldsAreFoundAndCalled)
{
    OcaNetworkManager& manager = Manager();
    AddNetwork(9001);
    AddNetwork(9005, false);
    // Listed, but no longer in the block.
    FakeNetwork gone(9009, journal);
    ASSERT_TRUE(manager.AddNetwork(gone));
    EXPECT_NE(nullptr, manager.GetNetwork(9001));
    EXPECT_EQ(nullptr, manager.GetNetwork(9005));
    EXPECT_EQ(nullptr, manager.GetNetwork(9009));
    // A listed network that cannot be found is skipped and does not count as a refusal, so the
    // call succeeds and the journal names 9001 alone.
    EXPECT_TRUE(manager.EnableControlSecurity());
    EXPECT_EQ(OCASTATUS_OK, manager.SetResetKey(Key(7), OcaNetworkAddress()));
    EXPECT_EQ((std::vector<std::string>{"9001:enable", "9001:key7"}), journal);
    // This fake is a local that TearDown does not know, so it must be unregistered before it goes
    // out of scope.
    manager.RemoveNetwork(gone);
}

TEST_F(NetworkManagerTest, ARefusedSwitchUndoesTheNetworksBeforeAndLeavesTheRestAlone)
{
    OcaNetworkManager& manager = Manager();
    FakeNetwork& first = AddNetwork(9001);
    FakeNetwork& second = AddNetwork(9002);
    FakeNetwork& third = AddNetwork(9003);
    second.acceptSwitch = false;
    EXPECT_FALSE(manager.EnableControlSecurity());
    // The refusing network is asked but not switched back, and 9003 is never reached.
    EXPECT_EQ((std::vector<std::string>{"9001:enable", "9002:enable", "9001:disable"}), journal);
    EXPECT_FALSE(first.secure);
    EXPECT_FALSE(third.secure);

    second.acceptSwitch = true;
    ASSERT_TRUE(manager.EnableControlSecurity());
    journal.clear();
    third.acceptSwitch = false;
    EXPECT_FALSE(manager.DisableControlSecurity());
    // Roll-back runs in registration order, 9001 then 9002, not in reverse.
    EXPECT_EQ((std::vector<std::string>{"9001:disable", "9002:disable", "9003:disable", "9001:enable",
                                        "9002:enable"}),
              journal);
    EXPECT_TRUE(first.secure && second.secure && third.secure);
    // No networks: nothing to refuse.
    manager.RemoveNetwork(first);
    manager.RemoveNetwork(second);
    manager.RemoveNetwork(third);
    // The third fake still has acceptSwitch off, so success here also shows that removed networks
    // are no longer asked.
    EXPECT_TRUE(manager.DisableControlSecurity());
}

TEST_F(NetworkManagerTest, ARefusedResetKeyPutsTheEarlierNetworksBackOnTheKeyTheyHad)
{
    OcaNetworkManager& manager = Manager();
    FakeNetwork& first = AddNetwork(9001);
    FakeNetwork& second = AddNetwork(9002);
    FakeNetwork& third = AddNetwork(9003);
    // Gives the manager an accepted key, which becomes the one a later failure falls back to.
    ASSERT_EQ(OCASTATUS_OK, manager.SetResetKey(Key(1), OcaNetworkAddress()));
    journal.clear();
    second.resetKeyStatus = OCASTATUS_PROCESSING_FAILED;
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, manager.SetResetKey(Key(2), OcaNetworkAddress()));
    EXPECT_EQ(1u, CountLogged("Unable to set reset key on network 9002 (rc = 10)"));
    // 9001 takes key 2, 9002 refuses it, and 9001 is given key 1 again; 9003 sees neither.
    EXPECT_EQ((std::vector<std::string>{"9001:key2", "9002:key2", "9001:key1"}), journal);
    EXPECT_EQ(Key(1), first.resetKey);
    EXPECT_EQ(Key(1), second.resetKey);
    EXPECT_EQ(Key(1), third.resetKey);

    // After a success the new key is the one to go back to.
    second.resetKeyStatus = OCASTATUS_OK;
    ASSERT_EQ(OCASTATUS_OK, manager.SetResetKey(Key(3), OcaNetworkAddress()));
    third.resetKeyStatus = OCASTATUS_DEVICE_ERROR;
    journal.clear();
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, manager.SetResetKey(Key(4), OcaNetworkAddress()));
    // The fallback is key 3, the last key every network accepted. The refused key 2 was never
    // remembered.
    EXPECT_EQ((std::vector<std::string>{"9001:key4", "9002:key4", "9003:key4", "9001:key3", "9002:key3"}), journal);
    EXPECT_EQ(Key(3), first.resetKey);
}

TEST_F(NetworkManagerTest, AFirstResetKeyThatIsRefusedHasNothingToGoBackTo)
{
    OcaNetworkManager& manager = Manager();
    FakeNetwork& first = AddNetwork(9001);
    FakeNetwork& second = AddNetwork(9002);
    second.resetKeyStatus = OCASTATUS_PROCESSING_FAILED;
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, manager.SetResetKey(Key(9), OcaNetworkAddress()));
    EXPECT_EQ((std::vector<std::string>{"9001:key9", "9002:key9"}), journal);
    // With no earlier accepted key there is no roll-back call, so the first network keeps key 9
    // although the whole call reports failure.
    EXPECT_EQ(Key(9), first.resetKey);
}

}  // namespace

}  // namespace oca_network_manager_test
