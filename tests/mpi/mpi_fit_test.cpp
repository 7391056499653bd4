// tvx_mpi_fit under mpirun with 1, 2 or 4 processes: the rows of one problem
// are split in rank order and the distributed fit is compared with the
// single-process fit of all the rows, with the gradient written out here, and
// with itself on a repeat. Failures on one process must reach every process.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tavrix.h"
#include "tavrix_mpi.h"

namespace {

int world_rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}

int world_size() {
  int s = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &s);
  return s;
}

// One problem, the same on every process: dense columns, responses of the
// family, prior weights and offsets.
struct Problem {
  int64_t n = 0;
  int64_t p = 0;
  std::vector<double> x;  // column-major, n x p, about a third of the entries zero
  std::vector<double> y;
  std::vector<double> weights;
  std::vector<double> offset;
};

// The generator is seeded from the argument and the draws follow one fixed order, so every process
// builds the same problem without exchanging data. Adding or moving a draw changes all later
// values, including responses, weights and offsets.
Problem make_problem(int32_t family, int64_t n, int64_t p, unsigned seed, bool constant_column) {
  Problem b;
  b.n = n;
  b.p = p;
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  b.x.resize(static_cast<std::size_t>(n * p));
  for (int64_t j = 0; j < p; ++j) {
    for (int64_t i = 0; i < n; ++i) {
      // The normal value is drawn even when the constant column discards it, but the uniform is
      // skipped there. The responses of the two variants therefore come from different points of
      // the random stream.
      const double v = normal(rng);
      b.x[static_cast<std::size_t>(j * n + i)] =
          constant_column && j == p - 1 ? 1.0 : (uniform(rng) < 0.35 ? 0.0 : v);
    }
  }
  b.y.resize(static_cast<std::size_t>(n));
  b.weights.resize(static_cast<std::size_t>(n));
  b.offset.resize(static_cast<std::size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    double eta = 0.2;
    // The true slopes shrink with the column number: 0.4, 0.2, 0.133 and so on, around a base
    // level of 0.2. The offset is drawn later and takes no part in generating the response.
    for (int64_t j = 0; j < p; ++j) eta += 0.4 * b.x[static_cast<std::size_t>(j * n + i)] / (1.0 + j);
    const std::size_t k = static_cast<std::size_t>(i);
    if (family == TVX_BINOMIAL) {
      b.y[k] = uniform(rng) < 1.0 / (1.0 + std::exp(-eta)) ? 1.0 : 0.0;
    } else if (family == TVX_POISSON) {
      std::poisson_distribution<int> count(std::exp(eta));
      b.y[k] = count(rng);
    } else {
      b.y[k] = eta + normal(rng);
    }
    // Rows 0, 7, 14 and so on get weight zero, 29 of the 203 rows in the main comparison. The
    // others lie between 0.5 and 1.5, so zero-weight rows are present without a whole block being
    // zero.
    b.weights[k] = i % 7 == 0 ? 0.0 : 0.5 + uniform(rng);
    b.offset[k] = 0.1 * normal(rng);
  }
  return b;
}

// Rows [begin, end) of a problem as this process's block: dense or CSC.
struct Block {
  int64_t n = 0;
  // Both the dense and the CSC arrays are filled whichever storage is asked for; only the
  // descriptor decides which of them the fit sees.
  std::vector<double> dense;
  std::vector<double> values;
  std::vector<int64_t> indptr;
  std::vector<int64_t> indices;
  std::vector<double> y, weights, offset;
  // Holds raw pointers into the vectors above. Moving a block keeps them valid, but a copy's
  // descriptor still points at the vectors of the source block.
  tvx_matrix matrix{};
};

// Must run after the vectors have reached their final size, since a later push_back could
// reallocate them and leave the descriptor dangling. It starts from a zeroed record, so the dense
// form keeps null index pointers and nnz 0.
void describe(Block& b, int64_t p, bool csc) {
  b.matrix = tvx_matrix{};
  b.matrix.n = b.n;
  b.matrix.p = p;
  if (csc) {
    b.matrix.storage = TVX_CSC;
    b.matrix.nnz = static_cast<int64_t>(b.values.size());
    b.matrix.values = b.values.data();
    b.matrix.indptr = b.indptr.data();
    b.matrix.indices = b.indices.data();
  } else {
    b.matrix.storage = TVX_DENSE;
    b.matrix.values = b.dense.data();
  }
}

// Walks the columns once and appends to both storages, which leaves the dense copy column-major
// with b.n rows and the CSC row indices increasing within each column. It expects 0 <= begin <=
// end <= pr.n.
Block rows_of(const Problem& pr, int64_t begin, int64_t end, bool csc) {
  Block b;
  b.n = end - begin;
  b.indptr.push_back(0);
  for (int64_t j = 0; j < pr.p; ++j) {
    for (int64_t i = begin; i < end; ++i) {
      const double v = pr.x[static_cast<std::size_t>(j * pr.n + i)];
      b.dense.push_back(v);
      if (v != 0.0) {
        b.values.push_back(v);
        // Row numbers are local to the block: with begin = 50, row 53 of the problem is stored as
        // 3.
        b.indices.push_back(i - begin);
      }
    }
    // One entry after each column gives p + 1 in all. A column with no nonzero in this block
    // repeats the previous value.
    b.indptr.push_back(static_cast<int64_t>(b.values.size()));
  }
  b.y.assign(pr.y.begin() + begin, pr.y.begin() + end);
  b.weights.assign(pr.weights.begin() + begin, pr.weights.begin() + end);
  b.offset.assign(pr.offset.begin() + begin, pr.offset.begin() + end);
  describe(b, pr.p, csc);
  return b;
}

// This process's share of the rows: uneven on purpose (the last rank takes the remainder).
Block my_rows(const Problem& pr, bool csc) {
  const int r = world_rank();
  const int k = world_size();
  // Integer division drops the remainder: 203 rows on 4 processes give a share of 50, and the last
  // rank takes rows 150 to 202, which is 53 rows. With fewer rows than processes the share would
  // be 0 and the leading blocks empty.
  const int64_t share = pr.n / k;
  const int64_t begin = r * share;
  const int64_t end = r == k - 1 ? pr.n : begin + share;
  return rows_of(pr, begin, end, csc);
}

struct Setting {
  const char* name;
  int32_t family;
  int32_t solver;  // -1: the spectral default (no Krylov record)
  bool csc;
  bool observed;  // prior weights and offsets
  bool intercept;
};

// For a setting with solver -1 this record is still built, but both callers then pass a null
// pointer in its place.
tvx_krylov_options krylov_of(int32_t solver) {
  tvx_krylov_options k{};
  k.solver = solver;
  k.jacobi = 1;
  k.krylov_rtol = 1e-8;
  k.krylov_atol = 0.0;
  return k;
}

// The defaults must come first because the struct starts uninitialised. The stopping tolerances
// are very tight so that two fits that sum their rows in different groupings can still be compared
// to 1e-10.
tvx_options options_of(int32_t family) {
  tvx_options o;
  tvx_default_options(&o);
  o.family = family;
  o.ridge = 0.5;
  o.gtol = 1e-12;
  o.relgtol = 1e-13;
  o.maxiter = 200;
  return o;
}

struct Fit {
  // Starts at -1, so a result that was never filled in cannot pass for success.
  int32_t status = -1;
  std::string message;
  std::vector<double> coef;
  tvx_info info{};
};

// A collective call: every rank has to make it, in the same order and with the same setting, each
// with its own block. When beta0 is given it has the layout of the result, the intercept first and
// then the p slopes.
Fit distributed(const Setting& s, Block& b, int64_t p, const tvx_options& o,
                const double* beta0 = nullptr) {
  Fit f;
  // The fill value is far from the coefficients expected here, so an entry the fit failed to write
  // shows up in the comparison.
  f.coef.assign(static_cast<std::size_t>(p + (s.intercept ? 1 : 0)), -7.0);
  const tvx_krylov_options k = krylov_of(s.solver);
  // Without prior weights and offsets the record is still passed, with both pointers null.
  tvx_observation_options obs{};
  if (s.observed) {
    obs.weights = b.weights.data();
    obs.offset = b.offset.data();
  }
  char message[512];
  f.status = tvx_mpi_fit(MPI_COMM_WORLD, &b.matrix, b.y.data(), &obs, beta0, &o, nullptr,
                         s.solver >= 0 ? &k : nullptr, nullptr, f.coef.data(), &f.info, message,
                         sizeof message, s.intercept ? 1u : 0u, 0u);
  f.message = message;
  return f;
}

// Each process fits all the rows by itself, with the same options and solver record as the
// distributed call and no MPI involved. The block has to outlive the call because the descriptor
// points into it.
Fit single(const Setting& s, const Problem& pr, const tvx_options& o) {
  Block all = rows_of(pr, 0, pr.n, s.csc);
  Fit f;
  f.coef.assign(static_cast<std::size_t>(pr.p + (s.intercept ? 1 : 0)), 0.0);
  const tvx_krylov_options k = krylov_of(s.solver);
  tvx_observation_options obs{};
  if (s.observed) {
    obs.weights = all.weights.data();
    obs.offset = all.offset.data();
  }
  char message[512];
  f.status = tvx_fit_observed(&all.matrix, all.y.data(), nullptr, &o, nullptr,
                              s.solver >= 0 ? &k : nullptr, nullptr, &obs, f.coef.data(), &f.info,
                              nullptr, 0, nullptr, message, sizeof message,
                              s.intercept ? 1u : 0u, 0u, nullptr, NAN, nullptr);
  f.message = message;
  return f;
}

// The gradient of the penalised objective, written out for the canonical
// links: sum_i a_i (mu_i - y_i) x~_i + ridge * beta (intercept unpenalised).
std::vector<double> gradient(const Setting& s, const Problem& pr, double ridge,
                             const std::vector<double>& beta) {
  // Slope j is stored at j + off, since slot 0 holds the intercept when there is one.
  const int64_t off = s.intercept ? 1 : 0;
  std::vector<double> g(beta.size(), 0.0);
  for (int64_t i = 0; i < pr.n; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    double eta = (s.intercept ? beta[0] : 0.0) + (s.observed ? pr.offset[k] : 0.0);
    for (int64_t j = 0; j < pr.p; ++j) {
      eta += pr.x[static_cast<std::size_t>(j * pr.n + i)] * beta[static_cast<std::size_t>(j + off)];
    }
    // The Gaussian family keeps this identity link; the two branches below replace it for the
    // other families. A setting with a new family needs its own branch here and in make_problem.
    double mu = eta;
    if (s.family == TVX_BINOMIAL) mu = 1.0 / (1.0 + std::exp(-eta));
    if (s.family == TVX_POISSON) mu = std::exp(eta);
    const double r = (s.observed ? pr.weights[k] : 1.0) * (mu - pr.y[k]);
    if (s.intercept) g[0] += r;
    for (int64_t j = 0; j < pr.p; ++j) {
      g[static_cast<std::size_t>(j + off)] += r * pr.x[static_cast<std::size_t>(j * pr.n + i)];
    }
  }
  // Starting at off leaves the intercept without a penalty. With ridge 0.5, a slope of 2 adds 1 to
  // its component.
  for (std::size_t j = static_cast<std::size_t>(off); j < g.size(); ++j) g[j] += ridge * beta[j];
  return g;
}

// An empty vector gives 0.
double max_abs(const std::vector<double>& v) {
  double m = 0.0;
  for (const double x : v) m = std::max(m, std::fabs(x));
  return m;
}

// The columns after the solver are csc, observed and intercept. Each of the three families runs
// with the spectral default and with explicit solvers, on both storages, and the last two rows
// drop the intercept.
const Setting kSettings[] = {
    {"logistic dense spectral", TVX_BINOMIAL, -1, false, false, true},
    {"logistic csc spectral weighted", TVX_BINOMIAL, -1, true, true, true},
    {"logistic csc cg", TVX_BINOMIAL, TVX_SOLVER_CG, true, false, true},
    {"logistic dense cholesky weighted", TVX_BINOMIAL, TVX_SOLVER_CHOLESKY, false, true, true},
    {"poisson dense spectral weighted", TVX_POISSON, -1, false, true, true},
    {"poisson csc cholesky", TVX_POISSON, TVX_SOLVER_CHOLESKY, true, false, true},
    {"poisson dense cr weighted", TVX_POISSON, TVX_SOLVER_CR, false, true, true},
    {"poisson csc accelerated", TVX_POISSON, TVX_SOLVER_ACCELERATED, true, false, true},
    {"gaussian csc spectral weighted", TVX_GAUSSIAN, -1, true, true, true},
    {"gaussian dense cg weighted", TVX_GAUSSIAN, TVX_SOLVER_CG, false, true, true},
    {"gaussian csc cholesky", TVX_GAUSSIAN, TVX_SOLVER_CHOLESKY, true, false, true},
    {"logistic dense spectral no intercept", TVX_BINOMIAL, -1, false, false, false},
    {"poisson csc cg no intercept weighted", TVX_POISSON, TVX_SOLVER_CG, true, true, false},
};

// Three separate checks for each setting: agreement with one process, a vanishing gradient
// computed without the library, and identical bits on a repeat and across ranks. The first two
// allow for rounding, the last does not.
TEST(MpiFit, MatchesTheSingleProcessFitAndRepeatsBitForBit) {
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(s.name);
    // Without an intercept a constant column gives the start, as it does on one process.
    const Problem pr = make_problem(s.family, 203, 7, 11u + static_cast<unsigned>(s.family),
                                    !s.intercept);
    const tvx_options o = options_of(s.family);
    Block b = my_rows(pr, s.csc);
    const Fit ref = single(s, pr, o);
    ASSERT_EQ(ref.status, 0) << ref.message;
    const Fit a = distributed(s, b, pr.p, o);
    ASSERT_EQ(a.status, 0) << a.message;
    EXPECT_EQ(a.info.converged, 1);
    // The tolerance is absolute while the coefficients stay below 1 and grows with the largest one
    // beyond that.
    const double scale = std::max(1.0, max_abs(ref.coef));
    for (std::size_t j = 0; j < a.coef.size(); ++j) {
      EXPECT_LE(std::fabs(a.coef[j] - ref.coef[j]), 1e-10 * scale) << "coefficient " << j;
    }
    EXPECT_NEAR(a.info.loss, ref.info.loss, 1e-12 * std::fabs(ref.info.loss));
    // Uses all the rows of the problem rather than this rank's block, so each process checks the
    // global optimum even if both fits shared the same mistake.
    EXPECT_LE(max_abs(gradient(s, pr, o.ridge, a.coef)), 1e-9);

    // Runs on the same block and options, so a difference can only come from the computation or
    // the order of the reductions. The bytes are compared because a tolerance would hide a change
    // in summation order.
    const Fit again = distributed(s, b, pr.p, o);
    ASSERT_EQ(again.status, 0);
    EXPECT_EQ(std::memcmp(a.coef.data(), again.coef.data(), a.coef.size() * sizeof(double)), 0);
    EXPECT_EQ(a.info.iterations, again.info.iterations);
    EXPECT_EQ(a.info.inner_iterations, again.info.inner_iterations);
    EXPECT_EQ(std::memcmp(&a.info.loss, &again.info.loss, sizeof(double)), 0);

    // Every process holds rank 0's bits.
    std::vector<double> leading = a.coef;
    // The broadcast overwrites its buffer on the other ranks, hence the copy; each rank then
    // compares rank 0's coefficients with its own.
    MPI_Bcast(leading.data(), static_cast<int>(leading.size()), MPI_DOUBLE, 0, MPI_COMM_WORLD);
    EXPECT_EQ(std::memcmp(leading.data(), a.coef.data(), a.coef.size() * sizeof(double)), 0);
  }
}

TEST(MpiFit, LeavesItsInputsUntouchedAndStartsFromBeta0) {
  const Setting s{"poisson dense spectral weighted", TVX_POISSON, -1, false, true, true};
  const Problem pr = make_problem(s.family, 150, 5, 3u, false);
  const tvx_options o = options_of(s.family);
  Block b = my_rows(pr, false);
  // The vectors are copied in full, but the copied descriptor still points into b, so the checks
  // below compare the vectors and not the descriptor.
  const Block before = b;
  // Six values for five columns: the intercept and then the slopes.
  const std::vector<double> beta0 = {0.1, 0.0, -0.1, 0.2, 0.0, 0.05};
  const Fit from_start = distributed(s, b, pr.p, o, beta0.data());
  ASSERT_EQ(from_start.status, 0) << from_start.message;
  EXPECT_EQ(b.dense, before.dense);
  EXPECT_EQ(b.y, before.y);
  EXPECT_EQ(b.weights, before.weights);
  EXPECT_EQ(b.offset, before.offset);
  // The second fit has no starting point. Both must end at the same optimum, so only a small
  // difference from the different paths is allowed.
  const Fit plain = distributed(s, b, pr.p, o);
  ASSERT_EQ(plain.status, 0);
  for (std::size_t j = 0; j < plain.coef.size(); ++j) {
    EXPECT_NEAR(from_start.coef[j], plain.coef[j], 1e-9);
  }
}

// A fault placed on the last process (the only one with one process).
struct Fault {
  const char* name;
  const char* expected;  // part of the message every process must return
  bool needs_two;        // a difference between processes: nothing to differ with one
  // Receives the caller's own objects. A change to the data has to be made in place, because the
  // descriptor and the observation record already point at those vectors and resizing could move
  // them.
  void (*apply)(Block& b, tvx_options& o, tvx_krylov_options& k, tvx_observation_options& obs);
};

// The expected message is about a hook being set, not about what it returns.
int32_t refuse_all(void*) { return 1; }

// The first nine faults are wrong on their own and run with any number of processes; the last two
// exist only as a disagreement between ranks.
const Fault kFaults[] = {
    {"non-finite X", "X must be finite", false,
     [](Block& b, tvx_options&, tvx_krylov_options&, tvx_observation_options&) {
       // Row 3 of the first column in the last rank's block. The test uses dense storage, so the
       // CSC arrays can stay as they are.
       b.dense[3] = NAN;
     }},
    {"response outside the family", "0 <= y <= trials", false,
     [](Block& b, tvx_options&, tvx_krylov_options&, tvx_observation_options&) { b.y[1] = 2.0; }},
    {"negative weight", "weights must be finite and nonnegative", false,
     [](Block& b, tvx_options&, tvx_krylov_options&, tvx_observation_options&) {
       b.weights[0] = -1.0;
     }},
    {"every weight zero", "weights must not all be zero", false,
     [](Block& b, tvx_options&, tvx_krylov_options&, tvx_observation_options&) {
       // Only the last rank's weights are cleared while the other ranks keep positive ones, and
       // the call must still fail. The rule applies to each block, not to the total over all
       // processes.
       std::fill(b.weights.begin(), b.weights.end(), 0.0);
     }},
    {"non-finite offset", "offset must be finite", false,
     [](Block& b, tvx_options&, tvx_krylov_options&, tvx_observation_options&) {
       b.offset[2] = INFINITY;
     }},
    {"broken shard descriptor", "require n > 0", false,
     [](Block& b, tvx_options&, tvx_krylov_options&, tvx_observation_options&) {
       // Only the descriptor changes; the block's row count and arrays keep their size.
       b.matrix.n = 0;
     }},
    {"a solver over observations", "solver not supported across processes", false,
     [](Block&, tvx_options&, tvx_krylov_options& k, tvx_observation_options&) {
       k.solver = TVX_SOLVER_LSQR;
     }},
    {"the Nystrom solver", "Nystrom solver (7) is not supported across processes", false,
     [](Block&, tvx_options&, tvx_krylov_options& k, tvx_observation_options&) {
       k.solver = TVX_SOLVER_NYSTROM;
     }},
    {"an interrupt hook", "interrupt hook is not supported", false,
     [](Block&, tvx_options&, tvx_krylov_options&, tvx_observation_options& obs) {
       obs.interrupt = refuse_all;
     }},
    {"another p", "p differs between processes", true,
     [](Block& b, tvx_options&, tvx_krylov_options&, tvx_observation_options&) {
       b.matrix.p -= 1;
     }},
    {"another ridge", "differ from those of rank 0", true,
     [](Block&, tvx_options& o, tvx_krylov_options&, tvx_observation_options&) { o.ridge = 2.0; }},
};

TEST(MpiFit, AFaultOnOneProcessStopsEveryProcessWithTheSameMessage) {
  const int last = world_size() - 1;
  const Problem pr = make_problem(TVX_BINOMIAL, 120, 4, 5u, false);
  for (const Fault& fault : kFaults) {
    SCOPED_TRACE(fault.name);
    // The test depends only on the world size, so all ranks skip the same faults and their
    // collective calls stay matched.
    if (fault.needs_two && world_size() == 1) continue;
    Block b = my_rows(pr, false);
    tvx_options o = options_of(TVX_BINOMIAL);
    tvx_krylov_options k = krylov_of(TVX_SOLVER_CG);
    tvx_observation_options obs{};
    obs.weights = b.weights.data();
    obs.offset = b.offset.data();
    // The other ranks pass valid arguments, so they can return the error only if it reached them
    // from the last rank.
    if (world_rank() == last) fault.apply(b, o, k, obs);
    std::vector<double> coef(5, -7.0);
    tvx_info info;
    // Filling the summary with a nonzero pattern makes the zero checked below proof that the
    // failed call cleared it.
    std::memset(&info, 0x5a, sizeof info);
    char message[512];
    const int32_t status =
        tvx_mpi_fit(MPI_COMM_WORLD, &b.matrix, b.y.data(), &obs, nullptr, &o, nullptr, &k,
                    nullptr, coef.data(), &info, message, sizeof message, 1u, 0u);
    EXPECT_EQ(status, 1);
    const std::string text = message;
    EXPECT_NE(text.find(fault.expected), std::string::npos) << text;
    // Every process finds another p; only the last one has another ridge.
    const bool everyone = std::string(fault.name) == "another p";
    // Searching backwards from position 0 tests for a prefix. With four processes the text must
    // begin with "rank 3: " for another ridge and with "rank 0: " for another p.
    EXPECT_EQ(text.rfind("rank " + std::to_string(everyone ? 0 : last) + ": ", 0), 0u) << text;
    // Caller memory: coefficients untouched, the summary cleared.
    EXPECT_EQ(coef, std::vector<double>(5, -7.0));
    EXPECT_EQ(info.iterations, 0);
    // Every process returned rank 0's words.
    char leading[512];
    std::memcpy(leading, message, sizeof leading);
    MPI_Bcast(leading, static_cast<int>(sizeof leading), MPI_CHAR, 0, MPI_COMM_WORLD);
    EXPECT_STREQ(leading, message);
  }
}

TEST(MpiFit, CountsItsCommunication) {
  const Setting s{"logistic csc cg", TVX_BINOMIAL, TVX_SOLVER_CG, true, false, true};
  const Problem pr = make_problem(s.family, 100, 6, 9u, false);
  Block b = my_rows(pr, true);
  const Fit f = distributed(s, b, pr.p, options_of(s.family));
  ASSERT_EQ(f.status, 0) << f.message;
  // Starting at -1 makes a counter that was never written fail the checks below.
  int64_t reductions = -1;
  int64_t sent = -1;
  int64_t received = -1;
  // Reports on the most recent distributed fit, so no other fit may come between that call and
  // this one.
  tvx_mpi_last_counts(&reductions, &sent, &received);
  // At least one reduction per product with X~' (one per outer and inner iteration).
  EXPECT_GE(reductions, f.info.iterations + f.info.inner_iterations);
  if (world_size() == 1) {
    EXPECT_EQ(sent + received, 0);
  } else {
    // The counts are in bytes and a double takes 8, so a remainder would mean that something other
    // than whole doubles was sent.
    EXPECT_GT(sent + received, 0);
    // Whole vectors of doubles only.
    EXPECT_EQ(sent % 8, 0);
    EXPECT_EQ(received % 8, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // MPI has to be running before the rank is asked for below and before any test starts. That is
  // why the program has its own main.
  MPI_Init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  // One report, from rank 0; the other ranks' failures still set the exit status.
  if (world_rank() != 0) {
    ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
    // Release hands ownership of the printer back to the caller, which must delete it.
    delete listeners.Release(listeners.default_result_printer());
  }
  const int result = RUN_ALL_TESTS();
  int worst = 0;
  // Taking the maximum spreads one failure to all: if rank 2 returns 1 and the others 0, every
  // process exits with 1. It has to come before MPI_Finalize, after which no communication is
  // allowed.
  MPI_Allreduce(&result, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  MPI_Finalize();
  return worst;
}
