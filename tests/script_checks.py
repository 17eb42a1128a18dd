"""What the Python tests share to check and report: a failed check is printed
at once and counted, and the test goes on, so one run names every fault it
meets; its exit status comes from the count."""

import os
import socket
import tempfile
import time

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, flush=True)
    return condition


def wait_until(condition, timeout, what):
    """The condition's first true result, or None and a failed check once the
    timeout has passed; a test waits for the point, never a fixed time."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(0.1)
    check(False, "timed out after %d s: %s" % (timeout, what))
    return None


def free_port():
    """A TCP port of the loopback that no one listened on a moment ago."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def make_temp_dir(prefix):
    """A new folder under TMPDIR (else /tmp), as the C++ tests make theirs:
    tempfile alone would pass over a TMPDIR that does not exist for /tmp, while
    the programs a test starts (chromium) still look for theirs in TMPDIR.
    None, and a failed check that says why, when it cannot be made."""
    base = os.path.abspath(os.environ.get("TMPDIR") or "/tmp")
    try:
        return tempfile.mkdtemp(prefix=prefix, dir=base)
    except OSError as error:
        check(False, "cannot make a temporary folder under %s: %s" % (base, error.strerror))
        return None
