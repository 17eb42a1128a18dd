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

struct Step {
    uint64_t now_ms;
    bool pass;
    uint32_t reported;  // suppressed lines of the window that just ended
};

TEST(HalLogLimit, AllowsTheLinesOfAWindowThenCountsAndReportsTheRest)
{
    hal_log_limit limit;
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
    for (int i = 0; i < 1000; ++i)
        passed += hal_log_limit_check(&limit, 7000 + static_cast<uint64_t>(i), nullptr) ? 1 : 0;
    EXPECT_EQ(passed, 10);
    uint32_t reported = 0;
    EXPECT_TRUE(hal_log_limit_check(&limit, 17000, &reported));
    EXPECT_EQ(reported, 990u);
}

TEST(HalLogLimit, LimitedLogWritesOnlyWhatPassesAndNothingAboveTheThreshold)
{
    char* data = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&data, &size);
    ASSERT_NE(stream, nullptr);
    hal_logger* log = hal_log_new();
    ASSERT_NE(log, nullptr);
    hal_log_set_stream(log, stream);
    hal_log_set_timestamping(log, HAL_LOG_DEST_STREAM, 0);
    hal_log_set_threshold(log, HAL_LOG_DEST_STREAM, HAL_LOGLEVEL_WARNING);
    hal_log_limit limit;
    hal_log_limit_init_with(&limit, 3, 3600);
    for (int i = 0; i < 50; ++i)
        hal_log_limited(log, &limit, "flood", HAL_LOGLEVEL_WARNING, "bad datagram %d\n", i);
    // Filtered out by the threshold: neither written nor counted.
    hal_log_limit quiet;
    hal_log_limit_init_with(&quiet, 1, 3600);
    for (int i = 0; i < 5; ++i)
        hal_log_limited(log, &quiet, "quiet", HAL_LOGLEVEL_DEBUG, "detail %d\n", i);
    EXPECT_EQ(quiet.written, 0u);
    EXPECT_EQ(quiet.suppressed, 0u);
    fflush(stream);
    EXPECT_EQ(std::string(data, size), "Warning bad datagram 0\nWarning bad datagram 1\nWarning bad datagram 2\n");
    EXPECT_EQ(limit.suppressed, 47u);
    hal_log_delete(log);
    fclose(stream);
    free(data);
}

struct EscapeCase {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(HalLogEscape, MakesOutsideTextOneShortPrintableLine)
{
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
