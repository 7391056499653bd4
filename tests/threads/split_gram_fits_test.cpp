// Direct-solver fits of a tall, narrow dense design, whose Grams are split over
// row slots and whose products run on the OpenMP pool: the same bits at 1, 3
// and 8 threads, and the optimum of the test's own dense Newton-Raphson.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#if defined(_OPENMP)
#include <omp.h>
#endif

#include "design/dense_products.h"
#include "design/split_gram.h"
#include "driver/reference_glm.h"
#include "tavrix.h"

namespace {

// Not under ThreadSanitizer: the OpenMP runtime is not instrumented and its
// barriers at several threads would be reported.
#if !defined(__SANITIZE_THREAD__)
std::vector<double> fit_direct(reference::Problem& pr, int threads) {
#if defined(_OPENMP)
  const int before = omp_get_max_threads();
  omp_set_num_threads(threads);
#else
  (void)threads;
#endif
  tvx_options o;
  tvx_default_options(&o);
  o.family = pr.family;
  o.ridge = pr.ridge;
  o.relgtol = 1e-12;
  const tvx_krylov_options krylov{TVX_SOLVER_CHOLESKY, 1, 1e-6, 0.0};
  const tvx_matrix m = pr.matrix(false);
  std::vector<double> coef(static_cast<std::size_t>(pr.P()), 0.0);
  tvx_info info{};
  char message[128] = "";
  const int status = tvx_fit_observed(&m, pr.y.data(), nullptr, &o, pr.family_options(), &krylov,
                                      nullptr, nullptr, coef.data(), &info, nullptr, 0, nullptr,
                                      message, sizeof message, 1u, 0u, nullptr, std::nan(""),
                                      nullptr);
  EXPECT_EQ(status, 0) << message;
#if defined(_OPENMP)
  omp_set_num_threads(before);
#endif
  return coef;
}

TEST(SplitGramFits, SameBitsAtAnyThreadCountAndTheReferenceOptimum) {
  struct Case {
    int family;
    double ridge;
  };
  for (const Case c : {Case{1, 0.5}, Case{1, 0.0}, Case{3, 1.0}}) {
    SCOPED_TRACE("family " + std::to_string(c.family) + " ridge " + std::to_string(c.ridge));
    reference::Problem pr = reference::make_problem(c.family, 36001, 30, true, false, c.ridge,
                                                    static_cast<std::uint64_t>(90 + c.family));
    if (!tavrix::split_gram_plan(pr.n, pr.P()).active()) {
      GTEST_SKIP() << "no split Gram on this processor";
    }
    ASSERT_TRUE(tavrix::own_dense_products(pr.n, pr.P()));
    const std::vector<double> one = fit_direct(pr, 1);
    for (int threads : {3, 8}) {
      const std::vector<double> many = fit_direct(pr, threads);
      EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * sizeof(double)), 0)
          << threads << " threads";
    }
    const reference::Vec best = pr.optimum();
    for (Eigen::Index j = 0; j < pr.P(); ++j) {
      EXPECT_NEAR(one[static_cast<std::size_t>(j)], best[j], 1e-8 * (1.0 + std::fabs(best[j])))
          << "coefficient " << j;
    }
  }
}
#endif

}  // namespace
