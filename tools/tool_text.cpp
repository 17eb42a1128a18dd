/*
 * Builds text in caller-owned memory: init must come first, and each append then writes at length
 * and moves it forward, until one is cut.
 */
#include "tool_text.h"

#include <cstdarg>
#include <cstdio>

hal_error tool_text_init(tool_text* text, char* buffer, size_t size)
{
    if (text == nullptr || buffer == nullptr || size == 0)
        return HAL_ERROR_INVALIDPARAMETER;
    text->buffer = buffer;
    text->size = size;
    text->length = 0;
    text->cut = false;
    // Terminated at once, so the text is readable before any append.
    buffer[0] = '\0';
    return HAL_ERROR_SUCCESS;
}

hal_error tool_text_append(tool_text* text, const char* format, ...)
{
    if (text == nullptr || text->buffer == nullptr || format == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    if (text->cut) {
        // A piece after a cut one would make the text read as whole.
        result = HAL_ERROR_TRUNCATED;
    } else {
        const size_t room = text->size - text->length;
        va_list args;
        va_start(args, format);
        const int wanted = vsnprintf(text->buffer + text->length, room, format, args);
        va_end(args);
        if (wanted < 0) {
            // An encoding error leaves nothing usable of the piece.
            text->buffer[text->length] = '\0';
            result = HAL_ERROR_INVALIDPARAMETER;
        } else if (static_cast<size_t>(wanted) >= room) {
            // vsnprintf's count leaves out the terminator. With size 8 and length 5, room is 3:
            // "abc" wants 3, only "ab" fits, and length becomes 7.
            text->length = text->size - 1;
            text->cut = true;
            result = HAL_ERROR_TRUNCATED;
        } else {
            text->length += static_cast<size_t>(wanted);
        }
    }
    return result;
}

const char* tool_text_get(const tool_text* text)
{
    // Falls back to "", so the result can always be printed.
    return text != nullptr && text->buffer != nullptr ? text->buffer : "";
}
