"""What the Python tests share to check and report: a failed check is printed
at once and counted, and the test goes on, so one run names every fault it
meets; its exit status comes from the count."""

import socket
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
