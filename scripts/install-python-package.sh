#!/usr/bin/env bash
# Builds and installs the Python package tavrix (python/) into Debian's
# /usr/bin/python3 from this checkout: no network, no build isolation (the
# build uses Debian's setuptools, pybind11 and numpy), no dependency lookup.
set -euo pipefail
cd "$(dirname "$0")/.."

python=/usr/bin/python3
bash scripts/install-deps.sh

flags=(--no-build-isolation --no-deps --no-index)
# Debian marks its interpreter as externally managed (PEP 668); pip 23 then
# refuses to install unless told that this is intended.
marker="$("$python" -c 'import sysconfig; print(sysconfig.get_path("stdlib"))')/EXTERNALLY-MANAGED"
if [ -f "$marker" ] && "$python" -m pip install --help | grep -q -- --break-system-packages; then
  flags+=(--break-system-packages)
fi

# pip builds the local directory in place (objects in python/build), so
# setup.py finds the core sources in ../include and ../src.
"$python" -m pip install "${flags[@]}" ./python
"$python" -c 'import tavrix, tavrix._core as c; print("tavrix", tavrix.__version__, "installed; library solver choice:", c.HAS_AUTO_SOLVER)'
