// Wraps R's X in a native descriptor: dense data and the "x" slot are used in
// place; only the sparse index arrays are copied, widened to 64 bits.
#include <Rcpp.h>

#include "bridge.h"

namespace tavrix_r {

namespace {

void describe_sparse(SEXP X, BridgeCall& call) {
  Rcpp::S4 sparse(X);
  if (!sparse.is("dgCMatrix")) Rcpp::stop("sparse X must be a dgCMatrix");
  const Rcpp::IntegerVector dim = sparse.slot("Dim");
  const Rcpp::IntegerVector column_starts = sparse.slot("p");
  const Rcpp::IntegerVector rows = sparse.slot("i");
  call.sparse_values = sparse.slot("x");
  // A "Dim" without two entries would leave n or p unread.
  if (dim.size() < 2) Rcpp::stop("sparse X must have two dimensions");
  const std::int64_t n = dim[0];
  const std::int64_t p = dim[1];
  if (static_cast<std::int64_t>(column_starts.size()) != p + 1 ||
      rows.size() != call.sparse_values.size()) {
    Rcpp::stop("invalid CSC array lengths");
  }
  call.indptr.assign(column_starts.begin(), column_starts.end());
  call.indices.assign(rows.begin(), rows.end());
  call.matrix.n = n;
  call.matrix.p = p;
  call.matrix.nnz = static_cast<std::int64_t>(call.sparse_values.size());
  call.matrix.storage = TVX_CSC;
  call.matrix.values = call.sparse_values.begin();
  call.matrix.indptr = call.indptr.data();
  call.matrix.indices = call.indices.data();
}

}  // namespace

namespace {

// Runs inside R_ToplevelExec: a pending Ctrl-C jumps out of this function
// only, never across the library's frames.
void check_interrupt(void*) { R_CheckUserInterrupt(); }

std::int32_t user_interrupted(void*) {
  return R_ToplevelExec(check_interrupt, nullptr) == FALSE ? 1 : 0;
}

// A numeric vector of length n held by the call, or nullptr for NULL.
const double* observation_vector(SEXP value, std::int64_t n, const char* what,
                                 Rcpp::NumericVector& holder) {
  if (Rf_isNull(value)) return nullptr;
  if (!Rf_isNumeric(value) || Rf_isFactor(value)) Rcpp::stop("%s must be numeric", what);
  holder = Rcpp::NumericVector(value);
  if (static_cast<std::int64_t>(holder.size()) != n) Rcpp::stop("%s must have length n", what);
  return holder.begin();
}

}  // namespace

void describe_observations(SEXP weights, SEXP offset, BridgeCall& call) {
  const std::int64_t n = call.matrix.n;
  call.observations.weights = observation_vector(weights, n, "weights", call.weights);
  call.observations.offset = observation_vector(offset, n, "offset", call.offset);
  call.observations.interrupt = user_interrupted;
  call.observations.interrupt_data = nullptr;
}

void describe_matrix(SEXP X, BridgeCall& call) {
  if (Rf_isS4(X)) {
    describe_sparse(X, call);
    return;
  }
  if (!Rf_isMatrix(X) || TYPEOF(X) != REALSXP) Rcpp::stop("X must be a numeric matrix");
  call.matrix.n = Rf_nrows(X);
  call.matrix.p = Rf_ncols(X);
  call.matrix.nnz = 0;
  call.matrix.storage = TVX_DENSE;
  call.matrix.values = REAL(X);
  call.matrix.indptr = nullptr;
  call.matrix.indices = nullptr;
}

}  // namespace tavrix_r
