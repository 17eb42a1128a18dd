// voduzoctl run as the program against a stand-in of the control-and-
// monitoring service on its fixed address 127.0.0.1:8900, inside a network
// namespace of the test's own. The test serves the stand-in while the tool
// runs and checks the vendor bodies byte for byte as they arrive in the
// service's Send Message requests.

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hal_sockaddr.h"
#include "named_cases.h"
#include "netns_fixture.h"
#include "tool_process.h"
#include "voduzo/fake_voduzo_service.h"
#include "voduzo_ipc.h"
#include "voduzo_networks.h"

namespace voduzoctl_test {

namespace {

using tools_test::ContainsInOrder;
using tools_test::ToolProcess;
using named_cases::CaseName;
using named_cases::PrintTo;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kServicePort = 8900;

// The local IPC, host byte order.
constexpr size_t kIpcOffsetOpcode = 6;
// What follows the 16-bit channel type depends on the channel. A control request carries the
// timeout seconds at 12, the microseconds at 16 and a 32-byte target name at 20, which puts its
// message at 20 + 32 = 52.
constexpr size_t kIpcOffsetChannelType = 10;
constexpr size_t kIpcOffsetTimeoutSeconds = 12;
constexpr size_t kIpcOffsetTimeoutMicroseconds = 16;
constexpr size_t kIpcOffsetTargetName = 20;
constexpr size_t kIpcTargetNameSize = 32;
constexpr size_t kIpcOffsetControlMessage = 52;
// Broadcast and local requests have neither timeout nor target, so the message follows the channel
// type directly at 10 + 2 = 12. Reading one kind of request with the other's offset would compare
// unrelated bytes.
constexpr size_t kIpcOffsetChannelMessage = 12;
constexpr uint16_t kOpcodeConnect = 0x0100;
constexpr uint16_t kOpcodeDisconnect = 0x0101;
constexpr uint16_t kOpcodeSendMessage = 0x0400;

// The voduzo message inside, big-endian.
constexpr size_t kMessageOffsetClass = 0;
// The size stored here counts the 24-byte head and the body together.
constexpr size_t kMessageOffsetSize = 2;
constexpr size_t kMessageOffsetVendor = 16;
constexpr size_t kMessageHeadSize = 24;
// Eight characters without a terminator. They fill bytes 16 to 23 of the message, which is why the
// head ends at 24.
const Bytes kHalvorin = {'H', 'a', 'l', 'v', 'o', 'r', 'i', 'n'};

constexpr uint16_t kChannelControl = 0;
constexpr uint16_t kChannelBroadcast = 3;
constexpr uint16_t kChannelLocal = 4;

// Goes into the delay field of the body head, big-endian: 1000000 is 0x000f4240, sent as 00 0f 42
// 40. Which types carry it is fixed per message type: in the tables below a query and a setting of
// the same type use the same delay, either this one or 0.
constexpr uint32_t kSlow = 1000000;

// Copies the bytes instead of casting the pointer, because the offset need not be aligned for the
// type. The value is read in the order of the machine running the test, which is also the tool's.
// There is no bounds check: the datagram must reach at least offset + 2.
uint16_t Host16(const Bytes& bytes, size_t offset)
{
    uint16_t value = 0;
    memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

// The four-byte counterpart of Host16, under the same rule: the datagram must reach offset + 4.
uint32_t Host32(const Bytes& bytes, size_t offset)
{
    uint32_t value = 0;
    memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

// Puts the value together byte by byte, so the result does not depend on the host's byte order:
// 0x1f followed by 0x90 gives 0x1f90, which is 8080. Both bytes must lie within the vector.
uint16_t Be16(const Bytes& bytes, size_t offset)
{
    return static_cast<uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

// The 8-byte body head: version 0x0604, type, congestion delay.
Bytes Head(uint16_t type, uint32_t delay)
{
    // Head(0x0061, kSlow), for example, gives 06 04 00 61 00 0f 42 40. The casts keep the low
    // eight bits of each shifted value, and the braces would not accept the wider values without
    // them.
    return {0x06,
            0x04,
            static_cast<uint8_t>(type >> 8),
            static_cast<uint8_t>(type),
            static_cast<uint8_t>(delay >> 24),
            static_cast<uint8_t>(delay >> 16),
            static_cast<uint8_t>(delay >> 8),
            static_cast<uint8_t>(delay)};
}

// Joins the parts in the order given, so a table row can show head, fixed fields and records as
// separate groups while the test compares one flat body.
Bytes Cat(std::vector<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Zeros(size_t count)
{
    // The parentheses matter: braces would name a list of two bytes, count and 0, instead of count
    // zeros.
    return Bytes(count, 0);
}

// A text in a field of that size, zero-filled.
Bytes Field(const std::string& text, size_t size)
{
    // Field("_ALT1", 16) gives the five characters and eleven zeros. A text as long as the field
    // or longer is cut to the field's size and leaves no closing zero, so rows that expect a
    // terminator must pass a shorter text.
    Bytes field(size, 0);
    memcpy(field.data(), text.data(), text.size() < size ? text.size() : size);
    return field;
}

// The general usage, which closes the error output of each refused command. It is compared as a
// whole, so a control added to the tool or moved in its list has to be changed here as well.
std::string UsageLine()
{
    return tools_test::ToolPath("voduzoctl") +
           " controlled_device interface|clocking|uclocking|master|name_id|ifstats|igmp|versions|srate|pullup|enc|"
           "audio_interface|sysreset|tbk|access|manf_versions|identify|errthres|rxerrq|metering|serial|upgrade\n";
}

// A handler's usage line for the tool's path.
std::string Line(const std::string& rest)
{
    return tools_test::ToolPath("voduzoctl") + " controlled_device " + rest + "\n";
}

// Runs the real program against the fake service. A test first scripts the fake if it needs
// special answers, then calls StartServiceAndTool and FinishRun, and only after that inspects what
// was received and printed. The fake answers while its Serve function is running, so waiting for
// the tool without the Serving() pump would leave its requests unanswered.
class VoduzoctlTest : public ruvi_test::NetnsTest {
protected:
    // ASSERT macros return from the function they stand in, so the helpers return void and their
    // callers wrap them in ASSERT_NO_FATAL_FAILURE. Without the wrapper a test would carry on
    // after a failed start.
    void StartService() { ASSERT_TRUE(fake_.Start(kServicePort)); }

    // The stand-in listens before the tool starts, so no request goes astray.
    void StartServiceAndTool(ToolProcess& tool, const std::vector<std::string>& args)
    {
        ASSERT_NO_FATAL_FAILURE(StartService());
        ASSERT_TRUE(tool.Start("voduzoctl", args));
    }

    // Gives the process runner something to do while it waits: each call lets the fake serve for a
    // short slice. The lambda holds this, so it must not be kept beyond the fixture.
    tools_test::Pump Serving()
    {
        return [this] { fake_.Serve(20); };
    }

    // The tool has ended and the service has heard all it said.
    void FinishRun(ToolProcess& tool, bool says_goodbye)
    {
        ASSERT_TRUE(tool.RunToExit(Serving()));
        // The tool can exit before the fake has read its last datagram, so the fake goes on
        // serving until the Disconnect arrives. Without this wait Opcodes() could come up one
        // short. A Disconnect that never comes is a non-fatal failure, which lets the caller's
        // remaining checks still report.
        if (says_goodbye && fake_.ReceivedWith(kOpcodeDisconnect).empty()) {
            EXPECT_TRUE(fake_.ServeUntil(kOpcodeDisconnect, 2000)) << "no Disconnect\n" << tool.Transcript();
        }
    }

    // Lists the opcodes in the order the fake recorded its datagrams, so one comparison covers the
    // kind, number and order of the requests.
    std::vector<uint16_t> Opcodes() const
    {
        std::vector<uint16_t> opcodes;
        for (const Bytes& datagram : fake_.received())
            opcodes.push_back(Host16(datagram, kIpcOffsetOpcode));
        return opcodes;
    }

    // GoogleTest builds a new fixture object for each test, so scripted statuses and received
    // datagrams do not carry over from one test to the next.
    FakeVoduzoService fake_;
};

// --- Sending: the body each control builds, on the channel it belongs to ---------------

struct SendCase {
    const char* name;
    // The words after the program name. The first one names the device, the second the control.
    std::vector<std::string> args;
    // Decides where the message starts in the request, whether a timeout and target are checked,
    // and which "sent" line the tool is expected to print.
    uint16_t channel;
    std::string target;  // control messages only
    // Everything after the 24-byte message head, beginning with the 8 bytes that Head() builds.
    Bytes body;
    bool query_note;  // "sending query message" is printed
};

// The parameter comes in through WithParamInterface because VoduzoctlTest is already a GoogleTest
// fixture. TestWithParam would bring in testing::Test a second time.
class VoduzoctlSends : public VoduzoctlTest, public testing::WithParamInterface<SendCase> {};

// Runs one command line to its end and then takes the single Send Message request apart from the
// outside in: channel, timeout and target, message head, body. The printed lines are checked last,
// against the same row.
TEST_P(VoduzoctlSends, TheBodyThroughTheService)
{
    const SendCase& c = GetParam();
    ToolProcess tool;
    ASSERT_NO_FATAL_FAILURE(StartServiceAndTool(tool, c.args));
    ASSERT_NO_FATAL_FAILURE(FinishRun(tool, true));
    EXPECT_EQ(tool.ExitStatus(), 0) << tool.Transcript();
    EXPECT_EQ(tool.Err(), "");
    // The whole sequence is compared, so a repeated send, a send before the Connect or an extra
    // request fails here.
    EXPECT_EQ(Opcodes(), (std::vector<uint16_t>{kOpcodeConnect, kOpcodeSendMessage, kOpcodeDisconnect}));

    const std::vector<Bytes> sent = fake_.ReceivedWith(kOpcodeSendMessage);
    // Has to stop the test on failure, because the next line takes the first element.
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& request = sent[0];
    EXPECT_EQ(Host16(request, kIpcOffsetChannelType), c.channel);
    size_t message = kIpcOffsetChannelMessage;
    if (c.channel == kChannelControl) {
        message = kIpcOffsetControlMessage;
        EXPECT_EQ(Host32(request, kIpcOffsetTimeoutSeconds), 5u);
        EXPECT_EQ(Host32(request, kIpcOffsetTimeoutMicroseconds), 0u);
        // All 32 bytes are compared, so the zero fill behind the name is checked along with the
        // name. For the local device the row's target is empty and the field must be all zeros.
        EXPECT_EQ(Bytes(request.begin() + kIpcOffsetTargetName,
                        request.begin() + kIpcOffsetTargetName + kIpcTargetNameSize),
                  Field(c.target, kIpcTargetNameSize));
    }
    // The reads and iterator sums below have no bounds checks of their own. This assertion keeps
    // them inside the request when a datagram is too short.
    ASSERT_GE(request.size(), message + kMessageHeadSize);
    EXPECT_EQ(Be16(request, message + kMessageOffsetClass), 0xffff);
    // A body that is only a head gives 24 + 8 = 32; the clocking body of 36 bytes gives 60.
    EXPECT_EQ(Be16(request, message + kMessageOffsetSize), kMessageHeadSize + c.body.size());
    EXPECT_EQ(Bytes(request.begin() + message + kMessageOffsetVendor,
                    request.begin() + message + kMessageOffsetVendor + kHalvorin.size()),
              kHalvorin);
    // Runs to the end of the datagram, so surplus bytes after the body fail as well as wrong ones.
    EXPECT_EQ(Bytes(request.begin() + message + kMessageHeadSize, request.end()), c.body);

    // The tool words this line differently for each of the three channels, which ties its output
    // to the channel seen in the request.
    const char* sent_line = c.channel == kChannelLocal       ? "sending local control message with request_id "
                            : c.channel == kChannelBroadcast ? "sent broadcast message with request id "
                                                             : "sent control message with request id ";
    std::vector<std::string> out;
    if (c.query_note)
        out.push_back("sending query message\n");
    // The response pieces appear twice on purpose: the first pair answers the Connect, the second
    // the message, and the "sent" line must stand between them. The pieces stop before the request
    // ids, because the rows do not fix those numbers.
    out.insert(out.end(), {"Connecting, request id is 0x", "Got response for request 0x", ": success\n", sent_line,
                           "Got response for request 0x", ": success\n"});
    EXPECT_TRUE(ContainsInOrder(tool.Out(), out));
    // The ordered search above cannot show that a line is absent or printed twice, so the note is
    // counted: exactly once for a query, not at all otherwise.
    EXPECT_EQ(tools_test::CountOf(tool.Out(), "sending query message"), c.query_note ? 1u : 0u);
    EXPECT_EQ(tool.Out().find("Error"), std::string::npos) << tool.Out();
}

// A control sent to the local device on the control channel, not a query.
SendCase Control(const char* name, const std::vector<std::string>& words, Bytes body)
{
    // "localhost" stands for the local device, which is why the rows made here expect an empty
    // target.
    std::vector<std::string> args = {"localhost"};
    args.insert(args.end(), words.begin(), words.end());
    return SendCase{name, args, kChannelControl, "", std::move(body), false};
}

// A query of the local device on the control channel: the tool says it sends
// one.
SendCase Query(const char* name, const std::string& control, Bytes body)
{
    // Only the control's name is passed. With no further words the tool asks for the current
    // settings instead of changing them, and the row expects the query note.
    return SendCase{name, {"localhost", control}, kChannelControl, "", std::move(body), true};
}

// Must stay longer than 31 characters, or the row that uses it would no longer show the cut.
const std::string kName40 = "a-device-name-of-forty-characters-long-x";

// Rows made with Query expect the control's usual body with its fields zeroed, so the change mask
// selects nothing. For clocking these are 28 zeros, the same 2 + 2 + 4 + 16 + 4 bytes that
// Clocking() fills in below. Rows made with Control send just the 8-byte head and print no query
// note, although most of them ask for information too. Two rows are written out in full because
// they leave the control channel: master is broadcast and access is local.
INSTANTIATE_TEST_SUITE_P(
    Queries, VoduzoctlSends,
    testing::Values(
        Control("versions", {"versions"}, Head(0x0061, kSlow)),
        Control("ifstats", {"ifstats"}, Head(0x0041, kSlow)),
        Control("audio_interface", {"audio_interface"}, Head(0x0087, kSlow)),
        Control("manf_versions", {"manf_versions"}, Head(0x00c1, kSlow)),
        Control("identify", {"identify"}, Head(0x0063, kSlow)),
        Control("rxerrq", {"rxerrq"}, Head(0x0111, kSlow)),
        SendCase{"master_is_broadcast", {"localhost", "master"}, kChannelBroadcast, "", Head(0x0023, kSlow), false},
        // A query row takes no arguments; any given are not looked at.
        Control("query_ignores_arguments", {"versions", "x=1"}, Head(0x0061, kSlow)),
        Query("interface_query", "interface", Cat({Head(0x0013, 0), Zeros(8)})),
        Query("clocking_query", "clocking", Cat({Head(0x0021, 0), Zeros(28)})),
        Query("uclocking_query", "uclocking", Cat({Head(0x0025, 0), Zeros(8)})),
        Query("igmp_query", "igmp", Cat({Head(0x0051, kSlow), Zeros(4)})),
        Query("srate_query", "srate", Cat({Head(0x0081, 0), Zeros(8)})),
        Query("pullup_query", "pullup", Cat({Head(0x0085, 0), Zeros(8)})),
        Query("enc_query", "enc", Cat({Head(0x0083, 0), Zeros(8)})),
        Query("tbk_query", "tbk", Cat({Head(0x00a1, kSlow), Zeros(12)})),
        SendCase{"access_query_is_local", {"localhost", "access"}, kChannelLocal, "",
                 Cat({Head(0x00b1, kSlow), Zeros(4)}), true},
        Query("errthres_query", "errthres", Cat({Head(0x0113, kSlow), Zeros(8)})),
        Query("metering_query", "metering", Cat({Head(0x00e1, kSlow), Zeros(20)})),
        Query("serial_query", "serial", Cat({Head(0x00f1, kSlow), Zeros(4)}))),
    CaseName());

// Both "localhost" and "broadcast" leave the target field empty and still use the control channel;
// another word goes into the field as typed. The 40-character name is cut to 31, so the 32-byte
// field keeps a closing zero.
INSTANTIATE_TEST_SUITE_P(
    Targets, VoduzoctlSends,
    testing::Values(
        SendCase{"named_device", {"stage-left", "versions"}, kChannelControl, "stage-left", Head(0x0061, kSlow), false},
        SendCase{"broadcast_means_local", {"broadcast", "versions"}, kChannelControl, "", Head(0x0061, kSlow), false},
        SendCase{"long_name_cut_to_31", {kName40, "versions"}, kChannelControl, kName40.substr(0, 31),
                 Head(0x0061, kSlow), false}),
    CaseName());

// The redundancy rows have no interface record; their last four bytes are a mask of 1 and the
// value. The address rows carry one record: its 4 + 16 bytes match the 20 in the fixed part, and
// the 16 there matches its place in the body, 8 bytes of head plus 8 fixed bytes. The record holds
// the index, then 0 for DHCP or 2 for static, then address, netmask, DNS server and gateway in
// command-line order. A DNS server or gateway left out is sent as zeros.
INSTANTIATE_TEST_SUITE_P(
    Interface, VoduzoctlSends,
    testing::Values(
        Control("redundancy_on", {"interface", "redundancy", "true"},
                Cat({Head(0x0013, 0), {0, 0, 0, 0, 0x00, 0x01, 0x00, 0x01}})),
        Control("redundancy_off", {"interface", "redundancy", "false"},
                Cat({Head(0x0013, 0), {0, 0, 0, 0, 0x00, 0x01, 0x00, 0x00}})),
        Control("dhcp", {"interface", "1", "dhcp"},
                Cat({Head(0x0013, 0), {1, 20, 0x00, 16, 0, 0, 0, 0}, {0x00, 0x01, 0x00, 0x00}, Zeros(16)})),
        Control("static_in_full",
                {"interface", "0", "static", "10.0.0.2", "255.255.255.0", "10.0.0.53", "10.0.0.1"},
                Cat({Head(0x0013, 0),
                     {1, 20, 0x0f, 16, 0, 0, 0, 0},
                     {0x00, 0x00, 0x00, 0x02},
                     {10, 0, 0, 2},
                     {255, 255, 255, 0},
                     {10, 0, 0, 53},
                     {10, 0, 0, 1}})),
        Control("static_without_dns_and_gateway", {"interface", "1", "static", "192.168.7.9", "255.255.0.0"},
                Cat({Head(0x0013, 0),
                     {1, 20, 0x0f, 16, 0, 0, 0, 0},
                     {0x00, 0x01, 0x00, 0x02},
                     {192, 168, 7, 9},
                     {255, 255, 0, 0},
                     Zeros(8)})),
        Control("static_words_beyond_six_ignored",
                {"interface", "0", "static", "10.0.0.2", "255.255.255.0", "10.0.0.53", "10.0.0.1", "extra"},
                Cat({Head(0x0013, 0),
                     {1, 20, 0x0f, 16, 0, 0, 0, 0},
                     {0x00, 0x00, 0x00, 0x02},
                     {10, 0, 0, 2},
                     {255, 255, 255, 0},
                     {10, 0, 0, 53},
                     {10, 0, 0, 1}}))),
    CaseName());

// Clocking control: change mask, source, preferred, reserved, subdomain
// index, subdomain name[16], extension mask, extension flags.
Bytes Clocking(uint16_t mask, uint16_t source, uint8_t preferred, const std::string& subdomain, uint16_t ext_mask,
               uint16_t ext_flags)
{
    // The part after the head has 2 + 2 + 4 + 16 + 4 = 28 bytes. The reserved byte and the
    // subdomain index stay zero in each row. The main mask and the extension mask are independent,
    // so a row can change an extension flag while the main mask is 0.
    return Cat({Head(0x0021, 0),
                {static_cast<uint8_t>(mask >> 8), static_cast<uint8_t>(mask), static_cast<uint8_t>(source >> 8),
                 static_cast<uint8_t>(source), preferred, 0, 0, 0},
                Field(subdomain, 16),
                {static_cast<uint8_t>(ext_mask >> 8), static_cast<uint8_t>(ext_mask),
                 static_cast<uint8_t>(ext_flags >> 8), static_cast<uint8_t>(ext_flags)}});
}

// Each key sets its own mask bit: src 0x01, pref 0x02, subdomain 0x08, so the three together give
// 0x0b. udelay uses bit 0x01 of the extension mask instead. The bit is what separates a value of
// zero from a key that was not given: src=internal sends source 0 and subdomain= sends an empty
// name, and both are real changes.
INSTANTIATE_TEST_SUITE_P(
    Clocking, VoduzoctlSends,
    testing::Values(
        Control("source_bnc", {"clocking", "src=bnc"}, Clocking(0x01, 1, 0, "", 0, 0)),
        // Source words count by their first three letters.
        Control("source_internal", {"clocking", "src=internal"}, Clocking(0x01, 0, 0, "", 0, 0)),
        Control("preferred", {"clocking", "pref=true"}, Clocking(0x02, 0, 1, "", 0, 0)),
        Control("not_preferred", {"clocking", "pref=false"}, Clocking(0x02, 0, 0, "", 0, 0)),
        Control("unicast_delay_requests", {"clocking", "udelay=true"}, Clocking(0, 0, 0, "", 0x01, 0x01)),
        Control("no_unicast_delay_requests", {"clocking", "udelay=false"}, Clocking(0, 0, 0, "", 0x01, 0x00)),
        Control("subdomain", {"clocking", "subdomain=_ALT1"}, Clocking(0x08, 0, 0, "_ALT1", 0, 0)),
        Control("subdomain_cleared", {"clocking", "subdomain="}, Clocking(0x08, 0, 0, "", 0, 0)),
        Control("several_at_once", {"clocking", "src=aes", "pref=true", "udelay=true", "subdomain=_ALT2"},
                Clocking(0x0b, 2, 1, "_ALT2", 0x01, 0x01))),
    CaseName());

// The first 16-bit field after the two zero bytes is a mask, the second holds the values. Bit 0x01
// is the enabled state and bit 0x02 the reload. Disabling therefore sends mask 1 with value 0,
// which differs from the query's mask of 0.
INSTANTIATE_TEST_SUITE_P(
    UnicastClocking, VoduzoctlSends,
    testing::Values(Control("enable", {"uclocking", "enabled=true"},
                            Cat({Head(0x0025, 0), {0, 0, 0x00, 0x01, 0x00, 0x01, 0, 0}})),
                    Control("disable", {"uclocking", "enabled=false"},
                            Cat({Head(0x0025, 0), {0, 0, 0x00, 0x01, 0x00, 0x00, 0, 0}})),
                    Control("reload", {"uclocking", "reload"},
                            Cat({Head(0x0025, 0), {0, 0, 0x00, 0x02, 0x00, 0x02, 0, 0}}))),
    CaseName());

// Name and id control: heap end, count, records offset 16, record size 10,
// then records {name, text, device id, process id, uuid} and the heap.
INSTANTIATE_TEST_SUITE_P(
    NameId, VoduzoctlSends,
    testing::Values(
        SendCase{"name", {"localhost", "name_id", "name=studio-a"}, kChannelBroadcast, "",
                 Cat({Head(0x0027, 0), {0, 36, 0, 1, 0, 16, 0, 10}, {0, 26, 0, 0, 0, 0, 0, 0, 0, 0},
                      Field("studio-a", 10)}),
                 false},
        SendCase{"instance_id", {"localhost", "name_id", "id=0011223344556677:0a0b"}, kChannelBroadcast, "",
                 Cat({Head(0x0027, 0), {0, 34, 0, 1, 0, 16, 0, 10}, {0, 0, 0, 0, 0, 26, 0x0a, 0x0b, 0, 0},
                      {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}}),
                 false},
        SendCase{"uuid", {"localhost", "name_id", "uuid=00:1d:C1:aa:bb:cc"}, kChannelBroadcast, "",
                 Cat({Head(0x0027, 0), {0, 32, 0, 1, 0, 16, 0, 10}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 26},
                      {0x00, 0x1d, 0xc1, 0xaa, 0xbb, 0xcc}}),
                 false},
        SendCase{"one_record_per_argument", {"localhost", "name_id", "name=a", "uuid=00:1d:c1:aa:bb:cc"},
                 kChannelBroadcast, "",
                 Cat({Head(0x0027, 0), {0, 44, 0, 2, 0, 16, 0, 10}, {0, 36, 0, 0, 0, 0, 0, 0, 0, 0},
                      {0, 0, 0, 0, 0, 0, 0, 0, 0, 38}, {'a', 0}, {0x00, 0x1d, 0xc1, 0xaa, 0xbb, 0xcc}}),
                 false}),
    CaseName());

// Single-value controls: mask and value, big-endian.
INSTANTIATE_TEST_SUITE_P(
    Values, VoduzoctlSends,
    testing::Values(
        Control("igmp_version", {"igmp", "vers=2"}, Cat({Head(0x0051, kSlow), {0x00, 0x01, 0x00, 0x02}})),
        Control("sample_rate", {"srate", "rate=176400"}, Cat({Head(0x0081, 0), {0, 0, 0, 1, 0x00, 0x02, 0xb1, 0x10}})),
        Control("sample_rate_lowest", {"srate", "rate=44100"},
                Cat({Head(0x0081, 0), {0, 0, 0, 1, 0x00, 0x00, 0xac, 0x44}})),
        Control("pullup_none", {"pullup", "val=0"}, Cat({Head(0x0085, 0), {0, 0, 0, 1, 0, 0, 0, 0}})),
        Control("pullup_up", {"pullup", "val=+4.1667"}, Cat({Head(0x0085, 0), {0, 0, 0, 1, 0, 0, 0, 1}})),
        Control("pullup_down", {"pullup", "val=-4.0"}, Cat({Head(0x0085, 0), {0, 0, 0, 1, 0, 0, 0, 4}})),
        Control("encoding_number", {"enc", "enc=7"}, Cat({Head(0x0083, 0), {0, 0, 0, 1, 0, 0, 0, 7}})),
        Control("encoding_pcm24", {"enc", "enc=pcm24"}, Cat({Head(0x0083, 0), {0, 0, 0, 1, 0, 0, 0, 24}})),
        Control("encoding_raw32", {"enc", "enc=raw32"}, Cat({Head(0x0083, 0), {0, 0, 0, 1, 0, 0, 0x13, 0x00}})),
        Control("soft_reset", {"sysreset", "mode=soft"}, Cat({Head(0x0090, kSlow), {0x00, 0x01, 0x00, 0x00}})),
        Control("factory_reset", {"sysreset", "mode=factory"}, Cat({Head(0x0090, kSlow), {0x00, 0x01, 0x00, 0x01}})),
        SendCase{"access_enable", {"localhost", "access", "mode=enable"}, kChannelLocal, "",
                 Cat({Head(0x00b1, kSlow), {0x00, 0x01, 0x00, 0x01}}), false},
        SendCase{"access_disable", {"localhost", "access", "mode=disable"}, kChannelLocal, "",
                 Cat({Head(0x00b1, kSlow), {0x00, 0x01, 0x00, 0x00}}), false},
        Control("metering_rate", {"metering", "rate=10"},
                Cat({Head(0x00e1, kSlow), {0x00, 0x08, 0, 0}, Zeros(12), {0, 0, 0, 10}}))),
    CaseName());

// The tbk keys set mask bits 0x01, 0x02, 0x04 and 0x08 in the order rev, pad, dig, src, so pad
// with dig gives 0x06 and all four give 0x0f. The pad goes out without its sign: -12 is sent as
// 12. Numbers are big-endian: reset=300 is 01 2c, speed=9600 is 00 00 25 80, port=8080 is 1f 90.
// Parity "none" is 2 and "even" is 0, so a zero there is a choice and not an empty field. The
// 63-character path is the longest that leaves a closing zero in its 64 bytes.
INSTANTIATE_TEST_SUITE_P(
    Records, VoduzoctlSends,
    testing::Values(
        Control("board_all_keys", {"tbk", "rev=green", "pad=-12", "dig=tos", "src=async"},
                Cat({Head(0x00a1, kSlow), {0x00, 0x0f, 0, 1, 0, 12, 0, 3, 0, 1, 0, 0}})),
        Control("board_revision_red", {"tbk", "rev=red"},
                Cat({Head(0x00a1, kSlow), {0x00, 0x01, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}})),
        Control("board_pad_48", {"tbk", "pad=-48", "dig=spdif"},
                Cat({Head(0x00a1, kSlow), {0x00, 0x06, 0, 0, 0, 48, 0, 1, 0, 0, 0, 0}})),
        Control("error_threshold", {"errthres", "thres=5", "win=60", "reset=300"},
                Cat({Head(0x0113, kSlow), {0x00, 0x07, 0, 5, 0, 60, 0x01, 0x2c}})),
        Control("error_threshold_largest", {"errthres", "thres=65535", "win=0", "reset=1"},
                Cat({Head(0x0113, kSlow), {0x00, 0x07, 0xff, 0xff, 0, 0, 0, 1}})),
        Control("serial_port", {"serial", "index=3", "speed=9600", "bits=8", "parity=none", "stop=1"},
                Cat({Head(0x00f1, kSlow), {0, 1, 0, 12}, {0, 3, 0, 0, 0x00, 0x00, 0x25, 0x80, 8, 2, 1, 0}})),
        Control("serial_parities", {"serial", "index=0", "speed=115200", "bits=7", "parity=even", "stop=2"},
                Cat({Head(0x00f1, kSlow), {0, 1, 0, 12}, {0, 0, 0, 0, 0x00, 0x01, 0xc2, 0x00, 7, 0, 2, 0}})),
        Control("upgrade", {"upgrade", "server=192.168.1.10", "port=8080", "path=/fw/image.bin"},
                Cat({Head(0x0071, 0), {192, 168, 1, 10, 0x1f, 0x90, 0, 0}, Field("/fw/image.bin", 64)})),
        Control("upgrade_longest_path", {"upgrade", "server=10.1.2.3", "port=1", "path=" + std::string(63, 'p')},
                Cat({Head(0x0071, 0), {10, 1, 2, 3, 0x00, 0x01, 0, 0}, Field(std::string(63, 'p'), 64)}))),
    CaseName());

// --- Refusals: the usage, exit status 1, and the service never hears of it -------------

struct RefusalCase {
    const char* name;
    std::vector<std::string> args;
    // In the order printed. The list is empty when the command line is refused before a control's
    // handler has been chosen.
    std::vector<std::string> handler_lines;  // before the general usage
};

class VoduzoctlRefuses : public VoduzoctlTest, public testing::WithParamInterface<RefusalCase> {};

// A refused command must end with status 1, print nothing to standard output, and write exactly
// the handler's lines followed by the general usage to standard error.
TEST_P(VoduzoctlRefuses, WithTheUsage)
{
    const RefusalCase& c = GetParam();
    ToolProcess tool;
    // The service listens here too, although nothing should reach it: its empty list of datagrams
    // is the proof that the tool kept quiet.
    ASSERT_NO_FATAL_FAILURE(StartServiceAndTool(tool, c.args));
    // FinishRun's wait for a Disconnect has no place here, since a refused command is not even
    // supposed to connect.
    ASSERT_TRUE(tool.RunToExit(Serving()));
    EXPECT_EQ(tool.ExitStatus(), 1) << tool.Transcript();
    std::string err;
    for (const std::string& line : c.handler_lines)
        err += Line(line);
    EXPECT_EQ(tool.Err(), err + UsageLine());
    EXPECT_EQ(tool.Out(), "");
    // One more round of serving picks up a datagram that was still waiting when the tool ended.
    // Without it the check below could pass too early.
    fake_.Serve(50);
    EXPECT_TRUE(fake_.received().empty()) << "the service was contacted";
}

// This and the texts below hold only what follows "controlled_device "; Line() puts the tool's
// path in front and the newline behind. They are compared character for character with the tool's
// error output.
const char kInterfaceUsage[] =
    "interface [redundancy BOOL | index dhcp | index static address netmask dns_server gateway]";
const char kSrcUsage[] = "clocking src=int|bnc|aes";
const char kPrefUsage[] = "clocking pref=true|false";
const char kUdelayUsage[] = "clocking udelay=true|false";
const char kSubdomainUsage[] = "clocking subdomain=[_DFLT|_ALT1|_ALT2|_ALT3]";
const char kNameIdUsage[] = "[name=NAME | id=DEVICE_ID:PROCESS_ID | uuid=UUID]*";
const char kSrateUsage[] = "srate rate=44100|48000|88200|96000|176400|192000";
const char kRevUsage[] = "tbk rev=other|red|green";
const char kPadUsage[] = "tbk pad=0|-6|-12|-24|-48";
const char kDigUsage[] = "tbk dig=spdif|aes|tos";
const char kTbkSrcUsage[] = "tbk src=sync|async";
const char kErrthresUsage[] = "errthres thres=val win=val reset=val";
const char kSerialUsage[] = "serial index=val speed=val bits=7|8 parity=none|odd|even stop=0|1|2";
// Expected when a word is left out, stands in the wrong place or has a bad value. Two of the rows
// sit just past a limit: port=65616 would become port 80 if cut to 16 bits, and a path of 64
// characters would leave no closing zero in the 64-byte field.
const char kUpgradeUsage[] = "upgrade server=server_ip port=port path=path";

// None of these reaches a control's handler, so the general usage stands alone.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, VoduzoctlRefuses,
    testing::Values(RefusalCase{"nothing", {}, {}}, RefusalCase{"no_control", {"localhost"}, {}},
                    RefusalCase{"unknown_control", {"localhost", "bogus"}, {}},
                    // Controls are named exactly.
                    RefusalCase{"control_abbreviated", {"localhost", "vers"}, {}},
                    RefusalCase{"control_in_capitals", {"localhost", "VERSIONS"}, {}}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(
    Interface, VoduzoctlRefuses,
    testing::Values(
        RefusalCase{"octet_above_255", {"localhost", "interface", "0", "static", "10.0.0.300", "255.0.0.0"},
                    {kInterfaceUsage}},
        RefusalCase{"short_address", {"localhost", "interface", "0", "static", "10.1", "255.0.0.0"},
                    {kInterfaceUsage}},
        RefusalCase{"zero_address", {"localhost", "interface", "0", "static", "0.0.0.0", "255.0.0.0"},
                    {kInterfaceUsage}},
        RefusalCase{"zero_netmask", {"localhost", "interface", "0", "static", "10.0.0.2", "0.0.0.0"},
                    {kInterfaceUsage}},
        RefusalCase{"no_netmask", {"localhost", "interface", "0", "static", "10.0.0.2"}, {kInterfaceUsage}},
        RefusalCase{"mistyped_dns", {"localhost", "interface", "0", "static", "10.0.0.2", "255.0.0.0", "10.0.0"},
                    {kInterfaceUsage}},
        RefusalCase{"mistyped_gateway",
                    {"localhost", "interface", "0", "static", "10.0.0.2", "255.0.0.0", "10.0.0.53", "gw"},
                    {kInterfaceUsage}},
        RefusalCase{"index_not_a_number", {"localhost", "interface", "first", "dhcp"}, {kInterfaceUsage}},
        RefusalCase{"index_beyond_16_bits", {"localhost", "interface", "65536", "dhcp"}, {kInterfaceUsage}},
        RefusalCase{"negative_index", {"localhost", "interface", "-1", "dhcp"}, {kInterfaceUsage}},
        RefusalCase{"dhcp_with_more", {"localhost", "interface", "0", "dhcp", "now"}, {kInterfaceUsage}},
        RefusalCase{"unknown_mode", {"localhost", "interface", "0", "manual"}, {kInterfaceUsage}},
        RefusalCase{"redundancy_without_value", {"localhost", "interface", "redundancy"}, {kInterfaceUsage}},
        RefusalCase{"redundancy_yes", {"localhost", "interface", "redundancy", "yes"}, {kInterfaceUsage}},
        RefusalCase{"redundancy_abbreviated", {"localhost", "interface", "redundancy", "tru"}, {kInterfaceUsage}}),
    CaseName());

// Forty names of 31 characters: more name records than one message carries.
std::vector<std::string> FortyLongNames()
{
    // Each name takes a 10-byte record and 32 bytes of heap, its 31 characters and a closing zero.
    // After the 16 bytes in front of the records, forty names ask for 16 + 40 * 42 = 1696 bytes.
    // The letter starts again at 'a' after 26 names, so the characters stay plain lower case.
    std::vector<std::string> args = {"localhost", "name_id"};
    for (int i = 0; i < 40; ++i)
        args.push_back("name=" + std::string(31, static_cast<char>('a' + i % 26)));
    return args;
}

// A known key with a bad value prints only that key's line, while an unknown key prints the lines
// of all the control's keys; clocking and tbk show both. One bad word refuses the command even
// after a good one, so src=bnc is not sent when pref=no follows. errthres wants its three words
// complete and in order. Some values are chosen because cutting them would make them acceptable:
// bits=264 is 8 in eight bits, thres=65536 is 0 in sixteen. pull-up "-0.15" begins with the valid
// "-0.1" and must still be refused.
INSTANTIATE_TEST_SUITE_P(
    Controls, VoduzoctlRefuses,
    testing::Values(
        RefusalCase{"clocking_source", {"localhost", "clocking", "src=gps"}, {kSrcUsage}},
        RefusalCase{"clocking_preferred", {"localhost", "clocking", "pref=maybe"}, {kPrefUsage}},
        RefusalCase{"clocking_unicast_delay", {"localhost", "clocking", "udelay=1"}, {kUdelayUsage}},
        RefusalCase{"clocking_unknown_key",
                    {"localhost", "clocking", "rate=48000"},
                    {kSrcUsage, kPrefUsage, kUdelayUsage, kSubdomainUsage}},
        RefusalCase{"clocking_bad_after_good", {"localhost", "clocking", "src=bnc", "pref=no"}, {kPrefUsage}},
        RefusalCase{"uclocking_value",
                    {"localhost", "uclocking", "enabled=yes"},
                    {"uclocking enabled=true|false", "clocking reload"}},
        RefusalCase{"uclocking_reload_exactly",
                    {"localhost", "uclocking", "reloaded"},
                    {"uclocking enabled=true|false", "clocking reload"}},
        RefusalCase{"name_id_without_argument", {"localhost", "name_id"}, {kNameIdUsage}},
        RefusalCase{"name_id_unknown_key", {"localhost", "name_id", "label=x"}, {kNameIdUsage}},
        RefusalCase{"name_id_short_id", {"localhost", "name_id", "id=00112233:0102"}, {kNameIdUsage}},
        RefusalCase{"name_id_id_not_hex", {"localhost", "name_id", "id=00112233445566zz:0102"}, {kNameIdUsage}},
        RefusalCase{"name_id_id_without_process", {"localhost", "name_id", "id=0011223344556677"}, {kNameIdUsage}},
        RefusalCase{"name_id_short_uuid", {"localhost", "name_id", "uuid=00:1d:c1"}, {kNameIdUsage}},
        RefusalCase{"name_id_uuid_separators", {"localhost", "name_id", "uuid=00-1d-c1-aa-bb-cc"}, {kNameIdUsage}},
        // A body cannot grow beyond what one message carries: name records
        // that would not fit are refused rather than written past the body.
        RefusalCase{"name_id_records_beyond_one_message", FortyLongNames(), {kNameIdUsage}},
        RefusalCase{"igmp_version_4", {"localhost", "igmp", "vers=4"}, {"igmp vers=1|2|3"}},
        RefusalCase{"igmp_version_0", {"localhost", "igmp", "vers=0"}, {"igmp vers=1|2|3"}},
        RefusalCase{"igmp_version_text", {"localhost", "igmp", "vers=two"}, {"igmp vers=1|2|3"}},
        RefusalCase{"sample_rate_unknown", {"localhost", "srate", "rate=19200"}, {kSrateUsage}},
        RefusalCase{"sample_rate_trailing", {"localhost", "srate", "rate=48000Hz"}, {kSrateUsage}},
        // atoi would read this as 48000 on a 64-bit host.
        RefusalCase{"sample_rate_wrapping", {"localhost", "srate", "rate=4295015296"}, {kSrateUsage}},
        RefusalCase{"sample_rate_key", {"localhost", "srate", "48000"}, {kSrateUsage}},
        RefusalCase{"pullup_value", {"localhost", "pullup", "val=+1"}, {"pullup val=0|+4.1667|+0.1|-0.1|-4.0"}},
        RefusalCase{"pullup_prefix", {"localhost", "pullup", "val=-0.15"}, {"pullup val=0|+4.1667|+0.1|-0.1|-4.0"}},
        RefusalCase{"encoding_zero", {"localhost", "enc", "enc=0"}, {"enc enc=<n>|pcm24|raw32"}},
        RefusalCase{"encoding_negative", {"localhost", "enc", "enc=-1"}, {"enc enc=<n>|pcm24|raw32"}},
        RefusalCase{"encoding_word", {"localhost", "enc", "enc=pcm16"}, {"enc enc=<n>|pcm24|raw32"}},
        RefusalCase{"reset_needs_mode", {"localhost", "sysreset"}, {"sysreset mode=soft|factory"}},
        RefusalCase{"reset_mode", {"localhost", "sysreset", "mode=hard"}, {"sysreset mode=soft|factory"}},
        RefusalCase{"board_revision", {"localhost", "tbk", "rev=blue"}, {kRevUsage}},
        RefusalCase{"board_pad", {"localhost", "tbk", "pad=-6dB"}, {kPadUsage}},
        RefusalCase{"board_digital", {"localhost", "tbk", "dig=adat"}, {kDigUsage}},
        RefusalCase{"board_converter", {"localhost", "tbk", "src=auto"}, {kTbkSrcUsage}},
        RefusalCase{"board_unknown_key",
                    {"localhost", "tbk", "gain=3"},
                    {kRevUsage, kPadUsage, kDigUsage, kTbkSrcUsage}},
        RefusalCase{"access_mode", {"localhost", "access", "mode=on"}, {"access mode=enable|disable"}},
        RefusalCase{"threshold_two_of_three", {"localhost", "errthres", "thres=5", "win=60"}, {kErrthresUsage}},
        RefusalCase{"threshold_order", {"localhost", "errthres", "win=60", "thres=5", "reset=1"}, {kErrthresUsage}},
        RefusalCase{"threshold_beyond_16_bits",
                    {"localhost", "errthres", "thres=65536", "win=60", "reset=1"},
                    {kErrthresUsage}},
        RefusalCase{"metering_two_rates", {"localhost", "metering", "rate=10", "rate=20"}, {"metering rate=RATE"}},
        RefusalCase{"metering_rate_text", {"localhost", "metering", "rate=fast"}, {"metering rate=RATE"}},
        RefusalCase{"serial_four_of_five",
                    {"localhost", "serial", "index=3", "speed=9600", "bits=8", "parity=none"},
                    {kSerialUsage}},
        RefusalCase{"serial_parity",
                    {"localhost", "serial", "index=3", "speed=9600", "bits=8", "parity=mark", "stop=1"},
                    {kSerialUsage}},
        RefusalCase{"serial_bits_beyond_8_bits",
                    {"localhost", "serial", "index=3", "speed=9600", "bits=264", "parity=none", "stop=1"},
                    {kSerialUsage}},
        RefusalCase{"serial_speed_text",
                    {"localhost", "serial", "index=3", "speed=fast", "bits=8", "parity=none", "stop=1"},
                    {kSerialUsage}}),
    CaseName());

// An upgrade order goes out only with a real server, port and path.
INSTANTIATE_TEST_SUITE_P(
    Upgrade, VoduzoctlRefuses,
    testing::Values(
        RefusalCase{"no_arguments", {"localhost", "upgrade"}, {kUpgradeUsage}},
        RefusalCase{"no_port", {"localhost", "upgrade", "server=10.0.0.9", "path=/fw.bin"}, {kUpgradeUsage}},
        RefusalCase{"port_not_second",
                    {"localhost", "upgrade", "server=10.0.0.9", "path=/fw.bin", "port=80"},
                    {kUpgradeUsage}},
        RefusalCase{"empty_port", {"localhost", "upgrade", "server=10.0.0.9", "port=", "path=/fw.bin"},
                    {kUpgradeUsage}},
        RefusalCase{"port_zero", {"localhost", "upgrade", "server=10.0.0.9", "port=0", "path=/fw.bin"},
                    {kUpgradeUsage}},
        RefusalCase{"port_beyond_16_bits",
                    {"localhost", "upgrade", "server=10.0.0.9", "port=65616", "path=/fw.bin"},
                    {kUpgradeUsage}},
        RefusalCase{"port_text", {"localhost", "upgrade", "server=10.0.0.9", "port=http", "path=/fw.bin"},
                    {kUpgradeUsage}},
        RefusalCase{"unparsable_server", {"localhost", "upgrade", "server=10.0.0", "port=80", "path=/fw.bin"},
                    {kUpgradeUsage}},
        RefusalCase{"host_name_server", {"localhost", "upgrade", "server=fw.example", "port=80", "path=/fw.bin"},
                    {kUpgradeUsage}},
        RefusalCase{"zero_server", {"localhost", "upgrade", "server=0.0.0.0", "port=80", "path=/fw.bin"},
                    {kUpgradeUsage}},
        RefusalCase{"no_path", {"localhost", "upgrade", "server=10.0.0.9", "port=80"}, {kUpgradeUsage}},
        RefusalCase{"path_too_long",
                    {"localhost", "upgrade", "server=10.0.0.9", "port=80", "path=" + std::string(64, 'p')},
                    {kUpgradeUsage}}),
    CaseName());

// --- Outcomes reported by the service ------------------------------------------------------

struct OutcomeCase {
    const char* name;
    std::vector<std::string> args;
    uint16_t opcode;  // answered with the status, or not at all (status 0)
    // In the service's own numbering, which is not the tool's: the rows below pair 7 with exit
    // status 4 and 11 with 5, while 9 and 10 happen to be the same on both sides.
    uint16_t status;
    // The number of the tool's own error, the same one its error line shows in hexadecimal: 0x000a
    // is exit status 10.
    int exit_status;
    std::string line;  // the error line
};

class VoduzoctlOutcome : public VoduzoctlTest, public testing::WithParamInterface<OutcomeCase> {};

TEST_P(VoduzoctlOutcome, ExitsWithTheError)
{
    const OutcomeCase& c = GetParam();
    // The fake is scripted before the tool starts, because the Connect is the first request to
    // arrive and some rows change the answer to exactly that one.
    if (c.status == 0)
        fake_.SetSilent(c.opcode, true);
    else
        fake_.SetStatus(c.opcode, c.status);
    ToolProcess tool;
    ASSERT_NO_FATAL_FAILURE(StartServiceAndTool(tool, c.args));
    // A Disconnect is expected in each of these rows, even where the Connect was refused or got no
    // answer.
    ASSERT_NO_FATAL_FAILURE(FinishRun(tool, true));
    EXPECT_EQ(tool.ExitStatus(), c.exit_status) << tool.Transcript();
    EXPECT_TRUE(ContainsInOrder(tool.Out(), {c.line}));
    // Errors met while talking to the service go to standard output. Standard error is used for
    // the usage texts of refused command lines.
    EXPECT_EQ(tool.Err(), "");
    if (c.opcode == kOpcodeConnect) {
        // After a failed Connect the tool must stop there; a message sent anyway would show up
        // here.
        EXPECT_TRUE(fake_.ReceivedWith(kOpcodeSendMessage).empty()) << "sent without a connection";
    }
}

// Silence and a service status of 10 end the same way, with TIMEDOUT and exit status 10: in the
// first case the tool stops waiting by itself, in the second it passes on the service's verdict.
// The broadcast and local rows show that the error line names the channel's kind of message.
INSTANTIATE_TEST_SUITE_P(
    Service, VoduzoctlOutcome,
    testing::Values(
        OutcomeCase{"control_unanswered", {"localhost", "versions"}, kOpcodeSendMessage, 0, 10,
                    "Error sending control message (response): operation timed out: (0x000a=TIMEDOUT)\n"},
        OutcomeCase{"control_not_supported", {"localhost", "srate", "rate=48000"}, kOpcodeSendMessage, 9, 9,
                    "Error sending control message (response): operation not supported: (0x0009=NOTSUPPORTED)\n"},
        OutcomeCase{"control_service_timeout", {"dev-b", "versions"}, kOpcodeSendMessage, 10, 10,
                    "Error sending control message (response): operation timed out: (0x000a=TIMEDOUT)\n"},
        OutcomeCase{"broadcast_invalid_data", {"localhost", "name_id", "name=x"}, kOpcodeSendMessage, 7, 4,
                    "Error sending broadcast message (response): invalid data: (0x0004=INVALIDDATA)\n"},
        OutcomeCase{"local_invalid_state", {"localhost", "access", "mode=enable"}, kOpcodeSendMessage, 11, 5,
                    "Error sending local control message (response): invalid state: (0x0005=INVALIDSTATE)\n"},
        OutcomeCase{"connect_refused_by_status", {"localhost", "versions"}, kOpcodeConnect, 11, 5,
                    "Error connecting client: invalid state: (0x0005=INVALIDSTATE)\n"},
        OutcomeCase{"connect_unanswered", {"localhost", "versions"}, kOpcodeConnect, 0, 10,
                    "Error connecting client: operation timed out: (0x000a=TIMEDOUT)\n"}),
    CaseName());

// The fake is not started, so nothing listens on the port and the failure comes from the network,
// not from an answer. There is nothing to serve either, so the run takes no pump.
TEST_F(VoduzoctlTest, NoServiceIsAFailure)
{
    ToolProcess tool;
    ASSERT_TRUE(tool.Start("voduzoctl", {"localhost", "versions"}));
    ASSERT_TRUE(tool.RunToExit());
    // 23 is the 0x0017 of the CONNREFUSED error line.
    EXPECT_EQ(tool.ExitStatus(), 23) << tool.Transcript();
    EXPECT_TRUE(ContainsInOrder(tool.Out(), {"Error connecting client: connection refused: (0x0017=CONNREFUSED)\n"}));
    EXPECT_EQ(tool.Out().find("sent control message"), std::string::npos) << tool.Out();
}

// A request that went unanswered is dropped: nothing reports it when the
// client is taken down afterwards.
TEST_F(VoduzoctlTest, AnUnansweredRequestIsNotReportedLater)
{
    // Only the Send Message goes unanswered. The Connect still succeeds, so the tool gets as far
    // as waiting for the second answer.
    fake_.SetSilent(kOpcodeSendMessage, true);
    ToolProcess tool;
    ASSERT_NO_FATAL_FAILURE(StartServiceAndTool(tool, {"localhost", "versions"}));
    ASSERT_NO_FATAL_FAILURE(FinishRun(tool, true));
    EXPECT_EQ(tool.ExitStatus(), 10);
    // The one line belongs to the Connect. A second would mean that the abandoned request was
    // still pending when the client shut down and was reported then.
    EXPECT_EQ(tools_test::CountOf(tool.Out(), "Got response for request"), 1u) << tool.Out();
}

// --- Networks reported while waiting ----------------------------------------------------

voduzo_network Network(uint32_t index, uint32_t flags, uint32_t up, const Bytes& mac, uint32_t speed,
                       const char* address, const char* netmask, const char* gateway, const char* dns)
{
    // The gateway comes before the DNS server in the arguments, while the printed line shows dns
    // before gateway. All four addresses have the same type, so the compiler would not notice a
    // swap.
    voduzo_network network;
    memset(&network, 0, sizeof(network));
    network.interface_index = index;
    network.flags = flags;
    network.link_up = up;
    // Reads as many bytes as the struct's field holds, so the vector passed in must be at least
    // that long.
    memcpy(network.mac, mac.data(), sizeof(network.mac));
    network.link_speed = speed;
    hal_inet_aton(address, &network.address);
    hal_inet_aton(netmask, &network.netmask);
    hal_inet_aton(gateway, &network.gateway);
    hal_inet_aton(dns, &network.dns_server);
    return network;
}

// One reported list and the single line it must become. The line is matched with its newline, so
// text added at its end fails.
struct NetworksCase {
    const char* name;
    voduzo_networks networks;
    std::string line;
};

class VoduzoctlNetworks : public VoduzoctlTest, public testing::WithParamInterface<NetworksCase> {};

// The service reports new networks before it answers the control message.
TEST_P(VoduzoctlNetworks, PrintsTheNewList)
{
    const NetworksCase& c = GetParam();
    // Keeps the fake from answering on its own. The test sends the answer by hand further down,
    // which is the only way to be sure that the network event arrives first.
    fake_.SetSilent(kOpcodeSendMessage, true);
    ToolProcess tool;
    ASSERT_NO_FATAL_FAILURE(StartServiceAndTool(tool, {"localhost", "versions"}));
    // Waits for the request itself, not just for a started tool: its bytes are needed to build the
    // response, and from this point the tool is waiting for an answer. The rest has to follow
    // within the tool's 5-second timeout.
    ASSERT_TRUE(tool.RunUntil([&] { return !fake_.ReceivedWith(kOpcodeSendMessage).empty(); }, Serving()));

    uint8_t event[VODUZO_IPC_MESSAGE_MAX] = {};
    // The sequence number is taken from the fake, which keeps the count of its events.
    ASSERT_EQ(voduzo_ipc_write_networks_changed(event, VODUZO_IPC_VERSION_1_2, fake_.NextEventSeqnum(), &c.networks),
              HAL_ERROR_SUCCESS);
    ASSERT_TRUE(fake_.SendMessage(event));
    uint8_t response[VODUZO_IPC_MESSAGE_MAX] = {};
    // Built from the received request, so the tool can match the answer to the message it is
    // waiting on.
    ASSERT_EQ(voduzo_ipc_init_response(response, fake_.ReceivedWith(kOpcodeSendMessage)[0].data()), HAL_ERROR_SUCCESS);
    ASSERT_TRUE(fake_.SendMessage(response));

    ASSERT_NO_FATAL_FAILURE(FinishRun(tool, true));
    EXPECT_EQ(tool.ExitStatus(), 0) << tool.Transcript();
    // The networks line must stand between the sent line and the final response. The Connect's own
    // response line comes before the sent line, so it cannot satisfy the last two pieces.
    EXPECT_TRUE(ContainsInOrder(tool.Out(), {"sent control message with request id ", c.line,
                                             "Got response for request 0x", ": success\n"}));
}

voduzo_networks TwoNetworks()
{
    voduzo_networks networks;
    // Clears the unused entries as well, so the event is written from known bytes. The count set
    // next has to match the number of entries filled in.
    memset(&networks, 0, sizeof(networks));
    networks.count = 2;
    // The two entries differ on purpose: the first is static, up and fully addressed, the second
    // has no flags, is down and has only zero addresses.
    networks.networks[0] = Network(3, VODUZO_NETWORK_FLAG_STATIC, 1, {0x00, 0x1d, 0xc1, 0x0a, 0x0b, 0x0c}, 1000,
                                   "10.0.0.2", "255.255.255.0", "10.0.0.1", "10.0.0.53");
    networks.networks[1] = Network(4, 0, 0, {0x00, 0x1d, 0xc1, 0x0a, 0x0b, 0x0d}, 100, "0.0.0.0", "0.0.0.0",
                                   "0.0.0.0", "0.0.0.0");
    return networks;
}

// An entry without flags prints no flag word, so the second one reads "4: down 100". Entries are
// joined by a comma without a blank, and zero addresses are written out as 0.0.0.0. An empty list
// still prints its line, with nothing between the brackets.
INSTANTIATE_TEST_SUITE_P(
    Reports, VoduzoctlNetworks,
    testing::Values(NetworksCase{"two_networks", TwoNetworks(),
                                 "NETWORKS CHANGED: [3: STATIC up 1000 00:1d:c1:0a:0b:0c addr=10.0.0.2 "
                                 "mask=255.255.255.0 dns=10.0.0.53 gateway=10.0.0.1,4: down 100 00:1d:c1:0a:0b:0d "
                                 "addr=0.0.0.0 mask=0.0.0.0 dns=0.0.0.0 gateway=0.0.0.0]\n"},
                    NetworksCase{"none_left", voduzo_networks{}, "NETWORKS CHANGED: []\n"}),
    CaseName());

}  // namespace

}  // namespace voduzoctl_test
