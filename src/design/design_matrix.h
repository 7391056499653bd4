// DesignMatrix: the validated, borrowed view of X (with an optional leading
// column of ones) and the products every other subsystem needs.
#pragma once

#include "common/interrupt.h"
#include "common/numerics.h"
#include "common/row_reduction.h"
#include "design/row_blocks.h"
#include "tavrix.h"

namespace tavrix {

class DesignMatrix {
 public:
  // Validates the descriptor; throws std::invalid_argument on the first failed check.
  DesignMatrix(const tvx_matrix& descriptor, bool intercept, bool penalize_intercept);
  // The view keeps a reference to the descriptor, so a temporary one would dangle.
  DesignMatrix(const tvx_matrix&& descriptor, bool intercept, bool penalize_intercept) = delete;

  Index n = 0;
  Index num_parameters = 0;
  Index nnz = 0;
  std::int32_t storage = 0;
  const double* values = nullptr;
  const std::int64_t* indptr = nullptr;
  const std::int64_t* indices = nullptr;
  const tvx_matrix& descriptor;
  bool intercept = false;
  bool intercept_unpenalized = false;
  // Products made through this view, for measuring solvers: one per call of
  // multiply or multiply_transposed, one per column of a block product.
  mutable Index multiply_count = 0;
  mutable Index transposed_count = 0;
  // The caller's interrupt hook, asked before products; null when there is none.
  const InterruptHook* interrupt = nullptr;
  // Completes the sums over rows when the rows are split over processes; null: all are here.
  const RowReduction* reduction = nullptr;

  Index p() const { return descriptor.p; }
  bool sparse() const { return storage == TVX_CSC; }
  // Number of leading coefficients outside the ridge penalty (0 or 1).
  Index unpenalized() const { return intercept_unpenalized ? 1 : 0; }

  // eta = X~ beta; eta must already hold n entries (every entry is overwritten).
  void multiply(ConstVectorRef beta, VectorRef eta) const;
  // u = X~' v; u must already hold num_parameters entries (every entry is overwritten).
  void multiply_transposed(ConstVectorRef v, VectorRef u) const;
  // Block products: Z = X~ U (Z must be n x U.cols()) and out = X~' V (out
  // must be num_parameters x V.cols()). Dense X is read once for the whole
  // block; CSC X column by column of the block, each rounding as multiply or
  // multiply_transposed would (a wide row of the block per stored entry reads
  // memory at random far more than one column at a time).
  void multiply_block(const Eigen::Ref<const Matrix>& U, Eigen::Ref<Matrix> Z) const;
  void multiply_transposed_block(const Eigen::Ref<const Matrix>& V, Eigen::Ref<Matrix> out) const;
  // G = X~' diag(w) X~, exactly symmetric.
  Matrix weighted_gram(ConstVectorRef w) const;
  // The same into G (resized to P x P only when its shape differs), with scratch as
  // the buffer of the dense row blocks: its row count is the block size, and one of
  // fewer than 2 rows or the wrong column count is replaced by gram_block_rows() x P.
  // Tall, narrow designs split their rows over threads (design/split_gram.h) and
  // use the scratch as a whole, regrown when it is smaller than they need.
  // Callers that keep G and scratch allocate nothing per call on dense storage
  // (while the number of OpenMP threads does not grow).
  void weighted_gram(ConstVectorRef w, Matrix& G, Matrix& scratch) const;
  // Rows of the dense Gram's scratch (0 for CSC storage), P columns. Row blocks:
  // their scaled copy stays within about 256 KiB, and at least 256 rows (or n, if
  // fewer). Split over rows: enough rows for every slot's partial Gram and one
  // scaled copy per thread at the current number of OpenMP threads, and never
  // fewer than the row blocks' (negative weights still take them).
  Index gram_block_rows() const;
  // Coefficients whose predictor is the constant c where an intercept or constant column allows.
  Vector start_coefficients(double c) const;

  // CSC products run over blocks of this many rows (0: over whole columns), chosen at
  // construction from the shape; the results are the same bits either way.
  Index block_rows() const { return blocks_.rows; }
  // Rebuilds the row-block index for blocks of `rows` rows (0: whole columns) walked in
  // passes of about pass_rows rows, whatever the shape, for tests and benchmarks. It
  // allocates: not while products may run.
  void set_block_rows(Index rows, Index pass_rows = default_pass_rows());
  const RowBlocks& row_blocks() const { return blocks_; }

 private:
  void poll_interrupt() const {
    if (interrupt != nullptr) interrupt->poll_throttled();
  }
  void validate_dense() const;
  void validate_csc() const;

  RowBlocks blocks_;
};

}  // namespace tavrix
