// Working storage is allocated at setup only: a fit allocates the same number
// of times whether it runs one outer iteration or several.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/reference_glm.h"
#include "solver/allocation_counter.h"
#include "tavrix.h"

namespace {

std::int64_t allocations_of_fit(reference::Problem& pr, const tvx_krylov_options* krylov,
                                std::int64_t maxiter, std::int64_t& iterations) {
  tvx_options o;
  tvx_default_options(&o);
  o.family = pr.family;
  o.ridge = pr.ridge;
  o.maxiter = maxiter;
  o.gtol = 1e-300;  // run every allowed iteration
  o.relgtol = 1e-300;
  o.correction_tol = 0.0;  // corrections after every step
  tvx_stop_options stop;
  tvx_default_stop_options(&stop);
  stop.accept_negligible = 0;
  stop.accept_stalled = 0;
  std::vector<double> coef(pr.P()), loglik(maxiter + 1), objective(maxiter + 1);
  std::vector<tvx_trace_detail> rows(maxiter + 1);
  std::int64_t count = 0;
  tvx_info info{};
  char message[64];
  const tvx_matrix m = pr.matrix(true);
  const tavrix_test::AllocationCounter counter;
  const int status = tvx_fit_logged_metrics(&m, pr.y.data(), nullptr, &o, pr.family_options(),
                                            krylov, &stop, coef.data(), &info, rows.data(),
                                            maxiter + 1, &count, message, sizeof message, 1, 0,
                                            loglik.data(), NAN, objective.data());
  const std::int64_t allocations = counter.count();
  EXPECT_EQ(status, 0) << message;
  iterations = info.iterations;
  return allocations;
}

TEST(Allocation, OuterIterationsAllocateNothing) {
  struct Case {
    const char* name;
    int solver;
  };
  const Case cases[] = {{"spectral", -1}, {"accelerated", 6}, {"cg", 0}, {"lsmr", 4},
                        {"nystrom", 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reference::Problem pr = reference::make_problem(TVX_LOGISTIC, 200, 60, true, false, 0.5, 9);
    const tvx_krylov_options krylov{c.solver, 1, 0.1, 0.0};
    const tvx_krylov_options* k = c.solver < 0 ? nullptr : &krylov;
    std::int64_t iterations = 0;
    // The first fit of the process also starts the thread pool of the products.
    allocations_of_fit(pr, k, 1, iterations);
    const std::int64_t one = allocations_of_fit(pr, k, 1, iterations);
    for (const std::int64_t maxiter : {2, 4, 6}) {
      EXPECT_EQ(allocations_of_fit(pr, k, maxiter, iterations), one) << maxiter;
      EXPECT_EQ(iterations, maxiter);
    }
  }
}

}  // namespace
