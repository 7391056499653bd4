// The routines R calls for one fit: convert their arguments into native
// records, run the fit and hand the results to the result assembly. The
// seventeen-argument routine is the original one and keeps its exact
// behaviour; the observed routine adds prior weights, offsets, Ctrl-C and the
// name of the solver that ran, and is what the R functions call.
#include <Rcpp.h>

#include "bridge.h"

namespace {

// Both exported routines end up here and differ only in `observed`, which selects the native entry
// point, whether weights and offset are read, and whether the result carries "solver". The steps
// build on one another in a single BridgeCall: the matrix record gives the n and p that the checks
// on y, weights, offset and beta0 need, the options must be filled before the solver is resolved
// because the automatic choice works on them, and the trace buffers are sized from the resulting
// maxiter. The library gets raw pointers into call, y, start_values and coef, so these must
// outlive the fit.
Rcpp::List fit_bridge(SEXP X, Rcpp::NumericVector y, int family, Rcpp::List options,
                      Rcpp::List family_options, Rcpp::Nullable<Rcpp::NumericVector> beta0,
                      int solver, bool jacobi, double krylov_rtol, double krylov_atol,
                      bool intercept, bool penalize_intercept, int inference, int inference_max_p,
                      int cov_type, double dispersion, bool trace, SEXP weights, SEXP offset,
                      bool observed) {
  using tavrix_r::BridgeCall;
  // Checked before a record is filled or passed, because a library with another struct layout
  // would misread them.
  if (tvx_abi_version() != 1) Rcpp::stop("native ABI mismatch");

  BridgeCall call;
  tavrix_r::describe_matrix(X, call);
  if (static_cast<std::int64_t>(y.size()) != call.matrix.n) Rcpp::stop("y must have length n");
  if (observed) tavrix_r::describe_observations(weights, offset, call);

  // The intercept counts as one more coefficient: with p = 3 and an intercept, beta0 must have
  // length 4 and coef comes back with 4 values.
  const std::int64_t num_parameters = call.matrix.p + (intercept ? 1 : 0);
  Rcpp::NumericVector start_values;
  const double* start = tavrix_r::start_coefficients(beta0, num_parameters, start_values);
  tavrix_r::fill_options(options, family_options, family, call);

  Rcpp::NumericVector coef(static_cast<R_xlen_t>(num_parameters));

  tvx_krylov_options krylov{};
  const int ran_solver = tavrix_r::resolve_solver(solver, jacobi, krylov_rtol, krylov_atol,
                                                  intercept, options, call, krylov);
  // The test is on the resolved code, not on `solver`, because a request of kAutoSolver (-2) can
  // also come out as -1.
  const tvx_krylov_options* krylov_record = ran_solver == -1 ? nullptr : &krylov;

  // Read after resolve_solver, which hands the options to the library, and before the cast to
  // size_t below, where a negative capacity would turn into a huge one.
  if (call.options.maxiter < 1) Rcpp::stop("maxiter must be positive");
  std::int64_t capacity = 0;
  if (trace) {
    // One row more than maxiter, so maxiter = 25 gives 26 rows. Without a trace the capacity stays
    // 0 and the three buffer pointers are passed as null.
    capacity = call.options.maxiter + 1;
    call.trace_rows.assign(static_cast<std::size_t>(capacity), tvx_trace_detail{});
    call.loglikelihood.assign(static_cast<std::size_t>(capacity), 0.0);
    call.objective.assign(static_cast<std::size_t>(capacity), 0.0);
  }

  std::int32_t status = 0;
  if (observed) {
    status = tvx_fit_observed(
        &call.matrix, y.begin(), start, &call.options, &call.family_options, krylov_record,
        &call.stop, &call.observations, coef.begin(), &call.info,
        trace ? call.trace_rows.data() : nullptr, capacity, &call.trace_count, call.message,
        tavrix_r::kMessageSize, intercept ? 1u : 0u, penalize_intercept ? 1u : 0u,
        trace ? call.loglikelihood.data() : nullptr, dispersion,
        trace ? call.objective.data() : nullptr);
  } else {
    // No weights, offset or interrupt callback reach the library on this route:
    // describe_observations was skipped and call.observations is not an argument.
    status = tvx_fit_logged_metrics(
        &call.matrix, y.begin(), start, &call.options, &call.family_options, krylov_record,
        &call.stop, coef.begin(), &call.info, trace ? call.trace_rows.data() : nullptr,
        capacity, &call.trace_count, call.message, tavrix_r::kMessageSize, intercept ? 1u : 0u,
        penalize_intercept ? 1u : 0u, trace ? call.loglikelihood.data() : nullptr, dispersion,
        trace ? call.objective.data() : nullptr);
  }
  // The caller turns this into R's interrupt condition once everything here
  // has been released.
  if (status == TVX_STATUS_INTERRUPTED) return Rcpp::List::create(Rcpp::_["interrupted"] = true);
  // Wrapped in std::string so that the message is taken as it stands; the const char* form of
  // Rcpp::stop is a format, in which a percent sign would be interpreted.
  if (status != 0) Rcpp::stop(std::string(call.message));

  Rcpp::List result = tavrix_r::assemble_result(call, y, coef, family, intercept, inference,
                                                 inference_max_p, cov_type, dispersion, trace);
  if (observed) result["solver"] = ran_solver;
  return result;
}

}  // namespace

// [[Rcpp::export]]
Rcpp::List tvx_fit_bridge(SEXP X, Rcpp::NumericVector y, int family, Rcpp::List options,
                          Rcpp::List family_options, Rcpp::Nullable<Rcpp::NumericVector> beta0,
                          int solver, bool jacobi, double krylov_rtol, double krylov_atol,
                          bool intercept, bool penalize_intercept, int inference,
                          int inference_max_p, int cov_type, double dispersion, bool trace) {
  // The two R_NilValue arguments only fill the parameter list; with `observed` false they are not
  // read.
  return fit_bridge(X, y, family, options, family_options, beta0, solver, jacobi, krylov_rtol,
                    krylov_atol, intercept, penalize_intercept, inference, inference_max_p,
                    cov_type, dispersion, trace, R_NilValue, R_NilValue, false);
}

// [[Rcpp::export]]
Rcpp::List tvx_fit_observed_bridge(SEXP X, Rcpp::NumericVector y, int family, Rcpp::List options,
                                   Rcpp::List family_options,
                                   Rcpp::Nullable<Rcpp::NumericVector> beta0, int solver,
                                   bool jacobi, double krylov_rtol, double krylov_atol,
                                   bool intercept, bool penalize_intercept, int inference,
                                   int inference_max_p, int cov_type, double dispersion,
                                   bool trace, SEXP weights, SEXP offset) {
  // weights and offset may still be NULL here: observation_vector then gives a null pointer, and
  // the interrupt check is installed all the same.
  return fit_bridge(X, y, family, options, family_options, beta0, solver, jacobi, krylov_rtol,
                    krylov_atol, intercept, penalize_intercept, inference, inference_max_p,
                    cov_type, dispersion, trace, weights, offset, true);
}
