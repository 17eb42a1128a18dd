// Appending formatted text to a caller's buffer without ever writing past it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

// A buffer being filled: text stops at the last byte, which stays the
// terminator, and later appends are dropped.
struct voduzo_text {
    char* buf;
    size_t size;
    size_t used;
};

inline voduzo_text voduzo_text_start(char* buf, size_t size)
{
    if (buf != nullptr && size > 0)
        buf[0] = '\0';
    return voduzo_text{buf, size, 0};
}

__attribute__((format(printf, 2, 3))) inline void voduzo_text_append(voduzo_text* text, const char* format, ...)
{
    if (text->buf == nullptr || text->used + 1 >= text->size)
        return;
    va_list arguments;
    va_start(arguments, format);
    int written = vsnprintf(text->buf + text->used, text->size - text->used, format, arguments);
    va_end(arguments);
    if (written > 0) {
        size_t room = text->size - text->used - 1;
        text->used += static_cast<size_t>(written) < room ? static_cast<size_t>(written) : room;
    }
}
