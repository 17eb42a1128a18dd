// The clocking family of Halvorin bodies: what the builders put on the wire,
// what the readers take from received bodies of each version, and that no
// reader goes beyond the body it is given.
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "voduzo/halvorin_test_support.h"
#include "voduzo_halvorin.h"
#include "voduzo_halvorin_clocking.h"

namespace {

using halvorin_test::Bytes;
using halvorin_test::CaseName;
using halvorin_test::ControlCase;
using halvorin_test::ExpectBuilds;
using halvorin_test::PrintTo;
using halvorin_test::truncated;
using halvorin_test::with_u16;
using halvorin_test::with_version;

// A clocking status of version 0x0604 with two ports and an extension, as a
// device sends it (84 bytes).
Bytes clocking_status_0604()
{
    // The extension offset 56 is where the two records end: 48 + 2 * 4. The extension is 28 bytes
    // long, from capabilities at byte 56 to the end of the name at byte 83, which gives the 84
    // bytes in total. Many tests below patch or cut this body at fixed byte positions (44 for the
    // port count, 46 for the extension offset, 68 for the name), so inserting or resizing a field
    // here moves the ground under all of them.
    return Bytes{
        0x06, 0x04, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00,  // head
        0x00, 0x03,                                      // clock state DISCIPLINED
        0x00, 0x03,                                      // servo state SYNC
        0x00, 0x02,                                      // clock source AES
        0x01,                                            // preferred
        0x06,                                            // stratum
        0xFF, 0xFF, 0xFF, 0xF6,                          // drift
        0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,  // clock uuid
        0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28,  // master uuid
        0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38,  // grandmaster uuid
        0x00, 0x02,                                      // port count
        0x00, 0x38,                                      // extension offset 56
        0x00, 0x09, 0x00, 0x00,                          // port 0 SLAVE
        0x00, 0x06, 0x00, 0x00,                          // port 1 MASTER
        0x00, 0x05,                                      // capabilities
        0x00, 0x01,                                      // subdomain index
        0x00, 0x00, 0x27, 0x10,                          // maximum drift 10000
        0x00, 0x00,                                      // not used
        0x00, 0x01,                                      // flags: unicast delay requests
        '_',  'A',  'L',  'T',  '1',  0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0,  // subdomain name
    };
}

// ---- clocking status readers ----

TEST(ClockingStatusRead, CurrentVersionGivesEveryField)
{
    // The body stays in a local for the whole test because several readers return pointers into
    // it, and the checks compare those pointers with offsets from b.
    const Bytes body = clocking_status_0604();
    const uint8_t* b = body.data();
    const size_t n = body.size();
    EXPECT_EQ(voduzo_halvorin_message_get_type(b, n), 0x0020);
    EXPECT_EQ(voduzo_halvorin_clocking_status_get_clock_state(b, n), 3);
    EXPECT_EQ(voduzo_halvorin_clocking_status_get_servo_state(b, n), 3);
    EXPECT_EQ(voduzo_halvorin_clocking_status_get_clock_source(b, n), 2);
    EXPECT_TRUE(voduzo_halvorin_clocking_status_is_clock_preferred(b, n));
    EXPECT_EQ(voduzo_halvorin_clocking_status_get_clock_stratum(b, n), 6);
    // The reader hands back the four raw bytes as an unsigned number. A caller that wants a signed
    // drift has to convert it: 0xFFFFFFF6 is -10 in two's complement.
    EXPECT_EQ(voduzo_halvorin_clocking_status_get_drift(b, n), 0xFFFFFFF6u);
    // The three uuid readers give the place inside the body, not a copy, so their results live no
    // longer than the body does.
    EXPECT_EQ(voduzo_halvorin_clocking_status_get_uuid(b, n), b + 20);
    EXPECT_EQ(voduzo_halvorin_clocking_status_get_master_uuid(b, n), b + 28);
    EXPECT_EQ(voduzo_halvorin_clocking_status_get_grandmaster_uuid(b, n), b + 36);
    EXPECT_EQ(voduzo_halvorin_clocking_status_num_ports(b, n), 2);
    // Records are 4 bytes each and start at byte 48, right after the count and the extension
    // offset. Port 1 therefore lies at byte 52.
    EXPECT_EQ(voduzo_halvorin_clocking_status_port_at_index(b, n, 0), b + 48);
    EXPECT_EQ(voduzo_halvorin_port_status_get_port_state(voduzo_halvorin_clocking_status_port_at_index(b, n, 0)), 9);
    EXPECT_EQ(voduzo_halvorin_port_status_get_port_state(voduzo_halvorin_clocking_status_port_at_index(b, n, 1)), 6);
    // The index equals the count, the first one out of range. Bytes 56 to 59 are inside the body
    // but belong to the extension, so a check against the body size alone would give out a false
    // record.
    EXPECT_EQ(voduzo_halvorin_clocking_status_port_at_index(b, n, 2), nullptr);
    // The extension is found through the offset stored at byte 46 (0x0038), so it follows the
    // records however many there are.
    EXPECT_EQ(voduzo_halvorin_clocking_status_get_ext(b, n), b + 56);
    EXPECT_EQ(voduzo_halvorin_clocking_status_get_capabilities(b, n), 5);
    EXPECT_EQ(voduzo_halvorin_clocking_status_get_subdomain_index(b, n), 1);
    EXPECT_EQ(voduzo_halvorin_clocking_status_get_subdomain(b, n), 1);
    EXPECT_EQ(voduzo_halvorin_clocking_status_get_max_drift(b, n), 10000u);
    EXPECT_EQ(voduzo_halvorin_clocking_status_get_unicast_delay_requests(b, n), 1);
    char name[VODUZO_HALVORIN_SUBDOMAIN_NAME_SIZE];
    EXPECT_STREQ(voduzo_halvorin_clocking_status_get_subdomain_name(b, n, name, sizeof(name)), "_ALT1");
}

// In this version the port count sits where later versions put the first uuid, so the same bytes
// mean different things and the readers must look at the version before they pick an offset. The
// body is 32 bytes: 24 up to the records, then two records of 4.
TEST(ClockingStatusRead, Version0100KeepsPortCountAt20AndRecordsFrom24)
{
    const Bytes body = {
        0x01, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00,  // head
        0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04,  // clock, servo, source, preferred, stratum
        0x00, 0x00, 0x00, 0x00,                          // drift
        0x00, 0x02,                                      // port count
        0x00, 0x00,                                      // not used
        0x00, 0x04, 0x00, 0x00,                          // port 0 LISTENING
        0x00, 0x07, 0x00, 0x00,                          // port 1 PASSIVE
    };
    const uint8_t* b = body.data();
    EXPECT_EQ(voduzo_halvorin_clocking_status_get_servo_state(b, body.size()), 2);
    EXPECT_EQ(voduzo_halvorin_clocking_status_num_ports(b, body.size()), 2);
    EXPECT_EQ(voduzo_halvorin_clocking_status_port_at_index(b, body.size(), 0), b + 24);
    EXPECT_EQ(voduzo_halvorin_port_status_get_port_state(voduzo_halvorin_clocking_status_port_at_index(b, body.size(), 1)),
              7);
    // Bytes 20 to 27 do exist in this body, so a size check would pass. It is the version that has
    // to stop the reader from handing out the port count and the first record as a uuid.
    EXPECT_EQ(voduzo_halvorin_clocking_status_get_uuid(b, body.size()), nullptr);
    EXPECT_EQ(voduzo_halvorin_clocking_status_get_ext(b, body.size()), nullptr);
}

// The body is the 0x0604 one with only its version changed, so the uuid and extension bytes are
// still present. The readers have to withhold them because of the version alone. The count is read
// at byte 44 and the first record is at byte 48.
TEST(ClockingStatusRead, Version0104HasPortsAt44AndNoUuids)
{
    const Bytes body = with_version(clocking_status_0604(), 0x0104);
    const uint8_t* b = body.data();
    EXPECT_EQ(voduzo_halvorin_clocking_status_num_ports(b, body.size()), 2);
    EXPECT_EQ(voduzo_halvorin_clocking_status_port_at_index(b, body.size(), 0), b + 48);
    EXPECT_EQ(voduzo_halvorin_clocking_status_get_uuid(b, body.size()), nullptr);
    EXPECT_EQ(voduzo_halvorin_clocking_status_get_master_uuid(b, body.size()), nullptr);
    EXPECT_EQ(voduzo_halvorin_clocking_status_get_grandmaster_uuid(b, body.size()), nullptr);
    EXPECT_EQ(voduzo_halvorin_clocking_status_get_ext(b, body.size()), nullptr);
    // Bytes 56 and 57 hold 5 here, yet the reader gives 0, the value it uses when there is no
    // extension.
    EXPECT_EQ(voduzo_halvorin_clocking_status_get_capabilities(b, body.size()), 0);
}

// Which extension fields a version has.
struct ExtensionCase {
    const char* name;
    Bytes body;
    // Decides three expectations at once: a non-null extension pointer, capabilities 5 instead of
    // 0, and maximum drift 10000 instead of 0.
    bool has_ext;
    // Kept apart from has_ext because versions 0x0400 and 0x0602 have the extension without this
    // flag. The flag bytes are 1 in each body, so a 0 here means that the reader ignored them.
    int unicast_delay_requests;
    const char* subdomain_name;  // NULL: none
};

class ClockingStatusExtension : public testing::TestWithParam<ExtensionCase> {};

// An absent extension is not an error for the number readers: they return 0, which a caller cannot
// tell from a stored 0. Whoever needs the difference has to ask for the extension pointer first.
TEST_P(ClockingStatusExtension, IsReadOnlyWhenTheVersionHasItAndItLiesInsideTheBody)
{
    const ExtensionCase& c = GetParam();
    const Bytes body = c.body;
    const uint8_t* b = body.data();
    EXPECT_EQ(voduzo_halvorin_clocking_status_get_ext(b, body.size()) != nullptr, c.has_ext);
    EXPECT_EQ(voduzo_halvorin_clocking_status_get_capabilities(b, body.size()), c.has_ext ? 5 : 0);
    EXPECT_EQ(voduzo_halvorin_clocking_status_get_max_drift(b, body.size()), c.has_ext ? 10000u : 0u);
    EXPECT_EQ(voduzo_halvorin_clocking_status_get_unicast_delay_requests(b, body.size()), c.unicast_delay_requests);
    char name[VODUZO_HALVORIN_SUBDOMAIN_NAME_SIZE];
    const char* got = voduzo_halvorin_clocking_status_get_subdomain_name(b, body.size(), name, sizeof(name));
    if (c.subdomain_name == nullptr) {
        EXPECT_EQ(got, nullptr);
        // The buffer is not initialised above, so this also demands that the reader writes a
        // terminator when it returns null. A caller that ignores the return value then still has
        // an empty string.
        EXPECT_STREQ(name, "");
    } else {
        EXPECT_STREQ(got, c.subdomain_name);
    }
}

// The version cases sit on both sides of each step: 0x03FF and 0x0400 for the extension as a
// whole, 0x0602 and 0x0603 for the unicast delay flag. EmptyName clears bytes 68 to 71 but leaves
// the '1' at byte 72, so a name whose first byte is zero counts as no name whatever follows it.
// Cutting to 83 bytes removes one byte of the extension (56 + 28 = 84), and that is enough to make
// the whole extension absent, not just the name.
INSTANTIATE_TEST_SUITE_P(
    Versions, ClockingStatusExtension,
    testing::Values(
        ExtensionCase{"V0603", with_version(clocking_status_0604(), 0x0603), true, 1, "_ALT1"},
        ExtensionCase{"V0602NoUnicastDelayFlag", with_version(clocking_status_0604(), 0x0602), true, 0, "_ALT1"},
        ExtensionCase{"V0400", with_version(clocking_status_0604(), 0x0400), true, 0, "_ALT1"},
        ExtensionCase{"V03FF", with_version(clocking_status_0604(), 0x03FF), false, 0, nullptr},
        ExtensionCase{"OffsetZero", with_u16(clocking_status_0604(), 46, 0), false, 0, nullptr},
        ExtensionCase{"EmptyName", with_u16(with_u16(clocking_status_0604(), 68, 0), 70, 0), true, 1, nullptr},
        // A body cut inside the extension, or an offset far beyond the body.
        ExtensionCase{"BodyEndsInsideExtension", truncated(clocking_status_0604(), 83), false, 0, nullptr},
        ExtensionCase{"OffsetBeyondBody", with_u16(clocking_status_0604(), 46, 0xFFF0), false, 0, nullptr},
        ExtensionCase{"V0604AsSent", clocking_status_0604(), true, 1, "_ALT1"}),
    CaseName());

TEST(ClockingStatusBounds, SubdomainNameWithoutTerminatorIsCopiedBounded)
{
    Bytes body = clocking_status_0604();
    // Byte 68 is the extension start 56 plus 12. The 16 letters fill the field up to the last byte
    // of the body, so a reader that looked for a terminator without a bound would run past the end
    // of the vector.
    memcpy(body.data() + 68, "ABCDEFGHIJKLMNOP", 16);
    // The extra bytes, filled with '#', show a write past the size that is passed in. With size 16
    // the result is 15 letters and a terminator at name[15], so name[16] must keep its mark.
    char name[VODUZO_HALVORIN_SUBDOMAIN_NAME_SIZE + 4];
    memset(name, '#', sizeof(name));
    EXPECT_STREQ(voduzo_halvorin_clocking_status_get_subdomain_name(body.data(), body.size(), name, 16),
                 "ABCDEFGHIJKLMNO");
    EXPECT_EQ(name[16], '#');
    // The output size bounds the copy as well as the field size does: 4 bytes give three letters
    // and the terminator.
    char small[4];
    EXPECT_STREQ(voduzo_halvorin_clocking_status_get_subdomain_name(body.data(), body.size(), small, sizeof(small)),
                 "ABC");
    EXPECT_EQ(voduzo_halvorin_clocking_status_get_subdomain_name(body.data(), body.size(), nullptr, 16), nullptr);
}

struct PortCountCase {
    const char* name;
    Bytes body;
    // The number of whole records the reader should report, which can be lower than the count
    // stored in the body.
    uint16_t ports;
};

class ClockingStatusPortCount : public testing::TestWithParam<PortCountCase> {};

// Count and index lookup must agree: each index below the reported count gives a record and the
// count itself gives null. A caller can therefore loop up to num_ports without checking sizes
// again.
TEST_P(ClockingStatusPortCount, IsCutToTheRecordsInsideTheBody)
{
    const PortCountCase& c = GetParam();
    const Bytes body = c.body;
    EXPECT_EQ(voduzo_halvorin_clocking_status_num_ports(body.data(), body.size()), c.ports);
    EXPECT_EQ(voduzo_halvorin_clocking_status_port_at_index(body.data(), body.size(), c.ports), nullptr);
    for (uint16_t i = 0; i < c.ports; ++i)
        EXPECT_NE(voduzo_halvorin_clocking_status_port_at_index(body.data(), body.size(), i), nullptr);
}

// The expected count is the smaller of the stored count and the whole records that fit. With 56
// bytes, (56 - 48) / 4 = 2 although 0xFFFF is stored. With 55 bytes the second record lacks one
// byte and drops out. At 45 bytes the count field itself, bytes 44 and 45, is only half there, so
// the answer is 0. The legacy case uses the 0x0100 places, count at 20 and records from 24: (32 -
// 24) / 4 = 2 although 0x8000 is stored.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ClockingStatusPortCount,
    testing::Values(PortCountCase{"AsSent", clocking_status_0604(), 2},
                    PortCountCase{"HugeCountTwoRecords", with_u16(truncated(clocking_status_0604(), 56), 44, 0xFFFF),
                                  2},
                    PortCountCase{"SecondRecordCut", truncated(clocking_status_0604(), 55), 1},
                    PortCountCase{"EndsBeforeRecords", truncated(clocking_status_0604(), 47), 0},
                    PortCountCase{"EndsInsideCount", truncated(clocking_status_0604(), 45), 0},
                    PortCountCase{"HeadOnly", truncated(clocking_status_0604(), 8), 0},
                    PortCountCase{"LegacyHugeCount",
                                  with_u16(truncated(with_version(clocking_status_0604(), 0x0100), 32), 20, 0x8000),
                                  2}),
    CaseName());

// Eleven bytes hold the clock state (bytes 8 and 9) but just the first half of the servo state
// (bytes 10 and 11). Each field is judged by itself: a whole one is still read, and a cut one
// gives 0 or null instead of a value made from half its bytes.
TEST(ClockingStatusBounds, ShortBodyReadsAsZero)
{
    const Bytes body = truncated(clocking_status_0604(), 11);
    EXPECT_EQ(voduzo_halvorin_clocking_status_get_clock_state(body.data(), body.size()), 3);
    EXPECT_EQ(voduzo_halvorin_clocking_status_get_servo_state(body.data(), body.size()), 0);
    EXPECT_EQ(voduzo_halvorin_clocking_status_get_drift(body.data(), body.size()), 0u);
    EXPECT_FALSE(voduzo_halvorin_clocking_status_is_clock_preferred(body.data(), body.size()));
    EXPECT_EQ(voduzo_halvorin_clocking_status_get_uuid(body.data(), body.size()), nullptr);
    // A null record reads as state 10, so the result of port_at_index can be passed straight on
    // without a null check in between.
    EXPECT_EQ(voduzo_halvorin_port_status_get_port_state(nullptr), 10);
}

// ---- clocking status builder ----

struct StatusInitCase {
    uint16_t ports;
    // Expected return value: 48 bytes before the records, 4 for each port and 28 for the
    // extension. That is 76 for no ports and 48 + 8 + 28 = 84 for two.
    size_t size;
    // The offset equals 48 + 4 * ports, split into its two bytes in wire order. For 343 ports it
    // is 1420, or 0x058C, which is the case where the high byte is not zero.
    uint8_t ext_offset_high;
    uint8_t ext_offset_low;
};

// GoogleTest finds this overload through the namespace of StatusInitCase and uses it to print the
// parameter, for example as "343ports". Without it the struct would be shown as raw bytes.
void PrintTo(const StatusInitCase& c, std::ostream* os) { *os << c.ports << "ports"; }

class ClockingStatusInit : public testing::TestWithParam<StatusInitCase> {};

// The builder leaves the state fields, uuids, records and extension as they were in the buffer.
// The caller must fill in or clear them before sending, or old memory contents go out with the
// body.
TEST_P(ClockingStatusInit, WritesHeadCountAndExtensionOffsetOnly)
{
    const StatusInitCase& c = GetParam();
    // The 0xEE filling makes each byte the builder writes visible in the comparison, including a
    // zero written where nothing should be.
    Bytes body(VODUZO_HALVORIN_CLOCKING_STATUS_FIXED_SIZE + 4 * c.ports, 0xEE);
    uint8_t* ports = nullptr;
    uint8_t* ext = nullptr;
    ASSERT_EQ(voduzo_halvorin_init_clocking_status(body.data(), c.ports, &ports, &ext), c.size);
    Bytes expected(body.size(), 0xEE);
    const Bytes head = {0x06, 0x04, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00};
    std::copy(head.begin(), head.end(), expected.begin());
    expected[44] = static_cast<uint8_t>(c.ports >> 8);
    expected[45] = static_cast<uint8_t>(c.ports);
    expected[46] = c.ext_offset_high;
    expected[47] = c.ext_offset_low;
    EXPECT_EQ(body, expected);
    // The two output pointers are how the caller reaches the parts it has to fill: the records
    // from byte 48, and the extension right behind the last record.
    EXPECT_EQ(ports, body.data() + 48);
    EXPECT_EQ(ext, body.data() + 48 + 4 * c.ports);
}

INSTANTIATE_TEST_SUITE_P(Counts, ClockingStatusInit,
                         testing::Values(StatusInitCase{0, 76, 0x00, 0x30}, StatusInitCase{2, 84, 0x00, 0x38},
                                         // The most ports whose body fits a message: 1448 bytes.
                                         StatusInitCase{343, 1448, 0x05, 0x8C}));

// One port more than the largest case above: 76 + 4 * 344 = 1452 bytes, over the 1448 that fit.
// The refusal has to come before the first write, so neither the body nor the output pointer
// changes, and the caller sees it by the returned size 0.
TEST(ClockingStatusInitLimits, CountBeyondAMessageIsRefusedUntouched)
{
    Bytes body(1500, 0xEE);
    uint8_t* ports = nullptr;
    EXPECT_EQ(voduzo_halvorin_init_clocking_status(body.data(), 344, &ports, nullptr), 0u);
    EXPECT_EQ(body, Bytes(1500, 0xEE));
    EXPECT_EQ(ports, nullptr);
    EXPECT_EQ(voduzo_halvorin_init_clocking_status(nullptr, 1, nullptr, nullptr), 0u);
}

TEST(ClockingStatusInitLimits, BuiltBodyReadsBack)
{
    // Zeroed on purpose, since the builder leaves everything but the head, count and extension
    // offset alone.
    Bytes body(84, 0);
    uint8_t* ports = nullptr;
    uint8_t* ext = nullptr;
    const size_t size = voduzo_halvorin_init_clocking_status(body.data(), 2, &ports, &ext);
    // Port states are 16 bits, high byte first, so the low byte of port 0 is ports[1] and that of
    // port 1, 4 bytes on, is ports[5].
    ports[1] = VODUZO_HALVORIN_PORT_STATE_PASSIVE;
    ports[5] = VODUZO_HALVORIN_PORT_STATE_SLAVE;
    // Low byte of the extension flags: they are at bytes 10 and 11 of the extension, here 66 and
    // 67 of the body.
    ext[11] = 0x01;
    EXPECT_EQ(voduzo_halvorin_clocking_status_num_ports(body.data(), size), 2);
    EXPECT_EQ(voduzo_halvorin_port_status_get_port_state(voduzo_halvorin_clocking_status_port_at_index(body.data(), size, 1)),
              VODUZO_HALVORIN_PORT_STATE_SLAVE);
    EXPECT_EQ(voduzo_halvorin_clocking_status_get_unicast_delay_requests(body.data(), size), 1);
}

// ---- control bodies ----

class ControlBodies : public testing::TestWithParam<ControlCase> {};

// Each case pairs a run of builder calls with the full bytes expected from it. The change mask
// tells the receiver which fields to take, so a setter that wrote its value without its bit, or
// the bit without the value, would show as a difference.
TEST_P(ControlBodies, SettersMarkTheirBitAndWriteTheirField)
{
    ExpectBuilds(GetParam());
}

// Clocking control is 36 bytes: the head, a change mask at 8, source at 10, preferred at 12,
// subdomain at 14, the name from 16 to 31, then a second change mask at 32 with its flag values at
// 34. The unicast delay setting uses this second pair, so it leaves the mask at byte 8 alone.
INSTANTIATE_TEST_SUITE_P(
    Clocking, ControlBodies,
    testing::Values(
        ControlCase{"NoChanges",
                    [](uint8_t* b) { voduzo_halvorin_init_clocking_control(b, 0); },
                    {0x06, 0x04, 0x00, 0x21, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00, 0, 0, 0x00, 0x00, 0, 0,
                     0,    0,    0,    0,    0, 0, 0, 0, 0,    0,    0,    0,    0, 0, 0x00, 0x00, 0x00, 0x00}},
        ControlCase{"SourceAndUnicastDelayRequests",
                    [](uint8_t* b) {
                        // Init has to run before the setters because it clears both change masks.
                        // Called later, it would wipe the bits already set while their values
                        // stayed behind.
                        voduzo_halvorin_init_clocking_control(b, 0);
                        voduzo_halvorin_clocking_control_set_source(b, 2);
                        voduzo_halvorin_clocking_control_set_unicast_delay_requests(b, 1);
                    },
                    {0x06, 0x04, 0x00, 0x21, 0, 0, 0, 0, 0x00, 0x01, 0x00, 0x02, 0, 0, 0x00, 0x00, 0, 0,
                     0,    0,    0,    0,    0, 0, 0, 0, 0,    0,    0,    0,    0, 0, 0x00, 0x01, 0x00, 0x01}},
        ControlCase{"PreferredSubdomainAndName",
                    [](uint8_t* b) {
                        // The second argument of init goes into the head, where it appears as the
                        // 5 in byte 7. The mask 0x0E is the sum of three bits: 0x08 for the name,
                        // as the next case shows alone, and 0x06 for preferred and subdomain
                        // together.
                        voduzo_halvorin_init_clocking_control(b, 5);
                        voduzo_halvorin_clocking_control_set_preferred(b, 1);
                        voduzo_halvorin_clocking_control_set_subdomain(b, 3);
                        voduzo_halvorin_clocking_control_set_subdomain_name(b, "_ALT1");
                    },
                    {0x06, 0x04, 0x00, 0x21, 0, 0, 0, 5, 0x00, 0x0E, 0x00, 0x00, 0x01, 0x00, 0x00, 0x03, '_', 'A',
                     'L',  'T',  '1',  0,    0, 0, 0, 0, 0,    0,    0,    0,    0,    0,    0x00, 0x00, 0x00, 0x00}},
        ControlCase{"LongNameCutTo15Characters",
                    [](uint8_t* b) {
                        voduzo_halvorin_init_clocking_control(b, 0);
                        // Nineteen letters are given, and the field has 16 bytes. The last one,
                        // byte 31, stays zero so that a receiver finds a terminator inside the
                        // field.
                        voduzo_halvorin_clocking_control_set_subdomain_name(b, "ABCDEFGHIJKLMNOPQRS");
                    },
                    {0x06, 0x04, 0x00, 0x21, 0,   0,   0,   0,   0x00, 0x08, 0x00, 0x00, 0,    0,    0x00, 0x00, 'A', 'B',
                     'C',  'D',  'E',  'F',  'G', 'H', 'I', 'J', 'K',  'L',  'M',  'N',  'O',  0,    0x00, 0x00, 0x00, 0x00}},
        // A shorter name leaves nothing of the longer one behind it.
        ControlCase{"ShorterNameIsZeroPadded",
                    [](uint8_t* b) {
                        voduzo_halvorin_init_clocking_control(b, 0);
                        voduzo_halvorin_clocking_control_set_subdomain_name(b, "LONGERNAME12");
                        // The second call must clear the rest of the field. If it copied just the
                        // 5 letters and a terminator, the end of the 12-letter name would remain
                        // from byte 22 on.
                        voduzo_halvorin_clocking_control_set_subdomain_name(b, "_DFLT");
                    },
                    {0x06, 0x04, 0x00, 0x21, 0, 0, 0, 0, 0x00, 0x08, 0x00, 0x00, 0, 0, 0x00, 0x00, '_', 'D',
                     'F',  'L',  'T',  0,    0, 0, 0, 0, 0,    0,    0,    0,    0, 0, 0x00, 0x00, 0x00, 0x00}},
        ControlCase{"NullNameEmptiesTheField",
                    [](uint8_t* b) {
                        voduzo_halvorin_init_clocking_control(b, 0);
                        voduzo_halvorin_clocking_control_set_subdomain_name(b, "X");
                        // Null is accepted as a name and means an empty one. The change bit 0x08
                        // stays set, so the body asks for the name to be emptied, which is
                        // different from the NoChanges body with the same zero field.
                        voduzo_halvorin_clocking_control_set_subdomain_name(b, nullptr);
                    },
                    {0x06, 0x04, 0x00, 0x21, 0, 0, 0, 0, 0x00, 0x08, 0x00, 0x00, 0, 0, 0x00, 0x00, 0, 0,
                     0,    0,    0,    0,    0, 0, 0, 0, 0,    0,    0,    0,    0, 0, 0x00, 0x00, 0x00, 0x00}},
        ControlCase{"UnicastDelayRequestsOffAgain",
                    [](uint8_t* b) {
                        voduzo_halvorin_init_clocking_control(b, 0);
                        voduzo_halvorin_clocking_control_set_unicast_delay_requests(b, 1);
                        // Switching off clears the value at byte 35 but keeps the bit in the mask
                        // at byte 33. Without that bit the receiver would take the body as no
                        // change and the setting would stay on.
                        voduzo_halvorin_clocking_control_set_unicast_delay_requests(b, 0);
                    },
                    {0x06, 0x04, 0x00, 0x21, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00, 0, 0, 0x00, 0x00, 0, 0,
                     0,    0,    0,    0,    0, 0, 0, 0, 0,    0,    0,    0,    0, 0, 0x00, 0x01, 0x00, 0x00}}),
    CaseName());

// Unicast control is 16 bytes, with the change mask in bytes 8 to 11 and the values in 12 and 13.
// Both use the same bits: 0x01 for enabled and 0x02 for reload. The last case ends with mask 3 and
// value 2, so switching enabled off must not disturb the reload bit set before it.
INSTANTIATE_TEST_SUITE_P(
    UnicastClocking, ControlBodies,
    testing::Values(ControlCase{"NoChanges",
                                [](uint8_t* b) { voduzo_halvorin_init_unicast_clocking_control(b, 0); },
                                {0x06, 0x04, 0x00, 0x25, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0, 0}},
                    ControlCase{"EnabledAndReload",
                                [](uint8_t* b) {
                                    voduzo_halvorin_init_unicast_clocking_control(b, 0);
                                    voduzo_halvorin_unicast_clocking_control_set_enabled(b, 1);
                                    voduzo_halvorin_unicast_clocking_control_set_reload_devices(b, 1);
                                },
                                {0x06, 0x04, 0x00, 0x25, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x03, 0x00, 0x03, 0, 0}},
                    ControlCase{"DisabledKeepsItsChangeBit",
                                [](uint8_t* b) {
                                    voduzo_halvorin_init_unicast_clocking_control(b, 0);
                                    voduzo_halvorin_unicast_clocking_control_set_reload_devices(b, 1);
                                    voduzo_halvorin_unicast_clocking_control_set_enabled(b, 1);
                                    voduzo_halvorin_unicast_clocking_control_set_enabled(b, 0);
                                },
                                {0x06, 0x04, 0x00, 0x25, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x03, 0x00, 0x02, 0, 0}}),
    CaseName());

// Value fields keep what the buffer held before, here 0xEE. The cleared masks mark them as
// unchanged, but a caller that wants zeros on the wire has to clear the buffer itself before init.
TEST(ControlBodyInit, ClearsOnlyTheChangeMasks)
{
    Bytes clocking(36, 0xEE);
    ASSERT_EQ(voduzo_halvorin_init_clocking_control(clocking.data(), 0), HAL_ERROR_SUCCESS);
    Bytes expected(36, 0xEE);
    // Ten bytes: the 8-byte head and the first change mask. The second mask lies apart from it at
    // byte 32, so it is set separately below.
    const Bytes head = {0x06, 0x04, 0x00, 0x21, 0, 0, 0, 0, 0, 0};
    std::copy(head.begin(), head.end(), expected.begin());
    expected[32] = 0;
    expected[33] = 0;
    EXPECT_EQ(clocking, expected);

    Bytes unicast(16, 0xEE);
    ASSERT_EQ(voduzo_halvorin_init_unicast_clocking_control(unicast.data(), 0), HAL_ERROR_SUCCESS);
    // All four bytes from 8 to 11 are cleared, while the value bytes from 12 on are left alone.
    EXPECT_EQ(unicast, (Bytes{0x06, 0x04, 0x00, 0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST(ControlBodySizes, AreTheBodySizesToSend)
{
    // Both sizes are fixed: whichever setters were called, the whole body is sent and the mask
    // says what counts.
    EXPECT_EQ(voduzo_halvorin_clocking_control_get_size(), 36u);
    EXPECT_EQ(voduzo_halvorin_unicast_clocking_control_get_size(), 16u);
}

TEST(ControlBodySetters, RefuseANullBody)
{
    EXPECT_EQ(voduzo_halvorin_init_clocking_control(nullptr, 0), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_halvorin_clocking_control_set_source(nullptr, 1), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_halvorin_clocking_control_set_preferred(nullptr, 1), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_halvorin_clocking_control_set_subdomain_name(nullptr, "x"), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_halvorin_unicast_clocking_control_set_enabled(nullptr, 1), HAL_ERROR_INVALIDPARAMETER);
}

// ---- master status ----

TEST(MasterStatus, BuilderWritesHeadCountAndStates)
{
    // A master status is 12 bytes plus 2 for each port, so three ports take 18.
    Bytes body(18, 0);
    // The second argument goes into head bytes 4 to 7, high byte first: 1000000 is 0x000F4240.
    ASSERT_EQ(voduzo_halvorin_init_master_status(body.data(), 1000000, 3), 18u);
    EXPECT_EQ(voduzo_halvorin_master_status_set_port_state(body.data(), 0, 9), HAL_ERROR_SUCCESS);
    EXPECT_EQ(voduzo_halvorin_master_status_set_port_state(body.data(), 1, 6), HAL_ERROR_SUCCESS);
    EXPECT_EQ(voduzo_halvorin_master_status_set_port_state(body.data(), 2, 3), HAL_ERROR_SUCCESS);
    // The setter is given no body size and takes its limit from the count in the body. Init must
    // therefore have written that count first, and index 3 is refused because it equals the count.
    EXPECT_EQ(voduzo_halvorin_master_status_set_port_state(body.data(), 3, 4), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(body, (Bytes{0x06, 0x04, 0x00, 0x22, 0x00, 0x0F, 0x42, 0x40, 0x00, 0x03, 0x00, 0x00, 0x00, 0x09, 0x00,
                           0x06, 0x00, 0x03}));
}

struct MasterReadCase {
    const char* name;
    Bytes body;
    uint16_t ports;
    uint16_t states[4];  // for indexes 0..3
};

class MasterStatusRead : public testing::TestWithParam<MasterReadCase> {};

// The loop runs to index 3 in each case so that it passes the last record. State 10 stands for no
// record, whether the stored count or the end of the body rules it out.
TEST_P(MasterStatusRead, GivesTenBeyondTheCountOrTheBody)
{
    const MasterReadCase& c = GetParam();
    const Bytes body = c.body;
    EXPECT_EQ(voduzo_halvorin_master_status_num_ports(body.data(), body.size()), c.ports);
    for (uint16_t i = 0; i < 4; ++i)
        EXPECT_EQ(voduzo_halvorin_master_status_port_state_at_index(body.data(), body.size(), i), c.states[i])
            << "index " << i;
}

// CountBeyondBody is 17 bytes long: (17 - 12) / 2 gives two whole states, and the single byte left
// over is not read as a third. NoCountField ends after the first byte of the count, which makes
// the count 0.
INSTANTIATE_TEST_SUITE_P(
    Bodies, MasterStatusRead,
    testing::Values(
        MasterReadCase{"ThreePorts",
                       {0x06, 0x04, 0x00, 0x22, 0, 0, 0, 0, 0x00, 0x03, 0x00, 0x00, 0x00, 0x09, 0x00, 0x06, 0x00, 0x03},
                       3,
                       {9, 6, 3, 10}},
        MasterReadCase{"CountBeyondBody",
                       {0x06, 0x04, 0x00, 0x22, 0, 0, 0, 0, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x09, 0x00, 0x06, 0x00},
                       2,
                       {9, 6, 10, 10}},
        MasterReadCase{"NoCountField", {0x06, 0x04, 0x00, 0x22, 0, 0, 0, 0, 0x00}, 0, {10, 10, 10, 10}}),
    CaseName());

// ---- unicast clocking status ----

TEST(UnicastClockingStatus, BuilderWritesHeadTableAndRecords)
{
    // The size is 16 bytes of head and table plus 3 records of 8. Because of the 0xEE filling, the
    // comparison also proves that the unused last two bytes of the table and of each record are
    // written as zero by the builder calls.
    Bytes body(40, 0xEE);
    ASSERT_EQ(voduzo_halvorin_init_unicast_clocking_status(body.data(), 3), 40u);
    // The arguments after the index are the number of devices, the maximum and the port state, in
    // the same order as on the wire.
    EXPECT_EQ(voduzo_halvorin_unicast_clocking_status_set_port_status(body.data(), 0, 2, 16, 9), HAL_ERROR_SUCCESS);
    EXPECT_EQ(voduzo_halvorin_unicast_clocking_status_set_port_status(body.data(), 1, 0, 16, 3), HAL_ERROR_SUCCESS);
    EXPECT_EQ(voduzo_halvorin_unicast_clocking_status_set_port_status(body.data(), 2, 1, 8, 6), HAL_ERROR_SUCCESS);
    EXPECT_EQ(voduzo_halvorin_unicast_clocking_status_set_port_status(body.data(), 3, 1, 8, 6),
              HAL_ERROR_INVALIDPARAMETER);
    const Bytes expected = {
        0x06, 0x04, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00,  // head, delay 0
        0x00, 0x03, 0x00, 0x08, 0x00, 0x10, 0x00, 0x00,  // count, record size, offset, 0
        0x00, 0x02, 0x00, 0x10, 0x00, 0x09, 0x00, 0x00,  // port 0
        0x00, 0x00, 0x00, 0x10, 0x00, 0x03, 0x00, 0x00,  // port 1
        0x00, 0x01, 0x00, 0x08, 0x00, 0x06, 0x00, 0x00,  // port 2
    };
    EXPECT_EQ(body, expected);
}

// Each count is one above the largest that fits in 1448 bytes: 16 + 180 * 8 = 1456 and 12 + 719 *
// 2 = 1450. The buffer has room for the leading bytes alone, so the builders must work out the
// size and refuse before they write.
TEST(UnicastClockingStatus, BuilderRefusesCountsBeyondAMessage)
{
    Bytes body(16, 0xEE);
    EXPECT_EQ(voduzo_halvorin_init_unicast_clocking_status(body.data(), 180), 0u);
    EXPECT_EQ(body, Bytes(16, 0xEE));
    EXPECT_EQ(voduzo_halvorin_init_master_status(body.data(), 0, 719), 0u);
    EXPECT_EQ(body, Bytes(16, 0xEE));
}

struct UnicastReadCase {
    const char* name;
    Bytes body;
    uint16_t ports;
    size_t first_record_offset;  // where port 0 lies when ports > 0
};

class UnicastClockingStatusRead : public testing::TestWithParam<UnicastReadCase> {};

// The position of the records is taken from the body, at byte 12, and is therefore input that
// needs its own check against the body size. A reader that assumed byte 16 would pass AsWritten
// and fail RecordsFurtherOn.
TEST_P(UnicastClockingStatusRead, FollowsTheRecordsOffsetOnlyInsideTheBody)
{
    const UnicastReadCase& c = GetParam();
    const Bytes body = c.body;
    const uint8_t* b = body.data();
    EXPECT_EQ(voduzo_halvorin_unicast_clocking_status_num_ports(b, body.size()), c.ports);
    EXPECT_EQ(voduzo_halvorin_unicast_clocking_status_port_at_index(b, body.size(), c.ports), nullptr);
    if (c.ports > 0) {
        const uint8_t* port = voduzo_halvorin_unicast_clocking_status_port_at_index(b, body.size(), 0);
        EXPECT_EQ(port, b + c.first_record_offset);
        EXPECT_EQ(voduzo_halvorin_unicast_port_status_num_devices(port), 2);
        EXPECT_EQ(voduzo_halvorin_unicast_port_status_max_devices(port), 16);
        EXPECT_EQ(voduzo_halvorin_unicast_port_status_get_port_state(port), 9);
    }
}

// RecordsFurtherOn puts four filler bytes before the record and sets the offset to 0x14, so port 0
// is at byte 20. CountBeyondBody claims 256 ports in 27 bytes: (27 - 16) / 8 leaves one, and the 3
// spare bytes are no record. NoRecordsInBody has a valid count and offset, but its 14 bytes end
// before byte 16, so it has no ports.
INSTANTIATE_TEST_SUITE_P(
    Bodies, UnicastClockingStatusRead,
    testing::Values(
        UnicastReadCase{"AsWritten",
                        {0x06, 0x04, 0x00, 0x24, 0, 0, 0, 0, 0x00, 0x01, 0x00, 0x08, 0x00, 0x10, 0x00, 0x00, 0x00, 0x02,
                         0x00, 0x10, 0x00, 0x09, 0x00, 0x00},
                        1,
                        16},
        UnicastReadCase{"RecordsFurtherOn",
                        {0x06, 0x04, 0x00, 0x24, 0, 0, 0, 0, 0x00, 0x01, 0x00, 0x08, 0x00, 0x14, 0x00, 0x00, 0xAA, 0xAA,
                         0xAA, 0xAA, 0x00, 0x02, 0x00, 0x10, 0x00, 0x09, 0x00, 0x00},
                        1,
                        20},
        UnicastReadCase{"OffsetFarBeyondBody",
                        {0x06, 0x04, 0x00, 0x24, 0, 0, 0, 0, 0x00, 0x01, 0x00, 0x08, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x02,
                         0x00, 0x10, 0x00, 0x09, 0x00, 0x00},
                        0,
                        0},
        UnicastReadCase{"CountBeyondBody",
                        {0x06, 0x04, 0x00, 0x24, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x08, 0x00, 0x10, 0x00, 0x00, 0x00, 0x02,
                         0x00, 0x10, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00},
                        1,
                        16},
        UnicastReadCase{"NoRecordsInBody",
                        {0x06, 0x04, 0x00, 0x24, 0, 0, 0, 0, 0x00, 0x03, 0x00, 0x08, 0x00, 0x10},
                        0,
                        0}),
    CaseName());

// The readers accept the null that port_at_index gives for a bad index: the device numbers become
// 0 and the state 10, as with the clocking status records.
TEST(UnicastClockingStatus, RecordReadersOfAbsentRecord)
{
    EXPECT_EQ(voduzo_halvorin_unicast_port_status_num_devices(nullptr), 0);
    EXPECT_EQ(voduzo_halvorin_unicast_port_status_max_devices(nullptr), 0);
    EXPECT_EQ(voduzo_halvorin_unicast_port_status_get_port_state(nullptr), 10);
}

}  // namespace
