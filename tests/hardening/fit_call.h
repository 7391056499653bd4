// Small problems in dense or CSC form and one call each of the widest fit
// entry point and of tvx_infer, returning everything the caller sees.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tavrix.h"

namespace hardening {

// A problem as owned arrays, from which matrix() makes the descriptor that fit() and infer() pass
// to the library. The csc flag alone decides which arrays matrix() reads, so a converted problem
// may still carry its dense copy. Code that fills the CSC arrays by hand must set csc, n and p as
// well.
struct Problem {
  std::int64_t n = 0;
  std::int64_t p = 0;
  bool csc = false;
  std::vector<double> dense;  // column-major, n x p
  std::vector<double> values;
  std::vector<std::int64_t> indptr;
  std::vector<std::int64_t> indices;
  std::vector<double> y;

  static Problem dense_of(std::int64_t n, std::int64_t p, std::vector<double> X,
                          std::vector<double> y) {
    Problem pr;
    pr.n = n;
    pr.p = p;
    pr.dense = std::move(X);
    pr.y = std::move(y);
    return pr;
  }

  // The same matrix in CSC form, storing exactly the non-zero entries.
  Problem as_csc() const {
    // The entries are read from dense, so dense must hold all n * p values. The 2 x 2 column-major
    // matrix {1, 0, 0, 3} gives values {1, 3}, indices {0, 1} and indptr {0, 1, 2}; with p = 0,
    // indptr is just {0}.
    Problem pr = *this;
    pr.csc = true;
    pr.values.clear();
    pr.indices.clear();
    pr.indptr.assign(1, 0);
    for (std::int64_t j = 0; j < p; ++j) {
      for (std::int64_t i = 0; i < n; ++i) {
        const double x = dense[i + j * n];
        if (x != 0.0) {
          pr.values.push_back(x);
          pr.indices.push_back(i);
        }
      }
      pr.indptr.push_back(static_cast<std::int64_t>(pr.values.size()));
    }
    return pr;
  }

  // The descriptor borrows this object's arrays, so the Problem must outlive it and stay
  // unmodified while it is in use.
  tvx_matrix matrix() const {
    tvx_matrix m{};
    m.n = n;
    m.p = p;
    if (csc) {
      m.storage = TVX_CSC;
      m.nnz = static_cast<std::int64_t>(values.size());
      m.values = values.empty() ? nullptr : values.data();
      m.indptr = indptr.data();
      m.indices = indices.empty() ? nullptr : indices.data();
    } else {
      m.storage = TVX_DENSE;
      m.values = dense.empty() ? nullptr : dense.data();
    }
    return m;
  }
};

// Which model and solver; solver -1 is the default spectral solve.
struct FitSetup {
  int family = TVX_GAUSSIAN;
  bool intercept = false;
  double ridge = 0.0;
  int solver = -1;
  std::int64_t maxiter = 200;
  std::vector<double> beta0;  // empty: the automatic start
  // Borrowed, not owned: it must stay valid through each fit() or infer() call.
  const tvx_family_options* family_options = nullptr;
};

struct FitResult {
  std::int32_t status = -1;
  std::string message;
  tvx_info info{};
  std::vector<double> coef;
  std::vector<tvx_trace_detail> rows;  // the rows written
};

// Starts from the library defaults and overrides three fields; the intercept, solver and start
// travel as separate arguments.
inline tvx_options options_of(const FitSetup& s) {
  tvx_options o;
  tvx_default_options(&o);
  o.family = s.family;
  o.ridge = s.ridge;
  o.maxiter = s.maxiter;
  return o;
}

inline FitResult fit(const Problem& pr, const FitSetup& s) {
  const tvx_matrix m = pr.matrix();
  const tvx_options o = options_of(s);
  const tvx_krylov_options krylov{s.solver, 1, 1e-10, 0.0};
  tvx_stop_options stop;
  tvx_default_stop_options(&stop);
  FitResult r;
  // An intercept adds one slot at the front, so the slopes then begin at coef[1].
  r.coef.assign(static_cast<std::size_t>(pr.p + (s.intercept ? 1 : 0)), 0.0);
  // One row more than maxiter, since row 0 precedes the first step; maxiter must not be negative,
  // as it sets this size.
  std::vector<tvx_trace_detail> rows(static_cast<std::size_t>(s.maxiter + 1));
  std::int64_t count = 0;
  char message[160];
  r.status = tvx_fit_logged(&m, pr.y.data(), s.beta0.empty() ? nullptr : s.beta0.data(), &o,
                            s.family_options, s.solver < 0 ? nullptr : &krylov,
                            &stop, r.coef.data(), &r.info, rows.data(),
                            s.maxiter + 1, &count, message, sizeof message, s.intercept ? 1 : 0,
                            0);
  r.message = message;
  // Keeps just the rows reported through count; it starts at 0, so a call that leaves it alone
  // yields no rows.
  rows.resize(static_cast<std::size_t>(count));
  r.rows = std::move(rows);
  return r;
}

struct InferResult {
  std::int32_t status = -1;
  std::string message;
  tvx_inference_info info{};
  std::vector<double> covariance;
};

// The size of coef fixes the covariance as k x k: one column plus an intercept gives 4 entries. It
// must therefore match pr.p and s.intercept. The solver and beta0 in s play no part here, but the
// ridge does.
inline InferResult infer(const Problem& pr, const FitSetup& s, const std::vector<double>& coef,
                         std::int32_t cov_type = TVX_COV_AUTO, double dispersion = NAN) {
  const tvx_matrix m = pr.matrix();
  const tvx_options o = options_of(s);
  InferResult r;
  r.covariance.assign(coef.size() * coef.size(), 0.0);
  char message[160];
  r.status = tvx_infer(&m, pr.y.data(), coef.data(), &o, s.family_options, s.intercept ? 1 : 0,
                       cov_type, dispersion, r.covariance.data(), &r.info, message,
                       sizeof message);
  r.message = message;
  return r;
}

}  // namespace hardening
