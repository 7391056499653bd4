// CSC products over row blocks against the same products over whole columns:
// the same bits for every shape, block size, pass length and thread count, the
// index itself against a binary search, and no allocation inside a product.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#if defined(_OPENMP)
#include <omp.h>
#endif

#include "design/design_matrix.h"
#include "common/parallel.h"
#include "design/row_blocks.h"
#include "solver/allocation_counter.h"

namespace {

using tavrix::DesignMatrix;
using tavrix::Index;
using tavrix::Vector;

struct Csc {
  Index n = 0;
  Index p = 0;
  std::vector<double> values;
  std::vector<std::int64_t> indptr;
  std::vector<std::int64_t> indices;

  tvx_matrix descriptor() const {
    tvx_matrix m{};
    m.n = n;
    m.p = p;
    m.storage = TVX_CSC;
    m.nnz = static_cast<Index>(values.size());
    m.values = values.empty() ? nullptr : values.data();
    m.indptr = indptr.data();
    m.indices = indices.empty() ? nullptr : indices.data();
    return m;
  }
};

struct Shape {
  const char* name;
  Index n;
  Index p;
  double density;          // chance of each entry outside the gap
  Index gap_begin;         // rows [gap_begin, gap_end) hold nothing: empty blocks
  Index gap_end;
  std::vector<Index> empty;  // empty columns
  std::vector<Index> full;   // columns stored at every row
};

// Values of mixed sign and magnitude, so a change of summation order shows in the bits.
Csc make_csc(const Shape& s, unsigned seed) {
  Csc c;
  c.n = s.n;
  c.p = s.p;
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> coin(0.0, 1.0);
  std::uniform_real_distribution<double> value(-3.0, 3.0);
  c.indptr.push_back(0);
  for (Index j = 0; j < s.p; ++j) {
    const bool empty = std::count(s.empty.begin(), s.empty.end(), j) != 0;
    const bool full = std::count(s.full.begin(), s.full.end(), j) != 0;
    for (Index i = 0; i < s.n && !empty; ++i) {
      const bool in_gap = i >= s.gap_begin && i < s.gap_end;
      if (full || (!in_gap && coin(rng) < s.density)) {
        c.indices.push_back(i);
        c.values.push_back(value(rng) * (coin(rng) < 0.1 ? 1e6 : 1.0));
      }
    }
    c.indptr.push_back(static_cast<std::int64_t>(c.values.size()));
  }
  return c;
}

Vector random_vector(Index size, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  Vector v(size);
  for (Index i = 0; i < size; ++i) v[i] = u(rng);
  return v;
}

bool same_bits(const Vector& a, const Vector& b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), static_cast<std::size_t>(a.size()) * sizeof(double)) == 0;
}

struct ThreadCount {
  explicit ThreadCount(int threads) {
#if defined(_OPENMP)
    saved_ = omp_get_max_threads();
    omp_set_num_threads(threads);
#else
    (void)threads;
#endif
  }
  ~ThreadCount() {
#if defined(_OPENMP)
    omp_set_num_threads(saved_);
#endif
  }
  int saved_ = 1;
};

std::vector<Shape> shapes() {
  return {
      {"one row", 1, 6, 0.7, 0, 0, {2}, {}},
      {"sparse, n not a multiple of the block", 1003, 31, 0.05, 0, 0, {0, 7, 30}, {}},
      {"empty blocks", 900, 12, 0.2, 130, 610, {5}, {}},
      {"dense-ish columns", 517, 9, 0.9, 0, 0, {}, {3}},
      {"very sparse", 5000, 40, 0.002, 0, 0, {}, {}},
      {"one full column among sparse ones", 2000, 25, 0.01, 300, 700, {24}, {0, 11}},
      {"nothing stored", 300, 4, 0.0, 0, 0, {}, {}},
      // Enough entries for the products to be split over threads.
      {"many entries", 40000, 8, 0.25, 10000, 17000, {6}, {2}},
  };
}

// (rows per block, rows per pass); the block sizes are forced far below the
// library's so that every shape has many blocks and passes.
const Index kBlockings[][2] = {{1, 1}, {1, 7}, {3, 3}, {16, 48}, {64, 64}, {64, 1 << 20},
                               {100000, 100000}};

TEST(DesignRowBlocks, BlockedProductsKeepTheBitsOfWholeColumns) {
  unsigned seed = 40;
  for (const Shape& s : shapes()) {
    const Csc c = make_csc(s, seed++);
    const tvx_matrix m = c.descriptor();
    for (bool intercept : {false, true}) {
      DesignMatrix plain(m, intercept, false);
      plain.set_block_rows(0);
      ASSERT_EQ(plain.block_rows(), 0);
      const Index P = plain.num_parameters;
      const Vector beta = random_vector(P, seed++);
      const Vector v = random_vector(s.n, seed++);
      Vector eta_ref(s.n), u_ref(P);
      {
        ThreadCount one(1);
        plain.multiply(beta, eta_ref);
        plain.multiply_transposed(v, u_ref);
      }
      for (const auto& blocking : kBlockings) {
        DesignMatrix X(m, intercept, false);
        X.set_block_rows(blocking[0], blocking[1]);
        ASSERT_EQ(X.block_rows(), blocking[0]);
        for (int threads : {1, 2, 4}) {
          ThreadCount count(threads);
          SCOPED_TRACE(std::string(s.name) + (intercept ? ", intercept" : "") + ", blocks of " +
                       std::to_string(blocking[0]) + " rows, passes of " +
                       std::to_string(blocking[1]) + ", " + std::to_string(threads) + " threads");
          // NaN first: an entry left unwritten shows.
          Vector eta = Vector::Constant(s.n, tavrix::kNaN);
          Vector u = Vector::Constant(P, tavrix::kNaN);
          X.multiply(beta, eta);
          X.multiply_transposed(v, u);
          EXPECT_TRUE(same_bits(eta, eta_ref));
          EXPECT_TRUE(same_bits(u, u_ref));
        }
        EXPECT_EQ(X.multiply_count, 3);
        EXPECT_EQ(X.transposed_count, 3);
      }
    }
  }
}

// Matrices tall enough for the library's own blocks against the column loops: from
// 2^19 rows blocks of 2^16 rows shape the passes (2^19 + 5 rows: nine blocks, the last
// of 5 rows, in one pass); from 2^16 rows about 32 finer blocks only split X v over
// threads; below that nothing is blocked.
TEST(DesignRowBlocks, DefaultBlocksKeepTheBits) {
  struct Size {
    Index n;
    Index block_rows;
  };
  const Size sizes[] = {{(Index{1} << 19) + 5, Index{1} << 16},
                        {200000, 8192},
                        {70000, 4096},
                        {60000, 0}};
  unsigned seed = 5;
  for (const Size& size : sizes) {
    const Shape s{"", size.n, 12, 0.02, size.n / 8, size.n / 4, {4}, {}};
    const Csc c = make_csc(s, seed++);
    const tvx_matrix m = c.descriptor();
    for (bool intercept : {false, true}) {
      DesignMatrix plain(m, intercept, false);
      plain.set_block_rows(0);
      const DesignMatrix X(m, intercept, false);
      ASSERT_EQ(X.block_rows(), size.block_rows) << size.n << " rows";
      const Vector beta = random_vector(X.num_parameters, seed++);
      const Vector v = random_vector(s.n, seed++);
      for (int threads : {1, 3, 15}) {
        ThreadCount count(threads);
        SCOPED_TRACE(std::to_string(size.n) + " rows, " + (intercept ? "intercept, " : "") +
                     std::to_string(threads) + " threads");
        Vector eta_ref(s.n), u_ref(X.num_parameters);
        Vector eta = Vector::Constant(s.n, tavrix::kNaN);
        Vector u = Vector::Constant(X.num_parameters, tavrix::kNaN);
        plain.multiply(beta, eta_ref);
        plain.multiply_transposed(v, u_ref);
        X.multiply(beta, eta);
        X.multiply_transposed(v, u);
        EXPECT_TRUE(same_bits(eta, eta_ref));
        EXPECT_TRUE(same_bits(u, u_ref));
      }
    }
  }
}

// Each offset is the first stored position of its column at or past the block's
// first row, and the entry counts add the blocks up.
TEST(DesignRowBlocks, IndexMatchesBinarySearch) {
  const Shape s{"", 1003, 31, 0.05, 130, 610, {0, 7}, {4}};
  const Csc c = make_csc(s, 3);
  for (Index rows : {1, 5, 64, 1003, 4000}) {
    SCOPED_TRACE(std::to_string(rows) + " rows per block");
    const tavrix::RowBlocks blocks =
        tavrix::build_row_blocks(c.n, c.p, c.indptr.data(), c.indices.data(), rows, 2 * rows);
    ASSERT_EQ(blocks.count, (c.n + rows - 1) / rows);
    EXPECT_EQ(blocks.pass, 2);
    ASSERT_EQ(static_cast<Index>(blocks.starts.size()), (blocks.count + 1) * c.p);
    for (Index b = 0; b <= blocks.count; ++b) {
      Index before = 0;
      for (Index j = 0; j < c.p; ++j) {
        const auto first = c.indices.begin() + c.indptr[j];
        const auto last = c.indices.begin() + c.indptr[j + 1];
        const Index expected = b == blocks.count
                                   ? c.indptr[j + 1]
                                   : std::lower_bound(first, last, b * rows) - c.indices.begin();
        EXPECT_EQ(blocks.begin(b)[j], expected) << "block " << b << ", column " << j;
        before += expected - c.indptr[j];
      }
      EXPECT_EQ(blocks.entries[static_cast<std::size_t>(b)], before) << "block " << b;
    }
  }
}

// Blocks only when there are rows to split and the index stays small against X.
TEST(DesignRowBlocks, DefaultRule) {
  struct Case {
    const char* name;
    Index n, p, nnz;
    Index rows;  // expected rows per block; 0: no index
  };
  const Index big = Index{1} << 16;
  const Case cases[] = {
      {"too short to split", big - 1, 10, 1000000, 0},
      {"shortest split", big, 10, 1000000, 4096},
      {"just below the passes", 8 * big - 1, 10, 1000000, 16384},
      {"eight blocks", 8 * big, 10, 1000000, big},
      {"peer table's text problem, 2e5 rows", 200000, 50000, 6920846, 8192},
      {"text-like, 4e6 rows", 4000000, 50000, 138000000, big},
      {"index just small enough", 10 * big, 1000, 4 * 1000 * 11, big},
      {"index too large", 10 * big, 1000, 4 * 1000 * 11 - 1, 0},
      {"split index too large", 200000, 50000, 4 * 50000 * 26 - 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tavrix::default_block_rows(c.n, c.p, c.nnz), c.rows) << c.name;
  }
  // Dense storage keeps no index.
  std::vector<double> x(6, 1.0);
  tvx_matrix dense{};
  dense.n = 3;
  dense.p = 2;
  dense.storage = TVX_DENSE;
  dense.values = x.data();
  DesignMatrix D(dense, true, false);
  D.set_block_rows(1);
  EXPECT_EQ(D.block_rows(), 0);
}

// The blocked products allocate nothing, on one thread or several, once the
// thread pool exists.
TEST(DesignRowBlocks, ProductsAllocateNothing) {
  // Enough entries for the products to be split over threads.
  const Shape s{"", 30000, 20, 0.15, 4000, 9000, {3}, {}};
  const Csc c = make_csc(s, 11);
  ASSERT_GE(static_cast<Index>(c.values.size()), tavrix::kParallelMinWork);
  const tvx_matrix m = c.descriptor();
  DesignMatrix X(m, true, false);
  X.set_block_rows(64, 256);
  const Vector beta = random_vector(X.num_parameters, 1);
  const Vector v = random_vector(s.n, 2);
  Vector eta(s.n), u(X.num_parameters);
  for (int threads : {1, 4}) {
    ThreadCount count(threads);
    X.multiply(beta, eta);
    X.multiply_transposed(v, u);
    tavrix_test::AllocationCounter counter;
    for (int i = 0; i < 3; ++i) {
      X.multiply(beta, eta);
      X.multiply_transposed(v, u);
    }
    EXPECT_EQ(counter.count(), 0) << threads << " threads";
  }
}

}  // namespace
