// The Lanczos estimate and its build, against Eigen's dense eigendecomposition
// of H written out by plain loops, and the rules for seeds, attempts and failures.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "solver/lanczos.h"
#include "solver/spectral_solve.h"
#include "spectral_fixture.h"

namespace {

using namespace spectral_test;

// Keeps the workspace beside the estimate so that tests can also look at the basis, the
// tridiagonal entries and the restart count a build leaves behind.
struct Built {
  tavrix::SpectralEstimate estimate;
  tavrix::LanczosWorkspace ws;
  tvx_info info{};
};

// A build with its own estimate and workspace, sized as the driver sizes them.
std::unique_ptr<Built> build(const Problem& problem, const tvx_options& options, Index k,
                             Index outer_index) {
  auto b = std::make_unique<Built>();
  // One pair more than the rank k is stored, matching the k + 1 that attempt passes to
  // lanczos_estimate.
  b->estimate.allocate(problem.n(), problem.P(), k + 1);
  b->ws.allocate(problem.n(), problem.P(), k, options.krylovdim, !problem.X->sparse());
  tavrix::build_spectral_estimate(*problem.X, problem.w, options, k, outer_index, b->estimate,
                                  b->ws, b->info);
  return b;
}

// One attempt in a fresh workspace; returns the candidate.
tavrix::SpectralEstimate attempt(const Problem& problem, Index k, Index m, double ridge,
                                 std::uint64_t seed) {
  // A new workspace for each call means the result depends only on the arguments, so it can serve
  // as the reference for one attempt inside a build.
  tavrix::LanczosWorkspace ws;
  ws.allocate(problem.n(), problem.P(), k, 0, !problem.X->sparse());
  const double rho = tavrix::lanczos_estimate(*problem.X, problem.w, k + 1, m, ridge, seed, ws);
  // NaN compares unequal to itself, so a NaN return value has to be matched with isnan instead of
  // ==.
  EXPECT_TRUE(std::isnan(rho) ? std::isnan(ws.candidate.eigresidual)
                              : rho == ws.candidate.eigresidual);
  return ws.candidate;
}

// Compares bits, not values: memcmp on the residual tells 0.0 from -0.0 and accepts two NaNs with
// the same representation.
bool same_estimate(const tavrix::SpectralEstimate& a, const tavrix::SpectralEstimate& b) {
  return bitwise_equal(a.U, b.U) && bitwise_equal(a.Z, b.Z) &&
         bitwise_equal(a.lambda, b.lambda) && bitwise_equal(a.weights, b.weights) &&
         std::memcmp(&a.eigresidual, &b.eigresidual, sizeof(double)) == 0;
}

// Catches std::runtime_error and what derives from it; an exception of another type escapes and
// fails the test. The fallback text makes a missing exception show up as a mismatch.
std::string what_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no exception";
}

// ---------------------------------------------------------------------------

TEST(LanczosDimensions, FirstAttemptAndGrowth) {
  struct Case {
    Index k, P, krylovdim;
    Index m1, m2, m3;
  };
  // In the first row 3 * 10 + 23 = 53, half more is 79.5, rounded up to 80, and then 120. In the
  // second, half of 30 is only 15, so the minimum step of 20 gives 50, and the next step adds 25.
  const Case cases[] = {
      {10, 1000, 0, 53, 80, 120},  // automatic 3k + 23, grown by half
      {10, 1000, 30, 30, 50, 75},  // growth by at least 20
      {3, 100, 7, 7, 27, 47},
      {10, 60, 0, 53, 60, 60},  // capped at P
      {4, 5, 0, 5, 5, 5},       // small P: the complete space at once
      {0, 1, 0, 1, 1, 1},
  };
  for (const Case& c : cases) {
    const Index m1 = tavrix::first_lanczos_dimension(c.k, c.P, c.krylovdim);
    const Index m2 = tavrix::grow_lanczos_dimension(m1, c.P);
    const Index m3 = tavrix::grow_lanczos_dimension(m2, c.P);
    EXPECT_EQ(m1, c.m1) << c.k << " " << c.P << " " << c.krylovdim;
    EXPECT_EQ(m2, c.m2) << c.k << " " << c.P << " " << c.krylovdim;
    EXPECT_EQ(m3, c.m3) << c.k << " " << c.P << " " << c.krylovdim;
    tavrix::LanczosWorkspace ws;
    ws.allocate(3, c.P, c.k, c.krylovdim, true);
    // The workspace must already hold the third and largest dimension, so that later attempts of a
    // build fit in the storage allocated at the start.
    EXPECT_EQ(ws.m_max, c.m3);
    EXPECT_EQ(ws.Q.cols(), c.m3);
  }
}

TEST(LanczosEstimate, RitzResidualClosedForm) {
  Matrix U = Matrix::Identity(3, 2);
  Vector lambda(2);
  lambda << 2.0, 1.0;
  Matrix HU = Matrix::Zero(3, 2);
  HU(0, 0) = 3.0;
  HU(1, 1) = 1.0;
  // ||(3-2) e0|| over ||HU||_F = sqrt(10).
  EXPECT_DOUBLE_EQ(tavrix::ritz_residual(HU, U, lambda), 1.0 / std::sqrt(10.0));
  // HU = 0 and lambda = 0: the denominator floor is eps and the residual 0.
  EXPECT_EQ(tavrix::ritz_residual(Matrix::Zero(3, 2), U, Vector::Zero(2)), 0.0);
  // HU = 0 with lambda = 1 e0: ||U_0|| / eps.
  Vector one(2);
  one << 1.0, 0.0;
  EXPECT_DOUBLE_EQ(tavrix::ritz_residual(Matrix::Zero(3, 2), U, one), 1.0 / 2.220446049250313e-16);
}

// ---------------------------------------------------------------------------

struct FullCase {
  Index p;
  Layout layout;
};

class LanczosFullDimension : public ::testing::TestWithParam<FullCase> {};

TEST_P(LanczosFullDimension, IsTheDenseEigendecompositionAndGivesTheShiftedInverse) {
  // 2 <= P <= 19 with automatic rank: k = P - 1, b = m = P.
  const FullCase c = GetParam();
  auto problem = make_problem(3 * c.p + 10, c.p, c.layout, 100 + c.p);
  const Index P = problem->P();
  const Index k = P - 1;
  tvx_options options = default_options(c.layout.ridge);
  // Makes the shift visible: the preconditioner check below compares against H + 0.01 I, not H
  // itself.
  options.floor = 1e-2;
  auto b = build(*problem, options, k, 0);
  const tavrix::SpectralEstimate& e = b->estimate;
  EXPECT_EQ(b->info.restarts, 1);

  const Matrix H = problem->H();
  Eigen::SelfAdjointEigenSolver<Matrix> dense(H);
  const double top = dense.eigenvalues()[P - 1];
  // Eigen returns eigenvalues in increasing order while lambda is decreasing, hence the index P -
  // 1 - i.
  for (Index i = 0; i < P; ++i) {
    EXPECT_NEAR(e.lambda[i], dense.eigenvalues()[P - 1 - i], 1e-10 * top) << i;
    // Eigenvectors are fixed only up to sign, so each one is checked through its residual and not
    // against the dense solver's vector.
    EXPECT_LT((H * e.U.col(i) - e.lambda[i] * e.U.col(i)).norm(), 1e-10 * top) << i;
  }
  EXPECT_LT(e.eigresidual, 1e-13);
  EXPECT_LT((e.U.transpose() * e.U - Matrix::Identity(P, P)).norm(), 1e-12);
  EXPECT_LT(max_relative_error(e.Z, (problem->Xtilde() * e.U).eval()), 1e-12);
  EXPECT_TRUE(bitwise_equal(e.weights, problem->w));

  // One attempt with the seed of outer iteration 0 and m = P.
  EXPECT_TRUE(same_estimate(e, attempt(*problem, k, P, c.layout.ridge, 7920)));

  // With every eigenpair present the preconditioner is (H + floor I)^-1.
  tavrix::InnerWorkspace ws;
  ws.allocate(problem->n(), P, k, false);
  // Has to come before apply_preconditioner, which is not given the floor and can get it only
  // through ws.
  tavrix::set_preconditioner(e, k, options.floor, ws);
  const auto shifted = (H + options.floor * Matrix::Identity(P, P)).ldlt();
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    const Vector r = random_vector(P, -1.0, 1.0, seed);
    Vector z(P);
    tavrix::apply_preconditioner(e, k, ws, r, z);
    const Vector expected = shifted.solve(r);
    EXPECT_LT((z - expected).norm(), 1e-10 * expected.norm());
  }
}

// The intercept adds one to p, so these cases have P = 2, 4, 5, 9, 14, 19 and 19; the upper end is
// reached both with and without an intercept.
const FullCase kFullCases[] = {
    {2, {false, false, false, 0.0}}, {3, {false, true, false, 0.5}},
    {5, {true, false, false, 0.0}},  {8, {true, true, true, 0.2}},
    {13, {false, true, true, 0.0}},  {18, {false, true, false, 1.0}},
    {19, {true, false, false, 0.3}},
};

INSTANTIATE_TEST_SUITE_P(Sizes, LanczosFullDimension, ::testing::ValuesIn(kFullCases),
                         [](const auto& info) {
                           // Names carry P, not p: p = 18 with an intercept and p = 19 without one
                           // both start with P19, and the layout name tells them apart.
                           std::string s = "P" + std::to_string(info.param.p +
                                                                (info.param.layout.intercept ? 1 : 0)) +
                                           "_" + info.param.layout.name();
                           // GoogleTest accepts only letters, digits and underscores in parameter
                           // names, so signs from the layout name are replaced.
                           for (char& ch : s) {
                             if (ch == '+' || ch == '-') ch = '_';
                           }
                           return s;
                         });

TEST(LanczosEstimate, SingleParameterIsExact) {
  // P = 1: k = 0, b = m = 1, U = +-1, lambda = H00 and a zero residual.
  Problem column(random_matrix(15, 1, 1.0, 9), Layout{false, false, false, 0.4},
                 random_vector(15, 0.5, 1.5, 10));
  // With no columns in the matrix the intercept is the only parameter, which gives the second way
  // to reach P = 1.
  Problem intercept_only(Matrix(15, 0), Layout{false, true, true, 0.4},
                         random_vector(15, 0.5, 1.5, 11));
  for (const Problem* problem : {&column, &intercept_only}) {
    ASSERT_EQ(problem->P(), 1);
    auto b = build(*problem, default_options(0.4), 0, 0);
    // The sign of a unit vector in one dimension is arbitrary, so only its magnitude is fixed.
    EXPECT_EQ(std::fabs(b->estimate.U(0, 0)), 1.0);
    EXPECT_NEAR(b->estimate.lambda[0], problem->H()(0, 0), 1e-14 * problem->H()(0, 0));
    EXPECT_EQ(b->estimate.eigresidual, 0.0);
  }
}

TEST(LanczosEstimate, PartialBasisSatisfiesTheLanczosRelations) {
  // m < P: Q orthonormal, HQ = H Q, Q'HQ = T, and the Ritz pairs' residual is the
  // true relative residual.
  const Layout layout{true, true, false, 0.3};
  auto problem = make_problem(120, 60, layout, 7);
  const Index P = problem->P();
  // Five pairs are taken from a basis of 20 vectors in a space of P = 61, far from the complete
  // space, so the residual cannot vanish by exhausting it.
  const Index k = 4, m = 20;
  tavrix::LanczosWorkspace ws;
  ws.allocate(problem->n(), P, k, 0, !problem->X->sparse());
  const double rho =
      tavrix::lanczos_estimate(*problem->X, problem->w, k + 1, m, layout.ridge, 12345, ws);
  const Matrix H = problem->H();
  const Matrix Q = ws.Q.leftCols(m);
  const double top = H.norm();
  EXPECT_LT((Q.transpose() * Q - Matrix::Identity(m, m)).norm(), 1e-13);
  EXPECT_LT((ws.HQ.leftCols(m) - H * Q).norm(), 1e-13 * top);
  // Rebuilds the tridiagonal matrix from the recurrence coefficients. beta[j] couples vectors j
  // and j + 1, so only the first m - 1 entries belong to T.
  Matrix T = Matrix::Zero(m, m);
  for (Index j = 0; j < m; ++j) {
    T(j, j) = ws.alpha[j];
    if (j + 1 < m) T(j, j + 1) = T(j + 1, j) = ws.beta[j];
  }
  EXPECT_LT((Q.transpose() * H * Q - T).norm(), 1e-12 * top);

  const tavrix::SpectralEstimate& c = ws.candidate;
  // Uses the explicitly formed H, so the residual below does not rest on the products that the
  // workspace accumulated.
  const Matrix HU = H * c.U;
  EXPECT_LT((ws.HU - HU).norm(), 1e-12 * top);
  Eigen::SelfAdjointEigenSolver<Matrix> ritz(T);
  double num = 0.0;
  for (Index i = 0; i <= k; ++i) {
    EXPECT_NEAR(c.lambda[i], ritz.eigenvalues()[m - 1 - i], 1e-12 * top);
    // Sums over all k + 1 pairs; the square root divided by the norm of HU is the relative
    // Frobenius residual that rho must equal.
    num += (HU.col(i) - c.lambda[i] * c.U.col(i)).squaredNorm();
  }
  EXPECT_NEAR(rho, std::sqrt(num) / HU.norm(), 1e-9 * rho);
  // Without this bound the relative comparison above could pass on rounding noise alone.
  EXPECT_GT(rho, 1e-8) << "m < P leaves a real residual";
  // The other checks of the estimate rely on this order, largest eigenvalue first.
  for (Index i = 0; i < k; ++i) EXPECT_GE(c.lambda[i], c.lambda[i + 1]);
}

TEST(LanczosEstimate, ZeroWeightsFallBackOnUnitVectors) {
  // Every product is zero: each step ends in an invariant subspace, T = 0.
  struct Case {
    Index p, k, krylovdim;
  };
  // The first case is capped at m = P = 6 and must fill the whole space; the second stops at m = 4
  // of 9, so the fallback is also covered for a partial basis.
  const Case cases[] = {{6, 5, 0}, {9, 2, 4}};
  for (const Case& c : cases) {
    Problem problem(random_matrix(12, c.p, 1.0, 3), Layout{}, Vector::Zero(12));
    tvx_options options = default_options(0.0);
    options.krylovdim = c.krylovdim;
    auto b = build(problem, options, c.k, 0);
    const Index m = tavrix::first_lanczos_dimension(c.k, c.p, c.krylovdim);
    const Matrix Q = b->ws.Q.leftCols(m);
    EXPECT_EQ(b->info.restarts, 1);
    EXPECT_EQ(b->estimate.eigresidual, 0.0);
    // A tolerance of 0.0 makes isZero demand exact zeros here and in the checks of beta and HU.
    EXPECT_TRUE(b->estimate.lambda.isZero(0.0));
    EXPECT_TRUE(b->ws.beta.head(m - 1).isZero(0.0));
    EXPECT_TRUE(b->ws.HU.isZero(0.0));
    // Although no product supplies a new direction, the basis must still come out orthonormal.
    EXPECT_LT((Q.transpose() * Q - Matrix::Identity(m, m)).norm(), 1e-14);
    EXPECT_LT((b->estimate.U.transpose() * b->estimate.U - Matrix::Identity(c.k + 1, c.k + 1))
                  .norm(),
              1e-14);
  }
}

// ---------------------------------------------------------------------------

TEST(LanczosBuild, RebuildAtIterationSevenUsesItsThreeSeeds) {
  const Layout layout{false, true, false, 0.1};
  auto problem = make_problem(200, 150, layout, 17);
  // 3 * 3 + 23 = 32; half of 32 is below the minimum step, so 20 is added to give 52; half of 52
  // then gives 78. All three stay below P, so no attempt spans the complete space.
  const Index k = 3;  // dimensions 32, 52, 78 of P = 151
  tvx_options options = default_options(layout.ridge);

  // A tolerance every attempt meets: one attempt, seed 7 + 7920.
  options.resid_tol = 1e300;
  auto one = build(*problem, options, k, 7);
  EXPECT_TRUE(same_estimate(one->estimate, attempt(*problem, k, 32, layout.ridge, 7927)));
  EXPECT_EQ(one->info.restarts, 1);

  // A tolerance none meets: three attempts, 7927, 15846 and 23765; the best is kept.
  options.resid_tol = 1e-300;
  auto three = build(*problem, options, k, 7);
  // Seeds start at the outer index plus 7920 and rise by 7919 per attempt: 7927, 7927 + 7919 =
  // 15846, 15846 + 7919 = 23765. Each attempt is recomputed alone, so the match also shows that a
  // build's later attempts do not depend on the earlier ones.
  const tavrix::SpectralEstimate attempts[] = {
      attempt(*problem, k, 32, layout.ridge, 7927),
      attempt(*problem, k, 52, layout.ridge, 15846),
      attempt(*problem, k, 78, layout.ridge, 23765),
  };
  Index best = 0;
  for (Index a = 1; a < 3; ++a) {
    // A tie would leave the choice to the order of attempts, which the next test covers; here the
    // best must be decided by the residual alone.
    EXPECT_NE(attempts[a].eigresidual, attempts[best].eigresidual);
    if (attempts[a].eigresidual < attempts[best].eigresidual) best = a;
  }
  // Confirms that the tolerance was really missed, so the build had no reason to stop early.
  EXPECT_GT(attempts[best].eigresidual, 1e-300);
  EXPECT_TRUE(same_estimate(three->estimate, attempts[best])) << "best attempt " << best;
  EXPECT_EQ(three->info.restarts, 1) << "one per build, not per attempt";
}

TEST(LanczosBuild, EqualResidualDoesNotReplaceTheEarlierAttempt) {
  // Zero weights give every attempt a residual of exactly 0; a tolerance below
  // zero keeps the attempts going (m = 4, then m = P = 9).
  Problem problem(random_matrix(12, 9, 1.0, 4), Layout{}, Vector::Zero(12));
  tvx_options options = default_options(0.0);
  options.krylovdim = 4;
  options.resid_tol = -1.0;
  auto b = build(problem, options, 2, 5);
  // Growing 4 by the minimum step of 20 gives 24, capped at P = 9. The seeds are 7925 and 15844.
  const auto first = attempt(problem, 2, 4, 0.0, 5 + 7920);
  const auto second = attempt(problem, 2, 9, 0.0, 5 + 7920 + 7919);
  EXPECT_EQ(first.eigresidual, 0.0);
  EXPECT_EQ(second.eigresidual, 0.0);
  EXPECT_FALSE(bitwise_equal(first.U, second.U)) << "the attempts must be distinguishable";
  // Holds only if a later attempt must be strictly better to replace the kept one; accepting an
  // equal residual would return the second basis.
  EXPECT_TRUE(same_estimate(b->estimate, first));
}

TEST(LanczosBuild, IdenticalInputsGiveIdenticalBits) {
  const Layout layout{true, true, false, 0.2};
  auto problem = make_problem(150, 40, layout, 23);
  tvx_options options = default_options(layout.ridge);
  options.resid_tol = 1e-300;  // all three attempts
  auto a = build(*problem, options, 10, 4);
  auto b = build(*problem, options, 10, 4);
  EXPECT_TRUE(same_estimate(a->estimate, b->estimate));

  // A workspace and estimate already used by another build give the same bits.
  Problem other(problem->dense, layout, random_vector(150, 0.1, 5.0, 24));
  // Other weights and another outer index fill the estimate and workspace with different numbers,
  // so anything the next build failed to overwrite would change its bits.
  tavrix::build_spectral_estimate(*other.X, other.w, options, 10, 9, a->estimate, a->ws, a->info);
  tavrix::build_spectral_estimate(*problem->X, problem->w, options, 10, 4, a->estimate, a->ws,
                                  a->info);
  EXPECT_TRUE(same_estimate(a->estimate, b->estimate));
  // The counter accumulates over builds that share one info: one from the first build and two from
  // the rebuilds.
  EXPECT_EQ(a->info.restarts, 3);
}

TEST(LanczosBuild, FailuresAreRuntimeErrorsWithFixedMessages) {
  auto problem = make_problem(10, 6, Layout{}, 3);

  // A NaN weight spoils every attempt's residual.
  Problem nan_weight(problem->dense, Layout{}, problem->w);
  nan_weight.w[4] = std::numeric_limits<double>::quiet_NaN();
  tavrix::SpectralEstimate e;
  // Three columns are k + 1 for the rank k = 2 used by the builds below.
  e.allocate(10, 6, 3);
  tavrix::LanczosWorkspace ws;
  ws.allocate(10, 6, 2, 0, true);
  tvx_info info{};
  EXPECT_EQ(what_of([&] {
              tavrix::build_spectral_estimate(*nan_weight.X, nan_weight.w, default_options(0.0),
                                              2, 0, e, ws, info);
            }),
            "non-finite Lanczos residual");
  // A build that throws is not counted; the same info goes through the next failing build and is
  // checked again at the end.
  EXPECT_EQ(info.restarts, 0);

  // Weights so large that ||h|| overflows: an infinite off-diagonal in T.
  Problem huge(problem->dense, Layout{}, Vector::Constant(10, 1e300));
  // Reuses the estimate and workspace that the failed build left behind.
  EXPECT_EQ(what_of([&] {
              tavrix::build_spectral_estimate(*huge.X, huge.w, default_options(0.0), 2, 0, e,
                                              ws, info);
            }),
            "Lanczos eigensolve failed");

  // Asking for more directions than the space has exhausts the unit vectors.
  const Index P = 6;
  // allocate caps the dimension at P, so the storage is widened by hand to seven columns. Six
  // dimensions cannot hold seven orthonormal vectors, so the last extension has to fail.
  ws.Q.resize(P, P + 1);
  ws.HQ.resize(P, P + 1);
  ws.alpha.resize(P + 1);
  ws.beta.resize(P + 1);
  // Calls lanczos_estimate directly, because the dimension rules used for a build never ask for
  // more than P.
  EXPECT_EQ(what_of([&] {
              tavrix::lanczos_estimate(*problem->X, problem->w, 3, P + 1, 0.0, 7920, ws);
            }),
            "Lanczos could not extend basis");
  EXPECT_EQ(info.restarts, 0);
}

}  // namespace
