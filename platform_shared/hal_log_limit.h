// hal_log_limit: keeps one kind of repeated log line from flooding the log.
// Each kind owns a record; at most `lines` of the kind are written in one
// window of `window_seconds`, the rest are counted and reported in one line
// when the kind next shows up after its window has ended. The windows are
// fixed, not sliding: one opens at the kind's first line after the last one
// ended, so up to twice `lines` can fall within any `window_seconds`.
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

// hal_log under the limit. A message above the logger's thresholds is
// neither counted nor formatted. The report of an ended window reads
// "<what>: <n> similar messages suppressed" at the message's level.
void hal_log_limited(hal_logger* log, hal_log_limit* limit, const char* what, hal_loglevel level, const char* format,
                     ...) __attribute__((format(printf, 5, 6)));

// Outside text is cut to this many bytes before escaping.
constexpr size_t HAL_LOG_ESCAPE_INPUT_MAX = 64;
// Enough for HAL_LOG_ESCAPE_INPUT_MAX bytes that all need \xNN, the "..."
// that marks a cut and the terminator.
constexpr size_t HAL_LOG_ESCAPED_SIZE = HAL_LOG_ESCAPE_INPUT_MAX * 4 + 4;

// Escapes up to HAL_LOG_ESCAPE_INPUT_MAX bytes of data (which need not be
// terminated) into out, adding "..." when data was longer; the text always
// fits size and is terminated (size 0: nothing written). Returns out.
char* hal_log_escape(const void* data, size_t length, char* out, size_t size);
