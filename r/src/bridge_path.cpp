// The ridge path from R: one call fits a whole non-increasing sequence of
// ridge values with warm starts, and returns the coefficient matrix with one
// fit summary per value. The batch routine fits several such paths of one
// design (cross-validation folds) at once on worker threads.
#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bridge.h"
#include "held_out_eta.h"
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

// The summaries of `fits` paths of `nridge` values each beside the
// coefficients: nridge x fits matrices when shaped, plain vectors otherwise.
Rcpp::List path_result(SEXP coef, const tvx_info* info, std::int64_t nridge, std::int64_t fits,
                       bool shaped, const tvx_options& options, int ran_solver) {
  const R_xlen_t count = static_cast<R_xlen_t>(nridge * fits);
  Rcpp::LogicalVector converged(count), gradient_converged(count);
  Rcpp::IntegerVector termination(count);
  Rcpp::NumericVector iterations(count), inner_iterations(count), loss(count), gradnorm(count),
      relgradnorm(count);
  for (R_xlen_t l = 0; l < count; ++l) {
    const tvx_info& row = info[l];
    converged[l] = row.converged != 0;
    gradient_converged[l] = row.gradnorm <= options.gtol || row.relgradnorm <= options.relgtol;
    termination[l] = row.termination;
    iterations[l] = static_cast<double>(row.iterations);
    inner_iterations[l] = static_cast<double>(row.inner_iterations);
    loss[l] = row.loss;
    gradnorm[l] = row.gradnorm;
    relgradnorm[l] = row.relgradnorm;
  }
  if (shaped) {
    const Rcpp::IntegerVector shape = {static_cast<int>(nridge), static_cast<int>(fits)};
    for (SEXP v : {SEXP(converged), SEXP(gradient_converged), SEXP(termination),
                   SEXP(iterations), SEXP(inner_iterations), SEXP(loss), SEXP(gradnorm),
                   SEXP(relgradnorm)}) {
      Rf_setAttrib(v, R_DimSymbol, shape);
    }
  }
  using Rcpp::_;
  return Rcpp::List::create(
      _["coef"] = coef, _["converged"] = converged, _["gradient_converged"] = gradient_converged,
      _["termination"] = termination, _["iterations"] = iterations,
      _["inner_iterations"] = inner_iterations, _["loss"] = loss, _["gradnorm"] = gradnorm,
      _["relgradnorm"] = relgradnorm, _["solver"] = ran_solver);
}

// The checks every path routine starts with: the library's ABI, X, the
// length of y, the prior weights and offsets.
void describe_path_data(SEXP X, const Rcpp::NumericVector& y, SEXP weights, SEXP offset,
                        tavrix_r::BridgeCall& call) {
  if (tvx_abi_version() != 1) Rcpp::stop("native ABI mismatch");
  tavrix_r::describe_matrix(X, call);
  if (static_cast<std::int64_t>(y.size()) != call.matrix.n) Rcpp::stop("y must have length n");
  tavrix_r::describe_observations(weights, offset, call);
}

// The records every path routine hands the library, filled from R's lists in
// one order: the path's own settings, the options, the inner solver.
struct PathRecords {
  tvx_path_options path{};
  bool tuned = false;  // false: no path record (tvx_fit_path's settings)
  tvx_krylov_options krylov{};
  int ran_solver = -1;
  const tvx_path_options* path_record() const { return tuned ? &path : nullptr; }
  const tvx_krylov_options* krylov_record() const { return ran_solver == -1 ? nullptr : &krylov; }
};

PathRecords fill_path_records(Rcpp::List options, const Rcpp::List& family_options, int family,
                              int solver, bool jacobi, double krylov_rtol, double krylov_atol,
                              bool intercept, tavrix_r::BridgeCall& call) {
  PathRecords records;
  records.tuned = take_path_options(options, records.path);
  tavrix_r::fill_options(options, family_options, family, call);
  if (call.options.maxiter < 1) Rcpp::stop("maxiter must be positive");
  records.ran_solver = tavrix_r::resolve_solver(solver, jacobi, krylov_rtol, krylov_atol,
                                                intercept, options, call, records.krylov);
  return records;
}

}  // namespace

// [[Rcpp::export]]
Rcpp::List tvx_path_bridge(SEXP X, Rcpp::NumericVector y, int family, Rcpp::List options,
                           Rcpp::List family_options, Rcpp::Nullable<Rcpp::NumericVector> beta0,
                           int solver, bool jacobi, double krylov_rtol, double krylov_atol,
                           bool intercept, bool penalize_intercept, SEXP weights, SEXP offset,
                           Rcpp::NumericVector ridges) {
  tavrix_r::BridgeCall call;
  describe_path_data(X, y, weights, offset, call);

  const std::int64_t num_parameters = call.matrix.p + (intercept ? 1 : 0);
  const std::int64_t nridge = static_cast<std::int64_t>(ridges.size());
  if (nridge < 1) Rcpp::stop("ridge must hold at least one value");
  Rcpp::NumericVector start_values;
  const double* start = tavrix_r::start_coefficients(beta0, num_parameters, start_values);
  const PathRecords records = fill_path_records(options, family_options, family, solver, jacobi,
                                                krylov_rtol, krylov_atol, intercept, call);

  Rcpp::NumericMatrix coef(static_cast<int>(num_parameters), static_cast<int>(nridge));
  std::vector<tvx_info> info(static_cast<std::size_t>(nridge));
  const std::int32_t status = tvx_fit_path_options(
      &call.matrix, y.begin(), start, &call.options, &call.family_options,
      records.krylov_record(), &call.stop, &call.observations, ridges.begin(), nridge,
      records.path_record(), coef.begin(), info.data(), call.message, tavrix_r::kMessageSize,
      intercept ? 1u : 0u, penalize_intercept ? 1u : 0u);
  // The caller raises R's interrupt condition once everything here is released.
  if (status == TVX_STATUS_INTERRUPTED) return Rcpp::List::create(Rcpp::_["interrupted"] = true);
  if (status != 0) Rcpp::stop(std::string(call.message));

  return path_result(coef, info.data(), nridge, 1, false, call.options, records.ran_solver);
}

namespace {

// What a batch of paths hands the library besides the output buffers.
struct BatchInputs {
  std::int64_t num_parameters = 0;
  std::int64_t nridge = 0;
  std::int64_t fits = 0;
  std::vector<const double*> weight_pointers;
  PathRecords records;
};

// The checks and records of a batch, in the order the batch routine has
// always made them.
BatchInputs prepare_batch(SEXP X, const Rcpp::NumericVector& y, int family,
                          const Rcpp::List& options, const Rcpp::List& family_options,
                          int solver, bool jacobi, double krylov_rtol, double krylov_atol,
                          bool intercept, SEXP weights, SEXP offset,
                          const Rcpp::List& fold_weights, const Rcpp::NumericMatrix& ridges,
                          int threads, tavrix_r::BridgeCall& call) {
  describe_path_data(X, y, weights, offset, call);
  BatchInputs in;
  in.num_parameters = call.matrix.p + (intercept ? 1 : 0);
  in.nridge = ridges.nrow();
  in.fits = ridges.ncol();
  if (in.nridge < 1) Rcpp::stop("ridge must hold at least one value");
  if (in.fits < 1 || fold_weights.size() != in.fits) {
    Rcpp::stop("give one weights entry per column of ridges");
  }
  if (threads < 0) Rcpp::stop("threads must be >= 0");
  in.weight_pointers.assign(static_cast<std::size_t>(in.fits), nullptr);
  for (std::int64_t k = 0; k < in.fits; ++k) {
    SEXP w = fold_weights[static_cast<R_xlen_t>(k)];
    if (Rf_isNull(w)) continue;
    if (TYPEOF(w) != REALSXP || Rf_xlength(w) != call.matrix.n) {
      Rcpp::stop("fold weights must be numeric vectors of length n");
    }
    in.weight_pointers[static_cast<std::size_t>(k)] = REAL(w);
  }
  in.records = fill_path_records(options, family_options, family, solver, jacobi, krylov_rtol,
                                 krylov_atol, intercept, call);
  return in;
}

std::int32_t run_batch(tavrix_r::BridgeCall& call, const Rcpp::NumericVector& y,
                       const BatchInputs& in, const Rcpp::NumericMatrix& ridges, int threads,
                       bool intercept, bool penalize_intercept, double* coef, tvx_info* info) {
  return tvx_fit_path_batch(
      &call.matrix, y.begin(), nullptr, &call.options, &call.family_options,
      in.records.krylov_record(), &call.stop, &call.observations, in.fits,
      in.weight_pointers.data(), ridges.begin(), in.nridge, in.records.path_record(),
      static_cast<std::int32_t>(threads), coef, info, call.message, tavrix_r::kMessageSize,
      intercept ? 1u : 0u, penalize_intercept ? 1u : 0u);
}

}  // namespace

// Several paths of X at once: fit k has the prior weights fold_weights[[k]]
// (NULL: the shared `weights`) and the ridges of column k of `ridges`. Returns the
// coefficients as a P x nridge x fits array and the summaries as nridge x
// fits matrices. threads 0: OpenMP's default count.
// [[Rcpp::export]]
Rcpp::List tvx_path_batch_bridge(SEXP X, Rcpp::NumericVector y, int family, Rcpp::List options,
                                 Rcpp::List family_options, int solver, bool jacobi,
                                 double krylov_rtol, double krylov_atol, bool intercept,
                                 bool penalize_intercept, SEXP weights, SEXP offset,
                                 Rcpp::List fold_weights, Rcpp::NumericMatrix ridges,
                                 int threads) {
  tavrix_r::BridgeCall call;
  const BatchInputs in = prepare_batch(X, y, family, options, family_options, solver, jacobi,
                                       krylov_rtol, krylov_atol, intercept, weights, offset,
                                       fold_weights, ridges, threads, call);

  Rcpp::NumericVector coef(static_cast<R_xlen_t>(in.num_parameters * in.nridge * in.fits));
  coef.attr("dim") = Rcpp::IntegerVector::create(static_cast<int>(in.num_parameters),
                                                 static_cast<int>(in.nridge),
                                                 static_cast<int>(in.fits));
  std::vector<tvx_info> info(static_cast<std::size_t>(in.nridge * in.fits));
  const std::int32_t status = run_batch(call, y, in, ridges, threads, intercept,
                                        penalize_intercept, coef.begin(), info.data());
  // The caller raises R's interrupt condition once everything here is released.
  if (status == TVX_STATUS_INTERRUPTED) return Rcpp::List::create(Rcpp::_["interrupted"] = true);
  if (status != 0) Rcpp::stop(std::string(call.message));
  return path_result(coef, info.data(), in.nridge, in.fits, true, call.options,
                     in.records.ran_solver);
}

// Cross-validation in one call: fit 1 is the path on every row and fit k + 1
// fold k's path (arguments as tvx_path_batch_bridge's); foldid[i] = k says
// fit k + 1 left row i out. Returns the batch's summaries, only fit 1's
// coefficients (P x nridge) and "eta", the n x nridge held-out linear
// predictors tvx_held_out_eta gives for the folds' coefficients.
// [[Rcpp::export]]
Rcpp::List tvx_cv_batch_bridge(SEXP X, Rcpp::NumericVector y, int family, Rcpp::List options,
                               Rcpp::List family_options, int solver, bool jacobi,
                               double krylov_rtol, double krylov_atol, bool intercept,
                               bool penalize_intercept, SEXP weights, SEXP offset,
                               Rcpp::List fold_weights, Rcpp::NumericMatrix ridges, int threads,
                               Rcpp::IntegerVector foldid) {
  tavrix_r::BridgeCall call;
  const BatchInputs in = prepare_batch(X, y, family, options, family_options, solver, jacobi,
                                       krylov_rtol, krylov_atol, intercept, weights, offset,
                                       fold_weights, ridges, threads, call);
  if (in.fits < 2) Rcpp::stop("give the full path and at least one fold");
  const std::vector<int> fold = tavrix_r::fold_indices(foldid, call.matrix.n, in.fits - 1);

  // The folds' coefficients live only here: R receives the held-out eta.
  const std::int64_t block = in.num_parameters * in.nridge;
  // Written whole by a successful batch: no need to clear 8 P nridge fits bytes first.
  const std::unique_ptr<double[]> coef(new double[static_cast<std::size_t>(block * in.fits)]);
  std::vector<tvx_info> info(static_cast<std::size_t>(in.nridge * in.fits));
  const std::int32_t status = run_batch(call, y, in, ridges, threads, intercept,
                                        penalize_intercept, coef.get(), info.data());
  if (status == TVX_STATUS_INTERRUPTED) return Rcpp::List::create(Rcpp::_["interrupted"] = true);
  if (status != 0) Rcpp::stop(std::string(call.message));

  Rcpp::NumericMatrix full(static_cast<int>(in.num_parameters), static_cast<int>(in.nridge));
  std::copy(coef.get(), coef.get() + block, full.begin());
  std::vector<const double*> folds(static_cast<std::size_t>(in.fits - 1));
  for (std::int64_t k = 1; k < in.fits; ++k) {
    folds[static_cast<std::size_t>(k - 1)] = coef.get() + k * block;
  }
  Rcpp::NumericMatrix eta(
      Rcpp::no_init(static_cast<int>(call.matrix.n), static_cast<int>(in.nridge)));
  tavrix_r::held_out_eta(call.matrix, folds.data(), in.fits - 1, in.nridge, fold.data(),
                         intercept, call.observations.offset, threads, eta.begin());
  Rcpp::List result = path_result(full, info.data(), in.nridge, in.fits, true, call.options,
                                  in.records.ran_solver);
  result.push_back(eta, "eta");
  return result;
}
