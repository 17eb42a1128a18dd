/*
 * Exercises the zerva helpers for id text, device names, state and status texts, and select()
 * socket sets, judging each by its return value and by what it leaves in the caller's memory.
 * Several tests fill the output with a marker such as '#' or -1 first, so that untouched memory
 * can be told from written memory. Name and receive-status checks are driven by tables of cases.
 * The listing tests share a fixture that builds a fresh socket set before each test, so a test may
 * damage its set freely.
 */
#include <cstring>
#include <ostream>
#include <string>
#include <sys/select.h>

#include <gtest/gtest.h>

#include "zerva.h"

namespace {

TEST(ZervaIdText, DeviceIdIsSixteenLowerCaseDigitsInByteOrder)
{
    const zerva_device_id id = {{0x02, 0x11, 0x22, 0x33, 0xAB, 0xCD, 0xEF, 0x00}};
    char buffer[ZERVA_DEVICE_ID_STRING_SIZE];
    // With every byte set to '#', a missing terminator would show up as extra characters in the
    // string comparison below.
    memset(buffer, '#', sizeof buffer);
    // Compares addresses, not text: the function must hand back the caller's own buffer so that
    // the call can be used inside an expression.
    EXPECT_EQ(zerva_device_id_to_string(&id, buffer), buffer);
    EXPECT_STREQ(buffer, "02112233abcdef00");
}

TEST(ZervaIdText, InstanceIdIsDeviceDigitsColonAndDecimalProcessId)
{
    const zerva_instance_id id = {{{0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}}, 8600};
    char buffer[ZERVA_INSTANCE_ID_STRING_SIZE];
    EXPECT_EQ(zerva_instance_id_to_string(&id, buffer), buffer);
    EXPECT_STREQ(buffer, "0211223344556677:8600");
}

TEST(ZervaIdText, LargestInstanceIdFillsTheBufferExactly)
{
    const zerva_instance_id id = {{{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}}, 65535};
    // One byte more than the promised size serves as a guard. The longest text is 16 digits, a
    // colon and 5 digits, which is 22 characters, and the terminator makes 23.
    char buffer[ZERVA_INSTANCE_ID_STRING_SIZE + 1];
    buffer[ZERVA_INSTANCE_ID_STRING_SIZE] = '#';
    zerva_instance_id_to_string(&id, buffer);
    EXPECT_STREQ(buffer, "ffffffffffffffff:65535");
    EXPECT_EQ(strlen(buffer) + 1, ZERVA_INSTANCE_ID_STRING_SIZE);
    EXPECT_EQ(buffer[ZERVA_INSTANCE_ID_STRING_SIZE], '#');
}

TEST(ZervaIdText, NullIdGivesEmptyText)
{
    // Starting with "x" proves that a null id actively writes an empty string instead of leaving
    // the old text in place.
    char buffer[ZERVA_INSTANCE_ID_STRING_SIZE] = "x";
    EXPECT_STREQ(zerva_instance_id_to_string(nullptr, buffer), "");
    EXPECT_STREQ(zerva_device_id_to_string(nullptr, buffer), "");
    EXPECT_EQ(zerva_device_id_to_string(nullptr, nullptr), nullptr);
}

TEST(ZervaInstanceId, FromEui48InsertsFffeInTheMiddle)
{
    const uint8_t mac[6] = {0x00, 0x1d, 0xc1, 0x12, 0x34, 0x56};
    zerva_instance_id id;
    // An ASSERT, because the checks below read id and would mean nothing if it had not been filled
    // in. The six address bytes are split 3 and 3 around ff fe: 00 1d c1, ff fe, 12 34 56.
    ASSERT_EQ(zerva_instance_id_init_from_eui48(&id, mac, 0), HAL_ERROR_SUCCESS);
    const uint8_t expected[8] = {0x00, 0x1d, 0xc1, 0xff, 0xfe, 0x12, 0x34, 0x56};
    EXPECT_EQ(memcmp(id.device_id.data, expected, 8), 0);
    EXPECT_EQ(id.process_id, 0);
    EXPECT_EQ(zerva_instance_id_init_from_eui48(nullptr, mac, 0), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zerva_instance_id_init_from_eui48(&id, nullptr, 0), HAL_ERROR_INVALIDPARAMETER);
}

// One name and its outcome. The expected text is what the destination must hold afterwards,
// including when the copy fails.
struct NameCase {
    const char* label;
    const char* name;
    hal_error result;
    const char* expected;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// NameCase. Failures then show the label instead of the raw bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class ZervaNameCopy : public testing::TestWithParam<NameCase> {};

TEST_P(ZervaNameCopy, ChecksAndBoundsTheName)
{
    const NameCase& c = GetParam();
    // The four extra bytes are guards that must still be '#' after the copy.
    char destination[ZERVA_DEVICE_NAME_SIZE + 4];
    memset(destination, '#', sizeof destination);
    EXPECT_EQ(zerva_name_copy(destination, c.name), c.result);
    EXPECT_STREQ(destination, c.expected);
    // The destination's promised size is never exceeded.
    for (size_t i = ZERVA_DEVICE_NAME_SIZE; i < sizeof destination; ++i) {
        EXPECT_EQ(destination[i], '#') << i;
    }
}

// Up to 32 characters fit. The 33-character name loses its final '6' and reports truncation, yet
// still leaves usable text. A '.', '=' or '@' gives an empty destination instead, and this
// outranks truncation. A null name counts as an empty one. The labels become test names, so they
// must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZervaNameCopy,
    testing::Values(NameCase{"plain", "stage-left", HAL_ERROR_SUCCESS, "stage-left"},
                    NameCase{"thirty_two", "abcdefghijklmnopqrstuvwxyz012345", HAL_ERROR_SUCCESS,
                             "abcdefghijklmnopqrstuvwxyz012345"},
                    NameCase{"thirty_three_cut", "abcdefghijklmnopqrstuvwxyz0123456", HAL_ERROR_TRUNCATED,
                             "abcdefghijklmnopqrstuvwxyz012345"},
                    NameCase{"full_stop", "a.b", HAL_ERROR_INVALIDDATA, ""},
                    NameCase{"equals", "a=b", HAL_ERROR_INVALIDDATA, ""},
                    NameCase{"at", "ch@dev", HAL_ERROR_INVALIDDATA, ""},
                    // A reserved character beyond the 32nd still makes the whole name invalid.
                    NameCase{"reserved_after_cut", "abcdefghijklmnopqrstuvwxyz0123456.x", HAL_ERROR_INVALIDDATA, ""},
                    NameCase{"empty", "", HAL_ERROR_SUCCESS, ""}, NameCase{"null", nullptr, HAL_ERROR_SUCCESS, ""}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

// The parameterised suite is registered as Cases/ZervaNameCopy, so this plain test can use the
// bare name without a clash.
TEST(ZervaNameCopy, NullDestinationIsRefused)
{
    EXPECT_EQ(zerva_name_copy(nullptr, "a"), HAL_ERROR_INVALIDPARAMETER);
}

TEST(ZervaTexts, ClientStates)
{
    const char* const expected[] = {"NONE",      "DISCONNECTED",  "RESOLVING", "CONNECTING",
                                    "CONNECTED", "DISCONNECTING", "ERROR"};
    // The state value doubles as the index into the table, so the order of the expected texts is
    // part of the check.
    for (zerva_client_state_t state = 0; state < 7; ++state) {
        EXPECT_STREQ(zerva_client_state_to_string(state), expected[state]) << state;
    }
    // 7 is the first value past the table and the other is the largest 32-bit one; both must give
    // "?" and not an out-of-range lookup.
    EXPECT_STREQ(zerva_client_state_to_string(7), "?");
    EXPECT_STREQ(zerva_client_state_to_string(0xFFFFFFFFu), "?");
}

struct RxStatusCase {
    uint32_t code;
    const char* text;
};

// The instantiation below has no name generator, so its tests are known only by index. This output
// is what ties a failure to a status code.
void PrintTo(const RxStatusCase& c, std::ostream* os) { *os << c.code; }

class ZervaRxStatus : public testing::TestWithParam<RxStatusCase> {};

TEST_P(ZervaRxStatus, HasItsText)
{
    EXPECT_STREQ(zerva_rxstatus_to_string(GetParam().code), GetParam().text);
}

// The codes are sparse, so a text cannot be found by plain position in a dense list. 256 also
// catches a code cut down to 8 bits, which would become 0 and give "NONE". Inserting a case in the
// middle renumbers the tests after it.
INSTANTIATE_TEST_SUITE_P(
    Table, ZervaRxStatus,
    testing::Values(RxStatusCase{0, "NONE"}, RxStatusCase{1, "UNRESOLVED"}, RxStatusCase{2, "RESOLVED"},
                    RxStatusCase{3, "RESOLVE_FAIL"}, RxStatusCase{4, "SUBSCRIBE_SELF"}, RxStatusCase{7, "IDLE"},
                    RxStatusCase{8, "IN_PROGRESS"}, RxStatusCase{9, "DYNAMIC"}, RxStatusCase{10, "STATIC"},
                    RxStatusCase{14, "MANUAL"}, RxStatusCase{15, "NO_CONNECTION"}, RxStatusCase{16, "CHANNEL_FORMAT"},
                    RxStatusCase{17, "BUNDLE_FORMAT"}, RxStatusCase{18, "NO_RX"}, RxStatusCase{19, "RX_FAIL"},
                    RxStatusCase{20, "NO_TX"}, RxStatusCase{21, "TX_FAIL"}, RxStatusCase{22, "QOS_FAIL_RX"},
                    RxStatusCase{23, "QOS_FAIL_TX"}, RxStatusCase{24, "TX_REJECTED_ADDR"},
                    RxStatusCase{25, "INVALID_MSG"}, RxStatusCase{26, "CHANNEL_LATENCY"},
                    RxStatusCase{27, "CLOCK_DOMAIN"}, RxStatusCase{28, "UNSUPPORTED"},
                    RxStatusCase{29, "RX_LINK_DOWN"}, RxStatusCase{30, "TX_LINK_DOWN"},
                    RxStatusCase{64, "TEMPLATE_MISMATCH_DEVICE"}, RxStatusCase{65, "TEMPLATE_MISMATCH_FORMAT"},
                    RxStatusCase{66, "TEMPLATE_MISSING_CHANNEL"}, RxStatusCase{67, "TEMPLATE_MISMATCH_CONFIG"},
                    RxStatusCase{68, "TEMPLATE_FULL"}, RxStatusCase{255, "SYSTEM_FAIL"},
                    // Gaps in the numbering and values beyond it.
                    RxStatusCase{5, "?"}, RxStatusCase{6, "?"}, RxStatusCase{11, "?"}, RxStatusCase{31, "?"},
                    RxStatusCase{63, "?"}, RxStatusCase{69, "?"}, RxStatusCase{256, "?"}));

TEST(ZervaSockets, ClearEmptiesBothSetsAndTheCount)
{
    zerva_sockets sockets;
    // Starts with every bit and the count set, so that anything the clear function leaves out is
    // seen.
    memset(&sockets, 0xFF, sizeof sockets);
    EXPECT_EQ(zerva_sockets_clear(&sockets), HAL_ERROR_SUCCESS);
    EXPECT_EQ(sockets.max_fd_plus_one, 0u);
    for (int fd = 0; fd < FD_SETSIZE; ++fd) {
        // ASSERT ends the test at the first stray bit; EXPECT could report one failure for every
        // descriptor.
        ASSERT_FALSE(FD_ISSET(fd, &sockets.read_fds)) << fd;
        ASSERT_FALSE(FD_ISSET(fd, &sockets.write_fds)) << fd;
    }
}

TEST(ZervaSockets, AddReadSetsTheBitAndOnlyRaisesTheCount)
{
    zerva_sockets sockets;
    zerva_sockets_clear(&sockets);
    EXPECT_EQ(zerva_sockets_add_read(&sockets, 7), HAL_ERROR_SUCCESS);
    // The count is the highest descriptor plus one, the form select() takes as its first argument.
    // Adding 7 gives 8; adding 3 later must not lower it to 4, or select() would no longer watch
    // 7.
    EXPECT_EQ(sockets.max_fd_plus_one, 8u);
    EXPECT_EQ(zerva_sockets_add_read(&sockets, 3), HAL_ERROR_SUCCESS);
    EXPECT_EQ(sockets.max_fd_plus_one, 8u);
    EXPECT_TRUE(FD_ISSET(7, &sockets.read_fds));
    EXPECT_TRUE(FD_ISSET(3, &sockets.read_fds));
    EXPECT_FALSE(FD_ISSET(3, &sockets.write_fds));
}

TEST(ZervaSockets, DescriptorsOutsideTheSetAreRefused)
{
    zerva_sockets sockets;
    zerva_sockets_clear(&sockets);
    // Valid descriptors run from 0 to FD_SETSIZE - 1, since FD_SET on anything else is undefined
    // behaviour. A refused call must also leave the count alone, hence the check for 0 before the
    // highest valid descriptor is added.
    EXPECT_EQ(zerva_sockets_add_read(&sockets, -1), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zerva_sockets_add_read(&sockets, FD_SETSIZE), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zerva_sockets_add_write(&sockets, FD_SETSIZE), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(sockets.max_fd_plus_one, 0u);
    EXPECT_EQ(zerva_sockets_add_read(&sockets, FD_SETSIZE - 1), HAL_ERROR_SUCCESS);
    EXPECT_EQ(sockets.max_fd_plus_one, static_cast<uint32_t>(FD_SETSIZE));
    EXPECT_EQ(zerva_sockets_add_read(nullptr, 3), HAL_ERROR_INVALIDPARAMETER);
}

// Holds 4, 9 and 12 for reading and 5 for writing. The read descriptors are added out of order, so
// an increasing list cannot come from insertion order, and the two sets share no descriptor, so
// mixing them up would show.
class ZervaSocketsList : public testing::Test {
protected:
    void SetUp() override
    {
        zerva_sockets_clear(&sockets_);
        for (int fd : {9, 4, 12}) {
            zerva_sockets_add_read(&sockets_, fd);
        }
        zerva_sockets_add_write(&sockets_, 5);
    }
    zerva_sockets sockets_;
};

TEST_F(ZervaSocketsList, ListsTheReadSetInIncreasingOrder)
{
    int descriptors[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    // The count works both ways: it goes in as the capacity of the array and comes back as the
    // number of descriptors in the set.
    uint32_t count = 8;
    EXPECT_EQ(zerva_sockets_list_sockets(&sockets_, ZERVA_SOCKETS_READ, &count, descriptors), HAL_ERROR_SUCCESS);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(descriptors[0], 4);
    EXPECT_EQ(descriptors[1], 9);
    EXPECT_EQ(descriptors[2], 12);
    // Slots past the last descriptor found are left as they were.
    EXPECT_EQ(descriptors[3], -1);
}

TEST_F(ZervaSocketsList, ListsTheWriteSet)
{
    int descriptors[4] = {-1, -1, -1, -1};
    uint32_t count = 4;
    EXPECT_EQ(zerva_sockets_list_sockets(&sockets_, ZERVA_SOCKETS_WRITE, &count, descriptors), HAL_ERROR_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(descriptors[0], 5);
}

TEST_F(ZervaSocketsList, SmallCapacityStoresTheFirstAndCountsAll)
{
    int descriptors[3] = {-1, -1, -1};
    // The array has three slots but claims two, so the last one is a guard. The returned 3 exceeds
    // the capacity, which tells the caller that the list is incomplete; a caller must not use it
    // as the number of slots filled.
    uint32_t count = 2;
    EXPECT_EQ(zerva_sockets_list_sockets(&sockets_, ZERVA_SOCKETS_READ, &count, descriptors), HAL_ERROR_SUCCESS);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(descriptors[0], 4);
    EXPECT_EQ(descriptors[1], 9);
    EXPECT_EQ(descriptors[2], -1);

    // Without an array the call only counts, and the incoming 5 has no effect on the result.
    count = 5;
    EXPECT_EQ(zerva_sockets_list_sockets(&sockets_, ZERVA_SOCKETS_READ, &count, nullptr), HAL_ERROR_SUCCESS);
    EXPECT_EQ(count, 3u);
}

TEST_F(ZervaSocketsList, UnknownKindGivesNoDescriptors)
{
    uint32_t count = 8;
    int descriptors[8];
    EXPECT_EQ(zerva_sockets_list_sockets(&sockets_, 2, &count, descriptors), HAL_ERROR_INVALIDPARAMETER);
    // The count is zeroed even on failure, so a caller that loops over it without checking the
    // result visits nothing.
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(zerva_sockets_list_sockets(&sockets_, ZERVA_SOCKETS_READ, nullptr, descriptors),
              HAL_ERROR_INVALIDPARAMETER);
}

TEST_F(ZervaSocketsList, OversizedStoredCountStaysInsideTheSet)
{
    // A stored count far beyond the set must not steer the scan, because FD_ISSET past FD_SETSIZE
    // would read outside the structure. The three real descriptors must still be found.
    sockets_.max_fd_plus_one = 0xFFFFFFFFu;
    uint32_t count = 0;
    EXPECT_EQ(zerva_sockets_list_sockets(&sockets_, ZERVA_SOCKETS_READ, &count, nullptr), HAL_ERROR_SUCCESS);
    EXPECT_EQ(count, 3u);
}

}  // namespace
