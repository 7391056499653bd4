// The paired transposed product: each column's two sums in storage order, as
// the single product forms each one.
#include "driver/path_gradients.h"

#include <algorithm>

#include "common/parallel.h"

namespace tavrix {
namespace {

// Part t of the columns when they are split into parts holding nearly equal
// numbers of stored entries (each column's sums stay whole on one thread).
Index first_column(const DesignMatrix& X, int parts, int t) {
  if (t == 0) return 0;
  if (t == parts) return X.p();
  const Index target = part_begin(X.nnz, parts, t);
  return std::lower_bound(X.indptr, X.indptr + X.p() + 1, target) - X.indptr;
}

// As the single product: once the n-vectors outgrow the L2 cache, the rows
// kPrefetchAhead entries on are asked for ahead (no arithmetic changes).
constexpr Index kPrefetchAhead = 128;
constexpr Index kPrefetchMinRows = Index{1} << 17;

void csc_pair(const DesignMatrix& X, const double* vs, double* u, double* t) {
  const std::int64_t* indptr = X.indptr;
  const std::int64_t* rows = X.indices;
  const double* x = X.values;
  const Index stop = X.n < kPrefetchMinRows || X.nnz <= kPrefetchAhead ? 0 : X.nnz - kPrefetchAhead;
  const int parts = part_count(2 * X.nnz);
  run_parts(parts, [&](int part) {
    const Index last = first_column(X, parts, part + 1);
    for (Index j = first_column(X, parts, part); j < last; ++j) {
      const Index end = indptr[j + 1];
      Index k = indptr[j];
      double a = 0.0;
      double b = 0.0;
      for (const Index ahead = std::min(end, stop); k < ahead; ++k) {
#if defined(__GNUC__)
        __builtin_prefetch(vs + 2 * rows[k + kPrefetchAhead], 0, 3);
#endif
        const double* row = vs + 2 * rows[k];
        a += row[0] * x[k];
        b += row[1] * x[k];
      }
      for (; k < end; ++k) {
        const double* row = vs + 2 * rows[k];
        a += row[0] * x[k];
        b += row[1] * x[k];
      }
      u[j] = a;
      t[j] = b;
    }
  });
}

}  // namespace

void multiply_transposed_pair(const DesignMatrix& X, ConstVectorRef v, ConstVectorRef s,
                              VectorRef pair, VectorRef u, VectorRef t) {
  if (!X.sparse() || X.row_blocks().active() || X.reduction != nullptr) {
    X.multiply_transposed(v, u);
    X.multiply_transposed(s, t);
    return;
  }
  if (X.interrupt != nullptr) X.interrupt->poll_throttled();
  X.transposed_count += 2;
  const Index offset = X.intercept ? 1 : 0;
  double* vs = pair.data();
  for (Index i = 0; i < X.n; ++i) {
    vs[2 * i] = v[i];
    vs[2 * i + 1] = s[i];
  }
  csc_pair(X, vs, u.data() + offset, t.data() + offset);
  if (X.intercept) {
    u[0] = v.sum();
    t[0] = s.sum();
  }
}

}  // namespace tavrix
