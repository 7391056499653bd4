// The order of the checks of a fit, as seen through tvx_fit_intercept: one
// table of mutations of a valid call, each with the message that must win.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tavrix.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A valid call: Gaussian, two columns plus an intercept (P = 3), every optional
// record given, trace rows sized for maxiter.
struct Call {
  // These dimensions are separate from the vector sizes, so a mutation can claim n = 0 while X and
  // y keep their data.
  std::int64_t n = 0, p = 0;
  std::vector<double> X, y, beta0;  // beta0 empty: automatic start
  std::int32_t storage = TVX_DENSE;
  // These switches make the test pass null in place of an existing object, which leaves the rest
  // of the call valid.
  bool null_values = false, null_matrix = false;
  tvx_options options{};
  tvx_family_options family{};
  tvx_krylov_options krylov{TVX_SOLVER_ACCELERATED, 0, 0.5, 0.0};
  tvx_stop_options stop{};
  // Setting one of these to false passes a null pointer for that argument.
  bool use_krylov = true, use_stop = true, use_trace = true, use_count = true;
  // Set once from the initial maxiter and not kept in step with it. A mutation that lowers maxiter
  // to 0 still has capacity 21, so the trace check passes and the iteration limit is what gets
  // reported.
  std::int64_t capacity = 0;
  std::uint32_t intercept = 1, penalize = 0;

  Call() {
    tvx_default_options(&options);
    tvx_default_family_options(&family);
    tvx_default_stop_options(&stop);
    options.maxiter = 20;
    capacity = options.maxiter + 1;
    // Six rows and two columns; with the intercept P is 3, the number behind the rank and
    // krylovdim cases.
    shape(6, 2);
  }
  // Deterministic, full-rank columns.
  void shape(std::int64_t rows, std::int64_t columns) {
    // Resizes and refills X and y together, so mutations should call this before they alter single
    // entries. A start in beta0 is not resized and would have to be given for the new P.
    n = rows;
    p = columns;
    X.resize(n * p);
    y.resize(n);
    for (std::int64_t k = 0; k < n * p; ++k) X[k] = std::sin(1.7 * k + 0.3) + 0.1 * (k % 3);
    for (std::int64_t i = 0; i < n; ++i) y[i] = std::cos(0.9 * i);
  }
};

// A mutation starts from a fresh valid Call, so a row lists only what it breaks. With two defects
// in a row, the message names the check that must come first.
struct Case {
  const char* name;
  std::function<void(Call&)> mutate;
  const char* message;  // "" when the fit must succeed
};

// The table is built on the first call and shared by reference afterwards. Mutations get the Call
// as an argument and keep no state, so the rows do not depend on their order.
const std::vector<Case>& cases() {
  // Several rows pin limits from both sides. With P = 3, rank 2 passes and rank 3 fails. The
  // automatic rank is seen through krylovdim, which must be at least rank + 1: at P = 3, 5 and 25
  // the smallest accepted values are 3, 5 and 11, so the ranks are 2, 4 and 10, in line with
  // min(10, P - 1). At P = 1 the automatic rank is 0 and krylovdim 1 passes, though asking for
  // rank 1 fails.
  static const std::vector<Case> table = {
      // Entry point: pointers, then flags.
      {"null matrix before flag", [](Call& c) { c.null_matrix = true; c.intercept = 2; },
       "null required argument"},
      {"intercept flag", [](Call& c) { c.intercept = 2; }, "intercept flags must be boolean"},
      {"penalize flag before options",
       [](Call& c) { c.penalize = 7; c.options.family = 99; }, "intercept flags must be boolean"},
      // The matrix comes before every option.
      {"no rows before family", [](Call& c) { c.n = 0; c.options.family = 99; },
       "require n > 0 and at least one parameter"},
      {"storage before ridge", [](Call& c) { c.storage = 2; c.options.ridge = -1; },
       "unknown matrix storage"},
      {"missing values", [](Call& c) { c.null_values = true; }, "missing dense values"},
      {"X NaN before stop flag", [](Call& c) { c.X[3] = kNaN; c.stop.accept_stalled = 2; },
       "X must be finite"},
      // Trace arguments.
      {"capacity equal to maxiter", [](Call& c) { c.capacity = c.options.maxiter; },
       "trace capacity must exceed maxiter"},
      {"trace without counter", [](Call& c) { c.use_count = false; },
       "trace capacity must exceed maxiter"},
      {"capacity before stop flag",
       [](Call& c) { c.capacity = 1; c.stop.accept_negligible = 3; },
       "trace capacity must exceed maxiter"},
      {"no trace, no capacity, no counter",
       [](Call& c) { c.use_trace = false; c.use_count = false; c.capacity = 0; }, ""},
      // Stop record: flags before tolerances.
      {"stalled flag before tolerance",
       [](Call& c) { c.stop.accept_stalled = 2; c.stop.negligible_step_tol = -1; },
       "invalid stop flag"},
      {"negative negligible flag", [](Call& c) { c.stop.accept_negligible = -1; },
       "invalid stop flag"},
      {"negligible tolerance NaN", [](Call& c) { c.stop.negligible_step_tol = kNaN; },
       "invalid step tolerance"},
      {"step tolerance negative", [](Call& c) { c.stop.step_reltol = -1e-3; },
       "invalid step tolerance"},
      {"stalled tolerance infinite", [](Call& c) { c.stop.stalled_relgtol = kInf; },
       "invalid step tolerance"},
      {"zero step tolerances", [](Call& c) {
         // Zero is allowed for all three tolerances; the rows above show that negative, NaN and
         // infinite values are not.
         c.stop.negligible_step_tol = 0; c.stop.step_reltol = 0; c.stop.stalled_relgtol = 0; },
       ""},
      {"stop before solver", [](Call& c) { c.stop.accept_stalled = 5; c.krylov.solver = 9; },
       "invalid stop flag"},
      {"null stop is the valid default", [](Call& c) { c.use_stop = false; c.krylov.solver = 9; },
       "invalid solver"},
      // Krylov record, validated whichever solver it selects.
      {"solver 8", [](Call& c) { c.krylov.solver = 8; }, "invalid solver"},
      {"nystrom rtol 0", [](Call& c) { c.krylov.solver = 7; c.krylov.krylov_rtol = 0; },
       "invalid Krylov tolerances"},
      {"nystrom atol -1", [](Call& c) { c.krylov.solver = 7; c.krylov.krylov_atol = -1; },
       "invalid Krylov tolerances"},
      {"nystrom jacobi 2", [](Call& c) { c.krylov.solver = 7; c.krylov.jacobi = 2; },
       "jacobi must be 0 or 1"},
      {"solver -1", [](Call& c) { c.krylov.solver = -1; }, "invalid solver"},
      {"jacobi 2", [](Call& c) { c.krylov.jacobi = 2; }, "jacobi must be 0 or 1"},
      {"rtol 0", [](Call& c) { c.krylov.krylov_rtol = 0; }, "invalid Krylov tolerances"},
      {"rtol 1", [](Call& c) { c.krylov.krylov_rtol = 1; }, "invalid Krylov tolerances"},
      {"rtol NaN", [](Call& c) { c.krylov.krylov_rtol = kNaN; }, "invalid Krylov tolerances"},
      {"atol negative", [](Call& c) { c.krylov.krylov_atol = -1e-9; },
       "invalid Krylov tolerances"},
      {"atol infinite", [](Call& c) { c.krylov.krylov_atol = kInf; },
       "invalid Krylov tolerances"},
      {"krylov before family", [](Call& c) { c.krylov.jacobi = 3; c.options.family = 14; },
       "jacobi must be 0 or 1"},
      {"direct solver with jacobi 1", [](Call& c) { c.krylov = {5, 1, 0.9, 0.0}; }, ""},
      // Options, in their order.
      {"family 14 before nesterov", [](Call& c) { c.options.family = 14; c.options.nesterov = 2; },
       "unsupported family"},
      {"family -1", [](Call& c) { c.options.family = -1; }, "unsupported family"},
      {"nesterov before rank", [](Call& c) { c.options.nesterov = 2; c.options.rank = 99; },
       "nesterov must be 0 or 1"},
      {"nesterov -1", [](Call& c) { c.options.nesterov = -1; }, "nesterov must be 0 or 1"},
      {"rank P", [](Call& c) { c.options.rank = 3; }, "rank must satisfy 1 <= rank < p"},
      {"rank -1", [](Call& c) { c.options.rank = -1; }, "rank must satisfy 1 <= rank < p"},
      {"rank P - 1", [](Call& c) { c.options.rank = 2; }, ""},
      {"rank before iteration limits", [](Call& c) { c.options.rank = 5; c.options.maxiter = 0; },
       "rank must satisfy 1 <= rank < p"},
      {"maxiter 0", [](Call& c) { c.options.maxiter = 0; }, "iteration limits must be positive"},
      {"inner_maxiter 0", [](Call& c) { c.options.inner_maxiter = 0; },
       "iteration limits must be positive"},
      {"krylovdim equal to rank", [](Call& c) { c.options.rank = 1; c.options.krylovdim = 1; },
       "krylovdim must be zero (automatic) or in [rank+1,p]"},
      {"krylovdim rank + 1", [](Call& c) { c.options.rank = 1; c.options.krylovdim = 2; }, ""},
      {"krylovdim P + 1", [](Call& c) { c.options.krylovdim = 4; },
       "krylovdim must be zero (automatic) or in [rank+1,p]"},
      {"krylovdim at the automatic rank", [](Call& c) { c.options.krylovdim = 2; },
       "krylovdim must be zero (automatic) or in [rank+1,p]"},
      {"krylovdim P", [](Call& c) { c.options.krylovdim = 3; }, ""},
      {"P 5: automatic rank 4", [](Call& c) { c.shape(12, 4); c.options.krylovdim = 4; },
       "krylovdim must be zero (automatic) or in [rank+1,p]"},
      {"P 5: krylovdim 5", [](Call& c) { c.shape(12, 4); c.options.krylovdim = 5; }, ""},
      {"P 25: automatic rank 10", [](Call& c) { c.shape(40, 24); c.options.krylovdim = 10; },
       "krylovdim must be zero (automatic) or in [rank+1,p]"},
      {"P 25: krylovdim 11", [](Call& c) { c.shape(40, 24); c.options.krylovdim = 11; }, ""},
      {"P 1: automatic rank 0", [](Call& c) { c.shape(6, 1); c.intercept = 0; }, ""},
      {"P 1: krylovdim 1", [](Call& c) { c.shape(6, 1); c.intercept = 0; c.options.krylovdim = 1; },
       ""},
      {"P 1: rank 1", [](Call& c) { c.shape(6, 1); c.intercept = 0; c.options.rank = 1; },
       "rank must satisfy 1 <= rank < p"},
      {"ridge before floor", [](Call& c) { c.options.ridge = -1; c.options.floor = 0; },
       "ridge must be finite and nonnegative"},
      {"ridge NaN", [](Call& c) { c.options.ridge = kNaN; },
       "ridge must be finite and nonnegative"},
      {"floor 0", [](Call& c) { c.options.floor = 0; }, "floor must be finite and positive"},
      {"gtol 0", [](Call& c) { c.options.gtol = 0; },
       "gradient tolerances must be finite and positive"},
      {"relgtol infinite", [](Call& c) { c.options.relgtol = kInf; },
       "gradient tolerances must be finite and positive"},
      {"eta_max 0", [](Call& c) { c.options.eta_max = 0; }, "eta_max must be in (0,1)"},
      {"eta_max 1", [](Call& c) { c.options.eta_max = 1; }, "eta_max must be in (0,1)"},
      {"correction_tol negative", [](Call& c) { c.options.correction_tol = -0.5; },
       "invalid spectral tolerances"},
      {"resid_tol 0", [](Call& c) { c.options.resid_tol = 0; }, "invalid spectral tolerances"},
      {"correction_tol 0", [](Call& c) { c.options.correction_tol = 0; }, ""},
      {"options before y", [](Call& c) { c.options.resid_tol = kNaN; c.y[0] = kNaN; },
       "invalid spectral tolerances"},
      // Responses: finiteness before the family's own checks.
      {"y NaN before Bernoulli check",
       [](Call& c) { c.options.family = TVX_LOGISTIC; c.y[2] = kNaN; }, "y must be finite"},
      {"y infinite", [](Call& c) { c.y[5] = -kInf; }, "y must be finite"},
      {"y NaN before family scales", [](Call& c) { c.y[1] = kNaN; c.family.theta = 0; },
       "y must be finite"},
      {"Bernoulli responses", [](Call& c) { c.options.family = TVX_LOGISTIC; },
       "Bernoulli response must be 0 or 1"},
      {"unused family scale", [](Call& c) { c.family.theta = 0; },
       "model scales must be finite and positive"},
      // Starting coefficients.
      {"beta0 infinite", [](Call& c) { c.beta0 = {0.0, kInf, 0.0}; }, "beta0 must be finite"},
      {"beta0 NaN", [](Call& c) { c.beta0 = {kNaN, 0.0, 0.0}; }, "beta0 must be finite"},
      {"family before beta0", [](Call& c) { c.beta0 = {kInf, 0, 0}; c.family.tau = 1; },
       "tau must be in (0,1)"},
      {"finite beta0 with overflowing objective", [](Call& c) { c.beta0 = {1e200, 0.0, 0.0}; },
       "non-finite initial objective or gradient"},
      {"finite beta0", [](Call& c) { c.beta0 = {0.5, -1.0, 2.0}; }, ""},
  };
  return table;
}

// Builds a fresh Call per row, applies the mutation, turns the switches into null pointers and
// makes one call. Rows with an empty message must succeed, and the others must fail with exactly
// that message and leave the outputs cleared or untouched.
TEST(ValidationOrder, FirstFailingCheckWins) {
  for (const Case& test : cases()) {
    SCOPED_TRACE(test.name);
    Call c;
    // Must run before the matrix record is filled, since shape() can reallocate X and change n and
    // p.
    test.mutate(c);
    tvx_matrix m{};
    m.n = c.n;
    m.p = c.p;
    m.storage = c.storage;
    m.values = c.null_values ? nullptr : c.X.data();
    // Only the value 1 adds a coefficient. Rows with an invalid flag such as 2 are rejected before
    // any coefficient is written, so the shorter length does them no harm.
    const std::int64_t P = c.p + (c.intercept == 1 ? 1 : 0);
    // One entry more than the fit needs, so a rejected call is also checked just past the end of
    // the coefficients.
    std::vector<double> coef(P + 1, -99.0);
    // Guards against a maxiter of 0 or less, for which at least one row is kept so that the trace
    // pointer is not null and the intended check is reached.
    std::vector<tvx_trace_entry> rows(c.options.maxiter > 0 ? c.options.maxiter + 1 : 1);
    tvx_info info;
    // Garbage in the summary, the counter and the message lets the checks below tell a value
    // written by the library from one that merely happened to be there.
    std::memset(&info, 0x7F, sizeof info);
    std::int64_t count = 1234;
    char message[96];
    std::memset(message, 'x', sizeof message);

    // beta0 is passed as null when its vector is empty, which asks for an automatic start.
    const int status = tvx_fit_intercept(
        c.null_matrix ? nullptr : &m, c.y.data(), c.beta0.empty() ? nullptr : c.beta0.data(),
        &c.options, &c.family, c.use_krylov ? &c.krylov : nullptr,
        c.use_stop ? &c.stop : nullptr, coef.data(), &info,
        c.use_trace ? rows.data() : nullptr, c.capacity, c.use_count ? &count : nullptr,
        message, sizeof message, c.intercept, c.penalize);

    // An empty expected message marks a row that must succeed. It ends with continue because the
    // checks after it describe a rejected call.
    if (*test.message == '\0') {
      EXPECT_EQ(status, 0) << message;
      EXPECT_STREQ(message, "");
      // A changed first entry shows that coefficients were written, so success cannot come from a
      // call that did nothing.
      EXPECT_NE(coef[0], -99.0);
      continue;
    }
    EXPECT_EQ(status, 1);
    EXPECT_STREQ(message, test.message);
    // A rejected fit writes no coefficient, no summary and no row.
    for (double v : coef) EXPECT_EQ(v, -99.0);
    const tvx_info zero{};
    // The summary must be all zero bytes, not the 0x7F filling, whichever check rejected the call.
    EXPECT_EQ(0, std::memcmp(&info, &zero, sizeof info));
    // A row that withholds the counter leaves count at 1234, so it is checked only when its
    // address was passed.
    if (c.use_count) {
      EXPECT_EQ(count, 0);
    }
  }
}

}  // namespace
