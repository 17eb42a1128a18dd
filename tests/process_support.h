// What the tests that run programs of the system look at from outside:
// a command's output line by line, a program's exit status, and the child
// of this process (a sub-reaper) that a program left running under its own
// name.
#ifndef RUVI_TESTS_PROCESS_SUPPORT_H
#define RUVI_TESTS_PROCESS_SUPPORT_H

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "child_lifetime.h"

namespace ruvi_test {

// The command's output, a line an entry without its line end.
inline std::vector<std::string> RunCommand(const std::string& command)
{
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return lines;
    }
    char buffer[8192];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string line = buffer;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        lines.push_back(line);
    }
    pclose(pipe);
    return lines;
}

// Runs a program without a shell; its exit status, -1 when it did not exit.
// It ends with the calling thread.
// Its standard output goes into output when given; quiet sends what else it
// writes to /dev/null.
inline int RunForExitStatus(const std::vector<std::string>& argv, std::string* output = nullptr, bool quiet = false)
{
    char pattern[] = "/tmp/ruvi-run-XXXXXX";
    const int capture = output != nullptr ? mkostemp(pattern, O_CLOEXEC) : -1;
    if (output != nullptr) {
        if (capture < 0) {
            return -1;
        }
        unlink(pattern);
    }
    // Everything the child needs is made here: a test may run threads, so
    // between fork and exec the child makes async-signal-safe calls only.
    const int null_fd = quiet ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    if (quiet && null_fd < 0) {
        if (capture >= 0) {
            close(capture);
        }
        return -1;
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        DieWithParent(parent);
        if (capture >= 0) {
            dup2(capture, STDOUT_FILENO);
        } else if (quiet) {
            dup2(null_fd, STDOUT_FILENO);
        }
        if (quiet) {
            dup2(null_fd, STDERR_FILENO);
        }
        execv(args[0], args.data());
        _exit(127);
    }
    if (null_fd >= 0) {
        close(null_fd);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (pid < 0) {
        status = -1;
    }
    if (capture >= 0) {
        output->clear();
        lseek(capture, 0, SEEK_SET);
        char buffer[4096];
        ssize_t got;
        while ((got = read(capture, buffer, sizeof buffer)) > 0) {
            output->append(buffer, static_cast<size_t>(got));
        }
        close(capture);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The line of /proc/<pid>/stat, empty once the process is gone. Read with
// read(2): a process that ends meanwhile makes the read fail with ESRCH,
// which a stream would throw.
inline std::string ReadProcessStat(pid_t pid)
{
    std::string stat;
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buffer[512];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        if (got > 0) {
            stat.assign(buffer, static_cast<size_t>(got));
        }
    }
    return stat;
}

// The process has ended: gone, or a zombie nobody has reaped yet (a test
// process that is the sub-reaper of orphans may leave them so).
inline bool Ended(pid_t pid)
{
    const std::string stat = ReadProcessStat(pid);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) {
        return true;
    }
    const char state = stat[close + 2];
    return state == 'Z' || state == 'X';
}

// Whether a process of the group other than its leader and except still
// runs (a zombie has ended).
inline bool GroupHasLiveMember(pid_t group, pid_t except = 0)
{
    DIR* proc = opendir("/proc");
    bool found = false;
    while (dirent* entry = !found && proc != nullptr ? readdir(proc) : nullptr) {
        const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        if (pid <= 0 || pid == group || pid == except) {
            continue;
        }
        const std::string stat = ReadProcessStat(pid);
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        long parent = 0;
        long member_of = 0;
        fields >> state >> parent >> member_of;
        found = member_of == group && state != 'Z' && state != 'X';
    }
    if (proc != nullptr) {
        closedir(proc);
    }
    return found;
}

// A child of this process whose name starts with name (the kernel keeps 15
// characters of it), other than those in except; 0 when there is none.
inline pid_t FindChildNamed(const std::string& name, const std::vector<pid_t>& except = {})
{
    DIR* proc = opendir("/proc");
    pid_t found = 0;
    while (dirent* entry = proc != nullptr ? readdir(proc) : nullptr) {
        const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        if (pid <= 0 || std::find(except.begin(), except.end(), pid) != except.end()) {
            continue;
        }
        const std::string stat = ReadProcessStat(pid);
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.find("(" + name) == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        long parent = 0;
        fields >> state >> parent;
        if (parent == getpid()) {
            found = pid;
        }
    }
    if (proc != nullptr) {
        closedir(proc);
    }
    return found;
}

}  // namespace ruvi_test

#endif
