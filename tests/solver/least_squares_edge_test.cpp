// Early return, zero-weight breakdown, the stop of LSQR and LSMR on their own
// residual estimates, and workspace reuse: determinism, iteration counting and
// caller memory, and no allocation once the workspace exists.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "allocation_counter.h"
#include "least_squares_fixture.h"
#include "solver/least_squares.h"

namespace {

using lsq_test::Index;
using lsq_test::Layout;
using lsq_test::Matrix;
using lsq_test::Problem;
using lsq_test::Vector;

constexpr std::int32_t kKrylovSolvers[] = {TVX_SOLVER_CG, TVX_SOLVER_CGLS, TVX_SOLVER_CR,
                                           TVX_SOLVER_LSQR, TVX_SOLVER_LSMR};

bool solve(Problem& pr, const tvx_krylov_options& k, tvx_info& info,
           tavrix::LeastSquaresWorkspace& ws, Vector& d) {
  return tavrix::solve_least_squares(*pr.X, *pr.family, pr.w, pr.eta, pr.y.data(), pr.beta,
                                     pr.g, pr.options, k, info, ws, d);
}

// ||D g|| <= rtol ||D g|| + atol: d = 0 at once, nothing counted.
TEST(LeastSquaresEdge, SmallScaledGradientReturnsZeroDirection) {
  Problem pr(lsq_test::random_matrix(20, 4, 1.0, 41), Layout{false, true, false, 0.5}, 42);
  const Vector g = pr.g;
  struct Case {
    const char* name;
    bool zero_gradient;
    double atol;
  };
  const double scaled_norm = g.norm();  // D = I with jacobi 0
  const Case cases[] = {{"zero gradient", true, 0.0},
                        {"atol above ||D g||", false, 1.5 * scaled_norm}};
  for (const Case& c : cases) {
    pr.g = c.zero_gradient ? Vector::Zero(pr.P()) : g;
    for (std::int32_t solver : kKrylovSolvers) {
      SCOPED_TRACE(std::string(c.name) + " " + lsq_test::solver_name(solver));
      tavrix::LeastSquaresWorkspace ws(*pr.X, pr.ridge(), solver);
      tvx_info info{};
      info.inner_iterations = 17;
      Vector d = Vector::Constant(pr.P(), 5.0);
      EXPECT_FALSE(solve(pr, lsq_test::krylov(solver, false, 0.1, c.atol), info, ws, d));
      EXPECT_EQ(info.inner_iterations, 17);
      EXPECT_TRUE((d.array() == 0.0).all());
    }
  }
}

// A gradient whose squared norm overflows (entries near 1e160) must not pass
// for a solved system: either a breakdown is reported or a direction is taken.
TEST(LeastSquaresEdge, HugeGradientIsNeverTakenForSolved) {
  Problem pr(lsq_test::random_matrix(20, 4, 1.0, 43), Layout{false, true, false, 0.5}, 44);
  pr.g *= 1e160;
  for (std::int32_t solver : kKrylovSolvers) {
    SCOPED_TRACE(lsq_test::solver_name(solver));
    tavrix::LeastSquaresWorkspace ws(*pr.X, pr.ridge(), solver);
    tvx_info info{};
    Vector d = Vector::Zero(pr.P());
    const bool breakdown = solve(pr, lsq_test::krylov(solver, false, 0.1, 0.0), info, ws, d);
    EXPECT_TRUE(breakdown || (d.array() != 0.0).any());
  }
}

// A zero weight makes s_i = -gamma_i / 0 non-finite: CGLS, LSQR and LSMR break
// down before their first iteration; CG and CR never divide by the weights.
TEST(LeastSquaresEdge, ZeroWeightBreaksDownOnlyTheSolversThatDivideByIt) {
  for (bool jacobi : {false, true}) {
    Problem pr(lsq_test::random_matrix(25, 4, 1.0, 51), Layout{true, true, false, 0.0}, 52);
    pr.w[3] = 0.0;
    pr.w[11] = 0.0;
    const Vector reference = pr.newton_direction();
    for (std::int32_t solver : kKrylovSolvers) {
      SCOPED_TRACE(std::string(lsq_test::solver_name(solver)) + (jacobi ? " jacobi" : ""));
      const bool divides = solver == TVX_SOLVER_CGLS || solver == TVX_SOLVER_LSQR ||
                           solver == TVX_SOLVER_LSMR;
      pr.options.inner_maxiter = 200;
      tavrix::LeastSquaresWorkspace ws(*pr.X, pr.ridge(), solver);
      tvx_info info{};
      Vector d(pr.P());
      const bool breakdown = solve(pr, lsq_test::krylov(solver, jacobi, 1e-12, 0.0), info, ws, d);
      EXPECT_EQ(breakdown, divides);
      if (divides) {
        EXPECT_EQ(info.inner_iterations, 0);
        EXPECT_TRUE((d.array() == 0.0).all());
      } else {
        EXPECT_GT(info.inner_iterations, 0);
        EXPECT_LT(lsq_test::relative_error(d, reference), 1e-8);
      }
    }
  }
}

// Consistent system: with y = eta + w o X~ delta the Gaussian gradients give
// s = A delta exactly, so d = delta. The tolerance 1e-18 ||b|| lies below what
// any recomputed normal-equation residual can reach in double precision; LSQR
// and LSMR still stop well before the limit, because their recurrence
// estimates keep falling.
TEST(LeastSquaresEdge, LsqrAndLsmrStopOnTheirResidualEstimates) {
  Problem pr(lsq_test::random_matrix(30, 5, 1.0, 61), Layout{false, true, false, 0.0}, 62);
  const Vector delta = lsq_test::random_vector(pr.P(), -1.0, 1.0, 63);
  pr.y = pr.eta + pr.w.cwiseProduct(pr.Xt * delta);
  pr.refresh_gradient();
  pr.options.inner_maxiter = 100;

  using LongMatrix = Eigen::Matrix<long double, Eigen::Dynamic, Eigen::Dynamic>;
  using LongVector = Eigen::Matrix<long double, Eigen::Dynamic, 1>;
  const LongMatrix H = pr.hessian().cast<long double>();
  const double tau = 1e-18 * pr.g.norm();
  for (std::int32_t solver : {TVX_SOLVER_LSQR, TVX_SOLVER_LSMR}) {
    SCOPED_TRACE(lsq_test::solver_name(solver));
    tavrix::LeastSquaresWorkspace ws(*pr.X, pr.ridge(), solver);
    tvx_info info{};
    Vector d(pr.P());
    EXPECT_FALSE(solve(pr, lsq_test::krylov(solver, false, 1e-18, 0.0), info, ws, d));
    EXPECT_LT(info.inner_iterations, 30);
    EXPECT_LT(lsq_test::relative_error(d, delta), 1e-10);
    const LongVector residual = -pr.g.cast<long double>() - H * d.cast<long double>();
    EXPECT_GT(static_cast<double>(residual.norm()), tau);
  }
}

// One workspace, three solves: the third repeats the first after a different
// system in between, and must match it bit for bit; counts accumulate and the
// caller's arrays are left as they were.
TEST(LeastSquaresEdge, WorkspaceReuseIsDeterministicAndLeavesInputsAlone) {
  for (bool sparse : {false, true}) {
    Problem pr(lsq_test::random_matrix(30, 5, sparse ? 0.5 : 1.0, 71),
               Layout{sparse, true, false, 0.4}, 72);
    const std::vector<double> values = pr.values;
    const Vector w = pr.w, g = pr.g, eta = pr.eta, y = pr.y, beta = pr.beta;
    pr.options.inner_maxiter = 4;
    for (std::int32_t solver : kKrylovSolvers) {
      SCOPED_TRACE(std::string(sparse ? "csc " : "dense ") + lsq_test::solver_name(solver));
      const tvx_krylov_options k = lsq_test::krylov(solver, true, 1e-14, 0.0);
      tavrix::LeastSquaresWorkspace ws(*pr.X, pr.ridge(), solver);
      tvx_info info{};
      info.inner_iterations = 100;
      Vector first(pr.P()), other(pr.P()), again(pr.P());
      EXPECT_FALSE(solve(pr, k, info, ws, first));

      pr.w = lsq_test::random_vector(pr.n(), 0.1, 3.0, 73);
      pr.beta = lsq_test::random_vector(pr.P(), -2.0, 2.0, 74);
      pr.refresh_gradient();
      EXPECT_FALSE(solve(pr, k, info, ws, other));
      pr.w = w;
      pr.beta = beta;
      pr.refresh_gradient();
      ASSERT_EQ(pr.g, g);

      EXPECT_FALSE(solve(pr, k, info, ws, again));
      EXPECT_EQ(info.inner_iterations, 100 + 3 * 4);
      EXPECT_EQ(std::memcmp(first.data(), again.data(), sizeof(double) * first.size()), 0);
      EXPECT_NE(first, other);
      EXPECT_EQ(pr.values, values);
      EXPECT_EQ(pr.w, w);
      EXPECT_EQ(pr.g, g);
      EXPECT_EQ(pr.eta, eta);
      EXPECT_EQ(pr.y, y);
      EXPECT_EQ(pr.beta, beta);
    }
  }
}

// Every vector lives in the workspace: a solve run to the iteration limit
// allocates nothing, whatever the storage, the ridge block and the solver.
TEST(LeastSquaresEdge, SolveAllocatesNothingOnceTheWorkspaceExists) {
  const Layout layouts[] = {{false, true, false, 0.0}, {true, true, false, 0.8}};
  for (const Layout& layout : layouts) {
    Problem pr(lsq_test::random_matrix(300, 12, layout.sparse ? 0.3 : 1.0, 81), layout, 82);
    pr.options.inner_maxiter = 8;
    for (std::int32_t solver : kKrylovSolvers) {
      SCOPED_TRACE(layout.name() + " " + lsq_test::solver_name(solver));
      const tvx_krylov_options k = lsq_test::krylov(solver, true, 1e-14, 0.0);
      tavrix::LeastSquaresWorkspace ws(*pr.X, pr.ridge(), solver);
      tvx_info info{};
      Vector d(pr.P());
      const tavrix_test::AllocationCounter counter;
      const bool breakdown = solve(pr, k, info, ws, d);
      EXPECT_EQ(counter.count(), 0);
      EXPECT_FALSE(breakdown);
      EXPECT_EQ(info.inner_iterations, 8);
    }
  }
}

}  // namespace
