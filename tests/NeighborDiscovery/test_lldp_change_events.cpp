// How lldpd's changes become platform events 9 to 11, without a daemon.
#include <gtest/gtest.h>

#include "NeighborDiscoveryEvents.h"
#include "neighbor_discovery_support.h"

namespace {

using nd_test::Bytes;

// Checks the two steps from an lldpd notification to a platform event: a raw notification type is
// turned into a change, and a change is posted as event 9, 10 or 11 with a byte payload.
// Table-driven tests run one row at a time, drain the event queue after each post and compare the
// id and the leading payload bytes. Rows hold a change in one test and a raw notification type in
// another, so the same number can mean different things.
struct ChangeCase
{
    const char* name;
    int32_t change;
    int32_t eventId;
    std::vector<uint8_t> payload;
};

class LldpChangeEventsTest : public ::testing::Test
{
protected:
    // googletest builds a new fixture for each test, so the log counts below expect exactly one
    // match per message.
    nd_test::OcfHostScope host;
};

TEST_F(LldpChangeEventsTest, EachChangePostsItsEventWithThePortOfTheInterface)
{
    // In event 10 the first byte tells the kind (1 added, 2 updated, 3 deleted); in event 9 the
    // second byte is 1 for added and 0 for removed.
    const std::vector<ChangeCase> cases = {
        {"neighbour deleted", kLldpNeighborDeleted, 10, Bytes({3, 5, 0}, "eth0")},
        {"neighbour updated", kLldpNeighborUpdated, 10, Bytes({2, 5, 0}, "eth0")},
        {"neighbour added", kLldpNeighborAdded, 10, Bytes({1, 5, 0}, "eth0")},
        {"local port added", kLldpLocalPortAdded, 9, Bytes({5, 1}, "eth0")},
        {"local port removed", kLldpLocalPortRemoved, 9, Bytes({5, 0}, "eth0")},
        {"overflow", kLldpNeighborOverflow, 11, {1}},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        PostLldpChange(c.change, "eth0");
        const auto events = nd_test::DrainEvents();
        // Stops the test before events[0] is read from an empty list.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].id, c.eventId);
        EXPECT_TRUE(nd_test::StartsWith(events[0].payload, c.payload));
        // Nothing beyond what was written.
        EXPECT_EQ(events[0].payload[c.payload.size()], 0);
    }
}

TEST_F(LldpChangeEventsTest, AnInterfaceWithoutNameGivesAnEmptyPortId)
{
    PostLldpChange(kLldpNeighborAdded, "");
    const auto events = nd_test::DrainEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(nd_test::StartsWith(events[0].payload, {1, 5, 0, 0, 0}));
}

TEST_F(LldpChangeEventsTest, AnUnknownChangePostsNothingAndIsLogged)
{
    // As a change -1 is unknown, although as a notification type it means a deleted neighbour.
    PostLldpChange(6, "eth0");
    PostLldpChange(-1, "eth0");
    EXPECT_TRUE(nd_test::DrainEvents().empty());
    EXPECT_EQ(host.Count("Unhandled LLDP change type 6"), 1u);
    EXPECT_EQ(host.Count("Unhandled LLDP change type -1"), 1u);
}

TEST_F(LldpChangeEventsTest, APortIdThatDoesNotFitThePayloadPostsNothing)
{
    // The name alone is as long as the payload, so the bytes that precede it leave too little
    // room.
    PostLldpChange(kLldpNeighborAdded, std::string(kNeighborDiscoveryPayloadSize, 'x'));
    EXPECT_TRUE(nd_test::DrainEvents().empty());
}

TEST_F(LldpChangeEventsTest, NotificationTypesMapToChangesAndUnknownOnesAreDropped)
{
    const std::vector<std::pair<int32_t, int32_t>> known = {
        {-1, kLldpNeighborDeleted}, {0, kLldpNeighborUpdated},    {1, kLldpNeighborAdded},
        {2, kLldpLocalPortAdded},   {-2, kLldpLocalPortRemoved}, {3, kLldpNeighborOverflow},
    };
    for (const auto& [type, expected] : known) {
        // No row expects -100, so a call that returns true without setting the result is noticed.
        int32_t change = -100;
        EXPECT_TRUE(LldpChangeFromNotificationType(type, change)) << type;
        EXPECT_EQ(change, expected) << type;
    }
    int32_t change = -100;
    EXPECT_FALSE(LldpChangeFromNotificationType(7, change));
    // A dropped type leaves the caller's variable untouched.
    EXPECT_EQ(change, -100);
    EXPECT_EQ(host.Count("unknown notification type (7)"), 1u);
}

TEST_F(LldpChangeEventsTest, ANotificationIsDecodedBeforeItsEventIsPosted)
{
    const std::vector<ChangeCase> cases = {
        {"local port added", kLldpNotificationLocalPortAdded, 9, Bytes({5, 1}, "eth2")},
        {"local port removed", kLldpNotificationLocalPortRemoved, 9, Bytes({5, 0}, "eth2")},
        {"neighbour deleted", -1, 10, Bytes({3, 5, 0}, "eth2")},
        {"overflow", 3, 11, {1}},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Here c.change is the raw type: -1 must come out as event 10 beginning 3, 5, 0.
        PostLldpNotification(c.change, "eth2");
        const auto events = nd_test::DrainEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].id, c.eventId);
        EXPECT_TRUE(nd_test::StartsWith(events[0].payload, c.payload));
    }
    PostLldpNotification(7, "eth2");
    EXPECT_TRUE(nd_test::DrainEvents().empty());
    EXPECT_EQ(host.Count("unknown notification type (7)"), 1u);
}

TEST_F(LldpChangeEventsTest, OverflowNotificationPostsEventElevenWithTrue)
{
    int32_t change = 0;
    ASSERT_TRUE(LldpChangeFromNotificationType(3, change));
    PostLldpChange(change, "eth3");
    const auto events = nd_test::DrainEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, 11);
    EXPECT_EQ(events[0].payload[0], 1);
    EXPECT_EQ(events[0].payload[1], 0);
}

}  // namespace
