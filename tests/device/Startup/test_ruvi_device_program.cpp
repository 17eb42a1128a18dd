// The device daemon as a program, end to end: in a network namespace with the
// real ruvid on its recording host scripts and avahi-daemon on its own
// system bus, RuviDevice starts, takes ruvid's host name as its device name,
// advertises "_oca._tcp", serves a raw OCP.1 controller and the npm aes70
// controller, hands every new device name to ruvid, survives a ruvid restart
// and stops on SIGTERM with status 0, leaving nothing behind.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ZeroConf/zeroconf_test_support.h"
#include "aes70_package.h"
#include "daemon_process.h"
#include "ocp1_controller_support.h"
#include "process_support.h"
#include "device/ControlClasses/ruvictl_run.h"
#include "ruvi_client/ruvid_program.h"
#include "UploadFile.h"
#include "device/ControlClasses/firmware_test_support.h"
#include "updater/reduced_device_pdu.h"
#include "watchdog_record.h"

namespace ruvi_device_test {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

constexpr uint16_t kPort = 65001;
constexpr auto kPatience = 60s;

using ocp1_controller::Request;
using ocp1_controller::Response;

// A parameter list of one OCA string.
Bytes OneString(const std::string& text)
{
    return ocp1_controller::Concat({Bytes{1}, ocp1_controller::Text(text)});
}

// Device manager (1): GetDeviceName 3.4, SetDeviceName 3.5.
Bytes GetDeviceName(uint32_t handle)
{
    return Request(handle, 1, 3, 4);
}
Bytes SetDeviceName(uint32_t handle, const std::string& name)
{
    return Request(handle, 1, 3, 5, OneString(name));
}

// A controller on a plain TCP socket that waits for each answer.
class RawController : public ocp1_controller::TcpController
{
public:
    // Sends the request and returns exactly as many bytes as expected (fewer
    // when the device stays silent).
    Bytes Exchange(const Bytes& request, size_t expected) { return Send(request) ? Receive(expected, 10s) : Bytes{}; }
};

std::string ReadFile(const std::string& path)
{
    return ruvi_client_test::ReadWholeFile(path);
}

bool WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::fchmod(fd, mode);
    ::close(fd);
    return written;
}

using ruvi_test::RunCommand;

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

bool Listening(uint16_t port)
{
    char local[16];
    std::snprintf(local, sizeof local, ":%04X ", static_cast<unsigned>(port));
    for (const std::string& line : RunCommand("cat /proc/thread-self/net/tcp")) {
        // State 0A: listening.
        if (line.find(local) != std::string::npos && line.find(" 0A ") != std::string::npos) {
            return true;
        }
    }
    return false;
}

class RuviDeviceProgramTest : public ruvi_client_test::RuvidProgramTest
{
protected:
    void SetUp() override
    {
        RuvidProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        if (std::system("command -v avahi-browse >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "avahi-browse is not installed";
        }
        // The network object needs the host's domain as well as its name
        // servers; it registers in that domain, here the multicast one.
        ASSERT_TRUE(netns_.SetResolvConf("nameserver 10.9.0.2\nnameserver 10.9.0.3\nsearch local\n"));
        // The system bus and avahi-daemon of this namespace live in a /run of its own.
        ASSERT_EQ(0, ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755"));
        ::mkdir("/run/dbus", 0755);
        ::mkdir("/run/avahi-daemon", 0755);
        m_dir = host_.root() + "/device";
        ASSERT_EQ(0, ::mkdir(m_dir.c_str(), 0700));
        ASSERT_TRUE(m_avahi.Start(m_dir, "ruvi-host", "rv0"));
        ASSERT_TRUE(ruvi_test::WaitFor([] { return std::system("avahi-browse -t -p _oca._tcp >/dev/null 2>&1") == 0; },
                                       30000ms))
            << m_avahi.Log();
        ASSERT_TRUE(StartDaemon());

        // The factory key: 512 bytes, readable by its owner only.
        m_factoryKey.assign(512, '\0');
        for (size_t index = 0; index < m_factoryKey.size(); ++index) {
            m_factoryKey[index] = static_cast<char>(index * 7 + 3);
        }
        ASSERT_TRUE(WriteFile(m_dir + "/factory-psk", m_factoryKey, 0600));
        // Every host seam of the daemon points into the test's directory: the
        // watchdog records its calls, restarting the machine is refused.
        ASSERT_TRUE(WriteFile(m_dir + "/svc", "#!/bin/sh\necho \"$*\" >> '" + m_dir + "/svc.calls'\n", 0755));
        ASSERT_TRUE(WriteFile(m_dir + "/script", "#!/bin/sh\nexit 0\n", 0755));
        const std::string script = m_dir + "/script";
        ASSERT_TRUE(WriteFile(m_dir + "/RuviDevice.conf",
                              "# written by the test\n"
                              "settle_ms = 0\n"
                              "mdnsd_start_command = " + m_dir + "/svc -u /service/mdnsd\n"
                              "watchdog_device = record:" + WatchdogRecord() + "\n"
                              "factory_psk_file = " + m_dir + "/factory-psk\n"
                              "machine_restart = false\n"
                              "ptp_log_script = " + script + "\n"
                              "statistics_script = " + script + "\n"
                              "web_server_script = " + script + "\n"
                              "reset_to_default_script = " + script + "\n"
                              "digest_password_file = " + m_dir + "/passwd.digest\n"
                              "digest_password_group =\n"
                              "mdnsd_pid_file = " + m_dir + "/mdnsd.pid\n"
                              "restart_routing_command = " + m_dir + "/svc -k /service/ruvi/\n"
                              "rpm_command = /bin/false\n"
                              "upload_directory = " + m_dir + "/update\n"
                              "svc_command = " + m_dir + "/svc\n"
                              "updater_path = /bin/false\n"));
    }

    void TearDown() override
    {
        m_device.Kill();
        m_avahi.Stop();
        RuvidProgramTest::TearDown();
    }

    ::testing::AssertionResult StartDevice()
    {
        auto started = m_device.Start(RUVI_DEVICE_PROGRAM,
                                      {"--settings", m_dir + "/RuviDevice.conf", m_dir + "/OcfConfig.ini"},
                                      "/usr/bin:/bin", m_dir + "/device-output.txt");
        if (!started) {
            return started;
        }
        if (!ruvi_test::WaitFor([this] { return Listening(kPort) || !m_device.Running(); }, kPatience) ||
            !m_device.Running()) {
            return ::testing::AssertionFailure() << "the device never listened\n" << m_device.Output();
        }
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult StopDevice()
    {
        auto signalled = m_device.Signal(SIGTERM);
        if (!signalled) {
            return signalled;
        }
        int status = -1;
        auto ended = m_device.WaitForExit(&status, kPatience);
        if (!ended) {
            return ended;
        }
        if (status != 0) {
            return ::testing::AssertionFailure() << "exit status " << status << "\n" << m_device.Output();
        }
        return ::testing::AssertionSuccess();
    }

    // Whether ruvid was told to take the host name (its set-host script ran with it).
    bool RuvidTookHostName(const std::string& name)
    {
        return ruvi_test::WaitFor(
            [&] {
                for (const ruvi_test::ScriptCall& call : host_.CallsOf("scripts/set-host.sh")) {
                    for (const std::string& argument : call.args) {
                        if (argument == name) {
                            return true;
                        }
                    }
                }
                return false;
            },
            kPatience);
    }

    // Whether a TLS-PSK controller presenting key under "OCA-PSK" is let in on 65002.
    static std::string Handshake(const std::string& key)
    {
        std::string keyHex;
        for (char byte : key) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(byte));
            keyHex += digits;
        }
        return Joined(RunCommand("timeout 20 openssl s_client -connect 127.0.0.1:65002 -tls1_2 "
                                 "-cipher DHE-PSK-AES128-CBC-SHA -psk_identity OCA-PSK -psk " +
                                 keyHex + " </dev/null 2>&1"));
    }
    static bool LetIn(const std::string& handshake)
    {
        return handshake.find("Cipher is DHE-PSK-AES128-CBC-SHA") != std::string::npos &&
               handshake.find("alert") == std::string::npos;
    }

    std::string Diagnostics() { return "\n--- device\n" + m_device.Output() + RuvidProgramTest::Diagnostics(); }

    std::string WatchdogRecord() const { return m_dir + "/watchdog.record"; }

    // Replaces one "key = value" line of the settings file.
    void SetSetting(const std::string& key, const std::string& value)
    {
        std::string conf = ReadFile(m_dir + "/RuviDevice.conf");
        const size_t at = conf.find("\n" + key + " = ");
        ASSERT_NE(std::string::npos, at) << key;
        const size_t end = conf.find('\n', at + 1);
        conf.replace(at + 1, end - at - 1, key + " = " + value);
        ASSERT_TRUE(WriteFile(m_dir + "/RuviDevice.conf", conf));
    }

    std::string m_dir;
    std::string m_factoryKey;
    zeroconf_test::AvahiPeer m_avahi;
    ruvi_test::ChildProcess m_device;
};

TEST_F(RuviDeviceProgramTest, StartsWithRuvidsHostNameAdvertisesAndStopsInOrderOnSigterm)
{
    ASSERT_TRUE(StartDevice());
    const std::string output = m_device.Output();
    EXPECT_NE(std::string::npos, output.find("Running version 4.40.4005 (pid = ")) << output;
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
    // Only this test's own children count: other runs on the machine may
    // have a device of their own.
    EXPECT_EQ(0, ruvi_test::FindChildNamed("RuviDevice"));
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
    // and the name never follows the refused change. 30 s: the link notices
    // the loss within a keep-alive time and then tries to connect again every
    // 5 s; a shorter run may end before the first try.
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + 30s;
    auto worst = Clock::duration::zero();
    uint32_t handle = 100;
    int answers = 0;
    while (Clock::now() < end) {
        const auto asked = Clock::now();
        const Bytes answer = controller.Exchange(GetDeviceName(handle), name.size());
        const auto took = Clock::now() - asked;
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
    EXPECT_GE(watchdog_record::Count(calls, "keepalive"), 30u * 5u);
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
    ASSERT_EQ(Response(2, 0, {0}), controller.Exchange(SetDeviceName(2, "studio-a"), 20)) << Diagnostics();
    EXPECT_TRUE(RuvidTookHostName("studio-a")) << Diagnostics();

    // ruvid goes away and comes back: the device keeps serving and finds it again.
    ASSERT_TRUE(StopDaemon());
    ASSERT_TRUE(StartDaemon());
    EXPECT_EQ(Response(3, 0, OneString("studio-a")), controller.Exchange(GetDeviceName(3), 30)) << Diagnostics();
    host_.ClearCalls();
    uint32_t handle = 4;
    const bool taken = ruvi_test::WaitFor(
        [&] {
            const std::string name = "studio-b";
            controller.Exchange(SetDeviceName(handle, name), 20);
            ++handle;
            for (const ruvi_test::ScriptCall& call : host_.CallsOf("scripts/set-host.sh")) {
                for (const std::string& argument : call.args) {
                    if (argument == name) {
                        return true;
                    }
                }
            }
            // The bridge reconnects on its own period.
            std::this_thread::sleep_for(1000ms);
            return false;
        },
        kPatience);
    EXPECT_TRUE(taken) << Diagnostics();

    // A name that is no host name: ruvid refuses it before any host script
    // sees it; the device keeps the name and says that ruvid did not take it.
    const std::string hostile = "bad name;reboot";
    const Bytes accepted = Response(99, 0, {0});
    EXPECT_EQ(accepted, controller.Exchange(SetDeviceName(99, hostile), accepted.size())) << Diagnostics();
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

TEST_F(RuviDeviceProgramTest, ANewHostNameInRuvidBecomesTheDeviceNameAndSigusr1IsHeardByTheMainLoop)
{
    ASSERT_TRUE(StartDevice());
    ASSERT_TRUE(velin_agent_test::RunRuvictl({"base", "hostname=studio-r"}, m_dir + "/ruvictl.txt"));
    RawController controller;
    ASSERT_TRUE(controller.Connect(kPort));
    const Bytes renamed = Response(1, 0, OneString("studio-r"));
    EXPECT_TRUE(ruvi_test::WaitFor(
        [&] {
            const bool same = controller.Exchange(GetDeviceName(1), renamed.size()) == renamed;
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
    EXPECT_EQ(renamed, controller.Exchange(GetDeviceName(1), renamed.size())) << Diagnostics();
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
                   "' --host 127.0.0.1 --port 65001 --new-name studio-c 2>&1");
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
    std::string conf = ReadFile(m_dir + "/RuviDevice.conf");
    conf.replace(conf.find("updater_path = /bin/false"), std::string("updater_path = /bin/false").size(),
                 std::string("updater_path = ") + RUVI_DEVICE_UPDATER);
    ASSERT_TRUE(WriteFile(m_dir + "/RuviDevice.conf", conf));
    std::string rpm;
    for (const std::string& word : root.Command()) {
        rpm += word + " ";
    }
    // The daemon's environment reaches the updater: its host seams point here.
    setenv("RUVI_UPDATER_RPM", rpm.c_str(), 1);
    setenv("RUVI_UPDATER_SVC", (m_dir + "/svc").c_str(), 1);
    setenv("RUVI_UPDATER_UPLOAD_DIR", (m_dir + "/updater-upload").c_str(), 1);
    setenv("RUVI_UPDATER_WATCHDOG", ("record:" + WatchdogRecord()).c_str(), 1);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    CloseOnExecAll();
    ASSERT_TRUE(StartDevice());

    // Firmware manager (3): StartUpdateProcess 3.2, then the host processor's
    // update (3.3, component 7) hands the daemon over.
    RawController controller;
    ASSERT_TRUE(controller.Connect(kPort));
    EXPECT_EQ(Response(1, 0, {0}), controller.Exchange(Request(1, 3, 3, 2), 20)) << Diagnostics();
    controller.Exchange(Request(2, 3, 3, 3, {1, 0, 7}), 20);
    int status = -1;
    ASSERT_TRUE(m_device.WaitForExit(&status, kPatience)) << Diagnostics();
    EXPECT_EQ(0, status) << Diagnostics();
    // The device disarmed its watchdog before the updater took it over.
    {
        const std::vector<watchdog_record::Call> calls = watchdog_record::Read(WatchdogRecord());
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ("open", calls.front().name);
        EXPECT_EQ("magic-close", calls[calls.size() - 2].name) << ReadFile(WatchdogRecord());
        EXPECT_EQ("close", calls.back().name);
    }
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
    const updater_test::Bytes bytes(text.begin(), text.end());
    updater_test::Bytes stream;
    uint32_t packets = 0;
    for (size_t at = 0; at < bytes.size(); at += 1024) {
        const size_t length = std::min<size_t>(1024, bytes.size() - at);
        const updater_test::Bytes pdu = updater_test::Pdu(updater_test::ImagePacket(
            ++packets, updater_test::Bytes(bytes.begin() + static_cast<long>(at),
                                           bytes.begin() + static_cast<long>(at + length))));
        stream.insert(stream.end(), pdu.begin(), pdu.end());
    }
    const updater_test::Bytes verify =
        updater_test::Pdu(updater_test::VerifyRequest(UploadFile::Crc32Continue(0, bytes.data(), bytes.size())));
    stream.insert(stream.end(), verify.begin(), verify.end());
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
    EXPECT_NE(std::string::npos, ReadFile(m_dir + "/svc.calls").find("-u /service/RuviDevice\n"));
    const std::vector<std::string> installed =
        RunCommand(rpm + "-q --queryformat '%{VERSION}' RuviDevice 2>/dev/null");
    ASSERT_EQ(1u, installed.size());
    EXPECT_EQ("5.0.0", installed[0]);
    // The updater armed the watchdog after the device had closed it, and closed it again at its end.
    const std::vector<watchdog_record::Call> calls = watchdog_record::Read(WatchdogRecord());
    EXPECT_EQ(2u, watchdog_record::Count(calls, "open")) << ReadFile(WatchdogRecord());
    EXPECT_EQ(2u, watchdog_record::Count(calls, "magic-close"));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ("close", calls.back().name);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    for (const char* name : {"RUVI_UPDATER_RPM", "RUVI_UPDATER_SVC", "RUVI_UPDATER_UPLOAD_DIR", "RUVI_UPDATER_WATCHDOG"}) {
        unsetenv(name);
    }
}

// Without a network interface of its own the device cannot start: it says so
// and ends with -1 after undoing what it built.
class RuviDeviceWithoutNetworkTest : public ruvi_test::NetnsTest
{
};

TEST_F(RuviDeviceWithoutNetworkTest, FailsStartUpWithMinusOne)
{
    char pattern[] = "/tmp/ruvidevice-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    const std::string dir = pattern;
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
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace ruvi_device_test
