// Dense X u and X' v (design/dense_products.h).
#include "design/dense_products.h"

#include <algorithm>

#include "common/parallel.h"

namespace tavrix {
namespace {

// Rows of eta kept in the L1 cache while every column adds its terms.
constexpr Index kRowBlock = 4096;
constexpr Index kLanes = 4;
// Columns of X' v handed to a thread at a time.
constexpr Index kColumnGroup = 4;

void multiply_rows(const double* X, Index n, Index p, const double* u, double* eta, Index r0,
                   Index r1) {
  for (Index b = r0; b < r1; b += kRowBlock) {
    const Index m = std::min(kRowBlock, r1 - b);
    double* e = eta + b;
    std::fill(e, e + m, 0.0);
    // Four columns per pass over the block (left to right: still column order).
    Index j = 0;
    for (; j + 4 <= p; j += 4) {
      const double c0 = u[j], c1 = u[j + 1], c2 = u[j + 2], c3 = u[j + 3];
      const double* x0 = X + j * n + b;
      const double* x1 = x0 + n;
      const double* x2 = x1 + n;
      const double* x3 = x2 + n;
      for (Index i = 0; i < m; ++i) e[i] = e[i] + x0[i] * c0 + x1[i] * c1 + x2[i] * c2 + x3[i] * c3;
    }
    for (; j < p; ++j) {
      const double c = u[j];
      const double* x = X + j * n + b;
      for (Index i = 0; i < m; ++i) e[i] += x[i] * c;
    }
  }
}

// Lane k of column j sums x_ij v_i over rows i = k mod 4, in row order; the
// columns of a group share each read of v, and a column rounds the same alone.
void dot_columns(const double* X, Index n, Index j0, Index j1, const double* v, double* out) {
  const Index whole = n - n % kLanes;
  double l[kColumnGroup][kLanes] = {};
  if (j1 - j0 == kColumnGroup) {
    const double* x0 = X + j0 * n;
    const double* x1 = x0 + n;
    const double* x2 = x1 + n;
    const double* x3 = x2 + n;
    for (Index i = 0; i < whole; i += kLanes) {
      for (Index k = 0; k < kLanes; ++k) {
        const double w = v[i + k];
        l[0][k] += x0[i + k] * w;
        l[1][k] += x1[i + k] * w;
        l[2][k] += x2[i + k] * w;
        l[3][k] += x3[i + k] * w;
      }
    }
  } else {
    for (Index c = 0; c < j1 - j0; ++c) {
      const double* x = X + (j0 + c) * n;
      for (Index i = 0; i < whole; i += kLanes) {
        for (Index k = 0; k < kLanes; ++k) l[c][k] += x[i + k] * v[i + k];
      }
    }
  }
  for (Index c = 0; c < j1 - j0; ++c) {
    const double* x = X + (j0 + c) * n;
    for (Index i = whole; i < n; ++i) l[c][i - whole] += x[i] * v[i];
    out[j0 + c] = (l[c][0] + l[c][2]) + (l[c][1] + l[c][3]);
  }
}

}  // namespace

void dense_multiply(const double* X, Index n, Index p, const double* u, double* eta) {
  const Index blocks = (n + kRowBlock - 1) / kRowBlock;
  const int threads = static_cast<int>(std::min<Index>(part_count(n * p), blocks));
  run_items(blocks, threads, [&](Index b) {
    multiply_rows(X, n, p, u, eta, b * kRowBlock, std::min(n, (b + 1) * kRowBlock));
  });
}

void dense_multiply_transposed(const double* X, Index n, Index p, const double* v, double* out) {
  const Index groups = (p + kColumnGroup - 1) / kColumnGroup;
  const int threads = static_cast<int>(std::min<Index>(part_count(n * p), groups));
  run_items(groups, threads, [&](Index g) {
    dot_columns(X, n, g * kColumnGroup, std::min(p, (g + 1) * kColumnGroup), v, out);
  });
}

}  // namespace tavrix
