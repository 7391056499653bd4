// Every failure message of tavrix::infer, in the order the checks run: each
// case breaks one thing (and often a later one too, to show which check wins),
// expects its message, and verifies that neither output was touched.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <tuple>

#include "inference/inference_fixture.h"
#include "inference/reference_family.h"

namespace inference_test {
namespace {

// One complete call to infer. The defaults leave the covariance type automatic and supply no
// dispersion, so a case only sets what it wants to break.
struct Call {
  Problem pb;
  std::vector<double> coef;
  std::int32_t cov_type = TVX_COV_AUTO;
  double dispersion = kNaN;
  // The hook changes a copy of the descriptor and leaves the arrays in pb intact. Only the failure
  // test applies it; the near-miss test ignores it.
  std::function<void(tvx_matrix&)> tweak;  // applied to the descriptor after it is built
};

// Each case holds a builder rather than a ready Call, so every test gets fresh data and one case
// cannot affect another.
struct FailureCase {
  const char* name;
  std::function<Call()> make;
  const char* message;
  // Used where rounding or the order of numerical checks may decide which message appears. Null
  // means that the first message must match exactly.
  const char* alternative = nullptr;  // a second acceptable message
};

Call base(std::int32_t family = TVX_GAUSSIAN) {
  Call c;
  c.pb = family_problem(family, true, 500 + static_cast<std::uint64_t>(family), &c.coef);
  return c;
}

// Responses placed on the side of 0 that their predictor points to.
Call separated(std::int32_t family) {
  Call c = base(family);
  // The predictor is computed from the same coefficients that are later passed to infer, so the
  // labels are separated with respect to exactly that fit.
  const std::vector<double> eta = c.pb.predictor(c.coef);
  for (std::int64_t i = 0; i < c.pb.n; ++i) {
    // Binomial responses are counts, so the upper end is the row's number of trials. This indexes
    // trials by row and therefore needs one entry per observation.
    const double upper = family == TVX_BINOMIAL ? c.pb.trials[i] : 1.0;
    // A predictor of exactly 0 falls into the lower group.
    c.pb.y[i] = eta[i] > 0.0 ? upper : 0.0;
  }
  return c;
}

// Two columns of unit length with inner product r: X'X = [[1, r], [r, 1]] up to rounding.
Call correlated_pair(double r) {
  Call c;
  c.pb.n = 3;
  c.pb.p = 2;
  c.pb.intercept = false;
  // Columns are stored one after the other: (1, 0, 0) and (r, sqrt(1 - r*r), 0). Writing the
  // root's argument as a product avoids cancellation near r = 1. The eigenvalues of X'X are 1 + r
  // and 1 - r, so their ratio is about 5e-14 for r = 1 - 1e-13, which is refused, and 5e-12 for r
  // = 1 - 1e-11, which passes.
  c.pb.x = {1.0, 0.0, 0.0, r, std::sqrt((1.0 - r) * (1.0 + r)), 0.0};
  // The third row of x is zero, so its residual is 1 whatever the coefficients are, and the
  // estimated dispersion cannot become zero.
  c.pb.y = {0.5, -0.25, 1.0};
  c.coef = {0.1, 0.2};
  return c;
}

// The three messages separate a diagonal that is not positive, a factorization that fails, and a
// factorization that succeeds on a nearly singular matrix.
const char* const kNotPositiveDefinite = "information matrix is not positive definite";
const char* const kCholeskyFailed = "information matrix is singular or not positive definite";
const char* const kIllConditioned = "information matrix is singular or ill-conditioned";

std::vector<FailureCase> failure_cases() {
  return {
      {"ridge_before_everything",
       [] {
         Call c = base();
         // Five things are wrong in this call: ridge, covariance type, dispersion, a response and
         // the row count. The ridge message must win over the other four.
         c.pb.ridge = 0.5;
         c.cov_type = 7;
         c.dispersion = -1.0;
         c.pb.y[0] = kNaN;
         c.tweak = [](tvx_matrix& m) { m.n = 0; };
         return c;
       },
       "ordinary Wald inference is unavailable for ridge-penalized fits"},
      {"ridge_nan",
       [] {
         Call c = base();
         // NaN fails every ordered comparison, so a check written as ridge > 0 would let it
         // through; it has to count as nonzero.
         c.pb.ridge = kNaN;
         return c;
       },
       "ordinary Wald inference is unavailable for ridge-penalized fits"},
      {"ridge_tiny",
       [] {
         Call c = base();
         // The smallest positive double: no tolerance is applied, and any nonzero ridge is
         // refused.
         c.pb.ridge = 5e-324;
         return c;
       },
       "ordinary Wald inference is unavailable for ridge-penalized fits"},
      {"cov_type_3_before_dispersion",
       [] {
         Call c = base();
         c.cov_type = 3;
         // Also invalid, so the expected message proves that the type is checked before the
         // dispersion.
         c.dispersion = -1.0;
         return c;
       },
       "invalid covariance type"},
      {"cov_type_minus_1",
       [] {
         Call c = base();
         c.cov_type = -1;
         return c;
       },
       "invalid covariance type"},
      {"dispersion_zero_before_matrix",
       [] {
         Call c = base();
         c.dispersion = 0.0;
         // A row count of zero is a later error here; the dispersion is judged before the matrix
         // is looked at.
         c.tweak = [](tvx_matrix& m) { m.n = 0; };
         return c;
       },
       "dispersion must be positive"},
      {"dispersion_negative",
       [] {
         Call c = base();
         c.dispersion = -1.0;
         return c;
       },
       "dispersion must be positive"},
      {"dispersion_infinite",
       [] {
         Call c = base();
         // Infinity passes a plain greater-than-zero test, so finiteness has to be checked as
         // well, under the same message.
         c.dispersion = kInf;
         return c;
       },
       "dispersion must be positive"},
      {"dispersion_minus_infinite",
       [] {
         Call c = base();
         c.dispersion = -kInf;
         return c;
       },
       "dispersion must be positive"},
      {"matrix_before_sizes_and_values",
       [] {
         Call c = base();
         c.pb.y[0] = kNaN;
         // With n = 0 the rule n > k is broken too, and y holds a NaN; the matrix check must
         // report first.
         c.tweak = [](tvx_matrix& m) { m.n = 0; };
         return c;
       },
       "require n > 0 and at least one parameter"},
      {"matrix_storage",
       [] {
         Call c = base();
         c.tweak = [](tvx_matrix& m) { m.storage = 2; };
         return c;
       },
       "unknown matrix storage"},
      {"n_equals_k_before_finiteness",
       [] {
         Call c = base();
         // Four rows, three columns and an intercept give k = 4 = n, which leaves no residual
         // degrees of freedom. The coefficients from base are kept, as they also number four.
         c.pb = random_problem(4, 3, true, 3);
         c.pb.y[0] = kNaN;
         return c;
       },
       "inference requires n > number of parameters"},
      {"y_not_finite_before_family",
       [] {
         Call c = base();
         c.pb.y[5] = kInf;
         // An unknown family is the second fault; finiteness of the inputs is checked first.
         c.pb.family = 14;
         return c;
       },
       "inference inputs must be finite"},
      {"coef_not_finite",
       [] {
         Call c = base();
         c.coef[2] = kNaN;
         return c;
       },
       "inference inputs must be finite"},
      {"unsupported_family",
       [] {
         Call c = base();
         c.pb.family = 14;
         return c;
       },
       "unsupported family"},
      {"family_parameter_before_covariance_rules",
       [] {
         Call c = base(TVX_STUDENT);
         // Zero is outside the valid range for nu. The model covariance requested next is also
         // refused for this family, but only after the parameters have been checked.
         c.pb.params.nu = 0.0;
         c.cov_type = TVX_COV_MODEL;
         return c;
       },
       "model scales must be finite and positive"},
      {"bernoulli_response",
       [] {
         Call c = base(TVX_LOGISTIC);
         c.pb.y[3] = 0.5;
         return c;
       },
       "Bernoulli response must be 0 or 1"},
      {"residual_model_model_type",
       [] {
         Call c = base(TVX_STUDENT);
         c.cov_type = TVX_COV_MODEL;
         // Either setting would be refused for a residual model; the covariance type is reported
         // before the dispersion.
         c.dispersion = 2.0;
         return c;
       },
       "residual models require sandwich covariance"},
      {"residual_model_auto_with_dispersion",
       [] {
         Call c = base(TVX_QUANTILE);
         // The type stays automatic, which resolves to sandwich for this family, so the dispersion
         // is rejected although no type was named.
         c.dispersion = 2.0;
         return c;
       },
       "dispersion is not used by sandwich covariance"},
      {"sandwich_with_dispersion",
       [] {
         Call c = base();
         c.cov_type = TVX_COV_SANDWICH;
         c.dispersion = 2.0;
         return c;
       },
       "dispersion is not used by sandwich covariance"},
      {"gamma_inverse_zero_predictor",
       [] {
         Call c = base(TVX_GAMMA_INVERSE);
         // The mean is the reciprocal of the predictor, so a predictor of 0 has no finite mean.
         c.coef.assign(c.coef.size(), 0.0);
         return c;
       },
       "invalid fitted predictor for inference"},
      {"gamma_inverse_negative_predictor",
       [] {
         Call c = base(TVX_GAMMA_INVERSE);
         c.coef[0] = -5.0;
         return c;
       },
       "invalid fitted predictor for inference"},
      {"predictor_overflow",
       [] {
         Call c = base();
         // Both terms are finite, but their sum need not be: a row with 0.5 in the first column
         // gives 1.5e308 + 0.75e308, above the largest double of about 1.8e308.
         c.coef = {1.5e308, 1.5e308, 0.0, 0.0};
         return c;
       },
       "invalid fitted predictor for inference"},
      {"logistic_probability_one",
       [] {
         Call c = base(TVX_LOGISTIC);
         // exp(-40) is about 4e-18, far below the spacing of doubles near 1, so the probability
         // rounds to exactly 1 and the variance p(1 - p) becomes 0.
         c.coef[0] = 40.0;
         return c;
       },
       "degenerate fitted variance"},
      {"poisson_mean_underflow",
       [] {
         Call c = base(TVX_POISSON);
         // exp(-800) is below the smallest subnormal double, so the mean, and with it the Poisson
         // variance, becomes exactly 0.
         c.coef[0] = -800.0;
         return c;
       },
       "degenerate fitted variance"},
      {"binomial_probability_one",
       [] {
         Call c = base(TVX_BINOMIAL);
         c.coef[0] = 40.0;
         return c;
       },
       "degenerate fitted variance"},
      {"tweedie_mean_underflow",
       [] {
         Call c = base(TVX_TWEEDIE);
         c.coef[0] = -800.0;
         return c;
       },
       "degenerate fitted variance"},
      {"logistic_separated", [] { return separated(TVX_LOGISTIC); },
       "separation detected; ordinary Wald inference is not reliable"},
      {"probit_separated_sandwich",
       [] {
         Call c = separated(TVX_PROBIT);
         // Separation is refused for this type as well: robust covariance does not make up for an
         // estimate that has no finite maximum.
         c.cov_type = TVX_COV_SANDWICH;
         return c;
       },
       "separation detected; ordinary Wald inference is not reliable"},
      {"binomial_separated", [] { return separated(TVX_BINOMIAL); },
       "separation detected; ordinary Wald inference is not reliable"},
      {"separation_with_a_tie_at_zero",
       [] {
         Call c = separated(TVX_LOGISTIC);
         // Without an intercept, a row of zeros has a predictor of exactly 0. The intercept's
         // coefficient is the first one and must be erased too, to keep the vector in step with
         // the columns.
         c.pb.intercept = false;
         c.coef.erase(c.coef.begin());
         // Index j * n is row 0 of column j.
         for (std::int64_t j = 0; j < c.pb.p; ++j) c.pb.x[(j * c.pb.n)] = 0.0;
         const std::vector<double> eta = c.pb.predictor(c.coef);
         // The labels made by separated used the old predictor, so they are rebuilt after the
         // intercept and row 0 have changed.
         for (std::int64_t i = 0; i < c.pb.n; ++i) c.pb.y[i] = eta[i] > 0.0 ? 1.0 : 0.0;
         c.pb.y[0] = 1.0;  // eta is exactly 0 here: on the boundary, on no side
         return c;
       },
       "separation detected; ordinary Wald inference is not reliable"},
      {"score_overflow",
       [] {
         Call c = base();
         // The residual is still finite, but its square would be 1e400, which overflows to
         // infinity.
         c.pb.y[7] = 1e200;
         c.dispersion = 1.0;  // squared scores are checked even for the model type
         return c;
       },
       "non-finite inference weights"},
      {"student_weight_overflow",
       [] {
         Call c = base(TVX_STUDENT);
         c.pb.y[7] = 1e200;
         return c;
       },
       "non-finite inference weights"},
      {"zero_column",
       [] {
         Call c = base();
         // The offset n selects the second stored column. Its sum of squares is 0, which puts a
         // zero on the diagonal of the information matrix.
         for (std::int64_t i = 0; i < c.pb.n; ++i) c.pb.x[(i + c.pb.n)] = 0.0;
         return c;
       },
       kNotPositiveDefinite},
      {"student_large_residuals",
       [] {
         Call c = base(TVX_STUDENT);
         const std::vector<double> eta = c.pb.predictor(c.coef);
         // The Student log-likelihood curves the wrong way once a squared residual exceeds nu
         // times the squared scale. At 10 in every row, the weights are negative and so are the
         // diagonal sums.
         for (std::int64_t i = 0; i < c.pb.n; ++i) c.pb.y[i] = eta[i] + (i % 2 ? 10.0 : -10.0);
         return c;
       },
       kNotPositiveDefinite, kCholeskyFailed},
      {"student_mostly_large_residuals",
       [] {
         Call c = base(TVX_STUDENT);
         const std::vector<double> eta = c.pb.predictor(c.coef);
         // a few small residuals keep every diagonal entry positive
         for (std::int64_t i = 0; i < c.pb.n; ++i) c.pb.y[i] = eta[i] + (i % 8 ? 2.3 : 0.01);
         return c;
       },
       kCholeskyFailed, kNotPositiveDefinite},
      {"duplicated_columns",
       [] {
         Call c = base();
         // The third stored column becomes a copy of the second. In exact arithmetic a pivot is 0,
         // but rounding may leave a tiny positive one, and then the conditioning check reports
         // instead.
         for (std::int64_t i = 0; i < c.pb.n; ++i) c.pb.x[(i + 2 * c.pb.n)] = c.pb.x[(i + c.pb.n)];
         return c;
       },
       kCholeskyFailed, kIllConditioned},
      {"nearly_collinear_pair", [] { return correlated_pair(1.0 - 1e-13); }, kIllConditioned},
      {"perfect_fit_zero_dispersion",
       [] {
         Call c = base();
         // The intercept alone predicts 3 for every row, equal to every response, so the residual
         // sum and the dispersion estimated from it are 0.
         c.coef = {3.0, 0.0, 0.0, 0.0};
         c.pb.y.assign(c.pb.y.size(), 3.0);
         return c;
       },
       "estimated dispersion is zero or non-finite"},
      {"covariance_overflow",
       [] {
         Call c = base();
         // Shrinking the columns by 1e-5 raises their inverse information by 1e10; multiplied by a
         // dispersion of 1e300 this reaches the order of 1e310 and overflows.
         for (double& v : c.pb.x) v *= 1e-5;
         c.dispersion = 1e300;
         return c;
       },
       "degenerate covariance matrix"},
      {"sandwich_with_zero_scores",
       [] {
         Call c = base();
         c.coef = {3.0, 0.0, 0.0, 0.0};
         c.pb.y.assign(c.pb.y.size(), 3.0);
         // The same perfect fit, but sandwich needs no dispersion. The scores are all 0, so the
         // covariance itself is zero and is refused at the end.
         c.cov_type = TVX_COV_SANDWICH;
         return c;
       },
       "degenerate covariance matrix"},
  };
}

class Failure : public ::testing::TestWithParam<std::tuple<FailureCase, std::int32_t>> {};

TEST_P(Failure, ThrowsItsMessageAndLeavesOutputsUntouched) {
  const FailureCase& fc = std::get<0>(GetParam());
  const std::int32_t storage = std::get<1>(GetParam());
  const Call c = fc.make();
  // Copies of the inputs, to show after the call that infer did not change them.
  const std::vector<double> y_before = c.pb.y;
  const std::vector<double> coef_before = c.coef;

  const Design design(c.pb, storage);
  // A copy, so the design is built from consistent data and only the descriptor passed to infer is
  // altered.
  tvx_matrix m = design.matrix();
  if (c.tweak) c.tweak(m);
  const tvx_options options = c.pb.options();
  const tvx_family_options fam = c.pb.family_options();

  const size_t k = c.pb.k();
  // Raw bytes instead of doubles, so that the later comparison notices any write at all, whatever
  // value it leaves.
  std::vector<unsigned char> covariance(k * k * sizeof(double), 0xA5);
  const std::vector<unsigned char> covariance_before = covariance;
  tvx_inference_info info;
  std::memset(&info, 0x5A, sizeof info);
  unsigned char info_before[sizeof info];
  std::memcpy(info_before, &info, sizeof info);

  // If nothing is thrown this text remains and matches no expected message, so the test fails.
  // Exceptions of another type are not caught here and fail it too.
  std::string message = "(no exception)";
  try {
    tavrix::infer(m, c.pb.y.data(), c.coef.data(), options, &fam, c.pb.intercept, c.cov_type,
                  c.dispersion, reinterpret_cast<double*>(covariance.data()), info);
  } catch (const std::invalid_argument& e) {
    message = e.what();
  }
  if (fc.alternative == nullptr) {
    EXPECT_EQ(message, fc.message);
  } else {
    EXPECT_TRUE(message == fc.message || message == fc.alternative) << message;
  }
  EXPECT_EQ(covariance, covariance_before);
  EXPECT_EQ(std::memcmp(&info, info_before, sizeof info), 0);
  EXPECT_EQ(c.pb.y.size(), y_before.size());
  // Compared as bytes because some cases put NaN into y or the coefficients, and NaN is unequal to
  // itself under ==.
  EXPECT_EQ(std::memcmp(c.pb.y.data(), y_before.data(), y_before.size() * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(c.coef.data(), coef_before.data(), coef_before.size() * sizeof(double)), 0);
}

INSTANTIATE_TEST_SUITE_P(Messages, Failure,
                         ::testing::Combine(::testing::ValuesIn(failure_cases()),
                                            ::testing::Values(TVX_DENSE, TVX_CSC)),
                         [](const ::testing::TestParamInfo<Failure::ParamType>& info) {
                           // The storage name is appended because each case runs once per storage
                           // and test names must be unique.
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  storage_name(std::get<1>(info.param));
                         });

// The near misses of the checks above succeed.
struct SuccessCase {
  const char* name;
  std::function<Call()> make;
};

std::vector<SuccessCase> success_cases() {
  return {
      {"negative_zero_ridge",
       [] {
         Call c = base();
         // Negative zero compares equal to 0, so it counts as no ridge, in contrast to the tiny
         // value above.
         c.pb.ridge = -0.0;
         return c;
       }},
      {"logistic_one_observation_on_the_wrong_side",
       [] {
         Call c = separated(TVX_LOGISTIC);
         // Flipping one label puts a single row on the wrong side, which is enough to end the
         // separation.
         c.pb.y[4] = 1.0 - c.pb.y[4];
         return c;
       }},
      {"logistic_all_predictors_zero",  // every margin 0: nothing is strictly separated
       [] {
         Call c = separated(TVX_LOGISTIC);
         c.coef.assign(c.coef.size(), 0.0);
         return c;
       }},
      {"binomial_interior_response_rules_out_separation",
       [] {
         Call c = separated(TVX_BINOMIAL);
         // The trial counts change after separated has run, so the responses are rebuilt below to
         // be 0 or the new maximum of 10.
         c.pb.trials.assign(c.pb.n, 10.0);
         const std::vector<double> eta = c.pb.predictor(c.coef);
         for (std::int64_t i = 0; i < c.pb.n; ++i) c.pb.y[i] = eta[i] > 0.0 ? 10.0 : 0.0;
         // 5 of 10 lies strictly between the ends, so this row contains both outcomes and no
         // predictor can separate it.
         c.pb.y[6] = 5.0;
         return c;
       }},
      {"binomial_scalar_trials_interior_response",
       [] {
         Call c = separated(TVX_BINOMIAL);
         // One value now serves all rows. It has to be set after separated, which reads a trial
         // count for each row.
         c.pb.trials = {10.0};
         const std::vector<double> eta = c.pb.predictor(c.coef);
         for (std::int64_t i = 0; i < c.pb.n; ++i) c.pb.y[i] = eta[i] > 0.0 ? 10.0 : 0.0;
         // The deciding row is the last one, so the scan for separation has to reach the end of
         // the data.
         c.pb.y[c.pb.n - 1] = 5.0;
         return c;
       }},
      {"probit_far_predictor_clamped_variance",
       [] {
         Call c = base(TVX_PROBIT);
         c.coef[0] = 9.0;  // probabilities clamped away from 1, so the variance stays positive
         return c;
       }},
      {"moderately_correlated_pair", [] { return correlated_pair(1.0 - 1e-11); }},
  };
}

class NearMiss : public ::testing::TestWithParam<SuccessCase> {};

TEST_P(NearMiss, Succeeds) {
  const Call c = GetParam().make();
  // Both storages run inside one test, so the storage name is added to the failure text.
  for (std::int32_t storage : {TVX_DENSE, TVX_CSC}) {
    Outcome out;
    ASSERT_NO_THROW(out = run_infer(c.pb, c.coef, storage, c.cov_type, c.dispersion))
        << storage_name(storage);
    // Diagonal entries are k + 1 apart in the k by k block, for example 0, 5, 10 and 15 for k = 4;
    // each is a variance and must be positive.
    for (std::int64_t j = 0; j < c.pb.k(); ++j)
      EXPECT_GT(out.covariance[(j * (c.pb.k() + 1))], 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Checks, NearMiss, ::testing::ValuesIn(success_cases()),
                         [](const ::testing::TestParamInfo<SuccessCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace inference_test
