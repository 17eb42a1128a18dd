// The network agent base: its level-3 methods with golden results, the
// setter pattern of the advertised node ID and the system interfaces (no
// change, no hook call, no event), media ports, the parameter pool that
// Initialize builds, registration with the network manager, and the dummy
// codec of a transport that brings none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OcaNetwork.h"
#include "OcaNetworkManager.h"
#include "Ocp1NetworkAddress.h"
#include "oca_core_fixture.h"

namespace oca_network_test {

namespace {

using oca_core::Bytes;
using oca_core::CoreTest;
using oca_core::Encode;
using oca_core::RecordingDelegate;

// Appears in the expected log texts and in the manager's list of networks, and is also the default
// number that makes a second fake collide with the first.
constexpr uint32_t kNetworkNumber = 9000;
// Calls come from the first session; the second exists to hold the lock against it.
constexpr uint16_t kOwnSession = 2;
constexpr uint16_t kOtherSession = 3;

// A transport that keeps its values where the base does and counts the hook calls.
class FakeNetwork : public OcaNetwork
{
public:
    // The link type, node ID "dev" and protocols set here are the values the golden results of the
    // getters spell out.
    explicit FakeNetwork(uint32_t objectNumber = kNetworkNumber,
                         const SystemInterfaces& interfaces = SystemInterfaces())
        : OcaNetwork(objectNumber, true, OcaString("Net"), OCANETWORKLINKTYPE_ETHERNET_WIRED,
                     Ocp1NetworkNodeID(OcaString("dev")), OCANETWORKCONTROLPROTOCOL_OCP01, OCANETWORKMEDIAPROTOCOL_NONE,
                     interfaces)
    {
    }

    OcaStatus GetStatus(OcaNetworkStatus& status) const override
    {
        status = OCANETWORKSTATUS_READY;
        return OCASTATUS_OK;
    }
    OcaStatus GetStatistics(OcaNetworkStatistics& statistics) const override
    {
        // Two distinct numbers, so the encoded answer also shows which of the two comes first.
        statistics = OcaNetworkStatistics(3, 4);
        return OCASTATUS_OK;
    }
    OcaStatus ResetStatistics() override
    {
        ++resets;
        return OCASTATUS_OK;
    }
    // Configurable so that a test can make a network operation fail while its call is otherwise
    // valid.
    OcaStatus Startup() override { return startupStatus; }
    OcaStatus Shutdown() override { return OCASTATUS_OK; }
    void AddSelectables(OcfSelectableSet&, OcfSelectableSet&, OcfSelectableSet&) override {}
    void HandleSelectables(const OcfSelectableSet&, const OcfSelectableSet&, const OcfSelectableSet&) override {}
    OcaStatus SendOcaMessage(uint16_t, const OcaMessageGeneral&) override { return OCASTATUS_OK; }
    OcaStatus SendOcaMessages(uint16_t, OcaHeader::OcaMessageType, const std::vector<const OcaMessageGeneral*>&) override
    {
        return OCASTATUS_OK;
    }
    bool HasPendingMessage() const override { return false; }
    void GetFirstPendingMessage(OcaMessageSessionID& message, bool& more) override
    {
        message = OcaMessageSessionID();
        more = false;
    }
    void GetNewConnections(std::vector<uint16_t>&) override {}
    void GetConnectionsLost(std::vector<uint16_t>&) override {}
    void GetSessionsWithKeepAliveReceived(std::vector<uint16_t>&) override {}
    OcaStatus Connect(uint16_t, const OcaConnectParameters&, uint16_t&) override { return OCASTATUS_NOT_IMPLEMENTED; }
    bool Disconnect(uint16_t) override { return true; }
    uint16_t GetNumberOfPendingConnections() const override { return 0; }
    OcaStatus SendNotifications(OcaNotificationDeliveryMode, uint16_t, const OcaNetworkAddress&,
                                const std::vector<const OcaMessageNotification*>&) override
    {
        return OCASTATUS_OK;
    }
    OcaMessageGeneral* RetrieveMessage(OcaHeader::OcaMessageType) override { return nullptr; }
    void ReturnMessage(OcaMessageGeneral*) override {}
    bool EnableControlSecurity() override { return true; }
    bool DisableControlSecurity() override { return true; }
    OcaStatus GetIDAdvertisedValue(OcaNetworkNodeID& id) const override
    {
        // Fails only once a set has been attempted. The read that compares old and new ID
        // therefore works, and the read-back after the set is the one that breaks.
        if (failReadBack && setIDCalls > 0) {
            return OCASTATUS_DEVICE_ERROR;
        }
        return OcaNetwork::GetIDAdvertisedValue(id);
    }
    OcaStatus SetIDAdvertisedValue(const OcaNetworkNodeID&) override
    {
        // Counts requests, refused ones included, and does not store the ID. A test that finds a
        // new ID afterwards has thereby seen the base store it.
        ++setIDCalls;
        return setStatus;
    }
    OcaStatus SetSystemInterfacesValue(const SystemInterfaces&) override
    {
        // Follows the same pattern as the ID hook, so that zero means the base found no difference
        // and did not ask.
        ++setInterfacesCalls;
        return setStatus;
    }

    int resets = 0;
    int setIDCalls = 0;
    int setInterfacesCalls = 0;
    bool failReadBack = false;
    // Shared by both set hooks, so a refusal set here applies to the ID and the interfaces alike.
    OcaStatus setStatus = OCASTATUS_OK;
    OcaStatus startupStatus = OCASTATUS_OK;
};

const uint8_t kMac[6] = {1, 2, 3, 4, 5, 6};

// Interfaces built here differ in their index alone. Two with the same index are separate but
// equal objects, which is what the comparison test needs.
Ocp1NetworkSystemInterfaceID Interface(uint32_t index)
{
    return Ocp1NetworkSystemInterfaceID(index, OcaString("10.1.1.1"), 16, OcaString(""), OcaString(""), OcaString(""),
                                        true, 100, OCP1IPPARAMETERSTYPE_STATIC, OcaBlobFixedLen<6>(kMac));
}

// Puts the result count 1 in front of an encoded value, giving the form of a getter's complete
// answer.
Bytes One(const Bytes& value)
{
    Bytes bytes{0x01};
    bytes.insert(bytes.end(), value.begin(), value.end());
    return bytes;
}

// Holds the network under test and a recorder subscribed to it. Each test calls Make first,
// because the network does not exist before that.
class NetworkTest : public CoreTest
{
protected:
    // The network goes first, while the manager it may be registered with still exists. Then the
    // manager singleton is freed, so that no registration carries over into the next test, and the
    // base fixture cleans up last.
    void TearDown() override
    {
        m_network.reset();
        OcaNetworkManager::FreeInstance();
        CoreTest::TearDown();
    }

    // Subscribes right after construction, so the initial values raise no recorded event and the
    // tests can count from zero.
    void Make(const OcaNetwork::SystemInterfaces& interfaces = OcaNetwork::SystemInterfaces())
    {
        m_network = std::make_unique<FakeNetwork>(kNetworkNumber, interfaces);
        m_network->AddEventSubscription(OcaEventID(1, 1), m_events);
    }

    std::unique_ptr<FakeNetwork> m_network;
    RecordingDelegate m_events;
};

TEST_F(NetworkTest, GettersAnswerWithTheirValues)
{
    OcaNetwork::SystemInterfaces interfaces;
    interfaces.Add(Interface(2));
    Make(interfaces);
    // The expected bytes come from encoding an equal list separately, with the generic element
    // type in place of the concrete one.
    OcaList<OcaNetworkSystemInterfaceID> encodedList;
    encodedList.Add(Interface(2));
    struct Case
    {
        uint16_t index;
        Bytes results;
    };
    // The node ID row shows the nesting: a blob of length 5 holds a string length of 3 and the
    // three letters, 2 + 3 = 5. Method 11 gives one result that is a list of length zero.
    const Case cases[] = {
        {1, {0x01, 0x01}},                                          // link type: wired Ethernet
        {2, One({0x00, 0x05, 0x00, 0x03, 'd', 'e', 'v'})},           // node ID blob
        {4, {0x01, 0x01}},                                          // control protocol: OCP.1
        {5, {0x01, 0x00}},                                          // media protocol: none
        {6, {0x01, 0x01}},                                          // status: ready
        {7, {0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04}},  // statistics
        {9, One(Encode(encodedList))},                              // system interfaces
        {11, {0x01, 0x00, 0x00}},                                   // no media ports
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(OCASTATUS_OK, Call(*m_network, kOwnSession, 3, c.index));
        EXPECT_EQ(c.results, Results());
    }
    // Kept out of the table because it acts on the device and has no results: the count byte is
    // zero and the hook must have run once.
    EXPECT_EQ(OCASTATUS_OK, Call(*m_network, kOwnSession, 3, 8));
    EXPECT_EQ(Bytes{0x00}, Results());
    EXPECT_EQ(1, m_network->resets);
}

TEST_F(NetworkTest, MethodsTheClassLacksOrMayNotRun)
{
    Make();
    EXPECT_EQ(OCASTATUS_BAD_METHOD, Call(*m_network, kOwnSession, 3, 14));
    // Level 2 is the agent's: GetLabel.
    EXPECT_EQ(OCASTATUS_OK, Call(*m_network, kOwnSession, 2, 1));
    // One result, a string of length zero: the label has not been set.
    EXPECT_EQ((Bytes{0x01, 0x00, 0x00}), Results());
    // Parameters where none are taken, and two where one is.
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR, Call(*m_network, kOwnSession, 3, 1, 1, {0x00}));
    // Two well-formed blobs, each holding an empty string. The bytes could be decoded, so it is
    // the count of two that gets the call refused, and the hook is not reached.
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR,
              Call(*m_network, kOwnSession, 3, 3, 2, {0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00}));
    EXPECT_TRUE(Logged("Requested to read 1 parameters, but class holds 2 parameters"));
    EXPECT_EQ(0, m_network->setIDCalls);
    // A failing operation answers its status without results.
    m_network->startupStatus = OCASTATUS_PROCESSING_FAILED;
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, Call(*m_network, kOwnSession, 3, 12));
    EXPECT_EQ(Bytes{0x00}, Results());

    // Locked by another session: every method answers 3.
    EXPECT_EQ(OCASTATUS_OK, m_network->Lock(kOtherSession));
    // Runs up to 14, which is an unknown method when the object is unlocked. That it answers
    // locked here shows the lock being checked before the method index is looked up.
    for (uint16_t index = 1; index <= 14; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(OCASTATUS_LOCKED, Call(*m_network, kOwnSession, 3, index));
    }
    EXPECT_EQ(OCASTATUS_LOCKED, Call(*m_network, kOwnSession, 2, 1));
}

TEST_F(NetworkTest, SettingTheAdvertisedIDChangesAndAnnouncesOnlyARealDifference)
{
    Make();
    // The same ID: answered 0, the transport is not asked, no event.
    EXPECT_EQ(OCASTATUS_OK, Call(*m_network, kOwnSession, 3, 3, 1, {0x00, 0x05, 0x00, 0x03, 'd', 'e', 'v'}));
    EXPECT_EQ(0, m_network->setIDCalls);
    EXPECT_TRUE(m_events.events.empty());

    // The blob is 4 bytes long: a string length of 2 and the letters "nw". It differs from "dev",
    // so the hook is asked once and one event follows.
    EXPECT_EQ(OCASTATUS_OK, Call(*m_network, kOwnSession, 3, 3, 1, {0x00, 0x04, 0x00, 0x02, 'n', 'w'}));
    EXPECT_EQ(Bytes{0x00}, Results());
    EXPECT_EQ(1, m_network->setIDCalls);
    ASSERT_EQ(1u, m_events.events.size());
    const auto* event = m_events.As<OcaNetworkNodeID>(0);
    ASSERT_NE(nullptr, event);
    EXPECT_EQ(OcaPropertyID(3, 2), event->GetPropertyID());
    EXPECT_EQ(OCAPROPERTYCHANGETYPE_CURRENT_CHANGED, event->GetChangeType());
    EXPECT_TRUE(event->GetPropertyValue() == Ocp1NetworkNodeID(OcaString("nw")));
    // The fake's hook discards the ID, so finding "nw" here proves that the base stored it after
    // the transport agreed.
    OcaNetworkNodeID stored;
    m_network->GetIDAdvertised(stored);
    EXPECT_TRUE(stored == Ocp1NetworkNodeID(OcaString("nw")));
}

TEST_F(NetworkTest, AdvertisedIDRefusedOrNotReadBack)
{
    Make();
    m_network->setStatus = OCASTATUS_PROCESSING_FAILED;
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, m_network->SetIDAdvertised(Ocp1NetworkNodeID(OcaString("x"))));
    // After a refusal the old ID must still be in place and no event may have gone out.
    OcaNetworkNodeID stored;
    m_network->GetIDAdvertised(stored);
    EXPECT_TRUE(stored == Ocp1NetworkNodeID(OcaString("dev")));
    EXPECT_TRUE(m_events.events.empty());

    m_network->setStatus = OCASTATUS_OK;
    // The refused set above has already raised this count, and the fake fails its reads once the
    // count is above zero. Without the reset the comparison read would fail too, and the set would
    // never get as far as the read-back.
    m_network->setIDCalls = 0;
    m_network->failReadBack = true;
    // The set itself succeeded, so the caller is told OK; the failed read-back costs just the
    // event and leaves a log line.
    EXPECT_EQ(OCASTATUS_OK, m_network->SetIDAdvertised(Ocp1NetworkNodeID(OcaString("y"))));
    EXPECT_TRUE(Logged("Unable to retrieve new value after setting (rc = 2)"));
    EXPECT_TRUE(m_events.events.empty());
}

TEST_F(NetworkTest, SettingSystemInterfacesComparesElementWise)
{
    OcaNetwork::SystemInterfaces initial;
    initial.Add(Interface(1));
    Make(initial);
    // A second list with an equal element, so a comparison by identity would wrongly see a change.
    OcaNetwork::SystemInterfaces same;
    same.Add(Interface(1));
    EXPECT_EQ(OCASTATUS_OK, Call(*m_network, kOwnSession, 3, 10, 1, Encode(same)));
    EXPECT_EQ(0, m_network->setInterfacesCalls);
    EXPECT_TRUE(m_events.events.empty());

    // Starts with the same interface and adds one, so the lists differ in length while their
    // common part matches.
    OcaNetwork::SystemInterfaces longer = same;
    longer.Add(Interface(2));
    EXPECT_EQ(OCASTATUS_OK, Call(*m_network, kOwnSession, 3, 10, 1, Encode(longer)));
    EXPECT_EQ(1, m_network->setInterfacesCalls);
    ASSERT_EQ(1u, m_events.events.size());
    const auto* event = m_events.As<OcaNetwork::SystemInterfaces>(0);
    ASSERT_NE(nullptr, event);
    EXPECT_EQ(OcaPropertyID(3, 6), event->GetPropertyID());
    // The event carries the whole new list of two, not just the added interface.
    EXPECT_EQ(2u, event->GetPropertyValue().GetCount());
    EXPECT_EQ(OCASTATUS_OK, Call(*m_network, kOwnSession, 3, 9));
    EXPECT_EQ(One(Encode(longer)), Results());
}

TEST_F(NetworkTest, MediaPortsAreListedOnceEach)
{
    Make();
    EXPECT_EQ(OCASTATUS_OK, m_network->AddNetworkMediaPort(5000));
    EXPECT_EQ(OCASTATUS_OK, m_network->AddNetworkMediaPort(5001));
    // Adding a listed port or deleting an unlisted one is an invalid request: the list stays as it
    // is, a log line names port and network, and no event is raised.
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, m_network->AddNetworkMediaPort(5000));
    EXPECT_TRUE(Logged("Network media port 5000 already associated with network 9000"));
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, m_network->DeleteNetworkMediaPort(7));
    EXPECT_TRUE(Logged("Network media port 7 not associated with network 9000"));
    EXPECT_EQ(OCASTATUS_OK, m_network->DeleteNetworkMediaPort(5000));

    // Five requests were made, two of which were refused, so the two additions and the one
    // deletion account for the three events.
    ASSERT_EQ(3u, m_events.events.size());
    const OcaPropertyChangeType types[] = {OCAPROPERTYCHANGETYPE_ITEM_ADDED, OCAPROPERTYCHANGETYPE_ITEM_ADDED,
                                           OCAPROPERTYCHANGETYPE_ITEM_DELETED};
    // Each event shows the complete list after its change. The deletion event therefore holds the
    // remaining 5001, not the removed 5000.
    const OcaList<uint32_t> lists[] = {{5000}, {5000, 5001}, {5001}};
    for (size_t index = 0; index < 3; ++index) {
        const auto* event = m_events.As<OcaList<uint32_t>>(index);
        ASSERT_NE(nullptr, event);
        EXPECT_EQ(OcaPropertyID(3, 7), event->GetPropertyID());
        EXPECT_EQ(types[index], event->GetChangeType());
        EXPECT_TRUE(event->GetPropertyValue() == lists[index]);
    }
    EXPECT_EQ(OCASTATUS_OK, Call(*m_network, kOwnSession, 3, 11));
    // One result, a list length of one, then 5001 as a 32-bit value, 0x00001389.
    EXPECT_EQ((Bytes{0x01, 0x00, 0x01, 0x00, 0x00, 0x13, 0x89}), Results());
}

TEST_F(NetworkTest, ChangeAnnouncementsStoreNothing)
{
    Make();
    // These calls pass a value on to subscribers on behalf of a transport that keeps its own
    // state.
    m_network->StatisticsChanged(OcaNetworkStatistics(9, 8));
    m_network->SystemInterfaceIDsChanged(OcaNetwork::SystemInterfaces{Interface(5)});
    ASSERT_EQ(2u, m_events.events.size());
    EXPECT_EQ(OcaPropertyID(3, 8), m_events.As<OcaNetworkStatistics>(0)->GetPropertyID());
    EXPECT_EQ(OcaPropertyID(3, 6), m_events.As<OcaNetwork::SystemInterfaces>(1)->GetPropertyID());
    // The network was made without interfaces, and the announced interface 5 has not been added to
    // what the getter returns.
    OcaNetwork::SystemInterfaces stored;
    m_network->GetSystemInterfaces(stored);
    EXPECT_TRUE(stored.IsEmpty());
}

TEST_F(NetworkTest, InitializeSizesThePoolAndRegisters)
{
    Make();
    EXPECT_EQ(nullptr, m_network->InternalGetMessageParameterPool());
    // All counts may be zero: the network still gets a pool, with capacity 0 but with the
    // requested buffer size.
    ASSERT_TRUE(m_network->Initialize(0, 0, 0, 2048));
    OcaMessageParameters::Pool* pool = m_network->InternalGetMessageParameterPool();
    ASSERT_NE(nullptr, pool);
    EXPECT_EQ(0, pool->GetCapacity());
    EXPECT_EQ(2048u, pool->GetBufferSize());
    EXPECT_EQ(0, m_network->GetMessageBufferTotal());
    OcaList<uint32_t> networks;
    OcaNetworkManager::GetInstance()->GetNetworks(networks);
    EXPECT_TRUE(networks == OcaList<uint32_t>{kNetworkNumber});
    // Undoes both halves of Initialize: the pool is gone and the manager no longer lists the
    // network. The same object can then be initialised again, as happens next.
    m_network->Teardown();
    EXPECT_EQ(nullptr, m_network->InternalGetMessageParameterPool());
    OcaNetworkManager::GetInstance()->GetNetworks(networks);
    EXPECT_TRUE(networks.IsEmpty());

    // The expected figures fit counting the second number twice: 2 + 2*4 + 3 = 13 buffers in
    // total, of which the pool holds 2*4 + 3 = 11. The last argument is the buffer size.
    ASSERT_TRUE(m_network->Initialize(2, 4, 3, 512));
    pool = m_network->InternalGetMessageParameterPool();
    ASSERT_NE(nullptr, pool);
    EXPECT_EQ(13, m_network->GetMessageBufferTotal());
    EXPECT_EQ(11, pool->GetCapacity());
    // Nothing has been taken from the new pool, so all of its buffers are available.
    EXPECT_EQ(11, pool->GetAvailableCount());

    // A second network of the same number is refused by the manager but
    // still has its pool; the destructor frees a pool Teardown did not.
    FakeNetwork twin;
    // False does not mean that nothing was set up: the pool exists with capacity 2, twice the
    // second argument. A caller that sees the failure still has an object owning memory.
    EXPECT_FALSE(twin.Initialize(0, 1, 0, 64));
    ASSERT_NE(nullptr, twin.InternalGetMessageParameterPool());
    EXPECT_EQ(2, twin.InternalGetMessageParameterPool()->GetCapacity());
    m_network->Teardown();
}

TEST_F(NetworkTest, WithoutItsOwnCodecEveryReadFailsAndEverySizeIsZero)
{
    Make();
    const IOcaReader& reader = m_network->GetReader();
    const uint8_t bytes[] = {0x00, 0x01};
    const uint8_t* cursor = bytes;
    uint32_t left = sizeof bytes;
    // A preset value that the bytes 0x00 0x01 could not produce, so an unwanted write to the
    // output would be noticed.
    uint16_t value = 7;
    EXPECT_FALSE(reader.Read(left, &cursor, value));
    EXPECT_EQ(7, value);
    // A failed read consumes nothing: the remaining length is still two.
    EXPECT_EQ(2u, left);
    const IOcaWriter& writer = m_network->GetWriter();
    // Zero even for a text that is not empty and for a 64-bit number, so a size of zero from this
    // writer says nothing about the value.
    EXPECT_EQ(0u, OcaString("text").GetSize(writer));
    EXPECT_EQ(0u, writer.GetSize(uint64_t{1}));
}

}  // namespace

}  // namespace oca_network_test
