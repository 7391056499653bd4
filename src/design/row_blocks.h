// The row-block index of CSC storage: where each column's rows cross the
// boundaries of blocks of consecutive rows, so a product can walk X one block
// of rows at a time and keep that block of the n-vector in the core's cache.
// Only offsets into the caller's arrays are kept; values and rows are not copied.
#pragma once

#include <cstdint>
#include <vector>

#include "common/numerics.h"

namespace tavrix {

struct RowBlocks {
  Index rows = 0;   // rows per block (the last may have fewer); 0: products run unblocked
  Index count = 0;  // number of blocks
  // Blocks a product walks in one pass over the columns: several small blocks make
  // one pass, while the small ones let the rows be split finely between threads.
  Index pass = 1;
  Index p = 0;      // columns of X
  // (count + 1) rows of p offsets, block after block: starts[b * p + j] is the first
  // storage position of column j holding a row >= b * rows (row count is indptr[1..p]).
  std::vector<std::int64_t> starts;
  // entries[b]: stored entries in the blocks before b (count + 1 values).
  std::vector<Index> entries;

  bool active() const { return rows > 0; }
  // Positions of block b's first entry in every column; begin(b + 1) gives the ends.
  const std::int64_t* begin(Index b) const { return starts.data() + b * p; }
};

// Rows per pass of the products over the columns when nothing else is asked for.
Index default_pass_rows();

// Rows per block of the CSC products for an n x p matrix with nnz stored entries;
// 0 when blocking does not pay (too few rows to split, or an index large against X).
Index default_block_rows(Index n, Index p, Index nnz);

// The index of blocks of `rows` rows (0: an empty, inactive index) over a CSC
// matrix whose columns hold sorted rows below n, walked in passes of about
// pass_rows rows (at least one block).
RowBlocks build_row_blocks(Index n, Index p, const std::int64_t* indptr,
                           const std::int64_t* indices, Index rows, Index pass_rows);

}  // namespace tavrix
