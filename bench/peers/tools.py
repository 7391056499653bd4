"""The tools compared: how to run each on a problem, its tolerance ladder (loosest
first) and how to read back what it returned."""

import functools
import os
import subprocess
from dataclasses import dataclass, field
from typing import Callable, List, Optional

import numpy as np

from common import HERE, load_json, read_vector

PY = "/usr/bin/python3"  # Debian's interpreter, which sees Debian's numpy/scipy/sklearn
BIN = os.environ.get("PEERS_BIN", "/tmp/bench-peers-bin")
RLIB = os.environ.get("PEERS_RLIB", "/tmp/bench-peers-rlib")

# Largest coefficient count for which a dense P x P Hessian (sklearn newton-cholesky)
# is attempted; above it the Hessian alone needs gigabytes.
DENSE_HESSIAN_MAX_P = 10000


@dataclass
class Tool:
    name: str
    kind: str  # "tavrix" or "peer"
    ladder: List[float]
    argv: Callable  # (problem, data_dir, tol, prefix) -> list of str
    applies: Callable = lambda problem, meta: None  # None or the reason it is not run
    read: Optional[Callable] = None  # (problem, meta, prefix) -> (coef, info dict)
    note: str = ""
    extra: dict = field(default_factory=dict)


def common_args(problem, data, tol, prefix):
    return ["--data", data, "--family", problem.family, "--ridge", repr(problem.ridge),
            "--intercept", "1" if problem.intercept else "0", "--tol", repr(tol),
            "--out", prefix]


def read_default(problem, meta, prefix):
    return read_vector(prefix + ".coef"), load_json(prefix + ".json")


def read_liblinear_model(problem, meta, prefix):
    """Weights from a model file of liblinear-train, signed for the +1 class."""
    with open(prefix + ".model") as f:
        lines = f.read().split("\n")
    head = {}
    k = 0
    while lines[k].strip() != "w":
        key, _, value = lines[k].partition(" ")
        head[key] = value
        k += 1
    w = np.array([float(v) for v in lines[k + 1:k + 1 + int(head["nr_feature"])]])
    coef = np.zeros(meta["p"])
    coef[:w.size] = w if head["label"].split()[0] == "1" else -w
    return coef, {}


def not_sparse_logistic(problem, meta):
    if problem.family != "logistic" or meta["storage"] != "csc" or problem.intercept:
        return "LIBLINEAR 2.3 penalises its bias term: run only where no intercept is fitted"
    return None


def only(*families, ridge_positive=False, unpenalised=False):
    def check(problem, meta):
        if problem.family not in families:
            return "no such estimator for this family"
        if ridge_positive and problem.ridge <= 0:
            return "penalised fits only"
        if unpenalised and problem.ridge > 0:
            return "unpenalised fits only"
        return None
    return check


def newton_cholesky_applies(problem, meta):
    reason = only("logistic", "poisson")(problem, meta)
    P = meta["p"] + problem.intercept
    if reason is None and P > DENSE_HESSIAN_MAX_P:
        reason = f"dense {P} x {P} Hessian ({8 * P * P / 2**30:.1f} GiB) not attempted"
    return reason


def sklearn_argv(solver):
    def argv(problem, data, tol, prefix):
        return [PY, os.path.join(HERE, "run_sklearn.py"), "--solver", solver] + \
            common_args(problem, data, tol, prefix)
    return argv


def rscript(script):
    def argv(problem, data, tol, prefix):
        return ["Rscript", os.path.join(HERE, script)] + common_args(problem, data, tol, prefix)
    return argv


def rscript_defaults(problem, data, tol, prefix):
    return rscript("run_tavrix.R")(problem, data, tol, prefix) + ["--defaults", "1"]


def r_package_applies(problem, meta):
    if not os.path.isdir(os.path.join(RLIB, "Tavrix")):
        return "R package not installed"
    return None


def liblinear_train_argv(problem, data, tol, prefix):
    return ["liblinear-train", "-s", "0", "-c", repr(1.0 / problem.ridge), "-e", repr(tol),
            "-B", "-1", "-q", os.path.join(data, "X.svm"), prefix + ".model"]


def liblinear_argv(problem, data, tol, prefix):
    return [os.path.join(BIN, "run_liblinear"), "--data", data, "--ridge", repr(problem.ridge),
            "--tol", repr(tol), "--out", prefix]


def tavrix_c_argv(*settings):
    """The C runner with extra settings (pairs of option name and value)."""
    def argv(problem, data, tol, prefix):
        return [os.path.join(BIN, "run_tavrix")] + common_args(problem, data, tol, prefix) + \
            list(settings)
    return argv


# Largest coefficient count for which the direct (Cholesky) Tavrix variant runs:
# it forms the P x P Newton matrix at every outer iteration.
TAVRIX_DIRECT_MAX_P = 2000


def tavrix_direct_applies(problem, meta):
    if meta["storage"] != "dense":
        return "dense designs only"
    if meta["p"] + problem.intercept > TAVRIX_DIRECT_MAX_P:
        return "more than %d coefficients" % TAVRIX_DIRECT_MAX_P
    return None


def tavrix_py_argv(problem, data, tol, prefix):
    return [PY, os.path.join(HERE, "run_tavrix_py.py")] + common_args(problem, data, tol, prefix)


@functools.lru_cache(maxsize=None)
def tavrix_py_installed():
    return subprocess.run([PY, "-c", "import tavrix"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def tavrix_py_applies(problem, meta):
    if not tavrix_py_installed():
        return "Python package not installed (scripts/install-python-package.sh)"
    return None


SK_LADDER = [1e-4, 1e-6, 1e-8, 1e-10, 1e-12]

TAVRIX_LADDER = [1e-3, 1e-4, 1e-5, 1e-6, 1e-8, 1e-10, 1e-12]

TOOLS = [
    Tool("tavrix-c", "tavrix", TAVRIX_LADDER, tavrix_c_argv(),
         note="C interface, tvx_fit_intercept, default options, relgtol ladder",
         extra={"memory_rank": 10}),
    Tool("tavrix-c-auto", "tavrix", TAVRIX_LADDER, tavrix_c_argv("--auto", "1"),
         note="C interface, the Krylov record tvx_auto_solver fills (the packages' default)",
         extra={"memory_rank": 0}),
    Tool("tavrix-c-lowrank", "tavrix", TAVRIX_LADDER,
         tavrix_c_argv("--rank", "5", "--krylovdim", "12", "--eta-max", "0.1"),
         applies=lambda pr, meta: None if meta["storage"] == "csc" else "sparse designs only",
         note="C interface, spectral solver with rank 5, krylovdim 12, eta_max 0.1",
         extra={"memory_rank": 5}),
    Tool("tavrix-c-jacobi", "tavrix", TAVRIX_LADDER,
         tavrix_c_argv("--solver", "0", "--jacobi", "1", "--krylov-rtol", "0.1"),
         note="C interface, Jacobi-preconditioned conjugate gradients, krylov_rtol 0.1",
         extra={"memory_rank": 0}),
    Tool("tavrix-c-nystrom", "tavrix", TAVRIX_LADDER,
         tavrix_c_argv("--solver", "7", "--jacobi", "1", "--krylov-rtol", "0.1", "--rank", "1"),
         applies=lambda pr, meta: None if meta["storage"] == "csc" else "sparse designs only",
         note="C interface, Jacobi-scaled CG with a rank-1 Nystrom deflation, krylov_rtol 0.1",
         extra={"memory_rank": 1}),
    Tool("tavrix-c-direct", "tavrix", TAVRIX_LADDER, tavrix_c_argv("--solver", "5"),
         applies=tavrix_direct_applies,
         note="C interface, direct (Cholesky) Newton solver", extra={"memory_rank": 0}),
    # Extrapolation costs a product with X and a gradient per step; with exact
    # Newton steps it saves a step on some problems and at some levels, not others.
    Tool("tavrix-c-direct-nonesterov", "tavrix", TAVRIX_LADDER,
         tavrix_c_argv("--solver", "5", "--nesterov", "0"), applies=tavrix_direct_applies,
         note="C interface, direct (Cholesky) Newton solver, no Nesterov extrapolation",
         extra={"memory_rank": 0}),
    Tool("tavrix-r", "tavrix", TAVRIX_LADDER, rscript("run_tavrix.R"),
         applies=r_package_applies,
         note="R package, tavrix.fit(inference = FALSE, trace = FALSE), relgtol ladder"),
    Tool("tavrix-r-defaults", "tavrix", TAVRIX_LADDER, rscript_defaults,
         applies=r_package_applies,
         note="R package, tavrix.fit(x, y, family, intercept, ridge, relgtol): every other "
              "argument at its default"),
    Tool("tavrix-py", "tavrix", TAVRIX_LADDER, tavrix_py_argv, applies=tavrix_py_applies,
         note="Python package, GLMRegressor / GLMClassifier with default settings, tol ladder"),
    Tool("liblinear", "peer", [1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-8, 1e-10], liblinear_argv,
         applies=not_sparse_logistic, note="train() of liblinear 2.3, -s 0, eps ladder"),
    Tool("liblinear-train", "peer", [1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-8, 1e-10],
         liblinear_train_argv, applies=not_sparse_logistic, read=read_liblinear_model,
         note="the command, wall time including its parse of the libsvm text"),
    Tool("sklearn-lbfgs", "peer", SK_LADDER, sklearn_argv("lbfgs"),
         applies=only("logistic", "poisson"), note="LogisticRegression / PoissonRegressor"),
    Tool("sklearn-newton-cg", "peer", SK_LADDER, sklearn_argv("newton-cg"),
         applies=only("logistic"), note="LogisticRegression"),
    Tool("sklearn-newton-cholesky", "peer", SK_LADDER, sklearn_argv("newton-cholesky"),
         applies=newton_cholesky_applies, note="LogisticRegression / PoissonRegressor"),
    Tool("sklearn-ridge-cholesky", "peer", [0.0], sklearn_argv("cholesky"),
         applies=only("gaussian"), note="Ridge, direct solve (no tolerance)"),
    Tool("sklearn-ridge-lsqr", "peer", SK_LADDER, sklearn_argv("lsqr"),
         applies=only("gaussian"), note="Ridge"),
    Tool("sklearn-ridge-sparse_cg", "peer", SK_LADDER, sklearn_argv("sparse_cg"),
         applies=only("gaussian"), note="Ridge"),
    Tool("glmnet", "peer", [1e-7, 1e-9, 1e-11, 1e-13, 1e-15], rscript("run_glmnet.R"),
         applies=only("logistic", "poisson", "gaussian", ridge_positive=True),
         note="alpha = 0, one lambda, standardize = FALSE, thresh ladder"),
    Tool("glm", "peer", [1e-8, 1e-10, 1e-12, 1e-14], rscript("run_glm.R"),
         applies=only("logistic", "poisson", "gaussian", unpenalised=True),
         note="glm.fit on [1, X], epsilon ladder"),
]
TOOL_BY_NAME = {t.name: t for t in TOOLS}
