// The image Xd = X~d that CG and CR return beside d: summed from the search
// directions' images instead of a product of its own, it must still be X~d
// (zero-weight rows too, which the sqrt(w)-scaled operator hides), cost no
// pass over X, and be zero whenever d is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "least_squares_fixture.h"
#include "solver/least_squares.h"

namespace {

using lsq_test::Index;
using lsq_test::Layout;
using lsq_test::Matrix;
using lsq_test::Problem;
using lsq_test::Vector;

struct Solved {
  Vector d, Xd;
  bool breakdown = false;
  std::int64_t iterations = 0;
  Index products = 0;  // X~ products made by the solve
  bool refined = false;
};

Solved solve(Problem& pr, std::int32_t solver, bool jacobi, double rtol, Index maxiter) {
  pr.options.inner_maxiter = maxiter;
  tavrix::LeastSquaresWorkspace ws(*pr.X, pr.ridge(), solver);
  Solved s;
  s.d = Vector::Constant(pr.P(), 7.0);
  s.Xd = Vector::Constant(pr.n(), -3.0);
  tvx_info info{};
  const Index before = pr.X->multiply_count;
  s.breakdown = tavrix::solve_least_squares(*pr.X, *pr.family, pr.w, pr.eta, pr.y.data(),
                                            pr.beta, pr.g, pr.options,
                                            lsq_test::krylov(solver, jacobi, rtol, 0.0), info, ws,
                                            s.d, s.Xd);
  s.products = pr.X->multiply_count - before;
  s.iterations = info.inner_iterations;
  s.refined = ws.acc.size() > 0;
  return s;
}

// Columns on different scales (the Jacobi scaling has work to do) and a third
// of the entries zero.
Matrix design(Index n, std::uint64_t seed) {
  Matrix x = lsq_test::random_matrix(n, 6, 0.7, seed);
  const double scales[] = {1.0, 3.0, 0.5, 4.0, 0.25, 1.5};
  for (Index j = 0; j < 6; ++j) x.col(j) *= scales[j];
  return x;
}

// Against X~d formed densely in the test, on every storage, intercept and
// ridge layout, with and without rows of weight 0, to convergence and to an
// iteration limit. The zero-weight rows are checked on their own: a direction
// image taken after the sqrt(w) scaling would leave them at 0.
TEST(LeastSquaresImage, CgAndCrImageIsTheDirectProduct) {
  struct Case {
    Layout layout;
    bool zero_weights;
    bool jacobi;
    Index maxiter;  // 0: no limit
  };
  const Case cases[] = {
      {{false, false, false, 0.0}, false, true, 0},
      {{false, true, false, 0.0}, true, true, 0},
      {{false, true, true, 0.9}, true, false, 0},
      {{false, false, false, 0.9}, true, true, 2},
      {{true, false, false, 0.0}, true, true, 0},
      {{true, true, false, 0.9}, false, true, 0},
      {{true, true, false, 0.0}, true, false, 1},
      {{true, true, true, 0.9}, true, true, 3},
      {{true, false, false, 0.9}, true, true, 0},
  };
  for (const Case& c : cases) {
    Problem pr(design(40, 81), c.layout, 82);
    std::vector<Index> removed;
    if (c.zero_weights) {
      for (Index i : {2, 9, 10, 27, 39}) {
        pr.w[i] = 0.0;
        removed.push_back(i);
      }
    }
    for (std::int32_t solver : {TVX_SOLVER_CG, TVX_SOLVER_CR}) {
      SCOPED_TRACE(c.layout.name() + (c.zero_weights ? " zero weights" : "") +
                   (c.jacobi ? " jacobi" : "") + " maxiter " + std::to_string(c.maxiter) + " " +
                   lsq_test::solver_name(solver));
      const Solved s = solve(pr, solver, c.jacobi, 1e-12, c.maxiter);
      ASSERT_FALSE(s.breakdown);
      ASSERT_FALSE(s.refined);
      if (c.maxiter > 0) {
        EXPECT_EQ(s.iterations, c.maxiter);
      } else {
        EXPECT_LT(lsq_test::relative_error(s.d, pr.newton_direction()), 1e-8);
      }
      const Vector image = pr.Xt * s.d;
      const double scale = image.norm();
      ASSERT_GT(scale, 0.0);
      EXPECT_LE((s.Xd - image).norm(), 1e-12 * scale);
      for (Index i : removed) {
        EXPECT_NE(image[i], 0.0);
        EXPECT_LE(std::fabs(s.Xd[i] - image[i]), 1e-12 * scale) << "row " << i;
      }
      // One X~ product per iteration (the one H q needs), none for Xd.
      EXPECT_EQ(s.products, s.iterations);
    }
  }
}

// Returns before or without a completed iteration leave d = 0, and Xd = 0 with
// it (not the caller's contents, not a stale image).
TEST(LeastSquaresImage, NoIterationLeavesBothZero) {
  struct Case {
    const char* name;
    bool zero_gradient;  // early return: b = 0
    bool zero_weights;   // every weight 0, no ridge: A = 0, breakdown at once
  };
  const Case cases[] = {{"zero gradient", true, false}, {"all weights zero", false, true}};
  for (const Case& c : cases) {
    Problem pr(design(30, 91), Layout{true, true, false, 0.0}, 92);
    if (c.zero_gradient) pr.g.setZero();
    if (c.zero_weights) pr.w.setZero();
    for (std::int32_t solver : {TVX_SOLVER_CG, TVX_SOLVER_CR}) {
      SCOPED_TRACE(std::string(c.name) + " " + lsq_test::solver_name(solver));
      const Solved s = solve(pr, solver, true, 1e-10, 0);
      EXPECT_EQ(s.breakdown, c.zero_weights);
      EXPECT_EQ(s.iterations, 0);
      EXPECT_TRUE((s.d.array() == 0.0).all());
      EXPECT_TRUE((s.Xd.array() == 0.0).all());
    }
  }
}

// A workspace used for one system and then another: the second image is its
// own, not added to the first's.
TEST(LeastSquaresImage, ReusedWorkspaceStartsTheImageAfresh) {
  Problem pr(design(35, 101), Layout{false, true, false, 0.5}, 102);
  pr.w[4] = 0.0;
  for (std::int32_t solver : {TVX_SOLVER_CG, TVX_SOLVER_CR}) {
    SCOPED_TRACE(lsq_test::solver_name(solver));
    tavrix::LeastSquaresWorkspace ws(*pr.X, pr.ridge(), solver);
    const tvx_krylov_options k = lsq_test::krylov(solver, true, 1e-10, 0.0);
    pr.options.inner_maxiter = 0;
    for (int round = 0; round < 2; ++round) {
      pr.beta = lsq_test::random_vector(pr.P(), -1.0, 1.0, 103 + round);
      pr.refresh_gradient();
      Vector d(pr.P()), Xd(pr.n());
      tvx_info info{};
      ASSERT_FALSE(tavrix::solve_least_squares(*pr.X, *pr.family, pr.w, pr.eta, pr.y.data(),
                                               pr.beta, pr.g, pr.options, k, info, ws, d, Xd));
      const Vector image = pr.Xt * d;
      EXPECT_LE((Xd - image).norm(), 1e-12 * image.norm()) << "round " << round;
    }
  }
}

}  // namespace
