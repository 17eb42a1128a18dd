// DNS: the redundancy role, the subdomain list file, the three generators,
// the zone serial and the named and dnsextd statuses.
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "test_ruvid_platform_support.h"

namespace ruvi_test {
namespace {

// Fixture for the DNS update. The host scripts are replaced by recorders, so a test fills the dns
// record, applies a change set, and compares the recorded calls with a list put together by the
// helpers below. Comparisons are between vectors, so the order of the calls is checked as well as
// their arguments.
class DnsTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function alone, so it has to
        // be asked for here before the platform is created.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Without this wrapper a fatal failure inside CreatePlatform would not stop SetUp, and
        // FillDns would go on with a platform that was not made.
        ASSERT_NO_FATAL_FAILURE(CreatePlatform());
        FillDns();
    }

    void FillDns()
    {
        // The base record supplies what the DNS scripts also receive: the host name ruvi-a, the
        // domain studio.test and the address 10.1.0.10.
        FillBase();
        ruvi_dns* record = dns();
        record->config_flags = RUVI_DNS_CONFIG_ENABLED;
        snprintf(record->domain_name, sizeof(record->domain_name), "%s", "zone.studio.test");
        // The subnet has to hold the appliance's address for the configuration to count as valid.
        // With this netmask the network part is 10.1.0, which the scripts receive reversed as
        // 0.1.10.
        record->subnet = ip("10.1.0.0");
        record->netmask = ip("255.255.255.0");
        record->parent_address = ip("10.9.0.1");
    }

    ScriptCall Stop(const std::string& service) const { return Call("stop_daemon.sh", {service, Cfg()}); }
    ScriptCall Start(const std::string& service) const { return Call("start_daemon.sh", {service, Cfg()}); }

    // The calls expected before anything is configured, whatever the outcome of the update: named
    // is asked to stop through rndc first, then both services are stopped by script, then the
    // three firewall openings are removed.
    std::vector<ScriptCall> StopCalls() const
    {
        return {Call("rndc", {"stop"}),
                Stop("named"),
                Stop("dnsextd"),
                Call("scripts/iptables-remove.sh", {kInterface, "all", "53"}),
                Call("scripts/iptables-remove.sh", {kInterface, "all", "5030"}),
                Call("scripts/iptables-remove.sh", {kInterface, "all", "5352:5353"})};
    }

    // The calls that bring named up once both generators have succeeded. The start of dnsextd is
    // left out because a backup server does not run it; tests that expect it append it after
    // these.
    std::vector<ScriptCall> NamedStartCalls() const
    {
        return {Start("named"), Call("scripts/iptables-add.sh", {kInterface, "all", "53"}),
                Call("scripts/iptables-add.sh", {kInterface, "all", "5030"}),
                Call("scripts/iptables-add.sh", {kInterface, "all", "5352:5353"})};
    }

    std::string List() const { return Run() + "/named/subdomains.txt"; }

    ScriptCall ConfGenerate(const std::string& server, const std::string& address, const std::string& mode,
                            const std::string& peer, const std::string& root = "") const
    {
        return Call("scripts/dns-conf-generate.sh", {server, "studio.test", address, mode, peer, Cfg(), Run(),
                                                     "zone.studio.test", "0.1.10", "10.9.0.1", root, List()});
    }

    // Expected arguments of the zone script. Tests that look at single arguments count from zero:
    // the serial's date is at 6, its two-digit counter at 7 and the reload flag at 9.
    ScriptCall ZoneGenerate(const std::string& server, const std::string& address, const std::string& counter,
                            const std::string& reload) const
    {
        return Call("scripts/dns-zone-generate.sh", {server, "studio.test", address, "zone.studio.test", "0.1.10",
                                                     "ruvi", Today(), counter, Run(), reload});
    }

    // Runs a whole DNS update. Success is demanded even in tests where a script fails, because
    // such failures are told through the reported daemon statuses and not through the return
    // value.
    void Apply(const change_set& changes, uint32_t active = 1)
    {
        ASSERT_EQ(HAL_ERROR_SUCCESS, ruvid_platform_update_dns(platform_, active, changes.masks));
    }

    // The change set for a server whose enabled flag has just changed. It gives no reason to
    // reload the zones, so the zone script is expected to get "0".
    static change_set Enabled() { return change_set().Set(RUVI_COMPONENT_TYPE_DNS, RUVI_DNS_CONFIG_ENABLED, 0, 0); }

    // Turns the standalone record into one half of a redundant pair. The role comes from CARP's
    // status flags, and CARP must be running for it to count, which is why its status can be
    // chosen by the caller.
    void MakeRedundant(bool master, uint16_t carp_status = RUVI_DAEMON_STATUS_RUNNING)
    {
        // Added with OR, so that the enabled flag set by FillDns stays.
        dns()->config_flags |= RUVI_DNS_CONFIG_REDUNDANT;
        dns()->peer_address = ip("10.1.0.11");
        carp()->config_flags = RUVI_CARP_CONFIG_ENABLED;
        carp()->shared_address = ip("10.1.0.50");
        carp()->daemon_status = carp_status;
        carp()->status_flags = master ? RUVI_CARP_STATUS_MASTER : 0;
    }
};

TEST_F(DnsTest, StandaloneServerIsConfiguredAndStarted)
{
    Apply(Enabled());
    std::vector<ScriptCall> expected = StopCalls();
    expected.push_back(ConfGenerate("ruvi-a", "10.1.0.10", "NONE", "0.0.0.0"));
    // Counter 00 because no serial has been stored yet, and reload 0 because the enabled flag
    // alone does not change what the zones name.
    expected.push_back(ZoneGenerate("ruvi-a", "10.1.0.10", "00", "0"));
    for (const ScriptCall& call : NamedStartCalls())
        expected.push_back(call);
    expected.push_back(Start("dnsextd"));
    EXPECT_EQ(expected, TakeCalls());
    // Two reports are expected when the server starts: the role as soon as it is known, then both
    // statuses once the daemons have been dealt with.
    EXPECT_EQ(TakeReports(), (std::vector<std::string>{"DNS redundancy_mode=NONE",
                                                       "DNS named_status=RUNNING dnsextd_status=RUNNING"}));
    // No subdomain was added, so the list has no lines.
    EXPECT_EQ("", ReadText(List()));
}

// One redundant role. The mode text serves twice, as the argument of the configuration script and
// as the value in the report.
struct role_case {
    const char* label;
    bool master;
    const char* mode;
    const char* dnsextd;
};

// GoogleTest finds this overload by the argument's type and prints the label in messages; without
// it the parameter would be shown as raw bytes. The other case types have one for the same reason.
void PrintTo(const role_case& c, std::ostream* os)
{
    *os << c.label;
}

class DnsRoleTest : public DnsTest, public ::testing::WithParamInterface<role_case> {};

// Redundant zones name the shared address; only the master runs dnsextd.
TEST_P(DnsRoleTest, RedundantRoleFollowsCarp)
{
    MakeRedundant(GetParam().master);
    Apply(Enabled());
    std::vector<ScriptCall> expected = StopCalls();
    // The appliance's own name and address must not appear here: both roles name the shared ones,
    // so that the zone stays valid whichever server answers.
    expected.push_back(ConfGenerate(RUVID_PLATFORM_DNS_SHARED_NAME, "10.1.0.50", GetParam().mode, "10.1.0.11"));
    expected.push_back(ZoneGenerate(RUVID_PLATFORM_DNS_SHARED_NAME, "10.1.0.50", "00", "0"));
    for (const ScriptCall& call : NamedStartCalls())
        expected.push_back(call);
    // A backup still runs named but reports dnsextd as STOPPED, which is its normal state and not
    // an error.
    if (GetParam().master)
        expected.push_back(Start("dnsextd"));
    EXPECT_EQ(expected, TakeCalls());
    EXPECT_EQ(TakeReports(),
              (std::vector<std::string>{std::string("DNS redundancy_mode=") + GetParam().mode,
                                        std::string("DNS named_status=RUNNING dnsextd_status=") + GetParam().dnsextd}));
}

// The label becomes the last part of the test's name, so it has to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Values, DnsRoleTest,
                         ::testing::Values(role_case{"master", true, "MASTER", "RUNNING"},
                                           role_case{"backup", false, "SLAVE", "STOPPED"}),
                         [](const ::testing::TestParamInfo<role_case>& info) { return std::string(info.param.label); });

// With CARP stopped the role cannot be relied on, so the update ends after the stop calls: no
// generator runs and nothing is started. Both daemons report INVALID_STATUS, together with the
// role in a single report.
TEST_F(DnsTest, RedundantServerWaitsForCarp)
{
    MakeRedundant(true, RUVI_DAEMON_STATUS_STOPPED);
    // The record starts out as MASTER, as after an earlier run, and the report must still say
    // MASTER while the server waits.
    dns()->redundancy_mode = RUVI_REDUNDANCY_MODE_MASTER;
    Apply(Enabled());
    EXPECT_EQ(StopCalls(), TakeCalls());
    EXPECT_EQ(TakeReports(), std::vector<std::string>{"DNS redundancy_mode=MASTER named_status=INVALID_STATUS "
                                                      "dnsextd_status=INVALID_STATUS"});
}

// One reason for the daemons to stay down. The status is expected for named and dnsextd alike.
struct down_case {
    const char* label;
    bool enabled;
    bool valid;
    uint32_t active;
    const char* status;
};

void PrintTo(const down_case& c, std::ostream* os)
{
    *os << c.label;
}

class DnsDownTest : public DnsTest, public ::testing::WithParamInterface<down_case> {};

TEST_P(DnsDownTest, DaemonsStayStoppedWithTheReason)
{
    // Starts from a role left over from earlier, so that NONE in the report proves the role was
    // reset and was not simply NONE from the beginning.
    dns()->redundancy_mode = RUVI_REDUNDANCY_MODE_SLAVE;
    // The record loses its enabled flag while the change set still says that the flag changed,
    // which is how switching DNS off looks to the adapter.
    if (!GetParam().enabled)
        dns()->config_flags = 0;
    if (!GetParam().valid)
        dns()->subnet = ip("10.7.0.0");  // does not hold the appliance's address
    Apply(Enabled(), GetParam().active);
    EXPECT_EQ(StopCalls(), TakeCalls());
    // One report carries all three values, unlike a successful start, where the role is reported
    // ahead of the statuses.
    EXPECT_EQ(TakeReports(), std::vector<std::string>{std::string("DNS redundancy_mode=NONE named_status=") +
                                                      GetParam().status + " dnsextd_status=" + GetParam().status});
}

// Each row breaks one condition and leaves the other two as they should be, so the status can be
// traced to that condition.
INSTANTIATE_TEST_SUITE_P(Values, DnsDownTest,
                         ::testing::Values(down_case{"disabled", false, true, 1, "STOPPED"},
                                           down_case{"invalid", true, false, 1, "INVALID_CONFIG"},
                                           down_case{"inactive", true, true, 0, "INVALID_STATUS"}),
                         [](const ::testing::TestParamInfo<down_case>& info) { return std::string(info.param.label); });

// Mixes valid and invalid entries. The invalid ones must be left out of the list and named in the
// log by their index, while the valid ones around them keep their order.
TEST_F(DnsTest, SubdomainListHoldsOnlyValidSubdomains)
{
    snprintf(dns()->subdomain_root, sizeof(dns()->subdomain_root), "%s", "sub.studio.test");
    add_subdomain(dns(), "studio-b", "ns-b", "10.2.0.10");
    add_subdomain(dns(), "bad name", "ns", "10.3.0.1");
    // An empty name server is allowed: the list gets the glue name in its place.
    add_subdomain(dns(), "studio-c", "", "10.4.0.10");
    // The list has one subdomain on a line, so a line feed let through here would add a complete
    // entry of its own for studio-x. The entry is refused, and its name is logged with the line
    // feed written as \x0a.
    add_subdomain(dns(), "evil\nstudio-x ns-x 6.6.6.6", "ns", "10.5.0.1");
    // The subdomain's name is fine here, but a blank in the name server would shift the fields of
    // the line. The log message still gives the subdomain's name.
    add_subdomain(dns(), "studio-d", "ns d", "10.6.0.1");
    // An entry without a usable address is refused as well.
    add_subdomain(dns(), "studio-e", "ns-e", "0.0.0.0");
    add_subdomain(dns(), "studio-f", "ns-f.studio-f.test", "10.7.0.10");
    TakeLogLines();
    Apply(Enabled());
    // A line is name, name server and address, each followed by a blank, so there is one before
    // the line feed too.
    EXPECT_EQ("studio-b ns-b 10.2.0.10 \n"
              "studio-c " RUVID_PLATFORM_DNS_GLUE_NAME " 10.4.0.10 \n"
              "studio-f ns-f.studio-f.test 10.7.0.10 \n",
              ReadText(List()));
    // Taken once and kept, so that the four searches below look through the same lines.
    std::vector<std::string> lines = TakeLogLines();
    auto logged = [&](const std::string& text) {
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    };
    // The number in parentheses is the entry's position in the record, counted from zero: "bad
    // name" was the second one added.
    EXPECT_TRUE(logged("ruvid_platform_update_dns_configuration(1): ignoring invalid subdomain name bad name"));
    EXPECT_TRUE(logged("ruvid_platform_update_dns_configuration(3): ignoring invalid subdomain name evil\\x0astudio-x"));
    EXPECT_TRUE(logged("ruvid_platform_update_dns_configuration(4): ignoring invalid subdomain name studio-d"));
    EXPECT_TRUE(logged("ruvid_platform_update_dns_configuration(5): ignoring invalid subdomain name studio-e"));
    // The root zone script gets the runtime directory and the bare file name of the list, where
    // the configuration script gets the full path.
    EXPECT_EQ(host_.CallsOf("scripts/dns-root-generate.sh"),
              std::vector<ScriptCall>{Call("scripts/dns-root-generate.sh",
                                           {"ruvi-a", "studio.test", "10.1.0.10", "sub.studio.test", "ruvi", Today(),
                                            "00", Run(), "subdomains.txt"})});
    EXPECT_EQ(host_.CallsOf("scripts/dns-conf-generate.sh"),
              std::vector<ScriptCall>{ConfGenerate("ruvi-a", "10.1.0.10", "NONE", "0.0.0.0", "sub.studio.test")});
}

// Checks the two conditions one at a time: first a valid subdomain without a root, then a root
// whose only subdomain is invalid. Neither may run the root zone script.
TEST_F(DnsTest, RootZoneNeedsARootAndAValidSubdomain)
{
    add_subdomain(dns(), "studio-b", "ns-b", "10.2.0.10");
    Apply(Enabled());
    EXPECT_TRUE(host_.CallsOf("scripts/dns-root-generate.sh").empty());
    snprintf(dns()->subdomain_root, sizeof(dns()->subdomain_root), "%s", "sub.studio.test");
    // Empties the record's list, so that the invalid entry added next is the only one.
    dns()->num_subdomains = 0;
    add_subdomain(dns(), "bad name", "ns-b", "10.2.0.10");
    Apply(Enabled());
    EXPECT_TRUE(host_.CallsOf("scripts/dns-root-generate.sh").empty());
}

// One change and the reload flag it must lead to. The redundant member decides which address the
// zones name, and so which address change matters.
struct reload_case {
    const char* label;
    bool redundant;
    change_set changes;
    uint32_t active;
    const char* reload;
};

void PrintTo(const reload_case& c, std::ostream* os)
{
    *os << c.label;
}

class DnsReloadTest : public DnsTest, public ::testing::WithParamInterface<reload_case> {};

TEST_P(DnsReloadTest, ZonesReloadOnlyWhenWhatTheyNameChanged)
{
    if (GetParam().redundant)
        MakeRedundant(true);
    // Calls the zone step directly, so neither the stop calls nor the configuration script play a
    // part in the result.
    ASSERT_EQ(HAL_ERROR_SUCCESS,
              ruvid_platform_update_dns_zones(platform_, GetParam().active, GetParam().changes.masks));
    std::vector<ScriptCall> calls = host_.CallsOf("scripts/dns-zone-generate.sh");
    // The zones are generated in every case, even for an inactive component; the cases differ in
    // the flag alone.
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(GetParam().reload, calls[0].args.at(9));
}

// A reload is due when something written as a name or address of the zone changes. The appliance's
// address counts for a standalone server and the shared address for a redundant one, so the same
// change gives 1 in one setting and 0 in the other. The parent address and the subdomains give 0,
// and so does any change while inactive.
INSTANTIATE_TEST_SUITE_P(
    Values, DnsReloadTest,
    ::testing::Values(
        reload_case{"parent_address", false,
                    change_set().Set(RUVI_COMPONENT_TYPE_DNS, 0, 0, RUVI_DNS_FIELD_PARENT_ADDRESS), 1, "0"},
        reload_case{"subdomains", false, change_set().Set(RUVI_COMPONENT_TYPE_DNS, 0, 0, RUVI_DNS_FIELD_SUBDOMAINS), 1,
                    "0"},
        reload_case{"domain_name", false, change_set().Set(RUVI_COMPONENT_TYPE_DNS, 0, 0, RUVI_DNS_FIELD_DOMAIN_NAME),
                    1, "1"},
        reload_case{"subnet", false, change_set().Set(RUVI_COMPONENT_TYPE_DNS, 0, 0, RUVI_DNS_FIELD_SUBNET), 1, "1"},
        reload_case{"netmask", false, change_set().Set(RUVI_COMPONENT_TYPE_DNS, 0, 0, RUVI_DNS_FIELD_NETMASK), 1, "1"},
        reload_case{"redundant_flag", false, change_set().Set(RUVI_COMPONENT_TYPE_DNS, RUVI_DNS_CONFIG_REDUNDANT, 0, 0),
                    1, "1"},
        reload_case{"base_domain", false,
                    change_set().Set(RUVI_COMPONENT_TYPE_BASE, 0, 0, RUVI_BASE_FIELD_DNS_DOMAIN_NAME), 1, "1"},
        reload_case{"base_host_name", false,
                    change_set().Set(RUVI_COMPONENT_TYPE_BASE, 0, 0, RUVI_BASE_FIELD_HOST_NAME), 1, "1"},
        reload_case{"base_address", false, change_set().Set(RUVI_COMPONENT_TYPE_BASE, 0, 0, RUVI_BASE_FIELD_ADDRESS), 1,
                    "1"},
        reload_case{"base_address_redundant", true,
                    change_set().Set(RUVI_COMPONENT_TYPE_BASE, 0, 0, RUVI_BASE_FIELD_ADDRESS), 1, "0"},
        reload_case{"shared_address_redundant", true,
                    change_set().Set(RUVI_COMPONENT_TYPE_CARP, 0, 0, RUVI_CARP_FIELD_SHARED_ADDRESS), 1, "1"},
        reload_case{"shared_address_standalone", false,
                    change_set().Set(RUVI_COMPONENT_TYPE_CARP, 0, 0, RUVI_CARP_FIELD_SHARED_ADDRESS), 1, "0"},
        reload_case{"inactive", false, change_set().Set(RUVI_COMPONENT_TYPE_DNS, 0, 0, RUVI_DNS_FIELD_DOMAIN_NAME), 0,
                    "0"}),
    [](const ::testing::TestParamInfo<reload_case>& info) { return std::string(info.param.label); });

// The whole update this time: both generators run once although the zone script is told not to
// reload.
TEST_F(DnsTest, ParentAddressChangeRegeneratesWithoutReload)
{
    Apply(change_set().Set(RUVI_COMPONENT_TYPE_DNS, 0, 0, RUVI_DNS_FIELD_PARENT_ADDRESS));
    std::vector<ScriptCall> calls = host_.CallsOf("scripts/dns-zone-generate.sh");
    EXPECT_EQ(calls, std::vector<ScriptCall>{ZoneGenerate("ruvi-a", "10.1.0.10", "00", "0")});
    EXPECT_EQ(1u, host_.CallsOf("scripts/dns-conf-generate.sh").size());
}

// ---- Zone serials ----

TEST_F(DnsTest, SerialGrowsWithEveryApplicationAndSurvivesARestart)
{
    // Nothing changes between the three updates, yet each needs a higher serial, because secondary
    // servers fetch a zone again when its serial has grown.
    Apply(Enabled());
    Apply(Enabled());
    Apply(Enabled());
    std::vector<std::string> counters;
    for (const ScriptCall& call : host_.CallsOf("scripts/dns-zone-generate.sh")) {
        EXPECT_EQ(Today(), call.args.at(6));
        counters.push_back(call.args.at(7));
    }
    EXPECT_EQ(counters, (std::vector<std::string>{"00", "01", "02"}));

    // A new adapter (the daemon restarted) goes on from the last serial.
    ruvid_platform_delete(platform_);
    // The old adapter is gone, so the pointer is cleared before CreatePlatform sets up the new
    // one.
    platform_ = nullptr;
    ASSERT_NO_FATAL_FAILURE(CreatePlatform());
    // The records are filled again for the new adapter; the serial is the one thing expected to
    // carry over, through its file in the runtime directory.
    FillDns();
    Apply(Enabled());
    std::vector<ScriptCall> calls = host_.CallsOf("scripts/dns-zone-generate.sh");
    // One call and not four: the three made before the restart are no longer among the recorded
    // ones.
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("03", calls[0].args.at(7));
}

// A stored serial and the one that must follow it. The date and the counter form one number with
// the date leading, so 00 on a later day is above 57 on an earlier one.
struct serial_case {
    const char* label;
    const char* stored;  // nullptr: no file; "TODAY" stands for today's date
    const char* date;    // "TODAY" or a date
    const char* counter;
};

void PrintTo(const serial_case& c, std::ostream* os)
{
    *os << c.label;
}

class SerialTest : public DnsTest, public ::testing::WithParamInterface<serial_case> {};

TEST_P(SerialTest, NextSerialIsAboveTheStoredOne)
{
    // With nothing stored the runtime directory is as on a fresh host:
    // the serial must still be kept for the next start.
    if (GetParam().stored != nullptr) {
        // The directory is made here because the update that would otherwise create it has not run
        // yet.
        std::filesystem::create_directories(Run() + "/named");
        std::string stored = GetParam().stored;
        // Replaces the five letters of TODAY and keeps the rest: "TODAY 41" becomes today's date
        // followed by " 41". The cases are built before the test runs, so the date is filled in at
        // this point.
        if (stored.rfind("TODAY", 0) == 0)
            stored = Today() + stored.substr(5);
        WriteText(Run() + "/named/zone-serial", stored);
    }
    Apply(Enabled());
    std::vector<ScriptCall> calls = host_.CallsOf("scripts/dns-zone-generate.sh");
    ASSERT_EQ(1u, calls.size());
    std::string date = std::string(GetParam().date) == "TODAY" ? Today() : GetParam().date;
    EXPECT_EQ(date, calls[0].args.at(6));
    EXPECT_EQ(GetParam().counter, calls[0].args.at(7));
    // The serial handed to the script must also be the one stored, in the same form as the file
    // that was read, or the next update would count from the wrong place.
    EXPECT_EQ(date + " " + GetParam().counter + "\n", ReadText(Run() + "/named/zone-serial"));
}

// Three rules are covered. An older date gives today with 00. The same or a later date is kept and
// its counter raised, so 41 gives 42. At 99 the date moves on by one calendar day: 28 February is
// followed by the 29th in 2028 and 2400, but by 1 March in 2100, which is no leap year. A file
// that cannot be read as a serial counts as none.
INSTANTIATE_TEST_SUITE_P(
    Values, SerialTest,
    ::testing::Values(serial_case{"first", nullptr, "TODAY", "00"},
                      serial_case{"earlier_day", "20000101 57\n", "TODAY", "00"},
                      serial_case{"same_day", "TODAY 41\n", "TODAY", "42"},
                      // The clock went back: the later date stays.
                      serial_case{"later_day", "29991230 05\n", "29991230", "06"},
                      // The counter is full: the next date is borrowed.
                      serial_case{"full_counter", "29991231 99\n", "30000101", "00"},
                      // Borrowed dates follow the calendar, far past 2038 too.
                      serial_case{"full_counter_leap_day", "20280228 99\n", "20280229", "00"},
                      serial_case{"full_counter_century", "21000228 99\n", "21000301", "00"},
                      serial_case{"full_counter_400_years", "24000228 99\n", "24000229", "00"},
                      serial_case{"full_counter_short_month", "29990430 99\n", "29990501", "00"},
                      // No later eight-digit date: the serial stays where it is.
                      serial_case{"full_counter_last_date", "99991231 99\n", "99991231", "99"},
                      serial_case{"damaged_file", "yesterday\n", "TODAY", "00"}),
    [](const ::testing::TestParamInfo<serial_case>& info) { return std::string(info.param.label); });

// ---- Failures ----

struct failure_case {
    // One failing script and its effect. The first argument tells the start of named from that of
    // dnsextd, since both go through start_daemon.sh. The last member says whether a start of
    // named was attempted, which is true even where that start fails.
    const char* label;
    const char* script;
    const char* first_arg;
    const char* named;
    const char* dnsextd;
    bool named_started;
};

void PrintTo(const failure_case& c, std::ostream* os)
{
    *os << c.label;
}

class DnsFailureTest : public DnsTest, public ::testing::WithParamInterface<failure_case> {};

TEST_P(DnsFailureTest, FailuresAreReportedInTheStatuses)
{
    // The root and a valid subdomain are needed for the root zone script to run at all; without
    // them its case would pass without testing anything.
    snprintf(dns()->subdomain_root, sizeof(dns()->subdomain_root), "%s", "sub.studio.test");
    add_subdomain(dns(), "studio-b", "ns-b", "10.2.0.10");
    // Set before the update, so that the script fails on its first run.
    host_.SetExitCode(GetParam().script, 1, GetParam().first_arg);
    Apply(Enabled());
    EXPECT_EQ(TakeReports(), (std::vector<std::string>{"DNS redundancy_mode=NONE",
                                                       std::string("DNS named_status=") + GetParam().named +
                                                           " dnsextd_status=" + GetParam().dnsextd}));
    bool started = false;
    // Looks for the attempt among the recorded calls, independent of the status reported for it.
    for (const ScriptCall& call : host_.CallsOf("start_daemon.sh"))
        started = started || call.args.at(0) == "named";
    EXPECT_EQ(GetParam().named_started, started);
}

// Where named does not come up, it has the SYSTEM_ERROR and dnsextd is left at INVALID_STATUS, as
// it was not tried. A failing dnsextd does not pull named down with it.
INSTANTIATE_TEST_SUITE_P(
    Values, DnsFailureTest,
    ::testing::Values(
        failure_case{"configuration", "scripts/dns-conf-generate.sh", "", "SYSTEM_ERROR", "INVALID_STATUS", false},
        failure_case{"zones", "scripts/dns-zone-generate.sh", "", "SYSTEM_ERROR", "INVALID_STATUS", false},
        // The root zone is an extra: named serves the rest without it.
        failure_case{"root_zone", "scripts/dns-root-generate.sh", "", "RUNNING", "RUNNING", true},
        failure_case{"named_start", "start_daemon.sh", "named", "SYSTEM_ERROR", "INVALID_STATUS", true},
        failure_case{"dnsextd_start", "start_daemon.sh", "dnsextd", "RUNNING", "SYSTEM_ERROR", true},
        // Stopping is best effort before a fresh configuration.
        failure_case{"rndc", "rndc", "", "RUNNING", "RUNNING", true}),
    [](const ::testing::TestParamInfo<failure_case>& info) { return std::string(info.param.label); });

// The configuration names the list by its path, so without a list it must not be generated. The
// failure shows as a SYSTEM_ERROR of named.
TEST_F(DnsTest, UnwritableSubdomainListStopsTheConfiguration)
{
    // A file where the directory of the list belongs.
    WriteText(Run() + "/named", "not a directory");
    // Discards the lines logged so far, so that the message found below comes from this update.
    TakeLogLines();
    Apply(Enabled());
    EXPECT_TRUE(host_.CallsOf("scripts/dns-conf-generate.sh").empty());
    EXPECT_EQ(TakeReports(), (std::vector<std::string>{"DNS redundancy_mode=NONE",
                                                       "DNS named_status=SYSTEM_ERROR dnsextd_status=INVALID_STATUS"}));
    EXPECT_TRUE(LogHas("ruvid_platform_update_dns_configuration: error writing the subdomain list"));
}

TEST_F(DnsTest, SubdomainListIsReplacedWhole)
{
    add_subdomain(dns(), "studio-b", "ns-b", "10.2.0.10");
    add_subdomain(dns(), "studio-c", "ns-c", "10.3.0.10");
    Apply(Enabled());
    // Shortens the record to its first subdomain. Had the new list been written over the old one
    // without cutting it, the line of studio-c would still be there.
    dns()->num_subdomains = 1;
    Apply(Enabled());
    EXPECT_EQ("studio-b ns-b 10.2.0.10 \n", ReadText(List()));
    std::vector<std::string> names;
    // The directory must hold the list and the serial and nothing else, so a temporary file left
    // behind by the writing would be noticed. Directory order is unspecified, hence the sorting.
    for (const auto& entry : std::filesystem::directory_iterator(Run() + "/named"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"subdomains.txt", "zone-serial"}));
}

}  // namespace
}  // namespace ruvi_test
