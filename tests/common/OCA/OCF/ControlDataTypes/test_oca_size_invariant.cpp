// GetSize equals the bytes Marshal writes for every type, with both writers;
// every value reads back to the same bytes; a buffer one byte short is refused
// without a byte written past it.
#include <bit>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LocalReader.h"
#include "LocalWriter.h"
#include "OcaBlob.h"
#include "OcaBlobFixedLen.h"
#include "OcaDescriptors.h"
#include "OcaIdentifiers.h"
#include "OcaList.h"
#include "OcaMap.h"
#include "Ocp1Reader.h"
#include "Ocp1Writer.h"
#include "oca_marshal_helpers.h"

namespace {

using oca_test::Bytes;
using oca_test::Encode;
using oca_test::Hex;

// Pairs a value with a way to make an empty object of the same type. The tests see only the
// marshalling interface and could not otherwise create the right object to read into.
struct Sample
{
    std::string name;
    std::shared_ptr<IOcaMarshal> value;
    // A default-constructed value of the same type to read into.
    std::function<std::shared_ptr<IOcaMarshal>()> makeEmpty;
};

// T must be copyable and default-constructible. The lambda captures nothing: the type is fixed by
// the template argument, so it stays usable after the original value is gone.
template <typename T>
Sample MakeSample(const std::string& name, const T& value)
{
    return Sample{name, std::make_shared<T>(value), [] { return std::make_shared<T>(); }};
}

// The mode and index are fixed, so ports built here differ only in owner and name, and the name is
// the part whose size varies.
OcaPort SamplePort(uint32_t owner, const char* name)
{
    return OcaPort(owner, OcaPortID(OCAPORTMODE_OUTPUT, 3), OcaString(name));
}

// The size, short buffer and truncation tests all loop over this list, so a type added here is
// covered by each of them. Values are rebuilt on each call, and the samples own their copies, so
// nothing refers to the local arrays afterwards.
std::vector<Sample> EveryType()
{
    const uint16_t fields[] = {1, 3, 2};
    // Sixteen bytes are needed because the largest fixed blob reads that many from the pointer it
    // is given. Shorter blobs use the front of the array.
    const uint8_t bytes[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                             0x0B, 0x0C};
    OcaClassID classID(3, fields);
    OcaClassIdentification classIdentification(classID, 2);
    OcaObjectIdentification objectIdentification(0x10000, classIdentification);
    OcaNetworkAddress address(OcaBlob(4, bytes));
    // The accented letter is one character in two bytes. A size computed from the character count
    // would come out one byte short for this name.
    OcaSignalPath path(SamplePort(1, "out \xC3\xA9"), SamplePort(2, "in"));
    OcaMap<uint16_t, OcaSignalPath> paths;
    // Key 3 goes in before key 1, so the insertion order differs from the key order. The second
    // entry also covers an empty name and a four-byte character.
    paths.Insert(3, path);
    paths.Insert(1, OcaSignalPath(SamplePort(5, ""), SamplePort(6, "\xF0\x9F\x98\x80")));
    // The empty list in the middle still takes two bytes for its count. Inner lists of different
    // sizes mean the outer size has to be summed item by item and cannot be a count times a fixed
    // width.
    OcaList<OcaList<OcaString>> nestedTexts{OcaList<OcaString>{OcaString("a"), OcaString("bc")},
                                            OcaList<OcaString>{}, OcaList<OcaString>{OcaString("\xE2\x82\xAC")}};
    OcaList<OcaMap<uint16_t, OcaSignalPath>> listOfMaps{paths, OcaMap<uint16_t, OcaSignalPath>()};
    return {
        MakeSample("string", OcaString("h\xC3\xA9llo")),
        MakeSample("empty string", OcaString()),
        MakeSample("blob", OcaBlob(16, bytes)),
        MakeSample("empty blob", OcaBlob()),
        MakeSample("fixed blob 1", OcaBlobFixedLen<1>(bytes)),
        MakeSample("fixed blob 3", OcaBlobFixedLen<3>(bytes)),
        MakeSample("fixed blob 4", OcaBlobFixedLen<4>(bytes)),
        MakeSample("fixed blob 6", OcaBlobFixedLen<6>(bytes)),
        MakeSample("fixed blob 16", OcaBlobFixedLen<16>(bytes)),
        MakeSample("list of uint32", OcaList<uint32_t>{1, 0xFFFFFFFF, 3}),
        MakeSample("list of bool", OcaList<bool>{true, false}),
        MakeSample("list of uint16", OcaList<uint16_t>{0x0102}),
        MakeSample("list of uint64", OcaList<uint64_t>{0x0102030405060708}),
        MakeSample("list of float", OcaList<float>{1.5f, -0.25f}),
        MakeSample("list of strings", OcaList<OcaString>{OcaString("x"), OcaString("")}),
        MakeSample("list of versions", OcaList<OcaVersion>{OcaVersion(1, 2, 3, static_cast<OcaComponent>(9))}),
        MakeSample("list of ports", OcaList<OcaPort>{SamplePort(1, "a"), SamplePort(2, "b")}),
        MakeSample("list of object identifications", OcaList<OcaObjectIdentification>{objectIdentification}),
        MakeSample("list of block members", OcaList<OcaBlockMember>{OcaBlockMember(objectIdentification, 100)}),
        MakeSample("list of manager descriptors",
                   OcaList<OcaManagerDescriptor>{OcaManagerDescriptor(1, OcaString("DeviceManager"), classID, 2)}),
        MakeSample("list of clock types", OcaList<OcaMediaClockType>{OCAMEDIACLOCKTYPE_INTERNAL}),
        MakeSample("list of clock rates", OcaList<OcaMediaClockRate>{OcaMediaClockRate(48000, 0, 0, 0)}),
        MakeSample("list of system interfaces",
                   OcaList<OcaNetworkSystemInterfaceID>{OcaNetworkSystemInterfaceID(OcaBlob(2, bytes), address)}),
        MakeSample("nested lists", nestedTexts),
        MakeSample("list of maps", listOfMaps),
        MakeSample("map of signal paths", paths),
        MakeSample("empty map", OcaMap<uint16_t, OcaSignalPath>()),
        MakeSample("class id", classID),
        MakeSample("class identification", classIdentification),
        MakeSample("method id", OcaMethodID(3, 6)),
        MakeSample("event id", OcaEventID(1, 1)),
        MakeSample("property id", OcaPropertyID(4, 2)),
        MakeSample("object identification", objectIdentification),
        MakeSample("block member", OcaBlockMember(objectIdentification, 100)),
        MakeSample("port id", OcaPortID(OCAPORTMODE_INPUT, 7)),
        MakeSample("port", SamplePort(9, "port")),
        MakeSample("signal path", path),
        MakeSample("event", OcaEvent(4, OcaEventID(1, 1))),
        MakeSample("method", OcaMethod(4, OcaMethodID(3, 1))),
        MakeSample("event data", OcaEventData(OcaEvent(4, OcaEventID(1, 1)))),
        MakeSample("object list event data",
                   OcaObjectListEventData(OcaEvent(4, OcaEventID(3, 1)), OcaList<uint32_t>{1, 2, 3})),
        MakeSample("version", OcaVersion(4, 40, 4005, static_cast<OcaComponent>(7))),
        MakeSample("manager descriptor", OcaManagerDescriptor(3, OcaString("Firmware"), classID, 1)),
        MakeSample("model description", OcaModelDescription(OcaString("M"), OcaString("N"), OcaString("V"))),
        MakeSample("model guid", OcaModelGUID(uint64_t{0x00AB12340000002A})),
        MakeSample("network address", address),
        MakeSample("network node id", OcaNetworkNodeID(OcaBlob(6, bytes))),
        MakeSample("network statistics", OcaNetworkStatistics(5, 6)),
        MakeSample("system interface id", OcaNetworkSystemInterfaceID(OcaBlob(3, bytes), address)),
        MakeSample("media clock rate", OcaMediaClockRate(48000.0f, 0.5f, 1e-6f, 2.0f)),
        MakeSample("library volume identifier", OcaLibVolIdentifier(1, 2)),
        MakeSample("parameter set", OcaLibVolData_ParamSet(3, OcaBlob(5, bytes))),
    };
}

// Keeps a writer together with the reader that understands its byte order. The members are
// references, so the objects they name must outlive the table.
struct Encoding
{
    const char* name;
    const IOcaWriter& writer;
    const IOcaReader& reader;
};

// Callers can allocate GetSize bytes and then marshal into them only if the two agree. The test
// runs each sample through both encodings, then reads it back and encodes it again.
TEST(OcaSizeInvariant, GetSizeEqualsBytesWrittenForEveryType)
{
    Ocp1Writer wireWriter;
    Ocp1Reader wireReader;
    LocalWriter localWriter;
    LocalReader localReader;
    const Encoding encodings[] = {{"wire", wireWriter, wireReader}, {"local", localWriter, localReader}};
    for (const Encoding& encoding : encodings) {
        for (const Sample& sample : EveryType()) {
            // Failures inside the loops do not name the sample, so the trace adds the encoding and
            // the sample name to each message.
            SCOPED_TRACE(std::string(encoding.name) + " " + sample.name);
            auto encoded = Encode(*sample.value, encoding.writer);
            EXPECT_FALSE(encoded.failed);
            EXPECT_EQ(encoded.bytes.size(), encoded.size);

            // Reads back, consumes exactly its own bytes and writes the same bytes again.
            auto copy = sample.makeEmpty();
            // One extra byte follows the value. A reader that takes too much would swallow it, and
            // one that stops early would leave more than one byte, so a remainder of exactly 1
            // proves the length.
            Bytes withTail = encoded.bytes;
            withTail.push_back(0x99);
            uint32_t left = 0;
            EXPECT_TRUE(oca_test::Decode(*copy, withTail, encoding.reader, &left));
            EXPECT_EQ(left, 1u);
            // Comparing the second encoding with the first works for each type through the
            // interface alone, with no need for an equality operator there.
            EXPECT_EQ(Hex(Encode(*copy, encoding.writer).bytes), Hex(encoded.bytes));
        }
    }
}

// Each value is marshalled into space for one byte less than it needs. The writer must record the
// failure and stay within its limit.
TEST(OcaSizeInvariant, ShortBufferIsRefusedWithoutOverrun)
{
    Ocp1Writer writer;
    for (const Sample& sample : EveryType()) {
        SCOPED_TRACE(sample.name);
        uint32_t size = sample.value->GetSize(writer);
        // With a size of 0 there is no byte to take away, and size - 1 would wrap around to the
        // largest 32-bit number.
        if (size == 0) {
            continue;
        }
        // A guard byte sits right after the shortened buffer.
        Bytes buffer(size, 0xEE);
        uint8_t* cursor = buffer.data();
        // The limit lies one byte before the end of the buffer. For a method ID of 4 bytes, the
        // writer may use indexes 0 to 2 and index 3 is the guard.
        OcaWriteLimit limit(writer, buffer.data() + size - 1);
        sample.value->Marshal(&cursor, writer);
        EXPECT_TRUE(limit.Failed());
        // Fields that still fit may be written before the failure, so the cursor is only required
        // not to pass the limit, not to stay at the start.
        EXPECT_LE(cursor, buffer.data() + size - 1);
        EXPECT_EQ(buffer[size - 1], 0xEE);
    }
}

// Counts come before their contents and the other fields have fixed widths, so no shorter prefix
// is itself a complete value. Each length from 0 up to one less than the full size must therefore
// be refused.
TEST(OcaSizeInvariant, EveryTruncationFailsToRead)
{
    Ocp1Writer writer;
    Ocp1Reader reader;
    for (const Sample& sample : EveryType()) {
        SCOPED_TRACE(sample.name);
        Bytes bytes = Encode(*sample.value, writer).bytes;
        for (size_t length = 0; length < bytes.size(); ++length) {
            // A new object for each length keeps the result of one failed read from influencing
            // the next.
            auto copy = sample.makeEmpty();
            Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
            EXPECT_FALSE(oca_test::Decode(*copy, cut, reader)) << "length " << length;
        }
    }
}

// A limit replaces the writer's end and failure state for its scope only. A failure inside must
// not make the writer refuse later work in the outer buffer.
TEST(OcaWriteLimit, NestedLimitRestoresTheOuterBound)
{
    Ocp1Writer writer;
    uint8_t outer[4] = {};
    uint8_t inner[1] = {};
    writer.SetBufferEnd(outer + sizeof outer);
    {
        OcaWriteLimit limit(writer, inner + sizeof inner);
        uint8_t* cursor = inner;
        // Two bytes are requested where one is available, which sets the failure inside the limit.
        writer.Write(uint16_t{1}, &cursor);
        EXPECT_TRUE(limit.Failed());
    }
    // The inner failure is gone as soon as the scope closes, because the limit puts back the state
    // from before it.
    EXPECT_FALSE(writer.HasFailed());
    uint8_t* cursor = outer;
    // Four bytes fill the outer array exactly. The end is one past the last usable byte, so a
    // write that reaches it is allowed. This also shows that the outer end is back, since the
    // inner one had room for a single byte.
    writer.Write(uint32_t{0x01020304}, &cursor);
    EXPECT_FALSE(writer.HasFailed());
    EXPECT_EQ(cursor, outer + 4);
    // A writer with no end refuses everything but empty raw writes.
    Ocp1Writer unbounded;
    cursor = outer;
    // A raw write of length 0 succeeds even with a null source and no buffer end, so an empty
    // blob's null data can be passed on without a special case.
    unbounded.Write(nullptr, 0, &cursor);
    EXPECT_FALSE(unbounded.HasFailed());
    unbounded.Write(uint8_t{1}, &cursor);
    EXPECT_TRUE(unbounded.HasFailed());
    // A refused write leaves the cursor where it was.
    EXPECT_EQ(cursor, outer);
}

// Host order: the same widths, the value's in-memory bytes (x86 is little-endian).
TEST(OcaHostOrder, GoldenBytesOnThisHost)
{
    // The expected strings below hold only where the low byte comes first in memory. On other
    // hosts the skip macro returns from the test before they are compared.
    if constexpr (std::endian::native != std::endian::little) {
        GTEST_SKIP() << "golden bytes are for little-endian hosts";
    }
    struct Case
    {
        const char* name;
        std::shared_ptr<IOcaMarshal> value;
        const char* local;
        const char* wire;
    };
    const uint16_t fields[] = {1, 2, 32772};
    // Only numbers wider than one byte differ between the two columns: 32772 is 04 80 locally and
    // 80 04 on the wire. Text bytes and the one-byte port mode are the same in both, and so is
    // each field's width.
    const Case cases[] = {
        {"string", std::make_shared<OcaString>("\xC3\xA9"), "01 00 C3 A9", "00 01 C3 A9"},
        {"class id", std::make_shared<OcaClassID>(3, fields), "03 00 01 00 02 00 04 80", "00 03 00 01 00 02 80 04"},
        {"event", std::make_shared<OcaEvent>(0x01020304, OcaEventID(1, 2)), "04 03 02 01 01 00 02 00",
         "01 02 03 04 00 01 00 02"},
        {"version", std::make_shared<OcaVersion>(1, 2, 3, static_cast<OcaComponent>(0x0102)),
         "01 00 00 00 02 00 00 00 03 00 00 00 02 01", "00 00 00 01 00 00 00 02 00 00 00 03 01 02"},
        {"float list", std::make_shared<OcaList<float>>(OcaList<float>{1.0f}), "01 00 00 00 80 3F",
         "00 01 3F 80 00 00"},
        {"port id", std::make_shared<OcaPortID>(OCAPORTMODE_OUTPUT, 0x0203), "02 03 02", "02 02 03"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hex(Encode(*c.value, LocalWriter()).bytes), c.local) << c.name;
        EXPECT_EQ(Hex(Encode(*c.value, Ocp1Writer()).bytes), c.wire) << c.name;
    }
}

}  // namespace
