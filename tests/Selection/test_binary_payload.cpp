/*
 * Pins the byte format that the payload writer and reader share: integers go high byte first, a
 * bool takes one byte, and a string is a two-byte count followed by its characters. Both sides
 * move a cursor owned by the caller, and one built with an end pointer refuses a value that would
 * cross that end and leaves the cursor where it was. The writer is compared with literal bytes
 * first, so its output can serve as input for the round trip. Nothing in the bytes names a field,
 * so reads must follow the order and types of the writes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OcfHostInterfaceBinaryReader.h"
#include "OcfHostInterfaceBinaryWriter.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The writer gets no end pointer here, so a value passed in must encode to at most 64 bytes.
// Cutting the result at the cursor makes its length show how far the write advanced.
template <typename T>
Bytes Written(const T& value)
{
    uint8_t buffer[64] = {};
    uint8_t* cursor = buffer;
    EXPECT_TRUE(OcfHostInterfaceBinaryWriter().Write(value, &cursor));
    return Bytes(buffer, cursor);
}

TEST(OcfHostInterfaceBinaryWriter, WritesBigEndianFieldByField)
{
    EXPECT_EQ(Written(std::string("abc")), (Bytes{0x00, 0x03, 0x61, 0x62, 0x63}));
    EXPECT_EQ(Written(std::string()), (Bytes{0x00, 0x00}));
    EXPECT_EQ(Written(uint16_t{258}), (Bytes{0x01, 0x02}));
    EXPECT_EQ(Written(uint8_t{0xAB}), (Bytes{0xAB}));
    EXPECT_EQ(Written(true), (Bytes{0x01}));
    EXPECT_EQ(Written(false), (Bytes{0x00}));
    EXPECT_EQ(Written(uint32_t{0x01020304}), (Bytes{0x01, 0x02, 0x03, 0x04}));
    // Negative numbers go out as two's complement: -2 is 0xFFFFFFFE.
    EXPECT_EQ(Written(int32_t{-2}), (Bytes{0xFF, 0xFF, 0xFF, 0xFE}));
    EXPECT_EQ(Written(uint64_t{0x0102030405060708ull}), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(OcfHostInterfaceBinaryWriter, BoundedWriterRefusesWhatDoesNotFit)
{
    // Of six bytes the first uint32 takes four. The two left are too few for another uint32 or for
    // "x" with its count, but fit the uint16 exactly, so the end itself is a legal final cursor.
    uint8_t buffer[6] = {};
    const OcfHostInterfaceBinaryWriter writer(buffer + sizeof buffer);
    uint8_t* cursor = buffer;
    EXPECT_TRUE(writer.Write(uint32_t{7}, &cursor));
    EXPECT_FALSE(writer.Write(uint32_t{8}, &cursor));
    EXPECT_FALSE(writer.Write(std::string("x"), &cursor)) << "count and byte need 3";
    EXPECT_EQ(cursor, buffer + 4) << "nothing written on refusal";
    EXPECT_TRUE(writer.Write(uint16_t{9}, &cursor));
    EXPECT_EQ(cursor, buffer + 6);

    // Large enough for the count and all 65536 characters, so the refusal can come only from the
    // count's range.
    std::vector<uint8_t> big(70000);
    uint8_t* bigCursor = big.data();
    EXPECT_FALSE(OcfHostInterfaceBinaryWriter().Write(std::string(65536, 'a'), &bigCursor))
        << "a uint16 count cannot say 65536";
    EXPECT_TRUE(OcfHostInterfaceBinaryWriter().Write(std::string(65535, 'a'), &bigCursor));
    // 65535 is 0xFFFF. Finding the count at the very start also shows that the refused write
    // before it did not move the cursor.
    EXPECT_EQ(big[0], 0xFF);
    EXPECT_EQ(big[1], 0xFF);
}

TEST(OcfHostInterfaceBinaryReader, ReadsWhatTheWriterWrote)
{
    uint8_t buffer[128] = {};
    uint8_t* out = buffer;
    const OcfHostInterfaceBinaryWriter writer(buffer + sizeof buffer);
    writer.Write(uint8_t{1}, &out);
    writer.Write(std::string("node"), &out);
    writer.Write(true, &out);
    writer.Write(uint16_t{65535}, &out);
    writer.Write(int32_t{-123456}, &out);
    writer.Write(uint32_t{4000000000u}, &out);
    writer.Write(uint64_t{10000000000ull}, &out);
    writer.Write(std::string(), &out);

    const OcfHostInterfaceBinaryReader reader(buffer + sizeof buffer);
    const uint8_t* in = buffer;
    uint8_t byte = 0;
    std::string text;
    bool flag = false;
    uint16_t u16 = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    // Starts non-empty so that reading a zero count is seen to clear the target.
    std::string empty = "not yet";
    ASSERT_TRUE(reader.Read(&in, byte));
    ASSERT_TRUE(reader.Read(&in, text));
    ASSERT_TRUE(reader.Read(&in, flag));
    ASSERT_TRUE(reader.Read(&in, u16));
    ASSERT_TRUE(reader.Read(&in, i32));
    ASSERT_TRUE(reader.Read(&in, u32));
    ASSERT_TRUE(reader.Read(&in, u64));
    ASSERT_TRUE(reader.Read(&in, empty));
    EXPECT_EQ(byte, 1);
    EXPECT_EQ(text, "node");
    EXPECT_TRUE(flag);
    EXPECT_EQ(u16, 65535);
    EXPECT_EQ(i32, -123456);
    EXPECT_EQ(u32, 4000000000u);
    EXPECT_EQ(u64, 10000000000ull);
    EXPECT_EQ(empty, "");
    // Equal cursors mean the reader used exactly the 28 bytes written: 1 + 6 + 1 + 2 + 4 + 4 + 8 +
    // 2.
    EXPECT_EQ(in, out);
}

TEST(OcfHostInterfaceBinaryReader, AnyNonZeroByteIsTrue)
{
    const uint8_t bytes[] = {0x00, 0x01, 0x7F, 0xFF};
    const OcfHostInterfaceBinaryReader reader(bytes + sizeof bytes);
    const uint8_t* in = bytes;
    const bool expected[] = {false, true, true, true};
    for (bool want : expected) {
        // Starts as the opposite of the expected value, so a read that leaves the target alone
        // fails.
        bool value = !want;
        ASSERT_TRUE(reader.Read(&in, value));
        EXPECT_EQ(value, want);
    }
}

TEST(OcfHostInterfaceBinaryReader, ValuesPastTheEndAreRefusedAndNothingMoves)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        // Returns true when something went wrong: the read succeeded, or it failed but changed its
        // target.
        bool (*read)(const OcfHostInterfaceBinaryReader&, const uint8_t**);
    };
    const Case cases[] = {
        {"empty uint8", {}, [](const OcfHostInterfaceBinaryReader& r, const uint8_t** c) {
             uint8_t v = 7;
             return r.Read(c, v) || v != 7;
         }},
        {"uint16 of one byte", {0x01}, [](const OcfHostInterfaceBinaryReader& r, const uint8_t** c) {
             uint16_t v = 7;
             return r.Read(c, v) || v != 7;
         }},
        {"uint32 of three bytes", {1, 2, 3}, [](const OcfHostInterfaceBinaryReader& r, const uint8_t** c) {
             uint32_t v = 7;
             return r.Read(c, v) || v != 7;
         }},
        {"int32 of three bytes", {1, 2, 3}, [](const OcfHostInterfaceBinaryReader& r, const uint8_t** c) {
             int32_t v = 7;
             return r.Read(c, v) || v != 7;
         }},
        {"uint64 of seven bytes", {1, 2, 3, 4, 5, 6, 7}, [](const OcfHostInterfaceBinaryReader& r, const uint8_t** c) {
             uint64_t v = 7;
             return r.Read(c, v) || v != 7;
         }},
        {"string count only half there", {0x00}, [](const OcfHostInterfaceBinaryReader& r, const uint8_t** c) {
             std::string v = "kept";
             return r.Read(c, v) || v != "kept";
         }},
        {"string shorter than its count", {0x00, 0x03, 'a', 'b'},
         [](const OcfHostInterfaceBinaryReader& r, const uint8_t** c) {
             // The count itself is readable, so a reader that stepped over it before checking for
             // three characters would leave the cursor two bytes on.
             std::string v = "kept";
             return r.Read(c, v) || v != "kept";
         }},
    };
    for (const Case& c : cases) {
        const uint8_t* begin = c.bytes.data();
        const OcfHostInterfaceBinaryReader reader(begin + c.bytes.size());
        const uint8_t* cursor = begin;
        EXPECT_FALSE(c.read(reader, &cursor)) << c.name;
        EXPECT_EQ(cursor, begin) << c.name;
    }
}

TEST(OcfHostInterfaceBinaryReader, StringCountBeyondThePayloadIsRefused)
{
    // The count is 0x00C8, or 200, while only 126 bytes follow it.
    uint8_t payload[128] = {0x00, 200};
    const OcfHostInterfaceBinaryReader reader(payload + sizeof payload);
    const uint8_t* cursor = payload;
    std::string value;
    EXPECT_FALSE(reader.Read(&cursor, value));
    EXPECT_EQ(cursor, payload);
}

}  // namespace
