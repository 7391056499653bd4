// Spectral-preconditioned inner solves of H d = -g: conjugate gradients and
// an accelerated-gradient iteration. Both keep X~d current by vector updates
// and report numerical trouble through the breakdown flag, never by throwing.
#include "solver/spectral_solve.h"

#include <algorithm>
#include <cmath>

#include "common/working_memory.h"
#include "solver/newton_product.h"

namespace tavrix {
namespace {

constexpr double kSmallGradient = 1e-10;  // below this the zero direction is returned
constexpr double kMinStep = 1e-10;        // accelerated variant: step-length clamps
constexpr double kMaxStep = 10.0;

// max(x, 0) with NaN counted as 0.
double clamp_ritz(double x) { return x > 0.0 ? x : 0.0; }

bool has_nan(const Vector& x) {
  for (Index i = 0; i < x.size(); ++i) {
    if (std::isnan(x[i])) return true;
  }
  return false;
}

bool solve_pcg(const DesignMatrix& X, ConstVectorRef w, const SpectralEstimate& estimate,
               const tvx_options& options, Index k, tvx_info& info, InnerWorkspace& ws,
               double tau, double rho, VectorRef d, VectorRef Xd) {
  const double ridge = options.ridge;
  for (std::int64_t m = 0;;) {
    newton_product(X, w, ridge, ws.s, ws.Xs, ws.wXs, ws.Hs);
    const double kappa = ws.s.dot(ws.Hs);
    if (!(rho > 0.0 && kappa > 0.0 && is_finite(rho) && is_finite(kappa))) return true;
    const double alpha = rho / kappa;
    if (!is_finite(alpha)) return true;
    d += alpha * ws.s;
    Xd += alpha * ws.Xs;
    ws.r -= alpha * ws.Hs;
    info.inner_iterations += 1;
    if (!all_finite(d)) return true;
    if (!all_finite(ws.r)) return true;
    if (ws.r.norm() <= tau) return false;
    apply_preconditioner(estimate, k, ws, ws.r, ws.z);
    const double rho_next = ws.r.dot(ws.z);
    ws.s = (rho_next / rho) * ws.s + ws.z;
    m += 1;
    if (m >= options.inner_maxiter) return false;
    rho = rho_next;
  }
}

bool solve_accelerated(const DesignMatrix& X, ConstVectorRef w, ConstVectorRef g,
                       const SpectralEstimate& estimate, const tvx_options& options, Index k,
                       tvx_info& info, InnerWorkspace& ws, double tau, VectorRef d,
                       VectorRef Xd) {
  const double ridge = options.ridge;
  const Index u = X.unpenalized();
  const Index penalized = X.num_parameters - u;
  double t = 1.0;
  ws.y.setZero();
  ws.Xy.setZero();
  for (std::int64_t i = 0;;) {
    if (!all_finite(ws.r)) return true;
    if (ws.r.norm() <= tau) return false;
    apply_preconditioner(estimate, k, ws, ws.r, ws.z);
    if (!all_finite(ws.z)) return true;
    X.multiply(ws.z, ws.Xs);
    if (!all_finite(ws.Xs)) return true;

    double kappa = (w.array() * ws.Xs.array().square()).sum();
    reduce_rows(X.reduction, &kappa, 1);
    if (ridge > 0.0) kappa += ridge * ws.z.tail(penalized).squaredNorm();
    double step = 1.0;  // no usable curvature along z: a unit step
    if (kappa > 0.0) {
      step = ws.r.dot(ws.z) / kappa;
      if (!is_finite(step) || step < kMinStep) step = kMinStep;
      if (step > kMaxStep) step = kMaxStep;
    }

    ws.d_prev = d;
    ws.Xd_prev = Xd;
    d = ws.y + step * ws.z;
    Xd = ws.Xy + step * ws.Xs;
    info.inner_iterations += 1;
    if (!all_finite(d) || !all_finite(Xd)) return true;

    const double t_next = (1.0 + std::sqrt(1.0 + 4.0 * t * t)) / 2.0;
    const double mu = (t - 1.0) / t_next;
    ws.y = d + mu * (d - ws.d_prev);
    ws.Xy = Xd + mu * (Xd - ws.Xd_prev);
    if (!all_finite(ws.y) || !all_finite(ws.Xy)) return true;

    newton_product_from_image(X, w, ridge, ws.y, ws.Xy, ws.wXs, ws.Hs);
    ws.r = -g - ws.Hs;
    i += 1;
    if (i >= options.inner_maxiter) break;
    t = t_next;
  }
  // At the limit the residual belongs to d itself, not to the extrapolated point.
  newton_product_from_image(X, w, ridge, d, Xd, ws.wXs, ws.Hs);
  ws.r = -g - ws.Hs;
  return has_nan(ws.r);
}

}  // namespace

void InnerWorkspace::allocate(Index n, Index P, Index k, bool accelerated) {
  allocate_zeroed(r, P);
  allocate_zeroed(z, P);
  allocate_zeroed(s, P);
  allocate_zeroed(Hs, P);
  allocate_zeroed(Xs, n);
  allocate_zeroed(wXs, n);
  allocate_zeroed(t, k);
  allocate_zeroed(c, k);
  const Index P_acc = accelerated ? P : 0;
  const Index n_acc = accelerated ? n : 0;
  allocate_zeroed(y, P_acc);
  allocate_zeroed(d_prev, P_acc);
  allocate_zeroed(Xy, n_acc);
  allocate_zeroed(Xd_prev, n_acc);
  sigma = 0.0;
}

void set_preconditioner(const SpectralEstimate& estimate, Index k, double floor,
                        InnerWorkspace& ws) {
  ws.sigma = 1.0 / (clamp_ritz(estimate.lambda[k]) + floor);
  for (Index i = 0; i < k; ++i) ws.c[i] = 1.0 / (floor + clamp_ritz(estimate.lambda[i])) - ws.sigma;
}

void apply_preconditioner(const SpectralEstimate& estimate, Index k, InnerWorkspace& ws,
                          ConstVectorRef r, VectorRef z) {
  if (k == 0) {
    z = ws.sigma * r;
    return;
  }
  const auto Uk = estimate.U.leftCols(k);
  ws.t.noalias() = Uk.transpose() * r;
  ws.t.array() *= ws.c.array();
  z.noalias() = Uk * ws.t;
  z += ws.sigma * r;
}

bool solve_spectral(const DesignMatrix& X, ConstVectorRef w, ConstVectorRef g,
                    const SpectralEstimate& estimate, const tvx_options& options, Index k,
                    tvx_info& info, bool accelerated, InnerWorkspace& ws, VectorRef d,
                    VectorRef Xd, const NewtonPoint* point) {
  set_preconditioner(estimate, k, options.floor, ws);
  ws.short_of_tolerance = false;
  ws.refined = false;
  d.setZero();
  Xd.setZero();
  ws.r = -g;
  // Scaled so that a gradient beyond 1e154 keeps a finite norm and tolerance
  // (an infinite one let the accelerated solve return d = 0 as if converged).
  const double gamma = g.stableNorm();
  if (gamma <= kSmallGradient) return false;
  // A fixed forcing tolerance for the whole solve.
  const double tau = std::max(options.eta_max * gamma, kSmallGradient);
  if (options.inner_maxiter <= 0) return false;
  bool breakdown = false;
  if (accelerated) {
    breakdown = solve_accelerated(X, w, g, estimate, options, k, info, ws, tau, d, Xd);
  } else {
    apply_preconditioner(estimate, k, ws, ws.r, ws.z);
    ws.s = ws.z;
    const double rho = ws.r.dot(ws.z);
    breakdown = solve_pcg(X, w, estimate, options, k, info, ws, tau, rho, d, Xd);
  }
  // Only a spectrum the preconditioner cannot resolve is refined; every other
  // solve keeps the iteration's own bits.
  if (ill_conditioned_spectrum(estimate, k, options.floor)) {
    RefinementScratch scratch{ws.r, ws.z, ws.s, ws.Hs, ws.Xs, ws.wXs};
    ws.refined = refine_spectral_solution(X, w, g, point, options.ridge, options.inner_maxiter,
                                          info, ws.refinement, scratch, d, Xd);
    if (ws.refined) breakdown = false;
  }
  // A solve that ended above its tolerance must not let a small step pass as a stall.
  ws.short_of_tolerance = breakdown || !(ws.r.norm() <= tau);
  return breakdown;
}

}  // namespace tavrix
