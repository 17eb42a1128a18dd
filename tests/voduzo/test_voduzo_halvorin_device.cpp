// Device bodies of Halvorin devices: IGMP version, versions, manufacturer
// versions, system reset, access, upgrade, configuration, development-kit
// board, receive-error threshold and LEDs. What the builders put on the wire,
// what the readers take from received bodies, and that neither goes beyond
// the body.
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "voduzo/halvorin_test_support.h"
#include "voduzo_halvorin.h"
#include "voduzo_halvorin_device.h"
#include "voduzo_message.h"

namespace voduzo_halvorin_device_test {

namespace {

using halvorin_test::Bytes;
using halvorin_test::CaseName;
using halvorin_test::ExpectRefusedUntouched;
using halvorin_test::IndexRefusalCase;
using halvorin_test::PrintTo;
using halvorin_test::truncated;
using halvorin_test::with_u16;

// ---- control bodies ----

struct ControlCase {
    // Passed to CaseName() when the suites are instantiated.
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything. It returns
    // void: the error codes of the init and set calls inside are dropped, and a refused call shows
    // up as a wrong body.
    void (*build)(uint8_t* body);
    // Takes no body, because the length of these control bodies is fixed by their type and does
    // not depend on which fields were set.
    size_t (*size)(void);
    Bytes expected;
};

// Runs one builder sequence per case and compares the whole body with the bytes written out in the
// table.
class DeviceControlBodies : public testing::TestWithParam<ControlCase> {};

// Comparing the full vector checks two things at once: that the change bit and field of a setter
// are right, and that fields which were not set stay zero with their bits clear.
TEST_P(DeviceControlBodies, SettersMarkTheirBitAndWriteTheirField)
{
    const ControlCase& c = GetParam();
    // Zeroed on purpose: init clears the change mask but leaves the fields behind it as they were,
    // so with another fill the unset fields would not match the zeros in the table.
    Bytes body(c.expected.size(), 0);
    c.build(body.data());
    EXPECT_EQ(body, c.expected);
    // A caller sends as many bytes as this function reports, so it has to agree with the length of
    // the expected body.
    EXPECT_EQ(c.size(), c.expected.size());
}

// The bodies share a big-endian layout: version 0x0604 at 0, type at 2, delay at 4, where 1000000
// gives 00 0F 42 40. From 8 comes a 16-bit change mask with the fields from 10. ConfigState
// differs: it has no mask, and its state is the single byte at 8.
INSTANTIATE_TEST_SUITE_P(
    Bodies, DeviceControlBodies,
    testing::Values(
        ControlCase{"IgmpQuery",
                    [](uint8_t* b) { voduzo_halvorin_init_igmp_version_control(b, 1000000); },
                    voduzo_halvorin_igmp_version_control_get_size,
                    {0x06, 0x04, 0x00, 0x51, 0x00, 0x0F, 0x42, 0x40, 0x00, 0x00, 0x00, 0x00}},
        ControlCase{"IgmpVersion2",
                    [](uint8_t* b) {
                        // Init has to come first. It zeroes the mask, so a setter called before it
                        // would lose its change bit.
                        voduzo_halvorin_init_igmp_version_control(b, 1000000);
                        voduzo_halvorin_igmp_version_control_set_version(b, 2);
                    },
                    voduzo_halvorin_igmp_version_control_get_size,
                    {0x06, 0x04, 0x00, 0x51, 0x00, 0x0F, 0x42, 0x40, 0x00, 0x01, 0x00, 0x02}},
        ControlCase{"SysResetFactory",
                    [](uint8_t* b) {
                        // Mode 1 gives mask 0x0001 at 8 and the value 0x0001 at 10. The change bit
                        // is what tells a requested mode 0 from a plain query.
                        voduzo_halvorin_init_sys_reset_control(b, 1000000);
                        voduzo_halvorin_sys_reset_control_set_mode(b, 1);
                    },
                    voduzo_halvorin_sys_reset_control_get_size,
                    {0x06, 0x04, 0x00, 0x90, 0x00, 0x0F, 0x42, 0x40, 0x00, 0x01, 0x00, 0x01}},
        ControlCase{"AccessEnable",
                    [](uint8_t* b) {
                        // Same shape as the system reset body; the type at 2, here 0x00B1, is what
                        // tells the two apart.
                        voduzo_halvorin_init_access_control(b, 1000000);
                        voduzo_halvorin_access_control_set_mode(b, 1);
                    },
                    voduzo_halvorin_access_control_get_size,
                    {0x06, 0x04, 0x00, 0xB1, 0x00, 0x0F, 0x42, 0x40, 0x00, 0x01, 0x00, 0x01}},
        ControlCase{"TbkBoardEveryField",
                    [](uint8_t* b) {
                        // The setters run in the reverse of the wire order, to show that position
                        // does not depend on call order: rev 2 lands at 10, pad 12 at 12, dig 3 at
                        // 14 and src 1 at 16. The four bits add up to mask 0x000F, and bytes 18
                        // and 19 stay zero.
                        voduzo_halvorin_init_tbk_board_control(b, 1000000);
                        voduzo_halvorin_tbk_board_set_src(b, 1);
                        voduzo_halvorin_tbk_board_set_dig(b, 3);
                        voduzo_halvorin_tbk_board_set_pad(b, 12);
                        voduzo_halvorin_tbk_board_set_rev(b, 2);
                    },
                    voduzo_halvorin_tbk_board_control_get_size,
                    {0x06, 0x04, 0x00, 0xA1, 0x00, 0x0F, 0x42, 0x40, 0x00, 0x0F, 0x00, 0x02, 0x00, 0x0C, 0x00, 0x03,
                     0x00, 0x01, 0x00, 0x00}},
        ControlCase{"TbkBoardPadOnly",
                    [](uint8_t* b) {
                        // Setting a single field shows which bit belongs to it: pad marks 0x0002
                        // and writes 48 (0x30) at 12, while rev, dig and src stay zero and
                        // unmarked.
                        voduzo_halvorin_init_tbk_board_control(b, 0);
                        voduzo_halvorin_tbk_board_set_pad(b, 48);
                    },
                    voduzo_halvorin_tbk_board_control_get_size,
                    {0x06, 0x04, 0x00, 0xA1, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x00}},
        ControlCase{"RxErrorThresholdEveryField",
                    [](uint8_t* b) {
                        // Three bits give mask 0x0007. The values follow as 16-bit words:
                        // threshold 10 at 10, window 60 (0x3C) at 12 and reset time 300 (0x012C)
                        // at 14, which makes 16 bytes.
                        voduzo_halvorin_init_rx_error_threshold_control(b, 1000000);
                        voduzo_halvorin_rx_error_threshold_set_threshold(b, 10);
                        voduzo_halvorin_rx_error_threshold_set_window(b, 60);
                        voduzo_halvorin_rx_error_threshold_set_reset_time(b, 300);
                    },
                    voduzo_halvorin_rx_error_threshold_control_get_size,
                    {0x06, 0x04, 0x01, 0x13, 0x00, 0x0F, 0x42, 0x40, 0x00, 0x07, 0x00, 0x0A, 0x00, 0x3C, 0x01, 0x2C}},
        ControlCase{"RxErrorThresholdWindowOnly",
                    [](uint8_t* b) {
                        // The window alone marks 0x0002 and leaves the words on both sides of it
                        // zero.
                        voduzo_halvorin_init_rx_error_threshold_control(b, 0);
                        voduzo_halvorin_rx_error_threshold_set_window(b, 5);
                    },
                    voduzo_halvorin_rx_error_threshold_control_get_size,
                    {0x06, 0x04, 0x01, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00}},
        ControlCase{"ConfigState",
                    [](uint8_t* b) { voduzo_halvorin_init_config_control(b, 0, 3); },
                    voduzo_halvorin_config_control_get_size,
                    {0x06, 0x04, 0x00, 0x73, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00}}),
    CaseName());

// Init writes ten bytes and no more. A caller that reuses a buffer must therefore zero the fields
// itself, or old values go out with their change bits clear.
TEST(DeviceControlInit, ClearsOnlyTheChangeMask)
{
    // 0xEE differs from the bytes init writes here, so an untouched byte can be told from one
    // written as zero.
    Bytes body(20, 0xEE);
    ASSERT_EQ(voduzo_halvorin_init_tbk_board_control(body.data(), 7), HAL_ERROR_SUCCESS);
    Bytes expected(20, 0xEE);
    // Version, type, delay 7 and the cleared mask. Bytes 10 to 19 must keep the 0xEE fill.
    const Bytes head = {0x06, 0x04, 0x00, 0xA1, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00};
    std::copy(head.begin(), head.end(), expected.begin());
    EXPECT_EQ(body, expected);
}

// Covers init functions and setters alike, because a setter can be reached with the same null
// pointer after a failed init whose result was ignored.
TEST(DeviceControlInit, RefusesANullBody)
{
    EXPECT_EQ(voduzo_halvorin_init_igmp_version_control(nullptr, 0), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_halvorin_igmp_version_control_set_version(nullptr, 2), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_halvorin_sys_reset_control_set_mode(nullptr, 0), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_halvorin_tbk_board_set_rev(nullptr, 0), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_halvorin_rx_error_threshold_set_window(nullptr, 0), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_halvorin_init_config_control(nullptr, 0, 1), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_halvorin_init_upgrade_control(nullptr, 0, 1, 2, "x"), HAL_ERROR_INVALIDPARAMETER);
    // It is the null body that is refused here. A null value pointer on its own is accepted, as
    // BuildsTheFortyBytes shows by passing one for the model id.
    EXPECT_EQ(voduzo_halvorin_manf_versions_status_set_serial_id(nullptr, nullptr), HAL_ERROR_INVALIDPARAMETER);
}

// ---- upgrade control ----

TEST(UpgradeControl, WritesServerInNetworkOrderAndABoundedPath)
{
    // The 0xEE fill makes the two-byte gap between port and path visible, and shows whether the
    // rest of the path field is cleared.
    Bytes body(80, 0xEE);
    // Address and port are passed as plain numbers and stored high byte first: 0xC0A80164 becomes
    // C0 A8 01 64 at 8, and 8080 becomes 1F 90 at 12.
    ASSERT_EQ(voduzo_halvorin_init_upgrade_control(body.data(), 0, 0xC0A80164, 8080, "/fw/image.bin"),
              HAL_ERROR_SUCCESS);
    Bytes expected = {0x06, 0x04, 0x00, 0x71, 0x00, 0x00, 0x00, 0x00,  // head
                      0xC0, 0xA8, 0x01, 0x64,                          // 192.168.1.100
                      0x1F, 0x90,                                      // port 8080
                      0xEE, 0xEE,                                      // not written
                      '/',  'f',  'w',  '/',  'i',  'm',  'a',  'g',  'e', '.', 'b', 'i', 'n'};
    // The path is 13 characters from offset 16, so the list ends at 29. The 51 zeros added here
    // say that init clears the whole 64-byte path field and does not stop after one terminator.
    expected.resize(80, 0x00);
    EXPECT_EQ(body, expected);
    EXPECT_EQ(voduzo_halvorin_upgrade_control_get_size(), 80u);
}

// The path field is 64 bytes, from 16 to 79, and its last byte is kept for the terminator, which
// leaves 63 characters.
TEST(UpgradeControl, LongPathIsCutTo63CharactersAndNullEmptiesIt)
{
    // Seven characters more than fit, so an unbounded copy would run past the end of the 80-byte
    // body.
    const std::string path(70, 'p');
    Bytes body(80, 0xEE);
    ASSERT_EQ(voduzo_halvorin_init_upgrade_control(body.data(), 0, 1, 2, path.c_str()), HAL_ERROR_SUCCESS);
    // Bytes 16 to 78 hold the 63 characters that were kept; a long path is shortened and still
    // reported as success.
    EXPECT_EQ(Bytes(body.begin() + 16, body.begin() + 79), Bytes(63, 'p'));
    EXPECT_EQ(body[79], 0x00);

    // Reuses the body that is still full of 'p', so the zeros checked next must come from this
    // call.
    ASSERT_EQ(voduzo_halvorin_init_upgrade_control(body.data(), 0, 1, 2, nullptr), HAL_ERROR_SUCCESS);
    EXPECT_EQ(Bytes(body.begin() + 16, body.end()), Bytes(64, 0x00));
}

// ---- status bodies ----

TEST(DeviceStatusInit, VersionAndTypeOnlyBodiesLeaveTheDelay)
{
    // Pairs an init function with the two type bytes it should write, so that one loop covers the
    // four status bodies that behave alike.
    struct Init {
        hal_error (*init)(uint8_t*);
        uint8_t type_high;
        uint8_t type_low;
    };
    const Init inits[] = {
        {voduzo_halvorin_init_igmp_version_status, 0x00, 0x50},
        {voduzo_halvorin_init_access_status, 0x00, 0xB0},
        {voduzo_halvorin_init_tbk_board_status, 0x00, 0xA0},
        {voduzo_halvorin_init_rx_error_threshold_status, 0x01, 0x12},
    };
    for (const Init& i : inits) {
        // Ten bytes leave room for the delay and the first field after the four bytes these
        // functions write. The 0xEE that remains shows the caller has to fill in the delay itself.
        Bytes body(10, 0xEE);
        ASSERT_EQ(i.init(body.data()), HAL_ERROR_SUCCESS);
        EXPECT_EQ(body, (Bytes{0x06, 0x04, i.type_high, i.type_low, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
        EXPECT_EQ(i.init(nullptr), HAL_ERROR_INVALIDPARAMETER);
    }
}

// Unlike the four init functions above, this one also writes delay 0, eight bytes in total. The
// status word at 8 is still left to the caller.
TEST(DeviceStatusInit, UpgradeStatusWritesTheWholeHead)
{
    Bytes body(10, 0xEE);
    ASSERT_EQ(voduzo_halvorin_init_upgrade_status(body.data()), HAL_ERROR_SUCCESS);
    EXPECT_EQ(body, (Bytes{0x06, 0x04, 0x00, 0x70, 0x00, 0x00, 0x00, 0x00, 0xEE, 0xEE}));
}

// One getter applied to one received body, with the value it should give.
struct StatusReadCase {
    const char* name;
    Bytes body;
    // The getters take the body and its length and share this signature, which is what lets one
    // test drive them all.
    uint16_t (*read)(const uint8_t*, size_t);
    // Zero in the cut cases. A zero result therefore does not tell a missing field from a field
    // that holds zero.
    uint16_t value;
};

// Runs the field getters of the fixed-layout status bodies over whole and shortened bodies.
class DeviceStatusRead : public testing::TestWithParam<StatusReadCase> {};

TEST_P(DeviceStatusRead, GivesTheFieldOrZeroWhenTheBodyEndsBeforeIt)
{
    const StatusReadCase& c = GetParam();
    const Bytes body = c.body;
    EXPECT_EQ(c.read(body.data(), body.size()), c.value);
    // The length of 100 would satisfy a length check, so it is the null pointer itself that has to
    // be caught.
    EXPECT_EQ(c.read(nullptr, 100), 0);
}

// Status bodies have no change mask, so the fields start at 8: rev 2, then pad 24 (0x18) at 10,
// dig at 12 and src at 14, 16 bytes in all.
Bytes tbk_status() { return {0x06, 0x04, 0x00, 0xA0, 0, 0, 0, 0, 0x00, 0x02, 0x00, 0x18, 0x00, 0x01, 0x00, 0x01}; }
// Threshold 20 (0x14) at 8, window 120 (0x78) at 10 and reset time 600 (0x0258) at 12, 14 bytes in
// all.
Bytes threshold_status() { return {0x06, 0x04, 0x01, 0x12, 0, 0, 0, 0, 0x00, 0x14, 0x00, 0x78, 0x02, 0x58}; }

// The cut cases end in the middle of a two-byte field: IgmpVersionCut has 9 bytes for the field at
// 8 to 9, TbkSrcCut 15 for 14 to 15, ResetTimeCut 13 for 12 to 13. The getter must give zero and
// not use the half that is there. UpgradeStatus has two different bytes, so swapped byte order
// would show.
INSTANTIATE_TEST_SUITE_P(
    Fields, DeviceStatusRead,
    testing::Values(
        StatusReadCase{"IgmpVersion", {0x06, 0x04, 0x00, 0x50, 0, 0, 0, 0, 0x00, 0x03},
                       voduzo_halvorin_igmp_version_status_get_version, 3},
        StatusReadCase{"IgmpVersionCut", {0x06, 0x04, 0x00, 0x50, 0, 0, 0, 0, 0x00},
                       voduzo_halvorin_igmp_version_status_get_version, 0},
        StatusReadCase{"AccessMode", {0x06, 0x04, 0x00, 0xB0, 0, 0, 0, 0, 0x00, 0x01},
                       voduzo_halvorin_access_status_get_mode, 1},
        StatusReadCase{"UpgradeStatus", {0x06, 0x04, 0x00, 0x70, 0, 0, 0, 0, 0x01, 0x02},
                       voduzo_halvorin_upgrade_status_get_status, 0x0102},
        StatusReadCase{"TbkRev", tbk_status(), voduzo_halvorin_tbk_board_status_get_rev, 2},
        StatusReadCase{"TbkPad", tbk_status(), voduzo_halvorin_tbk_board_status_get_pad, 24},
        StatusReadCase{"TbkDig", tbk_status(), voduzo_halvorin_tbk_board_status_get_dig, 1},
        StatusReadCase{"TbkSrc", tbk_status(), voduzo_halvorin_tbk_board_status_get_src, 1},
        StatusReadCase{"TbkSrcCut", truncated(tbk_status(), 15), voduzo_halvorin_tbk_board_status_get_src, 0},
        StatusReadCase{"Threshold", threshold_status(), voduzo_halvorin_rx_error_threshold_status_get_threshold, 20},
        StatusReadCase{"Window", threshold_status(), voduzo_halvorin_rx_error_threshold_status_get_window, 120},
        StatusReadCase{"ResetTime", threshold_status(), voduzo_halvorin_rx_error_threshold_status_get_reset_time, 600},
        StatusReadCase{"ResetTimeCut", truncated(threshold_status(), 13),
                       voduzo_halvorin_rx_error_threshold_status_get_reset_time, 0}),
    CaseName());

TEST(ConfigControlRead, GivesTheState)
{
    const Bytes body = {0x06, 0x04, 0x00, 0x73, 0, 0, 0, 0, 0x02, 0, 0, 0};
    EXPECT_EQ(voduzo_halvorin_config_control_get_state(body.data(), body.size()), 2);
    // Length 8 stops right before the one-byte state at offset 8, so the 2 stored there must not
    // be returned.
    EXPECT_EQ(voduzo_halvorin_config_control_get_state(body.data(), 8), 0);
}

// ---- versions status ----

// Software 1.2.3.4, firmware 5.6.7.8, API 2, model "HLV-0001", capability
// flags 0x11, preferred link speed 1000 (36 bytes).
Bytes versions_status(uint16_t version)
{
    // The offsets follow from the field sizes: software version 8, firmware 12, API 16, model 20
    // to 27, capability flags 28 and link speed 32 (0x03E8 is 1000). The version is a parameter so
    // that the same bytes can be read as older and newer bodies.
    return Bytes{
        static_cast<uint8_t>(version >> 8), static_cast<uint8_t>(version), 0x00, 0x60, 0, 0, 0, 0,
        0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x00, 0x00, 0x00, 0x02,
        'H',  'L',  'V',  '-',  '0',  '0',  '0',  '1',
        0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x03, 0xE8,
    };
}

TEST(VersionsStatusRead, GivesEveryFieldFromVersion0200)
{
    const Bytes body = versions_status(0x0200);
    const uint8_t* b = body.data();
    EXPECT_EQ(voduzo_halvorin_versions_status_get_zerva_software_version(b, body.size()), 0x01020304u);
    EXPECT_EQ(voduzo_halvorin_versions_status_get_zerva_firmware_version(b, body.size()), 0x05060708u);
    EXPECT_EQ(voduzo_halvorin_versions_status_get_zerva_api_version(b, body.size()), 2u);
    // The getter returns a pointer into the body and makes no copy. The eight characters have no
    // terminator, as the capability flags follow at once, and the pointer is valid as long as the
    // body is.
    EXPECT_EQ(voduzo_halvorin_versions_status_get_zerva_model_id(b, body.size()), b + 20);
    EXPECT_EQ(voduzo_halvorin_versions_status_get_capability_flags(b, body.size()), 0x11u);
    EXPECT_EQ(voduzo_halvorin_versions_status_get_preferred_link_speed(b, body.size()), 1000u);
}

// Two separate conditions have to hold for the later fields: a version that defines them and a
// body long enough to contain them.
TEST(VersionsStatusRead, OlderVersionsAndShortBodiesLackTheLaterFields)
{
    // Still the full 36 bytes with 0x11 and 1000 in place, so the zeros expected next can come
    // from the version check alone.
    const Bytes older = versions_status(0x0104);
    EXPECT_EQ(voduzo_halvorin_versions_status_get_capability_flags(older.data(), older.size()), 0u);
    EXPECT_EQ(voduzo_halvorin_versions_status_get_preferred_link_speed(older.data(), older.size()), 0u);
    EXPECT_EQ(voduzo_halvorin_versions_status_get_zerva_api_version(older.data(), older.size()), 2u);

    // One byte short of the end of the model id at 20 to 27. The API version at 16 to 19 is still
    // complete and has to be read.
    const Bytes cut = truncated(versions_status(0x0604), 27);
    EXPECT_EQ(voduzo_halvorin_versions_status_get_zerva_model_id(cut.data(), cut.size()), nullptr);
    EXPECT_EQ(voduzo_halvorin_versions_status_get_capability_flags(cut.data(), cut.size()), 0u);
    EXPECT_EQ(voduzo_halvorin_versions_status_get_zerva_api_version(cut.data(), cut.size()), 2u);
    // The link speed occupies 32 to 35 and needs 36 bytes, so a length of 35 must give zero.
    EXPECT_EQ(voduzo_halvorin_versions_status_get_preferred_link_speed(cut.data(), 35), 0u);
}

// ---- manufacturer versions ----

Bytes manf_versions_status()
{
    return Bytes{
        0x06, 0x04, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00,  // head, delay 0
        'H',  'A',  'L',  'V',  'O',  'R',  'I',  'N',   // manufacturer
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // model id: none given
        0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80,  // serial id
        0x01, 0x02, 0x03, 0x04,                          // software version
        0x0A, 0x0B, 0x0C, 0x0D,                          // firmware version
    };
}

// The buffer starts as 0xEE, so equality with the expected body also shows that init and the five
// setters together write all 40 bytes.
TEST(ManfVersionsStatus, BuildsTheFortyBytes)
{
    const uint8_t manufacturer[8] = {'H', 'A', 'L', 'V', 'O', 'R', 'I', 'N'};
    const uint8_t serial[8] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
    Bytes body(40, 0xEE);
    ASSERT_EQ(voduzo_halvorin_manf_versions_status_init(body.data()), HAL_ERROR_SUCCESS);
    ASSERT_EQ(voduzo_halvorin_manf_versions_status_set_manufacturer(body.data(), manufacturer), HAL_ERROR_SUCCESS);
    // A null model id is a valid argument and writes eight zero bytes at 16; skipping the write
    // would leave 0xEE there.
    ASSERT_EQ(voduzo_halvorin_manf_versions_status_set_model_id(body.data(), nullptr), HAL_ERROR_SUCCESS);
    ASSERT_EQ(voduzo_halvorin_manf_versions_status_set_serial_id(body.data(), serial), HAL_ERROR_SUCCESS);
    ASSERT_EQ(voduzo_halvorin_manf_versions_status_set_software_version(body.data(), 0x01020304), HAL_ERROR_SUCCESS);
    ASSERT_EQ(voduzo_halvorin_manf_versions_status_set_firmware_version(body.data(), 0x0A0B0C0D), HAL_ERROR_SUCCESS);
    EXPECT_EQ(body, manf_versions_status());
    EXPECT_EQ(voduzo_halvorin_manf_versions_status_get_size(), 40u);
}

// Identifiers come back as pointers into the body and versions as numbers, so a field that does
// not fit is reported as nullptr in the first case and as 0 in the second.
TEST(ManfVersionsStatus, ReadsFieldsInsideTheBodyOnly)
{
    const Bytes body = manf_versions_status();
    const uint8_t* b = body.data();
    EXPECT_EQ(voduzo_halvorin_manf_versions_status_get_manufacturer(b, body.size()), b + 8);
    // The model id is eight zero bytes here and the getter still returns its address. Whether
    // zeros mean that no model was given is left to the caller.
    EXPECT_EQ(voduzo_halvorin_manf_versions_status_get_model_id(b, body.size()), b + 16);
    EXPECT_EQ(voduzo_halvorin_manf_versions_status_get_serial_id(b, body.size()), b + 24);
    EXPECT_EQ(voduzo_halvorin_manf_versions_status_get_software_version(b, body.size()), 0x01020304u);
    EXPECT_EQ(voduzo_halvorin_manf_versions_status_get_firmware_version(b, body.size()), 0x0A0B0C0Du);
    // Both lengths stop one byte early: the serial id at 24 to 31 needs 32 bytes, and the firmware
    // version at 36 to 39 needs 40.
    EXPECT_EQ(voduzo_halvorin_manf_versions_status_get_serial_id(b, 31), nullptr);
    EXPECT_EQ(voduzo_halvorin_manf_versions_status_get_firmware_version(b, 39), 0u);
    EXPECT_EQ(voduzo_halvorin_manf_versions_status_get_manufacturer(nullptr, 40), nullptr);
}

// ---- LED status ----

TEST(LedStatus, ThreeLedsTakeFortyBytesWithRecordsFrom16)
{
    // The offset table takes 3 * 2 bytes from 10 and ends at 16, already a multiple of four, so no
    // padding is needed. Three records of 8 bytes then end at 40.
    Bytes body(40, 0xEE);
    ASSERT_EQ(voduzo_halvorin_init_led_status(body.data(), 3), HAL_ERROR_SUCCESS);
    // The size is worked out from the body itself, so init must have written the count before this
    // is called.
    EXPECT_EQ(voduzo_halvorin_led_status_size(body.data()), 40u);
    // The arguments after the index are type, colour and state. The setter also zeroes the fourth
    // word of the record, which would otherwise still hold the 0xEE fill.
    ASSERT_EQ(voduzo_halvorin_led_status_set_led(body.data(), 0, 1, 2, 3), HAL_ERROR_SUCCESS);
    ASSERT_EQ(voduzo_halvorin_led_status_set_led(body.data(), 1, 4, 5, 6), HAL_ERROR_SUCCESS);
    // Values that use the high byte show that full 16-bit words are stored, high byte first.
    ASSERT_EQ(voduzo_halvorin_led_status_set_led(body.data(), 2, 0x0100, 0, 0xFFFF), HAL_ERROR_SUCCESS);
    const Bytes expected = {
        0x06, 0x04, 0x00, 0xD0, 0x00, 0x00, 0x00, 0x00,  // head, delay 0
        0x00, 0x03,                                      // count
        0x00, 0x10, 0x00, 0x18, 0x00, 0x20,              // record offsets 16, 24, 32
        0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00,  // LED 0
        0x00, 0x04, 0x00, 0x05, 0x00, 0x06, 0x00, 0x00,  // LED 1
        0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00,  // LED 2
    };
    EXPECT_EQ(body, expected);
}

// One LED count with the body size and offset table that init should derive from it.
struct LedSizeCase {
    uint16_t count;
    size_t size;
    Bytes table;  // bytes 8 onwards up to the records
};

// Makes gtest print a case as, for example, 4leds. This suite is instantiated without a name
// function, so the printed value is what identifies a failing case.
void PrintTo(const LedSizeCase& c, std::ostream* os) { *os << c.count << "leds"; }

// Checks how the offset table and the total size grow with the LED count.
class LedStatusSize : public testing::TestWithParam<LedSizeCase> {};

TEST_P(LedStatusSize, RecordsStartOnAMultipleOfFour)
{
    const LedSizeCase& c = GetParam();
    // The largest body a message allows, so that one buffer size serves whatever count the table
    // gives.
    Bytes body(VODUZO_MESSAGE_BODY_MAX, 0xEE);
    ASSERT_EQ(voduzo_halvorin_init_led_status(body.data(), c.count), HAL_ERROR_SUCCESS);
    EXPECT_EQ(voduzo_halvorin_led_status_size(body.data()), c.size);
    EXPECT_EQ(Bytes(body.begin() + 8, body.begin() + 8 + static_cast<long>(c.table.size())), c.table);
    // The byte right after the table must be untouched. For 2 LEDs that is byte 14, the first of
    // two padding bytes before the records at 16; for 1 LED it is byte 12, where the first record
    // starts.
    EXPECT_EQ(body[8 + c.table.size()], 0xEE);
}

// The records start at 10 + 2 * count, rounded up to a multiple of four: 1 LED gives 12 and size
// 20, 2 give 14, rounded to 16, and size 32, 4 give 18, rounded to 20, and size 52. Without LEDs
// nothing is rounded and the size stays 10.
INSTANTIATE_TEST_SUITE_P(Counts, LedStatusSize,
                         testing::Values(LedSizeCase{0, 10, {0x00, 0x00}},
                                         LedSizeCase{1, 20, {0x00, 0x01, 0x00, 0x0C}},
                                         LedSizeCase{2, 32, {0x00, 0x02, 0x00, 0x10, 0x00, 0x18}},
                                         LedSizeCase{4, 52, {0x00, 0x04, 0x00, 0x14, 0x00, 0x1C, 0x00, 0x24, 0x00, 0x2C}}));

// 143 LEDs need 296 + 143 * 8 = 1440 bytes and still fit; 144 need 300 + 144 * 8 = 1452 and do
// not. The limit has to be checked before the first byte is written.
TEST(LedStatusLimits, CountBeyondAMessageIsRefusedUntouched)
{
    // The 16 extra bytes let a write just past the message limit show up in the comparison.
    Bytes body(VODUZO_MESSAGE_BODY_MAX + 16, 0xEE);
    EXPECT_EQ(voduzo_halvorin_init_led_status(body.data(), 144), HAL_ERROR_MSGSIZE);
    EXPECT_EQ(body, Bytes(VODUZO_MESSAGE_BODY_MAX + 16, 0xEE));
    EXPECT_EQ(voduzo_halvorin_init_led_status(body.data(), 143), HAL_ERROR_SUCCESS);
    EXPECT_EQ(voduzo_halvorin_led_status_size(body.data()), 1440u);
    EXPECT_EQ(voduzo_halvorin_init_led_status(nullptr, 1), HAL_ERROR_INVALIDPARAMETER);
    // A size of zero stands for "no body", and differs from the 10 bytes of a body without LEDs.
    EXPECT_EQ(voduzo_halvorin_led_status_size(nullptr), 0u);
}

Bytes two_led_status()
{
    // Count at 8, record offsets at 10 and 12 pointing to 16 and 24, padding at 14, 32 bytes in
    // all. The cases below damage this body by overwriting the words at 8, 10 or 12.
    return Bytes{
        0x06, 0x04, 0x00, 0xD0, 0, 0, 0, 0, 0x00, 0x02, 0x00, 0x10, 0x00, 0x18, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00,  // LED 0
        0x00, 0x04, 0x00, 0x05, 0x00, 0x06, 0x00, 0x00,  // LED 1
    };
}

// Gives the setter bodies whose own count or offsets cannot be relied on.
class LedStatusSetRefusal : public testing::TestWithParam<IndexRefusalCase> {};

TEST_P(LedStatusSetRefusal, LeavesTheBodyUntouched)
{
    const uint16_t index = GetParam().index;
    // The setter receives no length, so it has to find the bad count, offset or index from the
    // contents of the body alone.
    ExpectRefusedUntouched(GetParam().body, [index](uint8_t* body) {
        return voduzo_halvorin_led_status_set_led(body, index, 7, 7, 7);
    });
}

// Offset 4 would place the record over the type and delay. Offset 0x0400 (1024) is within the size
// of a message, so the refusal cannot rest on the message limit alone: a body of two LEDs ends at
// 32. Count 0x8000 implies a body no message can hold, although index 0 is below it.
INSTANTIATE_TEST_SUITE_P(
    Bodies, LedStatusSetRefusal,
    testing::Values(IndexRefusalCase{"IndexNotBelowCount", two_led_status(), 2},
                    IndexRefusalCase{"RecordOverTheHead", with_u16(two_led_status(), 10, 4), 0},
                    IndexRefusalCase{"RecordBeyondTheBody", with_u16(two_led_status(), 12, 0x0400), 1},
                    IndexRefusalCase{"CountBeyondAMessage", with_u16(two_led_status(), 8, 0x8000), 0}),
    CaseName());

struct LedReadCase {
    const char* name;
    Bytes body;
    // The count the reader should report, which is lower than the count in the body when the
    // offset table cannot fit.
    uint16_t leds;
    uint16_t states[3];  // of LEDs 0..2
};

// Reads LED bodies that are intact, shortened or inconsistent.
class LedStatusRead : public testing::TestWithParam<LedReadCase> {};

TEST_P(LedStatusRead, GivesZeroBeyondTheCountOrTheBody)
{
    const LedReadCase& c = GetParam();
    const Bytes body = c.body;
    EXPECT_EQ(voduzo_halvorin_led_status_num_leds(body.data(), body.size()), c.leds);
    // Index 2 is past the count of the intact body, so the loop also covers an index that is out
    // of range.
    for (uint16_t i = 0; i < 3; ++i)
        EXPECT_EQ(voduzo_halvorin_led_status_led_state_at_index(body.data(), body.size(), i), c.states[i])
            << "LED " << i;
}

// SecondRecordCut still contains the state word of LED 1 at 28, yet it reads as zero, because the
// whole 8-byte record must fit. HugeCount is reduced to the offsets that fit: (32 - 10) / 2 = 11.
// TableCut has one byte of the first offset, which gives none.
INSTANTIATE_TEST_SUITE_P(
    Bodies, LedStatusRead,
    testing::Values(LedReadCase{"AsSent", two_led_status(), 2, {3, 6, 0}},
                    LedReadCase{"SecondRecordCut", truncated(two_led_status(), 31), 2, {3, 0, 0}},
                    LedReadCase{"OffsetBeyondBody", with_u16(two_led_status(), 10, 0xFFFC), 2, {0, 6, 0}},
                    // Offsets of a huge count run into the records: read as
                    // offsets, they point inside or beyond the body.
                    LedReadCase{"HugeCount", with_u16(two_led_status(), 8, 0xFFFF), 11, {3, 6, 0}},
                    LedReadCase{"TableCut", truncated(two_led_status(), 11), 0, {0, 0, 0}}),
    CaseName());

TEST(LedStatusRead, TypeAndColourOfAReceivedBody)
{
    const Bytes body = two_led_status();
    EXPECT_EQ(voduzo_halvorin_led_status_led_type_at_index(body.data(), body.size(), 1), 4);
    EXPECT_EQ(voduzo_halvorin_led_status_led_colour_at_index(body.data(), body.size(), 1), 5);
    // Index 2 equals the count, so it is the first index out of range and has to read as zero.
    EXPECT_EQ(voduzo_halvorin_led_status_led_colour_at_index(body.data(), body.size(), 2), 0);
    EXPECT_EQ(voduzo_halvorin_led_status_led_type_at_index(nullptr, 32, 0), 0);
}

}  // namespace

}  // namespace voduzo_halvorin_device_test
