// A program a test runs to its end (RunProgram): its output and exit status,
// and a bound on how long it may hold the test: a program that does not end
// is killed at the limit, and what it left behind holding its output open is
// not waited for.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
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

}  // namespace

}  // namespace run_program_test
