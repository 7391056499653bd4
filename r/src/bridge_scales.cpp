// The largest absolute entry of each column of x, in one pass and without a
// copy, for the checks of x's scale made before a fit.
#include <Rcpp.h>

#include <cmath>

// [[Rcpp::export]]
Rcpp::NumericVector tvx_column_scales(SEXP x) {
  // NaN marks a column holding NaN or NA; +Inf one holding an infinity.
  auto scan = [](const double* v, R_xlen_t count) {
    double largest = 0.0;
    for (R_xlen_t i = 0; i < count; ++i) {
      if (std::isnan(v[i])) return R_NaN;
      largest = std::fmax(largest, std::fabs(v[i]));
    }
    return largest;
  };
  if (Rf_isS4(x)) {  // a dgCMatrix
    const Rcpp::S4 matrix(x);
    const Rcpp::IntegerVector p = matrix.slot("p");
    const Rcpp::NumericVector values = matrix.slot("x");
    const R_xlen_t columns = p.size() - 1;
    Rcpp::NumericVector scales(columns);
    for (R_xlen_t j = 0; j < columns; ++j) {
      scales[j] = scan(values.begin() + p[j], static_cast<R_xlen_t>(p[j + 1]) - p[j]);
    }
    return scales;
  }
  const Rcpp::NumericMatrix dense(x);
  Rcpp::NumericVector scales(dense.ncol());
  for (R_xlen_t j = 0; j < dense.ncol(); ++j) {
    scales[j] = scan(dense.begin() + j * static_cast<R_xlen_t>(dense.nrow()), dense.nrow());
  }
  return scales;
}
