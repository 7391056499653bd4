// The row-split dense Gram (design/split_gram.h). The kernel needs AVX2 and FMA;
// on processors without them (or other architectures) no shape is split and the
// Gram stays with BLAS.
#include "design/split_gram.h"

#include <algorithm>
#include <cmath>

#if defined(_OPENMP)
#include <omp.h>
#endif

#include "common/parallel.h"
#include "design/dense_products.h"
#include "design/design_matrix.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TAVRIX_SPLIT_GRAM_KERNEL 1
#endif

namespace tavrix {
namespace {

// Tiles of G: 4 rows by 3 columns, twelve accumulators of four rows of X each.
constexpr Index kTileRows = 4;
constexpr Index kTileCols = 3;
// Slots of fewer rows make the partials' sum cost more than it saves.
constexpr Index kMinSlotRows = 2048;
// 120 slots divide evenly over 1-6, 8, 10, 12 and 15 threads.
constexpr Index kMaxSlots = 120;
// The partials of all slots stay within 16 MiB.
constexpr double kPartialDoubles = 2.0 * 1024 * 1024;
// A scaled copy of about 384 KiB stays in a core's L2 cache while the kernel
// reads it once per tile column.
constexpr double kCopyBytes = 384.0 * 1024;
constexpr Index kMinBlockRows = 64;
constexpr Index kMaxBlockRows = 4096;
constexpr Index kDoublesPerLine = 8;  // a 64-byte cache line

#if defined(TAVRIX_SPLIT_GRAM_KERNEL)

bool kernel_available() {
  static const bool available = [] {
    __builtin_cpu_init();  // safe whenever the first call comes (static constructors included)
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return available;
}

// Sum of the four lanes in a fixed order: (l0 + l2) + (l1 + l3).
__attribute__((target("avx2,fma"))) inline double lanes_sum(const __m256d& v) {
  const __m128d s = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
  return _mm_cvtsd_f64(_mm_add_sd(s, _mm_unpackhi_pd(s, s)));
}

// S += the tiles of B'B reaching the lower triangle of its first `columns` columns,
// for the m rows of B (column stride ld; S has stride `width`, and B's columns up to
// columns + 2 exist, zero beyond `columns`).
// Row r of B goes to lane r mod 4 of every accumulator; the last partial group of
// rows is read through a mask (zeros beyond m), so the bits depend on m alone.
__attribute__((target("avx2,fma"))) void block_gram(const double* B, Index ld, Index m,
                                                    Index columns, Index width, double* S) {
  const Index m4 = m - m % 4;
  const Index tail = m - m4;
  const __m256i mask = _mm256_set_epi64x(tail > 3 ? -1 : 0, tail > 2 ? -1 : 0,
                                         tail > 1 ? -1 : 0, tail > 0 ? -1 : 0);
  for (Index j0 = 0; j0 < columns; j0 += kTileCols) {
    const double* b0 = B + j0 * ld;
    const double* b1 = b0 + ld;
    const double* b2 = b1 + ld;
    // The first tile of rows reaching the diagonal: i0 + 3 >= j0.
    for (Index i0 = (j0 / kTileRows) * kTileRows; i0 < columns; i0 += kTileRows) {
      const double* a0 = B + i0 * ld;
      const double* a1 = a0 + ld;
      const double* a2 = a1 + ld;
      const double* a3 = a2 + ld;
      __m256d c00 = _mm256_setzero_pd(), c01 = c00, c02 = c00, c10 = c00, c11 = c00, c12 = c00;
      __m256d c20 = c00, c21 = c00, c22 = c00, c30 = c00, c31 = c00, c32 = c00;
      // One group of four rows: load three columns of the tile and four rows of it.
#define TAVRIX_TILE_STEP(LOAD, at)                                                     \
  do {                                                                                \
    const __m256d x0 = LOAD(b0 + (at)), x1 = LOAD(b1 + (at)), x2 = LOAD(b2 + (at));    \
    __m256d y = LOAD(a0 + (at));                                                       \
    c00 = _mm256_fmadd_pd(y, x0, c00);                                                 \
    c01 = _mm256_fmadd_pd(y, x1, c01);                                                 \
    c02 = _mm256_fmadd_pd(y, x2, c02);                                                 \
    y = LOAD(a1 + (at));                                                               \
    c10 = _mm256_fmadd_pd(y, x0, c10);                                                 \
    c11 = _mm256_fmadd_pd(y, x1, c11);                                                 \
    c12 = _mm256_fmadd_pd(y, x2, c12);                                                 \
    y = LOAD(a2 + (at));                                                               \
    c20 = _mm256_fmadd_pd(y, x0, c20);                                                 \
    c21 = _mm256_fmadd_pd(y, x1, c21);                                                 \
    c22 = _mm256_fmadd_pd(y, x2, c22);                                                 \
    y = LOAD(a3 + (at));                                                               \
    c30 = _mm256_fmadd_pd(y, x0, c30);                                                 \
    c31 = _mm256_fmadd_pd(y, x1, c31);                                                 \
    c32 = _mm256_fmadd_pd(y, x2, c32);                                                 \
  } while (false)
#define TAVRIX_LOAD_FULL(p) _mm256_loadu_pd(p)
#define TAVRIX_LOAD_TAIL(p) _mm256_maskload_pd((p), mask)
      for (Index r = 0; r < m4; r += 4) TAVRIX_TILE_STEP(TAVRIX_LOAD_FULL, r);
      if (tail > 0) TAVRIX_TILE_STEP(TAVRIX_LOAD_TAIL, m4);
#undef TAVRIX_LOAD_TAIL
#undef TAVRIX_LOAD_FULL
#undef TAVRIX_TILE_STEP
      double* s0 = S + i0 + j0 * width;
      double* s1 = s0 + width;
      double* s2 = s1 + width;
      s0[0] += lanes_sum(c00);
      s0[1] += lanes_sum(c10);
      s0[2] += lanes_sum(c20);
      s0[3] += lanes_sum(c30);
      s1[0] += lanes_sum(c01);
      s1[1] += lanes_sum(c11);
      s1[2] += lanes_sum(c21);
      s1[3] += lanes_sum(c31);
      s2[0] += lanes_sum(c02);
      s2[1] += lanes_sum(c12);
      s2[2] += lanes_sum(c22);
      s2[3] += lanes_sum(c32);
    }
  }
}

#else

bool kernel_available() { return false; }
void block_gram(const double*, Index, Index, Index, Index, double*) {}

#endif

// Rows [r0, r0 + m) of X~ into the copy B (column stride ld): scaled by sqrt(w),
// or as stored with equal weights.
// next: rows of X after the block that the same slot copies next, requested
// column by column while this block is copied (p runs at stride n are too many
// streams for the hardware prefetcher).
void copy_block(const DesignMatrix& X, ConstVectorRef w, bool equal, Index r0, Index m,
                Index next, double* B, Index ld) {
  const Index off = X.intercept ? 1 : 0;
  double* root = B;  // the intercept's column holds sqrt(w) when there is one
  if (!equal) {
    if (!X.intercept) root = B + (X.num_parameters) * ld;  // the first padding column
    for (Index i = 0; i < m; ++i) root[i] = std::sqrt(w[r0 + i]);
  } else if (X.intercept) {
    std::fill(B, B + m, 1.0);
  }
  for (Index c = 0; c < X.p(); ++c) {
    const double* x = X.values + c * X.n + r0;
    double* b = B + (c + off) * ld;
    if (equal) {
      std::copy(x, x + m, b);
    } else {
      for (Index i = 0; i < m; ++i) b[i] = root[i] * x[i];
    }
#if defined(__GNUC__)
    for (Index k = 0; k < next; k += kDoublesPerLine) __builtin_prefetch(x + m + k, 0, 3);
#else
    (void)next;
#endif
  }
  // A borrowed padding column is zero again before the kernel reads it.
  if (!equal && !X.intercept) std::fill(root, root + m, 0.0);
}

}  // namespace

SplitGramPlan split_gram_plan(Index n, Index P) {
  SplitGramPlan plan;
  if (P > kNarrowParameters || n < 2 * kMinSlotRows || !kernel_available()) return plan;
  // Two columns beyond P: the last tiles of three columns may reach P + 1, and
  // copy_block keeps sqrt(w) in column P when there is no intercept.
  plan.width = (P + 2 + kTileRows - 1) / kTileRows * kTileRows;
  const double square = static_cast<double>(plan.width) * static_cast<double>(plan.width);
  plan.slots = std::min({kMaxSlots, n / kMinSlotRows, static_cast<Index>(kPartialDoubles / square)});
  if (plan.slots < 2) return SplitGramPlan{};
  const Index rows = static_cast<Index>(kCopyBytes / (8.0 * static_cast<double>(plan.width)));
  plan.block_rows = std::clamp<Index>(rows - rows % 4, kMinBlockRows, kMaxBlockRows);
  return plan;
}

int split_gram_threads(const DesignMatrix& X) {
  return part_count(X.n * X.num_parameters);
}

void split_gram(const DesignMatrix& X, ConstVectorRef w, bool equal, const SplitGramPlan& plan,
                int threads, double* scratch, Matrix& G) {
  const Index P = X.num_parameters;
  const Index width = plan.width;
  const Index square = width * width;
  const Index ld = plan.block_rows;
  double* partials = scratch;
  double* copies = scratch + plan.slots * square;

  auto slot = [&](Index s, int t) {
    double* S = partials + s * square;
    double* B = copies + static_cast<Index>(t) * ld * width;
    std::fill(S, S + square, 0.0);
    std::fill(B + P * ld, B + width * ld, 0.0);
    const Index end = part_begin(X.n, static_cast<int>(plan.slots), static_cast<int>(s + 1));
    for (Index r0 = part_begin(X.n, static_cast<int>(plan.slots), static_cast<int>(s)); r0 < end;
         r0 += ld) {
      const Index m = std::min(ld, end - r0);
      copy_block(X, w, equal, r0, m, std::min(ld, end - r0 - m), B, ld);
      block_gram(B, ld, m, P, width, S);
    }
  };
#if defined(_OPENMP)
  if (threads > 1) {
    // Slots are taken as threads come free (the machine may be shared); which
    // thread sums a slot changes no bit of it.
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (Index s = 0; s < plan.slots; ++s) slot(s, omp_get_thread_num());
  } else {
    for (Index s = 0; s < plan.slots; ++s) slot(s, 0);
  }
#else
  for (Index s = 0; s < plan.slots; ++s) slot(s, 0);
#endif

  // The slots' partials in slot order, each column of G by one part.
  const double scale = equal ? w[0] : 1.0;
  const int parts = std::min<int>(threads, static_cast<int>(P));
  run_parts(parts, [&](int t) {
    for (Index j = part_begin(P, parts, t), last = part_begin(P, parts, t + 1); j < last; ++j) {
      for (Index i = j; i < P; ++i) {
        const Index at = i + j * width;
        double sum = partials[at];
        for (Index s = 1; s < plan.slots; ++s) sum += partials[s * square + at];
        G(i, j) = equal ? scale * sum : sum;
      }
    }
  });
}

}  // namespace tavrix
