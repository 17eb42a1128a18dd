#ifndef OCA_OCFLOGSITE_H
#define OCA_OCFLOGSITE_H

#include <cstdint>

// Where a log statement stands: a wrapper that logs for its callers takes
// one as a defaulted last argument, so that the caller's file and line, not
// the wrapper's, are the site of the logger's limit. std::source_location
// would do the same, but the fuzz build's clang lacks it with this standard
// library; the builtins behind it are common to g++ and clang.
struct OcfLogSite
{
    constexpr OcfLogSite(const char* sourceFile = __builtin_FILE(), uint32_t sourceLine = __builtin_LINE())
        : file(sourceFile), line(sourceLine)
    {
    }

    const char* file;
    uint32_t line;
};

// The line number a log line prints beside its source tag, and the site of
// the statement that logs it. Tags are not unique to a file (the routing
// bridge prints one tag for all its files, a wrapper prints its own line for
// every caller), so the limit keys on the site as well. Converted from a
// plain number, as `__LINE__` at a logging call, the site is that call's.
struct OcfLogLine
{
    constexpr OcfLogLine(uint32_t printedNumber, OcfLogSite statement = {}) : number(printedNumber), site(statement)
    {
    }

    uint32_t number;
    OcfLogSite site;
};

#endif
