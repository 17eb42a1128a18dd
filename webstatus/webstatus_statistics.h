// The statistics page: current values and long-term percentiles of the
// device's load, from the host's statistics scripts.
#pragma once

#include <cstdint>
#include <string>

#include "webstatus_settings.h"

namespace webstatus {

// The content for %DATA_CONTENT% without the footer line.
std::string BuildStatisticsContent(const WebStatusSettings& settings);

// "D Day(s), H Hour(s), M Minute(s), S Second(s)"
std::string FormatUptime(int64_t seconds);

// A CPU load kept in hundredths, shown with at most six significant digits
// and no trailing zeros (2534 shows 25.34, 100 shows 1).
std::string FormatCpuLoad(uint64_t hundredths);

}  // namespace webstatus
