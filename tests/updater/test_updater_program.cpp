// The RuviDeviceUpdater program end to end in a network namespace of its
// own: its arguments, the wait for the daemon, the reduced device on both
// ports with raw sockets and openssl as the TLS-PSK controller, the upload
// into a private rpm database, the restart through a recording svc, idle and
// malformed controllers, signals and the descriptors it holds.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <linux/close_range.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LinuxOcfConfiguration.h"
#include "Ocp1HostInterfaceLinuxFactory.h"
#include "UpdaterEnvironment.h"
#include "UpdaterProgram.h"
#include "UpdaterStartToken.h"
#include "UploadFile.h"
#include "VelinRuvi.h"
#include "connection_flood.h"
#include "device_version_text.h"
#include "firmware_test_support.h"
#include "netns_fixture.h"
#include "process_support.h"
#include "reduced_device_pdu.h"
#include "watchdog_record.h"

namespace updater_test {
namespace {

using firmware_test::Exists;
using firmware_test::ReadFile;

constexpr const char* kUpdater = RUVI_DEVICE_UPDATER;
// The daemon the updater waits for, gone: Linux gives no process a number
// this high (pids stay below pid_max, at most 4194304).
constexpr pid_t kNoSuchPid = 4194304;
constexpr const char* kPskHex = "00112233445566778899aabbccddeeff";

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// Whether the output, from "from" on, holds the count of suppressed lines of
// a site whose text begins with "text".
bool HoldsCount(const std::string& output, size_t from, const std::string& text)
{
    const std::string count = " similar messages suppressed";
    for (size_t at = output.find(count, from); at != std::string::npos; at = output.find(count, at + 1)) {
        const size_t start = output.rfind('\n', at);
        const std::string line = output.substr(start == std::string::npos ? 0 : start + 1, at - start);
        if (line.find(") " + text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The process groups of the updaters started, each of its own: the process
// that carries on after the first one ended is no child of the test's thread,
// so the keeper ends it should the test process end first (child_lifetime.h).
// Each group's leader, the first process, stays unreaped until
// EndLaunchedGroups: its zombie keeps the group's number the test's.
std::vector<pid_t>& LaunchedGroups()
{
    static std::vector<pid_t> groups;
    return groups;
}

bool Launched(pid_t pid)
{
    const std::vector<pid_t>& groups = LaunchedGroups();
    return std::find(groups.begin(), groups.end(), pid) != groups.end();
}

// Whatever the updaters started left running ends; then the leaders are
// reaped, each once the keeper has let its group go: until then its zombie
// holds the number.
void EndLaunchedGroups()
{
    for (const pid_t group : LaunchedGroups()) {
        kill(-group, SIGKILL);
        ruvi_test::ReleaseGroup(group);
        while (waitpid(group, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    LaunchedGroups().clear();
}

// Runs the program with its output in a file; the exit status of the
// process started (the first one, which ends at once after the fork).
pid_t Launch(const std::vector<std::string>& argv, const std::string& output)
{
    // Made before the fork: a test may run threads, so the child makes
    // async-signal-safe calls only.
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    const int file = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (file < 0) {
        return -1;
    }
    const pid_t pid = ruvi_test::ForkEndingWithThread();
    if (pid == 0) {
        setpgid(0, 0);
        if (dup2(file, STDOUT_FILENO) < 0 || dup2(file, STDERR_FILENO) < 0) {
            _exit(127);
        }
        // Like a daemon whose descriptors are all close-on-exec: whatever the
        // test runner left open must not count as the updater's.
        close_range(STDERR_FILENO + 1, ~0u, 0);
        execv(kUpdater, args.data());
        _exit(127);
    }
    close(file);
    if (pid > 0) {
        setpgid(pid, pid);
        ruvi_test::KeepGroup(pid);
        LaunchedGroups().push_back(pid);
    }
    return pid;
}

// The exit status, or -1 when a signal ended it. A launched group's leader is
// not reaped (LaunchedGroups).
int WaitExit(pid_t pid)
{
    siginfo_t info{};
    const int options = WEXITED | (Launched(pid) ? WNOWAIT : 0);
    while (waitid(P_PID, static_cast<id_t>(pid), &info, options) < 0 && errno == EINTR) {
    }
    return info.si_pid == pid && info.si_code == CLD_EXITED ? info.si_status : -1;
}

TEST(UpdaterArguments, ReadLikeTheDaemonWritesThem)
{
    struct Case
    {
        std::vector<const char*> argv;
        bool valid;
        long pid;
        bool secure;
    };
    const std::vector<Case> cases = {
        {{kUpdaterStartToken, "123", "0", "/c.ini"}, true, 123, false},
        {{kUpdaterStartToken, "123", "1", "/c.ini", "extra"}, true, 123, true},
        {{kUpdaterStartToken, "pid", "0", "/c.ini"}, true, 0, false},
        {{"073019482", "5", "0", "/c.ini"}, true, 5, false},
        {{kUpdaterStartToken, "123", "0"}, false, 0, false},
        {{kUpdaterStartToken, "123", "2", "/c.ini"}, false, 0, false},
        {{kUpdaterStartToken, "123", "-1", "/c.ini"}, false, 0, false},
        {{"73019483", "123", "0", "/c.ini"}, false, 0, false},
        {{"token", "123", "0", "/c.ini"}, false, 0, false},
    };
    for (const Case& c : cases) {
        UpdaterArguments arguments;
        ASSERT_EQ(c.valid, ParseUpdaterArguments(static_cast<int>(c.argv.size()), c.argv.data(), arguments))
            << c.argv[0] << " " << c.argv[2];
        if (c.valid) {
            EXPECT_EQ(c.pid, arguments.daemonPid);
            EXPECT_EQ(c.secure, arguments.secureOnly);
            EXPECT_EQ("/c.ini", arguments.configFile);
        }
    }
}

// What the daemon's firmware settings become in the environment it executes
// the updater with, read back the way the updater reads it.
class UpdaterEnvironmentTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        for (const std::string& name : m_set) {
            unsetenv(name.c_str());
        }
    }
    // Puts the daemon's entries into this process's environment.
    void Apply(const std::vector<std::string>& environment)
    {
        for (const std::string& entry : environment) {
            const size_t equals = entry.find('=');
            const std::string name = entry.substr(0, equals);
            if (name.rfind("RUVI_UPDATER_", 0) == 0) {
                setenv(name.c_str(), entry.c_str() + equals + 1, 1);
                m_set.push_back(name);
            }
        }
    }

    std::vector<std::string> m_set;
};

TEST_F(UpdaterEnvironmentTest, TheUpdaterReadsTheDaemonsHostSettings)
{
    FirmwareSettings daemon;
    daemon.rpmCommand = {"/opt/rpm", "--root", "/srv/root"};
    daemon.svcCommand = {"/opt/svc"};
    daemon.uploadDirectory = "/srv/upload dir";
    daemon.maxUploadSize = 1234567890123ull;
    daemon.serviceDirectory = "/srv/service/RuviDevice/";
    daemon.watchdogDevice = "/srv/watchdog";
    daemon.mdnsPidFile = "/srv/mdnsd.pid";
    daemon.queryTimeoutMs = 1111;
    daemon.installTimeoutMs = 2222;
    daemon.svcTimeoutMs = 3333;
    // Left by someone before: the daemon's own values win.
    const char* const inherited[] = {"PATH=/usr/bin", "RUVI_UPDATER_RPM=/bin/false", "RUVI_UPDATER_SVCX=kept",
                                     "RUVI_UPDATER_PLAIN_PORT=9999", nullptr};
    std::vector<std::string> environment;
    ASSERT_TRUE(BuildUpdaterEnvironment(daemon, inherited, environment));
    EXPECT_EQ(1, std::count(environment.begin(), environment.end(), "PATH=/usr/bin"));
    EXPECT_EQ(1, std::count(environment.begin(), environment.end(), "RUVI_UPDATER_SVCX=kept"));
    EXPECT_EQ(1, std::count(environment.begin(), environment.end(), "RUVI_UPDATER_PLAIN_PORT=9999"));
    EXPECT_EQ(0, std::count(environment.begin(), environment.end(), "RUVI_UPDATER_RPM=/bin/false"));
    Apply(environment);

    const UpdaterSettings updater = UpdaterSettingsFromEnvironment();
    EXPECT_EQ(daemon.rpmCommand, updater.rpmCommand);
    EXPECT_EQ(daemon.svcCommand, updater.svcCommand);
    EXPECT_EQ(daemon.uploadDirectory, updater.uploadDirectory);
    EXPECT_EQ(daemon.maxUploadSize, updater.maxPackageSize);
    EXPECT_EQ(daemon.serviceDirectory, updater.deviceServiceDirectory);
    EXPECT_EQ(daemon.watchdogDevice, updater.watchdogPath);
    EXPECT_EQ(daemon.mdnsPidFile, updater.mdnsPidFile);
    EXPECT_EQ(daemon.queryTimeoutMs, updater.queryTimeoutMs);
    EXPECT_EQ(daemon.installTimeoutMs, updater.installTimeoutMs);
    EXPECT_EQ(daemon.svcTimeoutMs, updater.svcTimeoutMs);
    EXPECT_EQ(9999, updater.plainPort);
}

TEST_F(UpdaterEnvironmentTest, SettingsTheUpdaterCouldNotReadBackAreRefused)
{
    struct Case
    {
        const char* name;
        std::function<void(FirmwareSettings&)> change;
    };
    const std::vector<Case> cases = {
        {"a command word with a blank", [](FirmwareSettings& s) { s.rpmCommand = {"/opt/my rpm"}; }},
        {"an empty command word", [](FirmwareSettings& s) { s.svcCommand = {"/opt/svc", ""}; }},
        {"no command", [](FirmwareSettings& s) { s.svcCommand.clear(); }},
        {"no upload directory", [](FirmwareSettings& s) { s.uploadDirectory.clear(); }},
        {"no watchdog", [](FirmwareSettings& s) { s.watchdogDevice.clear(); }},
    };
    const char* const inherited[] = {"PATH=/usr/bin", nullptr};
    for (const Case& c : cases) {
        FirmwareSettings settings;
        c.change(settings);
        std::vector<std::string> environment = {"stale"};
        EXPECT_FALSE(BuildUpdaterEnvironment(settings, inherited, environment)) << c.name;
        EXPECT_TRUE(environment.empty()) << c.name;
    }
}

TEST(UpdaterArguments, WrongUseEndsWithStatus255)
{
    const ruvi_test::ScopedTempDir directory("updargs-");
    ASSERT_FALSE(directory.path().empty());
    const std::string output = directory.path() + "/out";
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{kUpdaterStartToken, "1", "0"}, {kUpdaterStartToken, "1", "2", "/c.ini"},
          {"12345678", "1", "0", "/c.ini"}}) {
        unlink(output.c_str());
        EXPECT_EQ(255, WaitExit(Launch(argv, output)));
        EXPECT_EQ(std::vector<std::string>(
                      {"Started update of RuviDevice (updater version " + ruvi_test::DeviceVersionText() + ")",
                       "Incorrect use of the application"}),
                  Lines(ReadFile(output)));
    }
    EndLaunchedGroups();
}

class UpdaterProgramTest : public ruvi_test::NetnsTest
{
protected:
    static void SetUpTestSuite()
    {
        s_builder = new firmware_test::PackageBuilder();
        s_device = s_builder->Build({"RuviDevice", "5.0.0"});
        s_tools = s_builder->Build({"RuviDevice-tools", "5.0.0"});
        s_old = s_builder->Build({"RuviDevice", "4.40.4005"});
    }
    static void TearDownTestSuite()
    {
        delete s_builder;
        s_builder = nullptr;
    }

    void SetUp() override
    {
        NetnsTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        ASSERT_FALSE(s_device.empty()) << "rpmbuild could not build the test packages";
        // A non-loopback IPv4 interface: the reduced device needs one.
        ASSERT_TRUE(AddVethPair("upd0", "upd1"));
        ASSERT_TRUE(AddAddress("upd0", "10.77.0.1/24"));
        ASSERT_TRUE(SetLink("upd0", true));
        ASSERT_TRUE(SetLink("upd1", true));
        m_directory = ruvi_test::MakeTempDir("updater-");
        ASSERT_FALSE(m_directory.empty());
        m_root = std::make_unique<firmware_test::PrivateRpmRoot>(m_directory + "/root");
        ASSERT_TRUE(m_root->Install(s_old));
        m_config = m_directory + "/OcfConfig.ini";
        {
            LinuxOcfConfiguration configuration(m_config);
            ASSERT_TRUE(configuration.Initialize());
            ASSERT_TRUE(configuration.SetDeviceName("updater-box"));
            const std::vector<uint8_t> key = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                              0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
            ASSERT_TRUE(configuration.AddPsk("OCA-PSK", key.data(), static_cast<uint16_t>(key.size())));
            configuration.Terminate();
        }
        m_svcRecord = m_directory + "/svc-calls";
        firmware_test::WriteFakeSvc(m_directory + "/svc", m_svcRecord, m_directory + "/svc-status");
        std::string rpm;
        for (const std::string& word : m_root->Command()) {
            rpm += word + " ";
        }
        setenv("RUVI_UPDATER_RPM", rpm.c_str(), 1);
        setenv("RUVI_UPDATER_SVC", (m_directory + "/svc").c_str(), 1);
        setenv("RUVI_UPDATER_UPLOAD_DIR", (m_directory + "/upload").c_str(), 1);
        setenv("RUVI_UPDATER_WATCHDOG", (m_directory + "/no-watchdog").c_str(), 1);
        setenv("RUVI_UPDATER_ADVERTISE", "0", 1);
        // Descendants whose parent ends come to this process.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        m_output = m_directory + "/output";
    }

    void TearDown() override
    {
        if (m_updater > 0) {
            kill(m_updater, SIGKILL);
            waitpid(m_updater, nullptr, 0);
        }
        EndLaunchedGroups();
        for (const char* name : {"RUVI_UPDATER_RPM", "RUVI_UPDATER_SVC", "RUVI_UPDATER_UPLOAD_DIR",
                                 "RUVI_UPDATER_WATCHDOG", "RUVI_UPDATER_ADVERTISE", "RUVI_UPDATER_IDLE_MS",
                                 "RUVI_UPDATER_MAX_PACKAGE_SIZE"}) {
            unsetenv(name);
        }
        prctl(PR_SET_CHILD_SUBREAPER, 0);
        ruvi_test::RemoveTempDir(m_directory);
        if (!IsSkipped()) {
            NetnsTest::TearDown();
        }
    }

    // Starts the updater for a daemon process and finds the child that
    // carries on after the first process ended.
    void Start(bool secureOnly, pid_t daemon = kNoSuchPid)
    {
        const pid_t first = Launch({kUpdaterStartToken, std::to_string(daemon), secureOnly ? "1" : "0", m_config},
                                   m_output);
        ASSERT_EQ(0, WaitExit(first));
        // The first processes, zombies until EndLaunchedGroups, carry the same name.
        std::vector<pid_t> others = LaunchedGroups();
        others.push_back(daemon);
        ASSERT_TRUE(ruvi_test::WaitFor(
            [&] { return (m_updater = ruvi_test::FindChildNamed("RuviDeviceUpda", others)) > 0; },
            std::chrono::seconds(5)));
    }

    // SIGTERM to the updater that Start found. Without one, kill(0) would
    // reach the test's whole process group: ctest and the tests beside it.
    void TerminateUpdater()
    {
        ASSERT_GT(m_updater, 0);
        kill(m_updater, SIGTERM);
    }

    // The exit status of the updater, -1 when it does not end in time.
    int WaitUpdaterExit(std::chrono::seconds limit = std::chrono::seconds(60))
    {
        int status = 0;
        const bool ended = ruvi_test::WaitFor([&] { return waitpid(m_updater, &status, WNOHANG) == m_updater; }, limit);
        if (!ended) {
            return -1;
        }
        m_updater = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // A plain connection once the updater listens; -1 if it never does.
    static int Connect(uint16_t port, std::chrono::seconds limit = std::chrono::seconds(20))
    {
        int connected = -1;
        ruvi_test::WaitFor(
            [&] {
                const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in address = {};
                address.sin_family = AF_INET;
                address.sin_port = htons(port);
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                    connected = socket;
                    return true;
                }
                close(socket);
                return false;
            },
            limit);
        return connected;
    }

    // A connection the updater serves, after the passes of what earlier
    // connections left queued. A pass takes one connection and closes both
    // listeners, which resets any other connection queued on them: as a
    // controller does, this connects again until its request is answered,
    // which shows the pass is its own (the answer into responses). -1 if
    // none is answered in time.
    static int ServedConnection(uint16_t port, std::vector<Response>& responses,
                                std::chrono::seconds limit = std::chrono::seconds(60))
    {
        const Bytes request = Pdu(Request{1, 1, 7, 0, {}});
        int served = -1;
        ruvi_test::WaitFor(
            [&] {
                const int socket = Connect(port);
                if (socket < 0) {
                    return false;
                }
                responses.clear();
                if (send(socket, request.data(), request.size(), MSG_NOSIGNAL) ==
                        static_cast<ssize_t>(request.size()) &&
                    ParseResponses(Exchange(socket, {}, 26), responses) && responses.size() == 1) {
                    served = socket;
                    return true;
                }
                close(socket);
                return false;
            },
            limit);
        return served;
    }

    // Sends the bytes and reads until the count arrived, the peer closed or
    // the time ran out.
    static Bytes Exchange(int socket, const Bytes& request, size_t expected, int timeoutMs = 20000)
    {
        if (!request.empty()) {
            EXPECT_EQ(static_cast<ssize_t>(request.size()), send(socket, request.data(), request.size(), MSG_NOSIGNAL));
        }
        Bytes received;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (received.size() < expected && std::chrono::steady_clock::now() < deadline) {
            pollfd poller = {socket, POLLIN, 0};
            if (poll(&poller, 1, 100) <= 0) {
                continue;
            }
            uint8_t chunk[4096];
            const ssize_t got = recv(socket, chunk, sizeof chunk, 0);
            if (got <= 0) {
                break;
            }
            received.insert(received.end(), chunk, chunk + got);
        }
        return received;
    }

    // True when the peer ends the connection within the time.
    static bool PeerCloses(int socket, int timeoutMs)
    {
        pollfd poller = {socket, POLLIN, 0};
        if (poll(&poller, 1, timeoutMs) <= 0) {
            return false;
        }
        uint8_t byte = 0;
        return recv(socket, &byte, 1, 0) == 0;
    }

    static Bytes UploadRequests(const std::string& packagePath, uint32_t& packets)
    {
        const std::string text = ReadFile(packagePath);
        return updater_test::UploadRequests(Bytes(text.begin(), text.end()), packets);
    }

    // Uploads and verifies the package over a plain connection; the statuses
    // of the data packets and the verification's.
    std::vector<uint16_t> UploadPlain(const std::string& packagePath)
    {
        const int socket = Connect(9470);
        EXPECT_GE(socket, 0);
        uint32_t packets = 0;
        const Bytes stream = UploadRequests(packagePath, packets);
        const Bytes received = Exchange(socket, stream, 14u * (packets + 1));
        close(socket);
        std::vector<Response> responses;
        EXPECT_TRUE(ParseResponses(received, responses));
        std::vector<uint16_t> statuses;
        for (const Response& response : responses) {
            statuses.push_back(response.status);
        }
        return statuses;
    }

    // What openssl, as a TLS-PSK controller on the secure port, receives
    // for the request within its time.
    std::string SecureExchange(const Bytes& request, const char* keyHex = kPskHex)
    {
        const std::string requestFile = m_directory + "/request";
        const std::string outputFile = m_directory + "/secure-output";
        firmware_test::WriteFile(requestFile, std::string(request.begin(), request.end()));
        unlink(outputFile.c_str());
        const std::string command = std::string("timeout 4 openssl s_client -quiet -ign_eof -connect 127.0.0.1:9471 -psk ") +
                                    keyHex + " -psk_identity OCA-PSK -tls1_2 -cipher DHE-PSK-AES128-CBC-SHA < '" +
                                    requestFile + "' > '" + outputFile + "' 2>/dev/null";
        [[maybe_unused]] const int status = std::system(command.c_str());
        return ReadFile(outputFile);
    }

    bool Installed(const std::string& version) const
    {
        std::vector<std::string> query = m_root->Command();
        query.insert(query.end(), {"-q", "--queryformat", "%{VERSION}", "RuviDevice"});
        std::string result;
        ruvi_test::RunForExitStatus(query, &result);
        return result == version;
    }

    std::string Output() const { return ReadFile(m_output); }

    static firmware_test::PackageBuilder* s_builder;
    static std::string s_device;
    static std::string s_tools;
    static std::string s_old;

    std::string m_directory;
    std::string m_config;
    std::string m_svcRecord;
    std::string m_output;
    std::unique_ptr<firmware_test::PrivateRpmRoot> m_root;
    pid_t m_updater = 0;
};

firmware_test::PackageBuilder* UpdaterProgramTest::s_builder = nullptr;
std::string UpdaterProgramTest::s_device;
std::string UpdaterProgramTest::s_tools;
std::string UpdaterProgramTest::s_old;

TEST_F(UpdaterProgramTest, PlainUploadAfterTheDaemonEndedInstallsAndRestartsIt)
{
    // The daemon's process still runs until the updater has waited for it
    // twice; a loaded machine may start the updater late, so the daemon's
    // end follows what the updater did, not a time.
    const pid_t daemon = ruvi_test::ForkEndingWithThread();
    if (daemon == 0) {
        execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_NO_FATAL_FAILURE(Start(false, daemon));
    const bool waited = ruvi_test::WaitFor(
        [&] { return Count(Output(), "RuviDevice not yet finished, retrying...") >= 2u; }, std::chrono::seconds(60));
    kill(daemon, SIGTERM);
    WaitExit(daemon);
    ASSERT_TRUE(waited) << Output();

    // A package that is not the device's: refused, nothing installed, and
    // the next pass takes a new upload from packet 1.
    const std::vector<uint16_t> refused = UploadPlain(s_tools);
    ASSERT_GE(refused.size(), 2u);
    EXPECT_EQ(10, refused.back());
    EXPECT_EQ(0, refused.front());
    const std::vector<uint16_t> statuses = UploadPlain(s_device);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(0, statuses.back());
    for (uint16_t status : statuses) {
        EXPECT_EQ(0, status);
    }
    EXPECT_EQ(0, WaitUpdaterExit());

    const std::string output = Output();
    EXPECT_GE(Count(output, "RuviDevice not yet finished, retrying..."), 2u) << output;
    EXPECT_LT(output.find("RuviDevice not yet finished"), output.find("RuvoDevice finished, continuing with actual upload"));
    EXPECT_NE(std::string::npos, output.find("Uploaded file is probably not an RuviDevice package")) << output;
    EXPECT_NE(std::string::npos, output.find("Uploaded file is an RuviDevice package")) << output;
    EXPECT_NE(std::string::npos, output.find("Finished RunReduced device, result successfull")) << output;
    EXPECT_TRUE(Installed("5.0.0"));
    EXPECT_EQ("-k /service/dhcp/\n-u /service/RuviDevice\n", ReadFile(m_svcRecord));
    EXPECT_FALSE(Exists(m_directory + "/upload/RuviDevice.rpm"));
}

TEST_F(UpdaterProgramTest, FailedInstallationLeavesTheNextPassOpen)
{
    firmware_test::WriteFile(m_directory + "/svc-status.u", "1");
    ASSERT_NO_FATAL_FAILURE(Start(false, kNoSuchPid));
    std::vector<uint16_t> statuses = UploadPlain(s_device);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(0, statuses.back());
    // The service could not be started: the updater stays and takes the
    // package again from packet 1.
    ASSERT_TRUE(ruvi_test::WaitFor([&] { return Output().find("Service monitoring could not be started") != std::string::npos; },
                                   std::chrono::seconds(60)))
        << Output();
    unlink((m_directory + "/svc-status.u").c_str());
    statuses = UploadPlain(s_device);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(0, statuses.front());
    EXPECT_EQ(0, statuses.back());
    EXPECT_EQ(0, WaitUpdaterExit());
    EXPECT_EQ(2u, Count(ReadFile(m_svcRecord), "-u /service/RuviDevice"));
}

TEST_F(UpdaterProgramTest, PackageBeyondTheSizeLimitIsNeitherWrittenNorInstalled)
{
    setenv("RUVI_UPDATER_MAX_PACKAGE_SIZE", "1500", 1);
    ASSERT_NO_FATAL_FAILURE(Start(false));
    const std::vector<uint16_t> statuses = UploadPlain(s_device);
    unsetenv("RUVI_UPDATER_MAX_PACKAGE_SIZE");
    ASSERT_GE(statuses.size(), 3u);
    EXPECT_EQ(0, statuses[0]);
    EXPECT_EQ(10, statuses[1]);
    EXPECT_EQ(10, statuses.back());
    ASSERT_TRUE(ruvi_test::WaitFor([&] { return Count(Output(), "Finished RunReduced device") >= 1; },
                                   std::chrono::seconds(20)));
    ASSERT_NO_FATAL_FAILURE(TerminateUpdater());
    EXPECT_EQ(1, WaitUpdaterExit(std::chrono::seconds(20)));
    EXPECT_TRUE(Installed("4.40.4005"));
    EXPECT_EQ("-k /service/dhcp/\n", ReadFile(m_svcRecord));
}

TEST_F(UpdaterProgramTest, SecureOnlyServesTlsPskOnly)
{
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "openssl is not installed";
    }
    ASSERT_NO_FATAL_FAILURE(Start(true));
    // The secure listener is up when openssl gets an answer; the plain port
    // never listens.
    const Bytes objectList = Pdu(Request{4, 4, 1, 0, {}});
    std::string answer;
    ASSERT_TRUE(ruvi_test::WaitFor([&] { return !(answer = SecureExchange(objectList)).empty(); },
                                   std::chrono::seconds(30)));
    std::vector<Response> responses;
    ASSERT_TRUE(ParseResponses(Bytes(answer.begin(), answer.end()), responses));
    ASSERT_EQ(1u, responses.size());
    EXPECT_EQ(0, responses[0].status);
    EXPECT_EQ(Bytes({0x01, 0x00, 0x03, 0, 0, 0, 1, 3, 1, 2, 1, 1, 0, 0, 0, 3, 3, 1, 2, 3, 1, 0, 0, 0, 4, 3, 1, 2, 4, 1}),
              responses[0].results);
    EXPECT_LT(Connect(9470, std::chrono::seconds(1)), 0);

    // A wrong key gets no answer.
    EXPECT_TRUE(SecureExchange(objectList, "ffeeddccbbaa99887766554433221100").empty());

    // The whole upload over TLS.
    uint32_t packets = 0;
    const Bytes stream = UploadRequests(s_device, packets);
    answer = SecureExchange(stream);
    responses.clear();
    ASSERT_TRUE(ParseResponses(Bytes(answer.begin(), answer.end()), responses));
    ASSERT_EQ(packets + 1, responses.size());
    EXPECT_EQ(0, responses.back().status);
    EXPECT_EQ(0, WaitUpdaterExit());
    EXPECT_TRUE(Installed("5.0.0"));
}

TEST_F(UpdaterProgramTest, IdleAndMalformedControllersLoseTheConnectionOnly)
{
    setenv("RUVI_UPDATER_IDLE_MS", "500", 1);
    ASSERT_NO_FATAL_FAILURE(Start(false));
    int socket = Connect(9470);
    ASSERT_GE(socket, 0);
    EXPECT_TRUE(PeerCloses(socket, 10000));
    close(socket);

    // A size below the fixed fields would have the fields run past the PDU.
    socket = Connect(9470);
    ASSERT_GE(socket, 0);
    const Bytes good = Pdu(Request{1, 1, 7, 0, {}});
    Bytes stream = good;
    stream.insert(stream.end(), {0x3B, 0x01, 0x00, 0x00, 0x00, 0x05, 0x01, 0x00, 0x00, 0x00, 0x01});
    const Bytes received = Exchange(socket, stream, 26);
    std::vector<Response> responses;
    ASSERT_TRUE(ParseResponses(received, responses));
    ASSERT_EQ(1u, responses.size());
    EXPECT_EQ(0, responses[0].status);
    EXPECT_TRUE(PeerCloses(socket, 10000));
    close(socket);

    // A version 0 request ends the connection instead of stalling the updater.
    socket = Connect(9470);
    ASSERT_GE(socket, 0);
    Bytes versionZero = good;
    versionZero[1] = 0;
    Exchange(socket, versionZero, 0, 0);
    EXPECT_TRUE(PeerCloses(socket, 10000));
    close(socket);

    // Still serving.
    socket = Connect(9470);
    ASSERT_GE(socket, 0);
    responses.clear();
    ASSERT_TRUE(ParseResponses(Exchange(socket, good, 26), responses));
    ASSERT_EQ(1u, responses.size());
    close(socket);

    // A stop signal ends the updater from its main flow, with the pass shut down.
    ASSERT_GE(Connect(9470), 0);
    ASSERT_NO_FATAL_FAILURE(TerminateUpdater());
    EXPECT_EQ(1, WaitUpdaterExit(std::chrono::seconds(20)));
    EXPECT_NE(std::string::npos, Output().find("Update stopped by a signal before a package was installed"));
    EXPECT_FALSE(Exists(m_directory + "/upload/RuviDevice.rpm"));
}

// Any controller can open and drop connections to the updater as fast as it
// likes, plain or TLS-PSK, with junk or nothing: each ends a pass, and every
// line a pass writes because of it is held to its limit. Ten seconds of it
// grow the output by less than 256 KiB, and the updater still serves.
TEST_F(UpdaterProgramTest, TenSecondsOfDroppedConnectionsGrowTheOutputByLessThan256KiB)
{
    constexpr size_t kMaxGrowth = 256 * 1024;
    ASSERT_NO_FATAL_FAILURE(Start(false));
    const int first = Connect(9470);
    ASSERT_GE(first, 0);
    close(first);
    const Bytes notTls = {'G', 'E', 'T', ' ', '/', '\r', '\n', '\r', '\n'};
    const Bytes versionZero = {0x3B, 0x00, 0x00, 0x00, 0x00, 0x09, 0x01, 0x00, 0x00, 0x00, 0x01};
    using connection_flood::Dropping;
    const size_t before = Output().size();
    const std::string flood = connection_flood::Counts(connection_flood::RunFor(
        std::chrono::seconds(10), {Dropping(9470, "127.0.2.", {}), Dropping(9470, "127.0.3.", versionZero),
                                   Dropping(9471, "127.0.4.", notTls), Dropping(9471, "127.0.5.", {})}));
    // Still serving, once the connections the flood left queued have had
    // their passes.
    std::vector<Response> responses;
    const int socket = ServedConnection(9470, responses);
    ASSERT_GE(socket, 0) << "no connection was answered after the flood\n" << flood;
    // What an upload meets in this pass, right after the flood, is logged:
    // its site was not part of the flood.
    const Bytes data = {1, 2, 3};
    Bytes upload = Pdu(ImagePacket(1, data));
    const Bytes verify = Pdu(VerifyRequest(UploadFile::Crc32Continue(0, data.data(), data.size()) ^ 1u));
    upload.insert(upload.end(), verify.begin(), verify.end());
    responses.clear();
    EXPECT_TRUE(ParseResponses(Exchange(socket, upload, 28), responses));
    ASSERT_EQ(2u, responses.size());
    EXPECT_NE(0, responses.back().status);
    close(socket);
    EXPECT_TRUE(ruvi_test::WaitFor(
        [&] { return Output().find("does not match expected CRC", before) != std::string::npos; },
        std::chrono::seconds(20)))
        << Output().substr(before, 4000);
    const std::string output = Output();
    EXPECT_LT(output.size() - before, kMaxGrowth) << flood << "\n" << output.substr(before, 4000);
    // The limit held the passes' lines: once the window of the flood has
    // passed, the next pass's lines come after the counts of those left out.
    EXPECT_TRUE(ruvi_test::WaitFor(
        [&] {
            connection_flood::ConnectOnce(9470, "127.0.2.1", {}, false);
            return HoldsCount(Output(), before, "Finished RunReduced device, result");
        },
        std::chrono::seconds(60)))
        << flood << "\n"
        << Output().substr(before, 4000);
}

// Controllers of the updater send firmware commands that fail as fast as
// they can, 40 PDUs to a write with no response asked: a data packet and a
// verification with a wrong CRC, then data packets that find no update file
// to write to. The logger holds each failing line to its site's limit, so
// ten seconds of it grow the output by less than 256 KiB; the updater still
// serves, and a line seen once is written whole.
TEST_F(UpdaterProgramTest, TenSecondsOfFailingFirmwareCommandsGrowTheOutputByLessThan256KiB)
{
    constexpr size_t kMaxGrowth = 256 * 1024;
    ASSERT_NO_FATAL_FAILURE(Start(false));
    const int first = Connect(9470);
    ASSERT_GE(first, 0);
    close(first);
    const Bytes data = {1, 2, 3};
    const uint32_t crc = UploadFile::Crc32Continue(0, data.data(), data.size());
    auto unanswered = [](Request request) {
        request.wanted = 0;
        return Pdu(request);
    };
    Bytes opening = unanswered(ImagePacket(1, data));
    const Bytes badVerify = unanswered(VerifyRequest(crc ^ 1u));
    opening.insert(opening.end(), badVerify.begin(), badVerify.end());
    Bytes batch;
    for (int index = 0; index < 40; ++index) {
        const Bytes pdu = index % 4 == 3 ? badVerify : unanswered(ImagePacket(2, data));
        batch.insert(batch.end(), pdu.begin(), pdu.end());
    }
    const size_t before = Output().size();
    using connection_flood::Streaming;
    const std::vector<uint64_t> runs = connection_flood::RunFor(
        std::chrono::seconds(10), {Streaming(9470, "127.0.6.1", opening, batch),
                                   Streaming(9470, "127.0.6.2", opening, batch),
                                   Streaming(9470, "127.0.6.3", opening, batch)});
    // Still serving, once the connections the flood left queued have had
    // their passes.
    std::vector<Response> responses;
    const int socket = ServedConnection(9470, responses);
    ASSERT_GE(socket, 0) << "no connection was answered after the flood\n" << connection_flood::Counts(runs);
    const std::string flooded = Output().substr(before);
    const size_t lines = Count(flooded, "\n");
    std::printf("%s; output growth: %zu bytes, %zu lines\n", connection_flood::Counts(runs).c_str(), flooded.size(),
                lines);
    RecordProperty("output_growth_bytes", std::to_string(flooded.size()));
    RecordProperty("output_growth_lines", std::to_string(lines));
    EXPECT_LT(flooded.size(), kMaxGrowth) << connection_flood::Counts(runs) << "\n" << flooded.substr(0, 4000);
    EXPECT_NE(std::string::npos, flooded.find("Unable to write data to update file")) << flooded.substr(0, 4000);

    // A line seen once: the right CRC of data that is no package.
    Bytes upload = Pdu(ImagePacket(1, data));
    const Bytes verify = Pdu(VerifyRequest(crc));
    upload.insert(upload.end(), verify.begin(), verify.end());
    const size_t quiet = Output().size();
    responses.clear();
    EXPECT_TRUE(ParseResponses(Exchange(socket, upload, 28), responses));
    ASSERT_EQ(2u, responses.size());
    EXPECT_NE(0, responses.back().status);
    close(socket);
    const std::string once = ") Uploaded file is probably not an RuviDevice package\n";
    EXPECT_TRUE(ruvi_test::WaitFor([&] { return Count(Output().substr(quiet), once) == 1; }, std::chrono::seconds(20)))
        << Output().substr(quiet, 4000);

    // After the window the flooded site's next line comes after its count.
    EXPECT_TRUE(ruvi_test::WaitFor(
        [&] {
            Bytes again = opening;
            const Bytes packet = unanswered(ImagePacket(2, data));
            again.insert(again.end(), packet.begin(), packet.end());
            connection_flood::ConnectOnce(9470, "127.0.6.9", again, false);
            return HoldsCount(Output(), before, "Unable to write data to update file");
        },
        std::chrono::seconds(60)))
        << Output().substr(before, 4000);
}

// One controller's burst of failing packets, then silence and a stop: the
// count the log's limit still holds for the burst's site comes out as the
// updater ends, after the pass has dropped its logger.
TEST_F(UpdaterProgramTest, TheCountOfASiteSilentSinceItsFloodIsWrittenAsTheUpdaterEnds)
{
    ASSERT_NO_FATAL_FAILURE(Start(false));
    const Bytes data = {1, 2, 3};
    const uint32_t crc = UploadFile::Crc32Continue(0, data.data(), data.size());
    const auto unanswered = [](Request request) {
        request.wanted = 0;
        return Pdu(request);
    };
    // Well beyond the limit's 10 lines of packets that cannot be written,
    // then one request answered in order: the burst has been handled when
    // its answer comes.
    Bytes burst = unanswered(ImagePacket(1, data));
    const std::vector<Bytes> pdus = {unanswered(VerifyRequest(crc ^ 1u)), unanswered(ImagePacket(2, data))};
    burst.insert(burst.end(), pdus[0].begin(), pdus[0].end());
    for (int index = 0; index < 20; ++index) {
        burst.insert(burst.end(), pdus[1].begin(), pdus[1].end());
    }
    const Bytes last = Pdu(Request{1, 1, 7, 0, {}});
    burst.insert(burst.end(), last.begin(), last.end());
    const size_t before = Output().size();
    const int socket = Connect(9470);
    ASSERT_GE(socket, 0);
    std::vector<Response> responses;
    EXPECT_TRUE(ParseResponses(Exchange(socket, burst, 26), responses)) << Output().substr(before, 4000);
    close(socket);
    ASSERT_TRUE(ruvi_test::WaitFor(
        [&] { return Count(Output().substr(before), ") Unable to write data to update file") >= 10; },
        std::chrono::seconds(20)))
        << Output().substr(before, 4000);
    ASSERT_FALSE(HoldsCount(Output(), before, "Unable to write data to update file")) << Output().substr(before, 4000);
    ASSERT_NO_FATAL_FAILURE(TerminateUpdater());
    EXPECT_EQ(1, WaitUpdaterExit(std::chrono::seconds(20)));
    EXPECT_TRUE(HoldsCount(Output(), before, "Unable to write data to update file")) << Output().substr(before, 4000);
}

TEST_F(UpdaterProgramTest, ASilentControllerIsDroppedWithTheWatchdogFedAtLeastEveryTwoSeconds)
{
    const std::string record = m_directory + "/watchdog.record";
    setenv("RUVI_UPDATER_WATCHDOG", ("record:" + record).c_str(), 1);
    setenv("RUVI_UPDATER_IDLE_MS", "5000", 1);
    ASSERT_NO_FATAL_FAILURE(Start(false));
    // Nobody connects for a while: the wait for a controller is fed too, still
    // more than two slices after the watchdog was opened.
    ASSERT_TRUE(ruvi_test::WaitFor(
        [&] {
            const std::vector<watchdog_record::Call> calls = watchdog_record::Read(record);
            const auto open = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.name == "open"; });
            return open != calls.end() && std::any_of(open, calls.end(), [&](const watchdog_record::Call& c) {
                       return c.name == "keepalive" && c.ms - open->ms >= 4500;
                   });
        },
        std::chrono::seconds(30)));
    const int socket = Connect(9470);
    ASSERT_GE(socket, 0);
    const auto connected = std::chrono::steady_clock::now();
    EXPECT_TRUE(PeerCloses(socket, 30000));
    EXPECT_GE(std::chrono::steady_clock::now() - connected, std::chrono::milliseconds(4500));
    close(socket);
    const int64_t dropped = watchdog_record::NowMs();
    const std::vector<watchdog_record::Call> calls = watchdog_record::Read(record);
    // Slices of 2 s, with room for a loaded machine under the sanitizers.
    EXPECT_LE(watchdog_record::LongestSilenceMs(calls, dropped), 2500) << ReadFile(record);
    EXPECT_NE(std::string::npos, Output().find("No data from the controller for 5000 ms, closing the connection"));
}

// The plain port, taken by a listener of the test's own: every pass of the
// updater fails before it listens.
class TakenPort
{
public:
    explicit TakenPort(uint16_t port)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        m_taken = m_socket >= 0 && bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  listen(m_socket, 1) == 0;
    }
    TakenPort(const TakenPort&) = delete;
    TakenPort& operator=(const TakenPort&) = delete;
    ~TakenPort() { Free(); }
    bool Taken() const { return m_taken; }
    void Free()
    {
        if (m_socket >= 0) {
            close(m_socket);
        }
        m_socket = -1;
    }

private:
    int m_socket = -1;
    bool m_taken = false;
};

TEST_F(UpdaterProgramTest, PassesThatCannotListenSayItOnceAndListenOnceThePortIsFree)
{
    TakenPort blocker(9470);
    ASSERT_TRUE(blocker.Taken());
    ASSERT_NO_FATAL_FAILURE(Start(false));
    const auto failedPasses = [&] {
        size_t count = 0;
        const std::string output = Output();
        for (size_t at = output.find("result failed"); at != std::string::npos; at = output.find("result failed", at + 1))
            ++count;
        return count;
    };
    ASSERT_TRUE(ruvi_test::WaitFor([&] { return failedPasses() >= 3; }, std::chrono::seconds(30))) << Output();
    const std::string output = Output();
    const std::string repeat = "Updater passes fail before listening";
    EXPECT_NE(std::string::npos, output.find(repeat)) << output;
    EXPECT_EQ(output.find(repeat), output.rfind(repeat));

    // Once the port is free, a later pass listens.
    blocker.Free();
    const int socket = Connect(9470, std::chrono::seconds(60));
    ASSERT_GE(socket, 0) << Output();
    std::vector<Response> responses;
    ASSERT_TRUE(ParseResponses(Exchange(socket, Pdu(Request{1, 1, 7, 0, {}}), 26), responses));
    close(socket);
}

// The waits between passes that cannot listen, on a clock of the test's own:
// the passes run in this process, and the clock records each wait instead of
// sitting through it, and ends the passes after enough of them.
class CountingRetryClock : public IUpdaterRetryClock
{
public:
    explicit CountingRetryClock(size_t waits) : m_waits(waits) {}
    bool Wait(uint32_t milliseconds) override
    {
        waited.push_back(milliseconds);
        return waited.size() < m_waits;
    }
    std::vector<uint32_t> waited;

private:
    size_t m_waits;
};

TEST_F(UpdaterProgramTest, PassesThatCannotListenWaitOneSecondThenTwiceAsLongUpToThirtySeconds)
{
    TakenPort blocker(9470);
    ASSERT_TRUE(blocker.Taken());
    UpdaterArguments arguments;
    arguments.daemonPid = kNoSuchPid;
    arguments.configFile = m_config;
    static const Ocp1HostInterfaceLinuxFactory factory;
    const UpdaterSettings settings = UpdaterSettingsFromEnvironment();
    // As the program does: the mDNS responder's pid file is the daemon's.
    const VelinRuviSettings saved = VelinRuvi::GetDefaultSettings();
    VelinRuviSettings ruvi = saved;
    ruvi.mdnsPidFile = m_directory + "/mdnsd.pid";
    VelinRuvi::SetDefaultSettings(ruvi);
    CountingRetryClock clock(9);
    EXPECT_EQ(1, RunUpdaterPasses(arguments, settings, factory, clock)) << "no package was installed";
    VelinRuvi::SetDefaultSettings(saved);
    EXPECT_EQ((std::vector<uint32_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000, 30000}), clock.waited);
}

TEST_F(UpdaterProgramTest, EveryDescriptorBeyondTheStandardOnesIsCloseOnExec)
{
    ASSERT_NO_FATAL_FAILURE(Start(false));
    const int socket = Connect(9470);
    ASSERT_GE(socket, 0);
    // Serving: the connection is accepted and the listeners are closed.
    std::vector<Response> responses;
    ASSERT_TRUE(ParseResponses(Exchange(socket, Pdu(Request{1, 1, 7, 0, {}}), 26), responses));
    ASSERT_EQ(1u, responses.size());
    const std::string fdDirectory = "/proc/" + std::to_string(m_updater) + "/fdinfo";
    DIR* directory = opendir(fdDirectory.c_str());
    ASSERT_NE(nullptr, directory);
    int checked = 0;
    while (dirent* entry = readdir(directory)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd <= STDERR_FILENO) {
            continue;
        }
        const std::string info = ReadFile(fdDirectory + "/" + entry->d_name);
        const size_t flags = info.find("flags:");
        EXPECT_NE(std::string::npos, flags) << "descriptor " << fd;
        if (flags == std::string::npos) {
            continue;
        }
        const unsigned long value = std::strtoul(info.c_str() + flags + 6, nullptr, 8);
        char target[256] = {};
        const std::string link = "/proc/" + std::to_string(m_updater) + "/fd/" + entry->d_name;
        [[maybe_unused]] const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        EXPECT_NE(0u, value & O_CLOEXEC) << "descriptor " << fd << " -> " << target;
        ++checked;
    }
    closedir(directory);
    EXPECT_GT(checked, 0);
    close(socket);
}

}  // namespace
}  // namespace updater_test
