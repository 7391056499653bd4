// Held-out linear predictors in one pass over X: rows in blocks whose
// accumulators (rows x values) stay in a core's cache, each block reading
// the entries of its rows column by column.
#include "held_out_eta.h"

#include <algorithm>
#include <memory>
#include <vector>

#if defined(_OPENMP)
#include <omp.h>
#endif

namespace tavrix_r {

namespace {

// Rows per block: at most 8 MB of accumulators (rows x values, within the
// shared cache), and at least four blocks per thread to balance the load.
// The block size changes no bits.
std::int64_t block_rows(std::int64_t n, std::int64_t values, int team) {
  const std::int64_t widest = (std::int64_t{1} << 20) / std::max<std::int64_t>(values, 1);
  const std::int64_t balanced = (n + 4 * team - 1) / (4 * team);
  return std::max<std::int64_t>(16, std::min(widest, balanced));
}

int team_size(int threads) {
#if defined(_OPENMP)
  if (omp_in_parallel()) return 1;
  return std::max(1, threads > 0 ? threads : omp_get_max_threads());
#else
  (void)threads;
  return 1;
#endif
}

int thread_number() {
#if defined(_OPENMP)
  return omp_get_thread_num();
#else
  return 0;
#endif
}

// acc[l] += v * slope[l]: the one update of both storages, lane by lane, so
// each entry's order of terms is the same everywhere.
inline void add_scaled(double* acc, double v, const double* slope, std::int64_t values) {
#if defined(_OPENMP)
#pragma omp simd
#endif
  for (std::int64_t l = 0; l < values; ++l) acc[l] += v * slope[l];
}

}  // namespace

void held_out_eta(const tvx_matrix& x, const double* const* coef, std::int64_t folds,
                  std::int64_t values, const int* fold, bool intercept, const double* offset,
                  int threads, double* eta) {
  const std::int64_t n = x.n;
  const std::int64_t p = x.p;
  const std::int64_t L = values;
  if (n == 0 || L == 0) return;
  const std::int64_t rows = p + (intercept ? 1 : 0);
  const std::int64_t first = intercept ? 1 : 0;
  const bool sparse = x.storage == TVX_CSC;
  const int team = team_size(threads);

  // Column j's slopes of every fold at every value side by side
  // (slopes[(j * folds + k) * L + l]): an entry of X reads one short run.
  // Left uninitialised: the threads that fill it touch its pages first.
  const std::unique_ptr<double[]> slopes(new double[static_cast<std::size_t>(p * folds * L)]);
  const std::int64_t tile = 64;
  const std::int64_t tiles = (p + tile - 1) / tile;
#if defined(_OPENMP)
#pragma omp parallel for schedule(static) num_threads(team) if (team > 1 && tiles > 1)
#endif
  for (std::int64_t t = 0; t < tiles; ++t) {
    const std::int64_t j1 = std::min(p, (t + 1) * tile);
    for (std::int64_t k = 0; k < folds; ++k) {
      for (std::int64_t l = 0; l < L; ++l) {
        const double* column = coef[k] + l * rows + first;
        for (std::int64_t j = t * tile; j < j1; ++j) slopes[(j * folds + k) * L + l] = column[j];
      }
    }
  }

  // Each thread takes a run of consecutive blocks; for sparse X it keeps, per
  // column, the position of the next entry of its rows and that entry's row.
  const std::int64_t block = block_rows(n, L, team);
  const std::int64_t blocks = (n + block - 1) / block;
  const int workers = static_cast<int>(std::min<std::int64_t>(team, blocks));
  const std::int64_t per_worker = (blocks + workers - 1) / workers;
  const std::unique_ptr<double[]> work(new double[static_cast<std::size_t>(workers * block * L)]);
  std::vector<std::int64_t> position(sparse ? static_cast<std::size_t>(workers * p) : 0);
  std::vector<std::int64_t> next_row(sparse ? static_cast<std::size_t>(workers * p) : 0);
#if defined(_OPENMP)
#pragma omp parallel num_threads(workers) if (workers > 1)
#endif
  {
    const int me = thread_number();
    double* acc = work.get() + me * block * L;
    std::int64_t* pos = sparse ? position.data() + me * p : nullptr;
    std::int64_t* next = sparse ? next_row.data() + me * p : nullptr;
    const std::int64_t b0 = me * per_worker;
    const std::int64_t b1 = std::min(blocks, b0 + per_worker);
    if (sparse && b0 < b1) {
      for (std::int64_t j = 0; j < p; ++j) {
        const std::int64_t* end = x.indices + x.indptr[j + 1];
        const std::int64_t* q = std::lower_bound(x.indices + x.indptr[j], end, b0 * block);
        pos[j] = q - x.indices;
        next[j] = q == end ? n : *q;
      }
    }
    for (std::int64_t b = b0; b < b1; ++b) {
      const std::int64_t a0 = b * block;
      const std::int64_t a1 = std::min(n, a0 + block);
      std::fill(acc, acc + (a1 - a0) * L, 0.0);
      for (std::int64_t j = 0; j < p; ++j) {
        const double* column_slopes = slopes.get() + j * folds * L;
        if (sparse) {
          if (next[j] >= a1) continue;
          const std::int64_t end = x.indptr[j + 1];
          std::int64_t q = pos[j];
          for (; q < end && x.indices[q] < a1; ++q) {
            const double v = x.values[q];
            if (v == 0.0) continue;
            const std::int64_t i = x.indices[q];
            add_scaled(acc + (i - a0) * L, v, column_slopes + fold[i] * L, L);
          }
          pos[j] = q;
          next[j] = q == end ? n : x.indices[q];
        } else {
          const double* column = x.values + j * n;
          for (std::int64_t i = a0; i < a1; ++i) {
            const double v = column[i];
            if (v == 0.0) continue;
            add_scaled(acc + (i - a0) * L, v, column_slopes + fold[i] * L, L);
          }
        }
      }
      for (std::int64_t l = 0; l < L; ++l) {
        double* out = eta + l * n;
        for (std::int64_t i = a0; i < a1; ++i) {
          double e = acc[(i - a0) * L + l];
          if (intercept) e += coef[fold[i]][l * rows];
          if (offset != nullptr) e += offset[i];
          out[i] = e;
        }
      }
    }
  }
}

}  // namespace tavrix_r
