#!/usr/bin/env bash
# Builds the self-contained source tarball of the R package: stages a copy of
# r/ with the library's core sources brought into src/core, then runs
# R CMD build on the staged copy. Usage: build-r-package.sh [output-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/r}
mkdir -p "$out"
out=$(cd "$out" && pwd)

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
pkg="$stage/Tavrix"
mkdir -p "$pkg"
# r/ without build leftovers or a checkout's own core copy.
(cd "$root/r" && tar cf - --exclude=./src/core --exclude='*.o' --exclude='*.so' \
  --exclude=./src/Makevars .) | (cd "$pkg" && tar xf -)

core="$pkg/src/core"
mkdir -p "$core/include" "$core/src"
cp "$root"/include/*.h "$core/include/"
for dir in "$root"/src/*/; do
  sub=$(basename "$dir")
  # The MPI front end is a library of its own; the package never needs it.
  [ "$sub" = mpi ] && continue
  mkdir -p "$core/src/$sub"
  find "$dir" -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' \) -exec cp {} "$core/src/$sub/" \;
done

version=$(sed -n 's/^Version: *//p' "$pkg/DESCRIPTION")
rm -f "$out/Tavrix_$version.tar.gz"
(cd "$out" && R CMD build --no-build-vignettes "$pkg")
echo "$out/Tavrix_$version.tar.gz"
