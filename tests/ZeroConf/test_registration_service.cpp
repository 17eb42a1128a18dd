// The DNS-SD registration service against the in-process DNS-SD fake: the
// static helpers, registering and withdrawing, the renewal of "local."
// registrations around connected controllers, the unicast machine with
// re-registration requests over loopback, and what the 9475 listener refuses.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LinuxOcp1Service.h"
#include "OcfHostInterfaceEvents.h"
#include "ReconfirmMessage.h"
#include "dnssd_service_support.h"
#include "netns_fixture.h"
#include "zeroconf_fake.h"

namespace registration_service_test {

namespace {

using namespace std::chrono_literals;
using dnssd_support::ControllerScope;
using dnssd_support::HostInterfaces;
using dnssd_support::ManualTicks;
using dnssd_support::RecordingReply;
using dnssd_support::TickScope;
using dnssd_support::UdpSocket;
using dnssd_support::WaitFor;

// Renewal intervals lie in [60000, 90000), as the first registration test checks, so one step of
// 90000 ticks passes whichever interval a service has.
constexpr uint32_t kLongerThanAnyInterval = 90000;

// --- Static helpers ----------------------------------------------------------

TEST(ServiceHelpers, ConvertErrorCodeMapsTheCodesWithAMeaningOfTheirOwn)
{
    HostInterfaces host;
    const struct
    {
        int32_t dns;
        ZeroConfStatusCode status;
        // Tells a code that is mapped to the unknown error on purpose from one that merely falls
        // through to it: -65537 and -65548 give the same status, but the second also logs its
        // number.
        bool logged;
    } cases[] = {
        {0, kZeroConfNoError, false},           {-65537, kZeroConfUnknownError, false},
        {-65539, kZeroConfNoMemory, false},     {-65540, kZeroConfBadParameter, false},
        {-65551, kZeroConfIncompatible, false}, {-65553, kZeroConfRefused, false},
        {-65563, kZeroConfRefused, false},      {-65548, kZeroConfUnknownError, true},
        {-65568, kZeroConfUnknownError, true},  {42, kZeroConfUnknownError, true},
    };
    for (const auto& c : cases) {
        const std::string line = "DNS specific error " + std::to_string(c.dns) + " received";
        // The log is kept across the rows, so each row compares with the count just before its own
        // call instead of with a fixed number.
        const int before = host.Count(line);
        EXPECT_EQ(c.status, LinuxOcp1Service::ConvertErrorCode(c.dns)) << c.dns;
        EXPECT_EQ(c.logged ? before + 1 : before, host.Count(line)) << c.dns;
    }
}

TEST(ServiceHelpers, ErrorNamesAreTheFullConstantNames)
{
    // Codes without a name of their own must give a fixed text rather than null. -65546 lies
    // inside the range of named codes, and -65569 is one step past the last one listed here.
    const struct
    {
        int32_t code;
        const char* text;
    } cases[] = {{0, "kDNSServiceErr_NoError"},         {-65540, "kDNSServiceErr_BadParam"},
                 {-65546, "unknown error"},             {-65548, "kDNSServiceErr_NameConflict"},
                 {-65554, "kDNSServiceErr_NoSuchRecord"}, {-65568, "kDNSServiceErr_Timeout"},
                 {-65569, "unknown error"},             {1, "unknown error"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(c.text, LinuxOcp1Service::DNSServiceErrToString(c.code)) << c.code;
    }
}

TEST(ServiceHelpers, FindNoCase)
{
    // The second string is searched for in the first. An empty part is found in any text, even an
    // empty one, while the last row fails because the part has a final dot that the text lacks.
    const struct
    {
        const char* text;
        const char* part;
        bool found;
    } cases[] = {{"local.", "local", true},     {"LOCAL", "local", true},    {"mylocalnet", "LOCAL", true},
                 {"site.example.", "local", false}, {"anything", "", true},  {"", "", true},
                 {"", "a", false},               {"_oca._tcp", "_OCA._TCP.", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.found, LinuxOcp1Service::FindNoCase(c.text, c.part)) << c.text << " / " << c.part;
    }
}

TEST(ServiceHelpers, TxtStringsEncodeAsLengthPrefixedBytesUpTo254)
{
    HostInterfaces host;
    // Left uninitialised on purpose of the check on buffer[10] below: a zero found there has to
    // have been written by the call.
    uint8_t buffer[255];
    // One length byte plus 3 characters, then one length byte plus 5 characters, makes 4 + 6 = 10
    // bytes used.
    ASSERT_EQ(10, LinuxOcp1Service::ParseTxtRecords({"a=1", "bb=22"}, buffer, sizeof buffer));
    const uint8_t expected[] = {3, 'a', '=', '1', 5, 'b', 'b', '=', '2', '2'};
    EXPECT_EQ(0, memcmp(expected, buffer, sizeof expected));
    EXPECT_EQ(0, buffer[10]);

    // An empty list also returns 0, the same value as a refusal. Only the log line tells the two
    // apart, which is why its count is still expected to be 0 after this call.
    EXPECT_EQ(0, LinuxOcp1Service::ParseTxtRecords({}, buffer, sizeof buffer));
    // 253 bytes and their length byte: exactly 254.
    EXPECT_EQ(254, LinuxOcp1Service::ParseTxtRecords({std::string(253, 'x')}, buffer, sizeof buffer));
    EXPECT_EQ(0, host.Count("TXT Record is too large"));
    // Each string would fit alone, but the sum counts: (1 + 100) + (1 + 153) = 255, one more than
    // the 254 allowed, although the buffer itself has room for 255.
    EXPECT_EQ(0, LinuxOcp1Service::ParseTxtRecords({std::string(100, 'x'), std::string(153, 'y')}, buffer,
                                                   sizeof buffer));
    EXPECT_EQ(1, host.Count("TXT Record is too large"));
    // A string longer than its length byte can say is refused, never cut.
    EXPECT_EQ(0, LinuxOcp1Service::ParseTxtRecords({std::string(300, 'x')}, buffer, sizeof buffer));
}

TEST(ServiceHelpers, ReregistrationRequestsMatchOnlyWholeNonEmptyNames)
{
    // The rows hold the names a request carries. The service they are compared with stays the
    // same, \"Box 7\", \"_oca._tcp.\" and \"site.example.\", so every row but the first two
    // differs from it in a way that must prevent a match.
    const struct
    {
        const char* what;
        const char* name;
        const char* type;
        const char* domain;
        bool matches;
    } cases[] = {
        {"same names", "Box 7", "_oca._tcp", "site.example", true},
        {"other case and final dots", "BOX 7", "_OCA._tcp.", "Site.Example.", true},
        {"all empty", "", "", "", false},
        {"empty name", "", "_oca._tcp", "site.example", false},
        {"part of the name", "Box", "_oca._tcp", "site.example", false},
        {"longer name", "Box 77", "_oca._tcp", "site.example", false},
        {"part of the domain", "Box 7", "_oca._tcp", "example", false},
        {"other type", "Box 7", "_ocasec._tcp", "site.example", false},
    };
    for (const auto& c : cases) {
        // The request's three names come first and the service's three last. The service's type
        // and domain end in a dot, so even the first row relies on final dots being ignored.
        EXPECT_EQ(c.matches, LinuxOcp1Service::RequestMatches(c.name, c.type, c.domain, "Box 7", "_oca._tcp.",
                                                              "site.example."))
            << c.what;
    }
}

// --- Records of browsed services ------------------------------------------------

TEST(ServiceRecord, SetParametersChecksTheNamesAgainstTheFullName)
{
    HostInterfaces host;
    LinuxOcp1Service record;
    // The names from browsing are stored first, because SetParameters looks for each of them in
    // the full name that the resolve delivers.
    record.SetBrowsedParameters(3, "Box 7", "_oca._tcp.", "local.");
    EXPECT_EQ(3u, record.GetInterfaceIndex());
    ASSERT_TRUE(record.SetParameters("Box 7._oca._tcp.local.", "box7.local.", 65000, {"txtvers=1"}));
    EXPECT_EQ("box7.local.", record.GetHostName());
    EXPECT_EQ(65000, record.GetPort());
    EXPECT_EQ(std::vector<std::string>{"txtvers=1"}, record.GetTxtRecord());

    // Each row spoils one of the three parts and leaves the other two intact, so the log line
    // shows which check refused it.
    const struct
    {
        const char* fullName;
        const char* line;
    } refusals[] = {
        {"Box 8._oca._tcp.local.", "Service name \"Box 7\" not part of full name \"Box 8._oca._tcp.local.\""},
        {"Box 7._ocasec._tcp.local.",
         "Registration type \"_oca._tcp.\" not part of full name \"Box 7._ocasec._tcp.local.\""},
        {"Box 7._oca._tcp.site.", "Domain \"local.\" not part of full name \"Box 7._oca._tcp.site.\""},
    };
    for (const auto& r : refusals) {
        // The host name and port passed here differ from the stored ones. If a refused call wrote
        // anything before its checks were done, the two comparisons below would show it.
        EXPECT_FALSE(record.SetParameters(r.fullName, "other.local.", 1, {})) << r.fullName;
        EXPECT_EQ(1, host.Count(r.line)) << r.fullName;
        EXPECT_EQ("box7.local.", record.GetHostName());
        EXPECT_EQ(65000, record.GetPort());
    }
    // Everything empty clears what the resolve had filled in.
    EXPECT_TRUE(record.SetParameters("", "", 0, {}));
    EXPECT_EQ("", record.GetHostName());
    EXPECT_EQ(0, record.GetPort());
    EXPECT_TRUE(record.GetTxtRecord().empty());
}

TEST(ServiceRecord, TimeMarkAgesFromBrowseUntilTheAddressArrives)
{
    // The ticks are declared before the scope built on them, so they are destroyed after it. Time
    // moves in this test only through Advance, which makes the limits exact to one tick.
    ManualTicks ticks;
    TickScope scope(ticks);
    LinuxOcp1Service record;
    EXPECT_FALSE(record.IsAgedOut(20000)) << "no time mark yet";
    record.SetBrowsedParameters(0, "Box", "_oca._tcp.", "local.");
    // 19999 ticks are still within the limit, and one more makes 20000: an age equal to the limit
    // already counts as aged out.
    ticks.Advance(19999);
    EXPECT_FALSE(record.IsAgedOut(20000));
    ticks.Advance(1);
    EXPECT_TRUE(record.IsAgedOut(20000));
    // Refresh sets the time mark anew at the current tick, so the age starts again from 0.
    record.Refresh();
    EXPECT_FALSE(record.IsAgedOut(20000));
    // 30000 ticks after the refresh the record would be aged out. That it is not, right below, is
    // due to SetIPAddress alone.
    ticks.Advance(30000);
    record.SetIPAddress("10.0.0.7");
    EXPECT_EQ("10.0.0.7", record.GetHostIpAddress());
    EXPECT_FALSE(record.IsAgedOut(20000)) << "an address ends the resolve";
}

TEST(ServiceRecord, TimeMarkSurvivesTheWrapOfTheTickCount)
{
    ManualTicks ticks;
    // This is 0x1000 ticks before a 32-bit count wraps. Advancing by 0x2000 brings it to 0x1000, a
    // smaller number than the mark, yet the age must come out as 0x2000 = 8192 and stay below
    // 20000. The next step makes it 28192.
    ticks.now = 0xFFFFF000u;
    TickScope scope(ticks);
    LinuxOcp1Service record;
    record.Refresh();
    ticks.Advance(0x2000);
    EXPECT_FALSE(record.IsAgedOut(20000));
    ticks.Advance(20000);
    EXPECT_TRUE(record.IsAgedOut(20000));
}

TEST(ServiceRecord, FullNameIsEscapedAndEmptyWithoutAnyPart)
{
    LinuxOcp1Service record;
    record.SetBrowsedParameters(0, "Box 7.1", "_oca._tcp.", "local.");
    // Escaping follows the DNS style: the space becomes a backslash and its decimal code 032, and
    // the dot inside the name a backslash and a dot. The 7 after 032 is the name's own digit. Type
    // and domain keep their dots as separators.
    EXPECT_EQ("Box\\0327\\.1._oca._tcp.local.", record.GetFullName());
    // A missing domain, and further down a missing name, must give an empty string rather than a
    // partial full name. Each call also replaces the names stored by the one before.
    record.SetBrowsedParameters(0, "Box", "_oca._tcp.", "");
    EXPECT_EQ("", record.GetFullName());
    record.SetBrowsedParameters(0, "", "_oca._tcp.", "local.");
    EXPECT_EQ("", record.GetFullName());
}

// --- Registering ------------------------------------------------------------------

class RegistrationTest : public ::testing::Test
{
protected:
    // Services are locals of the test bodies or of derived fixtures, so they are destroyed before
    // these members, which they log to, register with and reply to.
    HostInterfaces host;
    zeroconf_fake::FakeDnsSd dnssd;
    RecordingReply reply;
};

TEST_F(RegistrationTest, LocalRegistrationIsAdvertisedAndWithdrawnByDispose)
{
    LinuxOcp1Service service;
    ASSERT_EQ(kZeroConfNoError,
              service.Register(0, "Box 7", "_oca._tcp", 65000, {"txtvers=1", "protovers=1"}, "local.", &reply));
    // Register only starts the registration. Its outcome comes later through the reply object, so
    // the state is looked at once the first reply is in.
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 1; }));
    EXPECT_EQ(kZeroConfNoError, reply.Last());
    EXPECT_TRUE(service.IsRegistered());
    EXPECT_TRUE(service.IsLocalDomain());
    EXPECT_EQ("Box 7", service.GetName());
    // The type was passed without a final dot and is reported with one, the form in which the
    // DNS-SD reply gives it.
    EXPECT_EQ("_oca._tcp.", service.GetRegistrationType());
    EXPECT_EQ("local.", service.GetDomainName());
    EXPECT_EQ("localhost", service.GetHostName());
    EXPECT_EQ("127.0.0.1", service.GetHostIpAddress());
    EXPECT_EQ(65000, service.GetPort());
    // The interval is checked as a range, not as one value. The upper bound is what
    // kLongerThanAnyInterval relies on, so the two have to be changed together.
    EXPECT_GE(service.GetRenewalInterval(), 60000u);
    EXPECT_LT(service.GetRenewalInterval(), 90000u);
    const std::vector<zeroconf_fake::FakeService> published = dnssd.Services();
    ASSERT_EQ(1u, published.size());
    EXPECT_EQ(65000, published[0].port);
    // The TXT data is checked as raw bytes: 0x09 is the length of \"txtvers=1\" and 0x0b = 11 that
    // of \"protovers=1\".
    EXPECT_EQ(std::string("\x09txtvers=1\x0bprotovers=1"), published[0].txt);

    // Dispose has withdrawn the service by the time it returns, so the fake is checked at once,
    // without WaitFor.
    service.Dispose();
    EXPECT_TRUE(dnssd.Services().empty());
    EXPECT_EQ("", service.GetName());
    EXPECT_EQ(0, service.GetPort());
    EXPECT_TRUE(service.GetTxtRecord().empty());
    // A disposed service can be registered anew, as a pool hands it out again.
    ASSERT_EQ(kZeroConfNoError, service.Register(0, "Box 8", "_oca._tcp", 65001, {}, "local.", &reply));
    // The reply object still holds the reply to the first registration, so the new one is the
    // second.
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 2; }));
    EXPECT_EQ("Box 8", service.GetName());
}

TEST_F(RegistrationTest, SecondRegisterIsRefusedAndChangesNothing)
{
    LinuxOcp1Service service;
    ASSERT_EQ(kZeroConfNoError, service.Register(0, "Box 7", "_oca._tcp", 65000, {}, "local.", &reply));
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 1; }));
    // Every name and the port differ from the first call, so anything the refused call had stored
    // would show in the checks below.
    EXPECT_EQ(kZeroConfRefused, service.Register(0, "Other", "_ocasec._tcp", 1, {}, "local.", &reply));
    EXPECT_EQ(1, host.Count("Calling Register twice on the same service object"));
    EXPECT_EQ("Box 7", service.GetName());
    EXPECT_EQ(65000, service.GetPort());
    EXPECT_EQ(1u, dnssd.Services().size());
}

TEST_F(RegistrationTest, OversizedTxtRecordIsABadParameter)
{
    LinuxOcp1Service service;
    // 254 characters and their length byte make 255, one over the limit. Register must recognise
    // the 0 it gets for the record as a refusal, since a service without TXT strings gets 0 as
    // well and is registered.
    EXPECT_EQ(kZeroConfBadParameter,
              service.Register(0, "Box", "_oca._tcp", 1, {std::string(254, 'x')}, "local.", &reply));
    EXPECT_EQ(1, host.Count("TXT Record is too large"));
    // Two lines are expected for one mistake: the one above comes from encoding the strings, as in
    // the helper test, and this one from Register giving up.
    EXPECT_EQ(1, host.Count("Incorrect length of txt records"));
    EXPECT_TRUE(dnssd.Services().empty());
}

TEST_F(RegistrationTest, FailedRegisterCallStartsNothingAndMayBeRepeated)
{
    LinuxOcp1Service service;
    // This makes the DNS-SD call itself fail, so Register returns the error directly. It holds for
    // one call, which lets the same service object succeed when the call is repeated.
    dnssd.FailNextCall(kDNSServiceErr_BadParam);
    EXPECT_EQ(kZeroConfBadParameter, service.Register(0, "Box", "_oca._tcp", 7, {}, "local.", &reply));
    EXPECT_EQ(1, host.Count("Registering the service failed (service name \"Box\", regtype \"_oca._tcp\", port 7, "
                            "domain \"local.\"), error=kDNSServiceErr_BadParam (-65540)"));
    EXPECT_EQ(kZeroConfNoError, service.Register(0, "Box", "_oca._tcp", 7, {}, "local.", &reply));
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 1; }));
}

TEST_F(RegistrationTest, FailedReplyReachesTheCallbackAndForgetsPortAndTxt)
{
    LinuxOcp1Service service;
    // Here the call succeeds and the failure arrives with the reply. Register therefore returns no
    // error, and the caller learns of the refusal only through the callback.
    dnssd.FailNextRegistrationReply(kDNSServiceErr_Refused);
    ASSERT_EQ(kZeroConfNoError, service.Register(0, "Box", "_oca._tcp", 7, {"a=1"}, "local.", &reply));
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 1; }));
    EXPECT_EQ(kZeroConfRefused, reply.Last());
    EXPECT_FALSE(service.IsRegistered());
    // The port 7 and the string \"a=1\" were given to Register, so the empty values show that the
    // failed reply cleared them.
    EXPECT_EQ(0, service.GetPort());
    EXPECT_TRUE(service.GetTxtRecord().empty());
}

TEST(RegistrationDomains, AnyDomainContainingLocalSelectsTheLocalMachine)
{
    HostInterfaces host;
    zeroconf_fake::FakeDnsSd dnssd;
    // The choice follows from a search for \"local\" anywhere in the domain, without regard to
    // case. \"mylocalnet\" is therefore handled like \"local.\".
    for (const char* domain : {"local.", "LOCAL", "mylocalnet"}) {
        LinuxOcp1Service service;
        ASSERT_EQ(kZeroConfNoError, service.Register(0, "Box", "_oca._tcp", 7, {}, domain, nullptr)) << domain;
        EXPECT_TRUE(service.IsLocalDomain()) << domain;
        // The relay serves unicast registrations only, so a local one must not have started its
        // thread.
        EXPECT_FALSE(LinuxOcp1Service::ReregistrationRequestRelay::GetInstance()->HasThread()) << domain;
        // Asking for the instance above is enough to have one, so it is freed here and the next
        // domain starts with a fresh relay.
        LinuxOcp1Service::ReregistrationRequestRelay::FreeInstance();
    }
}

class LocalRenewalTest : public RegistrationTest
{
protected:
    // The order of members matters: the ticks come before the scope built from them and are
    // destroyed after it.
    ManualTicks ticks;
    TickScope scope{ticks};
    ControllerScope controllers;
};

TEST_F(LocalRenewalTest, RegistrationIsRenewedAfterItsInterval)
{
    LinuxOcp1Service service;
    ASSERT_EQ(kZeroConfNoError, service.Register(0, "Box", "_oca._tcp", 7, {}, "local.", &reply));
    // The reply alone does not show that the state machine has moved on, so state 1 is awaited too
    // before the ticks advance.
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 1 && service.GetLocalState() == 1; }));
    // The two steps add up to exactly the interval, so reaching it is enough and no further tick
    // is needed.
    ticks.Advance(service.GetRenewalInterval() - 1);
    ticks.Advance(1);
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 2; })) << "renewed after its interval";
    // A renewal replaces the old registration. Were it only added, the fake would list two
    // services.
    EXPECT_EQ(1u, dnssd.Services().size());
    EXPECT_EQ(1, service.GetLocalState());
}

TEST_F(LocalRenewalTest, NoRenewalWhileAControllerIsConnected)
{
    LinuxOcp1Service service;
    ASSERT_EQ(kZeroConfNoError, service.Register(0, "Box", "_oca._tcp", 7, {}, "local.", &reply));
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 1 && service.GetLocalState() == 1; }));
    // The controller is there before the ticks move, so the machine already finds it connected
    // when the interval ends.
    controllers.Set(1);
    ticks.Advance(kLongerThanAnyInterval);
    // Waiting for this state proves that the machine has noticed the end of the interval. Only
    // then does a reply count still at 1 show that the renewal was held back.
    ASSERT_TRUE(WaitFor([&] { return service.GetLocalState() == LinuxOcp1Service::kLocalWaitForNoController; }));
    EXPECT_EQ(1u, reply.Count());
    controllers.Set(0);
    // The ticks stand still here: the interval is already over, so the renewal follows without
    // another one. The unicast machine differs and holds for an interval after the controllers
    // have left.
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 2; })) << "renewed once the last controller left";
}

// --- Unicast registrations and re-registration requests ------------------------

std::vector<uint8_t> Request(const std::string& name, const std::string& type, const std::string& domain)
{
    return dnssd_support::ReregistrationRequest(name, type, domain);
}

class UnicastRegistrationTest : public dnssd_support::UnicastServiceTest
{
protected:
    // The service pointer lives in this class, so the base fixture needs this override to be able
    // to destroy the service.
    void DropServices() override { service.reset(); }

    void RegisterAndWaitIdle()
    {
        service = std::make_unique<LinuxOcp1Service>();
        ASSERT_EQ(kZeroConfNoError, service->Register(0, "Box 7", "_oca._tcp", 65000, {}, "site.example.", &reply));
        // \"site.example.\" does not contain \"local\", which is what selects the unicast machine.
        ASSERT_FALSE(service->IsLocalDomain());
        ASSERT_TRUE(WaitFor([&] { return service->GetUnicastState() == LinuxOcp1Service::kUnicastRegisteredIdle; }));
    }

    std::unique_ptr<LinuxOcp1Service> service;
};

TEST_F(UnicastRegistrationTest, RelayedRequestWithdrawsAndRegistersAgainAfterAnIntervalEach)
{
    RegisterAndWaitIdle();
    ASSERT_EQ(1u, dnssd->Services().size());
    UdpSocket peer("127.0.0.1");
    // Port 9474 is the relay's. It acknowledges the request and passes it on to port 9475, where
    // the service's own listener compares the names. These differ in case and final dots and still
    // match.
    ASSERT_TRUE(peer.SendTo(Request("box 7", "_oca._tcp", "site.example"), "127.0.0.1", 9474));
    std::vector<uint8_t> ack;
    ASSERT_TRUE(peer.Receive(ack));
    EXPECT_EQ(std::vector<uint8_t>{0x01}, ack);
    ASSERT_TRUE(WaitFor([&] { return service->GetUnicastState() == LinuxOcp1Service::kUnicastHolding; }));
    EXPECT_EQ(1u, dnssd->Services().size()) << "held for one interval";

    // The states are awaited one by one between the steps. Advancing twice in a row could let a
    // single interval swallow both steps, and the withdrawn state would not be seen to wait for
    // its own.
    ticks.Advance(kLongerThanAnyInterval);
    ASSERT_TRUE(WaitFor([&] { return service->GetUnicastState() == LinuxOcp1Service::kUnicastWithdrawn; }));
    EXPECT_TRUE(dnssd->Services().empty());
    // The request is used up by the withdrawal. Were it still set, the renewed registration would
    // be withdrawn again.
    EXPECT_FALSE(service->IsReregistrationRequested());

    ticks.Advance(kLongerThanAnyInterval);
    ASSERT_TRUE(WaitFor([&] { return service->GetUnicastState() == LinuxOcp1Service::kUnicastRegisteredIdle; }));
    EXPECT_EQ(1u, dnssd->Services().size());
    // One reply for the first registration and one for the second; the withdrawal in between
    // brings none.
    EXPECT_EQ(2u, reply.Count());
}

TEST_F(UnicastRegistrationTest, AfterControllersLeftTheRegistrationIsRenewedOneIntervalLater)
{
    RegisterAndWaitIdle();
    controllers.Set(2);
    ASSERT_TRUE(WaitFor([&] { return service->GetUnicastState() == LinuxOcp1Service::kUnicastControllersConnected; }));
    // Time that passes while controllers are connected must not shorten the hold, which begins
    // only after the last one has left.
    ticks.Advance(kLongerThanAnyInterval);
    controllers.Set(0);
    ASSERT_TRUE(WaitFor([&] { return service->GetUnicastState() == LinuxOcp1Service::kUnicastHolding; }));
    // A controller back before the interval ends keeps the registration.
    controllers.Set(1);
    // The controller returned before the ticks move, so the end of the interval finds it connected
    // and the machine goes back instead of withdrawing.
    ticks.Advance(kLongerThanAnyInterval);
    ASSERT_TRUE(WaitFor([&] { return service->GetUnicastState() == LinuxOcp1Service::kUnicastControllersConnected; }));
    EXPECT_EQ(1u, dnssd->Services().size());
}

TEST_F(UnicastRegistrationTest, UnconfirmedRegistrationIsWithdrawnAfterItsInterval)
{
    // RegisterAndWaitIdle cannot be used here: a refused reply keeps the service from the idle
    // state it waits for.
    dnssd->FailNextRegistrationReply(kDNSServiceErr_Refused);
    service = std::make_unique<LinuxOcp1Service>();
    ASSERT_EQ(kZeroConfNoError, service->Register(0, "Box 7", "_oca._tcp", 65000, {"a=1"}, "site.example.", &reply));
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 1; }));
    ticks.Advance(kLongerThanAnyInterval);
    ASSERT_TRUE(WaitFor([&] { return service->GetUnicastState() == LinuxOcp1Service::kUnicastWithdrawn; }));
    // A second interval has to pass in the withdrawn state before the machine registers again. The
    // forced failure covered one reply only, so this time the registration is confirmed.
    ticks.Advance(kLongerThanAnyInterval);
    ASSERT_TRUE(WaitFor([&] { return service->GetUnicastState() == LinuxOcp1Service::kUnicastRegisteredIdle; }));
    // The renewal advertises what was asked for, not the port a failed reply emptied.
    const std::vector<zeroconf_fake::FakeService> published = dnssd->Services();
    ASSERT_EQ(1u, published.size());
    EXPECT_EQ(65000, published[0].port);
    // The literal is split because \"a\" is a hexadecimal digit: written in one piece, the escape
    // would take it in and the length byte 3 would be lost.
    EXPECT_EQ(std::string("\x03" "a=1"), published[0].txt);
}

TEST_F(UnicastRegistrationTest, ListenerChecksWhatArrivesOnItsPort)
{
    RegisterAndWaitIdle();
    UdpSocket local("127.0.0.1");
    const std::string body = "Corrupt reconfirm request message received (body)";
    const std::string header = "Corrupt reconfirm request message received (header)";
    // A version 2 request logs the body message: after it, everything sent before has been looked at.
    std::vector<uint8_t> version2 = Request("Box 7", "_oca._tcp", "site.example.");
    // Byte 3 carries the version. The names still match the service, so it is the version alone
    // that gets this request turned down.
    version2[3] = 2;
    int bodies = 0;
    // The count must equal the number of these requests exactly. A tested datagram that logged the
    // body message as well would push it past that number and make the wait fail.
    auto settle = [&] {
        ASSERT_TRUE(local.SendTo(version2, "127.0.0.1", 9475));
        ++bodies;
        ASSERT_TRUE(WaitFor([&] { return host->Count(body) == bodies; }));
    };
    std::vector<uint8_t> longLength = Request("Box 7", "_oca._tcp", "site.example.");
    // Byte 2 belongs to the length. Raised by one, it announces one byte more than the datagram
    // has.
    longLength[2] = static_cast<uint8_t>(longLength[2] + 1);
    const struct
    {
        const char* what;
        std::vector<uint8_t> datagram;
        // How many header messages there are in all once this row is done, not how many the row
        // adds: the too short datagram logs none, the wrong length logs one, and the later rows
        // leave it at 1.
        int headers;
    } ignored[] = {
        {"three bytes", {0x3C, 0x00, 0x00}, 0},
        {"length beyond the datagram", longLength, 1},
        {"all names empty", Request("", "", ""), 1},
        {"part of the name", Request("Box", "_oca._tcp", "site.example."), 1},
        {"other domain", Request("Box 7", "_oca._tcp", "other.example."), 1},
    };
    // Run once before the table, so that the first row already starts from a listener known to be
    // receiving.
    settle();
    for (const auto& c : ignored) {
        ASSERT_TRUE(local.SendTo(c.datagram, "127.0.0.1", 9475)) << c.what;
        settle();
        EXPECT_EQ(c.headers, host->Count(header)) << c.what;
        EXPECT_FALSE(service->IsReregistrationRequested()) << c.what;
    }
    // Both messages begin with this text. One settle before the loop and five within it give 6
    // body lines, and the single header line makes 7.
    EXPECT_EQ(bodies + 1, host->Count("Corrupt reconfirm request")) << "one header refusal, no other line";
    EXPECT_EQ(LinuxOcp1Service::kUnicastRegisteredIdle, service->GetUnicastState());

    // After all the refusals a matching request is still accepted, so the earlier ones were
    // ignored for what they held and not because the listener had stopped.
    ASSERT_TRUE(local.SendTo(Request("BOX 7", "_OCA._tcp.", "site.example"), "127.0.0.1", 9475));
    EXPECT_TRUE(WaitFor([&] { return service->GetUnicastState() == LinuxOcp1Service::kUnicastHolding; }));
}

TEST_F(UnicastRegistrationTest, WithoutItsListenerTheRegistrationStillWorksAndWaitsBetweenPasses)
{
    // A socket that does not share the port keeps the listener out.
    UdpSocket blocker("0.0.0.0", LinuxOcp1Service::kReregistrationPort);
    ASSERT_TRUE(blocker.bound());
    RegisterAndWaitIdle();
    // The failure is logged, but the machine has reached its idle state all the same.
    EXPECT_EQ(1, host->Count("Failed to create reconfirm request listen socket."));
    // Without a listener no request can arrive, so from here on controllers and ticks alone have
    // to drive the machine through its states.
    controllers.Set(1);
    ASSERT_TRUE(WaitFor([&] { return service->GetUnicastState() == LinuxOcp1Service::kUnicastControllersConnected; }));
    controllers.Set(0);
    ASSERT_TRUE(WaitFor([&] { return service->GetUnicastState() == LinuxOcp1Service::kUnicastHolding; }));
    ticks.Advance(kLongerThanAnyInterval);
    ASSERT_TRUE(WaitFor([&] { return service->GetUnicastState() == LinuxOcp1Service::kUnicastWithdrawn; }));
    EXPECT_TRUE(dnssd->Services().empty());
}

TEST_F(UnicastRegistrationTest, RequestFromAnotherHostIsRefused)
{
    // The address gives the test a source other than loopback while everything stays on one
    // machine.
    ASSERT_TRUE(AddVethNetwork("zr0", "zr1", "10.9.0.1/24", ""));
    RegisterAndWaitIdle();
    UdpSocket remote("10.9.0.1");
    ASSERT_TRUE(remote.bound());
    ASSERT_TRUE(remote.SendTo(Request("Box 7", "_oca._tcp", "site.example."), "10.9.0.1", 9475));
    ASSERT_TRUE(WaitFor([&] { return host->Count("Re-registration request from 10.9.0.1 refused") == 1; }));
    EXPECT_FALSE(service->IsReregistrationRequested());
    EXPECT_EQ(LinuxOcp1Service::kUnicastRegisteredIdle, service->GetUnicastState());
}

}  // namespace

}  // namespace registration_service_test
