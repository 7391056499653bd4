// The ridge path from R: one call fits a whole non-increasing sequence of
// ridge values with warm starts, and returns the coefficient matrix with one
// fit summary per value.
#include <Rcpp.h>

#include <cmath>
#include <string>
#include <vector>

#include "bridge.h"
#include "tavrix_path.h"

namespace {

// The path's own settings ride in the options list under "predictor" and
// "gap_reltol"; they are taken out here, and without them the path is
// tvx_fit_path's.
bool take_path_options(Rcpp::List& options, tvx_path_options& path) {
  // Nothing can be taken from a list without names; one that has elements but no names is stopped
  // later, by require_names in fill_options.
  if (options.size() == 0 || Rf_isNull(options.names())) return false;
  const Rcpp::CharacterVector names = options.names();
  std::vector<R_xlen_t> keep;
  path.predictor = 0;
  path.padding_ = 0;
  path.gap_reltol = 0.0;
  bool found = false;
  for (R_xlen_t i = 0; i < options.size(); ++i) {
    const std::string key = Rcpp::as<std::string>(names[i]);
    if (key == "predictor" || key == "gap_reltol") {
      const double value = Rcpp::as<double>(options[i]);
      if (key == "predictor") {
        // NaN differs from both 0 and 1, so it stops here too and the cast below only sees those
        // two values.
        if (value != 0.0 && value != 1.0) Rcpp::stop("predictor must be 0 or 1");
        path.predictor = static_cast<std::int32_t>(value);
      } else {
        path.gap_reltol = value;
      }
      found = true;
    } else {
      // Positions are kept rather than elements, so that values and names can be copied in step
      // and in their old order: from maxiter, predictor, gtol this holds 0 and 2.
      keep.push_back(i);
    }
  }
  // With neither key present the caller's list stays as it was, and the false return makes the
  // bridge pass a null path record.
  if (!found) return false;
  Rcpp::List rest(static_cast<R_xlen_t>(keep.size()));
  Rcpp::CharacterVector rest_names(static_cast<R_xlen_t>(keep.size()));
  for (std::size_t k = 0; k < keep.size(); ++k) {
    rest[static_cast<R_xlen_t>(k)] = options[keep[k]];
    rest_names[static_cast<R_xlen_t>(k)] = names[keep[k]];
  }
  rest.names() = rest_names;
  // `options` is the caller's handle, so the bridge goes on with the shortened list, both for
  // filling the options and for resolving the solver. The list on the R side is not altered.
  options = rest;
  return true;
}

}  // namespace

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
  // Checked before coef and info are sized from it, so both have at least one entry for the
  // library to write to.
  if (nridge < 1) Rcpp::stop("ridge must hold at least one value");
  Rcpp::NumericVector start_values;
  const double* start = tavrix_r::start_coefficients(beta0, num_parameters, start_values);
  tvx_path_options path{};
  // Has to run before fill_options: apply_options knows neither "predictor" nor "gap_reltol" and
  // would stop with an unknown option.
  const bool tuned = take_path_options(options, path);
  tavrix_r::fill_options(options, family_options, family, call);
  if (call.options.maxiter < 1) Rcpp::stop("maxiter must be positive");

  tvx_krylov_options krylov{};
  // One choice serves the whole path. It is made from call.options and does not see `ridges`,
  // which is why the result holds a single solver code next to vectors with one entry per ridge
  // value.
  const int ran_solver = tavrix_r::resolve_solver(solver, jacobi, krylov_rtol, krylov_atol,
                                                  intercept, options, call, krylov);
  const tvx_krylov_options* krylov_record = ran_solver == -1 ? nullptr : &krylov;

  // R stores matrices by column, so the coefficients of one ridge value lie together: p = 3 with
  // an intercept and 5 ridge values give a 4 by 5 matrix, and column l starts at element 4 * l.
  Rcpp::NumericMatrix coef(static_cast<int>(num_parameters), static_cast<int>(nridge));
  std::vector<tvx_info> info(static_cast<std::size_t>(nridge));
  const std::int32_t status = tvx_fit_path_options(
      &call.matrix, y.begin(), start, &call.options, &call.family_options, krylov_record,
      &call.stop, &call.observations, ridges.begin(), nridge, tuned ? &path : nullptr,
      coef.begin(), info.data(), call.message, tavrix_r::kMessageSize, intercept ? 1u : 0u,
      penalize_intercept ? 1u : 0u);
  // The caller raises R's interrupt condition once everything here is released.
  if (status == TVX_STATUS_INTERRUPTED) return Rcpp::List::create(Rcpp::_["interrupted"] = true);
  // Stopping here gives up the whole path; coefficients already written for earlier ridge values
  // are not returned.
  if (status != 0) Rcpp::stop(std::string(call.message));

  const R_xlen_t count = static_cast<R_xlen_t>(nridge);
  Rcpp::LogicalVector converged(count), gradient_converged(count);
  Rcpp::IntegerVector termination(count);
  Rcpp::NumericVector iterations(count), inner_iterations(count), loss(count), gradnorm(count),
      relgradnorm(count);
  for (R_xlen_t l = 0; l < count; ++l) {
    const tvx_info& row = info[static_cast<std::size_t>(l)];
    converged[l] = row.converged != 0;
    // Worked out here from the norms and the tolerances in force, apart from the library's own
    // converged flag, so the two can differ. One norm is enough: with gtol = 1e-6 a gradnorm of
    // 5e-7 passes whatever relgradnorm is. If both norms are NaN the result is FALSE.
    gradient_converged[l] =
        row.gradnorm <= call.options.gtol || row.relgradnorm <= call.options.relgtol;
    termination[l] = row.termination;
    // R has no built-in 64-bit integer vector, so the counts go out as doubles, which are exact
    // for whole numbers up to 2^53.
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
