/*
 * Splits text into words and lines in place, skips and trims characters, converts between
 * hexadecimal text and bytes, and looks up words by prefix. The splitting functions write
 * terminators into the caller's text and hand back the place to continue, which the caller passes
 * in again for the next piece. The hex readers share one digit decoder and return a number of
 * bytes; they differ in what may stand between digits and in how they treat a text that ends
 * early.
 */
#include "zt.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace {

bool is_space(char character)
{
    // Plain char may be signed, and isspace is undefined for negative values other than EOF, so
    // characters above 127 need the cast.
    return isspace(static_cast<unsigned char>(character)) != 0;
}

const char* skip_spaces(const char* p)
{
    while (*p != '\0' && is_space(*p)) {
        ++p;
    }
    return p;
}

const char* skip_non_hex(const char* p)
{
    // The terminator is no hex digit either, so without the first test the loop would run past the
    // end of the text.
    while (*p != '\0' && zt_hexchar_to_value(*p) < 0) {
        ++p;
    }
    return p;
}

uint8_t make_byte(int high, int low)
{
    return static_cast<uint8_t>((high << 4) | low);
}

// Reads pairs after letting skip step over filler before each digit. At the end
// of the text a lone high digit is stored but not counted.
size_t hex_pairs_with_filler(const char* text, uint8_t* bytes, size_t count, const char* (*skip)(const char*))
{
    size_t converted = 0;
    const char* p = text;
    while (converted < count) {
        // At the end of the text the decoder sees the terminator and returns -1, which ends the
        // loop. Missing bytes are not filled with zeros here, unlike in zt_hex_to_bytes.
        p = skip(p);
        const int high = zt_hexchar_to_value(*p);
        if (high < 0) {
            break;
        }
        // Filler may also split a pair, so "1 2" is read as 0x12.
        p = skip(p + 1);
        if (*p == '\0') {
            // For "12 3" and a count of 4 this stores 0x12 and 0x30 but returns 1.
            bytes[converted] = make_byte(high, 0);
            break;
        }
        const int low = zt_hexchar_to_value(*p);
        if (low < 0) {
            break;
        }
        bytes[converted++] = make_byte(high, low);
        ++p;
    }
    return converted;
}

// Returns the index of the word that text abbreviates, -1 for none and -2 when several fit. The
// list must end with a NULL entry. Among "start", "status" and "stop", "sto" gives 2 and "sta"
// gives -2. An empty text is a prefix of every word.
int match_prefix(const char* text, const char* const* words, int (*compare)(const char*, const char*, size_t))
{
    int match = -1;
    if (text == nullptr || words == nullptr) {
        return match;
    }
    const size_t length = strlen(text);
    for (int i = 0; words[i] != nullptr; ++i) {
        if (compare(words[i], text, length) != 0) {
            continue;
        }
        // A complete word wins over longer ones, even after an ambiguity: "set" finds index 1 in
        // "setup", "set".
        if (words[i][length] == '\0') {
            match = i;
            break;
        }
        // Once -2 is set, further matches keep it, since only -1 is replaced by an index.
        match = match == -1 ? i : -2;
    }
    return match;
}

}  // namespace

// Returns the next word, terminated in place, or NULL when only whitespace is left. For "ab cd"
// the first call gives "ab" with rest at "cd", the second "cd" with rest at the terminator, and
// the third NULL.
char* zt_get_next_word(char* text, char** rest)
{
    char* word = nullptr;
    char* p = text;
    if (p != nullptr) {
        p = zt_str_skip_whitespace(p);
        if (*p != '\0') {
            word = p;
            while (*p != '\0' && !is_space(*p)) {
                ++p;
            }
            // At the end of the text p stays on the terminator; stepping over it would send the
            // next call outside the text.
            if (*p != '\0') {
                *p++ = '\0';
            }
        }
    }
    if (rest != nullptr) {
        *rest = p;
    }
    return word;
}

// Ends the current line in place and returns the start of the next, or NULL when text holds no
// line end. A text ending in a line break therefore gives one more, empty line before NULL.
char* zt_next_line(char* text)
{
    if (text == nullptr) {
        return nullptr;
    }
    char* p = strpbrk(text, "\r\n");
    if (p != nullptr) {
        const char end = *p;
        *p++ = '\0';
        // Only two different characters form one line end, so "\n\n" remains two and the empty
        // line between them is kept.
        if ((end == '\r' && *p == '\n') || (end == '\n' && *p == '\r')) {
            *p++ = '\0';
        }
    }
    return p;
}

const char* zt_str_skip_whitespace(const char* text)
{
    return text != nullptr ? skip_spaces(text) : nullptr;
}

char zt_str_skip_whitespace_char(const char* text)
{
    return text != nullptr ? *skip_spaces(text) : '\0';
}

bool zt_str_is_blank(const char* text)
{
    // A NULL text also counts as blank, because the helper returns the terminator for it.
    return zt_str_skip_whitespace_char(text) == '\0';
}

const char* zt_str_skip_ctype(const char* text, zt_ctype_predicate predicate)
{
    if (text == nullptr || predicate == nullptr) {
        return text;
    }
    const char* p = text;
    // The terminator is tested separately because a predicate may accept it, as iscntrl does.
    while (*p != '\0' && predicate(static_cast<unsigned char>(*p)) != 0) {
        ++p;
    }
    return p;
}

char* zt_str_drop_trailing_ctype(char* text, zt_ctype_predicate predicate)
{
    if (text == nullptr || predicate == nullptr) {
        return text;
    }
    char* end = text + strlen(text);
    // The bound stops the walk at the start when every character matches, which leaves an empty
    // text.
    while (end > text && predicate(static_cast<unsigned char>(end[-1])) != 0) {
        --end;
    }
    *end = '\0';
    return text;
}

int zt_hexchar_to_value(char character)
{
    int value = -1;
    if (character >= '0' && character <= '9') {
        value = character - '0';
    } else if (character >= 'a' && character <= 'f') {
        value = character - 'a' + 10;
    } else if (character >= 'A' && character <= 'F') {
        value = character - 'A' + 10;
    }
    return value;
}

char zt_value_to_hexchar(unsigned value)
{
    // The mask lets callers pass a whole byte for its low digit: 0x5A gives 'a'.
    return "0123456789abcdef"[value & 0x0F];
}

size_t zt_hex_to_bytes(const char* text, uint8_t* bytes, size_t count)
{
    if (text == nullptr || bytes == nullptr) {
        return 0;
    }
    size_t converted = 0;
    const char* p = text;
    // Pairs must follow each other directly. With a count of 4, "12f" becomes 12 f0 00 00 and an
    // empty text four zero bytes, both returning 4. A smaller result means an invalid character
    // was met; the bytes after that point are left untouched. Text beyond count bytes is not
    // looked at.
    while (converted < count) {
        if (*p == '\0') {
            // A short text is a value with its trailing zero bytes left out.
            memset(bytes + converted, 0, count - converted);
            converted = count;
            break;
        }
        const int high = zt_hexchar_to_value(p[0]);
        if (high < 0) {
            break;
        }
        if (p[1] == '\0') {
            bytes[converted] = make_byte(high, 0);
            memset(bytes + converted + 1, 0, count - converted - 1);
            converted = count;
            break;
        }
        const int low = zt_hexchar_to_value(p[1]);
        if (low < 0) {
            break;
        }
        bytes[converted++] = make_byte(high, low);
        p += 2;
    }
    return converted;
}

size_t zt_hex_to_bytes_ws(const char* text, uint8_t* bytes, size_t count)
{
    if (text == nullptr || bytes == nullptr) {
        return 0;
    }
    return hex_pairs_with_filler(text, bytes, count, skip_spaces);
}

size_t zt_hex_to_bytes_padded(const char* text, uint8_t* bytes, size_t count)
{
    if (text == nullptr || bytes == nullptr) {
        return 0;
    }
    // Any hex digit in the filler is taken as data, so the 0 of a "0x" prefix becomes the first
    // digit.
    return hex_pairs_with_filler(text, bytes, count, skip_non_hex);
}

size_t zt_hex_to_bytes_with_separator(const char* text, uint8_t* bytes, size_t count, char separator)
{
    if (text == nullptr || bytes == nullptr) {
        return 0;
    }
    size_t converted = 0;
    const char* p = text;
    while (converted < count) {
        // The separator is required between bytes but not accepted before the first: "12:34" gives
        // 2, ":12" gives 0.
        if (converted > 0) {
            // The end of the text is never taken for a separator, not even for '\0'.
            if (*p == '\0' || *p != separator) {
                break;
            }
            ++p;
        }
        const int high = zt_hexchar_to_value(p[0]);
        // Leaving here at the terminator keeps p[1] from being read beyond the text.
        if (high < 0) {
            break;
        }
        const int low = zt_hexchar_to_value(p[1]);
        if (low < 0) {
            break;
        }
        bytes[converted++] = make_byte(high, low);
        p += 2;
    }
    return converted;
}

size_t zt_bytes_to_hex(const uint8_t* bytes, size_t count, char* text)
{
    return zt_bytes_to_hex_padded(bytes, count, text, nullptr, 0);
}

// Text needs two characters for each byte, the separators and a terminator: three bytes with ":"
// and a group of 1 take 9. The result counts bytes, not characters.
size_t zt_bytes_to_hex_padded(const uint8_t* bytes, size_t count, char* text, const char* separator, size_t group)
{
    if (text == nullptr) {
        return 0;
    }
    if (bytes == nullptr) {
        text[0] = '\0';
        return 0;
    }
    const size_t separator_length = separator != nullptr ? strlen(separator) : 0;
    char* p = text;
    for (size_t i = 0; i < count; ++i) {
        *p++ = zt_value_to_hexchar(bytes[i] >> 4);
        *p++ = zt_value_to_hexchar(bytes[i]);
        // The group test comes first because a remainder by 0 is undefined, and the last test
        // avoids a trailing separator: five bytes in groups of 2 give "0102-0304-05".
        if (group > 0 && separator_length > 0 && (i + 1) % group == 0 && i + 1 < count) {
            memcpy(p, separator, separator_length);
            p += separator_length;
        }
    }
    *p = '\0';
    return count;
}

int zt_match_prefix(const char* text, const char* const* words)
{
    return match_prefix(text, words, strncmp);
}

int zt_match_prefix_case(const char* text, const char* const* words)
{
    return match_prefix(text, words, strncasecmp);
}
