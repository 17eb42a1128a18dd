/*
 * Runs ping, tracepath or a DNS zone transfer for one query and writes the escaped output between
 * "<pre>" tags. RunDiagnosticsCommand splits the query and picks the branch by its first
 * parameter. Host commands pass output on piece by piece, while the zone query waits for the whole
 * transfer, because its selectors work on lines. Host, selector and free-text filter are checked
 * before a program starts, and the arguments are built as a list, so a value is not split into
 * further arguments. A free-text filter is a row of words, each a basic regular expression that
 * narrows the lines kept so far.
 */
#include "webstatus_diagnostics.h"

#include <regex.h>

#include <vector>

#include "webstatus_file.h"
#include "webstatus_html.h"
#include "webstatus_log.h"
#include "webstatus_ocp1_strings.h"
#include "webstatus_program.h"
#include "webstatus_query.h"
#include "webstatus_scripts.h"
#include "webstatus_text.h"

namespace webstatus {

namespace {

constexpr const char kPlainTextHeader[] =
    "Content-type: text/plain\r\nPragma: no-store, no-cache\r\nCache-Control: no-cache\r\n\r\n";
constexpr const char kPingCount[] = "3";
constexpr const char kForwardZoneMarker[] = "zone file, forward";
constexpr const char kDnsSdMarker[] = "_dns-sd._udp";
constexpr const char kCountSuffix[] = "|count";
constexpr const char kUnknownRequest[] = "Unknown request";
constexpr const char kInvalidHost[] = "Invalid host name";
constexpr const char kInvalidFilter[] = "Invalid filter";
constexpr size_t kZoneLineSize = 4096;
// Both counts include the command itself: "cmd=Ping" and a host make two. The zone query needs a
// selector and a filter as well, so that parameters[2] exists when RunZoneQuery reads it.
constexpr size_t kParametersForHost = 2;
constexpr size_t kParametersForZone = 3;

// Record type and class of a zone transfer line: owner, TTL, class, type, data.
constexpr size_t kClassField = 2;
constexpr size_t kTypeField = 3;

bool Contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

bool IsServiceType(std::string_view text)
{
    return text == INSECURE_REGISTRATION_TYPE || text == SECURE_REGISTRATION_TYPE;
}

// A line such as "host.example. 3600 IN A ..." has "IN" at index 2 and "A" at index 3. The fields
// are compared whole, so "AAAA" does not count, and the size test comes first because a short line
// has no index 3. Lines starting with ';' are comments in dig's output.
bool IsAddressRecord(const std::string& line)
{
    bool address = false;
    if (!line.empty() && line.front() != ';') {
        std::vector<std::string> fields = SplitWords(line);
        address = fields.size() > kTypeField && fields[kClassField] == "IN" && fields[kTypeField] == "A";
    }
    return address;
}

// Looks for the parts anywhere in the line, without splitting it into fields. Records under
// _dns-sd._udp enumerate service types, so they could name the service without being one of its
// own records; they are left out.
bool IsServiceRecord(const std::string& line, std::string_view type, std::string_view service)
{
    return Contains(line, type) && Contains(line, service) && !Contains(line, kDnsSdMarker);
}

size_t CountLines(const std::vector<std::string>& lines, bool (*keep)(const std::string&))
{
    size_t count = 0;
    for (const std::string& line : lines) {
        count += keep(line) ? 1 : 0;
    }
    return count;
}

// Separate from CountLines because a plain function pointer cannot carry the type and service to
// compare with.
size_t CountServiceRecords(const std::vector<std::string>& lines, std::string_view type, std::string_view service)
{
    size_t count = 0;
    for (const std::string& line : lines) {
        count += IsServiceRecord(line, type, service) ? 1 : 0;
    }
    return count;
}

// A word may name a back-reference or an interval only through a backslash.
bool HasRefusedEscape(std::string_view word)
{
    bool refused = false;
    // Stops one short of the end so that word[index + 1] exists. A lone backslash at the end is
    // left for regcomp to judge.
    for (size_t index = 0; index + 1 < word.size() && !refused; ++index) {
        if (word[index] == '\\') {
            const char next = word[index + 1];
            refused = (next >= '1' && next <= '9') || next == '{';
            // Steps over the escaped character, so pairs are read from the left: in "\\\\1"
            // written as a C string, the two backslashes form one pair and the 1 is plain text,
            // not a back-reference.
            ++index;
        }
    }
    return refused;
}

// glibc matches a repeated group that itself holds an alternation or a
// repetition by backtracking: "\\(a\\|aa\\)*b" or "\\(a*\\)*b" takes seconds on a
// long line, which stalls every page. Such a pattern is refused; a plain
// star on a character, a bracket or a group of plain text stays fine.
bool HasRepeatedAmbiguousGroup(std::string_view word)
{
    // Per open group: whether it holds an alternation or a repetition.
    std::vector<bool> open;
    bool refused = false;
    // Holds for one token only, the one right after a "\)" that closed an ambiguous group, because
    // only a repetition standing directly there repeats the group. For "\(a*\)*b" the inner star
    // marks the open group, "\)" hands the mark over here, and the next star refuses the word.
    // "\(ab\)*" passes, since nothing inside marks its group.
    bool last_closed_ambiguous = false;
    for (size_t index = 0; index < word.size() && !refused; ++index) {
        const char c = word[index];
        bool closed_ambiguous = false;
        if (c == '\\' && index + 1 < word.size()) {
            const char next = word[++index];
            if (next == '(') {
                open.push_back(false);
            } else if (next == ')' && !open.empty()) {
                closed_ambiguous = open.back();
                open.pop_back();
                // What is ambiguous inside stays ambiguous for the group around it.
                if (closed_ambiguous && !open.empty())
                    open.back() = true;
            } else if ((next == '|' || next == '+' || next == '?') && !open.empty()) {
                // All three mark the enclosing group, but "\|" repeats nothing, so it cannot
                // itself cause a refusal.
                refused = (next == '+' || next == '?') && last_closed_ambiguous;
                open.back() = true;
            } else if (next == '+' || next == '?') {
                refused = last_closed_ambiguous;
            }
        } else if (c == '[') {
            // A bracket expression is one character, whatever it holds.
            size_t end = index + 1;
            if (end < word.size() && word[end] == '^')
                ++end;
            // A ']' straight after "[" or "[^" belongs to the set and does not close it. In "[]*]"
            // the star is therefore a member, not a repetition.
            if (end < word.size() && word[end] == ']')
                ++end;
            while (end < word.size() && word[end] != ']')
                ++end;
            // Leaves index on the closing bracket, and the loop steps past it. If the bracket is
            // never closed, index reaches the end, the scan stops, and regcomp rejects the
            // pattern.
            index = end;
        } else if (c == '*') {
            refused = last_closed_ambiguous;
            if (!open.empty())
                open.back() = true;
        }
        last_closed_ambiguous = closed_ambiguous;
    }
    return refused;
}

// Removes one leading "!", the mark for "must not match"; "!!a" gives the pattern "!a". The check
// and the filtering both go through here, so they see the same pattern.
std::string_view PatternOf(std::string_view word)
{
    return !word.empty() && word.front() == '!' ? word.substr(1) : word;
}

// Owns one compiled pattern. regfree runs only after a successful regcomp, and copying is deleted
// because two owners would free the same regex_t. Without REG_EXTENDED the syntax is the basic
// one, and REG_NOSUB suffices as only match or no match is asked for.
class BasicRegex {
public:
    explicit BasicRegex(const std::string& pattern) { compiled_ = regcomp(&regex_, pattern.c_str(), REG_NOSUB) == 0; }
    ~BasicRegex()
    {
        if (compiled_) {
            regfree(&regex_);
        }
    }
    BasicRegex(const BasicRegex&) = delete;
    BasicRegex& operator=(const BasicRegex&) = delete;
    bool compiled() const { return compiled_; }
    // Call this only when compiled() is true; regexec needs a pattern that regcomp accepted.
    bool Matches(const std::string& line) const { return regexec(&regex_, line.c_str(), 0, nullptr, 0) == 0; }

private:
    regex_t regex_{};
    bool compiled_ = false;
};

// The words combine as "and": "foo !bar" leaves lines that match foo and do not match bar. A
// filter without words keeps each line that passes the first loop. The lists hold pointers into
// `lines`, so narrowing copies no text.
std::string FreeTextLines(const std::vector<std::string>& lines, std::string_view filter_text)
{
    std::vector<const std::string*> kept;
    for (const std::string& line : lines) {
        // A ';' anywhere drops the line here, not just one at the start as in IsAddressRecord.
        if (!Contains(line, ";")) {
            kept.push_back(&line);
        }
    }
    for (const std::string& word : SplitWords(filter_text)) {
        const bool drop = word.front() == '!';
        BasicRegex regex{std::string(PatternOf(word))};
        std::vector<const std::string*> next;
        for (const std::string* line : kept) {
            // For a "!" word drop is true, so a matching line gives true != true and goes. A word
            // that does not compile keeps no line at all.
            if (regex.compiled() && regex.Matches(*line) != drop) {
                next.push_back(line);
            }
        }
        kept.swap(next);
    }
    std::string text;
    for (const std::string* line : kept) {
        text.append(*line).append("\n");
    }
    return text;
}

std::string CountText(const std::vector<std::string>& lines, std::string_view service)
{
    std::string text;
    const std::string prefix = "Number of " + std::string(service);
    text += prefix + " PTR records: " + std::to_string(CountServiceRecords(lines, "PTR", service)) + "\n";
    text += prefix + " SRV records: " + std::to_string(CountServiceRecords(lines, "SRV", service)) + "\n";
    text += prefix + " TXT records: " + std::to_string(CountServiceRecords(lines, "TXT", service)) + "\n";
    text += "Number of A records in the current domain: " + std::to_string(CountLines(lines, IsAddressRecord)) + "\n";
    return text;
}

// Ping, tracepath and dig all get their options here, so a new command built through it runs under
// the same time limit and account.
ProgramOptions DiagnosticsProgram(const WebStatusSettings& settings, std::vector<std::string> argv)
{
    ProgramOptions options;
    options.argv = std::move(argv);
    options.time_limit_seconds = settings.diagnostics_time_limit_seconds;
    options.join_stderr = true;
    options.unprivileged = true;
    options.account = settings.diagnostics_account;
    return options;
}

// One logging statement serves several programs, so it logs per program name; repeated failures of
// ping cannot use up the lines for dig. Needs a non-empty argv. A program that started and then
// failed is not logged here.
void LogNotStarted(const ProgramOptions& options, const ProgramResult& result)
{
    if (!result.started) {
        WEBSTATUS_LOG_FOR(options.argv[0], "RunDiagnosticsCommand(): %s could not be started. errno %d\r\n",
                          options.argv[0].c_str(), result.start_error);
    }
}

// ping and tracepath: their output goes to the browser as it arrives.
void StreamProgram(const ProgramOptions& options, IResponseWriter* response)
{
    ProgramResult result = RunProgram(options, [response](std::string_view piece) {
        // Escaping piece by piece gives the same text as escaping the whole, because HtmlEscape
        // looks at one character at a time.
        response->Write(HtmlEscape(piece));
        response->Flush();
    });
    LogNotStarted(options, result);
}

// The host goes last, after the fixed arguments: ping gets "-c", "3", host. A refused host starts
// no program; the browser sees a short message and the log gets the host in escaped form.
void RunHostProgram(const WebStatusSettings& settings, const std::string& program, std::vector<std::string> arguments,
                    const std::string& host, IResponseWriter* response)
{
    if (IsValidDiagnosticsHost(host)) {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        argv.push_back(host);
        StreamProgram(DiagnosticsProgram(settings, std::move(argv)), response);
    } else {
        WEBSTATUS_LOG("RunDiagnosticsCommand(): refusing the host %s\r\n", LogSafe(host).c_str());
        response->Write(kInvalidHost);
    }
}

// Expects at least three parameters, which the caller has checked. The cheap checks come first, so
// an unknown selector or refused filter costs neither a file read nor a transfer. A missing zone
// or a failed start is only logged, and the reply stays empty.
void RunZoneQuery(const WebStatusSettings& settings, const std::vector<std::string>& parameters,
                  IResponseWriter* response)
{
    const std::string selector = ParameterValue(parameters[1]);
    const std::string filter_text = DecodeURIComponent(ParameterValue(parameters[2]));
    std::string zone;
    if (!SelectorIsKnown(selector)) {
        response->Write(kUnknownRequest);
    } else if (selector == "freetext" && !IsAcceptableFreeTextFilter(filter_text)) {
        response->Write(kInvalidFilter);
    } else if (!ReadForwardZone(settings.named_conf, &zone)) {
        WEBSTATUS_LOG("RunDiagnosticsCommand(): no forward zone in %s\r\n", settings.named_conf.c_str());
    } else {
        // The zone name comes from the name server's configuration, not from the request. AXFR
        // asks for the complete zone.
        ProgramOptions options = DiagnosticsProgram(settings, {settings.dig_program, "-t", "AXFR", zone});
        ProgramResult result = RunProgram(options);
        LogNotStarted(options, result);
        if (result.started) {
            std::string answer;
            FilterZoneLines(SplitLines(result.output, kZoneLineSize), selector, filter_text, &answer);
            // Escaping has to follow the filtering: patterns must see the raw text, and an entity
            // such as "&lt;" would bring in a ';', which makes FreeTextLines drop the line.
            response->Write(HtmlEscape(answer));
        }
    }
}

}  // namespace

bool IsAcceptableFreeTextFilter(std::string_view filter_text)
{
    // The length 1 is needed: a bare "\0" literal would become an empty view, which is found in
    // every text, and every filter would be refused.
    bool ok = filter_text.size() <= kMaxFreeTextFilterLength && !Contains(filter_text, std::string_view("\0", 1));
    if (ok) {
        for (const std::string& word : SplitWords(filter_text)) {
            const std::string_view pattern = PatternOf(word);
            // The two scans run before the pattern is compiled, so a refused construct never
            // reaches regcomp.
            if (HasRefusedEscape(pattern) || HasRepeatedAmbiguousGroup(pattern) ||
                !BasicRegex(std::string(pattern)).compiled()) {
                ok = false;
                break;
            }
        }
    }
    return ok;
}

bool SelectorIsKnown(std::string_view selector)
{
    bool known = selector == "ip" || selector == "freetext" || IsServiceType(selector);
    // sizeof counts the terminating NUL, hence the "- 1": the suffix is 6 characters long. The
    // selector must be longer than that, so a bare "|count" is unknown.
    if (!known && selector.size() > sizeof kCountSuffix - 1 && selector.ends_with(kCountSuffix)) {
        known = IsServiceType(selector.substr(0, selector.size() - (sizeof kCountSuffix - 1)));
    }
    return known;
}

bool FilterZoneLines(const std::vector<std::string>& lines, std::string_view selector, std::string_view filter_text,
                     std::string* answer)
{
    if (answer == nullptr) {
        return false;
    }
    bool ok = true;
    answer->clear();
    // The order of the branches matters. The plain selectors are taken first, so what
    // SelectorIsKnown still accepts in the later branch must end in "|count", and the suffix can
    // be cut without another test. A new selector needs its own branch before that one.
    if (selector == "ip") {
        for (const std::string& line : lines) {
            if (IsAddressRecord(line)) {
                answer->append(line).append("\n");
            }
        }
    } else if (IsServiceType(selector)) {
        for (const std::string& line : lines) {
            // The plain type lists only its PTR records; SRV and TXT records show up as totals in
            // the "|count" form.
            if (IsServiceRecord(line, "PTR", selector)) {
                answer->append(line).append("\n");
            }
        }
    } else if (selector == "freetext") {
        ok = IsAcceptableFreeTextFilter(filter_text);
        *answer = ok ? FreeTextLines(lines, filter_text) : kInvalidFilter;
    } else if (SelectorIsKnown(selector)) {
        *answer = CountText(lines, selector.substr(0, selector.size() - (sizeof kCountSuffix - 1)));
    } else {
        ok = false;
        *answer = kUnknownRequest;
    }
    return ok;
}

bool ReadForwardZone(const std::string& named_conf_path, std::string* zone)
{
    if (zone == nullptr) {
        return false;
    }
    bool found = false;
    std::string text;
    if (ReadWholeFile(named_conf_path, &text)) {
        for (const std::string& line : SplitLines(text, kZoneLineSize)) {
            if (Contains(line, kForwardZoneMarker)) {
                std::vector<std::string> words = SplitWords(line);
                found = words.size() >= 2 && IsValidZoneName(words[1]);
                if (found) {
                    *zone = words[1];
                }
                // The first line with the marker decides, even when its second word is missing or
                // invalid; later lines are not tried. `zone` is written only on success.
                break;
            }
        }
    }
    return found;
}

void RunDiagnosticsCommand(const WebStatusSettings& settings, std::string_view query_string,
                           IResponseWriter* response)
{
    if (response == nullptr) {
        return;
    }
    WEBSTATUS_LOG("parameters=%s\r\n", LogSafe(query_string).c_str());
    // The headers must go out before any other output; their blank line separates them from the
    // body.
    response->Write(kPlainTextHeader);
    response->Write("<pre>");
    const std::vector<std::string> parameters = SplitQuery(query_string);
    if (parameters.size() >= kParametersForHost) {
        const std::string& command = parameters[0];
        if (Contains(command, "cmd=Ping")) {
            std::string host = DecodeURIComponent(ParameterValue(parameters[1]));
            // Keeps what stands before the first blank, so "host -f" becomes "host". Without a
            // blank find_first_of gives npos and the whole text stays; a leading blank leaves an
            // empty host for the validity check.
            host = host.substr(0, host.find_first_of(" \t"));
            RunHostProgram(settings, settings.ping_program, {"-c", kPingCount}, host, response);
        } else if (Contains(command, "cmd=Traceroute")) {
            RunHostProgram(settings, settings.tracepath_program, {}, ParameterValue(parameters[1]), response);
        } else if (Contains(command, "cmd=DNS")) {
            if (parameters.size() >= kParametersForZone) {
                RunZoneQuery(settings, parameters, response);
            }
        } else {
            WEBSTATUS_LOG("Unknown command! %s\r\n", LogSafe(parameters[1]).c_str());
        }
    }
    // Reached by all branches, also when a command was unknown or short of parameters, so the
    // opened "<pre>" is closed.
    response->Write("</pre>");
    response->Write(FooterLine(HtmlEscape(GetDate(settings))));
}

}  // namespace webstatus
