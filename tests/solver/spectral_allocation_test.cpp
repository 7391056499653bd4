// The spectral path allocates nothing once its workspaces exist: not in the
// inner iterations, not in the Lanczos attempts, not in the maintenance step.
// The counter sees operator new and the C allocator, so Eigen temporaries count.
#include <gtest/gtest.h>

#include <cstdlib>

#include "allocation_counter.h"
#include "solver/lanczos.h"
#include "solver/maintenance.h"
#include "solver/spectral_solve.h"
#include "spectral_fixture.h"

namespace {

using namespace spectral_test;
using tavrix_test::AllocationCounter;

TEST(SpectralAllocation, CounterSeesEveryKindOfAllocation) {
  // Without this, the zero counts below would prove nothing.
  {
    AllocationCounter counter;
    int* volatile p = new int(3);  // volatile: the pair cannot be optimised away
    delete p;
    EXPECT_EQ(counter.count(), 1);
  }
  {
    AllocationCounter counter;
    void* volatile p = std::malloc(64);
    std::free(p);
    EXPECT_EQ(counter.count(), 1);
  }
  {
    AllocationCounter counter;
    Vector v = Vector::Zero(100);
    EXPECT_GE(counter.count(), 1);
    EXPECT_EQ(v.sum(), 0.0);
  }
}

class SpectralAllocationCase : public ::testing::TestWithParam<Layout> {};

TEST_P(SpectralAllocationCase, SolvesBuildsAndMaintenanceAllocateNothing) {
  const Layout layout = GetParam();
  auto problem = make_problem(200, 80, layout, 5);
  const Index n = problem->n();
  const Index P = problem->P();
  const Index k = 6;
  tvx_options options = default_options(layout.ridge);
  options.resid_tol = 1e-300;  // every build makes all three attempts
  options.eta_max = 1e-6;
  options.correction_tol = 0.0;  // every step attempts a correction
  const Vector g = random_vector(P, -1.0, 1.0, 8);
  const Vector w_accepted = (problem->w.array() * 1.1).matrix();
  const Vector w_rejected = (problem->w.array() * 1.3).matrix();

  // Nothing is warmed up first: the first build and solve must not allocate either.
  tavrix::SpectralEstimate estimate;
  estimate.allocate(n, P, k + 1);
  tavrix::LanczosWorkspace lanczos;
  lanczos.allocate(n, P, k, options.krylovdim, !layout.sparse);
  tavrix::InnerWorkspace pcg_ws, acc_ws;
  pcg_ws.allocate(n, P, k, false);
  acc_ws.allocate(n, P, k, true);
  Vector d(P), Xd(n);
  tvx_info info{};
  bool refresh = false, failed = false;

  {
    AllocationCounter counter;
    tavrix::build_spectral_estimate(*problem->X, problem->w, options, k, 3, estimate, lanczos,
                                    info);
    EXPECT_EQ(counter.count(), 0) << "build";
  }
  for (bool accelerated : {false, true}) {
    const std::int64_t before = info.inner_iterations;
    AllocationCounter counter;
    tavrix::solve_spectral(*problem->X, problem->w, g, estimate, options, k, info, accelerated,
                           accelerated ? acc_ws : pcg_ws, d, Xd);
    EXPECT_EQ(counter.count(), 0) << "accelerated " << accelerated;
    EXPECT_GT(info.inner_iterations - before, 3) << "the solve should iterate";
  }
  // A correction that is accepted (storage swapped) and one that is rejected.
  for (double resid_tol : {1.0, 1e-300}) {
    options.resid_tol = resid_tol;
    const std::int64_t corrections = info.corrections;
    AllocationCounter counter;
    tavrix::maintain_preconditioner(*problem->X, resid_tol < 1.0 ? w_rejected : w_accepted,
                                    options, estimate, lanczos, info, true, false, refresh,
                                    failed);
    EXPECT_EQ(counter.count(), 0) << "maintenance, resid_tol " << resid_tol;
    EXPECT_EQ(failed, resid_tol < 1.0);
    EXPECT_EQ(info.corrections, corrections + (failed ? 0 : 1));
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SpectralAllocationCase,
                         ::testing::Values(Layout{false, true, false, 0.3},
                                           Layout{true, true, true, 0.0},
                                           Layout{false, false, false, 0.0}),
                         [](const auto& info) {
                           std::string s = info.param.name();
                           for (char& c : s) {
                             if (c == '+' || c == '-') c = '_';
                           }
                           return s;
                         });

}  // namespace
