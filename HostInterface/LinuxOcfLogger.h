#ifndef OCA_LINUXOCFLOGGER_H
#define OCA_LINUXOCFLOGGER_H

#include <atomic>
#include <mutex>
#include <sys/time.h>
#include <vector>

#include "IOcfLog.h"
#include "OcfLogSiteLimit.h"

// The logger of the OCA daemons: filters by level, formats one line
//   2024-03-05T14:07:09.042 Warning:./Timer/LinuxOcfTimer(131) message
// in local time and hands it to every sink, in the order they were added, one
// line at a time under one mutex. It writes nothing itself; its own failures
// go to standard output and the message is dropped.
//
// Every line is held to the limit of its log statement before it is
// formatted; see OcfLogSiteLimit. A controller that makes one line come
// again and again therefore grows the log by at most 10 lines and a count in
// each window of 10 s. A logger without sinks writes nothing and leaves the
// limit's table as it is, so the counts in it wait for a logger that writes.
class LinuxOcfLogger : public IOcfLog
{
public:
    static constexpr uint8_t kDefaultThreshold = kLevelError;
    static constexpr size_t kLineBufferSize = 1536;

    // Where the time stamp comes from; tests give a fixed one.
    using WallClock = int (*)(struct timeval* now);

    // Without a table of its own (tests give one, with a fake clock), the
    // logger limits its lines in the process's table.
    explicit LinuxOcfLogger(WallClock clock = nullptr, OcfLogSiteLimit* sites = nullptr);
    ~LinuxOcfLogger() override;
    LinuxOcfLogger(const LinuxOcfLogger&) = delete;
    LinuxOcfLogger& operator=(const LinuxOcfLogger&) = delete;

    void LogMessage(uint8_t level, const char* prefix, const char* file, OcfLogLine line, const char* format,
                    ...) override __attribute__((format(printf, 6, 7)));
    // Through the sinks; without sinks the counts stay held.
    void WriteHeldCounts() override;
    void SetLogLevel(uint8_t level) override;
    // A sink added twice receives each line twice.
    bool AddLogger(IOcfLogger& sink) override;
    // Removes the first entry of the sink; true also when it was not there.
    bool RemoveLogger(IOcfLogger& sink) override;

private:
    static constexpr size_t kReservedSinks = 16;

    // Formats the line of the text and hands it to every sink; the mutex is held.
    void Deliver(uint8_t level, const char* prefix, const char* file, uint32_t line, const char* text);

    WallClock m_clock;
    OcfLogSiteLimit& m_sites;
    // Read without the mutex: a message above the threshold costs one comparison.
    std::atomic<uint8_t> m_threshold{kDefaultThreshold};
    char m_line[kLineBufferSize];
    std::vector<IOcfLogger*> m_sinks;
    std::mutex m_mutex;
};

#endif
