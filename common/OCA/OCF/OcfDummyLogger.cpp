#include "OcfDummyLogger.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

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
    // One buffered write per line keeps lines of several threads whole.
    char message[1024];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    printf("%s%s(%u) %s\n", prefix != nullptr ? prefix : "", file != nullptr ? file : "", static_cast<unsigned>(line),
           message);
    fflush(stdout);
}
