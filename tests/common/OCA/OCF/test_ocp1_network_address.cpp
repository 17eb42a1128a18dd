// The OCP.1 contents of the address, node-ID and system-interface blobs:
// golden bytes of each blob, decoding of generic values a controller sent,
// and refusal of blobs that are not OCP.1 values.
#include <gtest/gtest.h>

#include <string>

#include "LocalWriter.h"
#include "OcfHostInterface.h"
#include "Ocp1NetworkAddress.h"
#include "Ocp1Reader.h"
#include "Ocp1Writer.h"
#include "fake_ocf_host.h"
#include "oca_marshal_helpers.h"

namespace {

using oca_test::Bytes;
using oca_test::Decode;
using oca_test::Encode;
using oca_test::Hex;

// Gives the content alone, without the length that precedes a blob when it is marshalled;
// WithLength adds that part. An empty blob gives an empty vector.
Bytes BlobBytes(const OcaBlob& blob)
{
    return Bytes(blob.GetData(), blob.GetData() + blob.GetLength());
}

// The length is cut to 16 bits, so the content must stay below 65536 bytes.
OcaBlob MakeBlob(const Bytes& bytes)
{
    return OcaBlob(static_cast<uint16_t>(bytes.size()), bytes.data());
}

// Builds the wire form of a blob by hand, independently of the writer under test: a 2 byte
// big-endian length, then the content. Thirteen bytes of content are preceded by 00 0D.
Bytes WithLength(const Bytes& content)
{
    Bytes bytes{static_cast<uint8_t>(content.size() >> 8), static_cast<uint8_t>(content.size())};
    bytes.insert(bytes.end(), content.begin(), content.end());
    return bytes;
}

const uint8_t kMac[6] = {0x00, 0x1B, 0x21, 0xAA, 0xBB, 0xCC};

// The handle blob of the interface built by MakeInterface().
const Bytes kHandleBlob = {
    0x00, 0x00, 0x00, 0x03,                          // interface index
    0x18,                                            // mask length 24
    0x00, 0x08, '1', '0', '.', '0', '.', '0', '.', '1',  // gateway
    0x00, 0x08, '1', '0', '.', '0', '.', '0', '.', '2',  // DNS server
    0x00, 0x03, 'l', 'a', 'n',                       // DNS domain
    0x01,                                            // link up
    0x00, 0x00, 0x00, 0x00, 0x3B, 0x9A, 0xCA, 0x00,  // 1 Gbit/s
    0x02,                                            // DHCP
    0x00, 0x1B, 0x21, 0xAA, 0xBB, 0xCC,              // MAC, no length
};
// Holds the IP text with its length and no port, unlike the blob of an Ocp1NetworkAddress, which
// ends in two port bytes.
const Bytes kAddressBlob = {0x00, 0x09, '1', '0', '.', '0', '.', '0', '.', '1', '7'};

// The values mirror kHandleBlob field by field, except for the IP address, which goes into
// kAddressBlob. Change a value here and the matching blob has to change too.
Ocp1NetworkSystemInterfaceID MakeInterface()
{
    return Ocp1NetworkSystemInterfaceID(3, OcaString("10.0.0.17"), 24, OcaString("10.0.0.1"), OcaString("10.0.0.2"),
                                        OcaString("lan"), true, 1000000000ull, OCP1IPPARAMETERSTYPE_DHCP,
                                        OcaBlobFixedLen<6>(kMac));
}

class Ocp1AddressTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(OcfHostInterface::GetInstance()->Initialize(m_factory, 0, 0, 0, 0)); }
    void TearDown() override
    {
        OcfHostInterface::GetInstance()->Terminate();
        OcfHostInterface::FreeInstance();
    }
    // Looks for the text anywhere in the log, so a match does not tell which call wrote it or how
    // often.
    bool Logged(const std::string& text) const
    {
        for (const std::string& line : m_factory.lastLogger->sink.Lines()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    fake_ocf::Factory m_factory;
    Ocp1Writer m_writer;
    Ocp1Reader m_reader;
};

TEST_F(Ocp1AddressTest, AddressBlobHoldsHostThenPort)
{
    // An empty text is two length bytes of 0 and port 0 is two more, so a default address still
    // has a 4 byte blob, equal to that of an explicit empty one.
    EXPECT_EQ("00 00 00 00", Hex(BlobBytes(Ocp1NetworkAddress().GetValue())));
    EXPECT_EQ("00 00 00 00", Hex(BlobBytes(Ocp1NetworkAddress(OcaString(""), 0).GetValue())));
    const Ocp1NetworkAddress address(OcaString("10.0.0.99"), 5000);
    // The text length 9 comes first, and the port 5000 is 0x1388. That makes 2 + 9 + 2 = 13 bytes,
    // the 00 0D in front of the generic form below.
    EXPECT_EQ("00 09 31 30 2E 30 2E 30 2E 39 39 13 88", Hex(BlobBytes(address.GetValue())));
    // The generic form on the wire: the blob with its own length first.
    EXPECT_EQ("00 0D 00 09 31 30 2E 30 2E 30 2E 39 39 13 88", Hex(Encode(address, m_writer).bytes));
    // The content is big-endian even when the message around it is not.
    const LocalWriter local;
    const auto inDevice = Encode(address, local);
    // Compares just the two port bytes at the end, because the blob length in front is written by
    // the local writer in its own order.
    EXPECT_EQ(Bytes(inDevice.bytes.end() - 2, inDevice.bytes.end()), (Bytes{0x13, 0x88}));
}

TEST_F(Ocp1AddressTest, AddressFromControllerDecodesAndIgnoresTrailingBytes)
{
    // The port FD E9 is 65001, too large for a signed 16-bit value. AA BB follow the port but are
    // still inside the blob.
    Bytes content = {0x00, 0x04, 'h', 'o', 's', 't', 0xFD, 0xE9, 0xAA, 0xBB};
    const Bytes wire = WithLength(content);
    Ocp1NetworkAddress decoded;
    uint32_t left = 99;
    ASSERT_TRUE(Decode(decoded, wire, m_reader, &left));
    // The ignored bytes count as consumed, because the blob's length covers them. Whatever follows
    // the address in a message is then read from the right place.
    EXPECT_EQ(0u, left);
    EXPECT_EQ(std::string("host"), decoded.GetDestHostOrIPAddress().GetText());
    EXPECT_EQ(65001, decoded.GetPort());

    auto made = Ocp1NetworkAddress::CreateFromBase(OcaNetworkAddress(MakeBlob(content)));
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(65001, made->GetPort());
    // Rebuilt from the fields: the trailing bytes are gone.
    EXPECT_EQ("00 04 68 6F 73 74 FD E9", Hex(BlobBytes(made->GetValue())));
}

TEST_F(Ocp1AddressTest, AddressBlobsThatAreNotOcp1AreRefused)
{
    // Each entry breaks one step of reading: no text length, two of four characters, one of two
    // port bytes, and 0xFF, which never occurs in UTF-8.
    const Bytes cases[] = {
        {},                        // empty
        {0x00, 0x04, 'h', 'o'},    // text cut short
        {0x00, 0x01, 'h', 0x13},   // port cut short
        {0x00, 0x01, 0xFF, 0x13, 0x88},  // not UTF-8
    };
    for (const Bytes& content : cases) {
        SCOPED_TRACE(Hex(content));
        EXPECT_EQ(nullptr, Ocp1NetworkAddress::CreateFromBase(OcaNetworkAddress(MakeBlob(content))));
        // Starts with real values to show that a failed decode clears the text and port instead of
        // keeping the old address.
        Ocp1NetworkAddress decoded(OcaString("old"), 7);
        EXPECT_FALSE(Decode(decoded, WithLength(content), m_reader));
        EXPECT_EQ(std::string(), decoded.GetDestHostOrIPAddress().GetText());
        EXPECT_EQ(0, decoded.GetPort());
    }
    EXPECT_TRUE(Logged("Network address not an Ocp1NetworkAddress"));
}

TEST_F(Ocp1AddressTest, NodeIDBlobIsTheTextAlone)
{
    EXPECT_EQ("00 00", Hex(BlobBytes(Ocp1NetworkNodeID(OcaString("")).GetValue())));
    const Ocp1NetworkNodeID id(OcaString("Ruvi-1"));
    EXPECT_EQ("00 06 52 75 76 69 2D 31", Hex(BlobBytes(id.GetValue())));
    // Two lengths are nested here: the outer 8 covers the blob, and the inner 6 covers the
    // characters of the text.
    EXPECT_EQ("00 08 00 06 52 75 76 69 2D 31", Hex(Encode(id, m_writer).bytes));

    auto made = Ocp1NetworkNodeID::CreateFromBase(OcaNetworkNodeID(MakeBlob({0x00, 0x02, 'a', 'b'})));
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(std::string("ab"), made->GetNodeID().GetText());
    EXPECT_TRUE(*made == OcaNetworkNodeID(MakeBlob({0x00, 0x02, 'a', 'b'})));
}

TEST_F(Ocp1AddressTest, NodeIDWithAnyExtraByteIsRefused)
{
    // The text uses 4 of the 5 bytes, and even a zero byte left over is refused. This is stricter
    // than Ocp1NetworkAddress, which accepts trailing bytes.
    EXPECT_EQ(nullptr, Ocp1NetworkNodeID::CreateFromBase(OcaNetworkNodeID(MakeBlob({0x00, 0x02, 'a', 'b', 0x00}))));
    EXPECT_TRUE(Logged("Network node ID not an Ocp1NetworkNodeID"));
    Ocp1NetworkNodeID decoded(OcaString("kept?"));
    EXPECT_FALSE(Decode(decoded, WithLength({0x00, 0x01, 'a', 'b'}), m_reader));
    // The earlier text is gone after the failed decode, the same rule as for addresses.
    EXPECT_EQ(std::string(), decoded.GetNodeID().GetText());
}

TEST_F(Ocp1AddressTest, SystemInterfaceBlobsInFieldOrder)
{
    const Ocp1NetworkSystemInterfaceID id = MakeInterface();
    EXPECT_EQ(Hex(kHandleBlob), Hex(BlobBytes(id.GetSystemInterfaceHandle())));
    EXPECT_EQ(Hex(kAddressBlob), Hex(BlobBytes(id.GetMyNetworkAddress().GetValue())));
    // Generic layout: handle blob first, then the address.
    Bytes wire = WithLength(kHandleBlob);
    const Bytes address = WithLength(kAddressBlob);
    wire.insert(wire.end(), address.begin(), address.end());
    EXPECT_EQ(Hex(wire), Hex(Encode(id, m_writer).bytes));

    Ocp1NetworkSystemInterfaceID decoded;
    uint32_t left = 1;
    ASSERT_TRUE(Decode(decoded, wire, m_reader, &left));
    EXPECT_EQ(0u, left);
    EXPECT_EQ(3u, decoded.GetInterfaceIndex());
    EXPECT_EQ(std::string("10.0.0.17"), decoded.GetIPAddress().GetText());
    EXPECT_EQ(24, decoded.GetSubnetMaskLength());
    EXPECT_EQ(std::string("10.0.0.1"), decoded.GetDefaultGateway().GetText());
    EXPECT_EQ(std::string("10.0.0.2"), decoded.GetDnsServer().GetText());
    EXPECT_EQ(std::string("lan"), decoded.GetDnsDomainName().GetText());
    EXPECT_TRUE(decoded.GetLinkUp());
    EXPECT_EQ(1000000000ull, decoded.GetAdapterSpeed());
    EXPECT_EQ(OCP1IPPARAMETERSTYPE_DHCP, decoded.GetIPParametersType());
    EXPECT_TRUE(decoded.GetMacAddress() == OcaBlobFixedLen<6>(kMac));
    EXPECT_TRUE(decoded == id);

    const Ocp1NetworkSystemInterfaceID empty;
    // The fixed fields and empty texts add up to 27: index 4, mask 1, three text lengths 6, link
    // 1, speed 8, type 1 and MAC 6.
    EXPECT_EQ(Hex(Bytes(27, 0x00)),
              Hex(BlobBytes(empty.GetSystemInterfaceHandle())));
    const Ocp1NetworkSystemInterfaceID indexOnly(7);
    EXPECT_EQ(7u, indexOnly.GetInterfaceIndex());
    // The index is a big-endian 32-bit number at the start, so a small value shows in its fourth
    // byte.
    EXPECT_EQ(0x07, BlobBytes(indexOnly.GetSystemInterfaceHandle())[3]);
}

TEST_F(Ocp1AddressTest, SystemInterfaceBlobsThatAreNotOcp1AreRefused)
{
    Bytes typeFour = kHandleBlob;
    // The type byte stands just before the 6 MAC bytes that end the blob, hence 7 from the end. It
    // changes from 2 (DHCP) to 4, which is refused.
    typeFour[typeFour.size() - 7] = 0x04;
    Bytes addressWithMore = kAddressBlob;
    addressWithMore.push_back(0x00);
    Bytes handleWithMore = kHandleBlob;
    handleWithMore.push_back(0x00);
    // Drops the last MAC byte. The MAC has no length of its own, so the shortage shows only when
    // the blob runs out.
    const Bytes handleShort(kHandleBlob.begin(), kHandleBlob.end() - 1);
    struct Case
    {
        const char* name;
        Bytes handle;
        Bytes address;
    };
    // One half of each pair is valid, so the refusal can be traced to the other half. Here the
    // address blob may not carry bytes after its text.
    const Case cases[] = {
        {"IP-parameters type 4", typeFour, kAddressBlob},
        {"address blob with bytes after the IP text", kHandleBlob, addressWithMore},
        {"handle blob with an extra byte", handleWithMore, kAddressBlob},
        {"handle blob one byte short", handleShort, kAddressBlob},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OcaNetworkSystemInterfaceID generic(MakeBlob(c.handle), OcaNetworkAddress(MakeBlob(c.address)));
        EXPECT_EQ(nullptr, Ocp1NetworkSystemInterfaceID::CreateFromBase(generic));
        Bytes wire = WithLength(c.handle);
        const Bytes address = WithLength(c.address);
        wire.insert(wire.end(), address.begin(), address.end());
        // Begins as a complete interface with index 3, so an index of 0 afterwards proves that the
        // failed decode reset it.
        Ocp1NetworkSystemInterfaceID decoded = MakeInterface();
        EXPECT_FALSE(Decode(decoded, wire, m_reader));
        EXPECT_EQ(0u, decoded.GetInterfaceIndex());
    }
    EXPECT_TRUE(Logged("Network System Interface ID not an Ocp1NetworkSystemInterfaceID."));

    // The unaltered blobs are accepted, which ties the refusals above to the single change made in
    // each case.
    const OcaNetworkSystemInterfaceID good(MakeBlob(kHandleBlob), OcaNetworkAddress(MakeBlob(kAddressBlob)));
    auto made = Ocp1NetworkSystemInterfaceID::CreateFromBase(good);
    ASSERT_NE(nullptr, made);
    EXPECT_TRUE(*made == MakeInterface());
}

TEST_F(Ocp1AddressTest, CopiesAndAssignmentsKeepFieldsAndBlobsTogether)
{
    Ocp1NetworkAddress address(OcaString("a"), 1);
    // Assigns over an address that already has content. The blob checked below must come from the
    // new fields, with no trace of "a" or port 1.
    address = Ocp1NetworkAddress(OcaString("bb"), 2);
    EXPECT_EQ(std::string("bb"), address.GetDestHostOrIPAddress().GetText());
    EXPECT_EQ("00 02 62 62 00 02", Hex(BlobBytes(address.GetValue())));

    Ocp1NetworkSystemInterfaceID id;
    // The source is a temporary that is gone after this statement, so the copy below depends on
    // what the assignment stored in id.
    id = MakeInterface();
    const Ocp1NetworkSystemInterfaceID copy(id);
    EXPECT_EQ(Hex(kHandleBlob), Hex(BlobBytes(copy.GetSystemInterfaceHandle())));
    EXPECT_EQ(std::string("lan"), copy.GetDnsDomainName().GetText());
}

}  // namespace
