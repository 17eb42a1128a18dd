#ifndef DEVICE_DEVICELOGGER_H
#define DEVICE_DEVICELOGGER_H

#include <cstdint>
#include <string>

#include "IOcfLog.h"

// The daemon's console: every line the OCF logger passes on goes to standard
// output at once, where the service supervisor's log collector reads it. The
// logger has already filtered by level.
class DeviceLogger : public IOcfLog::IOcfLogger
{
public:
    void LogInternal(uint8_t level, const std::string& line) override;
};

#endif
