#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time, starting from
# the seed corpus in fuzz/corpus/<target>/. Any finding (crash, sanitizer
# report, broken interface invariant, leak, timeout, memory blow-up) fails the
# script; the reproducer is left in the run folder named in the output.
#
#   TAVRIX_FUZZ_SECONDS  run time per target (default 60)
#   TAVRIX_FUZZ_BUILD    build folder (default build/fuzz)
#   TAVRIX_FUZZ_TARGETS  targets to run (default "fit infer")
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${TAVRIX_FUZZ_SECONDS:-60}
build=${TAVRIX_FUZZ_BUILD:-$root/build/fuzz}
targets=${TAVRIX_FUZZ_TARGETS:-fit infer}

for tool in clang++ cmake; do
  command -v "$tool" >/dev/null || { echo "fuzz: $tool not found (scripts/install-deps.sh)"; exit 1; }
done

cmake -S "$root/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$(nproc)"

# One BLAS thread: the library is single-threaded and the runs stay reproducible.
export OPENBLAS_NUM_THREADS=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

summary=()
for target in $targets; do
  run="$build/run-$target"
  rm -rf "$run"
  mkdir -p "$run/corpus"
  echo "fuzz: $target for ${seconds}s"
  status=0
  # The first corpus folder receives new inputs; the seed folder is only read.
  "$build/${target}_fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 \
    -max_len=1024 -print_final_stats=1 -artifact_prefix="$run/" \
    "$run/corpus" "$root/fuzz/corpus/$target" >"$run/log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$run/log")
  if [ "$status" -ne 0 ] || ls "$run" | grep -qE '^(crash|leak|timeout|oom)-'; then
    grep -E 'ERROR|SUMMARY|invariant|runtime error' "$run/log" | head -20 || true
    echo "fuzz: $target FAILED (exit $status); reproducer and log in $run"
    exit 1
  fi
  summary+=("fuzz $target: ${runs:-?} runs in ${seconds}s, ${rate:-?} exec/s, no finding")
done
printf '%s\n' "${summary[@]}"
