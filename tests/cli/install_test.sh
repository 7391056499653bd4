#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds examples/fit_demo.c
# against the installed copy only, once through find_package(Tavrix) and once
# through pkg-config, and runs both; the installed programs run too.
# Arguments: CMAKE BUILD_DIR C_COMPILER FIT_DEMO_SOURCE CONSUMER_DIR [EXTRA_CFLAGS]
set -euo pipefail
cmake=$1 build=$2 cc=$3 demo=$4 consumer=$5 extra=${6:-}

prefix=$(mktemp -d /tmp/tavrix-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT

"$cmake" --install "$build" --prefix "$prefix" > "$prefix.log" || { cat "$prefix.log"; exit 1; }
rm -f "$prefix.log"

libdir=$(dirname "$(find "$prefix" -name 'libtavrix.so' | head -n 1)")
for f in include/tavrix.h bin/tavrix-train bin/tavrix-predict; do
  [ -e "$prefix/$f" ] || { echo "missing $f"; exit 1; }
done
for f in "$libdir/pkgconfig/tavrix.pc" "$libdir/cmake/Tavrix/TavrixConfig.cmake" \
         "$libdir/cmake/Tavrix/TavrixConfigVersion.cmake" "$libdir/cmake/Tavrix/TavrixTargets.cmake"; do
  [ -e "$f" ] || { echo "missing $f"; exit 1; }
done
soname=$(objdump -p "$libdir/libtavrix.so" | awk '/SONAME/ {print $2}')
[ "$soname" = "libtavrix.so.1" ] || { echo "SONAME is '$soname'"; exit 1; }
[ -e "$libdir/$soname" ] || { echo "missing $soname"; exit 1; }

# Nothing of the source or build tree may leak into the package files.
if grep -rl -e "$(cd "$build" && pwd)" -e "$(cd "$(dirname "$demo")/.." && pwd)/include" \
     "$libdir/cmake" "$libdir/pkgconfig"; then
  echo "package files refer to the build or source tree"; exit 1
fi

# find_package: a tiny CMake project.
"$cmake" -S "$consumer" -B "$prefix/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$extra" -DFIT_DEMO_SOURCE="$demo" > "$prefix/cmake.log" \
  || { cat "$prefix/cmake.log"; exit 1; }
"$cmake" --build "$prefix/consumer" > "$prefix/build.log" || { cat "$prefix/build.log"; exit 1; }

# pkg-config: a plain compiler line.
# shellcheck disable=SC2046,SC2086
"$cc" $extra "$demo" -o "$prefix/fit_demo_pc" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs tavrix) -lm

"$prefix/consumer/fit_demo" > "$prefix/out_cmake.txt"
LD_LIBRARY_PATH="$libdir" "$prefix/fit_demo_pc" > "$prefix/out_pc.txt"
# Same library, same data: the same printed fits, timings aside.
strip_times() { sed -E 's/wall time .*//' "$1"; }
if ! diff <(strip_times "$prefix/out_cmake.txt") <(strip_times "$prefix/out_pc.txt") > /dev/null; then
  echo "the two builds printed different fits"; exit 1
fi
grep -q "Dense Poisson" "$prefix/out_cmake.txt" || { echo "fit_demo output incomplete"; exit 1; }

# The installed programs find the installed library through their run path.
printf '1 1:1 2:0.5\n0 1:-1\n1 2:2\n0 1:-0.5 2:-1\n' > "$prefix/d.svm"
"$prefix/bin/tavrix-train" "$prefix/d.svm" "$prefix/m.txt"
"$prefix/bin/tavrix-predict" "$prefix/d.svm" "$prefix/m.txt" "$prefix/p.txt"
[ "$(wc -l < "$prefix/p.txt")" -eq 4 ] || { echo "prediction count"; exit 1; }
echo "install test passed: $prefix"
