#!/usr/bin/env bash
# The library's main job, end to end: builds the shared library, fits sparse
# logistic and Poisson models through the C interface, trains and applies a
# model with the command-line programs, fits from Python with the
# scikit-learn estimators, then installs the R package into a private library
# and fits real data sets from R.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install-deps.sh

build="$root/build/demo"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVRIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target tavrix fit_demo tavrix-train tavrix-predict >/dev/null
echo "== C interface =="
"$build/examples/fit_demo"

echo
echo "== Command line =="
# A generated sparse logistic problem in svmlight format: 20000 rows, 2000 features.
data="$build/cli"
mkdir -p "$data"
/usr/bin/python3 - "$data" <<'PY'
import sys
import numpy as np
rng = np.random.default_rng(7)
n, p, per_row = 20000, 2000, 12
truth = rng.normal(scale=0.5, size=p)
for name, rows in (("train.svm", n), ("test.svm", n // 4)):
    with open(f"{sys.argv[1]}/{name}", "w") as out:
        for _ in range(rows):
            cols = np.sort(rng.choice(p, per_row, replace=False))
            vals = rng.exponential(size=per_row)
            label = int(rng.random() < 1 / (1 + np.exp(-(vals @ truth[cols] - 0.3))))
            out.write(f"{label} " + " ".join(f"{c + 1}:{v:.4f}" for c, v in zip(cols, vals)) + "\n")
PY
"$build/cli/tavrix-train" -v --ridge 1 "$data/train.svm" "$data/model.txt"
sed -n '1,/^$/p' "$data/model.txt"
"$build/cli/tavrix-predict" "$data/test.svm" "$data/model.txt" "$data/predictions.txt"
paste -d' ' <(cut -d' ' -f1 "$data/test.svm") "$data/predictions.txt" |
  awk '{ right += (($2 > 0.5) == ($1 == 1)) } END { printf "held-out accuracy: %.3f on %d rows\n", right / NR, NR }'

if [ -f python/setup.py ]; then
  echo
  echo "== Python package =="
  bash scripts/install-python-package.sh >"$build/python-install.log" 2>&1 || {
    cat "$build/python-install.log"; exit 1; }
  /usr/bin/python3 - <<'PY'
import numpy as np
from sklearn.datasets import load_breast_cancer
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import GridSearchCV
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler
import tavrix

X, y = load_breast_cancer(return_X_y=True)
X = StandardScaler().fit_transform(X)
ours = tavrix.GLMClassifier(ridge=1.0, tol=1e-10).fit(X, y)
theirs = LogisticRegression(C=1.0, solver="newton-cholesky", tol=1e-12).fit(X, y)
print("breast cancer, logistic ridge 1: largest difference from scikit-learn's "
      "LogisticRegression(C=1): %.1e" % np.max(np.abs(ours.coef_ - theirs.coef_)))
search = GridSearchCV(make_pipeline(StandardScaler(), tavrix.GLMClassifier()),
                      {"glmclassifier__ridge": [0.1, 1.0, 10.0, 100.0]}, cv=5)
search.fit(*load_breast_cancer(return_X_y=True))
print("GridSearchCV picks ridge", search.best_params_["glmclassifier__ridge"],
      "with cross-validated accuracy %.3f" % search.best_score_)
PY
fi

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
