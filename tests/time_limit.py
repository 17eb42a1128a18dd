#!/usr/bin/env python3
"""A time limit of a Python or bash test's own, below ctest's time-out, that
says what ran and where the test waited before it ends the test, as
tests/time_limit.h does for the C++ test programs: a ctest time-out kills a
test without a word.

RUVI_TEST_TIME_LIMIT gives it in seconds, for the test's process from its
start (CMake sets it below every test's TIMEOUT); unset, empty or 0, there is
none. The C++, Python and bash starts read it by one rule (read_limit here,
ReadTimeLimit in tests/time_limit.h; the bash start asks this file). start()
takes the variable out of the environment, so that what the test starts has
none.

A watcher process keeps it: a program of its own, in a session of its own and
no child of the test's, which learns of the test's end when the pipe whose
write end the test holds closes, or when the test's pid is gone or another's
(a forked child may hold the pipe). The test tells it, a line at a time, the
step it is at. The deadline is the test's start (the kernel's, to the clock
tick) plus the limit: a test is never ended before it has run its whole
limit. When it passes the watcher prints to the test's standard error the
limit, the step and for how long it has run, each thread of the test as the
kernel sees it and the processes it started. In a Python test, SIGUSR2 then
has faulthandler print the stack of every Python thread, without the GIL.
Then the watcher ends the test as a ctest time-out does: the test stopped
first, then each of its descendants, then all killed (see dump_then_stop for
why no child forked meanwhile is missed). The test's keeper (process_keeper.py)
then ends what the test kept and removes its folders.

The test's side, in the process whose stacks are wanted:

    import time_limit
    time_limit.start()
    time_limit.step("the pages")

A bash test sources tests/time_limit.bash instead.

usage: time_limit.py --watch PID LIMIT python|shell
       time_limit.py --read TEXT
The watcher: its input is the test's pipe, whose first line names the test
(not on the command line: whoever ends a test by a match on the command
lines of all processes ends the test alone) and each further line the step
it is at; each line begins with when it was written, in hundredths of a
second of /proc/uptime's clock. --read prints the limit in seconds that TEXT,
a value of RUVI_TEST_TIME_LIMIT, gives (0 for none), for the bash start.
"""

import faulthandler
import os
import re
import select
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import process_keeper  # noqa: E402

VARIABLE = "RUVI_TEST_TIME_LIMIT"
# The longest limit a start takes: about eleven days and a half.
MOST_SECONDS = 1000000
# How long a Python test's own report, faulthandler's, may take before the
# test is ended all the same.
DUMP_SECONDS = 10
# Reads of what a test wrote, at most, once its limit has passed.
DRAIN_READS = 64

_pipe = None
_seconds = 0


def read_limit(text):
    """The rule by which the C++, Python and bash starts read the variable:
    unset or empty, no limit; the digits 0-9 alone (no sign, space or other
    character), a number of seconds up to MOST_SECONDS, where 0 in any form
    (00, 000) is no limit. Anything else is said and taken as no limit. The
    limit in seconds, 0 for none."""
    if text is None or text == "":
        return 0
    if re.fullmatch("[0-9]+", text) is None or int(text) > MOST_SECONDS:
        print("ruvi_test: %s=%s is no number of seconds: no time limit" % (VARIABLE, text), file=sys.stderr,
              flush=True)
        return 0
    return int(text)


def seconds():
    """The limit start() took, in seconds; 0 when there is none."""
    return _seconds


def start():
    """Starts the watcher, when RUVI_TEST_TIME_LIMIT asks for one. Called
    once, early, while the test runs no thread."""
    global _pipe, _seconds
    limit = read_limit(os.environ.pop(VARIABLE, None))
    if limit == 0 or _pipe is not None:
        return
    _seconds = limit
    # Without chain: the test runs on after its report, and the watcher,
    # which sees the report end, stops it (dump_then_stop).
    faulthandler.register(signal.SIGUSR2, file=sys.stderr, all_threads=True)
    read_end, _pipe = os.pipe()
    process_keeper.start_detached([sys.executable, os.path.abspath(__file__), "--watch", str(os.getpid()),
                                   str(limit), "python"], read_end, keep_stderr=True)
    step(os.path.basename(sys.argv[0]))


def step(name):
    """The step the test is at now, for the report."""
    if _pipe is None:
        return
    line = "%d %s\n" % (boot_seconds() * 100, " ".join(name.split())[:1000])
    try:
        os.write(_pipe, line.encode("utf-8", "replace"))
    except OSError:
        pass  # no watcher: the test runs on without a limit


# ---- the watcher -------------------------------------------------------------------------

def stat_fields(path):
    """The fields of a stat file from the state on: [0] the state, [1] the
    parent, [19] the start time; None when it cannot be read."""
    try:
        with open(path) as handle:
            return handle.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None


def read_text(path):
    try:
        with open(path) as handle:
            return handle.read().strip()
    except OSError:
        return "?"


def children(pid):
    found = []
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return found
    for task in tasks:
        found += [int(word) for word in read_text("/proc/%d/task/%s/children" % (pid, task)).split()
                  if word.isdigit()]
    return found


def descendants(pid):
    found = []
    for child in children(pid):
        found += [child] + descendants(child)
    return found


def say(text):
    sys.stderr.write("ruvi_test: %s\n" % text)
    sys.stderr.flush()


def show_threads(pid):
    say("--- its threads as the kernel sees them: thread (name) state, wait channel, system call and its first "
        "arguments; kernel stack")
    try:
        tasks = sorted(os.listdir("/proc/%d/task" % pid), key=int)
    except OSError:
        return
    for tid in tasks:
        task = "/proc/%d/task/%s" % (pid, tid)
        fields = stat_fields(task + "/stat") or ["?"]
        sys.stderr.write("%s (%s) %s, %s, %s\n" % (tid, read_text(task + "/comm"), fields[0],
                                                    read_text(task + "/wchan"),
                                                    " ".join(read_text(task + "/syscall").split()[:4])))
        try:
            with open(task + "/stack") as handle:
                for line in handle:
                    sys.stderr.write("    %s\n" % line.strip())
        except OSError:
            pass


def show_processes(pids):
    if not pids:
        return
    say("--- what it started: pid (state, wait channel) command")
    for pid in pids:
        fields = stat_fields("/proc/%d/stat" % pid) or ["?"]
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as handle:
                command = handle.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
        except OSError:
            command = ""
        sys.stderr.write("%d (%s, %s) %s\n" % (pid, fields[0], read_text("/proc/%d/wchan" % pid), command[:300]))
    sys.stderr.flush()


def stop_tree(pid, start=None):
    """Each process stopped, then its children the same way: none forks or
    is reaped meanwhile. (pid, start time) of each, parents first; each is
    signalled only while it is still the process seen (process_keeper). A
    child forked before the stop is on its parent's list once the signal has
    gone: the kernel lets no fork end while a signal waits."""
    process = process_keeper.read_process(pid)
    if process is None or (start is not None and process.start != start) or \
            not process_keeper.signal_process(pid, process.start, signal.SIGSTOP):
        return []
    stopped = [(pid, process.start)]
    for child in children(pid):
        stopped += stop_tree(child)
    return stopped


def still_there(pid, start):
    process = process_keeper.read_process(pid)
    return process is not None and process.start == start


def boot_seconds():
    """The clock of /proc/uptime and of the processes' start times."""
    return time.clock_gettime(time.CLOCK_BOOTTIME)


def tenths(seconds):
    return "%d.%d" % (int(seconds), int(seconds * 10) % 10)


SIGUSR2_BIT = 1 << (signal.SIGUSR2 - 1)


def signal_masks(pid):
    """The process's pending signals and each thread's pending and blocked
    ones, as bits of /proc's status files; None when it cannot be read."""
    masks = []
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
        with open("/proc/%d/status" % pid) as status:
            masks += [int(line.split()[1], 16) for line in status if line.startswith("ShdPnd:")]
        for task in tasks:
            with open("/proc/%d/task/%s/status" % (pid, task)) as status:
                masks += [int(line.split()[1], 16) for line in status if line.split(":")[0] in ("SigPnd", "SigBlk")]
    except (OSError, ValueError, IndexError):
        return None
    return masks


def all_held(pid):
    """Whether each thread of the process is stopped, or in an uninterruptible
    sleep, where it forks nothing and whence, with a stop waiting, it goes to
    the stop first."""
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return False
    return all((stat_fields("/proc/%d/task/%s/stat" % (pid, task)) or ["?"])[0] in ("T", "t", "D")
               for task in tasks)


def dump_then_stop(pid, start):
    """Has faulthandler print the test's Python threads, and returns once the
    test is stopped with its report printed: whether it came to that within
    DUMP_SECONDS. The report runs in a signal handler while the test's other
    threads run on; a child they fork meanwhile must not escape, so the test
    is stopped before its tree is walked, and only after the handler has
    ended, or the report would be cut. Held (all_held), no thread of the
    test runs its code: then SIGUSR2, neither waiting nor blocked in any
    thread (the handler blocks it while it runs, and no thread stops between
    taking the signal and entering the handler), has been handled. Until
    then the test goes on a moment and is stopped again."""
    if not process_keeper.signal_process(pid, start, signal.SIGUSR2):
        return False
    ends = time.monotonic() + DUMP_SECONDS
    while time.monotonic() < ends:
        if not process_keeper.signal_process(pid, start, signal.SIGSTOP):
            return False
        while time.monotonic() < ends and still_there(pid, start) and not all_held(pid):
            time.sleep(0.01)
        masks = signal_masks(pid) if all_held(pid) else None
        if masks is not None and not any(mask & SIGUSR2_BIT for mask in masks):
            return True
        process_keeper.signal_process(pid, start, signal.SIGCONT)
        time.sleep(0.05)
    return False


def told(line):
    """A line of the test's: what it says, and when it was written."""
    when, _, text = line.decode("utf-8", "replace").partition(" ")
    if not when.isascii() or not when.isdigit():
        return line.decode("utf-8", "replace"), boot_seconds()
    return text, int(when) / 100


def watch(pid, limit, kind):
    # Nothing of the test's stays open here but its standard error, where the report goes.
    null = os.open(os.devnull, os.O_RDWR)
    os.dup2(null, 1)
    os.closerange(3, os.sysconf("SC_OPEN_MAX"))
    for number in (signal.SIGINT, signal.SIGHUP, signal.SIGTERM, signal.SIGQUIT):
        signal.signal(number, signal.SIG_IGN)
    test = process_keeper.read_process(pid)
    if test is None:
        return 0
    start = test.start
    # The start is counted in whole ticks: a tick later is never before it.
    began = (start + 1) / os.sysconf("SC_CLK_TCK")
    deadline = began + limit
    program, running, since = None, "its start, before its first step", began
    pending = b""

    def take():
        """Reads what the test has written; False at its end of the pipe."""
        nonlocal program, running, since, pending
        chunk = os.read(0, 65536)
        if not chunk:
            return False
        *lines, pending = (pending + chunk).split(b"\n")
        if lines and program is None:
            program = told(lines.pop(0))[0]
        if lines:
            running, since = told(lines[-1])
        return True

    while boot_seconds() < deadline:
        ready, _, _ = select.select([0], [], [], min(1.0, max(0.0, deadline - boot_seconds())))
        if ready and not take():
            return 0
        if not still_there(pid, start):
            return 0
    # What the test has written counts, however late this watcher got to
    # run: on a busy machine its own start can take longer than the limit.
    # Each line carries when it was written.
    for _ in range(DRAIN_READS):
        if not select.select([0], [], [], 0)[0]:
            break
        if not take():
            return 0

    program = program or read_text("/proc/%d/comm" % pid)
    say("time limit of %d s (%s) passed: %s (pid %d) still runs" % (limit, VARIABLE, program, pid))
    say("running: %s, for %s s" % (running, tenths(max(0.0, boot_seconds() - since))))
    show_threads(pid)
    show_processes(descendants(pid))
    if kind == "python":
        say("--- its Python threads (faulthandler, on SIGUSR2)")
        if not dump_then_stop(pid, start) and still_there(pid, start):
            say("its Python threads' report did not end within %d s: it is ended all the same" % DUMP_SECONDS)
    # The test first: then nothing of it forks any more while its tree is walked.
    stopped = stop_tree(pid, start)
    for process, process_start in stopped:
        process_keeper.signal_process(process, process_start, signal.SIGKILL)
    say("ended %s and what it started, as a ctest time-out would" % program)
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--watch" and sys.argv[4] in ("python", "shell"):
        sys.exit(watch(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]))
    if len(sys.argv) == 3 and sys.argv[1] == "--read":
        print(read_limit(sys.argv[2]))
        sys.exit(0)
    print(__doc__)
    sys.exit(2)
