#include <gtest/gtest.h>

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
        logger.AddLogger(sink);
    }

    LinuxOcfLogger logger{&FixedClock};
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
    LinuxOcfLogger fresh(&FixedClock);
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
    LinuxOcfLogger logger;
    RecordingSink sink;
    logger.AddLogger(sink);
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < kLines; ++i) {
                logger.LogMessage(IOcfLog::kLevelError, "Error:", "thread", static_cast<uint32_t>(t), "%d-%d-end", t,
                                  i);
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
