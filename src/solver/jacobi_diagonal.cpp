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

namespace {

// D from the weighted squares it holds: the ridge on penalised entries, then the root.
void diagonal_from_squares(const DesignMatrix& X, double ridge, VectorRef D) {
  const Index u = X.unpenalized();
  for (Index j = 0; j < D.size(); ++j) {
    const double h = D[j] + (j >= u ? ridge : 0.0);
    D[j] = 1.0 / std::sqrt(std::max(kWeightFloor, h));
  }
}

// A zero weight stays zero (a removed row), the others within the drift factor.
bool weights_close(ConstVectorRef w, ConstVectorRef w0) {
  const double* a = w.data();
  const double* b = w0.data();
  for (Index i = 0; i < w.size(); ++i) {
    const bool within = a[i] <= kSquaresDrift * b[i] && b[i] <= kSquaresDrift * a[i];
    if (!within || (a[i] == 0.0) != (b[i] == 0.0)) return false;
  }
  return true;
}

}  // namespace

void jacobi_diagonal(const DesignMatrix& X, ConstVectorRef w, double ridge, bool jacobi,
                     VectorRef D) {
  if (!jacobi) {
    D.setOnes();
    return;
  }
  // The squares of split rows are completed by one reduction before the ridge and the root.
  weighted_column_squares(X, w, D);
  diagonal_from_squares(X, ridge, D);
}

void jacobi_diagonal(const DesignMatrix& X, ConstVectorRef w, double ridge, bool jacobi,
                     CarriedSquares& carried, VectorRef D) {
  if (!jacobi) {
    D.setOnes();
    return;
  }
  if (!carried.held || !carried.reuse || !weights_close(w, carried.weights)) {
    carried.squares.resize(D.size());
    weighted_column_squares(X, w, carried.squares);
    carried.weights = w;
    carried.held = true;
    ++carried.sums;
  }
  D = carried.squares;
  diagonal_from_squares(X, ridge, D);
}

}  // namespace tavrix
