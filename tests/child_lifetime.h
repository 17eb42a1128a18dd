// Every process a test starts ends with the test, however the test ends: a
// failed assertion, a trap of --gtest_break_on_failure, a crash or kill -9.
//
// Two means, each for what the other cannot reach:
// - DieWithParent, in a child between fork and exec (or ForkEndingWithThread
//   and SpawnEndingWithThread, which call it): the kernel kills the child
//   when the thread that forked it ends. It follows the thread, not the
//   process, so it belongs where the test's own thread starts the child, and
//   it reaches that one process only, not what the child starts in turn.
// - KeepGroup: a process group of the test's (a daemon and whatever it forks,
//   supervise and its service, nginx and its workers) is killed whole by a
//   keeper process once the process that kept it is gone: the test, or a
//   forked child of it. Each such process starts its keeper at its first
//   call, in a session of its own (a Ctrl-C or a kill of the test's group
//   leaves it to do its work); the keeper learns of the end when the last
//   write end of its pipe closes.
//
//   const pid_t parent = getpid();
//   const pid_t pid = fork();
//   if (pid == 0) {
//       ruvi_test::DieWithParent(parent);
//       setpgid(0, 0);
//       execv(...);
//   }
//   setpgid(pid, pid);
//   ruvi_test::KeepGroup(pid);
//   ...
//   kill(-pid, SIGKILL);
//   ruvi_test::ReleaseGroup(pid);
#ifndef RUVI_TESTS_CHILD_LIFETIME_H
#define RUVI_TESTS_CHILD_LIFETIME_H

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

extern char** environ;

namespace ruvi_test {

// In a child between fork and exec (async-signal-safe): SIGKILL when the
// forking thread ends. A parent that ended before this call is seen by the
// child's parent having changed: the child ends at once.
inline void DieWithParent(pid_t parent)
{
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
        ::_exit(127);
}

// fork() whose child ends with the calling thread (DieWithParent).
inline pid_t ForkEndingWithThread()
{
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
        DieWithParent(parent);
    return pid;
}

// posix_spawn(pid, path, nullptr, nullptr, argv, environ), with a child that
// ends with the calling thread: 0, or the errno that kept the program from running.
inline int SpawnEndingWithThread(pid_t* pid, const char* path, char* const argv[])
{
    int exec_error[2];
    if (::pipe2(exec_error, O_CLOEXEC) != 0)
        return errno;
    *pid = ForkEndingWithThread();
    if (*pid == 0) {
        ::execve(path, argv, environ);
        const int error = errno;
        ssize_t ignored = ::write(exec_error[1], &error, sizeof error);
        (void)ignored;
        ::_exit(127);
    }
    int error = *pid < 0 ? errno : 0;
    ::close(exec_error[1]);
    if (*pid > 0) {
        ssize_t got = 0;
        while ((got = ::read(exec_error[0], &error, sizeof error)) < 0 && errno == EINTR) {
        }
        if (got == static_cast<ssize_t>(sizeof error)) {
            while (::waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            *pid = -1;
        } else {
            error = 0;
        }
    }
    ::close(exec_error[0]);
    return error;
}

namespace child_lifetime_detail {

// Groups kept at once; a test holds a handful.
constexpr int kMaxGroups = 1024;

// The keeper: only async-signal-safe calls, as it is forked from a process
// that may run threads. A positive number keeps a group, a negative one
// releases it; the end of the pipe kills what is still kept.
[[noreturn]] inline void RunKeeper(int from_test)
{
    ::setsid();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int signal_number : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE})
        ::sigaction(signal_number, &ignore, nullptr);
    // Nothing of the test stays open here: not its output, which ctest reads
    // to its end, nor its sockets.
    if (from_test <= STDERR_FILENO)
        from_test = ::fcntl(from_test, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int null_fd = ::open("/dev/null", O_RDWR);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (null_fd >= 0 && null_fd != fd)
            ::dup2(null_fd, fd);
    ::syscall(SYS_close_range, static_cast<unsigned>(STDERR_FILENO + 1), static_cast<unsigned>(from_test - 1), 0u);
    ::syscall(SYS_close_range, static_cast<unsigned>(from_test + 1), ~0u, 0u);
    ::prctl(PR_SET_NAME, "ruvi-test-keep", 0, 0, 0);

    static pid_t groups[kMaxGroups];
    int count = 0;
    for (;;) {
        int32_t record = 0;
        const ssize_t got = ::read(from_test, &record, sizeof record);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != static_cast<ssize_t>(sizeof record))
            break;
        if (record > 0 && count < kMaxGroups) {
            groups[count++] = record;
        } else if (record < 0) {
            for (int index = 0; index < count; ++index) {
                if (groups[index] == -record) {
                    groups[index] = groups[--count];
                    break;
                }
            }
        }
    }
    for (int index = 0; index < count; ++index)
        ::kill(-groups[index], SIGKILL);
    ::_exit(0);
}

// The write end of the keeper's pipe (close-on-exec: a program started never
// holds it), started at the first call of each process; -1 when it could not be.
inline int KeeperFd()
{
    static std::mutex mutex;
    static int fd = -1;
    static pid_t owner = 0;
    std::lock_guard<std::mutex> lock(mutex);
    if (owner == ::getpid())
        return fd;
    // A forked child of the test gets a keeper of its own, so that its groups
    // end with it rather than with the test; the parent's is not its to hold.
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    owner = ::getpid();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const pid_t keeper = ::fork();
    if (keeper == 0)
        RunKeeper(fds[0]);
    ::close(fds[0]);
    if (keeper < 0) {
        ::close(fds[1]);
        return -1;
    }
    fd = fds[1];
    return fd;
}

inline void Tell(int32_t record)
{
    const int fd = KeeperFd();
    if (fd < 0)
        return;
    while (::write(fd, &record, sizeof record) < 0 && errno == EINTR) {
    }
}

}  // namespace child_lifetime_detail

// The group is killed once the test process is gone; a no-op for group <= 0.
inline void KeepGroup(pid_t group)
{
    if (group > 0)
        child_lifetime_detail::Tell(static_cast<int32_t>(group));
}

// The group has been killed or has ended; its number may be used again.
inline void ReleaseGroup(pid_t group)
{
    if (group > 0)
        child_lifetime_detail::Tell(-static_cast<int32_t>(group));
}

}  // namespace ruvi_test

#endif
