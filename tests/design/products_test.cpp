// Products with X~ checked against plain dense computations written here,
// for dense and CSC storage, with and without the intercept column.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#if defined(_OPENMP)
#include <omp.h>
#endif

#include "design/design_matrix.h"

namespace {

using tavrix::DesignMatrix;
using tavrix::Index;
using tavrix::Matrix;
using tavrix::Vector;

// Checks the products of a DesignMatrix, its weighted Gram matrix and its starting coefficients
// against reference loops or hand-worked numbers. make_fixture builds random data both as a full
// array and in the storage under test, descriptor() lends the latter to DesignMatrix, and xt()
// reads the former, with a column of ones in front when there is an intercept. expect_close allows
// for rounding, while same_bits is used where the order of operations is fixed and the result must
// be identical. The fixture owns the arrays, so it must outlive the DesignMatrix built on it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTol = 1e-14;  // relative to the sum of absolute terms

// A random X kept both in the storage under test and as a plain n x p array.
struct Fixture {
  Index n = 0;
  Index p = 0;
  std::int32_t storage = TVX_DENSE;
  std::vector<double> full;  // column-major n x p, zeros included
  std::vector<double> values;
  std::vector<std::int64_t> indptr;
  std::vector<std::int64_t> indices;

  double x(Index i, Index j) const { return full[static_cast<std::size_t>(i + j * n)]; }

  // The returned descriptor only points into this fixture's vectors, so they must not be resized
  // while it is in use. For dense storage nnz and the index pointers keep their zero values.
  tvx_matrix descriptor() const {
    tvx_matrix m{};
    m.n = n;
    m.p = p;
    m.storage = storage;
    // data() of an empty vector may or may not be null, so null is set explicitly to keep the
    // test's input definite.
    m.values = values.empty() ? nullptr : values.data();
    if (storage == TVX_CSC) {
      m.nnz = static_cast<Index>(values.size());
      m.indptr = indptr.data();
      m.indices = indices.empty() ? nullptr : indices.data();
    }
    return m;
  }
};

// Entries are nonzero with probability `density`; the listed columns are empty.
Fixture make_fixture(Index n, Index p, std::int32_t storage, double density, unsigned seed,
                     const std::set<Index>& empty_columns = {}) {
  Fixture f;
  f.n = n;
  f.p = p;
  f.storage = storage;
  f.full.assign(static_cast<std::size_t>(n * p), 0.0);
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> value(-2.0, 2.0);
  std::uniform_real_distribution<double> coin(0.0, 1.0);
  for (Index j = 0; j < p; ++j) {
    // An empty column draws no random numbers, so listing one also changes the values of the
    // columns after it.
    if (empty_columns.count(j) != 0) continue;
    for (Index i = 0; i < n; ++i) {
      // coin lies in [0, 1), so density 1 fills the column and 0.3 leaves about 70% of it zero.
      if (coin(rng) < density) f.full[static_cast<std::size_t>(i + j * n)] = value(rng);
    }
  }
  if (storage == TVX_DENSE) {
    f.values = f.full;
    return f;
  }
  // Scanning rows upward within each column gives the sorted, unique row indices that CSC input
  // needs. A 3 x 2 array {5, 0, 6, 0, 7, 0} becomes values {5, 6, 7}, indices {0, 2, 1} and indptr
  // {0, 2, 3}.
  f.indptr.push_back(0);
  for (Index j = 0; j < p; ++j) {
    for (Index i = 0; i < n; ++i) {
      if (f.x(i, j) != 0.0) {
        f.indices.push_back(i);
        f.values.push_back(f.x(i, j));
      }
    }
    f.indptr.push_back(static_cast<std::int64_t>(f.values.size()));
  }
  return f;
}

Vector random_vector(Index size, unsigned seed, double lo, double hi) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(lo, hi);
  Vector v(size);
  for (Index i = 0; i < size; ++i) v[i] = u(rng);
  return v;
}

// Entry (i, k) of X~.
double xt(const Fixture& f, bool intercept, Index i, Index k) {
  if (intercept) return k == 0 ? 1.0 : f.x(i, k - 1);
  return f.x(i, k);
}

// Compares a computed value with a long-double reference sum, scaled by the size of its terms.
void expect_close(double got, long double ref, long double abs_sum, const std::string& what) {
  // The bound grows with the terms, so cancellation does not make it too strict: terms adding up
  // to 50 in absolute value allow an error of about 5e-13. A NaN result fails, since comparisons
  // with NaN are false. The tiny constant keeps the bound above zero when every term is zero.
  const double bound = kTol * static_cast<double>(abs_sum) + 1e-300;
  EXPECT_LE(std::fabs(got - static_cast<double>(ref)), bound) << what;
}

// Stricter than ==: 0.0 and -0.0 differ here, while a NaN equals another with the same bits. count
// is in elements, not bytes.
bool same_bits(const double* a, const double* b, Index count) {
  return std::memcmp(a, b, static_cast<std::size_t>(count) * sizeof(double)) == 0;
}

// The dense Gram takes a different path for each kind of weight vector.
enum class Weights {
  mixed_sign,    // some below zero
  non_negative,  // all >= 0, one exactly 0
  equal,         // all the same positive value
};

struct Shape {
  const char* name;
  Index n;
  Index p;
  std::int32_t storage;
  bool intercept;
  double density;
  std::set<Index> empty_columns;
  Weights weights;
};

std::vector<Shape> shapes() {
  std::vector<Shape> out;
  // 255, 256 and 257 rows step across a power of two and 600 goes past twice that number, so a
  // product that handles rows in power-of-two groups meets both full and partial ones.
  const Index sizes[][2] = {{37, 9}, {255, 6}, {256, 6}, {257, 6}, {600, 3}};
  for (const auto& size : sizes) {
    for (std::int32_t storage : {TVX_DENSE, TVX_CSC}) {
      for (bool intercept : {false, true}) {
        for (Weights weights : {Weights::mixed_sign, Weights::non_negative, Weights::equal}) {
          const double density = storage == TVX_CSC ? 0.3 : 1.0;
          // Columns 1 and p - 1 are left empty, so an empty column occurs both inside the matrix
          // and at its end; with p = 3 only column 0 has entries.
          out.push_back({"", size[0], size[1], storage, intercept, density, {1, size[1] - 1},
                         weights});
        }
      }
    }
  }
  return out;
}

std::string label(const Shape& s) {
  return std::string(s.storage == TVX_CSC ? "csc" : "dense") + " n=" + std::to_string(s.n) +
         " p=" + std::to_string(s.p) + (s.intercept ? " intercept" : "") +
         (s.weights == Weights::mixed_sign     ? " some weights < 0"
          : s.weights == Weights::non_negative ? " weights >= 0"
                                               : " equal weights");
}

TEST(DesignProducts, MatchDenseReference) {
  unsigned seed = 1;
  for (const Shape& s : shapes()) {
    SCOPED_TRACE(label(s));
    const Fixture f = make_fixture(s.n, s.p, s.storage, s.density, seed++, s.empty_columns);
    const tvx_matrix m = f.descriptor();
    const DesignMatrix X(m, s.intercept, false);
    const Index P = X.num_parameters;
    const Index off = s.intercept ? 1 : 0;
    const Vector beta = random_vector(P, seed++, -1.0, 1.0);
    const Vector v = random_vector(s.n, seed++, -1.0, 1.0);
    // The range -0.5 to 1.5 makes about one weight in four negative; the other two kinds draw from
    // 0 up and are adjusted below.
    Vector w = random_vector(s.n, seed++, s.weights == Weights::mixed_sign ? -0.5 : 0.0, 1.5);
    if (s.weights == Weights::non_negative) w[s.n / 2] = 0.0;
    if (s.weights == Weights::equal) w.setConstant(1.3);

    // A deep copy: m points into f, so a write through the descriptor would show as a difference
    // from before.
    const Fixture before = f;
    const Vector beta0 = beta, v0 = v, w0 = w;

    // Outputs start as NaN so an entry that is not overwritten shows.
    Vector eta = Vector::Constant(s.n, kNaN);
    X.multiply(beta, eta);
    for (Index i = 0; i < s.n; ++i) {
      long double ref = 0, abs_sum = 0;
      for (Index k = 0; k < P; ++k) {
        const long double t = static_cast<long double>(xt(f, s.intercept, i, k)) * beta[k];
        ref += t;
        abs_sum += std::fabs(t);
      }
      expect_close(eta[i], ref, abs_sum, "eta[" + std::to_string(i) + "]");
    }

    Vector u = Vector::Constant(P, kNaN);
    X.multiply_transposed(v, u);
    for (Index k = 0; k < P; ++k) {
      long double ref = 0, abs_sum = 0;
      for (Index i = 0; i < s.n; ++i) {
        const long double t = static_cast<long double>(xt(f, s.intercept, i, k)) * v[i];
        ref += t;
        abs_sum += std::fabs(t);
      }
      expect_close(u[k], ref, abs_sum, "u[" + std::to_string(k) + "]");
    }
    // Exact zero, not merely small: each term with a zero column is zero, and so is their sum.
    for (Index j : s.empty_columns) EXPECT_EQ(u[j + off], 0.0) << "empty column " << j;

    const Matrix G = X.weighted_gram(w);
    // ASSERT stops here on a wrong size, because the loops below index G up to P - 1.
    ASSERT_EQ(G.rows(), P);
    ASSERT_EQ(G.cols(), P);
    for (Index a = 0; a < P; ++a) {
      for (Index b = 0; b < P; ++b) {
        long double ref = 0, abs_sum = 0;
        for (Index i = 0; i < s.n; ++i) {
          const long double t = static_cast<long double>(xt(f, s.intercept, i, a)) * w[i] *
                                xt(f, s.intercept, i, b);
          ref += t;
          abs_sum += std::fabs(t);
        }
        expect_close(G(a, b), ref, abs_sum,
                     "G(" + std::to_string(a) + "," + std::to_string(b) + ")");
        // Symmetric to the last bit, not merely to rounding.
        EXPECT_TRUE(same_bits(&G(a, b), &G(b, a), 1)) << "G(" << a << "," << b << ")";
      }
    }
    for (Index j : s.empty_columns) {
      for (Index k = off; k < P; ++k) {
        EXPECT_EQ(G(j + off, k), 0.0) << "empty column " << j;
        EXPECT_EQ(G(k, j + off), 0.0) << "empty column " << j;
      }
    }

    // Identical inputs give identical bits.
    Vector eta2(s.n), u2(P);
    X.multiply(beta, eta2);
    X.multiply_transposed(v, u2);
    const Matrix G2 = X.weighted_gram(w);
    EXPECT_TRUE(same_bits(eta.data(), eta2.data(), s.n));
    EXPECT_TRUE(same_bits(u.data(), u2.data(), P));
    EXPECT_TRUE(same_bits(G.data(), G2.data(), P * P));

    // The caller's arrays are only read.
    EXPECT_EQ(f.values, before.values);
    EXPECT_EQ(f.indptr, before.indptr);
    EXPECT_EQ(f.indices, before.indices);
    EXPECT_TRUE(same_bits(beta.data(), beta0.data(), P));
    EXPECT_TRUE(same_bits(v.data(), v0.data(), s.n));
    EXPECT_TRUE(same_bits(w.data(), w0.data(), s.n));
  }
}

// CSC sums run in storage order within a column and column order across
// columns; a plain loop in that order must reproduce the bits exactly. The
// tall matrix has vectors larger than the caches, where the loops read ahead;
// the largest one is split over threads, which must not change a bit.
TEST(DesignProducts, CscAccumulationOrder) {
  // A small matrix; then 2^17 + 5 = 131077 rows with about 524 entries per filled column, where
  // one vector takes about 1 MiB; then 20000 rows with about 39 * 2000 = 78000 entries, the most
  // stored of the three.
  const Fixture fixtures[] = {make_fixture(300, 40, TVX_CSC, 0.2, 77, {0, 13}),
                              make_fixture((Index{1} << 17) + 5, 12, TVX_CSC, 0.004, 78, {4}),
                              make_fixture(20000, 41, TVX_CSC, 0.1, 79, {3, 40})};
#if defined(_OPENMP)
  // omp_set_num_threads affects later parallel regions too, so the setting is saved here and put
  // back at the end. The checks in between are EXPECTs, which do not leave the test early and skip
  // the restore.
  const int default_threads = omp_get_max_threads();
#endif
  for (const Fixture& f : fixtures) {
    // Both intercept settings run with one thread and with several. Without OpenMP the thread
    // count only appears in the trace text.
    for (const auto& [intercept, threads] :
         {std::pair{false, 1}, std::pair{true, 1}, std::pair{false, 2}, std::pair{true, 3}}) {
#if defined(_OPENMP)
      omp_set_num_threads(threads);
#endif
      SCOPED_TRACE(std::to_string(f.n) + (intercept ? " intercept" : " no intercept") + ", " +
                   std::to_string(threads) + " threads");
      const tvx_matrix m = f.descriptor();
      const DesignMatrix X(m, intercept, false);
      const Index off = intercept ? 1 : 0;
      const Vector beta = random_vector(X.num_parameters, 5, -3.0, 3.0);
      const Vector v = random_vector(f.n, 6, -3.0, 3.0);

      std::vector<double> eta_ref(static_cast<std::size_t>(f.n), 0.0);
      // Each stored entry adds to the row it belongs to, so a row sums its terms in rising column
      // order. Floating-point addition is not associative, so another order could change the last
      // bits.
      for (Index j = 0; j < f.p; ++j) {
        for (std::int64_t k = f.indptr[j]; k < f.indptr[j + 1]; ++k) {
          double& e = eta_ref[static_cast<std::size_t>(f.indices[k])];
          e = f.values[k] * beta[j + off] + e;
        }
      }
      if (intercept) {
        // The intercept comes last; adding beta[0] first would be a different rounding sequence.
        for (double& e : eta_ref) e += beta[0];
      }
      Vector eta(f.n);
      X.multiply(beta, eta);
      EXPECT_TRUE(same_bits(eta.data(), eta_ref.data(), f.n));

      Vector u(X.num_parameters);
      X.multiply_transposed(v, u);
      for (Index j = 0; j < f.p; ++j) {
        // A single running sum from the first stored entry to the last; splitting it into partial
        // sums could round differently.
        double s = 0.0;
        for (std::int64_t k = f.indptr[j]; k < f.indptr[j + 1]; ++k) {
          s += v[f.indices[k]] * f.values[k];
        }
        // Only columns of X are compared here; the intercept's entry u[0] is checked in
        // MatchDenseReference.
        EXPECT_TRUE(same_bits(&u[j + off], &s, 1)) << "column " << j;
      }
    }
  }
#if defined(_OPENMP)
  omp_set_num_threads(default_threads);
#endif
}

// Block products against single products column by column.
TEST(DesignProducts, BlockProductsMatchColumnByColumn) {
  for (std::int32_t storage : {TVX_DENSE, TVX_CSC}) {
    for (bool intercept : {false, true}) {
      for (Index width : {1, 4}) {
        SCOPED_TRACE(std::string(storage == TVX_CSC ? "csc" : "dense") +
                     (intercept ? " intercept" : "") + " width " + std::to_string(width));
        const Fixture f = make_fixture(130, 7, storage, storage == TVX_CSC ? 0.25 : 1.0, 9, {2});
        const tvx_matrix m = f.descriptor();
        const DesignMatrix X(m, intercept, false);
        const Index P = X.num_parameters;
        Matrix U(P, width);
        Matrix V(f.n, width);
        for (Index c = 0; c < width; ++c) {
          // Seeds 20 to 23 and 90 to 93 give each column its own values, so mixed-up columns would
          // show.
          U.col(c) = random_vector(P, 20 + c, -1.0, 1.0);
          V.col(c) = random_vector(f.n, 90 + c, -1.0, 1.0);
        }
        Matrix Z = Matrix::Constant(f.n, width, kNaN);
        X.multiply_block(U, Z);
        Matrix HU = Matrix::Constant(P, width, kNaN);
        X.multiply_transposed_block(V, HU);
        for (Index c = 0; c < width; ++c) {
          Vector eta(f.n), u(P);
          X.multiply(U.col(c), eta);
          X.multiply_transposed(V.col(c), u);
          // Copied out of the block to give same_bits contiguous storage and the subtraction below
          // matching types.
          const Vector z = Z.col(c);
          const Vector hu = HU.col(c);
          if (storage == TVX_CSC) {
            // The same loops column by column, so the same bits.
            EXPECT_TRUE(same_bits(z.data(), eta.data(), f.n)) << "column " << c;
            EXPECT_TRUE(same_bits(hu.data(), u.data(), P)) << "column " << c;
          }
          // Dense storage need only agree to rounding. An entry of Z sums at most 7 terms of size
          // 2 plus the intercept, 15 in all, while an entry of HU sums up to 130 terms of size 2,
          // or 260, hence the looser second bound.
          EXPECT_LT((z - eta).lpNorm<Eigen::Infinity>(), 1e-13) << "column " << c;
          EXPECT_LT((hu - u).lpNorm<Eigen::Infinity>(), 1e-12) << "column " << c;
        }
      }
    }
  }
}

// The intercept alone: p = 0, for a dense descriptor without values and a CSC
// one with a single column pointer. Small integers make every sum exact.
TEST(DesignProducts, InterceptOnly) {
  // CSC needs p + 1 column pointers, so p = 0 still takes one.
  const std::int64_t indptr[] = {0};
  tvx_matrix dense{};
  dense.n = 5;
  dense.storage = TVX_DENSE;
  tvx_matrix csc = dense;
  csc.storage = TVX_CSC;
  csc.indptr = indptr;
  // X~ is a single column of ones here, so the products reduce to beta[0] in each row, the sum of
  // v, and the sum of the weights.
  for (const tvx_matrix& m : {dense, csc}) {
    SCOPED_TRACE(m.storage == TVX_CSC ? "csc" : "dense");
    const DesignMatrix X(m, true, false);
    ASSERT_EQ(X.num_parameters, 1);
    Vector beta(1);
    beta << -2.5;
    Vector eta = Vector::Constant(5, kNaN);
    X.multiply(beta, eta);
    for (Index i = 0; i < 5; ++i) EXPECT_EQ(eta[i], -2.5);

    Vector v(5);
    v << 1, -4, 2, 8, 3;
    Vector u = Vector::Constant(1, kNaN);
    X.multiply_transposed(v, u);
    EXPECT_EQ(u[0], 10.0);

    // Mixed-sign and equal weights take different dense Gram paths.
    Vector mixed(5), equal = Vector::Constant(5, 1.5);
    mixed << 2, -1, 0.5, 3, -7;
    // 2 - 1 + 0.5 + 3 - 7 = -2.5 and 5 * 1.5 = 7.5, both exact in binary.
    for (const auto& [w, sum] : {std::pair{mixed, -2.5}, std::pair{equal, 7.5}}) {
      const Matrix G = X.weighted_gram(w);
      ASSERT_EQ(G.rows(), 1);
      ASSERT_EQ(G.cols(), 1);
      EXPECT_EQ(G(0, 0), sum);
    }

    const Vector start = X.start_coefficients(1.75);
    ASSERT_EQ(start.size(), 1);
    EXPECT_EQ(start[0], 1.75);
  }
}

// CSC with nothing stored (null value and index arrays): every product of X is zero.
TEST(DesignProducts, CscWithoutEntries) {
  const std::int64_t indptr[] = {0, 0, 0};
  tvx_matrix m{};
  m.n = 4;
  m.p = 2;
  m.storage = TVX_CSC;
  m.indptr = indptr;
  for (bool intercept : {false, true}) {
    SCOPED_TRACE(intercept ? "intercept" : "no intercept");
    const DesignMatrix X(m, intercept, false);
    const Index P = X.num_parameters;
    const Vector beta = Vector::Constant(P, 3.0);
    Vector eta = Vector::Constant(4, kNaN);
    X.multiply(beta, eta);
    for (Index i = 0; i < 4; ++i) EXPECT_EQ(eta[i], intercept ? 3.0 : 0.0);

    const Vector ones = Vector::Ones(4);
    Vector u = Vector::Constant(P, kNaN);
    X.multiply_transposed(ones, u);
    Matrix expected_gram = Matrix::Zero(P, P);
    Vector expected_u = Vector::Zero(P);
    if (intercept) {
      // Four rows of ones give 4 both as the sum of the vector and as the sum of the weights;
      // everything that touches a column of X stays zero.
      expected_u[0] = 4.0;
      expected_gram(0, 0) = 4.0;
    }
    EXPECT_EQ(u, expected_u);
    EXPECT_EQ(X.weighted_gram(ones), expected_gram);
  }
}

// A case for start_coefficients: the target constant divided by divisor is expected at
// expected_column, and zero elsewhere. With an intercept, expected_column 0 means the intercept,
// not the first column of X.
struct StartCase {
  const char* name;
  Index n;
  std::vector<double> full;  // column-major n x p
  std::int32_t storage;
  bool intercept;
  Index expected_column;  // -1: all zeros
  double divisor;
};

// The caller owns the three vectors, which the descriptor points into; they must be empty on
// entry, because the sparse branch appends to values and indices.
tvx_matrix start_descriptor(const StartCase& c, std::vector<double>& values,
                            std::vector<std::int64_t>& indptr,
                            std::vector<std::int64_t>& indices) {
  tvx_matrix m{};
  m.n = c.n;
  m.p = static_cast<Index>(c.full.size()) / c.n;
  m.storage = c.storage;
  if (c.storage == TVX_DENSE) {
    values = c.full;
  } else {
    // Zeros are left implicit, as a sparse caller would store them.
    indptr.assign(1, 0);
    for (Index j = 0; j < m.p; ++j) {
      for (Index i = 0; i < c.n; ++i) {
        const double x = c.full[static_cast<std::size_t>(i + j * c.n)];
        if (x != 0.0) {
          values.push_back(x);
          indices.push_back(i);
        }
      }
      indptr.push_back(static_cast<std::int64_t>(values.size()));
    }
    // Pointers are taken only after the loops, since push_back may move the storage.
    m.nnz = static_cast<Index>(values.size());
    m.indptr = indptr.data();
    m.indices = indices.data();
  }
  m.values = values.data();
  return m;
}

TEST(DesignStartCoefficients, ConstantColumnRules) {
  const double t = 0x1p-26;
  // The cases fit this rule: a column is passed over if its first value is at most 2^-26 in size,
  // and counts as constant if its values stay within 2^-26 * max(1, |first|) of that first value.
  // For first = 1e6 the tolerance is about 0.0149, so a difference of 1e6 * 2^-27, about 0.0075,
  // passes and 1e6 * 2^-25, about 0.0298, fails. The first such column wins, and an implicit zero
  // counts as a value.
  const std::vector<StartCase> cases = {
      {"intercept ignores X", 3, {2, 2, 2, 1, 5, 7}, TVX_DENSE, true, 0, 1.0},
      {"first column all 2", 3, {2, 2, 2, 1, 5, 7}, TVX_DENSE, false, 0, 2.0},
      {"later constant column", 3, {1, 2, 3, -4, -4, -4}, TVX_DENSE, false, 1, -4.0},
      {"first of two constant columns", 2, {3, 3, 5, 5}, TVX_DENSE, false, 0, 3.0},
      {"tiny constant first value skipped", 3, {1e-9, 1e-9, 1e-9, 3, 3, 3}, TVX_DENSE, false, 1,
       3.0},
      {"first value exactly 2^-26 skipped", 2, {t, t, 6, 6}, TVX_DENSE, false, 1, 6.0},
      {"first value just above 2^-26 used", 2, {t * (1 + 0x1p-52), t, 6, 6}, TVX_DENSE, false,
       0, t * (1 + 0x1p-52)},
      {"tiny first value, larger later value", 3, {1e-10, 4, 4, 1, 2, 3}, TVX_DENSE, false, -1,
       0.0},
      {"relative tolerance on large values", 3, {1e6, 1e6 * (1 + 0x1p-27), 1e6}, TVX_DENSE, false,
       0, 1e6},
      {"relative tolerance exceeded", 2, {1e6, 1e6 * (1 + 0x1p-25)}, TVX_DENSE, false, -1, 0.0},
      {"absolute tolerance below one", 2, {0.5, 0.5 + 1e-8}, TVX_DENSE, false, 0, 0.5},
      {"absolute tolerance exceeded below one", 2, {0.5, 0.5 + 2e-8}, TVX_DENSE, false, -1, 0.0},
      {"differs only in the last row", 4, {2, 2, 2, 2.5}, TVX_DENSE, false, -1, 0.0},
      {"no constant column", 3, {1, 2, 3, 0, 1, 0}, TVX_DENSE, false, -1, 0.0},
      {"csc column of n stored values", 3, {1, 0, 2, 7, 7, 7}, TVX_CSC, false, 1, 7.0},
      {"csc implicit zero disqualifies", 3, {0, 7, 7, 1, 2, 3}, TVX_CSC, false, -1, 0.0},
      {"csc implicit zero, then full column", 3, {7, 0, 7, -2, -2, -2}, TVX_CSC, false, 1, -2.0},
  };
  const double c = 0.8125;
  for (const StartCase& sc : cases) {
    SCOPED_TRACE(sc.name);
    std::vector<double> values;
    std::vector<std::int64_t> indptr, indices;
    const tvx_matrix m = start_descriptor(sc, values, indptr, indices);
    const DesignMatrix X(m, sc.intercept, false);
    const Vector beta = X.start_coefficients(c);
    Vector expected = Vector::Zero(X.num_parameters);
    // The expected value is one division, for example 0.8125 / -4 = -0.203125, and is compared
    // exactly; multiplying by a reciprocal could differ in the last bit for a divisor such as 3.
    // With -1 the vector stays zero and divisor is not used.
    if (sc.expected_column >= 0) expected[sc.expected_column] = c / sc.divisor;
    EXPECT_EQ(beta, expected);
  }
}

}  // namespace
