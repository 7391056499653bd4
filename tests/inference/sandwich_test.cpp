// Sandwich covariance against n/(n-k) A M A built in the test: A the inverse
// of the observed information and M the outer product of the scores, both
// taken by finite differences of each family's loss written from scratch.
// Observed and expected information differ for the non-canonical links
// (probit, Gamma and Tweedie with log link, negative binomial, log-link
// least squares), so these cases check the sandwich weights themselves.
#include <gtest/gtest.h>

#include <tuple>

#include "inference/inference_fixture.h"
#include "inference/reference_family.h"

namespace inference_test {
namespace {

class Sandwich : public ::testing::TestWithParam<std::tuple<std::int32_t, std::int32_t>> {};

TEST_P(Sandwich, EqualsSmallSampleScaledBreadMeatBread) {
  const std::int32_t family = std::get<0>(GetParam());
  const std::int32_t storage = std::get<1>(GetParam());
  std::vector<double> coef;
  const Problem pb = family_problem(family, true, 2000 + static_cast<std::uint64_t>(family), &coef);
  const ReferenceFamily ref(pb);
  const std::vector<double> eta = pb.predictor(coef);
  std::vector<double> w(pb.n), s(pb.n);
  for (std::int64_t i = 0; i < pb.n; ++i) {
    const double e = eta[i];
    w[i] = ref.observed_information(e, i);
    const double g = ref.score(e, i);
    s[i] = g * g;
  }

  // Residual models resolve the automatic type to the sandwich.
  const bool residual = family >= 6 && family <= 9;
  const Outcome out =
      run_infer(pb, coef, storage, residual ? TVX_COV_AUTO : TVX_COV_SANDWICH, kNaN);
  expect_matrix_near(out.covariance, reference_sandwich(pb, w, s), 1e-6,
                     "family " + std::to_string(family));
  EXPECT_EQ(out.info.cov_type, TVX_COV_SANDWICH);
  EXPECT_EQ(out.info.estimated_dispersion, 0);
  EXPECT_EQ(out.info.dispersion, 1.0);
  EXPECT_EQ(out.info.df_resid, static_cast<double>(pb.n - pb.k()));
}

INSTANTIATE_TEST_SUITE_P(AllFamilies, Sandwich,
                         ::testing::Combine(::testing::Range(0, 14),
                                            ::testing::Values(TVX_DENSE, TVX_CSC)),
                         [](const ::testing::TestParamInfo<Sandwich::ParamType>& info) {
                           return "family" + std::to_string(std::get<0>(info.param)) + "_" +
                                  storage_name(std::get<1>(info.param));
                         });

// For the Gamma family with log link the sandwich must be built on the
// observed information y/mu, not on the expected information 1: the two
// candidate answers differ here, and only the first one may match.
TEST(Sandwich, GammaLogUsesObservedNotExpectedInformation) {
  std::vector<double> coef;
  const Problem pb = family_problem(TVX_GAMMA_LOG, true, 31, &coef);
  const std::vector<double> eta = pb.predictor(coef);
  std::vector<double> observed, expected, s;
  for (std::int64_t i = 0; i < pb.n; ++i) {
    const double mu = std::exp(eta[i]);
    const double y = pb.y[i];
    observed.push_back(y / mu);
    expected.push_back(1.0);
    s.push_back((1.0 - y / mu) * (1.0 - y / mu));
  }
  const Dense right = reference_sandwich(pb, observed, s);
  const Dense wrong = reference_sandwich(pb, expected, s);
  double gap = 0.0;
  for (size_t i = 0; i < right.a.size(); ++i)
    gap = std::fmax(gap, std::fabs(right.a[i] - wrong.a[i]));
  ASSERT_GT(gap, 1e-3 * std::fabs(right(0, 0)));

  const Outcome out = run_infer(pb, coef, TVX_DENSE, TVX_COV_SANDWICH, kNaN);
  expect_matrix_near(out.covariance, right, 1e-12, "gamma log sandwich");
}

// Logistic regression: closed-form score mu - y and weight mu (1 - mu).
TEST(Sandwich, LogisticClosedForm) {
  std::vector<double> coef;
  const Problem pb = family_problem(TVX_LOGISTIC, true, 41, &coef);
  const std::vector<double> eta = pb.predictor(coef);
  std::vector<double> w, s;
  for (std::int64_t i = 0; i < pb.n; ++i) {
    const double mu = 1.0 / (1.0 + std::exp(-eta[i]));
    const double r = mu - pb.y[i];
    w.push_back(mu * (1.0 - mu));
    s.push_back(r * r);
  }
  for (std::int32_t storage : {TVX_DENSE, TVX_CSC}) {
    const Outcome out = run_infer(pb, coef, storage, TVX_COV_SANDWICH, kNaN);
    expect_matrix_near(out.covariance, reference_sandwich(pb, w, s), 1e-12, storage_name(storage));
  }
}

}  // namespace
}  // namespace inference_test
