// Eigen's symmetric solver, fed so that it never resizes: the tridiagonal QR
// iteration runs on pre-sized vectors, and for a dense matrix the Householder
// tridiagonalisation and its orthogonal factor are formed in pre-sized storage.
// Like Eigen's own dense path, the matrix is scaled to unit max-norm first.
#include "solver/symmetric_eigen.h"

#include <cmath>

namespace tavrix {
namespace {

// Largest magnitude, ignoring NaN; 1 when there is nothing nonzero to scale by.
template <class Derived>
double scale_of(const Eigen::DenseBase<Derived>& x, double scale) {
  const auto& d = x.derived();
  for (Index j = 0; j < d.cols(); ++j) {
    for (Index i = 0; i < d.rows(); ++i) {
      const double a = std::fabs(d(i, j));
      if (a > scale) scale = a;
    }
  }
  return scale;
}

}  // namespace

void SymmetricEigen::allocate(Index size, bool dense) {
  size_ = size;
  diag_.setZero(size);
  sub_.setZero(size > 1 ? size - 1 : 0);
  values_.setZero(size);
  solver_.emplace(size);
  // A first (trivial) solve sets every field, so the object is safe to copy from here on.
  solver_->computeFromTridiagonal(diag_, sub_, Eigen::ComputeEigenvectors);
  last_dense_ = false;
  if (dense) {
    householder_.setZero(size > 1 ? size - 1 : 0);
    work_.setZero(size);
    scaled_.setZero(size, size);
    q_.setZero(size, size);
    vectors_.setZero(size, size);
  }
}

bool SymmetricEigen::solve_scaled_tridiagonal(double scale) {
  solver_->computeFromTridiagonal(diag_, sub_, Eigen::ComputeEigenvectors);
  if (solver_->info() != Eigen::Success) return false;
  values_ = solver_->eigenvalues() * scale;
  return true;
}

bool SymmetricEigen::compute_tridiagonal(const Eigen::Ref<const Vector>& diagonal,
                                         const Eigen::Ref<const Vector>& subdiagonal) {
  last_dense_ = false;
  double scale = scale_of(subdiagonal, scale_of(diagonal, 0.0));
  if (!(scale > 0.0)) scale = 1.0;
  diag_ = diagonal / scale;
  sub_ = subdiagonal / scale;
  return solve_scaled_tridiagonal(scale);
}

bool SymmetricEigen::compute_dense(const Eigen::Ref<const Matrix>& A) {
  last_dense_ = true;
  const Index n = size_;
  double scale = 0.0;
  for (Index j = 0; j < n; ++j) scale = scale_of(A.col(j).tail(n - j), scale);
  if (!(scale > 0.0)) scale = 1.0;
  scaled_.triangularView<Eigen::Lower>() = A / scale;  // the upper triangle is never read
  // Eigen's in-place Householder tridiagonalisation (the routine behind its
  // Tridiagonalization class, whose accessors would copy the coefficients).
  Eigen::internal::tridiagonalization_inplace(scaled_, householder_);
  diag_ = scaled_.diagonal();
  sub_ = scaled_.diagonal(-1);

  // Orthogonal factor: the reflectors applied to the identity, last first
  // (the unblocked form of Eigen's own evaluation, which needs no temporaries).
  q_.setIdentity();
  for (Index k = n - 2; k >= 0; --k) {
    const Index corner = n - k - 1;
    q_.bottomRightCorner(corner, corner)
        .applyHouseholderOnTheLeft(scaled_.col(k).tail(corner - 1), householder_[k],
                                   work_.data());
  }

  if (!solve_scaled_tridiagonal(scale)) return false;
  vectors_.noalias() = q_ * solver_->eigenvectors();
  return true;
}

}  // namespace tavrix
