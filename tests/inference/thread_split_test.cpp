// The information weights are filled over threads: on enough rows to be split,
// W, S and the Pearson sum must have the bits of the one-thread pass, and the
// refusals (degenerate variance, separation) must not depend on which part of
// the rows holds the observation that decides them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/parallel.h"
#include "family/family.h"
#include "inference/information_weights.h"
#include "inference_fixture.h"

namespace {

using tavrix::Index;
using tavrix::Vector;

constexpr Index kRows = 70001;  // above the size at which rows are split

struct Weights {
  Vector W, S;
  double pearson = 0.0;
  std::string error;
};

Weights run(const tavrix::Family& family, const Vector& eta, const std::vector<double>& y,
            bool sandwich, bool one_thread) {
  Weights out;
  out.W = Vector::Constant(eta.size(), -1.0);
  out.S = Vector::Constant(eta.size(), -1.0);
  try {
    if (one_thread) {
      const tavrix::ProductsOnThisThread serial;
      out.pearson = tavrix::information_weights(family, eta, y.data(), sandwich, out.W, out.S);
    } else {
      out.pearson = tavrix::information_weights(family, eta, y.data(), sandwich, out.W, out.S);
    }
  } catch (const std::invalid_argument& e) {
    out.error = e.what();
  }
  return out;
}

tavrix::Family family_of(int id, const tvx_family_options& params) {
  tvx_options o;
  tvx_default_options(&o);
  o.family = id;
  o.ridge = 0.0;
  return tavrix::Family(o, &params, false);
}

TEST(InformationWeights, SplitRowsGiveTheBitsOfOneThread) {
  inference_test::Stream rng(91);
  std::vector<double> trials(kRows), prior(kRows);
  Vector eta(kRows);
  for (Index i = 0; i < kRows; ++i) {
    eta[i] = rng.uniform(-2.0, 2.0);
    trials[i] = 1.0 + static_cast<double>(i % 6);
    prior[i] = rng.uniform() < 0.1 ? 0.0 : rng.uniform(0.2, 3.0);
  }
  tvx_family_options params;
  tvx_default_family_options(&params);
  params.trials = trials.data();
  params.trials_length = kRows;
  for (int id : {1, 2, 3, 4, 5, 9, 10, 13}) {
    std::vector<double> y(kRows);
    for (Index i = 0; i < kRows; ++i) {
      const double u = rng.uniform();
      switch (id) {
        case 1: case 2: y[i] = u < 0.5 ? 1.0 : 0.0; break;
        case 3: case 5: y[i] = std::floor(5.0 * u); break;
        case 4: case 10: y[i] = 0.1 + 3.0 * u; break;
        case 13: y[i] = std::floor((trials[i] + 1.0) * u); break;
        default: y[i] = 4.0 * u - 2.0; break;
      }
    }
    for (bool weighted : {false, true}) {
      for (bool sandwich : {false, true}) {
        SCOPED_TRACE(testing::Message() << "family " << id << " weighted " << weighted
                                        << " sandwich " << sandwich);
        tavrix::Family family = family_of(id, params);
        if (weighted) family.prior = prior.data();
        const Weights split = run(family, eta, y, sandwich, false);
        const Weights serial = run(family, eta, y, sandwich, true);
        ASSERT_EQ(split.error, serial.error);
        ASSERT_TRUE(serial.error.empty()) << serial.error;
        EXPECT_EQ(0, std::memcmp(split.W.data(), serial.W.data(), sizeof(double) * kRows));
        EXPECT_EQ(0, std::memcmp(split.S.data(), serial.S.data(), sizeof(double) * kRows));
        EXPECT_EQ(0, std::memcmp(&split.pearson, &serial.pearson, sizeof(double)));
        if (id == 4 || id == 10) {
          EXPECT_GT(serial.pearson, 0.0);
        }
      }
    }
  }
}

// Refusals decided by one row at the start, in the middle or at the end.
TEST(InformationWeights, RefusalsDoNotDependOnWhereTheRowIs) {
  tvx_family_options params;
  tvx_default_family_options(&params);
  for (Index row : {Index{0}, kRows / 2, kRows - 1}) {
    SCOPED_TRACE(row);
    // A Poisson mean that underflows to zero has no variance.
    {
      Vector eta = Vector::Constant(kRows, 0.3);
      eta[row] = -800.0;
      const std::vector<double> y(kRows, 1.0);
      const tavrix::Family family = family_of(3, params);
      EXPECT_EQ(run(family, eta, y, false, false).error, "degenerate fitted variance");
      EXPECT_EQ(run(family, eta, y, false, true).error, "degenerate fitted variance");
    }
    // Logistic responses on their own side of eta = 0 everywhere but at the row.
    Vector eta(kRows);
    std::vector<double> y(kRows);
    for (Index i = 0; i < kRows; ++i) {
      y[i] = i % 2 == 0 ? 1.0 : 0.0;
      eta[i] = y[i] == 1.0 ? 0.0 : -0.0;  // on the boundary: not strictly separated
    }
    const tavrix::Family logistic = family_of(1, params);
    // Only boundary rows: separable but not strictly, so accepted.
    EXPECT_EQ(run(logistic, eta, y, false, false).error, "");
    // One row strictly inside its side makes the data separated.
    Vector strict = eta;
    strict[row] = y[row] == 1.0 ? 2.0 : -2.0;
    const std::string separated = "separation detected; ordinary Wald inference is not reliable";
    EXPECT_EQ(run(logistic, strict, y, false, false).error, separated);
    EXPECT_EQ(run(logistic, strict, y, false, true).error, separated);
    // A row on the wrong side (or an interior response) anywhere undoes that.
    Vector wrong = strict;
    const Index other = row == 0 ? kRows - 1 : 0;
    wrong[other] = y[other] == 1.0 ? -1.0 : 1.0;
    EXPECT_EQ(run(logistic, wrong, y, false, false).error, "");
    EXPECT_EQ(run(logistic, wrong, y, false, true).error, "");
    std::vector<double> interior = y;
    interior[other] = 0.5;
    EXPECT_EQ(run(logistic, strict, interior, false, false).error, "");
  }
}

}  // namespace
