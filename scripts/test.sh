#!/usr/bin/env bash
# Runs every test: the C++ tests in a release build and in an
# AddressSanitizer + UndefinedBehaviorSanitizer build (leak checks on), the
# concurrent-fit tests under ThreadSanitizer, the
# libFuzzer targets for a bounded time each, then the R package check.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

jobs=$(nproc)
summary=()

started=$SECONDS
stage() { summary+=("$1 ($((SECONDS - started)) s)"); started=$SECONDS; }

run_cxx() {
  local name=$1; shift
  local dir="$root/build/$name"
  cmake -S "$root" -B "$dir" "$@"
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
  stage "$name: C++ tests passed"
}

# The release build compiles the benchmarks too, so they never rot.
run_cxx release -DCMAKE_BUILD_TYPE=Release -DTAVRIX_BUILD_BENCH=ON
# -O1 with line tables: sanitizer reports keep their file and line, and the
# Eigen-heavy tests compile in about half the time -O2 -g takes.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_cxx sanitize -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -g1 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELEASE="-O1 -g1 -DNDEBUG" -DTAVRIX_SANITIZE=ON

# ThreadSanitizer over fits run from many caller threads at once. The OpenMP
# runtime and OpenBLAS are not instrumented, so both stay on one thread here.
tsan="$root/build/tsan"
cmake -S "$root" -B "$tsan" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -g1 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELEASE="-O1 -g1 -DNDEBUG" -DTAVRIX_SANITIZE_THREAD=ON -DTAVRIX_BUILD_EXAMPLES=OFF
cmake --build "$tsan" --target test_threads -j "$jobs"
TSAN_OPTIONS=halt_on_error=1 OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 "$tsan/tests/test_threads"
stage "thread sanitizer: concurrent fits passed"

fuzz_log="$root/build/fuzz.log"
mkdir -p "$root/build"
bash scripts/fuzz.sh 2>&1 | tee "$fuzz_log"   # pipefail: a finding fails here
while IFS= read -r line; do summary+=("$line"); done < <(grep '^fuzz ' "$fuzz_log")
stage "fuzzing: no finding"

if [ -d r ]; then
  bash scripts/check-r-package.sh
  stage "R CMD check passed"
fi

# --- Python package: installed from this checkout, then its tests ---
bash scripts/install-python-package.sh
/usr/bin/python3 -m pytest -q python/tests
stage "Python package tests passed"
# --- end of the Python package stage ---

printf '%s\n' "${summary[@]}"
