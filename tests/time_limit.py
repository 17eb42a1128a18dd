#!/usr/bin/env python3
"""A time limit of a Python or bash test's own, below ctest's time-out, that
says what ran and where the test waited before it ends the test, as
tests/time_limit.h does for the C++ test programs: a ctest time-out kills a
test without a word.

RUVI_TEST_TIME_LIMIT gives it in seconds, from start() on (CMake sets it below
every test's TIMEOUT); unset, empty or 0, there is none. start() takes the
variable out of the environment, so that what the test starts has none.

A watcher process keeps it: a program of its own, in a session of its own and
no child of the test's, which learns of the test's end when the pipe whose
write end the test holds closes, or when the test's pid is gone or another's
(a forked child may hold the pipe). The test tells it, a line at a time, the
step it is at. When the limit passes the watcher prints to the test's
standard error the limit, the step and for how long it has run, each thread
of the test as the kernel sees it and the processes it started; then it ends
the test as a ctest time-out does, its descendants stopped first and killed
after it. A Python test is ended by SIGUSR2, on which faulthandler prints the
stack of every Python thread, without the GIL, before the signal ends it;
SIGKILL follows if it is still there. The test's keeper (process_keeper.py)
then ends what the test kept and removes its folders.

The test's side, in the process whose stacks are wanted:

    import time_limit
    time_limit.start()
    time_limit.step("the pages")

A bash test sources tests/time_limit.bash instead.

usage: time_limit.py --watch PID LIMIT python|shell
The watcher: its input is the test's pipe, whose first line names the test
(not on the command line: whoever ends a test by a match on the command
lines of all processes ends the test alone) and each further line the step
it is at.
"""

import faulthandler
import os
import select
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import process_keeper  # noqa: E402

VARIABLE = "RUVI_TEST_TIME_LIMIT"
# How long a Python test's own report, faulthandler's, may take before SIGKILL.
DUMP_SECONDS = 10

_pipe = None


def limit_from_environment():
    """The limit in seconds, 0 for none; the variable leaves the environment."""
    text = os.environ.pop(VARIABLE, "")
    if text == "":
        return 0
    if not text.isdigit():
        print("ruvi_test: %s=%s is no number of seconds: no time limit" % (VARIABLE, text), file=sys.stderr,
              flush=True)
        return 0
    return int(text)


def start():
    """Starts the watcher, when RUVI_TEST_TIME_LIMIT asks for one. Called
    once, early, while the test runs no thread."""
    global _pipe
    limit = limit_from_environment()
    if limit == 0 or _pipe is not None:
        return
    faulthandler.register(signal.SIGUSR2, file=sys.stderr, all_threads=True, chain=True)
    read_end, _pipe = os.pipe()
    process_keeper.start_detached([sys.executable, os.path.abspath(__file__), "--watch", str(os.getpid()),
                                   str(limit), "python"], read_end, keep_stderr=True)
    step(os.path.basename(sys.argv[0]))


def step(name):
    """The step the test is at now, for the report."""
    if _pipe is None:
        return
    line = " ".join(name.split())[:1000] + "\n"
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


def stop_tree(pid):
    """Each process stopped, then its children the same way: none forks or
    is reaped meanwhile. (pid, start time) of each, parents first; each is
    signalled only while it is still the process seen (process_keeper)."""
    process = process_keeper.read_process(pid)
    if process is None or not process_keeper.signal_process(pid, process.start, signal.SIGSTOP):
        return []
    stopped = [(pid, process.start)]
    for child in children(pid):
        stopped += stop_tree(child)
    return stopped


def still_there(pid, start):
    process = process_keeper.read_process(pid)
    return process is not None and process.start == start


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
    deadline = time.monotonic() + limit
    program, running, since = None, "its start, before its first step", time.monotonic()
    pending = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([0], [], [], min(1.0, max(0.0, deadline - time.monotonic())))
        if ready:
            chunk = os.read(0, 65536)
            if not chunk:
                return 0
            *lines, pending = (pending + chunk).split(b"\n")
            if lines and program is None:
                program = lines.pop(0).decode("utf-8", "replace")
            if lines:
                running, since = lines[-1].decode("utf-8", "replace"), time.monotonic()
        if not still_there(pid, start):
            return 0

    program = program or read_text("/proc/%d/comm" % pid)
    say("time limit of %d s (%s) passed: %s (pid %d) still runs" % (limit, VARIABLE, program, pid))
    say("running: %s, for %d s" % (running, time.monotonic() - since))
    show_threads(pid)
    started = descendants(pid)
    show_processes(started)
    # What it started, stopped before the test ends: none is reaped or
    # leaves for another parent meanwhile.
    stopped = []
    for child in children(pid):
        stopped += stop_tree(child)
    if kind == "python":
        say("--- its Python threads (faulthandler, on SIGUSR2)")
        process_keeper.signal_process(pid, start, signal.SIGUSR2)
        ends = time.monotonic() + DUMP_SECONDS
        while time.monotonic() < ends and still_there(pid, start):
            time.sleep(0.1)
    process_keeper.signal_process(pid, start, signal.SIGKILL)
    for child, child_start in stopped:
        process_keeper.signal_process(child, child_start, signal.SIGKILL)
    say("ended %s and what it started, as a ctest time-out would" % program)
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--watch" and sys.argv[4] in ("python", "shell"):
        sys.exit(watch(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]))
    print(__doc__)
    sys.exit(2)
