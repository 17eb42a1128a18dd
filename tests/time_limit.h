// A time limit of the test program's own, below ctest's time-out, that says
// what ran and where each thread waited before it ends the program: a ctest
// time-out kills a program without a word, and under --gtest_brief a test
// that blocks prints nothing. RUVI_TEST_TIME_LIMIT gives it in seconds, for
// the whole run of the program from its start (CMake sets it below every
// test's TIMEOUT); unset, empty or 0, there is none, as for a program run by
// hand. The C++, Python and bash starts read it by one rule (ReadTimeLimit
// below). The variable is taken out of the environment: a program the test
// runs, a death test's child among them, gets no limit of its own.
//
// A watcher process keeps it, not a thread of the test's: a test that hangs
// may hold a lock the watcher would need (the sanitizer allocator's, stdio's,
// GoogleTest's), a thread would show in the tests that count the threads of
// /proc/self/task, and it could not stop the process to read its stacks. It
// is forked as the program starts, before any thread of the test's, and runs
// a shell of its own (async-signal-safe calls only between fork and exec), in
// a session of its own and no child of the test's: a test that waits for any
// child never meets it. What runs it reads from a shared page that
// SetRunning writes (GoogleTest's events, a corpus file): no call and no lock
// of the test's is needed to know it. It learns of the program's end when
// the test's end of a socket closes, and, since a forked child of the test
// holds that end too, also when the test's pid is gone or another's: then it
// ends at once, holding nothing of the test's but its standard error.
//
// The deadline is the program's start (the kernel's, to the clock tick) plus
// the limit, counted in the hundredths of /proc/uptime: a test is never ended
// before it has run its whole limit.
//
// When the limit passes it prints to standard error the limit, what runs and
// for how long, each thread as the kernel sees it (name, state, wait channel,
// system call, kernel stack), then each thread's backtrace as gdb gives it
// (gdb bounded by a kill from outside: a process stopped by gdb cannot time
// gdb out), and the function of the test's thread that names its phase
// (SetUp, TestBody, TearDown): with debug information gdb writes it
// `SetUp () at file:line` or `Fixture::SetUp (this=…) at file:line`, without
// it, from the symbol table, `Fixture::SetUp() ()`. Then it kills the
// program and what it started as a ctest time-out does, each process
// stopped, then its children, then killed (a signal that could not go is
// said): ctest sees a failure, and the program's keeper (child_lifetime.h)
// ends its kept groups and removes its folders as it does after a time-out.
// Under qemu-i386 gdb would show the emulator: the kernel's view is left.
#ifndef RUVI_TESTS_TIME_LIMIT_H
#define RUVI_TESTS_TIME_LIMIT_H

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "detached_helper.h"

namespace ruvi_test {

namespace time_limit_detail {

// The longest gdb may take to attach and read the stacks: test_ruvid's took
// 5 s on two cores beside two busy loops. CMake leaves room for it between
// the limit and ctest's time-out (RUVI_TEST_REPORT_SECONDS).
constexpr int kGdbSeconds = 20;
constexpr size_t kPageSize = 4096;
// Deeper frames of a thread are left out: the wait is at the top.
constexpr int kFramesPerThread = 60;
// The longest limit a start takes: about eleven days and a half.
constexpr long kMostSeconds = 1000000;

// The watcher, in bash: $1 the test's pid, $2 the limit in seconds, $3
// gdb's bound, $4 the frames per thread, $5 the clock ticks per second of
// /proc/<pid>/stat; standard input the socket whose end tells of the test's
// end, 3 the page: a line naming the program, one of what runs, one of when
// that began (in hundredths of a second of /proc/uptime's clock), then a
// NUL. The program's name is not on the watcher's command line: whoever
// ends a test by a match on the command lines of all processes ends the
// test alone.
constexpr const char* kWatcherScript = R"watcher(
trap '' INT HUP TERM QUIT PIPE
PATH=$PATH:/usr/bin:/bin
pid=$1 limit=$2 gdb_seconds=$3 frames=$4 ticks=$5 most_forks=4
close=') '
# The fields of /proc/<pid>/stat from the state on (the name may hold
# anything): [0] the state, [1] the parent, [19] the start time.
read_stat() {
  fields=()
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  fields=(${stat##*"$close"})
}
# now: hundredths of a second since boot (/proc/uptime has two decimals).
read_now() {
  local uptime _
  read -r uptime _ </proc/uptime
  now=$((10#${uptime/./}))
}
read_stat "$pid" && [ "${fields[0]}" != Z ] || exit 0
start=${fields[19]}
# The start is counted in whole ticks: a tick later is never before it.
deadline=$(( ((start + 1) * 100 + ticks - 1) / ticks + limit * 100 ))
while :; do
  read_now
  [ "$now" -lt "$deadline" ] || break
  left=$((deadline - now))
  if [ "$left" -ge 100 ]; then wait=1; else printf -v wait '0.%02d' "$left"; fi
  read -r -t "$wait" -u 0 _
  status=$?
  [ $status -eq 0 ] || [ $status -gt 128 ] || exit 0
  read_stat "$pid" && [ "${fields[0]}" != Z ] && [ "${fields[19]}" = "$start" ] || exit 0
done

say() { printf 'ruvi_test: %s\n' "$*" >&2; }
page=
read -r -d '' page <&3
program=${page%%$'\n'*}
page=${page#*$'\n'}
running=${page%%$'\n'*}
since=${page#*$'\n'}
since=${since%%$'\n'*}
say "time limit of $limit s (RUVI_TEST_TIME_LIMIT) passed: $program (pid $pid) still runs"
if [[ "$since" =~ ^[0-9]+$ ]]; then
  ran=$((now > since ? now - since : 0))
  say "running: ${running:-unknown}, for $((ran / 100)).$((ran % 100 / 10)) s"
else
  say "running: ${running:-unknown}"
fi

kernel_view() {
  local task tid comm wchan syscall words line
  for task in /proc/$1/task/*; do
    tid=${task##*/} comm=? wchan=? syscall=?
    { read -r comm <"$task/comm"; } 2>/dev/null
    { read -r wchan <"$task/wchan"; } 2>/dev/null
    { read -r syscall <"$task/syscall"; } 2>/dev/null
    read_stat "$1/task/$tid"
    words=($syscall)
    printf '%s (%s) %s, %s, %s\n' "$tid" "$comm" "${fields[0]:-?}" "${wchan:-0}" "${words[*]:0:4}" >&2
    { while read -r line; do printf '    %s\n' "$line"; done <"$task/stack"; } >&2 2>/dev/null
  done
}
say "--- its threads as the kernel sees them: thread (name) state, wait channel, system call and its first arguments; kernel stack"
kernel_view "$pid"

# A forked child of the test that has not run a program of its own yet runs
# the test's code: a test that waits for it waits for whatever holds it up
# before its exec. At most a few, shown as the test is.
exe=$(readlink "/proc/$pid/exe" 2>/dev/null)
forks=()
find_forks() {
  local children= child
  { children=$(cat /proc/"$1"/task/*/children); } 2>/dev/null
  for child in $children; do
    [ ${#forks[@]} -lt "$most_forks" ] || return
    [ -n "$exe" ] && [ "$(readlink "/proc/$child/exe" 2>/dev/null)" = "$exe" ] && forks+=("$child")
    find_forks "$child"
  done
}
find_forks "$pid"
for child in "${forks[@]}"; do
  say "--- forked child $child of the test, before an exec of its own: its threads as the kernel sees them"
  kernel_view "$child"
done

case ${exe##*/} in
  qemu-*) say "it runs under ${exe##*/}: gdb would show the emulator's threads, not the program's" ;;
  *)
    if ! command -v gdb >/dev/null; then
      say "no gdb here (scripts/packages.txt lists it): no backtraces"
    else
      say "--- its threads as gdb sees them (at most $gdb_seconds s)"
      # One gdb for the test and its forked children: the symbols are read once.
      more=()
      for child in "${forks[@]}"; do
        more+=(-ex detach -ex "echo ruvi_test: --- forked child $child of the test: its threads as gdb sees them\\n"
               -ex "attach $child" -ex "thread apply all bt $frames")
      done
      trace=$(timeout -s KILL "$gdb_seconds" gdb -p "$pid" -q -batch -nx -iex 'set debuginfod enabled off' \
                -ex 'set print thread-events off' -ex "thread apply all bt $frames" "${more[@]}" </dev/null 2>&1)
      # From the first thread on, without gdb's notes on what it attached to;
      # all of it when there is no thread, which says why.
      [[ "$trace" == *$'\n'"Thread "* ]] && trace="Thread ${trace#*$'\n'Thread }"
      # The innermost frame of the test's own thread that names its phase,
      # with debug information ("SetUp (") or by the symbol table ("SetUp(").
      phase_frame='^#.*[ :](SetUp|TearDown|TestBody|SetUpTestSuite|TearDownTestSuite) ?\('
      phase= in_main=
      while IFS= read -r line; do
        case $line in
          "["*) continue ;;
          "Thread "*) [[ "$line" == *"(LWP $pid)"* ]] && in_main=1 || in_main= ;;
          "#"*) [ -n "$in_main" ] && [ -z "$phase" ] && [[ "$line" =~ $phase_frame ]] && phase=$line ;;
        esac
        printf '%s\n' "$line" >&2
      done <<<"$trace"
      [ -n "$phase" ] && say "the test's thread is in: $phase"
      [[ "$trace" == *"#0 "* ]] || say "gdb gave no backtrace: the kernel's view above is what there is"
    fi ;;
esac

# A signal that could not go is said, but to a process that has ended.
signal_to() {
  local error
  error=$(kill -s "$1" "$2" 2>&1) && return 0
  [[ "$error" == *"No such process"* ]] || say "cannot send SIG$1 to $2: ${error##*- }"
  return 1
}
# As a ctest time-out: each process stopped, then its children the same way,
# then killed, so that none forks or is reaped meanwhile.
kill_tree() {
  signal_to STOP "$1" || return
  local children=
  { children=$(cat /proc/"$1"/task/*/children); } 2>/dev/null
  for child in $children; do kill_tree "$child"; done
  signal_to KILL "$1"
}
read_stat "$pid" && [ "${fields[19]}" = "$start" ] && kill_tree "$pid"
say "ended $program and what it started (SIGKILL), as a ctest time-out would"
exit 0
)watcher";

struct Watch {
    char* page = nullptr;
    pid_t watcher = -1;
    long seconds = 0;
    std::string program;
};

inline Watch& TheWatch()
{
    static Watch watch;
    return watch;
}

// /proc/uptime's clock, in its hundredths of a second.
inline long long CentisecondsSinceBoot()
{
    timespec now {};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<long long>(now.tv_sec) * 100 + now.tv_nsec / 10000000;
}

// Between fork and exec (detached_helper.h). Standard error stays: the
// report goes there, as the test's own output.
[[noreturn]] inline void RunWatcher(int from_test, int page, char* const argv[])
{
    if (BecomeDetachedHelper(from_test, page, true))
        ::execv("/bin/bash", argv);
    ::_exit(127);
}

}  // namespace time_limit_detail

// What runs now, for the report: a test's name, a corpus file. One line;
// characters that would break it are shown as '?'.
inline void SetRunning(const std::string& what)
{
    using namespace time_limit_detail;
    char* page = TheWatch().page;
    if (page == nullptr)
        return;
    char since[32];
    std::snprintf(since, sizeof since, "\n%lld\n", CentisecondsSinceBoot());
    std::string text = TheWatch().program + "\n" + what;
    for (size_t index = 0; index < text.size(); ++index) {
        const unsigned char c = static_cast<unsigned char>(text[index]);
        if ((c < 0x20 || c == 0x7f) && index != TheWatch().program.size())
            text[index] = '?';
    }
    text.resize(std::min(text.size(), kPageSize - sizeof since - 1));
    text += since;
    std::memcpy(page, text.data(), text.size());
    std::memset(page + text.size(), 0, kPageSize - text.size());
}

// The rule by which the C++, Python and bash starts read
// RUVI_TEST_TIME_LIMIT (time_limit.py's read_limit): unset or empty, no
// limit; the digits 0-9 alone (no sign, space or other character), a number
// of seconds up to kMostSeconds, where 0 in any form (00, 000) is no limit.
// False for anything else, which the start says and takes as no limit.
inline bool ReadTimeLimit(const char* text, long& seconds)
{
    using time_limit_detail::kMostSeconds;
    seconds = 0;
    if (text == nullptr)
        return true;
    long value = 0;
    for (const char* digit = text; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9')
            return false;
        value = value * 10 + (*digit - '0');
        if (value > kMostSeconds)
            return false;
    }
    seconds = value;
    return true;
}

// The limit this program's start took, in seconds; 0 when there is none.
inline long TimeLimitSeconds()
{
    return time_limit_detail::TheWatch().seconds;
}

// The watcher's pid, or -1 when there is no limit.
inline pid_t TimeLimitWatcher()
{
    return time_limit_detail::TheWatch().watcher;
}

// Starts the watcher of RUVI_TEST_TIME_LIMIT, once, as the program starts.
inline void StartTimeLimit()
{
    using namespace time_limit_detail;
    static bool started = false;
    if (started)
        return;
    started = true;
    const char* text = std::getenv("RUVI_TEST_TIME_LIMIT");
    long limit = 0;
    if (!ReadTimeLimit(text, limit))
        std::fprintf(stderr, "ruvi_test: RUVI_TEST_TIME_LIMIT=%s is no number of seconds: no time limit\n", text);
    ::unsetenv("RUVI_TEST_TIME_LIMIT");
    if (limit == 0)
        return;
    const int page = ::memfd_create("ruvi-test-time-limit", MFD_CLOEXEC);
    void* mapped = MAP_FAILED;
    if (page >= 0 && ::ftruncate(page, kPageSize) == 0)
        mapped = ::mmap(nullptr, kPageSize, PROT_READ | PROT_WRITE, MAP_SHARED, page, 0);
    int fds[2] = {-1, -1};
    if (mapped == MAP_FAILED || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        std::fprintf(stderr, "ruvi_test: no time limit: %s\n", std::strerror(errno));
        if (mapped != MAP_FAILED)
            ::munmap(mapped, kPageSize);
        if (page >= 0)
            ::close(page);
        return;
    }
    TheWatch().page = static_cast<char*>(mapped);
    TheWatch().program = program_invocation_short_name;
    SetRunning("nothing named yet: the program's start, or a program that names nothing (a benchmark)");
    // Made before the fork: the children only exec.
    const std::string pid_text = std::to_string(::getpid());
    const std::string limit_text = std::to_string(limit);
    const std::string gdb_text = std::to_string(kGdbSeconds);
    const std::string frames_text = std::to_string(kFramesPerThread);
    const std::string ticks_text = std::to_string(::sysconf(_SC_CLK_TCK));
    char* const argv[] = {const_cast<char*>("ruvi-test-time-limit"),
                          const_cast<char*>("-c"),
                          const_cast<char*>(kWatcherScript),
                          const_cast<char*>("ruvi-test-time-limit"),
                          const_cast<char*>(pid_text.c_str()),
                          const_cast<char*>(limit_text.c_str()),
                          const_cast<char*>(gdb_text.c_str()),
                          const_cast<char*>(frames_text.c_str()),
                          const_cast<char*>(ticks_text.c_str()),
                          nullptr};
    // The watcher is the child of a child that ends at once: no child of the
    // test's. That child tells the test its number.
    const pid_t middle = ::fork();
    if (middle == 0) {
        const pid_t pid = ::fork();
        if (pid == 0)
            RunWatcher(fds[0], page, argv);
        const bool told = pid > 0 && ::write(fds[0], &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid);
        ::_exit(told ? 0 : 127);
    }
    ::close(fds[0]);
    ::close(page);
    int status = -1;
    while (middle > 0 && ::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t watcher = -1;
    if (middle < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        ::recv(fds[1], &watcher, sizeof watcher, MSG_DONTWAIT) != static_cast<ssize_t>(sizeof watcher)) {
        std::fprintf(stderr, "ruvi_test: no time limit: its watcher did not start\n");
        ::close(fds[1]);
        return;
    }
    // The test's end of the socket stays open, unused, until the process ends.
    TheWatch().watcher = watcher;
    TheWatch().seconds = limit;
    // Where Yama allows tracing by descendants only, the watcher's gdb may
    // trace this process all the same.
    ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(watcher), 0, 0, 0);
}

}  // namespace ruvi_test

#endif
