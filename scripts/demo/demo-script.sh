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
    # One DNS label, as the device needs it: the label names its domain
    # service and starts its clock service's name, and ends up in the name
    # server's files. Without "tamor.velin" in it the device keeps its OCA
    # services in "local", where the sandbox's avahi-daemon advertises them.
    # scripts/run gives the device's resolver configuration the same domain.
    echo "demo"
    ;;
*get-stats.sh)
    # CPU load (a fraction: the load average per processor, at most 1),
    # temperature (-999: none, the sandbox has no sensor of the appliance),
    # uptime in seconds, receive and transmit errors of the interface ($1).
    # One program reads them all: ruvid waits for it.
    awk -v statistics="/sys/class/net/$1/statistics" 'BEGIN {
        while ((getline line <"/proc/cpuinfo") > 0)
            if (line ~ /^processor[ \t]*:/) processors++
        getline line <"/proc/loadavg"; split(line, loadavg, " ")
        getline line <"/proc/uptime"; split(line, uptime, " ")
        rx = 0; tx = 0
        if ((getline line <(statistics "/rx_errors")) > 0) rx = line
        if ((getline line <(statistics "/tx_errors")) > 0) tx = line
        load = loadavg[1] / (processors > 0 ? processors : 1)
        printf "%.2f -999 %s %s %s\n", (load > 1 ? 1 : load), uptime[1], rx, tx
    }'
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
