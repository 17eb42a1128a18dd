// The Halvorin body head, the query form, float byte order and the PTP state
// texts.
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "voduzo_halvorin.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- state texts ----

struct StateTextCase {
    const char* (*lookup)(uint16_t);
    const char* table;
    uint16_t state;
    const char* text;
};

void PrintTo(const StateTextCase& c, std::ostream* os) { *os << c.table << "/" << c.state; }

class StateTexts : public testing::TestWithParam<StateTextCase> {};

TEST_P(StateTexts, GiveTheTableTextOrUnknown)
{
    EXPECT_STREQ(GetParam().lookup(GetParam().state), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    PortStates, StateTexts,
    testing::Values(StateTextCase{voduzo_halvorin_port_state_string, "port", 0, "STARTUP"},
                    StateTextCase{voduzo_halvorin_port_state_string, "port", 1, "INITIALIZING"},
                    StateTextCase{voduzo_halvorin_port_state_string, "port", 2, "FAULTY"},
                    StateTextCase{voduzo_halvorin_port_state_string, "port", 3, "DISABLED"},
                    StateTextCase{voduzo_halvorin_port_state_string, "port", 4, "LISTENING"},
                    StateTextCase{voduzo_halvorin_port_state_string, "port", 5, "PRE_MASTER"},
                    StateTextCase{voduzo_halvorin_port_state_string, "port", 6, "MASTER"},
                    StateTextCase{voduzo_halvorin_port_state_string, "port", 7, "PASSIVE"},
                    StateTextCase{voduzo_halvorin_port_state_string, "port", 8, "UNCALIBRATED"},
                    StateTextCase{voduzo_halvorin_port_state_string, "port", 9, "SLAVE"},
                    StateTextCase{voduzo_halvorin_port_state_string, "port", 10, "unknown"},
                    StateTextCase{voduzo_halvorin_port_state_string, "port", 0xFFFF, "unknown"}));

INSTANTIATE_TEST_SUITE_P(
    ServoStates, StateTexts,
    testing::Values(StateTextCase{voduzo_halvorin_servo_state_string, "servo", 0, "FAULTY"},
                    StateTextCase{voduzo_halvorin_servo_state_string, "servo", 1, "RESET"},
                    StateTextCase{voduzo_halvorin_servo_state_string, "servo", 2, "SYNCING"},
                    StateTextCase{voduzo_halvorin_servo_state_string, "servo", 3, "SYNC"},
                    StateTextCase{voduzo_halvorin_servo_state_string, "servo", 4, "UNKNOWN"},
                    StateTextCase{voduzo_halvorin_servo_state_string, "servo", 5, "DELAY RESET"},
                    StateTextCase{voduzo_halvorin_servo_state_string, "servo", 6, "unknown"}));

INSTANTIATE_TEST_SUITE_P(
    ClockStates, StateTexts,
    testing::Values(StateTextCase{voduzo_halvorin_clock_state_string, "clock", 0, "NONE"},
                    StateTextCase{voduzo_halvorin_clock_state_string, "clock", 1, "PASSIVE"},
                    StateTextCase{voduzo_halvorin_clock_state_string, "clock", 2, "UNDISCIPLINED"},
                    StateTextCase{voduzo_halvorin_clock_state_string, "clock", 3, "DISCIPLINED"},
                    StateTextCase{voduzo_halvorin_clock_state_string, "clock", 4, "unknown"}));

INSTANTIATE_TEST_SUITE_P(
    ClockSources, StateTexts,
    testing::Values(StateTextCase{voduzo_halvorin_clock_source_string, "source", 0, "INTERNAL"},
                    StateTextCase{voduzo_halvorin_clock_source_string, "source", 1, "BNC"},
                    StateTextCase{voduzo_halvorin_clock_source_string, "source", 2, "AES"},
                    StateTextCase{voduzo_halvorin_clock_source_string, "source", 3, "unknown"}));

TEST(StateTextTables, UnknownIsTheSharedText)
{
    EXPECT_STREQ(UNKNOWN, "unknown");
    EXPECT_EQ(voduzo_halvorin_port_state_string(10), UNKNOWN);
    EXPECT_STREQ(VODUZO_HALVORIN_SERVO_STATE_STRINGS[5], "DELAY RESET");
}

// ---- head and query ----

TEST(HalvorinHead, InitialiseWritesVersionTypeAndDelayBigEndian)
{
    Bytes body(10, 0xEE);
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
    EXPECT_EQ(voduzo_halvorin_query_message_get_size(), 8u);
}

struct HeadReadCase {
    const char* name;
    Bytes body;
    uint16_t version;
    uint16_t type;
    uint32_t delay;
};

void PrintTo(const HeadReadCase& c, std::ostream* os) { *os << c.name; }

class HalvorinHeadRead : public testing::TestWithParam<HeadReadCase> {};

TEST_P(HalvorinHeadRead, ReadsOnlyFieldsInsideTheBody)
{
    const HeadReadCase& c = GetParam();
    // Exactly the body's bytes on the heap, so a read beyond them is caught.
    Bytes body = c.body;
    const uint8_t* data = body.empty() ? nullptr : body.data();
    EXPECT_EQ(voduzo_halvorin_message_get_version(data, body.size()), c.version);
    EXPECT_EQ(voduzo_halvorin_message_get_type(data, body.size()), c.type);
    EXPECT_EQ(voduzo_halvorin_message_get_congestion_delay(data, body.size()), c.delay);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, HalvorinHeadRead,
    testing::Values(HeadReadCase{"Whole", {0x06, 0x03, 0x00, 0x24, 0x00, 0x00, 0x01, 0x00}, 0x0603, 0x0024, 256},
                    HeadReadCase{"NoDelay", {0x06, 0x03, 0x00, 0x24, 0x00, 0x00, 0x01}, 0x0603, 0x0024, 0},
                    HeadReadCase{"VersionOnly", {0x02, 0x00, 0x00}, 0x0200, 0, 0},
                    HeadReadCase{"Empty", {}, 0, 0, 0}),
    [](const testing::TestParamInfo<HeadReadCase>& info) { return std::string(info.param.name); });

// ---- floats ----

TEST(HalvorinFloat, HtonfGivesTheBigEndianBitPattern)
{
    const float swapped = htonf(1.0f);  // 0x3F800000
    uint8_t bytes[4];
    memcpy(bytes, &swapped, sizeof(bytes));
    EXPECT_EQ(bytes[0], 0x3F);
    EXPECT_EQ(bytes[1], 0x80);
    EXPECT_EQ(bytes[2], 0x00);
    EXPECT_EQ(bytes[3], 0x00);
}

}  // namespace
