// Inference at actual optima: a logistic fit by plain Newton iterations and a
// least-squares fit by the normal equations, both written here, and reference
// numbers from R's glm for a small Poisson and a small Gamma fit.
#include <gtest/gtest.h>

#include "inference/inference_fixture.h"

namespace inference_test {
namespace {

// Newton's method for logistic regression on the problem's X~ and y.
std::vector<double> logistic_newton(const Problem& pb) {
  // Starting from zero gives mu = 0.5 and weight 0.25 in every row, so the first Gram matrix is
  // well scaled.
  std::vector<double> beta(pb.k(), 0.0);
  for (int iteration = 0; iteration < 100; ++iteration) {
    const std::vector<double> eta = pb.predictor(beta);
    std::vector<double> w(pb.n);
    std::vector<double> grad(pb.k(), 0.0);
    for (std::int64_t i = 0; i < pb.n; ++i) {
      const double mu = 1.0 / (1.0 + std::exp(-eta[i]));
      w[i] = mu * (1.0 - mu);
      // This is the gradient of the log-likelihood, not of the loss, which is why the step below
      // is added to beta.
      for (std::int64_t j = 0; j < pb.k(); ++j) grad[j] += pb.xt(i, j) * (pb.y[i] - mu);
    }
    // The weighted Gram matrix is the negative Hessian of the log-likelihood, so its inverse times
    // the gradient is the full Newton step. There is no step halving, so the data must not be
    // separable.
    const Dense h_inv = inverse(pb.gram(w));
    double step = 0.0;
    for (std::int64_t a = 0; a < pb.k(); ++a) {
      double d = 0.0;
      for (std::int64_t b = 0; b < pb.k(); ++b) d += h_inv(a, b) * grad[b];
      beta[a] += d;
      step = std::fmax(step, std::fabs(d));
    }
    // The test comes after the update, so the last small step is already in beta. If rounding
    // keeps the largest change above this bound, the iteration cap ends the loop and the current
    // beta is returned.
    if (step < 1e-15) break;
  }
  return beta;
}

// Fits the model first, then rebuilds weights and squared scores at the optimum for the two
// reference covariances. The logit link is canonical, so observed and expected information
// coincide and the same w serves both the model form and the bread of the sandwich.
TEST(Optimum, LogisticNewtonFit) {
  Problem pb = random_problem(60, 3, true, 77);
  pb.family = TVX_LOGISTIC;
  Stream s(78);
  for (std::int64_t i = 0; i < pb.n; ++i) {
    // Uses the first two columns of X; the third has no effect on y. The signal stays within
    // [-1.5, 1.5], so the probability lies between about 0.047 and 0.953 and neither label is
    // certain in any row.
    const double signal = pb.x[i] - 0.5 * pb.x[(i + pb.n)];
    pb.y[i] = s.uniform() < 1.0 / (1.0 + std::exp(-2.0 * signal)) ? 1.0 : 0.0;
  }
  const std::vector<double> beta = logistic_newton(pb);
  const std::vector<double> eta = pb.predictor(beta);
  std::vector<double> w, sq;
  double score_sum = 0.0;  // the intercept's score vanishes at the optimum
  for (std::int64_t i = 0; i < pb.n; ++i) {
    const double mu = 1.0 / (1.0 + std::exp(-eta[i]));
    const double r = mu - pb.y[i];
    w.push_back(mu * (1.0 - mu));
    sq.push_back(r * r);
    score_sum += r;
  }
  // A fatal check, because without a converged fit the comparisons below would no longer be made
  // at an optimum.
  ASSERT_NEAR(score_sum, 0.0, 1e-10);

  for (std::int32_t storage : {TVX_DENSE, TVX_CSC}) {
    const Outcome model = run_infer(pb, beta, storage, TVX_COV_AUTO, kNaN);
    expect_matrix_near(model.covariance, inverse(pb.gram(w)), 1e-11, "model");
    EXPECT_EQ(model.info.dispersion, 1.0);
    EXPECT_EQ(model.info.estimated_dispersion, 0);
    const Outcome robust = run_infer(pb, beta, storage, TVX_COV_SANDWICH, kNaN);
    expect_matrix_near(robust.covariance, reference_sandwich(pb, w, sq), 1e-11, "sandwich");
  }
}

// Solves the normal equations with the same inverse Gram matrix that later serves as the
// covariance reference. The model form is checked on dense storage and the sandwich on CSC.
TEST(Optimum, LeastSquaresClassicalAndHC1) {
  Problem pb = random_problem(30, 2, true, 91);
  Stream s(92);
  for (std::int64_t i = 0; i < pb.n; ++i) {
    // The second column has a true coefficient of zero, and the noise is uniform on [-1, 1).
    pb.y[i] = 1.0 + 2.0 * pb.x[i] + s.uniform(-1.0, 1.0);
  }
  const std::vector<double> ones(pb.n, 1.0);
  const Dense xtx_inv = inverse(pb.gram(ones));
  std::vector<double> xty(pb.k(), 0.0);
  for (std::int64_t i = 0; i < pb.n; ++i)
    for (std::int64_t j = 0; j < pb.k(); ++j) xty[j] += pb.xt(i, j) * pb.y[i];
  std::vector<double> beta(pb.k(), 0.0);
  for (std::int64_t a = 0; a < pb.k(); ++a)
    for (std::int64_t b = 0; b < pb.k(); ++b) beta[a] += xtx_inv(a, b) * xty[b];

  const std::vector<double> eta = pb.predictor(beta);
  std::vector<double> e2;
  double rss = 0.0;
  for (std::int64_t i = 0; i < pb.n; ++i) {
    const double r = pb.y[i] - eta[i];
    // For squared-error loss the score in eta is the residual up to sign, so its square is the
    // middle weight of the sandwich. With n = 30 and k = 3, reference_sandwich scales by 30/27,
    // which is the HC1 factor.
    e2.push_back(r * r);
    rss += r * r;
  }
  const double s2 = rss / static_cast<double>(pb.n - pb.k());
  const Outcome model = run_infer(pb, beta, TVX_DENSE, TVX_COV_AUTO, kNaN);
  expect_matrix_near(model.covariance, scaled(xtx_inv, s2), 1e-12, "s2 (X'X)^-1");
  EXPECT_NEAR(model.info.dispersion, s2, 1e-13 * s2);
  const Outcome hc1 = run_infer(pb, beta, TVX_CSC, TVX_COV_SANDWICH, kNaN);
  expect_matrix_near(hc1.covariance, reference_sandwich(pb, ones, e2), 1e-12, "HC1");
}

// Data and numbers from R 4 (glm with control epsilon = 1e-15; vcov(fit) and
// sandwich::vcovHC(fit, type = "HC1")), pasted with 17 significant digits:
//   x1 <- c(0.5,-1.2,0.3,1.8,-0.7,0.9,-0.1,1.1,-1.5,0.4,2.0,-0.3)
//   x2 <- c(1,0,0,1,1,0,1,0,1,1,0,0)
//   y  <- c(2,0,1,6,1,3,2,2,0,3,5,1); glm(y ~ x1 + x2, family = poisson())
//   yg <- c(1.3,0.4,0.9,4.1,0.8,2.2,1.1,2.9,0.3,1.7,6.5,0.6); glm(yg ~ x1 + x2, family =
//   Gamma("log"))
// For canonical Poisson the R sandwich (expected-information bread) equals
// the observed-information one computed here.
Problem r_problem(std::int32_t family, const std::vector<double>& y) {
  Problem pb;
  pb.n = 12;
  pb.p = 2;
  pb.intercept = true;
  pb.family = family;
  // Column-major: the first twelve values are x1 and the next twelve are x2. The intercept is not
  // stored, since xt() supplies it, so k is 3.
  pb.x = {0.5, -1.2, 0.3, 1.8, -0.7, 0.9, -0.1, 1.1, -1.5, 0.4, 2.0, -0.3,
          1,   0,    0,   1,   1,    0,   1,    0,   1,    1,   0,   0};
  pb.y = y;
  return pb;
}

// Takes nine values in column-major order. Assigning the vector replaces the storage without
// checking its length; a wrong count shows up in the size assertion of expect_matrix_near.
Dense from_r(const std::vector<double>& values) {
  Dense d(3, 3);
  d.a = values;
  return d;
}

TEST(Optimum, PoissonMatchesRGlmAndVcovHC1) {
  const Problem pb = r_problem(TVX_POISSON, {2, 0, 1, 6, 1, 3, 2, 2, 0, 3, 5, 1});
  // Order is intercept, x1, x2, matching the columns of X~.
  const std::vector<double> beta = {-0.00016245970996736972, 0.81004328619902732367,
                                    0.44580411445992634834};
  const Dense vcov = from_r({0.150915006430672793, -0.056533068266544376, -0.099814094588692170,
                             -0.056533068266544376, 0.047290747045272717, 0.013786400346310441,
                             -0.099814094588692170, 0.013786400346310441, 0.158780974997545399});
  const Dense hc1 = from_r({0.0355221354412459528, -0.0155570350712089939, -0.0171397545903542795,
                            -0.0155570350712089956, 0.0097167120623258482, 0.0031600791146799150,
                            -0.0171397545903542899, 0.0031600791146799171, 0.0259522464183308751});
  // The tolerance is relative to the largest diagonal entry: for vcov that is about 0.159, so each
  // entry must agree to about 1.6e-9.
  for (std::int32_t storage : {TVX_DENSE, TVX_CSC}) {
    expect_matrix_near(run_infer(pb, beta, storage, TVX_COV_MODEL, kNaN).covariance, vcov, 1e-8,
                       "vcov");
    expect_matrix_near(run_infer(pb, beta, storage, TVX_COV_SANDWICH, kNaN).covariance, hc1, 1e-8,
                       "HC1");
  }
}

// With the log link the Gamma Fisher weight is 1 in every row, so the covariance is the Pearson
// dispersion times (X~'X~)^-1. Using observed weights, y * exp(-eta), would give a different
// matrix.
TEST(Optimum, GammaLogMatchesRGlmWithPearsonDispersion) {
  const Problem pb =
      r_problem(TVX_GAMMA_LOG, {1.3, 0.4, 0.9, 4.1, 0.8, 2.2, 1.1, 2.9, 0.3, 1.7, 6.5, 0.6});
  const std::vector<double> beta = {-0.0038199356886371373, 0.8357316855942673595,
                                    0.1091677371990289191};
  const Dense vcov = from_r({0.0084881828563700048, -0.0016960213128807803, -0.0083751147688446159,
                             -0.0016960213128807803, 0.0036343313847445290, 0.0014537325538978099,
                             -0.0083751147688446159, 0.0014537325538978099, 0.0159749055089437215});
  const Outcome out = run_infer(pb, beta, TVX_DENSE, TVX_COV_AUTO, kNaN);
  expect_matrix_near(out.covariance, vcov, 1e-8, "vcov");
  EXPECT_EQ(out.info.estimated_dispersion, 1);
  EXPECT_NEAR(out.info.dispersion, 0.046180237462153807, 1e-10);
  // Twelve rows less three coefficients.
  EXPECT_EQ(out.info.df_resid, 9.0);
}

}  // namespace
}  // namespace inference_test
