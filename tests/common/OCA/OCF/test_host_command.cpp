// What the host programs the OCA daemons start write besides their answer:
// each line logged as it arrives, escaped, under the caller's site's limit
// and with what a run leaves out counted, for programs whose end is awaited
// and for programs left to run; the background reader's programs never
// block on their output, are reaped, leave no descriptor and no thread.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HostCommand.h"
#include "OcfHostInterface.h"
#include "child_lifetime.h"
#include "fake_ocf_host.h"
#include "host_program_log.h"
#include "netns_fixture.h"
#include "thread_count.h"

namespace host_command_test {
namespace {

// What a stand-in writes besides its answer: a line and an empty line that
// end in CRLF, an escape sequence and a line shaped like one of the device's
// own, the last line without its line feed.
const std::string kNoise =
    std::string("printf 'first\\r\\n\\r\\n") + host_program_log::kForgedLine + "\\n\\033[31mred' >&2";
const std::vector<std::string> kNoiseLogged = {"first", host_program_log::kForgedLine, "\\x1b[31mred"};

// Reaped: its process is gone, not a zombie waiting for us.
bool Reaped(pid_t pid)
{
    return pid > 1 && access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

size_t OpenDescriptors()
{
    size_t count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(dir);
    }
    return count;
}

class HostCommandLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(OcfHostInterface::GetInstance()->Initialize(m_factory, 0, 0, 0, 0));
        // The counts below are those of one window, however slow the machine.
        m_factory.lastLogger->ResetLimits(HAL_LOG_LIMIT_DEFAULT_LINES, fake_ocf::Logger::StandingClock);
        m_directory = ruvi_test::MakeTempDir("hostcommand-");
        ASSERT_FALSE(m_directory.empty());
    }
    void TearDown() override
    {
        OcfHostInterface::GetInstance()->Terminate();
        OcfHostInterface::FreeInstance();
        ruvi_test::RemoveTempDir(m_directory);
    }

    std::vector<std::string> Lines() const { return m_factory.lastLogger->sink.Lines(); }

    // The texts logged for the program as "<kind> of <program>: <text>", in
    // order, and its line about what a run left out ("" when none).
    struct Logged
    {
        std::vector<std::string> lines;
        std::string losses;
    };
    Logged LoggedFor(const std::string& kind, const std::string& program) const
    {
        Logged logged;
        logged.lines = host_program_log::Texts(Lines(), kind, program, host_program_log::kLines, true);
        const std::vector<std::string> losses =
            host_program_log::Texts(Lines(), kind, program, host_program_log::kLosses);
        if (!losses.empty()) {
            logged.losses = losses.back();
        }
        return logged;
    }

    void ExpectNoForgedLine() const { host_program_log::ExpectNoForgedLine(Lines()); }

    fake_ocf::Factory m_factory;
    std::string m_directory;
};

// ---- Programs whose end is awaited

struct AwaitedCase
{
    const char* label;
    size_t maxLineLength;
    const char* kind;
    std::string firstLine;
    std::vector<std::string> logged;
};

void PrintTo(const AwaitedCase& c, std::ostream* os)
{
    *os << c.label;
}

class AwaitedOutputTest : public HostCommandLogTest, public ::testing::WithParamInterface<AwaitedCase>
{
};

TEST_P(AwaitedOutputTest, WhatIsNotTheAnswerIsLoggedLineByLineEscaped)
{
    const AwaitedCase& c = GetParam();
    const HostCommandResult result =
        RunHostCommand({"/bin/sh", "-c", "echo answer; echo more; " + kNoise}, c.maxLineLength, 20000);
    EXPECT_TRUE(result.Succeeded());
    EXPECT_EQ(result.firstLine, c.firstLine);
    const Logged logged = LoggedFor(c.kind, "/bin/sh");
    EXPECT_EQ(logged.lines, c.logged);
    EXPECT_EQ(logged.losses, "");
    ExpectNoForgedLine();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AwaitedOutputTest,
    ::testing::Values(AwaitedCase{"answer_read", 254, "Standard error", "answer", kNoiseLogged},
                      // The network restart, hwclock, the mDNS responder's start.
                      AwaitedCase{"no_answer_wanted", 0, "Output", "",
                                  {"answer", "more", kNoiseLogged[0], kNoiseLogged[1], kNoiseLogged[2]}}),
    [](const ::testing::TestParamInfo<AwaitedCase>& info) { return std::string(info.param.label); });

// The main loop waits for the program; a test thread plays it, so that the
// test can see the line in the log while the program still runs.
TEST_F(HostCommandLogTest, AnAwaitedProgramsLinesAreLoggedWhileItRuns)
{
    const std::string go = m_directory + "/go";
    HostCommandResult result;
    std::thread loop([&] {
        result = RunHostCommand({"/bin/sh", "-c",
                                 "echo 'before the wait' >&2; while [ ! -e '" + go + "' ]; do sleep 0.05; done; "
                                 "echo on"},
                                254, 60000);
    });
    const bool seen = ruvi_test::WaitFor(
        [&] { return !LoggedFor("Standard error", "/bin/sh").lines.empty(); }, std::chrono::seconds(30));
    std::ofstream(go).close();
    loop.join();
    EXPECT_TRUE(seen);
    EXPECT_TRUE(result.Succeeded());
    EXPECT_EQ(result.firstLine, "on");
    EXPECT_EQ(LoggedFor("Standard error", "/bin/sh").lines, std::vector<std::string>{"before the wait"});
}

// Far more than a pipe holds, on both outputs: the program never blocks,
// a run logs as many lines as the limit's window allows, and says how many
// it left out and cut.
TEST_F(HostCommandLogTest, AChattyProgramNeverBlocksAndItsRunCountsWhatItLeavesOut)
{
    const HostCommandResult result = RunHostCommand(
        {"/bin/sh", "-c",
         "i=0; while [ $i -lt 3000 ]; do printf 'complaint %02d %0100d\\n' $((i % 100)) 0 >&2; echo out; "
         "i=$((i+1)); done"},
        254, 60000);
    EXPECT_TRUE(result.Succeeded());
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.firstLine, "out");
    const Logged logged = LoggedFor("Standard error", "/bin/sh");
    ASSERT_EQ(logged.lines.size(), 10u);
    EXPECT_EQ(logged.lines[0], "complaint 00 " + std::string(51, '0') + "...");
    EXPECT_EQ(logged.losses, "2990 lines beyond the first 10 not logged, 10 lines cut to their first 64 bytes");
}

// Each call site has a window of its own; within it, runs share it, and
// what the logger drops it counts.
TEST_F(HostCommandLogTest, RunsOfOneCallSiteShareItsLimitAndTheLoggerCountsWhatItDrops)
{
    const std::vector<std::string> program = {"/bin/sh", "-c", "printf 'a\\nb\\nc\\n' >&2"};
    for (int run = 0; run < 5; ++run) {
        EXPECT_TRUE(RunHostCommand(program, 254, 20000).Succeeded());
    }
    EXPECT_TRUE(RunHostCommand(program, 254, 20000).Succeeded());  // another site
    OcfHostInterface::GetLogger()->WriteHeldCounts();
    size_t written = 0;
    size_t counts = 0;
    for (const std::string& line : LoggedFor("Standard error", "/bin/sh").lines) {
        const bool count = line.find(" similar messages suppressed") != std::string::npos;
        written += count ? 0 : 1;
        counts += count && line.find(": 5 similar messages suppressed") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(written, 13u);
    EXPECT_EQ(counts, 1u);
}

// A program may start something that outlives it (a daemon a network
// restart starts): the program's own end is the end of the run, its pipe is
// closed then, and what it left behind can no longer reach the daemon's
// output, which stays the log's alone.
TEST_F(HostCommandLogTest, WhatAProgramLeavesRunningCannotWriteIntoTheDaemonsOutput)
{
    const std::string stdoutFile = m_directory + "/daemon-stdout";
    const std::string go = m_directory + "/go";
    const std::string late = m_directory + "/late";
    // The daemons ignore SIGPIPE, and their children inherit it.
    struct sigaction ignore{};
    struct sigaction saved{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &saved);
    std::fflush(stdout);
    const int savedStdout = dup(STDOUT_FILENO);
    const int file = open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(savedStdout, 0);
    ASSERT_GE(file, 0);
    ASSERT_EQ(STDOUT_FILENO, dup2(file, STDOUT_FILENO));
    const HostCommandResult result = RunHostCommand(
        {"/bin/sh", "-c",
         "echo started; (while [ ! -e '" + go + "' ]; do sleep 0.05; done; "
         "if echo late 2>/dev/null; then r=written; else r=refused; fi; echo $r > '" + late + "') & exit 0"},
        0, 60000);
    dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
    close(file);
    std::ofstream(go).close();
    EXPECT_TRUE(ruvi_test::WaitFor([&] { return !ReadFile(late).empty(); }, std::chrono::seconds(30)));
    sigaction(SIGPIPE, &saved, nullptr);
    EXPECT_TRUE(result.Succeeded());
    EXPECT_EQ(ReadFile(stdoutFile), "");
    EXPECT_EQ(ReadFile(late), "refused\n");
    EXPECT_EQ(LoggedFor("Output", "/bin/sh").lines, std::vector<std::string>{"started"});
}

// ---- Programs left to run

TEST_F(HostCommandLogTest, ABackgroundProgramsOutputIsLoggedAsItArrivesAndItIsReaped)
{
    const std::string go = m_directory + "/go";
    BackgroundHostCommands commands;
    const std::string pidFile = m_directory + "/program.pid";
    ASSERT_TRUE(commands.Start({"/bin/sh", "-c",
                                "echo $$ > '" + pidFile + "'; echo answer; " + kNoise +
                                    "; while [ ! -e '" + go + "' ]; do sleep 0.05; done; echo after"}));
    const std::vector<std::string> early = {"answer", kNoiseLogged[0], kNoiseLogged[1]};
    EXPECT_TRUE(ruvi_test::WaitFor([&] { return LoggedFor("Output", "/bin/sh").lines == early; },
                                   std::chrono::seconds(30)))
        << m_factory.lastLogger->sink.Lines().size();
    EXPECT_EQ(commands.Running(), 1u) << "the lines came while the program ran";
    std::ofstream(go).close();
    EXPECT_TRUE(ruvi_test::WaitFor([&] { return commands.Running() == 0; }, std::chrono::seconds(30)));
    // The escape sequence had no line feed: the program's next line ends it.
    EXPECT_EQ(LoggedFor("Output", "/bin/sh").lines,
              (std::vector<std::string>{"answer", kNoiseLogged[0], kNoiseLogged[1], "\\x1b[31mredafter"}));
    ExpectNoForgedLine();
    EXPECT_TRUE(Reaped(static_cast<pid_t>(std::atoi(ReadFile(pidFile).c_str()))));
}

TEST_F(HostCommandLogTest, BackgroundProgramsNeverBlockAndLeaveNoDescriptorZombieOrThread)
{
    constexpr int kPrograms = 8;
    thread_count::WarmUpThreads();
    const size_t threads = thread_count::ThreadCount();
    const size_t descriptors = OpenDescriptors();
    {
        BackgroundHostCommands commands;
        // Each writes more than a pipe holds before it ends.
        for (int program = 0; program < kPrograms; ++program) {
            ASSERT_TRUE(commands.Start({"/bin/sh", "-c",
                                        "echo $$ > '" + m_directory + "/" + std::to_string(program) +
                                            ".pid'; i=0; while [ $i -lt 2000 ]; do echo 'line of about sixty "
                                            "bytes, written over and over'; i=$((i+1)); done"}));
        }
        EXPECT_TRUE(ruvi_test::WaitFor([&] { return commands.Running() == 0; }, std::chrono::seconds(60)));
        EXPECT_EQ(OpenDescriptors(), descriptors + 1) << "only the reader's wake-up stays";
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_TRUE(thread_count::ThreadCountBecomes(threads));
    for (int program = 0; program < kPrograms; ++program) {
        const std::string pid = ReadFile(m_directory + "/" + std::to_string(program) + ".pid");
        EXPECT_TRUE(Reaped(static_cast<pid_t>(std::atoi(pid.c_str())))) << pid;
    }
    // The limit of the one call site let the first run's lines through.
    EXPECT_EQ(LoggedFor("Output", "/bin/sh").lines.size(), 10u);
    EXPECT_EQ(LoggedFor("Output", "/bin/sh").losses, "1990 lines beyond the first 10 not logged");
}

// The program ends; what it started holds the pipe on: the program is
// reaped all the same, and the other goes on.
TEST_F(HostCommandLogTest, ABackgroundProgramIsReapedAlthoughWhatItStartedHoldsItsOutput)
{
    const std::string pidFile = m_directory + "/helper.pid";
    BackgroundHostCommands commands;
    ASSERT_TRUE(commands.Start({"/bin/sh", "-c", "sleep 60 & echo $! > '" + pidFile + "'; echo done"}));
    EXPECT_TRUE(ruvi_test::WaitFor([&] { return commands.Running() == 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(LoggedFor("Output", "/bin/sh").lines, std::vector<std::string>{"done"});
    const pid_t helper = static_cast<pid_t>(std::atoi(ReadFile(pidFile).c_str()));
    ASSERT_GT(helper, 1);
    EXPECT_EQ(kill(helper, 0), 0) << "what the program started goes on";
    kill(helper, SIGKILL);
}

// The owner goes: a program that runs on is given a moment, then left to
// the init process; the thread is joined either way.
TEST_F(HostCommandLogTest, TheOwnerDoesNotWaitLongForAProgramThatRunsOn)
{
    thread_count::WarmUpThreads();
    const size_t threads = thread_count::ThreadCount();
    const std::string pidFile = m_directory + "/sleeper.pid";
    pid_t sleeper = 0;
    const auto start = std::chrono::steady_clock::now();
    {
        BackgroundHostCommands commands;
        ASSERT_TRUE(commands.Start({"/bin/sh", "-c", "echo $$ > '" + pidFile + "'; exec sleep 60"}));
        ASSERT_TRUE(ruvi_test::WaitFor([&] { return !ReadFile(pidFile).empty(); }, std::chrono::seconds(30)));
        sleeper = static_cast<pid_t>(std::atoi(ReadFile(pidFile).c_str()));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(thread_count::ThreadCountBecomes(threads));
    ASSERT_GT(sleeper, 1);
    kill(sleeper, SIGKILL);
    waitpid(sleeper, nullptr, 0);
}

TEST_F(HostCommandLogTest, AProgramThatCannotStartIsRefused)
{
    BackgroundHostCommands commands;
    EXPECT_FALSE(commands.Start({}));
    EXPECT_FALSE(commands.Start({""}));
    EXPECT_FALSE(commands.Start({m_directory + "/missing"}));
    EXPECT_EQ(commands.Running(), 0u);
}

}  // namespace
}  // namespace host_command_test
