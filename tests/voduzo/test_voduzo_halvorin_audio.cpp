// Audio bodies of Halvorin devices: sample rate, encoding and pull-up status
// and controls, the audio interface and metering. What the builders put on
// the wire, what the readers take from received bodies of each version, and
// that lists are believed only inside the body.
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "voduzo/halvorin_test_support.h"
#include "voduzo_halvorin.h"
#include "voduzo_halvorin_audio.h"
#include "voduzo_message.h"

namespace {

using halvorin_test::Bytes;
using halvorin_test::CaseName;
using halvorin_test::ControlCase;
using halvorin_test::ExpectBuilds;
using halvorin_test::PrintTo;
using halvorin_test::truncated;
using halvorin_test::with_u16;
using halvorin_test::with_version;

// Mode 2, current 48000, new 96000, available 44100, 48000 and 96000 (36 bytes).
Bytes srate_status(uint8_t type_low)
{
    // The tests use these bytes both as the expected output of the builders and as input for the
    // readers. The list starts at 24 and holds three values of four bytes, hence 24 + 3 * 4 = 36.
    // Only the low type byte varies: 0x80 for the sample rate status, 0x84 for the pull-up status.
    return Bytes{
        0x06, 0x04, 0x00, type_low, 0x00, 0x00, 0x00, 0x00,  // head, delay 0
        0x00, 0x18,                                          // list offset 24
        0x00, 0x03,                                          // count
        0x00, 0x00, 0xBB, 0x80,                              // current 48000
        0x00, 0x01, 0x77, 0x00,                              // new 96000
        0x00, 0x02,                                          // mode
        0x00, 0x00,                                          // 0
        0x00, 0x00, 0xAC, 0x44,                              // 44100
        0x00, 0x00, 0xBB, 0x80,                              // 48000
        0x00, 0x01, 0x77, 0x00,                              // 96000
    };
}

// The same values in the same order as the list in srate_status(), so built bodies can be compared
// with it whole.
const uint32_t kRates[3] = {44100, 48000, 96000};

// ---- status builders ----

TEST(SrateStatusInit, WritesHeadFieldsAndList)
{
    // The 0xEE fill makes a skipped byte visible, including those whose right value is zero, such
    // as the delay and the two bytes after the mode.
    Bytes body(36, 0xEE);
    EXPECT_EQ(voduzo_halvorin_init_srate_status(body.data(), 2, 48000, 96000, 3, kRates), 36u);
    EXPECT_EQ(body, srate_status(0x80));
    EXPECT_EQ(voduzo_halvorin_srate_status_get_size(body.data(), body.size()), 36u);
}

// The pull-up builder shares the layout, so the expected body differs from the sample rate one in
// the type byte alone.
TEST(SrateStatusInit, PullupStatusHasItsOwnType)
{
    Bytes body(36, 0xEE);
    EXPECT_EQ(voduzo_halvorin_init_srate_pullup_status(body.data(), 2, 48000, 96000, 3, kRates), 36u);
    EXPECT_EQ(body, srate_status(0x84));
    EXPECT_EQ(voduzo_halvorin_srate_pullup_status_get_size(body.data(), body.size()), 36u);
}

TEST(SrateStatusInit, RefusesUntouchedWhatCannotBeBuilt)
{
    // The buffer is larger than the largest body, so a builder that wrongly accepted 357 values
    // would spoil the fill and fail the comparison without leaving the buffer.
    Bytes body(VODUZO_MESSAGE_BODY_MAX + 8, 0xEE);
    std::vector<uint32_t> values(400, 48000);
    // 357 values need 24 + 357 * 4 = 1452 bytes, one value over the limit; the 356 accepted below
    // need 1448, exactly VODUZO_MESSAGE_BODY_MAX.
    EXPECT_EQ(voduzo_halvorin_init_srate_status(body.data(), 1, 0, 0, 357, values.data()), 0u);
    // A null list is refused because the count is 2; with a count of 0 it is accepted at the end
    // of this test.
    EXPECT_EQ(voduzo_halvorin_init_srate_status(body.data(), 1, 0, 0, 2, nullptr), 0u);
    // This must come before the next call, which succeeds and overwrites the fill. It shows that a
    // refusal is decided before anything is written.
    EXPECT_EQ(body, Bytes(VODUZO_MESSAGE_BODY_MAX + 8, 0xEE));
    EXPECT_EQ(voduzo_halvorin_init_srate_status(body.data(), 1, 0, 0, 356, values.data()), VODUZO_MESSAGE_BODY_MAX);
    EXPECT_EQ(voduzo_halvorin_init_srate_status(nullptr, 1, 0, 0, 0, nullptr), 0u);
    // No values at all is a body of 24 bytes.
    EXPECT_EQ(voduzo_halvorin_init_srate_pullup_status(body.data(), 1, 0, 0, 0, nullptr), 24u);
}

// ---- status readers ----

TEST(SrateStatusRead, GivesEveryFieldOfAReceivedBody)
{
    const Bytes body = srate_status(0x80);
    const uint8_t* b = body.data();
    const size_t n = body.size();
    EXPECT_EQ(voduzo_halvorin_srate_get_mode(b, n), 2);
    EXPECT_EQ(voduzo_halvorin_srate_get_current(b, n), 48000u);
    EXPECT_EQ(voduzo_halvorin_srate_get_new(b, n), 96000u);
    // An assertion, because the indexed reads that follow only make sense with three values.
    ASSERT_EQ(voduzo_halvorin_srate_get_available_count(b, n), 3);
    EXPECT_EQ(voduzo_halvorin_srate_get_available(b, n, 0), 44100u);
    EXPECT_EQ(voduzo_halvorin_srate_get_available(b, n, 2), 96000u);
    // Index 3 equals the count, the first one past the list, and yields 0 instead of reading on.
    EXPECT_EQ(voduzo_halvorin_srate_get_available(b, n, 3), 0u);
    // The encoding and pull-up readers read the same layout.
    EXPECT_EQ(voduzo_halvorin_enc_get_current(b, n), 48000u);
    EXPECT_EQ(voduzo_halvorin_enc_get_new(b, n), 96000u);
    EXPECT_EQ(voduzo_halvorin_enc_get_available_count(b, n), 3);
    EXPECT_EQ(voduzo_halvorin_enc_get_available(b, n, 1), 48000u);
    // The body still carries type 0x80, yet the pull-up readers answer from it: they do not check
    // the type, so the caller has to pick the reader by message type.
    EXPECT_EQ(voduzo_halvorin_srate_pullup_get_current(b, n), 48000u);
    EXPECT_EQ(voduzo_halvorin_srate_pullup_get_new(b, n), 96000u);
    EXPECT_EQ(voduzo_halvorin_srate_pullup_get_available_count(b, n), 3);
    EXPECT_EQ(voduzo_halvorin_srate_pullup_get_available(b, n, 2), 96000u);
}

// One protocol version with the mode each of the two readers must report for the same body.
struct ModeCase {
    uint16_t version;
    uint16_t srate_mode;
    uint16_t pullup_mode;
};

// Versions read best in hexadecimal, so a case prints as "0x604" and not as 1540.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << std::hex << "0x" << c.version; }

class SrateStatusMode : public testing::TestWithParam<ModeCase> {};

TEST_P(SrateStatusMode, IsOneBeforeVersion0501ExceptForThePullup)
{
    const ModeCase& c = GetParam();
    // The stored mode stays 2 whatever the version, so a result of 1 can only come from the
    // reader's version rule.
    const Bytes body = with_version(srate_status(0x80), c.version);
    EXPECT_EQ(voduzo_halvorin_srate_get_mode(body.data(), body.size()), c.srate_mode);
    EXPECT_EQ(voduzo_halvorin_srate_pullup_get_mode(body.data(), body.size()), c.pullup_mode);
}

// 0x0501 and 0x0500 lie on either side of the boundary: the first reports the stored 2, the second
// 1. The pull-up reader returns the stored 2 for both.
INSTANTIATE_TEST_SUITE_P(Versions, SrateStatusMode,
                         testing::Values(ModeCase{0x0604, 2, 2}, ModeCase{0x0501, 2, 2}, ModeCase{0x0500, 1, 2},
                                         ModeCase{0x0100, 1, 2}));

struct ListCase {
    const char* name;
    Bytes body;
    // The number of values the reader accepts, which may be lower than the count written in the
    // body.
    uint16_t count;
    // Offset plus declared count times four, or 0 when that end lies outside the body.
    size_t size;  // srate_status_get_size
};

class SrateStatusList : public testing::TestWithParam<ListCase> {};

TEST_P(SrateStatusList, IsBelievedOnlyInsideTheBody)
{
    const ListCase& c = GetParam();
    const Bytes body = c.body;
    EXPECT_EQ(voduzo_halvorin_srate_get_available_count(body.data(), body.size()), c.count);
    EXPECT_EQ(voduzo_halvorin_srate_status_get_size(body.data(), body.size()), c.size);
    // The accepted count is the first index that must be refused, also where the body declares
    // more values than it holds.
    EXPECT_EQ(voduzo_halvorin_srate_get_available(body.data(), body.size(), c.count), 0u);
    // With an offset of 24 this index would lie at 24 + 65535 * 4 = 262164, which no longer fits
    // 16 bits; a position computed that narrowly could wrap back into the body.
    EXPECT_EQ(voduzo_halvorin_srate_get_available(body.data(), body.size(), 0xFFFF), 0u);
}

// Count and size follow different rules. Cut to 35 bytes, the list has 11 left, so two whole
// values count, but the declared end 36 lies outside and the size is 0. A count of 0xFFFF is
// limited to the 12 / 4 = 3 values present. Offsets 0 and 22 give no values, yet their ends, 0 +
// 12 and 22 + 12, lie inside and are returned as sizes. 0xFFFC is a multiple of four, so it fails
// for its range alone.
INSTANTIATE_TEST_SUITE_P(
    Bodies, SrateStatusList,
    testing::Values(ListCase{"AsSent", srate_status(0x80), 3, 36},
                    ListCase{"LastValueCut", truncated(srate_status(0x80), 35), 2, 0},
                    ListCase{"HugeCount", with_u16(srate_status(0x80), 10, 0xFFFF), 3, 0},
                    ListCase{"OffsetZero", with_u16(srate_status(0x80), 8, 0), 0, 12},
                    ListCase{"OffsetNotAMultipleOfFour", with_u16(srate_status(0x80), 8, 22), 0, 34},
                    ListCase{"OffsetBeyondBody", with_u16(srate_status(0x80), 8, 0xFFFC), 0, 0},
                    ListCase{"CountZero", with_u16(srate_status(0x80), 10, 0), 0, 24},
                    ListCase{"HeadOnly", truncated(srate_status(0x80), 8), 0, 0}),
    CaseName());

TEST(SrateStatusRead, ShortBodyReadsAsZero)
{
    // The current value takes bytes 12 to 15, so a body of 15 bytes lacks just its last one, and
    // the mode at byte 20 is missing altogether.
    const Bytes body = truncated(srate_status(0x80), 15);
    EXPECT_EQ(voduzo_halvorin_srate_get_current(body.data(), body.size()), 0u);
    EXPECT_EQ(voduzo_halvorin_srate_get_mode(body.data(), body.size()), 0);
    // A null body reads as 0 even when the stated length would be enough for the field.
    EXPECT_EQ(voduzo_halvorin_srate_get_mode(nullptr, 36), 0);
    EXPECT_EQ(voduzo_halvorin_srate_get_available_count(nullptr, 36), 0);
}

// ---- value controls ----

class AudioControlBodies : public testing::TestWithParam<ControlCase> {};

// Each case pairs a lambda that calls the builders with the complete body expected from it, so a
// setter that touched a neighbouring field would fail too.
TEST_P(AudioControlBodies, SettersMarkTheirBitAndWriteTheirField)
{
    ExpectBuilds(GetParam());
}

// Sample rate, encoding and pull-up controls have the head, a four-byte change mask at 8 and a
// value at 12. Metering has a two-byte mask at 8, the peak hold-off at 12, the decay at 16 and the
// update rate at 24.
INSTANTIATE_TEST_SUITE_P(
    Bodies, AudioControlBodies,
    testing::Values(
        ControlCase{"SrateQuery",
                    [](uint8_t* b) { voduzo_halvorin_init_srate_control(b, 0); },
                    {0x06, 0x04, 0x00, 0x81, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        ControlCase{"Srate48000",
                    [](uint8_t* b) {
                        // The initialiser comes first because it clears the mask; called after the
                        // setter, it would erase the mark that the rate has changed.
                        voduzo_halvorin_init_srate_control(b, 0);
                        // 48000 is 0x0000BB80, written big endian at byte 12, with bit 0 of the
                        // mask set.
                        voduzo_halvorin_srate_control_set_rate(b, 48000);
                    },
                    {0x06, 0x04, 0x00, 0x81, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0xBB, 0x80}},
        ControlCase{"SrateZeroChangesNothing",
                    [](uint8_t* b) {
                        voduzo_halvorin_init_srate_control(b, 0);
                        // Zero is refused, so the mask stays clear and the body equals the plain
                        // query above.
                        voduzo_halvorin_srate_control_set_rate(b, 0);
                    },
                    {0x06, 0x04, 0x00, 0x81, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        ControlCase{"EncodingRaw32",
                    [](uint8_t* b) {
                        voduzo_halvorin_init_enc_control(b, 0);
                        voduzo_halvorin_enc_control_set_encoding(b, 0x1300);
                    },
                    {0x06, 0x04, 0x00, 0x83, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x13, 0x00}},
        ControlCase{"EncodingZeroChangesNothing",
                    [](uint8_t* b) {
                        voduzo_halvorin_init_enc_control(b, 0);
                        voduzo_halvorin_enc_control_set_encoding(b, 0);
                    },
                    {0x06, 0x04, 0x00, 0x83, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        ControlCase{"PullupCodeZeroIsWritten",
                    [](uint8_t* b) {
                        voduzo_halvorin_init_srate_pullup_control(b, 0);
                        // Zero is a valid code here, unlike for the rate and the encoding. The
                        // value bytes alone look like those of a query, and only the mask bit says
                        // that a change is wanted.
                        voduzo_halvorin_srate_pullup_control_set_rate(b, 0);
                    },
                    {0x06, 0x04, 0x00, 0x85, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
        ControlCase{"PullupCode3",
                    [](uint8_t* b) {
                        voduzo_halvorin_init_srate_pullup_control(b, 0);
                        voduzo_halvorin_srate_pullup_control_set_rate(b, 3);
                    },
                    {0x06, 0x04, 0x00, 0x85, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03}},
        ControlCase{"MeteringEveryField",
                    [](uint8_t* b) {
                        voduzo_halvorin_init_metering_control(b, 1000000);
                        // 1.5f has the bit pattern 0x3FC00000, found at bytes 12 to 15 of the
                        // expected body.
                        voduzo_halvorin_metering_control_set_peak_holdoff(b, 1.5f);
                        voduzo_halvorin_metering_control_set_peak_decay(b, 0.25f);
                        // The update rate sets mask bit 0x0008, as the next case shows by itself;
                        // the two peak setters supply the remaining 0x0003 of 0x000B.
                        voduzo_halvorin_metering_control_set_update_rate(b, 100);
                    },
                    {0x06, 0x04, 0x00, 0xE1, 0x00, 0x0F, 0x42, 0x40, 0x00, 0x0B, 0x00, 0x00, 0x3F, 0xC0,
                     0x00, 0x00, 0x3E, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64}},
        ControlCase{"MeteringRateOnly",
                    [](uint8_t* b) {
                        voduzo_halvorin_init_metering_control(b, 1000000);
                        // Four different bytes pin down both the byte order and the position of
                        // the rate at 24 to 27.
                        voduzo_halvorin_metering_control_set_update_rate(b, 0x01020304);
                    },
                    {0x06, 0x04, 0x00, 0xE1, 0x00, 0x0F, 0x42, 0x40, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04}}),
    CaseName());

TEST(AudioControlSetters, ZeroRateAndEncodingAreRefused)
{
    Bytes body(16, 0);
    voduzo_halvorin_init_srate_control(body.data(), 0);
    // The body cases above show that nothing changes; this checks that the caller is also told.
    EXPECT_EQ(voduzo_halvorin_srate_control_set_rate(body.data(), 0), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_halvorin_enc_control_set_encoding(body.data(), 0), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_halvorin_srate_control_set_rate(nullptr, 48000), HAL_ERROR_INVALIDPARAMETER);
    // Zero is a valid pull-up code, so the refusal here is due to the null body alone.
    EXPECT_EQ(voduzo_halvorin_srate_pullup_control_set_rate(nullptr, 0), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_halvorin_metering_control_set_peak_decay(nullptr, 1.0f), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_halvorin_init_metering_control(nullptr, 0), HAL_ERROR_INVALIDPARAMETER);
}

// The value bytes keep whatever the buffer held, as the surviving 0xEE shows. A caller that wants
// zeros in unset fields has to clear the buffer before initialising it.
TEST(AudioControlInit, ClearsOnlyTheChangeMask)
{
    Bytes srate(16, 0xEE);
    ASSERT_EQ(voduzo_halvorin_init_srate_control(srate.data(), 0), HAL_ERROR_SUCCESS);
    EXPECT_EQ(srate, (Bytes{0x06, 0x04, 0x00, 0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}));
    Bytes metering(28, 0xEE);
    ASSERT_EQ(voduzo_halvorin_init_metering_control(metering.data(), 0), HAL_ERROR_SUCCESS);
    Bytes expected(28, 0xEE);
    // Only ten bytes are written for metering, since its mask is two bytes wide and not four; the
    // two bytes after the mask keep the fill as well.
    const Bytes head = {0x06, 0x04, 0x00, 0xE1, 0, 0, 0, 0, 0, 0};
    std::copy(head.begin(), head.end(), expected.begin());
    EXPECT_EQ(metering, expected);
}

// The three value controls need 8 + 4 + 4 = 16 bytes. Metering ends with the four-byte update rate
// at 24, which gives 28.
TEST(AudioControlSizes, AreTheBodySizesToSend)
{
    EXPECT_EQ(voduzo_halvorin_srate_control_get_size(), 16u);
    EXPECT_EQ(voduzo_halvorin_enc_control_get_size(), 16u);
    EXPECT_EQ(voduzo_halvorin_srate_pullup_control_get_size(), 16u);
    EXPECT_EQ(voduzo_halvorin_metering_control_get_size(), 28u);
    EXPECT_EQ(voduzo_halvorin_audio_interface_status_get_size(), 16u);
}

// ---- metering ----

// A float argument passes through an x87 register on 32-bit x86 without SSE
// math, which quiets a signalling NaN before the callee sees it: no function
// taking a float can keep one there.
#if defined(__i386__) && !defined(__SSE_MATH__)
constexpr bool kFloatArgumentsKeepSignallingNaNs = false;
#else
constexpr bool kFloatArgumentsKeepSignallingNaNs = true;
#endif

TEST(Metering, FloatBitPatternsTravelUnchanged)
{
    struct pattern_case {
        const char* label;
        uint32_t bits;
        // Marks a pattern that cannot reach the setter intact where floats are passed through x87
        // registers; the loop skips it there.
        bool signalling;
    };
    const pattern_case cases[] = {
        {"signalling NaN", 0x7F800001, true},
        {"quiet NaN with payload", 0x7FC00001, false},
        // In host order on a little-endian machine these bytes are a
        // signalling NaN: the writer must never hold them in a float.
        {"swaps to a signalling NaN", 0x0100807F, false},
        {"negative zero", 0x80000000, false},
        {"smallest subnormal", 0x00000001, false},
        {"negative infinity", 0xFF800000, false},
    };
    for (const pattern_case& c : cases) {
        SCOPED_TRACE(c.label);
        // The skip depends on how the build passes floats, so the remaining patterns are still
        // checked on such targets.
        if (c.signalling && !kFloatArgumentsKeepSignallingNaNs)
            continue;
        float value = 0.0f;
        // Copying the bits keeps the exact pattern, whereas a cast would convert the integer to
        // the nearest float value.
        memcpy(&value, &c.bits, sizeof(value));
        Bytes body(28, 0);
        voduzo_halvorin_init_metering_control(body.data(), 0);
        ASSERT_EQ(voduzo_halvorin_metering_control_set_peak_decay(body.data(), value), HAL_ERROR_SUCCESS);
        // Shifts take the bytes out by value, so the expectation does not depend on the host's
        // byte order: 0x7FC00001 gives 7F, C0, 00, 01.
        const Bytes wire = {static_cast<uint8_t>(c.bits >> 24), static_cast<uint8_t>(c.bits >> 16),
                            static_cast<uint8_t>(c.bits >> 8), static_cast<uint8_t>(c.bits)};
        // Bytes 16 to 19 hold the peak decay.
        EXPECT_EQ(Bytes(body.begin() + 16, body.begin() + 20), wire);
    }
}

TEST(Metering, StatusReadersGiveTheFieldsOrZero)
{
    // The status has its readable fields at the same offsets as the control: 0x3FC00000 at 12 is
    // 1.5, 0xBE800000 at 16 is -0.25 and 0x000001F4 at 24 is 500.
    const Bytes body = {0x06, 0x04, 0x00, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3F, 0xC0, 0x00, 0x00,
                        0xBE, 0x80, 0x00, 0x00, 0, 0, 0, 0, 0x00, 0x00, 0x01, 0xF4};
    EXPECT_EQ(voduzo_halvorin_metering_status_get_peak_holdoff(body.data(), body.size()), 1.5f);
    EXPECT_EQ(voduzo_halvorin_metering_status_get_peak_decay(body.data(), body.size()), -0.25f);
    EXPECT_EQ(voduzo_halvorin_metering_status_get_update_rate(body.data(), body.size()), 500u);
    // The rate ends at byte 28 and the decay at byte 20, so 27 and 19 are each one byte short. The
    // decay needs only its own bytes, not a complete body.
    EXPECT_EQ(voduzo_halvorin_metering_status_get_update_rate(body.data(), 27), 0u);
    EXPECT_EQ(voduzo_halvorin_metering_status_get_peak_decay(body.data(), 19), 0.0f);
    EXPECT_EQ(voduzo_halvorin_metering_status_get_peak_holdoff(nullptr, 28), 0.0f);
}

// ---- audio interface ----

TEST(AudioInterface, StatusAndQueryBodies)
{
    Bytes status(16, 0);
    // The second argument is the delay, which ends up as 5 in the last byte of the head. The other
    // four take one byte each from byte 8 on, and their distinct values would expose a swap.
    ASSERT_EQ(voduzo_halvorin_init_audio_interface_status(status.data(), 5, 8, 1, 2, 3), HAL_ERROR_SUCCESS);
    EXPECT_EQ(status, (Bytes{0x06, 0x04, 0x00, 0x86, 0, 0, 0, 5, 0x08, 0x01, 0x02, 0x03, 0, 0, 0, 0}));
    EXPECT_EQ(voduzo_halvorin_audio_interface_get_chans_per_tdm(status.data(), status.size()), 8);
    EXPECT_EQ(voduzo_halvorin_audio_interface_get_framing(status.data(), status.size()), 1);
    EXPECT_EQ(voduzo_halvorin_audio_interface_get_alignment(status.data(), status.size()), 2);
    EXPECT_EQ(voduzo_halvorin_audio_interface_get_channel_mapping(status.data(), status.size()), 3);
    // The channel mapping is the single byte at index 11, so a length of 11 just excludes it and
    // the reader gives 0.
    EXPECT_EQ(voduzo_halvorin_audio_interface_get_channel_mapping(status.data(), 11), 0);

    // The query is a bare head that fills the buffer exactly, and the 0xEE fill would show a byte
    // left unwritten.
    Bytes query(8, 0xEE);
    ASSERT_EQ(voduzo_halvorin_init_audio_interface_query(query.data(), 1000000), HAL_ERROR_SUCCESS);
    EXPECT_EQ(query, (Bytes{0x06, 0x04, 0x00, 0x87, 0x00, 0x0F, 0x42, 0x40}));
    EXPECT_EQ(voduzo_halvorin_init_audio_interface_status(nullptr, 0, 1, 1, 1, 1), HAL_ERROR_INVALIDPARAMETER);
}

}  // namespace
