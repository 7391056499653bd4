"""Errors carrying the core's message, determinism across threads, prior
weights, and interruption."""
import os
import signal
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
from numpy.testing import assert_allclose, assert_array_equal

import tavrix
from tavrix._design import prepare_design
from conftest import design, response

X0 = design(n=60, p=3)
Y0 = response(X0, "gaussian")

ERROR_CASES = [
    # estimator, y, fit keyword arguments, expected message (a regular expression)
    (tavrix.GLMRegressor(family="poisson"), -np.abs(Y0), {}, "response must be nonnegative"),
    (tavrix.GLMRegressor(family="Gamma"), np.zeros_like(Y0), {}, "response must be positive"),
    (tavrix.GLMRegressor(family="tweedie", family_params={"power": 3.0}), np.abs(Y0), {},
     r"power must be in \[1,2\]"),
    (tavrix.GLMRegressor(family="quantile", family_params={"tau": 1.5}), Y0, {},
     r"tau must be in \(0,1\)"),
    (tavrix.GLMRegressor(family="student", family_params={"nu": -1.0}), Y0, {},
     "model scales must be finite and positive"),
    (tavrix.GLMRegressor(ridge=-1.0), Y0, {}, "ridge must be finite and nonnegative"),
    (tavrix.GLMRegressor(tol=0.0), Y0, {}, "gradient tolerances must be finite and positive"),
    (tavrix.GLMRegressor(max_iter=0), Y0, {}, "iteration limits must be positive"),
    (tavrix.GLMRegressor(family="poisson2"), Y0, {}, "unknown family 'poisson2'"),
    (tavrix.GLMRegressor(family="binomial"), Y0, {}, "cannot be fitted by this estimator"),
    (tavrix.GLMRegressor(family="poisson", family_params={"power": 1.2}), np.abs(Y0), {},
     "'power' is not read by this family"),
    (tavrix.GLMRegressor(solver="qr"), Y0, {}, "unknown solver 'qr'"),
    (tavrix.GLMRegressor(ridge=1.0, inference=True), Y0, {},
     "unavailable for ridge-penalized fits"),
    (tavrix.GLMClassifier(family="poisson"), Y0 > 0, {}, "cannot be fitted by this estimator"),
    (tavrix.GLMClassifier(), np.zeros_like(Y0), {}, "at least 2 classes"),
]


@pytest.mark.parametrize("estimator,y,kwargs,message", ERROR_CASES,
                         ids=[c[3][:40] for c in ERROR_CASES])
def test_bad_input_raises_value_error_with_the_message(estimator, y, kwargs, message):
    with pytest.raises(ValueError, match=message):
        estimator.fit(X0, y, **kwargs)


@pytest.mark.parametrize("weights,message", [
    (np.r_[-1.0, np.ones(59)], "weights must be finite and nonnegative"),  # the core's check
    (np.r_[np.nan, np.ones(59)], "sample_weight contains NaN"),  # scikit-learn's check
])
def test_bad_weights_raise_the_core_message(weights, message):
    with pytest.raises(ValueError, match=message):
        tavrix.GLMRegressor().fit(X0, Y0, sample_weight=weights)


def test_the_core_checks_arrays_the_binding_receives():
    # The package prepares layouts itself; the module still refuses others.
    y = np.ascontiguousarray(Y0)
    common = dict(n=60, p=3, indptr=None, indices=None, y=y, family=0, params={}, ridge=1.0,
                  intercept=True, relgtol=1e-8, gtol=1e-8, maxiter=10, solver=-1, weights=None,
                  offset=None, trials=None, beta0=None, poll=False)
    with pytest.raises(TypeError, match="Fortran-ordered float64"):
        tavrix._core.fit(storage=0, values=np.ascontiguousarray(X0), **common)
    with pytest.raises(ValueError, match="unknown matrix storage"):
        tavrix._core.fit(storage=7, values=X0, **common)
    with pytest.raises(ValueError, match="X must be finite"):
        bad = X0.copy(order="F")
        bad[3, 1] = np.inf
        tavrix._core.fit(storage=0, values=bad, **common)


PROBLEMS = [
    ("gaussian", False), ("poisson", True), ("negative.binomial", False), ("huber", True),
]


def _fit_all():
    out = []
    for family, sparse in PROBLEMS:
        X = design(n=400, p=25, sparse=sparse, seed=8)
        y = response(X, family)
        out.append(tavrix.GLMRegressor(family=family, solver="spectral", ridge=0.5,
                                       tol=1e-10).fit(X, y).coef_)
    return out


def test_concurrent_fits_are_bit_identical_to_serial_ones():
    serial = _fit_all()
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda _: _fit_all(), range(4)))
    for run in results:
        for a, b in zip(run, serial):
            assert a.tobytes() == b.tobytes()


@pytest.mark.parametrize("estimator,family", [
    (tavrix.GLMRegressor, "gaussian"), (tavrix.GLMRegressor, "poisson"),
    (tavrix.GLMRegressor, "quantile"), (tavrix.GLMClassifier, "binomial"),
])
@pytest.mark.parametrize("sparse", [False, True], ids=["dense", "csc"])
def test_sample_weights_count_rows(estimator, family, sparse):
    X = design(n=80, p=4, sparse=sparse, seed=9)
    y = response(X, family)
    Xd = X.toarray() if sparse else X
    rng = np.random.default_rng(10)
    weights = rng.integers(0, 3, size=80).astype(float)
    expand = np.repeat(np.arange(80), weights.astype(int))
    make = lambda: estimator(family=family, ridge=0.7, tol=1e-13, max_iter=500)
    weighted = make().fit(X, y, sample_weight=weights)
    repeated = make().fit(Xd[expand], y[expand])
    assert_allclose(weighted.coef_, repeated.coef_, rtol=1e-7, atol=1e-8)
    assert_allclose(weighted.intercept_, repeated.intercept_, rtol=1e-7, atol=1e-8)
    unit = make().fit(X, y, sample_weight=np.ones(80))
    plain = make().fit(X, y)
    assert_allclose(unit.coef_, plain.coef_, rtol=1e-10, atol=1e-12)


def test_weighted_inference_matches_repeated_rows():
    X = design(n=90, p=3, seed=11)
    y = response(X, "poisson")
    weights = np.tile([1.0, 2.0, 3.0], 30)
    expand = np.repeat(np.arange(90), weights.astype(int))
    a = tavrix.GLMRegressor(family="poisson", ridge=0.0, inference=True, tol=1e-13)
    b = tavrix.GLMRegressor(family="poisson", ridge=0.0, inference=True, tol=1e-13)
    a.fit(X, y, sample_weight=weights)
    b.fit(X[expand], y[expand])
    assert_allclose(a.cov_params_, b.cov_params_, rtol=1e-7)


@pytest.mark.skipif(threading.current_thread() is not threading.main_thread(),
                    reason="signals reach the main thread only")
def test_signal_during_a_fit_raises_keyboard_interrupt():
    rng = np.random.default_rng(12)
    X = np.asfortranarray(rng.normal(size=(100_000, 60)))
    y = (rng.random(100_000) < 0.5).astype(float)
    d = prepare_design(X)
    handled = []

    def interrupt_once(signum, frame):
        handled.append(signum)
        raise KeyboardInterrupt

    go = threading.Event()

    def send():
        go.wait()
        # With the switch interval raised, this thread gets the GIL only when the main
        # thread releases it inside the native fit: the signal arrives during the fit.
        os.kill(os.getpid(), signal.SIGUSR1)

    previous_handler = signal.signal(signal.SIGUSR1, interrupt_once)
    previous_interval = sys.getswitchinterval()
    sender = threading.Thread(target=send)
    sender.start()
    sys.setswitchinterval(1000.0)
    try:
        with pytest.raises(KeyboardInterrupt):
            go.set()
            tavrix._core.fit(**d.core_arguments(), y=y, family=1, params={}, ridge=1e-9,
                             intercept=True, relgtol=1e-300, gtol=1e-300, maxiter=100_000,
                             solver=6, weights=None, offset=None, trials=None, beta0=None,
                             poll=True)
    finally:
        sys.setswitchinterval(previous_interval)
        sender.join()
        signal.signal(signal.SIGUSR1, previous_handler)
    assert handled == [signal.SIGUSR1]
    # The library is usable again afterwards.
    tavrix.GLMRegressor().fit(X0, Y0)
