// The process's own log: standard error, written with write(2) so that no text
// can end up in a FastCGI response, whatever the C++ streams are bound to.
//
// A request can make almost every line come again, so each logging statement
// is limited on its own: at most 10 lines in a window of 10 s that opens with
// the statement's first line after its last window ended (fixed windows, so up
// to 20 lines can fall within any 10 s). The lines beyond are counted, and the
// statement's next line after its window comes after one line
// "<its last text>: N similar messages suppressed". WebStatusLogWriteHeld
// writes the counts still held as the process ends. A helper that logs for
// several callers names the caller (WEBSTATUS_LOG_FOR), so that one caller's
// flood does not silence another's lines.
//
// Each line is written whole by one write(2), so processes sharing the log
// file never interleave: the text's own line end becomes "\r\n", and a text
// longer than the line buffer is cut, marked "..." and still ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "hal_log_limit.h"

namespace webstatus {

// A written line holds at most this many bytes, its line end included.
inline constexpr size_t kLogLineSize = 2048;
// The remembered start of a statement's last line, for its count.
inline constexpr size_t kLogSiteTextSize = 81;

// One logging statement. Zero-initialised, it is set up at its first line.
struct WebStatusLogSite {
    hal_log_limit limit;
    bool registered;
    WebStatusLogSite* next;
    char text[kLogSiteTextSize];
};

// The sites of one statement, one per caller it logs for. Callers are named
// by the program's own constants, never by request text, so the map stays
// small.
class WebStatusLogSites {
public:
    WebStatusLogSite& For(std::string_view caller);

private:
    std::map<std::string, WebStatusLogSite, std::less<>> sites_;
};

void WebStatusLogAt(WebStatusLogSite* site, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes the count of every statement that still holds one. Safe in a signal
// handler that interrupted no other use of the log.
void WebStatusLogWriteHeld();

// Request-derived text in the escaped form of the daemons' logs (\xNN for
// control and non-ASCII bytes, a doubled backslash), cut to its bound, so
// that it can neither forge log lines nor fill them.
std::string LogSafe(std::string_view text);

// Milliseconds of a clock that never goes back; tests set their own
// (nullptr: the real one).
using WebStatusLogClock = uint64_t (*)();
void SetWebStatusLogClock(WebStatusLogClock clock);

}  // namespace webstatus

#define WEBSTATUS_LOG(...)                                                  \
    do {                                                                    \
        static ::webstatus::WebStatusLogSite webstatus_log_site_{};         \
        ::webstatus::WebStatusLogAt(&webstatus_log_site_, __VA_ARGS__);     \
    } while (0)

#define WEBSTATUS_LOG_FOR(caller, ...)                                              \
    do {                                                                            \
        static ::webstatus::WebStatusLogSites webstatus_log_sites_;                 \
        ::webstatus::WebStatusLogAt(&webstatus_log_sites_.For(caller), __VA_ARGS__); \
    } while (0)
