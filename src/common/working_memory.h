// Allocation of the large working arrays of a fit. Where the system supports
// it, they are backed by 2 MiB pages: first touching fresh memory page by
// page can cost more than the arithmetic done on it.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "common/numerics.h"

namespace tavrix {

// Asks the kernel to back the 2 MiB-aligned part of [data, data + bytes) with
// huge pages; a hint only, so failures are ignored and contents are unchanged.
inline void advise_huge_pages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  if (bytes < 2 * kHuge) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHuge - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

// m becomes rows x cols, contents unset: for storage whose every entry is
// written before it is read, so that parts never used are never touched.
template <class Derived>
void allocate_unset(Eigen::PlainObjectBase<Derived>& m, Index rows, Index cols = 1) {
  m.resize(rows, cols);
  advise_huge_pages(m.data(), static_cast<std::size_t>(m.size()) * sizeof(double));
}

// m becomes rows x cols of zeros (a column vector: cols = 1).
template <class Derived>
void allocate_zeroed(Eigen::PlainObjectBase<Derived>& m, Index rows, Index cols = 1) {
  allocate_unset(m, rows, cols);
  m.setZero();
}

}  // namespace tavrix
