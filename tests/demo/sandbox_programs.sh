#!/usr/bin/env bash
# Every program that scripts/run's sandbox installs from a build loads and
# answers, started as the sandbox starts it: from the installed root, with the
# env/ of its service (daemontools' envdir) that the sandbox writes. Installing
# drops the build's run path, so a library that only the run path found (the
# i386 liblldpctl, unpacked under build/) must come from env/.
#
# webstatus the sandbox does not start from its root: it serves the status
# pages with the build's webstatus under spawn-fcgi
# (ruvi_sandbox_start_webstatus). That one is started so too, on a socket in
# the test's directory, and must answer a FastCGI request; the installed copy
# is only started like the other programs, which shows that it loads.
#
# i386 programs run natively where this kernel runs 32-bit programs, and
# through qemu-i386 (user-mode emulation, on this machine's own i386
# libraries) where it refuses them: the check runs on every kernel.
#
# usage: sandbox_programs.sh SOURCE_DIR BUILD_DIR
#        sandbox_programs.sh SOURCE_DIR --i386-release
# The second form checks the build named by RUVI_I386_RELEASE_BUILD
# (scripts/test's i386 Release build); skipped (77) when it names none.
set -euo pipefail
SKIP=77
source "$1/scripts/lib.sh"
if [ "${2:-}" = --i386-release ]; then
    build="${RUVI_I386_RELEASE_BUILD:-}"
    if [ -z "$build" ] || [ ! -x "$build/device/Startup/RuviDevice" ]; then
        echo "skipped: RUVI_I386_RELEASE_BUILD names no built i386 Release build (${build:-unset})"
        exit "$SKIP"
    fi
else
    build="$2"
fi
command -v envdir >/dev/null || { echo "skipped: envdir is missing (Debian's daemontools)"; exit "$SKIP"; }
command -v spawn-fcgi >/dev/null || { echo "skipped: spawn-fcgi is missing"; exit "$SKIP"; }

# program, its service, the argument it answers without side effects
# (usage, its version), and a text only the program itself prints.
PROGRAMS=(
    "ruvid|ruvi|--help|usage: "
    "ruvictl|ruvi|--help|Usage: "
    "voduzoctl|ruvi||controlled_device"
    "cmmctl|ruvi|--help|Usage: "
    "pktsend|ruvi||argc too small"
    "webstatus|ruvi||Starting RUVI Info Application version"
    "RuviDevice|RuviDevice|--help|usage: RuviDevice"
    "RuviDeviceUpdater|RuviDevice||Incorrect use of the application"
)

work="$(mktemp -d)"
root="$work/root"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The webstatus processes that spawn-fcgi started are not this shell's
# children: each is gone when its pid is, or is a zombie left to the reaper.
webstatus_pids=()
webstatus_gone() {
    local pid stat state
    for pid in "${webstatus_pids[@]}"; do
        stat="$(cat "/proc/$pid/stat" 2>/dev/null)" || continue
        [ -n "$stat" ] || continue
        # The state follows the name's closing parenthesis, and any state but
        # a zombie's is a process still there: LeakSanitizer's check at exit
        # holds it in tracing stop ("t") for a while.
        state="${stat##*) }"
        [ "${state%% *}" = Z ] || return 1
    done
}
stop_webstatus() {
    local pid deadline=$((SECONDS + 60))
    for pid in "${webstatus_pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    while ! webstatus_gone && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
    webstatus_gone || fail "webstatus still runs 60 s after SIGTERM: ${webstatus_pids[*]}"
    webstatus_pids=()
}
trap 'stop_webstatus; rm -rf "$work"' EXIT
# spawn-fcgi's webstatus processes leave this shell's tree at once, and a
# ctest time-out kills the tree alone. A keeper outside it (tests/process_keeper.py,
# no child of this shell's: setsid -f) follows them by the pid file and ends
# them, and removes the work directory, once this shell is gone: its pipe is
# closed for what must not hold it open past this shell's end.
exec {keeper}> >(exec setsid -f python3 "$(dirname "${BASH_SOURCE[0]}")/../process_keeper.py" \
    "$(awk '{ sub(/.*\) /, ""); print $4 }' "/proc/$$/stat")" >/dev/null 2>&1)
# A keeper that has ended must not end this shell by SIGPIPE.
keep() {
    (
        trap '' PIPE
        echo "$*" >&"$keeper"
    ) 2>/dev/null || echo "note: the keeper has ended: what this test starts now ends only with its own stop"
}
keep "sandbox remove $work"
# The test's own time limit (tests/time_limit.bash): a ctest time-out would
# end it without a word.
source "$(dirname "${BASH_SOURCE[0]}")/../time_limit.bash"
ruvi_time_limit_start

# As scripts/run installs the build and writes its services' env/.
ruvi_time_limit_step "the sandbox's installation"
for component in ruvi RuviDevice; do
    ruvi_sandbox_install "$build" "$root" "$component"
done
library_path="$(ruvi_sandbox_library_path "$build" "$root")"
for component in ruvi RuviDevice; do
    ruvi_sandbox_loader_env "$root/etc/ruvi/service/$component/env" "$library_path"
done
echo "the services' LD_LIBRARY_PATH: ${library_path:-(none)}"

# Every program installed is one of the table.
declare -A listed=()
for entry in "${PROGRAMS[@]}"; do
    listed[${entry%%|*}]=1
done
while IFS= read -r -d '' program; do
    ruvi_elf "$program" || continue
    [ -n "${listed[${program##*/}]:-}" ] || fail "${program#"$root"} is installed but not checked here: add it to PROGRAMS"
done < <(find "$root" -type f -perm -u+x -print0)

# runner_for <name>: sets runner to what starts the program that ruvi_elf
# read last on this kernel; status 1 when nothing can.
native_i386=""
runner_for() {
    runner=()
    [ "$RUVI_ELF_MACHINE" = i386 ] || return 0
    if [ -z "$native_i386" ]; then
        native_i386=no
        ruvi_i386_runs && native_i386=yes
        echo "i386 programs: $([ "$native_i386" = yes ] && echo natively || echo "through qemu-i386 -L /")"
    fi
    [ "$native_i386" = no ] || return 0
    if ! command -v qemu-i386 >/dev/null; then
        fail "$1: this kernel refuses i386 programs and qemu-i386 is missing (qemu-user, scripts/packages-i386.txt)"
        return 1
    fi
    runner=(qemu-i386 -L /)
}

for entry in "${PROGRAMS[@]}"; do
    IFS='|' read -r name service argument expected <<<"$entry"
    ruvi_time_limit_step "$name ${argument:-(no arguments)} with the env/ of $service"
    program="$root/usr/bin/$name"
    if ! ruvi_elf "$program"; then
        fail "$name: not installed as a program at /usr/bin/$name"
        continue
    fi
    runner_for "$name" || continue
    status=0
    output="$(cd "$work" && timeout 120 envdir "$root/etc/ruvi/service/$service/env" "${runner[@]}" "$program" \
        ${argument:+"$argument"} </dev/null 2>&1)" || status=$?
    if [[ "$output" == *"$expected"* ]]; then
        echo "ok: $name ($RUVI_ELF_MACHINE) ${argument:-(no arguments)}"
    else
        fail "$name ($RUVI_ELF_MACHINE) ${argument:-(no arguments)} with the env/ of $service: exit $status, no \"$expected\" in:"
        printf '%s\n' "$output" | tail -n 20
    fi
done
# webstatus as the sandbox serves it, with the sandbox's settings, here all
# in the test's directory. /systemtime.txt needs neither the page template
# nor a status script.
webstatus="$build/webstatus/webstatus"
if ! ruvi_elf "$webstatus"; then
    fail "webstatus: not built at $webstatus"
elif runner_for webstatus; then
    ruvi_time_limit_step "webstatus under spawn-fcgi"
    web="$work/web"
    mkdir -p "$web/scripts" "$web/downloads"
    keep "webstatus pidfile $web/webstatus.pid"
    WEBSTATUS_SCRIPTS_DIR="$web/scripts/" WEBSTATUS_RESOURCES_DIR="$1/webstatus/resources/" \
    WEBSTATUS_COPY_CONFIG="$web/copy_config.sh" WEBSTATUS_NAMED_CONF="$web/named.conf" \
    TAMOR_DOWNLOAD_DIR="$web/downloads" \
        ruvi_sandbox_start_webstatus "$web/webstatus.log" "$web/webstatus.pid" -s "$web/socket" -- \
        "${runner[@]}" "$webstatus" {keeper}>&- {RUVI_TIME_LIMIT_FD}>&- || fail "webstatus: spawn-fcgi could not start it"
    [ -s "$web/webstatus.pid" ] && mapfile -t webstatus_pids <"$web/webstatus.pid"
    answer=""
    if [ -S "$web/socket" ]; then
        answer="$(python3 "$(dirname "${BASH_SOURCE[0]}")/fastcgi_get.py" "$web/socket" /systemtime.txt 2>&1)" || true
    fi
    output="$(cat "$web/webstatus.log" 2>/dev/null || true)"
    if [[ "$answer" == "Status: 200"*"Content-type: text/plain"* ]] &&
        [[ "$output" == *"Starting RUVI Info Application version"* ]]; then
        echo "ok: webstatus ($RUVI_ELF_MACHINE) under spawn-fcgi, as the sandbox serves it"
    else
        fail "webstatus ($RUVI_ELF_MACHINE) under spawn-fcgi: no answer to /systemtime.txt:"
        printf '%s\n' "$answer" "its output:" "$output" | tail -n 30
    fi
    stop_webstatus
fi

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
