#!/usr/bin/env bash
# A bash test that blocks on purpose, for time_limit_report_test.py, which
# runs it under a short RUVI_TEST_TIME_LIMIT; never registered as a test
# itself. It prints the sleep it waits for ("STARTED pid start").
# With --limit-taken it prints the limit its start took ("LIMIT seconds") and
# what is left of the variable ("VARIABLE value"), and ends.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../time_limit.bash"
ruvi_time_limit_start
if [ "${1:-}" = --limit-taken ]; then
    echo "LIMIT $RUVI_TIME_LIMIT_SECONDS"
    echo "VARIABLE ${RUVI_TEST_TIME_LIMIT-(none)}"
    exit 0
fi
ruvi_time_limit_step "blocking on purpose: a sleep that outlasts the limit"
sleep 1000 {RUVI_TIME_LIMIT_FD}>&- &
sleeper=$!
read -r stat <"/proc/$sleeper/stat"
close=') '
set -- ${stat##*"$close"}
echo "STARTED $sleeper ${20}"
echo BLOCKING
wait "$sleeper"
