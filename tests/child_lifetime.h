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
#include <mutex>
#include <string>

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

// Runs path with argv and envp in a child that ends with the calling thread.
// In the child, prepare() runs first: async-signal-safe calls only (setpgid,
// open, dup2), and false when the child cannot run. In the parent,
// started(pid) runs at once, before the outcome is known. 0, or the errno
// that kept the program from running: the child has then been reaped, its
// status into *status when given, and *pid is -1.
template <class Prepare, class Started>
int SpawnEndingWithThread(pid_t* pid, const char* path, char* const argv[], char* const envp[],
                          const Prepare& prepare, const Started& started, int* status = nullptr)
{
    *pid = -1;
    int exec_error[2];
    if (::pipe2(exec_error, O_CLOEXEC) != 0)
        return errno;
    *pid = ForkEndingWithThread();
    if (*pid == 0) {
        if (prepare())
            ::execve(path, argv, envp);
        const int error = errno;
        ssize_t ignored = ::write(exec_error[1], &error, sizeof error);
        (void)ignored;
        ::_exit(127);
    }
    int error = *pid < 0 ? errno : 0;
    ::close(exec_error[1]);
    if (*pid > 0) {
        started(*pid);
        ssize_t got = 0;
        while ((got = ::read(exec_error[0], &error, sizeof error)) < 0 && errno == EINTR) {
        }
        if (got == static_cast<ssize_t>(sizeof error)) {
            while (::waitpid(*pid, status, 0) < 0 && errno == EINTR) {
            }
            *pid = -1;
        } else {
            error = 0;
        }
    }
    ::close(exec_error[0]);
    return error;
}

// posix_spawn(pid, path, nullptr, nullptr, argv, environ), with a child that
// ends with the calling thread: 0, or the errno that kept the program from running.
inline int SpawnEndingWithThread(pid_t* pid, const char* path, char* const argv[])
{
    return SpawnEndingWithThread(
        pid, path, argv, environ, [] { return true; }, [](pid_t) {});
}

namespace child_lifetime_detail {

// The keeper's work, in a shell: a line "N" keeps group N, "-N" releases it,
// and the end of the pipe kills what is still kept. A program of its own
// rather than a fork of the test's: someone who ends a test program by a
// match on its command line must not end the keeper with it.
constexpr const char* kKeeperScript =
    "trap '' INT HUP TERM QUIT PIPE\n"
    "kept=' '\n"
    "while read -r group; do\n"
    "  case $group in\n"
    "    -*) group=${group#-}\n"
    "        case $kept in *\" $group \"*) kept=\"${kept%% $group *} ${kept#* $group }\";; esac ;;\n"
    "    *) kept=\"$kept$group \" ;;\n"
    "  esac\n"
    "done\n"
    "for group in $kept; do kill -s KILL -- \"-$group\" 2>/dev/null; done\n";

// Between fork and exec, so only async-signal-safe calls: the test process
// may run threads.
[[noreturn]] inline void RunKeeper(int from_test)
{
    ::setsid();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int signal_number : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE})
        ::sigaction(signal_number, &ignore, nullptr);
    // The pipe becomes its input. Nothing of the test stays open here: not
    // its output, which ctest reads to its end, nor its sockets.
    const int moved = ::fcntl(from_test, F_DUPFD, STDERR_FILENO + 1);
    if (moved < 0 || ::dup2(moved, STDIN_FILENO) < 0)
        ::_exit(127);
    const int null_fd = ::open("/dev/null", O_RDWR);
    for (int fd = STDOUT_FILENO; fd <= STDERR_FILENO; ++fd)
        if (null_fd >= 0 && null_fd != fd)
            ::dup2(null_fd, fd);
    ::syscall(SYS_close_range, static_cast<unsigned>(STDERR_FILENO + 1), ~0u, 0u);
    ::execl("/bin/sh", "ruvi-test-keep", "-c", kKeeperScript, static_cast<char*>(nullptr));
    ::_exit(127);
}

struct Keeper {
    int fd = -1;  // the write end of its pipe
    pid_t pid = -1;
};

// This process's keeper, started at its first call; fd is -1 when it could
// not be. The pipe is close-on-exec: a program started never holds it.
inline Keeper KeeperOfThisProcess()
{
    static std::mutex mutex;
    static Keeper keeper;
    static pid_t owner = 0;
    std::lock_guard<std::mutex> lock(mutex);
    if (owner == ::getpid())
        return keeper;
    // A forked child of the test gets a keeper of its own, so that its groups
    // end with it rather than with the test; the parent's is not its to hold.
    if (keeper.fd >= 0)
        ::close(keeper.fd);
    keeper = Keeper{};
    owner = ::getpid();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return keeper;
    const pid_t pid = ::fork();
    if (pid == 0)
        RunKeeper(fds[0]);
    ::close(fds[0]);
    if (pid < 0) {
        ::close(fds[1]);
        return keeper;
    }
    keeper = Keeper{fds[1], pid};
    return keeper;
}

inline void Tell(const std::string& record)
{
    const int fd = KeeperOfThisProcess().fd;
    if (fd < 0)
        return;
    // One write below PIPE_BUF: lines from two threads never interleave.
    const std::string line = record + "\n";
    while (::write(fd, line.data(), line.size()) < 0 && errno == EINTR) {
    }
}

}  // namespace child_lifetime_detail

// The group is killed once the test process is gone; a no-op for group <= 0.
inline void KeepGroup(pid_t group)
{
    if (group > 0)
        child_lifetime_detail::Tell(std::to_string(group));
}

// The group has been killed or has ended; its number may be used again.
inline void ReleaseGroup(pid_t group)
{
    if (group > 0)
        child_lifetime_detail::Tell("-" + std::to_string(group));
}

}  // namespace ruvi_test

#endif
