// Products with X~ (X with an optional leading column of ones): dense storage
// goes to Eigen (and through it to BLAS), CSC storage uses plain column loops.
#include <Eigen/SparseCore>
#include <algorithm>
#include <cmath>

#include "design/design_matrix.h"

namespace tavrix {
namespace {

using DenseMap = Eigen::Map<const Matrix>;
using SparseMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, std::int64_t>;

DenseMap dense_view(const DesignMatrix& X) {
  return DenseMap(X.values, X.n, X.p());
}

}  // namespace

void DesignMatrix::multiply(ConstVectorRef beta, VectorRef eta) const {
  const Index p = this->p();
  const Index offset = intercept ? 1 : 0;
  if (storage == TVX_CSC) {
    eta.setZero();
    for (Index j = 0; j < p; ++j) {
      const double b = beta[j + offset];
      for (Index k = indptr[j]; k < indptr[j + 1]; ++k) {
        eta[indices[k]] = values[k] * b + eta[indices[k]];
      }
    }
  } else if (p > 0) {
    eta.noalias() = dense_view(*this) * beta.tail(p);
  } else {
    eta.setZero();
  }
  if (intercept) eta.array() += beta[0];
}

void DesignMatrix::multiply_transposed(ConstVectorRef v, VectorRef u) const {
  const Index p = this->p();
  const Index offset = intercept ? 1 : 0;
  if (storage == TVX_CSC) {
    for (Index j = 0; j < p; ++j) {
      double s = 0.0;
      for (Index k = indptr[j]; k < indptr[j + 1]; ++k) s += v[indices[k]] * values[k];
      u[j + offset] = s;
    }
  } else if (p > 0) {
    u.tail(p).noalias() = dense_view(*this).transpose() * v;
  }
  if (intercept) u[0] = v.sum();
}

void DesignMatrix::multiply_block(const Eigen::Ref<const Matrix>& U, Eigen::Ref<Matrix> Z) const {
  const Index p = this->p();
  const Index offset = intercept ? 1 : 0;
  const Index b = U.cols();
  if (storage == TVX_CSC) {
    Z.setZero();
    for (Index j = 0; j < p; ++j) {
      for (Index k = indptr[j]; k < indptr[j + 1]; ++k) {
        const Index r = indices[k];
        const double x = values[k];
        for (Index i = 0; i < b; ++i) Z(r, i) += x * U(j + offset, i);
      }
    }
  } else if (p > 0) {
    Z.noalias() = dense_view(*this) * U.bottomRows(p);
  } else {
    Z.setZero();
  }
  if (intercept) {
    for (Index i = 0; i < b; ++i) Z.col(i).array() += U(0, i);
  }
}

Matrix DesignMatrix::weighted_gram(ConstVectorRef w) const {
  const Index p = this->p();
  const Index P = num_parameters;
  Matrix G = Matrix::Zero(P, P);
  if (storage == TVX_DENSE) {
    constexpr Index kBlockRows = 256;
    const Index rows = std::min<Index>(kBlockRows, n);
    Matrix B(rows, P);
    const DenseMap X = dense_view(*this);
    for (Index r0 = 0; r0 < n; r0 += kBlockRows) {
      const Index m = std::min<Index>(kBlockRows, n - r0);
      auto block = B.topRows(m);
      if (intercept) block.col(0).setOnes();
      if (p > 0) block.rightCols(p) = X.middleRows(r0, m);
      G.noalias() += (block.transpose() * w.segment(r0, m).asDiagonal()) * block;
    }
  } else {
    if (p > 0) {
      SparseMatrix WX = Eigen::Map<const SparseMatrix>(n, p, nnz, indptr, indices, values);
      double* wx = WX.valuePtr();
      const std::int64_t* rows = WX.innerIndexPtr();
      for (Index k = 0; k < nnz; ++k) wx[k] = wx[k] * w[rows[k]];
      const Eigen::Map<const SparseMatrix> X(n, p, nnz, indptr, indices, values);
      G.bottomRightCorner(p, p) = X.transpose() * WX;
    }
    if (intercept) {
      Vector c(P);
      multiply_transposed(w, c);
      G.col(0) = c;
      G.row(0) = c.transpose();
    }
  }
  // Average the two triangles so the result is symmetric to the last bit.
  for (Index j = 0; j < P; ++j) {
    for (Index i = 0; i < j; ++i) {
      const double s = 0.5 * (G(i, j) + G(j, i));
      G(i, j) = s;
      G(j, i) = s;
    }
  }
  return G;
}

Vector DesignMatrix::start_coefficients(double c) const {
  Vector beta = Vector::Zero(num_parameters);
  if (intercept) {
    beta[0] = c;
    return beta;
  }
  const Index p = this->p();
  for (Index j = 0; j < p; ++j) {
    const double* col;
    Index count;
    if (storage == TVX_CSC) {
      count = indptr[j + 1] - indptr[j];
      if (count != n) continue;
      col = values + indptr[j];
    } else {
      count = n;
      col = values + j * n;
    }
    const double d = col[0];
    if (std::fabs(d) <= kDelta26) continue;
    bool constant = true;
    for (Index i = 1; i < count; ++i) {
      const double f = col[i];
      if (!(std::fabs(f - d) <= kDelta26 * std::max({1.0, std::fabs(d), std::fabs(f)}))) {
        constant = false;
        break;
      }
    }
    if (constant) {
      beta[j] = c / d;
      return beta;
    }
  }
  return beta;
}

}  // namespace tavrix
