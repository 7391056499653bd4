"""scikit-learn estimators on the Tavrix core: GLMRegressor and GLMClassifier."""

import sys
import threading
import warnings

import numpy as np
from scipy import stats
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.exceptions import ConvergenceWarning
from sklearn.utils.extmath import safe_sparse_dot
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import _check_sample_weight, check_is_fitted

from . import _core
from ._design import prepare_design
from ._families import (BINARY_IDS, FAMILY_IDS, POSITIVE_Y_IDS, d2_score, family_id,
                        family_parameters, inverse_link, solver_code)

# The absolute gradient test is switched off so that tol (relgtol) alone decides.
_GTOL = sys.float_info.min

try:  # pandas is optional: summary() falls back to a structured array
    import pandas as _pd
except ImportError:  # pragma: no cover - depends on the machine
    _pd = None


def _check_common(estimator):
    """Python-level checks of the hyper-parameters; numeric ranges are left to the core,
    whose messages are passed on."""
    if not isinstance(estimator.max_iter, (int, np.integer)) or isinstance(estimator.max_iter, bool):
        raise ValueError("max_iter must be an integer, got %r" % (estimator.max_iter,))
    for name in ("ridge", "tol"):
        value = getattr(estimator, name)
        if isinstance(value, bool) or not isinstance(value, (int, float, np.number)):
            raise ValueError("%s must be a number, got %r" % (name, value))
    if estimator.inference and estimator.ridge != 0:
        raise ValueError("ordinary Wald inference is unavailable for ridge-penalized fits; "
                         "set ridge=0 for inference=True")
    return solver_code(estimator.solver)


# fit() leaves X's NaN / infinity check to the library, which makes it in its own
# pass over the values anyway; scikit-learn's check would read all of X once more
# (a sixth of a dense fit's time on a 2e5 x 1000 design).
_FIT_CHECKS_FINITE = False
_NOT_FINITE = "X must be finite"


class _TavrixGLM(BaseEstimator):
    """Shared fitting and inference machinery."""

    def _fit_one(self, design, y, fid, params, weights, solver):
        on_main_thread = threading.current_thread() is threading.main_thread()
        try:
            result = _core.fit(
                **design.core_arguments(), y=y, family=fid, params=params,
                ridge=float(self.ridge), intercept=bool(self.fit_intercept),
                relgtol=float(self.tol), gtol=_GTOL, maxiter=int(self.max_iter),
                solver=solver, weights=weights, offset=None, trials=None, beta0=None,
                poll=on_main_thread)
        except ValueError as error:
            if str(error) == _NOT_FINITE:
                # Worded as scikit-learn's own check words it.
                raise ValueError("Input X contains NaN or infinity") from None
            raise
        if not result["converged"]:
            warnings.warn("tavrix stopped without convergence (%s after %d iterations); "
                          "raise max_iter or tol" % (result["termination"], result["iterations"]),
                          ConvergenceWarning)
        return result

    def _infer_one(self, design, y, fid, params, weights, result):
        """Wald covariance of one fit, or None with a warning when it cannot be computed."""
        k = design.p + int(bool(self.fit_intercept))
        reason = None
        if not result["gradient_converged"]:
            reason = "the fit did not satisfy the gradient convergence criterion"
        elif not design.n > k:
            reason = "inference requires more observations than coefficients"
        if reason is None:
            try:
                return _core.infer(**design.core_arguments(), y=y, coef=result["coef"],
                                   family=fid, params=params, intercept=bool(self.fit_intercept),
                                   weights=weights, offset=None, trials=None, cov_type=0,
                                   dispersion=float("nan"))
            except ValueError as error:
                reason = str(error)
        warnings.warn("no Wald inference: " + reason, UserWarning)
        return None

    @staticmethod
    def _prepare_weights(sample_weight, X):
        if sample_weight is None:
            return None
        weights = _check_sample_weight(sample_weight, X, dtype=np.float64)
        return np.ascontiguousarray(weights, dtype=np.float64)

    def _term_names(self):
        names = getattr(self, "feature_names_in_", None)
        if names is None:
            names = ["x%d" % j for j in range(self.n_features_in_)]
        return (["intercept"] if self.fit_intercept else []) + [str(n) for n in names]

    @staticmethod
    def _table(names, estimate, inference):
        """Coefficient table: estimate, std error, z or t statistic, p-value."""
        estimate = np.asarray(estimate, dtype=float)
        if inference is None:
            se = np.full_like(estimate, np.nan)
            estimated = False
            df = np.nan
        else:
            se = np.sqrt(np.diag(inference["covariance"]))
            estimated = inference["estimated_dispersion"]
            df = inference["df_resid"]
        with np.errstate(divide="ignore", invalid="ignore"):
            statistic = estimate / se
        if estimated:
            label = "t"
            p_value = 2.0 * stats.t.sf(np.abs(statistic), df)
        else:
            label = "z"
            p_value = 2.0 * stats.norm.sf(np.abs(statistic))
        return {"term": list(names), "estimate": estimate, "std_error": se, label: statistic,
                "p_value": p_value}

    @staticmethod
    def _as_frame(columns):
        if _pd is not None:
            frame = _pd.DataFrame({k: v for k, v in columns.items() if k != "term"},
                                  index=_pd.Index(columns["term"], name="term"))
            return frame
        fields = list(columns)
        dtype = [(f, object if f in ("term", "class") else float) for f in fields]
        length = len(columns["term"])
        table = np.empty(length, dtype=dtype)
        for f in fields:
            table[f] = columns[f]
        return table


class GLMRegressor(RegressorMixin, _TavrixGLM):
    """Ridge-penalised generalised linear model for a non-binary response.

    Minimises sum_i w_i loss(y_i, eta_i) + 0.5 * ridge * ||coef||^2 (the
    intercept is not penalised) by Tavrix's truncated Newton method.

    Parameters
    ----------
    family : str
        Family name as in the R package: "gaussian", "poisson", "Gamma"
        (inverse link, as glm's Gamma()), "gamma" (log link),
        "Gamma_inverse" (the same as "Gamma"), "negative.binomial",
        "quantile", "expectile", "huber", "student", "gaussian_log",
        "tweedie".
    ridge : float
        Weight of 0.5 * ridge * ||coef||^2 added to the summed loss.
    fit_intercept : bool
        Fit an unpenalised intercept.
    solver : str
        Inner solver: "auto" (the library's choice), "spectral" (conjugate
        gradients with the Lanczos preconditioner), "cg", "cgls", "cr",
        "lsqr", "lsmr", "cholesky", "accelerated" or "nystrom" (conjugate
        gradients on the Jacobi-scaled system with a randomized Nystrom
        deflation of its largest eigenvalues).
    tol : float
        The library's relgtol: the fit stops when the gradient norm is at most
        tol * (1 + initial gradient norm). The absolute gradient test is off.
    max_iter : int
        Limit on outer (Newton) iterations.
    family_params : dict or None
        Parameters of the family, e.g. {"power": 1.5} (tweedie), {"theta": 2.0}
        (negative.binomial), {"tau": 0.9} (quantile, expectile), {"delta": 1.0}
        (huber), {"nu": 4, "sigma": 1} (student). Unset ones take the
        library's defaults.
    inference : bool
        Compute the Wald covariance after the fit (requires ridge=0):
        cov_params_, bse_ and summary().

    Input: a Fortran-ordered float64 array or a float64 CSC matrix is passed
    to the library without copying its values (int32 sparse indices are
    widened to int64); C-ordered arrays, other dtypes and other sparse formats
    are converted once.

    Attributes
    ----------
    coef_, intercept_, n_iter_, converged_, termination_ (reason the fit
    ended: "gradient", "maxiter", "line_search_failed", "inner_breakdown",
    "negligible_step" or "stalled_step"), n_features_in_, feature_names_in_;
    with inference=True: cov_params_ (intercept first), bse_ (same order),
    inference_ (cov_type, estimated_dispersion, df_resid, dispersion, rcond).
    """

    def __init__(self, family="gaussian", ridge=1.0, fit_intercept=True, solver="auto",
                 tol=1e-8, max_iter=200, family_params=None, inference=False):
        self.family = family
        self.ridge = ridge
        self.fit_intercept = fit_intercept
        self.solver = solver
        self.tol = tol
        self.max_iter = max_iter
        self.family_params = family_params
        self.inference = inference

    def _family(self):
        allowed = set(FAMILY_IDS.values()) - set(BINARY_IDS)
        fid = family_id(self.family, allowed)
        return fid, family_parameters(fid, self.family_params)

    def fit(self, X, y, sample_weight=None):
        """Fit the model; returns self."""
        fid, params = self._family()
        solver = _check_common(self)
        X, y = self._validate_data(X, y, accept_sparse="csc", dtype=np.float64, order="F",
                                   y_numeric=True, force_all_finite=_FIT_CHECKS_FINITE)
        y = np.ascontiguousarray(y, dtype=np.float64)
        weights = self._prepare_weights(sample_weight, X)
        design = prepare_design(X)
        result = self._fit_one(design, y, fid, params, weights, solver)
        coef = result["coef"]
        if self.fit_intercept:
            self.intercept_ = float(coef[0])
            self.coef_ = coef[1:].copy()
        else:
            self.intercept_ = 0.0
            self.coef_ = coef.copy()
        self.n_iter_ = int(result["iterations"])
        self.converged_ = bool(result["converged"])
        self.termination_ = result["termination"]
        if self.inference:
            inference = self._infer_one(design, y, fid, params, weights, result)
            self.inference_ = inference
            self.cov_params_ = None if inference is None else inference["covariance"]
            self.bse_ = None if inference is None else np.sqrt(np.diag(self.cov_params_))
        return self

    def _linear_predictor(self, X):
        check_is_fitted(self)
        X = self._validate_data(X, accept_sparse=["csr", "csc"], dtype=np.float64, reset=False)
        return safe_sparse_dot(X, self.coef_, dense_output=True) + self.intercept_

    def predict(self, X):
        """Mean response (on the response scale)."""
        return inverse_link(self._family()[0], self._linear_predictor(X))

    def score(self, X, y, sample_weight=None):
        """D^2: fraction of deviance explained (the family's loss for quantile,
        expectile, huber and student), relative to the best constant."""
        fid, params = self._family()
        mu = self.predict(X)
        y = np.asarray(y, dtype=np.float64).ravel()
        return d2_score(fid, params, y, mu, sample_weight)

    def summary(self):
        """Coefficient table (estimate, std_error, z or t, p_value): a pandas
        DataFrame when pandas is installed, else a structured numpy array."""
        check_is_fitted(self)
        if not self.inference:
            raise ValueError("summary() needs a fit with inference=True")
        estimate = np.concatenate([[self.intercept_], self.coef_]) if self.fit_intercept \
            else self.coef_
        return self._as_frame(self._table(self._term_names(), estimate, self.inference_))

    def _more_tags(self):
        try:
            fid = self._family()[0]
        except ValueError:
            return {}
        return {"requires_positive_y": fid in POSITIVE_Y_IDS}


class GLMClassifier(ClassifierMixin, _TavrixGLM):
    """Ridge-penalised logistic (family="binomial") or probit (family="probit")
    classifier; more than two classes are fitted one-vs-rest.

    Parameters as GLMRegressor (tol is the library's relgtol; ridge the weight
    of 0.5 * ridge * ||coef||^2, intercept unpenalised). Input layouts as
    GLMRegressor: Fortran-ordered float64 and float64 CSC are used in place.

    Attributes
    ----------
    classes_, coef_ (n_problems, n_features), intercept_ (n_problems,),
    n_iter_ (n_problems,), converged_ (all problems converged), termination_
    (a string for two classes, a list of strings one-vs-rest),
    n_features_in_, feature_names_in_; with inference=True: cov_params_ and
    bse_ (intercept first; one more leading axis one-vs-rest), inference_.
    """

    def __init__(self, family="binomial", ridge=1.0, fit_intercept=True, solver="auto",
                 tol=1e-8, max_iter=200, inference=False):
        self.family = family
        self.ridge = ridge
        self.fit_intercept = fit_intercept
        self.solver = solver
        self.tol = tol
        self.max_iter = max_iter
        self.inference = inference

    def _family_id(self):
        return family_id(self.family, BINARY_IDS)

    def fit(self, X, y, sample_weight=None):
        """Fit one binary problem (two classes) or one per class; returns self."""
        fid = self._family_id()
        solver = _check_common(self)
        X, y = self._validate_data(X, y, accept_sparse="csc", dtype=np.float64, order="F",
                                   force_all_finite=_FIT_CHECKS_FINITE)
        check_classification_targets(y)
        self.classes_ = np.unique(y)
        if self.classes_.size < 2:
            raise ValueError("GLMClassifier needs samples of at least 2 classes; "
                             "the data contain only 1 class: %r" % (self.classes_[0],))
        weights = self._prepare_weights(sample_weight, X)
        if weights is not None and np.unique(y[weights > 0]).size < 2:
            raise ValueError("GLMClassifier needs samples of at least 2 classes with positive "
                             "sample_weight; the weights leave at most 1 class")
        design = prepare_design(X)
        positives = self.classes_[1:] if self.classes_.size == 2 else self.classes_
        k = design.p + int(bool(self.fit_intercept))
        coefs = np.empty((positives.size, k))
        iterations, converged, terminations, inferences = [], [], [], []
        for row, positive in enumerate(positives):
            target = np.ascontiguousarray(y == positive, dtype=np.float64)
            result = self._fit_one(design, target, fid, {}, weights, solver)
            coefs[row] = result["coef"]
            iterations.append(result["iterations"])
            converged.append(result["converged"])
            terminations.append(result["termination"])
            if self.inference:
                inferences.append(self._infer_one(design, target, fid, {}, weights, result))
        if self.fit_intercept:
            self.intercept_ = coefs[:, 0].copy()
            self.coef_ = coefs[:, 1:].copy()
        else:
            self.intercept_ = np.zeros(positives.size)
            self.coef_ = coefs
        self.n_iter_ = np.asarray(iterations, dtype=np.int64)
        self.converged_ = bool(all(converged))
        self.termination_ = terminations[0] if positives.size == 1 else terminations
        if self.inference:
            single = positives.size == 1
            self.inference_ = inferences[0] if single else inferences
            if any(i is None for i in inferences):
                self.cov_params_ = None
                self.bse_ = None
            else:
                covariance = np.stack([i["covariance"] for i in inferences])
                self.cov_params_ = covariance[0] if single else covariance
                bse = np.sqrt(np.diagonal(covariance, axis1=1, axis2=2))
                self.bse_ = bse[0] if single else bse
        return self

    def decision_function(self, X):
        """Linear predictor: shape (n,) for two classes, (n, n_classes) otherwise."""
        check_is_fitted(self)
        X = self._validate_data(X, accept_sparse=["csr", "csc"], dtype=np.float64, reset=False)
        scores = safe_sparse_dot(X, self.coef_.T, dense_output=True) + self.intercept_
        return scores.ravel() if scores.shape[1] == 1 else scores

    def predict_proba(self, X):
        """Class probabilities; one-vs-rest probabilities are normalised to sum to 1."""
        fid = self._family_id()
        scores = self.decision_function(X)
        if scores.ndim == 1:
            positive = inverse_link(fid, scores)
            return np.column_stack([1.0 - positive, positive])
        prob = inverse_link(fid, scores)
        total = prob.sum(axis=1, keepdims=True)
        # Every class improbable (far tails): fall back to equal shares.
        empty = total[:, 0] == 0.0
        prob[empty] = 1.0
        total[empty] = prob.shape[1]
        return prob / total

    def predict_log_proba(self, X):
        with np.errstate(divide="ignore"):
            return np.log(self.predict_proba(X))

    def predict(self, X):
        scores = self.decision_function(X)
        if scores.ndim == 1:
            return self.classes_[(scores > 0).astype(int)]
        return self.classes_[np.argmax(scores, axis=1)]

    def summary(self):
        """Coefficient table (estimate, std_error, z, p_value); one-vs-rest fits
        get a leading class column. A pandas DataFrame when pandas is
        installed, else a structured numpy array."""
        check_is_fitted(self)
        if not self.inference:
            raise ValueError("summary() needs a fit with inference=True")
        names = self._term_names()
        inferences = [self.inference_] if self.coef_.shape[0] == 1 else self.inference_
        tables = []
        for row, inference in enumerate(inferences):
            estimate = np.concatenate([[self.intercept_[row]], self.coef_[row]]) \
                if self.fit_intercept else self.coef_[row]
            tables.append(self._table(names, estimate, inference))
        if len(tables) == 1:
            return self._as_frame(tables[0])
        columns = {"class": np.repeat(self.classes_, len(names)).tolist()}
        for key in tables[0]:
            values = [t[key] for t in tables]
            columns[key] = sum(values, []) if key == "term" else np.concatenate(values)
        if _pd is not None:
            frame = _pd.DataFrame({k: v for k, v in columns.items()
                                   if k not in ("class", "term")},
                                  index=_pd.MultiIndex.from_arrays(
                                      [columns["class"], columns["term"]],
                                      names=["class", "term"]))
            return frame
        return self._as_frame(columns)
