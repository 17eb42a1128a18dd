#!/usr/bin/env bash
# Every program that scripts/run's sandbox installs from a build loads and
# answers, started as the sandbox starts it: from the installed root, with the
# env/ of its service (daemontools' envdir) that the sandbox writes. Installing
# drops the build's run path, so a library that only the run path found (the
# i386 liblldpctl, unpacked under build/) must come from env/.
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
trap 'rm -rf "$work"' EXIT
root="$work/root"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# As scripts/run installs the build and writes its services' env/.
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

native_i386=""
for entry in "${PROGRAMS[@]}"; do
    IFS='|' read -r name service argument expected <<<"$entry"
    program="$root/usr/bin/$name"
    if ! ruvi_elf "$program"; then
        fail "$name: not installed as a program at /usr/bin/$name"
        continue
    fi
    runner=()
    if [ "$RUVI_ELF_MACHINE" = i386 ]; then
        if [ -z "$native_i386" ]; then
            native_i386=no
            ruvi_i386_runs && native_i386=yes
            echo "i386 programs: $([ "$native_i386" = yes ] && echo natively || echo "through qemu-i386 -L /")"
        fi
        if [ "$native_i386" = no ]; then
            command -v qemu-i386 >/dev/null ||
                { fail "$name: this kernel refuses i386 programs and qemu-i386 is missing (qemu-user, scripts/packages-i386.txt)"; continue; }
            runner=(qemu-i386 -L /)
        fi
    fi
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
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
