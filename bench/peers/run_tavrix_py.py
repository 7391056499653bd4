"""Tavrix runner through the Python package: the scikit-learn estimator with its
default settings (solver "auto", max_iter 200), timed around .fit() only.

Writes PREFIX.coef (float64, intercept first when fitted) and PREFIX.json."""

import argparse
import os
import sys
import time
import warnings

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import read_matrix, read_vector, save_json, write_vector  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", required=True)
    ap.add_argument("--family", required=True)
    ap.add_argument("--ridge", type=float, required=True)
    ap.add_argument("--intercept", type=int, required=True)
    ap.add_argument("--tol", type=float, required=True)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()

    import tavrix
    # Column-major dense and CSC files: the layouts the estimator borrows without a copy.
    X = read_matrix(os.path.join(a.data, "X.bin"))
    y = read_vector(os.path.join(a.data, "y.bin"))
    settings = dict(ridge=a.ridge, fit_intercept=bool(a.intercept), tol=a.tol)
    if a.family == "logistic":
        model = tavrix.GLMClassifier(**settings)
    else:
        model = tavrix.GLMRegressor(family=a.family, **settings)

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        t0 = time.perf_counter()
        model.fit(X, y)
        seconds = time.perf_counter() - t0

    coef = np.ravel(model.coef_)
    if a.intercept:
        coef = np.concatenate(([float(np.ravel(model.intercept_)[0])], coef))
    write_vector(a.out + ".coef", coef)
    save_json(a.out + ".json", {
        "seconds": seconds,
        "iterations": int(np.max(model.n_iter_)),
        "termination": model.termination_,
        "warnings": sorted({type(w.message).__name__ for w in caught}),
        "module": os.path.dirname(os.path.abspath(tavrix.__file__)),  # which build was timed
    })


if __name__ == "__main__":
    main()
