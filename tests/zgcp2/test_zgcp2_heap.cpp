/*
 * Checks the writers, readers and direct accessors of a zgcp2 message body against literal bytes.
 * The layout and room tests build a message with NewBuiltMessage and append to it through
 * WriteItem or WriteBigItem. The reader tests put a datagram straight into the packet with
 * ReceiveBody and go mainly through RunReader, which turns a result into one line of text to
 * compare. Refusal tests sweep message states in which writing has to fail and compare the packet
 * before and after. The numbers rest on a 16384-byte packet with a 20-byte head at head version 2,
 * so such a body ends at offset 16364.
 */
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zgcp2_heap.h"

namespace zgcp2_heap_test {

namespace {

// unique_ptr calls this for non-null pointers only, so a failed zgcp2_message_new does not reach
// the delete. A message is also released when an ASSERT leaves the test early. Pointers into its
// body, such as the elements of a zgcp2_heap_alloc, end with it.
struct MessageDeleter {
    void operator()(zgcp2_message* message) const { zgcp2_message_delete(message); }
};
using MessagePtr = std::unique_ptr<zgcp2_message, MessageDeleter>;

using Bytes = std::vector<uint8_t>;

// A failed allocation is reported with EXPECT because the ASSERT macros contain a plain return and
// do not compile in a function that returns a value; the caller then still gets the null pointer.
// The message is left uninitialised, a state the writers refuse, so tests that write have to call
// init_request first.
MessagePtr NewMessage(uint32_t head_version)
{
    MessagePtr message(zgcp2_message_new(head_version));
    EXPECT_NE(message, nullptr);
    return message;
}

// A reused message: an earlier datagram left 0xff bytes all over the body, so
// that fill written as 0 is seen to be written.
MessagePtr NewBuiltMessage(uint32_t head_version, uint16_t prefix = 0)
{
    MessagePtr message = NewMessage(head_version);
    // Comes before the prefix is written, which it would otherwise overwrite, and covers the
    // largest body the message can hold, not just its current length.
    std::memset(zgcp2_message_get_body(message.get()), 0xff, zgcp2_message_get_max_body_size(message.get()));
    EXPECT_EQ(zgcp2_message_init_request(message.get(), 0x1000, 0x0110), HAL_ERROR_SUCCESS);
    // The prefix moves the next item to a chosen offset, and 0xee sets it apart from fill (0x00)
    // and leftovers (0xff). Keep it even: write_fixed_raw adds a fill byte to an odd length, so a
    // prefix of 3 would give a body of 4 and upset the expected sizes.
    if (prefix > 0) {
        Bytes filler(prefix, 0xee);
        EXPECT_EQ(zgcp2_heap_write_fixed_raw(message.get(), prefix, filler.data(), nullptr), HAL_ERROR_SUCCESS);
    }
    return message;
}

// Copies the bytes, so the result does not change with later writes. The range is not checked
// against the body length; the caller has to keep from + count inside the buffer.
Bytes BodyBytes(const zgcp2_message* message, size_t from, size_t count)
{
    const uint8_t* body = zgcp2_message_get_const_body(message);
    return Bytes(body + from, body + from + count);
}

// A head-version-2 datagram with the given body, put into the packet the way
// a receiver does; the size field matches the bytes.
void ReceiveBody(zgcp2_message* message, const Bytes& body)
{
    // The size counts the 20 head bytes too and is stored big-endian in bytes 2 and 3: a 4-byte
    // body gives 24, sent as 0x00 0x18.
    uint16_t size = static_cast<uint16_t>(20 + body.size());
    Bytes datagram = {0x10, 0x00, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size), 0x00, 0x01,
                      0x01, 0x10, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    datagram.insert(datagram.end(), body.begin(), body.end());
    // Replaces just the datagram's own bytes. Whatever lies behind them in the packet stays, which
    // the test with the longer earlier datagram depends on.
    std::memcpy(zgcp2_message_get_packet(message), datagram.data(), datagram.size());
}

hal_sockaddr InetAddress(const char* dotted, uint16_t port)
{
    hal_sockaddr address{};
    address.length = sizeof(sockaddr_in);
    address.addr.in.sin_family = AF_INET;
    address.addr.in.sin_port = htons(port);
    inet_pton(AF_INET, dotted, &address.addr.in.sin_addr);
    return address;
}

// --- Writers: byte layout --------------------------------------------------------

enum class Item {
    FixedRaw,
    FixedRawZeros,
    SizedRaw,
    SizedRawEmpty,
    Uint32,
    StrTwo,
    StrThree,
    StrFour,
    StrEmpty,
    Wcs32,
    Wcs32Wide,
    Array16,
    Array16Zeros,
    Array32,
    Array32Empty,
    SockaddrNull,
    SockaddrInet,
    Alloc16,
    Alloc32,
};

// Kept by hand in step with Item. The refusal test loops over this array, so an enumerator added
// above but not here compiles and is simply not tried there.
const Item kEveryItem[] = {Item::FixedRaw, Item::FixedRawZeros, Item::SizedRaw,     Item::SizedRawEmpty,
                           Item::Uint32,   Item::StrTwo,        Item::StrThree,     Item::StrFour,
                           Item::StrEmpty, Item::Wcs32,         Item::Wcs32Wide,    Item::Array16,
                           Item::Array16Zeros, Item::Array32,   Item::Array32Empty, Item::SockaddrNull,
                           Item::SockaddrInet, Item::Alloc16,   Item::Alloc32};

// Maps an Item to one writer call with fixed arguments, so that the layout table and the refusal
// loop write the same things. The writer's error is passed on unchanged.
hal_error WriteItem(zgcp2_message* message, Item item, uint16_t* offset)
{
    static const uint8_t raw[] = {0x01, 0x02, 0x03};
    static const uint16_t values16[] = {0x0102, 0x0304};
    static const uint32_t values32[] = {0xa1b2c3d4};
    // Zeroed, so its family is AF_UNSPEC; the layout table expects it to be written as a bare
    // family word 00 00.
    hal_sockaddr null_address{};
    hal_sockaddr inet_address = InetAddress("10.0.0.1", 8600);
    zgcp2_heap_alloc alloc{};
    hal_error error = HAL_ERROR_SUCCESS;
    switch (item) {
    case Item::FixedRaw:
        return zgcp2_heap_write_fixed_raw(message, 3, raw, offset);
    case Item::FixedRawZeros:
        return zgcp2_heap_write_fixed_raw(message, 2, nullptr, offset);
    case Item::SizedRaw:
        return zgcp2_heap_write_sized_raw(message, 3, raw, offset);
    case Item::SizedRawEmpty:
        return zgcp2_heap_write_sized_raw(message, 0, nullptr, offset);
    case Item::Uint32:
        return zgcp2_heap_write_uint32(message, 0x11223344, offset);
    case Item::StrTwo:
        return zgcp2_heap_write_str(message, "ab", offset);
    case Item::StrThree:
        return zgcp2_heap_write_str(message, "abc", offset);
    case Item::StrFour:
        return zgcp2_heap_write_str(message, "abcd", offset);
    case Item::StrEmpty:
        return zgcp2_heap_write_str(message, "", offset);
    case Item::Wcs32:
        return zgcp2_heap_write_wcs32(message, L"abc", offset);
    case Item::Wcs32Wide:
        return zgcp2_heap_write_wcs32(message, L"\u00e9\U0001F600", offset);
    case Item::Array16:
        return zgcp2_heap_write_array16(message, 2, values16, offset);
    case Item::Array16Zeros:
        return zgcp2_heap_write_array16(message, 2, nullptr, offset);
    case Item::Array32:
        return zgcp2_heap_write_array32(message, 1, values32, offset);
    case Item::Array32Empty:
        return zgcp2_heap_write_array32(message, 0, nullptr, offset);
    case Item::SockaddrNull:
        return zgcp2_heap_write_sockaddr(message, &null_address, offset);
    case Item::SockaddrInet:
        return zgcp2_heap_write_sockaddr(message, &inet_address, offset);
    case Item::Alloc16:
        // Space is reserved first and the slots are stored afterwards through the alloc. The
        // offset is handed out only on success, because after a refusal the alloc describes no
        // reserved space.
        error = zgcp2_heap_alloc_array16(message, 2, &alloc);
        if (error == HAL_ERROR_SUCCESS) {
            zgcp2_heap_alloc_set_slot(&alloc, 0, 0x0506);
            zgcp2_heap_alloc_set_slot(&alloc, 1, 0x0708);
            *offset = alloc.offset;
        }
        return error;
    case Item::Alloc32:
        // One 32-bit element is reserved, and its four bytes are then stored with a single call.
        // At body offset 0 there are two fill bytes between the count and the element, which the
        // table expects to be 0 and not the 0xff left in the buffer.
        error = zgcp2_heap_alloc_array32(message, 1, &alloc);
        if (error == HAL_ERROR_SUCCESS) {
            zgcp2_heap_alloc_set_element32(&alloc, 0, 0x0a0b0c0d);
            *offset = alloc.offset;
        }
        return error;
    }
    // Reached only for a value that is no enumerator, since each case above returns.
    return HAL_ERROR_SYSTEM;
}

struct WriteCase {
    const char* name;
    // Even in all rows, see NewBuiltMessage.
    uint16_t prefix;  // body length before the item
    Item item;
    // Where the item itself starts, behind any alignment fill. A uint32 after a prefix of 2 starts
    // at 4, while the fill at 2 and 3 still belongs to the expected bytes.
    uint16_t offset;
    Bytes bytes;  // what the item appends, fill included
};

// Lets googletest print the case name where it would otherwise dump the whole struct. It is found
// by argument-dependent lookup, so it has to stay in the namespace of WriteCase.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

// The table instances run under the suite name Table/WriterLayout. That leaves WriterLayout itself
// free for the plain TEST cases below, which use another fixture class; googletest does not allow
// two fixture classes in one suite.
class WriterLayout : public testing::TestWithParam<WriteCase> {};

TEST_P(WriterLayout, AppendsItemBytesAndGrowsSizeByTheirLength)
{
    const WriteCase& c = GetParam();
    MessagePtr message = NewBuiltMessage(2, c.prefix);
    // Starts at a value no row expects, so a writer that forgets to store the offset fails even
    // where the right answer is 0.
    uint16_t offset = 0xffff;
    ASSERT_EQ(WriteItem(message.get(), c.item, &offset), HAL_ERROR_SUCCESS);
    EXPECT_EQ(offset, c.offset);
    // Fill counts as part of the body: a uint32 after a prefix of 2 appends 6 bytes and gives 20 +
    // 2 + 6 = 28.
    EXPECT_EQ(zgcp2_message_get_size(message.get()), 20 + c.prefix + c.bytes.size());
    EXPECT_EQ(BodyBytes(message.get(), c.prefix, c.bytes.size()), c.bytes);
}

// The rows show the alignment rules. Raw data, strings and 16-bit arrays start at the even end of
// the body, and an odd length gets one 0 byte behind it. A uint32, wide string or inet address is
// moved up to a multiple of 4. A 32-bit array keeps its count word where the body ends and aligns
// only the elements: at 0 two fill bytes follow the count, at 2 none do. The fill is written even
// for an empty array at 0.
INSTANTIATE_TEST_SUITE_P(
    Table, WriterLayout,
    testing::Values(
        WriteCase{"fixed_raw_odd", 0, Item::FixedRaw, 0, {0x01, 0x02, 0x03, 0x00}},
        WriteCase{"fixed_raw_null_bytes", 2, Item::FixedRawZeros, 2, {0x00, 0x00}},
        WriteCase{"sized_raw_odd", 2, Item::SizedRaw, 2, {0x00, 0x03, 0x01, 0x02, 0x03, 0x00}},
        WriteCase{"sized_raw_empty", 0, Item::SizedRawEmpty, 0, {0x00, 0x00}},
        WriteCase{"uint32_at_0", 0, Item::Uint32, 0, {0x11, 0x22, 0x33, 0x44}},
        WriteCase{"uint32_at_2", 2, Item::Uint32, 4, {0x00, 0x00, 0x11, 0x22, 0x33, 0x44}},
        WriteCase{"uint32_at_6", 6, Item::Uint32, 8, {0x00, 0x00, 0x11, 0x22, 0x33, 0x44}},
        WriteCase{"uint32_at_8", 8, Item::Uint32, 8, {0x11, 0x22, 0x33, 0x44}},
        WriteCase{"str_two_chars", 0, Item::StrTwo, 0, {0x61, 0x62, 0x00, 0x00}},
        WriteCase{"str_three_chars", 2, Item::StrThree, 2, {0x61, 0x62, 0x63, 0x00}},
        WriteCase{"str_empty", 2, Item::StrEmpty, 2, {0x00, 0x00}},
        WriteCase{"wcs32_at_2",
                  2,
                  Item::Wcs32,
                  4,
                  {0x00, 0x00, 0x00, 0x00, 0x00, 0x61, 0x00, 0x00, 0x00, 0x62, 0x00, 0x00, 0x00, 0x63, 0x00, 0x00,
                   0x00, 0x00}},
        WriteCase{"wcs32_beyond_ascii",
                  0,
                  Item::Wcs32Wide,
                  0,
                  {0x00, 0x00, 0x00, 0xe9, 0x00, 0x01, 0xf6, 0x00, 0x00, 0x00, 0x00, 0x00}},
        WriteCase{"array16", 2, Item::Array16, 2, {0x00, 0x02, 0x01, 0x02, 0x03, 0x04}},
        WriteCase{"array16_null_values", 0, Item::Array16Zeros, 0, {0x00, 0x02, 0x00, 0x00, 0x00, 0x00}},
        WriteCase{"array32_at_0", 0, Item::Array32, 0, {0x00, 0x01, 0x00, 0x00, 0xa1, 0xb2, 0xc3, 0xd4}},
        WriteCase{"array32_at_2", 2, Item::Array32, 2, {0x00, 0x01, 0xa1, 0xb2, 0xc3, 0xd4}},
        WriteCase{"array32_empty_at_0", 0, Item::Array32Empty, 0, {0x00, 0x00, 0x00, 0x00}},
        WriteCase{"array32_empty_at_2", 2, Item::Array32Empty, 2, {0x00, 0x00}},
        WriteCase{"sockaddr_null_at_2", 2, Item::SockaddrNull, 2, {0x00, 0x00}},
        WriteCase{"sockaddr_null_at_4", 4, Item::SockaddrNull, 4, {0x00, 0x00}},
        WriteCase{"sockaddr_inet_at_0", 0, Item::SockaddrInet, 0, {0x00, 0x02, 0x21, 0x98, 0x0a, 0x00, 0x00, 0x01}},
        WriteCase{"sockaddr_inet_at_2",
                  2,
                  Item::SockaddrInet,
                  4,
                  {0x00, 0x00, 0x00, 0x02, 0x21, 0x98, 0x0a, 0x00, 0x00, 0x01}},
        WriteCase{"alloc_array16", 2, Item::Alloc16, 2, {0x00, 0x02, 0x05, 0x06, 0x07, 0x08}},
        WriteCase{"alloc_array32_fill_cleared", 0, Item::Alloc32, 0, {0x00, 0x01, 0x00, 0x00, 0x0a, 0x0b, 0x0c, 0x0d}},
        WriteCase{"alloc_array32_at_2", 2, Item::Alloc32, 2, {0x00, 0x01, 0x0a, 0x0b, 0x0c, 0x0d}}));

// Builds a record the way a message would carry one: an array16 comes first, and its slots receive
// the offsets of items appended later. This needs the record's alloc to stay usable while other
// writers extend the same body.
TEST(WriterLayout, RecordSlotsPointAtTheItemsBehindThem)
{
    MessagePtr message = NewBuiltMessage(2);
    zgcp2_heap_alloc record{};
    // Takes 10 bytes, a count word and four slots, so the next item starts at offset 10.
    ASSERT_EQ(zgcp2_heap_alloc_array16(message.get(), 4, &record), HAL_ERROR_SUCCESS);
    EXPECT_EQ(record.offset, 0);
    EXPECT_EQ(record.num_slots, 4);
    EXPECT_EQ(record.num_elements, 0);
    uint16_t offset = 0;
    hal_sockaddr address = InetAddress("127.0.0.1", 8600);
    ASSERT_EQ(zgcp2_heap_alloc_set_slot(&record, 0, 7), HAL_ERROR_SUCCESS);
    ASSERT_EQ(zgcp2_heap_write_str(message.get(), "hi", &offset), HAL_ERROR_SUCCESS);
    ASSERT_EQ(zgcp2_heap_alloc_set_slot(&record, 1, offset), HAL_ERROR_SUCCESS);
    // The string occupies 10 to 13 with its terminator and one fill byte. The body then ends at
    // 14, so two more fill bytes put this value at 16.
    ASSERT_EQ(zgcp2_heap_write_uint32(message.get(), 0xdeadbeef, &offset), HAL_ERROR_SUCCESS);
    ASSERT_EQ(zgcp2_heap_alloc_set_slot(&record, 2, offset), HAL_ERROR_SUCCESS);
    ASSERT_EQ(zgcp2_heap_write_sockaddr(message.get(), &address, &offset), HAL_ERROR_SUCCESS);
    ASSERT_EQ(zgcp2_heap_alloc_set_slot(&record, 3, offset), HAL_ERROR_SUCCESS);
    // Slots run from 0 to 3, so index 4 is refused; the byte comparison below also shows that
    // nothing was written for it.
    EXPECT_EQ(zgcp2_heap_alloc_set_slot(&record, 4, 1), HAL_ERROR_INVALIDPARAMETER);

    const Bytes expected = {0x00, 0x04, 0x00, 0x07, 0x00, 0x0a, 0x00, 0x10, 0x00, 0x14,  // slots 7, 10, 16, 20
                            0x68, 0x69, 0x00, 0x00,                                      // "hi" at 10
                            0x00, 0x00, 0xde, 0xad, 0xbe, 0xef,                          // fill, u32 at 16
                            0x00, 0x02, 0x21, 0x98, 0x7f, 0x00, 0x00, 0x01};             // 127.0.0.1:8600 at 20
    ASSERT_EQ(zgcp2_message_get_body_size(message.get()), expected.size());
    EXPECT_EQ(BodyBytes(message.get(), 0, expected.size()), expected);

    // And a peer receiving those bytes reads the record back.
    MessagePtr received = NewMessage(2);
    // Reads back from the literal bytes and not from the message just written, so a mistake shared
    // by writer and reader cannot cancel itself out.
    ReceiveBody(received.get(), expected);
    zgcp2_heap_array slots{};
    ASSERT_EQ(zgcp2_heap_get_array16(received.get(), 0, &slots), HAL_ERROR_SUCCESS);
    ASSERT_EQ(slots.num_slots, 4);
    EXPECT_EQ(zgcp2_heap_array_get_slot(&slots, 0), 7);
    // A slot holding an offset is passed straight to a reader: slot 1 holds 0x000a, where the
    // string starts.
    EXPECT_STREQ(zgcp2_heap_get_str(received.get(), zgcp2_heap_array_get_slot(&slots, 1)), "hi");
    uint32_t value = 0;
    ASSERT_EQ(zgcp2_heap_read_uint32(received.get(), zgcp2_heap_array_get_slot(&slots, 2), &value), HAL_ERROR_SUCCESS);
    EXPECT_EQ(value, 0xdeadbeef);
    hal_sockaddr read_address{};
    ASSERT_EQ(zgcp2_heap_read_sockaddr(received.get(), zgcp2_heap_array_get_slot(&slots, 3), &read_address),
              HAL_ERROR_SUCCESS);
    EXPECT_EQ(read_address.addr.in.sin_family, AF_INET);
    EXPECT_EQ(ntohs(read_address.addr.in.sin_port), 8600);
    EXPECT_EQ(ntohl(read_address.addr.in.sin_addr.s_addr), 0x7f000001u);
    // A field a newer peer would add reads as absent.
    EXPECT_EQ(zgcp2_heap_array_get_slot(&slots, 4), 0);
}

// An array32 can be filled through 16-bit slots or through whole elements, both over the same
// bytes. With two elements there are four slots; slots 0 and 1 form element 0, and slots 2 and 3
// form element 1.
TEST(WriterLayout, AllocatedArray32IndexesSlotsAndElements)
{
    MessagePtr message = NewBuiltMessage(2, 2);
    zgcp2_heap_alloc alloc{};
    ASSERT_EQ(zgcp2_heap_alloc_array32(message.get(), 2, &alloc), HAL_ERROR_SUCCESS);
    EXPECT_EQ(alloc.offset, 2);
    EXPECT_EQ(alloc.num_slots, 4);
    EXPECT_EQ(alloc.num_elements, 2);
    // The count word sits at 2, so the elements begin at 4, already aligned and without fill. The
    // pointer leads into the message's own body.
    EXPECT_EQ(alloc.elements, zgcp2_message_get_body(message.get()) + 4);
    // 16-bit slots pack two to an element.
    ASSERT_EQ(zgcp2_heap_alloc_set_slot(&alloc, 0, 0x0102), HAL_ERROR_SUCCESS);
    ASSERT_EQ(zgcp2_heap_alloc_set_slot(&alloc, 1, 0x0304), HAL_ERROR_SUCCESS);
    // Fills body bytes 8 to 11, the place slots 2 and 3 would have used.
    ASSERT_EQ(zgcp2_heap_alloc_set_element32(&alloc, 1, 0x05060708), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_heap_alloc_set_slot(&alloc, 4, 0), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_heap_alloc_set_element32(&alloc, 2, 0), HAL_ERROR_INVALIDPARAMETER);
    // Ten bytes from offset 2: the count word and two elements of four bytes.
    EXPECT_EQ(BodyBytes(message.get(), 2, 10), (Bytes{0x00, 0x02, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}));
}

// --- Writers: room ---------------------------------------------------------------------

enum class BigItem { Uint32, StrThree, StrFour, Array16Fits, Array16Over, Array32Max, Wcs32Fits, Wcs32Over,
                     SizedRawMax, FixedRawFits, FixedRawOver };

// Writes items chosen by their size. Null sources stand for zeros, so the large raw blocks and
// arrays need no buffer. The offset is dropped, as the room test looks at the size and the packet
// bytes only.
hal_error WriteBigItem(zgcp2_message* message, BigItem item)
{
    uint16_t offset = 0;
    switch (item) {
    case BigItem::Uint32:
        return zgcp2_heap_write_uint32(message, 1, &offset);
    case BigItem::StrThree:
        return zgcp2_heap_write_str(message, "abc", &offset);
    case BigItem::StrFour:
        return zgcp2_heap_write_str(message, "abcd", &offset);
    case BigItem::Array16Fits:
        // 2 bytes of count and 8181 * 2 bytes of values make 16364, the whole body at head version
        // 2. One value more needs 16366.
        return zgcp2_heap_write_array16(message, 8181, nullptr, &offset);
    case BigItem::Array16Over:
        return zgcp2_heap_write_array16(message, 8182, nullptr, &offset);
    case BigItem::Array32Max:
        // Count word, two fill bytes and 65535 * 4 bytes of elements make 262144, which is 0 in 16
        // bits. A length computed in uint16_t would therefore seem to fit.
        return zgcp2_heap_write_array32(message, 0xffff, nullptr, &offset);
    case BigItem::Wcs32Fits:
        // 4090 characters and the terminator, at 4 bytes apiece, make 16364. The temporary wstring
        // lives until the call has returned, so its c_str() stays valid for the writer.
        return zgcp2_heap_write_wcs32(message, std::wstring(4090, L'x').c_str(), &offset);
    case BigItem::Wcs32Over:
        return zgcp2_heap_write_wcs32(message, std::wstring(4091, L'x').c_str(), &offset);
    case BigItem::SizedRawMax:
        // The length word brings this to 65537 bytes before fill, again more than 16 bits can
        // hold.
        return zgcp2_heap_write_sized_raw(message, 0xffff, nullptr, &offset);
    case BigItem::FixedRawFits:
        return zgcp2_heap_write_fixed_raw(message, 16364, nullptr, &offset);
    case BigItem::FixedRawOver:
        // One byte too long as it stands, and the fill for the odd length makes it 16366.
        return zgcp2_heap_write_fixed_raw(message, 16365, nullptr, &offset);
    }
    return HAL_ERROR_SYSTEM;
}

struct RoomCase {
    const char* name;
    uint32_t head_version;
    uint16_t prefix;
    BigItem item;
    hal_error expected;
    // Counts the head too. Rows that expect an error put 0 here, and the test does not look at it.
    uint16_t size_after;  // size field after a successful write
};

void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.name; }

class WriterRoom : public testing::TestWithParam<RoomCase> {};

// Tries items on both sides of the limit. A refusal has to come before the first byte is stored:
// fill, a count word or a new size left behind by a failed write would show up in the comparison.
TEST_P(WriterRoom, ItemEndingAtTheMaximumFitsAndOneBeyondLeavesTheBodyAsItWas)
{
    const RoomCase& c = GetParam();
    MessagePtr message = NewBuiltMessage(c.head_version, c.prefix);
    const uint8_t* packet = zgcp2_message_get_const_packet(message.get());
    // Copies the whole packet, head included, so a changed size field is noticed as well as a
    // changed body.
    Bytes before(packet, packet + 16384);
    EXPECT_EQ(WriteBigItem(message.get(), c.item), c.expected);
    if (c.expected == HAL_ERROR_SUCCESS) {
        EXPECT_EQ(zgcp2_message_get_size(message.get()), c.size_after);
    } else {
        EXPECT_EQ(Bytes(packet, packet + 16384), before);
    }
}

// 31 is the code expected for an item without room. At head version 2 a uint32 after 16358 bytes
// gets two bytes of fill and ends exactly at 16364. Head version 1 has a 10-byte head, so its body
// may reach 16374: from 16368 the value ends at 16372 and the size becomes 16382, while from 16370
// it is aligned to 16372 and would end at 16376.
INSTANTIATE_TEST_SUITE_P(
    Table, WriterRoom,
    testing::Values(RoomCase{"head2_uint32_with_fill_ends_at_max", 2, 16358, BigItem::Uint32, 0, 16384},
                    RoomCase{"head2_uint32_with_fill_two_over", 2, 16362, BigItem::Uint32, 31, 0},
                    RoomCase{"head2_uint32_without_fill_ends_at_max", 2, 16360, BigItem::Uint32, 0, 16384},
                    RoomCase{"head1_uint32_without_fill_fits", 1, 16368, BigItem::Uint32, 0, 16382},
                    RoomCase{"head1_uint32_with_fill_two_over", 1, 16370, BigItem::Uint32, 31, 0},
                    RoomCase{"head2_str_ends_at_max", 2, 16360, BigItem::StrThree, 0, 16384},
                    RoomCase{"head2_str_two_over", 2, 16360, BigItem::StrFour, 31, 0},
                    RoomCase{"array16_fills_body", 2, 0, BigItem::Array16Fits, 0, 16384},
                    RoomCase{"array16_one_element_over", 2, 0, BigItem::Array16Over, 31, 0},
                    RoomCase{"array32_count_that_would_wrap_16_bits", 2, 0, BigItem::Array32Max, 31, 0},
                    RoomCase{"wcs32_fills_body", 2, 0, BigItem::Wcs32Fits, 0, 16384},
                    RoomCase{"wcs32_one_character_over", 2, 0, BigItem::Wcs32Over, 31, 0},
                    RoomCase{"sized_raw_longest", 2, 0, BigItem::SizedRawMax, 31, 0},
                    RoomCase{"fixed_raw_fills_body", 2, 0, BigItem::FixedRawFits, 0, 16384},
                    RoomCase{"fixed_raw_odd_fill_over", 2, 0, BigItem::FixedRawOver, 31, 0}));

// --- Writers: refusals ---------------------------------------------------------------------

enum class MessageState { NeverInitialised, Received, SizeSetThroughHead, HeadVersion3 };

struct RefusalCase {
    const char* name;
    MessageState state;
    hal_error expected;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class WriterRefusal : public testing::TestWithParam<RefusalCase> {};

// Puts a message into a state that cannot be written to and tries each entry of kEveryItem on it.
// One message serves the whole loop, because a refused write must not change what the next writer
// sees.
TEST_P(WriterRefusal, EveryWriterRefusesAndLeavesThePacketAlone)
{
    const RefusalCase& c = GetParam();
    MessagePtr message = NewMessage(c.state == MessageState::HeadVersion3 ? 3 : 2);
    switch (c.state) {
    case MessageState::NeverInitialised:
        break;
    case MessageState::Received:
        ASSERT_EQ(zgcp2_message_init_request(message.get(), 0x1000, 0x0110), HAL_ERROR_SUCCESS);
        // The message was initialised, but the datagram then replaces its head and body bytes.
        // That alone has to stop further writing, although its size of 24 is even and far below
        // the maximum.
        ReceiveBody(message.get(), {0x00, 0x01, 0x00, 0x02});
        break;
    case MessageState::SizeSetThroughHead:
        ASSERT_EQ(zgcp2_message_init_request(message.get(), 0x1000, 0x0110), HAL_ERROR_SUCCESS);
        // 23 means a body of 3 bytes, an odd end that no writer leaves behind, because they pad to
        // even lengths.
        zgcp2_head_set_size(zgcp2_message_get_head(message.get()), 23);
        break;
    case MessageState::HeadVersion3:
        // Initialising succeeds at head version 3; it is the writers that refuse afterwards.
        ASSERT_EQ(zgcp2_message_init_request(message.get(), 0x1000, 0x0110), HAL_ERROR_SUCCESS);
        break;
    }
    const uint8_t* packet = zgcp2_message_get_const_packet(message.get());
    Bytes before(packet, packet + 16384);
    for (Item item : kEveryItem) {
        uint16_t offset = 0;
        // The enumerator's number names the item that failed, since the loop gives no other hint;
        // 3, for instance, is SizedRawEmpty.
        EXPECT_EQ(WriteItem(message.get(), item, &offset), c.expected) << static_cast<int>(item);
    }
    EXPECT_EQ(Bytes(packet, packet + 16384), before);
}

// The first three states share code 5. Head version 3 gives 31, the code the room table uses for
// an item that does not fit.
INSTANTIATE_TEST_SUITE_P(Table, WriterRefusal,
                         testing::Values(RefusalCase{"never_initialised", MessageState::NeverInitialised, 5},
                                         RefusalCase{"received_datagram", MessageState::Received, 5},
                                         RefusalCase{"odd_size_set_through_head", MessageState::SizeSetThroughHead, 5},
                                         RefusalCase{"head_version_3", MessageState::HeadVersion3, 31}));

// Passes one bad argument at a time to a message that could otherwise be written to, so the error
// can be put down to that argument.
TEST(WriterRefusal, MissingArgumentsAndUnsupportedFamily)
{
    MessagePtr message = NewBuiltMessage(2);
    uint16_t offset = 0;
    zgcp2_heap_alloc alloc{};
    hal_sockaddr local{};
    // A family other than AF_UNSPEC and AF_INET; it gets a code of its own, apart from the one for
    // missing arguments.
    local.addr.sa.sa_family = AF_UNIX;
    EXPECT_EQ(zgcp2_heap_write_fixed_raw(nullptr, 2, nullptr, &offset), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_heap_write_uint32(message.get(), 1, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_heap_write_str(message.get(), nullptr, &offset), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_heap_write_str(message.get(), "a", nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_heap_write_wcs32(message.get(), nullptr, &offset), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_heap_write_wcs32(message.get(), L"a", nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_heap_alloc_array16(message.get(), 1, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_heap_alloc_array32(nullptr, 1, &alloc), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_heap_write_sockaddr(message.get(), nullptr, &offset), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_heap_write_sockaddr(message.get(), &local, &offset), HAL_ERROR_NOTSUPPORTED);
    // None of the refused calls may have added to the body, not even fill or a length word.
    EXPECT_EQ(zgcp2_message_get_body_size(message.get()), 0);
}

// --- Readers ----------------------------------------------------------------------------------

enum class Reader {
    FixedRaw,
    SizedRaw,
    Uint32,
    GetStr,
    ReadStr,
    ReadWcs32,
    GetArray16,
    GetArray32,
    ReadArray16,
    ReadArray32,
    Sockaddr,
};

// Kept by hand in step with Reader, like kEveryItem with Item. Three tests below loop over it.
const Reader kEveryReader[] = {Reader::FixedRaw,   Reader::SizedRaw,   Reader::Uint32,      Reader::GetStr,
                               Reader::ReadStr,    Reader::ReadWcs32,  Reader::GetArray16,  Reader::GetArray32,
                               Reader::ReadArray16, Reader::ReadArray32, Reader::Sockaddr};

// digits is a minimum width, not a limit: 0x61 with 2 digits gives 61, and a wider value is
// printed in full. The buffer holds the 8 digits of any uint32_t.
std::string Hex(uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

std::string HexBytes(const uint8_t* bytes, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += (i > 0 ? " " : "") + Hex(bytes[i], 2);
    }
    return text;
}

// Goes through 16-bit slots for both array kinds, so the element a1b2c3d4 of an array32 is printed
// as a1b2 c3d4. An array16 shows elements=0.
std::string RenderArray(const zgcp2_heap_array& array)
{
    std::string text = "slots=" + std::to_string(array.num_slots) + " elements=" + std::to_string(array.num_elements);
    for (uint16_t i = 0; i < array.num_slots; ++i) {
        text += " " + Hex(zgcp2_heap_array_get_slot(&array, i), 4);
    }
    return text;
}

// Runs one reader and renders what it produced; on an error only the code.
hal_error RunReader(const zgcp2_message* message, Reader reader, uint16_t offset, uint16_t capacity,
                    std::string* rendered)
{
    hal_error error = HAL_ERROR_SUCCESS;
    rendered->clear();
    switch (reader) {
    case Reader::FixedRaw: {
        // The extra byte keeps data() non-null at capacity 0. A null output has a meaning of its
        // own for the readers: check and count without copying.
        Bytes out(capacity + 1, 0);
        error = zgcp2_heap_read_fixed_raw(message, offset, capacity, out.data());
        *rendered = HexBytes(out.data(), capacity);
        break;
    }
    case Reader::SizedRaw: {
        Bytes out(capacity + 1, 0);
        // Capacity on the way in, the item's full length on the way out. The length may exceed
        // what was copied, so the rendering below takes the smaller of the two: 3 bytes read with
        // capacity 2 give len=3 41 42.
        uint16_t length = capacity;
        error = zgcp2_heap_read_sized_raw(message, offset, &length, out.data());
        *rendered = "len=" + std::to_string(length) + " " + HexBytes(out.data(), length < capacity ? length : capacity);
        break;
    }
    case Reader::Uint32: {
        uint32_t value = 0;
        error = zgcp2_heap_read_uint32(message, offset, &value);
        *rendered = Hex(value, 8);
        break;
    }
    case Reader::GetStr: {
        const char* text = zgcp2_heap_get_str(message, offset);
        // get_str has no error code, so a null result is turned into the one the other readers
        // give for a bad offset. That lets the tables and loops treat it like the rest.
        error = text != nullptr ? HAL_ERROR_SUCCESS : HAL_ERROR_INVALIDPARAMETER;
        *rendered = text != nullptr ? text : "";
        break;
    }
    case Reader::ReadStr: {
        // The filler makes a missing terminator visible as a # in the rendered text, and the extra
        // character lies beyond the capacity the reader is told about.
        std::string buffer(capacity + 1, '#');
        uint32_t size = capacity;
        error = zgcp2_heap_read_str(message, offset, buffer.data(), &size);
        *rendered = std::string(buffer.c_str()) + " size=" + std::to_string(size);
        break;
    }
    case Reader::ReadWcs32: {
        std::wstring buffer(capacity + 1, L'#');
        uint32_t count = capacity;
        error = zgcp2_heap_read_wcs32(message, offset, buffer.data(), &count);
        // Runs up to and including count, so the terminator is printed too: capacity 2 gives 61 00
        // count=1. After an error the loop is skipped, as count then says nothing about the
        // buffer.
        for (uint32_t i = 0; error == HAL_ERROR_SUCCESS && i <= count; ++i) {
            *rendered += Hex(static_cast<uint32_t>(buffer[i]), 2) + " ";
        }
        *rendered += "count=" + std::to_string(count);
        break;
    }
    case Reader::GetArray16:
    case Reader::GetArray32: {
        zgcp2_heap_array array{};
        error = reader == Reader::GetArray16 ? zgcp2_heap_get_array16(message, offset, &array)
                                             : zgcp2_heap_get_array32(message, offset, &array);
        *rendered = RenderArray(array);
        break;
    }
    case Reader::ReadArray16: {
        std::vector<uint16_t> values(capacity, 0);
        uint16_t n = capacity;
        error = zgcp2_heap_read_array16(message, offset, &n, values.data());
        *rendered = "n=" + std::to_string(n);
        // n returns the array's own count, which can be larger than the buffer: five values read
        // with capacity 2 give n=5 and two numbers. Both limits are needed to stay inside values.
        for (uint16_t i = 0; i < capacity && i < n; ++i) {
            *rendered += " " + Hex(values[i], 4);
        }
        break;
    }
    case Reader::ReadArray32: {
        std::vector<uint32_t> values(capacity, 0);
        uint16_t n = capacity;
        error = zgcp2_heap_read_array32(message, offset, &n, values.data());
        *rendered = "n=" + std::to_string(n);
        for (uint16_t i = 0; i < capacity && i < n; ++i) {
            *rendered += " " + Hex(values[i], 8);
        }
        break;
    }
    case Reader::Sockaddr: {
        hal_sockaddr address{};
        // Preset to a family the tables do not use. A zeroed address would have AF_UNSPEC already,
        // and a reader that stored nothing would pass for one that read a null address.
        address.addr.sa.sa_family = AF_UNIX;
        error = zgcp2_heap_read_sockaddr(message, offset, &address);
        if (address.addr.sa.sa_family == AF_UNSPEC) {
            *rendered = "null";
        } else if (address.addr.sa.sa_family == AF_INET) {
            char dotted[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &address.addr.in.sin_addr, dotted, sizeof dotted);
            *rendered = std::string(dotted) + ":" + std::to_string(ntohs(address.addr.in.sin_port)) +
                        " len=" + std::to_string(address.length);
        }
        break;
    }
    }
    // Output left by a failed call is dropped, so rows that expect an error have an empty string
    // as their text.
    if (error != HAL_ERROR_SUCCESS) {
        rendered->clear();
    }
    return error;
}

// A received body holding one item of every kind:
//   0 array16 {1, 2, 3, 4, 5}      12 str "hello"        18 fill
//  20 uint32 0x11223344            24 wcs32 "abc"
//  40 array32 {a1b2c3d4, 01020304} (fill at 42)          52 sized raw "ABC"
//  58 fill                         60 sockaddr 10.0.0.1:8600
//  68 sockaddr null                70 sockaddr of family 7, 4 bytes
const Bytes kBody = {
    0x00, 0x05, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x05,  //
    0x68, 0x65, 0x6c, 0x6c, 0x6f, 0x00, 0x00, 0x00,                          //
    0x11, 0x22, 0x33, 0x44,                                                  //
    0x00, 0x00, 0x00, 0x61, 0x00, 0x00, 0x00, 0x62, 0x00, 0x00, 0x00, 0x63, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x02, 0x00, 0x00, 0xa1, 0xb2, 0xc3, 0xd4, 0x01, 0x02, 0x03, 0x04,  //
    0x00, 0x03, 0x41, 0x42, 0x43, 0x00, 0x00, 0x00,                          //
    0x00, 0x02, 0x21, 0x98, 0x0a, 0x00, 0x00, 0x01,                          //
    0x00, 0x00,                                                              //
    0x00, 0x07, 0x00, 0x00};

struct ReadCase {
    const char* name;
    Bytes body;
    Reader reader;
    uint16_t offset;
    // Characters for strings, terminator included, and values for arrays. Rows whose reader takes
    // no capacity put 0.
    uint16_t capacity;  // length for fixed raw
    hal_error expected;
    const char* rendered;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReaderResults : public testing::TestWithParam<ReadCase> {};

// The message is not initialised for writing; the readers work from the bytes in the packet. The
// error code and the rendered text are checked separately, so a wrong text is shown even if the
// code was right.
TEST_P(ReaderResults, ReadsWholeItemsAndRefusesOthers)
{
    const ReadCase& c = GetParam();
    MessagePtr message = NewMessage(2);
    ReceiveBody(message.get(), c.body);
    std::string rendered;
    EXPECT_EQ(RunReader(message.get(), c.reader, c.offset, c.capacity, &rendered), c.expected);
    EXPECT_EQ(rendered, c.rendered);
}

// These rows read the items in kBody whole or cut to capacity; a cut is no error. The counts
// differ by kind: read_str reports the full length, so capacity 4 gives hel with size=5, while
// read_wcs32 reports the characters it copied, so capacity 2 gives count=1.
INSTANTIATE_TEST_SUITE_P(
    Items, ReaderResults,
    testing::Values(
        ReadCase{"array16_cut_to_capacity", kBody, Reader::ReadArray16, 0, 2, 0, "n=5 0001 0002"},
        ReadCase{"array16_slots", kBody, Reader::GetArray16, 0, 0, 0, "slots=5 elements=0 0001 0002 0003 0004 0005"},
        ReadCase{"str_cut_to_capacity", kBody, Reader::ReadStr, 12, 4, 0, "hel size=5"},
        ReadCase{"str_whole", kBody, Reader::ReadStr, 12, 64, 0, "hello size=5"},
        ReadCase{"str_in_place", kBody, Reader::GetStr, 12, 0, 0, "hello"},
        ReadCase{"uint32", kBody, Reader::Uint32, 20, 0, 0, "11223344"},
        ReadCase{"wcs32_whole", kBody, Reader::ReadWcs32, 24, 8, 0, "61 62 63 00 count=3"},
        ReadCase{"wcs32_cut_to_capacity", kBody, Reader::ReadWcs32, 24, 2, 0, "61 00 count=1"},
        ReadCase{"array32_slots_and_elements", kBody, Reader::GetArray32, 40, 0, 0,
                 "slots=4 elements=2 a1b2 c3d4 0102 0304"},
        ReadCase{"array32_cut_to_capacity", kBody, Reader::ReadArray32, 40, 1, 0, "n=2 a1b2c3d4"},
        ReadCase{"sized_raw_whole", kBody, Reader::SizedRaw, 52, 8, 0, "len=3 41 42 43"},
        ReadCase{"sized_raw_cut_to_capacity", kBody, Reader::SizedRaw, 52, 2, 0, "len=3 41 42"},
        ReadCase{"fixed_raw", kBody, Reader::FixedRaw, 52, 4, 0, "00 03 41 42"},
        ReadCase{"sockaddr_inet", kBody, Reader::Sockaddr, 60, 0, 0, "10.0.0.1:8600 len=16"},
        ReadCase{"sockaddr_null", kBody, Reader::Sockaddr, 68, 0, 0, "null"},
        ReadCase{"last_item_ends_the_body", kBody, Reader::FixedRaw, 70, 4, 0, "00 07 00 00"}));

// A uint32 needs a multiple of 4, so 2 and 18 are refused though the bytes are there. The other
// kinds here need an even offset, except sockaddr, which the Extents rows also read from offset 1.
// Capacity 0 fails for strings because the terminator has no place. The unknown family gives 4
// where the other rows give 3.
INSTANTIATE_TEST_SUITE_P(
    BadOffsets, ReaderResults,
    testing::Values(ReadCase{"uint32_at_2", kBody, Reader::Uint32, 2, 0, 3, ""},
                    ReadCase{"uint32_at_18", kBody, Reader::Uint32, 18, 0, 3, ""},
                    ReadCase{"fixed_raw_length_0", kBody, Reader::FixedRaw, 52, 0, 3, ""},
                    ReadCase{"fixed_raw_odd", kBody, Reader::FixedRaw, 53, 2, 3, ""},
                    ReadCase{"fixed_raw_past_end", kBody, Reader::FixedRaw, 72, 4, 3, ""},
                    ReadCase{"str_odd", kBody, Reader::ReadStr, 13, 8, 3, ""},
                    ReadCase{"get_str_odd", kBody, Reader::GetStr, 13, 0, 3, ""},
                    ReadCase{"wcs32_odd", kBody, Reader::ReadWcs32, 25, 8, 3, ""},
                    ReadCase{"array16_odd", kBody, Reader::ReadArray16, 1, 8, 3, ""},
                    ReadCase{"array32_odd", kBody, Reader::GetArray32, 41, 0, 3, ""},
                    ReadCase{"sized_raw_odd", kBody, Reader::SizedRaw, 53, 8, 3, ""},
                    ReadCase{"sockaddr_unknown_family", kBody, Reader::Sockaddr, 70, 0, 4, ""},
                    ReadCase{"str_capacity_0", kBody, Reader::ReadStr, 12, 0, 3, ""},
                    ReadCase{"wcs32_capacity_0", kBody, Reader::ReadWcs32, 24, 0, 3, ""}));

// Items whose count, length or terminator reaches past what was received.
INSTANTIATE_TEST_SUITE_P(
    Extents, ReaderResults,
    testing::Values(
        ReadCase{"str_unterminated", {0x61, 0x62, 0x63, 0x64}, Reader::ReadStr, 0, 8, 3, ""},
        ReadCase{"get_str_unterminated", {0x61, 0x62, 0x63, 0x64}, Reader::GetStr, 2, 0, 3, ""},
        ReadCase{"str_terminated_by_last_byte", {0x00, 0x00, 0x61, 0x62, 0x00}, Reader::GetStr, 2, 0, 0, "ab"},
        ReadCase{"wcs32_unterminated",
                 {0x00, 0x00, 0x00, 0x61, 0x00, 0x00, 0x00, 0x62},
                 Reader::ReadWcs32,
                 0,
                 1,
                 3,
                 ""},
        ReadCase{"wcs32_terminator_half_received",
                 {0x00, 0x00, 0x00, 0x61, 0x00, 0x00},
                 Reader::ReadWcs32,
                 0,
                 8,
                 3,
                 ""},
        ReadCase{"wcs32_at_offset_2",
                 {0x00, 0x00, 0x00, 0x00, 0x00, 0x61, 0x00, 0x00, 0x00, 0x00},
                 Reader::ReadWcs32,
                 2,
                 8,
                 0,
                 "61 00 count=1"},
        ReadCase{"array16_count_past_end", {0x00, 0x03, 0x00, 0x01, 0x00, 0x02}, Reader::GetArray16, 0, 0, 3, ""},
        ReadCase{"array16_count_past_end_read", {0x00, 0x03, 0x00, 0x01, 0x00, 0x02}, Reader::ReadArray16, 0, 1, 3,
                 ""},
        ReadCase{"array16_count_ends_the_body",
                 {0x00, 0x02, 0x00, 0x01, 0x00, 0x02},
                 Reader::GetArray16,
                 0,
                 0,
                 0,
                 "slots=2 elements=0 0001 0002"},
        ReadCase{"array16_count_word_alone", {0x00, 0x00, 0x00, 0x05}, Reader::GetArray16, 2, 0, 3, ""},
        ReadCase{"array16_empty_at_end", {0x00, 0x00, 0x00, 0x00}, Reader::ReadArray16, 2, 4, 0, "n=0"},
        ReadCase{"array32_element_past_end", {0x00, 0x01, 0x00, 0x00, 0xa1, 0xb2}, Reader::GetArray32, 0, 0, 3, ""},
        ReadCase{"array32_at_2_without_fill",
                 {0x00, 0x00, 0x00, 0x01, 0xa1, 0xb2, 0xc3, 0xd4},
                 Reader::GetArray32,
                 2,
                 0,
                 0,
                 "slots=2 elements=1 a1b2 c3d4"},
        ReadCase{"array32_huge_count", {0x00, 0x00, 0xff, 0xff, 0x00, 0x00}, Reader::ReadArray32, 2, 2, 3, ""},
        ReadCase{"sized_raw_length_past_end", {0x00, 0x05, 0x41, 0x42, 0x43, 0x00}, Reader::SizedRaw, 0, 8, 3, ""},
        ReadCase{"sized_raw_empty_ends_the_body", {0x00, 0x01, 0x00, 0x00}, Reader::SizedRaw, 2, 8, 0, "len=0 "},
        ReadCase{"sized_raw_length_word_cut", {0x00, 0x00, 0x00}, Reader::SizedRaw, 2, 8, 3, ""},
        ReadCase{"uint32_straddles_end", {0x00, 0x00, 0x00, 0x00, 0x11, 0x22}, Reader::Uint32, 4, 0, 3, ""},
        ReadCase{"sockaddr_inet_cut", {0x00, 0x02, 0x21, 0x98, 0x0a, 0x00}, Reader::Sockaddr, 0, 0, 3, ""},
        ReadCase{"sockaddr_null_ends_the_body", {0x00, 0x05, 0x00, 0x00}, Reader::Sockaddr, 2, 0, 0, "null"},
        ReadCase{"sockaddr_at_odd_offset",
                 {0x00, 0x00, 0x02, 0x21, 0x98, 0x0a, 0x00, 0x00, 0x01, 0x00},
                 Reader::Sockaddr,
                 1,
                 0,
                 0,
                 "10.0.0.1:8600 len=16"}));

// Offset 74 is the first one behind the 74-byte body. It is even, so the readers that ask just for
// an even offset have to notice the end itself.
TEST(ReaderResults, EveryReaderRefusesTheOffsetEqualToTheBodyLength)
{
    MessagePtr message = NewMessage(2);
    ReceiveBody(message.get(), kBody);
    for (Reader reader : kEveryReader) {
        std::string rendered;
        EXPECT_EQ(RunReader(message.get(), reader, static_cast<uint16_t>(kBody.size()), 4, &rendered),
                  HAL_ERROR_INVALIDPARAMETER)
            << static_cast<int>(reader);
    }
}

TEST(ReaderResults, StaleBytesBehindTheReceivedBodyAreNeverRead)
{
    // An earlier, longer datagram left an array's elements, a terminated
    // string and zeros behind; the datagram now received ends before them.
    MessagePtr message = NewMessage(2);
    ReceiveBody(message.get(), {0x00, 0x02, 0x00, 0x01, 0x00, 0x02, 0x61, 0x62, 0x63, 0x00, 0x00, 0x00, 0x00, 0x00});
    // Now 6 bytes long. The count of 3 needs 8, and the missing 2 can be found only in what the
    // first datagram left. Those leftovers also contain the 0 at offset 9 that would terminate a
    // string begun at 4.
    ReceiveBody(message.get(), {0x00, 0x03, 0x00, 0x01, 0x61, 0x62});
    std::string rendered;
    EXPECT_EQ(RunReader(message.get(), Reader::GetArray16, 0, 0, &rendered), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_heap_get_str(message.get(), 4), nullptr);
    for (Reader reader : kEveryReader) {
        // From offset 6 on no received byte is left, while the zeros from offset 9 would read as
        // an empty string, an empty array or a null address. Any error will do here: at 4 the last
        // two bytes, 0x6162, can be taken for an address family, and an unknown family has its own
        // code.
        for (uint16_t offset = 4; offset < 16; ++offset) {
            EXPECT_NE(RunReader(message.get(), reader, offset, 8, &rendered), HAL_ERROR_SUCCESS)
                << static_cast<int>(reader) << " at " << offset;
        }
    }
}

TEST(ReaderResults, SizeFieldBeyondThePacketIsBoundedByThePacket)
{
    // Receivers drop such datagrams; a reader handed one anyway stays inside
    // the packet. No byte of it is 0, so nothing is ever terminated.
    MessagePtr message = NewMessage(2);
    uint8_t* packet = zgcp2_message_get_packet(message.get());
    std::memset(packet, 0x78, 16384);
    // The size field now claims 65535 bytes, so the end of the packet is the lower limit and has
    // to win.
    packet[2] = 0xff;
    packet[3] = 0xff;
    // Readers that go by a count, a length or a terminator. At offset 0 the count reads 0x7878,
    // that is 30840, more than the body holds even as single bytes. FixedRaw, Uint32 and Sockaddr
    // are left out because at offset 0 they find enough bytes and do not fail on length.
    const Reader scanning[] = {Reader::SizedRaw,   Reader::GetStr,      Reader::ReadStr,    Reader::ReadWcs32,
                               Reader::GetArray16, Reader::GetArray32, Reader::ReadArray16, Reader::ReadArray32};
    std::string rendered;
    for (Reader reader : scanning) {
        // 16362 is the last even offset in the body: a count word still fits there, but nothing
        // behind it.
        for (uint16_t offset : {uint16_t{0}, uint16_t{16362}}) {
            EXPECT_EQ(RunReader(message.get(), reader, offset, 8, &rendered), HAL_ERROR_INVALIDPARAMETER)
                << static_cast<int>(reader) << " at " << offset;
        }
    }
    for (Reader reader : kEveryReader) {
        // 16364 is the first offset behind the packet, though the size field still covers it.
        // 0xfffe checks the arithmetic: adding 8 in 16 bits would wrap to 6 and seem to lie
        // inside.
        for (uint16_t offset : {uint16_t{16364}, uint16_t{0xfffe}}) {
            EXPECT_EQ(RunReader(message.get(), reader, offset, 8, &rendered), HAL_ERROR_INVALIDPARAMETER)
                << static_cast<int>(reader) << " at " << offset;
        }
    }
    uint32_t value = 0;
    // The last four bytes of the packet can still be read, so the limit is not drawn too tightly.
    // The odd size is no obstacle to reading.
    EXPECT_EQ(zgcp2_heap_read_uint32(message.get(), 16360, &value), HAL_ERROR_SUCCESS);
    EXPECT_EQ(value, 0x78787878u);
}

// Offsets and capacities are valid for kBody throughout, which leaves the null argument as the one
// reason to refuse. get_str reports it with a null result, having no error code.
TEST(ReaderResults, MissingArgumentsGiveInvalidParameter)
{
    MessagePtr message = NewMessage(2);
    ReceiveBody(message.get(), kBody);
    uint32_t size = 8;
    uint32_t value = 0;
    char text[8];
    wchar_t wide[8];
    EXPECT_EQ(zgcp2_heap_read_uint32(nullptr, 20, &value), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_heap_read_uint32(message.get(), 20, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_heap_read_str(message.get(), 12, nullptr, &size), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_heap_read_str(message.get(), 12, text, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_heap_read_wcs32(message.get(), 24, wide, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_heap_read_sized_raw(message.get(), 52, nullptr, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_heap_get_array16(message.get(), 0, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_heap_read_array16(message.get(), 0, nullptr, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_heap_read_sockaddr(message.get(), 60, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_heap_get_str(nullptr, 12), nullptr);
}

// Lets a caller ask for the size first and then read into a buffer that fits. The item is still
// checked in full, so success here says that it lies inside the body.
TEST(ReaderResults, NullOutputOnlyTestsAndCounts)
{
    MessagePtr message = NewMessage(2);
    ReceiveBody(message.get(), kBody);
    uint16_t n = 0;
    // n comes in as 0 and goes out as 5: without an output the incoming capacity does not limit
    // the count.
    EXPECT_EQ(zgcp2_heap_read_array16(message.get(), 0, &n, nullptr), HAL_ERROR_SUCCESS);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(zgcp2_heap_read_array32(message.get(), 40, &n, nullptr), HAL_ERROR_SUCCESS);
    EXPECT_EQ(n, 2);
    uint16_t length = 0;
    EXPECT_EQ(zgcp2_heap_read_sized_raw(message.get(), 52, &length, nullptr), HAL_ERROR_SUCCESS);
    EXPECT_EQ(length, 3);
    // 74 is the whole body and passes; 76 reaches past its end and fails, though nothing would
    // have been copied.
    EXPECT_EQ(zgcp2_heap_read_fixed_raw(message.get(), 0, 74, nullptr), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_heap_read_fixed_raw(message.get(), 0, 76, nullptr), HAL_ERROR_INVALIDPARAMETER);
}

// A slot or element behind the count reads as 0 and not as an error, so code that knows more
// fields can read a shorter record. The caller cannot tell such a 0 from a stored one.
TEST(ReaderResults, ArraySlotsBeyondTheCountReadAsZero)
{
    MessagePtr message = NewMessage(2);
    ReceiveBody(message.get(), kBody);
    zgcp2_heap_array array{};
    ASSERT_EQ(zgcp2_heap_get_array32(message.get(), 40, &array), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_heap_array_get_element32(&array, 1), 0x01020304u);
    // Two elements were sent, so index 2 is the first one missing. The bytes that follow in the
    // body belong to the sized raw item and must not be read as an element.
    EXPECT_EQ(zgcp2_heap_array_get_element32(&array, 2), 0u);
    EXPECT_EQ(zgcp2_heap_array_get_slot(&array, 4), 0);
    ASSERT_EQ(zgcp2_heap_get_array16(message.get(), 0, &array), HAL_ERROR_SUCCESS);
    // An array16 has no 32-bit elements, although its first two values would make 0x00010002 if
    // read together. The array struct still held two elements from the call before, so this also
    // shows that num_elements is reset.
    EXPECT_EQ(zgcp2_heap_array_get_element32(&array, 0), 0u);
    EXPECT_EQ(zgcp2_heap_array_get_slot(nullptr, 0), 0);
}

// --- Direct access --------------------------------------------------------------------------

TEST(DirectAccess, PutAndGetAreBigEndianAndStayInsideTheBuffer)
{
    // The body length is 0 here and stays so: the put functions store into the buffer without
    // appending. They suit bytes whose space has been reserved in some other way.
    MessagePtr message = NewBuiltMessage(2);
    ASSERT_EQ(zgcp2_heap_put_uint16(message.get(), 0, 0x0102), HAL_ERROR_SUCCESS);
    // Offset 2 is accepted, so direct access does not ask for the 4-byte alignment that
    // read_uint32 insists on.
    ASSERT_EQ(zgcp2_heap_put_uint32(message.get(), 2, 0x03040506), HAL_ERROR_SUCCESS);
    EXPECT_EQ(BodyBytes(message.get(), 0, 6), (Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}));
    EXPECT_EQ(zgcp2_heap_get_uint16(message.get(), 0), 0x0102);
    EXPECT_EQ(zgcp2_heap_get_uint32(message.get(), 2), 0x03040506u);
    // Not checked against the body length, which is still 0.
    EXPECT_EQ(zgcp2_message_get_body_size(message.get()), 0);

    // Fills 16360 to 16363, the last four bytes of the body buffer. From 16362 a uint32 would end
    // at 16366, two bytes behind it.
    ASSERT_EQ(zgcp2_heap_put_uint32(message.get(), 16360, 0x0a0b0c0d), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_heap_get_uint32(message.get(), 16360), 0x0a0b0c0du);
    EXPECT_EQ(zgcp2_heap_put_uint32(message.get(), 16362, 1), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_heap_put_uint16(message.get(), 16364, 1), HAL_ERROR_INVALIDPARAMETER);
    // The 0 comes from the range check and not from the buffer, whose last two bytes hold 0x0c0d
    // from the put above.
    EXPECT_EQ(zgcp2_heap_get_uint32(message.get(), 16362), 0u);
    // Offset 0xffff plus 2 would wrap to 1 in 16 bits, so the check has to hold at the top of the
    // offset range too.
    EXPECT_EQ(zgcp2_heap_get_uint16(message.get(), 0xffff), 0);
    EXPECT_EQ(zgcp2_heap_put_uint16(nullptr, 0, 1), HAL_ERROR_INVALIDPARAMETER);
}

}  // namespace

}  // namespace zgcp2_heap_test
