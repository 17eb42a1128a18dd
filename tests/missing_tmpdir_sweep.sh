#!/usr/bin/env bash
# Runs the stage 1 suite with a TMPDIR that does not exist, as root, in a copy
# of the machine that nothing it writes leaves: a mount namespace of its own,
# whose root is an overlay of / with its changes in a tmpfs. Each test program must pass without writing outside /tmp, or fail or
# skip with a word of why (a folder of MakeTempDir's that cannot be made says
# "cannot make a temporary folder"); none may crash. Afterwards it lists what
# the run left outside /tmp (the overlay's changes: files written, and what
# was removed), and the programs that crashed or failed without the reason.
#
# Not a CTest: it runs the whole suite once more. Run it by hand after a
# change to how the tests make their folders, from the top folder, after
# stage 1's build (or scripts/test):
#
#     tests/missing_tmpdir_sweep.sh build/test [ctest arguments...]    (as root)
#
# e.g. `-R test_support` for one program. Exits 0 when no test wrote outside
# /tmp but into the build folder's own records (ctest's Testing/, Python's
# byte code) and none failed without saying why.
set -euo pipefail

if [ "$#" -lt 1 ] || [ ! -f "$1/CTestTestfile.cmake" ]; then
    echo "usage: $0 BUILD_DIR [ctest arguments...]" >&2
    exit 2
fi
build="$(cd "$1" && pwd)"
shift
if [ "$(id -u)" != 0 ]; then
    echo "$0: needs root (namespaces, an overlay, a chroot)" >&2
    exit 2
fi

if [ "${RUVI_SWEEP_INSIDE:-}" != 1 ]; then
    # A mount namespace alone: in a PID namespace of its own, LeakSanitizer's
    # check at a program's exit could not list the program's threads
    # ("Can't open /proc/N/task") and failed programs that pass. What the
    # tests start ends with them (tests/child_lifetime.h).
    exec unshare --mount --propagation private env RUVI_SWEEP_INSIDE=1 bash "$0" "$build" "$@"
fi

# A folder for the overlay's parts, on a tmpfs of this namespace's own; the
# overlay's lower layer is the root file system alone, without this mount.
scratch="$(mktemp -d /tmp/ruvi-tmpdir-sweep-XXXXXX)"
mount -t tmpfs -o mode=755 tmpfs "$scratch"
mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" "$scratch/root"
root="$scratch/root"
for system in proc sys dev; do
    mount --rbind "/$system" "$root/$system"
    mount --make-rslave "$root/$system"
done
# Its own, so that what the tests put there shows below too.
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"

# Another (one that exists) shows what a run writes when its folders can be made.
missing="${RUVI_SWEEP_TMPDIR:-/missing-tmpdir}"
log="$scratch/ctest.log"
status=0
chroot "$root" env TMPDIR="$missing" ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    bash -c 'cd "$1" && shift && exec ctest -j4 --timeout 300 -LE "benchmark|package" --output-on-failure "$@"' \
    sweep "$build" "$@" >"$log" 2>&1 || status=$?
kept="$build/Testing/Temporary/MissingTmpdirSweep.log"
mkdir -p "$(dirname "$kept")"
cp "$log" "$kept"
sed -n '/tests passed/,$p' "$log"
echo "ctest exited with $status; its whole output: $kept"

echo
echo "== written outside /tmp: what is new (a new folder once, with its count of"
echo "   entries), changed, or removed (a character device 0,0 in the overlay):"
outside=0
new_folder=""
while IFS= read -r -d '' path; do
    name="${path#"$scratch/upper"}"
    case "$name" in
        /tmp | /tmp/*) continue ;;
    esac
    if [ -n "$new_folder" ] && [ "${name#"$new_folder"/}" != "$name" ]; then
        continue
    fi
    if [ -d "$path" ] && [ -d "$name" ]; then
        # A folder on the way to a change, copied up with it.
        continue
    fi
    if [ -c "$path" ] && [ "$(stat -c %t,%T "$path")" = 0,0 ]; then
        echo "removed  $name"
    elif [ -e "$name" ] || [ -L "$name" ]; then
        echo "changed  $name"
    elif [ -d "$path" ]; then
        new_folder="$name"
        echo "new      $name/ ($(find "$path" -mindepth 1 | wc -l) entries)"
    else
        echo "new      $name"
    fi
    case "$name" in
        "$build"/Testing | "$build"/Testing/* | */__pycache__ | */__pycache__/*) ;;
        *) outside=$((outside + 1)) ;;
    esac
done < <(find "$scratch/upper" -mindepth 1 -print0)
[ ! -e "$missing" ] && [ -e "$scratch/upper$missing" ] && echo "$missing was made" && outside=$((outside + 1))

echo
echo "== crashed, or failed without saying why:"
unexplained=0
# ctest's summary names each test that did not pass; its output is above it.
while read -r name; do
    output="$(awk -v test="$name" '
        $0 ~ "Test +#[0-9]+: " test " " { keep = 1; next }
        keep && /Test +#[0-9]+: / { keep = 0 }
        keep { print }' "$log")"
    reason=""
    case "$output" in
        *"cannot make a temporary folder"* | *"No such file or directory"* | *"skipped"*) reason=said ;;
    esac
    if grep -q -E "Exception: SegFault|Child aborted|Segmentation fault|AddressSanitizer" <<<"$output$(grep -E " $name \.+" "$log")"; then
        echo "$name: crashed"
        unexplained=$((unexplained + 1))
    elif [ -z "$reason" ]; then
        echo "$name: failed without the reason"
        unexplained=$((unexplained + 1))
    fi
done < <(sed -n 's/^[[:space:]]*[0-9]\+ - \([^ ]*\) (.*/\1/p' "$log")
echo "$outside written outside /tmp, $unexplained crashed or unexplained"
umount -R "$root" 2>/dev/null || true
umount -R "$scratch" 2>/dev/null || true
rmdir "$scratch" 2>/dev/null || true
[ "$outside" = 0 ] && [ "$unexplained" = 0 ]
