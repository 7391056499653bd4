// Prior weights, offsets and the interrupt hook of tvx_fit_observed and
// tvx_infer_observed: weighted fits reach the weighted optimum of an
// independent Newton solve and equal fits on duplicated rows, a zero weight
// removes a row, offsets shift the predictor, and neutral observations
// change no bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "driver/reference_glm.h"
#include "tavrix.h"

namespace {

using reference::Mat;
using reference::Problem;
using reference::Vec;

struct Outcome {
  int status = -1;
  std::string message;
  tvx_info info{};
  Vec coef;
  double loglikelihood = std::nan("");
};

struct SolverCase {
  const char* name;
  int solver;  // -1: no Krylov record
  int jacobi;
  // CGLS works on the normal equations' square root and stalls a little short
  // of gtol 1e-10 on some of these problems, weighted or not: its fits are
  // compared at 1e-6 and need not report convergence.
  bool loose = false;
};

const SolverCase kSolvers[] = {{"spectral", -1, 0}, {"cg", 0, 0},       {"cg-jacobi", 0, 1},
                               {"cgls", 1, 1, true}, {"cr", 2, 0},       {"lsqr", 3, 0},
                               {"lsmr", 4, 1},      {"cholesky", 5, 0}, {"accelerated", 6, 0},
                               {"nystrom", 7, 1}};

tvx_options tight_options(const Problem& pr) {
  tvx_options o;
  tvx_default_options(&o);
  o.family = pr.family;
  o.ridge = pr.ridge;
  o.gtol = 1e-10;
  o.relgtol = 1e-300;
  o.maxiter = 500;
  return o;
}

// tvx_fit_observed with the problem's weights and offsets (none when empty).
Outcome fit_observed(Problem& pr, bool csc, const SolverCase& s, const tvx_options& o,
                     const tvx_observation_options* extra = nullptr) {
  tvx_observation_options obs{};
  obs.weights = pr.prior.size() != 0 ? pr.prior.data() : nullptr;
  obs.offset = pr.offset.size() != 0 ? pr.offset.data() : nullptr;
  if (extra != nullptr) obs = *extra;
  tvx_stop_options stop;
  tvx_default_stop_options(&stop);
  stop.step_reltol = 1e-15;
  const tvx_krylov_options krylov{s.solver, s.jacobi, 1e-8, 0.0};
  const tvx_matrix m = pr.matrix(csc);
  Outcome out;
  out.coef = Vec::Constant(pr.P(), -7.0);
  std::vector<tvx_trace_detail> trace(static_cast<std::size_t>(o.maxiter) + 1);
  std::vector<double> ll(trace.size());
  int64_t count = 0;
  char message[128] = "";
  out.status = tvx_fit_observed(&m, pr.y.data(), nullptr, &o, pr.family_options(),
                                s.solver < 0 ? nullptr : &krylov, &stop, &obs, out.coef.data(),
                                &out.info, trace.data(), static_cast<int64_t>(trace.size()),
                                &count, message, sizeof message, pr.intercept ? 1u : 0u,
                                pr.penalize_intercept ? 1u : 0u, ll.data(), std::nan(""), nullptr);
  out.message = message;
  if (count > 0) out.loglikelihood = ll[static_cast<std::size_t>(count - 1)];
  return out;
}

// The rows of pr repeated by their (whole) weights; weight 0 drops a row.
Problem expanded(const Problem& pr) {
  Problem e = pr;
  e.prior.resize(0);
  std::vector<Eigen::Index> rows;
  for (Eigen::Index i = 0; i < pr.n; ++i) {
    for (int k = 0; k < static_cast<int>(pr.prior[i]); ++k) rows.push_back(i);
  }
  e.n = static_cast<Eigen::Index>(rows.size());
  e.Xt.resize(e.n, pr.P());
  e.y.assign(rows.size(), 0.0);
  e.trials.assign(pr.trials.empty() ? 0 : rows.size(), 0.0);
  if (pr.offset.size() != 0) e.offset.resize(e.n);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Eigen::Index i = rows[r];
    e.Xt.row(static_cast<Eigen::Index>(r)) = pr.Xt.row(i);
    e.y[r] = pr.y[static_cast<std::size_t>(i)];
    if (!pr.trials.empty()) e.trials[r] = pr.trials[static_cast<std::size_t>(i)];
    if (pr.offset.size() != 0) e.offset[static_cast<Eigen::Index>(r)] = pr.offset[i];
  }
  reference::store_layouts(e);
  return e;
}

// Weights 0..3 (every fifth row removed) and a small offset on each row.
Problem weighted_problem(int family, bool with_offset, std::uint64_t seed) {
  Problem pr = reference::make_problem(family, 50, 3, true, false, 0.8, seed);
  pr.prior.resize(pr.n);
  pr.offset.resize(with_offset ? pr.n : 0);
  for (Eigen::Index i = 0; i < pr.n; ++i) {
    pr.prior[i] = static_cast<double>(i % 5 == 0 ? 0 : 1 + (i * 7) % 3);
    // The inverse link needs a positive predictor: offsets stay positive there.
    if (with_offset) pr.offset[i] = family == 11 ? 0.05 * (i % 3) : 0.3 * std::sin(1.0 + i);
  }
  return pr;
}

void expect_same_optimum(const Vec& got, const Vec& want, double tol) {
  const double scale = std::max(1.0, want.lpNorm<Eigen::Infinity>());
  EXPECT_LE((got - want).lpNorm<Eigen::Infinity>(), tol * scale)
      << "got  " << got.transpose() << "\nwant " << want.transpose();
}

// Every family, both storages, every inner solver: the weighted fit with
// offsets reaches the weighted optimum of the reference Newton solve, and the
// fit on the expanded rows (weight k = k copies, weight 0 = removed) agrees.
class WeightedFamilies : public ::testing::TestWithParam<int> {};

TEST_P(WeightedFamilies, MatchReferenceAndDuplicatedRows) {
  const int family = GetParam();
  Problem pr = weighted_problem(family, true, 300 + static_cast<std::uint64_t>(family));
  Problem copies = expanded(pr);
  const Vec best = pr.optimum();
  expect_same_optimum(copies.optimum(), best, 1e-8);
  const tvx_options o = tight_options(pr);
  for (const SolverCase& s : kSolvers) {
    for (const bool csc : {false, true}) {
      SCOPED_TRACE(std::string(s.name) + (csc ? " csc" : " dense"));
      const double tol = s.loose ? 1e-6 : 1e-7;
      const Outcome w = fit_observed(pr, csc, s, o);
      ASSERT_EQ(w.status, 0) << w.message;
      if (!s.loose) {
        EXPECT_EQ(w.info.converged, 1) << "termination " << w.info.termination;
      }
      expect_same_optimum(w.coef, best, tol);
      EXPECT_NEAR(w.info.loss, pr.objective(best), 1e-10 * std::max(1.0, std::fabs(w.info.loss)));

      const Outcome d = fit_observed(copies, csc, s, o);
      ASSERT_EQ(d.status, 0) << d.message;
      expect_same_optimum(w.coef, d.coef, tol);
      EXPECT_NEAR(w.info.loss, d.info.loss, 1e-10 * std::max(1.0, std::fabs(d.info.loss)));
      // The log-likelihood counts an observation of weight k as k copies, except
      // where the dispersion is estimated, which counts observations (Gaussian
      // and Gamma families).
      const bool estimated = family == 0 || family == 10 || family == 4 || family == 11;
      if (!std::isnan(d.loglikelihood) && !estimated) {
        EXPECT_NEAR(w.loglikelihood, d.loglikelihood,
                    1e-8 * std::max(1.0, std::fabs(d.loglikelihood)));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllFamilies, WeightedFamilies, ::testing::Range(0, 14),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Family" + std::to_string(info.param);
                         });

// An offset equals a coefficient held fixed on an extra column: the fit with
// the column moved into the offset returns the other coefficients of the
// full fit whose coefficient on that column happened to be that value.
TEST(Offsets, EqualAFixedCoefficientOnAnExtraColumn) {
  for (const int family : {0, 1, 3, 4}) {
    SCOPED_TRACE(family);
    Problem full = reference::make_problem(family, 60, 3, true, false, 0.0, 40 + family);
    const Vec best = full.optimum();
    // The same problem without the last column, which moves into the offset.
    Problem reduced = full;
    reduced.Xt = full.Xt.leftCols(full.P() - 1);
    reduced.offset = full.Xt.col(full.P() - 1) * best[full.P() - 1];
    reference::store_layouts(reduced);
    const Outcome out = fit_observed(reduced, false, kSolvers[0], tight_options(reduced));
    ASSERT_EQ(out.status, 0) << out.message;
    expect_same_optimum(out.coef, best.head(full.P() - 1), 1e-7);
  }
}

// Unit weights and zero offsets change no bit, nor does an observation record
// of nulls or an interrupt hook that never fires.
int never(void* calls) {
  ++*static_cast<int*>(calls);
  return 0;
}

TEST(NeutralObservations, ChangeNoBit) {
  for (const int family : {0, 1, 3, 5, 13}) {
    Problem pr = reference::make_problem(family, 70, 4, true, false, 0.5, 90 + family);
    const tvx_options o = tight_options(pr);
    const std::vector<double> ones(static_cast<std::size_t>(pr.n), 1.0);
    const std::vector<double> zeros(static_cast<std::size_t>(pr.n), 0.0);
    int calls = 0;
    const tvx_observation_options cases[] = {
        {nullptr, nullptr, nullptr, nullptr},
        {ones.data(), zeros.data(), nullptr, nullptr},
        {nullptr, nullptr, never, &calls},
    };
    for (const SolverCase& s : kSolvers) {
      for (const bool csc : {false, true}) {
        SCOPED_TRACE(std::to_string(family) + " " + s.name + (csc ? " csc" : " dense"));
        // The reference: the logged entry point without observations.
        const tvx_krylov_options krylov{s.solver, s.jacobi, 1e-8, 0.0};
        const tvx_matrix m = pr.matrix(csc);
        Vec base(pr.P());
        tvx_info base_info{};
        char message[128] = "";
        ASSERT_EQ(tvx_fit_logged_metrics(&m, pr.y.data(), nullptr, &o, pr.family_options(),
                                         s.solver < 0 ? nullptr : &krylov, nullptr, base.data(),
                                         &base_info, nullptr, 0, nullptr, message, sizeof message,
                                         1u, 0u, nullptr, std::nan(""), nullptr),
                  0)
            << message;
        for (const tvx_observation_options& c : cases) {
          tvx_stop_options stop;
          tvx_default_stop_options(&stop);
          Vec coef(pr.P());
          tvx_info info{};
          ASSERT_EQ(tvx_fit_observed(&m, pr.y.data(), nullptr, &o, pr.family_options(),
                                     s.solver < 0 ? nullptr : &krylov, nullptr, &c, coef.data(),
                                     &info, nullptr, 0, nullptr, message, sizeof message, 1u, 0u,
                                     nullptr, std::nan(""), nullptr),
                    0)
              << message;
          EXPECT_EQ(std::memcmp(coef.data(), base.data(), sizeof(double) * pr.P()), 0);
          EXPECT_EQ(std::memcmp(&info, &base_info, sizeof info), 0);
        }
      }
    }
    EXPECT_GT(calls, 0);
  }
}

// Bad weights and offsets: status 1, the message of the first failed check
// in the documented order (responses, weights, offsets, start), the outputs
// and the caller's arrays untouched.
TEST(ObservationValidation, ClearMessagesInOrder) {
  Problem pr = reference::make_problem(3, 20, 2, true, false, 0.5, 11);
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  struct Case {
    const char* what;
    Eigen::Index row;     // entry made bad
    double weight;        // value at that row (1 = fine)
    double offset;        // value at that row (0 = fine)
    bool all_zero;        // every weight 0
    double y;             // response at row 3 (its valid value when NaN)
    double beta0;         // start's first entry (no start when NaN)
    const char* message;
  };
  const Case cases[] = {
      {"NaN weight", 4, nan, 0.0, false, nan, nan, "weights must be finite and nonnegative"},
      {"negative weight", 0, -1.0, 0.0, false, nan, nan, "weights must be finite and nonnegative"},
      {"infinite weight", 19, inf, 0.0, false, nan, nan, "weights must be finite and nonnegative"},
      {"all weights zero", 0, 1.0, 0.0, true, nan, nan, "weights must not all be zero"},
      {"NaN offset", 5, 1.0, nan, false, nan, nan, "offset must be finite"},
      {"infinite offset", 5, 1.0, -inf, false, nan, nan, "offset must be finite"},
      {"bad response before bad weight", 4, -1.0, 0.0, false, -2.0, nan,
       "response must be nonnegative"},
      {"bad weight before bad offset", 4, -1.0, nan, false, nan, nan,
       "weights must be finite and nonnegative"},
      {"bad offset before bad start", 4, 1.0, nan, false, nan, inf, "offset must be finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> weights(static_cast<std::size_t>(pr.n), c.all_zero ? 0.0 : 1.0);
    std::vector<double> offset(static_cast<std::size_t>(pr.n), 0.0);
    weights[static_cast<std::size_t>(c.row)] = c.all_zero ? 0.0 : c.weight;
    offset[static_cast<std::size_t>(c.row)] = c.offset;
    std::vector<double> y = pr.y;
    if (!std::isnan(c.y)) y[3] = c.y;
    std::vector<double> beta0(static_cast<std::size_t>(pr.P()), 0.0);
    if (!std::isnan(c.beta0)) beta0[0] = c.beta0;
    const std::vector<double> weights_before = weights, offset_before = offset, y_before = y;

    const tvx_observation_options obs{weights.data(), offset.data(), nullptr, nullptr};
    const tvx_options o = tight_options(pr);
    const tvx_matrix m = pr.matrix(false);
    std::vector<double> coef(static_cast<std::size_t>(pr.P()), 42.0);
    tvx_info info;
    std::memset(&info, 0xAB, sizeof info);
    char message[128] = "";
    const int status = tvx_fit_observed(
        &m, y.data(), std::isnan(c.beta0) ? nullptr : beta0.data(), &o, pr.family_options(),
        nullptr, nullptr, &obs, coef.data(), &info, nullptr, 0, nullptr, message, sizeof message,
        1u, 0u, nullptr, std::nan(""), nullptr);
    EXPECT_EQ(status, 1);
    EXPECT_STREQ(message, c.message);
    EXPECT_EQ(coef, std::vector<double>(coef.size(), 42.0));
    EXPECT_EQ(info.iterations, 0);
    EXPECT_EQ(std::memcmp(weights.data(), weights_before.data(), weights.size() * 8), 0);
    EXPECT_EQ(std::memcmp(offset.data(), offset_before.data(), offset.size() * 8), 0);
    EXPECT_EQ(std::memcmp(y.data(), y_before.data(), y.size() * 8), 0);
  }
}

// The hook stops a fit between outer iterations and inside a long inner
// solve: status 3, "interrupted", coef untouched.
struct Countdown {
  int calls = 0;
  int stop_at = 0;  // the call that asks to stop; 0 never
};

int countdown(void* data) {
  Countdown& c = *static_cast<Countdown*>(data);
  ++c.calls;
  return c.calls == c.stop_at ? 1 : 0;
}

Problem long_inner_problem() {
  // Plain CG at a tight tolerance on 20000 rows: one inner solve makes
  // hundreds of products, far longer than the hook's polling interval.
  Problem pr = reference::make_problem(0, 20000, 60, true, false, 1e-6, 5);
  for (Eigen::Index j = 1; j < pr.P(); ++j) pr.Xt.col(j) *= std::pow(10.0, (j % 7) - 3.0);
  reference::store_layouts(pr);
  return pr;
}

TEST(Interrupts, StopBetweenAndInsideIterations) {
  Problem pr = long_inner_problem();
  tvx_options o = tight_options(pr);
  o.maxiter = 1;
  o.inner_maxiter = 100000;
  const tvx_krylov_options krylov{0, 0, 1e-14, 0.0};
  const tvx_matrix m = pr.matrix(false);
  auto run = [&](Countdown& c, std::vector<double>& coef, char* message, std::size_t size) {
    const tvx_observation_options obs{nullptr, nullptr, countdown, &c};
    tvx_info info{};
    return tvx_fit_observed(&m, pr.y.data(), nullptr, &o, nullptr, &krylov, nullptr, &obs,
                            coef.data(), &info, nullptr, 0, nullptr, message, size, 1u, 0u,
                            nullptr, std::nan(""), nullptr);
  };
  // A hook that never fires is asked more than once in one outer iteration.
  Countdown quiet;
  std::vector<double> coef(static_cast<std::size_t>(pr.P()), 0.0);
  char message[64] = "";
  ASSERT_EQ(run(quiet, coef, message, sizeof message), 0) << message;
  ASSERT_GE(quiet.calls, 2) << "the inner solve was never polled";

  for (const int stop_at : {1, 2}) {
    SCOPED_TRACE(stop_at == 1 ? "before the first iteration" : "inside the inner solve");
    Countdown c;
    c.stop_at = stop_at;
    std::vector<double> untouched(static_cast<std::size_t>(pr.P()), 5.0);
    EXPECT_EQ(run(c, untouched, message, sizeof message), TVX_STATUS_INTERRUPTED);
    EXPECT_STREQ(message, "interrupted");
    EXPECT_EQ(untouched, std::vector<double>(untouched.size(), 5.0));
    EXPECT_EQ(c.calls, stop_at);
  }
}

// Wald inference with prior weights, against closed forms written here:
// model-based covariance phi (X' diag(a w) X)^-1 with phi from the weighted
// Pearson sum over the kept rows, and the HC1 sandwich with scores a_i g_i.
TEST(WeightedInference, MatchesClosedForms) {
  for (const int family : {0, 3}) {
    Problem pr = weighted_problem(family, true, 700 + family);
    pr.ridge = 0.0;
    tvx_options o = tight_options(pr);
    const Outcome fit = fit_observed(pr, false, kSolvers[3], o);
    ASSERT_EQ(fit.status, 0) << fit.message;
    const Vec eta = pr.predictor(fit.coef);
    Eigen::Index kept = 0;
    double pearson = 0.0;
    Vec info_w(pr.n), score(pr.n);
    for (Eigen::Index i = 0; i < pr.n; ++i) {
      const double a = pr.prior[i];
      const double mu = family == 0 ? eta[i] : std::exp(eta[i]);
      const double v = family == 0 ? 1.0 : mu;
      if (a > 0) ++kept;
      pearson += a * (pr.y[i] - mu) * (pr.y[i] - mu) / v;
      info_w[i] = a * (family == 0 ? 1.0 : mu);
      score[i] = a * (mu - pr.y[i]);
    }
    const Eigen::Index k = pr.P();
    const Mat bread = (pr.Xt.transpose() * info_w.asDiagonal() * pr.Xt).inverse();
    const Mat meat = pr.Xt.transpose() * score.cwiseAbs2().asDiagonal() * pr.Xt;
    const double df = static_cast<double>(kept - k);
    const Mat model = (family == 0 ? pearson / df : 1.0) * bread;
    const Mat sandwich = (static_cast<double>(kept) / df) * bread * meat * bread;

    const tvx_observation_options obs{pr.prior.data(), pr.offset.data(), nullptr, nullptr};
    const tvx_matrix m = pr.matrix(false);
    for (const int type : {TVX_COV_MODEL, TVX_COV_SANDWICH}) {
      SCOPED_TRACE(std::to_string(family) + (type == TVX_COV_MODEL ? " model" : " sandwich"));
      Mat C(k, k);
      tvx_inference_info info{};
      char message[128] = "";
      ASSERT_EQ(tvx_infer_observed(&m, pr.y.data(), fit.coef.data(), &o, nullptr, &obs, 1u, type,
                                   std::nan(""), C.data(), &info, message, sizeof message),
                0)
          << message;
      const Mat& want = type == TVX_COV_MODEL ? model : sandwich;
      EXPECT_LE((C - want).lpNorm<Eigen::Infinity>(), 1e-8 * want.lpNorm<Eigen::Infinity>());
      EXPECT_EQ(info.df_resid, df);
    }
  }
}

}  // namespace
