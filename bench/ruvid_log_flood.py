#!/usr/bin/env python3
"""How much a flood from the network grows ruvid's log, and whether ruvid
still serves ruvictl meanwhile.

Usage (as root, from the repository's top folder):

    python3 bench/ruvid_log_flood.py RUVID RUVICTL [--seconds N] [--kinds K,K,...] [--keep-logs DIR]

    RUVID     the ruvid program to measure (e.g. build/rel/ruvid/ruvid)
    RUVICTL   the ruvictl program that checks that ruvid still answers
              (e.g. build/rel/tools/ruvictl)
    --seconds how long each flood lasts (default 10, at most 60)
    --kinds   which floods, in this order (default: every one):
              idle       no flood: what ruvid logs by itself meanwhile
              checksum   UDP datagrams to 8600 with a wrong UDP checksum,
                         from the remote host (raw socket)
              refused    well-formed requests ruvid refuses: a change of
                         remote access from the remote host, and requests
                         holding status parts from the remote host and from
                         three loopback clients
              presets    COPY, MOVE and delete requests that fail (bad
                         names, missing sources, the preset limit), from the
                         remote host and from a loopback client
              hostname   BASE changes to host names holding a line feed,
                         from the remote host
              carp       faulty datagrams to the CARP notification port 4141
                         (bound to loopback: sent from inside ruvid's
                         namespace, as no other host can reach it)
              all        every flood above at once
    --keep-logs  copy each flood's ruvid log to DIR/KIND.log (DIR is made)

For each flood, ruvid is started afresh in a network namespace of its own
(interface rv0, 10.77.0.1/24; log level notice, its log in a file; no
start-up model, so remote access is on as in the default model; the demo's
stand-in host scripts of scripts/demo). The remote host is a second network
namespace joined to it by a veth pair (10.77.0.2/24). Nothing is sent to any
address outside these two namespaces. Every flooder stops after the given
time or a bounded number of datagrams, whichever comes first.

Printed per flood: datagrams sent, how many bytes ruvid's log file and its
standard error grew from the start of the flood until ruvid had read
everything queued, and whether `ruvictl igmp` got an answer during the
flood (started after a third of it, 5 s to answer, so within the flood)
and after it (10 s to answer): "yes" or "no".

The script removes its namespaces, processes and temporary files when it
ends, also on failure or Ctrl-C. Exit status: 0 when every flood was
measured, 1 on a failure to set up, 2 on a usage error.
"""

import argparse
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

REQUEST_PORT = 8600
CARP_PORT = 4141
DAEMON_ADDRESS = "10.77.0.1"
REMOTE_ADDRESS = "10.77.0.2"
PREFIX = 24
# Each flooder's bound on datagrams, beside its bound in time.
MAX_DATAGRAMS = 20_000_000
KINDS = ["idle", "checksum", "refused", "presets", "hostname", "carp", "all"]
HOST_SCRIPTS = [
    "start_daemon.sh", "stop_daemon.sh", "signal_daemon.sh", "carp/down.sh",
    "scripts/get-memory.sh", "scripts/get-hostname.sh", "scripts/get-domainname.sh",
    "scripts/iptables-add.sh", "scripts/iptables-remove.sh", "scripts/set-host.sh", "scripts/set-interface.sh",
    "scripts/ptp-generate.sh", "scripts/dhcp-generate.sh", "scripts/igmp-generate.sh", "scripts/carp-generate.sh",
    "scripts/dns-conf-generate.sh", "scripts/dns-root-generate.sh", "scripts/dns-zone-generate.sh",
    "scripts/get-dns-stats.sh", "scripts/get-dhcp-stats.sh", "scripts/get-stats.sh",
]

# --- ruvip datagrams ---------------------------------------------------------------

HEAD_VERSION = 0x1100  # zgcp2 head version 2, the newest request version ruvid takes
OPCODE_CONNECT = 0x0001
OPCODE_BASE = 0x0110
OPCODE_PTP = 0x0120
OPCODE_COPY = 0x0300
OPCODE_MOVE = 0x0301
STATUS_REQUEST = 0
STATUS_RESPONSE = 1
DEVICE_ID = bytes([0x02, 0x77, 0x00, 0xFF, 0xFE, 0x00, 0x00, 0x01])


def datagram(opcode, seqnum, body=b"", process=None):
    """One request; its instance id (process id and DEVICE_ID) names its client."""
    if process is None:
        process = os.getpid() & 0xFFFF
    size = 20 + len(body)
    head = struct.pack(">HHHHHH", HEAD_VERSION, size, seqnum & 0xFFFF, opcode, STATUS_REQUEST, process)
    return head + DEVICE_ID + body


def array16(values):
    return struct.pack(">H%dH" % len(values), len(values), *values)


def text_item(text):
    raw = text.encode() + b"\0"
    return raw + (b"\0" if len(raw) % 2 else b"")


def base_body(configs_mask=0, config_flags=0, fields_mask=0, host_name=None):
    """A BASE request: an array16 of 15 slots, then the host name when given."""
    slots = [0] * 15
    slots[0] = configs_mask
    slots[1] = config_flags
    slots[4] = fields_mask
    items = b""
    if host_name is not None:
        slots[7] = 2 + 2 * 15
        items = text_item(host_name)
    return array16(slots) + items


def ptp_status_body():
    """A PTP request whose statuses mask is set: status parts, refused."""
    slots = [0] * 10
    slots[2] = 0x0001
    return array16(slots)


def server_config_body(source, destination):
    """COPY or MOVE: an array16 of 2 name offsets (0: absent), then the names."""
    offset = 2 + 2 * 2
    slots = [0, 0]
    items = b""
    for i, name in enumerate((source, destination)):
        if name:
            slots[i] = offset + len(items)
            items += text_item(name)
    return array16(slots) + items


def refused_bodies(remote):
    bodies = [(OPCODE_PTP, ptp_status_body())]
    if remote:
        # Switching remote access off: refused from any host but this one.
        bodies.append((OPCODE_BASE, base_body(configs_mask=0x0001, config_flags=0)))
    return bodies


def preset_bodies():
    bodies = []
    for i in range(100):
        # Up to the preset limit these make presets; beyond it they are refused.
        bodies.append((OPCODE_COPY, server_config_body("running.conf", "flood-%02d.conf" % i)))
        bodies.append((OPCODE_COPY, server_config_body("missing-%02d.conf" % i, "other.conf")))
        bodies.append((OPCODE_COPY, server_config_body("", "../escape-%02d.conf" % i)))
        bodies.append((OPCODE_MOVE, server_config_body("missing-%02d.conf" % i, "")))
        bodies.append((OPCODE_MOVE, server_config_body("sub/dir-%02d" % i, "moved.conf")))
        bodies.append((OPCODE_COPY, server_config_body("running.conf", "running.conf.Fl%04d" % i)))
    return bodies


def hostname_bodies():
    # Two names in turn, so that every request is a change.
    return [(OPCODE_BASE, base_body(fields_mask=0x0002, host_name="flood\nname-%d" % i)) for i in range(2)]


# --- Flooders (run inside a namespace by the orchestrator) -------------------------


def connected_client(local, server):
    """A UDP socket of its own, connected to ruvid as a zgcp2 client."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((local, 0))
    sock.connect((server, REQUEST_PORT))
    sock.settimeout(1.0)
    for attempt in range(30):
        sock.send(datagram(OPCODE_CONNECT, attempt + 1))
        try:
            deadline = time.monotonic() + 1.0
            while time.monotonic() < deadline:
                reply = sock.recv(65536)
                if len(reply) >= 10 and struct.unpack(">HH", reply[6:10]) == (OPCODE_CONNECT, STATUS_RESPONSE):
                    sock.setblocking(False)
                    return sock
        except (socket.timeout, ConnectionRefusedError):
            pass
    raise RuntimeError("no Connect answer from %s:%d" % (server, REQUEST_PORT))


def drain(sock):
    try:
        while True:
            sock.recv(65536)
    except (BlockingIOError, ConnectionRefusedError):
        pass


def wait_for_go():
    """Tells the orchestrator this flooder is ready and waits for its start."""
    print("ready", flush=True)
    sys.stdin.readline()


def flood_requests(local, server, bodies, seconds):
    sock = connected_client(local, server)
    wait_for_go()
    packets = [datagram(opcode, 0, body) for opcode, body in bodies]
    sent = 0
    end = time.monotonic() + seconds
    while sent < MAX_DATAGRAMS and time.monotonic() < end:
        for packet in packets:
            seq = sent + 2
            try:
                sock.send(packet[:4] + struct.pack(">H", seq & 0xFFFF) + packet[6:])
                sent += 1
            except (BlockingIOError, ConnectionRefusedError, OSError):
                pass
        drain(sock)
    sock.close()
    return sent


def udp_checksum_wrong(source, destination, payload):
    """A UDP header and payload whose checksum is certainly wrong."""
    length = 8 + len(payload)
    header = struct.pack(">HHHH", 40000, REQUEST_PORT, length, 0)
    pseudo = socket.inet_aton(source) + socket.inet_aton(destination) + struct.pack(">BBH", 0, 17, length)
    data = pseudo + header + payload + (b"\0" if len(payload) % 2 else b"")
    total = sum(struct.unpack(">%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    right = (~total) & 0xFFFF or 0xFFFF
    wrong = right ^ 0x5A5A or 0x1234
    return struct.pack(">HHHH", 40000, REQUEST_PORT, length, wrong) + payload


def flood_checksum(local, server, seconds):
    sock = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_UDP)
    # Longer than 76 bytes: the kernel checks the checksum of shorter
    # datagrams as they arrive and never queues them; of longer ones only
    # when the program reads them, after select() said there was one.
    packet = udp_checksum_wrong(local, server, datagram(OPCODE_CONNECT, 1) + bytes(200))
    wait_for_go()
    sent = 0
    end = time.monotonic() + seconds
    while sent < MAX_DATAGRAMS and time.monotonic() < end:
        for _ in range(64):
            try:
                sock.sendto(packet, (server, 0))
                sent += 1
            except OSError:
                pass
    sock.close()
    return sent


def flood_carp(seconds):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    junk = [b"3", b"master\n", b"Error forged line\nError forged line 2\n", bytes(range(256)), b""]
    wait_for_go()
    sent = 0
    end = time.monotonic() + seconds
    while sent < MAX_DATAGRAMS and time.monotonic() < end:
        for item in junk:
            try:
                sock.sendto(item, ("127.0.0.1", CARP_PORT))
                sent += 1
            except OSError:
                pass
    sock.close()
    return sent


def probe(local, server):
    """Sends one of each request from the remote host and prints ruvid's answers."""
    sock = connected_client(local, server)
    sock.setblocking(True)
    sock.settimeout(5.0)
    bodies = refused_bodies(True) + preset_bodies()[:6] + hostname_bodies()
    for seq, (opcode, body) in enumerate(bodies, start=100):
        sock.send(datagram(opcode, seq, body))
        status = None
        try:
            while status is None:
                reply = sock.recv(65536)
                got_seq, got_opcode, got_status = struct.unpack(">HHH", reply[4:10])
                if got_seq == seq and got_opcode == opcode:
                    status = got_status
        except socket.timeout:
            pass
        print("opcode 0x%04x, %d body bytes: status %s" % (opcode, len(body), status), flush=True)


def run_flooder(role, seconds):
    """One flooder process: prints the number of datagrams it sent."""
    if role == "probe":
        probe(REMOTE_ADDRESS, DAEMON_ADDRESS)
        return
    if role == "checksum":
        sent = flood_checksum(REMOTE_ADDRESS, DAEMON_ADDRESS, seconds)
    elif role == "carp":
        sent = flood_carp(seconds)
    else:
        kind, where = role.split("-")
        remote = where == "remote"
        local, server = (REMOTE_ADDRESS, DAEMON_ADDRESS) if remote else ("127.0.0.1", "127.0.0.1")
        bodies = {"refused": lambda: refused_bodies(remote), "presets": preset_bodies,
                  "hostname": hostname_bodies}[kind]()
        sent = flood_requests(local, server, bodies, seconds)
    print(sent, flush=True)


# --- Orchestration ------------------------------------------------------------------

# Flooders of each kind: (role, namespace: "daemon" or "remote").
FLOODERS = {
    "idle": [],
    "checksum": [("checksum", "remote")],
    "refused": [("refused-remote", "remote")] + [("refused-local", "daemon")] * 3,
    "presets": [("presets-remote", "remote"), ("presets-local", "daemon")],
    "hostname": [("hostname-remote", "remote")],
    "carp": [("carp", "daemon")],
}
FLOODERS["all"] = [f for kind in ("checksum", "refused", "presets", "hostname", "carp") for f in FLOODERS[kind]]


def run(command, **kwargs):
    return subprocess.run(command, check=True, stdout=subprocess.DEVNULL, **kwargs)


class Setup:
    """The two namespaces, the daemon's directories and every process started."""

    def __init__(self, ruvid, ruvictl):
        self.ruvid = os.path.abspath(ruvid)
        self.ruvictl = os.path.abspath(ruvictl)
        tag = "%d" % os.getpid()
        self.daemon_ns = "ruviflood-d" + tag
        self.remote_ns = "ruviflood-r" + tag
        self.namespaces = []
        self.processes = []
        self.root = tempfile.mkdtemp(prefix="ruvid-log-flood.")
        self.daemon = None

    def create_namespaces(self):
        for name in (self.daemon_ns, self.remote_ns):
            run(["ip", "netns", "add", name])
            self.namespaces.append(name)
            run(["ip", "-n", name, "link", "set", "lo", "up"])
        # Made inside the daemon's namespace, its peer moved straight into the
        # remote one: no interface of the host's own namespace is touched.
        run(["ip", "-n", self.daemon_ns, "link", "add", "rv0", "address", "02:77:00:00:00:01", "type", "veth",
             "peer", "name", "rv1", "address", "02:77:00:00:00:02", "netns", self.remote_ns])
        run(["ip", "-n", self.daemon_ns, "address", "add", "%s/%d" % (DAEMON_ADDRESS, PREFIX), "dev", "rv0"])
        run(["ip", "-n", self.remote_ns, "address", "add", "%s/%d" % (REMOTE_ADDRESS, PREFIX), "dev", "rv1"])
        run(["ip", "-n", self.daemon_ns, "link", "set", "rv0", "multicast", "on", "up"])
        run(["ip", "-n", self.remote_ns, "link", "set", "rv1", "up"])

    def in_ns(self, namespace):
        return ["ip", "netns", "exec", self.daemon_ns if namespace == "daemon" else self.remote_ns]

    def start(self, command, **kwargs):
        process = subprocess.Popen(command, **kwargs)
        self.processes.append(process)
        return process

    def start_daemon(self, run_dir):
        demo = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "demo", "demo-script.sh")
        conf = os.path.join(run_dir, "conf")
        path = os.path.join(run_dir, "path")
        for directory in ("conf/scripts", "conf/carp", "conf/ptp", "conf/dhcp", "run", "bin", "presets", "path"):
            os.makedirs(os.path.join(run_dir, directory))
        for name in HOST_SCRIPTS:
            shutil.copy(demo, os.path.join(conf, name))
        shutil.copy(demo, os.path.join(path, "rndc"))
        env = dict(os.environ)
        env["PATH"] = path + ":" + env.get("PATH", "/usr/bin:/bin")
        env["RUVI_DEMO_CONFIG"] = conf
        env["RUVI_DEMO_LOG"] = os.path.join(run_dir, "host-actions.log")
        self.log = os.path.join(run_dir, "ruvid.log")
        self.stderr = os.path.join(run_dir, "ruvid.stderr")
        command = self.in_ns("daemon") + [
            self.ruvid, "-i=rv0", "-ll=notice", "-lf=" + self.log, "-hw=false", "-cd=" + conf,
            "-rd=" + os.path.join(run_dir, "run"), "-bd=" + os.path.join(run_dir, "bin"),
            "-pd=" + os.path.join(run_dir, "presets")]
        with open(self.stderr, "wb") as err:
            self.daemon = self.start(command, env=env, stdin=subprocess.DEVNULL, stdout=err, stderr=err)
        # Serving once ruvictl gets an answer.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if self.daemon.poll() is not None:
                raise RuntimeError("ruvid ended at start with status %d" % self.daemon.returncode)
            if self.ruvictl_answers(timeout=2):
                return
        raise RuntimeError("ruvid does not answer ruvictl within 60 s")

    def ruvictl_answers(self, timeout=5):
        command = self.in_ns("daemon") + [self.ruvictl, "-t=%d" % timeout, "igmp"]
        process = self.start(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        try:
            return process.wait(timeout=timeout + 10) == 0
        except subprocess.TimeoutExpired:
            return False
        finally:
            self.end(process)

    def queues_empty(self):
        """Whether ruvid has read everything queued on its two ports."""
        table = subprocess.run(self.in_ns("daemon") + ["cat", "/proc/net/udp"], check=True,
                               capture_output=True, text=True).stdout
        suffixes = (":%04X" % REQUEST_PORT, ":%04X" % CARP_PORT)
        for line in table.splitlines()[1:]:
            fields = line.split()
            if len(fields) > 4 and fields[1].endswith(suffixes) and int(fields[4].split(":")[1], 16) != 0:
                return False
        return True

    def stop_daemon(self):
        if self.daemon is not None and self.daemon.poll() is None:
            self.daemon.send_signal(signal.SIGINT)
            try:
                self.daemon.wait(timeout=20)
            except subprocess.TimeoutExpired:
                pass
        if self.daemon is not None:
            self.end(self.daemon)
        self.daemon = None

    def end(self, process):
        if process.poll() is None:
            process.kill()
            process.wait()
        if process in self.processes:
            self.processes.remove(process)

    def cleanup(self):
        self.stop_daemon()
        for process in list(self.processes):
            self.end(process)
        for name in self.namespaces:
            subprocess.run(["ip", "netns", "delete", name], stderr=subprocess.DEVNULL)
        self.namespaces = []
        shutil.rmtree(self.root, ignore_errors=True)


def size_of(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def measure(setup, kind, seconds, keep):
    run_dir = os.path.join(setup.root, kind)
    setup.start_daemon(run_dir)
    flooders = []
    for role, namespace in FLOODERS[kind]:
        command = setup.in_ns(namespace) + [sys.executable, os.path.abspath(__file__), "--flood", role,
                                             "--seconds", str(seconds)]
        flooders.append(setup.start(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True))
    # Every client connected before any flood begins; then all at once.
    for flooder in flooders:
        if flooder.stdout.readline().strip() != "ready":
            raise RuntimeError("a %s flooder could not start" % kind)
    log_before, err_before = size_of(setup.log), size_of(setup.stderr)
    for flooder in flooders:
        flooder.stdin.write("go\n")
        flooder.stdin.flush()
    started = time.monotonic()
    time.sleep(seconds / 3)
    during = setup.ruvictl_answers()
    sent = 0
    for flooder in flooders:
        try:
            out, _ = flooder.communicate(timeout=seconds + 30)
            sent += int(out.strip() or "0")
            if flooder.returncode != 0:
                raise RuntimeError("a %s flooder failed" % kind)
        except (subprocess.TimeoutExpired, ValueError):
            pass
        setup.end(flooder)
    remaining = seconds - (time.monotonic() - started)
    if remaining > 0:
        time.sleep(remaining)
    # What is queued is part of the flood: read before the log is measured.
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and setup.daemon.poll() is None and not setup.queues_empty():
        time.sleep(0.1)
    log_grown, err_grown = size_of(setup.log) - log_before, size_of(setup.stderr) - err_before
    after = setup.daemon.poll() is None and setup.ruvictl_answers(timeout=10)
    alive = setup.daemon.poll() is None
    setup.stop_daemon()
    if keep:
        os.makedirs(keep, exist_ok=True)
        shutil.copy(setup.log, os.path.join(keep, kind + ".log"))
    return sent, log_grown, err_grown, during, after, alive


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("ruvid", nargs="?")
    parser.add_argument("ruvictl", nargs="?")
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--kinds", default=",".join(KINDS))
    parser.add_argument("--keep-logs")
    parser.add_argument("--flood", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.flood:
        run_flooder(args.flood, min(max(args.seconds, 1), 60))
        return 0
    kinds = args.kinds.split(",")
    if not args.ruvid or not args.ruvictl or not 1 <= args.seconds <= 60 or any(k not in KINDS for k in kinds):
        print(__doc__, file=sys.stderr)
        return 2
    if os.geteuid() != 0:
        print("ruvid_log_flood: must run as root (network namespaces, raw sockets)", file=sys.stderr)
        return 2
    for program in (args.ruvid, args.ruvictl):
        if not os.access(program, os.X_OK):
            print("ruvid_log_flood: not a program: %s" % program, file=sys.stderr)
            return 2

    def stop(signum, frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, stop)
    setup = Setup(args.ruvid, args.ruvictl)
    status = 0
    try:
        setup.create_namespaces()
        print("%-9s %12s %14s %14s %14s %12s %11s" % ("flood", "datagrams", "log grew", "stderr grew",
                                                        "per 10 s", "ruvictl during", "after"))
        if os.environ.get("RUVID_LOG_FLOOD_PROBE"):
            # Checks the requests themselves: what ruvid answers to one of each.
            setup.start_daemon(os.path.join(setup.root, "probe"))
            subprocess.run(setup.in_ns("remote") + [sys.executable, os.path.abspath(__file__), "--flood", "probe"],
                           check=True, timeout=120)
            setup.stop_daemon()
            return 0
        for kind in kinds:
            sent, log_grown, err_grown, during, after, alive = measure(setup, kind, args.seconds, args.keep_logs)
            per_10s = (log_grown + err_grown) * 10 // args.seconds
            print("%-9s %12d %14d %14d %14d %12s %11s%s" % (
                kind, sent, log_grown, err_grown, per_10s, "yes" if during else "no", "yes" if after else "no",
                "" if alive else "  (ruvid ended)"), flush=True)
    except (KeyboardInterrupt, RuntimeError, subprocess.CalledProcessError, OSError) as error:
        print("ruvid_log_flood: %s" % (error or "interrupted"), file=sys.stderr)
        status = 1
    finally:
        setup.cleanup()
    return status


if __name__ == "__main__":
    sys.exit(main())
