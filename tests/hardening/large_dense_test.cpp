// Ten million rows, dense, three columns and an intercept: the fit must agree
// with the normal equations accumulated here in long double. It takes tens of
// seconds and a few GB, so it is disabled in the unit runs and run by
// scripts/memcheck.sh (--gtest_also_run_disabled_tests).
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tavrix.h"

namespace {

TEST(LargeDense, DISABLED_TenMillionRowsGaussianMatchesNormalEquations) {
  const std::int64_t n = 10'000'000, p = 3;
  std::vector<double> X(static_cast<std::size_t>(n * p)), y(static_cast<std::size_t>(n));
  std::uint64_t state = 1;
  const auto uniform = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) * 0x1.0p-53;
  };
  // Normal equations of [1, X] in long double, built alongside the data.
  long double gram[4][4] = {}, rhs[4] = {};
  for (std::int64_t i = 0; i < n; ++i) {
    double row[4] = {1.0, 0, 0, 0};
    double eta = 0.5;
    for (std::int64_t j = 0; j < p; ++j) {
      row[j + 1] = uniform() - 0.5;
      X[i + j * n] = row[j + 1];
      eta += (j + 1) * row[j + 1];
    }
    y[i] = eta + (uniform() - 0.5);
    for (int a = 0; a < 4; ++a) {
      rhs[a] += static_cast<long double>(row[a]) * y[i];
      for (int b = 0; b < 4; ++b) gram[a][b] += static_cast<long double>(row[a]) * row[b];
    }
  }
  Eigen::Matrix4d G;
  Eigen::Vector4d r;
  for (int a = 0; a < 4; ++a) {
    r(a) = static_cast<double>(rhs[a]);
    for (int b = 0; b < 4; ++b) G(a, b) = static_cast<double>(gram[a][b]);
  }
  const Eigen::Vector4d expected = G.ldlt().solve(r);

  tvx_matrix m{};
  m.n = n;
  m.p = p;
  m.storage = TVX_DENSE;
  m.values = X.data();
  tvx_options o;
  tvx_default_options(&o);
  double coef[4];
  tvx_info info;
  char message[128];
  ASSERT_EQ(tvx_fit_intercept(&m, y.data(), nullptr, &o, nullptr, nullptr, nullptr, coef, &info,
                              nullptr, 0, nullptr, message, sizeof message, 1, 0),
            0)
      << message;
  EXPECT_EQ(info.converged, 1);
  for (int j = 0; j < 4; ++j) EXPECT_NEAR(coef[j], expected(j), 1e-6 * (1 + std::abs(expected(j))));
}

}  // namespace
