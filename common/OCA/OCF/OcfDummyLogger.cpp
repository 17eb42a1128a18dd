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

void OcfDummyLogger::LogMessage(uint8_t level, const char* prefix, const char* file, uint32_t line,
                                const char* format, ...)
{
    if (level > m_threshold.load()) {
        return;
    }
    // The same limit as the installed logger's: the updater's passes log
    // here between two loggers.
    OcfLogSiteLimit& sites = OcfLogSiteLimit::ForProcess();
    OcfLogSiteLimit::Decision decision;
    sites.Decide(level, prefix, file, line, decision);
    for (size_t index = 0; index < decision.reportCount; ++index) {
        const OcfLogSiteLimit::Report& report = decision.reports[index];
        printf("%s%s(%u) %s: %u similar messages suppressed\n", report.prefix, report.file,
               static_cast<unsigned>(report.line), report.text, static_cast<unsigned>(report.count));
    }
    if (decision.pass) {
        // One buffered write per line keeps lines of several threads whole.
        char message[1024];
        va_list arguments;
        va_start(arguments, format);
        vsnprintf(message, sizeof message, format, arguments);
        va_end(arguments);
        sites.Remember(decision, message);
        printf("%s%s(%u) %s\n", prefix != nullptr ? prefix : "", file != nullptr ? file : "",
               static_cast<unsigned>(line), message);
    }
    fflush(stdout);
}
