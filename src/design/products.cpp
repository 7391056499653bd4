// Products with X~ (X with an optional leading column of ones): dense storage
// goes to Eigen (and through it to BLAS), except large narrow designs, whose
// products and Gram run on the OpenMP pool (design/dense_products.h,
// design/split_gram.h); CSC storage uses plain column loops, over blocks of rows
// when the matrix is tall (design/row_blocks.h).
#include <Eigen/SparseCore>
#include <algorithm>
#include <cmath>

#include "common/parallel.h"
#include "design/dense_products.h"
#include "design/design_matrix.h"
#include "design/split_gram.h"

namespace tavrix {
namespace {

using DenseMap = Eigen::Map<const Matrix>;
using SparseMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, std::int64_t>;

DenseMap dense_view(const DesignMatrix& X) {
  return DenseMap(X.values, X.n, X.p());
}

// The CSC products touch the vector indexed by rows at random. Once it outgrows
// the L2 cache, asking for the row kPrefetchAhead entries ahead keeps more cache
// misses in flight than out-of-order execution alone; no arithmetic changes.
constexpr Index kPrefetchAhead = 128;
constexpr Index kPrefetchMinRows = Index{1} << 17;  // a vector of 1 MiB

inline void prefetch(const void* address, bool for_write) {
#if defined(__GNUC__)
  if (for_write) {
    __builtin_prefetch(address, 1, 3);
  } else {
    __builtin_prefetch(address, 0, 3);
  }
#else
  (void)address;
  (void)for_write;
#endif
}

// Entries before this position may prefetch the row kPrefetchAhead entries on.
Index prefetch_stop(const DesignMatrix& X) {
  if (X.n < kPrefetchMinRows || X.nnz <= kPrefetchAhead) return 0;
  return X.nnz - kPrefetchAhead;
}

// Part t of the columns when they are split into parts holding nearly equal
// numbers of stored entries.
Index first_column(const DesignMatrix& X, int parts, int t) {
  if (t == 0) return 0;
  if (t == parts) return X.p();
  const Index target = part_begin(X.nnz, parts, t);
  return std::lower_bound(X.indptr, X.indptr + X.p() + 1, target) - X.indptr;
}

// eta[row] += value * beta[column], column after column, in storage order.
// Serial: the scattered writes gain nothing from a second thread.
void csc_multiply(const DesignMatrix& X, const double* beta, double* eta) {
  const std::int64_t* indptr = X.indptr;
  const std::int64_t* rows = X.indices;
  const double* x = X.values;
  const Index stop = prefetch_stop(X);
  std::fill(eta, eta + X.n, 0.0);
  for (Index j = 0; j < X.p(); ++j) {
    const double b = beta[j];
    const Index end = indptr[j + 1];
    Index k = indptr[j];
    for (const Index ahead = std::min(end, stop); k < ahead; ++k) {
      prefetch(eta + rows[k + kPrefetchAhead], true);
      eta[rows[k]] = x[k] * b + eta[rows[k]];
    }
    for (; k < end; ++k) eta[rows[k]] = x[k] * b + eta[rows[k]];
  }
}

// out[column] = sum of v[row] * value over the column, in storage order; the
// columns are split over threads, each sum computed whole by one of them.
void csc_multiply_transposed(const DesignMatrix& X, const double* v, double* out) {
  const std::int64_t* indptr = X.indptr;
  const std::int64_t* rows = X.indices;
  const double* x = X.values;
  const Index stop = prefetch_stop(X);
  const int parts = part_count(X.nnz);
  run_parts(parts, [&](int t) {
    for (Index j = first_column(X, parts, t), last = first_column(X, parts, t + 1); j < last; ++j) {
      const Index end = indptr[j + 1];
      Index k = indptr[j];
      double s = 0.0;
      for (const Index ahead = std::min(end, stop); k < ahead; ++k) {
        prefetch(v + rows[k + kPrefetchAhead], false);
        s += v[rows[k]] * x[k];
      }
      for (; k < end; ++k) s += v[rows[k]] * x[k];
      out[j] = s;
    }
  });
}

// A block's run of each column starts far from the previous column's, where the
// hardware prefetcher cannot follow: the runs this many columns on are requested.
constexpr Index kSegmentAhead = 8;

// Part t of the row blocks when they are split into parts holding nearly equal
// numbers of stored entries.
Index first_block(const RowBlocks& blocks, Index nnz, int parts, int t) {
  if (t == 0) return 0;
  if (t == parts) return blocks.count;
  const Index target = part_begin(nnz, parts, t);
  return std::lower_bound(blocks.entries.begin(), blocks.entries.end(), target) -
         blocks.entries.begin();
}

// csc_multiply over passes of row blocks: within a pass the columns still come in
// increasing order, so every eta[row] receives its terms in the same order and
// rounds the same. The blocks are split over threads (each writes its own rows),
// and each thread walks its blocks in passes.
void csc_multiply_blocked(const DesignMatrix& X, const RowBlocks& blocks, const double* beta,
                          double* eta) {
  const std::int64_t* rows = X.indices;
  const double* x = X.values;
  const Index p = X.p();
  const int parts = static_cast<int>(std::min<Index>(part_count(X.nnz), blocks.count));
  run_parts(parts, [&](int t) {
    const Index b0 = first_block(blocks, X.nnz, parts, t);
    const Index b1 = first_block(blocks, X.nnz, parts, t + 1);
    std::fill(eta + std::min(X.n, b0 * blocks.rows), eta + std::min(X.n, b1 * blocks.rows), 0.0);
    for (Index b = b0; b < b1; b += blocks.pass) {
      const std::int64_t* lo = blocks.begin(b);
      const std::int64_t* hi = blocks.begin(std::min(b1, b + blocks.pass));
      for (Index j = 0; j < p; ++j) {
        if (j + kSegmentAhead < p) {
          prefetch(x + lo[j + kSegmentAhead], false);
          prefetch(rows + lo[j + kSegmentAhead], false);
        }
        const double c = beta[j];
        for (Index k = lo[j], end = hi[j]; k < end; ++k) eta[rows[k]] = x[k] * c + eta[rows[k]];
      }
    }
  });
}

// csc_multiply_transposed over passes of row blocks: each column's running sum is
// carried from pass to pass in out[column], so it is still formed whole, in
// storage order, by one thread.
void csc_multiply_transposed_blocked(const DesignMatrix& X, const RowBlocks& blocks,
                                     const double* v, double* out) {
  const std::int64_t* rows = X.indices;
  const double* x = X.values;
  const int parts = part_count(X.nnz);
  run_parts(parts, [&](int t) {
    const Index j0 = first_column(X, parts, t);
    const Index j1 = first_column(X, parts, t + 1);
    std::fill(out + j0, out + j1, 0.0);
    for (Index b = 0; b < blocks.count; b += blocks.pass) {
      const std::int64_t* lo = blocks.begin(b);
      const std::int64_t* hi = blocks.begin(std::min(blocks.count, b + blocks.pass));
      for (Index j = j0; j < j1; ++j) {
        if (j + kSegmentAhead < j1) {
          prefetch(x + lo[j + kSegmentAhead], false);
          prefetch(rows + lo[j + kSegmentAhead], false);
        }
        double s = out[j];
        for (Index k = lo[j], end = hi[j]; k < end; ++k) s += v[rows[k]] * x[k];
        out[j] = s;
      }
    }
  });
}

constexpr Index kGramMinBlockRows = 256;
// The scaled copy of a row block is kept near this size, so the rank update reads
// it back from the core's cache: copies of 1-8 MiB measured 5-20 % slower at 101
// columns, and at 1001 columns blocks of 256 to 16384 rows ran within noise of each
// other. Narrow designs still get blocks of many rows (fewer, longer BLAS calls).
constexpr double kGramBlockBytes = 256.0 * 1024;
constexpr Index kDoublesPerLine = 8;  // a 64-byte cache line

// Copies the lower triangle onto the upper one: G is then symmetric to the last bit.
void mirror_lower(Matrix& G) {
  for (Index j = 1; j < G.cols(); ++j) G.col(j).head(j) = G.row(j).head(j).transpose();
}

// Every weight equals c >= 0: G = c X~'X~, one rank update over the whole of X as
// the caller stores it (BLAS takes the column stride), so nothing is copied and the
// kernel sees the full depth n; the intercept column is X~'w. Lower triangle only.
void equal_weight_gram(const DesignMatrix& X, ConstVectorRef w, Matrix& G) {
  const DenseMap Xd = dense_view(X);
  if (X.p() > 0) {
    G.bottomRightCorner(X.p(), X.p()).selfadjointView<Eigen::Lower>().rankUpdate(Xd.transpose(),
                                                                                  w[0]);
  }
  if (X.intercept) {
    G(0, 0) = w.sum();
    G.col(0).tail(X.p()).noalias() = Xd.transpose() * w;
  }
}

// Weights >= 0: each row block scaled by sqrt(w) into the scratch (whose row count is
// the block size), added by a rank update. Lower triangle only.
void scaled_row_gram(const DesignMatrix& X, ConstVectorRef w, Matrix& G, Matrix& scratch) {
  const DenseMap Xd = dense_view(X);
  const Index p = X.p();
  const Index off = X.intercept ? 1 : 0;
  const Index rows = scratch.rows();
  for (Index r0 = 0; r0 < X.n; r0 += rows) {
    const Index m = std::min<Index>(rows, X.n - r0);
    auto block = scratch.topRows(m);
    const auto r = w.segment(r0, m).cwiseSqrt();
    if (off) block.col(0) = r;
    // Column by column: each is one contiguous run of X (a row-wise copy strides by n).
    // The p runs of the next block are too many streams for the hardware prefetcher,
    // so the head of each is requested while this block's copy goes on.
    const Index next = std::min<Index>(kGramMinBlockRows, X.n - r0 - m);
    for (Index j = 0; j < p; ++j) {
      block.col(j + off) = r.cwiseProduct(Xd.col(j).segment(r0, m));
      const double* ahead = Xd.col(j).data() + r0 + m;
      for (Index k = 0; k < next; k += kDoublesPerLine) prefetch(ahead + k, false);
    }
    G.selfadjointView<Eigen::Lower>().rankUpdate(block.transpose());
  }
}

// Rows of the dense row blocks for an n x P design: about kGramBlockBytes, at least
// kGramMinBlockRows (or n), and at least two (the general weights halve them).
Index row_block_rows(Index n, Index P) {
  const double fit = kGramBlockBytes / (static_cast<double>(P) * sizeof(double));
  return std::max<Index>(2, std::min<Index>(n, std::max<Index>(kGramMinBlockRows,
                                                               static_cast<Index>(fit))));
}

// Any weights (negative ones make G indefinite): G += (diag(w) B)' B per row block,
// B and diag(w) B sharing the scratch half and half, blocks of block_rows / 2 rows.
void general_weight_gram(const DesignMatrix& X, ConstVectorRef w, Index block_rows, Matrix& G,
                         Matrix& scratch) {
  using Block = Eigen::Map<Matrix, 0, Eigen::OuterStride<>>;
  const DenseMap Xd = dense_view(X);
  const Index p = X.p();
  const Index P = X.num_parameters;
  const Index rows = std::max<Index>(1, block_rows / 2);
  const Eigen::OuterStride<> stride(scratch.rows());
  for (Index r0 = 0; r0 < X.n; r0 += rows) {
    const Index m = std::min<Index>(rows, X.n - r0);
    Block block(scratch.data(), m, P, stride);
    Block weighted(scratch.data() + rows, m, P, stride);
    if (X.intercept) block.col(0).setOnes();
    if (p > 0) block.rightCols(p) = Xd.middleRows(r0, m);
    weighted = w.segment(r0, m).asDiagonal() * block;
    G.noalias() += weighted.transpose() * block;
  }
}

// Large narrow designs whose Gram is split over rows take the library's own
// products too (without the split kernel the whole step stays with BLAS).
bool own_products(const DesignMatrix& X) {
  return own_dense_products(X.n, X.num_parameters) &&
         split_gram_plan(X.n, X.num_parameters).active();
}

// start_coefficients with the rows split over processes: the first row's values
// come from the leading process, every process tests its rows against them, and
// the first column constant on all of them takes the start, as with all rows here.
Vector split_start_coefficients(const DesignMatrix& X, double c) {
  const Index p = X.p();
  Vector beta = Vector::Zero(X.num_parameters);
  Vector first = Vector::Zero(p);
  Vector varies = Vector::Zero(p);
  auto column = [&](Index j, Index& count) {
    if (X.storage == TVX_CSC) {
      count = X.indptr[j + 1] - X.indptr[j];
      return X.values + X.indptr[j];
    }
    count = X.n;
    return X.values + j * X.n;
  };
  for (Index j = 0; j < p && X.reduction->leading; ++j) {
    Index count = 0;
    const double* col = column(j, count);
    if (count == X.n) first[j] = col[0];
  }
  reduce_rows(X.reduction, first.data(), p);
  for (Index j = 0; j < p; ++j) {
    Index count = 0;
    const double* col = column(j, count);
    const double d = first[j];
    bool constant = count == X.n && std::fabs(d) > kDelta26;
    for (Index i = 0; constant && i < count; ++i) {
      const double f = col[i];
      constant = std::fabs(f - d) <= kDelta26 * std::max({1.0, std::fabs(d), std::fabs(f)});
    }
    varies[j] = constant ? 0.0 : 1.0;
  }
  // Sums of 0s and 1s are exact: zero means constant on every process.
  reduce_rows(X.reduction, varies.data(), p);
  for (Index j = 0; j < p; ++j) {
    if (varies[j] == 0.0) {
      beta[j] = c / first[j];
      break;
    }
  }
  return beta;
}

}  // namespace

void DesignMatrix::multiply(ConstVectorRef beta, VectorRef eta) const {
  poll_interrupt();
  ++multiply_count;
  const Index p = this->p();
  const Index offset = intercept ? 1 : 0;
  // One part over one pass is the column loop itself, which prefetches finer.
  if (storage == TVX_CSC && blocks_.active() &&
      (blocks_.pass < blocks_.count || part_count(nnz) > 1)) {
    csc_multiply_blocked(*this, blocks_, beta.data() + offset, eta.data());
  } else if (storage == TVX_CSC) {
    csc_multiply(*this, beta.data() + offset, eta.data());
  } else if (p > 0 && own_products(*this)) {
    dense_multiply(values, n, p, beta.data() + offset, eta.data());
  } else if (p > 0) {
    eta.noalias() = dense_view(*this) * beta.tail(p);
  } else {
    eta.setZero();
  }
  if (intercept) eta.array() += beta[0];
}

void DesignMatrix::multiply_transposed(ConstVectorRef v, VectorRef u) const {
  poll_interrupt();
  ++transposed_count;
  const Index p = this->p();
  const Index offset = intercept ? 1 : 0;
  // In one pass the blocked loop is the column loop; the plain one prefetches finer.
  if (storage == TVX_CSC && blocks_.active() && blocks_.pass < blocks_.count) {
    csc_multiply_transposed_blocked(*this, blocks_, v.data(), u.data() + offset);
  } else if (storage == TVX_CSC) {
    csc_multiply_transposed(*this, v.data(), u.data() + offset);
  } else if (p > 0 && own_products(*this)) {
    dense_multiply_transposed(values, n, p, v.data(), u.data() + offset);
  } else if (p > 0) {
    u.tail(p).noalias() = dense_view(*this).transpose() * v;
  }
  if (intercept) u[0] = v.sum();
  reduce_rows(reduction, u.data(), num_parameters);
}

void DesignMatrix::multiply_block(const Eigen::Ref<const Matrix>& U, Eigen::Ref<Matrix> Z) const {
  const Index p = this->p();
  if (storage == TVX_CSC || p == 0) {
    for (Index i = 0; i < U.cols(); ++i) multiply(U.col(i), Z.col(i));
    return;
  }
  poll_interrupt();
  multiply_count += U.cols();
  Z.noalias() = dense_view(*this) * U.bottomRows(p);
  if (intercept) Z.rowwise() += U.row(0);
}

void DesignMatrix::multiply_transposed_block(const Eigen::Ref<const Matrix>& V,
                                             Eigen::Ref<Matrix> out) const {
  const Index p = this->p();
  if (storage == TVX_CSC || p == 0) {
    for (Index i = 0; i < V.cols(); ++i) multiply_transposed(V.col(i), out.col(i));
    return;
  }
  poll_interrupt();
  transposed_count += V.cols();
  out.bottomRows(p).noalias() = dense_view(*this).transpose() * V;
  if (intercept) out.row(0) = V.colwise().sum();
  for (Index i = 0; i < out.cols(); ++i) reduce_rows(reduction, out.col(i).data(), num_parameters);
}

Index DesignMatrix::gram_block_rows() const {
  if (storage != TVX_DENSE) return 0;
  const SplitGramPlan plan = split_gram_plan(n, num_parameters);
  if (plan.active()) {
    // Also room for the general weights' row blocks, which keep the shape's size.
    const Index doubles = plan.scratch_doubles(split_gram_threads(*this));
    return std::max((doubles + num_parameters - 1) / num_parameters,
                    row_block_rows(n, num_parameters));
  }
  return row_block_rows(n, num_parameters);
}

Matrix DesignMatrix::weighted_gram(ConstVectorRef w) const {
  Matrix G(num_parameters, num_parameters);
  Matrix scratch(gram_block_rows(), num_parameters);
  weighted_gram(w, G, scratch);
  return G;
}

void DesignMatrix::weighted_gram(ConstVectorRef w, Matrix& G, Matrix& scratch) const {
  poll_interrupt();
  const Index p = this->p();
  const Index P = num_parameters;
  G.setZero(P, P);
  if (storage == TVX_DENSE) {
    if (scratch.rows() < 2 || scratch.cols() != P) scratch.resize(gram_block_rows(), P);
    const SplitGramPlan plan = split_gram_plan(n, P);
    const int threads = plan.active() ? split_gram_threads(*this) : 1;
    if (plan.active() && (scratch.size() < plan.scratch_doubles(threads) ||
                          scratch.rows() < row_block_rows(n, P))) {
      scratch.resize(gram_block_rows(), P);
    }
    const bool equal = w[0] >= 0.0 && (w.array() == w[0]).all();
    // Tall, narrow designs with weights >= 0: the row-split Gram.
    if (plan.active() && (equal || (w.array() >= 0.0).all())) {
      split_gram(*this, w, equal, plan, threads, scratch.data(), G);
      mirror_lower(G);
      reduce_rows(reduction, G.data(), P * P);
      return;
    }
    // Equal weights (unweighted Gaussian fits and their information) need no scaled copy.
    if (equal) {
      equal_weight_gram(*this, w, G);
      mirror_lower(G);
      reduce_rows(reduction, G.data(), P * P);
      return;
    }
    // With no negative (or NaN) weight, G is the Gram matrix of the rows scaled by
    // sqrt(w): a symmetric rank update computes its lower triangle alone, half the work.
    if ((w.array() >= 0.0).all()) {
      scaled_row_gram(*this, w, G, scratch);
      mirror_lower(G);
      reduce_rows(reduction, G.data(), P * P);
      return;
    }
    // A split shape's scratch grows with the thread count: its blocks keep the
    // shape's row count, so the bits do not.
    general_weight_gram(*this, w, plan.active() ? row_block_rows(n, P) : scratch.rows(), G, scratch);
    reduce_rows(reduction, G.data(), P * P);
  } else {
    if (p > 0) {
      SparseMatrix WX = Eigen::Map<const SparseMatrix>(n, p, nnz, indptr, indices, values);
      double* wx = WX.valuePtr();
      const std::int64_t* rows = WX.innerIndexPtr();
      for (Index k = 0; k < nnz; ++k) wx[k] = wx[k] * w[rows[k]];
      const Eigen::Map<const SparseMatrix> X(n, p, nnz, indptr, indices, values);
      G.bottomRightCorner(p, p) = X.transpose() * WX;
    }
    // Before the intercept column, which multiply_transposed completes by itself.
    reduce_rows(reduction, G.data(), P * P);
    if (intercept) {
      Vector c(P);
      multiply_transposed(w, c);
      G.col(0) = c;
      G.row(0) = c.transpose();
    }
  }
  // Average the two triangles so the result is symmetric to the last bit.
  for (Index j = 0; j < P; ++j) {
    for (Index i = 0; i < j; ++i) {
      const double s = 0.5 * (G(i, j) + G(j, i));
      G(i, j) = s;
      G(j, i) = s;
    }
  }
}

Vector DesignMatrix::start_coefficients(double c) const {
  Vector beta = Vector::Zero(num_parameters);
  if (intercept) {
    beta[0] = c;
    return beta;
  }
  if (reduction != nullptr) return split_start_coefficients(*this, c);
  const Index p = this->p();
  for (Index j = 0; j < p; ++j) {
    const double* col;
    Index count;
    if (storage == TVX_CSC) {
      count = indptr[j + 1] - indptr[j];
      if (count != n) continue;
      col = values + indptr[j];
    } else {
      count = n;
      col = values + j * n;
    }
    const double d = col[0];
    if (std::fabs(d) <= kDelta26) continue;
    bool constant = true;
    for (Index i = 1; i < count; ++i) {
      const double f = col[i];
      if (!(std::fabs(f - d) <= kDelta26 * std::max({1.0, std::fabs(d), std::fabs(f)}))) {
        constant = false;
        break;
      }
    }
    if (constant) {
      beta[j] = c / d;
      return beta;
    }
  }
  return beta;
}

}  // namespace tavrix
