// Refinement of the spectral inner solves on a Newton matrix whose Ritz values
// spread past what double resolves, and the gate that leaves every other solve
// with the iteration's own bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "allocation_counter.h"
#include "certified/certified_data.h"
#include "family/family.h"
#include "solver/lanczos.h"
#include "solver/spectral_solve.h"
#include "spectral_fixture.h"

namespace {

using namespace spectral_test;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SpectralRefinementGate, FiresOnlyPastTheSpreadDoubleResolves) {
  struct Case {
    const char* name;
    std::vector<double> lambda;  // non-increasing; the last one is lambda_k
    bool fires;
  };
  // floor 1e-6 throughout, the default.
  const Case cases[] = {
      {"well conditioned", {10.0, 2.0, 1.0}, false},
      {"spread 1e11", {1e11, 5.0, 1.0}, false},
      {"spread 1e13", {1e13, 5.0, 1.0}, true},
      {"singular, floor within the spread", {1e5, 1.0, 0.0}, false},
      {"singular at a large scale", {1e8, 1.0, 0.0}, true},
      {"negative smallest counts as 0", {1e8, 1.0, -3e-9}, true},
      {"NaN smallest counts as 0", {10.0, 1.0, kNaN}, false},
      {"NaN largest", {kNaN, 1.0, 1.0}, true},
      // Longley's Newton matrix at the first build: the last value is rounding noise.
      {"Longley", {2.768e12, 7.039e9, 1.161e7, 2.505e6, 1.738e3, 1.331e1, 2.293e-5}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Index b = static_cast<Index>(c.lambda.size());
    tavrix::SpectralEstimate estimate;
    estimate.allocate(1, b, b);
    for (Index i = 0; i < b; ++i) estimate.lambda[i] = c.lambda[static_cast<std::size_t>(i)];
    EXPECT_EQ(tavrix::ill_conditioned_spectrum(estimate, b - 1, 1e-6), c.fires);
  }
}

struct Outcome {
  Vector d, Xd;
  bool breakdown = false;
  std::int64_t inner = 0;
  bool refined = false;
  Index refinement_storage = 0;
};

Outcome solve(const Problem& problem, const Vector& g, const tavrix::SpectralEstimate& estimate,
              const tvx_options& options, Index k, bool accelerated,
              const tavrix::NewtonPoint* point) {
  Outcome out;
  out.d = Vector::Constant(problem.P(), kNaN);
  out.Xd = Vector::Constant(problem.n(), kNaN);
  tavrix::InnerWorkspace ws;
  ws.allocate(problem.n(), problem.P(), k, accelerated);
  tvx_info info{};
  out.breakdown = tavrix::solve_spectral(*problem.X, problem.w, g, estimate, options, k, info,
                                         accelerated, ws, out.d, out.Xd, point);
  out.inner = info.inner_iterations;
  out.refined = ws.refined;
  out.refinement_storage = ws.refinement.acc.size() + ws.refinement.inverse_diagonal.size();
  return out;
}

// A well-conditioned system never reaches the refinement: its storage stays
// empty, and handing the solve the Newton point changes no bit of d or Xd.
TEST(SpectralRefinement, WellConditionedSolvesKeepTheIterationsBits) {
  const Layout layouts[] = {{false, false, false, 0.0}, {true, true, false, 0.5},
                            {false, true, true, 0.1}};
  for (const Layout& layout : layouts) {
    auto problem = make_problem(60, 12, layout, 41);
    const Index k = 4;
    tvx_options options = default_options(layout.ridge);
    options.eta_max = 1e-8;
    const tavrix::SpectralEstimate estimate = exact_estimate(*problem, k);
    const Vector g = random_vector(problem->P(), -1.0, 1.0, 42);
    const Vector eta = random_vector(problem->n(), -1.0, 1.0, 43);
    const Vector y = random_vector(problem->n(), -1.0, 1.0, 44);
    const Vector beta = random_vector(problem->P(), -1.0, 1.0, 45);
    const tavrix::Family family(options, nullptr, problem->unpenalized() == 1);
    const tavrix::NewtonPoint point{family, eta, y.data(), beta};
    for (bool accelerated : {false, true}) {
      SCOPED_TRACE(layout.name() + (accelerated ? " accelerated" : " pcg"));
      const Outcome plain = solve(*problem, g, estimate, options, k, accelerated, nullptr);
      const Outcome given = solve(*problem, g, estimate, options, k, accelerated, &point);
      EXPECT_FALSE(given.refined);
      EXPECT_EQ(given.refinement_storage, 0);
      EXPECT_TRUE(bitwise_equal(given.d, plain.d));
      EXPECT_TRUE(bitwise_equal(given.Xd, plain.Xd));
      EXPECT_EQ(given.inner, plain.inner);
      EXPECT_EQ(given.breakdown, plain.breakdown);
    }
  }
}

// A spread estimate over a Newton matrix with no curvature at all: PCG breaks
// down at once, and so does every correction. The breakdown must stand, with
// the zero direction, rather than pass for a refined solution (the driver would
// take a zero step as negligible, that is, converged).
TEST(SpectralRefinement, CorrectionsThatMoveNothingKeepTheBreakdown) {
  Layout layout;
  auto problem = make_problem(30, 5, layout, 51);
  problem->w.setZero();
  const Index k = 2;
  const tvx_options options = default_options(0.0);
  tavrix::SpectralEstimate estimate = exact_estimate(*problem, k);
  estimate.lambda << 1e13, 1.0, 0.0;
  ASSERT_TRUE(tavrix::ill_conditioned_spectrum(estimate, k, options.floor));
  const Vector g = random_vector(problem->P(), -1.0, 1.0, 52);
  for (bool accelerated : {false, true}) {
    SCOPED_TRACE(accelerated ? "accelerated" : "pcg");
    const Outcome s = solve(*problem, g, estimate, options, k, accelerated, nullptr);
    EXPECT_FALSE(s.refined);
    if (!accelerated) {
      EXPECT_TRUE(s.breakdown);
      EXPECT_EQ(s.d.lpNorm<Eigen::Infinity>(), 0.0);
    }
  }
}

// Longley as a Gaussian fit from beta = 0: the Newton step is the least-squares
// solution itself, so the certified coefficients are the reference for d.
struct Longley {
  const certified_test::Problem& data = certified_test::problems()[0];
  std::unique_ptr<Problem> problem;
  tvx_options options = default_options(0.0);
  Index k = 0;
  tavrix::SpectralEstimate estimate;
  tavrix::LanczosWorkspace lanczos;
  Vector y, eta, beta, g;

  Longley() {
    const Index n = data.n;
    const Index p = static_cast<Index>(data.columns.size());
    Matrix x(n, p);
    for (Index j = 0; j < p; ++j)
      for (Index i = 0; i < n; ++i) x(i, j) = data.columns[j][i];
    problem = std::make_unique<Problem>(x, Layout{false, true, false, 0.0}, Vector::Ones(n));
    const Index P = problem->P();
    k = P - 1;  // the automatic rank below 20 coefficients: the whole spectrum
    estimate.allocate(n, P, k + 1);
    lanczos.allocate(n, P, k, options.krylovdim, true);
    tvx_info info{};
    tavrix::build_spectral_estimate(*problem->X, problem->w, options, k, 0, estimate, lanczos,
                                    info);
    y = Eigen::Map<const Vector>(data.y.data(), n);
    eta = Vector::Zero(n);
    beta = Vector::Zero(P);
    g.resize(P);
    problem->X->multiply_transposed(-y, g);  // the Gaussian gradient at beta = 0
  }

  double digits(const Vector& d) const {
    double worst = 15.0;
    for (Index j = 0; j < d.size(); ++j) {
      const double cert = data.coef[static_cast<std::size_t>(j)];
      const double err = std::fabs(d[j] - cert) / std::fabs(cert);
      worst = std::min(worst, err == 0.0 ? 15.0 : -std::log10(err));
    }
    return std::isnan(worst) ? 0.0 : worst;
  }
};

TEST(SpectralRefinement, LongleyStepReachesTheCertifiedDigits) {
  const Longley L;
  ASSERT_TRUE(tavrix::ill_conditioned_spectrum(L.estimate, L.k, L.options.floor));
  const tavrix::Family family(L.options, nullptr, true);
  const tavrix::NewtonPoint point{family, L.eta, L.y.data(), L.beta};
  const Matrix Xt = L.problem->Xtilde();
  struct Case {
    bool accelerated;
    const tavrix::NewtonPoint* point;
    double digits;  // measured, less about half a digit
  };
  // From the driver's rounded gradient the residual keeps its rounding; from
  // the family's terms the sum over observations is formed in long double too.
  const Case cases[] = {{false, &point, 14.0}, {true, &point, 14.0}, {false, nullptr, 10.4},
                        {true, nullptr, 10.4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.accelerated ? "accelerated" : "pcg") +
                 (c.point != nullptr ? " from the family's terms" : " from g"));
    const Outcome s = solve(*L.problem, L.g, L.estimate, L.options, L.k, c.accelerated, c.point);
    EXPECT_TRUE(s.refined);
    EXPECT_FALSE(s.breakdown);
    EXPECT_GE(L.digits(s.d), c.digits);
    // Xd is X~d, each entry rounded once.
    const Vector image = Xt * s.d;
    EXPECT_LE((s.Xd - image).lpNorm<Eigen::Infinity>(), 1e-14 * image.lpNorm<Eigen::Infinity>());
  }
}

// The refinement's storage is sized by the first solve that needs it; every
// later one allocates nothing.
TEST(SpectralRefinement, LaterRefinedSolvesAllocateNothing) {
  const Longley L;
  const tavrix::Family family(L.options, nullptr, true);
  const tavrix::NewtonPoint point{family, L.eta, L.y.data(), L.beta};
  for (bool accelerated : {false, true}) {
    SCOPED_TRACE(accelerated ? "accelerated" : "pcg");
    tavrix::InnerWorkspace ws;
    ws.allocate(L.problem->n(), L.problem->P(), L.k, accelerated);
    Vector d(L.problem->P()), Xd(L.problem->n());
    tvx_info info{};
    tavrix::solve_spectral(*L.problem->X, L.problem->w, L.g, L.estimate, L.options, L.k, info,
                           accelerated, ws, d, Xd, &point);
    ASSERT_TRUE(ws.refined);
    const Vector first = d;
    tavrix_test::AllocationCounter counter;
    tavrix::solve_spectral(*L.problem->X, L.problem->w, L.g, L.estimate, L.options, L.k, info,
                           accelerated, ws, d, Xd, &point);
    EXPECT_EQ(counter.count(), 0);
    EXPECT_TRUE(ws.refined);
    EXPECT_TRUE(bitwise_equal(d, first));
  }
}

}  // namespace
