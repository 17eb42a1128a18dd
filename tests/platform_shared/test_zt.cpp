/*
 * Exercises the zt text helpers: splitting words and lines in place, skipping or trimming
 * character runs, converting hex both ways, and matching abbreviated words against a list.
 * Functions that modify their text are given writable arrays or copies, never string literals. The
 * larger groups are table-driven: a case struct, a PrintTo for readable failures, one test body
 * and a list of named cases. Output buffers start with a marker value, so the tests can also check
 * what must remain unwritten.
 */
#include <cctype>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zt.h"

namespace {

// Formats bytes without calling any zt function, so a fault in the library's own hex writer cannot
// hide one in its readers. The high four bits come first.
std::string hex_of(const uint8_t* bytes, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        static const char digits[] = "0123456789abcdef";
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

TEST(ZtGetNextWord, SplitsInPlaceAndAdvances)
{
    // A writable array is needed because each word is terminated inside the text itself.
    char text[] = "  set\tptp  enabled\n";
    char* rest = nullptr;
    std::vector<std::string> words;
    // The same variable is passed as the start and as the place to store the remainder, so each
    // call continues where the last one stopped. A null result ends the loop.
    for (char* word = zt_get_next_word(text, &rest); word != nullptr; word = zt_get_next_word(rest, &rest)) {
        words.emplace_back(word);
    }
    EXPECT_EQ(words, (std::vector<std::string>{"set", "ptp", "enabled"}));
    // Even the call that finds no word moves rest to the final terminator. The length comes from a
    // fresh literal because text now has terminators inside it, and strlen(text) would stop after
    // "  set", at 5.
    EXPECT_EQ(rest, text + strlen("  set\tptp  enabled\n"));
}

TEST(ZtGetNextWord, LastWordLeavesRestAtTheEnd)
{
    char text[] = " last";
    char* rest = nullptr;
    EXPECT_STREQ(zt_get_next_word(text, &rest), "last");
    // Nothing follows the word, so rest must stop on the existing terminator, at offset 5, and not
    // step over it as it would over a separator.
    EXPECT_EQ(rest, text + 5);
    EXPECT_EQ(*rest, '\0');
}

TEST(ZtGetNextWord, BlankOrNullTextHasNoWord)
{
    char blank[] = " \t\r\n";
    EXPECT_EQ(zt_get_next_word(blank, nullptr), nullptr);
    EXPECT_EQ(zt_get_next_word(nullptr, nullptr), nullptr);
}

TEST(ZtGetNextWord, BytesAbove127AreWordCharacters)
{
    // Where char is signed, 0xe9 is negative, and handing it to isspace() without converting to
    // unsigned char is undefined behaviour.
    char text[] = "\xe9t\xe9 x";
    EXPECT_STREQ(zt_get_next_word(text, nullptr), "\xe9t\xe9");
}

// The expected state after one call: first_line is what the buffer holds once cut, and next_line
// is the text at the returned pointer.
struct LineCase {
    const char* name;
    const char* text;
    const char* first_line;
    const char* next_line;  // nullptr: no line end
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class ZtNextLine : public testing::TestWithParam<LineCase> {};

TEST_P(ZtNextLine, TerminatesTheLineAndSkipsOneLineEnd)
{
    const LineCase& c = GetParam();
    // The cases are string literals, which must not be written to, so the text is copied. The + 1
    // brings the terminator along.
    std::vector<char> text(c.text, c.text + strlen(c.text) + 1);
    char* next = zt_next_line(text.data());
    EXPECT_STREQ(text.data(), c.first_line);
    // Null and empty differ: "one" has no line end and gives null, while "one\n" gives an empty
    // next line. A caller's loop relies on null to stop.
    if (c.next_line == nullptr) {
        EXPECT_EQ(next, nullptr);
    } else {
        ASSERT_NE(next, nullptr);
        EXPECT_STREQ(next, c.next_line);
    }
}

// CR and LF next to each other in either order count as one line end, but two equal characters
// count as two. From "one\r\n\r\ntwo" just the first pair is consumed, leaving "\r\ntwo".
INSTANTIATE_TEST_SUITE_P(
    Cases, ZtNextLine,
    testing::Values(LineCase{"lf", "one\ntwo", "one", "two"}, LineCase{"cr", "one\rtwo", "one", "two"},
                    LineCase{"crlf", "one\r\ntwo", "one", "two"}, LineCase{"lfcr", "one\n\rtwo", "one", "two"},
                    // Only one line end is taken: an empty line stays a line.
                    LineCase{"lflf", "one\n\ntwo", "one", "\ntwo"},
                    LineCase{"crlfcrlf", "one\r\n\r\ntwo", "one", "\r\ntwo"},
                    LineCase{"end_of_text", "one\n", "one", ""}, LineCase{"no_line_end", "one", "one", nullptr}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(ZtWhitespace, SkipsAndReportsBlankness)
{
    const char* text = " \t\n x y";
    // Four white space characters come before the 'x', so the result is offset 4; the later space
    // is not reached.
    EXPECT_EQ(zt_str_skip_whitespace(text), text + 4);
    EXPECT_EQ(zt_str_skip_whitespace_char(text), 'x');
    EXPECT_EQ(zt_str_skip_whitespace_char(" \t"), '\0');
    EXPECT_TRUE(zt_str_is_blank(""));
    EXPECT_TRUE(zt_str_is_blank(" \t\r\n\v\f"));
    EXPECT_TRUE(zt_str_is_blank(nullptr));
    EXPECT_FALSE(zt_str_is_blank("  ."));
    // A byte above 127 is not white space in the default locale.
    EXPECT_FALSE(zt_str_is_blank(" \xa0"));
}

TEST(ZtCtype, SkipsLeadingAndDropsTrailingRuns)
{
    const char* text = "0042abc";
    EXPECT_EQ(zt_str_skip_ctype(text, isdigit), text + 4);
    char trailing[] = "eth0   \t";
    // Trimming writes a terminator after the last character kept and returns the start of the
    // text.
    EXPECT_EQ(zt_str_drop_trailing_ctype(trailing, isspace), trailing);
    EXPECT_STREQ(trailing, "eth0");
    char all[] = "1234";
    // When every character matches, the backward scan has to stop at the start of the text, which
    // leaves an empty string.
    EXPECT_STREQ(zt_str_drop_trailing_ctype(all, isdigit), "");
    // Where char is signed, 0xff is -1, the usual value of EOF, so it has to be converted to
    // unsigned char before it reaches isalpha().
    char high[] = "ab\xff\xff";
    EXPECT_STREQ(zt_str_drop_trailing_ctype(high, isalpha), "ab\xff\xff");
}

TEST(ZtHexDigits, ConvertBothWays)
{
    const char digits[] = "0123456789abcdefABCDEF";
    const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    // Bounded by the values and not by digits, whose array also holds a terminator.
    for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
        EXPECT_EQ(zt_hexchar_to_value(digits[i]), values[i]) << digits[i];
    }
    // Includes the direct neighbours of the valid ranges: '/' and ':' around the decimal digits,
    // '@' and '`' just before the letters, and 'G' and 'g' just after them. These catch
    // comparisons that are off by one.
    for (char c : {'g', 'G', ' ', '\0', ':', '/', '@', '`', static_cast<char>(0xe9)}) {
        EXPECT_EQ(zt_hexchar_to_value(c), -1) << static_cast<int>(c);
    }
    EXPECT_EQ(zt_value_to_hexchar(0), '0');
    EXPECT_EQ(zt_value_to_hexchar(10), 'a');
    // Only the low four bits count: 0x1F is reduced to 15, which gives 'f'.
    EXPECT_EQ(zt_value_to_hexchar(0x1F), 'f');
}

// Selects which reader a case runs, so that one table and one test body can cover functions with
// different stopping rules.
enum class HexReader { Plain, Ws, Padded, Colon };

struct HexCase {
    const char* name;
    HexReader reader;
    const char* text;
    size_t count;
    size_t result;
    const char* bytes;  // expected hex of all count bytes; '?' bytes started as 0x5a and must remain so
};

void PrintTo(const HexCase& c, std::ostream* os) { *os << c.name; }

class ZtHexToBytes : public testing::TestWithParam<HexCase> {};

TEST_P(ZtHexToBytes, ReadsPairsAndStopsAsDocumented)
{
    const HexCase& c = GetParam();
    // The byte at index count is checked as a guard, so a case may ask for at most 15 bytes.
    uint8_t bytes[16];
    memset(bytes, 0x5a, sizeof bytes);
    size_t result = 0;
    switch (c.reader) {
    case HexReader::Plain:
        result = zt_hex_to_bytes(c.text, bytes, c.count);
        break;
    case HexReader::Ws:
        result = zt_hex_to_bytes_ws(c.text, bytes, c.count);
        break;
    case HexReader::Padded:
        result = zt_hex_to_bytes_padded(c.text, bytes, c.count);
        break;
    case HexReader::Colon:
        result = zt_hex_to_bytes_with_separator(c.text, bytes, c.count, ':');
        break;
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(hex_of(bytes, c.count), c.bytes);
    // Never writes beyond count bytes.
    EXPECT_EQ(bytes[c.count], 0x5a);
}

// The readers differ in how they stop. Plain treats the end of the text as zeros and returns the
// full count, so "abc" for 3 bytes gives ab c0 00, but an invalid digit ends it with the whole
// bytes read so far. Ws and Padded return only whole bytes at the end of the text, although a lone
// digit is still stored: "01 2" leaves 01 20 and returns 1. Padded skips the 'x' in "0x3" and
// pairs 0 with 3. Colon needs two digits per byte and the exact separator between bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZtHexToBytes,
    testing::Values(
        HexCase{"plain_lone_digit_fills_rest", HexReader::Plain, "abc", 3, 3, "abc000"},
        HexCase{"plain_short_text_zero_filled", HexReader::Plain, "0102", 4, 4, "01020000"},
        HexCase{"plain_exact", HexReader::Plain, "DEADbeef", 4, 4, "deadbeef"},
        HexCase{"plain_longer_text_stops_at_count", HexReader::Plain, "0102030405", 2, 2, "0102"},
        HexCase{"plain_invalid_first", HexReader::Plain, "x102", 2, 0, "5a5a"},
        HexCase{"plain_invalid_later", HexReader::Plain, "01 2", 3, 1, "015a5a"},
        HexCase{"plain_invalid_second_digit", HexReader::Plain, "010g", 3, 1, "015a5a"},
        HexCase{"plain_empty", HexReader::Plain, "", 2, 2, "0000"},
        HexCase{"ws_between_digits", HexReader::Ws, " 0 1\t02\n0\r3", 3, 3, "010203"},
        HexCase{"ws_end_counts_whole_bytes", HexReader::Ws, "01 02", 4, 2, "01025a5a"},
        HexCase{"ws_lone_digit_not_counted", HexReader::Ws, "01 2", 3, 1, "01205a"},
        HexCase{"ws_invalid_stops", HexReader::Ws, "01 :02", 3, 1, "015a5a"},
        HexCase{"padded_skips_anything", HexReader::Padded, "01-02:0x3", 3, 3, "010203"},
        HexCase{"padded_mac", HexReader::Padded, "00:1d:c1:12:34:56", 6, 6, "001dc1123456"},
        HexCase{"padded_lone_digit_not_counted", HexReader::Padded, "[01] [f", 3, 1, "01f05a"},
        HexCase{"padded_nothing", HexReader::Padded, "--", 2, 0, "5a5a"},
        HexCase{"colon_mac", HexReader::Colon, "00:1d:c1:12:34:56", 6, 6, "001dc1123456"},
        HexCase{"colon_stops_at_count", HexReader::Colon, "00:1d:c1", 2, 2, "001d"},
        HexCase{"colon_end_before_count", HexReader::Colon, "00:1d", 3, 2, "001d5a"},
        HexCase{"colon_wrong_separator", HexReader::Colon, "00-1d", 2, 1, "005a"},
        HexCase{"colon_invalid_digit", HexReader::Colon, "00:1z", 2, 1, "005a"},
        HexCase{"colon_single_digit_pair", HexReader::Colon, "0:1d", 2, 0, "5a5a"},
        HexCase{"colon_trailing_separator", HexReader::Colon, "00:", 2, 1, "005a"}),
    [](const testing::TestParamInfo<HexCase>& info) { return std::string(info.param.name); });

TEST(ZtHexToBytes, NulSeparatorNeverReadsPastTheText)
{
    // The end of the text must not be taken for the separator and stepped over.
    const char text[] = "01\0" "02";
    // The literal is written in two parts because "\002" would be read as a single octal escape.
    // The array therefore holds 01, a terminator, then 02.
    uint8_t bytes[2] = {0x5a, 0x5a};
    // If the terminator were accepted as the separator, the reader would go on to the 02 behind
    // it, return 2 and overwrite the second byte.
    EXPECT_EQ(zt_hex_to_bytes_with_separator(text, bytes, 2, '\0'), 1u);
    EXPECT_EQ(bytes[1], 0x5a);
}

TEST(ZtBytesToHex, WritesLowerCaseDigits)
{
    const uint8_t bytes[] = {0x00, 0x1D, 0xC1, 0xFF};
    char text[16];
    memset(text, '#', sizeof text);
    // The result counts bytes converted, not characters written: 4 bytes give 8 digits.
    EXPECT_EQ(zt_bytes_to_hex(bytes, 4, text), 4u);
    EXPECT_STREQ(text, "001dc1ff");
    // Reuses the filled buffer, so the empty text shows that a terminator is written even for zero
    // bytes.
    EXPECT_EQ(zt_bytes_to_hex(bytes, 0, text), 0u);
    EXPECT_STREQ(text, "");
}

// The group is the number of bytes, not digits, between separators.
struct PaddedCase {
    const char* name;
    size_t count;
    const char* separator;
    size_t group;
    const char* expected;
};

void PrintTo(const PaddedCase& c, std::ostream* os) { *os << c.name; }

class ZtBytesToHexPadded : public testing::TestWithParam<PaddedCase> {};

TEST_P(ZtBytesToHexPadded, InsertsSeparatorBetweenGroups)
{
    const uint8_t bytes[] = {0x00, 0x1d, 0xc1, 0x12, 0x34, 0x56};
    const PaddedCase& c = GetParam();
    char text[64];
    memset(text, '#', sizeof text);
    EXPECT_EQ(zt_bytes_to_hex_padded(bytes, c.count, text, c.separator, c.group), c.count);
    EXPECT_STREQ(text, c.expected);
}

// Separators go only between groups, never at the end: 5 bytes in groups of 2 give "001d c112 34".
// A group of 0 or a null separator means plain digits, so neither can be used unchecked in a
// remainder or a string copy.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZtBytesToHexPadded,
    testing::Values(PaddedCase{"mac", 6, ":", 1, "00:1d:c1:12:34:56"},
                    PaddedCase{"pairs_of_bytes", 6, " - ", 2, "001d - c112 - 3456"},
                    PaddedCase{"group_not_dividing_count", 5, " ", 2, "001d c112 34"},
                    PaddedCase{"group_larger_than_count", 3, ":", 4, "001dc1"},
                    PaddedCase{"group_zero_means_none", 3, ":", 0, "001dc1"},
                    PaddedCase{"null_separator", 3, nullptr, 1, "001dc1"},
                    PaddedCase{"one_byte", 1, ":", 1, "00"}),
    [](const testing::TestParamInfo<PaddedCase>& info) { return std::string(info.param.name); });

// The closing nullptr is the only sign of where a list ends, as no length is passed to the
// matcher.
const char* const kCommands[] = {"connect", "config", nullptr};
// "stat" begins all three words, which makes this list suitable for testing that an exact match
// beats ambiguity.
const char* const kOverlapping[] = {"stat", "status", "stats", nullptr};

// The result is the index of the matching word, -1 when none matches, or -2 when several do and
// none is exact.
struct MatchCase {
    const char* name;
    const char* text;
    const char* const* words;
    bool ignore_case;
    int result;
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class ZtMatchPrefix : public testing::TestWithParam<MatchCase> {};

TEST_P(ZtMatchPrefix, FindsExactOrUniquePrefix)
{
    const MatchCase& c = GetParam();
    const int result = c.ignore_case ? zt_match_prefix_case(c.text, c.words) : zt_match_prefix(c.text, c.words);
    EXPECT_EQ(result, c.result);
}

// "con" begins both commands and gives -2, while "conn" leaves just index 0. "stat" begins three
// words but equals the first, so it gives 0. Empty text is a prefix of everything and so is
// ambiguous, whereas null text matches nothing. Changing the order of a word list changes the
// expected indexes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZtMatchPrefix,
    testing::Values(MatchCase{"ambiguous", "con", kCommands, false, -2},
                    MatchCase{"unique_prefix", "conn", kCommands, false, 0},
                    MatchCase{"unique_second", "conf", kCommands, false, 1},
                    MatchCase{"none", "x", kCommands, false, -1},
                    MatchCase{"longer_than_word", "connecting", kCommands, false, -1},
                    MatchCase{"exact", "config", kCommands, false, 1},
                    MatchCase{"exact_wins_over_longer_words", "stat", kOverlapping, false, 0},
                    MatchCase{"exact_wins_after_earlier_prefixes", "stats", kOverlapping, false, 2},
                    MatchCase{"prefix_of_several_later", "statu", kOverlapping, false, 1},
                    MatchCase{"empty_text_matches_all", "", kCommands, false, -2},
                    MatchCase{"case_matters", "CONN", kCommands, false, -1},
                    MatchCase{"case_ignored", "CONN", kCommands, true, 0},
                    MatchCase{"case_ignored_exact", "Stats", kOverlapping, true, 2},
                    MatchCase{"null_text", nullptr, kCommands, false, -1}),
    [](const testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });

}  // namespace
