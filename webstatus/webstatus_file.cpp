/*
 * Reads a file into a string chunk by chunk up to kMaxFileSize; an empty file is a success, while
 * a failed open or read returns false with no partial text.
 */
#include "webstatus_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace webstatus {

namespace {

constexpr size_t kReadChunk = 16384;

}  // namespace

bool ReadWholeFile(const std::string& path, std::string* text)
{
    if (text == nullptr) {
        return false;
    }
    text->clear();
    bool ok = false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ok = true;
        char buffer[kReadChunk];
        while (text->size() < kMaxFileSize) {
            ssize_t got = read(fd, buffer, sizeof buffer);
            // A signal that interrupts the read is no failure, so it is tried again.
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                ok = false;
                break;
            }
            if (got == 0) {
                break;
            }
            // Short reads can leave less room than one full chunk, so the append is capped at the
            // limit.
            size_t room = kMaxFileSize - text->size();
            text->append(buffer, static_cast<size_t>(got) < room ? static_cast<size_t>(got) : room);
        }
        close(fd);
        if (!ok) {
            text->clear();
        }
    }
    return ok;
}

}  // namespace webstatus
