# The time limit of a bash test (tests/time_limit.py watches it), sourced:
#   ruvi_time_limit_start; ruvi_time_limit_step "what runs now"
# RUVI_TEST_TIME_LIMIT gives it in seconds; unset, empty or 0, there is none.
# When it passes, the watcher names the step, shows this shell's and its
# children's waits and ends them all as a ctest time-out does. What the test
# starts is best started with "{RUVI_TIME_LIMIT_FD}>&-": a program that holds
# the watcher's pipe past the test's end keeps it a second longer.

RUVI_TIME_LIMIT_FD=""

ruvi_time_limit_start() {
    local limit="${RUVI_TEST_TIME_LIMIT:-}"
    unset RUVI_TEST_TIME_LIMIT
    # A descriptor in any case, so that {RUVI_TIME_LIMIT_FD}>&- always has one to close.
    if [ -z "$limit" ] || [ "$limit" = 0 ]; then
        exec {RUVI_TIME_LIMIT_FD}>/dev/null
        return 0
    fi
    if ! [[ "$limit" =~ ^[0-9]+$ ]]; then
        echo "ruvi_test: RUVI_TEST_TIME_LIMIT=$limit is no number of seconds: no time limit" >&2
        exec {RUVI_TIME_LIMIT_FD}>/dev/null
        return 0
    fi
    # setsid -f: in a session of its own, and no child of this shell's.
    exec {RUVI_TIME_LIMIT_FD}> >(exec setsid -f python3 "$(dirname "${BASH_SOURCE[0]}")/time_limit.py" --watch \
        "$$" "$limit" shell)
    ruvi_time_limit_step "${0##*/}"
}

ruvi_time_limit_step() {
    (
        trap '' PIPE
        echo "$*" >&"$RUVI_TIME_LIMIT_FD"
    ) 2>/dev/null || true
}
