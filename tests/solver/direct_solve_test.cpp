// The direct Cholesky solve: against a dense solve of H d = -g on every layout,
// the jitter sequence on singular and indefinite matrices (checked through
// closed-form solutions), the failures that end a fit, the storage kept for a
// whole fit (no allocation per step, the Gram reused only for identical
// weights) and the blocked dense Gram against an extended-precision sum.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "least_squares_fixture.h"
#include "solver/allocation_counter.h"
#include "solver/direct.h"
#include "tavrix.h"

namespace {

using lsq_test::Index;
using lsq_test::Layout;
using lsq_test::Matrix;
using lsq_test::Problem;
using lsq_test::Vector;

TEST(DirectSolve, MatchesDenseSolveOnEveryLayout) {
  const Layout layouts[] = {{false, false, false, 0.0}, {false, true, false, 0.0},
                            {false, true, true, 1.5},   {true, true, false, 1.5},
                            {true, false, false, 0.0},  {true, true, true, 0.0}};
  std::uint64_t seed = 800;
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name());
    seed += 2;
    Problem pr(lsq_test::random_matrix(30, 5, layout.sparse ? 0.5 : 1.0, seed), layout,
               seed + 1);
    const Vector w = pr.w, g = pr.g;
    const Vector reference = pr.hessian().ldlt().solve(-pr.g);
    tvx_info info{};
    info.inner_iterations = 3;
    Vector d = Vector::Constant(pr.P(), 7.0), Xd = Vector::Constant(pr.n(), 7.0);
    ASSERT_TRUE(tavrix::solve_direct(*pr.X, pr.w, pr.g, pr.ridge(), info, d, Xd));
    EXPECT_EQ(info.inner_iterations, 4);
    EXPECT_LT(lsq_test::relative_error(d, reference), 1e-12);
    EXPECT_LT((Xd - pr.Xt * d).norm(), 1e-13 * Xd.norm());
    EXPECT_EQ(pr.w, w);
    EXPECT_EQ(pr.g, g);
  }
}

// Each case fails to factorise until the jitter exceeds its most negative
// eigenvalue, and then has a closed-form solution of (H + jitter I) d = -g.
TEST(DirectSolve, JitterGrowsUntilTheFactorisationSucceeds) {
  struct Case {
    const char* name;
    Matrix x;
    Layout layout;
    Vector w, g;
    Vector expected;  // d
  };
  Matrix ones = Matrix::Ones(4, 2);
  Matrix single = Matrix::Ones(1, 1);
  Matrix column(3, 1);
  column << 1.0, 2.0, 3.0;
  const Case cases[] = {
      // H = [[4, 4], [4, 4]] factorises with a zero pivot; g lies in its null
      // space, so the first jitter 1e-10 gives d = -g / 1e-10.
      {"two identical columns", ones, {false, false, false, 0.0}, Vector::Ones(4),
       (Vector(2) << 1.0, -1.0).finished(), (Vector(2) << -1e10, 1e10).finished()},
      // H = [-5e-7]: jitters up to 1e-7 leave it negative, 1e-6 gives 5e-7.
      {"negative curvature", single, {false, false, false, 0.0},
       Vector::Constant(1, -5e-7), Vector::Constant(1, 1.0), Vector::Constant(1, -2e6)},
      // Zero weights leave only the ridge on the slope: the free intercept's
      // zero pivot needs the jitter too.
      {"free intercept without curvature", column, {false, true, false, 1.0},
       Vector::Zero(3), (Vector(2) << 3.0, 2.0).finished(),
       (Vector(2) << -3e10, -2.0 / (1.0 + 1e-10)).finished()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Problem pr(c.x, c.layout, 1);
    tvx_info info{};
    Vector d(pr.P()), Xd(pr.n());
    ASSERT_TRUE(tavrix::solve_direct(*pr.X, c.w, c.g, c.layout.ridge, info, d, Xd));
    EXPECT_EQ(info.inner_iterations, 1);
    for (Index j = 0; j < pr.P(); ++j) {
      EXPECT_NEAR(d[j], c.expected[j], 1e-4 * std::abs(c.expected[j])) << "coefficient " << j;
    }
    EXPECT_LT((Xd - pr.Xt * d).norm(), 1e-12 * (pr.Xt * d).norm() + 1e-300);
  }
}

// No factorisation after eight attempts, or a solution that is not finite:
// the call fails and counts nothing.
TEST(DirectSolve, FailuresCountNoIteration) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double w;
    double g;
  };
  const Case cases[] = {
      {"indefinite beyond the last jitter", -1.0, 1.0},
      {"solution overflows", 1e-300, 1e300},
      {"NaN gradient", 1.0, nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Problem pr(Matrix::Ones(1, 1), Layout{}, 1);
    tvx_info info{};
    info.inner_iterations = 9;
    Vector d(1), Xd(1);
    EXPECT_FALSE(tavrix::solve_direct(*pr.X, Vector::Constant(1, c.w), Vector::Constant(1, c.g),
                                      0.0, info, d, Xd));
    EXPECT_EQ(info.inner_iterations, 9);
  }
}

bool same_bits(const Vector& a, const Vector& b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), static_cast<std::size_t>(a.size()) * sizeof(double)) ==
             0;
}

// One workspace through a sequence of steps: each step gives the bits of a
// solve with storage of its own (so a reused Gram is the Gram those weights
// give, and a Gram is never reused for weights differing in one bit or for
// another ridge), and no step allocates.
TEST(DirectSolve, WorkspaceStepsMatchFreshSolvesAndAllocateNothing) {
  struct Step {
    const char* name;
    Vector w;
    double ridge;
  };
  for (const bool intercept : {false, true}) {
    SCOPED_TRACE(intercept ? "intercept" : "no intercept");
    const Layout layout{false, intercept, false, 0.5};
    Problem pr(lsq_test::random_matrix(300, 8, 1.0, 31), layout, 32);
    Vector nudged = pr.w;
    nudged[123] = std::nextafter(nudged[123], 10.0);
    Vector mixed = pr.w;
    mixed[7] = -0.25;  // the general-weight Gram; the ridge keeps H positive definite
    const Step steps[] = {
        {"unequal weights", pr.w, 0.5},
        {"same weights (reused)", pr.w, 0.5},
        {"one weight one ulp larger", nudged, 0.5},
        {"same weights, other ridge", nudged, 2.0},
        {"equal weights", Vector::Constant(pr.n(), 0.75), 2.0},
        {"a negative weight", mixed, 2.0},
        {"back to the first", pr.w, 0.5},
    };
    tavrix::DirectWorkspace work(pr.n(), pr.P(), pr.X->gram_block_rows());
    Vector d(pr.P()), Xd(pr.n()), fresh_d(pr.P()), fresh_Xd(pr.n());
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      tvx_info info{};
      const tavrix_test::AllocationCounter counter;
      ASSERT_TRUE(tavrix::solve_direct(*pr.X, *pr.family, step.w, pr.g, pr.beta, pr.eta,
                                       pr.y.data(), step.ridge, info, work, d, Xd));
      EXPECT_EQ(counter.count(), 0);
      ASSERT_TRUE(tavrix::solve_direct(*pr.X, step.w, pr.g, step.ridge, info, fresh_d,
                                       fresh_Xd));
      EXPECT_TRUE(same_bits(d, fresh_d));
      EXPECT_TRUE(same_bits(Xd, fresh_Xd));
      Matrix H = pr.Xt.transpose() * step.w.asDiagonal() * pr.Xt;
      H.diagonal() += step.ridge * pr.penalty_mask();
      EXPECT_LT(lsq_test::relative_error(d, H.ldlt().solve(-pr.g)), 1e-12);
    }
  }
}

// The kept Gram belongs to the fit's X: changing the caller's values under an
// unchanged weight vector is not seen (it is reused), changed weights are.
TEST(DirectSolve, GramIsReusedForIdenticalWeightsOnly) {
  Problem pr(lsq_test::random_matrix(50, 3, 1.0, 41), Layout{false, true, false, 1.0}, 42);
  tavrix::DirectWorkspace work(pr.n(), pr.P(), pr.X->gram_block_rows());
  Vector first(pr.P()), again(pr.P()), changed(pr.P()), fresh(pr.P()), Xd(pr.n());
  tvx_info info{};
  auto step = [&](const Vector& w, Vector& d) {
    ASSERT_TRUE(tavrix::solve_direct(*pr.X, *pr.family, w, pr.g, pr.beta, pr.eta, pr.y.data(),
                                     1.0, info, work, d, Xd));
  };
  step(pr.w, first);
  for (double& v : pr.values) v *= 2.0;
  step(pr.w, again);
  EXPECT_TRUE(same_bits(first, again));
  Vector w = pr.w;
  w[0] = std::nextafter(w[0], 0.0);
  step(w, changed);
  ASSERT_TRUE(tavrix::solve_direct(*pr.X, w, pr.g, 1.0, info, fresh, Xd));
  EXPECT_TRUE(same_bits(changed, fresh));
  EXPECT_FALSE(same_bits(changed, first));
}

// The dense Gram for every weight kind, block size and layout: within rounding
// of a long double sum, symmetric to the last bit, the same bits on a second
// call, and the same matrix whatever the block size.
TEST(DirectSolve, BlockedGramMatchesExtendedSum) {
  const Index n = 1000, p = 6;
  const Matrix x = lsq_test::random_matrix(n, p, 1.0, 51);
  Vector mixed = lsq_test::random_vector(n, -1.0, 2.0, 52);
  const struct {
    const char* name;
    Vector w;
  } weights[] = {{"equal", Vector::Constant(n, 1.5)},
                 {"positive", lsq_test::random_vector(n, 0.1, 3.0, 53)},
                 {"mixed signs", mixed}};
  for (const bool intercept : {false, true}) {
    Problem pr(x, Layout{false, intercept, false, 0.0}, 54);
    const Index P = pr.P();
    for (const auto& c : weights) {
      Matrix reference(P, P), scale(P, P);
      for (Index a = 0; a < P; ++a) {
        for (Index b = 0; b < P; ++b) {
          long double sum = 0.0L, size = 0.0L;
          for (Index i = 0; i < n; ++i) {
            const long double t =
                static_cast<long double>(pr.Xt(i, a)) * c.w[i] * pr.Xt(i, b);
            sum += t;
            size += std::fabs(t);
          }
          reference(a, b) = static_cast<double>(sum);
          scale(a, b) = static_cast<double>(size);
        }
      }
      for (const Index rows : {Index{0}, Index{2}, Index{3}, Index{256}, n - 1, n}) {
        SCOPED_TRACE(testing::Message() << c.name << " intercept " << intercept << " rows "
                                        << rows);
        Matrix G(1, 1), scratch(rows, P), again, again_scratch(rows, P);
        pr.X->weighted_gram(c.w, G, scratch);
        pr.X->weighted_gram(c.w, again, again_scratch);
        ASSERT_EQ(G.rows(), P);
        ASSERT_EQ(G.cols(), P);
        EXPECT_TRUE(same_bits(Vector(Eigen::Map<Vector>(G.data(), P * P)),
                              Vector(Eigen::Map<Vector>(again.data(), P * P))));
        EXPECT_EQ(G, Matrix(G.transpose()));
        EXPECT_TRUE(((G - reference).array().abs() <= 1e-13 * scale.array()).all())
            << (G - reference).array().abs().maxCoeff();
      }
    }
  }
}

// A whole fit with the direct solver allocates at setup only: the same count
// whether it runs one Newton step or several.
TEST(DirectSolve, FitStepsAllocateNothing) {
  const Index n = 400, p = 12;
  const Matrix x = lsq_test::random_matrix(n, p, 1.0, 61);
  std::vector<double> y(static_cast<std::size_t>(n));
  const Vector u = lsq_test::random_vector(n, 0.0, 1.0, 62);
  for (Index i = 0; i < n; ++i) y[static_cast<std::size_t>(i)] = u[i] < 0.4 ? 1.0 : 0.0;
  const tvx_matrix m{n, p, 0, TVX_DENSE, 0, x.data(), nullptr, nullptr};
  auto allocations = [&](std::int64_t maxiter, std::int64_t& iterations) {
    tvx_options o;
    tvx_default_options(&o);
    o.family = TVX_LOGISTIC;
    o.ridge = 0.1;
    o.maxiter = maxiter;
    o.gtol = 1e-300;
    o.relgtol = 1e-300;
    tvx_stop_options stop;
    tvx_default_stop_options(&stop);
    stop.accept_negligible = 0;
    stop.accept_stalled = 0;
    const tvx_krylov_options krylov{TVX_SOLVER_CHOLESKY, 1, 1e-4, 0.0};
    std::vector<double> coef(static_cast<std::size_t>(p + 1));
    tvx_info info{};
    char message[128];
    const tavrix_test::AllocationCounter counter;
    const std::int32_t status =
        tvx_fit_intercept(&m, y.data(), nullptr, &o, nullptr, &krylov, &stop, coef.data(), &info,
                          nullptr, 0, nullptr, message, sizeof message, 1, 0);
    const std::int64_t count = counter.count();
    EXPECT_EQ(status, 0) << message;
    iterations = info.iterations;
    return count;
  };
  std::int64_t iterations = 0;
  allocations(1, iterations);  // starts the thread pools
  const std::int64_t one = allocations(1, iterations);
  for (const std::int64_t maxiter : {2, 3, 5}) {
    EXPECT_EQ(allocations(maxiter, iterations), one) << maxiter;
    EXPECT_EQ(iterations, maxiter);
  }
}

}  // namespace
