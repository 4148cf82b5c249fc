#!/usr/bin/env bash
# Installs what is missing, builds the release program and runs it:
#   ./run.sh examples/heat.pde [switches]
set -eu
. "$(dirname "$0")/tools/setup.sh"
qv_install
qv_build build Release >&2
exec "$qv_root/build/quorvan" "$@"
