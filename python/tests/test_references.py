"""Coefficients against scikit-learn's estimators and a plain Newton method,
solvers against each other, Wald inference against closed forms."""
import warnings

import numpy as np
import pytest
import scipy.sparse as sp
from numpy.testing import assert_allclose
from scipy import stats
from sklearn.linear_model import (GammaRegressor, LogisticRegression, PoissonRegressor, Ridge,
                                  TweedieRegressor)

import tavrix
from conftest import design, response

TIGHT = dict(tol=1e-13, max_iter=500)
AGREE = dict(rtol=1e-7, atol=1e-7)


def dense(X):
    return X.toarray() if sp.issparse(X) else np.asarray(X)


def glm_reference(estimator):
    """scikit-learn GLMs scale the penalty by 1/n: alpha = ridge / n."""
    def make(ridge, n, fit_intercept):
        return estimator(alpha=ridge / n, fit_intercept=fit_intercept, solver="newton-cholesky",
                         tol=1e-14, max_iter=1000)
    return make


REGRESSION_CASES = [
    # family, family_params, reference factory (ridge, n, fit_intercept)
    ("gaussian", None,
     lambda ridge, n, fi: Ridge(alpha=ridge, fit_intercept=fi, solver="cholesky")),
    ("poisson", None, glm_reference(PoissonRegressor)),
    ("gamma", None, glm_reference(GammaRegressor)),
    ("tweedie", {"power": 1.5},
     lambda ridge, n, fi: TweedieRegressor(power=1.5, link="log", alpha=ridge / n,
                                           fit_intercept=fi, solver="newton-cholesky",
                                           tol=1e-14, max_iter=1000)),
]


@pytest.mark.parametrize("family,params,reference", REGRESSION_CASES,
                         ids=[c[0] for c in REGRESSION_CASES])
@pytest.mark.parametrize("sparse", [False, True], ids=["dense", "csc"])
@pytest.mark.parametrize("fit_intercept", [True, False], ids=["intercept", "no-intercept"])
@pytest.mark.parametrize("ridge", [1.0, 0.05])
def test_regressor_matches_scikit_learn(family, params, reference, sparse, fit_intercept, ridge):
    X = design(sparse=sparse)
    y = response(X, family)
    ours = tavrix.GLMRegressor(family=family, family_params=params, ridge=ridge,
                               fit_intercept=fit_intercept, **TIGHT).fit(X, y)
    theirs = reference(ridge, X.shape[0], fit_intercept).fit(dense(X), y)
    assert ours.converged_
    assert_allclose(ours.coef_, theirs.coef_, **AGREE)
    assert_allclose(ours.intercept_, theirs.intercept_, **AGREE)
    assert_allclose(ours.predict(X), theirs.predict(dense(X)), rtol=1e-7, atol=1e-8)
    # D^2 of the deviance families is the one scikit-learn's GLMs report.
    assert_allclose(ours.score(X, y), theirs.score(dense(X), y), rtol=1e-7, atol=1e-9)


@pytest.mark.parametrize("ridge", [1.0, 0.0])
@pytest.mark.parametrize("sparse", [False, True], ids=["dense", "csc"])
@pytest.mark.parametrize("n_classes", [2, 3])
def test_logistic_matches_scikit_learn(ridge, sparse, n_classes):
    X = design(sparse=sparse)
    rng = np.random.default_rng(5)
    labels = np.array(["ant", "bee", "cat"])[:n_classes]
    score = dense(X)[:, 0] - dense(X)[:, 2] + rng.normal(size=X.shape[0])
    y = labels[np.digitize(score, np.quantile(score, np.linspace(0, 1, n_classes + 1)[1:-1]))]
    ours = tavrix.GLMClassifier(ridge=ridge, **TIGHT).fit(X, y)
    penalty = dict(C=1.0 / ridge) if ridge > 0 else dict(penalty="none")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)
        theirs = LogisticRegression(solver="newton-cholesky", tol=1e-14, max_iter=1000,
                                    multi_class="ovr", **penalty).fit(dense(X), y)
    assert_allclose(ours.coef_, theirs.coef_, **AGREE)
    assert_allclose(ours.intercept_, theirs.intercept_, **AGREE)
    assert_allclose(ours.predict_proba(X), theirs.predict_proba(dense(X)), rtol=1e-7, atol=1e-10)
    assert_allclose(ours.decision_function(X), theirs.decision_function(dense(X)), rtol=1e-7,
                    atol=1e-7)
    assert np.array_equal(ours.predict(X), theirs.predict(dense(X)))
    assert list(ours.classes_) == list(labels)


def probit_newton(X1, y, ridge, penalised):
    """Penalised probit likelihood maximised by a plain damped Newton method."""
    beta = np.zeros(X1.shape[1])

    def objective(b):
        eta = X1 @ b
        return -(np.sum(y * stats.norm.logcdf(eta) + (1 - y) * stats.norm.logcdf(-eta))
                 - 0.5 * ridge * np.sum((b * penalised) ** 2))

    for _ in range(100):
        eta = X1 @ beta
        # d/d eta of the log-likelihood and the observed information, in stable form.
        lam1 = np.exp(stats.norm.logpdf(eta) - stats.norm.logcdf(eta))
        lam0 = np.exp(stats.norm.logpdf(eta) - stats.norm.logcdf(-eta))
        score = y * lam1 - (1 - y) * lam0
        info = y * lam1 * (lam1 + eta) + (1 - y) * lam0 * (lam0 - eta)
        gradient = X1.T @ score - ridge * penalised * beta
        hessian = X1.T @ (info[:, None] * X1) + ridge * np.diag(penalised)
        step = np.linalg.solve(hessian, gradient)
        t = 1.0
        while objective(beta + t * step) > objective(beta) and t > 1e-10:
            t /= 2
        beta = beta + t * step
        if np.max(np.abs(step)) < 1e-14:
            break
    return beta


@pytest.mark.parametrize("ridge", [2.0, 0.0])
@pytest.mark.parametrize("sparse", [False, True], ids=["dense", "csc"])
def test_probit_matches_plain_newton(ridge, sparse):
    X = design(sparse=sparse)
    y = response(X, "probit")
    ours = tavrix.GLMClassifier(family="probit", ridge=ridge, **TIGHT).fit(X, y)
    X1 = np.column_stack([np.ones(X.shape[0]), dense(X)])
    penalised = np.r_[0.0, np.ones(X.shape[1])]
    beta = probit_newton(X1, y, ridge, penalised)
    assert_allclose(np.r_[ours.intercept_, ours.coef_[0]], beta, **AGREE)
    assert_allclose(ours.predict_proba(X)[:, 1], stats.norm.cdf(X1 @ beta), rtol=1e-7)


SOLVERS = ["auto", "spectral", "cholesky", "cg", "cgls", "cr", "lsqr", "lsmr", "accelerated",
           "nystrom"]


@pytest.mark.parametrize("family", ["gaussian", "poisson", "expectile"])
@pytest.mark.parametrize("sparse", [False, True], ids=["dense", "csc"])
def test_solvers_reach_the_same_optimum(family, sparse):
    X = design(sparse=sparse, seed=3)
    y = response(X, family)
    fits = {s: tavrix.GLMRegressor(family=family, solver=s, ridge=0.5, tol=1e-12,
                                   max_iter=2000).fit(X, y) for s in SOLVERS}
    base = fits["cholesky"]
    for name, fit in fits.items():
        assert_allclose(fit.coef_, base.coef_, rtol=1e-6, atol=1e-7, err_msg=name)
        assert_allclose(fit.intercept_, base.intercept_, rtol=1e-6, atol=1e-7, err_msg=name)


def test_dense_and_sparse_storage_agree():
    Xs = design(sparse=True, seed=4)
    y = response(Xs, "poisson")
    a = tavrix.GLMRegressor(family="poisson", **TIGHT).fit(Xs, y)
    b = tavrix.GLMRegressor(family="poisson", **TIGHT).fit(np.asfortranarray(Xs.toarray()), y)
    assert_allclose(a.coef_, b.coef_, rtol=1e-8, atol=1e-8)


def test_gaussian_inference_matches_least_squares_formulas():
    X = design(n=120, p=4, seed=6)
    y = response(X, "gaussian")
    fit = tavrix.GLMRegressor(ridge=0.0, inference=True, **TIGHT).fit(X, y)
    X1 = np.column_stack([np.ones(X.shape[0]), X])
    beta, *_ = np.linalg.lstsq(X1, y, rcond=None)
    df = X1.shape[0] - X1.shape[1]
    sigma2 = np.sum((y - X1 @ beta) ** 2) / df
    cov = sigma2 * np.linalg.inv(X1.T @ X1)
    assert_allclose(np.r_[fit.intercept_, fit.coef_], beta, **AGREE)
    assert_allclose(fit.cov_params_, cov, rtol=1e-7)
    assert_allclose(fit.bse_, np.sqrt(np.diag(cov)), rtol=1e-7)
    table = fit.summary()
    t = beta / np.sqrt(np.diag(cov))
    assert list(table.columns) == ["estimate", "std_error", "t", "p_value"]
    assert list(table.index) == ["intercept", "x0", "x1", "x2", "x3"]
    assert_allclose(table["t"], t, rtol=1e-7)
    assert_allclose(table["p_value"], 2 * stats.t.sf(np.abs(t), df), rtol=1e-6)


@pytest.mark.parametrize("estimator,family", [(tavrix.GLMRegressor, "poisson"),
                                              (tavrix.GLMClassifier, "binomial")])
def test_likelihood_inference_is_the_inverse_information(estimator, family):
    X = design(n=300, p=3, seed=7)
    y = response(X, family)
    fit = estimator(family=family, ridge=0.0, inference=True, **TIGHT).fit(X, y)
    coef = np.ravel(fit.coef_)
    beta = np.r_[np.ravel(fit.intercept_), coef]
    X1 = np.column_stack([np.ones(X.shape[0]), X])
    mu = np.exp(X1 @ beta) if family == "poisson" else 1 / (1 + np.exp(-X1 @ beta))
    w = mu if family == "poisson" else mu * (1 - mu)
    cov = np.linalg.inv(X1.T @ (w[:, None] * X1))
    assert_allclose(fit.cov_params_, cov, rtol=1e-6)
    table = fit.summary()
    z = beta / np.sqrt(np.diag(cov))
    assert list(table.columns) == ["estimate", "std_error", "z", "p_value"]
    assert_allclose(table["z"], z, rtol=1e-6)
    assert_allclose(table["p_value"], 2 * stats.norm.sf(np.abs(z)), rtol=1e-5)


FAMILIES = [
    ("gaussian", None), ("poisson", None), ("Gamma", None), ("Gamma_inverse", None),
    ("negative.binomial", {"theta": 2.0}), ("gaussian_log", None),
    ("tweedie", {"power": 1.3}), ("quantile", {"tau": 0.8}), ("expectile", {"tau": 0.3}),
    ("huber", {"delta": 0.5}), ("student", {"nu": 3.0, "sigma": 0.7}),
]


@pytest.mark.parametrize("family,params", FAMILIES, ids=[f[0] for f in FAMILIES])
def test_score_is_zero_for_the_best_constant_and_grows_with_signal(family, params):
    X = design(n=200, p=3, seed=13)
    y = response(X, family)
    # A design without information: the fit is the best constant, which explains nothing.
    empty = np.zeros((X.shape[0], 1), order="F")
    constant = tavrix.GLMRegressor(family=family, family_params=params, **TIGHT).fit(empty, y)
    assert abs(constant.score(empty, y)) < 1e-8
    informed = tavrix.GLMRegressor(family=family, family_params=params, **TIGHT).fit(X, y)
    assert 0.0 < informed.score(X, y) < 1.0
