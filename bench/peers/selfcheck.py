"""Checks of the comparison machinery itself: the file format, the evaluator against
plain formulas and finite differences, the two reference solvers against each other,
and (with --runners, on the small problems) that every tool's parameter mapping
reaches the common optimum, that the two LIBLINEAR paths agree and that the Tavrix
runner is deterministic. Prints 'N passed, M failed' and exits non-zero on failure."""

import argparse
import math
import os
import sys
import tempfile
import traceback

import numpy as np
import scipy.sparse as sp

from common import (CSC, CSR, DENSE, DENSE_ROWS, PROBLEMS, Problem, read_matrix, read_vector,
                    write_matrix)
from evaluate import Model, assess, reference

CHECKS = []


def check(fn):
    CHECKS.append(fn)
    return fn


def tiny(family, intercept, sparse, seed=7, n=60, p=8, ridge=0.5):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, p)) * (rng.random((n, p)) < 0.5)
    eta = X @ rng.normal(0, 0.5, p) + (0.3 if intercept else 0.0)
    y = {"logistic": (rng.random(n) < 1 / (1 + np.exp(-eta))).astype(float),
         "poisson": rng.poisson(np.exp(eta)).astype(float),
         "gaussian": eta + rng.normal(size=n)}[family]
    problem = Problem("tiny", "none", family, ridge, intercept, "tiny")
    return Model(problem, sp.csc_matrix(X) if sparse else np.asfortranarray(X), y), X, y


CASES = [(f, i, s) for f in ("logistic", "poisson", "gaussian") for i in (False, True)
         for s in (False, True)]


@check
def matrix_files_round_trip():
    rng = np.random.default_rng(1)
    A = rng.normal(size=(7, 5)) * (rng.random((7, 5)) < 0.4)
    with tempfile.TemporaryDirectory() as d:
        c, r = sp.csc_matrix(A), sp.csr_matrix(A)
        forms = [(DENSE, [np.ascontiguousarray(A.T)], 0), (DENSE_ROWS, [A], 0),
                 (CSC, [c.indptr.astype(np.int64), c.indices.astype(np.int64), c.data], c.nnz),
                 (CSR, [r.indptr.astype(np.int64), r.indices.astype(np.int64), r.data], r.nnz)]
        for storage, arrays, nnz in forms:
            path = os.path.join(d, f"m{storage}.bin")
            write_matrix(path, storage, 7, 5, arrays, nnz)
            back = read_matrix(path)
            back = back.toarray() if sp.issparse(back) else back
            assert np.array_equal(back, A), f"storage {storage} did not round-trip"


@check
def objective_matches_plain_loop():
    for family, intercept, sparse in CASES:
        m, X, y = tiny(family, intercept, sparse)
        b = np.linspace(-0.4, 0.6, m.P)
        total = 0.0
        for i in range(X.shape[0]):
            eta = float(X[i] @ b[m.u:]) + (b[0] if intercept else 0.0)
            if family == "logistic":
                total += math.log1p(math.exp(eta)) - y[i] * eta
            elif family == "poisson":
                total += math.exp(eta) - y[i] * eta
            else:
                total += 0.5 * (y[i] - eta) ** 2
        total += 0.5 * m.ridge * sum(v * v for v in b[m.u:])  # intercept left out
        got = m.objective(b)
        assert abs(got - total) <= 1e-12 * abs(total), (family, intercept, sparse, got, total)


@check
def gradient_matches_finite_differences():
    for family, intercept, sparse in CASES:
        m, _, _ = tiny(family, intercept, sparse)
        b = np.linspace(-0.3, 0.4, m.P)
        g = m.gradient(b)
        h = 1e-6
        fd = np.array([(m.objective(b + h * e) - m.objective(b - h * e)) / (2 * h)
                       for e in np.eye(m.P)])
        assert np.allclose(g, fd, rtol=1e-6, atol=1e-6), (family, intercept, sparse, g - fd)


@check
def sparse_and_dense_reference_solvers_agree():
    for family, intercept, _ in CASES[::2]:
        dense, _, _ = tiny(family, intercept, False, ridge=0.05)
        sparse, _, _ = tiny(family, intercept, True, ridge=0.05)
        log = open(os.devnull, "w")
        bd, fd, reld = dense.solve_reference(log)
        bs, fs, rels = sparse.solve_reference(log)
        assert reld < 1e-12 and rels < 1e-12, (family, intercept, reld, rels)
        assert abs(fd - fs) <= 1e-13 * abs(fd), (family, intercept, fd, fs)
        assert np.allclose(bd, bs, rtol=1e-8, atol=1e-10), (family, intercept)


@check
def gap_is_zero_at_optimum_and_positive_away():
    m, _, _ = tiny("logistic", True, False)
    b, f, _ = m.solve_reference(open(os.devnull, "w"))
    ref = {"f_star": f, "g0n1": m.grad0_norm()}
    at = assess(m, ref, b)
    assert abs(at["gap"]) < 1e-15 and at["relgrad"] < 1e-12, at
    away = assess(m, ref, b + 1e-3)
    assert away["gap"] > 0 and away["relgrad"] > 1e-6, away
    assert assess(m, ref, np.full(m.P, np.nan)) is None
    assert assess(m, ref, b[:-1]) is None


def run_tool(tool, problem, tol, prefix):
    from bench import judge, run_once
    from gen import generate
    meta = dict(generate("small", problem.dataset), size="small")
    rec = run_once(tool, problem, meta, tol, prefix, timeout=120)
    return judge(Model.load(problem, "small"), reference(problem, "small", open(os.devnull, "w")),
                 rec)


def runner_checks(workdir):
    from gen import generate
    from tools import TOOL_BY_NAME, TOOLS, read_liblinear_model
    out = []

    def mapping():
        # Every tool at a moderately tight setting (its third rung; the tightest ones may
        # never meet their own test) must land on the common optimum; a wrong penalty
        # scaling (C, alpha, lambda) leaves gaps of 1e-4 and more.
        bad = []
        for problem in PROBLEMS:
            for tool in TOOLS:
                if tool.applies(problem, dict(generate("small", problem.dataset))):
                    continue
                rec = run_tool(tool, problem, tool.ladder[min(2, len(tool.ladder) - 1)],
                               os.path.join(workdir, f"{problem.name}-{tool.name}"))
                if rec["status"] != "ok" or rec["gap"] > 1e-6:
                    bad.append((problem.name, tool.name, rec["status"], rec.get("gap")))
        assert not bad, bad
    out.append(("every_tool_reaches_the_common_optimum", mapping))

    def liblinear_paths():
        problem = PROBLEMS[1]
        a = run_tool(TOOL_BY_NAME["liblinear"], problem, 1e-6, os.path.join(workdir, "ll-lib"))
        b = run_tool(TOOL_BY_NAME["liblinear-train"], problem, 1e-6, os.path.join(workdir, "ll-cmd"))
        wa = read_vector(os.path.join(workdir, "ll-lib.coef"))
        wb, _ = read_liblinear_model(problem, {"p": wa.size}, os.path.join(workdir, "ll-cmd"))
        assert a["status"] == b["status"] == "ok"
        assert np.allclose(wa, wb, rtol=1e-9, atol=1e-12), np.abs(wa - wb).max()
    out.append(("liblinear_library_and_command_agree", liblinear_paths))

    def tavrix_deterministic():
        tool = TOOL_BY_NAME["tavrix-c"]
        for problem in (PROBLEMS[1], PROBLEMS[2]):
            coefs = []
            for k in range(2):
                prefix = os.path.join(workdir, f"det-{problem.name}-{k}")
                rec = run_tool(tool, problem, 1e-8, prefix)
                assert rec["status"] == "ok", rec["status"]
                with open(prefix + ".coef", "rb") as f:
                    coefs.append(f.read())
            assert coefs[0] == coefs[1], f"{problem.name}: two identical fits differ"
    out.append(("tavrix_runner_is_bit_deterministic", tavrix_deterministic))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--runners", action="store_true",
                    help="also run every tool on the small problems (needs the runners built)")
    args = ap.parse_args()
    checks = [(fn.__name__, fn) for fn in CHECKS]
    with tempfile.TemporaryDirectory() as workdir:
        if args.runners:
            checks += runner_checks(workdir)
        passed = failed = 0
        for name, fn in checks:
            try:
                fn()
                passed += 1
                print(f"ok   {name}")
            except Exception:  # noqa: BLE001 - report every failing check, keep going
                failed += 1
                print(f"FAIL {name}\n{traceback.format_exc()}")
    print(f"{passed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
