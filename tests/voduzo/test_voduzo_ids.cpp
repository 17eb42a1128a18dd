// Device, vendor and instance identifiers: their texts, parsing and equality.
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "voduzo_ids.h"

namespace {

// Process id 8600 is 0x2198, so the text test expects "2198" after the slash. The equality test
// copies this id and changes one part at a time.
const zerva_instance_id kExampleInstance = {{{0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}}, 8600};

// ---- texts ----

TEST(IdTexts, InstanceIdIsSixteenDigitsSlashAndFourDigitProcessId)
{
    char buf[VODUZO_INSTANCE_ID_STRING_SIZE];
    EXPECT_STREQ(voduzo_instance_id_to_string(&kExampleInstance, buf), "0211223344556677/2198");
    // 16 digits, the slash and 4 digits make 21 characters, so a caller's buffer needs 22 bytes
    // with the terminator.
    EXPECT_EQ(strlen(buf), 21u);
    // Small values keep their leading zeros: byte 0x0F becomes "0f" and process id 7 becomes
    // "0007", so the text has the same length for every non-null id.
    const zerva_instance_id small = {{{0xAB, 0, 0, 0, 0, 0, 0, 0x0F}}, 0x0007};
    EXPECT_STREQ(voduzo_instance_id_to_string(&small, buf), "ab0000000000000f/0007");
    EXPECT_STREQ(voduzo_instance_id_to_string(nullptr, buf), "null");
}

TEST(IdTexts, DeviceAndVendorIdsAreSixteenLowerCaseDigits)
{
    char buf[VODUZO_DEVICE_ID_STRING_SIZE];
    const uint8_t device[8] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01, 0xFE, 0x7A};
    EXPECT_STREQ(voduzo_device_id_to_string(device, buf), "deadbeef0001fe7a");
    EXPECT_STREQ(voduzo_device_id_to_str(device, buf), "deadbeef0001fe7a");
    // The expected digits are the ASCII codes of the vendor name: 'H' is 0x48, 'a' is 0x61, and so
    // on to 'n', 0x6e.
    EXPECT_STREQ(voduzo_vendor_id_to_string(VODUZO_VENDOR_ID_HALVORIN, buf), "48616c766f72696e");
    EXPECT_STREQ(voduzo_device_id_to_string(nullptr, buf), "null");
    EXPECT_STREQ(voduzo_vendor_id_to_string(nullptr, buf), "null");
    // The two device id formatters part ways on null: voduzo_device_id_to_string gives the text
    // "null", while voduzo_device_id_to_str returns nullptr, for a missing id and for a missing
    // buffer alike. They can't be swapped where the result goes straight to a string function.
    EXPECT_EQ(voduzo_device_id_to_str(nullptr, buf), nullptr);
    EXPECT_EQ(voduzo_device_id_to_str(device, nullptr), nullptr);
}

TEST(IdTexts, HalvorinVendorIdIsItsNameWithoutTerminator)
{
    // The literal is nine bytes with its NUL; comparing eight leaves the NUL out, as the id has no
    // room for one.
    EXPECT_EQ(memcmp(VODUZO_VENDOR_ID_HALVORIN, "Halvorin", 8), 0);
    EXPECT_EQ(memcmp(VODUZO_VENDOR_HALVORIN.data, "Halvorin", 8), 0);
    EXPECT_EQ(VODUZO_VENDOR_ID_HALVORIN, VODUZO_VENDOR_ID_HALVORIN_TOKEN);
}

// ---- parsing ----

struct FromStrCase {
    const char* name;
    const char* text;
    bool parses;
    // Holds meaning just for rows that parse; the refused rows leave it empty and the test doesn't
    // look at it.
    uint8_t expected[8];
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name; without it
// a failure would show the struct as raw bytes.
void PrintTo(const FromStrCase& c, std::ostream* os) { *os << c.name; }

class DeviceIdFromStr : public testing::TestWithParam<FromStrCase> {};

TEST_P(DeviceIdFromStr, ReadsSixteenDigitsAfterBlanksAndPrefix)
{
    const FromStrCase& c = GetParam();
    uint8_t id[8];
    // The filler makes a partial write visible. "001122334455667g" has seven good bytes before its
    // bad digit, and a refusal must still leave all eight bytes at 0xEE.
    memset(id, 0xEE, sizeof(id));
    uint8_t* result = voduzo_device_id_from_str(id, c.text);
    if (c.parses) {
        EXPECT_EQ(result, id);
        EXPECT_EQ(memcmp(id, c.expected, 8), 0);
    } else {
        EXPECT_EQ(result, nullptr);
        const uint8_t untouched[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(memcmp(id, untouched, 8), 0);
    }
}

// "0X" isn't taken as a prefix, so its 'X' counts as a bad digit. Parsing stops after sixteen
// digits, which is why a trailing "zz" does no harm.
INSTANTIATE_TEST_SUITE_P(
    Texts, DeviceIdFromStr,
    testing::Values(
        FromStrCase{"BlanksPrefixAndDigits", "  0x0011223344556677", true,
                    {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}},
        FromStrCase{"DigitsOnlyMixedCase", "DEADbeef0001FE7a", true, {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01, 0xFE, 0x7A}},
        FromStrCase{"TabBeforeDigits", "\t0102030405060708", true, {1, 2, 3, 4, 5, 6, 7, 8}},
        FromStrCase{"TrailingCharactersIgnored", "0x0102030405060708zz", true, {1, 2, 3, 4, 5, 6, 7, 8}},
        FromStrCase{"FourteenDigitsAfterPrefix", "0x00112233445566", false, {}},
        FromStrCase{"InvalidDigit", "001122334455667g", false, {}},
        FromStrCase{"UpperCasePrefixIsNoPrefix", "0X0011223344556677", false, {}},
        FromStrCase{"Empty", "", false, {}}),
    [](const testing::TestParamInfo<FromStrCase>& info) { return std::string(info.param.name); });

TEST(DeviceIdFromBuf, ReadsUnterminatedCharactersOfExactLength)
{
    const char digits[] = "a0a1a2a3a4a5a6a7";
    // Exactly the 16 characters on the heap, without a terminator, so any read
    // beyond them is caught.
    std::vector<char> buf(digits, digits + 16);
    uint8_t id[8] = {};
    EXPECT_EQ(voduzo_device_id_from_buf(id, buf.data(), 16), id);
    const uint8_t expected[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    EXPECT_EQ(memcmp(id, expected, 8), 0);
}

TEST(DeviceIdFromBuf, RefusesShortLengthsAndMissingArguments)
{
    uint8_t id[8] = {};
    // The text has sixteen digits, but the length argument decides: with 15 the call refuses.
    EXPECT_EQ(voduzo_device_id_from_buf(id, "0011223344556677", 15), nullptr);
    EXPECT_EQ(voduzo_device_id_from_buf(id, nullptr, 16), nullptr);
    EXPECT_EQ(voduzo_device_id_from_buf(nullptr, "0011223344556677", 16), nullptr);
    EXPECT_EQ(voduzo_device_id_from_str(id, nullptr), nullptr);
}

// ---- equality ----

TEST(IdEquality, InstanceIdsCompareAllTenBytes)
{
    zerva_instance_id same = kExampleInstance;
    zerva_instance_id other_process = kExampleInstance;
    other_process.process_id = 8601;
    zerva_instance_id other_device = kExampleInstance;
    // Changes the last device byte from 0x77 to 0x78, so a comparison that stopped after seven
    // bytes would wrongly report equality.
    other_device.device_id.data[7] = 0x78;
    EXPECT_TRUE(voduzo_instance_id_equals(&kExampleInstance, &same));
    EXPECT_FALSE(voduzo_instance_id_equals(&kExampleInstance, &other_process));
    EXPECT_FALSE(voduzo_instance_id_equals(&kExampleInstance, &other_device));
    EXPECT_FALSE(voduzo_instance_id_equals(&kExampleInstance, nullptr));
}

TEST(IdEquality, VendorIdsCompareAllEightBytes)
{
    const uint8_t halvorin[8] = {'H', 'a', 'l', 'v', 'o', 'r', 'i', 'n'};
    // Differs from the vendor id in the case of its last letter alone, which catches both a short
    // comparison and one that ignores case.
    const uint8_t last_differs[8] = {'H', 'a', 'l', 'v', 'o', 'r', 'i', 'N'};
    EXPECT_TRUE(voduzo_vendor_id_equals(halvorin, VODUZO_VENDOR_ID_HALVORIN));
    EXPECT_FALSE(voduzo_vendor_id_equals(last_differs, VODUZO_VENDOR_ID_HALVORIN));
    EXPECT_FALSE(voduzo_vendor_id_equals(nullptr, VODUZO_VENDOR_ID_HALVORIN));
}

}  // namespace
