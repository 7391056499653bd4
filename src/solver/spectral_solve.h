// Spectral-preconditioned inner solves: PCG (default) and accelerated gradient.
#pragma once

#include "design/design_matrix.h"
#include "solver/spectral_estimate.h"
#include "solver/spectral_refinement.h"

namespace tavrix {

// Every vector the spectral solves need, allocated once per fit.
struct InnerWorkspace {
  Vector r, z, s, Hs, Xs, wXs, t, c;
  Vector y, d_prev, Xy, Xd_prev;  // accelerated variant only
  double sigma = 0.0;             // tail scale of the preconditioner
  bool short_of_tolerance = false;  // the last solve ended above its forcing tolerance
  bool refined = false;             // the last solve was refined (ill-conditioned spectrum)
  RefinementWorkspace refinement;   // empty until a solve first needs it

  void allocate(Index n, Index P, Index k, bool accelerated);
};

// sigma and c_i from the estimate's Ritz values and floor.
void set_preconditioner(const SpectralEstimate& estimate, Index k, double floor,
                        InnerWorkspace& ws);

// z = M^-1 r with the coefficients last set by set_preconditioner.
void apply_preconditioner(const SpectralEstimate& estimate, Index k, InnerWorkspace& ws,
                          ConstVectorRef r, VectorRef z);

// Approximately solves H d = -g; writes d and Xd = X~d; returns the breakdown flag.
// When the Ritz values spread past what double resolves, the iteration's d is
// refined against long-double residuals (from point's gradient terms when it
// is given, else from g); an adopted refinement clears the flag.
bool solve_spectral(const DesignMatrix& X, ConstVectorRef w, ConstVectorRef g,
                    const SpectralEstimate& estimate, const tvx_options& options, Index k,
                    tvx_info& info, bool accelerated, InnerWorkspace& ws, VectorRef d,
                    VectorRef Xd, const NewtonPoint* point = nullptr);

}  // namespace tavrix
