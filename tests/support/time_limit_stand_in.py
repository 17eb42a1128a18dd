#!/usr/bin/env python3
"""A Python test that blocks on purpose, for time_limit_report_test.py, which
runs it under a short RUVI_TEST_TIME_LIMIT; never registered as a test itself.
It prints what it started ("STARTED pid start", "FOLDER path"), then its main
thread waits in a read of a pipe nobody writes and another thread for a lock
nobody releases.

With --forking, a third thread forks children (each a sleep, as a test's
programs) every few milliseconds from a moment before the limit on, through
the report, until the test is ended or FORKS have run: a child forked while
the watcher reports must not outlive the test.
With --limit-taken it prints the limit its start took ("LIMIT seconds") and
what is left of the variable ("VARIABLE value"), and ends.

usage: time_limit_stand_in.py [--forking | --limit-taken]
"""

import os
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import time_limit  # noqa: E402
from process_keeper import Keeper, read_process  # noqa: E402

# The forks begin this long before the limit passes, and end after so many.
FORKS_BEFORE_SECONDS = 1.0
FORKS = 300
FORK_PAUSE_SECONDS = 0


def read_a_pipe_nobody_writes():
    read_end, _ = os.pipe()
    os.read(read_end, 1)


def wait_for_a_lock_nobody_releases(lock):
    lock.acquire()


def fork_through_the_report():
    """Forks from a moment before the deadline (this process's start and the
    limit) on; each child runs a sleep, holding nothing of the test's."""
    start = read_process(os.getpid()).start / os.sysconf("SC_CLK_TCK")
    begin = start + time_limit.seconds() - FORKS_BEFORE_SECONDS
    while time.clock_gettime(time.CLOCK_BOOTTIME) < begin:
        time.sleep(0.01)
    null = os.open(os.devnull, os.O_RDWR)
    for _ in range(FORKS):
        child = os.fork()
        if child == 0:
            os.dup2(null, 0)
            os.dup2(null, 1)
            os.dup2(null, 2)
            os.execv("/bin/sleep", ["sleep", "1000"])
        time.sleep(FORK_PAUSE_SECONDS)


def main():
    if sys.argv[1:] == ["--limit-taken"]:
        time_limit.start()
        print("LIMIT %d\nVARIABLE %s" % (time_limit.seconds(), os.environ.get(time_limit.VARIABLE, "(none)")))
        return 0
    if sys.argv[1:] not in ([], ["--forking"]):
        print(__doc__)
        return 2
    time_limit.start()
    keeper = Keeper()
    folder = tempfile.mkdtemp(prefix="ruvi-time-limit-")
    keeper.hold("folder", "remove " + folder)
    print("FOLDER " + folder)
    sleeper = keeper.popen(["sleep", "1000"], "sleeper")
    print("STARTED %d %d" % (sleeper.pid, read_process(sleeper.pid).start), flush=True)
    time_limit.step("blocking on purpose: a pipe and a lock")
    lock = threading.Lock()
    lock.acquire()
    threading.Thread(target=wait_for_a_lock_nobody_releases, args=(lock,), daemon=True).start()
    if sys.argv[1:] == ["--forking"]:
        threading.Thread(target=fork_through_the_report, daemon=True).start()
    print("BLOCKING", flush=True)
    read_a_pipe_nobody_writes()
    return 0


if __name__ == "__main__":
    sys.exit(main())
