"""Problem catalogue, size presets and the binary matrix format shared by the
generators, the Python runners and the evaluator."""

import json
import os
from dataclasses import dataclass

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
DATA_ROOT = os.environ.get("PEERS_DATA", os.path.join(HERE, "data"))

# Eight-byte tag opening every matrix file, then int64 storage, n, p, nnz.
MATRIX_TAG = b"GLMX0001"
# Column-major forms (X.bin) feed column-oriented tools; row-major forms (Xr.bin)
# feed the row-oriented ones, so no tool pays for a layout conversion.
DENSE, CSC, DENSE_ROWS, CSR = 0, 1, 2, 3

# Dataset shapes per size preset. "small" runs in seconds for development.
DATASETS = {
    "sparse_text": {
        "small": dict(n=6000, p=3000, per_row=25),
        "full": dict(n=200000, p=50000, per_row=40),
        "seed": 101,
    },
    "dense_corr": {
        "small": dict(n=20000, p=40),
        "full": dict(n=500000, p=100),
        "seed": 202,
    },
    "sparse_counts": {
        "small": dict(n=6000, p=1500, per_row=20),
        "full": dict(n=200000, p=20000, per_row=30),
        "seed": 303,
    },
    "dense_gauss": {
        "small": dict(n=10000, p=150),
        "full": dict(n=200000, p=1000),
        "seed": 404,
    },
}


@dataclass(frozen=True)
class Problem:
    name: str
    dataset: str
    family: str  # "gaussian", "logistic" or "poisson"
    ridge: float
    intercept: bool
    title: str


PROBLEMS = [
    Problem("sparse_logit_r1", "sparse_text", "logistic", 1.0, False,
            "sparse text-like logistic, ridge 1"),
    Problem("sparse_logit_r0.01", "sparse_text", "logistic", 0.01, False,
            "sparse text-like logistic, ridge 0.01"),
    Problem("dense_logit", "dense_corr", "logistic", 1.0, True,
            "dense correlated logistic, ridge 1, free intercept"),
    Problem("dense_logit_unpen", "dense_corr", "logistic", 0.0, True,
            "dense correlated logistic, unpenalised, intercept"),
    Problem("sparse_poisson", "sparse_counts", "poisson", 1.0, True,
            "sparse Poisson, ridge 1, free intercept"),
    Problem("dense_gauss", "dense_gauss", "gaussian", 1.0, True,
            "dense Gaussian ridge 1, free intercept"),
]
PROBLEM_BY_NAME = {p.name: p for p in PROBLEMS}


def dataset_dir(size, dataset):
    return os.path.join(DATA_ROOT, size, dataset)


def write_matrix(path, storage, n, p, arrays, nnz=0):
    """arrays: [values] (dense) or [indptr, indices, values] (CSC: p + 1 offsets;
    CSR: n + 1 offsets)."""
    tmp = path + ".part"
    with open(tmp, "wb") as f:
        f.write(MATRIX_TAG)
        np.array([storage, n, p, nnz], dtype=np.int64).tofile(f)
        for a in arrays:
            a.tofile(f)
    os.replace(tmp, path)


def read_matrix(path):
    """Returns a scipy CSC/CSR matrix or an ndarray in the stored order."""
    with open(path, "rb") as f:
        if f.read(8) != MATRIX_TAG:
            raise ValueError(f"{path}: not a matrix file")
        storage, n, p, nnz = (int(v) for v in np.fromfile(f, dtype=np.int64, count=4))
    offset = 8 + 4 * 8
    if storage in (DENSE, DENSE_ROWS):
        flat = np.fromfile(path, dtype=np.float64, count=n * p, offset=offset)
        return flat.reshape((n, p), order="F" if storage == DENSE else "C")
    import scipy.sparse as sp
    outer = p if storage == CSC else n
    indptr = np.fromfile(path, dtype=np.int64, count=outer + 1, offset=offset)
    offset += 8 * (outer + 1)
    indices = np.fromfile(path, dtype=np.int64, count=nnz, offset=offset)
    offset += 8 * nnz
    values = np.fromfile(path, dtype=np.float64, count=nnz, offset=offset)
    kind = sp.csc_matrix if storage == CSC else sp.csr_matrix
    return kind((values, indices, indptr), shape=(n, p))


def read_vector(path):
    return np.fromfile(path, dtype=np.float64)


def write_vector(path, v):
    tmp = path + ".part"
    np.ascontiguousarray(v, dtype=np.float64).tofile(tmp)
    os.replace(tmp, path)


def load_json(path):
    with open(path) as f:
        return json.load(f)


def save_json(path, obj):
    tmp = path + ".part"
    with open(tmp, "w") as f:
        json.dump(obj, f, indent=1, sort_keys=True)
    os.replace(tmp, path)
