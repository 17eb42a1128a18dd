/*
 * Carries each message from LogMessage to the sinks. The level filter runs first, without the
 * mutex; then the site limit decides under the mutex what is written and calls Deliver back for
 * it. Deliver builds the line in the shared m_line buffer and passes a copy to every sink.
 * WriteHeldCounts sends the limit's pending counts down the same path. The thread-local
 * t_delivering marks a thread that is inside a sink, so a nested call is noticed before it locks
 * the mutex.
 */
#include "LinuxOcfLogger.h"

#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>

namespace {

// The logger whose sinks this thread is feeding right now, if any.
thread_local const LinuxOcfLogger* t_delivering = nullptr;

int RealWallClock(struct timeval* now)
{
    return gettimeofday(now, nullptr);
}

}  // namespace

LinuxOcfLogger::LinuxOcfLogger(WallClock clock, OcfLogSiteLimit* sites)
    : m_clock(clock != nullptr ? clock : &RealWallClock),
      m_sites(sites != nullptr ? *sites : OcfLogSiteLimit::ForProcess())
{
    m_line[0] = '\0';
    m_sinks.reserve(kReservedSinks);
}

LinuxOcfLogger::~LinuxOcfLogger() = default;

void LinuxOcfLogger::LogMessage(uint8_t level, const char* prefix, const char* file, OcfLogLine line,
                                const char* format, ...)
{
    if (level > m_threshold.load(std::memory_order_relaxed)) {
        return;
    }
    if (t_delivering == this) {
        // The mutex is not recursive: a sink that logs would wait for itself.
        assert(false && "a log sink must not log through the logger");
        // With assertions compiled out, the nested message is dropped here.
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_sinks.empty()) {
        // Counts taken out of the table now would be written nowhere.
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    m_sites.Log(level, prefix, file, line, format, arguments, std::bind_front(&LinuxOcfLogger::Deliver, this));
    va_end(arguments);
}

void LinuxOcfLogger::WriteHeldCounts()
{
    assert(t_delivering != this && "a log sink must not log through the logger");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_sinks.empty()) {
        return;
    }
    m_sites.WriteHeld(std::bind_front(&LinuxOcfLogger::Deliver, this));
}

void LinuxOcfLogger::Deliver(uint8_t level, const char* prefix, const char* file, uint32_t line, const char* text)
{
    struct timeval now = {};
    struct tm local = {};
    m_clock(&now);
    const time_t seconds = now.tv_sec;
    localtime_r(&seconds, &local);
    // tm_year counts from 1900 and tm_mon from 0; 42000 microseconds print as .042. snprintf cuts
    // a line that does not fit to 1535 characters and a NUL.
    const int written = snprintf(m_line, sizeof m_line, "%04d-%02d-%02dT%02d:%02d:%02d.%03ld %s%s(%u) %s",
                                 local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                 local.tm_sec, static_cast<long>(now.tv_usec / 1000), prefix != nullptr ? prefix : "",
                                 file != nullptr ? file : "", static_cast<unsigned>(line), text);
    if (written < 0) {
        printf("Formatting the full log message failed, errorcode=%d\n", errno);
        return;
    }
    t_delivering = this;
    for (IOcfLogger* sink : m_sinks) {
        sink->LogInternal(level, std::string(m_line));
    }
    t_delivering = nullptr;
}

void LinuxOcfLogger::SetLogLevel(uint8_t level)
{
    m_threshold.store(level, std::memory_order_relaxed);
}

bool LinuxOcfLogger::AddLogger(IOcfLogger& sink)
{
    assert(t_delivering != this && "a log sink must not change the sinks while it is called");
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the address is kept, so the sink must stay alive until it is removed.
    m_sinks.push_back(&sink);
    return true;
}

bool LinuxOcfLogger::RemoveLogger(IOcfLogger& sink)
{
    assert(t_delivering != this && "a log sink must not change the sinks while it is called");
    // Waiting for the mutex lets a line in delivery on another thread finish, so the removed entry
    // is not called after the return.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_sinks.begin(); it != m_sinks.end(); ++it) {
        if (*it == &sink) {
            m_sinks.erase(it);
            break;
        }
    }
    return true;
}
