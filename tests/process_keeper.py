#!/usr/bin/env python3
"""Every process a Python test starts ends with the test, however the test
ends: a failure, a kill -9 of any of its processes, or a ctest time-out, which
kills the test's whole tree of processes (parent to child) with SIGKILL.

A keeper does it, as tests/child_lifetime.h's does for the C++ tests: a
program of its own (a match on the test's command line does not end it), in a
session of its own, and no child of the test's (a time-out's kill follows the
tree of parents, and must not reach it). It holds the read end of a pipe whose
write end only the test holds, and learns of the test's end when the pipe
closes. The test tells it, a line at a time, what to hold under a tag of its
choice; once the test is gone the keeper ends what it holds that is still the
test's, and removes the test's namespaces and directories.

What a test holds is known by pid and start time (field 22 of /proc/<pid>/stat):
a pid alone may name another process by then, the two together never do. A
process group or session counts only while a process recorded in it still runs
in it: an id stays taken while any process carries it, so one that has never
been without a recorded process is still the one the test's programs began.
Each signal goes to one process, through a pidfd opened before its start time
is read again: a pid given to another process since the last look is never
signalled, and neither is a group, by a number its processes may all have
left by then. Where there is no pidfd (pidfd_open fails: ENOSYS on an old
kernel, EPERM under a container's seccomp filter), the signal goes by pid
right after a look at the start time, and the keeper says so: a pid given to
another process between that look and the signal, a moment, would take it.
A signal that could not go is said, and so is a process that does not stop
(an uninterruptible sleep), which is killed as it is after STOP_PATIENCE.
The keeper's words go to the test's standard error, which it holds: ctest
takes a test as ended once its keeper is done too.

Only a process the test started, or one that descends from one, brings its
session and group along. A process known only by a held namespace or pid file
is followed as itself, with what it starts, and killed a process at a time:
whoever runs `ip netns exec` in a test's namespace from a terminal runs it in
that terminal's session, which is never the test's.

The test's side:

    keeper = process_keeper.Keeper()
    demo = keeper.popen(["scripts/run"], "demo", stop_seconds=60, records=["netns ruvi-test"])
    ...
    keeper.release("demo")   # once it has ended and nothing of it is left

The lines the keeper reads: "TAG KIND ARGUMENTS", or "TAG release". What a
group, process or watch line names brings the session and process group it
runs in along. Only a hold that grows (one with a watch, netns or pidfile
line) follows the descendants of those, each with its session and group; in
any other, a descendant is the test's only while it stays in a session or
group so brought along.
  group PID START       the process group PID is killed at the end while ours
  process PID START     the process is killed at the end while ours
  watch PID START       the process and whatever it starts, looked for every
                        POLL_SECONDS, are killed at the end while ours (one
                        that leaves its parent between two looks is known
                        only by a namespace or a pid file, below)
  stop PID START SECS   at the end, before any kill: SIGTERM to the process
                        group PID while ours (the way a terminal's hang-up or
                        Ctrl-C reaches a job), then up to SECS for it to end
  netns NAME            every process in this network namespace is followed,
                        as itself; the namespace is deleted at the end if it
                        is left
  pidfile PATH          the pids written there are followed, as themselves
                        (the programs a daemon forks away, whose parent has
                        left)
  remove PATH           a directory removed at the end, once the rest is done,
                        but for the mount points at or below it and what is
                        mounted there (tests/child_lifetime.h's keeper leaves
                        them so too)
"""

import errno
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time

# A look costs a pass over /proc: twice a second is enough, since what leaves
# its parent at once (a daemon's fork) is known by its namespace or pid file.
POLL_SECONDS = 0.5
# How long the end's kills go on while something of the test is still there.
KILL_SECONDS = 30
# How long a process may take to stop once SIGSTOP went: one in an
# uninterruptible sleep never stops, and is killed as it is after this.
STOP_PATIENCE = 5


# ---- the process table -------------------------------------------------------------------

class Process:
    """One line of the process table: a pid alone may name another process by
    the time it is checked again, its start time with it never does."""

    def __init__(self, pid, fields):
        self.pid = pid
        self.state, self.ppid, self.pgid, self.sid = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
        self.start = int(fields[19])

    def describe(self):
        try:
            with open("/proc/%d/cmdline" % self.pid, "rb") as handle:
                command = handle.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
        except OSError:
            command = ""
        return "%d (%s)" % (self.pid, " ".join(command.split())[:300] or "ended")


def read_process(pid):
    """The process with this pid, or None when there is none (or a zombie: it
    has ended, only its parent has not collected it yet)."""
    try:
        with open("/proc/%d/stat" % pid) as handle:
            fields = handle.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None
    return None if fields[0] == "Z" else Process(pid, fields)


def say(text):
    """On standard error: the test's, for the watcher and the keeper."""
    try:
        sys.stderr.write("ruvi_test: %s\n" % text)
        sys.stderr.flush()
    except (OSError, ValueError):
        pass


def signal_name(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return "signal %d" % number


_said_without_pidfd = False


def signal_by_pid(pid, start, number, why):
    """Where there is no pidfd: the signal goes by pid, right after a look at
    the start time. A pid given to another process between the two would take
    it; the pid space would have to come round in that moment."""
    global _said_without_pidfd
    if not _said_without_pidfd:
        say("no pidfd here (%s): signals go by pid, each right after a look at the process's start time; a pid "
            "given to another process between the look and the signal would take it" % why)
        _said_without_pidfd = True
    process = read_process(pid)
    if process is None or process.start != start:
        return False
    try:
        os.kill(pid, number)
        return True
    except OSError as error:
        if error.errno != errno.ESRCH:
            say("cannot send %s to %s: %s" % (signal_name(number), process.describe(), error.strerror))
        return False


def signal_process(pid, start, number):
    """Sends the signal to the process of this pid and start time, if it is
    still there: the pidfd, opened first, names one process for good, and the
    start time read after it says that this is the one seen. Whether it went;
    a failure but the process's end is said."""
    try:
        handle = os.pidfd_open(pid)
    except AttributeError:
        return signal_by_pid(pid, start, number, "this Python has no os.pidfd_open")
    except OSError as error:
        if error.errno == errno.ESRCH:
            return False
        return signal_by_pid(pid, start, number, "pidfd_open: %s" % error.strerror)
    try:
        process = read_process(pid)
        if process is None or process.start != start:
            return False
        signal.pidfd_send_signal(handle, number)
        return True
    except OSError as error:
        if error.errno == errno.ESRCH:
            return False
        return signal_by_pid(pid, start, number, "pidfd_send_signal: %s" % error.strerror)
    finally:
        os.close(handle)


def refuse_pidfd_open(error_number):
    """For the checks of a machine without pidfds: from now on pidfd_open
    fails with this errno (ENOSYS as on an old kernel, EPERM as under a
    container's filter) in this process and all it starts, by a seccomp
    filter. Whether the filter is in place."""
    import ctypes
    import platform
    import struct
    audit_arch = {"x86_64": 0xC000003E, "i386": 0x40000003, "i686": 0x40000003,
                  "aarch64": 0xC00000B7}.get(platform.machine())
    if audit_arch is None:
        return False
    pidfd_open = 434
    load, jump_if_equal, give = 0x20, 0x15, 0x06
    allow, fail = 0x7FFF0000, 0x00050000 | error_number

    def statement(code, if_true, if_false, value):
        return struct.pack("HBBI", code, if_true, if_false, value)
    program = b"".join([
        statement(load, 0, 0, 4),                     # the architecture
        statement(jump_if_equal, 1, 0, audit_arch),
        statement(give, 0, 0, allow),
        statement(load, 0, 0, 0),                     # the system call's number
        statement(jump_if_equal, 0, 1, pidfd_open),
        statement(give, 0, 0, fail),
        statement(give, 0, 0, allow),
    ])

    class Program(ctypes.Structure):
        _fields_ = [("length", ctypes.c_ushort), ("statements", ctypes.c_void_p)]
    statements = ctypes.create_string_buffer(program, len(program))
    filter_program = Program(len(program) // 8, ctypes.addressof(statements))
    prctl = ctypes.CDLL(None, use_errno=True).prctl
    pr_set_no_new_privs, pr_set_seccomp, seccomp_mode_filter = 38, 22, 2
    return (prctl(pr_set_no_new_privs, 1, 0, 0, 0) == 0 and
            prctl(pr_set_seccomp, seccomp_mode_filter, ctypes.byref(filter_program), 0, 0) == 0)


def wait_channel(pid):
    try:
        with open("/proc/%d/wchan" % pid) as handle:
            return handle.read().strip() or "?"
    except OSError:
        return "?"


def process_table():
    """Every process now, by pid, zombies left out: they have ended."""
    table = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            process = read_process(int(entry))
            if process is not None:
                table[process.pid] = process
    return table


# ---- the test's side ---------------------------------------------------------------------

def ending_with_parent():
    """A preexec_fn for subprocess: the child is killed when the process that
    started it ends (PR_SET_PDEATHSIG, kept across exec), or at once if that
    one ended before the call. A test runs it in one thread only."""
    import ctypes
    prctl = ctypes.CDLL(None, use_errno=True).prctl
    parent = os.getpid()
    pr_set_pdeathsig = 1

    def preexec():
        if prctl(pr_set_pdeathsig, signal.SIGKILL, 0, 0, 0) != 0 or os.getppid() != parent:
            os._exit(127)
    return preexec


def start_detached(argv, read_end, keep_stderr=False):
    """Runs argv as a helper of the test's that must outlive it for a while (a
    keeper, a watcher): in a session of its own and the child of no process
    of the test's (a child that leaves at once starts it), so that neither a
    Ctrl-C nor a time-out's kill of the test's tree reaches it. read_end, the
    test's pipe, is its standard input; nothing else of the test's stays open
    there but, with keep_stderr, the test's standard error: ctest reads the
    test's output to its end."""
    child = os.fork()
    if child == 0:
        status = 127
        try:
            os.setsid()
            if os.fork() == 0:
                for number in (signal.SIGINT, signal.SIGHUP, signal.SIGTERM, signal.SIGQUIT):
                    signal.signal(number, signal.SIG_IGN)
                os.dup2(read_end, 0)
                null = os.open(os.devnull, os.O_RDWR)
                os.dup2(null, 1)
                if not keep_stderr:
                    os.dup2(null, 2)
                os.closerange(3, os.sysconf("SC_OPEN_MAX"))
                os.execv(argv[0], argv)
            status = 0
        finally:
            os._exit(status)
    os.close(read_end)
    os.waitpid(child, 0)


class Keeper:
    """The test's end of the pipe to its keeper (see above)."""

    def __init__(self):
        read_end, self.fd = os.pipe()
        start_detached([sys.executable, os.path.abspath(__file__), str(os.getsid(0))], read_end, keep_stderr=True)
        self.lost = False

    def tell(self, lines):
        """Writes the lines at once: below PIPE_BUF, so that no line of
        another writer comes between them."""
        data = "".join(line + "\n" for line in lines).encode()
        assert len(data) <= select.PIPE_BUF, "too much for one write to the keeper"
        try:
            os.write(self.fd, data)
        except OSError as error:
            if not self.lost:
                print("note: the keeper has ended (%s): what the test starts now ends only with its "
                      "own stop" % error, flush=True)
            self.lost = True

    def hold(self, tag, *records):
        self.tell(["%s %s" % (tag, record) for record in records])

    def release(self, tag):
        """What was held under the tag has ended: the keeper forgets it."""
        self.tell(["%s release" % tag])

    def popen(self, command, tag, stop_seconds=None, records=(), **arguments):
        """subprocess.Popen of the command in a session of its own, held under
        the tag from before its program runs: the child itself tells the keeper
        its pid and start time, between fork and exec, so that a test ended
        at any moment leaves nothing the keeper does not know of. Without
        stop_seconds its process group is held; with it, the program and
        everything it starts are followed, and at the end the keeper first
        sends its group SIGTERM and gives it stop_seconds to end. The records
        are held under the tag too."""
        fd = self.fd
        extra = ["%s %s" % (tag, record) for record in records]

        def tell_keeper():
            pid = os.getpid()
            start = read_process(pid).start
            if stop_seconds is None:
                lines = ["%s group %d %d" % (tag, pid, start)]
            else:
                lines = ["%s watch %d %d" % (tag, pid, start),
                         "%s stop %d %d %d" % (tag, pid, start, stop_seconds)]
            # A keeper that has ended must not end the child by SIGPIPE
            # (subprocess gives it the default action back).
            action = signal.signal(signal.SIGPIPE, signal.SIG_IGN)
            try:
                os.write(fd, "".join(line + "\n" for line in lines + extra).encode())
            except OSError:
                pass  # the test sees it on its next write
            signal.signal(signal.SIGPIPE, action)
        return subprocess.Popen(command, start_new_session=True, preexec_fn=tell_keeper, **arguments)


# ---- the keeper --------------------------------------------------------------------------

class Hold:
    """What the test holds under one tag, and what has been seen of it."""

    def __init__(self):
        self.groups = set()      # (pid, start): the groups those lead
        self.watched = set()     # (pid, start)
        self.stops = []          # (pid, start, seconds)
        self.namespaces = set()
        self.pid_files = set()
        self.pids_read = set()   # from the pid files, each taken at its first sight only
        self.removals = set()
        self.recorded = set()    # (pid, start) of every process seen that the test started, or a descendant
        self.sessions = set()    # ids of the sessions and groups those were in
        self.process_groups = set()
        self.met = set()         # (pid, start) of every other process seen (namespace, pid file, descendant)

    def grows(self):
        """Whether what it starts is taken in too."""
        return bool(self.watched or self.namespaces or self.pid_files)


class Keeping:
    def __init__(self, test_session):
        # Never the test's session: it is ctest's, and a terminal's.
        self.spared = {test_session, os.getsid(0)}
        self.holds = {}

    def read(self, line):
        words = line.split(" ", 2)
        if len(words) < 2:
            return
        tag, kind = words[0], words[1]
        if kind == "release":
            self.holds.pop(tag, None)
            return
        hold = self.holds.setdefault(tag, Hold())
        argument = words[2] if len(words) > 2 else ""
        numbers = argument.split()
        if kind == "group":
            hold.groups.add((int(numbers[0]), int(numbers[1])))
            hold.recorded.add((int(numbers[0]), int(numbers[1])))
        elif kind == "process":
            hold.recorded.add((int(numbers[0]), int(numbers[1])))
        elif kind == "watch":
            hold.watched.add((int(numbers[0]), int(numbers[1])))
            hold.recorded.add((int(numbers[0]), int(numbers[1])))
        elif kind == "stop":
            hold.stops.append((int(numbers[0]), int(numbers[1]), int(numbers[2])))
        elif kind == "netns":
            hold.namespaces.add(argument)
        elif kind == "pidfile":
            hold.pid_files.add(argument)
        elif kind == "remove":
            hold.removals.add(argument)

    @staticmethod
    def namespace_members(table, names):
        inodes = set()
        for name in names:
            try:
                inodes.add(os.stat(os.path.join("/run/netns", name)).st_ino)
            except OSError:
                pass
        members = set()
        if inodes:
            for pid in table:
                try:
                    if os.stat("/proc/%d/ns/net" % pid).st_ino in inodes:
                        members.add(pid)
                except OSError:
                    pass
        return members

    @staticmethod
    def with_descendants(table, members, excluded=frozenset()):
        while True:
            grown = members | {pid for pid, process in table.items()
                               if process.ppid in members and pid not in excluded}
            if grown == members:
                return members
            members = grown

    def ours(self, hold, table):
        """The pids of the hold's processes that run now, after recording what
        it has started since the last look: those the test started and their
        descendants, and those met (in a namespace, in a pid file) and theirs."""
        started = {pid for pid, start in hold.recorded if pid in table and table[pid].start == start}
        # A session or group with a process the test started still in it is
        # the recorded one; every process in it is the test's.
        sessions = {table[pid].sid for pid in started} & hold.sessions
        groups = {table[pid].pgid for pid in started} & (hold.process_groups | {pid for pid, _ in hold.groups})
        started |= {pid for pid, process in table.items() if process.sid in sessions or process.pgid in groups}
        if hold.grows():
            started = self.with_descendants(table, started)
        # What is met is followed as itself and by what it starts, never by
        # its session or group: whoever runs a command in the test's
        # namespace from a terminal has that terminal's session.
        met = {pid for pid, start in hold.met if pid in table and table[pid].start == start}
        met |= self.namespace_members(table, hold.namespaces)
        # A pid read from a file is taken once, at its first sight: later it
        # may name a process that came after the one written there.
        for path in hold.pid_files:
            try:
                with open(path) as handle:
                    written = {int(word) for word in handle.read().split()} - hold.pids_read
            except (OSError, ValueError):
                continue
            hold.pids_read |= written
            met |= {pid for pid in written if pid in table}
        met = self.with_descendants(table, met - started, started)
        for pid in started:
            process = table[pid]
            hold.recorded.add((pid, process.start))
            hold.met.discard((pid, process.start))
            if process.sid not in self.spared:
                hold.sessions.add(process.sid)
                hold.process_groups.add(process.pgid)
        hold.met |= {(pid, table[pid].start) for pid in met}
        return started, met

    def look(self):
        table = process_table()
        return table, {tag: self.ours(hold, table) for tag, hold in self.holds.items()}

    def stop(self):
        """SIGTERM to each process of the groups to stop, as a terminal's
        hang-up or Ctrl-C reaches a job, then their time to end."""
        table, members = self.look()
        deadline = time.monotonic()
        waiting = []
        for tag, hold in self.holds.items():
            for pid, start, seconds in hold.stops:
                group = [member for member in members[tag][0] if table[member].pgid == pid]
                sent = [member for member in group if signal_process(member, table[member].start, signal.SIGTERM)]
                if sent:
                    waiting.append((tag, pid))
                    deadline = max(deadline, time.monotonic() + seconds)
        while waiting and time.monotonic() < deadline:
            time.sleep(POLL_SECONDS)
            table, members = self.look()
            waiting = [(tag, pid) for tag, pid in waiting
                       if any(table[member].pgid == pid for member in members[tag][0])]

    def kill(self):
        """Kills what is left, a process at a time, each stopped first: it is
        killed in a look after one that saw it stopped, which so knows every
        child it forked before, where one forked between a look and the kill
        would go to a parent that no longer waits, known by nothing. So no
        group is killed by its number, and a leader killed before the rest of
        its group leaves them known: stopped, they keep the group's number
        and their recorded places in it. A process that has not stopped
        STOP_PATIENCE after its SIGSTOP (an uninterruptible sleep) is killed
        as it is, and said: with the stop waiting, it ends no fork, so the
        looks since know its children. What is still there after
        KILL_SECONDS is said."""
        deadline = time.monotonic() + KILL_SECONDS
        stopped = set()
        asked = {}
        while time.monotonic() < deadline:
            table, members = self.look()
            ours = set().union(*(started | met for started, met in members.values()))
            if not ours:
                return
            for pid in ours:
                process = table[pid]
                record = (pid, process.start)
                if process.state in ("T", "t"):
                    if record not in stopped:
                        stopped.add(record)
                        continue
                    number = signal.SIGKILL
                elif record in asked and time.monotonic() - asked[record] >= STOP_PATIENCE:
                    if record not in stopped:
                        stopped.add(record)
                        say("keeper: %s did not stop within %d s of SIGSTOP (state %s, waiting in %s): killed as "
                            "it is" % (process.describe(), STOP_PATIENCE, process.state, wait_channel(pid)))
                    number = signal.SIGKILL
                else:
                    asked.setdefault(record, time.monotonic())
                    number = signal.SIGSTOP
                signal_process(pid, process.start, number)
            time.sleep(0.1)
        table, members = self.look()
        for pid in sorted(set().union(*(started | met for started, met in members.values()))):
            say("keeper: %s is still there after %d s of kills (state %s, waiting in %s)" %
                (table[pid].describe(), KILL_SECONDS, table[pid].state, wait_channel(pid)))

    def clear(self):
        for hold in self.holds.values():
            for name in hold.namespaces:
                if os.path.exists(os.path.join("/run/netns", name)):
                    subprocess.run(["ip", "netns", "delete", name], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        # Directories last, once the rest is done: a test's folder gone says
        # that nothing else of it is left.
        for hold in self.holds.values():
            for path in hold.removals:
                remove_leaving_mounts(path)


def mount_points():
    """The mount points of this mount namespace, the one a removal works in,
    as byte paths; None when the table cannot be read. It writes a space, tab,
    line feed and backslash as \\040, \\011, \\012 and \\134."""
    try:
        with open("/proc/self/mountinfo", "rb") as table:
            lines = table.read().splitlines()
    except OSError:
        return None
    octal = re.compile(rb"\\([0-7]{3})")
    return {octal.sub(lambda code: bytes([int(code.group(1), 8)]), line.split(b" ")[4])
            for line in lines if len(line.split(b" ")) > 4}


def clear_around(folder, points):
    """Removes what is in folder but the mount points and what is in them;
    an entry on the way to one is cleared the same way."""
    try:
        entries = [entry.path for entry in os.scandir(folder)]
    except OSError:
        return
    for path in entries:
        if path in points:
            continue
        if any(point.startswith(path + b"/") for point in points):
            if os.path.isdir(path) and not os.path.islink(path):
                clear_around(path, points)
                try:
                    os.rmdir(path)
                except OSError:
                    pass
        elif os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path, ignore_errors=True)
        else:
            try:
                os.unlink(path)
            except OSError:
                pass


def remove_leaving_mounts(path):
    """Removes the folder with all it holds but a mount point at or below it,
    with what is mounted there: shutil.rmtree alone would enter a bind mount
    of a folder and empty what it shows. A table that cannot be read leaves
    the folder."""
    points = mount_points()
    if points is None or not os.path.isdir(path) or os.path.islink(path):
        return
    real = os.fsencode(os.path.realpath(path))
    if real in points:
        return
    if not any(point.startswith(real + b"/") for point in points):
        shutil.rmtree(real, ignore_errors=True)
        return
    clear_around(real, points)
    try:
        os.rmdir(real)
    except OSError:
        pass


def keep(test_session):
    keeping = Keeping(test_session)
    pending = b""
    while True:
        # While the test holds anything, a look now and then records what it
        # has started, so that a process whose parent has left is still known.
        if keeping.holds:
            ready, _, _ = select.select([0], [], [], POLL_SECONDS)
            if not ready:
                keeping.look()
                continue
        chunk = os.read(0, 65536)
        if not chunk:
            break
        *lines, pending = (pending + chunk).split(b"\n")
        for line in lines:
            keeping.read(line.decode("utf-8", "replace"))
    keeping.stop()
    keeping.kill()
    keeping.clear()
    return 0


if __name__ == "__main__":
    sys.exit(keep(int(sys.argv[1])))
