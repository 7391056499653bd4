// The penalised objective, the hot gradient and weight passes, and the
// starting predictor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "family_test_util.h"

namespace {

using tavrix::Family;
using tavrix::Index;
using tavrix::Vector;
using tavrix_test::default_params;
using tavrix_test::make_family;
using tavrix_test::normal_cdf;

// Checks the fitting quantities of a family against its per-observation kernel, terms(), and
// against closed forms. fixture() supplies a family with matching responses and predictor for each
// id from 0 to 13, and the objective and pass tests start from it. Many comparisons are exact, so
// they fix the order of floating-point operations as well as the formula. The starting predictor
// is tested separately, from responses alone, with means clamped away from the ends of their
// range.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Equals 2^-26, the clamp the starting values expect for means at the edge of their range; its log
// is -26 log 2.
constexpr double kDelta = 1.4901161193847656e-08;

// Shared by all the fixtures through a pointer, so it must outlive them. Each binomial response in
// fixture() stays within its entry here, such as 7 of 10.
const double kTrials[] = {1, 4, 10, 3, 2, 5};

// Six observations with responses each family accepts.
struct Fixture {
  Family family;
  std::vector<double> y;
  Vector eta;
};

// The same tau, power, theta and trials are passed for every id; only the responses and, for the
// inverse link, the predictor depend on the family.
Fixture fixture(int id, bool intercept_unpenalized = false, double ridge = 0.7) {
  tvx_family_options params = default_params();
  params.trials = kTrials;
  params.trials_length = 6;
  params.tau = 0.35;
  params.power = 1.4;
  params.theta = 2.5;
  std::vector<double> y;
  // Binary responses go to 1 and 2, counts with zeros to 3, 5 and 12, strictly positive values to
  // 4, 10 and 11, and real values of either sign to the default. The binomial case includes 2.5,
  // since the objective, unlike the likelihood, is evaluated for fractional responses.
  switch (id) {
    case 1:
    case 2: y = {0, 1, 1, 0, 1, 0}; break;
    case 3:
    case 5:
    case 12: y = {0, 1, 4, 2, 0, 7}; break;
    case 4:
    case 10:
    case 11: y = {0.5, 1, 3.2, 2, 0.1, 6}; break;
    case 13: y = {1, 0, 7, 3, 1, 2.5}; break;
    default: y = {-1.2, 0.3, 2.5, 0, 4.1, -0.7}; break;
  }
  Vector eta(6);
  eta << -1.3, 0.2, 1.7, -0.4, 0.9, 2.2;
  // The inverse link needs a positive predictor: -1.3 becomes 1.4 and 0.2 becomes 0.3.
  if (id == 11) eta = eta.cwiseAbs().array() + 0.1;
  return {make_family(id, params, intercept_unpenalized, ridge), y, eta};
}

// These values and their squares 0.25, 1.5625 and 4 are exact in binary, so summing them adds no
// rounding error.
Vector coefficients() {
  Vector beta(3);
  beta << 0.5, -1.25, 2.0;
  return beta;
}

// The objective is the penalty plus the kernel losses added in observation order.
TEST(PenalizedObjective, PenaltyThenLossesInOrderForEveryFamily) {
  const Vector beta = coefficients();
  for (int id = 0; id <= 13; ++id) {
    for (bool unpenalized : {false, true}) {
      SCOPED_TRACE(testing::Message() << "family " << id << " unpenalized " << unpenalized);
      const Fixture f = fixture(id, unpenalized);
      double squares = 0.0;
      // Coefficient 0 is the intercept and is skipped when unpenalised. The sum is 5.8125 with it
      // and 5.5625 without, giving penalties of about 2.034 and 1.947.
      for (Index j = unpenalized ? 1 : 0; j < beta.size(); ++j) squares += beta[j] * beta[j];
      double expected = 0.5 * 0.7 * squares;
      // The Gaussian path sums the squared residuals first and halves once, whereas the other
      // families add each loss to the penalty in turn. The two orders can round differently, so
      // each needs its own expected value.
      if (id == 0) {
        double residuals = 0.0;
        for (int i = 0; i < 6; ++i) residuals += (f.eta[i] - f.y[i]) * (f.eta[i] - f.y[i]);
        expected += 0.5 * residuals;
      } else {
        for (int i = 0; i < 6; ++i) expected += f.family.terms(f.eta[i], f.y[i], i).loss;
      }
      // Equality is exact, so reordering the additions or adding the penalty last could fail here
      // even with correct mathematics.
      EXPECT_EQ(f.family.penalized_objective(f.eta, f.y.data(), beta), expected);
    }
  }
}

// Independent closed forms of two objectives, and the intercept left out of the penalty.
TEST(PenalizedObjective, ClosedFormsWithAndWithoutThePenalisedIntercept) {
  const Vector beta = coefficients();
  const double full_penalty = 0.5 * 0.7 * (0.25 + 1.5625 + 4.0);
  const double slope_penalty = 0.5 * 0.7 * (1.5625 + 4.0);

  const Fixture poisson = fixture(3);
  double poisson_loss = 0.0;
  // The loss leaves out lgamma(y + 1), which does not depend on eta; log_likelihood does include
  // it.
  for (int i = 0; i < 6; ++i) poisson_loss += std::exp(poisson.eta[i]) - poisson.y[i] * poisson.eta[i];
  EXPECT_NEAR(poisson.family.penalized_objective(poisson.eta, poisson.y.data(), beta),
              poisson_loss + full_penalty, 1e-13);
  const Fixture poisson_u = fixture(3, true);
  EXPECT_NEAR(poisson_u.family.penalized_objective(poisson_u.eta, poisson_u.y.data(), beta),
              poisson_loss + slope_penalty, 1e-13);

  const Fixture logistic = fixture(1, true);
  double logistic_loss = 0.0;
  for (int i = 0; i < 6; ++i) {
    const double p = 1.0 / (1.0 + std::exp(-logistic.eta[i]));
    logistic_loss -= logistic.y[i] * std::log(p) + (1.0 - logistic.y[i]) * std::log(1.0 - p);
  }
  EXPECT_NEAR(logistic.family.penalized_objective(logistic.eta, logistic.y.data(), beta),
              logistic_loss + slope_penalty, 1e-13);

  // Without ridge the coefficients do not matter at all.
  const Fixture gaussian = fixture(0, false, 0.0);
  double rss = 0.0;
  for (int i = 0; i < 6; ++i) rss += (gaussian.y[i] - gaussian.eta[i]) * (gaussian.y[i] - gaussian.eta[i]);
  // Scaling the coefficients by 1e6 would make even a tiny leftover penalty far exceed the
  // tolerance.
  EXPECT_NEAR(gaussian.family.penalized_objective(gaussian.eta, gaussian.y.data(), beta * 1e6),
              0.5 * rss, 1e-13);
}

TEST(PenalizedObjective, OutsideTheDomainIsInfinite) {
  struct Case {
    const char* name;
    int id;
    Index eta_index;
    double eta_value;
    Index beta_index;
    double beta_value;
  };
  // An index of -1 leaves that vector unchanged, so each row spoils a single entry. Two rows hold
  // values the penalty cannot turn into +inf by itself: an unpenalised intercept is not in the
  // sum, and with zero ridge an infinite square gives 0 * inf = NaN.
  const Case cases[] = {
      {"NaN predictor", 3, 2, kNaN, -1, 0},
      {"infinite predictor", 0, 0, kInf, -1, 0},
      {"minus infinite predictor", 1, 5, -kInf, -1, 0},
      {"NaN coefficient", 0, -1, 0, 1, kNaN},
      {"infinite unpenalised intercept", 8, -1, 0, 0, kInf},
      {"infinite coefficient with zero ridge", 4, -1, 0, 2, -kInf},
      {"inverse link at zero", 11, 3, 0.0, -1, 0},
      {"inverse link below zero", 11, 0, -1.0, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f = fixture(c.id, true, c.id == 4 ? 0.0 : 0.7);
    Vector beta = coefficients();
    if (c.eta_index >= 0) f.eta[c.eta_index] = c.eta_value;
    if (c.beta_index >= 0) beta[c.beta_index] = c.beta_value;
    EXPECT_EQ(f.family.penalized_objective(f.eta, f.y.data(), beta), kInf);
  }
  // The unmodified inverse-link fixture gives a finite objective, showing that the infinities
  // above come from the altered entry.
  const Fixture positive = fixture(11);
  EXPECT_TRUE(std::isfinite(positive.family.penalized_objective(positive.eta, positive.y.data(),
                                                                coefficients())));
}

// The passes write exactly the kernel's values, touch nothing of the caller's
// and repeat bit for bit.
TEST(FamilyPasses, MatchTheKernelLeaveInputsAloneAndRepeat) {
  for (int id = 0; id <= 13; ++id) {
    SCOPED_TRACE(testing::Message() << "family " << id);
    const Fixture f = fixture(id);
    const std::vector<double> y_before = f.y;
    const Vector eta_before = f.eta;
    double trials_before[6];
    std::memcpy(trials_before, kTrials, sizeof kTrials);

    // Filling with NaN exposes any entry a pass fails to write, since NaN never equals the
    // kernel's value.
    Vector g = Vector::Constant(6, kNaN);
    Vector w = Vector::Constant(6, kNaN);
    f.family.gradient_terms(f.eta, f.y.data(), g);
    f.family.weight_terms(f.eta, f.y.data(), w);
    for (int i = 0; i < 6; ++i) {
      const tavrix::FamilyTerms t = f.family.terms(f.eta[i], f.y[i], i);
      EXPECT_EQ(g[i], t.gradient) << i;
      EXPECT_EQ(w[i], t.weight) << i;
    }

    // These buffers start without the NaN fill, so a pass whose result depended on the old
    // contents of its output could differ here.
    Vector g2(6);
    Vector w2(6);
    f.family.gradient_terms(f.eta, f.y.data(), g2);
    f.family.weight_terms(f.eta, f.y.data(), w2);
    // Comparing bytes is stricter than ==, which treats 0.0 and -0.0 as equal.
    EXPECT_EQ(std::memcmp(g.data(), g2.data(), 6 * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(w.data(), w2.data(), 6 * sizeof(double)), 0);

    EXPECT_EQ(std::memcmp(f.y.data(), y_before.data(), 6 * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(f.eta.data(), eta_before.data(), 6 * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(kTrials, trials_before, sizeof kTrials), 0);
  }
}

// Outputs may be views into larger storage.
TEST(FamilyPasses, WriteIntoSegmentsOfLargerVectors) {
  const Fixture f = fixture(5);
  // The segment covers indices 2 to 7; the -7.0 in the two slots on either side reveals a write
  // outside it.
  Vector storage = Vector::Constant(10, -7.0);
  f.family.gradient_terms(f.eta, f.y.data(), storage.segment(2, 6));
  EXPECT_EQ(storage[0], -7.0);
  EXPECT_EQ(storage[1], -7.0);
  EXPECT_EQ(storage[8], -7.0);
  EXPECT_EQ(storage[9], -7.0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(storage[2 + i], f.family.terms(f.eta[i], f.y[i], i).gradient);
}

struct StartCase {
  const char* name;
  int id;
  std::vector<double> y;
  const double* trials;
  double expected;
  double tolerance;
};

// Responses 1 and 3 give proportions 0.5 and 0.75, whose plain mean is 0.625. Pooling the counts
// as 4 / 6 would give a different start, so the row tells the two apart.
const double kStartTrials[] = {2, 4};

TEST(InitialPredictor, MeanThroughTheLinkWithClampedEnds) {
  // Each expectation is the link applied to the mean response: Poisson {0, 1, 5} has mean 2 and
  // starts at log 2. Means at an end are clamped first, so all zeros under a log link give
  // log(kDelta), and an inverse-link mean of 1e-10 is raised to 2^-26 and starts at 2^26.
  const StartCase cases[] = {
      {"gaussian mean", 0, {1, 2, 6}, nullptr, 3.0, 0},
      {"quantile mean", 6, {-1, 2}, nullptr, 0.5, 0},
      {"student mean", 9, {-3, 0, 1.5}, nullptr, -0.5, 0},
      {"poisson all zero", 3, {0, 0, 0}, nullptr, -26.0 * std::log(2.0), 1e-15},
      {"poisson", 3, {0, 1, 5}, nullptr, std::log(2.0), 1e-15},
      {"gamma log", 4, {1, 2, 6}, nullptr, std::log(3.0), 1e-15},
      {"negative binomial all zero", 5, {0, 0}, nullptr, std::log(kDelta), 1e-15},
      {"gaussian log", 10, {2, 4}, nullptr, std::log(3.0), 1e-15},
      {"tweedie", 12, {0, 4}, nullptr, std::log(2.0), 1e-15},
      {"gamma inverse", 11, {1, 2, 6}, nullptr, 1.0 / 3.0, 1e-16},
      {"gamma inverse tiny mean", 11, {1e-10, 1e-10}, nullptr, std::ldexp(1.0, 26), 0},
      {"logistic all one", 1, {1, 1, 1}, nullptr, std::log((1.0 - kDelta) / kDelta), 1e-14},
      {"logistic all zero", 1, {0, 0}, nullptr, -std::log((1.0 - kDelta) / kDelta), 1e-14},
      {"logistic", 1, {0, 1, 1, 1}, nullptr, std::log(3.0), 1e-15},
      {"binomial without trials", 13, {0, 1, 1}, nullptr, std::log(2.0), 1e-15},
      {"binomial proportions", 13, {1, 3}, kStartTrials, std::log(0.625 / 0.375), 1e-15},
      // Probit: Phi^-1 of the clamped mean, references from R's qnorm.
      {"probit half", 2, {0, 0, 1, 1}, nullptr, 0.0, 1e-15},
      {"probit quarter", 2, {0, 0, 0, 1}, nullptr, -0.67448975019608171, 1e-15},
      {"probit 0.3", 2, {1, 0, 0, 1, 0, 0, 0, 1, 0, 0}, nullptr, -0.52440051270804067, 1e-15},
      {"probit all zero", 2, {0, 0, 0}, nullptr, -5.54259405780293957, 1e-14},
      // Near 1, Phi is resolved only to 2^-53, i.e. to 1e-9 in x at this slope.
      {"probit all one", 2, {1, 1}, nullptr, 5.54259405780293957, 1e-9},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    tvx_family_options params = default_params();
    if (c.trials != nullptr) {
      params.trials = c.trials;
      params.trials_length = static_cast<std::int64_t>(c.y.size());
    }
    const double start =
        make_family(c.id, params).initial_predictor(c.y.data(), static_cast<Index>(c.y.size()));
    // A tolerance of zero asks for exact equality, used where the mean and link involve no
    // rounding.
    if (c.tolerance == 0) {
      EXPECT_EQ(start, c.expected);
    } else {
      EXPECT_NEAR(start, c.expected, c.tolerance);
    }
  }
}

// The probit start is the midpoint of a bisection bracket of width 20 / 2^60
// around Phi^-1(d).
TEST(InitialPredictor, ProbitBisectionBracketsTheQuantile) {
  const std::vector<double> y = {1, 1, 1, 0, 0, 0, 0};
  // The mean 3 / 7 lies well inside the clamp, so the start is the plain quantile, about -0.18.
  const double d = 3.0 / 7.0;
  const double start = make_family(2).initial_predictor(y.data(), 7);
  const double half_width = 10.0 / std::ldexp(1.0, 60);
  // Phi is increasing, so the quantile must lie between the two shifted points. The shift is about
  // 1.7e-17, more than half the 2.8e-17 spacing of doubles near -0.18, so it still moves start to
  // the neighbouring double instead of rounding away.
  EXPECT_LE(normal_cdf(start - 2 * half_width), d);
  EXPECT_GE(normal_cdf(start + 2 * half_width), d);
}

}  // namespace
