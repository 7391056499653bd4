// Solver 7 pieces against dense references: the scaled product is D H D, the
// sketch recovers the spectrum exactly when it spans the range, the solve
// reaches H^-1 g, and repeated solves and rebuilds never touch the heap.
#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>

#include "solver/allocation_counter.h"
#include "solver/nystrom.h"
#include "solver/spectral_fixture.h"

namespace {

using spectral_test::Layout;
using tavrix::Index;
using tavrix::Matrix;
using tavrix::Vector;

const Layout kLayouts[] = {{false, false, false, 0.0}, {false, true, false, 0.3},
                           {true, true, true, 0.3},    {true, false, false, 0.7},
                           {true, true, false, 0.0}};

// D = max(1e-12, diag(H))^-1/2 (the floor for an empty column) and A = D H D written out.
Matrix scaled_newton(const spectral_test::Problem& problem, bool jacobi, Vector& D) {
  const Matrix H = problem.H();
  D = jacobi ? Vector(H.diagonal().cwiseMax(1e-12).cwiseSqrt().cwiseInverse())
             : Vector::Ones(H.rows());
  return D.asDiagonal() * H * D.asDiagonal();
}

TEST(NystromProduct, IsTheScaledNewtonMatrix) {
  for (const Layout& layout : kLayouts) {
    for (const bool jacobi : {false, true}) {
      SCOPED_TRACE(layout.name() + (jacobi ? " jacobi" : ""));
      auto problem = spectral_test::make_problem(30, 6, layout, 11);
      tavrix::NystromWorkspace ws(*problem->X, 2);
      tavrix::nystrom_scaling(*problem->X, problem->w, layout.ridge, jacobi, ws);
      Vector D;
      const Matrix A = scaled_newton(*problem, jacobi, D);
      EXPECT_LT(spectral_test::max_relative_error(ws.D, D), 1e-13);
      const Vector v = spectral_test::random_vector(problem->P(), -1.0, 1.0, 5);
      Vector out(problem->P());
      tavrix::nystrom_scaled_product(*problem->X, problem->w, layout.ridge, ws, v, out);
      EXPECT_LT(spectral_test::max_relative_error(out, A * v), 1e-12);
      EXPECT_LT(spectral_test::max_relative_error(ws.Xs, problem->Xtilde() * D.cwiseProduct(v)),
                1e-12);
    }
  }
}

// A sketch whose columns span the range of A is the exact eigendecomposition:
// b = P, or fewer rows than the sketch has columns and no ridge (rank n).
TEST(NystromEstimate, ExactWhenTheSketchSpansTheRange) {
  struct Case {
    const char* name;
    Index n, p, rank;
    Layout layout;
  };
  const Case cases[] = {{"b = P, ridge", 40, 7, 6, {false, false, false, 0.5}},
                        {"b = P, csc with intercept", 40, 6, 6, {true, true, false, 0.2}},
                        {"rank-deficient", 4, 12, 6, {false, false, false, 0.0}},
                        {"rank-deficient csc", 3, 10, 5, {true, false, false, 0.0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto problem = spectral_test::make_problem(c.n, c.p, c.layout, 21);
    tavrix::NystromWorkspace ws(*problem->X, c.rank);
    tavrix::nystrom_scaling(*problem->X, problem->w, c.layout.ridge, true, ws);
    tavrix::build_nystrom_estimate(*problem->X, problem->w, c.layout.ridge, ws);
    Vector D;
    const Matrix A = scaled_newton(*problem, true, D);
    Eigen::SelfAdjointEigenSolver<Matrix> exact(A);
    const Index P = A.rows();
    const double top = exact.eigenvalues()[P - 1];
    for (Index i = 0; i < ws.b; ++i) {
      const double want = i < P ? exact.eigenvalues()[P - 1 - i] : 0.0;
      EXPECT_NEAR(ws.lambda[i], std::max(want, 0.0), 1e-9 * top) << i;
      if (ws.lambda[i] > 1e-6 * top) {
        // Each kept vector is an eigenvector of A with its value, of unit length.
        const Vector u = ws.U.col(i);
        EXPECT_NEAR(u.norm(), 1.0, 1e-8) << i;
        EXPECT_LT((A * u - ws.lambda[i] * u).norm(), 1e-8 * top) << i;
      }
    }
  }
}

TEST(NystromSolve, ReachesTheNewtonDirection) {
  for (const Layout& layout : kLayouts) {
    for (const bool jacobi : {false, true}) {
      SCOPED_TRACE(layout.name() + (jacobi ? " jacobi" : ""));
      auto problem = spectral_test::make_problem(50, 12, layout, 31);
      const tvx_options options = spectral_test::default_options(layout.ridge);
      const tvx_krylov_options krylov{TVX_SOLVER_NYSTROM, jacobi ? 1 : 0, 1e-12, 0.0};
      tavrix::NystromWorkspace ws(*problem->X, 3);
      const Vector g = spectral_test::random_vector(problem->P(), -2.0, 2.0, 7);
      const Vector want = -problem->H().llt().solve(g);
      Vector d(problem->P()), Xd(problem->n());
      tvx_info info{};
      // A first solve builds the sketch; a later outer iteration keeps it.
      for (const Index outer : {0, 1}) {
        EXPECT_FALSE(tavrix::solve_nystrom(*problem->X, problem->w, g, options, krylov, outer,
                                           info, ws, d, Xd));
        EXPECT_LT(spectral_test::max_relative_error(d, want), 1e-9);
        EXPECT_LT(spectral_test::max_relative_error(Xd, problem->Xtilde() * d), 1e-9);
      }
      EXPECT_GT(info.inner_iterations, 0);
    }
  }
}

// The tolerances are those of solvers 0..4: a residual already below
// atol returns d = 0 with no iteration; a loose rtol stops early.
TEST(NystromSolve, HonoursTheKrylovTolerances) {
  auto problem = spectral_test::make_problem(60, 20, Layout{true, true, false, 0.05}, 41);
  const tvx_options options = spectral_test::default_options(0.05);
  const Vector g = spectral_test::random_vector(problem->P(), -1.0, 1.0, 3);
  Vector d(problem->P()), Xd(problem->n());
  auto iterations = [&](double rtol, double atol) {
    tavrix::NystromWorkspace ws(*problem->X, 2);
    tvx_info info{};
    const tvx_krylov_options krylov{TVX_SOLVER_NYSTROM, 1, rtol, atol};
    EXPECT_FALSE(tavrix::solve_nystrom(*problem->X, problem->w, g, options, krylov, 0, info, ws,
                                       d, Xd));
    return info.inner_iterations;
  };
  EXPECT_EQ(iterations(0.5, 1e6), 0);
  EXPECT_TRUE(d.isZero(0.0));
  const std::int64_t loose = iterations(0.3, 0.0);
  const std::int64_t tight = iterations(1e-10, 0.0);
  EXPECT_GE(loose, 1);
  EXPECT_LT(loose, tight);
}

TEST(NystromAllocation, SolvesAndRebuildsAllocateNothing) {
  for (const Layout& layout : {Layout{false, true, false, 0.2}, Layout{true, false, false, 0.2}}) {
    SCOPED_TRACE(layout.name());
    auto problem = spectral_test::make_problem(300, 60, layout, 51);
    const tvx_options options = spectral_test::default_options(layout.ridge);
    const tvx_krylov_options krylov{TVX_SOLVER_NYSTROM, 1, 1e-8, 0.0};
    tavrix::NystromWorkspace ws(*problem->X, 10);
    const Vector g = spectral_test::random_vector(problem->P(), -1.0, 1.0, 9);
    Vector d(problem->P()), Xd(problem->n());
    tvx_info info{};
    // Warm-up: the product kernels' thread pool starts on first use.
    tavrix::solve_nystrom(*problem->X, problem->w, g, options, krylov, 0, info, ws, d, Xd);
    const tavrix_test::AllocationCounter counter;
    for (const Index outer : {0, 1, 2, 0}) {
      tavrix::solve_nystrom(*problem->X, problem->w, g, options, krylov, outer, info, ws, d, Xd);
    }
    EXPECT_EQ(counter.count(), 0);
    EXPECT_GT(info.inner_iterations, 8);
  }
}

}  // namespace
