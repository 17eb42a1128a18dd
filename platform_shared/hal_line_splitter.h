// hal_line_splitter: what a program the appliance starts writes (its standard
// error, or output nobody reads), made into log lines as it arrives. The
// output comes in pieces of any size; each line is handed on as soon as its
// line feed is there, so the log shows it while the program still runs, and
// a last line without one when the output ends. A carriage return right
// before a line feed (CRLF, in the same piece or not) ends the line with it;
// any other carriage return is part of the line. A handed-on line is escaped
// with hal_log_escape, so a program can neither forge a log line nor reach a
// terminal, and cut to its first HAL_LOG_ESCAPE_INPUT_MAX bytes ("..." marks
// the cut). Empty lines, CRLF ones too, are skipped.
//
// One run hands on at most a budget of lines; the lines beyond it are only
// counted, at the cost of looking for their line feeds, so a program that
// writes without end costs neither the log nor the reader more than that.
// What was cut or not handed on is described in one text for the caller's
// log line at the end of the run. The caller's own limit (HAL_LOG_LIMITED,
// the OCA daemons' logger) still decides about each handed-on line and
// counts what it drops.
//
// Not thread-safe: one reader feeds a splitter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal_error.h"
#include "hal_log_limit.h"

// As many lines as the log's limit lets one statement write in a window.
constexpr uint32_t HAL_LINE_SPLITTER_DEFAULT_BUDGET = HAL_LOG_LIMIT_DEFAULT_LINES;
// Enough for the text of hal_line_splitter_describe_losses.
constexpr size_t HAL_LINE_SPLITTER_LOSSES_SIZE = 128;

struct hal_line_splitter;

// One line, escaped and terminated.
typedef void (*hal_line_splitter_line_fn)(const char* text, void* user);

struct hal_line_splitter_counts {
    uint64_t lines;    // lines that held something, handed on or not
    uint64_t handed;   // lines handed on
    uint64_t dropped;  // lines beyond the budget
    uint64_t cut;      // handed-on lines longer than what is shown of them
};

hal_error hal_line_splitter_new(uint32_t budget, hal_line_splitter_line_fn on_line, void* user,
                                hal_line_splitter** out);

// Takes a piece of output; complete lines are handed on before it returns.
hal_error hal_line_splitter_feed(hal_line_splitter* splitter, const void* data, size_t length);

// Reads a non-blocking descriptor until it has nothing more for now, or at
// most max_bytes, feeding what it reads. HAL_ERROR_SUCCESS while more may
// come (a descriptor with bytes left stays readable); HAL_ERROR_DONE at the
// end of the output; a read error as its hal_error. After anything but
// success nothing more comes: the caller closes the descriptor and finishes.
hal_error hal_line_splitter_read(hal_line_splitter* splitter, int fd, size_t max_bytes);

// The output has ended: a last line without line feed is handed on.
hal_error hal_line_splitter_finish(hal_line_splitter* splitter);

hal_error hal_line_splitter_get_counts(const hal_line_splitter* splitter, hal_line_splitter_counts* counts);

// "N lines beyond the first B not logged, M lines cut to their first 64
// bytes" (either part alone when the other is 0) into text; true when
// something was lost, false (text empty) when not.
bool hal_line_splitter_describe_losses(const hal_line_splitter* splitter, char* text, size_t size);

void hal_line_splitter_delete(hal_line_splitter* splitter);
