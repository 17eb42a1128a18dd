#include "webstatus_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <unistd.h>

namespace webstatus {

namespace {

constexpr size_t kLogLineSize = 2048;

}  // namespace

void WebStatusLog(const char* format, ...)
{
    const int saved_errno = errno;
    char line[kLogLineSize];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length > 0) {
        size_t remaining = static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length) : sizeof line - 1;
        const char* next = line;
        while (remaining > 0) {
            ssize_t written = write(STDERR_FILENO, next, remaining);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                break;
            }
            next += written;
            remaining -= static_cast<size_t>(written);
        }
    }
    errno = saved_errno;
}

std::string LogSafe(std::string_view text)
{
    std::string safe(text);
    for (char& c : safe) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            c = '?';
        }
    }
    return safe;
}

}  // namespace webstatus
