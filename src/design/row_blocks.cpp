// Building the row-block index of CSC storage, once per DesignMatrix.
#include "design/row_blocks.h"

#include <algorithm>

namespace tavrix {
namespace {

// Blocks of 65536 rows: fine enough to split the rows of X v between threads by
// stored entries, coarse enough that the index stays small.
constexpr Index kBlockRows = Index{1} << 16;
// Passes of 2^20 rows: 8 MiB of the n-vector, a quarter of the shared L3 of the
// machine measured, was the fastest (bench/README.md, "Cost against size"); smaller
// passes cut the columns into runs too short for the streams of X to keep pace.
constexpr Index kPassRows = Index{1} << 20;
// From 2^19 rows (a 4 MiB n-vector, beyond the core's L2) the blocks also shape the
// passes; below it one pass covers every row and the blocks only split X v between
// threads, which needs blocks a few times finer than the thread count.
constexpr Index kBlockMinRows = 8 * kBlockRows;
// Below this X v is too short a scatter to be worth a parallel region.
constexpr Index kSplitMinRows = Index{1} << 16;
constexpr Index kSplitBlocks = 32;
constexpr Index kSplitMinBlockRows = Index{1} << 12;
// At most one offset per four stored entries: the index then reads 2 bytes per
// entry against the 12 of X itself.
constexpr Index kEntriesPerOffset = 4;

Index block_count(Index n, Index rows) { return (n + rows - 1) / rows; }

}  // namespace

Index default_pass_rows() { return kPassRows; }

Index default_block_rows(Index n, Index p, Index nnz) {
  if (n < kSplitMinRows || p <= 0) return 0;
  Index rows = kBlockRows;
  if (n < kBlockMinRows) {
    // About kSplitBlocks blocks, a power of two rows each.
    rows = kSplitMinBlockRows;
    while (rows * kSplitBlocks < n) rows *= 2;
  }
  const Index offsets = p * (block_count(n, rows) + 1);
  if (offsets > nnz / kEntriesPerOffset) return 0;
  return rows;
}

RowBlocks build_row_blocks(Index n, Index p, const std::int64_t* indptr,
                           const std::int64_t* indices, Index rows, Index pass_rows) {
  RowBlocks blocks;
  if (rows <= 0 || p <= 0) return blocks;
  blocks.rows = rows;
  blocks.count = block_count(n, rows);
  blocks.pass = std::max<Index>(1, pass_rows / rows);
  blocks.p = p;
  const Index count = blocks.count;
  blocks.starts.resize(static_cast<std::size_t>((count + 1) * p));
  std::int64_t* starts = blocks.starts.data();
  for (Index j = 0; j < p; ++j) {
    Index k = indptr[j];
    const Index end = indptr[j + 1];
    starts[j] = k;
    for (Index b = 1; b < count; ++b) {
      const Index bound = b * rows;
      while (k < end && indices[k] < bound) ++k;
      starts[b * p + j] = k;
    }
    starts[count * p + j] = end;
  }
  blocks.entries.assign(static_cast<std::size_t>(count + 1), 0);
  for (Index b = 1; b <= count; ++b) {
    Index sum = 0;
    const std::int64_t* lo = starts + (b - 1) * p;
    const std::int64_t* hi = starts + b * p;
    for (Index j = 0; j < p; ++j) sum += hi[j] - lo[j];
    blocks.entries[static_cast<std::size_t>(b)] = blocks.entries[static_cast<std::size_t>(b - 1)] + sum;
  }
  return blocks;
}

}  // namespace tavrix
