/*
 * Checks the statistics page and its two number formats. Scripts in a FixtureTree supply the data:
 * one prints a single line of current values, the other one line per long term measure. The tests
 * replace a script's output, build the page and compare it with HTML put together by the helpers
 * here. The two tables are independent, so missing data in one leaves the other in place.
 */
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "webstatus_expected_html.h"
#include "webstatus_statistics.h"
#include "webstatus_test_support.h"

namespace {

using webstatus_test::FixtureTree;
using webstatus_test::Item;
using webstatus_test::kTableEnd;
using webstatus_test::LayoutHeader;
using webstatus_test::NextDataTable;
using webstatus_test::WriteScript;

const char kLongTermHeaderRow[] =
    "<tr><th>Measurement type</th><th>Percentile</th><th>Value</th><th>@time</th></tr></thead><tbody>\n";

// Both fields hold the text as shown: the value already formatted, and the time without its zone
// and year.
struct Percentile {
    std::string value;
    std::string time;
};

// One measure's four percentile rows as the page shows them.
std::string MeasureRows(const std::string& name, const Percentile& p100, const Percentile& p95, const Percentile& p50,
                        const Percentile& p0)
{
    // Only the first row carries the name; the other three leave that cell empty. The row classes
    // alternate from NormalRow, and the newline comes after the fourth row, not after each one.
    return "<tr class=\"NormalRow\"><td>" + name + "</td><td>100%</td><td>" + p100.value + "</td><td>" + p100.time +
           "</td></tr><tr class=\"AlternateRow\"><td></td><td>95%</td><td>" + p95.value + "</td><td>" + p95.time +
           "</td></tr><tr class=\"NormalRow\"><td></td><td>50%</td><td>" + p50.value + "</td><td>" + p50.time +
           "</td></tr><tr class=\"AlternateRow\"><td></td><td>0%</td><td>" + p0.value + "</td><td>" + p0.time +
           "</td></tr>\n";
}

// The rows belong to the script line "93784 0.15 0.10 0.05 47 812340/2063852 3/100 42", one field
// per row. The uptime of 93784 seconds is 86400 + 2 * 3600 + 3 * 60 + 4.
std::string CurrentRows()
{
    return Item("Uptime", "1 Day(s), 2 Hour(s), 3 Minute(s), 4 Second(s)") + Item("1 minute load average", "0.15") +
           Item("5 minute load average", "0.10") + Item("15 minute load average", "0.05") +
           Item("Temperature (in celsius)", "47") + Item("Memory usage free/total", "812340/2063852") +
           Item("DHCP usage inuse/total", "3/100") + Item("DNS usage total", "42");
}

TEST(WebstatusStatisticsPage, ShowsCurrentValuesAndFourPercentilesPerMeasure)
{
    FixtureTree tree;
    // Within a measure the rows run from the highest percentile to the lowest. The CPU load is the
    // only measure shown in hundredths; the others keep the number as printed.
    const std::string expected =
        LayoutHeader("Current Statistics") + CurrentRows() +
        NextDataTable("Long term statistics", kLongTermHeaderRow) +
        MeasureRows("CPU Load", {"25.34", "Sun Dec 14 12:00:00"}, {"20", "Sun Dec 14 09:30:00"},
                    {"10", "Sat Dec 13 22:15:00"}, {"0.05", "Sat Dec 13 03:00:00"}) +
        MeasureRows("Temperature", {"61", "Sun Dec 14 12:00:00"}, {"55", "Sun Dec 14 11:00:00"},
                    {"48", "Sat Dec 13 20:00:00"}, {"39", "Sat Dec 13 04:00:00"}) +
        MeasureRows("Memory (kB) used", {"1203412", "Sun Dec 14 12:05:00"}, {"1100000", "Sun Dec 14 10:00:00"},
                    {"950000", "Sat Dec 13 18:00:00"}, {"800120", "Sat Dec 13 02:00:00"}) +
        MeasureRows("DHCP Usage", {"12", "Sun Dec 14 08:00:00"}, {"10", "Sun Dec 14 07:00:00"},
                    {"3", "Sat Dec 13 16:00:00"}, {"0", "Sat Dec 13 01:00:00"}) +
        MeasureRows("DNS Usage", {"40", "Sun Dec 14 08:30:00"}, {"38", "Sun Dec 14 07:30:00"},
                    {"30", "Sat Dec 13 15:00:00"}, {"12", "Sat Dec 13 00:30:00"}) +
        kTableEnd;
    EXPECT_EQ(webstatus::BuildStatisticsContent(tree.settings()), expected);
}

TEST(WebstatusStatisticsPage, NoLongTermLineSaysThereIsNotEnoughData)
{
    FixtureTree tree;
    // The script prints no line at all here. An empty line is different: it counts as a measure
    // and gives a row with that measure's name.
    WriteScript(tree.Script("get-statistics.sh"), "");
    EXPECT_EQ(webstatus::BuildStatisticsContent(tree.settings()),
              LayoutHeader("Current Statistics") + CurrentRows() +
                  NextDataTable("Long term statistics", kLongTermHeaderRow) +
                  "<tr class=\"NormalRow\"><td>Not enough data to display statistics</td><td></td><td></td><td></td>"
                  "</tr>\n" +
                  kTableEnd);
}

// A group is seven words: six for the date and one for the value. Four groups make a complete
// line, in the order 100%, 95%, 50% and 0%.
const char kGroups[] = "Mon Jan 5 01:02:03 UTC 2026 7 Mon Jan 5 01:02:04 UTC 2026 6 "
                       "Mon Jan 5 01:02:05 UTC 2026 5 Mon Jan 5 01:02:06 UTC 2026 4";

TEST(WebstatusStatisticsPage, IncompleteLinesCloseTheirRowAndLaterLinesHaveNoName)
{
    FixtureTree tree;
    // The position of a line decides which measure it belongs to, so a broken or empty line still
    // uses up its name and the lines after it keep theirs. One missing group or bad number drops
    // all values of the line, even those that could be read.
    WriteScript(tree.Script("get-statistics.sh"),
                std::string(kGroups) + "\n" +                                  // CPU, complete
                    "Mon Jan 5 01:02:03 UTC 2026 7\n" +                        // temperature, one group only
                    "Mon Jan 5 01:02:03 UTC 2026 x Mon Jan 5 01:02:04 UTC 2026 6 "
                    "Mon Jan 5 01:02:05 UTC 2026 5 Mon Jan 5 01:02:06 UTC 2026 4\n" +  // memory, value not a number
                    "\n" +                                                     // DHCP, empty
                    "Mon <b> 5 01:02:03 UTC 2026 7 Mon Jan 5 01:02:04 UTC 2026 6 "
                    "Mon Jan 5 01:02:05 UTC 2026 5 Mon Jan 5 01:02:06 UTC 2026 4\n" +  // DNS, markup in a time
                    kGroups + "\n");                                           // a sixth line
    // Follows the name and closes its cell, then adds three empty ones, so the row still has the
    // table's four columns.
    const std::string incomplete_end = "</td><td></td><td></td><td></td></tr>\n";
    // The same four values appear as 0.07 to 0.04 for the CPU and as 7 to 4 for the nameless sixth
    // line. The markup in the DNS time is shown escaped and does not make the line invalid, as the
    // words of a date are not checked.
    const std::string expected =
        LayoutHeader("Current Statistics") + CurrentRows() +
        NextDataTable("Long term statistics", kLongTermHeaderRow) +
        MeasureRows("CPU Load", {"0.07", "Mon Jan 5 01:02:03"}, {"0.06", "Mon Jan 5 01:02:04"},
                    {"0.05", "Mon Jan 5 01:02:05"}, {"0.04", "Mon Jan 5 01:02:06"}) +
        "<tr class=\"NormalRow\"><td>Temperature" + incomplete_end + "<tr class=\"NormalRow\"><td>Memory (kB) used" +
        incomplete_end + "<tr class=\"NormalRow\"><td>DHCP Usage" + incomplete_end +
        MeasureRows("DNS Usage", {"7", "Mon &lt;b&gt; 5 01:02:03"}, {"6", "Mon Jan 5 01:02:04"},
                    {"5", "Mon Jan 5 01:02:05"}, {"4", "Mon Jan 5 01:02:06"}) +
        MeasureRows("", {"7", "Mon Jan 5 01:02:03"}, {"6", "Mon Jan 5 01:02:04"}, {"5", "Mon Jan 5 01:02:05"},
                    {"4", "Mon Jan 5 01:02:06"}) +
        kTableEnd;
    EXPECT_EQ(webstatus::BuildStatisticsContent(tree.settings()), expected);
}

// The rows field tells whether the current values are expected to appear.
struct CurrentCase {
    const char* name;
    const char* output;
    int exit_code;
    bool rows;
};

TEST(WebstatusStatisticsPage, CurrentValuesNeedAllEightFieldsAndANumericUptime)
{
    // The third case prints a complete line but exits with 1, so the exit code alone is enough to
    // discard the output.
    const CurrentCase cases[] = {
        {"seven fields", "93784 0.15 0.10 0.05 47 812340/2063852 3/100\n", 0, false},
        {"uptime not a number", "9x 0.15 0.10 0.05 47 812340/2063852 3/100 42\n", 0, false},
        {"non-zero exit", "93784 0.15 0.10 0.05 47 812340/2063852 3/100 42\n", 1, false},
        {"empty", "", 0, false},
        {"all fields", "93784 0.15 0.10 0.05 47 812340/2063852 3/100 42\n", 0, true},
    };
    for (const CurrentCase& c : cases) {
        FixtureTree tree;
        WriteScript(tree.Script("get-system-stats.sh"), c.output, c.exit_code);
        // An empty long term output keeps the rest of the page the same in every case.
        WriteScript(tree.Script("get-statistics.sh"), "");
        const std::string content = webstatus::BuildStatisticsContent(tree.settings());
        // The current table closes at the first kTableEnd, so cutting there drops the long term
        // table. What is left must be the bare header when the values are refused.
        const std::string current = content.substr(0, content.find(kTableEnd));
        EXPECT_EQ(current, LayoutHeader("Current Statistics") + (c.rows ? CurrentRows() : "")) << c.name;
    }
}

TEST(WebstatusStatisticsFormats, UptimeSplitsIntoDaysHoursMinutesSeconds)
{
    // The last row is the largest int64_t, 9223372036854775807: the days take all but 55807
    // seconds, which are 15 hours, 30 minutes and 7 seconds. Days are not grouped into larger
    // units.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0 Day(s), 0 Hour(s), 0 Minute(s), 0 Second(s)"},
        {61, "0 Day(s), 0 Hour(s), 1 Minute(s), 1 Second(s)"},
        {3600, "0 Day(s), 1 Hour(s), 0 Minute(s), 0 Second(s)"},
        {86399, "0 Day(s), 23 Hour(s), 59 Minute(s), 59 Second(s)"},
        {93784, "1 Day(s), 2 Hour(s), 3 Minute(s), 4 Second(s)"},
        {std::numeric_limits<int64_t>::max(), "106751991167300 Day(s), 15 Hour(s), 30 Minute(s), 7 Second(s)"},
    };
    for (const auto& [seconds, expected] : cases) {
        EXPECT_EQ(webstatus::FormatUptime(seconds), expected) << seconds;
    }
}

TEST(WebstatusStatisticsFormats, CpuLoadIsHundredthsWithoutTrailingZeros)
{
    // The value is divided by 100 and shown with at most six significant digits: 2534 gives 25.34
    // and 10 gives 0.1, while 12345678 would be 123456.78 and is rounded to 123457.
    const std::pair<uint64_t, const char*> cases[] = {
        {2534, "25.34"}, {2000, "20"}, {1000, "10"}, {5, "0.05"}, {100, "1"},
        {0, "0"},        {10, "0.1"},  {12345678, "123457"},
    };
    for (const auto& [hundredths, expected] : cases) {
        EXPECT_EQ(webstatus::FormatCpuLoad(hundredths), expected) << hundredths;
    }
}

}  // namespace
