"""Response families: names and ids as in the R package, the parameters each
reads, inverse links, and the deviance-type losses behind ``score``."""

import numpy as np
from scipy.optimize import minimize_scalar
from scipy.special import expit
from scipy.stats import norm
from sklearn.metrics import d2_tweedie_score

# A name glm() knows means what glm() means by it ("Gamma" is the inverse
# link); the library's own names keep theirs ("gamma" is the log link).
FAMILY_IDS = {
    "gaussian": 0, "binomial": 1, "logistic": 1, "probit": 2, "poisson": 3,
    "Gamma": 11, "gamma": 4, "negative.binomial": 5, "quantile": 6, "expectile": 7,
    "huber": 8, "student": 9, "gaussian_log": 10, "Gamma_inverse": 11, "tweedie": 12,
}
BINARY_IDS = (1, 2)

# Parameters each family reads; the core's defaults apply to those not given.
FAMILY_PARAMETERS = {
    5: ("theta",), 6: ("tau", "smoothing"), 7: ("tau",), 8: ("delta",),
    9: ("nu", "sigma"), 12: ("power",),
}
PARAMETER_DEFAULTS = {"theta": 1.0, "tau": 0.5, "smoothing": 0.1, "delta": 1.0,
                      "nu": 4.0, "sigma": 1.0, "power": 1.5}

LOG_LINK_IDS = (3, 4, 5, 10, 12)
# Families whose response must be positive (not only nonnegative).
POSITIVE_Y_IDS = (3, 4, 5, 10, 11, 12)

# Inner solver names as in the R package; -1 is the spectral default without a
# solver record and -2 lets the library choose.
SOLVER_CODES = {"auto": -2, "spectral": -1, "accelerated": 6, "cg": 0, "cgls": 1, "cr": 2,
                "lsqr": 3, "lsmr": 4, "cholesky": 5, "nystrom": 7}


def family_id(name, allowed):
    """The catalogue id of a family name; ``allowed`` says which ids fit the estimator."""
    if not isinstance(name, str) or name not in FAMILY_IDS:
        raise ValueError("unknown family %r; known names: %s"
                         % (name, ", ".join(sorted(FAMILY_IDS))))
    fid = FAMILY_IDS[name]
    if fid not in allowed:
        raise ValueError("family %r cannot be fitted by this estimator" % name)
    return fid


def family_parameters(fid, family_params):
    """The parameters handed to the core: only those the family reads, as floats."""
    if family_params is None:
        return {}
    if not isinstance(family_params, dict):
        raise ValueError("family_params must be a dict such as {'power': 1.5}")
    reads = FAMILY_PARAMETERS.get(fid, ())
    params = {}
    for key, value in family_params.items():
        if key not in reads:
            raise ValueError("family parameter %r is not read by this family (it reads: %s)"
                             % (key, ", ".join(reads) or "none"))
        params[key] = float(value)
    return params


def solver_code(name):
    if not isinstance(name, str) or name not in SOLVER_CODES:
        raise ValueError("unknown solver %r; known names: %s"
                         % (name, ", ".join(SOLVER_CODES)))
    return SOLVER_CODES[name]


def inverse_link(fid, eta):
    """Mean on the response scale."""
    if fid in LOG_LINK_IDS:
        return np.exp(np.minimum(eta, 700.0))
    if fid == 11:
        return 1.0 / eta
    if fid == 1:
        return expit(eta)
    if fid == 2:
        return norm.cdf(eta)
    return eta


def _residual_loss(fid, params, y, eta):
    """Per-observation loss of the location families, as the core defines it."""
    p = dict(PARAMETER_DEFAULTS, **params)
    r = y - eta
    if fid == 6:
        return (p["tau"] - 0.5) * r + 0.5 * np.sqrt(r * r + p["smoothing"] ** 2)
    if fid == 7:
        return 0.5 * np.where(r >= 0.0, p["tau"], 1.0 - p["tau"]) * r * r
    if fid == 8:
        return p["delta"] ** 2 * (np.sqrt(1.0 + (r / p["delta"]) ** 2) - 1.0)
    return 0.5 * (p["nu"] + 1.0) * np.log1p(r * r / (p["nu"] * p["sigma"] ** 2))


def _nb_deviance(y, mu, theta):
    with np.errstate(divide="ignore", invalid="ignore"):
        term = np.where(y > 0, y * np.log(y / mu), 0.0)
    return 2.0 * (term - (y + theta) * np.log((y + theta) / (mu + theta)))


def _explained(numerator, denominator):
    if denominator == 0.0:
        return 1.0 if numerator == 0.0 else 0.0
    return 1.0 - numerator / denominator


def d2_score(fid, params, y, mu, sample_weight=None):
    """Fraction of deviance (or of the family's loss) explained, against the
    best constant prediction."""
    w = np.ones_like(y) if sample_weight is None else np.asarray(sample_weight, dtype=float)
    if fid in (0, 10):
        return d2_tweedie_score(y, mu, sample_weight=sample_weight, power=0)
    if fid == 3:
        return d2_tweedie_score(y, mu, sample_weight=sample_weight, power=1)
    if fid in (4, 11):
        return d2_tweedie_score(y, mu, sample_weight=sample_weight, power=2)
    if fid == 12:
        power = dict(PARAMETER_DEFAULTS, **params)["power"]
        return d2_tweedie_score(y, mu, sample_weight=sample_weight, power=power)
    if fid == 5:
        theta = dict(PARAMETER_DEFAULTS, **params)["theta"]
        null = np.full_like(y, np.average(y, weights=w))
        return _explained(np.sum(w * _nb_deviance(y, mu, theta)),
                          np.sum(w * _nb_deviance(y, null, theta)))
    # Location families: the best constant minimises the same loss.
    def total(c):
        return np.sum(w * _residual_loss(fid, params, y, c))
    lo, hi = float(np.min(y)), float(np.max(y))
    if lo == hi:
        null_loss = total(lo)
    else:
        null_loss = minimize_scalar(total, bounds=(lo, hi), method="bounded",
                                    options={"xatol": 1e-10 * (1.0 + abs(hi - lo))}).fun
    return _explained(total(mu), min(null_loss, total(np.median(y))))
