// The adapter's frame: limits and host queries, preset files, start and stop,
// CARP role notifications, memory and traffic measurement and the STATS
// component built from them.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "hal_socket.h"
#include "test_ruvid_platform_support.h"

namespace ruvi_test {
namespace {

// ---- Limits and host queries ----

struct limits_case {
    // GoogleTest appends this text to the test's name through the function at the end of the list
    // below, so it may hold only letters, digits and underscores and must be unique among the
    // cases.
    const char* label;
    const char* output;
    int exit_code;
    hal_error result;
    uint32_t memory;  // expected memory_available_kb afterwards
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter, so it
// has to stay in the struct's namespace. Without it a failing case would be shown as a dump of the
// struct's bytes.
void PrintTo(const limits_case& c, std::ostream* os)
{
    *os << c.label;
}

class LimitsTest : public PlatformTest, public ::testing::WithParamInterface<limits_case> {};

TEST_P(LimitsTest, TotalMemoryComesFromTheMemoryScript)
{
    // A fatal failure inside a helper returns from the helper alone. This macro makes the calling
    // test return as well, so nothing below runs on a platform that was not created.
    ASSERT_NO_FATAL_FAILURE(CreatePlatform());
    host_.SetOutput("scripts/get-memory.sh", GetParam().output, "MAX");
    host_.SetExitCode("scripts/get-memory.sh", GetParam().exit_code, "MAX");
    ruvi_limits limits = daemon_limits();
    // 77 is a value that no case's script prints, so finding it again after an error proves the
    // field was not written. The two rates start at 0 for the same reason: success must turn them
    // into 1 and 1024.
    limits.memory_available_kb = 77;
    limits.min_igmp_rate = 0;
    limits.max_igmp_rate = 0;
    EXPECT_EQ(GetParam().result, ruvid_platform_update_limits(platform_, &limits));
    EXPECT_EQ(GetParam().memory, limits.memory_available_kb);
    // The rates go with the memory result. When the script's answer is refused they keep their 0,
    // so the caller never gets limits that are filled in halfway.
    bool ok = GetParam().result == HAL_ERROR_SUCCESS;
    EXPECT_EQ(ok ? 1 : 0, limits.min_igmp_rate);
    EXPECT_EQ(ok ? 1024 : 0, limits.max_igmp_rate);
    // The comparison covers the whole call list, so a second query or a call of some other script
    // fails the test too.
    EXPECT_EQ(TakeCalls(), std::vector<ScriptCall>{Call("scripts/get-memory.sh", {"MAX"})});
}

// In "two_numbers" the text starts with a usable number, but what follows makes the whole answer
// invalid. In "script_fails" the output is as good as in "number"; the exit status overrules it
// and gives a system error instead of a data error.
INSTANTIATE_TEST_SUITE_P(Values, LimitsTest,
                         ::testing::Values(limits_case{"number", "2048\n", 0, HAL_ERROR_SUCCESS, 2048},
                                           limits_case{"padded", "  4096 \n", 0, HAL_ERROR_SUCCESS, 4096},
                                           limits_case{"zero", "0\n", 0, HAL_ERROR_INVALIDDATA, 77},
                                           limits_case{"negative", "-5\n", 0, HAL_ERROR_INVALIDDATA, 77},
                                           limits_case{"text", "lots\n", 0, HAL_ERROR_INVALIDDATA, 77},
                                           limits_case{"empty", "", 0, HAL_ERROR_INVALIDDATA, 77},
                                           limits_case{"two_numbers", "1 2\n", 0, HAL_ERROR_INVALIDDATA, 77},
                                           limits_case{"script_fails", "2048\n", 1, HAL_ERROR_SYSTEM, 77}),
                         [](const ::testing::TestParamInfo<limits_case>& info) {
                             return std::string(info.param.label);
                         });

// The outputs carry blanks, a tab and line feeds at both ends, so trimming a single trailing line
// feed would not be enough to pass.
TEST_F(PlatformTest, HostAndDomainNamesAreTrimmed)
{
    ASSERT_NO_FATAL_FAILURE(CreatePlatform());
    host_.SetOutput("scripts/get-hostname.sh", "  ruvi-b \t\n");
    host_.SetOutput("scripts/get-domainname.sh", "\nlab.example\n\n");
    char host_name[RUVI_HOST_NAME_SIZE];
    char domain_name[RUVI_DNS_NAME_SIZE];
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvid_platform_get_host_name(platform_, host_name, sizeof(host_name)));
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvid_platform_get_dns_domain_name(platform_, domain_name, sizeof(domain_name)));
    EXPECT_STREQ("ruvi-b", host_name);
    EXPECT_STREQ("lab.example", domain_name);
    EXPECT_EQ(TakeCalls(), (std::vector<ScriptCall>{Call("scripts/get-hostname.sh", {}),
                                                    Call("scripts/get-domainname.sh", {})}));
}

// The script prints 100 letters, so the test needs RUVI_HOST_NAME_SIZE to be 100 or less to see
// any cutting. A cut name still counts as success; the caller is not told that letters were lost.
TEST_F(PlatformTest, HostNameLongerThanTheBufferIsCut)
{
    ASSERT_NO_FATAL_FAILURE(CreatePlatform());
    host_.SetOutput("scripts/get-hostname.sh", std::string(100, 'h') + "\n");
    char host_name[RUVI_HOST_NAME_SIZE];
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvid_platform_get_host_name(platform_, host_name, sizeof(host_name)));
    // The char array is read up to its terminator, so this also checks that the last byte of the
    // buffer was kept for it.
    EXPECT_EQ(std::string(RUVI_HOST_NAME_SIZE - 1, 'h'), host_name);
}

TEST_F(PlatformTest, FailingHostNameScriptIsReported)
{
    ASSERT_NO_FATAL_FAILURE(CreatePlatform());
    host_.SetOutput("scripts/get-hostname.sh", "hostname: command failed\n");
    host_.SetExitCode("scripts/get-hostname.sh", 2);
    // The buffer starts with text so that the empty string expected below proves it was cleared.
    // An uninitialised or empty buffer could pass by chance.
    char host_name[RUVI_HOST_NAME_SIZE] = "previous";
    EXPECT_EQ(HAL_ERROR_SYSTEM, ruvid_platform_get_host_name(platform_, host_name, sizeof(host_name)));
    // What a failing script printed is no name.
    EXPECT_STREQ("", host_name);
}

TEST_F(PlatformTest, YieldAsksTheCarpServiceToGiveUpTheMasterRole)
{
    ASSERT_NO_FATAL_FAILURE(CreatePlatform());
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvid_platform_yield(platform_));
    EXPECT_EQ(TakeCalls(), std::vector<ScriptCall>{Call("signal_daemon.sh", {"carp", "2"})});
    // The arguments are the same as in the first call; the script's exit status alone turns the
    // result into an error.
    host_.SetExitCode("signal_daemon.sh", 1);
    EXPECT_EQ(HAL_ERROR_SYSTEM, ruvid_platform_yield(platform_));
}

TEST_F(PlatformTest, PresetDirectoryAndSeparator)
{
    ASSERT_NO_FATAL_FAILURE(CreatePlatform());
    EXPECT_EQ(host_.preset_dir(), ruvid_platform_get_preset_directory(platform_));
    EXPECT_EQ('/', ruvid_platform_get_dir_separator());
}

// ---- Preset files ----

class PresetFileTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        // GTEST_SKIP and fatal assertions in the base SetUp return from that function only, and
        // GoogleTest would go on with the rest of this one. The check stops it from building on a
        // fixture that is not there.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(CreatePlatform());
    }
    std::string Preset(const std::string& name) const { return host_.preset_dir() + "/" + name; }
    // Gives the plain file names in the preset directory, so a test can compare the complete
    // content and notice leftovers whose names it does not know.
    std::vector<std::string> PresetNames() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(host_.preset_dir()))
            names.push_back(entry.path().filename().string());
        // directory_iterator gives entries in no fixed order; the expected lists are written in
        // sorted order.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(PresetFileTest, CopyReplacesTheDestinationWhole)
{
    std::string model(20000, 'm');
    WriteText(Preset("running.conf"), model);
    // The old destination is longer than the source. A copy written over it in place without
    // truncation would leave 30000 old letters behind the 20000 new ones and fail the comparison.
    WriteText(Preset("startup.conf"), std::string(50000, 'o'));
    EXPECT_EQ(HAL_ERROR_SUCCESS,
              ruvid_platform_copy_file(platform_, Preset("running.conf").c_str(), Preset("startup.conf").c_str()));
    EXPECT_EQ(model, ReadText(Preset("startup.conf")));
    EXPECT_EQ(model, ReadText(Preset("running.conf")));
    // No temporary file is left behind.
    EXPECT_EQ(PresetNames(), (std::vector<std::string>{"running.conf", "startup.conf"}));
}

TEST_F(PresetFileTest, FailedCopyLeavesTheDestinationAlone)
{
    WriteText(Preset("startup.conf"), "earlier");
    EXPECT_EQ(HAL_ERROR_NOTFOUND,
              ruvid_platform_copy_file(platform_, Preset("missing.conf").c_str(), Preset("startup.conf").c_str()));
    EXPECT_EQ("earlier", ReadText(Preset("startup.conf")));
    // A source that cannot be read (a directory) fails after the temporary
    // file was made; it must go again.
    std::filesystem::create_directory(Preset("adir"));
    // Which error reading a directory gives is left open here; what counts is that it is not
    // success and that the destination and the directory listing stay as they were.
    EXPECT_NE(HAL_ERROR_SUCCESS,
              ruvid_platform_copy_file(platform_, Preset("adir").c_str(), Preset("startup.conf").c_str()));
    EXPECT_EQ("earlier", ReadText(Preset("startup.conf")));
    EXPECT_EQ(PresetNames(), (std::vector<std::string>{"adir", "startup.conf"}));
}

TEST_F(PresetFileTest, CopyIntoAMissingDirectoryFails)
{
    WriteText(Preset("running.conf"), "x");
    // A missing target directory gives the same code as a missing source file, so callers cannot
    // tell the two apart by the result.
    EXPECT_EQ(HAL_ERROR_NOTFOUND, ruvid_platform_copy_file(platform_, Preset("running.conf").c_str(),
                                                           (host_.root() + "/nowhere/startup.conf").c_str()));
}

TEST_F(PresetFileTest, MoveAndDelete)
{
    WriteText(Preset("startup.conf"), "model");
    EXPECT_EQ(HAL_ERROR_SUCCESS,
              ruvid_platform_move_file(platform_, Preset("startup.conf").c_str(), Preset("saved.conf").c_str()));
    EXPECT_EQ(PresetNames(), std::vector<std::string>{"saved.conf"});
    EXPECT_EQ("model", ReadText(Preset("saved.conf")));
    // The first move took startup.conf away, so the same source is now missing. The later delete
    // works the same way: its second call finds nothing, because the first one removed the file.
    EXPECT_EQ(HAL_ERROR_NOTFOUND,
              ruvid_platform_move_file(platform_, Preset("startup.conf").c_str(), Preset("other.conf").c_str()));
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvid_platform_delete_file(platform_, Preset("saved.conf").c_str()));
    EXPECT_TRUE(PresetNames().empty());
    EXPECT_EQ(HAL_ERROR_NOTFOUND, ruvid_platform_delete_file(platform_, Preset("saved.conf").c_str()));
}

// ---- Start and stop ----

TEST_F(PlatformTest, StartOpensTheDaemonsOwnPorts)
{
    ASSERT_NO_FATAL_FAILURE(StartPlatform());
    // The second entry is a range in the form first:last, so 8700:8704 opens five ports with one
    // call. The order of the three calls is part of the expectation.
    EXPECT_EQ(TakeCalls(), (std::vector<ScriptCall>{Call("scripts/iptables-add.sh", {kInterface, "udp", "8600"}),
                                                    Call("scripts/iptables-add.sh", {kInterface, "udp", "8700:8704"}),
                                                    Call("scripts/iptables-add.sh", {kInterface, "udp", "8800"})}));
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvid_platform_terminate(platform_));
    // Stopping twice is allowed: the second call finds nothing left to do and still reports
    // success.
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvid_platform_terminate(platform_));
    // The openings stay: nothing is closed at stop.
    EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(PlatformTest, StartFailsWhenTheFirewallCannotBeOpened)
{
    ASSERT_NO_FATAL_FAILURE(CreatePlatform());
    // The third argument limits the setting to calls that carry that argument, here the interface
    // name that the firewall scripts get first.
    host_.SetExitCode("scripts/iptables-add.sh", 1, kInterface);
    EXPECT_EQ(HAL_ERROR_SYSTEM, ruvid_platform_initialise(platform_));
    // Terminated: the notification port is free again.
    hal_socket probe = HAL_SOCKET_NONE;
    hal_sockaddr address;
    hal_sockaddr_init_loopback(&address, HAL_AF_INET, RUVID_PLATFORM_CARP_PORT);
    // This bind can only succeed if the failed start closed its own socket. Had the port been
    // kept, the result would be an address-in-use error, as the adapter itself gets in the next
    // test.
    EXPECT_EQ(HAL_ERROR_SUCCESS, hal_socket_bind_datagram(&probe, &address));
    hal_socket_close(&probe);
}

TEST_F(PlatformTest, StartFailsWhenTheNotificationPortIsTaken)
{
    ASSERT_NO_FATAL_FAILURE(CreatePlatform());
    hal_socket taken = HAL_SOCKET_NONE;
    hal_sockaddr address;
    hal_sockaddr_init_loopback(&address, HAL_AF_INET, RUVID_PLATFORM_CARP_PORT);
    ASSERT_EQ(HAL_ERROR_SUCCESS, hal_socket_bind_datagram(&taken, &address));
    EXPECT_EQ(HAL_ERROR_ADDRINUSE, ruvid_platform_initialise(platform_));
    // No firewall script ran, which fixes the order of the start: the notification port is bound
    // first, and the firewall is opened only after that worked. A start that fails here leaves no
    // openings behind.
    EXPECT_TRUE(TakeCalls().empty());
    hal_socket_close(&taken);
}

// ---- CARP notifications ----

class CarpNotificationTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(StartPlatform());
        // The start has already run firewall scripts and may have logged lines. Both records are
        // emptied so that each test sees only what its own datagrams caused.
        TakeCalls();
        TakeLogLines();
    }

    // Sends one datagram to the adapter's port and lets the event loop handle it, so reports and
    // log lines are complete when this returns. A failed send ends this helper only, not the
    // calling test.
    void Notify(const std::string& datagram)
    {
        hal_socket sender = HAL_SOCKET_NONE;
        hal_sockaddr address;
        hal_sockaddr_init_loopback(&address, HAL_AF_INET, RUVID_PLATFORM_CARP_PORT);
        ASSERT_EQ(HAL_ERROR_SUCCESS, hal_socket_connect_datagram(&sender, &address));
        size_t length = datagram.size();
        ASSERT_EQ(HAL_ERROR_SUCCESS, hal_socket_send(sender, datagram.data(), &length));
        // On the loopback the datagram is queued at the receiver once the send returns, so the
        // sender may close before the loop reads it.
        hal_socket_close(&sender);
        RunOnce();
    }
};

struct notification_case {
    const char* label;
    std::string datagram;
    std::vector<std::string> reports;
    // Part of an expected log line; an empty string means that the log is not checked for this
    // case.
    const char* log;
};

void PrintTo(const notification_case& c, std::ostream* os)
{
    *os << c.label;
}

class CarpNotificationCaseTest : public CarpNotificationTest,
                                 public ::testing::WithParamInterface<notification_case> {};

TEST_P(CarpNotificationCaseTest, RoleReachesTheModel)
{
    Notify(GetParam().datagram);
    EXPECT_EQ(GetParam().reports, TakeReports());
    if (GetParam().log[0] != '\0') {
        EXPECT_TRUE(LogHas(GetParam().log));
    }
}

// The role is the number at the start of the text. What follows it is ignored, whether a line feed
// or 1023 letters, while 3, plain text and an empty datagram produce no report. "longest" is 1024
// bytes in all and "too_long" is 3001.
INSTANTIATE_TEST_SUITE_P(
    Values, CarpNotificationCaseTest,
    ::testing::Values(
        notification_case{"master", "1", {"CARP master=1"}, "handle_carp_socket: message is '1'"},
        notification_case{"backup", "2", {"CARP master=0"}, "handle_carp_socket: message is '2'"},
        notification_case{"master_with_line_feed", "1\n", {"CARP master=1"}, ""},
        notification_case{"unknown_role", "3", {}, "handle_carp_socket: Error recving from socket: invalid value '3'"},
        notification_case{"text", "master", {}, "invalid value 'master'"},
        notification_case{"empty", "", {}, "handle_carp_socket: Error recving from socket: no data"},
        // A full-sized datagram must still be read as terminated text.
        notification_case{"longest", "1" + std::string(1023, 'x'), {"CARP master=1"}, ""},
        notification_case{"too_long", "2" + std::string(3000, 'y'), {"CARP master=0"}, ""}),
    [](const ::testing::TestParamInfo<notification_case>& info) { return std::string(info.param.label); });

TEST_F(CarpNotificationTest, MasterThenBackupFollowEachOther)
{
    Notify("1");
    Notify("2");
    Notify("1");
    // All three reports arrive in order, so a return to an earlier role is not swallowed as
    // already known.
    EXPECT_EQ(TakeReports(), (std::vector<std::string>{"CARP master=1", "CARP master=0", "CARP master=1"}));
    // Reads the record itself, because the reports alone do not show what state the model was left
    // in.
    EXPECT_NE(0, ruvi_carp_is_master(carp()));
}

TEST_F(CarpNotificationTest, NoNotificationsAfterStop)
{
    // The check is indirect: if the port can be bound again after the stop, the adapter has no
    // socket left on which a notification could arrive.
    ruvid_platform_terminate(platform_);
    hal_socket probe = HAL_SOCKET_NONE;
    hal_sockaddr address;
    hal_sockaddr_init_loopback(&address, HAL_AF_INET, RUVID_PLATFORM_CARP_PORT);
    EXPECT_EQ(HAL_ERROR_SUCCESS, hal_socket_bind_datagram(&probe, &address));
    hal_socket_close(&probe);
}

// ---- Memory ----

class MemoryTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Both answers are in place before the start, so no poll can see an unprepared script.
        // They give 1000 KB in total and 500 KB free, which is 500 KB in use.
        host_.SetOutput("scripts/get-memory.sh", "1000\n", "MAX");
        host_.SetOutput("scripts/get-memory.sh", "500\n", "FREE");
        ASSERT_NO_FATAL_FAILURE(StartPlatform());
        TakeCalls();
    }

    void SetFree(const std::string& text) { host_.SetOutput("scripts/get-memory.sh", text, "FREE"); }

    // Drops older reports, asks for a new one and returns it. With no report or more than one it
    // returns "?", which contains none of the searched texts, so the calling check fails instead
    // of reading a wrong entry.
    std::string Stats()
    {
        TakeReports();
        ruvid_platform_update_stats(platform_);
        std::vector<std::string> reports = TakeReports();
        return reports.size() == 1 ? reports[0] : "?";
    }
};

TEST_F(MemoryTest, FreeMemoryIsPolledEverySecond)
{
    RunFor(3);
    EXPECT_EQ(TakeCalls(), (std::vector<ScriptCall>{Call("scripts/get-memory.sh", {"FREE"}),
                                                    Call("scripts/get-memory.sh", {"FREE"}),
                                                    Call("scripts/get-memory.sh", {"FREE"})}));
}

TEST_F(MemoryTest, CrossingTheThresholdReportsStatsEitherWay)
{
    // The threshold is 95 % of 1000 KB: above 950 KB in use.
    RunFor(1);
    // The first poll finds 500 KB in use. Being under the threshold from the beginning is not a
    // crossing, so it is not reported.
    EXPECT_TRUE(TakeReports().empty());
    SetFree("50\n");  // 950 in use: not above
    RunFor(1);
    EXPECT_TRUE(TakeReports().empty());
    SetFree("49\n");  // 951 in use
    RunFor(1);
    std::vector<std::string> reports = TakeReports();
    ASSERT_EQ(1u, reports.size());
    EXPECT_NE(std::string::npos, reports[0].find("memory_used_kb=951 over_memory=1"));
    SetFree("10\n");  // still over: no new report
    RunFor(1);
    EXPECT_TRUE(TakeReports().empty());
    // 1000 - 600 leaves 400 KB in use, which crosses the threshold downwards. That is reported
    // once too, with the flag cleared.
    SetFree("600\n");
    RunFor(1);
    reports = TakeReports();
    ASSERT_EQ(1u, reports.size());
    EXPECT_NE(std::string::npos, reports[0].find("memory_used_kb=400 over_memory=0"));
}

struct free_case {
    const char* label;
    const char* output;
    int exit_code;
    uint32_t used;
};

void PrintTo(const free_case& c, std::ostream* os)
{
    *os << c.label;
}

class MemoryCaseTest : public MemoryTest, public ::testing::WithParamInterface<free_case> {};

TEST_P(MemoryCaseTest, UseIsTotalMinusFreeOrZero)
{
    SetFree(GetParam().output);
    host_.SetExitCode("scripts/get-memory.sh", GetParam().exit_code, "FREE");
    RunFor(1);
    // The blanks on both sides belong to the search: without the trailing one, an expected 0 would
    // also be found in a longer number that starts with 0, and 70 would match 700.
    EXPECT_NE(std::string::npos, Stats().find(" memory_used_kb=" + std::to_string(GetParam().used) + " "));
}

// With 1001 KB free of 1000 the plain unsigned difference would wrap round to 4294967295; the
// expected use is 0. Unreadable output and a failing script give 0 as well, so an unknown value
// never looks like full memory.
INSTANTIATE_TEST_SUITE_P(Values, MemoryCaseTest,
                         ::testing::Values(free_case{"normal", "300\n", 0, 700}, free_case{"all_free", "1000\n", 0, 0},
                                           free_case{"none_free", "0\n", 0, 1000},
                                           free_case{"more_free_than_total", "1001\n", 0, 0},
                                           free_case{"negative", "-1\n", 0, 0}, free_case{"text", "n/a\n", 0, 0},
                                           free_case{"script_fails", "300\n", 1, 0}),
                         [](const ::testing::TestParamInfo<free_case>& info) { return std::string(info.param.label); });

// ---- STATS ----

struct stats_case {
    const char* label;
    // The script prints load, temperature, uptime, receive errors and transmit errors in this
    // order, which differs from the order of the fields in the report.
    const char* output;
    int exit_code;
    const char* report;
};

void PrintTo(const stats_case& c, std::ostream* os)
{
    *os << c.label;
}

class StatsCaseTest : public PlatformTest, public ::testing::WithParamInterface<stats_case> {};

TEST_P(StatsCaseTest, ScriptValuesThatCanBeReadAreReported)
{
    ASSERT_NO_FATAL_FAILURE(CreatePlatform());
    host_.SetOutput("scripts/get-stats.sh", GetParam().output);
    host_.SetExitCode("scripts/get-stats.sh", GetParam().exit_code);
    // The update succeeds even if the script fails; the report then simply lacks the five script
    // values. The platform was created but not started, so no measurement has run and rates and
    // memory stand at 0.
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvid_platform_update_stats(platform_));
    // DNS and DHCP are stopped: their counts are 0 without asking.
    EXPECT_EQ(TakeReports(), std::vector<std::string>{GetParam().report});
    EXPECT_EQ(TakeCalls(), std::vector<ScriptCall>{Call("scripts/get-stats.sh", {kInterface})});
}

// Fields in the order of their bits; the rates, counts and memory are always there.
INSTANTIATE_TEST_SUITE_P(
    Values, StatsCaseTest,
    ::testing::Values(
        stats_case{"all_five", "0.25 41.7 3600.9 5 7\n", 0,
                   "STATS uptime=3600 cpu_load=25 temperature=41 rx_rate=0 rx_errors=5 tx_rate=0 tx_errors=7 "
                   "dhcp_clients=0 dns_records=0 memory_used_kb=0 over_memory=0"},
        stats_case{"no_temperature", "1.5 -999 10 0 0\n", 0,
                   "STATS uptime=10 cpu_load=150 rx_rate=0 rx_errors=0 tx_rate=0 tx_errors=0 dhcp_clients=0 "
                   "dns_records=0 memory_used_kb=0 over_memory=0"},
        stats_case{"below_zero_temperature", "0 -12.5 1 2 3\n", 0,
                   "STATS uptime=1 cpu_load=0 temperature=-12 rx_rate=0 rx_errors=2 tx_rate=0 tx_errors=3 "
                   "dhcp_clients=0 dns_records=0 memory_used_kb=0 over_memory=0"},
        stats_case{"negative_load_and_uptime", "-1 30 -5 1 1\n", 0,
                   "STATS temperature=30 rx_rate=0 rx_errors=1 tx_rate=0 tx_errors=1 dhcp_clients=0 dns_records=0 "
                   "memory_used_kb=0 over_memory=0"},
        stats_case{"three_values", "0.5 40 100\n", 0,
                   "STATS uptime=100 cpu_load=50 temperature=40 rx_rate=0 tx_rate=0 dhcp_clients=0 dns_records=0 "
                   "memory_used_kb=0 over_memory=0"},
        stats_case{"garbage_after_two", "0.5 40 soon 1 1\n", 0,
                   "STATS cpu_load=50 temperature=40 rx_rate=0 tx_rate=0 dhcp_clients=0 dns_records=0 "
                   "memory_used_kb=0 over_memory=0"},
        stats_case{"nothing", "", 0,
                   "STATS rx_rate=0 tx_rate=0 dhcp_clients=0 dns_records=0 memory_used_kb=0 over_memory=0"},
        stats_case{"huge_values", "1e300 1e9 1e300 4294967295 99999999999\n", 0,
                   "STATS uptime=4294967295 cpu_load=65535 temperature=32767 rx_rate=0 rx_errors=4294967295 "
                   "tx_rate=0 dhcp_clients=0 dns_records=0 memory_used_kb=0 over_memory=0"},
        stats_case{"script_fails", "0.25 41 3600 5 7\n", 1,
                   "STATS rx_rate=0 tx_rate=0 dhcp_clients=0 dns_records=0 memory_used_kb=0 over_memory=0"}),
    [](const ::testing::TestParamInfo<stats_case>& info) { return std::string(info.param.label); });

TEST_F(PlatformTest, CountsAreAskedForOnlyWhileTheirDaemonsRun)
{
    ASSERT_NO_FATAL_FAILURE(CreatePlatform());
    host_.SetOutput("scripts/get-dns-stats.sh", "42\n");
    host_.SetOutput("scripts/get-dhcp-stats.sh", "9\n");
    snprintf(dns()->domain_name, sizeof(dns()->domain_name), "%s", "zone.test");
    // The status fields are set by hand; no daemon runs. They alone decide whether the count
    // scripts are asked.
    dns()->named_status = RUVI_DAEMON_STATUS_RUNNING;
    dhcp()->daemon_status = RUVI_DAEMON_STATUS_RUNNING;
    ruvid_platform_update_stats(platform_);
    std::vector<std::string> reports = TakeReports();
    ASSERT_EQ(1u, reports.size());
    EXPECT_NE(std::string::npos, reports[0].find(" dhcp_clients=9 dns_records=42 "));
    EXPECT_EQ(TakeCalls(), (std::vector<ScriptCall>{
                               Call("scripts/get-stats.sh", {kInterface}),
                               Call("scripts/get-dns-stats.sh", {"53", "zone.test", Run() + "/named/subdomains.txt"}),
                               Call("scripts/get-dhcp-stats.sh", {Cfg(), Run()})}));

    // A failing count script gives 0.
    host_.SetExitCode("scripts/get-dns-stats.sh", 1);
    ruvid_platform_update_stats(platform_);
    reports = TakeReports();
    ASSERT_EQ(1u, reports.size());
    // The DHCP count is still 9, so a failure of one script does not spoil the other's value. The
    // DNS script's earlier output of 42 is not used once its exit status says failure.
    EXPECT_NE(std::string::npos, reports[0].find(" dhcp_clients=9 dns_records=0 "));
    EXPECT_TRUE(LogHas("ruvid_platform_num_dns_records: Error getting dns stats: error running script"));
}

// ---- Traffic ----

class TrafficTest : public PlatformTest {
protected:
    // The platform is not started here, because each traffic test starts it with an interface name
    // of its own.
    void SetUp() override
    {
        PlatformTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The namespace's own loopback counters, which only this test moves.
        ASSERT_TRUE(UseOwnSysfs());
    }

    // Reads the counter through the adapter's own reader, so the expected rates come from the same
    // numbers that the measurement sees.
    uint64_t Counter(const char* which)
    {
        uint64_t value = 0;
        std::string path = std::string("/sys/class/net/lo/statistics/") + which;
        EXPECT_EQ(HAL_ERROR_SUCCESS, ruvid_platform_get_sysval(path.c_str(), &value));
        return value;
    }

    // On the loopback every datagram counts as sent and as received, so one direction of sending
    // moves both counters. The receiver is bound first, since a closed port would answer with ICMP
    // errors that count as traffic too. Nobody has to read the datagrams: they are counted on
    // arrival.
    void SendTraffic(size_t datagrams, size_t size)
    {
        hal_socket receiver = HAL_SOCKET_NONE;
        hal_socket sender = HAL_SOCKET_NONE;
        hal_sockaddr address;
        hal_sockaddr_init_loopback(&address, HAL_AF_INET, 47000);
        ASSERT_EQ(HAL_ERROR_SUCCESS, hal_socket_bind_datagram(&receiver, &address));
        ASSERT_EQ(HAL_ERROR_SUCCESS, hal_socket_connect_datagram(&sender, &address));
        std::string payload(size, 'p');
        for (size_t i = 0; i < datagrams; ++i) {
            // The send call takes the address of the length, so it is set afresh for each
            // datagram.
            size_t length = payload.size();
            ASSERT_EQ(HAL_ERROR_SUCCESS, hal_socket_send(sender, payload.data(), &length));
        }
        hal_socket_close(&sender);
        hal_socket_close(&receiver);
    }

    std::string Stats()
    {
        TakeReports();
        ruvid_platform_update_stats(platform_);
        std::vector<std::string> reports = TakeReports();
        return reports.size() == 1 ? reports[0] : "?";
    }
};

TEST_F(TrafficTest, RatesAreCounterDifferencesOverTwoMinutes)
{
    ASSERT_NO_FATAL_FAILURE(StartPlatform("lo"));
    uint64_t rx_start = Counter("rx_bytes");
    uint64_t tx_start = Counter("tx_bytes");
    std::string stats = Stats();
    EXPECT_NE(std::string::npos, stats.find(" rx_rate=0 ")) << stats;
    EXPECT_NE(std::string::npos, stats.find(" tx_rate=0 ")) << stats;

    SendTraffic(200, 1000);
    // Read before the clock is advanced. Nothing else uses this loopback, so the measurement at
    // the end of the period finds the same values.
    uint64_t rx_end = Counter("rx_bytes");
    uint64_t tx_end = Counter("tx_bytes");
    // Guards the rate check below: with counters that never moved, 0 would be expected and found,
    // and the test would prove nothing.
    ASSERT_GT(rx_end, rx_start);
    RunFor(RUVID_PLATFORM_NETMON_TIMEOUT_SECONDS);
    stats = Stats();
    // The payload alone is 200 * 1000 bytes, or 1666 bytes per second over 120 seconds. Headers
    // are counted as well, so the expected rate comes from the counters. The divisor is written
    // out and must match the period used by RunFor above.
    EXPECT_NE(std::string::npos, stats.find(" rx_rate=" + std::to_string((rx_end - rx_start) / 120) + " ")) << stats;
    EXPECT_NE(std::string::npos, stats.find(" tx_rate=" + std::to_string((tx_end - tx_start) / 120) + " ")) << stats;

    // Nothing moved in the next period.
    RunFor(RUVID_PLATFORM_NETMON_TIMEOUT_SECONDS);
    stats = Stats();
    EXPECT_NE(std::string::npos, stats.find(" rx_rate=0 ")) << stats;
    EXPECT_NE(std::string::npos, stats.find(" tx_rate=0 ")) << stats;
}

TEST_F(TrafficTest, UnreadableCountersGiveUnknownRates)
{
    ASSERT_NO_FATAL_FAILURE(StartPlatform("ruvi-nonexistent0"));
    TakeLogLines();
    RunFor(RUVID_PLATFORM_NETMON_TIMEOUT_SECONDS);
    std::string stats = Stats();
    // 4294967295, the largest 32-bit value, means that the rate is unknown and keeps a missing
    // interface apart from an idle one with rate 0.
    EXPECT_NE(std::string::npos, stats.find(" rx_rate=4294967295 ")) << stats;
    EXPECT_NE(std::string::npos, stats.find(" tx_rate=4294967295 ")) << stats;
    EXPECT_TRUE(LogHas("ruvid_platform_handle_netmon: error opening /sys'"));
}

TEST_F(TrafficTest, CountersThatComeBackGiveARateOnlyAfterAFullPeriod)
{
    // The interface appears after start: the first reading has nothing to be
    // set against, so it gives 0, not the whole counter as one period's bytes.
    ASSERT_NO_FATAL_FAILURE(StartPlatform("ruvi-late0"));
    RunFor(RUVID_PLATFORM_NETMON_TIMEOUT_SECONDS);
    std::string stats = Stats();
    EXPECT_NE(std::string::npos, stats.find(" rx_rate=4294967295 ")) << stats;
    // The interface is created between two measurements, so its counters are first readable at the
    // end of the second period.
    ASSERT_TRUE(AddVethPair("ruvi-late0", "ruvi-late1"));
    RunFor(RUVID_PLATFORM_NETMON_TIMEOUT_SECONDS);
    stats = Stats();
    EXPECT_NE(std::string::npos, stats.find(" rx_rate=0 ")) << stats;
    EXPECT_NE(std::string::npos, stats.find(" tx_rate=0 ")) << stats;
}

}  // namespace
}  // namespace ruvi_test
