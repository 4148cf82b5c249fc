#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   ./test.sh                  release build in build/
#   QV_SANITIZE=1 ./test.sh    also a debug build with address and undefined sanitizers
#   QV_TSAN=1 ./test.sh        also a debug build with the thread sanitizer
#   QV_FUZZ=1 ./test.sh        also a clang build with the reader's libFuzzer target (needs clang)
set -eu
. "$(dirname "$0")/tools/setup.sh"
qv_install
qv_comma_locale
qv_build build Release
(cd "$qv_root/build" && ctest --output-on-failure -j "$(qv_jobs)")
if [ "${QV_SANITIZE:-0}" = 1 ]; then
    qv_build build-asan Debug -DQV_SANITIZE=ON -DQV_BENCH=OFF
    (cd "$qv_root/build-asan" && ctest --output-on-failure -j "$(qv_jobs)")
fi
if [ "${QV_TSAN:-0}" = 1 ]; then
    qv_build build-tsan Debug -DQV_TSAN=ON -DQV_BENCH=OFF
    (cd "$qv_root/build-tsan" && ctest --output-on-failure -j "$(qv_jobs)")
fi
if [ "${QV_FUZZ:-0}" = 1 ]; then
    if command -v clang++ > /dev/null; then
        CC=clang CXX=clang++ qv_build build-fuzz Debug -DQV_FUZZ=ON -DQV_BENCH=OFF
        (cd "$qv_root/build-fuzz" && ctest --output-on-failure -j "$(qv_jobs)" -R "fuzz")
    else
        echo "QV_FUZZ: clang++ is not installed (apt-get install clang libclang-rt-14-dev); the libFuzzer run is skipped"
    fi
fi
