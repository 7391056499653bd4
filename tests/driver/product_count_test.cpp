// Products with X~ and X~' per outer iteration: the line search moves the
// predictor along X~d without products, a gradient costs one X~' product per
// accepted step, an extrapolation one X~ product, and the Newton-system
// residual of the detail rows one X~' product per step.
#include <gtest/gtest.h>

#include <vector>

#include "driver/fit_counting.h"
#include "driver/reference_glm.h"
#include "tavrix.h"

namespace {

struct Counted {
  tvx_info info{};
  tavrix::ProductCounts counts;
};

Counted run(reference::Problem& pr, int nesterov, bool detail,
            const tvx_krylov_options* krylov = nullptr) {
  tvx_options o;
  tvx_default_options(&o);
  o.family = pr.family;
  o.ridge = pr.ridge;
  o.nesterov = nesterov;
  o.gtol = 1e-9;
  // The direct solve makes exactly one X~ product per direction.
  const tvx_krylov_options direct{TVX_SOLVER_CHOLESKY, 0, 0.5, 0.0};
  const tvx_krylov_options* inner = krylov != nullptr ? krylov : &direct;
  std::vector<double> coef(pr.P());
  std::vector<tvx_trace_detail> rows(o.maxiter + 1);
  std::int64_t count = 0;
  Counted c;
  // Dense storage: its Gram matrix for the direct solve uses no product with X~'.
  const tvx_matrix m = pr.matrix(false);
  tavrix::fit_counting_products(m, pr.y.data(), nullptr, o, coef.data(), c.info, inner, nullptr,
                                nullptr, o.maxiter + 1, &count, pr.family_options(), true, false,
                                detail ? rows.data() : nullptr, nullptr, NAN, nullptr, c.counts);
  return c;
}

TEST(ProductCount, ProductsPerOuterIteration) {
  reference::Problem pr = reference::make_problem(TVX_POISSON, 200, 6, true, false, 0.1, 41);
  // Setup computes eta and the gradient once; each of the K steps then costs
  // one X~ product (the direction's image) and one X~' product (the gradient).
  const Counted plain = run(pr, 0, false);
  const std::int64_t K = plain.info.iterations;
  ASSERT_EQ(plain.info.termination, TVX_TERM_GRADIENT);
  ASSERT_GE(K, 3);
  EXPECT_EQ(plain.counts.multiply, 1 + K);
  EXPECT_EQ(plain.counts.transposed, 1 + K);

  const Counted detailed = run(pr, 0, true);
  EXPECT_EQ(detailed.info.iterations, K);
  EXPECT_EQ(detailed.counts.multiply, 1 + K);
  EXPECT_EQ(detailed.counts.transposed, 1 + 2 * K);

  // Extrapolation from the second iteration on: one X~ product each, and one
  // more gradient whenever the extrapolated point is kept.
  const Counted momentum = run(pr, 1, false);
  const std::int64_t M = momentum.info.iterations;
  ASSERT_EQ(momentum.info.termination, TVX_TERM_GRADIENT);
  EXPECT_EQ(momentum.counts.multiply, 1 + M + (M - 1));
  EXPECT_GE(momentum.counts.transposed, 1 + M);
  EXPECT_LE(momentum.counts.transposed, 1 + M + (M - 1));
}

// Jacobi CG and CR make one X~ product per inner iteration (the image of the
// search direction) and hand back its running sum as Xd: none per direction
// beyond that. The X~' products: the gradient of each step and one per inner
// iteration.
TEST(ProductCount, CgAndCrMakeNoProductForTheDirectionImage) {
  reference::Problem pr = reference::make_problem(TVX_POISSON, 200, 6, true, false, 0.1, 43);
  for (std::int32_t solver : {TVX_SOLVER_CG, TVX_SOLVER_CR}) {
    SCOPED_TRACE(solver == TVX_SOLVER_CG ? "CG" : "CR");
    const tvx_krylov_options krylov{solver, 1, 0.1, 0.0};
    const Counted c = run(pr, 0, false, &krylov);
    const std::int64_t K = c.info.iterations;
    const std::int64_t inner = c.info.inner_iterations;
    ASSERT_EQ(c.info.termination, TVX_TERM_GRADIENT);
    ASSERT_GE(K, 3);
    EXPECT_GT(inner, K);
    EXPECT_EQ(c.counts.multiply, 1 + inner);
    EXPECT_EQ(c.counts.transposed, 1 + K + inner);
  }
}

}  // namespace
