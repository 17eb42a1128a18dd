/*
 * Limits how often one log statement writes and turns outside bytes into printable text. A
 * statement first asks hal_log_site_admit, which puts its record on a process-wide list and lets
 * hal_log_limit_check decide; an admitted line goes on to hal_log_site_write, which may keep its
 * start to name lines dropped later. hal_log_limit_write_held walks the same list for counts not
 * yet reported. One mutex guards the list and the counts, and it is released before the logger
 * writes.
 */
#include "hal_log_limit.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

namespace {

constexpr uint64_t kMillisecondsPerSecond = 1000;
constexpr char kCutMark[] = "...";
constexpr char kHexDigits[] = "0123456789abcdef";

// The backslash is left out because it starts the escapes: input that spells out \x0a must not
// read like an escaped newline.
bool is_plain(unsigned char c)
{
    return c >= 0x20 && c < 0x7f && c != '\\';
}

// The escaped form of one byte; its length, at most 4.
size_t escape_byte(unsigned char c, char* out)
{
    size_t length = 0;
    if (is_plain(c)) {
        out[length++] = static_cast<char>(c);
    } else if (c == '\\') {
        out[length++] = '\\';
        out[length++] = '\\';
    } else {
        out[length++] = '\\';
        out[length++] = 'x';
        out[length++] = kHexDigits[c >> 4];
        out[length++] = kHexDigits[c & 0x0f];
    }
    return length;
}

}  // namespace

void hal_log_limit_init(hal_log_limit* limit)
{
    hal_log_limit_init_with(limit, HAL_LOG_LIMIT_DEFAULT_LINES, HAL_LOG_LIMIT_DEFAULT_WINDOW_SECONDS);
}

void hal_log_limit_init_with(hal_log_limit* limit, uint32_t lines, uint32_t window_seconds)
{
    if (limit == nullptr)
        return;
    *limit = hal_log_limit{};
    limit->lines = lines;
    limit->window_seconds = window_seconds;
}

bool hal_log_limit_window_ended(const hal_log_limit* limit, uint64_t now_ms)
{
    if (limit == nullptr)
        return true;
    const uint64_t window_ms =
        static_cast<uint64_t>(limit->window_seconds == 0 ? 1 : limit->window_seconds) * kMillisecondsPerSecond;
    // A clock that went backwards (it cannot, but a caller may pass
    // anything) also opens a fresh window.
    return !limit->started || now_ms < limit->window_start_ms || now_ms - limit->window_start_ms >= window_ms;
}

bool hal_log_limit_check(hal_log_limit* limit, uint64_t now_ms, uint32_t* ended_suppressed)
{
    uint32_t ended = 0;
    bool pass = true;
    if (limit != nullptr) {
        if (hal_log_limit_window_ended(limit, now_ms)) {
            ended = limit->suppressed;
            limit->started = true;
            limit->window_start_ms = now_ms;
            limit->written = 0;
            limit->suppressed = 0;
        }
        if (limit->written < limit->lines) {
            limit->written += 1;
        } else {
            pass = false;
            // Stops at the maximum: wrapping to 0 would read as nothing suppressed.
            if (limit->suppressed < UINT32_MAX)
                limit->suppressed += 1;
        }
    }
    if (ended_suppressed != nullptr)
        *ended_suppressed = ended;
    return pass;
}

uint64_t hal_log_limit_now_ms(void)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * kMillisecondsPerSecond +
           static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

namespace {

std::mutex& sites_mutex()
{
    // Never destroyed: static destructors may still log at exit.
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}

// Every site that has written a line, newest first; guarded by sites_mutex.
hal_log_site* g_sites = nullptr;

// What the counts of the site name, copied into out.
void copy_site_text(const hal_log_site* site, char* out)
{
    // Called with the sites mutex held, as another thread may be rewriting the text.
    const char* text = site->text;
    if (text[0] == '\0')
        text = site->label != nullptr ? site->label : "Log line";
    snprintf(out, HAL_LOG_SITE_TEXT_SIZE, "%s", text);
}

void write_count(hal_logger* log, hal_loglevel level, const char* text, uint32_t count)
{
    hal_log(log, level, "%s: %u similar messages suppressed\n", text, static_cast<unsigned>(count));
}

// The first line of a formatted message, cut to the site's text with "..."
// when it was longer.
void keep_text(char* out, const char* message)
{
    size_t length = strcspn(message, "\n");
    // 80 characters and the zero still fit; a longer line keeps 77, then "..." and the zero, 81
    // bytes in all.
    const bool cut = length >= HAL_LOG_SITE_TEXT_SIZE;
    if (cut)
        length = HAL_LOG_SITE_TEXT_SIZE - sizeof(kCutMark);
    memcpy(out, message, length);
    if (cut) {
        memcpy(out + length, kCutMark, sizeof(kCutMark) - 1);
        length += sizeof(kCutMark) - 1;
    }
    out[length] = '\0';
}

}  // namespace

bool hal_log_site_admit(hal_log_site* site, hal_logger* log, hal_loglevel level)
{
    if (site == nullptr || !hal_log_enabled(log, level))
        return false;
    uint32_t ended = 0;
    bool pass = false;
    char text[HAL_LOG_SITE_TEXT_SIZE];
    {
        std::lock_guard<std::mutex> lock(sites_mutex());
        // A new record allows 0 lines, so the default limit is set before the first check. The
        // list keeps the pointer for good: a site must outlive every walk of it, and joining twice
        // would turn the list into a loop.
        if (!site->joined) {
            hal_log_limit_init(&site->limit);
            site->joined = true;
            site->next = g_sites;
            g_sites = site;
        }
        site->level = level;
        pass = hal_log_limit_check(&site->limit, hal_log_limit_now_ms(), &ended);
        if (ended != 0)
            copy_site_text(site, text);
    }
    // text is filled only when ended is not 0. The lock is already released, so a slow destination
    // does not hold up other statements.
    if (ended != 0)
        write_count(log, level, text, ended);
    return pass;
}

void hal_log_site_write(hal_log_site* site, hal_logger* log, hal_loglevel level, const char* format, ...)
{
    if (site == nullptr || log == nullptr || format == nullptr)
        return;
    va_list arguments;
    va_start(arguments, format);
    if (site->label == nullptr) {
        // Twice the kept size, so that a line too long for the site's text is still seen as too
        // long after vsnprintf has cut it.
        char message[HAL_LOG_SITE_TEXT_SIZE * 2];
        // Formatting uses up a va_list, and hal_vlog still needs the arguments.
        va_list copy;
        va_copy(copy, arguments);
        vsnprintf(message, sizeof(message), format, copy);
        va_end(copy);
        std::lock_guard<std::mutex> lock(sites_mutex());
        keep_text(site->text, message);
    }
    hal_vlog(log, level, format, arguments);
    va_end(arguments);
}

void hal_log_limit_write_held(hal_logger* log)
{
    struct Held {
        hal_loglevel level;
        uint32_t count;
        char text[HAL_LOG_SITE_TEXT_SIZE];
    };
    // Taken under the lock, written outside it: writing may block.
    std::vector<Held> held;
    {
        std::lock_guard<std::mutex> lock(sites_mutex());
        for (hal_log_site* site = g_sites; site != nullptr; site = site->next) {
            if (site->limit.suppressed != 0) {
                Held entry{site->level, site->limit.suppressed, {}};
                copy_site_text(site, entry.text);
                held.push_back(entry);
                // Only the count is cleared, and it is cleared even without a logger to report it.
                // The window keeps its start and its written lines, so further drops in it count
                // from 1 again.
                site->limit.suppressed = 0;
            }
        }
    }
    if (log != nullptr) {
        for (const Held& entry : held)
            write_count(log, entry.level, entry.text, entry.count);
    }
}

// The sites stay on the list, so joined is left alone. Counts still held are dropped unwritten,
// and limits return to the default.
void hal_log_limit_reset_sites(void)
{
    std::lock_guard<std::mutex> lock(sites_mutex());
    for (hal_log_site* site = g_sites; site != nullptr; site = site->next) {
        hal_log_limit_init(&site->limit);
        site->text[0] = '\0';
    }
}

// A buffer of 10 bytes has 6 for text: the bytes a, b, newline and c give ab\x0a, then c no longer
// fits and "..." with the zero fills the rest. The room is held back even when no mark turns out
// to be needed; a size below 4 yields empty text.
char* hal_log_escape(const void* data, size_t length, char* out, size_t size)
{
    if (out == nullptr || size == 0)
        return out;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    if (bytes == nullptr)
        length = 0;
    const bool cut = length > HAL_LOG_ESCAPE_INPUT_MAX;
    if (cut)
        length = HAL_LOG_ESCAPE_INPUT_MAX;
    // Room is kept for the cut mark so that a cut text always says so.
    const size_t usable = size > sizeof(kCutMark) ? size - sizeof(kCutMark) : 0;
    size_t used = 0;
    bool stopped = false;
    for (size_t i = 0; i < length && !stopped; ++i) {
        char piece[4];
        const size_t piece_length = escape_byte(bytes[i], piece);
        // An escape goes in whole or not at all, so the text never ends in half of one.
        if (used + piece_length > usable) {
            stopped = true;
        } else {
            for (size_t k = 0; k < piece_length; ++k)
                out[used++] = piece[k];
        }
    }
    if ((cut || stopped) && used + sizeof(kCutMark) <= size) {
        for (size_t k = 0; k + 1 < sizeof(kCutMark); ++k)
            out[used++] = kCutMark[k];
    }
    if (used >= size)
        used = size - 1;
    out[used] = '\0';
    return out;
}
