#!/usr/bin/env python3
"""Every test registered in the build has a TIMEOUT of its own, which a
ctest --timeout does not override, and RUVI_TEST_TIME_LIMIT in its
environment, once, at least REPORT_SECONDS below it (cmake/RuviTesting.cmake's
ruvi_test_time_limit), and what it runs starts that limit: a C++ program
linked with its start (tests/time_limit.h, whose watcher is named
"ruvi-test-time-limit"), a Python script that calls time_limit.start(), a
bash script that calls ruvi_time_limit_start. Its own limit then ends it
first, with a report, and a test added without one fails here. A program
not built yet cannot be looked into: it is counted and left, and so is the
stand-in entry GoogleTest's discovery registers for it (NAME_NOT_BUILT).

This check runs under its limit too.

usage: time_limits_test.py CTEST BUILD_DIR REPORT_SECONDS
"""

import json
import mmap
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import time_limit  # noqa: E402

# What each kind of program holds when it starts the limit: the C++
# watcher's name, or a line that begins with the call.
PROGRAM_STARTS = re.compile(re.escape(b"ruvi-test-time-limit"))
PYTHON_STARTS = re.compile(rb"^[ \t]*time_limit\.start\(\)", re.MULTILINE)
BASH_STARTS = re.compile(rb"^[ \t]*ruvi_time_limit_start\b", re.MULTILINE)


def limit_faults(test, report_seconds):
    properties = {entry["name"]: entry["value"] for entry in test.get("properties", [])}
    timeout = properties.get("TIMEOUT")
    limits = [entry.split("=", 1)[1] for entry in properties.get("ENVIRONMENT", [])
              if entry.startswith("RUVI_TEST_TIME_LIMIT=")]
    if timeout is None:
        return ["%s: no TIMEOUT" % test["name"]]
    if len(limits) != 1 or not limits[0].isdigit() or int(limits[0]) < 1:
        return ["%s: RUVI_TEST_TIME_LIMIT is %s" % (test["name"], limits or "not set")]
    if int(limits[0]) > float(timeout) - report_seconds:
        return ["%s: RUVI_TEST_TIME_LIMIT=%s leaves less than %d s below its TIMEOUT of %s s" %
                (test["name"], limits[0], report_seconds, timeout)]
    return []


def starts_its_limit(command, seen):
    """Whether what the command runs starts the limit; None when it cannot
    be told (a program not built yet)."""
    if not command:
        return None
    program = os.path.basename(command[0])
    if program.startswith("python") or program in ("bash", "sh"):
        if len(command) < 2:
            return False
        path, wanted = command[1], (PYTHON_STARTS if program.startswith("python") else BASH_STARTS)
    else:
        path, wanted = command[0], PROGRAM_STARTS
    if (path, wanted) not in seen:
        try:
            with open(path, "rb") as handle, mmap.mmap(handle.fileno(), 0, access=mmap.ACCESS_READ) as content:
                seen[(path, wanted)] = wanted.search(content) is not None
        except (OSError, ValueError):
            seen[(path, wanted)] = None
    return seen[(path, wanted)]


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    time_limit.start()
    ctest, build, report_seconds = sys.argv[1], sys.argv[2], int(sys.argv[3])
    time_limit.step("the registered tests (ctest --show-only=json-v1)")
    listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, capture_output=True, text=True, timeout=120)
    if listing.returncode != 0:
        print("FAIL: ctest --show-only=json-v1: %s" % listing.stderr)
        return 1
    tests = json.loads(listing.stdout)["tests"]
    faults = []
    time_limit.step("each test's time-out and limit")
    unbuilt = [test["name"] for test in tests if test["name"].endswith("_NOT_BUILT") and not test.get("command")]
    tests = [test for test in tests if test["name"] not in unbuilt]
    for test in tests:
        faults += limit_faults(test, report_seconds)
    time_limit.step("what each test runs starts its limit")
    seen = {}
    for test in tests:
        starts = starts_its_limit(test.get("command"), seen)
        if starts is None:
            unbuilt.append(test["name"])
        elif not starts:
            faults.append("%s: %s does not start its time limit" % (test["name"], " ".join(test["command"][:2])))
    for fault in faults:
        print("FAIL: " + fault)
    if unbuilt:
        print("not built, so not looked into: %d tests (%s%s)" % (len(unbuilt), ", ".join(unbuilt[:5]),
                                                                  ", …" if len(unbuilt) > 5 else ""))
    print("%d tests, %d faults of their time limits (ruvi_test_time_limit in cmake/RuviTesting.cmake, "
          "the starts of tests/time_limit.h, time_limit.py and time_limit.bash)" % (len(tests), len(faults)))
    return 1 if faults or not tests else 0


if __name__ == "__main__":
    sys.exit(main())
