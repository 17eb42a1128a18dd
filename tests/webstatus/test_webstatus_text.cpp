/*
 * Checks the text helpers that cut script output into lines, words and column ranges, and the one
 * that escapes text for HTML. Most checks walk a table of inputs with the exact result expected;
 * the line cases run as a parameterized suite, so each reports as a test of its own. The helpers
 * are called directly on literals, so no script is run and the tests share no state.
 */
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "named_cases.h"
#include "webstatus_html.h"
#include "webstatus_text.h"

namespace {

using named_cases::PrintTo;

using webstatus::FirstLine;
using webstatus::HtmlEscape;
using webstatus::Slice;
using webstatus::SplitLines;
using webstatus::SplitWords;

struct LinesCase {
    const char* name;
    std::string output;
    size_t line_size;
    std::vector<std::string> expected;
};

class WebstatusScriptLines : public testing::TestWithParam<LinesCase> {};

TEST_P(WebstatusScriptLines, AreCutAtNewlinesAndAtTheLineBuffer)
{
    const LinesCase& c = GetParam();
    EXPECT_EQ(SplitLines(c.output, c.line_size), c.expected);
}

// The generated test names use the index because gtest accepts no spaces in them, and the case
// names contain spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebstatusScriptLines,
    testing::Values(LinesCase{"empty output has no line", "", 64, {}},
                    LinesCase{"newline ends each line", "a b\nc\n", 64, {"a b", "c"}},
                    LinesCase{"last line without newline counts", "a\nb", 64, {"a", "b"}},
                    LinesCase{"empty line in the middle stays", "a\n\nb\n", 64, {"a", "", "b"}},
                    // A 64-byte buffer holds 63 characters; the rest of the line is dropped.
                    LinesCase{"overlong line is cut, its rest dropped", std::string(70, 'x') + "\nnext\n", 64,
                              {std::string(63, 'x'), "next"}},
                    LinesCase{"line of exactly the buffer minus one", std::string(63, 'y') + "\n", 64,
                              {std::string(63, 'y')}}),
    [](const testing::TestParamInfo<LinesCase>& info) { return "case" + std::to_string(info.index); });

TEST(WebstatusScriptFirstLine, IsTheFirstLineOrAbsentForEmptyOutput)
{
    // One string serves all the calls, so the empty first line below must overwrite "one two"
    // rather than leave it standing.
    std::string line = "previous";
    EXPECT_FALSE(FirstLine("", 64, &line));
    ASSERT_TRUE(FirstLine("one two\nthree\n", 64, &line));
    EXPECT_EQ(line, "one two");
    ASSERT_TRUE(FirstLine("\nsecond\n", 64, &line));
    EXPECT_EQ(line, "");
    // The cut also applies without a newline: a size of 200 keeps 199 of the 300 characters.
    ASSERT_TRUE(FirstLine(std::string(300, 'z'), 200, &line));
    EXPECT_EQ(line, std::string(199, 'z'));
}

struct WordsCase {
    const char* line;
    std::vector<std::string> expected;
};

TEST(WebstatusScriptWords, AreSeparatedByAnyRunOfWhiteSpace)
{
    // Bytes above 0x7F, as in the UTF-8 row, belong to words and must not be taken for white
    // space.
    const WordsCase cases[] = {
        {"", {}},
        {"   ", {}},
        {"RUNNING 3 125", {"RUNNING", "3", "125"}},
        {"  lead\tand\t\ttabs  trail  ", {"lead", "and", "tabs", "trail"}},
        {"a\rb\vc\fd", {"a", "b", "c", "d"}},
        {"\xC3\xA9t\xC3\xA9 caf\xC3\xA9", {"\xC3\xA9t\xC3\xA9", "caf\xC3\xA9"}},
    };
    for (const WordsCase& c : cases) {
        EXPECT_EQ(SplitWords(c.line), c.expected) << "line: " << c.line;
    }
}

struct SliceCase {
    const char* line;
    size_t from;
    size_t length;
    const char* expected;
};

TEST(WebstatusFixedColumns, OfShortLinesAreEmptyOrShortNeverAnError)
{
    // The second row starts exactly at the end of its 11 characters. The third starts one past the
    // end of 10, where std::string::substr would throw, yet an empty string is expected.
    const SliceCase cases[] = {
        {"0123456789ABCDEFGHIJ", 11, 28, "BCDEFGHIJ"},
        {"0123456789A", 11, 28, ""},
        {"0123456789", 11, 28, ""},
        {"", 0, 19, ""},
        {"short", 0, 19, "short"},
        {"0123456789", 40, std::string::npos, ""},
        {"0123456789", 3, std::string::npos, "3456789"},
    };
    for (const SliceCase& c : cases) {
        EXPECT_EQ(Slice(c.line, c.from, c.length), c.expected) << c.line << " from " << c.from;
    }
}

TEST(WebstatusHtmlEscaping, TurnsEveryMarkupCharacterIntoAnEntity)
{
    // Escaping is not idempotent: the ampersand of an existing entity is escaped again. Percent
    // signs and UTF-8 bytes pass through unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"plain 192.168.10.2 text", "plain 192.168.10.2 text"},
        {"<img src=x onerror=\"a('b')\">", "&lt;img src=x onerror=&quot;a(&#39;b&#39;)&quot;&gt;"},
        {"R&D", "R&amp;D"},
        {"&amp;", "&amp;amp;"},
        {"%DATA_CONTENT%", "%DATA_CONTENT%"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(HtmlEscape(text), expected) << text;
    }
}

}  // namespace
