// Request parameters: the query string of the diagnostics command, and the
// checks every request-derived text passes before it reaches a program's
// arguments or a response header.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace webstatus {

// Every "%" followed by two hexadecimal digits (either case) becomes that
// byte; everything else, a lone "%" and "+" included, stays as it is.
std::string DecodeURIComponent(std::string_view text);

// The parameters p0, p1, ... of a query string, split at every "&".
std::vector<std::string> SplitQuery(std::string_view query);

// The text after the first "=", or the whole parameter when it has none.
std::string ParameterValue(std::string_view parameter);

// A host for ping or tracepath: 1 to 255 letters, digits, ".", "-" and ":",
// not beginning with "-" (which the program would read as an option).
bool IsValidDiagnosticsHost(std::string_view host);

// An HTTP Host value safe to build a Location header from: a name or IPv4
// address of letters, digits, dots and hyphens, or an IPv6 literal in
// brackets, optionally followed by ":" and a port from 0 to 65535.
bool IsValidHttpHost(std::string_view host);

// A zone for the zone transfer: 1 to 255 letters, digits, ".", "-" and "_",
// not beginning with "-".
bool IsValidZoneName(std::string_view zone);

}  // namespace webstatus
