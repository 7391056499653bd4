#!/usr/bin/env bash
# Runs R package test files under valgrind memcheck: no invalid access, no use
# of uninitialised values and no definite leak may come from the package.
# Reports that belong to R, OpenBLAS or libgomp are suppressed by
# scripts/valgrind-r.supp. Slow (about 30x a normal run), so not part of
# scripts/test.sh. The package is built from this checkout and installed into
# a private library unless TAVRIX_R_LIB names one that holds it.
# Usage: valgrind-r.sh [test-file ...]   (default: the bridge-level files)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${TAVRIX_VALGRIND_DIR:-$root/build/valgrind-r}
mkdir -p "$out"

lib=${TAVRIX_R_LIB:-}
if [ -z "$lib" ]; then
  lib="$out/lib"
  mkdir -p "$lib"
  tarball=$(bash "$root/scripts/build-r-package.sh" "$out" | tail -n 1)
  R CMD INSTALL --no-test-load -l "$lib" "$tarball" >"$out/install.log" 2>&1
fi

files=("$@")
if [ "${#files[@]}" -eq 0 ]; then
  files=(test-bridge-failures.R test-bridge-result.R test-hostile-input.R
         test-caller-memory.R test-path.R test-cv.R test-registration.R test-gctorture.R)
fi

# One thread each: valgrind serialises threads anyway, and OpenBLAS's
# AVX-512 kernels are beyond valgrind's decoder.
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 OPENBLAS_CORETYPE=Haswell
# Tests that skip on CRAN run here. gctorture under valgrind is slow, so its
# file skips unless TAVRIX_GCTORTURE says otherwise: routines (any value but 0
# and 1) tortures the registered routines, 1 the R functions around them too.
export NOT_CRAN=true
export TAVRIX_GCTORTURE=${TAVRIX_GCTORTURE:-0}
driver="$out/driver.R"
cat >"$driver" <<'EOF'
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[[1]], .libPaths()))
suppressPackageStartupMessages({library(testthat); library(Tavrix)})
failed <- 0
for (f in args[-(1:2)]) {
  started <- proc.time()[["elapsed"]]
  r <- as.data.frame(test_file(file.path(args[[2]], f), reporter = "summary",
                               package = "Tavrix", load_package = "installed"))
  failed <- failed + sum(r$failed) + sum(r$error)
  cat(sprintf("valgrind-r: %s: %d expectations, %d failed, %d errors, %.0f s\n", f,
              sum(r$nb), sum(r$failed), sum(r$error), proc.time()[["elapsed"]] - started))
}
if (failed > 0) quit(status = 2)
EOF

log="$out/valgrind.log"
vg="valgrind --tool=memcheck --error-exitcode=1 --track-origins=yes
    --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite
    --suppressions=$root/scripts/valgrind-r.supp --log-file=$log"
status=0
R -d "$vg" --vanilla --no-echo -f "$driver" --args "$lib" "$root/r/tests/testthat" \
  "${files[@]}" || status=$?
grep -E 'ERROR SUMMARY|definitely lost' "$log" || true
if [ "$status" -ne 0 ]; then
  echo "valgrind-r: failed (status $status); see $log" >&2
  exit 1
fi
echo "valgrind-r: passed"
