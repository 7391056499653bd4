// The trace's columns from the loss sum of the objective's own pass: the sum
// penalized_objective reports is the ridge-0 objective to the bit, and the
// log-likelihood from that sum and the eta-independent constants is
// log_likelihood's to the bit, on long vectors where the order of additions
// shows in the last digits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "family_test_util.h"

namespace {

using tavrix::Family;
using tavrix::Index;
using tavrix::LikelihoodConstants;
using tavrix::Vector;
using tavrix_test::default_params;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr Index kRows = 1001;

std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// The same bits, any NaN counting as one value.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || bits(a) == bits(b); }

struct Data {
  std::vector<double> y, trials, weights;
  Vector eta;
};

// Responses each family accepts, a predictor of moderate size, trials for the
// binomial family and prior weights with zeros among them.
Data data(int id, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Data d;
  d.eta.resize(kRows);
  for (Index i = 0; i < kRows; ++i) {
    double e = 3.0 * unit(rng) - 1.5;
    if (id == 11) e = 0.2 + unit(rng);  // the inverse link wants eta > 0
    d.eta[i] = e;
    const double t = static_cast<double>(1 + static_cast<int>(9 * unit(rng)));
    d.trials.push_back(t);
    double y = 0.0;
    switch (id) {
      case 1:
      case 2: y = unit(rng) < 0.4 ? 1.0 : 0.0; break;
      case 3:
      case 5:
      case 12: y = std::floor(6.0 * unit(rng)); break;
      case 4:
      case 10:
      case 11: y = 0.05 + 4.0 * unit(rng); break;
      case 13: y = std::floor((t + 1.0) * unit(rng)); break;
      default: y = 6.0 * unit(rng) - 3.0; break;
    }
    d.y.push_back(y);
    d.weights.push_back(unit(rng) < 0.1 ? 0.0 : 2.0 * unit(rng));
  }
  return d;
}

Family family_for(int id, const Data& d, double ridge, bool unpenalized, bool weighted,
                  tvx_family_options& params) {
  params = default_params();
  params.trials = d.trials.data();
  params.trials_length = kRows;
  params.tau = 0.35;
  params.power = 1.4;
  params.theta = 2.5;
  params.nu = 4.0;
  params.sigma = 1.3;
  Family f = tavrix_test::make_family(id, params, unpenalized, ridge);
  if (weighted) f.prior = d.weights.data();
  return f;
}

Vector coefficients(double scale) {
  Vector beta(4);
  beta << 0.7 * scale, -1.9 * scale, 0.3 * scale, 2.6 * scale;
  return beta;
}

TEST(LossSum, IsTheRidgeZeroObjectiveAndLeavesTheObjectiveAlone) {
  // A huge coefficient overflows the squares: the ridge-0 objective is then NaN.
  for (int id = 0; id <= 13; ++id) {
    for (double ridge : {0.0, -0.0, 0.7, 3e4}) {
      for (bool unpenalized : {false, true}) {
        for (bool weighted : {false, true}) {
          for (double scale : {1.0, 1e200}) {
            SCOPED_TRACE(testing::Message() << "family " << id << " ridge " << ridge
                                            << " unpenalized " << unpenalized << " weighted "
                                            << weighted << " scale " << scale);
            const Data d = data(id, 17 + id);
            tvx_family_options params;
            tvx_family_options params0;
            const Family f = family_for(id, d, ridge, unpenalized, weighted, params);
            const Family f0 = family_for(id, d, 0.0, unpenalized, weighted, params0);
            const Vector beta = coefficients(scale);
            double losses = -7.0;
            const double with = f.penalized_objective(d.eta, d.y.data(), beta, &losses);
            EXPECT_TRUE(same(with, f.penalized_objective(d.eta, d.y.data(), beta)));
            EXPECT_TRUE(same(losses, f0.penalized_objective(d.eta, d.y.data(), beta)))
                << losses;
          }
        }
      }
    }
  }
}

TEST(LossSum, OutsideTheDomainBothAreInfinite) {
  for (int id : {1, 11}) {
    Data d = data(id, 5);
    d.eta[400] = id == 11 ? -0.5 : kNaN;
    tvx_family_options params;
    const Family f = family_for(id, d, 0.7, false, false, params);
    double losses = 0.0;
    EXPECT_EQ(f.penalized_objective(d.eta, d.y.data(), coefficients(1.0), &losses),
              std::numeric_limits<double>::infinity());
    EXPECT_EQ(losses, std::numeric_limits<double>::infinity());
  }
}

struct LikelihoodCase {
  const char* name;
  int id;
  bool weighted;
  double dispersion;
  int spoil;  // 0: none; 1: a fractional count; 2: the same at weight 0; 3: fractional trials
};

TEST(LossSum, GivesTheLogLikelihoodOfTheFullPass) {
  const LikelihoodCase cases[] = {
      {"logistic", 1, false, kNaN, 0},
      {"logistic weighted", 1, true, kNaN, 0},
      {"probit weighted", 2, true, 1.0, 0},
      {"poisson", 3, false, kNaN, 0},
      {"poisson weighted", 3, true, kNaN, 0},
      {"negative binomial", 5, false, kNaN, 0},
      {"negative binomial weighted", 5, true, kNaN, 0},
      {"student", 9, false, kNaN, 0},
      {"student weighted", 9, true, kNaN, 0},
      {"gaussian log", 10, false, kNaN, 0},
      {"gaussian log weighted", 10, true, kNaN, 0},
      {"gaussian log given", 10, true, 0.8, 0},
      {"binomial trials", 13, false, kNaN, 0},
      {"binomial trials weighted", 13, true, kNaN, 0},
      {"poisson fractional count", 3, false, kNaN, 1},
      {"poisson fractional count at weight 0", 3, true, kNaN, 2},
      {"logistic proportion", 1, true, kNaN, 1},
      {"binomial fractional trials", 13, false, kNaN, 3},
  };
  for (const LikelihoodCase& c : cases) {
    SCOPED_TRACE(c.name);
    Data d = data(c.id, 31 + c.id);
    if (c.spoil == 1) d.y[200] += 0.5;
    if (c.spoil == 2) {
      d.y[200] += 0.25;
      d.weights[200] = 0.0;
    }
    if (c.spoil == 3) d.trials[300] += 0.5;
    tvx_family_options params;
    const Family f = family_for(c.id, d, 0.0, false, c.weighted, params);
    const LikelihoodConstants constants = f.likelihood_constants(d.y.data(), kRows);
    ASSERT_TRUE(constants.available);
    double losses = 0.0;
    f.penalized_objective(d.eta, d.y.data(), coefficients(1.0), &losses);
    const double full = f.log_likelihood(d.eta, d.y.data(), c.dispersion, 4);
    EXPECT_EQ(std::isnan(full), c.spoil == 1 || c.spoil == 3) << full;
    EXPECT_TRUE(same(f.log_likelihood_from_losses(losses, constants, c.dispersion, 4), full))
        << f.log_likelihood_from_losses(losses, constants, c.dispersion, 4) << " " << full;
  }
}

// Where the log-likelihood needs more of eta than the loss sum (the Gaussian
// objective sums squares, the Gamma families a Pearson sum), or the rows are
// split over processes, the constants are not offered.
TEST(LossSum, ConstantsAreRefusedWhereTheSumIsNotEnough) {
  for (int id = 0; id <= 13; ++id) {
    SCOPED_TRACE(id);
    const Data d = data(id, 3);
    tvx_family_options params;
    Family f = family_for(id, d, 0.0, false, false, params);
    const bool covered = id == 1 || id == 2 || id == 3 || id == 5 || id == 9 || id == 10 ||
                         id == 13;
    EXPECT_EQ(f.likelihood_constants(d.y.data(), kRows).available, covered);
    const tavrix::RowReduction reduction{};
    f.reduction = &reduction;
    EXPECT_FALSE(f.likelihood_constants(d.y.data(), kRows).available);
  }
}

}  // namespace
