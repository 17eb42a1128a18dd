// The ruvid program's log against peers that repeat themselves: every line a
// request or a datagram can make come again is limited per statement and
// counted, the counts still held are written at exit, an empty read is no
// error, and text from a peer never starts a line of its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ruvip.h"
#include "test_ruvid_daemon_support.h"

namespace ruvid_daemon_log_test {

namespace ruvi_test {
namespace {

// Lines one statement may write in one window of the limit.
constexpr size_t kLimitLines = 10;

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class RuvidLogLimitTest : public RuvidDaemonTest {};

// Refusals of four kinds, from a local and a remote client, each far more
// often than the limit allows; the daemon is then stopped in order.
TEST_F(RuvidLogLimitTest, RefusedRequestsLeaveTheLimitsLinesAndCountsForEveryOne)
{
    ASSERT_TRUE(StartDaemon({"-ll=notice"}));
    RuvipClient* local = ConnectedClient();
    RuvipClient* remote = ConnectedClient("127.0.0.2");
    constexpr size_t kRequests = 35;

    struct refusal_kind {
        const char* name;
        std::string text;  // part of the statement's line
        std::function<::testing::AssertionResult(size_t, received_message*)> send;
        uint16_t status;
    };
    device_ptr request = local->NewDevice();
    const std::vector<refusal_kind> kinds = {
        {"status parts", "refusing status parts in a request",
         [&](size_t, received_message* response) {
             return local->SetComponent(
                 DataFor(request.get(), RUVI_COMPONENT_TYPE_BASE, {0, 0, RUVI_BASE_FIELD_VODUZO_STATE}), response);
         },
         RUVIP_STATUS_INVALIDDATA},
        {"remote access from a remote client", "refusing a change of remote access",
         [&](size_t, received_message* response) {
             return remote->SetComponent(
                 DataFor(request.get(), RUVI_COMPONENT_TYPE_BASE, {RUVI_BASE_CONFIG_REMOTE_ACCESS_ENABLED, 0, 0}),
                 response);
         },
         RUVIP_STATUS_POLICY},
        {"move of a missing preset", "error moving a saved model",
         [&](size_t i, received_message* response) {
             return local->ServerConfig(RUVIP_OPCODE_MOVE_SERVER_CONFIG, "missing-" + std::to_string(i), "moved",
                                        response);
         },
         RUVIP_STATUS_SYSTEM},
        {"undecodable body", "finished(error reading component",
         [&](size_t, received_message* response) {
             return local->SendBody(ruvip_component_to_opcode(RUVI_COMPONENT_TYPE_DHCP), {0xff, 0xff, 0xff}, response);
         },
         RUVIP_STATUS_INVALIDDATA},
    };
    // Interleaved, so that a limit shared between statements would starve the later ones.
    for (size_t i = 0; i < kRequests; ++i) {
        for (const refusal_kind& kind : kinds) {
            received_message response;
            ASSERT_TRUE(kind.send(i, &response)) << kind.name;
            ASSERT_EQ(response.status, kind.status) << kind.name << ": " << ::testing::PrintToString(response);
        }
    }
    int status = -1;
    ASSERT_TRUE(StopDaemon(SIGINT, &status));
    EXPECT_EQ(status, 0);

    const std::string log = LogText();
    for (const refusal_kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const statement_lines lines = LinesOf(log, kind.text);
        // Each statement has its own lines, however the others fare.
        EXPECT_GE(lines.written, kLimitLines);
        // At most the limit's lines in each window, and a window that held
        // lines back says so once: in the next window or at the exit.
        EXPECT_LE(lines.written, kLimitLines * (lines.count_lines + 1));
        EXPECT_GE(lines.count_lines, 1u);
        // Nothing is lost uncounted.
        EXPECT_EQ(lines.written + lines.counted, kRequests) << log;
    }
}

// The Internet checksum of the UDP pseudo-header, header and payload.
uint16_t UdpChecksum(uint32_t source, uint32_t destination, const std::vector<uint8_t>& segment)
{
    uint32_t sum = 0;
    auto add16 = [&](uint16_t value) { sum += value; };
    add16(static_cast<uint16_t>(ntohl(source) >> 16));
    add16(static_cast<uint16_t>(ntohl(source)));
    add16(static_cast<uint16_t>(ntohl(destination) >> 16));
    add16(static_cast<uint16_t>(ntohl(destination)));
    add16(IPPROTO_UDP);
    add16(static_cast<uint16_t>(segment.size()));
    for (size_t i = 0; i < segment.size(); i += 2) {
        const uint16_t high = segment[i];
        const uint16_t low = i + 1 < segment.size() ? segment[i + 1] : 0;
        add16(static_cast<uint16_t>(high << 8 | low));
    }
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    const uint16_t checksum = static_cast<uint16_t>(~sum);
    return checksum == 0 ? 0xffff : checksum;
}

// A UDP datagram to 127.0.0.1:port whose checksum is wrong. Its payload is
// long enough that the kernel checks the sum only when the datagram is read:
// the socket is reported readable, and the read finds nothing.
std::vector<uint8_t> DatagramWithBadChecksum(uint16_t port)
{
    const std::vector<uint8_t> payload(200, 0x10);
    std::vector<uint8_t> segment(8);
    const uint16_t source_port = 40000;
    const uint16_t length = static_cast<uint16_t>(segment.size() + payload.size());
    segment[0] = source_port >> 8;
    segment[1] = source_port & 0xff;
    segment[2] = port >> 8;
    segment[3] = port & 0xff;
    segment[4] = length >> 8;
    segment[5] = length & 0xff;
    segment.insert(segment.end(), payload.begin(), payload.end());
    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    const uint16_t wrong = static_cast<uint16_t>(UdpChecksum(loopback, loopback, segment) ^ 0x5a5a);
    segment[6] = wrong >> 8;
    segment[7] = wrong & 0xff;
    return segment;
}

TEST_F(RuvidLogLimitTest, AReadThatFindsNothingIsNoError)
{
    ASSERT_TRUE(StartDaemon());
    RuvipClient* client = ConnectedClient();
    const int raw = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP);
    ASSERT_GE(raw, 0) << strerror(errno);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (uint16_t port : {kRequestPort, kCarpPort}) {
        const std::vector<uint8_t> bad = DatagramWithBadChecksum(port);
        for (int i = 0; i < 40; ++i)
            ASSERT_EQ(::sendto(raw, bad.data(), bad.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)),
                      static_cast<ssize_t>(bad.size()));
    }
    ::close(raw);
    // The kernel drops each one as the daemon reads it.
    EXPECT_TRUE(WaitFor([] { return ReceiveQueuesEmpty(kRequestPort) && ReceiveQueuesEmpty(kCarpPort); },
                        kDaemonPatience));
    received_message alive;
    ASSERT_TRUE(client->Get(RUVI_COMPONENT_TYPE_BASE, &alive));
    EXPECT_EQ(alive.status, ZGCP2_SC_RESPONSE);

    const std::string log = LogText();
    EXPECT_EQ(log.find("Error recving"), std::string::npos) << log;
    EXPECT_EQ(log.find("timed out"), std::string::npos) << log;
}

struct forged_text_case {
    const char* name;
    std::function<::testing::AssertionResult(RuvipClient*, ruvi_device*, received_message*)> send;
};

// A name with a line break, in every place a client can put one, at the
// daemon's most talkative level: the break shows as \x0a and no line of the
// log is the client's.
TEST_F(RuvidLogLimitTest, ANameWithALineBreakForgesNoLine)
{
    const std::string forged = "x\nError forged line";
    const forged_text_case cases[] = {
        {"host name",
         [&](RuvipClient* client, ruvi_device* device, received_message* response) {
             strcpy(ruvi_device_get_base(device)->host_name, forged.c_str());
             return client->SetComponent(DataFor(device, RUVI_COMPONENT_TYPE_BASE, {0, 0, RUVI_BASE_FIELD_HOST_NAME}),
                                         response);
         }},
        {"domain name",
         [&](RuvipClient* client, ruvi_device* device, received_message* response) {
             strcpy(ruvi_device_get_base(device)->dns_domain_name, forged.c_str());
             return client->SetComponent(
                 DataFor(device, RUVI_COMPONENT_TYPE_BASE, {0, 0, RUVI_BASE_FIELD_DNS_DOMAIN_NAME}), response);
         }},
        {"DNS domain name",
         [&](RuvipClient* client, ruvi_device* device, received_message* response) {
             strcpy(ruvi_device_get_dns(device)->domain_name, forged.c_str());
             return client->SetComponent(DataFor(device, RUVI_COMPONENT_TYPE_DNS, {0, 0, RUVI_DNS_FIELD_DOMAIN_NAME}),
                                         response);
         }},
        {"preset name",
         [&](RuvipClient* client, ruvi_device*, received_message* response) {
             return client->ServerConfig(RUVIP_OPCODE_COPY_SERVER_CONFIG, forged, "copy", response);
         }},
    };
    ASSERT_TRUE(StartDaemon({"-ll=verbose"}));
    RuvipClient* client = ConnectedClient();
    for (const forged_text_case& c : cases) {
        device_ptr device = client->NewDevice();
        received_message response;
        ASSERT_TRUE(c.send(client, device.get(), &response)) << c.name;
    }
    int status = -1;
    ASSERT_TRUE(StopDaemon(SIGINT, &status));

    const std::string log = LogText();
    size_t escaped = 0;
    size_t anywhere = 0;
    for (const std::string& line : Lines(log)) {
        escaped += CountOf(line, "x\\x0aError forged line");
        anywhere += CountOf(line, "Error forged line");
    }
    // Every case shows up, and only ever behind its escaped line break.
    EXPECT_GE(escaped, std::size(cases)) << log;
    EXPECT_EQ(anywhere, escaped) << log;
}

}  // namespace
}  // namespace ruvi_test
}  // namespace ruvid_daemon_log_test
