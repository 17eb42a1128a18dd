// Text and hexadecimal helpers of the command-line tools.
//
// White space and the other character classes are those of the default locale;
// every character is classified as an unsigned char.
#pragma once

#include <cstddef>
#include <cstdint>

// A character-class test such as isspace or isdigit; it is handed the
// character as an unsigned char value.
typedef int (*zt_ctype_predicate)(int);

// Skips white space and returns the next word, terminated in place at the
// white-space character that follows it; *rest (when rest is not NULL) is set
// to the character after that terminator, or to the end of the text when the
// word ends the text. Returns NULL (and *rest the end) when no word is left.
char* zt_get_next_word(char* text, char** rest);

// Terminates the first line of text in place (a CR, LF, CR LF or LF CR line end)
// and returns the start of the next line; NULL when the text has no line end.
char* zt_next_line(char* text);

const char* zt_str_skip_whitespace(const char* text);
inline char* zt_str_skip_whitespace(char* text)
{
    return const_cast<char*>(zt_str_skip_whitespace(static_cast<const char*>(text)));
}
// The first character that is not white space; 0 at the end of the text.
char zt_str_skip_whitespace_char(const char* text);
// True for an empty, all-white-space or NULL text.
bool zt_str_is_blank(const char* text);

// Pointer past the leading characters for which predicate holds.
const char* zt_str_skip_ctype(const char* text, zt_ctype_predicate predicate);
inline char* zt_str_skip_ctype(char* text, zt_ctype_predicate predicate)
{
    return const_cast<char*>(zt_str_skip_ctype(static_cast<const char*>(text), predicate));
}
// Cuts off a trailing run of characters for which predicate holds. Returns text.
char* zt_str_drop_trailing_ctype(char* text, zt_ctype_predicate predicate);

// 0 to 15 for '0'-'9', 'a'-'f' and 'A'-'F', else -1.
int zt_hexchar_to_value(char character);
// The lower-case digit of the low four bits of value.
char zt_value_to_hexchar(unsigned value);

// Reads count bytes as pairs of hexadecimal digits. At the end of the text the
// remaining bytes are set to 0 and count is returned (a lone last digit gives
// the high half of its byte). An invalid digit stops: returns the whole bytes
// converted before it and leaves the rest of bytes alone.
size_t zt_hex_to_bytes(const char* text, uint8_t* bytes, size_t count);
// As zt_hex_to_bytes, but white space may stand before either digit of a pair,
// and the end of the text returns the whole bytes converted (a lone last digit
// is stored as a high half but not counted); the rest of bytes is left alone.
size_t zt_hex_to_bytes_ws(const char* text, uint8_t* bytes, size_t count);
// Skips anything that is not a hexadecimal digit before either digit of a pair;
// at the end returns the whole bytes converted (a lone last digit is stored as
// a high half but not counted).
size_t zt_hex_to_bytes_padded(const char* text, uint8_t* bytes, size_t count);
// Pairs separated by exactly one separator ("01:02:03"). Stops after count
// bytes, at a character after a pair that is not the separator, or at an
// invalid digit. Returns the bytes converted.
size_t zt_hex_to_bytes_with_separator(const char* text, uint8_t* bytes, size_t count, char separator);

// Writes 2 * count lower-case digits and a terminator (text holds
// 2 * count + 1 characters). Returns count.
size_t zt_bytes_to_hex(const uint8_t* bytes, size_t count, char* text);
// The same with separator inserted after every group bytes but not after the
// last byte (group 0: no separators). text must hold
// 2 * count + strlen(separator) * ((count - 1) / group) + 1 characters.
// Returns count.
size_t zt_bytes_to_hex_padded(const uint8_t* bytes, size_t count, char* text, const char* separator, size_t group);

// words is a NULL-terminated list. Returns the index of the word equal to text,
// else the index of the only word text is a prefix of; -1 when no word begins
// with text, -2 when several do.
int zt_match_prefix(const char* text, const char* const* words);
// The same ignoring letter case.
int zt_match_prefix_case(const char* text, const char* const* words);
