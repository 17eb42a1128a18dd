// Primitive readers and writers: big-endian wire bytes, host-order round trips,
// bounds on both sides.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "LocalReader.h"
#include "LocalWriter.h"
#include "Ocp1Reader.h"
#include "Ocp1Writer.h"
#include "oca_marshal_helpers.h"

namespace {

using oca_test::Bytes;
using oca_test::Hex;

// Writes one value with a writer bounded to exactly its size.
template <typename T>
Bytes WriteOne(const IOcaWriter& writer, T value)
{
    // The buffer is exactly GetSize(value) bytes long and its end is the writer's bound. A size
    // reported too small makes the write fail, and one reported too large leaves the cursor short
    // of the end, so the two checks below also test GetSize. The type of value picks the overload,
    // which is why callers spell out the integer types.
    Bytes buffer(writer.GetSize(value), 0);
    uint8_t* cursor = buffer.data();
    writer.SetBufferEnd(buffer.data() + buffer.size());
    writer.Write(value, &cursor);
    EXPECT_FALSE(writer.HasFailed());
    EXPECT_EQ(cursor, buffer.data() + buffer.size());
    return buffer;
}

TEST(Ocp1WriterBytes, BigEndianForEveryType)
{
    Ocp1Writer writer;
    EXPECT_EQ(Hex(WriteOne(writer, true)), "01");
    EXPECT_EQ(Hex(WriteOne(writer, false)), "00");
    EXPECT_EQ(Hex(WriteOne(writer, int8_t{-2})), "FE");
    EXPECT_EQ(Hex(WriteOne(writer, int16_t{-2})), "FF FE");
    // In two's complement -2 is all ones but for the lowest bit, so only the least significant
    // byte is FE. Its place at the end shows the byte order at each width.
    EXPECT_EQ(Hex(WriteOne(writer, int32_t{-2})), "FF FF FF FE");
    EXPECT_EQ(Hex(WriteOne(writer, int64_t{-2})), "FF FF FF FF FF FF FF FE");
    EXPECT_EQ(Hex(WriteOne(writer, uint8_t{0xAB})), "AB");
    EXPECT_EQ(Hex(WriteOne(writer, uint16_t{0x0102})), "01 02");
    EXPECT_EQ(Hex(WriteOne(writer, uint32_t{0x01020304})), "01 02 03 04");
    EXPECT_EQ(Hex(WriteOne(writer, uint64_t{0x0102030405060708})), "01 02 03 04 05 06 07 08");
    // 1.0f has sign 0, biased exponent 127 and fraction 0, which gives 0x3F800000. -2.5 is -1.25 *
    // 2^1: sign and biased exponent 1024 make 0xC00, and the fraction .25 makes the next hex digit
    // 4.
    EXPECT_EQ(Hex(WriteOne(writer, 1.0f)), "3F 80 00 00");
    EXPECT_EQ(Hex(WriteOne(writer, -2.5)), "C0 04 00 00 00 00 00 00");
}

TEST(Ocp1ReaderBytes, DecodesBigEndian)
{
    Ocp1Reader reader;
    // Three values end to end: four bytes for 256, one for the flag, four for 1.0f. The reads
    // share cursor and left, so each must take exactly its own size for the next to start in the
    // right place.
    Bytes data{0x00, 0x00, 0x01, 0x00, 0x02, 0x3F, 0x80, 0x00, 0x00};
    const uint8_t* cursor = data.data();
    uint32_t left = static_cast<uint32_t>(data.size());
    uint32_t number = 0;
    bool flag = false;
    float real = 0;
    ASSERT_TRUE(reader.Read(left, &cursor, number));
    EXPECT_EQ(number, 256u);
    ASSERT_TRUE(reader.Read(left, &cursor, flag));
    EXPECT_TRUE(flag);  // any non-zero byte
    ASSERT_TRUE(reader.Read(left, &cursor, real));
    EXPECT_EQ(real, 1.0f);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(cursor, data.data() + data.size());

    // FF FE is -2 in 16 bits. The eight bytes after it have only the sign bit set, which is the
    // smallest int64_t.
    Bytes negative{0xFF, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0};
    cursor = negative.data();
    left = static_cast<uint32_t>(negative.size());
    int16_t small = 0;
    int64_t large = 0;
    ASSERT_TRUE(reader.Read(left, &cursor, small));
    ASSERT_TRUE(reader.Read(left, &cursor, large));
    EXPECT_EQ(small, -2);
    EXPECT_EQ(large, std::numeric_limits<int64_t>::min());
}

TEST(Ocp1ReaderBounds, ShortReadMovesNothing)
{
    Ocp1Reader reader;
    Bytes data{0x7A, 0x01, 0x02};
    const uint8_t* cursor = data.data();
    // Only one byte is declared readable although the array holds three: the reader has to go by
    // left, not by what lies behind the cursor.
    uint32_t left = 1;
    // A start value other than zero shows that a refused read does not even clear its target.
    uint16_t word = 0x5555;
    EXPECT_FALSE(reader.Read(left, &cursor, word));
    EXPECT_EQ(word, 0x5555);
    EXPECT_EQ(left, 1u);
    EXPECT_EQ(cursor, data.data());
    uint8_t byte = 0;
    // The refused read used up nothing, so the single byte is still there for a read that fits.
    ASSERT_TRUE(reader.Read(left, &cursor, byte));
    EXPECT_EQ(byte, 0x7A);
    EXPECT_EQ(left, 0u);

    left = 3;
    cursor = data.data();
    uint32_t number = 9;
    EXPECT_FALSE(reader.Read(left, &cursor, number));
    EXPECT_EQ(number, 9u);
    EXPECT_EQ(left, 3u);

    uint8_t raw[4] = {};
    EXPECT_FALSE(reader.Read(left, &cursor, 4, raw));
    EXPECT_EQ(left, 3u);
    // Length 0 succeeds and does not touch the target, so a null one is accepted.
    EXPECT_TRUE(reader.Read(left, &cursor, 0, nullptr));
    EXPECT_EQ(cursor, data.data());
    // Reading exactly as many bytes as are left is allowed; the bound is inclusive.
    EXPECT_TRUE(reader.Read(left, &cursor, 3, raw));
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(raw[2], 0x02);
}

TEST(Ocp1WriterBounds, RefusesToPassTheEnd)
{
    Ocp1Writer writer;
    // The array is two bytes longer than the bound set below, so a write past the bound would stay
    // inside the array and show as a changed 0xEE.
    uint8_t buffer[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    uint8_t* cursor = buffer;
    writer.SetBufferEnd(buffer + 3);
    writer.Write(uint16_t{0x0102}, &cursor);
    // The first write took bytes 0 and 1. This one needs bytes 2 and 3 and is refused whole: not
    // even its high byte 03 lands in byte 2.
    writer.Write(uint16_t{0x0304}, &cursor);  // one byte of room left
    EXPECT_TRUE(writer.HasFailed());
    EXPECT_EQ(cursor, buffer + 2);
    EXPECT_EQ(buffer[2], 0xEE);
    // Failed stays failed: a later write that would fit is refused too.
    writer.Write(uint8_t{7}, &cursor);
    EXPECT_EQ(cursor, buffer + 2);
    EXPECT_EQ(buffer[2], 0xEE);
    // Raw writes of length 0 move nothing.
    writer.SetBufferEnd(buffer + 3);
    writer.Write(buffer, 0, &cursor);
    // Setting the end again clears the failure, so a writer can be used again after one.
    EXPECT_FALSE(writer.HasFailed());
    EXPECT_EQ(cursor, buffer + 2);
    const uint8_t two[] = {1, 2};
    writer.Write(two, 2, &cursor);
    EXPECT_TRUE(writer.HasFailed());
    EXPECT_EQ(buffer[2], 0xEE);
}

TEST(LocalWriterReader, RoundTripsEveryType)
{
    LocalWriter writer;
    LocalReader reader;
    // The writes below take 46 bytes, well inside the 64, so a failure here would not come from
    // the bound.
    uint8_t buffer[64] = {};
    uint8_t* cursor = buffer;
    writer.SetBufferEnd(buffer + sizeof buffer);
    writer.Write(true, &cursor);
    writer.Write(int8_t{-5}, &cursor);
    writer.Write(int16_t{-300}, &cursor);
    // The values need their full width or sign: -70000 does not fit 16 bits, -5000000000 does not
    // fit 32, and 200, 60000 and 4000000000 would turn negative in a signed type of the same size.
    writer.Write(int32_t{-70000}, &cursor);
    writer.Write(int64_t{-5000000000}, &cursor);
    writer.Write(uint8_t{200}, &cursor);
    writer.Write(uint16_t{60000}, &cursor);
    writer.Write(uint32_t{4000000000u}, &cursor);
    writer.Write(uint64_t{0x0102030405060708}, &cursor);
    writer.Write(3.25f, &cursor);
    writer.Write(-1e300, &cursor);
    const uint8_t raw[] = {9, 8, 7};
    writer.Write(raw, 3, &cursor);
    ASSERT_FALSE(writer.HasFailed());
    uint32_t written = static_cast<uint32_t>(cursor - buffer);
    // The plain sum of the sizes: values are packed without padding or alignment.
    EXPECT_EQ(written, 1u + 1 + 2 + 4 + 8 + 1 + 2 + 4 + 8 + 4 + 8 + 3);

    const uint8_t* in = buffer;
    // Starting from the bytes written, not the buffer's size, lets the check for 0 below prove
    // that reading takes as much as writing put in.
    uint32_t left = written;
    bool b = false;
    int8_t i8 = 0;
    int16_t i16 = 0;
    int32_t i32 = 0;
    int64_t i64 = 0;
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    float f = 0;
    double d = 0;
    uint8_t back[3] = {};
    // && evaluates from left to right, so the reads run in the order of the writes and stop at the
    // first failure. Changing the order on one side only would break the round trip.
    ASSERT_TRUE(reader.Read(left, &in, b) && reader.Read(left, &in, i8) && reader.Read(left, &in, i16) &&
                reader.Read(left, &in, i32) && reader.Read(left, &in, i64) && reader.Read(left, &in, u8) &&
                reader.Read(left, &in, u16) && reader.Read(left, &in, u32) && reader.Read(left, &in, u64) &&
                reader.Read(left, &in, f) && reader.Read(left, &in, d) && reader.Read(left, &in, 3, back));
    EXPECT_EQ(left, 0u);
    EXPECT_TRUE(b);
    EXPECT_EQ(i8, -5);
    EXPECT_EQ(i16, -300);
    EXPECT_EQ(i32, -70000);
    EXPECT_EQ(i64, -5000000000);
    EXPECT_EQ(u8, 200);
    EXPECT_EQ(u16, 60000);
    EXPECT_EQ(u32, 4000000000u);
    EXPECT_EQ(u64, 0x0102030405060708u);
    EXPECT_EQ(f, 3.25f);
    EXPECT_EQ(d, -1e300);
    EXPECT_EQ(back[2], 7);
    // The local format follows the host's byte order, so the check holds on little-endian hosts
    // only. The bool and the int8_t take bytes 0 and 1, so the int16_t starts at byte 2.
    if constexpr (std::endian::native == std::endian::little) {
        EXPECT_EQ(buffer[2], 0xD4);  // -300 = 0xFED4, low byte first
    }
    // Short reads move nothing here either.
    left = 3;
    in = buffer;
    EXPECT_FALSE(reader.Read(left, &in, u32));
    EXPECT_EQ(left, 3u);
    EXPECT_EQ(in, buffer);
}

TEST(LocalWriterBounds, RefusesToPassTheEnd)
{
    LocalWriter writer;
    uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    uint8_t* cursor = buffer;
    writer.SetBufferEnd(buffer + 3);
    // Four bytes against a bound of three. A partial write would show in byte 0, since no byte of
    // the value 1 equals 0xEE.
    writer.Write(uint32_t{1}, &cursor);
    EXPECT_TRUE(writer.HasFailed());
    EXPECT_EQ(cursor, buffer);
    EXPECT_EQ(buffer[0], 0xEE);
}

}  // namespace
