// The clock and domain service helper against the in-process DNS-SD fake,
// its waits on a tick count the test moves: what its registrations carry,
// how browse results reach the routing bridge, the register / wait / sync /
// renew machine of Run, the browser retry, and the agent's events.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LinuxOcp1Service.h"
#include "OcaDeviceManager.h"
#include "Ruvi/velin_ruvi_test_support.h"
#include "cb_helper_fixture.h"
#include "netns_fixture.h"
#include "uDNSHelper.h"
#include "zeroconf_fake.h"

namespace cb_helper_test {
namespace {

// Given to the helper's constructor and to the browsed records the tests build by hand, so both
// name the same interface.
constexpr uint32_t kInterfaceIndex = 0;
// Ends in a dot, so a full name comes from plain joining: "site." + "_velinclock._udp" + "." +
// kParent gives site._velinclock._udp.parent.tamor.velin. with no dot added at the end.
constexpr char kParent[] = "parent.tamor.velin.";
// What the unicast DNS helper says, not running here, when it is told something.
constexpr char kDnsChangeNoted[] = "Unable to perform helper DNS information changed action";
constexpr char kDnsHelperToldEnabled[] = "Unable to perform helper enabled action";

// TXT strings in their wire form.
std::string Wire(const std::vector<std::string>& items)
{
    std::string wire;
    for (const std::string& item : items) {
        wire += static_cast<char>(item.size());
        wire += item;
    }
    return wire;
}

// Puts a real helper between the DNS-SD fake and a real bridge. Tests drive it from their own
// thread by calling Run and the event methods, and move time by hand; what it did is read from its
// state, from the fake's service list and from the log lines that the host interfaces count.
class CbHelperTest : public ruvi_test::NetnsTest
{
protected:
    void SetUp() override
    {
        NetnsTest::SetUp();
        // A skip or a fatal failure in the base returns to here rather than ending the set-up, so
        // it is asked for explicitly. Leaving now keeps active false, and TearDown then touches
        // nothing that was never put in place.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // The tick count outlives a test, so each one is put back to the same start before any
        // object reads it. Traces with absolute ticks, such as a browser retry at 6000, rest on
        // this 1000.
        Ticks().AdvanceTo(1000);
        IOcfTimer::SetTickSource(ReadTicks);
        ZeroConfSetTickSource(&Ticks());
        host = std::make_unique<dnssd_support::HostInterfaces>();
        dnssd = std::make_unique<zeroconf_fake::FakeDnsSd>();
        dnssd->SetHostAddress("fake.parent.tamor.velin.", "10.9.0.10");
        settings = velin_ruvi_test::SettingsFor(scripts);
        // The default settings belong to the process, not to the test: the old ones are kept here
        // and put back in TearDown, so that the next test does not inherit this script directory.
        savedSettings = VelinRuvi::GetDefaultSettings();
        VelinRuvi::SetDefaultSettings(settings);
        bridge = std::make_unique<VelinRuvi>(1, settings, clock);
        // The source looks at bridgeAvailable each time it is asked, so a test can take the bridge
        // away in the middle. It captures the fixture, which is why TearDown replaces it before
        // the bridge is destroyed.
        RuviCbHelper::SetRuviObjectSource([this] { return bridgeAvailable ? bridge.get() : nullptr; });
        active = true;
    }

    void TearDown() override
    {
        if (active) {
            // The helper goes first because it uses what follows: the bridge through its source,
            // the fake through its registrations and browsers, and the ticks. The bridge goes
            // before the default settings are restored, and the tick sources are taken back last,
            // once their readers are gone.
            helper.reset();
            uDNSHelper::FreeInstance();
            RuviCbHelper::SetRuviObjectSource(nullptr);
            VelinRuviAgent::FreeInstance();
            OcaDeviceManager::FreeInstance();
            bridge.reset();
            VelinRuvi::SetDefaultSettings(savedSettings);
            dnssd.reset();
            host.reset();
            ZeroConfSetTickSource(nullptr);
            IOcfTimer::SetTickSource(nullptr);
        }
        NetnsTest::TearDown();
    }

    // Built at the first call, not in SetUp, because construction already starts the browsers. A
    // test can therefore set the ticks or make the fake refuse a browse beforehand, and gets a
    // fresh helper by resetting the pointer. A bare Helper() statement is there for the
    // construction alone.
    RuviCbHelper& Helper()
    {
        if (!helper) {
            helper = std::make_unique<RuviCbHelper>(RuviCbHelper::OBJECT_NUMBER, kInterfaceIndex);
        }
        return *helper;
    }

    // The text may be any part of a log line, so a short one such as "UpdateClockConfig" matches
    // added and removed entries alike. Tests that want one exact event spell out its values.
    int Count(const std::string& text) const { return host->Count(text); }

    // Moves the ticks in steps the services' threads can follow until the
    // condition holds. On a loaded machine the threads may still be behind
    // once the ticks have moved limitMs: they get the tests' patience then.
    bool AdvanceUntil(const std::function<bool()>& condition, uint32_t limitMs = 60000)
    {
        // The limit is included: with 60000 there are 61 rounds, for 0, 1000 and so on up to
        // 60000, each giving the threads up to 50 ms of real time. The condition is tested before
        // the ticks move, so they stop where it first held.
        for (uint32_t moved = 0; moved <= limitMs; moved += 1000) {
            if (WaitFor(condition, 50ms)) {
                return true;
            }
            Ticks().Advance(1000);
        }
        return WaitFor(condition, ruvi_test::kLeastPatience);
    }

    // Both services registered and answered, as after the start-up's own registration.
    void RegisterBoth(VelinRuviDeviceType type, bool carp = false)
    {
        Helper().RegisterDomainService(type, carp ? "10.9.0.100" : "10.9.0.10", "sub.tamor.velin");
        Helper().RegisterClockService(type, "sub.tamor.velin", "node", carp, "10.9.0.10", "10.9.0.11", "10.9.0.100",
                                      "255.255.255.0", "sub.tamor.velin");
        // Replies arrive on the services' threads, so the answer has to be waited for. A failed
        // assertion here returns from this function and not from the test that called it; that
        // test goes on and fails at its own checks.
        ASSERT_TRUE(AdvanceUntil([this] {
            return Helper().IsClockRegistrationAnswered() && Helper().IsDomainRegistrationAnswered();
        }));
    }

    // The result points into the services member, which the next call overwrites: finish with one
    // service before asking for another. Null means that nothing of that type is registered. The
    // type is compared whole, with its closing dot.
    const zeroconf_fake::FakeService* Registered(const std::string& regtype)
    {
        services = dnssd->Services();
        for (const zeroconf_fake::FakeService& service : services) {
            if (service.regtype == regtype) {
                return &service;
            }
        }
        return nullptr;
    }

    // Runs the helper at the current tick, and again each step ms later, count
    // times; a step of 0 runs it count times at one tick.
    void RunSteps(int count, uint32_t step)
    {
        // The ticks move after each run, the last one included. Ten runs with a step of 30000 thus
        // span 270000 ms from first to last, and leave the count one step past the last run.
        for (int i = 0; i < count; ++i) {
            Helper().Run();
            if (step > 0) {
                Ticks().Advance(step);
            }
        }
    }

    void SetDeviceType(VelinRuviDeviceType type)
    {
        // Incomplete values: the type is stored, nothing is registered.
        Helper().OnDomainNameInformationChanged(0, OcaBlob(), 5000, type, OcaString(""), OcaString(""),
                                                OcaString(""), OcaString(""), OcaString(""));
    }

    // The last port state handed over stays Slave throughout these tests and just the one before
    // it varies. A Listening port is still found out of sync, so it is the varied one that the
    // helper goes by.
    void SetPortState(VelinRuviPortState state)
    {
        Helper().OnPtpInformationChanged(0, OcaBlob(), 5000, 1, state, VELINRUVIPORTSTATE_SLAVE);
    }

    // Declared ahead of the other members, and so built before and destroyed after them: service
    // threads made during a test find the short wait already set.
    PassWaitScope passWait;
    dnssd_support::ControllerScope controllers;
    std::unique_ptr<dnssd_support::HostInterfaces> host;
    std::unique_ptr<zeroconf_fake::FakeDnsSd> dnssd;
    velin_ruvi_test::ScriptDirectory scripts;
    std::shared_ptr<velin_ruvi_test::TestClock> clock = std::make_shared<velin_ruvi_test::TestClock>();
    VelinRuviSettings settings;
    VelinRuviSettings savedSettings;
    std::unique_ptr<VelinRuvi> bridge;
    bool bridgeAvailable = true;
    std::unique_ptr<RuviCbHelper> helper;
    // Holds the copy that the pointers returned by Registered lead into.
    std::vector<zeroconf_fake::FakeService> services;
    bool active = false;
};

// ---- Names -----------------------------------------------------------------------------------

TEST(CbHelperNames, SubdomainLabelIsTheNameBeforeTheVelinPostfix)
{
    // The fourth case tells a full cut from a partial one: taking a single postfix off the end
    // would leave x.tamor.velin, not x. A name without the postfix comes back whole, and an empty
    // one stays empty.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"sub.tamor.velin", "sub"},
        {"a.b.tamor.velin", "a.b"},
        {"example.com", "example.com"},
        {"x.tamor.velin.tamor.velin", "x"},
        {"", ""},
    };
    for (const auto& [domain, label] : cases) {
        EXPECT_EQ(RuviCbHelper::SubdomainLabel(domain), label) << domain;
    }
}

// ---- Registrations ----------------------------------------------------------------------------

TEST_F(CbHelperTest, ServicesCarryTheirAddressesInTheParentDomain)
{
    RegisterBoth(VELINRUVIDEVICETYPE_ENTERPRISE);
    const zeroconf_fake::FakeService* clockService = Registered("_velinclock._udp.");
    ASSERT_NE(clockService, nullptr);
    // The clock's instance name is the subdomain label followed directly by the node name: "sub"
    // and "node" give "subnode".
    EXPECT_EQ(clockService->name, "subnode");
    EXPECT_EQ(clockService->domain, kParent);
    EXPECT_EQ(clockService->port, 1);
    // The second and the shared address were passed in as well, but without carp they stay out of
    // the TXT record. The bridge is still told of both, as the last check of this test shows.
    EXPECT_EQ(clockService->txt, Wire({"ip1=10.9.0.10", "subnet=255.255.255.0"}));
    const zeroconf_fake::FakeService* domainService = Registered("_velindomain._udp.");
    ASSERT_NE(domainService, nullptr);
    EXPECT_EQ(domainService->name, "sub");
    EXPECT_EQ(domainService->domain, kParent);
    EXPECT_EQ(domainService->port, 9474);
    EXPECT_EQ(domainService->txt, Wire({"Type=Enterprise", "ip=10.9.0.10"}));
    // The device's own entries go into the bridge's lists as not learnt.
    EXPECT_EQ(1, Count("VelinRuvi::UpdateDomainConfig(added = true, name = sub, ip = 10.9.0.10, bRemoteLearned = 0)"));
    EXPECT_EQ(1, Count("VelinRuvi::UpdateClockConfig(added = added, ip1 = 10.9.0.10, ip2 = 10.9.0.11, shared = "
                       "10.9.0.100, subnet = 255.255.255.0, bRemoteLearned = 0)"));
}

TEST_F(CbHelperTest, WithCarpTheSharedAddressIsPublishedAndASingleNodeUsesItsOwnDomain)
{
    RegisterBoth(VELINRUVIDEVICETYPE_SLAVE_SINGLE_NODE, true);
    const zeroconf_fake::FakeService* clockService = Registered("_velinclock._udp.");
    ASSERT_NE(clockService, nullptr);
    EXPECT_EQ(clockService->domain, "sub.tamor.velin.");
    // The comparison is byte for byte, so the order counts too: ip2 and sharedip are appended
    // after the two strings that are there without carp.
    EXPECT_EQ(clockService->txt,
              Wire({"ip1=10.9.0.10", "subnet=255.255.255.0", "ip2=10.9.0.11", "sharedip=10.9.0.100"}));
    const zeroconf_fake::FakeService* domainService = Registered("_velindomain._udp.");
    ASSERT_NE(domainService, nullptr);
    EXPECT_EQ(domainService->domain, "sub.tamor.velin.");
    EXPECT_EQ(domainService->txt, Wire({"Type=SlaveSingleNode", "ip=10.9.0.100"}));
}

TEST_F(CbHelperTest, AnUpdateTakesTheOldEntriesOutOfTheListsAndRegistersAgain)
{
    RegisterBoth(VELINRUVIDEVICETYPE_ENTERPRISE);
    Helper().RegisterDomainService(VELINRUVIDEVICETYPE_ENTERPRISE, "10.9.0.20", "sub.tamor.velin");
    Helper().RegisterClockService(VELINRUVIDEVICETYPE_ENTERPRISE, "sub.tamor.velin", "node", false, "10.9.0.20",
                                  "0.0.0.0", "", "255.255.255.0", "sub.tamor.velin");
    EXPECT_EQ(1, Count("VelinRuvi::UpdateDomainConfig(added = true, name = sub, ip = 10.9.0.20, bRemoteLearned = 0)"));
    EXPECT_EQ(1, Count("VelinRuvi::UpdateDomainConfig(added = false, name = sub, ip = 10.9.0.10, bRemoteLearned = 0)"));
    EXPECT_EQ(1, Count("VelinRuvi::UpdateClockConfig(added = removed, ip1 = 10.9.0.10, ip2 = , shared = , subnet = "
                       "255.255.255.0, bRemoteLearned = 0)"));
    EXPECT_EQ(1, Count("VelinRuvi::UpdateClockConfig(added = added, ip1 = 10.9.0.20, ip2 = 0.0.0.0, shared = , "
                       "subnet = 255.255.255.0, bRemoteLearned = 0)"));
    // The renewal waits twice a random 30 to 40 s before the new record goes out.
    ASSERT_TRUE(AdvanceUntil(
        [this] {
            // While the renewal is pending the fake may list the old record or none at all, hence
            // the null test and the comparison with the new text. Two waits of 40 s make 80000 ms,
            // which fits the limit of 100000 but not the default of 60000.
            const zeroconf_fake::FakeService* domainService = Registered("_velindomain._udp.");
            return domainService != nullptr && domainService->txt == Wire({"Type=Enterprise", "ip=10.9.0.20"});
        },
        100000));
}

TEST_F(CbHelperTest, ARegisterReplyWithAnErrorStillCountsAsAnswered)
{
    // Set before anything is registered, so that the first reply to come is the one with the
    // error. RegisterBoth then waits for both services to be answered and would time out if an
    // error did not count.
    dnssd->FailNextRegistrationReply(kDNSServiceErr_NameConflict);
    RegisterBoth(VELINRUVIDEVICETYPE_ENTERPRISE);
    // One reply per service is the least there can be; the check leaves room for further replies.
    EXPECT_GE(Count("OnServiceRegisterReply: status="), 2);
}

// ---- Browse results ---------------------------------------------------------------------------

struct EntryCase
{
    const char* label;
    // Written without the closing dot, unlike the type of a registered service; the test adds the
    // dot when it builds the full name.
    const char* regtype;
    std::vector<std::string> txt;
    bool added;
    // The line the bridge or the helper logs, and one that must not appear.
    const char* expected;
    const char* absent;
    // The unicast DNS helper hears of a domain fed to the bridge.
    bool domainFed = false;
    // Goes into the record's name, which for a domain is the name the bridge is asked to add.
    const char* name = "site";
};

TEST_F(CbHelperTest, BrowsedEntriesReachTheBridgeOnlyWhenComplete)
{
    // domainFed is true even where the bridge turns the entry down: a bad address or the name
    // bad_label is still handed on, because the record had an ip string. Type=Slave alone has
    // none, so neither the bridge nor the unicast DNS helper hears of it. Clock records leave the
    // flag false.
    const std::vector<EntryCase> cases = {
        {"clock with ip1 and subnet", "_velinclock._udp", {"ip1=10.1.0.5", "subnet=255.255.0.0"}, true,
         "UpdateClockConfig(added = added, ip1 = 10.1.0.5, ip2 = , shared = , subnet = 255.255.0.0, "
         "bRemoteLearned = 1)",
         "Invalid _velinclock"},
        {"clock gone", "_velinclock._udp", {"ip1=10.1.0.6", "subnet=255.255.0.0"}, false,
         "UpdateClockConfig(added = removed, ip1 = 10.1.0.6, ip2 = , shared = , subnet = 255.255.0.0, "
         "bRemoteLearned = 1)",
         "Invalid _velinclock"},
        {"later string replaces, value keeps its '='",
         "_velinclock._udp",
         {"ip1=1.1.1.1", "ip1=10.1.0.7", "ip2=a=b", "sharedip=10.1.0.8", "subnet=255.255.0.0"},
         true,
         "UpdateClockConfig(added = added, ip1 = 10.1.0.7, ip2 = a=b, shared = 10.1.0.8, subnet = 255.255.0.0",
         "ip1 = 1.1.1.1"},
        {"clock without subnet", "_velinclock._udp", {"ip1=10.1.0.9"}, true,
         "Invalid _velinclock record, will not update the PTP clock list", "ip1 = 10.1.0.9"},
        {"clock with an unknown key", "_velinclock._udp", {"ip1=10.1.0.10", "colour=blue", "subnet=255.0.0.0"}, true,
         "Unknown txt record: colour=blue", "Invalid _velinclock"},
        {"domain", "_velindomain._udp", {"Type=Slave", "ip=10.2.0.1"}, true,
         "UpdateDomainConfig(added = true, name = site, ip = 10.2.0.1, bRemoteLearned = 1)", "Invalid _velindomain",
         true},
        {"domain with only its type", "_velindomain._udp", {"Type=Slave"}, true,
         "Invalid _velindomain record, will not update the Domain list (ip= could not be found in txt records)",
         "UpdateDomainConfig"},
        {"domain with an unknown key", "_velindomain._udp", {"owner=x", "ip=10.2.0.2"}, false,
         "Unknown txt record: owner=x", "Invalid _velindomain", true},
        // What the routing daemon would be handed is checked by the bridge first.
        {"clock with a bad address", "_velinclock._udp", {"ip1=10.1.0.300", "subnet=255.255.0.0"}, true,
         "Failed to parse IPAddress 10.1.0.300", "PTP Device"},
        {"domain with a bad address", "_velindomain._udp", {"ip=10.2.0.1; rm -rf"}, true,
         "Failed to parse IPAddress 10.2.0.1; rm -rf", "Domain 10", true},
        {"domain whose name is no DNS label", "_velindomain._udp", {"ip=10.2.0.3"}, true,
         "Refused domain bad_label: not a DNS label", "Failed to parse", true, "bad_label"},
        // TXT strings are a peer's text: logged escaped, never as lines of their own.
        {"clock with a newline in an unknown key", "_velinclock._udp",
         {"ip1=10.1.0.12", "x=1\nError: forged", "subnet=255.0.0.0"}, true,
         "Unknown txt record: x=1\\x0aError: forged", "x=1\n"},
        {"domain with control bytes in its address", "_velindomain._udp", {"ip=10.2.0.4\x01\x1b[2J"}, true,
         "Failed to parse IPAddress 10.2.0.4\\x01\\x1b[2J", "10.2.0.4\x01", true},
        {"another type", "_other._tcp", {"ip1=10.1.0.11", "subnet=255.0.0.0"}, true,
         "Unknown service type found site._other._tcp.parent.tamor.velin.", "UpdateClockConfig"},
    };
    Helper();
    for (const EntryCase& entry : cases) {
        SCOPED_TRACE(entry.label);
        LinuxOcp1Service record;
        record.SetBrowsedParameters(kInterfaceIndex, entry.name, entry.regtype, kParent);
        ASSERT_TRUE(record.SetParameters(std::string(entry.name) + "." + entry.regtype + "." + kParent, "box.", 1,
                                         entry.txt));
        // The cases share one helper and one log, so each is judged by the growth of the counts.
        // "Invalid _velinclock", for instance, is written by the clock without a subnet and must
        // not be written again by the cases after it.
        const int before = Count(entry.expected);
        const int beforeAbsent = Count(entry.absent);
        const int changesBefore = Count(kDnsChangeNoted);
        // Called straight from the test's thread, in place of a browser's, so its log lines are
        // there as soon as it returns and need no waiting.
        Helper().OnServiceBrowseReply(kZeroConfNoError, entry.added, &record);
        EXPECT_EQ(before + 1, Count(entry.expected));
        EXPECT_EQ(beforeAbsent, Count(entry.absent));
        // Handed on by the main thread's next pass.
        EXPECT_EQ(changesBefore, Count(kDnsChangeNoted));
        // The browse reply has merely noted the change. This pass passes it on, which is why the
        // count is compared once before and once after it.
        Helper().Run();
        EXPECT_EQ(changesBefore + (entry.domainFed ? 1 : 0), Count(kDnsChangeNoted));
        record.Dispose();
    }
}

TEST_F(CbHelperTest, WithoutTheBridgeABrowsedEntryChangesNothing)
{
    Helper();
    // The helper is built while its source still gives the bridge, and then makes one pass with
    // the source giving null before the entry arrives.
    bridgeAvailable = false;
    Helper().Run();
    LinuxOcp1Service record;
    record.SetBrowsedParameters(kInterfaceIndex, "site", "_velinclock._udp", kParent);
    ASSERT_TRUE(record.SetParameters(std::string("site._velinclock._udp.") + kParent, "box.", 1,
                                     {"ip1=10.1.0.5", "subnet=255.255.0.0"}));
    Helper().OnServiceBrowseReply(kZeroConfNoError, true, &record);
    EXPECT_EQ(1, Count("Failed to retreive RUVI object to update clocking configuration."));
    EXPECT_EQ(0, Count("UpdateClockConfig"));
    record.Dispose();
}

TEST_F(CbHelperTest, AFailedBrowseWithoutARecordIsOnlyLogged)
{
    // With an error there is no record to look at, so the status has to be judged before the
    // record is used. That no "Unknown service type" line appears shows that the type was never
    // examined.
    Helper().OnServiceBrowseReply(kZeroConfUnknownError, true, nullptr);
    EXPECT_EQ(1, Count("OnServiceBrowseReply: status="));
    EXPECT_EQ(0, Count("Unknown service type"));
}

// A peer may bring its record back as often as it likes: each line the
// helper writes for a record is held to its statement's limit.
TEST_F(CbHelperTest, ARecordThatComesAgainAndAgainWritesEachLineUnderItsLimit)
{
    struct Repeated
    {
        const char* regtype;
        std::vector<std::string> txt;
        const char* line;
    };
    const std::vector<Repeated> records = {
        {"_velindomain._udp", {"Type=Slave"}, "Invalid _velindomain record"},
        {"_velinclock._udp", {"ip1=10.1.0.9"}, "Invalid _velinclock record"},
        {"_velinclock._udp", {"ip1=10.1.0.9", "x=\x1b[2J", "subnet=255.0.0.0"}, "Unknown txt record: x=\\x1b[2J"},
        {"_other._tcp", {"ip=10.2.0.5"}, "Unknown service type found"},
    };
    // However long the test takes, its lines fall in one window of the limit.
    host->HoldLogWindows();
    Helper();
    // Three times the limit, so that the repeats run well past it and a line without a limit would
    // show up at three times the expected count.
    constexpr int kRepeats = 3 * static_cast<int>(HAL_LOG_LIMIT_DEFAULT_LINES);
    for (const Repeated& repeated : records) {
        SCOPED_TRACE(repeated.line);
        LinuxOcp1Service record;
        record.SetBrowsedParameters(kInterfaceIndex, "site", repeated.regtype, kParent);
        ASSERT_TRUE(record.SetParameters(std::string("site.") + repeated.regtype + "." + kParent, "box.", 1,
                                         repeated.txt));
        for (int time = 0; time < kRepeats; ++time) {
            // Added and removed take turns and share one limit. Of 3L repeats about half are of
            // each kind, more than L apiece; separate limits would let 2L lines through, and the
            // check below allows L.
            Helper().OnServiceBrowseReply(kZeroConfNoError, time % 2 == 0, &record);
        }
        EXPECT_EQ(static_cast<int>(HAL_LOG_LIMIT_DEFAULT_LINES), Count(repeated.line));
        record.Dispose();
    }
    // None of the records gives the bridge a domain: the one of the domain type has no ip. Clock
    // updates are not counted, since the record with the escape character is otherwise complete
    // and does reach the clock list.
    EXPECT_EQ(0, Count("UpdateDomainConfig"));
}

TEST_F(CbHelperTest, ServicesOfOtherDevicesAreFoundThroughTheBrowsers)
{
    Helper();
    EXPECT_TRUE(Helper().HasClockBrowser());
    EXPECT_TRUE(Helper().HasDomainBrowser());
    zeroconf_fake::FakeService peer;
    peer.name = "othernode";
    peer.regtype = "_velinclock._udp.";
    peer.domain = kParent;
    peer.host = "other.parent.tamor.velin.";
    peer.port = 1;
    peer.txt = Wire({"ip1=10.5.0.2", "subnet=255.255.255.0"});
    dnssd->AddRemoteService(peer);
    const std::string added = "UpdateClockConfig(added = added, ip1 = 10.5.0.2, ip2 = , shared = , subnet = "
                              "255.255.255.0, bRemoteLearned = 1)";
    // The condition asks for exactly one line, so an entry reported twice would never satisfy it
    // and the wait would run out. The 1 after bRemoteLearned sets the peer's entry apart from the
    // device's own, which are logged with 0.
    ASSERT_TRUE(AdvanceUntil([&] { return Count(added) == 1; }, 10000)) << host->Lines().size();
    dnssd->RemoveRemoteService("othernode", "_velinclock._udp.", kParent);
    EXPECT_TRUE(AdvanceUntil([&] { return Count("UpdateClockConfig(added = removed, ip1 = 10.5.0.2") == 1; }, 10000));
}

// A record without what the lists need is not dropped quietly: the browser
// asks the domain's DNS-server helper (here this host's reconfirm server) to
// check it, and has the DNS-SD layer reconfirm its service record.
TEST_F(CbHelperTest, AnInvalidClockOrDomainRecordIsReconfirmed)
{
    struct ServerScope
    {
        ServerScope()
        {
            uDNSHelper::SetActiveSource([] { return true; });
            uDNSHelper::GetInstance()->SetLocalAddress("127.0.0.1");
        }
        // Runs when the test body is left, also through a failed assertion, and so before
        // TearDown. The instance goes first, while the source it was set up with is still in
        // place.
        ~ServerScope()
        {
            uDNSHelper::FreeInstance();
            uDNSHelper::SetActiveSource(nullptr);
        }
    } server;
    // The server has to listen before the helper exists, because the browsers connect to it once
    // they have found the announcement below.
    ASSERT_TRUE(uDNSHelper::GetInstance()->Initialize());
    ASSERT_TRUE(WaitFor([] { return uDNSHelper::GetInstance()->IsListening(); }));
    // The parent domain's DNS-server helper, as its device announces it.
    zeroconf_fake::FakeService announcement;
    announcement.name = "parent";
    announcement.regtype = "_velindomain._udp.";
    announcement.domain = kParent;
    announcement.host = "helper.parent.tamor.velin.";
    announcement.port = 9474;
    // The ip string leads the browsers to this host, where the server above listens; with another
    // address they would look for the helper elsewhere.
    announcement.txt = Wire({"Type=Enterprise", "ip=127.0.0.1"});
    dnssd->AddRemoteService(announcement);
    Helper();
    ASSERT_TRUE(Helper().HasClockBrowser());
    ASSERT_TRUE(Helper().HasDomainBrowser());
    // One connection for the clock browser and one for the domain browser. Both must stand before
    // the invalid records appear, so that each browser has someone to ask.
    ASSERT_TRUE(AdvanceUntil([] { return uDNSHelper::GetInstance()->GetConnectionCount() == 2; }, 30000))
        << ::testing::PrintToString(host->Lines());

    struct Invalid
    {
        const char* name;
        const char* regtype;
        std::vector<std::string> txt;
        const char* logged;
    };
    const std::vector<Invalid> records = {
        {"badclock", "_velinclock._udp.", {"ip1=10.5.0.3"}, "Invalid _velinclock record"},
        {"baddomain", "_velindomain._udp.", {"Type=Slave"}, "Invalid _velindomain record"},
    };
    for (const Invalid& record : records) {
        zeroconf_fake::FakeService peer;
        peer.name = record.name;
        peer.regtype = record.regtype;
        peer.domain = kParent;
        peer.host = std::string(record.name) + ".parent.tamor.velin.";
        peer.port = 1;
        peer.txt = Wire(record.txt);
        // The host address is set before the service is announced, so that a browser resolving the
        // record at once already finds it.
        dnssd->SetHostAddress(peer.host, "10.5.0.3");
        dnssd->AddRemoteService(peer);
    }
    // The ticks stand still: the removal jobs wait and stay countable.
    EXPECT_TRUE(WaitFor([] { return uDNSHelper::GetInstance()->GetJobCount() == 2; }, 20000ms))
        << ::testing::PrintToString(host->Lines());
    for (const Invalid& record : records) {
        SCOPED_TRACE(record.name);
        EXPECT_EQ(1, Count(record.logged));
        // These types carry their closing dot, so the parent domain follows with no dot between:
        // badclock._velinclock._udp.parent.tamor.velin.
        const std::string fullName = std::string(record.name) + "." + record.regtype + kParent;
        const std::vector<zeroconf_fake::FakeReconfirm> reconfirmed = dnssd->Reconfirmations();
        EXPECT_TRUE(std::any_of(reconfirmed.begin(), reconfirmed.end(),
                                [&](const zeroconf_fake::FakeReconfirm& one) {
                                    // 33 is the DNS type number of an SRV record. Other
                                    // reconfirmations may be in the list as well, so one match is
                                    // enough.
                                    return one.fullname == fullName && one.rrtype == 33 &&
                                           one.flags == kDNSServiceFlagsForce;
                                }))
            << fullName;
    }
    EXPECT_EQ(0, Count("UpdateClockConfig(added = added, ip1 = 10.5.0.3"));
}

// ---- Browser retry ----------------------------------------------------------------------------

TEST_F(CbHelperTest, ABrowserThatCannotStartIsTriedAgainEveryFiveSeconds)
{
    // Only the clock browse is refused: the domain browser's thread makes
    // calls of its own meanwhile, which a refusal of the next call of
    // whoever comes first could meet instead.
    dnssd->FailBrowsesFor("_velinclock._udp", kDNSServiceErr_ServiceNotRunning);
    // Construction makes the first attempt, at tick 1000, and its refusal is logged before the
    // call returns.
    Helper();
    ASSERT_EQ(1, Count("Failed to start browsing for the clock service"));
    EXPECT_FALSE(Helper().HasClockBrowser());
    EXPECT_TRUE(Helper().HasDomainBrowser());
    // The layer keeps refusing: one attempt per five seconds, not one per
    // pass (ticks 1000 to 10000: one attempt, at 6000).
    for (int second = 1; second <= 10; ++second) {
        // Twenty passes at one tick: a retry made on each pass instead of by time would show at
        // once in the count below.
        RunSteps(20, 0);
        Ticks().Advance(1000);
    }
    // One refusal at construction and one at 6000. The next attempt would fall due at 11000, and
    // the last pass of the loop ran at 10000.
    EXPECT_EQ(2, Count("Failed to start browsing for the clock service"));
    dnssd->FailBrowsesFor("_velinclock._udp", kDNSServiceErr_NoError);
    // The loop left the count at 11000, so this makes it 16000, well past five seconds after the
    // attempt at 6000.
    Ticks().Advance(5000);
    Helper().Run();
    EXPECT_TRUE(Helper().HasClockBrowser());
    EXPECT_EQ(1, Count("Re-start browsing for the clock service"));
    // The domain line is expected too, although that browser had started at the first attempt.
    EXPECT_EQ(1, Count("Re-start browsing for the domain service"));
}

// ---- The machine of Run -----------------------------------------------------------------------

TEST_F(CbHelperTest, TheFirstStepComesAfterAMinuteAndRegistersThroughTheAgent)
{
    // Moved back before the helper is built, so that it starts from zero. 59999 is then the last
    // tick without a step and 60000 the first with one.
    Ticks().AdvanceTo(0);
    Helper().Run();
    Ticks().AdvanceTo(59999);
    Helper().Run();
    EXPECT_EQ(RuviCbHelper::kStateRegister, Helper().GetState());
    Ticks().AdvanceTo(60000);
    Helper().Run();
    EXPECT_EQ(RuviCbHelper::kStateWaitForRegisterReplies, Helper().GetState());
    EXPECT_EQ(RuviCbHelper::kRegisterPeriodMs, Helper().GetPeriod());
    // No agent with a bridge answers here.
    EXPECT_EQ(1, Count("Failed to GetGeneralConfiguration"));
}

TEST_F(CbHelperTest, WithoutRegisterRepliesTheRegistrationsAreRenewedAndASingleNodeIsInSync)
{
    SetDeviceType(VELINRUVIDEVICETYPE_SLAVE_SINGLE_NODE);
    SetPortState(VELINRUVIPORTSTATE_LISTENING);
    // The helper was built at tick 1000, so 59 s have passed for it, and yet it takes its first
    // step: the first minute is measured on the tick count itself and not from construction.
    Ticks().AdvanceTo(60000);
    Helper().Run();
    ASSERT_EQ(RuviCbHelper::kStateWaitForRegisterReplies, Helper().GetState());
    // The runs fall at 60000, 65000 and so on up to 115000, the last one 55 s after the register
    // step. The count then stands at 120000, and the next run meets the full minute without
    // replies and goes on to renew.
    RunSteps(12, 5000);
    EXPECT_EQ(RuviCbHelper::kStateWaitForRegisterReplies, Helper().GetState());
    Helper().Run();
    EXPECT_EQ(RuviCbHelper::kStateRenewRegistrations, Helper().GetState());
    EXPECT_EQ(RuviCbHelper::kRenewNowPeriodMs, Helper().GetPeriod());
    // A single tick is enough to move on from here, in contrast to the waits before it. The steps
    // now come at 120001 and 120002.
    Ticks().Advance(1);
    Helper().Run();
    EXPECT_EQ(RuviCbHelper::kStateWaitForSync, Helper().GetState());
    Ticks().Advance(1);
    Helper().Run();
    EXPECT_EQ(RuviCbHelper::kStateInSync, Helper().GetState());
    // The longer period is set by a pass that finds the machine already in sync, not by the one
    // that brings it there, so one more run is needed before it can be checked.
    Ticks().Advance(1);
    Helper().Run();
    EXPECT_EQ(RuviCbHelper::kInSyncPeriodMs, Helper().GetPeriod());
    // 270 s lie between the first and the last of these runs, more than twice the time after which
    // a device out of sync renews. The port is Listening throughout, which a single node does not
    // mind.
    RunSteps(10, 30000);
    EXPECT_EQ(RuviCbHelper::kStateInSync, Helper().GetState());
    EXPECT_EQ(0, Count("Lost unicast PTP sync"));
}

TEST_F(CbHelperTest, TwoMinutesOutOfSyncRenewBothRegistrations)
{
    SetDeviceType(VELINRUVIDEVICETYPE_ENTERPRISE);
    SetPortState(VELINRUVIPORTSTATE_LISTENING);
    RegisterBoth(VELINRUVIDEVICETYPE_ENTERPRISE);
    // RegisterBoth has moved the ticks by an amount that depends on the threads, 61000 at most, so
    // a fixed tick above that is set here. The step made at 100000 starts the two minutes.
    Ticks().AdvanceTo(100000);
    Helper().Run();
    ASSERT_EQ(RuviCbHelper::kStateWaitForRegisterReplies, Helper().GetState());
    // Both registrations were answered in RegisterBoth, so the machine goes on at 105000 instead
    // of waiting out the minute for replies.
    Ticks().Advance(5000);
    Helper().Run();
    ASSERT_EQ(RuviCbHelper::kStateWaitForSync, Helper().GetState());
    EXPECT_EQ(RuviCbHelper::kSyncWaitPeriodMs, Helper().GetPeriod());
    EXPECT_FALSE(Helper().GetClockService()->IsReregistrationRequested());
    // 120 s after the wait began (at the register step).
    RunSteps(7, 15000);
    EXPECT_EQ(RuviCbHelper::kStateWaitForSync, Helper().GetState());
    // The last of the seven runs was at 195000, 95 s into the wait. This takes the count from
    // 210000 to 225000, 125 s into it, and the next run gives up waiting.
    Ticks().Advance(15000);
    Helper().Run();
    EXPECT_EQ(RuviCbHelper::kStateRenewRegistrations, Helper().GetState());
    // Backup is 1 because no DNS information has arrived in this test, and the helper takes itself
    // for a backup until told that dnsextd runs.
    EXPECT_EQ(1, Count("Could not get into unicast PTP sync, PortState=Listening, Backup=1"));
    Ticks().Advance(15000);
    Helper().Run();
    EXPECT_EQ(RuviCbHelper::kStateWaitForSync, Helper().GetState());
    // The request is picked up by the service's own thread. Either it still stands, or the thread
    // has taken it and the state has left confirmed; testing one alone would depend on which
    // thread was faster.
    EXPECT_TRUE(Helper().GetClockService()->IsReregistrationRequested() ||
                Helper().GetClockService()->GetUnicastState() != RuviOcp1Service::kUnicastConfirmed);
    EXPECT_TRUE(Helper().GetDomainService()->IsReregistrationRequested() ||
                Helper().GetDomainService()->GetUnicastState() != RuviOcp1Service::kUnicastConfirmed);
}

TEST_F(CbHelperTest, InSyncUntilThePortLeavesSlave)
{
    SetDeviceType(VELINRUVIDEVICETYPE_SLAVE);
    SetPortState(VELINRUVIPORTSTATE_SLAVE);
    RegisterBoth(VELINRUVIDEVICETYPE_SLAVE);
    Ticks().AdvanceTo(100000);
    // Register at 100000, wait for sync at 115000, in sync at 130000; the count ends at 145000,
    // where the next run still finds the port in sync.
    RunSteps(3, 15000);
    ASSERT_EQ(RuviCbHelper::kStateInSync, Helper().GetState());
    Helper().Run();
    EXPECT_EQ(RuviCbHelper::kInSyncPeriodMs, Helper().GetPeriod());
    SetPortState(VELINRUVIPORTSTATE_UNCALIBRATED);
    Ticks().Advance(30000);
    Helper().Run();
    EXPECT_EQ(RuviCbHelper::kStateWaitForSync, Helper().GetState());
    EXPECT_EQ(1, Count("Lost unicast PTP sync, PortState=Uncalibrated, Backup=1"));
    // The wait counts from the last time in sync.
    Ticks().Advance(90000);
    // The last pass in sync was at 145000 and this one is at 265000, exactly 120 s later. Counted
    // from 175000, where the loss was noticed, it would be 90 s and the machine would still wait.
    Helper().Run();
    EXPECT_EQ(RuviCbHelper::kStateRenewRegistrations, Helper().GetState());
}

TEST_F(CbHelperTest, SyncTestFollowsTypeStateAndBackup)
{
    struct Case
    {
        VelinRuviDeviceType type;
        VelinRuviPortState state;
        bool dnsextRunning;
        bool inSync;
    };
    // The last two rows differ in dnsextRunning alone: a slave in Startup counts as in sync when
    // it is a backup and not otherwise. A single node passes even with a Faulty port, and an
    // Enterprise device passes as Master, where Passive does not.
    const std::vector<Case> cases = {
        {VELINRUVIDEVICETYPE_SLAVE, VELINRUVIPORTSTATE_SLAVE, true, true},
        {VELINRUVIDEVICETYPE_SLAVE, VELINRUVIPORTSTATE_LISTENING, true, false},
        {VELINRUVIDEVICETYPE_SLAVE_SINGLE_NODE, VELINRUVIPORTSTATE_FAULTY, true, true},
        {VELINRUVIDEVICETYPE_ENTERPRISE, VELINRUVIPORTSTATE_MASTER, true, true},
        {VELINRUVIDEVICETYPE_ENTERPRISE, VELINRUVIPORTSTATE_STARTUP, true, true},
        {VELINRUVIDEVICETYPE_ENTERPRISE, VELINRUVIPORTSTATE_PASSIVE, true, false},
        {VELINRUVIDEVICETYPE_SLAVE, VELINRUVIPORTSTATE_STARTUP, true, false},
        {VELINRUVIDEVICETYPE_SLAVE, VELINRUVIPORTSTATE_STARTUP, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.state) + "/" + std::to_string(c.dnsextRunning));
        // State, type and backup flag would carry over from the case before, so the helper is
        // built anew. It goes before the ticks do, since they are about to jump back from 120002
        // to 1000.
        helper.reset();
        Ticks().AdvanceTo(1000);
        SetDeviceType(c.type);
        SetPortState(c.state);
        // The second flag, for named, is false, so this event sets the backup role without
        // starting a registration that would disturb the steps below.
        Helper().OnDnsInformationChanged(0, OcaBlob(), 5000, true, false, c.dnsextRunning);
        EXPECT_EQ(!c.dnsextRunning, Helper().IsBackup());
        Ticks().AdvanceTo(60000);
        Helper().Run();  // register
        Ticks().Advance(60000);
        Helper().Run();  // no replies: renew
        Ticks().Advance(1);
        Helper().Run();  // wait for sync
        Ticks().Advance(1);
        Helper().Run();
        EXPECT_EQ(c.inSync ? RuviCbHelper::kStateInSync : RuviCbHelper::kStateWaitForSync, Helper().GetState());
    }
}

// ---- Agent events -----------------------------------------------------------------------------

TEST_F(CbHelperTest, ANewNodeNameSignalsTheResponderFiveSecondsLater)
{
    // The process id file named in the settings does not exist here, so an attempt to signal the
    // responder shows as a failure to open it. That line stands for the signal.
    const std::string signalled = "Failed to open file " + settings.mdnsPidFile;
    // A new type stores the node name with the rest.
    Helper().OnDomainNameInformationChanged(0, OcaBlob(), 5000, VELINRUVIDEVICETYPE_ENTERPRISE, OcaString("n1"),
                                            OcaString(""), OcaString(""), OcaString(""), OcaString(""));
    Helper().OnNodeNameInformationChanged(0, OcaBlob(), 5000, OcaString("n1"), OcaString("10.9.0.2"),
                                          OcaString("sub"), OcaString("10.9.0.10"));
    // Twice the delay, so a signal wrongly scheduled by the unchanged name would have gone out by
    // now.
    Ticks().Advance(10000);
    Helper().Run();
    EXPECT_EQ(0, Count(signalled)) << "the stored name changes nothing";

    Helper().OnNodeNameInformationChanged(0, OcaBlob(), 5000, OcaString("n2"), OcaString("10.9.0.2"),
                                          OcaString("sub"), OcaString("10.9.0.10"));
    // No device configuration here: the name cannot be stored.
    EXPECT_EQ(1, Count("Unable to update the new device name in the device configuration"));
    // The delay is checked at both sides of its edge: nothing after 4999 ms, the signal at 5000.
    Ticks().Advance(4999);
    Helper().Run();
    EXPECT_EQ(0, Count(signalled));
    Ticks().Advance(1);
    Helper().Run();
    EXPECT_EQ(1, Count(signalled));
    Ticks().Advance(10000);
    Helper().Run();
    EXPECT_EQ(1, Count(signalled)) << "signalled once";
}

TEST_F(CbHelperTest, DomainInformationRegistersOnlyWhenNewAndComplete)
{
    // Node name, subdomain and subnet mask stay the same in each event, so a registration can be
    // put down to the type, the address or the DNS server.
    auto event = [this](VelinRuviDeviceType type, const char* ip, const char* dnsServer) {
        Helper().OnDomainNameInformationChanged(0, OcaBlob(), 5000, type, OcaString("n1"), OcaString("sub"),
                                                OcaString(dnsServer), OcaString(ip), OcaString("255.255.255.0"));
    };
    // With no agent to answer, an attempt to register ends at reading the configuration. Its
    // failure line therefore counts the attempts.
    const std::string registering = "Failed to GetGeneralConfiguration";
    // Values filling empty ones are taken without registering.
    event(VELINRUVIDEVICETYPE_SLAVE, "10.9.0.10", "");
    // The DNS server goes from empty to a value, which completes the set but does not count as a
    // change that has to be registered.
    event(VELINRUVIDEVICETYPE_SLAVE, "10.9.0.10", "10.9.0.2");
    EXPECT_EQ(0, Count(registering));
    event(VELINRUVIDEVICETYPE_SLAVE, "10.9.0.10", "10.9.0.2");
    EXPECT_EQ(0, Count(registering)) << "identical event";
    event(VELINRUVIDEVICETYPE_SLAVE, "10.9.0.20", "10.9.0.2");
    EXPECT_EQ(1, Count(registering)) << "new address";
    event(VELINRUVIDEVICETYPE_ENTERPRISE, "10.9.0.20", "10.9.0.2");
    EXPECT_EQ(2, Count(registering)) << "new type";
    // A change with a value missing stores it but does not register.
    event(VELINRUVIDEVICETYPE_ENTERPRISE, "10.9.0.30", "");
    EXPECT_EQ(2, Count(registering));
}

TEST_F(CbHelperTest, DnsInformationEnablesTheUnicastHelperAndRegistersWhenTheServerRuns)
{
    Helper().OnDnsInformationChanged(0, OcaBlob(), 5000, true, false, true);
    EXPECT_FALSE(Helper().IsBackup());
    // The unicast helper was enabled, but named was reported as not running, and that is what
    // registering waits for.
    EXPECT_EQ(0, Count("Failed to GetGeneralConfiguration"));
    // named now runs, which sets off the registration, and dnsextd has stopped, which makes this
    // device a backup. The two flags act independently.
    Helper().OnDnsInformationChanged(0, OcaBlob(), 5000, true, true, false);
    EXPECT_TRUE(Helper().IsBackup());
    EXPECT_EQ(1, Count("Failed to GetGeneralConfiguration"));
    EXPECT_EQ(1, Count("New DNS information enabled = 1, namedRunning = 1, dnsextdRunning = 0"));
    // One line per event: the unicast helper is told on both, whether or not the event also
    // registers.
    EXPECT_EQ(2, Count(kDnsHelperToldEnabled));
}

}  // namespace
}  // namespace cb_helper_test
