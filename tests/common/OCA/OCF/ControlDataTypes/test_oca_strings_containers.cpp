// Strings (character counts, UTF-8 validation and repair), blobs, lists and maps.
#include <string>

#include <gtest/gtest.h>

#include "OcaBlob.h"
#include "OcaBlobFixedLen.h"
#include "OcaIdentifiers.h"
#include "OcaList.h"
#include "OcaMap.h"
#include "OcaString.h"
#include "Ocp1Reader.h"
#include "Ocp1Writer.h"
#include "oca_marshal_helpers.h"

namespace {

using oca_test::Bytes;
using oca_test::Decode;
using oca_test::Encode;
using oca_test::Hex;

// The 16-bit prefix holds the number of characters, while the encoded size depends on their bytes.
// Code that takes the prefix as a byte length would misread text outside ASCII.
TEST(OcaStringWire, CountsCharactersNotBytes)
{
    struct Case
    {
        std::string text;
        uint32_t length;
        Bytes wire;
    };
    // The last row has three characters in five bytes, so the size is 2 + 5 = 7. Its literal is
    // split before b because b is a hex digit and would otherwise be taken into the escape.
    const Case cases[] = {
        {"", 0, {0x00, 0x00}},
        {"A", 1, {0x00, 0x01, 0x41}},
        {"\xC3\xA9", 1, {0x00, 0x01, 0xC3, 0xA9}},
        {"\xF0\x9F\x98\x80", 1, {0x00, 0x01, 0xF0, 0x9F, 0x98, 0x80}},
        {"a\xE2\x82\xAC" "b", 3, {0x00, 0x03, 0x61, 0xE2, 0x82, 0xAC, 0x62}},
    };
    Ocp1Writer writer;
    for (const Case& c : cases) {
        OcaString value(c.text);
        EXPECT_EQ(value.GetLength(), c.length);
        auto encoded = Encode(value, writer);
        EXPECT_FALSE(encoded.failed);
        EXPECT_EQ(encoded.size, c.wire.size());
        EXPECT_EQ(Hex(encoded.bytes), Hex(c.wire));
    }
}

// The reader must walk the text character by character to know where it ends, and it checks each
// sequence on the way. Bytes after the announced number of characters stay in the input.
TEST(OcaStringRead, ReadsCharactersAndRefusesBadText)
{
    struct Case
    {
        const char* name;
        Bytes wire;
        bool ok;
        std::string text;
        uint32_t left;
    };
    // C0 80 spells U+0000 in two bytes where one is enough, ED A0 80 would be U+D800, and F4 90 80
    // 80 would be U+110000. These have the right number of bytes, so they must be refused for
    // their value and not for their length.
    const Case cases[] = {
        {"count 0", {0x00, 0x00}, true, "", 0},
        {"one of two bytes", {0x00, 0x01, 0x41, 0x42}, true, "A", 1},
        {"two-byte character", {0x00, 0x01, 0xC3, 0xA9, 0x00}, true, "\xC3\xA9", 1},
        {"four-byte character", {0x00, 0x01, 0xF0, 0x9F, 0x98, 0x80}, true, "\xF0\x9F\x98\x80", 0},
        {"continuation byte as lead", {0x00, 0x01, 0x80}, false, "", 0},
        {"cut off by the end", {0x00, 0x02, 0x41}, false, "", 0},
        {"sequence cut off", {0x00, 0x01, 0xE2, 0x82}, false, "", 0},
        {"overlong", {0x00, 0x01, 0xC0, 0x80}, false, "", 0},
        {"surrogate", {0x00, 0x01, 0xED, 0xA0, 0x80}, false, "", 0},
        {"above U+10FFFF", {0x00, 0x01, 0xF4, 0x90, 0x80, 0x80}, false, "", 0},
        {"count byte missing", {0x00}, false, "", 1},
        {"count beyond the bytes", {0xFF, 0xFF, 0x41}, false, "", 1},
    };
    for (const Case& c : cases) {
        // The earlier text makes it visible that a refused read empties the string instead of
        // keeping the old contents.
        OcaString value("previous");
        uint32_t left = 0;
        EXPECT_EQ(Decode(value, c.wire, Ocp1Reader(), &left), c.ok) << c.name;
        EXPECT_EQ(value.GetText(), c.text) << c.name;
        // Also holds after a refused read: the string is then empty, and empty text counts as
        // valid. The flag reports on the stored text, not on the last read.
        EXPECT_TRUE(value.IsValid()) << c.name;
        // The remaining byte count is compared only for successful reads, so these rows set no
        // rule for where a refused read stops.
        if (c.ok) {
            EXPECT_EQ(left, c.left) << c.name;
        }
    }
}

// Unlike a read, a constructor accepts malformed text. It puts 07 in place of a bad sequence and
// remembers through IsValid that it did so.
TEST(OcaStringRepair, ConstructorsRepairAndMark)
{
    struct Case
    {
        std::string input;
        std::string repaired;
        bool valid;
    };
    // In the second row C3 needs a continuation byte, but 41 follows, so only C3 is replaced and
    // 41 is kept. Two stray continuation bytes give two replacements, while a complete but
    // forbidden sequence such as ED A0 80 gives one. A sequence cut off by the end is dropped with
    // no replacement.
    const Case cases[] = {
        {"plain", "plain", true},
        {"\x41\xC3\x41", "\x41\x07\x41", false},
        {"\x80\x80", "\x07\x07", false},
        {"\x41\xE2\x82", "\x41", false},
        {"\xC0\x80" "A", "\x07" "A", false},
        {"\xED\xA0\x80" "B", "\x07" "B", false},
        {"\xFF" "C", "\x07" "C", false},
    };
    for (const Case& c : cases) {
        OcaString value(c.input);
        EXPECT_EQ(value.GetText(), c.repaired) << Hex(Bytes(c.input.begin(), c.input.end()));
        EXPECT_EQ(value.IsValid(), c.valid);
    }
    // The flag takes part in equality.
    OcaString repaired(std::string("\x41\xC3\x41"));
    // Here 07 is part of the input and is valid text, so nothing is repaired. The two strings have
    // equal bytes and differ only in the flag.
    OcaString same(std::string("\x41\x07\x41"));
    EXPECT_EQ(repaired.GetText(), same.GetText());
    EXPECT_NE(repaired, same);
}

TEST(OcaStringText, AppendStopsAtNulAndKeepsTheFlag)
{
    OcaString text(std::string("\x80"));
    // The explicit length 5 keeps the NUL and the letters after it in the source string, yet only
    // ab is appended. Adding valid text does not clear the mark left by the earlier repair.
    text += OcaString(std::string("ab\0cd", 5));
    EXPECT_EQ(text.GetText(), "\x07" "ab");
    EXPECT_FALSE(text.IsValid());
    // The cast picks the pointer constructor, which must treat null as empty text.
    OcaString fromNull(static_cast<const char*>(nullptr));
    EXPECT_EQ(fromNull.GetText(), "");
}

// The count has 16 bits, so 65536 would wrap to 0 and announce an empty string. The writer must
// fail with no output instead.
TEST(OcaStringWire, MoreThan65535CharactersFailsInsteadOfTruncating)
{
    OcaString huge(std::string(65536, 'x'));
    Ocp1Writer writer;
    auto encoded = Encode(huge, writer);
    EXPECT_TRUE(encoded.failed);
    EXPECT_TRUE(encoded.bytes.empty());
    OcaString largest(std::string(65535, 'x'));
    // The same writer is used right after the failure, so that failure must not carry over. The
    // largest string takes 2 + 65535 = 65537 bytes.
    auto fits = Encode(largest, writer);
    EXPECT_FALSE(fits.failed);
    EXPECT_EQ(fits.bytes.size(), 65537u);
}

TEST(OcaBlobWire, LengthThenBytes)
{
    Ocp1Writer writer;
    EXPECT_EQ(Hex(Encode(OcaBlob(), writer).bytes), "00 00");
    const uint8_t data[] = {1, 2, 3, 4, 5};
    OcaBlob blob(5, data);
    EXPECT_EQ(Hex(Encode(blob, writer).bytes), "00 05 01 02 03 04 05");
    EXPECT_STREQ(blob.ToString().GetValue(), "size: 5");
    // An empty blob has no storage, so code that uses the data pointer must check the length
    // first.
    EXPECT_EQ(OcaBlob().GetData(), nullptr);
}

// The announced length is checked against the bytes that remain. The blob starts with one byte, so
// a length of 0 after a failure shows that the old contents were dropped.
TEST(OcaBlobRead, LengthBeyondTheBytesFailsEmpty)
{
    struct Case
    {
        Bytes wire;
        bool ok;
        uint16_t length;
    };
    const Case cases[] = {
        {{0x00, 0x00}, true, 0},
        {{0x00, 0x02, 0xAA, 0xBB}, true, 2},
        {{0x00, 0x03, 0xAA, 0xBB}, false, 0},
        {{0xFF, 0xFF}, false, 0},
        {{0x00}, false, 0},
    };
    for (const Case& c : cases) {
        const uint8_t old[] = {9};
        OcaBlob blob(1, old);
        EXPECT_EQ(Decode(blob, c.wire, Ocp1Reader()), c.ok) << Hex(c.wire);
        EXPECT_EQ(blob.GetLength(), c.length) << Hex(c.wire);
    }
}

// The length is part of the type, so it is not written and both sides must agree on it.
TEST(OcaBlobFixedLenWire, NoLengthAndZeroOnFailure)
{
    const uint8_t mac[6] = {0x00, 0x1B, 0x21, 0xAA, 0xBB, 0xCC};
    OcaBlobFixedLen<6> blob(mac);
    Ocp1Writer writer;
    EXPECT_EQ(Hex(Encode(blob, writer).bytes), "00 1B 21 AA BB CC");
    EXPECT_STREQ(blob.ToString().GetValue(), "size: 6");
    // Three of six bytes are offered. The blob must end up equal to a default one, with neither
    // the old address nor the three new bytes left in it.
    EXPECT_FALSE(Decode(blob, Bytes{1, 2, 3}, Ocp1Reader()));
    EXPECT_EQ(blob, OcaBlobFixedLen<6>());
    OcaBlobFixedLen<16> key;
    EXPECT_TRUE(Decode(key, Bytes(16, 0x5A), Ocp1Reader()));
    EXPECT_EQ(key.GetData()[15], 0x5A);
}

TEST(OcaListWire, CountThenItems)
{
    OcaList<uint32_t> numbers{1, 2, 3};
    Ocp1Writer writer;
    EXPECT_EQ(Hex(Encode(numbers, writer).bytes), "00 03 00 00 00 01 00 00 00 02 00 00 00 03");
    EXPECT_STREQ(numbers.ToString().GetValue(), "count: 3");
    // Items are written by their own rules after the list's count: a takes 00 01 61 and the empty
    // string takes 00 00. Enumeration items, as in the next check, take one byte each.
    OcaList<OcaString> texts{OcaString("a"), OcaString("")};
    EXPECT_EQ(Hex(Encode(texts, writer).bytes), "00 02 00 01 61 00 00");
    OcaList<OcaMediaClockType> types{OCAMEDIACLOCKTYPE_INTERNAL, OCAMEDIACLOCKTYPE_NETWORK};
    EXPECT_EQ(Hex(Encode(types, writer).bytes), "00 02 01 02");
}

TEST(OcaListRead, AFailedItemEmptiesTheList)
{
    OcaList<uint32_t> numbers{7};
    // Three items announced, the third cut short.
    EXPECT_FALSE(Decode(numbers, Bytes{0x00, 0x03, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0}, Ocp1Reader()));
    EXPECT_EQ(numbers.GetCount(), 0u);
    // Both bytes are present, but mode 3 is not accepted. The first item, already read, must be
    // discarded along with it.
    OcaList<OcaPortMode> modes;
    EXPECT_FALSE(Decode(modes, Bytes{0x00, 0x02, 0x01, 0x03}, Ocp1Reader()));
    EXPECT_TRUE(modes.IsEmpty());
    // A count that cannot be met is refused before anything is read.
    EXPECT_FALSE(Decode(numbers, Bytes{0xFF, 0xFF, 0, 0, 0, 1}, Ocp1Reader()));
    EXPECT_TRUE(Decode(numbers, Bytes{0x00, 0x00}, Ocp1Reader()));
    EXPECT_TRUE(Decode(numbers, Bytes{0x00, 0x01, 0, 0, 1, 0}, Ocp1Reader()));
    // Stops the test here if the list is empty, because the next line indexes it without a check.
    ASSERT_EQ(numbers.GetCount(), 1u);
    EXPECT_EQ(numbers[0], 256u);
}

TEST(OcaListWire, MoreThan65535ItemsFails)
{
    OcaList<uint8_t> items;
    // Fills the underlying container directly with one item more than a 16-bit count can express.
    // Nothing is refused at this point; the limit applies when the list is written.
    items.GetItems().assign(65536, 1);
    Ocp1Writer writer;
    auto encoded = Encode(items, writer);
    EXPECT_TRUE(encoded.failed);
    EXPECT_TRUE(encoded.bytes.empty());
}

// Gives both ports fixed modes, indexes and names, so paths differ only in their owners and the
// tests can tell by owner which one was stored.
OcaSignalPath Path(uint32_t source, uint32_t sink)
{
    return OcaSignalPath(OcaPort(source, OcaPortID(OCAPORTMODE_OUTPUT, 1), OcaString("out")),
                         OcaPort(sink, OcaPortID(OCAPORTMODE_INPUT, 1), OcaString("in")));
}

TEST(OcaMapWire, EntriesInKeyOrderFirstKeyWins)
{
    OcaMap<uint16_t, OcaSignalPath> paths;
    // Key 2 is inserted before key 1, so the order on the wire below cannot come from the
    // insertion order.
    EXPECT_TRUE(paths.Insert(OcaMapItem<uint16_t, OcaSignalPath>(2, Path(20, 21))));
    EXPECT_TRUE(paths.Insert(1, Path(10, 11)));
    // A key that is already present makes Insert return false and leaves the stored value alone,
    // which is why the owner found below is 10 and not 99.
    EXPECT_FALSE(paths.Insert(1, Path(99, 99)));
    ASSERT_NE(paths.Find(1), nullptr);
    EXPECT_EQ(paths.Find(1)->GetSourcePort().GetOwner(), 10u);
    EXPECT_EQ(paths.Find(3), nullptr);
    EXPECT_STREQ(paths.ToString().GetValue(), "count: 2");
    Ocp1Writer writer;
    auto encoded = Encode(paths, writer);
    ASSERT_FALSE(encoded.failed);
    // Count, then key 1 before key 2.
    EXPECT_EQ(Hex(Bytes(encoded.bytes.begin(), encoded.bytes.begin() + 8)), "00 02 00 01 00 00 00 0A");
}

TEST(OcaMapRead, DuplicateKeyKeepsTheFirstValue)
{
    OcaMap<uint16_t, OcaSignalPath> first;
    first.Insert(5, Path(1, 2));
    OcaMap<uint16_t, OcaSignalPath> second;
    second.Insert(5, Path(3, 4));
    Ocp1Writer writer;
    Bytes one = Encode(first, writer).bytes;
    Bytes two = Encode(second, writer).bytes;
    // Two entries with key 5: the count 2, then both entries without their counts.
    Bytes wire{0x00, 0x02};
    // Skipping two bytes drops each map's own count. One entry is 25 bytes, a 2-byte key and ports
    // of 12 and 11, so the joined input is 2 + 25 + 25 = 52 bytes.
    wire.insert(wire.end(), one.begin() + 2, one.end());
    wire.insert(wire.end(), two.begin() + 2, two.end());
    OcaMap<uint16_t, OcaSignalPath> read;
    ASSERT_TRUE(Decode(read, wire, Ocp1Reader()));
    // The second entry is read in full but not stored, so a successful read can leave fewer
    // entries than the count announced.
    EXPECT_EQ(read.GetCount(), 1u);
    EXPECT_EQ(read.Find(5)->GetSourcePort().GetOwner(), 1u);
    // A cut-off entry empties the map.
    wire.pop_back();
    // The missing byte belongs to the last name of the second entry. The first entry is complete
    // and the map already held one from the read before, yet both must be gone.
    EXPECT_FALSE(Decode(read, wire, Ocp1Reader()));
    EXPECT_EQ(read.GetCount(), 0u);
}

}  // namespace
