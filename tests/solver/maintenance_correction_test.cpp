// Preconditioner maintenance: the drift of H on span(U), the Rayleigh-Ritz
// correction at new weights (against dense computations written out here),
// and the action codes, counters and rebuild requests of an accepted step.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "solver/maintenance.h"
#include "spectral_fixture.h"

namespace {

using namespace spectral_test;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The residual is compared by its bytes because == is false for NaN, even against an identical
// NaN. Callers use this to show that a rejected step left an estimate untouched to the last bit,
// so no tolerance is allowed.
bool same_estimate(const tavrix::SpectralEstimate& a, const tavrix::SpectralEstimate& b) {
  return bitwise_equal(a.U, b.U) && bitwise_equal(a.Z, b.Z) &&
         bitwise_equal(a.lambda, b.lambda) && bitwise_equal(a.weights, b.weights) &&
         std::memcmp(&a.eigresidual, &b.eigresidual, sizeof(double)) == 0;
}

// Weights moved by up to +-spread relative, deterministically.
Vector moved(const Vector& w, double spread, std::uint64_t seed) {
  // A spread below 1 keeps every factor positive: 0.4 gives factors from 0.6 to 1.4, so positive
  // weights stay positive.
  return w.cwiseProduct((Vector::Ones(w.size()) + random_vector(w.size(), -spread, spread, seed)));
}

tavrix::LanczosWorkspace workspace_for(const Problem& problem, Index k) {
  tavrix::LanczosWorkspace ws;
  // The estimates hold k + 1 columns, but k itself is passed here. The last flag is true for dense
  // X.
  ws.allocate(problem.n(), problem.P(), k, 0, !problem.X->sparse());
  return ws;
}

// ---------------------------------------------------------------------------

class SpectralDrift : public ::testing::TestWithParam<Index> {};

// n = 50 fits one block of rows; 2500 is summed over three, the last one partial.
TEST_P(SpectralDrift, IsTheScaledChangeOfHOnTheRitzBasis) {
  const Layout layout{false, true, false, 0.8};
  auto problem = make_problem(GetParam(), 12, layout, 3);
  const Index k = 3;
  const auto estimate = exact_estimate(*problem, k);
  auto ws = workspace_for(*problem, k);
  const Vector w_new = moved(problem->w, 0.3, 4);

  // E written out by loops over observations.
  const Index b = k + 1;
  // With Z = X~ U this is E = Z' diag(w_new - w) Z, a 4 by 4 matrix for k = 3.
  Matrix E = Matrix::Zero(b, b);
  for (Index i = 0; i < b; ++i) {
    for (Index j = 0; j < b; ++j) {
      for (Index r = 0; r < problem->n(); ++r) {
        E(i, j) += estimate.Z(r, i) * (w_new[r] - problem->w[r]) * estimate.Z(r, j);
      }
    }
  }
  // The ridge cancels: E is also U'(H(w_new) - H(w))U.
  const Matrix dH = problem->H(w_new) - problem->H();
  EXPECT_LT((estimate.U.transpose() * dH * estimate.U - E).norm(), 1e-12 * dH.norm());

  // The expected drift is ||E|| over ||lambda||, with 2^-26 as the floor of the denominator. In
  // the tiny case, dividing by 2e-9 instead of the floor would give a drift about 7.5 times too
  // large.
  struct Case {
    const char* name;
    Vector lambda;
    double denominator;
  };
  Vector tiny = Vector::Constant(b, 1e-9);  // ||lambda|| = 2e-9 < 2^-26
  const Case cases[] = {
      {"lambda", estimate.lambda, estimate.lambda.norm()},
      {"tiny lambda", tiny, 1.4901161193847656e-08},
  };
  for (const Case& c : cases) {
    const double drift =
        tavrix::spectral_drift(estimate.Z, c.lambda, problem->w, w_new, ws);
    EXPECT_NEAR(drift, E.norm() / c.denominator, 1e-13 * drift) << c.name;
  }
  // Exact equality is fair here: each weight difference is 0.0, so nothing is left to round. The
  // maintenance test relies on this zero for its unmoved weights.
  EXPECT_EQ(tavrix::spectral_drift(estimate.Z, estimate.lambda, problem->w, problem->w, ws), 0.0);
  // One NaN among the weights has to reach the result. A drift that dropped it would look like an
  // ordinary small number.
  Vector nan_weights = w_new;
  nan_weights[7] = kNaN;
  EXPECT_TRUE(std::isnan(
      tavrix::spectral_drift(estimate.Z, estimate.lambda, problem->w, nan_weights, ws)));
}

INSTANTIATE_TEST_SUITE_P(Rows, SpectralDrift, ::testing::Values(Index{50}, Index{2500}));

// ---------------------------------------------------------------------------

struct CorrectionCase {
  Layout layout;
  Index p, k;
};

class CorrectEstimate : public ::testing::TestWithParam<CorrectionCase> {};

TEST_P(CorrectEstimate, IsRayleighRitzInTheSpanOfU) {
  const CorrectionCase c = GetParam();
  auto problem = make_problem(80, c.p, c.layout, 31 + c.p);
  const Index P = problem->P();
  const Index b = c.k + 1;
  tavrix::SpectralEstimate estimate = exact_estimate(*problem, c.k);
  // An arbitrary marker that is exact in binary. It lets the comparison after the exchange tell
  // the old residual from the new one.
  estimate.eigresidual = 0.125;
  const tavrix::SpectralEstimate before = estimate;
  auto ws = workspace_for(*problem, c.k);
  tvx_options options = default_options(c.layout.ridge);
  // With orthonormal U and U'HU = diag(lambda), U diag(lambda) is the projection of HU onto
  // span(U). The relative residual therefore cannot exceed 1, and this tolerance lets the
  // correction through.
  options.resid_tol = 1.0;
  const Vector w_new = moved(problem->w, 0.4, 5);

  ASSERT_TRUE(tavrix::correct_estimate(estimate, *problem->X, w_new, options, ws));

  // Dense Rayleigh-Ritz: eigenpairs of U' H(w_new) U, rotated back.
  const Matrix H_new = problem->H(w_new);
  // The reference works from the copy taken before the call, because correct_estimate overwrites
  // the basis. Eigen returns eigenvalues in ascending order while lambda is descending, hence the
  // index b - 1 - i below.
  const Matrix G = before.U.transpose() * H_new * before.U;
  Eigen::SelfAdjointEigenSolver<Matrix> small(G);
  const double top = small.eigenvalues()[b - 1];
  for (Index i = 0; i < b; ++i) {
    EXPECT_NEAR(estimate.lambda[i], small.eigenvalues()[b - 1 - i], 1e-12 * top) << i;
  }
  const Matrix& U = estimate.U;
  // Ritz vectors are fixed only up to sign, so they are checked by what they do: they diagonalise
  // H_new, are orthonormal, and equal their own projection onto the old basis.
  Matrix rotated = U.transpose() * H_new * U;
  EXPECT_LT((rotated - Matrix(estimate.lambda.asDiagonal())).norm(), 1e-11 * top);
  EXPECT_LT((U.transpose() * U - Matrix::Identity(b, b)).norm(), 1e-12);
  EXPECT_LT((U - before.U * (before.U.transpose() * U)).norm(), 1e-12) << "stays in span(U)";
  EXPECT_LT(max_relative_error(estimate.Z, (problem->Xtilde() * U).eval()), 1e-11);
  EXPECT_TRUE(bitwise_equal(estimate.weights, w_new));
  const Matrix HU = H_new * U;
  const double residual = (HU - U * estimate.lambda.asDiagonal()).norm() / HU.norm();
  // The absolute 1e-14 matters when b == P: the residual is then pure rounding noise, and a
  // relative bound alone would fail.
  EXPECT_NEAR(estimate.eigresidual, residual, 1e-8 * residual + 1e-14);

  // The storage changed places: the workspace now holds the old estimate.
  EXPECT_TRUE(same_estimate(ws.candidate, before));

  if (b == P) {
    // Over the whole space the correction is the exact decomposition at w_new.
    Eigen::SelfAdjointEigenSolver<Matrix> full(H_new);
    for (Index i = 0; i < P; ++i) {
      EXPECT_NEAR(estimate.lambda[i], full.eigenvalues()[P - 1 - i], 1e-11 * top);
    }
    EXPECT_LT(estimate.eigresidual, 1e-13);
  } else {
    EXPECT_GT(estimate.eigresidual, 1e-6) << "a subspace fit leaves a residual";
  }
}

// The third case has b = 6 = P and takes the whole-space branch. The last has k = 0, so b = 1: a
// single vector that cannot rotate, where only its Ritz value is updated.
INSTANTIATE_TEST_SUITE_P(Cases, CorrectEstimate,
                         ::testing::Values(CorrectionCase{{false, true, false, 0.5}, 20, 5},
                                           CorrectionCase{{true, true, true, 0.0}, 25, 10},
                                           CorrectionCase{{false, false, false, 1.0}, 6, 5},
                                           CorrectionCase{{true, false, false, 0.0}, 9, 0}));

TEST(CorrectEstimate, ResidualEqualToTheToleranceIsAccepted) {
  const Layout layout{false, true, false, 0.3};
  auto problem = make_problem(60, 20, layout, 41);
  const Index k = 4;
  const Vector w_new = moved(problem->w, 0.5, 42);
  tavrix::SpectralEstimate start = exact_estimate(*problem, k);
  start.eigresidual = 1e10;  // the old residual plays no part
  tvx_options options = default_options(layout.ridge);

  // The residual this correction reaches, from an identical run.
  double rho = 0.0;
  {
    // Each run gets its own copy and a fresh workspace, so it starts from the same bits and
    // reaches the same rho. The exact comparisons below depend on that.
    tavrix::SpectralEstimate e = start;
    auto ws = workspace_for(*problem, k);
    options.resid_tol = std::numeric_limits<double>::infinity();
    ASSERT_TRUE(tavrix::correct_estimate(e, *problem->X, w_new, options, ws));
    rho = e.eigresidual;
    ASSERT_GT(rho, 0.0);
  }
  struct Case {
    double tol;
    bool accepted;
  };
  // nextafter gives the largest double below rho, so the two tolerances are neighbours and pin the
  // acceptance rule to residual <= resid_tol.
  const Case cases[] = {{rho, true}, {std::nextafter(rho, 0.0), false}};
  for (const Case& c : cases) {
    tavrix::SpectralEstimate e = start;
    auto ws = workspace_for(*problem, k);
    options.resid_tol = c.tol;
    EXPECT_EQ(tavrix::correct_estimate(e, *problem->X, w_new, options, ws), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(e.eigresidual, rho);
      EXPECT_EQ(ws.candidate.eigresidual, 1e10) << "the workspace receives the old residual";
    } else {
      EXPECT_TRUE(same_estimate(e, start)) << "a rejected correction changes nothing";
      // After a rejection the workspace holds the attempt instead of the old estimate, and its
      // residual stays readable there.
      EXPECT_EQ(ws.candidate.eigresidual, rho);
    }
  }
}

// Comparisons with NaN are false, so a check that only rejected residuals above the tolerance
// would let this one in. The estimate must also survive the attempt unchanged.
TEST(CorrectEstimate, NonFiniteWeightsAreRejectedWithANaNResidual) {
  auto problem = make_problem(30, 8, Layout{false, false, false, 0.2}, 51);
  tavrix::SpectralEstimate e = exact_estimate(*problem, 3);
  const tavrix::SpectralEstimate before = e;
  auto ws = workspace_for(*problem, 3);
  Vector w_new = problem->w;
  w_new[2] = kNaN;
  EXPECT_FALSE(tavrix::correct_estimate(e, *problem->X, w_new, default_options(0.2), ws));
  EXPECT_TRUE(std::isnan(ws.candidate.eigresidual));
  EXPECT_TRUE(same_estimate(e, before));
}

// ---------------------------------------------------------------------------

TEST(SpectralAction, BaseActionBeforeTheStalledTest) {
  // Only the residual is set. A restart reports it as the residual of the new build, while plain
  // reuse reports NaN because nothing was measured.
  tavrix::SpectralEstimate e;
  e.eigresidual = 0.03;
  const tavrix::SpectralReport restart = tavrix::base_spectral_action(true, e);
  EXPECT_EQ(restart.action, TVX_SPECTRUM_RESTART);
  EXPECT_EQ(restart.eigresidual, 0.03);
  const tavrix::SpectralReport reuse = tavrix::base_spectral_action(false, e);
  EXPECT_EQ(reuse.action, TVX_SPECTRUM_REUSE);
  EXPECT_TRUE(std::isnan(reuse.eigresidual));
}

TEST(SpectralAction, MaintenanceCodesCountersAndRefreshRequests) {
  const Layout layout{false, true, false, 0.5};
  auto problem = make_problem(60, 20, layout, 61);
  const Index k = 4;
  const double build_residual = 0.0625;

  // Each value selects the weights and tolerances, set in the switch below, that steer the step
  // down one path.
  enum Drift { kNone, kBelowTolerance, kCorrected, kRejected, kNaNDrift };
  struct Case {
    Drift drift;
    bool restarted, breakdown;
    std::int32_t action;
    bool corrected, failed;
  };
  // The restarted flag changes the action code but not whether a correction succeeds. Breakdown
  // leaves the code alone and only asks for a rebuild, even when the correction was accepted.
  const Case cases[] = {
      {kNone, false, false, TVX_SPECTRUM_REUSE, false, false},
      {kNone, true, false, TVX_SPECTRUM_RESTART, false, false},
      {kNone, false, true, TVX_SPECTRUM_REUSE, false, false},
      {kBelowTolerance, false, false, TVX_SPECTRUM_REUSE, false, false},
      {kBelowTolerance, true, true, TVX_SPECTRUM_RESTART, false, false},
      {kCorrected, false, false, TVX_SPECTRUM_CORRECT, true, false},
      {kCorrected, true, false, TVX_SPECTRUM_RESTART_CORRECT, true, false},
      {kCorrected, false, true, TVX_SPECTRUM_CORRECT, true, false},
      {kRejected, false, false, TVX_SPECTRUM_CORRECT_FAIL, false, true},
      {kRejected, true, false, TVX_SPECTRUM_RESTART_FAIL, false, true},
      {kNaNDrift, false, false, TVX_SPECTRUM_CORRECT_FAIL, false, true},
      {kNaNDrift, true, true, TVX_SPECTRUM_RESTART_FAIL, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "drift " << c.drift << " restarted " << c.restarted
                                      << " breakdown " << c.breakdown);
    tavrix::SpectralEstimate e = exact_estimate(*problem, k);
    e.eigresidual = build_residual;
    const tavrix::SpectralEstimate before = e;
    auto ws = workspace_for(*problem, k);
    tvx_options options = default_options(layout.ridge);
    // A zero tolerance sends any positive drift to a correction, yet the unmoved weights, with
    // drift exactly 0.0, must still count as reuse.
    options.correction_tol = 0.0;
    options.resid_tol = 1.0;
    Vector w_new = moved(problem->w, 0.3, 62);
    switch (c.drift) {
      case kNone:
        w_new = problem->w;
        break;
      case kBelowTolerance:
        // The weights move by at most 30 percent, so the drift is at most about 0.3, far below
        // this tolerance.
        options.correction_tol = 1e6;
        break;
      case kCorrected:
        break;
      case kRejected:
        // Five vectors in a larger space leave a real residual, so no correction here can get
        // under this tolerance.
        options.resid_tol = 1e-300;
        break;
      case kNaNDrift:
        // NaN > tolerance is false, so a plain threshold test would take this for reuse. The step
        // must report a failure instead.
        w_new[0] = kNaN;
        break;
    }
    tvx_info info{};
    // Starting from 4 shows that the counter is incremented, not set.
    info.corrections = 4;
    bool refresh = !c.breakdown;  // the opposite of the expected value when nothing fails
    // Starting from the opposite value proves that the step writes the flag in every case,
    // including those where nothing fails.
    bool failed = !c.failed;
    const tavrix::SpectralReport report = tavrix::maintain_preconditioner(
        *problem->X, w_new, options, e, ws, info, c.restarted, c.breakdown, refresh, failed);

    EXPECT_EQ(report.action, c.action);
    EXPECT_EQ(failed, c.failed);
    // Either cause is enough: a failed correction or a Lanczos breakdown requests a rebuild.
    EXPECT_EQ(refresh, c.failed || c.breakdown);
    EXPECT_EQ(info.corrections, 4 + (c.corrected ? 1 : 0));
    if (c.corrected) {
      EXPECT_EQ(report.eigresidual, e.eigresidual);
      EXPECT_TRUE(bitwise_equal(e.weights, w_new));
    } else {
      EXPECT_TRUE(same_estimate(e, before));
      if (c.failed) {
        EXPECT_TRUE(c.drift == kNaNDrift ? std::isnan(report.eigresidual)
                                         : report.eigresidual > 1e-300);
        // The report carries the residual of the rejected attempt, while the estimate keeps
        // 0.0625. The NaN case is exempt because NaN == NaN is false.
        EXPECT_TRUE(c.drift == kNaNDrift || report.eigresidual == ws.candidate.eigresidual);
      } else if (c.restarted) {
        EXPECT_EQ(report.eigresidual, build_residual);
      } else {
        EXPECT_TRUE(std::isnan(report.eigresidual));
      }
    }
  }
}

}  // namespace
