/*
 * Drives the string helpers with tables of short inputs and checks the text they leave and the
 * value they return. The copy and append cases share one rule: the result is the length the whole
 * text would have had, so a result not below the size reveals a cut. Most groups pair a case
 * struct with a parameterised test and its table, and plain tests cover what does not fit a table.
 * The conversions between bytes and wide characters depend on the thread's character locale, so
 * their tests install one first. Buffers are mostly prefilled with a marker, which makes missing
 * terminators and stray writes visible.
 */
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <locale.h>
#include <ostream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "hal_string.h"

namespace {

// Switches this thread's character locale for the scope of one test, so that
// no other test sees it.
class ThreadLocale {
public:
    // Only the character category is taken from the named locale. A name the system lacks gives a
    // null handle, which ok() reports and the other members check before using it.
    explicit ThreadLocale(const char* name)
        : locale_(newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr)))
    {
        if (locale_ != static_cast<locale_t>(nullptr)) {
            previous_ = uselocale(locale_);
        }
    }
    // The old locale goes back before the handle is freed, because freeing a locale that a thread
    // still uses is undefined.
    ~ThreadLocale()
    {
        if (locale_ != static_cast<locale_t>(nullptr)) {
            uselocale(previous_);
            freelocale(locale_);
        }
    }
    // A copy would own the same handle and free it a second time.
    ThreadLocale(const ThreadLocale&) = delete;
    ThreadLocale& operator=(const ThreadLocale&) = delete;
    bool ok() const { return locale_ != static_cast<locale_t>(nullptr); }

private:
    locale_t locale_;
    locale_t previous_ = static_cast<locale_t>(nullptr);
};

// This character occurs in none of the expected texts, so finding it means the byte was left
// untouched.
constexpr char kFill = '#';

// One row for both copy and append. The size counts the terminator, while the result does not:
// copying "abcdef" with size 4 stores "abc" and returns 6.
struct CopyCase {
    const char* name;
    const char* initial;  // destination before the call (copies: ignored)
    const char* source;
    size_t size;
    const char* expected;
    size_t result;
};

// GoogleTest finds this overload by argument type and prints the row's name in failure messages
// instead of its raw bytes.
void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class Strlcpy : public testing::TestWithParam<CopyCase> {};

TEST_P(Strlcpy, CopiesAtMostSizeMinusOneAndReturnsSourceLength)
{
    const CopyCase& c = GetParam();
    char buffer[16];
    // With no zero byte in the buffer beforehand, the text can only match if the call wrote its
    // own terminator.
    memset(buffer, kFill, sizeof buffer);
    EXPECT_EQ(hal_strlcpy(buffer, c.source, c.size), c.result);
    EXPECT_STREQ(buffer, c.expected);
    // Nothing is written past size.
    for (size_t i = c.size; i < sizeof buffer; ++i) {
        EXPECT_EQ(buffer[i], kFill) << i;
    }
}

// The edges are a size of one, which leaves room for the terminator alone, and a null source,
// which counts as an empty text of length 0.
INSTANTIATE_TEST_SUITE_P(Cases, Strlcpy,
                         testing::Values(CopyCase{"cut", "", "abcdef", 4, "abc", 6},
                                         CopyCase{"fits", "", "abc", 4, "abc", 3},
                                         CopyCase{"roomy", "", "abc", 10, "abc", 3},
                                         CopyCase{"size_one", "", "abc", 1, "", 3},
                                         CopyCase{"empty_source", "", "", 1, "", 0},
                                         CopyCase{"null_source", "", nullptr, 4, "", 0}),
                         [](const testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

// A size of zero forbids even the terminator, so the old text must survive. The length is still
// returned, also when the destination is null.
TEST(Strlcpy, SizeZeroOnlyMeasures)
{
    char buffer[4] = {'x', 'y', 'z', '\0'};
    EXPECT_EQ(hal_strlcpy(buffer, "abcdef", 0), 6u);
    EXPECT_STREQ(buffer, "xyz");
    EXPECT_EQ(hal_strlcpy(nullptr, "abc", 5), 3u);
}

class Strlcat : public testing::TestWithParam<CopyCase> {};

TEST_P(Strlcat, AppendsIntoRemainingSpace)
{
    const CopyCase& c = GetParam();
    char buffer[16];
    memset(buffer, kFill, sizeof buffer);
    // Every starting text in the table is far shorter than the 16 bytes here. Markers remain after
    // its terminator.
    strcpy(buffer, c.initial);
    EXPECT_EQ(hal_strlcat(buffer, c.source, c.size), c.result);
    EXPECT_STREQ(buffer, c.expected);
}

// In "just_full" the four characters and the terminator already use up the size of 5. Nothing is
// added, yet the result is 4 + 1 = 5, which reports the cut.
INSTANTIATE_TEST_SUITE_P(Cases, Strlcat,
                         testing::Values(CopyCase{"fits", "ab", "cd", 10, "abcd", 4},
                                         CopyCase{"cut", "ab", "cdef", 5, "abcd", 6},
                                         CopyCase{"just_full", "abcd", "x", 5, "abcd", 5},
                                         CopyCase{"onto_empty", "", "abc", 3, "ab", 3},
                                         CopyCase{"empty_source", "abc", "", 8, "abc", 3}),
                         [](const testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

// Without a terminator inside the size there is no end to append at. The result is then the size
// alone, 4, and not 4 plus the three source characters. The bytes are compared with memcmp because
// the array is not a valid string.
TEST(Strlcat, UnterminatedDestinationReturnsSizeAndIsLeftAlone)
{
    char buffer[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(hal_strlcat(buffer, "xyz", sizeof buffer), sizeof buffer);
    EXPECT_EQ(memcmp(buffer, "abcd", 4), 0);
}

// Sizes and results count wide characters, not bytes. With size 4, three characters and the
// terminator take elements 0 to 3, so element 4 must keep its marker.
TEST(Wcslcpy, CutsAtSizeMinusOneAndReturnsSourceLength)
{
    wchar_t buffer[8];
    wmemset(buffer, L'#', 8);
    EXPECT_EQ(hal_wcslcpy(buffer, L"abcdef", 4), 6u);
    EXPECT_STREQ(buffer, L"abc");
    EXPECT_EQ(buffer[4], L'#');

    EXPECT_EQ(hal_wcslcpy(buffer, L"\u00e9t\u00e9", 8), 3u);
    EXPECT_STREQ(buffer, L"\u00e9t\u00e9");
}

TEST(Wcslcat, AppendsAndReportsCutsLikeTheNarrowForm)
{
    wchar_t buffer[6] = L"ab";
    EXPECT_EQ(hal_wcslcat(buffer, L"cd", 6), 4u);
    EXPECT_STREQ(buffer, L"abcd");
    // "abcd" leaves one free place before the terminator, so only the "e" fits, while the result
    // is the full 4 + 4 = 8.
    EXPECT_EQ(hal_wcslcat(buffer, L"efgh", 6), 8u);
    EXPECT_STREQ(buffer, L"abcde");

    wchar_t unterminated[3] = {L'x', L'y', L'z'};
    EXPECT_EQ(hal_wcslcat(unterminated, L"q", 3), 3u);
    EXPECT_EQ(unterminated[2], L'z');
}

// The size and the result are in wide characters, though the source is in bytes. The result covers
// the convertible text even where less was stored.
struct WidenCase {
    const char* name;
    const char* source;
    size_t size;
    const wchar_t* expected;
    size_t result;
};

void PrintTo(const WidenCase& c, std::ostream* os) { *os << c.name; }

class WcslcpyFromStr : public testing::TestWithParam<WidenCase> {};

TEST_P(WcslcpyFromStr, ConvertsUtf8CharacterByCharacter)
{
    // Declared before the conversion so that it stays in force until the test ends. A system
    // without this locale skips the test, since the multibyte rows could not be decoded there.
    ThreadLocale utf8("C.UTF-8");
    if (!utf8.ok()) {
        GTEST_SKIP() << "no C.UTF-8 locale";
    }
    const WidenCase& c = GetParam();
    wchar_t buffer[16];
    wmemset(buffer, L'#', 16);
    EXPECT_EQ(hal_wcslcpy_from_str(buffer, c.source, c.size), c.result);
    EXPECT_STREQ(buffer, c.expected);
}

// Lack of room and bad input give different results. A cut still counts the rest, so six bytes
// holding three characters return 3 although size 3 stores two. An invalid or incomplete sequence
// ends the count as well, so "ab" followed by such bytes returns 2. The literal is split after
// \xff because the hex escape would otherwise take in the letters c and d.
INSTANTIATE_TEST_SUITE_P(
    Cases, WcslcpyFromStr,
    testing::Values(WidenCase{"ascii", "eth0", 16, L"eth0", 4},
                    // a, e-acute (2 bytes), euro sign (3 bytes): three characters.
                    WidenCase{"multibyte", "a\xc3\xa9\xe2\x82\xac", 16, L"a\u00e9\u20ac", 3},
                    WidenCase{"cut_counts_whole_text", "a\xc3\xa9\xe2\x82\xac", 3, L"a\u00e9", 3},
                    WidenCase{"cut_long_ascii", "abcdefgh", 4, L"abc", 8},
                    WidenCase{"stops_at_invalid_byte", "ab\xff" "cd", 16, L"ab", 2},
                    WidenCase{"stops_at_incomplete_sequence", "ab\xe2\x82", 16, L"ab", 2},
                    WidenCase{"empty", "", 16, L"", 0}, WidenCase{"null", nullptr, 16, L"", 0}),
    [](const testing::TestParamInfo<WidenCase>& info) { return std::string(info.param.name); });

// The same bytes that form one character in UTF-8 end the conversion here, so the outcome follows
// the thread's locale and not a fixed encoding.
TEST(WcslcpyFromStr, CLocaleRefusesBytesAbove127)
{
    ThreadLocale c_locale("C");
    ASSERT_TRUE(c_locale.ok());
    wchar_t buffer[8];
    EXPECT_EQ(hal_wcslcpy_from_str(buffer, "ab\xc3\xa9", 8), 2u);
    EXPECT_STREQ(buffer, L"ab");
}

// The mirror image of WidenCase: size and result are now bytes, with the terminator counted only
// in the size.
struct NarrowCase {
    const char* name;
    const wchar_t* source;
    size_t size;
    const char* expected;
    size_t result;
};

void PrintTo(const NarrowCase& c, std::ostream* os) { *os << c.name; }

class StrlcpyFromWchar : public testing::TestWithParam<NarrowCase> {};

TEST_P(StrlcpyFromWchar, NeverSplitsACharacter)
{
    ThreadLocale utf8("C.UTF-8");
    if (!utf8.ok()) {
        GTEST_SKIP() << "no C.UTF-8 locale";
    }
    const NarrowCase& c = GetParam();
    char buffer[16];
    memset(buffer, kFill, sizeof buffer);
    EXPECT_EQ(hal_strlcpy_from_wchar(buffer, c.source, c.size), c.result);
    EXPECT_STREQ(buffer, c.expected);
}

// The full text takes 1 + 2 + 3 = 6 bytes, so size 7 is the smallest that holds it. In
// "cut_counts_the_rest" size 4 has room for the first 1 + 2 bytes, and the result adds the
// remaining 3 + 1 + 1 to reach 8. In "no_gap_after_cut" the x alone would fit in the two free
// bytes but is only counted, giving 3 + 1 = 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrlcpyFromWchar,
    testing::Values(NarrowCase{"fits", L"a\u00e9\u20ac", 16, "a\xc3\xa9\xe2\x82\xac", 6},
                    NarrowCase{"exactly_fits", L"a\u00e9\u20ac", 7, "a\xc3\xa9\xe2\x82\xac", 6},
                    // The euro sign needs 3 bytes and only 2 are left: it is left out whole.
                    NarrowCase{"cut_before_character", L"a\u00e9\u20ac", 5, "a\xc3\xa9", 6},
                    NarrowCase{"cut_counts_the_rest", L"a\u00e9\u20acxy", 4, "a\xc3\xa9", 8},
                    // Nothing after a character that did not fit is stored, even if it would.
                    NarrowCase{"no_gap_after_cut", L"\u20acx", 3, "", 4},
                    NarrowCase{"empty", L"", 4, "", 0}, NarrowCase{"null", nullptr, 4, "", 0}),
    [](const testing::TestParamInfo<NarrowCase>& info) { return std::string(info.param.name); });

// A character that cannot be encoded ends both storing and counting, so the c and d behind it are
// missing from the result. A mere lack of room would have counted them.
TEST(StrlcpyFromWchar, StopsAtCharacterTheLocaleCannotWrite)
{
    ThreadLocale c_locale("C");
    ASSERT_TRUE(c_locale.ok());
    char buffer[8];
    EXPECT_EQ(hal_strlcpy_from_wchar(buffer, L"ab\u00e9cd", sizeof buffer), 2u);
    EXPECT_STREQ(buffer, "ab");
}

// There is no result field because the function returns its buffer argument instead of a length.
struct PrintCase {
    const char* name;
    const wchar_t* text;
    size_t size;
    const char* expected;
};

void PrintTo(const PrintCase& c, std::ostream* os) { *os << c.name; }

class WcharPrintToAsciiOrHex : public testing::TestWithParam<PrintCase> {};

TEST_P(WcharPrintToAsciiOrHex, WritesAsciiOrHexCodes)
{
    const PrintCase& c = GetParam();
    char buffer[32];
    memset(buffer, kFill, sizeof buffer);
    EXPECT_EQ(hal_wchar_print_to_ascii_or_hex(c.text, buffer, c.size), buffer);
    EXPECT_STREQ(buffer, c.expected);
}

// One character above 0x7f turns the whole text into hex codes of at least four lower-case digits,
// separated by spaces. Plain text may be cut after any character, but codes are kept whole, and
// the space before a dropped code is dropped with it.
INSTANTIATE_TEST_SUITE_P(
    Cases, WcharPrintToAsciiOrHex,
    testing::Values(PrintCase{"ascii", L"eth0", 32, "eth0"}, PrintCase{"ascii_cut", L"eth0", 3, "et"},
                    PrintCase{"del_is_ascii", L"a\u007f", 32, "a\x7f"},
                    PrintCase{"any_wide_makes_all_hex", L"a\u00e9b", 32, "0061 00e9 0062"},
                    PrintCase{"beyond_16_bits", L"\U0001f600", 32, "1f600"},
                    // 14 characters for three codes, only 13 room: the third is left out whole.
                    PrintCase{"hex_whole_codes_only", L"a\u00e9b", 14, "0061 00e9"},
                    PrintCase{"hex_exact_fit", L"a\u00e9b", 15, "0061 00e9 0062"},
                    PrintCase{"null_text", nullptr, 32, ""}, PrintCase{"empty_text", L"", 32, ""}),
    [](const testing::TestParamInfo<PrintCase>& info) { return std::string(info.param.name); });

// The buffer argument comes back even when nothing can be written, so a null buffer yields null.
TEST(WcharPrintToAsciiOrHex, ZeroSizeOrNullBufferWritesNothing)
{
    char buffer[4] = {'x', 'y', 'z', '\0'};
    EXPECT_EQ(hal_wchar_print_to_ascii_or_hex(L"ab", buffer, 0), buffer);
    EXPECT_STREQ(buffer, "xyz");
    EXPECT_EQ(hal_wchar_print_to_ascii_or_hex(L"ab", nullptr, 4), nullptr);
}

TEST(Memdup, MakesAnIndependentCopy)
{
    // Zero bytes at both ends show that the length decides how much is copied, not a terminator.
    const unsigned char data[] = {0x00, 0x01, 0xfe, 0xff, 0x00};
    auto* copy = static_cast<unsigned char*>(hal_memdup(data, sizeof data));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, data);
    EXPECT_EQ(memcmp(copy, data, sizeof data), 0);
    free(copy);

    // A length of zero still gives a block that the caller must free, so null is not the answer
    // for empty data.
    void* empty = hal_memdup(data, 0);
    EXPECT_NE(empty, nullptr);
    free(empty);
    EXPECT_EQ(hal_memdup(nullptr, 4), nullptr);
}

struct BasenameCase {
    const char* path;
    const char* expected;
};

// A null path is one of the rows, and streaming a null character pointer is undefined, so it gets
// a text of its own.
void PrintTo(const BasenameCase& c, std::ostream* os) { *os << (c.path != nullptr ? c.path : "(null)"); }

class Basename : public testing::TestWithParam<BasenameCase> {};

TEST_P(Basename, TakesThePartAfterTheLastSlash)
{
    const char* result = hal_basename(GetParam().path);
    if (GetParam().expected == nullptr) {
        EXPECT_EQ(result, nullptr);
    } else {
        EXPECT_STREQ(result, GetParam().expected);
    }
}

// A trailing slash gives an empty name, unlike POSIX basename, which would strip it and return
// "ruvi". The rows stay numbered because test names may not contain slashes.
INSTANTIATE_TEST_SUITE_P(Cases, Basename,
                         testing::Values(BasenameCase{"/usr/sbin/ruvid", "ruvid"}, BasenameCase{"ruvictl", "ruvictl"},
                                         BasenameCase{"./tools/cmmctl", "cmmctl"}, BasenameCase{"/", ""},
                                         BasenameCase{"/var/ruvi/", ""}, BasenameCase{"", ""},
                                         BasenameCase{nullptr, nullptr}));

// The result is a pointer into the argument, here at index 5, so it lives only as long as the path
// does and must not be freed.
TEST(Basename, PointsIntoThePath)
{
    const char* path = "/a/b/c";
    EXPECT_EQ(hal_basename(path), path + 5);
}

TEST(PidGet, GivesTheProcessId)
{
    uint32_t pid = 0;
    EXPECT_EQ(hal_pid_get(&pid), HAL_ERROR_SUCCESS);
    EXPECT_EQ(pid, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(hal_pid_get(nullptr), HAL_ERROR_INVALIDPARAMETER);
}

}  // namespace
