// tavrix::fit with prior weights, offsets and an interrupt hook; the core of
// tvx_fit_observed, not part of the exported interface.
#pragma once

#include "common/row_reduction.h"
#include "tavrix.h"

namespace tavrix {

// Same arguments and behaviour as tavrix::fit, plus the observation record
// (null: none). Weights are checked after the responses and before the
// offsets: finite and nonnegative, then not all zero; offsets finite. Throws
// tavrix::Interrupted (common/interrupt.h) when the hook asks to stop.
void fit_observed(const tvx_matrix& matrix, const double* y, const double* beta0,
                  const tvx_options& options, double* coef, tvx_info& info,
                  const tvx_krylov_options* krylov, const tvx_stop_options* stop,
                  const tvx_family_options* family_options, bool intercept,
                  bool penalize_intercept, tvx_trace_detail* trace_detail,
                  int64_t trace_capacity, int64_t* trace_count, double* loglikelihood,
                  double dispersion, double* objective,
                  const tvx_observation_options* observations);

// fit_observed on this process's block of rows, every sum over rows completed
// through reduction; no trace. Each process must pass the same options, p and
// starting point, and validated data: a local failure would leave the others
// waiting in a reduction.
void fit_split(const tvx_matrix& matrix, const double* y, const double* beta0,
               const tvx_options& options, double* coef, tvx_info& info,
               const tvx_krylov_options* krylov, const tvx_stop_options* stop,
               const tvx_family_options* family_options, bool intercept,
               bool penalize_intercept, const tvx_observation_options* observations,
               const RowReduction& reduction);

// Per-value settings of a path (tvx_path_options, checked); the defaults are
// those of tvx_fit_path.
struct PathSettings {
  bool predictor = false;  // start from the secant extrapolation of the last two values
  double gap_reltol = 0.0;  // > 0: also end a value on the Newton model's decrease
};

// Fits ridges[0] >= ... >= ridges[count - 1] in turn, each from the previous
// value's coefficients (or their extrapolation, see PathSettings) with the
// inner solver's state carried along (the spectral estimate shifted by the
// change in ridge); options.ridge is not read. coef receives P x count
// doubles and info count summaries, written only when every value has been
// fitted.
void fit_path(const tvx_matrix& matrix, const double* y, const double* beta0,
              const tvx_options& options, const tvx_family_options* family_options,
              const tvx_krylov_options* krylov, const tvx_stop_options* stop,
              const tvx_observation_options* observations, const double* ridges,
              int64_t count, double* coef, tvx_info* info, bool intercept,
              bool penalize_intercept, const PathSettings& settings = PathSettings{});

// Wald inference with the prior weights and offsets of the observation record.
void infer_observed(const tvx_matrix& matrix, const double* y, const double* coef,
                    const tvx_options& options, const tvx_family_options* family_options,
                    bool intercept, int32_t cov_type, double dispersion, double* covariance,
                    tvx_inference_info& info, const tvx_observation_options* observations);

}  // namespace tavrix
