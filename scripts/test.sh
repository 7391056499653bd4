#!/usr/bin/env bash
# Runs every test: the C++ tests in a release build and in an
# AddressSanitizer + UndefinedBehaviorSanitizer build, then the R package check.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

jobs=$(nproc)
summary=()

run_cxx() {
  local name=$1; shift
  local dir="$root/build/$name"
  cmake -S "$root" -B "$dir" "$@" -DTAVRIX_BUILD_BENCH=ON
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
  summary+=("$name: C++ tests passed")
}

run_cxx release -DCMAKE_BUILD_TYPE=Release
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_cxx sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIX_SANITIZE=ON

if [ -d r ]; then
  bash scripts/check-r-package.sh
  summary+=("R CMD check passed")
fi

printf '%s\n' "${summary[@]}"
