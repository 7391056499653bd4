// solve_least_squares and the three methods with a conjugate-direction
// recurrence: CG and CR on A'A y = b, CGLS on min ||A y - s||.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "solver/least_squares.h"

#include "design/extended_products.h"

namespace tavrix {
namespace {

// A maxiter below 1 means no limit.
bool limit_reached(Index count, Index maxiter) { return maxiter >= 1 && count >= maxiter; }

bool positive_finite(double x) { return x > 0.0 && is_finite(x); }

// Above this lower bound on cond(A) the recurrences have lost digits that a
// residual formed in extended precision gives back.
constexpr double kRefineCondition = 1e7;
constexpr int kRefinements = 3;
constexpr double kContraction = 0.5;
constexpr double kNegligible = 1e-16;  // relative, per coefficient
constexpr double kFirstCorrection = 1e-3;
// Up to this cond(A) estimate CG's and CR's Xd is the image summed with the
// iterate; above it the product X~d. The sum rounds once per iteration, and
// the outer iteration's predictor keeps that: on Longley through Jacobi CG and
// CR (estimates 9e4 and 1e5) it cost 0.6 of 11 digits. The sparse designs it
// is for estimate below 1e2.
constexpr double kImageCondition = 1e3;

// ||A||_F ||A^+||_F, which LSQR's and LSMR's estimate aims at, from a
// conjugate-direction iteration's own scalars: the Lanczos matrix T of A'A on
// the Krylov space has trace sum_j v_j'A'A v_j over the orthonormal Lanczos
// vectors v_j, and trace T^-1 = sum_j ||p_j||^2 / p_j'A'A p_j over the
// A'A-conjugate directions p_j; exact once the space is everything. Past P
// iterations rounding lets the sums keep growing, as LSQR's do.
struct FrobeniusCondition {
  double trace = 0.0;
  double inverse_trace = 0.0;
  double add(double ritz_diagonal, double direction_squares, double curvature) {
    trace += ritz_diagonal;
    inverse_trace += direction_squares / curvature;
    return std::sqrt(trace * inverse_trace);
  }
};

// out = A'(A v) through the scratch ws.Av, keeping image = X~ D v.
void normal_product(const DesignMatrix& X, LeastSquaresWorkspace& ws, ConstVectorRef v,
                    VectorRef image, VectorRef out) {
  scaled_operator(X, ws, v, image, ws.Av);
  scaled_operator_transposed(X, ws, ws.Av, out);
}

// ws.acc = X~ (D y) accumulated in long double; ws.Dv = D y.
void extended_product(const DesignMatrix& X, LeastSquaresWorkspace& ws) {
  const Index n = ws.n;
  if (ws.acc.size() != n) ws.acc.resize(n);
  ws.Dv = ws.D.cwiseProduct(ws.y);
  multiply_extended(X, ws.Dv, ws.acc);
}

// ws.s = s - A y, the observation rows in long double: with cond(A) large the
// cancellation in A y is where the digits go. seed = A's from the unrounded rows.
void extended_residual(const DesignMatrix& X, LeastSquaresWorkspace& ws) {
  const Index n = ws.n;
  extended_product(X, ws);
  for (Index i = 0; i < n; ++i) {
    const long double e = ws.s[i] - ws.sqrt_w[i] * ws.acc[i];
    ws.s[i] = static_cast<double>(e);
    ws.acc[i] = e * ws.sqrt_w[i];
  }
  if (ws.rows > n) {
    ws.s.tail(ws.P) -= ws.sqrt_ridge * ws.Dv;
    if (ws.unpenalized == 1) ws.s[n] = 0.0;
  }
  // seed = A's: X~' (sqrt(w) o s) from the unrounded residual, plus the ridge rows.
  for (Index j = 0; j < X.num_parameters; ++j) {
    ws.seed[j] = static_cast<double>(column_sum_extended(X, j, ws.acc));
  }
  reduce_rows(X.reduction, ws.seed.data(), ws.seed.size());
  if (ws.rows > n) {
    const Index u = ws.unpenalized;
    ws.seed.tail(ws.P - u) += ws.sqrt_ridge * ws.s.tail(ws.P - u);
  }
  ws.seed.array() *= ws.D.array();
}

// CGLS's correction as conjugate gradients on A'A delta = seed: CGLS itself
// forms A's from the residual in double every iteration, noise the seed avoids.
bool run_normal_correction(const DesignMatrix& X, LeastSquaresWorkspace& ws, double tau,
                           Index maxiter, tvx_info& info) {
  ws.r = ws.seed;
  ws.q = ws.r;
  double rho = ws.r.squaredNorm();
  for (Index m = 0;;) {
    if (std::sqrt(rho) <= tau) return false;
    scaled_operator(X, ws, ws.q, ws.Aq);
    const double kappa = ws.Aq.squaredNorm();
    if (!(positive_finite(kappa) && positive_finite(rho))) return true;
    const double alpha = rho / kappa;
    ws.y += alpha * ws.q;
    scaled_operator_transposed(X, ws, ws.Aq, ws.seed);
    ws.r -= alpha * ws.seed;
    ++info.inner_iterations;
    ++m;
    const double rho_next = ws.r.squaredNorm();
    if (std::sqrt(rho_next) <= tau || limit_reached(m, maxiter)) return false;
    ws.q = ws.r + (rho_next / rho) * ws.q;
    rho = rho_next;
  }
}

}  // namespace

bool run_cg(const DesignMatrix& X, LeastSquaresWorkspace& ws, double tau, Index maxiter,
            tvx_info& info) {
  ws.r = ws.b;
  ws.q = ws.r;
  normal_product(X, ws, ws.q, ws.Xq, ws.Hq);
  double rho = ws.r.squaredNorm();
  FrobeniusCondition condition;
  double lanczos_carry = 0.0;  // beta_{j-1} / alpha_{j-1}
  for (Index m = 0;;) {
    const double kappa = ws.q.dot(ws.Hq);
    if (!(positive_finite(rho) && positive_finite(kappa))) return true;
    const double alpha = rho / kappa;
    // T's diagonal is 1 / alpha_j + beta_{j-1} / alpha_{j-1}.
    ws.condition = condition.add(1.0 / alpha + lanczos_carry, ws.q.squaredNorm(), kappa);
    ws.y += alpha * ws.q;
    ws.Xy += alpha * ws.Xq;
    ws.r -= alpha * ws.Hq;
    ++info.inner_iterations;
    ++m;
    const double rho_next = ws.r.squaredNorm();
    if (std::sqrt(rho_next) <= tau) return false;
    // Tested before the next product, which would go unused.
    if (limit_reached(m, maxiter)) return false;
    const double beta = rho_next / rho;
    lanczos_carry = beta / alpha;
    ws.q = ws.r + beta * ws.q;
    normal_product(X, ws, ws.q, ws.Xq, ws.Hq);
    rho = rho_next;
  }
}

bool run_cr(const DesignMatrix& X, LeastSquaresWorkspace& ws, double tau, Index maxiter,
            tvx_info& info) {
  ws.r = ws.b;
  ws.q = ws.r;
  normal_product(X, ws, ws.q, ws.Xq, ws.Hq);
  double rho = ws.r.dot(ws.Hq);
  // CR's residuals are H-orthogonal and its directions H^2-conjugate (H = A'A):
  // the estimate is taken on H^(1/2) r_j and H^(1/2) q_j, a Krylov space of H
  // too, whose Ritz diagonal is ||H r||^2 / r'H r and curvatures ||H q||^2.
  double Hr_squares = ws.Hq.squaredNorm();
  FrobeniusCondition condition;
  for (Index m = 0;;) {
    const double kappa = ws.Hq.squaredNorm();
    if (!(positive_finite(rho) && positive_finite(kappa))) return true;
    ws.condition = condition.add(Hr_squares / rho, ws.q.dot(ws.Hq), kappa);
    const double alpha = rho / kappa;
    ws.y += alpha * ws.q;
    ws.Xy += alpha * ws.Xq;
    ws.r -= alpha * ws.Hq;
    ++info.inner_iterations;
    ++m;
    if (ws.r.norm() <= tau) return false;
    if (limit_reached(m, maxiter)) return false;
    normal_product(X, ws, ws.r, ws.Xr, ws.Hr);
    const double rho_next = ws.r.dot(ws.Hr);
    Hr_squares = ws.Hr.squaredNorm();
    const double beta = rho_next / rho;
    ws.q = ws.r + beta * ws.q;
    // H q and X~ D q follow from H r and X~ D r without another product.
    ws.Hq = ws.Hr + beta * ws.Hq;
    ws.Xq = ws.Xr + beta * ws.Xq;
    rho = rho_next;
  }
}

bool run_cgls(const DesignMatrix& X, LeastSquaresWorkspace& ws, double tau, Index maxiter,
              tvx_info& info) {
  scaled_operator_transposed(X, ws, ws.s, ws.r);
  ws.q = ws.r;
  double rho = ws.r.squaredNorm();
  // Rayleigh quotients of A'A along the directions: their range bounds cond(A)^2.
  double largest = 0.0;
  double smallest = kInf;
  for (Index m = 0;;) {
    scaled_operator(X, ws, ws.q, ws.Aq);
    const double kappa = ws.Aq.squaredNorm();
    if (!positive_finite(kappa)) return true;
    const double quotient = kappa / ws.q.squaredNorm();
    largest = std::max(largest, quotient);
    smallest = std::min(smallest, quotient);
    ws.condition = std::sqrt(largest / smallest);
    const double alpha = rho / kappa;
    ws.y += alpha * ws.q;
    ws.s -= alpha * ws.Aq;
    scaled_operator_transposed(X, ws, ws.s, ws.r);
    ++info.inner_iterations;
    ++m;
    const double rho_next = ws.r.squaredNorm();
    if (std::sqrt(rho_next) <= tau) return false;
    ws.q = ws.r + (rho_next / rho) * ws.q;
    if (limit_reached(m, maxiter)) return false;
    rho = rho_next;
  }
}

namespace {

bool run_residual_solver(const DesignMatrix& X, LeastSquaresWorkspace& ws, double tau,
                         Index maxiter, tvx_info& info) {
  switch (ws.solver) {
    case TVX_SOLVER_CGLS:
      return run_cgls(X, ws, tau, maxiter, info);
    case TVX_SOLVER_LSQR:
      return run_lsqr(X, ws, tau, maxiter, info);
    default:
      return run_lsmr(X, ws, tau, maxiter, info);
  }
}

// Corrections solved against the residual formed in long double, while each
// one contracts: a residual rounded in double holds about cond(A) eps of
// relative accuracy in y, the refined one about eps.
void refine(const DesignMatrix& X, const Family& family, ConstVectorRef eta, const double* y,
            ConstVectorRef beta, double tau, double krylov_rtol, Index maxiter, tvx_info& info,
            LeastSquaresWorkspace& ws) {
  if (ws.y_previous.size() != ws.P) ws.y_previous.resize(ws.P);
  if (ws.seed.size() != ws.P) ws.seed.resize(ws.P);
  // CG and CR iterate on b alone: their s is sized here.
  if (ws.s.size() != ws.rows) ws.s.resize(ws.rows);
  double previous = kInf;
  for (int k = 0; k < kRefinements; ++k) {
    ws.y_previous = ws.y;
    least_squares_rhs(family, eta, y, beta, ws);
    extended_residual(X, ws);
    // Each correction to the solver's own relative tolerance: the global tau,
    // relative to ||A's||, cannot see errors along the small singular values.
    const double tau_k = std::min(tau, krylov_rtol * ws.seed.stableNorm());
    bool breakdown = false;
    if (ws.solver == TVX_SOLVER_CG || ws.solver == TVX_SOLVER_CR) {
      ws.b = ws.seed;
      breakdown = ws.solver == TVX_SOLVER_CG ? run_cg(X, ws, tau_k, maxiter, info)
                                             : run_cr(X, ws, tau_k, maxiter, info);
    } else if (ws.solver == TVX_SOLVER_CGLS) {
      breakdown = run_normal_correction(X, ws, tau_k, maxiter, info);
    } else {
      ws.seeded = true;
      breakdown = run_residual_solver(X, ws, tau_k, maxiter, info);
      ws.seeded = false;
    }
    // Componentwise: a coefficient of 1e-2 beside one of 1e6 is refined for its own digits.
    double change = 0.0;
    for (Index j = 0; j < ws.P; ++j) {
      const double c = std::fabs(ws.y[j] - ws.y_previous[j]);
      if (c > 0.0) change = std::max(change, c / std::fabs(ws.y_previous[j]));
    }
    // CGLS corrects through the normal equations (cond(A)^2) a solve of the
    // same per-observation s: a first correction that moves a coefficient by
    // over 1e-3 of itself corrects a plain solve with no digits to refine, and
    // is no better. CG and CR solved against b = -D g, the gradient summed in
    // double, which on a late Newton step can miss the step entirely: there the
    // first correction, from the long-double residual, is the step (Longley
    // by CG and CR: 12 digits with it rejected, 14 with it kept).
    const bool unsettled = ws.solver == TVX_SOLVER_CGLS && k == 0 && change > kFirstCorrection;
    if (breakdown || unsettled || !all_finite(ws.y) || !(change <= kContraction * previous)) {
      // A correction that does not contract is noise: keep the iterate it started from.
      ws.y = ws.y_previous;
      return;
    }
    if (!(change > kNegligible)) return;
    previous = change;
  }
}

// Xd null: the direction only.
bool solve(const DesignMatrix& X, const Family& family, ConstVectorRef w, ConstVectorRef eta,
           const double* y, ConstVectorRef beta, ConstVectorRef g, const tvx_options& options,
           const tvx_krylov_options& krylov, tvx_info& info, LeastSquaresWorkspace& ws,
           VectorRef d, VectorRef* Xd) {
  if (krylov.solver != ws.solver) {
    throw std::logic_error("least-squares workspace built for another solver");
  }
  ws.sqrt_w = w.cwiseSqrt();
  jacobi_scaling(X, w, options.ridge, krylov.jacobi != 0, ws);
  ws.b = -ws.D.cwiseProduct(g);
  ws.y.setZero();
  // Scaled so that a right-hand side beyond 1e154 has a finite norm: an infinite
  // one made the tolerance infinite and returned d = 0 as if the system were solved.
  const double b_norm = ws.b.stableNorm();
  const double tau = krylov.krylov_rtol * b_norm + krylov.krylov_atol;
  if (b_norm <= tau) {
    d.setZero();
    if (Xd != nullptr) Xd->setZero();
    return false;
  }

  const Index maxiter = options.inner_maxiter;
  ws.condition = 1.0;
  bool breakdown = false;
  bool refined = false;
  switch (krylov.solver) {
    case TVX_SOLVER_CG:
      ws.Xy.setZero();
      breakdown = run_cg(X, ws, tau, maxiter, info);
      break;
    case TVX_SOLVER_CR:
      ws.Xy.setZero();
      breakdown = run_cr(X, ws, tau, maxiter, info);
      break;
    case TVX_SOLVER_CGLS:
    case TVX_SOLVER_LSQR:
    case TVX_SOLVER_LSMR:
      least_squares_rhs(family, eta, y, beta, ws);
      breakdown = run_residual_solver(X, ws, tau, maxiter, info);
      break;
    default:
      throw std::logic_error("not a least-squares solver");
  }
  if (!breakdown && ws.condition > kRefineCondition) {
    refine(X, family, eta, y, beta, tau, krylov.krylov_rtol, maxiter, info, ws);
    refined = true;
  }
  d = ws.D.cwiseProduct(ws.y);
  if (Xd == nullptr) return breakdown;
  if (refined) {
    // The predictor moves by Xd: rounded once from long double, so the next
    // residual does not carry the cancellation of an ill-conditioned product.
    extended_product(X, ws);
    for (Index i = 0; i < ws.n; ++i) (*Xd)[i] = static_cast<double>(ws.acc[i]);
  } else if ((krylov.solver == TVX_SOLVER_CG || krylov.solver == TVX_SOLVER_CR) &&
             ws.condition <= kImageCondition) {
    // Summed with y from the directions' images: X~ d up to rounding, no pass over X.
    *Xd = ws.Xy;
  } else {
    X.multiply(d, *Xd);
  }
  return breakdown;
}

}  // namespace

bool solve_least_squares(const DesignMatrix& X, const Family& family, ConstVectorRef w,
                         ConstVectorRef eta, const double* y, ConstVectorRef beta,
                         ConstVectorRef g, const tvx_options& options,
                         const tvx_krylov_options& krylov, tvx_info& info,
                         LeastSquaresWorkspace& ws, VectorRef d, VectorRef Xd) {
  return solve(X, family, w, eta, y, beta, g, options, krylov, info, ws, d, &Xd);
}

bool solve_least_squares(const DesignMatrix& X, const Family& family, ConstVectorRef w,
                         ConstVectorRef eta, const double* y, ConstVectorRef beta,
                         ConstVectorRef g, const tvx_options& options,
                         const tvx_krylov_options& krylov, tvx_info& info,
                         LeastSquaresWorkspace& ws, VectorRef d) {
  return solve(X, family, w, eta, y, beta, g, options, krylov, info, ws, d, nullptr);
}

}  // namespace tavrix
