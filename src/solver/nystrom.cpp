// Jacobi-scaled conjugate gradients with a randomized Nystrom deflation
// preconditioner. The sketch follows Frangella, Tropp and Udell (2023) with the
// thin factorisation done through b x b eigenproblems, so that a rebuild
// touches the heap no more than an inner iteration does.
#include "solver/nystrom.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/working_memory.h"
#include "solver/jacobi_diagonal.h"
#include "solver/random_normal.h"

namespace tavrix {
namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();
// A solve this many times longer than the one right after the build (plus the
// slack, which keeps short solves from triggering) asks for a fresh sketch.
constexpr std::int64_t kRebuildFactor = 2;
constexpr std::int64_t kRebuildSlack = 5;

bool positive_finite(double x) { return x > 0.0 && is_finite(x); }

// Two passes of modified Gram-Schmidt make the Gaussian columns orthonormal.
void orthonormalise(Matrix& Q) {
  for (Index j = 0; j < Q.cols(); ++j) {
    auto q = Q.col(j);
    for (int pass = 0; pass < 2; ++pass) {
      for (Index i = 0; i < j; ++i) q -= q.dot(Q.col(i)) * Q.col(i);
    }
    const double norm = q.norm();
    if (norm > 0.0) {
      q /= norm;
    } else {
      q.setZero();
    }
  }
}

// z = M^-1 r = r + U diag(c) U' r.
void apply_deflation(NystromWorkspace& ws, ConstVectorRef r, VectorRef z) {
  ws.t.noalias() = ws.U.transpose() * r;
  ws.t.array() *= ws.c.array();
  z = r;
  z.noalias() += ws.U * ws.t;
}

void set_deflation(NystromWorkspace& ws, double floor) {
  const double level = ws.lambda[ws.b - 1] + floor;
  for (Index i = 0; i < ws.b; ++i) ws.c[i] = level / (ws.lambda[i] + floor) - 1.0;
}

}  // namespace

NystromWorkspace::NystromWorkspace(const DesignMatrix& X, Index rank) {
  const Index P = X.num_parameters;
  const Index n = X.n;
  b = std::max<Index>(1, std::min<Index>(rank + 1, P));
  allocate_unset(Omega, P, b);
  NormalSource normal(kNystromSeed);
  for (Index j = 0; j < b; ++j) {
    for (Index i = 0; i < P; ++i) Omega(i, j) = normal.next();
  }
  orthonormalise(Omega);
  allocate_zeroed(Y, P, b);
  allocate_zeroed(U, P, b);
  allocate_zeroed(lambda, b);
  allocate_zeroed(c, b);
  allocate_zeroed(small_a, b, b);
  allocate_zeroed(small_b, b, b);
  allocate_zeroed(small_t, b, b);
  allocate_zeroed(small_v, b);
  core.allocate(b, true);
  gram.allocate(b, true);
  D.setOnes(P);
  for (Vector* v : {&r, &z, &s, &As, &Ds, &y}) allocate_zeroed(*v, P);
  allocate_zeroed(Xs, n);
  allocate_zeroed(wXs, n);
  allocate_zeroed(t, b);
}

void nystrom_scaled_product(const DesignMatrix& X, ConstVectorRef w, double ridge,
                            NystromWorkspace& ws, ConstVectorRef v, VectorRef out) {
  ws.Ds = ws.D.cwiseProduct(v);
  X.multiply(ws.Ds, ws.Xs);
  ws.wXs = w.cwiseProduct(ws.Xs);
  X.multiply_transposed(ws.wXs, out);
  const Index penalized = X.num_parameters - X.unpenalized();
  if (ridge > 0.0) out.tail(penalized) += ridge * ws.Ds.tail(penalized);
  out.array() *= ws.D.array();
}

void nystrom_scaling(const DesignMatrix& X, ConstVectorRef w, double ridge, bool jacobi,
                     NystromWorkspace& ws) {
  jacobi_diagonal(X, w, ridge, jacobi, ws.D);
}

void build_nystrom_estimate(const DesignMatrix& X, ConstVectorRef w, double ridge,
                            NystromWorkspace& ws) {
  const Index b = ws.b;
  for (Index j = 0; j < b; ++j) {
    nystrom_scaled_product(X, w, ridge, ws, ws.Omega.col(j), ws.Y.col(j));
  }
  ws.built = true;
  ws.U.setZero();
  ws.lambda.setZero();
  // A shift of the sketch's rounding size keeps Omega' Y positive definite.
  const double nu = std::sqrt(static_cast<double>(ws.Y.rows())) * kEps * ws.Y.norm();
  ws.Y += nu * ws.Omega;

  // Omega' Y = V S V'; F = Y V S^-1/2 is a square root of the Nystrom estimate.
  ws.small_a.noalias() = ws.Omega.transpose().lazyProduct(ws.Y);
  ws.small_b = 0.5 * (ws.small_a + ws.small_a.transpose());
  if (!all_finite(ws.small_b) || !ws.core.compute_dense(ws.small_b)) return;
  const Vector& s = ws.core.eigenvalues();
  const double s_tol = std::max(s[b - 1], 0.0) * static_cast<double>(b) * kEps;
  for (Index j = 0; j < b; ++j) {
    ws.small_v[j] = s[j] > s_tol && s[j] > 0.0 ? 1.0 / std::sqrt(s[j]) : 0.0;
  }
  ws.small_t = ws.core.eigenvectors() * ws.small_v.asDiagonal();

  // F'F = T' (Y'Y) T = W Sigma^2 W'; U = F W Sigma^-1, lambda = Sigma^2 - nu.
  ws.small_b.noalias() = ws.Y.transpose().lazyProduct(ws.Y);
  ws.small_a.noalias() = ws.small_b.lazyProduct(ws.small_t);
  ws.small_b.noalias() = ws.small_t.transpose().lazyProduct(ws.small_a);
  ws.small_a = 0.5 * (ws.small_b + ws.small_b.transpose());
  if (!all_finite(ws.small_a) || !ws.gram.compute_dense(ws.small_a)) return;
  const Vector& sigma2 = ws.gram.eigenvalues();
  const double g_tol = std::max(sigma2[b - 1], 0.0) * static_cast<double>(b) * kEps;
  for (Index i = 0; i < b; ++i) {
    const Index from = b - 1 - i;  // largest first
    const double e = sigma2[from];
    const bool kept = e > g_tol && e > 0.0;
    ws.small_a.col(i) = ws.gram.eigenvectors().col(from) * (kept ? 1.0 / std::sqrt(e) : 0.0);
    ws.lambda[i] = kept ? std::max(0.0, e - nu) : 0.0;
  }
  ws.small_b.noalias() = ws.small_t.lazyProduct(ws.small_a);
  ws.U.noalias() = ws.Y.lazyProduct(ws.small_b);
  if (!all_finite(ws.U)) {
    ws.U.setZero();
    ws.lambda.setZero();
  }
}

bool solve_nystrom(const DesignMatrix& X, ConstVectorRef w, ConstVectorRef g,
                   const tvx_options& options, const tvx_krylov_options& krylov,
                   Index outer_index, tvx_info& info, NystromWorkspace& ws, VectorRef d,
                   VectorRef Xd) {
  const double ridge = options.ridge;
  nystrom_scaling(X, w, ridge, krylov.jacobi != 0, ws);
  d.setZero();
  Xd.setZero();
  ws.r = -ws.D.cwiseProduct(g);
  // Scaled so that a right-hand side beyond 1e154 keeps a finite norm and tolerance.
  const double b_norm = ws.r.stableNorm();
  const double tau = krylov.krylov_rtol * b_norm + krylov.krylov_atol;
  if (b_norm <= tau) return false;

  const bool stale = ws.last_iterations > kRebuildFactor * ws.iterations_at_build + kRebuildSlack;
  const bool rebuild = outer_index == 0 || !ws.built || stale;
  if (rebuild) build_nystrom_estimate(X, w, ridge, ws);
  set_deflation(ws, options.floor);

  ws.y.setZero();
  apply_deflation(ws, ws.r, ws.z);
  ws.s = ws.z;
  double rho = ws.r.dot(ws.z);
  const std::int64_t before = info.inner_iterations;
  bool breakdown = false;
  for (Index m = 0;;) {
    nystrom_scaled_product(X, w, ridge, ws, ws.s, ws.As);
    const double kappa = ws.s.dot(ws.As);
    if (!(positive_finite(rho) && positive_finite(kappa))) {
      breakdown = true;
      break;
    }
    const double alpha = rho / kappa;
    ws.y += alpha * ws.s;
    Xd += alpha * ws.Xs;
    ws.r -= alpha * ws.As;
    ++info.inner_iterations;
    ++m;
    if (!all_finite(ws.r)) {
      breakdown = true;
      break;
    }
    if (ws.r.norm() <= tau) break;
    if (m >= options.inner_maxiter) break;
    apply_deflation(ws, ws.r, ws.z);
    const double rho_next = ws.r.dot(ws.z);
    ws.s = ws.z + (rho_next / rho) * ws.s;
    rho = rho_next;
  }
  d = ws.D.cwiseProduct(ws.y);
  ws.last_iterations = info.inner_iterations - before;
  if (rebuild) ws.iterations_at_build = ws.last_iterations;
  return breakdown;
}

}  // namespace tavrix
