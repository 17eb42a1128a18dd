/*
 * Asks the shared window counter under a mutex whether a line may pass, and logs the count of an
 * ended window first.
 */
#include "OcfLogLimit.h"

#include "IOcfLog.h"
#include "OcfHostInterface.h"

OcfLogLimit::OcfLogLimit()
{
    hal_log_limit_init(&m_limit);
}

OcfLogLimit::OcfLogLimit(uint32_t lines, uint32_t windowSeconds)
{
    hal_log_limit_init_with(&m_limit, lines, windowSeconds);
}

bool OcfLogLimit::Allow(uint8_t level, const char* prefix, const char* file, uint32_t line, const char* what)
{
    uint32_t ended = 0;
    bool pass = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pass = hal_log_limit_check(&m_limit, hal_log_limit_now_ms(), &ended);
    }
    // The lock is released by now, so a logger that calls Allow on this same object does not
    // deadlock.
    IOcfLog* log = OcfHostInterface::GetLogger();
    if (ended != 0 && log != nullptr) {
        log->LogMessage(level, prefix, file, line, "%s: %u similar messages suppressed", what != nullptr ? what : "log",
                        static_cast<unsigned>(ended));
    }
    return pass && log != nullptr;
}
