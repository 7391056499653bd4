// Splitting one product over the threads of the OpenMP pool. Each part writes
// outputs no other part touches and rounds exactly as the serial loop would,
// so results never depend on the number of threads.
#pragma once

#include <algorithm>

#if defined(_OPENMP)
#include <omp.h>
#endif

#include "common/numerics.h"

namespace tavrix {

// Below this many stored entries a product is not worth waking threads for.
inline constexpr Index kParallelMinWork = Index{1} << 16;

// Set on a thread that runs one of several fits at once: the other fits
// already occupy the cores, so its products stay on it.
inline thread_local bool products_on_this_thread = false;

// Keeps the products of the current thread on it for the scope's lifetime.
class ProductsOnThisThread {
 public:
  ProductsOnThisThread() : previous_(products_on_this_thread) { products_on_this_thread = true; }
  ~ProductsOnThisThread() { products_on_this_thread = previous_; }
  ProductsOnThisThread(const ProductsOnThisThread&) = delete;
  ProductsOnThisThread& operator=(const ProductsOnThisThread&) = delete;

 private:
  bool previous_;
};

// Number of parts for a product touching `work` stored entries. Inside a
// caller's parallel region a product stays on its thread: a nested team would
// multiply threads by threads and gain nothing on busy cores.
inline int part_count(Index work) {
#if defined(_OPENMP)
  if (work < kParallelMinWork || omp_in_parallel() || products_on_this_thread) return 1;
  return std::max(1, omp_get_max_threads());
#else
  (void)work;
  return 1;
#endif
}

// Calls part(t) for t = 0 .. parts - 1, in parallel when there are several.
// part must not throw.
template <class Part>
void run_parts(int parts, const Part& part) {
#if defined(_OPENMP)
  if (parts > 1) {
#pragma omp parallel for num_threads(parts) schedule(static, 1)
    for (int t = 0; t < parts; ++t) part(t);
    return;
  }
#endif
  for (int t = 0; t < parts; ++t) part(t);
}

// Calls item(k) for k = 0 .. count - 1 on `threads` threads taking items as
// they come free (the machine may be shared); every item writes its own outputs.
template <class Item>
void run_items(Index count, int threads, const Item& item) {
#if defined(_OPENMP)
  if (threads > 1) {
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (Index k = 0; k < count; ++k) item(k);
    return;
  }
#else
  (void)threads;
#endif
  for (Index k = 0; k < count; ++k) item(k);
}

// Start of part t when [0, total) is cut into `parts` nearly equal ranges.
inline Index part_begin(Index total, int parts, int t) {
  return (total / parts) * t + std::min<Index>(t, total % parts);
}

}  // namespace tavrix
