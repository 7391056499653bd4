// tvx_fit_path_batch on worker threads: the fits of one batch read the same
// caller arrays at once and each returns the bits of its own path call; a
// batch interrupted from the calling thread stops all its workers. Runs under
// ThreadSanitizer in the test command.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "driver/reference_glm.h"
#include "tavrix.h"
#include "tavrix_path.h"

namespace {

using reference::Problem;

// Sets both the number of weight vectors and the stride of the zeroed observations in make_setup,
// so each observation has weight zero in exactly one fit.
constexpr int kFits = 6;

struct Paths {
  Problem problem;
  std::vector<std::vector<double>> weights;
  std::vector<double> ridges;
  int values = 0;
  tvx_options options{};
  tvx_path_options path{};
};

// Builds one problem shared by all kFits fits; only the prior weights and the ridge values differ
// from fit to fit.
Paths make_setup(int family, int values = 4) {
  Paths s;
  s.values = values;
  s.problem = reference::make_problem(family, 3300, 20, true, false, 0.0, 90);
  s.problem.family_options();
  tvx_default_options(&s.options);
  s.options.family = family;
  tvx_default_path_options(&s.path);
  const std::size_t n = static_cast<std::size_t>(s.problem.n);
  for (int k = 0; k < kFits; ++k) {
    std::vector<double> w(n, 1.0);
    // Fit k drops observations k, k + 6, k + 12 and so on, as in interleaved cross-validation
    // folds.
    for (std::size_t i = static_cast<std::size_t>(k); i < n; i += kFits) w[i] = 0.0;
    s.weights.push_back(std::move(w));
    // Ridges are stored fit by fit, each run halving from 8 + k: fit 1 with four values gets 9,
    // 4.5, 2.25, 1.125. The int shift limits values to 31.
    for (int l = 0; l < values; ++l) s.ridges.push_back((8.0 + k) / (1 << l));
  }
  return s;
}

// Sizes coef for P coefficients per ridge value per fit and returns the batch status. The infos
// are discarded, so callers compare coefficients only.
int run(Paths& s, int csc_or_dense, int threads, const tvx_observation_options* obs,
        std::vector<double>& coef, char* message, std::size_t size) {
  const tvx_matrix m = s.problem.matrix(csc_or_dense == 1);
  std::vector<const double*> w;
  for (const auto& v : s.weights) w.push_back(v.data());
  // Passed for CSC input only; dense runs hand over a null Krylov record, so the storage flag also
  // switches the solver settings.
  const tvx_krylov_options cg{0, 1, 0.1, 0.0};
  coef.assign(static_cast<std::size_t>(s.problem.P() * s.values) * kFits, 0.0);
  std::vector<tvx_info> info(static_cast<std::size_t>(s.values) * kFits);
  return tvx_fit_path_batch(&m, s.problem.y.data(), nullptr, &s.options,
                            s.problem.family_options(), csc_or_dense == 1 ? &cg : nullptr,
                            nullptr, obs, kFits, w.data(), s.ridges.data(), s.values, &s.path,
                            threads, coef.data(), info.data(), message, size, 1u, 0u);
}

TEST(ConcurrentPathBatch, WorkersGiveTheSerialBits) {
  for (const int family : {1, 3}) {
    for (const int csc : {0, 1}) {
      SCOPED_TRACE("family " + std::to_string(family) + (csc ? " csc" : " dense"));
      Paths s = make_setup(family);
      std::vector<double> serial, parallel;
      char message[128] = "";
      ASSERT_EQ(run(s, csc, 1, nullptr, serial, message, sizeof message), 0) << message;
      ASSERT_EQ(run(s, csc, 4, nullptr, parallel, message, sizeof message), 0) << message;
      // memcmp compares bits, so even 0.0 against -0.0 would fail.
      EXPECT_EQ(std::memcmp(serial.data(), parallel.data(), serial.size() * sizeof(double)), 0);
    }
  }
}

// Two batches at once from two caller threads, each with its own hook: one
// stops at the hook's second question, the other runs to the end.
std::atomic<int> foreign_calls{0};

// calls is a plain int, which suffices only while the owner thread alone asks; foreign_calls is
// atomic because it must count questions from other threads.
struct Hook {
  std::thread::id owner;
  int calls = 0;
  int limit = 0;
};

int32_t ask(void* data) {
  Hook& hook = *static_cast<Hook*>(data);
  if (std::this_thread::get_id() != hook.owner) foreign_calls.fetch_add(1);
  // With limit 1 the first question returns 0 and the second returns 1, which requests the stop.
  return ++hook.calls > hook.limit ? 1 : 0;
}

TEST(ConcurrentPathBatch, InterruptedBatchBesideARunningOne) {
  Paths stopped = make_setup(1, 30);
  // Tiny tolerances and 30 ridge values give this batch far more work than the other, so it should
  // still be running when the second question comes.
  stopped.options.gtol = 1e-12;
  stopped.options.relgtol = 1e-300;
  stopped.path.gap_reltol = 0.0;
  Paths running = make_setup(1);
  std::vector<double> expected;
  char message[128] = "";
  ASSERT_EQ(run(running, 1, 1, nullptr, expected, message, sizeof message), 0);

  int stopped_status = -1, running_status = -1;
  std::string stopped_message;
  std::vector<double> running_coef;
  std::thread a([&] {
    // Built inside the thread, so owner is the thread that calls the batch, not the test's main
    // thread.
    Hook hook{std::this_thread::get_id(), 0, 1};
    const tvx_observation_options obs{nullptr, nullptr, ask, &hook};
    std::vector<double> coef;
    char text[128] = "";
    stopped_status = run(stopped, 1, 3, &obs, coef, text, sizeof text);
    stopped_message = text;
  });
  std::thread b([&] {
    // A limit of 2^30 questions is out of practical reach, so this hook never interrupts.
    Hook hook{std::this_thread::get_id(), 0, 1 << 30};
    const tvx_observation_options obs{nullptr, nullptr, ask, &hook};
    char text[128] = "";
    running_status = run(running, 1, 3, &obs, running_coef, text, sizeof text);
  });
  // Both joins must precede the checks, which read variables the threads write without locks.
  a.join();
  b.join();
  EXPECT_EQ(stopped_status, TVX_STATUS_INTERRUPTED);
  EXPECT_EQ(stopped_message, "interrupted");
  EXPECT_EQ(running_status, 0);
  EXPECT_EQ(running_coef, expected);
  EXPECT_EQ(foreign_calls.load(), 0);
}

}  // namespace
