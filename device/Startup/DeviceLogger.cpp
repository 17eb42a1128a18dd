/*
 * Prints each log line and flushes, so nothing waits in the stdio buffer.
 */
#include "DeviceLogger.h"

#include <cstdio>

void DeviceLogger::LogInternal(uint8_t, const std::string& line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
