// The id-to-name tables of channel types, media channel types, directions and
// receive statuses.
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "voduzo_tables.h"

namespace {

struct TextCase {
    const char* (*lookup)(uint16_t);
    const char* table;
    uint16_t id;
    const char* text;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.table << "/" << c.id; }

// These wrappers give the four lookups one function type, so that Rows and TextCase can hold any
// of them.
const char* channel_type(uint16_t id) { return voduzo_channel_type_to_string(id); }
const char* media_channel_type(uint16_t id) { return voduzo_media_channel_type_to_string(id); }
const char* rxstatus(uint16_t id) { return voduzo_rxstatus_to_string(id); }
const char* direction(uint16_t id) { return voduzo_channel_direction_to_string(id); }

class TableTexts : public testing::TestWithParam<TextCase> {};

// Compares the characters, not the pointers, so the tables are free to keep their texts anywhere.
TEST_P(TableTexts, GiveTheRowTextOrQuestionMarks)
{
    EXPECT_STREQ(GetParam().lookup(GetParam().id), GetParam().text);
}

// One row per id of a table, each its own test.
std::vector<TextCase> Rows(const char* (*lookup)(uint16_t), const char* table,
                           std::initializer_list<std::pair<uint16_t, const char*>> texts)
{
    // The list of pairs is gone after the call, but the cases keep only pointers to string
    // literals, which last as long as the program.
    std::vector<TextCase> rows;
    for (const auto& [id, text] : texts)
        rows.push_back(TextCase{lookup, table, id, text});
    return rows;
}

// Each instantiation of TableTexts needs a prefix of its own. 5 is the first id past the table and
// 0xFFFF the largest id possible.
INSTANTIATE_TEST_SUITE_P(ChannelTypes, TableTexts,
                         testing::ValuesIn(Rows(channel_type, "channel",
                                                {{0, "control"}, {1, "metering"}, {2, "status"}, {3, "broadcast"},
                                                 {4, "local"}, {5, "???"}, {0xFFFF, "???"}})));

INSTANTIATE_TEST_SUITE_P(MediaChannelTypes, TableTexts,
                         testing::ValuesIn(Rows(media_channel_type, "media",
                                                {{0, "audio tx"}, {1, "audio rx"}, {2, "???"}})));

INSTANTIATE_TEST_SUITE_P(Directions, TableTexts,
                         testing::ValuesIn(Rows(direction, "direction",
                                                {{0, "tx"}, {1, "rx"}, {2, "???"}})));

INSTANTIATE_TEST_SUITE_P(RxStatuses, TableTexts,
                         testing::ValuesIn(Rows(rxstatus, "rx",
                                                {{0, "none"}, {1, "preparing"}, {0x10, "unresolved"},
                                                 {2, "resolved"}, {0x11, "unicast"}, {0x12, "multicast"},
                                                 {0x101, "comms error"}, {0x102, "no connection"},
                                                 {0x103, "invalid reply"}, {3, "???"}, {0x100, "???"}})));

struct FromStringCase {
    const char* text;
    uint16_t id;
};

// In quotes: the texts differ in case and spaces only ("local", "local "),
// and a test name loses its trailing spaces.
void PrintTo(const FromStringCase& c, std::ostream* os)
{
    // Streaming a null char pointer is undefined behaviour, and one of the cases has a null text.
    if (c.text == nullptr)
        *os << "NULL";
    else
        *os << '"' << c.text << '"';
}

class ChannelTypeFromString : public testing::TestWithParam<FromStringCase> {};

TEST_P(ChannelTypeFromString, MatchesNamesExactly)
{
    EXPECT_EQ(voduzo_channel_type_from_string(GetParam().text), GetParam().id);
}

// 0xFFFF stands for no match, also for null and empty text. The near misses rule out comparisons
// that ignore case, accept a prefix such as "loc" or trim a trailing space.
INSTANTIATE_TEST_SUITE_P(Texts, ChannelTypeFromString,
                         testing::Values(FromStringCase{"control", 0}, FromStringCase{"metering", 1},
                                         FromStringCase{"status", 2}, FromStringCase{"broadcast", 3},
                                         FromStringCase{"local", 4}, FromStringCase{"LOCAL", 0xFFFF},
                                         FromStringCase{"loc", 0xFFFF}, FromStringCase{"local ", 0xFFFF},
                                         FromStringCase{"", 0xFFFF}, FromStringCase{nullptr, 0xFFFF}));

TEST(Uint16Map, FirstMatchingRowWinsAndTheEndRowStopsTheScan)
{
    // The end row is recognised by its null name, not by its id. No length is passed, so a map
    // without such a row would be scanned past its end.
    const voduzo_uint16_map map[] = {{7, "seven"}, {7, "other seven"}, {8, "eight"}, {9, nullptr}, {9, "hidden"}};
    EXPECT_STREQ(voduzo_uint16_map_id_to_name(7, map), "seven");
    // The scan stops at the end row although its id is 9, and the row behind it is not reached. A
    // null map behaves like an empty one.
    EXPECT_STREQ(voduzo_uint16_map_id_to_name(9, map), "???");
    EXPECT_STREQ(voduzo_uint16_map_id_to_name(7, nullptr), "???");
    // The last argument comes back when no row matches: "hidden" lies behind the end row and so
    // gives 42.
    EXPECT_EQ(voduzo_uint16_map_name_to_id("eight", map, 42), 8);
    EXPECT_EQ(voduzo_uint16_map_name_to_id("hidden", map, 42), 42);
    EXPECT_EQ(voduzo_uint16_map_name_to_id("eight", nullptr, 42), 42);
}

}  // namespace
