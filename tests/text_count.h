// How often a part stands in a text (a log, a program's output): the tests'
// one way to count lines and messages they look for.
#ifndef RUVI_TESTS_TEXT_COUNT_H
#define RUVI_TESTS_TEXT_COUNT_H

#include <cstddef>
#include <string>

namespace text_count {

// Occurrences that may overlap ("aa" stands twice in "aaa").
inline size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

}  // namespace text_count

#endif
