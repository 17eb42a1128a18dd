#ifndef OCA_OCFDUMMYLOGGER_H
#define OCA_OCFDUMMYLOGGER_H

#include <atomic>

#include "IOcfLog.h"

// The console logger in force while no logger is installed: prints prefix,
// file and line as "%s%s(%u) ", the message and a newline to standard output.
// It has no sinks; its lines are held to the limit of their call sites in the
// process's table, as the installed logger's are.
class OcfDummyLogger : public IOcfLog
{
public:
    static constexpr uint8_t kDefaultThreshold = 40;

    // Created on first use; lives until FreeInstance.
    static OcfDummyLogger* GetInstance();
    static void FreeInstance();

    void LogMessage(uint8_t level, const char* prefix, const char* file, OcfLogLine line, const char* format,
                    ...) override __attribute__((format(printf, 6, 7)));
    void WriteHeldCounts() override;
    void SetLogLevel(uint8_t level) override { m_threshold.store(level); }
    bool AddLogger(IOcfLogger&) override { return false; }
    bool RemoveLogger(IOcfLogger&) override { return false; }

private:
    OcfDummyLogger() = default;

    std::atomic<uint8_t> m_threshold{kDefaultThreshold};
};

#endif
