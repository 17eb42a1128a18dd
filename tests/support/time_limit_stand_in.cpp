// Stand-ins for time_limit_report_test.py, which runs them under a short
// RUVI_TEST_TIME_LIMIT: built here, never registered as tests themselves.
// Each prints what it started, a line "WORD pid start" or "FOLDER path", so
// that the check can see it gone afterwards.
//
// Blocking: the fixture's SetUp waits for a thread that reads a pipe nobody
// writes, while another waits on a condition nobody signals, and a forked
// child of the test's reads the same pipe before an exec it never reaches;
// the report must name the test with its parameter, SetUp, and all three
// helpers. A group of the test's whose leader's child left the tree and a
// folder of the test's are left to the keeper.
// Passing: a death test's child (the program run again) gets no watcher of
// its own, and a forked child that outlives the program keeps the watcher
// neither running nor reporting.
// TakenLimit: prints the limit the start took ("LIMIT seconds") and whether
// the variable is left ("VARIABLE value").
//
// A line that ends in "// report: its wait" is where a helper's thread
// waits: where the build has line information, the check wants gdb's frame
// of that function at that line, and README's sample, where it cites this
// file, must cite those lines. The helpers are kept apart (noipa): at -O3
// GCC would make one function of two with the same code, and gdb would name
// both threads' frames after one of them.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "child_lifetime.h"
#include "thread_count.h"
#include "time_limit.h"

namespace {

void Announce(const char* word, pid_t pid)
{
    const std::string stat = ruvi_test::child_lifetime_detail::KeeperFieldsOf(pid);
    std::printf("%s %d %s\n", word, static_cast<int>(pid), stat.substr(0, stat.find(' ')).c_str());
    std::fflush(stdout);
}

[[gnu::noipa]] void BlockInAPipeReadNobodyWrites(int fd)
{
    char byte = 0;
    while (::read(fd, &byte, 1) < 0) {  // report: its wait
    }
}

[[gnu::noipa]] void BlockOnAConditionNobodySignals()
{
    std::mutex mutex;
    std::condition_variable condition;
    std::unique_lock<std::mutex> lock(mutex);
    condition.wait(lock, [] { return false; });  // report: its wait
}

[[gnu::noipa]] void BlockInAForkedChildBeforeItsExec(int fd)
{
    char byte = 0;
    while (::read(fd, &byte, 1) < 0) {  // report: its wait
    }
}

// A forked child of the test's that runs the test's code and never reaches
// its exec, as one stuck in a lock it inherited taken.
void ForkAChildThatNeverExecs(int fd)
{
    const pid_t child = ruvi_test::ForkEndingWithThread();
    if (child == 0) {
        BlockInAForkedChildBeforeItsExec(fd);
        ::_exit(0);
    }
    Announce("STARTED", child);
}

// A kept group whose leader stays an unreaped zombie and whose member, the
// leader's child, has left the test's tree of processes: only the keeper
// reaches it.
void StartAGroupOnlyTheKeeperReaches()
{
    const pid_t leader = ::fork();
    if (leader == 0) {
        ::setpgid(0, 0);
        const pid_t member = ::fork();
        if (member == 0) {
            ::execl("/bin/sleep", "sleep", "1000", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        Announce("LEFT", member);
        ::_exit(0);
    }
    ::setpgid(leader, leader);
    ruvi_test::KeepGroup(leader);
}

class Blocking : public testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        folder_ = ruvi_test::MakeTempDir("ruvi-time-limit-");
        std::printf("FOLDER %s\n", folder_.c_str());
        std::fflush(stdout);
        StartAGroupOnlyTheKeeperReaches();
        ASSERT_EQ(::pipe(pipe_), 0);
        ForkAChildThatNeverExecs(pipe_[0]);
        std::thread waiter(BlockOnAConditionNobodySignals);
        std::thread reader(BlockInAPipeReadNobodyWrites, pipe_[0]);
        std::printf("BLOCKING\n");
        std::fflush(stdout);
        reader.join();  // report: its wait
        waiter.join();
    }

    std::string folder_;
    int pipe_[2] = {-1, -1};
};

TEST_P(Blocking, ThreadsWaitOnAPipeAndACondition) {}

INSTANTIATE_TEST_SUITE_P(OnPurpose, Blocking, testing::Values(7));

// The child runs the program again, up to the statement: this test has no
// other.
TEST(Passing, ADeathTestsChildGetsNoLimitOfItsOwn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(::_exit(std::getenv("RUVI_TEST_TIME_LIMIT") == nullptr && ruvi_test::TimeLimitWatcher() < 0 ? 0 : 1),
                testing::ExitedWithCode(0), "");
}

TEST(Passing, AForkedChildLeavesTheWatcherAlone)
{
    EXPECT_EQ(thread_count::ThreadCount(), 1u) << "the limit runs in no thread of the test's";
    EXPECT_EQ(std::getenv("RUVI_TEST_TIME_LIMIT"), nullptr) << "what the test starts gets no limit";
    const pid_t watcher = ruvi_test::TimeLimitWatcher();
    ASSERT_GT(watcher, 0) << "started with a limit";
    Announce("WATCHER", watcher);
    // Outlives the program, holding the test's end of the watcher's socket,
    // though not its output; the check ends it, else it ends by itself.
    const pid_t child = ::fork();
    if (child == 0) {
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
        ::sleep(60);
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    Announce("OUTLIVING", child);
}

TEST(TakenLimit, IsPrinted)
{
    const char* left = std::getenv("RUVI_TEST_TIME_LIMIT");
    std::printf("LIMIT %ld\nVARIABLE %s\n", ruvi_test::TimeLimitSeconds(), left == nullptr ? "(none)" : left);
    std::fflush(stdout);
}

}  // namespace
