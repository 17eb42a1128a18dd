// The layer's own rules, without a daemon: names and their escapes, bounded
// reading of wire names, and how references deliver (through the in-process
// fake, which shares the layer's reference machinery).
#include <arpa/inet.h>
#include <sys/select.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DnsSdNames.h"
#include "UnicastDnsReply.h"
#include "ZeroConfDnsSd.h"
#include "zeroconf_fake.h"
#include "zeroconf_test_support.h"

namespace dnssd_layer_test {

namespace {

using namespace std::chrono_literals;

// One call of DNSServiceConstructFullName and what it must give. A null service asks for a name
// without an instance part, as "_velindomain._udp.ruvi.test." shows. A null fullname marks a
// refused call: only the error is compared then, and the buffer's content is left unchecked.
struct FullNameCase {
    const char* service;
    const char* regtype;
    const char* domain;
    DNSServiceErrorType error;
    const char* fullname;
};

TEST(DnsSdFullName, EscapesTheInstanceAndChecksEachPart)
{
    // A space (byte 32) becomes \032 and a tab (byte 9) \009, always three decimal digits, while a
    // dot or backslash inside the instance gets one backslash. The final dot of regtype and domain
    // is optional on the way in and present on the way out. The refused ones have a type without
    // protocol, a type with a third label, an empty label in the domain, and an escape above 255.
    const FullNameCase cases[] = {
        {"Ruvi Box", "_oca._tcp", "local.", kDNSServiceErr_NoError, "Ruvi\\032Box._oca._tcp.local."},
        {"a.b\\c", "_oca._tcp.", "local", kDNSServiceErr_NoError, "a\\.b\\\\c._oca._tcp.local."},
        {"tab\there", "_ocasec._tcp", "parent.tamor.velin.", kDNSServiceErr_NoError,
         "tab\\009here._ocasec._tcp.parent.tamor.velin."},
        {nullptr, "_velindomain._udp", "ruvi.test", kDNSServiceErr_NoError, "_velindomain._udp.ruvi.test."},
        {"x", "_oca", "local.", kDNSServiceErr_BadParam, nullptr},
        {"x", "_oca._tcp._extra", "local.", kDNSServiceErr_BadParam, nullptr},
        {"x", "_oca._tcp", "bad..domain", kDNSServiceErr_BadParam, nullptr},
        {"x", "_oca._tcp", "\\256.local", kDNSServiceErr_BadParam, nullptr},
    };
    for (const FullNameCase& c : cases) {
        char fullname[kDNSServiceMaxDomainName] = {};
        EXPECT_EQ(DNSServiceConstructFullName(fullname, c.service, c.regtype, c.domain), c.error)
            << (c.service ? c.service : "(null)") << " " << c.regtype << " " << c.domain;
        if (c.fullname != nullptr) {
            EXPECT_STREQ(fullname, c.fullname);
        }
    }
    // The limit of a label from both sides: 64 bytes are refused and 63 pass.
    char fullname[kDNSServiceMaxDomainName] = {};
    EXPECT_EQ(DNSServiceConstructFullName(fullname, std::string(64, 'x').c_str(), "_oca._tcp", "local."),
              kDNSServiceErr_BadParam);
    EXPECT_EQ(DNSServiceConstructFullName(fullname, std::string(63, 'x').c_str(), "_oca._tcp", "local."),
              kDNSServiceErr_NoError);
}

TEST(DnsSdNames, WireNamesAreReadWithinTheirLength)
{
    struct WireCase {
        std::string wire;
        bool ok;
        size_t labels;
    };
    // Each string is built with its length, because the constructor that takes only a literal
    // would stop at the first zero byte and lose the root label. The first case counts 1+3, 1+5
    // and 1 bytes, so 11. In the third-last, the length byte announces five bytes and only two
    // follow.
    const WireCase cases[] = {
        {std::string("\3abc\5local\0", 11), true, 2},
        {std::string("\0", 1), true, 0},
        {std::string("\3abc", 4), false, 0},                   // no end
        {std::string("\5ab", 3), false, 0},                    // label past the data
        {std::string("\3abc\xc0\x0c", 6), false, 0},           // compression pointer
        {std::string("\x40") + std::string(64, 'a') + std::string("\0", 1), false, 0},  // label over 63
    };
    for (const WireCase& c : cases) {
        std::vector<std::string> labels;
        EXPECT_EQ(dnssd_names::WireToLabels(reinterpret_cast<const uint8_t*>(c.wire.data()), c.wire.size(), &labels),
                  c.ok);
        // The label count is compared for accepted names only; what a refused call leaves in the
        // vector is not part of the rule.
        if (c.ok) {
            EXPECT_EQ(labels.size(), c.labels);
        }
    }
    // 4 labels of 63 bytes take 257 bytes: over the 255 a name may have.
    std::string long_name;
    // 0x3f is 63, the longest label allowed, so each label is fine by itself and only the total of
    // 4 * 64 + 1 can be the reason for the refusal.
    for (int i = 0; i < 4; ++i)
        long_name += std::string(1, '\x3f') + std::string(63, 'a');
    long_name += std::string("\0", 1);
    std::vector<std::string> labels;
    EXPECT_FALSE(dnssd_names::WireToLabels(reinterpret_cast<const uint8_t*>(long_name.data()), long_name.size(), &labels));
}

TEST(DnsSdNames, TextNamesRefuseWhatCannotBeOnTheWire)
{
    std::vector<std::string> labels;
    // The escaped dot belongs to the label and does not split it: the text gives "My Box.x",
    // "_oca", "_tcp" and "local", hence four labels.
    EXPECT_TRUE(dnssd_names::TextToLabels("My\\032Box\\.x._oca._tcp.local.", &labels));
    ASSERT_EQ(labels.size(), 4u);
    EXPECT_EQ(labels[0], "My Box.x");
    // Three refusals: an escape whose value 300 does not fit a byte, a label of 64 bytes, and a
    // backslash with nothing after it to escape.
    EXPECT_FALSE(dnssd_names::TextToLabels("a\\300b.local", &labels));
    EXPECT_FALSE(dnssd_names::TextToLabels(std::string(64, 'a') + ".local", &labels));
    EXPECT_FALSE(dnssd_names::TextToLabels("trailing\\", &labels));
    // What decides is the last label as a whole, in any case and with or without the final dot.
    // "mylocalnet" merely contains the word, so it does not count.
    EXPECT_TRUE(dnssd_names::IsMulticastName("local."));
    EXPECT_TRUE(dnssd_names::IsMulticastName("LOCAL"));
    EXPECT_TRUE(dnssd_names::IsMulticastName("box.local."));
    EXPECT_FALSE(dnssd_names::IsMulticastName("mylocalnet"));
    EXPECT_FALSE(dnssd_names::IsMulticastName("parent.tamor.velin."));
}

// A reply with one PTR answer for "_x._tcp.d." pointing at "a._x._tcp.d.".
std::string PtrReply(uint16_t id, uint16_t flags, const std::string& question, uint16_t qtype)
{
    // DNS puts the high byte first, whatever the byte order of the machine.
    auto u16 = [](uint16_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xff)}; };
    // ID, flags and four counts (one question, one answer, no authority, no additional) make 12
    // bytes. The question therefore starts at offset 12, where the pointers below lead; a field
    // added here would break them.
    std::string bytes = u16(id) + u16(flags) + u16(1) + u16(1) + u16(0) + u16(0);
    bytes += question + u16(qtype) + u16(1);
    // The label "a" and then a pointer (0xc0 0x0c) to offset 12, the question's name. The answer's
    // owner below is the same pointer, so both names follow whatever question is passed in: with
    // "_y" asked, the answer is about "_y" too.
    const std::string target("\1a\xc0\x0c", 4);
    bytes += std::string("\xc0\x0c", 2) + u16(12) + u16(1) + std::string("\0\0\0\x3c", 4) + u16(target.size()) +
             target;
    return bytes;
}

TEST(UnicastDnsReply, OnlyTheAnswerToTheQuestionAskedCounts)
{
    const std::string asked("\2_x\4_tcp\1d\0", 11);
    const std::string other("\2_y\4_tcp\1d\0", 11);
    unicast_dns::Question question;
    question.id = 0x4242;
    question.name = {"_x", "_tcp", "d"};
    question.type = 12;
    struct Case {
        const char* what;
        std::string bytes;
        bool accepted;
    };
    // Each refused case differs from the accepted one in a single respect. 0x8400 has the reply
    // bit and the authoritative bit; 0x0400 lacks the reply bit; 0xac00 has it, but with opcode 5,
    // an update. Header and question take 12 + 11 + 4 = 27 bytes, so a cut at 30 falls inside the
    // answer record.
    const Case cases[] = {
        {"the answer", PtrReply(0x4242, 0x8400, asked, 12), true},
        {"another ID", PtrReply(0x4243, 0x8400, asked, 12), false},
        {"a query, not a reply", PtrReply(0x4242, 0x0400, asked, 12), false},
        {"an update reply", PtrReply(0x4242, 0xac00, asked, 12), false},
        {"another question", PtrReply(0x4242, 0x8400, other, 12), false},
        {"another type", PtrReply(0x4242, 0x8400, asked, 33), false},
        {"cut short", PtrReply(0x4242, 0x8400, asked, 12).substr(0, 30), false},
    };
    for (const Case& c : cases) {
        unicast_dns::Reply reply;
        EXPECT_EQ(unicast_dns::ParseReply(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), question,
                                          &reply),
                  c.accepted)
            << c.what;
        if (c.accepted) {
            ASSERT_EQ(reply.answers.size(), 1u);
            std::vector<std::string> target;
            // The record's data holds only "a" and a pointer, so the full text proves that the
            // pointer was followed into the question.
            ASSERT_TRUE(unicast_dns::TargetOf(reply.answers[0], &target));
            EXPECT_EQ(dnssd_names::LabelsToText(target), "a._x._tcp.d.");
        }
    }
}

// What the callbacks below record; its address is their context, so it has to outlive the
// references that were given it. Setting deallocate_in_callback to a browse reference makes
// OnBrowse release that reference at its next reply.
struct Events {
    std::vector<std::pair<DNSServiceFlags, std::string>> browse;
    int registered = 0;
    DNSServiceRef deallocate_in_callback = nullptr;
};

void OnRegister(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char*, const char*, const char*,
                void* context)
{
    if (error == kDNSServiceErr_NoError)
        ++static_cast<Events*>(context)->registered;
}

void OnBrowse(DNSServiceRef ref, DNSServiceFlags flags, uint32_t, DNSServiceErrorType, const char* name, const char*,
              const char*, void* context)
{
    auto* events = static_cast<Events*>(context);
    events->browse.emplace_back(flags, name);
    // The field is cleared first so that it never names a released reference, and ref is not used
    // after the deallocation.
    if (events->deallocate_in_callback == ref) {
        events->deallocate_in_callback = nullptr;
        DNSServiceRefDeallocate(ref);
    }
}

// Asks without waiting: the zero timeout makes select return at once. fd must be a real descriptor
// below FD_SETSIZE, so the -1 that DNSServiceRefSockFD gives for some references must not come
// here.
bool Readable(int fd)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval none{0, 0};
    return ::select(fd + 1, &set, nullptr, nullptr, &none) > 0;
}

class DnsSdReferenceTest : public ::testing::Test {
protected:
    // The reference returned is the caller's to deallocate. A failure is recorded with EXPECT,
    // since gtest's ASSERT macros cannot be used in a function that returns a value. The port goes
    // in network byte order, hence htons.
    DNSServiceRef Register(const char* name)
    {
        DNSServiceRef ref = nullptr;
        EXPECT_EQ(DNSServiceRegister(&ref, 0, 0, name, "_oca._tcp", "local.", nullptr, htons(65000), 0, nullptr,
                                     OnRegister, &events_),
                  kDNSServiceErr_NoError);
        return ref;
    }

    zeroconf_fake::FakeDnsSd fake_;
    Events events_;
};

TEST_F(DnsSdReferenceTest, RepliesWaitOnTheDescriptorAndAllButTheLastSayMoreComing)
{
    DNSServiceRef a = Register("a");
    DNSServiceRef b = Register("b");
    DNSServiceRef browse = nullptr;
    ASSERT_EQ(DNSServiceBrowse(&browse, 0, 0, "_oca._tcp", "local.", OnBrowse, &events_), kDNSServiceErr_NoError);
    ASSERT_TRUE(Readable(DNSServiceRefSockFD(browse)));
    // One call delivers both waiting replies, "a" and "b", and empties the descriptor; only the
    // first carries MoreComing, as another follows it.
    ASSERT_EQ(DNSServiceProcessResult(browse), kDNSServiceErr_NoError);
    ASSERT_EQ(events_.browse.size(), 2u);
    EXPECT_EQ(events_.browse[0].first, DNSServiceFlags{kDNSServiceFlagsAdd | kDNSServiceFlagsMoreComing});
    EXPECT_EQ(events_.browse[1].first, DNSServiceFlags{kDNSServiceFlagsAdd});
    EXPECT_FALSE(Readable(DNSServiceRefSockFD(browse)));
    // Nothing pending: the call returns at once.
    EXPECT_EQ(DNSServiceProcessResult(browse), kDNSServiceErr_NoError);

    DNSServiceRefDeallocate(a);
    ASSERT_TRUE(Readable(DNSServiceRefSockFD(browse)));
    ASSERT_EQ(DNSServiceProcessResult(browse), kDNSServiceErr_NoError);
    ASSERT_EQ(events_.browse.size(), 3u);
    // Flags of 0 mean a removal: no Add, and no MoreComing because it is the only reply waiting.
    EXPECT_EQ(events_.browse[2], std::make_pair(DNSServiceFlags{0}, std::string("a")));
    DNSServiceRefDeallocate(b);
    DNSServiceRefDeallocate(browse);
}

TEST_F(DnsSdReferenceTest, CallbackMayDeallocateItsOwnReference)
{
    DNSServiceRef a = Register("a");
    DNSServiceRef b = Register("b");
    DNSServiceRef browse = nullptr;
    ASSERT_EQ(DNSServiceBrowse(&browse, 0, 0, "_oca._tcp", "local.", OnBrowse, &events_), kDNSServiceErr_NoError);
    events_.deallocate_in_callback = browse;
    // Two replies wait, and the callback releases the reference during the first, so the call must
    // not touch it again on its way out. For the same reason the test does not deallocate browse
    // at the end.
    DNSServiceProcessResult(browse);
    // The second reply was dropped with the reference.
    EXPECT_EQ(events_.browse.size(), 1u);
    DNSServiceRefDeallocate(a);
    DNSServiceRefDeallocate(b);
}

TEST_F(DnsSdReferenceTest, SharedConnectionDeliversForItsSubordinatesAndFreesThem)
{
    DNSServiceRef a = Register("a");
    DNSServiceRef connection = nullptr;
    ASSERT_EQ(DNSServiceCreateConnection(&connection), kDNSServiceErr_NoError);
    // With ShareConnection the call takes the connection from the reference it is given and puts
    // the new subordinate in its place. Each browse thus needs its own copy, or the connection's
    // reference would be overwritten.
    DNSServiceRef first = connection;
    DNSServiceRef second = connection;
    Events other;
    ASSERT_EQ(DNSServiceBrowse(&first, kDNSServiceFlagsShareConnection, 0, "_oca._tcp", "local.", OnBrowse, &events_),
              kDNSServiceErr_NoError);
    ASSERT_EQ(DNSServiceBrowse(&second, kDNSServiceFlagsShareConnection, 0, "_oca._tcp", "local.", OnBrowse, &other),
              kDNSServiceErr_NoError);
    EXPECT_NE(first, connection);
    // A subordinate has no descriptor and cannot be processed by itself; its replies come through
    // the connection, which serves both browses in one call.
    EXPECT_EQ(DNSServiceRefSockFD(first), -1);
    EXPECT_EQ(DNSServiceProcessResult(first), kDNSServiceErr_BadParam);
    ASSERT_EQ(DNSServiceProcessResult(connection), kDNSServiceErr_NoError);
    EXPECT_EQ(events_.browse.size(), 1u);
    EXPECT_EQ(other.browse.size(), 1u);

    // A subordinate ended alone gets nothing more; the connection ends the rest.
    DNSServiceRefDeallocate(second);
    // The new service reaches only the browse that is left: events_ goes from 1 to 2 while other
    // stays at 1.
    DNSServiceRef b = Register("b");
    ASSERT_EQ(DNSServiceProcessResult(connection), kDNSServiceErr_NoError);
    EXPECT_EQ(events_.browse.size(), 2u);
    EXPECT_EQ(other.browse.size(), 1u);
    // This releases first as well, so first must not be deallocated separately.
    DNSServiceRefDeallocate(connection);
    DNSServiceRefDeallocate(a);
    DNSServiceRefDeallocate(b);
}

TEST_F(DnsSdReferenceTest, RefusedCallsLeaveNoReference)
{
    DNSServiceRef ref = nullptr;
    fake_.FailNextCall(kDNSServiceErr_ServiceNotRunning);
    EXPECT_EQ(DNSServiceBrowse(&ref, 0, 0, "_oca._tcp", "local.", OnBrowse, &events_),
              kDNSServiceErr_ServiceNotRunning);
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(DNSServiceBrowse(&ref, 0, 0, nullptr, "local.", OnBrowse, &events_), kDNSServiceErr_BadParam);
    // ref is null here, so there is no connection to share.
    EXPECT_EQ(DNSServiceBrowse(&ref, kDNSServiceFlagsShareConnection, 0, "_oca._tcp", "local.", OnBrowse, &events_),
              kDNSServiceErr_BadParam);
    EXPECT_EQ(DNSServiceProcessResult(nullptr), kDNSServiceErr_BadReference);
    EXPECT_EQ(DNSServiceRefSockFD(nullptr), -1);
    DNSServiceRefDeallocate(nullptr);
}

TEST_F(DnsSdReferenceTest, FakeRenamesAClashAndReportsReconfirmations)
{
    DNSServiceRef a = Register("box");
    DNSServiceRef b = Register("box");
    // Both registrations count into the same events_, but only b is driven here.
    ASSERT_TRUE(zeroconf_test::PumpUntil(b, [&] { return events_.registered >= 1; }, 1s));
    const auto services = fake_.Services();
    ASSERT_EQ(services.size(), 2u);
    EXPECT_EQ(services[1].name, "box (2)");
    EXPECT_EQ(DNSServiceReconfirmRecord(kDNSServiceFlagsForce, 0, "box._oca._tcp.local.", kDNSServiceType_SRV,
                                        kDNSServiceClass_IN, 0, nullptr),
              kDNSServiceErr_NoError);
    ASSERT_EQ(fake_.Reconfirmations().size(), 1u);
    EXPECT_EQ(fake_.Reconfirmations()[0].fullname, "box._oca._tcp.local.");
    DNSServiceRefDeallocate(a);
    DNSServiceRefDeallocate(b);
}

}  // namespace

}  // namespace dnssd_layer_test
