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
