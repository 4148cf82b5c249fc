#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   ./test.sh                  release build in build/, then the build without
#                              the window in build-hidden/ (-DQV_WINDOW=OFF: no
#                              Qt linked, quorvan runs scripts hidden only)
#                              and the double-double tests built with
#                              -march=native in build-native/
#   QV_SANITIZE=1 ./test.sh    also a debug build with address and undefined sanitizers
#   QV_TSAN=1 ./test.sh        also a debug build with the thread sanitizer
#   QV_FUZZ=1 ./test.sh        also a clang build with the reader's libFuzzer target (needs clang)
# Each build's output goes to DIR/build.log and each test run's to
# DIR/test.log; the screen shows a progress line for each, the failed tests'
# output and ctest's closing lines.  With CI set, warnings are errors.
set -eu
. "$(dirname "$0")/tools/setup.sh"
qv_install
qv_comma_locale

# Runs ctest in DIR with ARGS, the whole output in DIR/test.log; the screen
# shows a count of the tests done, then the output of each failed test and
# ctest's lines from its pass count on.  Fails as ctest does.
qv_test() {
    local dir=$1; shift
    local log="$qv_root/$dir/test.log" line rc=0
    set -o pipefail
    (cd "$qv_root/$dir" && ctest --output-on-failure -j "$(qv_jobs)" "$@") 2>&1 | tee "$log" |
        while IFS= read -r line; do
            if [[ $line =~ ^\ *([0-9]+/[0-9]+)\ Test\ + ]]; then
                printf '\rTesting %s: %s' "$dir" "${BASH_REMATCH[1]}"
            fi
        done || rc=$?
    set +o pipefail
    printf '\n'
    # A failed test's output: from its ***Failed (or Timeout, Exception) line
    # to the next test's line.
    awk '/^ *[0-9]+\/[0-9]+ Test +#/ { show = ($0 ~ /\*\*\*/) }
         /^ +Start +[0-9]+: / { if (show) show = 0; else next }
         /tests passed/ { exit }
         show' "$log" | head -n 400
    sed -n '/tests passed/,$p' "$log"
    [ -s "$log" ] && grep -q 'tests passed' "$log" || tail -n 20 "$log"
    echo "(the whole test output is $log)"
    return $rc
}

# A slow build's first test run starts its longest tests first, as a run
# with its own timings would: CTest schedules by the times of the last run
# (Testing/Temporary/CTestCostData.txt), which it takes from the release
# build's until the folder has its own.  Otherwise the longest end-to-end
# runs may start last and hold the run long after the rest have ended.
qv_seed_costs() {
    local from="$qv_root/build/Testing/Temporary/CTestCostData.txt" to="$qv_root/$1/Testing/Temporary"
    [ -f "$from" ] && [ ! -f "$to/CTestCostData.txt" ] || return 0
    mkdir -p "$to"
    sed '/^---$/q' "$from" > "$to/CTestCostData.txt"
}

# The whole build includes the programs: its start dates their stamp (run.sh then skips its build).
mkdir -p "$qv_root/build"
started=$(mktemp "$qv_root/build/.stamp.XXXXXX")
qv_build_quiet build Release build.log "Building the tests" || { rm -f "$started"; exit 1; }
mv -f "$started" "$qv_root/build/programs.stamp"
qv_test build
# Without the window: the libraries below it (from the cache of the release
# build), the program core and a quorvan that links no Qt; its tests are
# those below the window and the end-to-end runs.
qv_configure_args=(-DQV_WINDOW=OFF -DQV_BENCH=OFF)
qv_build_quiet build-hidden Release build.log "Building without the window"
if ldd "$qv_root/build-hidden/quorvan" | grep -i qt; then
    echo "build-hidden/quorvan links Qt"
    exit 1
fi
qv_test build-hidden
# The double-double arithmetic and the vectors built on it, compiled for this
# processor: where it has fused multiply-add, the build must still keep
# products rounded (-ffp-contract=off) for the error-free transformations.
qv_configure_args=(-DQV_WINDOW=OFF -DQV_BENCH=OFF -DCMAKE_CXX_FLAGS=-march=native)
qv_native_tests=(base_containers_ddouble_test base_containers_ddvector_test numeric_vecmembers_test numeric_vecinstances_test)
qv_build_quiet build-native Release build.log "Building the double-double tests for this processor" "${qv_native_tests[@]}"
qv_test build-native -R '^(DDouble|DDVector|ContainerMembers|VectorInstance)\.'
if [ "${QV_SANITIZE:-0}" = 1 ]; then
    qv_configure_args=(-DQV_SANITIZE=ON -DQV_BENCH=OFF)
    qv_build_quiet build-asan Debug build.log "Building with the sanitizers"
    qv_seed_costs build-asan
    # An undefined-behaviour report fails its test instead of being printed only;
    # what the D-Bus library keeps to the end is no leak of ours (tools/lsan.supp).
    UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1} \
        LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$qv_root/tools/lsan.supp} qv_test build-asan
fi
if [ "${QV_TSAN:-0}" = 1 ]; then
    qv_configure_args=(-DQV_TSAN=ON -DQV_BENCH=OFF)
    qv_build_quiet build-tsan Debug build.log "Building with the thread sanitizer"
    qv_seed_costs build-tsan
    # Qt's own threads, which the sanitizer cannot see into, are left out (tools/tsan.supp).
    TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$qv_root/tools/tsan.supp} qv_test build-tsan
fi
if [ "${QV_FUZZ:-0}" = 1 ]; then
    if command -v clang++ > /dev/null; then
        qv_configure_args=(-DQV_FUZZ=ON -DQV_BENCH=OFF)
        # Only what the fuzz rows run: the program, the two drivers and the
        # libFuzzer targets (the test programs are built and run above).
        CC=clang CXX=clang++ qv_build_quiet build-fuzz Debug build.log "Building the fuzz targets" \
            quorvan qvfuzz qvrunfuzz fuzz_reader fuzz_tables fuzz_transfers fuzz_dxfs fuzz_plotfiles
        qv_test build-fuzz -R "fuzz"
    else
        echo "QV_FUZZ: clang++ is not installed (apt-get install clang libclang-rt-14-dev); the libFuzzer run is skipped"
    fi
fi
