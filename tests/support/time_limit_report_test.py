#!/usr/bin/env python3
"""The time limit of the test programs (tests/time_limit.h, time_limit.py,
time_limit.bash) speaks before it ends them. Stand-ins that block on purpose
in more than one thread, a GoogleTest program, a Python test and a bash test,
run under a limit of a few seconds: each ends by itself, long before this
check's bound, with a failure status, after a report that names the limit,
what ran (the GoogleTest name with its parameter and its phase, the Python or
bash step) and where each thread waited (each blocking helper's name); what
each started and the folder it made are gone afterwards, by the limit's kill
or the keeper's. A GoogleTest program that ends under its limit leaves no
report and no watcher, not even while a forked child of it still runs, and
its death test's child gets no limit of its own.

usage: time_limit_report_test.py STAND_IN_PROGRAM
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import time_limit  # noqa: E402
from process_keeper import ending_with_parent, read_process, signal_process  # noqa: E402
from script_checks import check, failures, wait_until  # noqa: E402

LIMIT = 3
# Whether a stand-in ends by itself, not how fast: the limit, gdb's bound on
# a loaded machine (kGdbSeconds) and more.
BOUND = 180
# What a stand-in started ends within this after the stand-in, by the
# keeper's kill at the latest (its stop and kills take up to 30 s).
GONE_TIMEOUT = 90
# A stand-in that passes does so far below this.
PASSING_LIMIT = 120


def running(pid, start):
    process = read_process(pid)
    return process is not None and process.start == start


def kill_tree(pid):
    """As a ctest time-out ends a test: the tree stopped, then killed."""
    for process, start in time_limit.stop_tree(pid):
        signal_process(process, start, signal.SIGKILL)


def run(name, command, limit):
    """The stand-in's exit status, output and seconds, None for the status
    when it did not end within BOUND."""
    environment = dict(os.environ, RUVI_TEST_TIME_LIMIT=str(limit))
    began = time.monotonic()
    stand_in = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                env=environment, cwd=HERE, preexec_fn=ending_with_parent())
    try:
        output, _ = stand_in.communicate(timeout=BOUND)
    except subprocess.TimeoutExpired:
        kill_tree(stand_in.pid)
        output, _ = stand_in.communicate()
        check(False, "%s: still running %d s after its limit of %d s" % (name, BOUND, limit))
        print(output.decode("utf-8", "replace"))
        return None, "", time.monotonic() - began
    text = output.decode("utf-8", "replace")
    print("---- %s: exit %s after %.1f s ----\n%s---- %s (end) ----" % (name, stand_in.returncode,
                                                                      time.monotonic() - began, text, name),
          flush=True)
    return stand_in.returncode, text, time.monotonic() - began


def started_by(text):
    """(what, pid, start) of the processes the stand-in said it started, and its folders."""
    processes, folders = [], []
    for line in text.splitlines():
        words = line.split()
        if len(words) == 3 and words[0] in ("STARTED", "LEFT", "WATCHER", "OUTLIVING") and words[1].isdigit():
            processes.append((words[0], int(words[1]), int(words[2])))
        elif len(words) == 2 and words[0] == "FOLDER":
            folders.append(words[1])
    return processes, folders


# name, command, the texts its report must hold.
BLOCKING = [
    ("GoogleTest", lambda program: [program, "--gtest_brief=1", "--gtest_filter=OnPurpose/Blocking.*"], [
        "ruvi_test: running: OnPurpose/Blocking.ThreadsWaitOnAPipeAndACondition/0, where GetParam() = 7, for ",
        "ruvi_test: --- its threads as the kernel sees them",
        "ruvi_test: --- its threads as gdb sees them",
        "BlockInAPipeReadNobodyWrites (",
        "BlockOnAConditionNobodySignals (",
        "ruvi_test: --- forked child ",
        "BlockInAForkedChildBeforeItsExec (",
        "time_limit_stand_in.cpp:",
        "ruvi_test: the test's thread is in: #",
        "SetUp () at ",
    ]),
    ("Python", lambda program: [sys.executable, os.path.join(HERE, "time_limit_stand_in.py")], [
        "ruvi_test: running: blocking on purpose: a pipe and a lock, for ",
        "ruvi_test: --- its threads as the kernel sees them",
        "ruvi_test: --- what it started",
        "sleep 1000",
        "ruvi_test: --- its Python threads (faulthandler, on SIGUSR2)",
        "in read_a_pipe_nobody_writes",
        "in wait_for_a_lock_nobody_releases",
        "time_limit_stand_in.py\", line ",
    ]),
    ("bash", lambda program: ["bash", os.path.join(HERE, "time_limit_stand_in.sh")], [
        "ruvi_test: running: blocking on purpose: a sleep that outlasts the limit, for ",
        "ruvi_test: --- its threads as the kernel sees them",
        "ruvi_test: --- what it started",
        "sleep 1000",
    ]),
]


def check_blocking(program, name, command, texts):
    time_limit.step(name + " that blocks on purpose")
    print("== %s, blocking on purpose, under a limit of %d s" % (name, LIMIT), flush=True)
    status, text, seconds = run(name, command(program), LIMIT)
    if status is None:
        return
    check(status != 0, "%s: ended with a failure status, not %s" % (name, status))
    check(seconds >= LIMIT, "%s: ran its limit of %d s, not %.1f s" % (name, LIMIT, seconds))
    for wanted in ["ruvi_test: time limit of %d s (RUVI_TEST_TIME_LIMIT) passed: " % LIMIT] + texts + [
            "ruvi_test: ended "]:
        check(wanted in text, "%s: the report says %r" % (name, wanted))
    check("BLOCKING" in text or name == "bash", "%s: it got as far as its wait" % name)
    # Each thread of the kernel's view with its state: a blocked one sleeps.
    states = re.findall(r"^\d+ \(.*\) (\S+), ", text, re.MULTILINE)
    check(states and all(state in ("S", "D") for state in states),
          "%s: the kernel's view shows each blocked thread's state, not %s" % (name, states))
    processes, folders = started_by(text)
    check(processes, "%s: it said what it started" % name)
    for what, pid, start in processes:
        wait_until(lambda: not running(pid, start), GONE_TIMEOUT, "%s: its %s (%d) ended" % (name, what, pid))
    for folder in folders:
        wait_until(lambda: not os.path.exists(folder), GONE_TIMEOUT, "%s: its folder %s is removed" % (name, folder))


def check_passing(program):
    time_limit.step("GoogleTest that passes under its limit")
    print("== GoogleTest, passing under a limit of %d s with a forked child that outlives it" % PASSING_LIMIT,
          flush=True)
    status, text, _ = run("passing", [program, "--gtest_filter=Passing.*"], PASSING_LIMIT)
    if status is None:
        return
    processes = {what: (pid, start) for what, pid, start in started_by(text)[0]}
    try:
        check(status == 0, "passing: exit status 0, not %s" % status)
        check("ruvi_test:" not in text, "passing: no word of the limit")
        if not check("WATCHER" in processes and "OUTLIVING" in processes, "passing: it named its watcher and child"):
            return
        # Its output ended, so the watcher let its standard error go.
        wait_until(lambda: not running(*processes["WATCHER"]), GONE_TIMEOUT, "passing: the watcher ended")
        check(running(*processes["OUTLIVING"]), "passing: the forked child still ran when the watcher had ended")
    finally:
        if "OUTLIVING" in processes:
            signal_process(*processes["OUTLIVING"], signal.SIGKILL)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    time_limit.start()
    if shutil.which("gdb") is None:
        check(False, "gdb is missing (scripts/packages.txt lists it)")
    program = os.path.abspath(sys.argv[1])
    for name, command, texts in BLOCKING:
        check_blocking(program, name, command, texts)
    check_passing(program)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
