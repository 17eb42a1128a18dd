// Endpoint address records: ordering, texts, and the 20-byte IPC form whose
// count arrives from outside.
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "voduzo_addresses.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The IPC form is in host order; the appliance and the build hosts are x86.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "golden IPC bytes below are little-endian");

uint32_t ip(const char* dotted)
{
    return inet_addr(dotted);
}

// Fills both slots whatever the count says and does not check count or mask. Tests can so put
// values beyond the count, or use a count such as 9, and show how the code under test treats them.
voduzo_endpoint_addresses make(uint16_t count, uint16_t mask, const char* a0, uint16_t p0, const char* a1,
                               uint16_t p1)
{
    voduzo_endpoint_addresses addresses = {};
    addresses.count = count;
    addresses.mask = mask;
    addresses.entries[0] = {ip(a0), p0, 0};
    addresses.entries[1] = {ip(a1), p1, 0};
    return addresses;
}

// ---- ordering ----

struct CompareCase {
    const char* name;
    voduzo_endpoint_addresses a;
    voduzo_endpoint_addresses b;
    // The exact return value, not just its sign: a difference in count is returned as it is, so 0
    // against 2 gives -2.
    int expected;
};

// Without this, the test framework would print a failing row as raw bytes.
void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }

class EndpointAddressesCompare : public testing::TestWithParam<CompareCase> {};

TEST_P(EndpointAddressesCompare, DecidesByCountThenMaskAddressPortPerEntry)
{
    const CompareCase& c = GetParam();
    EXPECT_EQ(voduzo_endpoint_addresses_compare(&c.a, &c.b), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Records, EndpointAddressesCompare,
    testing::Values(
        CompareCase{"CountTwoAgainstOne", make(2, 3, "10.0.0.1", 1, "10.0.0.2", 2),
                    make(1, 1, "10.0.0.1", 1, "10.0.0.2", 2), 1},
        CompareCase{"CountZeroAgainstTwo", make(0, 0, "0.0.0.0", 0, "0.0.0.0", 0),
                    make(2, 3, "10.0.0.1", 1, "10.0.0.2", 2), -2},
        CompareCase{"Equal", make(2, 3, "10.0.0.1", 1, "10.0.0.2", 2), make(2, 3, "10.0.0.1", 1, "10.0.0.2", 2), 0},
        CompareCase{"MaskBitClearBeforeSet", make(2, 1, "10.0.0.1", 1, "10.0.0.2", 2),
                    make(2, 3, "10.0.0.1", 1, "10.0.0.2", 2), -1},
        CompareCase{"MaskDecidesBeforeAddress", make(2, 3, "10.0.0.1", 1, "10.0.0.2", 2),
                    make(2, 2, "10.0.0.9", 1, "10.0.0.2", 2), 1},
        CompareCase{"PortOfSecondEntry", make(2, 3, "10.0.0.1", 1, "10.0.0.2", 9),
                    make(2, 3, "10.0.0.1", 1, "10.0.0.2", 2), 1},
        CompareCase{"EntriesBeyondCountIgnored", make(1, 1, "10.0.0.1", 1, "10.0.0.7", 7),
                    make(1, 1, "10.0.0.1", 1, "10.0.0.2", 2), 0},
        // A count no record can hold visits only the two slots that exist.
        CompareCase{"OversizedCountsVisitTwoSlots", make(9, 3, "10.0.0.1", 1, "10.0.0.2", 2),
                    make(9, 3, "10.0.0.1", 1, "10.0.0.2", 2), 0}),
    [](const testing::TestParamInfo<CompareCase>& info) { return std::string(info.param.name); });

TEST(AddressCompare, ComparesAddressThenPort)
{
    // low has the larger port, 100 against 1, but the smaller address, so it sorts first only if
    // the address is compared before the port.
    const voduzo_address low = {5, 100, 0};
    const voduzo_address high = {6, 1, 0};
    const voduzo_address low_port = {5, 99, 0};
    EXPECT_EQ(voduzo_address_compare(&low, &high), -1);
    EXPECT_EQ(voduzo_address_compare(&high, &low), 1);
    EXPECT_EQ(voduzo_address_compare(&low, &low_port), 1);
    EXPECT_EQ(voduzo_address_compare(&low, &low), 0);
}

// ---- texts ----

struct TextCase {
    const char* name;
    voduzo_endpoint_addresses addresses;
    size_t size;
    const char* expected;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class EndpointAddressesText : public testing::TestWithParam<TextCase> {};

TEST_P(EndpointAddressesText, ListsEntriesBelowTheCount)
{
    const TextCase& c = GetParam();
    // Eight characters longer than the size passed on, so that a write past that size lands on a
    // '#' the test can check instead of outside the vector.
    std::vector<char> buf(c.size + 8, '#');
    EXPECT_EQ(voduzo_endpoint_addresses_to_string(&c.addresses, buf.data(), c.size), buf.data());
    EXPECT_STREQ(buf.data(), c.expected);
    EXPECT_EQ(buf[c.size], '#') << "wrote past the size given";
}

// In CutToBuffer a size of 8 leaves room for seven characters and the terminator, which is exactly
// "[10.0.0".
INSTANTIATE_TEST_SUITE_P(
    Records, EndpointAddressesText,
    testing::Values(TextCase{"Empty", make(0, 0, "10.0.0.1", 1, "10.0.0.2", 2), 64, "[]"},
                    TextCase{"One", make(1, 1, "192.168.1.20", 8700, "10.0.0.2", 2), 64, "[192.168.1.20:8700]"},
                    TextCase{"Two", make(2, 3, "192.168.1.20", 8700, "172.16.0.3", 8701), 64,
                             "[192.168.1.20:8700,172.16.0.3:8701]"},
                    // The mask is not consulted.
                    TextCase{"MaskIgnored", make(2, 0, "10.0.0.1", 1, "10.0.0.2", 2), 64, "[10.0.0.1:1,10.0.0.2:2]"},
                    TextCase{"OversizedCount", make(7, 3, "10.0.0.1", 1, "10.0.0.2", 2), 64,
                             "[10.0.0.1:1,10.0.0.2:2]"},
                    TextCase{"CutToBuffer", make(2, 3, "10.0.0.1", 1, "10.0.0.2", 2), 8, "[10.0.0"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(SubscriptionInfosText, OneLinePerRecordWithInstanceAndAddresses)
{
    voduzo_subscription_info first = {};
    // The process number is printed as four hex digits: 8600 is 0x2198.
    first.id = {{{0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}}, 8600};
    first.addresses = make(1, 1, "10.1.2.3", 4440, "0.0.0.0", 0);
    voduzo_subscription_info second = {};
    const voduzo_subscription_info* infos[] = {&first, &second};
    char buf[256];
    EXPECT_STREQ(voduzo_subscription_infos_to_string(2, infos, buf, sizeof(buf)),
                 "  0: 0211223344556677/2198 [10.1.2.3:4440]\n"
                 "  1: 0000000000000000/0000 []\n");
    // With no records the text must still be terminated, which replaces what the call before left
    // in the buffer.
    EXPECT_STREQ(voduzo_subscription_infos_to_string(0, infos, buf, sizeof(buf)), "");
}

// ---- IPC form ----

struct ReadCase {
    const char* name;
    Bytes wire;
    uint16_t count;
    uint16_t mask;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class EndpointAddressesRead : public testing::TestWithParam<ReadCase> {};

TEST_P(EndpointAddressesRead, ClampsCountAndMaskToTheTwoSlots)
{
    const ReadCase& c = GetParam();
    voduzo_endpoint_addresses addresses;
    // The filler makes a field that the reader leaves unwritten differ from each expected value.
    memset(&addresses, 0xEE, sizeof(addresses));
    ASSERT_EQ(voduzo_endpoint_addresses_read(&addresses, c.wire.data()), HAL_ERROR_SUCCESS);
    // A count of 9 becomes 2 and a mask of 0xFFFF becomes 3. With a count of 1, the mask 0x0004
    // has no bit for a slot in use and becomes 0.
    EXPECT_EQ(addresses.count, c.count);
    EXPECT_EQ(addresses.mask, c.mask);
    EXPECT_EQ(addresses.entries[0].address, ip("10.0.0.1"));
    // 8700 is 0x21FC, stored low byte first as FC 21.
    EXPECT_EQ(addresses.entries[0].port, 8700);
    // The second slot is expected in each row, also where the count is 1: clamping limits count
    // and mask but leaves the entries as received.
    EXPECT_EQ(addresses.entries[1].address, ip("10.0.0.2"));
    EXPECT_EQ(addresses.entries[1].port, 8701);
}

// count, mask, then {address in network order, port in host order, 2 reserved}
// twice.
INSTANTIATE_TEST_SUITE_P(
    Records, EndpointAddressesRead,
    testing::Values(ReadCase{"Two",
                             {0x02, 0x00, 0x03, 0x00, 10, 0, 0, 1, 0xFC, 0x21, 0, 0, 10, 0, 0, 2, 0xFD, 0x21, 0, 0},
                             2,
                             3},
                    ReadCase{"CountAboveTwo",
                             {0x09, 0x00, 0xFF, 0xFF, 10, 0, 0, 1, 0xFC, 0x21, 0, 0, 10, 0, 0, 2, 0xFD, 0x21, 0, 0},
                             2,
                             3},
                    ReadCase{"CountOneMaskBitTwo",
                             {0x01, 0x00, 0x04, 0x00, 10, 0, 0, 1, 0xFC, 0x21, 0, 0, 10, 0, 0, 2, 0xFD, 0x21, 0, 0},
                             1,
                             0}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(EndpointAddressesWrite, WritesTwentyHostOrderBytesWithZeroReservedWords)
{
    voduzo_endpoint_addresses addresses = make(2, 3, "10.0.0.1", 8700, "10.0.0.2", 8701);
    // A value in the reserved word must not reach the wire: the expected bytes have zeros there.
    addresses.entries[0].reserved = 0x5555;
    // Filled with 0xEE so that a byte the writer skips, a reserved one included, does not pass for
    // a written zero.
    Bytes wire(20, 0xEE);
    ASSERT_EQ(voduzo_endpoint_addresses_write(&addresses, wire.data()), HAL_ERROR_SUCCESS);
    const Bytes expected = {0x02, 0x00, 0x03, 0x00, 10, 0, 0, 1, 0xFC, 0x21, 0, 0, 10, 0, 0, 2, 0xFD, 0x21, 0, 0};
    EXPECT_EQ(wire, expected);
    EXPECT_EQ(voduzo_endpoint_addresses_write(nullptr, wire.data()), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_endpoint_addresses_read(&addresses, nullptr), HAL_ERROR_INVALIDPARAMETER);
}

}  // namespace
