"""The design matrix as the core reads it, borrowed from the caller's arrays
where their layout allows."""

from dataclasses import dataclass
from typing import Optional

import numpy as np
import scipy.sparse as sp

DENSE = 0
CSC = 1


@dataclass(frozen=True)
class Design:
    """Arrays handed to the core; they keep the borrowed memory alive."""
    storage: int
    n: int
    p: int
    values: np.ndarray
    indptr: Optional[np.ndarray] = None
    indices: Optional[np.ndarray] = None

    def core_arguments(self):
        return dict(storage=self.storage, n=self.n, p=self.p, values=self.values,
                    indptr=self.indptr, indices=self.indices)


def prepare_design(X):
    """Describe X for the core.

    A Fortran-ordered float64 array and the value array of a float64 CSC
    matrix with sorted, unique row indices are used in place. Index arrays of
    int32 are widened to int64 (a copy of the indices only). Anything else is
    converted once: C-ordered or non-float64 dense arrays to a Fortran-ordered
    float64 copy, other sparse formats to CSC, unsorted or duplicated CSC
    entries to a canonical copy. The caller's X is never modified.
    """
    if sp.issparse(X):
        if X.format != "csc":
            X = X.tocsc()
        if X.dtype != np.float64:
            X = X.astype(np.float64)
        if not X.has_canonical_format:
            # sum_duplicates works in place: do it on a copy, never on the caller's matrix.
            X = X.copy()
            X.sum_duplicates()
        n, p = X.shape
        nnz = int(X.indptr[-1])
        return Design(CSC, int(n), int(p), X.data[:nnz],
                      np.ascontiguousarray(X.indptr, dtype=np.int64),
                      np.ascontiguousarray(X.indices[:nnz], dtype=np.int64))
    X = np.asarray(X)
    if X.ndim != 2:
        raise ValueError("X must be two-dimensional")
    X = np.asfortranarray(X, dtype=np.float64)
    n, p = X.shape
    return Design(DENSE, int(n), int(p), X)
