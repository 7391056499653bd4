// Trace rows, log-likelihood and unpenalised objective columns.
#include "driver/trace_recorder.h"

#include "driver/fit_state.h"

namespace tavrix {

// Writes the state of a fit into the caller's arrays, using the accepted-step counter to choose
// between a new row and the last one. record asks row_index for the slot once, so the optional
// columns and both kinds of trace row stay aligned at the same index. The row count lives in the
// caller's memory and is advanced only by row_index.
TraceRecorder::TraceRecorder(const TraceDestinations& destinations, const Family& family,
                             const double* y, Index num_parameters)
    : out_(destinations),
      family_(family),
      unpenalized_(family),
      y_(y),
      num_parameters_(num_parameters) {
  // The copy, with its prior and reduction pointers, is taken at construction. Later changes to
  // family reach the log-likelihood column but not this one.
  unpenalized_.options.ridge = 0.0;
}

Index TraceRecorder::row_index(Index iterations) const {
  const Index c = *out_.count;
  // There is no earlier row to compare with, and reading index c - 1 would run off the front of
  // the array.
  if (c == 0) {
    *out_.count = 1;
    return 0;
  }
  // The deciding array is the compact trace when both are given.
  const Index last = out_.trace != nullptr ? out_.trace[c - 1].iteration
                                           : out_.detail[c - 1].iteration;
  // A retried pass leaves the counter unchanged, so counters 0, 1, 1, 2 fill rows 0, 1, 1, 2 and
  // the count ends at 3.
  if (last == iterations) return c - 1;
  *out_.count = c + 1;
  return c;
}

void TraceRecorder::record(const tvx_info& info, ConstVectorRef eta, ConstVectorRef beta,
                           ConstVectorRef g, double f, double g0n1,
                           const StepReport& report) const {
  if (!active()) return;
  const Index r = row_index(info.iterations);
  if (out_.loglikelihood != nullptr || out_.objective != nullptr) {
    // Both columns come from the iterate's loss sum: no pass over the rows when it was kept.
    const double sum = is_finite(report.losses) ? report.losses : losses(eta, beta);
    if (out_.loglikelihood != nullptr) out_.loglikelihood[r] = log_likelihood(eta, sum);
    if (out_.objective != nullptr) out_.objective[r] = sum;
  }
  const double gradnorm = norm2(g);
  const double relgradnorm = gradnorm / g0n1;
  if (out_.trace != nullptr) {
    tvx_trace_entry& row = out_.trace[r];
    row.iteration = info.iterations;
    row.inner_iterations = info.inner_iterations;
    row.restarts = info.restarts;
    row.corrections = info.corrections;
    row.loss = f;
    row.gradnorm = gradnorm;
    row.relgradnorm = relgradnorm;
  }
  if (out_.detail != nullptr) {
    // Field by field: the padding bytes belong to the caller.
    tvx_trace_detail& row = out_.detail[r];
    row.iteration = info.iterations;
    row.inner_iterations = info.inner_iterations;
    row.restarts = info.restarts;
    row.corrections = info.corrections;
    row.inner = report.inner;
    row.loss = f;
    row.gradnorm = gradnorm;
    row.relgradnorm = relgradnorm;
    row.inner_residual = report.inner_residual;
    row.eigresidual = report.eigresidual;
    row.step = report.step;
    row.spectrum = report.action;
  }
}

double TraceRecorder::log_likelihood(ConstVectorRef eta, double losses) const {
  if (!constants_taken_) {
    constants_ = family_.likelihood_constants(y_, eta.size());
    constants_taken_ = true;
  }
  // A sum that is not finite (outside the domain, or overflowing squares) takes the full pass.
  if (constants_.available && is_finite(losses)) {
    return family_.log_likelihood_from_losses(losses, constants_, out_.dispersion,
                                              num_parameters_);
  }
  return family_.log_likelihood(eta, y_, out_.dispersion, num_parameters_);
}

void TraceRecorder::patch_first_detail(Index restarts, double eigresidual) const {
  if (out_.detail == nullptr) return;
  out_.detail[0].restarts = restarts;
  out_.detail[0].eigresidual = eigresidual;
}

}  // namespace tavrix
