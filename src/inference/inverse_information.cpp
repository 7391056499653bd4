// Jacobi scaling first, so the condition estimate and the factorisation see
// the correlation structure of I rather than the units of the columns.
#include "inference/inverse_information.h"

#include <Eigen/Cholesky>
#include <cmath>
#include <stdexcept>

namespace tavrix {
namespace {
constexpr double kRcondThreshold = 1e-12;
}  // namespace

InverseInformation invert_information(const Matrix& information) {
  const Index k = information.rows();
  Vector d(k);
  for (Index j = 0; j < k; ++j) {
    const double diagonal = information(j, j);
    if (!(diagonal > 0.0)) {
      throw std::invalid_argument("information matrix is not positive definite");
    }
    d[j] = 1.0 / std::sqrt(diagonal);
  }

  // Scale one triangle and mirror it, so the scaled matrix is exactly symmetric.
  Matrix scaled(k, k);
  for (Index j = 0; j < k; ++j) {
    for (Index i = j; i < k; ++i) {
      const double s = d[i] * information(i, j) * d[j];
      scaled(i, j) = s;
      scaled(j, i) = s;
    }
  }

  const Eigen::LLT<Matrix, Eigen::Lower> llt(scaled);
  if (llt.info() != Eigen::Success) {
    throw std::invalid_argument("information matrix is singular or not positive definite");
  }
  const double rcond = llt.rcond();
  if (!(is_finite(rcond) && rcond > kRcondThreshold)) {
    throw std::invalid_argument("information matrix is singular or ill-conditioned");
  }

  InverseInformation result{llt.solve(Matrix::Identity(k, k)), rcond};
  Matrix& A = result.inverse;
  for (Index j = 0; j < k; ++j) {
    for (Index i = 0; i < k; ++i) A(i, j) = d[i] * A(i, j) * d[j];
  }
  return result;
}

}  // namespace tavrix
