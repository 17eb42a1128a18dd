#!/usr/bin/env python3
"""Serves webstatus the way the appliance does: spawn-fcgi starts several
processes of it on a loopback port (so that one slow diagnostics command does
not hold up every page), nginx (with its own configuration and prefix in a temporary
directory, behind basic authentication) passes requests to it, and the host
scripts are the fixture scripts. Every page and diagnostics command is fetched
and checked, malformed queries must get an answer without stopping the
application, and a headless Chromium renders the status pages. The page
template, help texts, stylesheet and page scripts are those that ship with
webstatus (its resources/ and www/).

usage: deployment_test.py WEBSTATUS_BINARY FIXTURES_DIR WEBSTATUS_SOURCE_DIR

Exits 77 (skipped) when not run as root: nginx's workers, spawn-fcgi and the
diagnostics programs' switch to the unprivileged account need it.
"""

import base64
import ctypes
import http.client
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import process_keeper  # noqa: E402
import time_limit  # noqa: E402
from script_checks import check, failures, free_port, make_temp_dir  # noqa: E402

SKIP = 77
USER = "admin"
PASSWORD = "tamor-test"
START_TIMEOUT = 20
REQUEST_TIMEOUT = 60
BROWSER_TIMEOUT = 90
VERSION = "4.30.3788"
FOOTER = re.compile(r'<div class="Footer">This information is generated at: [A-Z][a-z]{2} [A-Z][a-z]{2} [ \d]\d '
                    r'\d\d:\d\d:\d\d UTC \d{4}</div>')

# FastCGI processes serving at once, as in the README's example.
PROCESSES = 4


class Keeper:
    """Ends the process groups and processes the test started, and removes its
    folder, once the test's own process is gone, however it ends (a kill -9,
    a ctest time-out too), through the keeper of tests/process_keeper.py.
    nginx's workers and the browser's helpers are no children of this
    process's, so only their group reaches them; spawn-fcgi's processes each
    make a session of their own, so only their ids do. While the test runs,
    it kills them itself (Kept, FastCgi) and then lets them go here."""

    def __init__(self):
        self.keeper = process_keeper.Keeper()
        self.tags = {}
        self.started = 0

    def popen(self, command, records=(), **arguments):
        """Popen in a session and process group of its own, held from before
        its program runs, with the records of process_keeper.Keeper.popen."""
        self.started += 1
        tag = "started-%d" % self.started
        process = self.keeper.popen(command, tag, records=records, **arguments)
        self.tags[(b"g", process.pid)] = tag
        return process

    def keep_process(self, pid):
        process = process_keeper.read_process(pid)
        if process is not None:
            self.tags[(b"p", pid)] = "process-%d" % pid
            self.keeper.hold("process-%d" % pid, "process %d %d" % (pid, process.start))

    def remove(self, path):
        """A directory of the test's, removed once the test is gone."""
        self.keeper.hold("remove", "remove " + path)

    def release(self, group, kind=b"g"):
        """The test has ended the group (or the process) itself, or it needs no
        ending: the keeper forgets it."""
        tag = self.tags.pop((kind, group), None)
        if tag is not None:
            self.keeper.release(tag)


keeper = None

PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    """What spawn-fcgi forks comes to this process when spawn-fcgi ends: so
    each of its processes stays a child of the test's, whose number no one
    else can be given until the test reaps it."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def exit_status_unreaped(pid):
    """None while the child runs, else its exit status (negative: the signal
    that ended it), seen without reaping it: until it is reaped, its number,
    and that of the group it leads, stays the test's. ChildProcessError when
    it is no child of the test's, or has been reaped."""
    info = os.waitid(os.P_PID, pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)
    if info is None:
        return None
    return info.si_status if info.si_code == os.CLD_EXITED else -info.si_status


class Kept:
    """A program in a session and process group of its own, which the keeper
    holds. Like Popen, but nothing here reaps it before end(): until then its
    zombie holds the group's number, so that the kill of what is left of the
    group reaches only what the program left there, never another process's
    group or session that was given the same number."""

    def __init__(self, command, records=(), **arguments):
        self.args = command
        self.popen = keeper.popen(command, records, **arguments)
        self.pid = self.popen.pid

    @property
    def returncode(self):
        return self.poll()

    def poll(self):
        if self.popen.returncode is not None:
            return self.popen.returncode
        return exit_status_unreaped(self.pid)

    def send_signal(self, number):
        if self.popen.returncode is None:
            os.kill(self.pid, number)

    def kill(self):
        self.send_signal(signal.SIGKILL)

    def wait(self, timeout):
        deadline = time.monotonic() + timeout
        while self.poll() is None:
            if time.monotonic() >= deadline:
                raise subprocess.TimeoutExpired(self.args, timeout)
            time.sleep(0.05)
        return self.poll()

    def communicate(self, timeout):
        """Its standard output and error to their ends, and its end, within the
        timeout (TimeoutExpired); it is not reaped."""
        deadline = time.monotonic() + timeout
        read = {}

        def take(stream):
            read[stream] = stream.read()

        readers = [threading.Thread(target=take, args=(stream,), daemon=True)
                   for stream in (self.popen.stdout, self.popen.stderr)]
        for reader in readers:
            reader.start()
        for reader in readers:
            reader.join(max(0.0, deadline - time.monotonic()))
        if any(reader.is_alive() for reader in readers):
            raise subprocess.TimeoutExpired(self.args, timeout)
        self.wait(max(0.0, deadline - time.monotonic()))
        return read[self.popen.stdout], read[self.popen.stderr]

    def end(self, group=True):
        """Kills what is left of its group (unless group is False: nothing of
        it is left to kill) while the unreaped program still holds the group's
        number; then it is reaped. Once only."""
        if self.popen.returncode is not None:
            return
        if group:
            try:
                os.killpg(self.pid, signal.SIGKILL)
            except OSError:
                pass
        keeper.release(self.pid)
        self.popen.wait()


def wait_for_port(port, process, name):
    deadline = time.monotonic() + START_TIMEOUT
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError("%s exited with %s before it listened" % (name, process.returncode))
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.1)
    raise RuntimeError("%s did not listen on port %d" % (name, port))


class Server:
    def __init__(self, port):
        self.port = port
        self.authorization = "Basic " + base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()

    def get(self, target, authenticate=True):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=REQUEST_TIMEOUT)
        headers = {"Authorization": self.authorization} if authenticate else {}
        connection.request("GET", target, headers=headers)
        response = connection.getresponse()
        body = response.read().decode("utf-8", "replace")
        result = (response.status, dict((k.lower(), v) for k, v in response.getheaders()), body)
        connection.close()
        return result


def write_nginx_config(base, http_port, fcgi_port, www):
    nginx_dir = os.path.join(base, "nginx")
    os.makedirs(nginx_dir)
    with open(os.path.join(nginx_dir, "htpasswd"), "w") as passwords:
        passwords.write("%s:{PLAIN}%s\n" % (USER, PASSWORD))
    os.chmod(os.path.join(nginx_dir, "htpasswd"), 0o644)
    config = """
worker_processes 1;
daemon off;
master_process on;
user nobody nogroup;
pid {d}/nginx.pid;
error_log {d}/error.log info;
events {{ worker_connections 64; }}
http {{
    access_log {d}/access.log;
    client_body_temp_path {d}/client_body;
    fastcgi_temp_path {d}/fastcgi;
    proxy_temp_path {d}/proxy;
    uwsgi_temp_path {d}/uwsgi;
    scgi_temp_path {d}/scgi;
    types {{
        text/html html;
        text/css css;
        application/javascript js;
        image/png png;
        text/plain info;
    }}
    server {{
        listen 127.0.0.1:{http_port};
        server_name localhost;
        root {www};
        auth_basic "RUVI";
        auth_basic_user_file {d}/htpasswd;
        location /images/ {{ }}
        location /css/ {{ }}
        location /js/ {{ }}
        location /downloads/ {{ }}
        location / {{
            fastcgi_pass 127.0.0.1:{fcgi_port};
            fastcgi_param QUERY_STRING $query_string;
            fastcgi_param REQUEST_METHOD $request_method;
            fastcgi_param DOCUMENT_URI $document_uri;
            fastcgi_param REQUEST_URI $request_uri;
            fastcgi_param SERVER_PROTOCOL $server_protocol;
            fastcgi_param REMOTE_ADDR $remote_addr;
            fastcgi_param REMOTE_USER $remote_user;
            fastcgi_param HTTP_HOST $http_host;
            fastcgi_read_timeout 120s;
        }}
    }}
}}
""".format(d=nginx_dir, http_port=http_port, fcgi_port=fcgi_port, www=www)
    path = os.path.join(nginx_dir, "nginx.conf")
    with open(path, "w") as handle:
        handle.write(config)
    return nginx_dir, path


def prepare_tree(base, fixtures, shipped):
    tree = os.path.join(base, "fixtures")
    shutil.copytree(fixtures, tree)
    shutil.copytree(os.path.join(shipped, "resources"), os.path.join(tree, "resources"))
    www = os.path.join(base, "www")
    shutil.copytree(os.path.join(shipped, "www"), www)
    os.makedirs(os.path.join(www, "downloads"), exist_ok=True)
    for root in (tree, www):
        for directory, subdirectories, _ in os.walk(root):
            os.chmod(directory, 0o755)
    return tree, www


def runs_as_nobody(command):
    """Whether a host program works under the unprivileged account here (ping
    needs its file capability, which some container file systems drop)."""
    account = pwd.getpwnam("nobody")

    def drop():
        os.setgroups([])
        os.setgid(account.pw_gid)
        os.setuid(account.pw_uid)

    try:
        result = subprocess.run(command, preexec_fn=drop, capture_output=True, timeout=REQUEST_TIMEOUT,
                                stdin=subprocess.DEVNULL)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return result.returncode == 0


def start_webstatus(base, webstatus, tree, www, fcgi_port):
    environment = dict(os.environ)
    for program, probe in (("ping", ["-c", "1", "127.0.0.1"]), ("tracepath", ["127.0.0.1"])):
        path = shutil.which(program, path="/usr/bin:/bin")
        if path is None or not runs_as_nobody([path] + probe):
            print("note: %s does not work unprivileged on this host; the stand-in answers" % program)
            environment["WEBSTATUS_" + program.upper()] = os.path.join(tree, "bin", program)
        else:
            environment["WEBSTATUS_" + program.upper()] = path
    environment.update({
        "WEBSTATUS_SCRIPTS_DIR": os.path.join(tree, "scripts") + "/",
        "WEBSTATUS_RESOURCES_DIR": os.path.join(tree, "resources") + "/",
        "WEBSTATUS_COPY_CONFIG": os.path.join(tree, "copy_config.sh"),
        "WEBSTATUS_NAMED_CONF": os.path.join(tree, "named", "named.conf"),
        # No name server here answers zone transfers; the stand-in replays one.
        "WEBSTATUS_DIG": os.path.join(tree, "bin", "dig"),
        "WEBSTATUS_SCRIPT_TIME_LIMIT": "10",
        "WEBSTATUS_DIAGNOSTICS_TIME_LIMIT": "30",
        "TAMOR_DOWNLOAD_DIR": os.path.join(www, "downloads"),
    })
    log_path = os.path.join(base, "webstatus.log")
    pid_file = os.path.join(base, "webstatus.pid")
    # spawn-fcgi forks the processes and leaves; their log goes to a file of
    # their own, since spawn-fcgi points their standard streams at /dev/null.
    # The processes spawn-fcgi forks make sessions of their own: the keeper
    # holds them by their ids (below), its group only spawn-fcgi itself. It
    # takes them in from the pid file as soon as it is written too, before
    # the test has read it.
    spawner = Kept(
        ["spawn-fcgi", "-F", str(PROCESSES), "-a", "127.0.0.1", "-p", str(fcgi_port), "-P", pid_file, "--",
         "/bin/sh", "-c", 'exec "$0" >>"$1" 2>&1', webstatus, log_path], records=["pidfile " + pid_file],
        env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        _, err = spawner.communicate(timeout=START_TIMEOUT)
    except subprocess.TimeoutExpired:
        spawner.end()
        FastCgi(read_pids(pid_file)).end()
        raise
    if spawner.returncode != 0:
        spawner.end()
        FastCgi(read_pids(pid_file)).end()
        raise RuntimeError("spawn-fcgi failed: %s" % err.decode("utf-8", "replace"))
    processes = FastCgi(read_pids(pid_file))
    # Its group holds nothing but spawn-fcgi: the processes have left it.
    spawner.end(group=False)
    return processes, None


def read_pids(path):
    try:
        with open(path) as handle:
            return [int(word) for word in handle.read().split()]
    except FileNotFoundError:
        return []


class FastCgi:
    """The FastCGI processes spawn-fcgi left behind, by their ids; children of
    the test's since spawn-fcgi ended (become_subreaper). A process is
    signalled only while it is a child not yet reaped, so while its number is
    still its own, and reaped only by end(): once reaped, its number may be
    another child's of the test's, and is never looked at again."""

    def __init__(self, pids):
        self.pids = pids
        self.reaped = set()
        self.returncode = None
        for pid in pids:
            keeper.keep_process(pid)

    def ours(self, pid):
        if pid in self.reaped:
            return False
        try:
            exit_status_unreaped(pid)
            return True
        except ChildProcessError:
            return False

    def alive(self):
        living = []
        for pid in self.pids:
            try:
                if pid not in self.reaped and exit_status_unreaped(pid) is None:
                    living.append(pid)
            except ChildProcessError:
                pass
        return living

    # None while every process still runs, like Popen.poll.
    def poll(self):
        if len(self.alive()) == len(self.pids):
            return None
        self.returncode = 1
        return self.returncode

    def send_signal(self, number):
        for pid in self.alive():
            os.kill(pid, number)

    def wait(self, timeout):
        deadline = time.monotonic() + timeout
        while self.alive() and time.monotonic() < deadline:
            time.sleep(0.05)
        if self.alive():
            raise subprocess.TimeoutExpired("webstatus", timeout)

    def kill(self):
        self.send_signal(signal.SIGKILL)

    def end(self):
        """Kills and reaps those left, once."""
        for pid in self.pids:
            if self.ours(pid):
                os.kill(pid, signal.SIGKILL)
                keeper.release(pid, b"p")
                os.waitpid(pid, 0)
            else:
                keeper.release(pid, b"p")
            self.reaped.add(pid)


def stop(process):
    if process is None:
        return
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=10)
    # What it started in its group goes with it: nginx's workers outlive a
    # master that was killed.
    process.end()


def check_page(server, target, caption, active, contents, status=200):
    code, headers, body = server.get(target)
    check(code == status, "%s: status %d, expected %d" % (target, code, status))
    check(headers.get("content-type", "").startswith("text/html"), "%s: content type %s" % (target, headers))
    check("<title>RUVI - %s</title>" % caption in body, "%s: caption %s" % (target, caption))
    check(("RUVI Info Application " + VERSION) in body, "%s: version" % target)
    if active is None:
        check("MenuItemActive" not in body, "%s: no active menu entry" % target)
    else:
        check('<div class="MenuItem MenuItemActive">\n   <a href="%s"' % active in body,
              "%s: active menu entry %s" % (target, active))
    for text in contents:
        check(text in body, "%s: shows %r" % (target, text))
    check("%DATA_" not in body and "%MENU_CONTENT%" not in body, "%s: placeholders left" % target)
    check("<img src=x" not in body and "<script>document" not in body and "<svg" not in body,
          "%s: script output injected markup" % target)
    check("parameters=" not in body and "sscanf failed" not in body, "%s: diagnostics leaked" % target)
    return body


def check_pages(server):
    check_page(server, "/", "System Configuration", "systemconfiguration.html", [
        "<h1>Basic Configuration</h1>",
        '<td class="Item">Hostname :</td>\n      <td>tamor-a</td>',
        '<td class="Item">Subnet Mask :</td>\n      <td>255.255.255.0</td>',
        '<td class="Item">RuviDevice version :</td>\n      <td>4.30.3788</td>',
        "&lt;img src=x onerror=&quot;document.body.setAttribute(&#39;data-pwned&#39;,&#39;1&#39;)&quot;&gt;",
        "Zerva AVB switch &amp; router &quot;rack 3&quot;",
        "The basic network settings of this appliance",
    ])
    body = check_page(server, "/index.html", "System Configuration", "systemconfiguration.html", [])
    check(FOOTER.search(body) is not None, "/index.html: footer with the system date")
    check_page(server, "/systemstatistics.html", "System Statistics", "systemstatistics.html", [
        "<td>1 Day(s), 2 Hour(s), 3 Minute(s), 4 Second(s)</td>",
        '<tr class="NormalRow"><td>CPU Load</td><td>100%</td><td>25.34</td><td>Sun Dec 14 12:00:00</td>',
        '<td></td><td>0%</td><td>0.05</td><td>Sat Dec 13 03:00:00</td></tr>\n',
        "<tr class=\"NormalRow\"><td>DNS Usage</td>",
    ])
    check_page(server, "/ptpclock.html", "PTP Clock", "ptpclock.html", [
        "<td>Sun Dec 14 15:10:09.553 2025</td><td>Now in state PTP_SLAVE, best master 001b21fffe3a5c10</td>",
        "&lt;script&gt;document.body.setAttribute(&#39;data-pwned2&#39;,&#39;1&#39;)&lt;/script&gt;",
        '<tr class="AlternateRow"><td>4</td><td>restarted</td><td></td></tr>',
    ])
    check_page(server, "/dhcp.html", "DHCP", "dhcp.html", [
        "<td>1</td><td>192.168.10.100</td><td>active</td><td>00:1d:c1:0a:00:01</td>"
        "<td>2025/12/14 15:10:00</td><td>2025/12/15 15:10:00</td>",
        '<td class="Item">Percentage addresses in use :</td>\n      <td>3%</td>',
    ])
    check_page(server, "/igmp.html", "IGMP", "igmp.html", ['<td class="Item">IGMP Version :</td>\n      <td>3</td>'])
    check_page(server, "/x/dns.html.old", "DNS", "dns.html",
               ["<td>1</td><td>192.168.10.2</td><td>sub1.parent.tamor.velin</td>"])
    check_page(server, "/ruviredundancy.html", "RUVI Redundancy", "ruviredundancy.html", [
        "<td>2025-12-14 15:10:01</td><td>[WARNING] Switching to state: MASTER</td>",
    ])
    body = check_page(server, "/diagnostics.html", "Tools", "diagnostics.html", [
        '<script src="js/diagnostics.js"></script>', '<form id="DiagForm"'])
    check("This information is generated at" not in body, "diagnostics page: no footer")
    check_page(server, "/nothing", "Page not found!", None, [], status=404)


def check_text_requests(server, www):
    code, headers, body = server.get("/systemtime.txt")
    check(code == 200 and headers.get("content-type", "").startswith("text/plain"), "systemtime.txt: plain text")
    check(re.fullmatch(r"[A-Z][a-z]{2} [ \d]\d [A-Z][a-z]{2}, \d{4} \d\d:\d\d UTC", body) is not None,
          "systemtime.txt: %r" % body)

    code, headers, body = server.get("/getinfo")
    location = "http://127.0.0.1:%d/downloads/ruvi.info" % server.port
    check(code == 307 and headers.get("location") == location, "getinfo: redirect %d %s" % (code, headers))
    code, _, body = server.get("/downloads/ruvi.info")
    check(code == 200 and "zone file, forward" in body, "getinfo: the prepared file is served")


def diagnostics(server, query):
    code, headers, body = server.get("/diagcmd?" + query)
    check(code == 200, "diagcmd %s: status %d" % (query, code))
    check(headers.get("content-type", "").startswith("text/plain"), "diagcmd %s: plain text" % query)
    match = re.fullmatch(r"<pre>(.*)</pre>(<div class=\"Footer\">.*</div>)", body, re.S)
    if not check(match is not None, "diagcmd %s: markers and footer in %r" % (query, body[:300])):
        return ""
    check(FOOTER.fullmatch(match.group(2)) is not None, "diagcmd %s: footer" % query)
    inner = match.group(1)
    check("<" not in inner and ">" not in inner, "diagcmd %s: output carries markup" % query)
    return inner


def check_diagnostics(server):
    ping = diagnostics(server, "cmd=Ping&host=127.0.0.1")
    check(ping.startswith("PING 127.0.0.1 (127.0.0.1)") and "3 packets transmitted, 3 received" in ping,
          "ping: %r" % ping)
    ping = diagnostics(server, "cmd=Ping&host=127.0.0.1%20ignored")
    check("3 received" in ping, "ping cuts the host at the blank: %r" % ping)
    trace = diagnostics(server, "cmd=Traceroute&host=127.0.0.1")
    check(" 1:" in trace and "reached" in trace, "tracepath: %r" % trace)
    counts = diagnostics(server, "cmd=DNS&sel=_oca._tcp|count&text=")
    check(counts == "Number of _oca._tcp PTR records: 2\nNumber of _oca._tcp SRV records: 2\n"
                   "Number of _oca._tcp TXT records: 2\nNumber of A records in the current domain: 4\n",
          "DNS counts: %r" % counts)
    addresses = diagnostics(server, "cmd=DNS&sel=ip&text=")
    check(addresses.count("\n") == 4 and "CNAME" not in addresses and "AAAA" not in addresses,
          "DNS addresses: %r" % addresses)
    pointers = diagnostics(server, "cmd=DNS&sel=_oca._tcp&text=")
    check("Stage&lt;b&gt;box&lt;/b&gt;" in pointers and pointers.count("\n") == 2, "DNS pointers: %r" % pointers)
    text = diagnostics(server, "cmd=DNS&sel=freetext&text=TXT%20!secure")
    check("model=&lt;script&gt;alert(1)&lt;/script&gt;" in text and "secure=1" not in text,
          "DNS free text: %r" % text)


def check_parallel(server, tree):
    """A diagnostics command that does not end (the dig stand-in held) holds
    one process; a page asked for meanwhile is served by another."""
    gate = os.path.join(tree, "gate")
    os.makedirs(gate, exist_ok=True)
    os.chmod(gate, 0o777)
    hold = os.path.join(gate, "hold")
    held = os.path.join(gate, "held")
    open(hold, "w").close()
    finished = threading.Event()
    answer = []

    def slow():
        answer.append(server.get("/diagcmd?cmd=DNS&sel=ip&text="))
        finished.set()

    worker = threading.Thread(target=slow)
    worker.start()
    try:
        if not check(wait_for_file(held, REQUEST_TIMEOUT), "the held dig never started"):
            return
        code, _, body = server.get("/")
        check(code == 200 and "System Configuration" in body, "page beside a running command: %d" % code)
        check(not finished.is_set(), "the held command ended before it was let go")
    finally:
        os.unlink(hold)
        worker.join(REQUEST_TIMEOUT)
    check(finished.is_set() and answer[0][0] == 200, "the held command, let go, is answered")


def wait_for_file(path, timeout):
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def check_malformed(server, process):
    cases = [
        ("cmd=Ping&host=a%2Fb", "Invalid host name"),
        ("cmd=Ping&host=-f", "Invalid host name"),
        ("cmd=Ping&host=127.0.0.1;id", "Invalid host name"),
        ("cmd=Traceroute&host=fe80%3A%3A1", "Invalid host name"),
        ("cmd=DNS&sel=freetext&text=%5C(a%5C)%5C1", "Invalid filter"),
        ("cmd=DNS&sel=freetext&text=%5C(%5C(a%5C%7B1000%5C%7D%5C)%5C%7B1000%5C%7D%5C)", "Invalid filter"),
        ("cmd=DNS&sel=freetext&text=" + "a" * 300, "Invalid filter"),
        ("cmd=DNS&sel=nonsense&text=", "Unknown request"),
        ("cmd=DNS&sel=ip", ""),
        ("cmd=Ping", ""),
        ("%%%&&&===&%zz", ""),
        ("cmd=Ping&host=" + "%41" * 1000, "Invalid host name"),
    ]
    for query, expected in cases:
        inner = diagnostics(server, query)
        check(inner == expected, "malformed %s: answer %r, expected %r" % (query[:60], inner, expected))
    code, _, _ = server.get("/diagcmd")
    check(code == 200, "diagcmd without a query: %d" % code)
    code, _, body = server.get("/" + "x" * 3000 + "dns.html")
    check(code == 200 and "<h1>DNS Configuration</h1>" in body, "long document URI")
    check(process.poll() is None, "webstatus still runs after the malformed requests")
    check_page(server, "/", "System Configuration", "systemconfiguration.html", ["<h1>Versions</h1>"])


def check_authentication(server):
    for target in ("/", "/diagcmd?cmd=Ping&host=127.0.0.1", "/getinfo", "/downloads/ruvi.info", "/systemtime.txt"):
        code, _, _ = server.get(target, authenticate=False)
        check(code == 401, "%s without credentials: %d" % (target, code))


def render(base, port, path, name):
    profile = os.path.join(base, "chromium-" + name)
    command = ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", "--no-first-run", "--disable-dev-shm-usage",
               "--user-data-dir=" + profile, "--dump-dom",
               "http://%s:%s@127.0.0.1:%d%s" % (USER, PASSWORD, port, path)]
    browser = Kept(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    try:
        out, err = browser.communicate(timeout=BROWSER_TIMEOUT)
    finally:
        # A browser cut at the time-out leaves its helpers: the group ends them.
        browser.end()
    dom = out.decode("utf-8", "replace")
    if not check(browser.returncode == 0 and "</html>" in dom,
                 "chromium %s: exit %d, stderr %s" % (path, browser.returncode, err[-2000:])):
        return ""
    return dom


def check_browser(base, server):
    dom = render(base, server.port, "/", "status")
    body_tag = re.search(r"<body[^>]*>", dom)
    body_tag = body_tag.group(0) if body_tag else ""
    # The page's own script ran and counted the four tables; the injected one did not run.
    check('data-tables="4"' in body_tag, "browser: page script result in %r" % body_tag)
    check("data-pwned" not in body_tag, "browser: injected script ran: %r" % body_tag)
    check('class="MenuItem MenuItemActive"' in dom and ">System Configuration</a>" in dom, "browser: menu")
    check("<td>tamor-a</td>" in dom and "<td>255.255.255.0</td>" in dom, "browser: basic configuration rows")
    check("&lt;img src=x onerror=" in dom and "<img src=\"x\"" not in dom, "browser: neighbour name shown as text")

    dom = render(base, server.port, "/ptpclock.html", "ptp")
    body_tag = re.search(r"<body[^>]*>", dom)
    body_tag = body_tag.group(0) if body_tag else ""
    check('data-tables="3"' in body_tag, "browser: PTP page script result in %r" % body_tag)
    check("data-pwned" not in body_tag, "browser: injected PTP script ran: %r" % body_tag)
    check("&lt;script&gt;document.body" in dom, "browser: PTP event shown as text")


def check_log(base):
    with open(os.path.join(base, "webstatus.log"), "rb") as handle:
        log = handle.read().decode("utf-8", "replace")
    check("Starting RUVI Info Application version " + VERSION in log, "log: start line")
    check("parameters=cmd=Ping&host=127.0.0.1" in log, "log: diagnostics parameters")
    check("refusing the host a/b" in log, "log: refused host")


FLOOD = 60
FLOOD_LINE = re.compile(r"^parameters=cmd=Flood&n=\d+(?:: (\d+) similar messages suppressed)?\r$")


def send_flood(server):
    for index in range(FLOOD):
        server.get("/diagcmd?cmd=Flood&n=%d" % index)


def check_flood_log(base):
    """After SIGTERM every request of the flood is in the log, as a line or in
    a count of its statement: the counts still held are written as the
    processes end, and every line is whole and ended."""
    with open(os.path.join(base, "webstatus.log"), "rb") as handle:
        log = handle.read().decode("utf-8", "replace")
    check(log.endswith("\r\n"), "log: ends with a line end")
    lines = log.split("\n")[:-1]
    check(all(line.endswith("\r") for line in lines), "log: every line ended by \\r\\n")
    accounted = 0
    for line in lines:
        match = FLOOD_LINE.match(line)
        if match:
            accounted += int(match.group(1)) if match.group(1) else 1
    check(accounted == FLOOD, "log: %d flood requests written or counted, expected %d" % (accounted, FLOOD))


def main():
    if os.geteuid() != 0:
        print("skipped: serving through nginx and switching accounts needs root")
        return SKIP
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    webstatus, fixtures, shipped = (os.path.abspath(argument) for argument in sys.argv[1:4])
    time_limit.start()
    global keeper
    keeper = Keeper()
    become_subreaper()
    base = make_temp_dir("webstatus-deploy-")
    if base is None:
        return 1
    keeper.remove(base)
    os.chmod(base, 0o755)
    webstatus_process = nginx_process = log = None
    try:
        time_limit.step("the start of webstatus and nginx")
        tree, www = prepare_tree(base, fixtures, shipped)
        fcgi_port, http_port = free_port(), free_port()
        webstatus_process, log = start_webstatus(base, webstatus, tree, www, fcgi_port)
        wait_for_port(fcgi_port, webstatus_process, "webstatus")
        nginx_dir, config = write_nginx_config(base, http_port, fcgi_port, www)
        nginx_process = Kept(["nginx", "-p", nginx_dir + "/", "-c", config, "-e", os.path.join(nginx_dir, "error.log")],
                             stdin=subprocess.DEVNULL)
        wait_for_port(http_port, nginx_process, "nginx")
        server = Server(http_port)

        for name, step in [("authentication", lambda: check_authentication(server)),
                           ("pages", lambda: check_pages(server)),
                           ("text requests", lambda: check_text_requests(server, www)),
                           ("diagnostics", lambda: check_diagnostics(server)),
                           ("parallel requests", lambda: check_parallel(server, tree)),
                           ("malformed requests", lambda: check_malformed(server, webstatus_process)),
                           ("browser", lambda: check_browser(base, server)),
                           ("log", lambda: check_log(base)),
                           ("flood", lambda: send_flood(server)),
                           ("stop of webstatus", lambda: stop(webstatus_process)),
                           ("flood's log", lambda: check_flood_log(base))]:
            time_limit.step(name)
            step()
    finally:
        stop(nginx_process)
        stop(webstatus_process)
        if log is not None:
            log.close()
        if failures:
            for name in ("webstatus.log", "nginx/error.log"):
                path = os.path.join(base, name)
                if os.path.exists(path):
                    with open(path, "rb") as handle:
                        print("---- %s (end) ----\n%s" % (name, handle.read()[-4000:].decode("utf-8", "replace")))
        shutil.rmtree(base, ignore_errors=True)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
