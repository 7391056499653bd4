// The per-observation kernel of every family: its gradient against a finite
// difference of its loss, its weight against the curvature it stands for, and
// the values at the extremes where floors, clamps and the exponent cap act.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "family_test_util.h"

namespace {

using tavrix::Family;
using tavrix::FamilyTerms;
using tavrix_test::default_params;
using tavrix_test::make_family;
using tavrix_test::normal_cdf;

// Evaluates the per-observation kernel directly through Family::terms, without running a fit. Two
// tables drive the main tests: kernel_cases pairs each family with grids and with the regions
// where finite differences mean something, and edge_cases lists values at points where a floor,
// clamp or cap takes over from the plain formula. Grid points go through derivative and
// weight_reference, edge points through expect_field. Most weight references differentiate the
// kernel's own gradient, so they are only as good as the check of that gradient against the loss.
// The smaller tests at the end each cover one behaviour.
constexpr double kEps = 2.220446049250313e-16;
constexpr double kInf = std::numeric_limits<double>::infinity();

// What the curvature weight stands for.
enum class WeightRule {
  kExact,         // d2 loss / d eta2 at the observed response
  kExpected,      // d2 loss / d eta2 at y = mean, i.e. the Fisher information of a GLM
  kProbitFisher,  // Bernoulli Fisher information: E over y in {0, 1} of d2 loss
  kReweighted,    // Student t: (d loss / d eta) / (eta - y)
};

using Region = std::function<bool(double eta, double y)>;

// Every eta is combined with every y. The two regions only switch off the derivative comparisons;
// finiteness and the lower bound of the weight are checked at each pair, so a grid may reach well
// past its regions.
struct KernelCase {
  const char* name;
  int id;
  tvx_family_options params;
  std::vector<double> etas;
  std::vector<double> ys;
  Region gradient_smooth;  // no floor, clamp or cap within reach of the stencil
  // Separate from the gradient's region because the weight can hit its floor while the gradient is
  // still smooth. The logistic weight decays like exp(-|eta|) and reaches 1e-12 near |eta| = 27.6,
  // hence its bound of 25.
  Region weight_smooth;
  WeightRule rule;
};

// The bounds are captured by value, since the returned function outlives this call.
Region between(double lo, double hi) {
  return [lo, hi](double eta, double) { return eta >= lo && eta <= hi; };
}
Region everywhere() {
  return [](double, double) { return true; };
}
// The step is at most 1e-3 and the stencil reaches two steps, or 2e-3, so a margin of 3e-3 keeps
// all its points on one side of the kink. Student t also needs a nonzero residual because its
// reference divides by it.
Region off_residual_zero(double margin) {
  return [margin](double eta, double y) { return std::fabs(y - eta) > margin; };
}

tvx_family_options with_theta(double theta) {
  tvx_family_options p = default_params();
  p.theta = theta;
  return p;
}
tvx_family_options with_power(double power) {
  tvx_family_options p = default_params();
  p.power = power;
  return p;
}
// Only the pointer is stored, so the number must outlive the parameters and every Family that
// reads through them. The length of 1 makes observation 0 the only valid index.
tvx_family_options with_trials(const double* trials) {
  tvx_family_options p = default_params();
  p.trials = trials;
  p.trials_length = 1;
  return p;
}
tvx_family_options residual_params() {
  tvx_family_options p = default_params();
  p.tau = 0.3;
  p.smoothing = 0.1;
  p.delta = 0.25;
  p.nu = 4.0;
  p.sigma = 1.5;
  return p;
}

// These have static storage because the case table keeps their addresses after kernel_cases
// returns.
const double kSevenTrials = 7.0;
const double kHalfTrial = 0.5;

std::vector<KernelCase> kernel_cases() {
  // Covers both sides of the exponent cap at 700, while -800 makes exp(eta) underflow to zero.
  const std::vector<double> log_grid = {-800, -40, -20, -5, -1, 0, 0.5, 3, 40, 690, 700, 800};
  // Starts at -700 rather than -800 because the gamma loss contains y * exp(-eta). With y = 5 this
  // is about 5e304 at -700, still finite as the test demands, but it overflows at -800.
  const std::vector<double> gamma_grid = {-700, -40, -20, -5, -1, 0, 0.5, 3, 40, 690, 700, 800};
  const std::vector<double> logistic_grid = {-1000, -40, -20, -3, 0, 0.7, 5, 30, 1000};
  // Includes both -10 and the next double below it, so the kernel is checked on either side of
  // that point.
  const std::vector<double> probit_grid = {-40, -12, -10, std::nextafter(-10.0, -kInf), -3, -0.5,
                                           0, 2, 8, 10.5, 40};
  const std::vector<double> residual_grid = {-1000, -40, -3, -0.7, 0, 0.3, 1.5, 2.5, 40, 1000};
  const std::vector<double> residual_ys = {-2, 0, 1.5};
  tvx_family_options huber_wide = residual_params();
  huber_wide.delta = 1.0;

  // Region bounds follow from the floors. A variance mu^p drops below kEps when eta is under about
  // -36.04 / p: -36 for Poisson, -18 for gamma, -24 for Tweedie 1.5 and -30 for Tweedie 1.2. Where
  // the weight equals mu, its floor of 1e-12 is met sooner, near -27.6, hence -27. The upper bound
  // of 699 keeps the stencil clear of the cap at 700.
  return {
      {"gaussian", 0, default_params(), residual_grid, residual_ys, everywhere(), everywhere(),
       WeightRule::kExact},
      {"logistic", 1, default_params(), logistic_grid, {0, 1}, everywhere(), between(-25, 25),
       WeightRule::kExact},
      {"probit", 2, default_params(), probit_grid, {0, 1}, everywhere(), between(-6, 6),
       WeightRule::kProbitFisher},
      {"poisson", 3, default_params(), log_grid, {0, 1, 7}, between(-36, 699), between(-27, 699),
       WeightRule::kExact},
      {"gamma log", 4, default_params(), gamma_grid, {0.2, 1, 5}, between(-18, 699),
       between(-18, 699), WeightRule::kExpected},
      {"negative binomial", 5, with_theta(2.5), log_grid, {0, 2, 10}, between(-36, 699),
       between(-27, 699), WeightRule::kExpected},
      {"negative binomial small theta", 5, with_theta(1e-6), log_grid, {0, 2, 10},
       between(-36, 699), between(-27, 699), WeightRule::kExpected},
      {"negative binomial large theta", 5, with_theta(1e6), log_grid, {0, 2, 10},
       between(-36, 699), between(-27, 699), WeightRule::kExpected},
      {"quantile", 6, residual_params(), residual_grid, residual_ys, everywhere(), everywhere(),
       WeightRule::kExact},
      // The loss has no second derivative at r = 0, so the stencil must not straddle it.
      {"expectile", 7, residual_params(), residual_grid, residual_ys, off_residual_zero(3e-3),
       off_residual_zero(3e-3), WeightRule::kExact},
      {"pseudo-huber narrow", 8, residual_params(), residual_grid, residual_ys, everywhere(),
       everywhere(), WeightRule::kExact},
      {"pseudo-huber wide", 8, huber_wide, residual_grid, residual_ys, everywhere(), everywhere(),
       WeightRule::kExact},
      {"student t", 9, residual_params(), residual_grid, residual_ys, everywhere(),
       off_residual_zero(1e-2), WeightRule::kReweighted},
      {"gaussian log", 10, default_params(), {-800, -40, -13, -5, -1, 0, 0.5, 3, 40, 300},
       {0.2, 3}, between(-1000, 350), between(-13, 350), WeightRule::kExpected},
      {"gamma inverse", 11, default_params(), {-5, -1, 0, 1e-9, 0.01, 0.5, 3, 40, 800, 1e5, 1e9},
       {0.2, 3}, between(1e-3, 6e7), between(1e-3, 1e6), WeightRule::kExact},
      {"tweedie 1.5", 12, with_power(1.5), log_grid, {0, 0.4, 6}, between(-24, 699),
       between(-24, 699), WeightRule::kExpected},
      {"tweedie 1.2", 12, with_power(1.2), log_grid, {0, 0.4, 6}, between(-30, 699),
       between(-30, 699), WeightRule::kExpected},
      {"tweedie 1", 12, with_power(1.0), log_grid, {0, 0.4, 6}, between(-36, 699),
       between(-27, 699), WeightRule::kExpected},
      // Its Poisson loss differs from the true one by a factor mu^(1-p), visible at large eta.
      {"tweedie 1+1e-9", 12, with_power(1.0 + 1e-9), log_grid, {0, 0.4, 6}, between(-36, 50),
       between(-27, 699), WeightRule::kExpected},
      {"tweedie 2", 12, with_power(2.0), gamma_grid, {0, 0.4, 6}, between(-18, 699),
       between(-18, 699), WeightRule::kExpected},
      {"binomial 7 trials", 13, with_trials(&kSevenTrials), logistic_grid, {0, 3, 7},
       between(-36, 36), between(-25, 25), WeightRule::kExact},
      {"binomial half trial", 13, with_trials(&kHalfTrial), logistic_grid, {0, 0.25, 0.5},
       between(-35, 35), between(-25, 25), WeightRule::kExact},
  };
}

// Fourth-order central difference of f at x.
template <class F>
double derivative(const F& f, double x, double h) {
  // Weighting the two differences 8 to -1 cancels the h^2 error term. For f = x^2 at x = 1 with h
  // = 0.1 this is (8 * 0.4 - 0.8) / 1.2 = 2.
  return (8.0 * (f(x + h) - f(x - h)) - (f(x + 2.0 * h) - f(x - 2.0 * h))) / (12.0 * h);
}

// Below 1 the step shrinks with eta, so the stencil never crosses zero: eta = 1e-9 gives h =
// 1e-12. An eta of exactly zero needs the fixed step, since a zero step would divide by zero.
double step_for(double eta) { return eta == 0.0 ? 1e-3 : 1e-3 * std::min(1.0, std::fabs(eta)); }

struct Reference {
  double value;
  double noise;  // size of the differenced values, which bounds the rounding error
};

// Largest |f| over the stencil of derivative().
template <class F>
double stencil_size(const F& f, double x, double h) {
  double size = 0.0;
  // The centre is left out because derivative never evaluates f there.
  for (double k : {-2.0, -1.0, 1.0, 2.0}) size = std::max(size, std::fabs(f(x + k * h)));
  return size;
}

Reference weight_reference(const Family& family, WeightRule rule, double eta, double y, double h) {
  // The response is copied into the inner function, as the parameter is gone once the outer one
  // returns; the family is only referenced and must stay alive.
  const auto gradient_at = [&family](double response) {
    return [&family, response](double e) { return family.terms(e, response, 0).gradient; };
  };
  switch (rule) {
    case WeightRule::kExact: {
      const auto g = gradient_at(y);
      return {derivative(g, eta, h), stencil_size(g, eta, h)};
    }
    case WeightRule::kExpected: {
      // The gradient at y = mean is near zero, but its parts are of the weight's size.
      const auto g = gradient_at(family.terms(eta, y, 0).mean);
      const double value = derivative(g, eta, h);
      return {value, stencil_size(g, eta, h) + std::fabs(value)};
    }
    case WeightRule::kProbitFisher: {
      // The response is 1 with probability p and 0 otherwise, so the expected curvature is the mix
      // of the two derivatives with those weights. The noise takes both sizes in full, which
      // bounds the mix because p is at most 1.
      const double p = normal_cdf(eta);
      const auto g1 = gradient_at(1.0);
      const auto g0 = gradient_at(0.0);
      return {p * derivative(g1, eta, h) + (1.0 - p) * derivative(g0, eta, h),
              stencil_size(g1, eta, h) + stencil_size(g0, eta, h)};
    }
    case WeightRule::kReweighted: {
      const auto loss = [&](double e) { return family.terms(e, y, 0).loss; };
      // Differentiates the loss rather than using the kernel's gradient, and needs eta != y, which
      // the case's weight region guarantees.
      return {derivative(loss, eta, h) / (eta - y), stencil_size(loss, eta, h) / std::fabs(eta - y)};
    }
  }
  // Reached only by a value outside the enumeration; it gives every path a return.
  return {0.0, 0.0};
}

TEST(FamilyKernel, GradientAndWeightMatchTheLossTheyDeriveFrom) {
  for (const KernelCase& c : kernel_cases()) {
    const Family family = make_family(c.id, c.params);
    for (double y : c.ys) {
      for (double eta : c.etas) {
        SCOPED_TRACE(testing::Message() << c.name << " eta=" << eta << " y=" << y);
        const FamilyTerms t = family.terms(eta, y, 0);
        EXPECT_TRUE(std::isfinite(t.mean));
        EXPECT_TRUE(std::isfinite(t.gradient));
        EXPECT_TRUE(std::isfinite(t.loss));
        EXPECT_TRUE(std::isfinite(t.weight));
        // The Gaussian weight is the constant 1 and must match exactly; the other families share a
        // lower floor of 1e-12.
        if (c.id == 0) {
          EXPECT_EQ(t.weight, 1.0);
        } else {
          EXPECT_GE(t.weight, 1e-12);
        }

        const double h = step_for(eta);
        if (c.gradient_smooth(eta, y)) {
          const auto loss = [&](double e) { return family.terms(e, y, 0).loss; };
          // The last term allows for rounding: an error of about kEps * |loss| in each value is
          // divided by h. A loss of 1 with h = 1e-3 adds about 4.4e-11.
          const double tolerance =
              1e-7 * std::fabs(t.gradient) + 1e-9 + 100.0 * kEps * (1.0 + std::fabs(t.loss)) / h;
          EXPECT_NEAR(t.gradient, derivative(loss, eta, h), tolerance) << "gradient";
        }
        if (c.weight_smooth(eta, y)) {
          const Reference ref = weight_reference(family, c.rule, eta, y, h);
          // Rounding scales with the gradients being subtracted, not with the weight. For the
          // Gaussian at eta = 1000 and y = -2 the gradient is 1002 but the weight is 1, and the
          // noise term allows about 2.2e-8.
          const double tolerance = 1e-6 * std::fabs(t.weight) + 100.0 * kEps * (1.0 + ref.noise) / h;
          EXPECT_NEAR(t.weight, ref.value, tolerance) << "weight";
        }
      }
    }
  }
}

// Expected kernel values at the extremes; NaN leaves a field unchecked, rtol 0 asks
// for bit equality.
struct EdgeCase {
  const char* name;
  int id;
  tvx_family_options params;
  double eta;
  double y;
  // Initialised in the order mean, gradient, weight, loss.
  FamilyTerms expected;
  double rtol;
};

constexpr double kUnchecked = std::numeric_limits<double>::quiet_NaN();

// Sets the parameters behind the zero-residual entries. With tau = 0.3 the quantile gradient is
// 0.5 - 0.3 = 0.2; with nu = 4 and sigma = 1.5 the Student t weight is (nu + 1) / (nu * sigma^2) =
// 5 / 9.
tvx_family_options residual_with(double tau, double nu, double sigma) {
  tvx_family_options p = default_params();
  p.tau = tau;
  p.nu = nu;
  p.sigma = sigma;
  return p;
}

std::vector<EdgeCase> edge_cases() {
  // The mean at any eta above 700. The cap acts inside the exponential only: at eta = 800 and y =
  // 2 the Poisson loss still subtracts 2 * 800 = 1600, whereas the gamma loss adds 700, the log of
  // the capped mean.
  const double e700 = std::exp(700.0);
  const double mu13 = std::exp(1.3);
  // About 4.2e-18, below kEps, so the variance in the denominator becomes kEps. The Poisson
  // gradient for y = 2 is then about -0.038 instead of -2.
  const double mu40 = std::exp(-40.0);
  // About 2.1e-9, itself above kEps, but its square is not, so the floor acts on the gamma
  // variance and the weight falls from 1 to about 0.019.
  const double mu20 = std::exp(-20.0);
  const double mu30 = std::exp(-30.0);
  const double p13 = std::exp(-40.0) / (1.0 + std::exp(-40.0));
  // The binomial variance uses a probability clamped to kEps, while the reported mean keeps the
  // unclamped p13.
  const double v13 = kEps * (1.0 - kEps);
  // The lower clamp on the inverse-link predictor, equal to sqrt(kEps). A predictor of -1
  // therefore gives the mean 2^26, the weight 2^52 and -log(d26) = 26 log 2 in the loss.
  const double d26 = std::ldexp(1.0, -26);
  // Reciprocals are used because the product theta * mu, about 1e300 * 1e304, would overflow.
  const double nb_big = 1.0 / (1.0 / 1e300 + 1.0 / e700);
  const double nb_small = 1.0 / (1.0 / 1e-5 + 1.0 / e700);
  // For a zero response the Tweedie loss is mu^(2-p) / (2-p). At eta = -800 and p = 1.9 the mean
  // underflows to 0, yet the expected loss is exp(-80) / 0.1, so the power has to come from eta
  // and not from the rounded mean.
  return {
      {"poisson capped mean", 3, default_params(), 800, 2,
       {e700, e700 - 2.0, e700, e700 - 1600.0}, 1e-15},
      {"poisson variance floor", 3, default_params(), -40, 2,
       {mu40, mu40 * (mu40 - 2.0) / kEps, 1e-12, mu40 + 80.0}, 1e-15},
      {"logistic far left y=1", 1, default_params(), -1000, 1, {0.0, -1.0, 1e-12, 1000.0}, 0},
      {"logistic far left y=0", 1, default_params(), -1000, 0, {0.0, 0.0, 1e-12, 0.0}, 0},
      {"logistic far right y=0", 1, default_params(), 1000, 0, {1.0, 1.0, 1e-12, 1000.0}, 0},
      {"probit series tail y=1", 2, default_params(), -40, 1,
       {kEps, -40.024968847207263723, 1e-12, 804.60844201375378817}, 1e-12},
      {"probit far side y=0", 2, default_params(), -40, 0, {kEps, 0.0, 1e-12, 0.0}, 0},
      {"probit far right y=1", 2, default_params(), 40, 1,
       {0.9999999999999998, kUnchecked, 1e-12, 0.0}, 0},
      {"probit fisher weight", 2, default_params(), 1.3, 1,
       {normal_cdf(1.3), kUnchecked, 0.33589321397645951835, kUnchecked}, 1e-14},
      {"gamma log at the cap", 4, default_params(), 800, 2,
       {e700, (e700 - 2.0) / e700, 1.0, 2.0 / e700 + 700.0}, 1e-15},
      {"gamma log variance floor", 4, default_params(), -20, 2,
       {mu20, mu20 * (mu20 - 2.0) / kEps, mu20 * mu20 / kEps, 2.0 / mu20 - 20.0}, 1e-14},
      {"negative binomial huge theta at cap", 5, with_theta(1e300), 800, 2,
       {e700, nb_big * (1.0 - 2.0 / e700), nb_big, kUnchecked}, 1e-14},
      {"negative binomial tiny theta at cap", 5, with_theta(1e-5), 800, 2,
       {e700, nb_small * (1.0 - 2.0 / e700), nb_small, (1e-5 + 2.0) * 700.0 - 1600.0}, 1e-13},
      {"negative binomial variance floor", 5, with_theta(2.5), -40, 2,
       {mu40, mu40 * (mu40 - 2.0) / kEps, 1e-12, 4.5 * std::log(2.5 + mu40) + 80.0}, 1e-15},
      {"tweedie 1.5 variance floor", 12, with_power(1.5), -30, 2,
       {mu30, mu30 * (mu30 - 2.0) / kEps, mu30 * mu30 / kEps,
        2.0 * std::sqrt(mu30) + 4.0 / std::sqrt(mu30)},
       1e-13},
      {"quantile at zero residual", 6, residual_with(0.3, 4, 1), 1.5, 1.5, {1.5, 0.2, 5.0, 0.05},
       1e-15},
      {"expectile at zero residual", 7, residual_with(0.8, 4, 1), 1.5, 1.5, {1.5, 0.0, 0.8, 0.0},
       0},
      {"student t at zero residual", 9, residual_with(0.5, 4, 1.5), 1.5, 1.5,
       {1.5, 0.0, 5.0 / 9.0, 0.0}, 1e-15},
      {"gaussian weight unfloored far out", 0, default_params(), 1e150, 0,
       {1e150, 1e150, 1.0, kUnchecked}, 0},
      {"gamma inverse below the clamp", 11, default_params(), -1, 3,
       {std::ldexp(1.0, 26), 3.0 - std::ldexp(1.0, 26), std::ldexp(1.0, 52),
        3.0 * d26 + 26.0 * std::log(2.0)},
       1e-15},
      {"gamma inverse variance floor", 11, default_params(), 1e8, 3,
       {1e-8, -1e-16 * (1e-8 - 3.0) / kEps, 1e-12, 3e8 - std::log(1e8)}, 1e-14},
      {"tweedie near 1 uses the poisson loss", 12, with_power(1.0 + 1e-9), 1.3, 2,
       {mu13, kUnchecked, kUnchecked, std::exp(1.3) - 2.0 * 1.3}, 0},
      {"tweedie 1.5 general loss", 12, with_power(1.5), 1.3, 2,
       {mu13, (mu13 - 2.0) / std::sqrt(mu13), std::sqrt(mu13),
        2.0 * std::sqrt(mu13) + 4.0 / std::sqrt(mu13)},
       1e-14},
      {"tweedie 2 uses the gamma loss", 12, with_power(2.0), 1.3, 2,
       {mu13, 1.0 - 2.0 / mu13, 1.0, 2.0 / mu13 + 1.3}, 1e-14},
      {"tweedie 2 zero response far left", 12, with_power(2.0), -800, 0,
       {0.0, 0.0, 1e-12, -800.0}, 0},
      {"tweedie 1.9 zero response far left", 12, with_power(1.9), -800, 0,
       {0.0, 0.0, 1e-12, std::exp(-80.0) / 0.1}, 1e-12},
      {"tweedie 1.99 subnormal mean", 12, with_power(1.99), -720, 0,
       {kUnchecked, 0.0, 1e-12, std::exp(-7.2) / 0.01}, 1e-12},
      {"binomial clamped probability", 13, default_params(), -40, 1,
       {p13, v13 * (p13 - 1.0) / kEps, 1e-12, 40.0 + std::log1p(std::exp(-40.0))}, 1e-15},
  };
}

void expect_field(const char* field, double actual, double expected, double rtol) {
  // Skips the field before either comparison, since both would fail against NaN.
  if (std::isnan(expected)) return;
  if (rtol == 0.0) {
    EXPECT_EQ(actual, expected) << field;
  } else {
    EXPECT_NEAR(actual, expected, rtol * std::fabs(expected)) << field;
  }
}

TEST(FamilyKernel, ExtremeValuesFollowTheFloorsClampsAndCap) {
  for (const EdgeCase& c : edge_cases()) {
    SCOPED_TRACE(c.name);
    const FamilyTerms t = make_family(c.id, c.params).terms(c.eta, c.y, 0);
    expect_field("mean", t.mean, c.expected.mean, c.rtol);
    expect_field("gradient", t.gradient, c.expected.gradient, c.rtol);
    expect_field("weight", t.weight, c.expected.weight, c.rtol);
    expect_field("loss", t.loss, c.expected.loss, c.rtol);
  }
}

// A response of 0.5 must give exactly the terms of 0, not a blend of the two outcomes.
TEST(FamilyKernel, ProbitTreatsEveryResponseButOneAsZero) {
  const Family probit = make_family(2);
  for (double eta : {-40.0, -3.0, 0.0, 2.5, 12.0}) {
    const FamilyTerms zero = probit.terms(eta, 0.0, 0);
    const FamilyTerms half = probit.terms(eta, 0.5, 0);
    EXPECT_EQ(half.gradient, zero.gradient) << eta;
    EXPECT_EQ(half.loss, zero.loss) << eta;
    EXPECT_EQ(half.weight, zero.weight) << eta;
  }
}

// Losses that no double can hold come out as +inf rather than NaN.
TEST(FamilyKernel, OverflowingLossesAreInfinite) {
  // The loss contains 2 * exp(800), while the largest double is near exp(709.8).
  EXPECT_EQ(make_family(4).terms(-800, 2, 0).loss, kInf);
  EXPECT_EQ(make_family(12, with_power(2.0)).terms(-800, 2, 0).loss, kInf);
  // Here the mean enters as mu^(-0.9), so eta = -800 gives exp(720), still out of range.
  EXPECT_EQ(make_family(12, with_power(1.9)).terms(-800, 2, 0).loss, kInf);
  // Loss and weight grow with the square of the mean, and even exp(700) squared overflows. That is
  // why the grid for this family stops at 300.
  const FamilyTerms log_gaussian = make_family(10).terms(800, 2, 0);
  EXPECT_EQ(log_gaussian.loss, kInf);
  EXPECT_EQ(log_gaussian.weight, kInf);
}

TEST(FamilyKernel, BinomialReadsTheTrialsOfItsObservation) {
  const double trials[] = {1.0, 4.0, 10.0};
  tvx_family_options params = default_params();
  params.trials = trials;
  params.trials_length = 3;
  const Family family = make_family(13, params);
  const double eta = 0.4;
  const double p = 1.0 / (1.0 + std::exp(-eta));
  for (int i = 0; i < 3; ++i) {
    // Response and eta stay fixed, so the results differ only through trials[i]: 4 trials
    // quadruple the mean and weight of a single trial, but the term -eta in the loss is not
    // scaled.
    const FamilyTerms t = family.terms(eta, 1.0, i);
    EXPECT_NEAR(t.mean, trials[i] * p, 1e-15 * trials[i]) << i;
    EXPECT_NEAR(t.weight, trials[i] * p * (1.0 - p), 1e-15 * trials[i]) << i;
    EXPECT_NEAR(t.loss, trials[i] * std::log1p(std::exp(eta)) - eta, 1e-14 * trials[i]) << i;
  }
}

TEST(FamilyKernel, UnsupportedIdThrows) {
  // The ids just past either end of the range used above. Construction and evaluation share one
  // expression, so the exception may come from either.
  EXPECT_THROW(make_family(14).terms(0.0, 0.0, 0), std::invalid_argument);
  EXPECT_THROW(make_family(-1).terms(0.0, 0.0, 0), std::invalid_argument);
}

}  // namespace
