// Keeping the spectral estimate current: the drift of H on span(U), a
// Rayleigh-Ritz correction inside that span, and the rebuild requests.
#include "solver/maintenance.h"

#include <algorithm>

namespace tavrix {

double spectral_drift(const Eigen::Ref<const Matrix>& Z, const Eigen::Ref<const Vector>& lambda,
                      ConstVectorRef weights, ConstVectorRef w_new, LanczosWorkspace& ws,
                      const RowReduction* reduction) {
  // E = Z' diag(w_new - weights) Z = U' (H(w_new) - H(weights)) U: the ridge cancels.
  // Summed over blocks of rows, so the scaled copy of Z never needs n rows.
  Matrix& E = ws.scratch_bb3;
  E.setZero();
  Matrix& scaled = ws.scratch_rows_b;
  const Index n = Z.rows();
  const Index block = scaled.rows();
  for (Index r0 = 0; r0 < n; r0 += block) {
    const Index m = std::min(block, n - r0);
    auto part = scaled.topRows(m);
    part.noalias() = (w_new.segment(r0, m) - weights.segment(r0, m)).asDiagonal() *
                     Z.middleRows(r0, m);
    E.noalias() += Z.middleRows(r0, m).transpose() * part;
  }
  reduce_rows(reduction, E.data(), E.size());
  return E.norm() / std::max(kDelta26, lambda.norm());
}

bool correct_estimate(SpectralEstimate& estimate, const DesignMatrix& X, ConstVectorRef w_new,
                      const tvx_options& options, LanczosWorkspace& ws) {
  SpectralEstimate& candidate = ws.candidate;
  candidate.eigresidual = kNaN;
  const Index b = estimate.U.cols();
  const Index u = X.unpenalized();
  const Index penalized = X.num_parameters - u;

  // H(w_new) U from the stored image Z = X~U, without a product with X~. Dense X
  // is read once for the whole block; CSC X goes column by column anyway, so one
  // n-vector of scratch does (the Lanczos one, idle between builds).
  if (X.sparse()) {
    for (Index i = 0; i < b; ++i) {
      ws.Xv = w_new.cwiseProduct(estimate.Z.col(i));
      X.multiply_transposed(ws.Xv, ws.HU.col(i));
    }
  } else {
    Matrix& WZ = ws.scratch_nb;
    WZ.noalias() = w_new.asDiagonal() * estimate.Z;
    X.multiply_transposed_block(WZ, ws.HU);
  }
  ws.HU.bottomRows(penalized) += options.ridge * estimate.U.bottomRows(penalized);

  Matrix& G = ws.scratch_bb1;
  G.noalias() = estimate.U.transpose() * ws.HU;
  for (Index j = 0; j < b; ++j) {
    for (Index i = j + 1; i < b; ++i) {
      const double mean = (G(i, j) + G(j, i)) / 2.0;
      G(i, j) = mean;
      G(j, i) = mean;
    }
  }
  if (!ws.correction.compute_dense(G)) return false;

  // Rotation within span(U), largest Ritz value first.
  Matrix& W = ws.scratch_bb2;
  const Matrix& vectors = ws.correction.eigenvectors();
  for (Index i = 0; i < b; ++i) {
    W.col(i) = vectors.col(b - 1 - i);
    candidate.lambda[i] = ws.correction.eigenvalues()[b - 1 - i];
  }
  candidate.U.noalias() = estimate.U * W;
  candidate.Z.noalias() = estimate.Z * W;
  candidate.weights = w_new;
  Matrix& HU_rotated = ws.scratch_Pb;
  HU_rotated.noalias() = ws.HU * W;

  const double rho = ritz_residual(HU_rotated, candidate.U, candidate.lambda);
  candidate.eigresidual = rho;
  if (!is_finite(rho) || rho > options.resid_tol) return false;
  estimate.swap(candidate);
  return true;
}

SpectralReport base_spectral_action(bool restarted, const SpectralEstimate& estimate) {
  SpectralReport report;
  if (restarted) {
    report.action = TVX_SPECTRUM_RESTART;
    report.eigresidual = estimate.eigresidual;
  } else {
    report.action = TVX_SPECTRUM_REUSE;
    report.eigresidual = kNaN;
  }
  return report;
}

SpectralReport maintain_preconditioner(const DesignMatrix& X, ConstVectorRef w_new,
                                       const tvx_options& options, SpectralEstimate& estimate,
                                       LanczosWorkspace& ws, tvx_info& info, bool restarted,
                                       bool breakdown, bool& refresh_requested,
                                       bool& correction_failed) {
  SpectralReport report = base_spectral_action(restarted, estimate);
  correction_failed = false;
  const double drift = spectral_drift(estimate.Z, estimate.lambda, estimate.weights, w_new, ws,
                                     X.reduction);
  if (!is_finite(drift) || drift > options.correction_tol) {
    if (correct_estimate(estimate, X, w_new, options, ws)) {
      info.corrections += 1;
      report.action = restarted ? TVX_SPECTRUM_RESTART_CORRECT : TVX_SPECTRUM_CORRECT;
      report.eigresidual = estimate.eigresidual;
    } else {
      report.action = restarted ? TVX_SPECTRUM_RESTART_FAIL : TVX_SPECTRUM_CORRECT_FAIL;
      report.eigresidual = ws.candidate.eigresidual;
      correction_failed = true;
    }
  }
  refresh_requested = correction_failed || breakdown;
  return report;
}

}  // namespace tavrix
