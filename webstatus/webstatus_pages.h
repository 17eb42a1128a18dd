// The status pages built from the host scripts' output. Each returns the
// page's content (the text for %DATA_CONTENT% without the footer line); every
// text a script printed is HTML-escaped on its way in. A script that fails
// leaves its section without rows and a message in the log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "webstatus_settings.h"

namespace webstatus {

// `system_date` is inserted as given (already escaped).
std::string BuildSystemConfigurationContent(const WebStatusSettings& settings, std::string_view system_date);
std::string BuildPtpClockContent(const WebStatusSettings& settings);
std::string BuildDhcpContent(const WebStatusSettings& settings);
std::string BuildIgmpContent(const WebStatusSettings& settings);
std::string BuildDnsContent(const WebStatusSettings& settings);
std::string BuildRedundancyContent(const WebStatusSettings& settings);

// The dotted subnet mask of a prefix length given as decimal text, or "???"
// when the text is not a whole number from 0 to 32.
std::string SubnetMaskText(std::string_view prefix_length);

}  // namespace webstatus
