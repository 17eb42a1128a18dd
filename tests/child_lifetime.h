// What a test starts ends with the test, however the test ends: a failed
// assertion, a trap of --gtest_break_on_failure, a crash or kill -9. That is
// every process it starts through one of the two means below, and whatever a
// program whose group it keeps starts within that group. A short command the
// test runs and waits for at once (RunCommand, RunProgram, std::system) is
// left to end on its own; what a daemon under test starts in a group of its
// own is not reached either (below).
//
// Two means, each for what the other cannot reach:
// - DieWithParent, in a child between fork and exec (or ForkEndingWithThread
//   and SpawnEndingWithThread, which call it): the kernel kills the child
//   when the thread that forked it ends. It follows the thread, not the
//   process, so it belongs where the test's own thread starts the child, and
//   it reaches that one process only, not what the child starts in turn.
// - KeepGroup: a process group of the test's (a daemon and what it forks into
//   that group: supervise and its service, nginx and its workers) is killed
//   whole by a keeper process once the process that kept it is gone: the
//   test, or a forked child of it. The test program's keeper starts with the
//   program, a forked child's at its first call. A keeper is a program of its
//   own, in a session of its own, and no child of the test's: a Ctrl-C, a
//   kill of the test's group and a ctest time-out, which kills the test's
//   tree of processes from parent to child, all leave it to do its work, and
//   it kills what left that tree but stays in a kept group. It learns of the
//   end when the last descriptor of the test's end of its socket closes. (A
//   forked child that is a sub-reaper, or descends from one, gets its keeper
//   back as a descendant of that sub-reaper, where a time-out kills it; what
//   leaves the child's tree comes back there too while the sub-reaper stays one.)
//
// The same keeper removes the temporary folders the process made with
// MakeTempDir (or ScopedTempDir), after its kills, unless RemoveTempDir
// removed them first: each with all it holds, but never what a link in it
// leads to, nor a mount point at or below it with what is in it, and only
// while the path is still that folder (its device, inode and birth time), so
// that a folder another made at the path after the test removed its own
// stays. A mount point is known by the mount table (/proc/self/mountinfo) of
// the mount namespace that the removal works in: the keeper's is that of the
// process that started it, at its first call, and RemoveTempDir reads its
// own thread's. Device numbers alone would not tell a bind mount of a folder
// of the same file system. A folder so left in part stays the keeper's.
//
// A folder that cannot be made (a TMPDIR that does not exist) ends the caller
// with an exception that says why, which GoogleTest reports as the test's
// failure (off GoogleTest's thread, in a forked child or a thread, the process
// ends with the reason on standard error): no caller goes on with a path of
// "" to write into "/".
//
// Neither reaches a process that a daemon under test starts in a group or a
// session of its own. ruvid's programs (ruvid_platform_exec.cpp), webstatus's
// (webstatus_program.cpp) and the device's host commands (HostCommand.cpp)
// each get a group of their own, so that the daemon's time limit or kill
// reaches what they start in turn. When a test ends with its daemon still
// running, by its own Kill or through the keeper, SIGKILL ends the daemon's
// group alone: such a program runs on until it ends by itself (a stand-in
// that waits, as a test of a time limit gives, runs out its wait).
//
// A group is killed only while its number is still the test's: while the
// leader runs or is a zombie not yet reaped (waitid with WNOWAIT sees its end
// without reaping it). Once the leader is reaped and the group is empty, the
// number may be given to another process's new group or session. So a kept
// group's leader is never reaped before ReleaseGroup, unless a process of the
// test's holds the number meanwhile (ChildProcess::Reap): the group is killed,
// then released, then the leader reaped. While the test lives, what it keeps
// is its own. Once it is gone, its leaders are reaped by others, and the keeper
// kills a group only while its leader is still the process the test started
// (known by pid and start time, running or a zombie) or, that leader gone,
// while the group, in the test's session, still has a process that began
// before the keeper saw the test's end: a number stays taken while any
// process carries it. Not told apart: a group that another process of the
// test's session began with the same number after the test's end and before
// the keeper looked, and whose leader has ended too; the numbers would have
// to come round to it in that moment.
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
//   waitpid(pid, &status, 0);
#ifndef RUVI_TESTS_CHILD_LIFETIME_H
#define RUVI_TESTS_CHILD_LIFETIME_H

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "detached_helper.h"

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
// open, dup2), and false, with errno set, when the child cannot run. The
// calling thread waits until the child has reached its exec or ended (as
// vfork waits, the child having a copy of the memory as fork gives it), and
// no fork handler runs in either. Then, in the parent, started(pid) runs,
// before the outcome is told. 0, or the errno that kept the program from
// running (ETIMEDOUT for a child that did not get to its exec within the
// patience below, and was killed there; ECANCELED for one that ended before
// it otherwise, by a signal from elsewhere, say; both said on standard
// error): the child has then been reaped, its status into *status when
// given, and *pid is -1. Before that reap, unrun(pid) runs when given, while
// the child's zombie still holds its number (a group kept for it is
// released there).
//
// The parent learns of the exec from the kernel, which lets the waiting
// thread go on as the child's exec replaces its memory, and of an exec that
// failed from a page the two share, never from a descriptor: a child that
// another thread forks meanwhile inherits every descriptor and, going on
// without exec, would hold one open for as long as it lives. A start waits
// for its own child alone, and its outcome is that child's.
namespace child_lifetime_detail {

// A child has only to get from its fork to its exec. One that has not within
// this is held up for good (by a lock it inherited taken, say): it is ended
// by a timer of its own, and its start fails with ETIMEDOUT, rather than the
// test waiting without end. A variable for the tests that show it.
inline int exec_patience_ms = 60000;

inline long long MonotonicMilliseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// What the child of a start has told its parent in the page they share: it
// has not got to its exec, it is at its exec, or (any other value) the errno
// that kept the program from running.
constexpr int kNotAtExec = -1;
constexpr int kAtExec = -2;

// clone with CLONE_VFORK and without CLONE_VM: a child as fork makes it, for
// which the calling thread waits until it has executed its program or ended.
// A system call of its own, not glibc's fork: no fork handler runs, so the
// child takes none of the locks (an allocator's among them) that another
// thread may have held at the fork. The arguments after the flags are zero,
// since their order differs between i386 and x86_64.
inline pid_t CloneWaitingForExec()
{
    return static_cast<pid_t>(::syscall(SYS_clone, static_cast<long>(CLONE_VFORK | SIGCHLD), 0L, 0L, 0L, 0L));
}

// In the child: SIGKILL once the patience has passed. execve deletes a POSIX
// timer (alarm's and setitimer's would outlive it). The system calls
// themselves: glibc's timer_create is not async-signal-safe. 0 or the
// errno; *timer is the kernel's timer_t.
inline int EndChildAfterPatience(int* timer)
{
    sigevent end{};
    end.sigev_notify = SIGEV_SIGNAL;
    end.sigev_signo = SIGKILL;
    if (::syscall(SYS_timer_create, static_cast<long>(CLOCK_MONOTONIC), &end, timer) != 0)
        return errno;
    // The itimerspec of SYS_timer_settime in longs: 64-bit on x86_64, the
    // 32-bit old timespec on i386.
    const long patience = exec_patience_ms > 0 ? exec_patience_ms : 1;
    const struct {
        long interval_seconds;
        long interval_nanoseconds;
        long value_seconds;
        long value_nanoseconds;
    } when{0, 0, patience / 1000, patience % 1000 * 1000000};
    if (::syscall(SYS_timer_settime, static_cast<long>(*timer), 0L, &when, nullptr) != 0)
        return errno;
    return 0;
}

// The child of a start, after the clone: it says where it got to in said
// and ends unless its exec succeeds. The timer ends with its exec; it is
// taken off before, though, so that the program it runs never gets its
// signal, also at the very end of the patience.
template <class Prepare>
[[noreturn]] void RunStartedChild(pid_t parent, std::atomic<int>* said, const char* path, char* const argv[],
                                  char* const envp[], const Prepare& prepare)
{
    int timer = -1;
    int error = EndChildAfterPatience(&timer);
    if (error == 0) {
        DieWithParent(parent);
        if (prepare()) {
            ::syscall(SYS_timer_delete, static_cast<long>(timer));
            said->store(kAtExec);
            ::execve(path, argv, envp);
        }
        error = errno != 0 ? errno : ECANCELED;
    }
    said->store(error);
    ::_exit(127);
}

// The child's word once the clone has returned. A kernel's CLONE_VFORK
// returns once the child has executed its program or ended, so the word is
// there, or the child is on its way to its end. A user-mode emulator
// (qemu-i386, where the kernel refuses 32-bit programs) makes the clone a
// plain fork: there the child may still be on its way to its exec, and its
// word or end is awaited, bounded by its own timer and then by a kill. There
// an exec that fails after the word kAtExec shows as the program's exit
// status 127.
inline int AwaitWordOrEnd(pid_t pid, const std::atomic<int>* said)
{
    const long long give_up = MonotonicMilliseconds() + exec_patience_ms + 5000;
    for (;;) {
        const int word = said->load();
        if (word != kNotAtExec)
            return word;
        siginfo_t ended{};
        const int waited = ::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT | WNOHANG);
        if ((waited == 0 && ended.si_pid == pid) || (waited < 0 && errno != EINTR))
            return said->load();
        if (MonotonicMilliseconds() >= give_up)
            ::kill(pid, SIGKILL);
        const timespec moment{0, 1000000};
        ::nanosleep(&moment, nullptr);
    }
}

}  // namespace child_lifetime_detail

template <class Prepare, class Started>
int SpawnEndingWithThread(pid_t* pid, const char* path, char* const argv[], char* const envp[],
                          const Prepare& prepare, const Started& started, int* status = nullptr,
                          const std::function<void(pid_t)>& unrun = nullptr)
{
    using namespace child_lifetime_detail;
    *pid = -1;
    void* const page = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                              -1, 0);
    if (page == MAP_FAILED)
        return errno;
    std::atomic<int>* const said = new (page) std::atomic<int>(kNotAtExec);
    const pid_t parent = ::getpid();
    const long long began = MonotonicMilliseconds();
    *pid = CloneWaitingForExec();
    if (*pid == 0)
        RunStartedChild(parent, said, path, argv, envp, prepare);
    int error = *pid < 0 ? errno : 0;
    if (*pid > 0) {
        started(*pid);
        error = AwaitWordOrEnd(*pid, said);
        if (error == kAtExec) {
            error = 0;
        } else {
            if (error == kNotAtExec) {
                // Ended before its exec without a word: by the patience's
                // timer, or by a signal from elsewhere.
                siginfo_t ended{};
                while (::waitid(P_PID, static_cast<id_t>(*pid), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
                }
                const bool timed_out = ended.si_code == CLD_KILLED && ended.si_status == SIGKILL &&
                                       MonotonicMilliseconds() - began >= exec_patience_ms;
                if (timed_out)
                    std::fprintf(stderr, "ruvi_test: child %d did not reach its exec of %s within %d ms: killed\n",
                                 static_cast<int>(*pid), path, exec_patience_ms);
                else
                    std::fprintf(stderr, "ruvi_test: child %d ended before its exec of %s (%s %d)\n",
                                 static_cast<int>(*pid), path,
                                 ended.si_code == CLD_EXITED ? "exit status" : "signal", ended.si_status);
                std::fflush(stderr);
                error = timed_out ? ETIMEDOUT : ECANCELED;
            }
            if (unrun)
                unrun(*pid);
            while (::waitpid(*pid, status, 0) < 0 && errno == EINTR) {
            }
            *pid = -1;
        }
    }
    ::munmap(page, sizeof(std::atomic<int>));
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

// The keeper's work, in a shell: a line "N START SESSION" keeps group N (its
// leader's start time and session), "-N" releases it, "d ID PATH" keeps a
// folder (ID its device, inode and birth time as stat -c %d:%i:%.9W gives
// them), "-d ID PATH" lets it go, and the end of its input kills what is
// still kept and still the test's (above), then removes the folders. The fields of
// /proc/<pid>/stat are counted from the state on, after the name, which may
// hold anything: 3 the group, 4 the session, 20 the start time. A program of
// its own rather than a fork of the test's: someone who ends a test program
// by a match on its command line must not end the keeper with it.
constexpr const char* kKeeperScript =
    "trap '' INT HUP TERM QUIT PIPE\n"
    "nl='\n'\n"
    "kept=' ' folders=$nl\n"
    "while read -r group start session; do\n"
    "  case $group in\n"
    // The path is the rest of the line, spaces and all: it begins with a
    // slash and ends with the letters mkdtemp chose.
    "    d) folders=\"$folders$start $session$nl\" ;;\n"
    "    -d) entry=\"$nl$start $session$nl\"\n"
    "        case $folders in *\"$entry\"*) folders=\"${folders%%\"$entry\"*}$nl${folders#*\"$entry\"}\" ;; esac ;;\n"
    "    -*) group=${group#-}\n"
    "        case $kept in *\" $group:\"*) kept=\"${kept%% $group:*} ${kept#* $group:* }\";; esac ;;\n"
    "    *) kept=\"$kept$group:$start:$session \" ;;\n"
    "  esac\n"
    "done\n"
    "kill_kept() {\n"
    "[ \"$kept\" = ' ' ] && return\n"
    "close=') '\n"
    // A /proc of another PID namespace names other processes: nothing is
    // known then, and nothing killed.
    "read -r stat </proc/self/stat && [ \"${stat%% *}\" = \"$$\" ] || return\n"
    // A process begun now, in a subshell, gives the time in the units of
    // the start times.
    "now=$(read -r stat </proc/self/stat && set -- ${stat##*\"$close\"} && echo \"${20}\")\n"
    "members=' '\n"
    "for process in /proc/[0-9]*; do\n"
    "  { read -r stat <\"$process/stat\"; } 2>/dev/null || continue\n"
    "  set -- ${stat##*\"$close\"}\n"
    "  members=\"$members$3:$4:${20} \"\n"
    "done\n"
    "for entry in $kept; do\n"
    "  group=${entry%%:*} rest=${entry#*:}\n"
    "  start=${rest%%:*} session=${rest#*:}\n"
    "  if { read -r stat <\"/proc/$group/stat\"; } 2>/dev/null; then\n"
    // The number is a process's: the leader's, or another's that took it.
    "    set -- ${stat##*\"$close\"}\n"
    "    [ \"${20}\" = \"$start\" ] || continue\n"
    "  else\n"
    "    ours=\n"
    "    for member in $members; do\n"
    "      case $member in \"$group:$session:\"*) [ \"${member##*:}\" -le \"$now\" ] && ours=1 && break ;; esac\n"
    "    done\n"
    "    [ -n \"$ours\" ] || continue\n"
    "  fi\n"
    "  kill -s KILL -- \"-$group\" 2>/dev/null\n"
    "done\n"
    "}\n"
    "kill_kept\n"
    // The folders once what could write in them is gone. One is removed only
    // while it is still the test's: device, inode and birth time, since a
    // path made again after the test removed its own may get the freed
    // inode. rm is given the folder itself, never a link, and never follows
    // one. A mount point at or below it is left with what is in it: the
    // mount table says which, in the keeper's own namespace, the one its rm
    // works in. It writes a space, tab, line feed and backslash as \040,
    // \011, \012 and \134. --one-file-system alone would enter a bind mount
    // of a folder on the same file system; it stays, for mounts of other
    // ones that the table was read too early to show. A table that cannot be
    // read (a /proc that shows no keeper) leaves every folder. A process
    // killed a moment ago may still add a file, which fails one rm.
    "PATH=/usr/bin:/bin\n"
    "set -f\n"
    "IFS=$nl\n"
    "tab='\t'\n"
    "decode() {\n"
    "  rest=$1 plain=\n"
    "  while :; do\n"
    "    case $rest in *\\\\*) ;; *) break ;; esac\n"
    "    plain=$plain${rest%%\\\\*}\n"
    "    rest=${rest#*\\\\}\n"
    "    code=${rest%\"${rest#???}\"}\n"
    "    rest=${rest#???}\n"
    "    case $code in 040) plain=\"$plain \" ;; 011) plain=$plain$tab ;; 012) plain=$plain$nl ;;"
    " *) plain=\"$plain\\\\\" ;; esac\n"
    "  done\n"
    "  plain=$plain$rest\n"
    "}\n"
    "mounts=$nl\n"
    "while IFS=' ' read -r _ _ _ _ point _; do decode \"$point\"; mounts=$mounts$plain$nl; done"
    " </proc/self/mountinfo || folders=\n"
    // What is in a folder that a mount point lies below: each entry that
    // holds none goes whole; one that holds one is cleared the same way.
    "clear_around() {\n"
    "  local entry\n"
    "  set +f\n"
    "  for entry in \"$1\"/* \"$1\"/.[!.]* \"$1\"/..?*; do\n"
    "    [ -e \"$entry\" ] || [ -L \"$entry\" ] || continue\n"
    "    case $mounts in\n"
    "      *\"$nl$entry$nl\"*) ;;\n"
    "      *\"$nl$entry/\"*) [ -d \"$entry\" ] && [ ! -L \"$entry\" ] && clear_around \"$entry\" &&"
    " rmdir -- \"$entry\" 2>/dev/null ;;\n"
    "      *) rm -rf --one-file-system -- \"$entry\" 2>/dev/null ;;\n"
    "    esac\n"
    "  done\n"
    "  return 0\n"
    "}\n"
    "for entry in $folders; do\n"
    "  id=${entry%% *} path=${entry#* }\n"
    "  for try in 1 2 3; do\n"
    "    [ -d \"$path\" ] && [ ! -L \"$path\" ] || break\n"
    "    [ \"$(stat -c %d:%i:%.9W -- \"$path\" 2>/dev/null)\" = \"$id\" ] || break\n"
    // The table names each mount point by its path without links.
    "    real=$(readlink -f -- \"$path\") && [ -n \"$real\" ] || break\n"
    "    case $mounts in\n"
    "      *\"$nl$real$nl\"*) break ;;\n"
    "      *\"$nl$real/\"*) clear_around \"$real\"; rmdir -- \"$real\" 2>/dev/null && break ;;\n"
    "      *) rm -rf --one-file-system -- \"$real\" 2>/dev/null && break ;;\n"
    "    esac\n"
    "  done\n"
    "done\n"
    "exit 0\n";

// Between fork and exec (detached_helper.h): the socket becomes its input.
[[noreturn]] inline void RunKeeper(int from_test)
{
    if (BecomeDetachedHelper(from_test, -1, false))
        ::execl("/bin/sh", "ruvi-test-keep", "-c", kKeeperScript, static_cast<char*>(nullptr));
    ::_exit(127);
}

// The fields of /proc/<pid>/stat the keeper goes by: "START SESSION", or
// "-1 -1", which matches no process, when they cannot be read.
inline std::string KeeperFieldsOf(pid_t pid)
{
    char line[1024];
    ssize_t got = -1;
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        got = ::read(fd, line, sizeof line - 1);
        ::close(fd);
    }
    const char* close = nullptr;
    if (got > 0) {
        line[got] = '\0';
        close = std::strrchr(line, ')');
    }
    std::string session;
    std::string start;
    if (close != nullptr) {
        // From the state on: 4 the session, 20 the start time.
        const char* field = close + 1;
        for (int index = 1; index <= 20 && *field != '\0'; ++index) {
            while (*field == ' ')
                ++field;
            const char* end = field;
            while (*end != ' ' && *end != '\0' && *end != '\n')
                ++end;
            if (index == 4)
                session.assign(field, end);
            else if (index == 20)
                start.assign(field, end);
            field = end;
        }
    }
    if (session.empty() || start.empty())
        return "-1 -1";
    return start + " " + session;
}

struct Keeper {
    int fd = -1;  // the test's end of its socket
    pid_t pid = -1;
    // A word to it failed: no later one is sent (below).
    bool lost = false;
};

// This process's keeper, started at its first call (the test program's as
// the program starts, below); fd is -1 when it could not be. A socket rather than a pipe: a word to a keeper that died fails
// with EPIPE (send with MSG_NOSIGNAL) instead of ending the test by SIGPIPE.
// It is close-on-exec: a program started never holds it.
// Its state, and that of ReportKeeperLost. A child forked by one thread while
// another held one of the locks (a Tell, the keeper's own start) would find
// it taken for good: the child's copies are made anew, unlocked, as the fork
// returns there, before any code of the child's runs.
inline std::mutex keeper_mutex;
inline Keeper keeper_of_owner;
inline pid_t keeper_owner = 0;
inline std::mutex keeper_lost_mutex;

inline void UnlockKeeperStateInChild()
{
    new (&keeper_mutex) std::mutex;
    new (&keeper_lost_mutex) std::mutex;
}

inline const int keeper_fork_handler = ::pthread_atfork(nullptr, nullptr, UnlockKeeperStateInChild);

// A keeper that lives but reads nothing (stopped, say) must not hold a test
// in a send for good: one that waits this long fails as a lost keeper's. Read
// as a keeper starts; a variable for the test that shows it.
inline time_t tell_patience_seconds = 30;

inline Keeper KeeperOfThisProcess()
{
    Keeper& keeper = keeper_of_owner;
    pid_t& owner = keeper_owner;
    std::lock_guard<std::mutex> lock(keeper_mutex);
    if (owner == ::getpid())
        return keeper;
    // A forked child of the test gets a keeper of its own, so that its groups
    // end with it rather than with the test; the parent's is not its to hold.
    if (keeper.fd >= 0)
        ::close(keeper.fd);
    keeper = Keeper{};
    owner = ::getpid();
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return keeper;
    const timeval patience{tell_patience_seconds, 0};
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    // The keeper is the child of a child that ends at once, so that it is no
    // child of the test's; that child tells the test its number.
    const pid_t middle = ::fork();
    if (middle == 0) {
        const pid_t pid = ::fork();
        if (pid == 0)
            RunKeeper(fds[0]);
        const bool told = pid > 0 && ::write(fds[0], &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid);
        ::_exit(told ? 0 : 127);
    }
    ::close(fds[0]);
    int status = -1;
    while (middle > 0 && ::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t pid = -1;
    if (middle < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        ::recv(fds[1], &pid, sizeof pid, MSG_DONTWAIT) != static_cast<ssize_t>(sizeof pid)) {
        ::close(fds[1]);
        return keeper;
    }
    keeper = Keeper{fds[1], pid};
    return keeper;
}

// The test program's keeper starts with the program, before any code of the
// test's runs: one started later by a test that has made itself a sub-reaper
// would stay its child.
inline const bool keeper_started_with_program = KeeperOfThisProcess().fd >= 0;

// Said once for each keeper: the test goes on without the guard.
inline void ReportKeeperLost(pid_t keeper, int error)
{
    static pid_t reported = 0;
    std::lock_guard<std::mutex> lock(keeper_lost_mutex);
    if (reported == keeper)
        return;
    reported = keeper;
    std::fprintf(stderr,
                 "ruvi_test: the keeper (pid %d) of test process %d is gone (%s): the process groups the "
                 "test keeps are no longer killed, nor its folders removed, should the test end first\n",
                 static_cast<int>(keeper), static_cast<int>(::getpid()), std::strerror(error));
    std::fflush(stderr);
}

// After a word that failed, the keeper is lost for the rest of this
// process's life: a keeper that let one word wait out the patience would
// let each later one wait as long, and a test that tells often would run
// past its own limit. Its socket stays open: a keeper that reads again
// later must not take its end for the test's and kill what the test keeps.
inline void ForgetKeeper(const Keeper& keeper)
{
    std::lock_guard<std::mutex> lock(keeper_mutex);
    if (keeper_owner == ::getpid() && keeper_of_owner.fd == keeper.fd)
        keeper_of_owner.lost = true;
}

inline void Tell(const std::string& record)
{
    const Keeper keeper = KeeperOfThisProcess();
    if (keeper.fd < 0 || keeper.lost)
        return;
    // One short send: a stream socket queues it whole, so lines from two
    // threads never interleave. A send that waited tell_patience_seconds
    // fails with EAGAIN, as one to a keeper that is gone fails with EPIPE.
    const std::string line = record + "\n";
    ssize_t sent = 0;
    while ((sent = ::send(keeper.fd, line.data(), line.size(), MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    if (sent < 0) {
        const int error = errno;
        ForgetKeeper(keeper);
        ReportKeeperLost(keeper.pid, error);
    }
}

}  // namespace child_lifetime_detail

// The group is killed once the test process is gone; a no-op for group <= 0.
// Called while its leader, a child of the caller's, is not yet reaped.
inline void KeepGroup(pid_t group)
{
    if (group > 0)
        child_lifetime_detail::Tell(std::to_string(group) + " " + child_lifetime_detail::KeeperFieldsOf(group));
}

// The group has been killed or has ended; its number may be used again.
inline void ReleaseGroup(pid_t group)
{
    if (group > 0)
        child_lifetime_detail::Tell("-" + std::to_string(group));
}

namespace child_lifetime_detail {

// What tells a folder from one made again at its path: device, inode and
// birth time, as the keeper reads them with stat -c %d:%i:%.9W (which gives
// 0.000000000 for a birth time the file system does not keep); "" when it is
// no folder.
inline std::string FolderIdentity(const std::string& path)
{
    struct statx made {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &made) != 0 ||
        !S_ISDIR(made.stx_mode))
        return "";
    std::string birth = "0.000000000";
    if ((made.stx_mask & STATX_BTIME) != 0) {
        char text[48];
        std::snprintf(text, sizeof text, "%lld.%09u", static_cast<long long>(made.stx_btime.tv_sec),
                      static_cast<unsigned>(made.stx_btime.tv_nsec));
        birth = text;
    }
    return std::to_string(static_cast<unsigned long long>(makedev(made.stx_dev_major, made.stx_dev_minor))) + ":" +
           std::to_string(static_cast<unsigned long long>(made.stx_ino)) + ":" + birth;
}

}  // namespace child_lifetime_detail

namespace child_lifetime_detail {

// The test program's process: GoogleTest runs the tests on its main thread.
inline const pid_t program_process = ::getpid();

// Where MakeTempDir makes its folders: TMPDIR, else /tmp.
inline std::string TempDirBase()
{
    const char* base = std::getenv("TMPDIR");
    return base != nullptr && base[0] != '\0' ? base : "/tmp";
}

// A folder of MakeTempDir's could not be made: where GoogleTest catches an
// exception, one says why and fails the test at the point it stands (the
// fixture's constructor, SetUp, the body). Elsewhere an exception would end
// the program without a word (a thread) or run the rest of the tests in a
// copy of it (a forked child): there the reason goes to standard error and
// the process ends, its caller seeing its end.
[[noreturn]] inline void FailToMakeTempDir(int error)
{
    if (::getpid() == program_process && ::gettid() == program_process)
        throw std::system_error(error, std::generic_category(), "cannot make a temporary folder under " + TempDirBase());
    std::fprintf(stderr, "ruvi_test: cannot make a temporary folder under %s: %s\n", TempDirBase().c_str(),
                 std::strerror(error));
    std::fflush(stderr);
    ::_exit(1);
}

// The mount points of this thread's mount namespace (a thread of the test's
// may have one of its own), as its mount table names them: by their paths
// without links, a space, tab, line feed and backslash written \040, \011,
// \012 and \134. False when the table cannot be read.
inline bool ReadMountPoints(std::vector<std::string>* points)
{
    std::FILE* table = std::fopen("/proc/thread-self/mountinfo", "re");
    if (table == nullptr)
        return false;
    char* line = nullptr;
    size_t size = 0;
    while (::getline(&line, &size, table) > 0) {
        // The fifth field.
        const char* field = line;
        for (int skipped = 0; skipped < 4 && field != nullptr; ++skipped) {
            field = std::strchr(field, ' ');
            if (field != nullptr)
                ++field;
        }
        if (field == nullptr)
            continue;
        std::string point;
        for (; *field != ' ' && *field != '\n' && *field != '\0'; ++field) {
            const auto octal = [](char digit) { return digit >= '0' && digit <= '7'; };
            if (field[0] == '\\' && octal(field[1]) && octal(field[2]) && octal(field[3])) {
                point += static_cast<char>((field[1] - '0') * 64 + (field[2] - '0') * 8 + (field[3] - '0'));
                field += 3;
            } else {
                point += *field;
            }
        }
        points->push_back(point);
    }
    std::free(line);
    std::fclose(table);
    return true;
}

inline bool IsMountPoint(const std::string& path, const std::vector<std::string>& points)
{
    for (const std::string& point : points)
        if (point == path)
            return true;
    return false;
}

inline bool HoldsMountPoint(const std::string& path, const std::vector<std::string>& points)
{
    for (const std::string& point : points)
        if (point.size() > path.size() + 1 && point.compare(0, path.size(), path) == 0 && point[path.size()] == '/')
            return true;
    return false;
}

// Removes what is in folder but its mount points, with what is in them, and
// the folders on the way to them, which are cleared the same way.
inline void ClearAround(const std::string& folder, const std::vector<std::string>& points)
{
    std::vector<std::string> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error))
        entries.push_back(entry->path().string());
    for (const std::string& path : entries) {
        std::error_code ignored;
        if (IsMountPoint(path, points))
            continue;
        if (!HoldsMountPoint(path, points)) {
            std::filesystem::remove_all(path, ignored);
        } else if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ignored))) {
            ClearAround(path, points);
            std::filesystem::remove(path, ignored);
        }
    }
}

}  // namespace child_lifetime_detail

// A new folder of the test's, prefix followed by six letters mkdtemp
// chooses, under $TMPDIR or else /tmp: its absolute path, or "" with errno
// set. The keeper removes it with all it holds once the process that made
// it is gone (the test, or a forked child of it), unless RemoveTempDir did.
// For a caller that says itself why it goes no further; MakeTempDir for the
// rest.
inline std::string TryMakeTempDir(const std::string& prefix)
{
    std::string pattern = child_lifetime_detail::TempDirBase();
    if (pattern[0] != '/') {
        std::error_code error;
        pattern = std::filesystem::absolute(pattern, error).string();
        if (error) {
            errno = error.value();
            return "";
        }
    }
    if (pattern.back() != '/')
        pattern += '/';
    pattern += prefix + "XXXXXX";
    // A record is one line.
    if (pattern.find('\n') != std::string::npos) {
        errno = EINVAL;
        return "";
    }
    if (::mkdtemp(pattern.data()) == nullptr)
        return "";
    const std::string identity = child_lifetime_detail::FolderIdentity(pattern);
    if (identity.empty()) {
        const int error = errno;
        ::rmdir(pattern.c_str());
        errno = error;
        return "";
    }
    child_lifetime_detail::Tell("d " + identity + " " + pattern);
    return pattern;
}

// Why TryMakeTempDir made no folder, from the errno it left: "cannot make a
// temporary folder under TMPDIR: reason", as MakeTempDir's failure says it.
inline std::string TempDirFailure(int error)
{
    return "cannot make a temporary folder under " + child_lifetime_detail::TempDirBase() + ": " +
           std::strerror(error);
}

// TryMakeTempDir's folder, never "": one that cannot be made fails the test
// with the reason, in an exception (or, off GoogleTest's thread, by the
// process's end), so that no path is ever built on "".
inline std::string MakeTempDir(const std::string& prefix)
{
    const std::string path = TryMakeTempDir(prefix);
    if (path.empty())
        child_lifetime_detail::FailToMakeTempDir(errno != 0 ? errno : EIO);
    return path;
}

// Removes a folder of MakeTempDir's with all it holds, but a mount point at
// or below it with what is in it (above); the keeper lets it go once it is
// gone. One left, in part or whole, stays the keeper's: it removes what it
// can of it at the end, as a test killed while removing it leaves it too.
inline void RemoveTempDir(const std::string& path)
{
    if (path.empty())
        return;
    const std::string identity = child_lifetime_detail::FolderIdentity(path);
    if (identity.empty())
        return;
    std::error_code error;
    // The mount table names a mount point by its path without links.
    const std::string real = std::filesystem::canonical(path, error).string();
    std::vector<std::string> points;
    if (!error && child_lifetime_detail::ReadMountPoints(&points) &&
        !child_lifetime_detail::IsMountPoint(real, points)) {
        child_lifetime_detail::ClearAround(real, points);
        std::filesystem::remove(real, error);
    }
    if (child_lifetime_detail::FolderIdentity(path) != identity)
        child_lifetime_detail::Tell("-d " + identity + " " + path);
}

// A folder of MakeTempDir's for a scope (its constructor fails the test when
// the folder cannot be made, as MakeTempDir does).
class ScopedTempDir {
public:
    explicit ScopedTempDir(const std::string& prefix) : path_(MakeTempDir(prefix)) {}
    ~ScopedTempDir() { RemoveTempDir(path_); }
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace ruvi_test

#endif
