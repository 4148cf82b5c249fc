#!/usr/bin/env bash
# Shared by run.sh and test.sh: installs the Debian packages that are missing,
# then configures and builds one tree.  Sourced, not run.
#   qv_install                    install what tools/packages.txt lists
#   qv_comma_locale               generate a locale with a decimal comma (for tests)
#   qv_build DIR TYPE [ARGS...]   configure (once) and build DIR
#   qv_build_quiet DIR TYPE LOG TITLE [TARGETS...]
#                                 configure (once) and build, the output in DIR/LOG,
#                                 one progress line on screen
#   qv_build_program DIR TYPE     build only the programs, and only when a source
#                                 changed since their last build (DIR/build.log)

qv_configure_args=()
qv_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

qv_install() {
    local wanted=() missing=() pkg installed
    while read -r pkg; do
        pkg=${pkg%%#*}; pkg=${pkg//[[:space:]]/}
        [ -n "$pkg" ] && wanted+=("$pkg")
    done < "$qv_root/tools/packages.txt"
    # One query for the whole list: the installed ones, one a line.
    installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null |
        awk '/ install ok installed$/ { print $1 }')
    for pkg in "${wanted[@]}"; do
        grep -qxF "$pkg" <<< "$installed" || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -q < /dev/null || return 1
    $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" < /dev/null
}

# Generates de_DE.UTF-8 when no locale with a decimal comma is installed: the
# export tests check that such a locale does not reach the numbers in files.
# A failure only makes those tests skip.
qv_comma_locale() {
    locale -a 2>/dev/null | grep -qiE '^(de_DE|fr_FR)\.utf-?8$' && return 0
    command -v localedef > /dev/null || return 0
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "Generating the de_DE.UTF-8 locale for the export tests"
    $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8 < /dev/null || true
}

qv_jobs() {
    local n
    n=$(nproc 2>/dev/null || echo 2)
    [ "$n" -gt 8 ] && n=8
    echo "$n"
}

qv_build() {
    local dir=$1 type=$2; shift 2
    if [ ! -f "$qv_root/$dir/CMakeCache.txt" ]; then
        cmake -S "$qv_root" -B "$qv_root/$dir" -DCMAKE_BUILD_TYPE="$type" "$@" || return 1
    fi
    cmake --build "$qv_root/$dir" -j "$(qv_jobs)"
}

# The folders and files the programs are built from: a change anywhere else
# (tests, benchmarks, examples, documents) does not rebuild them.
qv_program_sources=(CMakeLists.txt base numeric drawing status expr domain mesh fem plots reader solve program gui app tools)

# Whether DIR's programs are older than a source, or missing: a successful
# build leaves DIR/programs.stamp, dated when it started.
qv_programs_stale() {
    local stamp="$qv_root/$1/programs.stamp" newer
    [ -f "$stamp" ] && [ -x "$qv_root/$1/quorvan" ] && [ -x "$qv_root/$1/qvparse" ] || return 0
    newer=$(cd "$qv_root" && find "${qv_program_sources[@]}" -newer "$stamp" -print -quit 2>/dev/null)
    [ -n "$newer" ]
}

# Configures (once) and builds DIR with its output in DIR/LOG, the screen
# showing one progress line for the whole build, TITLE and the percentage.
# The Makefile generator counts each named target from 0 to 100% on its
# own, so the line gives the share of the targets done plus the current
# one's share of its own.
qv_build_quiet() {
    local dir=$1 type=$2 logname=$3 title=$4; shift 4
    local targets=("$@") log="$qv_root/$dir/$logname" line pct last=-1 done_targets=0 shown=-1 n
    mkdir -p "$qv_root/$dir"
    : > "$log"
    if [ ! -f "$qv_root/$dir/CMakeCache.txt" ]; then
        cmake -S "$qv_root" -B "$qv_root/$dir" -DCMAKE_BUILD_TYPE="$type" "${qv_configure_args[@]}" >> "$log" 2>&1 || {
            echo "Configuring failed; see $log"; tail -n 20 "$log"; return 1; }
    fi
    n=${#targets[@]}
    [ "$n" -gt 0 ] || n=1
    local target_args=()
    [ ${#targets[@]} -gt 0 ] && target_args=(--target "${targets[@]}")
    set -o pipefail
    if ! cmake --build "$qv_root/$dir" -j "$(qv_jobs)" "${target_args[@]}" 2>&1 | tee -a "$log" |
        while IFS= read -r line; do
            if [[ $line =~ ^\[\ *([0-9]+)%\] ]]; then
                pct=${BASH_REMATCH[1]}
                # A fall means the next target has begun.
                if [ "$pct" -lt "$last" ] && [ $((done_targets + 1)) -lt "$n" ]; then
                    done_targets=$((done_targets + 1))
                fi
                last=$pct
                pct=$(( (done_targets * 100 + pct) / n ))
                [ "$pct" -gt "$shown" ] || continue
                shown=$pct
                printf '\r%s: %3d%%' "$title" "$pct"
            fi
        done; then
        set +o pipefail
        printf '\n'
        echo "The build failed; the full log is $log. Its errors:"
        grep -E "error|Error" "$log" | head -n 20
        return 1
    fi
    set +o pipefail
    printf '\r%s: done (log in %s)\n' "$title" "$log"
}

# Builds the programs (quorvan and qvparse) only when a source is newer than
# the last successful build.
qv_build_program() {
    local dir=$1 type=$2 stamp="$qv_root/$1/programs.stamp" started
    qv_programs_stale "$dir" || return 0
    mkdir -p "$qv_root/$dir"
    started=$(mktemp "$qv_root/$dir/.stamp.XXXXXX")
    qv_build_quiet "$dir" "$type" build.log "Building Quorvan" quorvan qvparse || { rm -f "$started"; return 1; }
    mv -f "$started" "$stamp"
}
