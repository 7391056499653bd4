// Termination codes on constructed problems, and how the stop record changes
// the end of a fit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "driver/reference_glm.h"
#include "tavrix.h"

namespace {

using reference::Vec;

// A dense problem held by the test: X column-major, y, optional start.
struct Dense {
  std::int64_t n = 0, p = 0;
  std::vector<double> X, y, beta0;
  tvx_matrix matrix() const {
    tvx_matrix m{};
    m.n = n;
    m.p = p;
    m.storage = TVX_DENSE;
    m.values = X.data();
    return m;
  }
  const double* start() const { return beta0.empty() ? nullptr : beta0.data(); }
};

struct Result {
  int status = -1;
  char message[128] = "";
  tvx_info info{};
  std::vector<double> coef;
  std::vector<tvx_trace_detail> rows;
  std::int64_t count = -1;
};

tvx_options options_for(int family) {
  tvx_options o;
  tvx_default_options(&o);
  o.family = family;
  return o;
}

// tvx_fit_logged with detail rows; stop null means the default stop record.
Result logged(const Dense& d, const tvx_options& o, const tvx_stop_options* stop = nullptr,
              const tvx_krylov_options* krylov = nullptr) {
  Result r;
  r.coef.assign(d.p, -123.0);
  r.rows.resize(o.maxiter + 1);
  const tvx_matrix m = d.matrix();
  r.status = tvx_fit_logged(&m, d.y.data(), d.start(), &o, nullptr, krylov, stop, r.coef.data(),
                            &r.info, r.rows.data(), o.maxiter + 1, &r.count, r.message,
                            sizeof r.message, 0, 1);
  return r;
}

// tvx_fit_krylov / tvx_fit: no stop record at all.
Result without_stop(const Dense& d, const tvx_options& o, const tvx_krylov_options* krylov = nullptr) {
  Result r;
  r.coef.assign(d.p, -123.0);
  const tvx_matrix m = d.matrix();
  r.status = krylov ? tvx_fit_krylov(&m, d.y.data(), d.start(), &o, krylov, r.coef.data(), &r.info,
                                     r.message, sizeof r.message)
                    : tvx_fit(&m, d.y.data(), d.start(), &o, r.coef.data(), &r.info, r.message,
                              sizeof r.message);
  return r;
}

Dense logistic_problem() {
  Dense d;
  d.n = 120;
  d.p = 4;
  reference::Rng rng(31);
  for (std::int64_t k = 0; k < d.n * d.p; ++k) d.X.push_back(2 * rng.uniform() - 1);
  for (std::int64_t i = 0; i < d.n; ++i) {
    double eta = 0.2;
    for (std::int64_t j = 0; j < d.p; ++j) eta += d.X[j * d.n + i] * (j % 2 ? 1.5 : -1.0);
    d.y.push_back(rng.uniform() < reference::logistic(eta) ? 1 : 0);
  }
  return d;
}

TEST(Termination, StartAtTheOptimumStopsBeforeAnyStep) {
  // Least squares: the optimum solves the normal equations.
  Dense d;
  d.n = 30;
  d.p = 3;
  reference::Rng rng(3);
  for (std::int64_t k = 0; k < d.n * d.p; ++k) d.X.push_back(rng.normal());
  for (std::int64_t i = 0; i < d.n; ++i) d.y.push_back(rng.normal());
  const Eigen::Map<const Eigen::MatrixXd> X(d.X.data(), d.n, d.p);
  const Eigen::Map<const Vec> y(d.y.data(), d.n);
  const Vec best = (X.transpose() * X).llt().solve(X.transpose() * y);
  d.beta0.assign(best.data(), best.data() + d.p);

  const Result r = logged(d, options_for(TVX_GAUSSIAN));
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(r.info.iterations, 0);
  EXPECT_EQ(r.info.termination, TVX_TERM_GRADIENT);
  EXPECT_EQ(r.info.converged, 1);
  EXPECT_EQ(r.info.restarts, 0);
  EXPECT_TRUE(std::isnan(r.info.eigresidual));
  EXPECT_EQ(0, std::memcmp(r.coef.data(), d.beta0.data(), sizeof(double) * d.p));
  ASSERT_EQ(r.count, 1);
  EXPECT_EQ(r.rows[0].spectrum, TVX_SPECTRUM_INITIAL);
  EXPECT_EQ(r.rows[0].restarts, 0);
  EXPECT_TRUE(std::isnan(r.rows[0].eigresidual));
}

TEST(Termination, MaxiterOneTakesOneStepAndMatchesTheLongerFit) {
  const Dense d = logistic_problem();
  tvx_options o = options_for(TVX_LOGISTIC);
  const Result longer = logged(d, o);
  o.maxiter = 1;
  const Result one = logged(d, o);
  ASSERT_EQ(one.status, 0) << one.message;
  EXPECT_EQ(one.info.iterations, 1);
  EXPECT_EQ(one.info.termination, TVX_TERM_MAXITER);
  EXPECT_EQ(one.info.converged, 0);
  ASSERT_EQ(one.count, 2);
  // The same first step: both rows equal the longer fit's, bit for bit.
  ASSERT_GE(longer.count, 3);
  EXPECT_EQ(0, std::memcmp(one.rows.data(), longer.rows.data(), 2 * sizeof(tvx_trace_detail)));
}

TEST(Termination, StalledStepAdoptsTheStepItStopsOn) {
  const Dense d = logistic_problem();
  tvx_options o = options_for(TVX_LOGISTIC);
  tvx_stop_options stop;
  tvx_default_stop_options(&stop);
  stop.step_reltol = 1e6;      // every step counts as stalled
  stop.stalled_relgtol = 1.0;  // from the first iteration on
  const Result stalled = logged(d, o, &stop);
  o.maxiter = 1;
  const Result one = logged(d, o);
  ASSERT_EQ(stalled.status, 0) << stalled.message;
  EXPECT_EQ(stalled.info.termination, TVX_TERM_STALLED_STEP);
  EXPECT_EQ(stalled.info.converged, 1);
  EXPECT_EQ(stalled.info.iterations, 1);
  EXPECT_EQ(0, std::memcmp(stalled.coef.data(), one.coef.data(), sizeof(double) * d.p));
  // The stalled rule stops before maintenance: the last row keeps the base action.
  ASSERT_EQ(stalled.count, 2);
  EXPECT_EQ(stalled.rows[1].spectrum, TVX_SPECTRUM_REUSE);
  EXPECT_EQ(stalled.info.corrections, 0);

  stop.accept_stalled = 0;
  const Result off = logged(d, options_for(TVX_LOGISTIC), &stop);
  EXPECT_NE(off.info.termination, TVX_TERM_STALLED_STEP);
  EXPECT_GT(off.info.iterations, 1);
}

// Columns of size 1e20 make the Newton direction of order 1e-20 at beta = 0.
Dense huge_columns() {
  Dense d;
  d.n = 10;
  d.p = 2;
  for (std::int64_t k = 0; k < d.n * d.p; ++k) d.X.push_back(1e20 * (0.3 + 0.1 * ((k * 7) % 11)));
  for (std::int64_t i = 0; i < d.n; ++i) d.y.push_back(std::sin(i + 1.0));
  d.beta0.assign(d.p, 0.0);
  return d;
}

TEST(Termination, NegligibleDirectionNeedsTheStopRecord) {
  const Dense d = huge_columns();
  const tvx_options o = options_for(TVX_GAUSSIAN);
  const Result with_stop = logged(d, o);
  ASSERT_EQ(with_stop.status, 0) << with_stop.message;
  EXPECT_EQ(with_stop.info.termination, TVX_TERM_NEGLIGIBLE_STEP);
  EXPECT_EQ(with_stop.info.converged, 1);
  EXPECT_EQ(with_stop.info.iterations, 0);
  EXPECT_EQ(with_stop.coef, d.beta0);

  // tvx_fit has no stop record: the direction is taken and least squares is solved.
  const Result plain = without_stop(d, o);
  ASSERT_EQ(plain.status, 0) << plain.message;
  EXPECT_GE(plain.info.iterations, 1);
  EXPECT_EQ(plain.info.termination, TVX_TERM_GRADIENT);
  const Eigen::Map<const Eigen::MatrixXd> X(d.X.data(), d.n, d.p);
  const Eigen::Map<const Vec> y(d.y.data(), d.n);
  const Vec best = X.colPivHouseholderQr().solve(y);
  const Eigen::Map<const Vec> coef(plain.coef.data(), d.p);
  EXPECT_LE((coef - best).norm(), 1e-6 * best.norm());

  // tvx_fit_extended with a null stop substitutes the default record.
  Result extended;
  extended.coef.assign(d.p, 0.0);
  const tvx_matrix m = d.matrix();
  extended.status = tvx_fit_extended(&m, d.y.data(), d.start(), &o, nullptr, nullptr,
                                     extended.coef.data(), &extended.info, nullptr, 0, nullptr,
                                     extended.message, sizeof extended.message);
  EXPECT_EQ(extended.info.termination, TVX_TERM_NEGLIGIBLE_STEP);
}

// Poisson responses of 1e160 at beta = 0: the gradient is of order 1e160, so the
// first product of conjugate gradients overflows and the inner solve breaks
// down before completing an iteration.
Dense overflowing_gradient() {
  Dense d;
  d.n = 6;
  d.p = 2;
  for (std::int64_t k = 0; k < d.n * d.p; ++k) d.X.push_back(0.5 + 0.1 * ((k * 5) % 7));
  d.y.assign(d.n, 1e160);
  d.beta0.assign(d.p, 0.0);
  return d;
}

TEST(Termination, BreakdownWithoutProgressIsRetriedOnlyWithAStopRecord) {
  const Dense d = overflowing_gradient();
  tvx_options o = options_for(TVX_POISSON);
  o.maxiter = 5;
  const Result retried = logged(d, o);
  ASSERT_EQ(retried.status, 0) << retried.message;
  // Every pass rebuilds the estimate and breaks down again until maxiter.
  EXPECT_EQ(retried.info.termination, TVX_TERM_MAXITER);
  EXPECT_EQ(retried.info.converged, 0);
  EXPECT_EQ(retried.info.iterations, 0);
  EXPECT_EQ(retried.info.restarts, o.maxiter);
  EXPECT_EQ(retried.info.inner_iterations, 0);
  EXPECT_EQ(retried.coef, d.beta0);
  // One row, rewritten by every pass and by the final pass.
  ASSERT_EQ(retried.count, 1);
  EXPECT_EQ(retried.rows[0].iteration, 0);
  EXPECT_EQ(retried.rows[0].restarts, o.maxiter);
  EXPECT_EQ(retried.rows[0].inner, -1);
  EXPECT_EQ(retried.rows[0].spectrum, TVX_SPECTRUM_INITIAL);
  EXPECT_TRUE(std::isfinite(retried.rows[0].eigresidual));

  const Result plain = without_stop(d, o);
  ASSERT_EQ(plain.status, 0) << plain.message;
  EXPECT_EQ(plain.info.termination, TVX_TERM_INNER_BREAKDOWN);
  EXPECT_EQ(plain.info.restarts, 1);
  EXPECT_EQ(plain.coef, d.beta0);
}

// Near its Poisson optimum at eta = 249 (weights of order 1e108), conjugate
// residuals overflows its first curvature and stops with a zero direction.
// With a stop record that zero direction must not pass as a negligible step.
TEST(Termination, LeastSquaresBreakdownIsNeverReportedAsConvergence) {
  Dense d;
  d.n = 1;
  d.p = 1;
  d.X = {1.0};
  d.y = {std::exp(249.0) - 1e100};
  d.beta0 = {249.0};
  const tvx_options o = options_for(TVX_POISSON);
  const tvx_krylov_options cr{TVX_SOLVER_CR, 0, 0.1, 0.0};
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "default stop record" : "no stop record");
    const Result r = stop ? logged(d, o, nullptr, &cr) : without_stop(d, o, &cr);
    ASSERT_EQ(r.status, 0) << r.message;
    EXPECT_EQ(r.info.termination, TVX_TERM_INNER_BREAKDOWN);
    EXPECT_EQ(r.info.converged, 0);
    EXPECT_EQ(r.info.inner_iterations, 0);
    EXPECT_EQ(r.coef, d.beta0);
  }
}

// Gamma with inverse link at eta = 1e-300: every trial of the line search leaves
// the positive predictors, so all 34 trials are rejected.
TEST(Termination, ExhaustedLineSearchRetriesWithAStopRecordElseFails) {
  Dense d;
  d.n = 2;
  d.p = 1;
  d.X = {1.0, 1.0};
  d.y = {1e9, 1e9};
  d.beta0 = {1e-300};
  tvx_options o = options_for(TVX_GAMMA_INVERSE);
  o.maxiter = 4;
  const Result retried = logged(d, o);
  ASSERT_EQ(retried.status, 0) << retried.message;
  EXPECT_EQ(retried.info.termination, TVX_TERM_MAXITER);
  EXPECT_EQ(retried.info.iterations, 0);
  EXPECT_EQ(retried.info.restarts, o.maxiter);
  EXPECT_EQ(retried.count, 1);
  EXPECT_EQ(retried.coef, d.beta0);

  const Result plain = without_stop(d, o);
  ASSERT_EQ(plain.status, 0) << plain.message;
  EXPECT_EQ(plain.info.termination, TVX_TERM_LINE_SEARCH_FAILED);
  EXPECT_EQ(plain.info.converged, 0);
  EXPECT_EQ(plain.info.iterations, 0);
  EXPECT_EQ(plain.coef, d.beta0);

  // Off the spectral path there is no retry even with a stop record.
  const tvx_krylov_options direct{TVX_SOLVER_CHOLESKY, 0, 0.5, 0.0};
  const Result cholesky = logged(d, o, nullptr, &direct);
  EXPECT_EQ(cholesky.info.termination, TVX_TERM_LINE_SEARCH_FAILED);
  EXPECT_EQ(cholesky.info.restarts, 0);
}

TEST(Termination, NesterovOffAndOnReachTheSameOptimum) {
  const Dense d = logistic_problem();
  tvx_options o = options_for(TVX_LOGISTIC);
  o.gtol = 1e-11;
  o.relgtol = 1e-300;
  tvx_stop_options stop;
  tvx_default_stop_options(&stop);
  stop.step_reltol = 1e-15;
  const Result on = logged(d, o, &stop);
  o.nesterov = 0;
  const Result off = logged(d, o, &stop);
  ASSERT_EQ(on.status, 0);
  ASSERT_EQ(off.status, 0);
  EXPECT_EQ(on.info.converged, 1);
  EXPECT_EQ(off.info.converged, 1);
  for (std::int64_t j = 0; j < d.p; ++j) EXPECT_NEAR(on.coef[j], off.coef[j], 1e-9);
}

}  // namespace
