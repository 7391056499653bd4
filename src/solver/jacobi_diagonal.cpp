#include "solver/jacobi_diagonal.h"

#include <algorithm>
#include <cmath>

namespace tavrix {

void weighted_column_squares(const DesignMatrix& X, ConstVectorRef w, VectorRef D) {
  const Index offset = X.intercept ? 1 : 0;
  if (X.intercept) D[0] = w.sum();
  const Index p = X.p();
  if (X.sparse()) {
    for (Index j = 0; j < p; ++j) {
      double sum = 0.0;
      for (Index k = X.indptr[j]; k < X.indptr[j + 1]; ++k) {
        const double x = X.values[k];
        sum += w[X.indices[k]] * x * x;
      }
      D[j + offset] = sum;
    }
  } else {
    for (Index j = 0; j < p; ++j) {
      const Eigen::Map<const Vector> column(X.values + j * X.n, X.n);
      D[j + offset] = (column.array().square() * w.array()).sum();
    }
  }
  reduce_rows(X.reduction, D.data(), D.size());
}

void jacobi_diagonal(const DesignMatrix& X, ConstVectorRef w, double ridge, bool jacobi,
                     VectorRef D) {
  if (!jacobi) {
    D.setOnes();
    return;
  }
  // The squares of split rows are completed by one reduction before the ridge and the root.
  weighted_column_squares(X, w, D);
  const Index u = X.unpenalized();
  for (Index j = 0; j < D.size(); ++j) {
    const double h = D[j] + (j >= u ? ridge : 0.0);
    D[j] = 1.0 / std::sqrt(std::max(kWeightFloor, h));
  }
}

}  // namespace tavrix
