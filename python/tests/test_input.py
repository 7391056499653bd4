"""How input reaches the core: layouts used in place or converted once, and
caller memory left as it was."""
import pickle

import numpy as np
import pytest
import scipy.sparse as sp
from numpy.testing import assert_array_equal

import tavrix
from tavrix._design import CSC, DENSE, prepare_design
from conftest import design, response

try:
    import pandas as pd
except ImportError:  # pandas is optional
    pd = None

BASE = np.arange(12.0).reshape(4, 3) / 7.0

DENSE_CASES = [
    # name, array given, values expected to be the caller's own memory
    ("fortran float64", np.asfortranarray(BASE), True),
    ("C float64", np.ascontiguousarray(BASE), False),
    ("fortran float32", np.asfortranarray(BASE, dtype=np.float32), False),
    ("int64", np.arange(12).reshape(4, 3), False),
    ("strided view", np.asfortranarray(np.hstack([BASE, BASE]))[:, ::2], False),
]


@pytest.mark.parametrize("name,X,in_place", DENSE_CASES, ids=[c[0] for c in DENSE_CASES])
def test_dense_layouts(name, X, in_place):
    before = X.copy()
    d = prepare_design(X)
    assert d.storage == DENSE and (d.n, d.p) == X.shape
    assert d.values.dtype == np.float64 and d.values.flags.f_contiguous
    assert np.shares_memory(d.values, X) == in_place
    assert_array_equal(d.values, X.astype(np.float64))
    assert_array_equal(X, before)


def _csc(index_dtype):
    X = sp.csc_matrix(np.array([[1.0, 0.0, 2.0], [0.0, 3.0, 0.0], [4.0, 0.0, 5.0]]))
    X.indices = X.indices.astype(index_dtype)
    X.indptr = X.indptr.astype(index_dtype)
    return X


SPARSE_CASES = [
    # name, matrix, values in place, index arrays in place
    ("csc int64", _csc(np.int64), True, True),
    ("csc int32", _csc(np.int32), True, False),
    ("csr", sp.csr_matrix(_csc(np.int32)), False, False),
    ("csc float32", _csc(np.int64).astype(np.float32), False, False),
]


@pytest.mark.parametrize("name,X,values_in_place,indices_in_place", SPARSE_CASES,
                         ids=[c[0] for c in SPARSE_CASES])
def test_sparse_layouts(name, X, values_in_place, indices_in_place):
    before = X.copy()
    d = prepare_design(X)
    assert d.storage == CSC and (d.n, d.p) == X.shape
    assert np.shares_memory(d.values, X.data) == values_in_place
    assert np.shares_memory(d.indices, X.indices) == indices_in_place
    assert d.indices.dtype == np.int64 and d.indptr.dtype == np.int64
    rebuilt = sp.csc_matrix((d.values, d.indices, d.indptr), shape=X.shape)
    assert_array_equal(rebuilt.toarray(), before.toarray())
    assert_array_equal(X.data, before.data)
    assert_array_equal(X.indices, before.indices)


def test_unsorted_and_duplicate_entries_are_fixed_on_a_copy():
    # Column 0 lists row 2 before row 0, column 1 holds row 1 twice.
    data = np.array([4.0, 1.0, 3.0, 0.5])
    indices = np.array([2, 0, 1, 1])
    indptr = np.array([0, 2, 4])
    X = sp.csc_matrix((data, indices, indptr), shape=(3, 2))
    d = prepare_design(X)
    assert_array_equal(d.indices, [0, 2, 1])
    assert_array_equal(d.values, [1.0, 4.0, 3.5])
    assert_array_equal(X.indices, indices)
    assert_array_equal(X.data, data)


@pytest.mark.parametrize("estimator,family", [(tavrix.GLMRegressor, "poisson"),
                                              (tavrix.GLMClassifier, "binomial")])
@pytest.mark.parametrize("sparse", [False, True], ids=["dense", "csc"])
def test_fit_leaves_caller_arrays_untouched(estimator, family, sparse):
    X = design(sparse=sparse)
    y = response(X, family)
    weights = np.linspace(0.5, 2.0, X.shape[0])
    arrays = [y, weights] + ([X.data, X.indices, X.indptr] if sparse else [X])
    saved = [a.copy() for a in arrays]
    for a in arrays:
        a.setflags(write=False)  # a write through the borrowed pointer would fault here
    estimator(family=family, inference=True, ridge=0.0).fit(X, y, sample_weight=weights)
    for a, b in zip(arrays, saved):
        assert_array_equal(a, b)


@pytest.mark.parametrize("estimator,family,classes", [(tavrix.GLMRegressor, "poisson", 0),
                                                      (tavrix.GLMClassifier, "binomial", 2),
                                                      (tavrix.GLMClassifier, "binomial", 3)],
                         ids=["regressor", "binary", "one-vs-rest"])
@pytest.mark.parametrize("sparse", [False, True], ids=["dense", "csc"])
@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf], ids=["nan", "inf", "-inf"])
def test_fit_refuses_non_finite_x_and_leaves_it_alone(estimator, family, classes, sparse, bad):
    # fit() leaves this check to the library's own pass over X: the error must
    # still be scikit-learn's kind and wording, and X must not change.
    X = design(sparse=sparse)
    y = response(X, family) if classes == 0 else np.arange(X.shape[0]) % classes
    values = X.data if sparse else X
    values[values.size // 2 if sparse else (3, 1)] = bad
    saved = values.copy()
    with pytest.raises(ValueError, match="Input X contains (NaN|inf)"):
        estimator(family=family).fit(X, y)
    assert_array_equal(values, saved)


@pytest.mark.parametrize("estimator,family,X_kind", [
    (tavrix.GLMRegressor, "tweedie", "dense"),
    (tavrix.GLMRegressor, "gaussian", "csc"),
    (tavrix.GLMClassifier, "binomial", "dense"),
])
def test_pickle_round_trip_predicts_identically(estimator, family, X_kind):
    X = design(sparse=X_kind == "csc")
    y = response(X, family)
    fit = estimator(family=family).fit(X, y)
    copy = pickle.loads(pickle.dumps(fit))
    assert_array_equal(copy.predict(X), fit.predict(X))
    assert_array_equal(copy.coef_, fit.coef_)
    assert copy.get_params() == fit.get_params()
    if hasattr(fit, "predict_proba"):
        assert_array_equal(copy.predict_proba(X), fit.predict_proba(X))


@pytest.mark.skipif(pd is None, reason="pandas not installed")
def test_data_frame_names_the_summary_rows():
    X = design(n=100, p=3)
    frame = pd.DataFrame(X, columns=["age", "dose", "weight"])
    y = response(X, "poisson")
    fit = tavrix.GLMRegressor(family="poisson", ridge=0.0, inference=True).fit(frame, y)
    assert list(fit.feature_names_in_) == ["age", "dose", "weight"]
    assert list(fit.summary().index) == ["intercept", "age", "dose", "weight"]
    with pytest.warns(UserWarning, match="feature names"):
        assert_array_equal(fit.predict(frame), fit.predict(X))


@pytest.mark.parametrize("with_pandas", [True, False], ids=["pandas", "numpy"])
def test_one_vs_rest_summary_lists_every_class(with_pandas, monkeypatch):
    if with_pandas and pd is None:
        pytest.skip("pandas not installed")
    if not with_pandas:
        monkeypatch.setattr("tavrix._estimators._pd", None)
    X = design(n=300, p=2, seed=14)
    noise = np.random.default_rng(15).normal(size=300)
    y = np.digitize(X[:, 0] - X[:, 1] + 2.0 * noise, [-1.0, 1.0])
    fit = tavrix.GLMClassifier(ridge=0.0, inference=True).fit(X, y)
    table = fit.summary()
    estimates = np.column_stack([fit.intercept_, fit.coef_]).ravel()
    errors = fit.bse_.ravel()
    assert fit.cov_params_.shape == (3, 3, 3)
    if with_pandas:
        assert list(table.index.get_level_values("class")) == [0] * 3 + [1] * 3 + [2] * 3
        assert_array_equal(table["estimate"], estimates)
        assert_array_equal(table["std_error"], errors)
    else:
        assert table.dtype.names == ("class", "term", "estimate", "std_error", "z", "p_value")
        assert list(table["term"][:3]) == ["intercept", "x0", "x1"]
        assert_array_equal(table["estimate"], estimates)
        assert_array_equal(table["std_error"], errors)
