/*
 * Builds the HTML content of the appliance's status pages out of what the host scripts print. A
 * page builder runs its scripts one after another, splits their text into words, log columns or
 * name and value pairs, and appends table rows to one local string that it returns. The helpers
 * receive that string by pointer and add to its end, so the order of calls is the order on the
 * page. A script that fails, or prints too few words, costs only its own rows: the failure is
 * logged and the building goes on to the next table. No state is kept between calls.
 */
#include "webstatus_pages.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "webstatus_html.h"
#include "webstatus_log.h"
#include "webstatus_scripts.h"
#include "webstatus_text.h"

namespace webstatus {

namespace {

// Line buffer sizes the scripts' output is read with.
constexpr size_t kBasicConfLineSize = 1024;
constexpr size_t kInstallListLineSize = 128;
constexpr size_t kNeighborLineSize = 512;
constexpr size_t kPtpStatusLineSize = 1024;
constexpr size_t kPtpListLineSize = 64;
constexpr size_t kPtpLogLineSize = 1024;
constexpr size_t kDhcpConfigLineSize = 200;
constexpr size_t kDhcpLeaseLineSize = 512;
constexpr size_t kIgmpConfigLineSize = 1024;
constexpr size_t kDnsConfigLineSize = 256;
constexpr size_t kDnsListLineSize = 64;
constexpr size_t kCarpConfigLineSize = 64;
constexpr size_t kCarpLogLineSize = 1024;

// Word counts of the one-line answers.
constexpr size_t kBasicWordsWithGateway = 9;
// The smallest answer accepted for the basic configuration; a ninth word is what shows that a
// gateway was printed.
constexpr size_t kBasicWordsWithoutGateway = 8;
// These counts are minimums, and words beyond them are ignored. The page code indexes up to count
// - 1 without a further check, so lowering a count without changing its reader would read past the
// end of the vector.
constexpr size_t kPtpStatusWords = 3;
constexpr size_t kDhcpConfigWords = 6;
constexpr size_t kDhcpLeaseWords = 7;
constexpr size_t kIgmpWords = 3;
constexpr size_t kDnsConfigWords = 7;
constexpr size_t kDnsListWords = 2;
constexpr size_t kCarpConfigWords = 3;
constexpr size_t kVersionWords = 2;

// Fixed columns of the log lines.
constexpr size_t kPtpLogTimeStart = 11;
// Positions count from 0: the PTP time covers columns 11 to 38, column 39 is dropped and the entry
// runs from column 40 to the end of the line. In the CARP log the time covers columns 0 to 18 and
// columns 19 to 38 are dropped.
constexpr size_t kPtpLogTimeLength = 28;
constexpr size_t kPtpLogEntryStart = 40;
constexpr size_t kCarpLogTimeLength = 19;
constexpr size_t kCarpLogEntryStart = 39;

constexpr int kMaxPrefixLength = 32;
// Serves both as the word to recognise in a script's answer and as the text shown on the DHCP
// page, so changing it for display would also break the comparison.
constexpr const char kStopped[] = "STOPPED";
constexpr const char kNoGateway[] = "0.0.0.0";
constexpr const char kNoValue[] = "-";

// Each of these heading rows closes the table head and opens the body, so data rows can follow
// directly. The first column is for the row number; the remaining ones must match the cells passed
// to WriteDataRow in number and order.
constexpr const char kPtpListHeader[] = "<tr><th>ID</th><th>PTP Master / Boundary clock IP</th></tr></thead><tbody>\n";
constexpr const char kEventsHeader[] = "<tr><th>ID</th><th>Timestamp</th><th>Log entry</th></tr></thead><tbody>\n";
constexpr const char kLeasesHeader[] =
    "<tr><th>ID</th><th>Assigned IP Address</th><th>Address state</th><th>MAC Address</th>"
    "<th>Lease start</th><th>Lease end</th></tr></thead><tbody>\n";
constexpr const char kDomainsHeader[] =
    "<tr><th>ID</th><th>DNS-Server</th><th>Authorative domain</th></tr></thead><tbody>\n";

// `words` is the number of words found, printed as the result. The errno place is filled with a
// fixed 0, because a short answer is not a failed system call.
void LogParseFailure(const char* function, size_t words)
{
    WEBSTATUS_LOG_FOR(function, "%s(): sscanf failed, result %d, errno %d\r\n", function, static_cast<int>(words),
                      0);
}

// The words of a one-line answer, or false (logged) when the script failed or
// gave fewer than `needed` words.
bool ReadScriptWords(const WebStatusSettings& settings, const char* script, size_t line_size, const char* function,
                     const char* open_failure, size_t needed, std::vector<std::string>* words)
{
    // After a failed script `words` is left untouched; after a short answer it holds the words
    // that were found. Callers may index it only when the result is true.
    bool ok = false;
    std::string line;
    if (ReadScriptLine(settings, script, line_size, function, open_failure, &line)) {
        *words = SplitWords(line);
        ok = words->size() >= needed;
        if (!ok) {
            LogParseFailure(function, words->size());
        }
    }
    return ok;
}

// Escapes the value only. A label that comes from a script has to be escaped by the caller, as the
// version and neighbor tables do.
void PrintEscapedItem(std::string* page, std::string_view label, std::string_view value)
{
    PrintItem(page, label, HtmlEscape(value));
}

void WriteBasicConfiguration(std::string* page, const WebStatusSettings& settings)
{
    WriteDataHeader(page, "Basic Configuration");
    std::vector<std::string> words;
    if (ReadScriptWords(settings, "get-basic-conf.sh", kBasicConfLineSize, "GetBasicInfo", kFailedGoOpen,
                        kBasicWordsWithoutGateway, &words)) {
        // Without a default gateway the script leaves its word out, so the
        // domain and the speed move one place forward.
        const bool has_gateway = words.size() >= kBasicWordsWithGateway;
        // With nine words the order is hostname, MAC, address, prefix length, two DNS servers,
        // gateway, domain, speed. With eight, word 6 is already the domain and word 7 the speed,
        // and the gateway is shown as 0.0.0.0.
        const std::string gateway = has_gateway ? words[6] : kNoGateway;
        const std::string& domain = has_gateway ? words[7] : words[6];
        const std::string& speed = has_gateway ? words[8] : words[7];
        PrintEscapedItem(page, "Hostname", words[0]);
        PrintEscapedItem(page, "MAC address", words[1]);
        PrintEscapedItem(page, "IPv4 address", words[2]);
        // The script gives a prefix length, not a mask. The converted text consists of digits and
        // dots or question marks, so it needs no escaping.
        PrintItem(page, "Subnet Mask", SubnetMaskText(words[3]));
        PrintEscapedItem(page, "Primary DNS server", words[4]);
        PrintEscapedItem(page, "Secondary DNS server", words[5]);
        PrintEscapedItem(page, "Default Gateway", gateway);
        PrintEscapedItem(page, "Domain name", domain);
        PrintItem(page, "Network state", "up");
        PrintEscapedItem(page, "Network link speed", speed);
    } else {
        WEBSTATUS_LOG("Failed to get the basic configuration items\r");
    }
    WriteTableFooter(page);
}

void WriteSystemTime(std::string* page, std::string_view system_date)
{
    WriteDataHeader(page, "System Time");
    // The date arrives escaped; escaping it again would show the entities themselves to the
    // reader.
    PrintItem(page, "System Time", system_date);
    WriteTableFooter(page);
}

void WriteVersions(std::string* page, const WebStatusSettings& settings)
{
    WriteDataHeader(page, "Versions");
    std::vector<std::string> lines;
    int error = 0;
    if (ReadScriptLines(settings, "get-install-list.sh", kInstallListLineSize, &lines, &error)) {
        for (const std::string& line : lines) {
            std::vector<std::string> words = SplitWords(line);
            if (words.size() >= kVersionWords) {
                // The first word names the component and the second is its version, so a line "abc
                // 1.2" becomes the item "abc version" with the value "1.2". A line with a single
                // word is logged and skipped without ending the list.
                PrintEscapedItem(page, HtmlEscape(words[0]) + " version", words[1]);
            } else {
                LogParseFailure("PrintVersions", words.size());
            }
        }
    } else {
        WEBSTATUS_LOG("PrintVersions(): Failed to get the installed version list\r");
    }
    WriteTableFooter(page);
}

void WriteNeighbors(std::string* page, const WebStatusSettings& settings)
{
    WriteDataHeader(page, "Link layer neighbor");
    std::vector<std::string> lines;
    int error = 0;
    if (ReadScriptLines(settings, "get-neighbors.sh", kNeighborLineSize, &lines, &error)) {
        for (const std::string& line : lines) {
            size_t equals = line.find('=');
            if (equals == std::string::npos) {
                PrintItem(page, HtmlEscape(line), nullptr);
            } else {
                // The split is at the first equals sign, so later ones stay in the value: "a=b=c"
                // gives the label "a" and the value "b=c".
                PrintEscapedItem(page, HtmlEscape(line.substr(0, equals)), line.substr(equals + 1));
            }
        }
        // Only a script that ran and printed nothing leads to this row. A failed script leaves the
        // table without it, so the page does not claim that there are no neighbors when it could
        // not find out.
        if (lines.empty()) {
            PrintItem(page, "Neighbor for", "No neighbors available via LLDP");
        }
    } else {
        WEBSTATUS_LOG("PrintNeighbors(): Failed to open the command pipe. errno %d\r\n", error);
    }
    WriteTableFooter(page);
}

// Shared by the PTP and CARP event tables, which differ only in their columns. The caller starts
// the table and closes it; rows are numbered from 1.
void WriteLogRows(std::string* page, const std::vector<std::string>& lines, size_t time_start, size_t time_length,
                  size_t entry_start)
{
    int number = 0;
    for (const std::string& line : lines) {
        // The line is cut before it is escaped: an entity is longer than the character it replaces
        // and would shift the fixed columns.
        const std::string cells[] = {HtmlEscape(Slice(line, time_start, time_length)),
                                     HtmlEscape(Slice(line, entry_start))};
        WriteDataRow(page, ++number, cells);
    }
}

// `lease` must hold at least seven words; WriteDhcpLeases drops shorter lines. Each time is stored
// as two words that are shown in reverse order, so words 1 and 2 holding "x" and "y" appear as "y
// x" under the lease start, and words 3 and 4 likewise under the lease end.
void WriteLeaseRow(std::string* page, int number, const std::vector<std::string>& lease)
{
    const std::string cells[] = {
        HtmlEscape(lease[0]),
        HtmlEscape(lease[5]),
        HtmlEscape(lease[6]),
        HtmlEscape(lease[2] + " " + lease[1]),
        HtmlEscape(lease[4] + " " + lease[3]),
    };
    WriteDataRow(page, number, cells);
}

// Writes rows only; the caller has started the lease table and closes it. A lease is held back in
// `stored` until a line with another address arrives, so that a later line for the same address
// can replace it.
void WriteDhcpLeases(std::string* page, const WebStatusSettings& settings)
{
    std::vector<std::string> lines;
    int error = 0;
    if (ReadScriptLines(settings, "get-dhcp-leases.sh", kDhcpLeaseLineSize, &lines, &error)) {
        // The lease file lists a lease again on every change; its last line is the current state.
        std::vector<std::string> stored;
        int number = 0;
        for (const std::string& line : lines) {
            std::vector<std::string> words = SplitWords(line);
            if (words.size() < kDhcpLeaseWords) {
                LogParseFailure("PrintDHCPLeases", words.size());
                continue;
            }
            // Compares with the previous accepted line only, so the lines of one address must
            // follow each other to be merged. The lines A, A, B give two rows, the second A and
            // then B; A, B, A would give three.
            if (!stored.empty() && stored[0] != words[0]) {
                WriteLeaseRow(page, ++number, stored);
            }
            stored = std::move(words);
        }
        // The last address has no following line to push it out, so it is written here. With no
        // usable line `stored` is empty and no row appears.
        if (!stored.empty()) {
            WriteLeaseRow(page, ++number, stored);
        }
    } else {
        WEBSTATUS_LOG("PrintDHCPLeases(): Failed to get the DHCP leases\r");
    }
}

}  // namespace

// The text is copied because strtol needs a terminated string, and errno is cleared first because
// strtol sets it on overflow but does not reset it on success.
std::string SubnetMaskText(std::string_view prefix_length)
{
    std::string text = "???";
    const std::string digits(prefix_length);
    char* end = nullptr;
    errno = 0;
    long prefix = strtol(digits.c_str(), &end, 10);
    // Empty text needs its own test: strtol would return 0 with `end` at the terminator, and the
    // mask would come out as 0.0.0.0. The test on `end` rejects trailing characters, as in "24x".
    if (!digits.empty() && *end == '\0' && errno == 0 && prefix >= 0 && prefix <= kMaxPrefixLength) {
        // A shift by 32 is undefined, so prefix 0 is handled apart.
        const uint32_t mask = prefix == 0 ? 0u : 0xFFFFFFFFu << (kMaxPrefixLength - prefix);
        // For prefix 20 the shift is by 12, which gives 0xFFFFF000; its four bytes from the
        // highest down print as 255.255.240.0.
        text = std::to_string(mask >> 24) + "." + std::to_string((mask >> 16) & 0xFFu) + "." +
               std::to_string((mask >> 8) & 0xFFu) + "." + std::to_string(mask & 0xFFu);
    }
    return text;
}

std::string BuildSystemConfigurationContent(const WebStatusSettings& settings, std::string_view system_date)
{
    std::string page;
    WriteBasicConfiguration(&page, settings);
    WriteSystemTime(&page, system_date);
    WriteVersions(&page, settings);
    WriteNeighbors(&page, settings);
    return page;
}

std::string BuildPtpClockContent(const WebStatusSettings& settings)
{
    std::string page;
    WriteDataHeader(&page, "PTP Configuration");
    std::vector<std::string> words;
    if (ReadScriptWords(settings, "get-ptp-status.sh", kPtpStatusLineSize, "GetClockInfo", kFailedToOpen,
                        kPtpStatusWords, &words)) {
        PrintEscapedItem(&page, "Daemon State", words[0]);
        PrintEscapedItem(&page, "Unicast clock state", words[1]);
        PrintEscapedItem(&page, "Multicast clock State", words[2]);
    } else {
        WEBSTATUS_LOG("Failed to get the clock information\r");
    }

    // The three PTP tables are independent: this one and the events are written even when the
    // status could not be read.
    NewDataTable(&page, "PTP Master and Boundary clocks", kPtpListHeader);
    std::vector<std::string> lines;
    int error = 0;
    if (ReadScriptLines(settings, "get-ptp-list.sh", kPtpListLineSize, &lines, &error)) {
        int number = 0;
        for (const std::string& line : lines) {
            const std::string cells[] = {HtmlEscape(line)};
            WriteDataRow(&page, ++number, cells);
        }
    } else {
        WEBSTATUS_LOG("PrintPTPDeviceList(): Failed to get the PTP list\r");
    }

    NewDataTable(&page, "PTP Events", kEventsHeader);
    if (ReadScriptLines(settings, "get-ptp-log.sh", kPtpLogLineSize, &lines, &error)) {
        WriteLogRows(&page, lines, kPtpLogTimeStart, kPtpLogTimeLength, kPtpLogEntryStart);
    } else {
        WEBSTATUS_LOG("PrintPTPEvents(): Failed to open the command pipe. errno %d\r\n", error);
    }
    WriteTableFooter(&page);
    return page;
}

std::string BuildDhcpContent(const WebStatusSettings& settings)
{
    std::string page;
    WriteDataHeader(&page, "DHCP Configuration");
    std::vector<std::string> words;
    const bool parsed = ReadScriptWords(settings, "get-dhcp-config.sh", kDhcpConfigLineSize, "GetDHCPConfiguration",
                                        kFailedGoOpen, kDhcpConfigWords, &words);
    // The test of `parsed` must come first, since `words` may be empty otherwise. An answer that
    // could not be read is shown like a stopped daemon, and in both cases the lease script is not
    // run.
    if (!parsed || words[0] == kStopped) {
        PrintItem(&page, "Daemon State", kStopped);
    } else {
        PrintEscapedItem(&page, "Daemon State", words[0]);
        PrintEscapedItem(&page, "Start address", words[1]);
        PrintEscapedItem(&page, "End address", words[2]);
        PrintEscapedItem(&page, "Total available addresses", words[3]);
        PrintEscapedItem(&page, "Currently in use addresses", words[4]);
        PrintEscapedItem(&page, "Percentage addresses in use", words[5] + "%");
        NewDataTable(&page, "DHCP Leases", kLeasesHeader);
        WriteDhcpLeases(&page, settings);
    }
    WriteTableFooter(&page);
    return page;
}

std::string BuildIgmpContent(const WebStatusSettings& settings)
{
    std::string page;
    WriteDataHeader(&page, "IGMP Configuration");
    std::string line;
    // Reads the line itself instead of using ReadScriptWords, which would reject the valid
    // one-word answer of a stopped daemon. No words, or exactly two, are logged and leave the
    // table without rows.
    if (ReadScriptLine(settings, "get-igmp-config.sh", kIgmpConfigLineSize, "GetIGMPInfo", kFailedToOpen, &line)) {
        std::vector<std::string> words = SplitWords(line);
        if (words.size() >= kIgmpWords) {
            PrintEscapedItem(&page, "DaemonState", words[0]);
            PrintEscapedItem(&page, "IGMP Version", words[1]);
            PrintEscapedItem(&page, "Repetition rate", words[2]);
        } else if (words.size() == 1) {
            // A stopped daemon reports only its state.
            PrintEscapedItem(&page, "DaemonState", words[0]);
            PrintItem(&page, "IGMP Version", kNoValue);
            PrintItem(&page, "Repetition rate", kNoValue);
        } else {
            LogParseFailure("GetIGMPInfo", words.size());
        }
    }
    WriteTableFooter(&page);
    return page;
}

std::string BuildDnsContent(const WebStatusSettings& settings)
{
    std::string page;
    WriteDataHeader(&page, "DNS Configuration");
    std::vector<std::string> words;
    if (ReadScriptWords(settings, "get-dns-config.sh", kDnsConfigLineSize, "GetDnsConfig", kFailedGoOpen,
                        kDnsConfigWords, &words)) {
        // The labels stand in the order of the script's words. The array has the same length as
        // the required word count, so the loop stays inside both.
        static constexpr const char* kLabels[kDnsConfigWords] = {
            "Dnsextd daemonState", "Named daemonState", "Domain name",      "Subdomain root",
            "Super subnet",        "Super subnet mask", "Parent address",
        };
        for (size_t index = 0; index < kDnsConfigWords; ++index) {
            PrintEscapedItem(&page, kLabels[index], words[index]);
        }
    }

    NewDataTable(&page, "DNS Domains", kDomainsHeader);
    std::vector<std::string> lines;
    int error = 0;
    if (ReadScriptLines(settings, "get-dns-list.sh", kDnsListLineSize, &lines, &error)) {
        int number = 0;
        for (const std::string& line : lines) {
            std::vector<std::string> list_words = SplitWords(line);
            // Skipped before the number is raised, so a bad line leaves no gap in the numbering.
            if (list_words.size() < kDnsListWords) {
                LogParseFailure("PrintDNSDomainList", list_words.size());
                continue;
            }
            // The script prints the domain first and the server second, while the table shows the
            // server first.
            const std::string cells[] = {HtmlEscape(list_words[1]), HtmlEscape(list_words[0])};
            WriteDataRow(&page, ++number, cells);
        }
    } else {
        WEBSTATUS_LOG("PrintDNSDomainList(): Failed to get the DNS domain list\r");
    }
    WriteTableFooter(&page);
    return page;
}

std::string BuildRedundancyContent(const WebStatusSettings& settings)
{
    std::string page;
    WriteDataHeader(&page, "Redundancy Configuration");
    std::vector<std::string> words;
    // Stays false when the configuration could not be read, so the events are still shown then.
    // Only a recognised stopped state suppresses them.
    bool stopped = false;
    if (ReadScriptWords(settings, "get-carp-config.sh", kCarpConfigLineSize, "GetCarpConfiguration", kFailedGoOpen,
                        kCarpConfigWords, &words)) {
        stopped = words[0] == kStopped;
        PrintEscapedItem(&page, "CARP daemon", words[0]);
        // A stopped daemon's answer still needs three words to get here, but its second and third
        // are replaced by a dash.
        PrintEscapedItem(&page, "Shared IP address", stopped ? kNoValue : words[1]);
        PrintEscapedItem(&page, "Master or Slave", stopped ? kNoValue : words[2]);
    }

    // The heading is written in either case; for a stopped daemon the table stays empty and the
    // log script is not run.
    NewDataTable(&page, "Redundancy events", kEventsHeader);
    if (!stopped) {
        std::vector<std::string> lines;
        int error = 0;
        if (ReadScriptLines(settings, "get-carp-log.sh", kCarpLogLineSize, &lines, &error)) {
            WriteLogRows(&page, lines, 0, kCarpLogTimeLength, kCarpLogEntryStart);
        } else {
            WEBSTATUS_LOG("PrintCARPEvents(): Failed to open the command pipe. errno %d\r\n", error);
        }
    }
    WriteTableFooter(&page);
    return page;
}

}  // namespace webstatus
