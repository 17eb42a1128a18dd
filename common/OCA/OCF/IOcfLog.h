#ifndef OCA_IOCFLOG_H
#define OCA_IOCFLOG_H

#include <cstdint>
#include <string>

#include "OcfLogSite.h"

// The logger of the OCA daemons. A message is written when its level is not
// above the threshold. Formats always come from code, never from outside input.
// The daemons' logger holds every log statement to a rate limit of its own,
// keyed by the statement's site (see OcfLogLine) and the printed tag and
// line: a wrapper that logs for its callers passes their site, never its own.
class IOcfLog
{
public:
    static constexpr uint8_t kLevelError = 10;
    static constexpr uint8_t kLevelWarning = 20;
    static constexpr uint8_t kLevelInfo = 30;
    static constexpr uint8_t kLevelVerbose = 40;

    static constexpr const char* kPrefixError = "Error:";
    static constexpr const char* kPrefixWarning = "Warning:";
    static constexpr const char* kPrefixInfo = "Info:";

    // A sink that receives every formatted line. It is called with the
    // logger's lock held, so it must never log through the logger itself.
    class IOcfLogger
    {
    public:
        virtual ~IOcfLogger() = default;
        virtual void LogInternal(uint8_t level, const std::string& line) = 0;
    };

    IOcfLog() = default;
    IOcfLog(const IOcfLog&) = delete;
    IOcfLog& operator=(const IOcfLog&) = delete;
    virtual ~IOcfLog() = default;

    // file and line.number are printed as the line's source tag.
    virtual void LogMessage(uint8_t level, const char* prefix, const char* file, OcfLogLine line,
                            const char* format, ...) __attribute__((format(printf, 6, 7))) = 0;
    // Writes the counts of suppressed lines the limit still holds, whose
    // sites may never log again: for the end of the process.
    virtual void WriteHeldCounts() = 0;
    virtual void SetLogLevel(uint8_t level) = 0;
    virtual bool AddLogger(IOcfLogger& sink) = 0;
    virtual bool RemoveLogger(IOcfLogger& sink) = 0;
};

#endif
