#!/usr/bin/env bash
# Regenerates the peer comparison: installs missing peers, builds the library and the
# C runners, installs the R package privately, generates the problems (cached), runs
# every tool over its tolerance ladder and writes the report. The full-size report is
# also placed in bench/README.md.
#
# Usage: scripts/bench-peers.sh [--size small|full] [--repeats N] [--timeout S] [--budget S]
#                               [--long S] [--problems a,b] [--tools x,y] [--merge]
#                               [--merge-tools]
#                               [--no-r-package] [--no-build] [--report-only] [--path-cv]
# --merge keeps the stored results of the problems not run this time; --merge-tools keeps
# every stored result but those of the tools run this time; --no-build reuses
# the library, runners and R package already built; --report-only runs nothing and
# rewrites the report from the stored results. --path-cv also times the ridge path and
# cv.tavrix against cv.glmnet (bench/peers/path_cv.py; with --report-only it runs alone,
# with the R package already installed).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
peers="$root/bench/peers"

size=small
pass=()
r_package=1
build=1
path_cv=0
while (($#)); do
  case $1 in
    --size) size=$2; shift 2 ;;
    --repeats|--timeout|--budget|--long|--problems|--tools) pass+=("$1" "$2"); shift 2 ;;
    --merge|--merge-tools) pass+=("$1"); shift ;;
    --no-r-package) r_package=0; shift ;;
    --no-build) build=0; r_package=0; shift ;;
    --report-only) pass+=("$1"); build=0; r_package=0; shift ;;
    --path-cv) path_cv=1; shift ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done

export PEERS_BUILD=${PEERS_BUILD:-/tmp/bench-peers-build}
export PEERS_BIN=${PEERS_BIN:-/tmp/bench-peers-bin}
export PEERS_RLIB=${PEERS_RLIB:-/tmp/bench-peers-rlib}
# The Python package of this checkout, installed privately: the one in the system's
# site-packages may come from another commit.
export PEERS_PY=${PEERS_PY:-/tmp/bench-peers-py}
export PYTHONPATH="$PEERS_PY${PYTHONPATH:+:$PYTHONPATH}"

bash "$peers/setup.sh"

if ((build)); then
  # The library as users get it: the shared object of a release build.
  cmake -S "$root" -B "$PEERS_BUILD" -DCMAKE_BUILD_TYPE=Release \
    -DTAVRIX_BUILD_TESTS=OFF -DTAVRIX_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$PEERS_BUILD" --target tavrix tavrix_static -j "$(nproc)" >/dev/null

  mkdir -p "$PEERS_BIN"
  cflags=(-O2 -std=c11 -Wall -Wextra -Wpedantic -Werror)
  peer_io="$PEERS_BUILD/peer_io.o"
  cc "${cflags[@]}" -c -o "$peer_io" "$peers/peer_io.c"
  cc "${cflags[@]}" -I"$root/include" -o "$PEERS_BIN/run_tavrix" \
    "$peers/run_tavrix.c" "$peer_io" -L"$PEERS_BUILD" -ltavrix -Wl,-rpath,"$PEERS_BUILD" -lm
  # Its untimed twin, linked with the library's internals, reports product counts.
  cc "${cflags[@]}" -DPEER_COUNT_PRODUCTS -I"$root/include" -c -o "$PEERS_BUILD/count_tavrix.o" \
    "$peers/run_tavrix.c"
  c++ -O2 -std=c++17 -Wall -Wextra -Werror -DEIGEN_USE_BLAS -I"$root/include" -I"$root/src" \
    -I/usr/include/eigen3 -c -o "$PEERS_BUILD/count_products.o" "$peers/count_products.cpp"
  c++ -fopenmp -o "$PEERS_BIN/count_tavrix" "$PEERS_BUILD/count_tavrix.o" "$peer_io" \
    "$PEERS_BUILD/count_products.o" "$PEERS_BUILD/libtavrix_static.a" -lopenblas -lm
  cc "${cflags[@]}" -o "$PEERS_BIN/run_liblinear" "$peers/run_liblinear.c" "$peer_io" -llinear
fi

# Hash of the files under the given paths (after the excluded build path) whose names
# match the patterns after --: a private package is rebuilt when it changes.
source_stamp() {
  local skip=$1 paths=() match=()
  shift
  while [ "$1" != -- ]; do paths+=("$1"); shift; done
  shift
  for name in "$@"; do match+=(-o -name "$name"); done
  (cd "$root" && find "${paths[@]}" -type f \( "${match[@]:1}" \) -not -path "$skip" -print0 |
     sort -z | xargs -0 sha1sum | sha1sum | cut -c1-40)
}

# Reinstall the R package only when its sources or the core changed.
if ((r_package)) && [ -d "$root/r" ]; then
  stamp=$(source_stamp 'r/src/core/*' include src r -- '*.h' '*.cpp' '*.R' DESCRIPTION NAMESPACE \
            configure '*.in')
  if [ "$(cat "$PEERS_RLIB/.stamp" 2>/dev/null)" != "$stamp" ]; then
    if bash "$peers/install_r_package.sh" "$PEERS_RLIB" >"$PEERS_BIN/r-install.log" 2>&1; then
      echo "$stamp" >"$PEERS_RLIB/.stamp"
    else
      echo "R package did not install (see $PEERS_BIN/r-install.log); tavrix-r is skipped" >&2
      rm -rf "$PEERS_RLIB/Tavrix"
    fi
  fi
fi

# Rebuild the private Python package only when its sources or the core changed; built from
# a staged copy so the working tree gets no build products.
if ((build)) && [ -f "$root/python/setup.py" ]; then
  stamp=$(source_stamp 'python/build/*' include src python CMakeLists.txt -- '*.h' '*.cpp' '*.py' \
            '*.toml' '*.cfg' CMakeLists.txt)
  if [ "$(cat "$PEERS_PY/.stamp" 2>/dev/null)" != "$stamp" ]; then
    stage=$(mktemp -d)
    cp -r "$root/include" "$root/src" "$root/CMakeLists.txt" "$stage/"
    (cd "$root" && tar --exclude='python/build' --exclude='*.so' -cf - python) | tar -xf - -C "$stage"
    rm -rf "$PEERS_PY"
    if (cd "$stage" && /usr/bin/python3 -m pip install --no-build-isolation --no-deps --no-index \
          --target "$PEERS_PY" ./python) >"$PEERS_BIN/py-install.log" 2>&1; then
      echo "$stamp" >"$PEERS_PY/.stamp"
    else
      echo "Python package did not build (see $PEERS_BIN/py-install.log); tavrix-py uses" \
        "whatever /usr/bin/python3 imports" >&2
      rm -rf "$PEERS_PY"
    fi
    rm -rf "$stage"
  fi
fi

mkdir -p "$peers/results"
report="$peers/results/report-$size.md"
cd "$peers"
/usr/bin/python3 gen.py --size "$size"
if ((path_cv)); then
  R_LIBS="$PEERS_RLIB" /usr/bin/python3 path_cv.py --size "$size"
fi
/usr/bin/python3 bench.py --size "$size" --report "$report" "${pass[@]}"

if [ "$size" = full ]; then
  /usr/bin/python3 - "$root/bench/README.md" "$report" <<'PY'
import sys
readme, report = sys.argv[1], sys.argv[2]
start, end = "<!-- peers-report:start -->", "<!-- peers-report:end -->"
text = open(readme).read()
body = open(report).read()
head, rest = text.split(start, 1)
tail = rest.split(end, 1)[1]
open(readme, "w").write(head + start + "\n" + body + "\n" + end + tail)
PY
  echo "bench/README.md updated"
fi
