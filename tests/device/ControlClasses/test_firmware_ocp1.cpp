// A controller on loopback TCP runs the whole package update over OCP.1 as
// controllers do it (versions, update process, packets, CRC, installation
// into the private package database) and reads and sets the device time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "LinuxOcp1Socket.h"
#include "OcaCommandHandler.h"
#include "OcfHostInterfaceOSLinux.h"
#include "Ocp1HostInterface.h"
#include "Ocp1HostInterfaceFactory.h"
#include "firmware_fixture.h"
#include "ocp1_controller_support.h"
#include "ocp1_loopback_network.h"
#include "ocp1_test_networks.h"

namespace firmware_test {
namespace {

using ocp1_controller::Pdu;
using ocp1_controller::Request;
using ocp1_controller::SocketFactory;

// Stands in for the device's clock: the time is two plain fields that move only when SetSystemTime
// writes them, and the two counters let a test check how often the device set the time or asked
// for a hardware copy.
class ManualClock : public IDeviceClock
{
public:
    bool GetSystemTime(int64_t& secondsOut, int32_t& microsecondsOut) override
    {
        secondsOut = seconds;
        microsecondsOut = microseconds;
        return true;
    }
    bool SetSystemTime(int64_t newSeconds, int32_t newMicroseconds) override
    {
        seconds = newSeconds;
        microseconds = newMicroseconds;
        ++sets;
        return true;
    }
    void CopySystemTimeToHardwareClock() override { ++hardwareCopies; }

    // Unix seconds, for 2026-12-15 01:02:03 UTC.
    int64_t seconds = 1797296523;
    int32_t microseconds = 0;
    int sets = 0;
    int hardwareCopies = 0;
};

struct Answer
{
    uint32_t handle = 0;
    // A received status is one byte, 0 to 255, so -1 marks an exchange without a usable response
    // and equals no status a test expects.
    int status = -1;
    // Count byte and results.
    Bytes parameters;
};

// Device and controller share one thread. The device only works while PassUntil runs its command
// handler, so a blocking wait on the controller's socket would stall both sides.
class FirmwareOverOcp1Test : public FirmwareTest
{
protected:
    void SetUp() override
    {
        FirmwareTest::SetUp();
        ASSERT_TRUE(Ocp1HostInterface::GetInstance()->Initialize(m_sockets, 0, 0, 0));
        ASSERT_TRUE(Start(*OcaNetworkManager::GetInstance()));
        OcaCommandHandler::GetInstance()->Initialize(1024);
        m_loopback = std::make_unique<ocp1_test::LoopbackNetwork>();
        ASSERT_TRUE(OcaBlock::GetRootBlock()->AddObject(*m_loopback));
        ASSERT_TRUE(m_loopback->Start());
        ASSERT_TRUE(Firmware().SetNetwork(*m_loopback));
        LinuxOcaDeviceTimeManager::GetInstance()->SetClock(&m_clock);
        ASSERT_TRUE(Start(*LinuxOcaDeviceTimeManager::GetInstance()));
        // Comes last because it needs the listening port of the started network and a command
        // handler to accept the connection.
        Connect();
    }
    void TearDown() override
    {
        if (m_controller >= 0) {
            close(m_controller);
        }
        m_loopback->Stop();
        OcaCommandHandler::FreeInstance();
        // Managers are shut down in the reverse of the order in which they were recorded.
        for (auto manager = m_initialized.rbegin(); manager != m_initialized.rend(); ++manager) {
            (*manager)->Shutdown();
        }
        m_initialized.clear();
        // The root block was handed a reference to the loopback network in SetUp, so it is freed
        // before the network object is destroyed.
        OcaBlock::FreeRootBlock();
        m_loopback.reset();
        Ocp1HostInterface::GetInstance()->Terminate();
        Ocp1HostInterface::FreeInstance();
        FirmwareTest::TearDown();
    }

    // Runs the device in short passes and tests the condition after each one, so at least one pass
    // happens even if the condition already holds. It gives up after 20 seconds.
    bool PassUntil(const std::function<bool()>& condition)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            OcaCommandHandler::GetInstance()->RunWithTimeout(10);
            if (condition()) {
                return true;
            }
        }
        return false;
    }

    void Connect()
    {
        m_controller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(m_controller, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_loopback->GetListenPort());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel completes the handshake for a listening socket, so this blocking call returns
        // before the device has accepted. The next line runs the device until it has a session.
        ASSERT_EQ(0, connect(m_controller, reinterpret_cast<sockaddr*>(&address), sizeof address));
        ASSERT_TRUE(PassUntil([&]() { return !m_loopback->GetAcceptedSessions().empty(); }));
        OcaCommandHandler::GetInstance()->RunWithTimeout(0);
    }

    // Reads whole bytes while the device runs.
    bool ReceiveExactly(Bytes& bytes, size_t count)
    {
        return PassUntil([&]() {
            pollfd entry{m_controller, POLLIN, 0};
            // Polling with a zero timeout keeps recv from blocking, which would stop the device
            // too. The loop drains what has arrived, then returns to PassUntil for another device
            // pass.
            while (bytes.size() < count && poll(&entry, 1, 0) == 1) {
                uint8_t chunk[4096];
                // The cap leaves bytes beyond the requested count in the socket for the next read.
                const ssize_t got = recv(m_controller, chunk, std::min(sizeof chunk, count - bytes.size()), 0);
                if (got <= 0) {
                    // A closed or failed connection ends the wait at once instead of after 20
                    // seconds; the size comparison after PassUntil then reports failure.
                    return true;
                }
                bytes.insert(bytes.end(), chunk, chunk + got);
            }
            return bytes.size() >= count;
        }) && bytes.size() == count;
    }

    Answer Exchange(uint32_t target, uint16_t level, uint16_t index, uint8_t count = 0, const Bytes& parameters = {})
    {
        // Handles start at 1, so the default 0 in Answer never matches the first request.
        const uint32_t handle = ++m_handle;
        const Bytes request = Request(handle, target, level, index, oca_core::Concat({{count}, parameters}));
        // With MSG_NOSIGNAL a connection closed by the device fails this expectation instead of
        // killing the test with SIGPIPE.
        EXPECT_EQ(static_cast<ssize_t>(request.size()), send(m_controller, request.data(), request.size(), MSG_NOSIGNAL));
        Answer answer;
        Bytes header;
        if (!ReceiveExactly(header, 10)) {
            ADD_FAILURE() << "no response header";
            return answer;
        }
        // The header is a sync byte, two version bytes, a big-endian size, the type and a two-byte
        // message count. The size leaves out the sync byte.
        const uint32_t pduSize = (static_cast<uint32_t>(header[3]) << 24) | (static_cast<uint32_t>(header[4]) << 16) |
                                 (static_cast<uint32_t>(header[5]) << 8) | header[6];
        Bytes body;
        // Nine of the counted bytes are already read. A time answer with 9 parameter bytes has
        // size 27, leaving a body of 18. The minimum of 18 keeps the subtraction from wrapping and
        // guarantees that body[8] exists.
        if (header[0] != 0x3B || header[7] != 3 || pduSize < 18 || !ReceiveExactly(body, pduSize - 9)) {
            ADD_FAILURE() << "no response";
            return answer;
        }
        // Body bytes 0 to 3 hold the response's own size; the handle follows, then the status and
        // the parameters.
        answer.handle = (static_cast<uint32_t>(body[4]) << 24) | (static_cast<uint32_t>(body[5]) << 16) |
                        (static_cast<uint32_t>(body[6]) << 8) | body[7];
        answer.status = body[8];
        answer.parameters.assign(body.begin() + 9, body.end());
        EXPECT_EQ(handle, answer.handle);
        return answer;
    }
    int Status(uint32_t target, uint16_t level, uint16_t index, uint8_t count = 0, const Bytes& parameters = {})
    {
        return Exchange(target, level, index, count, parameters).status;
    }

    static constexpr uint32_t kFirmware = 3;
    static constexpr uint32_t kTime = 10;

    SocketFactory m_sockets;
    std::unique_ptr<ocp1_test::LoopbackNetwork> m_loopback;
    ManualClock m_clock;
    int m_controller = -1;
    uint32_t m_handle = 0;
};

TEST_F(FirmwareOverOcp1Test, AControllerUpdatesAPackage)
{
    Answer versions = Exchange(kFirmware, 3, 1);
    ASSERT_EQ(0, versions.status);
    EXPECT_EQ(oca_test::Hex(oca_core::Concat({{1}, U16(4), HostProcessorVersion(), Version(1, 3, 9, 9),
                                              Version(1, 0, 0, 13), Version(1, 0, 0, 14)})),
              oca_test::Hex(versions.parameters));

    const Bytes package = FileBytes(s_packages.ruviNew);
    ASSERT_EQ(0, Status(kFirmware, 3, 2));
    // The first attempt is sent with a wrong CRC and fails its check.
    ASSERT_EQ(0, Status(kFirmware, 3, 3, 1, U16(9)));
    // Only the first 900 bytes go out, while the CRC sent next is that of the whole package, so
    // the check must fail. This needs a package longer than 900 bytes.
    const Bytes first(package.begin(), package.begin() + 900);
    ASSERT_EQ(0, Status(kFirmware, 3, 4, 2, oca_core::Concat({U32(1), Blob(first)})));
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, Status(kFirmware, 3, 5, 1, Blob(U32(Crc(package)))));
    // An image that failed its check cannot be installed.
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, Status(kFirmware, 3, 6));

    // The retry begins the image again without repeating method 3.2, and its packet numbers
    // restart at 1.
    ASSERT_EQ(0, Status(kFirmware, 3, 3, 1, U16(9)));
    uint32_t id = 1;
    // A package of 2000 bytes would go out as packets 1, 2 and 3 with 900, 900 and 200 bytes.
    for (size_t offset = 0; offset < package.size(); offset += 900, ++id) {
        const Bytes packet(package.begin() + static_cast<long>(offset),
                           package.begin() + static_cast<long>(std::min(offset + 900, package.size())));
        ASSERT_EQ(0, Status(kFirmware, 3, 4, 2, oca_core::Concat({U32(id), Blob(packet)}))) << id;
    }
    EXPECT_EQ(0, Status(kFirmware, 3, 5, 1, Blob(U32(Crc(package)))));
    EXPECT_EQ(0, Status(kFirmware, 3, 6));
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, Status(kFirmware, 3, 8));
    // Asks the package database itself, so the installation is proved apart from what the device
    // reports.
    EXPECT_EQ("ruvi-4.41.17-1.noarch", m_root->Query("ruvi"));

    versions = Exchange(kFirmware, 3, 1);
    // Only the updated component's version changes; the other three entries stay as they were
    // before.
    EXPECT_EQ(oca_test::Hex(oca_core::Concat({{1}, U16(4), HostProcessorVersion(), Version(4, 41, 17, 9),
                                              Version(1, 0, 0, 13), Version(1, 0, 0, 14)})),
              oca_test::Hex(versions.parameters));
    // Unlike the numeric version list, this answer is text and keeps the package release, "-1".
    const Answer os = Exchange(kFirmware, 4, 1, 1, Text("ruvi"));
    EXPECT_EQ(0, os.status);
    EXPECT_EQ(oca_test::Hex(oca_core::Concat({{1}, Text("4.41.17-1")})), oca_test::Hex(os.parameters));
}

TEST_F(FirmwareOverOcp1Test, AControllerReadsAndSetsTheDeviceTime)
{
    const Answer read = Exchange(kTime, 3, 1);
    ASSERT_EQ(0, read.status);
    ASSERT_EQ(9u, read.parameters.size());
    uint64_t time = 0;
    // Starts at 1 to skip the count byte; the eight time bytes are big-endian.
    for (size_t i = 1; i < 9; ++i) {
        time = (time << 8) | read.parameters[i];
    }
    // The upper 32 bits count seconds since 1900, which is 2208988800 more than Unix time:
    // 4006285323 here. The lower half is the fraction, zero because the clock's microseconds are
    // 0.
    EXPECT_EQ(static_cast<uint64_t>(1797296523 + 2208988800LL) << 32, time);

    const uint64_t later = time + (3600ull << 32);
    EXPECT_EQ(0, Status(kTime, 3, 2, 1, oca_core::Concat({U32(static_cast<uint32_t>(later >> 32)), U32(0)})));
    // The device must convert back to Unix seconds, giving 1797300123.
    EXPECT_EQ(1797296523 + 3600, m_clock.seconds);
    EXPECT_EQ(1, m_clock.sets);
    // One set from the controller leads to exactly one copy into the hardware clock.
    EXPECT_EQ(1, m_clock.hardwareCopies);
}

}  // namespace
}  // namespace firmware_test
