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
// Columns of X' v handed to a thread at a time.
constexpr Index kColumnGroup = 4;

// Calls item(k) for k = 0 .. count - 1, on `threads` threads taking items as
// they come free (the machine may be shared); every item writes its own outputs.
template <class Item>
void run_items(Index count, int threads, const Item& item) {
#if defined(_OPENMP)
  if (threads > 1) {
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (Index k = 0; k < count; ++k) item(k);
    return;
  }
#else
  (void)threads;
#endif
  for (Index k = 0; k < count; ++k) item(k);
}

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
