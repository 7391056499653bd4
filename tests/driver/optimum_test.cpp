// Fits reach the optimum that an independent dense Newton-Raphson finds on the
// same objective, for every family, storage, intercept mode, ridge and inner solver.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "driver/reference_glm.h"
#include "tavrix.h"

namespace {

using reference::Problem;
using reference::Vec;

// The order matters: family_case_name uses the value as an index into its name table.
// ConstantColumn stores the ones as an ordinary column, so the ridge term covers that coefficient
// as well.
enum class InterceptMode { ConstantColumn, Penalized, Unpenalized };

struct FitOutcome {
  int status = -1;
  std::string message;
  tvx_info info{};
  Vec coef;
};

// Takes pr by non-const reference because family_options() rewrites the trials pointer inside it.
// The intercept flags come from pr, so they agree with the column count that matrix() reports.
FitOutcome fit(Problem& pr, bool csc, const tvx_krylov_options* krylov, Eigen::Index maxiter,
               std::int64_t rank = 0) {
  tvx_options options;
  tvx_default_options(&options);
  options.rank = rank;
  options.family = pr.family;
  options.ridge = pr.ridge;
  // Near an optimum the coefficient error is roughly the gradient over the curvature, so 1e-10
  // leaves room for the 1e-7 coefficient check down to a curvature of about 1e-3.
  options.gtol = 1e-10;
  options.relgtol = 1e-300;  // only the absolute test decides
  options.maxiter = maxiter;
  tvx_stop_options stop;
  tvx_default_stop_options(&stop);
  stop.step_reltol = 1e-15;  // a stalled step must really be at rounding level
  const tvx_matrix m = pr.matrix(csc);
  FitOutcome out;
  // The call writes through a bare pointer, so the vector needs its full length first. P() counts
  // the intercept in every mode.
  out.coef.resize(pr.P());
  char message[128] = "";
  out.status = tvx_fit_intercept(&m, pr.y.data(), nullptr, &options, pr.family_options(), krylov,
                                 &stop, out.coef.data(), &out.info, nullptr, 0, nullptr, message,
                                 sizeof message, pr.intercept ? 1u : 0u,
                                 pr.penalize_intercept ? 1u : 0u);
  out.message = message;
  return out;
}

// ASSERT_EQ returns from this helper alone: a failed fit skips the comparisons below, while the
// calling test carries on.
void expect_optimum(const Problem& pr, const FitOutcome& out) {
  ASSERT_EQ(out.status, 0) << out.message;
  EXPECT_EQ(out.info.converged, 1) << "termination " << out.info.termination;
  const Vec best = pr.optimum();
  // The bound is absolute for small coefficients and relative for large ones: a largest entry of
  // 0.4 allows 1e-7, one of 5 allows 5e-7.
  const double scale = std::max(1.0, best.lpNorm<Eigen::Infinity>());
  EXPECT_LE((out.coef - best).lpNorm<Eigen::Infinity>(), 1e-7 * scale)
      << "fit " << out.coef.transpose() << "\nref " << best.transpose();
  // The reported loss must include the ridge term and the same constants as observation(). Its
  // bound can be tighter than the one on coefficients because the objective is flat at a minimum:
  // a small error e changes it by order e squared.
  const double f = pr.objective(best);
  EXPECT_NEAR(out.info.loss, f, 1e-11 * std::max(1.0, std::fabs(f)));
}

using FamilyCase = std::tuple<int, bool, InterceptMode, double>;

class FamilyOptimum : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(FamilyOptimum, MatchesDenseNewton) {
  const auto [family, csc, mode, ridge] = GetParam();
  // The seed depends on the family alone, so storage, intercept mode and ridge vary over the same
  // X and responses; family 3 uses 1003 in all its 12 cases.
  Problem pr = reference::make_problem(family, 60, 3, mode != InterceptMode::ConstantColumn,
                                       mode == InterceptMode::Penalized, ridge,
                                       1000 + static_cast<std::uint64_t>(family));
  expect_optimum(pr, fit(pr, csc, nullptr, 500));
}

// Each part of the tuple shows in the name, which keeps names unique as gtest requires: (3, true,
// Penalized, 0.8) gives Family3CscPenalizedInterceptRidge.
std::string family_case_name(const ::testing::TestParamInfo<FamilyCase>& info) {
  const auto [family, csc, mode, ridge] = info.param;
  static const char* modes[] = {"ConstantColumn", "PenalizedIntercept", "FreeIntercept"};
  return "Family" + std::to_string(family) + (csc ? "Csc" : "Dense") +
         modes[static_cast<int>(mode)] + (ridge > 0 ? "Ridge" : "NoRidge");
}

// Range excludes its end, so families 0 to 13 run: 14 * 2 * 3 * 2 = 168 cases.
INSTANTIATE_TEST_SUITE_P(
    AllFamilies, FamilyOptimum,
    ::testing::Combine(::testing::Range(0, 14), ::testing::Bool(),
                       ::testing::Values(InterceptMode::ConstantColumn, InterceptMode::Penalized,
                                         InterceptMode::Unpenalized),
                       ::testing::Values(0.0, 0.8)),
    family_case_name);

// The Nystrom solver with a sketch narrower than P (rank 3 of 13 or 14
// parameters), in every family, storage and intercept mode, ends where the
// dense Newton reference and the Cholesky solver do.
class NystromOptimum : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(NystromOptimum, MatchesDenseNewtonAndCholesky) {
  const auto [family, csc, mode, ridge] = GetParam();
  Problem pr = reference::make_problem(family, 150, 13, mode != InterceptMode::ConstantColumn,
                                       mode == InterceptMode::Penalized, ridge,
                                       2000 + static_cast<std::uint64_t>(family));
  const tvx_krylov_options nystrom{TVX_SOLVER_NYSTROM, 1, 1e-6, 0.0};
  const FitOutcome out = fit(pr, csc, &nystrom, 500, 3);
  expect_optimum(pr, out);
  const tvx_krylov_options cholesky{TVX_SOLVER_CHOLESKY, 0, 0.5, 0.0};
  const FitOutcome direct = fit(pr, csc, &cholesky, 500);
  ASSERT_EQ(direct.status, 0) << direct.message;
  // Compared directly because two fits that each lie within 1e-7 of the reference could still be
  // 2e-7 apart.
  const double scale = std::max(1.0, direct.coef.lpNorm<Eigen::Infinity>());
  EXPECT_LE((out.coef - direct.coef).lpNorm<Eigen::Infinity>(), 1e-7 * scale);
}

INSTANTIATE_TEST_SUITE_P(
    AllFamilies, NystromOptimum,
    ::testing::Combine(::testing::Range(0, 14), ::testing::Bool(),
                       ::testing::Values(InterceptMode::ConstantColumn, InterceptMode::Penalized,
                                         InterceptMode::Unpenalized),
                       ::testing::Values(0.8)),
    family_case_name);

// Every inner solver, on a well-conditioned logistic problem, ends at the same optimum.
struct SolverCase {
  const char* name;
  int solver;  // -1: no Krylov record (spectral conjugate gradients)
  int jacobi;
};

class SolverOptimum : public ::testing::TestWithParam<SolverCase> {};

TEST_P(SolverOptimum, MatchesDenseNewton) {
  const SolverCase c = GetParam();
  for (const bool csc : {false, true}) {
    // A penalised intercept takes the ridge term in every solver's system too.
    for (const bool penalized : {false, true}) {
      SCOPED_TRACE(std::string(csc ? "csc" : "dense") + (penalized ? " penalised intercept" : ""));
      Problem pr = reference::make_problem(1, 80, 4, true, penalized, 0.5, 77);
      // Built for solver -1 too, but then a null pointer is passed instead, so -1 never reaches
      // the library.
      const tvx_krylov_options krylov{c.solver, c.jacobi, 1e-6, 0.0};
      expect_optimum(pr, fit(pr, csc, c.solver < 0 ? nullptr : &krylov, 500));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    InnerSolvers, SolverOptimum,
    ::testing::Values(SolverCase{"SpectralCg", -1, 0}, SolverCase{"Cg", 0, 0},
                      SolverCase{"CgJacobi", 0, 1}, SolverCase{"Cgls", 1, 0},
                      SolverCase{"CglsJacobi", 1, 1}, SolverCase{"Cr", 2, 0},
                      SolverCase{"CrJacobi", 2, 1}, SolverCase{"Lsqr", 3, 0},
                      SolverCase{"LsqrJacobi", 3, 1}, SolverCase{"Lsmr", 4, 0},
                      SolverCase{"LsmrJacobi", 4, 1}, SolverCase{"Cholesky", 5, 0},
                      SolverCase{"Accelerated", 6, 0}, SolverCase{"Nystrom", 7, 0},
                      SolverCase{"NystromJacobi", 7, 1}),
    [](const ::testing::TestParamInfo<SolverCase>& info) { return std::string(info.param.name); });

// More parameters than the Lanczos dimension: the estimate is partial, so
// corrections and rebuilds are exercised on the way to the optimum.
TEST(LargerOptimum, PartialSpectrumReachesDenseNewton) {
  for (const int family : {1, 3}) {
    SCOPED_TRACE(family);
    // 79 columns and the ones give P = 80.
    Problem pr = reference::make_problem(family, 400, 79, true, false, 1.0, 5 + family);
    const FitOutcome out = fit(pr, true, nullptr, 500);
    expect_optimum(pr, out);
    // Convergence alone would not show that a spectral estimate was built on the way; one build is
    // enough to pass.
    EXPECT_GE(out.info.restarts, 1);
  }
}

}  // namespace
