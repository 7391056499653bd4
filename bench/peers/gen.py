"""Reproducible problem generators. Each dataset is written once per size preset
into data/<size>/<dataset>/ (X.bin, y.bin, meta.json, and X.svm where LIBLINEAR's
command-line tool needs it) and reused while its parameters are unchanged."""

import argparse
import os
import sys

import numpy as np
import scipy.sparse as sp

from common import CSC, CSR, DATASETS, DENSE, DENSE_ROWS, dataset_dir, load_json, save_json, write_matrix, write_vector

GENERATOR_VERSION = 3


def zipf_columns(rng, p, count, exponent):
    """Column ids with Zipf frequencies; the popular columns are scattered, not leading."""
    weights = 1.0 / np.arange(1, p + 1, dtype=np.float64) ** exponent
    cdf = np.cumsum(weights)
    cdf /= cdf[-1]
    ranks = np.minimum(np.searchsorted(cdf, rng.random(count)), p - 1)
    return rng.permutation(p)[ranks]


def zipf_counts(rng, n, p, per_row, exponent):
    """CSR matrix of term counts with ~per_row distinct columns per row."""
    draws = np.maximum(rng.poisson(per_row * 1.15, size=n), 3)
    rows = np.repeat(np.arange(n, dtype=np.int64), draws)
    cols = zipf_columns(rng, p, rows.size, exponent)
    counts = sp.coo_matrix((np.ones(rows.size), (rows, cols)), shape=(n, p)).tocsr()
    counts.sum_duplicates()
    return counts


def to_csc_arrays(m):
    m = m.tocsc()
    m.sum_duplicates()
    m.sort_indices()
    return (m.indptr.astype(np.int64), m.indices.astype(np.int64),
            m.data.astype(np.float64)), m


def standardise(eta, sd, mean=0.0):
    return (eta - eta.mean()) * (sd / max(eta.std(), 1e-300)) + mean


def gen_sparse_text(rng, n, p, per_row):
    """tf-idf rows of unit norm, labels from a logistic model."""
    counts = zipf_counts(rng, n, p, per_row, exponent=1.1)
    df = np.bincount(counts.indices, minlength=p)
    idf = np.log((1.0 + n) / (1.0 + df)) + 1.0
    counts.data = (1.0 + np.log(counts.data)) * idf[counts.indices]
    norms = np.sqrt(np.asarray(counts.multiply(counts).sum(axis=1)).ravel())
    counts = sp.diags(1.0 / norms) @ counts
    arrays, X = to_csc_arrays(counts)
    eta = standardise(X @ rng.normal(0.0, 1.0, p), 2.5)
    y = (rng.random(n) < 1.0 / (1.0 + np.exp(-eta))).astype(np.float64)
    return arrays, y


def gen_sparse_counts(rng, n, p, per_row):
    """Binary-ish presence counts, Poisson responses with a log link."""
    counts = zipf_counts(rng, n, p, per_row, exponent=1.0)
    arrays, X = to_csc_arrays(counts)
    eta = standardise(X @ rng.normal(0.0, 1.0, p), 0.8, mean=-0.7)
    y = rng.poisson(np.exp(eta)).astype(np.float64)
    return arrays, y


def dense_columns(rng, n, p, rho, scale_range):
    """Column-major X whose columns follow an AR(1) chain (correlation rho between
    neighbours), with log-uniform scales and nonzero means."""
    X = np.empty((n, p), order="F")
    scales = np.exp(rng.uniform(np.log(scale_range[0]), np.log(scale_range[1]), p))
    means = rng.normal(0.0, 0.5, p)
    z = rng.standard_normal(n)
    tail = np.sqrt(1.0 - rho * rho)
    for j in range(p):
        if j > 0:
            z = rho * z + tail * rng.standard_normal(n)
        X[:, j] = scales[j] * (means[j] + z)
    return X, scales


def gen_dense_corr(rng, n, p):
    X, scales = dense_columns(rng, n, p, rho=0.95, scale_range=(0.1, 10.0))
    eta = standardise(X @ (rng.normal(0.0, 1.0, p) / scales), 2.0, mean=-0.5)
    y = (rng.random(n) < 1.0 / (1.0 + np.exp(-eta))).astype(np.float64)
    return X, y


def gen_dense_gauss(rng, n, p):
    X, scales = dense_columns(rng, n, p, rho=0.5, scale_range=(0.5, 2.0))
    y = 2.0 + X @ (rng.normal(0.0, 1.0, p) / (scales * np.sqrt(p))) + rng.standard_normal(n)
    return X, y


def write_libsvm(path, arrays, n, p, y):
    """libsvm text with labels +1/-1 and 1-based feature ids, values round-tripping exactly."""
    indptr, indices, values = arrays
    rows = sp.csc_matrix((values, indices, indptr), shape=(n, p)).tocsr()
    rows.sort_indices()
    tmp = path + ".part"
    with open(tmp, "w") as f:
        for i in range(n):
            lo, hi = rows.indptr[i], rows.indptr[i + 1]
            feats = " ".join(f"{c + 1}:{v!r}" for c, v in
                             zip(rows.indices[lo:hi].tolist(), rows.data[lo:hi].tolist()))
            f.write(("+1 " if y[i] > 0.5 else "-1 ") + feats + "\n")
    os.replace(tmp, path)


def generate(size, name, force=False):
    spec = DATASETS[name]
    shape = spec[size]
    out = dataset_dir(size, name)
    meta_path = os.path.join(out, "meta.json")
    wanted = dict(shape, seed=spec["seed"], version=GENERATOR_VERSION)
    if not force and os.path.exists(meta_path) and load_json(meta_path).get("params") == wanted:
        return load_json(meta_path)
    os.makedirs(out, exist_ok=True)
    rng = np.random.default_rng(spec["seed"])
    n, p = shape["n"], shape["p"]
    meta = {"params": wanted, "n": n, "p": p}
    if name in ("sparse_text", "sparse_counts"):
        gen = gen_sparse_text if name == "sparse_text" else gen_sparse_counts
        arrays, y = gen(rng, n, p, shape["per_row"])
        nnz = int(arrays[0][-1])
        write_matrix(os.path.join(out, "X.bin"), CSC, n, p, arrays, nnz)
        rows = sp.csc_matrix(arrays[::-1], shape=(n, p)).tocsr()
        rows.sort_indices()
        write_matrix(os.path.join(out, "Xr.bin"), CSR, n, p,
                     [rows.indptr.astype(np.int64), rows.indices.astype(np.int64), rows.data], nnz)
        del rows
        if name == "sparse_text" and shape.get("libsvm", True):
            write_libsvm(os.path.join(out, "X.svm"), arrays, n, p, y)
        meta.update(storage="csc", nnz=nnz, x_bytes=nnz * 16 + (p + 1) * 8)
    else:
        X, y = (gen_dense_corr if name == "dense_corr" else gen_dense_gauss)(rng, n, p)
        write_matrix(os.path.join(out, "X.bin"), DENSE, n, p, [X.T])  # X.T is X column-major
        write_matrix(os.path.join(out, "Xr.bin"), DENSE_ROWS, n, p, [np.ascontiguousarray(X)])
        meta.update(storage="dense", nnz=n * p, x_bytes=n * p * 8)
    write_vector(os.path.join(out, "y.bin"), y)
    meta["y_mean"] = float(y.mean())
    save_json(meta_path, meta)
    return meta


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--size", default="small", choices=["small", "full"])
    ap.add_argument("--force", action="store_true")
    ap.add_argument("datasets", nargs="*", default=list(DATASETS))
    args = ap.parse_args()
    for name in args.datasets:
        meta = generate(args.size, name, args.force)
        print(name, {k: meta[k] for k in ("n", "p", "nnz", "storage")}, file=sys.stderr)


if __name__ == "__main__":
    main()
