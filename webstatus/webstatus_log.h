// The process's own log: standard error, written with write(2) so that no text
// can end up in a FastCGI response, whatever the C++ streams are bound to.
#pragma once

#include <string>
#include <string_view>

namespace webstatus {

void WebStatusLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Request-derived text with its control characters replaced by "?", so that it
// cannot forge further log lines.
std::string LogSafe(std::string_view text);

}  // namespace webstatus
