// Writes one trace row per value of the accepted-step counter into the
// caller's arrays; a later write for the same counter value replaces the row.
#pragma once

#include "common/numerics.h"
#include "family/family.h"
#include "tavrix.h"

namespace tavrix {

// What the row says about the step that produced its iterate.
struct StepReport {
  Index inner = -1;
  double inner_residual = kNaN;
  double eigresidual = kNaN;
  double step = kNaN;
  std::int32_t action = TVX_SPECTRUM_NONE;
  // The iterate's objective with ridge 0 (its loss sum), kept from the evaluation
  // that accepted it; NaN until one is kept.
  double losses = kNaN;
};

// The caller's destinations; any of the arrays may be null.
struct TraceDestinations {
  tvx_trace_entry* trace = nullptr;
  tvx_trace_detail* detail = nullptr;
  double* loglikelihood = nullptr;
  double* objective = nullptr;
  Index* count = nullptr;
  double dispersion = kNaN;
};

class TraceRecorder {
 public:
  TraceRecorder(const TraceDestinations& destinations, const Family& family, const double* y,
                Index num_parameters);

  bool active() const { return out_.trace != nullptr || out_.detail != nullptr; }
  // The rows have a log-likelihood or objective column, which report.losses serves.
  bool wants_losses() const {
    return active() && (out_.loglikelihood != nullptr || out_.objective != nullptr);
  }
  // The objective with ridge 0 at an iterate: the value report.losses keeps.
  double losses(ConstVectorRef eta, ConstVectorRef beta) const {
    return unpenalized_.penalized_objective(eta, y_, beta);
  }

  void record(const tvx_info& info, ConstVectorRef eta, ConstVectorRef beta, ConstVectorRef g,
              double f, double g0n1, const StepReport& report) const;

  // The first row is written before the initial spectral build; this fills in
  // the build's counter and residual afterwards.
  void patch_first_detail(Index restarts, double eigresidual) const;

 private:
  Index row_index(Index iterations) const;
  double log_likelihood(ConstVectorRef eta, double losses) const;

  TraceDestinations out_;
  const Family& family_;
  Family unpenalized_;  // same family with ridge 0, for the objective column
  const double* y_;
  Index num_parameters_;
  // The eta-independent sums of the log-likelihood, taken at the first row.
  mutable LikelihoodConstants constants_;
  mutable bool constants_taken_ = false;
};

}  // namespace tavrix
