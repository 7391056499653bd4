// Refinement of a spectral inner solution when the Ritz values show a Newton
// matrix too ill-conditioned for the preconditioner to resolve in double:
// corrections from Jacobi-scaled conjugate gradients against residuals formed
// in long double.
#pragma once

#include "design/design_matrix.h"
#include "family/family.h"
#include "solver/spectral_estimate.h"

namespace tavrix {

// Storage of the refinement, sized on its first use in a fit (most fits never refine).
struct RefinementWorkspace {
  Vector inverse_diagonal;  // 1 / diag(H), the Jacobi preconditioner
  Vector correction;        // the correction being solved for
  Vector start;             // d before the correction, restored when it is rejected
  Vector terms;             // the family's gradient terms at the expansion point
  Eigen::Matrix<long double, Eigen::Dynamic, 1> acc;  // X~d and w o X~d in long double

  void size_for(Index n, Index P);
};

// Whether the estimate's Ritz values spread beyond what double resolves:
// max(lambda_k, 0) + floor below 1e-12 lambda_0, or lambda_0 not a number.
bool ill_conditioned_spectrum(const SpectralEstimate& estimate, Index k, double floor);

// The point the Newton system belongs to. With it the residual starts from the
// family's gradient terms, so its cancellation over observations happens in
// long double too; without it, from the gradient as rounded by the driver.
struct NewtonPoint {
  const Family& family;
  ConstVectorRef eta;   // the expansion point's predictor
  const double* y;      // the responses
  ConstVectorRef beta;  // the expansion point's coefficients
};

// Scratch vectors borrowed from the inner solve, which has finished with them.
struct RefinementScratch {
  VectorRef r, z, s, Hs, Xs, wXs;
};

// Refines d (and writes Xd = X~d, rounded once from long double) so that
// H d = -g holds to the accuracy a long double residual allows. Writes the
// residual -g - H d at the returned d into scratch.r. Returns whether a
// correction was adopted; d and Xd are left as they were otherwise.
bool refine_spectral_solution(const DesignMatrix& X, ConstVectorRef w, ConstVectorRef g,
                              const NewtonPoint* point, double ridge, std::int64_t maxiter,
                              tvx_info& info, RefinementWorkspace& ws, RefinementScratch scratch,
                              VectorRef d, VectorRef Xd);

}  // namespace tavrix
