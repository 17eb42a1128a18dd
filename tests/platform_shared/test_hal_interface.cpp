/*
 * Checks a HAL's network functions by their visible results: argument refusal, interface listing
 * and lookup, the default gateway, name servers and change notification. Pure functions and
 * parsers are fed literal tables and temporary files, while the live tests build veth pairs inside
 * a network namespace, so the expected answers are fixed by the test itself. Small helpers turn
 * records into names, dotted text and mask bits, which lets a table row state its expectation as
 * plain values. The watch tests also share a state object between the callback and the test body,
 * and there the handle has to be removed before the event loop is deleted and the namespace left.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_lifetime.h"
#include "hal_env.h"
#include "hal_event_loop.h"
#include "hal_interface.h"
#include "netns_fixture.h"

namespace hal_interface_test {

namespace {

using ruvi_test::NetnsTest;

// A record that was cleared has address family 0, not AF_INET, so it comes out as an empty string.
// Tables can therefore write "" for "no address" and compare with the same call.
std::string Dotted(const hal_sockaddr& address)
{
    if (address.addr.sa.sa_family != AF_INET)
        return "";
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.addr.in.sin_addr, text, sizeof(text));
    return text;
}

// Looks at raw bytes, so struct padding counts too: a structure passes only if it was cleared as a
// whole. A size of zero gives true.
bool IsAllZero(const void* data, size_t size)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

uint32_t HostOrder(const char* dotted)
{
    in_addr address{};
    inet_pton(AF_INET, dotted, &address);
    return ntohl(address.s_addr);
}

// Change masks have 32 bits, so indexes share them modulo 32: index 35 gives 35 % 32 = 3 and the
// value 8. The modulo also keeps the shift below the width of the type, beyond which it would be
// undefined.
uint32_t BitOf(uint32_t index)
{
    return 1u << (index % 32);
}

// Copies the records before the array goes back to the HAL, so callers own plain values and need
// not free anything. EXPECT does not stop the function; a failing call that leaves the null and
// zero start values alone gives an empty vector.
std::vector<hal_interface> List()
{
    hal_interface* array = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(hal_interface_list(&array, &count), HAL_ERROR_SUCCESS);
    std::vector<hal_interface> records(array, array + count);
    hal_interface_list_free(array);
    return records;
}

// Keeps the order of the records, because some tests compare it with the order of the kernel's own
// table.
std::vector<std::string> NamesOf(const std::vector<hal_interface>& records)
{
    std::vector<std::string> names;
    for (const hal_interface& record : records)
        names.push_back(record.name);
    return names;
}

// The result points into the vector passed in. It dangles once that vector is reassigned or
// destroyed, so keep the list in a variable and search again after each new List().
const hal_interface* Find(const std::vector<hal_interface>& records, const std::string& name)
{
    for (const hal_interface& record : records) {
        if (name == record.name)
            return &record;
    }
    return nullptr;
}

// The interface names of /proc/net/dev, in its order.
std::vector<std::string> DevFileNames()
{
    std::ifstream file("/proc/net/dev");
    std::vector<std::string> names;
    std::string line;
    while (std::getline(file, line)) {
        // The heading lines of /proc/net/dev hold no colon, and that is what drops them here.
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // The kernel pads short names on the left. For "    lo: 0" the start is 4 and the colon is
        // at 6, which cuts out the two characters "lo".
        size_t start = line.find_first_not_of(' ');
        names.push_back(line.substr(start, colon - start));
    }
    return names;
}

// ---------------------------------------------------------------------------
// Argument checks

TEST(HalInterfaceArguments, MissingArgumentsAreRefused)
{
    // Each call below has one thing wrong and the rest usable, so a refusal can be traced to that
    // argument.
    hal_interface* array = nullptr;
    uint32_t count = 0;
    hal_interface record{};
    hal_interface_query query{};
    hal_gateway_info info{};
    uint8_t buffer[64];
    uint32_t mask = 0;

    EXPECT_EQ(hal_interface_list(nullptr, &count), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_interface_list(&array, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_interface_get(nullptr, &query), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_interface_get(&record, nullptr), HAL_ERROR_INVALIDPARAMETER);
    // A query that selects no field is refused, not taken as "match the first interface".
    query.flags = 0;
    EXPECT_EQ(hal_interface_get(&record, &query), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_interface_get_by_name(&record, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_interface_get_by_etheraddr(&record, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_interface_get_loopback(nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_inet_get_gateway(nullptr), HAL_ERROR_INVALIDPARAMETER);
    // Asking for no gateway field counts as a bad argument as well. That differs from asking for
    // fields which then cannot be found.
    info.flags = 0;
    EXPECT_EQ(hal_inet_get_gateway(&info), HAL_ERROR_INVALIDPARAMETER);
    // A valid request flag is set first, so that the null path is the only reason left for the
    // next refusal.
    info.flags = HAL_GATEWAY_ADDRESS;
    EXPECT_EQ(hal_inet_get_gateway_from_file(&info, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_inet_get_dns_servers(nullptr, nullptr), HAL_ERROR_INVALIDPARAMETER);
    // The calls after this one pass descriptor 0, which is a valid number, so it is the null
    // buffer, the zero size or the null mask that has to be refused.
    EXPECT_EQ(hal_interface_read_changes(-1, buffer, sizeof(buffer), &mask), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_interface_read_changes(0, nullptr, sizeof(buffer), &mask), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_interface_read_changes(0, buffer, 0, &mask), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_interface_read_changes(0, buffer, sizeof(buffer), nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_interface_parse_changes(buffer, sizeof(buffer), nullptr), HAL_ERROR_INVALIDPARAMETER);
    // The claimed length of 16 is not zero, so a null datagram here cannot pass as an empty one.
    EXPECT_EQ(hal_interface_parse_changes(nullptr, 16, &mask), HAL_ERROR_INVALIDPARAMETER);
}

// Stands in as a valid callback. All registrations that use it are expected to fail, so it has
// nothing to record.
void IgnoreChange(uint32_t, hal_interface_handle*, uint32_t) {}

TEST(HalInterfaceArguments, WatcherNeedsLoopCallbackAndOut)
{
    hal_event_loop* loop = nullptr;
    ASSERT_EQ(hal_event_loop_new(&loop), HAL_ERROR_SUCCESS);
    hal_interface_handle* handle = nullptr;
    // The second member is the event loop. Leaving it null makes an environment that exists but
    // offers nothing to register with, a different case from a null environment.
    hal_env without_loop{nullptr, nullptr, 1, 0};

    EXPECT_EQ(hal_interface_add_notify(nullptr, IgnoreChange, nullptr, &handle), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_interface_add_notify(loop, nullptr, nullptr, &handle), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_interface_add_notify(loop, IgnoreChange, nullptr, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_interface_add_notify_with_env(nullptr, IgnoreChange, nullptr, &handle),
              HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_interface_add_notify_with_env(&without_loop, IgnoreChange, nullptr, &handle),
              HAL_ERROR_INVALIDPARAMETER);
    // The handle began as null and none of the refused calls may have stored anything in it;
    // otherwise a caller could try to remove a watch that was never made.
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(hal_interface_handle_remove(nullptr), HAL_ERROR_INVALIDPARAMETER);
    // Asking a null handle for its user pointer has no error code to return, so null is the
    // answer.
    EXPECT_EQ(hal_interface_handle_user(nullptr), nullptr);
    // Deleting the loop has to succeed, which also ends the test without leaving the loop behind.
    EXPECT_EQ(hal_event_loop_delete(loop), HAL_ERROR_SUCCESS);
}

// ---------------------------------------------------------------------------
// Link-local ranges and hardware addresses

struct LocalUnicastCase {
    const char* name;
    // Picks the link-local block to test against. In the table 0 goes with 169.254.x.x and 1 with
    // 172.31.x.x, and 7 stands for a number that has no block.
    uint32_t range;
    // Dotted text for readability; the test converts it to host order, the form in which the
    // function under test takes all its addresses.
    const char* address;
    bool expected;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in
// messages, where it would otherwise dump the bytes of the struct.
void PrintTo(const LocalUnicastCase& c, std::ostream* os) { *os << c.name; }

// The parameter type alone makes the fixture; these checks are pure arithmetic and need neither a
// namespace nor any setup.
class LocalUnicast : public testing::TestWithParam<LocalUnicastCase> {};

// The local interface is 10.0.0.1/24 throughout.
TEST_P(LocalUnicast, LinkLocalRangeOrSameSubnet)
{
    EXPECT_EQ(hal_is_local_unicast_address(GetParam().range, HostOrder("10.0.0.1"), HostOrder("255.255.255.0"),
                                           HostOrder(GetParam().address)),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LocalUnicast,
    testing::Values(LocalUnicastCase{"Range0LinkLocal", 0, "169.254.7.9", true},
                    LocalUnicastCase{"Range1LinkLocal", 1, "172.31.0.5", true},
                    LocalUnicastCase{"Range0DoesNotCoverRange1", 0, "172.31.0.5", false},
                    LocalUnicastCase{"Range1DoesNotCoverRange0", 1, "169.254.7.9", false},
                    LocalUnicastCase{"JustOutsideRange0", 0, "169.255.0.1", false},
                    LocalUnicastCase{"JustOutsideRange1", 1, "172.30.255.255", false},
                    LocalUnicastCase{"SameSubnet", 0, "10.0.0.77", true},
                    LocalUnicastCase{"OtherSubnet", 1, "10.0.1.77", false},
                    // A range number beyond the table must not read past it.
                    LocalUnicastCase{"UnknownRangeStillTestsSubnet", 7, "10.0.0.9", true},
                    LocalUnicastCase{"UnknownRangeIsNoLinkLocal", 7, "169.254.7.9", false}),
    [](const testing::TestParamInfo<LocalUnicastCase>& info) { return std::string(info.param.name); });

// One set byte at either end is enough to make the address non-zero, which catches a loop that
// starts late or stops early. A null pointer gives false: a missing address is not reported as a
// zero one.
TEST(EtherAddrIsZero, OnlyAllSixBytesZero)
{
    const uint8_t zero[6] = {0, 0, 0, 0, 0, 0};
    const uint8_t last_set[6] = {0, 0, 0, 0, 0, 1};
    const uint8_t first_set[6] = {0x02, 0, 0, 0, 0, 0};
    EXPECT_TRUE(hal_etheraddr_is_zero(zero));
    EXPECT_FALSE(hal_etheraddr_is_zero(last_set));
    EXPECT_FALSE(hal_etheraddr_is_zero(first_set));
    EXPECT_FALSE(hal_etheraddr_is_zero(nullptr));
}

// ---------------------------------------------------------------------------
// Netlink datagrams: which interfaces a datagram reports as changed

// One netlink message, fields in host order; the index goes to payload byte 4
// when the message is long enough to hold it. bytes: how much of it is present.
std::vector<uint8_t> Message(uint32_t length, uint16_t type, uint16_t flags, uint32_t index, size_t bytes)
{
    // The header's length field and the number of bytes really present are separate arguments, so
    // a case can build a message that lies about its size.
    std::vector<uint8_t> message(bytes, 0);
    // The offsets are those of the netlink header: length at 0, type at 4, flags at 6. The
    // sequence number and port id after them stay zero.
    uint8_t header[16] = {};
    std::memcpy(header + 0, &length, 4);
    std::memcpy(header + 4, &type, 2);
    std::memcpy(header + 6, &flags, 2);
    // Copies no more of the header than there is room for. With bytes = 10 the message ends in the
    // middle of the header, which is what the truncation case needs.
    std::memcpy(message.data(), header, bytes < sizeof(header) ? bytes : sizeof(header));
    // The index sits behind the 16-byte header and 4 payload bytes, at offset 20, for address and
    // link messages alike. It takes 4 bytes, so 24 is the shortest message that can carry it.
    if (bytes >= 24)
        std::memcpy(message.data() + 20, &index, 4);
    return message;
}

// Builds an honest message whose length field matches its content, then pads it to the netlink
// alignment of four. A length of 26 is stored as 26 but takes (26 + 3) & ~3 = 28 bytes, so that
// Join puts the next header where a reader looks for it.
std::vector<uint8_t> Whole(uint32_t length, uint16_t type, uint16_t flags, uint32_t index)
{
    std::vector<uint8_t> message = Message(length, type, flags, index, length);
    message.resize((length + 3) & ~3u, 0);
    return message;
}

// Appends the parts without adding any padding, so alignment is up to the parts: Whole pads its
// result, Message does not.
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> datagram;
    for (const std::vector<uint8_t>& part : parts)
        datagram.insert(datagram.end(), part.begin(), part.end());
    return datagram;
}

// Marks a message as one of several. A reader goes on to the next message only after one with this
// flag, so the joined cases depend on it.
constexpr uint16_t kMulti = NLM_F_MULTI;
// The netlink header takes 16 bytes, an address payload 8 and a link payload 16. No attributes
// follow in either kind of message.
constexpr uint32_t kAddressLength = 24;  // header + address payload
constexpr uint32_t kLinkLength = 32;     // header + link payload

struct ParseCase {
    const char* name;
    std::vector<uint8_t> datagram;
    // Bit n stands for index n modulo 32, and 0 means that nothing usable was found.
    uint32_t expected_mask;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// Works on byte vectors alone, with no socket and no namespace, so malformed datagrams that a
// kernel would not send can be tried too.
class ParseChanges : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseChanges, SetsTheBitOfEveryChangedIndex)
{
    // An exact-size heap copy, so that any read past the datagram is caught.
    const std::vector<uint8_t>& datagram = GetParam().datagram;
    std::unique_ptr<uint8_t[]> exact(new uint8_t[datagram.size() + 1]);
    // An empty vector may return a null data pointer, and memcpy must not be given one even for
    // zero bytes.
    if (!datagram.empty())
        std::memcpy(exact.get(), datagram.data(), datagram.size());
    // Starting with a junk value shows that the call writes the mask itself: an expected 0 can
    // then only come from the parser.
    uint32_t mask = 0xDEADBEEF;
    // Success is expected for the malformed rows as well. Bad input ends the walk and keeps the
    // bits found so far, so a caller cannot tell from the result that a datagram was damaged.
    EXPECT_EQ(hal_interface_parse_changes(exact.get(), datagram.size(), &mask), HAL_ERROR_SUCCESS);
    EXPECT_EQ(mask, GetParam().expected_mask);
}

// Index 3 gives 1 << 3 = 8. In "TruncatedSecondMessage" the second header claims 40 bytes with 24
// present, so bit 9 stays clear while bit 2 from the first message remains. In
// "UnalignedMultipartMessageEndingTheDatagram" the 22 bytes round up to 24, beyond the end, and a
// remaining size computed by unsigned subtraction would wrap there. A length of 0 has to end the
// walk, because stepping by it would go round forever.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseChanges,
    testing::Values(
        ParseCase{"NewAddressOnIndex3", Whole(kAddressLength, RTM_NEWADDR, 0, 3), 8},
        ParseCase{"DeletedAddress", Whole(kAddressLength, RTM_DELADDR, 0, 0), 1},
        ParseCase{"NewLink", Whole(kLinkLength, RTM_NEWLINK, 0, 1), 2},
        ParseCase{"DeletedLink", Whole(kLinkLength, RTM_DELLINK, 0, 4), 16},
        ParseCase{"IndexTakenModulo32", Whole(kAddressLength, RTM_NEWADDR, 0, 35), 8},
        ParseCase{"HighestBit", Whole(kAddressLength, RTM_NEWADDR, 0, 31), 0x80000000u},
        ParseCase{"RouteMessageIgnored", Whole(kAddressLength, RTM_NEWROUTE, 0, 3), 0},
        ParseCase{"MultipartWalkedToDone",
                  Join({Whole(kAddressLength, RTM_NEWADDR, kMulti, 2), Whole(kLinkLength, RTM_NEWLINK, kMulti, 5),
                        Whole(16, NLMSG_DONE, kMulti, 0)}),
                  BitOf(2) | BitOf(5)},
        ParseCase{"StopsAfterSinglePartMessage",
                  Join({Whole(kAddressLength, RTM_NEWADDR, 0, 2), Whole(kAddressLength, RTM_NEWADDR, 0, 5)}), BitOf(2)},
        ParseCase{"StopsAtDone",
                  Join({Whole(kAddressLength, RTM_NEWADDR, kMulti, 2), Whole(16, NLMSG_DONE, kMulti, 0),
                        Whole(kAddressLength, RTM_NEWADDR, kMulti, 7)}),
                  BitOf(2)},
        ParseCase{"NextMessageAtFourByteBoundary",
                  Join({Whole(26, RTM_NEWADDR, kMulti, 2), Whole(kAddressLength, RTM_NEWADDR, 0, 6)}),
                  BitOf(2) | BitOf(6)},
        ParseCase{"ZeroLengthHeaderEndsTheWalk", Message(0, RTM_NEWADDR, kMulti, 3, kAddressLength), 0},
        ParseCase{"ZeroLengthAfterAValidMessage",
                  Join({Whole(kAddressLength, RTM_NEWADDR, kMulti, 2), Message(0, RTM_NEWADDR, kMulti, 3, 24)}),
                  BitOf(2)},
        ParseCase{"LengthBelowHeaderSize", Message(8, RTM_NEWADDR, kMulti, 3, kAddressLength), 0},
        ParseCase{"LengthBeyondDatagram", Message(64, RTM_NEWADDR, 0, 3, kAddressLength), 0},
        ParseCase{"HugeLength", Message(0xFFFFFFFFu, RTM_NEWADDR, 0, 3, kAddressLength), 0},
        ParseCase{"TruncatedSecondMessage",
                  Join({Whole(kAddressLength, RTM_NEWADDR, kMulti, 2), Message(40, RTM_NEWLINK, kMulti, 9, 24)}),
                  BitOf(2)},
        ParseCase{"MultipartMessageEndingTheDatagram", Whole(kAddressLength, RTM_NEWADDR, kMulti, 4), BitOf(4)},
        ParseCase{"UnalignedMultipartMessageEndingTheDatagram", Message(22, RTM_NEWADDR, kMulti, 4, 22), 0},
        ParseCase{"PayloadTooShortForAnIndex", Whole(20, RTM_NEWADDR, 0, 0), 0},
        ParseCase{"ShorterThanAHeader", Message(kAddressLength, RTM_NEWADDR, 0, 3, 10), 0},
        ParseCase{"Empty", std::vector<uint8_t>{}, 0}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Default gateway from a routing table in the format of /proc/net/route

const std::string kRouteHeading =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// Writes the eleven tab-separated fields of a route entry. Addresses are the hex form that a
// little-endian kernel prints, lowest address byte last: "0200090A" holds the bytes 0A 09 00 02
// and means 10.9.0.2. A destination of "00000000" makes it a default route.
std::string RouteLine(const std::string& name, const char* destination, const char* gateway)
{
    return name + "\t" + destination + "\t" + gateway + "\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
}

struct GatewayFileCase {
    const char* name;
    std::string content;
    // The request flags going in. The literals in the table are sums of them: 3 asks for address
    // and name, 7 for the index as well.
    uint32_t wanted;
    // The same flags field after the call, where it says which of the wanted fields were really
    // filled.
    uint32_t expected_flags;
    // Empty when no address is expected, matching what Dotted returns for a cleared gateway.
    const char* expected_gateway;
    std::string expected_name;
};

void PrintTo(const GatewayFileCase& c, std::ostream* os) { *os << c.name; }

class GatewayFromFile : public testing::TestWithParam<GatewayFileCase> {
protected:
    // Writes the row's routing table to a file of its own before the test body runs. The ASSERT
    // macros end only this function, but GoogleTest then skips the body too.
    void SetUp() override
    {
        dir_ = ruvi_test::MakeTempDir("ruvi-route-");
        ASSERT_FALSE(dir_.empty());
        path_ = dir_ + "/route";
        // O_EXCL makes the open fail if the name already exists, so the content read later is the
        // content written here.
        int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string& content = GetParam().content;
        // A short write would turn a row into a different test, so the count must match exactly.
        // For the empty file both sides are 0.
        ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        close(fd);
    }
    // GoogleTest calls this after a failed SetUp too, so the directory is removed even if writing
    // the file went wrong.
    void TearDown() override { ruvi_test::RemoveTempDir(dir_); }
    std::string dir_;
    std::string path_;
};

// Interface names here exist on no host, so the index is never found.
TEST_P(GatewayFromFile, FindsTheFirstDefaultRoute)
{
    hal_gateway_info info;
    // Fills the structure with junk, so that the empty name and zero index expected below have to
    // come from the call and not from a clean start.
    std::memset(&info, 0xAB, sizeof(info));
    info.flags = GetParam().wanted;
    // Finding no default route still counts as success; only the returned flags tell the caller
    // that nothing was found.
    ASSERT_EQ(hal_inet_get_gateway_from_file(&info, path_.c_str()), HAL_ERROR_SUCCESS);
    EXPECT_EQ(info.flags, GetParam().expected_flags);
    EXPECT_EQ(Dotted(info.gateway), GetParam().expected_gateway);
    EXPECT_EQ(std::string(info.interface_name), GetParam().expected_name);
    // The index comes from looking the name up on the running host and not from the file, so the
    // made-up names leave it at 0 with its flag clear.
    EXPECT_EQ(info.interface_index, 0u);
    if ((info.flags & HAL_GATEWAY_ADDRESS) != 0) {
        // 16 is the size of an IPv4 socket address, which is what the length field has to
        // describe.
        EXPECT_EQ(info.gateway.length, 16);
        EXPECT_EQ(info.gateway.addr.in.sin_port, 0);
    } else {
        // Without the address flag the whole gateway must be zero, or a caller that ignores the
        // flags could use stale bytes.
        EXPECT_TRUE(IsAllZero(&info.gateway, sizeof(info.gateway)));
    }
}

// Too long for the name field. The row that uses it expects the line to be dropped and the next
// default route to win, not the name to be split into two fields.
const std::string kLongName(200, 'a');
// One character more than the 62 that are kept, which puts the row right at the cut.
const std::string kName63(63, 'n');

// "0101A8C0" reads back as the bytes C0 A8 01 01, which is 192.168.1.1.
// "LinesWithFewerFieldsSkipped" has seven fields in its first route, so the second one supplies
// 192.168.2.2. In "TailOfOverlongLineIgnored" no newline stands before the 600 spaces, so "x"
// belongs to the nosuch1 line; a reader that took the rest of its buffer for a fresh line would
// report x as the default route.
INSTANTIATE_TEST_SUITE_P(
    Table, GatewayFromFile,
    testing::Values(
        GatewayFileCase{"DefaultAfterOtherRoutes",
                        kRouteHeading + RouteLine("nosuch0", "0000090A", "00000000") +
                            RouteLine("nosuch0", "00000000", "0200090A"),
                        HAL_GATEWAY_ADDRESS | HAL_GATEWAY_INTERFACE_NAME,
                        HAL_GATEWAY_ADDRESS | HAL_GATEWAY_INTERFACE_NAME, "10.9.0.2", "nosuch0"},
        GatewayFileCase{"IndexOfUnknownInterfaceNotFilled", kRouteHeading + RouteLine("nosuch0", "00000000", "0101A8C0"),
                        7, HAL_GATEWAY_ADDRESS | HAL_GATEWAY_INTERFACE_NAME, "192.168.1.1", "nosuch0"},
        GatewayFileCase{"OnlyWantedFieldsFilled", kRouteHeading + RouteLine("nosuch0", "00000000", "0101A8C0"),
                        HAL_GATEWAY_INTERFACE_NAME, HAL_GATEWAY_INTERFACE_NAME, "", "nosuch0"},
        GatewayFileCase{"FirstDefaultRouteWins",
                        kRouteHeading + RouteLine("nosuch1", "00000000", "0101A8C0") +
                            RouteLine("nosuch2", "00000000", "0202A8C0"),
                        3, 3, "192.168.1.1", "nosuch1"},
        GatewayFileCase{"NoDefaultRoute", kRouteHeading + RouteLine("nosuch0", "0000090A", "00000000"), 7, 0, "", ""},
        GatewayFileCase{"HeadingOnly", kRouteHeading, 7, 0, "", ""},
        GatewayFileCase{"EmptyFile", "", 7, 0, "", ""},
        GatewayFileCase{"FirstLineIsAlwaysTheHeading", RouteLine("nosuch0", "00000000", "0101A8C0"), 7, 0, "", ""},
        GatewayFileCase{"LinesWithFewerFieldsSkipped",
                        kRouteHeading + "nosuch1\t00000000\t0101A8C0\t0003\t0\t0\t0\n" +
                            RouteLine("nosuch2", "00000000", "0202A8C0"),
                        3, 3, "192.168.2.2", "nosuch2"},
        GatewayFileCase{"OverlongNameRefusedNotSplit",
                        kRouteHeading + RouteLine(kLongName, "00000000", "0101A8C0") +
                            RouteLine("nosuch2", "00000000", "0202A8C0"),
                        3, 3, "192.168.2.2", "nosuch2"},
        GatewayFileCase{"NameCutTo62Characters", kRouteHeading + RouteLine(kName63, "00000000", "0101A8C0"), 3, 3,
                        "192.168.1.1", std::string(62, 'n')},
        // The tail of a line too long to read must not be taken for a line of its own.
        GatewayFileCase{"TailOfOverlongLineIgnored",
                        kRouteHeading + "nosuch1\t0000090A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0" +
                            std::string(600, ' ') + RouteLine("x", "00000000", "0101A8C0"),
                        3, 0, "", ""}),
    [](const testing::TestParamInfo<GatewayFileCase>& info) { return std::string(info.param.name); });

// A file that cannot be opened is an error, unlike a readable table without a default route, which
// succeeds. The flags are cleared in both cases, so testing them alone is safe for a caller but
// does not give the reason.
TEST(GatewayFromFileErrors, MissingFileIsNotFound)
{
    hal_gateway_info info{};
    info.flags = 7;
    EXPECT_EQ(hal_inet_get_gateway_from_file(&info, "/nonexistent/route"), HAL_ERROR_NOTFOUND);
    EXPECT_EQ(info.flags, 0u);
}

// ---------------------------------------------------------------------------
// Fixture: namespaces are private and undone

TEST(NetnsFixture, NamespacesAreUndoneOnLeave)
{
    // The host's resolver file and interface list are taken before entering, since after that the
    // same paths show the namespace's view. An absent file reads as an empty string both times and
    // still compares equal.
    std::string host_resolv;
    {
        std::ifstream file("/etc/resolv.conf");
        std::stringstream text;
        text << file.rdbuf();
        host_resolv = text.str();
    }
    std::vector<std::string> host_interfaces = DevFileNames();

    ruvi_test::NetnsScope scope;
    std::string reason;
    // Creating namespaces needs rights that not every host grants, so a refusal skips the test and
    // does not fail it.
    if (!scope.Enter(&reason))
        GTEST_SKIP() << reason;
    // A new network namespace holds nothing but its loopback interface; a further name here would
    // mean that the host's network is still in view.
    EXPECT_EQ(DevFileNames(), std::vector<std::string>{"lo"});
    ASSERT_TRUE(scope.SetResolvConf("nameserver 10.77.0.1\n"));
    {
        std::ifstream file("/etc/resolv.conf");
        std::stringstream text;
        text << file.rdbuf();
        EXPECT_EQ(text.str(), "nameserver 10.77.0.1\n");
    }
    // Left explicitly and not by the destructor, because the comparisons below must run back on
    // the host side while the test can still report.
    ASSERT_TRUE(scope.Leave());

    // The same two sources are read again. A difference would mean that the namespace leaked a
    // change to the host or was not fully left.
    EXPECT_EQ(DevFileNames(), host_interfaces);
    std::ifstream file("/etc/resolv.conf");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), host_resolv);
}

class NetnsFixtureSysfs : public NetnsTest {};

TEST_F(NetnsFixtureSysfs, OwnSysfsListsTheNamespaceInterfaces)
{
    ASSERT_TRUE(AddVethPair("v0", "v1"));
    // The entries of /sys/class/net belong to the network namespace in which that sysfs was
    // mounted, so through the host's mount the pair created above would not be seen.
    ASSERT_TRUE(UseOwnSysfs());
    EXPECT_EQ(access("/sys/class/net/v0", F_OK), 0);
    EXPECT_EQ(access("/sys/class/net/v1", F_OK), 0);
}

// ---------------------------------------------------------------------------
// Interface list

class InterfaceList : public NetnsTest {};

TEST_F(InterfaceList, LoopbackOnlyGivesOneLoopbackRecord)
{
    std::vector<hal_interface> records = List();
    // Fatal on purpose, since the next line takes a reference to the first element.
    ASSERT_EQ(records.size(), 1u);
    const hal_interface& lo = records[0];
    EXPECT_STREQ(lo.name, "lo");
    EXPECT_EQ(lo.index, InterfaceIndex("lo"));
    EXPECT_EQ(lo.type, HAL_INTERFACE_TYPE_LOOPBACK);
    EXPECT_NE(lo.loopback, 0u);
    EXPECT_NE(lo.up, 0u);
    // Loopback has no link speed of its own to report, yet 100 is expected, the same value as for
    // the veth interface in the next test.
    EXPECT_EQ(lo.speed, 100u);
    EXPECT_TRUE(hal_etheraddr_is_zero(lo.mac));
    EXPECT_EQ(Dotted(lo.address), "127.0.0.1");
    EXPECT_EQ(lo.address.length, 16);
    EXPECT_EQ(Dotted(lo.netmask), "255.0.0.0");

    ASSERT_TRUE(SetLink("lo", false));
    // The assignment ends the life of the element behind lo, so the checks that follow go through
    // records[0]. An interface that is down stays in the list and only its up field changes.
    records = List();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].up, 0u);
    EXPECT_NE(records[0].loopback, 0u);
}

TEST_F(InterfaceList, EthernetInterfacesWithAddressesInDevFileOrder)
{
    ASSERT_TRUE(AddVethPair("v0", "v1"));
    ASSERT_TRUE(SetMac("v0", "02:00:00:00:00:01"));
    ASSERT_TRUE(AddAddress("v0", "10.9.0.1/24"));

    std::vector<hal_interface> records = List();
    // Compares order as well as content: the list has to follow the kernel's table and must not
    // sort or group the names.
    EXPECT_EQ(NamesOf(records), DevFileNames());
    // The three are lo, v0 and v1. The fixed count also catches the case where both sides of the
    // comparison above came out equally empty.
    ASSERT_EQ(records.size(), 3u);

    const hal_interface* v0 = Find(records, "v0");
    // Stops here if v0 is missing, as every check below reads through the pointer.
    ASSERT_NE(v0, nullptr);
    EXPECT_EQ(v0->index, InterfaceIndex("v0"));
    EXPECT_EQ(v0->type, HAL_INTERFACE_TYPE_ETHERNET);
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x01};
    EXPECT_EQ(std::memcmp(v0->mac, mac, 6), 0);
    EXPECT_EQ(Dotted(v0->address), "10.9.0.1");
    EXPECT_EQ(v0->address.length, 16);
    EXPECT_EQ(v0->address.addr.in.sin_port, 0);
    // The mask is derived from the prefix length given above: /24 sets the top 24 bits, which is
    // 255.255.255.0.
    EXPECT_EQ(Dotted(v0->netmask), "255.255.255.0");
    EXPECT_EQ(v0->loopback, 0u);
    EXPECT_NE(v0->multicast, 0u);
    EXPECT_EQ(v0->speed, 100u);

    // No IPv4 address: listed, with both fields left empty.
    const hal_interface* v1 = Find(records, "v1");
    ASSERT_NE(v1, nullptr);
    EXPECT_EQ(v1->type, HAL_INTERFACE_TYPE_ETHERNET);
    EXPECT_TRUE(IsAllZero(&v1->address, sizeof(v1->address)));
    EXPECT_TRUE(IsAllZero(&v1->netmask, sizeof(v1->netmask)));
}

struct LinkStateCase {
    const char* name;
    // What the test sets on each end, as opposed to the two fields below, which hold what the list
    // should then report.
    bool v0_admin_up;
    bool v1_admin_up;
    bool v0_up;
    bool v1_up;
};

void PrintTo(const LinkStateCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter, so the class can take its setup from the namespace
// fixture; TestWithParam would bring in a second Test base.
class InterfaceUpState : public NetnsTest, public testing::WithParamInterface<LinkStateCase> {};

// Up means up and running: a veth end is running only while its peer is up.
TEST_P(InterfaceUpState, UpNeedsUpAndRunning)
{
    ASSERT_TRUE(AddVethPair("v0", "v1"));
    ASSERT_TRUE(SetLink("v0", GetParam().v0_admin_up));
    ASSERT_TRUE(SetLink("v1", GetParam().v1_admin_up));
    std::vector<hal_interface> records;
    // The kernel sets the running flag in the background after the carrier comes.
    bool settled = ruvi_test::WaitFor([&] {
        // The records are kept outside the lambda, so after a timeout the message built below
        // shows the last state seen.
        records = List();
        const hal_interface* v0 = Find(records, "v0");
        const hal_interface* v1 = Find(records, "v1");
        return v0 != nullptr && v1 != nullptr && (v0->up != 0) == GetParam().v0_up &&
               (v1->up != 0) == GetParam().v1_up;
    });
    std::string states;
    for (const hal_interface& record : records)
        states += std::string(record.name) + " up " + std::to_string(record.up) + "; ";
    EXPECT_TRUE(settled) << states;
}

// "UpWithoutCarrier" is the row that tells the two conditions apart: v0 is set up but its peer is
// down, so it has no carrier and must be reported as down.
INSTANTIATE_TEST_SUITE_P(Table, InterfaceUpState,
                         testing::Values(LinkStateCase{"BothDown", false, false, false, false},
                                         LinkStateCase{"UpWithoutCarrier", true, false, false, false},
                                         LinkStateCase{"BothUp", true, true, true, true}),
                         [](const testing::TestParamInfo<LinkStateCase>& info) { return std::string(info.param.name); });

TEST_F(InterfaceList, NonEthernetInterfacesAreLeftOut)
{
    if (!Ip({"tuntap", "add", "dev", "tun0", "mode", "tun"}))
        GTEST_SKIP() << "tun interfaces are not available";
    // Brought up so that being down cannot be the reason why tun0 is missing from the list.
    ASSERT_TRUE(SetLink("tun0", true));
    ASSERT_TRUE(AddVethPair("v0", "v1"));

    std::vector<std::string> names = NamesOf(List());
    std::vector<std::string> expected;
    // The expectation is the kernel's table with tun0 taken out, so the test also shows that
    // leaving an entry out does not disturb the order of the others.
    for (const std::string& name : DevFileNames()) {
        if (name != "tun0")
            expected.push_back(name);
    }
    EXPECT_EQ(names, expected);
    // Guards the comparison above against two lists that agree only because both are too short:
    // lo, v0 and v1 have to remain.
    EXPECT_EQ(names.size(), 3u);
}

// ---------------------------------------------------------------------------
// Looking up one interface

struct QueryCase {
    const char* name;
    // Chooses which fields of the query are compared. The value 3 in the table selects name and
    // index together, and both must then match.
    uint32_t flags;
    const char* query_name;
    const char* index_of;  // the interface whose index goes into the query
    uint32_t index;        // used when index_of is empty
    hal_error expected;
    const char* expected_name;
};

void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class InterfaceGet : public NetnsTest, public testing::WithParamInterface<QueryCase> {};

TEST_P(InterfaceGet, FirstInterfaceMatchingEverySelectedField)
{
    ASSERT_TRUE(AddVethPair("v0", "v1"));
    const QueryCase& c = GetParam();
    hal_interface_query query{};
    query.flags = c.flags;
    // snprintf cuts a long name to the field and always terminates it, so the query holds a proper
    // string in every row.
    std::snprintf(query.name, sizeof(query.name), "%s", c.query_name);
    // Indexes are handed out by the kernel and cannot be written into a table, so a row names the
    // interface and the number is looked up here. Rows without a name use their literal, such as
    // 999 for an index that does not exist.
    query.index = c.index_of[0] != '\0' ? InterfaceIndex(c.index_of) : c.index;

    hal_interface record{};
    EXPECT_EQ(hal_interface_get(&record, &query), c.expected);
    // On a failed lookup only the error code is checked; what the record then holds is left open.
    if (c.expected == HAL_ERROR_SUCCESS) {
        EXPECT_STREQ(record.name, c.expected_name);
        EXPECT_EQ(record.index, InterfaceIndex(c.expected_name));
    }
}

// "NameWithOtherIndex" pairs the name of v0 with the index of v1. Each value exists, but no single
// interface has both, so the answer is not found.
INSTANTIATE_TEST_SUITE_P(
    Table, InterfaceGet,
    testing::Values(QueryCase{"ByName", HAL_INTERFACE_QUERY_NAME, "v0", "", 0, HAL_ERROR_SUCCESS, "v0"},
                    QueryCase{"ByIndex", HAL_INTERFACE_QUERY_INDEX, "", "v1", 0, HAL_ERROR_SUCCESS, "v1"},
                    QueryCase{"ByNameAndIndex", 3, "v0", "v0", 0, HAL_ERROR_SUCCESS, "v0"},
                    QueryCase{"NameWithOtherIndex", 3, "v0", "v1", 0, HAL_ERROR_NOTFOUND, ""},
                    QueryCase{"UnknownName", HAL_INTERFACE_QUERY_NAME, "v9", "", 0, HAL_ERROR_NOTFOUND, ""},
                    QueryCase{"UnknownIndex", HAL_INTERFACE_QUERY_INDEX, "", "", 999, HAL_ERROR_NOTFOUND, ""},
                    // Selected by index only: the name field is not compared.
                    QueryCase{"IndexIgnoresName", HAL_INTERFACE_QUERY_INDEX, "v0", "lo", 0, HAL_ERROR_SUCCESS,
                              "lo"}),
    [](const testing::TestParamInfo<QueryCase>& info) { return std::string(info.param.name); });

class InterfaceLookup : public NetnsTest {};

TEST_F(InterfaceLookup, ByNameIndexMacAndLoopback)
{
    ASSERT_TRUE(AddVethPair("v0", "v1"));
    // A fixed hardware address on v1 only, so that the search by address below has exactly one
    // right answer.
    ASSERT_TRUE(SetMac("v1", "02:00:00:00:00:77"));
    hal_interface record{};

    EXPECT_EQ(hal_interface_get_by_name(&record, "v0"), HAL_ERROR_SUCCESS);
    EXPECT_EQ(record.index, InterfaceIndex("v0"));
    // The shortcuts accept a null record and then merely tell whether the interface exists.
    // hal_interface_get itself refuses null, as the argument tests show.
    EXPECT_EQ(hal_interface_get_by_name(nullptr, "v1"), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_interface_get_by_name(&record, "v9"), HAL_ERROR_NOTFOUND);

    EXPECT_EQ(hal_interface_get_by_index(&record, InterfaceIndex("v1")), HAL_ERROR_SUCCESS);
    EXPECT_STREQ(record.name, "v1");
    EXPECT_EQ(hal_interface_get_by_index(nullptr, 999), HAL_ERROR_NOTFOUND);

    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x77};
    // Differs from the address of v1 in the last byte alone, so a comparison that stops before the
    // sixth byte would wrongly find it.
    const uint8_t unknown_mac[6] = {0x02, 0, 0, 0, 0, 0x78};
    EXPECT_EQ(hal_interface_get_by_etheraddr(&record, mac), HAL_ERROR_SUCCESS);
    EXPECT_STREQ(record.name, "v1");
    EXPECT_EQ(hal_interface_get_by_etheraddr(nullptr, unknown_mac), HAL_ERROR_NOTFOUND);

    EXPECT_EQ(hal_interface_get_loopback(&record), HAL_ERROR_SUCCESS);
    EXPECT_STREQ(record.name, "lo");
}

// ---------------------------------------------------------------------------
// Default gateway of the kernel's routing table

struct GatewayCase {
    const char* name;
    // The request flags. The three fields after it say which outputs must be filled; the others
    // must come back empty or zero.
    uint32_t wanted;
    bool expect_address;
    bool expect_name;
    bool expect_index;
};

void PrintTo(const GatewayCase& c, std::ostream* os) { *os << c.name; }

class DefaultGateway : public NetnsTest, public testing::WithParamInterface<GatewayCase> {};

TEST_P(DefaultGateway, FillsTheWantedFields)
{
    ASSERT_TRUE(AddVethNetwork("v0", "v1", "10.9.0.1/24", "10.9.0.254"));
    const GatewayCase& c = GetParam();
    hal_gateway_info info;
    // Junk before the call, as in the file tests: a field that was not asked for must have been
    // cleared, not merely left alone.
    std::memset(&info, 0xAB, sizeof(info));
    info.flags = c.wanted;
    ASSERT_EQ(hal_inet_get_gateway(&info), HAL_ERROR_SUCCESS);
    // All the wanted fields can be found here, so the flags come back unchanged; a missing bit
    // would mean that a field was not filled.
    EXPECT_EQ(info.flags, c.wanted);
    EXPECT_EQ(Dotted(info.gateway), c.expect_address ? "10.9.0.254" : "");
    EXPECT_EQ(std::string(info.interface_name), c.expect_name ? "v0" : "");
    EXPECT_EQ(info.interface_index, c.expect_index ? InterfaceIndex("v0") : 0u);
}

// One row per single flag next to the row with all of them shows that the fields are filled
// independently of each other.
INSTANTIATE_TEST_SUITE_P(Table, DefaultGateway,
                         testing::Values(GatewayCase{"All", 7, true, true, true},
                                         GatewayCase{"AddressOnly", HAL_GATEWAY_ADDRESS, true, false, false},
                                         GatewayCase{"NameOnly", HAL_GATEWAY_INTERFACE_NAME, false, true, false},
                                         GatewayCase{"IndexOnly", HAL_GATEWAY_INTERFACE_INDEX, false, false, true}),
                         [](const testing::TestParamInfo<GatewayCase>& info) { return std::string(info.param.name); });

class DefaultGatewayMissing : public NetnsTest {};

TEST_F(DefaultGatewayMissing, NoDefaultRouteIsNotAnError)
{
    // The empty gateway string sets up the address without a default route, so the kernel's table
    // is not empty but holds no answer.
    ASSERT_TRUE(AddVethNetwork("v0", "v1", "10.9.0.1/24", ""));
    hal_gateway_info info;
    std::memset(&info, 0xAB, sizeof(info));
    info.flags = 7;
    EXPECT_EQ(hal_inet_get_gateway(&info), HAL_ERROR_SUCCESS);
    EXPECT_EQ(info.flags, 0u);
    // The structure was all 0xAB before, so this holds only if the call cleared every byte,
    // including padding and the flags.
    EXPECT_TRUE(IsAllZero(&info, sizeof(info)));
}

// ---------------------------------------------------------------------------
// Name servers of the resolver configuration

struct DnsCase {
    const char* name;
    std::vector<std::string> servers;
    // How many entries the caller says it has room for. The array in the test is one entry longer
    // than that.
    uint32_t capacity;
    // Counts the configured servers, not the entries written, so it can exceed the capacity.
    uint32_t expected_count;
    std::vector<std::string> expected_filled;  // then empty entries up to the capacity
};

void PrintTo(const DnsCase& c, std::ostream* os) { *os << c.name; }

class DnsServers : public NetnsTest, public testing::WithParamInterface<DnsCase> {};

TEST_P(DnsServers, CopiesUpToCapacityAndCountsAll)
{
    const DnsCase& c = GetParam();
    ASSERT_TRUE(SetNameServers(c.servers));
    // The extra entry serves as a guard behind the stated capacity. It also keeps the pointer
    // non-null for a capacity of 0, so that row tests a zero count and not a missing array.
    std::vector<hal_sockaddr> addresses(c.capacity + 1);
    std::memset(addresses.data(), 0xAB, addresses.size() * sizeof(hal_sockaddr));
    // The count works both ways: capacity going in, number of servers coming out.
    uint32_t count = c.capacity;
    ASSERT_EQ(hal_inet_get_dns_servers(&count, addresses.data()), HAL_ERROR_SUCCESS);
    EXPECT_EQ(count, c.expected_count);
    for (uint32_t i = 0; i < c.capacity; ++i) {
        if (i < c.expected_filled.size()) {
            EXPECT_EQ(Dotted(addresses[i]), c.expected_filled[i]) << "entry " << i;
            EXPECT_EQ(addresses[i].length, 16) << "entry " << i;
            EXPECT_EQ(addresses[i].addr.in.sin_port, 0) << "entry " << i;
        } else {
            // Entries that got no server must be cleared, since the fill pattern above would
            // otherwise look like data.
            EXPECT_TRUE(IsAllZero(&addresses[i], sizeof(hal_sockaddr))) << "entry " << i;
        }
    }
    // Nothing beyond the capacity is written.
    const uint8_t* guard = reinterpret_cast<const uint8_t*>(&addresses[c.capacity]);
    // The byte still has the value from the fill above, so the call did not start writing an entry
    // at index capacity.
    EXPECT_EQ(guard[0], 0xAB);
}

// With three servers and room for two, the count of 3 tells the caller that one was left out.
// "Ipv6ServerTakesNoEntry" also counts 3 but fills two entries and leaves the third zero, so a
// caller must check an entry's family and not rely on the count alone.
INSTANTIATE_TEST_SUITE_P(
    Table, DnsServers,
    testing::Values(DnsCase{"MoreServersThanCapacity", {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, 2, 3,
                            {"10.0.0.1", "10.0.0.2"}},
                    DnsCase{"RoomToSpare", {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, 4, 3,
                            {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
                    DnsCase{"OneServer", {"192.168.5.53"}, 2, 1, {"192.168.5.53"}},
                    DnsCase{"CapacityZero", {"10.0.0.1"}, 0, 1, {}},
                    DnsCase{"Ipv6ServerTakesNoEntry", {"fd00::53", "10.0.0.1", "10.0.0.2"}, 3, 3,
                            {"10.0.0.1", "10.0.0.2"}}),
    [](const testing::TestParamInfo<DnsCase>& info) { return std::string(info.param.name); });

class DnsServersFresh : public NetnsTest {};

TEST_F(DnsServersFresh, ReadAnewOnEveryCallAndCountWithoutArray)
{
    ASSERT_TRUE(SetNameServers({"10.0.0.1", "10.0.0.2"}));
    // Without an array the incoming number does not matter; the 5 must simply be replaced by the
    // true count of 2.
    uint32_t count = 5;
    ASSERT_EQ(hal_inet_get_dns_servers(&count, nullptr), HAL_ERROR_SUCCESS);
    EXPECT_EQ(count, 2u);

    ASSERT_TRUE(SetNameServers({"10.1.0.1", "10.1.0.2", "10.1.0.3"}));
    hal_sockaddr address{};
    // Set again because the previous call left 2 in it, and there is storage for one address only;
    // the old value would let the call write past it.
    count = 1;
    ASSERT_EQ(hal_inet_get_dns_servers(&count, &address), HAL_ERROR_SUCCESS);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(Dotted(address), "10.1.0.1");
}

// ---------------------------------------------------------------------------
// Watching interface and address changes

struct WatchState {
    // Lives in the fixture and is passed as the user pointer, so the callback and the test body
    // work on the same object.
    uint32_t calls = 0;
    uint32_t mask = 0;
    // Starts at a value other than the expected 0, so a cause of 0 proves that the callback ran.
    uint32_t last_cause = 0xFFFFFFFF;
    // Written by the registration call and set to null once the callback has removed the watch, so
    // a non-null value means that TearDown still has to remove it.
    hal_interface_handle* handle = nullptr;
    // Once false it stays false, so a single callback with a foreign handle is still visible at
    // the end.
    bool handle_matched = true;
    bool remove_in_callback = false;
};

void RecordChange(uint32_t cause, hal_interface_handle* handle, uint32_t changed_mask)
{
    // The callback gets no user argument of its own; the state is reached through the handle.
    WatchState* state = static_cast<WatchState*>(hal_interface_handle_user(handle));
    ++state->calls;
    // One action may arrive as several notifications, so the bits are collected over all calls
    // instead of keeping the last mask.
    state->mask |= changed_mask;
    state->last_cause = cause;
    state->handle_matched = state->handle_matched && handle == state->handle;
    if (state->remove_in_callback) {
        // The handle must not be used after this call. Clearing the stored copy keeps TearDown
        // from removing the same watch twice.
        EXPECT_EQ(hal_interface_handle_remove(handle), HAL_ERROR_SUCCESS);
        state->handle = nullptr;
    }
}

// Runs passes until a callback reported bit, with a bound so that a missing
// notification fails instead of hanging.
void RunUntilBit(hal_event_loop* loop, const WatchState& state, uint32_t bit)
{
    const hal_utime wait = {0, 100000};
    // Gives up after 100 passes without reporting anything itself, so callers have to check the
    // mask or the call count afterwards.
    for (int pass = 0; pass < 100 && (state.mask & bit) == 0; ++pass)
        hal_event_loop_process(loop, &wait, nullptr);
}

class WatchFixture : public NetnsTest {
protected:
    void SetUp() override
    {
        NetnsTest::SetUp();
        // A skip or a fatal failure in the base returns to this function normally. Without the
        // check a loop would be created for a test that is not going to run.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(hal_event_loop_new(&loop_), HAL_ERROR_SUCCESS);
    }
    void TearDown() override
    {
        // Order matters: the watch is registered with the loop, so it goes first, then the loop,
        // and the namespace last. The null checks cover tests that were skipped in SetUp or
        // removed their own handle.
        if (state_.handle != nullptr) {
            EXPECT_EQ(hal_interface_handle_remove(state_.handle), HAL_ERROR_SUCCESS);
        }
        if (loop_ != nullptr) {
            EXPECT_EQ(hal_event_loop_delete(loop_), HAL_ERROR_SUCCESS);
        }
        NetnsTest::TearDown();
    }
    hal_event_loop* loop_ = nullptr;
    WatchState state_;
};

struct WatchCase {
    const char* name;
    // These run before the watch exists. A netlink socket gets only what is sent after it joined
    // its groups, so their notifications do not reach the callback.
    std::vector<std::vector<std::string>> before;  // ip commands run before watching
    std::vector<std::string> change;               // the ip command watched
    const char* changed;                           // the interface whose bit must be set
};

void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }

class InterfaceWatch : public WatchFixture, public testing::WithParamInterface<WatchCase> {};

// The links stay down unless a case brings them up, so that no carrier
// change of the kernel's own adds bits of its own.
TEST_P(InterfaceWatch, CallbackGetsTheBitOfTheChangedInterface)
{
    ASSERT_TRUE(AddVethPair("v0", "v1"));
    for (const std::vector<std::string>& command : GetParam().before)
        ASSERT_TRUE(Ip(command));
    // Looked up before the change, because "LinkDeleted" removes the interface and its name could
    // no longer be turned into an index afterwards.
    uint32_t changed_index = InterfaceIndex(GetParam().changed);
    ASSERT_NE(changed_index, 0u);
    ASSERT_EQ(hal_interface_add_notify(loop_, RecordChange, &state_, &state_.handle), HAL_ERROR_SUCCESS);
    // The callback finds its state through this pointer, so it is checked before any change is
    // made.
    EXPECT_EQ(hal_interface_handle_user(state_.handle), &state_);

    ASSERT_TRUE(Ip(GetParam().change));
    RunUntilBit(loop_, state_, BitOf(changed_index));

    EXPECT_NE(state_.mask & BitOf(changed_index), 0u) << "mask " << std::hex << state_.mask;
    // Only loopback is required to stay silent. The mask is not compared for equality, since a
    // change to one veth end can also be announced for its peer: deleting v1 takes v0 with it.
    EXPECT_EQ(state_.mask & BitOf(InterfaceIndex("lo")), 0u) << "mask " << std::hex << state_.mask;
    EXPECT_EQ(state_.last_cause, 0u);
    EXPECT_TRUE(state_.handle_matched);
}

// Covers addition and removal for both addresses and links. "AddressDeleted" needs its address to
// exist first, which is what the list of earlier commands is for.
INSTANTIATE_TEST_SUITE_P(
    Table, InterfaceWatch,
    testing::Values(WatchCase{"AddressAdded", {}, {"address", "add", "10.9.0.1/24", "dev", "v0"}, "v0"},
                    WatchCase{"AddressDeleted",
                              {{"address", "add", "10.9.0.1/24", "dev", "v0"}},
                              {"address", "del", "10.9.0.1/24", "dev", "v0"},
                              "v0"},
                    WatchCase{"LinkUp", {}, {"link", "set", "v1", "up"}, "v1"},
                    WatchCase{"LinkDeleted", {}, {"link", "del", "v1"}, "v1"}),
    [](const testing::TestParamInfo<WatchCase>& info) { return std::string(info.param.name); });

class InterfaceWatchRemoval : public WatchFixture {};

TEST_F(InterfaceWatchRemoval, CallbackMayRemoveItsHandle)
{
    ASSERT_TRUE(AddVethPair("v0", "v1"));
    // Set before registering, so that the very first callback already removes the watch.
    state_.remove_in_callback = true;
    ASSERT_EQ(hal_interface_add_notify(loop_, RecordChange, &state_, &state_.handle), HAL_ERROR_SUCCESS);

    ASSERT_TRUE(AddAddress("v0", "10.9.0.1/24"));
    RunUntilBit(loop_, state_, BitOf(InterfaceIndex("v0")));
    // Exactly one call, even if more notifications were waiting: once the handle is removed inside
    // the callback, nothing further may be delivered to it.
    EXPECT_EQ(state_.calls, 1u);
    EXPECT_EQ(state_.handle, nullptr);

    // Later changes reach nobody: the socket left the loop with the handle.
    ASSERT_TRUE(AddAddress("v0", "10.9.1.1/24"));
    const hal_utime wait = {0, 200000};
    // This pass would deliver the second address change if the watch were still in place. The wait
    // is bounded, so silence ends the test normally.
    hal_event_loop_process(loop_, &wait, nullptr);
    EXPECT_EQ(state_.calls, 1u);
}

TEST_F(InterfaceWatchRemoval, WatchThroughTheEnvironmentsLoop)
{
    ASSERT_TRUE(AddVethPair("v0", "v1"));
    // The loop goes into the second member. The environment is a local and is gone before TearDown
    // removes the handle, so the removal must not depend on it.
    hal_env env{nullptr, loop_, 1, 0};
    ASSERT_EQ(hal_interface_add_notify_with_env(&env, RecordChange, &state_, &state_.handle), HAL_ERROR_SUCCESS);

    ASSERT_TRUE(AddAddress("v1", "10.9.0.2/24"));
    RunUntilBit(loop_, state_, BitOf(InterfaceIndex("v1")));
    EXPECT_NE(state_.mask & BitOf(InterfaceIndex("v1")), 0u);
}

// ---------------------------------------------------------------------------
// Reading change datagrams from a netlink socket

class ReadChanges : public NetnsTest {
protected:
    void SetUp() override
    {
        // Has to come before the socket is made, because a netlink socket belongs to the network
        // namespace in which it was created and would otherwise report the host's changes.
        NetnsTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Non-blocking, so that an empty queue returns at once. The tests rely on this to see a
        // time-out where a blocking socket would hang.
        fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
        ASSERT_GE(fd_, 0);
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        // Subscribes to link changes and IPv4 address changes. Other announcements, such as IPv6
        // addresses, do not reach this socket and cannot disturb the exact mask checks.
        local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
        ASSERT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof(local)), 0);
    }
    void TearDown() override
    {
        // The descriptor is still -1 if SetUp stopped early, and then there is nothing to close.
        if (fd_ >= 0)
            close(fd_);
        NetnsTest::TearDown();
    }
    int fd_ = -1;
    uint8_t buffer_[8192];
};

TEST_F(ReadChanges, NothingQueuedIsTimedOut)
{
    uint32_t mask = 0xDEADBEEF;
    EXPECT_EQ(hal_interface_read_changes(fd_, buffer_, sizeof(buffer_), &mask), HAL_ERROR_TIMEDOUT);
    // The mask is cleared even when nothing was read, so a caller that overlooks the result does
    // not act on old bits.
    EXPECT_EQ(mask, 0u);
}

TEST_F(ReadChanges, AddressDatagramGivesItsIndex)
{
    ASSERT_TRUE(AddVethPair("v0", "v1"));
    // Drop what the creation announced.
    uint32_t mask = 0;
    // Goes on through any result but the time-out, so an overrun would not end the draining early.
    // Whatever is read afterwards was caused by the address added next.
    while (hal_interface_read_changes(fd_, buffer_, sizeof(buffer_), &mask) != HAL_ERROR_TIMEDOUT) {
    }
    ASSERT_TRUE(AddAddress("v0", "10.9.0.1/24"));
    ASSERT_TRUE(ruvi_test::WaitFor([&] {
        return hal_interface_read_changes(fd_, buffer_, sizeof(buffer_), &mask) == HAL_ERROR_SUCCESS;
    }));
    // Exact equality works because the queue was emptied and the links are down, which leaves one
    // IPv4 address message for v0.
    EXPECT_EQ(mask, BitOf(InterfaceIndex("v0")));
}

// A datagram cut by a small buffer may have lost messages: everything changed.
TEST_F(ReadChanges, CutDatagramReportsEverything)
{
    ASSERT_TRUE(AddVethPair("v0", "v1"));
    // A link announcement with its attributes is far longer than 64 bytes, so the kernel cuts the
    // datagram when it is read into this buffer.
    uint8_t small[64];
    uint32_t mask = 0;
    ASSERT_TRUE(ruvi_test::WaitFor([&] {
        // A cut datagram is still a success, unlike the overrun in the next test; the full mask
        // alone tells the caller to look at all the interfaces again.
        return hal_interface_read_changes(fd_, small, sizeof(small), &mask) == HAL_ERROR_SUCCESS;
    }));
    EXPECT_EQ(mask, HAL_INTERFACE_CHANGED_ALL);
}

// When the kernel drops notifications for a full socket, which interfaces
// changed is unknown: the overrun reports every bit.
TEST_F(ReadChanges, OverrunReportsEverything)
{
    // The kernel raises such a small request to its own minimum, so the socket can still hold a
    // little and fills up quickly.
    int size = 1;
    ASSERT_EQ(setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)), 0);
    ASSERT_TRUE(AddVethPair("v0", "v1"));
    for (int i = 1; i <= 40; ++i)
        ASSERT_TRUE(AddAddress("v0", "10.9." + std::to_string(i) + ".1/24"));

    bool overrun_seen = false;
    uint32_t mask = 0;
    hal_error result = HAL_ERROR_SUCCESS;
    // Datagrams queued before the overrun may be returned first, so reading continues until the
    // overrun shows up. A time-out means that the queue ran dry without one, and the assertion
    // below then fails instead of the loop running on.
    while (!overrun_seen && result != HAL_ERROR_TIMEDOUT) {
        result = hal_interface_read_changes(fd_, buffer_, sizeof(buffer_), &mask);
        overrun_seen = result == HAL_ERROR_NOBUFS;
    }
    ASSERT_TRUE(overrun_seen);
    // The mask is filled although the call returned an error code, so it has to be used for this
    // result too.
    EXPECT_EQ(mask, HAL_INTERFACE_CHANGED_ALL);
}

} // namespace

}  // namespace hal_interface_test
