#ifndef OCA_OCFLOGSITE_H
#define OCA_OCFLOGSITE_H

#include <cstdint>

// Where a log statement stands: a wrapper that logs for its callers takes
// one as a defaulted last argument, so that the caller's file and line, not
// the wrapper's, are the site of the logger's limit. OcfLogSite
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

#endif
