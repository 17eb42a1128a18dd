// pktsend run as the program, sending to listeners on the loopback interface
// of a network namespace of the test's own, where every port is free.

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hal_sockaddr.h"
#include "hal_socket.h"
#include "netns_fixture.h"
#include "tool_process.h"

namespace pktsend_test {

namespace {

using tools_test::ToolProcess;
using Bytes = std::vector<uint8_t>;

// The refusal tests listen here too, so that "9000x", " 9000" or "+9000", read loosely as 9000,
// would be seen to send.
constexpr uint16_t kPort = 9000;
// Where a port read loosely would send: "70000" cut to 16 bits, "-1" as 65535.
constexpr uint16_t kWrappedPort = 4464;
// Both values follow from keeping 16 bits: 70000 - 65536 = 4464, and -1 becomes 65535.
constexpr uint16_t kNegativePort = 65535;

// The tests compare the tool's whole error output with these texts, so the final line feed counts.
constexpr char kArgcTooSmall[] = "send_message: argc too small\n";
constexpr char kBadSockaddr[] =
    "send_message: error initialising sockaddr: invalid parameter: (0x0003=INVALIDPARAMETER)\n";

Bytes BytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// A text and its terminating NUL.
Bytes WithNul(const std::string& text)
{
    // "hello" becomes 6 bytes and the empty text becomes the single byte 0, so even an empty text
    // makes a datagram that is not empty.
    Bytes bytes = BytesOf(text);
    bytes.push_back(0);
    return bytes;
}

class PktsendTest : public ruvi_test::NetnsTest {
protected:
    void TearDown() override
    {
        // The sockets belong to the fixture and are closed before the base class's own teardown
        // runs.
        for (auto& listener : listeners_)
            hal_socket_close(&listener.second);
        NetnsTest::TearDown();
    }

    // Call this before the tool starts, since a datagram sent to a port without a listener is
    // lost. The ASSERTs only return from this function, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void Listen(uint16_t port)
    {
        hal_sockaddr address;
        ASSERT_EQ(hal_sockaddr_init_loopback(&address, HAL_AF_INET, port), HAL_ERROR_SUCCESS);
        hal_socket socket = HAL_SOCKET_NONE;
        ASSERT_EQ(hal_socket_bind_datagram(&socket, &address), HAL_ERROR_SUCCESS) << port;
        // Received reads until a receive fails. On a blocking socket, the read after the last
        // datagram would wait for ever.
        ASSERT_EQ(hal_socket_set_blocking(socket, 0), HAL_ERROR_SUCCESS);
        listeners_[port] = socket;
    }

    // Every datagram waiting at the port. The tool has ended by then, so
    // whatever it sent over the loopback interface is already queued.
    std::vector<Bytes> Received(uint16_t port)
    {
        std::vector<Bytes> datagrams;
        hal_error result = HAL_ERROR_SUCCESS;
        while (result == HAL_ERROR_SUCCESS) {
            uint8_t buffer[4096];
            // The length is the buffer's size going in and the datagram's size coming out, so it
            // is set afresh for each read. With 4096 bytes of room, a datagram that was not cut to
            // 1500 would show its real size.
            size_t length = sizeof(buffer);
            // Listen must have succeeded for this port, because operator[] adds an entry for a
            // port it does not know.
            result = hal_socket_recv(listeners_[port], buffer, &length);
            if (result == HAL_ERROR_SUCCESS)
                datagrams.emplace_back(buffer, buffer + length);
        }
        return datagrams;
    }

    std::map<uint16_t, hal_socket> listeners_;
};

// --- Sending: the text and its NUL, cut to one 1500-byte datagram -----------------------

struct SendCase {
    // Used as the test's name without any clean-up, so it may hold only letters, digits and
    // underscores, and must differ from the other names in its table.
    const char* name;
    std::vector<std::string> args;
    uint16_t port;
    // The exact bytes expected, with the terminating NUL.
    Bytes datagram;
};

// googletest finds this overload by the argument's type and prints the name in place of up to 2000
// characters of text.
void PrintTo(const SendCase& c, std::ostream* os)
{
    *os << c.name;
}

class PktsendSends : public PktsendTest, public testing::WithParamInterface<SendCase> {};

TEST_P(PktsendSends, OneDatagramWithTheText)
{
    const SendCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Listen(c.port));
    ToolProcess tool;
    ASSERT_TRUE(tool.Start("pktsend", c.args));
    // The tool has to end before the queue is read; otherwise a datagram still to come would be
    // missed.
    ASSERT_TRUE(tool.RunToExit());
    EXPECT_EQ(tool.ExitStatus(), 0) << tool.Transcript();
    EXPECT_EQ(tool.Out(), "");
    EXPECT_EQ(tool.Err(), "");
    const std::vector<Bytes> received = Received(c.port);
    // Checked before received[0] is read, and it also fails if a long text was split over two
    // datagrams.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], c.datagram);
}

// The limit counts the NUL: 1499 characters and the NUL make 1500 bytes and go out whole. With
// 1500 characters it would be 1501 bytes, so one character is dropped and the NUL stays last,
// which is why the expected text has 1499.
INSTANTIATE_TEST_SUITE_P(
    Texts, PktsendSends,
    testing::Values(
        SendCase{"short_text", {"127.0.0.1", "9000", "hello"}, kPort, WithNul("hello")},
        SendCase{"empty_text", {"127.0.0.1", "9000", ""}, kPort, Bytes{0x00}},
        SendCase{"text_with_blanks", {"127.0.0.1", "9000", "set clock 1"}, kPort, WithNul("set clock 1")},
        SendCase{"largest_whole_text", {"127.0.0.1", "9000", std::string(1499, 'x')}, kPort,
                 WithNul(std::string(1499, 'x'))},
        SendCase{"one_character_too_many", {"127.0.0.1", "9000", std::string(1500, 'y')}, kPort,
                 WithNul(std::string(1499, 'y'))},
        SendCase{"long_text", {"127.0.0.1", "9000", std::string(2000, 'z')}, kPort, WithNul(std::string(1499, 'z'))},
        SendCase{"further_arguments_ignored", {"127.0.0.1", "9000", "first", "second"}, kPort, WithNul("first")},
        SendCase{"lowest_port", {"127.0.0.1", "1", "low"}, 1, WithNul("low")},
        SendCase{"highest_port", {"127.0.0.1", "65535", "high"}, 65535, WithNul("high")}),
    [](const testing::TestParamInfo<SendCase>& info) { return std::string(info.param.name); });

// --- Refusals: nothing is sent anywhere a loose reading would have sent -----------------

struct RefusalCase {
    const char* name;
    std::vector<std::string> args;
    std::string error;
    // The refusals here all end with 3, the number the sockaddr message shows as 0x0003.
    int status;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class PktsendRefuses : public PktsendTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(PktsendRefuses, WithTheErrorAndNothingSent)
{
    const RefusalCase& c = GetParam();
    // The listeners must be open before the tool runs, or a datagram to a wrongly read port would
    // vanish and the test would pass.
    for (uint16_t port : {kPort, kWrappedPort, kNegativePort})
        ASSERT_NO_FATAL_FAILURE(Listen(port));
    ToolProcess tool;
    ASSERT_TRUE(tool.Start("pktsend", c.args));
    ASSERT_TRUE(tool.RunToExit());
    EXPECT_EQ(tool.ExitStatus(), c.status);
    EXPECT_EQ(tool.Err(), c.error);
    EXPECT_EQ(tool.Out(), "");
    for (uint16_t port : {kPort, kWrappedPort, kNegativePort})
        EXPECT_TRUE(Received(port).empty()) << "something arrived at port " << port;
}

// The argument count is checked before any value is. A text is present in each address and port
// case, so that only the value under test can be the reason for the refusal.
INSTANTIATE_TEST_SUITE_P(
    Arguments, PktsendRefuses,
    testing::Values(RefusalCase{"no_arguments", {}, kArgcTooSmall, 3},
                    RefusalCase{"no_text", {"127.0.0.1", "9000"}, kArgcTooSmall, 3},
                    // inet_aton would read these as 127.0.0.1.
                    RefusalCase{"short_address", {"127.1", "9000", "x"}, kBadSockaddr, 3},
                    RefusalCase{"octet_with_leading_zero", {"127.0.0.01", "9000", "x"}, kBadSockaddr, 3},
                    RefusalCase{"octet_above_255", {"127.0.0.256", "9000", "x"}, kBadSockaddr, 3},
                    RefusalCase{"host_name", {"localhost", "9000", "x"}, kBadSockaddr, 3},
                    RefusalCase{"empty_address", {"", "9000", "x"}, kBadSockaddr, 3},
                    RefusalCase{"port_zero", {"127.0.0.1", "0", "x"}, kBadSockaddr, 3},
                    RefusalCase{"port_beyond_16_bits", {"127.0.0.1", "65536", "x"}, kBadSockaddr, 3},
                    RefusalCase{"port_that_would_wrap", {"127.0.0.1", "70000", "x"}, kBadSockaddr, 3},
                    RefusalCase{"negative_port", {"127.0.0.1", "-1", "x"}, kBadSockaddr, 3},
                    RefusalCase{"port_with_letters", {"127.0.0.1", "9000x", "x"}, kBadSockaddr, 3},
                    RefusalCase{"port_with_blank", {"127.0.0.1", " 9000", "x"}, kBadSockaddr, 3},
                    RefusalCase{"port_with_sign", {"127.0.0.1", "+9000", "x"}, kBadSockaddr, 3},
                    RefusalCase{"empty_port", {"127.0.0.1", "", "x"}, kBadSockaddr, 3}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A destination the namespace has no route to: the send itself fails, and
// the tool says so instead of reporting success.
TEST_F(PktsendTest, ReportsAFailedSend)
{
    ToolProcess tool;
    ASSERT_TRUE(tool.Start("pktsend", {"10.1.2.3", "9000", "x"}));
    ASSERT_TRUE(tool.RunToExit());
    // The exit status is the error's own number: 0x0022 is 34, which fits the eight bits that a
    // process exit status keeps.
    EXPECT_EQ(tool.ExitStatus(), static_cast<int>(HAL_ERROR_NETUNREACH)) << tool.Transcript();
    EXPECT_EQ(tool.Err(), "send_message: error sending message: network unreachable: (0x0022=NETUNREACH)\n");
}

}  // namespace

}  // namespace pktsend_test
