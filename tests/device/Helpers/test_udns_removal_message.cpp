// The DNS UPDATE that removes a stale service, byte for byte, and the check
// of the server's answer.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "named_cases.h"
#include "uDNSRemovalMessage.h"

namespace {

using udns_removal::BuildRemovalMessage;
using udns_removal::RemovedService;

// The builder returns the length it wrote and the buffer shrinks to that. A refusal returns 0, so
// an empty vector means the service was refused.
std::vector<uint8_t> Build(const RemovedService& service, uint16_t id = 0x0102)
{
    std::vector<uint8_t> buffer(udns_removal::kMessageCapacity, 0);
    buffer.resize(BuildRemovalMessage(service, id, buffer.data(), buffer.size()));
    return buffer;
}

// Each label becomes a length byte and its text, so "_udp" gives 4 and four characters. No closing
// zero is added: the caller ends the name with a 0 or a pointer.
std::vector<uint8_t> Labels(std::initializer_list<std::string> labels)
{
    std::vector<uint8_t> bytes;
    for (const std::string& label : labels) {
        bytes.push_back(static_cast<uint8_t>(label.size()));
        bytes.insert(bytes.end(), label.begin(), label.end());
    }
    return bytes;
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// Closes both expected messages: an OPT record (type 41) under the root name, whose 8 bytes of
// data are option 2 with the 4-byte value 0x1C20, or 7200.
const std::vector<uint8_t> kLeaseOption = {0, 0, 41, 0x05, 0xA0, 0, 0, 0, 0, 0, 8, 0, 2, 0, 4, 0, 0, 0x1C, 0x20};

TEST(RemovalMessage, PortAndTxtGiveSrvTxtPtrWithCompressedNames)
{
    const RemovedService service{"Dev1", "_velinclock._udp", "parent.tamor.velin", "dev1.other.net", 1, {"a=1", "bb"}};
    // The ID, 0x28 for opcode 5 (UPDATE), then the counts: one zone, no prerequisites, three
    // updates, one additional record.
    std::vector<uint8_t> expected = {0x01, 0x02, 0x28, 0x00, 0, 1, 0, 0, 0, 3, 0, 1};
    Append(expected, Labels({"parent", "tamor", "velin"}));
    Append(expected, {0, 0, 6, 0, 1});
    // SRV at offset 36: instance label, type labels at 41, pointer to the zone.
    ASSERT_EQ(36u, expected.size());
    Append(expected, Labels({"Dev1", "_velinclock", "_udp"}));
    // Class 254 (NONE) with TTL 0 deletes only the record whose data matches, so the data must be
    // exact. Its length 31 is 6 bytes of priority, weight and port, 24 of target labels and the
    // closing zero.
    Append(expected, {0xC0, 0x0C, 0, 33, 0, 254, 0, 0, 0, 0, 0, 31, 0, 0, 0, 0, 0, 1});
    // Only the first label of the host survives; the zone takes the place of "other.net". The
    // target is spelled out without a pointer.
    Append(expected, Labels({"dev1", "parent", "tamor", "velin"}));
    expected.push_back(0);
    // TXT names the SRV's name, PTR its type labels and points its data at the instance.
    Append(expected, {0xC0, 36, 0, 16, 0, 254, 0, 0, 0, 0, 0, 7, 3, 'a', '=', '1', 2, 'b', 'b'});
    Append(expected, {0xC0, 41, 0, 12, 0, 254, 0, 0, 0, 0, 0, 2, 0xC0, 36});
    Append(expected, kLeaseOption);
    EXPECT_EQ(expected, Build(service));
}

TEST(RemovalMessage, NoPortNoTxtGivesOnlyThePtrWithTheFullInstanceName)
{
    // The empty host passes because port 0 leaves out the SRV record, the one that would carry it.
    const RemovedService service{"Dev1", "_velindomain._udp", "tamor.velin", "", 0, {}};
    std::vector<uint8_t> expected = {0x01, 0x02, 0x28, 0x00, 0, 1, 0, 0, 0, 1, 0, 1};
    Append(expected, Labels({"tamor", "velin"}));
    Append(expected, {0, 0, 6, 0, 1});
    Append(expected, Labels({"_velindomain", "_udp"}));
    Append(expected, {0xC0, 0x0C, 0, 12, 0, 254, 0, 0, 0, 0, 0, 25});
    // No earlier record holds the instance name to point at. The length 25 is 5 + 13 + 5 for these
    // labels and 2 for the zone pointer.
    Append(expected, Labels({"Dev1", "_velindomain", "_udp"}));
    Append(expected, {0xC0, 0x0C});
    Append(expected, kLeaseOption);
    EXPECT_EQ(expected, Build(service));
}

TEST(RemovalMessage, TxtWithoutPortWritesTheNameInFullOnce)
{
    const RemovedService service{"A b.c", "_t._udp", "x.y", "h", 0, {"k"}};
    const std::vector<uint8_t> message = Build(service);
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(2, message[9]) << "UPCOUNT";
    // Zone "x.y" ends at 17; the TXT name starts at 21 and holds the
    // instance as one label, dots included.
    EXPECT_EQ(5, message[21]);
    EXPECT_EQ('A', message[22]);
    // Instance label 6, type labels 3 and 5, zone pointer 2, fixed fields 10 and data 2 put the
    // PTR at 49. Its own data follows 12 bytes later, after a 2-byte name and 10 fixed bytes.
    const size_t ptrName = 21 + 6 + 3 + 5 + 2 + 10 + 2;
    ASSERT_GT(message.size(), ptrName + 14);
    EXPECT_EQ(0xC0, message[ptrName]);
    EXPECT_EQ(27, message[ptrName + 1]) << "the type labels of the TXT record's name";
    EXPECT_EQ(0xC0, message[ptrName + 12]);
    EXPECT_EQ(21, message[ptrName + 13]) << "the instance";
}

TEST(RemovalMessage, PointersPastOffset255UseTheFourteenBitForm)
{
    // A zone of 200 bytes and a long instance label put the type labels past 255.
    std::string zone;
    for (int i = 0; i < 4; ++i) {
        zone += std::string(48, static_cast<char>('a' + i)) + ".";
    }
    zone += "velin";
    const RemovedService service{std::string(60, 'N'), "_velinclock._udp", zone, "host.x", 1, {"k=v"}};
    const std::vector<uint8_t> message = Build(service);
    ASSERT_FALSE(message.empty());
    // An encoded name is two bytes longer than its dotted text, for the first length byte and the
    // closing zero: 12 + 201 + 2 + 4 = 219.
    const size_t srvName = 12 + zone.size() + 2 + 4;
    // Skips the length byte and 60 characters of the instance: 219 + 61 = 280, or 0x118, so the
    // pointer must read C1 18.
    const size_t typeLabels = srvName + 61;
    ASSERT_GT(typeLabels, 255u);
    // The PTR's name: find the 14-bit pointer to the type labels.
    const uint8_t high = static_cast<uint8_t>(0xC0 | (typeLabels >> 8));
    const uint8_t low = static_cast<uint8_t>(typeLabels & 0xFF);
    bool found = false;
    for (size_t i = typeLabels; i + 1 < message.size(); ++i) {
        found = found || (message[i] == high && message[i + 1] == low);
    }
    EXPECT_TRUE(found) << "no pointer 0x" << std::hex << int(high) << int(low);
    // No one-byte pointer holding only the low 8 bits of an offset.
    const uint8_t truncated = static_cast<uint8_t>(typeLabels & 0xFF);
    // C0 18 would be a well-formed pointer to offset 24, inside the zone name, so a truncated
    // offset would silently name something else.
    for (size_t i = typeLabels; i + 1 < message.size(); ++i) {
        EXPECT_FALSE(message[i] == 0xC0 && message[i + 1] == truncated) << "at " << i;
    }
}

struct RefusedCase
{
    std::string name;
    RemovedService service;
};

TEST(RemovalMessage, RefusesWhatADnsMessageCannotCarry)
{
    // Each case breaks one limit and keeps the other fields valid. The bad hosts need port 1,
    // since without a port the host is not written. The last case has legal strings, but eight of
    // them take 2048 bytes with their length bytes.
    const std::vector<RefusedCase> cases = {
        {"instance label of 64 bytes", {std::string(64, 'n'), "_t._udp", "x.y", "h", 1, {}}},
        {"empty instance name", {"", "_t._udp", "x.y", "h", 1, {}}},
        {"domain label of 64 bytes", {"n", "_t._udp", std::string(64, 'd') + ".y", "h", 0, {}}},
        {"empty label inside the type", {"n", "_t.._udp", "x.y", "h", 0, {}}},
        {"empty label inside the domain", {"n", "_t._udp", "x..y", "h", 0, {}}},
        {"TXT string of 256 bytes", {"n", "_t._udp", "x.y", "h", 0, {std::string(256, 't')}}},
        {"host label of 64 bytes", {"n", "_t._udp", "x.y", std::string(64, 'h') + ".z", 1, {}}},
        {"empty host with a port", {"n", "_t._udp", "x.y", "", 1, {}}},
        {"larger than the buffer", {"n", "_t._udp", "x.y", "h", 0, std::vector<std::string>(8, std::string(255, 't'))}},
    };
    for (const RefusedCase& c : cases) {
        // The 16 extra bytes are not declared to the builder; the first of them must keep its
        // 0xEE.
        std::vector<uint8_t> buffer(udns_removal::kMessageCapacity + 16, 0xEE);
        EXPECT_EQ(0u, BuildRemovalMessage(c.service, 1, buffer.data(), udns_removal::kMessageCapacity)) << c.name;
        EXPECT_EQ(0xEE, buffer[udns_removal::kMessageCapacity]) << c.name << ": wrote past the buffer";
    }
}

TEST(RemovalMessage, LimitsThemselvesAreAccepted)
{
    const RemovedService service{std::string(63, 'n'), "_t._udp", "x.y", std::string(63, 'h'), 1, {std::string(255, 't')}};
    EXPECT_FALSE(Build(service).empty());
    // One trailing dot is accepted where an empty inner label is refused, and an empty TXT string
    // is legal though an empty label is not.
    const RemovedService trailingDots{"n", "_t._udp.", "x.y.", "h.", 1, {""}};
    EXPECT_FALSE(Build(trailingDots).empty());
}

struct ReplyCase
{
    std::string name;
    std::vector<uint8_t> datagram;
    udns_removal::ReplyVerdict verdict;
    // Compared only when the verdict is kAnswer.
    uint8_t rcode;
};

TEST(RemovalReply, OnlyTheAnswerToOurUpdateCounts)
{
    using V = udns_removal::ReplyVerdict;
    // 0xA8 is the response bit 0x80 plus opcode 5 as 0x28; the last two cases each lack one of
    // these. Four bytes suffice for a verdict, as the result code sits in the fourth.
    const std::vector<ReplyCase> cases = {
        {"success", {0x12, 0x34, 0xA8, 0x00}, V::kAnswer, 0},
        {"refused", {0x12, 0x34, 0xA8, 0x05, 0, 0, 0, 0, 0, 0, 0, 0}, V::kAnswer, 5},
        {"three bytes", {0x12, 0x34, 0xA8}, V::kShort, 0},
        {"nothing", {}, V::kShort, 0},
        {"other ID", {0x12, 0x35, 0xA8, 0x00}, V::kForeign, 0},
        {"a query, not a response", {0x12, 0x34, 0x28, 0x00}, V::kForeign, 0},
        {"a response of opcode QUERY", {0x12, 0x34, 0x80, 0x00}, V::kForeign, 0},
    };
    for (const ReplyCase& c : cases) {
        uint8_t rcode = 0;
        // The empty datagram goes in as a null pointer with size 0, so the length has to be
        // checked before a byte is read.
        EXPECT_EQ(c.verdict, udns_removal::CheckReply(c.datagram.empty() ? nullptr : c.datagram.data(),
                                                      c.datagram.size(), 0x1234, rcode))
            << c.name;
        if (c.verdict == V::kAnswer) {
            EXPECT_EQ(c.rcode, rcode) << c.name;
        }
    }
}

}  // namespace
