/*
 * Cuts text into lines, words and column slices for callers that parse script output. The
 * functions share no state and return copies, so a result outlives the text it was cut from.
 */
#include "webstatus_text.h"

#include <cctype>

namespace webstatus {

std::vector<std::string> SplitLines(std::string_view output, size_t line_size)
{
    std::vector<std::string> lines;
    // One byte is set aside as in a C line buffer: size 256 keeps 255 bytes, size 0 keeps none.
    const size_t keep = line_size > 0 ? line_size - 1 : 0;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string_view::npos) {
            end = output.size();
        }
        std::string_view line = output.substr(start, end - start);
        lines.emplace_back(line.substr(0, keep));
        // Steps over the newline, so "a\n" gives one line while "a\n\nb" gives three, the middle
        // one empty.
        start = end + 1;
    }
    return lines;
}

bool FirstLine(std::string_view output, size_t line_size, std::string* line)
{
    bool present = false;
    if (line != nullptr && !output.empty()) {
        size_t end = output.find('\n');
        // Without a newline, end is npos and the whole output is the line.
        std::string_view first = output.substr(0, end);
        *line = std::string(first.substr(0, line_size > 0 ? line_size - 1 : 0));
        present = true;
    }
    return present;
}

std::vector<std::string> SplitWords(std::string_view line)
{
    std::vector<std::string> words;
    size_t index = 0;
    while (index < line.size()) {
        // isspace is undefined for negative values, which a plain char above 127 can have.
        while (index < line.size() && isspace(static_cast<unsigned char>(line[index]))) {
            ++index;
        }
        size_t start = index;
        while (index < line.size() && !isspace(static_cast<unsigned char>(line[index]))) {
            ++index;
        }
        // Trailing white space ends the scan without a word, so no empty word is added.
        if (index > start) {
            words.emplace_back(line.substr(start, index - start));
        }
    }
    return words;
}

std::string Slice(std::string_view line, size_t from, size_t length)
{
    std::string slice;
    // substr throws when the start lies beyond the end, hence the test first.
    if (from < line.size()) {
        slice = std::string(line.substr(from, length));
    }
    return slice;
}

}  // namespace webstatus
