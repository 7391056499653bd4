// The direct Cholesky solve: against a dense solve of H d = -g on every layout,
// the jitter sequence on singular and indefinite matrices (checked through
// closed-form solutions), and the failures that end a fit.
#include <gtest/gtest.h>

#include <limits>

#include "least_squares_fixture.h"
#include "solver/direct.h"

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

}  // namespace
