// Solver 7: conjugate gradients on the Jacobi-scaled Newton system
// A y = -D g, A = D H D (D = diag(H)^-1/2, or I with jacobi 0), preconditioned
// by a randomized Nystrom estimate of A's leading eigenpairs.
//
// The diagonal removes the spread that column scales put into H; the few
// eigenvalues that remain far above the bulk (shared directions of many
// columns) are deflated by M^-1 = I + U diag(c) U' with
// c_i = (lambda_b + floor) / (lambda_i + floor) - 1 for the b = rank + 1
// sketched pairs (the last one sets the level of the rest of the spectrum).
#pragma once

#include <cstdint>

#include "design/design_matrix.h"
#include "solver/symmetric_eigen.h"

namespace tavrix {

// Sketch seed: fixed, so that a fit is reproducible bit for bit.
inline constexpr std::uint64_t kNystromSeed = 0x6e7973747230ULL;

// Everything solver 7 touches, allocated once per fit.
struct NystromWorkspace {
  NystromWorkspace(const DesignMatrix& X, Index rank);

  Index b = 0;      // sketch columns: rank + 1, at most P
  Matrix Omega;     // P x b orthonormal test matrix, fixed for the fit
  Matrix Y;         // P x b sketch A Omega, then scratch
  Matrix U;         // P x b eigenvectors of the estimate (zero columns for dropped pairs)
  Vector lambda;    // b eigenvalue estimates, non-increasing
  Vector c;         // b coefficients of the deflation
  Matrix small_a, small_b, small_t;  // b x b
  Vector small_v;                    // b
  SymmetricEigen core, gram;
  bool built = false;

  Vector D;                        // P Jacobi scaling
  Vector r, z, s, As, Ds, y;       // P
  Vector Xs, wXs;                  // n
  Vector t;                        // b

  // Iterations of the first solve after the last build; maintenance compares with it.
  std::int64_t iterations_at_build = 0;
  std::int64_t last_iterations = 0;
};

// out = A v = D (X~'(w o X~ D v) + ridge Pi D v); leaves X~ D v in ws.Xs.
void nystrom_scaled_product(const DesignMatrix& X, ConstVectorRef w, double ridge,
                            NystromWorkspace& ws, ConstVectorRef v, VectorRef out);

// ws.D from diag(H) at w (ones when jacobi is off).
void nystrom_scaling(const DesignMatrix& X, ConstVectorRef w, double ridge, bool jacobi,
                     NystromWorkspace& ws);

// Sketches A at the current ws.D (b products) and replaces the estimate.
void build_nystrom_estimate(const DesignMatrix& X, ConstVectorRef w, double ridge,
                            NystromWorkspace& ws);

// Direction d (and Xd = X~d) for H d = -g. Rebuilds the estimate at the first
// outer iteration of a fit and when the last solve needed far more iterations
// than the one right after the build. Returns the breakdown flag.
bool solve_nystrom(const DesignMatrix& X, ConstVectorRef w, ConstVectorRef g,
                   const tvx_options& options, const tvx_krylov_options& krylov,
                   Index outer_index, tvx_info& info, NystromWorkspace& ws, VectorRef d,
                   VectorRef Xd);

}  // namespace tavrix
