#!/usr/bin/env python3
"""Every test registered in the build has a TIMEOUT of its own, which a ctest
--timeout does not override, and RUVI_TEST_TIME_LIMIT in its environment at
least REPORT_SECONDS below it (cmake/RuviTesting.cmake's
ruvi_test_time_limit): its own limit ends it first, with a report, and a
test added without one fails here.

usage: time_limits_test.py CTEST BUILD_DIR REPORT_SECONDS
"""

import json
import subprocess
import sys


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    ctest, build, report_seconds = sys.argv[1], sys.argv[2], int(sys.argv[3])
    listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, capture_output=True, text=True, timeout=120)
    if listing.returncode != 0:
        print("FAIL: ctest --show-only=json-v1: %s" % listing.stderr)
        return 1
    tests = json.loads(listing.stdout)["tests"]
    faults = []
    for test in tests:
        properties = {entry["name"]: entry["value"] for entry in test.get("properties", [])}
        timeout = properties.get("TIMEOUT")
        limits = [entry.split("=", 1)[1] for entry in properties.get("ENVIRONMENT", [])
                  if entry.startswith("RUVI_TEST_TIME_LIMIT=")]
        if timeout is None:
            faults.append("%s: no TIMEOUT" % test["name"])
        elif len(limits) != 1 or not limits[0].isdigit() or int(limits[0]) < 1:
            faults.append("%s: RUVI_TEST_TIME_LIMIT is %s" % (test["name"], limits or "not set"))
        elif int(limits[0]) > float(timeout) - report_seconds:
            faults.append("%s: RUVI_TEST_TIME_LIMIT=%s leaves less than %d s below its TIMEOUT of %s s" %
                          (test["name"], limits[0], report_seconds, timeout))
    for fault in faults:
        print("FAIL: " + fault)
    print("%d tests, %d without a time limit below their time-out (ruvi_test_time_limit in "
          "cmake/RuviTesting.cmake)" % (len(tests), len(faults)))
    return 1 if faults or not tests else 0


if __name__ == "__main__":
    sys.exit(main())
