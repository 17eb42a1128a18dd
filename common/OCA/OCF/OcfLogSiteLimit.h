#ifndef OCA_OCFLOGSITELIMIT_H
#define OCA_OCFLOGSITELIMIT_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "OcfLogSite.h"
#include "hal_log_limit.h"

// The rate limit of the OCA daemons' log, keyed by log statement: the
// statement's site (source file and line, see OcfLogLine) with the tag and
// line it prints. A statement writes at most 10 lines in a window of 10 s
// that opens with its first line after the last window has ended; the rest
// are counted, and when the statement next logs after its window the count
// is reported as "<last text of the site>: <n> similar messages suppressed"
// before its line. The windows are fixed, not sliding: 10 lines at the end of
// one window and 10 at the start of the next can fall within 10 s, so a site
// writes up to 20 lines in any 10 s, never more.
//
// The table is bounded. A new site takes a free entry, else the entry of a
// site whose window has ended (its count, if any, reported on the spot).
// While every entry is in an open window, new sites share one overflow
// record under the same limit, whose count is reported at the first line
// after its window ends, whichever site writes it. Counts a site leaves
// behind when it falls silent are held until WriteHeld, which the daemons'
// loggers run as the daemons end. No line is therefore dropped without being
// counted and reported, as long as the logger hands what it takes out of the
// table to a sink (a logger without sinks leaves the table alone).
//
// Decisions come before formatting: a dropped line costs a table look-up.
// Thread-safe. The process's table outlives the loggers the host interface
// makes and drops (the updater makes one a pass), so that neither a new pass
// nor a new logger resets a flood's limit.
class OcfLogSiteLimit
{
public:
    static constexpr size_t kSiteCount = 256;
    static constexpr size_t kPrefixSize = 16;
    static constexpr size_t kFileSize = 96;
    // The remembered text of a site: the start of its last written message.
    static constexpr size_t kTextSize = 81;
    static constexpr size_t kMaxReports = 3;
    // A message longer than this is cut.
    static constexpr size_t kMessageSize = 1024;
    static constexpr const char* kOverflowText = "Lines of call sites beyond the log limit's table";

    // Milliseconds of a clock that never goes back; tests give a fake one.
    using MonotonicClock = uint64_t (*)();

    // A count to write before the line: the tag and line its site prints,
    // and its text.
    struct Report
    {
        uint8_t level;
        uint32_t line;
        uint32_t count;
        char prefix[kPrefixSize];
        char file[kFileSize];
        char text[kTextSize];
    };

    struct Decision
    {
        bool pass = false;
        size_t reportCount = 0;
        Report reports[kMaxReports];
        // For Remember: where the site's text goes.
        size_t entry = 0;
        uint64_t key = 0;
    };

    explicit OcfLogSiteLimit(MonotonicClock clock = nullptr, uint32_t lines = HAL_LOG_LIMIT_DEFAULT_LINES,
                             uint32_t windowSeconds = HAL_LOG_LIMIT_DEFAULT_WINDOW_SECONDS);
    OcfLogSiteLimit(const OcfLogSiteLimit&) = delete;
    OcfLogSiteLimit& operator=(const OcfLogSiteLimit&) = delete;

    // The table of the daemon's own loggers.
    static OcfLogSiteLimit& ForProcess();

    // Whether one more line of the site may be written now, and the counts
    // to report before it (also when it may not).
    void Decide(uint8_t level, const char* prefix, const char* file, OcfLogLine line, Decision& decision);
    // The written line's message, kept for the site's next count.
    void Remember(const Decision& decision, const char* message);
    // Takes every count still held, the overflow record's too, whether or
    // not its window has ended.
    std::vector<Report> TakeHeld();

    // What every logger of the daemons does with a message: the counts due
    // before it, then the message itself if its site's limit lets it
    // through, each handed to write(level, prefix, file, line, text). The
    // message is formatted only when it is written.
    template <typename Write>
    __attribute__((format(printf, 6, 0))) void Log(uint8_t level, const char* prefix, const char* file,
                                                   OcfLogLine line, const char* format, va_list arguments,
                                                   Write&& write)
    {
        Decision decision;
        Decide(level, prefix, file, line, decision);
        char text[kMessageSize];
        for (size_t index = 0; index < decision.reportCount; ++index) {
            WriteReport(decision.reports[index], text, sizeof text, write);
        }
        if (!decision.pass) {
            return;
        }
        vsnprintf(text, sizeof text, format, arguments);
        Remember(decision, text);
        write(level, prefix, file, line.number, text);
    }

    // The counts TakeHeld takes, each as its report line.
    template <typename Write>
    void WriteHeld(Write&& write)
    {
        char text[kMessageSize];
        for (const Report& report : TakeHeld()) {
            WriteReport(report, text, sizeof text, write);
        }
    }

private:
    struct Entry
    {
        uint64_t key = 0;
        bool used = false;
        hal_log_limit limit{};
        // The statement's own place, apart from what it prints.
        uint32_t sourceLine = 0;
        char sourceFile[kFileSize] = {};
        Report site{};
    };

    template <typename Write>
    static void WriteReport(const Report& report, char* text, size_t size, Write& write)
    {
        snprintf(text, size, "%s: %u similar messages suppressed", report.text, static_cast<unsigned>(report.count));
        write(report.level, report.prefix, report.file, report.line, text);
    }

    static constexpr size_t kOverflow = kSiteCount;

    size_t FindOrClaim(uint64_t key, uint8_t level, const char* prefix, const char* file, OcfLogLine line,
                       uint64_t now, Decision& decision);
    void Claim(Entry& entry, uint64_t key, uint8_t level, const char* prefix, const char* file, OcfLogLine line);
    // The count of the entry's site, under the tag and line it prints.
    static Report ReportOf(const Entry& entry, uint32_t count);
    static void AddReport(const Entry& entry, uint32_t count, Decision& decision);

    MonotonicClock m_clock;
    uint32_t m_lines;
    uint32_t m_windowSeconds;
    std::mutex m_mutex;
    // The last entry is the overflow record.
    Entry m_entries[kSiteCount + 1];
};

#endif
