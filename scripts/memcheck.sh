#!/usr/bin/env bash
# Memory checks of the C interface:
#  1. valgrind memcheck over examples/long_run (a rotation of every family,
#     inner solver, storage and intercept setting, with inference and one
#     failing call per round) and over the hardening tests: no invalid access,
#     no use of uninitialised values, no definite or indirect leak;
#  2. the full-size examples/fit_demo and a 2000-round long_run in the
#     AddressSanitizer build, whose LeakSanitizer checks every block at exit
#     (fit_demo is too slow under valgrind);
#  3. 10,000 rounds of examples/long_run in the release build, whose resident
#     memory must stay flat, and the 10^7-row dense fit of the hardening tests.
# The build folders are the ones scripts/test.sh uses, so after it nothing is
# rebuilt. Any error fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
release=${TAVRIX_RELEASE_BUILD:-$root/build/release}
sanitize=${TAVRIX_SANITIZE_BUILD:-$root/build/sanitize}
jobs=$(nproc)

command -v valgrind >/dev/null || { echo "memcheck: valgrind not found (scripts/install-deps.sh)"; exit 1; }

export OPENBLAS_NUM_THREADS=1

cmake -S "$root" -B "$release" -DCMAKE_BUILD_TYPE=Release -DTAVRIX_BUILD_BENCH=ON >/dev/null
cmake --build "$release" -j "$jobs" --target long_run fit_demo test_hardening

vg=(valgrind --tool=memcheck --error-exitcode=99 --leak-check=full
    --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect
    --track-origins=yes --quiet)

echo "memcheck: valgrind long_run"
"${vg[@]}" "$release/examples/long_run" 112 0

echo "memcheck: valgrind hardening tests"
"${vg[@]}" "$release/tests/test_hardening" --gtest_brief=1 \
  --gtest_filter='-LargeDense.*'

cmake -S "$root" -B "$sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIX_SANITIZE=ON \
  -DTAVRIX_BUILD_BENCH=ON >/dev/null
cmake --build "$sanitize" -j "$jobs" --target long_run fit_demo
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
echo "memcheck: sanitizers fit_demo"
"$sanitize/examples/fit_demo" >/dev/null
echo "memcheck: sanitizers long_run"
"$sanitize/examples/long_run" 2000 0

echo "memcheck: long run, release"
"$release/examples/long_run" 10000

echo "memcheck: 10^7 rows, release"
"$release/tests/test_hardening" --gtest_brief=1 --gtest_filter='LargeDense.*' \
  --gtest_also_run_disabled_tests

echo "memcheck: passed"
