#!/usr/bin/env bash
# Shared by run.sh and test.sh: installs the Debian packages that are missing,
# then configures and builds one tree.  Sourced, not run.
#   qv_install                    install what tools/packages.txt lists
#   qv_build DIR TYPE [ARGS...]   configure (once) and build DIR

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
