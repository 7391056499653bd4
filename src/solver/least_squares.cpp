// solve_least_squares and the three methods with a conjugate-direction
// recurrence: CG and CR on A'A y = b, CGLS on min ||A y - s||.
#include <cmath>
#include <stdexcept>

#include "solver/least_squares.h"

namespace tavrix {
namespace {

// A maxiter below 1 means no limit.
bool limit_reached(Index count, Index maxiter) { return maxiter >= 1 && count >= maxiter; }

bool positive_finite(double x) { return x > 0.0 && is_finite(x); }

// out = A'(A v) through the scratch ws.Av.
void normal_product(const DesignMatrix& X, LeastSquaresWorkspace& ws, ConstVectorRef v,
                    VectorRef out) {
  scaled_operator(X, ws, v, ws.Av);
  scaled_operator_transposed(X, ws, ws.Av, out);
}

}  // namespace

bool run_cg(const DesignMatrix& X, LeastSquaresWorkspace& ws, double tau, Index maxiter,
            tvx_info& info) {
  ws.r = ws.b;
  ws.q = ws.r;
  normal_product(X, ws, ws.q, ws.Hq);
  double rho = ws.r.squaredNorm();
  for (Index m = 0;;) {
    const double kappa = ws.q.dot(ws.Hq);
    if (!(positive_finite(rho) && positive_finite(kappa))) return true;
    const double alpha = rho / kappa;
    ws.y += alpha * ws.q;
    ws.r -= alpha * ws.Hq;
    ++info.inner_iterations;
    ++m;
    const double rho_next = ws.r.squaredNorm();
    if (std::sqrt(rho_next) <= tau) return false;
    // Tested before the next product, which would go unused.
    if (limit_reached(m, maxiter)) return false;
    ws.q = ws.r + (rho_next / rho) * ws.q;
    normal_product(X, ws, ws.q, ws.Hq);
    rho = rho_next;
  }
}

bool run_cr(const DesignMatrix& X, LeastSquaresWorkspace& ws, double tau, Index maxiter,
            tvx_info& info) {
  ws.r = ws.b;
  ws.q = ws.r;
  normal_product(X, ws, ws.q, ws.Hq);
  double rho = ws.r.dot(ws.Hq);
  for (Index m = 0;;) {
    const double kappa = ws.Hq.squaredNorm();
    if (!(positive_finite(rho) && positive_finite(kappa))) return true;
    const double alpha = rho / kappa;
    ws.y += alpha * ws.q;
    ws.r -= alpha * ws.Hq;
    ++info.inner_iterations;
    ++m;
    if (ws.r.norm() <= tau) return false;
    if (limit_reached(m, maxiter)) return false;
    normal_product(X, ws, ws.r, ws.Hr);
    const double rho_next = ws.r.dot(ws.Hr);
    const double beta = rho_next / rho;
    ws.q = ws.r + beta * ws.q;
    // H q follows from H r without another product.
    ws.Hq = ws.Hr + beta * ws.Hq;
    rho = rho_next;
  }
}

bool run_cgls(const DesignMatrix& X, LeastSquaresWorkspace& ws, double tau, Index maxiter,
              tvx_info& info) {
  scaled_operator_transposed(X, ws, ws.s, ws.r);
  ws.q = ws.r;
  double rho = ws.r.squaredNorm();
  for (Index m = 0;;) {
    scaled_operator(X, ws, ws.q, ws.Aq);
    const double kappa = ws.Aq.squaredNorm();
    if (!positive_finite(kappa)) return true;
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

bool solve_least_squares(const DesignMatrix& X, const Family& family, ConstVectorRef w,
                         ConstVectorRef eta, const double* y, ConstVectorRef beta,
                         ConstVectorRef g, const tvx_options& options,
                         const tvx_krylov_options& krylov, tvx_info& info,
                         LeastSquaresWorkspace& ws, VectorRef d) {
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
    return false;
  }

  const Index maxiter = options.inner_maxiter;
  bool breakdown = false;
  switch (krylov.solver) {
    case TVX_SOLVER_CG:
      breakdown = run_cg(X, ws, tau, maxiter, info);
      break;
    case TVX_SOLVER_CR:
      breakdown = run_cr(X, ws, tau, maxiter, info);
      break;
    case TVX_SOLVER_CGLS:
      least_squares_rhs(family, eta, y, beta, ws);
      breakdown = run_cgls(X, ws, tau, maxiter, info);
      break;
    case TVX_SOLVER_LSQR:
      least_squares_rhs(family, eta, y, beta, ws);
      breakdown = run_lsqr(X, ws, tau, maxiter, info);
      break;
    case TVX_SOLVER_LSMR:
      least_squares_rhs(family, eta, y, beta, ws);
      breakdown = run_lsmr(X, ws, tau, maxiter, info);
      break;
    default:
      throw std::logic_error("not a least-squares solver");
  }
  d = ws.D.cwiseProduct(ws.y);
  return breakdown;
}

}  // namespace tavrix
