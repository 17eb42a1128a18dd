#!/usr/bin/env python3
"""No two tests share a name, in a build of any RUVI_TEST_SHARDS.

Each GoogleTest program given lists its tests (--gtest_list_tests). At
RUVI_TEST_SHARDS=0, CMake's gtest_discover_tests registers one CTest entry
per test, named Suite.Test, where a value-parameterized test's index is
replaced by its parameter as GoogleTest prints it (Suite.Test/<value>) and a
typed test gets <type> after its name. Two parameters that print alike, or
one Suite.Test in two programs, then give two entries of one name: each of
them runs both tests, and the entries' properties pile up. The names are
therefore worked out here from the listings, whatever the shards of the
build at hand, so that a sharded build catches the next one too; and a test
that GoogleTest itself lists twice in one program fails here as well, and
so does a parameter without a printer, whose name would be its raw bytes
(addresses that change from run to run among them). Last,
the tests that the build at hand registers (ctest --show-only=json-v1) must
have names of their own.

usage: test_names_test.py CTEST BUILD_DIR PROGRAM...
"""

import collections
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import time_limit  # noqa: E402

LIST_SECONDS = 60
# How GoogleTest prints a value of a type it has no printer for.
RAW_BYTES = re.compile(r"[0-9]+-byte object <")


def discovered_names(listing):
    """(GoogleTest's own name, the CTest name discovery gives it) for each
    test of a --gtest_list_tests listing, by the rules of CMake's
    GoogleTestAddTests.cmake with its default pretty names."""
    tests = []
    suite = pretty_suite = ""
    typed = False
    type_parameter = ""
    for line in listing.splitlines():
        if not line.strip() or "gtest_main.cc" in line:
            continue
        if not line.startswith("  "):
            suite = re.sub(r"\.( *#.*)?$", "", line)
            typed = "#" in line
            if typed:
                pretty_suite = re.sub(r"/.*", "", line)
                type_parameter = re.sub(r".*/[0-9]+[ .#]+TypeParam = (.*)", r"\1", line)
            else:
                pretty_suite = suite
            pretty_suite = re.sub(r"^DISABLED_", "", pretty_suite)
            continue
        test = line.strip()
        if "#" in test:
            pretty_test = re.sub(r"/[0-9]+[ #]+GetParam\(\) = ", "/", test)
        else:
            pretty_test = re.sub(r" +#.*", "", test)
        pretty_test = re.sub(r"^DISABLED_", "", pretty_test)
        test = re.sub(r" +#.*", "", test)
        name = "%s.%s" % (pretty_suite, pretty_test)
        if typed:
            name += "<%s>" % type_parameter
        tests.append(("%s.%s" % (suite, test), name))
    return tests


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    time_limit.start()
    ctest, build, programs = sys.argv[1], sys.argv[2], sys.argv[3:]
    faults = []
    by_name = collections.defaultdict(list)
    count = 0
    for program in programs:
        time_limit.step("the tests of " + os.path.basename(program))
        listing = subprocess.run([program, "--gtest_list_tests"], capture_output=True, text=True,
                                 errors="replace", timeout=LIST_SECONDS)
        if listing.returncode != 0:
            faults.append("%s --gtest_list_tests ended with %d: %s" % (program, listing.returncode,
                                                                      listing.stderr.strip()))
            continue
        tests = discovered_names(listing.stdout)
        if not tests:
            faults.append("%s lists no test" % program)
        count += len(tests)
        for own, name in tests:
            by_name[name].append((os.path.basename(program), own))
            if RAW_BYTES.search(name):
                faults.append("%s %s: its parameter has no printer (PrintTo), so its name is the "
                              "parameter's bytes, which change from run to run" % (os.path.basename(program), own))
        for own, times in collections.Counter(own for own, _ in tests).items():
            if times > 1:
                faults.append("%s lists %s %d times" % (program, own, times))
    for name, holders in sorted(by_name.items()):
        if len(holders) > 1:
            faults.append("%d tests would be registered as %s (at RUVI_TEST_SHARDS=0): %s" %
                          (len(holders), name, ", ".join("%s %s" % holder for holder in holders)))

    time_limit.step("the registered tests")
    listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, capture_output=True, text=True,
                             timeout=120)
    if listing.returncode != 0:
        faults.append("ctest --show-only=json-v1: %s" % listing.stderr.strip())
    else:
        registered = [test["name"] for test in json.loads(listing.stdout)["tests"]]
        for name, times in sorted(collections.Counter(registered).items()):
            if times > 1:
                faults.append("%d registered tests are named %s" % (times, name))

    for fault in faults:
        print("FAIL: " + fault)
    print("%d GoogleTest tests in %d programs; %d faults (a parameter's name must say what tells it apart: "
          "its PrintTo, or the suite's name generator)" % (count, len(programs), len(faults)))
    return 1 if faults or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
