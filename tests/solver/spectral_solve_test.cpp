// The Newton product, the spectral preconditioner and the two spectral inner
// solves, checked against dense computations written out here.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "solver/newton_product.h"
#include "solver/spectral_solve.h"
#include "spectral_fixture.h"

namespace {

using namespace spectral_test;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// An estimate with the given Ritz values on the first columns of the identity.
tavrix::SpectralEstimate flat_estimate(Index n, Index P, const Vector& lambda) {
  // The columns are unit vectors and so orthonormal, provided lambda has at most P entries. Only U
  // and lambda are given values here, which is enough for the preconditioner.
  tavrix::SpectralEstimate estimate;
  estimate.allocate(n, P, lambda.size());
  estimate.U.setIdentity();
  estimate.lambda = lambda;
  return estimate;
}

// Runs one solve with fresh outputs; d and Xd start as NaN to show they are overwritten.
struct Solve {
  Vector d, Xd;
  bool breakdown = false;
  std::int64_t inner = 0;
  tavrix::InnerWorkspace ws;
};

// k is the preconditioner rank, so the estimate must hold at least k + 1 Ritz values. The
// workspace is new on each call, and no state passes from one solve to the next.
Solve run(const Problem& problem, const Vector& g, const tavrix::SpectralEstimate& estimate,
          const tvx_options& options, Index k, bool accelerated) {
  Solve s;
  s.d = Vector::Constant(problem.P(), kNaN);
  s.Xd = Vector::Constant(problem.n(), kNaN);
  s.ws.allocate(problem.n(), problem.P(), k, accelerated);
  tvx_info info{};
  // A solve that overwrote the counter with 1 instead of adding to it would show up below as -99.
  info.inner_iterations = 100;  // the solve adds to what is there
  s.breakdown = tavrix::solve_spectral(*problem.X, problem.w, g, estimate, options, k, info,
                                       accelerated, s.ws, s.d, s.Xd);
  s.inner = info.inner_iterations - 100;
  return s;
}

// Xd must be X~d on every return: the driver's line search moves eta with it.
void expect_image(const Problem& problem, const Solve& s, double tol = 1e-12) {
  // Computed from the dense X~, independently of the solver's own products. A NaN left over in d
  // or Xd makes the error NaN, and the comparison then fails.
  const Vector image = problem.Xtilde() * s.d;
  EXPECT_LT(max_relative_error(s.Xd, image), tol);
}

// ---------------------------------------------------------------------------

class NewtonProductLayouts : public ::testing::TestWithParam<Layout> {};

TEST_P(NewtonProductLayouts, MatchesTheDenseNewtonMatrix) {
  const Layout layout = GetParam();
  auto problem = make_problem(40, 9, layout, 21);
  const Index P = problem->P();
  const Vector v = random_vector(P, -2.0, 2.0, 3);
  // Copies taken before the calls, to show at the end that neither the vector nor the weights were
  // written to.
  const Vector v_copy = v, w_copy = problem->w;
  Vector Xv(problem->n()), wXv(problem->n()), out(P), out_from_image(P), wXv2(problem->n());

  // Xv is an output here and becomes the input of newton_product_from_image below, so the order of
  // the two calls matters.
  tavrix::newton_product(*problem->X, problem->w, layout.ridge, v, Xv, wXv, out);
  EXPECT_LT(max_relative_error(out, problem->H() * v), 1e-12);
  EXPECT_LT(max_relative_error(Xv, problem->Xtilde() * v), 1e-13);
  EXPECT_LT(max_relative_error(wXv, problem->w.cwiseProduct(problem->Xtilde() * v)), 1e-13);

  // Starting from the image gives the same bits as the full product.
  tavrix::newton_product_from_image(*problem->X, problem->w, layout.ridge, v, Xv, wXv2,
                                    out_from_image);
  // Exact equality is asked for, so the two entry points have to perform the same floating-point
  // operations in the same order from the image onwards.
  EXPECT_TRUE(bitwise_equal(out, out_from_image));
  EXPECT_TRUE(bitwise_equal(v, v_copy));
  EXPECT_TRUE(bitwise_equal(problem->w, w_copy));
}

// GoogleTest accepts only letters, digits and underscores in parameter names, so
// "csc+free-intercept" becomes "csc_free_intercept". The names must also stay distinct after this
// replacement.
std::string layout_name(const ::testing::TestParamInfo<Layout>& info) {
  std::string s = info.param.name();
  for (char& c : s) {
    if (c == '+' || c == '-') c = '_';
  }
  return s;
}

// Each storage appears without an intercept, with a free one and with a penalised one, and each
// has one case with ridge 0.
const Layout kLayouts[] = {
    {false, false, false, 0.0}, {false, true, false, 0.7}, {false, true, true, 0.7},
    {true, false, false, 1.5},  {true, true, false, 0.0},  {true, true, true, 0.2},
};

INSTANTIATE_TEST_SUITE_P(Layouts, NewtonProductLayouts, ::testing::ValuesIn(kLayouts),
                         layout_name);

// ---------------------------------------------------------------------------

TEST(SpectralPreconditioner, CoefficientsTreatNegativeAndNaNRitzValuesAsZero) {
  // Traced through: the last value 2 gives sigma = 1/2.25, about 0.444. The value 5 gives c[0] =
  // 1/5.25 - sigma, about -0.254, and both -1 and NaN give 4 - sigma, about 3.556.
  const double floor = 0.25;
  Vector lambda(4);
  lambda << 5.0, -1.0, kNaN, 2.0;
  const auto estimate = flat_estimate(3, 4, lambda);
  tavrix::InnerWorkspace ws;
  ws.allocate(3, 4, 3, false);
  tavrix::set_preconditioner(estimate, 3, floor, ws);
  const double sigma = 1.0 / (2.0 + floor);
  EXPECT_DOUBLE_EQ(ws.sigma, sigma);
  EXPECT_DOUBLE_EQ(ws.c[0], 1.0 / (floor + 5.0) - sigma);
  EXPECT_DOUBLE_EQ(ws.c[1], 1.0 / floor - sigma);
  EXPECT_DOUBLE_EQ(ws.c[2], 1.0 / floor - sigma);

  // Column k only sets sigma: a NaN or negative last value gives sigma = 1/floor.
  for (double last : {kNaN, -3.0}) {
    // The estimate is built again for each value, while the workspace is kept: set_preconditioner
    // must replace the sigma of the previous call.
    lambda[3] = last;
    const auto e = flat_estimate(3, 4, lambda);
    tavrix::set_preconditioner(e, 3, floor, ws);
    EXPECT_DOUBLE_EQ(ws.sigma, 1.0 / floor);
  }
}

TEST(SpectralPreconditioner, ApplyEqualsTheDenseInverseOperator) {
  // Orthonormal U from a QR factorisation; Ritz values include a negative and a NaN.
  const Index P = 12;
  const Index n = 5;
  const double floor = 1e-3;
  const Matrix A = random_matrix(P, 5, 1.0, 4);
  // Multiplying by the P x 5 identity keeps the first five columns of the full P x P factor, which
  // are orthonormal.
  const Matrix Q = Eigen::HouseholderQR<Matrix>(A).householderQ() * Matrix::Identity(P, 5);
  Vector lambda(5);
  lambda << 40.0, 7.0, -0.5, kNaN, 0.3;
  // The last Ritz value used sets sigma: 7 for k = 1 and 0.3 for k = 4. With k = 4 the corrected
  // directions include the negative and the NaN value, both scaled by 1/floor = 1000.
  for (Index k : {Index{0}, Index{1}, Index{4}}) {
    tavrix::SpectralEstimate estimate;
    estimate.allocate(n, P, k + 1);
    estimate.U = Q.leftCols(k + 1);
    estimate.lambda = lambda.head(k + 1);
    // Rank 0 would otherwise take sigma from the leading value 40; with 0.3 it is 1/0.301, about
    // 3.32.
    if (k == 0) estimate.lambda[0] = 0.3;
    tavrix::InnerWorkspace ws;
    ws.allocate(n, P, k, false);
    tavrix::set_preconditioner(estimate, k, floor, ws);
    const Matrix M = dense_preconditioner(estimate, k, floor);
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
      const Vector r = random_vector(P, -1.0, 1.0, seed);
      Vector z(P);
      tavrix::apply_preconditioner(estimate, k, ws, r, z);
      EXPECT_LT(max_relative_error(z, M * r), 1e-12) << "k " << k;
      if (k == 0) {
        // With no correction columns there is a single multiplication per entry, so the result can
        // be compared bit for bit.
        EXPECT_TRUE(bitwise_equal(z, (ws.sigma * r).eval())) << "k = 0 is z = sigma r";
      }
    }
    // The Ritz directions are scaled by 1/(floor + max(lambda, 0)).
    for (Index i = 0; i < k; ++i) {
      Vector z(P);
      tavrix::apply_preconditioner(estimate, k, ws, estimate.U.col(i), z);
      // The same clamp as in dense_preconditioner, repeated so that this check does not depend on
      // M. NaN fails the comparison and becomes 0.
      const double l = lambda[i] > 0.0 ? lambda[i] : 0.0;
      EXPECT_LT(max_relative_error(z, (estimate.U.col(i) / (floor + l)).eval()), 1e-9);
    }
  }
}

// ---------------------------------------------------------------------------

TEST(SpectralSolve, ScaledIdentityTakesOneExactPcgStep) {
  // H = lambda I exactly, every Ritz value lambda: M^-1 = sigma I and one step is exact.
  struct Case {
    const char* name;
    double x_scale, weight, ridge, lambda;
  };
  // In each row lambda = x_scale^2 * weight + ridge: 4 * 1 + 0 = 4, 1 * 0 + 3 = 3 and 1 * 2.5 + 0
  // = 2.5.
  const Case cases[] = {
      {"X = 2I, w = 1", 2.0, 1.0, 0.0, 4.0},
      {"w = 0, ridge 3", 1.0, 0.0, 3.0, 3.0},
      {"X = I, w = 2.5", 1.0, 2.5, 0.0, 2.5},
  };
  const Index P = 6;
  for (const Case& c : cases) {
    Layout layout;
    layout.ridge = c.ridge;
    Problem problem(c.x_scale * Matrix::Identity(P, P), layout, Vector::Constant(P, c.weight));
    // Precision 0 demands exact equality. The checks below rest on H being exactly lambda I, hence
    // an assertion that ends the test.
    ASSERT_TRUE(problem.H().isApprox(c.lambda * Matrix::Identity(P, P), 0.0));
    tvx_options options = default_options(c.ridge);
    options.eta_max = 1e-6;
    const auto estimate = flat_estimate(P, P, Vector::Constant(3, c.lambda));
    const Vector g = random_vector(P, -3.0, 3.0, 9);
    const Solve s = run(problem, g, estimate, options, 2, false);
    EXPECT_FALSE(s.breakdown) << c.name;
    EXPECT_EQ(s.inner, 1) << c.name;
    // The step is r.z / z.Hz = 1 / (sigma lambda), so d = -g / lambda whatever sigma is: the floor
    // inside sigma cancels out.
    EXPECT_LT(max_relative_error(s.d, (-g / c.lambda).eval()), 1e-15) << c.name;
    // The workspace keeps the residual after the solve, so the test can look at the solver's own
    // value.
    EXPECT_LT(s.ws.r.norm(), 1e-14 * g.norm()) << c.name;
    expect_image(problem, s);
  }
}

// A solve that returned before its first iteration: the zero direction, no breakdown.
void expect_untouched_start(const Solve& s) {
  // A zero tolerance accepts exact zeros only. Since run() starts d and Xd as NaN, passing also
  // proves that both were written on the early return.
  EXPECT_FALSE(s.breakdown);
  EXPECT_EQ(s.inner, 0);
  EXPECT_TRUE(s.d.isZero(0.0));
  EXPECT_TRUE(s.Xd.isZero(0.0));
}

TEST(SpectralSolve, SmallGradientReturnsTheZeroDirection) {
  auto problem = make_problem(30, 8, Layout{false, true, false, 0.5}, 2);
  const auto estimate = exact_estimate(*problem, 3);
  const tvx_options options = default_options(0.5);
  const Index P = problem->P();
  Vector tiny = Vector::Zero(P);
  tiny[0] = 1e-10;  // exactly at the threshold
  // The second gradient has norm sqrt(P) * 1e-11 / sqrt(P) = 1e-11, below the threshold though no
  // entry is zero. The first one passes only if a norm equal to the threshold counts as small.
  const Vector gradients[] = {tiny, Vector::Constant(P, 1e-11 / std::sqrt(double(P)))};
  for (const Vector& g : gradients) {
    for (bool accelerated : {false, true}) {
      const Solve s = run(*problem, g, estimate, options, 3, accelerated);
      expect_untouched_start(s);
    }
  }
}

// A gradient whose squared norm overflows must not pass for a solved system:
// either a breakdown is reported or a direction is taken.
TEST(SpectralSolve, HugeGradientIsNeverTakenForSolved) {
  auto problem = make_problem(30, 8, Layout{false, true, false, 0.5}, 5);
  const auto estimate = exact_estimate(*problem, 3);
  const tvx_options options = default_options(0.5);
  // Entries near 1e160 have squares near 1e320, beyond the largest double of about 1.8e308, so the
  // squared norm is infinite. A test of the form norm <= eta_max * norm would then read inf <=
  // inf, which is true.
  const Vector g = 1e160 * random_vector(problem->P(), -1.0, 1.0, 6);
  for (bool accelerated : {false, true}) {
    SCOPED_TRACE(accelerated ? "accelerated" : "pcg");
    const Solve s = run(*problem, g, estimate, options, 3, accelerated);
    EXPECT_TRUE(s.breakdown || (s.d.array() != 0.0).any());
  }
}

TEST(SpectralSolve, NoIterationAllowedReturnsTheStart) {
  auto problem = make_problem(30, 8, Layout{true, false, false, 0.5}, 3);
  const auto estimate = exact_estimate(*problem, 3);
  tvx_options options = default_options(0.5);
  // The gradient is of ordinary size, so it is the limit and not the tolerance that has to stop
  // the solve before its first step.
  options.inner_maxiter = 0;
  const Vector g = random_vector(problem->P(), -1.0, 1.0, 4);
  for (bool accelerated : {false, true}) {
    const Solve s = run(*problem, g, estimate, options, 3, accelerated);
    expect_untouched_start(s);
  }
}

TEST(SpectralSolve, SingleParameterWithRankZeroConvergesInOneStep) {
  // P = 1: k = 0, the preconditioner is sigma alone and H is a positive scalar.
  Problem problem(random_matrix(20, 1, 1.0, 6), Layout{}, random_vector(20, 0.5, 1.5, 7));
  // Without ridge or intercept this is the sum of w_i x_i^2, positive because the weights are at
  // least 0.5.
  const double h = problem.H()(0, 0);
  // One Ritz value is enough: rank 0 uses column 0 just for sigma.
  const auto estimate = flat_estimate(20, 1, Vector::Constant(1, h));
  tvx_options options = default_options(0.0);
  const Vector g = Vector::Constant(1, -2.5);
  const Solve s = run(problem, g, estimate, options, 0, false);
  EXPECT_FALSE(s.breakdown);
  EXPECT_EQ(s.inner, 1);
  // The bound is scaled by the expected value 2.5 / h, which makes it a relative error of 1e-14
  // whatever the size of h.
  EXPECT_NEAR(s.d[0], 2.5 / h, 1e-14 * (2.5 / h));
  expect_image(problem, s);
}

TEST(SpectralSolve, OneInnerIterationReturnsAlphaTimesPreconditionedResidual) {
  const Layout layout{true, true, false, 0.3};
  auto problem = make_problem(60, 15, layout, 31);
  const Index k = 4;
  // An estimate at other weights, so that one step is far from the solution.
  Problem other(problem->dense, layout, random_vector(60, 0.1, 3.0, 77));
  const auto estimate = exact_estimate(other, k);
  tvx_options options = default_options(layout.ridge);
  // The limit ends the solve after one step; the tight eta_max keeps the tolerance from ending it
  // first.
  options.inner_maxiter = 1;
  options.eta_max = 1e-9;
  const Vector g = random_vector(problem->P(), -1.0, 1.0, 12);

  const Matrix M = dense_preconditioner(estimate, k, options.floor);
  const Matrix H = problem->H();
  // The solve starts from d = 0, where the residual is -g, so this is the first search direction.
  // alpha then minimises the quadratic model along it, and one iteration must return alpha z.
  const Vector z = M * (-g);
  const double alpha = (-g).dot(z) / z.dot(H * z);
  const Solve s = run(*problem, g, estimate, options, k, false);
  EXPECT_FALSE(s.breakdown);
  EXPECT_EQ(s.inner, 1);
  EXPECT_LT(max_relative_error(s.d, (alpha * z).eval()), 1e-11);
  expect_image(*problem, s);
  EXPECT_GT((H * s.d + g).norm(), 1e-3 * g.norm()) << "the limit, not convergence, ended it";
}

TEST(SpectralSolve, PcgConvergesToTheDenseSolution) {
  struct Case {
    Layout layout;
    Index p, k;
  };
  // The free or penalised intercept adds a parameter, so P is 26, 18 and 31. Only the second case
  // has k + 1 = P.
  const Case cases[] = {
      {{false, true, false, 0.5}, 25, 10},
      {{true, false, false, 0.0}, 18, 17},  // complete eigendecomposition
      {{false, true, true, 0.1}, 30, 3},
  };
  for (const Case& c : cases) {
    auto problem = make_problem(80, c.p, c.layout, 40 + c.p);
    const auto estimate = exact_estimate(*problem, c.k);
    tvx_options options = default_options(c.layout.ridge);
    options.eta_max = 1e-10;
    options.inner_maxiter = 500;
    const Vector g = random_vector(problem->P(), -1.0, 1.0, 13);
    const Matrix H = problem->H();
    const Solve s = run(*problem, g, estimate, options, c.k, false);
    EXPECT_FALSE(s.breakdown) << c.layout.name();
    EXPECT_GE(s.inner, 1);
    // The recurrence residual stops the solve; the true residual must agree with it.
    const double tau = std::max(options.eta_max * g.norm(), 1e-10);
    // Same form as the solver's stopping rule: eta_max relative to the gradient norm, but never
    // below the absolute 1e-10.
    EXPECT_LE(s.ws.r.norm(), tau) << c.layout.name();
    // The recurrence updates its residual step by step and drifts from -g - H d through rounding,
    // hence the factor 10.
    EXPECT_LT((H * s.d + g).norm(), 10 * tau) << c.layout.name();
    const Vector exact = H.ldlt().solve(-g);
    EXPECT_LT(max_relative_error(s.d, exact), 1e-7) << c.layout.name();
    expect_image(*problem, s);
    // With all eigenpairs present, sigma covers the one direction left out of the correction, so M
    // = (H + floor I)^-1. The eigenvalues of M H are then lambda / (lambda + floor), close to 1,
    // and a second step can only be needed to clean up the floor and rounding.
    if (c.k + 1 == problem->P()) {
      EXPECT_LE(s.inner, 2) << "the exact inverse up to the floor";
    }
  }
}

TEST(SpectralSolve, StopsAtTheFirstIterateWithinTheRelativeForcingTolerance) {
  // tau = eta_max * ||g||: the same system scaled down and up stops at the same
  // iteration, and one iteration fewer would not have met the tolerance.
  const Layout layout{false, true, false, 0.2};
  auto problem = make_problem(60, 30, layout, 91);
  // An estimate from other weights is only an approximate preconditioner here, so that the solve
  // needs several iterations and there is a last one to take away.
  Problem other(problem->dense, layout, random_vector(60, 0.2, 2.0, 92));
  const Index k = 3;
  const auto estimate = exact_estimate(other, k);
  const Matrix H = problem->H();
  tvx_options options = default_options(layout.ridge);
  options.eta_max = 0.01;
  // Negative until the first scale has run; the later scales are compared with the count stored by
  // the one before.
  std::int64_t iterations = -1;
  for (double scale : {1e-3, 1.0, 1e3}) {
    const Vector g = scale * random_vector(problem->P(), -1.0, 1.0, 93);
    const double tau = options.eta_max * g.norm();
    // Set again on each pass because the shorter solve at the end of the previous pass lowered it.
    options.inner_maxiter = 100;
    const Solve s = run(*problem, g, estimate, options, k, false);
    ASSERT_FALSE(s.breakdown);
    // Two or more iterations are needed so that the shorter solve below still takes at least one
    // step.
    ASSERT_GE(s.inner, 2);
    // The slack of 1e-4 covers the gap between the solver's recurrence residual and the true one
    // computed here.
    EXPECT_LE((H * s.d + g).norm(), 1.0001 * tau) << scale;
    if (iterations >= 0) {
      EXPECT_EQ(s.inner, iterations) << scale;
    }
    iterations = s.inner;
    // The same solve with its last step withheld. If its residual already met tau, the full solve
    // would have gone on too long.
    options.inner_maxiter = s.inner - 1;
    const Solve shorter = run(*problem, g, estimate, options, k, false);
    EXPECT_GT((H * shorter.d + g).norm(), tau) << scale;
  }
}

TEST(SpectralSolve, PcgBreakdownsReturnTheZeroDirectionWithoutCountingAnIteration) {
  // Small integers and sigma = 1/(0.75 + 0.25) = 1 keep every product exact, so
  // the collinear case really lands in the null space (even with fused multiply-adds).
  Matrix integers(6, 2);
  // The initialiser fills row by row, so column 0 is (1, -1, 2, 0, 3, -2). With that column used
  // twice, X (1, -1)' is exactly zero.
  integers << 1, 2, -1, 3, 2, -2, 0, 1, 3, 1, -2, 4;
  Matrix collinear(6, 2);
  collinear.col(0) = integers.col(0);
  collinear.col(1) = integers.col(0);
  Vector null_gradient(2);
  null_gradient << 1.0, -1.0;

  struct Case {
    const char* name;
    Matrix x;
    Vector w;
    Vector g;
    double lambda;  // Ritz value of the flat estimate
  };
  // The curvature z.Hz is 0 in the first case and negative in the second; the third is NaN from
  // the start. In the last, Ritz value 0 gives sigma = 4, z = (-4, -4), r.z = 8 and a curvature of
  // about 5.4e-318, so the step 8 / 5.4e-318 exceeds the double range.
  const Case cases[] = {
      {"s in the null space of H", collinear, Vector::Ones(6), null_gradient, 0.75},
      {"negative weights", integers, Vector::Constant(6, -1.0), Vector::Ones(2), 0.75},
      {"NaN gradient", integers, Vector::Ones(6), Vector::Constant(2, kNaN), 0.75},
      {"step overflows", integers, Vector::Constant(6, 1e-320), Vector::Ones(2), 0.0},
  };
  for (const Case& c : cases) {
    Problem problem(c.x, Layout{}, c.w);
    const auto estimate = flat_estimate(6, 2, Vector::Constant(2, c.lambda));
    tvx_options options = default_options(0.0);
    // Together with Ritz value 0.75 this makes sigma exactly 1; another floor would bring rounding
    // into the null space case.
    options.floor = 0.25;
    // Both Ritz values are equal, so the rank 1 coefficient is zero and the two ranks apply the
    // same operator, once without and once with a correction column.
    for (Index k : {Index{0}, Index{1}}) {
      const Solve s = run(problem, c.g, estimate, options, k, false);
      EXPECT_TRUE(s.breakdown) << c.name;
      EXPECT_EQ(s.inner, 0) << c.name;
      EXPECT_TRUE(s.d.isZero(0.0)) << c.name;
      EXPECT_TRUE(s.Xd.isZero(0.0)) << c.name;
    }
  }
}

// ---------------------------------------------------------------------------

// The accelerated iteration written out on dense matrices.
Vector dense_accelerated(const Matrix& H, const Matrix& M, const Vector& g, double ridge_unused,
                         int iterations) {
  (void)ridge_unused;
  const Index P = g.size();
  // r is the residual at the extrapolated point y, not at d. The two points coincide at the start,
  // where both are zero.
  Vector d = Vector::Zero(P), y = Vector::Zero(P), r = -g;
  double t = 1.0;
  for (int i = 0; i < iterations; ++i) {
    const Vector z = M * r;
    const double kappa = z.dot(H * z);
    double step = 1.0;
    // The step r.z / z.Hz is held within [1e-10, 10]. Zero, negative or NaN curvature fails the
    // test above and leaves the unit step.
    if (kappa > 0.0) step = std::min(10.0, std::max(1e-10, r.dot(z) / kappa));
    // Saved before d is overwritten, since the momentum term needs the difference of the last two
    // iterates.
    const Vector d_prev = d;
    d = y + step * z;
    // From t = 1 this gives about 1.618 and then 2.194. The momentum factor is therefore 0 in the
    // first iteration and 0.618 / 2.194, about 0.28, in the second.
    const double t_next = (1.0 + std::sqrt(1.0 + 4.0 * t * t)) / 2.0;
    y = d + ((t - 1.0) / t_next) * (d - d_prev);
    r = -g - H * y;
    t = t_next;
  }
  return d;
}

TEST(SpectralAccelerated, FollowsTheDenseMomentumIteration) {
  const Layout layout{false, true, false, 0.4};
  auto problem = make_problem(50, 12, layout, 61);
  const Index k = 3;
  Problem other(problem->dense, layout, random_vector(50, 0.2, 2.0, 62));
  const auto estimate = exact_estimate(other, k);
  // The floor is written out here and has to equal the one in default_options, which this test
  // leaves unchanged; otherwise the reference uses another operator than the solver.
  const Matrix M = dense_preconditioner(estimate, k, 1e-6);
  const Vector g = random_vector(problem->P(), -1.0, 1.0, 63);
  // Momentum first separates y from d at the end of iteration 2 and first alters d in iteration 3.
  // Limit 2 thus checks that d and its image are returned rather than those of y, and limit 5
  // checks the momentum itself.
  for (int limit : {1, 2, 5}) {
    tvx_options options = default_options(layout.ridge);
    options.inner_maxiter = limit;
    // Small enough that the iteration limit, not the tolerance, ends each solve; the count check
    // below depends on it.
    options.eta_max = 1e-12;
    const Solve s = run(*problem, g, estimate, options, k, true);
    EXPECT_FALSE(s.breakdown);
    EXPECT_EQ(s.inner, limit);
    const Vector reference = dense_accelerated(problem->H(), M, g, layout.ridge, limit);
    EXPECT_LT(max_relative_error(s.d, reference), 1e-10) << limit;
    expect_image(*problem, s);
    // At the limit the residual is recomputed at d itself.
    EXPECT_LT(max_relative_error(s.ws.r, (-g - problem->H() * s.d).eval()), 1e-11) << limit;
  }
}

TEST(SpectralAccelerated, StepLengthIsClampedAndUnitWithoutCurvature) {
  // H = c I and a flat estimate: z = sigma r and the computed step is (L + floor) / c.
  struct Case {
    const char* name;
    double weight, lambda, expected_step;
  };
  const double floor = 1e-6;
  // The rows compute 2.000002, about 100 (cut to 10) and 1e-6 / 1e12 = 1e-18 (raised to 1e-10).
  // The last two have no positive curvature and take the unit step, where PCG reports a breakdown.
  const Case cases[] = {
      {"in range", 0.5, 1.0, (1.0 + floor) / 0.5},
      {"above 10", 0.01, 1.0, 10.0},
      {"below 1e-10", 1e12, 0.0, 1e-10},
      {"zero curvature", 0.0, 1.0, 1.0},
      {"negative curvature", -1.0, 1.0, 1.0},
  };
  const Index P = 5;
  for (const Case& c : cases) {
    Problem problem(Matrix::Identity(P, P), Layout{}, Vector::Constant(P, c.weight));
    const auto estimate = flat_estimate(P, P, Vector::Constant(3, c.lambda));
    tvx_options options = default_options(0.0);
    options.floor = floor;
    // After a single iteration from zero, d is step * z = -step * sigma * g, so the step length
    // can be read off the result.
    options.inner_maxiter = 1;
    const Vector g = random_vector(P, -1.0, 1.0, 17);
    const Solve s = run(problem, g, estimate, options, 2, true);
    const double sigma = 1.0 / (c.lambda + floor);
    EXPECT_FALSE(s.breakdown) << c.name;
    EXPECT_EQ(s.inner, 1) << c.name;
    EXPECT_LT(max_relative_error(s.d, (-c.expected_step * sigma * g).eval()), 1e-14) << c.name;
    expect_image(problem, s);
  }
}

TEST(SpectralAccelerated, NaNResidualAtTheLimitIsABreakdown) {
  // A NaN weight: the curvature is NaN (unit step) and d stays finite, but the
  // residual recomputed at d at the iteration limit is NaN.
  Problem problem(Matrix::Identity(4, 4), Layout{}, Vector::Ones(4));
  // Changed after construction; run() hands problem.w to the solver, which therefore sees the NaN.
  problem.w[2] = std::numeric_limits<double>::quiet_NaN();
  const auto estimate = flat_estimate(4, 4, Vector::Constant(2, 1.0));
  tvx_options options = default_options(0.0);
  options.inner_maxiter = 1;
  const Vector g = random_vector(4, -1.0, 1.0, 5);
  const Solve s = run(problem, g, estimate, options, 1, true);
  EXPECT_TRUE(s.breakdown);
  // Unlike the breakdowns found before a step is taken, this one has counted its iteration and
  // keeps the direction it reached, here -sigma g with sigma = 1 / (1 + floor).
  EXPECT_EQ(s.inner, 1);
  EXPECT_LT(max_relative_error(s.d, (-g / (1.0 + options.floor)).eval()), 1e-15);
}

TEST(SpectralAccelerated, ExactPreconditionerConvergesAfterOneStep) {
  auto problem = make_problem(40, 7, Layout{false, true, false, 0.2}, 71);
  const Index P = problem->P();
  // Rank P - 1 corrects all directions but the last, and sigma handles that one, so M is the
  // inverse of H + floor I.
  const auto estimate = exact_estimate(*problem, P - 1);
  tvx_options options = default_options(0.2);
  // A tiny floor brings M close to the exact inverse. The computed step is then nearly 1 and the
  // first iterate solves the system far within eta_max, before momentum plays a part.
  options.floor = 1e-12;
  options.eta_max = 1e-6;
  const Vector g = random_vector(P, -1.0, 1.0, 72);
  const Solve s = run(*problem, g, estimate, options, P - 1, true);
  EXPECT_FALSE(s.breakdown);
  EXPECT_EQ(s.inner, 1);
  EXPECT_LT(max_relative_error(s.d, problem->H().ldlt().solve(-g)), 1e-9);
  expect_image(*problem, s);
}

TEST(SpectralAccelerated, NonFiniteValuesBreakDown) {
  Problem finite(Matrix::Identity(2, 2), Layout{}, Vector::Ones(2));
  // With g = (1, 1) and sigma just under 1, both entries of z are close to -1. Each row of X~z
  // then sums to about -2e308, which is beyond the double range.
  Problem huge(Matrix::Constant(2, 2, 1e308), Layout{}, Vector::Ones(2));
  const auto estimate = flat_estimate(2, 2, Vector::Constant(2, 1.0));
  struct Case {
    const char* name;
    // A pointer because Problem can be neither copied nor moved; both problems outlive the table.
    const Problem* problem;
    Vector g;
  };
  const Case cases[] = {
      {"NaN gradient", &finite, Vector::Constant(2, kNaN)},
      {"X~z overflows", &huge, Vector::Ones(2)},
  };
  for (const Case& c : cases) {
    const Solve s = run(*c.problem, c.g, estimate, default_options(0.0), 1, true);
    EXPECT_TRUE(s.breakdown) << c.name;
    // The values go bad before the first step is complete, so nothing is counted and the zero
    // start is what comes back.
    EXPECT_EQ(s.inner, 0) << c.name;
    EXPECT_TRUE(s.d.isZero(0.0)) << c.name;
    EXPECT_TRUE(s.Xd.isZero(0.0)) << c.name;
  }
}

// ---------------------------------------------------------------------------

TEST(SpectralSolve, RepeatableAndLeavesItsInputsAlone) {
  const Layout layout{true, true, false, 0.3};
  auto problem = make_problem(70, 20, layout, 81);
  const Index k = 5;
  Problem other(problem->dense, layout, random_vector(70, 0.2, 2.0, 82));
  const auto estimate = exact_estimate(other, k);
  // A full copy, so that later writes to the estimate would show up as a difference in U or
  // lambda.
  const auto estimate_copy = estimate;
  const Vector g = random_vector(problem->P(), -1.0, 1.0, 83);
  const Vector g_copy = g, w_copy = problem->w;
  tvx_options options = default_options(layout.ridge);
  options.eta_max = 1e-8;
  for (bool accelerated : {false, true}) {
    // Each run allocates its own workspace and outputs, so equal bits show that the result depends
    // on the inputs alone and not on earlier memory contents.
    const Solve a = run(*problem, g, estimate, options, k, accelerated);
    const Solve b = run(*problem, g, estimate, options, k, accelerated);
    EXPECT_TRUE(bitwise_equal(a.d, b.d));
    EXPECT_TRUE(bitwise_equal(a.Xd, b.Xd));
    EXPECT_EQ(a.inner, b.inner);
  }
  // Checked after the loop, so one comparison covers the PCG and the accelerated solves together.
  EXPECT_TRUE(bitwise_equal(g, g_copy));
  EXPECT_TRUE(bitwise_equal(problem->w, w_copy));
  EXPECT_TRUE(bitwise_equal(estimate.U, estimate_copy.U));
  EXPECT_TRUE(bitwise_equal(estimate.lambda, estimate_copy.lambda));
}

}  // namespace
