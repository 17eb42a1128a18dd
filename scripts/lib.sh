# Shared by the scripts: install missing packages, configure and build.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

ruvi_install_packages() {
    ruvi_install_package_list "$ROOT/scripts/packages.txt"
}

# ruvi_package_provided <name>: an installed package provides the name. A
# machine may carry its own build of a tool (nodejs from another archive
# provides and conflicts with Debian's npm): installing the Debian package
# there would fail, and the tool is present anyway.
ruvi_package_provided() {
    dpkg-query -W -f='${db:Status-Abbrev}|${Provides}\n' 2>/dev/null |
        awk -F'|' -v name="$1" '
            $1 ~ /^ii/ {
                n = split($2, provided, ",")
                for (i = 1; i <= n; i++) {
                    split(provided[i], words, " ")
                    if (words[1] == name) found = 1
                }
            }
            END { exit !found }'
}

# ruvi_install_package_list <file>: the packages of a list (one a line, "#"
# starts a comment) that are not installed yet.
ruvi_install_package_list() {
    local list="$1"
    local missing=()
    local pkg
    while read -r pkg; do
        pkg="${pkg%%#*}"
        pkg="${pkg//[[:space:]]/}"
        [ -z "$pkg" ] && continue
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" && continue
        ruvi_package_provided "$pkg" || missing+=("$pkg")
    done < "$list"
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages and not root: ${missing[*]}" >&2
        return 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The compiler cache outlives the build directories and the clone: a second
# run on one machine, or a fresh clone of the same tree, compiles only what
# changed. Paths below the tree are hashed relative to it, so two clones share.
ruvi_use_compiler_cache() {
    RUVI_CACHE_ARGS=()
    command -v ccache >/dev/null 2>&1 || return 0
    export CCACHE_BASEDIR="$ROOT"
    export CCACHE_NOHASHDIR=1
    export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
    RUVI_CACHE_ARGS=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
}

# ruvi_configure <build dir> <extra cmake args...>
ruvi_configure() {
    local dir="$1"; shift
    ruvi_use_compiler_cache
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug "${RUVI_CACHE_ARGS[@]}" "$@" >/dev/null
}

# ruvi_build <build dir> <extra cmake args...>: configure, then build everything.
ruvi_build() {
    ruvi_configure "$@"
    cmake --build "$1" -j "$(nproc)"
}

# ruvi_build_fuzz <build dir>: every libFuzzer target (the CMake target
# fuzz_targets), as scripts/fuzz runs them and CI builds them, with clang
# (scripts/fuzz-packages.txt). One configuration for both, so each finds the
# other's objects in the compiler cache; line tables are all a sanitizer's or
# libFuzzer's report needs.
ruvi_build_fuzz() {
    local dir="$1"
    CC=clang CXX=clang++ ruvi_configure "$dir" -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
        -DRUVI_FUZZ=ON -DRUVI_TESTS=OFF -DRUVI_BENCH=OFF
    cmake --build "$dir" -j "$(nproc)" --target fuzz_targets
}

# --- Work beside the tests ----------------------------------------------------------------

# The tests mostly wait (for daemons, sockets, time-outs), so the next build
# runs beside them: one at a time, in a process group of its own, its output
# kept in a file and shown when it is collected.
RUVI_BESIDE=""
RUVI_BESIDE_LOG=""

# ruvi_start_beside <command...>
ruvi_start_beside() {
    RUVI_BESIDE_LOG="$(mktemp)"
    set -m
    ("$@") >"$RUVI_BESIDE_LOG" 2>&1 &
    RUVI_BESIDE=$!
    set +m
}

# ruvi_finish_beside: waits for it, shows its output; its exit status.
ruvi_finish_beside() {
    local status=0
    wait "$RUVI_BESIDE" || status=$?
    cat "$RUVI_BESIDE_LOG"
    rm -f "$RUVI_BESIDE_LOG"
    RUVI_BESIDE=""
    return "$status"
}

# ruvi_stop_beside: ends it with everything it started (a failed stage).
ruvi_stop_beside() {
    [ -n "$RUVI_BESIDE" ] || return 0
    kill -- -"$RUVI_BESIDE" 2>/dev/null || true
    wait "$RUVI_BESIDE" 2>/dev/null || true
    rm -f "$RUVI_BESIDE_LOG"
    RUVI_BESIDE=""
}

# --- 32-bit x86 (i386) build ----------------------------------------------------------------

# The Debian packages of a list file (one a line, # comments) not yet installed.
ruvi_missing_packages() {
    local pkg
    while read -r pkg; do
        pkg="${pkg%%#*}"
        pkg="${pkg//[[:space:]]/}"
        [ -z "$pkg" ] && continue
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || echo "$pkg"
    done < "$1"
}

# Where the i386 lldpd and liblldpctl-dev are unpacked (see packages-i386.txt).
RUVI_I386_LLDPD_ROOT="$ROOT/build/i386-lldpd"

# Unpacks lldpd:i386 and liblldpctl-dev:i386 into RUVI_I386_LLDPD_ROOT, once:
# installed, lldpd:i386 would replace the 64-bit lldpd that the 64-bit build
# links and tests with.
ruvi_unpack_i386_lldpd() {
    [ -e "$RUVI_I386_LLDPD_ROOT/usr/lib/i386-linux-gnu/liblldpctl.so" ] && return 0
    local download
    download="$(mktemp -d)"
    # apt's download sandbox user must be able to write there.
    chmod 0755 "$download"
    chown _apt "$download" 2>/dev/null || true
    (cd "$download" && apt-get download -qq lldpd:i386 liblldpctl-dev:i386) || { rm -rf "$download"; return 1; }
    mkdir -p "$RUVI_I386_LLDPD_ROOT"
    local deb
    for deb in "$download"/*.deb; do
        dpkg -x "$deb" "$RUVI_I386_LLDPD_ROOT" || { rm -rf "$download"; return 1; }
    done
    rm -rf "$download"
}

# Installs scripts/packages-i386.txt: the -m32 compiler support and the :i386
# (multiarch) development packages, adding the i386 architecture if needed;
# then unpacks the i386 lldpd.
ruvi_install_i386_packages() {
    ruvi_install_i386_package_list || return 1
    ruvi_unpack_i386_lldpd
}

ruvi_install_i386_package_list() {
    local missing
    mapfile -t missing < <(ruvi_missing_packages "$ROOT/scripts/packages-i386.txt")
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages and not root: ${missing[*]}" >&2
        return 1
    fi
    dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # Some :i386 -dev packages ship a documentation file that differs from the
    # 64-bit package's (libldns-dev); only /usr/share/doc is at stake.
    apt-get install -y -qq --no-install-recommends -o Dpkg::Options::=--force-overwrite \
        "${missing[@]}" >/dev/null
}

# ruvi_build_i386 <build dir> <extra cmake args...>: the i386 build (cmake/i386-linux-gnu.cmake).
ruvi_build_i386() {
    local dir="$1"; shift
    ruvi_build "$dir" --toolchain "$ROOT/cmake/i386-linux-gnu.cmake" -DRUVI_LLDPCTL_ROOT="$RUVI_I386_LLDPD_ROOT" "$@"
}

# Whether this kernel runs 32-bit x86 programs: a 64-bit kernel built without
# IA-32 emulation refuses them ("Exec format error") even with the i386
# loader installed. A small program is built and run to find out.
ruvi_i386_runs() {
    local dir status=0
    dir="$(mktemp -d)"
    printf 'int main(void) { return 0; }\n' >"$dir/probe.c"
    if gcc -m32 "$dir/probe.c" -o "$dir/probe" 2>/dev/null; then
        # exec, not the shell's fallback of reading a refused binary as a script.
        (exec "$dir/probe") >/dev/null 2>&1 || status=1
    else
        status=1
    fi
    rm -rf "$dir"
    return "$status"
}

# --- The appliance's RPM packages ---------------------------------------------------------

# ruvi_make_packages <build dir> <output dir>: CPack's two packages, ruvi and
# RuviDevice (cmake/RuviPackaging.cmake), of a configured and built Release
# directory, copied into the output directory; prints each package's path.
ruvi_make_packages() {
    local dir out component package
    dir="$(cd "$1" && pwd)" || return 1
    mkdir -p "$2"
    out="$(cd "$2" && pwd)" || return 1
    rm -f "$dir"/packages/*.rpm
    for component in ruvi RuviDevice; do
        (cd "$dir" && cpack --config "CPackConfig-$component.cmake" >"$dir/cpack-$component.log" 2>&1) || {
            cat "$dir/cpack-$component.log" >&2
            return 1
        }
    done
    for package in "$dir"/packages/*.rpm; do
        cp "$package" "$out/"
        echo "$out/$(basename "$package")"
    done
}

# --- Installed programs in a sandbox ------------------------------------------------------

# ruvi_sandbox_install <build dir> <root> <component>: the component installed
# as its package installs it, below root. The prefix is the packages' own,
# whatever an older build directory's cache holds.
ruvi_sandbox_install() {
    DESTDIR="$2" cmake --install "$1" --prefix / --component "$3" >/dev/null
}

# ruvi_elf <file>: for a program or library of i386 or x86_64, sets
# RUVI_ELF_MACHINE (i386 or x86_64), RUVI_ELF_NEEDED (the shared libraries it
# names) and RUVI_ELF_RUN_PATH (the directories of its run path); status 1
# for any other file.
ruvi_elf() {
    local magic line
    RUVI_ELF_MACHINE=""
    RUVI_ELF_NEEDED=()
    RUVI_ELF_RUN_PATH=()
    IFS= read -r -N 4 magic <"$1" 2>/dev/null || return 1
    [ "$magic" = $'\x7fELF' ] || return 1
    while IFS= read -r line; do
        case "$line" in
        *"Machine:"*"Intel 80386") RUVI_ELF_MACHINE=i386 ;;
        *"Machine:"*"X86-64") RUVI_ELF_MACHINE=x86_64 ;;
        *"(NEEDED)"*\[*\]) line="${line##*\[}"; RUVI_ELF_NEEDED+=("${line%\]}") ;;
        *"PATH)"*\[*\]) line="${line##*\[}"; IFS=: read -r -a RUVI_ELF_RUN_PATH <<<"${line%\]}" ;;
        esac
    done < <(LC_ALL=C readelf -h -d "$1" 2>/dev/null)
    [ -n "$RUVI_ELF_MACHINE" ]
}

# ruvi_sandbox_library_path <build dir> <root>: the directories, ":"-joined,
# in which the programs installed from the build into root find the shared
# libraries that this machine's loader does not: the build's run path named
# them, and installing drops it. Empty when the loader finds everything, as
# on the appliance. The i386 build links the liblldpctl unpacked into
# build/i386-lldpd, because lldpd:i386 cannot be installed beside lldpd.
ruvi_sandbox_library_path() {
    local build="$1" root="$2" program name library dir found line
    local -a installed=() names=() directories=() dirs
    local -A run_path=() known=()
    while IFS= read -r -d '' program; do
        ruvi_elf "$program" || continue
        installed+=("$program")
        names+=(-o -name "${program##*/}")
    done < <(find "$root" -type f -perm -u+x -print0)
    [ ${#installed[@]} -gt 0 ] || return 0
    # The build's own program of each name carries the run path; copies that
    # were installed from it (CPack's staging, a sandbox inside the build
    # directory) have none and add nothing.
    while IFS= read -r -d '' program; do
        ruvi_elf "$program" || continue
        name="${program##*/}"
        for dir in "${RUVI_ELF_RUN_PATH[@]}"; do
            [ -n "$dir" ] && run_path[$name]+="$dir:"
        done
    done < <(find "$build" \( -name CMakeFiles -o -name _CPack_Packages \) -prune -o -type f -perm -u+x \
        \( -false "${names[@]}" \) -print0)
    # What each architecture's loader finds by itself: its cache, and the
    # architecture's system library directories.
    while IFS= read -r line; do
        case "$line" in
        *" (libc6) => "*) known["i386 ${line%% (*}"]=1 ;;
        *" (libc6,x86-64) => "*) known["x86_64 ${line%% (*}"]=1 ;;
        esac
    done < <(/sbin/ldconfig -p 2>/dev/null | sed 's/^[[:space:]]*//')
    for program in "${installed[@]}"; do
        name="${program##*/}"
        ruvi_elf "$program"
        for library in "${RUVI_ELF_NEEDED[@]}"; do
            [ -n "${known["$RUVI_ELF_MACHINE $library"]:-}" ] && continue
            [ -e "/lib/$RUVI_ELF_MACHINE-linux-gnu/$library" ] && continue
            [ -e "/usr/lib/$RUVI_ELF_MACHINE-linux-gnu/$library" ] && continue
            found=""
            IFS=: read -r -a dirs <<<"${run_path[$name]:-}"
            for dir in "${dirs[@]}"; do
                [ -e "$dir/$library" ] && { found="$dir"; break; }
            done
            if [ -z "$found" ]; then
                echo "$program: $library is neither in the system's library directories nor in the build's run path" >&2
                continue
            fi
            [[ " ${directories[*]} " == *" $found "* ]] || directories+=("$found")
        done
    done
    local IFS=:
    echo "${directories[*]}"
}

# ruvi_sandbox_loader_env <env dir> <library path>: a service's env/ (as
# daemontools' envdir reads it) gives its programs the directories of
# ruvi_sandbox_library_path, when there are any.
ruvi_sandbox_loader_env() {
    mkdir -p "$1"
    if [ -n "$2" ]; then
        printf '%s\n' "$2" >"$1/LD_LIBRARY_PATH"
    else
        rm -f "$1/LD_LIBRARY_PATH"
    fi
}

# ruvi_sandbox_start_webstatus <log> <pid file> <spawn-fcgi's socket options...> -- <command...>:
# webstatus as scripts/run serves the status pages: spawn-fcgi starts two
# processes of the command on the socket that the options name, writes their
# pids into the pid file and returns; their output is appended to the log.
# The settings (WEBSTATUS_...) come from the caller's environment.
# spawn-fcgi runs in a session of its own: a Ctrl-C or hang-up of the
# caller's terminal must not end it between its forks and the pid file, which
# would leave a webstatus that no one knows of. The caller's trap runs once it
# has returned, with the pid file whole.
ruvi_sandbox_start_webstatus() {
    local log="$1" pid_file="$2"
    local -a options=()
    shift 2
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        options+=("$1")
        shift
    done
    shift
    setsid --wait spawn-fcgi -F 2 "${options[@]}" -P "$pid_file" -- \
        /bin/sh -c 'log="$1"; shift; exec "$@" >>"$log" 2>&1' webstatus "$log" "$@" >/dev/null
}
