// Properties of successful calls: the condition estimate, agreement of the
// two storage forms, bit-for-bit determinism, exact symmetry, and caller
// memory left as it was.
#include <gtest/gtest.h>

#include <algorithm>

#include "inference/inference_fixture.h"
#include "inference/reference_family.h"

namespace inference_test {
namespace {

// Checks properties that hold whatever the numbers are, by running the library on related inputs
// and comparing the outputs with each other or with a short closed form. Small hand-made designs
// pin down rcond, while family_problem supplies data for the scaling, storage and repeatability
// tests. Most tests go through run_infer; the last two call tavrix::infer directly, because they
// need to hold the caller's buffers or pass a null options pointer.
TEST(Properties, InterceptOnlyModelHasUnitRcond) {
  Problem pb;
  pb.n = 5;
  // With no columns x stays empty, so Design passes a null values pointer, and the CSC form has a
  // single indptr entry of 0.
  pb.p = 0;
  pb.intercept = true;
  pb.y = {1.0, 2.0, 4.0, 3.0, 5.0};
  // Mean 3, squared deviations sum to 10: s^2 = 10/4, Var(mean) = s^2 / n.
  for (std::int32_t storage : {TVX_DENSE, TVX_CSC}) {
    const Outcome out = run_infer(pb, {3.0}, storage, TVX_COV_AUTO, kNaN);
    // A 1 x 1 matrix has condition number 1 whatever its value, so the comparison is exact.
    EXPECT_EQ(out.info.rcond, 1.0);
    EXPECT_NEAR(out.covariance[0], 2.5 / 5.0, 1e-15);
    EXPECT_EQ(out.info.df_resid, 4.0);
  }
}

// With I = X'X = [[1, r], [r, 1]] (up to rounding) the 1-norm condition number is
// (1 + |r|)^2 / (1 - r^2), so rcond = (1 - |r|) / (1 + |r|).
TEST(Properties, RcondOfTwoByTwoMatchesClosedForm) {
  // The expected values run from 1 at r = 0, through 0.4 / 1.6 = 0.25 at r = -0.6, to about 5e-10
  // at the last one, where the columns are almost parallel.
  for (double r : {0.0, 0.3, -0.6, 0.95, 1.0 - 1e-9}) {
    Problem pb;
    pb.n = 3;
    pb.p = 2;
    pb.intercept = false;
    // Two unit-length columns with dot product r. Writing 1 - r^2 as (1 - r)(1 + r) keeps its
    // accuracy when r is close to 1. The zero third row adds nothing to X'X but leaves n larger
    // than k.
    pb.x = {1.0, 0.0, 0.0, r, std::sqrt((1.0 - r) * (1.0 + r)), 0.0};
    pb.y = {0.5, -0.25, 1.0};
    const Outcome out = run_infer(pb, {0.1, 0.2}, TVX_DENSE, TVX_COV_MODEL, 1.0);
    const double expected = (1.0 - std::fabs(r)) / (1.0 + std::fabs(r));
    EXPECT_NEAR(out.info.rcond, expected, 1e-6 * expected + 1e-15) << "r = " << r;
  }
}

// Jacobi scaling: multiplying a column of X by a constant leaves rcond unchanged
// and scales that parameter's covariance row and column.
TEST(Properties, ColumnScalingIsAbsorbed) {
  std::vector<double> coef;
  const Problem pb = family_problem(TVX_POISSON, true, 61, &coef);
  Problem stretched = pb;
  const double c = 1e6;
  for (std::int64_t i = 0; i < pb.n; ++i) stretched.x[(i + pb.n)] *= c;
  std::vector<double> coef_stretched = coef;
  // Column 1 of X belongs to coefficient 2, because the intercept comes first. Dividing it by c
  // keeps eta, and so the Poisson weights, the same up to rounding.
  coef_stretched[2] /= c;
  const Outcome a = run_infer(pb, coef, TVX_DENSE, TVX_COV_AUTO, kNaN);
  const Outcome b = run_infer(stretched, coef_stretched, TVX_DENSE, TVX_COV_AUTO, kNaN);
  EXPECT_NEAR(b.info.rcond, a.info.rcond, 1e-9 * a.info.rcond);
  const std::int64_t k = pb.k();
  for (std::int64_t j = 0; j < k; ++j) {
    for (std::int64_t i = 0; i < k; ++i) {
      // Undoes the scaling: entries in row or column 2 shrink by c, and the variance at (2, 2) by
      // c^2, so it is multiplied back by 1e12.
      const double f = (i == 2 ? c : 1.0) * (j == 2 ? c : 1.0);
      const double v = a.covariance[(i + j * k)];
      EXPECT_NEAR(b.covariance[(i + j * k)] * f, v, 1e-8 * std::fabs(a.covariance[0]));
    }
  }
}

class PerFamily : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(PerFamily, DenseAndCscAgreeAndRepeatBitForBit) {
  const std::int32_t family = GetParam();
  std::vector<double> coef;
  const Problem pb = family_problem(family, true, 3000 + static_cast<std::uint64_t>(family), &coef);
  // These families are run with the sandwich only, so the model pass is skipped for them.
  const bool residual = family >= 6 && family <= 9;
  for (std::int32_t type : {TVX_COV_MODEL, TVX_COV_SANDWICH}) {
    if (residual && type == TVX_COV_MODEL) continue;
    const Outcome dense = run_infer(pb, coef, TVX_DENSE, type, kNaN);
    const Outcome again = run_infer(pb, coef, TVX_DENSE, type, kNaN);
    const Outcome csc = run_infer(pb, coef, TVX_CSC, type, kNaN);
    const Outcome csc_again = run_infer(pb, coef, TVX_CSC, type, kNaN);
    const size_t bytes = dense.covariance.size() * sizeof(double);
    EXPECT_EQ(std::memcmp(dense.covariance.data(), again.covariance.data(), bytes), 0);
    // run_infer zeroes info before the call, so bytes that the library leaves unwritten compare
    // equal too.
    EXPECT_EQ(std::memcmp(&dense.info, &again.info, sizeof dense.info), 0);
    EXPECT_EQ(std::memcmp(csc.covariance.data(), csc_again.covariance.data(), bytes), 0);

    Dense reference(pb.k(), pb.k());
    reference.a = dense.covariance;
    // The two storage forms may add terms in a different order, so they are held to a tolerance,
    // while repeats of one form must match bit for bit.
    expect_matrix_near(csc.covariance, reference, 1e-12, "csc vs dense");
    EXPECT_NEAR(csc.info.rcond, dense.info.rcond, 1e-10);
    EXPECT_NEAR(csc.info.dispersion, dense.info.dispersion, 1e-13 * dense.info.dispersion);
    EXPECT_EQ(csc.info.estimated_dispersion, dense.info.estimated_dispersion);

    const std::int64_t k = pb.k();
    for (std::int64_t j = 0; j < k; ++j)
      for (std::int64_t i = 0; i < j; ++i)
        EXPECT_EQ(dense.covariance[(i + j * k)], dense.covariance[(j + i * k)]);
  }
}

// Range excludes its end, so this covers ids 0 to 13.
INSTANTIATE_TEST_SUITE_P(AllFamilies, PerFamily, ::testing::Range(0, 14),
                         [](const ::testing::TestParamInfo<std::int32_t>& info) {
                           return "family" + std::to_string(info.param);
                         });

TEST(Properties, CallerMemoryIsUntouched) {
  std::vector<double> coef;
  // Binomial is used because it also brings a trials array, one more caller buffer to watch.
  const Problem pb = family_problem(TVX_BINOMIAL, true, 71, &coef);
  for (std::int32_t storage : {TVX_DENSE, TVX_CSC}) {
    const Design design(pb, storage);
    const tvx_matrix m = design.matrix();
    const tvx_matrix m_before = m;
    const size_t stored = (storage == TVX_DENSE ? pb.n * pb.p : m.nnz);
    // The descriptor holds only pointers, so copying it would not reveal a write to the arrays;
    // their contents are copied separately. Dense storage has n * p = 120 values, CSC has nnz.
    const std::vector<double> values(m.values, m.values + stored);
    std::vector<std::int64_t> indptr, indices;
    if (storage == TVX_CSC) {
      indptr.assign(m.indptr, m.indptr + pb.p + 1);
      indices.assign(m.indices, m.indices + m.nnz);
    }
    const tvx_options options = pb.options();
    const tvx_family_options fam = pb.family_options();
    const std::vector<double> y = pb.y, c = coef, trials = pb.trials;
    std::vector<double> covariance((pb.k() * pb.k()));
    tvx_inference_info info;
    tavrix::infer(m, pb.y.data(), coef.data(), options, &fam, true, TVX_COV_SANDWICH, kNaN,
                  covariance.data(), info);

    EXPECT_EQ(std::memcmp(&m, &m_before, sizeof m), 0);
    EXPECT_TRUE(std::equal(values.begin(), values.end(), m.values));
    if (storage == TVX_CSC) {
      EXPECT_TRUE(std::equal(indptr.begin(), indptr.end(), m.indptr));
      EXPECT_TRUE(std::equal(indices.begin(), indices.end(), m.indices));
    }
    EXPECT_EQ(y, pb.y);
    EXPECT_EQ(c, coef);
    EXPECT_EQ(trials, pb.trials);
    // Rebuilt from the problem, to serve as the untouched record for comparison.
    tvx_options options_default = pb.options();
    EXPECT_EQ(std::memcmp(&options, &options_default, sizeof options), 0);
  }
}

// No family-options record means the defaults: the same as passing them explicitly.
TEST(Properties, NullFamilyOptionsMeansDefaults) {
  std::vector<double> coef;
  Problem pb = family_problem(TVX_STUDENT, true, 81, &coef);
  // family_problem sets power, theta and tau to values of its own, so the record is reset before
  // the explicit run. Otherwise the two calls could be given different parameters.
  tvx_default_family_options(&pb.params);
  const Outcome explicit_defaults = run_infer(pb, coef, TVX_DENSE, TVX_COV_AUTO, kNaN);
  const Design design(pb, TVX_DENSE);
  const tvx_options options = pb.options();
  std::vector<double> covariance((pb.k() * pb.k()));
  tvx_inference_info info;
  tavrix::infer(design.matrix(), pb.y.data(), coef.data(), options, nullptr, true, TVX_COV_AUTO,
                kNaN, covariance.data(), info);
  EXPECT_EQ(covariance, explicit_defaults.covariance);
}

}  // namespace
}  // namespace inference_test
