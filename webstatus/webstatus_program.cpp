#include "webstatus_program.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "webstatus_log.h"

namespace webstatus {

namespace {

constexpr int kChildFailureExit = 127;
constexpr int kReportFd = 3;
// Waiting for the exit after end of output: short pauses first, since most
// programs exit right after closing their output.
constexpr long kFirstReapPauseNanoseconds = 50 * 1000;
constexpr long kLongestReapPauseNanoseconds = 10 * 1000 * 1000;
constexpr size_t kReadChunk = 4096;
constexpr long long kMillisecondsPerSecond = 1000;
// Bound of the descriptor sweep where the kernel cannot close a range at once.
constexpr long kMaxSweptFd = 65535;

// What the child writes to the report pipe when it gives up before exec.
enum ChildStep : int {
    kStepRedirect = 1,
    kStepGroups,
    kStepGid,
    kStepUid,
    kStepVerify,
    kStepExec,
};

struct ChildReport {
    int step;
    int error;
};

struct Account {
    bool drop = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

int HighestPossibleFd()
{
    long open_max = sysconf(_SC_OPEN_MAX);
    if (open_max <= 0 || open_max > kMaxSweptFd) {
        open_max = kMaxSweptFd;
    }
    return static_cast<int>(open_max) - 1;
}

long long MonotonicMilliseconds()
{
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void CloseFd(int* fd)
{
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

// Only async-signal-safe calls from here to exec: the child of a fork.
[[noreturn]] void ChildFail(int report_fd, int step)
{
    ChildReport report{step, errno};
    ssize_t ignored = write(report_fd, &report, sizeof report);
    (void)ignored;
    _exit(kChildFailureExit);
}

// webstatus keeps descriptors 0 to 2 open (see the program's start), so the
// pipes never sit on them and the redirections below cannot clobber each other.
// Standard error goes to error_fd, or joins the output when that is -1.
[[noreturn]] void RunChild(char* const* argv, int output_fd, int error_fd, int report_fd, const Account& account,
                           int highest_fd)
{
    if (dup2(output_fd, STDOUT_FILENO) < 0 || dup2(error_fd >= 0 ? error_fd : output_fd, STDERR_FILENO) < 0) {
        ChildFail(report_fd, kStepRedirect);
    }
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0) {
        ChildFail(report_fd, kStepRedirect);
    }
    // The report pipe moves to a fixed descriptor so that every other
    // inherited one (the FastCGI listener, its connections) can be closed.
    if (report_fd != kReportFd && dup3(report_fd, kReportFd, O_CLOEXEC) < 0) {
        ChildFail(report_fd, kStepRedirect);
    }
#ifdef SYS_close_range
    if (syscall(SYS_close_range, kReportFd + 1, ~0U, 0) != 0)
#endif
    {
        for (int fd = kReportFd + 1; fd <= highest_fd; ++fd) {
            close(fd);
        }
    }
    // Its own process group, so that the time limit also reaches whatever the
    // program starts.
    setpgid(0, 0);
    // webstatus ignores SIGPIPE; a program must get the default back.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &default_action, nullptr);
    sigset_t empty;
    sigemptyset(&empty);
    sigprocmask(SIG_SETMASK, &empty, nullptr);

    if (account.drop) {
        if (setgroups(0, nullptr) != 0) {
            ChildFail(kReportFd, kStepGroups);
        }
        if (setgid(account.gid) != 0) {
            ChildFail(kReportFd, kStepGid);
        }
        if (setuid(account.uid) != 0) {
            ChildFail(kReportFd, kStepUid);
        }
        if (getuid() != account.uid || geteuid() != account.uid || getgid() != account.gid ||
            getegid() != account.gid || (account.uid != 0 && setuid(0) == 0)) {
            errno = EPERM;
            ChildFail(kReportFd, kStepVerify);
        }
    }
    execv(argv[0], argv);
    ChildFail(kReportFd, kStepExec);
}

bool LookUpAccount(const ProgramOptions& options, Account* account, int* error)
{
    bool ok = true;
    if (options.unprivileged && geteuid() == 0) {
        errno = 0;
        struct passwd* entry = getpwnam(options.account.c_str());
        if (entry == nullptr || entry->pw_uid == 0) {
            *error = entry != nullptr ? EPERM : (errno != 0 ? errno : ENOENT);
            WEBSTATUS_LOG_FOR(options.argv[0], "RunProgram(): no unprivileged account %s to run %s under\r\n",
                              options.account.c_str(), options.argv[0].c_str());
            ok = false;
        } else {
            account->drop = true;
            account->uid = entry->pw_uid;
            account->gid = entry->pw_gid;
        }
    }
    return ok;
}

void Deliver(ProgramResult* result, const ProgramOptions& options, const OutputSink& sink, const char* data,
             size_t length)
{
    if (sink) {
        while (length > 0) {
            size_t piece = length < kOutputPieceSize ? length : kOutputPieceSize;
            sink(std::string_view(data, piece));
            data += piece;
            length -= piece;
        }
    } else if (result->output.size() < options.output_limit) {
        size_t room = options.output_limit - result->output.size();
        result->output.append(data, length < room ? length : room);
    }
}

// What a program writes on standard error when it is not joined: kept up to
// this bound and logged afterwards, line by line, escaped and under the limit.
constexpr size_t kErrorTextLimit = 1024;

// Reads both pipes until their end of file or the deadline; returns false
// when the deadline came first. The error pipe is -1 when not in use.
bool ReadOutput(int fd, int error_fd, long long deadline, ProgramResult* result, const ProgramOptions& options,
                const OutputSink& sink, std::string* errors)
{
    bool in_time = true;
    char buffer[kReadChunk];
    const size_t chunk = sink ? kOutputPieceSize : sizeof buffer;
    struct pollfd watched[2] = {{fd, POLLIN, 0}, {error_fd, POLLIN, 0}};
    while (watched[0].fd >= 0 || watched[1].fd >= 0) {
        long long remaining = deadline - MonotonicMilliseconds();
        if (remaining <= 0) {
            in_time = false;
            break;
        }
        int ready = poll(watched, 2, static_cast<int>(remaining));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            break;
        }
        for (struct pollfd& entry : watched) {
            if (entry.fd < 0 || entry.revents == 0) {
                continue;
            }
            ssize_t got = read(entry.fd, buffer, &entry == &watched[0] ? chunk : sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (got <= 0) {
                entry.fd = -1;
            } else if (&entry == &watched[0]) {
                Deliver(result, options, sink, buffer, static_cast<size_t>(got));
            } else if (errors->size() < kErrorTextLimit) {
                errors->append(buffer, std::min(static_cast<size_t>(got), kErrorTextLimit - errors->size()));
            }
        }
    }
    return in_time;
}

void LogErrorText(const ProgramOptions& options, const std::string& errors)
{
    size_t start = 0;
    while (start < errors.size()) {
        size_t end = errors.find('\n', start);
        if (end == std::string::npos) {
            end = errors.size();
        }
        const std::string_view line(errors.data() + start, end - start);
        if (!line.empty()) {
            WEBSTATUS_LOG_FOR(options.argv[0], "RunProgram(): %s wrote on its standard error: %s\r\n",
                              options.argv[0].c_str(), LogSafe(line).c_str());
        }
        start = end + 1;
    }
}

// A program can close its output and keep running, so waiting is bounded too.
bool ReapBefore(pid_t pid, long long deadline, int* status)
{
    bool reaped = false;
    long pause_nanoseconds = kFirstReapPauseNanoseconds;
    for (;;) {
        pid_t done = waitpid(pid, status, WNOHANG);
        if (done == pid) {
            reaped = true;
            break;
        }
        if (done < 0 && errno != EINTR) {
            reaped = true;
            break;
        }
        if (MonotonicMilliseconds() >= deadline) {
            break;
        }
        struct timespec pause {0, pause_nanoseconds};
        nanosleep(&pause, nullptr);
        pause_nanoseconds = pause_nanoseconds * 2 < kLongestReapPauseNanoseconds ? pause_nanoseconds * 2
                                                                                   : kLongestReapPauseNanoseconds;
    }
    return reaped;
}

void KillAndReap(pid_t pid, int* status)
{
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

// Everything the child needs is prepared before the fork: after it only
// async-signal-safe calls may run.
void StartAndCollect(const ProgramOptions& options, const Account& account, const OutputSink& sink,
                     int output_pipe[2], int error_pipe[2], int report_pipe[2], ProgramResult* result)
{
    std::vector<char*> argv;
    for (const std::string& argument : options.argv) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const int highest_fd = HighestPossibleFd();

    pid_t pid = fork();
    if (pid == 0) {
        RunChild(argv.data(), output_pipe[1], error_pipe[1], report_pipe[1], account, highest_fd);
    }
    CloseFd(&output_pipe[1]);
    CloseFd(&error_pipe[1]);
    CloseFd(&report_pipe[1]);
    if (pid < 0) {
        result->start_error = errno;
    } else {
        // Also set here, so that a kill at the limit finds the group whichever
        // of the two processes runs first.
        setpgid(pid, pid);
        // The report pipe closes on a successful exec and carries the failed
        // step otherwise.
        ChildReport report{0, 0};
        ssize_t got;
        do {
            got = read(report_pipe[0], &report, sizeof report);
        } while (got < 0 && errno == EINTR);
        if (got == static_cast<ssize_t>(sizeof report)) {
            result->start_error = report.error != 0 ? report.error : EPERM;
            if (report.step != kStepExec) {
                WEBSTATUS_LOG_FOR(options.argv[0],
                                  "RunProgram(): %s not started: preparing its process failed at step %d, errno %d\r\n",
                                  options.argv[0].c_str(), report.step, report.error);
            }
            while (waitpid(pid, &result->wait_status, 0) < 0 && errno == EINTR) {
            }
        } else {
            result->started = true;
            const long long deadline = MonotonicMilliseconds() + kMillisecondsPerSecond * options.time_limit_seconds;
            std::string errors;
            const bool in_time =
                ReadOutput(output_pipe[0], error_pipe[0], deadline, result, options, sink, &errors) &&
                ReapBefore(pid, deadline, &result->wait_status);
            if (!in_time) {
                result->timed_out = true;
                KillAndReap(pid, &result->wait_status);
                WEBSTATUS_LOG_FOR(options.argv[0], "RunProgram(): %s ran longer than %d s and was killed\r\n",
                                  options.argv[0].c_str(), options.time_limit_seconds);
            }
            LogErrorText(options, errors);
        }
    }
}

}  // namespace

bool ProgramResult::SucceededWithZero() const
{
    return started && !timed_out && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

ProgramResult RunProgram(const ProgramOptions& options, const OutputSink& sink)
{
    ProgramResult result;
    if (options.argv.empty() || options.argv[0].empty() || options.time_limit_seconds <= 0) {
        result.start_error = EINVAL;
        return result;
    }
    Account account;
    if (LookUpAccount(options, &account, &result.start_error)) {
        int output_pipe[2] = {-1, -1};
        int error_pipe[2] = {-1, -1};
        int report_pipe[2] = {-1, -1};
        if (pipe2(output_pipe, O_CLOEXEC) == 0 && (options.join_stderr || pipe2(error_pipe, O_CLOEXEC) == 0) &&
            pipe2(report_pipe, O_CLOEXEC) == 0) {
            StartAndCollect(options, account, sink, output_pipe, error_pipe, report_pipe, &result);
        } else {
            result.start_error = errno;
        }
        for (int* fd : {&output_pipe[0], &output_pipe[1], &error_pipe[0], &error_pipe[1], &report_pipe[0],
                        &report_pipe[1]}) {
            CloseFd(fd);
        }
    }
    return result;
}

}  // namespace webstatus
