#include "OcfDummyLogger.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "OcfLogSiteLimit.h"

namespace {

// Function-local statics, so that code logging during static initialisation
// of another translation unit finds them ready.
std::mutex& InstanceMutex()
{
    static std::mutex mutex;
    return mutex;
}

OcfDummyLogger*& InstancePointer()
{
    static OcfDummyLogger* instance = nullptr;
    return instance;
}

void PrintLine(uint8_t, const char* prefix, const char* file, uint32_t line, const char* text)
{
    printf("%s%s(%u) %s\n", prefix != nullptr ? prefix : "", file != nullptr ? file : "",
           static_cast<unsigned>(line), text);
}

}  // namespace

OcfDummyLogger* OcfDummyLogger::GetInstance()
{
    std::lock_guard<std::mutex> lock(InstanceMutex());
    OcfDummyLogger*& instance = InstancePointer();
    if (instance == nullptr) {
        instance = new OcfDummyLogger();
    }
    return instance;
}

void OcfDummyLogger::FreeInstance()
{
    std::lock_guard<std::mutex> lock(InstanceMutex());
    delete InstancePointer();
    InstancePointer() = nullptr;
}

void OcfDummyLogger::LogMessage(uint8_t level, const char* prefix, const char* file, OcfLogLine line,
                                const char* format, ...)
{
    if (level > m_threshold.load()) {
        return;
    }
    // The same limit as the installed logger's: the updater's passes log
    // here between two loggers. One buffered write per line keeps lines of
    // several threads whole.
    va_list arguments;
    va_start(arguments, format);
    OcfLogSiteLimit::ForProcess().Log(level, prefix, file, line, format, arguments, PrintLine);
    va_end(arguments);
    fflush(stdout);
}

void OcfDummyLogger::WriteHeldCounts()
{
    OcfLogSiteLimit::ForProcess().WriteHeld(PrintLine);
    fflush(stdout);
}
