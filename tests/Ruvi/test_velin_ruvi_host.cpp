// The routing bridge's parts that need no routing daemon: address texts, the
// mDNS responder's pid file, the diagnostics view's password file and web
// server script, the reset script, the alert transitions and their platform
// events, and payloads that do not fit.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <arpa/inet.h>

#include "Watchdog.h"
#include "velin_ruvi_test_support.h"
#include "watchdog_record.h"

namespace velin_ruvi_test {
namespace {

class BridgeWithoutDaemonTest : public DaemonlessBridgeTest
{
protected:
    // Returns the whole file. A file that cannot be opened yields an empty string, the same as an
    // empty one; the check on killed processes below relies on this to read a vanished /proc entry
    // as "gone".
    std::string ReadFile(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }
};

// One row of the parse table. The address is compared only when parses is true, so its value in a
// refused row has no meaning.
struct AddressCase
{
    const char* text;
    bool parses;
    uint32_t address;  // host order
};

TEST(VelinRuviAddressTest, DottedQuadsParseAndPrint)
{
    const AddressCase cases[] = {
        {"", true, 0},
        {"10.9.0.10", true, 0x0a09000a},
        {"255.255.255.255", true, 0xffffffff},
        {"0.0.0.0", true, 0},
        {"x", false, 0},
        {"10.9.0", true, 0x0a090000},  // inet_addr's short forms are taken as it takes them
        {"10.9.0.256", false, 0},
    };
    for (const AddressCase& c : cases) {
        // Starts from a value no row expects, so a parse that reports success without writing its
        // output fails the comparison.
        uint32_t address = 0x12345678;
        EXPECT_EQ(VelinRuvi::ParseIpv4Address(c.text, address), c.parses) << c.text;
        if (c.parses) {
            EXPECT_EQ(ntohl(address), c.address) << c.text;
        }
    }
    // A null text is taken like an empty one: success with address 0. Starting from 1 shows that
    // the 0 was really written.
    uint32_t address = 1;
    EXPECT_TRUE(VelinRuvi::ParseIpv4Address(nullptr, address));
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(VelinRuvi::Ipv4AddressToString(htonl(0x0a09000a)), "10.9.0.10");
    EXPECT_STREQ(VelinRuvi::RuviDeviceTypeToString(RuviDeviceTypeEnterprise), "Enterprise");
    EXPECT_STREQ(VelinRuvi::RuviDeviceTypeToString(RuviDeviceTypeSlave), "Slave");
    EXPECT_STREQ(VelinRuvi::RuviDeviceTypeToString(RuviDeviceTypeSlaveSingleNode), "SlaveSingleNode");
}

// ---- mDNS responder pid file ----

class PidFileTest : public BridgeWithoutDaemonTest
{
protected:
    // Replaces the file with exactly this text, adding no line feed, so a row can also leave the
    // file empty. The stream closes on return, which puts the text on disk before the responder is
    // signalled.
    void WritePid(const std::string& text)
    {
        std::ofstream file(settings_.mdnsPidFile);
        file << text;
    }
};

TEST_F(PidFileTest, OnlyAProcessIdAboveOneIsSignalled)
{
    // These numbers must not reach kill(): 0 means the caller's own process group, -1 every
    // process it may signal, -42 the group 42, and 1 is init. "12abc" must not be cut down to 12,
    // and the twenty nines exceed even a 64-bit integer. An empty file has no line to parse and so
    // gets a different message.
    const struct {
        const char* content;
        const char* logged;
    } refused[] = {
        {"0\n", "Failed to read pid from 0"},
        {"1\n", "Failed to read pid from 1"},
        {"-1\n", "Failed to read pid from -1"},
        {"-42\n", "Failed to read pid from -42"},
        {"abc\n", "Failed to read pid from abc"},
        {"12abc\n", "Failed to read pid from 12abc"},
        {"99999999999999999999\n", "Failed to read pid from 99999999999999999999"},
        {"", "Failed to read from file"},
    };
    // SignalMdnsResponder is static and has no bridge to ask, so it finds the pid file through the
    // default settings.
    VelinRuvi::SetDefaultSettings(settings_);
    for (const auto& c : refused) {
        WritePid(c.content);
        VelinRuvi::SignalMdnsResponder();
        // Counted straight after its own call, since the text for "1" is also the beginning of the
        // later one for "12abc".
        EXPECT_EQ(ocf_->Count(c.logged), 1u) << c.content << ocf_->All();
    }
    std::filesystem::remove(settings_.mdnsPidFile);
    VelinRuvi::SignalMdnsResponder();
    EXPECT_EQ(ocf_->Count("Failed to open file " + settings_.mdnsPidFile), 1u);
    // The default settings are shared by the whole process; left in place, they would point later
    // tests at this fixture's files.
    VelinRuvi::SetDefaultSettings(VelinRuviSettings());
}

TEST_F(PidFileTest, TheResponderNamedInTheFileGetsSigusr2)
{
    // A child that ends with the signal's number when SIGUSR2 reaches it; it
    // makes a file once its trap is set, so the signal never comes before.
    const std::string trapped = settings_.mdnsPidFile + ".trapped";
    pid_t child = -1;
    // With sh -c the argument after the script becomes $0, here the path of the marker file. A
    // shell runs a trap only after its foreground command has ended, so the short sleep keeps the
    // answer to the signal quick.
    const char* argv[] = {"/bin/sh", "-c", "trap 'exit 12' USR2; : >\"$0\"; while :; do sleep 0.05; done",
                          trapped.c_str(), nullptr};
    ASSERT_EQ(ruvi_test::SpawnEndingWithThread(&child, argv[0], const_cast<char**>(argv)), 0);
    const bool ready = ruvi_test::WaitFor([&] { return std::filesystem::exists(trapped); });
    // The child is ended and reaped before the assertion, because a failing ASSERT leaves the test
    // and the shell would loop on forever.
    if (!ready) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    ASSERT_TRUE(ready);
    WritePid(std::to_string(child) + "\n");
    // The shared settings are changed only around the one call and put back before the assertions
    // below, which may leave the test early.
    VelinRuvi::SetDefaultSettings(settings_);
    VelinRuvi::SignalMdnsResponder();
    VelinRuvi::SetDefaultSettings(VelinRuviSettings());
    int status = 0;
    // With WNOHANG waitpid gives 0 while the child runs and its pid once it has ended. That one
    // successful call fills status and reaps the child, so it must not be waited for again.
    bool ended = ruvi_test::WaitFor([&] { return waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    ASSERT_TRUE(ended);
    // Without its trap the child would be killed by SIGUSR2, which is not a normal exit; only the
    // trap gives an exit with code 12.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 12);
}

// ---- Diagnostics view ----

using DiagnosticsViewTest = BridgeWithoutDaemonTest;

TEST_F(DiagnosticsViewTest, EnablingWritesTheOneLineFileWithItsModeAndStartsTheWebServer)
{
    const std::string digest = "0123456789abcdef0123456789ABCDEF";
    ASSERT_TRUE(bridge_->ConfigureDiagnosticsView(true, "service", digest));
    // The line is name, realm and digest joined by colons. The comparison is exact: no line feed
    // follows, and the mixed case of the digest is kept.
    EXPECT_EQ(ReadFile(settings_.digestPasswordFile), "service:RUVI Diagnostics:" + digest);
    struct stat info{};
    ASSERT_EQ(stat(settings_.digestPasswordFile.c_str(), &info), 0);
    // The mask drops the file type bits. 0640 lets the owner write and the group read, and gives
    // others nothing.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // The script runs in the background, so its run has to be waited for before the record is
    // compared.
    ASSERT_TRUE(scripts_.WaitForRuns("nginx-command.sh", 1));
    EXPECT_EQ(scripts_.RunsOf("nginx-command.sh"), (std::vector<ScriptRun>{{"nginx-command.sh", {"start"}}}));
    // No temporary file stays beside it.
    size_t files = 0;
    // rfind with position 0 matches only at the start of the name. The password file itself
    // matches too, so a count of 1 means that nothing else with this prefix was left.
    for (const auto& entry : std::filesystem::directory_iterator(scripts_.root()))
        if (entry.path().filename().string().rfind("passwd.digest", 0) == 0)
            ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(DiagnosticsViewTest, RefusedNamesAndDigestsChangeNothing)
{
    // 32 hex digits, the only accepted length. The rows below with a bad character keep 31 of them
    // and add one, so the length stays right and only the character can be the reason for the
    // refusal.
    const std::string good = "0123456789abcdef0123456789abcdef";
    const std::string before = "admin:RUVI Diagnostics:" + good;
    {
        std::ofstream file(settings_.digestPasswordFile);
        file << before;
    }
    // A colon would shift the fields of the password line, and a line break would split it into
    // two entries.
    const struct {
        const char* what;
        std::string user;
        std::string digest;
    } refused[] = {
        {"colon in the name", "ad:min", good},
        {"line feed in the name", "admin\nroot", good},
        {"carriage return in the digest", "admin", good.substr(0, 31) + "\r"},
        {"colon in the digest", "admin", good.substr(0, 31) + ":"},
        {"short digest", "admin", good.substr(0, 31)},
        {"long digest", "admin", good + "0"},
        {"digest with a letter past f", "admin", good.substr(0, 31) + "g"},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(bridge_->ConfigureDiagnosticsView(true, c.user, c.digest)) << c.what;
        EXPECT_EQ(ReadFile(settings_.digestPasswordFile), before) << c.what;
    }
    // A program a refused change started would have run by now.
    ASSERT_TRUE(ruvi_test::WaitFor([&] { return bridge_->GetRunningHostPrograms() == 0; }, ruvi_test::kLeastPatience));
    EXPECT_TRUE(scripts_.RunsOf("nginx-command.sh").empty());
}

TEST_F(DiagnosticsViewTest, DisablingOrAnEmptyValueStopsTheWebServer)
{
    // All three calls succeed and each runs the script with "stop". An empty name or digest counts
    // as switching the view off, unlike the malformed values of the test before, which are
    // refused.
    EXPECT_TRUE(bridge_->ConfigureDiagnosticsView(false, "admin", "0123456789abcdef0123456789abcdef"));
    EXPECT_TRUE(bridge_->ConfigureDiagnosticsView(true, "admin", ""));
    EXPECT_TRUE(bridge_->ConfigureDiagnosticsView(true, "", "0123456789abcdef0123456789abcdef"));
    ASSERT_TRUE(scripts_.WaitForRuns("nginx-command.sh", 3));
    EXPECT_EQ(scripts_.RunsOf("nginx-command.sh"), (std::vector<ScriptRun>(3, ScriptRun{"nginx-command.sh", {"stop"}})));
    // Switching off writes no password file, not even when a valid name or digest came with the
    // call.
    EXPECT_FALSE(std::filesystem::exists(settings_.digestPasswordFile));
}

TEST_F(DiagnosticsViewTest, EnabledOnlyForTheWordOnWithSuccess)
{
    // "none" and "configuration" contain the letters "on" but not the word, while "diagnostics on"
    // has it as a word of its own. The row that begins with a line feed shows that an "on" on the
    // second line does not count.
    const struct {
        const char* output;
        int status;
        bool enabled;
    } cases[] = {
        {"on\n", 0, true},        {"diagnostics on\n", 0, true}, {"on", 0, true},
        {"off\n", 0, false},      {"none\n", 0, false},          {"configuration\n", 0, false},
        {"on\n", 1, false},       {"\non\n", 0, false},          {"", 0, false},
    };
    for (const auto& c : cases) {
        scripts_.SetOutput("nginx-command.sh", c.output);
        scripts_.SetExit("nginx-command.sh", c.status);
        // Starts as the opposite of the expected value, so an output that is never written fails
        // the row.
        bool enabled = !c.enabled;
        // A script that ran counts as an answered query even with exit status 1; the failure shows
        // only as "disabled".
        EXPECT_TRUE(bridge_->GetDiagnosticsViewEnabled(enabled)) << c.output;
        EXPECT_EQ(enabled, c.enabled) << "'" << c.output << "' status " << c.status;
    }
    EXPECT_EQ(scripts_.RunsOf("nginx-command.sh").back(), (ScriptRun{"nginx-command.sh", {"status"}}));
}

TEST_F(DiagnosticsViewTest, AStatusScriptThatHangsIsKilledAndReadsAsDisabled)
{
    // The short limit goes into a copy used by a bridge of its own; the fixture's settings and
    // bridge stay as they are.
    VelinRuviSettings settings = settings_;
    settings.commandTimeoutMs = 300;
    VelinRuvi bridge(1, settings, clock_);
    scripts_.SetOutput("nginx-command.sh", "on\n");
    scripts_.SetSleep("nginx-command.sh", 30);
    bool enabled = true;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(bridge.GetDiagnosticsViewEnabled(enabled));
    EXPECT_FALSE(enabled);
    // The bound lies between the limit of 0.3 s and the script's sleep of 30 s, so it fails if the
    // query waits for the script to end, yet leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// The status query runs on the device's main loop. A script that answers,
// closes its output and runs on (with a helper in its process group) must
// neither hold the loop past its limit nor starve the watchdog meanwhile.
TEST_F(DiagnosticsViewTest, AStatusScriptThatClosesItsOutputAndRunsOnIsKilledWithItsGroupWhileTheWatchdogIsFed)
{
    // More than twice the 2000 ms of silence allowed below, so a wait that does not feed the
    // watchdog is certain to exceed that bound.
    constexpr uint32_t kLimitMs = 4500;
    const std::string pids = scripts_.root() + "/status.pids";
    VelinRuviSettings settings = settings_;
    settings.commandTimeoutMs = kLimitMs;
    settings.webServerScript = scripts_.root() + "/status-closes-output.sh";
    {
        // The inner scope closes the file before the bridge runs it; Linux refuses to execute a
        // file that is still open for writing.
        std::ofstream script(settings.webServerScript);
        // Closing the output gives the reader its end of file while the script lives on. The
        // helper starts after that, so it does not hold the pipe open either. The last exec keeps
        // the process id, so the one written from $$ still names the running script.
        script << "#!/bin/sh\n"
               << "echo on\n"
               << "exec >&-\n"
               << "sleep 60 &\n"
               << "echo $$ $! >'" << pids << "'\n"
               << "exec sleep 60\n";
    }
    ASSERT_EQ(::chmod(settings.webServerScript.c_str(), 0755), 0);
    VelinRuvi bridge(1, settings, clock_);

    const std::string record = scripts_.root() + "/watchdog.record";
    RecordingWatchdogDevice watchdog(record);
    // The device is set before the watchdog is enabled and removed after it is disabled, so both
    // calls reach the recorder. It is a local object, so the global pointer must be cleared before
    // the test ends; hence no assertion stands between these lines.
    SetWatchdogDevice(&watchdog);
    EnableWatchdog();
    bool enabled = true;
    const auto start = std::chrono::steady_clock::now();
    const bool answered = bridge.GetDiagnosticsViewEnabled(enabled);
    const auto took = std::chrono::steady_clock::now() - start;
    // Taken before the watchdog is disabled, so the stretch from the last keep-alive to the return
    // counts as silence too.
    const int64_t returned = watchdog_record::NowMs();
    DisableWatchdog();
    SetWatchdogDevice(nullptr);

    EXPECT_TRUE(answered);
    EXPECT_FALSE(enabled) << "a script killed at its limit gave no status";
    // Bounded by the limit and the short wait for the killed group, with room
    // for a loaded machine, far from the minute the script would run.
    EXPECT_GE(took, std::chrono::milliseconds(kLimitMs));
    EXPECT_LT(took, std::chrono::milliseconds(kLimitMs) + std::chrono::seconds(20));
    const std::vector<watchdog_record::Call> calls = watchdog_record::Read(record);
    EXPECT_LE(watchdog_record::LongestSilenceMs(calls, returned), 2000) << ReadFile(record);
    EXPECT_GE(watchdog_record::Count(calls, "keepalive"), 3u);

    // The script and its helper went with the group: gone, or a zombie left
    // for its parent.
    std::istringstream words(ReadFile(pids));
    pid_t script = 0;
    pid_t helper = 0;
    // The pid file holds the script's id first and the helper's second, as its echo wrote them.
    ASSERT_TRUE(words >> script >> helper) << ReadFile(pids);
    for (const pid_t pid : {script, helper}) {
        const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
        EXPECT_TRUE(ruvi_test::WaitFor(
            [&] {
                const std::string text = ReadFile(stat);
                // The process name stands in parentheses and may itself hold spaces or a ')', so
                // the last ')' is searched for. The state letter comes two places after it: in
                // "123 (sleep) Z" the ')' is at 10 and the Z at 12.
                const size_t end = text.rfind(')');
                return text.empty() || (end != std::string::npos && text.compare(end + 2, 1, "Z") == 0);
            },
            std::chrono::seconds(30)))
            << pid << ": " << ReadFile(stat);
    }
}

TEST_F(DiagnosticsViewTest, AMissingScriptFailsTheQuery)
{
    VelinRuviSettings settings = settings_;
    settings.webServerScript = scripts_.root() + "/missing.sh";
    VelinRuvi bridge(1, settings, clock_);
    bool enabled = true;
    // A script that cannot be started makes the query itself fail, unlike one that runs and exits
    // with an error. The output is still set to disabled, not left at true.
    EXPECT_FALSE(bridge.GetDiagnosticsViewEnabled(enabled));
    EXPECT_FALSE(enabled);
    EXPECT_FALSE(bridge.ConfigureDiagnosticsView(false, "", ""));
}

TEST_F(BridgeWithoutDaemonTest, ResetToDefaultRunsTheResetScript)
{
    EXPECT_TRUE(bridge_->ResetToDefault());
    ASSERT_TRUE(scripts_.WaitForRuns("reset_to_default.sh", 1));
    EXPECT_EQ(scripts_.RunsOf("reset_to_default.sh"),
              (std::vector<ScriptRun>{{"reset_to_default.sh", {"force", "reboot"}}}));
}

// ---- Alerts and their events ----

TEST_F(BridgeWithoutDaemonTest, MemoryAndDnsUseAreReportedOnlyOnTransitions)
{
    // 470 is the highest DNS value that still counts as normal and 471 the first critical one; for
    // memory, 0 is normal and 1 critical.
    bridge_->OnMemoryUtilization(0);
    bridge_->OnDNSUtilization(470);
    EXPECT_TRUE(DrainEvents().empty()) << "a normal first report posts nothing";

    bridge_->OnMemoryUtilization(1);
    bridge_->OnMemoryUtilization(1);
    bridge_->OnDNSUtilization(471);
    bridge_->OnDNSUtilization(900);
    bridge_->OnDNSUtilization(470);
    bridge_->OnMemoryUtilization(0);
    const std::vector<PlatformEvent> events = DrainEvents();
    // Six reports give four events: the second memory 1 and the DNS 900 find their alert already
    // raised and post nothing.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].id, kPlatformEventMemoryUtilization);
    EXPECT_EQ(PayloadReader(events[0]).Next<uint8_t>(), 1);
    EXPECT_EQ(events[1].id, kPlatformEventDNSUtilization);
    // The event carries the reported value, as 32 bits for DNS and a single byte for memory. 471
    // here shows that it was posted at the crossing and not at the later 900.
    EXPECT_EQ(PayloadReader(events[1]).Next<uint32_t>(), 471u);
    EXPECT_EQ(events[2].id, kPlatformEventDNSUtilization);
    EXPECT_EQ(PayloadReader(events[2]).Next<uint32_t>(), 470u);
    EXPECT_EQ(events[3].id, kPlatformEventMemoryUtilization);
    EXPECT_EQ(PayloadReader(events[3]).Next<uint8_t>(), 0);
    // Only the two critical messages are warnings; the RESOLVED ones are logged at another level.
    EXPECT_EQ(ocf_->Count("Warning:./Ruvi/VelinRuvi"), 2u);
    EXPECT_EQ(ocf_->Count("Memory usage is critical"), 1u);
    EXPECT_EQ(ocf_->Count("RESOLVED: Memory usage within normal range"), 1u);
    EXPECT_EQ(ocf_->Count("DNS usage is critical"), 1u);
    EXPECT_EQ(ocf_->Count("RESOLVED: DNS usage within normal range"), 1u);
    EXPECT_EQ(bridge_->GetAlerts(), 0);
}

TEST_F(BridgeWithoutDaemonTest, ServoStateOtherThanSyncRaisesThePtpAlertOnce)
{
    bridge_->OnServoStateEvent("SYNC");
    bridge_->OnServoStateEvent("UNLOCKED");
    bridge_->OnServoStateEvent("LOCKED");
    // "LOCKED" is not "SYNC" either, so it keeps the alert that "UNLOCKED" raised without logging
    // it again. Equality also shows that no other alert bit is set.
    EXPECT_EQ(bridge_->GetAlerts(), VelinRuvi::kAlertPtpSync);
    bridge_->OnServoStateEvent("SYNC");
    EXPECT_EQ(bridge_->GetAlerts(), 0);
    EXPECT_EQ(ocf_->Count("PTP out of sync"), 1u);
    EXPECT_EQ(ocf_->Count("RESOLVED: PTP in sync"), 1u);
    // The PTP alert shows in the log and in the alert bits only; unlike memory and DNS use it
    // posts no platform event.
    EXPECT_TRUE(DrainEvents().empty());
}

TEST_F(BridgeWithoutDaemonTest, NotificationPayloadsAreLaidOutFieldByField)
{
    ASSERT_TRUE(VelinRuvi::OnNodeNameInformationChanged("node", "10.9.0.2", "sub.tamor.velin", "10.9.0.10"));
    ASSERT_TRUE(VelinRuvi::OnPTPInformationChanged(3, 6, 9));
    ASSERT_TRUE(VelinRuvi::OnDNSInformationChanged(true, false, true));
    // Without the OCP.1 host's network object only event 5 is posted.
    ASSERT_TRUE(VelinRuvi::OnDomainNameInformationChanged(RuviDeviceTypeSlaveSingleNode, "node", "sub", "10.9.0.1",
                                                          "10.9.0.50", "255.255.255.0"));
    const std::vector<PlatformEvent> events = DrainEvents();
    ASSERT_EQ(events.size(), 4u);
    ASSERT_EQ(events[0].id, kPlatformEventNodeNameInformation);
    const std::vector<uint8_t> node(events[0].payload.begin(), events[0].payload.begin() + 8);
    EXPECT_EQ(node, (std::vector<uint8_t>{0, 4, 'n', 'o', 'd', 'e', 0, 8}));
    PayloadReader nodeReader(events[0]);
    EXPECT_EQ(nodeReader.Text(), "node");
    EXPECT_EQ(nodeReader.Text(), "10.9.0.2");
    EXPECT_EQ(nodeReader.Text(), "sub.tamor.velin");
    EXPECT_EQ(nodeReader.Text(), "10.9.0.10");
    ASSERT_EQ(events[1].id, kPlatformEventPTPInformation);
    // Numbers take four bytes with the lowest first, the reverse of the text lengths. Nine bytes
    // reach just into the third number.
    EXPECT_EQ(std::vector<uint8_t>(events[1].payload.begin(), events[1].payload.begin() + 9),
              (std::vector<uint8_t>{3, 0, 0, 0, 6, 0, 0, 0, 9}));
    ASSERT_EQ(events[2].id, kPlatformEventDNSInformation);
    // Each flag takes one byte, with no padding between them.
    EXPECT_EQ(std::vector<uint8_t>(events[2].payload.begin(), events[2].payload.begin() + 3),
              (std::vector<uint8_t>{1, 0, 1}));
    ASSERT_EQ(events[3].id, kPlatformEventDomainNameInformation);
    PayloadReader domain(events[3]);
    // The device type is packed into a single byte ahead of the texts.
    EXPECT_EQ(domain.Next<uint8_t>(), 2);
    EXPECT_EQ(domain.Text(), "node");
    EXPECT_EQ(domain.Text(), "sub");
    EXPECT_EQ(domain.Text(), "10.9.0.1");
    EXPECT_EQ(domain.Text(), "10.9.0.50");
    EXPECT_EQ(domain.Text(), "255.255.255.0");
}

TEST_F(BridgeWithoutDaemonTest, APayloadThatDoesNotFitIsRefusedWhole)
{
    const std::string domain(255, 'd');
    const std::string host(200, 'h');
    // 2 + 200 + 2 + 8 + 2 + 255 + 2 + 9 + ... = over 512 bytes only with both long.
    EXPECT_TRUE(VelinRuvi::OnNodeNameInformationChanged(host, "10.9.0.2", domain, "10.9.0.10"));
    // The call before takes 202 + 10 + 257 + 11 = 480 bytes and fits. Here the second text is the
    // long domain as well, which makes 202 + 257 + 257 + 11 = 727.
    EXPECT_FALSE(VelinRuvi::OnNodeNameInformationChanged(host, domain, domain, "10.9.0.10"));
    EXPECT_FALSE(VelinRuvi::OnDomainNameInformationChanged(RuviDeviceTypeEnterprise, host, domain, domain, "1.2.3.4",
                                                           "255.0.0.0"));
    const std::vector<PlatformEvent> events = DrainEvents();
    // Only the first call posted; a payload that is too long is neither cut short nor sent in
    // part.
    ASSERT_EQ(events.size(), 1u);
    PayloadReader reader(events[0]);
    EXPECT_EQ(reader.Text(), host);
    EXPECT_EQ(reader.Text(), "10.9.0.2");
    EXPECT_EQ(reader.Text(), domain);
    EXPECT_EQ(ocf_->Count("does not fit its payload"), 2u);
}

// ---- Without a link ----

TEST_F(BridgeWithoutDaemonTest, GettersWithoutALinkFailAndLeaveTheirOutputs)
{
    // Outputs that were left as they were must not pass for the daemon's
    // values: an empty host name would become the device name.
    RuviDeviceType type = RuviDeviceTypeSlaveSingleNode;
    // Every output starts with a recognizable value, so the comparisons after the loop show any
    // write. Several getters share variables, which works because none of them may change
    // anything.
    std::string host = "h", ip = "i", mask = "m", gateway = "g", dns1 = "1", dns2 = "2", domain = "d";
    bool enabled = true;
    uint16_t u16a = 7, u16b = 8;
    std::string a = "a", b = "b", c = "c";
    std::vector<SubdomainItem> subdomains{{"x", "y"}};
    uint32_t u32 = 9;
    int16_t i16 = 10;
    bool over = true;
    const struct {
        const char* what;
        std::function<bool()> run;
    } getters[] = {
        {"GetGeneralConfiguration",
         [&] { return bridge_->GetGeneralConfiguration(type, host, ip, mask, gateway, dns1, dns2, domain); }},
        {"GetDhcpConfiguration", [&] { return bridge_->GetDhcpConfiguration(enabled, a, b); }},
        {"GetIgmpConfiguration", [&] { return bridge_->GetIgmpConfiguration(enabled, u16a, u16b); }},
        {"GetDnsConfiguration", [&] { return bridge_->GetDnsConfiguration(a, b, c); }},
        {"GetCarpConfiguration", [&] { return bridge_->GetCarpConfiguration(enabled, u16a, a); }},
        {"GetSubdomainList", [&] { return bridge_->GetSubdomainList(subdomains); }},
        {"GetStatistics",
         [&] { return bridge_->GetStatistics(u32, u16a, i16, u32, u32, u32, u32, u32, u32, u32, over); }},
    };
    for (const auto& getter : getters) {
        EXPECT_FALSE(getter.run()) << getter.what;
    }
    EXPECT_EQ(type, RuviDeviceTypeSlaveSingleNode);
    // The seven one-letter texts joined in order; a single changed or cleared one breaks the
    // match.
    EXPECT_EQ(host + ip + mask + gateway + dns1 + dns2 + domain, "himg12d");
    EXPECT_TRUE(enabled && over);
    EXPECT_EQ(a + b + c, "abc");
    EXPECT_EQ(u16a, 7);
    EXPECT_EQ(u16b, 8);
    EXPECT_EQ(u32, 9u);
    EXPECT_EQ(i16, 10);
    ASSERT_EQ(subdomains.size(), 1u);
    EXPECT_EQ(subdomains[0].name, "x");
    EXPECT_EQ(bridge_->GetPeerAddress(), "0.0.0.0");
    // Asked again and again by controllers, it fills no log.
    EXPECT_EQ(ocf_->Count("Error"), 0u) << ocf_->All();
}

TEST_F(BridgeWithoutDaemonTest, ChangesWithoutALinkFailAtOnceAndAnnounceNothing)
{
    // A base change the daemon never got must not rename the device or move
    // its DNS-SD records.
    const struct {
        const char* what;
        std::function<bool()> run;
    } changes[] = {
        {"ConfigureGeneral",
         [&] {
             return bridge_->ConfigureGeneral(RuviDeviceTypeEnterprise, "node", "10.9.0.10", "255.255.255.0",
                                              "10.9.0.1", "10.9.0.2", "10.9.0.3", "sub.tamor.velin");
         }},
        {"ConfigureDns", [&] { return bridge_->ConfigureDns(false, "d", "", "", "", "10.9.0.1"); }},
        {"ConfigureIgmp", [&] { return bridge_->ConfigureIgmp(true, 3, 10); }},
        {"ConfigureCarp", [&] { return bridge_->ConfigureCarp(true, 3, "10.9.0.99"); }},
        {"EnableControlSecurity", [&] { return bridge_->EnableControlSecurity(); }},
    };
    // The recorded waits are compared as well as the elapsed time, so a wait too short to show on
    // the clock is still found.
    const Waits before = WaitsOf(*bridge_, *clock_);
    for (const auto& change : changes) {
        bool changed = true;
        const int64_t tookMs = MillisecondsOf([&] { changed = change.run(); });
        EXPECT_FALSE(changed) << change.what;
        EXPECT_EQ(WaitsOf(*bridge_, *clock_), before) << change.what;
        EXPECT_LT(tookMs, kNoWaitBound.count()) << change.what << " waited before it was refused";
        // Draining also empties the queue, so an event found here belongs to this change and not
        // to an earlier one.
        EXPECT_TRUE(DrainEvents().empty()) << change.what;
    }
    // Each refused change logs exactly one line, while the getters of the test before stay silent.
    EXPECT_EQ(ocf_->Count("No link to the routing daemon: the change is refused"), std::size(changes)) << ocf_->All();
}

}  // namespace
}  // namespace velin_ruvi_test
