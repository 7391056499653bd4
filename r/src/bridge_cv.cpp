// Held-out linear predictors of cross-validation from R: row i of X at every
// ridge value of the fold that left it out (held_out_eta.h).
#include <Rcpp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bridge.h"
#include "held_out_eta.h"

namespace tavrix_r {

std::vector<int> fold_indices(const Rcpp::IntegerVector& foldid, std::int64_t n,
                              std::int64_t folds) {
  if (static_cast<std::int64_t>(foldid.size()) != n) Rcpp::stop("foldid must have length n");
  std::vector<int> fold(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    const int k = foldid[static_cast<R_xlen_t>(i)];
    if (k == NA_INTEGER || k < 1 || k > folds) {
      Rcpp::stop("foldid must number every row's fold as 1, ..., " + std::to_string(folds));
    }
    fold[static_cast<std::size_t>(i)] = k - 1;
  }
  return fold;
}

}  // namespace tavrix_r

// Row i of X at the coefficients coefs[[foldid[i]]] (P x L matrices, the
// intercept first when there is one), plus the offset: an n x L matrix.
// threads 0: OpenMP's default count.
// [[Rcpp::export]]
Rcpp::NumericMatrix tvx_held_out_eta(SEXP X, Rcpp::List coefs, Rcpp::IntegerVector foldid,
                                     bool intercept, SEXP offset, int threads) {
  tavrix_r::BridgeCall call;
  tavrix_r::describe_matrix(X, call);
  const std::int64_t n = call.matrix.n;
  const std::int64_t rows = call.matrix.p + (intercept ? 1 : 0);
  const std::int64_t folds = coefs.size();
  if (folds < 1) Rcpp::stop("give at least one coefficient matrix");
  if (threads < 0) Rcpp::stop("threads must be >= 0");
  std::vector<const double*> coef(static_cast<std::size_t>(folds));
  std::int64_t values = -1;
  for (std::int64_t k = 0; k < folds; ++k) {
    SEXP c = coefs[static_cast<R_xlen_t>(k)];
    if (TYPEOF(c) != REALSXP || !Rf_isMatrix(c) || Rf_nrows(c) != rows ||
        (values >= 0 && Rf_ncols(c) != values)) {
      Rcpp::stop("coefficients must be numeric matrices with one row per coefficient and "
                 "the same number of columns");
    }
    values = Rf_ncols(c);
    coef[static_cast<std::size_t>(k)] = REAL(c);
  }
  const std::vector<int> fold = tavrix_r::fold_indices(foldid, n, folds);
  const double* off = nullptr;
  if (!Rf_isNull(offset)) {
    if (TYPEOF(offset) != REALSXP || Rf_xlength(offset) != n) {
      Rcpp::stop("offset must be a numeric vector of length n");
    }
    off = REAL(offset);
  }
  Rcpp::NumericMatrix eta(Rcpp::no_init(static_cast<int>(n), static_cast<int>(values)));
  tavrix_r::held_out_eta(call.matrix, coef.data(), folds, values, fold.data(), intercept, off,
                         threads, eta.begin());
  return eta;
}
