// The five least-squares Krylov solvers against the direct solve and against
// dense Krylov-subspace references: at convergence on every storage, intercept
// and ridge layout, part-way after a few iterations, and in one iteration on an
// orthogonal design.
#include <gtest/gtest.h>

#include <vector>

#include "least_squares_fixture.h"
#include "solver/direct.h"
#include "solver/least_squares.h"

namespace {

using lsq_test::Index;
using lsq_test::Layout;
using lsq_test::Matrix;
using lsq_test::Problem;
using lsq_test::Vector;

constexpr std::int32_t kKrylovSolvers[] = {TVX_SOLVER_CG, TVX_SOLVER_CGLS, TVX_SOLVER_CR,
                                           TVX_SOLVER_LSQR, TVX_SOLVER_LSMR};

struct Solve {
  Vector d;
  bool breakdown = false;
  Index iterations = 0;
};

Solve run_solver(Problem& pr, std::int32_t solver, bool jacobi, double rtol, double atol,
               Index maxiter) {
  pr.options.inner_maxiter = maxiter;
  const tvx_krylov_options k = lsq_test::krylov(solver, jacobi, rtol, atol);
  tavrix::LeastSquaresWorkspace ws(*pr.X, pr.options.ridge, solver);
  tvx_info info{};
  Solve run;
  run.d = Vector::Constant(pr.P(), 123.0);
  run.breakdown = tavrix::solve_least_squares(*pr.X, *pr.family, pr.w, pr.eta, pr.y.data(),
                                              pr.beta, pr.g, pr.options, k, info, ws, run.d);
  run.iterations = info.inner_iterations;
  return run;
}

// Columns on different scales, so that the Jacobi scaling has work to do.
Matrix scaled_design(Index n, std::uint64_t seed, double density) {
  Matrix x = lsq_test::random_matrix(n, 6, density, seed);
  const double scales[] = {1.0, 2.0, 0.5, 4.0, 0.25, 1.5};
  for (Index j = 0; j < 6; ++j) x.col(j) *= scales[j];
  return x;
}

std::vector<Layout> all_layouts() {
  std::vector<Layout> layouts;
  for (bool sparse : {false, true}) {
    for (int intercept = 0; intercept < 3; ++intercept) {
      for (double ridge : {0.0, 0.7}) {
        layouts.push_back(Layout{sparse, intercept > 0, intercept == 2, ridge});
      }
    }
  }
  return layouts;
}

TEST(LeastSquaresAgreement, ConvergedSolversMatchDirectOnEveryLayout) {
  std::uint64_t seed = 100;
  for (const Layout& layout : all_layouts()) {
    seed += 2;
    Problem pr(scaled_design(40, seed, layout.sparse ? 0.5 : 1.0), layout, seed + 1);
    const Vector reference = pr.newton_direction();

    tvx_info info{};
    Vector d(pr.P()), Xd(pr.n());
    ASSERT_TRUE(tavrix::solve_direct(*pr.X, pr.w, pr.g, pr.ridge(), info, d, Xd));
    EXPECT_LT(lsq_test::relative_error(d, reference), 1e-10) << layout.name();

    for (bool jacobi : {false, true}) {
      for (std::int32_t solver : kKrylovSolvers) {
        SCOPED_TRACE(layout.name() + " jacobi " + std::to_string(jacobi) + " " +
                     lsq_test::solver_name(solver));
        const Solve run = run_solver(pr, solver, jacobi, 1e-13, 0.0, 1000);
        EXPECT_FALSE(run.breakdown);
        EXPECT_GT(run.iterations, 0);
        EXPECT_LT(run.iterations, 1000);
        EXPECT_LT(lsq_test::relative_error(run.d, d), 1e-8);
      }
    }
  }
}

// After m iterations from y = 0, CG, CGLS and LSQR hold the Galerkin solution of
// M y = b over the Krylov space K_m(M, b), CR and LSMR its minimum-residual
// solution (M = D H D, b = -D g, d = D y).
TEST(LeastSquaresAgreement, PartialIteratesMatchKrylovSubspaceSolutions) {
  const Layout layouts[] = {{false, true, false, 0.3}, {true, true, true, 0.0}};
  std::uint64_t seed = 300;
  for (const Layout& layout : layouts) {
    seed += 2;
    Problem pr(scaled_design(40, seed, layout.sparse ? 0.6 : 1.0), layout, seed + 1);
    for (bool jacobi : {false, true}) {
      Vector D = Vector::Ones(pr.P());
      if (jacobi) D = pr.hessian().diagonal().cwiseSqrt().cwiseInverse();
      const Matrix M = D.asDiagonal() * pr.hessian() * D.asDiagonal();
      const Vector b = -D.cwiseProduct(pr.g);
      for (Index m = 1; m <= 3; ++m) {
        Matrix K(pr.P(), m);
        K.col(0) = b;
        for (Index i = 1; i < m; ++i) K.col(i) = M * K.col(i - 1);
        const Matrix Q = K.householderQr().householderQ() * Matrix::Identity(pr.P(), m);
        const Vector galerkin =
            D.cwiseProduct(Q * (Q.transpose() * M * Q).ldlt().solve(Q.transpose() * b));
        const Matrix MQ = M * Q;
        const Vector min_residual =
            D.cwiseProduct(Q * (MQ.transpose() * MQ).ldlt().solve(MQ.transpose() * b));
        for (std::int32_t solver : kKrylovSolvers) {
          SCOPED_TRACE(layout.name() + " jacobi " + std::to_string(jacobi) + " m " +
                       std::to_string(m) + " " + lsq_test::solver_name(solver));
          const Solve run = run_solver(pr, solver, jacobi, 1e-15, 0.0, m);
          EXPECT_FALSE(run.breakdown);
          EXPECT_EQ(run.iterations, m);
          const bool minimal_residual = solver == TVX_SOLVER_CR || solver == TVX_SOLVER_LSMR;
          EXPECT_LT(lsq_test::relative_error(run.d, minimal_residual ? min_residual : galerkin),
                    1e-9);
        }
      }
    }
  }
}

// Disjoint indicator columns make H diagonal; with the Jacobi scaling A'A = I,
// so every solver is done after one iteration with d_j = -g_j / H_jj.
TEST(LeastSquaresAgreement, OrthogonalDesignTakesOneIteration) {
  const Index n = 12;
  Matrix x = Matrix::Zero(n, 4);
  for (Index i = 0; i < n; ++i) x(i, i % 4) = 1.0 + 0.25 * static_cast<double>(i);
  for (bool sparse : {false, true}) {
    for (double ridge : {0.0, 2.0}) {
      const Layout layout{sparse, false, false, ridge};
      Problem pr(x, layout, 7);
      const Vector expected = -pr.g.cwiseQuotient(pr.hessian().diagonal());
      for (std::int32_t solver : kKrylovSolvers) {
        SCOPED_TRACE(layout.name() + " " + lsq_test::solver_name(solver));
        const Solve run = run_solver(pr, solver, true, 1e-10, 0.0, 50);
        EXPECT_FALSE(run.breakdown);
        EXPECT_EQ(run.iterations, 1);
        EXPECT_LT(lsq_test::relative_error(run.d, expected), 1e-13);
      }
    }
  }
}

}  // namespace
