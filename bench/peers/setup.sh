#!/usr/bin/env bash
# Installs the peer tools the comparison runs against, only those still missing.
set -euo pipefail

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for pkg in liblinear-tools liblinear-dev python3-numpy python3-scipy python3-sklearn r-base-core r-cran-glmnet r-cran-matrix time; do
  have_pkg "$pkg" || need+=("$pkg")
done

if ((${#need[@]})); then
  echo "installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${need[@]}"
else
  echo "all peer packages present"
fi

# newton-cholesky appeared in scikit-learn 1.2; the runner checks again at run time.
/usr/bin/python3 -c 'import sklearn; print("scikit-learn", sklearn.__version__)'
