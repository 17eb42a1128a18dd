#include "HostCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "IOcfTimer.h"
#include "Watchdog.h"

extern char** environ;

namespace {

// Short enough that the watchdog (10 s at the least) is fed many times over.
constexpr int kPollSliceMs = 200;
constexpr useconds_t kReapNapUs = 5000;
// Linux's default pipe buffer.
constexpr size_t kPipeCapacity = 65536;
// How long a program killed at its limit is given to end.
constexpr uint32_t kKillPatienceMs = 2000;

bool Spawn(const std::vector<std::string>& argv, int outputFd, int passedFd, pid_t& pid)
{
    if (argv.empty() || argv[0].empty()) {
        return false;
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (outputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    }
    if (passedFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, passedFd, kPassedDescriptor);
    }
    // A group of its own, so that a program that has to be killed goes with
    // everything it started (rpm runs scriptlets).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int error = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0;
}

void TakeFirstLine(const char* chunk, ssize_t length, size_t maxLineLength, bool& lineDone, std::string& line)
{
    for (ssize_t i = 0; i < length && !lineDone; ++i) {
        if (chunk[i] == '\n' || chunk[i] == '\r') {
            lineDone = true;
        } else if (line.size() < maxLineLength) {
            line += chunk[i];
        }
    }
}

}  // namespace

HostCommandResult RunHostCommand(const std::vector<std::string>& argv, size_t maxLineLength, uint32_t timeoutMs,
                                 int passedFd)
{
    HostCommandResult result;
    // A caller that wants none of the output leaves the program this
    // daemon's own (its log): something the program starts and leaves
    // running (a network restart starts daemons) may write to it for ever.
    const bool reading = maxLineLength > 0;
    int fds[2] = {-1, -1};
    if (reading && pipe2(fds, O_CLOEXEC) != 0) {
        return result;
    }
    pid_t pid = -1;
    result.started = Spawn(argv, fds[1], passedFd, pid);
    if (reading) {
        close(fds[1]);
    }
    if (!result.started) {
        if (reading) {
            close(fds[0]);
        }
        return result;
    }
    // Everything is read (all but the first line dropped) so that the program
    // never blocks on a full pipe, until its output ends or it has ended: a
    // program may leave something it started (a daemon) holding its output.
    const uint32_t start = IOcfTimer::GetTimerTickCount();
    bool lineDone = false;
    char chunk[512];
    int status = 0;
    while (reading) {
        FeedWatchdog();
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // What it wrote before it ended is taken, but no more than the
            // pipe holds: something left behind may go on writing.
            for (size_t taken = 0; taken < kPipeCapacity;) {
                pollfd poller = {fds[0], POLLIN, 0};
                const ssize_t got = poll(&poller, 1, 0) == 1 ? read(fds[0], chunk, sizeof chunk) : 0;
                if (got <= 0) {
                    break;
                }
                TakeFirstLine(chunk, got, maxLineLength, lineDone, result.firstLine);
                taken += static_cast<size_t>(got);
            }
            close(fds[0]);
            result.waitStatus = status;
            return result;
        }
        const uint32_t elapsed = IOcfTimer::GetTimerTickCount() - start;
        if (elapsed >= timeoutMs) {
            result.timedOut = true;
            break;
        }
        const uint32_t left = timeoutMs - elapsed;
        pollfd poller = {fds[0], POLLIN, 0};
        const int ready = poll(&poller, 1, left < static_cast<uint32_t>(kPollSliceMs) ? static_cast<int>(left)
                                                                                       : kPollSliceMs);
        if (ready == 0 || (ready < 0 && errno == EINTR)) {
            continue;
        }
        if (ready < 0) {
            break;
        }
        const ssize_t got = read(fds[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        TakeFirstLine(chunk, got, maxLineLength, lineDone, result.firstLine);
    }
    if (reading) {
        close(fds[0]);
    }
    // The output can end before the program does (it may close its standard
    // output early); the same time bound holds for its exit.
    uint32_t killedAt = 0;
    if (result.timedOut) {
        kill(-pid, SIGKILL);
        killedAt = IOcfTimer::GetTimerTickCount();
    }
    for (;;) {
        FeedWatchdog();
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            return result;
        }
        const uint32_t now = IOcfTimer::GetTimerTickCount();
        if (!result.timedOut && now - start >= timeoutMs) {
            result.timedOut = true;
            kill(-pid, SIGKILL);
            killedAt = now;
        }
        // A killed program stuck in the kernel is not waited for beyond
        // this: a zombie left until this process ends costs less than a
        // main loop that stops.
        if (result.timedOut && now - killedAt >= kKillPatienceMs) {
            return result;
        }
        usleep(kReapNapUs);
    }
    if (result.timedOut) {
        return result;
    }
    result.waitStatus = status;
    return result;
}
