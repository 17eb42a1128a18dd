// Reading the template, help and configuration files whole.
#pragma once

#include <cstddef>
#include <string>

namespace webstatus {

// Largest file read; the rest of a bigger file is left out.
inline constexpr size_t kMaxFileSize = 4 * 1024 * 1024;

// Replaces `text` with the file's content; false (text empty) when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* text);

}  // namespace webstatus
