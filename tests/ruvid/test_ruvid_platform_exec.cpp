// Host commands: how the adapter runs programs (argument vectors, output,
// exit status, the time limit, inherited descriptors), and the firewall,
// service and counter operations built on the runner.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "hal_log_limit.h"
#include "test_ruvid_platform_support.h"

namespace ruvi_test {
namespace {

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
            std::ofstream file(path);
            file << "#!/bin/sh\n" << body;
        }
        EXPECT_EQ(0, ::chmod(path.c_str(), 0755));
        return path;
    }

    hal_error RunArgv(const std::vector<std::string>& argv, std::string* output = nullptr, size_t size = 4096)
    {
        std::vector<const char*> args;
        for (const std::string& arg : argv)
            args.push_back(arg.c_str());
        args.push_back(nullptr);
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
        std::string name = info.param.label;
        for (char& c : name)
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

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
    std::string output;
    EXPECT_EQ(HAL_ERROR_SUCCESS, RunArgv({script}, &output, 16));
    EXPECT_EQ("0123456789abcde", output);
}

TEST_F(RunnerTest, NonZeroExitIsASystemErrorWithTheOutputLogged)
{
    host_.SetOutput("scripts/dhcp-generate.sh", "bad range\n");
    host_.SetExitCode("scripts/dhcp-generate.sh", 3);
    TakeLogLines();
    EXPECT_EQ(HAL_ERROR_SYSTEM, RunArgv({Cfg() + "/scripts/dhcp-generate.sh", "NONE"}));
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

// A script's standard error is the daemon's to log: escaped, under the
// limit, and read while the script runs, so that a chatty script never
// blocks on a full pipe.
TEST_F(RunnerTest, StandardErrorIsLoggedEscapedUnderTheLimitAndNeverBlocks)
{
    std::string script = WriteScript("noisy.sh",
                                     "printf 'bad \\033[31mcolour\\n' >&2\n"
                                     "i=0\nwhile [ $i -lt 6000 ]; do echo \"complaint number $i\" >&2; i=$((i+1)); done\n"
                                     "echo out\nexit 0\n");
    TakeLogLines();
    std::string output;
    EXPECT_EQ(HAL_ERROR_SUCCESS, RunArgv({script}, &output));
    EXPECT_EQ("out\n", output);
    hal_log_limit_write_held(env_->log);
    size_t written = 0;
    size_t counts = 0;
    for (const std::string& line : TakeLogLines()) {
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        // A count names its statement by the start of its last line.
        if (line.find("ruvid_platform_run_script: standard error of '") != std::string::npos &&
            line.find("similar messages suppressed") != std::string::npos) {
            ++counts;
        } else if (line.find("ruvid_platform_run_script: standard error of '" + script + "': ") != std::string::npos &&
                   ++written == 1) {
            EXPECT_NE(line.find(": bad \\x1b[31mcolour"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(written, 10u);
    EXPECT_EQ(counts, 1u);
}

TEST_F(RunnerTest, ProgramKilledBySignalIsASystemError)
{
    std::string script = WriteScript("suicide.sh", "kill -TERM $$\nsleep 5\n");
    EXPECT_EQ(HAL_ERROR_SYSTEM, RunArgv({script}));
}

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
    config_.script_timeout_ms = 300;
    std::string pid_file = host_.root() + "/child.pid";
    std::string script = WriteScript("hang.sh", "sleep 30 &\necho $! > " + pid_file + "\nwait\n");
    TakeLogLines();
    EXPECT_EQ(HAL_ERROR_TIMEDOUT, RunArgv({script}));
    EXPECT_TRUE(LogHas("still running after 300 ms, killed"));
    std::ifstream file(pid_file);
    pid_t child = 0;
    ASSERT_TRUE(file >> child);
    // Killed: gone, or a zombie waiting for its new parent to reap it.
    EXPECT_TRUE(WaitFor([&] {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string pid_text, comm, state;
        return !(stat >> pid_text >> comm >> state) || state == "Z";
    }));
}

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
    if (file >> child)
        ::kill(child, SIGKILL);
}

TEST_F(RunnerTest, ProgramInheritsOnlyItsStandardDescriptors)
{
    // Neither the daemon's sockets nor a descriptor someone forgot to mark
    // close-on-exec reach a script. ls lists the shell's descriptors.
    int leaked = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(leaked, 0);
    std::string output;
    EXPECT_EQ(HAL_ERROR_SUCCESS, RunArgv({"/bin/sh", "-c", "ls /proc/$$/fd; exit 0"}, &output));
    ::close(leaked);
    EXPECT_EQ("0\n1\n2\n", output);
}

TEST_F(RunnerTest, StandardInputIsEmpty)
{
    std::string output;
    EXPECT_EQ(HAL_ERROR_SUCCESS, RunArgv({"/bin/sh", "-c", "cat; echo end"}, &output));
    EXPECT_EQ("end\n", output);
}

TEST_F(RunnerTest, FirewallRuleGoesToTheAddOrRemoveScript)
{
    TakeLogLines();
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvid_platform_control_firewall(platform_, "udp", "5352:5353", 1));
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvid_platform_control_firewall(platform_, "tcp", "22", 0));
    EXPECT_EQ(TakeCalls(), (std::vector<ScriptCall>{Call("scripts/iptables-add.sh", {kInterface, "udp", "5352:5353"}),
                                                    Call("scripts/iptables-remove.sh", {kInterface, "tcp", "22"})}));
    EXPECT_TRUE(LogHas("ruvid_platform_control_firewall: editing firewall rule '" + Cfg() +
                       "/scripts/iptables-add.sh eth-test udp 5352:5353'"));
}

TEST_F(RunnerTest, FirewallFailureIsReported)
{
    host_.SetExitCode("scripts/iptables-add.sh", 1);
    EXPECT_EQ(HAL_ERROR_SYSTEM, ruvid_platform_control_firewall(platform_, "all", "53", 1));
}

TEST_F(RunnerTest, FirewallUntouchedWhenNotConfigured)
{
    config_.configure_firewall = 0;
    host_.SetExitCode("scripts/iptables-add.sh", 1);
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvid_platform_control_firewall(platform_, "udp", "67", 1));
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvid_platform_control_firewall(platform_, "udp", "67", 0));
    EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(RunnerTest, ServiceGoesToTheStartOrStopScriptWithTheConfigDirectory)
{
    host_.SetExitCode("stop_daemon.sh", 1);
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvid_platform_control_service(platform_, "named", 1));
    EXPECT_EQ(HAL_ERROR_SYSTEM, ruvid_platform_control_service(platform_, "named", 0));
    EXPECT_EQ(TakeCalls(), (std::vector<ScriptCall>{Call("start_daemon.sh", {"named", Cfg()}),
                                                    Call("stop_daemon.sh", {"named", Cfg()})}));
}

// ---- Interface counters ----

struct sysval_case {
    const char* label;
    const char* content;  // nullptr: no file
    hal_error result;
    uint64_t value;
};

void PrintTo(const sysval_case& c, std::ostream* os)
{
    *os << c.label;
}

class SysvalTest : public ::testing::TestWithParam<sysval_case> {};

TEST_P(SysvalTest, ReadsOneUnsignedCounter)
{
    char directory[] = "/tmp/ruvi-sysval-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(directory));
    std::string path = std::string(directory) + "/rx_bytes";
    if (GetParam().content != nullptr) {
        std::ofstream file(path);
        file << GetParam().content;
    }
    uint64_t value = 12345;
    EXPECT_EQ(GetParam().result, ruvid_platform_get_sysval(path.c_str(), &value));
    EXPECT_EQ(GetParam().value, value);
    std::filesystem::remove_all(directory);
}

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
    EXPECT_EQ(GetParam().rate, ruvid_platform_counter_rate(GetParam().last, GetParam().now, 120));
}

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
