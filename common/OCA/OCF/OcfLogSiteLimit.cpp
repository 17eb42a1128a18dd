/*
 * Limits log lines per logging statement, using a fixed table of windows and one shared overflow
 * record. Decide hashes the printed tag, the line and the source site into a key, finds or claims
 * an entry, and returns the verdict with any counts of held lines that are due. Remember later
 * stores the message text under a second lock; it compares the key again because another thread
 * may have reclaimed the entry in between. TakeHeld drains the counts still waiting. The private
 * helpers take no lock and rely on their caller's.
 */
#include "OcfLogSiteLimit.h"

#include <cstring>

namespace {

constexpr uint64_t kFnvOffset = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;
constexpr char kCutMark[] = "...";
constexpr const char* kNoText = "Log line";

uint64_t HashText(uint64_t hash, const char* text)
{
    for (const char* at = text; *at != '\0'; ++at) {
        // FNV-1a order: the byte is XORed in before the multiplication.
        hash = (hash ^ static_cast<unsigned char>(*at)) * kFnvPrime;
    }
    // The terminator too: "a" then "bc" is not "ab" then "c".
    return hash * kFnvPrime;
}

uint64_t HashNumber(uint64_t hash, uint32_t number)
{
    // Takes the bytes lowest first by shifting, so the hash does not depend on the host's byte
    // order.
    for (int shift = 0; shift < 32; shift += 8) {
        hash = (hash ^ ((number >> shift) & 0xffu)) * kFnvPrime;
    }
    return hash;
}

// The printed tag and line join the site: a wrapper that prints its own line
// for the site of its caller stays one statement per line it logs from.
uint64_t SiteKey(const char* file, const OcfLogLine& line)
{
    uint64_t hash = HashNumber(HashText(kFnvOffset, file), line.number);
    return HashNumber(HashText(hash, line.site.file), line.site.line);
}

const char* SourceFile(const OcfLogLine& line)
{
    return line.site.file != nullptr ? line.site.file : "";
}

// Copies text into out, cut to fit; a cut text ends in "..." when marked.
void CopyCut(char* out, size_t size, const char* text, bool mark)
{
    const size_t length = std::strlen(text);
    if (length < size) {
        std::memcpy(out, text, length + 1);
        return;
    }
    std::memcpy(out, text, size - 1);
    out[size - 1] = '\0';
    if (mark && size > sizeof kCutMark) {
        // The mark's size includes its terminator, so it overwrites the last four bytes: with size
        // 8, "abcdefghij" becomes "abcd...".
        std::memcpy(out + size - sizeof kCutMark, kCutMark, sizeof kCutMark);
    }
}

uint64_t RealMonotonicClock()
{
    return hal_log_limit_now_ms();
}

}  // namespace

OcfLogSiteLimit::OcfLogSiteLimit(MonotonicClock clock, uint32_t lines, uint32_t windowSeconds)
    : m_clock(clock != nullptr ? clock : &RealMonotonicClock), m_lines(lines), m_windowSeconds(windowSeconds)
{
    Entry& overflow = m_entries[kOverflow];
    // Marks the shared record as used, so that TakeHeld includes its count. Decide later rewrites
    // its level, prefix, tag and line but leaves the text set here.
    Claim(overflow, 0, 0, "", "", OcfLogLine(0, OcfLogSite("", 0)));
    CopyCut(overflow.site.text, sizeof overflow.site.text, kOverflowText, false);
}

OcfLogSiteLimit& OcfLogSiteLimit::ForProcess()
{
    // Never destroyed: threads and static destructors may still log at exit.
    static OcfLogSiteLimit* process = new OcfLogSiteLimit();
    return *process;
}

void OcfLogSiteLimit::Decide(uint8_t level, const char* prefix, const char* file, OcfLogLine line,
                             Decision& decision)
{
    // Null becomes empty text because the hashing, comparing and copying below read the strings
    // without a check.
    prefix = prefix != nullptr ? prefix : "";
    file = file != nullptr ? file : "";
    line.site.file = SourceFile(line);
    const uint64_t key = SiteKey(file, line);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Read under the lock, so that the windows see times in the order in which threads enter.
    const uint64_t now = m_clock();
    // Must precede FindOrClaim, which may already add the count of an entry it reclaims.
    decision.reportCount = 0;
    const size_t index = FindOrClaim(key, level, prefix, file, line, now, decision);
    Entry& overflow = m_entries[kOverflow];
    if (index == kOverflow) {
        // The count of the shared record goes out under the site that writes next.
        overflow.site.level = level;
        overflow.site.line = line.number;
        CopyCut(overflow.site.prefix, sizeof overflow.site.prefix, prefix, false);
        CopyCut(overflow.site.file, sizeof overflow.site.file, file, false);
    }
    else if (overflow.limit.suppressed != 0 && hal_log_limit_window_ended(&overflow.limit, now)) {
        // Its sites may never come back through it: the count is due now.
        AddReport(overflow, overflow.limit.suppressed, decision);
        // Cleared so that neither TakeHeld nor a later call reports the same count again.
        overflow.limit.suppressed = 0;
    }
    Entry& entry = m_entries[index];
    uint32_t ended = 0;
    decision.pass = hal_log_limit_check(&entry.limit, now, &ended);
    if (ended != 0) {
        AddReport(entry, ended, decision);
    }
    decision.entry = index;
    decision.key = key;
}

void OcfLogSiteLimit::Remember(const Decision& decision, const char* message)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the per-site entries, those below kSiteCount, take a message text.
    if (decision.entry >= kSiteCount || message == nullptr) {
        return;
    }
    Entry& entry = m_entries[decision.entry];
    if (entry.used && entry.key == decision.key) {
        CopyCut(entry.site.text, sizeof entry.site.text, message, true);
    }
}

std::vector<OcfLogSiteLimit::Report> OcfLogSiteLimit::TakeHeld()
{
    // Holds copies, so the caller can write them after the lock is released.
    std::vector<Report> held;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Entry& entry : m_entries) {
        if (entry.used && entry.limit.suppressed != 0) {
            held.push_back(ReportOf(entry, entry.limit.suppressed));
            entry.limit.suppressed = 0;
        }
    }
    return held;
}

size_t OcfLogSiteLimit::FindOrClaim(uint64_t key, uint8_t level, const char* prefix, const char* file,
                                    OcfLogLine line, uint64_t now, Decision& decision)
{
    // In both variables kOverflow doubles as "none found".
    size_t freeEntry = kOverflow;
    size_t idleEntry = kOverflow;
    for (size_t index = 0; index < kSiteCount; ++index) {
        const Entry& entry = m_entries[index];
        if (!entry.used) {
            // The search goes on after a free entry, since the matching site may stand further
            // along.
            freeEntry = freeEntry == kOverflow ? index : freeEntry;
        }
        else if (entry.key == key && entry.site.line == line.number && entry.sourceLine == line.site.line &&
                 std::strncmp(entry.site.file, file, sizeof entry.site.file - 1) == 0 &&
                 std::strncmp(entry.sourceFile, line.site.file, sizeof entry.sourceFile - 1) == 0) {
            // Equal keys alone could be a hash collision, so the numbers and texts had to match as
            // well. The texts are compared only up to their stored length, so a name that CopyCut
            // shortened still finds its entry.
            return index;
        }
        else if (idleEntry == kOverflow && hal_log_limit_window_ended(&entry.limit, now)) {
            idleEntry = index;
        }
    }
    // A free entry is preferred over evicting a site whose window has ended. With neither, the
    // caller gets kOverflow and the shared record serves the line.
    const size_t chosen = freeEntry != kOverflow ? freeEntry : idleEntry;
    if (chosen != kOverflow) {
        Entry& entry = m_entries[chosen];
        // Claim wipes the entry, so the old site's count has to be saved first.
        if (entry.used && entry.limit.suppressed != 0) {
            AddReport(entry, entry.limit.suppressed, decision);
        }
        Claim(entry, key, level, prefix, file, line);
    }
    return chosen;
}

void OcfLogSiteLimit::Claim(Entry& entry, uint64_t key, uint8_t level, const char* prefix, const char* file,
                            OcfLogLine line)
{
    // Clears the previous site's message text too, so a new site is not reported under it.
    entry = Entry{};
    entry.key = key;
    entry.used = true;
    hal_log_limit_init_with(&entry.limit, m_lines, m_windowSeconds);
    entry.sourceLine = line.site.line;
    CopyCut(entry.sourceFile, sizeof entry.sourceFile, SourceFile(line), false);
    entry.site.level = level;
    entry.site.line = line.number;
    CopyCut(entry.site.prefix, sizeof entry.site.prefix, prefix, false);
    CopyCut(entry.site.file, sizeof entry.site.file, file, false);
}

OcfLogSiteLimit::Report OcfLogSiteLimit::ReportOf(const Entry& entry, uint32_t count)
{
    Report report = entry.site;
    report.count = count;
    // The text stays empty until Remember has stored a message for this entry.
    if (report.text[0] == '\0') {
        CopyCut(report.text, sizeof report.text, kNoText, false);
    }
    return report;
}

void OcfLogSiteLimit::AddReport(const Entry& entry, uint32_t count, Decision& decision)
{
    // Keeps the write inside the reports array; a count that finds it full is left out.
    if (decision.reportCount >= kMaxReports) {
        return;
    }
    decision.reports[decision.reportCount++] = ReportOf(entry, count);
}
