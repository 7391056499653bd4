// Jacobi scaling first, so the condition estimate and the factorisation see
// the correlation structure of I rather than the units of the columns.
#include "inference/inverse_information.h"

#include <Eigen/Cholesky>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <vector>

namespace tavrix {
namespace {
constexpr double kRcondThreshold = 1e-12;
// Below this condition estimate the plain Cholesky inverse loses digits
// (about cond * 1e-16 of them), so it is refined; above, it is kept as is.
constexpr double kRefineBelowRcond = 1e-4;
constexpr int kRefinements = 3;
// Largest n * P^2 refined through products with X~ (each pass costs that many
// long double multiply-adds).
constexpr double kDesignRefinementBudget = 1e9;

using LongVector = std::vector<long double>;

// Writes R = I - S A for the scaled information S = D I D.
using Residual = std::function<void(const Matrix& A, Matrix& R)>;

// A <- A + A (I - S A): each pass multiplies the error by about cond(S) * 1e-16,
// down to the accuracy of the residual. Stops when the correction no longer shrinks.
void refine_inverse(const Residual& residual, Matrix& A) {
  const Index k = A.rows();
  Matrix R(k, k);
  Matrix C(k, k);
  double previous = kInf;
  for (int pass = 0; pass < kRefinements; ++pass) {
    residual(A, R);
    C.noalias() = A * R;
    // The exact inverse is symmetric; so is the correction kept.
    const Matrix symmetric = 0.5 * (C + C.transpose());
    const double size = symmetric.cwiseAbs().maxCoeff();
    if (!(size <= 0.5 * previous) || !is_finite(size)) return;
    A += symmetric;
    previous = size;
  }
}

// I - D I D A with D I D formed in long double (the scaled matrix in double is
// itself rounded).
Residual gram_residual(const Matrix& information, const Vector& d) {
  return [&information, &d](const Matrix& A, Matrix& R) {
    const Index k = information.rows();
    for (Index j = 0; j < k; ++j) {
      for (Index i = 0; i < k; ++i) {
        long double sum = i == j ? 1.0L : 0.0L;
        const long double di = d[i];
        for (Index m = 0; m < k; ++m) {
          sum -= di * information(i, m) * d[m] * static_cast<long double>(A(m, j));
        }
        R(i, j) = static_cast<double>(sum);
      }
    }
  };
}

// out = X~ v for a long double v (intercept first), accumulated in long double.
void multiply_extended(const DesignMatrix& X, const LongVector& v, LongVector& out) {
  const Index offset = X.intercept ? 1 : 0;
  std::fill(out.begin(), out.end(), X.intercept ? v[0] : 0.0L);
  for (Index j = 0; j < X.p(); ++j) {
    const long double vj = v[static_cast<std::size_t>(j + offset)];
    if (X.sparse()) {
      for (std::int64_t q = X.indptr[j]; q < X.indptr[j + 1]; ++q) {
        out[static_cast<std::size_t>(X.indices[q])] += X.values[q] * vj;
      }
    } else {
      const double* column = X.values + j * X.n;
      for (Index i = 0; i < X.n; ++i) out[static_cast<std::size_t>(i)] += column[i] * vj;
    }
  }
}

// out = X~' u, accumulated in long double.
void multiply_transposed_extended(const DesignMatrix& X, const LongVector& u, LongVector& out) {
  const Index offset = X.intercept ? 1 : 0;
  if (X.intercept) {
    long double sum = 0.0L;
    for (const long double value : u) sum += value;
    out[0] = sum;
  }
  for (Index j = 0; j < X.p(); ++j) {
    long double sum = 0.0L;
    if (X.sparse()) {
      for (std::int64_t q = X.indptr[j]; q < X.indptr[j + 1]; ++q) {
        sum += X.values[q] * u[static_cast<std::size_t>(X.indices[q])];
      }
    } else {
      const double* column = X.values + j * X.n;
      for (Index i = 0; i < X.n; ++i) sum += column[i] * u[static_cast<std::size_t>(i)];
    }
    out[static_cast<std::size_t>(j + offset)] = sum;
  }
}

// I - D X~' diag(W) X~ D A, column by column, all in long double.
Residual design_residual(const DesignMatrix& X, ConstVectorRef W, const Vector& d) {
  return [&X, W, &d](const Matrix& A, Matrix& R) {
    const Index k = A.rows();
    const std::size_t n = static_cast<std::size_t>(X.n);
    LongVector v(static_cast<std::size_t>(k));
    LongVector u(n);
    LongVector h(static_cast<std::size_t>(k));
    for (Index j = 0; j < k; ++j) {
      for (Index m = 0; m < k; ++m) {
        v[static_cast<std::size_t>(m)] = static_cast<long double>(d[m]) * A(m, j);
      }
      multiply_extended(X, v, u);
      for (std::size_t i = 0; i < n; ++i) u[i] *= W[static_cast<Index>(i)];
      multiply_transposed_extended(X, u, h);
      for (Index i = 0; i < k; ++i) {
        const long double one = i == j ? 1.0L : 0.0L;
        R(i, j) = static_cast<double>(one - d[i] * h[static_cast<std::size_t>(i)]);
      }
    }
  };
}

// The Jacobi scaling D of I (throws on a non-positive diagonal).
Vector jacobi_scaling(const Matrix& information) {
  const Index k = information.rows();
  Vector d(k);
  for (Index j = 0; j < k; ++j) {
    const double diagonal = information(j, j);
    if (!(diagonal > 0.0)) {
      throw std::invalid_argument("information matrix is not positive definite");
    }
    d[j] = 1.0 / std::sqrt(diagonal);
  }
  return d;
}

// Factorises D I D, checks it, inverts it (refined by residual when
// ill-conditioned) and scales the inverse back.
InverseInformation invert_scaled(const Matrix& information, const Vector& d,
                                 const Residual& residual) {
  const Index k = information.rows();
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
  if (rcond < kRefineBelowRcond) refine_inverse(residual, A);
  for (Index j = 0; j < k; ++j) {
    for (Index i = 0; i < k; ++i) A(i, j) = d[i] * A(i, j) * d[j];
  }
  return result;
}

}  // namespace

InverseInformation invert_information(const Matrix& information) {
  const Vector d = jacobi_scaling(information);
  return invert_scaled(information, d, gram_residual(information, d));
}

InverseInformation invert_information(const DesignMatrix& X, ConstVectorRef W) {
  const Matrix information = X.weighted_gram(W);
  const Vector d = jacobi_scaling(information);
  const double k = static_cast<double>(X.num_parameters);
  // Rows split over processes: the local products are partial; the reduced Gram is whole.
  if (X.reduction != nullptr || static_cast<double>(X.n) * k * k > kDesignRefinementBudget) {
    return invert_scaled(information, d, gram_residual(information, d));
  }
  return invert_scaled(information, d, design_residual(X, W, d));
}

}  // namespace tavrix
