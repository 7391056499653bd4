// tvx_fit_path_batch: every fit of a batch is its own tvx_fit_path_options
// call bit for bit, for any number of threads; the lowest-numbered failing fit
// decides the status and message; an interrupt from the caller's hook ends
// every fit; bad arguments fail before anything is written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "driver/reference_glm.h"
#include "tavrix.h"
#include "tavrix_path.h"

namespace {

using reference::Problem;

// Four folds plus the fit on all rows make the five fits of a full batch.
constexpr int kFolds = 4;
// Prefills coefficient buffers so that a write can be detected. The value is exact in binary, so
// comparing with == is reliable.
constexpr double kSentinel = -7.25;

// A cross-validation batch: fit 0 on all rows (the shared weights), fits 1..K
// with one fold's rows weighted zero and the ridges scaled by the rows kept.
struct Batch {
  Problem problem;
  bool csc = false;
  tvx_options options{};
  tvx_krylov_options krylov{};
  bool use_krylov = false;
  tvx_path_options path{};
  // observations() hands out raw pointers into these two vectors, so they must not be resized or
  // destroyed while a record taken from it is in use.
  std::vector<double> shared_weights, offset;
  std::vector<std::vector<double>> fold_weights;  // empty vector: the shared weights
  // Fit k owns the nridge consecutive values from k * nridge, the same fit-by-fit order as the
  // output arrays.
  std::vector<double> ridges;                     // nridge x nfit
  std::int64_t nridge = 0;

  std::int64_t nfit() const { return static_cast<std::int64_t>(fold_weights.size()); }
  // Coefficients one fit writes, P per ridge value. Fit k's part of a batch's output therefore
  // starts at k * block().
  std::size_t block() const { return static_cast<std::size_t>(problem.P() * nridge); }
  tvx_observation_options observations() const {
    return {shared_weights.data(), offset.data(), nullptr, nullptr};
  }
  // An empty vector becomes a null entry, which asks the batch for the shared weights. The other
  // pointers refer into fold_weights, so the batch has to outlive the call that receives them.
  std::vector<const double*> weight_pointers() const {
    std::vector<const double*> out;
    for (const auto& w : fold_weights) out.push_back(w.empty() ? nullptr : w.data());
    return out;
  }
};

// values ridges per fit, log-spaced from 30 down by a factor 10 every 5.
Batch make_batch(int family, bool csc, int solver, std::uint64_t seed, int values = 5) {
  Batch b;
  b.problem = reference::make_problem(family, 3600, 24, true, false, 0.0, seed);
  b.problem.family_options();
  b.csc = csc;
  tvx_default_options(&b.options);
  b.options.family = family;
  // A negative solver is still stored in the record below, but this flag makes the callers pass a
  // null record instead, so the value is never handed over.
  b.use_krylov = solver >= 0;
  b.krylov = {solver, 1, 0.1, 0.0};
  tvx_default_path_options(&b.path);
  const std::size_t n = static_cast<std::size_t>(b.problem.n);
  b.shared_weights.resize(n);
  b.offset.resize(n);
  std::vector<int> fold(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Every ninth row has weight zero even in the full fit. The others cycle through 0.5, 1.5 and
    // 2.5, so row 1 gets 1.5 and row 3 gets 0.5.
    b.shared_weights[i] = i % 9 == 0 ? 0.0 : 0.5 + static_cast<double>(i % 3);
    // Family 11 gets no offset, since its inverse link needs a positive predictor and the sine
    // would go negative.
    b.offset[i] = family == 11 ? 0.0 : 0.1 * std::sin(0.3 * static_cast<double>(i));
    // The i / 5 term shifts the pattern every five rows so that folds do not simply follow i % 4:
    // rows 0 to 6 fall in folds 0, 3, 2, 1, 0, 0, 3.
    fold[i] = static_cast<int>((i * 7 + i / 5) % kFolds);
  }
  b.nridge = values;
  // Fit 0 is the empty vector, meaning the shared weights. It must come first because the ridge
  // scaling and the tests rely on that position.
  b.fold_weights.emplace_back();
  for (int k = 0; k < kFolds; ++k) {
    // Starting from the shared weights keeps their zero rows at zero in each fold fit as well.
    std::vector<double> w = b.shared_weights;
    for (std::size_t i = 0; i < n; ++i) {
      if (fold[i] == k) w[i] = 0.0;
    }
    b.fold_weights.push_back(std::move(w));
  }
  // Runs after fold_weights is filled, because nfit() is its size. With the defaults fit 0 gets
  // about 30, 18.9, 11.9, 7.5 and 4.8, and a fold fit 0.75 times these, starting at 22.5.
  for (std::int64_t k = 0; k < b.nfit(); ++k) {
    const double scale = k == 0 ? 1.0 : 1.0 - 1.0 / kFolds;
    for (int l = 0; l < values; ++l) b.ridges.push_back(30.0 * std::pow(10.0, -0.2 * l) * scale);
  }
  return b;
}

struct Outcome {
  int status = -1;
  std::string message;
  std::vector<double> coef;
  std::vector<tvx_info> info;
};

// Runs the whole batch into prefilled buffers. A caller may replace the observation record, for
// instance to add a hook; otherwise the batch's shared weights and offsets are used.
Outcome run_batch(Batch& b, int threads, const tvx_observation_options* observations = nullptr) {
  const tvx_matrix m = b.problem.matrix(b.csc);
  const tvx_observation_options shared = b.observations();
  const std::vector<const double*> weights = b.weight_pointers();
  Outcome out;
  out.coef.assign(b.block() * static_cast<std::size_t>(b.nfit()), kSentinel);
  out.info.assign(static_cast<std::size_t>(b.nridge * b.nfit()), tvx_info{});
  // Starts non-empty so that an empty message after success shows that the call cleared it.
  char message[256] = "untouched";
  out.status = tvx_fit_path_batch(
      &m, b.problem.y.data(), nullptr, &b.options, b.problem.family_options(),
      b.use_krylov ? &b.krylov : nullptr, nullptr, observations ? observations : &shared,
      b.nfit(), weights.data(), b.ridges.data(), b.nridge, &b.path, threads, out.coef.data(),
      out.info.data(), message, sizeof message, 1u, 0u);
  out.message = message;
  return out;
}

// Fit k alone through tvx_fit_path_options.
Outcome run_alone(Batch& b, std::int64_t k) {
  const tvx_matrix m = b.problem.matrix(b.csc);
  tvx_observation_options obs = b.observations();
  const std::vector<double>& w = b.fold_weights[static_cast<std::size_t>(k)];
  // Mirrors the batch's rule for a null entry: only a fit with its own weights replaces the shared
  // ones, and the offset stays common to all fits.
  if (!w.empty()) obs.weights = w.data();
  Outcome out;
  out.coef.assign(b.block(), kSentinel);
  out.info.assign(static_cast<std::size_t>(b.nridge), tvx_info{});
  char message[256] = "";
  out.status = tvx_fit_path_options(
      &m, b.problem.y.data(), nullptr, &b.options, b.problem.family_options(),
      b.use_krylov ? &b.krylov : nullptr, nullptr, &obs, b.ridges.data() + k * b.nridge,
      b.nridge, &b.path, out.coef.data(), out.info.data(), message, sizeof message, 1u, 0u);
  out.message = message;
  return out;
}

void expect_untouched(const Outcome& out) {
  // ASSERT stops this helper at the first changed value, so a wrongly written buffer gives one
  // failure instead of thousands. It does not end the calling test.
  for (const double c : out.coef) ASSERT_EQ(c, kSentinel);
  const tvx_info blank{};
  for (const tvx_info& info : out.info) ASSERT_EQ(std::memcmp(&info, &blank, sizeof info), 0);
}

struct Case {
  const char* name;
  int family;
  bool csc;
  int solver;  // -1: no Krylov record (spectral); 5: Cholesky, dense products through BLAS
};

TEST(PathBatch, EveryFitIsItsOwnCallBitForBit) {
  const Case cases[] = {{"logistic csc cg", 1, true, 0},
                        {"logistic dense cholesky", 1, false, 5},
                        {"poisson dense spectral", 3, false, -1},
                        {"binomial trials csc spectral", 13, true, -1},
                        {"gaussian csc cg", 0, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Batch b = make_batch(c.family, c.csc, c.solver, 40 + static_cast<std::uint64_t>(c.family));
    const std::vector<double> y_before = b.problem.y;
    const std::vector<std::vector<double>> weights_before = b.fold_weights;
    std::vector<Outcome> alone;
    // The separate calls give the expected bits and are computed once, then compared with every
    // thread count.
    for (std::int64_t k = 0; k < b.nfit(); ++k) {
      alone.push_back(run_alone(b, k));
      ASSERT_EQ(alone.back().status, 0) << alone.back().message;
    }
    // Folds differ from the full fit: the comparison is not between copies.
    ASSERT_NE(alone[0].coef, alone[1].coef);
    // Covers a single thread, fewer threads than the five fits, and 0, which the argument check
    // accepts.
    for (const int threads : {1, 2, 4, 0}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      const Outcome out = run_batch(b, threads);
      ASSERT_EQ(out.status, 0) << out.message;
      EXPECT_EQ(out.message, "");
      for (std::int64_t k = 0; k < b.nfit(); ++k) {
        SCOPED_TRACE("fit " + std::to_string(k));
        const std::size_t at = static_cast<std::size_t>(k) * b.block();
        // Compares bytes, not values within a tolerance, so even a sum taken in another order in
        // the last digit would show.
        EXPECT_EQ(std::memcmp(out.coef.data() + at, alone[static_cast<std::size_t>(k)].coef.data(),
                              b.block() * sizeof(double)),
                  0);
        EXPECT_EQ(std::memcmp(out.info.data() + k * b.nridge,
                              alone[static_cast<std::size_t>(k)].info.data(),
                              static_cast<std::size_t>(b.nridge) * sizeof(tvx_info)),
                  0);
      }
    }
    // The fits share these arrays, so a change by one of them could reach the others.
    EXPECT_EQ(b.problem.y, y_before);
    EXPECT_EQ(b.fold_weights, weights_before);
  }
}

// A null weights array gives every fit the shared weights; with one fit and
// one thread the batch is tvx_fit_path_options itself.
TEST(PathBatch, NullWeightsAreTheSharedOnes) {
  Batch b = make_batch(1, true, 0, 7);
  // Keeps only fit 0, whose empty weight vector makes run_alone use the shared weights, and below
  // only its five ridges.
  b.fold_weights.resize(1);
  b.ridges.resize(static_cast<std::size_t>(b.nridge));
  const Outcome alone = run_alone(b, 0);
  ASSERT_EQ(alone.status, 0);
  const tvx_matrix m = b.problem.matrix(true);
  const tvx_observation_options obs = b.observations();
  std::vector<double> coef(b.block() * 3, kSentinel);
  std::vector<tvx_info> info(static_cast<std::size_t>(b.nridge) * 3);
  std::vector<double> ridges;
  // Each of the three fits gets the same ridges, so all three blocks must equal the single call's
  // result.
  for (int k = 0; k < 3; ++k) ridges.insert(ridges.end(), b.ridges.begin(), b.ridges.end());
  char message[64] = "";
  ASSERT_EQ(tvx_fit_path_batch(&m, b.problem.y.data(), nullptr, &b.options,
                               b.problem.family_options(), &b.krylov, nullptr, &obs, 3, nullptr,
                               ridges.data(), b.nridge, &b.path, 3, coef.data(), info.data(),
                               message, sizeof message, 1u, 0u),
            0)
      << message;
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(std::memcmp(coef.data() + k * b.block(), alone.coef.data(),
                          b.block() * sizeof(double)),
              0);
  }
}

// Fit 2 has increasing ridges and fit 4 zero weights everywhere: fit 2's
// message, whatever the threads and however the workers were scheduled, and
// nothing written although fits 0, 1 and 3 succeed.
TEST(PathBatch, LowestFailingFitDecides) {
  Batch b = make_batch(1, true, 0, 11);
  // Swaps the second and fourth of fit 2's five ridges, giving about 22.5, 5.7, 9.0, 14.2, 3.6,
  // which rises after the second value. The 5 is make_batch's default number of ridges.
  std::swap(b.ridges[2 * 5 + 1], b.ridges[2 * 5 + 3]);
  std::fill(b.fold_weights[4].begin(), b.fold_weights[4].end(), 0.0);
  const Outcome alone = run_alone(b, 2);
  ASSERT_EQ(alone.status, 1);
  EXPECT_EQ(alone.message, "ridge values must be non-increasing");
  EXPECT_EQ(run_alone(b, 4).message, "weights must not all be zero");
  for (const int threads : {1, 2, 4, 5}) {
    // Repeats because the order in which workers reach fits 2 and 4 can differ between runs, while
    // the reported message must not.
    for (int repeat = 0; repeat < 3; ++repeat) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      const Outcome out = run_batch(b, threads);
      EXPECT_EQ(out.status, 1);
      EXPECT_EQ(out.message, alone.message);
      expect_untouched(out);
    }
  }
}

// The hook is asked only from the calling thread; its request ends every fit.
struct HookLog {
  std::thread::id caller;
  int calls = 0;
  int stop_after = 0;
  bool foreign = false;
};

int32_t stop_after(void* data) {
  HookLog& log = *static_cast<HookLog*>(data);
  if (std::this_thread::get_id() != log.caller) log.foreign = true;
  // Counts first, then compares: stop_after 0 stops at the first call and 1 at the second. Any
  // later call would be answered with 1 too, but would still raise the count.
  return ++log.calls > log.stop_after ? 1 : 0;
}

TEST(PathBatch, InterruptFromTheCallingThreadEndsEveryFit) {
  // Forty ridges per fit run from 30 down to about 4.8e-7 for fit 0.
  Batch b = make_batch(1, true, 0, 13, 40);
  // Tight stop rules at many values keep the fits busy for many polls.
  b.options.gtol = 1e-12;
  b.options.relgtol = 1e-300;
  b.path.gap_reltol = 0.0;
  b.krylov.krylov_rtol = 1e-10;
  for (const int threads : {1, 3}) {
    for (const int after : {0, 1}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", after " + std::to_string(after));
      // A fresh log per run, since both the count and the foreign flag only ever accumulate.
      HookLog log;
      log.caller = std::this_thread::get_id();
      log.stop_after = after;
      tvx_observation_options obs = b.observations();
      obs.interrupt = stop_after;
      obs.interrupt_data = &log;
      const Outcome out = run_batch(b, threads, &obs);
      EXPECT_EQ(out.status, TVX_STATUS_INTERRUPTED);
      EXPECT_EQ(out.message, "interrupted");
      EXPECT_FALSE(log.foreign);
      // Exact equality also shows that the hook is not asked again once it has requested the stop.
      EXPECT_EQ(log.calls, after + 1);
      expect_untouched(out);
    }
  }
}

TEST(PathBatch, BadArgumentsFailBeforeWriting) {
  Batch b = make_batch(0, false, -1, 17);
  const tvx_matrix m = b.problem.matrix(false);
  const tvx_observation_options obs = b.observations();
  const std::vector<const double*> weights = b.weight_pointers();
  const std::vector<double> y_before = b.problem.y;
  // The broken path and matrix are altered copies, so the valid ones stay usable in the other
  // cases.
  tvx_path_options bad_path = b.path;
  bad_path.predictor = 2;
  tvx_matrix bad_matrix = m;
  bad_matrix.storage = 9;
  struct Bad {
    const char* message;
    const tvx_matrix* matrix;
    const double* ridges;
    std::int64_t nfit;
    std::int64_t nridge;
    int threads;
    const tvx_path_options* path;
    uint32_t intercept;
    bool null_coef;
  };
  const double* r = b.ridges.data();
  const std::int64_t K = b.nfit(), L = b.nridge;
  // Each row spoils one argument of an otherwise valid call, so its message can only come from
  // that argument.
  const Bad cases[] = {
      {"null required argument", nullptr, r, K, L, 0, &b.path, 1u, false},
      {"null required argument", &m, nullptr, K, L, 0, &b.path, 1u, false},
      {"null required argument", &m, r, K, L, 0, &b.path, 1u, true},
      {"intercept flags must be boolean", &m, r, K, L, 0, &b.path, 2u, false},
      {"path predictor must be 0 or 1", &m, r, K, L, 0, &bad_path, 1u, false},
      {"number of fits must be at least 1", &m, r, 0, L, 0, &b.path, 1u, false},
      {"threads must be >= 0", &m, r, K, L, -1, &b.path, 1u, false},
      {"ridge path must not be empty", &m, r, K, 0, 2, &b.path, 1u, false},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.message);
    Outcome out;
    // Sized from the valid K and L, not from the case's own counts, so rows passing 0 fits or 0
    // ridges still have a full buffer to check.
    out.coef.assign(b.block() * static_cast<std::size_t>(K), kSentinel);
    out.info.assign(static_cast<std::size_t>(L * K), tvx_info{});
    char message[128] = "stale";
    const int status = tvx_fit_path_batch(
        c.matrix, b.problem.y.data(), nullptr, &b.options, b.problem.family_options(), nullptr,
        nullptr, &obs, c.nfit, weights.data(), c.ridges, c.nridge, c.path, c.threads,
        c.null_coef ? nullptr : out.coef.data(), out.info.data(), message, sizeof message,
        c.intercept, 0u);
    EXPECT_EQ(status, 1);
    EXPECT_STREQ(message, c.message);
    expect_untouched(out);
  }
  // A descriptor the fits reject: the message of fit 0 alone, nothing written.
  Outcome out;
  out.coef.assign(b.block() * static_cast<std::size_t>(K), kSentinel);
  out.info.assign(static_cast<std::size_t>(L * K), tvx_info{});
  char message[128] = "";
  char alone[128] = "";
  std::vector<double> one(b.block(), kSentinel);
  std::vector<tvx_info> one_info(static_cast<std::size_t>(L));
  EXPECT_EQ(tvx_fit_path_options(&bad_matrix, b.problem.y.data(), nullptr, &b.options, nullptr,
                                 nullptr, nullptr, &obs, r, L, &b.path, one.data(),
                                 one_info.data(), alone, sizeof alone, 1u, 0u),
            1);
  // Every fit gets the same bad descriptor, so all of them would fail and fit 0, the lowest,
  // decides. Its weights entry is null and its ridges start at r, which matches the single call
  // above.
  EXPECT_EQ(tvx_fit_path_batch(&bad_matrix, b.problem.y.data(), nullptr, &b.options, nullptr,
                               nullptr, nullptr, &obs, K, weights.data(), r, L, &b.path, 4,
                               out.coef.data(), out.info.data(), message, sizeof message, 1u, 0u),
            1);
  EXPECT_STREQ(message, alone);
  expect_untouched(out);
  EXPECT_EQ(b.problem.y, y_before);
}

}  // namespace
