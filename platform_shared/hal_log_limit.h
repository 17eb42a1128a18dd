// hal_log_limit: keeps one kind of repeated log line from flooding the log.
// Each kind owns a record; at most `lines` of the kind are written in one
// window of `window_seconds`, the rest are counted and reported in one line
// when the kind next shows up after its window has ended. The windows are
// fixed, not sliding: one opens at the kind's first line after the last one
// ended, so up to twice `lines` can fall within any `window_seconds`. The
// module-style programs limit each log statement (HAL_LOG_LIMITED); the OCA
// daemons' logger keeps its own table of statements over the same records.
//
// hal_log_escape makes outside text (datagram contents, peer-supplied names)
// safe to log: control and non-ASCII bytes become \xNN, the backslash is
// doubled, and the text is cut short, so a datagram can neither forge log
// lines nor fill the log with its bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal_log.h"

// The default: 10 lines of a kind per 10 s.
constexpr uint32_t HAL_LOG_LIMIT_DEFAULT_LINES = 10;
constexpr uint32_t HAL_LOG_LIMIT_DEFAULT_WINDOW_SECONDS = 10;

struct hal_log_limit {
    uint32_t lines;           // lines a window allows
    uint32_t window_seconds;  // 0 behaves as 1
    uint64_t window_start_ms; // monotonic time the current window began
    uint32_t written;         // lines written in the current window
    uint32_t suppressed;      // lines dropped in the current window
    bool started;
};

// A record with the default limits, no window open yet.
void hal_log_limit_init(hal_log_limit* limit);
void hal_log_limit_init_with(hal_log_limit* limit, uint32_t lines, uint32_t window_seconds);

// The decision alone, at monotonic time now_ms: true when one more line may
// be written. When a window has just ended with lines suppressed, their
// number is stored in *ended_suppressed (0 otherwise) for the caller to
// report before its line.
bool hal_log_limit_check(hal_log_limit* limit, uint64_t now_ms, uint32_t* ended_suppressed);

// True when no window is open at now_ms: the next check starts a fresh one
// (and would report what the last one suppressed).
bool hal_log_limit_window_ended(const hal_log_limit* limit, uint64_t now_ms);

// Milliseconds of CLOCK_MONOTONIC: immune to the clock being set.
uint64_t hal_log_limit_now_ms(void);

// One log statement's limit. HAL_LOG_LIMITED keeps a record of this kind at
// the statement itself, so that every statement a peer can make come again is
// limited apart from the others: lines of another statement, or of the same
// statement under another logger, neither use up its lines nor reset its
// window. The lines a window drops are counted, and the statement's next line
// after its window comes after one line "<its last text>: <n> similar
// messages suppressed" at the statement's level. A statement's record joins
// the process's list on its first line, so that hal_log_limit_write_held can
// write the counts still held when the program ends.
//
// Decisions come before formatting: the arguments of a dropped line, and of a
// line above the logger's thresholds, are not even evaluated (such a line is
// not counted either). Records are guarded by one lock of the process.
constexpr size_t HAL_LOG_SITE_TEXT_SIZE = 81;

struct hal_log_site {
    // Names what the statement writes until it has written a line; a
    // statement that guards a dump of many lines (HAL_LOG_LIMIT_ADMITS) keeps it.
    const char* label;
    hal_loglevel level;
    bool joined;
    hal_log_limit limit;
    hal_log_site* next;
    // The start of its last written line, for its counts.
    char text[HAL_LOG_SITE_TEXT_SIZE];
};

// The decision for one line of the site at this level: false when the level
// is above the logger's thresholds or the window is used up. A count due
// from the site's ended window is written first, either way.
bool hal_log_site_admit(hal_log_site* site, hal_logger* log, hal_loglevel level);
// Writes an admitted line and keeps its start as the site's text.
void hal_log_site_write(hal_log_site* site, hal_logger* log, hal_loglevel level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// hal_log under the statement's own limit.
#define HAL_LOG_LIMITED(log, level, ...)                                                                               \
    do {                                                                                                               \
        static hal_log_site hal_log_site_{};                                                                           \
        hal_logger* hal_log_site_target_ = (log);                                                                      \
        const hal_loglevel hal_log_site_level_ = (level);                                                              \
        if (hal_log_site_admit(&hal_log_site_, hal_log_site_target_, hal_log_site_level_))                             \
            hal_log_site_write(&hal_log_site_, hal_log_site_target_, hal_log_site_level_, __VA_ARGS__);                \
    } while (0)

// True when the statement may write a record of many lines (a debug dump of a
// request) now; the record counts as one line of the statement and is then
// written whole. what (a literal) names the records in their counts.
#define HAL_LOG_LIMIT_ADMITS(log, level, what)                                                                         \
    ([](hal_logger* hal_log_site_target_, hal_loglevel hal_log_site_level_) {                                          \
        static hal_log_site hal_log_site_{what, 0, false, {}, nullptr, {}};                                            \
        return hal_log_site_admit(&hal_log_site_, hal_log_site_target_, hal_log_site_level_);                          \
    }((log), (level)))

// Writes, and clears, every count still held by a statement that fell silent
// before its window ended; a program runs it on every orderly exit, while
// its log is still open.
void hal_log_limit_write_held(hal_logger* log);

// Forgets the windows and counts of every statement, as at the start of the
// process: for a program that starts over without a new process (tests).
void hal_log_limit_reset_sites(void);

// Outside text is cut to this many bytes before escaping.
constexpr size_t HAL_LOG_ESCAPE_INPUT_MAX = 64;
// Enough for HAL_LOG_ESCAPE_INPUT_MAX bytes that all need \xNN, the "..."
// that marks a cut and the terminator.
constexpr size_t HAL_LOG_ESCAPED_SIZE = HAL_LOG_ESCAPE_INPUT_MAX * 4 + 4;

// Escapes up to HAL_LOG_ESCAPE_INPUT_MAX bytes of data (which need not be
// terminated) into out, adding "..." when data was longer; the text always
// fits size and is terminated (size 0: nothing written). Returns out.
char* hal_log_escape(const void* data, size_t length, char* out, size_t size);
