// Bounded copies of narrow and wide text, wide/multibyte conversion and a few
// small helpers of the base library.
//
// The copies carry a hal_ prefix so that they never clash with the strlcpy
// family that newer C libraries declare in <string.h>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>

#include "hal_error.h"

// Wide text on the wire and in the records is 32-bit; Linux wchar_t is that on
// both the 32-bit target and the 64-bit build hosts.
static_assert(sizeof(wchar_t) == 4, "wide characters must be 32 bits");

// Copies at most size - 1 characters and terminates (when size is at least 1).
// Returns the length of source: a result of size or more means the copy was
// cut. A NULL source counts as empty; a NULL destination or size 0 copies
// nothing and only measures the source.
size_t hal_strlcpy(char* destination, const char* source, size_t size);

// Appends source to the text in destination. When destination holds no
// terminator within size characters nothing changes and size is returned;
// otherwise returns the former length of destination plus the length of
// source (size or more means the result was cut).
size_t hal_strlcat(char* destination, const char* source, size_t size);

// The same two for wide characters; size counts wide characters.
size_t hal_wcslcpy(wchar_t* destination, const wchar_t* source, size_t size);
size_t hal_wcslcat(wchar_t* destination, const wchar_t* source, size_t size);

// Converts multibyte text in the current locale into at most size - 1 wide
// characters and a terminator. Stops without error at an invalid or incomplete
// sequence, keeping what was converted. Returns the number of characters of the
// source up to its end (or up to the invalid sequence), which is size or more
// when the result was cut.
size_t hal_wcslcpy_from_str(wchar_t* destination, const char* source, size_t size);

// Converts wide text into multibyte text in the current locale, at most
// size - 1 bytes and a terminator, never splitting a character; stops at a
// character the locale cannot represent. Returns the bytes stored, or when the
// text did not fit the bytes the whole text needs (so size or more means cut).
size_t hal_strlcpy_from_wchar(char* destination, const wchar_t* source, size_t size);

// For logging wide names: plain ASCII when every character is below 128 (cut
// to size - 1), otherwise each character as "%04x" separated by single blanks,
// as many whole codes as fit. A NULL text gives an empty text. Does nothing
// when buffer is NULL or size is 0. Returns buffer.
char* hal_wchar_print_to_ascii_or_hex(const wchar_t* text, char* buffer, size_t size);

// A malloc'ed copy of size bytes (free() it), or NULL when out of memory or when
// data is NULL with a non-zero size. A size of 0 still gives a unique pointer.
void* hal_memdup(const void* data, size_t size);

// The part of path after its last '/', the whole path when it has none; NULL
// for NULL. Points into path.
const char* hal_basename(const char* path);

// The id of the calling process. 3 INVALIDPARAMETER for a NULL out.
hal_error hal_pid_get(uint32_t* out_pid);
