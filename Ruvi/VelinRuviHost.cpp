// The routing bridge's host seams: clocks, the pid file of the mDNS responder
// and atomically written files.
#include "VelinRuviHost.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "IOcfLog.h"
#include "IOcfThread.h"
#include "IOcfTimer.h"
#include "OcfHostInterface.h"

namespace {

constexpr size_t kPidLineLength = 1023;

// The caller's tag with the helper's line, limited as the pair of the
// caller's site and that line: one statement of the helper for one caller.
void LogError(const char* sourcePath, uint32_t line, OcfLogSite where, const char* format, const char* text)
{
    OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, sourcePath,
                                              {line, where}, format, text);
}

}  // namespace

bool VelinRuviSystemClock::GetUptimeSeconds(uint32_t& seconds)
{
    struct sysinfo info;
    if (sysinfo(&info) != 0) {
        return false;
    }
    seconds = static_cast<uint32_t>(info.uptime);
    return true;
}

uint32_t VelinRuviSystemClock::GetTickCount()
{
    return IOcfTimer::GetTimerTickCount();
}

void VelinRuviSystemClock::Sleep(uint32_t ms)
{
    IOcfThread::ThreadSleep(static_cast<int32_t>(ms));
}

void SignalProcessFromPidFile(const std::string& path, int signalNumber, const char* sourcePath, OcfLogSite where)
{
    // The e flag closes the descriptor on exec, so a child program does not inherit it.
    FILE* file = fopen(path.c_str(), "re");
    if (file == nullptr) {
        LogError(sourcePath, __LINE__, where, "Failed to open file %s", path.c_str());
        return;
    }
    char line[kPidLineLength + 1] = {0};
    const bool read = fgets(line, sizeof line, file) != nullptr;
    fclose(file);
    if (!read) {
        LogError(sourcePath, __LINE__, where, "Failed to read from file %s", path.c_str());
        return;
    }
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an older error would otherwise reject
    // a good id.
    errno = 0;
    const long pid = strtol(line, &end, 10);
    // Trailing blanks and line ends are allowed: "1234" with a newline is taken, "1234x" is
    // refused below.
    while (end != nullptr && (*end == '\n' || *end == '\r' || *end == ' ' || *end == '\t')) {
        ++end;
    }
    // 0, 1 and negative ids would reach a process group, init or every process.
    if (end == line || errno != 0 || *end != '\0' || pid <= 1 || pid > INT32_MAX) {
        // Cut at the line end, so that the rejected text stays on one log line.
        line[strcspn(line, "\r\n")] = '\0';
        LogError(sourcePath, __LINE__, where, "Failed to read pid from %s", line);
        return;
    }
    kill(static_cast<pid_t>(pid), signalNumber);
}

bool WriteFileAtomically(const std::string& path, const std::string& content, mode_t mode, const std::string& group,
                         const char* sourcePath, OcfLogSite where)
{
    // Beside the target, because rename replaces a file atomically only within one filesystem.
    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0) {
        LogError(sourcePath, __LINE__, where, "Failed to create a temporary file for %s", path.c_str());
        return false;
    }
    // mkostemp creates the file for its owner alone; fchmod then sets the exact mode, which the
    // umask does not reduce.
    bool written = fchmod(fd, mode) == 0;
    if (written && !group.empty()) {
        const struct group* entry = getgrnam(group.c_str());
        // An owner of -1 leaves the owner unchanged. A failure here does not touch written, so the
        // file still goes out with the group it has.
        if (entry == nullptr || fchown(fd, static_cast<uid_t>(-1), entry->gr_gid) != 0) {
            OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, sourcePath,
                                                      {__LINE__, where}, "Failed to give %s to group %s", path.c_str(),
                                                      group.c_str());
        }
    }
    size_t done = 0;
    while (written && done < content.size()) {
        const ssize_t wrote = write(fd, content.data() + done, content.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        // A write may take only part of the data, and the loop goes on from done; a result of 0
        // counts as failure, or the loop might never end.
        written = wrote > 0;
        if (written) {
            done += static_cast<size_t>(wrote);
        }
    }
    // The data must reach the disk before the rename, or a power cut could leave the new name on
    // an incomplete file.
    written = written && fsync(fd) == 0;
    // close stands first so that the descriptor is released even when an earlier step failed.
    written = close(fd) == 0 && written;
    written = written && rename(temporary.c_str(), path.c_str()) == 0;
    if (!written) {
        // The target still has its old content here; only the temporary file has to go.
        unlink(temporary.c_str());
        LogError(sourcePath, __LINE__, where, "Failed to write file %s", path.c_str());
    }
    return written;
}
