#!/usr/bin/env python3
"""How much a flood from the network grows ruvid's log, and whether ruvid
still serves ruvictl and the flooders meanwhile.

Usage (as root, from the repository's top folder):

    python3 bench/ruvid_log_flood.py RUVID RUVICTL [--seconds N] [--kinds K,K,...] [--level L]
                                     [--keep-logs DIR]

    RUVID     the ruvid program to measure (e.g. build/rel/ruvid/ruvid)
    RUVICTL   the ruvictl program that checks that ruvid still answers
              (e.g. build/rel/tools/ruvictl)
    --seconds how long each flood lasts (default 10, at least 3, at most 60)
    --kinds   which floods, in this order (default: every one):
              idle       no flood: what ruvid logs by itself meanwhile
              checksum   UDP datagrams to 8600 with a wrong UDP checksum
                         (raw socket)
              refused    well-formed requests ruvid refuses: a change of
                         remote access and requests holding status parts,
                         from four clients
              presets    COPY, MOVE and delete requests that fail (bad
                         names, missing sources, the preset limit), from two
                         clients
              hostname   BASE changes to host names holding a line feed,
                         which ruvid stores and saves but, the names being
                         invalid, sets on the host with no script
              metering   small datagrams to the metering port of ruvid's
                         link to the control-and-monitoring service (a port
                         the system assigns, bound to 0.0.0.0), from two
                         senders: voduzo messages, each new, and 4-byte junk
              carp       faulty datagrams to the CARP notification port 4141
                         (bound to loopback: sent from inside ruvid's
                         namespace, as no other host can reach it)
              all        every flood above at once
    --level   ruvid's log level (default notice; at info each metering
              datagram has lines to write)
    --keep-logs  copy each flood's ruvid log to DIR/KIND.log (DIR is made)

For each flood, ruvid is started afresh in a network namespace of its own
(interface rv0, 10.77.0.1/24; its log in a file; no start-up model, so remote
access is on as in the default model; the demo's stand-in host scripts of
scripts/demo), beside stand-ins of the cmm service and the
control-and-monitoring service on their loopback ports, which this script
plays: ruvid's link to them connects before the flood begins, and the
control-and-monitoring stand-in sends ruvid a datagram every 100 ms. The
other host is a second network namespace joined to it by a veth pair; each of
its flooders has an address of its own (10.77.0.2 and up), since ruvid gives
one address at most four client slots. Every flood comes from that host but
the CARP flood. Nothing is sent to any address outside these two namespaces.
Every flooder stops after the given time or a bounded number of datagrams,
whichever comes first.

Printed per flood: datagrams sent; for the floods of requests, how many of
them ruvid answered (the flooders read every answer); how many bytes ruvid's
log file and its standard error grew from the start of the flood until ruvid
had read everything queued; how many `ruvictl igmp` runs got their answer
within 2 s, one started each second from the flood's first second on while
its 2 s still end within the flood ("8 of 8" for 10 s when each is answered
at once); and whether `ruvictl igmp` got an answer within 10 s after it:
"yes" or "no".

The script removes its namespaces, processes and temporary files when it
ends, also on failure or Ctrl-C. Exit status: 0 when every flood was
measured, 1 on a failure to set up, 2 on a usage error.
"""

import argparse
import os
import select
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
CMM_PORT = 8850
VODUZO_PORT = 8900
DAEMON_ADDRESS = "10.77.0.1"
DAEMON_MAC = "02:77:00:00:00:01"
REMOTE_MAC = "02:77:00:00:00:02"
PREFIX = 24
# Each flooder's bound on datagrams, beside its bound in time.
MAX_DATAGRAMS = 20_000_000
KINDS = ["idle", "checksum", "refused", "presets", "hostname", "metering", "carp", "all"]


def remote_address(index):
    """The remote host's address for its flooder number index."""
    return "10.77.0.%d" % (2 + index)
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
STATUS_EVENT = 2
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


def refused_bodies():
    # A status part in a request, and switching remote access off: refused
    # from any host but ruvid's own.
    return [(OPCODE_PTP, ptp_status_body()),
            (OPCODE_BASE, base_body(configs_mask=0x0001, config_flags=0))]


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
    """Reads what ruvid sent; the number of answers among it (events are not)."""
    answers = 0
    try:
        while True:
            reply = sock.recv(65536)
            if len(reply) >= 10 and struct.unpack(">H", reply[8:10])[0] != STATUS_EVENT:
                answers += 1
    except (BlockingIOError, ConnectionRefusedError):
        pass
    return answers


def wait_for_go():
    """Tells the orchestrator this flooder is ready and waits for its start."""
    print("ready", flush=True)
    sys.stdin.readline()


def flood_requests(local, server, bodies, seconds):
    """Returns the requests sent and the answers ruvid gave to them."""
    sock = connected_client(local, server)
    wait_for_go()
    packets = [datagram(opcode, 0, body) for opcode, body in bodies]
    sent = 0
    answers = 0
    end = time.monotonic() + seconds
    while sent < MAX_DATAGRAMS and time.monotonic() < end:
        for packet in packets:
            seq = sent + 2
            try:
                sock.send(packet[:4] + struct.pack(">H", seq & 0xFFFF) + packet[6:])
                sent += 1
            except (BlockingIOError, ConnectionRefusedError, OSError):
                pass
        answers += drain(sock)
    # Answers still on their way once the flood has ended.
    deadline = time.monotonic() + 2
    while time.monotonic() < deadline:
        if select.select([sock], [], [], 0.2)[0]:
            answers += drain(sock)
    sock.close()
    return sent, answers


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


def voduzo_message(seqnum, body):
    """A voduzo message: the big-endian 24-byte head (class, size, seqnum,
    process id, source device id, vendor id), then the body."""
    head = struct.pack(">HHHH", 0x0101, 24 + len(body), seqnum & 0xFFFF, 0x4242)
    return head + bytes([0x02, 0x66, 0x00, 0xFF, 0xFE, 0x00, 0x00, 0x07]) + b"Halvorin" + body


def flood_metering(server, port, seconds):
    """Alternately a voduzo message with a new sequence number and 4 bytes of junk."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setblocking(False)
    messages = [voduzo_message(seqnum, b"\x00\x01\x02\x03") for seqnum in range(65536)]
    junk = b"\xde\xad\xbe\xef"
    target = (server, port)
    wait_for_go()
    sent = 0
    end = time.monotonic() + seconds
    while sent < MAX_DATAGRAMS and time.monotonic() < end:
        for seqnum in range(0, 65536, 256):
            for message in messages[seqnum:seqnum + 256]:
                for item in (message, junk):
                    try:
                        sock.sendto(item, target)
                        sent += 1
                    except OSError:
                        pass
            if time.monotonic() >= end:
                break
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
    bodies = refused_bodies() + preset_bodies()[:6] + hostname_bodies()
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


def run_flooder(role, seconds, local, port):
    """One flooder process: prints the datagrams it sent and, for requests,
    the answers it got ("-" for datagrams that get none)."""
    if role == "probe":
        probe(local, DAEMON_ADDRESS)
        return
    answers = "-"
    if role == "checksum":
        sent = flood_checksum(local, DAEMON_ADDRESS, seconds)
    elif role == "carp":
        sent = flood_carp(seconds)
    elif role == "metering":
        sent = flood_metering(DAEMON_ADDRESS, port, seconds)
    else:
        bodies = {"refused": refused_bodies, "presets": preset_bodies,
                  "hostname": hostname_bodies}[role]()
        sent, answers = flood_requests(local, DAEMON_ADDRESS, bodies, seconds)
    print(sent, answers, flush=True)


# --- Stand-ins of the two local services (run inside ruvid's namespace) ------------

CMMP_VERSION = 0x1000
CMMP_OPTIONS_EVENT = 0x100
CMMP_STATE_EVENT = 0x101
CMMP_SET_CONFIG = 0x110
IPC_VERSION = 0x1200
IPC_CONNECT = 0x0100
IPC_DISCONNECT = 0x0101
IPC_REGISTER = 0x0300
IPC_DEVICE_NAME_CHANGED = 0x0501
SERVICE_DEVICE_NAME = b"ruvi-bench"
# How often the control-and-monitoring stand-in speaks to ruvid unasked.
SERVICE_TICK = 0.1
# The stand-ins end by themselves at the latest after this long.
SERVICE_LIFETIME = 3600


class Heap:
    """A zgcp2 heap body: items appended at its end, big-endian; records are
    arrays of 16-bit slots holding values or the offsets of other items."""

    def __init__(self):
        self.body = bytearray()

    def array16(self, count):
        offset = len(self.body)
        self.body += struct.pack(">H", count) + bytes(2 * count)
        return offset

    def slot(self, array, index, value):
        struct.pack_into(">H", self.body, array + 2 + 2 * index, value)

    def text(self, value):
        offset = len(self.body)
        raw = value + b"\0"
        self.body += raw + (b"\0" if len(raw) % 2 else b"")
        return offset

    def wide_text(self, value):
        if len(self.body) % 4:
            self.body += b"\0\0"
        offset = len(self.body)
        self.body += b"".join(struct.pack(">I", ord(c)) for c in value) + struct.pack(">I", 0)
        return offset

    def raw(self, value):
        offset = len(self.body)
        self.body += value + (b"\0" if len(value) % 2 else b"")
        return offset

    def interfaces(self, name, mac):
        """A list of one interface record {wide name, 6-byte MAC}."""
        listing = self.array16(1)
        record = self.array16(2)
        self.slot(listing, 0, record)
        self.slot(record, 0, self.wide_text(name))
        self.slot(record, 1, self.raw(mac))
        return listing


def cmm_info():
    heap = Heap()
    record = heap.array16(4)
    for index, value in enumerate((1, 2, 3, 1)):
        heap.slot(record, index, value)
    return bytes(heap.body)


def cmm_options(name, mac):
    heap = Heap()
    record = heap.array16(1)
    heap.slot(record, 0, heap.interfaces(name, mac))
    return bytes(heap.body)


def cmm_state(name, mac):
    """Ready, the interface configured, nothing pending, no process listed."""
    heap = Heap()
    record = heap.array16(5)
    heap.slot(record, 0, 1)
    heap.slot(record, 1, heap.text(SERVICE_DEVICE_NAME))
    config = heap.array16(1)
    heap.slot(record, 2, config)
    heap.slot(config, 0, heap.interfaces(name, mac))
    heap.slot(record, 4, heap.array16(0))
    return bytes(heap.body)


def zgcp2_datagram(version, seqnum, opcode, status, body=b""):
    """Head version 2: five words and the sender's 10-byte instance id."""
    return struct.pack(">HHHHH", version, 20 + len(body), seqnum, opcode, status) + bytes(10) + body


def ipc_head(version, size, seqnum, opcode, status):
    """The local IPC head, in host byte order."""
    return struct.pack("=HHHHH", version, size, seqnum, opcode, status)


def ipc_connect_response(request_version, seqnum, index, address, mac):
    record = struct.pack("=IIH6sI4s4s4s4s", index, 0, 1, mac, 1000, socket.inet_aton(address),
                         socket.inet_aton("255.255.255.0"), bytes(4), bytes(4))
    body = struct.pack("=H32s256s8sHHHH", 0, SERVICE_DEVICE_NAME, b"bench.example", bytes(8), 1, 1, len(record), 316)
    version = min(request_version, IPC_VERSION)
    return ipc_head(version, 10 + len(body) + len(record), seqnum, IPC_CONNECT, 1) + body + record


def run_services(interface):
    """The cmm service and the control-and-monitoring service as ruvid needs
    them: the first offers ruvid's interface and takes its configuration, the
    second takes ruvid's connection and registration and answers its
    keep-alives, and speaks every SERVICE_TICK seconds with an event that
    changes nothing. Prints "ready" once both listen and "linked" once ruvid
    has registered."""
    mac = bytes(int(part, 16) for part in DAEMON_MAC.split(":"))
    index = socket.if_nametoindex(interface)
    cmm = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    cmm.bind(("127.0.0.1", CMM_PORT))
    voduzo = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    voduzo.bind(("127.0.0.1", VODUZO_PORT))
    print("ready", flush=True)
    cmm_events = 0
    voduzo_client = None
    voduzo_events = 0
    next_tick = time.monotonic()
    end = time.monotonic() + SERVICE_LIFETIME
    while time.monotonic() < end:
        ready = select.select([cmm, voduzo], [], [], max(0.0, next_tick - time.monotonic()))[0]
        if cmm in ready:
            request, client = cmm.recvfrom(65536)
            if len(request) >= 20:
                version, _, seqnum, opcode, _ = struct.unpack(">HHHHH", request[:10])
                body = {1: cmm_info(), CMMP_SET_CONFIG: cmm_state(interface, mac)}.get(opcode, b"")
                cmm.sendto(zgcp2_datagram(version, seqnum, opcode, STATUS_RESPONSE, body), client)
                if opcode == 1:
                    for event, event_body in ((CMMP_OPTIONS_EVENT, cmm_options(interface, mac)),
                                              (CMMP_STATE_EVENT, cmm_state(interface, mac))):
                        cmm_events += 1
                        cmm.sendto(zgcp2_datagram(CMMP_VERSION, cmm_events & 0xFFFF, event, STATUS_EVENT,
                                                  event_body), client)
        if voduzo in ready:
            request, voduzo_client = voduzo.recvfrom(65536)
            if len(request) >= 10:
                version, _, seqnum, opcode, _ = struct.unpack("=HHHHH", request[:10])
                if opcode == IPC_CONNECT:
                    voduzo.sendto(ipc_connect_response(version, seqnum, index, DAEMON_ADDRESS, mac), voduzo_client)
                elif opcode != IPC_DISCONNECT:
                    voduzo.sendto(ipc_head(min(version, IPC_VERSION), 10, seqnum, opcode, 1), voduzo_client)
                if opcode == IPC_REGISTER:
                    print("linked", flush=True)
        if time.monotonic() >= next_tick:
            next_tick = time.monotonic() + SERVICE_TICK
            if voduzo_client is not None:
                voduzo_events += 1
                event = ipc_head(IPC_VERSION, 42, (0x4000 + voduzo_events) & 0xFFFF, IPC_DEVICE_NAME_CHANGED,
                                 STATUS_EVENT) + struct.pack("32s", SERVICE_DEVICE_NAME)
                voduzo.sendto(event, voduzo_client)


# --- Orchestration ------------------------------------------------------------------

# Flooders of each kind: (role, namespace: "daemon" or "remote").
FLOODERS = {
    "idle": [],
    "checksum": [("checksum", "remote")],
    "refused": [("refused", "remote")] * 4,
    "presets": [("presets", "remote")] * 2,
    "hostname": [("hostname", "remote")],
    "metering": [("metering", "remote")] * 2,
    "carp": [("carp", "daemon")],
}
FLOODERS["all"] = [f for kind in KINDS[1:-1] for f in FLOODERS[kind]]
# Addresses enough for the remote flooders of any kind, each its own.
REMOTE_ADDRESSES = max(len(FLOODERS[kind]) for kind in KINDS)


def run(command, **kwargs):
    return subprocess.run(command, check=True, stdout=subprocess.DEVNULL, **kwargs)


class Setup:
    """The two namespaces, the daemon's directories and every process started."""

    def __init__(self, ruvid, ruvictl, level):
        self.ruvid = os.path.abspath(ruvid)
        self.ruvictl = os.path.abspath(ruvictl)
        self.level = level
        tag = "%d" % os.getpid()
        self.daemon_ns = "ruviflood-d" + tag
        self.remote_ns = "ruviflood-r" + tag
        self.namespaces = []
        self.processes = []
        self.root = tempfile.mkdtemp(prefix="ruvid-log-flood.")
        self.daemon = None
        self.services = None
        self.metering_port = 0

    def create_namespaces(self):
        for name in (self.daemon_ns, self.remote_ns):
            run(["ip", "netns", "add", name])
            self.namespaces.append(name)
            run(["ip", "-n", name, "link", "set", "lo", "up"])
        # Made inside the daemon's namespace, its peer moved straight into the
        # remote one: no interface of the host's own namespace is touched.
        run(["ip", "-n", self.daemon_ns, "link", "add", "rv0", "address", DAEMON_MAC, "type", "veth",
             "peer", "name", "rv1", "address", REMOTE_MAC, "netns", self.remote_ns])
        run(["ip", "-n", self.daemon_ns, "address", "add", "%s/%d" % (DAEMON_ADDRESS, PREFIX), "dev", "rv0"])
        for index in range(REMOTE_ADDRESSES):
            run(["ip", "-n", self.remote_ns, "address", "add", "%s/%d" % (remote_address(index), PREFIX), "dev",
                 "rv1"])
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
        # The services first, so that ruvid's link connects at once.
        self.services = self.start(self.in_ns("daemon") + [sys.executable, os.path.abspath(__file__), "--services"],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, bufsize=0)
        if read_line(self.services, 30) != "ready":
            raise RuntimeError("the service stand-ins could not start")
        command = self.in_ns("daemon") + [
            self.ruvid, "-i=rv0", "-ll=" + self.level, "-lf=" + self.log, "-hw=false", "-cd=" + conf,
            "-rd=" + os.path.join(run_dir, "run"), "-bd=" + os.path.join(run_dir, "bin"),
            "-pd=" + os.path.join(run_dir, "presets")]
        with open(self.stderr, "wb") as err:
            self.daemon = self.start(command, env=env, stdin=subprocess.DEVNULL, stdout=err, stderr=err)
        # Serving once ruvictl gets an answer, linked once it has registered
        # with the control-and-monitoring stand-in.
        deadline = time.monotonic() + 60
        serving = False
        while not serving and time.monotonic() < deadline:
            if self.daemon.poll() is not None:
                raise RuntimeError("ruvid ended at start with status %d" % self.daemon.returncode)
            serving = self.ruvictl_answers(timeout=2)
        if not serving:
            raise RuntimeError("ruvid does not answer ruvictl within 60 s")
        if read_line(self.services, max(1, deadline - time.monotonic())) != "linked":
            raise RuntimeError("ruvid's link to the services did not connect within 60 s")
        self.metering_port = self.find_metering_port()

    def ruvictl_answers(self, timeout):
        command = self.in_ns("daemon") + [self.ruvictl, "-t=%d" % timeout, "igmp"]
        process = self.start(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        try:
            return process.wait(timeout=timeout + 10) == 0
        except subprocess.TimeoutExpired:
            return False
        finally:
            self.end(process)

    def udp_table(self):
        """The rows of /proc/net/udp in ruvid's namespace, split into fields."""
        table = subprocess.run(self.in_ns("daemon") + ["cat", "/proc/net/udp"], check=True,
                               capture_output=True, text=True).stdout
        return [line.split() for line in table.splitlines()[1:]]

    def find_metering_port(self):
        """The port of ruvid's metering channel: its socket bound to 0.0.0.0
        beside the request port, by the sockets among ruvid's descriptors."""
        inodes = set()
        fd_dir = "/proc/%d/fd" % self.daemon.pid
        for name in os.listdir(fd_dir):
            try:
                target = os.readlink(os.path.join(fd_dir, name))
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
        ports = [int(fields[1][9:], 16) for fields in self.udp_table()
                 if len(fields) > 9 and fields[1].startswith("00000000:") and fields[9] in inodes]
        ports = [port for port in ports if port != REQUEST_PORT]
        if len(ports) != 1:
            raise RuntimeError("ruvid's metering port not found among %s" % ports)
        return ports[0]

    def queues_empty(self):
        """Whether ruvid has read everything queued on its ports."""
        suffixes = (":%04X" % REQUEST_PORT, ":%04X" % CARP_PORT, ":%04X" % self.metering_port)
        for fields in self.udp_table():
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
        if self.services is not None:
            self.end(self.services)
        self.services = None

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


def read_line(process, timeout):
    """The next line the process prints (its output unbuffered bytes),
    stripped; "" when none comes within timeout seconds or it ends."""
    line = b""
    deadline = time.monotonic() + timeout
    while not line.endswith(b"\n"):
        remaining = deadline - time.monotonic()
        if remaining <= 0 or not select.select([process.stdout], [], [], remaining)[0]:
            return ""
        byte = os.read(process.stdout.fileno(), 1)
        if not byte:
            return ""
        line += byte
    return line.decode(errors="replace").strip()


def ruvictl_during(setup, seconds, started):
    """ruvictl with a 2-s limit, started each second from the flood's first
    second on while its answer is still due within the flood: (answered, tried)."""
    answered = tried = 0
    start = started + 1
    while start + 2 <= started + seconds:
        delay = start - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        tried += 1
        answered += 1 if setup.ruvictl_answers(timeout=2) else 0
        start = max(start + 1, time.monotonic())
    return answered, tried


def measure(setup, kind, seconds, keep):
    run_dir = os.path.join(setup.root, kind)
    setup.start_daemon(run_dir)
    flooders = []
    remote = 0
    for role, namespace in FLOODERS[kind]:
        address = remote_address(remote) if namespace == "remote" else "127.0.0.1"
        remote += 1 if namespace == "remote" else 0
        command = setup.in_ns(namespace) + [sys.executable, os.path.abspath(__file__), "--flood", role,
                                             "--seconds", str(seconds), "--address", address,
                                             "--port", str(setup.metering_port)]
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
    during = ruvictl_during(setup, seconds, started)
    sent = 0
    answers = None
    for flooder in flooders:
        try:
            out, _ = flooder.communicate(timeout=seconds + 30)
            if flooder.returncode != 0:
                raise RuntimeError("a %s flooder failed" % kind)
            flooder_sent, flooder_answers = out.split()
            sent += int(flooder_sent)
            if flooder_answers != "-":
                answers = (answers or 0) + int(flooder_answers)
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
    return sent, answers, log_grown, err_grown, during, after, alive


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("ruvid", nargs="?")
    parser.add_argument("ruvictl", nargs="?")
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--kinds", default=",".join(KINDS))
    parser.add_argument("--level", default="notice")
    parser.add_argument("--keep-logs")
    parser.add_argument("--flood", help=argparse.SUPPRESS)
    parser.add_argument("--address", default="127.0.0.1", help=argparse.SUPPRESS)
    parser.add_argument("--port", type=int, default=0, help=argparse.SUPPRESS)
    parser.add_argument("--services", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.services:
        run_services("rv0")
        return 0
    if args.flood:
        run_flooder(args.flood, min(max(args.seconds, 1), 60), args.address, args.port)
        return 0
    kinds = args.kinds.split(",")
    if not args.ruvid or not args.ruvictl or not 3 <= args.seconds <= 60 or any(k not in KINDS for k in kinds):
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
    setup = Setup(args.ruvid, args.ruvictl, args.level)
    status = 0
    try:
        setup.create_namespaces()
        if os.environ.get("RUVID_LOG_FLOOD_PROBE"):
            # Checks the requests themselves: what ruvid answers to one of each.
            setup.start_daemon(os.path.join(setup.root, "probe"))
            subprocess.run(setup.in_ns("remote") + [sys.executable, os.path.abspath(__file__), "--flood", "probe",
                                                    "--address", remote_address(0)], check=True, timeout=120)
            setup.stop_daemon()
            return 0
        print("%-9s %12s %10s %12s %12s %12s %15s %6s" % ("flood", "datagrams", "answers", "log grew",
                                                           "stderr grew", "per 10 s", "ruvictl during", "after"))
        for kind in kinds:
            sent, answers, log_grown, err_grown, during, after, alive = measure(setup, kind, args.seconds,
                                                                                args.keep_logs)
            per_10s = (log_grown + err_grown) * 10 // args.seconds
            print("%-9s %12d %10s %12d %12d %12d %15s %6s%s" % (
                kind, sent, "-" if answers is None else answers, log_grown, err_grown, per_10s,
                "%d of %d" % during, "yes" if after else "no", "" if alive else "  (ruvid ended)"), flush=True)
    except (KeyboardInterrupt, RuntimeError, subprocess.CalledProcessError, OSError) as error:
        print("ruvid_log_flood: %s" % (error or "interrupted"), file=sys.stderr)
        status = 1
    finally:
        setup.cleanup()
    return status


if __name__ == "__main__":
    sys.exit(main())
