// The generic test device as a program, reached only through real sockets:
// its command line and its orderly stop; a raw OCP.1 client (keep-alive, a
// property get, malformed input that must not stop the device); and the
// third-party controller package "aes70" for Node.js reading, subscribing to
// and changing the device.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OcaTestDevice.h"
#include "aes70_package.h"
#include "ZeroConf/zeroconf_test_support.h"
#include "child_lifetime.h"
#include "daemon_process.h"
#include "oca_marshal_helpers.h"
#include "ocp1_controller_support.h"
#include "process_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using oca_test::Hex;
using ocp1_controller::AppendU16;
using ocp1_controller::Pdu;
using ocp1_controller::Request;
using ocp1_controller::Response;
using ocp1_controller::TcpController;
using namespace std::chrono_literals;

// Start passes this name with --name, and the tests expect it back in GetDeviceName answers and in
// the lines of avahi-browse. The expected output of the aes70 test spells the name out again, so a
// change here has to be made there too.
constexpr const char* kDeviceName = "test-device-a";

// A keep-alive is message type 4 with only the heartbeat time in seconds as its body. KeepAlive(1)
// gives the 12 bytes 3B 00 01, 00 00 00 0B, 04, 00 01, 00 01: the size field is 9 + 2 = 11,
// because it leaves out the sync byte.
Bytes KeepAlive(uint16_t seconds)
{
    Bytes message;
    AppendU16(message, seconds);
    return Pdu(4, message);
}

// The results part of a response that returns one string: the count byte 1, a big-endian 16-bit
// length, then the bytes. For "test-device-a" that is 01 00 0D and 13 characters, 16 bytes in all.
// The length is counted in bytes, which equals the number of characters only for ASCII text such
// as this name.
Bytes OneString(const std::string& text)
{
    Bytes bytes{1};
    AppendU16(bytes, static_cast<uint16_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

// The program under test with its own store in a temporary directory.
class DeviceProgram
{
public:
    // The process is killed before its directory goes, since its configuration and output are kept
    // there. This also runs when a failed ASSERT leaves a test early, so the program does not
    // depend on Stop having been reached.
    ~DeviceProgram()
    {
        m_process.Kill();
        ruvi_test::RemoveTempDir(m_directory);
    }

    ::testing::AssertionResult Start(const std::vector<std::string>& extra = {})
    {
        // Start waits until the program reports its ports, so a test may connect as soon as it
        // returns success. Any failure comes back as an AssertionFailure with its reason, which
        // lets a test also expect the start to fail.
        m_directory = ruvi_test::MakeTempDir("ocatestdevice-");
        if (m_directory.empty()) {
            return ::testing::AssertionFailure() << "mkdtemp failed";
        }
        // Port 0 leaves the choice of a free port to the system, so tests can run side by side;
        // the real numbers are read from the ready line. The extra arguments of a test are added
        // after these.
        std::vector<std::string> arguments = {"--port",   "0", "--secure-port", "0",       "--config",
                                              m_directory + "/OcfConfig.ini", "--name", kDeviceName,
                                              "--log-level", "30"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        auto started = m_process.Start(OCA_TEST_DEVICE_PROGRAM, arguments, "/usr/bin:/bin", m_directory + "/output");
        if (!started) {
            return started;
        }
        // The pattern asks for the text after the first number as well, so a line that is only
        // half written cannot yield a port with digits missing.
        const std::regex ready("ready port=([0-9]+) secure-port=([0-9]+)");
        const auto giveUp = std::chrono::steady_clock::now() + 30s;
        // The loop also ends when the program does, so a refused start is reported at once instead
        // of after 30 seconds.
        while (std::chrono::steady_clock::now() < giveUp && m_process.Running()) {
            std::smatch match;
            const std::string output = m_process.Output();
            if (std::regex_search(output, match, ready)) {
                // Only the plain port is kept. Tests that need the secure port search Output() for
                // it themselves.
                port = static_cast<uint16_t>(std::stoi(match[1]));
                return ::testing::AssertionSuccess();
            }
            std::this_thread::sleep_for(20ms);
        }
        return ::testing::AssertionFailure() << "no ready line\n" << m_process.Output();
    }

    // SIGTERM must end the program in order with status 0.
    ::testing::AssertionResult Stop()
    {
        auto signalled = m_process.Signal(SIGTERM);
        if (!signalled) {
            return signalled;
        }
        int status = -1;
        auto ended = m_process.WaitForExit(&status, 30s);
        if (!ended) {
            return ended;
        }
        // Both signs are needed: status 0 alone does not show that the program got as far as
        // reporting its end, and the word "stopped" alone does not show that it then exited
        // without an error.
        if (status != 0 || m_process.Output().find("stopped") == std::string::npos) {
            return ::testing::AssertionFailure() << "exit status " << status << "\n" << m_process.Output();
        }
        return ::testing::AssertionSuccess();
    }

    bool Running() { return m_process.Running(); }
    std::string Output() const { return m_process.Output(); }
    const std::string& Directory() const { return m_directory; }

    // Stays 0 until Start has found the ready line.
    uint16_t port = 0;

private:
    ruvi_test::ChildProcess m_process;
    std::string m_directory;
};

// ---- command line -------------------------------------------------------------------

TEST(TestDeviceCommandLine, RefusesBadOptionsWithAReason)
{
    struct Case
    {
        // The arguments without the program's name, which the loop puts in front of them.
        std::vector<std::string> arguments;
        std::string reason;
    };
    // 65536 and 256 lie one past the largest 16-bit and 8-bit values. The reason is compared as a
    // whole, so the one for the empty --device-network ends with the space after its colon.
    const Case cases[] = {
        {{"--port", "65536"}, "invalid value for --port: 65536"},
        {{"--port", "-1"}, "invalid value for --port: -1"},
        {{"--secure-port", "x"}, "invalid value for --secure-port: x"},
        {{"--log-level", "256"}, "invalid value for --log-level: 256"},
        {{"--device-network", ""}, "invalid value for --device-network: "},
        {{"--port"}, "option --port needs a value"},
        {{"--frobnicate", "1"}, "unknown option --frobnicate"},
    };
    for (const Case& c : cases) {
        // The parser gets the program's name as its first element, as in argv; without it the
        // first option would stand in that place.
        std::vector<std::string> arguments = {"oca_test_device"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        OcaTestDeviceOptions options;
        std::string error;
        EXPECT_FALSE(ParseOcaTestDeviceOptions(arguments, options, error)) << c.reason;
        EXPECT_EQ(c.reason, error);
    }
}

// Every option gets a value of its own, so that a value stored in the wrong field shows up. The
// two ports are the ends of the permitted range, 0 and 65535.
TEST(TestDeviceCommandLine, ReadsEveryOption)
{
    OcaTestDeviceOptions options;
    std::string error;
    ASSERT_TRUE(ParseOcaTestDeviceOptions({"oca_test_device", "--port", "0", "--secure-port", "65535", "--config",
                                           "/tmp/x.ini", "--psk-file", "/tmp/k", "--name", "dev", "--log-level",
                                           "40", "--device-network", "/tmp/range"},
                                          options, error))
        << error;
    EXPECT_EQ(0, options.port);
    EXPECT_EQ(65535, options.securePort);
    EXPECT_EQ("/tmp/x.ini", options.configFile);
    EXPECT_EQ("/tmp/k", options.pskFile);
    EXPECT_EQ("dev", options.deviceName);
    EXPECT_EQ(40, options.logLevel);
    EXPECT_EQ("/tmp/range", options.devicePortRangeFile);
}

// The parser's refusals are tested above without a process; this runs the built program to see
// that a refusal becomes exit status 2 and that the reason reaches its output.
TEST(TestDeviceProgram, ABadCommandLineExitsWithStatusTwo)
{
    const ruvi_test::ScopedTempDir directory("ocatestdevice-");
    ASSERT_FALSE(directory.path().empty());
    ruvi_test::ChildProcess process;
    ASSERT_TRUE(
        process.Start(OCA_TEST_DEVICE_PROGRAM, {"--port", "70000"}, "/usr/bin:/bin", directory.path() + "/output"));
    int status = -1;
    ASSERT_TRUE(process.WaitForExit(&status, ruvi_test::kLeastPatience));
    EXPECT_EQ(2, status);
    EXPECT_NE(std::string::npos, process.Output().find("invalid value for --port: 70000"));
}

// A failed Start could have many causes, so the message is checked as well. The output can still
// be read after the program has ended, because the directory remains until device is destroyed.
TEST(TestDeviceProgram, AnUnreadableKeyFileStopsTheStart)
{
    DeviceProgram device;
    EXPECT_FALSE(device.Start({"--psk-file", "/nonexistent/key"}));
    EXPECT_NE(std::string::npos, device.Output().find("cannot read the key file /nonexistent/key"));
}

// ---- a raw OCP.1 controller ---------------------------------------------------------

TEST(TestDeviceOverTcp, AnswersKeepAliveAndADeviceNameGetThenStopsInOrder)
{
    DeviceProgram device;
    ASSERT_TRUE(device.Start());
    TcpController controller;
    ASSERT_TRUE(controller.Connect(device.port));

    ASSERT_TRUE(controller.Send(KeepAlive(1)));
    // The device has to answer with the very bytes it was sent, so the expected answer is built by
    // the same function.
    const Bytes keepAlive = KeepAlive(1);
    EXPECT_EQ(Hex(keepAlive), Hex(controller.Receive(keepAlive.size())));

    // Device manager (1), GetDeviceName (3.4).
    ASSERT_TRUE(controller.Send(Request(0x01020304, 1, 3, 4)));
    // The handle has four different bytes, so a response that swaps their order would not match.
    // The whole PDU is 35 bytes: 10 of header, 9 of size, handle and status, and 16 for the
    // string.
    const Bytes expected = Response(0x01020304, 0, OneString(kDeviceName));
    // Receive returns whatever arrived before its deadline, so a missing or short answer appears
    // as a difference in the hex text and the test does not hang.
    EXPECT_EQ(Hex(expected), Hex(controller.Receive(expected.size())));

    EXPECT_TRUE(device.Stop());
}

TEST(TestDeviceOverTcp, MalformedInputNeverStopsTheDevice)
{
    DeviceProgram device;
    ASSERT_TRUE(device.Start());
    // Each case breaks one step of the parsing. In the third, size 0x0A leaves a single byte after
    // the ten header bytes, while even a command without parameters takes 17: four each for size,
    // handle and target, two each for level and index, and the count byte.
    const Bytes cases[] = {
        {0x3B, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x01},  // a size beyond any buffer
        {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x09, 0x07, 0x00, 0x01},  // an unknown message type
        {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x01, 0x00, 0x01, 0x00},  // a command cut short
        Bytes(3000, 0xA5),                                             // no sync byte at all
    };
    for (const Bytes& garbage : cases) {
        TcpController attacker;
        // This connection stays open until the end of the round, so the second controller has to
        // be served while the first one's input is still pending.
        ASSERT_TRUE(attacker.Connect(device.port));
        ASSERT_TRUE(attacker.Send(garbage));
        // Whatever the device makes of it, another controller is served.
        TcpController controller;
        ASSERT_TRUE(controller.Connect(device.port));
        ASSERT_TRUE(controller.Send(Request(7, 1, 3, 4)));
        const Bytes expected = Response(7, 0, OneString(kDeviceName));
        // The start of the input is enough to tell which case failed; the last one is 3000 bytes
        // long.
        EXPECT_EQ(Hex(expected), Hex(controller.Receive(expected.size()))) << Hex(garbage).substr(0, 40);
        // An ASSERT, since the remaining cases would say nothing about a program that has already
        // ended.
        ASSERT_TRUE(device.Running()) << device.Output();
    }
    EXPECT_TRUE(device.Stop());
}

// ---- the TLS-PSK port with openssl as the controller -------------------------------

// What openssl s_client receives within its time on the device's secure
// port after sending the request, with this key and identity.
std::string SecureExchange(const std::string& directory, uint16_t port, const std::string& keyHex,
                           const std::string& identity, const Bytes& request)
{
    // The PDUs contain NUL bytes, which a shell command line cannot carry, so request and answer
    // both go through files.
    const std::string requestFile = directory + "/request";
    const std::string outputFile = directory + "/secure-output";
    {
        std::FILE* file = std::fopen(requestFile.c_str(), "wb");
        std::fwrite(request.data(), 1, request.size(), file);
        std::fclose(file);
    }
    // -ign_eof keeps the session open after the request, so that the answer
    // is read until the time runs out.
    const std::string command = "timeout 3 openssl s_client -quiet -ign_eof -connect 127.0.0.1:" +
                                std::to_string(port) + " -psk " + keyHex + " -psk_identity " + identity +
                                " -tls1_2 -cipher DHE-PSK-AES128-CBC-SHA < '" + requestFile + "' > '" + outputFile +
                                "' 2>/dev/null";
    // The exit status is not used: -ign_eof holds the session open, so even a good exchange may
    // end by the timeout. Only the bytes received count, and -quiet together with the dropped
    // stderr keeps openssl's own messages out of them.
    std::system(command.c_str());
    std::FILE* file = std::fopen(outputFile.c_str(), "rb");
    std::string output;
    // A file that cannot be opened gives the same empty string as a session in which nothing was
    // received.
    if (file != nullptr) {
        char buffer[4096];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            // The length is passed along so that NUL bytes in the answer are kept; appending as a
            // C string would stop at the first one.
            output.append(buffer, got);
        }
        std::fclose(file);
    }
    return output;
}

TEST(TestDeviceOverTls, TheKeyFileOpensTheSecurePortAndAnotherKeyDoesNot)
{
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "openssl is not installed";
    }
    const ruvi_test::ScopedTempDir keyScope("ocatestdevice-");
    const std::string& keyDirectory = keyScope.path();
    ASSERT_FALSE(keyDirectory.empty());
    // A 64-byte key with every kind of byte in it, a NUL among them.
    Bytes key(64);
    std::string keyHex;
    for (size_t i = 0; i < key.size(); ++i) {
        // The cast keeps the low eight bits. Because 37 is odd, no value repeats within the 64
        // bytes: the first ones are 0x0B, 0x30 and 0x55.
        key[i] = static_cast<uint8_t>(i * 37 + 11);
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", key[i]);
        keyHex += digits;
    }
    // Byte 5 was 5 * 37 + 11 = 196, or c4, and its two digits stand at positions 10 and 11 of the
    // hex text. Both forms must change together, because the device reads the raw bytes from the
    // file while openssl is given the hex digits.
    key[5] = 0;
    keyHex.replace(10, 2, "00");
    {
        std::FILE* file = std::fopen((keyDirectory + "/key").c_str(), "wb");
        ASSERT_NE(nullptr, file);
        std::fwrite(key.data(), 1, key.size(), file);
        std::fclose(file);
    }
    DeviceProgram device;
    ASSERT_TRUE(device.Start({"--psk-file", keyDirectory + "/key"}));
    // DeviceProgram keeps only the plain port, so the secure one is taken from the ready line
    // here.
    const std::regex securePort("secure-port=([0-9]+)");
    std::smatch match;
    const std::string output = device.Output();
    ASSERT_TRUE(std::regex_search(output, match, securePort));
    const auto port = static_cast<uint16_t>(std::stoi(match[1]));
    ASSERT_NE(0, port);

    const Bytes expected = Response(11, 0, OneString(kDeviceName));
    const std::string answer = SecureExchange(keyDirectory, port, keyHex, "OCA-PSK", Request(11, 1, 3, 4));
    // The whole output is compared, so bytes before or after the expected answer would fail the
    // test too.
    EXPECT_EQ(Hex(expected), Hex(Bytes(answer.begin(), answer.end())));

    // Changing one hex digit makes a different key of the same length; here the first byte goes
    // from 0b to fb. The choice between e and f ensures a change whatever the digit was.
    std::string otherKey = keyHex;
    otherKey[0] = otherKey[0] == 'f' ? 'e' : 'f';
    EXPECT_EQ("", SecureExchange(keyDirectory, port, otherKey, "OCA-PSK", Request(12, 1, 3, 4)));
    // The key never reaches the log.
    EXPECT_EQ(std::string::npos, device.Output().find(keyHex.substr(0, 16)));
    // The refused handshake must leave the program running, and only then can the orderly stop be
    // tested.
    ASSERT_TRUE(device.Running()) << device.Output();
    EXPECT_TRUE(device.Stop());
}

// ---- DNS-SD advertisement in "local." -----------------------------------------------

using ruvi_test::RunCommand;

// The device and an avahi-daemon in network and mount namespaces of their
// own, on a veth pair; avahi-browse, a peer outside the system, looks for the
// two services.
class TestDeviceAdvertisement : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string reason;
        // This comes before the ip commands so that they change only the private network. The
        // daemon and the device are started later and so run in the same namespaces.
        if (!m_namespaces.Enter(&reason)) {
            GTEST_SKIP() << "namespaces are not available: " << reason;
        }
        if (std::system("command -v avahi-browse >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "avahi-browse is not installed";
        }
        // A new network namespace starts with its loopback interface down.
        ASSERT_TRUE(ruvi_test::RunProgram({"ip", "link", "set", "lo", "up"}));
        ASSERT_TRUE(ruvi_test::RunProgram({"ip", "link", "add", "zd0", "type", "veth", "peer", "name", "zd1"}));
        ASSERT_TRUE(ruvi_test::RunProgram({"ip", "address", "add", "10.79.0.1/24", "dev", "zd0"}));
        ASSERT_TRUE(ruvi_test::RunProgram({"ip", "address", "add", "10.79.0.2/24", "dev", "zd1"}));
        ASSERT_TRUE(ruvi_test::RunProgram({"ip", "link", "set", "zd0", "up"}));
        // Each end has a carrier only while the other is up as well, so both are brought up before
        // the daemon starts.
        ASSERT_TRUE(ruvi_test::RunProgram({"ip", "link", "set", "zd1", "up"}));
        m_dir = zeroconf_test::MakeTempDir("oca-test-device-avahi");
        // The host name given here comes back as ruvi-dev.local in the resolved lines.
        ASSERT_TRUE(m_daemon.Start(m_dir, "ruvi-dev", "zd0"));
        // The device registers once at its start: the daemon must answer by then.
        ASSERT_TRUE(ruvi_test::WaitFor(
            [] { return std::system("avahi-browse -t -p _oca._tcp >/dev/null 2>&1") == 0; },
            ruvi_test::kLeastPatience))
            << m_daemon.Log();
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown even after SetUp has skipped or failed, so these steps may
        // meet a daemon that never started and an empty directory name. The daemon ends first
        // because it uses both the namespaces and the directory.
        m_daemon.Stop();
        EXPECT_TRUE(m_namespaces.Leave());
        ruvi_test::RemoveTempDir(m_dir);
    }

    // avahi-browse's resolved lines ("=;...") for the type, once one names the device.
    std::vector<std::string> Resolved(const std::string& type)
    {
        // One run of avahi-browse may come before the service is announced, so the command is
        // repeated until a line matches. If none does within the time, the result is empty and the
        // caller reports it.
        std::vector<std::string> found;
        const auto giveUp = std::chrono::steady_clock::now() + ruvi_test::kLeastPatience;
        while (found.empty() && std::chrono::steady_clock::now() < giveUp) {
            for (const std::string& line : RunCommand("avahi-browse -r -t -p " + type + " 2>/dev/null")) {
                // The semicolons on both sides require the complete name field, so a service with
                // a longer name, such as one with a number added after a conflict, does not match.
                if (line.rfind("=;", 0) == 0 && line.find(std::string(";") + kDeviceName + ";") != std::string::npos) {
                    found.push_back(line);
                }
            }
            if (found.empty()) {
                std::this_thread::sleep_for(200ms);
            }
        }
        return found;
    }

    zeroconf_test::PrivateNamespaces m_namespaces;
    zeroconf_test::AvahiPeer m_daemon;
    std::string m_dir;
};

TEST_F(TestDeviceAdvertisement, BothPortsAreAdvertisedUnderTheDeviceNameInLocal)
{
    DeviceProgram device;
    ASSERT_TRUE(device.Start());
    const std::regex securePort("secure-port=([0-9]+)");
    std::smatch match;
    const std::string output = device.Output();
    ASSERT_TRUE(std::regex_search(output, match, securePort));
    const std::string secure = match[1];

    struct Case
    {
        std::string type;
        std::string port;
    };
    // The plain and the secure service are told apart by their type, and each must carry the port
    // that the program itself reported.
    for (const Case& c : {Case{"_oca._tcp", std::to_string(device.port)}, Case{"_ocasec._tcp", secure}}) {
        const std::vector<std::string> lines = Resolved(c.type);
        ASSERT_FALSE(lines.empty()) << c.type << " not found\n" << device.Output() << m_daemon.Log();
        // =;zd0;IPv4;test-device-a;_oca._tcp;local;ruvi-dev.local;10.79.0.1;PORT;"protovers=1" "txtvers=1"
        const std::string& line = lines.front();
        // These fields follow one another in the line, so one search checks interface, protocol,
        // name, type and domain together.
        EXPECT_NE(std::string::npos, line.find(";zd0;IPv4;" + std::string(kDeviceName) + ";" + c.type + ";local;"))
            << line;
        // The closing semicolon matters: without it, port 4915 would also be found in 49152.
        EXPECT_NE(std::string::npos, line.find(";10.79.0.1;" + c.port + ";")) << line;
        // The TXT entries are searched one by one because their order is not fixed here, and the
        // value of protovers is left open.
        EXPECT_NE(std::string::npos, line.find("\"txtvers=1\"")) << line;
        EXPECT_NE(std::string::npos, line.find("\"protovers=")) << line;
    }
    EXPECT_TRUE(device.Stop());
}

// ---- the aes70 controller package ---------------------------------------------------

bool Contains(const std::vector<std::string>& lines, const std::string& wanted)
{
    // Only a complete line counts, so an additional or changed JSON field makes the expected line
    // missing.
    for (const std::string& line : lines) {
        if (line == wanted) {
            return true;
        }
    }
    return false;
}

// Puts the lines back into one text for failure messages, each with its line break.
std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

TEST(Aes70Controller, ReadsSubscribesAndRenamesTheDevice)
{
    std::string reason;
    if (!aes70_test::InstallAes70(AES70_PACKAGE_DIR, reason)) {
        // The reason is printed as well as given to the skip, so that it appears in the test's
        // plain output.
        std::printf("skipping the aes70 interop test: %s\n", reason.c_str());
        GTEST_SKIP() << reason;
    }
    DeviceProgram device;
    ASSERT_TRUE(device.Start());
    // A new name beyond ASCII: both sides must count its characters alike.
    const std::string command = "node '" AES70_CONTROLLER_SCRIPT "' --module-dir '" AES70_PACKAGE_DIR
                                "' --host 127.0.0.1 --port " +
                                std::to_string(device.port) + " --new-name umbenannt-gerät-ü 2>&1";
    // The script has finished when this returns, so the device output added below covers the whole
    // exchange.
    const std::vector<std::string> lines = RunCommand(command);
    const std::string all = Joined(lines) + "--- device output\n" + device.Output();

    // The new name has 17 characters but 19 bytes in UTF-8, as ä and ü take two each; a side that
    // mixed up the two counts would cut the name or read past it. Each line must appear somewhere
    // in the output, but their order is not checked.
    const std::string expected[] = {
        R"({"step":"connected"})",
        R"({"step":"get","property":"DeviceName","value":"test-device-a"})",
        R"({"step":"get","property":"Enabled","value":true})",
        R"({"step":"get","property":"State","value":"Operational"})",
        R"({"step":"subscribed"})",
        R"({"step":"set","property":"DeviceName","value":"umbenannt-gerät-ü"})",
        R"({"step":"notification","property":"DeviceName","value":"umbenannt-gerät-ü","changeType":"CurrentChanged"})",
        R"({"step":"get","property":"DeviceName","value":"umbenannt-gerät-ü"})",
        R"({"step":"done"})",
    };
    for (const std::string& line : expected) {
        EXPECT_TRUE(Contains(lines, line)) << "missing: " << line << "\n" << all;
    }
    // The root block lists the network (object 9000, an OcaNetwork).
    bool networkListed = false;
    for (const std::string& line : lines) {
        // The line must start as a members step and contain the network's entry; other members may
        // stand before or after it.
        networkListed = networkListed || (line.rfind(R"({"step":"members")", 0) == 0 &&
                                          line.find(R"({"ono":9000,"classId":"1.2.1")") != std::string::npos);
    }
    EXPECT_TRUE(networkListed) << all;
    EXPECT_TRUE(device.Stop());
}

// ---- the device's own OCP.1 network object ------------------------------------------

TEST(TestDeviceWithDeviceNetwork, AnswersTheAddedMethodsAndSendsItsLogToAUdpListener)
{
    const ruvi_test::ScopedTempDir rangeScope("ocatestdevice-");
    const std::string& rangeDirectory = rangeScope.path();
    ASSERT_FALSE(rangeDirectory.empty());
    const std::string rangeFile = rangeDirectory + "/ip_local_port_range";
    std::FILE* file = std::fopen(rangeFile.c_str(), "w");
    ASSERT_NE(nullptr, file);
    // Two numbers with a tab between them and a line break at the end, the form of the kernel's
    // file of the same name. Because the option names a file in the temporary directory, the test
    // leaves the host's own port range alone.
    std::fputs("32768\t60999\n", file);
    std::fclose(file);

    DeviceProgram device;
    ASSERT_TRUE(device.Start({"--device-network", rangeFile}));
    // The device rewrites the range while it starts, and Start returns only after the ready line,
    // so the file can be read without waiting.
    std::FILE* range = std::fopen(rangeFile.c_str(), "r");
    ASSERT_NE(nullptr, range);
    char text[64] = {};
    const size_t length = std::fread(text, 1, sizeof text - 1, range);
    std::fclose(range);
    EXPECT_EQ("49152\t65000\n", std::string(text, length));

    TcpController controller;
    ASSERT_TRUE(controller.Connect(device.port));
    constexpr uint32_t kNetwork = 9000;
    // One call of a method at level 4 of the network object, with the status and results expected
    // back. Both byte lists begin with their count byte, so {0} means no values at all.
    struct Exchange
    {
        uint16_t index;
        Bytes parameters;
        uint8_t status;
        Bytes result;
    };
    // The list in the second result reads: one result, a 16-bit length of 1, then the single type
    // 0x01. The last two calls separate the refusals: status 6 for a value that is not supported,
    // 10 for one that is but cannot be set here.
    const Exchange exchanges[] = {
        {4, {0}, 0, {1, 0x01}},              // GetCurrentDeviceType: Transparent
        {2, {0}, 0, {1, 0x00, 0x01, 0x01}},  // GetAvailableDeviceTypes
        {3, {1, 0x02}, 6, {0}},              // not a supported type
        {3, {1, 0x01}, 10, {0}},             // supported, but this host keeps its type
    };
    // Raised before every request, here and further down, so that an answer belonging to an
    // earlier command cannot pass for the current one.
    uint32_t handle = 0;
    for (const Exchange& exchange : exchanges) {
        ASSERT_TRUE(controller.Send(Request(++handle, kNetwork, 4, exchange.index, exchange.parameters)));
        const Bytes expected = Response(handle, exchange.status, exchange.result);
        EXPECT_EQ(Hex(expected), Hex(controller.Receive(expected.size()))) << "method 4." << exchange.index;
    }

    const int listener = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the system picks a free one; getsockname then reads it back for
    // the request below.
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    socklen_t addressLength = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &addressLength);
    const std::string host = "127.0.0.1";
    Bytes logging{2, 40};
    AppendU16(logging, static_cast<uint16_t>(2 + host.size() + 2));
    AppendU16(logging, static_cast<uint16_t>(host.size()));
    logging.insert(logging.end(), host.begin(), host.end());
    // sin_port is in network order while AppendU16 writes the high byte first by itself, so the
    // value must be in host order here; otherwise the port would be swapped on a little-endian
    // machine.
    AppendU16(logging, ntohs(address.sin_port));
    ASSERT_TRUE(controller.Send(Request(++handle, kNetwork, 4, 1, logging)));
    const Bytes accepted = Response(handle, 0, {0});
    EXPECT_EQ(Hex(accepted), Hex(controller.Receive(accepted.size())));

    // A call with the wrong number of parameters is logged as a warning.
    ASSERT_TRUE(controller.Send(Request(++handle, kNetwork, 4, 3, {2, 0x01, 0x01})));
    // Method 4.3 takes one parameter and was sent two, which the device answers with status 6 and
    // no results.
    const Bytes refused = Response(handle, 6, {0});
    EXPECT_EQ(Hex(refused), Hex(controller.Receive(refused.size())));
    std::string lines;
    pollfd entry{listener, POLLIN, 0};
    // This has to match the text of the device's log message exactly.
    const std::string warning = "Requested to read 1 parameters, but class holds 2 parameters";
    // Other log lines may arrive first, so datagrams are collected until the warning is among
    // them. The 5000 ms apply to each wait, not to the loop as a whole.
    while (lines.find(warning) == std::string::npos && poll(&entry, 1, 5000) == 1) {
        char datagram[2048];
        const ssize_t got = recv(listener, datagram, sizeof datagram, 0);
        if (got <= 0) {
            break;
        }
        lines.append(datagram, static_cast<size_t>(got));
    }
    close(listener);
    EXPECT_NE(std::string::npos, lines.find(warning)) << lines;

    EXPECT_TRUE(device.Stop());
}

}  // namespace
