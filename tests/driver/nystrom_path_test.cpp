// Solver 7 along a ridge path, with weights and offsets: the sketch is rebuilt
// at the start of every value, and each value ends where the Cholesky path does.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "driver/reference_glm.h"
#include "tavrix.h"

namespace {

using reference::Problem;

// Fits a whole ridge path in one call, once with the Nystrom solver and once with Cholesky, and
// compares coefficients and loss at each ridge value. The coefficients come back as one flat array
// with a block of P entries per ridge, in the order of the ridge list, and the summaries follow
// the same order. Weights and offsets are read from the problem, so they must be filled before the
// path is run.
std::vector<double> run_path(Problem& pr, bool csc, const tvx_krylov_options& krylov,
                             const std::vector<double>& ridges, std::vector<tvx_info>& info) {
  tvx_options o;
  tvx_default_options(&o);
  o.family = pr.family;
  o.gtol = 1e-10;
  // A relative threshold this small is practically out of reach, which leaves the absolute 1e-10
  // to decide.
  o.relgtol = 1e-300;
  o.maxiter = 500;
  o.rank = 2;
  // The record only points into the problem's arrays, so they must not be resized before the fit
  // returns.
  const tvx_observation_options obs{pr.prior.data(), pr.offset.data(), nullptr, nullptr};
  const tvx_matrix m = pr.matrix(csc);
  std::vector<double> coef(static_cast<std::size_t>(pr.P()) * ridges.size(), -3.0);
  info.assign(ridges.size(), tvx_info{});
  char message[128] = "";
  const int status = tvx_fit_path(&m, pr.y.data(), nullptr, &o, pr.family_options(), &krylov,
                                  nullptr, &obs, ridges.data(),
                                  static_cast<int64_t>(ridges.size()), coef.data(), info.data(),
                                  message, sizeof message, 1u, 0u);
  EXPECT_EQ(status, 0) << message;
  return coef;
}

TEST(NystromPath, EveryValueMatchesTheCholeskyPath) {
  // The values fall from strong to no penalty, so the last fit is unpenalized.
  const std::vector<double> ridges{20.0, 2.0, 0.2, 0.02, 0.0};
  for (const int family : {TVX_LOGISTIC, TVX_POISSON, TVX_GAMMA_LOG}) {
    Problem pr = reference::make_problem(family, 90, 9, true, false, 0.0,
                                         800 + static_cast<std::uint64_t>(family));
    pr.prior.resize(pr.n);
    pr.offset.resize(pr.n);
    for (Eigen::Index i = 0; i < pr.n; ++i) {
      // Rows 0 to 5 get weights 0, 1.5, 2.5, 0.5, 1.5 and 0, so every fifth row carries no weight.
      pr.prior[i] = i % 5 == 0 ? 0.0 : 0.5 + (i % 3);
      pr.offset[i] = 0.1 * std::sin(0.7 * i);
    }
    for (const bool csc : {false, true}) {
      SCOPED_TRACE("family " + std::to_string(family) + (csc ? " csc" : " dense"));
      std::vector<tvx_info> info, direct_info;
      const std::vector<double> got =
          run_path(pr, csc, tvx_krylov_options{TVX_SOLVER_NYSTROM, 1, 1e-8, 0.0}, ridges, info);
      const std::vector<double> want = run_path(
          pr, csc, tvx_krylov_options{TVX_SOLVER_CHOLESKY, 0, 0.5, 0.0}, ridges, direct_info);
      const Eigen::Index P = pr.P();
      for (std::size_t l = 0; l < ridges.size(); ++l) {
        SCOPED_TRACE("ridge " + std::to_string(ridges[l]));
        EXPECT_EQ(info[l].converged, 1) << "termination " << info[l].termination;
        // The maps view the blocks without copying; for ridge 0.2, l is 2 and the block starts at
        // entry 2P.
        const Eigen::Map<const reference::Vec> a(got.data() + l * P, P);
        const Eigen::Map<const reference::Vec> b(want.data() + l * P, P);
        // The bound is absolute for small coefficients and relative for large ones: a largest
        // entry of 0.5 allows 1e-7, one of 4 allows 4e-7.
        EXPECT_LE((a - b).lpNorm<Eigen::Infinity>(),
                  1e-7 * std::max(1.0, b.lpNorm<Eigen::Infinity>()));
        EXPECT_NEAR(info[l].loss, direct_info[l].loss, 1e-10 * std::fabs(direct_info[l].loss));
      }
    }
  }
}

}  // namespace
