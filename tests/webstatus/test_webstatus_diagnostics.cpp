/*
 * Sends query strings to the diagnostics command and compares its whole answers, then tests the
 * parts behind it on their own: the selection of zone records, the check of free text filters and
 * the reading of the forward zone's name. The command tests take programs and configuration from a
 * FixtureTree, replace there what a case needs, and expect the answer between kResponseStart and
 * kResponseEnd. The filter tests start no program; they work on record lines kept in this file.
 * Expected texts are compared byte for byte, so a change of wording or spacing in an answer shows
 * here.
 */
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "held_clock.h"
#include "named_cases.h"
#include "process_support.h"
#include "webstatus_diagnostics.h"
#include "webstatus_response.h"
#include "webstatus_test_support.h"

namespace {

using named_cases::PrintTo;

using webstatus::FilterZoneLines;
using webstatus::IsAcceptableFreeTextFilter;
using webstatus::StringResponseWriter;
using webstatus_test::FixtureTree;
using webstatus_test::WriteFile;

// The header ends with the empty line before the opening marker. Marker and header are one string
// because even a query that yields nothing is answered with both.
const char kResponseStart[] =
    "Content-type: text/plain\r\nPragma: no-store, no-cache\r\nCache-Control: no-cache\r\n\r\n<pre>";
// The time is a constant, so the comparisons hold only while the fixture tree makes the command
// report this moment and not the real one.
const char kResponseEnd[] =
    "</pre><div class=\"Footer\">This information is generated at: Sun Dec 14 15:14:00 UTC 2025</div>";

// Runs one query and returns all that was written for it. Tests change programs and limits through
// tree.settings() before the call; each call has a new writer, so answers to earlier queries never
// mix in.
std::string RunCommand(FixtureTree& tree, const std::string& query)
{
    StringResponseWriter response;
    webstatus::RunDiagnosticsCommand(tree.settings(), query, &response);
    return response.text();
}

// What the fixture's ping program has to print for the host, to the byte. The host also stands in
// the parentheses when it is a name, since the expected text resolves nothing.
std::string PingOutput(const std::string& host)
{
    return "PING " + host + " (" + host + ") 56(84) bytes of data.\n"
           "64 bytes from " + host + ": icmp_seq=1 ttl=64 time=0.051 ms\n"
           "64 bytes from " + host + ": icmp_seq=2 ttl=64 time=0.047 ms\n"
           "64 bytes from " + host + ": icmp_seq=3 ttl=64 time=0.041 ms\n"
           "\n"
           "--- " + host + " ping statistics ---\n"
           "3 packets transmitted, 3 received, 0% packet loss, time 2041ms\n"
           "rtt min/avg/max/mdev = 0.041/0.046/0.051/0.004 ms\n";
}

struct CommandCase {
    const char* name;
    std::string query;
    // Holds the text as the browser gets it, already escaped: a program's "<svg" is "&lt;svg"
    // here. Empty means that the closing marker follows the opening one directly.
    std::string body;  // between the markers
};

class WebstatusDiagnosticsCommand : public testing::TestWithParam<CommandCase> {};

TEST_P(WebstatusDiagnosticsCommand, AnswersBetweenPreMarkersAndEndsWithTheFooter)
{
    const CommandCase& c = GetParam();
    FixtureTree tree;
    EXPECT_EQ(RunCommand(tree, c.query), kResponseStart + c.body + kResponseEnd);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebstatusDiagnosticsCommand,
    testing::Values(
        CommandCase{"ping decodes the host and cuts it at the first blank", "cmd=Ping&host=10.0.0.1%20x",
                    PingOutput("10.0.0.1")},
        CommandCase{"ping of a name", "cmd=Ping&host=tamor-a.sub1.parent.tamor.velin",
                    PingOutput("tamor-a.sub1.parent.tamor.velin")},
        CommandCase{"ping of a decoded slash runs nothing", "cmd=Ping&host=a%2Fb", "Invalid host name"},
        CommandCase{"ping of an option runs nothing", "cmd=Ping&host=-f", "Invalid host name"},
        CommandCase{"ping of an encoded option runs nothing", "cmd=Ping&host=%2Dc1", "Invalid host name"},
        CommandCase{"ping of shell text runs nothing", "cmd=Ping&host=127.0.0.1;touch%20/tmp/pwn",
                    "Invalid host name"},
        CommandCase{"ping of an empty host runs nothing", "cmd=Ping&host=", "Invalid host name"},
        CommandCase{"trace route shows hop names escaped", "cmd=Traceroute&host=192.168.10.5",
                    " 1?: [LOCALHOST]                      pmtu 1500\n"
                    " 1:  &lt;svg onload=alert(1)&gt;.gw.example                      0.412ms\n"
                    " 2:  192.168.10.5                                             0.903ms reached\n"
                    "     Resume: pmtu 1500 hops 2 back 2 \n"},
        CommandCase{"trace route does not decode the host", "cmd=Traceroute&host=fe80%3A%3A1", "Invalid host name"},
        CommandCase{"DNS needs three parameters", "cmd=DNS&sel=ip", ""},
        CommandCase{"a single parameter writes only the markers", "cmd=Ping", ""},
        CommandCase{"an empty query writes only the markers", "", ""},
        CommandCase{"an unknown command writes only the markers", "cmd=Reboot&host=10.0.0.1", ""},
        CommandCase{"address records by their type field", "cmd=DNS&sel=ip&text=",
                    "ns.sub1.parent.tamor.velin. 3600 IN\tA\t192.168.10.2\n"
                    "tamor-a.sub1.parent.tamor.velin. 3600 IN A\t192.168.10.2\n"
                    "Amp-Rack-A.sub1.parent.tamor.velin. 120\tIN A\t192.168.10.21\n"
                    "Stagebox-1.sub1.parent.tamor.velin. 120\tIN A\t192.168.10.22\n"},
        CommandCase{"service pointers with names escaped", "cmd=DNS&sel=_oca._tcp&text=",
                    "_oca._tcp.sub1.parent.tamor.velin. 120 IN PTR\tAmp\\032Rack\\032A._oca._tcp.sub1.parent.tamor."
                    "velin.\n"
                    "_oca._tcp.sub1.parent.tamor.velin. 120 IN PTR\tStage&lt;b&gt;box&lt;/b&gt;\\0321._oca._tcp.sub1."
                    "parent.tamor.velin.\n"},
        CommandCase{"secure service pointers", "cmd=DNS&sel=_ocasec._tcp&text=",
                    "_ocasec._tcp.sub1.parent.tamor.velin. 120 IN PTR Amp\\032Rack\\032A._ocasec._tcp.sub1.parent."
                    "tamor.velin.\n"},
        CommandCase{"record counts", "cmd=DNS&sel=_oca._tcp|count&text=",
                    "Number of _oca._tcp PTR records: 2\nNumber of _oca._tcp SRV records: 2\n"
                    "Number of _oca._tcp TXT records: 2\nNumber of A records in the current domain: 4\n"},
        CommandCase{"secure record counts", "cmd=DNS&sel=_ocasec._tcp|count&text=",
                    "Number of _ocasec._tcp PTR records: 1\nNumber of _ocasec._tcp SRV records: 1\n"
                    "Number of _ocasec._tcp TXT records: 1\nNumber of A records in the current domain: 4\n"},
        CommandCase{"free text keeps, drops and escapes", "cmd=DNS&sel=freetext&text=TXT%20!secure",
                    "Amp\\032Rack\\032A._oca._tcp.sub1.parent.tamor.velin. 120 IN TXT &quot;txtvers=1&quot; "
                    "&quot;protovers=1&quot;\n"
                    "Stage&lt;b&gt;box&lt;/b&gt;\\0321._oca._tcp.sub1.parent.tamor.velin. 120 IN TXT "
                    "&quot;txtvers=1&quot; &quot;model=&lt;script&gt;alert(1)&lt;/script&gt;&quot;\n"},
        CommandCase{"free text with a back-reference is refused",
                    "cmd=DNS&sel=freetext&text=%5C(a%5C)%5C1", "Invalid filter"},
        CommandCase{"an unknown selector", "cmd=DNS&sel=bogus&text=", "Unknown request"},
        CommandCase{"count of an unknown type", "cmd=DNS&sel=_http._tcp|count&text=", "Unknown request"}),
    [](const testing::TestParamInfo<CommandCase>& info) { return "case" + std::to_string(info.index); });

// All three programs are replaced by one script that touches a marker file, so the check need not
// know which program a query would have started. The DNS queries matter as much as the hosts: a
// bad filter or selector has to be refused before the zone is fetched, not when its records are
// filtered.
TEST(WebstatusDiagnosticsCommand, ARefusedQueryRunsNoProgram)
{
    FixtureTree tree;
    const std::string marker = tree.dir() / "ran";
    const std::string script = "#!/bin/sh\ntouch '" + marker + "'\n";
    WriteFile(tree.settings().ping_program, script, 0755);
    WriteFile(tree.settings().tracepath_program, script, 0755);
    WriteFile(tree.settings().dig_program, script, 0755);
    // The fourth query decodes to the filter a\{1000\}, a counted repetition.
    for (const char* query : {"cmd=Ping&host=a%2Fb", "cmd=Traceroute&host=fe80%3A%3A1", "cmd=Ping&host=-c1",
                              "cmd=DNS&sel=freetext&text=a%5C%7B1000%5C%7D", "cmd=DNS&sel=nothing&text=",
                              "cmd=DNS&sel=ip", "cmd=Other&host=1.2.3.4"}) {
        RunCommand(tree, query);
        // The marker is not removed between queries, so once it exists all later ones fail as
        // well; the first query reported is the one that ran something.
        EXPECT_NE(access(marker.c_str(), F_OK), 0) << query;
    }
}

// The query is a valid one that yields four counts in the record counts case above, so an empty
// body here can only come from the configuration.
TEST(WebstatusDiagnosticsCommand, WithoutAUsableZoneNothingRuns)
{
    // In turn: no file, no marked line, a zone name that starts like an option, a name in quotes,
    // and the marker words without the comment sign and name before them.
    const char* configurations[] = {
        nullptr,  // no file
        "options { };\n",
        "// -x.velin zone file, forward\n",
        "// \"q.velin\" zone file, forward\n",
        "zone file, forward\n",
    };
    for (const char* configuration : configurations) {
        FixtureTree tree;
        // The null entry stands for a missing file, which is not the same case as a file without a
        // usable line.
        if (configuration == nullptr) {
            unlink(tree.settings().named_conf.c_str());
        } else {
            WriteFile(tree.settings().named_conf, configuration);
        }
        // Both ends are character arrays, which + cannot join; one of them has to become a
        // std::string first.
        EXPECT_EQ(RunCommand(tree, "cmd=DNS&sel=_oca._tcp|count&text="), std::string(kResponseStart) + kResponseEnd)
            << (configuration ? configuration : "(no file)");
    }
}

// Ping and trace route answers reach the browser while the program still runs.
TEST(WebstatusDiagnosticsCommand, HostProgramOutputIsSentAsItArrives)
{
    FixtureTree tree;
    // The writer is used directly because RunCommand returns only the text and the number of
    // flushes is needed too.
    StringResponseWriter response;
    webstatus::RunDiagnosticsCommand(tree.settings(), "cmd=Ping&host=10.0.0.1", &response);
    // Only a lower bound can be asked for: how many pieces the output arrives in depends on
    // timing.
    EXPECT_GE(response.flushes(), 1);
    EXPECT_EQ(response.text(), kResponseStart + PingOutput("10.0.0.1") + kResponseEnd);
}

// The host is valid, so the command gets as far as starting the program. The failure leaves no
// message in the answer, but the closing marker and the footer must still follow.
TEST(WebstatusDiagnosticsCommand, AProgramThatCannotStartWritesNothing)
{
    FixtureTree tree;
    unlink(tree.settings().ping_program.c_str());
    EXPECT_EQ(RunCommand(tree, "cmd=Ping&host=10.0.0.1"), std::string(kResponseStart) + kResponseEnd);
}

// Checks three things about a program that outstays its limit: what it printed before is kept, the
// answer is still completed, and the process is gone once the command returns.
TEST(WebstatusDiagnosticsCommand, AProgramOverrunningItsLimitIsKilledAndTheAnswerCompleted)
{
    FixtureTree tree;
    webstatus_test::TempDir dir;
    chmod(dir.path().c_str(), 0777);  // the program runs under the unprivileged account
    const std::string printed = dir / "printed";
    // One second against the script's sleep of sixty: a program left alone would go far beyond the
    // limit.
    tree.settings().diagnostics_time_limit_seconds = 1;
    // The order inside the script matters. The hop line goes out first and the process number is
    // recorded after it, so a filled record means that the line has been printed. If the script
    // outlives its sleep it overwrites the record, and the check below can tell that it was never
    // killed.
    WriteFile(tree.settings().tracepath_program,
              "#!/bin/sh\necho ' 1:  hop'\necho $$ > " + printed + "\nsleep 60\necho 'ran to its end' > " +
                  printed + "\n",
              0755);
    // Declared outside the block so that it outlives the held clock: the checks after the block
    // run on the thread's real clock again.
    std::string answer;
    {
        // The limit runs from the moment the line is printed, however long a
        // loaded machine takes to start the shell.
        webstatus_test::HeldClock clock([&] {
            const std::string record = webstatus_test::ReadFile(printed);
            // The shell creates the file before echo writes to it, so it can be seen empty. The
            // newline comes last and shows that the number is complete.
            return !record.empty() && record.back() == '\n';
        });
        answer = RunCommand(tree, "cmd=Traceroute&host=10.0.0.1");
        // Has to hold before anything else is judged: if patience ran out instead, the limit may
        // have expired before the line was printed, and a missing line would say nothing about the
        // command.
        ASSERT_TRUE(clock.Released()) << "the program never printed its line";
    }
    EXPECT_EQ(answer, std::string(kResponseStart) + " 1:  hop\n" + kResponseEnd);
    const std::string record = webstatus_test::ReadFile(printed);
    // Must stop the test on failure, because std::stol throws when the record holds the sentence
    // instead of a process number.
    ASSERT_EQ(record.find("ran to its end"), std::string::npos) << "the program was not killed at its limit";
    EXPECT_TRUE(ruvi_test::Ended(static_cast<pid_t>(std::stol(record)))) << "the program still runs after the answer";
}

TEST(WebstatusDiagnosticsCommand, ProgramsRunUnderTheUnprivilegedAccount)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "switching accounts needs root";
    }
    FixtureTree tree;
    // "id -un" prints the name of the effective account, so the answer itself shows which one the
    // program ran under.
    WriteFile(tree.settings().ping_program, "#!/bin/sh\nid -un\n", 0755);
    EXPECT_EQ(RunCommand(tree, "cmd=Ping&host=10.0.0.1"), std::string(kResponseStart) + "nobody\n" + kResponseEnd);
}

// Two address records, one separated by blanks and one by tabs, among lines that a plain search
// for "A" or "IN A" could mistake for more: the comment line, AAAA, a quoted "A" in NAPTR data, "A
// IN" inside a text. The _services line names _oca._tcp only as its target, so it is not one of
// that service's pointers. Changing a line here changes the counts expected below.
const std::vector<std::string> kZone = {
    "; <<>> DiG <<>> -t AXFR z A IN",
    "a.z. 60 IN A 10.0.0.1",
    "Alpha.z. 60 IN CNAME a.z.",
    "a.z. 60 IN AAAA fd00::1",
    "z. 60 IN NAPTR 100 10 \"A\" \"SIP+D2U\" \"\" _sip._udp.z.",
    "a.z. 60 IN TXT \"A IN\"",
    "_services._dns-sd._udp.z. 60 IN PTR _oca._tcp.z.",
    "_oca._tcp.z. 60 IN PTR Dev._oca._tcp.z.",
    "_ocasec._tcp.z. 60 IN PTR Dev._ocasec._tcp.z.",
    "Dev._oca._tcp.z. 60 IN SRV 0 0 65001 a.z.",
    "Dev._oca._tcp.z. 60 IN TXT \"txtvers=1\"",
    "b.z.\t60\tIN\tA\t10.0.0.2",
};

// One call of FilterZoneLines: ok is its return value and expected the whole answer it leaves,
// which is the error message when ok is false.
struct FilterCase {
    const char* selector;
    const char* filter;
    bool ok;
    const char* expected;
};

// Selectors are matched exactly: "IP" in capitals and a bare "|count" without a service are
// unknown. A count of zero is still reported, as for the SRV and TXT records of _ocasec._tcp, of
// which kZone has none.
TEST(WebstatusZoneFilters, SelectRecordsByTypeAndService)
{
    const FilterCase cases[] = {
        // CNAME, AAAA, NAPTR and names with a capital A are not address records.
        {"ip", "", true, "a.z. 60 IN A 10.0.0.1\nb.z.\t60\tIN\tA\t10.0.0.2\n"},
        {"_oca._tcp", "", true, "_oca._tcp.z. 60 IN PTR Dev._oca._tcp.z.\n"},
        {"_ocasec._tcp", "", true, "_ocasec._tcp.z. 60 IN PTR Dev._ocasec._tcp.z.\n"},
        {"_oca._tcp|count", "", true,
         "Number of _oca._tcp PTR records: 1\nNumber of _oca._tcp SRV records: 1\nNumber of _oca._tcp TXT records: "
         "1\nNumber of A records in the current domain: 2\n"},
        {"_ocasec._tcp|count", "", true,
         "Number of _ocasec._tcp PTR records: 1\nNumber of _ocasec._tcp SRV records: 0\nNumber of _ocasec._tcp TXT "
         "records: 0\nNumber of A records in the current domain: 2\n"},
        {"|count", "", false, "Unknown request"},
        {"IP", "", false, "Unknown request"},
        {"", "", false, "Unknown request"},
    };
    for (const FilterCase& c : cases) {
        // Starts with other text to show that the answer is replaced, not appended to, on success
        // and on refusal alike.
        std::string answer = "stale";
        EXPECT_EQ(FilterZoneLines(kZone, c.selector, c.filter, &answer), c.ok) << c.selector;
        EXPECT_EQ(answer, c.expected) << c.selector;
    }
}

// The line with the semicolon is in none of the expected answers, not even that of the empty
// filter, which returns the other four.
const std::vector<std::string> kFreeTextLines = {
    "_oca._tcp.z. PTR Dev._oca._tcp.z.",
    "Dev._ocasec._tcp.z. TXT \"secure=1\"",
    "x; comment _oca",
    "b.z. A 10.0.0.2",
    "Dev._oca._tcp.z. SRV 0 0 65001 a.z.",
};

TEST(WebstatusZoneFilters, FreeTextKeepsAndDropsByBasicRegularExpressions)
{
    // The words of a filter must all hold for a line. "_oca !secure" first matches both services,
    // as "_ocasec" contains "_oca", then loses the line with "secure=1"; "SRV PTR" finds no line
    // with both. A lone "!" drops everything, since an empty pattern matches each line. The filter
    // \\1 is an escaped backslash and a digit, not a back-reference, so it is accepted and merely
    // matches nothing.
    const FilterCase cases[] = {
        {"freetext", "_oca !secure", true, "_oca._tcp.z. PTR Dev._oca._tcp.z.\nDev._oca._tcp.z. SRV 0 0 65001 a.z.\n"},
        {"freetext", "", true,
         "_oca._tcp.z. PTR Dev._oca._tcp.z.\nDev._ocasec._tcp.z. TXT \"secure=1\"\nb.z. A 10.0.0.2\n"
         "Dev._oca._tcp.z. SRV 0 0 65001 a.z.\n"},
        {"freetext", "^b", true, "b.z. A 10.0.0.2\n"},
        {"freetext", "!_oca", true, "b.z. A 10.0.0.2\n"},
        {"freetext", "SRV PTR", true, ""},
        {"freetext", "10\\.0\\.0\\.[0-9]$", true, "b.z. A 10.0.0.2\n"},
        {"freetext", "\\(Dev\\)*_oca\\._tcp", true,
         "_oca._tcp.z. PTR Dev._oca._tcp.z.\nDev._oca._tcp.z. SRV 0 0 65001 a.z.\n"},
        {"freetext", "!", true, ""},
        {"freetext", "\\\\1", true, ""},
        {"freetext", "\\(a\\)\\1", false, "Invalid filter"},
        {"freetext", "a\\{2\\}", false, "Invalid filter"},
        {"freetext", "[", false, "Invalid filter"},
    };
    for (const FilterCase& c : cases) {
        std::string answer;
        EXPECT_EQ(FilterZoneLines(kFreeTextLines, c.selector, c.filter, &answer), c.ok) << c.filter;
        EXPECT_EQ(answer, c.expected) << c.filter;
    }
}

TEST(WebstatusZoneFilters, FreeTextFiltersAreBounded)
{
    // The length limit is inclusive: the maximum passes and one character more does not. The text
    // with a zero byte needs its length given, or the string would end at "a" and test nothing.
    // Three nested counts of 1000 would ask for a thousand million copies of one letter. A group
    // may alternate if it is not repeated, and may be repeated if it is plain inside; in "[(*]*x"
    // the parenthesis and the first star are ordinary characters of a bracket.
    const std::pair<std::string, bool> cases[] = {
        {std::string(webstatus::kMaxFreeTextFilterLength, 'a'), true},
        {std::string(webstatus::kMaxFreeTextFilterLength + 1, 'a'), false},
        {"ok !ok2", true},
        {"good \\(x\\)\\2", false},
        {"!\\9", false},
        {"\\(\\(a\\{1000\\}\\)\\{1000\\}\\)\\{1000\\}", false},
        {std::string("a\0b", 3), false},
        {"x\\{", false},
        // A repeated group that alternates or repeats inside backtracks for
        // seconds on a long line.
        {"\\(a\\|aa\\)*b", false},
        {"\\(a*\\)*b", false},
        {"\\(\\(a\\|b\\)c\\)*", false},
        {"x\\(a\\|b\\)\\+", false},
        // Plain repetition stays usable.
        {"ab*c", true},
        {"\\(abc\\)*", true},
        {"\\(a\\|b\\)c", true},
        {"[(*]*x", true},
        {"a.*b.*c", true},
    };
    for (const auto& [filter, accepted] : cases) {
        EXPECT_EQ(IsAcceptableFreeTextFilter(filter), accepted) << filter;
    }
}

TEST(WebstatusForwardZone, IsTheSecondWordOfTheFirstMarkedLine)
{
    FixtureTree tree;
    const std::string path = tree.dir() / "named.conf";
    // Blanks and tabs before the comment sign and around the name do not matter, nor does a
    // missing newline at the end. A line marked reverse is passed over, and the first forward line
    // wins over later ones.
    const std::pair<const char*, const char*> cases[] = {
        {"// a.velin zone file, forward\n// b.velin zone file, forward\n", "a.velin"},
        {"options { };\n\t//\tc.velin   zone file, forward\n", "c.velin"},
        {"// d.velin zone file, reverse\n// e_x.velin zone file, forward", "e_x.velin"},
    };
    for (const auto& [text, zone] : cases) {
        WriteFile(path, text);
        std::string found;
        EXPECT_TRUE(webstatus::ReadForwardZone(path, &found)) << text;
        EXPECT_EQ(found, zone) << text;
    }
    // In the last text the first forward line has a bad name and the second a good one. The reader
    // must fail there and not go on to the next line.
    for (const char* text : {"", "// -opt zone file, forward\n", "// a;b zone file, forward\n// ok zone file, forward\n"}) {
        WriteFile(path, text);
        std::string found;
        EXPECT_FALSE(webstatus::ReadForwardZone(path, &found)) << text;
    }
    std::string found;
    EXPECT_FALSE(webstatus::ReadForwardZone(tree.dir() / "missing.conf", &found));
}

}  // namespace
