#!/usr/bin/env bash
# Installs the R package from the current checkout into a private library, building
# from a staged copy so the shared working tree gets no build products.
# Usage: install_r_package.sh LIBDIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
lib=${1:?library directory}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$lib" "$stage/r"
cp -r "$root/include" "$root/src" "$stage/"
(cd "$root/r" && tar --exclude='src/core' --exclude='*.o' --exclude='*.so' -cf - .) | tar -xf - -C "$stage/r"
R CMD INSTALL --no-test-load --library="$lib" "$stage/r"
