// The routing agent's values and event data: OCP.1 bytes, texts, equality
// across classes, and what a failed read leaves behind.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Ocp1Reader.h"
#include "Ocp1Writer.h"
#include "VelinRuviDataTypes.h"
#include "VelinRuviEventData.h"
#include "oca_marshal_helpers.h"

namespace velin_ruvi_data_types_test {

namespace {

using oca_test::Bytes;
using oca_test::Decode;
using oca_test::Encode;
using oca_test::Hex;

// On the wire this is 00 00 13 88 00 03 00 05: the emitter 5000 in four bytes, then the two halves
// of the event ID in two bytes each.
const OcaEvent kPtpEvent(5000, OcaEventID(3, 5));

// Gives a std::string, so that texts can be compared by content and joined with +.
std::string Text(const OcaString& text)
{
    return text.GetText();
}

// Values without a name are printed as their decimal number, but the same values are refused when
// read.
TEST(VelinRuviEnumerations, TextsAndReadRanges)
{
    EXPECT_EQ(Text(ValueToString(VELINRUVIDEVICETYPE_ENTERPRISE)), "Enterprise");
    EXPECT_EQ(Text(ValueToString(VELINRUVIDEVICETYPE_SLAVE)), "Slave");
    EXPECT_EQ(Text(ValueToString(VELINRUVIDEVICETYPE_SLAVE_SINGLE_NODE)), "SlaveSingleNode");
    EXPECT_EQ(Text(ValueToString(static_cast<VelinRuviDeviceType>(5))), "5");
    // The position in the table is the value: Master is 6 and Slave is 9, the numbers that appear
    // in the bytes of the PTP event data further down.
    const char* const states[] = {"Startup", "Initializing", "Faulty",  "Disabled",     "Listening",
                                  "PreMaster", "Master",     "Passive", "Uncalibrated", "Slave"};
    for (uint8_t value = 0; value < 10; ++value) {
        EXPECT_EQ(Text(ValueToString(static_cast<VelinRuviPortState>(value))), states[value]);
    }
    EXPECT_EQ(Text(ValueToString(static_cast<VelinRuviPortState>(10))), "10");

    const Ocp1Reader reader;
    // The cases sit on the borders: 2 is the last device type and 9 the last port state, so 3 and
    // 10 are the first values refused.
    struct Case
    {
        uint8_t wire;
        bool deviceTypeRead;
        bool portStateRead;
    } cases[] = {{0, true, true}, {2, true, true}, {3, false, true}, {9, false, true}, {10, false, false}, {255, false, false}};
    for (const Case& c : cases) {
        const uint8_t* cursor = &c.wire;
        uint32_t left = 1;
        VelinRuviDeviceType type = VELINRUVIDEVICETYPE_SLAVE;
        EXPECT_EQ(UnmarshalValue(type, left, &cursor, reader), c.deviceTypeRead) << int(c.wire);
        // The second read needs the same single byte again, so both cursor and count are restored.
        cursor = &c.wire;
        left = 1;
        VelinRuviPortState state = VELINRUVIPORTSTATE_MASTER;
        EXPECT_EQ(UnmarshalValue(state, left, &cursor, reader), c.portStateRead) << int(c.wire);
    }
}

TEST(VelinRuviValues, WireBytesAndTexts)
{
    const Ocp1Writer writer;
    // Each counter takes four bytes, high byte first. Four different values reveal a swapped pair.
    const VelinRuviTraffic traffic(1, 2, 3, 4);
    EXPECT_EQ(Hex(Encode(traffic, writer).bytes), "00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04");
    EXPECT_EQ(Text(traffic.ToString()), "rxTraffic: 1, rxErrors: 2, txTraffic: 3, txErrors: 4");

    const VelinDnsSubdomain subdomain("10.0.0.1", "sub");
    EXPECT_EQ(Hex(Encode(subdomain, writer).bytes), "00 08 31 30 2E 30 2E 30 2E 31 00 03 73 75 62");
    EXPECT_EQ(Text(subdomain.ToString()), "IpAddress: {10.0.0.1}, subdomain: {sub}");

    const VelinRedundantUnicastDevice device("a", "b", "c");
    EXPECT_EQ(Hex(Encode(device, writer).bytes), "00 01 61 00 01 62 00 01 63");
    EXPECT_EQ(Text(device.ToString()), "VirtualAddress: a, deviceIpAddress1: b, deviceIpAddress2: c");

    // A list is a two-byte count followed by its items with nothing in between, so the bytes after
    // 00 01 are those of the subdomain alone.
    OcaList<VelinDnsSubdomain> list{subdomain};
    EXPECT_EQ(Hex(Encode(list, writer).bytes), "00 01 00 08 31 30 2E 30 2E 30 2E 31 00 03 73 75 62");
}

// Two behaviours are fixed here: the counters are all reset, while the classes made of texts are
// left partly filled. A caller must not use such a value after a failed read.
TEST(VelinRuviValues, FailedReads)
{
    const Ocp1Reader reader;
    // Traffic: a short read zeroes all four counters.
    VelinRuviTraffic traffic(9, 9, 9, 9);
    // Ten bytes hold two whole counters and half of the third. The 1 and 2 that could be read do
    // not survive either.
    EXPECT_FALSE(Decode(traffic, Bytes{0, 0, 0, 1, 0, 0, 0, 2, 0, 0}, reader));
    EXPECT_EQ(traffic, VelinRuviTraffic());
    // Subdomain and redundant device keep what was read before the failing string.
    VelinDnsSubdomain subdomain;
    // The first text is complete; the second announces five characters and brings one.
    EXPECT_FALSE(Decode(subdomain, Bytes{0, 1, 'x', 0, 5, 'a'}, reader));
    EXPECT_EQ(Text(subdomain.GetIpAddress()), "x");
    VelinRedundantUnicastDevice device;
    // The third text has its length, 2, but no characters, so the two texts before it are kept.
    EXPECT_FALSE(Decode(device, Bytes{0, 1, 'v', 0, 1, 'a', 0, 2}, reader));
    EXPECT_EQ(Text(device.GetVirtualAddress()), "v");
    EXPECT_EQ(Text(device.GetDeviceIpAddress1()), "a");
}

// All event data begins with the same eight bytes, the emitter and the event ID, and the fields of
// the class follow.
TEST(VelinRuviEventDataWire, SizesAndBytes)
{
    const Ocp1Writer writer;
    struct Case
    {
        const char* name;
        // The data is held through the base class, so encoding, cloning and comparing below must
        // reach the derived class by virtual calls. The pointer also makes a case impossible to
        // copy, hence the loop by reference.
        std::unique_ptr<OcaEventData> data;
        std::string hex;
    };
    // Worked values: 471 is 01 D7 in hex, sent in four bytes. The device type and the port states
    // take one byte each, and so does a boolean, as 01 or 00.
    Case cases[] = {
        {"memory", std::make_unique<VelinMemoryUtilizationEventData>(OcaEvent(5000, OcaEventID(3, 1)), uint8_t{1}),
         "00 00 13 88 00 03 00 01 01"},
        {"dns use", std::make_unique<VelinDnsUtilizationEventData>(OcaEvent(5000, OcaEventID(3, 2)), 471u),
         "00 00 13 88 00 03 00 02 00 00 01 D7"},
        {"node name",
         std::make_unique<VelinNodeNameInformationEventData>(OcaEvent(5000, OcaEventID(3, 3)), "n", "d", "z", "i"),
         "00 00 13 88 00 03 00 03 00 01 6E 00 01 64 00 01 7A 00 01 69"},
        {"domain name",
         std::make_unique<VelinDomainNameInformationEventData>(OcaEvent(5000, OcaEventID(3, 4)),
                                                               VELINRUVIDEVICETYPE_SLAVE_SINGLE_NODE, "n", "s", "d",
                                                               "i", "m"),
         "00 00 13 88 00 03 00 04 02 00 01 6E 00 01 73 00 01 64 00 01 69 00 01 6D"},
        {"ptp",
         std::make_unique<VelinPtpInformationEventData>(kPtpEvent, uint8_t{2}, VELINRUVIPORTSTATE_SLAVE,
                                                        VELINRUVIPORTSTATE_MASTER),
         "00 00 13 88 00 03 00 05 02 09 06"},
        {"dns", std::make_unique<VelinDnsInformationEventData>(OcaEvent(5000, OcaEventID(3, 6)), true, false, true),
         "00 00 13 88 00 03 00 06 01 00 01"},
    };
    for (const Case& c : cases) {
        const auto encoded = Encode(*c.data, writer);
        EXPECT_FALSE(encoded.failed) << c.name;
        EXPECT_EQ(Hex(encoded.bytes), c.hex) << c.name;
        EXPECT_EQ(encoded.size, encoded.bytes.size()) << c.name;
        // Round trip through a clone of the same class.
        std::unique_ptr<OcaEventData> copy(c.data->Clone());
        // Clone returns a new object that the unique_ptr takes over. A clone cut down to the base
        // class would fail here, since data of different classes is never equal in these tests.
        EXPECT_TRUE(*copy == *c.data) << c.name;
    }
}

// Unlike the text classes above, event data keeps nothing from a failed read, not even the event
// that was read first.
TEST(VelinRuviEventDataRead, PortStateOutOfRangeResetsEverything)
{
    const Ocp1Reader reader;
    VelinPtpInformationEventData data(kPtpEvent, 3, VELINRUVIPORTSTATE_SLAVE, VELINRUVIPORTSTATE_MASTER);
    // Only the last byte is wrong: 0A is 10, one past the last port state. The event, the device
    // count 2 and the unicast state 9 were all readable.
    EXPECT_FALSE(Decode(data, Bytes{0x00, 0x00, 0x13, 0x88, 0x00, 0x03, 0x00, 0x05, 0x02, 0x09, 0x0A}, reader));
    EXPECT_EQ(data.GetEvent(), OcaEvent());
    EXPECT_EQ(data.GetNumberOfUnicastDevices(), 0);
    EXPECT_EQ(data.GetUnicastPortState(), VELINRUVIPORTSTATE_STARTUP);
    EXPECT_EQ(data.GetMulticastPortState(), VELINRUVIPORTSTATE_STARTUP);

    VelinPtpInformationEventData good;
    // The same bytes with 06 at the end succeed, which shows that the state was the sole cause
    // above.
    EXPECT_TRUE(Decode(good, Bytes{0x00, 0x00, 0x13, 0x88, 0x00, 0x03, 0x00, 0x05, 0x02, 0x09, 0x06}, reader));
    EXPECT_TRUE(good == VelinPtpInformationEventData(kPtpEvent, 2, VELINRUVIPORTSTATE_SLAVE, VELINRUVIPORTSTATE_MASTER));

    // A device type above 2 fails the domain-name data as well.
    VelinDomainNameInformationEventData domain;
    // The ten zeros after the type are five empty texts, so the data is complete and only the type
    // 3 can make the read fail.
    EXPECT_FALSE(Decode(domain, Bytes{0x00, 0x00, 0x13, 0x88, 0x00, 0x03, 0x00, 0x04, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                        reader));
    // Strings that end early fail the node-name data.
    VelinNodeNameInformationEventData node;
    // The node name "n" and the second text are whole; the third announces four characters and has
    // one.
    EXPECT_FALSE(Decode(node, Bytes{0x00, 0x00, 0x13, 0x88, 0x00, 0x03, 0x00, 0x03, 0, 1, 'n', 0, 1, 'd', 0, 4, 'z'},
                        reader));
    // The name was readable but is empty afterwards, so the failure reaches back to the fields
    // before it.
    EXPECT_EQ(Text(node.GetNodeName()), "");
}

// Two events are equal only if class, event and fields agree. Between first and second just the
// emitter differs, 5000 against 5001.
TEST(VelinRuviEventDataEquality, EmitterAndClassMatter)
{
    const VelinDnsInformationEventData first(OcaEvent(5000, OcaEventID(3, 6)), true, true, false);
    const VelinDnsInformationEventData second(OcaEvent(5001, OcaEventID(3, 6)), true, true, false);
    const VelinDnsInformationEventData same(OcaEvent(5000, OcaEventID(3, 6)), true, true, false);
    EXPECT_FALSE(first == second);
    EXPECT_TRUE(first == same);
    // The event is the same as in first, so only the class can make the two unequal.
    const VelinNodeNameInformationEventData node(OcaEvent(5000, OcaEventID(3, 6)), "", "", "", "");
    // Both directions are checked, because the object on the left decides which comparison runs.
    EXPECT_FALSE(node == first);
    EXPECT_FALSE(first == node);
    // A plain base object with the same event is not equal either; the derived class does not
    // settle for matching the common part.
    EXPECT_FALSE(first == OcaEventData(OcaEvent(5000, OcaEventID(3, 6))));
}

TEST(VelinRuviEventDataText, FieldNamesAndValues)
{
    const VelinPtpInformationEventData ptp(kPtpEvent, 2, VELINRUVIPORTSTATE_SLAVE, VELINRUVIPORTSTATE_MASTER);
    // The front part is taken from the base class itself, so this test fixes only the fields added
    // behind it, each led by a comma without a space.
    EXPECT_EQ(Text(ptp.ToString()), Text(OcaEventData(kPtpEvent).ToString()) +
                                        ",numberOfUnicastDevices: 2,unicastPortState: Slave,multicastPortState: Master");
    // The outer values are true and the middle one false, so swapping the middle one with a
    // neighbour would change the text.
    const VelinDnsInformationEventData dns(OcaEvent(), true, false, true);
    EXPECT_EQ(Text(dns.ToString()), Text(OcaEventData().ToString()) +
                                        ",enabled: true,namedRunning: false,dnsextRunning: true");
    const VelinDomainNameInformationEventData domain(OcaEvent(), VELINRUVIDEVICETYPE_ENTERPRISE, "n", "s", "d", "i",
                                                     "m");
    EXPECT_EQ(Text(domain.ToString()),
              Text(OcaEventData().ToString()) +
                  ",deviceType: Enterprise,nodeName: n,subDomainName: s,dnsServer: d,ipAddress: i,subnetMask: m");
}

}  // namespace

}  // namespace velin_ruvi_data_types_test
