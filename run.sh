#!/usr/bin/env bash
# Installs what is missing, builds the release program and runs a script:
#   ./run.sh examples/heat.pde [switches]
# The build's output goes to build/build.log; the screen shows one progress
# line.  The window is not built yet, so a script named without a run switch
# runs hidden (-S); afterwards the run's outcome is printed with where its
# run log, plot file and exports are.
set -u
. "$(dirname "$0")/tools/setup.sh"
qv_install >&2 || exit 1
qv_build_program build Release >&2 || exit 1

script="" run_switch=0
for a in "$@"; do
    case $a in
        -S | -X | -Q | -R | -P | -B* | -S* ) run_switch=1 ;;
        -*) ;;
        *) [ -z "$script" ] && script=$a ;;
    esac
done
if [ -z "$script" ]; then
    exec "$qv_root/build/quorvan" "$@"
fi
args=("$@")
[ $run_switch = 1 ] || args=(-S "${args[@]}")

marker=$(mktemp)
"$qv_root/build/quorvan" "${args[@]}"
code=$?

case $code in
    0) outcome="completed" ;;
    1) outcome="ended by a program error" ;;
    2) outcome="ended by a script error" ;;
    3) outcome="halted" ;;
    4) outcome="stopped at a part of the solver that is not built yet" ;;
    5) outcome="ended without the answer it was asked for" ;;
    6) outcome="completed, but some outputs could not be written" ;;
    99) outcome="not run: the script does not exist" ;;
    *) outcome="ended with exit code $code" ;;
esac
path=$script
[ -f "$path" ] || path="$script.pde"
dir=$(dirname "$path")
base=$(basename "$path"); base=${base%.pde}
echo
echo "Run of $path: $outcome (exit code $code)"
if [ -f "$dir/$base.log" ]; then
    echo "  run log:   $dir/$base.log"
    # What the run reported: its summaries, errors and final error estimates.
    grep -E '^\s*\+[0-9:]+\|\s*(\*\*\*\*\*|SUMMARY|Summary|  )' "$dir/$base.log" | sed -e 's/^ *+[0-9:]*| */    /' | tail -n 40
fi
[ -f "$dir/$base.pg6" ] && echo "  plot file: $dir/$base.pg6"
exports=$(find "$dir" -maxdepth 2 -newer "$marker" -type f ! -name "$base.log" ! -name "$base.pg6" ! -name "$base.dbg" 2>/dev/null | sort)
if [ -n "$exports" ]; then
    echo "  exports:"
    echo "$exports" | sed -e 's/^/    /'
fi
rm -f "$marker"
exit $code
