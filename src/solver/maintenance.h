// Keeping the spectral estimate current across outer iterations: drift test,
// Rayleigh-Ritz correction in span(U), rebuild requests and action codes.
#pragma once

#include "design/design_matrix.h"
#include "solver/lanczos.h"
#include "solver/spectral_estimate.h"

namespace tavrix {

// Action code and eigen-residual reported on the next trace row.
struct SpectralReport {
  std::int32_t action = TVX_SPECTRUM_NONE;
  double eigresidual = kNaN;
};

// ||Z' diag(w_new - weights) Z||_F / max(2^-26, ||lambda||); reduction completes the
// row sum when the rows are split over processes.
double spectral_drift(const Eigen::Ref<const Matrix>& Z, const Eigen::Ref<const Vector>& lambda,
                      ConstVectorRef weights, ConstVectorRef w_new, LanczosWorkspace& ws,
                      const RowReduction* reduction = nullptr);

// Rayleigh-Ritz step at w_new; true and the estimate replaced on success.
// ws.candidate.eigresidual holds the candidate's residual (NaN when the eigensolve failed).
bool correct_estimate(SpectralEstimate& estimate, const DesignMatrix& X, ConstVectorRef w_new,
                      const tvx_options& options, LanczosWorkspace& ws);

// The action before the driver's stalled-step test: "restart" (with the build's
// residual) when restarted, else "reuse".
SpectralReport base_spectral_action(bool restarted, const SpectralEstimate& estimate);

// After an accepted step: drift test and possible correction. Updates
// corrections, sets refresh_requested (correction failed or breakdown) and
// correction_failed, and returns the row's action.
SpectralReport maintain_preconditioner(const DesignMatrix& X, ConstVectorRef w_new,
                                       const tvx_options& options, SpectralEstimate& estimate,
                                       LanczosWorkspace& ws, tvx_info& info, bool restarted,
                                       bool breakdown, bool& refresh_requested,
                                       bool& correction_failed);

}  // namespace tavrix
