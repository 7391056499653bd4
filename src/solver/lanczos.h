// Lanczos spectral estimate of the Newton matrix: deterministic start vectors,
// full reorthogonalisation, up to three attempts per build.
#pragma once

#include <array>
#include <cstdint>

#include "design/design_matrix.h"
#include "solver/spectral_estimate.h"
#include "solver/symmetric_eigen.h"

namespace tavrix {

// Rows per block of the drift test's scaled copy of Z (b columns: a few
// hundred KiB, cache-resident).
inline constexpr Index kDriftBlockRows = 1024;

// Storage for the Lanczos attempts and for preconditioner maintenance, sized
// once per fit for the largest attempt.
struct LanczosWorkspace {
  // Allocates for rank k (b = k + 1) and the given krylovdim option (0 = automatic);
  // the n x b scratch of the correction only for a dense design.
  void allocate(Index n, Index P, Index k, Index krylovdim, bool dense_design);

  Index m_max = 0;
  Matrix Q, HQ;
  Vector alpha, beta;
  Vector v, h, Xv, wXv;
  Matrix T;  // not formed: T reaches the eigen-solver as (alpha, beta)
  SpectralEstimate candidate;
  Matrix HU;
  // Scratch of the drift test and the correction (see maintenance.h).
  Matrix scratch_Pb, scratch_nb, scratch_rows_b, scratch_bb1, scratch_bb2, scratch_bb3;

  // The b chosen eigenvectors of T, largest first (m_max x b).
  Matrix S;
  // One eigen-solver per attempt dimension (a solver never changes size, so
  // an attempt never allocates), and one for the b x b correction.
  std::array<SymmetricEigen, 3> tridiagonal;
  SymmetricEigen spare;  // for a dimension outside the planned attempts
  SymmetricEigen correction;

  // The solver sized for an m x m tridiagonal matrix.
  SymmetricEigen& tridiagonal_solver(Index m);
};

// Dimension of the first attempt and the growth rule between attempts.
Index first_lanczos_dimension(Index k, Index P, Index krylovdim);
Index grow_lanczos_dimension(Index m, Index P);

// sqrt(sum_i ||HU_i - lambda_i U_i||^2) / max(eps, ||HU||_F).
double ritz_residual(const Eigen::Ref<const Matrix>& HU, const Eigen::Ref<const Matrix>& U,
                     const Eigen::Ref<const Vector>& lambda);

// One attempt of dimension m from the given seed; fills ws.candidate and ws.HU
// and returns the candidate's eigen-residual.
double lanczos_estimate(const DesignMatrix& X, ConstVectorRef w, Index b, Index m, double ridge,
                        std::uint64_t seed, LanczosWorkspace& ws);

// Up to three attempts; the estimate receives the best. restarts += 1.
void build_spectral_estimate(const DesignMatrix& X, ConstVectorRef w, const tvx_options& options,
                             Index k, Index outer_index, SpectralEstimate& estimate,
                             LanczosWorkspace& ws, tvx_info& info);

}  // namespace tavrix
