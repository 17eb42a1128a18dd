// The duplicate filter: a message seen on both audio networks is passed on
// once; entries are reused round-robin.
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hal_sockaddr.h"
#include "voduzo_message_window.h"

namespace {

// The two sources share the device id and differ only in the process id, 100 and 101. A filter
// that compared devices alone would take a message from B for a repeat of one from A.
const zerva_instance_id kSourceA = {{{1, 2, 3, 4, 5, 6, 7, 8}}, 100};
const zerva_instance_id kSourceB = {{{1, 2, 3, 4, 5, 6, 7, 8}}, 101};

// Builds an IPv4 address from a zeroed struct. inet_addr already returns network byte order, while
// the port is given in host order and needs htons.
hal_sockaddr address(const char* dotted, uint16_t port)
{
    hal_sockaddr a = {};
    a.length = sizeof(sockaddr_in);
    a.addr.in.sin_family = AF_INET;
    a.addr.in.sin_addr.s_addr = inet_addr(dotted);
    a.addr.in.sin_port = htons(port);
    return a;
}

class MessageWindow : public testing::Test {
protected:
    void SetUp() override
    {
        // 32 entries and a duration of 2 seconds; the expiry and overwrite tests below depend on
        // these two numbers. If the assertion fails, GoogleTest skips the test body but still
        // calls TearDown, which then deletes a null window.
        window = voduzo_message_window_new(32, 2);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override { voduzo_message_window_delete(window); }

    // Returns 1 for a message to pass on and 0 for a duplicate. The time is taken by value so that
    // tests can write it as {seconds, microseconds}, and its address is handed on.
    int add(const zerva_instance_id* source, uint16_t seqnum, uint16_t network, hal_utime now,
            const hal_sockaddr* from = nullptr)
    {
        return voduzo_message_window_add(window, source, seqnum, network, from, &now);
    }

    voduzo_message_window* window = nullptr;
};

// One message arriving a second time; the first receipt is at 1000.250000 on
// network 0 from source A.
struct RepeatCase {
    const char* name;
    const zerva_instance_id* source;
    uint16_t seqnum;
    uint16_t network;
    hal_utime now;
    // The return value expected from the second add.
    int is_new;
};

void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.name; }

// Takes the window from the MessageWindow fixture and adds only the parameter, so plain and
// parameterized tests share one setup.
class MessageWindowRepeat : public MessageWindow, public testing::WithParamInterface<RepeatCase> {};

TEST_P(MessageWindowRepeat, IsADuplicateOnlyForSameSourceAndSequenceWithinDuration)
{
    const RepeatCase& c = GetParam();
    ASSERT_EQ(add(&kSourceA, 7, 0, {1000, 250000}), 1);
    EXPECT_EQ(add(c.source, c.seqnum, c.network, c.now), c.is_new);
}

// The duration is exclusive and counted in microseconds: 1002.249999 - 1000.250000 = 1.999999 s is
// still a duplicate, exactly 2 s is a new message. The network plays no part in the match, so a
// repeat on the same network is dropped too. Without a source, the sequence number alone decides.
INSTANTIATE_TEST_SUITE_P(
    Arrivals, MessageWindowRepeat,
    testing::Values(RepeatCase{"OtherNetworkSoonAfter", &kSourceA, 7, 1, {1001, 0}, 0},
                    RepeatCase{"SameNetworkAgain", &kSourceA, 7, 0, {1000, 300000}, 0},
                    RepeatCase{"JustBeforeTwoSeconds", &kSourceA, 7, 1, {1002, 249999}, 0},
                    RepeatCase{"ExactlyTwoSecondsLater", &kSourceA, 7, 1, {1002, 250000}, 1},
                    RepeatCase{"MuchLater", &kSourceA, 7, 1, {1100, 0}, 1},
                    RepeatCase{"OtherProcessSameDevice", &kSourceB, 7, 1, {1001, 0}, 1},
                    RepeatCase{"OtherSequence", &kSourceA, 8, 1, {1001, 0}, 1},
                    RepeatCase{"NoSourceMatchesAny", nullptr, 7, 1, {1001, 0}, 0}),
    [](const testing::TestParamInfo<RepeatCase>& info) { return std::string(info.param.name); });

TEST_F(MessageWindow, DuplicateOnSecondNetworkSetsBothMaskBitsAndItsAddress)
{
    const hal_sockaddr from0 = address("192.168.1.5", 8702);
    const hal_sockaddr from1 = address("172.16.0.5", 8702);
    ASSERT_EQ(add(&kSourceA, 7, 0, {1000, 0}, &from0), 1);
    // A duplicate is not simply dropped: it adds its network bit and sender address to the entry
    // of the first receipt, so the mask goes from 0b01 to 0b11.
    ASSERT_EQ(add(&kSourceA, 7, 1, {1000, 500}, &from1), 0);
    const voduzo_message_window_entry* entry = voduzo_message_window_entry_at_index(window, 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->network_mask, 0b11);
    EXPECT_EQ(entry->seqnum, 7);
    EXPECT_TRUE(hal_sockaddr_equal(&entry->addresses[0], &from0));
    EXPECT_TRUE(hal_sockaddr_equal(&entry->addresses[1], &from1));
    // The entry keeps the time of the first receipt, 1000.000000, not 1000.000500. Repeats
    // therefore do not extend the duration.
    EXPECT_EQ(entry->time.seconds, 1000);
    EXPECT_EQ(entry->time.microseconds, 0);
    EXPECT_EQ(memcmp(&entry->source, &kSourceA, sizeof(kSourceA)), 0);
    EXPECT_EQ(voduzo_message_window_entry_at_index(window, 1)->network_mask, 0) << "no second entry taken";
}

// The second arrival is exactly 2 s later and so counts as new. It does not revive the expired
// entry 0 but takes entry 1, whose mask starts afresh with the bit of network 1 alone.
TEST_F(MessageWindow, ExpiredRepeatTakesTheNextEntry)
{
    ASSERT_EQ(add(&kSourceA, 7, 0, {1000, 0}), 1);
    ASSERT_EQ(add(&kSourceA, 7, 1, {1002, 0}), 1);
    EXPECT_EQ(voduzo_message_window_entry_at_index(window, 0)->network_mask, 0b01);
    EXPECT_EQ(voduzo_message_window_entry_at_index(window, 1)->network_mask, 0b10);
    EXPECT_EQ(voduzo_message_window_entry_at_index(window, 1)->time.seconds, 1002);
}

TEST_F(MessageWindow, MessageWithoutSourceIsStoredWithZeroSource)
{
    ASSERT_EQ(add(nullptr, 3, 0, {5, 0}), 1);
    const zerva_instance_id zero = {};
    EXPECT_EQ(memcmp(&voduzo_message_window_entry_at_index(window, 0)->source, &zero, sizeof(zero)), 0);
}

// Entry i holds sequence number i once all 32 are taken, and the next message goes back to entry
// 0. The times lie only microseconds apart, so expiry cannot be what makes an entry free.
TEST_F(MessageWindow, ThirtyThirdMessageOverwritesTheFirstEntry)
{
    for (uint16_t seqnum = 0; seqnum < 32; ++seqnum)
        ASSERT_EQ(add(&kSourceA, seqnum, 0, {1000, 0}), 1);
    ASSERT_EQ(add(&kSourceA, 500, 0, {1000, 1}), 1);
    EXPECT_EQ(voduzo_message_window_entry_at_index(window, 0)->seqnum, 500);
    EXPECT_EQ(voduzo_message_window_entry_at_index(window, 1)->seqnum, 1);
    // The first message is forgotten although it has not expired.
    EXPECT_EQ(add(&kSourceA, 0, 1, {1000, 2}), 1);
    // The forgotten message counts as new and takes the next entry in turn, pushing out sequence
    // number 1.
    EXPECT_EQ(voduzo_message_window_entry_at_index(window, 1)->seqnum, 0);
}

// An entry has address slots for networks 0 and 1 only. For a higher network the answer is 1 even
// though sequence number 7 is already stored, and neither mask nor entry changes. Repeats on such
// a network are thus not filtered.
TEST_F(MessageWindow, NetworkWithoutSlotPassesTheMessageAndLeavesTheWindowAlone)
{
    const hal_sockaddr from = address("10.0.0.1", 1);
    ASSERT_EQ(add(&kSourceA, 7, 0, {1000, 0}), 1);
    EXPECT_EQ(add(&kSourceA, 7, 2, {1000, 1}, &from), 1);
    EXPECT_EQ(add(&kSourceA, 7, 15, {1000, 1}, &from), 1);
    EXPECT_EQ(voduzo_message_window_entry_at_index(window, 0)->network_mask, 0b01);
    EXPECT_EQ(voduzo_message_window_entry_at_index(window, 1)->network_mask, 0);
}

TEST(MessageWindowLifecycle, SizeAndDurationAreKeptAndEntriesStartUnused)
{
    voduzo_message_window* window = voduzo_message_window_new(4, 3);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(voduzo_message_window_get_size(window), 4);
    EXPECT_EQ(voduzo_message_window_get_duration(window), 3);
    // A mask of 0 marks an unused entry, as each stored message sets at least the bit of its
    // network.
    for (uint16_t i = 0; i < 4; ++i)
        EXPECT_EQ(voduzo_message_window_entry_at_index(window, i)->network_mask, 0);
    // Valid indexes are 0..3; the first one past the end gives null rather than wrapping round to
    // entry 0.
    EXPECT_EQ(voduzo_message_window_entry_at_index(window, 4), nullptr);
    voduzo_message_window_delete(window);
    // Deleting null has to be harmless, because TearDown does so when no window could be made.
    voduzo_message_window_delete(nullptr);
}

TEST(MessageWindowLifecycle, EmptyWindowIsRefused)
{
    EXPECT_EQ(voduzo_message_window_new(0, 2), nullptr);
}

}  // namespace
