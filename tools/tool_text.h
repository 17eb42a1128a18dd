// A text built piece by piece in a caller's fixed buffer. Every append is
// bounded by the room left, so a text of unforeseen length (reports of
// whatever a service sent) is cut instead of running past the buffer.
#pragma once

#include <cstddef>

#include "hal_error.h"

struct tool_text {
    char* buffer;
    size_t size;    // of the buffer, terminator included
    size_t length;  // characters held, always below size
    bool cut;       // an append did not fit whole
};

// An empty text in buffer (size at least 1). 3 for a NULL text or buffer or
// size 0.
hal_error tool_text_init(tool_text* text, char* buffer, size_t size);

// Appends the formatted piece. When it does not fit, as much as fits is kept,
// the text is marked cut and 8 TRUNCATED is returned; later appends add
// nothing more. 3 for a NULL text or format.
hal_error tool_text_append(tool_text* text, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The text, terminated.
const char* tool_text_get(const tool_text* text);
