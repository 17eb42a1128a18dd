// The diagnostics command of the tools page: ping, trace route and a look into
// the DNS zone this device serves. Programs run without a shell, under an
// unprivileged account and a time limit; their output is HTML-escaped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "webstatus_response.h"
#include "webstatus_settings.h"

namespace webstatus {

// Longest free-text filter accepted, in bytes.
inline constexpr size_t kMaxFreeTextFilterLength = 256;

// Answers one "diagcmd" request: the plain-text header, "<pre>", the
// command's output, "</pre>" and the footer line with the date after the run.
void RunDiagnosticsCommand(const WebStatusSettings& settings, std::string_view query_string,
                           IResponseWriter* response);

// The zone of the first line of the name server's configuration that contains
// "zone file, forward" (its second word); false when there is none or it is
// not a valid zone name.
bool ReadForwardZone(const std::string& named_conf_path, std::string* zone);

// The zone transfer's lines as the selector `selector` wants them shown, for
// the selectors "ip", the two OCP.1 service types, "freetext" (with
// `filter_text`) and "<type>|count". Returns false with `answer` set to the
// text to show instead when the selector is unknown or the filter is refused.
bool SelectorIsKnown(std::string_view selector);
bool FilterZoneLines(const std::vector<std::string>& lines, std::string_view selector, std::string_view filter_text,
                     std::string* answer);

// Checks a free-text filter before any program runs: at most
// kMaxFreeTextFilterLength bytes, no NUL, and every word a basic regular
// expression that compiles without back-references or interval expressions
// (either can make matching or compiling take unbounded time).
bool IsAcceptableFreeTextFilter(std::string_view filter_text);

}  // namespace webstatus
