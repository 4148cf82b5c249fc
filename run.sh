#!/usr/bin/env bash
# Installs what is missing, builds the release program and runs it:
#   ./run.sh examples/heat.pde [switches]
# The build's output goes to build/build.log; the screen shows one progress line.
set -eu
. "$(dirname "$0")/tools/setup.sh"
qv_install >&2
qv_build_program build Release >&2
exec "$qv_root/build/quorvan" "$@"
