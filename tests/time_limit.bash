# The time limit of a bash test (tests/time_limit.py watches it), sourced:
#   ruvi_time_limit_start; ruvi_time_limit_step "what runs now"
# RUVI_TEST_TIME_LIMIT gives it in seconds; unset, empty or 0, there is none.
# The value is read as the C++ and Python starts read it: by time_limit.py's
# read_limit, which says what it cannot read. RUVI_TIME_LIMIT_SECONDS is the
# limit taken, 0 for none.
# When it passes, the watcher names the step, shows this shell's and its
# children's waits and ends them all as a ctest time-out does. What the test
# starts is best started with "{RUVI_TIME_LIMIT_FD}>&-": a program that holds
# the watcher's pipe past the test's end keeps it a second longer.

RUVI_TIME_LIMIT_FD=""
RUVI_TIME_LIMIT_SECONDS=0

ruvi_time_limit_start() {
    local limit="${RUVI_TEST_TIME_LIMIT:-}"
    local here
    here="$(dirname "${BASH_SOURCE[0]}")"
    unset RUVI_TEST_TIME_LIMIT
    if [ -n "$limit" ]; then
        RUVI_TIME_LIMIT_SECONDS="$(python3 "$here/time_limit.py" --read "$limit")" || RUVI_TIME_LIMIT_SECONDS=0
    fi
    # A descriptor in any case, so that {RUVI_TIME_LIMIT_FD}>&- always has one to close.
    if ! [[ "$RUVI_TIME_LIMIT_SECONDS" =~ ^[1-9][0-9]*$ ]]; then
        RUVI_TIME_LIMIT_SECONDS=0
        exec {RUVI_TIME_LIMIT_FD}>/dev/null
        return 0
    fi
    # setsid -f: in a session of its own, and no child of this shell's.
    exec {RUVI_TIME_LIMIT_FD}> >(exec setsid -f python3 "$here/time_limit.py" --watch "$$" \
        "$RUVI_TIME_LIMIT_SECONDS" shell)
    ruvi_time_limit_step "${0##*/}"
}

# Each line begins with when it was written, in hundredths of a second of
# /proc/uptime's clock, as the watcher reads it.
ruvi_time_limit_step() {
    local uptime _
    read -r uptime _ </proc/uptime
    (
        trap '' PIPE
        echo "${uptime/./} $*" >&"$RUVI_TIME_LIMIT_FD"
    ) 2>/dev/null || true
}
