#!/usr/bin/env bash
# Builds the R package tarball and runs R CMD check on it (tests included);
# fails when the check reports an ERROR or a WARNING.
# Usage: check-r-package.sh [output-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/r}

tarball=$(bash "$root/scripts/build-r-package.sh" "$out" | tail -n 1)
cd "$(dirname "$tarball")"
export MAKEFLAGS=${MAKEFLAGS:--j$(nproc)}
# This check is the project's own, not CRAN's: tests kept off CRAN run too.
export NOT_CRAN=${NOT_CRAN:-true}
status=0
R CMD check --no-manual "$(basename "$tarball")" 2>&1 | tee check.log || status=$?

if [ "$status" -ne 0 ] || grep -Eq '^Status:.*(ERROR|WARNING)' check.log; then
  echo "R CMD check failed; see $(pwd)/Tavrix.Rcheck" >&2
  exit 1
fi
grep -q '^Status:' check.log
