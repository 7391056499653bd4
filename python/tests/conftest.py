"""Small fixed-seed problems shared by the tests."""
import numpy as np
import pytest
import scipy.sparse as sp


def design(n=240, p=6, seed=0, sparse=False):
    """Correlated columns with unequal scales; a sparse variant with about a third stored."""
    rng = np.random.default_rng(seed)
    Z = rng.normal(size=(n, p))
    X = Z + 0.5 * np.roll(Z, 1, axis=1)
    X *= np.linspace(0.5, 2.0, p)
    if sparse:
        X[rng.random((n, p)) > 0.35] = 0.0
        return sp.csc_matrix(X)
    return np.asfortranarray(X)


def response(X, family, seed=1):
    """A response of the family's support drawn around a modest linear predictor."""
    rng = np.random.default_rng(seed)
    dense = X.toarray() if sp.issparse(X) else np.asarray(X)
    beta = np.linspace(-0.4, 0.4, dense.shape[1])
    eta = 0.3 + dense @ beta
    if family in ("gaussian", "quantile", "expectile", "huber", "student"):
        return eta + rng.normal(size=eta.size)
    if family in ("poisson", "negative.binomial"):
        return rng.poisson(np.exp(eta)).astype(float)
    if family in ("gamma", "gaussian_log"):
        return rng.gamma(2.0, np.exp(eta) / 2.0)
    if family in ("Gamma", "Gamma_inverse"):
        return rng.gamma(2.0, 1.0 / (2.0 * (2.0 + 0.1 * eta)))
    if family == "tweedie":
        counts = rng.poisson(np.exp(eta))
        return np.array([rng.gamma(2.0, 0.5, size=k).sum() for k in counts])
    if family in ("binomial", "probit"):
        return (rng.random(eta.size) < 1.0 / (1.0 + np.exp(-2.0 * eta))).astype(float)
    raise ValueError(family)


@pytest.fixture
def gaussian_problem():
    X = design()
    return X, response(X, "gaussian")
