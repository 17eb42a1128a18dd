/*
 * Builds the HTML of the statistics page from the output of two host scripts.
 * BuildStatisticsContent hands one string to two writers in page order: the first turns a single
 * line of current values into labelled items, the second turns the long-term script's lines into
 * table rows. Both cut a line with SplitWords and check the number of words before indexing into
 * them. A script that cannot be read, or a current line that does not parse, leads to a log entry
 * and a shorter page, while an incomplete long-term line still gives a closed table row.
 */
#include "webstatus_statistics.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "webstatus_html.h"
#include "webstatus_log.h"
#include "webstatus_scripts.h"
#include "webstatus_text.h"

namespace webstatus {

namespace {

constexpr size_t kCurrentStatsLineSize = 256;
constexpr size_t kLongTermLineSize = 1024;
// The uptime in seconds followed by the seven values named in kLabels.
constexpr size_t kCurrentStatsFields = 8;

// A long-term line: four percentile groups of a six-word time and a value.
constexpr size_t kGroupCount = 4;
// PrintTime gets the first four of these words; the other two are skipped but still count towards
// the position of the value.
constexpr size_t kTimeWords = 6;
constexpr size_t kGroupFields = kTimeWords + 1;
// 4 groups of 7 words, so a complete line has at least 28 words.
constexpr size_t kLongTermFields = kGroupCount * kGroupFields;

constexpr int64_t kSecondsPerMinute = 60;
constexpr int64_t kSecondsPerHour = 3600;
constexpr int64_t kSecondsPerDay = 86400;
constexpr double kCpuLoadScale = 100.0;
constexpr size_t kNumberTextSize = 64;

constexpr const char* kMeasureNames[] = {"CPU Load", "Temperature", "Memory (kB) used", "DHCP Usage", "DNS Usage"};
constexpr size_t kMeasureCount = sizeof kMeasureNames / sizeof kMeasureNames[0];

// The opening of each percentile's cells; the first continues the measure's row.
constexpr const char* kGroupOpenings[kGroupCount] = {
    "</td><td>100%</td><td>",
    "</td></tr><tr class=\"AlternateRow\"><td></td><td>95%</td><td>",
    "</td></tr><tr class=\"NormalRow\"><td></td><td>50%</td><td>",
    "</td></tr><tr class=\"AlternateRow\"><td></td><td>0%</td><td>",
};

constexpr const char kLongTermHeader[] =
    "<tr><th>Measurement type</th><th>Percentile</th><th>Value</th><th>@time</th></tr></thead><tbody>\n";
constexpr const char kNotEnoughData[] =
    "<tr class=\"NormalRow\"><td>Not enough data to display statistics</td><td></td><td></td><td></td></tr>\n";
// Closes a row whose line did not give every field, with the row's other cells empty.
constexpr const char kIncompleteRowEnd[] = "</td><td></td><td></td><td></td></tr>\n";

// The whole text must be one number: strtoll has to stop at the terminator, so "12x" fails. On
// failure *value keeps what it had.
bool ParseInt64(const std::string& text, int64_t* value)
{
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it, so an older error would otherwise look
    // like an overflow here.
    errno = 0;
    long long parsed = strtoll(text.c_str(), &end, 10);
    bool ok = !text.empty() && *end == '\0' && errno == 0;
    if (ok) {
        *value = parsed;
    }
    return ok;
}

// Digits are checked first because strtoull accepts a sign and would turn "-1" into a huge number.
// Callers must test the result before using *value.
bool ParseUnsigned(const std::string& text, uint64_t* value)
{
    bool ok = !text.empty();
    for (char c : text) {
        ok = ok && c >= '0' && c <= '9';
    }
    if (ok) {
        char* end = nullptr;
        errno = 0;
        unsigned long long parsed = strtoull(text.c_str(), &end, 10);
        ok = errno == 0;
        *value = parsed;
    }
    return ok;
}

void WriteCurrentStatistics(std::string* page, const WebStatusSettings& settings)
{
    WriteDataHeader(page, "Current Statistics");
    std::string line;
    if (ReadScriptLine(settings, "get-system-stats.sh", kCurrentStatsLineSize, "GetCurrentStats", kFailedGoOpen,
                       &line)) {
        std::vector<std::string> words = SplitWords(line);
        int64_t uptime = 0;
        // The count is tested before words[0] is read, which also covers an empty line.
        if (words.size() >= kCurrentStatsFields && ParseInt64(words[0], &uptime)) {
            static constexpr const char* kLabels[kCurrentStatsFields - 1] = {
                "1 minute load average",    "5 minute load average",   "15 minute load average",
                "Temperature (in celsius)", "Memory usage free/total", "DHCP usage inuse/total",
                "DNS usage total",
            };
            PrintItem(page, "Uptime", FormatUptime(uptime));
            // Word 0 is the uptime, so label 0 belongs to word 1. Words after the eighth are
            // ignored.
            for (size_t index = 0; index < kCurrentStatsFields - 1; ++index) {
                PrintItem(page, kLabels[index], HtmlEscape(words[index + 1]));
            }
        } else {
            // The logged result is the number of words found when the line is short (5 words log
            // 5), and 0 when the uptime is not a number.
            WEBSTATUS_LOG("GetCurrentStats(): sscanf failed, result %d, errno %d\r\n",
                          static_cast<int>(words.size() < kCurrentStatsFields ? words.size() : 0), 0);
            WEBSTATUS_LOG("Failed to get the current system statistics\r");
        }
    } else {
        WEBSTATUS_LOG("Failed to get the current system statistics\r");
    }
}

// The four groups of a complete line; false when a field is missing or a value is not a number.
bool WriteGroups(std::string* page, const std::vector<std::string>& words, bool cpu_load)
{
    bool complete = words.size() >= kLongTermFields;
    // Cells are collected apart from the page, so a line that fails in its third group leaves no
    // half-written cells behind and the caller can close the row itself.
    std::string cells;
    for (size_t group = 0; complete && group < kGroupCount; ++group) {
        // Group 2 starts at word 14 and has its value at word 20.
        const size_t first = group * kGroupFields;
        uint64_t value = 0;
        complete = ParseUnsigned(words[first + kTimeWords], &value);
        if (complete) {
            cells.append(kGroupOpenings[group]);
            cells.append(cpu_load ? FormatCpuLoad(value) : std::to_string(value));
            cells.append("</td><td>");
            cells.append(HtmlEscape(PrintTime(words[first], words[first + 1], words[first + 2], words[first + 3])));
        }
    }
    if (complete) {
        page->append(cells).append("</td></tr>\n");
    }
    return complete;
}

void WriteLongTermStatistics(std::string* page, const WebStatusSettings& settings)
{
    NewDataTable(page, "Long term statistics", kLongTermHeader);
    std::vector<std::string> lines;
    int error = 0;
    if (ReadScriptLines(settings, "get-statistics.sh", kLongTermLineSize, &lines, &error)) {
        for (size_t index = 0; index < lines.size(); ++index) {
            // Opens the row and its first cell; either WriteGroups or kIncompleteRowEnd has to
            // close both.
            page->append("<tr class=\"NormalRow\"><td>");
            // A line beyond the known measures still gets its row, with an empty name.
            if (index < kMeasureCount) {
                page->append(kMeasureNames[index]);
            }
            if (!WriteGroups(page, SplitWords(lines[index]), index == 0)) {
                page->append(kIncompleteRowEnd);
            }
        }
        // Reached when the script ran but printed nothing; a script that failed to start is logged
        // instead.
        if (lines.empty()) {
            page->append(kNotEnoughData);
        }
    } else {
        WEBSTATUS_LOG("PrintLongTermStatistics(): Failed to open the command pipe. errno %d\r\n", error);
    }
    WriteTableFooter(page);
}

}  // namespace

// Each unit is taken from the remainder of the next larger one: 93784 gives 1 day, 2 hours, 3
// minutes and 4 seconds.
std::string FormatUptime(int64_t seconds)
{
    char text[kNumberTextSize * 4];
    snprintf(text, sizeof text, "%lld Day(s), %lld Hour(s), %lld Minute(s), %lld Second(s)",
             static_cast<long long>(seconds / kSecondsPerDay),
             static_cast<long long>((seconds % kSecondsPerDay) / kSecondsPerHour),
             static_cast<long long>((seconds % kSecondsPerHour) / kSecondsPerMinute),
             static_cast<long long>(seconds % kSecondsPerMinute));
    return text;
}

std::string FormatCpuLoad(uint64_t hundredths)
{
    char text[kNumberTextSize];
    // From a million upwards %g changes to exponent form: 100000000 hundredths show as 1e+06.
    snprintf(text, sizeof text, "%g", static_cast<double>(hundredths) / kCpuLoadScale);
    return text;
}

std::string BuildStatisticsContent(const WebStatusSettings& settings)
{
    std::string page;
    WriteCurrentStatistics(&page, settings);
    WriteLongTermStatistics(&page, settings);
    return page;
}

}  // namespace webstatus
