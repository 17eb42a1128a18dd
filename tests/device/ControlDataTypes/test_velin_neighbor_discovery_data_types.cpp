// The neighbour discovery values: OCP.1 bytes, texts, read ranges and what a
// failed read leaves behind.
#include <string>

#include <gtest/gtest.h>

#include "Ocp1Reader.h"
#include "Ocp1Writer.h"
#include "VelinNeighborDiscoveryDataTypes.h"
#include "oca_marshal_helpers.h"

namespace velin_neighbor_discovery_data_types_test {

namespace {

using oca_test::Bytes;
using oca_test::Decode;
using oca_test::Encode;
using oca_test::Hex;

// Gives a std::string, so that EXPECT_EQ compares the characters and prints them on failure.
std::string Text(const OcaString& text)
{
    return text.GetText();
}

// The subtype is given as its wire number and cast, so a test can be read against the bytes it
// expects.
VelinNeighborDiscoveryPortId PortId(uint8_t subType, const char* id)
{
    return VelinNeighborDiscoveryPortId(static_cast<VelinNeighborDiscoveryPortIdSubType>(subType), id);
}

// The numbers are those of the chassis enumeration, which differs from the port one at 6 and 7:
// PortId(7, ...) is "Local", ChassisId(7, ...) is "Chassis".
VelinNeighborDiscoveryChassisId ChassisId(uint8_t subType, const char* id)
{
    return VelinNeighborDiscoveryChassisId(static_cast<VelinNeighborDiscoveryChassisIdSubType>(subType), id);
}

// The protocol texts have no numeric fallback: 2 gives an empty text and 3 gives the same text as
// 1, so a text does not always identify its value.
TEST(NeighborDiscoveryEnumerations, Texts)
{
    EXPECT_EQ(Text(ValueToString(static_cast<VelinNeighborDiscoveryProtocolType>(0))), "None");
    EXPECT_EQ(Text(ValueToString(static_cast<VelinNeighborDiscoveryProtocolType>(1))), "Lldp");
    EXPECT_EQ(Text(ValueToString(static_cast<VelinNeighborDiscoveryProtocolType>(2))), "");
    EXPECT_EQ(Text(ValueToString(static_cast<VelinNeighborDiscoveryProtocolType>(3))), "Lldp");
    // Both tables are indexed by the enumeration value. They agree from 0 to 5 and part at 6 and
    // 7.
    const char* const chassis[] = {"Unknown", "IfAlias", "Port", "LLAddr", "Addr", "IfName", "Local", "Chassis"};
    const char* const ports[] = {"Unknown", "IfAlias", "Port", "LLAddr", "Addr", "IfName", "AgentCID", "Local"};
    for (uint8_t value = 0; value < 8; ++value) {
        EXPECT_EQ(Text(ValueToString(static_cast<VelinNeighborDiscoveryChassisIdSubType>(value))), chassis[value]);
        EXPECT_EQ(Text(ValueToString(static_cast<VelinNeighborDiscoveryPortIdSubType>(value))), ports[value]);
    }
    // Beyond 7 the subtypes fall back to the decimal number, so an unknown value still shows in a
    // text.
    EXPECT_EQ(Text(ValueToString(static_cast<VelinNeighborDiscoveryChassisIdSubType>(8))), "8");
    EXPECT_EQ(Text(ValueToString(static_cast<VelinNeighborDiscoveryPortIdSubType>(200))), "200");
}

// Reading is stricter than printing: protocol 3 has a text, but only 0 and 1 are accepted from the
// wire. Subtypes are accepted from 0 to 7.
TEST(NeighborDiscoveryEnumerations, ReadRanges)
{
    const Ocp1Reader reader;
    struct Case
    {
        uint8_t wire;
        bool protocolRead;
        bool subTypeRead;
    } cases[] = {{0, true, true}, {1, true, true}, {2, false, true}, {7, false, true}, {8, false, false}};
    for (const Case& c : cases) {
        uint32_t left = 1;
        const uint8_t* cursor = &c.wire;
        auto protocol = VELINNEIGHBORDISCOVERYPROTOCOLTYPE_NONE;
        EXPECT_EQ(UnmarshalValue(protocol, left, &cursor, reader), c.protocolRead) << int(c.wire);
        // The count and the cursor are set back before each read, because a read may use them up.
        // Otherwise the next read could fail for want of a byte and not because of its value.
        left = 1;
        cursor = &c.wire;
        auto chassis = VELINNEIGHBORDISCOVERYCHASSISIDSUBTYPE_UNKNOWN;
        EXPECT_EQ(UnmarshalValue(chassis, left, &cursor, reader), c.subTypeRead) << int(c.wire);
        left = 1;
        cursor = &c.wire;
        auto port = VELINNEIGHBORDISCOVERYPORTIDSUBTYPE_UNKNOWN;
        EXPECT_EQ(UnmarshalValue(port, left, &cursor, reader), c.subTypeRead) << int(c.wire);
    }
}

// A text is written as a two-byte length, high byte first, and then its characters. A subtype and
// the port index take one byte each.
TEST(NeighborDiscoveryValues, WireBytesAndTexts)
{
    const Ocp1Writer writer;
    struct Case
    {
        const char* name;
        // The case only refers to its value, so the objects named below must be declared before
        // the table and live as long as it does.
        const IOcaMarshal& value;
        OcaString text;
        std::string hex;
    };
    // The address is sent as text: 17 characters, hence the length 00 11 after the subtype 03.
    const auto chassis = ChassisId(3, "00:11:22:33:44:55");
    const auto port = PortId(6, "c1");
    const VelinNeighborDiscoveryLocalPort local(PortId(5, "eth0"), 2, "uplink");
    // The eight bytes of the seconds all differ, so a wrong byte order would show both in the hex
    // and in the decimal 72623859790382856.
    const VelinNeighborDiscoveryRemotePort remote(
        0x0102030405060708ull, VELINNEIGHBORDISCOVERYPROTOCOLTYPE_LLDP, PortId(5, "eth0"), ChassisId(7, "ch"),
        PortId(3, "p"), "far", "box", "10.0.0.2");
    const VelinNeighborDiscoveryProtocolStatistics statistics(1, 2, 3, 4, 5, 6, 7);
    const VelinNeighborsChangedEventData none(local, {});
    const VelinNeighborsChangedEventData one(local, {remote});
    const Case cases[] = {
        {"chassis", chassis, "SubType: LLAddr, id: 00:11:22:33:44:55",
         "03 00 11 30 30 3A 31 31 3A 32 32 3A 33 33 3A 34 34 3A 35 35"},
        {"port", port, "subType: AgentCID, id: c1", "06 00 02 63 31"},
        {"local port", local, "portid: {subType: IfName, id: eth0}, portindex: 2, portdescription: uplink",
         "05 00 04 65 74 68 30 02 00 06 75 70 6C 69 6E 6B"},
        {"remote port", remote,
         "secondsknown: 72623859790382856, protocol: Lldp, localPortId: {subType: IfName, id: eth0}, "
         "remoteChassisID: {SubType: Chassis, id: ch}, remotePort: {subType: LLAddr, id: p}, remoteSystemName: far, "
         "remoteSystemDescription: box, remoteSystemManagementIP: 10.0.0.2",
         "01 02 03 04 05 06 07 08 01 05 00 04 65 74 68 30 07 00 02 63 68 03 00 01 70 00 03 66 61 72 00 03 62 6F 78 "
         "00 08 31 30 2E 30 2E 30 2E 32"},
        {"statistics", statistics,
         "transmitted: 1, received: 2, discarded: 3, unrecognized: 4, agedout: 5, inserted: 6, deleted: 7",
         "00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00 06 00 00 00 07"},
        {"no neighbours", none,
         "localPort: { portid: {subType: IfName, id: eth0}, portindex: 2, portdescription: uplink} "
         ",remotePortListSize: {0}",
         "05 00 04 65 74 68 30 02 00 06 75 70 6C 69 6E 6B 00 00"},
    };
    for (const Case& c : cases) {
        // The size reported must equal the number of bytes written; a difference would mean that
        // the two calculations have drifted apart.
        const auto encoded = Encode(c.value, writer);
        EXPECT_FALSE(encoded.failed) << c.name;
        EXPECT_EQ(encoded.size, encoded.bytes.size()) << c.name;
        EXPECT_EQ(Hex(encoded.bytes), c.hex) << c.name;
    }
    // The texts are checked outside the loop by fixed index, so a case inserted in the table
    // shifts the numbers used here.
    EXPECT_EQ(Text(chassis.ToString()), Text(cases[0].text));
    EXPECT_EQ(Text(port.ToString()), Text(cases[1].text));
    EXPECT_EQ(Text(local.ToString()), Text(cases[2].text));
    EXPECT_EQ(Text(remote.ToString()), Text(cases[3].text));
    EXPECT_EQ(Text(statistics.ToString()), Text(cases[4].text));
    EXPECT_EQ(Text(none.ToString()), Text(cases[5].text));
    // The neighbour list: a count, then the ports.
    const auto encoded = Encode(one, writer);
    // The local port takes 16 bytes: 1 for the subtype, 2 + 4 for "eth0", 1 for the index and 2 +
    // 6 for "uplink". The count adds 2.
    EXPECT_EQ(encoded.size, 16u + 2u + remote.GetSize(writer));
    EXPECT_EQ(Hex(Bytes(encoded.bytes.begin() + 16, encoded.bytes.begin() + 18)), "00 01");
    // The expected ending is 24 characters long. The ports themselves are not printed, only how
    // many there are.
    EXPECT_EQ(Text(one.ToString()).substr(Text(one.ToString()).size() - 24), ",remotePortListSize: {1}");
}

TEST(NeighborDiscoveryValues, AnEmptyRemotePortIsTwentyFourBytes)
{
    const Ocp1Writer writer;
    // 8 for the seconds, 1 for the protocol, 3 for each of the three IDs (subtype and empty text)
    // and 2 for each of the three empty texts: 8 + 1 + 9 + 6 = 24.
    EXPECT_EQ(VelinNeighborDiscoveryRemotePort().GetSize(writer), 24u);
}

TEST(NeighborDiscoveryValues, EachValueReadsBackEqual)
{
    const Ocp1Reader reader;
    const Ocp1Writer writer;
    const VelinNeighborDiscoveryLocalPort local(PortId(5, "eth0"), 2, "uplink");
    const VelinNeighborDiscoveryRemotePort remote(9, VELINNEIGHBORDISCOVERYPROTOCOLTYPE_LLDP, PortId(5, "eth0"),
                                                  ChassisId(4, "10.0.0.9"), PortId(7, "x"), "n", "d", "a");
    // The same neighbour is listed twice, so the count of 2 below also shows that duplicates are
    // kept.
    const VelinNeighborsChangedEventData data(local, {remote, remote});
    VelinNeighborsChangedEventData read;
    // Starts at 99 so that the 0 below must have been written by Decode; it means that no byte was
    // left unread.
    uint32_t left = 99;
    ASSERT_TRUE(Decode(read, Encode(data, writer).bytes, reader, &left));
    EXPECT_EQ(left, 0u);
    EXPECT_TRUE(read == data);
    EXPECT_EQ(read.GetRemotePorts().GetCount(), 2u);

    VelinNeighborDiscoveryProtocolStatistics statistics;
    ASSERT_TRUE(Decode(statistics, Encode(VelinNeighborDiscoveryProtocolStatistics(1, 2, 3, 4, 5, 6, 7), writer).bytes,
                       reader));
    // The last and the first counter are checked. As the values run from 1 to 7, a read shifted by
    // one counter would change both.
    EXPECT_EQ(statistics.GetDeleted(), 7u);
    EXPECT_EQ(statistics.GetTransmitted(), 1u);
}

// What survives a failure depends on the class: the IDs and the local port keep the parts already
// read, while the statistics and the event data go back to their defaults.
TEST(NeighborDiscoveryValues, FailedReads)
{
    const Ocp1Reader reader;
    // A port ID with subtype 8 is refused and keeps its subtype.
    VelinNeighborDiscoveryPortId port = PortId(2, "old");
    // The bytes after the 8 form a valid one-character text, so the subtype alone causes the
    // failure.
    EXPECT_FALSE(Decode(port, Bytes{8, 0, 1, 'x'}, reader));
    EXPECT_EQ(port.GetSubType(), VELINNEIGHBORDISCOVERYPORTIDSUBTYPE_PORT);
    // A chassis ID whose text is cut short keeps the subtype it read.
    VelinNeighborDiscoveryChassisId chassis;
    // The length says 5, but one character follows. The ID stays empty and does not take the
    // partial text.
    EXPECT_FALSE(Decode(chassis, Bytes{3, 0, 5, 'a'}, reader));
    EXPECT_EQ(chassis.GetSubType(), VELINNEIGHBORDISCOVERYCHASSISIDSUBTYPE_LLADDR);
    EXPECT_EQ(Text(chassis.GetId()), "");
    // The local port keeps the port ID it read before the missing index.
    VelinNeighborDiscoveryLocalPort local;
    EXPECT_FALSE(Decode(local, Bytes{1, 0, 1, 'p'}, reader));
    EXPECT_EQ(Text(local.GetPortId().GetId()), "p");
    // Statistics cut short: all counters 0.
    VelinNeighborDiscoveryProtocolStatistics statistics(9, 9, 9, 9, 9, 9, 9);
    // Seven counters need 28 bytes. With 27, six of them could be read in full, yet the first is 0
    // as well.
    EXPECT_FALSE(Decode(statistics, Bytes(27, 1), reader));
    EXPECT_EQ(statistics.GetTransmitted(), 0u);
    EXPECT_EQ(statistics.GetDeleted(), 0u);
    // Neighbours whose list announces more ports than arrive: default port, no neighbours.
    VelinNeighborsChangedEventData data(VelinNeighborDiscoveryLocalPort(PortId(1, "a"), 1, "b"),
                                        {VelinNeighborDiscoveryRemotePort()});
    // The local port is complete (port ID "e", index 3, empty description) and the count says 2,
    // but one byte follows where a remote port needs at least 24. The finished local port is
    // dropped too.
    EXPECT_FALSE(Decode(data, Bytes{5, 0, 1, 'e', 3, 0, 0, 0, 2, 0}, reader));
    EXPECT_TRUE(data == VelinNeighborsChangedEventData());
    // Invalid UTF-8 in a text is refused, not repaired.
    VelinNeighborDiscoveryPortId bad;
    // The byte FF cannot occur in UTF-8. Subtype and length are valid, so only the character can
    // be at fault.
    EXPECT_FALSE(Decode(bad, Bytes{5, 0, 1, 0xFF}, reader));
}

}  // namespace

}  // namespace velin_neighbor_discovery_data_types_test
