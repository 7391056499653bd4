// LSQR and LSMR on min ||A y - s||, both driven by Golub-Kahan
// bidiagonalisation. No damping (the ridge is already a block of A), no
// reorthogonalisation, and they stop on their own recurrence estimate of the
// normal-equation residual ||A'(s - A y)||, never on a recomputed one.
#include <cmath>

#include "solver/least_squares.h"

namespace tavrix {
namespace {

bool limit_reached(Index count, Index maxiter) { return maxiter >= 1 && count >= maxiter; }

bool positive_finite(double x) { return x > 0.0 && is_finite(x); }

// Paige and Saunders' estimate of cond(A) = ||A||_F ||A^+||_F: the Frobenius
// norm of the bidiagonal matrix, and that of V R^-1, whose columns are the
// search directions w / rho (LSMR's h follows the same recurrence).
struct ConditionEstimate {
  double a_squares = 0.0;
  double d_squares = 0.0;
  void add_bidiagonal(double alpha, double beta) { a_squares += alpha * alpha + beta * beta; }
  void add_direction(const Vector& w, double rho) { d_squares += w.squaredNorm() / (rho * rho); }
  double value() const { return std::sqrt(a_squares * d_squares); }
};

// The left Lanczos vector u lives in ws.s (which starts as the right-hand
// side), A v goes through ws.Aq and A'u through ws.At_u.
struct Bidiagonalisation {
  const DesignMatrix& X;
  LeastSquaresWorkspace& ws;
  double alpha = 0.0;
  double beta = 0.0;

  // u = s / beta_1, v = A'u / alpha_1. False when either norm is zero: y = 0 is
  // then the answer. A NaN norm goes on and breaks down at the first rotation.
  bool start() {
    beta = ws.s.norm();
    if (beta == 0.0) return false;
    ws.s /= beta;
    if (ws.seeded) {
      // The residual's normal part is tiny beside its norm: rounded in double,
      // A'u would carry eps ||A|| of noise against it.
      ws.v = ws.seed / beta;
    } else {
      scaled_operator_transposed(X, ws, ws.s, ws.v);
    }
    alpha = ws.v.norm();
    if (alpha == 0.0) return false;
    ws.v /= alpha;
    return true;
  }

  // u = A v - alpha u, beta = ||u||; v = A'u - beta v, alpha = ||v||.
  void step() {
    scaled_operator(X, ws, ws.v, ws.Aq);
    ws.s = ws.Aq - alpha * ws.s;
    beta = ws.s.norm();
    if (beta > 0.0) ws.s /= beta;
    scaled_operator_transposed(X, ws, ws.s, ws.At_u);
    ws.v = ws.At_u - beta * ws.v;
    alpha = ws.v.norm();
    if (alpha > 0.0) ws.v /= alpha;
  }
};

}  // namespace

bool run_lsqr(const DesignMatrix& X, LeastSquaresWorkspace& ws, double tau, Index maxiter,
              tvx_info& info) {
  Bidiagonalisation gk{X, ws};
  if (!gk.start()) return false;
  Vector& w = ws.w_or_h;
  w = ws.v;
  double phi_bar = gk.beta;
  double rho_bar = gk.alpha;
  ConditionEstimate condition;
  condition.add_bidiagonal(gk.alpha, 0.0);
  for (Index m = 0;;) {
    gk.step();
    const double rho = std::hypot(rho_bar, gk.beta);
    if (!positive_finite(rho)) return true;
    condition.add_bidiagonal(gk.alpha, gk.beta);
    condition.add_direction(w, rho);
    ws.condition = condition.value();
    const double c = rho_bar / rho;
    const double sn = gk.beta / rho;
    const double theta = sn * gk.alpha;
    rho_bar = -c * gk.alpha;
    const double phi = c * phi_bar;
    phi_bar = sn * phi_bar;
    ws.y += (phi / rho) * w;
    w = ws.v - (theta / rho) * w;
    const double estimate = std::fabs(phi_bar * c) * gk.alpha;
    ++info.inner_iterations;
    ++m;
    if (!all_finite(ws.y) || !is_finite(estimate)) return true;
    if (estimate <= tau || limit_reached(m, maxiter)) return false;
  }
}

bool run_lsmr(const DesignMatrix& X, LeastSquaresWorkspace& ws, double tau, Index maxiter,
              tvx_info& info) {
  Bidiagonalisation gk{X, ws};
  if (!gk.start()) return false;
  Vector& h = ws.w_or_h;
  h = ws.v;
  ws.h_bar.setZero();
  double zeta_bar = gk.alpha * gk.beta;
  double alpha_bar = gk.alpha;
  double rho_old = 1.0;
  double rho_bar_old = 1.0;
  double c_bar = 1.0;
  double s_bar = 0.0;
  ConditionEstimate condition;
  condition.add_bidiagonal(gk.alpha, 0.0);
  for (Index m = 0;;) {
    gk.step();
    // Rotation that eliminates beta from the lower bidiagonal matrix.
    const double rho = std::hypot(alpha_bar, gk.beta);
    if (!positive_finite(rho)) return true;
    condition.add_bidiagonal(gk.alpha, gk.beta);
    condition.add_direction(h, rho);
    ws.condition = condition.value();
    const double c = alpha_bar / rho;
    const double sn = gk.beta / rho;
    const double theta = sn * gk.alpha;
    // Second rotation, which turns the upper bidiagonal R into the one LSMR updates.
    const double rho_bar = std::hypot(c_bar * rho, theta);
    if (!positive_finite(rho_bar)) return true;
    ws.h_bar = h - (s_bar * rho * rho / (rho_old * rho_bar_old)) * ws.h_bar;
    c_bar = c_bar * rho / rho_bar;
    const double zeta = c_bar * zeta_bar;
    ws.y += (zeta / (rho * rho_bar)) * ws.h_bar;
    h = ws.v - (theta / rho) * h;
    rho_bar_old = rho_bar;
    s_bar = theta / rho_bar;
    zeta_bar = -s_bar * zeta_bar;
    alpha_bar = c * gk.alpha;
    rho_old = rho;
    const double estimate = std::fabs(zeta_bar);
    ++info.inner_iterations;
    ++m;
    if (!all_finite(ws.y) || !is_finite(estimate)) return true;
    if (estimate <= tau || limit_reached(m, maxiter)) return false;
  }
}

}  // namespace tavrix
