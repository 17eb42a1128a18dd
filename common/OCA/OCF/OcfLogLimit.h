#ifndef OCA_OCFLOGLIMIT_H
#define OCA_OCFLOGLIMIT_H

#include <cstdint>
#include <mutex>

#include "hal_log_limit.h"

// Keeps one kind of log line caused by outside input (a refused connection,
// a junk datagram, a malformed PDU, a failed handshake) from flooding the
// log: at most 10 lines of the kind per 10 s, then one line with the number
// left out, the same rule the routing side follows. One record per kind;
// safe to share between threads.
class OcfLogLimit
{
public:
    OcfLogLimit();
    OcfLogLimit(uint32_t lines, uint32_t windowSeconds);
    OcfLogLimit(const OcfLogLimit&) = delete;
    OcfLogLimit& operator=(const OcfLogLimit&) = delete;

    // True when one more line of the kind may be written now. When a window
    // with lines left out has just ended, their number is logged first as
    // "<what>: <n> similar messages suppressed" at the given level.
    bool Allow(uint8_t level, const char* prefix, const char* file, uint32_t line, const char* what);

private:
    std::mutex m_mutex;
    hal_log_limit m_limit;
};

// The one limit of a kind of line, named by a type of the caller's (an empty
// struct will do). A function's static, so that it is made when its first
// line comes, whatever the order in which static objects are made.
template <typename Kind>
OcfLogLimit& LogLimitOf()
{
    static OcfLogLimit limit;
    return limit;
}

#endif
