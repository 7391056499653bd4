// Numerically hostile but valid data: each case states the outcome the
// library gives and why, checked against independent references where the
// answer is known (closed forms, a dense solve written here, the optimality
// condition, scale equivariance).
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fit_call.h"

namespace {

using hardening::FitResult;
using hardening::Problem;
using hardening::FitSetup;

constexpr int kSpectral = -1;
const int kEverySolver[] = {kSpectral, TVX_SOLVER_CG,   TVX_SOLVER_CGLS,     TVX_SOLVER_CR,
                            TVX_SOLVER_LSQR, TVX_SOLVER_LSMR, TVX_SOLVER_CHOLESKY,
                            TVX_SOLVER_ACCELERATED};
const int kKrylovSolvers[] = {TVX_SOLVER_CG, TVX_SOLVER_CGLS, TVX_SOLVER_CR, TVX_SOLVER_LSQR,
                              TVX_SOLVER_LSMR};

// A fixed stream of uniform numbers in [0, 1).
class Uniform {
 public:
  explicit Uniform(std::uint64_t seed) : state_(seed) {}
  double operator()() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
  }

 private:
  std::uint64_t state_;
};

// X~ (with the ones column when asked) as a dense Eigen matrix.
Eigen::MatrixXd design_of(const Problem& pr, bool intercept) {
  Eigen::MatrixXd X(pr.n, pr.p + (intercept ? 1 : 0));
  if (intercept) X.col(0).setOnes();
  for (std::int64_t j = 0; j < pr.p; ++j) {
    for (std::int64_t i = 0; i < pr.n; ++i) X(i, j + (intercept ? 1 : 0)) = pr.dense[i + j * pr.n];
  }
  return X;
}

std::string solver_name(int solver) {
  return solver == kSpectral ? "spectral" : "solver " + std::to_string(solver);
}

// ---------------------------------------------------------------------------
// Columns scaled from 1e-150 to 1e150 (Gaussian and logistic, with intercept).
// The direct solve is exactly scale-equivariant: its coefficients are those of
// the unscaled fit divided by the scales. The Newton matrix then holds entries
// near 1e302, whose squares overflow inside the Lanczos process, so the
// spectral solvers refuse with "Lanczos eigensolve failed". The Jacobi-scaled
// Krylov solvers return status 0 with termination 0 because the relative
// gradient test is met: the initial gradient norm is dominated by the 1e150
// column, so "converged" there means relative to that and the loss may stay
// above the optimum.
TEST(HostileData, ColumnsScaledFrom1e150Down) {
  const std::int64_t n = 60, p = 5;
  const double scales[p] = {1e-150, 1e-50, 1.0, 1e50, 1e150};
  Uniform u(11);
  std::vector<double> Z(n * p), X(n * p), y(n), yb(n);
  for (std::int64_t i = 0; i < n; ++i) {
    double eta = 0.2;
    for (std::int64_t j = 0; j < p; ++j) {
      Z[i + j * n] = u() - 0.5;
      X[i + j * n] = Z[i + j * n] * scales[j];
      eta += 0.6 * (j + 1) * Z[i + j * n];
    }
    y[i] = eta + 0.3 * (u() - 0.5);
    yb[i] = u() < 1.0 / (1.0 + std::exp(-eta)) ? 1.0 : 0.0;
  }
  for (const int family : {TVX_GAUSSIAN, TVX_LOGISTIC}) {
    SCOPED_TRACE(family);
    const std::vector<double>& response = family == TVX_GAUSSIAN ? y : yb;
    FitSetup s;
    s.family = family;
    s.intercept = true;
    s.solver = TVX_SOLVER_CHOLESKY;
    const FitResult plain = hardening::fit(Problem::dense_of(n, p, Z, response), s);
    ASSERT_EQ(plain.status, 0) << plain.message;
    ASSERT_EQ(plain.info.converged, 1);
    const Problem scaled = Problem::dense_of(n, p, X, response);

    const FitResult direct = hardening::fit(scaled, s);
    ASSERT_EQ(direct.status, 0) << direct.message;
    EXPECT_EQ(direct.info.termination, TVX_TERM_GRADIENT);
    EXPECT_NEAR(direct.coef[0], plain.coef[0], 1e-9 * (1 + std::fabs(plain.coef[0])));
    for (std::int64_t j = 0; j < p; ++j) {
      const double expected = plain.coef[j + 1] / scales[j];
      EXPECT_NEAR(direct.coef[j + 1], expected, 1e-8 * std::fabs(expected)) << "column " << j;
    }
    EXPECT_NEAR(direct.info.loss, plain.info.loss, 1e-10 * plain.info.loss);

    for (const int solver : {kSpectral, int{TVX_SOLVER_ACCELERATED}}) {
      s.solver = solver;
      const FitResult r = hardening::fit(scaled, s);
      EXPECT_EQ(r.status, 1) << solver_name(solver);
      EXPECT_EQ(r.message, "Lanczos eigensolve failed") << solver_name(solver);
      EXPECT_EQ(r.coef, std::vector<double>(p + 1, 0.0)) << "coefficients written on failure";
    }
    for (const int solver : kKrylovSolvers) {
      s.solver = solver;
      const FitResult r = hardening::fit(scaled, s);
      ASSERT_EQ(r.status, 0) << solver_name(solver) << ": " << r.message;
      EXPECT_EQ(r.info.termination, TVX_TERM_GRADIENT) << solver_name(solver);
      EXPECT_LE(r.info.relgradnorm, 1e-8) << solver_name(solver);
      EXPECT_GE(r.info.loss, plain.info.loss * (1 - 1e-12)) << solver_name(solver);
      for (double c : r.coef) EXPECT_TRUE(std::isfinite(c)) << solver_name(solver);
    }
  }
}

// ---------------------------------------------------------------------------
// Exactly collinear columns: X = [a, a, b] with an intercept. Without ridge the
// optimum is a line of coefficient vectors; every solver must reach one of
// them: the fitted predictor of the reduced model [1, a, b], with the two
// copies summing to the reduced coefficient of a. With ridge the optimum is
// unique, the two copies are equal, and it matches the dense closed form.
TEST(HostileData, ExactlyCollinearColumnsWithAndWithoutRidge) {
  const std::int64_t n = 40;
  Uniform u(5);
  std::vector<double> X(n * 3), y(n);
  for (std::int64_t i = 0; i < n; ++i) {
    const double a = u() - 0.5, b = u() - 0.5;
    X[i] = a;
    X[i + n] = a;
    X[i + 2 * n] = b;
    y[i] = 1.0 + 2.0 * a - b + 0.2 * (u() - 0.5);
  }
  const Problem pr = Problem::dense_of(n, 3, X, y);
  const Eigen::Map<const Eigen::VectorXd> Y(y.data(), n);

  // Reduced least squares on [1, a, b].
  Eigen::MatrixXd R(n, 3);
  R.col(0).setOnes();
  for (std::int64_t i = 0; i < n; ++i) {
    R(i, 1) = X[i];
    R(i, 2) = X[i + 2 * n];
  }
  const Eigen::VectorXd reduced = (R.transpose() * R).ldlt().solve(R.transpose() * Y);
  const Eigen::VectorXd reduced_fit = R * reduced;

  // Ridge closed form on [1, a, a, b], the intercept unpenalised.
  const double ridge = 1.0;
  const Eigen::MatrixXd F = design_of(pr, true);
  Eigen::MatrixXd H = F.transpose() * F;
  H.diagonal().tail(3).array() += ridge;
  const Eigen::VectorXd ridge_coef = H.ldlt().solve(F.transpose() * Y);

  for (const int solver : kEverySolver) {
    SCOPED_TRACE(solver_name(solver));
    FitSetup s;
    s.intercept = true;
    s.solver = solver;
    const FitResult free = hardening::fit(pr, s);
    ASSERT_EQ(free.status, 0) << free.message;
    EXPECT_EQ(free.info.converged, 1);
    const Eigen::Map<const Eigen::VectorXd> b(free.coef.data(), 4);
    EXPECT_LT((F * b - reduced_fit).cwiseAbs().maxCoeff(), 1e-6);
    EXPECT_NEAR(free.coef[1] + free.coef[2], reduced(1), 1e-6);
    EXPECT_NEAR(free.coef[3], reduced(2), 1e-6);

    s.ridge = ridge;
    const FitResult penalised = hardening::fit(pr, s);
    ASSERT_EQ(penalised.status, 0) << penalised.message;
    EXPECT_EQ(penalised.info.converged, 1);
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(penalised.coef[j], ridge_coef(j), 1e-6) << j;
    EXPECT_NEAR(penalised.coef[1], penalised.coef[2], 1e-6);
  }
}

// ---------------------------------------------------------------------------
// Separable logistic data: no maximum-likelihood estimate exists, the loss
// only approaches 0 as the coefficients grow. Every solver stops on the
// gradient test with large but finite coefficients that classify every
// observation correctly; inference then refuses (here the largest fitted
// probability rounds to 1, so the variance check speaks first). With ridge
// the optimum is finite and moderate.
TEST(HostileData, SeparableLogisticData) {
  const std::int64_t n = 10;
  std::vector<double> X(n), y(n);
  for (std::int64_t i = 0; i < n; ++i) {
    X[i] = i < 5 ? -1.0 - i : 1.0 + i;
    y[i] = i < 5 ? 0.0 : 1.0;
  }
  const Problem pr = Problem::dense_of(n, 1, X, y);
  for (const int solver : kEverySolver) {
    SCOPED_TRACE(solver_name(solver));
    FitSetup s;
    s.family = TVX_LOGISTIC;
    s.intercept = true;
    s.solver = solver;
    const FitResult r = hardening::fit(pr, s);
    ASSERT_EQ(r.status, 0) << r.message;
    EXPECT_EQ(r.info.termination, TVX_TERM_GRADIENT);
    EXPECT_LT(r.info.loss, 1e-6);
    for (std::int64_t i = 0; i < n; ++i) {
      const double eta = r.coef[0] + r.coef[1] * X[i];
      EXPECT_EQ(eta > 0.0, y[i] == 1.0) << "observation " << i;
    }
    EXPECT_GT(r.coef[1], 3.0);
    EXPECT_TRUE(std::isfinite(r.coef[0]) && std::isfinite(r.coef[1]));
    const hardening::InferResult w = hardening::infer(pr, s, r.coef);
    EXPECT_EQ(w.status, 1);
    EXPECT_EQ(w.message, "degenerate fitted variance");

    s.ridge = 1.0;
    const FitResult penalised = hardening::fit(pr, s);
    ASSERT_EQ(penalised.status, 0) << penalised.message;
    EXPECT_EQ(penalised.info.converged, 1);
    EXPECT_LT(std::fabs(penalised.coef[1]), 2.0);
  }
}

// ---------------------------------------------------------------------------
// Poisson counts near e^700, the exponent cap of the mean: y_i ≈ e^(690 + x_i).
// The least-squares and direct solvers reach the optimum, checked by the
// optimality condition itself. The spectral solvers refuse ("Lanczos
// eigensolve failed": curvature weights near e^699 overflow inside the
// Lanczos process). From a zero start the first Newton step is about 1e304
// long and no halving brings it back to a finite objective, so no step is
// ever accepted: status 0, termination "maxiter", not converged, the start
// returned. Counts above e^700 make the initial objective overflow.
TEST(HostileData, PoissonCountsNearTheExponentCap) {
  const std::int64_t n = 10;
  std::vector<double> X(n), y(n);
  for (std::int64_t i = 0; i < n; ++i) {
    X[i] = static_cast<double>(i);
    y[i] = std::exp(690.0 + i) * (1.0 + 0.01 * std::sin(1.0 + i));
  }
  const Problem pr = Problem::dense_of(n, 1, X, y);
  FitSetup s;
  s.family = TVX_POISSON;
  s.intercept = true;
  for (const int solver : {int{TVX_SOLVER_CHOLESKY}, int{TVX_SOLVER_CG}, int{TVX_SOLVER_LSQR}}) {
    SCOPED_TRACE(solver_name(solver));
    s.solver = solver;
    const FitResult r = hardening::fit(pr, s);
    ASSERT_EQ(r.status, 0) << r.message;
    EXPECT_EQ(r.info.converged, 1);
    // Score equations sum (mu_i - y_i) (1, x_i) = 0, relative to sum y_i x_i.
    double score0 = 0, score1 = 0, total = 0;
    for (std::int64_t i = 0; i < n; ++i) {
      const double mu = std::exp(r.coef[0] + r.coef[1] * X[i]);
      score0 += mu - y[i];
      score1 += (mu - y[i]) * X[i];
      total += y[i] * X[i];
    }
    EXPECT_LT(std::fabs(score0) / total, 1e-9);
    EXPECT_LT(std::fabs(score1) / total, 1e-9);
    EXPECT_NEAR(r.coef[1], 1.0, 0.01);
  }
  for (const int solver : {kSpectral, int{TVX_SOLVER_ACCELERATED}}) {
    s.solver = solver;
    const FitResult r = hardening::fit(pr, s);
    EXPECT_EQ(r.status, 1) << solver_name(solver);
    EXPECT_EQ(r.message, "Lanczos eigensolve failed") << solver_name(solver);
  }

  s.solver = kSpectral;
  s.beta0 = {0.0, 0.0};
  const FitResult stuck = hardening::fit(pr, s);
  ASSERT_EQ(stuck.status, 0) << stuck.message;
  EXPECT_EQ(stuck.info.termination, TVX_TERM_MAXITER);
  EXPECT_EQ(stuck.info.converged, 0);
  EXPECT_EQ(stuck.info.iterations, 0);
  EXPECT_EQ(stuck.coef, s.beta0);

  FitSetup intercept_only;
  intercept_only.family = TVX_POISSON;
  intercept_only.intercept = true;
  const FitResult beyond =
      hardening::fit(Problem::dense_of(n, 0, {}, std::vector<double>(n, 1e305)), intercept_only);
  EXPECT_EQ(beyond.status, 1);
  EXPECT_EQ(beyond.message, "non-finite initial objective or gradient");
}

// ---------------------------------------------------------------------------
// Gamma with the inverse link needs eta > 0. From starts far from the optimum
// the full Newton steps leave that domain, where the objective is +inf; the
// line search halves them back (accepted steps below 1) and the fit reaches
// the same optimum as from the automatic start. A start outside the domain is
// refused at once.
TEST(HostileData, GammaInverseLinkStepsLeavingTheDomain) {
  const std::int64_t n = 20;
  std::vector<double> X(n), y(n);
  for (std::int64_t i = 0; i < n; ++i) {
    X[i] = i / 19.0;
    y[i] = 1.0 / (0.05 + 4.0 * X[i]) * (1.0 + 0.3 * std::sin(3.0 * i));
  }
  const Problem pr = Problem::dense_of(n, 1, X, y);
  FitSetup s;
  s.family = TVX_GAMMA_INVERSE;
  s.intercept = true;
  s.solver = TVX_SOLVER_CHOLESKY;
  const FitResult reference = hardening::fit(pr, s);
  ASSERT_EQ(reference.status, 0) << reference.message;
  ASSERT_EQ(reference.info.converged, 1);

  for (const int solver : kEverySolver) {
    for (const double start : {2.0, 10.0}) {
      SCOPED_TRACE(solver_name(solver) + ", start " + std::to_string(start));
      s.solver = solver;
      s.beta0 = {start, 0.0};
      const FitResult r = hardening::fit(pr, s);
      ASSERT_EQ(r.status, 0) << r.message;
      EXPECT_EQ(r.info.converged, 1);
      ASSERT_GE(r.rows.size(), 2u);
      EXPECT_LT(r.rows[1].step, 1.0) << "the first full step should have been cut back";
      EXPECT_NEAR(r.coef[0], reference.coef[0], 1e-6);
      EXPECT_NEAR(r.coef[1], reference.coef[1], 1e-6);
    }
  }
  s.solver = kSpectral;
  s.beta0 = {-1.0, 1.0};
  const FitResult outside = hardening::fit(pr, s);
  EXPECT_EQ(outside.status, 1);
  EXPECT_EQ(outside.message, "non-finite initial objective or gradient");
}

// ---------------------------------------------------------------------------
// A single observation. Without an intercept the Gaussian fit is exact
// (beta = y / x) for every solver; with one, the automatic start already fits
// it (the intercept takes y, the slope stays 0) and nothing moves. Inference
// needs n > k.
TEST(HostileData, OneObservation) {
  const Problem pr = Problem::dense_of(1, 1, {3.0}, {2.0});
  for (const int solver : kEverySolver) {
    SCOPED_TRACE(solver_name(solver));
    FitSetup s;
    s.solver = solver;
    const FitResult r = hardening::fit(pr, s);
    ASSERT_EQ(r.status, 0) << r.message;
    EXPECT_EQ(r.info.converged, 1);
    EXPECT_NEAR(r.coef[0], 2.0 / 3.0, 1e-12);

    s.intercept = true;
    const FitResult with_intercept = hardening::fit(pr, s);
    ASSERT_EQ(with_intercept.status, 0) << with_intercept.message;
    EXPECT_EQ(with_intercept.info.iterations, 0);
    EXPECT_EQ(with_intercept.coef, (std::vector<double>{2.0, 0.0}));
    const hardening::InferResult w = hardening::infer(pr, s, with_intercept.coef);
    EXPECT_EQ(w.status, 1);
    EXPECT_EQ(w.message, "inference requires n > number of parameters");
  }
}

// Standard normal quantile by bisection on erfc, for the probit reference.
double normal_quantile(double q) {
  double lo = -10, hi = 10;
  for (int k = 0; k < 200; ++k) {
    const double mid = 0.5 * (lo + hi);
    (0.5 * std::erfc(-mid / std::sqrt(2.0)) < q ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// ---------------------------------------------------------------------------
// p = 0 with an intercept, dense (null values) and CSC (one zero pointer, no
// arrays): the intercept-only fit has a closed form, the link of the mean
// response, for every family whose loss is a mean-matching one; every solver
// must return it. Inference on the Gaussian fit gives var = s^2 / n, rcond 1.
TEST(HostileData, InterceptOnlyModelsMatchTheLinkOfTheMean) {
  const std::vector<double> y{1, 2, 3, 4, 0.5, 6, 2};
  const std::vector<double> yb{1, 0, 1, 1, 0, 1, 0};
  const double mean = 18.5 / 7, mean_b = 4.0 / 7;
  struct Case {
    int family;
    bool binary;
    double expected;
  };
  const Case cases[] = {
      {TVX_GAUSSIAN, false, mean},
      {TVX_LOGISTIC, true, std::log(mean_b / (1 - mean_b))},
      {TVX_PROBIT, true, normal_quantile(mean_b)},
      {TVX_POISSON, false, std::log(mean)},
      {TVX_GAMMA_LOG, false, std::log(mean)},
      {TVX_NEGATIVE_BINOMIAL, false, std::log(mean)},
      {TVX_EXPECTILE, false, mean},
      {TVX_GAUSSIAN_LOG, false, std::log(mean)},
      {TVX_GAMMA_INVERSE, false, 1 / mean},
      {TVX_TWEEDIE, false, std::log(mean)},
      {TVX_BINOMIAL, true, std::log(mean_b / (1 - mean_b))},
  };
  for (const bool csc : {false, true}) {
    for (const Case& c : cases) {
      Problem pr = Problem::dense_of(7, 0, {}, c.binary ? yb : y);
      if (csc) pr = pr.as_csc();
      for (const int solver : kEverySolver) {
        SCOPED_TRACE("family " + std::to_string(c.family) + ", " + solver_name(solver) +
                     (csc ? ", csc" : ", dense"));
        FitSetup s;
        s.family = c.family;
        s.intercept = true;
        s.solver = solver;
        const FitResult r = hardening::fit(pr, s);
        ASSERT_EQ(r.status, 0) << r.message;
        EXPECT_EQ(r.info.converged, 1);
        EXPECT_NEAR(r.coef[0], c.expected, 1e-9 * (1 + std::fabs(c.expected)));
      }
    }
  }
  FitSetup s;
  s.intercept = true;
  const Problem pr = Problem::dense_of(7, 0, {}, y);
  const FitResult r = hardening::fit(pr, s);
  ASSERT_EQ(r.status, 0);
  const hardening::InferResult w = hardening::infer(pr, s, r.coef);
  ASSERT_EQ(w.status, 0) << w.message;
  double ss = 0;
  for (double v : y) ss += (v - mean) * (v - mean);
  EXPECT_NEAR(w.covariance[0], ss / 6 / 7, 1e-12);
  EXPECT_EQ(w.info.rcond, 1.0);
  EXPECT_EQ(w.info.estimated_dispersion, 1);
}

// ---------------------------------------------------------------------------
// A CSC matrix whose columns are all empty (nnz 0, null value and index
// arrays). With an intercept the fit is the intercept-only one and the empty
// columns keep exactly 0 (their gradient is 0 throughout); without one, the
// predictor is 0 whatever the coefficients, the gradient is 0 at the start
// and the fit stops there. Inference refuses: the information matrix has a
// zero diagonal.
TEST(HostileData, AllEmptyCscColumns) {
  Problem pr;
  pr.n = 6;
  pr.p = 3;
  pr.csc = true;
  pr.indptr = {0, 0, 0, 0};
  pr.y = {1, 2, 0, 3, 1, 2};
  const double mean = 9.0 / 6;
  for (const int solver : kEverySolver) {
    SCOPED_TRACE(solver_name(solver));
    FitSetup s;
    s.family = TVX_POISSON;
    s.intercept = true;
    s.solver = solver;
    const FitResult r = hardening::fit(pr, s);
    ASSERT_EQ(r.status, 0) << r.message;
    EXPECT_EQ(r.info.converged, 1);
    EXPECT_NEAR(r.coef[0], std::log(mean), 1e-12);
    EXPECT_EQ(r.coef[1], 0.0);
    EXPECT_EQ(r.coef[2], 0.0);
    EXPECT_EQ(r.coef[3], 0.0);
    const hardening::InferResult w = hardening::infer(pr, s, r.coef);
    EXPECT_EQ(w.status, 1);
    EXPECT_EQ(w.message, "information matrix is not positive definite");

    FitSetup plain;
    plain.solver = solver;
    for (const double ridge : {0.0, 1.0}) {
      plain.ridge = ridge;
      const FitResult z = hardening::fit(pr, plain);
      ASSERT_EQ(z.status, 0) << z.message;
      EXPECT_EQ(z.info.iterations, 0);
      EXPECT_EQ(z.info.termination, TVX_TERM_GRADIENT);
      EXPECT_EQ(z.coef, std::vector<double>(3, 0.0));
    }
  }
}

}  // namespace
