// Symmetric eigendecompositions of one fixed size with all storage sized up
// front, so that repeated solves never touch the heap.
#pragma once

#include <optional>

#include <Eigen/Eigenvalues>

#include "common/numerics.h"

namespace tavrix {

class SymmetricEigen {
 public:
  // dense: also size the storage for compute_dense.
  void allocate(Index size, bool dense);
  Index size() const { return size_; }

  // Symmetric tridiagonal matrix given by its diagonal (size) and
  // sub-diagonal (size - 1). False when the QR iteration did not converge.
  bool compute_tridiagonal(const Eigen::Ref<const Vector>& diagonal,
                           const Eigen::Ref<const Vector>& subdiagonal);

  // Dense symmetric matrix (size x size; only the lower triangle is read).
  bool compute_dense(const Eigen::Ref<const Matrix>& A);

  // Ascending eigenvalues and the matching orthonormal eigenvectors (columns).
  const Vector& eigenvalues() const { return values_; }
  const Matrix& eigenvectors() const { return last_dense_ ? vectors_ : solver_->eigenvectors(); }

 private:
  // Runs the QR iteration on diag_, sub_ (already divided by scale).
  bool solve_scaled_tridiagonal(double scale);

  Index size_ = 0;
  bool last_dense_ = false;
  // Constructed in place: assigning a sized solver copies fields Eigen leaves uninitialised.
  std::optional<Eigen::SelfAdjointEigenSolver<Matrix>> solver_;
  Vector diag_, sub_, work_, values_, householder_;
  Matrix scaled_, q_, vectors_;
};

}  // namespace tavrix
