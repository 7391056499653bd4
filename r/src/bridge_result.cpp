// Turns the native results into the R list and decides whether Wald
// inference runs; a failed inference is reported in the list, never raised.
#include <Rcpp.h>

#include <string>

#include "bridge.h"

namespace tavrix_r {

namespace {

// Indexed directly by info.termination, so the order of the names must match the library's codes:
// code 2 reads as "line_search_failed". A name inserted in the middle would silently relabel every
// later code.
const char* const kTerminationNames[] = {"gradient",        "maxiter",        "line_search_failed",
                                         "inner_breakdown", "negligible_step", "stalled_step"};

// Indexed by the spectrum code of a trace row in the same way; code 0 shows as "-".
const char* const kSpectrumNames[] = {"-",           "initial",         "reuse",
                                      "correct",     "restart",         "correct-fail",
                                      "restart+correct", "restart+fail"};

// Codes come from the library and stay in range; the guard keeps a stray
// value from reading past the table.
template <std::size_t N>
const char* name_of(const char* const (&table)[N], std::int32_t code) {
  // N is deduced from the table, so the bound follows when names are added: code 6 against the six
  // termination names gives "?". The sign is tested before the cast, which would turn a negative
  // code into a huge index.
  return code >= 0 && static_cast<std::size_t>(code) < N ? table[code] : "?";
}

// Either tolerance is enough, absolute or relative. A NaN norm compares false and so never counts
// as converged. The summary and the inference gate both call this, so the reported flag and the
// decision to run inference cannot disagree.
bool gradient_converged(const tvx_info& info, const tvx_options& options) {
  return info.gradnorm <= options.gtol || info.relgradnorm <= options.relgtol;
}

// The list carries two separate verdicts: gradient_converged is recomputed here from the norms and
// tolerances, while converged passes on the library's own flag.
Rcpp::List summary_list(const tvx_info& info, const tvx_options& options) {
  using Rcpp::_;
  // Counters go out as doubles because R's integers have 32 bits; a double holds whole numbers
  // exactly up to 2^53.
  return Rcpp::List::create(
      _["gradient_converged"] = gradient_converged(info, options),
      _["termination_reason"] = std::string(name_of(kTerminationNames, info.termination)),
      _["converged"] = info.converged != 0, _["termination"] = info.termination,
      _["iterations"] = static_cast<double>(info.iterations),
      _["inner_iterations"] = static_cast<double>(info.inner_iterations),
      _["restarts"] = static_cast<double>(info.restarts),
      _["corrections"] = static_cast<double>(info.corrections), _["loss"] = info.loss,
      _["gradnorm"] = info.gradnorm, _["relgradnorm"] = info.relgradnorm,
      _["eigresidual"] = info.eigresidual);
}

// Builds one R vector per column, filled row by row from the library's trace records. The
// objective and loglikelihood come from separate arrays in the call, which must hold at least
// trace_count entries in the same row order.
Rcpp::List trace_frame(const BridgeCall& call) {
  const R_xlen_t rows = static_cast<R_xlen_t>(call.trace_count);
  Rcpp::NumericVector iteration(rows), inner_iterations(rows), restarts(rows),
      corrections(rows), inner(rows), objective(rows), loglikelihood(rows), loss(rows),
      gradnorm(rows), relgradnorm(rows), inner_residual(rows), eigresidual(rows), step(rows);
  Rcpp::CharacterVector spectrum(rows);
  for (R_xlen_t r = 0; r < rows; ++r) {
    const tvx_trace_detail& row = call.trace_rows[static_cast<std::size_t>(r)];
    iteration[r] = static_cast<double>(row.iteration);
    inner_iterations[r] = static_cast<double>(row.inner_iterations);
    restarts[r] = static_cast<double>(row.restarts);
    corrections[r] = static_cast<double>(row.corrections);
    inner[r] = static_cast<double>(row.inner);
    objective[r] = call.objective[static_cast<std::size_t>(r)];
    loglikelihood[r] = call.loglikelihood[static_cast<std::size_t>(r)];
    loss[r] = row.loss;
    gradnorm[r] = row.gradnorm;
    relgradnorm[r] = row.relgradnorm;
    inner_residual[r] = row.inner_residual;
    eigresidual[r] = row.eigresidual;
    step[r] = row.step;
    spectrum[r] = name_of(kSpectrumNames, row.spectrum);
  }
  using Rcpp::_;
  const Rcpp::List columns = Rcpp::List::create(
      _["iteration"] = iteration, _["inner_iterations"] = inner_iterations,
      _["restarts"] = restarts, _["corrections"] = corrections, _["inner"] = inner,
      _["objective"] = objective, _["loglikelihood"] = loglikelihood, _["loss"] = loss,
      _["gradnorm"] = gradnorm, _["relgradnorm"] = relgradnorm,
      _["inner_residual"] = inner_residual, _["eigresidual"] = eigresidual, _["step"] = step,
      _["spectrum"] = spectrum);
  // Marked as a data frame here: converting through R's as.data.frame would
  // run hundreds of R allocations on every traced fit.
  Rcpp::List frame(columns);
  frame.attr("class") = "data.frame";
  // R's compact form of automatic row names: NA followed by minus the row count, so 25 rows are
  // stored as (NA, -25) instead of 25 integers. With no rows an empty integer vector takes its
  // place.
  frame.attr("row.names") =
      rows == 0 ? Rcpp::IntegerVector()
                : Rcpp::IntegerVector::create(NA_INTEGER, -static_cast<int>(rows));
  return frame;
}

// The short form of the inference entry, holding only status and reason; covariance and the other
// fields exist only when the status is "ok".
Rcpp::List reason_block(const char* status, const std::string& reason) {
  using Rcpp::_;
  return Rcpp::List::create(_["status"] = std::string(status), _["reason"] = reason);
}

// Why inference is not attempted, or an empty string when it may run.
std::string refusal(const BridgeCall& call, int inference, int inference_max_p,
                    std::int64_t k, const char*& status) {
  // The default for the later refusals; only the first two tests replace it. The tests run in
  // order and the first match wins, so a disabled request reports "disabled" even when the fit
  // also failed to converge.
  status = "unavailable";
  if (inference == 0) {
    status = "disabled";
    return "inference=FALSE";
  }
  // The size limit binds only when inference is 1; other nonzero values pass it by. The limit
  // itself is allowed: with inference_max_p = 500, k = 500 goes on and k = 501 is skipped.
  if (inference == 1 && static_cast<std::int64_t>(inference_max_p) < k) {
    status = "skipped";
    return "parameter count exceeds inference_max_p";
  }
  // Written as a negated equality so that a NaN ridge is refused as well.
  if (!(call.options.ridge == 0.0)) {
    return "ordinary Wald inference is unavailable for ridge-penalized fits";
  }
  if (!gradient_converged(call.info, call.options)) {
    return "fit did not satisfy the gradient convergence criterion";
  }
  // Strict, so at least one residual degree of freedom is left: n = 10 with k = 10 is refused.
  if (!(call.matrix.n > k)) return "inference requires n > number of parameters";
  return std::string();
}

Rcpp::List inference_block(BridgeCall& call, const Rcpp::NumericVector& y,
                           const Rcpp::NumericVector& coef, bool intercept, int inference,
                           int inference_max_p, int cov_type, double dispersion) {
  // Counts the intercept as a parameter, so it sizes the covariance and enters both the size limit
  // and the n > k test.
  const std::int64_t k = call.matrix.p + (intercept ? 1 : 0);
  const char* status = "unavailable";
  const std::string reason = refusal(call, inference, inference_max_p, k, status);
  // An empty reason is the signal to go on, so each refusal must return non-empty text.
  if (!reason.empty()) return reason_block(status, reason);

  // R owns this k x k buffer and the library writes straight into it, so no copy is needed
  // afterwards.
  Rcpp::NumericMatrix covariance(static_cast<int>(k), static_cast<int>(k));
  tvx_inference_info result{};
  const std::int32_t code =
      tvx_infer_observed(&call.matrix, y.begin(), coef.begin(), &call.options,
                         &call.family_options, &call.observations, intercept ? 1u : 0u,
                         cov_type, dispersion, covariance.begin(), &result, call.message,
                         kMessageSize);
  // A nonzero code becomes an "unavailable" entry carrying the library's message, so the fitted
  // coefficients still reach the caller.
  if (code != 0) return reason_block("unavailable", std::string(call.message));

  using Rcpp::_;
  return Rcpp::List::create(
      _["status"] = std::string("ok"), _["reason"] = std::string(),
      _["covariance"] = covariance,
      _["cov_type"] = std::string(result.cov_type == TVX_COV_MODEL ? "model" : "sandwich"),
      _["estimated_dispersion"] = result.estimated_dispersion != 0,
      _["df_resid"] = result.df_resid, _["dispersion"] = result.dispersion,
      _["rcond"] = result.rcond);
}

}  // namespace

// The call is taken by non-const reference because inference writes its error text into
// call.message.
Rcpp::List assemble_result(BridgeCall& call, const Rcpp::NumericVector& y,
                           const Rcpp::NumericVector& coef, int family, bool intercept,
                           int inference, int inference_max_p, int cov_type,
                           double dispersion, bool trace) {
  using Rcpp::_;
  Rcpp::List result = Rcpp::List::create(_["coef"] = coef, _["family_id"] = family,
                                         _["info"] = summary_list(call.info, call.options));
  // The element is added only on request, so without tracing the list has no "trace" name at all.
  if (trace) result["trace"] = trace_frame(call);
  result["inference"] = inference_block(call, y, coef, intercept, inference, inference_max_p,
                                        cov_type, dispersion);
  return result;
}

}  // namespace tavrix_r
