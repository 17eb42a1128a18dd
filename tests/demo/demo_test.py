#!/usr/bin/env python3
"""The demo of scripts/run, started as a user starts it, but with a sandbox
directory, namespace name and ports of its own: the status pages, rendered by
a headless Chromium, show the running ruvid's host name and address and follow
a change made with ruvictl; ruvid and the device run under supervise, which
starts ruvid again when it is killed through its service; the device reports
this appliance's model; and each way the demo is stopped (Ctrl-C or a hang-up
that also ends the tee its output goes through, SIGTERM) ends every process it
started, supervise and nginx's worker included, deletes its namespace and
leaves everything else running. In each run, once the device has registered
its services and ruvid has measured statistics, no ERROR line in the demo's
logs comes from the demo's own host data, and in the runs where the test does
not kill ruvid itself every one is a line that the sandbox causes (the
README's list, SANDBOX_ERRORS here).

usage: demo_test.py SOURCE_DIR BUILD_DIR [--update | --interrupts]

RUVI_DEVICE_VERSION and RUVID_VERSION name the versions that the build gives
the device (component 7) and ruvid, as CMake reads them from the sources for
the packages; CTest passes them.

With --update it does the whole-device update of the README instead: the
running demo device is updated with the built "RuviDevice" package (found in
RUVI_PACKAGE_DIR; skipped without it) by scripts/demo/update-device, comes
back under supervise from the files rpm installed into the sandbox's root,
and stopping the demo afterwards still ends everything.

With --interrupts it interrupts the start instead, a start at a time, at
the moments of INTERRUPTS: from its first line on, as each mark of the
start's own progress appears, up to "running...". Each time scripts/run must
end within the bound that README states ("Stopping the demo") and leave
nothing: no process, network namespace or mount of its own, and nothing in
the folder it was given as TMPDIR. What it leaves is found for certain: the
test is the subreaper of everything it starts, so whatever the demo started
stays its descendant.

The test runs in a network namespace of its own, so the demo's web ports and
everything on the loopback are its own. However the test ends (a kill -9 of
any of its processes, its own time limit (tests/time_limit.py) or a ctest
time-out), its keeper (tests/process_keeper.py) stops the demo as a user does
and ends what is left of it. Exits 77 (skipped) when not root or when ip,
unshare, nginx, spawn-fcgi, avahi-daemon, dbus-daemon, chromium (but with
--interrupts) or daemontools is missing.
"""

import ctypes
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import time_limit  # noqa: E402
from process_keeper import Keeper, ending_with_parent, mount_points, process_table, signal_process  # noqa: E402
from script_checks import check, failures, free_port, make_temp_dir, wait_until  # noqa: E402

SKIP = 77
START_TIMEOUT = 180   # ruvid, the device and the pages under ASan on a loaded machine
PAGE_TIMEOUT = 60
STOP_TIMEOUT = 60
BROWSER_TIMEOUT = 90
HOST_NAME = "ruvi-demo"
NEW_HOST_NAME = "studio-b"
ADDRESS = "10.99.0.1"
MODEL = ("Ruvi Audio", "RUVI audio network appliance", "1.0")
MODEL_GUID = bytes([0x00, 0x02, 0x52, 0x56, 0x00, 0x00, 0x00, 0x01])
# What the webstatus tests feed it: none of it belongs in the demo.
FIXTURE_TEXTS = ("tamor-a", "onerror", "data-pwned", "sub1.parent.tamor.velin", "00:1d:c1")

# The ERROR lines that the sandbox itself causes, by the log they appear in,
# as the README's "What the demo's logs show" lists them. Anything else at
# error level in a demo's logs is a fault: of the demo's host data or of the
# programs.
SANDBOX_ERRORS = {
    "ruvid": [
        # No cmm service: ruvid's link tries again and again.
        r"zgcp2_client_process: error recving \(CONNREFUSED\): disconnecting",
        r"ruvid_voduzo_handle_timeout: no answer in state CMM_CONNECTING",
        # The demo's get-stats.sh reports no temperature (-999: no sensor).
        r"ruvid_platform_update_stats: Error getting device temperature - not supported",
    ],
    "RuviDevice": [
        # No unicast DNS server for the clock and domain services.
        r"LinuxOcp1Service\(\d+\) DNS specific error -65568 received",
        # Each change of the device's domain list, logged at error level; the
        # demo's domain is one label, "demo", on the device's address.
        r"VelinRuvi::UpdateDomainConfig\(added = (true|false), name = demo, ip = 10\.99\.0\.1, bRemoteLearned = 0\)",
        # No mDNS responder of the appliance: avahi-daemon stands in.
        r"VelinRuvi\(\d+\) Failed to open file \S*/mdnsd\.pid",
        # The build is installed without its packages: rpm knows neither.
        r"RPM command for (ruvi|daemontools) not finished correctly \(result = \d+\)",
        r"Unable to get version of installed RPM (ruvi|daemontools)",
        # ruvid not answering yet (a busy machine) or restarted: the link is
        # built again.
        r"VelinRuvi\(\d+\) Failed to (wait for connection to|receive the model of the) server",
        r"VelinRuvi\(\d+\) Tearing down connection",
        r"VelinRuvi\(\d+\) Tore down connection",
    ],
}
# What the demo's own host data once caused, and must never again.
DEMO_OWN_ERRORS = ("not a DNS label", "Watchdog closed")
# A line at error level or worse: ruvid's "Mon DD HH:MM:SS Level text", the
# device's "TIME Error:source(line) text"; and in every log, webstatus's
# output too, a sanitizer's report.
ERROR_LINE = {
    "ruvid": re.compile(r"^\S+ +\d+ [\d:]+ (Critical|Error) "),
    "RuviDevice": re.compile(r"^\S+ Error:"),
}
SANITIZER_REPORT = re.compile(r"ERROR: \w*Sanitizer|runtime error:")
DNS_LABEL = re.compile(r"^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$")

DEVICE_VERSION = os.environ.get("RUVI_DEVICE_VERSION", "")
RUVID_VERSION = os.environ.get("RUVID_VERSION", "")

# What the test starts ends with it, however it ends (tests/process_keeper.py).
keeper = None


def read_pids(path):
    try:
        with open(path) as handle:
            return [int(word) for word in handle.read().split()]
    except (OSError, ValueError):
        return []


# ---- OCP.1: the device manager's model, read as a controller reads it --------------------

DEVICE_MANAGER = 1
GET_MODEL_GUID = (3, 2)
GET_MODEL_DESCRIPTION = (3, 6)


def ocp1_request(connection, handle, method):
    message = struct.pack(">IIIHHB", 17, handle, DEVICE_MANAGER, method[0], method[1], 0)
    connection.sendall(struct.pack(">BHIBH", 0x3B, 1, 9 + len(message), 1, 1) + message)
    buffer = b""
    while True:
        while len(buffer) < 10:
            chunk = connection.recv(4096)
            if not chunk:
                raise RuntimeError("connection closed")
            buffer += chunk
        sync, _, size, pdu_type, count = struct.unpack(">BHIBH", buffer[:10])
        if sync != 0x3B:
            raise RuntimeError("bad sync byte %#x" % sync)
        while len(buffer) < 1 + size:
            chunk = connection.recv(4096)
            if not chunk:
                raise RuntimeError("connection closed")
            buffer += chunk
        pdu, buffer = buffer[10:1 + size], buffer[1 + size:]
        if pdu_type != 3:
            continue  # keep-alives and notifications
        offset = 0
        for _ in range(count):
            length, answered, status, parameters = struct.unpack(">IIBB", pdu[offset:offset + 10])
            if answered == handle:
                return status, pdu[offset + 10:offset + length]
            offset += length


def ocp1_strings(data, count):
    texts = []
    for _ in range(count):
        (length,) = struct.unpack(">H", data[:2])
        texts.append(data[2:2 + length].decode("utf-8"))
        data = data[2 + length:]
    return texts


def print_model(host, port):
    """Run inside the demo's namespace: prints the model description and GUID."""
    deadline = time.monotonic() + START_TIMEOUT
    while True:
        try:
            connection = socket.create_connection((host, port), timeout=10)
            break
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)
    with connection:
        status, description = ocp1_request(connection, 1, GET_MODEL_DESCRIPTION)
        print("description status=%d %r" % (status, ocp1_strings(description, 3) if status == 0 else []))
        status, guid = ocp1_request(connection, 2, GET_MODEL_GUID)
        print("guid status=%d %s" % (status, guid.hex()))
    return 0


# ---- the demo --------------------------------------------------------------------------------

class Demo:
    """One scripts/run with a sandbox, namespace and ports of its own."""

    def __init__(self, source, build, base, name, through_pipe, extra_environment=None):
        self.source, self.build = source, build
        self.sandbox = os.path.join(base, name)
        self.netns = "ruvi-demo-test-%d-%s" % (os.getpid(), name)
        self.web_port, self.fcgi_port = free_port(), free_port()
        self.log = os.path.join(base, name + ".log")
        self.errors = os.path.join(base, name + ".stderr")
        environment = dict(os.environ, RUVI_RUN_BUILD=build, RUVI_RUN_PREBUILT="1", RUVI_SANDBOX=self.sandbox,
                           RUVI_RUN_NETNS=self.netns, RUVI_RUN_WEB_PORT=str(self.web_port),
                           RUVI_RUN_FCGI_PORT=str(self.fcgi_port), **(extra_environment or {}))
        run = os.path.join(source, "scripts", "run")
        # Should the test end before its own stop (a kill, a ctest time-out),
        # the keeper stops the demo as a user does, SIGTERM to it (to the
        # whole group through tee, as a hang-up), and then ends what is left
        # of it: what it started, in its namespace, the webstatus processes
        # that spawn-fcgi forked away.
        held = ["netns " + self.netns, "pidfile " + os.path.join(self.sandbox, "web", "webstatus.pid")]
        with open(self.errors, "wb") as errors:
            if through_pipe:
                # As `scripts/run | tee run.log` in a terminal: one process
                # group, which a Ctrl-C or a hang-up reaches as a whole.
                command = ["bash", "-c", 'exec 2>>"$2"; "$0" | tee "$1" >/dev/null', run, self.log, self.errors]
                self.process = keeper.popen(command, name, stop_seconds=STOP_TIMEOUT, records=held, env=environment,
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
            else:
                with open(self.log, "wb") as log:
                    self.process = keeper.popen([run], name, stop_seconds=STOP_TIMEOUT, records=held,
                                                env=environment, stdin=subprocess.DEVNULL, stdout=log, stderr=errors)
        # pid -> Process, and the sessions that the demo's processes run in.
        self.started = {}
        self.sessions = set()

    def text(self, path):
        try:
            with open(path, "rb") as handle:
                return handle.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def running(self):
        return "running..." in self.text(self.log)

    def page(self, path="/systemconfiguration.html"):
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d%s" % (self.web_port, path), timeout=30) as response:
                return response.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def in_netns(self, *command, timeout=60):
        return subprocess.run(["ip", "netns", "exec", self.netns, *command], capture_output=True,
                              timeout=timeout, stdin=subprocess.DEVNULL)

    def namespace_exists(self):
        return os.path.exists(os.path.join("/run/netns", self.netns))

    def record_processes(self):
        """Every process of the demo, by pid and start time: scripts/run itself
        and tee when its output goes through one, and, to the end, whatever
        these started or runs in a session one of them began (the daemons of
        the device's wrapper, the programs of ruvid); and everything in its
        namespace, webstatus and nginx, with whatever these started (nginx's
        worker, webstatus's programs), but not by their sessions: one of a
        user's terminal may run a command in the namespace."""
        listed = subprocess.run(["ip", "netns", "pids", self.netns], capture_output=True, text=True)
        seeds = {int(word) for word in listed.stdout.split()}
        seeds.update(read_pids(os.path.join(self.sandbox, "web", "webstatus.pid")))
        seeds.update(read_pids(os.path.join(self.sandbox, "web", "nginx", "nginx.pid")))
        table = process_table()
        # The test's own session is never the demo's: scripts/run began one.
        own_session = os.getsid(0)
        started = {self.process.pid} & set(table)
        while True:
            sessions = {table[pid].sid for pid in started} - {own_session, 0}
            grown = started | {pid for pid, process in table.items()
                               if process.ppid in started or process.sid in sessions}
            if grown == started:
                break
            started = grown
        members = started | {pid for pid in seeds if pid in table}
        while True:
            grown = members | {pid for pid, process in table.items() if process.ppid in members}
            if grown == members:
                break
            members = grown
        for pid in members:
            self.started[pid] = table[pid]
        self.sessions.update(sessions)
        return self.started

    def left_running(self):
        """The processes of the demo that still run: those recorded, and any
        other in one of the demo's sessions (started after the record). A
        session counts only while its leader, if one runs, is the recorded
        one: once a session has ended, its id may be a new process's."""
        table = process_table()
        left = [process for pid, process in table.items()
                if pid in self.started and self.started[pid].start == process.start]
        for pid, process in table.items():
            if pid in self.started or process.sid not in self.sessions:
                continue
            leader = table.get(process.sid)
            if leader is None or (process.sid in self.started and self.started[process.sid].start == leader.start):
                left.append(process)
        return left

    def cleanup(self):
        """After a failure, or when the stop left any: whatever is left, by
        the ids and start times recorded."""
        if self.process.poll() is None:
            self.record_processes()
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        for _ in range(50):
            left = self.left_running()
            if not left:
                break
            for process in left:
                try:
                    os.kill(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(0.1)
        if self.namespace_exists():
            subprocess.run(["ip", "netns", "delete", self.netns])

    def show_logs(self):
        for path in (self.log, self.errors, os.path.join(self.sandbox, "run", "ruvid.log"),
                     os.path.join(self.sandbox, "device", "RuviDevice.log"),
                     os.path.join(self.sandbox, "web", "webstatus.log"),
                     os.path.join(self.sandbox, "web", "nginx", "error.log")):
            print("---- %s (end) ----\n%s" % (path, self.text(path)[-3000:]))


def render(base, port, path, name):
    profile = os.path.join(base, "chromium-" + name)
    command = ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", "--no-first-run", "--disable-dev-shm-usage",
               "--user-data-dir=" + profile, "--dump-dom", "http://127.0.0.1:%d%s" % (port, path)]
    browser = keeper.popen(command, "browser-" + name, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           stdin=subprocess.DEVNULL)
    try:
        out, err = browser.communicate(timeout=BROWSER_TIMEOUT)
    except subprocess.TimeoutExpired:
        # Its group, with the helpers, while its unreaped leader keeps the number ours.
        os.killpg(browser.pid, signal.SIGKILL)
        out, err = browser.communicate(timeout=STOP_TIMEOUT)
        err += b" (killed after %d s)" % BROWSER_TIMEOUT
    keeper.release("browser-" + name)
    dom = out.decode("utf-8", "replace")
    check(browser.returncode == 0 and "</html>" in dom,
          "chromium %s: exit %d, stderr %s" % (path, browser.returncode, err[-2000:]))
    return dom


def row(label, value):
    return re.compile(r'<td class="Item">%s :</td>\s*<td>%s</td>' % (re.escape(label), re.escape(value)))


def render_showing(base, demo, name, wanted):
    """The configuration page as the browser renders it, asked for again
    until it has every wanted row: on a busy machine a status script may
    outlast webstatus's limit for it, and that one page lacks its rows."""
    deadline = time.monotonic() + PAGE_TIMEOUT
    attempt = 0
    while True:
        attempt += 1
        dom = render(base, demo.web_port, "/systemconfiguration.html", "%s-%d" % (name, attempt))
        if all(pattern.search(dom) for pattern in wanted) or time.monotonic() > deadline:
            return dom
        time.sleep(1)


def check_pages(base, demo):
    """The pages show the sandbox as it runs, and follow a change made with ruvictl."""
    wait_until(lambda: HOST_NAME in demo.page(), PAGE_TIMEOUT, "the status page shows " + HOST_NAME)
    dom = render_showing(base, demo, "first", [row("Hostname", HOST_NAME), row("IPv4 address", ADDRESS)])
    check(row("Hostname", HOST_NAME).search(dom), "browser: host name row of ruvid's %s" % HOST_NAME)
    check(row("IPv4 address", ADDRESS).search(dom), "browser: ruvid's address %s" % ADDRESS)
    check(row("Subnet Mask", "255.255.255.0").search(dom), "browser: the netmask of rv0")
    check(row("ruvid version", RUVID_VERSION).search(dom), "browser: ruvid's version %s as it reports it" %
          RUVID_VERSION)
    check('data-tables="4"' in dom, "browser: the page's own script ran")
    for page in ("/", "/ptpclock.html", "/dns.html", "/ruviredundancy.html", "/dhcp.html", "/igmp.html",
                 "/systemstatistics.html"):
        text = demo.page(page)
        for fixture in FIXTURE_TEXTS:
            check(fixture not in text, "page %s shows the test fixture text %r" % (page, fixture))
    check(row("DaemonState", "RUNNING").search(demo.page("/igmp.html")),
          "IGMP page: the demo model's IGMP runs")

    changed = demo.in_netns(os.path.join(demo.build, "tools", "ruvictl"), "base", "hostname=" + NEW_HOST_NAME)
    check(changed.returncode == 0, "ruvictl base hostname=%s: %d %s" % (NEW_HOST_NAME, changed.returncode,
                                                                         changed.stdout[-1000:]))
    wait_until(lambda: NEW_HOST_NAME in demo.page(), PAGE_TIMEOUT, "the page follows ruvictl's new host name")
    dom = render_showing(base, demo, "changed", [row("Hostname", NEW_HOST_NAME)])
    check(row("Hostname", NEW_HOST_NAME).search(dom), "browser: the host name ruvictl set")


def check_model(demo):
    """The device reports this appliance's model from the sandbox's store."""
    result = demo.in_netns(sys.executable, os.path.abspath(__file__), "--print-model", ADDRESS, "65001",
                           timeout=START_TIMEOUT + 30)
    output = result.stdout.decode("utf-8", "replace")
    check(result.returncode == 0, "OCP.1 model query: %d %s %s" % (result.returncode, output, result.stderr[-2000:]))
    check("description status=0 %r" % [*MODEL] in output, "model description over OCP.1: %s" % output)
    check("guid status=0 %s" % MODEL_GUID.hex() in output, "model GUID over OCP.1: %s" % output)


def service_pid(demo, service):
    """The pid svstat reports for one of the demo's services; 0 while it is down."""
    status = subprocess.run(["svstat", os.path.join(demo.sandbox, "service", service)], capture_output=True,
                            text=True, timeout=30).stdout
    found = re.search(r": up \(pid (\d+)\)", status)
    return int(found.group(1)) if found else 0


def check_supervision(demo):
    """Both daemons run under supervise; ruvid killed through its service comes back."""
    for service in ("ruvi", "RuviDevice"):
        wait_until(lambda: service_pid(demo, service), START_TIMEOUT, "%s is up under supervise" % service)
    before = service_pid(demo, "ruvi")
    killed = subprocess.run(["svc", "-k", os.path.join(demo.sandbox, "service", "ruvi")], capture_output=True,
                            timeout=30)
    check(killed.returncode == 0, "svc -k ruvi: %d %s" % (killed.returncode, killed.stderr))
    wait_until(lambda: service_pid(demo, "ruvi") not in (0, before), START_TIMEOUT, "supervise starts ruvid again")
    wait_until(lambda: HOST_NAME in demo.page(), PAGE_TIMEOUT, "the page shows the restarted ruvid's host name")


def registered_names(demo):
    """The names of the device's domain and clock services that have had a
    registration answer (a time-out too: the sandbox has no DNS server)."""
    text = demo.text(os.path.join(demo.sandbox, "device", "RuviDevice.log"))
    found = {"domain": set(), "clock": set()}
    for name, kind in re.findall(r"OnServiceRegisterReply: status=-?\d+, record=(.*?)\._velin(domain|clock)\._udp\.",
                                 text):
        found[kind].add(name)
    return found


def settle(demo, name):
    """Waits until the device has taken the demo's domain into its lists and
    registered its clock and domain services, and ruvid has measured
    statistics for a client: the work whose log lines the demo's host data
    decide."""
    wait_until(lambda: all(registered_names(demo).values()), START_TIMEOUT,
               "%s: the device's clock and domain services were registered" % name)
    wait_until(lambda: "get-stats.sh" in demo.text(os.path.join(demo.sandbox, "run", "ruvid.log")), START_TIMEOUT,
               "%s: ruvid measured statistics" % name)
    names = registered_names(demo)
    check(names["domain"] <= {"demo"}, "%s: the domain service is named after the demo's domain: %s" %
          (name, sorted(names["domain"])))
    check(all(DNS_LABEL.match(service) and service.startswith("demo") for service in names["clock"]),
          "%s: the clock service's name is one DNS label, the domain's and the host's: %s" %
          (name, sorted(names["clock"])))


def check_error_lines(demo, name, ruvid_killed):
    """After the stop, when the logs are complete: every ERROR line is one the
    sandbox causes. Where the test killed ruvid itself, what the device
    logged while ruvid was away depends on what it was doing then: there only
    the demo's own lines and sanitizer reports are looked for."""
    logs = {"ruvid": os.path.join(demo.sandbox, "run", "ruvid.log"),
            "RuviDevice": os.path.join(demo.sandbox, "device", "RuviDevice.log"),
            "webstatus": os.path.join(demo.sandbox, "web", "webstatus.log")}
    for program, path in logs.items():
        text = demo.text(path)
        check(program == "webstatus" or text, "%s: %s wrote no log at %s" % (name, program, path))
        expected = [re.compile(pattern) for pattern in SANDBOX_ERRORS.get(program, [])]
        unexpected = [line for line in text.splitlines()
                      if SANITIZER_REPORT.search(line) or
                      (not ruvid_killed and program in ERROR_LINE and ERROR_LINE[program].search(line) and
                       not any(p.search(line) for p in expected))]
        check(not unexpected, "%s: ERROR lines in %s's log that the sandbox does not cause:\n  %s" %
              (name, program, "\n  ".join(unexpected[:20])))
        for text_of_demo in DEMO_OWN_ERRORS:
            check(text_of_demo not in text, "%s: %s logged %r" % (name, program, text_of_demo))


def start_decoy(base, name):
    """A D-Bus daemon the demo did not start: stopping the demo must leave it
    running. It stays in the foreground, a child of the test's that the keeper
    holds from before it runs, and is set up once it prints its address."""
    address = "unix:path=" + os.path.join(base, name + "-decoy-bus")
    decoy = keeper.popen(["dbus-daemon", "--session", "--nofork", "--print-address", "--nopidfile",
                          "--address=" + address], name + "-decoy", stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    ready, _, _ = select.select([decoy.stdout], [], [], START_TIMEOUT)
    check(ready and decoy.stdout.readline(), "%s: the decoy D-Bus daemon did not start" % name)
    return decoy


def end_decoy(decoy, name):
    decoy.terminate()
    try:
        decoy.wait(timeout=STOP_TIMEOUT)
    except subprocess.TimeoutExpired:
        decoy.kill()
        decoy.wait()
    decoy.stdout.close()
    keeper.release(name + "-decoy")


# name, through a pipe to tee, signal, sent to the whole process group
CASES = [
    ("ctrl-c-through-tee", True, signal.SIGINT, True),
    ("sigterm", False, signal.SIGTERM, False),
    ("hang-up-through-tee", True, signal.SIGHUP, True),
]


def signal_and_wait(demo, number, to_group, bound, name, what=""):
    """Sends the signal to scripts/run, or to its process group as a
    terminal's Ctrl-C does; False when scripts/run outlives the bound."""
    if to_group:
        # Only while scripts/run is not reaped does its group's number stay the demo's.
        if demo.process.returncode is None:
            os.killpg(demo.process.pid, number)
    else:
        demo.process.send_signal(number)
    try:
        demo.process.wait(timeout=bound)
        return True
    except subprocess.TimeoutExpired:
        check(False, "%s: scripts/run still runs %d s after %s%s" % (name, bound, number.name, what))
        return False


def run_case(base, source, build, case, first):
    name, through_pipe, number, to_group = case
    print("== %s" % name, flush=True)
    time_limit.step("the demo's case " + name)
    demo = Demo(source, build, base, name, through_pipe)
    decoy = None
    failed_before = len(failures)
    try:
        if not wait_until(lambda: demo.running() or demo.process.poll() is not None, START_TIMEOUT,
                          "%s: scripts/run says running" % name) or not check(demo.running(),
                                                                              "%s: scripts/run ended early" % name):
            return
        wait_until(lambda: HOST_NAME in demo.page(), PAGE_TIMEOUT, "%s: the page shows %s" % (name, HOST_NAME))
        if first:
            check_supervision(demo)
            check_pages(base, demo)
            check_model(demo)
        # The device and its avahi-daemon and D-Bus daemon are up before the
        # stop, so that the stop has all of them to end.
        wait_until(lambda: len(read_pids(os.path.join(demo.sandbox, "device", "dbus-daemon.pid"))) == 1 and
                   "Running version" in demo.text(os.path.join(demo.sandbox, "device", "RuviDevice.log")),
                   START_TIMEOUT, "%s: the device started" % name)
        settle(demo, name)
        started = demo.record_processes()
        check(len(started) >= 6, "%s: processes of the demo: %s" % (name, sorted(started)))
        # The record reaches past the pids the demo writes down: the web
        # server's worker is in it too.
        masters = read_pids(os.path.join(demo.sandbox, "web", "nginx", "nginx.pid"))
        check([process for process in started.values() if process.ppid in masters],
              "%s: nginx's worker is among the processes of the demo: %s" %
              (name, ", ".join(process.describe() for process in started.values())))
        decoy = start_decoy(base, name)

        signal_and_wait(demo, number, to_group, STOP_TIMEOUT, name)
        wait_until(lambda: not demo.left_running(), STOP_TIMEOUT, "%s: every process of the demo ended" % name)
        left = demo.left_running()
        check(not left, "%s: still running after the stop: %s" % (name, ", ".join(p.describe() for p in left)))
        wait_until(lambda: not demo.namespace_exists(), STOP_TIMEOUT, "%s: the namespace %s is gone" %
                   (name, demo.netns))
        check(decoy.poll() is None, "%s: a D-Bus daemon the demo did not start was stopped" % name)
        check("stopping..." in demo.text(demo.errors) and "stopped" in demo.text(demo.errors),
              "%s: the teardown ran to its end" % name)
        # ruvid saved its model on the way out.
        check(os.path.exists(os.path.join(demo.sandbox, "presets", "running.conf")), "%s: running.conf" % name)
        check_error_lines(demo, name, ruvid_killed=first)
    finally:
        if decoy is not None:
            end_decoy(decoy, name)
        if len(failures) > failed_before:
            demo.show_logs()
        demo.cleanup()


# ---- interrupts of the start -----------------------------------------------------------------

PR_SET_CHILD_SUBREAPER = 36
MARK_POLL_SECONDS = 0.01

# The moments at which the start is interrupted, each in a start of its own:
# at once (its first lines), then each as soon as a mark of the start's own
# progress appears, in the order the start makes them, up to "running...".
# A mark is a path below the sandbox, "netns" for the demo's network
# namespace, or "log:" and a text that scripts/run prints. Ctrl-C goes to
# scripts/run's process group, as a terminal sends it; SIGTERM to scripts/run
# alone, as kill sends it. Through tee, Ctrl-C ends tee as well, while the
# start has more to print.
INTERRUPTS = [
    # name, mark, signal, output through tee
    ("at-once", None, signal.SIGINT, False),
    ("sandbox-made", "conf", signal.SIGINT, False),
    ("installed", "service/ruvi", signal.SIGTERM, False),
    ("namespace-added", "netns", signal.SIGINT, False),
    ("ruvid-settings-written", "ruvid.conf", signal.SIGINT, False),
    ("ruvid-supervised", "service/ruvi/supervise/status", signal.SIGTERM, False),
    ("device-settings-written", "device/RuviDevice.conf", signal.SIGINT, False),
    ("device-bus-started", "device/dbus-daemon.pid", signal.SIGINT, False),
    ("pages-starting", "web/nginx/nginx.conf", signal.SIGINT, False),
    ("webstatus-started", "web/webstatus.pid", signal.SIGTERM, False),
    ("nginx-started", "web/nginx/nginx.pid", signal.SIGINT, False),
    ("start-up-text-through-tee", "log:ruvid serves", signal.SIGINT, True),
    ("running", "log:running...", signal.SIGTERM, False),
]


def become_subreaper():
    """Whatever the demo starts and leaves (a daemon's fork, spawn-fcgi's
    processes) comes to this process when its parent ends: the demo's
    processes stay the test's descendants however they detach."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def descendants():
    """Every process below this one that has not ended."""
    table = process_table()
    found, frontier = set(), {os.getpid()}
    while frontier:
        frontier = {pid for pid, process in table.items() if process.ppid in frontier} - found
        found |= frontier
    return [table[pid] for pid in sorted(found)]


def reap_orphans():
    """Collects the children that ended, once the test waits for none of its
    own: those the demo left to this subreaper."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def stop_bound(source):
    """The seconds within which README says that scripts/run ends after
    Ctrl-C or SIGTERM, or None when it states none."""
    try:
        with open(os.path.join(source, "README.md"), encoding="utf-8") as handle:
            text = handle.read()
    except OSError:
        return None
    section = text.split("### Stopping the demo", 1)[-1].split("\n### ", 1)[0]
    found = re.search(r"ends\s+within\s+(\d+)\s+s\s+of\s+the\s+signal", section)
    return int(found.group(1)) if found else None


def marked(demo, mark):
    if mark is None:
        return True
    if mark == "netns":
        return demo.namespace_exists()
    if mark.startswith("log:"):
        return mark[len("log:"):] in demo.text(demo.log)
    return os.path.lexists(os.path.join(demo.sandbox, mark))


def await_mark(demo, mark):
    """Whether the mark appeared while scripts/run still ran, looked for
    every MARK_POLL_SECONDS: an interrupt comes as close after it as that."""
    deadline = time.monotonic() + START_TIMEOUT
    while time.monotonic() < deadline:
        if marked(demo, mark):
            return demo.process.poll() is None
        if demo.process.poll() is not None:
            return False
        time.sleep(MARK_POLL_SECONDS)
    return False


def end_all_left(demo):
    """Kills whatever of the demo is left (every descendant is), a process
    at a time and each only while it is the one seen, then collects it."""
    if demo.process.poll() is None:
        os.killpg(demo.process.pid, signal.SIGKILL)
        demo.process.wait()
    deadline = time.monotonic() + STOP_TIMEOUT
    while time.monotonic() < deadline:
        left = descendants()
        if not left:
            break
        for process in left:
            signal_process(process.pid, process.start, signal.SIGKILL)
        time.sleep(0.1)
        reap_orphans()
    reap_orphans()
    if demo.namespace_exists():
        subprocess.run(["ip", "netns", "delete", demo.netns], stdin=subprocess.DEVNULL, timeout=60)


def run_interrupt(base, source, build, bound, case, stop_times):
    name, mark, number, through_pipe = case
    print("== interrupt %s: %s %s" % (name, number.name, "at once" if mark is None else "once %s is there" % mark),
          flush=True)
    time_limit.step("the start interrupted: " + name)
    tmp = os.path.join(base, name + "-tmp")
    os.mkdir(tmp)
    demo = Demo(source, build, base, name, through_pipe, extra_environment={"TMPDIR": tmp})
    failed_before = len(failures)
    try:
        if mark is not None and not check(await_mark(demo, mark), "%s: scripts/run ran on until %s was there "
                                          "(ended: %s)" % (name, mark, demo.process.poll())):
            return
        sent = time.monotonic()
        if not signal_and_wait(demo, number, number == signal.SIGINT, bound, name, ", README's bound"):
            return
        took = time.monotonic() - sent
        stop_times.append((took, name))
        errors = demo.text(demo.errors)
        print("scripts/run ended %.1f s after %s, status %d; its standard error:\n  %s" %
              (took, number.name, demo.process.returncode, "\n  ".join(errors.strip().splitlines()[-10:])),
              flush=True)
        # Ended by the signal itself before its traps were set, else with
        # the status a shell gives it; through tee, the status of the shell
        # that ran both (tee's, ended by Ctrl-C).
        check(demo.process.returncode in (-number, 128 + number),
              "%s: scripts/run's exit status after %s: %d" % (name, number.name, demo.process.returncode))
        left = descendants()
        check(not left, "%s: still running after scripts/run ended: %s" %
              (name, ", ".join(process.describe() for process in left)))
        check(not demo.namespace_exists(), "%s: the namespace %s is left" % (name, demo.netns))
        mounts = [point.decode("utf-8", "replace") for point in mount_points() or ()
                  if demo.netns.encode() in point or point.startswith(base.encode() + b"/")]
        check(not mounts, "%s: mounts left: %s" % (name, ", ".join(sorted(mounts))))
        check(not os.listdir(tmp), "%s: left in its TMPDIR: %s" % (name, sorted(os.listdir(tmp))))
        for daemon in ("dbus-daemon.pid", "avahi-daemon.pid"):
            check(not os.path.exists(os.path.join(demo.sandbox, "device", daemon)),
                  "%s: the device's %s is left" % (name, daemon))
        check("stopping..." not in errors or "stopped" in errors, "%s: the stop ran to its end" % name)
    finally:
        if len(failures) > failed_before:
            demo.show_logs()
        end_all_left(demo)
        keeper.release(name)


def run_interrupts(base, source, build):
    bound = stop_bound(source)
    if not check(bound is not None, 'README\'s "Stopping the demo" states no bound: "ends within N s of the signal"'):
        return
    become_subreaper()
    stop_times = []
    for case in INTERRUPTS:
        run_interrupt(base, source, build, bound, case, stop_times)
    if stop_times:
        print("the longest stop: %.1f s (%s), README's bound %d s" % (*max(stop_times), bound), flush=True)


def built_package(build):
    """The built RuviDevice package of the build's processor, or None: the
    update of an i386 build's demo installs the i686 package, as the
    appliance does, whatever this machine's kernel is."""
    directory = os.environ.get("RUVI_PACKAGE_DIR", "")
    try:
        with open(os.path.join(build, "device", "Startup", "RuviDevice"), "rb") as program:
            elf_class = program.read(5)[4:]
    except OSError:
        return None
    ending = ".i686.rpm" if elf_class == b"\x01" else ".x86_64.rpm"
    if directory and os.path.isdir(directory):
        for name in sorted(os.listdir(directory)):
            if name.startswith("RuviDevice-") and name.endswith(ending):
                return os.path.join(directory, name)
    return None


def run_update(base, source, build, package):
    """The README's whole-device update of the running demo, then a stop."""
    print("== update with %s" % package, flush=True)
    time_limit.step("the update with " + package)
    demo = Demo(source, build, base, "update", False)
    failed_before = len(failures)
    try:
        if not wait_until(lambda: demo.running() or demo.process.poll() is not None, START_TIMEOUT,
                          "update: scripts/run says running") or not check(demo.running(),
                                                                           "update: scripts/run ended early"):
            return
        before = wait_until(lambda: "Running version" in demo.text(os.path.join(demo.sandbox, "device",
                                                                                 "RuviDevice.log")) and
                            service_pid(demo, "RuviDevice"), START_TIMEOUT, "update: the device started")
        updated = demo.in_netns(os.path.join(source, "scripts", "demo", "update-device"), demo.sandbox, package,
                                timeout=START_TIMEOUT * 2)
        output = updated.stdout.decode("utf-8", "replace")
        check(updated.returncode == 0, "update-device: %d %s %s" % (updated.returncode, output,
                                                                      updated.stderr[-2000:]))
        check(re.search(r"^after: (.*, )?component 7: %s(,|$)" % re.escape(DEVICE_VERSION), output, re.M),
              "the updated device reports component 7: %s: %s" % (DEVICE_VERSION, output))
        after = service_pid(demo, "RuviDevice")
        check(after not in (0, before), "supervise started the device again: %d after %s" % (after, before))
        try:
            executable = os.readlink("/proc/%d/exe" % after)
        except OSError:
            executable = ""
        check(executable == os.path.join(demo.sandbox, "root", "usr", "bin", "RuviDevice"),
              "the device runs from the sandbox's root: %s" % executable)
        query = subprocess.run(["rpm", "--root", os.path.join(demo.sandbox, "root"), "--dbpath", "/var/lib/rpm",
                                "-q", "--queryformat", "%{NAME}-%{VERSION}", "RuviDevice"], capture_output=True,
                               text=True, timeout=60)
        check(query.stdout == "RuviDevice-" + DEVICE_VERSION, "the sandbox's rpm database: %s %s" % (query.stdout,
                                                                                                 query.stderr))
        demo.record_processes()
        demo.process.send_signal(signal.SIGTERM)
        try:
            demo.process.wait(timeout=STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            check(False, "update: scripts/run still runs %d s after SIGTERM" % STOP_TIMEOUT)
        wait_until(lambda: not demo.left_running(), STOP_TIMEOUT, "update: every process of the demo ended")
        left = demo.left_running()
        check(not left, "update: still running after the stop: %s" % ", ".join(p.describe() for p in left))
    finally:
        if len(failures) > failed_before:
            demo.show_logs()
        demo.cleanup()


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--print-model":
        return print_model(sys.argv[2], int(sys.argv[3]))
    if not DEVICE_VERSION or not RUVID_VERSION:
        print("RUVI_DEVICE_VERSION and RUVID_VERSION must name the build's versions (CTest passes them)")
        return 2
    if len(sys.argv) in (4, 5) and sys.argv[1] == "--inside":
        return inside(sys.argv[2], sys.argv[3], (sys.argv[4:] or [None])[0])
    update = sys.argv[3:] == ["--update"]
    if len(sys.argv) != 3 and sys.argv[3:] not in (["--update"], ["--interrupts"]):
        print(__doc__)
        return 2
    if update and built_package(sys.argv[2]) is None:
        print("skipped: no RuviDevice package in RUVI_PACKAGE_DIR (%s)" % os.environ.get("RUVI_PACKAGE_DIR", ""))
        return SKIP
    if os.geteuid() != 0:
        print("skipped: network namespaces need root")
        return SKIP
    for program in ("ip", "unshare", "nginx", "spawn-fcgi", "avahi-daemon", "dbus-daemon", "chromium", "tee",
                    "supervise", "svc", "svstat"):
        # The interrupted starts show no page.
        if program == "chromium" and sys.argv[3:] == ["--interrupts"]:
            continue
        if shutil.which(program) is None:
            print("skipped: %s is missing" % program)
            return SKIP
    # A network namespace of the test's own: the web ports and the loopback
    # are nobody else's. The inner test ends with this process: a kill of
    # either ends the test, and its keeper then ends the demo.
    return subprocess.run(["unshare", "--net", "--", sys.executable, os.path.abspath(__file__), "--inside",
                           os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])] + sys.argv[3:],
                          preexec_fn=ending_with_parent()).returncode


def inside(source, build, mode):
    global keeper
    # Here, not in the process outside the namespace: its stacks are the test's.
    time_limit.start()
    keeper = Keeper()
    # A shell cannot trap a signal it was started ignoring, and scripts/run
    # would inherit that from here: a test started as a background job of a
    # script ignores SIGINT, one under nohup SIGHUP.
    for number in (signal.SIGINT, signal.SIGHUP, signal.SIGTERM):
        if signal.getsignal(number) == signal.SIG_IGN:
            signal.signal(number, signal.SIG_DFL)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    for program in ("ruvid/ruvid", "device/Startup/RuviDevice", "tools/ruvictl", "webstatus/webstatus"):
        if not os.access(os.path.join(build, program), os.X_OK):
            print("FAIL: %s is not built in %s" % (program, build))
            return 1
    base = make_temp_dir("ruvi-demo-test-")
    if base is None:
        return 1
    keeper.hold("base", "remove " + base)
    os.chmod(base, 0o755)
    try:
        if mode == "--update":
            run_update(base, source, build, built_package(build))
        elif mode == "--interrupts":
            run_interrupts(base, source, build)
        else:
            for index, case in enumerate(CASES):
                run_case(base, source, build, case, index == 0)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
