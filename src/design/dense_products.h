// X u and X' v for dense column-major X with the library's own loops over the
// OpenMP pool, so one pool serves every product of a Newton step (BLAS's threads
// and OpenMP's spin against each other between alternating calls). Each output
// entry is formed by one fixed sequence of operations, whatever the split:
// eta[i] adds x_ij u_j in column order, (X' v)_j sums four interleaved lanes of
// rows in row order and then the lanes in a fixed order.
#pragma once

#include "common/numerics.h"

namespace tavrix {

// Designs of at most this many coefficients are narrow: their Gram is split over
// rows (design/split_gram.h) and their large products take the loops here, so
// their Newton steps run on the OpenMP pool alone. Wider ones stay with BLAS,
// whose threads serve their Gram well.
inline constexpr Index kNarrowParameters = 256;

// Whether the products of n rows and P coefficients take these loops: large,
// narrow designs (smaller ones keep BLAS's arithmetic and its bits), where the
// processor also runs the split Gram's kernel.
inline bool own_dense_products(Index n, Index P) {
  return P <= kNarrowParameters && n * P >= (Index{1} << 20);
}

// eta[0..n) = X u for n x p X (column stride n).
void dense_multiply(const double* X, Index n, Index p, const double* u, double* eta);
// out[0..p) = X' v.
void dense_multiply_transposed(const double* X, Index n, Index p, const double* v, double* out);

}  // namespace tavrix
