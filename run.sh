#!/usr/bin/env bash
# Installs what is missing, builds the release program and runs a script:
#   ./run.sh examples/heat.pde [switches]
# The build's output goes to build/build.log; the screen shows one progress
# line.  A script named without a run switch (-S, -R, -X, -Q, -P or -B<n>)
# runs hidden: -S is added, so no display is needed; name -R or -X to run it
# in the window instead.  Afterwards the run's outcome and exit code are
# printed, with the summaries and errors its run log reports and where its
# run log, plot file and exports are.  Without a script the program starts
# with the switches as given (the window, or --help).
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

# Files this run leaves are newer than the marker.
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
# The script as the program takes it: the name given, else with .pde added.
path=$script
[ -f "$path" ] || [[ $path == *.pde ]] || path="$script.pde"
dir=$(dirname "$path")
base=$(basename "$path"); base=${base%.pde}
echo
echo "Run of $path: $outcome (exit code $code)"
if [ -f "$dir/$base.log" ] && [ "$dir/$base.log" -nt "$marker" ]; then
    echo "  run log:   $dir/$base.log"
    # What the run reported: its summaries, errors and final error estimates.
    grep -E '^\s*\+[0-9:]+\|\s*(\*\*\*\*\*|SUMMARY|Summary|  )' "$dir/$base.log" | sed -e 's/^ *+[0-9:]*| */    /' | tail -n 40
fi
[ -f "$dir/$base.pg6" ] && [ "$dir/$base.pg6" -nt "$marker" ] && echo "  plot file: $dir/$base.pg6"
# The run's exports: the files it wrote under its own name (script_... and
# script.ext) and under the names its script gives (FILE 'name'); the run
# log does not list them.  Another script's files in the folder are not.
if [ -f "$path" ]; then
    named=$(grep -oiE "FILE[[:space:]]*=?[[:space:]]*'[^']+'" "$path" | sed -E "s/^[^']*'([^']*)'$/\1/")
    exports=$(find "$dir" -maxdepth 1 -type f -newer "$marker" ! -name "$base.log" ! -name "$base.pg6" ! -name "$base.dbg" |
        while IFS= read -r f; do
            name=$(basename "$f")
            case $name in
                "$base".* | "$base"_*) echo "$f" ;;
                *) grep -qxF "$name" <<< "$named" && echo "$f" ;;
            esac
        done | sort)
    if [ -n "$exports" ]; then
        echo "  exports:"
        echo "$exports" | sed -e 's/^/    /'
    fi
fi
rm -f "$marker"
exit $code
