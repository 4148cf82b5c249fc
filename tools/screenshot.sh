#!/bin/sh
# Runs a script in the window on a virtual display and saves pictures of the
# window while it runs (running_NNN.png, one a second) and when the run ends
# (done_NNN.png), then ends the program with the run.
#
#   tools/screenshot.sh script.pde folder [quorvan]
#
# The script runs in a copy of its folder's file beside itself (its outputs
# are written there, as a run from the window writes them); the program is
# build/quorvan unless named.  Needs Xvfb (test.sh installs it); xvfb-run is
# used when present, else an Xvfb of its own on a free display.
set -eu
if [ $# -lt 2 ]; then
    echo "usage: $0 script.pde folder [quorvan]" >&2
    exit 2
fi
script=$1
out=$2
here=$(cd "$(dirname "$0")/.." && pwd)
exe=${3:-$here/build/quorvan}
[ -f "$script" ] || { echo "$0: no script $script" >&2; exit 2; }
[ -x "$exe" ] || { echo "$0: no program $exe (build it first)" >&2; exit 2; }
mkdir -p "$out"
out=$(cd "$out" && pwd)
dir=$(cd "$(dirname "$script")" && pwd)
name=$(basename "$script")
export QV_SCREENSHOTS="$out"
status=0
if command -v xvfb-run >/dev/null 2>&1; then
    (cd "$dir" && xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" timeout 300 "$exe" -R -X "$name") || status=$?
else
    command -v Xvfb >/dev/null 2>&1 || { echo "$0: Xvfb is not installed" >&2; exit 2; }
    n=77
    while [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    server=$!
    trap 'kill $server 2>/dev/null' EXIT
    sleep 1
    (cd "$dir" && DISPLAY=":$n" timeout 300 "$exe" -R -X "$name") || status=$?
fi
count=$(ls "$out"/*.png 2>/dev/null | wc -l)
echo "$count pictures in $out (the program ended with $status)"
exit $status
