#!/bin/sh
# Demo stand-in for one host script of ruvid (scripts/run installs a copy
# under every name ruvid runs). It changes nothing on the host: it prints what
# the real script would do, and answers the queries with demo values or with
# figures it only reads from /proc.
#
# What it would do goes to $RUVI_DEMO_LOG when that is set, else to standard
# error (ruvid's, as ruvid reads only standard output).
name="${0#"${RUVI_DEMO_CONFIG:-}"/}"

say() {
    line="$(date '+%H:%M:%S') $*"
    if [ -n "${RUVI_DEMO_LOG:-}" ]; then
        printf '%s\n' "$line" >>"$RUVI_DEMO_LOG"
    else
        printf 'demo host: %s\n' "$line" >&2
    fi
}

quoted_args() {
    out=
    for arg in "$@"; do
        out="$out '$arg'"
    done
    printf '%s' "$out"
}

case "$name" in
*get-memory.sh)
    # MAX: total memory in KB; FREE: free memory in KB. Read, never changed.
    if [ "$1" = MAX ]; then
        awk '/^MemTotal:/ { print $2 }' /proc/meminfo
    else
        awk '/^MemAvailable:/ { print $2 }' /proc/meminfo
    fi
    ;;
*get-hostname.sh)
    echo "ruvi-demo"
    ;;
*get-domainname.sh)
    echo "demo.local"
    ;;
*get-stats.sh)
    # CPU load, temperature (-999: none), uptime, rx errors, tx errors.
    load=$(cut -d' ' -f1 /proc/loadavg)
    uptime=$(cut -d' ' -f1 /proc/uptime)
    echo "$load -999 $uptime 0 0"
    ;;
*get-dns-stats.sh | *get-dhcp-stats.sh)
    echo 0
    ;;
*rndc)
    say "would tell the name server: rndc$(quoted_args "$@")"
    ;;
*start_daemon.sh)
    say "would start service $1"
    ;;
*stop_daemon.sh)
    say "would stop service $1"
    ;;
*signal_daemon.sh)
    say "would signal service $1 with $2"
    ;;
*iptables-add.sh)
    say "would open $2 port(s) $3 on $1"
    ;;
*iptables-remove.sh)
    say "would close $2 port(s) $3 on $1"
    ;;
*)
    say "would run $name$(quoted_args "$@")"
    ;;
esac
exit 0
