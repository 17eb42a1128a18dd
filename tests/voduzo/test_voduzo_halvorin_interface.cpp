// Interface bodies of Halvorin devices: topology change, interface status and
// control, interface statistics. What the builders put on the wire, what the
// readers take from received bodies of each version, and that nothing reads
// or writes beyond the body.
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "voduzo/halvorin_test_support.h"
#include "voduzo_halvorin.h"
#include "voduzo_halvorin_interface.h"
#include "voduzo_message.h"

namespace voduzo_halvorin_interface_test {

namespace {

using halvorin_test::Bytes;
using halvorin_test::CaseName;
using halvorin_test::ExpectRefusedUntouched;
using halvorin_test::IndexRefusalCase;
using halvorin_test::PrintTo;
using halvorin_test::truncated;
using halvorin_test::with_u16;

// An IPv4 address in network order, as the networks and the bodies hold it.
uint32_t net(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    // The bytes are copied as they stand, so the integer holds them in network order in memory
    // whatever the host's byte order. On a little-endian host net(192, 168, 1, 10) is the number
    // 0x0A01A8C0. Comparing such a value with a number written in hex would fail on one kind of
    // host.
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t value = 0;
    memcpy(&value, bytes, sizeof(value));
    return value;
}

// The MAC is taken as a reference to an array of six, which keeps its length in the type. As a
// plain pointer, sizeof(mac) in the copy below would give the size of the pointer.
voduzo_network make_network(uint32_t link_up, uint32_t flags, const uint8_t (&mac)[6], uint32_t speed,
                            uint32_t address, uint32_t netmask, uint32_t dns, uint32_t gateway)
{
    // Value-initialised, so members that are not assigned below are zero and not indeterminate.
    voduzo_network network = {};
    network.link_up = link_up;
    network.flags = flags;
    memcpy(network.mac, mac, sizeof(mac));
    network.link_speed = speed;
    network.address = address;
    network.netmask = netmask;
    network.dns_server = dns;
    network.gateway = gateway;
    return network;
}

voduzo_networks two_networks()
{
    voduzo_networks networks = {};
    // Two is as many as the list can hold; the test that raises the count to 3 relies on this.
    networks.count = 2;
    // Static and up; bit 2 of the network's flags is not carried.
    networks.networks[0] = make_network(1, 0x0006, {0x00, 0x1D, 0xC1, 0x01, 0x02, 0x03}, 1000, net(192, 168, 1, 10),
                                        net(255, 255, 255, 0), net(192, 168, 1, 1), net(192, 168, 1, 254));
    // Down and dynamic; bit 0 of the network's flags is not carried.
    networks.networks[1] = make_network(0, 0x0001, {0x00, 0x1D, 0xC1, 0x0A, 0x0B, 0x0C}, 100, net(10, 0, 0, 5),
                                        net(255, 0, 0, 0), 0, net(10, 0, 0, 1));
    return networks;
}

// The status body of two_networks with mode 1 and flags 1 (116 bytes).
Bytes two_network_status()
{
    // Interface records of 28 bytes start at 12, so two of them end at 68. There follow the reboot
    // record size at 68, the offset at 70, the flags at 72 and a zero word, and the reboot records
    // begin at 76. Bit 0 of a record's flags comes from link_up and bit 1 means static, so network
    // 0 gives 0x0003.
    Bytes body = {
        0x06, 0x04, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00,  // head, delay 0
        0x00, 0x02,                                      // interface count
        0x00, 0x01,                                      // mode
        // record 0: speed 1000, up + static, MAC, address, netmask, DNS, gateway
        0x00, 0x00, 0x03, 0xE8, 0x00, 0x03, 0x00, 0x1D, 0xC1, 0x01, 0x02, 0x03, 0xC0, 0xA8, 0x01, 0x0A,
        0xFF, 0xFF, 0xFF, 0x00, 0xC0, 0xA8, 0x01, 0x01, 0xC0, 0xA8, 0x01, 0xFE,
        // record 1: speed 100, no flags
        0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x1D, 0xC1, 0x0A, 0x0B, 0x0C, 0x0A, 0x00, 0x00, 0x05,
        0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x01,
        0x00, 0x14,  // reboot record size 20
        0x00, 0x4C,  // reboot records offset 76
        0x00, 0x01,  // flags
        0x00, 0x00,  // 0
    };
    // 76 + 2 * 20 = 116. Zeroed reboot flags mean that no reboot configuration is present.
    body.resize(116, 0x00);  // two zeroed reboot records
    return body;
}

// ---- topology change ----

TEST(TopologyChange, WritesVersionAndTypeOnly)
{
    // Four bytes more than are written, so the untouched delay keeps its 0xEE.
    Bytes body(8, 0xEE);
    ASSERT_EQ(voduzo_halvorin_init_topology_change(body.data()), HAL_ERROR_SUCCESS);
    EXPECT_EQ(body, (Bytes{0x06, 0x04, 0x00, 0x10, 0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(voduzo_halvorin_init_topology_change(nullptr), HAL_ERROR_INVALIDPARAMETER);
}

// ---- interface status builder ----

TEST(InterfaceStatusInit, WithoutNetworksWritesAnEmptyTable)
{
    // Without interface records the reboot size and offset move up to 12 and 14, directly behind
    // the mode, and the offset of 20 is the end of the body. The requested mode 3 is written as 0,
    // while the flags value 7 is kept.
    const Bytes expected = {
        0x06, 0x04, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00,  // head
        0x00, 0x00,                                      // count 0
        0x00, 0x00,                                      // mode 0 without interfaces
        0x00, 0x14, 0x00, 0x14,                          // reboot record size 20, offset 20
        0x00, 0x07, 0x00, 0x00,                          // flags, 0
    };
    Bytes body(20, 0xEE);
    // The return value is the number of bytes written. A null list is a valid way to ask for a
    // body without interfaces, and is not treated as an error.
    EXPECT_EQ(voduzo_halvorin_init_interface_status(body.data(), 3, 7, nullptr), 20u);
    EXPECT_EQ(body, expected);

    // A list with count 0 must produce the same 20 bytes as no list at all.
    voduzo_networks none = {};
    Bytes again(20, 0xEE);
    EXPECT_EQ(voduzo_halvorin_init_interface_status(again.data(), 3, 7, &none), 20u);
    EXPECT_EQ(again, expected);
}

TEST(InterfaceStatusInit, WritesOneRecordPerNetworkAndZeroedRebootRecords)
{
    const voduzo_networks networks = two_networks();
    // The 0xEE fill shows that the builder itself zeroes the reboot records and the word at 74,
    // and does not rely on a cleared buffer.
    Bytes body(116, 0xEE);
    EXPECT_EQ(voduzo_halvorin_init_interface_status(body.data(), 1, 1, &networks), 116u);
    EXPECT_EQ(body, two_network_status());
}

// The count is a member of the caller's struct and can exceed the array next to it; using it
// unchecked would read past the last network.
TEST(InterfaceStatusInit, RefusesMoreNetworksThanTheListHolds)
{
    voduzo_networks networks = two_networks();
    networks.count = 3;
    // Larger than the 12 + 3 * 28 + 8 + 3 * 20 = 164 bytes three interfaces would take, so a write
    // made before the refusal would be caught by the comparison.
    Bytes body(200, 0xEE);
    EXPECT_EQ(voduzo_halvorin_init_interface_status(body.data(), 1, 1, &networks), 0u);
    EXPECT_EQ(body, Bytes(200, 0xEE));
    // This builder returns a size and has no error code, so 0 stands for a refused call. It cannot
    // be confused with success, where even an empty body has 20 bytes.
    EXPECT_EQ(voduzo_halvorin_init_interface_status(nullptr, 1, 1, nullptr), 0u);
}

TEST(InterfaceStatusRebootConfig, WritesTheRecordOfItsInterfaceOnly)
{
    Bytes body = two_network_status();
    // The arguments after the index are the writer's flag, address, netmask, DNS server and
    // gateway. The addresses are already in network order and are stored unchanged.
    ASSERT_EQ(voduzo_halvorin_interface_status_set_reboot_config(body.data(), 1, 1, net(192, 168, 2, 20),
                                                                 net(255, 255, 255, 0), net(192, 168, 2, 1),
                                                                 net(192, 168, 2, 254)),
              HAL_ERROR_SUCCESS);
    Bytes expected = two_network_status();
    // Flags 0x0006 combine bit 2, which marks the configuration as present, with bit 1, which
    // comes from the writer's flag. The addresses start 4 bytes into the record.
    const Bytes record1 = {0x00, 0x06, 0x00, 0x00, 0xC0, 0xA8, 0x02, 0x14, 0xFF, 0xFF,
                           0xFF, 0x00, 0xC0, 0xA8, 0x02, 0x01, 0xC0, 0xA8, 0x02, 0xFE};
    // Record 1 starts at 76 + 1 * 20 = 96.
    std::copy(record1.begin(), record1.end(), expected.begin() + 96);
    EXPECT_EQ(body, expected);

    // Without the writer's flag only bit 2 is set.
    ASSERT_EQ(voduzo_halvorin_interface_status_set_reboot_config(body.data(), 0, 0, net(1, 2, 3, 4), 0, 0, 0),
              HAL_ERROR_SUCCESS);
    const Bytes record0 = {0x00, 0x04, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The expected body still holds record 1 from the first call, so the comparison also shows
    // that writing record 0 leaves its neighbour alone.
    std::copy(record0.begin(), record0.end(), expected.begin() + 76);
    EXPECT_EQ(body, expected);
}

// Gives the reboot setter bodies whose count, record size or offset do not fit together.
class InterfaceStatusRebootRefusal : public testing::TestWithParam<IndexRefusalCase> {};

TEST_P(InterfaceStatusRebootRefusal, LeavesTheBodyUntouched)
{
    const uint16_t index = GetParam().index;
    // As no length is passed, the setter has to derive the limits of the body from its own fields
    // before it writes.
    ExpectRefusedUntouched(GetParam().body, [index](uint8_t* body) {
        return voduzo_halvorin_interface_status_set_reboot_config(body, index, 1, 1, 2, 3, 4);
    });
}

// In a body with two interfaces the reboot record size is at 68 and the offset at 70. Offset 12
// would overwrite the interface records. Size 0 would put record 1 on top of record 0. Size 40
// moves record 1 to 76 + 40 = 116, exactly the end of the body. Count 0x8000 implies a body larger
// than a message.
INSTANTIATE_TEST_SUITE_P(
    Bodies, InterfaceStatusRebootRefusal,
    testing::Values(IndexRefusalCase{"IndexNotBelowCount", two_network_status(), 2},
                    IndexRefusalCase{"RebootOffsetZero", with_u16(two_network_status(), 70, 0), 0},
                    IndexRefusalCase{"RebootOffsetOverTheRecords", with_u16(two_network_status(), 70, 12), 0},
                    IndexRefusalCase{"RebootOffsetBeyondBody", with_u16(two_network_status(), 70, 0xFFF0), 0},
                    IndexRefusalCase{"RebootRecordSizeZero", with_u16(two_network_status(), 68, 0), 1},
                    IndexRefusalCase{"RebootRecordsRunPastBody", with_u16(two_network_status(), 68, 40), 1},
                    IndexRefusalCase{"CountBeyondAMessage", with_u16(two_network_status(), 8, 0x8000), 1}),
    CaseName());

TEST(InterfaceStatusRebootConfig, RefusesANullBody)
{
    EXPECT_EQ(voduzo_halvorin_interface_status_set_reboot_config(nullptr, 0, 1, 1, 2, 3, 4),
              HAL_ERROR_INVALIDPARAMETER);
}

// ---- interface status readers ----

// A status of version 0x0604 with one interface whose reboot configuration
// is present (68 bytes), as a device sends it.
Bytes one_interface_status(uint16_t version)
{
    // With one interface the record runs from 12 to 39, the reboot size is at 40, the offset at 42
    // and the flags at 44, and the reboot record takes 48 to 67. The cases below overwrite these
    // words. The version is a parameter so that identical bytes can be read under different
    // versions.
    return Bytes{
        static_cast<uint8_t>(version >> 8), static_cast<uint8_t>(version), 0x00, 0x11, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x01,                                                  // count
        0x00, 0x02,                                                  // mode
        0x00, 0x00, 0x27, 0x10,                                      // link speed 10000
        0x00, 0x01,                                                  // link up
        0x00, 0x1D, 0xC1, 0xAA, 0xBB, 0xCC,                          // MAC
        0xC0, 0xA8, 0x00, 0x02, 0xFF, 0xFF, 0x00, 0x00,              // address, netmask
        0x08, 0x08, 0x08, 0x08, 0xC0, 0xA8, 0x00, 0x01,              // DNS, gateway
        0x00, 0x14, 0x00, 0x30, 0x00, 0x05, 0x00, 0x00,              // reboot size 20, offset 48, flags 5
        0x00, 0x06, 0x00, 0x00,                                      // reboot flags: present, asked for
        0xC0, 0xA8, 0x00, 0x63, 0xFF, 0xFF, 0xFF, 0x00,              // reboot address, netmask
        0x01, 0x01, 0x01, 0x01, 0xC0, 0xA8, 0x00, 0xFE,              // reboot DNS, gateway
    };
}

TEST(InterfaceStatusRead, GivesEveryFieldOfAReceivedBody)
{
    const Bytes body = one_interface_status(0x0604);
    const uint8_t* b = body.data();
    const size_t n = body.size();
    ASSERT_EQ(voduzo_halvorin_interface_status_num_interfaces(b, n), 1);
    const uint8_t* record = voduzo_halvorin_interface_status_interface_at_index(b, n, 0);
    // An assertion that stops the test, because the getters below are given this pointer and their
    // results would mean nothing if it were wrong.
    ASSERT_EQ(record, b + 12);
    EXPECT_EQ(voduzo_halvorin_interface_status_interface_at_index(b, n, 1), nullptr);
    // The plain getters take the record alone and cannot check a length. They depend on
    // interface_at_index, which hands out a record when all 28 bytes of it are inside the body.
    EXPECT_EQ(voduzo_halvorin_interface_get_link_speed(record), 10000u);
    EXPECT_EQ(voduzo_halvorin_interface_get_flags(record), 1);
    // A pointer into the body, 6 bytes into the record that starts at 12, and so valid as long as
    // the body.
    EXPECT_EQ(voduzo_halvorin_interface_get_mac_address(record), b + 18);
    EXPECT_EQ(voduzo_halvorin_interface_get_ip_address(record), net(192, 168, 0, 2));
    EXPECT_EQ(voduzo_halvorin_interface_get_netmask(record), net(255, 255, 0, 0));
    EXPECT_EQ(voduzo_halvorin_interface_get_dns_server(record), net(8, 8, 8, 8));
    EXPECT_EQ(voduzo_halvorin_interface_get_gateway(record), net(192, 168, 0, 1));
    // The reboot record lies in another table, so these getters need the body and its length as
    // well: the position of the record gives its index, and the index selects the reboot record,
    // here at 48.
    EXPECT_EQ(voduzo_halvorin_interface_get_interface2(record, b, n), b + 48);
    EXPECT_EQ(voduzo_halvorin_interface_get_reboot_ip_address(record, b, n), net(192, 168, 0, 99));
    EXPECT_EQ(voduzo_halvorin_interface_get_reboot_netmask(record, b, n), net(255, 255, 255, 0));
    EXPECT_EQ(voduzo_halvorin_interface_get_reboot_dns_server(record, b, n), net(1, 1, 1, 1));
    EXPECT_EQ(voduzo_halvorin_interface_get_reboot_gateway(record, b, n), net(192, 168, 0, 254));
}

// A protocol version and what the readers should report for the same body under it.
struct StatusVersionCase {
    uint16_t version;
    uint16_t mode;
    uint16_t flags;
    // Depends on the version as well as on the "present" bit, which is set in the body used here.
    int reboot_configured;
};

// Prints the version in hex without leading zeros, for example 0x604, since the suite is
// instantiated without a name function.
void PrintTo(const StatusVersionCase& c, std::ostream* os) { *os << std::hex << "0x" << c.version; }

// Reads one body under several versions; only the two version bytes differ between cases.
class InterfaceStatusVersions : public testing::TestWithParam<StatusVersionCase> {};

// A field the version does not define has to read as zero even though its bytes are there, because
// an older sender may have put something else in that place.
TEST_P(InterfaceStatusVersions, GateModeFlagsAndRebootConfiguration)
{
    const StatusVersionCase& c = GetParam();
    const Bytes body = one_interface_status(c.version);
    const uint8_t* b = body.data();
    const uint8_t* record = voduzo_halvorin_interface_status_interface_at_index(b, body.size(), 0);
    EXPECT_EQ(voduzo_halvorin_interface_status_get_mode(b, body.size()), c.mode);
    EXPECT_EQ(voduzo_halvorin_interface_status_get_flags(b, body.size()), c.flags);
    EXPECT_EQ(voduzo_halvorin_interface_is_reboot_configured(record, b, body.size()), c.reboot_configured);
    // The flags other than "present" are read whatever the version.
    EXPECT_EQ(voduzo_halvorin_interface_get_reboot_flags(record, b, body.size()), 0x0002);
}

// The cases lie on both sides of each change: the mode is read at 0x0201 but not at 0x0200, the
// flags at 0x0602 but not at 0x0601, and the reboot configuration at 0x0600 but not at 0x0502.
INSTANTIATE_TEST_SUITE_P(Versions, InterfaceStatusVersions,
                         testing::Values(StatusVersionCase{0x0604, 2, 5, 1}, StatusVersionCase{0x0602, 2, 5, 1},
                                         StatusVersionCase{0x0601, 2, 0, 1}, StatusVersionCase{0x0600, 2, 0, 1},
                                         StatusVersionCase{0x0502, 2, 0, 0}, StatusVersionCase{0x0201, 2, 0, 0},
                                         StatusVersionCase{0x0200, 0, 0, 0}));

// A whole or damaged status body with what may still be taken from it.
struct StatusBoundsCase {
    const char* name;
    Bytes body;
    // The number of interfaces whose records fit the body, which can be lower than the count
    // field.
    uint16_t interfaces;
    bool has_reboot_record;
};

// Feeds the interface readers shortened bodies and bodies with altered counts, offsets and sizes.
class InterfaceStatusBounds : public testing::TestWithParam<StatusBoundsCase> {};

TEST_P(InterfaceStatusBounds, BelievesCountsAndOffsetsOnlyInsideTheBody)
{
    const StatusBoundsCase& c = GetParam();
    const Bytes body = c.body;
    const uint8_t* b = body.data();
    const size_t n = body.size();
    EXPECT_EQ(voduzo_halvorin_interface_status_num_interfaces(b, n), c.interfaces);
    // The first index past the reported number must be refused, so count and lookup have to apply
    // the same limit.
    EXPECT_EQ(voduzo_halvorin_interface_status_interface_at_index(b, n, c.interfaces), nullptr);
    // Null when the body has no complete record. The calls below are still made with it, so they
    // have to accept a null record.
    const uint8_t* record = voduzo_halvorin_interface_status_interface_at_index(b, n, 0);
    EXPECT_EQ(voduzo_halvorin_interface_get_interface2(record, b, n) != nullptr, c.has_reboot_record);
    // Without a reboot record the readers must fall back to zero instead of following the offset
    // in the body.
    if (!c.has_reboot_record) {
        EXPECT_EQ(voduzo_halvorin_interface_is_reboot_configured(record, b, n), 0);
        EXPECT_EQ(voduzo_halvorin_interface_get_reboot_ip_address(record, b, n), 0u);
        EXPECT_EQ(voduzo_halvorin_interface_get_reboot_gateway(record, b, n), 0u);
    }
}

// The reboot record at 48 to 67 needs 68 bytes and the interface record at 12 to 39 needs 40, so
// lengths 67 and 39 each cut one byte off. HugeCount leaves (68 - 12) / 28 = 2 records, the second
// of which is really the reboot data read as an interface. The last three cases damage the offset
// at 42 or the size at 40.
INSTANTIATE_TEST_SUITE_P(
    Bodies, InterfaceStatusBounds,
    testing::Values(
        StatusBoundsCase{"AsSent", one_interface_status(0x0604), 1, true},
        StatusBoundsCase{"RebootRecordCut", truncated(one_interface_status(0x0604), 67), 1, false},
        StatusBoundsCase{"InterfaceRecordCut", truncated(one_interface_status(0x0604), 39), 0, false},
        StatusBoundsCase{"HeadOnly", truncated(one_interface_status(0x0604), 8), 0, false},
        // A huge count: only the records inside the body, and the reboot table
        // it implies lies far beyond.
        StatusBoundsCase{"HugeCount", with_u16(one_interface_status(0x0604), 8, 0xFFFF), 2, false},
        StatusBoundsCase{"RebootOffsetBeyondBody", with_u16(one_interface_status(0x0604), 42, 0xFFF0), 1, false},
        StatusBoundsCase{"RebootOffsetZero", with_u16(one_interface_status(0x0604), 42, 0), 1, false},
        StatusBoundsCase{"RebootSizeZero", with_u16(one_interface_status(0x0604), 40, 0), 1, false}),
    CaseName());

// The index of an interface is found from the address of its record, so the pointer has to lie in
// the same body and on a record boundary.
TEST(InterfaceStatusBoundsRecords, ARecordThatIsNotOneOfTheBodysHasNoRebootRecord)
{
    const Bytes body = one_interface_status(0x0604);
    // Same contents as the first body but another buffer, so a match can be refused on the address
    // alone.
    const Bytes other = one_interface_status(0x0604);
    const uint8_t* b = body.data();
    EXPECT_EQ(voduzo_halvorin_interface_get_interface2(other.data() + 12, b, body.size()), nullptr);
    // One byte past the start of record 0, so it is inside the body but between record boundaries.
    // The next check uses the start of the body, which lies before the first record.
    EXPECT_EQ(voduzo_halvorin_interface_get_interface2(b + 13, b, body.size()), nullptr);
    EXPECT_EQ(voduzo_halvorin_interface_get_interface2(b, b, body.size()), nullptr);
    EXPECT_EQ(voduzo_halvorin_interface_get_interface2(nullptr, b, body.size()), nullptr);
    EXPECT_EQ(voduzo_halvorin_interface_get_interface2(b + 12, nullptr, body.size()), nullptr);
    EXPECT_EQ(voduzo_halvorin_interface_get_link_speed(nullptr), 0u);
    EXPECT_EQ(voduzo_halvorin_interface_get_mac_address(nullptr), nullptr);
    EXPECT_EQ(voduzo_halvorin_interface_status_num_interfaces(nullptr, 100), 0);
}

// Feeds the builder's output to the readers, so both sides have to agree on record size, table
// position and the meaning of the flag bits.
TEST(InterfaceStatusRoundTrip, BuiltBodyReadsBack)
{
    const voduzo_networks networks = two_networks();
    Bytes body(VODUZO_MESSAGE_BODY_MAX, 0);
    // The readers are given this returned size and not the size of the buffer, as they would be
    // with a received body.
    const size_t size = voduzo_halvorin_init_interface_status(body.data(), 1, 1, &networks);
    ASSERT_EQ(voduzo_halvorin_interface_status_set_reboot_config(body.data(), 1, 1, net(10, 0, 0, 9), 0, 0, 0),
              HAL_ERROR_SUCCESS);
    const uint8_t* r0 = voduzo_halvorin_interface_status_interface_at_index(body.data(), size, 0);
    const uint8_t* r1 = voduzo_halvorin_interface_status_interface_at_index(body.data(), size, 1);
    EXPECT_EQ(voduzo_halvorin_interface_get_flags(r0), 0x0003);
    // Interface 0 got no reboot configuration, so its record is still the zeroes from init and
    // must read as absent, while interface 1 reads as configured.
    EXPECT_EQ(voduzo_halvorin_interface_is_reboot_configured(r0, body.data(), size), 0);
    EXPECT_EQ(voduzo_halvorin_interface_is_reboot_configured(r1, body.data(), size), 1);
    EXPECT_EQ(voduzo_halvorin_interface_get_reboot_ip_address(r1, body.data(), size), net(10, 0, 0, 9));
}

// ---- interface control ----

struct ControlCase {
    // Names the case through CaseName().
    const char* name;
    // Error codes of the calls inside are dropped, so a refused setter shows as a difference in
    // the body.
    void (*build)(uint8_t* body);
    Bytes expected;
    // Kept beside the expected bytes because the size of this body varies: it depends on whether
    // an address record was added.
    size_t size;
};

// Runs a sequence of interface control calls and checks the resulting bytes and the size read back
// from them.
class InterfaceControl : public testing::TestWithParam<ControlCase> {};

TEST_P(InterfaceControl, BuildsTheBodyAndItsSize)
{
    const ControlCase& c = GetParam();
    // The body must be zeroed before init: init leaves the record count, size and offset alone,
    // and get_size calculates from exactly those bytes.
    Bytes body(c.expected.size(), 0);
    c.build(body.data());
    EXPECT_EQ(body, c.expected);
    // Takes the body, unlike the fixed-size control bodies: one record gives 16 + 1 * 20 = 36, no
    // record gives the 16 bytes of the head.
    EXPECT_EQ(voduzo_halvorin_interface_control_get_size(body.data()), c.size);
}

// The head has the record count at 8, the record size at 9 (0x14 is 20), the records offset at 11
// (0x10 is 16), the change mask at 12 and the flags at 14. An address record holds the interface
// index, a word that is 2 for static and 0 for dynamic, and four addresses.
INSTANTIATE_TEST_SUITE_P(
    Bodies, InterfaceControl,
    testing::Values(
        ControlCase{"Query",
                    [](uint8_t* b) { voduzo_halvorin_init_interface_control(b, 0); },
                    {0x06, 0x04, 0x00, 0x13, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                    16},
        ControlCase{"SwitchRedundancyOn",
                    [](uint8_t* b) {
                        // Bit 0 of the mask at 12 says that the setting is to change, and bit 0 of
                        // the flags at 14 carries the new value.
                        voduzo_halvorin_init_interface_control(b, 0);
                        voduzo_halvorin_interface_control_set_switch_redundancy(b, 1);
                    },
                    {0x06, 0x04, 0x00, 0x13, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01},
                    16},
        ControlCase{"SwitchRedundancyOffKeepsItsChangeBit",
                    [](uint8_t* b) {
                        // Switching off clears the flag but keeps the mask bit. If that were
                        // cleared too, the body would equal the plain query and the request to
                        // switch off would be lost.
                        voduzo_halvorin_init_interface_control(b, 0);
                        voduzo_halvorin_interface_control_set_switch_redundancy(b, 1);
                        voduzo_halvorin_interface_control_set_switch_redundancy(b, 0);
                    },
                    {0x06, 0x04, 0x00, 0x13, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00},
                    16},
        ControlCase{"DynamicAddress",
                    [](uint8_t* b) {
                        // The count, record size and offset are filled in by this setter and not
                        // by init. A dynamic record names interface 3 and leaves its mode word and
                        // addresses zero.
                        voduzo_halvorin_init_interface_control(b, 0);
                        voduzo_halvorin_interface_control_set_interface_address_dynamic(b, 3);
                    },
                    {0x06, 0x04, 0x00, 0x13, 0, 0, 0, 0, 0x01, 0x14, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00,
                     0x00, 0x03, 0x00, 0x00, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                     0,    0,    0,    0},
                    36},
        ControlCase{"StaticAddress",
                    [](uint8_t* b) {
                        // The static setter also sets byte 10 to 0x0F, which stays 0 for a dynamic
                        // address. The addresses go in as address, netmask, DNS server and gateway
                        // from offset 20.
                        voduzo_halvorin_init_interface_control(b, 0);
                        voduzo_halvorin_interface_control_set_interface_address_static(
                            b, 1, net(192, 168, 1, 50), net(255, 255, 255, 0), net(192, 168, 1, 1),
                            net(192, 168, 1, 254));
                    },
                    {0x06, 0x04, 0x00, 0x13, 0,    0,    0,    0,    0x01, 0x14, 0x0F, 0x10,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0xC0, 0xA8, 0x01, 0x32,
                     0xFF, 0xFF, 0xFF, 0x00, 0xC0, 0xA8, 0x01, 0x01, 0xC0, 0xA8, 0x01, 0xFE},
                    36},
        // Dynamic after static leaves nothing of the static record behind.
        ControlCase{"DynamicReplacesStatic",
                    [](uint8_t* b) {
                        // The second call overwrites the first record, including interface index
                        // 1, and does not append another one: the count at 8 stays 1, so the body
                        // carries one address change at a time. Byte 10 returns from 0x0F to 0.
                        voduzo_halvorin_init_interface_control(b, 0);
                        voduzo_halvorin_interface_control_set_interface_address_static(b, 1, 1, 2, 3, 4);
                        voduzo_halvorin_interface_control_set_interface_address_dynamic(b, 2);
                    },
                    {0x06, 0x04, 0x00, 0x13, 0, 0, 0, 0, 0x01, 0x14, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00,
                     0x00, 0x02, 0x00, 0x00, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                     0,    0,    0,    0},
                    36}),
    CaseName());

TEST(InterfaceControlInit, ClearsOnlyTheChangeMask)
{
    // Bytes 8 to 11 and the flags at 14 keep 0xEE, while the mask at 12 is cleared between them. A
    // buffer that is not zeroed beforehand would thus carry a meaningless record count.
    Bytes body(16, 0xEE);
    ASSERT_EQ(voduzo_halvorin_init_interface_control(body.data(), 1000000), HAL_ERROR_SUCCESS);
    EXPECT_EQ(body, (Bytes{0x06, 0x04, 0x00, 0x13, 0x00, 0x0F, 0x42, 0x40, 0xEE, 0xEE, 0xEE, 0xEE, 0x00, 0x00, 0xEE,
                           0xEE}));
}

TEST(InterfaceControlSwitchRedundancy, IsRefusedUntouchedBelowVersion0602)
{
    // Written by hand with version 0x0601, because init would put in 0x0604 and the setter would
    // accept the body.
    Bytes body = {0x06, 0x01, 0x00, 0x13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes before = body;
    // The version is read from the body being built. The refusal has to come before the mask is
    // touched, or the body would announce a change that its version does not define.
    EXPECT_EQ(voduzo_halvorin_interface_control_set_switch_redundancy(body.data(), 1), HAL_ERROR_NOTSUPPORTED);
    EXPECT_EQ(body, before);
    EXPECT_EQ(voduzo_halvorin_interface_control_set_switch_redundancy(nullptr, 1), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_halvorin_interface_control_set_interface_address_dynamic(nullptr, 1), HAL_ERROR_INVALIDPARAMETER);
}

// Covers the reading side of the version limit that the setter applies.
TEST(InterfaceControlRead, MaskAndFlagsAreReadFromVersion0602)
{
    const Bytes body = {0x06, 0x02, 0x00, 0x13, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0x00, 0x01};
    EXPECT_EQ(voduzo_halvorin_interface_control_get_mask(body.data(), body.size()), 1);
    EXPECT_EQ(voduzo_halvorin_interface_control_get_flags(body.data(), body.size()), 1);
    // The same mask and flag bytes under version 0x0601, so zero can result from the version
    // alone.
    Bytes older = body;
    older[1] = 0x01;
    EXPECT_EQ(voduzo_halvorin_interface_control_get_mask(older.data(), older.size()), 0);
    EXPECT_EQ(voduzo_halvorin_interface_control_get_flags(older.data(), older.size()), 0);
    // The flags occupy 14 and 15, so 15 bytes hold half of them and the result must be zero.
    EXPECT_EQ(voduzo_halvorin_interface_control_get_flags(body.data(), 15), 0);
}

// The size is calculated from three bytes of the body, so inconsistent values could otherwise make
// a caller send far more than its buffer holds.
TEST(InterfaceControlSize, IsZeroWhenTheFieldsGiveMoreThanAMessage)
{
    Bytes body(16, 0);
    // Sets the version and type; the three bytes below then replace what an address setter would
    // have written.
    voduzo_halvorin_init_interface_control(body.data(), 0);
    body[8] = 0xFF;   // count
    body[9] = 0xFF;   // record size
    body[11] = 0x10;  // records offset
    // 16 + 255 * 255 = 65041 bytes, more than a message can hold. Zero is returned instead of a
    // size cut down to the limit.
    EXPECT_EQ(voduzo_halvorin_interface_control_get_size(body.data()), 0u);
    EXPECT_EQ(voduzo_halvorin_interface_control_get_size(nullptr), 0u);
}

// ---- interface statistics ----

// Version 0x0200: one 24-byte record per interface from 12 (60 bytes).
Bytes ifstats_0200()
{
    // A record has transmit and receive utilisation at 0 and 4, the error counts at 8 and 12, port
    // type at 16, type index at 17, flags at 18 and link speed at 20. Two records from 12 end at
    // 60.
    return Bytes{
        0x02, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
        // interface 0
        0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x03, 0xE8,
        // interface 1
        0x00, 0x00, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04,
        0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64,
    };
}

// Version 0x0201: port tables at 16 and 22; interface 0 has a port record
// (type 1) at 28 and its own record at 52, interface 1 its own at 76 (100 bytes).
Bytes ifstats_0201()
{
    // A port table is a 16-bit count followed by one 16-bit record offset per port: table 0 takes
    // 6 bytes from 16, table 1 takes 4 from 22. Two zero bytes then bring the records to 28, a
    // multiple of four.
    return Bytes{
        0x02, 0x01, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00,  // head
        0x00, 0x02, 0x00, 0x10, 0x00, 0x16, 0x00, 0x00,  // count, table offsets 16 and 22
        0x00, 0x02, 0x00, 0x1C, 0x00, 0x34,              // table 0: 2 ports at 28 and 52
        0x00, 0x01, 0x00, 0x4C,                          // table 1: 1 port at 76
        0x00, 0x00,
        // port record (type 1, index 0)
        0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,
        0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x03, 0xE8,
        // interface 0's own record
        0x00, 0x00, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04,
        0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0xE8,
        // interface 1's own record
        0x00, 0x00, 0x00, 0x32, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x06,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64,
    };
}

TEST(IfstatsRead, Version0200HasOneRecordPerInterface)
{
    const Bytes body = ifstats_0200();
    const uint8_t* b = body.data();
    ASSERT_EQ(voduzo_halvorin_ifstats_status_num_interfaces(b, body.size()), 2);
    EXPECT_EQ(voduzo_halvorin_ifstats_status_interface_at_index(b, body.size(), 0), b + 12);
    const uint8_t* second = voduzo_halvorin_ifstats_status_interface_at_index(b, body.size(), 1);
    // 12 + 1 * 24. The values in interface 1 differ from those in interface 0, so reading the
    // wrong record would show.
    ASSERT_EQ(second, b + 36);
    EXPECT_EQ(voduzo_halvorin_ifstats_get_tx_util(second), 30u);
    EXPECT_EQ(voduzo_halvorin_ifstats_get_rx_util(second), 40u);
    EXPECT_EQ(voduzo_halvorin_ifstats_get_tx_errors(second), 3u);
    EXPECT_EQ(voduzo_halvorin_ifstats_get_rx_errors(second), 4u);
    EXPECT_EQ(voduzo_halvorin_ifstats_get_port_type(second), 2);
    EXPECT_EQ(voduzo_halvorin_ifstats_get_port_type_index(second), 1);
    EXPECT_EQ(voduzo_halvorin_ifstats_get_link_speed(second), 100u);
    EXPECT_EQ(voduzo_halvorin_ifstats_status_interface_at_index(b, body.size(), 2), nullptr);
    // This version has no port tables, so the port readers must report none. Reading the word at
    // 12 as a table offset would take a counter for an offset.
    EXPECT_EQ(voduzo_halvorin_ifstats_status_num_interface_ports(b, body.size(), 0), 0);
    EXPECT_EQ(voduzo_halvorin_ifstats_status_interface_port_at_index(b, body.size(), 0, 0), nullptr);
}

// In this version an interface's own record is not at a fixed place: it is the entry of its port
// table whose port type is 0.
TEST(IfstatsRead, Version0201FindsEachInterfacesOwnRecordInItsPortTable)
{
    const Bytes body = ifstats_0201();
    const uint8_t* b = body.data();
    const size_t n = body.size();
    ASSERT_EQ(voduzo_halvorin_ifstats_status_num_interfaces(b, n), 2);
    EXPECT_EQ(voduzo_halvorin_ifstats_status_num_interface_ports(b, n, 0), 2);
    EXPECT_EQ(voduzo_halvorin_ifstats_status_num_interface_ports(b, n, 1), 1);
    EXPECT_EQ(voduzo_halvorin_ifstats_status_interface_port_at_index(b, n, 0, 0), b + 28);
    EXPECT_EQ(voduzo_halvorin_ifstats_status_interface_port_at_index(b, n, 0, 1), b + 52);
    EXPECT_EQ(voduzo_halvorin_ifstats_status_interface_port_at_index(b, n, 0, 2), nullptr);
    const uint8_t* own0 = voduzo_halvorin_ifstats_status_interface_at_index(b, n, 0);
    // The first entry of table 0, at 28, has port type 1, so the lookup has to pass over it and
    // take the second. Returning the first entry would give the figures of a port as those of the
    // interface.
    ASSERT_EQ(own0, b + 52);
    EXPECT_EQ(voduzo_halvorin_ifstats_get_flags(own0), 3);
    EXPECT_EQ(voduzo_halvorin_ifstats_get_link_speed(own0), 1000u);
    const uint8_t* own1 = voduzo_halvorin_ifstats_status_interface_at_index(b, n, 1);
    // The only entry of table 1. Reaching it needs the second table offset at 12, which leads to
    // 22 and from there to 76.
    ASSERT_EQ(own1, b + 76);
    EXPECT_EQ(voduzo_halvorin_ifstats_get_tx_util(own1), 50u);
    EXPECT_EQ(voduzo_halvorin_ifstats_get_rx_errors(own1), 6u);
}

// A statistics body, whole or damaged, with the counts and the record the readers may still
// report.
struct IfstatsBoundsCase {
    const char* name;
    Bytes body;
    uint16_t interfaces;
    // The number of table entries that fit the body; the records they point to may still be
    // outside it.
    uint16_t ports_of_0;
    // False when no complete record of port type 0 can be reached through the table of interface
    // 0.
    bool has_own_record_0;
};

// Applies the statistics readers to shortened bodies and to inflated counts and offsets, in both
// layouts.
class IfstatsBounds : public testing::TestWithParam<IfstatsBoundsCase> {};

TEST_P(IfstatsBounds, BelievesTablesAndRecordsOnlyInsideTheBody)
{
    const IfstatsBoundsCase& c = GetParam();
    const Bytes body = c.body;
    const uint8_t* b = body.data();
    const size_t n = body.size();
    EXPECT_EQ(voduzo_halvorin_ifstats_status_num_interfaces(b, n), c.interfaces);
    EXPECT_EQ(voduzo_halvorin_ifstats_status_num_interface_ports(b, n, 0), c.ports_of_0);
    EXPECT_EQ(voduzo_halvorin_ifstats_status_interface_at_index(b, n, 0) != nullptr, c.has_own_record_0);
    // Every index the counts allow, and one more, stays inside the body.
    for (uint32_t i = 0; i <= c.interfaces; ++i) {
        // The loop counters are 32 bits wide because the limits are inclusive: a 16-bit counter
        // would wrap before it passed a count of 65535, and the loop would not end.
        const uint16_t ports = voduzo_halvorin_ifstats_status_num_interface_ports(b, n, static_cast<uint16_t>(i));
        for (uint32_t j = 0; j <= ports; ++j) {
            const uint8_t* port = voduzo_halvorin_ifstats_status_interface_port_at_index(
                b, n, static_cast<uint16_t>(i), static_cast<uint16_t>(j));
            // Null is a correct answer for a bad offset. What must not happen is a pointer to a
            // record that is partly outside.
            if (port != nullptr) {
                EXPECT_GE(port, b);
                // A record is 24 bytes long, so its end has to be checked as well as its start.
                EXPECT_LE(port + 24, b + n);
            }
        }
    }
}

// Inflated counts are cut to what fits: (100 - 18) / 2 = 41 ports in table 0, (100 - 10) / 2 = 45
// table offsets, and (60 - 12) / 24 = 2 records in the old layout. PortRecordOffsetBeyondBody
// changes the second entry of table 0, so the count stays 2 but the own record is gone.
// TableOffsetBeyondBody loses the table itself and so reports no ports.
INSTANTIATE_TEST_SUITE_P(
    Bodies, IfstatsBounds,
    testing::Values(IfstatsBoundsCase{"AsSent", ifstats_0201(), 2, 2, true},
                    // Interface 0's own record cut: only the type-1 port remains.
                    IfstatsBoundsCase{"OwnRecordCut", truncated(ifstats_0201(), 75), 2, 2, false},
                    IfstatsBoundsCase{"PortRecordOffsetBeyondBody", with_u16(ifstats_0201(), 20, 0xFF00), 2, 2, false},
                    IfstatsBoundsCase{"TableOffsetBeyondBody", with_u16(ifstats_0201(), 10, 0xFFFE), 2, 0, false},
                    IfstatsBoundsCase{"HugePortCount", with_u16(ifstats_0201(), 16, 0xFFFF), 2, 41, true},
                    IfstatsBoundsCase{"HugeInterfaceCount", with_u16(ifstats_0201(), 8, 0xFFFF), 45, 2, true},
                    IfstatsBoundsCase{"OldLayoutHugeCount", with_u16(ifstats_0200(), 8, 0xFFFF), 2, 0, true},
                    IfstatsBoundsCase{"OldLayoutSecondRecordCut", truncated(ifstats_0200(), 59), 1, 0, true},
                    IfstatsBoundsCase{"HeadOnly", truncated(ifstats_0201(), 8), 0, 0, false}),
    CaseName());

TEST(IfstatsInit, WritesVersionAndTypeOnly)
{
    // Six bytes more than are written, so the delay and the interface count keep 0xEE and are left
    // to the caller.
    Bytes body(10, 0xEE);
    ASSERT_EQ(voduzo_halvorin_init_ifstats_status(body.data()), HAL_ERROR_SUCCESS);
    EXPECT_EQ(body, (Bytes{0x06, 0x04, 0x00, 0x40, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(voduzo_halvorin_init_ifstats_status(nullptr), HAL_ERROR_INVALIDPARAMETER);
    // The record getters accept null, so the result of a failed interface_at_index can be passed
    // straight on and reads as zero.
    EXPECT_EQ(voduzo_halvorin_ifstats_get_tx_util(nullptr), 0u);
}

}  // namespace

}  // namespace voduzo_halvorin_interface_test
