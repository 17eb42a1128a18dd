// Identifier and descriptor types: wire bytes, texts, equality and failed reads.
#include <memory>

#include <gtest/gtest.h>

#include "OcaDescriptors.h"
#include "OcaIdentifiers.h"
#include "Ocp1Reader.h"
#include "Ocp1Writer.h"
#include "oca_marshal_helpers.h"

namespace {

using oca_test::Bytes;
using oca_test::Decode;
using oca_test::Encode;
using oca_test::Hex;

// 32772 is 0x8004, so it prints as 80 04 on the wire. Its two bytes differ, so a swapped byte
// order would show.
const uint16_t kDiscoveryAgentFields[] = {1, 2, 32772};

// The encoding is a 16-bit count followed by one 16-bit number per field. Three fields therefore
// take 2 + 3 * 2 = 8 bytes, and GetSize must report that same number.
TEST(OcaClassIDWire, BytesSizeAndText)
{
    OcaClassID classID(3, kDiscoveryAgentFields);
    Ocp1Writer writer;
    auto encoded = Encode(classID, writer);
    EXPECT_EQ(Hex(encoded.bytes), "00 03 00 01 00 02 80 04");
    EXPECT_EQ(encoded.size, 8u);
    EXPECT_STREQ(classID.ToString().GetValue(), "1.2.32772");
    EXPECT_STREQ(OcaClassID().ToString().GetValue(), "");
    // The constructor is handed seven fields and keeps five. Callers that pass more get a shorter
    // ID, not an error.
    const uint16_t many[] = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(OcaClassID(7, many).GetFieldCount(), 5u);
}

// A class ID read from bytes must have 1 to 5 fields and begin with field 1. A refused read must
// leave no fields behind.
TEST(OcaClassIDRead, RefusesBadCountsAndForeignRoots)
{
    struct Case
    {
        const char* name;
        Bytes wire;
        bool ok;
    };
    // The count 6 row carries all twelve field bytes, so the refusal comes from the count and not
    // from running out of input. The cut short row announces two fields, which need four bytes,
    // and supplies three.
    const Case cases[] = {
        {"root", {0x00, 0x01, 0x00, 0x01}, true},
        {"three levels", {0x00, 0x03, 0x00, 0x01, 0x00, 0x02, 0x80, 0x04}, true},
        {"count 0", {0x00, 0x00}, false},
        {"count 6", {0x00, 0x06, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, false},
        {"first field 2", {0x00, 0x01, 0x00, 0x02}, false},
        {"cut short", {0x00, 0x02, 0x00, 0x01, 0x00}, false},
    };
    for (const Case& c : cases) {
        // Starting with three fields makes the count of 0 after a refused read meaningful: it
        // shows that the old fields were cleared and not merely left unset.
        OcaClassID classID(3, kDiscoveryAgentFields);
        EXPECT_EQ(Decode(classID, c.wire, Ocp1Reader()), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(classID.GetFieldCount(), 0u) << c.name;
        }
    }
}

// Each row fixes the complete encoding of one value as a hex string. Nested values are written one
// after the other with no separators or lengths of their own, so a change in field order or width
// shows up here.
TEST(OcaIdentifierWire, GoldenBytes)
{
    struct Case
    {
        const char* name;
        // Holding the value through the marshalling interface lets one table cover unrelated
        // types.
        std::shared_ptr<IOcaMarshal> value;
        const char* wire;
    };
    const uint16_t root[] = {1};
    // Several rows reuse this array with different lengths: a blob of 1 takes only C0, and a blob
    // of 2 takes C0 A8.
    const uint8_t address[] = {0xC0, 0xA8, 0x01, 0x02};
    // The port row adds up as owner 4, mode 1, index 2, character count 2 and text 2, which is 11
    // bytes. In the version row, 4005 is 0x0FA5 and the component takes two bytes. The second GUID
    // row differs from the first only in its top byte, FF, which is written as 00.
    const Case cases[] = {
        {"method", std::make_shared<OcaMethodID>(3, 6), "00 03 00 06"},
        {"event", std::make_shared<OcaEventID>(1, 1), "00 01 00 01"},
        {"property", std::make_shared<OcaPropertyID>(2, 0x0102), "00 02 01 02"},
        {"class identification", std::make_shared<OcaClassIdentification>(OcaClassID(1, root), 2),
         "00 01 00 01 00 02"},
        {"object identification",
         std::make_shared<OcaObjectIdentification>(0x1000, OcaClassIdentification(OcaClassID(1, root), 2)),
         "00 00 10 00 00 01 00 01 00 02"},
        {"block member",
         std::make_shared<OcaBlockMember>(
             OcaObjectIdentification(5, OcaClassIdentification(OcaClassID(1, root), 1)), 100),
         "00 00 00 05 00 01 00 01 00 01 00 00 00 64"},
        {"port id", std::make_shared<OcaPortID>(OCAPORTMODE_OUTPUT, 1), "02 00 01"},
        {"port", std::make_shared<OcaPort>(9, OcaPortID(OCAPORTMODE_INPUT, 2), OcaString("in")),
         "00 00 00 09 01 00 02 00 02 69 6E"},
        {"event", std::make_shared<OcaEvent>(1, OcaEventID(1, 1)), "00 00 00 01 00 01 00 01"},
        {"method target", std::make_shared<OcaMethod>(0x2000, OcaMethodID(3, 1)), "00 00 20 00 00 03 00 01"},
        {"event data", std::make_shared<OcaEventData>(OcaEvent(4, OcaEventID(1, 1))), "00 00 00 04 00 01 00 01"},
        {"object list event",
         std::make_shared<OcaObjectListEventData>(OcaEvent(4, OcaEventID(3, 1)), OcaList<uint32_t>{7, 8}),
         "00 00 00 04 00 03 00 01 00 02 00 00 00 07 00 00 00 08"},
        {"version", std::make_shared<OcaVersion>(4, 40, 4005, static_cast<OcaComponent>(7)),
         "00 00 00 04 00 00 00 28 00 00 0F A5 00 07"},
        {"manager descriptor",
         std::make_shared<OcaManagerDescriptor>(1, OcaString("Dev"), OcaClassID(1, root), 2),
         "00 00 00 01 00 03 44 65 76 00 01 00 01 00 02"},
        {"model description", std::make_shared<OcaModelDescription>(OcaString("M"), OcaString(""), OcaString("1")),
         "00 01 4D 00 00 00 01 31"},
        {"model guid", std::make_shared<OcaModelGUID>(uint64_t{0x00AB12340000002A}), "00 AB 12 34 00 00 00 2A"},
        {"model guid reserved byte ignored", std::make_shared<OcaModelGUID>(uint64_t{0xFFAB12340000002A}),
         "00 AB 12 34 00 00 00 2A"},
        {"network address", std::make_shared<OcaNetworkAddress>(OcaBlob(4, address)), "00 04 C0 A8 01 02"},
        {"node id", std::make_shared<OcaNetworkNodeID>(OcaBlob(1, address)), "00 01 C0"},
        {"statistics", std::make_shared<OcaNetworkStatistics>(1, 0x01000000), "00 00 00 01 01 00 00 00"},
        {"system interface",
         std::make_shared<OcaNetworkSystemInterfaceID>(OcaBlob(1, address), OcaNetworkAddress(OcaBlob(2, address))),
         "00 01 C0 00 02 C0 A8"},
        {"media clock rate", std::make_shared<OcaMediaClockRate>(48000.0f, 0.0f, 1.0f, -2.0f),
         "47 3B 80 00 00 00 00 00 3F 80 00 00 C0 00 00 00"},
        {"library volume id", std::make_shared<OcaLibVolIdentifier>(1, 2), "00 00 00 01 00 00 00 02"},
        {"parameter set", std::make_shared<OcaLibVolData_ParamSet>(3, OcaBlob(2, address)),
         "00 00 00 03 00 02 C0 A8"},
    };
    // One writer serves the whole table, so encoding a value has to leave it fit for the next one.
    Ocp1Writer writer;
    for (const Case& c : cases) {
        auto encoded = Encode(*c.value, writer);
        EXPECT_FALSE(encoded.failed) << c.name;
        EXPECT_EQ(Hex(encoded.bytes), c.wire) << c.name;
    }
}

// These texts are compared exactly, including the missing space after each comma. A nested value
// is wrapped in braces by the type that contains it, while its own ToString gives no outer braces.
TEST(OcaIdentifierText, LogForms)
{
    const uint16_t root[] = {1};
    OcaClassIdentification identification(OcaClassID(1, root), 2);
    struct Case
    {
        // The row stores the OcaString itself, not the pointer from GetValue, because the objects
        // that produce the text are temporaries that are gone once the table is built.
        OcaString text;
        const char* expected;
    };
    const uint8_t bytes[] = {1, 2, 3};
    // Version 1, 2, 3 prints as 1.02.0003: the second number is padded to two digits and the third
    // to four. A default port has mode 0, which has no name and prints as a number, unlike Input
    // and Output. Lists and blobs show only their count or size, not their contents.
    const Case cases[] = {
        {OcaMethodID(3, 6).ToString(), "level: 3,index: 6"},
        {identification.ToString(), "classID: {1},version: 2"},
        {OcaObjectIdentification(9, identification).ToString(), "oNo: 9,classIdentification: {classID: {1},version: 2}"},
        {OcaBlockMember(OcaObjectIdentification(9, identification), 100).ToString(),
         "memberObjectIdentification: {oNo: 9,classIdentification: {classID: {1},version: 2}},containerONo: 100"},
        {OcaPortID(OCAPORTMODE_OUTPUT, 1).ToString(), "mode: Output,index: 1"},
        {OcaPort(5, OcaPortID(OCAPORTMODE_INPUT, 2), OcaString("x")).ToString(), "owner: 5,id: {mode: Input,index: 2},name: x"},
        {OcaSignalPath(OcaPort(), OcaPort()).ToString(),
         "sourcePort: {owner: 0,id: {mode: 0,index: 0},name: },sinkPort: {owner: 0,id: {mode: 0,index: 0},name: }"},
        {OcaEvent(4, OcaEventID(1, 1)).ToString(), "emitterONo: 4,eventID: {level: 1,index: 1}"},
        {OcaMethod(4, OcaMethodID(3, 2)).ToString(), "ono: 4,methodID: {level: 3,index: 2}"},
        {OcaEventData(OcaEvent(4, OcaEventID(1, 1))).ToString(), "event: {emitterONo: 4,eventID: {level: 1,index: 1}}"},
        {OcaObjectListEventData(OcaEvent(4, OcaEventID(1, 1)), OcaList<uint32_t>{1, 2, 3}).ToString(),
         "event: {emitterONo: 4,eventID: {level: 1,index: 1}},objectList: {count: 3}"},
        {OcaVersion(4, 40, 4005, static_cast<OcaComponent>(7)).ToString(), "version: 4.40.4005,component: 7"},
        {OcaVersion(1, 2, 3, OCACOMPONENT_BOOTLOADER).ToString(), "version: 1.02.0003,component: 0"},
        {OcaManagerDescriptor(1, OcaString("DeviceManager"), OcaClassID(1, root), 2).ToString(),
         "objectNumber: 1,name: DeviceManager,classID: {1},classVersion: 2"},
        {OcaModelDescription(OcaString("Maker"), OcaString("Box"), OcaString("1.0")).ToString(),
         "manufacturer: Maker,name: Box,version: 1.0"},
        {OcaModelGUID(uint64_t{1}).ToString(), "mfrCode: {size: 3},modelCode: {size: 4}"},
        {OcaNetworkAddress(OcaBlob(3, bytes)).ToString(), "value: {size: 3}"},
        {OcaNetworkNodeID(OcaBlob(3, bytes)).ToString(), "value: {size: 3}"},
        {OcaNetworkStatistics(1, 2).ToString(), "txErrors: 1,rxErrors: 2"},
        {OcaNetworkSystemInterfaceID(OcaBlob(3, bytes), OcaNetworkAddress(OcaBlob(1, bytes))).ToString(),
         "systemInterfaceHandle: {size: 3},myNetworkAddress: {value: {size: 1}}"},
        {OcaMediaClockRate(48000.0f, 0.0f, 0.5f, 1.0f).ToString(),
         "nominalRate: 48000.000000,pullRange: 0.000000,accuracy: 0.500000,jitterMax: 1.000000"},
        {OcaLibVolIdentifier(1, 2).ToString(), "library: 1,id: 2"},
        {OcaLibVolData_ParamSet(3, OcaBlob(3, bytes)).ToString(), "targetBlockType: 3,parData: {size: 3}"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.text.GetValue(), c.expected);
    }
}

// Fields are read in order, so a failure can come after earlier fields have already been taken
// from the input. Each object starts with non-default values, so both stale and half-read contents
// would be noticed.
TEST(OcaIdentifierRead, FailedReadResetsEveryField)
{
    // Port ID with mode 3: refused, both fields back to 0.
    OcaPortID portID(OCAPORTMODE_INPUT, 9);
    // All three bytes of a port ID are present, so the mode value alone causes the refusal.
    EXPECT_FALSE(Decode(portID, Bytes{0x03, 0x00, 0x01}, Ocp1Reader()));
    EXPECT_EQ(portID, OcaPortID());
    // Port whose name is cut short.
    OcaPort port(5, OcaPortID(OCAPORTMODE_INPUT, 2), OcaString("x"));
    // Owner 7, mode 1 and index 1 read successfully. The name then announces five characters and
    // only one byte follows, so the three fields already read must be undone too.
    EXPECT_FALSE(Decode(port, Bytes{0, 0, 0, 7, 1, 0, 1, 0, 5, 0x41}, Ocp1Reader()));
    EXPECT_EQ(port, OcaPort());
    // Version with the component missing.
    OcaVersion version(1, 2, 3, OCACOMPONENT_BOOTLOADER);
    // Twelve bytes cover exactly the three 32-bit numbers, each of which would read as 0x01010101.
    // The failure comes at the two-byte component.
    EXPECT_FALSE(Decode(version, Bytes(12, 1), Ocp1Reader()));
    EXPECT_EQ(version.GetMajor(), 0u);
    // Model GUID cut short: all eight bytes 0.
    OcaModelGUID guid(uint64_t{0x00FFFFFFFFFFFFFF});
    // Five of the eight bytes are supplied. The starting value has every bit below the reserved
    // byte set, so any byte that was not cleared would appear in the encoding below.
    EXPECT_FALSE(Decode(guid, Bytes{1, 2, 3, 4, 5}, Ocp1Reader()));
    EXPECT_EQ(Hex(Encode(guid, Ocp1Writer()).bytes), "00 00 00 00 00 00 00 00");
    // Object list event with a short list.
    OcaObjectListEventData list(OcaEvent(4, OcaEventID(3, 1)), OcaList<uint32_t>{7});
    // The event part is complete, then the list announces one 32-bit item and has two bytes for
    // it. The failure in the list must also reset the event that was read before it.
    EXPECT_FALSE(Decode(list, Bytes{0, 0, 0, 4, 0, 3, 0, 1, 0, 1, 0, 0}, Ocp1Reader()));
    EXPECT_EQ(list.GetEvent(), OcaEvent());
    EXPECT_EQ(list.GetObjectList().GetCount(), 0u);
    // A model GUID accepts any reserved byte.
    EXPECT_TRUE(Decode(guid, Bytes{0xFF, 1, 2, 3, 4, 5, 6, 7}, Ocp1Reader()));
}

// Equality has to look at each field and also at the dynamic type, since event data is compared
// through its base class.
TEST(OcaIdentifierEquality, FieldsAndDynamicTypes)
{
    // Near 48000 neighbouring floats are 1/256 apart, so adding 1e-20 rounds back to 48000 and
    // both sides hold the same rate. A difference of 0.001 at 1.0, as in the next check, counts as
    // unequal.
    EXPECT_EQ(OcaMediaClockRate(48000.0f, 0, 0, 0), OcaMediaClockRate(48000.0f + 1e-20f, 0, 0, 0));
    EXPECT_NE(OcaMediaClockRate(1.0f, 0, 0, 0), OcaMediaClockRate(1.001f, 0, 0, 0));
    OcaEvent event(4, OcaEventID(1, 1));
    OcaObjectListEventData list(event, OcaList<uint32_t>{1, 2, 3});
    OcaEventData plain(event);
    // Both values carry the same event, so only the type tells them apart. Testing both orders
    // keeps the comparison symmetric: the base on the left must not ignore the list on the right.
    EXPECT_FALSE(list == plain);
    EXPECT_FALSE(plain == list);
    EXPECT_TRUE(plain == OcaEventData(event));
    // Clone returns a pointer that the caller owns. The copy must keep its derived type and its
    // list, otherwise comparing it with the original through the base reference would fail.
    std::unique_ptr<OcaEventData> clone(list.Clone());
    EXPECT_TRUE(*clone == list);
    EXPECT_FALSE(*clone == OcaObjectListEventData(event, OcaList<uint32_t>{1, 2}));
    const uint16_t a[] = {1, 2, 9};
    const uint16_t b[] = {1, 2, 7};
    // Only the first two fields are taken from each array, so the differing third values 9 and 7
    // play no part until the next check uses all three.
    EXPECT_EQ(OcaClassID(2, a), OcaClassID(2, b));
    EXPECT_NE(OcaClassID(3, a), OcaClassID(3, b));
    EXPECT_NE(OcaPort(1, OcaPortID(), OcaString("a")), OcaPort(1, OcaPortID(), OcaString("b")));
}

}  // namespace
