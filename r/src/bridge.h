// Shared pieces of the R bridge: the per-call native records and the helpers
// that fill them from R objects and turn the results back into R values.
#pragma once

#include <Rcpp.h>

#include <cstdint>
#include <vector>

#include "tavrix.h"

namespace tavrix_r {

// Size of the buffer that receives native error messages.
constexpr std::size_t kMessageSize = 1024;

// Everything one call of the bridge owns; released when the call returns.
struct BridgeCall {
  tvx_matrix matrix{};
  std::vector<std::int64_t> indptr;   // 64-bit copies of a sparse X's "p" slot
  std::vector<std::int64_t> indices;  // and of its "i" slot
  Rcpp::NumericVector sparse_values;  // the "x" slot, held while the fit runs
  tvx_options options{};
  tvx_stop_options stop{};
  tvx_family_options family_options{};
  Rcpp::NumericVector trials;  // keeps a coerced trials vector alive
  Rcpp::NumericVector weights;  // prior weights and offsets, held while the fit runs
  Rcpp::NumericVector offset;
  tvx_observation_options observations{};  // null members: none of them
  tvx_info info{};
  std::vector<tvx_trace_detail> trace_rows;
  std::vector<double> loglikelihood;
  std::vector<double> objective;
  std::int64_t trace_count = 0;
  char message[kMessageSize] = {};
};

// Points call.matrix at the data of X (numeric matrix or dgCMatrix) without
// copying the values.
void describe_matrix(SEXP X, BridgeCall& call);

// Overwrites the family parameters key by key.
void apply_family_options(const Rcpp::List& family_options, int family, BridgeCall& call);

// Overwrites the solver and stop options key by key.
void apply_options(const Rcpp::List& options, BridgeCall& call);

// The option records from their defaults, the family id and the two named
// lists, in the order the fit routines have always applied them.
void fill_options(const Rcpp::List& options, const Rcpp::List& family_options, int family,
                  BridgeCall& call);

// The starting coefficients (null without beta0), held in `values`; checks
// their number against the coefficients of the fit.
const double* start_coefficients(const Rcpp::Nullable<Rcpp::NumericVector>& beta0,
                                 std::int64_t num_parameters, Rcpp::NumericVector& values);

// Points call.observations at the prior weights and offsets (each may be
// NULL) and installs the interrupt check.
void describe_observations(SEXP weights, SEXP offset, BridgeCall& call);

// Solver code of the automatic choice on the R side.
constexpr int kAutoSolver = -2;

// Fills krylov for the requested solver code and returns the code that runs:
// -1 the spectral solver (no record), 0..6 a Krylov record. kAutoSolver asks
// tvx_auto_solver; then NaN tolerances take the rule's values and a nesterov
// key in options keeps the caller's extrapolation setting.
int resolve_solver(int solver, bool jacobi, double krylov_rtol, double krylov_atol,
                   bool intercept, const Rcpp::List& options, BridgeCall& call,
                   tvx_krylov_options& krylov);

// Builds the result list, deciding on and running inference.
Rcpp::List assemble_result(BridgeCall& call, const Rcpp::NumericVector& y,
                           const Rcpp::NumericVector& coef, int family, bool intercept,
                           int inference, int inference_max_p, int cov_type,
                           double dispersion, bool trace);

// foldid (1, ..., folds, one per row) as zero-based fold numbers; stops on
// anything else.
std::vector<int> fold_indices(const Rcpp::IntegerVector& foldid, std::int64_t n,
                              std::int64_t folds);

}  // namespace tavrix_r
