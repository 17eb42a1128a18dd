#!/usr/bin/env python3
"""A Python test that blocks on purpose, for time_limit_report_test.py, which
runs it under a short RUVI_TEST_TIME_LIMIT; never registered as a test itself.
It prints what it started ("STARTED pid start", "FOLDER path"), then its main
thread waits in a read of a pipe nobody writes and another thread for a lock
nobody releases.
"""

import os
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import time_limit  # noqa: E402
from process_keeper import Keeper, read_process  # noqa: E402


def read_a_pipe_nobody_writes():
    read_end, _ = os.pipe()
    os.read(read_end, 1)


def wait_for_a_lock_nobody_releases(lock):
    lock.acquire()


def main():
    time_limit.start()
    keeper = Keeper()
    folder = tempfile.mkdtemp(prefix="ruvi-time-limit-")
    keeper.hold("folder", "remove " + folder)
    print("FOLDER " + folder)
    sleeper = keeper.popen(["sleep", "1000"], "sleeper")
    print("STARTED %d %d" % (sleeper.pid, read_process(sleeper.pid).start), flush=True)
    time_limit.step("blocking on purpose: a pipe and a lock")
    lock = threading.Lock()
    lock.acquire()
    threading.Thread(target=wait_for_a_lock_nobody_releases, args=(lock,), daemon=True).start()
    print("BLOCKING", flush=True)
    read_a_pipe_nobody_writes()
    return 0


if __name__ == "__main__":
    sys.exit(main())
