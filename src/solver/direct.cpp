// Direct solve of H d = -g by Cholesky factorisation of the dense Newton matrix,
// retried with a growing diagonal jitter when H is singular or indefinite, and
// optionally refined against a residual formed at the level of the observations
// (with a QR least-squares step for small dense designs Cholesky cannot factorise).
#include "solver/direct.h"

#include "common/working_memory.h"
#include "design/extended_products.h"

#include <Eigen/Cholesky>
#include <Eigen/QR>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tavrix {
namespace {

// Added to the whole diagonal (the intercept included) on attempts 1..7.
constexpr double kJitter[] = {1e-10, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 1e-4};
constexpr int kAttempts = 1 + static_cast<int>(sizeof kJitter / sizeof kJitter[0]);

// Refinement: at most this many corrections, each kept only while it shrinks
// by kContraction and exceeds kNegligible times the size of the step's end
// point. A first correction that moves no coefficient of the end point by
// more than kWorthRefining of itself means Cholesky lost at most a few digits:
// the solve then keeps its plain answer (and its bits), as before.
constexpr int kRefinements = 4;
constexpr double kContraction = 0.5;
constexpr double kNegligible = 0x1p-50;
constexpr double kWorthRefining = 1e-12;
// Largest (rows x coefficients) copied for the QR fallback.
constexpr double kQrBudget = 4e6;

// Refinement is attempted only when the factor shows that Cholesky may have lost
// digits: some pivot L_jj^2 below K_jj / kRefineAbove, i.e. column j of the
// unit-diagonal scaling of K is that nearly a combination of the columns before
// it (a lower bound on its condition number, free from the factor). Certified
// ill-conditioned designs sit far above it; well-conditioned steps skip the
// residual (two extended-precision passes over X) and keep their plain bits.
constexpr double kRefineAbove = 1e3;

// Forms X~'WX~ into work.gram unless it already holds it for these exact weights
// (compared bit for bit; with the rows split, every process must agree to reuse).
void update_gram(const DesignMatrix& X, ConstVectorRef w, DirectWorkspace& work) {
  const std::size_t bytes = static_cast<std::size_t>(w.size()) * sizeof(double);
  double changed = work.gram_current && work.weights.size() == w.size() &&
                           std::memcmp(work.weights.data(), w.data(), bytes) == 0
                       ? 0.0
                       : 1.0;
  if (X.reduction != nullptr) reduce_rows(X.reduction, &changed, 1);
  if (changed == 0.0) return;
  work.gram_current = false;
  X.weighted_gram(w, work.gram, work.scratch);
  work.weights = w;
  work.gram_current = true;
}

// The diagonal entry j of the matrix factorised at this attempt.
double pivot_target(const DesignMatrix& X, const DirectWorkspace& work, double ridge,
                    int attempt, Index j) {
  double v = work.gram(j, j);
  if (j >= X.unpenalized()) v += ridge;
  if (attempt >= 1) v += kJitter[attempt - 1];
  return v;
}

// Factorises work.gram (plus the ridge) in place into work.factor; returns the
// attempt that succeeded (0: no jitter) or -1 when every jitter failed.
int factorise(const DesignMatrix& X, double ridge, DirectWorkspace& work) {
  const Index P = X.num_parameters;
  Matrix& K = work.factor;
  for (int a = 0; a < kAttempts; ++a) {
    K = work.gram;
    for (Index j = 0; j < P; ++j) K(j, j) = pivot_target(X, work, ridge, a, j);
    const Eigen::LLT<Eigen::Ref<Matrix>> llt(K);
    if (llt.info() == Eigen::Success) return a;
  }
  return -1;
}

// Whether the factor of attempt 0 leaves a pivot small enough for lost digits.
bool ill_conditioned(const DesignMatrix& X, const DirectWorkspace& work, double ridge) {
  for (Index j = 0; j < X.num_parameters; ++j) {
    const double l = work.factor(j, j);
    if (!(l * l * kRefineAbove >= pivot_target(X, work, ridge, 0, j))) return true;
  }
  return false;
}

// ||beta + d||: the size of the step's end point.
double end_point_norm(ConstVectorRef beta, ConstVectorRef d) {
  double sum = 0.0;
  for (Index j = 0; j < d.size(); ++j) sum += (beta[j] + d[j]) * (beta[j] + d[j]);
  return std::sqrt(sum);
}

// Whether correction c moves some coefficient of the end point beta + d by
// more than kWorthRefining of itself (small coefficients count as much as large).
bool worth_refining(ConstVectorRef beta, ConstVectorRef d, ConstVectorRef c) {
  for (Index j = 0; j < d.size(); ++j) {
    if (!(std::fabs(c[j]) <= kWorthRefining * std::fabs(beta[j] + d[j]))) return true;
  }
  return false;
}

// v = (L L')^-1 v with the factor in the lower triangle of L.
void solve_in_place(const Matrix& L, VectorRef v) {
  L.triangularView<Eigen::Lower>().solveInPlace(v);
  L.triangularView<Eigen::Lower>().adjoint().solveInPlace(v);
}

// r = -(X~'(s + w o X~d) + ridge (beta + d)) over the penalised entries: the
// Newton residual with every sum accumulated in long double, the cancellation
// per observation included.
void newton_residual(const DesignMatrix& X, ConstVectorRef s, ConstVectorRef w,
                     ConstVectorRef beta, double ridge, ConstVectorRef d,
                     ExtendedVector& acc, VectorRef r) {
  // Split rows: the ridge term comes once, from the leading process, into the reduced sum.
  if (X.reduction != nullptr && !X.reduction->leading) ridge = 0.0;
  multiply_extended(X, d, acc);
  for (Index i = 0; i < X.n; ++i) {
    acc[i] = s[i] + w[i] * acc[i];
  }
  const Index offset = X.intercept ? 1 : 0;
  if (X.intercept) {
    long double sum = column_sum_extended(X, 0, acc);
    // A penalised intercept carries its ridge term like any other coefficient.
    if (X.unpenalized() == 0) {
      sum += static_cast<long double>(ridge) * (beta[0] + static_cast<long double>(d[0]));
    }
    r[0] = static_cast<double>(-sum);
  }
  const Index p = X.p();
  for (Index j = 0; j < p; ++j) {
    const Index jj = j + offset;
    long double sum = column_sum_extended(X, jj, acc);
    if (jj >= X.unpenalized()) {
      sum += static_cast<long double>(ridge) * (beta[jj] + static_cast<long double>(d[jj]));
    }
    r[jj] = static_cast<double>(-sum);
  }
  reduce_rows(X.reduction, r.data(), r.size());
}

// Writes Xd from the long double product (one rounding per entry).
void round_extended_product(const DesignMatrix& X, ConstVectorRef d,
                            ExtendedVector& acc, VectorRef Xd) {
  multiply_extended(X, d, acc);
  for (Index i = 0; i < X.n; ++i) Xd[i] = static_cast<double>(acc[i]);
}

// The Newton step as the least-squares problem
//   min || W^1/2 X~ d + W^-1/2 s ||^2 + ridge || beta + d ||^2 (penalised part)
// by Householder QR of the column-scaled W^1/2 X~ (a copy: small dense designs
// only), refined with residuals formed in long double. Costs digits of cond(X~)
// where Cholesky of X~'WX~ fails outright. False when not applicable (sparse,
// too large, a weight not positive), rank-deficient or not finite.
bool solve_least_squares_qr(const DesignMatrix& X, ConstVectorRef w, ConstVectorRef s,
                            ConstVectorRef beta, double ridge, ExtendedVector& acc,
                            VectorRef d, VectorRef Xd) {
  // Split rows: a QR of one process's rows is not the step (Cholesky's answer stands).
  if (X.reduction != nullptr) return false;
  const Index n = X.n;
  const Index P = X.num_parameters;
  const Index u = X.unpenalized();
  const Index penalised = ridge > 0.0 ? P - u : 0;
  if (X.sparse() || static_cast<double>(n + penalised) * static_cast<double>(P) > kQrBudget) {
    return false;
  }
  Vector root(n);
  for (Index i = 0; i < n; ++i) {
    if (!(w[i] > 0.0 && is_finite(w[i]))) return false;
    root[i] = std::sqrt(w[i]);
  }
  const Index offset = X.intercept ? 1 : 0;
  Matrix A = Matrix::Zero(n + penalised, P);
  if (X.intercept) A.col(0).head(n) = root;
  for (Index j = 0; j < X.p(); ++j) {
    const double* column = X.values + j * n;
    for (Index i = 0; i < n; ++i) A(i, j + offset) = root[i] * column[i];
  }
  const double ridge_root = std::sqrt(ridge);
  for (Index q = 0; q < penalised; ++q) A(n + q, u + q) = ridge_root;
  // Unit columns, so the rank decision and the pivoting see the geometry, not the units.
  Vector scale(P);
  for (Index j = 0; j < P; ++j) {
    const double norm = A.col(j).norm();
    if (!(norm > 0.0 && is_finite(norm))) return false;
    scale[j] = 1.0 / norm;
    A.col(j) *= scale[j];
  }
  const Eigen::ColPivHouseholderQR<Matrix> qr(A);
  if (qr.rank() < P) return false;

  Vector rhs(n + penalised);
  Vector c(P);
  d.setZero();
  double previous = kInf;
  for (int k = 0; k <= kRefinements; ++k) {
    // rhs = -(least-squares residual at d), the observation part in long double.
    multiply_extended(X, d, acc);
    for (Index i = 0; i < n; ++i) {
      const long double v = s[i] + w[i] * acc[i];
      rhs[i] = static_cast<double>(-v / root[i]);
    }
    for (Index q = 0; q < penalised; ++q) rhs[n + q] = -ridge_root * (beta[u + q] + d[u + q]);
    c = qr.solve(rhs);
    c.array() *= scale.array();
    if (!all_finite(c)) return false;
    const double size = c.stableNorm();
    if (k > 0 && (!(size > kNegligible * end_point_norm(beta, d)) ||
                  !(size <= kContraction * previous))) {
      break;
    }
    d += c;
    previous = size;
  }
  if (!all_finite(d)) return false;
  round_extended_product(X, d, acc, Xd);
  return true;
}

}  // namespace

DirectWorkspace::DirectWorkspace(Index n, Index P, Index block_rows) : gram(P, P), factor(P, P), r(P) {
  // Left unset: the weights and the scratch are written before they are read,
  // and s and acc only when a step refines (most fits never touch them).
  allocate_unset(weights, n);
  allocate_unset(scratch, block_rows, P);
  allocate_unset(s, n);
  acc.resize(n);
  advise_huge_pages(acc.data(), static_cast<std::size_t>(n) * sizeof(long double));
}

bool solve_direct(const DesignMatrix& X, ConstVectorRef w, ConstVectorRef g, double ridge,
                  tvx_info& info, VectorRef d, VectorRef Xd) {
  DirectWorkspace work(0, X.num_parameters, X.gram_block_rows());
  update_gram(X, w, work);
  if (factorise(X, ridge, work) < 0) return false;
  d = -g;
  solve_in_place(work.factor, d);
  if (!all_finite(d)) return false;
  ++info.inner_iterations;
  X.multiply(d, Xd);
  return true;
}

bool solve_direct(const DesignMatrix& X, const Family& family, ConstVectorRef w,
                  ConstVectorRef g, ConstVectorRef beta_y, ConstVectorRef eta_y, const double* y,
                  double ridge, tvx_info& info, VectorRef d, VectorRef Xd) {
  DirectWorkspace work(X.n, X.num_parameters, X.gram_block_rows());
  return solve_direct(X, family, w, g, beta_y, eta_y, y, ridge, info, work, d, Xd);
}

bool solve_direct(const DesignMatrix& X, const Family& family, ConstVectorRef w,
                  ConstVectorRef g, ConstVectorRef beta_y, ConstVectorRef eta_y, const double* y,
                  double ridge, tvx_info& info, DirectWorkspace& work, VectorRef d, VectorRef Xd) {
  update_gram(X, w, work);
  const int attempt = factorise(X, ridge, work);
  Vector& s = work.s;
  ExtendedVector& acc = work.acc;
  if (attempt != 0) {
    // Cholesky needed a jitter: a small dense design gets the exact step by QR.
    family.gradient_terms(eta_y, y, s);
    if (solve_least_squares_qr(X, w, s, beta_y, ridge, acc, d, Xd)) {
      ++info.inner_iterations;
      return true;
    }
    if (attempt < 0) return false;
  }
  d = -g;
  solve_in_place(work.factor, d);
  if (!all_finite(d)) return false;
  ++info.inner_iterations;
  if (attempt == 0 && !ill_conditioned(X, work, ridge)) {
    X.multiply(d, Xd);
    return true;
  }

  if (attempt == 0) family.gradient_terms(eta_y, y, s);
  Vector& r = work.r;
  double previous = d.stableNorm() / kContraction;
  bool refined = false;
  for (int k = 0; k < kRefinements && all_finite(s); ++k) {
    newton_residual(X, s, w, beta_y, ridge, d, acc, r);
    solve_in_place(work.factor, r);
    const double size = r.stableNorm();
    // Stop once the correction is rounding noise, stops shrinking or is not finite.
    const bool noise = k == 0 ? !worth_refining(beta_y, d, r)
                              : !(size > kNegligible * end_point_norm(beta_y, d));
    if (noise || !(size <= kContraction * previous)) break;
    d += r;
    previous = size;
    refined = true;
  }
  if (!refined) {
    X.multiply(d, Xd);
    return true;
  }
  // The predictor moves by Xd: rounded once from long double, it carries
  // rounding of |X~d| rather than of |X~||d|, which the next gradient would
  // otherwise turn into a spurious step of the size the refinement removed.
  round_extended_product(X, d, acc, Xd);
  return true;
}

}  // namespace tavrix
