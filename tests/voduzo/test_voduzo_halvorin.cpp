// The Halvorin body head, the query form, float byte order and the PTP state
// texts.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "voduzo/halvorin_test_support.h"
#include "voduzo_halvorin.h"

namespace {

using halvorin_test::Bytes;
using halvorin_test::CaseName;
using halvorin_test::PrintTo;

// ---- state texts ----

struct StateTextCase {
    // Taking the lookup as a function pointer lets one test body serve the port, servo, clock and
    // source tables.
    const char* (*lookup)(uint16_t);
    // Used only to label the case in test output; the lookup never sees it.
    const char* table;
    uint16_t state;
    const char* text;
};

// GoogleTest finds this overload through the argument's namespace and prints a case as, say,
// "port/9". Without it the struct would be shown as raw bytes.
void PrintTo(const StateTextCase& c, std::ostream* os) { *os << c.table << "/" << c.state; }

class StateTexts : public testing::TestWithParam<StateTextCase> {};

// EXPECT_STREQ compares characters and case, so this checks the wording only. Whether the returned
// pointer is the table's own is left to StateTextTables below.
TEST_P(StateTexts, GiveTheTableTextOrUnknown)
{
    EXPECT_STREQ(GetParam().lookup(GetParam().state), GetParam().text);
}

// One row per state of a table, each its own test.
std::vector<StateTextCase> Rows(const char* (*lookup)(uint16_t), const char* table,
                                std::initializer_list<std::pair<uint16_t, const char*>> texts)
{
    std::vector<StateTextCase> rows;
    // Each row copies the pointers, not the characters. That is enough because the texts are
    // string literals, which outlive the initializer list and the test registration.
    for (const auto& [state, text] : texts)
        rows.push_back(StateTextCase{lookup, table, state, text});
    return rows;
}

// State 10 is the first past the table and 0xFFFF the largest a uint16_t can hold, so both ends of
// the out-of-range span are tried.
INSTANTIATE_TEST_SUITE_P(PortStates, StateTexts,
                         testing::ValuesIn(Rows(voduzo_halvorin_port_state_string, "port",
                                                {{0, "STARTUP"},
                                                 {1, "INITIALIZING"},
                                                 {2, "FAULTY"},
                                                 {3, "DISABLED"},
                                                 {4, "LISTENING"},
                                                 {5, "PRE_MASTER"},
                                                 {6, "MASTER"},
                                                 {7, "PASSIVE"},
                                                 {8, "UNCALIBRATED"},
                                                 {9, "SLAVE"},
                                                 {10, "unknown"},
                                                 {0xFFFF, "unknown"}})));

// State 4 is a real entry spelled "UNKNOWN", while state 6 gets the lower-case fallback. The
// case-sensitive comparison keeps the two apart.
INSTANTIATE_TEST_SUITE_P(ServoStates, StateTexts,
                         testing::ValuesIn(Rows(voduzo_halvorin_servo_state_string, "servo",
                                                {{0, "FAULTY"},
                                                 {1, "RESET"},
                                                 {2, "SYNCING"},
                                                 {3, "SYNC"},
                                                 {4, "UNKNOWN"},
                                                 {5, "DELAY RESET"},
                                                 {6, "unknown"}})));

INSTANTIATE_TEST_SUITE_P(ClockStates, StateTexts,
                         testing::ValuesIn(Rows(voduzo_halvorin_clock_state_string, "clock",
                                                {{0, "NONE"}, {1, "PASSIVE"}, {2, "UNDISCIPLINED"}, {3, "DISCIPLINED"},
                                                 {4, "unknown"}})));

INSTANTIATE_TEST_SUITE_P(ClockSources, StateTexts,
                         testing::ValuesIn(Rows(voduzo_halvorin_clock_source_string, "source",
                                                {{0, "INTERNAL"}, {1, "BNC"}, {2, "AES"}, {3, "unknown"}})));

// The lookups answer from the public tables, and every state a table does not
// hold with the one shared text, so that a caller may compare pointers.
TEST(StateTextTables, LookupsAnswerFromThePublicTablesAndShareTheUnknownText)
{
    // Each row ties a lookup to the public array and count it must agree with, so a new table
    // needs only one more row here.
    const struct {
        const char* name;
        const char* (*lookup)(uint16_t);
        const char* const* table;
        uint16_t count;
    } tables[] = {
        {"port", voduzo_halvorin_port_state_string, VODUZO_HALVORIN_PORT_STATE_STRINGS,
         VODUZO_HALVORIN_PORT_STATE_COUNT},
        {"servo", voduzo_halvorin_servo_state_string, VODUZO_HALVORIN_SERVO_STATE_STRINGS,
         VODUZO_HALVORIN_SERVO_STATE_COUNT},
        {"clock", voduzo_halvorin_clock_state_string, VODUZO_HALVORIN_CLOCK_STATE_STRINGS,
         VODUZO_HALVORIN_CLOCK_STATE_COUNT},
        {"source", voduzo_halvorin_clock_source_string, VODUZO_HALVORIN_CLOCK_SOURCE_STRINGS,
         VODUZO_HALVORIN_CLOCK_SOURCE_COUNT},
    };
    for (const auto& t : tables) {
        SCOPED_TRACE(t.name);
        // EXPECT_EQ on two const char* values compares addresses, so an equal text stored
        // elsewhere would fail. The state is streamed in to show which index differed.
        for (uint16_t state = 0; state < t.count; ++state)
            EXPECT_EQ(t.lookup(state), t.table[state]) << state;
        // The count is itself the first index outside the table, so an off-by-one bound in a
        // lookup would read past the array here.
        EXPECT_EQ(t.lookup(t.count), UNKNOWN);
        EXPECT_EQ(t.lookup(0xFFFF), UNKNOWN);
    }
}

// ---- head and query ----

TEST(HalvorinHead, InitialiseWritesVersionTypeAndDelayBigEndian)
{
    // Two bytes more than the head, all preset to 0xEE: the untouched tail proves that the writer
    // stops after eight bytes.
    Bytes body(10, 0xEE);
    // Type 0x0112 and delay 0x01020304 have differing bytes, so a swapped or misplaced byte shows.
    // The leading 0x06, 0x04 is the version, which the caller does not pass.
    ASSERT_EQ(voduzo_halvorin_message_head_initialise(body.data(), 0x0112, 0x01020304), HAL_ERROR_SUCCESS);
    EXPECT_EQ(body, (Bytes{0x06, 0x04, 0x01, 0x12, 0x01, 0x02, 0x03, 0x04, 0xEE, 0xEE}));
    EXPECT_EQ(voduzo_halvorin_message_head_initialise(nullptr, 1, 0), HAL_ERROR_INVALIDPARAMETER);
}

TEST(HalvorinHead, QueryIsTheBareHead)
{
    Bytes body(8, 0);
    ASSERT_EQ(voduzo_halvorin_init_query_message(body.data(), 0x0061, 1000000), HAL_ERROR_SUCCESS);
    // 1000000 = 0x000F4240
    EXPECT_EQ(body, (Bytes{0x06, 0x04, 0x00, 0x61, 0x00, 0x0F, 0x42, 0x40}));
    // Two bytes of version, two of type and four of delay make 8.
    EXPECT_EQ(voduzo_halvorin_query_message_get_size(), 8u);
}

// A received body with the values the three head readers must return for it; a field that does not
// fit whole is expected as 0.
struct HeadReadCase {
    const char* name;
    Bytes body;
    uint16_t version;
    uint16_t type;
    uint32_t delay;
};

class HalvorinHeadRead : public testing::TestWithParam<HeadReadCase> {};

TEST_P(HalvorinHeadRead, ReadsOnlyFieldsInsideTheBody)
{
    const HeadReadCase& c = GetParam();
    // Exactly the body's bytes on the heap, so a read beyond them is caught.
    Bytes body = c.body;
    // An empty vector's data() may or may not be null, so null is passed explicitly. The Empty
    // case thereby also covers a null body of length 0.
    const uint8_t* data = body.empty() ? nullptr : body.data();
    EXPECT_EQ(voduzo_halvorin_message_get_version(data, body.size()), c.version);
    EXPECT_EQ(voduzo_halvorin_message_get_type(data, body.size()), c.type);
    EXPECT_EQ(voduzo_halvorin_message_get_congestion_delay(data, body.size()), c.delay);
}

// The lengths sit around the field ends. Seven bytes are one short of the delay, which reads as 0
// and not as a partial number; three bytes hold the version but only half the type, so the type is
// 0. In the whole body the delay 0x00000100 is 256.
INSTANTIATE_TEST_SUITE_P(
    Bodies, HalvorinHeadRead,
    testing::Values(HeadReadCase{"Whole", {0x06, 0x03, 0x00, 0x24, 0x00, 0x00, 0x01, 0x00}, 0x0603, 0x0024, 256},
                    HeadReadCase{"NoDelay", {0x06, 0x03, 0x00, 0x24, 0x00, 0x00, 0x01}, 0x0603, 0x0024, 0},
                    HeadReadCase{"VersionOnly", {0x02, 0x00, 0x00}, 0x0200, 0, 0},
                    HeadReadCase{"Empty", {}, 0, 0, 0}),
    CaseName());

// ---- floats ----

TEST(HalvorinFloat, HtonfGivesTheBigEndianBitPattern)
{
    // The result is a float only as a container for four bytes. On a little-endian host its
    // numeric value is no longer 1.0, so it must not be used in arithmetic.
    const float swapped = htonf(1.0f);  // 0x3F800000
    uint8_t bytes[4];
    // Copying the bytes out shows them in memory order, the order in which they would be sent,
    // without an aliasing cast.
    memcpy(bytes, &swapped, sizeof(bytes));
    EXPECT_EQ(bytes[0], 0x3F);
    EXPECT_EQ(bytes[1], 0x80);
    EXPECT_EQ(bytes[2], 0x00);
    EXPECT_EQ(bytes[3], 0x00);
}

}  // namespace
