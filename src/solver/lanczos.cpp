// Lanczos process with full two-pass reorthogonalisation, Rayleigh-Ritz on the
// tridiagonal matrix, and the build that keeps the best of up to three attempts.
#include "solver/lanczos.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/working_memory.h"
#include "solver/newton_product.h"
#include "solver/random_normal.h"

namespace tavrix {
namespace {

constexpr std::uint64_t kFirstSeedOffset = 7920;
constexpr std::uint64_t kSeedStride = 7919;
constexpr int kMaxAttempts = 3;
constexpr double kInvariantTol = 1e-12;  // relative size of a vanishing off-diagonal
constexpr double kExtendTol = 1e-8;      // a unit vector must keep this much outside the basis
// Ritz-vector products up to this many multiply-adds are made without BLAS.
constexpr double kSmallProductWork = 1048576.0;

// Two passes of modified Gram-Schmidt of x against the first `count` columns of Q.
void reorthogonalise(const Matrix& Q, Index count, Vector& x) {
  for (int pass = 0; pass < 2; ++pass) {
    for (Index i = 0; i < count; ++i) {
      const double c = x.dot(Q.col(i));
      x -= c * Q.col(i);
    }
  }
}

// After an invariant subspace: the first unit vector with a part outside
// span(Q[:, 0..count)), orthogonalised and normalised into v.
bool extend_basis(const Matrix& Q, Index count, Vector& v) {
  for (Index t = 0; t < v.size(); ++t) {
    v.setZero();
    v[t] = 1.0;
    reorthogonalise(Q, count, v);
    const double norm = v.norm();
    if (norm > kExtendTol) {
      v /= norm;
      return true;
    }
  }
  return false;
}

}  // namespace

Index first_lanczos_dimension(Index k, Index P, Index krylovdim) {
  const Index automatic = std::max(3 * (k + 1) + 20, k + 11);
  return std::min(krylovdim != 0 ? krylovdim : automatic, P);
}

Index grow_lanczos_dimension(Index m, Index P) {
  return std::min(P, std::max(m + 20, (3 * m + 1) / 2));
}

void LanczosWorkspace::allocate(Index n, Index P, Index k, Index krylovdim, bool dense_design) {
  const Index b = k + 1;
  std::array<Index, 3> dims{};
  dims[0] = first_lanczos_dimension(k, P, krylovdim);
  dims[1] = grow_lanczos_dimension(dims[0], P);
  dims[2] = grow_lanczos_dimension(dims[1], P);
  m_max = dims[2];

  // Column j of the basis and of its image is written before it is read, and
  // the columns of attempts never made stay untouched.
  allocate_unset(Q, P, m_max);
  allocate_unset(HQ, P, m_max);
  allocate_zeroed(alpha, m_max);
  allocate_zeroed(beta, m_max);
  allocate_zeroed(v, P);
  allocate_zeroed(h, P);
  allocate_zeroed(Xv, n);
  allocate_zeroed(wXv, n);
  T.resize(0, 0);
  candidate.allocate(n, P, b);
  allocate_zeroed(HU, P, b);
  allocate_zeroed(scratch_Pb, P, b);
  allocate_zeroed(scratch_nb, dense_design ? n : 0, b);
  allocate_zeroed(scratch_rows_b, std::min(n, kDriftBlockRows), b);
  allocate_zeroed(scratch_bb1, b, b);
  allocate_zeroed(scratch_bb2, b, b);
  allocate_zeroed(scratch_bb3, b, b);
  allocate_zeroed(S, m_max, b);
  for (int a = 0; a < 3; ++a) {
    // Dimensions stop growing at P; a repeated one shares the earlier solver.
    const bool repeated = a > 0 && dims[a] == dims[a - 1];
    tridiagonal[a].allocate(repeated ? 0 : dims[a], false);
  }
  correction.allocate(b, true);
}

SymmetricEigen& LanczosWorkspace::tridiagonal_solver(Index m) {
  for (SymmetricEigen& solver : tridiagonal) {
    if (solver.size() == m) return solver;
  }
  if (spare.size() != m) spare.allocate(m, false);
  return spare;
}

double ritz_residual(const Eigen::Ref<const Matrix>& HU, const Eigen::Ref<const Matrix>& U,
                     const Eigen::Ref<const Vector>& lambda) {
  double sum = 0.0;
  for (Index i = 0; i < U.cols(); ++i) sum += (HU.col(i) - lambda[i] * U.col(i)).squaredNorm();
  return std::sqrt(sum) / std::max(kEpsilon, HU.norm());
}

double lanczos_estimate(const DesignMatrix& X, ConstVectorRef w, Index b, Index m, double ridge,
                        std::uint64_t seed, LanczosWorkspace& ws) {
  const Index P = X.num_parameters;
  ws.beta.head(m).setZero();

  NormalSource normal(seed);
  for (Index i = 0; i < P; ++i) ws.v[i] = normal.next();
  const double start_norm2 = ws.v.squaredNorm();
  if (start_norm2 > 0.0) ws.v /= std::sqrt(start_norm2);

  for (Index j = 0;; ++j) {
    ws.Q.col(j) = ws.v;
    newton_product(X, w, ridge, ws.v, ws.Xv, ws.wXv, ws.h);
    ws.HQ.col(j) = ws.h;
    if (j > 0) ws.h -= ws.beta[j - 1] * ws.Q.col(j - 1);
    ws.alpha[j] = ws.h.dot(ws.v);
    ws.h -= ws.alpha[j] * ws.v;
    reorthogonalise(ws.Q, j + 1, ws.h);
    if (j == m - 1) break;
    ws.beta[j] = ws.h.norm();
    if (ws.beta[j] > std::max(std::fabs(ws.alpha[j]), 1.0) * kInvariantTol) {
      ws.v = ws.h / ws.beta[j];
    } else {
      // Invariant subspace: T decouples here and the basis goes on from a unit vector.
      ws.beta[j] = 0.0;
      if (!extend_basis(ws.Q, j + 1, ws.v)) {
        throw std::runtime_error("Lanczos could not extend basis");
      }
    }
  }

  SymmetricEigen& eigen = ws.tridiagonal_solver(m);
  if (!eigen.compute_tridiagonal(ws.alpha.head(m), ws.beta.head(m - 1))) {
    throw std::runtime_error("Lanczos eigensolve failed");
  }

  SpectralEstimate& candidate = ws.candidate;
  const auto S = ws.S.topRows(m);
  for (Index i = 0; i < b; ++i) {
    ws.S.col(i).head(m) = eigen.eigenvectors().col(m - 1 - i);
    candidate.lambda[i] = eigen.eigenvalues()[m - 1 - i];
  }
  // Small products stay in Eigen: some BLAS builds allocate scratch inside
  // their small-matrix GEMM kernels, and a build must not allocate.
  const bool small = static_cast<double>(P) * static_cast<double>(m) * static_cast<double>(b) <=
                     kSmallProductWork;
  if (small) {
    candidate.U.noalias() = ws.Q.leftCols(m).lazyProduct(S);
  } else {
    candidate.U.noalias() = ws.Q.leftCols(m) * S;
  }
  X.multiply_block(candidate.U, candidate.Z);
  candidate.weights = w;
  // H U from the stored products H q_j: no further product with H.
  if (small) {
    ws.HU.noalias() = ws.HQ.leftCols(m).lazyProduct(S);
  } else {
    ws.HU.noalias() = ws.HQ.leftCols(m) * S;
  }
  candidate.eigresidual = ritz_residual(ws.HU, candidate.U, candidate.lambda);
  return candidate.eigresidual;
}

void build_spectral_estimate(const DesignMatrix& X, ConstVectorRef w, const tvx_options& options,
                             Index k, Index outer_index, SpectralEstimate& estimate,
                             LanczosWorkspace& ws, tvx_info& info) {
  const Index P = X.num_parameters;
  const Index b = k + 1;
  Index m = first_lanczos_dimension(k, P, options.krylovdim);
  double best = kInf;
  estimate.eigresidual = kInf;  // a rebuild never keeps the old estimate for its old residual
  std::uint64_t seed = static_cast<std::uint64_t>(outer_index) + kFirstSeedOffset;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    const double rho = lanczos_estimate(X, w, b, m, options.ridge, seed, ws);
    if (rho < best) {  // strict: a tie or a NaN keeps the earlier attempt
      estimate.swap(ws.candidate);
      best = rho;
    }
    if (best <= options.resid_tol || m == P) break;
    m = grow_lanczos_dimension(m, P);
    seed += kSeedStride;
  }
  if (!is_finite(best)) throw std::runtime_error("non-finite Lanczos residual");
  info.restarts += 1;
}

}  // namespace tavrix
