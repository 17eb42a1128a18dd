// The walk over a name server's datagram before libldns sees it: what arrived
// bounds every count, name, pointer and record, and TSIG records stand only
// where a server would accept them (one, the very last record).
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DnsSdNames.h"
#include "DnsWireCheck.h"
#include "UnicastDnsReply.h"
#include "named_cases.h"

// After the C++ headers: ldns's headers may redefine bool for C.
#include <ldns/ldns.h>

namespace dns_wire_check_test {

namespace {

using unicast_dns::WireVerdict;

constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypePtr = 12;
constexpr uint16_t kTypeOpt = 41;
constexpr uint16_t kClassAny = 255;
// Shared by the header, the original-ID field in the TSIG data and the question that ParseReply
// matches against, so one change moves all three together.
constexpr uint16_t kId = 0x4242;
// The DNS response and authoritative-answer bits, with opcode and response code left zero.
constexpr uint16_t kReplyFlags = 0x8400;

// High byte first, as DNS sends numbers: 300 becomes 0x01 0x2c. The braces build a string of
// exactly two characters, so a zero byte is kept: U16(1) is 0x00 0x01.
std::string U16(uint16_t value)
{
    return {static_cast<char>(value >> 8), static_cast<char>(value & 0xff)};
}

// The counts are written as given and never compared with what follows, which lets a case claim
// more records than it carries. The result is 12 bytes, so whatever comes next starts at offset
// 12, the offset the compressed names point to.
std::string Header(uint16_t questions, uint16_t answers, uint16_t authority, uint16_t additional)
{
    return U16(kId) + U16(kReplyFlags) + U16(questions) + U16(answers) + U16(authority) + U16(additional);
}

// "_x._tcp.d." right after the header (offset 12), type PTR, class IN.
const std::string kQuestionName("\2_x\4_tcp\1d\0", 11);
// Built from the constant above it, so the order of definition matters: these strings are
// initialized at run time, from top to bottom.
const std::string kQuestion = kQuestionName + U16(kTypePtr) + U16(1);
// The question's name by a pointer to it.
const std::string kToQuestion("\xc0\x0c", 2);

// Lays out owner, type, class, a TTL of 60, data length and data. The length is taken from the
// data, so a record is consistent until a case cuts it; data must stay under 65536 bytes for its
// size to fit the field. Literals with zero bytes need an explicit length, or the string would end
// at the first zero.
std::string Record(const std::string& owner, uint16_t type, const std::string& data, uint16_t rrclass = 1)
{
    return owner + U16(type) + U16(rrclass) + std::string("\0\0\0\x3c", 4) + U16(data.size()) + data;
}

// The PTR answer "a._x._tcp.d.", its target compressed.
const std::string kAnswer = Record(kToQuestion, kTypePtr, std::string("\1a\xc0\x0c", 4));

// The data adds up to 61 bytes: algorithm name 13, time 6, fudge 2, MAC size 2, MAC 32, original
// ID 2, error 2 and other length 2. The MAC is filler, so these tests rest on where the record
// stands and not on a signature that verifies.
std::string Tsig()
{
    const std::string algorithm("\x0bhmac-sha256\0", 13);
    const std::string time("\0\0\x65\x00\x00\x00", 6);
    const std::string mac(32, '\x5a');
    return Record(std::string("\3key\0", 5), unicast_dns::kTypeTsig,
                  algorithm + time + U16(300) + U16(mac.size()) + mac + U16(kId) + U16(0) + U16(0), kClassAny);
}

// An OPT pseudo-record: a root owner, the payload size as its class.
std::string Opt()
{
    return Record(std::string("\0", 1), kTypeOpt, "", 1232);
}

// The caller's counts have to match the records passed in, unless the mismatch is what the case is
// about. One question and one answer are already counted and written.
std::string Reply(uint16_t authority, uint16_t additional, const std::string& records)
{
    return Header(1, 1, authority, additional) + kQuestion + kAnswer + records;
}

// drop must not exceed the size: the subtraction would wrap and substr would then return the whole
// string.
std::string Cut(const std::string& bytes, size_t drop)
{
    return bytes.substr(0, bytes.size() - drop);
}

// Three labels of 63 bytes: 193 bytes on the wire.
std::string LongName()
{
    // As the question's name it sits at offset 12, where kToQuestion points. A 63-byte label
    // before that pointer makes 64 + 193 = 257 bytes, over the limit of 255; a 61-byte label makes
    // 62 + 193 = 255, which just fits.
    std::string name;
    for (char fill : {'a', 'b', 'c'})
        name += std::string(1, '\x3f') + std::string(63, fill);
    return name + std::string(1, '\0');
}

struct WireCase {
    std::string name;
    std::string bytes;
    // The exact reason expected, so a datagram refused on other grounds than its case intends also
    // fails.
    WireVerdict verdict;
};
using named_cases::PrintTo;

class WireCheck : public ::testing::TestWithParam<WireCase>
{
};

TEST_P(WireCheck, DropsWhatCannotBeReadOrCarriesAMisplacedTsig)
{
    const WireCase& c = GetParam();
    // A string keeps a terminating zero behind its bytes, so reading one byte too far would go
    // unnoticed in this first call; the copy below has no such byte.
    EXPECT_EQ(unicast_dns::CheckWire(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.verdict);
    // Exactly what arrived: a read past it is the sanitizer's to see.
    const std::vector<uint8_t> exact(c.bytes.begin(), c.bytes.end());
    // The empty case passes a null pointer with size zero, since data() of an empty vector may or
    // may not be null.
    EXPECT_EQ(unicast_dns::CheckWire(exact.empty() ? nullptr : exact.data(), exact.size()), c.verdict);
}

// The verdict depends on where the bytes run out: kShort before a name begins or within fixed
// fields, kBadName inside a name, kBadRecordData when fewer data bytes remain than the length
// field states. LastAnswerIsTsig ends the datagram with its TSIG and is still refused, because the
// record counts as an answer and not as additional.
INSTANTIATE_TEST_SUITE_P(
    Replies, WireCheck,
    ::testing::Values(
        WireCase{"OrdinaryReply", Reply(0, 0, ""), WireVerdict::kAccepted},
        WireCase{"OneTsigLast", Reply(0, 2, Opt() + Tsig()), WireVerdict::kAccepted},
        WireCase{"TwoTsigs", Reply(0, 2, Tsig() + Tsig()), WireVerdict::kMisplacedTsig},
        WireCase{"TsigNotLast", Reply(0, 2, Tsig() + Opt()), WireVerdict::kMisplacedTsig},
        WireCase{"TsigInTheAnswers", Header(1, 2, 0, 0) + kQuestion + Tsig() + kAnswer,
                 WireVerdict::kMisplacedTsig},
        WireCase{"LastAnswerIsTsig", Header(1, 2, 0, 0) + kQuestion + kAnswer + Tsig(), WireVerdict::kMisplacedTsig},
        WireCase{"TsigInTheAuthority", Reply(1, 0, Tsig()), WireVerdict::kMisplacedTsig},
        WireCase{"Empty", "", WireVerdict::kShort},
        WireCase{"HeaderCut", Header(1, 1, 0, 0).substr(0, 11), WireVerdict::kShort},
        WireCase{"QuestionMissing", Header(1, 0, 0, 0), WireVerdict::kShort},
        WireCase{"QuestionTypeCut", Header(1, 0, 0, 0) + Cut(kQuestion, 1), WireVerdict::kShort},
        WireCase{"MoreRecordsCountedThanSent", Reply(0, 1, ""), WireVerdict::kShort},
        WireCase{"RecordFieldsCut", Header(1, 1, 0, 0) + kQuestion + kToQuestion + U16(kTypeA) + U16(1),
                 WireVerdict::kShort},
        WireCase{"RecordDataCut", Cut(Reply(0, 0, ""), 1), WireVerdict::kBadRecordData},
        WireCase{"TsigDataCut", Cut(Reply(0, 1, Tsig()), 1), WireVerdict::kBadRecordData},
        WireCase{"LabelPastTheEnd", Header(1, 0, 0, 0) + std::string("\5ab", 3), WireVerdict::kBadName},
        WireCase{"NameWithoutItsEnd", Header(1, 0, 0, 0) + std::string("\2ab", 3), WireVerdict::kBadName},
        WireCase{"PointerCut", Header(1, 0, 0, 0) + std::string("\2ab\xc0", 4), WireVerdict::kBadName},
        WireCase{"PointerToItself", Header(1, 0, 0, 0) + kToQuestion + U16(1) + U16(1), WireVerdict::kBadName},
        WireCase{"PointerLoopWithinAName",
                 Header(1, 0, 0, 0) + std::string("\2ab\xc0\x0c", 5) + U16(1) + U16(1), WireVerdict::kBadName},
        WireCase{"PointerLoopOverTwoNames",
                 Header(1, 1, 0, 0) + std::string("\1a\xc0\x13", 4) + U16(1) + U16(1) +
                     Record(std::string("\1b\xc0\x0c", 4), kTypeA, std::string(4, '\0')),
                 WireVerdict::kBadName},
        WireCase{"PointerForward", Header(1, 0, 0, 0) + std::string("\xc0\x0e\0", 3) + U16(1) + U16(1),
                 WireVerdict::kBadName},
        WireCase{"PointerIntoTheHeader", Header(1, 1, 0, 0) + kQuestion + Record(std::string("\xc0\x02", 2), kTypeA,
                                                                                  std::string(4, '\0')),
                 WireVerdict::kBadName},
        WireCase{"LabelOver63Bytes", Header(1, 0, 0, 0) + std::string(1, '\x40') + std::string(64, 'a') +
                                         std::string(1, '\0') + U16(1) + U16(1),
                 WireVerdict::kBadName},
        WireCase{"ReservedLabelType", Header(1, 0, 0, 0) + std::string("\x41\0", 2) + U16(1) + U16(1),
                 WireVerdict::kBadName},
        WireCase{"NameOver255BytesThroughAPointer",
                 Header(1, 1, 0, 0) + LongName() + U16(1) + U16(1) +
                     Record(std::string(1, '\x3f') + std::string(63, 'd') + kToQuestion, kTypeA,
                            std::string(4, '\0')),
                 WireVerdict::kBadName},
        WireCase{"LongestNameThroughAPointer",
                 Header(1, 1, 0, 0) + LongName() + U16(1) + U16(1) +
                     Record(std::string(1, '\x3d') + std::string(61, 'd') + kToQuestion, kTypeA,
                            std::string(4, '\0')),
                 WireVerdict::kAccepted}),
    named_cases::CaseName());

const uint8_t* Bytes(const std::string& text)
{
    return reinterpret_cast<const uint8_t*>(text.data());
}

// The unicast engine's reader drops what the check drops, before libldns
// reads it: the suite's leak check sees the library's loss on a second TSIG
// if a reply of that shape ever reaches it again.
TEST(UnicastDnsReplyTsig, OnlyAReplyWithOneTsigAsItsLastRecordIsRead)
{
    // ID, name and type repeat what Header and kQuestion put on the wire, so the refusals below
    // come from the TSIG records and not from a mismatched question.
    unicast_dns::Question question;
    question.id = kId;
    question.name = {"_x", "_tcp", "d"};
    question.type = kTypePtr;
    struct Case {
        const char* what;
        std::string bytes;
        bool read;
    };
    const Case cases[] = {
        {"no TSIG", Reply(0, 0, ""), true},
        {"one TSIG, last", Reply(0, 2, Opt() + Tsig()), true},
        {"two TSIGs", Reply(0, 2, Tsig() + Tsig()), false},
        {"three TSIGs", Reply(0, 3, Tsig() + Tsig() + Tsig()), false},
        {"a TSIG before the OPT", Reply(0, 2, Tsig() + Opt()), false},
    };
    for (const Case& c : cases) {
        unicast_dns::Reply reply;
        EXPECT_EQ(unicast_dns::ParseReply(Bytes(c.bytes), c.bytes.size(), question, &reply), c.read) << c.what;
        if (c.read) {
            ASSERT_EQ(reply.answers.size(), 1u) << c.what;
            std::vector<std::string> target;
            ASSERT_TRUE(unicast_dns::TargetOf(reply.answers[0], &target));
            // The target is the label "a" followed by a pointer to offset 12, so the full text
            // shows that the pointer was followed into the question.
            EXPECT_EQ(dnssd_names::LabelsToText(target), "a._x._tcp.d.");
        }
        // DecodePacket is tried by itself as well, since it can be called without ParseReply. The
        // packet is created after the ASSERT lines, which return early on failure, and checked
        // with EXPECT, so the free is always reached; ldns_pkt_free ignores null.
        ldns_pkt* packet = unicast_dns::DecodePacket(Bytes(c.bytes), c.bytes.size());
        EXPECT_EQ(packet != nullptr, c.read) << c.what;
        ldns_pkt_free(packet);
    }
}

}  // namespace

}  // namespace dns_wire_check_test
