// Cutting script output into lines, words and fixed columns. Nothing here
// throws: a line shorter than a column simply gives an empty text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace webstatus {

// The lines of `output` without their newlines. `line_size` is the size of the
// line buffer a reader allows: a line keeps at most line_size - 1 bytes and the
// rest of an overlong line is dropped. A last line without a newline counts.
std::vector<std::string> SplitLines(std::string_view output, size_t line_size);

// The first line as SplitLines cuts it; false when the output is empty.
bool FirstLine(std::string_view output, size_t line_size, std::string* line);

// The words of a line, separated by any run of white space.
std::vector<std::string> SplitWords(std::string_view line);

// `length` characters of `line` from `from` (0-based), or fewer or none when
// the line is shorter.
std::string Slice(std::string_view line, size_t from, size_t length = std::string_view::npos);

}  // namespace webstatus
