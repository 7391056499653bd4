// tvx_auto_solver: the choice for a table of shapes, -1 with nothing written
// for bad arguments, and fits run with the chosen record reaching the same
// optimum as a plain Newton method and, bit for bit, the fit with a record
// written out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "driver/reference_glm.h"
#include "tavrix.h"

namespace {

// A record that points at real (if tiny) arrays, so only the field under test
// makes it invalid; the arrays are never read by the rule.
const double kValues[4] = {1.0, 2.0, 3.0, 4.0};
// Describes two columns with one entry each. The larger shapes below reuse these arrays, so their
// records suit the selection rule only and must not be passed to a fit.
const std::int64_t kIndptr[3] = {0, 1, 2};
const std::int64_t kIndices[2] = {0, 1};

// A dense record ignores the nnz argument and gets null index pointers, so it carries nothing that
// belongs to CSC.
tvx_matrix record(std::int32_t storage, std::int64_t n, std::int64_t p, std::int64_t nnz) {
  tvx_matrix m{};
  m.storage = storage;
  m.n = n;
  m.p = p;
  m.nnz = storage == TVX_CSC ? nnz : 0;
  m.values = kValues;
  m.indptr = storage == TVX_CSC ? kIndptr : nullptr;
  m.indices = storage == TVX_CSC ? kIndices : nullptr;
  return m;
}

// Every field gets its default before the two overrides, so later byte comparisons start from a
// filled record.
tvx_options options_for(std::int32_t family, double ridge) {
  tvx_options o;
  tvx_default_options(&o);
  o.family = family;
  o.ridge = ridge;
  return o;
}

// Bytes that no field the function could write would reproduce by accident.
template <class T>
T poisoned() {
  // The type must be trivially copyable, because its bytes are set directly and later compared
  // with memcmp.
  T value;
  std::memset(&value, 0xA5, sizeof value);
  return value;
}

struct ShapeCase {
  const char* what;
  std::int32_t storage;
  // For dense rows nnz is written as 0 and then dropped by record().
  std::int64_t n, p, nnz;
  std::uint32_t intercept;
  std::int32_t family;
  double ridge;
  std::int32_t expected_solver;  // -1: the spectral solver (return 0)
};

// The boundary is P = p + intercept <= 2000 for dense designs; sparse ones
// always take Jacobi CG, whatever their density or width.
const ShapeCase kShapes[] = {
    {"dense tall narrow", TVX_DENSE, 500000, 100, 0, 1, TVX_LOGISTIC, 1.0, TVX_SOLVER_CHOLESKY},
    {"dense single column", TVX_DENSE, 50, 1, 0, 0, TVX_GAUSSIAN, 0.0, TVX_SOLVER_CHOLESKY},
    {"dense intercept only", TVX_DENSE, 50, 0, 0, 1, TVX_POISSON, 0.0, TVX_SOLVER_CHOLESKY},
    {"dense P = 2000 with intercept", TVX_DENSE, 200000, 1999, 0, 1, TVX_GAUSSIAN, 1.0,
     TVX_SOLVER_CHOLESKY},
    {"dense P = 2001 with intercept", TVX_DENSE, 200000, 2000, 0, 1, TVX_GAUSSIAN, 1.0,
     TVX_SOLVER_CG},
    {"dense P = 2000 without intercept", TVX_DENSE, 200000, 2000, 0, 0, TVX_POISSON, 100.0,
     TVX_SOLVER_CHOLESKY},
    {"dense wide", TVX_DENSE, 1000, 5000, 0, 1, TVX_LOGISTIC, 0.01, TVX_SOLVER_CG},
    {"dense, other family", TVX_DENSE, 10000, 50, 0, 1, TVX_QUANTILE, 0.0, TVX_SOLVER_CHOLESKY},
    {"sparse text-like", TVX_CSC, 200000, 50000, 6920846, 0, TVX_LOGISTIC, 1.0, TVX_SOLVER_CG},
    {"sparse narrow", TVX_CSC, 40000, 100, 800000, 1, TVX_LOGISTIC, 1.0, TVX_SOLVER_CG},
    {"sparse nearly full", TVX_CSC, 1000, 20, 19000, 1, TVX_POISSON, 0.0, TVX_SOLVER_CG},
    {"sparse without entries", TVX_CSC, 10, 3, 0, 1, TVX_GAUSSIAN, 1.0, TVX_SOLVER_CG},
};

// Each row is checked for the solver, for the other fields of the record and for options left as
// they were. The rows at P = 2000 and P = 2001 pin the limit from both sides, with the intercept
// counted: 1999 columns plus an intercept still give Cholesky.
TEST(AutoSolver, ChoosesBySizeAndStorage) {
  for (const ShapeCase& c : kShapes) {
    SCOPED_TRACE(c.what);
    const tvx_matrix m = record(c.storage, c.n, c.p, c.nnz);
    tvx_options options = options_for(c.family, c.ridge);
    const tvx_options before = options;
    // Starting from poison means the fields checked below can match only if the call wrote them.
    tvx_krylov_options krylov = poisoned<tvx_krylov_options>();
    const std::int32_t status = tvx_auto_solver(&m, c.intercept, &options, &krylov);
    // A return of 1 means a record was written and 0 means the spectral default. Every row in the
    // table currently expects 1.
    ASSERT_EQ(status, c.expected_solver < 0 ? 0 : 1);
    EXPECT_EQ(krylov.solver, c.expected_solver);
    // A complete, valid record: Jacobi scaling, the truncated tolerance.
    EXPECT_EQ(krylov.jacobi, 1);
    // Exact equality is intended: the value must be the same double as the literal 0.1, since the
    // hand-written record further down uses that literal.
    EXPECT_EQ(krylov.krylov_rtol, 0.1);
    EXPECT_EQ(krylov.krylov_atol, 0.0);
    // Nothing but the extrapolation flag may change, and it stays on here.
    EXPECT_EQ(std::memcmp(&options, &before, sizeof options), 0);
  }
}

// The table above starts with the flag on and expects it to stay on; here it starts at 0, and the
// call must not turn it back on.
TEST(AutoSolver, KeepsACallersExtrapolationChoice) {
  const tvx_matrix m = record(TVX_CSC, 1000, 20, 2);
  tvx_options options = options_for(TVX_LOGISTIC, 1.0);
  options.nesterov = 0;
  tvx_krylov_options krylov{};
  ASSERT_EQ(tvx_auto_solver(&m, 1u, &options, &krylov), 1);
  EXPECT_EQ(options.nesterov, 0);
}

// Each row spoils one argument of an otherwise valid call, so a result of -1 can be traced to that
// argument.
TEST(AutoSolver, BadArgumentsReturnMinusOneAndWriteNothing) {
  struct BadCase {
    const char* what;
    tvx_matrix matrix;
    std::uint32_t intercept;
    // When set, the call gets a null pointer for that argument, while the local object still
    // exists and is checked for changes.
    bool null_matrix, null_options, null_krylov;
  };
  // Takes the record by value, so the change applies to a copy and the two base records stay valid
  // for the other rows.
  auto with = [](tvx_matrix m, auto change) {
    change(m);
    return m;
  };
  const tvx_matrix dense = record(TVX_DENSE, 10, 2, 0);
  // Ten rows by two columns make 20 cells, which is why an nnz of 21 is the smallest count that
  // cannot fit.
  const tvx_matrix csc = record(TVX_CSC, 10, 2, 2);
  // Two rows sit at a limit. Zero columns are refused only because the intercept is off too, since
  // the shape table accepts p = 0 with an intercept. The overflow row has 2^40 rows and columns,
  // and their product of 2^80 does not fit in 64 bits.
  const BadCase cases[] = {
      {"null matrix", dense, 1, true, false, false},
      {"null options", dense, 1, false, true, false},
      {"null krylov", dense, 1, false, false, true},
      {"intercept flag 2", dense, 2, false, false, false},
      {"no rows", with(dense, [](tvx_matrix& m) { m.n = 0; }), 1, false, false, false},
      {"negative rows", with(dense, [](tvx_matrix& m) { m.n = -5; }), 1, false, false, false},
      {"negative columns", with(dense, [](tvx_matrix& m) { m.p = -1; }), 1, false, false, false},
      {"no parameter at all", with(dense, [](tvx_matrix& m) { m.p = 0; }), 0, false, false, false},
      {"unknown storage", with(dense, [](tvx_matrix& m) { m.storage = 2; }), 1, false, false,
       false},
      {"negative storage", with(dense, [](tvx_matrix& m) { m.storage = -1; }), 1, false, false,
       false},
      {"dense without values", with(dense, [](tvx_matrix& m) { m.values = nullptr; }), 1, false,
       false, false},
      {"overflowing size", with(dense, [](tvx_matrix& m) { m.n = m.p = INT64_C(1) << 40; }), 1,
       false, false, false},
      {"CSC without indptr", with(csc, [](tvx_matrix& m) { m.indptr = nullptr; }), 1, false, false,
       false},
      {"CSC without indices", with(csc, [](tvx_matrix& m) { m.indices = nullptr; }), 1, false,
       false, false},
      {"CSC without values", with(csc, [](tvx_matrix& m) { m.values = nullptr; }), 1, false, false,
       false},
      {"CSC negative nnz", with(csc, [](tvx_matrix& m) { m.nnz = -1; }), 1, false, false, false},
      {"CSC more entries than cells", with(csc, [](tvx_matrix& m) { m.nnz = 21; }), 1, false,
       false, false},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    tvx_options options = poisoned<tvx_options>();
    // Gives the poisoned options a real family, so that the family is not a second reason for
    // refusal.
    options.family = TVX_LOGISTIC;
    tvx_krylov_options krylov = poisoned<tvx_krylov_options>();
    // These copies are taken after the family is set, so the comparison covers the exact bytes the
    // call received.
    const tvx_options options_before = options;
    const tvx_krylov_options krylov_before = krylov;
    const tvx_matrix matrix_before = c.matrix;
    EXPECT_EQ(tvx_auto_solver(c.null_matrix ? nullptr : &c.matrix, c.intercept,
                              c.null_options ? nullptr : &options,
                              c.null_krylov ? nullptr : &krylov),
              -1);
    EXPECT_EQ(std::memcmp(&options, &options_before, sizeof options), 0);
    EXPECT_EQ(std::memcmp(&krylov, &krylov_before, sizeof krylov), 0);
    // The matrix is an input only and must come back unchanged as well.
    EXPECT_EQ(std::memcmp(&c.matrix, &matrix_before, sizeof c.matrix), 0);
  }
}

// Fits with the given record: through tvx_fit_krylov without an intercept,
// through tvx_fit_intercept with one.
std::vector<double> fit_with(const reference::Problem& pr, bool csc, const tvx_options& options,
                             const tvx_krylov_options* krylov, tvx_info& info) {
  const tvx_matrix m = pr.matrix(csc);
  std::vector<double> coef(static_cast<std::size_t>(pr.P()), 0.0);
  char message[256] = {};
  const std::int32_t status =
      pr.intercept
          ? tvx_fit_intercept(&m, pr.y.data(), nullptr, &options, nullptr, krylov, nullptr,
                              coef.data(), &info, nullptr, 0, nullptr, message, sizeof message,
                              1u, 0u)
          : tvx_fit_krylov(&m, pr.y.data(), nullptr, &options, krylov, coef.data(), &info,
                           message, sizeof message);
  // A non-fatal check is needed because the fatal kind cannot be used in a function that returns a
  // value. The coefficients are returned even after a failure, and the caller's comparisons then
  // run on them.
  EXPECT_EQ(status, 0) << message;
  return coef;
}

TEST(AutoSolver, ChosenRecordFitsTheOptimumAndMatchesTheHandWrittenRecord) {
  struct FitCase {
    const char* what;
    // The same number goes to the reference problem and to the library options, so both must
    // number the families alike.
    int family;
    bool intercept, csc;
    double ridge;
    std::int32_t expected_solver;
  };
  const FitCase cases[] = {
      {"dense logistic", 1, true, false, 0.0, TVX_SOLVER_CHOLESKY},
      {"dense Poisson ridge", 3, false, false, 2.0, TVX_SOLVER_CHOLESKY},
      {"sparse logistic ridge", 1, true, true, 0.5, TVX_SOLVER_CG},
      {"sparse Gaussian", 0, false, true, 0.0, TVX_SOLVER_CG},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.what);
    const reference::Problem pr =
        reference::make_problem(c.family, 300, 6, c.intercept, false, c.ridge, 77);
    const tvx_matrix m = pr.matrix(c.csc);
    tvx_options options = options_for(c.family, c.ridge);
    options.relgtol = 1e-12;
    // A bound this small is practically out of reach, which leaves the relative tolerance to end
    // the fit close enough to the optimum for the check below.
    options.gtol = 1e-300;
    tvx_krylov_options chosen{};
    // The call may alter the options, so it comes before both fits. They then share the same
    // options and differ only in where the solver record came from.
    ASSERT_EQ(tvx_auto_solver(&m, pr.intercept ? 1u : 0u, &options, &chosen), 1);
    // Stops the test on a different choice, because the hand-written record below is built from
    // the expected solver and the comparison would mean nothing.
    ASSERT_EQ(chosen.solver, c.expected_solver);

    tvx_info info{};
    const std::vector<double> coef = fit_with(pr, c.csc, options, &chosen, info);
    const reference::Vec optimum = pr.optimum();
    for (Eigen::Index j = 0; j < pr.P(); ++j) {
      // The allowance is absolute near zero and relative for large values: an optimum of 3 allows
      // a difference of 4e-7.
      EXPECT_NEAR(coef[j], optimum[j], 1e-7 * (1.0 + std::fabs(optimum[j]))) << "j = " << j;
    }

    // Values follow the field order: solver, Jacobi scaling, relative tolerance, absolute
    // tolerance. They must stay equal to what the shape test expects from the automatic choice.
    const tvx_krylov_options by_hand{c.expected_solver, 1, 0.1, 0.0};
    tvx_info hand_info{};
    const std::vector<double> hand = fit_with(pr, c.csc, options, &by_hand, hand_info);
    // Equal inputs must give equal bits. The iteration counts are compared too, so that both runs
    // are seen to take the same number of steps.
    EXPECT_EQ(std::memcmp(coef.data(), hand.data(), coef.size() * sizeof(double)), 0);
    EXPECT_EQ(info.iterations, hand_info.iterations);
    EXPECT_EQ(info.inner_iterations, hand_info.inner_iterations);
  }
}

}  // namespace
