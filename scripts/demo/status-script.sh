#!/bin/sh
# Demo stand-in for the host scripts of the status pages and the device's
# log scripts (scripts/run installs a copy under every name they are run by).
# The pages show the sandbox as it runs: ruvid's model read with ruvictl in
# the sandbox's network namespace, the device's interface, and what the
# device logged through its PTP-log and statistics scripts.
#
# Environment (set by scripts/run):
#   RUVI_DEMO_NETNS       network namespace of ruvid and the device (empty: this one)
#   RUVI_DEMO_RUVICTL     the ruvictl program
#   RUVI_DEMO_DEVICE_DIR  the device's directory (its logs, the PTP log and statistics)
#   RUVI_DEMO_INTERFACE   the device's network interface
#   RUVI_DEMO_SANDBOX     the sandbox (models, for the configuration download)
name="$(basename "$0")"
# The device runs its copies from its own directory.
device_dir="${RUVI_DEMO_DEVICE_DIR:-$(dirname "$0")}"
ptp_log="$device_dir/ptp.log"
statistics_log="$device_dir/statistics.log"

in_sandbox() {
    if [ -n "${RUVI_DEMO_NETNS:-}" ]; then
        ip netns exec "$RUVI_DEMO_NETNS" "$@"
    else
        "$@"
    fi
}

# ruvictl's print of one component (BASE, PTP, ...): its "key: value" lines
# as "key<TAB>value", quotes taken off.
component() {
    in_sandbox "${RUVI_DEMO_RUVICTL:-ruvictl}" "$1" 2>/dev/null | awk -v header="$1:" '
        $0 == header { inside = 1; next }
        inside && /^ +[^ ].*: / {
            line = $0
            sub(/^ +/, "", line)
            key = substr(line, 1, index(line, ": ") - 1)
            value = substr(line, index(line, ": ") + 2)
            gsub(/^"|"$/, "", value)
            printf "%s\t%s\n", key, value
            next
        }
        inside { inside = 0 }'
}

# value KEY [DEFAULT]: the value of KEY in the component read into $fields.
value() {
    found=$(printf '%s\n' "$fields" | awk -F '\t' -v key="$1" '$1 == key { print $2; exit }')
    printf '%s' "${found:-${2:--}}"
}

# The number of leading one bits of a dotted netmask.
prefix_length() {
    echo "$1" | awk -F. '{
        bits = 0
        for (i = 1; i <= 4; i++) for (b = 128; b >= 1; b /= 2) if ($i >= b) { bits++; $i -= b } else { i = 5; break }
        print bits
    }'
}

# The number of addresses from the first to the last of a DHCP pool; 0 for none.
pool_size() {
    echo "$1 $2" | awk '{
        split($1, a, "."); split($2, b, ".")
        size = (b[1] * 16777216 + b[2] * 65536 + b[3] * 256 + b[4]) - (a[1] * 16777216 + a[2] * 65536 + a[3] * 256 + a[4]) + 1
        print ($1 == "0.0.0.0" || size < 1) ? 0 : size
    }'
}

# The interface's MAC address and link speed, as the namespace sees them.
interface_mac() {
    in_sandbox cat "/sys/class/net/${RUVI_DEMO_INTERFACE:-lo}/address" 2>/dev/null || echo "-"
}

interface_speed() {
    speed=$(in_sandbox cat "/sys/class/net/${RUVI_DEMO_INTERFACE:-lo}/speed" 2>/dev/null)
    case "$speed" in
    '' | -* | *[!0-9]*) echo "-" ;;
    *) echo "${speed}Mb/s" ;;
    esac
}

# date's own format, six words, for the statistics page.
now_words() {
    LC_ALL=C date -u '+%a %b %d %H:%M:%S UTC %Y'
}

# The long-term statistics of the device's samples ("time(6 words) dns dhcp
# memory temperature cpu" a line): per measure the 100, 95, 50 and 0
# percentiles, each with the time it was sampled. Temperatures below zero
# (-999: no sensor) count as 0, as the page shows unsigned values.
long_term_statistics() {
    [ -s "$statistics_log" ] || return 0
    for column in 11 10 9 8 7; do
        awk -v column="$column" '
            NF >= 11 { v = $column + 0; if (v < 0) v = 0; n++; value[n] = v; when[n] = $1 " " $2 " " $3 " " $4 " " $5 " " $6 }
            END {
                if (n == 0) exit
                # Insertion sort by value: a day of samples is a few thousand at most.
                for (i = 2; i <= n; i++) {
                    v = value[i]; w = when[i]
                    for (j = i - 1; j >= 1 && value[j] > v; j--) { value[j + 1] = value[j]; when[j + 1] = when[j] }
                    value[j + 1] = v; when[j + 1] = w
                }
                split("100 95 50 0", percentiles, " ")
                line = ""
                for (p = 1; p <= 4; p++) {
                    k = int(percentiles[p] * n / 100 + 0.999999)
                    if (k < 1) k = 1
                    if (k > n) k = n
                    line = line (p > 1 ? " " : "") when[k] " " value[k]
                }
                print line
            }' "$statistics_log"
    done
}

case "$name" in
get-basic-conf.sh)
    # Host name, MAC, IPv4 address, prefix length, DNS servers, gateway, domain, link speed.
    fields=$(component BASE)
    [ -n "$fields" ] || exit 1
    echo "$(value host_name) $(interface_mac) $(value address) $(prefix_length "$(value netmask 0.0.0.0)")" \
        "$(value primary_dns_server) $(value secondary_dns_server) $(value gateway) $(value dns_domain_name)" \
        "$(interface_speed)"
    ;;
get-install-list.sh)
    # ruvid's version as it reports it, ruvictl's own, and the device's from its log.
    in_sandbox "${RUVI_DEMO_RUVICTL:-ruvictl}" BASE 2>/dev/null | awk '
        /^RUVI client version:/ && !client { print "ruvictl", $NF; client = 1 }
        /^ +server_version:/ && !server { print "ruvid", $2; server = 1 }'
    awk '/^Running version / { v = $3 } END { if (v != "") print "RuviDevice", v }' "$device_dir/RuviDevice.log" 2>/dev/null
    exit 0
    ;;
get-neighbors.sh)
    # No lldpd runs in the sandbox: nothing is known of a neighbour.
    exit 0
    ;;
get-ptp-status.sh)
    fields=$(component PTP)
    [ -n "$fields" ] || exit 1
    echo "$(value daemon_status) $(value unicast_port_state) $(value multicast_port_state)"
    ;;
get-ptp-list.sh)
    component PTP | awk -F '\t' '$1 ~ /^[0-9]+$/ { sub(/.*addresses=/, "", $2); gsub(/,/, ", ", $2); print $2 }'
    ;;
get-ptp-log.sh)
    [ -f "$ptp_log" ] && tail -n 100 "$ptp_log"
    exit 0
    ;;
get-dhcp-config.sh)
    # State, first and last address of the pool, pool size, leases in use, percentage in use.
    fields=$(component DHCP)
    [ -n "$fields" ] || exit 1
    first=$(value range_start 0.0.0.0)
    last=$(value range_end 0.0.0.0)
    size=$(pool_size "$first" "$last")
    in_use=$(component STATS | awk -F '\t' '$1 == "num_dhcp_clients" { print $2 + 0; exit }')
    in_use=${in_use:-0}
    percent=0
    [ "$size" -gt 0 ] && percent=$((in_use * 100 / size))
    echo "$(value daemon_status) $first $last $size $in_use $percent"
    ;;
get-dhcp-leases.sh)
    # The sandbox runs no DHCP server: no leases.
    exit 0
    ;;
get-igmp-config.sh)
    fields=$(component IGMP)
    [ -n "$fields" ] || exit 1
    echo "$(value daemon_status) $(value version) $(value rate)"
    ;;
get-dns-config.sh)
    fields=$(component DNS)
    [ -n "$fields" ] || exit 1
    echo "$(value dnsextd_status) $(value named_status) $(value domain_name) $(value subdomain_root)" \
        "$(value subnet) $(value netmask) $(value parent_address)"
    ;;
get-dns-list.sh)
    # Domain and the address of its DNS server.
    component DNS | awk -F '\t' '$1 ~ /^[0-9]+$/ {
        name = $2; sub(/^name=/, "", name); sub(/" .*/, "", name); gsub(/"/, "", name)
        address = $2; sub(/.*nameserver_address=/, "", address)
        print name, address
    }'
    ;;
get-carp-config.sh)
    fields=$(component CARP)
    [ -n "$fields" ] || exit 1
    state=$(value daemon_status)
    role=$(value state)
    case "$role" in master) role=MASTER ;; slave) role=SLAVE ;; esac
    echo "$state $(value shared_address) $role"
    ;;
get-carp-log.sh)
    # The sandbox runs no CARP service: no events.
    exit 0
    ;;
get-system-stats.sh)
    # Uptime in seconds, load averages, temperature, memory free/total, DHCP in use/total, DNS records.
    fields=$(component STATS)
    [ -n "$fields" ] || exit 1
    uptime=$(cut -d' ' -f1 /proc/uptime | cut -d. -f1)
    read -r load1 load5 load15 _ </proc/loadavg
    temperature=$(value device_temperature 0 | awk '{ print $1 }')
    memory=$(awk '/^MemAvailable:/ { free = $2 } /^MemTotal:/ { total = $2 } END { print free "/" total }' /proc/meminfo)
    stats="$fields"
    fields=$(component DHCP)
    dhcp_total=$(pool_size "$(value range_start 0.0.0.0)" "$(value range_end 0.0.0.0)")
    fields="$stats"
    echo "$uptime $load1 $load5 $load15 $temperature $memory $(value num_dhcp_clients 0)/$dhcp_total $(value num_dns_records 0)"
    ;;
get-statistics.sh)
    long_term_statistics
    ;;
add-to-ptp-log.sh)
    # The device's PTP log: an 11-character source, the time (28 characters), the entry.
    mkdir -p "$device_dir"
    printf 'RuviDevice %s %s\n' "$(LC_ALL=C date -u '+%a %b %d %H:%M:%S.%3N %Y')" "$1" >>"$ptp_log"
    ;;
add-statistics.sh)
    # DNS records, DHCP clients, memory used (kB), temperature, CPU load.
    mkdir -p "$device_dir"
    printf '%s %s %s %s %s %s\n' "$(now_words)" "$1" "$2" "$3" "$4" "$5" >>"$statistics_log"
    ;;
copy_config.sh)
    # The configuration download: the sandbox's models, gathered for the web server.
    [ "$1" = local ] || { echo "usage: copy_config.sh local" >&2; exit 1; }
    download_dir="${TAMOR_DOWNLOAD_DIR:-/var/www/downloads}"
    mkdir -p "$download_dir" || exit 1
    {
        echo "# RUVI configuration of $(in_sandbox "${RUVI_DEMO_RUVICTL:-ruvictl}" BASE 2>/dev/null |
            awk -F': ' '/host_name:/ { gsub(/"/, "", $2); print $2; exit }')"
        for model in "${RUVI_DEMO_SANDBOX:-.}"/presets/*.conf; do
            [ -f "$model" ] && { echo "# $(basename "$model")"; cat "$model"; }
        done
    } >"$download_dir/ruvi.info"
    ;;
*)
    echo "$name: not a script of the demo" >&2
    exit 1
    ;;
esac
