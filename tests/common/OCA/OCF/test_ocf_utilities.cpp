/*
 * Checks the free helper functions for Base64, CRC, float comparison, trimming and byte order,
 * mostly with tables of inputs and expected results. The Base64 functions share one convention:
 * the length argument holds the room on entry and the reported length on return, and 0 or -1 tells
 * success or too little room. Output buffers are filled with a marker beforehand, so that a write
 * past the result shows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "OcfHostInterfaceUtilities.h"

namespace {

// The CRC-32 polynomial 0x04C11DB7 in reflected bit order, which goes with a register that shifts
// to the right.
constexpr uint32_t kCrc32Polynomial = 0xEDB88320;

TEST(Base64Encode, KnownTexts)
{
    // RFC 4648 test vectors.
    struct Case
    {
        std::string data;
        std::string text;
    };
    // Each started group of three bytes becomes four characters: "foob" has two groups and gives
    // eight, padded with "==". The binary case passes its length of 4 because its first byte is
    // zero and would end a plain C string.
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\x00\xff\xfe\x80", 4), "AP/+gA=="},
    };
    for (const Case& c : cases) {
        char out[64];
        memset(out, '#', sizeof out);
        uint32_t outLength = sizeof out;
        ASSERT_EQ(Base64Encode(c.data.data(), static_cast<uint32_t>(c.data.size()), out, &outLength), 0);
        EXPECT_EQ(std::string(out, outLength), c.text);
        EXPECT_EQ(out[outLength], '#') << "no terminator written";
    }
}

TEST(Base64Encode, RefusesTooLittleRoomAndWritesNothing)
{
    const char data[16] = {};
    char out[32];
    memset(out, '#', sizeof out);
    // Sixteen bytes are six started groups, so 6 * 4 = 24 characters are needed. 23 is one short,
    // and 24 is enough because no terminator is written.
    uint32_t outLength = 23;
    EXPECT_EQ(Base64Encode(data, 16, out, &outLength), -1);
    EXPECT_EQ(outLength, 23u);
    EXPECT_EQ(out[0], '#');
    outLength = 24;
    EXPECT_EQ(Base64Encode(data, 16, out, &outLength), 0);
    EXPECT_EQ(outLength, 24u);
}

TEST(Base64Decode, KnownTextsAndReportedRoom)
{
    struct Case
    {
        std::string text;
        std::string data;
        // The length reported is the room for whole groups, not the number of bytes decoded:
        // characters / 4, rounded up, times 3. The nine characters of "Zm9vYmFy\n" make three
        // groups and report 9, although only six bytes are decoded.
        uint32_t reported;
    };
    const Case cases[] = {
        {"", "", 0},
        {"Zg==", "f", 3},
        {"Zm8=", "fo", 3},
        {"Zm9v", "foo", 3},
        {"Zm9vYmFy", "foobar", 6},
        {"AP/+gA==", std::string("\x00\xff\xfe\x80", 4), 6},
        // Decoding stops at the first character outside the alphabet.
        {"Zm9v*mFy", "foo", 6},
        {"Zm9vYmFy\n", "foobar", 9},
        // Unpadded tails: two characters give one byte, three give two, one gives none.
        {"Zm9vYg", "foob", 6},
        {"Zm9vYmE", "fooba", 6},
        {"Zm9vY", "foo", 6},
    };
    for (const Case& c : cases) {
        // The room of 16 is above the largest length reported here, 9, so no case fails for lack
        // of it. The byte after the decoded data must still be 0xEE.
        std::vector<uint8_t> out(16, 0xEE);
        uint32_t outLength = 16;
        ASSERT_EQ(Base64Decode(c.text.data(), static_cast<uint32_t>(c.text.size()), out.data(), &outLength), 0)
            << c.text;
        EXPECT_EQ(outLength, c.reported) << c.text;
        EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(c.data.size())), c.data) << c.text;
        EXPECT_EQ(out[c.data.size()], 0xEE) << c.text << ": nothing beyond the decoded bytes";
    }
}

TEST(Base64Decode, SixteenBytesWithPaddingReportEighteen)
{
    uint8_t data[16];
    for (int i = 0; i < 16; ++i) {
        // Gives 0x00, 0x11 and so on up to 15 * 17 = 255, the largest value that fits a byte.
        data[i] = static_cast<uint8_t>(i * 17);
    }
    char text[24];
    uint32_t textLength = sizeof text;
    ASSERT_EQ(Base64Encode(reinterpret_cast<const char*>(data), 16, text, &textLength), 0);
    // Sixteen bytes are five full groups and one byte over, and a single byte takes two padding
    // characters.
    ASSERT_EQ(std::string(text + 22, 2), "==");
    uint8_t out[18];
    uint32_t outLength = sizeof out;
    ASSERT_EQ(Base64Decode(text, textLength, out, &outLength), 0);
    // 24 / 4 * 3 = 18: a caller decoding a 16-byte value needs 18 bytes of room and must not take
    // the reported length for the size of the value.
    EXPECT_EQ(outLength, 18u);
    EXPECT_EQ(memcmp(out, data, 16), 0);
}

TEST(Base64Decode, RefusesTooLittleRoom)
{
    uint8_t out[8];
    // Eight characters decode to six bytes, so five are one too few. The refusal leaves the length
    // as it was passed in.
    uint32_t outLength = 5;
    EXPECT_EQ(Base64Decode("Zm9vYmFy", 8, out, &outLength), -1);
    EXPECT_EQ(outLength, 5u);
    // An unpadded six-character text decodes to four bytes: three bytes of
    // room must not be enough.
    outLength = 3;
    EXPECT_EQ(Base64Decode("Zm9vYg", 6, out, &outLength), -1);
}

TEST(CalculateBlockCRC32, KnownValues)
{
    struct Case
    {
        std::string data;
        uint32_t crc;
    };
    // Register from 0, no final inversion: not the common CRC-32 (which gives
    // 0x352441C2 for "abc").
    const Case cases[] = {
        {"", 0x00000000},
        {"abc", 0xCA6598D0},
        {std::string(1, '\0'), 0x00000000},
        {std::string(1, '\x01'), 0x77073096},
        {std::string(1, '\x80'), 0xEDB88320},
    };
    // A single byte on a zero register shows the shifting: the set bit of 0x80 needs seven shifts
    // to reach the lowest place, and the eighth step XORs in the polynomial, giving 0xEDB88320.
    // Zero bytes leave a zero register at zero, so leading ones go unnoticed.
    for (const Case& c : cases) {
        EXPECT_EQ(CalculateBlockCRC32(static_cast<uint32_t>(c.data.size()),
                                      reinterpret_cast<const uint8_t*>(c.data.data()), kCrc32Polynomial),
                  c.crc)
            << c.data;
    }
}

TEST(CalculateBlockCRC32, AgreesWithTheCommonCrc32CheckValue)
{
    // A CRC is affine in its start value, so a register started at 0 without
    // final inversion gives common("123456789") XOR common(nine zero bytes):
    // 0xCBF43926 is the published check value, and the common CRC-32 of nine
    // zero bytes is the all-ones register shifted through 72 zero bits.
    const std::string data = "123456789";
    const uint32_t ones = 0xFFFFFFFF;
    uint32_t shifted = ones;
    // Nine bytes of eight bits make 72 steps; as the data bits are all zero, only the register
    // itself decides when the polynomial is XORed in.
    for (int bit = 0; bit < 72; ++bit) {
        shifted = (shifted & 1u) != 0 ? (shifted >> 1) ^ kCrc32Polynomial : shifted >> 1;
    }
    // shifted ^ ones applies the final inversion. XORing the two common CRCs cancels the parts
    // that come from the start value and the inversion, as both inputs are nine bytes long.
    EXPECT_EQ(CalculateBlockCRC32(9, reinterpret_cast<const uint8_t*>(data.data()), kCrc32Polynomial),
              0xCBF43926u ^ (shifted ^ ones));
}

TEST(CompareFloats, Cases)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float a;
        float b;
        float epsilon;
        bool equal;
    };
    // Infinities count as equal whatever their sign, and so do two NaNs. Finite values are equal
    // when their difference is strictly below epsilon: 1.0 and 1.5 differ by exactly 0.5 and are
    // unequal, and an epsilon of 0 makes even 1.0 differ from itself.
    const Case cases[] = {
        {inf, -inf, 0.0f, true}, {inf, inf, 0.0f, true},     {nan, nan, 0.0f, true},
        {nan, 0.0f, 1.0f, false}, {inf, 1.0f, 1.0f, false},   {1.0f, 1.0f, 0.001f, true},
        {1.0f, 1.0f, 0.0f, false}, {1.0f, 1.5f, 0.5f, false}, {1.0f, 1.4f, 0.5f, true},
        {-2.0f, 2.0f, 4.001f, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareFloats(c.a, c.b, c.epsilon), c.equal) << c.a << " " << c.b << " " << c.epsilon;
    }
}

TEST(Trim, RemovesSpacesTabsAndLineEndsAtBothEnds)
{
    struct Case
    {
        std::string text;
        std::string trimmed;
    };
    // Whitespace inside the text stays, and a vertical tab is not among the characters removed.
    // Text made up of removable characters alone becomes empty.
    const Case cases[] = {
        {"", ""},
        {" \t ", ""},
        {"\r\n", ""},
        {"key", "key"},
        {"  key = value \r\n", "key = value"},
        {"\tinner  space\t", "inner  space"},
        {"\vvertical\v", "\vvertical\v"},
    };
    for (const Case& c : cases) {
        // Trim changes its argument in place, so it gets a copy of the constant case.
        std::string text = c.text;
        Trim(text);
        EXPECT_EQ(text, c.trimmed);
    }
}

// Copies the bytes in address order, so that a test sees how a value is stored and not just what
// it equals.
std::vector<uint8_t> BytesInMemory(const void* value, size_t size)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(value);
    return std::vector<uint8_t>(bytes, bytes + size);
}

TEST(ByteOrder, NetworkOrderIsBigEndianInMemory)
{
    const uint16_t shortValue = ConvertToNetworkByteOrderShort(0x0102);
    EXPECT_EQ(BytesInMemory(&shortValue, 2), (std::vector<uint8_t>{0x01, 0x02}));
    const uint32_t longValue = ConvertToNetworkByteOrderLong(0x01020304);
    EXPECT_EQ(BytesInMemory(&longValue, 4), (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04}));
    const uint64_t longLong = ConvertToNetworkByteOrderLongLong(0x0102030405060708ull);
    EXPECT_EQ(BytesInMemory(&longLong, 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));

    const uint8_t wire[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint64_t fromWire;
    // Copying the bytes avoids reading the array through a pointer of another type, which would
    // break the aliasing and alignment rules.
    memcpy(&fromWire, wire, 8);
    const uint64_t host = ConvertToHostByteOrderLongLong(fromWire);
    // Expects the lowest byte first, which holds on a little-endian host only; the comparison of
    // the value after it does not depend on the host's order.
    EXPECT_EQ(BytesInMemory(&host, 8), (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(host, 0x0102030405060708ull);
    // Converting there and back must give the same value on a host of either byte order.
    EXPECT_EQ(ConvertToHostByteOrderShort(ConvertToNetworkByteOrderShort(0xBEEF)), 0xBEEF);
    EXPECT_EQ(ConvertToHostByteOrderLong(ConvertToNetworkByteOrderLong(0xDEADBEEF)), 0xDEADBEEFu);
}

}  // namespace
