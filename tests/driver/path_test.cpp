// tvx_fit_path: every value of a ridge path reaches the optimum an
// independent Newton solve finds at that ridge, whatever the inner solver and
// with weights and offsets; a one-value path is the plain fit bit for bit;
// bad sequences fail cleanly. With predicted starts and the gap rule every
// value still ends within the relative gap it asks for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "driver/reference_glm.h"
#include "tavrix.h"
#include "tavrix_path.h"

namespace {

using reference::Problem;
using reference::Vec;

// A negative solver makes the callers pass a null Krylov pointer, and jacobi then goes unused. The
// name serves only as a trace label.
struct SolverCase {
  const char* name;
  int solver;  // -1: no Krylov record
  int jacobi;
};

// Strict settings for comparing coefficients with a reference: relgtol is so tiny that in practice
// gtol has to end the fit. Tests that need an ordinary stop overwrite gtol or relgtol after the
// call.
tvx_options path_options(int family) {
  tvx_options o;
  tvx_default_options(&o);
  o.family = family;
  o.gtol = 1e-10;
  o.relgtol = 1e-300;
  o.maxiter = 500;
  return o;
}

// Results of one path call. coef holds one block of P() coefficients per ridge value, so value l
// starts at l * P(), and info has one record per value in the same order. The initial status of -1
// differs from both codes the tests expect, 0 and 1.
struct PathOutcome {
  int status = -1;
  std::string message;
  std::vector<double> coef;
  std::vector<tvx_info> info;
};

// Fits the whole sequence in one tvx_fit_path call. The ridge values come from the argument alone;
// pr.ridge is not read here, so a caller may leave it at any value after computing its references.
PathOutcome run_path(Problem& pr, bool csc, const SolverCase& s, const tvx_options& o,
                     const std::vector<double>& ridges) {
  // Empty weights or offsets become null pointers, which lets problems with and without them share
  // this helper.
  const tvx_observation_options obs{pr.prior.size() ? pr.prior.data() : nullptr,
                                    pr.offset.size() ? pr.offset.data() : nullptr, nullptr,
                                    nullptr};
  const tvx_krylov_options krylov{s.solver, s.jacobi, 1e-8, 0.0};
  const tvx_matrix m = pr.matrix(csc);
  PathOutcome out;
  // The fill of -3 makes a block that the call failed to write stand out in a comparison, where
  // zeros could pass for a small solution.
  out.coef.assign(static_cast<std::size_t>(pr.P()) * ridges.size(), -3.0);
  out.info.resize(ridges.size());
  char message[128] = "";
  out.status = tvx_fit_path(&m, pr.y.data(), nullptr, &o, pr.family_options(),
                            s.solver < 0 ? nullptr : &krylov, nullptr, &obs, ridges.data(),
                            static_cast<int64_t>(ridges.size()), out.coef.data(), out.info.data(),
                            message, sizeof message, 1u, 0u);
  out.message = message;
  return out;
}

// A log-spaced decreasing sequence from 50 down to 0.005, and 0 at the end.
std::vector<double> ridge_sequence() {
  std::vector<double> r;
  // Each step divides by the square root of 10: 50, 15.8, 5, and so on to 50 * 10^-4 = 0.005 at k
  // = 8. The order matters, since an increasing sequence is rejected. Zero is appended separately
  // because a geometric sequence never reaches it.
  for (int k = 0; k < 9; ++k) r.push_back(50.0 * std::pow(10.0, -0.5 * k));
  r.push_back(0.0);
  return r;
}

class PathFamilies : public ::testing::TestWithParam<int> {};

// The reference optima are computed once per family, then each combination of solver and storage
// runs the same path and is compared with them block by block.
TEST_P(PathFamilies, EveryValueReachesItsOptimum) {
  const int family = GetParam();
  Problem pr = reference::make_problem(family, 60, 4, true, false, 0.0,
                                       500 + static_cast<std::uint64_t>(family));
  pr.prior.resize(pr.n);
  pr.offset.resize(pr.n);
  for (Eigen::Index i = 0; i < pr.n; ++i) {
    // Weights cycle through 0.5, 1.5 and 2.5, and every seventh row gets 0: row 1 has 1.5, row 2
    // has 2.5, row 3 has 0.5, row 7 has 0. This also covers observations that must not contribute
    // to the fit.
    pr.prior[i] = i % 7 == 0 ? 0.0 : 0.5 + (i % 3);
    // Family 11 receives only the small nonnegative offsets 0 and 0.02; the others get offsets of
    // both signs, within 0.2 of zero.
    pr.offset[i] = family == 11 ? 0.02 * (i % 2) : 0.2 * std::cos(0.5 * i);
  }
  const std::vector<double> ridges = ridge_sequence();
  std::vector<Vec> best;
  for (const double r : ridges) {
    // The reference solve takes its ridge from the problem, so it has to be set before each call
    // to optimum().
    pr.ridge = r;
    best.push_back(pr.optimum());
  }
  const SolverCase solvers[] = {{"spectral", -1, 0}, {"cg-jacobi", 0, 1}, {"lsqr", 3, 0},
                                {"cholesky", 5, 0}};
  for (const SolverCase& s : solvers) {
    for (const bool csc : {false, true}) {
      SCOPED_TRACE(std::string(s.name) + (csc ? " csc" : " dense"));
      const PathOutcome out = run_path(pr, csc, s, path_options(family), ridges);
      ASSERT_EQ(out.status, 0) << out.message;
      for (std::size_t l = 0; l < ridges.size(); ++l) {
        SCOPED_TRACE("ridge " + std::to_string(ridges[l]));
        EXPECT_EQ(out.info[l].converged, 1) << "termination " << out.info[l].termination;
        const Eigen::Map<const Vec> got(out.coef.data() + l * pr.P(), pr.P());
        // The tolerance is relative for large coefficients and absolute for small ones: a largest
        // entry of 4 allows an error of 4e-7, a largest entry of 0.2 still allows 1e-7.
        const double scale = std::max(1.0, best[l].lpNorm<Eigen::Infinity>());
        EXPECT_LE((got - best[l]).lpNorm<Eigen::Infinity>(), 1e-7 * scale)
            << "got  " << got.transpose() << "\nwant " << best[l].transpose();
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SomeFamilies, PathFamilies, ::testing::Values(0, 1, 3, 4, 5, 11, 13),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // Test name suffixes may hold only letters, digits and underscores, and
                           // must be unique, which the family number ensures.
                           return "Family" + std::to_string(info.param);
                         });

// A path of one value is the plain fit at that ridge, and a path repeated
// gives the same bits.
TEST(PathOfOne, IsThePlainFitBitForBit) {
  Problem pr = reference::make_problem(1, 120, 30, true, false, 0.0, 8);
  for (const bool csc : {false, true}) {
    for (const int solver : {-1, 0, 5}) {
      SCOPED_TRACE(std::to_string(solver) + (csc ? " csc" : " dense"));
      tvx_options o = path_options(1);
      o.relgtol = 1e-9;
      // The plain fit reads its ridge from here, while the path call gets the same 0.7 through its
      // sequence.
      o.ridge = 0.7;
      const SolverCase s{"", solver, 1};
      const PathOutcome path = run_path(pr, csc, s, o, {0.7});
      ASSERT_EQ(path.status, 0) << path.message;

      // This must equal the record run_path builds from s, field for field, inner tolerance
      // included; otherwise the two fits would differ in their bits for reasons unrelated to the
      // path.
      const tvx_krylov_options krylov{solver, 1, 1e-8, 0.0};
      const tvx_matrix m = pr.matrix(csc);
      std::vector<double> coef(static_cast<std::size_t>(pr.P()));
      tvx_info info{};
      char message[128] = "";
      ASSERT_EQ(tvx_fit_observed(&m, pr.y.data(), nullptr, &o, nullptr,
                                 solver < 0 ? nullptr : &krylov, nullptr, nullptr, coef.data(),
                                 &info, nullptr, 0, nullptr, message, sizeof message, 1u, 0u,
                                 nullptr, std::nan(""), nullptr),
                0)
          << message;
      EXPECT_EQ(path.coef, coef);
      // Comparing bytes also lets NaN fields match, which == on the fields would not. Both records
      // start out zeroed, so a field neither call writes agrees as well.
      EXPECT_EQ(std::memcmp(&path.info[0], &info, sizeof info), 0);

      const std::vector<double> ridges = ridge_sequence();
      // The repeat uses the full ten values, so state carried from one value to the next is part
      // of what must be reproducible.
      const PathOutcome a = run_path(pr, csc, s, o, ridges);
      const PathOutcome b = run_path(pr, csc, s, o, ridges);
      ASSERT_EQ(a.status, 0) << a.message;
      EXPECT_EQ(a.coef, b.coef);
    }
  }
}

// The spectral estimate is carried from value to value: along a path of
// close values it is built far fewer times than once per value.
TEST(PathCarry, SpectralEstimateIsReused) {
  Problem pr = reference::make_problem(3, 400, 60, true, false, 0.0, 21);
  std::vector<double> ridges;
  // Neighbouring values differ by a factor of 0.7: 10, 7, 4.9, down to about 0.2 at k = 11.
  for (int k = 0; k < 12; ++k) ridges.push_back(10.0 * std::pow(0.7, k));
  tvx_options o = path_options(3);
  o.relgtol = 1e-8;
  const PathOutcome out = run_path(pr, true, SolverCase{"spectral", -1, 0}, o, ridges);
  ASSERT_EQ(out.status, 0) << out.message;
  std::int64_t builds = 0;
  // restarts counts the builds of the estimate within one value's fit. One build for each of the
  // 12 values would sum to 12, which the strict bound below rejects.
  for (const tvx_info& i : out.info) builds += i.restarts;
  EXPECT_LT(builds, static_cast<std::int64_t>(ridges.size()));
}

// A rejected call must return 1 with the exact message and write neither coefficients nor records,
// so both are filled with known patterns first and compared afterwards.
TEST(PathValidation, BadSequencesLeaveOutputsAlone) {
  Problem pr = reference::make_problem(0, 30, 2, true, false, 0.0, 3);
  const double nan = std::nan("");
  struct Case {
    const char* what;
    std::vector<double> ridges;
    const char* message;
  };
  // The cases separate the checks. NaN compares false with everything, so a test for increasing
  // neighbours alone could let {1, NaN} through, and {1, -1} is correctly ordered but still
  // invalid.
  const Case cases[] = {
      {"increasing", {1.0, 2.0}, "ridge values must be non-increasing"},
      {"NaN", {1.0, nan}, "ridge values must be finite and nonnegative"},
      {"negative", {1.0, -1.0}, "ridge values must be finite and nonnegative"},
      {"infinite", {HUGE_VAL}, "ridge values must be finite and nonnegative"},
      {"empty", {}, "ridge path must not be empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const tvx_options o = path_options(0);
    const tvx_matrix m = pr.matrix(false);
    // data() of an empty vector may be null. Passing a valid address instead makes the length of 0
    // the only thing wrong with the empty case.
    const double dummy = 1.0;
    // Two blocks suffice, as the longest sequence above has two values.
    std::vector<double> coef(static_cast<std::size_t>(pr.P()) * 2, 9.0);
    std::vector<tvx_info> info(2);
    std::memset(info.data(), 0x5A, sizeof(tvx_info) * info.size());
    const std::vector<tvx_info> info_before = info;
    char message[128] = "";
    EXPECT_EQ(tvx_fit_path(&m, pr.y.data(), nullptr, &o, nullptr, nullptr, nullptr, nullptr,
                           c.ridges.empty() ? &dummy : c.ridges.data(),
                           static_cast<int64_t>(c.ridges.size()), coef.data(), info.data(),
                           message, sizeof message, 1u, 0u),
              1);
    EXPECT_STREQ(message, c.message);
    EXPECT_EQ(coef, std::vector<double>(coef.size(), 9.0));
    EXPECT_EQ(std::memcmp(info.data(), info_before.data(), sizeof(tvx_info) * info.size()), 0);
  }
}

// With predicted starts and the gap rule (the settings R uses), every value
// ends within a relative objective gap of 1e-8 of the independent optimum at
// its ridge, under the ordinary stop rules and inexact inner solves; the
// sequence has an uneven stretch, a repeated value and 0 at its end.
class PathGap : public ::testing::TestWithParam<int> {};

TEST_P(PathGap, EveryValueWithinItsGap) {
  const int family = GetParam();
  Problem pr = reference::make_problem(family, 300, 25, true, false, 0.0,
                                       900 + static_cast<std::uint64_t>(family));
  std::vector<double> ridges;
  // Six values per decade: 300 at k = 0, 30 at k = 6 and about 0.044 at k = 23. The division is
  // done in floating point, so the exponents are fractional.
  for (int k = 0; k < 24; ++k) ridges.push_back(300.0 * std::pow(10.0, -k / 6.0));
  // The usual ratio is about 0.68, so this drop to a fifth is the uneven stretch. The next line
  // repeats the value, which is allowed because the sequence only has to be non-increasing.
  ridges.push_back(ridges.back() * 0.2);
  ridges.push_back(ridges.back());
  ridges.push_back(0.0);
  std::vector<double> best;
  for (const double r : ridges) {
    pr.ridge = r;
    // Objectives are kept rather than coefficients, because the gap rule bounds the objective and
    // says nothing direct about the distance between solutions.
    best.push_back(pr.objective(pr.optimum()));
  }
  tvx_options o;
  // The library defaults are kept here instead of path_options, whose strict gradient tolerance
  // could hide a gap rule that stops too early.
  tvx_default_options(&o);
  o.family = family;
  tvx_path_options path;
  tvx_default_path_options(&path);
  path.gap_reltol = 1e-8;
  const SolverCase solvers[] = {{"spectral", -1, 0}, {"cg-jacobi", 0, 1}, {"cholesky", 5, 0}};
  for (const SolverCase& s : solvers) {
    for (const int predictor : {1, 0}) {
      SCOPED_TRACE(std::string(s.name) + (predictor ? "" : ", no prediction"));
      path.predictor = predictor;
      // The inner tolerance is 0.1, against 1e-8 in run_path, so accuracy has to come from the
      // outer iterations.
      const tvx_krylov_options krylov{s.solver, s.jacobi, 0.1, 0.0};
      const tvx_matrix m = pr.matrix(true);
      std::vector<double> coef(static_cast<std::size_t>(pr.P()) * ridges.size());
      std::vector<tvx_info> info(ridges.size());
      char message[128] = "";
      ASSERT_EQ(tvx_fit_path_options(&m, pr.y.data(), nullptr, &o, pr.family_options(),
                                     s.solver < 0 ? nullptr : &krylov, nullptr, nullptr,
                                     ridges.data(), static_cast<int64_t>(ridges.size()), &path,
                                     coef.data(), info.data(), message, sizeof message, 1u, 0u),
                0)
          << message;
      for (std::size_t l = 0; l < ridges.size(); ++l) {
        SCOPED_TRACE("value " + std::to_string(l) + ", ridge " + std::to_string(ridges[l]));
        EXPECT_EQ(info[l].converged, 1) << "termination " << info[l].termination;
        const Eigen::Map<const Vec> got(coef.data() + l * pr.P(), pr.P());
        // objective() and derivatives() below both depend on this ridge; with a stale value they
        // would be judged against another problem's optimum.
        pr.ridge = ridges[l];
        const double f = pr.objective(got);
        // The bound is one-sided, so a result that rounding puts slightly below the reference
        // passes. The absolute value keeps the sign right for negative objectives: at a best of
        // -200, f may lie at most 2e-6 above it.
        EXPECT_LE((f - best[l]) / std::fabs(best[l]), 1e-8);
        // The reported objective and gradient are those of the reported solution at its ridge.
        Vec g;
        reference::Mat H;
        pr.derivatives(got, g, H);
        EXPECT_NEAR(info[l].loss, f, 1e-12 * std::fabs(f));
        // The gradient is close to zero at a solution, so a purely relative tolerance would be too
        // tight; the added 1 gives an absolute floor of 1e-9.
        EXPECT_NEAR(info[l].gradnorm, g.norm(), 1e-9 * (1.0 + g.norm()));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SomeFamilies, PathGap, ::testing::Values(0, 1, 3, 5, 13),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Family" + std::to_string(info.param);
                         });

// Runs tvx_fit_path_options on CSC storage without weights or offsets. A null path is passed on as
// it is, and a negative solver again means no Krylov record.
PathOutcome run_tuned(Problem& pr, const tvx_path_options* path, const std::vector<double>& ridges,
                      int solver) {
  const tvx_krylov_options krylov{solver, 1, 0.1, 0.0};
  const tvx_matrix m = pr.matrix(true);
  tvx_options o = path_options(pr.family);
  // These two tolerances, and the Krylov record above, are repeated in
  // OffIsThePlainPathAndOnIsDeterministic, which compares bits with a direct call; change them in
  // both places together.
  o.gtol = 1e-7;
  o.relgtol = 1e-8;
  PathOutcome out;
  out.coef.assign(static_cast<std::size_t>(pr.P()) * ridges.size(), 9.0);
  out.info.resize(ridges.size());
  // The outputs get recognizable patterns, 9.0 and the byte 0x5A, which
  // BadSettingsLeaveOutputsAlone looks for after a rejected call.
  std::memset(out.info.data(), 0x5A, sizeof(tvx_info) * out.info.size());
  char message[128] = "";
  out.status = tvx_fit_path_options(&m, pr.y.data(), nullptr, &o, nullptr,
                                    solver < 0 ? nullptr : &krylov, nullptr, nullptr,
                                    ridges.data(), static_cast<int64_t>(ridges.size()), path,
                                    out.coef.data(), out.info.data(), message, sizeof message,
                                    1u, 0u);
  out.message = message;
  return out;
}

// Without settings (or with both off) the call is tvx_fit_path bit for bit;
// with them, repeated calls give the same bits and far fewer Newton steps.
TEST(PathSettings, OffIsThePlainPathAndOnIsDeterministic) {
  Problem pr = reference::make_problem(1, 400, 40, true, false, 0.0, 77);
  std::vector<double> ridges;
  // Eight values per decade, 30 in all, from 200 down to about 0.047.
  for (int k = 0; k < 30; ++k) ridges.push_back(200.0 * std::pow(10.0, -k / 8.0));
  for (const int solver : {-1, 0, 5}) {
    SCOPED_TRACE("solver " + std::to_string(solver));
    tvx_options o = path_options(1);
    o.gtol = 1e-7;
    o.relgtol = 1e-8;
    const tvx_krylov_options krylov{solver, 1, 0.1, 0.0};
    const tvx_matrix m = pr.matrix(true);
    std::vector<double> plain(static_cast<std::size_t>(pr.P()) * ridges.size());
    std::vector<tvx_info> plain_info(ridges.size());
    char message[128] = "";
    ASSERT_EQ(tvx_fit_path(&m, pr.y.data(), nullptr, &o, nullptr,
                           solver < 0 ? nullptr : &krylov, nullptr, nullptr, ridges.data(),
                           static_cast<int64_t>(ridges.size()), plain.data(), plain_info.data(),
                           message, sizeof message, 1u, 0u),
              0)
        << message;
    const tvx_path_options off{0, 0, 0.0};
    // The cast gives both list elements the same pointer type; a bare nullptr beside &off would
    // leave the list's type undeducible.
    for (const tvx_path_options* settings : {static_cast<const tvx_path_options*>(nullptr), &off}) {
      const PathOutcome same = run_tuned(pr, settings, ridges, solver);
      ASSERT_EQ(same.status, 0) << same.message;
      EXPECT_EQ(same.coef, plain);
      // plain_info started as zeros and same.info as 0x5A bytes, so equality also shows that the
      // calls filled the records completely.
      EXPECT_EQ(std::memcmp(same.info.data(), plain_info.data(),
                            sizeof(tvx_info) * plain_info.size()),
                0);
    }
    tvx_path_options on;
    tvx_default_path_options(&on);
    const PathOutcome a = run_tuned(pr, &on, ridges, solver);
    const PathOutcome b = run_tuned(pr, &on, ridges, solver);
    ASSERT_EQ(a.status, 0) << a.message;
    EXPECT_EQ(a.coef, b.coef);
    EXPECT_EQ(std::memcmp(a.info.data(), b.info.data(), sizeof(tvx_info) * a.info.size()), 0);
    // Steps are summed over the whole path, so a single value may take more steps with the
    // settings on as long as the total falls.
    std::int64_t steps_plain = 0, steps_tuned = 0;
    for (std::size_t l = 0; l < ridges.size(); ++l) {
      steps_plain += plain_info[l].iterations;
      steps_tuned += a.info[l].iterations;
    }
    EXPECT_LT(steps_tuned, steps_plain);
  }
}

TEST(PathSettings, BadSettingsLeaveOutputsAlone) {
  Problem pr = reference::make_problem(0, 30, 2, true, false, 0.0, 3);
  const std::vector<double> ridges = {2.0, 1.0};
  struct Case {
    const char* what;
    tvx_path_options path;
    const char* message;
  };
  // Each case has one bad field, so the message identifies the check that fired. The gap range is
  // half-open: 0 is valid and turns the rule off, while 1 is already rejected.
  const Case cases[] = {
      {"predictor 2", {2, 0, 1e-9}, "path predictor must be 0 or 1"},
      {"negative gap", {1, 0, -1e-9}, "path gap_reltol must be finite and in [0, 1)"},
      {"gap of 1", {1, 0, 1.0}, "path gap_reltol must be finite and in [0, 1)"},
      {"NaN gap", {1, 0, std::nan("")}, "path gap_reltol must be finite and in [0, 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PathOutcome out = run_tuned(pr, &c.path, ridges, 0);
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.message, c.message);
    EXPECT_EQ(out.coef, std::vector<double>(out.coef.size(), 9.0));
    // run_tuned does not return the state before the call, so its fill pattern is rebuilt here and
    // must stay the same as there.
    std::vector<tvx_info> untouched(ridges.size());
    std::memset(untouched.data(), 0x5A, sizeof(tvx_info) * untouched.size());
    EXPECT_EQ(std::memcmp(out.info.data(), untouched.data(), sizeof(tvx_info) * untouched.size()),
              0);
  }
  // Starting from zeros ensures that the values 1 and 1e-8 checked below were written by the call.
  tvx_path_options defaults{};
  tvx_default_path_options(&defaults);
  EXPECT_EQ(defaults.predictor, 1);
  EXPECT_EQ(defaults.gap_reltol, 1e-8);
  // A null pointer has to be tolerated; the check is simply that the call returns.
  tvx_default_path_options(nullptr);
}

}  // namespace
