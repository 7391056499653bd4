// Long-double products with X~, in the storage order of the plain ones.
#include "design/extended_products.h"

namespace tavrix {

// Widens one factor of each product to long double before multiplying, so the product and the
// running sum both keep that precision. Storage is walked directly and serially, without the
// interrupt hook or X.reduction, so a column sum covers only the rows held here.
void multiply_extended(const DesignMatrix& X, ConstVectorRef d, ExtendedVector& acc) {
  const Index offset = X.intercept ? 1 : 0;
  acc.setConstant(X.intercept ? static_cast<long double>(d[0]) : 0.0L);
  for (Index j = 0; j < X.p(); ++j) {
    const long double dj = d[j + offset];
    if (X.sparse()) {
      for (std::int64_t k = X.indptr[j]; k < X.indptr[j + 1]; ++k) {
        acc[X.indices[k]] += X.values[k] * dj;
      }
    } else {
      const double* column = X.values + j * X.n;
      for (Index i = 0; i < X.n; ++i) acc[i] += column[i] * dj;
    }
  }
}

long double column_sum_extended(const DesignMatrix& X, Index j, const ExtendedVector& v) {
  long double sum = 0.0L;
  if (X.intercept && j == 0) {
    for (Index i = 0; i < X.n; ++i) sum += v[i];
    return sum;
  }
  // With an intercept, j = 3 reads stored column 2; without one, stored column 3.
  const Index c = j - (X.intercept ? 1 : 0);
  if (X.sparse()) {
    for (std::int64_t k = X.indptr[c]; k < X.indptr[c + 1]; ++k) {
      sum += X.values[k] * v[X.indices[k]];
    }
  } else {
    const double* column = X.values + c * X.n;
    for (Index i = 0; i < X.n; ++i) sum += column[i] * v[i];
  }
  return sum;
}

}  // namespace tavrix
