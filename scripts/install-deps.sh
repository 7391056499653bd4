#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the R package need.
# Safe to run repeatedly: it only calls apt-get when something is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libeigen3-dev libopenblas-dev libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev valgrind
  r-base-dev r-cran-rcpp r-cran-rcppeigen r-cran-matrix r-cran-testthat
  r-cran-glmnet r-cran-sandwich r-cran-mass r-cran-statmod
  r-cran-generics r-cran-broom r-cran-tibble
  libopenmpi-dev openmpi-bin
  python3-dev python3-pip python3-setuptools python3-wheel pybind11-dev python3-pybind11 python3-numpy python3-scipy python3-sklearn python3-pytest python3-pandas
)
if [ "${TAVRIX_WITH_R:-1}" = "0" ]; then
  packages=("${packages[@]/r-*/}")
fi

missing=()
for pkg in "${packages[@]}"; do
  [ -z "$pkg" ] && continue
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
