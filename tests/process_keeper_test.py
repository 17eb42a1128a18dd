#!/usr/bin/env python3
"""The keeper of tests/process_keeper.py ends what a test started, however the
test ends, and nothing else: a user who ran a command in the test's network
namespace from a terminal keeps that terminal's session.

A stand-in test holds a namespace and a pid file as the demo test does, and
starts a service in the namespace (through the keeper, as the demo starts
scripts/run) and a daemon there that leaves its parent at once, known to the
keeper only by the namespace and the pid file, with a child in a network
namespace of its own, which only its parentage ties to the daemon. Beside it
runs a session of its own, as a user's terminal: a shell with an unrelated
job, which runs a command in the held namespace. The stand-in ends in three
ways: normally, by a kill -9, and by a kill of its whole tree as ctest's
time-out makes it (each process stopped, then killed, children first). In
each, everything the stand-in started ends, the namespace is deleted and its
folder removed but for a bind mount in it, what that shows and the way there,
and the user's shell and job run on: whether the user's
command left the namespace before the end, or was still there (then it ends,
as every process in the namespace does, by itself).

The keeper signals a process only while it is still the one it saw: a
process it met, one it started and a group it stops each end between a look
and the signals after it, their pid given to a stranger's new session (by
ns_last_pid), and the stranger is neither stopped nor ended. The same holds
where pidfd_open fails (ENOSYS, EPERM: a seccomp filter makes it fail), where
the keeper signals by pid and says so, and still ends what it keeps.

A process that never reaches the stopped state, in an uninterruptible sleep
(a vfork parent whose child waits in the open of a FIFO before its exec), is
killed as it is once STOP_PATIENCE has passed, and the keeper says so.

All of it runs in a PID and mount namespace of its own (/run a tmpfs there),
so it sees and touches none of the machine's sessions, namespaces or files.
Exits 77 (skipped) when not root, or when a program it needs is missing.

usage: process_keeper_test.py
"""

import errno
import io
import os
import select
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import process_keeper  # noqa: E402
import time_limit  # noqa: E402
from script_checks import check, failures, wait_until  # noqa: E402

SKIP = 77
# Generous: each step waits for its condition, this only bounds a failure.
STEP_TIMEOUT = 120
RUN = "/run/keeper-test"
# The stand-in's service stops within this once the keeper sends it SIGTERM.
STOP_SECONDS = 30
# A keeper that took in the session of what it meets would need three looks
# to reach the user's shell: the first after the command entered may have
# listed the processes before it did, the next records the command and its
# session, the third the session's other processes. The command stays in
# the namespace that long.
LOOKS = 3


def running(record):
    """Whether the process of this (pid, start) still runs."""
    process = process_keeper.read_process(record[0])
    return process is not None and process.start == record[1]


def record_of(pid):
    process = process_keeper.read_process(pid)
    return None if process is None else (pid, process.start)


def state_of(pid):
    process = process_keeper.read_process(pid)
    return None if process is None else process.state


def netns_inode(pid):
    try:
        return os.stat("/proc/%d/ns/net" % pid).st_ino
    except OSError:
        return None


def netns_file_inode(name):
    try:
        return os.stat(os.path.join("/run/netns", name)).st_ino
    except OSError:
        return None


def read_line(stream):
    """A line of an unbuffered stream, "" at its end or after STEP_TIMEOUT
    without one (nothing is read ahead, so select sees what is left)."""
    deadline = time.monotonic() + STEP_TIMEOUT
    line = b""
    while not line.endswith(b"\n"):
        ready, _, _ = select.select([stream], [], [], max(0.0, deadline - time.monotonic()))
        byte = stream.read(1) if ready else b""
        if not byte:
            break
        line += byte
    return line.decode().strip()


def written_pid(path):
    try:
        with open(path) as handle:
            return int(handle.read())
    except (OSError, ValueError):
        return 0


# The bind mount in the stand-in's folder.
MOUNT_POINT = os.path.join("on the way", "mounted")


def left_in(folder):
    """Each path below the folder, but none below its mount point; None
    without the folder."""
    if not os.path.isdir(folder):
        return None
    left = []
    for top, folders, files in os.walk(folder):
        below = os.path.relpath(top, folder)
        left += [os.path.normpath(os.path.join(below, name)) for name in folders + files]
        folders[:] = [name for name in folders if os.path.normpath(os.path.join(below, name)) != MOUNT_POINT]
    return sorted(left)


def children(pid):
    return [child for child, process in process_keeper.process_table().items() if process.ppid == pid]


# ---- the stand-in test -----------------------------------------------------------------

def stand_in(netns, pid_file, folder):
    """Holds the namespace, the pid file and its folder, starts its service and
    daemon, prints "STARTED what pid start" for each and then "ready", and
    runs until its standard input closes (or it is killed)."""
    keeper = process_keeper.Keeper()
    os.mkdir(folder)
    # What is mounted in the folder stays, and so does the way to it: only
    # what is around it goes.
    outside = folder + " outside"
    os.mkdir(outside)
    with open(os.path.join(outside, "kept"), "w") as kept:
        kept.write("kept")
    os.makedirs(os.path.join(folder, "on the way", "mounted"))
    with open(os.path.join(folder, "on the way", "beside"), "w") as beside:
        beside.write("beside")
    subprocess.run(["mount", "--bind", outside, os.path.join(folder, "on the way", "mounted")], check=True)
    keeper.hold("folder", "remove " + folder)
    subprocess.run(["ip", "netns", "add", netns], check=True)
    service = keeper.popen(["ip", "netns", "exec", netns, "sleep", "1000"], "service", stop_seconds=STOP_SECONDS,
                           records=["netns " + netns, "pidfile " + pid_file], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL)
    # The daemon's starter is no process the keeper knows of, and leaves at
    # once: the daemon is known by its namespace and pid file only.
    subprocess.run(["ip", "netns", "exec", netns, "setsid", "-f", "sh", "-c",
                    'echo $$ >"$0"; unshare --net sleep 1000 & exec sleep 1000', pid_file],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    held = netns_file_inode(netns)
    daemon = wait_until(lambda: process_keeper.read_process(written_pid(pid_file)), STEP_TIMEOUT,
                        "the daemon wrote its pid")
    child = wait_until(lambda: [pid for pid in children(daemon.pid) if netns_inode(pid) != held],
                       STEP_TIMEOUT, "the daemon's child in a namespace of its own")
    wait_until(lambda: netns_inode(service.pid) == held, STEP_TIMEOUT, "the service entered the namespace")
    for what, pid in (("service", service.pid), ("daemon", daemon.pid), ("daemon's child", child[0])):
        print("STARTED %s %d %d" % (what, pid, process_keeper.read_process(pid).start), flush=True)
    print("ready", flush=True)
    sys.stdin.read()
    return 0


# ---- the user's session ------------------------------------------------------------------

class UserSession:
    """A shell in a session of its own, as a terminal's, with an unrelated job,
    that runs a command in the held namespace until told to go on."""

    def __init__(self, netns):
        script = 'sleep 1000 & echo "$!"; ip netns exec "$0" head -n 1 >/dev/null; echo left; wait'
        self.shell = subprocess.Popen(["bash", "-c", script, netns], start_new_session=True,
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
        job = self.readline()
        self.records = {"shell": record_of(self.shell.pid), "job": record_of(int(job)) if job.isdigit() else None}
        self.command = None
        if not check(None not in self.records.values(), "the user's shell and job started"):
            return
        held = netns_file_inode(netns)
        command = wait_until(lambda: [pid for pid in children(self.shell.pid) if netns_inode(pid) == held],
                             STEP_TIMEOUT, "the user's command entered the namespace")
        self.command = record_of(command[0]) if command else None

    def readline(self):
        return read_line(self.shell.stdout)

    def leave_namespace(self):
        self.shell.stdin.write(b"go on\n")
        self.shell.stdin.flush()
        check(self.readline() == "left", "the user's command left the namespace")

    def end(self):
        """Its own: the shell is not reaped before its group is killed."""
        if self.shell.poll() is None:
            os.killpg(self.shell.pid, signal.SIGKILL)
        self.shell.wait()
        self.shell.stdin.close()
        self.shell.stdout.close()


def wait_for_looks(pid_file, count):
    """Returns once the keeper has begun and ended `count` looks after the
    call: each look reads the held pid file, and /run is mounted with
    strictatime, so each read moves the file's access time."""
    for _ in range(count + 1):
        seen = os.stat(pid_file).st_atime_ns
        if not wait_until(lambda: os.stat(pid_file).st_atime_ns != seen, STEP_TIMEOUT, "the keeper looks again"):
            return


# ---- the ways a test ends ----------------------------------------------------------------

def end_normally(test):
    test.stdin.close()
    test.wait()


def kill_9(test):
    test.kill()
    test.wait()


def kill_tree(pid):
    """As ctest's time-out: the process stopped, then its children the same
    way, then the process killed. A stopped parent reaps no child, so every
    pid here stays the process it was read as."""
    os.kill(pid, signal.SIGSTOP)
    for child in children(pid):
        kill_tree(child)
    os.kill(pid, signal.SIGKILL)


def time_out(test):
    kill_tree(test.pid)
    test.wait()


ENDS = [("normal end", end_normally), ("kill -9", kill_9), ("ctest time-out", time_out)]


def run_case(index, end_name, end, command_stays):
    name = "%s, user's command %s" % (end_name, "still in the namespace" if command_stays else "left before")
    print("== " + name, flush=True)
    time_limit.step(name)
    # Names of the case's own: a keeper of an earlier case that failed may
    # still be at its end.
    netns = "keeper-held-%d" % index
    pid_file = os.path.join(RUN, "%d.pid" % index)
    folder = os.path.join(RUN, str(index))
    test = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--stand-in", netns, pid_file, folder],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
    started = {}
    user = None
    try:
        while True:
            line = read_line(test.stdout)
            if not line.startswith("STARTED "):
                break
            what, pid, start = line[len("STARTED "):].rsplit(" ", 2)
            started[what] = (int(pid), int(start))
        if not check(line == "ready", "%s: the stand-in test started (%r)" % (name, line)):
            return
        user = UserSession(netns)
        if user.command is None:
            return
        wait_for_looks(pid_file, LOOKS)
        if not command_stays:
            user.leave_namespace()
        end(test)
        # The keeper removes the folder last, once it has ended the rest, all
        # but the mount point in it and the way there.
        wait_until(lambda: left_in(folder) == [os.path.dirname(MOUNT_POINT), MOUNT_POINT], STEP_TIMEOUT,
                   "%s: the keeper removed the stand-in's folder around its mount point" % name)
        check(os.path.exists(os.path.join(folder + " outside", "kept")),
              "%s: the keeper's removal emptied what was mounted in the folder" % name)
        for what, record in started.items():
            check(not running(record), "%s: the stand-in's %s still runs" % (name, what))
        check(netns_file_inode(netns) is None, "%s: the held namespace is deleted" % name)
        for what, record in user.records.items():
            check(running(record), "%s: the user's %s was ended" % (name, what))
        if command_stays:
            check(not running(user.command), "%s: the user's command still runs in the deleted namespace" % name)
    finally:
        if user is not None:
            user.end()
        if test.poll() is None:
            kill_tree(test.pid)
        test.wait()
        test.stdin.close()
        test.stdout.close()
        # What a failed case left.
        for record in started.values():
            if running(record):
                os.kill(record[0], signal.SIGKILL)
        if netns_file_inode(netns) is not None:
            subprocess.run(["ip", "netns", "delete", netns])
        subprocess.run(["umount", os.path.join(folder, MOUNT_POINT)], stderr=subprocess.DEVNULL)
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(folder + " outside", ignore_errors=True)


# ---- a pid given to another between a look and a signal ----------------------------------

def boot_ticks():
    """The clock of the start times, in their units."""
    return int(time.clock_gettime(time.CLOCK_BOOTTIME) * os.sysconf("SC_CLK_TCK"))


class Stranger:
    """A process of a session of its own, begun with the pid the caller
    names (through ns_last_pid, in this PID namespace, which only this test's
    processes use): it answers each "p" on its pipe with a "q"."""

    def __init__(self, pid):
        ping_read, self.ping = os.pipe()
        self.pong, pong_write = os.pipe()
        with open("/proc/sys/kernel/ns_last_pid", "w") as handle:
            handle.write(str(pid - 1))
        self.pid = os.fork()
        if self.pid == 0:
            try:
                os.setsid()
                os.write(pong_write, b"s")
                while os.read(ping_read, 1) == b"p":
                    os.write(pong_write, b"q")
            finally:
                os._exit(0)
        os.close(ping_read)
        os.close(pong_write)
        self.status = None
        wait_until(lambda: select.select([self.pong], [], [], 0)[0] and os.read(self.pong, 1) == b"s",
                   STEP_TIMEOUT, "the stranger began")

    def fate(self):
        """What became of it: it answers, or it was stopped or ended."""
        try:
            os.write(self.ping, b"p")
        except BrokenPipeError:
            pass  # it has ended: its status says how

        def seen():
            if select.select([self.pong], [], [], 0)[0] and os.read(self.pong, 1) == b"q":
                return "it lives"
            pid, status = os.waitpid(self.pid, os.WNOHANG | os.WUNTRACED)
            if pid == 0:
                return None
            if os.WIFSTOPPED(status):
                return "the keeper stopped it"
            self.status = status
            return "the keeper's signal %d ended it" % os.WTERMSIG(status) if os.WIFSIGNALED(status) else "it ended"
        return wait_until(seen, STEP_TIMEOUT, "the stranger answers, stops or ends")

    def end(self):
        if self.status is None:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        os.close(self.ping)
        os.close(self.pong)


# How the keeper comes to know the process whose pid goes to a stranger.
PID_CASES = [
    ("a met process, stopped alone", lambda pid, start, pid_file: ["pidfile " + pid_file]),
    ("a started process, killed with its group", lambda pid, start, pid_file: ["group %d %d" % (pid, start)]),
    ("a group to stop", lambda pid, start, pid_file: ["watch %d %d" % (pid, start),
                                                      "stop %d %d %d" % (pid, start, STOP_SECONDS)]),
]


def run_pid_case(name, records):
    """The keeper looks and sees the test's process; before the signals that
    follow that look, the process ends and its pid goes to a stranger's new
    session, whose group takes the number too. No signal may reach the
    stranger. The keeper's work runs here, on a table of its own, with the
    change made between its first look and what follows it."""
    print("== a pid taken between a look and a signal: " + name, flush=True)
    victim = subprocess.Popen(["sleep", "1000"], start_new_session=True)
    stranger = None
    try:
        start = process_keeper.read_process(victim.pid).start
        pid_file = os.path.join(RUN, "victim.pid")
        with open(pid_file, "w") as handle:
            handle.write("%d\n" % victim.pid)
        keeping = process_keeper.Keeping(os.getsid(0))
        for record in records(victim.pid, start, pid_file):
            keeping.read("victim " + record)
        look = keeping.look

        def look_then_give_the_pid_away():
            nonlocal stranger
            seen = look()
            if stranger is None:
                victim.kill()
                victim.wait()
                # A process begun in the victim's tick would have its start time.
                wait_until(lambda: boot_ticks() > start, STEP_TIMEOUT, "a tick after the victim's start")
                stranger = Stranger(victim.pid)
            return seen
        keeping.look = look_then_give_the_pid_away
        if any(record.startswith("stop ") for record in records(victim.pid, start, pid_file)):
            keeping.stop()
        else:
            keeping.kill()
        if not check(stranger is not None and stranger.pid == victim.pid,
                     "%s: the stranger took pid %d" % (name, victim.pid)):
            return
        fate = stranger.fate()
        check(fate == "it lives", "%s: the stranger with the victim's pid: %s" % (name, fate))
    finally:
        if victim.poll() is None:
            victim.kill()
            victim.wait()
        if stranger is not None:
            stranger.end()


# ---- a process that never stops ---------------------------------------------------------

# A vfork parent waits, uninterruptibly, until its child has run its program;
# the child first opens the FIFO, where it waits for a writer. The child is
# in a session of its own, out of the keeper's reach: its end would let the
# parent go on.
HELD_IN_VFORK = """
import os, sys
os.posix_spawn("/bin/true", ["true"], os.environ, setsid=True,
               file_actions=[(os.POSIX_SPAWN_OPEN, 3, sys.argv[1], os.O_RDONLY, 0)])
"""


def said_by_the_keeper(work):
    """What the keeper's work, run here, says on standard error."""
    said = io.StringIO()
    kept, sys.stderr = sys.stderr, said
    try:
        work()
    finally:
        sys.stderr = kept
    print(said.getvalue(), end="", flush=True)
    return said.getvalue()


def run_stuck_case():
    name = "a process that never stops (an uninterruptible sleep)"
    print("== " + name, flush=True)
    time_limit.step(name)
    fifo = os.path.join(RUN, "held.fifo")
    os.mkfifo(fifo)
    stuck = subprocess.Popen([sys.executable, "-c", HELD_IN_VFORK, fifo], start_new_session=True)
    try:
        if not wait_until(lambda: state_of(stuck.pid) == "D", STEP_TIMEOUT, "%s: it sleeps uninterruptibly" % name):
            return
        record = record_of(stuck.pid)
        keeping = process_keeper.Keeping(os.getsid(0))
        keeping.read("stuck group %d %d" % record)
        began = time.monotonic()
        said = said_by_the_keeper(keeping.kill)
        check(not running(record), "%s: the keeper's kills left it running" % name)
        check(time.monotonic() - began < process_keeper.KILL_SECONDS,
              "%s: the keeper sent SIGSTOP until its kills ran out of time" % name)
        check("did not stop within %d s of SIGSTOP (state D" % process_keeper.STOP_PATIENCE in said and
              "killed as it is" in said, "%s: the keeper says it killed it without a stop" % name)
    finally:
        # A writer lets a child still at the open go on to its program.
        try:
            os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
        except OSError:
            pass
        if stuck.poll() is None:
            stuck.kill()
        stuck.wait()
        os.unlink(fifo)


# ---- where pidfd_open fails ---------------------------------------------------------------

def without_pidfd(error_name):
    """Run in a process of its own, whose pidfd_open fails with the error:
    a kept group is still ended, and no stranger that took a pid is hit."""
    if not process_keeper.refuse_pidfd_open(getattr(errno, error_name)):
        print("FAIL: no seccomp filter could be set")
        return 1
    name = "a kept group, pidfd_open failing with %s" % error_name
    print("== " + name, flush=True)
    victim = subprocess.Popen(["sleep", "1000"], start_new_session=True)
    try:
        record = record_of(victim.pid)
        keeping = process_keeper.Keeping(os.getsid(0))
        keeping.read("victim group %d %d" % record)
        keeping.kill()
        check(not running(record), "%s: the keeper left it running" % name)
    finally:
        if victim.poll() is None:
            victim.kill()
        victim.wait()
    for case, records in PID_CASES:
        run_pid_case("%s, pidfd_open failing with %s" % (case, error_name), records)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


def run_without_pidfd(error_name):
    name = "where pidfd_open fails with %s" % error_name
    print("== " + name, flush=True)
    time_limit.step(name)
    cases = subprocess.run([sys.executable, os.path.abspath(__file__), "--without-pidfd", error_name],
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=4 * STEP_TIMEOUT)
    print(cases.stdout + cases.stderr, end="", flush=True)
    check(cases.returncode == 0, "%s: its cases failed" % name)
    check("ruvi_test: no pidfd here (pidfd_open: %s)" % os.strerror(getattr(errno, error_name)) in cases.stderr,
          "%s: the keeper does not say that it signals by pid" % name)


def run_cases():
    # A session of this runner's own, as ctest's: the keeper spares it.
    os.setsid()
    time_limit.start()
    index = 0
    for end_name, end in ENDS:
        for command_stays in (False, True):
            index += 1
            run_case(index, end_name, end, command_stays)
    for name, records in PID_CASES:
        run_pid_case(name, records)
    run_stuck_case()
    for error_name in ("ENOSYS", "EPERM"):
        run_without_pidfd(error_name)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


def inside():
    """PID 1 of a PID namespace of its own: sets up /run, runs the cases in a
    child and reaps every orphan (the keeper, the daemon) until that child
    ends. Its end ends every process left in the namespace."""
    subprocess.run(["mount", "-t", "tmpfs", "-o", "strictatime,mode=755", "tmpfs", "/run"], check=True)
    os.makedirs("/run/netns")
    os.makedirs(RUN)
    runner = os.fork()
    if runner == 0:
        status = 1
        try:
            status = run_cases()
        finally:
            os._exit(status)
    while True:
        pid, status = os.wait()
        if pid == runner:
            return os.waitstatus_to_exitcode(status)


def main():
    if sys.argv[1:2] == ["--stand-in"] and len(sys.argv) == 5:
        return stand_in(*sys.argv[2:])
    if sys.argv[1:] == ["--inside"]:
        return inside()
    if sys.argv[1:2] == ["--without-pidfd"] and len(sys.argv) == 3 and sys.argv[2] in ("ENOSYS", "EPERM"):
        return without_pidfd(sys.argv[2])
    if len(sys.argv) != 1:
        print(__doc__)
        return 2
    if os.geteuid() != 0:
        print("skipped: namespaces need root")
        return SKIP
    for program in ("unshare", "ip", "setsid", "mount"):
        if shutil.which(program) is None:
            print("skipped: %s is missing" % program)
            return SKIP
    # A kill of this test ends unshare, and --kill-child then the namespace's
    # first process, and with it every process in the namespace.
    return subprocess.run(["unshare", "--pid", "--kill-child", "--mount-proc", "--mount", "--propagation", "private",
                           "--", sys.executable, os.path.abspath(__file__), "--inside"],
                          preexec_fn=process_keeper.ending_with_parent()).returncode


if __name__ == "__main__":
    sys.exit(main())
