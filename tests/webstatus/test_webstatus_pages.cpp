/*
 * Compares the HTML of the status pages, string for string, with text put together from the same
 * small pieces: headers, items, table rows and ends. Each test builds a FixtureTree, replaces or
 * removes the scripts it cares about, and hands the tree's settings to a page builder, which takes
 * its data from those scripts. Scripts a test leaves alone supply the tree's standard output, so
 * the full-page tests depend on that data too. Much of the checking is about odd output: missing
 * words, short lines, failing or hanging scripts and markup in names.
 */
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "held_clock.h"
#include "named_cases.h"
#include "webstatus_expected_html.h"
#include "webstatus_pages.h"
#include "webstatus_test_support.h"

namespace {

using named_cases::PrintTo;

using webstatus::WebStatusSettings;
using webstatus_test::FixtureTree;
using webstatus_test::Item;
using webstatus_test::kEventsHeaderRow;
using webstatus_test::kTableEnd;
using webstatus_test::LayoutHeader;
using webstatus_test::NextDataTable;
using webstatus_test::Row;
using webstatus_test::WriteScript;

// Handed to the builder as an argument, so the expected page does not depend on when the test
// runs.
const char kDate[] = "Sun Dec 14 15:14:00 UTC 2025";

std::string BuildSystemConfiguration(const WebStatusSettings& settings)
{
    return webstatus::BuildSystemConfigurationContent(settings, kDate);
}

// Everything a page shows before the section that starts with `next_title`.
std::string Before(const std::string& content, const std::string& next_title)
{
    // If the heading is missing, find gives npos and the whole content is returned. The comparison
    // then fails on the extra text.
    return content.substr(0, content.find("<h1>" + next_title + "</h1>"));
}

TEST(WebstatusSystemConfigurationPage, ShowsEveryScriptsRowsWithNetworkTextEscaped)
{
    FixtureTree tree;
    // The neighbor's system name carries an image tag with a handler. It must show up as entities
    // in the page, with both kinds of quotes, the angle brackets and the ampersand replaced.
    const std::string expected =
        LayoutHeader("Basic Configuration") + Item("Hostname", "tamor-a") + Item("MAC address", "00:1d:c1:12:34:56") +
        Item("IPv4 address", "192.168.10.2") + Item("Subnet Mask", "255.255.255.0") +
        Item("Primary DNS server", "192.168.10.1") + Item("Secondary DNS server", "192.168.1.1") +
        Item("Default Gateway", "192.168.10.254") + Item("Domain name", "sub1.parent.tamor.velin") +
        Item("Network state", "up") + Item("Network link speed", "1000Mb/s") + kTableEnd +
        LayoutHeader("System Time") + Item("System Time", kDate) + kTableEnd + LayoutHeader("Versions") +
        Item("RuviDevice version", "4.30.3788") + Item("ruvid version", "2.14.1021") +
        Item("webstatus version", "4.30.3788") + Item("tamor-base version", "1.8.2") + kTableEnd +
        LayoutHeader("Link layer neighbor") + Item("Neighbor for", "eth0") +
        Item("System name",
             "&lt;img src=x onerror=&quot;document.body.setAttribute(&#39;data-pwned&#39;,&#39;1&#39;)&quot;&gt;") +
        Item("System description", "Zerva AVB switch &amp; router &quot;rack 3&quot;") + Item("Port ID", "gi1/0/7") +
        Item("Management address", "192.168.10.250") + kTableEnd;
    EXPECT_EQ(BuildSystemConfiguration(tree.settings()), expected);
}

// One line printed by the basic configuration script, the script's exit code, and the rows the
// page must make of them. Empty rows mean that the whole line is rejected.
struct BasicCase {
    const char* name;
    std::string output;
    int exit_code;
    std::string expected_rows;  // between the section's header and its end
};

// MAC address, IPv4 address, both DNS servers and the network state are fixed here, so the script
// line of each case that expects rows must carry the same values. The state "up" has no word of
// its own in those lines.
std::string BasicRows(const std::string& host, const std::string& mask, const std::string& gateway,
                      const std::string& domain, const std::string& speed)
{
    return Item("Hostname", host) + Item("MAC address", "00:1d:c1:00:00:02") + Item("IPv4 address", "10.0.0.5") +
           Item("Subnet Mask", mask) + Item("Primary DNS server", "10.0.0.1") +
           Item("Secondary DNS server", "10.0.0.2") + Item("Default Gateway", gateway) + Item("Domain name", domain) +
           Item("Network state", "up") + Item("Network link speed", speed);
}

// An eight-word line (no gateway) whose prefix word is the given one, and the
// rows it must give.
BasicCase PrefixCase(const char* name, const std::string& prefix, const std::string& mask)
{
    // With eight words the seventh is the domain and the eighth the speed, and the gateway row
    // falls back to 0.0.0.0.
    return BasicCase{name, "b 00:1d:c1:00:00:02 10.0.0.5 " + prefix + " 10.0.0.1 10.0.0.2 d.velin 100Mb/s\n", 0,
                     BasicRows("b", mask, "0.0.0.0", "d.velin", "100Mb/s")};
}

class WebstatusBasicConfiguration : public testing::TestWithParam<BasicCase> {};

TEST_P(WebstatusBasicConfiguration, RowsFollowTheWordsOfTheScriptsLine)
{
    const BasicCase& c = GetParam();
    FixtureTree tree;
    // Only this script is replaced. The other sections still show the tree's own data, which is
    // why the check stops at the next heading.
    WriteScript(tree.Script("get-basic-conf.sh"), c.output, c.exit_code);
    const std::string content = BuildSystemConfiguration(tree.settings());
    EXPECT_EQ(Before(content, "System Time"), LayoutHeader("Basic Configuration") + c.expected_rows + kTableEnd);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebstatusBasicConfiguration,
    testing::Values(
        BasicCase{"nine words", "b 00:1d:c1:00:00:02 10.0.0.5 24 10.0.0.1 10.0.0.2 10.0.0.254 d.velin 1000Mb/s\n", 0,
                  BasicRows("b", "255.255.255.0", "10.0.0.254", "d.velin", "1000Mb/s")},
        // Without a gateway the domain and speed keep their meaning.
        PrefixCase("eight words: no gateway", "16", "255.255.0.0"),
        PrefixCase("prefix 0", "0", "0.0.0.0"),
        PrefixCase("prefix 1", "1", "128.0.0.0"),
        PrefixCase("prefix 23", "23", "255.255.254.0"),
        PrefixCase("prefix 32", "32", "255.255.255.255"),
        PrefixCase("prefix 33", "33", "???"),
        PrefixCase("prefix -1", "-1", "???"),
        PrefixCase("prefix not a number", "24x", "???"),
        PrefixCase("huge prefix", "4294967320", "???"),
        BasicCase{"markup in the host name",
                  "<b>x</b> 00:1d:c1:00:00:02 10.0.0.5 8 10.0.0.1 10.0.0.2 d.velin 100Mb/s\n", 0,
                  BasicRows("&lt;b&gt;x&lt;/b&gt;", "255.0.0.0", "0.0.0.0", "d.velin", "100Mb/s")},
        BasicCase{"seven words give no rows", "b 00:1d:c1:00:00:02 10.0.0.5 24 10.0.0.1 10.0.0.2 d.velin\n", 0, ""},
        BasicCase{"empty output gives no rows", "", 0, ""},
        BasicCase{"non-zero exit gives no rows",
                  "b 00:1d:c1:00:00:02 10.0.0.5 24 10.0.0.1 10.0.0.2 10.0.0.254 d.velin 1000Mb/s\n", 1, ""}),
    [](const testing::TestParamInfo<BasicCase>& info) { return "case" + std::to_string(info.index); });

TEST(WebstatusSystemConfigurationPage, MissingScriptsLeaveTheirSectionsEmpty)
{
    FixtureTree tree;
    // A script that can't be run leaves its section with just a header and an end. This differs
    // from a neighbor script that runs and prints nothing, which gets a row saying so.
    for (const char* script : {"get-basic-conf.sh", "get-install-list.sh", "get-neighbors.sh"}) {
        ASSERT_EQ(unlink(tree.Script(script).c_str()), 0);
    }
    const std::string expected = LayoutHeader("Basic Configuration") + kTableEnd + LayoutHeader("System Time") +
                                 Item("System Time", kDate) + kTableEnd + LayoutHeader("Versions") + kTableEnd +
                                 LayoutHeader("Link layer neighbor") + kTableEnd;
    EXPECT_EQ(BuildSystemConfiguration(tree.settings()), expected);
}

TEST(WebstatusSystemConfigurationPage, VersionAndNeighborLinesOfOtherShapes)
{
    FixtureTree tree;
    // A line with one word and an empty line are skipped, and a third word is ignored. Both the
    // name and the version are escaped.
    WriteScript(tree.Script("get-install-list.sh"), "lonely\nRuviDevice 4.30.3788 extra\n\ntamor<i> 1.0&\n");
    WriteScript(tree.Script("get-neighbors.sh"), "System name=a=b\nno equals sign\n=empty label\nEmpty value=\n");
    const std::string content = BuildSystemConfiguration(tree.settings());
    // Starts at the section's own heading, as Before() cuts only the end. Were the heading
    // missing, substr would throw on npos and the test would fail.
    const std::string versions = content.substr(content.find("<h1>Versions</h1>"));
    EXPECT_EQ(Before(versions, "Link layer neighbor"),
              LayoutHeader("Versions") + Item("RuviDevice version", "4.30.3788") +
                  Item("tamor&lt;i&gt; version", "1.0&amp;") + kTableEnd);
    EXPECT_EQ(content.substr(content.find("<h1>Link layer neighbor</h1>")),
              LayoutHeader("Link layer neighbor") + Item("System name", "a=b") + Item("no equals sign", "???") +
                  Item("", "empty label") + Item("Empty value", "") + kTableEnd);
}

TEST(WebstatusSystemConfigurationPage, NoNeighborLineSaysSo)
{
    FixtureTree tree;
    // Success with empty output, as opposed to a script that is gone: the section then has one row
    // with the message.
    WriteScript(tree.Script("get-neighbors.sh"), "");
    const std::string content = BuildSystemConfiguration(tree.settings());
    EXPECT_EQ(content.substr(content.find("<h1>Link layer neighbor</h1>")),
              LayoutHeader("Link layer neighbor") + Item("Neighbor for", "No neighbors available via LLDP") +
                  kTableEnd);
}

// Ends the table head and opens the body, so that the numbered rows can follow directly.
const char kPtpListHeaderRow[] = "<tr><th>ID</th><th>PTP Master / Boundary clock IP</th></tr></thead><tbody>\n";

TEST(WebstatusPtpClockPage, ShowsStatusMastersAndEventsFromFixedColumns)
{
    FixtureTree tree;
    // The events are cut by character position, not by words. "ptpd2[81]: " takes 11 characters,
    // so "restarted" begins exactly where the first column does.
    const std::string expected =
        LayoutHeader("PTP Configuration") + Item("Daemon State", "RUNNING") + Item("Unicast clock state", "SLAVE") +
        Item("Multicast clock State", "MASTER") + NextDataTable("PTP Master and Boundary clocks", kPtpListHeaderRow) +
        Row(1, {"192.168.10.5"}) + Row(2, {"192.168.20.1"}) + NextDataTable("PTP Events", kEventsHeaderRow) +
        Row(1, {"Sun Dec 14 15:10:02.118 2025", "Now in state PTP_LISTENING"}) +
        Row(2, {"Sun Dec 14 15:10:09.553 2025", "Now in state PTP_SLAVE, best master 001b21fffe3a5c10"}) +
        Row(3, {"Sun Dec 14 15:11:40.001 2025",
                "Announce from &lt;script&gt;document.body.setAttribute(&#39;data-pwned2&#39;,&#39;1&#39;)&lt;/"
                "script&gt;"}) +
        // "ptpd2[81]: restarted" ends before the entry column.
        Row(4, {"restarted", ""}) + kTableEnd;
    EXPECT_EQ(webstatus::BuildPtpClockContent(tree.settings()), expected);
}

TEST(WebstatusPtpClockPage, ShortAndOverlongLinesNeverFailThePage)
{
    FixtureTree tree;
    // Two words where the status needs three, so none of the three status rows is shown.
    WriteScript(tree.Script("get-ptp-status.sh"), "RUNNING SLAVE\n");
    // A hundred characters without a space come back as the first 63.
    WriteScript(tree.Script("get-ptp-list.sh"), std::string(100, '1') + "\n");
    // These 44 characters show where the columns lie. The first column runs from index 11 ("B")
    // through 38 ("c"), the "d" at 39 is dropped, and the entry starts at 40 with "efgh".
    const std::string exact = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefgh";
    // The lines before the exact one have 0, 10 and 11 characters, so they end before index 11.
    // Each still takes a number and gives a row with two empty cells.
    WriteScript(tree.Script("get-ptp-log.sh"), "\n0123456789\n0123456789A\n" + exact + "\n");
    const std::string expected =
        LayoutHeader("PTP Configuration") + NextDataTable("PTP Master and Boundary clocks", kPtpListHeaderRow) +
        Row(1, {std::string(63, '1')}) + NextDataTable("PTP Events", kEventsHeaderRow) + Row(1, {"", ""}) +
        Row(2, {"", ""}) + Row(3, {"", ""}) + Row(4, {"BCDEFGHIJKLMNOPQRSTUVWXYZabc", "efgh"}) + kTableEnd;
    EXPECT_EQ(webstatus::BuildPtpClockContent(tree.settings()), expected);
}

const char kLeasesHeaderRow[] =
    "<tr><th>ID</th><th>Assigned IP Address</th><th>Address state</th><th>MAC Address</th><th>Lease start</th>"
    "<th>Lease end</th></tr></thead><tbody>\n";

std::string RunningDhcpRows()
{
    return Item("Daemon State", "RUNNING") + Item("Start address", "192.168.10.100") +
           Item("End address", "192.168.10.199") + Item("Total available addresses", "100") +
           Item("Currently in use addresses", "3") + Item("Percentage addresses in use", "3%");
}

TEST(WebstatusDhcpPage, ShowsThePoolAndTheLastLineOfEachLease)
{
    FixtureTree tree;
    const std::string expected =
        LayoutHeader("DHCP Configuration") + RunningDhcpRows() + NextDataTable("DHCP Leases", kLeasesHeaderRow) +
        Row(1, {"192.168.10.100", "active", "00:1d:c1:0a:00:01", "2025/12/14 15:10:00", "2025/12/15 15:10:00"}) +
        Row(2, {"192.168.10.101", "active", "00:1d:c1:0a:00:02", "2025/12/14 14:55:12", "2025/12/15 14:55:12"}) +
        Row(3, {"192.168.10.102", "expired", "00:1d:c1:0a:00:03", "2025/12/13 09:00:00", "2025/12/14 09:00:00"}) +
        kTableEnd;
    EXPECT_EQ(webstatus::BuildDhcpContent(tree.settings()), expected);
}

// Output and exit code of the configuration script, the output of the lease script, and the whole
// page expected from them.
struct DhcpCase {
    const char* name;
    const char* config;
    int config_exit;
    const char* leases;
    std::string expected;
};

class WebstatusDhcpStates : public testing::TestWithParam<DhcpCase> {};

TEST_P(WebstatusDhcpStates, StoppedOrUnreadableShowsStoppedOnly)
{
    const DhcpCase& c = GetParam();
    FixtureTree tree;
    WriteScript(tree.Script("get-dhcp-config.sh"), c.config, c.config_exit);
    WriteScript(tree.Script("get-dhcp-leases.sh"), c.leases);
    EXPECT_EQ(webstatus::BuildDhcpContent(tree.settings()), c.expected);
}

// When the daemon counts as stopped the page ends after this single row, with no lease table. That
// is not the same as a running daemon without leases, whose table has a header and no rows.
const std::string kStoppedDhcp = LayoutHeader("DHCP Configuration") + Item("Daemon State", "STOPPED") + kTableEnd;

INSTANTIATE_TEST_SUITE_P(
    Cases, WebstatusDhcpStates,
    testing::Values(
        DhcpCase{"stopped", "STOPPED 0 0 0 0 0\n", 0, "", kStoppedDhcp},
        DhcpCase{"five words", "RUNNING 192.168.10.100 192.168.10.199 100 3\n", 0, "", kStoppedDhcp},
        DhcpCase{"failing script", "RUNNING 192.168.10.100 192.168.10.199 100 3 3\n", 2, "", kStoppedDhcp},
        DhcpCase{"no leases give an empty table", "RUNNING 192.168.10.100 192.168.10.199 100 3 3\n", 0, "",
                 LayoutHeader("DHCP Configuration") + RunningDhcpRows() +
                     NextDataTable("DHCP Leases", kLeasesHeaderRow) + kTableEnd},
        DhcpCase{"short lease lines are skipped and do not split a lease",
                 "RUNNING 192.168.10.100 192.168.10.199 100 3 3\n",
                 0,
                 "10.0.0.1 t1 d1 t2 d2 active m1\nbroken line\n10.0.0.1 t3 d3 t4 d4 <x> m1\n",
                 LayoutHeader("DHCP Configuration") + RunningDhcpRows() +
                     NextDataTable("DHCP Leases", kLeasesHeaderRow) + Row(1, {"10.0.0.1", "&lt;x&gt;", "m1", "d3 t3", "d4 t4"}) +
                     kTableEnd}),
    [](const testing::TestParamInfo<DhcpCase>& info) { return "case" + std::to_string(info.index); });

// One line from the script with its exit code, and the rows that belong between the section's
// header and its end.
struct OneLineCase {
    const char* name;
    const char* output;
    int exit_code;
    std::string expected_rows;
};

class WebstatusIgmpLine : public testing::TestWithParam<OneLineCase> {};

TEST_P(WebstatusIgmpLine, GivesThreeRowsOrTheStateAlone)
{
    const OneLineCase& c = GetParam();
    FixtureTree tree;
    WriteScript(tree.Script("get-igmp-config.sh"), c.output, c.exit_code);
    EXPECT_EQ(webstatus::BuildIgmpContent(tree.settings()),
              LayoutHeader("IGMP Configuration") + c.expected_rows + kTableEnd);
}

// Three words fill the three rows, and a single word is taken as the state with dashes for the
// rest. Two words fit neither form and give no rows, just like empty output or a failing script.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebstatusIgmpLine,
    testing::Values(
        OneLineCase{"three words", "RUNNING 3 125\n", 0,
                    Item("DaemonState", "RUNNING") + Item("IGMP Version", "3") + Item("Repetition rate", "125")},
        OneLineCase{"one word", "STOPPED\n", 0,
                    Item("DaemonState", "STOPPED") + Item("IGMP Version", "-") + Item("Repetition rate", "-")},
        OneLineCase{"two words", "RUNNING 3\n", 0, ""},
        OneLineCase{"empty", "", 0, ""},
        OneLineCase{"failing script", "RUNNING 3 125\n", 1, ""}),
    [](const testing::TestParamInfo<OneLineCase>& info) { return "case" + std::to_string(info.index); });

// The server column comes before the domain column, while the script prints the domain first.
const char kDomainsHeaderRow[] = "<tr><th>ID</th><th>DNS-Server</th><th>Authorative domain</th></tr></thead><tbody>\n";

TEST(WebstatusDnsPage, ShowsConfigurationAndDomainsServerFirst)
{
    FixtureTree tree;
    const std::string expected =
        LayoutHeader("DNS Configuration") + Item("Dnsextd daemonState", "RUNNING") +
        Item("Named daemonState", "RUNNING") + Item("Domain name", "sub1.parent.tamor.velin") +
        Item("Subdomain root", "parent.tamor.velin") + Item("Super subnet", "192.168.0.0") +
        Item("Super subnet mask", "255.255.0.0") + Item("Parent address", "192.168.1.1") +
        NextDataTable("DNS Domains", kDomainsHeaderRow) + Row(1, {"192.168.10.2", "sub1.parent.tamor.velin"}) +
        Row(2, {"192.168.20.2", "sub2.parent.tamor.velin"}) + kTableEnd;
    EXPECT_EQ(webstatus::BuildDnsContent(tree.settings()), expected);
}

TEST(WebstatusDnsPage, UnreadableConfigurationStillListsDomainsAndSkipsBadLines)
{
    FixtureTree tree;
    // Two words are too few for the seven configuration rows, so none of them appears. The domain
    // list comes from another script and is shown all the same.
    WriteScript(tree.Script("get-dns-config.sh"), "RUNNING RUNNING\n");
    // The line with one word is skipped without using up a number, so the good line after it is
    // row 1.
    WriteScript(tree.Script("get-dns-list.sh"), "onlyoneword\nd.velin 10.0.0.2\n");
    EXPECT_EQ(webstatus::BuildDnsContent(tree.settings()),
              LayoutHeader("DNS Configuration") + NextDataTable("DNS Domains", kDomainsHeaderRow) +
                  Row(1, {"10.0.0.2", "d.velin"}) + kTableEnd);
}

TEST(WebstatusRedundancyPage, ShowsRoleAndEventsFromFixedColumns)
{
    FixtureTree tree;
    const std::string expected =
        LayoutHeader("Redundancy Configuration") + Item("CARP daemon", "RUNNING") +
        Item("Shared IP address", "192.168.10.1") + Item("Master or Slave", "MASTER") +
        NextDataTable("Redundancy events", kEventsHeaderRow) +
        Row(1, {"2025-12-14 15:09:58", "[INFO] Local advertised ethernet address is [00:1d:c1:12:34:56]"}) +
        Row(2, {"2025-12-14 15:10:01", "[WARNING] Switching to state: MASTER"}) + kTableEnd;
    EXPECT_EQ(webstatus::BuildRedundancyContent(tree.settings()), expected);
}

TEST(WebstatusRedundancyPage, StoppedShowsDashesAndDoesNotReadTheLog)
{
    FixtureTree tree;
    const std::string marker = tree.dir() / "log-was-read";
    // The address and the role are there in the line, yet a stopped daemon must show dashes for
    // both.
    WriteScript(tree.Script("get-carp-config.sh"), "STOPPED 192.168.10.1 BACKUP\n");
    // Running this script would leave the marker file behind, so its absence at the end shows that
    // the log was not asked for. The events table keeps its header either way.
    webstatus_test::WriteFile(tree.Script("get-carp-log.sh"), "#!/bin/sh\ntouch '" + marker + "'\n", 0755);
    EXPECT_EQ(webstatus::BuildRedundancyContent(tree.settings()),
              LayoutHeader("Redundancy Configuration") + Item("CARP daemon", "STOPPED") +
                  Item("Shared IP address", "-") + Item("Master or Slave", "-") +
                  NextDataTable("Redundancy events", kEventsHeaderRow) + kTableEnd);
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

TEST(WebstatusRedundancyPage, UnreadableConfigurationStillShowsEventsAndShortLinesAreEmpty)
{
    FixtureTree tree;
    WriteScript(tree.Script("get-carp-config.sh"), "RUNNING\n");
    // The first column is the 19 characters of date and time. A line of only 10 shows what it has,
    // and the second line, 38 characters long, ends before the entry column. Short lines still
    // make rows, unlike short DNS lines.
    WriteScript(tree.Script("get-carp-log.sh"), "2025-12-14\n2025-12-14 15:10:01 tamor-a ucarp[12]:\n");
    EXPECT_EQ(webstatus::BuildRedundancyContent(tree.settings()),
              LayoutHeader("Redundancy Configuration") + NextDataTable("Redundancy events", kEventsHeaderRow) +
                  Row(1, {"2025-12-14", ""}) + Row(2, {"2025-12-14 15:10:01", ""}) + kTableEnd);
}

// A script that never answers costs its section, not the page.
TEST(WebstatusStatusPages, AHungScriptIsStoppedAndItsSectionLeftEmpty)
{
    FixtureTree tree;
    webstatus_test::TempDir dir;
    const std::string printed = dir / "printed";
    // The smallest whole limit, in seconds, so that the test does not wait long once the clock is
    // released.
    tree.settings().script_time_limit_seconds = 1;
    // The marker is created after the echo, so its existence means the row was already written.
    // The row is a valid one, and would be shown if output from before the stop were used.
    webstatus_test::WriteFile(tree.Script("get-igmp-config.sh"),
                              "#!/bin/sh\necho RUNNING 3 125\n: > " + printed + "\nexec sleep 60\n", 0755);
    std::string content;
    {
        // The limit runs from the moment the script has printed a row, which
        // then must not show, however long a loaded machine takes to start it.
        webstatus_test::HeldClock clock([&] { return access(printed.c_str(), F_OK) == 0; });
        content = webstatus::BuildIgmpContent(tree.settings());
        ASSERT_TRUE(clock.Released()) << "the script never printed its row";
    }
    // Compared after the held clock has gone out of scope. Header and end alone show that the
    // partial output was thrown away.
    EXPECT_EQ(content, LayoutHeader("IGMP Configuration") + kTableEnd);
}

}  // namespace
