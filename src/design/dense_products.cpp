// Dense X u and X' v (design/dense_products.h).
#include "design/dense_products.h"

#include <algorithm>

#include "common/parallel.h"

namespace tavrix {
namespace {

// Rows of eta kept in the L1 cache while every column adds its terms.
constexpr Index kRowBlock = 4096;
// Rows of v reused from the L1 cache by all the columns of a part (a multiple of 8).
constexpr Index kDotBlock = 8192;
constexpr Index kLanes = 8;

void multiply_rows(const double* X, Index n, Index p, const double* u, double* eta, Index r0,
                   Index r1) {
  for (Index b = r0; b < r1; b += kRowBlock) {
    const Index m = std::min(kRowBlock, r1 - b);
    double* e = eta + b;
    std::fill(e, e + m, 0.0);
    for (Index j = 0; j < p; ++j) {
      const double c = u[j];
      const double* x = X + j * n + b;
      for (Index i = 0; i < m; ++i) e[i] += x[i] * c;
    }
  }
}

// Lane k of column j sums x_ij v_i over rows i = k mod 8, in row order.
void dot_columns(const double* X, Index n, Index j0, Index j1, const double* v, double* out) {
  constexpr Index kColumns = 8;  // columns sharing one pass over a block of v
  for (Index c0 = j0; c0 < j1; c0 += kColumns) {
    const Index cols = std::min(kColumns, j1 - c0);
    double lanes[kColumns][kLanes] = {};
    for (Index b = 0; b < n; b += kDotBlock) {
      const Index m = std::min(kDotBlock, n - b);
      const Index whole = m - m % kLanes;
      for (Index c = 0; c < cols; ++c) {
        const double* x = X + (c0 + c) * n + b;
        const double* w = v + b;
        double* l = lanes[c];
        for (Index i = 0; i < whole; i += kLanes) {
          for (Index k = 0; k < kLanes; ++k) l[k] += x[i + k] * w[i + k];
        }
        for (Index i = whole; i < m; ++i) l[i - whole] += x[i] * w[i];
      }
    }
    for (Index c = 0; c < cols; ++c) {
      const double* l = lanes[c];
      out[c0 + c] = ((l[0] + l[4]) + (l[2] + l[6])) + ((l[1] + l[5]) + (l[3] + l[7]));
    }
  }
}

}  // namespace

void dense_multiply(const double* X, Index n, Index p, const double* u, double* eta) {
  const int parts = static_cast<int>(std::min<Index>(part_count(n * p), (n + kRowBlock - 1) / kRowBlock));
  run_parts(parts, [&](int t) {
    // Whole blocks per part, so every part starts on a block boundary.
    const Index blocks = (n + kRowBlock - 1) / kRowBlock;
    const Index r0 = std::min(n, part_begin(blocks, parts, t) * kRowBlock);
    const Index r1 = std::min(n, part_begin(blocks, parts, t + 1) * kRowBlock);
    multiply_rows(X, n, p, u, eta, r0, r1);
  });
}

void dense_multiply_transposed(const double* X, Index n, Index p, const double* v, double* out) {
  const int parts = static_cast<int>(std::min<Index>(part_count(n * p), p));
  run_parts(parts, [&](int t) {
    dot_columns(X, n, part_begin(p, parts, t), part_begin(p, parts, t + 1), v, out);
  });
}

}  // namespace tavrix
