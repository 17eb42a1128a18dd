// Rate limits for repeated log lines and the escaping of outside text, which
// together keep a flood of faulty datagrams from filling the disk or forging
// log lines.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hal_log.h"
#include "hal_log_limit.h"

namespace {

// Holds one call of the limiter and the answer it must give. The rows run in order against one
// limiter, so each expectation depends on the rows before it.
struct Step {
    uint64_t now_ms;
    bool pass;
    uint32_t reported;  // suppressed lines of the window that just ended
};

TEST(HalLogLimit, AllowsTheLinesOfAWindowThenCountsAndReportsTheRest)
{
    hal_log_limit limit;
    // Two lines are allowed per window of ten seconds, while the clock passed to the check is in
    // milliseconds. The window counts from its first line: 1000 + 10000 = 11000, so 10999 is still
    // dropped and 11000 passes.
    hal_log_limit_init_with(&limit, 2, 10);
    const Step steps[] = {
        {1000, true, 0},   {1001, true, 0},  {1002, false, 0}, {5000, false, 0},
        {10999, false, 0},
        // The window of 10 s has passed: the next line opens a new one and
        // brings the count of the old one.
        {11000, true, 3},  {11001, true, 0}, {11002, false, 0},
        // A long quiet spell: one fresh window, nothing more to report than the one dropped line.
        {500000, true, 1}, {500001, true, 0},
    };
    for (const Step& step : steps) {
        // Starts at a value no row expects, so a check that left the output unwritten would fail.
        // The count has to be set to 0 for dropped lines too.
        uint32_t reported = 99;
        EXPECT_EQ(hal_log_limit_check(&limit, step.now_ms, &reported), step.pass) << step.now_ms;
        EXPECT_EQ(reported, step.reported) << step.now_ms;
    }
}

TEST(HalLogLimit, DefaultsToTenLinesInTenSeconds)
{
    hal_log_limit limit;
    hal_log_limit_init(&limit);
    int passed = 0;
    // The times run from 7000 to 7999, all inside the window that ends at 17000. Passing no output
    // for the count is allowed and does not lose it: the 1000 - 10 = 990 dropped lines are still
    // reported by the first call of the next window.
    for (int i = 0; i < 1000; ++i)
        passed += hal_log_limit_check(&limit, 7000 + static_cast<uint64_t>(i), nullptr) ? 1 : 0;
    EXPECT_EQ(passed, 10);
    uint32_t reported = 0;
    EXPECT_TRUE(hal_log_limit_check(&limit, 17000, &reported));
    EXPECT_EQ(reported, 990u);
}

// A logger writing bare lines into memory.
class LimitedLog : public testing::Test {
protected:
    void SetUp() override
    {
        // The limits belong to the logging statements and outlive a test. LogBadDatagram is used
        // by two tests, so without this reset the later one could find its ten lines already
        // spent.
        hal_log_limit_reset_sites();
        // The stream allocates the buffer itself and updates data_ and size_ only on a flush or
        // close. The buffer has to be freed by the fixture.
        stream_ = open_memstream(&data_, &size_);
        ASSERT_NE(stream_, nullptr);
        log_ = hal_log_new();
        ASSERT_NE(log_, nullptr);
        hal_log_set_stream(log_, stream_);
        // Without timestamps the output is fixed, so tests can compare whole lines.
        hal_log_set_timestamping(log_, HAL_LOG_DEST_STREAM, 0);
        hal_log_set_threshold(log_, HAL_LOG_DEST_STREAM, HAL_LOGLEVEL_WARNING);
    }
    void TearDown() override
    {
        // The order matters: the logger goes while its stream is still open, and fclose may still
        // move the buffer, so data_ is final only after it and is freed last.
        hal_log_delete(log_);
        fclose(stream_);
        free(data_);
    }
    std::string Text()
    {
        // Brings data_ and size_ up to date; without it lines still buffered in the stream would
        // be absent.
        fflush(stream_);
        return std::string(data_, size_);
    }
    size_t Count(const std::string& part)
    {
        const std::string text = Text();
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }

    char* data_ = nullptr;
    size_t size_ = 0;
    FILE* stream_ = nullptr;
    hal_logger* log_ = nullptr;
};

// A function of its own, so that calls from any test or loop pass through the same statement and
// share its one limit.
void LogBadDatagram(hal_logger* log, int i)
{
    HAL_LOG_LIMITED(log, HAL_LOGLEVEL_WARNING, "bad datagram %d\n", i);
}

void LogRefusal(hal_logger* log, int i)
{
    HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "refusing request %d\n", i);
}

// Counts the calls of Evaluated, which shows whether a log argument was computed. It keeps its
// value between tests, so each user sets it to zero first.
int g_evaluated = 0;

const char* Evaluated()
{
    ++g_evaluated;
    return "x";
}

// The two statements take turns for 50 rounds and each gets its own ten lines, numbers 0 to 9.
// With one shared limit only five of each would appear.
TEST_F(LimitedLog, EachStatementWritesItsOwnLinesAndNothingAboveTheThreshold)
{
    g_evaluated = 0;
    for (int i = 0; i < 50; ++i) {
        LogBadDatagram(log_, i);
        LogRefusal(log_, i);
        // Filtered out by the threshold: neither evaluated, written nor counted.
        HAL_LOG_LIMITED(log_, HAL_LOGLEVEL_DEBUG, "detail %s\n", Evaluated());
    }
    EXPECT_EQ(g_evaluated, 0);
    std::string expected;
    for (int i = 0; i < 10; ++i)
        expected +=
            "Warning bad datagram " + std::to_string(i) + "\nError refusing request " + std::to_string(i) + "\n";
    EXPECT_EQ(Text(), expected);
}

TEST_F(LimitedLog, ArgumentsOfADroppedLineAreNotEvaluated)
{
    g_evaluated = 0;
    for (int i = 0; i < 30; ++i)
        HAL_LOG_LIMITED(log_, HAL_LOGLEVEL_WARNING, "peer %s\n", Evaluated());
    EXPECT_EQ(g_evaluated, 10);
}

TEST_F(LimitedLog, HeldCountsAreWrittenUnderTheLastTextOfTheirStatement)
{
    for (int i = 0; i < 25; ++i)
        LogBadDatagram(log_, i);
    for (int i = 0; i < 12; ++i)
        LogRefusal(log_, i);
    // The counts are 25 - 10 = 15 and 12 - 10 = 2. The text shown is that of the last line
    // written, number 9, not of the last one dropped, because dropped lines are never formatted.
    hal_log_limit_write_held(log_);
    const std::string text = Text();
    EXPECT_NE(text.find("Warning bad datagram 9: 15 similar messages suppressed\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Error refusing request 9: 2 similar messages suppressed\n"), std::string::npos) << text;
    EXPECT_EQ(Count("similar messages suppressed"), 2u);
    // Written once: a second exit path finds nothing held.
    hal_log_limit_write_held(log_);
    EXPECT_EQ(Count("similar messages suppressed"), 2u);
}

TEST_F(LimitedLog, AStatementAdmitsAWholeDumpAsOneLine)
{
    for (int i = 0; i < 14; ++i) {
        // One admission covers everything in the block, so both lines of a dump appear or neither
        // does. Of 14 passes 10 are admitted, and the 4 held ones are reported under the fixed
        // label given here.
        if (HAL_LOG_LIMIT_ADMITS(log_, HAL_LOGLEVEL_WARNING, "request dumps")) {
            hal_log(log_, HAL_LOGLEVEL_WARNING, "dump %d\n", i);
            hal_log(log_, HAL_LOGLEVEL_WARNING, "  body\n");
        }
    }
    EXPECT_EQ(Count("dump "), 10u);
    EXPECT_EQ(Count("  body"), 10u);
    hal_log_limit_write_held(log_);
    EXPECT_NE(Text().find("Warning request dumps: 4 similar messages suppressed\n"), std::string::npos) << Text();
}

TEST_F(LimitedLog, TheKeptTextIsTheFirstLineCutShort)
{
    const std::string name(200, 'n');
    for (int i = 0; i < 11; ++i)
        HAL_LOG_LIMITED(log_, HAL_LOGLEVEL_WARNING, "%s\nsecond line\n", name.c_str());
    hal_log_limit_write_held(log_);
    // The kept text has to fit its buffer with three dots and the terminating zero, which leaves
    // the size minus 4 for the name. Nothing after the line break is kept.
    const std::string kept = std::string(HAL_LOG_SITE_TEXT_SIZE - 4, 'n') + "...";
    EXPECT_NE(Text().find("Warning " + kept + ": 1 similar messages suppressed\n"), std::string::npos) << Text();
}

struct EscapeCase {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(HalLogEscape, MakesOutsideTextOneShortPrintableLine)
{
    // The row with control bytes gives its length, 8, because a string built from the bare literal
    // would end at its leading zero byte. Doubling the backslash keeps a literal \x0a in the input
    // distinct from an escaped line break.
    const EscapeCase cases[] = {
        {"plain text stays", "MASTER 1", "MASTER 1"},
        {"line breaks cannot forge lines", "1\nWarning forged", "1\\x0aWarning forged"},
        {"control and high bytes", std::string("\x00\x1b[31m\x7f\xff", 8), "\\x00\\x1b[31m\\x7f\\xff"},
        {"backslash doubled", "a\\x0a", "a\\\\x0a"},
        {"long text cut", std::string(1024, 'z'), std::string(HAL_LOG_ESCAPE_INPUT_MAX, 'z') + "..."},
        {"empty", "", ""},
    };
    for (const EscapeCase& c : cases) {
        char out[HAL_LOG_ESCAPED_SIZE];
        EXPECT_EQ(std::string(hal_log_escape(c.input.data(), c.input.size(), out, sizeof(out))), c.expected)
            << c.name;
    }
}

TEST(HalLogEscape, AlwaysFitsAndTerminatesASmallBuffer)
{
    const std::string text(100, '\n');
    for (size_t size = 1; size < 16; ++size) {
        // One byte more than the size passed on, so the last '#' reveals a write past the end. At
        // size 1 only the terminating zero fits and the text is empty.
        std::vector<char> out(size + 1, '#');
        hal_log_escape(text.data(), text.size(), out.data(), size);
        const std::string written(out.data());
        EXPECT_LT(written.size(), size) << size;
        EXPECT_EQ(out[size], '#') << size;
        // Pieces are never split: only whole \x0a escapes and the cut mark.
        EXPECT_EQ(written.find_first_not_of("\\x0a."), std::string::npos) << written;
    }
}

}  // namespace
