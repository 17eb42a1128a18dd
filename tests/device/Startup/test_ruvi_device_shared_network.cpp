// The device on a control network shared with controllers it cannot trust:
// the real RuviDevice in the test's own network namespace, tried as a
// hostile but fair controller would. Idle connections from one host, plain
// connections filling the slots, a Shutdown of the control network, one
// controller silencing its notifications, floods of junk, a reset socket
// aimed at a service port, loopback's configuration, a cancelled update: none
// of them takes the device away from the others, and no failure is answered
// as success. Floods stay inside the namespace, bounded in count and time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "OcaList.h"
#include "Ocp1NetworkAddress.h"
#include "connection_flood.h"
#include "oca_core_fixture.h"
#include "ruvi_device_program_fixture.h"

namespace ruvi_device_test {
namespace {

using namespace std::chrono_literals;
using ocp1_controller::Blob;
using ocp1_controller::Command;
using ocp1_controller::Pipelined;
using ocp1_controller::Concat;
using ocp1_controller::Text;
using ocp1_controller::U16;
using ocp1_controller::U32;

constexpr uint32_t kNetworkObject = 9000;
constexpr uint32_t kDeviceManager = 1;
constexpr uint32_t kFirmwareManager = 3;
constexpr uint32_t kSubscriptionManager = 4;
constexpr size_t kPerHost = 16;
constexpr size_t kPlainSlots = 90;

// Whether the bytes hold the text as an OCA string.
bool Holds(const Bytes& bytes, const std::string& text)
{
    const Bytes needle = Text(text);
    return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
}

// SetResetKey (device manager 3.14): the 16 key bytes and an address blob of
// host "" and the port.
Bytes SetResetKey(uint32_t handle, uint16_t port)
{
    const Bytes key(16, 0x5A);
    return Request(handle, kDeviceManager, 3, 14,
                   Concat({Bytes{2}, key, Blob(Concat({Text(""), U16(port)}))}));
}

// AddSubscription (4, 3.1) of controller method 0x1000 3.1 to the device
// manager's property changes (1.1), reliable, no context.
Bytes SubscribeToDeviceManager(uint32_t handle)
{
    return Request(handle, kSubscriptionManager, 3, 1,
                   Concat({Bytes{5}, U32(kDeviceManager), U16(1), U16(1), U32(0x1000), U16(3), U16(1), Blob({}),
                           Bytes{1}, Blob({})}));
}

bool UdpPortBound(uint16_t port)
{
    char local[16];
    std::snprintf(local, sizeof local, ":%04X ", static_cast<unsigned>(port));
    for (const std::string& line : ruvi_test::RunCommand("cat /proc/thread-self/net/udp")) {
        if (line.find(local) != std::string::npos) {
            return true;
        }
    }
    return false;
}

off_t FileSize(const std::string& path)
{
    struct stat status{};
    return ::stat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

// Whether the log, from "from" on, holds the count of suppressed lines of a
// site whose text begins with "text".
bool HoldsCount(const std::string& log, size_t from, const std::string& text)
{
    const std::string count = " similar messages suppressed";
    for (size_t at = log.find(count, from); at != std::string::npos; at = log.find(count, at + 1)) {
        const size_t start = log.rfind('\n', at);
        const std::string line = log.substr(start == std::string::npos ? 0 : start + 1, at - start);
        if (line.find(") " + text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// How often the text occurs in the log from "from" on.
size_t Occurrences(const std::string& log, size_t from, const std::string& text)
{
    size_t found = 0;
    for (size_t at = log.find(text, from); at != std::string::npos; at = log.find(text, at + text.size())) {
        ++found;
    }
    return found;
}

// A controller served by the device: it answers GetDeviceName with the name
// it starts with.
::testing::AssertionResult Served(RawController& controller, uint32_t handle)
{
    const Bytes expected = Response(handle, 0, OneString("ruvi-test"));
    if (controller.Exchange(GetDeviceName(handle), expected.size()) != expected) {
        return ::testing::AssertionFailure() << "no answer to handle " << handle;
    }
    return ::testing::AssertionSuccess();
}

// A job for connection_flood::RunFor: writes the bytes to the controller's
// stream over and over, and counts each whole write in written. It never
// waits for the device to read, so that the flood ends with its time however
// slowly the device works through it; what did not fit goes first on the
// next run, so that the stream stays whole.
std::function<void()> WritingWithoutWaiting(RawController& controller, const Bytes& bytes,
                                            std::atomic<uint64_t>& written)
{
    return [&controller, &bytes, &written, offset = size_t{0}]() mutable {
        const ssize_t sent = controller.SendWhatFits(bytes.data() + offset, bytes.size() - offset, 10ms);
        if (sent <= 0) {
            return;
        }
        offset += static_cast<size_t>(sent);
        if (offset == bytes.size()) {
            offset = 0;
            ++written;
        }
    };
}

class RuviDeviceSharedNetworkTest : public RuviDeviceProgramTest
{
protected:
    std::string LogPath() const { return m_dir + "/device-output.txt"; }

    // After a flood that began with the log at "before": once the device
    // serves a controller again (whatever it still had queued handled), the
    // log grew by less than maxGrowth; and the limit held the lines of ended
    // connections: once the window of the flood has passed, the next such
    // line, for a connection from "source", comes after the count of those
    // left out.
    void ExpectTheLogHeldTheFlood(off_t before, off_t maxGrowth, uint32_t handle, const char* source,
                                  const std::string& flood)
    {
        ASSERT_TRUE(ruvi_test::WaitFor(
            [&] {
                RawController probe;
                return probe.Connect(kPort) && Served(probe, handle);
            },
            kPatience))
            << Diagnostics();
        const off_t growth = FileSize(LogPath()) - before;
        EXPECT_LT(growth, maxGrowth) << flood << "\n"
                                     << ReadFile(LogPath()).substr(static_cast<size_t>(before), 4000);
        EXPECT_TRUE(m_device.Running());
        EXPECT_TRUE(ruvi_test::WaitFor(
            [&] {
                connection_flood::ConnectOnce(kPort, source, {}, false);
                return HoldsCount(ReadFile(LogPath()), static_cast<size_t>(before), "Lost connection to session");
            },
            kPatience))
            << flood;
    }
};

// ---- connection slots ------------------------------------------------------------------

// A controller of the share tests on either port: plain OCP.1 on 65001, or
// OCP.1 over TLS-PSK on 65002 presenting the key under "OCA-PSK". Every
// read and write has a time limit.
class ShareController
{
public:
    ShareController(uint16_t port, const std::string& key) : m_port(port), m_key(key) {}
    ShareController(const ShareController&) = delete;
    ShareController& operator=(const ShareController&) = delete;
    ~ShareController()
    {
        if (m_ssl != nullptr) {
            SSL_free(m_ssl);
        }
        if (m_context != nullptr) {
            SSL_CTX_free(m_context);
        }
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }

    // The connection, and on 65002 its handshake: false when the device
    // closed it before the handshake ended.
    bool Open(const char* source)
    {
        if (m_port == kPort) {
            return m_plain.Connect(m_port, source);
        }
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        const timeval limit = {30, 0};
        if (m_fd < 0 || ::inet_pton(AF_INET, source, &local.sin_addr) != 1 ||
            ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
            ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
            return false;
        }
        sockaddr_in device{};
        device.sin_family = AF_INET;
        device.sin_port = htons(m_port);
        device.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&device), sizeof device) != 0) {
            return false;
        }
        m_context = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(m_context, TLS1_2_VERSION);
        SSL_CTX_set_cipher_list(m_context, "DHE-PSK-AES128-CBC-SHA");
        SSL_CTX_set_psk_client_callback(m_context, Psk);
        m_ssl = SSL_new(m_context);
        SSL_set_app_data(m_ssl, this);
        SSL_set_fd(m_ssl, m_fd);
        m_handshaken = SSL_connect(m_ssl) == 1;
        return m_handshaken;
    }

    // Whether the device closed the connection without serving it. On
    // 65002 it looks at the host before any handshake: one past the share
    // never gets through its handshake.
    bool Refused() { return m_port == kPort ? m_plain.ClosedByPeer() : !m_handshaken; }

    // Whether the device answers GetDeviceName with the name it starts with.
    ::testing::AssertionResult Served(uint32_t handle)
    {
        if (m_port == kPort) {
            return ruvi_device_test::Served(m_plain, handle);
        }
        const Bytes request = GetDeviceName(handle);
        const Bytes expected = Response(handle, 0, OneString("ruvi-test"));
        Bytes answer(expected.size());
        size_t got = 0;
        if (m_handshaken && SSL_write(m_ssl, request.data(), static_cast<int>(request.size())) ==
                                static_cast<int>(request.size())) {
            int count = 0;
            while (got < answer.size() &&
                   (count = SSL_read(m_ssl, answer.data() + got, static_cast<int>(answer.size() - got))) > 0) {
                got += static_cast<size_t>(count);
            }
        }
        if (got != answer.size() || answer != expected) {
            return ::testing::AssertionFailure() << "no answer to handle " << handle << " over TLS-PSK";
        }
        return ::testing::AssertionSuccess();
    }

private:
    static unsigned int Psk(SSL* ssl, const char*, char* identity, unsigned int maxIdentity, unsigned char* psk,
                            unsigned int maxPsk)
    {
        const ShareController* self = static_cast<const ShareController*>(SSL_get_app_data(ssl));
        if (self == nullptr || self->m_key.size() > maxPsk) {
            return 0;
        }
        std::snprintf(identity, maxIdentity, "OCA-PSK");
        std::memcpy(psk, self->m_key.data(), self->m_key.size());
        return static_cast<unsigned int>(self->m_key.size());
    }

    uint16_t m_port;
    std::string m_key;
    RawController m_plain;
    int m_fd = -1;
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    bool m_handshaken = false;
};

TEST_F(RuviDeviceSharedNetworkTest, AHundredIdleConnectionsFromOneHostLeaveRoomForEveryOtherController)
{
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "openssl is not installed";
    }
    constexpr uint16_t kSecurePort = 65002;
    struct Case
    {
        const char* name;
        const char* host;
        // Taken in turn, by the host's share and by the connections past it.
        std::vector<uint16_t> ports;
    };
    const Case cases[] = {
        {"plain", "127.0.0.2", {kPort}},
        {"TLS-PSK", "127.0.0.12", {kSecurePort}},
        {"both ports, one share", "127.0.0.22", {kPort, kSecurePort}},
    };
    ASSERT_TRUE(StartDevice());
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<ShareController>> kept;
    uint32_t handle = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<ShareController>> idle;
        for (size_t index = 0; index < 100; ++index) {
            idle.push_back(std::make_unique<ShareController>(c.ports[index % c.ports.size()], m_factoryKey));
            const bool opened = idle.back()->Open(c.host);
            if (index < kPerHost) {
                ASSERT_TRUE(opened) << index << Diagnostics();
            }
        }
        // The host keeps its share; every connection past it is closed at once.
        size_t refused = 0;
        for (size_t index = kPerHost; index < idle.size(); ++index) {
            refused += idle[index]->Refused() ? 1 : 0;
        }
        EXPECT_EQ(100 - kPerHost, refused) << Diagnostics();
        for (size_t index = 0; index < kPerHost; ++index) {
            EXPECT_TRUE(idle[index]->Served(handle++)) << index;
            kept.push_back(std::move(idle[index]));
        }
    }
    // Another host, and the appliance itself, are still served on both ports.
    for (uint16_t port : {kPort, kSecurePort}) {
        for (const char* host : {"127.0.0.3", "127.0.0.1"}) {
            ShareController other(port, m_factoryKey);
            ASSERT_TRUE(other.Open(host)) << port << " " << host << Diagnostics();
            EXPECT_TRUE(other.Served(handle++)) << port << " " << host << Diagnostics();
        }
    }
    // The refusals were logged, but not one line each: ten a window of 10 s
    // (the windows need not begin with the test).
    const auto windows = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
                             .count() / 10 + 2;
    const std::string log = ReadFile(LogPath());
    size_t lines = 0;
    for (size_t at = log.find(" is rejected, since its host"); at != std::string::npos;
         at = log.find(" is rejected, since its host", at + 1)) {
        ++lines;
    }
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, static_cast<size_t>(10 * windows)) << "ten per 10 s window";
    ASSERT_TRUE(StopDevice()) << Diagnostics();
}

TEST_F(RuviDeviceSharedNetworkTest, NinetyPlainConnectionsLeaveTheLastSlotsToTlsPskControllers)
{
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "openssl is not installed";
    }
    ASSERT_TRUE(StartDevice());
    // From the appliance itself, which has no per-host share.
    std::vector<std::unique_ptr<RawController>> plain;
    for (size_t index = 0; index < kPlainSlots; ++index) {
        plain.push_back(std::make_unique<RawController>());
        ASSERT_TRUE(plain.back()->Connect(kPort)) << index;
        ASSERT_TRUE(Served(*plain.back(), static_cast<uint32_t>(index + 1))) << index << Diagnostics();
    }
    RawController onePlainTooMany;
    ASSERT_TRUE(onePlainTooMany.Connect(kPort));
    EXPECT_TRUE(onePlainTooMany.ClosedByPeer()) << Diagnostics();
    const std::string handshake = Handshake(m_factoryKey);
    EXPECT_TRUE(LetIn(handshake)) << handshake << Diagnostics();
    ASSERT_TRUE(StopDevice()) << Diagnostics();
}

// ---- requests that would take the device away from everyone ----------------------------

TEST_F(RuviDeviceSharedNetworkTest, AControllersShutdownOfTheControlNetworkIsRefused)
{
    ASSERT_TRUE(StartDevice());
    RawController controller;
    ASSERT_TRUE(controller.Connect(kPort));
    const Bytes refused = Response(7, 15);
    EXPECT_EQ(refused, controller.Exchange(Request(7, kNetworkObject, 3, 13), refused.size())) << Diagnostics();
    EXPECT_TRUE(Served(controller, 8));
    EXPECT_TRUE(Listening(kPort));
    EXPECT_TRUE(Listening(65002));
    RawController another;
    ASSERT_TRUE(another.Connect(kPort));
    EXPECT_TRUE(Served(another, 9));
    EXPECT_NE(std::string::npos, ReadFile(LogPath()).find("Shutdown of network 9000 refused for session"));
    ASSERT_TRUE(StopDevice()) << Diagnostics();
}

TEST_F(RuviDeviceSharedNetworkTest, AControllerThatDisablesNotificationsSilencesOnlyItsOwn)
{
    ASSERT_TRUE(StartDevice());
    RawController quiet;
    RawController other;
    ASSERT_TRUE(quiet.Connect(kPort));
    ASSERT_TRUE(other.Connect(kPort));
    EXPECT_EQ(Response(1, 0), quiet.Exchange(SubscribeToDeviceManager(1), Response(1, 0).size())) << Diagnostics();
    EXPECT_EQ(Response(2, 0), other.Exchange(SubscribeToDeviceManager(2), Response(2, 0).size())) << Diagnostics();
    EXPECT_EQ(Response(3, 0), quiet.Exchange(Request(3, kSubscriptionManager, 3, 3), Response(3, 0).size()));

    ASSERT_TRUE(other.Send(SetDeviceName(4, "shared-b")));
    Bytes heard;
    EXPECT_TRUE(ruvi_test::WaitFor(
        [&] {
            other.ReadAvailable(heard);
            return Holds(heard, "shared-b");
        },
        kPatience))
        << Diagnostics();
    // A notification to the quiet controller would have gone out in the same
    // pass, before the answer to anything it asks afterwards.
    const Bytes name = quiet.Exchange(GetDeviceName(5), Response(5, 0, OneString("shared-b")).size());
    EXPECT_EQ(Response(5, 0, OneString("shared-b")), name) << "no notification came first";
    // The device's own handler still follows: ruvid takes the new name.
    EXPECT_TRUE(RuvidTookHostName("shared-b")) << Diagnostics();

    // Enabled again, the quiet controller hears the next change.
    EXPECT_EQ(Response(6, 0), quiet.Exchange(Request(6, kSubscriptionManager, 3, 4), Response(6, 0).size()));
    ASSERT_TRUE(other.Send(SetDeviceName(7, "shared-c")));
    Bytes later;
    EXPECT_TRUE(ruvi_test::WaitFor(
        [&] {
            quiet.ReadAvailable(later);
            return Holds(later, "shared-c");
        },
        kPatience))
        << Diagnostics();
    ASSERT_TRUE(StopDevice()) << Diagnostics();
}

TEST_F(RuviDeviceSharedNetworkTest, TheResetSocketNeverTakesAServicePortNorSharesOne)
{
    ASSERT_TRUE(StartDevice());
    RawController controller;
    ASSERT_TRUE(controller.Connect(kPort));
    struct Case
    {
        uint16_t port;
        uint8_t status;
    };
    const Case cases[] = {
        {53, 6},    {1023, 6},  {4141, 6},  {5352, 6},  {8600, 6},  {8850, 6},  {8900, 6},  {9470, 6},
        {9471, 6},  {9474, 6},  {9475, 6},  {65001, 6}, {65002, 6}, {40000, 0}, {40000, 0},
    };
    uint32_t handle = 10;
    for (const Case& c : cases) {
        const Bytes expected = Response(handle, c.status);
        EXPECT_EQ(expected, controller.Exchange(SetResetKey(handle, c.port), expected.size())) << c.port;
        ++handle;
    }
    // Armed again on the same port, the socket is still there.
    EXPECT_TRUE(UdpPortBound(40000));

    // A port another socket holds, even one that allows sharing, stays its own.
    const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    const int one = 1;
    ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(40002);
    ASSERT_EQ(0, ::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address));
    const Bytes failed = Response(handle, 2);
    EXPECT_EQ(failed, controller.Exchange(SetResetKey(handle, 40002), failed.size())) << Diagnostics();
    ::close(holder);
    EXPECT_TRUE(UdpPortBound(40000)) << "the armed port stays after a refused one";
    ASSERT_TRUE(StopDevice()) << Diagnostics();
}

TEST_F(RuviDeviceSharedNetworkTest, NetworkConfigurationOfLoopbackOrAForeignInterfaceIsRefused)
{
    ASSERT_TRUE(StartDevice());
    RawController controller;
    ASSERT_TRUE(controller.Connect(kPort));
    uint32_t handle = 20;
    // Loopback (1) and an index no interface has.
    for (uint32_t index : {1u, 4242u}) {
        OcaList<OcaNetworkSystemInterfaceID> list;
        list.Add(Ocp1NetworkSystemInterfaceID(index, OcaString("10.77.0.1"), 24, OcaString(""), OcaString(""),
                                              OcaString(""), true, 0, OCP1IPPARAMETERSTYPE_STATIC,
                                              OcaBlobFixedLen<6>()));
        const Bytes expected = Response(handle, 6);
        EXPECT_EQ(expected,
                  controller.Exchange(
                      Request(handle, kNetworkObject, 3, 10, Concat({Bytes{1}, oca_core::Encode(list)})),
                      expected.size()))
            << index << Diagnostics();
        ++handle;
    }
    EXPECT_NE(std::string::npos, ReadFile(LogPath()).find("Network configuration of interface 1 refused")) << Diagnostics();
    EXPECT_TRUE(Served(controller, handle));
    ASSERT_TRUE(StopDevice()) << Diagnostics();
}

// ---- failures answered as failures -----------------------------------------------------

TEST_F(RuviDeviceSharedNetworkTest, ACancelledUpdateLeavesNothingBehindAndTheNextOneStarts)
{
    ASSERT_TRUE(StartDevice());
    RawController controller;
    ASSERT_TRUE(controller.Connect(kPort));
    // StartUpdateProcess 3.2, BeginActiveImageUpdate 3.3 of component 13, one
    // packet (3.4), EndUpdateProcess 3.8, and the next StartUpdateProcess.
    struct Step
    {
        const char* name;
        Bytes request;
        uint8_t status;
    };
    const std::vector<Step> steps = {
        {"start", Request(1, kFirmwareManager, 3, 2), 0},
        {"begin", Request(2, kFirmwareManager, 3, 3, {1, 0, 13}), 0},
        {"packet", Request(3, kFirmwareManager, 3, 4, Concat({Bytes{2}, U32(1), Blob({'r', 'p', 'm'})})), 0},
        {"end", Request(4, kFirmwareManager, 3, 8), 9},
        {"start again", Request(5, kFirmwareManager, 3, 2), 0},
        {"begin again", Request(6, kFirmwareManager, 3, 3, {1, 0, 13}), 0},
        {"end again", Request(7, kFirmwareManager, 3, 8), 9},
    };
    uint32_t handle = 1;
    for (const Step& step : steps) {
        const Bytes expected = Response(handle++, step.status);
        EXPECT_EQ(expected, controller.Exchange(step.request, expected.size())) << step.name << Diagnostics();
        if (std::string(step.name) == "end") {
            EXPECT_EQ("", Joined(ruvi_test::RunCommand("ls -A '" + m_dir + "/update' 2>/dev/null")))
                << "the partial upload is gone";
        }
    }
    ASSERT_TRUE(StopDevice()) << Diagnostics();
}

// A name DNS-SD cannot register (longer than a DNS label) is refused with 10;
// the device keeps the name it is advertised and known under.
TEST_F(RuviDeviceSharedNetworkTest, AnAdvertisedNameThatCannotBeRegisteredIsRefusedAndTheOldOneStays)
{
    ASSERT_TRUE(StartDevice());
    RawController controller;
    ASSERT_TRUE(controller.Connect(kPort));
    const std::string tooLong(70, 'n');
    const Bytes refused = Response(30, 10);
    EXPECT_EQ(refused,
              controller.Exchange(Request(30, kNetworkObject, 3, 3,
                                          Concat({Bytes{1}, oca_core::Encode(Ocp1NetworkNodeID(OcaString(tooLong)))})),
                                  refused.size()))
        << Diagnostics();
    const Bytes id = Response(31, 0, Concat({Bytes{1}, oca_core::Encode(Ocp1NetworkNodeID(OcaString("ruvi-test")))}));
    EXPECT_EQ(id, controller.Exchange(Request(31, kNetworkObject, 3, 2), id.size())) << Diagnostics();
    EXPECT_TRUE(Served(controller, 32));
    // Still advertised under the old name with the real port.
    EXPECT_TRUE(ruvi_test::WaitFor(
        [] {
            for (const std::string& line : ruvi_test::RunCommand("avahi-browse -r -t -p _oca._tcp 2>/dev/null")) {
                if (line.find(";ruvi-test;_oca._tcp;local;") != std::string::npos &&
                    line.find(";65001;") != std::string::npos) {
                    return true;
                }
            }
            return false;
        },
        30000ms))
        << Diagnostics();
    ASSERT_TRUE(StopDevice()) << Diagnostics();
}

// ---- floods -----------------------------------------------------------------------------

// Ten seconds of junk of every kind a peer can send at will, each from
// threads of its own as fast as they go: datagrams to the reset port,
// malformed PDUs, failed TLS handshakes, plain connections dropped at once
// (closed or reset), connections past a host's share. The log grows by far
// less than the flood, because every line the flood causes is held to its
// limit.
TEST_F(RuviDeviceSharedNetworkTest, TenSecondsOfEveryFloodGrowTheLogByLessThan256KiB)
{
    constexpr uint16_t kResetPort = 40010;
    constexpr uint16_t kSecurePort = 65002;
    constexpr off_t kMaxGrowth = 256 * 1024;
    constexpr auto kFloodTime = 10s;
    ASSERT_TRUE(StartDevice());
    RawController controller;
    ASSERT_TRUE(controller.Connect(kPort));
    const Bytes armed = Response(1, 0);
    ASSERT_EQ(armed, controller.Exchange(SetResetKey(1, kResetPort), armed.size())) << Diagnostics();
    // The host's share, taken by idle connections, so that each further one is refused.
    std::vector<std::unique_ptr<RawController>> share;
    for (size_t index = 0; index < kPerHost; ++index) {
        share.push_back(std::make_unique<RawController>());
        ASSERT_TRUE(share.back()->Connect(kPort, "127.0.0.5"));
    }
    RawController junk;
    ASSERT_TRUE(junk.Connect(kPort, "127.0.0.6"));
    ASSERT_TRUE(Served(junk, 2));

    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(udp, 0);
    sockaddr_in reset{};
    reset.sin_family = AF_INET;
    reset.sin_port = htons(kResetPort);
    reset.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A datagram of the reset message's size with a wrong sentinel, and a
    // PDU header of type 5 (no such type).
    const Bytes datagram(26, 0x3B);
    const Bytes badPdu = {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1A, 0x05, 0x00, 0x01};
    const Bytes badPdus = Concat({badPdu, badPdu, badPdu, badPdu, badPdu});
    const Bytes notTls = {'G', 'E', 'T', ' ', '/', '\r', '\n', '\r', '\n'};

    const off_t before = FileSize(LogPath());
    ASSERT_GE(before, 0);
    using connection_flood::Dropping;
    std::atomic<uint64_t> junkWritten{0};
    const std::string flood = connection_flood::Counts(connection_flood::RunFor(
        kFloodTime,
        {[&] {
             ::sendto(udp, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&reset), sizeof reset);
         },
         WritingWithoutWaiting(junk, badPdus, junkWritten), Dropping(kSecurePort, "127.0.2.", notTls),
         Dropping(kSecurePort, "127.0.3.", {}), Dropping(kPort, "127.0.4.", {}), Dropping(kPort, "127.0.5.", {}),
         [] { connection_flood::ConnectOnce(kPort, "127.0.0.5", {}, true); }}));
    ::close(udp);
    ExpectTheLogHeldTheFlood(before, kMaxGrowth, 3, "127.0.4.1", flood);
    const std::string log = ReadFile(LogPath());
    EXPECT_EQ(std::string::npos, log.find("Socket error when shutting down, errorcode=107")) << "a gone peer is no error";
    EXPECT_EQ(std::string::npos, log.find("Trying to have an invalid socket close")) << "a refused connection is closed once";
    ASSERT_TRUE(StopDevice()) << Diagnostics();
}

// Connections alone, plain and TLS-PSK, opened and dropped (closed, reset,
// after junk) by several threads as fast as the device takes them: every
// line an ended, refused or failed connection causes is held to its limit,
// so ten seconds of it grow the log by less than 256 KiB.
TEST_F(RuviDeviceSharedNetworkTest, TenSecondsOfDroppedConnectionsGrowTheLogByLessThan256KiB)
{
    constexpr uint16_t kSecurePort = 65002;
    constexpr off_t kMaxGrowth = 256 * 1024;
    ASSERT_TRUE(StartDevice());
    const Bytes notTls = {'G', 'E', 'T', ' ', '/', '\r', '\n', '\r', '\n'};
    const Bytes badPdu = {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1A, 0x05, 0x00, 0x01};
    const off_t before = FileSize(LogPath());
    ASSERT_GE(before, 0);
    using connection_flood::Dropping;
    const std::string flood = connection_flood::Counts(connection_flood::RunFor(
        10s, {Dropping(kSecurePort, "127.0.2.", notTls), Dropping(kSecurePort, "127.0.3.", {}),
              Dropping(kSecurePort, "127.0.4.", {}), Dropping(kPort, "127.0.5.", {}),
              Dropping(kPort, "127.0.6.", badPdu), Dropping(kPort, "127.0.7.", {})}));
    ExpectTheLogHeldTheFlood(before, kMaxGrowth, 1, "127.0.5.1", flood);
    ASSERT_TRUE(StopDevice()) << Diagnostics();
}

// Four controllers on plain connections send failing commands as fast as
// they can, pipelined 40 to a PDU with no response asked: AddImageData and
// VerifyImage with no update started, SetResetKey with port 0. Each failure
// logs a line at its call site; the logger holds every site to its limit,
// so ten seconds of it grow the log by less than 256 KiB, and once the
// window has passed each site's next line comes after its count.
TEST_F(RuviDeviceSharedNetworkTest, TenSecondsOfFailingCommandsGrowTheLogByLessThan256KiB)
{
    constexpr off_t kMaxGrowth = 256 * 1024;
    constexpr size_t kControllers = 4;
    constexpr uint8_t kNoResponse = 0;
    ASSERT_TRUE(StartDevice());
    const Bytes addImageData = Command(kNoResponse, 1, kFirmwareManager, 3, 4,
                                       Concat({Bytes{2}, U32(1), Blob({'r', 'p', 'm'})}));
    const Bytes verifyImage = Command(kNoResponse, 2, kFirmwareManager, 3, 5, Concat({Bytes{1}, Blob(U32(7))}));
    const Bytes resetKeyPortZero = Command(kNoResponse, 3, kDeviceManager, 3, 14,
                                           Concat({Bytes{2}, Bytes(16, 0x5A), Blob(Concat({Text(""), U16(0)}))}));
    std::vector<Bytes> commands;
    for (size_t index = 0; index < 40; ++index) {
        const Bytes* kinds[] = {&addImageData, &verifyImage, &resetKeyPortZero};
        commands.push_back(*kinds[index % 3]);
    }
    const Bytes batch = ocp1_controller::Pipelined(commands);
    std::vector<std::unique_ptr<RawController>> controllers;
    // The batches each controller wrote whole.
    std::vector<std::atomic<uint64_t>> written(kControllers);
    std::vector<std::function<void()>> jobs;
    for (size_t index = 0; index < kControllers; ++index) {
        controllers.push_back(std::make_unique<RawController>());
        ASSERT_TRUE(controllers.back()->Connect(kPort, ("127.0.8." + std::to_string(index + 1)).c_str()));
        ASSERT_TRUE(Served(*controllers.back(), static_cast<uint32_t>(10 + index)));
        jobs.push_back(WritingWithoutWaiting(*controllers.back(), batch, written[index]));
    }

    const off_t before = FileSize(LogPath());
    ASSERT_GE(before, 0);
    connection_flood::RunFor(10s, jobs);
    uint64_t sent = 0;
    for (const std::atomic<uint64_t>& batches : written) {
        sent += batches.load() * commands.size();
    }
    // A new controller is served, though the flooding ones may still have
    // commands queued: the device takes one message of each connection a pass.
    ASSERT_TRUE(ruvi_test::WaitFor(
        [&] {
            RawController probe;
            return probe.Connect(kPort) && Served(probe, 20);
        },
        kPatience))
        << Diagnostics();
    const std::string flooded = ReadFile(LogPath()).substr(static_cast<size_t>(before));
    const off_t growth = FileSize(LogPath()) - before;
    const size_t lines = static_cast<size_t>(std::count(flooded.begin(), flooded.end(), '\n'));
    std::printf("failing commands sent: %llu; log growth: %lld bytes, %zu lines\n",
                static_cast<unsigned long long>(sent), static_cast<long long>(growth), lines);
    RecordProperty("log_growth_bytes", std::to_string(growth));
    RecordProperty("log_growth_lines", std::to_string(lines));
    EXPECT_GT(sent, 10000u) << "the flood reached the device";
    EXPECT_LT(growth, kMaxGrowth) << flooded.substr(0, 4000);
    for (const char* text : {"Update not in correct state: busy = 0", "Specific port should be given",
                             "Unable to set reset key on network"}) {
        EXPECT_GE(Occurrences(flooded, 0, text), 1u) << text << " was logged";
    }

    // After the window, the next line of a flooded site comes after its count.
    // A controller of its own: the flooding ones may still have commands queued.
    // Its name request after each pair answers once the pair is handled, so
    // that no pair waits behind the ones before it however long a pass takes.
    RawController late;
    ASSERT_TRUE(late.Connect(kPort, "127.0.9.1"));
    uint32_t lateHandle = 100;
    EXPECT_TRUE(ruvi_test::WaitFor(
        [&] {
            late.Send(Pipelined({addImageData, resetKeyPortZero}));
            if (!Served(late, lateHandle++)) {
                return false;
            }
            const std::string log = ReadFile(LogPath());
            return HoldsCount(log, static_cast<size_t>(before), "Update not in correct state: busy = 0") &&
                   HoldsCount(log, static_cast<size_t>(before), "Specific port should be given");
        },
        30000ms))
        << ReadFile(LogPath()).substr(static_cast<size_t>(before), 4000);
    // A line seen once is still written whole, uncounted.
    const size_t quiet = ReadFile(LogPath()).size();
    const Bytes refused = Response(30, 9);
    EXPECT_EQ(refused, late.Exchange(Request(30, kFirmwareManager, 3, 8), refused.size()))
        << Diagnostics();
    const std::string once =
        ") OCA_MSG_CMD_RRQ failure execution rc = InvalidRequest (targetONo 3, method level: 3,index: 8)\n";
    EXPECT_TRUE(ruvi_test::WaitFor([&] { return Occurrences(ReadFile(LogPath()), quiet, once) == 1; }, kPatience))
        << ReadFile(LogPath()).substr(quiet);
    EXPECT_TRUE(m_device.Running());
    ASSERT_TRUE(StopDevice()) << Diagnostics();
}

// ---- the factory key --------------------------------------------------------------------

// Every readable mapping of the process, searched for the bytes.
bool FoundInMemory(pid_t pid, const std::string& needle, std::string& where)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    const int memory = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (!maps || memory < 0) {
        where = "cannot read the process";
        return true;
    }
    constexpr uint64_t kLargestRegion = 1ull << 30;
    constexpr size_t kChunk = 1 << 20;
    std::vector<char> buffer(kChunk + needle.size());
    std::string line;
    bool found = false;
    while (!found && std::getline(maps, line)) {
        unsigned long long start = 0;
        unsigned long long stop = 0;
        char permissions[5] = {};
        if (std::sscanf(line.c_str(), "%llx-%llx %4s", &start, &stop, permissions) != 3 || permissions[0] != 'r' ||
            stop - start > kLargestRegion || line.find("[vvar") != std::string::npos) {
            continue;
        }
        size_t carried = 0;
        for (unsigned long long at = start; at < stop && !found; at += kChunk) {
            const size_t want = static_cast<size_t>(std::min<unsigned long long>(kChunk, stop - at));
            // 64-bit offsets also on i386, where high addresses do not fit off_t.
            const ssize_t got = ::pread64(memory, buffer.data() + carried, want, static_cast<off64_t>(at));
            if (got <= 0) {
                carried = 0;
                continue;
            }
            const size_t have = carried + static_cast<size_t>(got);
            found = std::search(buffer.begin(), buffer.begin() + static_cast<long>(have), needle.begin(),
                                needle.end()) != buffer.begin() + static_cast<long>(have);
            if (found) {
                where = line;
            }
            // The last bytes go in front of the next chunk, so that a match
            // across the border is seen too.
            carried = std::min(have, needle.size() - 1);
            std::copy(buffer.begin() + static_cast<long>(have - carried), buffer.begin() + static_cast<long>(have),
                      buffer.begin());
        }
    }
    ::close(memory);
    return found;
}

TEST_F(RuviDeviceSharedNetworkTest, NoCopyOfTheFactoryKeyStaysInTheDevicesMemory)
{
    ASSERT_TRUE(StartDevice());
    // The key was stored at this first start: a TLS-PSK controller presenting
    // it would be let in (not tried here: the handshake itself holds the key).
    EXPECT_NE(std::string::npos, ReadFile(m_dir + "/OcfConfig.ini").find("OCA-PSK")) << Diagnostics();
    std::string where;
    EXPECT_FALSE(FoundInMemory(m_device.pid(), m_factoryKey.substr(0, 32), where)) << where;
    ASSERT_TRUE(StopDevice()) << Diagnostics();
}

}  // namespace
}  // namespace ruvi_device_test
