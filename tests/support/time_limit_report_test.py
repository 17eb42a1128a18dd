#!/usr/bin/env python3
"""The time limit of the test programs (tests/time_limit.h, time_limit.py,
time_limit.bash) speaks before it ends them. Stand-ins that block on purpose
in more than one thread, a GoogleTest program, a Python test and a bash test,
run under a limit of a few seconds: each ends by itself, long before this
check's bound, with a failure status, and never before its limit has run from
its start, after a report that names the limit, what ran (the GoogleTest name
with its parameter, the Python or bash step) and for how long, and where each
thread waited; what each started and the folder it made are gone
afterwards, by the limit's kill or the keeper's. What the report shows of a
stand-in's wait is asked of a run in which it got there before its limit
passed: on a busy machine the limit is doubled while it does not. A watcher
that gets to run only after the limit has passed still names the step the
bash test had written by then.

The GoogleTest report is asked for what the build at hand can give, and the
check says which build that is: where the stand-in has line information,
each blocking helper's frame and the phase (SetUp) at the very line the
stand-in marks as its wait; where it has only a symbol table (Release, no
build type), the helpers' and the phase's names; without symbols, the test's
name and each thread's kernel view, which every build gives. README's sample
report must cite the stand-in's marked lines.

The Python test is also checked where pidfd_open fails (the watcher and the
keeper signal by pid, and say so), and with a thread that forks children
through the report: none of them outlives the test. A GoogleTest program that
ends under its limit leaves no report and no watcher, not even while a forked
child of it still runs, and its death test's child gets no limit of its own.
The three starts read a table of values of RUVI_TEST_TIME_LIMIT alike.

usage: time_limit_report_test.py STAND_IN_PROGRAM [BUILD_TYPE CXX_FLAGS SANITIZE]
(the build's CMAKE_BUILD_TYPE, its C++ flags for that type and RUVI_SANITIZE,
from CMake, for what the check says of the build)
"""

import errno
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(HERE, ".."))
import time_limit  # noqa: E402
from process_keeper import (ending_with_parent, process_table, read_process, refuse_pidfd_open,  # noqa: E402
                            signal_process)
from script_checks import check, failures, wait_until  # noqa: E402

LIMIT = 3
# The longest limit a blocking stand-in is run under, when it has not got to
# its wait under the shorter ones.
MOST_LIMIT = 48
# Whether a stand-in ends by itself, not how fast: the limit, gdb's bound on
# a loaded machine (kGdbSeconds) and more.
BOUND = 180
# What a stand-in started ends within this after the stand-in, by the
# keeper's kill at the latest (its stop and kills take up to 30 s).
GONE_TIMEOUT = 90
# A stand-in that passes does so far below this.
PASSING_LIMIT = 120
# A report must not have come this long before the limit has run from the
# stand-in's start: what has come by then is looked at.
EARLY_MARGIN = 0.05
# The report gives how long the step has run in tenths, cut, from
# hundredths: it may say this much less than the step has run.
REPORT_ROUNDING = 0.15
REPORT_BEGINS = "ruvi_test: time limit of "

BASH_TEXTS = [
    "ruvi_test: running: blocking on purpose: a sleep that outlasts the limit, for ",
    "ruvi_test: --- its threads as the kernel sees them",
    "ruvi_test: --- what it started",
    "sleep 1000",
]

STAND_IN_SOURCE = os.path.join(HERE, "time_limit_stand_in.cpp")
WAIT_MARK = "// report: its wait"
BLOCKING_HELPERS = ["BlockInAPipeReadNobodyWrites", "BlockOnAConditionNobodySignals",
                    "BlockInAForkedChildBeforeItsExec"]
PHASE = "SetUp"


def boot_seconds():
    """The clock of /proc/uptime and of the processes' start times."""
    return time.clock_gettime(time.CLOCK_BOOTTIME)


def running(pid, start):
    process = read_process(pid)
    return process is not None and process.start == start


def kill_tree(pid):
    """As a ctest time-out ends a test: the tree stopped, then killed."""
    for process, start in time_limit.stop_tree(pid):
        signal_process(process, start, signal.SIGKILL)


# ---- what the build gives --------------------------------------------------------------

def marked_waits():
    """{function: line} of each line of the stand-in's source marked as where
    a helper's thread waits, by the function it is in."""
    waits = {}
    function = None
    with open(STAND_IN_SOURCE) as source:
        for number, line in enumerate(source, 1):
            header = re.match(r"\s*(?:\[\[[^\]]*\]\]\s*)?void\s+(\w+)\s*\(", line)
            if header:
                function = header.group(1)
            elif line.rstrip().endswith(WAIT_MARK) and not line.lstrip().startswith("//") and function:
                waits[function] = number
    return waits


def debug_level_of_flags(flags):
    """What the compiler flags ask for: 0 none, 1 line tables (-g1), 2 more;
    the last -g option counts."""
    level = 0
    for flag in flags.split():
        form = re.fullmatch(r"-g(?:gdb)?([0-3]?)", flag)
        if form:
            level = int(form.group(1) or 2)
        elif re.fullmatch(r"-gdwarf(?:-\d)?", flag) and level == 0:
            level = 2
    return level


def what_gdb_finds(program, waits):
    """"lines" where gdb finds the stand-in's lines, "names" where it finds
    only its functions' names (a symbol table), "nothing" else."""
    helper = BLOCKING_HELPERS[0]
    found = subprocess.run(["gdb", "-batch", "-nx", "-iex", "set debuginfod enabled off",
                            "-ex", "info line time_limit_stand_in.cpp:%d" % waits.get(helper, 1),
                            "-ex", "info functions %s" % helper, program],
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120).stdout
    if re.search(r'^Line %d of "\S*time_limit_stand_in\.cpp"' % waits.get(helper, 1), found, re.MULTILINE):
        return "lines"
    if re.search(r"%s\(" % helper, found):
        return "names"
    return "nothing"


def describe_build(program, build, waits):
    """The kind of the stand-in's build: what gdb finds in it, and what the
    check therefore asks of the report. Said at the start and the end."""
    kind = what_gdb_finds(program, waits)
    if build:
        build_type, flags, sanitize = build
        told = "CMAKE_BUILD_TYPE %s, C++ flags '%s', sanitizers %s" % (build_type or "(none)",
                                                                       " ".join(flags.split()), sanitize)
        check(kind == "lines" or debug_level_of_flags(flags) == 0,
              "the build's flags ask for line information, but gdb finds none in the stand-in (%s)" % told)
    else:
        told = "a build CMake did not describe"
    asked = {
        "lines": "gdb finds its lines: each blocking helper's frame and the phase at their marked lines",
        "names": "no line information, a symbol table: the helpers' and the phase's names, no file:line",
        "nothing": "neither line information nor a symbol table: the test's name and the kernel's view",
    }[kind]
    return kind, "%s; %s" % (told, asked)


def check_readme_sample(waits):
    """README's sample report cites the stand-in's lines that the stand-in
    marks as the waits of the functions it names."""
    time_limit.step("README's sample report")
    print("== README's sample report cites the stand-in's waits", flush=True)
    with open(os.path.join(SOURCE, "README.md")) as readme:
        text = readme.read()
    section = text.split("### The tests' time limit", 1)[-1].split("\n## ", 1)[0]
    cited = []
    for line in section.splitlines():
        if "time_limit_stand_in.cpp:" not in line:
            continue
        frame = re.search(r"[ :](\w+) ?\(.*\) at \S*tests/support/time_limit_stand_in\.cpp:(\d+)\s*$", line)
        if not check(frame is not None, "README's sample line %r cites the stand-in without a function" % line):
            continue
        function, number = frame.group(1), int(frame.group(2))
        cited.append(function)
        check(waits.get(function) == number,
              "README's sample cites time_limit_stand_in.cpp:%d for %s, whose wait is at :%s" %
              (number, function, waits.get(function)))
    check(cited, "README's sample report cites the stand-in's lines")


# ---- a stand-in's run ------------------------------------------------------------------

class Run:
    """A stand-in's exit status (None when it did not end within BOUND), its
    output, and when what came was read, in boot seconds."""

    def __init__(self):
        self.status, self.text, self.seconds = None, "", 0.0
        self.pid = 0
        self.began = self.blocking_read = self.report_read = None
        self.before_limit = ""


def run(name, command, limit, preexec=None, new_session=False, extra_environment=None):
    """Runs the stand-in under the limit; what came before the limit had run
    from its start is kept apart (Run.before_limit)."""
    environment = dict(os.environ, RUVI_TEST_TIME_LIMIT=str(limit), **(extra_environment or {}))
    result = Run()
    result.began = boot_seconds()
    stand_in = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                env=environment, cwd=HERE, preexec_fn=preexec or ending_with_parent(),
                                start_new_session=new_session)
    result.pid = stand_in.pid
    limit_has_run = result.began + limit - EARLY_MARGIN
    ends = time.monotonic() + BOUND
    output = b""
    ended = False
    try:
        while not ended and time.monotonic() < ends:
            ready, _, _ = select.select([stand_in.stdout], [], [], max(0.0, ends - time.monotonic()))
            if not ready:
                continue
            chunk = os.read(stand_in.stdout.fileno(), 65536)
            read_at = boot_seconds()
            ended = not chunk
            output += chunk
            if read_at < limit_has_run:
                result.before_limit = output.decode("utf-8", "replace")
            if result.blocking_read is None and b"\nBLOCKING\n" in b"\n" + output:
                result.blocking_read = read_at
            if result.report_read is None and REPORT_BEGINS.encode() in output:
                result.report_read = read_at
        if ended:
            result.status = stand_in.wait(timeout=GONE_TIMEOUT)
        else:
            check(False, "%s: still running %d s after its limit of %d s" % (name, BOUND, limit))
    except subprocess.TimeoutExpired:
        check(False, "%s: its output ended, but not the stand-in" % name)
    finally:
        if stand_in.poll() is None:
            kill_tree(stand_in.pid)
        stand_in.wait()
        stand_in.stdout.close()
    result.text = output.decode("utf-8", "replace")
    result.seconds = boot_seconds() - result.began
    print("---- %s: exit %s after %.1f s ----\n%s---- %s (end) ----" % (name, result.status, result.seconds,
                                                                      result.text, name), flush=True)
    return result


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


def check_timing(name, result, limit):
    """Never before the limit has run, and the report's "for N s" as long as
    the step had run: from when the stand-in began it (before it printed
    BLOCKING) to the report."""
    check(REPORT_BEGINS not in result.before_limit,
          "%s: the report came before the limit of %d s had run from the stand-in's start" % (name, limit))
    said = re.search(r"^ruvi_test: running: .*, for ([0-9.]+) s$", result.text, re.MULTILINE)
    if not check(said is not None, "%s: the report says for how long the step has run" % name):
        return
    ran = float(said.group(1))
    if result.blocking_read is not None and result.report_read is not None:
        least = result.began + limit - result.blocking_read - REPORT_ROUNDING
        most = result.report_read - result.began
        check(least <= ran <= most, "%s: the report says the step ran for %s s; it ran at least %.2f s and at most "
              "%.2f s" % (name, said.group(1), max(least, 0.0), most))


def gdb_frame(function, line=None):
    """A frame of gdb's naming the function: with debug information
    "Name (args) at file:line", from the symbol table "Name(types) ()"."""
    pattern = r"^#\d+ .*[ :]%s ?\(.*" % function
    if line is not None:
        pattern += r" at \S*tests/support/time_limit_stand_in\.cpp:%d$" % line
    return pattern


def googletest_wants(kind, waits, text):
    """The texts and the frames (patterns) a GoogleTest report must hold in
    a build of this kind; under an emulator gdb is left out."""
    texts = [
        "ruvi_test: running: OnPurpose/Blocking.ThreadsWaitOnAPipeAndACondition/0, where GetParam() = 7, for ",
        "ruvi_test: --- its threads as the kernel sees them",
        "ruvi_test: --- forked child ",
    ]
    if "ruvi_test: it runs under qemu-" in text:
        print("   (under an emulator: gdb is left out, the kernel's view is what there is)", flush=True)
        return texts, []
    texts.append("ruvi_test: --- its threads as gdb sees them")
    frames = []
    if kind != "nothing":
        for function in BLOCKING_HELPERS + [PHASE]:
            frames.append(gdb_frame(function, waits.get(function) if kind == "lines" else None))
        frames.append(r"^ruvi_test: the test's thread is in: " + gdb_frame(PHASE, waits.get(PHASE) if kind == "lines"
                                                                         else None)[1:])
    return texts, frames


def reached_its_wait(result):
    """Whether the stand-in said it was at its wait before the report came."""
    return "BLOCKING" in result.text.partition(REPORT_BEGINS)[0].splitlines()


def run_blocking(name, command, limit, preexec, new_session, extra_environment):
    """A run of a blocking stand-in under the limit: it ends with a failure,
    never reports before its limit, and leaves nothing it said it started."""
    time_limit.step("%s that blocks on purpose, under %d s" % (name, limit))
    print("== %s, blocking on purpose, under a limit of %d s" % (name, limit), flush=True)
    result = run(name, command, limit, preexec, new_session, extra_environment)
    if result.status is None:
        return result
    check(result.status != 0, "%s: ended with a failure status, not %s" % (name, result.status))
    check_timing(name, result, limit)
    processes, folders = started_by(result.text)
    for what, pid, start in processes:
        wait_until(lambda: not running(pid, start), GONE_TIMEOUT, "%s: its %s (%d) ended" % (name, what, pid))
    for folder in folders:
        wait_until(lambda: not os.path.exists(folder), GONE_TIMEOUT, "%s: its folder %s is removed" % (name, folder))
    return result


def check_blocking(name, command, texts, frames=(), preexec=None, new_session=False, busy=0,
                   extra_environment=None):
    """The stand-in's report and end; `busy` of its threads may run, not wait.
    What the report shows of the wait is asked of a run in which the stand-in
    got to its wait before its limit passed: on a busy machine a stand-in may
    take longer than the limit to get there, so the limit is doubled, up to
    MOST_LIMIT, while it does."""
    limit = LIMIT
    result = run_blocking(name, command, limit, preexec, new_session, extra_environment)
    while result.status is not None and not reached_its_wait(result) and limit * 2 <= MOST_LIMIT:
        limit *= 2
        print("   %s had not got to its wait when its limit passed: again, under %d s" % (name, limit), flush=True)
        result = run_blocking(name, command, limit, preexec, new_session, extra_environment)
    if result.status is None:
        return result
    text = result.text
    if callable(texts):
        texts, frames = texts(text)
    for wanted in ["ruvi_test: time limit of %d s (RUVI_TEST_TIME_LIMIT) passed: " % limit] + texts + [
            "ruvi_test: ended "]:
        check(wanted in text, "%s: the report says %r" % (name, wanted))
    for frame in frames:
        check(re.search(frame, text, re.MULTILINE), "%s: the report has a frame like %r" % (name, frame))
    check(reached_its_wait(result), "%s: it got as far as its wait before its limit of %d s passed" % (name, limit))
    # Each thread of the kernel's view with its state: a blocked one sleeps.
    states = re.findall(r"^\d+ \(.*\) (\S+), ", text, re.MULTILINE)
    check(states and len([state for state in states if state not in ("S", "D")]) <= busy and
          all(state in ("S", "D", "R") for state in states),
          "%s: the kernel's view shows each blocked thread's state, not %s" % (name, states))
    check(started_by(text)[0], "%s: it said what it started" % name)
    return result


def without_pidfd(error_number):
    """A preexec_fn: the stand-in, its watcher and its keeper find pidfd_open failing."""
    ends_with_parent = ending_with_parent()

    def preexec():
        ends_with_parent()
        if not refuse_pidfd_open(error_number):
            os._exit(126)
    return preexec


def check_forking():
    """No child forked through the report outlives the test: every process
    of the stand-in's session is gone once it has ended."""
    name = "Python forking through its report"
    result = check_blocking(name, [sys.executable, os.path.join(HERE, "time_limit_stand_in.py"), "--forking"],
                            PYTHON_TEXTS, new_session=True, busy=1)

    def left():
        return [process for process in process_table().values()
                if process.sid == result.pid and process.start >= read_start_floor]
    read_start_floor = int(result.began * os.sysconf("SC_CLK_TCK")) - 1
    escaped = wait_until(lambda: not left(), GONE_TIMEOUT, "%s: no process of its session is left" % name)
    if escaped is None:
        for process in left():
            print("   left: %s (%s)" % (process.describe(), process.state), flush=True)
            signal_process(process.pid, process.start, signal.SIGKILL)


def check_late_watcher():
    """A watcher that gets to run only after the limit has passed (a busy
    machine) still reports the step the test had written by then."""
    folder = tempfile.mkdtemp(prefix="ruvi-late-watcher-")
    try:
        # Python runs sitecustomize at its start, from PYTHONPATH first.
        with open(os.path.join(folder, "sitecustomize.py"), "w") as late:
            late.write("import sys, time\n"
                       "if sys.argv[1:2] == ['--watch']:\n"
                       "    time.sleep(int(sys.argv[3]) + 1)\n")
        check_blocking("bash, its watcher late", ["bash", os.path.join(HERE, "time_limit_stand_in.sh")],
                       BASH_TEXTS + ["passed: time_limit_stand_in.sh (pid "],
                       extra_environment={"PYTHONPATH": folder})
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def check_passing(program):
    time_limit.step("GoogleTest that passes under its limit")
    print("== GoogleTest, passing under a limit of %d s with a forked child that outlives it" % PASSING_LIMIT,
          flush=True)
    result = run("passing", [program, "--gtest_filter=Passing.*"], PASSING_LIMIT)
    if result.status is None:
        return
    processes = {what: (pid, start) for what, pid, start in started_by(result.text)[0]}
    try:
        check(result.status == 0, "passing: exit status 0, not %s" % result.status)
        check("ruvi_test:" not in result.text, "passing: no word of the limit")
        if not check("WATCHER" in processes and "OUTLIVING" in processes, "passing: it named its watcher and child"):
            return
        # Its output ended, so the watcher let its standard error go.
        wait_until(lambda: not running(*processes["WATCHER"]), GONE_TIMEOUT, "passing: the watcher ended")
        check(running(*processes["OUTLIVING"]), "passing: the forked child still ran when the watcher had ended")
    finally:
        if "OUTLIVING" in processes:
            signal_process(*processes["OUTLIVING"], signal.SIGKILL)


# ---- reading the variable --------------------------------------------------------------

NO_NUMBER = "is no number of seconds: no time limit"
# A value of RUVI_TEST_TIME_LIMIT and the limit every start takes from it;
# None: none, and the start says it cannot read the value.
READINGS = [
    ("", 0), ("0", 0), ("00", 0), ("000", 0), ("05", 5), ("1000000", 1000000),
    ("1000001", None), ("+0", None), ("-0", None), ("+5", None), (" 5", None), ("0x10", None),
    ("\u0663", None), ("\u00b2", None),
]


def check_readings(program):
    """The C++, Python and bash starts read each value alike, say what they
    cannot read, and leave no variable to what the test starts."""
    time_limit.step("the three starts read RUVI_TEST_TIME_LIMIT alike")
    print("== the starts read RUVI_TEST_TIME_LIMIT by one rule", flush=True)
    starts = [("C++", [program, "--gtest_filter=TakenLimit.*"]),
              ("Python", [sys.executable, os.path.join(HERE, "time_limit_stand_in.py"), "--limit-taken"]),
              ("bash", ["bash", os.path.join(HERE, "time_limit_stand_in.sh"), "--limit-taken"])]
    for value, limit in READINGS:
        for start, command in starts:
            taken = subprocess.run(command, env=dict(os.environ, RUVI_TEST_TIME_LIMIT=value), cwd=HERE,
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                                   preexec_fn=ending_with_parent())
            output = (taken.stdout + taken.stderr).decode("utf-8", "replace")
            said = re.search(r"^LIMIT (\S*)$", output, re.MULTILINE)
            what = "%s start, RUVI_TEST_TIME_LIMIT=%r" % (start, value)
            print("   %s: %s%s" % (what, "limit %s" % said.group(1) if said else "no limit read",
                                   ", said it cannot read it" if NO_NUMBER in output else ""), flush=True)
            # The number as a start hands it on: "00" would reach the watcher as is.
            check(taken.returncode == 0 and said is not None and said.group(1) == str(limit or 0),
                  "%s: takes a limit of %s s, not %s" % (what, limit or 0, said.group(1) if said else output))
            check((NO_NUMBER in output) == (limit is None),
                  "%s: %s" % (what, "says it is no number" if limit is None else "reads it without a word"))
            check("\nVARIABLE (none)" in "\n" + output, "%s: the variable leaves the environment" % what)


PYTHON_TEXTS = [
    "ruvi_test: running: blocking on purpose: a pipe and a lock, for ",
    "ruvi_test: --- its threads as the kernel sees them",
    "ruvi_test: --- what it started",
    "sleep 1000",
    "ruvi_test: --- its Python threads (faulthandler, on SIGUSR2)",
    "in read_a_pipe_nobody_writes",
    "in wait_for_a_lock_nobody_releases",
    "time_limit_stand_in.py\", line ",
]


def main():
    if len(sys.argv) not in (2, 5):
        print(__doc__)
        return 2
    time_limit.start()
    if shutil.which("gdb") is None:
        check(False, "gdb is missing (scripts/packages.txt lists it)")
        return 1
    program = os.path.abspath(sys.argv[1])
    waits = marked_waits()
    check(sorted(waits) == sorted(BLOCKING_HELPERS + [PHASE]),
          "the stand-in marks the waits of %s, not of %s" % (BLOCKING_HELPERS + [PHASE], sorted(waits)))
    time_limit.step("the build of the stand-in")
    kind, build = describe_build(program, sys.argv[2:5], waits)
    print("== the build checked: " + build, flush=True)
    check_readme_sample(waits)

    python = os.path.join(HERE, "time_limit_stand_in.py")
    check_blocking("GoogleTest", [program, "--gtest_brief=1", "--gtest_filter=OnPurpose/Blocking.*"],
                   lambda text: googletest_wants(kind, waits, text))
    check_blocking("Python", [sys.executable, python], PYTHON_TEXTS)
    check_blocking("Python where pidfd_open fails (ENOSYS)", [sys.executable, python],
                   PYTHON_TEXTS + ["ruvi_test: no pidfd here (pidfd_open: %s)" % os.strerror(errno.ENOSYS)],
                   preexec=without_pidfd(errno.ENOSYS))
    check_forking()
    check_blocking("bash", ["bash", os.path.join(HERE, "time_limit_stand_in.sh")], BASH_TEXTS)
    check_late_watcher()
    check_passing(program)
    check_readings(program)
    print("the build checked: " + build)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
