"""scikit-learn runner: one fit, timed around .fit() only.

Writes PREFIX.coef (float64, intercept first when fitted) and PREFIX.json."""

import argparse
import os
import sys
import time
import warnings

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import read_matrix, read_vector, save_json, write_vector  # noqa: E402


def build(family, solver, ridge, n, intercept, tol):
    import sklearn.linear_model as lm
    if family == "logistic":
        # sum of losses + ridge/2 ||w||^2  ==  (C * sum of losses + 1/2 ||w||^2) / C with C = 1/ridge
        penalty = dict(penalty="l2", C=1.0 / ridge) if ridge > 0 else dict(penalty=None)
        return lm.LogisticRegression(solver=solver, tol=tol, max_iter=1_000_000,
                                     fit_intercept=intercept, **penalty)
    if family == "poisson":
        # (1/2n) * deviance + alpha/2 ||w||^2, times n, is our objective plus a constant
        return lm.PoissonRegressor(solver=solver, alpha=ridge / n, tol=tol, max_iter=1_000_000,
                                   fit_intercept=intercept)
    # ||y - Xw||^2 + alpha ||w||^2 is twice our objective with alpha = ridge
    return lm.Ridge(solver=solver, alpha=ridge, tol=tol, fit_intercept=intercept)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", required=True)
    ap.add_argument("--family", required=True)
    ap.add_argument("--ridge", type=float, required=True)
    ap.add_argument("--intercept", type=int, required=True)
    ap.add_argument("--solver", required=True)
    ap.add_argument("--tol", type=float, required=True)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()

    # LogisticRegression works on C-ordered / CSR data; the others take column-major input as is.
    layout = "Xr.bin" if a.family == "logistic" else "X.bin"
    X = read_matrix(os.path.join(a.data, layout))
    y = read_vector(os.path.join(a.data, "y.bin"))
    model = build(a.family, a.solver, a.ridge, X.shape[0], bool(a.intercept), a.tol)

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        t0 = time.perf_counter()
        model.fit(X, y)
        seconds = time.perf_counter() - t0

    coef = np.ravel(model.coef_)
    if a.intercept:
        coef = np.concatenate(([float(np.ravel(model.intercept_)[0])], coef))
    write_vector(a.out + ".coef", coef)
    n_iter = getattr(model, "n_iter_", None)
    save_json(a.out + ".json", {
        "seconds": seconds,
        "iterations": None if n_iter is None else int(np.max(n_iter)),
        "warnings": sorted({type(w.message).__name__ for w in caught}),
    })


if __name__ == "__main__":
    main()
