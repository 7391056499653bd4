// tvx_fit_path_batch: several ridge paths of one design, each fitted whole by
// one thread. Every fit is the call tvx_fit_path_options would make for it;
// only the interrupt hook differs, and a hook never changes a rounding.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(_OPENMP)
#include <omp.h>
#endif

#include "common/interrupt.h"
#include "common/parallel.h"
#include "driver/fit_observed.h"
#include "native/failure.h"
#include "native/path_settings.h"
#include "tavrix.h"
#include "tavrix_path.h"

namespace {

// What one fit ended with: a status of the entry points and its message.
struct Outcome {
  std::int32_t status = 0;
  std::string message;
};

// Shared between the calling thread and the workers.
struct Batch {
  std::atomic<bool> stop{false};                // the caller's hook asked to stop
  std::atomic<std::int64_t> first_failed{0};    // lowest failed fit so far; count: none
  std::atomic<std::int64_t> next{0};            // next fit to hand out

  // A fit numbered above a failed one cannot change the call's result.
  bool abandoned(std::int64_t fit) const {
    return stop.load(std::memory_order_relaxed) ||
           first_failed.load(std::memory_order_relaxed) < fit;
  }
  void failed(std::int64_t fit) {
    std::int64_t seen = first_failed.load(std::memory_order_relaxed);
    while (fit < seen && !first_failed.compare_exchange_weak(seen, fit)) {
    }
  }
};

// The hook of one fit on a worker: it reads flags only, never the caller's hook.
struct FitHook {
  const Batch* batch = nullptr;
  std::int64_t fit = 0;
};

std::int32_t worker_hook(void* data) {
  const FitHook& hook = *static_cast<const FitHook*>(data);
  return hook.batch->abandoned(hook.fit) ? 1 : 0;
}

// Everything the fits share, checked once by the entry point.
struct Shared {
  const tvx_matrix* matrix;
  const double* y;
  const double* beta0;
  const tvx_options* options;
  const tvx_family_options* family_options;
  const tvx_krylov_options* krylov;
  const tvx_stop_options* stop;
  const tvx_observation_options* observations;  // never null here
  const double* const* weights;
  const double* ridges;
  std::int64_t nridge;
  tavrix::PathSettings settings;
  bool intercept;
  bool penalize_intercept;
  double* coef;       // P x nridge per fit, or a dummy when the sizes are not sane
  tvx_info* info;     // nridge per fit
  std::size_t block;  // doubles of coef per fit (0 with the dummy)
};

// Runs fit k with the given hook and records how it ended.
Outcome run_fit(const Shared& s, std::int64_t k, tvx_interrupt_callback hook, void* hook_data) {
  Outcome outcome;
  tvx_observation_options observations = *s.observations;
  if (s.weights != nullptr && s.weights[k] != nullptr) observations.weights = s.weights[k];
  observations.interrupt = hook;
  observations.interrupt_data = hook_data;
  const std::size_t fit = static_cast<std::size_t>(k);
  const std::size_t values = s.nridge > 0 ? static_cast<std::size_t>(s.nridge) : 0;
  outcome.status = tavrix::guarded_interruptible_call(nullptr, 0, "", [&] {
    try {
      tavrix::fit_path(*s.matrix, s.y, s.beta0, *s.options, s.family_options, s.krylov, s.stop,
                       &observations, s.ridges + fit * values, s.nridge,
                       s.coef + fit * s.block, s.info + fit * values, s.intercept,
                       s.penalize_intercept, s.settings);
    } catch (const std::exception& e) {
      outcome.message = e.what();
      throw;
    } catch (...) {
      outcome.message = "unknown native error";
      throw;
    }
  });
  return outcome;
}

// One after another on the calling thread, as separate calls would run them.
void run_in_order(const Shared& s, std::int64_t count, std::vector<Outcome>& outcomes) {
  const tvx_observation_options& o = *s.observations;
  for (std::int64_t k = 0; k < count; ++k) {
    outcomes[static_cast<std::size_t>(k)] = run_fit(s, k, o.interrupt, o.interrupt_data);
    if (outcomes[static_cast<std::size_t>(k)].status != 0) return;
  }
}

// Workers take fits in order; the calling thread asks the caller's hook and
// raises the flag every fit's own hook reads.
void run_concurrently(const Shared& s, std::int64_t count, int workers,
                      std::vector<Outcome>& outcomes) {
  Batch batch;
  batch.first_failed.store(count);
  std::vector<FitHook> hooks(static_cast<std::size_t>(count));
  for (std::int64_t k = 0; k < count; ++k) hooks[static_cast<std::size_t>(k)] = {&batch, k};

  std::mutex mutex;
  std::condition_variable finished_cv;
  int finished = 0;
  const auto work = [&] {
    {
      const tavrix::ProductsOnThisThread local;
      for (;;) {
        const std::int64_t k = batch.next.fetch_add(1);
        if (k >= count) break;
        Outcome& outcome = outcomes[static_cast<std::size_t>(k)];
        if (batch.abandoned(k)) {
          outcome.status = TVX_STATUS_INTERRUPTED;
          continue;
        }
        outcome = run_fit(s, k, worker_hook, &hooks[static_cast<std::size_t>(k)]);
        if (outcome.status == 1 || outcome.status == 2) batch.failed(k);
      }
    }
    const std::lock_guard<std::mutex> lock(mutex);
    ++finished;
    finished_cv.notify_one();
  };

  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(workers));
  try {
    for (int t = 0; t < workers; ++t) threads.emplace_back(work);
  } catch (...) {
    // No thread to be had: stop those that started and report the failure.
    batch.stop.store(true);
    for (std::thread& thread : threads) thread.join();
    throw;
  }

  const tvx_observation_options& o = *s.observations;
  const int started = static_cast<int>(threads.size());
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (finished_cv.wait_for(lock, std::chrono::milliseconds(20),
                               [&] { return finished == started; })) {
        break;
      }
    }
    if (o.interrupt != nullptr && !batch.stop.load() && o.interrupt(o.interrupt_data) != 0) {
      batch.stop.store(true);
    }
  }
  for (std::thread& thread : threads) thread.join();
  if (batch.stop.load()) throw tavrix::Interrupted();
}

int default_threads() {
#if defined(_OPENMP)
  return std::max(1, omp_get_max_threads());
#else
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
#endif
}

}  // namespace

// Present when the process has OpenBLAS (R's BLAS may be another library).
extern "C" int openblas_get_num_threads(void) __attribute__((weak));

namespace {

// Dense products belong to BLAS. A BLAS with threads of its own already spreads
// each fit over the cores, and OpenBLAS called from several fits at once makes
// them queue for its one pool (measured: ten dense folds took 6-9 times longer
// at 2 and 15 threads than in order), so by default dense fits run in order.
bool blas_runs_threads() {
  return openblas_get_num_threads != nullptr && openblas_get_num_threads() > 1;
}


// Doubles of coefficients per fit, or 0 when the sizes cannot describe a
// valid fit (the fit's own checks then reject the record before writing).
std::size_t coefficient_block(const tvx_matrix& matrix, bool intercept, std::int64_t nridge,
                              std::int64_t nfit) {
  if (matrix.p < 0 || nridge < 1) return 0;
  const std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 2;
  const std::int64_t P = matrix.p + (intercept ? 1 : 0);
  if (P > limit / nridge || P * nridge > limit / nfit) return 0;
  return static_cast<std::size_t>(P * nridge);
}

}  // namespace

extern "C" {

TVX_API int32_t tvx_fit_path_batch(const tvx_matrix* matrix, const double* y,
                                   const double* beta0, const tvx_options* options,
                                   const tvx_family_options* family_options,
                                   const tvx_krylov_options* krylov,
                                   const tvx_stop_options* stop,
                                   const tvx_observation_options* observations, int64_t nfit,
                                   const double* const* weights, const double* ridges,
                                   int64_t nridge, const tvx_path_options* path, int32_t threads,
                                   double* coef, tvx_info* info, char* message,
                                   size_t message_size, uint32_t intercept,
                                   uint32_t penalize_intercept) {
  std::int32_t status = 0;
  std::string failure;
  const std::int32_t call_status = tavrix::guarded_interruptible_call(
      message, message_size, "unknown native error", [&] {
        if (message != nullptr && message_size != 0) message[0] = '\0';
        const tavrix::PathSettings settings = tavrix::checked_path_arguments(
            matrix, y, options, ridges, coef, info, intercept, penalize_intercept, path);
        if (nfit < 1) throw std::invalid_argument("number of fits must be at least 1");
        if (threads < 0) throw std::invalid_argument("threads must be >= 0");
        tvx_stop_options stop_defaults;
        if (stop == nullptr) {
          tvx_default_stop_options(&stop_defaults);
          stop = &stop_defaults;
        }
        const tvx_observation_options none{nullptr, nullptr, nullptr, nullptr};

        // Results land here first, so the caller's arrays see all fits or none.
        const std::size_t block = coefficient_block(*matrix, intercept == 1u, nridge, nfit);
        const std::size_t values = nridge > 0 ? static_cast<std::size_t>(nridge) : 0;
        const std::size_t fits = static_cast<std::size_t>(nfit);
        std::vector<double> coefficients(block == 0 ? 1 : block * fits);
        std::vector<tvx_info> summaries(values == 0 ? 1 : values * fits);

        const Shared shared{matrix,
                            y,
                            beta0,
                            options,
                            family_options,
                            krylov,
                            stop,
                            observations != nullptr ? observations : &none,
                            weights,
                            ridges,
                            nridge,
                            settings,
                            intercept == 1u,
                            penalize_intercept == 1u,
                            coefficients.data(),
                            summaries.data(),
                            block};
        std::vector<Outcome> outcomes(fits);
        int wanted = threads;
        if (threads == 0) {
          wanted = matrix->storage == TVX_DENSE && blas_runs_threads() ? 1 : default_threads();
        }
        const int workers = static_cast<int>(std::min<std::int64_t>(wanted, nfit));
        if (workers <= 1) {
          // Asked for one thread, the caller gets one: products stay here too.
          std::optional<tavrix::ProductsOnThisThread> local;
          if (threads == 1) local.emplace();
          run_in_order(shared, nfit, outcomes);
        } else {
          run_concurrently(shared, nfit, workers, outcomes);
        }
        for (const Outcome& outcome : outcomes) {
          if (outcome.status == 0) continue;
          if (outcome.status == TVX_STATUS_INTERRUPTED) throw tavrix::Interrupted();
          status = outcome.status;
          failure = outcome.message;
          return;
        }
        std::copy_n(coefficients.data(), block * fits, coef);
        std::copy_n(summaries.data(), values * fits, info);
      });
  if (call_status != 0) return call_status;
  if (status != 0) tavrix::write_message(message, message_size, failure.c_str());
  return status;
}

}  // extern "C"
