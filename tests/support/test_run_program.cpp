// A program a test runs to its end (RunProgram): its output and exit status,
// and a bound on how long it may hold the test: a program that does not end
// is killed at the limit, and what it left behind holding its output open is
// not waited for. A status it cannot learn never counts as success.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "netns_fixture.h"

namespace run_program_test {

namespace {

using namespace std::chrono_literals;

// A pipe whose read end programs inherit: a cat that reads it runs until
// the test closes the write end, or ends, however it ends. Only the test may
// hold the write end: a cat that inherited it would wait for itself for good.
class HeldInput {
public:
    HeldInput() { ok_ = ::pipe2(fds_, O_CLOEXEC) == 0 && ::fcntl(fds_[0], F_SETFD, 0) == 0; }
    ~HeldInput()
    {
        for (int fd : fds_)
            if (fd >= 0)
                ::close(fd);
    }
    HeldInput(const HeldInput&) = delete;
    HeldInput& operator=(const HeldInput&) = delete;

    bool ok() const { return ok_; }
    // "cat <&N": reads until the test lets go.
    std::string Cat() const { return "cat <&" + std::to_string(fds_[0]); }

private:
    int fds_[2] = {-1, -1};
    bool ok_ = false;
};

std::chrono::milliseconds Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

TEST(RunProgram, GivesWhatTheProgramPrintedAndFailsOnItsExitStatus)
{
    struct Case {
        std::vector<std::string> argv;
        bool succeeds;
        std::string output;
    };
    const Case cases[] = {
        {{"sh", "-c", "echo out; echo err >&2"}, true, "out\nerr\n"},
        {{"sh", "-c", "echo before; exit 3"}, false, "before\n"},
        {{"ruvi-no-such-program"}, false, ""},
    };
    for (const Case& c : cases) {
        std::string output = "left over";
        const ::testing::AssertionResult ran = ruvi_test::RunProgram(c.argv, &output);
        EXPECT_EQ(static_cast<bool>(ran), c.succeeds) << c.argv.back() << ": " << ran.message();
        EXPECT_EQ(output, c.output) << c.argv.back();
    }
}

// The limit, not the program, ends the wait: the program is killed, and the
// run says so with what it printed.
TEST(RunProgram, KillsAProgramThatHasNotEndedAtTheLimit)
{
    HeldInput input;
    ASSERT_TRUE(input.ok());
    const auto start = std::chrono::steady_clock::now();
    std::string output;
    const ::testing::AssertionResult ran =
        ruvi_test::RunProgram({"sh", "-c", "echo started; exec " + input.Cat()}, &output, 300ms);
    const std::chrono::milliseconds took = Since(start);
    EXPECT_FALSE(ran);
    EXPECT_NE(std::string(ran.message()).find("did not end within 300 ms and was killed: started"),
              std::string::npos)
        << ran.message();
    EXPECT_EQ(output, "started\n");
    // The program would run until the test ends; the limit and a loaded
    // machine's slack are far below that.
    EXPECT_LT(took, 10s) << "the run waited past its limit";
}

// A process that the program started and left running keeps the program's
// output open: the run ends with the program all the same, long before its
// limit.
TEST(RunProgram, WaitsForTheProgramNotForWhatItLeftBehind)
{
    HeldInput input;
    ASSERT_TRUE(input.ok());
    const auto start = std::chrono::steady_clock::now();
    std::string output;
    const ::testing::AssertionResult ran =
        ruvi_test::RunProgram({"sh", "-c", input.Cat() + " & echo started"}, &output, 10s);
    const std::chrono::milliseconds took = Since(start);
    EXPECT_TRUE(ran) << ran.message();
    EXPECT_EQ(output, "started\n");
    // A run that read on until its limit took 10 s.
    EXPECT_LT(took, 5s) << "the run waited for the process the program left behind";
}

// How the program's status is taken from the run.
enum class Taker { kSigchldIgnored, kNoChildWait, kAnotherThread };

// SIGCHLD's handling for a scope, put back as it was at its end: the kernel
// reaps the test's children itself, with no status for anyone.
class ChildrenReapedByTheKernel {
public:
    explicit ChildrenReapedByTheKernel(Taker taker)
    {
        struct sigaction reap {};
        reap.sa_handler = taker == Taker::kSigchldIgnored ? SIG_IGN : SIG_DFL;
        reap.sa_flags = taker == Taker::kNoChildWait ? SA_NOCLDWAIT : 0;
        sigemptyset(&reap.sa_mask);
        set_ = ::sigaction(SIGCHLD, &reap, &saved_) == 0;
    }
    ~ChildrenReapedByTheKernel()
    {
        if (set_)
            ::sigaction(SIGCHLD, &saved_, nullptr);
    }
    ChildrenReapedByTheKernel(const ChildrenReapedByTheKernel&) = delete;
    ChildrenReapedByTheKernel& operator=(const ChildrenReapedByTheKernel&) = delete;

    bool set() const { return set_; }

private:
    struct sigaction saved_ {};
    bool set_ = false;
};

// Another thread of the test that reaps every child of the process that
// ends, as long as it lives. It looks without pause, so that it is mostly
// first, and never blocks, so that a child that runs on cannot hold it.
class Reaper {
public:
    Reaper()
        : thread_([this] {
              while (!stop_.load()) {
                  if (::waitpid(-1, nullptr, WNOHANG) <= 0)
                      std::this_thread::yield();
              }
          })
    {
    }
    ~Reaper()
    {
        stop_.store(true);
        thread_.join();
    }
    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A program whose exit status the run cannot read has not been seen to
// succeed: the run fails and says why, whether the program failed or not.
// When another thread reaps it, that thread may or may not be first, so the
// run fails either on the status it read or on the one it could not.
TEST(RunProgram, FailsWhenItCannotLearnTheExitStatus)
{
    struct Case {
        const char* name;
        Taker taker;
        std::vector<std::string> argv;
    };
    const Case cases[] = {
        {"SIGCHLD ignored, a failing program", Taker::kSigchldIgnored, {"sh", "-c", "echo before; exit 3"}},
        {"SIGCHLD ignored, a program that succeeds", Taker::kSigchldIgnored, {"sh", "-c", "echo before"}},
        {"SA_NOCLDWAIT, a failing program", Taker::kNoChildWait, {"sh", "-c", "echo before; exit 3"}},
        {"another thread reaps, a failing program", Taker::kAnotherThread, {"sh", "-c", "echo before; exit 3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string output;
        ::testing::AssertionResult ran = ::testing::AssertionSuccess();
        if (c.taker == Taker::kAnotherThread) {
            Reaper reaper;
            ran = ruvi_test::RunProgram(c.argv, &output);
        } else {
            ChildrenReapedByTheKernel reaped(c.taker);
            ASSERT_TRUE(reaped.set()) << std::strerror(errno);
            ran = ruvi_test::RunProgram(c.argv, &output);
        }
        const std::string said = ran.message();
        EXPECT_FALSE(ran) << "a program whose exit status was not read counted as a success";
        const bool unknown = said.find("ended, but its exit status is unknown (waitpid: No child processes): before") !=
                             std::string::npos;
        if (c.taker == Taker::kAnotherThread)
            EXPECT_TRUE(unknown || said.find("failed (status 768): before") != std::string::npos) << said;
        else
            EXPECT_TRUE(unknown) << said;
        EXPECT_EQ(output, "before\n");
    }
}

}  // namespace

}  // namespace run_program_test
