// Identical inputs give bit-identical fits: coefficients, summary, every trace
// row and both per-row statistics.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/reference_glm.h"
#include "tavrix.h"

namespace {

// Fits the same problem twice in one process and compares the two results byte for byte, once
// without a Krylov record and once for each of three iterative solvers. Each fit writes into a
// record that owns its own buffers, so the second run cannot overwrite the first. The buffers
// start zeroed and are compared at full length, including the tail the fit may leave unused.
struct FitRecord {
  std::vector<double> coef, loglik, objective;
  std::vector<tvx_trace_detail> rows;
  tvx_info info{};
  std::int64_t count = 0;
};

// Failures are recorded with EXPECT because a gtest ASSERT cannot be used in a function that
// returns a value; the record comes back even when the fit fails.
FitRecord fit_once(reference::Problem& pr, const tvx_krylov_options* krylov) {
  tvx_options o;
  tvx_default_options(&o);
  o.family = pr.family;
  o.ridge = pr.ridge;
  o.correction_tol = 0.001;  // corrections and rebuilds along the way
  FitRecord r;
  r.coef.assign(pr.P(), 0.0);
  r.rows.assign(o.maxiter + 1, tvx_trace_detail{});
  r.loglik.assign(o.maxiter + 1, 0.0);
  r.objective.assign(o.maxiter + 1, 0.0);
  const tvx_matrix m = pr.matrix(true);
  char message[64];
  EXPECT_EQ(0, tvx_fit_logged_metrics(&m, pr.y.data(), nullptr, &o, pr.family_options(), krylov,
                                      nullptr, r.coef.data(), &r.info, r.rows.data(),
                                      o.maxiter + 1, &r.count, message, sizeof message, 1, 0,
                                      r.loglik.data(), NAN, r.objective.data()))
      << message;
  return r;
}

TEST(Determinism, RepeatedFitsAreBitIdentical) {
  const tvx_krylov_options accelerated{TVX_SOLVER_ACCELERATED, 0, 0.5, 0.0};
  const tvx_krylov_options lsmr{TVX_SOLVER_LSMR, 1, 1e-4, 0.0};
  const tvx_krylov_options nystrom{TVX_SOLVER_NYSTROM, 1, 0.1, 0.0};
  // The cast gives the null entry the same pointer type as the others; a bare nullptr would break
  // the deduction of the list's element type.
  for (const tvx_krylov_options* krylov : {static_cast<const tvx_krylov_options*>(nullptr),
                                           &accelerated, &lsmr, &nystrom}) {
    SCOPED_TRACE(krylov ? krylov->solver : -1);
    reference::Problem pr = reference::make_problem(TVX_LOGISTIC, 300, 69, true, false, 0.1, 21);
    const FitRecord a = fit_once(pr, krylov);
    const FitRecord b = fit_once(pr, krylov);
    // At least three trace rows are required, so the comparisons below cannot pass on a nearly
    // empty trace.
    ASSERT_GT(a.count, 2);
    EXPECT_EQ(0, std::memcmp(&a.info, &b.info, sizeof a.info));
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(0, std::memcmp(a.coef.data(), b.coef.data(), a.coef.size() * sizeof(double)));
    EXPECT_EQ(0, std::memcmp(a.rows.data(), b.rows.data(), a.rows.size() * sizeof(tvx_trace_detail)));
    EXPECT_EQ(0, std::memcmp(a.loglik.data(), b.loglik.data(), a.loglik.size() * sizeof(double)));
    EXPECT_EQ(0, std::memcmp(a.objective.data(), b.objective.data(),
                             a.objective.size() * sizeof(double)));
  }
}

}  // namespace
