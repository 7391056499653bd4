"""scikit-learn's own conformance checks on both estimators."""
from sklearn.utils.estimator_checks import parametrize_with_checks

import tavrix


@parametrize_with_checks([
    tavrix.GLMRegressor(),
    tavrix.GLMRegressor(family="poisson", solver="cholesky"),
    tavrix.GLMClassifier(),
    tavrix.GLMClassifier(family="probit", solver="spectral"),
])
def test_scikit_learn_conventions(estimator, check):
    check(estimator)
