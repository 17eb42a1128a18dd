// Test doubles for the OCF host interface: a factory whose products count
// themselves, a configuration store held in memory, and a logger sink that
// keeps the lines it receives.
#ifndef RUVI_TESTS_FAKE_OCF_HOST_H
#define RUVI_TESTS_FAKE_OCF_HOST_H

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IOcfLog.h"
#include "OcfLogSiteLimit.h"
#include "OcfHostInterfaceFactory.h"

namespace fake_ocf {

// Gives code under test host objects that do little real work, and lets the test see what was
// made, destroyed and logged. A Factory owns one Counters and hands each product a reference to
// it; constructors and destructors adjust the live counts through that reference, so the Factory
// must outlive its products. The counts are plain ints without a lock, so products need to be made
// and destroyed by one thread at a time. Log text runs from LogMessage through the site limit and
// Record into the logger's sink, which the test reaches through lastLogger.
struct Counters
{
    int liveMutexes = 0;
    int liveThreads = 0;
    int liveTimers = 0;
    int liveSemaphores = 0;
    int loggers = 0;
    // Counts calls of Terminate, not destroyed objects: two calls on one configuration add 2.
    int configurationsTerminated = 0;
    int mutexLimit = -1;  // -1: no limit on mutexes made
    // Nothing here lowers this when a mutex is destroyed, unlike liveMutexes, so a destroyed mutex
    // does not make room for another under mutexLimit.
    int mutexesMade = 0;
};

// The one primitive here that really works: it wraps a std::mutex, so Take blocks without a time
// limit, a thread must not take it twice, and the thread that took it must release it.
class Mutex : public IOcfMutex
{
public:
    explicit Mutex(Counters& counters) : m_counters(counters) { ++m_counters.liveMutexes; }
    ~Mutex() override { --m_counters.liveMutexes; }
    bool Take() override
    {
        m_mutex.lock();
        return true;
    }
    void Release() override { m_mutex.unlock(); }

private:
    Counters& m_counters;
    std::mutex m_mutex;
};

// Never runs anything: Initialize accepts the start object without keeping it, Start reports
// failure, and Join returns at once.
class Thread : public IOcfThread
{
public:
    explicit Thread(Counters& counters) : m_counters(counters) { ++m_counters.liveThreads; }
    ~Thread() override { --m_counters.liveThreads; }
    bool Initialize(IOcfThreadStart&) override { return true; }
    void Terminate() override {}
    bool Start() override { return false; }
    bool Join(int32_t) override { return true; }

private:
    Counters& m_counters;
};

// Start reports success, yet the elapse handler is not kept and so never called, and IsRunning
// stays false even after Start.
class Timer : public IOcfTimer
{
public:
    explicit Timer(Counters& counters) : m_counters(counters) { ++m_counters.liveTimers; }
    ~Timer() override { --m_counters.liveTimers; }
    bool Initialize(bool, uint32_t, IOcfTimerElapse&) override { return true; }
    void Terminate() override {}
    bool Start(void*) override { return true; }
    bool Stop() override { return true; }
    void Run() override {}
    bool IsRunning() const override { return false; }

private:
    Counters& m_counters;
};

class Semaphore : public IOcfEventSemaphore
{
public:
    explicit Semaphore(Counters& counters) : m_counters(counters) { ++m_counters.liveSemaphores; }
    ~Semaphore() override { --m_counters.liveSemaphores; }
    // Returns false at once whatever the timeout, even after Signal, so a loop around Wait gets no
    // pause from it.
    bool Wait(int32_t) override { return false; }
    bool Signal() override { return true; }

private:
    Counters& m_counters;
};

// Keeps every line; safe to add to a logger used from several threads.
class RecordingSink : public IOcfLog::IOcfLogger
{
public:
    void LogInternal(uint8_t level, const std::string& line) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Line and level are added under one lock, so that index i in both vectors belongs to the
        // same message.
        m_lines.push_back(line);
        m_levels.push_back(level);
    }
    // Returns a copy, so the caller can walk it while other threads log. Lines and Levels lock
    // separately: a message logged between the two calls shows up only in the later result.
    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    std::vector<uint8_t> Levels() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_levels;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<uint8_t> m_levels;
};

// Hands every formatted message to a RecordingSink without time stamps,
// under the daemons' limit per call site (a table of its own, real time), so
// that code tested with it is held to the rule it meets in the daemons.
class Logger : public IOcfLog
{
public:
    explicit Logger(Counters& counters) : m_counters(counters) { ++m_counters.loggers; }
    ~Logger() override { --m_counters.loggers; }
    // The printf attribute counts the implicit this as argument 1, which makes format number 6 and
    // the variable arguments number 7.
    void LogMessage(uint8_t level, const char* prefix, const char* file, OcfLogLine line, const char* format,
                    ...) override __attribute__((format(printf, 6, 7)))
    {
        va_list arguments;
        va_start(arguments, format);
        m_sites->Log(level, prefix, file, line, format, arguments, std::bind_front(&Logger::Record, this));
        va_end(arguments);
    }
    void WriteHeldCounts() override { m_sites->WriteHeld(std::bind_front(&Logger::Record, this)); }
    void SetLogLevel(uint8_t) override {}
    // Reports success but does not keep the logger passed in; messages go to sink alone.
    bool AddLogger(IOcfLogger&) override { return true; }
    bool RemoveLogger(IOcfLogger&) override { return true; }
    // Every site starts afresh, as after its window, with "lines" to a
    // window: for a test that makes one site log more often than the limit
    // lets it in one window. With StandingClock the first window of each
    // site never ends, however slowly the test runs: for a test that counts
    // exactly what one window lets through.
    void ResetLimits(uint32_t lines = HAL_LOG_LIMIT_DEFAULT_LINES, OcfLogSiteLimit::MonotonicClock clock = nullptr)
    {
        // Destroys the old table while LogMessage and WriteHeldCounts use m_sites without a lock,
        // so no other thread may log through this logger during the call.
        m_sites = std::make_unique<OcfLogSiteLimit>(clock, lines);
    }
    static uint64_t StandingClock() { return 1000; }

    // Part of the logger and gone with it: read the lines before the logger is destroyed.
    RecordingSink sink;

private:
    void Record(uint8_t level, const char* prefix, const char* file, uint32_t line, const char* text)
    {
        char full[1536];
        snprintf(full, sizeof full, "%s%s(%u) %s", prefix, file, static_cast<unsigned>(line), text);
        sink.LogInternal(level, full);
    }

    Counters& m_counters;
    std::unique_ptr<OcfLogSiteLimit> m_sites = std::make_unique<OcfLogSiteLimit>();
};

// Holds fixed answers: setters and key changes return false and store nothing, so a getter answers
// the same before and after them.
class Configuration : public IOcfConfigure
{
public:
    Configuration(Counters& counters, bool initializes) : m_counters(counters), m_initializes(initializes) {}
    bool Initialize() override { return m_initializes; }
    void Terminate() override { ++m_counters.configurationsTerminated; }
    bool AddPsk(const std::string&, const uint8_t*, uint16_t) override { return false; }
    bool RemovePsk(const std::string&, const uint8_t*, uint16_t) override { return false; }
    uint16_t GetPsk(const std::string&, uint8_t*, uint16_t) const override { return 0; }
    bool ReplacePsk(const std::string&, const uint8_t*, uint16_t) override { return false; }
    uint32_t GetPskCount() const override { return 0; }
    bool GetModelGUID(uint32_t&, uint32_t&) const override { return false; }
    bool GetModelDescription(std::string&, std::string&, std::string&) const override { return false; }
    const std::string& GetSerialNumber() const override { return m_text; }
    const std::string& GetDeviceName() const override { return m_text; }
    bool SetDeviceName(const std::string&) override { return false; }
    const std::string& GetRole() const override { return m_text; }
    bool SetRole(const std::string&) override { return false; }
    const std::string& GetUserInventoryCode() const override { return m_text; }
    bool SetUserInventoryCode(const std::string&) override { return false; }
    const std::string& GetMessage() const override { return m_text; }
    bool SetMessage(const std::string&) override { return false; }
    bool GetEnabled() const override { return true; }
    bool SetEnabled(bool) override { return false; }
    ResetCause GetResetCause() const override { return ResetCause::PowerOn; }
    bool SetResetCause(ResetCause) override { return false; }
    bool ClearResetCause() override { return false; }
    bool GetSecurityEnabled() const override { return false; }
    bool SetSecurityEnabled(bool) override { return false; }
    bool ResetToDefaultSettings() override { return false; }

private:
    Counters& m_counters;
    bool m_initializes;
    // The string getters all return a reference to this member, valid as long as the configuration
    // lives.
    std::string m_text;
};

// The create methods are const, hence the mutable members they change. Each returns a bare pointer
// from new, and the factory deletes none of them.
class Factory : public OcfHostInterfaceFactory
{
public:
    enum class ConfigurationMode { Working, Failing, Missing };

    explicit Factory(ConfigurationMode mode = ConfigurationMode::Working) : m_mode(mode) {}

    IOcfConfigure* CreateConfigurationObject() const override
    {
        // Missing yields no object at all, while Failing yields one whose Initialize returns
        // false, so a test can reach both error paths.
        if (m_mode == ConfigurationMode::Missing) {
            return nullptr;
        }
        return new Configuration(counters, m_mode == ConfigurationMode::Working);
    }
    IOcfTimer* CreateTimer() const override { return new Timer(counters); }
    IOcfLog* CreateLogger() const override
    {
        lastLogger = new Logger(counters);
        return lastLogger;
    }
    IOcfEventSemaphore* CreateEventSemaphore() const override { return new Semaphore(counters); }
    IOcfMutex* CreateMutex() const override
    {
        // With mutexLimit 2 the first two calls succeed and the third returns null; with 0 the
        // first already does. Refused calls leave mutexesMade as it is.
        if (counters.mutexLimit >= 0 && counters.mutexesMade >= counters.mutexLimit) {
            return nullptr;
        }
        ++counters.mutexesMade;
        return new Mutex(counters);
    }
    IOcfThread* CreateThread() const override { return new Thread(counters); }

    mutable Counters counters;
    // Does not own the logger: it names the latest one made, and dangles once that one is
    // destroyed.
    mutable Logger* lastLogger = nullptr;

private:
    ConfigurationMode m_mode;
};

}  // namespace fake_ocf

#endif
