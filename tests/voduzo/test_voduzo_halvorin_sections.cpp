// Generic body sections: the id set bitmap, the id range list and the
// boolean. What the writers put into the body, that they refuse rather than
// write past a message body, and that the id range list loses no id when a
// range grows.
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "voduzo/halvorin_test_support.h"
#include "voduzo_halvorin.h"
#include "voduzo_halvorin_sections.h"
#include "voduzo_message.h"

namespace {

using halvorin_test::Bytes;
using halvorin_test::CaseName;
using halvorin_test::PrintTo;

// ---- id set ----

struct IdSetCase {
    const char* name;
    void (*build)(uint8_t* body);
    Bytes section;  // byte count and bitmap, from offset 8
};

class IdSet : public testing::TestWithParam<IdSetCase> {};

// The adds' results are ignored while building, so an add refused by mistake shows up here as a
// wrong section.
TEST_P(IdSet, SetsTheBitsOfItsIds)
{
    const IdSetCase& c = GetParam();
    // Exactly one message body, filled with a pattern that shows any byte the
    // writer touched or failed to clear.
    Bytes body(VODUZO_MESSAGE_BODY_MAX, 0xEE);
    // Init has to come first: it writes the zero length at offset 8 that the adds start from.
    // Under the 0xEE fill alone the length would read 0xEEEE, far beyond a message.
    ASSERT_EQ(voduzo_halvorin_id_set_msg_init(body.data()), HAL_ERROR_SUCCESS);
    c.build(body.data());
    EXPECT_EQ(Bytes(body.begin() + 8, body.begin() + 8 + static_cast<long>(c.section.size())), c.section);
    // This reads one byte past the section, so a case whose section fills the whole body cannot go
    // through this test.
    EXPECT_EQ(body[8 + c.section.size()], 0xEE);
    EXPECT_EQ(voduzo_halvorin_id_set_msg_size(body.data()), 8 + c.section.size());
}

// Id n is bit (n - 1) % 8 of bitmap byte (n - 1) / 8, counted from the lowest bit. The first two
// bytes are the bitmap length, high byte first. Range 3 to 10 takes bits 2 to 7 of byte 0, 0xFC,
// and bits 0 and 1 of byte 1, 0x03, so the length is 2. Id 0 names no bit; as the start of a range
// it leaves the single id given as the end, so 0 to 5 sets id 5 alone, 0x10.
INSTANTIATE_TEST_SUITE_P(
    Builds, IdSet,
    testing::Values(
        IdSetCase{"Empty", [](uint8_t*) {}, {0x00, 0x00}},
        IdSetCase{"Range3To10", [](uint8_t* b) { voduzo_halvorin_id_set_msg_add(b, 3, 10); }, {0x00, 0x02, 0xFC, 0x03}},
        IdSetCase{"Id1", [](uint8_t* b) { voduzo_halvorin_id_set_msg_add_id(b, 1); }, {0x00, 0x01, 0x01}},
        IdSetCase{"Id8", [](uint8_t* b) { voduzo_halvorin_id_set_msg_add_id(b, 8); }, {0x00, 0x01, 0x80}},
        IdSetCase{"Id9ZeroesTheByteBefore", [](uint8_t* b) { voduzo_halvorin_id_set_msg_add_id(b, 9); },
                  {0x00, 0x02, 0x00, 0x01}},
        IdSetCase{"IdZeroAddsNothing", [](uint8_t* b) { voduzo_halvorin_id_set_msg_add_id(b, 0); }, {0x00, 0x00}},
        IdSetCase{"FromZeroIsTheSingleIdTo", [](uint8_t* b) { voduzo_halvorin_id_set_msg_add(b, 0, 5); },
                  {0x00, 0x01, 0x10}},
        IdSetCase{"SingleIdRange", [](uint8_t* b) { voduzo_halvorin_id_set_msg_add(b, 5, 5); }, {0x00, 0x01, 0x10}},
        IdSetCase{"WholeBytes", [](uint8_t* b) { voduzo_halvorin_id_set_msg_add(b, 1, 24); },
                  {0x00, 0x03, 0xFF, 0xFF, 0xFF}},
        IdSetCase{"PartialFirstAndLastBytes", [](uint8_t* b) { voduzo_halvorin_id_set_msg_add(b, 2, 20); },
                  {0x00, 0x03, 0xFE, 0xFF, 0x0F}},
        IdSetCase{"AddsToWhatIsSet",
                  [](uint8_t* b) {
                      // Adds are ORed into the set. Id 2 gives 0x02, ids 7 and 8 bring the same
                      // byte to 0xC2, id 9 opens a second byte and id 17 a third.
                      voduzo_halvorin_id_set_msg_add_id(b, 2);
                      voduzo_halvorin_id_set_msg_add(b, 7, 9);
                      voduzo_halvorin_id_set_msg_add_id(b, 17);
                  },
                  {0x00, 0x03, 0xC2, 0x01, 0x01}},
        IdSetCase{"Words",
                  [](uint8_t* b) {
                      // Words go in low byte first, so bit 0 of the first word is id 1. The length
                      // is 4 bytes per word, and the zero bytes at the end of the second word
                      // still count.
                      const uint32_t words[2] = {0x04030201, 0x000000FF};
                      voduzo_halvorin_id_set_msg_set_from_uint32(b, words, 2);
                  },
                  {0x00, 0x08, 0x01, 0x02, 0x03, 0x04, 0xFF, 0x00, 0x00, 0x00}},
        // Words overwrite their bytes; bytes beyond them stay.
        IdSetCase{"WordsOverALongerSet",
                  [](uint8_t* b) {
                      // Ids 1 to 48 make six bytes of 0xFF. The one word replaces the first four,
                      // clearing ids as well as setting them, and the length stays 6 instead of
                      // shrinking to 4.
                      voduzo_halvorin_id_set_msg_add(b, 1, 48);
                      const uint32_t word = 0x00000080;
                      voduzo_halvorin_id_set_msg_set_from_uint32(b, &word, 1);
                  },
                  {0x00, 0x06, 0x80, 0x00, 0x00, 0x00, 0xFF, 0xFF}},
        IdSetCase{"NoWordsChangeNothing",
                  [](uint8_t* b) {
                      voduzo_halvorin_id_set_msg_add_id(b, 1);
                      voduzo_halvorin_id_set_msg_set_from_uint32(b, nullptr, 0);
                  },
                  {0x00, 0x01, 0x01}}),
    CaseName());

struct IdSetRefusalCase {
    const char* name;
    hal_error (*add)(uint8_t* body);
    hal_error result;
};

class IdSetRefusal : public testing::TestWithParam<IdSetRefusalCase> {};

// A refused add must fail before its first write, or the caller is left with a half-changed set.
// Comparing the whole body also catches a raised length and bytes zeroed behind the bitmap.
TEST_P(IdSetRefusal, LeavesTheBodyUntouched)
{
    const IdSetRefusalCase& c = GetParam();
    Bytes body(VODUZO_MESSAGE_BODY_MAX, 0xEE);
    voduzo_halvorin_id_set_msg_init(body.data());
    // Id 3 gives the set something to lose, length 1 and bitmap 0x04; on an empty set a wrongly
    // cleared bitmap would go unnoticed.
    voduzo_halvorin_id_set_msg_add_id(body.data(), 3);
    const Bytes before = body;
    EXPECT_EQ(c.add(body.data()), c.result);
    EXPECT_EQ(body, before);
}

// After 8 head bytes and the 2-byte length a body has room for 1438 bitmap bytes, so 1438 * 8 =
// 11504 is the highest id and 360 words, 1440 bytes, are too many. For 0xFFFFFFFF, rounding up
// with id + 7 would wrap to 6 in 32 bits and seem to fit.
INSTANTIATE_TEST_SUITE_P(
    Adds, IdSetRefusal,
    testing::Values(
        IdSetRefusalCase{"ToBelowFrom", [](uint8_t* b) { return voduzo_halvorin_id_set_msg_add(b, 10, 3); },
                         HAL_ERROR_INVALIDPARAMETER},
        IdSetRefusalCase{"ToZeroFromNonZero", [](uint8_t* b) { return voduzo_halvorin_id_set_msg_add(b, 3, 0); },
                         HAL_ERROR_INVALIDPARAMETER},
        IdSetRefusalCase{"IdBeyondAMessage", [](uint8_t* b) { return voduzo_halvorin_id_set_msg_add_id(b, 11505); },
                         HAL_ERROR_MSGSIZE},
        IdSetRefusalCase{"HugeId", [](uint8_t* b) { return voduzo_halvorin_id_set_msg_add_id(b, 0xFFFFFFFF); },
                         HAL_ERROR_MSGSIZE},
        IdSetRefusalCase{"RangeEndingBeyondAMessage",
                         [](uint8_t* b) { return voduzo_halvorin_id_set_msg_add(b, 1, 11505); }, HAL_ERROR_MSGSIZE},
        IdSetRefusalCase{"TooManyWords",
                         [](uint8_t* b) {
                             static const uint32_t words[360] = {};
                             return voduzo_halvorin_id_set_msg_set_from_uint32(b, words, 360);
                         },
                         HAL_ERROR_MSGSIZE},
        // 4 * count wraps to 4 in 32 bits.
        IdSetRefusalCase{"WordCountThatWraps",
                         [](uint8_t* b) {
                             // A single word stands behind the pointer. If the wrapped size passed
                             // the check, a loop over the count would run far out of bounds.
                             static const uint32_t word = 1;
                             return voduzo_halvorin_id_set_msg_set_from_uint32(b, &word, 0x40000001);
                         },
                         HAL_ERROR_MSGSIZE},
        IdSetRefusalCase{"NullWords",
                         [](uint8_t* b) { return voduzo_halvorin_id_set_msg_set_from_uint32(b, nullptr, 1); },
                         HAL_ERROR_INVALIDPARAMETER}),
    CaseName());

TEST(IdSetLimits, TheHighestIdFillsTheMessage)
{
    Bytes body(VODUZO_MESSAGE_BODY_MAX, 0xEE);
    voduzo_halvorin_id_set_msg_init(body.data());
    ASSERT_EQ(voduzo_halvorin_id_set_msg_add_id(body.data(), VODUZO_HALVORIN_ID_SET_ID_MAX), HAL_ERROR_SUCCESS);
    EXPECT_EQ(voduzo_halvorin_id_set_msg_size(body.data()), VODUZO_MESSAGE_BODY_MAX);
    EXPECT_EQ(body[VODUZO_MESSAGE_BODY_MAX - 1], 0x80);
    // This byte lies in the gap between the empty set and its new end. It held 0xEE and must be
    // cleared, or ids that were not added would appear in the message.
    EXPECT_EQ(body[VODUZO_MESSAGE_BODY_MAX - 2], 0x00);
    std::vector<uint32_t> words(359, 0xFFFFFFFF);
    // 359 words are 1436 bytes, less than the 1438 already in use, so the size stays at the
    // maximum.
    EXPECT_EQ(voduzo_halvorin_id_set_msg_set_from_uint32(body.data(), words.data(), 359), HAL_ERROR_SUCCESS);
    EXPECT_EQ(voduzo_halvorin_id_set_msg_size(body.data()), VODUZO_MESSAGE_BODY_MAX);
}

TEST(IdSetLimits, ABodyWithAByteCountBeyondAMessageIsRefused)
{
    Bytes body(VODUZO_MESSAGE_BODY_MAX, 0xEE);
    // The length is two more than the room for a bitmap. An add has to check it before using it to
    // find the end of the set. Size answers 0 here, which no valid set can have, as an empty one
    // takes 10 bytes.
    body[8] = 0x05;
    body[9] = 0xA0;  // 1440 bytes
    const Bytes before = body;
    EXPECT_EQ(voduzo_halvorin_id_set_msg_add_id(body.data(), 1), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(body, before);
    EXPECT_EQ(voduzo_halvorin_id_set_msg_size(body.data()), 0u);
    EXPECT_EQ(voduzo_halvorin_id_set_msg_init(nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_halvorin_id_set_msg_add_id(nullptr, 1), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_halvorin_id_set_msg_add(nullptr, 1, 2), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_halvorin_id_set_msg_size(nullptr), 0u);
}

// An index outside the bitmap gives 0, the same as a byte without ids, so a caller needs the
// element count to tell the two apart.
TEST(IdSetRead, ElementsAreBelievedOnlyInsideTheBody)
{
    const Bytes body = {0x06, 0x04, 0x00, 0x99, 0, 0, 0, 0, 0x00, 0x03, 0xFC, 0x03, 0x80};
    EXPECT_EQ(voduzo_halvorin_id_set_num_elements(body.data(), body.size()), 3);
    EXPECT_EQ(voduzo_halvorin_id_set_element_at_index(body.data(), body.size(), 0), 0xFC);
    EXPECT_EQ(voduzo_halvorin_id_set_element_at_index(body.data(), body.size(), 2), 0x80);
    EXPECT_EQ(voduzo_halvorin_id_set_element_at_index(body.data(), body.size(), 3), 0);
    // The length still says 3, but 12 bytes leave room for 12 - 10 = 2 bitmap bytes.
    EXPECT_EQ(voduzo_halvorin_id_set_num_elements(body.data(), 12), 2);
    EXPECT_EQ(voduzo_halvorin_id_set_element_at_index(body.data(), 12, 2), 0);
    Bytes huge = body;
    // The length becomes 0xFF03 and is cut to the 13 - 10 = 3 bytes that are there.
    huge[8] = 0xFF;
    EXPECT_EQ(voduzo_halvorin_id_set_num_elements(huge.data(), huge.size()), 3);
    // Nine bytes hold half of the length field, so there is no count to read.
    EXPECT_EQ(voduzo_halvorin_id_set_num_elements(body.data(), 9), 0);
    EXPECT_EQ(voduzo_halvorin_id_set_num_elements(nullptr, 13), 0);
}

// ---- id range ----

// The section as the ranges give it: count and pairs in host byte order.
Bytes range_section(const std::vector<uint16_t>& words)
{
    Bytes bytes(words.size() * 2);
    // Copying the words as they lie in memory keeps the expectation right on machines of either
    // byte order.
    memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

struct Range {
    uint16_t from;
    uint16_t to;
    hal_error result;
};

struct IdRangeCase {
    const char* name;
    // The caller's own limit. Reaching it gives HAL_ERROR_NOTFOUND, while running out of message
    // body gives HAL_ERROR_MSGSIZE.
    uint16_t max_ranges;
    std::vector<Range> adds;
    std::vector<uint16_t> section;  // count, then from/to pairs
};

class IdRange : public testing::TestWithParam<IdRangeCase> {};

TEST_P(IdRange, StoresMergesAndRefusesRanges)
{
    const IdRangeCase& c = GetParam();
    Bytes body(VODUZO_MESSAGE_BODY_MAX, 0xEE);
    // A zero count makes the list empty, and zero reads the same in either byte order.
    memset(body.data() + 8, 0, 2);
    for (const Range& r : c.adds)
        EXPECT_EQ(voduzo_halvorin_id_range_add(body.data(), c.max_ranges, r.from, r.to), r.result)
            << r.from << ".." << r.to;
    const Bytes expected = range_section(c.section);
    EXPECT_EQ(Bytes(body.begin() + 8, body.begin() + 8 + static_cast<long>(expected.size())), expected);
    EXPECT_EQ(body[8 + expected.size()], 0xEE);
}

// A single id is stored as the pair {0, id}. An add that starts right after the last stored id
// extends that pair instead of taking a new one: 5 is stored as {0, 5}, then 6 to 9 turns it into
// {5, 9}, and 12 leaves a gap and becomes {0, 12}. After 65535 the next id would wrap to 0 in 16
// bits, and {0, 1} would look adjacent; it has to stay the separate single id 1.
INSTANTIATE_TEST_SUITE_P(
    Adds, IdRange,
    testing::Values(
        // A single id extended to a range keeps its id as the range's first:
        // {5, 9}, not {0, 9}, which would stand for the single id 9.
        IdRangeCase{"SingleIdGrowsIntoARange", 8, {{5, 5, 0}, {6, 9, 0}, {12, 12, 0}}, {2, 5, 9, 0, 12}},
        IdRangeCase{"RangeGrowsKeepingItsStart", 8, {{1, 3, 0}, {4, 4, 0}, {5, 7, 0}}, {1, 1, 7}},
        IdRangeCase{"FromZeroIsASingleId", 8, {{0, 7, 0}, {8, 8, 0}}, {1, 7, 8}},
        IdRangeCase{"GapStartsANewRange", 8, {{1, 3, 0}, {5, 6, 0}}, {2, 1, 3, 5, 6}},
        IdRangeCase{"BothZeroAddsNothing", 8, {{0, 0, 0}}, {0}},
        IdRangeCase{"ToBelowFromIsRefused", 8, {{9, 3, HAL_ERROR_INVALIDPARAMETER}}, {0}},
        // A range ending at 0 would wipe the range it extended.
        IdRangeCase{"ToZeroIsRefused", 8, {{1, 5, 0}, {6, 0, HAL_ERROR_INVALIDPARAMETER}}, {1, 1, 5}},
        IdRangeCase{"FullListStillExtendsItsLastRange",
                    2,
                    {{1, 1, 0}, {3, 3, 0}, {5, 5, HAL_ERROR_NOTFOUND}, {4, 4, 0}},
                    {2, 0, 1, 3, 4}},
        IdRangeCase{"LastIdDoesNotWrap", 8, {{65535, 65535, 0}, {0, 1, 0}}, {2, 0, 65535, 0, 1}}),
    CaseName());

TEST(IdRangeLimits, NeverWritesPastAMessageBody)
{
    Bytes body(VODUZO_MESSAGE_BODY_MAX, 0xEE);
    memset(body.data() + 8, 0, 2);
    // Ids 1, 4, 7 and so on leave gaps, so no add can merge and each takes a new pair of 4 bytes.
    // The loop ends at id 1075 with 359 pairs, 10 + 359 * 4 = 1446 bytes, and one more pair would
    // not fit into 1448. The limit of 1000 is out of reach, so the message body decides.
    for (uint16_t i = 0; i < VODUZO_HALVORIN_ID_RANGE_RANGES_MAX; ++i)
        ASSERT_EQ(voduzo_halvorin_id_range_add(body.data(), 1000, static_cast<uint16_t>(3 * i + 1),
                                               static_cast<uint16_t>(3 * i + 1)),
                  HAL_ERROR_SUCCESS);
    const Bytes full = body;
    EXPECT_EQ(voduzo_halvorin_id_range_add(body.data(), 1000, 5000, 5000), HAL_ERROR_MSGSIZE);
    EXPECT_EQ(body, full);
    // The last range can still grow.
    EXPECT_EQ(voduzo_halvorin_id_range_add(body.data(), 1000, 1076, 1080), HAL_ERROR_SUCCESS);

    // A stored count beyond a message is not believed.
    Bytes corrupt(VODUZO_MESSAGE_BODY_MAX, 0xEE);
    // 400 pairs would take 1610 bytes. Finding the last pair by this count would reach past the
    // body, so the count has to be checked first.
    const uint16_t count = 400;
    memcpy(corrupt.data() + 8, &count, sizeof(count));
    const Bytes before = corrupt;
    EXPECT_EQ(voduzo_halvorin_id_range_add(corrupt.data(), 1000, 1, 1), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(corrupt, before);
    EXPECT_EQ(voduzo_halvorin_id_range_add(nullptr, 8, 1, 1), HAL_ERROR_INVALIDPARAMETER);
}

// ---- boolean ----

TEST(BoolSection, IsTrueForAnyNonZeroByte)
{
    struct Case {
        Bytes body;
        bool value;
    };
    // The value is the byte at offset 8. The last body ends just before it and reads as false.
    const Case cases[] = {
        {{0x06, 0x04, 0x00, 0x99, 0, 0, 0, 0, 0x00}, false},
        {{0x06, 0x04, 0x00, 0x99, 0, 0, 0, 0, 0x01}, true},
        {{0x06, 0x04, 0x00, 0x99, 0, 0, 0, 0, 0x80}, true},
        {{0x06, 0x04, 0x00, 0x99, 0, 0, 0, 0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(voduzo_halvorin_bool_msg_get_value(c.body.data(), c.body.size()), c.value);
    EXPECT_FALSE(voduzo_halvorin_bool_msg_get_value(nullptr, 9));
}

}  // namespace
