// Running the host's status scripts and the date command for the pages.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "webstatus_settings.h"

namespace webstatus {

// The two spellings the page builders' messages use for a script that did not start.
inline constexpr const char kFailedGoOpen[] = "Failed go open the command pipe";
inline constexpr const char kFailedToOpen[] = "Failed to open the command pipe";

// Runs a script that answers in one line and must exit with 0. On failure it
// logs "<function>(): <open_failure>. errno N" when the script did not start
// (or was stopped at the time limit), or "<function>(): Failed to close the
// command pipe. result N, errno N" for a non-zero exit, and returns false.
// An empty output gives an empty line.
bool ReadScriptLine(const WebStatusSettings& settings, const char* script, size_t line_size, const char* function,
                    const char* open_failure, std::string* line);

// Runs a script whose every line is read; its exit status does not matter.
// Returns false, with the errno in `error`, when the script did not start or
// was stopped at the time limit.
bool ReadScriptLines(const WebStatusSettings& settings, const char* script, size_t line_size,
                     std::vector<std::string>* lines, int* error);

// First line of "date -u", or "unknown". Not escaped.
std::string GetDate(const WebStatusSettings& settings);

// First line of "date -u" with the format "%a %e %b, %Y %H:%M UTC", or "unknown". Not escaped.
std::string GetSystemTime(const WebStatusSettings& settings);

}  // namespace webstatus
