#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "LinuxOcfLogger.h"
#include "fake_ocf_host.h"

namespace {

using fake_ocf::RecordingSink;

// The wall clock the logger reads in these tests.
struct timeval g_now = {};

int FixedClock(struct timeval* now)
{
    *now = g_now;
    return 0;
}

// The monotonic clock of the tests' site tables, in milliseconds.
uint64_t g_monotonicMs = 0;

uint64_t FakeMonotonicClock()
{
    return g_monotonicMs;
}

time_t UtcSeconds(int year, int month, int day, int hour, int minute, int second)
{
    struct tm broken = {};
    broken.tm_year = year - 1900;
    broken.tm_mon = month - 1;
    broken.tm_mday = day;
    broken.tm_hour = hour;
    broken.tm_min = minute;
    broken.tm_sec = second;
    return timegm(&broken);
}

class LinuxOcfLoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Local time is UTC here, so the expected texts hold on any machine.
        setenv("TZ", "UTC", 1);
        tzset();
        g_monotonicMs = 0;
        logger.AddLogger(sink);
    }

    OcfLogSiteLimit sites{&FakeMonotonicClock};
    LinuxOcfLogger logger{&FixedClock, &sites};
    RecordingSink sink;
};

TEST_F(LinuxOcfLoggerTest, LineCarriesLocalTimePrefixFileLineAndMessage)
{
    struct Case
    {
        time_t seconds;
        long microseconds;
        const char* prefix;
        const char* file;
        uint32_t line;
        const char* expected;
    };
    const Case cases[] = {
        {UtcSeconds(2024, 3, 5, 14, 7, 9), 42999, "Warning:", "./Timer/LinuxOcfTimer", 131,
         "2024-03-05T14:07:09.042 Warning:./Timer/LinuxOcfTimer(131) message 5"},
        {UtcSeconds(2026, 1, 2, 3, 4, 5), 0, "Error:", "Watchdog", 7,
         "2026-01-02T03:04:05.000 Error:Watchdog(7) message 5"},
        {UtcSeconds(2025, 12, 31, 23, 59, 59), 999999, "Info:", "f", 4294967295u,
         "2025-12-31T23:59:59.999 Info:f(4294967295) message 5"},
        {UtcSeconds(2030, 6, 15, 0, 0, 0), 1000, "", "", 0, "2030-06-15T00:00:00.001 (0) message 5"},
    };
    for (const Case& c : cases) {
        g_now.tv_sec = c.seconds;
        g_now.tv_usec = c.microseconds;
        logger.LogMessage(IOcfLog::kLevelError, c.prefix, c.file, c.line, "message %d", 5);
        ASSERT_FALSE(sink.Lines().empty());
        EXPECT_EQ(sink.Lines().back(), c.expected);
    }
}

TEST_F(LinuxOcfLoggerTest, LevelAboveTheThresholdReachesNoSink)
{
    struct Case
    {
        uint8_t threshold;
        uint8_t level;
        bool delivered;
    };
    const Case cases[] = {
        {10, 10, true}, {10, 20, false}, {40, 20, true}, {40, 40, true}, {40, 41, false}, {30, 40, false},
    };
    LinuxOcfLogger fresh(&FixedClock, &sites);
    RecordingSink freshSink;
    fresh.AddLogger(freshSink);
    fresh.LogMessage(20, "Warning:", "f", 1, "before any SetLogLevel");
    EXPECT_TRUE(freshSink.Lines().empty()) << "only errors pass until the threshold is raised";
    for (const Case& c : cases) {
        logger.SetLogLevel(c.threshold);
        const size_t before = sink.Lines().size();
        logger.LogMessage(c.level, "Info:", "f", 1, "x");
        EXPECT_EQ(sink.Lines().size() - before, c.delivered ? 1u : 0u)
            << "threshold " << int(c.threshold) << " level " << int(c.level);
    }
    EXPECT_EQ(sink.Levels().back(), 40) << "sinks get the level of the message";
}

TEST_F(LinuxOcfLoggerTest, LongMessagesAreCutTo1023Characters)
{
    const std::string text(2000, 'a');
    logger.LogMessage(IOcfLog::kLevelError, "Error:", "f", 1, "%s", text.c_str());
    const std::string line = sink.Lines().at(0);
    EXPECT_EQ(line.size(), std::string("2024-03-05T14:07:09.042 Error:f(1) ").size() + 1023);
    EXPECT_LE(line.size(), 1535u);
}

TEST_F(LinuxOcfLoggerTest, SinksReceiveOncePerEntryInTheOrderAdded)
{
    RecordingSink second;
    logger.AddLogger(second);
    logger.AddLogger(sink);
    logger.LogMessage(IOcfLog::kLevelError, "Error:", "f", 1, "one");
    EXPECT_EQ(sink.Lines().size(), 2u);
    EXPECT_EQ(second.Lines().size(), 1u);

    EXPECT_TRUE(logger.RemoveLogger(sink));
    logger.LogMessage(IOcfLog::kLevelError, "Error:", "f", 1, "two");
    EXPECT_EQ(sink.Lines().size(), 3u);
    EXPECT_TRUE(logger.RemoveLogger(sink));
    RecordingSink stranger;
    EXPECT_TRUE(logger.RemoveLogger(stranger)) << "also when it was not there";
    logger.LogMessage(IOcfLog::kLevelError, "Error:", "f", 1, "three");
    EXPECT_EQ(sink.Lines().size(), 3u);
    EXPECT_EQ(second.Lines().size(), 3u);
}

TEST(LinuxOcfLogger, WithoutSinksTheLineIsDiscarded)
{
    LinuxOcfLogger logger;
    testing::internal::CaptureStdout();
    logger.LogMessage(IOcfLog::kLevelError, "Error:", "f", 1, "nowhere");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(LinuxOcfLogger, LinesFromManyThreadsArriveWhole)
{
    OcfLogSiteLimit sites;
    LinuxOcfLogger logger(nullptr, &sites);
    RecordingSink sink;
    logger.AddLogger(sink);
    constexpr int kThreads = 4;
    // As many sites as the table holds at most.
    constexpr int kLines = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < kLines; ++i) {
                // A site of its own per line, so that no line is held back.
                logger.LogMessage(IOcfLog::kLevelError, "Error:", "thread", static_cast<uint32_t>(t * kLines + i),
                                  "%d-%d-end", t, i);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const std::vector<std::string> lines = sink.Lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    for (const std::string& line : lines) {
        EXPECT_EQ(line.substr(line.size() - 4), "-end");
    }
}

// Threads that flood their sites while another writes the held counts: every
// line logged is written or counted exactly once, whichever came first.
TEST(LinuxOcfLogger, FloodsAndHeldCountsFromManyThreadsAddUpToEveryLine)
{
    OcfLogSiteLimit sites;
    LinuxOcfLogger logger(nullptr, &sites);
    RecordingSink sink;
    logger.AddLogger(sink);
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::atomic<bool> flooding{true};
    std::thread writer([&] {
        while (flooding.load()) {
            logger.WriteHeldCounts();
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < kLines; ++i) {
                logger.LogMessage(IOcfLog::kLevelError, "Error:", "flood", static_cast<uint32_t>(t), "line %d", i);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    flooding.store(false);
    writer.join();
    logger.WriteHeldCounts();
    size_t accounted = 0;
    for (const std::string& line : sink.Lines()) {
        // A count line stands for the lines it counts, "...: N similar messages suppressed".
        const size_t suppressed = line.find(" similar messages suppressed");
        accounted += suppressed == std::string::npos ? 1 : std::stoul(line.substr(line.rfind(": ", suppressed) + 2));
    }
    EXPECT_EQ(accounted, static_cast<size_t>(kThreads * kLines));
}

// ---- the limit per call site ----------------------------------------------------------

// The lines of the sink from index "from" on, without their time stamps.
std::vector<std::string> Messages(const RecordingSink& sink, size_t from = 0)
{
    const size_t stamp = std::string("2024-03-05T14:07:09.042 ").size();
    std::vector<std::string> messages;
    const std::vector<std::string> lines = sink.Lines();
    for (size_t index = from; index < lines.size(); ++index) {
        messages.push_back(lines[index].substr(stamp));
    }
    return messages;
}

// Ten lines of a site pass in its window, the rest are dropped; the first
// line after the window comes after the count of those dropped, at the
// site's level, file and line, with the text of the site's last written line.
TEST_F(LinuxOcfLoggerTest, TenLinesOfASitePassAndTheCountOfTheRestPrecedesItsNextLineAfterTheWindow)
{
    struct Step
    {
        uint64_t atMs;
        int lines;
        std::vector<std::string> expected;
    };
    const std::vector<Step> steps = {
        {0, 9, {}},
        {5000, 1, {"Error:./device/Firmware(42) state busy = 9"}},
        {5001, 1, {}},
        {9999, 5, {}},
        {10000, 1,
         {"Error:./device/Firmware(42) state busy = 9: 6 similar messages suppressed",
          "Error:./device/Firmware(42) state busy = 16"}},
        {10001, 9, {}},
        {15000, 3, {}},
        {20000, 1,
         {"Error:./device/Firmware(42) state busy = 25: 3 similar messages suppressed",
          "Error:./device/Firmware(42) state busy = 29"}},
        {40000, 1, {"Error:./device/Firmware(42) state busy = 30"}},
    };
    int busy = 0;
    for (const Step& step : steps) {
        g_monotonicMs = step.atMs;
        const size_t before = sink.Lines().size();
        for (int index = 0; index < step.lines; ++index) {
            logger.LogMessage(IOcfLog::kLevelError, "Error:", "./device/Firmware", 42, "state busy = %d", busy++);
        }
        std::vector<std::string> last = Messages(sink, before);
        if (step.expected.empty()) {
            EXPECT_EQ(last.size(), static_cast<size_t>(step.atMs == 0 || step.atMs == 10001 ? step.lines : 0))
                << step.atMs;
        }
        else {
            ASSERT_GE(last.size(), step.expected.size()) << step.atMs;
            last.erase(last.begin(), last.end() - static_cast<long>(step.expected.size()));
            EXPECT_EQ(last, step.expected) << step.atMs;
        }
    }
}

// A site is its file and line: a flood of one leaves every other alone, and
// a text that changes does not make a new site.
TEST_F(LinuxOcfLoggerTest, EverySiteHasALimitOfItsOwn)
{
    // One statement: only the printed file and line tell the sites apart.
    const auto log = [this](const char* file, uint32_t line, const std::string& text) {
        logger.LogMessage(IOcfLog::kLevelError, "Error:", file, line, "%s", text.c_str());
    };
    for (int index = 0; index < 50; ++index) {
        log("./a", 1, "flood " + std::to_string(index));
    }
    const size_t before = sink.Lines().size();
    ASSERT_EQ(before, 10u);
    log("./a", 2, "other line");
    log("./b", 1, "other file");
    log("./a", 1, "same site, other text");
    EXPECT_EQ(Messages(sink, before),
              (std::vector<std::string>{"Error:./a(2) other line", "Error:./b(1) other file"}));
}

// A statement is its site (source file and line) with the tag and line it
// prints. Statements that print one tag and line, as the routing bridge's
// files do at equal line numbers and a wrapper does for each of its callers,
// are limited apart: a flood of one neither holds the other back nor gives
// it its count or text.
TEST_F(LinuxOcfLoggerTest, StatementsPrintingOneTagAndLineAreLimitedApart)
{
    struct Case
    {
        const char* name;
        OcfLogSite flooding;
        OcfLogSite other;
    };
    const Case cases[] = {
        {"one line number in two files", OcfLogSite("Ruvi/VelinRuviConfigure.cpp", 180),
         OcfLogSite("Ruvi/VelinRuviProcess.cpp", 180)},
        {"two callers of one wrapper", OcfLogSite("common/OCA/OCF/Ocp1NetworkAddress.cpp", 88),
         OcfLogSite("common/OCA/OCF/Ocp1NetworkAddress.cpp", 134)},
    };
    for (const Case& test : cases) {
        OcfLogSiteLimit table(&FakeMonotonicClock);
        LinuxOcfLogger caseLogger(&FixedClock, &table);
        RecordingSink caseSink;
        caseLogger.AddLogger(caseSink);
        g_monotonicMs = 0;
        for (int index = 0; index < 15; ++index) {
            caseLogger.LogMessage(IOcfLog::kLevelError, "Error:", "./Ruvi/VelinRuvi", {180, test.flooding},
                                  "flood %d", index);
        }
        caseLogger.LogMessage(IOcfLog::kLevelError, "Error:", "./Ruvi/VelinRuvi", {180, test.other}, "other");
        g_monotonicMs = 10000;
        caseLogger.LogMessage(IOcfLog::kLevelError, "Error:", "./Ruvi/VelinRuvi", {180, test.other}, "other again");
        caseLogger.LogMessage(IOcfLog::kLevelError, "Error:", "./Ruvi/VelinRuvi", {180, test.flooding}, "flood");
        const std::vector<std::string> messages = Messages(caseSink, 10);
        EXPECT_EQ(messages, (std::vector<std::string>{"Error:./Ruvi/VelinRuvi(180) other",
                                                      "Error:./Ruvi/VelinRuvi(180) other again",
                                                      "Error:./Ruvi/VelinRuvi(180) flood 9: 5 similar messages "
                                                      "suppressed",
                                                      "Error:./Ruvi/VelinRuvi(180) flood"}))
            << test.name;
    }
}

// A plain line number, as the logging macros pass __LINE__, takes the site
// of the statement it is written in.
TEST_F(LinuxOcfLoggerTest, APlainLineNumberIsTheSiteOfItsStatement)
{
    for (int index = 0; index < 15; ++index) {
        logger.LogMessage(IOcfLog::kLevelError, "Error:", "./Ruvi/VelinRuvi", 294, "flood %d", index);
    }
    logger.LogMessage(IOcfLog::kLevelError, "Error:", "./Ruvi/VelinRuvi", 294, "another statement");
    EXPECT_EQ(Messages(sink, 10), (std::vector<std::string>{"Error:./Ruvi/VelinRuvi(294) another statement"}));
}

// A logger without sinks leaves the table alone: counts it would take out
// wait for a logger that writes, as from one updater pass (its logger with a
// sink) over the start of the next (a new logger, before its sink) to the
// next pass's first line.
TEST_F(LinuxOcfLoggerTest, CountsWaitThroughALoggerWithoutSinks)
{
    // One statement, through either logger.
    const auto log = [](LinuxOcfLogger& through, const std::string& text) {
        through.LogMessage(IOcfLog::kLevelError, "Error:", "./updater", 5, "%s", text.c_str());
    };
    for (int index = 0; index < 15; ++index) {
        log(logger, "flood " + std::to_string(index));
    }
    ASSERT_TRUE(logger.RemoveLogger(sink));
    g_monotonicMs = 10000;
    LinuxOcfLogger nextPass(&FixedClock, &sites);
    log(nextPass, "before the sink");
    log(logger, "after the sink");
    nextPass.WriteHeldCounts();
    ASSERT_EQ(sink.Lines().size(), 10u);
    nextPass.AddLogger(sink);
    log(nextPass, "with the sink");
    EXPECT_EQ(Messages(sink, 10), (std::vector<std::string>{"Error:./updater(5) flood 9: 5 similar messages suppressed",
                                                            "Error:./updater(5) with the sink"}));
}

// Counts of sites silent since their flood, the overflow record's among them,
// come out when the held counts are written, each once, whether or not their
// window has ended.
TEST_F(LinuxOcfLoggerTest, HeldCountsAreWrittenOnce)
{
    constexpr uint32_t kSites = static_cast<uint32_t>(OcfLogSiteLimit::kSiteCount);
    for (int index = 0; index < 12; ++index) {
        logger.LogMessage(IOcfLog::kLevelError, "Error:", "./site", 0, "site 0 line %d", index);
    }
    for (uint32_t site = 1; site < kSites + 13; ++site) {
        logger.LogMessage(IOcfLog::kLevelError, "Error:", "./site", site, "site %u", site);
    }
    const size_t before = sink.Lines().size();
    logger.WriteHeldCounts();
    EXPECT_EQ(Messages(sink, before),
              (std::vector<std::string>{"Error:./site(0) site 0 line 9: 2 similar messages suppressed",
                                        "Error:./site(268) Lines of call sites beyond the log limit's table: 3 "
                                        "similar messages suppressed"}));
    logger.WriteHeldCounts();
    EXPECT_EQ(sink.Lines().size(), before + 2);
}

// A line seen once is written whole: its text is neither cut nor counted.
TEST_F(LinuxOcfLoggerTest, ALineSeenOnceIsWrittenWhole)
{
    const std::string text(1000, 't');
    logger.LogMessage(IOcfLog::kLevelError, "Error:", "./once", 7, "%s end", text.c_str());
    g_monotonicMs = 60000;
    logger.LogMessage(IOcfLog::kLevelError, "Error:", "./once", 7, "again");
    EXPECT_EQ(Messages(sink), (std::vector<std::string>{"Error:./once(7) " + text + " end", "Error:./once(7) again"}));
}

// Lines above the threshold are neither written nor counted.
TEST_F(LinuxOcfLoggerTest, LinesAboveTheThresholdDoNotCount)
{
    logger.SetLogLevel(IOcfLog::kLevelError);
    for (int index = 0; index < 30; ++index) {
        logger.LogMessage(IOcfLog::kLevelInfo, "Info:", "./quiet", 3, "detail %d", index);
    }
    logger.SetLogLevel(IOcfLog::kLevelInfo);
    for (int index = 0; index < 10; ++index) {
        logger.LogMessage(IOcfLog::kLevelInfo, "Info:", "./quiet", 3, "detail %d", index);
    }
    EXPECT_EQ(sink.Lines().size(), 10u);
    EXPECT_EQ(Messages(sink).front(), "Info:./quiet(3) detail 0");
}

// The table holds a bounded number of sites. While all of them are in an
// open window, new sites share one overflow record under the same limit,
// and its count comes at the first line after its window, whichever site
// writes it; a site whose window has ended gives its entry up to a new one,
// and the count it still held comes out then. Nothing is dropped uncounted.
TEST_F(LinuxOcfLoggerTest, AFullTableStillCountsEveryDroppedLine)
{
    constexpr uint32_t kSites = static_cast<uint32_t>(OcfLogSiteLimit::kSiteCount);
    // Site 0 floods: 10 written, 5 counted.
    for (int index = 0; index < 15; ++index) {
        logger.LogMessage(IOcfLog::kLevelError, "Error:", "./site", 0, "site 0 line %d", index);
    }
    for (uint32_t site = 1; site < kSites; ++site) {
        logger.LogMessage(IOcfLog::kLevelError, "Error:", "./site", site, "site %u", site);
    }
    g_monotonicMs = 1000;
    size_t before = sink.Lines().size();
    for (uint32_t site = kSites; site < kSites + 14; ++site) {
        logger.LogMessage(IOcfLog::kLevelError, "Error:", "./site", site, "site %u", site);
    }
    std::vector<std::string> last = Messages(sink, before);
    ASSERT_EQ(last.size(), 10u) << "new sites share the overflow's limit";
    EXPECT_EQ(last.front(), "Error:./site(256) site 256") << "each first line in full";

    // Window over: the first idle entry (site 0) goes to a new site, with
    // site 0's count; the overflow's count goes out at the same time.
    g_monotonicMs = 11000;
    before = sink.Lines().size();
    logger.LogMessage(IOcfLog::kLevelError, "Error:", "./new", 9, "new site");
    EXPECT_EQ(Messages(sink, before),
              (std::vector<std::string>{"Error:./site(0) site 0 line 9: 5 similar messages suppressed",
                                        "Error:./site(269) Lines of call sites beyond the log limit's table: 4 similar "
                                        "messages suppressed",
                                        "Error:./new(9) new site"}));
}

class LoggingSink : public IOcfLog::IOcfLogger
{
public:
    explicit LoggingSink(IOcfLog& log) : m_log(log) {}
    void LogInternal(uint8_t, const std::string&) override
    {
        m_log.LogMessage(IOcfLog::kLevelError, "Error:", "sink", 1, "from inside a sink");
    }

private:
    IOcfLog& m_log;
};

TEST(LinuxOcfLoggerDeathTest, ASinkThatLogsIsCaught)
{
#ifdef NDEBUG
    GTEST_SKIP() << "the check is an assertion";
#else
    EXPECT_DEATH(
        {
            LinuxOcfLogger logger;
            LoggingSink sink(logger);
            logger.AddLogger(sink);
            logger.LogMessage(IOcfLog::kLevelError, "Error:", "f", 1, "first");
        },
        "must not log");
#endif
}

}  // namespace
