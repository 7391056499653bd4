#!/usr/bin/env bash
# The library's main job, end to end: builds the shared library, fits sparse
# logistic and Poisson models through the C interface, then installs the R
# package into a private library and fits real data sets from R.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install-deps.sh

build="$root/build/demo"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVRIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target tavrix fit_demo >/dev/null
echo "== C interface =="
"$build/examples/fit_demo"

if [ -f r/DESCRIPTION ] && [ -f scripts/demo-r.R ]; then
  echo
  echo "== R package =="
  lib="$root/build/demo/Rlib"
  out="$root/build/demo/output"
  mkdir -p "$lib" "$out"
  R CMD INSTALL --no-test-load -l "$lib" r >"$build/r-install.log" 2>&1 || {
    cat "$build/r-install.log"; exit 1; }
  Rscript scripts/demo-r.R "$lib" "$out"
fi
