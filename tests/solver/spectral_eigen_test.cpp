// The fixed-size symmetric eigen-solver behind the Lanczos and correction
// steps, against Eigen's own dense solver.
#include <gtest/gtest.h>

#include <limits>

#include "solver/symmetric_eigen.h"
#include "spectral_fixture.h"

namespace {

using namespace spectral_test;

// Eigenvectors are not compared entry by entry, since signs and the basis of a repeated eigenvalue
// are free. Orthonormality and A V = V diag(values) are checked instead.
void expect_decomposition(const Matrix& A, const tavrix::SymmetricEigen& eigen,
                          const char* what) {
  const Index n = A.rows();
  Eigen::SelfAdjointEigenSolver<Matrix> reference(A);
  // The floor at the smallest normal double keeps a zero matrix from causing 0 / 0.
  const double scale = std::max(A.cwiseAbs().maxCoeff(), std::numeric_limits<double>::min());
  const Vector& values = eigen.eigenvalues();
  const Matrix& V = eigen.eigenvectors();
  for (Index i = 0; i < n; ++i) {
    EXPECT_NEAR(values[i] / scale, reference.eigenvalues()[i] / scale, 1e-13) << what << " " << i;
    // Values must ascend, as Eigen's do; the spectral estimates store theirs in descending order.
    if (i > 0) {
      EXPECT_LE(values[i - 1], values[i]) << what;
    }
  }
  EXPECT_LT((V.transpose() * V - Matrix::Identity(n, n)).norm(), 1e-13 * n) << what;
  // Scaled first: products of 1e200-sized entries would overflow the norm.
  EXPECT_LT(((A / scale) * V - V * (values / scale).asDiagonal()).norm(), 1e-13 * n) << what;
}

TEST(SymmetricEigen, DenseMatchesEigenAcrossSizesAndMagnitudes) {
  for (Index n : {1, 2, 5, 30, 60}) {
    for (double magnitude : {1.0, 1e-200, 1e200}) {
      const Matrix R = random_matrix(n, n, 1.0, 10 + n);
      // Adding the transpose makes A symmetric. The seed depends only on n, so the magnitudes test
      // the same matrix at different scales. Squaring an entry near 1e200 overflows and one near
      // 1e-200 underflows to zero, so the solver cannot work on raw squares.
      const Matrix A = magnitude * (R + R.transpose());
      tavrix::SymmetricEigen eigen;
      eigen.allocate(n, true);
      ASSERT_TRUE(eigen.compute_dense(A));
      expect_decomposition(A, eigen, "dense");
      // The same object again, after another matrix, gives the same bits.
      const Vector first = eigen.eigenvalues();
      const Matrix first_vectors = eigen.eigenvectors();
      // Solving a different matrix in between overwrites the internal storage, so leftovers from
      // it would show up in the repeated run.
      ASSERT_TRUE(eigen.compute_dense(magnitude * Matrix::Identity(n, n)));
      ASSERT_TRUE(eigen.compute_dense(A));
      EXPECT_TRUE(bitwise_equal(eigen.eigenvalues(), first));
      EXPECT_TRUE(bitwise_equal(eigen.eigenvectors(), first_vectors));
    }
  }
}

TEST(SymmetricEigen, TridiagonalMatchesEigenIncludingDecoupledBlocks) {
  const Index n = 12;
  for (double magnitude : {1.0, 1e-150, 1e150}) {
    Vector diag = magnitude * random_vector(n, -2.0, 5.0, 1);
    Vector sub = magnitude * random_vector(n - 1, 0.1, 1.0, 2);
    // The other couplings are at least 0.1 times the magnitude, so T splits only here, into blocks
    // of 5 and 7 rows.
    sub[4] = 0.0;  // an invariant subspace decouples T
    Matrix T = Matrix::Zero(n, n);
    T.diagonal() = diag;
    T.diagonal(-1) = sub;
    T.diagonal(1) = sub;
    tavrix::SymmetricEigen eigen;
    // The flag is true in the tests that call compute_dense; this one needs only the tridiagonal
    // path.
    eigen.allocate(n, false);
    ASSERT_TRUE(eigen.compute_tridiagonal(diag, sub));
    expect_decomposition(T, eigen, "tridiagonal");
  }
}

TEST(SymmetricEigen, ZeroAndNonFiniteInputs) {
  tavrix::SymmetricEigen eigen;
  eigen.allocate(4, true);
  // Scaling by the largest entry would divide by zero here. The result must be exact: zero values
  // and identity vectors.
  ASSERT_TRUE(eigen.compute_tridiagonal(Vector::Zero(4), Vector::Zero(3)));
  EXPECT_TRUE(eigen.eigenvalues().isZero(0.0));
  EXPECT_TRUE(eigen.eigenvectors().isIdentity(0.0));
  ASSERT_TRUE(eigen.compute_dense(Matrix::Zero(4, 4)));
  EXPECT_TRUE(eigen.eigenvalues().isZero(0.0));

  // A NaN coupling never converges: the failure is reported, not hidden.
  Vector sub = Vector::Ones(3);
  sub[1] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(eigen.compute_tridiagonal(Vector::Ones(4), sub));
  Matrix A = Matrix::Identity(4, 4);
  // Both mirror entries are set, so the NaN is seen whichever triangle the solver reads.
  A(2, 1) = A(1, 2) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(eigen.compute_dense(A));
}

}  // namespace
