// Model-based covariance against the closed form phi (X~' W X~)^-1, with W the
// Fisher information of each family and phi given, estimated from Pearson
// residuals, or 1.
#include <gtest/gtest.h>

#include <tuple>

#include "inference/inference_fixture.h"
#include "inference/reference_family.h"

namespace inference_test {
namespace {

// Checks the model-based covariance by working out the expected matrix from the test-side
// ReferenceFamily and the plain Gauss-Jordan inverse, then comparing it with what run_infer
// returns. The parameterized test crosses the cases from model_cases() with both storage forms,
// and the family id selects the seed, so dense and CSC runs of a case see the same data. The
// covariance is evaluated at the coefficients that generated the data, not at a fit. A NaN
// dispersion travels unchanged from the case to the library, and the test has to predict whether
// it becomes an estimate or 1.
struct ModelCase {
  std::int32_t family;
  bool intercept;
  double dispersion;  // NaN: estimate or unit
};

class ModelCovariance : public ::testing::TestWithParam<std::tuple<ModelCase, std::int32_t>> {};

TEST_P(ModelCovariance, EqualsScaledInverseFisherInformation) {
  const ModelCase c = std::get<0>(GetParam());
  const std::int32_t storage = std::get<1>(GetParam());
  std::vector<double> coef;
  const Problem pb =
      family_problem(c.family, c.intercept, 1000 + static_cast<std::uint64_t>(c.family), &coef);
  const ReferenceFamily ref(pb);
  const std::vector<double> eta = pb.predictor(coef);

  std::vector<double> w(pb.n);
  double pearson = 0.0;
  // One pass collects the Fisher weights and the Pearson sum. For families without a dispersion,
  // variance() returns a plain 1, which does no harm because the sum is then not used.
  for (std::int64_t i = 0; i < pb.n; ++i) {
    const double e = eta[i];
    w[i] = ref.expected_information(e, i);
    const double r = pb.y[i] - ref.mean(e, i);
    pearson += r * r / ref.variance(e, i);
  }
  const double df = static_cast<double>(pb.n - pb.k());
  const bool estimate = std::isnan(c.dispersion) && ref.has_dispersion();
  // A given value wins, even for families without a free dispersion. Otherwise phi is pearson /
  // df, or 1. With n = 40 and k = 4, a NaN Gaussian case divides by 36, a NaN Poisson case gives
  // 1, and a case fixed at 1.5 gives 1.5.
  const double phi = !std::isnan(c.dispersion) ? c.dispersion : estimate ? pearson / df : 1.0;

  const Outcome out = run_infer(pb, coef, storage, TVX_COV_AUTO, c.dispersion);
  expect_matrix_near(out.covariance, scaled(inverse(pb.gram(w)), phi), 1e-10,
                     "family " + std::to_string(c.family));
  EXPECT_EQ(out.info.cov_type, TVX_COV_MODEL);
  EXPECT_EQ(out.info.estimated_dispersion, estimate ? 1 : 0);
  // Exact comparison works because both sides are small whole numbers held in doubles.
  EXPECT_EQ(out.info.df_resid, df);
  EXPECT_NEAR(out.info.dispersion, phi, 1e-12 * phi);
  EXPECT_GT(out.info.rcond, 1e-12);
  EXPECT_LE(out.info.rcond, 1.0);
}

std::vector<ModelCase> model_cases() {
  std::vector<ModelCase> cases;
  // Ids 6 to 9 are left out: they are the residual losses, which the property tests run with the
  // sandwich only.
  for (std::int32_t f : {0, 1, 2, 3, 4, 5, 10, 11, 12, 13}) {
    cases.push_back({f, true, kNaN});
    cases.push_back({f, true, 1.5});  // a fixed dispersion is honoured by every family
  }
  // Without an intercept k drops from 4 to 3, so df becomes 37 and the ones column is absent from
  // the Gram matrix.
  cases.push_back({TVX_GAUSSIAN, false, kNaN});
  cases.push_back({TVX_GAUSSIAN, true, 2.0});
  cases.push_back({TVX_POISSON, false, kNaN});
  cases.push_back({TVX_GAMMA_INVERSE, false, kNaN});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Families, ModelCovariance,
                         ::testing::Combine(::testing::ValuesIn(model_cases()),
                                            ::testing::Values(TVX_DENSE, TVX_CSC)),
                         [](const ::testing::TestParamInfo<ModelCovariance::ParamType>& info) {
                           const ModelCase c = std::get<0>(info.param);
                           std::string name = "family" + std::to_string(c.family) +
                                              (c.intercept ? "_intercept" : "_nointercept");
                           // Test names must be unique and free of dots, so the dispersion is
                           // written as ten times its value: 1.5 gives
                           // family0_intercept_fixed15_dense.
                           name +=
                               std::isnan(c.dispersion)
                                   ? "_free"
                                   : "_fixed" + std::to_string(static_cast<int>(c.dispersion * 10));
                           return name + "_" + storage_name(std::get<1>(info.param));
                         });

// The textbook least-squares case spelled out: s^2 (X'X)^-1 with s^2 = RSS/(n-k),
// and an explicit cov_type 1 giving the same as the automatic choice.
TEST(ModelCovariance, GaussianIsResidualVarianceTimesInverseGram) {
  std::vector<double> coef;
  const Problem pb = family_problem(TVX_GAUSSIAN, true, 7, &coef);
  const std::vector<double> eta = pb.predictor(coef);
  // The residuals are taken at the generating coefficients, so this is not the minimum RSS, but
  // the library must use the same ones.
  double rss = 0.0;
  for (std::int64_t i = 0; i < pb.n; ++i) {
    const double r = pb.y[i] - eta[i];
    rss += r * r;
  }
  const double s2 = rss / static_cast<double>(pb.n - pb.k());
  const Dense xtx_inv = inverse(pb.gram(std::vector<double>(pb.n, 1.0)));

  const Outcome automatic = run_infer(pb, coef, TVX_DENSE, TVX_COV_AUTO, kNaN);
  const Outcome model = run_infer(pb, coef, TVX_DENSE, TVX_COV_MODEL, kNaN);
  expect_matrix_near(automatic.covariance, scaled(xtx_inv, s2), 1e-12, "s2 (X'X)^-1");
  // Exact equality, since both requests should lead to the same computation.
  EXPECT_EQ(automatic.covariance, model.covariance);
  EXPECT_EQ(automatic.info.estimated_dispersion, 1);
  EXPECT_NEAR(automatic.info.dispersion, s2, 1e-14 * s2);

  const Outcome fixed = run_infer(pb, coef, TVX_DENSE, TVX_COV_MODEL, 2.0);
  expect_matrix_near(fixed.covariance, scaled(xtx_inv, 2.0), 1e-12, "2 (X'X)^-1");
  EXPECT_EQ(fixed.info.estimated_dispersion, 0);
  EXPECT_EQ(fixed.info.dispersion, 2.0);
}

}  // namespace
}  // namespace inference_test
