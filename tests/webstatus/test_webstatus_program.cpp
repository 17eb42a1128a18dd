/*
 * Runs real programs through RunProgram and checks what comes back: output, wait status, start
 * errors and the time limit. Most tests hand a short shell script to Shell(), call RunProgram and
 * read the ProgramResult; others look at traces left outside it, such as marker files or a child's
 * process number. The tests of the time limit hold the clock until the script has left its trace,
 * so the limit can't strike before there is something to check. Two tests need root, as they
 * switch accounts, and are skipped without it.
 */
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "held_clock.h"
#include "netns_fixture.h"
#include "process_support.h"
#include "webstatus_program.h"
#include "webstatus_test_support.h"

namespace {

using webstatus::ProgramOptions;
using webstatus::ProgramResult;
using webstatus::RunProgram;
using webstatus_test::TempDir;
using webstatus_test::WriteFile;

// Wraps a script as the one argument of sh -c. The default limit leaves ample time for scripts
// that end by themselves.
ProgramOptions Shell(const std::string& script, int time_limit_seconds = 20)
{
    ProgramOptions options;
    options.argv = {"/bin/sh", "-c", script};
    options.time_limit_seconds = time_limit_seconds;
    return options;
}

TEST(WebstatusRunProgram, CollectsStandardOutputAndExitStatus)
{
    ProgramResult result = RunProgram(Shell("printf 'one\\ntwo\\n'; echo ignored >&2; exit 3"));
    ASSERT_TRUE(result.started);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.output, "one\ntwo\n");
    // wait_status is the raw status from the wait call, so it has to be tested with WIFEXITED
    // before an exit code is taken from it.
    ASSERT_TRUE(WIFEXITED(result.wait_status));
    EXPECT_EQ(WEXITSTATUS(result.wait_status), 3);
    EXPECT_FALSE(result.SucceededWithZero());

    ProgramResult zero = RunProgram(Shell("echo ok"));
    EXPECT_TRUE(zero.SucceededWithZero());
}

TEST(WebstatusRunProgram, PassesArgumentsUnchangedWithoutAShell)
{
    TempDir dir;
    const std::string marker = dir / "created";
    ProgramOptions options;
    // A shell would run the touch, end the command at the semicolon and expand the star. Passed on
    // untouched, echo just joins the four arguments with spaces.
    options.argv = {"/bin/echo", "a b", "$(touch " + marker + ")", ";", "*"};
    ProgramResult result = RunProgram(options);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.output, "a b $(touch " + marker + ") ; *\n");
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a shell interpreted the arguments";
}

TEST(WebstatusRunProgram, JoinsStandardErrorOnlyWhenAsked)
{
    ProgramOptions options = Shell("echo out; echo err >&2");
    options.join_stderr = true;
    ProgramResult result = RunProgram(options);
    EXPECT_EQ(result.output, "out\nerr\n");
}

TEST(WebstatusRunProgram, ReportsAProgramThatCannotBeStarted)
{
    TempDir dir;
    WriteFile(dir / "not-executable.sh", "#!/bin/sh\necho hi\n", 0644);
    // A file without any execute bit is refused with EACCES even for root, so the second case
    // holds under every account.
    const std::pair<std::string, int> cases[] = {
        {dir / "missing.sh", ENOENT},
        {dir / "not-executable.sh", EACCES},
    };
    for (const auto& [path, error] : cases) {
        ProgramOptions options;
        options.argv = {path};
        ProgramResult result = RunProgram(options);
        EXPECT_FALSE(result.started) << path;
        EXPECT_EQ(result.start_error, error) << path;
        EXPECT_EQ(result.output, "") << path;
    }
    // With no argv there is no program to name, and the call must report that nothing was started.
    ProgramOptions empty;
    EXPECT_FALSE(RunProgram(empty).started);
}

TEST(WebstatusRunProgram, KillsAProgramThatOverrunsItsTimeLimit)
{
    TempDir dir;
    const std::string printed = dir / "printed";
    ProgramResult result;
    {
        // The limit runs from the moment the line is printed, however long a
        // loaded machine takes to start the shell.
        webstatus_test::HeldClock clock([&] { return access(printed.c_str(), F_OK) == 0; });
        // The marker comes after the echo, so "started" is already written when the limit begins
        // to run. exec turns the shell itself into the sleep, so the status checked below is that
        // of the killed program.
        result = RunProgram(Shell("echo started; : > " + printed + "; exec sleep 60", 1));
        ASSERT_TRUE(clock.Released()) << "the program never printed its line";
    }
    EXPECT_TRUE(result.started);
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.output, "started\n");
    ASSERT_TRUE(WIFSIGNALED(result.wait_status));
    EXPECT_EQ(WTERMSIG(result.wait_status), SIGKILL);
    EXPECT_FALSE(result.SucceededWithZero());
}

// A script whose background child keeps the output pipe open, or that closes
// its output and lingers, must not hold the caller beyond the limit.
TEST(WebstatusRunProgram, KillsTheWholeProcessGroupAndDoesNotWaitForLingeringChildren)
{
    TempDir dir;
    const std::string pid_file = dir / "child.pid";
    // In the first script the shell ends at once but its child still holds the output pipe. In the
    // second the pipe closes early while the shell waits for the child. Neither the end of the
    // output nor the end of the shell is enough alone to finish the run.
    const std::string scripts[] = {
        "sleep 60 & echo $! > " + pid_file + "; echo parent done",
        "exec >/dev/null; sleep 60 & echo $! > " + pid_file + "; wait",
    };
    for (const std::string& script : scripts) {
        // A file left by the first script would release the clock at once in the second pass, and
        // its old number would be checked.
        unlink(pid_file.c_str());
        ProgramResult result;
        {
            // The limit runs once the child is known, however long a loaded
            // machine takes to start the shell.
            webstatus_test::HeldClock clock([&] {
                const std::string text = webstatus_test::ReadFile(pid_file);
                // echo ends the number with a newline, so a last newline shows that the number is
                // complete.
                return !text.empty() && text.back() == '\n';
            });
            result = RunProgram(Shell(script, 1));
            ASSERT_TRUE(clock.Released()) << "the script never wrote its child: " << script;
        }
        EXPECT_TRUE(result.timed_out) << script;
        const std::string pid_text = webstatus_test::ReadFile(pid_file);
        ASSERT_FALSE(pid_text.empty()) << script;
        const pid_t child = static_cast<pid_t>(std::stol(pid_text));
        // The grandchild is not ours to reap, so it may linger as a zombie of init;
        // what matters is that it no longer runs.
        const bool gone = ruvi_test::WaitFor([child] { return ruvi_test::Ended(child); }, ruvi_test::kLeastPatience);
        EXPECT_TRUE(gone) << "background child " << child << " survived: " << script;
    }
}

TEST(WebstatusRunProgram, GivesTheProgramNoInheritedDescriptorsAndAnEmptyInput)
{
    // Stands for the FastCGI sockets, which are not close-on-exec.
    const int inheritable = open("/dev/null", O_RDONLY);
    ASSERT_GE(inheritable, 0);
    ProgramOptions options;
    // The shell lists the descriptors it was started with and what its input is.
    options.argv = {"/bin/sh", "-c", "ls /proc/$$/fd; readlink /proc/$$/fd/0"};
    ProgramResult result = RunProgram(options);
    // Closed before the first assertion, which may leave the test early.
    close(inheritable);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.output, "0\n1\n2\n/dev/null\n");
    EXPECT_TRUE(result.SucceededWithZero());
}

TEST(WebstatusRunProgram, HandsOutputToTheSinkInBoundedPiecesInOrder)
{
    std::vector<std::string> pieces;
    // The sink copies each piece into a string, because a string_view does not own its text. With
    // a sink, output stays empty.
    ProgramResult result = RunProgram(Shell("head -c 5000 /dev/zero | tr '\\0' 'a'; echo; echo end"),
                                      [&pieces](std::string_view piece) { pieces.emplace_back(piece); });
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.output, "");
    std::string joined;
    for (const std::string& piece : pieces) {
        EXPECT_LE(piece.size(), webstatus::kOutputPieceSize);
        EXPECT_FALSE(piece.empty());
        joined += piece;
    }
    // Joining the pieces in the order they came must give back the 5000 letters, the newline and
    // "end", with nothing lost at the seams.
    EXPECT_EQ(joined, std::string(5000, 'a') + "\nend\n");
}

TEST(WebstatusRunProgram, KeepsAtMostTheOutputLimitAndStillWaitsForTheEnd)
{
    // 100000 bytes are more than a Linux pipe holds by default (65536). If reading stopped at 1000
    // with the pipe left open, head would block and the shell would not reach exit 4.
    ProgramOptions options = Shell("head -c 100000 /dev/zero; exit 4");
    options.output_limit = 1000;
    ProgramResult result = RunProgram(options);
    EXPECT_EQ(result.output.size(), 1000u);
    ASSERT_TRUE(WIFEXITED(result.wait_status));
    EXPECT_EQ(WEXITSTATUS(result.wait_status), 4);
}

TEST(WebstatusRunProgram, RestoresTheDefaultBrokenPipeSignalForTheProgram)
{
    struct sigaction ignore {};
    struct sigaction previous {};
    // An ignored signal stays ignored across exec, so without a reset the program would start with
    // SIGPIPE ignored. The old setting is put back before the assertions.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    ProgramResult result = RunProgram(Shell("grep SigIgn /proc/self/status"));
    sigaction(SIGPIPE, &previous, nullptr);
    // SIGPIPE is signal 13: bit 12 of the ignored mask.
    ASSERT_TRUE(result.started);
    // The label "SigIgn:" has no digit and no letter from a to f, so the first match is the start
    // of the mask.
    const std::string mask = result.output.substr(result.output.find_first_of("0123456789abcdef"));
    const unsigned long long ignored = std::stoull(mask, nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << result.output;
}

TEST(WebstatusRunProgram, UnprivilegedProgramRunsUnderTheAccountWithoutGroups)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "switching accounts needs root";
    }
    ProgramOptions options;
    options.argv = {"/bin/sh", "-c", "id -u; id -g; id -G"};
    options.unprivileged = true;
    options.account = "nobody";
    ProgramResult result = RunProgram(options);
    ASSERT_TRUE(result.started);
    // The numbers of this account differ between systems, so they are looked up. id -G must list
    // the primary group alone, which is why the group is expected twice.
    const std::string nobody = std::to_string(getpwnam("nobody")->pw_uid);
    const std::string group = std::to_string(getpwnam("nobody")->pw_gid);
    EXPECT_EQ(result.output, nobody + "\n" + group + "\n" + group + "\n");
}

TEST(WebstatusRunProgram, UnprivilegedProgramIsNotStartedWithoutAnUnprivilegedAccount)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "switching accounts needs root";
    }
    TempDir dir;
    // touch would create this file, so its absence shows that the program did not run under any
    // account, not even the caller's.
    const std::string marker = dir / "ran";
    ProgramOptions options;
    options.argv = {"/bin/touch", marker};
    options.unprivileged = true;
    // A missing account, and root itself, which would drop nothing.
    for (const char* account : {"no-such-account-for-webstatus", "root"}) {
        options.account = account;
        ProgramResult result = RunProgram(options);
        EXPECT_FALSE(result.started) << account;
        EXPECT_NE(access(marker.c_str(), F_OK), 0) << account;
    }
}

}  // namespace
