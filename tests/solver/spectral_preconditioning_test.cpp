// What the spectral preconditioner buys: on ill-conditioned Newton matrices
// (column scales spread over four decades) PCG with the rank-10 Lanczos
// estimate needs far fewer iterations than with the tail scale alone (k = 0).
// Both counts are printed and recorded as test properties.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>

#include "solver/lanczos.h"
#include "solver/spectral_solve.h"
#include "spectral_fixture.h"

namespace {

using namespace spectral_test;

enum class Profile {
  kGeometric,  // every column scale in 1 .. 1e4, evenly on a log scale
  kDominant,   // ten columns with scales 10 .. 1e4, the rest between 1 and 2
};

// The scales enter the Newton matrix squared, so a spread of 1e4 between columns becomes about 1e8
// on its diagonal.
Matrix scaled_design(Index n, Index p, Profile profile, bool sparse) {
  Matrix x = random_matrix(n, p, sparse ? 0.6 : 1.0, 2024);
  for (Index j = 0; j < p; ++j) {
    double scale = 0.0;
    if (profile == Profile::kGeometric) {
      // With p = 60, column 0 keeps scale 1 and column 59 gets 1e4. p must exceed 1.
      scale = std::pow(10.0, 4.0 * double(j) / double(p - 1));
    } else {
      // With p = 60, columns 50 to 59 have top = 0 to 9 and scales 10 to 1e4, while column 49 gets
      // 1 + 49/60, about 1.82. p must be at least 10.
      const Index top = j - (p - 10);
      scale = top >= 0 ? std::pow(10.0, 1.0 + 3.0 * double(top) / 9.0) : 1.0 + double(j) / p;
    }
    x.col(j) *= scale;
  }
  return x;
}

TEST(SpectralPreconditioning, FewerIterationsThanTheTailScaleAlone) {
  struct Case {
    const char* name;
    Profile profile;
    bool sparse;
    std::int64_t min_ratio;
  };
  const Case cases[] = {
      {"geometric-dense", Profile::kGeometric, false, 2},
      {"dominant-dense", Profile::kDominant, false, 4},
      {"dominant-csc", Profile::kDominant, true, 4},
  };
  const Index n = 400, p = 60, k = 10;
  for (const Case& c : cases) {
    const Layout layout{c.sparse, true, false, 1e-3};
    Problem problem(scaled_design(n, p, c.profile, c.sparse), layout,
                    random_vector(n, 0.5, 1.5, 3));
    const Index P = problem.P();
    tvx_options options = default_options(layout.ridge);
    // A tight tolerance and a high iteration limit let both ranks run to the same accuracy, so
    // that their counts can be compared.
    options.eta_max = 1e-8;
    options.inner_maxiter = 5000;
    tavrix::SpectralEstimate estimate;
    // One column more than the rank, since the Ritz value after the last one used sets sigma.
    estimate.allocate(n, P, k + 1);
    tavrix::LanczosWorkspace lanczos;
    lanczos.allocate(n, P, k, 0, !layout.sparse);
    tvx_info info{};
    tavrix::build_spectral_estimate(*problem.X, problem.w, options, k, 0, estimate, lanczos,
                                    info);

    const Vector g = random_vector(P, -1.0, 1.0, 5);
    const Matrix H = problem.H();
    const Vector exact = H.ldlt().solve(-g);
    std::int64_t counts[2] = {0, 0};
    // Both solves share one estimate. At rank 0 the preconditioner is a multiple of the identity,
    // which in exact arithmetic leaves the iterates of plain conjugate gradients.
    for (Index rank : {Index{0}, k}) {
      tavrix::InnerWorkspace ws;
      ws.allocate(n, P, rank, false);
      Vector d(P), Xd(n);
      tvx_info solve_info{};
      const bool breakdown = tavrix::solve_spectral(*problem.X, problem.w, g, estimate, options,
                                                    rank, solve_info, false, ws, d, Xd);
      EXPECT_FALSE(breakdown) << c.name;
      // The residual is formed again from the dense H rather than taken from the solver. Its bound
      // is looser than eta_max to leave room for rounding on these badly scaled systems.
      EXPECT_LE((H * d + g).norm(), 1e-6 * g.norm()) << c.name << " rank " << rank;
      EXPECT_LT((d - exact).norm(), 1e-3 * exact.norm()) << c.name << " rank " << rank;
      counts[rank == 0 ? 0 : 1] = solve_info.inner_iterations;
    }
    std::cout << c.name << ": PCG iterations with sigma only " << counts[0]
              << ", with the rank-" << k << " spectral preconditioner " << counts[1] << "\n";
    RecordProperty(std::string(c.name) + "_sigma_only", std::to_string(counts[0]));
    RecordProperty(std::string(c.name) + "_spectral", std::to_string(counts[1]));
    // Written as a product to avoid integer division: at ratio 4, 25 against 100 iterations passes
    // and 26 fails.
    EXPECT_LE(c.min_ratio * counts[1], counts[0]) << c.name;
  }
}

}  // namespace
