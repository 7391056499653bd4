// Trace rows: which row is written, what it holds, the patch of the first
// detail row after the initial build, and the two per-row statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "design/design_matrix.h"
#include "driver/reference_glm.h"
#include "family/family.h"
#include "tavrix.h"

namespace {

using reference::Problem;
using reference::Vec;

// Runs complete fits on generated problems and checks the row arrays they fill against
// independently computed values, against the fit's own summary and against each other. Each test
// makes a problem, derives its settings with options_for and hands both to run, which calls the
// core routine and gathers the outcome here. The arrays have room for the longest possible fit, so
// only the first count rows hold data. An exception becomes a status and a message, so tests
// assert the status before they read rows.
struct Traced {
  int status = -1;
  char message[128] = "";
  tvx_info info{};
  Vec coef;
  std::vector<tvx_trace_entry> entries;
  std::vector<tvx_trace_detail> details;
  std::vector<double> loglik, objective;
  std::int64_t count = -1;
};

// Direct call of the core routine, so that both row arrays can be given at once.
Traced run(Problem& pr, const tvx_options& o, bool entries, bool details, bool stats,
           double dispersion = NAN) {
  Traced t;
  t.coef.resize(pr.P());
  // Row 0 is the starting point and each accepted step adds one row, so maxiter steps need maxiter
  // + 1 rows. The fit takes this one capacity for all row arrays, so each requested array must
  // have that length.
  const std::int64_t capacity = o.maxiter + 1;
  // An array that is not requested stays empty and is passed as null below; that is how a test
  // selects what gets written.
  if (entries) t.entries.assign(capacity, tvx_trace_entry{});
  if (details) t.details.assign(capacity, tvx_trace_detail{});
  if (stats) {
    // The fill value lets a test tell an untouched statistic from a written one.
    t.loglik.assign(capacity, -7.0);
    t.objective.assign(capacity, -7.0);
  }
  const tvx_matrix m = pr.matrix(false);
  try {
    tavrix::fit(m, pr.y.data(), nullptr, o, t.coef.data(), t.info, nullptr, nullptr,
                entries ? t.entries.data() : nullptr, capacity, &t.count, pr.family_options(),
                pr.intercept, pr.penalize_intercept, details ? t.details.data() : nullptr,
                stats ? t.loglik.data() : nullptr, dispersion,
                stats ? t.objective.data() : nullptr);
    t.status = 0;
  } catch (const std::exception& e) {
    // The message is cut to the buffer if needed and keeps its terminating zero.
    std::snprintf(t.message, sizeof t.message, "%s", e.what());
    t.status = 1;
  }
  return t;
}

// Family and ridge come from the problem, so the fit minimises the same objective that the
// reference code evaluates.
tvx_options options_for(const Problem& pr) {
  tvx_options o;
  tvx_default_options(&o);
  o.family = pr.family;
  o.ridge = pr.ridge;
  return o;
}

TEST(Trace, FirstRowDescribesTheStartingPoint) {
  Problem pr = reference::make_problem(TVX_POISSON, 50, 3, true, false, 0.3, 11);
  const tvx_options o = options_for(pr);
  const Traced t = run(pr, o, false, true, true);
  ASSERT_EQ(t.status, 0) << t.message;
  // The automatic start puts log(mean y) on the intercept.
  Vec start = Vec::Zero(pr.P());
  // With all slopes zero, every prediction under the log link is exp(start[0]), the sample mean.
  // This relies on the intercept being coefficient 0 and on a positive mean.
  double mean = 0;
  for (double v : pr.y) mean += v;
  start[0] = std::log(mean / pr.n);
  Vec g;
  Eigen::MatrixXd H;
  pr.derivatives(start, g, H);
  const tvx_trace_detail& row = t.details[0];
  EXPECT_EQ(row.iteration, 0);
  EXPECT_EQ(row.inner_iterations, 0);
  EXPECT_EQ(row.corrections, 0);
  // No step leads to row 0, so its per-step fields hold markers: -1 for the inner count, NaN for
  // the residual and the step length.
  EXPECT_EQ(row.inner, -1);
  EXPECT_NEAR(row.loss, pr.objective(start), 1e-12 * std::fabs(row.loss));
  EXPECT_NEAR(row.gradnorm, g.norm(), 1e-12 * g.norm());
  // A gradient norm of 3 gives 0.75 here; the added 1 keeps the quotient defined when the gradient
  // is zero.
  EXPECT_DOUBLE_EQ(row.relgradnorm, row.gradnorm / (1 + row.gradnorm));
  EXPECT_TRUE(std::isnan(row.inner_residual));
  EXPECT_TRUE(std::isnan(row.step));
  EXPECT_EQ(row.spectrum, TVX_SPECTRUM_INITIAL);
  // Patched after the initial build.
  EXPECT_EQ(row.restarts, 1);
  EXPECT_TRUE(std::isfinite(row.eigresidual));
}

TEST(Trace, RowsFollowTheAcceptedSteps) {
  Problem pr = reference::make_problem(TVX_LOGISTIC, 120, 30, true, false, 0.5, 12);
  tvx_options o = options_for(pr);
  o.correction_tol = 0.0;  // every step is followed by a correction attempt
  o.resid_tol = 0.05;      // strict enough that some corrections are rejected
  const Traced t = run(pr, o, false, true, false);
  ASSERT_EQ(t.status, 0) << t.message;
  ASSERT_EQ(t.count, t.info.iterations + 1);
  std::int64_t rebuilds = 0;
  for (std::int64_t r = 0; r < t.count; ++r) {
    SCOPED_TRACE(r);
    const tvx_trace_detail& row = t.details[r];
    EXPECT_EQ(row.iteration, r);
    if (r == 0) continue;
    const tvx_trace_detail& before = t.details[r - 1];
    // inner_iterations is a running total while inner belongs to one step: totals of 12 and then
    // 17 require inner to be 5.
    EXPECT_EQ(row.inner, row.inner_iterations - before.inner_iterations);
    EXPECT_GT(row.step, 0.0);
    EXPECT_LE(row.step, 1.0);
    // The loss may not rise from row to row; the slack only absorbs rounding.
    EXPECT_LE(row.loss, before.loss + 1e-14 * std::fabs(before.loss));
    EXPECT_TRUE(std::isfinite(row.inner_residual));
    // Each correction attempt is labelled, and a successful one counted.
    const bool corrected = row.spectrum == TVX_SPECTRUM_CORRECT ||
                           row.spectrum == TVX_SPECTRUM_RESTART_CORRECT;
    EXPECT_EQ(row.corrections - before.corrections, corrected ? 1 : 0);
    // With the correction tolerance at zero no step keeps the estimate as it is, and the initial
    // label belongs to row 0 alone.
    EXPECT_NE(row.spectrum, TVX_SPECTRUM_REUSE);
    EXPECT_NE(row.spectrum, TVX_SPECTRUM_INITIAL);
    // A rejected correction asks for a rebuild, which labels the next step.
    const bool rebuild_requested = before.spectrum == TVX_SPECTRUM_CORRECT_FAIL ||
                                   before.spectrum == TVX_SPECTRUM_RESTART_FAIL;
    const bool restarted = row.spectrum == TVX_SPECTRUM_RESTART ||
                           row.spectrum == TVX_SPECTRUM_RESTART_CORRECT ||
                           row.spectrum == TVX_SPECTRUM_RESTART_FAIL;
    EXPECT_EQ(restarted, rebuild_requested);
    // The rebuild is counted one row after the rejection. If row 4 ends in a failed correction,
    // row 5 carries a restart label and a count one higher.
    EXPECT_EQ(row.restarts - before.restarts, rebuild_requested ? 1 : 0);
    rebuilds += rebuild_requested ? 1 : 0;
  }
  // Without at least one rebuild the label checks above would never see the rejected case.
  EXPECT_GE(rebuilds, 1);
  // The extra 1 is the initial build. A rejection in the last row adds nothing, because no later
  // step carries out the rebuild.
  EXPECT_EQ(t.info.restarts, 1 + rebuilds);
  // The last row is the returned point.
  const tvx_trace_detail& last = t.details[t.count - 1];
  EXPECT_EQ(last.loss, t.info.loss);
  EXPECT_EQ(last.gradnorm, t.info.gradnorm);
  EXPECT_EQ(last.inner_iterations, t.info.inner_iterations);
  EXPECT_EQ(last.corrections, t.info.corrections);
}

// Gaussian weights do not depend on the coefficients, so the curvature estimated at the start
// stays valid for the whole fit.
TEST(Trace, ConstantWeightsReuseTheInitialEstimate) {
  Problem pr = reference::make_problem(TVX_GAUSSIAN, 80, 25, true, false, 0.0, 13);
  tvx_options o = options_for(pr);
  o.gtol = 1e-12;
  o.relgtol = 1e-300;
  const Traced t = run(pr, o, false, true, false);
  ASSERT_EQ(t.status, 0) << t.message;
  // At least one step is needed, or the loop below would have no row to check.
  ASSERT_GE(t.count, 2);
  EXPECT_EQ(t.info.restarts, 1);
  EXPECT_EQ(t.info.corrections, 0);
  // The residual patched into the first row is the estimate's, which is never replaced.
  EXPECT_EQ(t.details[0].eigresidual, t.info.eigresidual);
  for (std::int64_t r = 1; r < t.count; ++r) {
    EXPECT_EQ(t.details[r].spectrum, TVX_SPECTRUM_REUSE);
    EXPECT_TRUE(std::isnan(t.details[r].eigresidual));
  }
}

TEST(Trace, BothArraysShareTheRowsOfTheCompactTrace) {
  Problem pr = reference::make_problem(TVX_LOGISTIC, 60, 4, true, true, 0.2, 14);
  const tvx_options o = options_for(pr);
  const Traced t = run(pr, o, true, true, true);
  ASSERT_EQ(t.status, 0) << t.message;
  for (std::int64_t r = 0; r < t.count; ++r) {
    const tvx_trace_entry& e = t.entries[r];
    const tvx_trace_detail& d = t.details[r];
    EXPECT_EQ(e.iteration, d.iteration);
    EXPECT_EQ(e.inner_iterations, d.inner_iterations);
    // Only the detail row 0 is patched after the initial build.
    EXPECT_EQ(e.restarts, r == 0 ? 0 : d.restarts);
    EXPECT_EQ(e.corrections, d.corrections);
    EXPECT_EQ(e.loss, d.loss);
    EXPECT_EQ(e.gradnorm, d.gradnorm);
    EXPECT_EQ(e.relgradnorm, d.relgradnorm);
  }
  // Without any row array nothing is written, not even the statistics.
  const Traced none = run(pr, o, false, false, true);
  ASSERT_EQ(none.status, 0);
  // run starts the count at -1, so a zero shows that the fit itself reported an empty trace.
  EXPECT_EQ(none.count, 0);
  for (double v : none.loglik) EXPECT_EQ(v, -7.0);
  for (double v : none.objective) EXPECT_EQ(v, -7.0);
  // Exact equality: recording rows must not alter the computation.
  EXPECT_EQ(none.coef, t.coef);
}

// Objective and log-likelihood columns against closed forms at the returned point.
TEST(Trace, StatisticsColumnsMatchClosedForms) {
  struct Case {
    int family;
    double ridge;
    double dispersion;
  };
  // A NaN dispersion means the Gaussian likelihood estimates the variance from the residuals; 0.8
  // fixes it instead.
  const Case cases[] = {{TVX_POISSON, 0.0, NAN}, {TVX_POISSON, 0.7, NAN},
                        {TVX_GAUSSIAN, 0.4, NAN}, {TVX_GAUSSIAN, 0.0, 0.8},
                        {TVX_BINOMIAL, 0.3, NAN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    SCOPED_TRACE(c.ridge);
    Problem pr = reference::make_problem(c.family, 70, 3, true, false, c.ridge, 15);
    const Traced t = run(pr, options_for(pr), false, true, true, c.dispersion);
    ASSERT_EQ(t.status, 0) << t.message;
    const std::int64_t last = t.count - 1;
    // Only the returned coefficients are available, so the closed forms can be compared with the
    // last row alone.
    const Vec eta = pr.Xt * t.coef;
    double losses = 0, loglik = 0;
    for (Eigen::Index i = 0; i < pr.n; ++i) {
      const double y = pr.y[i], e = eta[i];
      const double trials = pr.trials.empty() ? 1.0 : pr.trials[i];
      losses += reference::observation(c.family, e, y, trials, pr.params).loss;
      if (c.family == TVX_POISSON) loglik += y * e - std::exp(e) - std::lgamma(y + 1);
      if (c.family == TVX_BINOMIAL) {
        // The lgamma terms are the log of the binomial coefficient: 4 trials with 1 success give
        // log(24 / (1 * 6)) = log 4.
        loglik += std::lgamma(trials + 1) - std::lgamma(y + 1) - std::lgamma(trials - y + 1) +
                  y * e - trials * reference::softplus(e);
      }
    }
    if (c.family == TVX_GAUSSIAN) {
      double rss = 0;
      for (Eigen::Index i = 0; i < pr.n; ++i) rss += (pr.y[i] - eta[i]) * (pr.y[i] - eta[i]);
      // With the estimated variance rss / n, the last likelihood term reduces to -n / 2.
      const double s2 = std::isnan(c.dispersion) ? rss / pr.n : c.dispersion;
      loglik = -0.5 * pr.n * std::log(6.283185307179586 * s2) - 0.5 * rss / s2;
    }
    EXPECT_NEAR(t.objective[last], losses, 1e-10 * std::fabs(losses));
    EXPECT_NEAR(t.loglik[last], loglik, 1e-10 * std::fabs(loglik));
    // The objective column leaves out exactly the ridge term of the row's loss.
    const double penalty = 0.5 * c.ridge * t.coef.tail(pr.P() - 1).squaredNorm();
    EXPECT_NEAR(t.details[last].loss - t.objective[last], penalty, 1e-10 * t.details[last].loss);
    for (std::int64_t r = 0; r < t.count; ++r) {
      if (c.ridge == 0.0) {
        EXPECT_EQ(t.objective[r], t.details[r].loss);
      }
      EXPECT_LE(t.objective[r], t.details[r].loss);
      EXPECT_TRUE(std::isfinite(t.loglik[r]));
    }
  }
}

// The columns come from the loss sums the objective evaluations keep; at a
// given start they must be, to the bit, what the ridge-0 objective and the
// log-likelihood give there (the start's predictor is one product, which the
// test repeats), penalised or not, dense or sparse.
TEST(Trace, FirstRowStatisticsAreTheLibraryEvaluationsToTheBit) {
  struct Case {
    int family;
    double ridge;
    bool csc;
  };
  const Case cases[] = {{TVX_LOGISTIC, 0.0, false}, {TVX_LOGISTIC, 2.5, true},
                        {TVX_POISSON, 0.7, false},  {TVX_BINOMIAL, 0.0, true},
                        {TVX_GAUSSIAN_LOG, 0.3, false}, {TVX_GAUSSIAN, 0.4, false},
                        {TVX_GAMMA_LOG, 0.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "family " << c.family << " ridge " << c.ridge);
    Problem pr = reference::make_problem(c.family, 90, 4, true, false, c.ridge, 21);
    const tvx_options o = options_for(pr);
    Traced t;
    t.coef.resize(pr.P());
    t.details.assign(o.maxiter + 1, tvx_trace_detail{});
    t.loglik.assign(o.maxiter + 1, -7.0);
    t.objective.assign(o.maxiter + 1, -7.0);
    const tvx_matrix m = pr.matrix(c.csc);
    // A start off the intercept, so that the ridge term is not zero there.
    tavrix::Vector beta = tavrix::Vector::Constant(pr.P(), 0.05);
    beta[0] = c.family == TVX_GAUSSIAN ? 0.5 : 0.1;
    tavrix::fit(m, pr.y.data(), beta.data(), o, t.coef.data(), t.info, nullptr, nullptr, nullptr,
                o.maxiter + 1, &t.count, pr.family_options(), pr.intercept,
                pr.penalize_intercept, t.details.data(), t.loglik.data(), NAN,
                t.objective.data());
    ASSERT_GE(t.count, 2);

    const tavrix::DesignMatrix X(m, pr.intercept, pr.penalize_intercept);
    tvx_options zero = o;
    zero.ridge = 0.0;
    tavrix::Family family(zero, pr.family_options(), false);
    family.intercept_unpenalized = X.intercept_unpenalized;
    tavrix::Vector eta(pr.n);
    X.multiply(beta, eta);
    const double objective = family.penalized_objective(eta, pr.y.data(), beta);
    const double loglik = family.log_likelihood(eta, pr.y.data(), NAN, pr.P());
    EXPECT_EQ(0, std::memcmp(&t.objective[0], &objective, sizeof objective)) << objective;
    EXPECT_EQ(0, std::memcmp(&t.loglik[0], &loglik, sizeof loglik)) << loglik;
    // Without a ridge every row's objective is its loss, and the log-likelihood
    // of a binary logistic fit is minus that sum.
    for (std::int64_t r = 0; r < t.count; ++r) {
      if (c.ridge != 0.0) continue;
      EXPECT_EQ(0, std::memcmp(&t.objective[r], &t.details[r].loss, sizeof(double)));
      if (c.family == TVX_LOGISTIC) {
        EXPECT_EQ(t.loglik[r], -t.objective[r]);
      }
    }
  }
}

TEST(Trace, NonIntegerCountsGiveNaNLikelihoodWithoutChangingTheFit) {
  Problem pr = reference::make_problem(TVX_POISSON, 40, 3, true, false, 0.0, 16);
  // A response of 2.5 has no Poisson probability, but the loss is still defined, so the fit itself
  // can proceed.
  pr.y[3] = 2.5;
  const tvx_options o = options_for(pr);
  const Traced logged = run(pr, o, false, true, true);
  const Traced quiet = run(pr, o, false, false, false);
  ASSERT_EQ(logged.status, 0) << logged.message;
  for (std::int64_t r = 0; r < logged.count; ++r) EXPECT_TRUE(std::isnan(logged.loglik[r]));
  EXPECT_EQ(0, std::memcmp(logged.coef.data(), quiet.coef.data(), sizeof(double) * pr.P()));
  // Comparing bytes lets NaN fields with equal bits match, which a comparison by value would
  // reject.
  EXPECT_EQ(0, std::memcmp(&logged.info, &quiet.info, sizeof(tvx_info)));
}

TEST(Trace, MaxiterFitFillsTheCapacityExactly) {
  Problem pr = reference::make_problem(TVX_LOGISTIC, 100, 5, true, false, 0.0, 17);
  tvx_options o = options_for(pr);
  o.maxiter = 3;
  // Tolerances this small are out of practical reach, so the iteration limit ends the fit and rows
  // 0 to 3 fill all four places.
  o.gtol = 1e-300;
  o.relgtol = 1e-300;
  const Traced t = run(pr, o, true, false, false);
  ASSERT_EQ(t.status, 0) << t.message;
  EXPECT_EQ(t.info.iterations, 3);
  EXPECT_EQ(t.count, 4);
  for (std::int64_t r = 0; r < 4; ++r) EXPECT_EQ(t.entries[r].iteration, r);
}

}  // namespace
