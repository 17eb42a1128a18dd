#include "webstatus_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace webstatus {

namespace {

constexpr char kLineEnd[] = "\r\n";
constexpr char kCutMark[] = "...";
constexpr char kSuppressed[] = " similar messages suppressed";

// Every site that has logged, in the order of their first lines, for the
// counts held at the end.
WebStatusLogSite* g_sites = nullptr;
WebStatusLogSite** g_sites_end = &g_sites;
WebStatusLogClock g_clock = nullptr;

uint64_t Now()
{
    return g_clock != nullptr ? g_clock() : hal_log_limit_now_ms();
}

void WriteAll(const char* data, size_t length)
{
    while (length > 0) {
        ssize_t written = write(STDERR_FILENO, data, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
}

size_t WithoutLineEnd(const char* text, size_t length)
{
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) {
        --length;
    }
    return length;
}

constexpr size_t kEndLength = sizeof kLineEnd - 1;
constexpr size_t kMarkLength = sizeof kCutMark - 1;
// The most text a line holds before its end.
constexpr size_t kLogTextSize = kLogLineSize - kEndLength;

// `line` (of at least kLogLineSize bytes) holds `length` bytes of text without its
// line end, or more text that did not fit when `cut`; it is ended and
// written in one piece.
void WriteLine(char* line, size_t length, bool cut)
{
    if (cut || length > kLogTextSize) {
        length = kLogTextSize - kMarkLength;
        memcpy(line + length, kCutMark, kMarkLength);
        length += kMarkLength;
    }
    memcpy(line + length, kLineEnd, kEndLength);
    WriteAll(line, length + kEndLength);
}

void Append(char* line, size_t* length, const char* text, size_t text_length)
{
    const size_t room = kLogTextSize - *length;
    const size_t taken = text_length < room ? text_length : room;
    memcpy(line + *length, text, taken);
    *length += taken;
}

// Built by hand, without stdio, so that it can run in a signal handler.
void WriteCount(const WebStatusLogSite& site, uint32_t count)
{
    char digits[10];
    size_t digit_count = 0;
    do {
        digits[sizeof digits - 1 - digit_count++] = static_cast<char>('0' + count % 10);
        count /= 10;
    } while (count != 0);
    char line[kLogLineSize];
    size_t length = 0;
    Append(line, &length, site.text, strnlen(site.text, sizeof site.text));
    Append(line, &length, ": ", 2);
    Append(line, &length, digits + sizeof digits - digit_count, digit_count);
    Append(line, &length, kSuppressed, sizeof kSuppressed - 1);
    WriteLine(line, length, false);
}

void Register(WebStatusLogSite* site)
{
    if (!site->registered) {
        hal_log_limit_init(&site->limit);
        site->registered = true;
        site->next = nullptr;
        *g_sites_end = site;
        g_sites_end = &site->next;
    }
}

void Remember(WebStatusLogSite* site, const char* text, size_t length)
{
    if (length > sizeof site->text - 1) {
        length = sizeof site->text - 1;
    }
    memcpy(site->text, text, length);
    site->text[length] = '\0';
}

}  // namespace

WebStatusLogSite& WebStatusLogSites::For(std::string_view caller)
{
    auto found = sites_.find(caller);
    if (found == sites_.end()) {
        found = sites_.emplace(std::string(caller), WebStatusLogSite{}).first;
    }
    return found->second;
}

void WebStatusLogAt(WebStatusLogSite* site, const char* format, ...)
{
    if (site == nullptr || format == nullptr) {
        return;
    }
    const int saved_errno = errno;
    Register(site);
    uint32_t ended = 0;
    const bool pass = hal_log_limit_check(&site->limit, Now(), &ended);
    if (ended != 0) {
        WriteCount(*site, ended);
    }
    if (pass) {
        // One byte more than a line, for the terminator: a text that fills
        // the line exactly, its line end included, is not cut.
        char line[kLogLineSize + 1];
        va_list args;
        va_start(args, format);
        const int formatted = vsnprintf(line, sizeof line, format, args);
        va_end(args);
        if (formatted >= 0) {
            // A text longer than the buffer has lost its end, line end included.
            const bool complete = static_cast<size_t>(formatted) < sizeof line;
            const size_t length = complete ? WithoutLineEnd(line, static_cast<size_t>(formatted)) : sizeof line - 1;
            Remember(site, line, length);
            WriteLine(line, length, !complete);
        }
    }
    errno = saved_errno;
}

void WebStatusLogWriteHeld()
{
    const int saved_errno = errno;
    for (WebStatusLogSite* site = g_sites; site != nullptr; site = site->next) {
        if (site->limit.suppressed != 0) {
            WriteCount(*site, site->limit.suppressed);
            site->limit.suppressed = 0;
        }
    }
    errno = saved_errno;
}

std::string LogSafe(std::string_view text)
{
    char escaped[HAL_LOG_ESCAPED_SIZE];
    return hal_log_escape(text.data(), text.size(), escaped, sizeof escaped);
}

void SetWebStatusLogClock(WebStatusLogClock clock)
{
    g_clock = clock;
}

}  // namespace webstatus
