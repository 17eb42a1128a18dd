/*
 * Copies, joins and converts narrow and wide strings within fixed buffers, with a few small
 * helpers for memory, paths and the process id. The copy and append functions end the result with
 * a zero when there is room for one and return the length the full result would need, so a return
 * value of size or more means the text was cut. Sizes count elements of the destination, including
 * the terminator: bytes for char, characters for wchar_t. The append functions find the end of the
 * text and leave the rest to the matching copy function. Conversions between narrow and wide
 * follow the current C locale.
 */
#include "hal_string.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Length of a wide text that may be NULL.
size_t wide_length(const wchar_t* text)
{
    return text != nullptr ? wcslen(text) : 0;
}

// Every character of text is in the ASCII range (0 to 127).
bool is_wide_ascii(const wchar_t* text)
{
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        // The lower bound matters on platforms where wchar_t is signed.
        if (*p < 0 || *p > 127) {
            return false;
        }
    }
    return true;
}

// Needs a size of at least 1, which hal_wchar_print_to_ascii_or_hex ensures, because the
// terminator is written in any case.
void print_wide_ascii(const wchar_t* text, char* buffer, size_t size)
{
    size_t length = 0;
    while (text[length] != L'\0' && length + 1 < size) {
        buffer[length] = static_cast<char>(text[length]);
        ++length;
    }
    buffer[length] = '\0';
}

// Whole codes only: a half-printed code would read as a different character.
void print_wide_hex(const wchar_t* text, char* buffer, size_t size)
{
    size_t used = 0;
    buffer[0] = '\0';
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        char code[16];
        // Four digits are a minimum, not a limit: 0xe9 prints as 00e9 and 0x1f600 as 1f600. A
        // space, eight digits and the terminator need 10 bytes, so code is large enough.
        const int length = snprintf(code, sizeof code, "%s%04x", p == text ? "" : " ",
                                    static_cast<unsigned>(static_cast<uint32_t>(*p)));
        // The 1 is for the terminator. Codes 00e9 and 0021 need 4 + 5 + 1 = 10 bytes, so a buffer
        // of 9 receives just the first.
        if (length < 0 || used + static_cast<size_t>(length) + 1 > size) {
            break;
        }
        // Copies the terminator as well, so the buffer is a complete string whenever the loop
        // stops.
        memcpy(buffer + used, code, static_cast<size_t>(length) + 1);
        used += static_cast<size_t>(length);
    }
}

}  // namespace

// With size 4, "hello" is stored as "hel" and 5 is returned. A null source counts as empty, and a
// null destination or size 0 just measures.
size_t hal_strlcpy(char* destination, const char* source, size_t size)
{
    const size_t length = source != nullptr ? strlen(source) : 0;
    if (destination == nullptr || size == 0) {
        return length;
    }
    const size_t copied = length < size ? length : size - 1;
    if (copied > 0) {
        // memmove allows source and destination to overlap, as when text is shifted within its own
        // buffer.
        memmove(destination, source, copied);
    }
    destination[copied] = '\0';
    return length;
}

size_t hal_strlcat(char* destination, const char* source, size_t size)
{
    if (destination == nullptr) {
        return size;
    }
    const size_t used = strnlen(destination, size);
    // No terminator within size means there is no end to append at, so the buffer is left alone
    // and size is returned, which callers read as cut.
    if (used == size) {
        return size;
    }
    // Appending "cdef" to "ab" with size 5 leaves 3 bytes, stores "abcd" and returns 2 + 4 = 6.
    return used + hal_strlcpy(destination + used, source, size - used);
}

size_t hal_wcslcpy(wchar_t* destination, const wchar_t* source, size_t size)
{
    const size_t length = wide_length(source);
    if (destination == nullptr || size == 0) {
        return length;
    }
    const size_t copied = length < size ? length : size - 1;
    if (copied > 0) {
        wmemmove(destination, source, copied);
    }
    destination[copied] = L'\0';
    return length;
}

size_t hal_wcslcat(wchar_t* destination, const wchar_t* source, size_t size)
{
    if (destination == nullptr) {
        return size;
    }
    const size_t used = wcsnlen(destination, size);
    if (used == size) {
        return size;
    }
    return used + hal_wcslcpy(destination + used, source, size - used);
}

size_t hal_wcslcpy_from_str(wchar_t* destination, const char* source, size_t size)
{
    size_t count = 0;
    if (source != nullptr) {
        mbstate_t state{};
        const char* p = source;
        size_t remaining = strlen(source);
        while (remaining > 0) {
            wchar_t character = L'\0';
            const size_t used = mbrtowc(&character, p, remaining, &state);
            // Stops at an invalid sequence (-1) or one that the end of the text cuts short (-2).
            // What came before is kept, and the return value counts only that part.
            if (used == 0 || used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
                break;
            }
            // Counting goes on after the destination is full, so the return value still shows the
            // full length.
            if (destination != nullptr && count + 1 < size) {
                destination[count] = character;
            }
            ++count;
            p += used;
            remaining -= used;
        }
    }
    if (destination != nullptr && size > 0) {
        destination[count < size ? count : size - 1] = L'\0';
    }
    return count;
}

// Returns bytes, not characters. In a UTF-8 locale with size 4, an "a" followed by a three-byte
// character needs 1 + 3 = 4 bytes plus the terminator, so only "a" is stored and 4 is returned.
size_t hal_strlcpy_from_wchar(char* destination, const wchar_t* source, size_t size)
{
    size_t needed = 0;
    size_t stored = 0;
    bool cut = false;
    if (source != nullptr) {
        mbstate_t state{};
        for (const wchar_t* p = source; *p != L'\0'; ++p) {
            char bytes[MB_LEN_MAX];
            const size_t length = wcrtomb(bytes, *p, &state);
            // A character the locale cannot express ends the conversion, and the returned length
            // covers just the text before it.
            if (length == static_cast<size_t>(-1)) {
                break;
            }
            // Once one character did not fit, none after it is stored either, so the
            // text is never cut in the middle of a character nor shows a gap.
            if (!cut && destination != nullptr && needed + length < size) {
                memcpy(destination + needed, bytes, length);
                stored = needed + length;
            } else {
                cut = true;
            }
            needed += length;
        }
    }
    if (destination != nullptr && size > 0) {
        destination[stored] = '\0';
    }
    return needed;
}

char* hal_wchar_print_to_ascii_or_hex(const wchar_t* text, char* buffer, size_t size)
{
    // The buffer is returned unchanged, even when null, so the call can stand directly as an
    // argument of another.
    if (buffer == nullptr || size == 0) {
        return buffer;
    }
    if (text == nullptr) {
        buffer[0] = '\0';
    } else if (is_wide_ascii(text)) {
        print_wide_ascii(text, buffer, size);
    } else {
        print_wide_hex(text, buffer, size);
    }
    return buffer;
}

void* hal_memdup(const void* data, size_t size)
{
    if (data == nullptr && size > 0) {
        return nullptr;
    }
    // Asks for at least one byte because malloc(0) may return null. A null result thus means
    // failed memory or missing data, not an empty block. The caller releases the copy with free.
    void* copy = malloc(size > 0 ? size : 1);
    if (copy != nullptr && size > 0) {
        memcpy(copy, data, size);
    }
    return copy;
}

const char* hal_basename(const char* path)
{
    if (path == nullptr) {
        return nullptr;
    }
    const char* slash = strrchr(path, '/');
    // Points into path and is valid only as long as path is. "/usr/bin/tool" gives "tool", and a
    // path that ends in a slash gives an empty string.
    return slash != nullptr ? slash + 1 : path;
}

hal_error hal_pid_get(uint32_t* out_pid)
{
    if (out_pid == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    *out_pid = static_cast<uint32_t>(getpid());
    return HAL_ERROR_SUCCESS;
}
