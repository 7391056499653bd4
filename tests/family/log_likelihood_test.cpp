// log_likelihood against the families' densities written out with lgamma,
// and the cases where no likelihood exists.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "family_test_util.h"

namespace {

using tavrix::Index;
using tavrix::Vector;
using tavrix_test::default_params;
using tavrix_test::make_family;
using tavrix_test::normal_cdf;

// Sums textbook log densities over small samples and compares the totals with what log_likelihood
// returns. cases() builds rows pairing family options, responses and a predictor with an expected
// value, and the first test runs each row through a freshly made family. The later tests cover
// inputs whose result is NaN or infinite. A NaN dispersion stands for "not given": the Gaussian
// and Gamma rows then expect an estimate made from the residuals, while the other families'
// expected sums use no dispersion at all.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kPi = std::acos(-1.0);

// Mixed signs suit the identity, log, logit and probit links, but not the inverse link, whose
// means 1 / eta must be positive.
Vector predictor() {
  Vector eta(5);
  eta << -0.8, 0.3, 1.1, -1.6, 0.6;
  return eta;
}

double logistic(double eta) { return 1.0 / (1.0 + std::exp(-eta)); }

// Takes the variance, not the standard deviation, so a dispersion or rss / n can be passed in
// directly.
double normal_log_density(double y, double mean, double variance) {
  return -0.5 * std::log(2.0 * kPi * variance) - (y - mean) * (y - mean) / (2.0 * variance);
}

// Gamma with mean mu and dispersion phi: shape 1/phi, scale mu phi.
double gamma_log_density(double y, double mu, double phi) {
  // The variance is then shape * scale^2 = phi mu^2: with mu = 2 and phi = 0.6 the scale is 1.2
  // and the variance 2.4.
  const double shape = 1.0 / phi;
  const double scale = mu * phi;
  return (shape - 1.0) * std::log(y) - y / scale - shape * std::log(scale) - std::lgamma(shape);
}

struct LikelihoodCase {
  const char* name;
  int id;
  tvx_family_options params;
  std::vector<double> y;
  Vector eta;
  // NaN means no dispersion is supplied.
  double dispersion;
  Index k;
  double expected;
};

// Kept at namespace scope because the options hold a pointer to it, which must still be valid
// after cases() has returned its rows.
const double kTrials[] = {3, 5, 1, 8, 2};

std::vector<LikelihoodCase> cases() {
  const Vector eta = predictor();
  std::vector<LikelihoodCase> out;

  {  // binomial with trials
    tvx_family_options p = default_params();
    p.trials = kTrials;
    p.trials_length = 5;
    // Includes both ends of the range: 0 successes of 1 trial, and all successes in 5 of 5 and 2
    // of 2.
    const std::vector<double> y = {1, 5, 0, 4, 2};
    double ll = 0.0;
    for (int i = 0; i < 5; ++i) {
      const double t = kTrials[i];
      const double q = logistic(eta[i]);
      // Since lgamma(n + 1) = log n!, the three lgamma terms are the log binomial coefficient. The
      // first observation, 1 success in 3 trials, contributes log 3.
      ll += std::lgamma(t + 1) - std::lgamma(y[i] + 1) - std::lgamma(t - y[i] + 1) +
            y[i] * std::log(q) + (t - y[i]) * std::log(1 - q);
    }
    out.push_back({"binomial with trials", 13, p, y, eta, kNaN, 2, ll});
  }
  {  // Bernoulli, both links
    const std::vector<double> y = {0, 1, 1, 0, 1};
    double logit_ll = 0.0;
    double probit_ll = 0.0;
    for (int i = 0; i < 5; ++i) {
      const double q = logistic(eta[i]);
      logit_ll += y[i] * std::log(q) + (1 - y[i]) * std::log(1 - q);
      // The failure probability is taken as Phi(-eta), equal to 1 - Phi(eta) by symmetry, which
      // avoids the cancellation of subtracting from 1.
      probit_ll += y[i] * std::log(normal_cdf(eta[i])) + (1 - y[i]) * std::log(normal_cdf(-eta[i]));
    }
    out.push_back({"logistic", 1, default_params(), y, eta, kNaN, 2, logit_ll});
    out.push_back({"probit", 2, default_params(), y, eta, 1.0, 2, probit_ll});
  }
  {  // counts
    const std::vector<double> y = {0, 2, 5, 1, 3};
    double poisson_ll = 0.0;
    double nb_ll = 0.0;
    const double theta = 2.5;
    for (int i = 0; i < 5; ++i) {
      const double mu = std::exp(eta[i]);
      // y * eta stands for y log(mu), because mu = exp(eta) under the log link.
      poisson_ll += y[i] * eta[i] - mu - std::lgamma(y[i] + 1);
      // Parametrised by mean mu and size theta, so theta / (theta + mu) and mu / (theta + mu) are
      // the two probabilities and sum to 1.
      nb_ll += std::lgamma(y[i] + theta) - std::lgamma(theta) - std::lgamma(y[i] + 1) +
               theta * std::log(theta / (theta + mu)) + y[i] * std::log(mu / (theta + mu));
    }
    tvx_family_options p = default_params();
    p.theta = theta;
    out.push_back({"poisson", 3, default_params(), y, eta, kNaN, 2, poisson_ll});
    out.push_back({"negative binomial", 5, p, y, eta, kNaN, 2, nb_ll});
  }
  {  // normal likelihoods, given and estimated variance
    const std::vector<double> y = {-0.5, 0.9, 1.0, -2.1, 1.4};
    const std::vector<double> y_pos = {0.7, 1.2, 2.5, 0.3, 2.2};
    for (int log_link = 0; log_link < 2; ++log_link) {
      const std::vector<double>& yy = log_link ? y_pos : y;
      // The residual sum needs its own full pass, because every term of the estimated likelihood
      // depends on the finished variance.
      double rss = 0.0;
      for (int i = 0; i < 5; ++i) {
        const double mu = log_link ? std::exp(eta[i]) : eta[i];
        rss += (yy[i] - mu) * (yy[i] - mu);
      }
      double given = 0.0;
      double estimated = 0.0;
      for (int i = 0; i < 5; ++i) {
        const double mu = log_link ? std::exp(eta[i]) : eta[i];
        given += normal_log_density(yy[i], mu, 1.7);
        // The estimated variance divides by n = 5, the maximum likelihood form, and not by n - k =
        // 3. The Gamma block below does subtract k.
        estimated += normal_log_density(yy[i], mu, rss / 5);
      }
      const int id = log_link ? 10 : 0;
      out.push_back({log_link ? "gaussian log, given" : "gaussian, given", id, default_params(), yy,
                     eta, 1.7, 2, given});
      out.push_back({log_link ? "gaussian log, estimated" : "gaussian, estimated", id,
                     default_params(), yy, eta, kNaN, 2, estimated});
    }
  }
  {  // Gamma, both links, given and Pearson-estimated dispersion
    const std::vector<double> y = {0.4, 1.9, 2.6, 0.5, 1.3};
    Vector inverse_eta(5);
    // All positive, so that each mean 1 / eta is a valid Gamma mean; the first is 1 / 1.7, about
    // 0.59.
    inverse_eta << 1.7, 0.6, 0.35, 2.4, 0.9;
    for (int inverse = 0; inverse < 2; ++inverse) {
      const Vector& e = inverse ? inverse_eta : eta;
      double pearson = 0.0;
      for (int i = 0; i < 5; ++i) {
        const double mu = inverse ? 1.0 / e[i] : std::exp(e[i]);
        // Squared residuals are scaled by mu^2, the Gamma variance function, which makes the sum a
        // Pearson statistic.
        pearson += (y[i] - mu) * (y[i] - mu) / (mu * mu);
      }
      // The 2 here must equal the k passed in the rows below, or the estimated cases would expect
      // a different dispersion.
      const double phi_hat = pearson / (5 - 2);
      double given = 0.0;
      double estimated = 0.0;
      for (int i = 0; i < 5; ++i) {
        const double mu = inverse ? 1.0 / e[i] : std::exp(e[i]);
        given += gamma_log_density(y[i], mu, 0.6);
        estimated += gamma_log_density(y[i], mu, phi_hat);
      }
      const int id = inverse ? 11 : 4;
      out.push_back({inverse ? "gamma inverse, given" : "gamma log, given", id, default_params(), y,
                     e, 0.6, 2, given});
      out.push_back({inverse ? "gamma inverse, estimated" : "gamma log, estimated", id,
                     default_params(), y, e, kNaN, 2, estimated});
    }
  }
  {  // Student t ignores the dispersion argument
    tvx_family_options p = default_params();
    p.nu = 4.0;
    p.sigma = 1.5;
    const std::vector<double> y = {-0.5, 3.9, 1.0, -2.1, 1.4};
    double ll = 0.0;
    for (int i = 0; i < 5; ++i) {
      const double z = (y[i] - eta[i]) / 1.5;
      // With nu = 4 the constants are (nu + 1) / 2 = 2.5 and nu / 2 = 2. The log(1.5) term is the
      // Jacobian of scaling by sigma.
      ll += std::lgamma(2.5) - std::lgamma(2.0) - 0.5 * std::log(4.0 * kPi) - std::log(1.5) -
            2.5 * std::log(1.0 + z * z / 4.0);
    }
    out.push_back({"student t", 9, p, y, eta, kNaN, 2, ll});
    out.push_back({"student t, dispersion given", 9, p, y, eta, 3.0, 2, ll});
  }
  return out;
}

TEST(LogLikelihood, MatchesTheDensitiesWrittenOut) {
  for (const LikelihoodCase& c : cases()) {
    SCOPED_TRACE(c.name);
    const double ll = make_family(c.id, c.params).log_likelihood(c.eta, c.y.data(), c.dispersion, c.k);
    // The tolerance is relative: an expected value of -10 allows an error of 1e-11.
    EXPECT_NEAR(ll, c.expected, 1e-12 * std::fabs(c.expected));
  }
}

struct UndefinedCase {
  const char* name;
  int id;
  std::vector<double> y;
  const double* trials;
  double dispersion;
  Index k;
  double expected;  // NaN or +inf
};

// Only the second entry is fractional, and its row uses responses of 1 throughout, so the trials
// alone must cause the NaN.
const double kFractionalTrials[] = {3, 3.5, 2, 2, 2};

TEST(LogLikelihood, UndefinedOrDegenerateCases) {
  // Quantile, expectile, pseudo-Huber and Tweedie yield NaN even for ordinary responses. The
  // estimated Gamma rows have n - k of 0 and -2, leaving no positive divisor. Zero dispersion
  // separates two families: Gamma gives NaN, Gaussian gives +inf.
  const UndefinedCase cases[] = {
      {"poisson non-integer count", 3, {0, 2.5, 1, 1, 1}, nullptr, kNaN, 2, kNaN},
      {"negative binomial non-integer count", 5, {0, 1, 1, 1, 0.5}, nullptr, kNaN, 2, kNaN},
      {"binomial non-integer response", 13, {1, 1.5, 1, 1, 1}, kTrials, kNaN, 2, kNaN},
      {"binomial non-integer trials", 13, {1, 1, 1, 1, 1}, kFractionalTrials, kNaN, 2, kNaN},
      {"quantile", 6, {1, 2, 3, 4, 5}, nullptr, 1.0, 2, kNaN},
      {"expectile", 7, {1, 2, 3, 4, 5}, nullptr, kNaN, 2, kNaN},
      {"pseudo-huber", 8, {1, 2, 3, 4, 5}, nullptr, kNaN, 2, kNaN},
      {"tweedie", 12, {0, 1, 2, 3, 4}, nullptr, 1.0, 2, kNaN},
      {"gamma estimated with n = k", 4, {1, 2, 3, 4, 5}, nullptr, kNaN, 5, kNaN},
      {"gamma estimated with n < k", 11, {1, 2, 3, 4, 5}, nullptr, kNaN, 7, kNaN},
      {"gamma zero dispersion", 4, {1, 2, 3, 4, 5}, nullptr, 0.0, 2, kNaN},
      {"gamma negative dispersion", 4, {1, 2, 3, 4, 5}, nullptr, -1.0, 2, kNaN},
      {"gamma infinite dispersion", 11, {1, 2, 3, 4, 5}, nullptr, kInf, 2, kNaN},
      {"gaussian zero dispersion", 0, {1, 2, 3, 4, 5}, nullptr, 0.0, 2, kInf},
  };
  Vector eta(5);
  eta << 0.5, 0.25, 1.0, 2.0, 0.75;  // positive, for the inverse link
  for (const UndefinedCase& c : cases) {
    SCOPED_TRACE(c.name);
    tvx_family_options params = default_params();
    if (c.trials != nullptr) {
      params.trials = c.trials;
      params.trials_length = 5;
    }
    const double ll = make_family(c.id, params).log_likelihood(eta, c.y.data(), c.dispersion, c.k);
    // NaN compares unequal even to itself, so it needs isnan, while +inf can be checked by
    // equality.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(ll)) << ll;
    } else {
      EXPECT_EQ(ll, c.expected);
    }
  }
}

// A perfect fit leaves no variance to estimate: the normal likelihood is +inf,
// the Gamma one undefined; with a dispersion of 2 the Gamma value is finite.
TEST(LogLikelihood, PerfectFits) {
  // Powers of two have exact reciprocals, so the inverse link below reproduces these means without
  // rounding and the residuals are exactly zero.
  const std::vector<double> y = {0.5, 2.0, 4.0};
  Vector eta(3);
  eta << 0.5, 2.0, 4.0;
  EXPECT_EQ(make_family(0).log_likelihood(eta, y.data(), kNaN, 1), kInf);
  Vector inverse_eta(3);
  inverse_eta << 2.0, 0.5, 0.25;  // means 1 / eta reproduce y exactly
  // With n = 3 and k = 1 the divisor n - k is 2, so the NaN comes from the zero dispersion
  // estimate and not from a lack of degrees of freedom.
  EXPECT_TRUE(std::isnan(make_family(11).log_likelihood(inverse_eta, y.data(), kNaN, 1)));
  EXPECT_TRUE(std::isfinite(make_family(11).log_likelihood(inverse_eta, y.data(), 2.0, 1)));
}

}  // namespace
