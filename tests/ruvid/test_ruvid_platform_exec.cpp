// Host commands: how the adapter runs programs (argument vectors, output,
// exit status, the time limit, inherited descriptors), and the firewall,
// service and counter operations built on the runner.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "child_lifetime.h"
#include "hal_log_limit.h"
#include "ruvid_platform_internal.h"
#include "test_ruvid_platform_support.h"

namespace ruvi_test {
namespace {

// Fixture for the command runner: writes small shell scripts into the test's host tree, runs them
// through the adapter and looks at the result, the output and the log.
class RunnerTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(CreatePlatform());
    }

    // A script of the test's own in the host tree.
    std::string WriteScript(const std::string& name, const std::string& body)
    {
        std::string path = host_.root() + "/" + name;
        {
            // The inner block closes the file before the script is run. Until then the text may
            // still sit in the stream's buffer, and Linux refuses to execute a file that is open
            // for writing.
            std::ofstream file(path);
            file << "#!/bin/sh\n" << body;
        }
        EXPECT_EQ(0, ::chmod(path.c_str(), 0755));
        return path;
    }

    // Runs a command and returns the runner's result. With an output string the runner gets a
    // buffer of the given size; without one it gets a null pointer and size 0, and the test sees
    // the result alone.
    hal_error RunArgv(const std::vector<std::string>& argv, std::string* output = nullptr, size_t size = 4096)
    {
        std::vector<const char*> args;
        // The pointers refer to the strings in argv, which the caller keeps alive until the run is
        // over.
        for (const std::string& arg : argv)
            args.push_back(arg.c_str());
        // The argument vector is ended by a null pointer, as for execv.
        args.push_back(nullptr);
        // One byte more than the runner is told about. That byte must still be X afterwards, and
        // because the rest is filled with X too, an output without its terminating zero would show
        // up as well.
        std::vector<char> buffer(size + 1, 'X');
        hal_error result =
            ruvid_platform_run_script(platform_, args.data(), output != nullptr ? buffer.data() : nullptr,
                                      output != nullptr ? size : 0, HAL_LOGLEVEL_NOTICE);
        if (output != nullptr) {
            EXPECT_EQ('X', buffer[size]) << "the runner wrote past the buffer";
            *output = std::string(buffer.data());
        }
        return result;
    }
};

// Arguments to hand over after the program's own path; the recorded call must show exactly these.
struct argv_case {
    const char* label;
    std::vector<std::string> args;
};

void PrintTo(const argv_case& c, std::ostream* os)
{
    *os << c.label;
}

class RunnerArgvTest : public RunnerTest, public ::testing::WithParamInterface<argv_case> {};

// Whatever a value holds, the program gets it as one argument, unchanged:
// nothing is ever interpreted by a shell.
TEST_P(RunnerArgvTest, ArgumentsArriveVerbatim)
{
    // The first element is the program. It is not among the recorded arguments, so the expectation
    // below compares the case's arguments alone.
    std::vector<std::string> argv = {Cfg() + "/scripts/set-host.sh"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    EXPECT_EQ(HAL_ERROR_SUCCESS, RunArgv(argv));
    EXPECT_EQ(host_.Calls(), std::vector<ScriptCall>{Call("scripts/set-host.sh", GetParam().args)});
}

INSTANTIATE_TEST_SUITE_P(
    Values, RunnerArgvTest,
    ::testing::Values(argv_case{"none", {}}, argv_case{"plain", {"ruvi-a", "studio.test", "10.1.0.10"}},
                      argv_case{"empty arguments", {"", "x", ""}},
                      argv_case{"blanks and tabs", {"two words", "tab\there", " lead"}},
                      argv_case{"shell syntax", {"a;touch /tmp/ruvi-pwned", "$(id)", "`id`", "x|y", "'q'\"", "*"}},
                      argv_case{"line feed", {"line1\nline2"}}),
    [](const ::testing::TestParamInfo<argv_case>& info) {
        // GoogleTest accepts letters, digits and underscores in a test's name, and some labels
        // have blanks: "empty arguments" becomes "empty_arguments".
        std::string name = info.param.label;
        for (char& c : name)
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// Looks for the effect itself: had a shell read the arguments, either the command after the
// semicolon or the substitution would have created the marker file.
TEST_F(RunnerTest, ShellSyntaxInAnArgumentRunsNothing)
{
    std::string marker = host_.root() + "/pwned";
    EXPECT_EQ(HAL_ERROR_SUCCESS,
              RunArgv({Cfg() + "/scripts/set-host.sh", "x; touch " + marker, "$(touch " + marker + ")"}));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(RunnerTest, OutputIsCollectedAndTerminated)
{
    host_.SetOutput("scripts/get-hostname.sh", "appliance-7\n");
    std::string output;
    EXPECT_EQ(HAL_ERROR_SUCCESS, RunArgv({Cfg() + "/scripts/get-hostname.sh"}, &output));
    EXPECT_EQ("appliance-7\n", output);
}

// The buffer starts out full of X, so an empty text means that the runner wrote the terminating
// zero although the script printed nothing.
TEST_F(RunnerTest, NoOutputGivesAnEmptyText)
{
    std::string output;
    EXPECT_EQ(HAL_ERROR_SUCCESS, RunArgv({Cfg() + "/scripts/set-host.sh"}, &output));
    EXPECT_EQ("", output);
}

TEST_F(RunnerTest, LongOutputIsCutToTheBufferAndReadToTheEnd)
{
    // Far more than a pipe holds: a runner that stopped reading at its
    // buffer's end would leave the program blocked or killed by SIGPIPE.
    std::string script = WriteScript("chatty.sh",
                                     "i=0\nwhile [ $i -lt 4000 ]; do echo 0123456789abcdefghijklmnopqrstuvwxyz; "
                                     "i=$((i+1)); done\necho done >&2\nexit 0\n");
    // With 16 bytes there is room for 15 characters and the zero, so the text ends at the e. The
    // script writes 4000 lines of 37 bytes, 148000 in all, and must still end with exit status 0.
    std::string output;
    EXPECT_EQ(HAL_ERROR_SUCCESS, RunArgv({script}, &output, 16));
    EXPECT_EQ("0123456789abcde", output);
}

// Any exit status but 0 gives the same error, so the status itself and what the script printed
// have to be found in the log.
TEST_F(RunnerTest, NonZeroExitIsASystemErrorWithTheOutputLogged)
{
    host_.SetOutput("scripts/dhcp-generate.sh", "bad range\n");
    host_.SetExitCode("scripts/dhcp-generate.sh", 3);
    TakeLogLines();
    // No output is asked for here, yet the runner must have read it, since the text appears in the
    // log.
    EXPECT_EQ(HAL_ERROR_SYSTEM, RunArgv({Cfg() + "/scripts/dhcp-generate.sh", "NONE"}));
    // The log shows a command as its arguments joined by blanks.
    std::string command = Cfg() + "/scripts/dhcp-generate.sh NONE";
    std::vector<std::string> lines = TakeLogLines();
    auto has = [&](const std::string& text) {
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(has("ruvid_platform_run_script: running command '" + command + "'"));
    EXPECT_TRUE(has("ruvid_platform_run_script: error waiting for completion of command '" + command +
                    "': exit status 3"));
    EXPECT_TRUE(has("bad range"));
}

// ---- A script's standard error ----
// Each line is the daemon's to log as it comes, while the script runs:
// escaped, under the statement's limit, at most a run's budget of lines, and
// what a run leaves out or cuts counted in one line at its end. The pipe is
// read as it fills, so that a chatty script never blocks on it.

constexpr const char* kStandardErrorOf = "ruvid_platform_run_script: standard error of '";

// The texts the runner logged for the script's standard error, in order, and
// its line about what it left out ("" when there is none).
struct logged_diagnostics {
    // Texts with the prefix removed, still escaped as the log has them.
    std::vector<std::string> lines;
    std::string losses;
};

// Picks one script's lines out of the log. Both prefixes are the same up to the closing quote, and
// what follows it tells them apart: a colon for a line of the script, "not logged whole" for the
// count of what was left out.
logged_diagnostics DiagnosticsOf(const std::string& script, const std::vector<std::string>& log)
{
    const std::string line_prefix = "Warning " + std::string(kStandardErrorOf) + script + "': ";
    const std::string losses_prefix = "Warning " + std::string(kStandardErrorOf) + script + "' not logged whole: ";
    logged_diagnostics logged;
    for (const std::string& line : log) {
        // Searching backwards from position 0 can match at the start alone, so this tests for a
        // prefix.
        if (line.rfind(line_prefix, 0) == 0)
            logged.lines.push_back(line.substr(line_prefix.size()));
        else if (line.rfind(losses_prefix, 0) == 0)
            logged.losses = line.substr(losses_prefix.size());
    }
    return logged;
}

// What a script writes to its standard error, the texts that must be logged for it, and the line
// about the losses, which is empty when all of it was logged whole.
struct diagnostics_case {
    const char* label;
    const char* body;  // shell text
    std::vector<std::string> lines;
    const char* losses;
};

void PrintTo(const diagnostics_case& c, std::ostream* os)
{
    *os << c.label;
}

class RunnerDiagnosticsTest : public RunnerTest, public ::testing::WithParamInterface<diagnostics_case> {};

const std::string kCutLine = "line 00 " + std::string(56, '0') + "...";

TEST_P(RunnerDiagnosticsTest, EachLineIsLoggedEscapedAndWhatARunLeavesOutIsCounted)
{
    const diagnostics_case& c = GetParam();
    // Each body is followed by a line on the standard output and a clean exit, so that what goes
    // to standard error can be seen not to disturb either.
    std::string script = WriteScript("noisy.sh", std::string(c.body) + "\necho out\nexit 0\n");
    TakeLogLines();
    std::string output;
    EXPECT_EQ(HAL_ERROR_SUCCESS, RunArgv({script}, &output));
    EXPECT_EQ("out\n", output) << "the standard output is the script's answer, whatever it writes besides";
    const std::vector<std::string> log = TakeLogLines();
    const logged_diagnostics logged = DiagnosticsOf(script, log);
    EXPECT_EQ(logged.lines, c.lines);
    EXPECT_EQ(logged.losses, c.losses);
    // Goes through the whole log and not just the script's lines: no raw escape character may
    // reach it, and no line may begin like an error of the daemon when the text came from the
    // script.
    for (const std::string& line : log) {
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        // A forged line never stands on its own.
        EXPECT_NE(line.rfind("Error ", 0), 0u) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunnerDiagnosticsTest,
    ::testing::Values(
        diagnostics_case{"line_feed_escape_and_a_forged_line",
                         "printf 'first\\nError ruvid_platform_run_script: forged\\n\\033[31mred\\tend\\n' >&2",
                         {"first", "Error ruvid_platform_run_script: forged", "\\x1b[31mred\\x09end"},
                         ""},
        diagnostics_case{"no_line_feed_at_the_end", "printf 'one\\ntwo' >&2", {"one", "two"}, ""},
        diagnostics_case{"empty_lines_are_skipped", "printf '\\n\\nthree\\n\\n' >&2", {"three"}, ""},
        diagnostics_case{"crlf_ends_a_line_and_a_lone_cr_is_escaped", "printf 'one\\r\\n\\r\\ntwo\\rthree\\r\\n' >&2",
                         {"one", "two\\x0dthree"}, ""},
        // The issue's own case: 30 lines of 97 bytes.
        diagnostics_case{"long_lines_beyond_the_budget",
                         "i=0\nwhile [ $i -lt 30 ]; do printf 'line 00 %088d\\n' 0 >&2; i=$((i+1)); done",
                         std::vector<std::string>(10, kCutLine),
                         "20 lines beyond the first 10 not logged, 10 lines cut to their first 64 bytes"},
        // Far more than a pipe holds.
        diagnostics_case{"more_than_a_pipe_holds",
                         "i=0\nwhile [ $i -lt 6000 ]; do echo \"complaint number $i\" >&2; i=$((i+1)); done",
                         {"complaint number 0", "complaint number 1", "complaint number 2", "complaint number 3",
                          "complaint number 4", "complaint number 5", "complaint number 6", "complaint number 7",
                          "complaint number 8", "complaint number 9"},
                         "5990 lines beyond the first 10 not logged"}),
    [](const ::testing::TestParamInfo<diagnostics_case>& info) { return std::string(info.param.label); });

// Runs within one window share the statement's limit: what the limit drops
// is counted by it.
TEST_F(RunnerTest, RepeatedRunsShareTheStatementsLimitAndItsCount)
{
    // Four lines a run stay below a run's own budget of 10, so what is dropped here is dropped by
    // the limit that the runs share.
    std::string script = WriteScript("complains.sh", "printf 'a\\nb\\nc\\nd\\n' >&2\nexit 0\n");
    TakeLogLines();
    for (int run = 0; run < 4; ++run)
        EXPECT_EQ(HAL_ERROR_SUCCESS, RunArgv({script}));
    // Has the count of held-back messages written at once, so the test need not wait for the
    // window to end.
    hal_log_limit_write_held(env_->log);
    const std::vector<std::string> log = TakeLogLines();
    // Four runs of four lines make 16; 10 are logged and the other 6 appear as one count.
    EXPECT_EQ(DiagnosticsOf(script, log).lines.size(), 10u);
    size_t counts = 0;
    for (const std::string& line : log)
        if (line.rfind("Warning " + std::string(kStandardErrorOf), 0) == 0 &&
            line.find(": 6 similar messages suppressed") != std::string::npos)
            ++counts;
    EXPECT_EQ(counts, 1u);
}

// The script itself looks for its first line in the log before it goes on:
// it ends well only if the line was there while it ran.
TEST_F(RunnerTest, LinesAreLoggedWhileTheScriptRuns)
{
    const std::string log_path = host_.root() + "/ruvid.log";
    // The e asks for close-on-exec, so the script does not inherit the log file and reads it by
    // its path.
    FILE* file = ::fopen(log_path.c_str(), "we");
    ASSERT_NE(file, nullptr);
    hal_log_set_stream(env_->log, file);
    // The script looks up to 600 times with 0.05 seconds between, about 30 seconds in all, and
    // exits with 5 if the line never turns up. A runner that logged at the end of the run would
    // therefore give an error and no "seen".
    std::string script = WriteScript("waits-for-its-line.sh",
                                     "echo 'first of two' >&2\n"
                                     "i=0\nwhile [ $i -lt 600 ]; do\n"
                                     "  grep -q 'first of two' '" + log_path + "' && { echo seen; exit 0; }\n"
                                     "  sleep 0.05; i=$((i+1))\n"
                                     "done\nexit 5\n");
    std::string output;
    const hal_error result = RunArgv({script}, &output);
    // The log must go back to the fixture's stream before the file is closed, or the next message
    // would be written to a closed stream.
    hal_log_set_stream(env_->log, log_.stream());
    ::fclose(file);
    EXPECT_EQ(HAL_ERROR_SUCCESS, result);
    EXPECT_EQ("seen\n", output);
}

// A command left to the event loop (the memory poll) is read by the loop:
// its lines are in the log while it runs, its count when it ends.
TEST_F(RunnerTest, LinesOfACommandLeftToTheLoopAreLoggedWhileItRuns)
{
    // The script waits for this file, so the test decides when it may end.
    const std::string go = host_.root() + "/go";
    // Writes 12 lines, two more than the budget, then stays alive until the go file exists or
    // about 30 seconds have passed.
    std::string script = WriteScript("polled.sh",
                                     "i=0\nwhile [ $i -lt 12 ]; do echo \"early $i\" >&2; i=$((i+1)); done\n"
                                     "i=0\nwhile [ ! -e '" + go + "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
                                     "echo answer\nexit 0\n");
    // Filled in by the completion callback. The result starts as an error, so a success seen later
    // can come from the callback alone.
    struct job_end {
        bool done = false;
        hal_error result = HAL_ERROR_SYSTEM;
        std::string output;
    } completion;
    const char* argv[] = {script.c_str(), nullptr};
    ruvid_platform_job* job = nullptr;
    TakeLogLines();
    ASSERT_EQ(HAL_ERROR_SUCCESS,
              ruvid_platform_start_command(
                  platform_, argv, HAL_LOGLEVEL_VERBOSE,
                  [](ruvid_platform*, hal_error result, const char* output, void* user) {
                      // The lambda captures nothing so that it can be passed as a plain function
                      // pointer; the test's state reaches it through the user pointer.
                      auto* seen = static_cast<job_end*>(user);
                      seen->done = true;
                      seen->result = result;
                      seen->output = output;
                  },
                  &completion, &job));
    // A failed check leaves no script running and no job counted for the
    // tests after this one.
    // (The job clears job at its end, and no job is cancelled as none.)
    struct cancel_at_exit {
        ruvid_platform_job** job;
        // The guard is declared after the job pointer and the completion and is therefore
        // destroyed before them, so both still exist if the job is cancelled here.
        ~cancel_at_exit() { ruvid_platform_cancel_command(*job); }
    } cancel_if_left{&job};
    std::vector<std::string> log;
    // Drives the event loop until the condition holds or 30 seconds are over. The loop has to be
    // turned by hand, since it is the loop that reads the script's pipes and calls the completion.
    auto run_until = [&](const std::function<bool()>& condition) {
        return WaitFor(
            [&] {
                hal_utime wait{0, 50000};
                EXPECT_EQ(HAL_ERROR_SUCCESS, hal_event_loop_process(loop_, &wait, nullptr));
                const std::vector<std::string> taken = TakeLogLines();
                // Lines are handed out once, so those of each pass are collected for the checks
                // that look at the whole run.
                log.insert(log.end(), taken.begin(), taken.end());
                return condition();
            },
            std::chrono::seconds(30));
    };
    // Ten lines must be in the log while the script is still waiting for the go file.
    ASSERT_TRUE(run_until([&] { return DiagnosticsOf(script, log).lines.size() == 10; }));
    EXPECT_FALSE(completion.done);
    EXPECT_EQ(DiagnosticsOf(script, log).lines.front(), "early 0");
    // The count of what was left out belongs to the end of the run, so it must not be there yet.
    EXPECT_EQ(DiagnosticsOf(script, log).losses, "");
    WriteText(go, "");
    ASSERT_TRUE(run_until([&] { return completion.done; }));
    EXPECT_EQ(completion.result, HAL_ERROR_SUCCESS);
    EXPECT_EQ(completion.output, "answer\n");
    // Of the 12 lines, 10 were logged, which leaves 2 for the count.
    EXPECT_EQ(DiagnosticsOf(script, log).losses, "2 lines beyond the first 10 not logged");
}

// The shell sends the signal to itself. It has no exit status then, and the runner must not take
// that for a success; the sleep is reached only if the signal did not end the shell.
TEST_F(RunnerTest, ProgramKilledBySignalIsASystemError)
{
    std::string script = WriteScript("suicide.sh", "kill -TERM $$\nsleep 5\n");
    EXPECT_EQ(HAL_ERROR_SYSTEM, RunArgv({script}));
}

// A program that could not be started has its own result, apart from the one for a program that
// ran and failed. Checked for a full path and for a name looked up on PATH.
TEST_F(RunnerTest, MissingProgramCannotBeStarted)
{
    TakeLogLines();
    EXPECT_EQ(HAL_ERROR_NOTFOUND, RunArgv({host_.root() + "/no-such-script.sh", "x"}));
    EXPECT_TRUE(LogHas("ruvid_platform_run_script: error running command '" + host_.root() + "/no-such-script.sh x'"));
    EXPECT_EQ(HAL_ERROR_NOTFOUND, RunArgv({"ruvi-no-such-program-on-path"}));
}

TEST_F(RunnerTest, ProgramWithoutDirectoryIsFoundOnPath)
{
    EXPECT_EQ(HAL_ERROR_SUCCESS, RunArgv({"rndc", "stop"}));
    EXPECT_EQ(host_.Calls(), std::vector<ScriptCall>{Call("rndc", {"stop"})});
}

TEST_F(RunnerTest, ProgramRunningPastTheLimitIsKilledWithWhatItStarted)
{
    // Changed after the platform was created: the adapter reads the limit from this configuration
    // at the time of the run, and the log line below names the 300 ms.
    config_.script_timeout_ms = 300;
    std::string pid_file = host_.root() + "/child.pid";
    // The script starts a background process, notes its process id and waits for it, so killing
    // the shell alone would leave the sleep running.
    std::string script = WriteScript("hang.sh", "sleep 30 &\necho $! > " + pid_file + "\nwait\n");
    TakeLogLines();
    EXPECT_EQ(HAL_ERROR_TIMEDOUT, RunArgv({script}));
    EXPECT_TRUE(LogHas("still running after 300 ms, killed"));
    std::ifstream file(pid_file);
    pid_t child = 0;
    // The id has to be there before it is looked up; without it the check below would say nothing
    // about the child.
    ASSERT_TRUE(file >> child);
    // Killed: gone, or a zombie waiting for its new parent to reap it.
    EXPECT_TRUE(WaitFor([&] {
        // The first three fields are the process id, the command in parentheses and the state. If
        // the file cannot be read the process is gone, and Z means a zombie.
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string pid_text, comm, state;
        return !(stat >> pid_text >> comm >> state) || state == "Z";
    }));
}

// The shell exits at once, but its background child keeps the write end of the output open, so the
// pipe does not reach its end. The runner must go by the program's exit and return what was
// printed, not wait and report a timeout.
TEST_F(RunnerTest, FinishedProgramCountsEvenWhileItsBackgroundChildHoldsTheOutput)
{
    config_.script_timeout_ms = 300;
    std::string pid_file = host_.root() + "/child.pid";
    std::string script = WriteScript("leaves.sh", "echo started\nsleep 20 &\necho $! > " + pid_file + "\nexit 0\n");
    std::string output;
    EXPECT_EQ(HAL_ERROR_SUCCESS, RunArgv({script}, &output));
    EXPECT_EQ("started\n", output);
    std::ifstream file(pid_file);
    pid_t child = 0;
    // Cleans up the sleep, which could otherwise outlive the test by up to 20 seconds.
    if (file >> child)
        ::kill(child, SIGKILL);
}

TEST_F(RunnerTest, ProgramInheritsOnlyItsStandardDescriptors)
{
    // Neither the daemon's sockets nor a descriptor someone forgot to mark
    // close-on-exec reach a script. ls lists the shell's descriptors.
    int leaked = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The socket was opened without close-on-exec on purpose, so it would pass to the program if
    // the runner did not deal with it.
    ASSERT_GE(leaked, 0);
    std::string output;
    // The exit after ls keeps the shell from replacing itself with ls. Otherwise $$ would be the
    // process of ls, and the descriptor it opens to read the directory would be listed too.
    EXPECT_EQ(HAL_ERROR_SUCCESS, RunArgv({"/bin/sh", "-c", "ls /proc/$$/fd; exit 0"}, &output));
    ::close(leaked);
    EXPECT_EQ("0\n1\n2\n", output);
}

TEST_F(RunnerTest, StandardInputIsEmpty)
{
    std::string output;
    // cat ends at once when there is nothing to read. With an input that stayed open it would hold
    // up the script until the time limit.
    EXPECT_EQ(HAL_ERROR_SUCCESS, RunArgv({"/bin/sh", "-c", "cat; echo end"}, &output));
    EXPECT_EQ("end\n", output);
}

TEST_F(RunnerTest, FirewallRuleGoesToTheAddOrRemoveScript)
{
    TakeLogLines();
    // The last argument chooses the script: 1 adds the rule and 0 removes it. The interface comes
    // from the adapter and is put before the protocol and the ports.
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvid_platform_control_firewall(platform_, "udp", "5352:5353", 1));
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvid_platform_control_firewall(platform_, "tcp", "22", 0));
    EXPECT_EQ(TakeCalls(), (std::vector<ScriptCall>{Call("scripts/iptables-add.sh", {kInterface, "udp", "5352:5353"}),
                                                    Call("scripts/iptables-remove.sh", {kInterface, "tcp", "22"})}));
    EXPECT_TRUE(LogHas("ruvid_platform_control_firewall: editing firewall rule '" + Cfg() +
                       "/scripts/iptables-add.sh eth-test udp 5352:5353'"));
}

// Unlike a failing script inside a DNS update, a failing rule is returned straight to the caller.
TEST_F(RunnerTest, FirewallFailureIsReported)
{
    host_.SetExitCode("scripts/iptables-add.sh", 1);
    EXPECT_EQ(HAL_ERROR_SYSTEM, ruvid_platform_control_firewall(platform_, "all", "53", 1));
}

TEST_F(RunnerTest, FirewallUntouchedWhenNotConfigured)
{
    config_.configure_firewall = 0;
    // The add script is made to fail, so the success expected below also shows that it was not
    // run.
    host_.SetExitCode("scripts/iptables-add.sh", 1);
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvid_platform_control_firewall(platform_, "udp", "67", 1));
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvid_platform_control_firewall(platform_, "udp", "67", 0));
    EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(RunnerTest, ServiceGoesToTheStartOrStopScriptWithTheConfigDirectory)
{
    // Only the stop script fails, so the two results differ and show which script each call went
    // to. Both calls are recorded with the same arguments.
    host_.SetExitCode("stop_daemon.sh", 1);
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvid_platform_control_service(platform_, "named", 1));
    EXPECT_EQ(HAL_ERROR_SYSTEM, ruvid_platform_control_service(platform_, "named", 0));
    EXPECT_EQ(TakeCalls(), (std::vector<ScriptCall>{Call("start_daemon.sh", {"named", Cfg()}),
                                                    Call("stop_daemon.sh", {"named", Cfg()})}));
}

// ---- Interface counters ----

struct sysval_case {
    const char* label;
    // Written to the file as it stands, so that a missing line feed or an empty file can be given
    // too.
    const char* content;  // nullptr: no file
    hal_error result;
    uint64_t value;
};

void PrintTo(const sysval_case& c, std::ostream* os)
{
    *os << c.label;
}

// Needs no platform: the function under test takes just a path and a place for the value.
class SysvalTest : public ::testing::TestWithParam<sysval_case> {};

TEST_P(SysvalTest, ReadsOneUnsignedCounter)
{
    const ruvi_test::ScopedTempDir directory("ruvi-sysval-");
    ASSERT_FALSE(directory.path().empty());
    std::string path = directory.path() + "/rx_bytes";
    if (GetParam().content != nullptr) {
        std::ofstream file(path);
        file << GetParam().content;
    }
    // A value no successful case gives. The failing cases expect it back, which shows that the
    // caller's variable is left alone on an error.
    uint64_t value = 12345;
    EXPECT_EQ(GetParam().result, ruvid_platform_get_sysval(path.c_str(), &value));
    EXPECT_EQ(GetParam().value, value);
}

// The whole text must be one unsigned decimal number, with or without a line feed after it. The
// largest value is 2^64 - 1 and the next one up is refused. The negative case matters because
// strtoull would accept "-1" and turn it into a huge count.
INSTANTIATE_TEST_SUITE_P(
    Values, SysvalTest,
    ::testing::Values(sysval_case{"small", "1500\n", HAL_ERROR_SUCCESS, 1500},
                      // Counters pass 2^31 after 2 GiB and 2^32 after 4 GiB.
                      sysval_case{"above_int32", "2147483648\n", HAL_ERROR_SUCCESS, 2147483648ull},
                      sysval_case{"above_uint32", "10000000000\n", HAL_ERROR_SUCCESS, 10000000000ull},
                      sysval_case{"largest", "18446744073709551615\n", HAL_ERROR_SUCCESS, 18446744073709551615ull},
                      sysval_case{"no_line_feed", "77", HAL_ERROR_SUCCESS, 77},
                      sysval_case{"missing", nullptr, HAL_ERROR_NOTFOUND, 12345},
                      sysval_case{"empty", "", HAL_ERROR_INVALIDDATA, 12345},
                      sysval_case{"negative", "-1\n", HAL_ERROR_INVALIDDATA, 12345},
                      sysval_case{"text", "abc\n", HAL_ERROR_INVALIDDATA, 12345},
                      sysval_case{"too_large", "18446744073709551616\n", HAL_ERROR_INVALIDDATA, 12345},
                      sysval_case{"trailing_junk", "12x\n", HAL_ERROR_INVALIDDATA, 12345}),
    [](const ::testing::TestParamInfo<sysval_case>& info) { return std::string(info.param.label); });

// Two readings of a byte counter and the rate expected between them.
struct rate_case {
    const char* label;
    uint64_t last;
    uint64_t now;
    uint32_t rate;
};

void PrintTo(const rate_case& c, std::ostream* os)
{
    *os << c.label;
}

class CounterRateTest : public ::testing::TestWithParam<rate_case> {};

TEST_P(CounterRateTest, BytesPerSecondOverTwoMinutes)
{
    // The readings are 120 seconds apart in all cases, so the rate is the difference divided by
    // 120, with the fraction dropped.
    EXPECT_EQ(GetParam().rate, ruvid_platform_counter_rate(GetParam().last, GetParam().now, 120));
}

// From 1000 to 121000 is 120000 bytes, or 1000 a second; 239 bytes give 1. When the new reading is
// lower, the old one decides. If it fits in 32 bits the counter is taken to have wrapped: 296
// bytes up to 2^32 and 704 after it make 1000, which gives 8. If it does not, the counter began
// again at zero, and 2400 gives 20. A rate too large for the result stops at 0xFFFFFFFE, one below
// the largest 32-bit value.
INSTANTIATE_TEST_SUITE_P(
    Values, CounterRateTest,
    ::testing::Values(rate_case{"idle", 5000, 5000, 0}, rate_case{"steady", 1000, 121000, 1000},
                      rate_case{"truncated", 0, 239, 1},
                      // Past 2^31 the old signed reading went negative.
                      rate_case{"across_int32", 2147483000ull, 2147483000ull + 1200000, 10000},
                      rate_case{"above_uint32", 6000000000ull, 6000000000ull + 12000000, 100000},
                      rate_case{"wrapped_32_bit_counter", 4294967000ull, 704, 8},
                      rate_case{"reset_64_bit_counter", 9000000000ull, 2400, 20},
                      rate_case{"saturates_below_unknown", 0, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFEu}),
    [](const ::testing::TestParamInfo<rate_case>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ruvi_test
