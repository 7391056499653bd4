// Refinement of the spectral inner solution on a Newton matrix whose Ritz
// values spread past what double resolves. There the preconditioner's smallest
// pairs are rounding noise (its r'z can round negative) and products with H
// lose cond(H) eps of the residual; corrections from Jacobi-scaled CG, whose
// rounding follows the columns' own scales, against residuals whose
// cancellation happens in long double give the digits back.
#include "solver/spectral_refinement.h"

#include <algorithm>
#include <cmath>

#include "common/working_memory.h"
#include "design/extended_products.h"
#include "solver/jacobi_diagonal.h"
#include "solver/newton_product.h"

namespace tavrix {
namespace {

constexpr double kSpread = 1e-12;        // smallest Ritz value (plus floor) over the largest
constexpr int kRefinements = 4;
constexpr double kContraction = 0.5;     // each correction at most half the one before
constexpr double kCorrectionRtol = 1e-10;  // each correction's CG, in the Jacobi norm
constexpr double kNegligible = 1e-16;    // relative change per coefficient

// r = -(g + H d), every sum in long double and rounded once (with the rows
// split, the partial sums are rounded before they are added over processes).
// With the point, g + H d is X~'(terms + w o X~d) + ridge (beta + d) as one sum.
void extended_residual(const DesignMatrix& X, ConstVectorRef w, ConstVectorRef g,
                       const NewtonPoint* point, double ridge, ConstVectorRef d,
                       RefinementWorkspace& ws, VectorRef r) {
  multiply_extended(X, d, ws.acc);
  if (point != nullptr) {
    for (Index i = 0; i < X.n; ++i) ws.acc[i] = ws.terms[i] + w[i] * ws.acc[i];
  } else {
    for (Index i = 0; i < X.n; ++i) ws.acc[i] *= w[i];
  }
  const Index P = X.num_parameters;
  const Index u = X.unpenalized();
  const bool split = X.reduction != nullptr;
  // The terms outside the sum over observations: the rest of g, or the ridge's.
  auto rest = [&](Index j, long double sum) {
    if (point == nullptr) sum += g[j];
    if (j >= u) {
      const long double b = point != nullptr ? static_cast<long double>(point->beta[j]) : 0.0L;
      sum += static_cast<long double>(ridge) * (b + d[j]);
    }
    return static_cast<double>(-sum);
  };
  for (Index j = 0; j < P; ++j) {
    const long double sum = column_sum_extended(X, j, ws.acc);
    r[j] = split ? static_cast<double>(sum) : rest(j, sum);
  }
  if (!split) return;
  reduce_rows(X.reduction, r.data(), P);
  for (Index j = 0; j < P; ++j) r[j] = rest(j, r[j]);
}

// inverse_diagonal = 1 / diag(H); 1 where the diagonal is not positive.
void jacobi(const DesignMatrix& X, ConstVectorRef w, double ridge, Vector& inverse_diagonal) {
  Vector& diagonal = inverse_diagonal;
  weighted_column_squares(X, w, diagonal);
  for (Index j = X.unpenalized(); j < diagonal.size(); ++j) diagonal[j] += ridge;
  for (Index j = 0; j < diagonal.size(); ++j) {
    diagonal[j] = diagonal[j] > 0.0 && is_finite(diagonal[j]) ? 1.0 / diagonal[j] : 1.0;
  }
}

// sqrt(r' diag(H)^-1 r): the residual in the metric of the scaled system.
double jacobi_norm(ConstVectorRef r, const Vector& inverse_diagonal) {
  return std::sqrt((r.array().square() * inverse_diagonal.array()).sum());
}

// ws.correction ~ H^-1 r by Jacobi-preconditioned CG, r (scratch.r) overwritten.
void solve_correction(const DesignMatrix& X, ConstVectorRef w, double ridge,
                      std::int64_t maxiter, tvx_info& info, RefinementWorkspace& ws,
                      RefinementScratch& sc) {
  ws.correction.setZero();
  sc.z = ws.inverse_diagonal.cwiseProduct(sc.r);
  sc.s = sc.z;
  double rho = sc.r.dot(sc.z);
  const double target = kCorrectionRtol * std::sqrt(rho);
  for (std::int64_t m = 0; m < maxiter; ++m) {
    newton_product(X, w, ridge, sc.s, sc.Xs, sc.wXs, sc.Hs);
    const double kappa = sc.s.dot(sc.Hs);
    if (!(rho > 0.0 && kappa > 0.0 && is_finite(rho) && is_finite(kappa))) return;
    const double alpha = rho / kappa;
    ws.correction += alpha * sc.s;
    sc.r -= alpha * sc.Hs;
    info.inner_iterations += 1;
    sc.z = ws.inverse_diagonal.cwiseProduct(sc.r);
    const double rho_next = sc.r.dot(sc.z);
    if (!(std::sqrt(rho_next) > target)) return;
    sc.s = (rho_next / rho) * sc.s + sc.z;
    rho = rho_next;
  }
}

}  // namespace

void RefinementWorkspace::size_for(Index n, Index P) {
  if (inverse_diagonal.size() != P) {
    allocate_zeroed(inverse_diagonal, P);
    allocate_zeroed(correction, P);
    allocate_zeroed(start, P);
  }
  if (acc.size() != n) {
    acc.resize(n);
    allocate_zeroed(terms, n);
  }
}

bool ill_conditioned_spectrum(const SpectralEstimate& estimate, Index k, double floor) {
  const double largest = estimate.lambda[0];
  const double smallest = estimate.lambda[k];
  const double scale = (smallest > 0.0 ? smallest : 0.0) + floor;
  // A NaN Ritz value is no sign of good conditioning either.
  return !(scale >= kSpread * largest);
}

bool refine_spectral_solution(const DesignMatrix& X, ConstVectorRef w, ConstVectorRef g,
                              const NewtonPoint* point, double ridge, std::int64_t maxiter,
                              tvx_info& info, RefinementWorkspace& ws, RefinementScratch scratch,
                              VectorRef d, VectorRef Xd) {
  ws.size_for(X.n, X.num_parameters);
  if (point != nullptr) point->family.gradient_terms(point->eta, point->y, ws.terms);
  jacobi(X, w, ridge, ws.inverse_diagonal);
  extended_residual(X, w, g, point, ridge, d, ws, scratch.r);
  double residual = jacobi_norm(scratch.r, ws.inverse_diagonal);
  double previous = kInf;  // relative size of the last adopted correction
  bool adopted = false;
  for (int k = 0; k < kRefinements && residual > 0.0 && is_finite(residual); ++k) {
    ws.start = d;
    solve_correction(X, w, ridge, maxiter, info, ws, scratch);
    if (!all_finite(ws.correction)) {
      extended_residual(X, w, g, point, ridge, d, ws, scratch.r);  // the CG used r
      break;
    }
    d += ws.correction;
    // Componentwise against the step's end point: a coefficient of 1e-2 beside
    // one of 1e6 is refined for its own digits.
    double change = 0.0;
    for (Index j = 0; j < d.size(); ++j) {
      const double c = std::fabs(ws.correction[j]);
      const double end = point != nullptr ? point->beta[j] + d[j] : d[j];
      if (c > 0.0) change = std::max(change, c / std::fabs(end));
    }
    extended_residual(X, w, g, point, ridge, d, ws, scratch.r);
    const double next = jacobi_norm(scratch.r, ws.inverse_diagonal);
    // The first correction must improve on the iteration's own d. After it the
    // residual sits at its floor (the rounding of d itself) and says nothing;
    // corrections that keep shrinking still carry digits. One that moved
    // nothing (its CG broke down at once) refines nothing.
    if (!(change > 0.0) || (k == 0 && !(next <= residual)) ||
        !(change <= kContraction * previous)) {
      // Rounding noise, not progress: keep the solution it started from.
      d = ws.start;
      extended_residual(X, w, g, point, ridge, d, ws, scratch.r);
      break;
    }
    adopted = true;
    residual = next;
    previous = change;
    if (!(change > kNegligible)) break;
  }
  if (!adopted) return false;
  // The predictor moves by Xd: rounded once from long double, it carries no
  // cancellation of the ill-conditioned columns into the next gradient.
  multiply_extended(X, d, ws.acc);
  for (Index i = 0; i < X.n; ++i) Xd[i] = static_cast<double>(ws.acc[i]);
  return true;
}

}  // namespace tavrix
