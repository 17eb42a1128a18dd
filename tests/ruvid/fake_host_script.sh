#!/bin/sh
# Stand-in for every host script and program that ruvid runs in tests. The
# harness (host_script_harness.h) installs one copy under each name, with the
# control directory, the name and its key filled in below.
#
# Each run appends one record to CONTROL/calls: the name and every argument,
# each argument preceded by \037, the record ended by \036 (arguments may be
# empty or hold blanks). Then, looking first for KEY.ARG1 and then for KEY,
# where KEY is the name with "/" turned into "_":
#   CONTROL/sleep/KEY   seconds to sleep before anything is printed
#   CONTROL/output/KEY  printed on standard output
#   CONTROL/exit/KEY    the exit status (0 without the file)
fake_dir='@RUVI_FAKE_DIR@'
fake_name='@RUVI_FAKE_NAME@'
key='@RUVI_FAKE_KEY@'

# Only shell built-ins below, unless a sleep is asked for: starting programs
# is slow on some hosts, and the daemon polls some scripts every second.
# The record goes out in one write: the memory poll's script runs beside the
# daemon's other scripts, and records written piece by piece could interleave.
format='%s'
for arg in "$@"; do
    format="$format\\037%s"
done
printf "$format\\036" "$fake_name" "$@" >>"$fake_dir/calls"

# Sets found to the control file of one kind for this call, or to nothing.
pick() {
    found=
    case "$2" in
    */*) ;;
    ?*)
        if [ -e "$fake_dir/$1/$key.$2" ]; then
            found="$fake_dir/$1/$key.$2"
            return
        fi
        ;;
    esac
    if [ -e "$fake_dir/$1/$key" ]; then
        found="$fake_dir/$1/$key"
    fi
}

pick sleep "$1"
if [ -n "$found" ]; then
    read -r seconds <"$found"
    sleep "$seconds"
fi
pick output "$1"
if [ -n "$found" ]; then
    line=
    while IFS= read -r line; do
        printf '%s\n' "$line"
        line=
    done <"$found"
    # A last line without a line feed.
    if [ -n "$line" ]; then
        printf '%s' "$line"
    fi
fi
pick exit "$1"
if [ -n "$found" ]; then
    read -r status <"$found"
    exit "$status"
fi
exit 0
