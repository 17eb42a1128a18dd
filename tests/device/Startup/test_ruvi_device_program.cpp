// The device daemon as a program, end to end: in a network namespace with the
// real ruvid on its recording host scripts and avahi-daemon on its own
// system bus, RuviDevice starts, takes ruvid's host name as its device name,
// advertises "_oca._tcp", serves a raw OCP.1 controller and the npm aes70
// controller, hands every new device name to ruvid, survives a ruvid restart
// and stops on SIGTERM with status 0, leaving nothing behind.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_lifetime.h"
#include "device_version_text.h"
#include "ready_time.h"
#include "ruvi_device_program_fixture.h"
#include "text_count.h"
#include "watchdog_record.h"

namespace ruvi_device_test {
namespace {

using text_count::Occurrences;

using namespace std::chrono_literals;

TEST_F(RuviDeviceProgramTest, StartsWithRuvidsHostNameAdvertisesAndStopsInOrderOnSigterm)
{
    ASSERT_TRUE(StartDevice());
    const std::string output = m_device.Output();
    EXPECT_NE(std::string::npos, output.find("Running version " + ruvi_test::DeviceVersionText() + " (pid = "))
        << output;
    EXPECT_NE(std::string::npos, output.find("getrlimit(RLIMIT_CORE,")) << output;
    EXPECT_NE(std::string::npos, output.find("Wait to settle down..")) << output;
    EXPECT_NE(std::string::npos, output.find("Device name in device configuration updated to ruvi-test")) << output;
    // The mDNS responder is started through the supervisor, once when that works.
    EXPECT_EQ("-u /service/mdnsd\n", ReadFile(m_dir + "/svc.calls"));

    // The device name is ruvid's host name.
    RawController controller;
    ASSERT_TRUE(controller.Connect(kPort));
    EXPECT_EQ(Response(1, 0, OneString("ruvi-test")), controller.Exchange(GetDeviceName(1), 31)) << Diagnostics();

    // Advertised in "local" under that name.
    bool advertised = ruvi_test::WaitFor(
        [] {
            for (const std::string& line : RunCommand("avahi-browse -r -t -p _oca._tcp 2>/dev/null")) {
                if (line.rfind("=;rv0;IPv4;ruvi-test;_oca._tcp;local;", 0) == 0 &&
                    line.find(";10.9.0.10;65001;") != std::string::npos) {
                    return true;
                }
            }
            return false;
        },
        30000ms);
    EXPECT_TRUE(advertised) << Diagnostics() << m_avahi.Log();

    // The key for secure control was stored from the factory file, never
    // logged: a controller presenting it under "OCA-PSK" is let in.
    EXPECT_TRUE(Listening(65002)) << Diagnostics();
    if (std::system("command -v openssl >/dev/null 2>&1") == 0) {
        const std::string handshake = Handshake(m_factoryKey);
        EXPECT_TRUE(LetIn(handshake)) << handshake << Diagnostics();
    }
    EXPECT_EQ(std::string::npos, m_device.Output().find(m_factoryKey.substr(0, 16)));

    ASSERT_TRUE(StopDevice()) << Diagnostics();
    // Nothing of it is left: no listener, no advertisement.
    EXPECT_FALSE(Listening(kPort));
    EXPECT_FALSE(Listening(65002));
    EXPECT_TRUE(ruvi_test::WaitFor(
        [] { return Joined(RunCommand("avahi-browse -t -p _oca._tcp 2>/dev/null")).find("ruvi-test") == std::string::npos; },
        20000ms));
    EXPECT_TRUE(ruvi_test::WaitFor([this] { return m_device.GroupEnded(); }, kPatience));
}

// The lldpd the settings file names is the one the device works with: it
// takes the device's name, and its neighbour hears the device under it.
TEST_F(RuviDeviceProgramTest, TheLldpdOfTheSettingsFileCarriesTheDeviceName)
{
    ruvi_test::LldpdPair pair;
    ASSERT_TRUE(pair.Start("peer-one"));
    SetSetting("lldpd_socket", pair.NearSocket());
    ASSERT_TRUE(StartDevice());
    EXPECT_TRUE(ruvi_test::WaitFor(
        [&] {
            return pair.LldpcliOutput("far", "-f keyvalue show neighbors").find("chassis.name=ruvi-test") !=
                   std::string::npos;
        },
        kPatience))
        << pair.Report() << Diagnostics();
    ASSERT_TRUE(StopDevice()) << Diagnostics();
}

// avahi-daemon restarted under the running device, as its supervisor would:
// the device's registrations come back after their first back-off (5 s,
// doubling while the daemon is still starting), and it serves throughout.
TEST_F(RuviDeviceProgramTest, AfterAvahiDaemonRestartsTheDeviceIsAdvertisedAgain)
{
    ASSERT_TRUE(StartDevice());
    const auto advertised = [] {
        for (const std::string& line : RunCommand("avahi-browse -r -t -p _oca._tcp 2>/dev/null")) {
            if (line.rfind("=;rv0;IPv4;ruvi-test;_oca._tcp;local;", 0) == 0 &&
                line.find(";10.9.0.10;65001;") != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(ruvi_test::WaitFor(advertised, 30000ms)) << Diagnostics() << m_avahi.Log();

    ASSERT_TRUE(m_avahi.RestartDaemon());
    ASSERT_TRUE(ruvi_test::WaitFor([] { return std::system("avahi-browse -t -p _ruvinone._tcp >/dev/null 2>&1") == 0; },
                                   30000ms))
        << "the restarted daemon does not answer\n" << m_avahi.Log();
    EXPECT_TRUE(ruvi_test::WaitFor(advertised, 60000ms)) << Diagnostics() << m_avahi.Log();
    RawController controller;
    ASSERT_TRUE(controller.Connect(kPort));
    EXPECT_EQ(Response(1, 0, OneString("ruvi-test")), controller.Exchange(GetDeviceName(1), 31)) << Diagnostics();
    EXPECT_TRUE(m_device.Running());
}

TEST_F(RuviDeviceProgramTest, AStoredKeyIsKeptWhenTheFactoryKeyChanges)
{
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "openssl is not installed";
    }
    ASSERT_TRUE(StartDevice());
    ASSERT_TRUE(StopDevice()) << Diagnostics();
    // A new factory key: the key stored at the first start stays the device's.
    std::string newKey = m_factoryKey;
    for (char& byte : newKey) {
        byte = static_cast<char>(byte ^ 0x5A);
    }
    ASSERT_TRUE(WriteFile(m_dir + "/factory-psk", newKey, 0600));
    ASSERT_TRUE(StartDevice());
    const std::string stored = Handshake(m_factoryKey);
    EXPECT_TRUE(LetIn(stored)) << stored << Diagnostics();
    const std::string factory = Handshake(newKey);
    EXPECT_FALSE(LetIn(factory)) << factory;
    ASSERT_TRUE(StopDevice()) << Diagnostics();
}

TEST_F(RuviDeviceProgramTest, SigtermWhileSettlingEndsStartUpInOrderWithStatusZero)
{
    std::ofstream(m_dir + "/RuviDevice.conf", std::ios::app) << "settle_ms = 600000\n";
    ASSERT_TRUE(m_device.Start(RUVI_DEVICE_PROGRAM,
                               {"--settings", m_dir + "/RuviDevice.conf", m_dir + "/OcfConfig.ini"}, "/usr/bin:/bin",
                               m_dir + "/device-output.txt"));
    ASSERT_TRUE(ruvi_test::WaitFor(
        [&] { return m_device.Output().find("Wait to settle down..") != std::string::npos; }, kPatience))
        << Diagnostics();
    ASSERT_TRUE(m_device.Signal(SIGTERM));
    int status = -1;
    // Well before the settle time is over.
    ASSERT_TRUE(m_device.WaitForExit(&status, 30s)) << Diagnostics();
    EXPECT_EQ(0, status) << Diagnostics();
    EXPECT_EQ(std::string::npos, m_device.Output().find("Continue")) << Diagnostics();
    EXPECT_FALSE(Listening(kPort));
}

// Routing agent (5000) ConfigureGeneral (3.2): type and seven strings.
Bytes ConfigureGeneral(uint32_t handle, const std::string& hostName)
{
    return Request(handle, 5000, 3, 2,
                   ocp1_controller::Concat({Bytes{8, 0}, ocp1_controller::Text(hostName),
                                            ocp1_controller::Text("10.9.0.10"), ocp1_controller::Text("255.255.255.0"),
                                            ocp1_controller::Text("10.9.0.1"), ocp1_controller::Text("10.9.0.2"),
                                            ocp1_controller::Text("10.9.0.3"), ocp1_controller::Text("local")}));
}

// A controller's flood of one refusal, then silence: the count the log's
// limit still holds when SIGTERM comes is written before the daemon ends.
TEST_F(RuviDeviceProgramTest, TheCountOfASiteSilentSinceItsFloodIsWrittenAtTheEnd)
{
    ASSERT_TRUE(StartDevice());
    // Five more than the limit's 10 lines, one from each of 15 controllers at
    // once: the device takes one message of each connection a pass, so that
    // they fall in one or two passes, well within the limit's 10 s window
    // however long a pass takes. One controller's refusals would take a pass
    // each.
    constexpr uint32_t kRefusals = 15;
    std::vector<std::unique_ptr<RawController>> controllers;
    for (uint32_t handle = 1; handle <= kRefusals; ++handle) {
        controllers.push_back(std::make_unique<RawController>());
        ASSERT_TRUE(controllers.back()->Connect(kPort, ("127.0.7." + std::to_string(handle)).c_str()));
        // A session of the device's before the refusals.
        ASSERT_GT(controllers.back()->Ask(GetDeviceName(100 + handle)).size(), 10u) << Diagnostics();
    }
    for (uint32_t handle = 1; handle <= kRefusals; ++handle) {
        ASSERT_TRUE(controllers[handle - 1]->Send(ConfigureGeneral(handle, "no such name!")));
    }
    for (uint32_t handle = 1; handle <= kRefusals; ++handle) {
        const Bytes refused = controllers[handle - 1]->Receive(Response(handle, 0).size(), kPatience);
        ASSERT_EQ(Response(handle, 0).size(), refused.size()) << handle << "\n" << Diagnostics();
    }
    ASSERT_TRUE(StopDevice()) << Diagnostics();
    const std::string output = m_device.Output();
    const size_t count = output.find(": 5 similar messages suppressed");
    ASSERT_NE(std::string::npos, count) << output;
    const size_t start = output.rfind('\n', count);
    EXPECT_NE(std::string::npos, output.substr(start, count - start).find("ConfigureGeneral: refused ")) << output;
}

TEST_F(RuviDeviceProgramTest, WithRuvidKilledControllersAreAnsweredPromptlyAndABaseChangeFailsAnnouncingNothing)
{
    // A settle wait of its own: the watchdog is fed through it too.
    SetSetting("settle_ms", "1500");
    ASSERT_TRUE(StartDevice());
    RawController controller;
    ASSERT_TRUE(controller.Connect(kPort));
    const Bytes name = controller.Exchange(GetDeviceName(1), 64);
    ASSERT_GT(name.size(), 10u) << Diagnostics();
    ASSERT_TRUE(KillDaemon());

    // The base change reaches nobody: a failure, and the device keeps its name.
    const Bytes succeeded = Response(2, 0, {0});
    const Bytes failed = controller.Exchange(ConfigureGeneral(2, "ghost-name"), succeeded.size());
    ASSERT_EQ(succeeded.size(), failed.size()) << Diagnostics();
    EXPECT_NE(succeeded, failed) << Diagnostics();

    // A controller asking every 100 ms: every answer comes within the bound,
    // and the name never follows the refused change. An answer's time leaves
    // out what a loaded machine added: the time this thread and the device's
    // main loop stood ready to run while others had the cores. For 30 s, and on until
    // the link has tried to connect again twice: it notices the loss within a
    // keep-alive time and then tries every 5 s, later on a loaded machine.
    using Clock = std::chrono::steady_clock;
    const auto retries = [this] { return Occurrences(m_device.Output(), "Ruvi environment not initialized, retrying"); };
    const size_t retriesBefore = retries();
    const auto end = Clock::now() + 30s;
    const auto giveUp = Clock::now() + 30s + kPatience;
    const std::vector<std::string> answering = {ruvi_test::kThisThread,
                                                ruvi_test::ThreadOf(m_device.pid(), m_device.pid())};
    auto worst = std::chrono::nanoseconds::zero();
    uint32_t handle = 100;
    int answers = 0;
    while ((Clock::now() < end || retries() < retriesBefore + 2) && Clock::now() < giveUp) {
        const auto asked = Clock::now();
        Bytes answer;
        const auto took = ruvi_test::TimeLessReady(
            answering, [&] { answer = controller.Exchange(GetDeviceName(handle), name.size()); });
        worst = std::max(worst, took);
        EXPECT_EQ(name.size(), answer.size()) << Diagnostics();
        // Status and name: the bytes after the 10-byte head, the size and the handle.
        constexpr long kStatusOffset = 18;
        ASSERT_GT(answer.size(), static_cast<size_t>(kStatusOffset)) << Diagnostics();
        EXPECT_EQ(Bytes(answer.begin() + kStatusOffset, answer.end()), Bytes(name.begin() + kStatusOffset, name.end()));
        ++answers;
        ++handle;
        std::this_thread::sleep_until(asked + 100ms);
    }
    EXPECT_GE(retries(), retriesBefore + 2) << Diagnostics();
    const auto worstMs = std::chrono::duration_cast<std::chrono::milliseconds>(worst).count();
    RecordProperty("worst_answer_ms", static_cast<int>(worstMs));
    std::printf("worst answer of %d while ruvid was down: %lld ms\n", answers, static_cast<long long>(worstMs));
    EXPECT_LE(worstMs, 250) << Diagnostics();

    ASSERT_TRUE(StopDevice()) << Diagnostics();
    // Fed through the settle wait and every pass, disarmed at the end.
    const std::vector<watchdog_record::Call> calls = watchdog_record::Read(WatchdogRecord());
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ("open", calls.front().name);
    const int64_t silence = watchdog_record::LongestSilenceMs(calls);
    std::printf("longest time without a watchdog feed: %lld ms\n", static_cast<long long>(silence));
    EXPECT_LE(silence, 1000) << ReadFile(WatchdogRecord());
    EXPECT_GE(watchdog_record::Count(calls, "keepalive"), 30u);
    EXPECT_EQ("magic-close", calls[calls.size() - 2].name);
    EXPECT_EQ("close", calls.back().name);
}

TEST_F(RuviDeviceProgramTest, ARenameWhileRuvidsHostScriptsTakeFifteenSecondsNeverStarvesTheWatchdog)
{
    ASSERT_TRUE(StartDevice());
    host_.SetSleep("scripts/set-host.sh", 15);
    RawController controller;
    ASSERT_TRUE(controller.Connect(kPort));
    const auto asked = std::chrono::steady_clock::now();
    // The answer may wait for ruvid: the device hands the name on first.
    ASSERT_TRUE(controller.Send(SetDeviceName(1, "studio-slow")));
    EXPECT_EQ(Response(1, 0, {0}), controller.Receive(20, kPatience)) << Diagnostics();
    // The rename reaches ruvid, whose script then takes its time; the device
    // finishes the change (or gives up on it) in bounded time.
    EXPECT_TRUE(RuvidTookHostName("studio-slow")) << Diagnostics();
    EXPECT_TRUE(ruvi_test::WaitFor(
        [&] {
            const std::string output = m_device.Output();
            return output.find("Did reset DNS Server") != std::string::npos ||
                   output.find("Unable to write updated configuration to RUVI agent") != std::string::npos;
        },
        kPatience))
        << Diagnostics();
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 14s);
    host_.ClearControl("scripts/set-host.sh");
    const Bytes renamed = Response(2, 0, OneString("studio-slow"));
    EXPECT_EQ(renamed, controller.Exchange(GetDeviceName(2), renamed.size())) << Diagnostics();
    ASSERT_TRUE(StopDevice()) << Diagnostics();
    // Fed at least every 2 s throughout, the wait for ruvid included.
    const std::vector<watchdog_record::Call> calls = watchdog_record::Read(WatchdogRecord());
    const int64_t silence = watchdog_record::LongestSilenceMs(calls);
    std::printf("longest time without a watchdog feed: %lld ms\n", static_cast<long long>(silence));
    EXPECT_LE(silence, 2000) << ReadFile(WatchdogRecord());
}

TEST_F(RuviDeviceProgramTest, AStartUpThatFailsAfterPartialConstructionEndsWith255AndLeavesNothing)
{
    // Another program holds the plain OCP.1 port.
    const int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(blocker, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    ASSERT_EQ(0, ::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, ::listen(blocker, 1));
    ASSERT_TRUE(m_device.Start(RUVI_DEVICE_PROGRAM, {"--settings", m_dir + "/RuviDevice.conf", m_dir + "/OcfConfig.ini"},
                               "/usr/bin:/bin", m_dir + "/device-output.txt"));
    int status = -1;
    ASSERT_TRUE(m_device.WaitForExit(&status, kPatience)) << Diagnostics();
    ::close(blocker);
    // The sanitizers end a process with another status, and say why.
    EXPECT_EQ(255, status) << Diagnostics();
    // It failed late: the managers and the network object were built first.
    EXPECT_NE(std::string::npos, m_device.Output().find("Continue")) << Diagnostics();
    EXPECT_NE(std::string::npos, m_device.Output().find("Unable to listen for controllers on TCP port 65001"))
        << Diagnostics();
    EXPECT_EQ(std::string::npos, m_device.Output().find("Sanitizer")) << Diagnostics();
    const std::vector<watchdog_record::Call> calls = watchdog_record::Read(WatchdogRecord());
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ("close", calls.back().name);
}

TEST_F(RuviDeviceProgramTest, ARawControllersNewDeviceNameBecomesRuvidsHostNameAlsoAfterARuvidRestart)
{
    ASSERT_TRUE(StartDevice());
    RawController controller;
    ASSERT_TRUE(controller.Connect(kPort));
    ASSERT_EQ(Response(2, 0, {0}), controller.Exchange(SetDeviceName(2, "studio-a"), 20, kPatience)) << Diagnostics();
    EXPECT_TRUE(RuvidTookHostName("studio-a")) << Diagnostics();

    // ruvid goes away and comes back: the device keeps serving and finds it again.
    ASSERT_TRUE(StopDaemon());
    ASSERT_TRUE(StartDaemon());
    EXPECT_EQ(Response(3, 0, OneString("studio-a")), controller.Exchange(GetDeviceName(3), 30, kPatience)) << Diagnostics();
    host_.ClearCalls();
    const auto hostTook = [this](const std::string& name) {
        for (const ruvi_test::ScriptCall& call : host_.CallsOf("scripts/set-host.sh")) {
            for (const std::string& argument : call.args) {
                if (argument == name) {
                    return true;
                }
            }
        }
        return false;
    };
    const auto refusals = [this] {
        return Occurrences(m_device.Output(), "Unable to write updated configuration to RUVI agent (rc = ");
    };
    const auto links = [this] { return Occurrences(m_device.Output(), "RUVI environment connected"); };
    const auto retries = [this] {
        return Occurrences(m_device.Output(), "Ruvi environment not initialized, retrying");
    };
    bool taken = false;
    // One try may use up a whole wait: the budget holds several.
    const auto giveUp = std::chrono::steady_clock::now() + 3 * kPatience;
    for (uint32_t handle = 4; !taken && std::chrono::steady_clock::now() < giveUp; ++handle) {
        // A name the device already holds changes nothing and goes nowhere:
        // each try is a new name, in case an earlier one met the link still down.
        const std::string name = "studio-b" + std::to_string(handle);
        const size_t refused = refusals();
        const size_t linked = links();
        controller.Exchange(SetDeviceName(handle, name), 20, kPatience);
        ruvi_test::WaitFor([&] { return hostTook(name) || refusals() > refused; }, kPatience);
        taken = hostTook(name);
        if (!taken) {
            // The bridge reconnects on its own period: the next try waits for
            // that, or for its next attempt when the link was up already.
            const size_t retried = retries();
            ruvi_test::WaitFor([&] { return links() > linked || retries() > retried; }, kPatience);
        }
    }
    EXPECT_TRUE(taken) << Diagnostics();

    // A name that is no host name: ruvid refuses it before any host script
    // sees it; the device keeps the name and says that ruvid did not take it.
    const std::string hostile = "bad name;reboot";
    const Bytes accepted = Response(99, 0, {0});
    EXPECT_EQ(accepted, controller.Exchange(SetDeviceName(99, hostile), accepted.size(), kPatience)) << Diagnostics();
    EXPECT_TRUE(ruvi_test::WaitFor(
        [&] {
            return m_device.Output().find("Unable to write updated configuration to RUVI agent (rc = ") !=
                   std::string::npos;
        },
        kPatience))
        << Diagnostics();
    for (const ruvi_test::ScriptCall& call : host_.Calls()) {
        for (const std::string& argument : call.args) {
            EXPECT_EQ(std::string::npos, argument.find("reboot")) << call.name;
        }
    }
    EXPECT_TRUE(m_device.Running());
    ASSERT_TRUE(StopDevice()) << Diagnostics();
}

// Whether some "Device name in device configuration updated to" line names nothing.
bool LoggedAnEmptyName(const std::string& output)
{
    const std::string line = "Device name in device configuration updated to";
    for (size_t at = output.find(line); at != std::string::npos; at = output.find(line, at + 1)) {
        const size_t name = at + line.size() + 1;
        if (name >= output.size() || output[name - 1] != ' ' || output[name] == '\n' || output[name] == '\r') {
            return true;
        }
    }
    return false;
}

// Asks for the device name until it is the wanted one; every answer on the
// way must be one of the names allowed meanwhile, never a failure or an empty name.
::testing::AssertionResult NameBecomes(RawController& controller, uint32_t& handle, const std::string& wanted,
                                       const std::vector<std::string>& meanwhile)
{
    std::string unexpected;
    const bool became = ruvi_test::WaitFor(
        [&] {
            // The main loop may be busy with ruvid for a few seconds: the
            // answer is waited for with patience.
            const Bytes answer =
                controller.Send(GetDeviceName(handle)) ? controller.ReceivePdu(kPatience) : Bytes{};
            const bool done = answer == Response(handle, 0, OneString(wanted));
            bool allowed = done;
            for (const std::string& name : meanwhile) {
                allowed = allowed || answer == Response(handle, 0, OneString(name));
            }
            if (!allowed && unexpected.empty()) {
                unexpected = "a PDU of " + std::to_string(answer.size()) + " bytes";
                for (uint8_t byte : answer) {
                    char digits[4];
                    std::snprintf(digits, sizeof digits, " %02x", byte);
                    unexpected += digits;
                }
            }
            ++handle;
            if (!done) {
                std::this_thread::sleep_for(200ms);
            }
            return done || !unexpected.empty();
        },
        kPatience);
    if (!unexpected.empty()) {
        return ::testing::AssertionFailure() << "answered " << unexpected;
    }
    if (!became) {
        return ::testing::AssertionFailure() << "the name never became " << wanted;
    }
    return ::testing::AssertionSuccess();
}

// At boot the supervisor may start the device before ruvid: the stored name
// is kept and answered until ruvid is there, and then follows its host name.
TEST_F(RuviDeviceProgramTest, StartedBeforeRuvidItKeepsItsStoredNameUntilRuvidsHostNameFollows)
{
    ASSERT_TRUE(WriteFile(m_dir + "/OcfConfig.ini", "DeviceName=studio-kept\n", 0600));
    ASSERT_TRUE(StopDaemon());
    ASSERT_TRUE(StartDevice());
    // The run loop has looked for ruvid twice and found nobody.
    ASSERT_TRUE(ruvi_test::WaitFor(
        [&] { return Occurrences(m_device.Output(), "Ruvi environment not initialized, retrying") >= 2; }, kPatience))
        << Diagnostics();
    EXPECT_NE(std::string::npos,
              m_device.Output().find("Device name cannot be synchronized between RUVI and device configuration"))
        << Diagnostics();
    RawController controller;
    ASSERT_TRUE(controller.Connect(kPort));
    uint32_t handle = 1;
    EXPECT_TRUE(NameBecomes(controller, handle, "studio-kept", {})) << Diagnostics();
    EXPECT_NE(std::string::npos, ReadFile(m_dir + "/OcfConfig.ini").find("\nDeviceName=studio-kept\n"));
    EXPECT_EQ(std::string::npos, m_device.Output().find("Device name in device configuration updated to"))
        << Diagnostics();

    ASSERT_TRUE(StartDaemon());
    EXPECT_TRUE(NameBecomes(controller, handle, "ruvi-test", {"studio-kept"})) << Diagnostics();
    EXPECT_TRUE(ruvi_test::WaitFor(
        [&] { return ReadFile(m_dir + "/OcfConfig.ini").find("\nDeviceName=ruvi-test\n") != std::string::npos; },
        kPatience))
        << ReadFile(m_dir + "/OcfConfig.ini");
    EXPECT_NE(std::string::npos, m_device.Output().find("Device name in device configuration updated to ruvi-test"))
        << Diagnostics();
    EXPECT_FALSE(LoggedAnEmptyName(m_device.Output())) << Diagnostics();
    ASSERT_TRUE(StopDevice()) << Diagnostics();
}

// A controller renames the device while ruvid is away: ruvid never hears of
// it, and when ruvid returns the device name follows ruvid's host name again,
// although that is the name the device last heard from ruvid.
TEST_F(RuviDeviceProgramTest, ANameGivenWhileRuvidIsAwayGivesWayToRuvidsHostNameWhenItReturns)
{
    ASSERT_TRUE(StartDevice());
    RawController controller;
    ASSERT_TRUE(controller.Connect(kPort));
    ASSERT_EQ(Response(1, 0, {0}), controller.Exchange(SetDeviceName(1, "studio-a"), 20)) << Diagnostics();
    ASSERT_TRUE(RuvidTookHostName("studio-a")) << Diagnostics();
    ASSERT_TRUE(ruvi_test::WaitFor(
        [&] { return m_device.Output().find("Did reset DNS Server") != std::string::npos; }, kPatience))
        << Diagnostics();

    ASSERT_TRUE(StopDaemon());
    ASSERT_EQ(Response(2, 0, {0}), controller.Exchange(SetDeviceName(2, "studio-away"), 20)) << Diagnostics();
    uint32_t handle = 3;
    EXPECT_TRUE(NameBecomes(controller, handle, "studio-away", {})) << Diagnostics();

    host_.ClearCalls();
    ASSERT_TRUE(StartDaemon());
    EXPECT_TRUE(NameBecomes(controller, handle, "studio-a", {"studio-away"})) << Diagnostics();
    EXPECT_NE(std::string::npos, m_device.Output().find("Device name in device configuration updated to studio-a"))
        << Diagnostics();
    // ruvid kept its name: the name it was never told is not handed to it.
    for (const ruvi_test::ScriptCall& call : host_.CallsOf("scripts/set-host.sh")) {
        for (const std::string& argument : call.args) {
            EXPECT_NE("studio-away", argument);
        }
    }
    EXPECT_FALSE(LoggedAnEmptyName(m_device.Output())) << Diagnostics();
    ASSERT_TRUE(StopDevice()) << Diagnostics();
}

TEST_F(RuviDeviceProgramTest, ANewHostNameInRuvidBecomesTheDeviceNameAndSigusr1IsHeardByTheMainLoop)
{
    ASSERT_TRUE(StartDevice());
    ASSERT_TRUE(velin_agent_test::RunRuvictl({"base", "hostname=studio-r"}, m_dir + "/ruvictl.txt"));
    RawController controller;
    ASSERT_TRUE(controller.Connect(kPort));
    const Bytes renamed = Response(1, 0, OneString("studio-r"));
    EXPECT_TRUE(ruvi_test::WaitFor(
        [&] {
            const bool same = controller.Ask(GetDeviceName(1)) == renamed;
            if (!same) {
                std::this_thread::sleep_for(200ms);
            }
            return same;
        },
        kPatience))
        << Diagnostics();

    // The DNS extension daemon was restarted: logged by the main loop, and
    // the device goes on serving.
    ASSERT_TRUE(m_device.Signal(SIGUSR1));
    EXPECT_TRUE(ruvi_test::WaitFor(
        [&] { return m_device.Output().find("DNSEXTD restart detected") != std::string::npos; }, kPatience))
        << Diagnostics();
    EXPECT_EQ(renamed, controller.Ask(GetDeviceName(1))) << Diagnostics();
    ASSERT_TRUE(StopDevice()) << Diagnostics();
}

TEST_F(RuviDeviceProgramTest, TheAes70ControllerRenamesTheDeviceAndRuvidFollows)
{
    std::string reason;
    if (!aes70_test::InstallAes70(AES70_PACKAGE_DIR, reason)) {
        std::printf("skipping the aes70 end-to-end test: %s\n", reason.c_str());
        GTEST_SKIP() << reason;
    }
    ASSERT_TRUE(StartDevice());
    const std::vector<std::string> lines =
        RunCommand("node '" AES70_CONTROLLER_SCRIPT "' --module-dir '" AES70_PACKAGE_DIR
                   "' --host 127.0.0.1 --port 65001 --new-name studio-c --timeout-ms 60000 2>&1");
    const std::string all = Joined(lines);
    for (const std::string& expected : {
             std::string(R"({"step":"get","property":"DeviceName","value":"ruvi-test"})"),
             std::string(R"({"step":"notification","property":"DeviceName","value":"studio-c","changeType":"CurrentChanged"})"),
             std::string(R"({"step":"done"})"),
         }) {
        EXPECT_NE(std::string::npos, all.find(expected)) << "missing: " << expected << "\n" << all << Diagnostics();
    }
    EXPECT_TRUE(RuvidTookHostName("studio-c")) << Diagnostics();
    ASSERT_TRUE(StopDevice()) << Diagnostics();
}

// ---- the hand-over to the updater -------------------------------------------------------

// Marks every descriptor of this test process close-on-exec, so that what the
// updater holds open without the flag can only come from the daemon or itself.
void CloseOnExecAll()
{
    for (const std::string& entry : RunCommand("ls /proc/self/fd")) {
        const int fd = std::atoi(entry.c_str());
        if (fd > STDERR_FILENO) {
            const int flags = fcntl(fd, F_GETFD);
            if (flags >= 0) {
                fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
            }
        }
    }
}

// The updater that carries on after the daemon's own process ended: a
// child of this process (the sub-reaper) named after the program.
pid_t FindUpdater()
{
    return ruvi_test::FindChildNamed("RuviDeviceUpda");
}

TEST_F(RuviDeviceProgramTest, HandsOverToTheUpdaterWhichInstallsTheUploadAndStartsTheServiceAgain)
{
    firmware_test::PackageBuilder builder;
    const std::string package = builder.Build({"RuviDevice", "5.0.0"});
    ASSERT_FALSE(package.empty()) << "rpmbuild could not build the test package";
    firmware_test::PrivateRpmRoot root(m_dir + "/rpmroot");
    ASSERT_TRUE(root.Install(builder.Build({"RuviDevice", "4.40.4005"})));
    std::string rpm;
    for (const std::string& word : root.Command()) {
        rpm += word + " ";
    }
    // Only the daemon's settings file moves the host seams; the updater must
    // work on the same ones, handed over by the daemon.
    const std::string uploads = m_dir + "/handed-upload";
    const std::string service = m_dir + "/service/RuviDevice/";
    std::string conf = ReadFile(m_dir + "/RuviDevice.conf");
    const auto set = [&conf](const std::string& key, const std::string& value) {
        const size_t at = conf.find(key + " = ");
        const size_t end = conf.find('\n', at);
        conf.replace(at, end - at, key + " = " + value);
    };
    set("updater_path", RUVI_DEVICE_UPDATER);
    set("rpm_command", rpm);
    set("upload_directory", uploads);
    conf += "service_directory = " + service + "\n";
    ASSERT_TRUE(WriteFile(m_dir + "/RuviDevice.conf", conf));
    for (const char* name : {"RUVI_UPDATER_RPM", "RUVI_UPDATER_SVC", "RUVI_UPDATER_UPLOAD_DIR", "RUVI_UPDATER_WATCHDOG",
                             "RUVI_UPDATER_DEVICE_SERVICE"}) {
        ASSERT_EQ(nullptr, std::getenv(name)) << name << " would hide what the daemon hands over";
    }
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    CloseOnExecAll();
    ASSERT_TRUE(StartDevice());
    ASSERT_FALSE(std::filesystem::exists(uploads));

    // Firmware manager (3): StartUpdateProcess 3.2, then the host processor's
    // update (3.3, component 7) hands the daemon over.
    RawController controller;
    ASSERT_TRUE(controller.Connect(kPort));
    EXPECT_EQ(Response(1, 0, {0}), controller.Exchange(Request(1, 3, 3, 2), 20)) << Diagnostics();
    controller.Exchange(Request(2, 3, 3, 3, {1, 0, 7}), 20);
    int status = -1;
    ASSERT_TRUE(m_device.WaitForExit(&status, kPatience)) << Diagnostics();
    EXPECT_EQ(0, status) << Diagnostics();
    // The updater waits until the daemon's process is gone, which on the
    // appliance supervise reaps.
    ASSERT_TRUE(m_device.Reap());
    pid_t updater = 0;
    ASSERT_TRUE(ruvi_test::WaitFor([&] { return (updater = FindUpdater()) > 0 && Listening(9470); }, kPatience))
        << Diagnostics();

    // Nothing of the daemon's is inherited without the flag.
    const std::string fdDirectory = "/proc/" + std::to_string(updater) + "/fdinfo";
    for (const std::string& entry : RunCommand("ls " + fdDirectory)) {
        const int fd = std::atoi(entry.c_str());
        const std::string info = ReadFile(fdDirectory + "/" + entry);
        const size_t flags = info.find("flags:");
        if (fd <= STDERR_FILENO || flags == std::string::npos) {
            continue;
        }
        char target[256] = {};
        [[maybe_unused]] const ssize_t length =
            readlink(("/proc/" + std::to_string(updater) + "/fd/" + entry).c_str(), target, sizeof target - 1);
        EXPECT_NE(0ul, std::strtoul(info.c_str() + flags + 6, nullptr, 8) & O_CLOEXEC)
            << "descriptor " << fd << " -> " << target;
    }

    // A controller uploads and verifies the package on the plain port.
    const std::string text = ReadFile(package);
    uint32_t packets = 0;
    const updater_test::Bytes stream =
        updater_test::UploadRequests(updater_test::Bytes(text.begin(), text.end()), packets);
    {
        RawController upload;
        ASSERT_TRUE(upload.Connect(9470));
        std::vector<updater_test::Response> responses;
        ASSERT_TRUE(updater_test::ParseResponses(upload.Exchange(stream, 14u * (packets + 1)), responses));
        ASSERT_EQ(packets + 1, responses.size());
        EXPECT_EQ(0, responses.back().status);
    }
    int updaterStatus = -1;
    ASSERT_TRUE(ruvi_test::WaitFor(
        [&] {
            int raw = 0;
            if (waitpid(updater, &raw, WNOHANG) != updater) {
                return false;
            }
            updaterStatus = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            return true;
        },
        kPatience));
    EXPECT_EQ(0, updaterStatus) << ReadFile(m_dir + "/device-output.txt");
    // The daemon's supervisor directory, upload directory and rpm.
    EXPECT_NE(std::string::npos, ReadFile(m_dir + "/svc.calls").find("-u " + service + "\n"))
        << ReadFile(m_dir + "/svc.calls");
    EXPECT_TRUE(std::filesystem::is_directory(uploads)) << "the updater received the package elsewhere";
    const std::vector<std::string> installed =
        RunCommand(rpm + "-q --queryformat '%{VERSION}' RuviDevice 2>/dev/null");
    ASSERT_EQ(1u, installed.size());
    EXPECT_EQ("5.0.0", installed[0]);
    // The updater armed the watchdog after the device had disarmed and closed
    // it (the updater's child may open it as soon as the device has ended),
    // and closed it again at its end.
    const std::vector<watchdog_record::Call> calls = watchdog_record::Read(WatchdogRecord());
    EXPECT_EQ(2u, watchdog_record::Count(calls, "open")) << ReadFile(WatchdogRecord());
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ("open", calls.front().name);
    for (size_t at = 1; at < calls.size(); ++at) {
        if (calls[at].name == "open") {
            ASSERT_GE(at, 3u) << ReadFile(WatchdogRecord());
            EXPECT_EQ("magic-close", calls[at - 2].name) << ReadFile(WatchdogRecord());
            EXPECT_EQ("close", calls[at - 1].name) << ReadFile(WatchdogRecord());
        }
    }
    EXPECT_EQ(2u, watchdog_record::Count(calls, "magic-close"));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ("close", calls.back().name);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Without a network interface of its own the device cannot start: it says so
// and ends with -1 after undoing what it built.
class RuviDeviceWithoutNetworkTest : public ruvi_test::NetnsTest
{
};

TEST_F(RuviDeviceWithoutNetworkTest, FailsStartUpWithMinusOne)
{
    const ruvi_test::ScopedTempDir scoped("ruvidevice-");
    const std::string& dir = scoped.path();
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(WriteFile(dir + "/watchdog", ""));
    ASSERT_TRUE(WriteFile(dir + "/RuviDevice.conf", "settle_ms = 0\nmdnsd_start_command =\nwatchdog_device = " + dir +
                                                        "/watchdog\nmachine_restart = false\n"));
    ruvi_test::ChildProcess device;
    ASSERT_TRUE(device.Start(RUVI_DEVICE_PROGRAM, {"--settings", dir + "/RuviDevice.conf", dir + "/OcfConfig.ini"},
                             "/usr/bin:/bin", dir + "/output.txt"));
    int status = -1;
    ASSERT_TRUE(device.WaitForExit(&status, kPatience));
    EXPECT_EQ(255, status) << device.Output();
    EXPECT_NE(std::string::npos, device.Output().find("Failed to initialize host interface")) << device.Output();
}

}  // namespace
}  // namespace ruvi_device_test
