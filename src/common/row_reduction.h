// The hook through which every sum over observations passes when the rows of X
// are split over several processes. Null means a single process holding every
// row: the sums are then already complete and nothing is called.
#pragma once

#include <cstdint>

namespace tavrix {

struct RowReduction {
  // Replaces data[0..count) by its sum over all processes, the same bits on
  // each; every process calls it at the same points with the same count.
  void (*sum)(double* data, std::int64_t count, void* context) = nullptr;
  void* context = nullptr;
  // True on the one process whose rows come first (it speaks for row 0).
  bool leading = true;
};

// Completes partial row sums in place; nothing to do without a reduction.
inline void reduce_rows(const RowReduction* reduction, double* data, std::int64_t count) {
  if (reduction != nullptr) reduction->sum(data, count, reduction->context);
}

}  // namespace tavrix
