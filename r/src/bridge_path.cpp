// The ridge path from R: one call fits a whole non-increasing sequence of
// ridge values with warm starts, and returns the coefficient matrix with one
// fit summary per value.
#include <Rcpp.h>

#include <cmath>
#include <string>
#include <vector>

#include "bridge.h"

// [[Rcpp::export]]
Rcpp::List tvx_path_bridge(SEXP X, Rcpp::NumericVector y, int family, Rcpp::List options,
                           Rcpp::List family_options, Rcpp::Nullable<Rcpp::NumericVector> beta0,
                           int solver, bool jacobi, double krylov_rtol, double krylov_atol,
                           bool intercept, bool penalize_intercept, SEXP weights, SEXP offset,
                           Rcpp::NumericVector ridges) {
  using tavrix_r::BridgeCall;
  if (tvx_abi_version() != 1) Rcpp::stop("native ABI mismatch");

  BridgeCall call;
  tavrix_r::describe_matrix(X, call);
  if (static_cast<std::int64_t>(y.size()) != call.matrix.n) Rcpp::stop("y must have length n");
  tavrix_r::describe_observations(weights, offset, call);

  const std::int64_t num_parameters = call.matrix.p + (intercept ? 1 : 0);
  const std::int64_t nridge = static_cast<std::int64_t>(ridges.size());
  if (nridge < 1) Rcpp::stop("ridge must hold at least one value");
  Rcpp::NumericVector start_values;
  const double* start = tavrix_r::start_coefficients(beta0, num_parameters, start_values);
  tavrix_r::fill_options(options, family_options, family, call);
  if (call.options.maxiter < 1) Rcpp::stop("maxiter must be positive");

  tvx_krylov_options krylov{};
  const int ran_solver = tavrix_r::resolve_solver(solver, jacobi, krylov_rtol, krylov_atol,
                                                  intercept, options, call, krylov);
  const tvx_krylov_options* krylov_record = ran_solver == -1 ? nullptr : &krylov;

  Rcpp::NumericMatrix coef(static_cast<int>(num_parameters), static_cast<int>(nridge));
  std::vector<tvx_info> info(static_cast<std::size_t>(nridge));
  const std::int32_t status = tvx_fit_path(
      &call.matrix, y.begin(), start, &call.options, &call.family_options, krylov_record,
      &call.stop, &call.observations, ridges.begin(), nridge, coef.begin(), info.data(),
      call.message, tavrix_r::kMessageSize, intercept ? 1u : 0u, penalize_intercept ? 1u : 0u);
  // The caller raises R's interrupt condition once everything here is released.
  if (status == TVX_STATUS_INTERRUPTED) return Rcpp::List::create(Rcpp::_["interrupted"] = true);
  if (status != 0) Rcpp::stop(std::string(call.message));

  const R_xlen_t count = static_cast<R_xlen_t>(nridge);
  Rcpp::LogicalVector converged(count), gradient_converged(count);
  Rcpp::IntegerVector termination(count);
  Rcpp::NumericVector iterations(count), inner_iterations(count), loss(count), gradnorm(count),
      relgradnorm(count);
  for (R_xlen_t l = 0; l < count; ++l) {
    const tvx_info& row = info[static_cast<std::size_t>(l)];
    converged[l] = row.converged != 0;
    gradient_converged[l] =
        row.gradnorm <= call.options.gtol || row.relgradnorm <= call.options.relgtol;
    termination[l] = row.termination;
    iterations[l] = static_cast<double>(row.iterations);
    inner_iterations[l] = static_cast<double>(row.inner_iterations);
    loss[l] = row.loss;
    gradnorm[l] = row.gradnorm;
    relgradnorm[l] = row.relgradnorm;
  }
  using Rcpp::_;
  return Rcpp::List::create(
      _["coef"] = coef, _["converged"] = converged, _["gradient_converged"] = gradient_converged,
      _["termination"] = termination, _["iterations"] = iterations,
      _["inner_iterations"] = inner_iterations, _["loss"] = loss, _["gradnorm"] = gradnorm,
      _["relgradnorm"] = relgradnorm, _["solver"] = ran_solver);
}
