#!/usr/bin/env bash
# Shared by run.sh and test.sh: installs the Debian packages that are missing,
# then configures and builds one tree.  Sourced, not run.
#   qv_install                    install what tools/packages.txt lists
#   qv_comma_locale               generate a locale with a decimal comma (for tests)
#   qv_build DIR TYPE [ARGS...]   configure (once) and build DIR
#   qv_build_program DIR TYPE     configure (once) and build only the programs,
#                                 the output in DIR/build.log, a progress line on screen

qv_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

qv_install() {
    local missing=() pkg
    while read -r pkg; do
        pkg=${pkg%%#*}; pkg=${pkg//[[:space:]]/}
        [ -n "$pkg" ] || continue
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" \
            || missing+=("$pkg")
    done < "$qv_root/tools/packages.txt"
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

qv_build_program() {
    local dir=$1 type=$2 log="$qv_root/$1/build.log" line pct
    mkdir -p "$qv_root/$dir"
    : > "$log"
    if [ ! -f "$qv_root/$dir/CMakeCache.txt" ]; then
        cmake -S "$qv_root" -B "$qv_root/$dir" -DCMAKE_BUILD_TYPE="$type" >> "$log" 2>&1 || {
            echo "Configuring failed; see $log"; tail -n 20 "$log"; return 1; }
    fi
    set -o pipefail
    if ! cmake --build "$qv_root/$dir" -j "$(qv_jobs)" --target quorvan qvparse 2>&1 | tee -a "$log" |
        while IFS= read -r line; do
            if [[ $line =~ ^\[\ *([0-9]+)%\] ]]; then
                pct=${BASH_REMATCH[1]}
                printf '\rBuilding Quorvan: %3d%%' "$pct"
            fi
        done; then
        printf '\n'
        echo "The build failed; the full log is $log. Its last lines:"
        grep -E "error|Error" "$log" | head -n 20
        return 1
    fi
    printf '\rBuilding Quorvan: done (log in %s)\n' "$log"
}
