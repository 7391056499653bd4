// The largest absolute entry of each column of x, in one pass and without a
// copy, for the checks of x's scale made before a fit.
#include <Rcpp.h>

#include <cmath>
#include <cstdint>

#if defined(_OPENMP)
#include <omp.h>
#endif

namespace {

// Largest |v| of a column, NaN when it holds NaN or NA, +Inf one holding an
// infinity. No branch on the data: four independent maxima let the compiler
// vectorise, and a NaN is caught by the sum of (v != v) at the end.
double column_scale(const double* v, R_xlen_t count) {
  double m0 = 0.0, m1 = 0.0, m2 = 0.0, m3 = 0.0;
  int bad = 0;
  R_xlen_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const double a0 = std::fabs(v[i]), a1 = std::fabs(v[i + 1]);
    const double a2 = std::fabs(v[i + 2]), a3 = std::fabs(v[i + 3]);
    m0 = a0 > m0 ? a0 : m0;
    m1 = a1 > m1 ? a1 : m1;
    m2 = a2 > m2 ? a2 : m2;
    m3 = a3 > m3 ? a3 : m3;
    bad |= (a0 != a0) | (a1 != a1) | (a2 != a2) | (a3 != a3);
  }
  for (; i < count; ++i) {
    const double a = std::fabs(v[i]);
    m0 = a > m0 ? a : m0;
    bad |= a != a;
  }
  if (bad) return R_NaN;
  return std::fmax(std::fmax(m0, m1), std::fmax(m2, m3));
}

// Columns are split over the OpenMP pool when x is large; a maximum is exact,
// so the result does not depend on the split.
template <class Column>
void scan_columns(R_xlen_t columns, double work, double* scales, const Column& column) {
#if defined(_OPENMP)
  if (work >= 1 << 20 && columns > 1 && !omp_in_parallel()) {
#pragma omp parallel for schedule(static)
    for (R_xlen_t j = 0; j < columns; ++j) scales[j] = column(j);
    return;
  }
#else
  (void)work;
#endif
  for (R_xlen_t j = 0; j < columns; ++j) scales[j] = column(j);
}

}  // namespace

// [[Rcpp::export]]
Rcpp::NumericVector tvx_column_scales(SEXP x) {
  if (Rf_isS4(x)) {  // a dgCMatrix
    const Rcpp::S4 matrix(x);
    const Rcpp::IntegerVector p = matrix.slot("p");
    const Rcpp::NumericVector values = matrix.slot("x");
    const R_xlen_t columns = p.size() - 1;
    Rcpp::NumericVector scales(columns);
    const int* starts = p.begin();
    const double* entries = values.begin();
    scan_columns(columns, static_cast<double>(values.size()), scales.begin(), [&](R_xlen_t j) {
      return column_scale(entries + starts[j], static_cast<R_xlen_t>(starts[j + 1]) - starts[j]);
    });
    return scales;
  }
  const Rcpp::NumericMatrix dense(x);
  const R_xlen_t rows = dense.nrow();
  Rcpp::NumericVector scales(dense.ncol());
  const double* entries = dense.begin();
  scan_columns(dense.ncol(), static_cast<double>(rows) * dense.ncol(), scales.begin(),
               [&](R_xlen_t j) { return column_scale(entries + j * rows, rows); });
  return scales;
}
